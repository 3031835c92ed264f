// What the driver tier's configuration cases share: the program's folder,
// the work files the tools leave in the current directory, registry bytes,
// GUID text and the Net-class devices SetupAPI lists.
#pragma once

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <setupapi.h>
// clang-format on

#include <initializer_list>
#include <string>
#include <vector>

#include "api/lanoric.h"

namespace tier {

// The built-in default machine's physical adapters.
inline constexpr wchar_t kRevAGuid[] = L"{3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D101}";
inline constexpr wchar_t kRevBGuid[] = L"{8C2D4E61-1A7F-4B39-9E05-C3D8A6F21202}";
inline constexpr wchar_t kUsbGuid[] = L"{B19E7A03-6C4D-4F8A-B2E7-0D5C9F3A6303}";
inline constexpr wchar_t kNetClassKey[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";

// The test program's folder, with its closing backslash.
std::wstring ProgramFolder();

// A folder of the temporary directory that a case works in: the tools it
// starts are copied there from the program's folder, and it is the current
// directory from Enter until Leave.
class WorkFolder {
 public:
  // What failed; empty when the folder is the current directory.
  std::string Enter(const wchar_t* name, std::initializer_list<const wchar_t*> tools);
  // Back to the directory that was current before Enter; `remove` takes
  // the (then empty) folder away.
  void Leave(bool remove = false);

 private:
  std::wstring folder_;
  std::wstring previous_;
};

// A file's bytes as they are on disk; "<missing>" when it does not open.
std::string ReadText(const char* name);
void WriteBytes(const char* name, const std::string& bytes);

// UTF-16 bytes of a text, with its terminator unless told otherwise.
std::vector<BYTE> Utf16(const std::wstring& text, bool terminated = true);
// REG_MULTI_SZ bytes of a list: each string with its zero, then one more.
std::vector<BYTE> MultiString(const std::vector<std::wstring>& items);

LanoricGuid LanoricGuidOf(const wchar_t* text);
std::wstring TextOf(const LanoricGuid& guid);

bool KeyExists(const std::wstring& path);  // under HKLM

GUID NetClass();
// Gives the network class key its name "Net", as on Windows (a fresh Wine
// prefix has the key without it); false when the key cannot be made.
bool NameNetClass();
// A string value of an open key; empty when absent or unreadable.
std::wstring ReadString(HKEY key, const wchar_t* name);

// Calls `visit(set, device, driver key)` for every present Net-class device
// with a driver key.
template <typename Visit>
void ForEachNetDevice(Visit visit) {
  const GUID netClass = NetClass();
  HDEVINFO set = ::SetupDiGetClassDevsW(&netClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    visit(set, device, key);
    ::RegCloseKey(key);
  }
  ::SetupDiDestroyDeviceInfoList(set);
}

// The driver key (relative to HKLM) of the present Net-class device with
// this instance GUID; empty when there is none.
std::wstring DriverKeyOf(const wchar_t* guid);

}  // namespace tier
