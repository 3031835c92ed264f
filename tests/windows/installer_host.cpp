// A host program for the installer cases of the Windows tier: it lives in
// a folder of its own with the INF files and the bind tool's stand-in, loads
// lanoric.dll (the path its first argument names), runs the installer its
// second argument names (protocol, vlan, team) and writes
// "cwd-before=...", "cwd-after=..." and "result=..." to the file its third
// argument names (an absolute path).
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

std::string CurrentDirectory() {
  wchar_t directory[MAX_PATH + 1] = {};
  GetCurrentDirectoryW(MAX_PATH + 1, directory);
  return Utf8Of(directory);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 240;
  HMODULE dll = LoadLibraryW(argv[1]);
  if (dll == nullptr) return 241;
  const char* name = std::wcscmp(argv[2], L"protocol") == 0 ? "API_InstallProtDrv"
                     : std::wcscmp(argv[2], L"vlan") == 0   ? "API_InstallVLANDrv"
                                                            : "API_InstallTeamDrv";
  auto install = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
  if (install == nullptr) return 242;
  const std::string before = CurrentDirectory();
  const int result = install();
  const std::string after = CurrentDirectory();
  FILE* file = _wfopen(argv[3], L"wb");
  if (file == nullptr) return 243;
  std::fprintf(file, "cwd-before=%s\ncwd-after=%s\nresult=%d\n", before.c_str(), after.c_str(), result);
  std::fclose(file);
  FreeLibrary(dll);
  return 0;
}
