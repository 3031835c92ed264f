// The machine's programs: where they are, how a run goes on the clock, and
// the built-in models.
#include "sim/tool_models.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sim/device_tools.h"
#include "sim/host_internal.h"
#include "sim/machine.h"
#include "sim/text.h"
#include "sim/tools/bind_tool.h"
#include "sim/windows_paths.h"

namespace sim {
namespace {

bool IsBlank(char16_t unit) { return unit == u' ' || unit == u'\t'; }

// A scenario may name a tool without its ".exe".
std::u16string ProgramNameOf(const ToolSpec& spec) {
  std::u16string name = Utf8ToUtf16(spec.name);
  // An empty name stays empty instead of becoming ".exe"; Programs skips such a tool.
  if (!name.empty() && !HasExtension(name)) name += u".exe";
  return name;
}

// Reads the exit code from the record, so callers set it before they trace.
void TraceExit(Machine& machine, const ProcessRecord& process, const char* how) {
  TraceEvent event;
  event.kind = "process_exit";
  event.code = process.exitCode;
  event.result = 1;
  event.text = Utf16ToUtf8(process.run.commandLine);
  event.detail = how;
  event.timeMs = machine.Clock().NowMs();
  machine.Trace().Record(std::move(event));
}

}  // namespace

// ------------------------------------------------------------------ ToolRun

std::string ToolRun::FilePath(std::u16string_view name) const {
  // Empty stands for "no real place" at each step: no name, a name that does not resolve against
  // the current directory, or a Windows path without a real counterpart. The file methods below
  // turn it into false.
  if (name.empty()) return {};
  std::u16string absolute = AbsoluteWindowsPath(name, currentDirectory);
  if (absolute.empty()) return {};
  std::optional<std::string> real = RealPathOfWindows(absolute);
  return real ? *real : std::string();
}

bool ToolRun::ReadFile(std::u16string_view name, std::string* content) const {
  const std::string path = FilePath(name);
  if (path.empty()) return false;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  // Cleared only after the open succeeded, so a failed open leaves the caller's string as it was.
  // Binary mode hands line endings over unchanged.
  content->clear();
  char buffer[4096];
  size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) content->append(buffer, count);
  std::fclose(file);
  return true;
}

bool ToolRun::WriteFile(std::u16string_view name, std::string_view content, bool append) const {
  const std::string path = FilePath(name);
  if (path.empty()) return false;
  std::FILE* file = std::fopen(path.c_str(), append ? "ab" : "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  // fclose stands first so that the file is closed even after a short write. It also flushes the
  // buffer, so an error that shows up only then still makes the result false.
  return std::fclose(file) == 0 && written;
}

bool ToolRun::RemoveFile(std::u16string_view name) const {
  const std::string path = FilePath(name);
  return !path.empty() && std::remove(path.c_str()) == 0;
}

// ------------------------------------------------------------- ProcessTable

ProcessTable::ProcessTable(Machine& machine) : machine_(machine) {
  searchPath_ = {SystemDirectoryOf(machine), WindowsDirectoryOf(machine), SystemDirectoryOf(machine) + u"\\Wbem"};
  for (ToolModel& model : BuiltInTools()) Register(std::move(model));
}

void ProcessTable::Register(ToolModel model) {
  // The old model goes first, since look-ups take the first match and would keep finding it. A
  // process already started holds its own shared pointer to its model, so replacing the model here
  // does not pull it away from that run.
  Unregister(model.fileName);
  models_.push_back(std::make_shared<ToolModel>(std::move(model)));
}

void ProcessTable::Unregister(std::u16string_view fileName) {
  for (auto it = models_.begin(); it != models_.end(); ++it) {
    if (NamesEqual((*it)->fileName, fileName)) {
      models_.erase(it);
      return;
    }
  }
}

// The pointer is borrowed from models_ and may dangle once the model is replaced or unregistered;
// Start takes a shared pointer for that reason.
const ToolModel* ProcessTable::FindModel(std::u16string_view fileName) const {
  for (const auto& model : models_) {
    if (NamesEqual(model->fileName, fileName)) return model.get();
  }
  return nullptr;
}

const ToolSpec* ProcessTable::SpecFor(std::u16string_view fileName) const {
  for (const ToolSpec& spec : machine_.GetScenario().tools) {
    if (NamesEqual(ProgramNameOf(spec), fileName)) return &spec;
  }
  return nullptr;
}

// Built anew on each call, so a registration or a change in the scenario's tools shows in the next
// look-up without any cache to refresh.
std::vector<ProcessTable::Program> ProcessTable::Programs() const {
  std::vector<Program> programs;
  auto folderOf = [this](const ToolSpec* spec, std::u16string_view own) {
    // The scenario's folder wins over the model's own, and with neither the program is in the
    // system directory. A relative folder is taken from C:\, so "tools" means C:\tools.
    std::u16string_view folder = spec != nullptr && !spec->directory.empty() ? spec->directory : own;
    if (folder.empty()) return SystemDirectoryOf(machine_);
    return AbsoluteWindowsPath(folder, u"C:\\");
  };
  for (const auto& model : models_) {
    const ToolSpec* spec = SpecFor(model->fileName);
    // A scenario can hide a built-in program this way: its model stays registered, but ProgramAt
    // and Find no longer see it.
    if (spec != nullptr && !spec->present) continue;
    programs.push_back(Program{model->fileName, folderOf(spec, model->folder), spec, model.get()});
  }
  // A scenario's tool without a model is a program that does nothing but
  // run for its time and exit with its code.
  for (const ToolSpec& spec : machine_.GetScenario().tools) {
    const std::u16string name = ProgramNameOf(spec);
    // Tools with a model were handled in the first loop; adding them here would list them twice.
    if (!spec.present || name.empty() || FindModel(name) != nullptr) continue;
    programs.push_back(Program{name, folderOf(&spec, {}), &spec, nullptr});
  }
  return programs;
}

std::vector<std::u16string> ProcessTable::ProgramFolders() const {
  std::vector<std::u16string> folders;
  for (const Program& program : Programs()) folders.push_back(program.folder);
  return folders;
}

bool ProcessTable::ProgramAt(std::u16string_view absolutePath) const {
  const std::u16string_view name = FileNameOf(absolutePath);
  const std::u16string_view folder = FolderOf(absolutePath);
  for (const Program& program : Programs()) {
    if (NamesEqual(program.fileName, name) && SamePath(program.folder, folder)) return true;
  }
  return false;
}

ProcessTable::Found ProcessTable::Find(std::u16string_view name, std::u16string_view currentDirectory,
                                       std::u16string_view firstFolder) const {
  if (name.empty()) return Found{{}, os::ERROR_FILE_NOT_FOUND};
  std::u16string fileName(name);
  // "name." means the name without extension; no ".exe" is added then.
  if (!HasExtension(fileName)) fileName += u".exe";
  // A colon counts as a folder part too, so a drive-relative name such as "c:ping" does not go
  // through the folder search.
  const bool hasFolder = name.find_first_of(u"\\/:") != std::u16string_view::npos;
  if (hasFolder) {
    std::u16string absolute = AbsoluteWindowsPath(fileName, currentDirectory);
    if (absolute.empty()) return Found{{}, os::ERROR_PATH_NOT_FOUND};
    if (ProgramAt(absolute)) return Found{absolute, 0};
    // The program is not there, so the folder decides the error: an existing folder means the file
    // is missing, anything else means the path is wrong.
    PathKind folder = KindOfPath(machine_, FolderOf(absolute));
    const bool folderExists = folder == PathKind::RealDirectory || folder == PathKind::VirtualDirectory;
    return Found{{}, folderExists ? os::ERROR_FILE_NOT_FOUND : os::ERROR_PATH_NOT_FOUND};
  }
  std::vector<std::u16string> folders;
  if (!firstFolder.empty()) folders.emplace_back(firstFolder);
  folders.push_back(ProgramFolder());
  folders.emplace_back(currentDirectory);
  folders.push_back(SystemDirectoryOf(machine_));
  folders.push_back(WindowsDirectoryOf(machine_));
  for (const std::u16string& folder : searchPath_) folders.push_back(AbsoluteWindowsPath(folder, currentDirectory));
  for (const std::u16string& folder : folders) {
    // A folder that could not be made absolute is empty; without this check the candidate would
    // become a path from the root, such as \ping.exe.
    if (folder.empty()) continue;
    std::u16string candidate = folder;
    if (candidate.back() != u'\\') candidate += u'\\';
    candidate += fileName;
    if (ProgramAt(candidate)) return Found{candidate, 0};
  }
  return Found{{}, os::ERROR_FILE_NOT_FOUND};
}

// Fills in the run, asks the model for its run time, applies the scenario's overrides and then
// schedules Exit. The path is not checked here: a name with neither model nor spec still gives a
// process, which ends after 0 ms with code 0.
std::shared_ptr<ProcessRecord> ProcessTable::Start(ToolRun run) {
  const std::u16string_view name = FileNameOf(run.imagePath);
  const ToolSpec* spec = SpecFor(name);
  const ToolModel* found = FindModel(name);
  std::shared_ptr<const ToolModel> model;
  for (const auto& candidate : models_) {
    // Finds the owner of the raw pointer, so that the record keeps the model alive until its exit
    // step.
    if (candidate.get() == found) model = candidate;
  }
  auto process = std::make_shared<ProcessRecord>();
  run.machine = &machine_;
  run.processId = nextProcessId_;
  // Ids go up in fours from 0x1F0: 0x1F0, 0x1F4, 0x1F8.
  nextProcessId_ += 4;
  run.startMs = machine_.Clock().NowMs();
  // Arguments the caller has split already are kept; otherwise they come from the command line.
  if (run.arguments.empty()) run.arguments = SplitCommandLine(run.commandLine);
  process->run = std::move(run);
  process->model = model;
  // False for a forced exit and for a tool without a model. In both cases Exit takes the code from
  // the scenario.
  process->modelRuns = model != nullptr && !(spec != nullptr && spec->forceExit);
  uint32_t runMs = model != nullptr ? model->runMs : 0;
  // The start step gets the stored run, not a copy, so what it changes there is still visible to
  // the exit step.
  if (process->modelRuns && model->start) runMs = model->start(process->run);
  // A scenario time replaces the model's answer, but the start step has run by then. Zero means
  // the scenario sets no time, so it cannot ask for an instant run.
  if (spec != nullptr && spec->runMs != 0) runMs = spec->runMs;
  started_.push_back(process);
  // A hanging process is in the table but has no endMs and no scheduled exit; within this class
  // only Terminate ends it.
  if (spec != nullptr && spec->hangs) return process;
  process->endMs = machine_.Clock().NowMs() + runMs;
  // The clock's callback does not own the record; started_ keeps it alive.
  std::weak_ptr<ProcessRecord> weak = process;
  machine_.Clock().Schedule(runMs, [this, weak] {
    if (std::shared_ptr<ProcessRecord> running = weak.lock()) Exit(running);
  });
  return process;
}

void ProcessTable::Exit(const std::shared_ptr<ProcessRecord>& process) {
  // The scheduled callback still fires after Terminate and must not overwrite the code or trace a
  // second exit.
  if (process->state != ProcessRecord::State::Running) return;
  // Looked up again instead of being kept from Start, so the exit code is the one the scenario
  // holds at the end of the run.
  const ToolSpec* spec = SpecFor(FileNameOf(process->run.imagePath));
  uint32_t exitCode = 0;
  if (process->modelRuns) {
    if (process->model->exit) exitCode = process->model->exit(process->run);
  } else if (spec != nullptr) {
    exitCode = spec->exitCode;
  }
  // A process whose exit step ended it already (TerminateProcess from a
  // model) keeps that end.
  if (process->state != ProcessRecord::State::Running) return;
  process->exitCode = exitCode;
  process->state = ProcessRecord::State::Exited;
  TraceExit(machine_, *process, "exited");
}

bool ProcessTable::Terminate(ProcessRecord& process, uint32_t exitCode) {
  // The state leaves Running before the trace, and the callback still on the clock then finds
  // nothing to do. A second call returns false and keeps the first exit code.
  if (process.state != ProcessRecord::State::Running) return false;
  process.state = ProcessRecord::State::Terminated;
  process.exitCode = exitCode;
  TraceExit(machine_, process, "terminated");
  return true;
}

std::shared_ptr<ProcessRecord> ProcessTable::Latest(std::u16string_view fileName) const {
  // Walks backwards because started_ is in start order. Ended processes count too.
  for (auto it = started_.rbegin(); it != started_.rend(); ++it) {
    if (NamesEqual(FileNameOf((*it)->run.imagePath), fileName)) return *it;
  }
  return nullptr;
}

ProcessTable& Processes(Machine& machine) { return machine.Processes(); }

void RegisterTool(Machine& machine, ToolModel model) { machine.Processes().Register(std::move(model)); }

// ---------------------------------------------------------- command lines

std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
  // The result has at least one element: an empty line gives a single empty program name.
  std::vector<std::u16string> arguments;
  size_t i = 0;
  // The program name: up to the closing quote, or to white space; no
  // backslash rules.
  std::u16string program;
  if (i < line.size() && line[i] == u'"') {
    ++i;
    while (i < line.size() && line[i] != u'"') program.push_back(line[i++]);
    // Steps over the closing quote; when it is missing, the name has run to the end of the line.
    if (i < line.size()) ++i;
  } else {
    while (i < line.size() && !IsBlank(line[i])) program.push_back(line[i++]);
  }
  arguments.push_back(std::move(program));
  for (;;) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size()) break;
    std::u16string argument;
    bool quoted = false;
    // A blank ends the argument only outside quotes, so an unclosed quote takes in the rest of the
    // line.
    while (i < line.size() && (quoted || !IsBlank(line[i]))) {
      size_t backslashes = 0;
      while (i < line.size() && line[i] == u'\\') {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line[i] == u'"') {
        // 2n backslashes and a quote: n backslashes and a quote mark; 2n+1:
        // n backslashes and a literal quote.
        argument.append(backslashes / 2, u'\\');
        // Three backslashes and a quote give 3 / 2 = 1 backslash and a literal quote. Two and a
        // quote give one backslash, and the quote then opens or closes quoting.
        if (backslashes % 2 == 1) {
          argument.push_back(u'"');
        } else if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
          // "" inside quotes is a literal quote.
          argument.push_back(u'"');
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        // Backslashes not followed by a quote stand for themselves, so C:\dir\x comes through
        // unchanged.
        argument.append(backslashes, u'\\');
        // Checked again because the run of backslashes may have stopped at the end of the line or
        // at a blank that ends the argument.
        if (i < line.size() && (quoted || !IsBlank(line[i]))) argument.push_back(line[i++]);
      }
    }
    // Also reached for "" on its own, which yields an empty argument rather than none.
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

// ------------------------------------------------------------------ models

PingReply PingAnswer(Machine& machine, std::u16string_view address) {
  (void)machine;
  (void)address;
  return PingReply{};
}

namespace {

constexpr uint32_t kPingDefaultCount = 4;
constexpr uint32_t kPingDefaultTimeoutMs = 4000;
constexpr uint32_t kPingIntervalMs = 1000;

struct PingRequest {
  uint32_t count = kPingDefaultCount;
  uint32_t timeoutMs = kPingDefaultTimeoutMs;
  std::u16string target;
  bool valid = true;
};

PingRequest ParsePing(const std::vector<std::u16string>& arguments) {
  PingRequest request;
  auto number = [&](size_t index, uint32_t* value) {
    if (index >= arguments.size()) return false;
    const std::string text = Utf16ToUtf8(arguments[index]);
    char* end = nullptr;
    unsigned long parsed = std::strtoul(text.c_str(), &end, 10);
    // The whole text must be a number. Refusing 0 matters to the run time, where count - 1 would
    // otherwise wrap around.
    if (text.empty() || *end != '\0' || parsed == 0 || parsed > UINT32_MAX) return false;
    *value = static_cast<uint32_t>(parsed);
    return true;
  };
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::u16string& argument = arguments[i];
    if (NamesEqual(argument, u"-n") || NamesEqual(argument, u"/n")) {
      // A switch at the end of the line makes the index run past the arguments, which number
      // refuses. Once the request is invalid the value is no longer skipped, which does not matter
      // because valid never turns true again.
      request.valid = request.valid && number(++i, &request.count);
    } else if (NamesEqual(argument, u"-w") || NamesEqual(argument, u"/w")) {
      request.valid = request.valid && number(++i, &request.timeoutMs);
    } else if (!argument.empty() && argument[0] != u'-' && argument[0] != u'/') {
      // With several targets the last one counts. Switches other than -n and -w are passed over.
      request.target = argument;
    }
  }
  if (request.target.empty()) request.valid = false;
  return request;
}

ToolModel PingModel() {
  ToolModel model;
  model.fileName = u"PING.EXE";
  // Echo requests go out a second apart; the run ends with the last answer
  // or the last time-out.
  model.start = [](ToolRun& run) -> uint32_t {
    PingRequest request = ParsePing(run.arguments);
    // A bad command line ends at once; the exit step parses it again and answers 1.
    if (!request.valid) return 0;
    PingReply reply = PingAnswer(*run.machine, request.target);
    const uint32_t each = reply.answered ? reply.delayMs : request.timeoutMs;
    // Each request but the last takes the longer of the interval and the wait. Four answered after
    // 1 ms take 3 * 1000 + 1 = 3001 ms; four unanswered at 4000 ms take 3 * 4000 + 4000 = 16000
    // ms. The sum is 64-bit because a large count times a large time-out exceeds 32 bits, and it
    // is then capped.
    uint64_t total = static_cast<uint64_t>(request.count - 1) * std::max(kPingIntervalMs, each) + each;
    return static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
  };
  model.exit = [](ToolRun& run) -> uint32_t {
    PingRequest request = ParsePing(run.arguments);
    if (!request.valid) return 1;
    return PingAnswer(*run.machine, request.target).answered ? 0 : 1;
  };
  return model;
}

}  // namespace

// The constructor registers these in order, so a later model with the same file name replaces an
// earlier one.
std::vector<ToolModel> BuiltInTools() {
  std::vector<ToolModel> tools;
  tools.push_back(PingModel());
  tools.push_back(BindToolModel());
  for (ToolModel& tool : DeviceTools()) tools.push_back(std::move(tool));
  return tools;
}

}  // namespace sim

namespace sim {

ProcessTable& Machine::Processes() {
  // processes_ stays empty until the constructor returns, so nothing the constructor calls,
  // BuiltInTools included, may ask for Processes(): it would start building a second table.
  if (!processes_) processes_ = std::make_shared<ProcessTable>(*this);
  return *processes_;
}

}  // namespace sim
