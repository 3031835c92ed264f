// Version facts of the OS: GetVersionEx and the version resources of files.
#include "platform/platform.h"

// Windows headers after our own declarations (see windows_headers.h).
#include "platform/win32/conversions.h"
#include "platform/win32/system_call_table.h"
#include "platform/win32/windows_headers.h"

namespace os {

using namespace os::win32;

BOOL GetVersionExW(OSVERSIONINFOW* versionInformation) {
  return LANORIC_WIN32_CALL(GetVersionExW)(Win(versionInformation));
}

DWORD GetFileVersionInfoSizeW(const WCHAR* fileName, DWORD* handle) {
  return LANORIC_WIN32_CALL(GetFileVersionInfoSizeW)(Wide(fileName), Win(handle));
}

BOOL GetFileVersionInfoW(const WCHAR* fileName, DWORD handle, DWORD length, void* data) {
  return LANORIC_WIN32_CALL(GetFileVersionInfoW)(Wide(fileName), handle, length, data);
}

BOOL VerQueryValueW(const void* block, const WCHAR* subBlock, void** buffer, UINT* length) {
  return LANORIC_WIN32_CALL(VerQueryValueW)(block, Wide(subBlock), buffer, length);
}

}  // namespace os
