// lanoric: the command-line front end of the diagnostic library.
//
//   lanoric [--scenario FILE] [--adapter ID] [--json] COMMAND [ARGUMENTS]
//
// The shared options may also follow the command. On Linux the library runs
// on the simulated machine: the built-in default, or the scenario file given
// with --scenario (or named by LANORIC_SCENARIO).
#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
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

int Run(int argc, char** argv, bool inScript);

// The words of one script line: blanks separate them, double quotes group.
std::vector<std::string> WordsOf(const std::string& line, bool* balanced) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  bool inWord = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word.push_back(c);
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  *balanced = !quoted;
  return words;
}

// Runs the commands of a script, one a line ('#' starts a comment line), on
// one machine: what a command changes, the next one sees. Stops at the
// first command that fails and answers its exit code. --json given to the
// script applies to every command.
int RunScript(const std::string& file, bool json) {
  std::ifstream in;
  std::istream* lines = &std::cin;
  if (file != "-") {
    in.open(file);
    if (!in) return cli::UsageError("script", "cannot read " + file);
    lines = &in;
  }
  std::string line;
  for (int number = 1; std::getline(*lines, line); ++number) {
    bool balanced = true;
    std::vector<std::string> words = WordsOf(line, &balanced);
    if (words.empty() || words.front()[0] == '#') continue;
    if (!balanced) return cli::UsageError("script", "line " + std::to_string(number) + ": a quote is not closed");
    words.insert(words.begin(), "lanoric");
    if (json) words.push_back("--json");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    const int status = Run(static_cast<int>(words.size()), argv.data(), true);
    std::fflush(stdout);
    if (status != 0) {
      std::fprintf(stderr, "lanoric script: line %d failed with exit code %d\n", number, status);
      return status;
    }
  }
  return 0;
}

int Run(int argc, char** argv, bool inScript) {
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
  std::string scriptFile;
  if (!inScript) {
    CLI::App& script = commands.Add(
        "script", "run the commands of FILE (- for standard input), one a line, on one machine", cli::AdapterUse::None,
        [&scriptFile](const cli::SharedOptions& shared) { return RunScript(scriptFile, shared.json); });
    script.add_option("FILE", scriptFile, "the commands, one a line; '#' starts a comment line")->required();
  }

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

  // Inside a script the machine is the one the script started with.
  if (inScript) {
    if (scenarioOption->count() > 0) return UsageError(commands, "--scenario does not apply inside a script");
    return chosen->run(options);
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

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv, false); }
