// Installing the vendor's drivers: the bind tool's command line per
// generation, started hidden through the shell from the host program's
// folder, the current directory put back in every case, and the simulated
// bind tool's installation that follows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "sim/device_inventory.h"
#include "sim/netcfg_model.h"
#include "sim/text.h"
#include "sim/tool_models.h"
#include "sim/tools/bind_tool_install.h"
#include "sim/windows_paths.h"
#include "support/host_folder.h"
#include "support/machine_fixture.h"

namespace {

using testing_support::DriverInf;
using testing_support::HostFolder;
using testing_support::KeepCurrentDirectory;
using testing_support::MachineTest;

using InstallExport = int (*)();

// What each generation ships beside the host program.
struct ShippedInf {
  const char* path;
  const char* componentId;
  const char* service;
  bool netService;
};
const ShippedInf kShipped[] = {
    {"PROTDRV\\KwNdPt640.inf", "KWN_NDISPROT", "KwNdPt640", false},
    {"PROTDRV\\KwNdPt630.inf", "KWN_NDISPROT", "KwNdPt630", false},
    {"PROTDRV\\KwNdPt60.inf", "KWN_KwNdPt60", "KwNdPt60", false},
    {"PROTDRV\\KwNdPt5x.inf", "KWN_KwNdPt5x", "KwNdPt5x", false},
    {"IM\\KwVlanPt\\KwVlanPt640.inf", "KWN_VLANPT", "KWVLANPT640", true},
    {"IM\\KwVlanPt\\KwVlanPt630.inf", "KWN_VLANPT", "KWVLANPT630", true},
    {"IM\\KwVlanPt\\KwVlanPt.inf", "KWN_VLANPT", "KWVLANPT", true},
    {"IM\\KwVlanPt\\KWLVLAN.inf", "KWL_VLAN_PT", "KWLVLAN", true},
    {"IM\\KwTeamPt\\KwTeamPt640.inf", "KWN_TEAMPT", "KWTEAMPT640", true},
    {"IM\\KwTeamPt\\KwTeamPt630.inf", "KWN_TEAMPT", "KWTEAMPT630", true},
    {"IM\\KwTeamPt\\KwTeamPt.inf", "KWN_TEAMPT", "KWTEAMPT", true},
    {"IM\\KwTeamPt\\KWLTEAMING.inf", "KWL_TEAMING_PT", "KWLTEAMING", true},
};

// A machine without the vendor's drivers: two controllers and a USB
// adapter, no team, no VLAN, no protocol driver.
sim::Scenario BareScenario(const char* release) {
  sim::Scenario scenario = sim::DefaultScenario();
  EXPECT_TRUE(sim::ApplyWindowsRelease(release, &scenario.os));
  scenario.protocolDriver = sim::DriverState::Absent;
  scenario.teams.clear();
  scenario.vlans.clear();
  scenario.adapters.resize(3);
  return scenario;
}

std::string MakeDirectory(const std::string& under, const std::string& name) {
  const std::filesystem::path path = std::filesystem::path(under) / name;
  std::filesystem::create_directories(path);
  return path.string();
}

std::string CurrentDirectory() {
  char buffer[8192];
  return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

class DriverInstallTest : public MachineTest {
 protected:
  void SetUp() override {
    for (const ShippedInf& inf : kShipped) host_.Write(inf.path, DriverInf(inf.componentId, inf.service, inf.netService));
    // The caller runs somewhere else than the host folder.
    start_ = MakeDirectory(host_.Real(), "caller");
    ASSERT_EQ(chdir(start_.c_str()), 0);
  }

  // The bind tool, beside the host program unless another folder is named.
  sim::Machine& InstallWithTool(const sim::Scenario& scenario, std::u16string folder = {}) {
    sim::Machine& m = Install(scenario);
    sim::ToolModel tool = sim::BindToolInstallModel();
    tool.folder = folder.empty() ? host_.Windows() : folder;
    sim::RegisterTool(m, tool);
    return m;
  }

  std::vector<sim::TraceEvent> DirectoryChanges(size_t mark) const {
    std::vector<sim::TraceEvent> changes;
    for (const sim::TraceEvent& event : EventsSince(mark)) {
      if (event.kind == "current_directory") changes.push_back(event);
    }
    return changes;
  }

  std::shared_ptr<sim::ProcessRecord> BindTool() { return sim::Processes(machine()).Latest(u"kwnbind.exe"); }

  KeepCurrentDirectory keep_;
  HostFolder host_;
  std::string start_;
};

TEST_F(DriverInstallTest, EachGenerationStartsItsInstallCommandHiddenFromTheHostFolder) {
  struct Case {
    const char* release;
    InstallExport install;
    const char16_t* parameters;
  };
  const Case cases[] = {
      {"win10", API_InstallProtDrv, u" /i /f PROTDRV\\KwNdPt640.inf /p KWN_NDISPROT"},
      {"win10-manifest", API_InstallVLANDrv, u" /i /f IM\\KwVlanPt\\KwVlanPt640.inf /p KWN_VLANPT"},
      {"win10", API_InstallTeamDrv, u" /i /f IM\\KwTeamPt\\KwTeamPt640.inf /p KWN_TEAMPT"},
      {"win8.1", API_InstallProtDrv, u" /i /f PROTDRV\\KwNdPt630.inf /p KWN_NDISPROT"},
      {"win8", API_InstallVLANDrv, u" /i /f IM\\KwVlanPt\\KwVlanPt630.inf /p KWN_VLANPT"},
      {"win8", API_InstallTeamDrv, u" /i /f IM\\KwTeamPt\\KwTeamPt630.inf /p KWN_TEAMPT"},
      // Windows 7 installs Vista's files.
      {"win7", API_InstallProtDrv, u" /i /f PROTDRV\\KwNdPt60.inf /p KWN_KwNdPt60"},
      {"vista", API_InstallVLANDrv, u" /i /f IM\\KwVlanPt\\KwVlanPt.inf /p KWN_VLANPT"},
      {"win7", API_InstallTeamDrv, u" /i /f IM\\KwTeamPt\\KwTeamPt.inf /p KWN_TEAMPT"},
      {"xp", API_InstallProtDrv, u" /i /f PROTDRV\\KwNdPt5x.inf /p KWN_KwNdPt5x"},
      {"2003", API_InstallVLANDrv, u" /i /f IM\\KwVlanPt\\KWLVLAN.inf /p KWL_VLAN_PT"},
      {"xp", API_InstallTeamDrv, u" /i /f IM\\KwTeamPt\\KWLTEAMING.inf /p KWL_TEAMING_PT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.release) + sim::Utf16ToUtf8(c.parameters));
    InstallWithTool(BareScenario(c.release));
    const size_t mark = TraceMark();
    EXPECT_EQ(c.install(), 1);

    const std::shared_ptr<sim::ProcessRecord> tool = BindTool();
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->run.startedBy, sim::StartedBy::ShellExecute);
    EXPECT_TRUE(tool->run.Hidden());
    // The shell puts a blank between the program and its parameters.
    EXPECT_EQ(tool->run.commandLine, u"\"" + host_.Windows() + u"\\kwnbind.exe\" " + c.parameters);
    EXPECT_TRUE(sim::SamePath(tool->run.currentDirectory, host_.Windows()));
    // The tool found its INF and installed what it names, within the
    // second the call waits.
    EXPECT_EQ(tool->state, sim::ProcessRecord::State::Exited);
    EXPECT_EQ(tool->exitCode, sim::kBindInstallOk);

    // Into the host folder and back again; then the wait.
    const std::vector<sim::TraceEvent> changes = DirectoryChanges(mark);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].text, sim::Utf16ToUtf8(host_.Windows()));
    EXPECT_EQ(changes[0].result, 1u);
    EXPECT_EQ(changes[1].text, sim::Utf16ToUtf8(sim::WindowsPathOfReal(start_)));
    EXPECT_EQ(changes[1].result, 1u);
    EXPECT_EQ(CurrentDirectory(), start_);
    std::vector<std::string> order;
    for (const sim::TraceEvent& event : EventsSince(mark)) {
      if (event.kind == "sleep") order.push_back("sleep " + std::to_string(event.code));
      if (event.kind == "current_directory" || event.kind == "process") order.push_back(event.kind);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"current_directory", "process", "current_directory", "sleep 1000"}));
  }
}

TEST_F(DriverInstallTest, TheInstalledProtocolDriverIsUsableAfterwards) {
  InstallWithTool(BareScenario("win10"));
  ASSERT_EQ(API_CheckProtDrvInst(), 0);
  ASSERT_EQ(API_InstallProtDrv(), 1);

  const sim::ServiceRecord* service = machine().FindService(u"KwNdPt640");
  ASSERT_NE(service, nullptr);
  EXPECT_TRUE(service->running);
  EXPECT_EQ(service->binaryPath, u"\\SystemRoot\\System32\\drivers\\KwNdPt640.sys");
  const sim::NetComponent* component = machine().NetCfg().FindByInfId(u"kwn_ndisprot");
  ASSERT_NE(component, nullptr);
  EXPECT_EQ(component->bindName, u"KwNdPt640");
  for (size_t adapter = 0; adapter < 3; ++adapter) {
    SCOPED_TRACE(adapter);
    const sim::NetBindingPath* path =
        machine().NetCfg().FindPath(u"kwn_ndisprot", machine().GetScenario().adapters[adapter].guid);
    ASSERT_NE(path, nullptr);
    EXPECT_TRUE(path->enabled);
  }
  EXPECT_NE(machine().Inventory().FindInfFile(u"oem0.inf"), nullptr);
  EXPECT_EQ(API_CheckProtDrvInst(), 1);
  OpenAndList();
  EXPECT_EQ(list().AdapterCount, 3u);
}

TEST_F(DriverInstallTest, IntermediateDriversJoinTheConfigurationAsServices) {
  InstallWithTool(BareScenario("win7"));
  EXPECT_EQ(API_InstallVLANDrv(), 1);
  EXPECT_EQ(API_InstallTeamDrv(), 1);
  for (const char16_t* id : {u"KWN_VLANPT", u"KWN_TEAMPT"}) {
    SCOPED_TRACE(sim::Utf16ToUtf8(id));
    const sim::NetComponent* component = machine().NetCfg().FindByInfId(id);
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(std::memcmp(&component->classGuid, &os::GUID_DEVCLASS_NETSERVICE, sizeof(os::GUID)), 0);
  }
  EXPECT_TRUE(machine().Registry().Find(u"SYSTEM\\CurrentControlSet\\Services\\KWVLANPT") != nullptr);
  EXPECT_TRUE(machine().Registry().Find(u"SYSTEM\\CurrentControlSet\\Services\\KWTEAMPT") != nullptr);
}

TEST_F(DriverInstallTest, AMissingToolOrInfStillAnswersOneAndComesBack) {
  // No INF for this generation beside the host.
  std::filesystem::remove(std::filesystem::path(host_.Real()) / "PROTDRV" / "KwNdPt630.inf");
  InstallWithTool(BareScenario("win8"));
  EXPECT_EQ(API_InstallProtDrv(), 1);
  ASSERT_NE(BindTool(), nullptr);
  EXPECT_EQ(BindTool()->exitCode, sim::kBindInstallNoInf);
  EXPECT_EQ(machine().FindService(u"KwNdPt630"), nullptr);
  EXPECT_EQ(CurrentDirectory(), start_);

  // No tool at all: the start fails, the call does not care.
  sim::Scenario withoutTool = BareScenario("win10");
  sim::ToolSpec missing;
  missing.name = "kwnbind.exe";
  missing.present = false;
  withoutTool.tools.push_back(missing);
  Install(withoutTool);
  const size_t mark = TraceMark();
  EXPECT_EQ(API_InstallTeamDrv(), 1);
  bool refusedStart = false;
  for (const sim::TraceEvent& event : EventsSince(mark)) {
    if (event.kind == "process") refusedStart = event.result == 0 && event.lastError == os::ERROR_FILE_NOT_FOUND;
  }
  EXPECT_TRUE(refusedStart);
  EXPECT_EQ(DirectoryChanges(mark).size(), 2u);
  EXPECT_EQ(CurrentDirectory(), start_);
}

// When the host folder is unknown the process stays where it is and the
// tool is looked up, and runs, there; when the current directory cannot be
// read whole it is never changed, since it could not be put back.
TEST_F(DriverInstallTest, TheCurrentDirectoryIsOnlyLeftWhenItCanBeRestored) {
  const std::string deep = [&] {
    std::string path = start_;
    while (sim::WindowsPathOfReal(path).size() < 300) path = MakeDirectory(path, std::string(40, 'd'));
    return path;
  }();
  struct Case {
    const char* name;
    std::u16string programPath;  // empty: the host folder's program
    const char* failingOperation;
    std::string directory;       // where the caller is
    size_t changes;              // current-directory changes the call makes
  };
  const std::u16string missingFolder = host_.Windows() + u"\\gone\\diaghost.exe";
  const std::u16string longProgram = host_.Windows() + u"\\" + std::u16string(250, u'p') + u".exe";
  const Case cases[] = {
      {"a host path without a backslash", u"diaghost.exe", nullptr, start_, 2},
      {"a module path longer than the buffer", longProgram, nullptr, start_, 2},
      {"a module path that cannot be read", u"", "GetModuleFileNameW", start_, 2},
      {"a host folder that is gone", missingFolder, nullptr, start_, 2},
      {"a current directory that cannot be read", u"", "GetCurrentDirectoryW", start_, 0},
      {"a current directory longer than the buffer", u"", nullptr, deep, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tool is where the caller is: only the search of the current
    // directory finds it.
    InstallWithTool(BareScenario("win10"), sim::WindowsPathOfReal(c.directory));
    sim::SetProgramWindowsPath(c.programPath.empty() ? host_.Windows() + u"\\diaghost.exe" : c.programPath);
    ASSERT_EQ(chdir(c.directory.c_str()), 0);
    if (c.failingOperation != nullptr) machine().Faults().FailNthCall(c.failingOperation, 1, os::ERROR_ACCESS_DENIED);
    const size_t mark = TraceMark();

    EXPECT_EQ(API_InstallProtDrv(), 1);

    const std::vector<sim::TraceEvent> changes = DirectoryChanges(mark);
    ASSERT_EQ(changes.size(), c.changes);
    // The change into the host folder fails; the way back leads where the
    // caller was.
    if (c.changes == 2) {
      EXPECT_EQ(changes[0].result, 0u);
      EXPECT_EQ(changes[1].text, sim::Utf16ToUtf8(sim::WindowsPathOfReal(c.directory)));
    }
    const std::shared_ptr<sim::ProcessRecord> tool = BindTool();
    ASSERT_NE(tool, nullptr);
    EXPECT_TRUE(sim::SamePath(tool->run.currentDirectory, sim::WindowsPathOfReal(c.directory)));
    EXPECT_EQ(CurrentDirectory(), c.directory);
  }
}

}  // namespace
