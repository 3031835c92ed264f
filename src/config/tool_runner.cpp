#include "config/tool_runner.h"

#include <algorithm>

#include "platform/platform.h"

namespace lanoric {

namespace {
constexpr size_t kCommandLineBufferChars = kMaxToolCommandLineChars + 1;
// The exit code a tool that had to be ended is given.
constexpr os::UINT kEndedToolExitCode = 1;
}  // namespace

int RunToolAndWait(std::u16string_view commandLine) {
  if (commandLine.size() > kMaxToolCommandLineChars) return -1;
  // CreateProcessW may write into its command line.
  os::WCHAR buffer[kCommandLineBufferChars] = {};
  std::copy(commandLine.begin(), commandLine.end(), buffer);

  os::STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = os::STARTF_USESHOWWINDOW;
  startup.wShowWindow = os::SW_HIDE;
  os::PROCESS_INFORMATION process{};
  if (!os::CreateProcessW(nullptr, buffer, 0, 0, nullptr, &startup, &process)) return -1;

  int result = -1;
  if (os::WaitForSingleObject(process.hProcess, kToolExitWaitMs) == os::WAIT_OBJECT_0) {
    os::DWORD exitCode = 0;
    if (os::GetExitCodeProcess(process.hProcess, &exitCode)) result = static_cast<int>(exitCode);
  } else {
    // A tool that did not finish must not change files or settings after
    // the caller has moved on.
    os::TerminateProcess(process.hProcess, kEndedToolExitCode);
  }
  os::CloseHandle(process.hThread);
  os::CloseHandle(process.hProcess);
  return result;
}

void RunDeviceConsoleAndWait(const char16_t* parameters, uint32_t waitMs) {
  os::SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = os::SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = nullptr;
  info.lpFile = kDeviceConsole;
  info.lpParameters = parameters;
  info.nShow = os::SW_HIDE;
  if (!os::ShellExecuteExW(&info)) return;
  if (info.hProcess != nullptr) {
    os::WaitForSingleObject(info.hProcess, waitMs);
    os::CloseHandle(info.hProcess);
  }
}

}  // namespace lanoric
