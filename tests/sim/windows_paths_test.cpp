// Windows paths on the simulated machine: the drive mapping, normalisation
// and the directory the machine's path calls answer with.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/scenario.h"
#include "sim/text.h"
#include "sim/tool_models.h"
#include "sim/windows_paths.h"

namespace {

TEST(WindowsPaths, AbsolutePathsAreNormalisedAgainstTheCurrentDirectory) {
  struct Case {
    const char16_t* path;
    const char16_t* current;
    const char16_t* expected;
  };
  const Case cases[] = {
      {u"Z:\\tmp\\x", u"Z:\\home", u"Z:\\tmp\\x"},
      {u"z:/tmp//x/", u"Z:\\home", u"Z:\\tmp\\x"},
      {u"sub", u"Z:\\home\\user", u"Z:\\home\\user\\sub"},
      {u"..\\other\\.\\file.txt", u"Z:\\home\\user", u"Z:\\home\\other\\file.txt"},
      {u"\\rooted", u"Z:\\home\\user", u"Z:\\rooted"},
      {u"Z:relative", u"Z:\\home", u"Z:\\home\\relative"},
      {u"..\\..\\..", u"Z:\\home", u"Z:\\"},
      {u"C:\\WINDOWS\\System32\\", u"Z:\\home", u"C:\\WINDOWS\\System32"},
      {u"name. ", u"Z:\\home", u"Z:\\home\\name"},
      {u"D:relative", u"Z:\\home", u""},  // no current directory on another drive
      {u"\\\\server\\share", u"Z:\\home", u""},
      {u"", u"Z:\\home", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sim::Utf16ToUtf8(c.path));
    EXPECT_EQ(sim::AbsoluteWindowsPath(c.path, c.current), c.expected);
  }
}

// The two conversions are checked in both directions. A path on another drive has no real
// counterpart, which the result tells with nullopt and not with an empty path.
TEST(WindowsPaths, TheRealFileSystemIsDriveZ) {
  EXPECT_EQ(sim::WindowsPathOfReal("/"), u"Z:\\");
  EXPECT_EQ(sim::WindowsPathOfReal("/home/x/y"), u"Z:\\home\\x\\y");
  EXPECT_EQ(sim::RealPathOfWindows(u"Z:\\"), "/");
  EXPECT_EQ(sim::RealPathOfWindows(u"C:\\windows"), std::nullopt);

  // A part spelled in another case finds the real entry, as on Wine; a part
  // that does not exist keeps its spelling.
  std::string base = (std::filesystem::temp_directory_path() / "lanoric-paths-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so base holds the name of the new directory
  // only after this call.
  ASSERT_NE(mkdtemp(base.data()), nullptr);
  std::filesystem::create_directory(base + "/MixedCase");
  // MIXEDCASE has to be found as the MixedCase made above, while New does not exist and must come
  // back as it was written.
  std::u16string upper = sim::WindowsPathOfReal(base) + u"\\MIXEDCASE\\New";
  EXPECT_EQ(sim::RealPathOfWindows(upper), base + "/MixedCase/New");
  std::filesystem::remove_all(base);
}

TEST(WindowsPaths, AnInfFileIsOpenedByItsWindowsPath) {
  sim::InstallMachine(sim::EmptyScenario());
  std::string base = (std::filesystem::temp_directory_path() / "lanoric-inf-XXXXXX").string();
  ASSERT_NE(mkdtemp(base.data()), nullptr);
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before it is opened as an INF file. Binary mode keeps the line ends as given.
  std::ofstream(base + "/Tool.inf", std::ios::binary) << "[Version]\r\nSignature=\"$Windows NT$\"\r\n";
  // The file is called Tool.inf, so on a case-sensitive file system this spelling is found only by
  // a lookup that ignores case.
  const std::u16string path = sim::WindowsPathOfReal(base) + u"\\TOOL.INF";
  os::HINF inf = os::SetupOpenInfFileW(path.c_str(), nullptr, os::INF_STYLE_WIN4, nullptr);
  EXPECT_NE(inf, os::INVALID_HINF_VALUE) << os::GetLastError();
  // The EXPECT above does not stop the test, so the handle is closed only if there is one.
  if (inf != os::INVALID_HINF_VALUE) os::SetupCloseInfFile(inf);
  // Drive C: has no real files.
  EXPECT_EQ(os::SetupOpenInfFileW(u"C:\\windows\\Tool.inf", nullptr, os::INF_STYLE_WIN4, nullptr),
            os::INVALID_HINF_VALUE);
  std::filesystem::remove_all(base);
}

// Two machines are installed in turn, and the path calls must answer from the latest. The first
// has an unusual Windows directory, which shows that the system directory is derived from it and
// not fixed.
TEST(WindowsPaths, LocationsAgreeWithEachOther) {
  sim::Scenario scenario = sim::EmptyScenario();
  scenario.os.windowsDirectory = u"D:\\WINNT";
  sim::InstallMachine(scenario);
  os::WCHAR buffer[PATH_MAX + 1];
  // The result counts characters without the terminator: 8 for D:\WINNT and 9 for \system32 make
  // 17. With C:\windows it is 10 and 9, so 19.
  ASSERT_EQ(os::GetSystemDirectoryW(buffer, PATH_MAX), 17u);
  EXPECT_EQ(std::u16string(buffer), u"D:\\WINNT\\system32");

  sim::InstallMachine(sim::EmptyScenario());
  ASSERT_EQ(os::GetWindowsDirectoryW(buffer, PATH_MAX), 10u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\windows");
  ASSERT_EQ(os::GetSystemDirectoryW(buffer, PATH_MAX), 19u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\windows\\system32");

  // The current directory and the program's path are on Z:, and cutting
  // the program's path at its last backslash gives the folder the machine
  // looks for programs in first.
  char cwd[PATH_MAX + 1];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The string is built from the returned length, so this also checks that the length fits the
  // text in the buffer.
  const os::DWORD length = os::GetCurrentDirectoryW(PATH_MAX, buffer);
  EXPECT_EQ(std::u16string(buffer, length), sim::WindowsPathOfReal(cwd));
  // More than three characters means there is something after Z:\, so the cuts below work on a
  // real path.
  ASSERT_GT(os::GetModuleFileNameW(nullptr, buffer, PATH_MAX), 3u);
  std::u16string program(buffer);
  EXPECT_EQ(program.substr(0, 3), u"Z:\\");
  EXPECT_EQ(program.substr(0, program.rfind(u'\\')), sim::ProgramFolder());
}

// These tests move the real working directory of the whole test process, so the fixture remembers
// where it was and goes back after each test. The directory base_ belongs to one test and holds
// one folder, Work.
class CurrentDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = &sim::InstallMachine(sim::EmptyScenario());
    ASSERT_NE(getcwd(original_, sizeof original_), nullptr);
    base_ = (std::filesystem::temp_directory_path() / "lanoric-cwd-XXXXXX").string();
    ASSERT_NE(mkdtemp(base_.data()), nullptr);
    std::filesystem::create_directory(base_ + "/Work");
  }
  void TearDown() override {
    // The process must leave the temporary directory before it is deleted, or later tests would
    // start in a directory that no longer exists.
    ASSERT_EQ(chdir(original_), 0);
    std::filesystem::remove_all(base_);
  }
  // Asks the C library and not the simulated machine, so the tests can compare the two. A failed
  // getcwd gives an empty string.
  std::string RealCurrent() const {
    char cwd[PATH_MAX + 1];
    return getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string();
  }
  // Points to the machine that InstallMachine returned; the fixture does not delete it.
  sim::Machine* machine_ = nullptr;
  char original_[PATH_MAX + 1] = {};
  std::string base_;
};

TEST_F(CurrentDirectory, ChangesTheRealDirectoryOfTheProcess) {
  // Spelled in another case, as a Windows caller may.
  std::u16string work = sim::WindowsPathOfReal(base_) + u"\\WORK";
  ASSERT_TRUE(os::SetCurrentDirectoryW(work.c_str())) << os::GetLastError();
  // getcwd reports a path without symbolic links, so the expected path is resolved too, in case
  // the temporary directory is reached through a link.
  EXPECT_EQ(RealCurrent(), std::filesystem::canonical(base_ + "/Work").string());
  // Windows answers with the spelling it was given.
  os::WCHAR buffer[PATH_MAX + 1];
  ASSERT_EQ(os::GetCurrentDirectoryW(PATH_MAX, buffer), work.size());
  EXPECT_EQ(std::u16string(buffer), work);
  // What a relative C open writes is where a program model reads.
  if (std::FILE* file = std::fopen("marker.txt", "wb")) std::fclose(file);
  // The file was opened by a relative name, so it proves that the process itself moved and that
  // WORK led to the existing folder Work.
  EXPECT_TRUE(std::filesystem::exists(base_ + "/Work/marker.txt"));

  std::vector<sim::TraceEvent> changes = machine_->Trace().OfKind("current_directory");
  // One change leaves one event, with the path as the caller wrote it and the result 1 for
  // success.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].text, sim::Utf16ToUtf8(work));
  EXPECT_EQ(changes[0].result, 1u);
}

// The machine keeps the spelling it was given as long as the real directory is still the one it
// set, and falls back to the real path once something else has moved it.
TEST_F(CurrentDirectory, ALinkKeepsItsOwnNameAndAChangeBehindTheMachinesBackIsSeen) {
  std::filesystem::create_directory_symlink(base_ + "/Work", base_ + "/Link");
  const std::u16string link = sim::WindowsPathOfReal(base_) + u"\\Link";
  ASSERT_TRUE(os::SetCurrentDirectoryW(link.c_str())) << os::GetLastError();
  os::WCHAR buffer[PATH_MAX + 1];
  ASSERT_EQ(os::GetCurrentDirectoryW(PATH_MAX, buffer), link.size());
  // The real directory is Work, so an answer taken straight from getcwd would end in Work and fail
  // here.
  EXPECT_EQ(std::u16string(buffer), link);
  // The C library's chdir moves the real directory: the answer follows it.
  ASSERT_EQ(chdir(base_.c_str()), 0);
  const os::DWORD length = os::GetCurrentDirectoryW(PATH_MAX, buffer);
  EXPECT_EQ(std::u16string(buffer, length), sim::WindowsPathOfReal(RealCurrent()));
}

TEST_F(CurrentDirectory, RefusesPlacesWithoutRealFiles) {
  const std::string before = RealCurrent();
  struct Case {
    const char* what;
    std::u16string path;
    os::DWORD error;
  };
  // The last row needs no particular base_: its final part alone has 260 characters, so the whole
  // path is too long wherever the temporary directory lies.
  const Case cases[] = {
      {"the system directory", u"C:\\windows\\system32", os::ERROR_ACCESS_DENIED},
      {"a drive that does not exist", u"D:\\data", os::ERROR_PATH_NOT_FOUND},
      {"a missing folder on C:", u"C:\\windows\\nothing", os::ERROR_FILE_NOT_FOUND},
      {"a network path", u"\\\\server\\share", os::ERROR_PATH_NOT_FOUND},
      {"longer than MAX_PATH", sim::WindowsPathOfReal(base_) + u"\\" + std::u16string(260, u'a'), 206},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing the error first makes sure that the code read below comes from this call and not
    // from the row before.
    os::SetLastError(0);
    EXPECT_FALSE(os::SetCurrentDirectoryW(c.path.c_str()));
    EXPECT_EQ(os::GetLastError(), c.error);
    EXPECT_EQ(RealCurrent(), before);
  }
  std::vector<sim::TraceEvent> changes = machine_->Trace().OfKind("current_directory");
  // Refused changes are traced as well, one event per row. The first event belongs to the system
  // directory, with result 0 and its error.
  ASSERT_EQ(changes.size(), std::size(cases));
  EXPECT_EQ(changes[0].result, 0u);
  EXPECT_EQ(changes[0].lastError, os::ERROR_ACCESS_DENIED);
}

TEST_F(CurrentDirectory, FaultPlanCanFailTheChange) {
  // Only the first call is made to fail. The second call below uses the same path and succeeds,
  // which shows that the plan and not the path caused the refusal.
  machine_->Faults().FailNthCall("SetCurrentDirectoryW", 1, os::ERROR_ACCESS_DENIED);
  const std::string before = RealCurrent();
  std::u16string work = sim::WindowsPathOfReal(base_) + u"\\Work";
  EXPECT_FALSE(os::SetCurrentDirectoryW(work.c_str()));
  EXPECT_EQ(os::GetLastError(), os::ERROR_ACCESS_DENIED);
  EXPECT_EQ(RealCurrent(), before);
  EXPECT_TRUE(os::SetCurrentDirectoryW(work.c_str()));
}

}  // namespace
