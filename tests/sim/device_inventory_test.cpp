// The machine's live device inventory: adapters installed and removed at run
// time and seen (or gone) everywhere Windows shows them, disable/enable and
// restart through the class installer, device-node status, device registry
// properties read from the registry, the device's keys, and the machine's
// INF directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "channel/driver_contract.h"
#include "platform/platform.h"
#include "sim/device_inventory.h"
#include "sim/host_internal.h"
#include "sim/machine.h"
#include "sim/netcfg_model.h"
#include "sim/nic/device_model.h"
#include "sim/scenario.h"
#include "sim/text.h"

namespace {

namespace dc = driver_contract;

// Each of these prefixes ends in a backslash, so a path below it is made by plain concatenation,
// as in kEnumKey + pnpInstanceId. Appending a string that begins with its own backslash would
// double the separator.
constexpr char16_t kEnumKey[] = u"SYSTEM\\CurrentControlSet\\Enum\\";
constexpr char16_t kClassKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Class\\";
// The text in braces is the same class GUID that kNetClass holds in binary form, so the two have
// to stay in step. The adapter's own GUID is appended next, and Look() then adds "\\Connection" to
// reach the subkey it checks.
constexpr char16_t kConnectionKeyPrefix[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\";
constexpr char16_t kTcpipKey[] = u"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\";
constexpr os::GUID kNetClass = {0x4D36E972, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// Turns registry data into text that can be compared. A missing value becomes the marker
// "<absent>", which tests compare against directly when they expect no value. Going through
// c_str() cuts the string at its first NUL, so the terminator stored with a string value does not
// take part in the comparison.
std::u16string StringOf(const sim::Registry::Value* value) {
  if (value == nullptr) return u"<absent>";
  return sim::Utf16FromBytes(value->data.data(), value->data.size()).c_str();
}

// One element of a SetupAPI device list, as the library's device walks see
// it.
struct Listed {
  os::DWORD devInst = 0;
  std::u16string instanceId;
  std::u16string description;  // SPDRP_DEVICEDESC
  // Stays empty when the driver key does not open or has no such value, which makes Look() report
  // the adapter as gone from the device list even if its instance id is still there.
  std::u16string netCfgInstanceId;  // from its driver key
};

// The fixture keeps two pieces of state: the installed machine and one protocol driver handle. The
// handle is opened by the first helper that needs it and then shared, so a binding made with
// BindTo() is the one QueryAddress() asks through, and calls to Bindings() in between do not
// disturb it.
class DeviceInventoryTest : public ::testing::Test {
 protected:
  // Each test starts on the default scenario; one that needs another machine calls Use() again
  // before it does anything else.
  void SetUp() override { Use(sim::DefaultScenario()); }
  void TearDown() override { CloseProtocol(); }

  void Use(const sim::Scenario& scenario) {
    // The protocol handle was opened on the machine installed until now, so it has to be closed
    // before another machine takes its place. Pointers and references taken from the earlier
    // machine should not be kept across this call either.
    CloseProtocol();
    machine_ = &sim::InstallMachine(scenario);
  }
  sim::Machine& machine() { return *machine_; }
  sim::DeviceInventory& inventory() { return machine_->Inventory(); }

  // The present (or all) devices of the Net class, walked the way the
  // library walks them.
  std::vector<Listed> NetDevices(os::DWORD flags = os::DIGCF_PRESENT) {
    std::vector<Listed> devices;
    os::GUID net{};
    os::DWORD count = 0;
    // Room for one GUID is enough because the name "Net" is expected to stand for a single class;
    // a larger count would make the call report failure.
    EXPECT_TRUE(os::SetupDiClassGuidsFromNameW(u"Net", &net, 1, &count));
    os::HDEVINFO list = os::SetupDiGetClassDevsW(&net, nullptr, nullptr, flags);
    EXPECT_NE(list, os::INVALID_DEVINFO_VALUE);
    os::SP_DEVINFO_DATA data{};
    // SetupAPI checks cbSize on entry, so it has to be set before the first enumeration call.
    // NetClassAndClassFilters shows a wrong size being refused.
    data.cbSize = sizeof data;
    for (os::DWORD i = 0; os::SetupDiEnumDeviceInfo(list, i, &data); ++i) {
      Listed device;
      device.devInst = data.DevInst;
      os::WCHAR id[256] = {};
      EXPECT_TRUE(os::SetupDiGetDeviceInstanceIdW(list, &data, id, 256, nullptr));
      device.instanceId = id;
      // The buffers start zeroed, so text shorter than the buffer ends in a NUL when it is read
      // back as a string.
      os::BYTE bytes[512] = {};
      os::DWORD type = 0;
      if (os::SetupDiGetDeviceRegistryPropertyW(list, &data, os::SPDRP_DEVICEDESC, &type, bytes, sizeof bytes,
                                                nullptr)) {
        device.description = reinterpret_cast<const char16_t*>(bytes);
      }
      os::HKEY key =
          os::SetupDiOpenDevRegKey(list, &data, os::DICS_FLAG_GLOBAL, 0, os::DIREG_DRV, os::KEY_ALL_ACCESS);
      // This call reports failure as INVALID_HANDLE_VALUE, not as null, so a null test would take
      // a failure for an open key.
      if (key != reinterpret_cast<os::HKEY>(os::INVALID_HANDLE_VALUE)) {
        os::BYTE value[520] = {};
        // Two bytes are held back so that the zeroed buffer keeps one NUL character at its end. A
        // value stored without a terminator can fill at most 518 of the 520 bytes and still reads
        // as a proper string.
        os::DWORD size = sizeof value - 2;
        if (os::RegQueryValueExW(key, u"NetCfgInstanceId", nullptr, nullptr, value, &size) == os::ERROR_SUCCESS) {
          device.netCfgInstanceId = reinterpret_cast<const char16_t*>(value);
        }
        // Closed inside the loop, once per device. The tests that compare OpenHandleCount() before
        // and after depend on the walk leaving no key open.
        os::RegCloseKey(key);
      }
      devices.push_back(device);
    }
    // This reads the error left by the enumeration call that ended the loop. Nothing that can set
    // the last error may be put between the loop and this check, or a walk cut short by a real
    // failure could no longer be told from a normal end.
    EXPECT_EQ(os::GetLastError(), os::ERROR_NO_MORE_ITEMS);
    EXPECT_TRUE(os::SetupDiDestroyDeviceInfoList(list));
    return devices;
  }

  // The protocol driver's binding list: device names by binding index.
  std::vector<std::u16string> Bindings() {
    std::vector<std::u16string> names;
    // Opens the handle if it is not open yet and leaves it open on return. A test that counts
    // handles has to call CloseProtocol() before it compares with a count taken earlier.
    OpenProtocol();
    // The loop has no bound of its own: it asks for index 0, 1, 2 and so on until the driver
    // refuses one. With three bindings, index 3 is the request that fails and ends it.
    for (uint32_t index = 0;; ++index) {
      std::vector<uint8_t> request(dc::kQueryBindingInputBytes, 0);
      std::memcpy(request.data(), &index, 4);
      std::vector<uint8_t> answer(dc::kQueryBindingOutputBytes, 0);
      os::DWORD returned = 0;
      if (!os::DeviceIoControl(protocol_, dc::kIoctlQueryBinding, request.data(), dc::kQueryBindingInputBytes,
                               answer.data(), dc::kQueryBindingOutputBytes, &returned, nullptr)) {
        // Running past the last binding is the one expected failure. Any other error fails the
        // test here, though the names gathered so far are still returned.
        EXPECT_EQ(os::GetLastError(), os::ERROR_NO_MORE_ITEMS);
        break;
      }
      // The answer carries the name's byte offset, counted from the start of the answer buffer, so
      // the name is found through that field and not at a fixed place.
      uint32_t offset = 0;
      std::memcpy(&offset, answer.data() + dc::kBindingDeviceNameOffsetField, 4);
      names.push_back(reinterpret_cast<const char16_t*>(answer.data() + offset));
    }
    return names;
  }

  std::vector<std::string> IpHelperNames() {
    os::ULONG size = 0;
    std::vector<std::string> names;
    // The first call passes no buffer and is expected to fail while storing the size needed. Any
    // other result, such as the one for a machine with no adapters to report, gives an empty list.
    if (os::GetAdaptersInfo(nullptr, &size) != os::ERROR_BUFFER_OVERFLOW) return names;
    std::vector<os::IP_ADAPTER_INFO> records(size / sizeof(os::IP_ADAPTER_INFO));
    EXPECT_EQ(os::GetAdaptersInfo(records.data(), &size), os::ERROR_SUCCESS);
    // Walks the records as an array and does not follow their Next links. That holds as long as
    // the reported size is exactly one record per adapter, since a spare record would add an empty
    // name to the result.
    for (const os::IP_ADAPTER_INFO& record : records) names.push_back(record.AdapterName);
    return names;
  }

  // Whether the miniport's own device object opens (through a DOS name made
  // for the purpose, as the library's statistics query does).
  bool MiniportOpens(const std::u16string& guid) {
    const std::u16string target = u"\\Device\\" + guid;
    // DDD_RAW_TARGET_PATH makes the call take the target as a native device path. Without it the
    // text would be treated as a DOS path and converted first.
    EXPECT_TRUE(os::DefineDosDeviceW(os::DDD_RAW_TARGET_PATH, guid.c_str(), target.c_str()));
    // No access rights are requested, because the test only needs to know whether the device
    // object can be opened.
    os::HANDLE device = os::CreateFileW((u"\\\\.\\" + guid).c_str(), 0, os::FILE_SHARE_READ, nullptr,
                                        os::OPEN_EXISTING, 0, nullptr);
    const bool opened = device != os::INVALID_HANDLE_VALUE;
    if (opened) os::CloseHandle(device);
    // The name is taken away whether or not the open worked, so one check leaves nothing behind
    // for the next. The exact-match flag limits the removal to the definition with this very
    // target.
    EXPECT_TRUE(os::DefineDosDeviceW(os::DDD_RAW_TARGET_PATH | os::DDD_REMOVE_DEFINITION | os::DDD_EXACT_MATCH_ON_REMOVE,
                                     guid.c_str(), target.c_str()));
    return opened;
  }

  // Every place an adapter shows, true where it is seen.
  struct Places {
    // One flag for each independent view of the adapter. They are kept apart so that a
    // half-finished install or removal shows which view was missed.
    bool enumKey, driverKey, connectionKey, tcpipKey, setupList, deviceNode, ipHelper, binding, miniport, netCfg;
  };
  Places Look(const sim::AdapterSpec& adapter) {
    sim::Registry& registry = machine().Registry();
    // Everything starts as false. setupList and deviceNode are set only inside the device loop, so
    // a device that is not listed leaves both reading as gone.
    Places places{};
    places.enumKey = registry.Find(kEnumKey + adapter.pnpInstanceId) != nullptr;
    // An adapter with no driver key recorded is counted as having none. Without the first test the
    // lookup would be made with the bare class prefix, which names no adapter.
    places.driverKey = !adapter.driverKey.empty() && registry.Find(kClassKey + adapter.driverKey) != nullptr;
    places.connectionKey = registry.Find(kConnectionKeyPrefix + adapter.guid + u"\\Connection") != nullptr;
    places.tcpipKey = registry.Find(kTcpipKey + adapter.guid) != nullptr;
    for (const Listed& device : NetDevices()) {
      if (!sim::NamesEqual(device.instanceId, adapter.pnpInstanceId)) continue;
      // Being listed is not enough: the description has to match and the driver key has to lead
      // back to the adapter's GUID. An entry whose driver key has vanished therefore counts as
      // gone.
      places.setupList = device.description == adapter.description && device.netCfgInstanceId == adapter.guid;
      os::ULONG status = 0, problem = 0;
      // A node that answers but is not started reads as gone here. A disabled device thus has
      // setupList true and deviceNode false.
      places.deviceNode = os::CM_Get_DevNode_Status(&status, &problem, device.devInst, 0) == os::CR_SUCCESS &&
                          (status & os::DN_STARTED) != 0;
    }
    const std::vector<std::string> ip = IpHelperNames();
    places.ipHelper = std::find(ip.begin(), ip.end(), sim::Utf16ToAnsi(adapter.guid)) != ip.end();
    const std::vector<std::u16string> bindings = Bindings();
    places.binding = std::find(bindings.begin(), bindings.end(), u"\\DEVICE\\" + adapter.guid) != bindings.end();
    places.miniport = MiniportOpens(adapter.guid);
    // The network configuration has the adapter as a component, with a path
    // from TCP/IP to it.
    const std::optional<os::GUID> guid = sim::ParseGuid(adapter.guid);
    // A GUID that does not parse short-circuits to false before it is dereferenced. The component
    // and the path are both required, because an adapter can exist as a component while no
    // protocol is bound to it.
    places.netCfg = guid && machine().NetCfg().FindByGuid(*guid) != nullptr &&
                    machine().NetCfg().FindPath(u"ms_tcpip", adapter.guid) != nullptr;
    return places;
  }

  static std::string Describe(const Places& p) {
    std::string text;
    // Builds text such as "enum=seen driver=gone ", so a failed All() check prints the state of
    // every place on one line.
    auto add = [&](const char* name, bool seen) { text += std::string(name) + (seen ? "=seen " : "=gone "); };
    add("enum", p.enumKey);
    add("driver", p.driverKey);
    add("connection", p.connectionKey);
    add("tcpip", p.tcpipKey);
    add("setupapi", p.setupList);
    add("devnode", p.deviceNode);
    add("iphelper", p.ipHelper);
    add("binding", p.binding);
    add("miniport", p.miniport);
    add("netcfg", p.netCfg);
    return text;
  }
  // Tests that all the places agree with the given value, which is more than a yes or no on
  // presence. An adapter with nine places seen and one gone fails both All(p, true) and All(p,
  // false), so leftovers after a removal are caught.
  static bool All(const Places& p, bool value) {
    return p.enumKey == value && p.driverKey == value && p.connectionKey == value && p.tcpipKey == value &&
           p.setupList == value && p.deviceNode == value && p.ipHelper == value && p.binding == value &&
           p.miniport == value && p.netCfg == value;
  }

  void OpenProtocol() {
    // An open handle is reused. Opening a second one would give an instance with no binding, and
    // queries after BindTo() would then go to the wrong one.
    if (protocol_ != os::INVALID_HANDLE_VALUE) return;
    protocol_ = os::CreateFileW(u"\\\\.\\KwNdPt640", os::GENERIC_READ | os::GENERIC_WRITE, 0, nullptr,
                                os::OPEN_EXISTING, 0, nullptr);
    // ASSERT_NE returns from this function only, and it needs a void return type. Callers carry on
    // after a failure here, and their own requests then fail on the invalid handle.
    ASSERT_NE(protocol_, os::INVALID_HANDLE_VALUE);
  }
  // Can be called at any time and more than once, since the handle is reset after closing. Use(),
  // TearDown() and the handle-count test all rely on that.
  void CloseProtocol() {
    if (protocol_ != os::INVALID_HANDLE_VALUE) os::CloseHandle(protocol_);
    protocol_ = os::INVALID_HANDLE_VALUE;
  }

  // Binds the protocol handle to an adapter by its device name.
  bool BindTo(const std::u16string& guid) {
    OpenProtocol();
    const std::u16string name = u"\\DEVICE\\" + guid;
    os::DWORD returned = 0;
    // The driver gets the name as raw characters without a terminator, with its length in bytes. A
    // name of 46 characters is sent as 92 bytes. The const_cast is there only because the call
    // takes a non-const input pointer.
    return os::DeviceIoControl(protocol_, dc::kIoctlOpenAdapter, const_cast<char16_t*>(name.data()),
                               static_cast<os::DWORD>(name.size() * 2), nullptr, 0, &returned, nullptr) != 0;
  }
  // A current-address query on the bound adapter.
  os::DWORD QueryAddress() {
    // The buffer is the request header followed by 6 bytes for an Ethernet address, with the OID
    // in its first four bytes. The answer has the same layout and therefore the same size.
    std::vector<uint8_t> request(dc::kOidRequestHeaderVista + 6, 0);
    const uint32_t oid = dc::OID_802_3_CURRENT_ADDRESS;
    std::memcpy(request.data(), &oid, 4);
    std::vector<uint8_t> answer(request.size());
    os::DWORD returned = 0;
    if (os::DeviceIoControl(protocol_, dc::kIoctlQueryOid, request.data(), static_cast<os::DWORD>(request.size()),
                            answer.data(), static_cast<os::DWORD>(answer.size()), &returned, nullptr)) {
      return 0;
    }
    // Success is reported as 0 and failure as the Windows error code, so a test can compare one
    // number for both. BindTo() has to have succeeded first, otherwise the error only tells that
    // the handle is unbound.
    return os::GetLastError();
  }

  // Element `devInst` of a fresh present Net list (the caller destroys it).
  os::HDEVINFO ListWith(os::DWORD devInst, os::SP_DEVINFO_DATA* data) {
    os::HDEVINFO list = os::SetupDiGetClassDevsW(&kNetClass, nullptr, nullptr, os::DIGCF_PRESENT);
    data->cbSize = sizeof *data;
    for (os::DWORD i = 0; os::SetupDiEnumDeviceInfo(list, i, data); ++i) {
      // Returning from inside the loop leaves *data describing the matching element, and the
      // caller needs it together with this list. An element is good only for the list it came
      // from.
      if (data->DevInst == devInst) return list;
    }
    // A function that returns a value cannot use ASSERT, so the failure is recorded and the list
    // is still returned for the caller to destroy. In that case *data does not describe the wanted
    // device.
    ADD_FAILURE() << "devInst " << devInst << " is not listed";
    return list;
  }

  os::BOOL PropertyChange(os::DWORD devInst, os::DWORD change, os::DWORD scope = os::DICS_FLAG_GLOBAL) {
    os::SP_DEVINFO_DATA data{};
    os::HDEVINFO list = ListWith(devInst, &data);
    os::SP_PROPCHANGE_PARAMS params{};
    // The size wanted here is that of the header alone, 8 bytes, not that of the whole parameter
    // record. The full size goes in the last argument of the set call.
    params.ClassInstallHeader.cbSize = sizeof params.ClassInstallHeader;
    params.ClassInstallHeader.InstallFunction = os::DIF_PROPERTYCHANGE;
    params.StateChange = change;
    params.Scope = scope;
    params.HwProfile = 0;
    // The parameters have to be stored on the device before the installer runs, since the
    // installer reads its request from there. If storing them fails, the && keeps the installer
    // from being called and leaves that first error in place.
    os::BOOL result = os::SetupDiSetClassInstallParamsW(list, &data, &params.ClassInstallHeader, sizeof params) &&
                      os::SetupDiCallClassInstaller(os::DIF_PROPERTYCHANGE, list, &data);
    // Destroying the list can change the last error, so it is saved and put back. Callers can then
    // read GetLastError() after PropertyChange() as they would after the real call.
    const os::DWORD error = os::GetLastError();
    os::SetupDiDestroyDeviceInfoList(list);
    os::SetLastError(error);
    return result;
  }

  // Not owned by the fixture. It points at the machine InstallMachine() returned and is set anew
  // by each call to Use().
  sim::Machine* machine_ = nullptr;
  // INVALID_HANDLE_VALUE means not open; OpenProtocol() and CloseProtocol() both decide by it.
  os::HANDLE protocol_ = os::INVALID_HANDLE_VALUE;
};

// ------------------------------------------------------- install and remove

TEST_F(DeviceInventoryTest, AdapterInstalledAtRunTimeIsSeenEverywhereAndRemovalTakesItAllAway) {
  struct Case {
    const char* what;
    sim::AdapterKindSpec kind;
    const char* chip;
    // No value means that the driver key must have no VlanID at all, which the test expects to
    // read as "<absent>".
    std::optional<uint32_t> vlanId;
  };
  const Case cases[] = {
      {"a card plugged in", sim::AdapterKindSpec::PciExpress, "rev-c", std::nullopt},
      {"a VLAN miniport a tool adds", sim::AdapterKindSpec::VlanVirtual, "", 7u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Use(sim::DefaultScenario());
    // Counted before the first Bindings() call, which opens the protocol handle. That is why the
    // handle is closed before the count is compared at the end of the case.
    const size_t handlesBefore = machine().OpenHandleCount();
    const std::vector<std::u16string> bindingsBefore = Bindings();
    const std::vector<std::string> ipBefore = IpHelperNames();
    const std::vector<Listed> devicesBefore = NetDevices();

    // Only the kind and the chip are given. The GUID, instance id, driver key and names are left
    // for Install() to fill in, and the test reads them back from the node.
    sim::AdapterSpec spec;
    spec.kind = c.kind;
    spec.chip = c.chip;
    sim::InstallOptions options;
    options.vlanId = c.vlanId;
    const uint32_t devInst = inventory().Install(spec, options);
    ASSERT_NE(devInst, 0u);
    // Taken as a copy, because the node goes away with Remove() while its identity is still needed
    // to check that every trace is gone.
    const sim::AdapterSpec installed = inventory().Find(devInst)->adapter;
    // What was left empty is filled in without clashing with the machine.
    for (const Listed& device : devicesBefore) {
      EXPECT_NE(device.netCfgInstanceId, installed.guid);
      EXPECT_FALSE(sim::NamesEqual(device.instanceId, installed.pnpInstanceId));
    }
    const Places seen = Look(installed);
    EXPECT_TRUE(All(seen, true)) << Describe(seen);
    EXPECT_EQ(Bindings().size(), bindingsBefore.size() + 1);
    EXPECT_EQ(Bindings().back(), u"\\DEVICE\\" + installed.guid) << "a new binding joins the end of the list";
    EXPECT_EQ(NetDevices().size(), devicesBefore.size() + 1);
    // The VLAN number is stored as decimal text, so 7 is read back as the string "7". The physical
    // card must have no such value.
    EXPECT_EQ(StringOf(machine().Registry().GetValue(kClassKey + installed.driverKey, u"VlanID")),
              c.vlanId ? u"7" : u"<absent>");

    ASSERT_TRUE(inventory().Remove(devInst));
    const Places gone = Look(installed);
    EXPECT_TRUE(All(gone, false)) << Describe(gone);
    // Comparing whole lists checks the order too: removing the newcomer must not move the bindings
    // that were there before.
    EXPECT_EQ(Bindings(), bindingsBefore);
    EXPECT_EQ(IpHelperNames(), ipBefore);
    EXPECT_EQ(NetDevices().size(), devicesBefore.size());
    os::ULONG status = 0, problem = 0;
    // A removed device's number is no longer known at all, which differs from a card that is
    // merely absent. That one keeps its node and answers CR_NO_SUCH_DEVINST, as
    // DeviceNodeStatusBitsFollowTheDevice shows.
    EXPECT_EQ(os::CM_Get_DevNode_Status(&status, &problem, devInst, 0), os::CR_INVALID_DEVNODE);
    EXPECT_FALSE(inventory().Remove(devInst));
    CloseProtocol();
    EXPECT_EQ(machine().OpenHandleCount(), handlesBefore) << "no handle is left behind";
  }
}

TEST_F(DeviceInventoryTest, ScenarioAdaptersComeThroughTheSameInstallPath) {
  const sim::Scenario& scenario = machine().GetScenario();
  ASSERT_EQ(inventory().Nodes().size(), scenario.adapters.size());
  for (size_t i = 0; i < scenario.adapters.size(); ++i) {
    SCOPED_TRACE(i);
    const Places seen = Look(scenario.adapters[i]);
    EXPECT_TRUE(All(seen, true)) << Describe(seen);
    const sim::DeviceNode* node = inventory().Find(inventory().DevInstOfScenarioAdapter(i));
    ASSERT_NE(node, nullptr);
    // Other tests reach a scenario adapter's model state as Devices().adapters[i] with its
    // scenario index, so slot and index have to be equal at start.
    EXPECT_EQ(node->modelSlot, static_cast<int32_t>(i)) << "scenario adapters keep their model slots";
  }
}

TEST_F(DeviceInventoryTest, DuplicatesAndAFullModelAreRefusedWithoutAChange) {
  const sim::AdapterSpec existing = machine().GetScenario().adapters[0];
  // The number of driver keys before any attempt. Together with the count of successful installs
  // it shows at the end whether a refused one left a key behind.
  const size_t keys = machine().Registry().Find(u"SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}")->subkeys.size();
  sim::AdapterSpec sameGuid;
  sameGuid.guid = existing.guid;
  // Only the GUID is set, so the clash in it is the sole reason for the refusal. Install() reports
  // a refusal as device number 0; the next attempt does the same with the instance id.
  EXPECT_EQ(inventory().Install(sameGuid), 0u);
  sim::AdapterSpec sameInstance;
  sameInstance.pnpInstanceId = existing.pnpInstanceId;
  EXPECT_EQ(inventory().Install(sameInstance), 0u);

  size_t added = 0;
  while (inventory().Install(sim::AdapterSpec{}) != 0) ++added;
  // The loop installs blank adapters until one is refused, so added is exactly the number of slots
  // the scenario left free.
  EXPECT_EQ(added + machine().GetScenario().adapters.size(), nic::kMaxAdapters);
  const size_t nodes = inventory().Nodes().size();
  EXPECT_EQ(inventory().Install(sim::AdapterSpec{}), 0u);
  EXPECT_EQ(inventory().Nodes().size(), nodes);
  // Four installs were refused by now: two duplicates, the one that ended the loop and the one
  // after it. Only the successful ones may have added a key.
  EXPECT_EQ(machine().Registry().Find(u"SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}")->subkeys.size(),
            keys + added)
      << "a refused install writes no driver key";
}

// Device nodes whose driver runs no miniport in the model: a full model
// does not refuse them, they have their keys and are listed by SetupAPI's
// walk, the protocol driver lists nothing new, and removal takes them away.
TEST_F(DeviceInventoryTest, NodesWithoutAMiniportTakeNoModelSlot) {
  // Fills every model slot first, so the installs that follow can succeed only if they need none.
  while (inventory().Install(sim::AdapterSpec{}) != 0) {
  }
  const uint32_t modelAdapters = machine().Devices().driverConfig.adapterCount;
  sim::InstallOptions options;
  options.withoutMiniport = true;
  std::vector<uint32_t> added;
  for (int i = 0; i < 20; ++i) {
    sim::AdapterSpec team;
    team.kind = sim::AdapterKindSpec::TeamVirtual;
    const uint32_t devInst = inventory().Install(team, options);
    ASSERT_NE(devInst, 0u) << i;
    added.push_back(devInst);
  }
  EXPECT_EQ(machine().Devices().driverConfig.adapterCount, modelAdapters);
  for (uint32_t devInst : added) {
    const sim::DeviceNode* node = inventory().Find(devInst);
    ASSERT_NE(node, nullptr);
    // A slot of -1 marks a node with nothing behind it in the device model. Code that indexes the
    // model by modelSlot has to test for it.
    EXPECT_EQ(node->modelSlot, -1);
    EXPECT_TRUE(node->Started());
    EXPECT_NE(machine().Registry().Find(u"SYSTEM\\CurrentControlSet\\Control\\Class\\" + node->adapter.driverKey),
              nullptr);
    // The node counts as started and has its keys, yet its device name leads to no miniport.
    EXPECT_FALSE(inventory().MiniportOfDeviceObject(u"\\Device\\" + node->adapter.guid).has_value());
  }
  EXPECT_TRUE(inventory().Remove(added.front()));
  EXPECT_EQ(inventory().Find(added.front()), nullptr);
  // Removing such a node must not release a model slot, since it held none. A change in this count
  // would mean that some real adapter had lost its place.
  EXPECT_EQ(machine().Devices().driverConfig.adapterCount, modelAdapters);
}

TEST_F(DeviceInventoryTest, FilledInIdentitiesStepAroundTakenOnes) {
  // The instance id a second card would be given is taken by the first.
  sim::Scenario scenario = sim::EmptyScenario();
  sim::AdapterSpec first;
  first.chip = "rev-a";
  first.pnpInstanceId = u"PCI\\VEN_7D2E&DEV_4A30&SUBSYS_01237D2E&REV_01\\4&1F3C2A02&0&00E0";
  scenario.adapters.push_back(first);
  Use(scenario);
  sim::AdapterSpec second;
  second.chip = "rev-a";
  const uint32_t devInst = inventory().Install(second);
  ASSERT_NE(devInst, 0u);
  // A reference into the node, good here because nothing is installed or removed while it is in
  // use.
  const sim::AdapterSpec& installed = inventory().Find(devInst)->adapter;
  EXPECT_NE(installed.pnpInstanceId, first.pnpInstanceId);
  // The first adapter was given no GUID or driver key in the test, so the comparison reads the
  // machine's scenario and not the local variable.
  EXPECT_NE(installed.guid, machine().GetScenario().adapters[0].guid);
  EXPECT_NE(installed.driverKey, machine().GetScenario().adapters[0].driverKey);
  // The names are numbered by what is already on the machine. This is the second card, so both its
  // connection name and its description carry a 2.
  EXPECT_EQ(installed.connectionName, u"Ethernet 2");
  EXPECT_EQ(installed.description, u"Norvane PCIe GbE Family Controller #2");
}

// ---------------------------------------------------- disable, enable, restart

TEST_F(DeviceInventoryTest, DisableAndEnableThroughThePropertyChangeRestartTheDevice) {
  const sim::AdapterSpec adapter = machine().GetScenario().adapters[0];
  const os::DWORD devInst = inventory().DevInstOfScenarioAdapter(0);
  const std::vector<std::u16string> bindingsBefore = Bindings();
  const std::vector<std::string> ipBefore = IpHelperNames();
  ASSERT_TRUE(BindTo(adapter.guid));
  ASSERT_EQ(QueryAddress(), 0u);
  // A marker in the device's running state. It can only return to 0 if the device really starts
  // over, which is checked after the enable; the restart further down is checked the same way with
  // 99.
  machine().Devices().adapters[0].octetsSent = 4242;

  ASSERT_TRUE(PropertyChange(devInst, os::DICS_DISABLE)) << os::GetLastError();
  os::ULONG status = 0, problem = 0;
  ASSERT_EQ(os::CM_Get_DevNode_Status(&status, &problem, devInst, 0), os::CR_SUCCESS);
  EXPECT_EQ(status & (os::DN_STARTED | os::DN_DRIVER_LOADED), 0u);
  EXPECT_NE(status & os::DN_HAS_PROBLEM, 0u);
  EXPECT_NE(status & os::DN_DISABLEABLE, 0u);
  EXPECT_EQ(problem, os::CM_PROB_DISABLED);
  // The protocol handle is still open, but its adapter has gone from under it, so the query fails
  // with a state error and not with a bad handle.
  EXPECT_EQ(QueryAddress(), nic::kErrorInvalidDeviceState) << "the bound instance lost its binding";
  EXPECT_FALSE(BindTo(adapter.guid));
  EXPECT_EQ(Bindings().size(), bindingsBefore.size() - 1);
  EXPECT_EQ(IpHelperNames().size(), ipBefore.size() - 1);
  EXPECT_FALSE(MiniportOpens(adapter.guid));
  const std::vector<Listed> present = NetDevices();
  EXPECT_TRUE(std::any_of(present.begin(), present.end(), [&](const Listed& d) { return d.devInst == devInst; }))
      << "a disabled device is still present";
  const sim::Registry::Value* flags = machine().Registry().GetValue(kEnumKey + adapter.pnpInstanceId, u"ConfigFlags");
  ASSERT_NE(flags, nullptr);
  // The disabled state is also kept in the registry: ConfigFlags is a 32-bit value with bit 0 set,
  // stored low byte first.
  EXPECT_EQ(flags->data, (std::vector<uint8_t>{1, 0, 0, 0}));

  ASSERT_TRUE(PropertyChange(devInst, os::DICS_ENABLE));
  ASSERT_EQ(os::CM_Get_DevNode_Status(&status, &problem, devInst, 0), os::CR_SUCCESS);
  // Masking with all three bits checks two things at once: started and loaded are set, and the
  // problem bit is clear.
  EXPECT_EQ(status & (os::DN_STARTED | os::DN_DRIVER_LOADED | os::DN_HAS_PROBLEM), os::DN_STARTED | os::DN_DRIVER_LOADED);
  EXPECT_EQ(problem, 0u);
  EXPECT_EQ(Bindings(), bindingsBefore) << "the binding is back in its place";
  EXPECT_EQ(IpHelperNames(), ipBefore);
  EXPECT_TRUE(MiniportOpens(adapter.guid));
  EXPECT_EQ(machine().Devices().adapters[0].octetsSent, 0u) << "the device started from its power-on state";
  // The same handle is bound again, because the disable dropped its binding.
  EXPECT_TRUE(BindTo(adapter.guid));
  EXPECT_EQ(QueryAddress(), 0u);

  // A property change restarts a running device.
  machine().Devices().adapters[0].octetsSent = 99;
  // Read just before the change, so the test does not depend on whether the disable and enable
  // above were counted as restarts.
  const uint32_t restarts = inventory().Find(devInst)->restarts;
  ASSERT_TRUE(PropertyChange(devInst, os::DICS_PROPCHANGE));
  EXPECT_EQ(inventory().Find(devInst)->restarts, restarts + 1);
  EXPECT_EQ(machine().Devices().adapters[0].octetsSent, 0u);
  EXPECT_EQ(QueryAddress(), nic::kErrorInvalidDeviceState) << "a restart drops the open binding";
  EXPECT_TRUE(inventory().Find(devInst)->Started());

  const auto changes = machine().Trace().OfKind("device_node");
  // Looks at the last three entries only, so device_node entries recorded earlier do not matter.
  // The size check keeps the index arithmetic from going below zero.
  ASSERT_GE(changes.size(), 3u);
  EXPECT_EQ(changes[changes.size() - 3].detail, "disabled");
  EXPECT_EQ(changes[changes.size() - 2].detail, "enabled");
  EXPECT_EQ(changes.back().detail, "restarted");
}

TEST_F(DeviceInventoryTest, DisabledInEitherScopeIsDisabled) {
  const os::DWORD devInst = inventory().DevInstOfScenarioAdapter(1);
  ASSERT_TRUE(PropertyChange(devInst, os::DICS_DISABLE, os::DICS_FLAG_CONFIGSPECIFIC));
  // Two separate marks decide the state, one global and one for the hardware profile, and either
  // of them disables the device. Here only the profile mark is set, so a global enable changes
  // nothing and the device runs again only after the profile enable.
  EXPECT_TRUE(inventory().Find(devInst)->disabled);
  ASSERT_TRUE(PropertyChange(devInst, os::DICS_ENABLE, os::DICS_FLAG_GLOBAL));
  EXPECT_TRUE(inventory().Find(devInst)->disabled) << "the current profile still disables it";
  ASSERT_TRUE(PropertyChange(devInst, os::DICS_ENABLE, os::DICS_FLAG_CONFIGSPECIFIC));
  EXPECT_FALSE(inventory().Find(devInst)->disabled);
  // A property change leaves a disabled device disabled.
  ASSERT_TRUE(PropertyChange(devInst, os::DICS_DISABLE));
  // The call succeeds even though there is nothing running to restart. It must not act as an
  // enable.
  ASSERT_TRUE(PropertyChange(devInst, os::DICS_PROPCHANGE));
  EXPECT_TRUE(inventory().Find(devInst)->disabled);
}

TEST_F(DeviceInventoryTest, ClassInstallerRefusesMissingOrMalformedParameters) {
  const os::DWORD devInst = inventory().DevInstOfScenarioAdapter(0);
  os::SP_DEVINFO_DATA data{};
  os::HDEVINFO list = ListWith(devInst, &data);
  // The last error is cleared first, so the code checked below has to come from this call and
  // cannot be left over from an earlier one.
  os::SetLastError(0);
  EXPECT_FALSE(os::SetupDiCallClassInstaller(os::DIF_PROPERTYCHANGE, list, &data));
  EXPECT_EQ(os::GetLastError(), os::ERROR_NO_CLASSINSTALL_PARAMS);

  struct Case {
    const char* what;
    // Each row is wrong in one field and right in the others, so the expected error belongs to
    // that field. The right header size is 8 bytes and the whole record is 20, which makes 4 and
    // 12 the wrong sizes.
    os::DWORD headerSize, size, change, scope, error;
  };
  const Case cases[] = {
      {"header size", 4, sizeof(os::SP_PROPCHANGE_PARAMS), os::DICS_DISABLE, os::DICS_FLAG_GLOBAL,
       os::ERROR_INVALID_USER_BUFFER},
      {"record size", 8, 12, os::DICS_DISABLE, os::DICS_FLAG_GLOBAL, os::ERROR_INVALID_USER_BUFFER},
      {"state change", 8, sizeof(os::SP_PROPCHANGE_PARAMS), 9, os::DICS_FLAG_GLOBAL, os::ERROR_INVALID_FLAGS},
      {"scope", 8, sizeof(os::SP_PROPCHANGE_PARAMS), os::DICS_DISABLE, 0x10, os::ERROR_INVALID_FLAGS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    os::SP_PROPCHANGE_PARAMS params{{c.headerSize, os::DIF_PROPERTYCHANGE}, c.change, c.scope, 0};
    os::SetLastError(0);
    // The refusal comes when the parameters are set, before the class installer is involved, so
    // the device cannot have been changed by then.
    EXPECT_FALSE(os::SetupDiSetClassInstallParamsW(list, &data, &params.ClassInstallHeader, c.size));
    EXPECT_EQ(os::GetLastError(), c.error);
  }
  EXPECT_FALSE(inventory().Find(devInst)->disabled) << "nothing was changed";

  // Parameters set on the list apply to each of its devices.
  os::SP_PROPCHANGE_PARAMS params{{8, os::DIF_PROPERTYCHANGE}, os::DICS_DISABLE, os::DICS_FLAG_GLOBAL, 0};
  // With null in place of a device the parameters belong to the list itself. The installer is then
  // called for one device that has none of its own and uses those.
  ASSERT_TRUE(os::SetupDiSetClassInstallParamsW(list, nullptr, &params.ClassInstallHeader, sizeof params));
  EXPECT_TRUE(os::SetupDiCallClassInstaller(os::DIF_PROPERTYCHANGE, list, &data));
  EXPECT_TRUE(inventory().Find(devInst)->disabled);
  EXPECT_TRUE(os::SetupDiDestroyDeviceInfoList(list));
}

// ------------------------------------------------------------- device nodes

TEST_F(DeviceInventoryTest, DeviceNodeStatusBitsFollowTheDevice) {
  sim::Scenario scenario = sim::DefaultScenario();
  // One adapter for each state: the first disabled, the second hidden and the third unplugged. The
  // fourth is left as it is and differs only in being root-enumerated.
  scenario.adapters[0].disabled = true;
  scenario.adapters[1].hiddenInDeviceManager = true;
  scenario.adapters[2].present = false;
  Use(scenario);
  struct Case {
    size_t adapter;
    os::DWORD result, status, problem;
  };
  // The bits expected of every device that is there, whether it runs or not. kRunning adds the two
  // that a started driver brings.
  constexpr os::DWORD kNt = os::DN_NT_ENUMERATOR | os::DN_NT_DRIVER | os::DN_DISABLEABLE;
  constexpr os::DWORD kRunning = kNt | os::DN_STARTED | os::DN_DRIVER_LOADED;
  const Case cases[] = {
      {0, os::CR_SUCCESS, kNt | os::DN_HAS_PROBLEM, os::CM_PROB_DISABLED},
      {1, os::CR_SUCCESS, kRunning | os::DN_NO_SHOW_IN_DM, 0},
      {2, os::CR_NO_SUCH_DEVINST, 0x5555, 0x5555},
      {3, os::CR_SUCCESS, kRunning | os::DN_ROOT_ENUMERATED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adapter);
    // The outputs start with a marker value. The unplugged card's row expects 0x5555 back, which
    // shows that a failed call leaves both outputs untouched.
    os::ULONG status = 0x5555, problem = 0x5555;
    EXPECT_EQ(os::CM_Get_DevNode_Status(&status, &problem, inventory().DevInstOfScenarioAdapter(c.adapter), 0),
              c.result);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(problem, c.problem);
  }
  // The phantom is listed only without DIGCF_PRESENT; the disabled device is
  // not in the IP helper's list.
  const auto listedIn = [&](const std::vector<Listed>& devices, size_t adapter) {
    // Matches by device number, which an adapter keeps while it is unplugged, so one check serves
    // the present list and the full list alike.
    return std::any_of(devices.begin(), devices.end(), [&](const Listed& d) {
      return d.devInst == inventory().DevInstOfScenarioAdapter(adapter);
    });
  };
  EXPECT_FALSE(listedIn(NetDevices(os::DIGCF_PRESENT), 2));
  EXPECT_TRUE(listedIn(NetDevices(0), 2));
  EXPECT_TRUE(listedIn(NetDevices(os::DIGCF_PRESENT), 0));
  const std::vector<std::string> ip = IpHelperNames();
  EXPECT_EQ(std::count(ip.begin(), ip.end(), sim::Utf16ToAnsi(machine().GetScenario().adapters[0].guid)), 0);

  // A card that comes back is present again.
  machine().SetAdapterPresent(2, true);
  os::ULONG status = 0, problem = 0;
  EXPECT_EQ(os::CM_Get_DevNode_Status(&status, &problem, inventory().DevInstOfScenarioAdapter(2), 0), os::CR_SUCCESS);
  EXPECT_TRUE(listedIn(NetDevices(os::DIGCF_PRESENT), 2));
}

TEST_F(DeviceInventoryTest, DevNodeStatusRefusesWhatItCannotAnswer) {
  os::ULONG status = 0x5555, problem = 0x5555;
  EXPECT_EQ(os::CM_Get_DevNode_Status(&status, &problem, 0, 0), os::CR_INVALID_DEVNODE);
  // Zero and a number no device has are refused in the same way.
  EXPECT_EQ(os::CM_Get_DevNode_Status(&status, &problem, 0x7FFFFFF0u, 0), os::CR_INVALID_DEVNODE);
  const os::DWORD devInst = inventory().DevInstOfScenarioAdapter(0);
  // The number is good here, so the refusal comes from the flags argument, which has to be 0.
  EXPECT_EQ(os::CM_Get_DevNode_Status(&status, &problem, devInst, 1), os::CR_INVALID_FLAG);
  EXPECT_EQ(os::CM_Get_DevNode_Status_Ex(&status, &problem, devInst, 0, reinterpret_cast<os::HMACHINE>(0x1234)),
            os::CR_INVALID_MACHINENAME);
  // Still the marker after all four refusals, so none of them wrote a status. The good call below,
  // with a null machine handle meaning the local machine, then replaces it.
  EXPECT_EQ(status, 0x5555u);
  EXPECT_EQ(os::CM_Get_DevNode_Status_Ex(&status, &problem, devInst, 0, nullptr), os::CR_SUCCESS);
  EXPECT_NE(status & os::DN_STARTED, 0u);
}

// ------------------------------------------------ properties and device keys

TEST_F(DeviceInventoryTest, RegistryPropertiesAreReadFromTheEnumKey) {
  const sim::AdapterSpec adapter = machine().GetScenario().adapters[0];
  os::SP_DEVINFO_DATA data{};
  os::HDEVINFO list = ListWith(inventory().DevInstOfScenarioAdapter(0), &data);
  const std::u16string enumKey = kEnumKey + adapter.pnpInstanceId;

  // The size protocol: the type and size come with ERROR_INSUFFICIENT_BUFFER.
  os::DWORD type = 0, required = 0;
  os::SetLastError(0);
  EXPECT_FALSE(os::SetupDiGetDeviceRegistryPropertyW(list, &data, os::SPDRP_HARDWAREID, &type, nullptr, 0, &required));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(type, os::REG_MULTI_SZ);
  // The stored bytes are read straight from the simulated registry, so both the size and the
  // content can be compared with what SetupAPI hands back, terminators included.
  const sim::Registry::Value* hardwareId = machine().Registry().GetValue(enumKey, u"HardwareID");
  ASSERT_NE(hardwareId, nullptr);
  EXPECT_EQ(required, hardwareId->data.size());
  std::vector<os::BYTE> bytes(required);
  EXPECT_TRUE(os::SetupDiGetDeviceRegistryPropertyW(list, &data, os::SPDRP_HARDWAREID, &type, bytes.data(), required,
                                                    nullptr));
  EXPECT_EQ(bytes, hardwareId->data);

  // No friendly name until one is written; a changed description shows.
  os::SetLastError(0);
  os::BYTE buffer[256] = {};
  // A property that exists but has no value on this device gives ERROR_INVALID_DATA. An unknown
  // property number gives ERROR_INVALID_REG_PROPERTY, as checked further down.
  EXPECT_FALSE(os::SetupDiGetDeviceRegistryPropertyW(list, &data, os::SPDRP_FRIENDLYNAME, &type, buffer,
                                                     sizeof buffer, nullptr));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_DATA);
  // The values are written after the list was made, yet the calls below return them. Properties
  // are thus looked up at the time of the call and not remembered from when the list was built.
  machine().Registry().SetString(enumKey, u"FriendlyName", u"Office uplink");
  machine().Registry().SetString(enumKey, u"DeviceDesc", u"Renamed controller");
  ASSERT_TRUE(os::SetupDiGetDeviceRegistryPropertyW(list, &data, os::SPDRP_FRIENDLYNAME, &type, buffer, sizeof buffer,
                                                    nullptr));
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer)), u"Office uplink");
  ASSERT_TRUE(os::SetupDiGetDeviceRegistryPropertyW(list, &data, os::SPDRP_DEVICEDESC, &type, buffer, sizeof buffer,
                                                    nullptr));
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer)), u"Renamed controller");
  EXPECT_EQ(type, os::REG_SZ);

  os::SetLastError(0);
  // This constant is one past the last property, which makes it the smallest number out of range.
  EXPECT_FALSE(os::SetupDiGetDeviceRegistryPropertyW(list, &data, os::SPDRP_MAXIMUM_PROPERTY, &type, buffer,
                                                     sizeof buffer, nullptr));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_REG_PROPERTY);
  // An element of another list is refused.
  os::SP_DEVINFO_DATA forged = data;
  // The device number is left as it was and only Reserved is changed, so the refusal shows that an
  // element is checked by that field as well as by the device it names.
  forged.Reserved = 999;
  os::SetLastError(0);
  EXPECT_FALSE(os::SetupDiGetDeviceRegistryPropertyW(list, &forged, os::SPDRP_DEVICEDESC, &type, buffer,
                                                     sizeof buffer, nullptr));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(os::SetupDiDestroyDeviceInfoList(list));
}

TEST_F(DeviceInventoryTest, DeviceKeysWorkWithTheRegistryCalls) {
  const sim::AdapterSpec adapter = machine().GetScenario().adapters[4];
  os::SP_DEVINFO_DATA data{};
  os::HDEVINFO list = ListWith(inventory().DevInstOfScenarioAdapter(4), &data);
  // Counts registry key handles only. The device list is open through the whole test and would
  // blur a count of all handles.
  const size_t keysBefore = machine().OpenHandleCount(static_cast<int>(sim::Machine::HandleObject::Kind::RegistryKey));

  os::HKEY driver = os::SetupDiOpenDevRegKey(list, &data, os::DICS_FLAG_GLOBAL, 0, os::DIREG_DRV, os::KEY_ALL_ACCESS);
  ASSERT_NE(driver, reinterpret_cast<os::HKEY>(os::INVALID_HANDLE_VALUE));
  const char16_t vlan[] = u"12";
  // sizeof of the array takes in the terminator, so "12" is written as 6 bytes, as a string value
  // should be.
  ASSERT_EQ(os::RegSetValueExW(driver, u"VlanID", 0, os::REG_SZ, reinterpret_cast<const os::BYTE*>(vlan), sizeof vlan),
            os::ERROR_SUCCESS);
  EXPECT_EQ(StringOf(machine().Registry().GetValue(kClassKey + adapter.driverKey, u"VlanID")), u"12");
  EXPECT_EQ(machine().OpenHandleCount(static_cast<int>(sim::Machine::HandleObject::Kind::RegistryKey)),
            keysBefore + 1);
  EXPECT_EQ(os::RegCloseKey(driver), os::ERROR_SUCCESS);

  // A read-only driver key refuses writes; the hardware key is the device's
  // Device Parameters.
  os::HKEY readOnly = os::SetupDiOpenDevRegKey(list, &data, os::DICS_FLAG_GLOBAL, 0, os::DIREG_DRV, os::KEY_READ);
  ASSERT_NE(readOnly, reinterpret_cast<os::HKEY>(os::INVALID_HANDLE_VALUE));
  // The same write worked through the full-access key above, so the refusal comes from the access
  // the key was opened with.
  EXPECT_EQ(os::RegSetValueExW(readOnly, u"VlanID", 0, os::REG_SZ, reinterpret_cast<const os::BYTE*>(vlan), sizeof vlan),
            os::ERROR_ACCESS_DENIED);
  os::RegCloseKey(readOnly);
  os::HKEY hardware = os::SetupDiOpenDevRegKey(list, &data, os::DICS_FLAG_GLOBAL, 0, os::DIREG_DEV, os::KEY_ALL_ACCESS);
  ASSERT_NE(hardware, reinterpret_cast<os::HKEY>(os::INVALID_HANDLE_VALUE));
  os::RegSetValueExW(hardware, u"Marker", 0, os::REG_SZ, reinterpret_cast<const os::BYTE*>(vlan), sizeof vlan);
  EXPECT_EQ(StringOf(machine().Registry().GetValue(kEnumKey + adapter.pnpInstanceId + u"\\Device Parameters", u"Marker")),
            u"12");
  os::RegCloseKey(hardware);

  struct Case {
    const char* what;
    os::DWORD scope, keyType, error;
  };
  // The first two rows pass values the call does not accept. In the third the arguments are valid
  // but the device has no key for the profile, so the error says that the key is missing and not
  // that a flag is bad.
  const Case cases[] = {
      {"key type", os::DICS_FLAG_GLOBAL, 0x8, os::ERROR_INVALID_FLAGS},
      {"scope", 0x10, os::DIREG_DRV, os::ERROR_INVALID_FLAGS},
      {"no profile key", os::DICS_FLAG_CONFIGSPECIFIC, os::DIREG_DRV, os::ERROR_KEY_DOES_NOT_EXIST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    os::SetLastError(0);
    EXPECT_EQ(os::SetupDiOpenDevRegKey(list, &data, c.scope, 0, c.keyType, os::KEY_READ),
              reinterpret_cast<os::HKEY>(os::INVALID_HANDLE_VALUE));
    EXPECT_EQ(os::GetLastError(), c.error);
  }
  // Back to the starting count: the three keys opened above were closed, and the refused opens
  // left no handle.
  EXPECT_EQ(machine().OpenHandleCount(static_cast<int>(sim::Machine::HandleObject::Kind::RegistryKey)), keysBefore);
  EXPECT_TRUE(os::SetupDiDestroyDeviceInfoList(list));
}

TEST_F(DeviceInventoryTest, DeviceOpenedByInstanceIdJoinsTheList) {
  const sim::AdapterSpec adapter = machine().GetScenario().adapters[3];
  os::HDEVINFO list = os::SetupDiGetClassDevsW(&kNetClass, u"ROOT", nullptr, os::DIGCF_PRESENT);
  os::SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  // Serves as a count and as an index. With two root devices at 0 and 1 the loop stops at 2, which
  // is also where the next device to join the list will appear.
  os::DWORD rootDevices = 0;
  while (os::SetupDiEnumDeviceInfo(list, rootDevices, &data)) ++rootDevices;
  EXPECT_EQ(rootDevices, 2u) << "the enumerator filter keeps the team and VLAN miniports";

  const sim::AdapterSpec card = machine().GetScenario().adapters[0];
  ASSERT_TRUE(os::SetupDiOpenDeviceInfoW(list, card.pnpInstanceId.c_str(), nullptr, 0, &data));
  EXPECT_EQ(data.DevInst, inventory().DevInstOfScenarioAdapter(0));
  EXPECT_TRUE(os::SetupDiEnumDeviceInfo(list, rootDevices, &data)) << "the opened device is a member now";
  // This adapter is root-enumerated and already in the list, so opening it returns the existing
  // element. The list holds three members at 0 to 2, and index 3 must still be empty.
  ASSERT_TRUE(os::SetupDiOpenDeviceInfoW(list, adapter.pnpInstanceId.c_str(), nullptr, 0, &data));
  EXPECT_FALSE(os::SetupDiEnumDeviceInfo(list, rootDevices + 1, &data)) << "a member is not added twice";
  os::SetLastError(0);
  EXPECT_FALSE(os::SetupDiOpenDeviceInfoW(list, u"PCI\\VEN_0000&DEV_0000\\0", nullptr, 0, &data));
  EXPECT_EQ(os::GetLastError(), os::ERROR_NO_SUCH_DEVINST);
  EXPECT_TRUE(os::SetupDiDestroyDeviceInfoList(list));

  // Differs from kNetClass only in the last digit of its first field. A list made for this class
  // refuses a network card, although the card exists and its instance id is right.
  const os::GUID ports = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
  list = os::SetupDiGetClassDevsW(&ports, nullptr, nullptr, os::DIGCF_PRESENT);
  os::SetLastError(0);
  EXPECT_FALSE(os::SetupDiOpenDeviceInfoW(list, card.pnpInstanceId.c_str(), nullptr, 0, &data));
  EXPECT_EQ(os::GetLastError(), os::ERROR_CLASS_MISMATCH);
  EXPECT_TRUE(os::SetupDiDestroyDeviceInfoList(list));
}

TEST_F(DeviceInventoryTest, NetClassAndClassFilters) {
  os::GUID guid{};
  os::DWORD required = 0;
  // The name is given in lower case here and as "Net" in NetDevices(). Both have to find the
  // class, so its lookup takes no notice of case.
  ASSERT_TRUE(os::SetupDiClassGuidsFromNameW(u"net", &guid, 1, &required));
  EXPECT_EQ(std::memcmp(&guid, &kNetClass, sizeof guid), 0);
  EXPECT_EQ(NetDevices().size(), machine().GetScenario().adapters.size());

  os::SetLastError(0);
  // No class and no DIGCF_ALLCLASSES flag leaves open what is wanted, so the call is refused. The
  // next call adds the flag and gets every device.
  EXPECT_EQ(os::SetupDiGetClassDevsW(nullptr, nullptr, nullptr, os::DIGCF_PRESENT), os::INVALID_DEVINFO_VALUE);
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_PARAMETER);
  os::HDEVINFO all = os::SetupDiGetClassDevsW(nullptr, nullptr, nullptr, os::DIGCF_PRESENT | os::DIGCF_ALLCLASSES);
  os::SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  os::DWORD count = 0;
  while (os::SetupDiEnumDeviceInfo(all, count, &data)) ++count;
  // The machine has no devices besides its network adapters, so the list of all classes is as long
  // as that of the Net class.
  EXPECT_EQ(count, machine().GetScenario().adapters.size());
  data.cbSize = 8;
  os::SetLastError(0);
  EXPECT_FALSE(os::SetupDiEnumDeviceInfo(all, 0, &data));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_USER_BUFFER);
  os::SetupDiDestroyDeviceInfoList(all);
}

// ----------------------------------------------------------------- services

TEST_F(DeviceInventoryTest, ServiceADriverInstallerAddsIsThereUntilRemoved) {
  Use(sim::EmptyScenario());
  sim::ServiceRecord service;
  service.name = u"KWVLANPT640";
  service.binaryPath = u"\\SystemRoot\\System32\\drivers\\KwVlanPt640.sys";
  service.displayName = u"Norvane VLAN Protocol";
  ASSERT_TRUE(inventory().InstallService(service));
  EXPECT_FALSE(inventory().InstallService(service)) << "a name is installed once";
  const std::u16string key = u"SYSTEM\\CurrentControlSet\\Services\\KWVLANPT640";
  EXPECT_EQ(StringOf(machine().Registry().GetValue(key, u"ImagePath")), service.binaryPath);
  EXPECT_EQ(StringOf(machine().Registry().GetValue(key, u"DisplayName")), u"Norvane VLAN Protocol");

  os::SC_HANDLE manager = os::OpenSCManagerW(nullptr, nullptr, os::SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  // Opened in lower case although it was installed in capitals: service names are matched without
  // regard to case.
  os::SC_HANDLE opened = os::OpenServiceW(manager, u"kwvlanpt640", os::SERVICE_ALL_ACCESS);
  ASSERT_NE(opened, nullptr);
  EXPECT_TRUE(os::StartServiceW(opened, 0, nullptr));
  // The service handle is closed before the service is removed, so the removal is tested with no
  // handle to it open. The manager stays open and is used to show that the name is gone.
  os::CloseServiceHandle(opened);

  ASSERT_TRUE(inventory().RemoveService(u"KWVLANPT640"));
  // A second removal finds nothing and returns false, just as a second install of the same name
  // does above.
  EXPECT_FALSE(inventory().RemoveService(u"KWVLANPT640"));
  EXPECT_EQ(machine().Registry().Find(key), nullptr);
  os::SetLastError(0);
  EXPECT_EQ(os::OpenServiceW(manager, u"KWVLANPT640", os::SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(os::GetLastError(), os::ERROR_SERVICE_DOES_NOT_EXIST);
  os::CloseServiceHandle(manager);
}

// ------------------------------------------------------------ INF directory

TEST_F(DeviceInventoryTest, InfFilesOfTheMachinesInfDirectory) {
  sim::Scenario scenario = sim::DefaultScenario();
  scenario.infFiles.push_back(sim::InfFileSpec{
      u"oem7.inf",
      "[Version]\nSignature=\"$Windows NT$\"\nClass=Net\n[SourceDisksFiles]\nkwn640.sys=1\nkwn640.cat=1\n"});
  // The section header on the third line has no closing bracket. Lines are counted from 1, which
  // gives the 3 expected as the error line below.
  scenario.infFiles.push_back(sim::InfFileSpec{u"broken.inf", "[Version]\nSignature=\"$Windows NT$\"\n[Open\nx=1\n"});
  Use(scenario);
  struct Case {
    const char16_t* name;
    const char16_t* infClass;
    bool opens;
    os::DWORD error;
    os::UINT errorLine;
  };
  // The first three rows reach the same file by its bare name, in other letter case and by its
  // full path. The fourth asks for a class that the file's Class entry does not match.
  const Case cases[] = {
      {u"oem7.inf", nullptr, true, 0, 0},
      {u"OEM7.INF", u"Net", true, 0, 0},
      {u"C:\\windows\\INF\\oem7.inf", nullptr, true, 0, 0},
      {u"oem7.inf", u"Ports", false, os::ERROR_CLASS_MISMATCH, 0},
      {u"oem99.inf", nullptr, false, os::ERROR_FILE_NOT_FOUND, 0},
      {u"broken.inf", nullptr, false, os::ERROR_BAD_SECTION_NAME_LINE, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sim::Utf16ToUtf8(c.name));
    // A marker that shows the failing call writes the line number in each case. Errors that do not
    // come from parsing must set it to 0.
    os::UINT line = 0x55;
    os::SetLastError(0);
    os::HINF inf = os::SetupOpenInfFileW(c.name, c.infClass, os::INF_STYLE_WIN4, &line);
    EXPECT_EQ(inf != os::INVALID_HINF_VALUE, c.opens);
    if (!c.opens) {
      EXPECT_EQ(os::GetLastError(), c.error);
      EXPECT_EQ(line, c.errorLine);
      continue;
    }
    os::INFCONTEXT context{};
    ASSERT_TRUE(os::SetupFindFirstLineW(inf, u"SourceDisksFiles", nullptr, &context));
    os::WCHAR file[64] = {};
    // Field 0 is the key to the left of the equals sign, here the file name. Field 1 would be the
    // disk number after it.
    ASSERT_TRUE(os::SetupGetStringFieldW(&context, 0, file, 64, nullptr));
    EXPECT_EQ(std::u16string(file), u"kwn640.sys");
    // Exactly one INF handle is open at this point and none after the close. A row that failed to
    // open but left a handle behind would upset this count for the rows after it.
    EXPECT_EQ(machine().OpenHandleCount(static_cast<int>(sim::Machine::HandleObject::Kind::InfFile)), 1u);
    os::SetupCloseInfFile(inf);
    EXPECT_EQ(machine().OpenHandleCount(static_cast<int>(sim::Machine::HandleObject::Kind::InfFile)), 0u);
  }

  // Only regular files are read from the file system.
  os::SetLastError(0);
  EXPECT_EQ(os::SetupOpenInfFileW(u"/tmp", nullptr, os::INF_STYLE_WIN4, nullptr), os::INVALID_HINF_VALUE);
  EXPECT_EQ(os::GetLastError(), os::ERROR_ACCESS_DENIED);

  // A tool that installs a driver adds its INF file.
  inventory().AddInfFile(u"oem9.inf", "[Version]\nSignature=\"$Chicago$\"\n[Strings]\nA=\"b\"\n");
  // Opens without Use() being called again, so a file added to a running machine can be found at
  // once.
  os::HINF inf = os::SetupOpenInfFileW(u"oem9.inf", nullptr, os::INF_STYLE_WIN4, nullptr);
  EXPECT_NE(inf, os::INVALID_HINF_VALUE);
  os::SetupCloseInfFile(inf);
}

// ------------------------------------------------------- the device model

TEST(DeviceModelInventory, AddedAdaptersJoinTheEndOfTheBindingListAndRemovalUnbinds) {
  auto model = std::make_unique<nic::DeviceModel>();
  auto config = std::make_unique<nic::DriverConfig>();
  *config = nic::DriverConfig{};
  config->adapterCount = 3;
  const char16_t* names[] = {u"\\DEVICE\\{A}", u"\\DEVICE\\{B}", u"\\DEVICE\\{C}"};
  for (uint32_t i = 0; i < 3; ++i) {
    config->adapters[i].kind = nic::AdapterKind::PciExpress;
    config->adapters[i].chip = nic::FindChipVariant("rev-a");
    config->adapters[i].boundToProtocol = true;
    config->adapters[i].present = true;
    // copy() writes no terminator. It stops one unit short of the array's size, and the zeroed
    // configuration supplies the NUL after the name.
    std::u16string(names[i]).copy(config->adapters[i].deviceName, nic::kMaxNameUnits - 1);
  }
  // The configuration has to be applied before the protocol is opened, since the instance below
  // binds by a name taken from it.
  nic::Configure(*model, *config);
  const int32_t instance = nic::ProtocolOpen(*model);
  const std::u16string b = u"\\DEVICE\\{B}";
  ASSERT_EQ(nic::ProtocolDeviceControl(*model, instance, dc::kIoctlOpenAdapter,
                                       reinterpret_cast<const uint8_t*>(b.data()), static_cast<uint32_t>(b.size() * 2),
                                       nullptr, 0, nullptr),
            nic::kOk);
  ASSERT_EQ(model->opens[instance].boundAdapter, 1);

  // {B} sits in slot 1 and is the one the open instance is bound to, so its removal has to reach
  // into the instance. A second removal and a register read on the empty slot are then refused as
  // bad parameters.
  EXPECT_EQ(nic::RemoveAdapter(*model, 1), nic::kOk);
  EXPECT_EQ(model->opens[instance].boundAdapter, -1) << "the instance lost its binding";
  EXPECT_EQ(nic::RemoveAdapter(*model, 1), nic::kErrorInvalidParameter);
  uint32_t value = 0;
  EXPECT_EQ(nic::ReadMacRegister(*model, 1, 0x40, 4, &value), nic::kErrorInvalidParameter);

  nic::AdapterConfig added = config->adapters[0];
  // Written over the copied {A} name. Both are 11 characters long, so nothing of the old name is
  // left behind; a shorter name would need its own terminator.
  std::u16string(u"\\DEVICE\\{D}").copy(added.deviceName, nic::kMaxNameUnits - 1);
  // Slot order and binding order part ways here. The slots now hold A, D, C while the binding list
  // reads A, C, D, so a binding index must not be used as a slot number.
  EXPECT_EQ(nic::AddAdapter(*model, added), 1) << "the free slot is taken again";
  // Binding order: A, C, then the newcomer.
  auto bindingName = [&](uint32_t index) {
    std::vector<uint8_t> request(dc::kQueryBindingInputBytes, 0);
    std::memcpy(request.data(), &index, 4);
    std::vector<uint8_t> answer(dc::kQueryBindingOutputBytes, 0);
    uint32_t returned = 0;
    if (nic::ProtocolDeviceControl(*model, instance, dc::kIoctlQueryBinding, request.data(),
                                   static_cast<uint32_t>(request.size()), answer.data(),
                                   static_cast<uint32_t>(answer.size()), &returned) != nic::kOk) {
      return std::u16string(u"<none>");
    }
    uint32_t offset = 0;
    std::memcpy(&offset, answer.data() + dc::kBindingDeviceNameOffsetField, 4);
    return std::u16string(reinterpret_cast<const char16_t*>(answer.data() + offset));
  };
  EXPECT_EQ(bindingName(0), u"\\DEVICE\\{A}");
  EXPECT_EQ(bindingName(1), u"\\DEVICE\\{C}");
  EXPECT_EQ(bindingName(2), u"\\DEVICE\\{D}");
  EXPECT_EQ(bindingName(3), u"<none>");

  // A halted adapter leaves the list and keeps its place when it starts.
  EXPECT_EQ(nic::SetAdapterStarted(*model, 0, false), nic::kOk);
  EXPECT_EQ(bindingName(0), u"\\DEVICE\\{C}");
  // A halted adapter still has its slot, so the read reports a device that is not connected. The
  // slot emptied by the removal above gave an invalid parameter.
  EXPECT_EQ(nic::ReadMacRegister(*model, 0, 0x40, 4, &value), nic::kErrorDeviceNotConnected);
  EXPECT_EQ(nic::SetAdapterStarted(*model, 0, true), nic::kOk);
  EXPECT_EQ(bindingName(0), u"\\DEVICE\\{A}");
  EXPECT_EQ(nic::ReadMacRegister(*model, 0, 0x40, 4, &value), nic::kOk);

  // Slots 0 to 2 are taken, so the new ones are filled in rising order from 3. The same
  // configuration is added each time: the model accepts repeated names, and duplicates are refused
  // by the inventory above it.
  for (int32_t slot = 3; slot < static_cast<int32_t>(nic::kMaxAdapters); ++slot) {
    EXPECT_EQ(nic::AddAdapter(*model, added), slot);
  }
  // A full model answers -1 where a slot number would be, so the result has to be tested before it
  // is used as an index.
  EXPECT_EQ(nic::AddAdapter(*model, added), -1) << "every slot is in use";
}

}  // namespace
