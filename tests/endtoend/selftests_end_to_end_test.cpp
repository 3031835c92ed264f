// The hardware self-tests, the cable test and the green power saving end to
// end: register and PHY sequences the library runs through the driver, each
// export on its main path and a failure path; the loopback tests pass only
// where something closes the loop (the PHY's MDI configuration, the MAC's
// loop, a plug in the port). The adapter identity record, which a test tool
// reads beside the results, is here too. Written against the public
// header, so that the same checks run on the simulated machine and under
// Wine against the kernel-mode build of the device model.
#include <array>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "channel/driver_contract.h"
#include "endtoend/end_to_end_fixture.h"
#include "sim/nic/device_model.h"

namespace end_to_end {
namespace {

namespace dc = driver_contract;

constexpr int kUntouched = 0x5A5A;

// Bits of the MDI loopback test's result.
constexpr int kMdiPass = 0;
constexpr int kMdiRequestFailed = 0x0002;
constexpr int kMdiLinkSpeed = 0x1000;
constexpr int kMdiReceiveCount = 0x2000;
constexpr int kMdiTransmitCount = 0x4000;

const uint8_t kRevAMac[6] = {0x00, 0xE0, 0x4C, 0x68, 0x01, 0xA1};
const uint8_t kRevBMac[6] = {0x00, 0xE0, 0x4C, 0x68, 0x02, 0xB2};

MachineEdits::Wire PlugIn(int adapter) {
  MachineEdits::Wire plug{adapter, nic::DefaultWireConfig()};
  plug.wire.loopbackPlug = true;
  return plug;
}

uint32_t PacketFilter() {
  uint32_t filter = 0;
  uint32_t returned = 0;
  EXPECT_EQ(API_GetOID(dc::OID_GEN_CURRENT_PACKET_FILTER, &filter, sizeof filter, &returned), 1);
  return filter;
}

// The bind tool's files go to a directory of the test's own, removed
// afterwards, so that no run leaves them in the build tree.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::error_code error;
    previous_ = std::filesystem::current_path(error);
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    // A name no other run holds: create_directory answers false for one
    // that exists.
    std::random_device random;
    for (int attempt = 0; attempt < 100 && !created_; ++attempt) {
      path_ = temp / ("lanoric-e2e-" + std::to_string(random()));
      created_ = std::filesystem::create_directory(path_, error);
    }
    if (created_) {
      std::filesystem::current_path(path_, error);
      entered_ = !error;
    }
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    if (created_) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  bool Entered() const { return entered_; }
  bool Holds(const char* name) const { return std::filesystem::exists(path_ / name); }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
  bool created_ = false;
  bool entered_ = false;
};

TEST_F(EndToEnd, EepromAndMacRegisterTestsPassOnSoundHardware) {
  StartAndSelect(kRevA);
  EXPECT_EQ(API_EEPROMTest(), 1);
  EXPECT_EQ(API_MacRegisterTest(), 1);
  // The tests leave what they tested as they found it.
  short word = 0;
  ASSERT_EQ(API_WriteEEPROM(0x30, 0x1357), 1);
  EXPECT_EQ(API_EEPROMTest(), 1);
  ASSERT_EQ(API_ReadEEPROM(0x30, &word), 1);
  EXPECT_EQ(static_cast<uint16_t>(word), 0x1357);

  edits.adapterWithoutEeprom = kRevA;
  StartAndSelect(kRevA);
  EXPECT_EQ(API_EEPROMTest(), 0);
  edits = MachineEdits{};
  edits.refuseDiagnostics = true;
  StartAndSelect(kRevA);
  EXPECT_EQ(API_MacRegisterTest(), 0);
  EXPECT_EQ(API_EEPROMTest(), 0);
}

TEST_F(EndToEnd, ThePhyRamCodeCheckOfTheNewestChips) {
  // A chip that needs no RAM code passes without asking its PHY.
  StartAndSelect(kRevB);
  EXPECT_EQ(CheckHwRamCodeVer(), 1);
  edits.chips = {{kRevB, "rev-c"}};
  StartAndSelect(kRevB);
  EXPECT_EQ(CheckHwRamCodeVer(), 1);
  edits.adapterWithoutRamCode = kRevB;
  StartAndSelect(kRevB);
  EXPECT_EQ(CheckHwRamCodeVer(), 0);
}

TEST_F(EndToEnd, TheSoftwareInterruptIsCounted) {
  StartAndSelect(kRevA);
  EXPECT_EQ(CleanISRCounter(), 1);
  EXPECT_EQ(GetISRCounter(), 0);
  EXPECT_EQ(SWISRTest(), 1);
  EXPECT_EQ(GetISRCounter(), 1);

  edits.adapterWithoutInterrupts = kRevA;
  StartAndSelect(kRevA);
  EXPECT_EQ(CleanISRCounter(), 1);
  EXPECT_EQ(SWISRTest(), 0);
  EXPECT_EQ(GetISRCounter(), 0);

  edits = MachineEdits{};
  edits.refuseDiagnostics = true;
  StartAndSelect(kRevA);
  EXPECT_EQ(CleanISRCounter(), 0);
  EXPECT_EQ(GetISRCounter(), -1);
  EXPECT_EQ(SWISRTest(), -1);
}

TEST_F(EndToEnd, TheWakeUpPatternMemoryReadsBackWhatWasWritten) {
  StartAndSelect(kRevA);
  const int length = WakeupPtnRwTestLen();
  ASSERT_GT(length, 0);
  ASSERT_LE(length, LANORIC_WAKE_PATTERN_MAX_BYTES);
  std::vector<uint8_t> pattern(static_cast<size_t>(length));
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + 1);
  ASSERT_EQ(WakeupPtnWrite(pattern.data(), length), 1);
  std::vector<uint8_t> back(pattern.size() + 1, 0xCD);
  ASSERT_EQ(WakeupPtnRead(back.data(), length), 1);
  EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end() - 1), pattern);
  EXPECT_EQ(back.back(), 0xCD);

  // Longer than the memory: refused before anything is sent.
  std::vector<uint8_t> tooLong(LANORIC_WAKE_PATTERN_MAX_BYTES + 1, 0x11);
  EXPECT_EQ(WakeupPtnWrite(tooLong.data(), static_cast<int>(tooLong.size())), 0);
  EXPECT_EQ(WakeupPtnRead(tooLong.data(), static_cast<int>(tooLong.size())), 0);
  edits.refuseDiagnostics = true;
  StartAndSelect(kRevA);
  EXPECT_EQ(WakeupPtnRwTestLen(), -1);
}

TEST_F(EndToEnd, TheCableTestFindsTheFaultsOfAPortWithoutLink) {
  edits.linkDownAdapter = kRevA;
  edits.cableFaults = {{kRevA, 0, nic::CablePairStatus::Open, 12},
                       {kRevA, 1, nic::CablePairStatus::Short, 30},
                       {kRevA, 2, nic::CablePairStatus::Mismatch, 155}};
  StartAndSelect(kRevA);
  std::array<int, 8> values;
  values.fill(kUntouched);
  ASSERT_EQ(API_GetCableStatus(values.data()), 1);
  EXPECT_EQ(values, (std::array<int, 8>{1, 2, 6, 0, 12, 30, 155, kUntouched}));

  // With the link up every pair is good at the PHY's length estimate.
  edits = MachineEdits{};
  StartAndSelect(kRevA);
  values.fill(kUntouched);
  ASSERT_EQ(API_GetCableStatus(values.data()), 1);
  EXPECT_EQ(values, (std::array<int, 8>{0, 0, 0, 0, 10, 10, 10, 10}));

  edits.absentAdapter = kRevA;
  StartAndSelect(kRevA, 0);
  values.fill(kUntouched);
  EXPECT_EQ(API_GetCableStatus(values.data()), 0);
  EXPECT_EQ(values[0], kUntouched);
}

TEST_F(EndToEnd, GreenPowerSavingFollowsThePhy) {
  // An OCP PHY starts with it on or off as its firmware says.
  edits.chips = {{kRevB, "rev-d"}};
  edits.greenPowerOnAdapter = kRevB;
  StartAndSelect(kRevB);
  EXPECT_EQ(GetGFStatus(), 1);
  edits.greenPowerOnAdapter = -1;
  StartAndSelect(kRevB);
  EXPECT_EQ(GetGFStatus(), 0);

  // An older chip switches it with the mark in its paged register.
  edits = MachineEdits{};
  edits.chips = {{kRevA, "v280-0"}};
  StartAndSelect(kRevA);
  EXPECT_EQ(GetGFStatus(), 0);
  EXPECT_EQ(EnableGreenFeature(), 1);
  EXPECT_EQ(GetGFStatus(), 1);
  EXPECT_EQ(DisableGreenFeature(), 1);
  EXPECT_EQ(GetGFStatus(), 0);

  // Without link nothing is written and the caller is told.
  edits = MachineEdits{};
  edits.linkDownAdapter = kRevB;
  StartAndSelect(kRevB);
  EXPECT_EQ(GetGFStatus(), -1);
  EXPECT_EQ(EnableGreenFeature(), 0);
  EXPECT_EQ(DisableGreenFeature(), 1);
}


TEST_F(EndToEnd, GreenPowerSavingOnThePagedStatusPhy) {
  // rev-b keeps the feature's state in page 3's status register: it reads
  // as active after the switch-on, at the shortest cable's level, and as
  // off again after the switch-off, at either speed the feature runs at.
  for (uint16_t mbps : {uint16_t{1000}, uint16_t{100}}) {
    SCOPED_TRACE(mbps);
    edits.linkSpeeds = {{kRevB, mbps}};
    StartAndSelect(kRevB);
    EXPECT_EQ(GetGFStatus(), 0);
    EXPECT_EQ(EnableGreenFeature(), 1);
    EXPECT_EQ(GetGFStatus(), 1);
    EXPECT_EQ(GetGFStatus(), 1) << "reading the state changes it";
    EXPECT_EQ(DisableGreenFeature(), 1);
    EXPECT_EQ(GetGFStatus(), 0);
  }
}

// The MDI loopback burst: the driver sends the frames the library loaded
// and the adapter's own counters judge them. Without the MAC's loop the
// frames come back only where the PHY's MDI configuration or a plug in the
// port turns them.
TEST_F(EndToEnd, TheMdiLoopbackBurstComesBackOnlyWhereTheLoopIsClosed) {
  // rev-b's MDI configuration: page 0 register 0x1A bit 5, with
  // auto-negotiation off; Finish gives the PHY back to auto-negotiation.
  auto mdiConfigured = [] {
    unsigned short mode = 0, loop = 0;
    EXPECT_EQ(API_ReadPHY(0, 0x00, &mode), 1);
    EXPECT_EQ(API_ReadPHY(0, 0x1A, &loop), 1);
    return (mode & 0x1000) == 0 && (loop & 0x0020) != 0;
  };
  StartAndSelect(kRevB);
  EXPECT_FALSE(mdiConfigured());
  MDILoopbackTestStart();
  EXPECT_TRUE(mdiConfigured());
  EXPECT_EQ(API_MDILoopbackTest(0, 0, 0, 1, 1), kMdiPass) << "through the PHY's MDI loop";
  EXPECT_EQ(API_MDILoopbackTest(0, 1000, 0, 0, 1), kMdiPass) << "through the MAC's loop as well";
  MDILoopbackTestFinish();
  EXPECT_FALSE(mdiConfigured());
  // Without the MDI configuration the frames go to the silent partner; the
  // MAC's own loop still turns them.
  StartAndSelect(kRevB);
  EXPECT_EQ(API_MDILoopbackTest(0, 0, 0, 1, 1), kMdiReceiveCount);
  EXPECT_EQ(API_MDILoopbackTest(0, 0, 0, 0, 0), kMdiPass);
  // A speed the link does not run at: refused before any burst.
  EXPECT_EQ(API_MDILoopbackTest(0, 100, 0, 1, 1), kMdiLinkSpeed);

  // rev-a has no MDI configuration of its own: only a plug closes the loop.
  struct Case {
    const char* name;
    bool plug;
    int expected;
  };
  const Case cases[] = {{"plug", true, kMdiPass}, {"no_plug", false, kMdiReceiveCount}};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    edits = MachineEdits{};
    if (row.plug) edits.wires = {PlugIn(kRevA)};
    StartAndSelect(kRevA);
    MDILoopbackTestStart();
    EXPECT_EQ(API_MDILoopbackTest(0, 0, 0, 1, 1), row.expected);
    MDILoopbackTestFinish();
  }

  // A card that is gone: every request of the burst fails, and neither
  // counter moved.
  edits = MachineEdits{};
  edits.absentAdapter = kRevB;
  StartAndSelect(kRevB, 0);
  MDILoopbackTestStart();
  EXPECT_EQ(API_MDILoopbackTest(0, 0, 0, 1, 1), kMdiRequestFailed | kMdiReceiveCount | kMdiTransmitCount);
  MDILoopbackTestFinish();
}

// An interrupted burst leaves the driver in its test modes: in receive mode
// the miniport keeps the frames that come back for its own check, and in
// send mode a 3-byte start write is taken as the start of a burst. Switched
// off, a frame through the plug reaches the protocol again and the same
// write is refused as a frame too short for its header.
TEST_F(EndToEnd, SetSendandRcvModeTakesTheDriverOutOfItsTestModes) {
  const uint32_t on = 1;
  std::vector<uint8_t> frame(60, 0);
  std::memcpy(frame.data(), kRevAMac, 6);
  std::memcpy(frame.data() + 6, kRevAMac, 6);
  frame[12] = 0x08;
  std::vector<uint8_t> data(256);
  for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<uint8_t>(k * 3 + 1);
  for (bool switchedOff : {false, true}) {
    SCOPED_TRACE(switchedOff ? "switched off" : "left on");
    edits.wires = {PlugIn(kRevA)};
    StartAndSelect(kRevA);
    ASSERT_EQ(API_SetOID(dc::kOidHwTestSetSendMode, &on, sizeof on), 1);
    ASSERT_EQ(API_SetOID(dc::kOidHwTestClearSendBuffer, &on, sizeof on), 1);
    ASSERT_EQ(API_SetOID(dc::kOidHwTestAddSendFrame, frame.data(), static_cast<int>(frame.size())), 1);
    const uint32_t receiveMode[2] = {1, 1};
    ASSERT_EQ(API_SetOID(dc::kOidHwTestSetReceiveMode, receiveMode, sizeof receiveMode), 1);
    if (switchedOff) {
      EXPECT_EQ(SetSendandRcvMode(), 1);
    }
    ASSERT_EQ(DoWriteProcData(data.data()), 1);
    std::vector<uint8_t> out(data.size(), 0xCD);
    EXPECT_EQ(DoReadProcData(out.data()), switchedOff ? 1 : 0);
    if (switchedOff) {
      EXPECT_EQ(out, data);
    }
    EXPECT_EQ(API_SendPacket(dc::kHwTestBurstStart, sizeof dc::kHwTestBurstStart), switchedOff ? 0 : 1);
  }
  // Nothing selected: the first request fails.
  edits = MachineEdits{};
  edits.absentAdapter = kRevA;
  StartAndSelect(kRevA, 0);
  EXPECT_EQ(SetSendandRcvMode(), 0);
}

// The external loopback test: the bindings go and come back around one
// short frame, which comes back intact only through a plug in the port.
TEST_F(EndToEnd, TheExternalLoopbackTestNeedsAPlugInThePort) {
  ScratchDirectory scratch;
  ASSERT_TRUE(scratch.Entered());
  struct Case {
    const char* name;
    bool plug;
    int expected;
  };
  const Case cases[] = {{"plug", true, 1}, {"no_plug", false, 0}};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    edits = MachineEdits{};
    // At 100 Mbit/s the PHY is left as it is, and so is its link.
    edits.linkSpeeds = {{kRevA, 100}};
    if (row.plug) edits.wires = {PlugIn(kRevA)};
    StartAndSelect(kRevA);
    TakeFrames();
    EXPECT_EQ(API_eLoopbackTest(), row.expected);
    size_t sent = 0, received = 0;
    for (const SeenFrame& seen : TakeFrames()) {
      sent += seen.event == nic::FrameEvent::Sent ? 1 : 0;
      received += seen.event == nic::FrameEvent::Received ? 1 : 0;
    }
    EXPECT_EQ(sent, 1u) << "the one test frame";
    EXPECT_EQ(received, row.plug ? 1u : 0u);
    EXPECT_EQ(PacketFilter(), dc::kPacketFilterDirected | dc::kPacketFilterBroadcast);
    EXPECT_FALSE(scratch.Holds("newbind.txt")) << "the bind tool's list is left behind";
    EXPECT_FALSE(scratch.Holds("bndis.txt"));
  }
}

// The adapter's identity: its address, its PCI ids from the miniport's
// record and the class its chip type gives; a USB adapter's miniport has no
// such record, and a card that is gone has no address.
TEST_F(EndToEnd, AdapterInfoCarriesTheAddressTheIdsAndTheClass) {
  struct Case {
    const char* name;
    int adapter;
    const uint8_t* mac;
    uint16_t deviceId;
    uint16_t subsystemId;
    uint32_t adapterClass;
  };
  const Case cases[] = {
      {"rev_a", kRevA, kRevAMac, 0x4A30, 0x0123, 2},  // chip type 5
      {"rev_b", kRevB, kRevBMac, 0x4A50, 0x0125, 4},  // chip type 41
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    StartAndSelect(row.adapter);
    AdapterInfo info;
    std::memset(&info, 0x11, sizeof info);
    ASSERT_EQ(API_GetAdapterInfo(&info), 1);
    EXPECT_EQ(std::memcmp(info.MacAddress, row.mac, 6), 0);
    EXPECT_EQ(info.AdapterClass, row.adapterClass);
    EXPECT_EQ(info.VendorId, 0x7D2E);
    EXPECT_EQ(info.DeviceId, row.deviceId);
    EXPECT_EQ(info.SubsystemVendorId, 0x7D2E);
    EXPECT_EQ(info.SubsystemId, row.subsystemId);
    EXPECT_EQ(info.Values[0], static_cast<uint32_t>(row.adapter) + 1u) << "the bus number";
    uint8_t record[LANORIC_ADAPTER_IDENTITY_BYTES];
    ASSERT_EQ(API_KWGetAdapterInfo(record), 1);
    for (size_t i = 0; i < 5; ++i) {
      const uint32_t value = record[4 * i] | record[4 * i + 1] << 8 | record[4 * i + 2] << 16 |
                             static_cast<uint32_t>(record[4 * i + 3]) << 24;
      EXPECT_EQ(info.Values[i], value) << i;
    }
    EXPECT_EQ(info.Extra, record[36]);
    EXPECT_EQ(info.Reserved[0], 0x11);
    EXPECT_EQ(info.Reserved2[2], 0x11);
  }

  StartAndSelect(kUsb);
  AdapterInfo info;
  std::memset(&info, 0x11, sizeof info);
  ASSERT_EQ(API_GetAdapterInfo(&info), 1);
  const uint8_t usbMac[6] = {0x00, 0xE0, 0x4C, 0x36, 0x03, 0xC3};
  EXPECT_EQ(std::memcmp(info.MacAddress, usbMac, 6), 0);
  EXPECT_EQ(info.AdapterClass, 0u);
  for (uint32_t value : info.Values) EXPECT_EQ(value, 0xFFFFFFFFu);
  EXPECT_EQ(info.VendorId, 0xFFFF);
  EXPECT_EQ(info.DeviceId, 0xFFFF);
  EXPECT_EQ(info.SubsystemVendorId, 0xFFFF);
  EXPECT_EQ(info.SubsystemId, 0xFFFF);
  EXPECT_EQ(info.Extra, 0xFF);

  // No address: "Get mac address error" (which returns at once without a
  // display) and nothing written.
  edits.absentAdapter = kRevA;
  StartAndSelect(kRevA, 0);
  std::memset(&info, 0x11, sizeof info);
  EXPECT_EQ(API_GetAdapterInfo(&info), 0);
  EXPECT_EQ(info.MacAddress[0], 0x11);
  EXPECT_EQ(info.AdapterClass, 0x11111111u);
}

}  // namespace
}  // namespace end_to_end
