// The MDI loopback test on the simulated machine: a clean burst passes on
// every chip row, the MDI loopback configuration closes the loop without the
// MAC's, each test-mode fault shows as its bit, a burst that stops early
// undoes what it set, the saved PHY values go back only when they were
// saved, and the frame lengths repeat for a seed.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "packets/frame_io.h"
#include "platform/platform.h"
#include "selftest/mdi_loopback.h"
#include "selftest/selftest_fixture.h"
#include "sim/machine.h"
#include "sim/nic/adapter_hardware.h"
#include "sim/nic/device_model.h"
#include "sim/scenario.h"

namespace {

using selftest_testing::kAdapter0;
using selftest_testing::SelfTestMachine;
namespace st = lanoric::selftest;

// Reads register 0x40 straight from the device model, not through a driver request, so looking at
// it adds nothing to the request trace. The tests here treat bit 0x00020000 of it as the MAC
// loopback switch.
uint32_t TransmitConfig(nic::DeviceModel& model, uint32_t adapter) {
  uint32_t value = 0;
  nic::ReadMacRegister(model, adapter, 0x40, 4, &value);
  return value;
}

class MdiLoopbackTest : public SelfTestMachine {
 protected:
  // Runs one burst with the first argument held at 0. The result is 0 for a pass, otherwise an OR
  // of the kMdi bits. Speed 0 asks for no particular speed on a chip without a default, and a
  // nonzero macLoopbackOff leaves closing the loop to the PHY.
  int Burst(int speed, int verbose, int macLoopbackOff, int dataCheck) {
    return API_MDILoopbackTest(0, speed, verbose, macLoopbackOff, dataCheck);
  }
};

struct ChipCase {
  const char* name;
  const char* chip;
  bool mdiConfiguration;  // Start puts the PHY into a configuration the model loops
};
// The names become test name suffixes, so googletest needs them unique and made of letters, digits
// and underscores only. The rev-a row is the one whose PHY gets no loop from Start, which makes it
// the counterexample in both tests below.
const ChipCase kChips[] = {
    {"rev_a_type5_no_sequence", "rev-a", false},
    {"rev_b_type41", "rev-b", true},
    {"rev_d_type58_ocp", "rev-d", true},
    {"type12_fast", "v348-0", true},
    {"type30_classic", "v3c0-0", true},
    {"type43_classic", "v480-0", true},
    {"type61_ocp", "v540-0", true},
};

class MdiLoopbackChips : public MdiLoopbackTest, public ::testing::WithParamInterface<ChipCase> {};

TEST_P(MdiLoopbackChips, CleanBurstPassesAndFinishLeavesTheLoop) {
  const ChipCase& row = GetParam();
  Start(row.chip, kAdapter0);
  MDILoopbackTestStart();
  EXPECT_EQ(Model().hwTest.mdiLoopback, row.mdiConfiguration);
  std::string printed;
  // Starts at -1 so that a burst that never ran cannot pass for the 0 of a clean one.
  int result = -1;
  // MAC loopback stays allowed here, so even the rev-a row, whose PHY does not loop, gets its
  // frames back and passes the content check.
  printed = Printed([&] { result = Burst(0, 0, 0, 1); });
  EXPECT_EQ(result, 0) << st::DescribeMdiResult(result);
  EXPECT_EQ(printed, "\n") << "a quiet clean run prints only the final newline";
  EXPECT_FALSE(Model().hwTest.sendMode);
  EXPECT_FALSE(Model().hwTest.receiveMode);
  EXPECT_EQ(TransmitConfig(machine().Devices(), kAdapter0) & 0x00020000u, 0u) << "MAC loopback left on";
  MDILoopbackTestFinish();
  EXPECT_FALSE(Model().hwTest.mdiLoopback) << "Finish leaves the PHY in its loop";
}

// Without the MAC's loop the frames come back only where the PHY's MDI
// configuration loops them.
TEST_P(MdiLoopbackChips, WithoutMacLoopbackOnlyTheMdiConfigurationLoops) {
  const ChipCase& row = GetParam();
  Start(row.chip, kAdapter0);
  MDILoopbackTestStart();
  // With the MAC loop off, the PHY is the only thing left that can turn frames round.
  const int result = Burst(0, 0, 1, 0);
  if (row.mdiConfiguration) {
    EXPECT_EQ(result, 0) << st::DescribeMdiResult(result);
  } else {
    // Only the receive bit is expected: the frames still leave the adapter, so the transmit count
    // stays right while nothing comes back.
    EXPECT_EQ(result, st::kMdiReceiveCount) << "frames went to a silent partner and must not count";
  }
  MDILoopbackTestFinish();
}

INSTANTIATE_TEST_SUITE_P(Rows, MdiLoopbackChips, ::testing::ValuesIn(kChips),
                         [](const auto& info) { return std::string(info.param.name); });

// One injected fault and the exact result it must give. A stallsAfter of -1 means no stall, and
// expected is compared whole, so an extra bit fails the row just as a missing one does.
struct FaultCase {
  const char* name;
  uint32_t lost, corrupted;
  int32_t stallsAfter;
  bool stalledTransmitter;
  int dataCheck;
  int expected;
};
// Lost frames were sent, so they upset the receive count alone, while a stall stops sending and
// both counts fall short. Corrupted frames still count as received: the 5 bad ones show only when
// dataCheck is 1, and the same fault without the check gives 0.
const FaultCase kFaults[] = {
    {"lost_frames", 7, 0, -1, false, 1, st::kMdiReceiveCount},
    {"corrupted_frames_with_check", 0, 5, -1, false, 1, st::kMdiContentErrors},
    {"corrupted_frames_unchecked", 0, 5, -1, false, 0, 0},
    {"stall_mid_burst", 0, 0, 300, false, 0, st::kMdiTransmitCount | st::kMdiReceiveCount},
    {"stalled_transmitter", 0, 0, -1, true, 0, st::kMdiTransmitCount | st::kMdiReceiveCount},
};

class MdiLoopbackFaults : public MdiLoopbackTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(MdiLoopbackFaults, EachFaultShowsAsItsBit) {
  const FaultCase& row = GetParam();
  // The scenario is built by hand because the stalled transmitter is a wire entry of the scenario,
  // while the callback given to Start in the other tests receives only the adapter's own settings.
  sim::Scenario scenario = sim::DefaultScenario();
  sim::AdapterSpec& adapter = scenario.adapters[0];
  adapter.chip = "rev-b";
  adapter.burstFramesLost = row.lost;
  adapter.burstFramesCorrupted = row.corrupted;
  adapter.burstStallsAfter = row.stallsAfter;
  if (row.stalledTransmitter) {
    sim::WireSpec wire;
    wire.adapter = 0;
    wire.transmitter = sim::WireSpec::Transmitter::Stalled;
    scenario.wires.push_back(wire);
  }
  Install(scenario);
  OpenAndList();
  ASSERT_EQ(API_SetCurrAdaptIdx(kAdapter0), 1);
  MDILoopbackTestStart();
  const int result = Burst(0, 0, 0, row.dataCheck);
  EXPECT_EQ(result, row.expected) << st::DescribeMdiResult(result);
  // Must hold on failing rows as well: a burst that reports an error still has to switch send mode
  // off.
  EXPECT_FALSE(Model().hwTest.sendMode) << "send mode left on";
  MDILoopbackTestFinish();
}

INSTANTIATE_TEST_SUITE_P(Rows, MdiLoopbackFaults, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MdiLoopbackTest, VerboseReportPrintsSixtyFourBitCountersAndTheCheck) {
  Start("rev-b", kAdapter0);
  // Counters beyond 32 bits, as on a long-running adapter.
  ASSERT_EQ(nic::AddTraffic(machine().Devices(), kAdapter0, 0x100000005ull, 0x200000000ull, 0x100000003ull, 7), 0u);
  MDILoopbackTestStart();
  int result = -1;
  const std::string printed = Printed([&] { result = Burst(1000, 1, 0, 1); });
  EXPECT_EQ(result, 0) << printed;
  // 0x100000005 is 4294967296 + 5. A counter cut to 32 bits would print 5 here, and likewise 3 for
  // the received frames on the next line.
  EXPECT_NE(printed.find("Base TOK: 4294967301\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Base ROK: 4294967299\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Total packets : 5000\n"), std::string::npos) << printed;
  // The base plus the burst: 4294967301 + 5000 = 4294972301.
  EXPECT_NE(printed.find("Curr TOK: 4294972301\n"), std::string::npos) << printed;
  // Searching for both lines as one string also fixes their order, with the verdict directly after
  // the number it judges.
  EXPECT_NE(printed.find("Delta TOK: 5000\nDelta TOK is correct\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Delta ROK is same as Delta TOK\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Data integrity: Passed\n"), std::string::npos) << printed;
  MDILoopbackTestFinish();
}

// A link at another speed returns 0x1000 at once and leaves no MAC loopback
// and no power-saving change behind.
TEST_F(MdiLoopbackTest, WrongSpeedUndoesMacLoopbackAndPciDword) {
  Start("v348-0", kAdapter0);  // chip type 12: the PCI power-saving dword is saved
  nic::DeviceModel& model = machine().Devices();
  uint32_t before = 0;
  nic::ReadPciConfig(Model(), 0x80, 4, &before);
  nic::WriteMacRegister(model, kAdapter0, 0x40, 4, TransmitConfig(model, kAdapter0));
  const uint32_t transmitBefore = TransmitConfig(model, kAdapter0);
  std::string printed;
  int result = -1;
  // Asks for 1000 while the link runs at 100, so the burst returns early. That is the path on
  // which the undoing is easiest to miss, because the normal end of the burst is not reached.
  printed = Printed([&] { result = Burst(1000, 0, 0, 0); });
  EXPECT_EQ(result, st::kMdiLinkSpeed);
  EXPECT_NE(printed.find("Wrong link speed : 100\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Link speed Error\n"), std::string::npos) << printed;
  EXPECT_EQ(TransmitConfig(model, kAdapter0), transmitBefore) << "MAC loopback left on";
  uint32_t after = 0;
  nic::ReadPciConfig(Model(), 0x80, 4, &after);
  EXPECT_EQ(after, before) << "power-saving dword not restored";
}

// Chip type 24 saves the power-saving dword too, and gets it back.
TEST_F(MdiLoopbackTest, PciDwordRestoredOnEveryChipThatSavedIt) {
  // Each chip gets its own Start, so a dword left changed by one chip cannot hide or cause a
  // failure on the next. Unlike the wrong speed test, this one follows the path of a burst that
  // runs to its end.
  for (const char* chip : {"v348-0", "v408-4", "v440-0"}) {  // types 12, 24, 48
    SCOPED_TRACE(chip);
    Start(chip, kAdapter0);
    nic::WritePciConfig(machine().Devices(), Model(), 0x80, 4, 0x00000003u);
    uint32_t before = 0;
    // The value is read back instead of assumed to be 3, so the comparison holds whatever the
    // model keeps of the write.
    nic::ReadPciConfig(Model(), 0x80, 4, &before);
    ASSERT_EQ(Burst(0, 0, 0, 0), 0);
    uint32_t after = 0;
    nic::ReadPciConfig(Model(), 0x80, 4, &after);
    EXPECT_EQ(after, before);
  }
}

// Speed 0 on a chip without a default is whatever it links at.
TEST_F(MdiLoopbackTest, SpeedZeroSkipsTheComparison) {
  // The link is set to 100 so that the two bursts differ only in the speed asked for: 0 accepts
  // the link as it is, 1000 does not match it.
  Start("rev-a", kAdapter0, [](sim::AdapterSpec& adapter) { adapter.linkSpeedMbps = 100; });
  EXPECT_EQ(Burst(0, 0, 0, 0), 0);
  EXPECT_EQ(Burst(1000, 0, 0, 0), st::kMdiLinkSpeed) << "a requested speed is still compared";
}

// A directed filter the driver refuses is shown with its error, and the
// burst goes on and passes.
TEST_F(MdiLoopbackTest, AFilterTheDriverRefusesIsShownAndTheBurstGoesOn) {
  Start("rev-a", kAdapter0);
  // Refuses only the first request that sets the packet filter, with error 31. The same 31 has to
  // turn up in the message box text below.
  machine().Faults().FailDriverRequest(driver_contract::kIoctlSetOid, driver_contract::OID_GEN_CURRENT_PACKET_FILTER, 1, 31);
  int result = -1;
  Printed([&] { result = Burst(0, 0, 0, 1); });
  EXPECT_EQ(result, 0) << st::DescribeMdiResult(result);
  // Has to be an ASSERT, since the next line indexes the first box.
  ASSERT_EQ(machine().MessageBoxes().size(), 1u);
  EXPECT_EQ(machine().MessageBoxes()[0].text, u"API_SetPktFilter Error code is 31 size is 4   typeis 1 ");
}

// Finish restores the saved PHY values only after a Start saved them.
class MdiSavedValues : public MdiLoopbackTest {
 protected:
  // The values written to register `reg` by the PHY write requests after `mark`.
  std::vector<uint16_t> WritesTo(size_t mark, int reg) {
    std::vector<uint16_t> values;
    for (const sim::TraceEvent& event : RequestsSince(mark)) {
      // Skips other requests and any too short to hold a value. The register number is at byte 10
      // and the value at bytes 12 and 13, low byte first, so 14 bytes are needed: E1 0D gives 0xE1
      // | 0x0D << 8 = 0x0DE1.
      if (event.oid != driver_contract::kOidPhyWritePcie || event.input.size() < 14) continue;
      if (event.input[10] == reg) values.push_back(static_cast<uint16_t>(event.input[12] | event.input[13] << 8));
    }
    return values;
  }
};

TEST_F(MdiSavedValues, FinishWritesOnlyWhatStartSaved) {
  Start("v540-0", kAdapter0);  // chip type 61
  // Register 0x1F selects the page. The value goes to register 0x14 of page 0x0A40, then page 0 is
  // selected again so that later accesses do not land on the wrong page.
  WritePhyUshort(0x1F, 0x0A40);
  WritePhyUshort(0x14, 0x0DE1);
  WritePhyUshort(0x1F, 0);
  // Taken after the setup, because the setup's own write to register 0x14 would otherwise be
  // counted as one of Finish's.
  size_t mark = TraceMark();
  MDILoopbackTestFinish();
  EXPECT_TRUE(WritesTo(mark, 0x14).empty()) << "Finish wrote values no Start saved";
  EXPECT_TRUE(WritesTo(mark, 0x11).empty()) << "Finish wrote values no Start saved";
  uint16_t value = 0;
  ASSERT_EQ(API_ReadPHY(0x0A40, 0x14, &value), 1);
  EXPECT_EQ(value, 0x0DE1);

  MDILoopbackTestStart();
  // Taken after Start, so that only the writes Finish makes are looked at.
  mark = TraceMark();
  MDILoopbackTestFinish();
  const std::vector<uint16_t> restored = WritesTo(mark, 0x14);
  ASSERT_EQ(restored.size(), 2u) << "S1 and S2";
  EXPECT_EQ(restored[0], 0x0DE1) << "S1 is the value Start read";
  EXPECT_EQ(WritesTo(mark, 0x11).size(), 1u) << "S3";

  // Finish uses up the saved values: without a new Start, another call must leave the registers
  // alone.
  mark = TraceMark();
  MDILoopbackTestFinish();
  EXPECT_TRUE(WritesTo(mark, 0x14).empty()) << "a second Finish wrote the values again";
}

TEST_F(MdiLoopbackTest, SetSendandRcvModeSwitchesBothModesOff) {
  Start("rev-b", kAdapter0);
  const uint32_t on = 1;
  const uint32_t receive[2] = {1, 10};
  ASSERT_EQ(API_SetOID(driver_contract::kOidHwTestSetSendMode, &on, 4), 1);
  ASSERT_EQ(API_SetOID(driver_contract::kOidHwTestSetReceiveMode, receive, 8), 1);
  // Both modes must really be on first, or the checks for off below would pass without the call
  // doing anything.
  ASSERT_TRUE(Model().hwTest.sendMode);
  ASSERT_TRUE(Model().hwTest.receiveMode);
  const size_t mark = TraceMark();
  EXPECT_EQ(SetSendandRcvMode(), 1);
  EXPECT_FALSE(Model().hwTest.sendMode);
  EXPECT_FALSE(Model().hwTest.receiveMode);
  int sets = 0;
  for (const sim::TraceEvent& event : RequestsSince(mark)) {
    if (event.code == 0x12C814) {
      ++sets;
      EXPECT_EQ(event.input.size(), 144u);
    }
  }
  EXPECT_EQ(sets, 2);

  // With the next DeviceIoControl call refused with error 31, the function must report failure
  // instead of its usual 1.
  machine().Faults().FailNthCall("DeviceIoControl", 1, 31);
  EXPECT_EQ(SetSendandRcvMode(), 0);
}

// The driver sends the buffer at link rate on the virtual clock: 100 frames
// of 1000 bytes take (1000 + 24) * 8 bits each, 82 ms at 10 Mbit/s.
TEST_F(MdiLoopbackTest, BurstRunsAtLinkRateOnTheVirtualClock) {
  Start("rev-a", kAdapter0, [](sim::AdapterSpec& adapter) { adapter.linkSpeedMbps = 10; });
  const uint32_t on = 1;
  ASSERT_EQ(API_SetOID(driver_contract::kOidHwTestSetSendMode, &on, 4), 1);
  ASSERT_EQ(API_SetOID(driver_contract::kOidHwTestClearSendBuffer, &on, 4), 1);
  std::vector<uint8_t> frame(1000 + 4, 0);  // the frame and the request's spare bytes
  uint8_t mac[6] = {};
  uint32_t returned = 0;
  ASSERT_EQ(API_GetOID(0x01010102, mac, 6, &returned), 1);
  // The adapter's own address goes in as destination and, on the next line, as source, so the
  // looped frame is addressed to the adapter that sent it.
  std::copy(mac, mac + 6, frame.begin());
  std::copy(mac, mac + 6, frame.begin() + 6);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(API_SetOID(driver_contract::kOidHwTestAddSendFrame, frame.data(), 1000), 1);
  // ORs the loop bit into the current value so that the register's other bits stay as they are.
  const uint32_t macLoop = 0x00020000u | TransmitConfig(machine().Devices(), kAdapter0);
  nic::WriteMacRegister(machine().Devices(), kAdapter0, 0x40, 4, macLoop);
  auto sent = [] {
    uint64_t count = 0;
    uint32_t bytes = 0;
    EXPECT_EQ(API_GetOID(driver_contract::OID_GEN_XMIT_OK, &count, 8, &bytes), 1);
    return count;
  };
  const uint64_t before = sent();
  const uint8_t startBytes[3] = {1, 2, 3};
  // While send mode is on, this 3-byte write starts the burst of queued frames and returns before
  // any of them counts as sent.
  ASSERT_TRUE(lanoric::WriteWholeFrame(startBytes, 3, 1000));
  EXPECT_EQ(sent() - before, 0u) << "the burst must take time";
  os::Sleep(41);
  // 41 ms at 10 Mbit/s is 410,000 bits, and at 8,192 bits a frame that makes about 50 frames. The
  // bounds allow one either way. The next sleep brings the total to 86 ms, past the 82 ms the
  // whole burst needs.
  const uint64_t half = sent() - before;
  EXPECT_GE(half, 49u);
  EXPECT_LE(half, 51u);
  os::Sleep(45);
  EXPECT_EQ(sent() - before, 100u);
  uint64_t received = 0;
  ASSERT_EQ(API_GetOID(driver_contract::OID_GEN_RCV_OK, &received, 8, &returned), 1);
  EXPECT_GE(received, 100u) << "the MAC loop turned every frame back";
  // A 3-byte write without send mode is no burst: too short for a frame.
  const uint32_t off = 0;
  ASSERT_EQ(API_SetOID(driver_contract::kOidHwTestSetSendMode, &off, 4), 1);
  EXPECT_FALSE(lanoric::WriteWholeFrame(startBytes, 3, 1000));
}

TEST(BurstFrameLengths, RepeatForASeedAndStayInRange) {
  const auto first = st::BurstFrameLengths(12345, 5000, 30);
  EXPECT_EQ(first, st::BurstFrameLengths(12345, 5000, 30));
  EXPECT_NE(first, st::BurstFrameLengths(12346, 5000, 30));
  // The set is sorted, so its first and last elements are the shortest and longest length drawn.
  // The range 60 to 1513 holds 1454 values, of which 5000 draws must hit more than 900.
  std::set<uint16_t> seen(first.begin(), first.end());
  EXPECT_GE(*seen.begin(), 60);
  EXPECT_LE(*seen.rbegin(), 1513);
  EXPECT_GT(seen.size(), 900u) << "lengths are not spread";
  // The classic generator: seed 1 gives 41 first, so 60 + 41.
  EXPECT_EQ(st::BurstFrameLengths(1, 1, 30)[0], 101);
}

TEST(BurstFrameLengths, ChipTypes41And42AvoidRemainder59AtTheEnds) {
  int found = 0;
  for (uint32_t seed = 0; seed < 2000; ++seed) {
    // The same seed drawn for chip type 30 serves as the control: it shows that the remainder does
    // come up where it is not avoided.
    const auto plain = st::BurstFrameLengths(seed, 8, 30);
    const auto avoided = st::BurstFrameLengths(seed, 8, 41);
    // With 8 frames, these are the first four and the last. The frames between them are not
    // checked. A length of 123 would fail, as 123 = 64 + 59.
    for (size_t i : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{7}}) {
      EXPECT_NE(avoided[i] % 64, 59) << "seed " << seed << " frame " << i;
    }
    for (uint16_t length : plain) found += length % 64 == 59 ? 1 : 0;
  }
  EXPECT_GT(found, 0) << "the seeds never draw the remainder, so the check above proves nothing";
}

TEST(MdiResultText, SpellsOutEveryBit) {
  EXPECT_EQ(st::DescribeMdiResult(0), "pass");
  EXPECT_EQ(st::DescribeMdiResult(0x2000 | 0x4000),
            "ROK increased by a number other than the number of frames; TOK increased by a number other than the "
            "number of frames");
  // A bit without a text of its own is printed in hex, not dropped, so a nonzero result never
  // reads as a pass.
  EXPECT_EQ(st::DescribeMdiResult(0x0001), "unknown bits 0x0001");
  // The three results with a speed all have bit 0x02 set, and 0x10, 0x08 or 0x04 then picks 1000,
  // 100 or 10. The last case is 0x12 without bit 0x02 and gives 0.
  EXPECT_EQ(st::LinkSpeedOfStatus(0x12), 1000);
  EXPECT_EQ(st::LinkSpeedOfStatus(0x0A), 100);
  EXPECT_EQ(st::LinkSpeedOfStatus(0x06), 10);
  EXPECT_EQ(st::LinkSpeedOfStatus(0x10), 0);
}

}  // namespace
