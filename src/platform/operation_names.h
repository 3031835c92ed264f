// The platform operations by their Win32 names: the one list the fault plan,
// the scenario format and the Win32 backend's system-call table agree on.
//
// A new operation is one row here. Rows that name an operation which cannot
// fail (it has no error to report) carry kNeverFails: the fault plan does not
// count them, and a scenario may not name them in a fault.
#pragma once

#include <cstddef>
#include <string_view>

namespace os {

// Second column of the operation rows. The rows write the bare enumerator and the row macro below
// adds the `::os::OperationFailure::` scope, so a misspelt value stops the build instead of
// turning into a wrong flag. Another expansion of the list has to qualify the enumerator itself or
// ignore that column.
enum class OperationFailure { kCanFail, kNeverFails };

// clang-format off
#define LANORIC_PLATFORM_OPERATIONS(X) \
  X(GetLastError, kNeverFails)                    \
  X(SetLastError, kNeverFails)                    \
  X(CreateFileW, kCanFail)                        \
  X(CloseHandle, kCanFail)                        \
  X(DeviceIoControl, kCanFail)                    \
  X(ReadFile, kCanFail)                           \
  X(WriteFile, kCanFail)                          \
  X(GetOverlappedResult, kCanFail)                \
  X(CancelIo, kCanFail)                           \
  X(CreateEventW, kCanFail)                       \
  X(SetEvent, kCanFail)                           \
  X(ResetEvent, kCanFail)                         \
  X(WaitForSingleObject, kCanFail)                \
  X(QueryDosDeviceW, kCanFail)                    \
  X(DefineDosDeviceW, kCanFail)                   \
  X(RegOpenKeyExW, kCanFail)                      \
  X(RegOpenKeyExA, kCanFail)                      \
  X(RegCreateKeyExW, kCanFail)                    \
  X(RegCloseKey, kCanFail)                        \
  X(RegQueryValueExW, kCanFail)                   \
  X(RegQueryValueExA, kCanFail)                   \
  X(RegSetValueExW, kCanFail)                     \
  X(RegEnumKeyExW, kCanFail)                      \
  X(RegEnumValueW, kCanFail)                      \
  X(RegDeleteValueW, kCanFail)                    \
  X(RegDeleteKeyExW, kCanFail)                    \
  X(RegQueryInfoKeyW, kCanFail)                   \
  X(SetupDiClassGuidsFromNameW, kCanFail)         \
  X(SetupDiGetClassDevsW, kCanFail)               \
  X(SetupDiEnumDeviceInfo, kCanFail)              \
  X(SetupDiGetDeviceInstanceIdW, kCanFail)        \
  X(SetupDiGetDeviceRegistryPropertyW, kCanFail)  \
  X(SetupDiOpenDevRegKey, kCanFail)               \
  X(SetupDiDestroyDeviceInfoList, kCanFail)       \
  X(SetupDiOpenDeviceInfoW, kCanFail)             \
  X(SetupDiSetClassInstallParamsW, kCanFail)      \
  X(SetupDiCallClassInstaller, kCanFail)          \
  X(CM_Get_DevNode_Status, kCanFail)              \
  X(CM_Get_DevNode_Status_Ex, kCanFail)           \
  X(SetupOpenInfFileW, kCanFail)                  \
  X(SetupFindFirstLineW, kCanFail)                \
  X(SetupFindNextLine, kCanFail)                  \
  X(SetupGetStringFieldW, kCanFail)               \
  X(SetupCloseInfFile, kNeverFails)               \
  X(CoInitialize, kCanFail)                       \
  X(CoInitializeEx, kCanFail)                     \
  X(CoUninitialize, kNeverFails)                  \
  X(CoCreateInstance, kCanFail)                   \
  X(CoTaskMemAlloc, kCanFail)                     \
  X(CoTaskMemFree, kNeverFails)                   \
  X(GetAdaptersInfo, kCanFail)                    \
  X(OpenSCManagerW, kCanFail)                     \
  X(OpenServiceW, kCanFail)                       \
  X(CreateServiceW, kCanFail)                     \
  X(StartServiceW, kCanFail)                      \
  X(ControlService, kCanFail)                     \
  X(QueryServiceStatus, kCanFail)                 \
  X(DeleteService, kCanFail)                      \
  X(CloseServiceHandle, kCanFail)                 \
  X(CreateProcessW, kCanFail)                     \
  X(ShellExecuteExW, kCanFail)                    \
  X(GetExitCodeProcess, kCanFail)                 \
  X(TerminateProcess, kCanFail)                   \
  X(ShellExecuteW, kCanFail)                      \
  X(CryptAcquireContextW, kCanFail)               \
  X(CryptReleaseContext, kCanFail)                \
  X(CryptCreateHash, kCanFail)                    \
  X(CryptHashData, kCanFail)                      \
  X(CryptGetHashParam, kCanFail)                  \
  X(CryptDestroyHash, kCanFail)                   \
  X(GetVersionExW, kCanFail)                      \
  X(GetFileVersionInfoSizeW, kCanFail)            \
  X(GetFileVersionInfoW, kCanFail)                \
  X(VerQueryValueW, kCanFail)                     \
  X(MessageBoxW, kCanFail)                        \
  X(Sleep, kNeverFails)                           \
  X(GetTickCount, kNeverFails)                    \
  X(GetLocalTime, kNeverFails)                    \
  X(GetModuleFileNameW, kCanFail)                 \
  X(GetCurrentDirectoryW, kCanFail)               \
  X(GetWindowsDirectoryW, kCanFail)               \
  X(GetSystemDirectoryW, kCanFail)                \
  X(SetCurrentDirectoryW, kCanFail)               \
  X(MultiByteToWideChar, kCanFail)                \
  X(WideCharToMultiByte, kCanFail)                \
  X(WSAStartup, kCanFail)                         \
  X(WSACleanup, kCanFail)                         \
  X(WSAGetLastError, kNeverFails)                 \
  X(socket, kCanFail)                             \
  X(setsockopt, kCanFail)                         \
  X(sendto, kCanFail)                             \
  X(closesocket, kCanFail)
// clang-format on

struct OperationName {
  // Views the string literal made from the row's first column, so it stays valid for the whole run
  // and owns nothing. It holds the exact spelling, including a W or A ending.
  std::string_view name;
  // True for a kCanFail row, false for a kNeverFails row: ReadFile has true, GetLastError has
  // false.
  bool canFail;
};

// Built by handing the list a macro that turns one row into one initializer: X(ReadFile, kCanFail)
// becomes {"ReadFile", true}, with its trailing comma. The # operator takes the name as written,
// without expanding it, so a macro of the same name elsewhere cannot change the text. Elements
// keep the order of the list, so a row inserted in the middle shifts the index of those after it.
// The array's size follows from the rows and needs no separate count. The row macro is undefined
// right after use, which leaves its name free and keeps it from leaking into files that include
// this header.
inline constexpr OperationName kOperations[] = {
#define LANORIC_OPERATION_ROW(name, failure) \
  {#name, ::os::OperationFailure::failure == ::os::OperationFailure::kCanFail},
    LANORIC_PLATFORM_OPERATIONS(LANORIC_OPERATION_ROW)
#undef LANORIC_OPERATION_ROW
};

// The row of `name` (exact letter case), or null.
constexpr const OperationName* FindOperation(std::string_view name) {
  // A plain scan from the first row, usable in constant expressions as well as at run time. It
  // relies on no sorting, so rows may stand in whatever order suits the list. The loop variable
  // has to stay a reference: the address returned below must point into kOperations, and a copy
  // would be gone once the function returns.
  for (const OperationName& operation : kOperations) {
    // Compares the full length as well as the characters, so "CreateFile" does not find
    // CreateFileW, and RegOpenKeyExW and RegOpenKeyExA remain separate rows. If a name were listed
    // twice, the earlier row would win and the later one's flag would never be seen here.
    if (operation.name == name) return &operation;
  }
  // An unknown name is kept apart from a known operation that cannot fail: the first gives null,
  // the second a row whose canFail is false. Callers have to test the pointer before reading the
  // flag. A pointer that is not null refers to static storage and must not be freed.
  return nullptr;
}

}  // namespace os
