/*
 * Sets up the place where the Windows configuration cases work and reads back what they leave. A
 * case enters a work folder, exchanges files there, and leaves it again. Registry helpers build
 * the raw bytes of values, and the device lookup walks the Net-class devices to turn an instance
 * GUID into a driver key path. That walk finds its class by name, so the class key must be named
 * first.
 */
#include "tests/windows/tier_files.h"

#include <objbase.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace tier {

// Keeps the separator: C:\t\a.exe gives C:\t\, and a path without one gives an empty string,
// because npos + 1 is 0.
std::wstring ProgramFolder() {
  wchar_t program[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, program, MAX_PATH);
  const std::wstring path(program, length);
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

std::string ReadText(const char* name) {
  std::ifstream file(name, std::ios::binary);
  if (!file) return "<missing>";
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string WorkFolder::Enter(const wchar_t* name, std::initializer_list<const wchar_t*> tools) {
  wchar_t temp[MAX_PATH];
  if (::GetTempPathW(MAX_PATH, temp) == 0) return "no temporary directory";
  // GetTempPathW ends its result with a backslash, so the name follows directly. A folder left by
  // an earlier run is reused.
  folder_ = std::wstring(temp) + name;
  ::CreateDirectoryW(folder_.c_str(), nullptr);
  for (const wchar_t* tool : tools) {
    if (!::CopyFileW((ProgramFolder() + tool).c_str(), (folder_ + L"\\" + tool).c_str(), FALSE)) {
      return "cannot copy " + std::string(tool, tool + std::wcslen(tool));
    }
  }
  wchar_t previous[MAX_PATH];
  if (::GetCurrentDirectoryW(MAX_PATH, previous) == 0) return "no current directory";
  // Recorded just before the switch, so a first Enter that fails earlier leaves Leave with no
  // directory to return to.
  previous_ = previous;
  if (!::SetCurrentDirectoryW(folder_.c_str())) return "cannot enter the work folder";
  return "";
}

void WorkFolder::Leave(bool remove) {
  // Windows does not remove a process's current directory, so stepping out comes first.
  if (!previous_.empty()) ::SetCurrentDirectoryW(previous_.c_str());
  if (remove) ::RemoveDirectoryW(folder_.c_str());
}

void WriteBytes(const char* name, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are written out before
  // the return.
  std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<BYTE> Utf16(const std::wstring& text, bool terminated) {
  const BYTE* bytes = reinterpret_cast<const BYTE*>(text.c_str());
  return std::vector<BYTE>(bytes, bytes + (text.size() + (terminated ? 1 : 0)) * sizeof(wchar_t));
}

// A list of "a" and "b" gives five UTF-16 units, ten bytes; an empty list gives the single closing
// zero.
std::vector<BYTE> MultiString(const std::vector<std::wstring>& items) {
  std::wstring all;
  for (const std::wstring& item : items) all += item + L'\0';
  all += L'\0';
  const BYTE* bytes = reinterpret_cast<const BYTE*>(all.data());
  return std::vector<BYTE>(bytes, bytes + all.size() * sizeof(wchar_t));
}

LanoricGuid LanoricGuidOf(const wchar_t* text) {
  GUID guid{};
  ::CLSIDFromString(text, &guid);
  LanoricGuid out{};
  std::memcpy(&out, &guid, sizeof out);
  return out;
}

std::wstring TextOf(const LanoricGuid& guid) {
  GUID copy{};
  std::memcpy(&copy, &guid, sizeof copy);
  wchar_t text[64];
  ::StringFromGUID2(copy, text, 64);
  return text;
}

bool KeyExists(const std::wstring& path) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  ::RegCloseKey(key);
  return true;
}

GUID NetClass() {
  GUID netClass{};
  DWORD count = 0;
  ::SetupDiClassGuidsFromNameW(L"Net", &netClass, 1, &count);
  return netClass;
}

bool NameNetClass() {
  HKEY classKey = nullptr;
  if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kNetClassKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &classKey, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  if (::RegQueryValueExW(classKey, L"Class", nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    ::RegSetValueExW(classKey, L"Class", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"Net"), sizeof L"Net");
  }
  ::RegCloseKey(classKey);
  return true;
}

std::wstring ReadString(HKEY key, const wchar_t* name) {
  wchar_t buffer[512] = {};
  // One character of the zeroed buffer is held back, so data stored without a terminator still
  // ends.
  DWORD size = sizeof buffer - sizeof(wchar_t);
  DWORD type = 0;
  if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS) {
    return L"";
  }
  return buffer;
}

std::wstring DriverKeyOf(const wchar_t* guid) {
  std::wstring found;
  ForEachNetDevice([&](HDEVINFO set, SP_DEVINFO_DATA& device, HKEY key) {
    // The walk cannot be stopped from here, so later devices are skipped once one matched. GUID
    // text is compared without regard to case.
    if (!found.empty() || _wcsicmp(ReadString(key, L"NetCfgInstanceId").c_str(), guid) != 0) return;
    wchar_t driver[256] = {};
    DWORD type = 0;
    if (::SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_DRIVER, &type, reinterpret_cast<BYTE*>(driver),
                                            sizeof driver - sizeof(wchar_t), nullptr)) {
      found = std::wstring(L"SYSTEM\\CurrentControlSet\\Control\\Class\\") + driver;
    }
  });
  return found;
}

}  // namespace tier
