// USB adapter operations: firmware information, flash updates in PG mode and
// the release number; PCI Express adapters are refused without a request.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "channel/driver_contract.h"
#include "sim/nic/device_model.h"
#include "support/machine_fixture.h"

namespace {

namespace dc = driver_contract;
using testing_support::DefaultAdapters;
using testing_support::MachineTest;

// Drives the USB adapter calls on a simulated machine and checks the returned value, the adapter's
// USB state and the bytes recorded in the request trace. Select installs a scenario and picks an
// adapter; a test then takes a TraceMark, makes the call and reads RequestsSince that mark, so
// setup traffic is not counted. Faults are armed after Select and before the call they should hit.
// Request builds the buffer a request should carry: zero-filled, the OID little endian in the
// first four bytes, and the data from byte 8 in the Vista layout or byte 4 in the older one.
std::vector<uint8_t> Request(uint32_t oid, const std::vector<uint8_t>& data, size_t total, bool vista = true) {
  std::vector<uint8_t> bytes(total, 0);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(oid >> (8 * i));
  std::copy(data.begin(), data.end(), bytes.begin() + (vista ? 8 : 4));
  return bytes;
}

class UsbOperationsTest : public MachineTest {
 protected:
  // The order matters: the scenario must be in place before the adapters are listed, and the list
  // before an index can be chosen. A failed ASSERT leaves only this helper, so the calling test
  // carries on and fails later with less obvious messages.
  void Select(const sim::Scenario& scenario, int adapter) {
    Install(scenario);
    OpenAndList();
    ASSERT_EQ(API_SetCurrAdaptIdx(adapter), 1);
  }
  // Looked up through machine() on each call, so it follows the machine that the latest Select
  // installed; a reference kept across a second Select would not.
  nic::UsbState& Usb() { return machine().Devices().adapters[DefaultAdapters::kUsb].usb; }
  // The bytes run from 0x80 to 0xC9, each different from the next, so a record that is shifted,
  // cut short or swapped fails the comparison.
  std::vector<uint8_t> FlashRecord() {
    std::vector<uint8_t> record(74);
    for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(0x80 + i);
    return record;
  }
};

TEST_F(UsbOperationsTest, PciExpressAdaptersAreRefusedWithoutARequest) {
  Select(sim::DefaultScenario(), DefaultAdapters::kPcieRevB);
  // The 0xAB fill is compared again after the loop and proves that a refused query wrote nothing.
  std::vector<uint8_t> info(24, 0xAB);
  const std::vector<uint8_t> record = FlashRecord();
  // The first two lambdas hold references to info and record, which must therefore outlive this
  // table.
  const std::vector<std::pair<const char*, std::function<int()>>> kCalls = {
      {"fwinfo", [&] { return API_Usb_QueryFwInfo(info.data()); }},
      {"flash", [&] { return API_Usb_UpdateFlash(record.data()); }},
      {"enter", [] { return API_Usb_EnterPGMode(); }},
      {"leave", [] { return API_Usb_LeavePGMode(); }},
  };
  for (const auto& [what, call] : kCalls) {
    SCOPED_TRACE(what);
    // A fresh mark for each call ties a stray request to the call that sent it.
    size_t mark = TraceMark();
    EXPECT_EQ(call(), 0);
    EXPECT_TRUE(RequestsSince(mark).empty());
  }
  EXPECT_EQ(info, std::vector<uint8_t>(24, 0xAB));
  // The release number is asked whatever the kind; this miniport refuses it.
  size_t mark = TraceMark();
  // A value no release number would give, so an overwritten answer shows even though the call
  // fails.
  int bcd = -7;
  EXPECT_EQ(API_ReadbcdDevice(&bcd), 0);
  EXPECT_EQ(bcd, -7);
  const std::vector<sim::TraceEvent> requests = RequestsSince(mark);
  // Two requests mean the enable was accepted and the refusal came from the release query itself.
  // The enable uses the PCI Express OID here, so it is chosen by the adapter's kind.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].oid, dc::kOidDiagEnablePcie);
  EXPECT_EQ(requests[1].oid, dc::kOidUsbBcdDevice);
  EXPECT_EQ(requests[1].result, 0u);
}

TEST_F(UsbOperationsTest, FlashUpdateBracketsTheRecordWithPgMode) {
  // The same update is run under both request layouts, since the header size and the total length
  // differ between them.
  for (bool vista : {true, false}) {
    SCOPED_TRACE(vista ? "Vista" : "XP");
    sim::Scenario scenario = sim::DefaultScenario();
    if (!vista) {
      // Changes only the local scenario, so it has to happen before Select installs it.
      ASSERT_TRUE(sim::ApplyWindowsRelease("xp", &scenario.os));
    }
    Select(scenario, DefaultAdapters::kUsb);
    const std::vector<uint8_t> record = FlashRecord();
    size_t mark = TraceMark();
    ASSERT_EQ(API_Usb_UpdateFlash(record.data()), 1);
    EXPECT_EQ(Usb().flashRecordsAccepted, 1u);
    // The mode was entered on the way, so a clear flag here shows that the closing request took
    // effect.
    EXPECT_FALSE(Usb().programmingMode);
    EXPECT_EQ(std::vector<uint8_t>(Usb().lastFlashRecord, Usb().lastFlashRecord + 74), record);
    const std::vector<sim::TraceEvent> requests = RequestsSince(mark);
    ASSERT_EQ(requests.size(), 3u);
    // Bytes added to the data of a set request: 8 of header and 4 spare on Vista, 4 and 4 before.
    // The 74-byte record thus travels in 86 bytes at offsets 8 to 81, or in 82 bytes at offsets 4
    // to 77, with zeros behind it.
    const size_t setExtra = vista ? 12 : 8;
    const std::vector<uint8_t> zero(4, 0);
    // The order is part of the check: enter, record, leave. The two mode requests carry four zero
    // bytes as data, 16 bytes in all on Vista and 12 before.
    const std::vector<std::vector<uint8_t>> expected = {
        Request(dc::kOidUsbEnterPgMode, zero, 4 + setExtra, vista),
        Request(dc::kOidUsbFlashRecord, record, 74 + setExtra, vista),
        Request(dc::kOidUsbLeavePgMode, zero, 4 + setExtra, vista)};
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(requests[i].code, dc::kIoctlSetOid);
      EXPECT_EQ(requests[i].input, expected[i]);
    }
  }
}

TEST_F(UsbOperationsTest, AFailedStepEndsTheUpdateAndARefusedRecordLeavesPgMode) {
  struct Case {
    const char* what;
    uint32_t failOid;
    size_t requests;
    bool inPgModeAfter;
  };
  // The request count shows where the update stopped. A refused record ends it after two requests,
  // so no leave is sent and the adapter stays in PG mode; a refused leave has the same effect
  // after all three were sent.
  for (const Case& c : {Case{"enter refused", dc::kOidUsbEnterPgMode, 1, false},
                        Case{"record refused", dc::kOidUsbFlashRecord, 2, true},
                        Case{"leave refused", dc::kOidUsbLeavePgMode, 3, true}}) {
    SCOPED_TRACE(c.what);
    Select(sim::DefaultScenario(), DefaultAdapters::kUsb);
    // The fault hits one matching request and is then used up, which is why the explicit leave
    // below succeeds even in the case where the leave was refused.
    machine().Faults().FailDriverRequest(dc::kIoctlSetOid, c.failOid, 1, os::ERROR_GEN_FAILURE);
    const std::vector<uint8_t> record = FlashRecord();
    size_t mark = TraceMark();
    EXPECT_EQ(API_Usb_UpdateFlash(record.data()), 0);
    EXPECT_EQ(RequestsSince(mark).size(), c.requests);
    EXPECT_EQ(Usb().programmingMode, c.inPgModeAfter);
    // The update does not undo its own entry on failure, so a caller has to leave PG mode itself;
    // this proves that it still can.
    if (c.inPgModeAfter) {
      EXPECT_EQ(API_Usb_LeavePGMode(), 1);
      EXPECT_FALSE(Usb().programmingMode);
    }
  }
  // Outside PG mode the miniport itself refuses a record.
  Select(sim::DefaultScenario(), DefaultAdapters::kUsb);
  const std::vector<uint8_t> record = FlashRecord();
  // API_SetOID sends the record without the enter and leave around it. The same bytes are refused
  // here and accepted three lines later, so the mode alone decides.
  EXPECT_EQ(API_SetOID(dc::kOidUsbFlashRecord, record.data(), 74), 0);
  ASSERT_EQ(API_Usb_EnterPGMode(), 1);
  EXPECT_TRUE(Usb().programmingMode);
  EXPECT_EQ(API_SetOID(dc::kOidUsbFlashRecord, record.data(), 74), 1);
  ASSERT_EQ(API_Usb_LeavePGMode(), 1);
  EXPECT_EQ(API_Usb_UpdateFlash(nullptr), 0);
}

TEST_F(UsbOperationsTest, FirmwareInformationPassesTheCallersBytesAndReturnsTheDrivers) {
  sim::Scenario scenario = sim::DefaultScenario();
  std::vector<uint8_t> record(24);
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(0x40 + i);
  // Set before Select, because the adapter takes its firmware record from the installed scenario.
  scenario.adapters[DefaultAdapters::kUsb].firmwareInfo = record;
  Select(scenario, DefaultAdapters::kUsb);
  // This fill differs from every byte of the record (0x40 to 0x57), so the request and the answer
  // cannot be mistaken for each other.
  std::vector<uint8_t> info(24, 0x5A);
  size_t mark = TraceMark();
  ASSERT_EQ(API_Usb_QueryFwInfo(info.data()), 1);
  EXPECT_EQ(info, record);
  const std::vector<sim::TraceEvent> requests = RequestsSince(mark);
  ASSERT_EQ(requests.size(), 1u);
  // The query is 40 bytes: 8 of header, the caller's 24 bytes and 8 spare zeros. What the caller
  // leaves in the buffer therefore reaches the driver.
  EXPECT_EQ(requests[0].input, Request(dc::kOidUsbFirmwareInfo, std::vector<uint8_t>(24, 0x5A), 24 + 16));

  machine().Faults().FailDriverRequest(dc::kIoctlQueryOid, dc::kOidUsbFirmwareInfo, 1, os::ERROR_GEN_FAILURE);
  std::vector<uint8_t> untouched(24, 0x11);
  EXPECT_EQ(API_Usb_QueryFwInfo(untouched.data()), 0);
  // The answer reaches the caller only on success, so the buffer keeps its fill.
  EXPECT_EQ(untouched, std::vector<uint8_t>(24, 0x11));
  EXPECT_EQ(API_Usb_QueryFwInfo(nullptr), 0);
}

TEST_F(UsbOperationsTest, ReleaseNumberComesFromTheChipOrTheScenario) {
  struct Case {
    int32_t scenarioValue;
    int expected;
  };
  // With -1 the scenario gives no release number and the chip's 0x3000 is reported; another value,
  // such as 0x2101, is reported as it stands.
  for (const Case& c : {Case{-1, 0x3000}, Case{0x2101, 0x2101}}) {
    SCOPED_TRACE(c.expected);
    sim::Scenario scenario = sim::DefaultScenario();
    scenario.adapters[DefaultAdapters::kUsb].bcdDevice = c.scenarioValue;
    Select(scenario, DefaultAdapters::kUsb);
    size_t mark = TraceMark();
    int bcd = 0;
    ASSERT_EQ(API_ReadbcdDevice(&bcd), 1);
    EXPECT_EQ(bcd, c.expected);
    const std::vector<sim::TraceEvent> requests = RequestsSince(mark);
    ASSERT_EQ(requests.size(), 2u);
    const std::vector<uint8_t> signature = {0x44, 0x4C, 0x52, 0x4E};
    // A 4-byte query in the Vista layout takes 8 + 4 + 8 = 20 bytes.
    EXPECT_EQ(requests[0].input, Request(dc::kOidDiagEnableUsb, signature, 20));
    // The query still carries what the enable returned.
    EXPECT_EQ(requests[1].input, Request(dc::kOidUsbBcdDevice, signature, 20));
  }
  // A failed enable is the answer; nothing more is sent.
  machine().Faults().FailDriverRequest(dc::kIoctlQueryOid, dc::kOidDiagEnableUsb, 1, os::ERROR_GEN_FAILURE);
  // The adapter selected by the last pass of the loop is still current, so no new Select is
  // needed.
  size_t mark = TraceMark();
  int bcd = -3;
  EXPECT_EQ(API_ReadbcdDevice(&bcd), 0);
  EXPECT_EQ(bcd, -3);
  EXPECT_EQ(RequestsSince(mark).size(), 1u);
  EXPECT_EQ(API_ReadbcdDevice(nullptr), 0);
}

// No place for the answer or no record: 0, and nothing goes to the driver.
TEST_F(UsbOperationsTest, NullPointersSendNothing) {
  // A USB adapter is selected on purpose: these calls would go through with valid pointers, so the
  // null pointer is the only reason for the refusal.
  Select(sim::DefaultScenario(), DefaultAdapters::kUsb);
  const std::vector<std::pair<const char*, std::function<int()>>> kCalls = {
      {"fwinfo", [] { return API_Usb_QueryFwInfo(nullptr); }},
      {"flash", [] { return API_Usb_UpdateFlash(nullptr); }},
      {"bcd", [] { return API_ReadbcdDevice(nullptr); }},
  };
  for (const auto& [what, call] : kCalls) {
    SCOPED_TRACE(what);
    size_t mark = TraceMark();
    EXPECT_EQ(call(), 0);
    EXPECT_TRUE(RequestsSince(mark).empty());
  }
  EXPECT_FALSE(Usb().programmingMode);
}

}  // namespace
