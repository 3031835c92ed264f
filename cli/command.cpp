/*
 * Ties each CLI11 subcommand to the function that runs it. Add fills the table before the command
 * line is parsed, and afterwards Chosen picks the entry whose subcommand was seen. UsageError
 * gives the messages about a bad command line one shape and one exit code.
 */
#include "cli/command.h"

#include <cstdio>
#include <utility>

namespace cli {

CLI::App& CommandTable::Add(const std::string& name, const std::string& summary, AdapterUse use, CommandRun run) {
  CLI::App* app = program_.add_subcommand(name, summary);
  // The shared options may follow the command name.
  app->fallthrough();
  app->group("Commands");
  app->footer(use == AdapterUse::One ? "Shared options, before or after the command: --adapter ID, --json, "
                                       "--scenario FILE."
                                     : "Shared options, before or after the command: --json, --scenario FILE.");
  entries_.push_back(Entry{app, use, std::move(run)});
  return *app;
}

int UsageError(const std::string& command, const std::string& message) {
  const std::string prefix = command.empty() ? "lanoric" : "lanoric " + command;
  std::fprintf(stderr, "%s: %s\nRun '%s --help' for more.\n", prefix.c_str(), message.c_str(), prefix.c_str());
  return kUsageError;
}

const CommandTable::Entry* CommandTable::Chosen() const {
  for (const Entry& entry : entries_) {
    // The pointer leads into entries_, so a later Add may leave it dangling.
    if (entry.app->parsed()) return &entry;
  }
  return nullptr;
}

}  // namespace cli
