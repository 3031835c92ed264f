// The external loopback test: the frame comes back through a loopback plug
// and not without one, the bind tool runs around the test and leaves every
// binding path as it was, the PHY is touched only at 1000 Mbit/s and put
// back, and the receive filter ends at directed plus broadcast.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "config/work_directory.h"
#include "sim/machine.h"
#include "sim/nic/device_model.h"
#include "sim/text.h"
#include "sim/netcfg_model.h"
#include "sim/scenario.h"
#include "sim/tool_models.h"
#include "support/machine_fixture.h"

namespace {

namespace dc = driver_contract;
using testing_support::WorkDirectory;

class ExternalLoopbackTest : public testing_support::MachineTest {
 protected:
  void StartWith(bool plug, uint32_t speedMbps) {
    sim::Scenario scenario = sim::DefaultScenario();
    sim::AdapterSpec& adapter = scenario.adapters[0];
    adapter.linkSpeedMbps = speedMbps;
    // A plug links the PHY with itself quickly once it is forced.
    adapter.autonegMs = 50;
    if (plug) {
      sim::WireSpec wire;
      wire.adapter = 0;
      wire.loopbackPlug = true;
      scenario.wires.push_back(wire);
    }
    sim::Machine& machine = Install(scenario);
    machine.Trace().SetCapacity(sim::Trace::kUnbounded);
    OpenAndList();
    ASSERT_EQ(API_SetCurrAdaptIdx(0), 1);
  }
  std::vector<bool> PathStates() {
    std::vector<bool> states;
    for (const sim::NetBindingPath& path : machine().NetCfg().Paths()) states.push_back(path.enabled);
    return states;
  }
  uint32_t Filter() { return machine().Devices().io.paths[0].packetFilter; }
  std::vector<std::string> Commands(size_t mark) {
    std::vector<std::string> lines;
    const auto& started = sim::Processes(machine()).Started();
    for (size_t i = mark; i < started.size(); ++i) lines.push_back(sim::Utf16ToUtf8(started[i]->run.commandLine));
    return lines;
  }
  size_t PhyWritesSince(size_t mark) {
    size_t writes = 0;
    for (const sim::TraceEvent& event : RequestsSince(mark)) writes += event.oid == dc::kOidPhyWritePcie ? 1 : 0;
    return writes;
  }
  WorkDirectory dir_;
};

struct Case {
  const char* name;
  bool plug;
  uint32_t speed;
  int expected;
  bool touchesPhy;
};
const Case kCases[] = {
    {"plug_1000", true, 1000, 1, true},
    {"plug_100", true, 100, 1, false},
    {"no_plug_1000", false, 1000, 0, true},
    {"no_plug_100", false, 100, 0, false},
};

class ExternalLoopbackCases : public ExternalLoopbackTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ExternalLoopbackCases, ResultBindingsPhyAndFilter) {
  const Case& row = GetParam();
  StartWith(row.plug, row.speed);
  const std::vector<bool> before = PathStates();
  uint16_t bmcrBefore = 0;
  ASSERT_EQ(API_ReadPHY(0, 0, &bmcrBefore), 1);
  const size_t processes = sim::Processes(machine()).Started().size();
  const size_t mark = TraceMark();

  EXPECT_EQ(API_eLoopbackTest(), row.expected);

  const std::vector<std::string> commands = Commands(processes);
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(commands.front(), "kwnbind.exe /sb /b pt.txt");
  EXPECT_NE(std::find(commands.begin(), commands.end(), "kwnbind.exe /mub /b newubnd.txt"), commands.end());
  EXPECT_EQ(commands.back(), "kwnbind.exe /mpb /b newbind.txt");
  EXPECT_EQ(PathStates(), before) << "bindings not left as they were";
  EXPECT_FALSE(std::filesystem::exists("newbind.txt"));
  EXPECT_FALSE(std::filesystem::exists("bndis.txt"));
  EXPECT_FALSE(std::filesystem::exists("chkbndisf.txt"));
  EXPECT_EQ(Filter(), dc::kPacketFilterDirected | dc::kPacketFilterBroadcast);
  EXPECT_EQ(PhyWritesSince(mark) > 0, row.touchesPhy);
  uint16_t bmcrAfter = 0;
  ASSERT_EQ(API_ReadPHY(0, 0, &bmcrAfter), 1);
  EXPECT_EQ(bmcrAfter & 0x3140, bmcrBefore & 0x3140) << "the PHY's mode was not put back";
}

INSTANTIATE_TEST_SUITE_P(Rows, ExternalLoopbackCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A receive filter the driver refuses is shown with its error and value, and
// the test goes on: promiscuous for the frame, directed plus broadcast after.
TEST_F(ExternalLoopbackTest, AFilterTheDriverRefusesIsShownAndTheTestGoesOn) {
  struct Row {
    int nth;
    uint32_t error;
    const char16_t* message;
  };
  const Row rows[] = {
      {1, 31, u"API_SetPktFilter Error code is 31 size is 4   typeis 32 "},
      {2, 50, u"API_SetPktFilter Error code is 50 size is 4   typeis 9 "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.nth);
    StartWith(true, 100);
    machine().Faults().FailDriverRequest(dc::kIoctlSetOid, dc::OID_GEN_CURRENT_PACKET_FILTER, row.nth, row.error);
    EXPECT_EQ(API_eLoopbackTest(), 1);
    ASSERT_EQ(machine().MessageBoxes().size(), 1u);
    EXPECT_EQ(machine().MessageBoxes()[0].text, row.message);
  }
}

// The other protocols' bindings are disabled for the frame and enabled
// again: on an adapter with TCP/IP bound, its paths are in the disable list
// and enabled afterwards.
TEST_F(ExternalLoopbackTest, TcpIpIsUnboundForTheFrameAndBoundAgain) {
  sim::Scenario scenario;
  std::string error;
  ASSERT_TRUE(sim::ParseScenario("[adapter]\nchip = rev-a\nlink_speed = 100\n[wire]\nadapter = 0\nloopback_plug = yes\n",
                                 &scenario, &error))
      << error;
  Install(scenario);
  OpenAndList();
  ASSERT_EQ(API_SetCurrAdaptIdx(0), 1);
  const std::vector<bool> before = PathStates();
  ASSERT_EQ(API_eLoopbackTest(), 1);
  std::ifstream disabled("newubnd.txt");
  std::string list((std::istreambuf_iterator<char>(disabled)), std::istreambuf_iterator<char>());
  EXPECT_NE(list.find("ms_tcpip ms_tcpip->"), std::string::npos) << list;
  EXPECT_EQ(PathStates(), before);
}

}  // namespace
