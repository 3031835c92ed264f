// The loopback self-tests on the device model: the driver's loopback count,
// the PHY loopback, the simple MDI loopback, the DMA block and FIFO tests
// and the interrupt test in loopback. Each passes on every chip row that has
// it and fails for each loop fault it is meant to find, by scenario.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hw/chip_type.h"
#include "platform/platform.h"
#include "selftest/phy_loopback_sequences.h"
#include "selftest/selftest_fixture.h"

namespace {

using namespace selftest_testing;
namespace st = lanoric::selftest;

using WireMutate = std::function<void(sim::WireSpec&)>;
using AdapterMutate = std::function<void(sim::AdapterSpec&)>;

// Starts a fresh simulated machine for a chip, an adapter and optional wire or adapter changes,
// then lets a test run the library's self-tests on it. Results are judged from three sides: the
// return value, the trace of driver requests and writes since a mark, and the device model's own
// state. StartWith has to run first, because it sets adapter_, which Filter and the direct model
// calls use as their index.
class LoopbackTests : public SelfTestMachine {
 protected:
  // Adapter `adapter` (adapter 0 of `chip`), its [wire] changed by `wire`.
  void StartWith(const char* chip, int adapter, const WireMutate& wire, const Mutate& mutate = {},
                 const char* release = "win10") {
    // The scenario has to be complete before Install, since the machine is built from it. ASSERT_*
    // returns from this helper alone, so adapter_ changes only once the adapter was really
    // selected.
    sim::Scenario scenario = sim::DefaultScenario();
    ASSERT_TRUE(sim::ApplyWindowsRelease(release, &scenario.os));
    // The chip always goes to adapter 0, while mutate below changes the adapter under test. With
    // kUsbAdapter these are two different adapters.
    scenario.adapters[0].chip = chip;
    if (mutate) mutate(scenario.adapters[static_cast<size_t>(adapter)]);
    // An empty wire function adds no wire at all. A given one gets a spec already tied to the
    // adapter, so it only needs to set what differs from the defaults.
    if (wire) {
      sim::WireSpec spec;
      spec.adapter = adapter;
      wire(spec);
      scenario.wires.push_back(spec);
    }
    Install(scenario);
    OpenAndList();
    ASSERT_EQ(API_SetCurrAdaptIdx(adapter), 1);
    adapter_ = adapter;
  }

  // Reads the filter from the simulated driver instead of asking through the API, so the check
  // adds no request to the trace.
  uint32_t Filter() { return machine().Devices().io.paths[adapter_].packetFilter; }

  // Runs `call` with its printed lines swallowed.
  int Quiet(int (*call)()) {
    // -1 is neither of the results the tests expect, so a call that never ran cannot pass as a 0
    // or a 1.
    int result = -1;
    Printed([&] { result = call(); });
    return result;
  }

  std::vector<sim::TraceEvent> Writes(size_t mark) {
    // One file_write event stands for one frame handed to the driver, so the size of this list is
    // the number of frames a test tried to send.
    std::vector<sim::TraceEvent> writes;
    for (const sim::TraceEvent& e : EventsSince(mark)) {
      if (e.kind == "file_write") writes.push_back(e);
    }
    return writes;
  }
};

// A chip type that has a PHY loopback sequence.
bool HasPhyLoopback(int chip) { return st::SequenceFor(st::EnterPhyLoopbackRows(), chip) != nullptr; }

// A self-test with the name shown in failure messages; the shared signature lets one loop run them
// all.
struct NamedTest {
  const char* name;
  int (*call)();
};
// The order is part of the data: Fault::expected is indexed by it, and the USB exception in the
// fault test relies on API_LoopbackTest being at index 0.
const NamedTest kTests[] = {
    {"API_LoopbackTest", API_LoopbackTest}, {"API_PHYLoopbackTest", API_PHYLoopbackTest},
    {"API_DMABlockTest", API_DMABlockTest}, {"API_FIFOTest", API_FIFOTest},
    {"CDMISRTest", CDMISRTest},
};

// ------------------------------------------------------------ every chip

TEST_F(LoopbackTests, EveryChipRowWithALoopbackPassesEveryTestAndLeavesTheLoopAndTheFilterAsTheyWere) {
  // Counts the chips that really ran. Without it the test would also pass if the two skips below
  // left nothing to check; the bound at the end allows five rows fewer than the table has.
  size_t chipsRun = 0;
  for (uint32_t i = 0; i < nic::ChipVariantCount(); ++i) {
    const nic::ChipVariant* variant = nic::ChipVariantAt(i);
    if (variant->kind != nic::AdapterKind::PciExpress) continue;
    StartWith(variant->name, kAdapter0, {});
    // The chip type is known only once the machine runs and the adapter is selected, so a row
    // without a loopback sequence can be skipped only after StartWith.
    const int chip = GetChipType();
    if (!HasPhyLoopback(chip)) continue;
    ++chipsRun;
    // The five tests share one machine, so a test that left the loop or the filter in a bad state
    // would also disturb the ones after it.
    for (const NamedTest& test : kTests) {
      SCOPED_TRACE(std::string(variant->name) + " (chip type " + std::to_string(chip) + ") " + test.name);
      EXPECT_EQ(Quiet(test.call), 1);
      EXPECT_FALSE(nic::PhyLoopbackActive(Model())) << "the PHY stays in loopback";
      EXPECT_FALSE(nic::FramePath(machine().Devices(), adapter_)->markers.phyLoopback);
      EXPECT_FALSE(Model().selfTest.loopback.running) << "the driver's loopback stays on";
      EXPECT_NE(Filter(), 0u) << "the receive filter is left closed";
    }
  }
  // Every PCI Express row but the four of unknown or loop-less chip types.
  EXPECT_GE(chipsRun, nic::ChipVariantCount() - 5);
}

// ------------------------------------------------- faults, by family

struct Fault {
  // Shown in the failure message. The two functions below go to StartWith as they are, and either
  // may be empty when the fault lies only on the other side.
  const char* name;
  WireMutate wire;
  AdapterMutate adapter;
  // Expected results in the order of kTests.
  int expected[5];
};

// The first four columns depend on frames coming back, the last on a counted interrupt, so a frame
// fault leaves CDMISRTest at 1 and a silent interrupt fails it alone. The row without link also
// needs linkUp = false: loopbackLinkNever by itself does not fail API_LoopbackTest, which looks at
// the ordinary link.
const Fault kFaults[] = {
    {"healthy", [](sim::WireSpec&) {}, {}, {1, 1, 1, 1, 1}},
    {"loop drops frames", [](sim::WireSpec& w) { w.loopFault = sim::WireSpec::LoopFault::Drop; }, {}, {0, 0, 0, 0, 1}},
    {"loop zeroes frames", [](sim::WireSpec& w) { w.loopFault = sim::WireSpec::LoopFault::Zero; }, {}, {0, 0, 0, 0, 1}},
    {"loop corrupts frames", [](sim::WireSpec& w) { w.loopFault = sim::WireSpec::LoopFault::Corrupt; }, {},
     {0, 0, 0, 0, 1}},
    {"transmitter stalls", [](sim::WireSpec& w) { w.transmitter = sim::WireSpec::Transmitter::Stalled; }, {},
     {0, 0, 0, 0, 1}},
    {"link never comes up", [](sim::WireSpec& w) { w.loopbackLinkNever = true; },
     [](sim::AdapterSpec& a) { a.linkUp = false; }, {0, 0, 0, 0, 0}},
    {"interrupts never fire", {}, [](sim::AdapterSpec& a) { a.interruptsFire = false; }, {1, 1, 1, 1, 0}},
};

// Crosses every family with every fault and every test. The machine is new for each fault but
// shared by the five tests, so a failing test must also leave the PHY fit for the next one.
TEST_F(LoopbackTests, EachTestPassesOnEveryFamilyAndFailsForTheFaultsItFinds) {
  for (const Family& family : kFamilies) {
    for (const Fault& fault : kFaults) {
      StartWith(family.chip, family.adapter, fault.wire, fault.adapter);
      const int chip = GetChipType();
      const bool usb = family.adapter == kUsbAdapter;
      for (size_t t = 0; t < std::size(kTests); ++t) {
        SCOPED_TRACE(std::string(family.name) + ", " + fault.name + ": " + kTests[t].name);
        int expected = fault.expected[t];
        // The USB adapter has no PHY loopback sequence (chip type 0) and its
        // driver keeps no interrupt count: only the driver's loopback test
        // runs there.
        if (usb && t != 0) expected = 0;
        // A 0 expected for a fault proves something only if the chip has the loopback sequence;
        // without one, the PHY tests would give 0 for that reason alone.
        if (!usb) {
          ASSERT_TRUE(HasPhyLoopback(chip));
        }
        EXPECT_EQ(Quiet(kTests[t].call), expected);
        EXPECT_FALSE(nic::PhyLoopbackActive(Model()));
      }
    }
  }
}
// ------------------------------------------------- the driver's loopback

TEST_F(LoopbackTests, TheLoopbackTestSendsTenBroadcastFramesFromTheOwnAddressAndAsksForTheirCount) {
  StartWith("rev-a", kAdapter0, {});
  // Taken after the set-up, so the requests of opening and selecting the adapter do not count.
  const size_t mark = TraceMark();
  ASSERT_EQ(API_LoopbackTest(), 1);
  // The expected frame: 6 bytes of 0xFF, the adapter's own address, the type bytes 88 8E, then a
  // counter. 14 header bytes and 86 counted ones make 100, so the last byte, frame[99], is 85.
  std::vector<uint8_t> frame(100);
  std::fill(frame.begin(), frame.begin() + 6, 0xFF);
  std::memcpy(frame.data() + 6, Model().config.mac, 6);
  frame[12] = 0x88;
  frame[13] = 0x8E;
  for (size_t k = 0; k < 86; ++k) frame[14 + k] = static_cast<uint8_t>(k);
  const std::vector<sim::TraceEvent> writes = Writes(mark);
  ASSERT_EQ(writes.size(), 10u);
  for (const sim::TraceEvent& w : writes) EXPECT_EQ(w.input, frame);
  // The first request, the start and the end of the count, the closing one.
  const std::vector<sim::TraceEvent> oids = OidRequestsSince(mark);
  // Guards the index 2 and back() used below; an ASSERT is needed because the test must stop here
  // if the list is shorter.
  ASSERT_GE(oids.size(), 3u);
  // The chip type's two requests, then the test's first.
  EXPECT_EQ(oids[2].oid, dc::kOidLoopbackTestPrepare);
  EXPECT_EQ(oids.back().oid, dc::kOidPhyDiagEnd);
  // The start's answer holds a word at offset 8 that the end request has to send back at the same
  // offset. The trace is in time order, so the word is known before the end is compared with it.
  uint32_t session = 0;
  // The checks on the end request sit inside a condition; without this flag they would be skipped
  // unnoticed if no such request was sent.
  bool ended = false;
  for (const sim::TraceEvent& e : oids) {
    if (e.oid == dc::kOidLoopbackCountStart) session = Le32At(e.output, 8);
    if (e.oid == dc::kOidLoopbackCountEnd) {
      EXPECT_EQ(Le32At(e.input, 8), session) << "the end carries the start's word";
      EXPECT_EQ(Le32At(e.output, 8), 10u);
      ended = true;
    }
  }
  EXPECT_TRUE(ended);
  // Looks at events of every kind, not just requests: after the closing request the test still
  // sleeps 1500 ms, and nothing may follow that.
  const std::vector<sim::TraceEvent> events = EventsSince(mark);
  EXPECT_EQ(events.back().kind, "sleep");
  EXPECT_EQ(events.back().code, 1500u);
}

TEST_F(LoopbackTests, ARefusedStartSendsNothingAndStillRestoresThePhy) {
  // Chip type 1: the set-up puts register 0 into loopback and the restore
  // writes back what it read.
  StartWith("v000-0", kAdapter0, {});
  // Read from the model before the test touches the PHY, as the value the restore has to reach
  // even though the count never started.
  const uint16_t bmcr = Model().phy.mii[0];
  // The third argument picks which matching request fails, here the first after this call, and the
  // fourth is the error it reports.
  Faults().FailDriverRequest(dc::kIoctlQueryOid, dc::kOidLoopbackCountStart, 1, 31);
  const size_t mark = TraceMark();
  EXPECT_EQ(API_LoopbackTest(), 0);
  EXPECT_TRUE(Writes(mark).empty());
  EXPECT_EQ(Model().phy.mii[0], bmcr);
  EXPECT_FALSE(nic::PhyLoopbackActive(Model()));
}

TEST_F(LoopbackTests, ACountOfZeroOrBelowFailsAndWithoutLinkNothingIsSent) {
  // The returned result follows the count and nothing else. In the last row no frame is sent, yet
  // an answer of 5 gives 1; with the real answer and no link the result is 0.
  struct Case {
    const char* name;
    std::vector<uint8_t> count;  // the end's answer, or empty for the real one
    bool link;
    int expected;
    size_t writes;
  };
  const Case cases[] = {
      {"ten frames back", {}, true, 1, 10},
      {"a count of 0", {0, 0, 0, 0}, true, 0, 10},
      {"a negative count", {0xFF, 0xFF, 0xFF, 0xFF}, true, 0, 10},
      {"no link", {}, false, 0, 0},
      {"no link, a count from elsewhere", {5, 0, 0, 0}, false, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartWith("rev-b", kAdapter0, {}, [&](sim::AdapterSpec& a) { a.linkUp = c.link; });
    // Overwrites the reply from offset 8, where the end request's answer carries the count. The
    // bytes are little-endian, so FF FF FF FF reads as -1 when taken as signed.
    if (!c.count.empty()) Faults().CorruptDriverReply(dc::kIoctlQueryOid, dc::kOidLoopbackCountEnd, 1, false, 8, c.count);
    const size_t mark = TraceMark();
    EXPECT_EQ(API_LoopbackTest(), c.expected);
    EXPECT_EQ(Writes(mark).size(), c.writes);
  }
}

TEST_F(LoopbackTests, ChipType19RunsThePhyLoopbackTestInstead) {
  // Both loops are needed: the healthy one shows that the test can pass, the dropping one that its
  // result really comes from looped frames.
  for (bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "dropping loop" : "healthy loop");
    StartWith("v2c0-1-f1", kAdapter0,
              [&](sim::WireSpec& w) { w.loopFault = drop ? sim::WireSpec::LoopFault::Drop : sim::WireSpec::LoopFault::None; });
    ASSERT_EQ(GetChipType(), 19);
    const size_t mark = TraceMark();
    EXPECT_EQ(Quiet(API_LoopbackTest), drop ? 0 : 1);
    // The driver's count is the mark of the ordinary loopback test, so its absence shows that the
    // other path was taken.
    for (uint32_t oid : OidsSince(mark)) EXPECT_NE(oid, dc::kOidLoopbackCountStart);
  }
}

// ------------------------------------------------------- PHY loopback

TEST_F(LoopbackTests, WithoutALinkInLoopbackThePhyTestGivesUpAfterTenChecksAndLeavesTheLoop) {
  // Only the link inside the loopback is withheld here; the adapter's ordinary link stays as the
  // default scenario has it.
  StartWith("rev-d", kAdapter0, [](sim::WireSpec& w) { w.loopbackLinkNever = true; });
  const uint64_t start = machine().Clock().NowMs();
  const size_t mark = TraceMark();
  EXPECT_EQ(Quiet(API_PHYLoopbackTest), 0);
  EXPECT_TRUE(Writes(mark).empty());
  EXPECT_FALSE(nic::PhyLoopbackActive(Model()));
  // Each status query is one poll for the link. The comparison adds 1 for a match and 0 otherwise.
  size_t mediaChecks = 0;
  for (uint32_t oid : OidsSince(mark)) mediaChecks += oid == dc::OID_GEN_MEDIA_CONNECT_STATUS;
  EXPECT_EQ(mediaChecks, 10u);
  // Measured on the simulated machine's clock, and only as a lower bound.
  EXPECT_GE(machine().Clock().NowMs() - start, 22000u);
}

TEST_F(LoopbackTests, ThePhyLoopbackNeedsNoCable) {
  // In its loopback the PHY is its own link partner.
  StartWith("rev-b", kAdapter0, {}, [](sim::AdapterSpec& a) { a.linkUp = false; });
  // linkUp = false takes away only the outside link. The loop's own link still comes up, unlike
  // with loopbackLinkNever, so both tests can send and receive.
  EXPECT_EQ(Quiet(API_PHYLoopbackTest), 1);
  EXPECT_EQ(Quiet(API_DMABlockTest), 1);
}

// ------------------------------------------------- simple MDI loopback

TEST_F(LoopbackTests, TheSimpleMdiLoopbackRunsItsCountOfExchangesThroughAPlug) {
  struct Case {
    const char* chip;
    int chipType;
    bool plug;
    int expected;
    uint64_t frames;
  };
  // The number of exchanges depends on the chip: 30000 for type 31, 3000 for the other two.
  // Without a plug the first frame is lost and the test stops there, hence 1.
  const Case cases[] = {
      {"v3c0-2", 31, true, 1, 30000}, {"v408-0", 20, true, 1, 3000}, {"rev-a", 5, true, 1, 3000},
      {"rev-a", 5, false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + (c.plug ? " with a plug" : " without a plug"));
    StartWith(c.chip, kAdapter0, [&](sim::WireSpec& w) { w.loopbackPlug = c.plug; });
    ASSERT_EQ(GetChipType(), c.chipType);
    // The model's counter runs on, so the frames of this test are the difference. Counting writes
    // in the trace would fall short, as it drops old events.
    const uint64_t sent = Model().framesSent;
    EXPECT_EQ(Quiet(API_SimpleMDILoopbackTest), c.expected);
    EXPECT_EQ(Model().framesSent - sent, c.frames);
    // After a pass only the end of PHY diagnostic mode closes the test (the
    // trace keeps the newest events of thousands of exchanges).
    const std::vector<uint32_t> oids = OidsSince(TraceMark() - 12);
    ASSERT_FALSE(oids.empty());
    // Searches the last three requests only. std::min keeps the start iterator from going before
    // begin() when fewer were recorded.
    const bool restarted = std::find(oids.end() - std::min<size_t>(oids.size(), 3), oids.end(),
                                     dc::kOidRestartAutoneg) != oids.end();
    // Autonegotiation is restarted on the way out of a failure and not after a pass, so the two
    // must be opposites.
    EXPECT_EQ(restarted, c.expected == 0);
    EXPECT_TRUE(machine().MessageBoxes().empty());
  }
}

TEST_F(LoopbackTests, AFilterTheDriverRefusesIsShownAndTheSimpleMdiTestGoesOn) {
  StartWith("rev-a", kAdapter0, [](sim::WireSpec& w) { w.loopbackPlug = true; });
  // Refuses the first filter request after this point. The test must still reach 1, with the
  // refusal visible only in the message box.
  Faults().FailDriverRequest(dc::kIoctlSetOid, dc::OID_GEN_CURRENT_PACKET_FILTER, 1, 31);
  EXPECT_EQ(Quiet(API_SimpleMDILoopbackTest), 1);
  ASSERT_EQ(machine().MessageBoxes().size(), 1u);
  // The 9 is the refused filter, directed (1) plus broadcast (8). The spacing and the space at the
  // end belong to the expected text.
  EXPECT_EQ(machine().MessageBoxes()[0].text, u"API_SetPktFilter Error code is 31 size is 4   typeis 9 ");
}

// -------------------------------------------------------- DMA and FIFO

TEST_F(LoopbackTests, AnExchangeWhoseFrameNeverCameBackIsNotIntact) {
  // The receive buffer still holds the bytes of the exchange before (or the
  // zeros it started with): a lost frame must not pass on them.
  struct Case {
    const char* name;
    int (*call)();
    int failedWrite;  // the WriteFile that fails
  };
  // The rows are chosen where stale bytes would look right: write 1 of the DMA test carries zeros,
  // which an untouched buffer also holds, and writes 2 and 64 of the FIFO test come after a good
  // cycle has filled the buffer.
  const Case cases[] = {
      {"DMA, the zero pattern lost", API_DMABlockTest, 1},
      {"FIFO, the second cycle lost", API_FIFOTest, 2},
      {"FIFO, the last cycle lost", API_FIFOTest, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartWith("rev-b", kAdapter0, {});
    // Makes just that one WriteFile fail with error 31; the frames before and after it go out
    // normally, so a single lost exchange has to decide the result.
    Faults().FailNthCall("WriteFile", c.failedWrite, 31);
    EXPECT_EQ(Quiet(c.call), 0);
    EXPECT_FALSE(nic::PhyLoopbackActive(Model()));
  }
}

TEST_F(LoopbackTests, ZeroedFramesPassTheZeroPatternOnlySoTheDmaTestFails) {
  // The DMA test runs in the PHY loopback, so the fault is placed at that loop point. An all-zero
  // frame comes back unchanged from it, and only the other patterns can reveal the fault.
  StartWith("rev-c", kAdapter0, [](sim::WireSpec& w) {
    w.loopFault = sim::WireSpec::LoopFault::Zero;
    w.loopFaultAt = nic::kLoopFaultAtPhy;
  });
  const size_t mark = TraceMark();
  EXPECT_EQ(Quiet(API_DMABlockTest), 0);
  // Three writes for three patterns: a mismatch is remembered, but does not end the run early.
  EXPECT_EQ(Writes(mark).size(), 3u) << "every pattern is still sent";
}

TEST_F(LoopbackTests, TheFifoTestDrainsWaitingFramesBeforeEachExchange) {
  // A test frame of a foreign station waits in the receive path: the first
  // cycle drains it instead of taking it for its own.
  StartWith("rev-b", kAdapter0, {});
  // Addressed to this adapter and carrying the type bytes 2E 7D, so it gets as far as the test's
  // reader. Its source address stays at the filler 0xA5, which is what makes it foreign.
  std::vector<uint8_t> foreign(270, 0xA5);
  std::memcpy(foreign.data(), Model().config.mac, 6);
  foreign[12] = 0x2e;
  foreign[13] = 0x7d;
  // Delivered before the test starts, so that it is already waiting when the first cycle begins.
  machine().DeliverFrame(static_cast<uint32_t>(adapter_), foreign, machine().Clock().NowMs());
  EXPECT_EQ(Quiet(API_FIFOTest), 1);
}

// --------------------------------------------------- interrupts in loopback

TEST_F(LoopbackTests, TheLoopbackInterruptTestTriggersTheChipsRegisterAndRestoresWhatItRead) {
  // The trigger register depends on the chip family: 0x38 on the classic ones, 0xFF on the newer
  // ones. Writing the wrong one raises no interrupt, and the count would stay 0.
  struct Case {
    const char* chip;
    uint32_t trigger;
  };
  for (const Case& c : {Case{"v500-0", 0xFF}, Case{"v408-0", 0x38}, Case{"rev-d", 0xFF}, Case{"rev-a", 0x38}}) {
    SCOPED_TRACE(c.chip);
    StartWith(c.chip, kAdapter0, {});
    uint32_t mask = 0;
    // Takes the two-byte interrupt mask at 0x3C straight from the model, to compare with the value
    // after the test.
    ASSERT_EQ(nic::ReadMacRegister(machine().Devices(), static_cast<uint32_t>(adapter_), 0x3C, 2, &mask), 0u);
    const size_t mark = TraceMark();
    std::string printed;
    int result = -1;
    printed = Printed([&] { result = CDMISRTest(); });
    EXPECT_EQ(result, 1);
    EXPECT_NE(printed.find("Clear successful\n"), std::string::npos);
    EXPECT_NE(printed.find("TestResult 1\n"), std::string::npos);
    bool triggered = false;
    for (const sim::TraceEvent& e : OidRequestsSince(mark)) {
      // In the request the register number is at offset 8 and the value at offset 12. Only bit 0
      // of the value is checked, as that is the bit that triggers.
      if (e.oid == dc::kOidWriteMacRegisterPcie && Le16At(e.input, 8) == c.trigger && (Le32At(e.input, 12) & 1)) {
        triggered = true;
      }
    }
    EXPECT_TRUE(triggered);
    uint32_t after = 0;
    nic::ReadMacRegister(machine().Devices(), static_cast<uint32_t>(adapter_), 0x3C, 2, &after);
    EXPECT_EQ(after, mask);
    // The test ends with the filter at directed plus broadcast, 1 + 8 = 9.
    EXPECT_EQ(Filter(), 9u);
  }
}

TEST_F(LoopbackTests, WithoutLinkTheInterruptTestOpensTheReceiveFilterAgain) {
  // Left at 0, every test after it would receive nothing.
  StartWith("rev-b", kAdapter0, [](sim::WireSpec& w) { w.loopbackLinkNever = true; });
  // The test leaves early here, so this covers the failure path's own clean-up. The loopback test
  // below then proves that frames are received again.
  EXPECT_EQ(Quiet(CDMISRTest), 0);
  EXPECT_EQ(Filter(), 9u);
  EXPECT_EQ(Quiet(API_LoopbackTest), 1);
}

TEST_F(LoopbackTests, AMaskThatCouldNotBeReadIsNotWrittenBack) {
  struct Case {
    const char* release;
    int nthRead;  // the register read that fails
  };
  // The chip type is read twice first (by the test and by the loopback
  // sequence), then the mask.
  for (const Case& c : {Case{"win10", 3}, Case{"xp", 3}}) {
    SCOPED_TRACE(c.release);
    StartWith("rev-a", kAdapter0, {}, {}, c.release);
    // The count of reads starts here, after StartWith, so the reads made while opening the adapter
    // do not shift it.
    Faults().FailDriverRequest(dc::kIoctlQueryOid, dc::kOidReadMacRegisterPcie, c.nthRead, 31);
    const size_t mark = TraceMark();
    // The result is left unchecked on purpose: this test is about the mask that remains in the
    // chip.
    Quiet(CDMISRTest);
    bool maskReadFailed = false;
    // The register number sits at a different offset in the request on the two releases: 4 on xp,
    // 8 on win10.
    const size_t data = std::string(c.release) == "xp" ? 4 : 8;
    for (const sim::TraceEvent& e : OidRequestsSince(mark)) {
      if (e.oid == dc::kOidReadMacRegisterPcie && e.result == 0 && Le16At(e.input, data) == 0x3C) maskReadFailed = true;
    }
    // Confirms that the failed read really was the one of 0x3C. If the number of earlier reads
    // changed, another read would fail and the check below would prove nothing.
    ASSERT_TRUE(maskReadFailed);
    uint32_t mask = 0;
    nic::ReadMacRegister(machine().Devices(), static_cast<uint32_t>(adapter_), 0x3C, 2, &mask);
    // Bit 0x0100 enables the software interrupt. Writing back a value that was never read, such as
    // 0, would clear it.
    EXPECT_NE(mask & 0x0100, 0u) << "the software interrupt is masked";
  }
}

TEST_F(LoopbackTests, TheInterruptTestFailsWhenTheCountStaysZeroOrCannotBeRead) {
  struct Case {
    const char* name;
    bool interrupts;
    bool readFails;
    const char* printed;
  };
  // Both cases return 0, so only the printed text tells them apart. SWISRTest differs here: it
  // returns -1 for a count it cannot read.
  for (const Case& c : {Case{"no interrupt", false, false, "TestResult 0\n"}, Case{"count unreadable", true, true, "ISR count fail"}}) {
    SCOPED_TRACE(c.name);
    StartWith("rev-d", kAdapter0, {}, [&](sim::AdapterSpec& a) { a.interruptsFire = c.interrupts; });
    if (c.readFails) Faults().FailDriverRequest(dc::kIoctlQueryOid, dc::kOidReadIsrCounter, 1, 31);
    int result = -1;
    const std::string printed = Printed([&] { result = CDMISRTest(); });
    EXPECT_EQ(result, 0);
    EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
  }
}

TEST_F(LoopbackTests, TheReceiveFilterIsSetOrItsRefusalShown) {
  struct Case {
    int filter;
    int expected;
    const char16_t* box;
  };
  // No fault is injected: the simulated driver accepts 9 and 0x0B and refuses 0x40 by itself. The
  // message gives the filter in decimal, so 0x40 appears as 64.
  const Case cases[] = {
      {9, 1, nullptr},
      {0x0B, 1, nullptr},
      {0x40, 0, u"API_SetPktFilter Error code is 50 size is 4   typeis 64 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    StartWith("rev-a", kAdapter0, {});
    // A refusal must reach the caller as 0 as well as being shown, and an accepted value must
    // arrive in the driver unchanged.
    EXPECT_EQ(API_SetPktFilterType(c.filter), c.expected);
    if (c.box == nullptr) {
      EXPECT_EQ(Filter(), static_cast<uint32_t>(c.filter));
      EXPECT_TRUE(machine().MessageBoxes().empty());
    } else {
      ASSERT_EQ(machine().MessageBoxes().size(), 1u);
      EXPECT_EQ(machine().MessageBoxes()[0].text, c.box);
    }
  }
}

TEST_F(LoopbackTests, ALoopFaultStrikesOnlyTheLoopPointsItNames) {
  struct Case {
    uint8_t at;
    int loopback;     // the driver's count (the MAC loopback)
    int phyLoopback;  // the PHY loopback
    int simpleMdi;    // through the plug
  };
  // Each named point fails exactly one column. 0 names no point and strikes at all three, which is
  // why a scenario that sets only loopFault fails every frame test.
  const Case cases[] = {
      {nic::kLoopFaultAtMac, 0, 1, 1},
      {nic::kLoopFaultAtPhy, 1, 0, 1},
      {nic::kLoopFaultAtPlug, 1, 1, 0},
      {0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.at));
    StartWith("rev-b", kAdapter0, [&](sim::WireSpec& w) {
      w.loopFault = sim::WireSpec::LoopFault::Corrupt;
      w.loopFaultAt = c.at;
      // The plug is present in every row, so a 0 in the last column can come only from the fault.
      w.loopbackPlug = true;
    });
    // The three tests run one after another on the same machine. In the second row the middle one
    // fails, and the third must still pass after it.
    EXPECT_EQ(Quiet(API_LoopbackTest), c.loopback);
    EXPECT_EQ(Quiet(API_PHYLoopbackTest), c.phyLoopback);
    EXPECT_EQ(Quiet(API_SimpleMDILoopbackTest), c.simpleMdi);
  }
}

TEST_F(LoopbackTests, APhyInLoopbackIsCutOffFromTheWire) {
  StartWith("rev-d", kAdapter0, {});
  // Addressed to this adapter and given the type bytes the reader accepts, so in the first read
  // only the loopback can be what keeps it out.
  std::vector<uint8_t> frame(270, 0x3C);
  std::memcpy(frame.data(), Model().config.mac, 6);
  frame[12] = 0x2e;
  frame[13] = 0x7d;
  uint8_t out[256] = {};
  st::EnterPhyLoopback();
  ASSERT_TRUE(nic::PhyLoopbackActive(Model()));
  // The same frame is delivered twice, in loopback and after it. The second delivery shows that
  // the first was not refused because of the frame itself.
  machine().DeliverFrame(static_cast<uint32_t>(adapter_), frame, machine().Clock().NowMs());
  EXPECT_EQ(DoReadProcDataIMD(out), 0) << "a frame from the wire reached a PHY in loopback";
  st::LeavePhyLoopback();
  os::Sleep(5000);  // the link negotiates again
  machine().DeliverFrame(static_cast<uint32_t>(adapter_), frame, machine().Clock().NowMs());
  EXPECT_EQ(DoReadProcDataIMD(out), 1);
  // 0x3C is the frame's filler, while out began as zeros, so the reader really copied received
  // bytes.
  EXPECT_EQ(out[0], 0x3C);
}

}  // namespace
