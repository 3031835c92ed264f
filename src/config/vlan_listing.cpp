/*
 * Answers two questions from the registry and the device list: which VLANs stand on the current
 * adapter, and which present adapters have a component id that can carry VLANs or teams. ListVlans
 * walks the UpperBindings of the VLAN driver's record, and DescribeVlan follows each binding to
 * its connection, device and driver key. The VLAN array belongs to the library: State() holds it
 * until the next listing frees it, so callers must neither free it nor use it after that.
 * ListSimilarAdapters fills the caller's own record and takes descriptions from the last adapter
 * enumeration.
 */
#include "config/vlan_listing.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "channel/adapter_enumeration.h"
#include "channel/os_generation.h"
#include "config/net_device_walk.h"
#include "util/export_guard.h"
#include "util/guid_text.h"
#include "util/process_state.h"
#include "util/registry_key.h"
#include "util/wide_string.h"

namespace lanoric {

namespace {

constexpr char16_t kConnectionsKey[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}";
constexpr os::DWORD kConnectionValueBytes = 520;
constexpr os::DWORD kVlanIdBytes = 518;
constexpr os::DWORD kComponentIdBytes = 518;
constexpr os::DWORD kInstanceIdBytes = 520;
// The length of each entry in kSimilarIds: 4 characters for "pci\", 8 for the vendor, 1 for "&"
// and 8 for the device. An entry of another length would never match.
constexpr size_t kSimilarIdChars = 21;
constexpr char16_t kUnknownDevice[] = u"Unknown device.";
constexpr std::u16string_view kSimilarIds[] = {
    u"pci\\ven_7d2e&dev_4A50",
    u"pci\\ven_7d2e&dev_4A30",
    u"pci\\ven_7d2e&dev_4A40",
    u"pci\\ven_5c31&dev_4A70",
};

// Clearing the pointer keeps the next call from freeing the same array again; free accepts the
// null left behind.
void FreeOwnedList() {
  std::free(State().ownedVlanList);
  State().ownedVlanList = nullptr;
}

std::optional<std::u16string> DeviceProperty(os::HDEVINFO list, os::SP_DEVINFO_DATA* data, os::DWORD property) {
  os::DWORD type = 0;
  os::DWORD required = 0;
  // The first call passes no buffer and only asks for the size, so its return value is not used.
  // Zero bytes means there is no such property.
  os::SetupDiGetDeviceRegistryPropertyW(list, data, property, &type, nullptr, 0, &required);
  if (required == 0) return std::nullopt;
  std::vector<uint8_t> bytes(required);
  if (!os::SetupDiGetDeviceRegistryPropertyW(list, data, property, &type, bytes.data(), required, &required)) {
    return std::nullopt;
  }
  bytes.resize(required < bytes.size() ? required : bytes.size());
  std::u16string text = StringFromRegistryBytes(bytes);
  if (text.empty()) return std::nullopt;
  return text;
}

// Fills one entry for the virtual adapter named by an UpperBindings string.
// False when something cannot be read or looked up.
bool DescribeVlan(const std::u16string& binding, os::HDEVINFO devices, VlanListEntry* entry) {
  // The GUID is what follows the last backslash; a binding without a backslash is taken whole.
  const size_t slash = binding.rfind(u'\\');
  const std::u16string guidText = slash == std::u16string::npos ? binding : binding.substr(slash + 1);
  std::optional<os::GUID> guid = ParseGuidString(guidText);
  if (!guid) return false;
  entry->Guid = ToLanoricGuid(*guid);

  RegistryKey connection;
  if (connection.Open(os::HKEY_LOCAL_MACHINE, std::u16string(kConnectionsKey) + u"\\" + guidText + u"\\Connection",
                      os::KEY_READ) != os::ERROR_SUCCESS) {
    return false;
  }
  auto name = connection.ReadString(u"Name", kConnectionValueBytes);
  auto instance = connection.ReadString(u"PnpInstanceId", kConnectionValueBytes);
  if (!name || !instance) return false;
  CopyToSlot(AsUtf16(entry->ConnectionName), LANORIC_VLAN_TEXT_CHARS, *name);

  os::SP_DEVINFO_DATA data{};
  // SetupAPI checks cbSize to know the structure, so it must be set before the call.
  data.cbSize = sizeof data;
  if (!os::SetupDiOpenDeviceInfoW(devices, instance->c_str(), nullptr, 0, &data)) return false;
  os::HKEY key = os::SetupDiOpenDevRegKey(devices, &data, os::DICS_FLAG_GLOBAL, 0, os::DIREG_DRV, os::KEY_ALL_ACCESS);
  // SetupDiOpenDevRegKey reports failure with INVALID_HANDLE_VALUE rather than null. Both are
  // ruled out before the wrapper adopts the key.
  if (key == nullptr || key == reinterpret_cast<os::HKEY>(os::INVALID_HANDLE_VALUE)) return false;
  RegistryKey driverKey = RegistryKey::Adopt(key);
  auto vlanText = driverKey.ReadString(u"VlanID", kVlanIdBytes);
  if (!vlanText) return false;
  std::optional<uint16_t> vlanId = ParseVlanId(*vlanText);
  if (!vlanId) return false;
  entry->VlanId = *vlanId;

  // The friendly name is preferred, then the device description, then a fixed text. A missing
  // description therefore does not fail the entry, unlike a missing name or VlanID.
  std::optional<std::u16string> description = DeviceProperty(devices, &data, os::SPDRP_FRIENDLYNAME);
  if (!description) description = DeviceProperty(devices, &data, os::SPDRP_DEVICEDESC);
  CopyToSlot(AsUtf16(entry->Description), LANORIC_VLAN_TEXT_CHARS, description ? *description : kUnknownDevice);

  os::ULONG status = 0;
  os::ULONG problem = 0;
  if (os::CM_Get_DevNode_Status_Ex(&status, &problem, data.DevInst, 0, nullptr) != os::CR_SUCCESS) return false;
  entry->Started = (status & os::DN_STARTED) != 0 ? 1 : 0;
  return true;
}

int ListVlans(VlanList* list) {
  if (list == nullptr) return 0;
  // Only the array this library handed out is freed: whatever the caller's
  // record holds may be anything.
  FreeOwnedList();
  // Cleared before the first early return, so a result of 1 with no adapter selected, no record or
  // no bindings comes with a valid empty list.
  list->Count = 0;
  list->Entries = nullptr;

  const std::u16string id = CurrentAdapterGuid();
  if (id.empty()) return 1;
  // The VLANs are the VLAN driver's: its record of the current adapter.
  const DriverNames& names = NamesOf(CurrentDriverGeneration());
  RegistryKey record;
  if (record.Open(os::HKEY_LOCAL_MACHINE, IntermediateDriverAdaptersKey(names.vlanService) + id, os::KEY_READ) !=
      os::ERROR_SUCCESS) {
    return 1;
  }
  std::vector<std::u16string> bindings = record.ReadMultiString(u"UpperBindings");
  if (bindings.empty()) return 1;
  // Count is a 16-bit field; a longer list is cut so that the count and the array agree.
  if (bindings.size() > UINT16_MAX) bindings.resize(UINT16_MAX);

  auto* entries = static_cast<VlanListEntry*>(std::calloc(bindings.size(), sizeof(VlanListEntry)));
  if (entries == nullptr) return 0;
  // Stored before the entries are filled: when a later step returns 0, the next listing still
  // finds the array and frees it. Entries not reached stay zero from calloc.
  State().ownedVlanList = entries;
  list->Entries = entries;
  list->Count = static_cast<uint16_t>(bindings.size());

  NetDeviceList devices;
  if (!devices.Ok()) return 0;
  // The array is in the reverse order of UpperBindings.
  for (size_t i = 0; i < bindings.size(); ++i) {
    // With three bindings, binding 0 fills entry 2 and binding 2 fills entry 0. The first binding
    // that cannot be described ends the listing with 0.
    if (!DescribeVlan(bindings[i], devices.Get(), &entries[bindings.size() - 1 - i])) return 0;
  }
  return 1;
}

bool IsSimilar(std::u16string_view componentId) {
  // Only the vendor and device part is compared, so whatever follows it in the component id does
  // not matter. The length test keeps shorter ids from being compared.
  if (componentId.size() < kSimilarIdChars) return false;
  for (std::u16string_view similar : kSimilarIds) {
    if (EqualsIgnoreCase(componentId.substr(0, kSimilarIdChars), similar)) return true;
  }
  return false;
}

int ListSimilarAdapters(SimilarAdapters* out) {
  if (out == nullptr) return 0;
  std::memset(out, 0, sizeof *out);
  // Position 0 is a valid adapter, so -1 stands for the current adapter not being in the list.
  out->Current = -1;
  const std::u16string current = CurrentAdapterGuid();
  const AdapterTable& table = State().adapterTable;
  const uint32_t entries = table.totalCount < static_cast<uint32_t>(kAdapterSlots) ? table.totalCount : kAdapterSlots;
  ForEachNetDevice([&](NetDevice& device) {
    auto componentId = device.driverKey.ReadString(u"ComponentId", kComponentIdBytes);
    auto instanceId = device.driverKey.ReadString(u"NetCfgInstanceId", kInstanceIdBytes);
    if (!componentId || !instanceId || !IsSimilar(*componentId)) return false;
    // The next free position. Count moves on only once a description is found, so a device that is
    // dropped leaves its position to the next one.
    const uint32_t position = out->Count;
    CopyToSlot(AsUtf16(out->InstanceId[position]), LANORIC_VLAN_TEXT_CHARS, *instanceId);
    bool known = false;
    for (uint32_t k = 0; k < entries; ++k) {
      const std::u16string name = DeviceNameInSlot(static_cast<int>(k));
      // The table's names carry an eight-character prefix before the GUID, which is skipped before
      // comparing. The loop does not stop at a match, so a later slot with the same GUID replaces
      // the description.
      if (name.size() <= 8 || name.substr(8) != *instanceId) continue;
      const char16_t* description = table.descriptions[k];
      const size_t length = WideLengthInSlot(description, kAdapterSlotUnits);
      if (length == 0) continue;
      CopyToSlot(AsUtf16(out->Description[position]), LANORIC_VLAN_TEXT_CHARS, std::u16string_view(description, length));
      known = true;
    }
    if (!known) {
      // The position is taken by the next device: leave nothing of this one.
      std::memset(out->InstanceId[position], 0, sizeof out->InstanceId[position]);
      return false;
    }
    if (!current.empty() && *instanceId == current) out->Current = static_cast<int32_t>(position);
    ++out->Count;
    // True ends the walk, so `position` stays below LANORIC_MAX_ADAPTERS.
    return out->Count == LANORIC_MAX_ADAPTERS;
  });
  return 1;
}

}  // namespace

std::optional<uint16_t> ParseVlanId(std::u16string_view text) {
  size_t at = 0;
  while (at < text.size() && (text[at] == u' ' || text[at] == u'\t' || text[at] == u'\n' || text[at] == u'\r')) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) negative = text[at++] == u'-';
  uint32_t value = 0;
  size_t digits = 0;
  while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') {
    value = value * 10 + static_cast<uint32_t>(text[at++] - u'0');
    // Checked after each digit, so the value is at most 4094 before the next multiplication and
    // cannot overflow. "4095" fails at its last digit.
    if (value > kMaxVlanId) return std::nullopt;
    ++digits;
  }
  // "-0" is accepted as 0, while "-5" and a text without digits give nothing. Text after the
  // digits is ignored, so "12 x" gives 12.
  if (digits == 0 || (negative && value != 0)) return std::nullopt;
  return static_cast<uint16_t>(value);
}

}  // namespace lanoric

using namespace lanoric;

extern "C" {

int API_GetVlanListWithStatus_W(VlanList* list) {
  return GuardExport(0, [&] { return ListVlans(list); });
}

int API_GetSimilarAndAvailableAdapters_W(SimilarAdapters* adapters) {
  return GuardExport(0, [&] { return ListSimilarAdapters(adapters); });
}

}  // extern "C"
