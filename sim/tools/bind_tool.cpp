// The bind tool's model: its command lines, its files and what it changes
// in the machine's network configuration.
#include "sim/tools/bind_tool.h"
#include "sim/tools/bind_tool_install.h"
#include "sim/tools/bind_tool_text.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "sim/machine.h"
#include "sim/netcfg_model.h"
#include "sim/text.h"

namespace sim {
namespace {

// Tells the tool's hold on the write lock apart from every other client's.
constexpr uintptr_t kBindToolLockOwner = 2;

enum class Command { Unknown, List, Check, Disable, Enable, Install };

struct Request {
  Command command = Command::Unknown;
  std::u16string file;   // after /b (list, check's answer after /b3)
  std::u16string owner;  // check: after /b
  std::u16string path;   // check: after /b2
};

bool Is(const std::u16string& argument, std::u16string_view option) { return NamesEqual(argument, option); }

// Matches whole command lines by argument count, the program name included, so a list is
// "kwnbind.exe /sb /b file" with n == 4. A line of another shape stays Unknown and ends in the
// usage code.
Request Parse(const std::vector<std::u16string>& a) {
  Request request;
  const size_t n = a.size();
  if (n == 4 && Is(a[2], u"/b") && !a[3].empty()) {
    // Set before the verb is known; with an unknown verb the command stays Unknown and the file is
    // not used.
    request.file = a[3];
    if (Is(a[1], u"/sb")) request.command = Command::List;
    if (Is(a[1], u"/mub")) request.command = Command::Disable;
    if (Is(a[1], u"/mpb")) request.command = Command::Enable;
  } else if (n == 8 && Is(a[1], u"/cb") && Is(a[2], u"/b") && Is(a[4], u"/b2") && Is(a[6], u"/b3") &&
             !a[3].empty() && !a[5].empty() && !a[7].empty()) {
    request.command = Command::Check;
    request.owner = a[3];
    request.path = a[5];
    request.file = a[7];
  } else if (n == 6 && Is(a[1], u"/i") && Is(a[2], u"/f") && Is(a[4], u"/p")) {
    request.command = Command::Install;
  }
  return request;
}

// The adapter at the bottom of a path, when it ends at one.
const NetComponent* AdapterOf(const NetCfgModel& model, const NetBindingPath& path) {
  // A single component cannot be both the owner and the adapter. The test also keeps back() away
  // from an empty list.
  if (path.components.size() < 2) return nullptr;
  const NetComponent* lower = model.FindByGuid(path.components.back());
  return lower != nullptr && lower->classGuid == os::GUID_DEVCLASS_NET ? lower : nullptr;
}

const NetBindingPath* FindToolPath(const NetCfgModel& model, std::u16string_view owner, std::u16string_view text) {
  for (const NetBindingPath& path : model.Paths()) {
    const NetComponent* top = model.FindByGuid(path.components.front());
    // The owner is compared with the top component's infId, and only paths that end at an adapter
    // count, the same ones WriteList prints.
    if (top == nullptr || AdapterOf(model, path) == nullptr || !NamesEqual(top->infId, owner)) continue;
    if (NamesEqual(BindToolPathText(model, path), text)) return &path;
  }
  return nullptr;
}

std::string Latin1(std::u16string_view text) {
  std::string out;
  // A unit without an 8-bit form becomes '?', so a name holding one does not match its path again
  // when the list is read back.
  for (char16_t unit : text) out.push_back(unit <= 0xFF ? static_cast<char>(unit) : '?');
  return out;
}

std::u16string FromLatin1(std::string_view text) {
  std::u16string out;
  for (char byte : text) out.push_back(static_cast<unsigned char>(byte));
  return out;
}

uint32_t WriteList(ToolRun& run, const Request& request) {
  const NetCfgModel& model = run.machine->NetCfg();
  std::string text;
  // Adapter by adapter, in the configuration's order.
  for (const NetComponent& adapter : model.Components()) {
    if (adapter.classGuid != os::GUID_DEVCLASS_NET) continue;
    for (const NetBindingPath& path : model.Paths()) {
      // Compares addresses, so FindByGuid has to return pointers to the very objects that
      // Components() walks.
      if (AdapterOf(model, path) != &adapter) continue;
      // One line per path: the path text, the adapter's bind name and its display name, separated
      // by commas. The names are not quoted.
      text += Latin1(BindToolPathText(model, path)) + "," + Latin1(adapter.bindName) + "," +
              Latin1(adapter.displayName) + "\r\n";
    }
  }
  // Without any matching path the file is still written, empty, and the run succeeds.
  return run.WriteFile(request.file, text) ? kBindToolOk : kBindToolFileError;
}

uint32_t WriteCheck(ToolRun& run, const Request& request) {
  const NetCfgModel& model = run.machine->NetCfg();
  const NetBindingPath* path = FindToolPath(model, request.owner, request.path);
  const char* answer = path == nullptr ? "NoPath\r\n" : path->enabled ? "Binded\r\n" : "Unbinded\r\n";
  // The answer is written for a missing path as well, so the caller gets both NoPath in the file
  // and the not-found code. A failed write takes precedence over that code.
  if (!run.WriteFile(request.file, answer)) return kBindToolFileError;
  return path != nullptr ? kBindToolOk : kBindToolNotFound;
}

uint32_t Change(ToolRun& run, const Request& request, bool enable) {
  NetCfgModel& model = run.machine->NetCfg();
  // Taken before the file is read, so a held lock is reported even when the file is missing too.
  // The returns below release it first.
  if (!model.TryLock(kBindToolLockOwner, kBindToolLockClient)) return kBindToolLocked;
  std::string content;
  if (!run.ReadFile(request.file, &content)) {
    model.Unlock(kBindToolLockOwner);
    return kBindToolFileError;
  }
  std::vector<NetCfgModel::PathChange> changes;
  bool missing = false;
  for (const std::string& line : BindToolLines(content)) {
    const std::optional<BindToolListLine> entry = SplitBindToolListLine(line);
    const NetBindingPath* path =
        entry ? FindToolPath(model, FromLatin1(entry->owner), FromLatin1(entry->path)) : nullptr;
    if (path == nullptr) {
      // A line that cannot be split or names no known path does not stop the run: the other lines
      // are still applied, and the exit code reports the miss.
      missing = true;
      continue;
    }
    changes.push_back({path->id, enable});
  }
  // Handed over in one go after the loop, so each line was looked up in the configuration as it
  // stood before this run's changes.
  model.Commit(changes);
  model.Unlock(kBindToolLockOwner);
  return missing ? kBindToolNotFound : kBindToolOk;
}

// Only estimates the time; the work waits for Exit, which parses the arguments again. For a change
// the file is read at both points, so edits made during the run affect what is changed but not how
// long it takes.
uint32_t RunTime(ToolRun& run) {
  const Request request = Parse(run.arguments);
  switch (request.command) {
    case Command::List:
      return kBindToolListMs;
    case Command::Check:
      return kBindToolCheckMs;
    case Command::Disable:
    case Command::Enable: {
      std::string content;
      // An unreadable file counts as no lines here; Change reports the error when the run ends.
      const size_t lines = run.ReadFile(request.file, &content) ? BindToolLines(content).size() : 0;
      // The line count is capped at 10000, which bounds the run time and keeps the cast to 32 bits
      // exact.
      return kBindToolChangeMs + static_cast<uint32_t>(std::min<size_t>(lines, 10000)) * kBindToolChangePerLineMs;
    }
    case Command::Install:
      return kBindInstallRunMs;
    case Command::Unknown:
      break;
  }
  return kBindToolCheckMs;
}

uint32_t Exit(ToolRun& run) {
  const Request request = Parse(run.arguments);
  switch (request.command) {
    case Command::List:
      return WriteList(run, request);
    case Command::Check:
      return WriteCheck(run, request);
    case Command::Disable:
      return Change(run, request, false);
    case Command::Enable:
      return Change(run, request, true);
    case Command::Install:
      return RunBindToolInstall(run);  // the driver installer's form
    case Command::Unknown:
      break;
  }
  return kBindToolUsage;
}

}  // namespace

// Joins the components from top to bottom with "->": infIds a and b over an adapter with bind name
// c give "a->b->c". WriteList prints this text and FindToolPath compares against it, so a change
// of format also affects lists written earlier.
std::u16string BindToolPathText(const NetCfgModel& model, const NetBindingPath& path) {
  std::u16string text;
  for (size_t i = 0; i < path.components.size(); ++i) {
    const NetComponent* component = model.FindByGuid(path.components[i]);
    if (i != 0) text += u"->";
    if (component == nullptr) {
      // A component the model does not know is shown by its GUID, so the text keeps one part for
      // each component.
      text += GuidText(path.components[i]);
    } else {
      // The adapter by its bind name, which tells two adapters of one
      // component id apart.
      text += i + 1 == path.components.size() && component->classGuid == os::GUID_DEVCLASS_NET ? component->bindName
                                                                                               : component->infId;
    }
  }
  return text;
}

ToolModel BindToolModel() {
  ToolModel model;
  model.fileName = u"kwnbind.exe";
  model.start = RunTime;
  model.exit = Exit;
  return model;
}

}  // namespace sim
