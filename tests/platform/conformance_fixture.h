// The platform conformance suite runs the same test sources against the
// simulated machine (Linux) and the Win32 backend (under Wine). Each backend
// provides this fixture hook.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace conformance {

// Prepares a clean machine for one test and returns a scratch registry path
// (relative to HKEY_LOCAL_MACHINE, native view) under which the test may
// create keys freely. The path does not exist yet.
std::u16string PrepareMachine();

// Removes what PrepareMachine made and what the test left under the scratch
// path.
void CleanUpMachine(const std::u16string& scratchPath);

// A handle on which a read pends until the fixture delivers data, opened for
// overlapped I/O; writes on it complete. On the simulated machine it is the
// protocol driver's device bound to an adapter (data arrive as a received
// frame); on Windows one end of a message-mode named pipe (data arrive as a
// message from the other end).
struct PendingReadSource {
  os::HANDLE handle = os::INVALID_HANDLE_VALUE;
  void* backend = nullptr;  // what the backend keeps for the source
};

// Opens a source, after PrepareMachine (the simulated machine is then
// replaced by one with an adapter behind the device). False when it cannot.
bool OpenPendingReadSource(PendingReadSource* source);

// `bytes` (14 to 1514 of them) arrive on the source as one read's data,
// `afterMs` milliseconds from now: in virtual time on the simulated machine,
// in real time on Windows. False when the backend cannot arrange it.
bool DeliverAfter(PendingReadSource& source, const std::vector<uint8_t>& bytes, uint32_t afterMs);

// Closes the source's handle and what the fixture keeps for it (a test
// that closes the handle itself sets it to INVALID_HANDLE_VALUE).
void ClosePendingReadSource(PendingReadSource& source);

// A directory the test may write files into, for the length of the test
// program: a path in the backend's own form, ending with its separator.
// The test removes what it writes.
std::u16string ScratchDirectory();

// The folder (absolute Windows path, no final backslash) that holds the
// helper program "conformance_helper.exe" the process cases start. Its
// arguments, in any order: "exit N" (its exit code), "sleep MS" (run that
// long first), "report FILE" (write "cwd=<current directory>" and
// "hidden=<1 when started with STARTF_USESHOWWINDOW and SW_HIDE, else 0>",
// one a line, into FILE in its current directory). On the simulated machine
// a program model of the same name behaves the same.
std::u16string HelperProgramFolder();

// A new, empty directory for one test (absolute Windows path, no final
// backslash), and its removal with everything in it.
std::u16string MakeScratchDirectory();
void RemoveScratchDirectory(const std::u16string& path);

}  // namespace conformance
