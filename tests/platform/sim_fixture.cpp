// The conformance fixture on the simulated machine: every test starts from an
// empty Windows 10 machine.
#include <stdlib.h>
#include <unistd.h>

#include <string>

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

std::u16string ScratchDirectory() {
  // One directory for the whole program: files on the simulated machine are
  // the host's own.
  static const std::string directory = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/lanoric-conformance-XXXXXX";
    char* made = mkdtemp(pattern.data());
    return made != nullptr ? std::string(made) + "/" : std::string("./");
  }();
  // The directory goes when the program ends (the tests remove their files).
  static const bool removeAtExit = [] {
    std::atexit([] { rmdir(directory.c_str()); });
    return true;
  }();
  (void)removeAtExit;
  return std::u16string(directory.begin(), directory.end());
}

}  // namespace conformance
