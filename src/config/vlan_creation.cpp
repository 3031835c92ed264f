/*
 * Creates a VLAN virtual adapter above a physical one and keeps the file of saved GUID and id
 * pairs. AddVlan records which virtual adapters exist, has the driver installed by the device
 * console or, on Windows XP, by a COM configuration object, and then finds the new adapter as the
 * one missing from that record. It next writes the VLAN id to the registry and the saved file, and
 * changes bindings between a stop and a start of both adapters. Indexes are resolved through the
 * adapter table in State(), so an enumeration has to come first.
 */
#include "config/vlan_creation.h"

#include <cstdio>
#include <cstring>

#include "api/lanoric.h"
#include "channel/adapter_enumeration.h"
#include "channel/os_generation.h"
#include "config/bindings.h"
#include "config/net_device_walk.h"
#include "config/netcfg.h"
#include "config/tool_runner.h"
#include "config/virtual_miniport_registry.h"
#include "config/vlan_listing.h"
#include "hw/chip_type.h"
#include "util/export_guard.h"
#include "util/guid_text.h"
#include "util/message_box.h"
#include "util/process_state.h"
#include "util/registry_key.h"
#include "util/wide_string.h"

namespace lanoric {

namespace {

constexpr os::DWORD kInstanceIdBytes = 520;
constexpr char16_t kXpVlanServiceKey[] = u"SYSTEM\\CurrentControlSet\\Services\\KWLVLAN";
constexpr char16_t kXpVlanProtocol[] = u"KWL_VLAN_PT";
constexpr char16_t kFarWakeService[] = u"KWN_FarWake60";
// The component id the XP VLAN driver takes without being told, and the ids
// it accepts by itself.
constexpr std::u16string_view kXpNativeComponent = u"pci\\ven_7d2e&dev_4A50";
constexpr std::u16string_view kXpAcceptedComponents[] = {
    u"pci\\ven_7d2e&dev_4A30",
    u"pci\\ven_7d2e&dev_4A40",
    u"pci\\ven_7d2e&dev_4A60",
};
// AddVlan writes "0" as the header-data split of these chips and DeleteVlan writes "1" again. Both
// ask HeaderSplitChip, so one list keeps them in step.
constexpr int kHeaderSplitChips[] = {43, 44, 49};

const LanoricWChar* Wide(const std::u16string& text) { return reinterpret_cast<const LanoricWChar*>(text.c_str()); }

// The size is in bytes, two per UTF-16 unit. "100" takes 8 bytes with its terminator and 6
// without.
void WriteString(os::HKEY key, const char16_t* name, const std::u16string& text, bool terminated) {
  os::RegSetValueExW(key, name, 0, os::REG_SZ, reinterpret_cast<const os::BYTE*>(text.c_str()),
                     static_cast<os::DWORD>((text.size() + (terminated ? 1 : 0)) * 2));
}

// Reads one line of at most kMaxSavedLineChars characters; the rest of a
// longer line is passed over. False at the end of the file.
bool ReadSavedLine(std::FILE* file, std::string* line) {
  // Characters past the limit are still consumed, so the next call starts at a real line start. A
  // last line without a newline still counts as read, because `any` is set by its first character.
  line->clear();
  int c = 0;
  bool any = false;
  while ((c = std::fgetc(file)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (line->size() < kMaxSavedLineChars) line->push_back(static_cast<char>(c));
  }
  return any;
}

// ParseSavedLine reads this form back, so the two must change together. UpdateSavedVlanId also
// relies on the newline being the last character.
std::string SavedLine(const os::GUID& adapter, uint16_t vlanId) {
  return LowBytes(GuidToRegistryString(adapter)) + "," + std::to_string(vlanId) + "\n";
}

// The device console's install command of the generation; nothing on
// Windows XP, where the VLAN protocol's configuration object installs.
const char16_t* InstallParameters() {
  // Each test also holds for later systems, so they must run from the newest to the oldest. Tested
  // first, the Vista line would be taken on Windows 10 too.
  if (OsIsWin10OrLater()) return u"INSTALL IM\\KWVLANPT\\KwVlan640.inf KWN_VLANMP";
  if (OsIsWin8OrLater()) return u"INSTALL IM\\KWVLANPT\\KwVlan630.inf KWN_VLANMP";
  if (OsIsWin7OrLater()) return u"INSTALL IM\\KWVLANPT\\KwVlan620.inf KWN_VLANMP";
  if (OsIsVistaOrLater()) return u"INSTALL IM\\KWVLANPT\\KwVlan60.inf KWN_VLANMP";
  return nullptr;
}

// Searches for the virtual adapter that is not in `known`, counting the
// unsuccessful searches in `misses`; false when the budget is spent.
bool SearchNewVirtualAdapter(const LanoricGuid& physical, int expected, const LanoricGuid* known, int* misses,
                             LanoricGuid* found) {
  // `misses` belongs to the caller and is not reset here, so several searches can share one
  // budget. After 12 misses in a first search, a second one gives up at its 18th, the 30th in all.
  for (;;) {
    if (GetVirtualMiniportGUID(physical, found, expected, known) == 1) return true;
    if (++*misses >= kMaxUnsuccessfulSearches) return false;
  }
}

int AddVlan(int64_t adapterIndex, uint16_t vlanId) {
  if (vlanId > kMaxVlanId) return 0;
  std::optional<std::u16string> physicalId = AdapterIdAtIndex(adapterIndex);
  if (!physicalId) return 0;
  State().virtualAdapterKind = kVirtualKindVlan;
  const int chipType = hw::CurrentChipType();
  const LanoricGuid physical = ToLanoricGuid(*ParseGuidString(*physicalId));

  LanoricGuid known[LANORIC_MAX_KNOWN_VIRTUAL_MINIPORTS] = {};
  // This has to be taken before the install: the new adapter is recognised only by its absence
  // from `known`. With 2 adapters present, the search below expects 3.
  const int existing = GetVirtualAdapterNumber(known);
  // A list the known GUIDs do not fit cannot tell the new adapter apart.
  if (existing < 0 || existing >= LANORIC_MAX_KNOWN_VIRTUAL_MINIPORTS) return 0;
  const int expected = existing + 1;

  // A null command means Windows XP. Neither branch's result is looked at; whether the install
  // worked is decided by the search for a new adapter.
  if (const char16_t* parameters = InstallParameters()) {
    RunDeviceConsoleAndWait(parameters, kVlanInstallWaitMs);
  } else {
    AddVlan_XP(physical);
  }

  LanoricGuid added{};
  int misses = 0;
  if (!SearchNewVirtualAdapter(physical, expected, known, &misses, &added)) return 0;
  // The adapter must be found again after a pause, and the second search's GUID is the one used
  // from here on. Both searches draw on the same `misses`.
  os::Sleep(kSettleBetweenSearchesMs);
  if (!SearchNewVirtualAdapter(physical, expected, known, &misses, &added)) return 0;

  RegAddVirMiniport(physical, added, 0, nullptr);
  RegAddVlanID(added, vlanId);
  // The new pair is appended before the file is read back, so the loop below can cover it together
  // with the older ones.
  AppendSavedVlanId(ToOsGuid(added), vlanId);
  // Every recorded VLAN gets its id again, at most as many as there are now.
  for (const SavedVlanId& saved : ReadSavedVlanIds(expected)) WriteVlanId(saved.adapter, saved.vlanId);

  // First half of a restart of both adapters. The matching calls with 1 stand at the end, so the
  // binding and header-split changes fall in between; a return added in between would leave the
  // adapters without their second half.
  ReloadTeamPhyDriver(physical, 0);
  ReloadTeamPhyDriver(added, 0);

  // The added null and the one c_str() supplies end the text twice, which makes it a list of one
  // id.
  const std::u16string ids = *physicalId + u'\0';
  ChkbindTeaming_Ptl(Wide(ids));
  RunToolAndWait(kDisableCommand);

  const os::GUID physicalGuid = ToOsGuid(physical);
  const os::GUID addedGuid = ToOsGuid(added);
  // The VLAN protocol is set to false on the new virtual adapter itself; DeleteVlan sets it to
  // true again before the adapter is removed. On Windows XP the protocol has another name.
  if (OsIsVistaOrLater()) {
    SetBindings(false, addedGuid, u"kwn_vlanpt");
    SetBindings(false, addedGuid, kFarWakeService);
  } else {
    SetBindings(true, physicalGuid, u"kwn_kwndpt5x");
    SetBindings(false, addedGuid, kXpVlanProtocol);
    SetBindings(false, addedGuid, kFarWakeService);
  }
  if (Win7OrLaterByGeneration() && HeaderSplitChip(chipType)) {
    static const char16_t kOff[] = u"0";
    RegHeaderDataSplit(physical, reinterpret_cast<const LanoricWChar*>(kOff));
  }
  ReloadTeamPhyDriver(physical, 1);
  ReloadTeamPhyDriver(added, 1);
  return 0;
}

// Adds the current adapter's component id to the XP VLAN driver's list of
// accepted adapters, unless the driver takes it anyway.
void AcceptCurrentComponent() {
  RegistryKey service;
  if (service.Open(os::HKEY_LOCAL_MACHINE, kXpVlanServiceKey, os::KEY_ALL_ACCESS) != os::ERROR_SUCCESS) return;
  LanoricWChar buffer[LANORIC_DRIVER_VALUE_CHARS] = {};
  if (API_GetComponentID(buffer) != 1) return;
  // The length is looked for within the buffer's own size, so the string cannot run past it.
  const std::u16string id(AsUtf16(buffer), WideLengthInSlot(AsUtf16(buffer), LANORIC_DRIVER_VALUE_CHARS));
  if (EqualsIgnoreCase(id, kXpNativeComponent)) return;
  for (std::u16string_view accepted : kXpAcceptedComponents) {
    if (EqualsIgnoreCase(id, accepted)) return;
  }
  // An absent list is an empty one; a list that is there but cannot be read
  // stays as it is rather than be replaced by this id alone.
  const std::optional<std::vector<std::u16string>> listed = service.TryReadMultiString(u"CustomId");
  if (!listed) return;
  const std::vector<std::u16string>& old = *listed;
  for (const std::u16string& item : old) {
    if (EqualsIgnoreCase(item, id)) return;
  }
  // Builds a REG_MULTI_SZ value: each item ends in a null and one more null ends the list. The new
  // id goes first, so old item A and new id B give B, null, A, null, null, which is 5 units or 10
  // bytes for one-letter ids.
  std::u16string list = id + u'\0';
  for (const std::u16string& item : old) list += item + u'\0';
  list += u'\0';
  os::RegSetValueExW(service.Get(), u"CustomId", 0, os::REG_MULTI_SZ, reinterpret_cast<const os::BYTE*>(list.data()),
                     static_cast<os::DWORD>(list.size() * 2));
}

template <class Interface>
void Release(Interface*& object) {
  // The pointer is taken by reference and cleared, so a second call on the same variable does
  // nothing.
  if (object != nullptr) object->Release();
  object = nullptr;
}

// The VLAN protocol's configuration object asked to add a VLAN adapter above
// `physical`.
os::HRESULT AskConfigurationObject(os::INetCfg* netCfg, os::INetCfgComponent* protocol, const os::GUID& physical) {
  void* created = nullptr;
  // The object is created as IUnknown and then asked for two interfaces. INetCfgComponentControl
  // must be initialized with the protocol and the INetCfg before IKwlVlanConfig is asked to add
  // the adapter. `result` holds the outcome of the last step reached.
  os::HRESULT result = os::CoCreateInstance(os::CLSID_KwlVlanConfig, nullptr, os::CLSCTX_INPROC_SERVER,
                                            os::IID_IUnknown, &created);
  if (result < 0 || created == nullptr) return result < 0 ? result : os::E_UNEXPECTED;
  auto* object = static_cast<os::IUnknown*>(created);
  void* controlObject = nullptr;
  result = object->QueryInterface(os::IID_INetCfgComponentControl, &controlObject);
  if (result >= 0 && controlObject != nullptr) {
    auto* control = static_cast<os::INetCfgComponentControl*>(controlObject);
    result = control->Initialize(protocol, netCfg, 0);
    if (result >= 0) {
      void* vlanObject = nullptr;
      result = object->QueryInterface(os::IID_IKwlVlanConfig, &vlanObject);
      if (result >= 0 && vlanObject != nullptr) {
        auto* vlan = static_cast<os::IKwlVlanConfig*>(vlanObject);
        result = vlan->AddVlanAdapter(&physical);
        Release(vlan);
      }
    }
    Release(control);
  }
  Release(object);
  return result;
}

// The component id and the protocol binding on the physical adapter are put in place before the
// configuration object runs. The result is 1 only when the last COM step gave exactly S_OK;
// S_FALSE counts as failure.
int AddVlanXp(const LanoricGuid& physical) {
  AcceptCurrentComponent();
  const os::GUID physicalGuid = ToOsGuid(physical);
  SetBindings(true, physicalGuid, kXpVlanProtocol);
  const os::HRESULT started = os::CoInitialize(nullptr);
  if (started != os::S_OK) {
    // COM already runs on this thread: this start counts and is undone.
    if (started >= 0) os::CoUninitialize();
    ShowMessageBox("Fail to initialize COM.");
    return 0;
  }
  os::INetCfg* netCfg = nullptr;
  os::HRESULT result = GetNetCfg(true, &netCfg);
  if (result < 0 || netCfg == nullptr) {
    char text[64];
    std::snprintf(text, sizeof text, "Fail to get INetCfg, hr=%x", static_cast<unsigned>(result));
    ShowMessageBox(text);
  } else {
    os::INetCfgComponent* protocol = nullptr;
    result = netCfg->FindComponent(kXpVlanProtocol, &protocol);
    if (result != os::S_OK || protocol == nullptr) {
      // FindComponent can succeed without a component to use. Turning S_OK into S_FALSE keeps the
      // checks at the end from taking that for success.
      if (result == os::S_OK) result = os::S_FALSE;
      ShowMessageBox("Not found VLAN_PROT_TAG");
    } else {
      result = AskConfigurationObject(netCfg, protocol, physicalGuid);
    }
    // COM references go in reverse order: the component, then the INetCfg, and CoUninitialize only
    // after both.
    Release(protocol);
    ReleaseNetCfg(true, netCfg);
  }
  os::CoUninitialize();
  // A missing write lock can be cured by closing another program, so it gets its own text. This
  // runs for a failure at any step above, also after an earlier box has been shown.
  if (result == os::NETCFG_E_NO_WRITE_LOCK) {
    ShowMessageBox("The Network Configuration Interface is locked.\r\nPlease close other programs first.");
  } else if (result != os::S_OK) {
    ShowMessageBox("Failed to add a virtual adapter.\r\nPlease reboot your compurter and try again.\r\n");
  }
  return result == os::S_OK ? 1 : 0;
}

}  // namespace

bool HeaderSplitChip(int chipType) {
  for (int chip : kHeaderSplitChips) {
    if (chip == chipType) return true;
  }
  return false;
}

bool Win7OrLaterByGeneration() {
  switch (CurrentDriverGeneration()) {
    case DriverGeneration::Gen640:
    case DriverGeneration::Gen630:
      return true;
    case DriverGeneration::Gen60:
      // The 6.0 generation alone does not settle the question, so the system version decides here.
      return OsIsWin7OrLater();
    case DriverGeneration::Gen5x:
      break;
  }
  return false;
}

std::optional<std::u16string> AdapterIdAtIndex(int64_t index) {
  const AdapterTable& table = State().adapterTable;
  // The negative test comes before the cast, which would turn -1 into a huge unsigned number. Both
  // the table's size and the count of the last enumeration limit the index.
  if (index < 0 || index >= kAdapterSlots || static_cast<uint64_t>(index) >= table.totalCount) return std::nullopt;
  const int slot = static_cast<int>(index);
  const std::u16string_view description(table.descriptions[slot],
                                        WideLengthInSlot(table.descriptions[slot], kAdapterSlotUnits));
  if (StartsWith(description, u"unknown")) return std::nullopt;  // a team entry has no device of its own
  const std::u16string name = DeviceNameInSlot(slot);
  // The first eight characters are a prefix before the GUID. A name of 46 characters leaves an id
  // of 38, the length of a GUID string with braces; a name of eight or fewer has nothing after the
  // prefix.
  if (name.size() <= 8) return std::nullopt;
  std::u16string id = name.substr(8, 247);
  // The id names devices by prefix and goes onto tools' command lines: only
  // a GUID string may.
  if (!ParseGuidString(id)) return std::nullopt;
  // Callers dereference ParseGuidString of this id without a test, which holds only because of the
  // check just above.
  return id;
}

std::u16string VlanIdText(uint16_t vlanId) { return Widen(std::to_string(vlanId)); }

void WriteVlanId(const os::GUID& adapter, uint16_t vlanId) {
  const std::u16string text = VlanIdText(vlanId);
  ForEachNetDevice([&](NetDevice& device) {
    std::optional<os::GUID> guid = device.InstanceGuid(kInstanceIdBytes);
    if (!guid || std::memcmp(&*guid, &adapter, sizeof adapter) != 0) return false;
    const os::BYTE* bytes = reinterpret_cast<const os::BYTE*>(text.c_str());
    const os::DWORD size = static_cast<os::DWORD>((text.size() + 1) * 2);
    // Test records how the write went: "1" when the first try succeeded, "2" when VlanID had to be
    // written a second time. It is stored without a terminator, unlike VlanID.
    const char16_t* test = u"1";
    if (os::RegSetValueExW(device.driverKey.Get(), u"VlanID", 0, os::REG_SZ, bytes, size) != os::ERROR_SUCCESS) {
      os::RegSetValueExW(device.driverKey.Get(), u"VlanID", 0, os::REG_SZ, bytes, size);
      test = u"2";
    }
    WriteString(device.driverKey.Get(), u"Test", test, false);
    return false;  // every device with the GUID
  });
}

std::optional<SavedVlanId> ParseSavedLine(std::string_view line) {
  // The split is at the first comma, and ParseVlanId stops at the first character that is no
  // digit. An id part of "100" gives 100, while "4095" makes the whole line invalid.
  const size_t comma = line.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::optional<os::GUID> guid = ParseGuidString(Widen(line.substr(0, comma)));
  if (!guid) return std::nullopt;
  std::optional<uint16_t> vlanId = ParseVlanId(Widen(line.substr(comma + 1)));
  if (!vlanId) return std::nullopt;
  return SavedVlanId{*guid, *vlanId};
}

std::vector<SavedVlanId> ReadSavedVlanIds(int count) {
  std::vector<SavedVlanId> saved;
  // Without this test a negative count would become a huge size_t in the loop below and the whole
  // file would be read.
  if (count <= 0) return saved;
  std::FILE* file = std::fopen(kSavedVlanIdFile, "r");
  if (file == nullptr) return saved;
  std::string line;
  while (saved.size() < static_cast<size_t>(count) && ReadSavedLine(file, &line)) {
    // Only valid pairs count towards `count`; a broken line does not use up a place.
    if (auto pair = ParseSavedLine(line)) saved.push_back(*pair);
  }
  std::fclose(file);
  return saved;
}

bool AppendSavedVlanId(const os::GUID& adapter, uint16_t vlanId) {
  // Append mode creates the file when it is missing and leaves the earlier pairs in place.
  std::FILE* file = std::fopen(kSavedVlanIdFile, "a");
  if (file == nullptr) return false;
  const std::string line = SavedLine(adapter, vlanId);
  std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
  return true;
}

void UpdateSavedVlanId(const os::GUID& adapter, uint16_t vlanId) {
  std::FILE* file = std::fopen(kSavedVlanIdFile, "r");
  if (file == nullptr) return;
  std::string content;
  bool changed = false;
  int c = 0;
  std::string line;
  // Handles one collected line and clears it for the next. A line that already has the new id is
  // copied as it is and does not set `changed`. `newline` is false only for a last line without
  // one, which is kept that way.
  auto finish = [&](bool newline) {
    std::optional<SavedVlanId> pair = ParseSavedLine(line);
    if (pair && std::memcmp(&pair->adapter, &adapter, sizeof adapter) == 0 && pair->vlanId != vlanId) {
      std::string replaced = SavedLine(adapter, vlanId);
      if (!newline) replaced.pop_back();
      content += replaced;
      changed = true;
    } else {
      content += line;
      if (newline) content += '\n';
    }
    line.clear();
  };
  while ((c = std::fgetc(file)) != EOF) {
    if (c == '\n') {
      finish(true);
    } else {
      // No length limit here, unlike ReadSavedLine: foreign lines have to be copied back whole.
      line.push_back(static_cast<char>(c));
    }
  }
  const bool readFailed = std::ferror(file) != 0;
  std::fclose(file);
  if (!line.empty()) finish(false);
  // After a read error `content` may hold only part of the file, so nothing is written.
  if (!changed || readFailed) return;
  // Written beside the file and put in its place, so that a failing write
  // leaves the old pairs rather than a cut file.
  const std::string temporary = std::string(kSavedVlanIdFile) + ".new";
  std::FILE* out = std::fopen(temporary.c_str(), "w");
  if (out == nullptr) return;
  const bool written = std::fwrite(content.data(), 1, content.size(), out) == content.size();
  // Buffered data may reach the disk only in fclose, so its result counts as much as that of
  // fwrite.
  if (std::fclose(out) != 0 || !written) {
    std::remove(temporary.c_str());
    return;
  }
  // On Windows rename fails when the target exists, so the old file has to go first.
  std::remove(kSavedVlanIdFile);
  if (std::rename(temporary.c_str(), kSavedVlanIdFile) != 0) std::remove(temporary.c_str());
}

}  // namespace lanoric

using namespace lanoric;

extern "C" {

int API_AddVlan(uint8_t adapterIndex, uint16_t vlanId) {
  return GuardExport(0, [&] { return AddVlan(adapterIndex, vlanId); });
}

// A result of 1 means the id was in range; it does not tell whether a device with this GUID was
// found.
int RegAddVlanID(LanoricGuid adapter, uint16_t vlanId) {
  return GuardExport(0, [&] {
    if (vlanId > kMaxVlanId) return 0;
    WriteVlanId(ToOsGuid(adapter), vlanId);
    return 1;
  });
}

int RecordGuidAndVID(LanoricGuid adapter, uint16_t vlanId) {
  return GuardExport(0, [&] {
    if (vlanId > kMaxVlanId) return 0;
    AppendSavedVlanId(ToOsGuid(adapter), vlanId);
    return 1;
  });
}

int ReadFileGuidAndVID(int count, LanoricGuid* adapters, uint16_t* vlanIds) {
  return GuardExport(0, [&] {
    if (count > 0 && (adapters == nullptr || vlanIds == nullptr)) return 0;
    const std::vector<SavedVlanId> saved = ReadSavedVlanIds(count);
    // Slots past the last pair read keep what the caller had in them, and the number of pairs is
    // not returned. Presetting the arrays lets a caller tell them apart.
    for (size_t i = 0; i < saved.size(); ++i) {
      adapters[i] = ToLanoricGuid(saved[i].adapter);
      vlanIds[i] = saved[i].vlanId;
    }
    return 1;
  });
}

int AddVlan_XP(LanoricGuid physicalAdapter) {
  return GuardExport(0, [&] { return AddVlanXp(physicalAdapter); });
}

}  // extern "C"
