// A stand-in for the vendor's enable/disable tool (nictogv6.exe) for the
// Windows tier. It takes the tool's two command lines, appends the
// arguments it was given to nictogv6.log and writes completed.txt, both in
// its current directory, as the tool does when it has finished. It changes
// no device: the tier checks what the library asks of the tool and how it
// waits for the marker.
#include <windows.h>

#include <cstdio>
#include <cwchar>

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
  std::FILE* marker = _wfopen(L"completed.txt", L"w");
  if (marker == nullptr) return 2;
  std::fclose(marker);
  return 0;
}
