// A stand-in for the vendor's enable/disable tool (nictogv6.exe) for the
// Windows tier. It takes the tool's two command lines, disables or enables
// the Net-class device whose driver key's NetCfgInstanceId is the GUID with
// a property change (DIF_PROPERTYCHANGE, DICS_DISABLE or DICS_ENABLE), and
// then writes completed.txt in its current directory, as the tool does when
// it has finished. Every run is appended to nictogv6.log: the arguments it
// was given, and "device changed", "device not changed (error N)" or "no
// device" in nictogv6-devices.log. A GUID no device has is still answered
// with the marker: the tier's reload cases check what the library asks of
// the tool and how it waits, not a device.
#include <windows.h>
#include <setupapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

void Note(const char* text, DWORD error) {
  if (std::FILE* log = _wfopen(L"nictogv6-devices.log", L"a")) {
    std::fprintf(log, error != 0 ? "%s (error %lu)\n" : "%s\n", text, static_cast<unsigned long>(error));
    std::fclose(log);
  }
}

// Applies the property change to the device with the instance GUID.
void ChangeDevice(const wchar_t* guid, bool enable) {
  GUID netClass{};
  DWORD count = 0;
  if (!::SetupDiClassGuidsFromNameW(L"Net", &netClass, 1, &count) || count < 1) {
    Note("no device", 0);
    return;
  }
  HDEVINFO set = ::SetupDiGetClassDevsW(&netClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) {
    Note("no device", 0);
    return;
  }
  bool found = false;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; !found && ::SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    wchar_t instance[64] = {};
    DWORD size = sizeof instance - sizeof(wchar_t);
    DWORD type = 0;
    const bool read = ::RegQueryValueExW(key, L"NetCfgInstanceId", nullptr, &type, reinterpret_cast<BYTE*>(instance),
                                         &size) == ERROR_SUCCESS;
    ::RegCloseKey(key);
    if (!read || _wcsicmp(instance, guid) != 0) continue;
    found = true;
    SP_PROPCHANGE_PARAMS change{};
    change.ClassInstallHeader.cbSize = sizeof change.ClassInstallHeader;
    change.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
    change.StateChange = enable ? DICS_ENABLE : DICS_DISABLE;
    change.Scope = DICS_FLAG_GLOBAL;
    change.HwProfile = 0;
    if (::SetupDiSetClassInstallParamsW(set, &device, &change.ClassInstallHeader, sizeof change) &&
        ::SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, set, &device)) {
      Note("device changed", 0);
    } else {
      Note("device not changed", ::GetLastError());
    }
  }
  if (!found) Note("no device", 0);
  ::SetupDiDestroyDeviceInfoList(set);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4 || std::wcscmp(argv[2], L"/nicid") != 0 ||
      (std::wcscmp(argv[1], L"/dnicdrv") != 0 && std::wcscmp(argv[1], L"/enicdrv") != 0) ||
      std::wcslen(argv[3]) != 38) {
    return 1;
  }
  if (std::FILE* log = _wfopen(L"nictogv6.log", L"a")) {
    std::fprintf(log, "%ls %ls %ls\n", argv[1], argv[2], argv[3]);
    std::fclose(log);
  }
  ChangeDevice(argv[3], std::wcscmp(argv[1], L"/enicdrv") == 0);
  std::FILE* marker = _wfopen(L"completed.txt", L"w");
  if (marker == nullptr) return 2;
  std::fclose(marker);
  return 0;
}
