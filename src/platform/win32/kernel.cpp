// Last error, time and waits, file locations and code pages.
#include "platform/platform.h"

// Windows headers after our own declarations (see windows_headers.h).
#include "platform/win32/conversions.h"
#include "platform/win32/system_call_table.h"
#include "platform/win32/windows_headers.h"

namespace os {

using namespace os::win32;

// Forwards error, time, path, code-page and message-box calls, changing only pointer and handle
// types. The last error belongs to the calling thread and later calls may overwrite it, so it has
// to be read right after the call that failed.
DWORD GetLastError() { return LANORIC_WIN32_CALL(GetLastError)(); }

void SetLastError(DWORD error) { LANORIC_WIN32_CALL(SetLastError)(error); }

void Sleep(DWORD milliseconds) { LANORIC_WIN32_CALL(Sleep)(milliseconds); }

// Wraps to zero after about 49.7 days. Unsigned subtraction survives that: from 0xFFFFFFF0 to 0x10
// is 0x20, or 32 ms.
DWORD GetTickCount() { return LANORIC_WIN32_CALL(GetTickCount)(); }

void GetLocalTime(SYSTEMTIME* time) { LANORIC_WIN32_CALL(GetLocalTime)(Win(time)); }

// A null module means the running program's file. A path that doesn't fit is cut, and the return
// value then equals size.
DWORD GetModuleFileNameW(HMODULE module, WCHAR* fileName, DWORD size) {
  return LANORIC_WIN32_CALL(GetModuleFileNameW)(Win(module), Wide(fileName), size);
}

// Takes the size first, unlike the two below. A short buffer returns the size needed, terminator
// included; success returns the length without it.
DWORD GetCurrentDirectoryW(DWORD size, WCHAR* buffer) {
  return LANORIC_WIN32_CALL(GetCurrentDirectoryW)(size, Wide(buffer));
}

UINT GetWindowsDirectoryW(WCHAR* buffer, UINT size) {
  return LANORIC_WIN32_CALL(GetWindowsDirectoryW)(Wide(buffer), size);
}

UINT GetSystemDirectoryW(WCHAR* buffer, UINT size) {
  return LANORIC_WIN32_CALL(GetSystemDirectoryW)(Wide(buffer), size);
}

BOOL SetCurrentDirectoryW(const WCHAR* pathName) { return LANORIC_WIN32_CALL(SetCurrentDirectoryW)(Wide(pathName)); }

// A length of -1 converts through the terminator and counts it: "abc" gives 4, but 3 with an
// explicit length of 3. Zero wideChars only asks for the size.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* multiByte, int multiByteLength, WCHAR* wide,
                        int wideChars) {
  return LANORIC_WIN32_CALL(MultiByteToWideChar)(codePage, flags, multiByte, multiByteLength, Wide(wide), wideChars);
}

// For CP_UTF8 both defaultChar and usedDefaultChar must be null, or the call fails.
int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* wide, int wideChars, char* multiByte,
                        int multiByteLength, const char* defaultChar, BOOL* usedDefaultChar) {
  return LANORIC_WIN32_CALL(WideCharToMultiByte)(codePage, flags, Wide(wide), wideChars, multiByte, multiByteLength,
                                                 defaultChar, usedDefaultChar);
}

int MessageBoxW(HWND owner, const WCHAR* text, const WCHAR* caption, UINT type) {
  return LANORIC_WIN32_CALL(MessageBoxW)(Win(owner), Wide(text), Wide(caption), type);
}

}  // namespace os
