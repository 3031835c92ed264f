// The machine a run of the program works on. On Linux the library builds its
// simulated machine at its first call, from the scenario file named by
// LANORIC_SCENARIO; the program checks that file with the library's own
// parser before it calls anything, and names it in its environment.
#pragma once

#include <string>

namespace cli {

// `fromCommandLine` is the last --scenario given, or empty. Without it the
// file LANORIC_SCENARIO already names (if any) is checked. False, with
// *error set to "scenario FILE: what is wrong", when the file cannot be read
// or parsed; nothing is changed then.
bool ChooseScenario(const std::string& fromCommandLine, std::string* error);

}  // namespace cli
