// The power-saving settings of network devices (EEE, the green feature,
// receive-side scaling): recorded and switched off, then put back as
// recorded. The devices are the present, visible network-class devices whose
// identifier value begins with the caller's identifier.
#include "config/power_saving.h"

#include <string>
#include <string_view>

#include "api/lanoric.h"
#include "channel/os_generation.h"
#include "platform/platform.h"
#include "util/device_list.h"
#include "util/export_guard.h"
#include "util/wide_string.h"

namespace lanoric {

namespace {

constexpr os::DWORD kValueBytes = 518;
constexpr char16_t kNetClassName[] = u"Net";
// A REG_SZ "0" or "1" with its terminator.
constexpr char16_t kOff[] = u"0";
constexpr char16_t kOn[] = u"1";
constexpr os::DWORD kFlagValueBytes = sizeof kOff;

struct SettingNames {
  const char16_t* identifier;
  const char16_t* slots[kPowerSavingSlots];
};
constexpr SettingNames kVistaNames{u"DeviceInstanceID", {u"EEE", u"EnableGreenEthernet", u"*RSS"}};
constexpr SettingNames kEarlierNames{u"MatchingDeviceId", {u"EEE", u"GreenEthernet", u"*RSS"}};

// A value of the driver key as read: its type and bytes.
struct StoredValue {
  os::DWORD type = 0;
  os::DWORD size = 0;
  uint8_t data[kValueBytes] = {};

  // The text's units up to its terminator or the end of the data, without
  // allocating (the walk holds open keys).
  size_t Units() const {
    size_t units = 0;
    while (2 * units + 1 < size && Unit(units) != 0) ++units;
    return units;
  }
  char16_t Unit(size_t index) const { return static_cast<char16_t>(data[2 * index] | data[2 * index + 1] << 8); }
  bool StartsWith(std::u16string_view prefix) const {
    if (Units() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      if (Unit(i) != prefix[i]) return false;
    }
    return true;
  }
  bool Is(std::u16string_view text) const { return Units() == text.size() && StartsWith(text); }
};

// False when the value is absent or does not fit the buffer.
bool ReadValue(os::HKEY key, const char16_t* name, StoredValue* value) {
  value->size = kValueBytes;
  return os::RegQueryValueExW(key, name, nullptr, &value->type, value->data, &value->size) == os::ERROR_SUCCESS;
}

void WriteFlag(os::HKEY key, const char16_t* name, const char16_t* flag) {
  os::RegSetValueExW(key, name, 0, os::REG_SZ, reinterpret_cast<const os::BYTE*>(flag), kFlagValueBytes);
}


// Runs `step` on the open driver key of every present, visible network
// device whose identifier begins with `id`.
template <typename Step>
void ForEachMatchingDevice(std::u16string_view id, const SettingNames& names, Step&& step) {
  os::GUID netClass{};
  os::DWORD classCount = 0;
  if (!os::SetupDiClassGuidsFromNameW(kNetClassName, &netClass, 1, &classCount) || classCount == 0) return;
  DeviceList devices(os::SetupDiGetClassDevsW(&netClass, nullptr, nullptr, os::DIGCF_PRESENT));
  if (!devices.Ok()) return;
  for (os::DWORD index = 0;; ++index) {
    os::SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!os::SetupDiEnumDeviceInfo(devices.Get(), index, &device)) break;
    os::ULONG status = 0;
    os::ULONG problem = 0;
    if (os::CM_Get_DevNode_Status(&status, &problem, device.DevInst, 0) != os::CR_SUCCESS) continue;
    if (status & os::DN_NO_SHOW_IN_DM) continue;
    const os::HKEY opened = os::SetupDiOpenDevRegKey(devices.Get(), &device, os::DICS_FLAG_GLOBAL, 0, os::DIREG_DRV,
                                                     os::KEY_ALL_ACCESS);
    if (opened == nullptr || opened == reinterpret_cast<os::HKEY>(os::INVALID_HANDLE_VALUE)) continue;
    struct KeyCloser {
      os::HKEY key;
      ~KeyCloser() { os::RegCloseKey(key); }
    } closer{opened};
    StoredValue identifier;
    if (ReadValue(opened, names.identifier, &identifier) && identifier.StartsWith(id)) step(opened);
  }
}

const SettingNames& NamesForThisSystem() { return OsIsVistaOrLater() ? kVistaNames : kEarlierNames; }

// The caller's identifier; empty when there is none. An empty identifier
// would be a prefix of every device's.
std::u16string_view IdentifierOf(const LanoricWChar* id) {
  return id == nullptr ? std::u16string_view() : std::u16string_view(AsUtf16(id));
}

}  // namespace

}  // namespace lanoric

using namespace lanoric;

extern "C" {

int API_DisableSaveElectric(const LanoricWChar* id, uint8_t* saved) {
  return GuardExport(0, [&] {
    const std::u16string_view identifier = IdentifierOf(id);
    if (identifier.empty() || saved == nullptr) return 0;
    const SettingNames& names = NamesForThisSystem();
    ForEachMatchingDevice(identifier, names, [&](os::HKEY key) {
      for (int slot = 0; slot < kPowerSavingSlots; ++slot) {
        saved[slot] = kSettingAbsent;
        StoredValue value;
        if (!ReadValue(key, names.slots[slot], &value)) continue;
        saved[slot] = value.Is(kOn) ? kSettingWasOn : kSettingWasOff;
        WriteFlag(key, names.slots[slot], kOff);
      }
    });
    return 1;
  });
}

int API_RecoverySaveElectric(const LanoricWChar* id, const uint8_t* saved) {
  return GuardExport(0, [&] {
    const std::u16string_view identifier = IdentifierOf(id);
    if (identifier.empty() || saved == nullptr) return 0;
    const SettingNames& names = NamesForThisSystem();
    ForEachMatchingDevice(identifier, names, [&](os::HKEY key) {
      for (int slot = 0; slot < kPowerSavingSlots; ++slot) {
        StoredValue value;
        // An absent value is not created.
        if (!ReadValue(key, names.slots[slot], &value)) continue;
        if (saved[slot] == kSettingWasOn) {
          WriteFlag(key, names.slots[slot], kOn);
        } else if (saved[slot] == kSettingWasOff) {
          WriteFlag(key, names.slots[slot], kOff);
        } else {
          os::RegSetValueExW(key, names.slots[slot], 0, value.type, value.data, value.size);
        }
      }
    });
    return 1;
  });
}

}  // extern "C"
