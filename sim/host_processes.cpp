// Starting programs on the simulated machine and waiting for them: the
// process calls of the platform layer over the machine's process table.
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/host_internal.h"
#include "sim/text.h"
#include "sim/tool_models.h"
#include "sim/windows_paths.h"

namespace sim {
namespace {

using Kind = Machine::HandleObject::Kind;

constexpr os::WORD kShowDefault = 10;  // SW_SHOWDEFAULT: the show state when none is given
constexpr uintptr_t kSuccessInstance = 42;  // what the shell answers for a started program
// The answer ShellErrorOf gives for an error number too large to pass through as a shell result.
constexpr uint32_t kErrorBadFormat = 11;
// Added to the process id to make the id of its first thread, so process 8 reports thread 0x10008
// and the two ids of one start differ.
constexpr uint32_t kThreadIdOffset = 0x10000;

// A process or its first thread: both are signalled when the process ends.
struct ProcessObject : Machine::HandleObject {
  // Shared by the process handle and the thread handle, so closing one of them leaves the record
  // readable through the other.
  std::shared_ptr<ProcessRecord> process;
  bool Waitable() const override { return true; }
  // Worked out from the record at the moment of asking, so no code has to signal the handles when
  // the process ends. A state other than Running counts as ended.
  bool Signaled() const override { return process->state != ProcessRecord::State::Running; }
};

// Both handles of a start come through here with the same record; only the kind tells them apart.
os::HANDLE AddProcessHandle(Machine& machine, Kind kind, const std::shared_ptr<ProcessRecord>& process) {
  auto object = std::make_unique<ProcessObject>();
  object->kind = kind;
  object->process = process;
  return machine.AddHandle(std::move(object));
}

// The downcast holds only while objects of Kind::Process are ProcessObjects, as AddProcessHandle
// makes them. The pointer returned is borrowed from the handle's object and must not be kept
// beyond the call.
ProcessRecord* ProcessOf(os::HANDLE handle) {
  auto* object = static_cast<ProcessObject*>(LookupObject(handle, Kind::Process));
  return object != nullptr ? object->process.get() : nullptr;
}

// Every start attempt goes into the trace, started or not.
void TraceStart(Machine& machine, std::u16string_view commandLine, std::u16string_view directory, uint32_t show,
                uint32_t error) {
  TraceEvent event;
  event.kind = "process";
  // For a process event the code field carries the show state; the error goes into lastError
  // below.
  event.code = show;
  event.result = error == 0 ? 1 : 0;
  event.lastError = error;
  event.text = Utf16ToUtf8(commandLine);
  event.detail = Utf16ToUtf8(directory);
  event.timeMs = machine.Clock().NowMs();
  machine.Trace().Record(std::move(event));
}

// The program names the first token of a command line can stand for: a
// quoted name up to its closing quote; an unquoted one up to the first
// blank, then up to each later blank in turn (so that "C:\Program
// Files\x.exe" without quotes is still found).
std::vector<std::u16string> ModuleCandidates(std::u16string_view commandLine) {
  size_t start = commandLine.find_first_not_of(u" \t");
  // A command line that is empty or all blanks yields no candidate, so CreateProcessW reports the
  // error it set before its search loop.
  if (start == std::u16string_view::npos) return {};
  std::u16string_view line = commandLine.substr(start);
  if (line[0] == u'"') {
    size_t close = line.find(u'"', 1);
    // For "a b" c the closing quote is at index 4, so the name is the 3 characters from index 1: a
    // b. Without a closing quote the rest of the line is the name. A quoted name is the sole
    // candidate; what follows it is not tried.
    return {std::u16string(line.substr(1, close == std::u16string_view::npos ? std::u16string_view::npos : close - 1))};
  }
  std::vector<std::u16string> candidates;
  size_t blank = line.find_first_of(u" \t");
  // C:\Program Files\x.exe /q gives C:\Program, then C:\Program Files\x.exe, then the whole line.
  // The shortest comes first, and the caller stops at the first one it finds.
  while (blank != std::u16string_view::npos) {
    candidates.emplace_back(line.substr(0, blank));
    blank = line.find_first_of(u" \t", blank + 1);
  }
  candidates.emplace_back(line);
  return candidates;
}

// The directory a new process runs in: `requested` made absolute, which must
// be a directory; else the caller's current directory.
uint32_t ChildDirectory(Machine& machine, const os::WCHAR* requested, const std::u16string& parent,
                        std::u16string* directory) {
  // An absent or empty request means the caller's directory, which is taken without a check.
  if (requested == nullptr || *requested == 0) {
    *directory = parent;
    return 0;
  }
  *directory = AbsoluteWindowsPath(ViewOf(requested), parent);
  // The output is already overwritten here, so the trace of this failure shows an empty directory
  // and not the parent.
  if (directory->empty()) return os::ERROR_DIRECTORY;
  PathKind kind = KindOfPath(machine, *directory);
  // A path that names a file fails with the same error as one that does not exist.
  return kind == PathKind::RealDirectory || kind == PathKind::VirtualDirectory ? 0 : os::ERROR_DIRECTORY;
}

// An empty result means that the directory has no real path behind it, as can be the case for a
// virtual one.
std::string RealDirectoryOf(const std::u16string& directory) {
  std::optional<std::string> real = RealPathOfWindows(directory);
  return real ? *real : std::string();
}

// The shell reports through hInstApp, where a value above 32 means success. An error must
// therefore become a number of at most 32 before it is stored there.
uintptr_t ShellErrorOf(uint32_t error) {
  switch (error) {
    case os::ERROR_FILE_NOT_FOUND:
      return os::SE_ERR_FNF;
    case os::ERROR_PATH_NOT_FOUND:
      return os::SE_ERR_PNF;
    case os::ERROR_ACCESS_DENIED:
      return os::SE_ERR_ACCESSDENIED;
    case os::ERROR_NO_ASSOCIATION:
      return os::SE_ERR_NOASSOC;
    default:
      // Small numbers pass unchanged. ERROR_INVALID_PARAMETER, 87, would read as success and
      // becomes 11.
      return error <= 32 ? error : kErrorBadFormat;
  }
}

// Verbs that run an executable file.
bool RunsProgram(const os::WCHAR* verb) {
  // An empty verb stands for the default action. The verb is not handed on to the run, so "runas"
  // starts a program just as "open" does.
  std::u16string_view text = ViewOf(verb);
  return text.empty() || NamesEqual(text, u"open") || NamesEqual(text, u"runas");
}

}  // namespace
}  // namespace sim

namespace os {

using sim::Machine;
using sim::ProcessRecord;
using Kind = Machine::HandleObject::Kind;

// The line, show state and directory are settled before the first check, because a failure traces
// them. The directory is checked before the program is looked up, so a bad directory wins over a
// missing program. The caller's processInformation is written only after a successful start.
BOOL CreateProcessW(const WCHAR* applicationName, WCHAR* commandLine, BOOL inheritHandles, DWORD creationFlags,
                    const WCHAR* currentDirectory, const STARTUPINFOW* startupInfo,
                    PROCESS_INFORMATION* processInformation) {
  (void)inheritHandles;
  Machine& machine = sim::CurrentMachine();
  const std::u16string parent = sim::CurrentWindowsDirectory();
  // Works on a copy; the caller's buffer is not changed.
  std::u16string line(sim::ViewOf(commandLine));
  if (line.empty() && applicationName != nullptr) {
    line = sim::ViewOf(applicationName);
    // Without the quotes, a program splitting its command line would cut C:\My Tools\x.exe at the
    // blank and take the wrong first argument.
    if (line.find(u' ') != std::u16string::npos) line = u"\"" + line + u"\"";
  }
  // The null test is needed here because startupInfo is read before the parameters are checked.
  // Without the flag wShowWindow has no meaning and the default is used.
  const bool useShowWindow = startupInfo != nullptr && (startupInfo->dwFlags & STARTF_USESHOWWINDOW) != 0;
  const WORD show = useShowWindow ? startupInfo->wShowWindow : sim::kShowDefault;
  std::u16string directory = parent;
  // Captures by reference, so the trace shows the line and directory as they stand when the
  // failure happens.
  auto fail = [&](uint32_t error) -> BOOL {
    sim::TraceStart(machine, line, directory, show, error);
    sim::SetError(error);
    return 0;
  };
  // Placed after the setup above so that an injected failure is traced like a real one.
  if (auto error = sim::InjectedFault("CreateProcessW")) return fail(*error);
  if (startupInfo == nullptr || processInformation == nullptr ||
      (applicationName == nullptr && commandLine == nullptr)) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  if (uint32_t error = sim::ChildDirectory(machine, currentDirectory, parent, &directory)) return fail(error);

  sim::ProcessTable& table = sim::Processes(machine);
  sim::ProcessTable::Found found;
  if (applicationName != nullptr) {
    // The application name is used as given: made absolute against the
    // current directory, never searched for, no extension added.
    std::u16string absolute = sim::AbsoluteWindowsPath(sim::ViewOf(applicationName), parent);
    if (!absolute.empty() && table.ProgramAt(absolute)) {
      found.path = absolute;
    } else {
      // With C:\tools present, a missing C:\tools\x.exe is a file not found; without that folder
      // it is a path not found. A name that cannot be made absolute counts as a missing folder.
      sim::PathKind folder = absolute.empty() ? sim::PathKind::MissingFolder
                                              : sim::KindOfPath(machine, sim::FolderOf(absolute));
      found.error = folder == sim::PathKind::RealDirectory || folder == sim::PathKind::VirtualDirectory
                        ? ERROR_FILE_NOT_FOUND
                        : ERROR_PATH_NOT_FOUND;
    }
  } else {
    // Stands when there is no candidate at all, as for a blank command line.
    found.error = ERROR_FILE_NOT_FOUND;
    const std::vector<std::u16string> candidates = sim::ModuleCandidates(line);
    for (size_t i = 0; i < candidates.size(); ++i) {
      // The search starts from the caller's directory, not from the directory asked for the child.
      sim::ProcessTable::Found attempt = table.Find(candidates[i], parent);
      if (attempt.error == 0) {
        found = attempt;
        break;
      }
      // The first candidate's failure is the one reported.
      if (i == 0) found.error = attempt.error;
    }
  }
  if (found.error != 0) return fail(found.error);

  sim::ToolRun run;
  run.imagePath = found.path;
  run.commandLine = line;
  run.currentDirectory = directory;
  run.realDirectory = sim::RealDirectoryOf(directory);
  run.startedBy = sim::StartedBy::CreateProcess;
  run.creationFlags = creationFlags;
  run.useShowWindow = useShowWindow;
  run.showWindow = show;
  // Traced before the start, so events the program itself records come after it. The run is moved
  // into Start on the next line and must not be read afterwards.
  sim::TraceStart(machine, line, directory, show, 0);
  std::shared_ptr<ProcessRecord> process = table.Start(std::move(run));
  // Two separate handles on one record; the caller has to close both.
  processInformation->hProcess = sim::AddProcessHandle(machine, Kind::Process, process);
  processInformation->hThread = sim::AddProcessHandle(machine, Kind::Thread, process);
  processInformation->dwProcessId = process->run.processId;
  processInformation->dwThreadId = process->run.processId + sim::kThreadIdOffset;
  return 1;
}

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* executeInfo) {
  if (executeInfo == nullptr) {
    sim::SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Machine& machine = sim::CurrentMachine();
  const std::u16string parent = sim::CurrentWindowsDirectory();
  const std::u16string file(sim::ViewOf(executeInfo->lpFile));
  const std::u16string parameters(sim::ViewOf(executeInfo->lpParameters));
  // Quotes the program and appends the parameters: x.exe with /q gives "x.exe" /q. Failures use
  // the name as the caller gave it, a successful start the path that was found.
  auto commandLineFor = [&](std::u16string_view program) {
    std::u16string text = u"\"" + std::u16string(program) + u"\"";
    if (!parameters.empty()) text += u" " + parameters;
    return text;
  };
  const WORD show = static_cast<WORD>(executeInfo->nShow);
  std::u16string directory = parent;
  // Cleared before the first traced failure, so the caller does not mistake an old value for a new
  // handle.
  executeInfo->hProcess = nullptr;
  // A failure is reported in three places: the trace, hInstApp in the shell's numbering, and the
  // last error unchanged.
  auto fail = [&](uint32_t error) -> BOOL {
    sim::TraceStart(machine, commandLineFor(file), directory, show, error);
    executeInfo->hInstApp = reinterpret_cast<HINSTANCE>(sim::ShellErrorOf(error));
    sim::SetError(error);
    return 0;
  };
  if (auto error = sim::InjectedFault("ShellExecuteExW")) return fail(*error);
  if (!sim::RunsProgram(executeInfo->lpVerb)) return fail(ERROR_NO_ASSOCIATION);
  if (uint32_t error = sim::ChildDirectory(machine, executeInfo->lpDirectory, parent, &directory)) return fail(error);

  // The shell looks in the working directory first, then where a program
  // start looks.
  sim::ProcessTable& table = sim::Processes(machine);
  sim::ProcessTable::Found found = table.Find(file, directory);
  // The second search is skipped when both directories are the same, as it would repeat the first.
  // If both fail, the error of the first is kept.
  if (found.error != 0 && !sim::SamePath(directory, parent)) {
    sim::ProcessTable::Found again = table.Find(file, parent);
    if (again.error == 0) found = again;
  }
  if (found.error != 0) return fail(found.error);

  sim::ToolRun run;
  run.imagePath = found.path;
  run.commandLine = commandLineFor(found.path);
  run.currentDirectory = directory;
  run.realDirectory = sim::RealDirectoryOf(directory);
  run.startedBy = sim::StartedBy::ShellExecute;
  run.useShowWindow = true;
  run.showWindow = show;
  sim::TraceStart(machine, run.commandLine, directory, show, 0);
  std::shared_ptr<ProcessRecord> process = table.Start(std::move(run));
  // Without this flag the call succeeds with hProcess null, and the caller has no handle to wait
  // on or close.
  if (executeInfo->fMask & SEE_MASK_NOCLOSEPROCESS) {
    executeInfo->hProcess = sim::AddProcessHandle(machine, Kind::Process, process);
  }
  executeInfo->hInstApp = reinterpret_cast<HINSTANCE>(sim::kSuccessInstance);
  return 1;
}

HINSTANCE ShellExecuteW(HWND owner, const WCHAR* verb, const WCHAR* file, const WCHAR* parameters,
                        const WCHAR* directory, int showCommand) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.hwnd = owner;
  info.lpVerb = verb;
  info.lpFile = file;
  info.lpParameters = parameters;
  info.lpDirectory = directory;
  info.nShow = showCommand;
  // The result can be ignored because hInstApp holds the outcome either way: 42 for a start, at
  // most 32 for a failure. The mask is zero, so no process handle is opened that would need
  // closing.
  ShellExecuteExW(&info);
  return info.hInstApp;
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
  if (auto error = sim::InjectedFault("GetExitCodeProcess")) {
    sim::SetError(*error);
    return 0;
  }
  // The handle is checked before the output pointer, so a call with both wrong reports the handle.
  ProcessRecord* record = sim::ProcessOf(process);
  if (record == nullptr) {
    sim::SetError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // The state is not looked at: for a process still running the call succeeds and hands out what
  // the record holds at that time.
  if (exitCode == nullptr) {
    sim::SetError(sim::kErrorNoAccess);
    return 0;
  }
  *exitCode = record->exitCode;
  return 1;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  if (auto error = sim::InjectedFault("TerminateProcess")) {
    sim::SetError(*error);
    return 0;
  }
  // The current process's pseudo handle is not one this machine ends.
  ProcessRecord* record = sim::ProcessOf(process);
  if (record == nullptr) {
    sim::SetError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // The exit code is passed on to the process table, which does the ending; the handle stays open
  // and the caller still has to close it.
  if (!sim::Processes(sim::CurrentMachine()).Terminate(*record, exitCode)) {
    // Windows refuses to end a process that has already ended.
    sim::SetError(ERROR_ACCESS_DENIED);
    return 0;
  }
  return 1;
}

}  // namespace os
