// Starting processes and waiting for them.
#include "platform/platform.h"

// Windows headers after our own declarations (see windows_headers.h).
#include "platform/win32/conversions.h"
#include "platform/win32/system_call_table.h"
#include "platform/win32/windows_headers.h"

namespace os {

using namespace os::win32;

// Our STARTUPINFOW carries only the fields the library sets; they are copied
// into a zeroed Windows record of Windows' own size.
BOOL CreateProcessW(const WCHAR* applicationName, WCHAR* commandLine, BOOL inheritHandles, DWORD creationFlags,
                    const WCHAR* currentDirectory, const STARTUPINFOW* startupInfo,
                    PROCESS_INFORMATION* processInformation) {
  if (startupInfo == nullptr || processInformation == nullptr) {
    LANORIC_WIN32_CALL(SetLastError)(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ::STARTUPINFOW windowsStartupInfo{};
  windowsStartupInfo.cb = sizeof windowsStartupInfo;
  windowsStartupInfo.dwFlags = startupInfo->dwFlags;
  windowsStartupInfo.wShowWindow = startupInfo->wShowWindow;
  return LANORIC_WIN32_CALL(CreateProcessW)(Wide(applicationName), Wide(commandLine), nullptr, nullptr, inheritHandles,
                                            creationFlags, nullptr, Wide(currentDirectory), &windowsStartupInfo,
                                            Win(processInformation));
}

// Our SHELLEXECUTEINFOW likewise: the fields go into a zeroed Windows record,
// the process handle comes back.
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* executeInfo) {
  if (executeInfo == nullptr) {
    LANORIC_WIN32_CALL(SetLastError)(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ::SHELLEXECUTEINFOW windowsInfo{};
  windowsInfo.cbSize = sizeof windowsInfo;
  windowsInfo.fMask = executeInfo->fMask;
  windowsInfo.hwnd = Win(executeInfo->hwnd);
  windowsInfo.lpVerb = Wide(executeInfo->lpVerb);
  windowsInfo.lpFile = Wide(executeInfo->lpFile);
  windowsInfo.lpParameters = Wide(executeInfo->lpParameters);
  windowsInfo.lpDirectory = Wide(executeInfo->lpDirectory);
  windowsInfo.nShow = executeInfo->nShow;
  BOOL result = LANORIC_WIN32_CALL(ShellExecuteExW)(&windowsInfo);
  executeInfo->hProcess = OurHandle(windowsInfo.hProcess);
  executeInfo->hInstApp = reinterpret_cast<HINSTANCE>(windowsInfo.hInstApp);
  return result;
}

HINSTANCE ShellExecuteW(HWND owner, const WCHAR* verb, const WCHAR* file, const WCHAR* parameters,
                        const WCHAR* directory, int showCommand) {
  return reinterpret_cast<HINSTANCE>(LANORIC_WIN32_CALL(ShellExecuteW)(Win(owner), Wide(verb), Wide(file),
                                                                       Wide(parameters), Wide(directory), showCommand));
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
  return LANORIC_WIN32_CALL(GetExitCodeProcess)(Win(process), Win(exitCode));
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  return LANORIC_WIN32_CALL(TerminateProcess)(Win(process), exitCode);
}

}  // namespace os
