// Removing a VLAN virtual adapter, changing its VLAN id or MAC address,
// reading the current adapter's VLAN id, and clearing the XP VLAN driver's
// list of accepted adapters.
#include <cstdio>
#include <cstring>
#include <string>

#include "api/lanoric.h"
#include "channel/adapter_enumeration.h"
#include "channel/os_generation.h"
#include "config/bindings.h"
#include "config/net_device_walk.h"
#include "config/netcfg.h"
#include "config/tool_runner.h"
#include "config/virtual_miniport_registry.h"
#include "config/vlan_creation.h"
#include "config/vlan_listing.h"
#include "hw/chip_type.h"
#include "util/export_guard.h"
#include "util/guid_text.h"
#include "util/process_state.h"
#include "util/registry_key.h"
#include "util/wide_string.h"

namespace lanoric {

namespace {

constexpr os::DWORD kInstanceIdBytes = 518;
constexpr os::DWORD kVlanIdBytes = 518;
constexpr os::DWORD kPhysicalSettleMs = 1000;
constexpr char16_t kXpVlanServiceKey[] = u"SYSTEM\\CurrentControlSet\\Services\\KWLVLAN";
constexpr char16_t kAddressDigits[] = u"0123456789abcdef";

// The id must have passed AdapterIdAtIndex: the parsed GUID is dereferenced without a test.
LanoricGuid GuidOfId(const std::u16string& id) { return ToLanoricGuid(*ParseGuidString(id)); }

// The device console's remove command of the generation, and whether it is
// one of the Windows 7 and later ones.
const char16_t* RemoveParameters(bool* win7OrLater) {
  *win7OrLater = true;
  // Newest system first, since each test also holds for later ones. Unlike the install command
  // there is one for Windows XP too, so the result is never null.
  if (OsIsWin10OrLater()) return u" remove IM\\KWVLANPT\\KwVlan640.inf KWN_VLANMP";
  if (OsIsWin8OrLater()) return u" remove IM\\KWVLANPT\\KwVlan630.inf KWN_VLANMP";
  if (OsIsWin7OrLater()) return u" remove IM\\KWVLANPT\\KwVlan620.inf KWN_VLANMP";
  *win7OrLater = false;
  if (OsIsVistaOrLater()) return u" remove IM\\KWVLANPT\\KwVlan60.inf KWN_VLANMP";
  return u" remove IM\\KWVLANPT\\KWLVLAN_MP.INF KWL_VLAN_MP";
}

// Registry value names ignore case, so this is the CustomId list that creation fills. Once it is
// gone, the next creation starts from an empty list. A missing key or value is passed over.
void DeleteCustomIds() {
  RegistryKey service;
  if (service.Open(os::HKEY_LOCAL_MACHINE, kXpVlanServiceKey, os::KEY_ALL_ACCESS) != os::ERROR_SUCCESS) return;
  os::RegDeleteValueW(service.Get(), u"CustomID");
}

int DeleteVlan(int physicalIndex, int vlanIndex) {
  // Both ids are resolved before anything is changed, so a bad index leaves the system as it was.
  std::optional<std::u16string> physicalId = AdapterIdAtIndex(physicalIndex);
  std::optional<std::u16string> vlanId = AdapterIdAtIndex(vlanIndex);
  if (!physicalId || !vlanId) return 0;
  const int chipType = hw::CurrentChipType();
  State().virtualAdapterKind = kVirtualKindVlan;
  const bool vista = OsIsVistaOrLater();
  const LanoricGuid physical = GuidOfId(*physicalId);
  const LanoricGuid vlan = GuidOfId(*vlanId);

  // The VLAN adapter gets no matching call with 1, since it is about to be removed. The physical
  // adapter gets its own near the end.
  ReloadTeamPhyDriver(vlan, 0);
  SetBindings(true, *ParseGuidString(*vlanId), vista ? u"kwn_vlanpt" : u"KWL_VLAN_PT");
  ReloadTeamPhyDriver(physical, 0);
  RegDelVirMiniport(physical, vlan);
  // The bindings taken away at creation come back.
  if (RunToolAndWait(kEnableCommand) != -1) {
    // The script and list files go only when the tool did not report -1; otherwise they stay on
    // disk.
    std::remove(kBindScriptFile);
    std::remove(kCheckScriptFile);
    std::remove(kEnableListFile);
  }
  bool win7OrLater = false;
  const char16_t* parameters = RemoveParameters(&win7OrLater);
  // Not waited for: the device console takes away what no record lists.
  os::ShellExecuteW(nullptr, nullptr, u"devcon.exe", parameters, u"", os::SW_HIDE);
  if (vista) {
    // Puts back what AddVlan switched off, and does so before the physical adapter starts again.
    // Here the system version decides, while AddVlan goes by the driver generation.
    if (win7OrLater && HeaderSplitChip(chipType)) {
      static const char16_t kOn[] = u"1";
      RegHeaderDataSplit(physical, reinterpret_cast<const LanoricWChar*>(kOn));
    }
  } else {
    DeleteCustomIds();
  }
  ReloadTeamPhyDriver(physical, 1);
  State().virtualAdapterKind = kVirtualKindNone;
  std::remove(kSavedVlanIdFile);
  return 1;
}

// Writes into the driver key of the first present device whose instance id
// begins with the VLAN adapter's id, then restarts the VLAN adapter and the
// physical adapter. `write` gets the open driver key.
template <typename Write>
void ChangeVlanAdapter(const std::u16string& physicalId, const std::u16string& vlanId, Write write) {
  // `write` runs at most once, because returning true ends the walk. When no device matches,
  // neither adapter is restarted and the two one-second waits are skipped.
  bool found = false;
  ForEachNetDevice([&](NetDevice& device) {
    auto instance = device.driverKey.ReadString(u"NetCfgInstanceId", kInstanceIdBytes);
    if (!instance || !StartsWith(*instance, vlanId)) return false;
    write(device.driverKey.Get());
    found = true;
    return true;
  });
  if (!found) return;
  const LanoricGuid vlan = GuidOfId(vlanId);
  const LanoricGuid physical = GuidOfId(physicalId);
  // The new value is already in the driver key when the restart begins. The VLAN adapter goes down
  // and up first, then the physical adapter below it, with a second to settle after each of its
  // two steps.
  ReloadTeamPhyDriver(vlan, 0);
  ReloadTeamPhyDriver(vlan, 1);
  ReloadTeamPhyDriver(physical, 0);
  os::Sleep(kPhysicalSettleMs);
  ReloadTeamPhyDriver(physical, 1);
  os::Sleep(kPhysicalSettleMs);
}

void WriteText(os::HKEY key, const char16_t* name, const std::u16string& text) {
  os::RegSetValueExW(key, name, 0, os::REG_SZ, reinterpret_cast<const os::BYTE*>(text.c_str()),
                     static_cast<os::DWORD>((text.size() + 1) * 2));
}

// The saved file is touched only when a driver key was reached, so it does not get an id that was
// never sent to the registry. The result is 1 for valid arguments even when no device matched.
int ModifyVlanId(int physicalIndex, int vlanIndex, uint16_t newId) {
  if (newId > kMaxVlanId) return 0;
  std::optional<std::u16string> physicalId = AdapterIdAtIndex(physicalIndex);
  std::optional<std::u16string> vlanId = AdapterIdAtIndex(vlanIndex);
  if (!physicalId || !vlanId) return 0;
  bool written = false;
  ChangeVlanAdapter(*physicalId, *vlanId, [&](os::HKEY key) {
    WriteText(key, u"VlanID", VlanIdText(newId));
    written = true;
  });
  // The saved ids are written again by the next creation: they follow.
  if (written) UpdateSavedVlanId(*ParseGuidString(*vlanId), newId);
  return 1;
}

int ModifyVlanMac(int physicalIndex, int vlanIndex, const uint16_t* mac) {
  if (mac == nullptr) return 0;
  std::optional<std::u16string> physicalId = AdapterIdAtIndex(physicalIndex);
  std::optional<std::u16string> vlanId = AdapterIdAtIndex(vlanIndex);
  if (!physicalId || !vlanId) return 0;
  std::u16string text;
  for (int i = 0; i < 6; ++i) {
    // Each of the six elements carries one address byte in its low half; the high half is dropped.
    // The digits are written without separators, the form NetworkAddress takes: 0x02, 0x00, 0x5E,
    // 0x10, 0x00, 0x0F becomes "02005e10000f".
    const unsigned byte = mac[i] & 0xFFu;
    text.push_back(kAddressDigits[byte >> 4]);
    text.push_back(kAddressDigits[byte & 0xF]);
  }
  ChangeVlanAdapter(*physicalId, *vlanId, [&](os::HKEY key) { WriteText(key, u"NetworkAddress", text); });
  return 1;
}

// "%d" of a VlanID text: its value when it is a number that fits 32 bits.
std::optional<int64_t> ParseDecimal(std::u16string_view text) {
  size_t at = 0;
  while (at < text.size() && (text[at] == u' ' || text[at] == u'\t' || text[at] == u'\n' || text[at] == u'\r')) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) negative = text[at++] == u'-';
  int64_t value = 0;
  size_t digits = 0;
  while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') {
    value = value * 10 + (text[at++] - u'0');
    // The check after each digit keeps the value within 32 bits before the next multiplication,
    // far from the limit of int64_t. Unlike ParseVlanId this lets negative numbers and ids above
    // 4094 through: "5000" gives 5000 and "-1" gives -1.
    if (value > 0xFFFFFFFFll) return std::nullopt;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return negative ? -value : value;
}

int ReadVlanId(uint16_t* out) {
  if (out == nullptr) return 0;
  const std::u16string id = CurrentAdapterGuid();
  if (!ParseGuidString(id)) return 0;  // nothing selected: no prefix of every device
  int result = 0;
  ForEachNetDevice([&](NetDevice& device) {
    auto instance = device.driverKey.ReadString(u"NetCfgInstanceId", kInstanceIdBytes);
    if (!instance || !StartsWith(*instance, id)) return false;
    auto text = device.driverKey.ReadString(u"VlanID", kVlanIdBytes);
    // The first matching device ends the walk even when its VlanID is missing or no number. The
    // result then stays 0 and *out is not touched.
    if (!text) return true;
    std::optional<int64_t> value = ParseDecimal(*text);
    if (!value) return true;
    *out = static_cast<uint16_t>(*value);
    // *out is set even for a value outside 0 to 4094, and only the result tells. "5000" stores
    // 5000 and returns 0; "-1" stores 65535 and returns 0.
    result = *value >= 0 && *value <= kMaxVlanId ? 1 : 0;
    return true;
  });
  return result;
}

}  // namespace

}  // namespace lanoric

using namespace lanoric;

extern "C" {

int API_DelVlan(int physicalIndex, int vlanIndex) {
  return GuardExport(0, [&] { return DeleteVlan(physicalIndex, vlanIndex); });
}

int API_ModifyVID(int physicalIndex, int vlanIndex, uint16_t vlanId) {
  return GuardExport(0, [&] { return ModifyVlanId(physicalIndex, vlanIndex, vlanId); });
}

int API_ModifyVlanMac(int physicalIndex, int vlanIndex, const uint16_t* mac) {
  return GuardExport(0, [&] { return ModifyVlanMac(physicalIndex, vlanIndex, mac); });
}

int API_GetVID(uint16_t* vlanId) {
  return GuardExport(0, [&] { return ReadVlanId(vlanId); });
}

// Gives 1 whether or not there was a list to delete.
int API_VlanDelCustomID(void) {
  return GuardExport(0, [] {
    DeleteCustomIds();
    return 1;
  });
}

}  // extern "C"
