// The platform conformance suite runs the same test sources against the
// simulated machine (Linux) and the Win32 backend (under Wine). Each backend
// provides this fixture hook.
#pragma once

#include <string>

namespace conformance {

// Prepares a clean machine for one test and returns a scratch registry path
// (relative to HKEY_LOCAL_MACHINE, native view) under which the test may
// create keys freely. The path does not exist yet.
std::u16string PrepareMachine();

// Removes what PrepareMachine made and what the test left under the scratch
// path.
void CleanUpMachine(const std::u16string& scratchPath);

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
