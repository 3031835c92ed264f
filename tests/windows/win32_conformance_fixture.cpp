// The conformance suite's machine on Windows: the real registry. Each test
// gets a scratch key under HKLM\SOFTWARE that no other run uses, and the key
// goes again afterwards, from both registry views.
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/conformance_fixture.h"

namespace conformance {

namespace {

constexpr wchar_t kScratchParent[] = L"SOFTWARE\\LanoricConformance";
constexpr REGSAM kViews[] = {KEY_WOW64_64KEY, KEY_WOW64_32KEY};

std::wstring ToWide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

// Removes the key at `path` with everything beneath it, as seen in `view`.
void DeleteInView(const std::wstring& path, REGSAM view) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS | view, &key) == ERROR_SUCCESS) {
    RegDeleteTreeW(key, nullptr);
    RegCloseKey(key);
  }
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), view, 0);
}

}  // namespace

std::u16string PrepareMachine() {
  static unsigned sequence = 0;
  std::wstring leaf = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount()) + L"-" +
                      std::to_wstring(++sequence);
  std::wstring path = std::wstring(kScratchParent) + L"\\" + leaf;
  for (REGSAM view : kViews) DeleteInView(path, view);
  return std::u16string(path.begin(), path.end());
}

void CleanUpMachine(const std::u16string& scratchPath) {
  const std::wstring path = ToWide(scratchPath);
  for (REGSAM view : kViews) {
    DeleteInView(path, view);
    // The parent goes too once no other run holds a key beneath it.
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kScratchParent, view, 0);
  }
}

// The helper program is built next to the test program.
std::u16string HelperProgramFolder() {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring program(path, length);
  size_t last = program.find_last_of(L'\\');
  program.resize(last == std::wstring::npos ? 0 : last);
  return std::u16string(program.begin(), program.end());
}

std::u16string MakeScratchDirectory() {
  static unsigned sequence = 0;
  wchar_t temp[MAX_PATH];
  DWORD length = GetTempPathW(MAX_PATH, temp);
  if (length == 0 || length >= MAX_PATH) return {};
  std::wstring path = std::wstring(temp, length) + L"lanoric-conformance-" + std::to_wstring(GetCurrentProcessId()) +
                      L"-" + std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(++sequence);
  if (!CreateDirectoryW(path.c_str(), nullptr)) return {};
  // The long form, as a process started there sees it.
  wchar_t full[MAX_PATH];
  length = GetLongPathNameW(path.c_str(), full, MAX_PATH);
  if (length != 0 && length < MAX_PATH) path.assign(full, length);
  return std::u16string(path.begin(), path.end());
}

void RemoveScratchDirectory(const std::u16string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(ToWide(path)), ignored);
}

}  // namespace conformance
