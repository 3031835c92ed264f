// The device console and the enable/disable tool on the simulated machine:
// what each command line does to the device inventory, its exit code, and
// the enable/disable tool's marker.
#include <gtest/gtest.h>

#include "config/config_fixture.h"
#include "sim/device_tools.h"
#include "sim/nic/device_model.h"
#include "sim/text.h"
#include "sim/tool_models.h"

namespace {

using config_testing::ConfigTest;
using testing_support::DefaultAdapters;

// Each test installs a scenario on the simulated machine, hands Run a full command line as a user
// would type it, and then compares the inventory, the IP records, the registry and the marker file
// with what was there before. Run passes on the tool's exit code, and CountOf measures how many
// adapters of a kind came or went. Install has to come first, because it sets up the machine that
// the later calls act on.
class DeviceToolsTest : public ConfigTest {
 protected:
  // Runs a program through CreateProcessW and waits for it: its exit code.
  uint32_t Run(std::u16string commandLine) {
    // CreateProcessW takes a writable command line, so the string is a by-value parameter and the
    // call gets this function's own buffer. A program that cannot be started yields 0xFFFFFFFF,
    // which no test here expects as an exit code.
    os::STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    os::PROCESS_INFORMATION process{};
    if (!os::CreateProcessW(nullptr, commandLine.data(), 0, 0, nullptr, &startup, &process)) return 0xFFFFFFFF;
    // The exit code is final only once the process has ended, so the wait must stay ahead of
    // GetExitCodeProcess. The limit of 600000 ms is ten minutes.
    os::WaitForSingleObject(process.hProcess, 600000);
    os::DWORD code = 0;
    os::GetExitCodeProcess(process.hProcess, &code);
    // CreateProcessW gives the caller both a process and a thread handle, and each has to be
    // closed separately.
    os::CloseHandle(process.hProcess);
    os::CloseHandle(process.hThread);
    return code;
  }
  size_t CountOf(sim::AdapterKindSpec kind) {
    size_t count = 0;
    // The comparison adds 1 for a node of the wanted kind and 0 for any other.
    for (const sim::DeviceNode& node : machine().Inventory().Nodes()) count += node.adapter.kind == kind;
    return count;
  }
};

// One installation: the release to simulate, the command to run, the kind of adapter it should add
// and the device ID the driver key should then hold, which is the command's hardware ID in lower
// case.
struct InstallRow {
  const char* release;
  const char16_t* commandLine;
  sim::AdapterKindSpec kind;
  const char16_t* matchingDeviceId;
};

TEST_F(DeviceToolsTest, InstallAddsAVirtualMiniportOfTheHardwareIdsKind) {
  const InstallRow rows[] = {
      {"win10", u"devcon.exe INSTALL IM\\KWVLANPT\\KwVlan640.inf KWN_VLANMP", sim::AdapterKindSpec::VlanVirtual,
       u"kwn_vlanmp"},
      {"win7", u"devcon.exe INSTALL IM\\KWTEAMPT\\KwTeam620.inf KWN_TEAMMP", sim::AdapterKindSpec::TeamVirtual,
       u"kwn_teammp"},
      {"xp", u"devcon.exe INSTALL IM\\KWTEAMPT\\KWLTEAMING_MP.INF KWL_TEAMING_MP", sim::AdapterKindSpec::TeamVirtual,
       u"kwl_teaming_mp"},
  };
  for (const InstallRow& row : rows) {
    SCOPED_TRACE(row.release);
    // Every row starts again from the default scenario, so an adapter added by one row does not
    // count in the next.
    sim::Scenario scenario = sim::DefaultScenario();
    ASSERT_TRUE(sim::ApplyWindowsRelease(row.release, &scenario.os));
    Install(scenario);
    // The baselines are taken after Install and before Run, so the checks below measure what the
    // command changed and do not depend on how many adapters the scenario has.
    const size_t before = CountOf(row.kind);
    const size_t ipRecords = machine().IpAdapters().size();
    const uint64_t started = machine().Clock().NowMs();
    EXPECT_EQ(Run(row.commandLine), 0u);
    // Time here is the machine's simulated clock, so the run can be expected to take exactly
    // kDeviceConsoleRunMs.
    EXPECT_EQ(machine().Clock().NowMs() - started, sim::kDeviceConsoleRunMs);
    ASSERT_EQ(CountOf(row.kind), before + 1);
    // A new node is appended to the inventory, so the last one is the adapter just installed.
    const sim::DeviceNode& node = machine().Inventory().Nodes().back();
    EXPECT_TRUE(node.Started());
    // With a start position of 0, rfind can match only at the very beginning, so a result of 0
    // means the ID starts with this prefix.
    EXPECT_EQ(sim::Utf16ToUtf8(node.adapter.pnpInstanceId).rfind("ROOT\\NET\\", 0), 0u);
    const sim::Registry::Value* matching = Value(DriverKeyOf(node.adapter.guid), u"MatchingDeviceId");
    ASSERT_NE(matching, nullptr);
    // The registry data is compared byte for byte, and a stored string includes its terminating
    // zero, hence the added character.
    EXPECT_EQ(matching->data, config_testing::Utf16Bytes(std::u16string(row.matchingDeviceId) + u'\0'));
    EXPECT_EQ(machine().IpAdapters().size(), ipRecords + 1);
    EXPECT_NE(machine().Registry().Find(u"SYSTEM\\CurrentControlSet\\Control\\Network\\"
                                        u"{4D36E972-E325-11CE-BFC1-08002BE10318}\\" +
                                        node.adapter.guid + u"\\Connection"),
              nullptr);
    EXPECT_GE(node.modelSlot, 0) << "a virtual adapter in the device model";
  }
}

TEST_F(DeviceToolsTest, RemoveTakesOnlyTheMiniportsNoRecordLists) {
  Install(sim::DefaultScenario());
  ASSERT_EQ(Run(u"devcon.exe INSTALL IM\\KWVLANPT\\KwVlan640.inf KWN_VLANMP"), 0u);
  ASSERT_EQ(Run(u"devcon.exe INSTALL IM\\KWVLANPT\\KwVlan640.inf KWN_VLANMP"), 0u);
  // One VLAN adapter comes with the scenario and two were just installed, which makes three.
  ASSERT_EQ(CountOf(sim::AdapterKindSpec::VlanVirtual), 3u);
  const std::u16string kept = machine().Inventory().Nodes().back().adapter.guid;
  // The second new one is listed (under another spelling of the device
  // prefix); the first is not.
  const std::u16string record = u"SYSTEM\\CurrentControlSet\\Services\\KWVLANPT640\\Parameters\\Adapters\\" +
                                Adapter(DefaultAdapters::kPcieRevA).guid;
  // Being named in a physical adapter's UpperBindings is what saves a miniport from removal.
  // Without this entry the second new adapter would go as well.
  machine().Registry().SetMultiString(record, u"UpperBindings", {u"\\DEVICE\\" + kept});
  EXPECT_EQ(Run(u"devcon.exe remove IM\\KWVLANPT\\KwVlan640.inf KWN_VLANMP"), 0u);
  // Three become two: the unlisted first installation goes, while the listed one and the
  // scenario's own VLAN adapter stay.
  EXPECT_EQ(CountOf(sim::AdapterKindSpec::VlanVirtual), 2u);
  EXPECT_NE(NodeOf(kept), nullptr);
  EXPECT_NE(NodeOf(Adapter(DefaultAdapters::kVlanVirtual).guid), nullptr);
  EXPECT_EQ(CountOf(sim::AdapterKindSpec::TeamVirtual), 1u) << "a VLAN removal leaves the teams";
  EXPECT_EQ(Run(u"devcon.exe remove IM\\KWTEAMPT\\KwTeam640.inf KWN_TEAMMP"), 0u);
  EXPECT_EQ(CountOf(sim::AdapterKindSpec::TeamVirtual), 1u) << "the built-in team is listed by its members";
}

TEST_F(DeviceToolsTest, CommandLinesTheToolsDoNotKnowChangeNothing) {
  Install(sim::DefaultScenario());
  const size_t nodes = machine().Inventory().Nodes().size();
  // Exit code 1 covers the lines the tools cannot act on: a hardware ID that is not one of the
  // virtual miniports', an unknown verb, no arguments at all, an unknown switch, and a GUID
  // without /nicid before it.
  EXPECT_EQ(Run(u"devcon.exe INSTALL IM\\X.inf PCI\\VEN_7D2E"), 1u);
  EXPECT_EQ(Run(u"devcon.exe update IM\\KWVLANPT\\KwVlan640.inf KWN_VLANMP"), 1u);
  EXPECT_EQ(Run(u"devcon.exe"), 1u);
  EXPECT_EQ(Run(u"nictogv6.exe /xnicdrv /nicid " + Adapter(0).guid), 1u);
  EXPECT_EQ(Run(u"nictogv6.exe /dnicdrv " + Adapter(0).guid), 1u);
  // This line is well formed but its GUID belongs to no adapter, which has an exit code of its
  // own, 2.
  EXPECT_EQ(Run(u"nictogv6.exe /dnicdrv /nicid {00000000-0000-0000-0000-000000000000}"), 2u);
  EXPECT_EQ(machine().Inventory().Nodes().size(), nodes);
  // A disabled adapter keeps its node, so the unchanged node count alone would not reveal a
  // disable that went through.
  for (const sim::DeviceNode& node : machine().Inventory().Nodes()) EXPECT_FALSE(node.disabled);
  EXPECT_FALSE(FileHere("completed.txt")) << "a run that did nothing leaves no marker";
}

TEST_F(DeviceToolsTest, EnableToolDisablesAndEnablesByGuidAndLeavesItsMarker) {
  Install(sim::DefaultScenario());
  const std::u16string guid = Adapter(DefaultAdapters::kUsb).guid;
  const size_t ipRecords = machine().IpAdapters().size();
  EXPECT_EQ(Run(u"nictogv6.exe /dnicdrv /nicid " + guid), 0u);
  EXPECT_TRUE(NodeOf(guid)->disabled);
  EXPECT_EQ(NodeOf(guid)->Problem(), sim::kProblemDisabled);
  // Disabling leaves the node in the inventory and takes away its IP record; enabling brings the
  // record back.
  EXPECT_EQ(machine().IpAdapters().size(), ipRecords - 1);
  EXPECT_TRUE(FileHere("completed.txt"));
  // The first marker is deleted so that the check at the end proves the enable run wrote one
  // itself.
  std::remove("completed.txt");
  // The lower-case GUID names the same adapter.
  std::u16string lower = guid;
  // Adding 32 turns A to F into a to f (65 becomes 97); digits, hyphens and braces pass through
  // unchanged.
  for (char16_t& c : lower) c = (c >= u'A' && c <= u'F') ? char16_t(c + 32) : c;
  EXPECT_EQ(Run(u"nictogv6.exe /enicdrv /nicid " + lower), 0u);
  EXPECT_FALSE(NodeOf(guid)->disabled);
  EXPECT_EQ(machine().IpAdapters().size(), ipRecords);
  EXPECT_TRUE(FileHere("completed.txt"));
}

TEST_F(DeviceToolsTest, AStartedVirtualMiniportTakesItsSettingsFromTheRecordsAndItsKey) {
  Install(sim::DefaultScenario());
  const std::u16string vlan = Adapter(DefaultAdapters::kVlanVirtual).guid;
  // The new VLAN ID is written while the adapter is running, so it takes the disable and enable
  // below to have it read at the next start.
  machine().Registry().SetString(DriverKeyOf(vlan), u"VlanID", u"42");
  ASSERT_EQ(Run(u"nictogv6.exe /dnicdrv /nicid " + vlan), 0u);
  ASSERT_EQ(Run(u"nictogv6.exe /enicdrv /nicid " + vlan), 0u);
  EXPECT_EQ(NodeOf(vlan)->parentGuid, Adapter(DefaultAdapters::kUsb).guid);
  EXPECT_EQ(NodeOf(vlan)->runningVlanId, std::optional<uint32_t>(42));
  // The driver key has no address of its own yet, so the adapter runs with its parent's.
  EXPECT_EQ(NodeOf(vlan)->adapter.mac, Adapter(DefaultAdapters::kUsb).mac);
  // Its own address wins over the parent's.
  machine().Registry().SetString(DriverKeyOf(vlan), u"NetworkAddress", u"00E04C12ABCD");
  // No disable comes first this time: enabling an adapter that is already enabled also makes it
  // read its settings again.
  ASSERT_EQ(Run(u"nictogv6.exe /enicdrv /nicid " + vlan), 0u);
  EXPECT_EQ(NodeOf(vlan)->adapter.mac, (std::array<uint8_t, 6>{0x00, 0xE0, 0x4C, 0x12, 0xAB, 0xCD}));
  // The device model holds its own copy of the address, so it is checked as well as the node; 0xCD
  // is the last byte of 00E04C12ABCD.
  const int slot = NodeOf(vlan)->modelSlot;
  EXPECT_EQ(machine().Devices().adapters[slot].config.mac[5], 0xCD);
}

}  // namespace
