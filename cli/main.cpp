// lanoric: the command-line front end of the diagnostic library.
//
//   lanoric [--scenario FILE] [--adapter ID] [--json] COMMAND [ARGUMENTS]
//
// The shared options may also follow the command. On Linux the library runs
// on the simulated machine: the built-in default, or the scenario file given
// with --scenario (or named by LANORIC_SCENARIO).
#include <CLI/CLI.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/adapter_id.h"
#include "cli/command.h"
#include "cli/scenario_choice.h"

namespace {

bool LooksLikeOption(const std::string& argument) {
  return argument.size() > 1 && argument[0] == '-' && !(argument[1] >= '0' && argument[1] <= '9');
}

std::string ChosenName(const cli::CommandTable& commands) {
  const cli::CommandTable::Entry* chosen = commands.Chosen();
  return chosen != nullptr ? chosen->app->get_name() : std::string();
}

int UsageError(const cli::CommandTable& commands, const std::string& message) {
  return cli::UsageError(ChosenName(commands), message);
}

// Arguments no command or option took: a word before the command name (or
// without one) is meant as the command.
int RefuseLeftover(const cli::CommandTable& commands, const std::string& argument, int argc, char** argv) {
  if (LooksLikeOption(argument)) return UsageError(commands, "unknown option '" + argument + "'");
  const std::string name = ChosenName(commands);
  for (int i = 1; i < argc && !name.empty(); ++i) {
    if (argv[i] == name) break;
    if (argv[i] == argument) return UsageError(commands, "unknown command '" + argument + "'");
  }
  if (name.empty()) return UsageError(commands, "unknown command '" + argument + "'");
  return UsageError(commands, "unexpected argument '" + argument + "'");
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App program{"lanoric: diagnostics for Norvane Ethernet controllers.", "lanoric"};
  program.get_formatter()->label("SUBCOMMAND", "COMMAND");
  program.require_subcommand(0, 1);
  // Leftover arguments are refused below, with the command they came with.
  program.allow_extras();
  program.footer(
      "Run 'lanoric COMMAND --help' for a command's arguments. The options above may also follow the command.\n"
      "On Linux the library runs on a simulated machine: the built-in one, or the scenario file given with\n"
      "--scenario or named by LANORIC_SCENARIO.");

  bool json = false;
  std::string adapterText;
  std::string scenarioFile;
  program.add_flag("--json", json, "print one JSON object");
  CLI::Option* adapterOption =
      program.add_option("--adapter", adapterText, "the adapter a command acts on: list index, GUID, MAC or PCI path")
          ->type_name("ID");
  CLI::Option* scenarioOption =
      program.add_option("--scenario", scenarioFile, "the simulated machine's scenario file (the last one given wins)")
          ->type_name("FILE")
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

  cli::CommandTable commands(program);
  for (auto registerGroup : cli::kCommandGroups) registerGroup(commands);

  try {
    program.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return program.exit(help);
  } catch (const CLI::ParseError& error) {
    if (adapterOption->count() > 1) return UsageError(commands, "--adapter is given more than once: name one adapter");
    return UsageError(commands, error.what());
  }

  const std::vector<std::string> leftover = program.remaining();
  if (!leftover.empty()) return RefuseLeftover(commands, leftover.front(), argc, argv);
  const cli::CommandTable::Entry* chosen = commands.Chosen();
  if (chosen == nullptr) {
    std::fprintf(stderr, "%s", program.help().c_str());
    return cli::kUsageError;
  }

  cli::SharedOptions options;
  options.json = json;
  if (adapterOption->count() > 0) {
    if (chosen->use == cli::AdapterUse::None) return UsageError(commands, "--adapter does not apply to this command");
    std::string error;
    options.adapter = cli::ParseAdapterId(adapterText, &error);
    if (!options.adapter) return UsageError(commands, "--adapter: " + error);
  }

  // The scenario is chosen before anything calls the library, which builds
  // its machine at the first call.
  std::string error;
  if (scenarioOption->count() > 0 && scenarioFile.empty()) {
    std::fprintf(stderr, "lanoric: --scenario names no file\n");
    return cli::kUsageError;
  }
  if (!cli::ChooseScenario(scenarioFile, &error)) {
    std::fprintf(stderr, "lanoric: %s\n", error.c_str());
    return cli::kUsageError;
  }
  return chosen->run(options);
}
