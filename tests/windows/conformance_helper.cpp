// The helper program of the process conformance cases: it exits with the
// code its command line names, optionally after a sleep, and reports the
// current directory it runs in and whether it was started hidden.
//
//   conformance_helper.exe [exit N] [sleep MS] [report FILE]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

std::string Utf8Of(const wchar_t* text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string converted(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, converted.data(), size, nullptr, nullptr);
  converted.resize(static_cast<size_t>(size - 1));
  return converted;
}

bool Report(const wchar_t* fileName) {
  wchar_t directory[MAX_PATH + 1];
  DWORD length = GetCurrentDirectoryW(MAX_PATH + 1, directory);
  if (length == 0 || length > MAX_PATH) return false;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  GetStartupInfoW(&startup);
  const bool hidden = (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 && startup.wShowWindow == SW_HIDE;
  FILE* file = _wfopen(fileName, L"wb");
  if (file == nullptr) return false;
  std::fprintf(file, "cwd=%s\nhidden=%d\n", Utf8Of(directory).c_str(), hidden ? 1 : 0);
  return std::fclose(file) == 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  unsigned long exitCode = 0;
  unsigned long sleepMs = 0;
  const wchar_t* report = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::wcscmp(argv[i], L"exit") == 0) exitCode = std::wcstoul(argv[i + 1], nullptr, 10);
    if (std::wcscmp(argv[i], L"sleep") == 0) sleepMs = std::wcstoul(argv[i + 1], nullptr, 10);
    if (std::wcscmp(argv[i], L"report") == 0) report = argv[i + 1];
  }
  if (sleepMs != 0) Sleep(sleepMs);
  if (report != nullptr && !Report(report)) return 250;
  return static_cast<int>(exitCode);
}
