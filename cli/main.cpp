// lanoric: the command-line front end of the diagnostic library.
//
//   lanoric [--scenario FILE] [--json] COMMAND [ARGUMENTS]
//
// On Linux the library runs on the simulated machine: the built-in default,
// or the scenario file given with --scenario (or LANORIC_SCENARIO).
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/command.h"

namespace {

void PrintUsage(FILE* out) {
  std::fprintf(out, "usage: lanoric [--scenario FILE] [--json] COMMAND [ARGUMENTS]\n\ncommands:\n");
  for (const cli::Command& command : cli::Commands()) {
    std::fprintf(out, "  %-24s %s\n", command.usage, command.summary);
  }
}

// The library reads its scenario when it loads, before main runs; a
// --scenario that differs from what it loaded restarts the program with the
// scenario in its environment.
int RestartWithScenario(const char* file, char** argv) {
  char resolved[PATH_MAX];
  if (realpath(file, resolved) == nullptr) {
    std::fprintf(stderr, "lanoric: cannot read scenario %s\n", file);
    return 2;
  }
  const char* loaded = std::getenv("LANORIC_SCENARIO");
  if (loaded != nullptr && std::strcmp(loaded, resolved) == 0) return -1;
  setenv("LANORIC_SCENARIO", resolved, 1);
  execv("/proc/self/exe", argv);
  std::fprintf(stderr, "lanoric: cannot restart with the scenario: %s\n", std::strerror(errno));
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  cli::Options options;
  const char* commandName = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (commandName == nullptr && argument == "--scenario") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "lanoric: --scenario needs a file\n");
        return 2;
      }
      int restarted = RestartWithScenario(argv[++i], argv);
      if (restarted >= 0) return restarted;
    } else if (argument == "--json") {
      options.json = true;
    } else if (argument == "--help" || argument == "-h") {
      PrintUsage(stdout);
      return 0;
    } else if (commandName == nullptr) {
      commandName = argv[i];
    } else {
      options.arguments.push_back(argument);
    }
  }
  if (commandName == nullptr) {
    PrintUsage(stderr);
    return 2;
  }
  for (const cli::Command& command : cli::Commands()) {
    if (std::strcmp(command.name, commandName) == 0) return command.run(options);
  }
  std::fprintf(stderr, "lanoric: unknown command '%s'\n\n", commandName);
  PrintUsage(stderr);
  return 2;
}
