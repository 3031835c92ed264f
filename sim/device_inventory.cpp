// The install and removal paths of the machine's adapters, their device
// nodes, enable/disable with the device's restart, and the machine's INF
// directory.
#include "sim/device_inventory.h"

#include <algorithm>
#include <cstdio>

#include "sim/machine.h"
#include "sim/netcfg_model.h"
#include "sim/nic/device_model.h"
#include "sim/nic/offload.h"
#include "sim/text.h"

namespace sim {
namespace {

// The roots end in a backslash, so a path is made by appending the PnP instance id (both Enum
// roots), the driver key (Class), the class GUID (Network) or the adapter's GUID (Tcpip
// interfaces). WriteRegistry and RemoveRegistry have to build their paths alike, or a removal
// leaves keys behind.
constexpr char16_t kEnumKey[] = u"SYSTEM\\CurrentControlSet\\Enum\\";
constexpr char16_t kClassKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Class\\";
constexpr char16_t kNetworkKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Network\\";
constexpr char16_t kTcpipInterfacesKey[] = u"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\";
constexpr char16_t kProfileEnumKey[] =
    u"SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\System\\CurrentControlSet\\Enum\\";
constexpr char16_t kDeviceNamePrefix[] = u"\\DEVICE\\";
constexpr char16_t kDeviceParameters[] = u"Device Parameters";
// The two bits live in different places: ConfigFlags under the device's Enum key, and
// CSConfigFlags under the current hardware profile's key. SetEnabled counts a device as disabled
// when either bit is set.
constexpr uint32_t kConfigFlagDisabled = 0x1;    // CONFIGFLAG_DISABLED
constexpr uint32_t kCsConfigFlagDisabled = 0x1;  // CSCONFIGFLAG_DISABLED
// The INF files of the vendor's installations are numbered from here.
constexpr unsigned kFirstOemInfNumber = 7;

// VlanVirtual leaves the switch for the final return, so control cannot run off the end. With no
// default label, a compiler can still warn when a new kind has no case; DriverFilesOf is built the
// same way.
nic::AdapterKind ModelKind(AdapterKindSpec kind) {
  switch (kind) {
    case AdapterKindSpec::PciExpress:
      return nic::AdapterKind::PciExpress;
    case AdapterKindSpec::Usb:
      return nic::AdapterKind::Usb;
    case AdapterKindSpec::TeamVirtual:
      return nic::AdapterKind::TeamVirtual;
    case AdapterKindSpec::VlanVirtual:
      break;
  }
  return nic::AdapterKind::VlanVirtual;
}

bool IsVirtual(AdapterKindSpec kind) { return kind == AdapterKindSpec::TeamVirtual || kind == AdapterKindSpec::VlanVirtual; }

// The slot must hold kMaxNameUnits units. One is kept for the terminator, so a longer name is cut
// to kMaxNameUnits - 1 units instead of overrunning the slot.
void CopyName(char16_t* slot, std::u16string_view text) {
  size_t count = std::min<size_t>(text.size(), nic::kMaxNameUnits - 1);
  std::copy_n(text.begin(), count, slot);
  slot[count] = 0;
}

// Changes A to Z and passes other units through, so the result does not depend on the locale.
std::u16string Lower(std::u16string_view text) {
  std::u16string lower(text);
  for (char16_t& unit : lower) {
    if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit + (u'a' - u'A'));
  }
  return lower;
}

// The format may use up to four unsigned conversions; arguments it does not use are ignored.
// snprintf cuts the text at 159 characters.
std::u16string Format16(const char* format, unsigned a, unsigned b = 0, unsigned c = 0, unsigned d = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b, c, d);
  return AnsiToUtf16(text);
}

// A system whose version query fails counts as older than Vista, whatever its major version says.
// ComponentIdOf uses the answer to choose the ids of the virtual adapters.
bool VistaOrLater(const OsFacts& os) { return !os.getVersionExFails && os.versionMajor > 5; }

// The hardware id the driver's INF matched: the PnP instance id's bus and
// device part without its revision ("pci\ven_7d2e&dev_4a30&subsys_01237d2e").
std::u16string ComponentIdOf(const AdapterSpec& adapter, bool vistaOrLater) {
  if (adapter.kind == AdapterKindSpec::TeamVirtual) return vistaOrLater ? u"kwn_teammp" : u"kwl_teaming_mp";
  if (adapter.kind == AdapterKindSpec::VlanVirtual) return vistaOrLater ? u"kwn_vlanmp" : u"kwl_vlan_mp";
  // PCI\VEN_7D2E&DEV_4A30&SUBSYS_01237D2E&REV_01\4&1F3C2A01&0&00E0 is cut at its second backslash,
  // lowered, then cut before &rev_. An id without a second backslash skips the first cut, and one
  // without a revision skips the last.
  std::u16string id = adapter.pnpInstanceId;
  size_t first = id.find(u'\\');
  if (first != std::u16string::npos) {
    size_t second = id.find(u'\\', first + 1);
    if (second != std::u16string::npos) id.resize(second);
  }
  std::u16string lower = Lower(id);
  size_t revision = lower.find(u"&rev_");
  if (revision != std::u16string::npos) lower.resize(revision);
  return lower;
}

// Translates the scenario's facts into the plain structure the model takes. Several facts use a
// negative number for "not given"; a flag then carries that and the value becomes 0. So registerF1
// = -1 gives registerF1Set false, while 0 gives it true with the value 0.
nic::AdapterConfig ModelConfigOf(const AdapterSpec& facts) {
  nic::AdapterConfig adapter{};
  adapter.kind = ModelKind(facts.kind);
  adapter.chip = facts.chip.empty() ? nullptr : nic::FindChipVariant(facts.chip.c_str());
  std::copy(facts.mac.begin(), facts.mac.end(), adapter.mac);
  CopyName(adapter.deviceName, AdapterDeviceName(facts));
  CopyName(adapter.description, facts.description);
  adapter.boundToProtocol = facts.bound;
  adapter.present = facts.present;
  adapter.bindingQueryError = facts.bindingQueryError;
  adapter.linkDown = !facts.linkUp;
  adapter.linkSpeedMbps = static_cast<uint16_t>(facts.linkSpeedMbps);
  adapter.halfDuplex = !facts.fullDuplex;
  adapter.registerF1Set = facts.registerF1 >= 0;
  adapter.registerF1 = static_cast<uint8_t>(facts.registerF1 >= 0 ? facts.registerF1 : 0);
  for (const StuckBitsSpec& stuck : facts.stuckBits) {
    // The model's array has a fixed size: entries beyond kMaxStuckRegisters are dropped without an
    // error, and the first ones given win. The EEPROM overrides below are limited in the same way.
    if (adapter.stuckCount == nic::kMaxStuckRegisters) break;
    adapter.stuck[adapter.stuckCount++] =
        nic::StuckRegister{stuck.pci ? nic::kStuckSpacePci : nic::kStuckSpaceMac, static_cast<uint16_t>(stuck.offset),
                           stuck.mask, stuck.value};
  }
  adapter.phy.configured = true;
  adapter.phy.partnerModes = facts.linkPartnerModes;
  adapter.phy.partnerEee = facts.linkPartnerEee;
  adapter.phy.autonegMs = facts.autonegMs;
  adapter.phy.ramCodePresent = facts.phyRamCode;
  adapter.phy.ramCodeVersion = nic::kDefaultRamCodeVersion;
  adapter.phy.eeeWakeErrors = static_cast<uint16_t>(facts.eeeWakeErrors);
  adapter.phy.cableMetres = static_cast<uint16_t>(facts.cableMetres);
  adapter.phy.greenPowerOn = facts.greenPowerOn;
  // Indexed by the numeric value of the fault's kind, so the entries must keep the order of that
  // enumeration. A kind added there needs its entry here, or the lookup goes wrong or past the
  // end. kEepromKinds depends on its own enumeration likewise.
  static constexpr nic::CablePairStatus kFaultStatus[] = {nic::CablePairStatus::Open, nic::CablePairStatus::Short,
                                                          nic::CablePairStatus::CrossShort,
                                                          nic::CablePairStatus::Mismatch};
  for (const CableFaultSpec& fault : facts.cableFaults) {
    // A pair number outside the cable is skipped, as it would index past the pairs array. When two
    // faults name the same pair, the later one replaces the earlier.
    if (fault.pair >= nic::kCablePairs) continue;
    adapter.cable.pairs[fault.pair] = nic::CablePair{kFaultStatus[static_cast<size_t>(fault.kind)],
                                                     static_cast<uint8_t>(fault.metres)};
  }
  adapter.phy.mdix = facts.mdix;
  // The configuration EEPROM and the USB adapter's facts.
  static constexpr nic::EepromKind kEepromKinds[] = {nic::EepromKind::Present, nic::EepromKind::Absent,
                                                     nic::EepromKind::Blank, nic::EepromKind::ReadOnly};
  adapter.eeprom.kind = kEepromKinds[static_cast<size_t>(facts.eeprom)];
  for (const auto& [address, value] : facts.eepromWords) {
    if (adapter.eeprom.overrideCount == nic::kMaxEepromOverrides) break;
    adapter.eeprom.overrides[adapter.eeprom.overrideCount++] = nic::EepromWordOverride{address, value};
  }
  adapter.usb.hasBcdDevice = facts.bcdDevice >= 0;
  adapter.usb.bcdDevice = static_cast<uint16_t>(facts.bcdDevice >= 0 ? facts.bcdDevice : 0);
  // The block counts only at its exact length. A shorter or longer one is treated as not given, so
  // the fixed array is never filled in part or overrun.
  adapter.usb.hasFirmwareInfo = facts.firmwareInfo.size() == nic::kUsbFirmwareInfoBytes;
  if (adapter.usb.hasFirmwareInfo) std::copy(facts.firmwareInfo.begin(), facts.firmwareInfo.end(), adapter.usb.firmwareInfo);
  // Faults of the self-test hardware.
  adapter.selfTest.interruptsNeverFire = !facts.interruptsFire;
  adapter.selfTest.wakePatternMemoryShort = facts.wakePatternMemoryBytes >= 0;
  adapter.selfTest.wakePatternMemoryBytes =
      static_cast<uint16_t>(facts.wakePatternMemoryBytes >= 0 ? facts.wakePatternMemoryBytes : 0);
  // Faults of the hardware test mode.
  adapter.hwTest.lostFrames = facts.burstFramesLost;
  adapter.hwTest.corruptedFrames = facts.burstFramesCorrupted;
  adapter.hwTest.stalls = facts.burstStallsAfter >= 0;
  adapter.hwTest.stallAfterFrames = static_cast<uint32_t>(facts.burstStallsAfter >= 0 ? facts.burstStallsAfter : 0);
  // Text other than the three words leaves the choice to the chip, so a misspelt word is not
  // reported.
  adapter.offload = facts.offload == "none"       ? nic::kOffloadNone
                    : facts.offload == "checksum" ? nic::kOffloadChecksum
                    : facts.offload == "full"     ? nic::kOffloadFull
                                                 : nic::kOffloadFromChip;
  // -1 leaves the number of queues to the chip, 0 asks for none and 4 for four. The count is
  // narrowed to eight bits, so a larger number would wrap: 256 becomes 0.
  adapter.rssQueues = facts.rssQueues < 0    ? nic::kRssFromChip
                      : facts.rssQueues == 0 ? nic::kRssNone
                                            : static_cast<uint8_t>(facts.rssQueues);
  return adapter;
}

// A record belongs to an adapter when its name is the adapter's GUID and its type is Ethernet.
// Adding, removing and updating IP records all go by this test, so a dial-up record is not
// mistaken for a device's.
bool IsRecordOf(const IpAdapterFact& fact, const AdapterSpec& adapter) {
  return fact.type == os::MIB_IF_TYPE_ETHERNET && NamesEqual(AnsiToUtf16(fact.adapterName), adapter.guid);
}

// The files a driver of this kind ships, as its INF's [SourceDisksFiles]
// lists them.
std::vector<std::u16string> DriverFilesOf(const AdapterSpec& adapter) {
  // A list given by the scenario replaces the defaults of the kind; the two are not merged.
  if (!adapter.driverFiles.empty()) return adapter.driverFiles;
  switch (adapter.kind) {
    case AdapterKindSpec::PciExpress:
      return {u"kwne64.sys", u"kwnecoin.dll", u"kwnemsg.dll"};
    case AdapterKindSpec::Usb:
      return {u"kwnu64.sys", u"kwnucoin.dll", u"kwnumsg.dll"};
    case AdapterKindSpec::TeamVirtual:
      return {u"kwnteammp.sys"};
    case AdapterKindSpec::VlanVirtual:
      break;
  }
  return {u"kwnvlanmp.sys"};
}

// The INF text of an adapter's driver: its class, provider, version and
// source files.
std::string DriverInfText(const AdapterSpec& adapter) {
  // Dashes in the date become slashes for the INF: 05-06-2019 is written as 05/06/2019.
  // WriteRegistry stores DriverDate as it was given, so the two spellings can differ.
  std::string date = Utf16ToUtf8(adapter.driverDate);
  std::replace(date.begin(), date.end(), '-', '/');
  std::string text = "; " + Utf16ToUtf8(adapter.description) + "\r\n";
  text += "[Version]\r\n";
  text += "Signature   = \"$Windows NT$\"\r\n";
  text += "Class       = Net\r\n";
  text += "ClassGUID   = " + Utf16ToUtf8(kNetClassGuidText) + "\r\n";
  // %Provider% and %DiskName% are resolved through the [Strings] section written at the end, so a
  // token used above needs its entry there.
  text += "Provider    = %Provider%\r\n";
  text += "DriverVer   = " + date + "," + Utf16ToUtf8(adapter.driverVersion) + "\r\n\r\n";
  text += "[SourceDisksNames]\r\n1 = %DiskName%,,,\r\n\r\n";
  text += "[SourceDisksFiles]\r\n";
  for (const std::u16string& file : DriverFilesOf(adapter)) text += Utf16ToUtf8(file) + " = 1\r\n";
  text += "\r\n[Strings]\r\n";
  text += "Provider = \"" + Utf16ToUtf8(adapter.driverProvider) + "\"\r\n";
  text += "DiskName = \"" + Utf16ToUtf8(adapter.driverProvider) + " driver disk\"\r\n";
  return text;
}

// A missing value, another type or fewer than four bytes reads as 0, which lets SetEnabled treat a
// flag that was never written as clear. The bytes are little-endian: 01 00 00 00 gives 1.
uint32_t DwordOf(const Registry::Value* value) {
  if (value == nullptr || value->type != os::REG_DWORD || value->data.size() < 4) return 0;
  return static_cast<uint32_t>(value->data[0]) | static_cast<uint32_t>(value->data[1]) << 8 |
         static_cast<uint32_t>(value->data[2]) << 16 | static_cast<uint32_t>(value->data[3]) << 24;
}

}  // namespace

// ModelConfigOf hands this name to the model. MiniportOfDeviceObject goes the other way and takes
// the GUID out of a device path.
std::u16string AdapterDeviceName(const AdapterSpec& adapter) { return kDeviceNamePrefix + adapter.guid; }

// Works the status bits out afresh from the node's kind and flags. A disabled node has the problem
// bit in place of the loaded and started bits, so these never appear together. Presence is not
// looked at here; a caller has to check it first.
uint32_t DeviceNode::Status() const {
  uint32_t status = kDnNtEnumerator | kDnNtDriver | kDnDisableable;
  if (IsVirtual(adapter.kind)) status |= kDnRootEnumerated;
  if (adapter.kind == AdapterKindSpec::Usb) status |= kDnRemovable;
  if (disabled) {
    status |= kDnHasProblem;
  } else {
    status |= kDnDriverLoaded | kDnStarted;
  }
  if (hidden) status |= kDnNoShowInDm;
  return status;
}

DeviceInventory::DeviceInventory(Machine& machine) : machine_(machine) {}

// The pointer leads into nodes_, so an install or a removal can invalidate it. To keep hold of a
// device across such calls, keep its devInst and look it up again.
DeviceNode* DeviceInventory::FindMutable(uint32_t devInst) {
  for (DeviceNode& node : nodes_) {
    if (node.devInst == devInst) return &node;
  }
  return nullptr;
}

const DeviceNode* DeviceInventory::Find(uint32_t devInst) const {
  // The cast lets both lookups share one loop. Nothing is modified, and the result is const again
  // for the caller.
  return const_cast<DeviceInventory*>(this)->FindMutable(devInst);
}

const DeviceNode* DeviceInventory::FindByInstanceId(std::u16string_view instanceId) const {
  // Without this check, a query with no id could match a node that has none. FindByGuid guards
  // itself in the same way.
  if (instanceId.empty()) return nullptr;
  for (const DeviceNode& node : nodes_) {
    if (NamesEqual(node.adapter.pnpInstanceId, instanceId)) return &node;
  }
  return nullptr;
}

const DeviceNode* DeviceInventory::FindByGuid(std::u16string_view guid) const {
  if (guid.empty()) return nullptr;
  for (const DeviceNode& node : nodes_) {
    if (NamesEqual(node.adapter.guid, guid)) return &node;
  }
  return nullptr;
}

uint32_t DeviceInventory::DevInstOfScenarioAdapter(size_t index) const {
  for (const DeviceNode& node : nodes_) {
    // A negative index marks a device that stands for no scenario adapter. It is tested before the
    // cast, since -1 as a size_t would turn into a huge number.
    if (node.scenarioIndex >= 0 && static_cast<size_t>(node.scenarioIndex) == index) return node.devInst;
  }
  return 0;
}

// Fills in the fields that were left open and keeps those that were given. It reserves nothing: a
// generated name counts as taken once Install has added the node, so two calls without an install
// between them can produce the same names.
void DeviceInventory::Complete(AdapterSpec* adapter) const {
  Registry& registry = machine_.Registry();
  auto guidUsed = [&](std::u16string_view guid) { return FindByGuid(guid) != nullptr; };
  // The search starts at the node count plus one and moves on while the generated GUID is taken.
  // With three nodes and no clash the number is 4: the GUID ends in 000000000004 and the MAC in 00
  // 04. When the GUID was given, the number stays as it starts here.
  unsigned number = static_cast<unsigned>(nodes_.size()) + 1;
  if (adapter->guid.empty()) {
    while (guidUsed(Format16("{7D2E0000-4E4C-4D00-8000-%012X}", number))) ++number;
    adapter->guid = Format16("{7D2E0000-4E4C-4D00-8000-%012X}", number);
  }
  if (adapter->mac == std::array<uint8_t, 6>{}) {
    adapter->mac = {0x00, 0xE0, 0x4C, 0x00, static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)};
  }
  if (adapter->description.empty()) {
    switch (adapter->kind) {
      case AdapterKindSpec::PciExpress:
        adapter->description = u"Norvane PCIe GbE Family Controller";
        break;
      case AdapterKindSpec::Usb:
        adapter->description = u"Norvane USB GbE Family Controller";
        break;
      case AdapterKindSpec::TeamVirtual:
        adapter->description = u"Norvane Teaming Virtual Adapter";
        break;
      case AdapterKindSpec::VlanVirtual:
        adapter->description = u"Norvane VLAN Virtual Adapter";
        break;
    }
    // Windows numbers the instances of one description.
    unsigned same = 0;
    for (const DeviceNode& node : nodes_) {
      if (NameStartsWith(node.adapter.description, adapter->description)) ++same;
    }
    // The first device of a description has no number. With one node whose description begins with
    // this text, same is 1 and the new device gets " #2". Comparing the beginning makes nodes that
    // already carry a number count too.
    if (same > 0) adapter->description += Format16(" #%u", same + 1);
  }
  if (adapter->pnpInstanceId.empty()) {
    const nic::ChipVariant* chip = adapter->chip.empty() ? nullptr : nic::FindChipVariant(adapter->chip.c_str());
    const unsigned vendor = chip ? chip->pciVendorId : 0;
    const unsigned device = chip ? chip->pciDeviceId : 0;
    // The subsystem id fills the upper half and its vendor the lower: 0x0123 and 0x7D2E give
    // SUBSYS_01237D2E. Without a known chip the numbers are 0, and the instance part alone tells
    // devices apart.
    const unsigned subsystem =
        chip ? (static_cast<unsigned>(chip->pciSubsystemId) << 16) | chip->pciSubsystemVendorId : 0;
    // n goes into the instance part, added to a base for PCI and as the last six digits for USB.
    // Raising n therefore gives a new instance of the same device id, until FindByInstanceId finds
    // none.
    auto physicalId = [&](unsigned n) {
      return adapter->kind == AdapterKindSpec::PciExpress
                 ? Format16("PCI\\VEN_%04X&DEV_%04X&SUBSYS_%08X&REV_01\\4&%08X&0&00E0", vendor, device, subsystem,
                            0x1F3C2A00u + n)
                 : Format16("USB\\VID_%04X&PID_%04X\\00E04C%06X", vendor, device, n);
    };
    if (!IsVirtual(adapter->kind)) {
      unsigned n = number;
      while (FindByInstanceId(physicalId(n)) != nullptr) ++n;
      adapter->pnpInstanceId = physicalId(n);
    } else {
      // Takes the lowest free number, so ROOT\NET\0000 is given out again once its device has been
      // removed.
      unsigned root = 0;
      while (FindByInstanceId(Format16("ROOT\\NET\\%04u", root)) != nullptr) ++root;
      adapter->pnpInstanceId = Format16("ROOT\\NET\\%04u", root);
    }
  }
  if (adapter->driverKey.empty()) {
    unsigned key = 0;
    // A key is taken when it exists in the registry or when a node names it. The registry test
    // also covers Class keys that no node of this inventory owns, which WriteRegistry would
    // otherwise overwrite.
    auto keyUsed = [&](const std::u16string& driverKey) {
      if (registry.Find(kClassKey + driverKey) != nullptr) return true;
      return std::any_of(nodes_.begin(), nodes_.end(),
                         [&](const DeviceNode& node) { return NamesEqual(node.adapter.driverKey, driverKey); });
    };
    while (keyUsed(kNetClassGuidText + Format16("\\%04u", key))) ++key;
    adapter->driverKey = kNetClassGuidText + Format16("\\%04u", key);
  }
  if (adapter->connectionName.empty()) {
    auto nameUsed = [&](std::u16string_view name) {
      return std::any_of(nodes_.begin(), nodes_.end(),
                         [&](const DeviceNode& node) { return NamesEqual(node.adapter.connectionName, name); });
    };
    // The first connection is plain "Ethernet" and the next ones "Ethernet 2", "Ethernet 3". The
    // lowest free name is used, so a removal makes its name available again.
    if (!nameUsed(u"Ethernet")) {
      adapter->connectionName = u"Ethernet";
    } else {
      unsigned n = 2;
      while (nameUsed(Format16("Ethernet %u", n))) ++n;
      adapter->connectionName = Format16("Ethernet %u", n);
    }
  }
}

// Expects an adapter that Complete has filled in. The driver key and the GUID are parts of the
// paths, and without them the values would land on a parent key shared by the adapters.
void DeviceInventory::WriteRegistry(const AdapterSpec& adapter, const InstallOptions& options) {
  Registry& registry = machine_.Registry();
  const std::u16string componentId = ComponentIdOf(adapter, VistaOrLater(machine_.Os()));
  if (!adapter.pnpInstanceId.empty()) {
    const std::u16string enumKey = kEnumKey + adapter.pnpInstanceId;
    registry.SetString(enumKey, u"Driver", adapter.driverKey);
    registry.SetString(enumKey, u"ClassGUID", kNetClassGuidText);
    registry.SetString(enumKey, u"Class", u"Net");
    registry.SetString(enumKey, u"DeviceDesc", adapter.description);
    registry.SetMultiString(enumKey, u"HardwareID", {componentId});
    // The flag must be in the registry as well as in the node: SetEnabled derives the state from
    // the registry, and would take a device installed as disabled for an enabled one.
    if (options.disabled) registry.SetDword(enumKey, u"ConfigFlags", kConfigFlagDisabled);
    registry.Create(enumKey + u"\\" + kDeviceParameters);
  }
  const std::u16string classKey = kClassKey + adapter.driverKey;
  registry.SetString(classKey, u"NetCfgInstanceId", adapter.guid);
  registry.SetString(classKey, u"DriverDesc", adapter.description);
  registry.SetString(classKey, u"ComponentId", componentId);
  registry.SetString(classKey, u"MatchingDeviceId", componentId);
  registry.SetString(classKey, u"DeviceInstanceID", adapter.pnpInstanceId);
  registry.SetString(classKey, u"ProviderName", adapter.driverProvider);
  registry.SetString(classKey, u"DriverVersion", adapter.driverVersion);
  registry.SetString(classKey, u"DriverDate", adapter.driverDate);
  // Install raises installs_ after this call, so a first install without an INF path of its own
  // gets oem7.inf. The number counts installs, including those that brought a path, and a removal
  // does not lower it.
  const std::u16string infPath =
      adapter.infPath.empty() ? u"oem" + Utf8ToUtf16(std::to_string(kFirstOemInfNumber + installs_)) + u".inf"
                              : adapter.infPath;
  registry.SetString(classKey, u"InfPath", infPath);
  // The INF the driver was installed from, in the INF directory; a file of
  // that name the scenario brought is the one.
  if (infPath.find_first_of(u"\\/") == std::u16string::npos && FindInfFile(infPath) == nullptr) {
    // Reached for a bare file name that is not in the directory yet; a path with a separator names
    // a file elsewhere. Remove leaves the entry in the directory.
    AddInfFile(infPath, DriverInfText(adapter));
  }
  if (options.vlanId) registry.SetString(classKey, u"VlanID", Utf8ToUtf16(std::to_string(*options.vlanId)));

  const std::u16string connectionKey = kNetworkKey + std::u16string(kNetClassGuidText) + u"\\" + adapter.guid + u"\\Connection";
  registry.SetString(connectionKey, u"Name", adapter.connectionName);
  registry.SetString(connectionKey, u"PnpInstanceID", adapter.pnpInstanceId);

  // One address: a DHCP lease is kept in DhcpIPAddress, a static address in
  // IPAddress (which a DHCP interface leaves at 0.0.0.0).
  const std::u16string tcpipKey = kTcpipInterfacesKey + adapter.guid;
  registry.SetDword(tcpipKey, u"EnableDHCP", adapter.dhcp ? 1 : 0);
  if (adapter.dhcp) {
    registry.SetMultiString(tcpipKey, u"IPAddress", {u"0.0.0.0"});
    registry.SetMultiString(tcpipKey, u"SubnetMask", {u"0.0.0.0"});
    registry.SetString(tcpipKey, u"DhcpIPAddress", Utf8ToUtf16(adapter.ipAddress));
    registry.SetString(tcpipKey, u"DhcpSubnetMask", u"255.255.255.0");
  } else {
    registry.SetMultiString(tcpipKey, u"IPAddress", {Utf8ToUtf16(adapter.ipAddress)});
    registry.SetMultiString(tcpipKey, u"SubnetMask", {u"255.255.255.0"});
  }
}

void DeviceInventory::RemoveRegistry(const AdapterSpec& adapter) {
  Registry& registry = machine_.Registry();
  if (!adapter.pnpInstanceId.empty()) {
    Registry::Key* instance = registry.Find(kEnumKey + adapter.pnpInstanceId);
    // The parent has to be read before the instance key is deleted. For ROOT\NET\0000 it is
    // Enum\ROOT\NET, which goes as well if it has neither subkeys nor values left; Enum\ROOT
    // stays.
    Registry::Key* deviceId = instance != nullptr ? instance->parent : nullptr;
    registry.DeleteKey(instance);
    // The device id's key goes with its last instance; the enumerator's stays.
    if (deviceId != nullptr && deviceId->subkeys.empty() && deviceId->values.empty() && deviceId->parent != nullptr &&
        deviceId->parent != registry.Find(u"SYSTEM\\CurrentControlSet\\Enum")) {
      registry.DeleteKey(deviceId);
    }
    registry.DeleteKey(kProfileEnumKey + adapter.pnpInstanceId);
  }
  registry.DeleteKey(kClassKey + adapter.driverKey);
  registry.DeleteKey(kNetworkKey + std::u16string(kNetClassGuidText) + u"\\" + adapter.guid);
  registry.DeleteKey(kTcpipInterfacesKey + adapter.guid);
}

// The node must be an element of nodes_, because its position is found by subtracting addresses; a
// copy would give a meaningless index. If the adapter already has a record nothing is added, so
// callers need not look first.
void DeviceInventory::AddIpRecord(const DeviceNode& node) {
  std::vector<IpAdapterFact>& records = machine_.IpAdapters();
  if (std::any_of(records.begin(), records.end(), [&](const IpAdapterFact& f) { return IsRecordOf(f, node.adapter); })) {
    return;
  }
  IpAdapterFact fact;
  fact.type = os::MIB_IF_TYPE_ETHERNET;
  fact.adapterName = Utf16ToAnsi(node.adapter.guid);
  fact.description = Utf16ToAnsi(node.adapter.description);
  fact.mac = node.adapter.mac;
  fact.ipAddress = node.adapter.ipAddress;
  // Records stay in the order their devices were installed, before the
  // records that belong to no device (dial-up connections).
  const size_t position = static_cast<size_t>(&node - nodes_.data());
  // With devices 0, 1 and 2 and records for 0, 2 and a dial-up connection, adding device 1 stops
  // at the record of 2 and goes in before it. A record without a device counts as later, which
  // keeps such records last. If nothing is later, the new record is appended.
  auto later = [&](const IpAdapterFact& record) {
    for (size_t i = 0; i < nodes_.size(); ++i) {
      if (IsRecordOf(record, nodes_[i].adapter)) return i > position;
    }
    return true;
  };
  records.insert(std::find_if(records.begin(), records.end(), later), std::move(fact));
}

// Does nothing when there is no record, so callers may use it whatever state the device was in.
void DeviceInventory::RemoveIpRecord(const DeviceNode& node) {
  std::vector<IpAdapterFact>& records = machine_.IpAdapters();
  records.erase(std::remove_if(records.begin(), records.end(),
                               [&](const IpAdapterFact& f) { return IsRecordOf(f, node.adapter); }),
                records.end());
}

// Call it after the change, so that the code shows the new state, but while the node still exists:
// Remove traces before it erases. An absent device is recorded with the code 0.
void DeviceInventory::Trace(const DeviceNode& node, const char* change) {
  TraceEvent event;
  event.kind = "device_node";
  event.code = node.present ? node.Status() : 0;
  event.result = 1;
  event.text = Utf16ToUtf8(node.adapter.pnpInstanceId);
  event.detail = change;
  event.adapter = node.modelSlot;
  event.timeMs = machine_.Clock().NowMs();
  machine_.Trace().Record(std::move(event));
}

// The steps that can fail come first. When the id or GUID is taken or the model refuses the
// adapter, 0 is returned before a registry key, node or IP record exists. The adapter is taken by
// value, as Complete fills in this copy.
uint32_t DeviceInventory::Install(AdapterSpec adapter, const InstallOptions& options) {
  Complete(&adapter);
  if (FindByInstanceId(adapter.pnpInstanceId) != nullptr || FindByGuid(adapter.guid) != nullptr) return 0;
  DeviceNode node;
  node.adapter = adapter;
  node.present = adapter.present;
  node.disabled = options.disabled;
  node.hidden = options.hidden;
  node.scenarioIndex = options.scenarioIndex;
  if (!options.withoutMiniport) {
    node.modelSlot = nic::AddAdapter(machine_.Devices(), ModelConfigOf(adapter));
    if (node.modelSlot < 0) return 0;
  }
  // The configuration passed to AddAdapter has no field set for a disabled device, so the miniport
  // is stopped right after it has been added.
  if (node.disabled && node.modelSlot >= 0) nic::SetAdapterStarted(machine_.Devices(), static_cast<uint32_t>(node.modelSlot), false);
  WriteRegistry(adapter, options);
  ++installs_;
  node.devInst = nextDevInst_++;
  // The node has to be in nodes_ before its IP record is made, because AddIpRecord uses its place
  // in the vector. The moved-from local must not be used after this.
  nodes_.push_back(std::move(node));
  const DeviceNode& installed = nodes_.back();
  if (installed.Started()) AddIpRecord(installed);
  // This depends on presence alone, so a device installed as disabled still gets its network
  // component.
  if (installed.present) AddInstalledAdapterComponent(machine_.NetCfg(), machine_, installed.adapter);
  Trace(installed, "installed");
  return installed.devInst;
}

// Keeps the node and the model in step; a node without a miniport just records the binding.
// Completions are collected at once, in case the change ended requests that were waiting.
bool DeviceInventory::SetProtocolBound(std::u16string_view guid, bool bound) {
  const DeviceNode* found = FindByGuid(guid);
  if (found == nullptr) return false;
  DeviceNode* node = FindMutable(found->devInst);
  node->adapter.bound = bound;
  if (node->modelSlot >= 0) {
    nic::SetAdapterBoundToProtocol(machine_.Devices(), static_cast<uint32_t>(node->modelSlot), bound);
    machine_.CollectIoCompletions();
  }
  return true;
}

// The IP record alone stands for this binding; nothing is stored in the node. Binding a device
// that is not started succeeds without adding a record.
bool DeviceInventory::SetTcpipBound(std::u16string_view guid, bool bound) {
  const DeviceNode* node = FindByGuid(guid);
  if (node == nullptr) return false;
  if (!bound) {
    RemoveIpRecord(*node);
  } else if (node->Started()) {
    AddIpRecord(*node);
  }
  return true;
}

// Each step that needs the node's GUID, registry paths or model slot runs before the erase. The
// erase destroys the node and moves the later ones down, so pointers to them are stale afterwards,
// while their devInst values still hold.
bool DeviceInventory::Remove(uint32_t devInst) {
  DeviceNode* node = FindMutable(devInst);
  if (node == nullptr) return false;
  RemoveIpRecord(*node);
  if (node->modelSlot >= 0) nic::RemoveAdapter(machine_.Devices(), static_cast<uint32_t>(node->modelSlot));
  // Reads that were waiting on the device have failed.
  machine_.CollectIoCompletions();
  machine_.NetCfg().RemoveAdapterComponent(node->adapter.guid);
  RemoveRegistry(node->adapter);
  Trace(*node, "removed");
  nodes_.erase(nodes_.begin() + (node - nodes_.data()));
  return true;
}

// Changes one of the two flags, then works the state out from both. If both are set, clearing
// ConfigFlags leaves the profile's bit: the device stays disabled, and the call returns true
// without touching the miniport.
bool DeviceInventory::SetEnabled(uint32_t devInst, bool enabled, bool configSpecific) {
  DeviceNode* node = FindMutable(devInst);
  if (node == nullptr || !node->present) return false;
  Registry& registry = machine_.Registry();
  const std::u16string enumKey = kEnumKey + node->adapter.pnpInstanceId;
  const std::u16string profileKey = kProfileEnumKey + node->adapter.pnpInstanceId;
  const std::u16string& flagKey = configSpecific ? profileKey : enumKey;
  const char16_t* flagName = configSpecific ? u"CSConfigFlags" : u"ConfigFlags";
  const uint32_t bit = configSpecific ? kCsConfigFlagDisabled : kConfigFlagDisabled;
  // Reading the value first keeps its other bits: 0x5 becomes 0x4 on enabling and 0x5 again on
  // disabling.
  uint32_t flags = DwordOf(registry.GetValue(flagKey, flagName));
  flags = enabled ? (flags & ~bit) : (flags | bit);
  registry.SetDword(flagKey, flagName, flags);
  // Disabled in either place is disabled.
  const bool disabled = (DwordOf(registry.GetValue(enumKey, u"ConfigFlags")) & kConfigFlagDisabled) != 0 ||
                        (DwordOf(registry.GetValue(profileKey, u"CSConfigFlags")) & kCsConfigFlagDisabled) != 0;
  // With the state unchanged, the miniport is not started or stopped again, the restart count
  // stays and no event is traced. The flag has been written all the same.
  if (disabled == node->disabled) return true;
  node->disabled = disabled;
  if (node->modelSlot >= 0) {
    nic::SetAdapterStarted(machine_.Devices(), static_cast<uint32_t>(node->modelSlot), !disabled);
    machine_.CollectIoCompletions();
  }
  if (disabled) {
    RemoveIpRecord(*node);
  } else {
    // Enabling counts as a restart, as Restart does, so a changed count shows that the device has
    // started anew.
    ++node->restarts;
    AddIpRecord(*node);
  }
  Trace(*node, disabled ? "disabled" : "enabled");
  return true;
}

bool DeviceInventory::Restart(uint32_t devInst) {
  DeviceNode* node = FindMutable(devInst);
  if (node == nullptr || !node->present) return false;
  // Stopping and starting the miniport here would bring up a device that its flags keep disabled.
  // The call succeeds without a restart, a count or an event.
  if (node->disabled) return true;
  if (node->modelSlot >= 0) {
    const uint32_t slot = static_cast<uint32_t>(node->modelSlot);
    // The IP record stays in place, since the device ends in the state it began in. Completions
    // are collected once, after both steps.
    nic::SetAdapterStarted(machine_.Devices(), slot, false);
    nic::SetAdapterStarted(machine_.Devices(), slot, true);
    machine_.CollectIoCompletions();
  }
  ++node->restarts;
  Trace(*node, "restarted");
  return true;
}

// The node, its devInst and its registry keys outlive an absence, so the same device can come
// back. The model is told on each call, but the IP record and the trace follow only a real change.
bool DeviceInventory::SetPresent(uint32_t devInst, bool present) {
  DeviceNode* node = FindMutable(devInst);
  if (node == nullptr) return false;
  if (node->modelSlot >= 0) nic::SetAdapterPresent(machine_.Devices(), static_cast<uint32_t>(node->modelSlot), present);
  if (node->present == present) return true;
  node->present = present;
  if (node->Started()) {
    AddIpRecord(*node);
  } else {
    RemoveIpRecord(*node);
  }
  Trace(*node, present ? "arrived" : "gone");
  return true;
}

// The MAC is held in three places, the node, the model's configuration and the IP record, and they
// are updated together so that queries agree. The registry is not written. Passing no vlanId
// clears the one in use.
bool DeviceInventory::ApplyStartSettings(uint32_t devInst, const std::array<uint8_t, 6>& mac,
                                         std::u16string parentGuid, std::optional<uint32_t> vlanId) {
  DeviceNode* node = FindMutable(devInst);
  if (node == nullptr) return false;
  node->adapter.mac = mac;
  node->parentGuid = std::move(parentGuid);
  node->runningVlanId = vlanId;
  if (node->modelSlot >= 0) {
    std::copy(mac.begin(), mac.end(), machine_.Devices().adapters[node->modelSlot].config.mac);
  }
  for (IpAdapterFact& fact : machine_.IpAdapters()) {
    if (IsRecordOf(fact, node->adapter)) fact.mac = mac;
  }
  return true;
}

// Gives no slot for a path outside the prefix, an unknown GUID, a device that is not started or
// one without a miniport. The result is optional because 0 is a valid slot.
std::optional<uint32_t> DeviceInventory::MiniportOfDeviceObject(std::u16string_view ntPath) const {
  constexpr std::u16string_view kPrefix = u"\\Device\\";
  if (!NameStartsWith(ntPath, kPrefix)) return std::nullopt;
  const DeviceNode* node = FindByGuid(ntPath.substr(kPrefix.size()));
  if (node == nullptr || !node->Started() || node->modelSlot < 0) return std::nullopt;
  return static_cast<uint32_t>(node->modelSlot);
}

bool DeviceInventory::InstallService(ServiceRecord service, uint32_t errorControl) {
  // Both cases are refused before anything is written. An empty name would put the values on the
  // Services key itself, and a taken one would overwrite another service's settings.
  if (machine_.FindService(service.name) != nullptr || service.name.empty()) return false;
  Registry& registry = machine_.Registry();
  const std::u16string key = u"SYSTEM\\CurrentControlSet\\Services\\" + service.name;
  registry.SetDword(key, u"Type", service.serviceType);
  registry.SetDword(key, u"Start", service.startType);
  registry.SetDword(key, u"ErrorControl", errorControl);
  registry.SetString(key, u"ImagePath", service.binaryPath);
  // The record always ends up with a display name, while the registry gets the value only when it
  // differs from the service's name.
  if (service.displayName.empty()) service.displayName = service.name;
  if (service.displayName != service.name) registry.SetString(key, u"DisplayName", service.displayName);
  machine_.Services().push_back(std::move(service));
  return true;
}

bool DeviceInventory::RemoveService(std::u16string_view name) {
  std::vector<ServiceRecord>& services = machine_.Services();
  auto found = std::find_if(services.begin(), services.end(),
                            [&](const ServiceRecord& service) { return NamesEqual(service.name, name); });
  if (found == services.end()) return false;
  // The key goes first because its path is built from the record, which the erase destroys.
  machine_.Registry().DeleteKey(u"SYSTEM\\CurrentControlSet\\Services\\" + found->name);
  services.erase(found);
  return true;
}

// Text for a name that is already there replaces the old text in place, so no second entry appears
// and the order of the files stays the same.
void DeviceInventory::AddInfFile(std::u16string name, std::string text) {
  for (auto& [existing, content] : infFiles_) {
    if (NamesEqual(existing, name)) {
      content = std::move(text);
      return;
    }
  }
  infFiles_.emplace_back(std::move(name), std::move(text));
}

bool DeviceInventory::RemoveInfFile(std::u16string_view name) {
  for (auto it = infFiles_.begin(); it != infFiles_.end(); ++it) {
    if (NamesEqual(it->first, name)) {
      infFiles_.erase(it);
      return true;
    }
  }
  return false;
}

// The pointer leads into infFiles_ and holds until a file is added or removed. A file without text
// still gives a pointer, so test for null and not for emptiness.
const std::string* DeviceInventory::FindInfFile(std::u16string_view name) const {
  for (const auto& [existing, content] : infFiles_) {
    if (NamesEqual(existing, name)) return &content;
  }
  return nullptr;
}

}  // namespace sim
