// The command-line front end's command table. Each command group lives in its
// own file and registers its commands with a CommandRegistration object.
#pragma once

#include <string>
#include <vector>

namespace cli {

struct Options {
  bool json = false;
  std::vector<std::string> arguments;  // after the command name
};

struct Command {
  const char* name;
  const char* usage;    // "list", "select INDEX"
  const char* summary;  // one line for the help text
  int (*run)(const Options& options);
};

std::vector<Command>& Commands();

struct CommandRegistration {
  explicit CommandRegistration(Command command) { Commands().push_back(command); }
};

}  // namespace cli
