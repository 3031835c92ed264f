// The VLAN list of the current adapter and the adapters that can carry VLANs,
// and a VLAN set up end to end with the device console and the reload.
#include <gtest/gtest.h>

#include "api/lanoric.h"
#include "config/config_fixture.h"
#include "sim/device_tools.h"
#include "sim/text.h"

namespace {

using config_testing::ConfigTest;
using config_testing::GuidOf;
using config_testing::TextOf;
using testing_support::DefaultAdapters;

// Each test installs a simulated machine, picks a current adapter through the library's own calls,
// and compares what the library returns with the fixture's view of that machine. Between calls the
// tests edit the simulated registry, the device inventory or the library's adapter table, so a
// listing can be checked against a known change. The order is fixed: the scenario is installed
// first, then the adapters are opened and listed, and only then does an adapter index mean
// anything. The last two tests also run the simulated device console, where waiting on a process
// or on simulated time is part of the check.
constexpr char16_t kVlanKey[] = u"SYSTEM\\CurrentControlSet\\Services\\KWVLANPT640\\Parameters\\Adapters\\";

// Reads up to the first zero unit, so it may be used only on fields the library has terminated.
std::u16string Text(const LanoricWChar* units) { return std::u16string(reinterpret_cast<const char16_t*>(units)); }

class VlanListingTest : public ConfigTest {
 protected:
  // Needs an installed scenario. The listing comes first because the index refers to the table it
  // builds. A failed ASSERT here leaves only this helper; the calling test runs on.
  void Select(uint32_t index) {
    OpenAndList();
    ASSERT_EQ(API_SetCurrAdaptIdx(static_cast<int>(index)), 1);
  }
  std::u16string Record(size_t parent) { return kVlanKey + Adapter(parent).guid; }
};

TEST_F(VlanListingTest, ListsTheVlansOfTheVlanDriverRecord) {
  Install(sim::DefaultScenario());
  Select(DefaultAdapters::kUsb);
  // Both fields start with junk to show that the call overwrites them without using the old
  // pointer: 77 has to become 1.
  VlanList list{reinterpret_cast<VlanListEntry*>(0x1234), 77};  // never freed: not the library's
  ASSERT_EQ(API_GetVlanListWithStatus_W(&list), 1);
  ASSERT_EQ(list.Count, 1u);
  ASSERT_NE(list.Entries, nullptr);
  const VlanListEntry& entry = list.Entries[0];
  EXPECT_EQ(Text(entry.ConnectionName), u"Ethernet 5");
  EXPECT_EQ(Text(entry.Description), u"Norvane VLAN Virtual Adapter");
  EXPECT_EQ(TextOf(entry.Guid), Adapter(DefaultAdapters::kVlanVirtual).guid);
  EXPECT_EQ(entry.VlanId, 10u);
  EXPECT_EQ(entry.Started, 1u);
  EXPECT_EQ(entry.Reserved, 0u);
  // A disabled VLAN adapter is listed as not started.
  machine().Inventory().SetEnabled(NodeOf(Adapter(DefaultAdapters::kVlanVirtual).guid)->devInst, false);
  // The same structure is filled a second time, so the entry has to reflect the adapter's present
  // state and not what the first call found.
  ASSERT_EQ(API_GetVlanListWithStatus_W(&list), 1);
  EXPECT_EQ(list.Entries[0].Started, 0u);
}

TEST_F(VlanListingTest, TheTeamDriverRecordIsNoVlanList) {
  Install(sim::DefaultScenario());
  Select(DefaultAdapters::kPcieRevA);  // a team member
  VlanList list{};
  // Having no VLANs is a success, not an error: the call returns 1 with a count of 0 and a null
  // array, so a caller must look at the count before indexing.
  ASSERT_EQ(API_GetVlanListWithStatus_W(&list), 1);
  EXPECT_EQ(list.Count, 0u);
  EXPECT_EQ(list.Entries, nullptr);
  EXPECT_EQ(API_GetVlanListWithStatus_W(nullptr), 0);
}

TEST_F(VlanListingTest, EntriesComeInTheReverseOrderOfTheRecord) {
  sim::Scenario scenario = sim::DefaultScenario();
  sim::AdapterSpec second;
  second.kind = sim::AdapterKindSpec::VlanVirtual;
  // The appended adapter takes index 5, which the VLAN record below names next to the existing
  // adapter 4.
  scenario.adapters.push_back(second);
  scenario.vlans[0].virtualAdapters = {4, 5};
  // Ids pair with the adapters by position: adapter 4 gets 10 and adapter 5 gets 4094. The listing
  // turns the pairs around together, so entry 0 is adapter 5 with 4094. 4094 is also the highest
  // id a VLAN may use.
  scenario.vlans[0].vlanIds = {10, 4094};
  Install(scenario);
  Select(DefaultAdapters::kUsb);
  VlanList list{};
  ASSERT_EQ(API_GetVlanListWithStatus_W(&list), 1);
  ASSERT_EQ(list.Count, 2u);
  EXPECT_EQ(TextOf(list.Entries[0].Guid), Adapter(5).guid);
  EXPECT_EQ(list.Entries[0].VlanId, 4094u);
  EXPECT_EQ(TextOf(list.Entries[1].Guid), Adapter(4).guid);
}

// One way of spoiling the single VLAN of the default machine, with the return value expected from
// the listing call.
struct BadVlanRow {
  const char* name;
  const char16_t* vlanId;  // null: the value is deleted
  bool dropDescriptions;
  int result;
};

TEST_F(VlanListingTest, AVlanThatCannotBeDescribedEndsTheList) {
  // The bad ids sit at the edges of the range: 4095 is one above the highest usable id, and 65536
  // is 0x10000, whose low 16 bits are 0, so the check has to see the value before it is narrowed.
  // A missing description is milder and does not fail the call.
  const BadVlanRow rows[] = {
      {"id 4095", u"4095", false, 0},
      {"id that wraps to 0 as 16 bits", u"65536", false, 0},
      {"negative id", u"-1", false, 0},
      {"no id", nullptr, false, 0},
      {"no description", u"7", true, 1},
  };
  for (const BadVlanRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A new machine for each row, so that values deleted or changed by one row do not reach the
    // next.
    Install(sim::DefaultScenario());
    const std::u16string vlan = Adapter(DefaultAdapters::kVlanVirtual).guid;
    if (row.vlanId != nullptr) {
      machine().Registry().SetString(DriverKeyOf(vlan), u"VlanID", row.vlanId);
    } else {
      machine().Registry().DeleteValue(DriverKeyOf(vlan), u"VlanID");
    }
    // Both values go, because either one left behind could still supply a description.
    if (row.dropDescriptions) {
      const std::u16string enumKey = u"SYSTEM\\CurrentControlSet\\Enum\\" + NodeOf(vlan)->adapter.pnpInstanceId;
      machine().Registry().DeleteValue(enumKey, u"DeviceDesc");
      machine().Registry().DeleteValue(enumKey, u"FriendlyName");
    }
    // Selecting comes after the registry edits, so opening and listing already see the spoiled
    // values.
    Select(DefaultAdapters::kUsb);
    VlanList list{};
    EXPECT_EQ(API_GetVlanListWithStatus_W(&list), row.result);
    // Holds for the failing rows too, so after a return of 0 the count does not tell how many
    // entries were filled in.
    EXPECT_EQ(list.Count, 1u) << "the count is the full number";
    ASSERT_NE(list.Entries, nullptr);
    if (row.result == 1) {
      // With nothing to describe the adapter, a fixed text stands in and the id is still read.
      EXPECT_EQ(Text(list.Entries[0].Description), u"Unknown device.");
      EXPECT_EQ(list.Entries[0].VlanId, 7u);
    }
  }
}

TEST_F(VlanListingTest, SimilarAdaptersAreTheVendorsControllersTheTableKnows) {
  Install(sim::DefaultScenario());
  Select(DefaultAdapters::kPcieRevB);
  auto similar = std::make_unique<SimilarAdapters>();
  // The pattern makes untouched memory visible. Without it the check that slot 2 begins with 0
  // could pass on memory that merely happened to be zero.
  std::memset(similar.get(), 0xA5, sizeof *similar);
  ASSERT_EQ(API_GetSimilarAndAvailableAdapters_W(similar.get()), 1);
  ASSERT_EQ(similar->Count, 2u) << "the two PCI Express controllers; not the USB adapter or the virtual ones";
  // The field called InstanceId carries the adapter's GUID text.
  EXPECT_EQ(Text(similar->InstanceId[0]), Adapter(DefaultAdapters::kPcieRevA).guid);
  EXPECT_EQ(Text(similar->InstanceId[1]), Adapter(DefaultAdapters::kPcieRevB).guid);
  EXPECT_EQ(Text(similar->Description[0]), Adapter(DefaultAdapters::kPcieRevA).description);
  // Current is a position in the returned arrays, not an adapter index of the library's table: the
  // selected controller is the second of the two listed.
  EXPECT_EQ(similar->Current, 1);
  EXPECT_EQ(similar->InstanceId[2][0], 0u);
}

TEST_F(VlanListingTest, AnAdapterOutsideTheTableIsNotListedNorCurrent) {
  sim::Scenario scenario = sim::DefaultScenario();
  scenario.adapters[DefaultAdapters::kPcieRevA].bound = false;  // present, but the protocol driver does not list it
  Install(scenario);
  OpenAndList();
  // The current adapter names it although the table does not list it.
  std::u16string name = u"\\DEVICE\\" + Adapter(DefaultAdapters::kPcieRevA).guid + u"\n";
  // The table is written directly, at a slot beyond the listed adapters, since selecting by index
  // could not reach an adapter that the table lacks.
  lanoric::State().adapterTable.currentIndex = 9;
  // The size is in bytes: two for each UTF-16 unit, with one more unit for the terminator.
  std::memcpy(lanoric::State().adapterTable.deviceNames[9], name.c_str(), (name.size() + 1) * 2);
  auto similar = std::make_unique<SimilarAdapters>();
  ASSERT_EQ(API_GetSimilarAndAvailableAdapters_W(similar.get()), 1);
  ASSERT_EQ(similar->Count, 1u);
  EXPECT_EQ(Text(similar->InstanceId[0]), Adapter(DefaultAdapters::kPcieRevB).guid);
  EXPECT_EQ(similar->Current, -1) << "not the position the next adapter took";
}

// A VLAN set up by hand with the pieces VLAN creation uses: the device
// console installs the miniport, the search finds it, the record and its
// VLAN id are written, the reload starts it with them; the adapter list and
// the VLAN list show it; removing its record and the device console's
// remove take it away and leave the other VLAN.
TEST_F(VlanListingTest, AVlanSetUpAndTakenAwayWithTheRecordsAndTools) {
  Install(sim::DefaultScenario());
  const std::u16string usb = Adapter(DefaultAdapters::kUsb).guid;
  // Kind 0 goes with VLAN miniports here; the last test uses 1 for team miniports.
  SetKind(0);
  LanoricGuid known[LANORIC_MAX_KNOWN_VIRTUAL_MINIPORTS] = {};
  // Has to run before the install: it records the miniports that already exist, and the later
  // search needs them to tell the new one apart.
  const int existing = GetVirtualAdapterNumber(known);
  ASSERT_EQ(existing, 1);

  std::u16string params = u"INSTALL IM\\KWVLANPT\\KwVlan640.inf KWN_VLANMP";
  os::SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // Without this flag no process handle comes back to wait on. With it the handle belongs to the
  // caller, who closes it after the wait.
  info.fMask = os::SEE_MASK_NOCLOSEPROCESS;
  info.lpFile = u"DEVCON.EXE";
  info.lpParameters = params.c_str();
  info.nShow = os::SW_HIDE;
  ASSERT_TRUE(os::ShellExecuteExW(&info));
  EXPECT_EQ(os::WaitForSingleObject(info.hProcess, 60000), 0u);
  os::CloseHandle(info.hProcess);

  LanoricGuid added{};
  ASSERT_EQ(GetVirtualMiniportGUID(GuidOf(usb), &added, existing + 1, known), 1);
  const std::u16string vlan = TextOf(added);
  ASSERT_NE(NodeOf(vlan), nullptr);
  EXPECT_TRUE(NodeOf(vlan)->parentGuid.empty()) << "no record lists it yet";
  ASSERT_EQ(RegAddVirMiniport(GuidOf(usb), added, 0, nullptr), 1);
  // The id must be in the registry before the reload, because the miniport takes up its parent and
  // its id only when it starts again.
  machine().Registry().SetString(DriverKeyOf(vlan), u"VlanID", u"300");
  ASSERT_EQ(ReloadTeamPhyDriver(added, 0), 1);
  ASSERT_EQ(ReloadTeamPhyDriver(added, 1), 1);
  EXPECT_EQ(NodeOf(vlan)->parentGuid, usb);
  EXPECT_EQ(NodeOf(vlan)->runningVlanId, std::optional<uint32_t>(300));
  EXPECT_EQ(NodeOf(vlan)->adapter.mac, Adapter(DefaultAdapters::kUsb).mac) << "the VLAN runs with its parent's address";

  OpenAndList();
  // Stays -1 when no name matches. The table holds full device names, so the GUID is searched for
  // inside each one.
  int listed = -1;
  for (uint32_t k = 0; k < list().AdapterCount; ++k) {
    if (std::u16string(lanoric::State().adapterTable.deviceNames[k]).find(vlan) != std::u16string::npos) listed = k;
  }
  ASSERT_GE(listed, 0) << "the adapter list has the new VLAN adapter";
  EXPECT_EQ(list().ParentIndex[listed], static_cast<int32_t>(DefaultAdapters::kUsb));
  bool inIpHelper = false;
  for (const sim::IpAdapterFact& fact : machine().IpAdapters()) inIpHelper |= sim::AnsiToUtf16(fact.adapterName) == vlan;
  EXPECT_TRUE(inIpHelper);
  // The VLAN list is that of the current adapter, so the parent has to be selected, not the new
  // VLAN adapter.
  ASSERT_EQ(API_SetCurrAdaptIdx(DefaultAdapters::kUsb), 1);
  VlanList vlans{};
  ASSERT_EQ(API_GetVlanListWithStatus_W(&vlans), 1);
  ASSERT_EQ(vlans.Count, 2u);
  EXPECT_EQ(TextOf(vlans.Entries[1].Guid), vlan) << "newest entry first in the record, last in the array";
  EXPECT_EQ(vlans.Entries[1].VlanId, 300u);

  // Away again: the record loses the entry, the device console removes the
  // miniports no record lists.
  ASSERT_EQ(RegDelVirMiniport(GuidOf(usb), added), 1);
  params = u" remove IM\\KWVLANPT\\KwVlan640.inf KWN_VLANMP";
  // This call gives no process handle, so the test sleeps for the length of a console run instead
  // of waiting. The record entry had to go first, or the console would have kept this miniport.
  os::ShellExecuteW(nullptr, nullptr, u"devcon.exe", params.c_str(), u"", os::SW_HIDE);
  os::Sleep(sim::kDeviceConsoleRunMs);
  EXPECT_EQ(NodeOf(vlan), nullptr);
  ASSERT_NE(NodeOf(Adapter(DefaultAdapters::kVlanVirtual).guid), nullptr) << "the other VLAN stays";
  ASSERT_EQ(API_GetVlanListWithStatus_W(&vlans), 1);
  ASSERT_EQ(vlans.Count, 1u);
  EXPECT_EQ(TextOf(vlans.Entries[0].Guid), Adapter(DefaultAdapters::kVlanVirtual).guid);
}

TEST_F(VlanListingTest, TheDeviceConsolesMiniportAppearsAfterItsSettleTime) {
  sim::Scenario scenario = sim::DefaultScenario();
  sim::ToolSpec devcon;
  devcon.name = "devcon.exe";
  // The console's process ends before its miniport shows up; this sets the gap to five simulated
  // seconds.
  devcon.settleMs = 5000;
  scenario.tools.push_back(devcon);
  Install(scenario);
  SetKind(1);
  const size_t before = machine().Inventory().Nodes().size();
  std::u16string params = u"INSTALL IM\\KWTEAMPT\\KwTeam640.inf KWN_TEAMMP";
  os::ShellExecuteW(nullptr, nullptr, u"DEVCON.EXE", params.c_str(), u"", os::SW_HIDE);
  os::Sleep(sim::kDeviceConsoleRunMs);
  EXPECT_EQ(machine().Inventory().Nodes().size(), before);
  LanoricGuid known[LANORIC_MAX_KNOWN_VIRTUAL_MINIPORTS] = {};
  ASSERT_EQ(GetVirtualAdapterNumber(known), 1);
  LanoricGuid found{};
  // Counts the searches that come back empty. Three of them take about six seconds, past the 5000
  // ms, so the fourth finds the miniport. The limit of 10 keeps a miniport that never appears from
  // hanging the test.
  int polls = 0;
  while (GetVirtualMiniportGUID(found, &found, 2, known) == 0 && polls < 10) ++polls;
  EXPECT_EQ(polls, 3) << "three two-second polls until five seconds have passed";
  ASSERT_EQ(machine().Inventory().Nodes().size(), before + 1);
  EXPECT_EQ(machine().Inventory().Nodes().back().adapter.kind, sim::AdapterKindSpec::TeamVirtual);
  EXPECT_EQ(TextOf(found), machine().Inventory().Nodes().back().adapter.guid);
}

}  // namespace
