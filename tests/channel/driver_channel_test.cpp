// The driver channel: open and close, the OidRequest forms, the statistics
// path, the handshake, the driver checks and the binding walk.
#include "channel/driver_channel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "channel/driver_contract.h"
#include "platform/platform.h"
#include "sim/nic/device_model.h"
#include "support/machine_fixture.h"

namespace {

namespace dc = driver_contract;
using testing_support::DefaultAdapters;
using testing_support::kSentinelError;
using testing_support::MachineTest;

// Copies instead of casting because the offset need not be aligned for a uint32_t. There is no
// bounds check, so callers assert the request size first.
uint32_t Word(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

sim::Scenario ScenarioFor(const char* release) {
  sim::Scenario scenario = sim::DefaultScenario();
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value. An unknown release is reported as a failure and the scenario is still returned.
  EXPECT_TRUE(sim::ApplyWindowsRelease(release, &scenario.os));
  return scenario;
}

TEST_F(MachineTest, OpenSendsWaitForBindingsAndCloseReleasesTheHandle) {
  Install(sim::DefaultScenario());
  // Counted before opening because the check is on the difference, whatever handles the machine
  // already holds.
  size_t handlesBefore = machine().OpenHandleCount();
  ASSERT_EQ(API_Open(), 1);
  EXPECT_EQ(API_IsPlug(), 1);
  EXPECT_NE(GetProtocolHandle(), static_cast<void*>(os::INVALID_HANDLE_VALUE));
  auto requests = machine().DriverRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].code, dc::kIoctlWaitForBindings);
  EXPECT_TRUE(requests[0].input.empty());
  EXPECT_EQ(machine().OpenHandleCount(), handlesBefore + 1);
  EXPECT_EQ(API_Close(), 1);
  EXPECT_EQ(API_IsPlug(), 0);
  EXPECT_EQ(machine().OpenHandleCount(), handlesBefore);
  EXPECT_EQ(API_Close(), 1) << "closing a closed channel is harmless";
}

TEST_F(MachineTest, OpenOnAnOpenChannelDoesNotLeakTheEarlierHandle) {
  Install(sim::DefaultScenario());
  size_t handlesBefore = machine().OpenHandleCount();
  ASSERT_EQ(API_Open(), 1);
  ASSERT_EQ(API_Open(), 1);
  // One handle more, not two: the second open has to release the handle of the first.
  EXPECT_EQ(machine().OpenHandleCount(), handlesBefore + 1);
}

TEST_F(MachineTest, OpenFailsCleanlyWithoutADriver) {
  // A stopped driver fails like an absent one, since opening does not start the service.
  // API_CheckProtDrvInst is the call that does.
  for (sim::DriverState state : {sim::DriverState::Absent, sim::DriverState::Stopped}) {
    sim::Scenario scenario = sim::DefaultScenario();
    scenario.protocolDriver = state;
    Install(scenario);
    EXPECT_EQ(API_Open(), 0);
    EXPECT_EQ(API_IsPlug(), 0);
    EXPECT_EQ(GetProtocolHandle(), static_cast<void*>(os::INVALID_HANDLE_VALUE));
  }
}

TEST_F(MachineTest, FailedWaitForBindingsClosesTheHandle) {
  Install(sim::DefaultScenario());
  size_t handlesBefore = machine().OpenHandleCount();
  // The device itself opens and the request after it fails, so the open has a handle to give back
  // before it returns 0.
  machine().Faults().FailDriverRequest(dc::kIoctlWaitForBindings, 0, 1, os::ERROR_GEN_FAILURE);
  EXPECT_EQ(API_Open(), 0);
  EXPECT_EQ(API_IsPlug(), 0);
  EXPECT_EQ(machine().OpenHandleCount(), handlesBefore);
}

// Request sizes and the returned count in both request forms.
struct OidFormCase {
  const char* release;
  bool query;
  int dataLength;
  // Expected size of the whole input buffer, which is larger than header plus data. A query takes
  // twice the header plus the data, a set the header plus 4 plus the data.
  uint32_t requestBytes;
  // Bytes before the data: 4 for the request code alone, 8 when a port number follows it, as on
  // Vista and later.
  uint32_t header;
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe the parameter in
// failure messages, so it has to stay in the namespace of the struct.
void PrintTo(const OidFormCase& c, std::ostream* out) {
  *out << c.release << (c.query ? " query of " : " set of ") << c.dataLength << " bytes";
}

class OidRequestFormTest : public MachineTest, public ::testing::WithParamInterface<OidFormCase> {};

// Sends one query or set through the public call and then reads the raw request from the trace, so
// the layout is checked as the driver sees it.
TEST_P(OidRequestFormTest, RequestHasTheSizeAndLayoutOfTheForm) {
  const OidFormCase& c = GetParam();
  Install(ScenarioFor(c.release));
  OpenAndList();
  ASSERT_EQ(API_SetCurrAdaptIdx(DefaultAdapters::kPcieRevA), 1);
  size_t mark = TraceMark();
  std::vector<uint8_t> data(c.dataLength);
  // Distinct byte values, 0xA0, 0xA1 and so on, so that shifted or truncated data would show in
  // the comparison.
  for (int i = 0; i < c.dataLength; ++i) data[i] = uint8_t(0xA0 + i);
  // A value no query returns, so a count that was not written is easy to tell from a real one.
  uint32_t returned = kSentinelError;
  const uint32_t oid = c.query ? dc::OID_GEN_HARDWARE_STATUS : 0xFF4A10F0;
  if (c.query) {
    ASSERT_EQ(API_GetOID(oid, data.data(), c.dataLength, &returned), 1);
  } else {
    // The result is not checked, because for a set only the layout of the request matters here.
    API_SetOID(oid, data.data(), c.dataLength);
  }
  auto requests = RequestsSince(mark);
  ASSERT_EQ(requests.size(), 1u);
  const sim::TraceEvent& request = requests[0];
  EXPECT_EQ(request.code, c.query ? dc::kIoctlQueryOid : dc::kIoctlSetOid);
  // Fatal on mismatch, since the reads below rely on this size.
  ASSERT_EQ(request.input.size(), c.requestBytes);
  EXPECT_EQ(Word(request.input, 0), oid);
  if (c.header == 8) {
    EXPECT_EQ(Word(request.input, 4), 0u) << "port number";
  }
  if (!c.query) {
    EXPECT_TRUE(std::equal(data.begin(), data.end(), request.input.begin() + c.header));
  } else {
    // The hardware status answer is 4 bytes: the driver returns header + 4.
    EXPECT_EQ(request.output.size(), c.header + 4);
    // The caller's count leaves out the header: with an 8-byte header the driver returns 12 bytes
    // and the caller is told 4.
    EXPECT_EQ(returned, 4u);
  }
}

// Worked sizes: a win10 query of 4 bytes is 2 * 8 + 4 = 20 and an xp query 2 * 4 + 4 = 12. A win10
// set of 2 bytes is 8 + 4 + 2 = 14 and an xp set 4 + 4 + 2 = 10. Both releases of each pair are
// needed because the header size depends on Vista.
INSTANTIATE_TEST_SUITE_P(Forms, OidRequestFormTest,
                         ::testing::Values(OidFormCase{"win10", true, 4, 20, 8}, OidFormCase{"xp", true, 4, 12, 4},
                                           OidFormCase{"win10", false, 2, 14, 8}, OidFormCase{"xp", false, 2, 10, 4},
                                           OidFormCase{"win7", false, 4, 16, 8}, OidFormCase{"2003", false, 4, 12, 4}));

TEST_F(MachineTest, FailedQueryLeavesTheCallersBufferAndCountAlone) {
  Install(sim::DefaultScenario());
  OpenAndList();
  ASSERT_EQ(API_SetCurrAdaptIdx(DefaultAdapters::kPcieRevA), 1);
  // Fails one request only, so the identical query below succeeds and shows that the buffer and
  // the arguments were right.
  machine().Faults().FailDriverRequest(dc::kIoctlQueryOid, dc::OID_802_3_CURRENT_ADDRESS, 1, os::ERROR_GEN_FAILURE);
  uint8_t mac[6];
  std::memset(mac, 0xCC, sizeof mac);
  uint32_t returned = kSentinelError;
  EXPECT_EQ(API_GetOID(dc::OID_802_3_CURRENT_ADDRESS, mac, 6, &returned), 0);
  EXPECT_EQ(returned, kSentinelError);
  for (uint8_t byte : mac) EXPECT_EQ(byte, 0xCC);
  EXPECT_EQ(API_GetOID(dc::OID_802_3_CURRENT_ADDRESS, mac, 6, &returned), 1);
  EXPECT_EQ(returned, 6u);
  EXPECT_EQ(std::vector<uint8_t>(mac, mac + 6), std::vector<uint8_t>(machine().GetScenario().adapters[0].mac.begin(),
                                                                     machine().GetScenario().adapters[0].mac.end()));
}

// API_Open is not called, so a query and a set must both return 0, and the value passed in must
// come back unchanged.
TEST_F(MachineTest, QueryWithoutAChannelFails) {
  Install(sim::DefaultScenario());
  uint32_t value = 0x11223344;
  uint32_t returned = kSentinelError;
  EXPECT_EQ(API_GetOID(dc::OID_GEN_HARDWARE_STATUS, &value, 4, &returned), 0);
  EXPECT_EQ(value, 0x11223344u);
  EXPECT_EQ(API_SetOID(dc::OID_GEN_HARDWARE_STATUS, &value, 4), 0);
  EXPECT_EQ(API_GetOID(dc::OID_GEN_HARDWARE_STATUS, &value, -1, &returned), 0);
}

TEST_F(MachineTest, OctetCountersComeFromTheStatisticsRecordOnVista) {
  Install(sim::DefaultScenario());
  OpenAndList();
  ASSERT_EQ(API_SetCurrAdaptIdx(DefaultAdapters::kPcieRevA), 1);
  // Every byte of the two counters is different, so a wrong field, a swapped half or a short copy
  // cannot pass.
  machine().Devices().adapters[0].octetsSent = 0x0102030405060708ull;
  machine().Devices().adapters[0].octetsReceived = 0x1112131415161718ull;
  struct Case {
    uint32_t oid;
    uint64_t expected;
  };
  for (const Case& c :
       {Case{dc::kOidOctetsSent, 0x0102030405060708ull}, Case{dc::kOidOctetsReceived, 0x1112131415161718ull}}) {
    size_t mark = TraceMark();
    uint64_t value = 0;
    uint32_t returned = 0;
    ASSERT_EQ(API_GetOID(c.oid, &value, 8, &returned), 1);
    EXPECT_EQ(value, c.expected);
    // The count is the size of the whole statistics record the driver returned, not the 8 bytes
    // copied to the caller.
    EXPECT_EQ(returned, 152u);
    auto requests = RequestsSince(mark);
    ASSERT_EQ(requests.size(), 1u);
    // The request has room for the record: twice the 8-byte header plus 152 bytes.
    EXPECT_EQ(requests[0].input.size(), 168u);
    EXPECT_EQ(Word(requests[0].input, 0), dc::OID_GEN_STATISTICS);
  }
  // More than the 8 bytes of a counter is refused without a request.
  size_t mark = TraceMark();
  uint8_t big[16];
  std::memset(big, 0xCC, sizeof big);
  uint32_t returned = kSentinelError;
  EXPECT_EQ(API_GetOID(dc::kOidOctetsSent, big, 16, &returned), 0);
  EXPECT_TRUE(RequestsSince(mark).empty());
  EXPECT_EQ(returned, kSentinelError);
  EXPECT_EQ(big[0], 0xCC);
}

// A counter query without a buffer asks for no bytes: the answer is still
// judged and counted, and nothing is copied anywhere.
TEST_F(MachineTest, OctetCounterQueryWithoutABuffer) {
  Install(sim::DefaultScenario());
  OpenAndList();
  ASSERT_EQ(API_SetCurrAdaptIdx(DefaultAdapters::kPcieRevA), 1);
  // Both counters take the statistics path, so both must accept a null buffer when the length is
  // 0.
  for (uint32_t oid : {dc::kOidOctetsSent, dc::kOidOctetsReceived}) {
    uint32_t returned = kSentinelError;
    EXPECT_EQ(API_GetOID(oid, nullptr, 0, &returned), 1) << std::hex << oid;
    EXPECT_EQ(returned, 152u);
  }
  // A null buffer with a length above 0 is refused before the count is written, so the sentinel
  // survives.
  uint32_t returned = kSentinelError;
  EXPECT_EQ(API_GetOID(dc::kOidOctetsSent, nullptr, 4, &returned), 0) << "bytes asked for without a buffer";
  EXPECT_EQ(returned, kSentinelError);
}

// Without the statistics record the counter's own code goes to the driver. The count is then the 8
// bytes of the counter, and the request is 2 * 4 + 8 = 16 bytes.
TEST_F(MachineTest, OctetCountersAreSentAsSuchBeforeVista) {
  Install(ScenarioFor("xp"));
  OpenAndList();
  ASSERT_EQ(API_SetCurrAdaptIdx(DefaultAdapters::kPcieRevA), 1);
  machine().Devices().adapters[0].octetsSent = 4242;
  size_t mark = TraceMark();
  uint64_t value = 0;
  uint32_t returned = 0;
  ASSERT_EQ(API_GetOID(dc::kOidOctetsSent, &value, 8, &returned), 1);
  EXPECT_EQ(value, 4242u);
  EXPECT_EQ(returned, 8u);
  auto requests = RequestsSince(mark);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].input.size(), 16u);
  EXPECT_EQ(Word(requests[0].input, 0), dc::kOidOctetsSent);
}

// A successful selection sends four requests in a fixed order: wait for bindings, bind, USB probe,
// enable diagnostics. The probe's result decides the device kind, and the kind decides which
// enable code follows. On a PCI Express adapter the probe fails, and that is the expected answer,
// not an error.
TEST_F(MachineTest, SelectionProbesForUsbAndEnablesDiagnostics) {
  Install(sim::DefaultScenario());
  OpenAndList();
  struct Case {
    uint32_t adapter;
    int32_t kind;
    uint32_t enableOid;
  };
  const uint32_t signature = dc::kDefaultDiagEnableSignature;
  for (const Case& c : {Case{DefaultAdapters::kPcieRevB, dc::kDeviceKindPciExpress, dc::kOidDiagEnablePcie},
                        Case{DefaultAdapters::kUsb, dc::kDeviceKindUsb, dc::kOidDiagEnableUsb}}) {
    size_t mark = TraceMark();
    ASSERT_EQ(API_SetCurrAdaptIdx(static_cast<int>(c.adapter)), 1);
    EXPECT_EQ(lanoric::State().deviceKind, c.kind);
    auto requests = RequestsSince(mark);
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].code, dc::kIoctlWaitForBindings);
    EXPECT_EQ(requests[1].code, dc::kIoctlOpenAdapter);
    std::u16string name = u"\\DEVICE\\" + machine().GetScenario().adapters[c.adapter].guid;
    // Two bytes per character with neither a terminator nor the newline that the table stores.
    EXPECT_EQ(requests[1].input.size(), name.size() * 2);
    EXPECT_EQ(requests[1].input[0], '\\');
    // The USB probe: 20 bytes, the signature as data.
    EXPECT_EQ(requests[2].input.size(), 20u);
    EXPECT_EQ(Word(requests[2].input, 0), dc::kOidDiagEnableUsb);
    // The data starts at offset 8, after the request code and the port number.
    EXPECT_EQ(Word(requests[2].input, 8), signature);
    EXPECT_EQ(requests[2].result, c.kind == dc::kDeviceKindUsb ? 1u : 0u);
    EXPECT_EQ(Word(requests[3].input, 0), c.enableOid);
    EXPECT_EQ(Word(requests[3].input, 8), signature);
    EXPECT_EQ(requests[3].result, 1u);
    EXPECT_TRUE(machine().Devices().adapters[c.adapter].diagEnabled);
    // The handshake can be repeated on an adapter where diagnostics are already enabled.
    EXPECT_EQ(API_EnableKWNDiag(), 1);
  }
}

TEST_F(MachineTest, SignatureComesFromTheSettingWhenPresent) {
  // On xp an octet counter is sent under its own vendor code, so it shows whether vendor requests
  // are accepted. On Vista and later the standard statistics request would be sent instead.
  sim::Scenario scenario = ScenarioFor("xp");
  scenario.diagEnableSignature = 0x13572468;
  Install(scenario);
  OpenAndList();
  // Selection returns 1 although the handshake with the wrong signature is refused, so success
  // here does not mean that vendor requests work.
  ASSERT_EQ(API_SetCurrAdaptIdx(DefaultAdapters::kPcieRevA), 1);
  EXPECT_EQ(API_EnableKWNDiag(), 0) << "the built-in value is not the one this miniport accepts";
  uint64_t value = 0;
  uint32_t returned = 0;
  EXPECT_EQ(API_GetOID(dc::kOidOctetsSent, &value, 8, &returned), 0) << "vendor requests refused before the handshake";

  // Written after the channel was opened and the adapter selected. The next handshake must pick up
  // the new value without a new selection.
  machine().Registry().SetDword(u"SOFTWARE\\WOW6432Node\\Norvane\\Norvane Ethernet Diagnostic Utility",
                                u"DiagEnableSignature", 0x13572468);
  EXPECT_EQ(lanoric::DiagEnableSignature(), 0x13572468u);
  EXPECT_EQ(API_EnableKWNDiag(), 1);
  EXPECT_EQ(API_GetOID(dc::kOidOctetsSent, &value, 8, &returned), 1);
}

// A stopped service is started and a running one left running, and in both cases the check takes
// 100 ms of simulated time. An absent driver is reported at once, without waiting. No case may
// leave a channel or a handle open.
TEST_F(MachineTest, CheckProtocolDriverStartsTheServiceAndClosesTheChannel) {
  struct Case {
    sim::DriverState state;
    int result;
    bool running;
  };
  for (const Case& c : {Case{sim::DriverState::Absent, 0, false}, Case{sim::DriverState::Stopped, 1, true},
                        Case{sim::DriverState::Running, 1, true}}) {
    sim::Scenario scenario = sim::DefaultScenario();
    scenario.protocolDriver = c.state;
    Install(scenario);
    size_t handlesBefore = machine().OpenHandleCount();
    uint64_t start = machine().Clock().NowMs();
    EXPECT_EQ(API_CheckProtDrvInst(), c.result);
    EXPECT_EQ(API_IsPlug(), 0);
    EXPECT_EQ(machine().OpenHandleCount(), handlesBefore);
    sim::ServiceRecord* service = machine().FindService(u"KwNdPt640");
    if (c.state == sim::DriverState::Absent) {
      EXPECT_EQ(service, nullptr);
      EXPECT_EQ(machine().Clock().NowMs(), start);
    } else {
      ASSERT_NE(service, nullptr);
      EXPECT_EQ(service->running, c.running);
      EXPECT_EQ(machine().Clock().NowMs(), start + 100);
    }
  }
}

// The answer is 1 when the walk finds at least one binding. The three machines are an absent
// protocol driver, a driver with no bindings and the default one.
TEST_F(MachineTest, CheckMiniportDriver) {
  sim::Scenario absent = sim::DefaultScenario();
  absent.protocolDriver = sim::DriverState::Absent;
  Install(absent);
  EXPECT_EQ(API_CheckMiniportDrvInst(), 1) << "no judgement without a protocol driver";

  Install(sim::EmptyScenario());
  EXPECT_EQ(API_CheckMiniportDrvInst(), 0);
  EXPECT_EQ(lanoric::State().boundCount, 0u);
  auto walk = Requests(dc::kIoctlQueryBinding);
  // With nothing bound, the first query already carries the end of the walk, so one request is
  // enough.
  ASSERT_EQ(walk.size(), 1u) << "the walk ends at the first no-more-items";
  EXPECT_EQ(walk[0].lastError, os::ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(walk[0].input.size(), 20u);

  Install(sim::DefaultScenario());
  EXPECT_EQ(API_CheckMiniportDrvInst(), 1);
  // The count left by the walk covers bound adapters; the team of the default machine is not in
  // it.
  EXPECT_EQ(lanoric::State().boundCount, machine().AdapterCount());
  EXPECT_EQ(API_IsPlug(), 0);
}

// The binding walk on the default machine (five bindings) with bindings that
// fail or whose record cannot be read: each binding found is stored in the
// slot of its binding index, name and description together, and that slot is
// the one selected.
struct WalkCase {
  const char* what;
  std::vector<uint32_t> failing;  // bindings whose query fails
  int unreadableReply;            // 1-based successful reply whose name offset is corrupted; 0: none
  std::vector<uint32_t> found;    // binding indexes the walk stores and selects
};

void PrintTo(const WalkCase& c, std::ostream* out) { *out << c.what; }

class BindingWalkTest : public MachineTest, public ::testing::WithParamInterface<WalkCase> {};

// Runs the walk alone on an open channel and rebuilds its selections from the bind requests. These
// are compared in order with the bindings that should have been found, and the table slots are
// checked afterwards.
TEST_P(BindingWalkTest, SelectsTheSlotItWrote) {
  const WalkCase& c = GetParam();
  sim::Scenario scenario = sim::DefaultScenario();
  // A binding that fails its query is skipped by the walk, where the listing calls would give up.
  for (uint32_t failing : c.failing) scenario.adapters[failing].bindingQueryError = os::ERROR_GEN_FAILURE;
  Install(scenario);
  if (c.unreadableReply > 0) {
    // Offset 4096 points outside the answer, so the driver reports success but the record cannot
    // be parsed.
    machine().Faults().CorruptDriverReply(dc::kIoctlQueryBinding, c.unreadableReply, dc::kBindingDeviceNameOffsetField,
                                          {0x00, 0x10, 0x00, 0x00});
  }
  ASSERT_EQ(API_Open(), 1);
  size_t mark = TraceMark();
  lanoric::WalkBindings();

  const auto& table = lanoric::State().adapterTable;
  EXPECT_EQ(lanoric::State().boundCount, c.found.size());
  EXPECT_EQ(table.currentIndex, static_cast<int32_t>(c.found.back())) << "the last binding found is current";
  std::vector<std::u16string> selected;
  for (const sim::TraceEvent& request : RequestsSince(mark)) {
    if (request.code != dc::kIoctlOpenAdapter) continue;
    EXPECT_EQ(request.result, 1u) << "every selection binds a present adapter";
    // Bind data is UTF-16, so half the byte count gives the length in characters.
    selected.emplace_back(request.input.size() / 2, u'\0');
    std::memcpy(selected.back().data(), request.input.data(), request.input.size());
  }
  ASSERT_EQ(selected.size(), c.found.size());
  for (size_t k = 0; k < c.found.size(); ++k) {
    const sim::AdapterSpec& adapter = scenario.adapters[c.found[k]];
    EXPECT_EQ(selected[k], u"\\DEVICE\\" + adapter.guid) << "selection " << k;
    // The walk stores the name with a newline and the description without one, so the two are
    // compared differently.
    EXPECT_EQ(std::u16string(table.deviceNames[c.found[k]]), u"\\DEVICE\\" + adapter.guid + u"\n");
    EXPECT_EQ(std::u16string(table.descriptions[c.found[k]]), adapter.description) << "in step with the name";
  }
  // The machine is new, so a slot the walk did not write still has an empty name.
  for (uint32_t failing : c.failing) EXPECT_EQ(table.deviceNames[failing][0], u'\0') << "left alone";
}

// Failing queries do not count as replies. In the last case binding 1 fails, so the successful
// replies belong to bindings 0, 2, 3 and 4; the third is that of binding 3, which leaves 0, 2 and
// 4.
INSTANTIATE_TEST_SUITE_P(Walks, BindingWalkTest,
                         ::testing::Values(WalkCase{"every binding readable", {}, 0, {0, 1, 2, 3, 4}},
                                           WalkCase{"a failing binding", {1}, 0, {0, 2, 3, 4}},
                                           WalkCase{"two failing bindings", {0, 2}, 0, {1, 3, 4}},
                                           WalkCase{"an unreadable record", {}, 3, {0, 1, 3, 4}},
                                           WalkCase{
                                               "a failing binding, then an unreadable record", {1}, 3, {0, 2, 4}}));

// A failing binding used to leave the walk's last selection on a slot it had
// not written, so that the wait for the card gave up with every card there.
TEST_F(MachineTest, CardPresentAfterADriverCheckWithAFailingBinding) {
  sim::Scenario scenario = sim::DefaultScenario();
  scenario.adapters[1].bindingQueryError = os::ERROR_GEN_FAILURE;
  // Teams and VLANs refer to adapters by index, so they are cleared once the list is cut to three.
  scenario.adapters.resize(3);
  scenario.teams.clear();
  scenario.vlans.clear();
  Install(scenario);
  // The check closes the channel but leaves the table and the current index behind, and the wait
  // for the card starts from these.
  ASSERT_EQ(API_CheckMiniportDrvInst(), 1);
  uint64_t start = machine().Clock().NowMs();
  EXPECT_EQ(API_CheckCardPresent(), 1);
  EXPECT_EQ(machine().Clock().NowMs() - start, 500u) << "found at the first attempt";
  EXPECT_TRUE(machine().MessageBoxes().empty());
  // Bindings 0 and 2 were found, so the last selection is slot 2 and not 1, the position a plain
  // count would give.
  EXPECT_EQ(lanoric::State().adapterTable.currentIndex, 2);
}

// A walk after an enumeration that skipped a record: the enumeration packed
// its entries (its team entry sits in slot 4), the walk stores by binding
// index. The walk's slot 4 must carry binding 4's description too, or its
// selection takes it for the team entry and binds nothing.
TEST_F(MachineTest, WalkAfterAnEnumerationThatSkippedARecord) {
  Install(sim::DefaultScenario());
  ASSERT_EQ(API_Open(), 1);
  // Reply 3 is that of binding 2. The listing drops it and closes the gap, so bindings 3 and 4
  // land in entries 2 and 3 and the team in entry 4.
  machine().Faults().CorruptDriverReply(dc::kIoctlQueryBinding, 3, dc::kBindingDeviceNameOffsetField,
                                        {0x00, 0x10, 0x00, 0x00});
  ASSERT_EQ(API_GetAdapterList_W(&list()), 1);
  ASSERT_EQ(list().AdapterCount, 5u);
  ASSERT_EQ(std::u16string(lanoric::State().adapterTable.descriptions[4]), u"unknown\n") << "the team entry";

  // Set again because the first fault was used up by the listing. The walk now misses the same
  // binding but keeps slot 2 for it.
  machine().Faults().CorruptDriverReply(dc::kIoctlQueryBinding, 3, dc::kBindingDeviceNameOffsetField,
                                        {0x00, 0x10, 0x00, 0x00});
  size_t mark = TraceMark();
  lanoric::WalkBindings();
  auto binds = RequestsSince(mark);
  // The reopen of each selection and the probes also leave requests, and only the binds matter
  // here.
  std::erase_if(binds, [](const sim::TraceEvent& e) { return e.code != dc::kIoctlOpenAdapter; });
  ASSERT_EQ(binds.size(), 4u) << "bindings 0, 1, 3 and 4 are bound in turn";
  EXPECT_EQ(binds.back().result, 1u);
  // An empty bind would have length 0, which is what a slot mistaken for one without a name would
  // send.
  EXPECT_EQ(binds.back().input.size(), (u"\\DEVICE\\" + machine().GetScenario().adapters[4].guid).size() * 2);
  EXPECT_EQ(std::u16string(lanoric::State().adapterTable.descriptions[4]),
            machine().GetScenario().adapters[4].description);
  EXPECT_EQ(API_IsCurrAdapterAlive(), 1) << "the channel is bound to binding 4";
}

TEST(BindingRecordTest, OffsetsAndTerminatorsMustLieInsideTheAnswer) {
  // The buffer is larger than any returned count below and filled with zeros. The parser therefore
  // has to go by the count it is given, and the zeros serve as terminators.
  std::vector<uint8_t> answer(64, 0);
  auto put32 = [&](size_t at, uint32_t value) { std::memcpy(answer.data() + at, &value, 4); };
  auto putText = [&](size_t at, std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) std::memcpy(answer.data() + at + 2 * i, &text[i], 2);
  };
  // The name offset is stored at byte 4 and the description offset at byte 12.
  put32(4, 20);
  // Four characters take bytes 20 to 27, which puts the two-byte terminator at 28.
  putText(20, u"\\DEV");  // terminator at 28
  put32(12, 30);
  putText(30, u"Nic");  // terminator at 36
  lanoric::BindingRecord record;
  // The description "Nic" takes bytes 30 to 35 and its terminator 36 and 37, so 38 is the smallest
  // count that holds the whole record. With 36 the text is complete but its terminator is not.
  ASSERT_TRUE(lanoric::ParseBindingRecord(answer, 38, &record));
  EXPECT_EQ(record.deviceName, u"\\DEV");
  EXPECT_EQ(record.description, u"Nic");
  EXPECT_FALSE(lanoric::ParseBindingRecord(answer, 36, &record)) << "description terminator not returned";
  EXPECT_FALSE(lanoric::ParseBindingRecord(answer, 16, &record)) << "header cut short";
  put32(4, 4000);
  EXPECT_FALSE(lanoric::ParseBindingRecord(answer, 38, &record)) << "name offset outside";
}

// This query works without API_Open, as it opens the adapter through an MS-DOS device name of its
// own. It returns an error code, so 0 means success, the reverse of the API calls.
TEST_F(MachineTest, QueryOidOnDosDeviceCreatesAndRemovesTheName) {
  Install(sim::DefaultScenario());
  const std::u16string guid = machine().GetScenario().adapters[0].guid;
  // Compared again after the query, since a name the query created must not stay behind.
  size_t namesBefore = machine().DosDevices().size();
  uint8_t mac[6] = {};
  uint32_t returned = kSentinelError;
  ::testing::internal::CaptureStdout();
  uint32_t error = lanoric::QueryOidOnDosDevice(guid.c_str(), dc::OID_802_3_CURRENT_ADDRESS, mac, 6, &returned);
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(returned, 6u);
  EXPECT_EQ(mac[0], machine().GetScenario().adapters[0].mac[0]);
  EXPECT_EQ(machine().DosDevices().size(), namesBefore) << "the name made for the query is removed";
  std::string name(guid.begin(), guid.end());
  // The output is compared in full, so any change to the wording or the line breaks of the printed
  // text fails here.
  EXPECT_EQ(printed, "Query For OID 0x01010102 On MS-DOS Device Name: \"" + name +
                         "\"\nDOS Device Name Does Not Exist. Creating...\n   LinkName: \"\\Device\\" + name + "\"\n");
}

TEST_F(MachineTest, QueryOidOnDosDeviceKeepsAnExistingName) {
  Install(sim::DefaultScenario());
  const std::u16string guid = machine().GetScenario().adapters[1].guid;
  // The raw target flag makes the system take the target string as it is, which a native device
  // path needs.
  ASSERT_TRUE(os::DefineDosDeviceW(os::DDD_RAW_TARGET_PATH, guid.c_str(), (u"\\Device\\" + guid).c_str()));
  // Counted after the name was defined, so a query that removed a name it did not create would be
  // noticed.
  size_t namesBefore = machine().DosDevices().size();
  uint8_t status[4] = {0xCC, 0xCC, 0xCC, 0xCC};
  uint32_t returned = 0;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(lanoric::QueryOidOnDosDevice(guid.c_str(), dc::OID_GEN_HARDWARE_STATUS, status, 4, &returned), 0u);
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("   DOS Device Name Existed.\n"), std::string::npos);
  EXPECT_EQ(machine().DosDevices().size(), namesBefore);
  EXPECT_EQ(returned, 4u);
}

// Two steps are made to fail in turn: opening the device and, further down, defining its name.
// Each must return its own error code and name the step in the output.
TEST_F(MachineTest, QueryOidOnDosDeviceReportsTheFailingStep) {
  Install(sim::DefaultScenario());
  size_t namesBefore = machine().DosDevices().size();
  uint8_t out[8] = {};
  uint32_t returned = kSentinelError;
  ::testing::internal::CaptureStdout();
  uint32_t error = lanoric::QueryOidOnDosDevice(u"{00000000-0000-0000-0000-000000000000}",
                                                dc::OID_802_3_CURRENT_ADDRESS, out, 6, &returned);
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(error, 0u);
  // The count is set to 0 when the device cannot be opened, while API_GetOID leaves the caller's
  // count alone on failure.
  EXPECT_EQ(returned, 0u);
  EXPECT_NE(printed.find("   CreateFile returned an error = " + std::to_string(error) + "\n"), std::string::npos);
  // The name was already created when the open failed, so it has to be removed on this path too.
  EXPECT_EQ(machine().DosDevices().size(), namesBefore);

  // The adapter is a real one this time, so the injected error is the only cause of failure.
  // Access denied is error 5, the number expected in the text.
  machine().Faults().FailNthCall("DefineDosDeviceW", 1, os::ERROR_ACCESS_DENIED);
  ::testing::internal::CaptureStdout();
  error = lanoric::QueryOidOnDosDevice(machine().GetScenario().adapters[0].guid.c_str(), dc::OID_802_3_CURRENT_ADDRESS,
                                       out, 6, &returned);
  printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(error, os::ERROR_ACCESS_DENIED);
  EXPECT_NE(printed.find("DefineDosDevice returned an error creating the device = 5\n"), std::string::npos);
}

}  // namespace
