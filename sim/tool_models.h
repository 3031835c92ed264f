// Programs on the simulated machine.
//
// A program is a model: found by its file name in a folder (the system
// directory unless placed elsewhere), it runs for a modelled time on the
// virtual clock, reads and writes its files in the process's current
// directory (real files, through the drive mapping of sim/windows_paths.h),
// changes the machine in its exit step and exits with a code. The process
// calls of the platform layer (CreateProcessW, ShellExecuteExW, ...) start
// them; a wait on a process runs the clock forward to its exit.
//
// Scenario facts (ToolSpec) change how a run goes: a tool can be missing,
// placed in another folder, slow, hanging or failing with a code.
//
// Later parts of the machine register their programs with RegisterTool (or
// add them to the built-in list in tool_models.cpp); tests register their
// own on the machine they installed. A model acts on the machine directly
// (its registry, devices, services), not through the platform calls, so
// that the trace keeps the library's own calls apart from the tools'.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "sim/scenario.h"

namespace sim {

class Machine;

// How a process was started.
enum class StartedBy { CreateProcess, ShellExecute };

// What a program sees of its run.
struct ToolRun {
  Machine* machine = nullptr;
  uint32_t processId = 0;
  std::u16string imagePath;         // the program file, "C:\windows\system32\ping.exe"
  std::u16string commandLine;       // as the program receives it (GetCommandLineW)
  std::vector<std::u16string> arguments;  // the command line split as the C runtime splits it; [0] names the program
  std::u16string currentDirectory;  // Windows path
  std::string realDirectory;        // the same on the real file system; empty on drive C:
  StartedBy startedBy = StartedBy::CreateProcess;
  uint32_t creationFlags = 0;
  bool useShowWindow = false;       // STARTF_USESHOWWINDOW was given (always with ShellExecute)
  uint16_t showWindow = 0;          // the show state it was given
  uint64_t startMs = 0;

  // Started with its window hidden (STARTF_USESHOWWINDOW with SW_HIDE).
  bool Hidden() const { return useShowWindow && showWindow == os::SW_HIDE; }
  // The real path of a file named relative to the current directory (or an
  // absolute Windows path on Z:); empty when it has no real place.
  std::string FilePath(std::u16string_view name) const;
  // 8-bit files in the current directory. False when the file cannot be
  // opened (no real directory, missing file, ...).
  bool ReadFile(std::u16string_view name, std::string* content) const;
  bool WriteFile(std::u16string_view name, std::string_view content, bool append = false) const;
  bool RemoveFile(std::u16string_view name) const;
};

// A program's behaviour.
struct ToolModel {
  std::u16string fileName;   // with its extension, "ping.exe"; matched without regard to case
  std::u16string folder;     // Windows path of the folder it is in; empty = the system directory
  uint32_t runMs = 0;        // modelled run time when `start` does not say
  // Runs when the process starts; answers the run time (virtual ms). Null:
  // `runMs`.
  std::function<uint32_t(ToolRun&)> start;
  // The exit step, when the clock reaches the end of the run: acts on the
  // machine and its files and answers the exit code. Null: exits with 0.
  std::function<uint32_t(ToolRun&)> exit;
};

// One process, while it runs and after it has exited.
struct ProcessRecord {
  enum class State { Running, Exited, Terminated };
  ToolRun run;
  State state = State::Running;
  uint32_t exitCode = os::STILL_ACTIVE;
  std::optional<uint64_t> endMs;  // when it exits by itself; none for a hanging run
  bool modelRuns = true;          // false: the scenario forces its exit code without its work
  std::shared_ptr<const ToolModel> model;  // null for a scenario tool without a model
};

// The machine's programs and processes.
class ProcessTable {
 public:
  explicit ProcessTable(Machine& machine);

  // Adds a model or replaces the one with the same file name.
  void Register(ToolModel model);
  void Unregister(std::u16string_view fileName);
  const ToolModel* FindModel(std::u16string_view fileName) const;

  // Folders searched after the program's folder, the current directory, the
  // system directory and the Windows directory (the PATH variable). Default:
  // the system directory, the Windows directory and system32\Wbem.
  std::vector<std::u16string>& SearchPath() { return searchPath_; }
  // The folder of every program the machine has (where each one is now).
  std::vector<std::u16string> ProgramFolders() const;

  // Whether a program with this file name is at this absolute Windows path
  // (scenario placement and presence taken into account).
  bool ProgramAt(std::u16string_view absolutePath) const;
  // Finds a program the way Windows does: a name with a folder part is
  // resolved against the current directory only; a bare name is looked for
  // in `firstFolder` (when given), the running program's folder, the current
  // directory, the system directory, the Windows directory and the search
  // path, with ".exe" appended when it has no extension. The full path of
  // the program, or the error of the failure (ERROR_FILE_NOT_FOUND,
  // ERROR_PATH_NOT_FOUND).
  struct Found {
    std::u16string path;
    uint32_t error = 0;
  };
  Found Find(std::u16string_view name, std::u16string_view currentDirectory,
             std::u16string_view firstFolder = {}) const;

  // Starts the program at `run.imagePath` (found with Find); schedules its
  // exit on the clock. The record stays in the table.
  std::shared_ptr<ProcessRecord> Start(ToolRun run);
  // Ends a running process at once with `exitCode`, without its exit step.
  // False when it has already exited.
  bool Terminate(ProcessRecord& process, uint32_t exitCode);

  // Every process started, in start order.
  const std::vector<std::shared_ptr<ProcessRecord>>& Started() const { return started_; }
  // The latest process of a program (by file name), if any.
  std::shared_ptr<ProcessRecord> Latest(std::u16string_view fileName) const;

 private:
  struct Program {
    std::u16string fileName;
    std::u16string folder;
    const ToolSpec* spec = nullptr;
    const ToolModel* model = nullptr;
  };
  // Every program of the machine: the models and the scenario's tools.
  std::vector<Program> Programs() const;
  const ToolSpec* SpecFor(std::u16string_view fileName) const;
  void Exit(const std::shared_ptr<ProcessRecord>& process);

  Machine& machine_;
  std::vector<std::shared_ptr<ToolModel>> models_;
  std::vector<std::u16string> searchPath_;
  std::vector<std::shared_ptr<ProcessRecord>> started_;
  uint32_t nextProcessId_ = 0x1F0;
};

// The machine's process table (created with its built-in models on first
// use).
ProcessTable& Processes(Machine& machine);
// Registers a program model on the machine.
void RegisterTool(Machine& machine, ToolModel model);

// The arguments of a command line as the C runtime splits it: the first
// token ends at the closing quote or at white space; the others follow the
// backslash and quote rules.
std::vector<std::u16string> SplitCommandLine(std::u16string_view commandLine);

// The models every machine starts with (ping, the bind tool).
std::vector<ToolModel> BuiltInTools();

// Ping's view of the network: whether `address` answers an echo request,
// and after how long. The machine has no network model yet; every address
// answers after 1 ms.
struct PingReply {
  bool answered = true;
  uint32_t delayMs = 1;
};
PingReply PingAnswer(Machine& machine, std::u16string_view address);

}  // namespace sim
