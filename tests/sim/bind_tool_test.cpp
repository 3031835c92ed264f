// The bind tool as a program of the simulated machine: its command lines,
// files and exit codes; and the scenario's binding facts and lock holder.
#include <gtest/gtest.h>

#include <string>

#include "config/tool_runner.h"
#include "config/work_directory.h"
#include "sim/device_inventory.h"
#include "sim/machine.h"
#include "sim/netcfg_model.h"
#include "sim/scenario.h"
#include "sim/text.h"
#include "sim/tool_models.h"
#include "sim/tools/bind_tool.h"
#include "sim/tools/bind_tool_install.h"

namespace {

using testing_support::WorkDirectory;

// Runs the list, check and change commands of kwnbind.exe on machines built from scenario text,
// and tests the [binding] sections and lock keys that set up such a machine. A tool test creates
// its work directory and machine, writes list.txt if the command needs one, runs the tool to its
// end, and then compares the exit code, the file it wrote and the binding paths in the network
// configuration. The scenarios give no GUIDs; this is the one that adapter 0 gets, and adapter 1's
// ends in 2.
constexpr char kGuid0[] = "{7D2E0000-4E4C-4D00-8000-000000000001}";

// The extra text lands right after the adapter's chip line, so it can go on with further keys of
// that adapter before it opens sections of its own. A parse error is recorded without stopping,
// because the ASSERT macros work only in functions that return void.
sim::Machine& Build(const std::string& extra) {
  sim::Scenario scenario;
  std::string error;
  EXPECT_TRUE(sim::ParseScenario("[machine]\nos = win10\n[adapter]\nchip = rev-a\n" + extra, &scenario, &error))
      << error;
  return sim::InstallMachine(scenario);
}

// A path that does not exist is a test failure here and not just a disabled one. EXPECT_NE carries
// on after failing, so the null check is still needed before the path is read.
bool Enabled(sim::Machine& machine, const char16_t* owner) {
  const sim::NetBindingPath* path = machine.NetCfg().FindPath(owner, sim::Utf8ToUtf16(kGuid0));
  EXPECT_NE(path, nullptr);
  return path != nullptr && path->enabled;
}

TEST(BindTool, ListsEveryPathOfEveryAdapter) {
  WorkDirectory dir;
  // The description holds a comma on purpose. It is the last field of a line and is written as it
  // is, so a reader may split only at the first two commas.
  sim::Machine& machine = Build("description = Norvane PCIe, first\n[binding]\nowner = ms_tcpip6\nadapter = 0\nenabled = no\n");
  ASSERT_EQ(lanoric::RunToolAndWait(u"kwnbind.exe /sb /b pt.txt"), 0);
  const std::string g0 = kGuid0;
  EXPECT_EQ(dir.Read("pt.txt"), "ms_tcpip->" + g0 + "," + g0 + ",Norvane PCIe, first\r\n" +
                                    "ms_tcpip6->" + g0 + "," + g0 + ",Norvane PCIe, first\r\n" +
                                    "kwn_ndisprot->" + g0 + "," + g0 + ",Norvane PCIe, first\r\n")
      << "disabled paths are listed too";
  auto process = sim::Processes(machine).Latest(u"kwnbind.exe");
  ASSERT_NE(process, nullptr);
  // The tool has ended once RunToolAndWait returns, so endMs holds a value. The run must take
  // exactly the listing time, measured on the machine's clock.
  EXPECT_EQ(*process->endMs - process->run.startMs, sim::kBindToolListMs);
}

// One command line, run on a machine of its own. An empty listFile means that list.txt is not
// written at all, and a null answerFile means that no output file is compared.
struct CommandCase {
  const char* what;
  std::string commandLine;
  std::string scenario;     // added to the one-adapter machine
  std::string listFile;     // list.txt's bytes, when there is one
  int exitCode;
  const char* answerFile;   // the file it writes, and its bytes
  const char* answer;
  bool tcpipAfter;          // ms_tcpip's path to the adapter afterwards
};

TEST(BindTool, CommandLinesFilesAndExitCodes) {
  const std::string g0 = kGuid0;
  const std::string check = "kwnbind.exe /cb /b ms_tcpip /b2 ms_tcpip->" + g0 + " /b3 state.txt";
  const std::string disabled = "[binding]\nowner = ms_tcpip\nadapter = 0\nenabled = no\n";
  // The exit codes seen here are 0 for done, 1 for a bad command line, 2 for a missing list, 3 for
  // a path that was not found or a list line that cannot be split, and 4 for a lock held by
  // another. Code 3 does not mean that nothing happened: a check still writes NoPath to its file,
  // and of two list lines the valid one is applied although the other names no path, so ms_tcpip
  // ends up disabled.
  const CommandCase cases[] = {
      {"an enabled path", check, "", "", 0, "state.txt", "Binded\r\n", true},
      {"a disabled path", check, disabled, "", 0, "state.txt", "Unbinded\r\n", false},
      {"the owner named differently", "kwnbind.exe /cb /b ms_tcpip6 /b2 ms_tcpip->" + g0 + " /b3 state.txt", "", "",
       3, "state.txt", "NoPath\r\n", true},
      {"a path that is not there", "kwnbind.exe /cb /b ms_tcpip /b2 ms_tcpip->{X} /b3 state.txt", "", "", 3,
       "state.txt", "NoPath\r\n", true},
      {"disable", "kwnbind.exe /mub /b list.txt", "", "ms_tcpip ms_tcpip->" + g0 + "\r\r\n", 0, nullptr, nullptr,
       false},
      {"disable, LF only, letter case", "KWNBIND.EXE /MUB /B list.txt", "", "MS_TCPIP ms_tcpip->" + g0 + "\n", 0,
       nullptr, nullptr, false},
      {"enable", "kwnbind.exe /mpb /b list.txt", disabled, "ms_tcpip ms_tcpip->" + g0 + "\r\r\n", 0, nullptr, nullptr,
       true},
      {"one line of two names no path", "kwnbind.exe /mub /b list.txt", "",
       "ms_pacer ms_pacer->" + g0 + "\r\r\nms_tcpip ms_tcpip->" + g0 + "\r\r\n", 3, nullptr, nullptr, false},
      {"a line without a blank", "kwnbind.exe /mub /b list.txt", "", "ms_tcpip\r\r\n", 3, nullptr, nullptr, true},
      {"no list", "kwnbind.exe /mub /b list.txt", "", "", 2, nullptr, nullptr, true},
      {"the lock is held", "kwnbind.exe /mub /b list.txt", "[machine]\nnetcfg_lock_holder = Other\n",
       "ms_tcpip ms_tcpip->" + g0 + "\r\r\n", 4, nullptr, nullptr, true},
      {"an unknown option", "kwnbind.exe /xb /b list.txt", "", "", 1, nullptr, nullptr, true},
      {"a missing argument", "kwnbind.exe /cb /b ms_tcpip /b2", "", "", 1, nullptr, nullptr, true},
      // The install form reads its INF relative to the start directory;
      // there is none here (the installer's own tests install from one).
      {"the install form", "kwnbind.exe /i /f PROTDRV\\KwNdPt640.inf /p KWN_NDISPROT", "", "", sim::kBindInstallNoInf,
       nullptr, nullptr, true},
  };
  for (const CommandCase& test : cases) {
    SCOPED_TRACE(test.what);
    WorkDirectory dir;
    // [machine] must come first in a scenario file.
    std::string scenario = test.scenario;
    std::string machineLines;
    // Keys for the machine are moved up into its section. For the lock case, substr(10) drops the
    // 10 characters of "[machine]\n" and leaves the netcfg_lock_holder line, which then follows
    // the os line; other text stays behind the adapter.
    if (scenario.rfind("[machine]\n", 0) == 0) {
      machineLines = scenario.substr(10);
      scenario.clear();
    }
    sim::Scenario parsed;
    std::string error;
    ASSERT_TRUE(sim::ParseScenario("[machine]\nos = win10\n" + machineLines + "[adapter]\nchip = rev-a\n" + scenario,
                                   &parsed, &error))
        << error;
    sim::Machine& machine = sim::InstallMachine(parsed);
    if (!test.listFile.empty()) dir.Write("list.txt", test.listFile);
    EXPECT_EQ(lanoric::RunToolAndWait(sim::Utf8ToUtf16(test.commandLine)), test.exitCode);
    if (test.answerFile != nullptr) {
      EXPECT_EQ(dir.Read(test.answerFile), test.answer);
    }
    EXPECT_EQ(Enabled(machine, u"ms_tcpip"), test.tcpipAfter);
    // No case names this owner in its list, so its path must stay enabled whatever the command did
    // to ms_tcpip.
    EXPECT_TRUE(Enabled(machine, u"kwn_ndisprot"));
    EXPECT_EQ(machine.NetCfg().LockOwner() == sim::NetCfgModel::kExternalOwner,
              test.scenario.find("netcfg_lock_holder") != std::string::npos)
        << "the tool gives its lock back";
  }
}

TEST(BindTool, ItsChangesReachTheIpHelperAndTheDriver) {
  WorkDirectory dir;
  sim::Machine& machine = Build("");
  const std::string g0 = kGuid0;
  // Both owners are in one list because each shows up in a different place: ms_tcpip decides
  // whether the adapter is among the IP adapters, and kwn_ndisprot whether it counts as bound.
  dir.Write("list.txt", "ms_tcpip ms_tcpip->" + g0 + "\r\r\nkwn_ndisprot kwn_ndisprot->" + g0 + "\r\r\n");
  ASSERT_EQ(machine.IpAdapters().size(), 1u);
  ASSERT_EQ(lanoric::RunToolAndWait(u"kwnbind.exe /mub /b list.txt"), 0);
  EXPECT_TRUE(machine.IpAdapters().empty());
  EXPECT_FALSE(machine.Inventory().Nodes()[0].adapter.bound);
  // Two paths were disabled, yet the count is 1: the tool commits once for the whole list, not
  // once for each line.
  EXPECT_EQ(machine.NetCfg().CommitCount(), 1u) << "one change of the configuration";
  ASSERT_EQ(lanoric::RunToolAndWait(u"kwnbind.exe /mpb /b list.txt"), 0);
  EXPECT_EQ(machine.IpAdapters().size(), 1u);
  EXPECT_TRUE(machine.Inventory().Nodes()[0].adapter.bound);
}

TEST(ScenarioBindings, DescribeWhichPathsExistAndWhichAreDisabled) {
  // The text opens a second adapter, and the bindings refer to the adapters by index from 0 in the
  // order of their sections.
  sim::Machine& machine = Build("[adapter]\nchip = rev-b\n"
                                "[binding]\nowner = ms_tcpip\nadapter = 0\nenabled = no\n"
                                "[binding]\nowner = kwn_ndisprot\nadapter = 1\npresent = no\n"
                                "[binding]\nowner = ms_pacer\nadapter = 1\nenabled = no\n");
  sim::NetCfgModel& model = machine.NetCfg();
  const std::u16string g0 = sim::Utf8ToUtf16(kGuid0);
  const std::u16string g1 = u"{7D2E0000-4E4C-4D00-8000-000000000002}";
  EXPECT_FALSE(model.FindPath(u"ms_tcpip", g0)->enabled);
  EXPECT_EQ(model.FindPath(u"kwn_ndisprot", g1), nullptr);
  // The scenario mentions ms_pacer for adapter 1 only. Naming it once brings in the protocol on
  // both adapters, and enabled = no applies just to the adapter named.
  ASSERT_NE(model.FindPath(u"ms_pacer", g0), nullptr) << "a new protocol binds to every adapter";
  EXPECT_TRUE(model.FindPath(u"ms_pacer", g0)->enabled);
  EXPECT_FALSE(model.FindPath(u"ms_pacer", g1)->enabled);
  // The same facts the drivers hold.
  ASSERT_EQ(machine.IpAdapters().size(), 1u);
  // Adapter 0 lost its ms_tcpip path, so the one IP adapter left is the second.
  EXPECT_EQ(machine.IpAdapters()[0].adapterName, "{7D2E0000-4E4C-4D00-8000-000000000002}");
  // A path that is not present leaves the adapter unbound, just as a disabled one does.
  EXPECT_FALSE(machine.Inventory().Nodes()[1].adapter.bound);
}

TEST(ScenarioBindings, ALockHolderGivesTheLockBackOnTheClock) {
  sim::Scenario scenario;
  std::string error;
  ASSERT_TRUE(sim::ParseScenario("[machine]\nnetcfg_lock_holder = Setup\nnetcfg_lock_release_ms = 2000\n[adapter]\nchip = rev-a\n",
                                 &scenario, &error))
      << error;
  EXPECT_EQ(scenario.netcfgLockHolder, u"Setup");
  sim::Machine& held = sim::InstallMachine(scenario);
  EXPECT_EQ(held.NetCfg().LockHolder(), u"Setup");
  // The release is due at 2000 ms: after 1999 the lock is still held, and one more millisecond
  // frees it.
  held.Clock().Advance(1999);
  EXPECT_TRUE(held.NetCfg().Locked());
  held.Clock().Advance(1);
  EXPECT_FALSE(held.NetCfg().Locked());
}

TEST(ScenarioBindings, MalformedSectionsNameTheirLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"[adapter]\nchip = rev-a\n[binding]\nadapter = 0\n", "line 3: a binding needs an owner"},
      {"[adapter]\nchip = rev-a\n[binding]\nowner = ms_tcpip\n", "line 3: a binding needs an adapter"},
      {"[adapter]\nchip = rev-a\n[binding]\nowner = ms_tcpip\nadapter = 3\n", "line 5: adapter 3 is not an adapter"},
      {"[adapter]\nchip = rev-a\n[binding]\nowner = ms tcpip\nadapter = 0\n",
       "line 4: owner is a component id such as ms_tcpip"},
      {"[adapter]\nchip = rev-a\n[binding]\nowner = ms_tcpip\nadapter = 0\nenabled = maybe\n",
       "line 6: expected yes or no for enabled"},
      {"[machine]\nnetcfg_lock_release_ms = soon\n", "line 2: bad number \"soon\" for netcfg_lock_release_ms"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    sim::Scenario scenario;
    std::string error;
    EXPECT_FALSE(sim::ParseScenario(text, &scenario, &error));
    EXPECT_EQ(error, expected);
  }
}

}  // namespace
