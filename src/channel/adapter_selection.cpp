// Selecting the current adapter: by index, by GUID, by PnP instance and by an
// outside identifier (a PCI instance path or a MAC address), and the presence
// and liveness checks.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "api/lanoric.h"
#include "channel/adapter_enumeration.h"
#include "channel/driver_contract.h"
#include "info/adapter_identity.h"
#include "util/export_guard.h"
#include "util/message_box.h"
#include "util/process_state.h"
#include "util/registry_key.h"
#include "util/wide_string.h"

namespace lanoric {

namespace dc = driver_contract;

namespace {

constexpr char16_t kTeamEntryMarker[] = u"unknown";
constexpr char16_t kVendorDescriptionPrefix[] = u"Norvane";
constexpr size_t kMaxOutsideIdChars = 255;
constexpr size_t kMacTextChars = 17;
constexpr os::DWORD kRegistryTextBytes = 520;
constexpr int kCardPresentAttempts = 20;
constexpr os::DWORD kCardPresentIntervalMs = 500;
constexpr size_t kPnpInstanceBufferUnits = LANORIC_PNP_INSTANCE_ID_CHARS;

bool IsTeamEntry(int index) {
  const char16_t* slot = State().adapterTable.descriptions[index];
  return StartsWith(std::u16string_view(slot, WideLengthInSlot(slot, kAdapterSlotUnits)), kTeamEntryMarker);
}

// The NetCfgInstanceId of the adapter whose PnP instance path is `instancePath`,
// through its Enum key's "Driver" value; empty when a step fails.
std::u16string InstanceIdOfPnpPath(const std::u16string& instancePath) {
  RegistryKey enumKey;
  if (enumKey.Open(os::HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Enum\\" + instancePath, os::KEY_READ) !=
      os::ERROR_SUCCESS) {
    return {};
  }
  auto driver = enumKey.ReadString(u"Driver", kRegistryTextBytes);
  if (!driver) return {};
  RegistryKey classKey;
  if (classKey.Open(os::HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Class\\" + *driver, os::KEY_READ) !=
      os::ERROR_SUCCESS) {
    return {};
  }
  return classKey.ReadString(u"NetCfgInstanceId", kRegistryTextBytes).value_or(std::u16string());
}

// Queries the current adapter's MAC address (six zero bytes in, the address
// out); `mac` stays zero when the query fails.
int QueryCurrentAddress(uint8_t (&mac)[6]) {
  uint32_t returned = 0;
  return API_GetOID(dc::OID_802_3_CURRENT_ADDRESS, mac, sizeof mac, &returned);
}

// The current adapter's address as text; nothing when the query fails, so
// that an adapter that does not answer (a team entry, a card that went away)
// never matches, not even "00:00:00:00:00:00".
std::optional<std::u16string> CurrentMacText() {
  uint8_t mac[6] = {};
  if (!QueryCurrentAddress(mac)) return std::nullopt;
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return Widen(text);
}

// Enumerates into a private list and selects each entry in turn until
// `matches` accepts the current adapter. Callers compare non-empty
// identifiers only: an empty one would match every entry that has none (a
// team entry, a PPPoE connection).
template <typename Matches>
int SelectFirstMatching(Matches matches) {
  auto list = std::make_unique<AdapterList>();
  if (!API_GetAdapterList_W(list.get())) {
    API_Close();
    return 0;
  }
  for (uint32_t index = 0; index < list->AdapterCount; ++index) {
    API_SetCurrAdaptIdx(static_cast<int>(index));
    if (matches()) return 1;
  }
  return 0;
}

}  // namespace

}  // namespace lanoric

using namespace lanoric;

extern "C" {

int API_SetCurrAdaptIdx(int index) {
  return GuardExport(0, [&] {
    // Refused before the channel is touched: the current binding stays.
    if (index < 0 || index >= kAdapterSlots) return 0;
    ProcessState& state = State();
    API_Close();
    if (!API_Open()) return 0;
    state.adapterTable.currentIndex = index;
    if (IsTeamEntry(index)) return 2;

    std::u16string name = DeviceNameInSlot(index);
    os::DWORD returned = 0;
    if (!os::DeviceIoControl(state.protocolHandle, dc::kIoctlOpenAdapter, name.data(),
                             static_cast<os::DWORD>(name.size() * sizeof(char16_t)), nullptr, 0, &returned, nullptr)) {
      return 0;
    }
    state.deviceKind = IsUsbDevice() == 1 ? dc::kDeviceKindUsb : dc::kDeviceKindPciExpress;
    // A miniport that refuses the handshake refuses the later vendor requests.
    API_EnableKWNDiag();
    return 1;
  });
}

int API_QXSetIndex(const char* id) {
  return GuardExport(0, [&] {
    if (id == nullptr) return 0;
    auto list = std::make_unique<AdapterList>();
    API_GetAdapterList_W(list.get());

    std::u16string wideId = Widen(std::string_view(id).substr(0, kMaxOutsideIdChars));
    bool pciForm = StartsWithIgnoreCase(wideId, u"PCI");
    // A path whose registry look-up fails resolves to nothing, and nothing
    // matches nothing.
    std::u16string instanceId = pciForm ? InstanceIdOfPnpPath(wideId) : std::u16string();

    for (uint32_t index = 0; index < list->AdapterCount; ++index) {
      const char16_t* description = AsUtf16(list->Description[index]);
      if (!StartsWith(std::u16string_view(description, WideLengthInSlot(description, LANORIC_DESCRIPTION_CHARS)),
                      kVendorDescriptionPrefix)) {
        continue;
      }
      if (API_SetCurrAdaptIdx(static_cast<int>(index)) == 0) continue;
      if (pciForm) {
        if (!instanceId.empty() && EqualsIgnoreCase(instanceId, CurrentAdapterGuid())) return 1;
      } else if (wideId.size() >= kMacTextChars) {
        std::optional<std::u16string> mac = CurrentMacText();
        if (mac && EqualsIgnoreCase(*mac, std::u16string_view(wideId).substr(0, kMacTextChars))) return 1;
      }
    }
    return 0;
  });
}

int API_SetCurrAdaptbyGuid(const LanoricWChar* guid) {
  return GuardExport(0, [&] {
    if (guid == nullptr) return 0;
    std::u16string wanted(AsUtf16(guid));
    return SelectFirstMatching([&] { return !wanted.empty() && CurrentAdapterGuid() == wanted; });
  });
}

int API_SetCurrAdaptbyPnpInstance(const LanoricWChar* pnpInstanceId) {
  return GuardExport(0, [&] {
    if (pnpInstanceId == nullptr) return 0;
    std::u16string wanted(AsUtf16(pnpInstanceId));
    return SelectFirstMatching([&] {
      if (wanted.empty()) return false;
      std::u16string id;
      return ReadConnectionValue(u"PnpInstanceID", kPnpInstanceBufferUnits * sizeof(char16_t), &id) && id == wanted;
    });
  });
}

int API_CheckCardPresent(void) {
  return GuardExport(0, [] {
    for (int attempt = 0; attempt < kCardPresentAttempts; ++attempt) {
      os::Sleep(kCardPresentIntervalMs);
      if (API_SetCurrAdaptIdx(State().adapterTable.currentIndex) != 0) return 1;
    }
    ShowMessageBox("Card has been disable");
    return 0;
  });
}

int API_IsPlug(void) {
  return GuardExport(0, [] { return State().protocolHandle != os::INVALID_HANDLE_VALUE ? 1 : 0; });
}

int API_IsCurrAdapterAlive(void) {
  return GuardExport(0, [] {
    uint8_t mac[6] = {};
    return QueryCurrentAddress(mac);
  });
}

}  // extern "C"
