// Protocol bindings: the paths of the adapters with their state, the checks
// that find what to unbind, unbind and restore through the bind tool, and
// enabling or disabling one component's paths above an adapter.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "api/lanoric.h"
#include "cli/adapter_id.h"
#include "cli/command.h"
#include "cli/hw_session.h"
#include "cli/output.h"
#include "sim/tools/bind_tool_text.h"

namespace cli {

namespace {

// Length of a GUID in text form: 32 hex digits, 4 hyphens and 2 braces. List uses it to cut the
// adapter out of a line.
constexpr size_t kGuidChars = 38;

// One object serves all the subcommands; each handler reads just the fields its own options can
// fill.
struct BindingArguments {
  std::string workdir;
  std::string team;  // comma-separated adapter GUIDs
  bool all = false;
  std::string component;
};

// A file that cannot be opened gives an empty string, so for the callers a missing list looks the
// same as an empty one.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// Widens char by char without decoding UTF-8, so it is right for ASCII text such as GUIDs.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Runs `body` in `directory` and comes back; 1 with a message when the
// directory cannot be entered.
int InDirectory(const std::string& command, const std::filesystem::path& directory, const std::function<int()>& body) {
  std::error_code error;
  // Has to be read before the change below, as it is the way back. The current directory belongs
  // to the whole process, so nothing else may depend on it while `body` runs.
  const std::filesystem::path previous = std::filesystem::current_path(error);
  std::filesystem::current_path(directory, error);
  if (error) {
    std::fprintf(stderr, "lanoric %s: cannot work in %s: %s\n", command.c_str(), directory.string().c_str(),
                 error.message().c_str());
    return 1;
  }
  // The body's own result is passed through, so a body that can return 1 looks the same as a
  // directory that could not be entered. CheckOrUnbind and Restore keep them apart by returning 0
  // from the body and storing the library's answer in a variable.
  const int result = body();
  std::filesystem::current_path(previous, error);
  return result;
}

// The adapter GUIDs of --team, checked one by one.
bool TeamIds(const std::string& text, std::u16string* multiString, std::string* error) {
  // Builds the list form the team calls take: each GUID followed by a null, and one more null at
  // the end. Two GUIDs give 38 + 1 + 38 + 1 + 1 = 79 characters.
  std::stringstream parts(text);
  std::string part;
  size_t count = 0;
  while (std::getline(parts, part, ',')) {
    auto id = ParseAdapterId(part, error);
    // ParseAdapterId also accepts indexes, MAC addresses and PCI paths, so the form is checked
    // too. An empty part, as in "{...},,{...}", fails here as well.
    if (!id || id->form != AdapterId::Form::Guid) {
      *error = "--team takes adapter GUIDs separated by commas: \"" + part + "\"";
      return false;
    }
    *multiString += Wide(part) + u'\0';
    ++count;
  }
  *multiString += u'\0';
  // Reached with a count of 0 only for empty text: a lone comma already yields an empty part,
  // which is refused above.
  if (count == 0) *error = "--team needs at least one adapter GUID";
  return count != 0;
}

// One path from a bind tool list, with the protocol that owns it.
struct ListEntry {
  std::string protocol;
  std::string path;
};

std::vector<ListEntry> ReadList(const std::filesystem::path& file) {
  std::vector<ListEntry> entries;
  for (const std::string& line : sim::BindToolLines(ReadFile(file))) {
    // Lines that do not split into an owner and a path are skipped, not reported.
    if (auto entry = sim::SplitBindToolListLine(line)) entries.push_back({entry->owner, entry->path});
  }
  return entries;
}

// Prints the paths found in newubnd.txt and turns the library's answer into an exit status: 1
// becomes 0, anything else becomes 1. `verb` is both the word before each path and the JSON key of
// the list. With --json a failure shows in "result" and in the exit status, without a message on
// stderr.
int ReportList(const SharedOptions& options, const char* verb, int result, const std::filesystem::path& workdir) {
  const std::vector<ListEntry> entries = ReadList(workdir / "newubnd.txt");
  if (options.json) {
    Json list = Json::array();
    for (const ListEntry& entry : entries) list.push_back(Json{{"protocol", entry.protocol}, {"path", entry.path}});
    PrintJson(Json{{"result", result}, {verb, list}, {"workdir", workdir.string()}});
  } else if (result != 1) {
    std::fprintf(stderr, "lanoric bindings: the bind tool could not be run\n");
  } else {
    if (entries.empty()) std::printf("nothing to unbind\n");
    for (const ListEntry& entry : entries) std::printf("%s %s\n", verb, entry.path.c_str());
  }
  return result == 1 ? 0 : 1;
}

// check and unbind: the current adapter's, a team's or the vendor's
// adapters' bindings.
int CheckOrUnbind(const SharedOptions& options, const BindingArguments& arguments, bool unbind) {
  const std::string command = unbind ? "bindings unbind" : "bindings check";
  // check prints "unbind PATH" for what would be disabled, unbind prints "unbound PATH" for what
  // was.
  const char* verb = unbind ? "unbound" : "unbind";
  if (arguments.all && !arguments.team.empty()) return UsageError(command, "--team and --all exclude each other");
  std::u16string ids;
  std::string error;
  if (!arguments.team.empty() && !TeamIds(arguments.team, &ids, &error)) return UsageError(command, error);
  // Made absolute so that the "workdir" shown in the JSON output means the same wherever the
  // reader is.
  const std::filesystem::path workdir =
      arguments.workdir.empty() ? std::filesystem::current_path() : std::filesystem::absolute(arguments.workdir);
  // Returns the library's answer, or -1 if no adapter could be selected. It runs inside
  // InDirectory, so the current directory is the work directory while the library is called.
  auto run = [&]() -> int {
    // Points into `ids`, which must not change while the pointer is in use. The cast relies on
    // LanoricWChar having the size of char16_t.
    const LanoricWChar* list = reinterpret_cast<const LanoricWChar*>(ids.c_str());
    if (!arguments.team.empty()) return unbind ? UnbindTeaming_Ptl(list) : ChkbindTeaming_Ptl(list);
    if (arguments.all) {
      // The --all calls work on an open channel that this function opens and closes itself;
      // without --team or --all, WithSelectedAdapter stands around the call instead.
      if (!API_Open()) return 0;
      const int result = unbind ? KwnUnbind_Ptl() : KwnChkbind_Ptl();
      API_Close();
      return result;
    }
    int result = 0;
    // The body returns 0 whatever the library says, so a nonzero value here means that the call
    // did not get through to an adapter. The library's answer travels in `result`.
    const int selected = WithSelectedAdapter(command, options, [&] {
      result = unbind ? Unbind_Ptl() : Chkbind_Ptl();
      return 0;
    });
    return selected == 0 ? result : -1;
  };
  int result = 0;
  const int entered = InDirectory(command, workdir, [&] {
    result = run();
    return 0;
  });
  // Neither case has lists worth reading: the work directory was not entered or no adapter was
  // selected.
  if (entered != 0 || result == -1) return 1;
  // KwnUnbind_Ptl deletes its disable list: report what the enable list
  // would restore instead.
  if (unbind && arguments.all && result == 1) {
    const std::vector<ListEntry> entries = ReadList(workdir / "newbind.txt");
    if (options.json) {
      Json list = Json::array();
      for (const ListEntry& entry : entries) list.push_back(Json{{"protocol", entry.protocol}, {"path", entry.path}});
      PrintJson(Json{{"result", result}, {verb, list}, {"workdir", workdir.string()}});
    } else {
      if (entries.empty()) std::printf("nothing to unbind\n");
      for (const ListEntry& entry : entries) std::printf("%s %s\n", verb, entry.path.c_str());
    }
    return 0;
  }
  return ReportList(options, verb, result, workdir);
}

// Enables again the paths named in newbind.txt in the work directory, so a check or unbind must
// have run there before, with the same --workdir.
int Restore(const SharedOptions& options, const BindingArguments& arguments) {
  const std::filesystem::path workdir =
      arguments.workdir.empty() ? std::filesystem::current_path() : std::filesystem::absolute(arguments.workdir);
  std::vector<ListEntry> entries;
  int result = 0;
  if (InDirectory("bindings restore", workdir, [&] {
        // Read before bind_Ptl runs, so that the report does not depend on what that call leaves
        // of the file. The relative name works because the body runs inside the work directory.
        entries = ReadList("newbind.txt");
        result = bind_Ptl();
        return 0;
      }) != 0) {
    return 1;
  }
  if (options.json) {
    Json list = Json::array();
    for (const ListEntry& entry : entries) list.push_back(Json{{"protocol", entry.protocol}, {"path", entry.path}});
    PrintJson(Json{{"result", result}, {"restored", list}, {"workdir", workdir.string()}});
  } else if (result != 1) {
    std::fprintf(stderr, "lanoric bindings restore: the bind tool could not be run\n");
  } else {
    if (entries.empty()) std::printf("nothing to restore\n");
    for (const ListEntry& entry : entries) std::printf("restored %s\n", entry.path.c_str());
  }
  return result == 1 ? 0 : 1;
}

int EnableOrDisable(const SharedOptions& options, const BindingArguments& arguments, bool enable) {
  const std::string command = enable ? "bindings enable" : "bindings disable";
  LanoricGuid guid{};
  // The form test comes before ParseGuid, so an index or a MAC address gets the same usage message
  // as a missing --adapter.
  if (!options.adapter || options.adapter->form != AdapterId::Form::Guid || !ParseGuid(options.adapter->text, &guid)) {
    return UsageError(command, "name the adapter by its GUID: --adapter {...}");
  }
  // Spaces, tabs and double quotes are refused before the id is handed on; an empty id can still
  // arrive here when the user types "" for COMPONENT.
  if (arguments.component.empty() || arguments.component.find_first_of(" \t\"") != std::string::npos) {
    return UsageError(command, "COMPONENT is a component id such as ms_tcpip");
  }
  const std::u16string component = Wide(arguments.component);
  const int result = EnableBindings(enable ? 1 : 0, &guid, reinterpret_cast<const LanoricWChar*>(component.c_str()));
  if (options.json) {
    PrintJson(Json{{"adapter", options.adapter->text}, {"component", arguments.component}, {"enabled", enable},
                   {"result", result}});
  } else if (result == 1) {
    std::printf("%s %s above %s\n", enable ? "enabled" : "disabled", arguments.component.c_str(),
                options.adapter->text.c_str());
  } else {
    std::fprintf(stderr, "lanoric %s: the network configuration could not be changed\n", command.c_str());
  }
  return result == 1 ? 0 : 1;
}

// The paths of every adapter (or of the one --adapter names by GUID) with
// their state, found by a check pass in a directory of its own so that the
// lists a user keeps in the work directory stay as they are.
int List(const SharedOptions& options) {
  // Stays empty when no adapter is named, which the pass below takes as all adapters.
  std::string only;
  if (options.adapter) {
    if (options.adapter->form != AdapterId::Form::Guid) {
      return UsageError("bindings", "name the adapter by its GUID: --adapter {...}");
    }
    only = options.adapter->text;
  }
  // mkdtemp writes the directory's final name over the X characters, so this has to be a writable
  // array, and `scratch` may be made from it only after the call.
  char pattern[] = "/tmp/lanoric-bindings-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    std::fprintf(stderr, "lanoric bindings: no directory for the bind tool's files\n");
    return 1;
  }
  const std::filesystem::path scratch = pattern;
  struct Path {
    std::string adapter, owner, path, state;
  };
  std::vector<Path> paths;
  // Works in two passes, because the tool's files do not state directly which paths are enabled.
  // The first pass yields pt.txt with every path and its adapter. The second checks all the
  // adapters found there, and the paths it puts in ubndis.txt are the enabled ones; the rest are
  // disabled.
  int result = InDirectory("bindings", scratch, [&] {
    // A first pass that matches no adapter lists the paths.
    static const char16_t kNoAdapter[] = {u'-', u'\0', u'\0'};
    // "-" is a well-formed list of one entry that no 38-character GUID can equal.
    if (ChkbindTeaming_Ptl(reinterpret_cast<const LanoricWChar*>(kNoAdapter)) != 1) return 1;
    std::u16string ids;
    std::set<std::string> seen;
    for (const std::string& line : sim::BindToolLines(ReadFile("pt.txt"))) {
      const size_t comma = line.find(',');
      // A line is the path, a comma and the adapter's GUID. With the comma at position 20 the line
      // needs at least 20 + 1 + 38 = 59 characters; shorter lines and lines without a comma are
      // skipped, which also keeps the substr calls in range.
      if (comma == std::string::npos || line.size() < comma + 1 + kGuidChars) continue;
      const std::string adapter = line.substr(comma + 1, kGuidChars);
      // Compared without regard to case, since ParseAdapterId accepts a GUID typed in either case.
      if (!only.empty() && adapter.size() == only.size() &&
          !std::equal(adapter.begin(), adapter.end(), only.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                  std::tolower(static_cast<unsigned char>(b)); })) {
        continue;
      }
      const std::string path = line.substr(0, comma);
      const std::string owner = path.substr(0, path.find_first_of("->"));
      paths.push_back({adapter, owner, path, ""});
      // An adapter has one line for each of its paths; insert reports true only for the first, so
      // each GUID enters the list once.
      if (seen.insert(adapter).second) ids += Wide(adapter) + u'\0';
    }
    // Ends the list. With no adapter found this is its only character, and the null that c_str()
    // adds makes up the second one.
    ids += u'\0';
    if (ChkbindTeaming_Ptl(reinterpret_cast<const LanoricWChar*>(ids.c_str())) != 1) return 1;
    std::set<std::string> enabled;
    for (const std::string& line : sim::BindToolLines(ReadFile("ubndis.txt"))) {
      const size_t at = line.find(" /b2 ");
      // The marker " /b2 " is five characters long, so the path starts at at + 5 and runs to the
      // end of the line. It must match the text from pt.txt exactly to count as enabled.
      if (at != std::string::npos) enabled.insert(line.substr(at + 5));
    }
    // The pass lists exactly the enabled paths it checked.
    for (Path& path : paths) path.state = enabled.count(path.path) != 0 ? "enabled" : "disabled";
    return 0;
  });
  std::error_code ignored;
  // Done before the result is looked at, so a failed pass leaves no directory behind, and after
  // InDirectory has moved out of it. A failure to delete does not change the outcome of the
  // command.
  std::filesystem::remove_all(scratch, ignored);
  if (result != 0) {
    std::fprintf(stderr, "lanoric bindings: the bind tool could not be run\n");
    return 1;
  }
  // The protocols the checks never change are reported as kept.
  static const std::set<std::string> kKept = {"kwn_ndisprot", "kwn_kwndpt60", "kwn_kwndpt5x", "kwl_teaming_pt"};
  // Has to follow the second pass, because it replaces the "enabled" or "disabled" set there.
  for (Path& path : paths) {
    if (kKept.count(path.owner) != 0) path.state = "kept";
  }
  if (options.json) {
    Json list = Json::array();
    for (const Path& path : paths) {
      list.push_back(Json{{"adapter", path.adapter}, {"protocol", path.owner}, {"path", path.path}, {"state", path.state}});
    }
    PrintJson(Json{{"bindings", list}});
    return 0;
  }
  for (const Path& path : paths) std::printf("%-38s %-9s %s\n", path.adapter.c_str(), path.state.c_str(), path.path.c_str());
  return 0;
}

}  // namespace

void RegisterBindingCommands(CommandTable& commands) {
  // Shared with the callback, as the parser fills the object after this function has returned.
  auto arguments = std::make_shared<BindingArguments>();
  struct Subcommands {
    CLI::App* check = nullptr;
    CLI::App* unbind = nullptr;
    CLI::App* restore = nullptr;
    CLI::App* enable = nullptr;
    CLI::App* disable = nullptr;
  };
  // The callback is created before the subcommands exist, so it holds this object and not the
  // pointers themselves. They are filled in below, before any command line is parsed.
  auto sub = std::make_shared<Subcommands>();
  CLI::App& bindings = commands.Add(
      "bindings",
      "the adapters' protocol bindings; check, unbind, restore [--team GUID,...|--all]; enable, disable COMPONENT",
      AdapterUse::One, [sub, arguments](const SharedOptions& options) {
        // At most one of these is expected to have been parsed; plain "bindings" without a
        // subcommand falls through to List.
        if (sub->check->parsed()) return CheckOrUnbind(options, *arguments, false);
        if (sub->unbind->parsed()) return CheckOrUnbind(options, *arguments, true);
        if (sub->restore->parsed()) return Restore(options, *arguments);
        if (sub->enable->parsed()) return EnableOrDisable(options, *arguments, true);
        if (sub->disable->parsed()) return EnableOrDisable(options, *arguments, false);
        return List(options);
      });
  bindings.add_option("--workdir", arguments->workdir,
                      "where the bind tool's work files are kept (default: the current directory)");
  sub->check = bindings.add_subcommand("check", "find the bindings an unbind would disable (writes the lists)");
  sub->unbind = bindings.add_subcommand("unbind", "disable them; the lists stay for restore");
  sub->restore = bindings.add_subcommand("restore", "enable again what the last check listed");
  // Both subcommands write to the same two fields. That --team and --all exclude each other is
  // checked in CheckOrUnbind, not by the parser.
  for (CLI::App* app : {sub->check, sub->unbind}) {
    app->add_option("--team", arguments->team, "the adapters of a team, by GUID, separated by commas");
    app->add_flag("--all", arguments->all, "every Norvane PCI Express adapter");
  }
  sub->enable = bindings.add_subcommand("enable", "enable COMPONENT's paths above the adapter (--adapter GUID)");
  sub->disable = bindings.add_subcommand("disable", "disable COMPONENT's paths above the adapter (--adapter GUID)");
  // required() lets the parser refuse a missing COMPONENT, so EnableOrDisable has only its content
  // to check.
  for (CLI::App* app : {sub->enable, sub->disable}) {
    app->add_option("COMPONENT", arguments->component, "a component id such as ms_tcpip")->required();
  }
  // Lets an option that a subcommand does not know go up to its parent, so that "bindings check
  // --workdir DIR" works as well as "bindings --workdir DIR check".
  for (CLI::App* app : {sub->check, sub->unbind, sub->restore, sub->enable, sub->disable}) app->fallthrough();
}

}  // namespace cli
