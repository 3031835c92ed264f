// Listing adapters: bindings, PPPoE connections, teams and VLANs, in both
// record forms.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "channel/driver_contract.h"
#include "platform/platform.h"
#include "support/machine_fixture.h"

namespace {

namespace dc = driver_contract;
using testing_support::DefaultAdapters;
using testing_support::MachineTest;

// Ends in a backslash so that an adapter's GUID can be appended directly to name its subkey.
constexpr char16_t kTeamKey[] = u"SYSTEM\\CurrentControlSet\\Services\\KWTEAMPT640\\Parameters\\Adapters\\";

// Derives every identity from n, so adapters with different small n differ in GUID, MAC,
// description and connection name. For n = 2 the chip is rev-a, the GUID ends in 000000000002, the
// last MAC byte is 2, the description ends in #C and the connection is "Ethernet 3". Letters and
// digits are single characters, so keep n below 9: the connection name for n = 9 would end in a
// colon.
sim::AdapterSpec PcieAdapter(int n) {
  sim::AdapterSpec adapter;
  adapter.kind = sim::AdapterKindSpec::PciExpress;
  adapter.chip = n % 2 ? "rev-b" : "rev-a";
  char guid[64];
  std::snprintf(guid, sizeof guid, "{6A1F2B3C-0000-4000-8000-%012d}", n);
  // Copying char by char widens the text correctly because the GUID is plain ASCII.
  adapter.guid = std::u16string(guid, guid + std::strlen(guid));
  adapter.mac = {0x00, 0xE0, 0x4C, 0x10, 0x00, uint8_t(n)};
  adapter.description = u"Norvane PCIe GbE Family Controller #" + std::u16string(1, char16_t(u'A' + n));
  adapter.pnpInstanceId = u"PCI\\VEN_4A4E&DEV_4A30&SUBSYS_00011A4E&REV_0" + std::u16string(1, char16_t(u'0' + n % 10)) +
                          u"\\4&1000&0&00" + std::u16string(1, char16_t(u'0' + n % 10));
  adapter.connectionName = u"Ethernet " + std::u16string(1, char16_t(u'1' + n));
  return adapter;
}

// Adapter n sits at position n, so a test can use the same number for the binding index, the list
// entry and the spec.
sim::Scenario AdaptersOnly(int count) {
  sim::Scenario scenario = sim::EmptyScenario();
  for (int n = 0; n < count; ++n) scenario.adapters.push_back(PcieAdapter(n));
  return scenario;
}

// Five adapters plus one team give six entries, with the team entry after the bound adapters.
TEST_F(MachineTest, DefaultMachineListsTeamAndVlan) {
  Install(sim::DefaultScenario());
  OpenAndList();
  const sim::Scenario& scenario = machine().GetScenario();
  ASSERT_EQ(list().AdapterCount, 6u);
  EXPECT_EQ(list().CurrentIndex, 0u);
  EXPECT_EQ(lanoric::State().adapterTable.totalCount, 6u);
  for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(DescriptionOf(list(), k), scenario.adapters[k].description) << k;
  EXPECT_EQ(DescriptionOf(list(), 5), scenario.teams[0].name + u"\n");

  const uint32_t kTeam = 5;
  // 0 is an ordinary adapter, 1 a virtual adapter that belongs to a team, 2 the team entry itself.
  const uint32_t expectedKind[] = {0, 0, 0, 1, 0, 2};
  // Members point at the team entry's index, the VLAN adapter in entry 4 points at the USB adapter
  // beneath it, and -1 means no parent.
  const int32_t expectedParent[] = {kTeam, kTeam, -1, kTeam, DefaultAdapters::kUsb, -1};
  // 0x40 marks the members and the team entry alike; 0x10 marks a physical adapter that carries a
  // VLAN adapter.
  const uint32_t expectedFlags[] = {0x40, 0x40, 0x10, 0x40, 0, 0x40};
  for (uint32_t k = 0; k < 6; ++k) {
    EXPECT_EQ(list().EntryKind[k], expectedKind[k]) << k;
    EXPECT_EQ(list().ParentIndex[k], expectedParent[k]) << k;
    EXPECT_EQ(list().EntryFlags[k], expectedFlags[k]) << k;
    EXPECT_EQ(list().IsPppoe[k], 0u) << k;
  }
  const auto& table = lanoric::State().adapterTable;
  // The shared table stores device names with a trailing newline, which is taken off again before
  // a name is sent in a bind request.
  EXPECT_EQ(std::u16string(table.deviceNames[0]), u"\\DEVICE\\" + scenario.adapters[0].guid + u"\n");
  // The table holds a fixed text for a team; its real name appears in the caller's record only.
  // Selection relies on this text to recognise a team entry.
  EXPECT_EQ(std::u16string(table.descriptions[kTeam]), u"unknown\n");
  EXPECT_EQ(table.currentIndex, 0) << "adapter 0 is selected";

  // The enumeration asks for index 0, 1, 2 and so on until the driver reports no more items, so
  // five bindings cost six queries and the last one fails by design.
  auto bindings = Requests(dc::kIoctlQueryBinding);
  ASSERT_EQ(bindings.size(), 6u);
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(bindings[i].input.size(), 20u);
    EXPECT_EQ(bindings[i].input[0], i);
  }
  EXPECT_EQ(bindings.back().lastError, os::ERROR_NO_MORE_ITEMS);
}

TEST_F(MachineTest, NoBindingsListsNothingButSucceeds) {
  Install(sim::EmptyScenario());
  OpenAndList();
  EXPECT_EQ(list().AdapterCount, 0u);
  EXPECT_EQ(lanoric::State().adapterTable.totalCount, 0u);
  // The listing still tries to bind entry 0 when there is none, and that failed bind must not turn
  // into a failed listing.
  auto binds = Requests(dc::kIoctlOpenAdapter);
  ASSERT_EQ(binds.size(), 1u);
  EXPECT_EQ(binds[0].result, 0u) << "selecting adapter 0 fails inside";
}

TEST_F(MachineTest, ListingNeedsARecordAndAChannel) {
  Install(sim::DefaultScenario());
  EXPECT_EQ(API_GetAdapterList_W(nullptr), 0);
  EXPECT_EQ(API_GetAdapterList_W(&list()), 0) << "no channel open";
  ASSERT_EQ(API_Open(), 1);
  // The channel is open by now, so the null record is what gets refused.
  EXPECT_EQ(API_GetAdapterList_A(nullptr), 0);
}

// Only "no more items" ends an enumeration normally. WalkBindings differs: it passes over a
// failing binding and goes on.
TEST_F(MachineTest, BindingErrorOtherThanNoMoreItemsFailsTheListing) {
  sim::Scenario scenario = AdaptersOnly(3);
  scenario.adapters[1].bindingQueryError = os::ERROR_GEN_FAILURE;
  Install(scenario);
  ASSERT_EQ(API_Open(), 1);
  EXPECT_EQ(API_GetAdapterList_W(&list()), 0);
}

TEST_F(MachineTest, PppoeConnectionsFollowTheBindingsOnVistaAndLater) {
  sim::Scenario scenario = AdaptersOnly(2);
  scenario.pppoe.resize(2);
  Install(scenario);
  OpenAndList();
  ASSERT_EQ(list().AdapterCount, 4u);
  // Bound adapters take entries 0 and 1, so the two PPPoE entries start at 2.
  for (uint32_t k = 2; k < 4; ++k) {
    EXPECT_EQ(DescriptionOf(list(), k), u"WAN Miniport (PPPOE)");
    EXPECT_EQ(list().IsPppoe[k], 1u);
    EXPECT_EQ(list().ParentIndex[k], -1);
    EXPECT_EQ(API_CheckPPPoeAdapt(&list(), static_cast<int>(k)), 1);
  }
  EXPECT_EQ(API_CheckPPPoeAdapt(&list(), 0), 0);
  EXPECT_EQ(API_CheckPPPoeAdapt(nullptr, 2), 0);
  // 64 is one past the last entry a record can hold, so this and -1 check both ends of the index
  // range.
  EXPECT_EQ(API_CheckPPPoeAdapt(&list(), 64), 0);
  EXPECT_EQ(API_CheckPPPoeAdapt(&list(), -1), 0);

  // The same two connections stay in the scenario; only the Windows release changes.
  ASSERT_TRUE(sim::ApplyWindowsRelease("xp", &scenario.os));
  Install(scenario);
  OpenAndList();
  EXPECT_EQ(list().AdapterCount, 2u) << "no PPPoE entries before Vista";
}

// A PPPoE entry has no device name. When an enumeration puts one where an
// earlier enumeration had an adapter, the slot is emptied: selecting the
// entry binds nothing instead of that adapter.
TEST_F(MachineTest, PppoeEntriesEmptyTheirSlots) {
  sim::Scenario scenario = AdaptersOnly(3);
  scenario.pppoe.resize(2);
  Install(scenario);
  OpenAndList();
  ASSERT_EQ(list().AdapterCount, 5u);
  const auto& table = lanoric::State().adapterTable;
  // Slot 1 has to hold a name beforehand, or finding it empty later would prove nothing.
  ASSERT_NE(table.deviceNames[1][0], u'\0');

  // Bindings 1 and 2 cannot be read this time: the PPPoE entries move to 1
  // and 2.
  for (int reply : {2, 3}) {
    // Replies count from 1 and from this point, so replies 2 and 3 answer bindings 1 and 2. The
    // bytes are little-endian 0x1000, a name offset of 4096 that lies outside the answer, and the
    // record is dropped.
    machine().Faults().CorruptDriverReply(dc::kIoctlQueryBinding, reply, dc::kBindingDeviceNameOffsetField,
                                          {0x00, 0x10, 0x00, 0x00});
  }
  ASSERT_EQ(API_GetAdapterList_W(&list()), 1);
  ASSERT_EQ(list().AdapterCount, 3u);
  for (uint32_t entry : {1u, 2u}) {
    SCOPED_TRACE(entry);
    ASSERT_EQ(list().IsPppoe[entry], 1u);
    EXPECT_EQ(table.deviceNames[entry][0], u'\0');
    EXPECT_EQ(table.descriptions[entry][0], u'\0');
    size_t mark = TraceMark();
    EXPECT_EQ(API_SetCurrAdaptIdx(static_cast<int>(entry)), 0);
    auto requests = RequestsSince(mark);
    // The first request is the wait for bindings sent by the reopen, the second the bind. The USB
    // probe that follows a successful bind is absent.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].code, dc::kIoctlOpenAdapter);
    EXPECT_TRUE(requests[1].input.empty()) << "no adapter's name";
  }
}

// Three adapters and 70 connections already exceed the limit, so 61 connections fit and the team,
// which is added after them, does not. Its members then stay unmarked, as there is no entry for
// them to point at.
TEST_F(MachineTest, ListStopsAtSixtyFourEntries) {
  sim::Scenario scenario = AdaptersOnly(3);
  scenario.pppoe.resize(70);
  scenario.teams.push_back(sim::TeamSpec{u"Full", {0, 1}, {}});
  Install(scenario);
  OpenAndList();
  EXPECT_EQ(list().AdapterCount, 64u);
  EXPECT_EQ(list().IsPppoe[63], 1u);
  EXPECT_EQ(lanoric::State().adapterTable.totalCount, 64u);
  EXPECT_EQ(list().EntryFlags[0] & LANORIC_FLAG_TEAM_PART, 0u) << "no room for the team entry";
}

// Writes team keys straight into the registry instead of describing teams in the scenario. Both
// helpers look up GUIDs in the installed machine, so Install has to run first.
class TeamRegistryTest : public MachineTest {
 protected:
  // A team-driver subkey for adapter `member` of the machine.
  void AddTeamKey(uint32_t member, std::u16string_view teamName, const std::vector<std::u16string>& upper,
                  uint32_t flags = 0x2) {
    std::u16string key = kTeamKey + machine().GetScenario().adapters[member].guid;
    machine().Registry().SetDword(key, u"Flags", flags);
    machine().Registry().SetString(key, u"TeamName", teamName);
    // With no upper bindings the value is left out altogether rather than written empty.
    if (!upper.empty()) machine().Registry().SetMultiString(key, u"UpperBindings", upper);
  }
  // The form without the trailing newline, as it is used in UpperBindings.
  std::u16string DeviceName(uint32_t adapter) { return u"\\DEVICE\\" + machine().GetScenario().adapters[adapter].guid; }
};

TEST_F(TeamRegistryTest, TeamNamesDifferingInCaseMakeOneTeam) {
  Install(AdaptersOnly(3));
  AddTeamKey(0, u"Alpha", {});
  AddTeamKey(1, u"ALPHA", {});
  OpenAndList();
  ASSERT_EQ(list().AdapterCount, 4u);
  EXPECT_EQ(list().EntryKind[3], 2u);
  EXPECT_EQ(list().ParentIndex[0], 3);
  EXPECT_EQ(list().ParentIndex[1], 3);
  EXPECT_EQ(list().ParentIndex[2], -1);
}

TEST_F(TeamRegistryTest, LaterTeamsComeFirst) {
  Install(AdaptersOnly(4));
  AddTeamKey(0, u"A", {});
  AddTeamKey(1, u"B", {});
  OpenAndList();
  // Four adapters take entries 0 to 3 and the two teams 4 and 5. Parent indexes must follow these
  // final positions, not the order in which the teams were met.
  ASSERT_EQ(list().AdapterCount, 6u);
  // Subkeys enumerate in the registry's order; A is met first.
  EXPECT_EQ(DescriptionOf(list(), 4), u"B\n");
  EXPECT_EQ(DescriptionOf(list(), 5), u"A\n");
  EXPECT_EQ(list().ParentIndex[0], 5);
  EXPECT_EQ(list().ParentIndex[1], 4);
}

TEST_F(TeamRegistryTest, KeysWithoutTheTeamFlagOrAdapterAreIgnored) {
  Install(AdaptersOnly(3));
  // Flag value 0x1 lacks the 0x2 bit that AddTeamKey sets by default.
  AddTeamKey(0, u"NoFlag", {}, 0x1);
  // An empty team name names no team: the two keys do not join 1 and 2.
  AddTeamKey(1, u"", {});
  AddTeamKey(2, u"", {});
  // A key with valid flag and name, but for a GUID that no binding carries, must not create a team
  // either.
  machine().Registry().SetDword(std::u16string(kTeamKey) + u"{NOT-AN-ADAPTER}", u"Flags", 0x2);
  machine().Registry().SetString(std::u16string(kTeamKey) + u"{NOT-AN-ADAPTER}", u"TeamName", u"Ghost");
  OpenAndList();
  EXPECT_EQ(list().AdapterCount, 3u);
  for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(list().ParentIndex[k], -1) << k;
}

TEST_F(TeamRegistryTest, UpperBindingsMarkVirtualAdaptersAsMembers) {
  Install(AdaptersOnly(3));
  std::u16string lower = DeviceName(2);
  // Lowers the letters of the whole name, including the device prefix, so that it differs from the
  // listed name in case alone.
  for (char16_t& c : lower) c = (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c;
  AddTeamKey(0, u"T", {lower});
  OpenAndList();
  ASSERT_EQ(list().AdapterCount, 4u);
  EXPECT_EQ(list().EntryKind[2], 1u) << "prefix compared without regard to case";
  EXPECT_EQ(list().ParentIndex[2], 3);
  EXPECT_EQ(list().EntryFlags[2], 0x40u);
  EXPECT_EQ(list().EntryFlags[3], 0x40u);
}

TEST_F(TeamRegistryTest, TeamDescriptionBeforeVistaHasNoNewline) {
  sim::Scenario scenario = AdaptersOnly(2);
  ASSERT_TRUE(sim::ApplyWindowsRelease("xp", &scenario.os));
  Install(scenario);
  // Before Vista the teams are read from the key of another service, so AddTeamKey with its fixed
  // prefix cannot be used here.
  std::u16string key = u"SYSTEM\\CurrentControlSet\\Services\\KWLTEAMING\\Parameters\\Adapters\\" +
                       machine().GetScenario().adapters[0].guid;
  machine().Registry().SetDword(key, u"Flags", 0x2);
  machine().Registry().SetString(key, u"TeamName", u"Legacy");
  OpenAndList();
  ASSERT_EQ(list().AdapterCount, 3u);
  EXPECT_EQ(DescriptionOf(list(), 2), u"Legacy");
}

TEST_F(MachineTest, VlanAdapterPointsAtItsPhysicalAdapter) {
  sim::Scenario scenario = AdaptersOnly(3);
  // Adapter 2 is the VLAN adapter on top of physical adapter 0. Unlike a virtual team member it
  // keeps kind 0, and the 0x10 flag goes to the physical side.
  scenario.vlans.push_back(sim::VlanSpec{0, {2}, {7}});
  Install(scenario);
  OpenAndList();
  ASSERT_EQ(list().AdapterCount, 3u);
  EXPECT_EQ(list().ParentIndex[2], 0);
  EXPECT_EQ(list().EntryKind[2], 0u);
  EXPECT_EQ(list().EntryFlags[0], 0x10u);
  EXPECT_EQ(list().EntryFlags[2], 0u);
}

// The values would make a team under the team driver's key. Under the VLAN driver's key they only
// turn the adapter named in UpperBindings into kind 1, without parent, team entry or flag.
TEST_F(MachineTest, VlanKeyMarkedLikeATeamOnlyMarksVirtualAdapters) {
  Install(AdaptersOnly(3));
  std::u16string key = u"SYSTEM\\CurrentControlSet\\Services\\KWVLANPT640\\Parameters\\Adapters\\" +
                       machine().GetScenario().adapters[0].guid;
  machine().Registry().SetDword(key, u"Flags", 0x2);
  machine().Registry().SetString(key, u"TeamName", u"VT");
  machine().Registry().SetMultiString(key, u"UpperBindings",
                                      {u"\\DEVICE\\" + machine().GetScenario().adapters[1].guid});
  OpenAndList();
  ASSERT_EQ(list().AdapterCount, 3u) << "no team entry";
  EXPECT_EQ(list().EntryKind[1], 1u);
  EXPECT_EQ(list().ParentIndex[1], -1);
  EXPECT_EQ(list().EntryFlags[0], 0u);
}

TEST_F(MachineTest, NarrowListKeepsTheNewlinesAndSkipsPppoe) {
  sim::Scenario scenario = sim::DefaultScenario();
  scenario.pppoe.resize(1);
  Install(scenario);
  ASSERT_EQ(API_Open(), 1);
  auto narrow = std::make_unique<AdapterListA>();
  // Zeroing gives the fields that the call leaves unwritten a known value.
  std::memset(narrow.get(), 0, sizeof *narrow);
  narrow->EntryKind[0] = 7;  // not written for bound adapters
  ASSERT_EQ(API_GetAdapterList_A(narrow.get()), 1);
  // Five adapters and the team; the PPPoE connection that the wide form would add is left out.
  ASSERT_EQ(narrow->AdapterCount, 6u);
  std::u16string description = machine().GetScenario().adapters[0].description;
  EXPECT_EQ(std::string(narrow->Description[0]), std::string(description.begin(), description.end()) + "\n");
  EXPECT_EQ(std::string(narrow->Description[5]), "Team 1\n");
  EXPECT_EQ(narrow->EntryKind[0], 7u);
  EXPECT_EQ(narrow->EntryKind[3], 1u);
  EXPECT_EQ(narrow->EntryKind[5], 2u);
  EXPECT_EQ(narrow->ParentIndex[4], static_cast<int32_t>(DefaultAdapters::kUsb));
  // The narrow call fills the same shared table, in wide characters and with the newline kept.
  EXPECT_EQ(std::u16string(lanoric::State().adapterTable.descriptions[0]), description + u"\n");
  for (const sim::TraceEvent& request : Requests(dc::kIoctlQueryBinding)) EXPECT_EQ(request.input.size(), 20u);
}

}  // namespace
