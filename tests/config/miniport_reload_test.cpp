// Restarting adapters with nictogv6.exe: its command lines, the wait for its
// marker, and what the restarted adapter runs with.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "api/lanoric.h"
#include "config/config_fixture.h"
#include "sim/text.h"

namespace {

using config_testing::ConfigTest;
using config_testing::GuidOf;
using testing_support::DefaultAdapters;

// These tests restart adapters through the simulated nictogv6.exe and check the command lines, the
// one-second sleeps while completed.txt is awaited, the messages, and the adapter's state
// afterwards. ReloadTeamPhyDriver does a single disable or enable run for a given GUID, while
// API_ReloadMiniport does a disable run and then an enable run for the currently selected adapter.
// A selection therefore has to be made through OpenAndList and API_SetCurrAdaptIdx before a reload
// can work. Everything is measured from a trace mark taken just before the calls under test.
class MiniportReloadTest : public ConfigTest {
 protected:
  // The enable/disable tool with these facts.
  sim::Scenario WithTool(uint32_t runMs, bool writesMarker = true, bool present = true) {
    sim::Scenario scenario = sim::DefaultScenario();
    sim::ToolSpec tool;
    tool.name = "nictogv6.exe";
    tool.runMs = runMs;
    tool.writesMarker = writesMarker;
    tool.present = present;
    scenario.tools.push_back(tool);
    return scenario;
  }
  // Writes the marker by relative path, so it lies in the working directory as if an earlier run
  // had left it there.
  void LeaveMarker() { std::ofstream("completed.txt") << "old"; }
  const sim::DeviceNode& Node(size_t index) { return *NodeOf(Adapter(index).guid); }
};

struct OperationRow {
  int operation;
  const char* parameters;
  bool disabledAfter;
};

TEST_F(MiniportReloadTest, OneRunDisablesOrEnablesTheAdapterByGuid) {
  // Operations 0 and 2 both disable and give the same command line; only 1 enables.
  const OperationRow rows[] = {{0, " /dnicdrv /nicid ", true}, {2, " /dnicdrv /nicid ", true}, {1, " /enicdrv /nicid ", false}};
  for (const OperationRow& row : rows) {
    SCOPED_TRACE(row.operation);
    Install(sim::DefaultScenario());
    const std::u16string guid = Adapter(DefaultAdapters::kPcieRevB).guid;
    // The enable row starts from a disabled adapter. Otherwise disabledAfter = false would hold
    // even if the tool had done nothing.
    if (row.operation == 1) machine().Inventory().SetEnabled(Node(DefaultAdapters::kPcieRevB).devInst, false);
    const size_t mark = TraceMark();
    EXPECT_EQ(ReloadTeamPhyDriver(GuidOf(guid), row.operation), 1);
    EXPECT_EQ(Node(DefaultAdapters::kPcieRevB).disabled, row.disabledAfter);
    std::vector<sim::TraceEvent> starts;
    for (const sim::TraceEvent& e : EventsSince(mark)) {
      if (e.kind == "process") starts.push_back(e);
    }
    ASSERT_EQ(starts.size(), 1u);
    // The parameters begin with a space of their own, so two spaces are expected between the
    // closing quote and the switch.
    EXPECT_NE(starts[0].text.find(std::string("nictogv6.exe\" ") + row.parameters + sim::Utf16ToUtf8(guid)),
              std::string::npos)
        << starts[0].text;
    EXPECT_EQ(starts[0].code, 0u) << "hidden";
    // The tool runs two seconds; the library looks every second.
    EXPECT_EQ(SleepsSince(mark), (std::vector<uint32_t>{1000, 1000}));
    EXPECT_TRUE(FileHere("completed.txt")) << "the marker stays";
    EXPECT_TRUE(MessagesSince(mark).empty());
  }
}

struct MarkerRow {
  const char* name;
  uint32_t runMs;
  bool writesMarker;
  int result;
  size_t sleeps;
};

TEST_F(MiniportReloadTest, TheMarkerIsAwaitedThirtyOneTimes) {
  // Thirty sleeps separate 31 looks, the last at 30000 ms. A run of 30000 ms is just seen, and one
  // of 31000 ms finishes after the library has given up.
  const MarkerRow rows[] = {
      {"seen at the 31st look", 30000, true, 1, 30},
      {"a second too late", 31000, true, 0, 30},
      {"never written; an old marker does not count", 500, false, 0, 30},
  };
  for (const MarkerRow& row : rows) {
    SCOPED_TRACE(row.name);
    Install(WithTool(row.runMs, row.writesMarker));
    // The old file is there in every row. In the last row the tool writes none, so a result of 0
    // shows that the leftover was not taken for a new marker.
    LeaveMarker();
    const size_t mark = TraceMark();
    EXPECT_EQ(ReloadTeamPhyDriver(GuidOf(Adapter(DefaultAdapters::kPcieRevA).guid), 0), row.result);
    const std::vector<uint32_t> sleeps = SleepsSince(mark);
    EXPECT_EQ(sleeps.size(), row.sleeps);
    for (uint32_t ms : sleeps) EXPECT_EQ(ms, 1000u);
    const std::vector<std::string> messages = MessagesSince(mark);
    if (row.result == 0) {
      EXPECT_EQ(messages, (std::vector<std::string>{"nictogv6 completed.txt not found:"}));
    } else {
      EXPECT_TRUE(messages.empty());
    }
    // The 31000 ms run is exempt because the tool is still working when the call returns. The run
    // without a marker is not: it disables the adapter even though the call reports failure.
    EXPECT_TRUE(Node(DefaultAdapters::kPcieRevA).disabled || row.runMs > 30000) << "the tool did its work";
  }
}

TEST_F(MiniportReloadTest, ReloadRestartsTheCurrentAdapterWithItsDriverKeySettings) {
  Install(sim::DefaultScenario());
  OpenAndList();
  ASSERT_EQ(API_SetCurrAdaptIdx(DefaultAdapters::kPcieRevB), 1);
  const std::u16string guid = Adapter(DefaultAdapters::kPcieRevB).guid;
  // Written to the registry only. The adapter takes the address up when it restarts, which is what
  // the mac check below relies on.
  machine().Registry().SetString(DriverKeyOf(guid), u"NetworkAddress", u"021a2b12ab05");
  const uint32_t restarts = Node(DefaultAdapters::kPcieRevB).restarts;
  const size_t mark = TraceMark();
  EXPECT_EQ(API_ReloadMiniport(), 1);
  std::vector<std::string> lines = CommandLinesSince(mark);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" /dnicdrv /nicid " + sim::Utf16ToUtf8(guid)), std::string::npos);
  EXPECT_NE(lines[1].find(" /enicdrv /nicid " + sim::Utf16ToUtf8(guid)), std::string::npos);
  EXPECT_FALSE(Node(DefaultAdapters::kPcieRevB).disabled);
  // One disable run and one enable run count as a single restart.
  EXPECT_EQ(Node(DefaultAdapters::kPcieRevB).restarts, restarts + 1);
  EXPECT_EQ(Node(DefaultAdapters::kPcieRevB).adapter.mac, (std::array<uint8_t, 6>{0x02, 0x1A, 0x2B, 0x12, 0xAB, 0x05}));
  // The driver answers with the address it now runs with.
  ASSERT_EQ(API_CheckCardPresent(), 1);
  uint8_t mac[6] = {};
  uint32_t returned = 0;
  // Asks through the library's own query path instead of the model, so the new address has to be
  // visible to a caller as well.
  ASSERT_EQ(API_GetOID(0x01010102, mac, sizeof mac, &returned), 1);
  EXPECT_EQ(std::vector<uint8_t>(mac, mac + 6), (std::vector<uint8_t>{0x02, 0x1A, 0x2B, 0x12, 0xAB, 0x05}));
}

TEST_F(MiniportReloadTest, ReloadWithoutACurrentAdapterStartsNothing) {
  Install(sim::DefaultScenario());
  // Taken once before the first call, so the two empty checks at the end cover each refusal in
  // this test.
  size_t mark = TraceMark();
  EXPECT_EQ(API_ReloadMiniport(), 0) << "nothing selected";
  OpenAndList();
  ASSERT_EQ(API_SetCurrAdaptIdx(5), 2) << "the team entry";
  EXPECT_EQ(API_ReloadMiniport(), 0);
  // A device name with more than a GUID after its prefix does not reach the
  // tool's command line.
  ASSERT_EQ(API_SetCurrAdaptIdx(DefaultAdapters::kPcieRevA), 1);
  // The name starts with a real adapter's GUID, so a check of the beginning alone would accept it
  // and pass the added switches on to the tool.
  const std::u16string crafted = u"\\DEVICE\\" + Adapter(0).guid + u" /enicdrv /nicid x\n";
  std::memcpy(lanoric::State().adapterTable.deviceNames[0], crafted.c_str(), (crafted.size() + 1) * 2);
  EXPECT_EQ(API_ReloadMiniport(), 0);
  // Set directly in the state, past API_SetCurrAdaptIdx. An index beyond the list and a negative
  // one must both be refused before a device name is looked up.
  lanoric::State().adapterTable.currentIndex = 64;
  EXPECT_EQ(API_ReloadMiniport(), 0);
  lanoric::State().adapterTable.currentIndex = -7;
  EXPECT_EQ(API_ReloadMiniport(), 0);
  EXPECT_TRUE(CommandLinesSince(mark).empty());
  EXPECT_TRUE(MessagesSince(mark).empty());
}

TEST_F(MiniportReloadTest, AFailedDisableRunIsNotFollowedByAnEnableRun) {
  // The tool is missing here: its run time of 0 and its marker flag have no effect because it
  // never starts.
  Install(WithTool(0, true, false));
  OpenAndList();
  ASSERT_EQ(API_SetCurrAdaptIdx(DefaultAdapters::kPcieRevA), 1);
  const size_t mark = TraceMark();
  EXPECT_EQ(API_ReloadMiniport(), 0);
  EXPECT_EQ(CommandLinesSince(mark).size(), 1u) << "the one start attempt";
  EXPECT_EQ(MessagesSince(mark), (std::vector<std::string>{"nictog completed.txt not found:"}));
  // The wait runs its full length even though the start failed, so the caller is held for 30
  // simulated seconds before the 0 comes back.
  EXPECT_EQ(SleepsSince(mark).size(), 30u);
}

}  // namespace
