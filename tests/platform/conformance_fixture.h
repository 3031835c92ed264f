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

// A directory the test may write files into, for the length of the test
// program: a path in the backend's own form, ending with its separator.
// The test removes what it writes.
std::u16string ScratchDirectory();

}  // namespace conformance
