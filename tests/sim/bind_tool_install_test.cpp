// The bind tool's install form on the simulated machine: the INF found
// relative to the tool's start directory, what it installs and its exit
// codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/device_inventory.h"
#include "sim/machine.h"
#include "sim/netcfg_model.h"
#include "sim/text.h"
#include "sim/tool_models.h"
#include "sim/tools/bind_tool_install.h"
#include "sim/windows_paths.h"
#include "support/host_folder.h"

namespace {

using testing_support::DriverInf;
using testing_support::HostFolder;
using testing_support::KeepCurrentDirectory;

// Runs the tool's install form as a process of a simulated machine and checks the exit code
// together with the services, network components and INF copies it leaves behind. A test first
// writes its INF files below the host folder, then calls Run with the start directory against
// which the /f path is resolved, and finally reads the outcome through machine_. SetUp gives each
// test a new machine, so nothing installed by one test is there for the next.
class BindToolInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Scenario scenario = sim::DefaultScenario();
    // With the protocol driver absent at the start, its service appearing and one more component
    // in the list can be put down to the tool.
    scenario.protocolDriver = sim::DriverState::Absent;
    scenario.teams.clear();
    scenario.vlans.clear();
    scenario.adapters.resize(2);
    machine_ = &sim::InstallMachine(scenario);
    sim::RegisterTool(*machine_, sim::BindToolInstallModel());
  }

  // Runs the tool in `directory` (a folder of the host folder) and answers
  // its exit code.
  uint32_t Run(const std::u16string& arguments, const std::string& directory) {
    std::u16string line = u"kwnbind.exe " + arguments;
    // CreateProcessW wants a command line that is writable and ends in a zero, hence the copy into
    // a buffer of its own.
    std::vector<os::WCHAR> buffer(line.begin(), line.end());
    buffer.push_back(0);
    // An empty directory starts the tool in the Windows folder itself.
    const std::u16string cwd = host_.Windows() + (directory.empty() ? u"" : u"\\" + sim::Utf8ToUtf16(directory));
    os::STARTUPINFOW startup{sizeof startup, os::STARTF_USESHOWWINDOW, os::SW_HIDE};
    os::PROCESS_INFORMATION process{};
    // This value stands for a process that could not be started, so that such a run does not pass
    // for exit code 0.
    if (!os::CreateProcessW(nullptr, buffer.data(), 0, 0, cwd.c_str(), &startup, &process)) return 0xFFFFFFFF;
    EXPECT_EQ(os::WaitForSingleObject(process.hProcess, 10000), os::WAIT_OBJECT_0);
    // Preset to a value other than 0, so a code that was never filled in does not look like
    // success.
    os::DWORD code = 0xdeadbeef;
    EXPECT_TRUE(os::GetExitCodeProcess(process.hProcess, &code));
    os::CloseHandle(process.hProcess);
    os::CloseHandle(process.hThread);
    return code;
  }

  size_t Components() const { return machine_->NetCfg().Components().size(); }

  // Members are destroyed in reverse order, so this one outlives host_; swapping the two would
  // change that.
  KeepCurrentDirectory keep_;
  HostFolder host_;
  // Not owned: it points to the machine that InstallMachine returned and is valid from SetUp on.
  sim::Machine* machine_ = nullptr;
};

TEST_F(BindToolInstall, ExitCodesTellWhatBecameOfTheInstallation) {
  host_.Write("start\\PROTDRV\\p.inf", DriverInf("KWN_NDISPROT", "KwNdPt640"));
  host_.Write("start\\PROTDRV\\broken.inf", "[Version\nSignature=x\n");
  host_.Write("start\\PROTDRV\\other.inf", DriverInf("KWN_OTHER", "Other"));
  host_.Write("start\\PROTDRV\\noclass.inf", "[Version]\nSignature=\"$Windows NT$\"\n");
  // The same relative path from the tool's own folder holds no INF.
  host_.Write("PROTDRV\\elsewhere.inf", DriverInf("KWN_NDISPROT", "KwNdPt640"));
  struct Case {
    const char* name;
    std::u16string arguments;
    uint32_t exitCode;
    bool installed;
  };
  // The order matters. The failing cases expect no service, so they must all run before the first
  // that installs. The last two share one installation: the second finds it in place and still
  // answers kBindInstallOk.
  const Case cases[] = {
      {"no install option", u"/f PROTDRV\\p.inf /p KWN_NDISPROT", sim::kBindInstallUsage, false},
      {"no component id", u"/i /f PROTDRV\\p.inf", sim::kBindInstallUsage, false},
      {"no INF path", u"/i /p KWN_NDISPROT", sim::kBindInstallUsage, false},
      {"INF missing in the start directory", u"/i /f PROTDRV\\elsewhere.inf /p KWN_NDISPROT", sim::kBindInstallNoInf,
       false},
      {"INF that does not parse", u"/i /f PROTDRV\\broken.inf /p KWN_NDISPROT", sim::kBindInstallBadInf, false},
      {"INF of another component", u"/i /f PROTDRV\\other.inf /p KWN_NDISPROT", sim::kBindInstallBadInf, false},
      {"INF without a network class", u"/i /f PROTDRV\\noclass.inf /p KWN_NDISPROT", sim::kBindInstallBadInf, false},
      {"installed, component id in any case", u"/i /f protdrv\\P.INF /p kwn_ndisprot", sim::kBindInstallOk, true},
      {"installed already", u"/i /f PROTDRV\\p.inf /p KWN_NDISPROT", sim::kBindInstallOk, true},
  };
  const size_t before = Components();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(c.arguments, "start"), c.exitCode);
    // Counted against the number before the loop, so installing a second time must not add another
    // component: both successful cases expect before + 1.
    EXPECT_EQ(Components(), before + (c.installed ? 1 : 0));
    EXPECT_EQ(machine_->FindService(u"KwNdPt640") != nullptr, c.installed);
  }
}

TEST_F(BindToolInstall, TheServiceAndComponentAreWhatTheInfDescribes) {
  // The netService flag goes with the class GUID expected further down. The service name given
  // here returns in the display name, the driver path and the bind name, while the component id is
  // what FindByInfId and FindPath look up.
  host_.Write("IM\\KwVlanPt\\KwVlanPt640.inf", DriverInf("KWN_VLANPT", "KWVLANPT640", /*netService=*/true));
  ASSERT_EQ(Run(u"/i /f IM\\KwVlanPt\\KwVlanPt640.inf /p KWN_VLANPT", ""), sim::kBindInstallOk);
  const sim::ServiceRecord* service = machine_->FindService(u"KWVLANPT640");
  ASSERT_NE(service, nullptr);
  EXPECT_TRUE(service->running);
  EXPECT_EQ(service->serviceType, os::SERVICE_KERNEL_DRIVER);
  EXPECT_EQ(service->startType, os::SERVICE_DEMAND_START);
  EXPECT_EQ(service->displayName, u"Norvane KWVLANPT640 driver");
  EXPECT_EQ(service->binaryPath, u"\\SystemRoot\\System32\\drivers\\KWVLANPT640.sys");
  const sim::Registry::Value* image =
      machine_->Registry().GetValue(u"SYSTEM\\CurrentControlSet\\Services\\KWVLANPT640", u"ImagePath");
  // Only the presence of the registry value is checked here; the path itself was compared through
  // the service record.
  ASSERT_NE(image, nullptr);

  const sim::NetComponent* component = machine_->NetCfg().FindByInfId(u"KWN_VLANPT");
  ASSERT_NE(component, nullptr);
  EXPECT_EQ(component->displayName, u"Norvane KWVLANPT640 driver");
  EXPECT_EQ(component->bindName, u"KWVLANPT640");
  EXPECT_EQ(component->characteristics, 0x28u);
  EXPECT_EQ(std::memcmp(&component->classGuid, &os::GUID_DEVCLASS_NETSERVICE, sizeof(os::GUID)), 0);
  // The new component must be bound to both adapters of the machine, with each path enabled from
  // the start.
  for (const sim::AdapterSpec& adapter : machine_->GetScenario().adapters) {
    SCOPED_TRACE(sim::Utf16ToUtf8(adapter.guid));
    const sim::NetBindingPath* path = machine_->NetCfg().FindPath(u"KWN_VLANPT", adapter.guid);
    ASSERT_NE(path, nullptr);
    EXPECT_TRUE(path->enabled);
  }
  // The copy is kept under the name oem0.inf, not under that of the source file, so the search for
  // the component id below shows whose text it holds.
  const std::string* copy = machine_->Inventory().FindInfFile(u"oem0.inf");
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->find("KWN_VLANPT"), std::string::npos);
}

}  // namespace
