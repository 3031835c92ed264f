// The registry. The calls return their error code and leave the last error
// alone, as Windows' do.
#include "platform/platform.h"

// Windows headers after our own declarations (see windows_headers.h).
#include "platform/win32/conversions.h"
#include "platform/win32/system_call_table.h"
#include "platform/win32/windows_headers.h"

namespace os {

using namespace os::win32;

// Opens, reads, writes, lists and deletes registry keys and values. A key opened or created here
// is passed to the other calls and ends with RegCloseKey. Success is ERROR_SUCCESS, which is zero,
// so a result must not be tested like a BOOL.
LSTATUS RegOpenKeyExW(HKEY key, const WCHAR* subKey, DWORD options, DWORD samDesired, HKEY* result) {
  return LANORIC_WIN32_CALL(RegOpenKeyExW)(Win(key), Wide(subKey), options, samDesired, Win(result));
}

// The narrow-text forms pass strings as they are; Windows reads them in the ANSI code page.
LSTATUS RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, DWORD samDesired, HKEY* result) {
  return LANORIC_WIN32_CALL(RegOpenKeyExA)(Win(key), subKey, options, samDesired, Win(result));
}

// Opens the key if it exists and creates it otherwise; disposition tells which happened.
LSTATUS RegCreateKeyExW(HKEY key, const WCHAR* subKey, DWORD reserved, WCHAR* className, DWORD options,
                        DWORD samDesired, void* securityAttributes, HKEY* result, DWORD* disposition) {
  return LANORIC_WIN32_CALL(RegCreateKeyExW)(Win(key), Wide(subKey), reserved, Wide(className), options, samDesired,
                                             static_cast<LPSECURITY_ATTRIBUTES>(securityAttributes), Win(result),
                                             Win(disposition));
}

LSTATUS RegCloseKey(HKEY key) { return LANORIC_WIN32_CALL(RegCloseKey)(Win(key)); }

// dataSize is in bytes, the buffer's size going in and the data's size coming out. A short buffer
// gives ERROR_MORE_DATA with the needed size, and null data asks for the size alone. Stored
// strings may lack a terminator.
LSTATUS RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize) {
  return LANORIC_WIN32_CALL(RegQueryValueExW)(Win(key), Wide(valueName), Win(reserved), Win(type), data, Win(dataSize));
}

LSTATUS RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize) {
  return LANORIC_WIN32_CALL(RegQueryValueExA)(Win(key), valueName, Win(reserved), Win(type), data, Win(dataSize));
}

// For strings dataSize counts bytes with the terminator: "ab" takes (2 + 1) * 2 = 6.
LSTATUS RegSetValueExW(HKEY key, const WCHAR* valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize) {
  return LANORIC_WIN32_CALL(RegSetValueExW)(Win(key), Wide(valueName), reserved, type, data, dataSize);
}

// nameChars counts the terminator going in but not coming out: "Net" needs at least 4 and returns
// 3. Reset it before each call, or a longer name later fails. Indexes run from 0 until
// ERROR_NO_MORE_ITEMS.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, WCHAR* name, DWORD* nameChars, DWORD* reserved, WCHAR* className,
                      DWORD* classChars, FILETIME* lastWriteTime) {
  return LANORIC_WIN32_CALL(RegEnumKeyExW)(Win(key), index, Wide(name), Win(nameChars), Win(reserved), Wide(className),
                                           Win(classChars), Win(lastWriteTime));
}

// valueNameChars is in characters and dataSize in bytes; both are overwritten, so both need
// resetting for each index.
LSTATUS RegEnumValueW(HKEY key, DWORD index, WCHAR* valueName, DWORD* valueNameChars, DWORD* reserved, DWORD* type,
                      BYTE* data, DWORD* dataSize) {
  return LANORIC_WIN32_CALL(RegEnumValueW)(Win(key), index, Wide(valueName), Win(valueNameChars), Win(reserved),
                                           Win(type), data, Win(dataSize));
}

LSTATUS RegDeleteValueW(HKEY key, const WCHAR* valueName) {
  return LANORIC_WIN32_CALL(RegDeleteValueW)(Win(key), Wide(valueName));
}

// samDesired selects the 32-bit or 64-bit registry view. A key that still has subkeys is not
// deleted.
LSTATUS RegDeleteKeyExW(HKEY key, const WCHAR* subKey, DWORD samDesired, DWORD reserved) {
  return LANORIC_WIN32_CALL(RegDeleteKeyExW)(Win(key), Wide(subKey), samDesired, reserved);
}

LSTATUS RegQueryInfoKeyW(HKEY key, DWORD* subKeys, DWORD* maxSubKeyChars, DWORD* values, DWORD* maxValueNameChars,
                         DWORD* maxValueBytes) {
  // The nulls skip the class name, class length, security descriptor and write time. The name
  // maxima leave out the terminator, so a longest name of 7 needs a buffer of 8.
  return LANORIC_WIN32_CALL(RegQueryInfoKeyW)(Win(key), nullptr, nullptr, nullptr, Win(subKeys), Win(maxSubKeyChars),
                                              nullptr, Win(values), Win(maxValueNameChars), Win(maxValueBytes), nullptr,
                                              nullptr);
}

}  // namespace os
