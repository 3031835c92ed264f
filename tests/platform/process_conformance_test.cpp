// Conformance of starting programs, waiting for them and the current
// directory: the semantics the library relies on when it runs its tools
// (hidden windows, exit codes, STILL_ACTIVE, time-outs, files in the current
// directory). The same source runs on the simulated machine and on Windows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/conformance_fixture.h"
#include "platform/platform.h"
#include "util/text_encoding.h"

namespace {

constexpr os::DWORD kSentinelError = 0xdeadbeef;
constexpr os::DWORD kRunWaitMs = 30000;  // generous for a real system; the helper exits at once
constexpr os::DWORD kShortWaitMs = 200;
constexpr char16_t kHelperName[] = u"conformance_helper.exe";
constexpr char kReportName[] = "report.txt";

class ProcessConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    scratchKey_ = conformance::PrepareMachine();
    original_ = CurrentDirectory();
    ASSERT_FALSE(original_.empty());
    scratch_ = conformance::MakeScratchDirectory();
    ASSERT_FALSE(scratch_.empty());
    helper_ = conformance::HelperProgramFolder() + u"\\" + kHelperName;
  }
  void TearDown() override {
    os::SetCurrentDirectoryW(original_.c_str());
    conformance::RemoveScratchDirectory(scratch_);
    conformance::CleanUpMachine(scratchKey_);
  }

  static std::u16string CurrentDirectory() {
    os::WCHAR buffer[1024];
    os::DWORD length = os::GetCurrentDirectoryW(1024, buffer);
    return length == 0 || length >= 1024 ? std::u16string() : std::u16string(buffer, length);
  }

  // The helper's command line, its path quoted.
  std::u16string HelperLine(std::u16string_view arguments) const {
    return u"\"" + helper_ + u"\" " + std::u16string(arguments);
  }

  // Starts the helper with CreateProcessW; the handles come back in *process.
  bool Start(std::u16string_view arguments, const os::WCHAR* directory, bool hidden,
             os::PROCESS_INFORMATION* process) const {
    std::u16string line = HelperLine(arguments);
    std::vector<os::WCHAR> buffer(line.begin(), line.end());
    buffer.push_back(0);
    os::STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (hidden) {
      startup.dwFlags = os::STARTF_USESHOWWINDOW;
      startup.wShowWindow = os::SW_HIDE;
    }
    return os::CreateProcessW(nullptr, buffer.data(), 0, os::CREATE_NO_WINDOW, directory, &startup, process) != 0;
  }

  // The helper's report in `directory`, read through the current directory
  // as the library reads its work files: "cwd=..." and "hidden=..." lines.
  std::string ReadReport(const std::u16string& directory) const {
    std::u16string back = CurrentDirectory();
    if (!os::SetCurrentDirectoryW(directory.c_str())) return "<cannot enter the directory>";
    std::string content;
    if (std::FILE* file = std::fopen(kReportName, "rb")) {
      char chunk[512];
      size_t count = 0;
      while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0) content.append(chunk, count);
      std::fclose(file);
    } else {
      content = "<no report>";
    }
    os::SetCurrentDirectoryW(back.c_str());
    return content;
  }

  static std::string Expected(const std::u16string& directory, bool hidden) {
    return "cwd=" + lanoric::Utf16ToUtf8(directory) + "\nhidden=" + (hidden ? "1" : "0") + "\n";
  }

  static os::DWORD ExitCodeOf(os::HANDLE process) {
    os::DWORD code = kSentinelError;
    EXPECT_TRUE(os::GetExitCodeProcess(process, &code));
    return code;
  }

  std::u16string scratchKey_;
  std::u16string original_;
  std::u16string scratch_;
  std::u16string helper_;
};

TEST_F(ProcessConformance, CreateProcessRunsHiddenInTheGivenDirectoryAndReturnsTheExitCode) {
  struct Case {
    const char* what;
    const char16_t* arguments;
    bool hidden;
    os::DWORD exitCode;
  };
  const Case cases[] = {
      {"exit 0, hidden", u"exit 0 report report.txt", true, 0},
      {"exit 7, hidden", u"report report.txt exit 7", true, 7},
      {"exit 300, shown", u"exit 300 report report.txt", false, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    os::PROCESS_INFORMATION process{};
    ASSERT_TRUE(Start(c.arguments, scratch_.c_str(), c.hidden, &process)) << os::GetLastError();
    EXPECT_NE(process.dwProcessId, 0u);
    ASSERT_EQ(os::WaitForSingleObject(process.hProcess, kRunWaitMs), os::WAIT_OBJECT_0);
    // The thread ends with the process.
    EXPECT_EQ(os::WaitForSingleObject(process.hThread, 0), os::WAIT_OBJECT_0);
    EXPECT_EQ(ExitCodeOf(process.hProcess), c.exitCode);
    EXPECT_TRUE(os::CloseHandle(process.hThread));
    EXPECT_TRUE(os::CloseHandle(process.hProcess));
    EXPECT_EQ(ReadReport(scratch_), Expected(scratch_, c.hidden));
  }
}

TEST_F(ProcessConformance, AProcessInheritsTheCurrentDirectoryAndIsFoundWithoutItsExtension) {
  ASSERT_TRUE(os::SetCurrentDirectoryW(scratch_.c_str()));
  // A bare name without ".exe": found next to the running program.
  std::u16string line = u"conformance_helper exit 4 report report.txt";
  std::vector<os::WCHAR> buffer(line.begin(), line.end());
  buffer.push_back(0);
  os::STARTUPINFOW startup{sizeof startup, os::STARTF_USESHOWWINDOW, os::SW_HIDE};
  os::PROCESS_INFORMATION process{};
  ASSERT_TRUE(os::CreateProcessW(nullptr, buffer.data(), 0, 0, nullptr, &startup, &process)) << os::GetLastError();
  ASSERT_EQ(os::WaitForSingleObject(process.hProcess, kRunWaitMs), os::WAIT_OBJECT_0);
  EXPECT_EQ(ExitCodeOf(process.hProcess), 4u);
  os::CloseHandle(process.hThread);
  os::CloseHandle(process.hProcess);
  EXPECT_EQ(ReadReport(scratch_), Expected(scratch_, true));
}

TEST_F(ProcessConformance, ARunningProcessIsStillActiveUntilTerminated) {
  os::PROCESS_INFORMATION process{};
  ASSERT_TRUE(Start(u"sleep 60000 exit 1", nullptr, true, &process)) << os::GetLastError();
  // The wait runs out while the helper sleeps.
  EXPECT_EQ(os::WaitForSingleObject(process.hProcess, kShortWaitMs), os::WAIT_TIMEOUT);
  EXPECT_EQ(ExitCodeOf(process.hProcess), os::STILL_ACTIVE);
  EXPECT_TRUE(os::TerminateProcess(process.hProcess, 9));
  ASSERT_EQ(os::WaitForSingleObject(process.hProcess, kRunWaitMs), os::WAIT_OBJECT_0);
  EXPECT_EQ(ExitCodeOf(process.hProcess), 9u);
  // Ending it again does not change how it ended (Windows refuses the call,
  // Wine accepts it).
  os::TerminateProcess(process.hProcess, 10);
  EXPECT_EQ(ExitCodeOf(process.hProcess), 9u);
  // A thread handle is no process handle.
  os::DWORD code = kSentinelError;
  os::SetLastError(kSentinelError);
  EXPECT_FALSE(os::GetExitCodeProcess(process.hThread, &code));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_HANDLE);
  EXPECT_TRUE(os::CloseHandle(process.hThread));
  EXPECT_TRUE(os::CloseHandle(process.hProcess));
}

TEST_F(ProcessConformance, ShellExecuteExKeepsTheProcessHandleOnlyWhenAsked) {
  struct Case {
    const char* what;
    int show;
    bool hidden;
  };
  const Case cases[] = {{"hidden", os::SW_HIDE, true}, {"shown", os::SW_SHOWNORMAL, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    os::SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = os::SEE_MASK_NOCLOSEPROCESS;
    info.lpFile = helper_.c_str();
    info.lpParameters = u"exit 5 report report.txt";
    info.lpDirectory = scratch_.c_str();
    info.nShow = c.show;
    ASSERT_TRUE(os::ShellExecuteExW(&info)) << os::GetLastError();
    EXPECT_GT(reinterpret_cast<uintptr_t>(info.hInstApp), 32u);
    ASSERT_NE(info.hProcess, nullptr);
    ASSERT_EQ(os::WaitForSingleObject(info.hProcess, kRunWaitMs), os::WAIT_OBJECT_0);
    EXPECT_EQ(ExitCodeOf(info.hProcess), 5u);
    EXPECT_TRUE(os::CloseHandle(info.hProcess));
    EXPECT_EQ(ReadReport(scratch_), Expected(scratch_, c.hidden));
  }

  // Without the mask the caller gets no handle; the program still starts.
  os::SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.lpFile = helper_.c_str();
  info.lpParameters = u"exit 0";
  info.lpDirectory = u"";
  info.nShow = os::SW_HIDE;
  info.hProcess = reinterpret_cast<os::HANDLE>(uintptr_t{0x1234});
  ASSERT_TRUE(os::ShellExecuteExW(&info)) << os::GetLastError();
  EXPECT_EQ(info.hProcess, nullptr);
  EXPECT_GT(reinterpret_cast<uintptr_t>(info.hInstApp), 32u);
  // The form without a record answers the same way.
  EXPECT_GT(reinterpret_cast<uintptr_t>(
                os::ShellExecuteW(nullptr, u"open", helper_.c_str(), u"exit 0", u"", os::SW_HIDE)),
            32u);
}

TEST_F(ProcessConformance, AMissingProgramFailsWithFileNotFound) {
  std::u16string line = u"lanoric_no_such_program.exe /x";
  std::vector<os::WCHAR> buffer(line.begin(), line.end());
  buffer.push_back(0);
  os::STARTUPINFOW startup{sizeof startup, 0, 0};
  os::PROCESS_INFORMATION process{};
  os::SetLastError(kSentinelError);
  EXPECT_FALSE(os::CreateProcessW(nullptr, buffer.data(), 0, 0, nullptr, &startup, &process));
  EXPECT_EQ(os::GetLastError(), os::ERROR_FILE_NOT_FOUND);

  // In an existing folder, by full path: the file is missing.
  std::u16string missing = u"\"" + scratch_ + u"\\lanoric_no_such_program.exe\"";
  std::vector<os::WCHAR> full(missing.begin(), missing.end());
  full.push_back(0);
  os::SetLastError(kSentinelError);
  EXPECT_FALSE(os::CreateProcessW(nullptr, full.data(), 0, 0, nullptr, &startup, &process));
  EXPECT_EQ(os::GetLastError(), os::ERROR_FILE_NOT_FOUND);

  // A working directory that does not exist.
  std::u16string nowhere = scratch_ + u"\\no_such_folder";
  os::SetLastError(kSentinelError);
  EXPECT_FALSE(Start(u"exit 0", nowhere.c_str(), true, &process));
  EXPECT_EQ(os::GetLastError(), os::ERROR_DIRECTORY);

  // The shell reports the failure in hInstApp; the last error is only
  // certain without its error dialog (Wine's attempt to show one without an
  // owner window overwrites it).
  for (os::ULONG mask : {os::SEE_MASK_NOCLOSEPROCESS, os::SEE_MASK_NOCLOSEPROCESS | os::SEE_MASK_FLAG_NO_UI}) {
    SCOPED_TRACE(mask);
    os::SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = mask;
    info.lpFile = u"lanoric_no_such_program.exe";
    info.nShow = os::SW_HIDE;
    os::SetLastError(kSentinelError);
    EXPECT_FALSE(os::ShellExecuteExW(&info));
    if (mask & os::SEE_MASK_FLAG_NO_UI) {
      EXPECT_EQ(os::GetLastError(), os::ERROR_FILE_NOT_FOUND);
    }
    EXPECT_EQ(reinterpret_cast<uintptr_t>(info.hInstApp), os::SE_ERR_FNF);
    EXPECT_EQ(info.hProcess, nullptr);
  }

  EXPECT_EQ(reinterpret_cast<uintptr_t>(
                os::ShellExecuteW(nullptr, nullptr, u"lanoric_no_such_program.exe", u"", u"", os::SW_HIDE)),
            os::SE_ERR_FNF);
}

TEST_F(ProcessConformance, SetCurrentDirectoryRoundTripsAndRefusesWhatIsNoDirectory) {
  ASSERT_TRUE(os::SetCurrentDirectoryW(scratch_.c_str())) << os::GetLastError();
  EXPECT_EQ(CurrentDirectory(), scratch_);

  // The size protocol: the size needed with the terminator when it does not
  // fit, else the length without it.
  const os::DWORD length = static_cast<os::DWORD>(scratch_.size());
  EXPECT_EQ(os::GetCurrentDirectoryW(0, nullptr), length + 1);
  std::vector<os::WCHAR> buffer(length + 2, u'#');
  EXPECT_EQ(os::GetCurrentDirectoryW(length, buffer.data()), length + 1);
  EXPECT_EQ(os::GetCurrentDirectoryW(length + 1, buffer.data()), length);
  EXPECT_EQ(std::u16string(buffer.data()), scratch_);

  // Relative names, a final backslash and ".." work from the current
  // directory; files opened relatively land there.
  std::filesystem::create_directory("sub");
  if (std::FILE* file = std::fopen("plain.txt", "wb")) std::fclose(file);
  ASSERT_TRUE(os::SetCurrentDirectoryW(u"sub\\"));
  EXPECT_EQ(CurrentDirectory(), scratch_ + u"\\sub");
  ASSERT_TRUE(os::SetCurrentDirectoryW(u".."));
  EXPECT_EQ(CurrentDirectory(), scratch_);

  struct Case {
    const char* what;
    const char16_t* path;
    os::DWORD error;
  };
  const Case cases[] = {
      {"missing directory", u"no_such_folder", os::ERROR_FILE_NOT_FOUND},
      {"missing parent", u"no_such_folder\\deeper", os::ERROR_PATH_NOT_FOUND},
      {"a file", u"plain.txt", os::ERROR_DIRECTORY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    os::SetLastError(kSentinelError);
    EXPECT_FALSE(os::SetCurrentDirectoryW(c.path));
    EXPECT_EQ(os::GetLastError(), c.error);
    EXPECT_EQ(CurrentDirectory(), scratch_) << "a failed change moved the current directory";
  }
  // An empty name fails and leaves the directory alone.
  EXPECT_FALSE(os::SetCurrentDirectoryW(u""));
  EXPECT_EQ(CurrentDirectory(), scratch_);
}

TEST_F(ProcessConformance, SystemWindowsAndProgramLocationsAgree) {
  os::WCHAR windows[512], system[512], program[512];
  const os::UINT windowsLength = os::GetWindowsDirectoryW(windows, 512);
  const os::UINT systemLength = os::GetSystemDirectoryW(system, 512);
  ASSERT_GT(windowsLength, 2u);
  ASSERT_GT(systemLength, windowsLength);
  const std::u16string windowsDirectory(windows, windowsLength);
  const std::u16string systemDirectory(system, systemLength);
  EXPECT_EQ(systemDirectory.substr(0, windowsLength + 1), windowsDirectory + u"\\");
  EXPECT_EQ(windowsDirectory[1], u':');
  EXPECT_EQ(os::GetSystemDirectoryW(nullptr, 0), systemLength + 1);
  EXPECT_EQ(os::GetSystemDirectoryW(system, systemLength), systemLength + 1);

  // The program's own path cut at its last backslash is its folder.
  const os::DWORD programLength = os::GetModuleFileNameW(nullptr, program, 512);
  ASSERT_GT(programLength, 0u);
  const std::u16string programPath(program, programLength);
  ASSERT_NE(programPath.rfind(u'\\'), std::u16string::npos);
  EXPECT_EQ(programPath.substr(0, programPath.rfind(u'\\')), conformance::HelperProgramFolder());
  EXPECT_EQ(programPath[1], u':');
}

}  // namespace
