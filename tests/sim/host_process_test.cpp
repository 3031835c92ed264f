// Programs on the simulated machine: models that run on the virtual clock,
// change the machine and write files in their current directory; the
// scenario's tool facts; the search for a program; the trace of every start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/host_internal.h"
#include "sim/machine.h"
#include "sim/scenario.h"
#include "sim/text.h"
#include "sim/tool_models.h"
#include "sim/windows_paths.h"

namespace {

// Runs programs on a simulated Windows machine through the simulated process, shell and wait
// calls, then checks their effects, exit codes, timing and trace entries. The fixture moves into a
// fresh real directory, installs a machine and registers one recording tool on it; tests that need
// other facts install a machine again. Time is virtual and moves when a test sleeps or waits, so a
// started tool does nothing until the clock reaches its end. Evidence of a run comes from three
// places: a registry value in the current machine, a file in the real directory, and the machine's
// process records and trace. The last test needs no machine and checks command line splitting
// alone.
constexpr char16_t kToolKey[] = u"SOFTWARE\\LanoricToolTest";
constexpr uint32_t kToolRunMs = 2500;
// Differs from the codes the tests force or pass to TerminateProcess (1 to 5), so a 17 shows that
// the model's own exit step supplied the code.
constexpr uint32_t kToolExitCode = 17;

// A program that records its first argument in "out.txt" in its current
// directory and a registry value, then exits with 17.
sim::ToolModel RecordingTool() {
  sim::ToolModel model;
  model.fileName = u"kwtest.exe";
  model.runMs = kToolRunMs;
  // Called when the run ends, not when it starts. Argument 0 is the program itself, so "kwtest.exe
  // hello" records "hello". With no argument an empty string is stored, and the value still
  // exists, which is what ToolRan() looks for.
  model.exit = [](sim::ToolRun& run) {
    run.machine->Registry().SetString(kToolKey, u"Ran", run.arguments.size() > 1 ? run.arguments[1] : u"");
    run.WriteFile(u"out.txt", sim::Utf16ToUtf8(run.arguments.size() > 1 ? run.arguments[1] : u""));
    return kToolExitCode;
  };
  return model;
}

// Gives each test its own directory and a machine with the recording tool in the system directory.
// Program paths and output files are checked against that directory, so the real current directory
// of the test process is part of the set-up.
class Programs : public ::testing::Test {
 protected:
  // The old directory is saved before the change so that TearDown can return to it. mkdtemp
  // replaces the six X characters in base_ itself. The canonical form resolves symbolic links;
  // without it Here() could differ from the current directory a started program reports.
  void SetUp() override {
    ASSERT_NE(getcwd(original_, sizeof original_), nullptr);
    base_ = (std::filesystem::temp_directory_path() / "lanoric-process-XXXXXX").string();
    ASSERT_NE(mkdtemp(base_.data()), nullptr);
    base_ = std::filesystem::canonical(base_).string();
    ASSERT_EQ(chdir(base_.c_str()), 0);
    Install(sim::EmptyScenario());
  }
  // Leaves the directory before deleting it, as the test process would otherwise stay in a removed
  // directory and later getcwd calls would fail.
  void TearDown() override {
    ASSERT_EQ(chdir(original_), 0);
    std::filesystem::remove_all(base_);
  }

  // Points machine_ at the new machine, so the helpers below read that one from then on. The tool
  // has to be registered again because models belong to a machine. Files in base_ are not cleared,
  // so an out.txt from an earlier install stays.
  sim::Machine& Install(const sim::Scenario& scenario) {
    machine_ = &sim::InstallMachine(scenario);
    sim::RegisterTool(*machine_, RecordingTool());
    return *machine_;
  }

  // CreateProcessW the way the library runs its tools: hidden, no
  // application name, the caller's current directory.
  os::BOOL Run(std::u16string line, os::PROCESS_INFORMATION* process) {
    // CreateProcessW takes a writable, zero-terminated command line, so the text is copied into a
    // buffer of its own instead of passing the string's constant data.
    std::vector<os::WCHAR> buffer(line.begin(), line.end());
    buffer.push_back(0);
    // The show state counts only together with STARTF_USESHOWWINDOW; without that flag SW_HIDE
    // would be ignored and the program would not be recorded as hidden.
    os::STARTUPINFOW startup{sizeof startup, os::STARTF_USESHOWWINDOW, os::SW_HIDE};
    return os::CreateProcessW(nullptr, buffer.data(), 0, 0, nullptr, &startup, process);
  }

  // Starts from a value no test expects, so a failed query cannot pass for an exit code. EXPECT is
  // used because ASSERT cannot return from a function that yields a value.
  static os::DWORD ExitCodeOf(os::HANDLE process) {
    os::DWORD code = 0xdeadbeef;
    EXPECT_TRUE(os::GetExitCodeProcess(process, &code));
    return code;
  }

  // Returns "<missing>" for a file that cannot be opened, which keeps it apart from an empty one.
  // The name is relative to base_, whatever directory the program ran in, so "work/out.txt" reads
  // from a subfolder.
  std::string FileText(const std::string& name) const {
    std::ifstream file(base_ + "/" + name, std::ios::binary);
    if (!file) return "<missing>";
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

  // Tests that the value exists, not what it holds. After a new Install it starts out false again,
  // unlike the presence of out.txt.
  bool ToolRan() const { return machine_->Registry().GetValue(kToolKey, u"Ran") != nullptr; }
  std::u16string Here() const { return sim::WindowsPathOfReal(base_); }

  // Not owned here; it is the machine most recently returned by InstallMachine.
  sim::Machine* machine_ = nullptr;
  char original_[PATH_MAX + 1] = {};
  std::string base_;
};

TEST_F(Programs, AModelChangesTheMachineWritesItsFileAndExitsWithItsCode) {
  os::PROCESS_INFORMATION process{};
  const uint64_t start = machine_->Clock().NowMs();
  ASSERT_TRUE(Run(u"kwtest.exe hello", &process)) << os::GetLastError();

  // Nothing happens before the run ends.
  EXPECT_EQ(ExitCodeOf(process.hProcess), os::STILL_ACTIVE);
  // Uses up 1000 of the 2500 ms. The infinite wait below therefore covers the remaining 1500, and
  // the total measured from the start is still 2500.
  EXPECT_EQ(os::WaitForSingleObject(process.hProcess, 1000), os::WAIT_TIMEOUT);
  EXPECT_EQ(ExitCodeOf(process.hProcess), os::STILL_ACTIVE);
  EXPECT_FALSE(ToolRan());
  EXPECT_EQ(FileText("out.txt"), "<missing>");

  // The wait runs the clock to the exit and no further.
  ASSERT_EQ(os::WaitForSingleObject(process.hProcess, os::INFINITE), os::WAIT_OBJECT_0);
  EXPECT_EQ(machine_->Clock().NowMs() - start, kToolRunMs);
  EXPECT_EQ(ExitCodeOf(process.hProcess), kToolExitCode);
  const sim::Registry::Value* value = machine_->Registry().GetValue(kToolKey, u"Ran");
  ASSERT_NE(value, nullptr);
  // The registry keeps the string as bytes with its terminator. The expected text is given a
  // length of 6 because a constructor without one would stop at the zero and compare five
  // characters.
  EXPECT_EQ(sim::Utf16FromBytes(value->data.data(), value->data.size()), std::u16string(u"hello\0", 6));
  EXPECT_EQ(FileText("out.txt"), "hello");
  // The main thread ends with its process, so its handle is signalled too. A time-out of 0 polls
  // without moving the clock.
  EXPECT_EQ(os::WaitForSingleObject(process.hThread, 0), os::WAIT_OBJECT_0);

  // Asks in capitals for a program started in small letters: the lookup ignores case.
  std::shared_ptr<sim::ProcessRecord> record = sim::Processes(*machine_).Latest(u"KWTEST.EXE");
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(record->run.Hidden());
  EXPECT_EQ(record->run.currentDirectory, Here());
  EXPECT_EQ(record->run.imagePath, u"C:\\windows\\system32\\kwtest.exe");

  // Compared as a difference, so handles the machine may hold for other reasons do not matter.
  // Process and thread handle account for the two.
  const size_t handles = machine_->OpenHandleCount();
  EXPECT_TRUE(os::CloseHandle(process.hThread));
  EXPECT_TRUE(os::CloseHandle(process.hProcess));
  EXPECT_EQ(machine_->OpenHandleCount(), handles - 2);
  // CloseHandle leaves the caller's variable unchanged, so this passes the stale value. The call
  // has to fail on the handle, even though the result pointer is null as well.
  EXPECT_FALSE(os::GetExitCodeProcess(process.hProcess, nullptr));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_HANDLE);
}

// The run belongs to the machine, not to its handles. Sleeping 2499 ms stops just short of the
// end, and one more millisecond completes the run.
TEST_F(Programs, AProgramWhoseHandlesAreClosedStillRunsToItsEnd) {
  os::PROCESS_INFORMATION process{};
  ASSERT_TRUE(Run(u"kwtest.exe detached", &process));
  os::CloseHandle(process.hThread);
  os::CloseHandle(process.hProcess);
  os::Sleep(kToolRunMs - 1);
  EXPECT_FALSE(ToolRan());
  os::Sleep(1);
  EXPECT_TRUE(ToolRan());
  EXPECT_EQ(FileText("out.txt"), "detached");
}

// How the scenario's facts about a tool change a run.
TEST_F(Programs, ScenarioToolFactsMakeAToolMissingSlowFailingOrHanging) {
  // One row per scenario fact. A row with a start error is finished after that error is compared,
  // so its later fields are not read; runMs and exitCode are read only when exits is true.
  struct Case {
    const char* what;
    sim::ToolSpec spec;
    const char16_t* line;
    os::DWORD startError;   // 0: it starts
    bool exits;             // exits by itself
    uint32_t runMs;
    os::DWORD exitCode;
    bool worked;            // its exit step ran
  };
  // Sets the name and leaves the other facts at their defaults. The "as modelled" row uses it
  // unchanged to show that such a spec does not alter the model.
  auto spec = [](std::string name) {
    sim::ToolSpec tool;
    tool.name = std::move(name);
    return tool;
  };
  sim::ToolSpec missing = spec("kwtest.exe");
  missing.present = false;
  // Replaces the model's 2500 ms but not its exit step, so the tool still records its argument and
  // exits with 17.
  sim::ToolSpec slow = spec("kwtest.exe");
  slow.runMs = 60000;
  // Keeps the modelled run time but skips the exit step: after 2500 ms the code is 5 and nothing
  // has been recorded.
  sim::ToolSpec failing = spec("kwtest.exe");
  failing.forceExit = true;
  failing.exitCode = 5;
  sim::ToolSpec hanging = spec("kwtest.exe");
  hanging.hangs = true;
  // Moves the tool out of the searched folders, so the bare name fails while a full path works. In
  // the unquoted form the blank in "Program Files" makes the end of the program name ambiguous;
  // CreateProcessW tries longer and longer prefixes until one names a program.
  sim::ToolSpec elsewhere = spec("kwtest.exe");
  elsewhere.directory = u"C:\\Program Files\\Norvane";
  // No model is registered under this name, so the scenario alone supplies the run time and the
  // exit code, and there is no exit step to leave a trace in the registry.
  sim::ToolSpec bare = spec("other");  // named without its extension
  bare.runMs = 300;
  bare.exitCode = 4;
  const Case cases[] = {
      {"as modelled", spec("kwtest.exe"), u"kwtest.exe a", 0, true, kToolRunMs, kToolExitCode, true},
      {"missing", missing, u"kwtest.exe a", os::ERROR_FILE_NOT_FOUND, false, 0, 0, false},
      {"slow", slow, u"kwtest.exe a", 0, true, 60000, kToolExitCode, true},
      {"failing with a code", failing, u"kwtest.exe a", 0, true, kToolRunMs, 5, false},
      {"hanging", hanging, u"kwtest.exe a", 0, false, 0, 0, false},
      {"elsewhere, by bare name", elsewhere, u"kwtest.exe a", os::ERROR_FILE_NOT_FOUND, false, 0, 0, false},
      {"elsewhere, quoted full path", elsewhere, u"\"C:\\Program Files\\Norvane\\kwtest.exe\" a", 0, true,
       kToolRunMs, kToolExitCode, true},
      {"elsewhere, unquoted full path", elsewhere, u"C:\\Program Files\\Norvane\\kwtest.exe a", 0, true,
       kToolRunMs, kToolExitCode, true},
      {"a scenario tool without a model", bare, u"other a", 0, true, 300, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::Scenario scenario = sim::EmptyScenario();
    scenario.tools = {c.spec};
    // A new machine per row keeps the registry value of one row from making ToolRan() true in the
    // next.
    Install(scenario);
    os::PROCESS_INFORMATION process{};
    // Clears any earlier error, so the code compared after a failed start was set by this start.
    os::SetLastError(0);
    const uint64_t start = machine_->Clock().NowMs();
    const os::BOOL started = Run(c.line, &process);
    ASSERT_EQ(started != 0, c.startError == 0);
    if (!started) {
      EXPECT_EQ(os::GetLastError(), c.startError);
      continue;
    }
    if (c.exits) {
      ASSERT_EQ(os::WaitForSingleObject(process.hProcess, os::INFINITE), os::WAIT_OBJECT_0);
      EXPECT_EQ(machine_->Clock().NowMs() - start, c.runMs);
      EXPECT_EQ(ExitCodeOf(process.hProcess), c.exitCode);
    } else {
      // A hanging tool: a wait with a time-out runs out, an infinite one
      // fails instead of blocking forever, and TerminateProcess ends it.
      EXPECT_EQ(os::WaitForSingleObject(process.hProcess, 600000), os::WAIT_TIMEOUT);
      EXPECT_EQ(ExitCodeOf(process.hProcess), os::STILL_ACTIVE);
      EXPECT_EQ(os::WaitForSingleObject(process.hProcess, os::INFINITE), os::WAIT_FAILED);
      EXPECT_EQ(os::GetLastError(), sim::kErrorWaitNeverSatisfied);
      EXPECT_TRUE(os::TerminateProcess(process.hProcess, 3));
      EXPECT_EQ(os::WaitForSingleObject(process.hProcess, 0), os::WAIT_OBJECT_0);
      EXPECT_EQ(ExitCodeOf(process.hProcess), 3u);
    }
    EXPECT_EQ(ToolRan(), c.worked);
    os::CloseHandle(process.hThread);
    os::CloseHandle(process.hProcess);
  }
}

TEST_F(Programs, TerminatingARunningToolSkipsItsExitStep) {
  os::PROCESS_INFORMATION process{};
  ASSERT_TRUE(Run(u"kwtest.exe a", &process));
  EXPECT_EQ(os::WaitForSingleObject(process.hProcess, 100), os::WAIT_TIMEOUT);
  EXPECT_TRUE(os::TerminateProcess(process.hProcess, 1));
  // Sleeps 5000 ms, well past the moment at which the tool would have ended by itself, to show
  // that the end planned at the start no longer takes effect.
  os::Sleep(kToolRunMs * 2);
  EXPECT_FALSE(ToolRan());
  EXPECT_EQ(ExitCodeOf(process.hProcess), 1u);
  // An ended process is not ended again (ERROR_ACCESS_DENIED, as Windows
  // documents).
  os::SetLastError(0);
  EXPECT_FALSE(os::TerminateProcess(process.hProcess, 2));
  EXPECT_EQ(os::GetLastError(), os::ERROR_ACCESS_DENIED);
  EXPECT_EQ(ExitCodeOf(process.hProcess), 1u);
  // A single entry shows that neither the planned end nor the refused second TerminateProcess
  // added another exit.
  std::vector<sim::TraceEvent> exits = machine_->Trace().OfKind("process_exit");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].detail, "terminated");
  EXPECT_EQ(exits[0].code, 1u);
  os::CloseHandle(process.hThread);
  os::CloseHandle(process.hProcess);
}

TEST_F(Programs, AProgramIsFoundWhereWindowsLooksForIt) {
  // An empty folder stands for the system directory. The line is what the caller types, so the
  // pair decides whether the search can reach the program.
  struct Case {
    const char* what;
    std::u16string folder;  // where the model is
    std::u16string line;
    os::DWORD error;  // 0: found
  };
  const std::u16string here = Here();
  // A name without an extension gets ".exe", but "kwtest." counts as having an empty one and is
  // not extended. A bare name found nowhere gives ERROR_FILE_NOT_FOUND; a name with a folder part
  // is looked up only there and gives ERROR_PATH_NOT_FOUND when that folder does not exist.
  const Case cases[] = {
      {"system directory, bare name", u"", u"kwtest.exe", 0},
      {"system directory, no extension", u"", u"kwtest", 0},
      {"a final dot means no extension", u"", u"kwtest.", os::ERROR_FILE_NOT_FOUND},
      {"system directory, full path", u"", u"C:\\Windows\\System32\\KWTEST.EXE", 0},
      {"Windows directory", u"C:\\windows", u"kwtest.exe", 0},
      {"current directory", here, u"kwtest.exe", 0},
      {"current directory, relative path", here + u"\\bin", u"bin\\kwtest.exe", 0},
      {"a relative path is not searched for", u"", u"bin\\kwtest.exe", os::ERROR_PATH_NOT_FOUND},
      {"program folder", sim::ProgramFolder(), u"kwtest.exe", 0},
      {"on the search path", u"C:\\Tools", u"kwtest.exe", 0},
      {"nowhere searched", u"C:\\Elsewhere", u"kwtest.exe", os::ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Install(sim::EmptyScenario());
    sim::ToolModel model = RecordingTool();
    model.folder = c.folder;
    // Install has already put the tool in the system directory. Registering the same file name
    // again replaces that entry, without which the "nowhere searched" row would find the first
    // one.
    sim::RegisterTool(*machine_, model);
    // The search path belongs to the machine and has to be extended again after each Install.
    sim::Processes(*machine_).SearchPath().push_back(u"C:\\Tools");
    os::PROCESS_INFORMATION process{};
    ASSERT_EQ(Run(c.line, &process) != 0, c.error == 0) << os::GetLastError();
    if (c.error == 0) {
      os::CloseHandle(process.hThread);
      os::CloseHandle(process.hProcess);
    } else {
      EXPECT_EQ(os::GetLastError(), c.error);
    }
  }
  // A full path into a folder that does not exist.
  os::PROCESS_INFORMATION process{};
  EXPECT_FALSE(Run(u"C:\\NoSuchFolder\\kwtest.exe", &process));
  EXPECT_EQ(os::GetLastError(), os::ERROR_PATH_NOT_FOUND);
}

TEST_F(Programs, EveryStartAttemptAndExitIsTraced) {
  os::PROCESS_INFORMATION process{};
  ASSERT_TRUE(Run(u"kwtest.exe traced", &process));
  os::WaitForSingleObject(process.hProcess, os::INFINITE);
  os::PROCESS_INFORMATION absent{};
  EXPECT_FALSE(Run(u"absent.exe /q", &absent));
  // The count starts when the fault is set: 1 means the next CreateProcessW, although two calls
  // were made before. The program exists, so the error can only come from the fault.
  machine_->Faults().FailNthCall("CreateProcessW", 1, os::ERROR_ACCESS_DENIED);
  os::PROCESS_INFORMATION refused{};
  EXPECT_FALSE(Run(u"kwtest.exe refused", &refused));
  EXPECT_EQ(os::GetLastError(), os::ERROR_ACCESS_DENIED);

  // Failed starts are traced as well, with result 0 and the error; the code of a "process" event
  // is the show state, whereas that of "process_exit" is the exit code.
  std::vector<sim::TraceEvent> starts = machine_->Trace().OfKind("process");
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[0].text, "kwtest.exe traced");
  EXPECT_EQ(starts[0].detail, sim::Utf16ToUtf8(Here()));
  EXPECT_EQ(starts[0].result, 1u);
  EXPECT_EQ(starts[0].code, os::SW_HIDE);
  EXPECT_EQ(starts[1].text, "absent.exe /q");
  EXPECT_EQ(starts[1].result, 0u);
  EXPECT_EQ(starts[1].lastError, os::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(starts[2].result, 0u);
  EXPECT_EQ(starts[2].lastError, os::ERROR_ACCESS_DENIED);

  std::vector<sim::TraceEvent> exits = machine_->Trace().OfKind("process_exit");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].text, "kwtest.exe traced");
  EXPECT_EQ(exits[0].code, kToolExitCode);
  EXPECT_EQ(exits[0].detail, "exited");
  // Both times are virtual, so they differ by exactly the 2500 ms of the run.
  EXPECT_EQ(exits[0].timeMs, starts[0].timeMs + kToolRunMs);
  os::CloseHandle(process.hThread);
  os::CloseHandle(process.hProcess);
}

TEST_F(Programs, TheStartUpFactsAreRecorded) {
  // Separates what the caller passed (flags and showWindow) from what the program received (hidden
  // and show), since the two can differ.
  struct Case {
    const char* what;
    os::DWORD creationFlags;
    os::DWORD startupFlags;
    os::WORD showWindow;
    bool hidden;
    os::WORD show;  // the show state the program was given
  };
  // In the second row STARTF_USESHOWWINDOW is absent, so the SW_HIDE beside it is ignored and the
  // program is given 10. CREATE_NO_WINDOW by itself does not count as hidden.
  const Case cases[] = {
      {"hidden", 0, os::STARTF_USESHOWWINDOW, os::SW_HIDE, true, os::SW_HIDE},
      {"no console window, shown", os::CREATE_NO_WINDOW, 0, os::SW_HIDE, false, 10},
      {"shown normally", 0, os::STARTF_USESHOWWINDOW, os::SW_SHOWNORMAL, false, os::SW_SHOWNORMAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::u16string line = u"kwtest.exe";
    std::vector<os::WCHAR> buffer(line.begin(), line.end());
    buffer.push_back(0);
    os::STARTUPINFOW startup{sizeof startup, c.startupFlags, c.showWindow};
    os::PROCESS_INFORMATION process{};
    // Called directly because Run() fixes the start-up flags and passes no creation flags.
    ASSERT_TRUE(os::CreateProcessW(nullptr, buffer.data(), 0, c.creationFlags, nullptr, &startup, &process));
    // The rows share one machine and start the same program, so the newest record is the one that
    // belongs to this row.
    std::shared_ptr<sim::ProcessRecord> record = sim::Processes(*machine_).Latest(u"kwtest.exe");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->run.creationFlags, c.creationFlags);
    EXPECT_EQ(record->run.Hidden(), c.hidden);
    EXPECT_EQ(record->run.showWindow, c.show);
    EXPECT_EQ(machine_->Trace().OfKind("process").back().code, c.show);
    os::CloseHandle(process.hThread);
    os::CloseHandle(process.hProcess);
  }
}

TEST_F(Programs, ALongToolRunCostsVirtualTimeOnly) {
  sim::Scenario scenario = sim::EmptyScenario();
  sim::ToolSpec slow;
  slow.name = "kwtest.exe";
  slow.runMs = 60000;
  scenario.tools = {slow};
  Install(scenario);
  os::PROCESS_INFORMATION process{};
  // A steady clock is used for real time because changes to the system's time of day do not affect
  // it.
  const auto wallStart = std::chrono::steady_clock::now();
  const uint64_t start = machine_->Clock().NowMs();
  ASSERT_TRUE(Run(u"kwtest.exe a", &process));
  // The wait returns when the tool ends at 60000 ms, not when its own limit of 120000 ms is
  // reached; the clock check below depends on that.
  ASSERT_EQ(os::WaitForSingleObject(process.hProcess, 120000), os::WAIT_OBJECT_0);
  const auto wall = std::chrono::steady_clock::now() - wallStart;
  EXPECT_EQ(machine_->Clock().NowMs() - start, 60000u);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(wall).count(), 500);
  os::CloseHandle(process.hThread);
  os::CloseHandle(process.hProcess);
}

TEST_F(Programs, ShellExecuteRunsPingFromTheSystemDirectoryHidden) {
  // The wake-up sender's form: no verb, a bare "ping", parameters with a
  // leading blank, an empty directory, hidden. The path keeps the caller's
  // spelling of the name, as a search does.
  os::HINSTANCE result = os::ShellExecuteW(nullptr, nullptr, u"ping", u" -n 1 192.168.0.1", u"", os::SW_HIDE);
  // ShellExecuteW reports success as a value above 32 and errors as smaller ones; the result is
  // not a usable instance handle.
  EXPECT_GT(reinterpret_cast<uintptr_t>(result), 32u);
  std::shared_ptr<sim::ProcessRecord> ping = sim::Processes(*machine_).Latest(u"ping.exe");
  ASSERT_NE(ping, nullptr);
  // The two blanks are the one that joins program and parameters plus the leading one of the
  // parameters. Splitting treats them as a single gap, so no empty argument appears below.
  EXPECT_EQ(ping->run.commandLine, u"\"C:\\windows\\system32\\ping.exe\"  -n 1 192.168.0.1");
  EXPECT_EQ(ping->run.arguments, (std::vector<std::u16string>{u"C:\\windows\\system32\\ping.exe", u"-n", u"1",
                                                              u"192.168.0.1"}));
  EXPECT_TRUE(ping->run.Hidden());
  EXPECT_EQ(ping->run.startedBy, sim::StartedBy::ShellExecute);
  EXPECT_EQ(ping->run.currentDirectory, Here());
  // ShellExecuteW returns no process handle to wait on, so the clock is moved instead. One echo
  // request takes 1 ms, which 10 ms covers.
  os::Sleep(10);
  EXPECT_EQ(ping->state, sim::ProcessRecord::State::Exited);
  EXPECT_EQ(ping->exitCode, 0u);

  std::vector<sim::TraceEvent> starts = machine_->Trace().OfKind("process");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].text, "\"C:\\windows\\system32\\ping.exe\"  -n 1 192.168.0.1");
  EXPECT_EQ(starts[0].code, os::SW_HIDE);
}

TEST_F(Programs, PingRunsForItsEchoRequests) {
  struct Case {
    const char16_t* parameters;
    uint32_t runMs;
    os::DWORD exitCode;
  };
  // Requests are one second apart and the last one takes 1 ms, so n requests run for (n - 1) *
  // 1000 + 1 ms: three give 2001.
  const Case cases[] = {
      {u"-n 1 10.0.0.1", 1, 0},
      {u"-n 3 10.0.0.1", 2001, 0},
      {u"10.0.0.1", 3001, 0},  // four requests by default
      {u"-n", 0, 1},           // no target: usage, exit 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sim::Utf16ToUtf8(c.parameters));
    os::SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // Without this flag ShellExecuteExW hands back no process handle, and the wait and exit code
    // checks below need one. The caller then has to close it.
    info.fMask = os::SEE_MASK_NOCLOSEPROCESS;
    info.lpFile = u"PING.EXE";
    info.lpParameters = c.parameters;
    info.nShow = os::SW_HIDE;
    ASSERT_TRUE(os::ShellExecuteExW(&info));
    const uint64_t start = machine_->Clock().NowMs();
    ASSERT_EQ(os::WaitForSingleObject(info.hProcess, os::INFINITE), os::WAIT_OBJECT_0);
    // A run of 0 ms is seen at the next millisecond.
    EXPECT_EQ(machine_->Clock().NowMs() - start, std::max<uint32_t>(c.runMs, 1));
    EXPECT_EQ(ExitCodeOf(info.hProcess), c.exitCode);
    os::CloseHandle(info.hProcess);
  }
}

TEST_F(Programs, ShellExecuteLooksInItsWorkingDirectoryFirstAndReportsFailuresTheShellWay) {
  // The folder has to exist on disk, as the tool writes its out.txt there.
  std::filesystem::create_directory(base_ + "/work");
  const std::u16string work = Here() + u"\\work";
  sim::ToolModel model = RecordingTool();
  model.folder = work;
  // Takes the place of the copy in the system directory, so the program can be found only through
  // the working directory.
  sim::RegisterTool(*machine_, model);

  // The verb "Open" runs the program like no verb.
  os::SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = os::SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = u"Open";
  info.lpFile = u"KWTEST.EXE";
  info.lpParameters = u"shell";
  info.lpDirectory = work.c_str();
  info.nShow = os::SW_HIDE;
  ASSERT_TRUE(os::ShellExecuteExW(&info)) << os::GetLastError();
  ASSERT_EQ(os::WaitForSingleObject(info.hProcess, os::INFINITE), os::WAIT_OBJECT_0);
  EXPECT_EQ(ExitCodeOf(info.hProcess), kToolExitCode);
  os::CloseHandle(info.hProcess);
  // It ran in its working directory, not the caller's.
  EXPECT_EQ(FileText("work/out.txt"), "shell");
  EXPECT_EQ(FileText("out.txt"), "<missing>");

  // The shell reports a failure twice: as the last error and as a small code in hInstApp. Each row
  // gives both.
  struct Case {
    const char* what;
    const char16_t* verb;
    const char16_t* file;
    const char16_t* directory;
    os::DWORD error;
    uintptr_t instance;
  };
  // The first row's empty directory means the caller's, where the tool is not. The second names
  // the right folder, so the verb alone makes it fail.
  const Case cases[] = {
      {"not in the caller's directory", nullptr, u"KWTEST.EXE", u"", os::ERROR_FILE_NOT_FOUND, os::SE_ERR_FNF},
      {"a verb for documents", u"print", u"KWTEST.EXE", work.c_str(), os::ERROR_NO_ASSOCIATION, os::SE_ERR_NOASSOC},
      {"a folder that does not exist", nullptr, u"C:\\NoSuchFolder\\x.exe", nullptr, os::ERROR_PATH_NOT_FOUND,
       os::SE_ERR_PNF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    os::SHELLEXECUTEINFOW failing{};
    failing.cbSize = sizeof failing;
    failing.fMask = os::SEE_MASK_NOCLOSEPROCESS;
    failing.lpVerb = c.verb;
    failing.lpFile = c.file;
    failing.lpDirectory = c.directory;
    failing.nShow = os::SW_HIDE;
    os::SetLastError(0);
    EXPECT_FALSE(os::ShellExecuteExW(&failing));
    EXPECT_EQ(os::GetLastError(), c.error);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(failing.hInstApp), c.instance);
    // A failed start must leave no handle, since the caller would otherwise have something to
    // close.
    EXPECT_EQ(failing.hProcess, nullptr);
  }
}

TEST(CommandLines, SplitAsTheCRuntimeSplits) {
  struct Case {
    const char16_t* line;
    std::vector<std::u16string> arguments;
  };
  // Backslashes are special only before a quote. Two and a quote give one backslash and open a
  // quoted part, so a\\"b c" becomes a\b c; one and a quote give a plain quote. Inside quotes a
  // doubled quote stands for one, so the three at the end of "say ""hi""" are a plain quote and
  // the closing one. An empty pair still yields an argument.
  const Case cases[] = {
      {u"tool.exe /sb /b pt.txt", {u"tool.exe", u"/sb", u"/b", u"pt.txt"}},
      {u"\"C:\\Program Files\\t.exe\"  -n 1", {u"C:\\Program Files\\t.exe", u"-n", u"1"}},
      {u"t \"a b\" c", {u"t", u"a b", u"c"}},
      {u"t a\\\\\"b c\"", {u"t", u"a\\b c"}},
      {u"t a\\\"b", {u"t", u"a\"b"}},
      {u"t a\\b\\", {u"t", u"a\\b\\"}},
      {u"t \"say \"\"hi\"\"\"", {u"t", u"say \"hi\""}},
      {u"C:\\dir\\t.exe", {u"C:\\dir\\t.exe"}},
      {u"t \"\"", {u"t", u""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sim::Utf16ToUtf8(c.line));
    EXPECT_EQ(sim::SplitCommandLine(c.line), c.arguments);
  }
}

}  // namespace
