/*
 * Settles which scenario file the run uses: the command-line path first, else the one
 * LANORIC_SCENARIO names, else none. The chosen path must be a regular file and parse; the parsed
 * scenario is then dropped, as only the check matters here.
 */
#include "cli/scenario_choice.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sim/scenario.h"

namespace cli {

bool ChooseScenario(const std::string& fromCommandLine, std::string* error) {
  std::string path = fromCommandLine;
  if (path.empty()) {
    const char* named = std::getenv("LANORIC_SCENARIO");
    if (named == nullptr || *named == '\0') return true;  // the built-in machine
    path = named;
  }
  // Only a regular file: reading a FIFO or a device could block or never end.
  struct stat facts {};
  if (stat(path.c_str(), &facts) != 0) {
    *error = "scenario " + path + ": cannot be read: " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(facts.st_mode)) {
    *error = "scenario " + path + (S_ISDIR(facts.st_mode) ? ": is a directory" : ": is not a regular file");
    return false;
  }
  sim::Scenario scenario;
  std::string problem;
  if (!sim::LoadScenarioFile(path, &scenario, &problem)) {
    *error = "scenario " + path + ": " + problem;
    return false;
  }
  // A path taken from the variable is already exported. Exporting comes last, so a failed check
  // leaves the environment untouched.
  if (!fromCommandLine.empty() && setenv("LANORIC_SCENARIO", path.c_str(), 1) != 0) {
    *error = "scenario " + path + ": cannot be passed to the library";
    return false;
  }
  return true;
}

}  // namespace cli
