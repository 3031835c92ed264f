// Starting the external tools the library waits for.
#pragma once

#include <cstdint>
#include <string_view>

namespace lanoric {

// The longest command line RunToolAndWait starts (its buffer holds 256 wide
// characters with the terminator).
inline constexpr size_t kMaxToolCommandLineChars = 255;

// How long RunToolAndWait waits for a tool to exit: ten minutes, far longer
// than any of the vendor's tools takes, so that a tool that hangs cannot
// hang the caller for ever. A tool still running then is ended.
inline constexpr uint32_t kToolExitWaitMs = 10 * 60 * 1000;

// Starts `commandLine` with its window hidden, in the caller's current
// directory and environment, and waits for it to exit. Answers its exit
// code, or -1 when no process was started, the command line is longer than
// kMaxToolCommandLineChars, or the tool did not exit within kToolExitWaitMs.
int RunToolAndWait(std::u16string_view commandLine);

// Microsoft's device console, which installs and removes the team and VLAN
// virtual miniports.
inline constexpr char16_t kDeviceConsole[] = u"DEVCON.EXE";

// Starts the device console with `parameters` through the shell (no verb,
// window hidden) and waits at most `waitMs` for it to exit. Its outcome is
// not looked at: the callers look for what it should have installed.
void RunDeviceConsoleAndWait(const char16_t* parameters, uint32_t waitMs);

}  // namespace lanoric
