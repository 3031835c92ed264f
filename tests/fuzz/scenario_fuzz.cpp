// Scenario files: the text format of the simulated machine.
//
// Input: the file's text. A parse either fails with "line N: ..." or yields
// a scenario that parses the same way again, keeps within the machine's
// limits, refers only to adapters it has, and builds a machine that starts
// with nothing open.
#include <cctype>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "sim/machine.h"
#include "sim/scenario.h"

namespace {

bool IsLineError(const std::string& error) {
  constexpr std::string_view kPrefix = "line ";
  if (error.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  size_t at = kPrefix.size();
  size_t digits = 0;
  while (at < error.size() && std::isdigit(static_cast<unsigned char>(error[at]))) ++at, ++digits;
  return digits > 0 && error.compare(at, 2, ": ") == 0 && error.size() > at + 2;
}

bool IsAdapter(const sim::Scenario& scenario, int index) {
  return index >= 0 && static_cast<size_t>(index) < scenario.adapters.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  sim::Scenario scenario;
  std::string error;
  if (!sim::ParseScenario(text, &scenario, &error)) {
    FUZZ_CHECK(IsLineError(error), "the error does not name its line: " + error);
    return 0;
  }
  FUZZ_CHECK(error.empty(), "an error for a scenario that parsed: " + error);

  sim::Scenario again;
  std::string againError;
  FUZZ_CHECK(sim::ParseScenario(text, &again, &againError) && again == scenario, "the parse is not repeatable");

  FUZZ_CHECK(scenario.adapters.size() <= sim::kMaxScenarioAdapters,
             std::to_string(scenario.adapters.size()) + " adapters");
  for (const sim::TeamSpec& team : scenario.teams) {
    for (int member : team.members) FUZZ_CHECK(IsAdapter(scenario, member), "team member " + std::to_string(member));
    for (int member : team.virtualAdapters) {
      FUZZ_CHECK(IsAdapter(scenario, member), "team virtual adapter " + std::to_string(member));
    }
  }
  for (const sim::VlanSpec& vlan : scenario.vlans) {
    FUZZ_CHECK(IsAdapter(scenario, vlan.parent), "VLAN parent " + std::to_string(vlan.parent));
    for (int member : vlan.virtualAdapters) {
      FUZZ_CHECK(IsAdapter(scenario, member), "VLAN virtual adapter " + std::to_string(member));
    }
  }

  // A scenario that parses builds a machine.
  sim::Machine machine(scenario);
  FUZZ_CHECK(machine.OpenHandleCount() == 0, "a new machine with open handles");
  FUZZ_CHECK(machine.AdapterCount() == scenario.adapters.size(), "adapters lost while building the machine");
  return 0;
}
