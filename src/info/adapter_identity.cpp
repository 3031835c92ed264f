#include "info/adapter_identity.h"

#include <limits>
#include <vector>

#include "api/lanoric.h"
#include "channel/adapter_enumeration.h"
#include "platform/platform.h"
#include "util/export_guard.h"
#include "util/process_state.h"
#include "util/registry_key.h"
#include "util/wide_string.h"

namespace lanoric {

namespace {
constexpr char16_t kNetworkClassKey[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}";
constexpr os::DWORD kFirstReadBytes = 50;
}  // namespace

std::u16string CurrentConnectionKeyPath() {
  if (State().adapterTable.currentIndex < 0) return {};
  // A current entry without a device name (a team entry, a PPPoE
  // connection) has no connection key.
  std::u16string guid = CurrentAdapterGuid();
  if (guid.empty()) return {};
  return std::u16string(kNetworkClassKey) + u"\\" + guid + u"\\Connection";
}

bool ReadConnectionValue(const char16_t* valueName, size_t capacityBytes, std::u16string* value) {
  std::u16string path = CurrentConnectionKeyPath();
  if (path.empty()) return false;
  RegistryKey key;
  if (key.Open(os::HKEY_LOCAL_MACHINE, path, os::KEY_READ) != os::ERROR_SUCCESS) return false;
  std::vector<uint8_t> bytes(kFirstReadBytes);
  os::DWORD type = 0;
  os::DWORD size = kFirstReadBytes;
  os::LSTATUS status = os::RegQueryValueExW(key.Get(), valueName, nullptr, &type, bytes.data(), &size);
  if (status == os::ERROR_MORE_DATA) {
    bytes.assign(size, 0);
    status = os::RegQueryValueExW(key.Get(), valueName, nullptr, &type, bytes.data(), &size);
  }
  if (status != os::ERROR_SUCCESS) return false;
  bytes.resize(size);
  *value = StringFromRegistryBytes(bytes);
  return (value->size() + 1) * sizeof(char16_t) <= capacityBytes;
}

}  // namespace lanoric

using namespace lanoric;

extern "C" {

int API_GetPnpInstanceID_W(LanoricWChar* id) {
  return GuardExport(0, [&] {
    if (id == nullptr) return 0;
    std::u16string value;
    if (!ReadConnectionValue(u"PnpInstanceID", std::numeric_limits<size_t>::max(), &value)) return 0;
    char16_t* out = AsUtf16(id);
    // The caller's buffer is the header's 100 units, terminator included.
    if (value.size() >= LANORIC_PNP_INSTANCE_ID_CHARS) {
      out[0] = u'\0';
      return 0;
    }
    CopyToSlot(out, LANORIC_PNP_INSTANCE_ID_CHARS, value);
    return 1;
  });
}

}  // extern "C"
