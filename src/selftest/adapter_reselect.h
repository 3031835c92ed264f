// The self-tests that may run while a card restarts select the current
// adapter again before they start.
#pragma once

namespace lanoric::selftest {

// Up to 20 attempts, each after a pause of 500 ms, to select the current
// adapter again; false when none succeeded (nothing selected counts as a
// failed attempt).
bool ReselectCurrentAdapter();

}  // namespace lanoric::selftest
