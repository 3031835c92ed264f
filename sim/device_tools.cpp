/*
 * Turns the command lines of two simulated programs into calls on the device inventory.
 * DeviceTools pairs each program with an exit function, which parses the arguments, makes the
 * changes and returns the exit code. Wherever a driver is started, the inventory changes first and
 * StartWithDriverSettings follows, reading the driver's registry settings and handing the result
 * back to the inventory. RecordsListing ties a virtual miniport to the adapter records that
 * mention it, and serves both removal and start-up.
 */
#include "sim/device_tools.h"

#include "sim/device_inventory.h"
#include "sim/machine.h"
#include "sim/text.h"
#include "sim/windows_paths.h"

namespace sim {
namespace {

constexpr char16_t kServicesKey[] = u"SYSTEM\\CurrentControlSet\\Services\\";
constexpr char16_t kClassKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Class\\";
constexpr char16_t kMarkerFile[] = u"completed.txt";
constexpr uint32_t kExitDone = 0;
constexpr uint32_t kExitUsage = 1;
constexpr uint32_t kExitNoDevice = 2;

// A scenario may name a tool without its extension: "devcon" is compared as "devcon.exe". Null
// means the scenario does not list the program, and the callers then fall back to no settle time
// and a written marker.
const ToolSpec* SpecOf(Machine& machine, std::u16string_view fileName) {
  for (const ToolSpec& spec : machine.GetScenario().tools) {
    std::u16string name = Utf8ToUtf16(spec.name);
    if (!HasExtension(name)) name += u".exe";
    if (NamesEqual(name, fileName)) return &spec;
  }
  return nullptr;
}

std::u16string ParametersKeyOf(Machine& machine, bool vlan) {
  const std::u16string& service = vlan ? machine.Drivers().vlanService : machine.Drivers().teamService;
  return kServicesKey + service + u"\\Parameters\\Adapters";
}

// The virtual miniport kind a hardware id names.
std::optional<AdapterKindSpec> KindOfHardwareId(std::u16string_view id) {
  if (NamesEqual(id, u"KWN_VLANMP") || NamesEqual(id, u"KWL_VLAN_MP")) return AdapterKindSpec::VlanVirtual;
  if (NamesEqual(id, u"KWN_TEAMMP") || NamesEqual(id, u"KWL_TEAMING_MP")) return AdapterKindSpec::TeamVirtual;
  return std::nullopt;
}

// Reads little-endian 16-bit units from *at up to a zero unit and leaves *at just behind it, so
// the next call continues with the next string. The bytes 41 00 00 00 give "A" and move *at from 0
// to 4. An odd last byte is ignored.
std::u16string MultiStringItem(const std::vector<uint8_t>& data, size_t* at) {
  std::u16string item;
  while (*at + 1 < data.size()) {
    const char16_t unit = static_cast<char16_t>(data[*at] | data[*at + 1] << 8);
    *at += 2;
    if (unit == 0) break;
    item.push_back(unit);
  }
  return item;
}

std::optional<std::array<uint8_t, 6>> ParseNetworkAddress(std::u16string_view text) {
  if (text.size() != 12) return std::nullopt;
  std::array<uint8_t, 6> mac{};
  for (size_t i = 0; i < 12; ++i) {
    const char16_t c = text[i];
    int digit = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10
                                                  : c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    // Two digits fill one byte, the high half first: "1" and "5" at i = 2 and 3 turn mac[1] into
    // 0x01 and then 0x15.
    mac[i / 2] = static_cast<uint8_t>(mac[i / 2] << 4 | digit);
  }
  return mac;
}

// Values of a type other than REG_SZ count as absent. The text ends at the first zero unit or at
// the end of the data, so a value stored without a terminator still reads whole.
std::optional<std::u16string> StringValue(Machine& machine, const std::u16string& key, std::u16string_view name) {
  const Registry::Value* value = machine.Registry().GetValue(key, name);
  if (value == nullptr || value->type != os::REG_SZ) return std::nullopt;
  size_t at = 0;
  return MultiStringItem(value->data, &at);
}

uint32_t InstallVirtualMiniport(ToolRun& run, AdapterKindSpec kind) {
  Machine& machine = *run.machine;
  // With a settle time this runs from the clock after the tool has returned, so it captures the
  // machine and the kind but not `run`.
  auto install = [&machine, kind] {
    AdapterSpec adapter;
    adapter.kind = kind;
    const uint32_t devInst = machine.Inventory().Install(adapter);
    if (devInst != 0) StartWithDriverSettings(machine, devInst);
  };
  const ToolSpec* spec = SpecOf(machine, FileNameOf(run.imagePath));
  const uint32_t settle = spec != nullptr ? spec->settleMs : 0;
  if (settle == 0) {
    install();
  } else {
    machine.Clock().Schedule(settle, install);
  }
  return kExitDone;
}

uint32_t RemoveUnlistedMiniports(ToolRun& run, AdapterKindSpec kind) {
  Machine& machine = *run.machine;
  // The numbers are collected first because Remove changes the very vector that Nodes() refers to,
  // which must not happen while the loop walks it.
  std::vector<uint32_t> unlisted;
  for (const DeviceNode& node : machine.Inventory().Nodes()) {
    if (node.adapter.kind != kind) continue;
    if (RecordsListing(machine, node.adapter.guid, kind == AdapterKindSpec::VlanVirtual).empty()) {
      unlisted.push_back(node.devInst);
    }
  }
  for (uint32_t devInst : unlisted) machine.Inventory().Remove(devInst);
  return kExitDone;
}

// The hardware id is taken from the end, so the INF argument may be present or absent and is not
// looked at.
uint32_t DeviceConsoleExit(ToolRun& run) {
  // devcon <command> [<inf>] <hardware id>
  if (run.arguments.size() < 3) return kExitUsage;
  const std::u16string& command = run.arguments[1];
  std::optional<AdapterKindSpec> kind = KindOfHardwareId(run.arguments.back());
  if (!kind) return kExitUsage;
  if (NamesEqual(command, u"install")) return InstallVirtualMiniport(run, *kind);
  if (NamesEqual(command, u"remove")) return RemoveUnlistedMiniports(run, *kind);
  return kExitUsage;
}

uint32_t EnableToolExit(ToolRun& run) {
  Machine& machine = *run.machine;
  // nictogv6 /dnicdrv|/enicdrv /nicid {GUID}
  if (run.arguments.size() < 4 || !NamesEqual(run.arguments[2], u"/nicid")) return kExitUsage;
  const bool enable = NamesEqual(run.arguments[1], u"/enicdrv");
  if (!enable && !NamesEqual(run.arguments[1], u"/dnicdrv")) return kExitUsage;
  const DeviceNode* node = machine.Inventory().FindByGuid(run.arguments[3]);
  if (node == nullptr || !node->present) return kExitNoDevice;
  const uint32_t devInst = node->devInst;
  machine.Inventory().SetEnabled(devInst, enable);
  if (enable) StartWithDriverSettings(machine, devInst);
  const ToolSpec* spec = SpecOf(machine, FileNameOf(run.imagePath));
  // The marker is the default; only a scenario entry for this tool can switch it off.
  if (spec == nullptr || spec->writesMarker) run.WriteFile(kMarkerFile, "");
  return kExitDone;
}

}  // namespace

std::vector<std::u16string> RecordsListing(Machine& machine, std::u16string_view guid, bool vlan) {
  std::vector<std::u16string> records;
  const std::u16string parameters = ParametersKeyOf(machine, vlan);
  Registry::Key* adapters = machine.Registry().Find(parameters);
  if (adapters == nullptr) return records;
  const std::u16string entry = u"\\Device\\" + std::u16string(guid);
  for (const auto& subkey : adapters->subkeys) {
    if (subkey->deleted) continue;
    const Registry::Value* upper = Registry::FindValue(subkey.get(), u"UpperBindings");
    if (upper == nullptr) continue;
    size_t at = 0;
    while (at + 1 < upper->data.size()) {
      const std::u16string item = MultiStringItem(upper->data, &at);
      // An empty string marks the end of a multi-string list, so whatever follows it is not part
      // of the bindings.
      if (item.empty()) break;
      if (NamesEqual(item, entry)) {
        records.push_back(parameters + u"\\" + subkey->name);
        break;
      }
    }
  }
  return records;
}

// The address is settled in rising priority: the adapter's own, then for a virtual miniport its
// parent's, then a well-formed NetworkAddress from the driver key. A malformed NetworkAddress
// leaves the earlier choice in place.
void StartWithDriverSettings(Machine& machine, uint32_t devInst) {
  const DeviceNode* node = machine.Inventory().Find(devInst);
  if (node == nullptr) return;
  const AdapterKindSpec kind = node->adapter.kind;
  const bool isVirtual = kind == AdapterKindSpec::VlanVirtual || kind == AdapterKindSpec::TeamVirtual;
  const std::u16string driverKey = kClassKey + node->adapter.driverKey;
  std::array<uint8_t, 6> mac = node->adapter.mac;
  std::u16string parent;
  if (isVirtual) {
    std::vector<std::u16string> records =
        RecordsListing(machine, node->adapter.guid, kind == AdapterKindSpec::VlanVirtual);
    if (!records.empty()) {
      // A record's key is named after the physical adapter's GUID, so the last part of its path
      // identifies the parent. When several records list the miniport, the first one counts.
      parent = std::u16string(FileNameOf(records.front()));
      if (const DeviceNode* below = machine.Inventory().FindByGuid(parent)) mac = below->adapter.mac;
    }
  }
  if (auto text = StringValue(machine, driverKey, u"NetworkAddress")) {
    if (auto address = ParseNetworkAddress(*text)) mac = *address;
  }
  std::optional<uint32_t> vlanId;
  if (auto text = StringValue(machine, driverKey, u"VlanID")) {
    uint32_t value = 0;
    bool digits = !text->empty();
    for (char16_t c : *text) {
      // Testing before the multiplication keeps the value at 655359 or below, so it cannot wrap.
      // One character that is not a digit discards the whole VlanID.
      if (c < u'0' || c > u'9' || value > 0xFFFF) {
        digits = false;
        break;
      }
      value = value * 10 + static_cast<uint32_t>(c - u'0');
    }
    if (digits) vlanId = value;
  }
  machine.Inventory().ApplyStartSettings(devInst, mac, parent, vlanId);
}

std::vector<ToolModel> DeviceTools() {
  std::vector<ToolModel> tools;
  ToolModel devcon;
  devcon.fileName = u"devcon.exe";
  devcon.runMs = kDeviceConsoleRunMs;
  devcon.exit = DeviceConsoleExit;
  tools.push_back(std::move(devcon));
  ToolModel enable;
  enable.fileName = u"nictogv6.exe";
  enable.runMs = kEnableToolRunMs;
  enable.exit = EnableToolExit;
  tools.push_back(std::move(enable));
  return tools;
}

}  // namespace sim
