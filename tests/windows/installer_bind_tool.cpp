// The bind tool's stand-in for the installer cases of the Windows tier: it
// records how it was started (its command line, its current directory,
// whether it was hidden, whether the INF named after "/f" is there relative
// to that directory) in "kwnbind-install.txt" in its current directory, and
// exits with 0 when the INF is there, else 2.
#include <windows.h>

#include <cstdio>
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

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const wchar_t* inf = nullptr;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::wcscmp(argv[i], L"/f") == 0) inf = argv[i + 1];
  }
  const bool infFound = inf != nullptr && GetFileAttributesW(inf) != INVALID_FILE_ATTRIBUTES;
  wchar_t directory[MAX_PATH + 1] = {};
  GetCurrentDirectoryW(MAX_PATH + 1, directory);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  GetStartupInfoW(&startup);
  const bool hidden = (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 && startup.wShowWindow == SW_HIDE;
  std::wstring arguments;
  for (int i = 1; i < argc; ++i) arguments += std::wstring(i > 1 ? L" " : L"") + argv[i];
  FILE* file = _wfopen(L"kwnbind-install.txt", L"wb");
  if (file == nullptr) return 250;
  std::fprintf(file, "args=%s\ncwd=%s\nhidden=%d\ninf=%d\n", Utf8Of(arguments.c_str()).c_str(),
               Utf8Of(directory).c_str(), hidden ? 1 : 0, infFound ? 1 : 0);
  std::fclose(file);
  return infFound ? 0 : 2;
}
