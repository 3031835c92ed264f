// The backend's side of the system-call table (see system_calls.h).
//
// LANORIC_WIN32_CALL(Name) is the function the call Name currently goes to,
// typed as the Windows function Name.
#pragma once

#include "platform/win32/system_calls.h"
#include "platform/win32/windows_headers.h"

// Every Windows function the backend uses, by its Windows name.
// clang-format off
#define LANORIC_WIN32_SYSTEM_CALLS(X) \
  X(GetLastError)                     \
  X(SetLastError)                     \
  X(CreateFileW)                      \
  X(CloseHandle)                      \
  X(DeviceIoControl)                  \
  X(ReadFile)                         \
  X(WriteFile)                        \
  X(GetOverlappedResult)              \
  X(CancelIo)                         \
  X(CreateEventW)                     \
  X(SetEvent)                         \
  X(ResetEvent)                       \
  X(WaitForSingleObject)              \
  X(QueryDosDeviceW)                  \
  X(DefineDosDeviceW)                 \
  X(RegOpenKeyExW)                    \
  X(RegOpenKeyExA)                    \
  X(RegCreateKeyExW)                  \
  X(RegCloseKey)                      \
  X(RegQueryValueExW)                 \
  X(RegQueryValueExA)                 \
  X(RegSetValueExW)                   \
  X(RegEnumKeyExW)                    \
  X(RegEnumValueW)                    \
  X(RegDeleteValueW)                  \
  X(RegDeleteKeyExW)                  \
  X(RegQueryInfoKeyW)                 \
  X(SetupDiClassGuidsFromNameW)       \
  X(SetupDiGetClassDevsW)             \
  X(SetupDiEnumDeviceInfo)            \
  X(SetupDiGetDeviceInstanceIdW)      \
  X(SetupDiGetDeviceRegistryPropertyW) \
  X(SetupDiOpenDevRegKey)             \
  X(SetupDiDestroyDeviceInfoList)     \
  X(CM_Get_DevNode_Status)            \
  X(SetupDiOpenDeviceInfoW)           \
  X(SetupDiSetClassInstallParamsW)    \
  X(SetupDiCallClassInstaller)        \
  X(CM_Get_DevNode_Status_Ex)         \
  X(SetupOpenInfFileW)                \
  X(SetupCloseInfFile)                \
  X(SetupFindFirstLineW)              \
  X(SetupFindNextLine)                \
  X(SetupGetStringFieldW)             \
  X(CoInitialize)                     \
  X(CoUninitialize)                   \
  X(CoCreateInstance)                 \
  X(CoTaskMemFree)                    \
  X(CoInitializeEx)                   \
  X(CoTaskMemAlloc)                   \
  X(GetAdaptersInfo)                  \
  X(OpenSCManagerW)                   \
  X(OpenServiceW)                     \
  X(CreateServiceW)                   \
  X(StartServiceW)                    \
  X(ControlService)                   \
  X(QueryServiceStatus)               \
  X(DeleteService)                    \
  X(CloseServiceHandle)               \
  X(CreateProcessW)                   \
  X(ShellExecuteExW)                  \
  X(GetExitCodeProcess)               \
  X(TerminateProcess)                 \
  X(ShellExecuteW)                    \
  X(CryptAcquireContextW)             \
  X(CryptReleaseContext)              \
  X(CryptCreateHash)                  \
  X(CryptHashData)                    \
  X(CryptGetHashParam)                \
  X(CryptDestroyHash)                 \
  X(GetVersionExW)                    \
  X(GetFileVersionInfoSizeW)          \
  X(GetFileVersionInfoW)              \
  X(VerQueryValueW)                   \
  X(MessageBoxW)                      \
  X(Sleep)                            \
  X(GetTickCount)                     \
  X(GetLocalTime)                     \
  X(GetModuleFileNameW)               \
  X(GetCurrentDirectoryW)             \
  X(GetWindowsDirectoryW)             \
  X(GetSystemDirectoryW)              \
  X(SetCurrentDirectoryW)             \
  X(MultiByteToWideChar)              \
  X(WideCharToMultiByte)              \
  X(WSAStartup)                       \
  X(WSACleanup)                       \
  X(WSAGetLastError)                  \
  X(socket)                           \
  X(setsockopt)                       \
  X(sendto)                           \
  X(closesocket)
// clang-format on

namespace os::win32::detail {

// One number per system call, counted from 0 in list order: GetLastError is 0, SetLastError 1,
// CreateFileW 2. The number is the row index in the table of system_calls.cpp, and Count, being
// last, equals the number of rows.
enum class SystemCallId : unsigned {
#define LANORIC_WIN32_SYSTEM_CALL_ID(name) name,
  // The table rows are generated from this same list, so number and row cannot drift apart when a
  // call is added, removed or moved. Adding a line to the list is all a new call needs.
  LANORIC_WIN32_SYSTEM_CALLS(LANORIC_WIN32_SYSTEM_CALL_ID)
#undef LANORIC_WIN32_SYSTEM_CALL_ID
      Count
};

// Reads the row's current pointer at the moment of the call, so a replacement takes effect from
// the next use on. The id indexes the table without a range check: Count is not a call and must
// not be passed. The result has lost its type, which LANORIC_WIN32_CALL gives back.
void* CurrentSystemCall(SystemCallId id);

}  // namespace os::win32::detail

// LANORIC_WIN32_CALL(Sleep)(500) fetches the pointer in row Sleep, casts it to the type of ::Sleep
// and calls it with 500. decltype takes the signature and calling convention from the Windows
// header, so arguments are checked as in a direct call, but nothing checks that a replacement
// really has that type. The leading :: matters because os has functions of the same names. A name
// absent from the list fails to compile, as it has no SystemCallId.
#define LANORIC_WIN32_CALL(name) \
  (reinterpret_cast<decltype(&::name)>(::os::win32::detail::CurrentSystemCall(::os::win32::detail::SystemCallId::name)))
