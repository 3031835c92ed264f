#include "config/team_marker.h"

#include "platform/platform.h"
#include "util/registry_key.h"

namespace lanoric {

namespace {
constexpr const char16_t* kMarkerKeys[] = {u"SOFTWARE\\4A50Diag", u"SOFTWARE\\Wow6432Node\\4A50Diag"};
}  // namespace

void WriteTeamMarker(const char16_t* value) {
  for (const char16_t* path : kMarkerKeys) {
    RegistryKey key;
    if (key.Open(os::HKEY_LOCAL_MACHINE, path, os::KEY_SET_VALUE) != os::ERROR_SUCCESS) continue;
    // The application reads the one character; no terminator is stored.
    os::RegSetValueExW(key.Get(), u"CreateTeaming", 0, os::REG_SZ, reinterpret_cast<const os::BYTE*>(value),
                       sizeof(char16_t));
  }
}

}  // namespace lanoric
