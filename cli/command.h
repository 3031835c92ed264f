// The command-line front end's commands. Each command group lives in its own
// file with one registration function that adds its commands to a
// CommandTable; kCommandGroups lists the groups. A command gets its own
// arguments from CLI11 (it adds them to the CLI::App that Add returns) and
// the options every command shares through SharedOptions.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/adapter_id.h"

namespace cli {

// Accepted before or after the command name.
struct SharedOptions {
  bool json = false;                 // --json: one JSON object on standard output
  std::optional<AdapterId> adapter;  // --adapter ID: the adapter a command acts on
};

// Whether a command acts on one adapter (and so takes --adapter).
enum class AdapterUse { None, One };

using CommandRun = std::function<int(const SharedOptions&)>;

class CommandTable {
 public:
  explicit CommandTable(CLI::App& program) : program_(program) {}

  // Adds a command. `run` is called after everything parsed and the
  // scenario was chosen; it returns the exit code.
  CLI::App& Add(const std::string& name, const std::string& summary, AdapterUse use, CommandRun run);

  struct Entry {
    CLI::App* app;
    AdapterUse use;
    CommandRun run;
  };
  // The command that was parsed, if any.
  const Entry* Chosen() const;

 private:
  CLI::App& program_;
  std::vector<Entry> entries_;
};

// The exit code of a command line that cannot be run.
inline constexpr int kUsageError = 2;

// Prints "lanoric COMMAND: message" and where to find help on standard
// error; returns kUsageError. An empty `command` is the program itself.
int UsageError(const std::string& command, const std::string& message);

// The registration functions, one per command group.
void RegisterAdapterCommands(CommandTable& commands);
void RegisterSystemCommands(CommandTable& commands);
void RegisterRegisterCommands(CommandTable& commands);
void RegisterPhyCommands(CommandTable& commands);
void RegisterEepromCommands(CommandTable& commands);
void RegisterUsbCommands(CommandTable& commands);
void RegisterPacketCommands(CommandTable& commands);
void RegisterVlanCommands(CommandTable& commands);
void RegisterGreenCommands(CommandTable& commands);
void RegisterCableCommands(CommandTable& commands);
void RegisterInfoCommands(CommandTable& commands);
void RegisterMaintenanceCommands(CommandTable& commands);
void RegisterBindingCommands(CommandTable& commands);
void RegisterSelfTestCommands(CommandTable& commands);
void RegisterLinkCommands(CommandTable& commands);
void RegisterTeamCommands(CommandTable& commands);
void RegisterMdiLoopbackCommands(CommandTable& commands);

inline constexpr void (*kCommandGroups[])(CommandTable&) = {
    RegisterAdapterCommands,
    RegisterSystemCommands,
    RegisterRegisterCommands,
    RegisterPhyCommands,
    RegisterEepromCommands,
    RegisterUsbCommands,
    RegisterPacketCommands,
    RegisterVlanCommands,
    RegisterGreenCommands,
    RegisterCableCommands,
    RegisterInfoCommands,
    RegisterMaintenanceCommands,
    RegisterBindingCommands,
    RegisterSelfTestCommands,
    RegisterLinkCommands,
    RegisterTeamCommands,
    RegisterMdiLoopbackCommands,
};

}  // namespace cli
