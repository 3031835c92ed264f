// The conformance fixture on the simulated machine: every test starts from an
// empty Windows 10 machine.
#include "platform/conformance_fixture.h"
#include "sim/machine.h"
#include "sim/scenario.h"

namespace conformance {

namespace {

constexpr char16_t kScratchPath[] = u"SOFTWARE\\LanoricConformance";
constexpr char16_t kScratch32BitPath[] = u"SOFTWARE\\WOW6432Node\\LanoricConformance";

}  // namespace

std::u16string PrepareMachine() {
  sim::InstallMachine(sim::EmptyScenario());
  return kScratchPath;
}

void CleanUpMachine(const std::u16string& scratchPath) {
  sim::Registry& registry = sim::CurrentMachine().Registry();
  registry.DeleteKey(scratchPath);
  registry.DeleteKey(kScratch32BitPath);
}

}  // namespace conformance
