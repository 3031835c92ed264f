// The adapter records of the VLAN and team drivers, the search for virtual
// miniports and the XP team ids.
#include <gtest/gtest.h>

#include "api/lanoric.h"
#include "config/config_fixture.h"
#include "config/member_settings.h"

namespace {

using config_testing::ConfigTest;
using config_testing::GuidOf;
using config_testing::MultiStringBytes;
using config_testing::TextOf;
using config_testing::Utf16Bytes;
using testing_support::DefaultAdapters;

// Ids for the record functions, which are called with them although no such adapter is installed.
// The exception is the search test further down, which installs a miniport under kVirtualA.
constexpr char16_t kVirtualA[] = u"{11111111-2222-3333-4444-555555555555}";
constexpr char16_t kVirtualB[] = u"{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";

// Works on the record functions directly, below the level of whole team and VLAN creation. Those
// functions choose the driver's key from the Windows release and the kind, so a test sets the kind
// with SetKind after Install and names the expected service itself.
class VirtualMiniportRegistryTest : public ConfigTest {
 protected:
  // Takes the service as an argument because its name depends on the Windows release and the kind.
  // The spelling "System" differs from the "SYSTEM" used elsewhere, which makes no difference as
  // registry key names ignore letter case.
  std::u16string RecordKey(const char16_t* service, std::u16string_view adapter) {
    return std::u16string(u"System\\CurrentControlSet\\Services\\") + service + u"\\Parameters\\Adapters\\" +
           std::u16string(adapter);
  }
  // This adapter already belongs to the default machine's team. A test that needs a team record
  // with nothing in it has to install WithoutRecords first.
  std::u16string Physical() { return Adapter(DefaultAdapters::kPcieRevA).guid; }
  std::u16string Entry(std::u16string_view guid) { return u"\\Device\\" + std::u16string(guid); }
};

// The built-in machine without its team and VLAN records.
sim::Scenario WithoutRecords() {
  // Clears just the teams and VLANs, so the adapters and their GUIDs stay as they are. A record
  // made afterwards holds nothing but what the test added, and its binding list can be compared
  // exactly.
  sim::Scenario scenario = sim::DefaultScenario();
  scenario.teams.clear();
  scenario.vlans.clear();
  return scenario;
}

// With the kind at -1 there is no driver to choose a key for. Adding still returns 1 although it
// writes nothing, while removal, query and count return 0. A caller cannot take the result of an
// add as proof that a record exists.
TEST_F(VirtualMiniportRegistryTest, WithoutAKindNothingIsTouchedAndNothingFound) {
  Install(sim::DefaultScenario());
  ASSERT_EQ(lanoric::State().virtualAdapterKind, -1);
  const size_t mark = TraceMark();
  EXPECT_EQ(RegAddVirMiniport(GuidOf(Physical()), GuidOf(kVirtualA), 0, nullptr), 1);
  EXPECT_EQ(RegDelVirMiniport(GuidOf(Physical()), GuidOf(kVirtualA)), 0);
  EXPECT_EQ(RegQueryVirMiniport(GuidOf(Physical()), GuidOf(kVirtualA)), 0);
  LanoricGuid list[LANORIC_MAX_KNOWN_VIRTUAL_MINIPORTS] = {};
  EXPECT_EQ(GetVirtualAdapterNumber(list), 0);
  for (const sim::TraceEvent& e : EventsSince(mark)) {
    // rfind with position 0 matches only at the start, so it returns 0 exactly when the event's
    // kind begins with "registry_". Even a read of the registry would fail the test.
    EXPECT_NE(e.kind.rfind("registry_", 0), 0u) << e.kind << " " << e.text;
  }
  LanoricGuid found{};
  EXPECT_EQ(GetVirtualMiniportGUID(GuidOf(Physical()), &found, 1, list), 0);
  // A search that finds nothing pauses once for two seconds before it returns, which is what
  // spaces out a caller's repeated looks.
  EXPECT_EQ(SleepsSince(mark), (std::vector<uint32_t>{2000}));
}

// A Windows release and a kind, 0 for VLAN and 1 for team, with the service under which the record
// has to appear.
struct RecordRow {
  const char* release;
  int kind;
  const char16_t* service;
};

TEST_F(VirtualMiniportRegistryTest, TheRecordLivesUnderTheDriverOfTheGenerationAndKind) {
  const RecordRow rows[] = {
      {"win10", 0, u"KWVLANPT640"}, {"win10", 1, u"KWTEAMPT640"},       {"win10-manifest", 0, u"KWVLANPT640"},
      {"win8.1", 0, u"KWVLANPT630"}, {"win7", 0, u"KWVLANPT"},          {"vista", 1, u"KWTEAMPT"},
      {"xp", 0, u"KWLVLAN"},         {"2003", 1, u"KWLTEAMING"},
  };
  for (const RecordRow& row : rows) {
    SCOPED_TRACE(std::string(row.release) + " kind " + std::to_string(row.kind));
    sim::Scenario scenario = WithoutRecords();
    // The release is set in the scenario before Install, because the machine is built from it and
    // the driver name follows from the release it runs.
    ASSERT_TRUE(sim::ApplyWindowsRelease(row.release, &scenario.os));
    Install(scenario);
    SetKind(row.kind);
    EXPECT_EQ(RegAddVirMiniport(GuidOf(Physical()), GuidOf(kVirtualA), 3, u"Team X"), 1);
    const std::u16string key = RecordKey(row.service, Physical());
    const sim::Registry::Value* upper = Value(key, u"UpperBindings");
    ASSERT_NE(upper, nullptr);
    EXPECT_EQ(upper->type, os::REG_MULTI_SZ);
    EXPECT_EQ(upper->data, MultiStringBytes({Entry(kVirtualA)})) << "the entry and two zero characters";
    // The query goes through the library's own choice of key, so it confirms that adding and
    // looking up agree on the same service for this release.
    EXPECT_EQ(RegQueryVirMiniport(GuidOf(Physical()), GuidOf(kVirtualA)), 1);
  }
}

// Adds two VLANs to one adapter and reads the list after each stage. New entries go to the front,
// and an entry already listed is not looked for first.
TEST_F(VirtualMiniportRegistryTest, VlanRecordHasFlagsOneAndTheNewestEntryFirst) {
  Install(sim::DefaultScenario());
  SetKind(0);
  ASSERT_EQ(RegAddVirMiniport(GuidOf(Physical()), GuidOf(kVirtualA), 0, nullptr), 1);
  ASSERT_EQ(RegAddVirMiniport(GuidOf(Physical()), GuidOf(kVirtualB), 0, nullptr), 1);
  const std::u16string key = RecordKey(u"KWVLANPT640", Physical());
  ASSERT_NE(Value(key, u"Flags"), nullptr);
  EXPECT_EQ(Value(key, u"Flags")->type, os::REG_DWORD);
  // Flags tells the kinds apart: 1 in a VLAN record, 2 in a team record. The bytes are stored
  // lowest first.
  EXPECT_EQ(Value(key, u"Flags")->data, (std::vector<uint8_t>{1, 0, 0, 0}));
  EXPECT_EQ(Value(key, u"UpperBindings")->data, MultiStringBytes({Entry(kVirtualB), Entry(kVirtualA)}));
  EXPECT_EQ(Value(key, u"TeamName"), nullptr);
  // A second add of a listed entry lists it twice.
  ASSERT_EQ(RegAddVirMiniport(GuidOf(Physical()), GuidOf(kVirtualA), 0, nullptr), 1);
  EXPECT_EQ(Value(key, u"UpperBindings")->data,
            MultiStringBytes({Entry(kVirtualA), Entry(kVirtualB), Entry(kVirtualA)}));
}

// Runs the same team record on Windows 10 and on Windows XP. Type and name are written on both,
// the offload values only on the newer release.
TEST_F(VirtualMiniportRegistryTest, TeamRecordCarriesTypeNameAndOffloadValuesFromVistaOn) {
  for (const char* release : {"win10", "xp"}) {
    SCOPED_TRACE(release);
    sim::Scenario scenario = WithoutRecords();
    ASSERT_TRUE(sim::ApplyWindowsRelease(release, &scenario.os));
    Install(scenario);
    SetKind(1);
    ASSERT_EQ(RegAddVirMiniport(GuidOf(Physical()), GuidOf(kVirtualA), 2, u"Blue"), 1);
    const bool vista = std::string(release) != "xp";
    const std::u16string key = RecordKey(vista ? u"KWTEAMPT640" : u"KWLTEAMING", Physical());
    // The two values of 2 have different sources: Flags comes from the kind being team, LAType
    // from the aggregation type passed in.
    EXPECT_EQ(Value(key, u"Flags")->data, (std::vector<uint8_t>{2, 0, 0, 0}));
    EXPECT_EQ(Value(key, u"LAType")->data, (std::vector<uint8_t>{2, 0, 0, 0}));
    ASSERT_NE(Value(key, u"TeamName"), nullptr);
    EXPECT_EQ(Value(key, u"TeamName")->type, os::REG_SZ);
    EXPECT_EQ(Value(key, u"TeamName")->data, Utf16Bytes(std::u16string(u"Blue") + u'\0'));
    // With every switch off: the 35 plain values and the three switches.
    EXPECT_EQ(Value(key, u"IPv4Transmit.Encapsulation") != nullptr, vista);
    EXPECT_EQ(Value(key, u"RSS") != nullptr, vista);
    // Absent on both releases. On Windows 10 the RSS switch itself is written, but it is off, and
    // details go with a switch only when it is on.
    EXPECT_EQ(Value(key, u"RSS.CapabilitiesFlags"), nullptr);
  }
}

TEST_F(VirtualMiniportRegistryTest, RemovingOneEntryKeepsTheOthersAndTheRecord) {
  Install(sim::DefaultScenario());
  SetKind(0);
  const std::u16string key = RecordKey(u"KWVLANPT640", Physical());
  const char16_t kVirtualC[] = u"{CCCCCCCC-0000-0000-0000-000000000001}";
  // Each add puts its entry first, so the list now reads C, B, A. The rewrite below keeps that
  // order and changes only the spelling of B's entry.
  for (const char16_t* v : {kVirtualA, kVirtualB, kVirtualC}) RegAddVirMiniport(GuidOf(Physical()), GuidOf(v), 0, nullptr);
  // Entries are matched without regard to letter case.
  std::vector<std::u16string> stored = {Entry(kVirtualC), u"\\DEVICE\\" + std::u16string(kVirtualB), Entry(kVirtualA)};
  machine().Registry().SetMultiString(key, u"UpperBindings", stored);
  EXPECT_EQ(RegDelVirMiniport(GuidOf(Physical()), GuidOf(kVirtualB)), 1);
  ASSERT_NE(Value(key, u"UpperBindings"), nullptr) << "the other VLANs stay listed";
  EXPECT_EQ(Value(key, u"UpperBindings")->data, MultiStringBytes({Entry(kVirtualC), Entry(kVirtualA)}));
  EXPECT_NE(Value(key, u"Flags"), nullptr);
  EXPECT_EQ(RegDelVirMiniport(GuidOf(Physical()), GuidOf(kVirtualC)), 1);
  EXPECT_EQ(Value(key, u"UpperBindings")->data, MultiStringBytes({Entry(kVirtualA)}));
  EXPECT_EQ(RegDelVirMiniport(GuidOf(Physical()), GuidOf(kVirtualA)), 1);
  // Taking out the last entry removes the list itself instead of leaving an empty one, and the
  // other values of the record go too. While a VLAN is still listed, Flags has to stay.
  EXPECT_EQ(Value(key, u"UpperBindings"), nullptr);
  EXPECT_EQ(Value(key, u"Flags"), nullptr) << "the last entry takes the record's values with it";
}

// The record has values but no binding list. Removal reports 0, as there was no entry to take out,
// but still clears the flags, name and offload values left behind.
TEST_F(VirtualMiniportRegistryTest, RemovingFromARecordWithoutAListFailsButClearsIt) {
  Install(WithoutRecords());
  SetKind(1);
  const std::u16string key = RecordKey(u"KWTEAMPT640", Physical());
  machine().Registry().SetDword(key, u"Flags", 2);
  machine().Registry().SetString(key, u"TeamName", u"T");
  machine().Registry().SetDword(key, u"IPv4Transmit.Encapsulation", 1);
  EXPECT_EQ(RegDelVirMiniport(GuidOf(Physical()), GuidOf(kVirtualA)), 0);
  EXPECT_EQ(Value(key, u"Flags"), nullptr);
  EXPECT_EQ(Value(key, u"TeamName"), nullptr);
  EXPECT_EQ(Value(key, u"IPv4Transmit.Encapsulation"), nullptr);
  // No record at all: 0, and nothing is created.
  const std::u16string other = RecordKey(u"KWTEAMPT640", Adapter(DefaultAdapters::kUsb).guid);
  EXPECT_EQ(RegDelVirMiniport(GuidOf(Adapter(DefaultAdapters::kUsb).guid), GuidOf(kVirtualA)), 0);
  // Looking for a record must not make one: the key is still missing after the failed removal.
  EXPECT_EQ(machine().Registry().Find(other), nullptr);
}

// A list of virtual miniports that is there but cannot be read is neither
// replaced by the new entry alone nor taken for empty on removal: each
// registry read of the call fails in turn, and the other entries and the
// record's values stay.
TEST_F(VirtualMiniportRegistryTest, AnUnreadableListKeepsItsEntriesAndTheRecord) {
  Install(sim::DefaultScenario());
  SetKind(0);
  const std::u16string key = RecordKey(u"KWVLANPT640", Physical());
  const char16_t kVirtualC[] = u"{CCCCCCCC-0000-0000-0000-000000000001}";
  const std::vector<uint8_t> before = MultiStringBytes({Entry(kVirtualA), Entry(kVirtualB)});
  const std::vector<uint8_t> added = MultiStringBytes({Entry(kVirtualC), Entry(kVirtualA), Entry(kVirtualB)});
  const std::vector<uint8_t> removed = MultiStringBytes({Entry(kVirtualB)});
  struct Case {
    // The two changes the test makes to the same starting list: adding C in front or removing A.
    const char* name;
    bool add;
  };
  for (const Case c : {Case{"add", true}, Case{"remove", false}}) {
    machine().Faults().Clear();
    machine().Registry().SetMultiString(key, u"UpperBindings", {Entry(kVirtualA), Entry(kVirtualB)});
    machine().Registry().SetDword(key, u"Flags", 1);
    // The first pass runs without faults and logs the calls, which gives the number of registry
    // reads to fail. The loop below then adapts by itself if the library reads more or less often.
    machine().Faults().StartCallLog();
    if (c.add) {
      ASSERT_EQ(RegAddVirMiniport(GuidOf(Physical()), GuidOf(kVirtualC), 0, nullptr), 1);
    } else {
      ASSERT_EQ(RegDelVirMiniport(GuidOf(Physical()), GuidOf(kVirtualA)), 1);
    }
    int reads = 0;
    for (const std::string& call : machine().Faults().StopCallLog()) reads += call == "RegQueryValueExW" ? 1 : 0;
    ASSERT_GE(reads, 1) << c.name;
    for (int n = 1; n <= reads; ++n) {
      SCOPED_TRACE(std::string(c.name) + ": read " + std::to_string(n) + " fails");
      // The list and flags are set back before every run, as the run before may have finished its
      // change. Without this a later read would start from a list that already holds C or lacks A.
      machine().Faults().Clear();
      machine().Registry().SetMultiString(key, u"UpperBindings", {Entry(kVirtualA), Entry(kVirtualB)});
      machine().Registry().SetDword(key, u"Flags", 1);
      machine().Faults().FailNthCall("RegQueryValueExW", n, os::ERROR_ACCESS_DENIED);
      const int result = c.add ? RegAddVirMiniport(GuidOf(Physical()), GuidOf(kVirtualC), 0, nullptr)
                               : RegDelVirMiniport(GuidOf(Physical()), GuidOf(kVirtualA));
      // The fault is lifted before the record is read back, so the checks see what is stored and
      // not a failure of their own.
      machine().Faults().Clear();
      const sim::Registry::Value* upper = Value(key, u"UpperBindings");
      ASSERT_NE(upper, nullptr) << "the list is gone";
      const std::vector<uint8_t>& done = c.add ? added : removed;
      // Two states are allowed: the full old list or the full new one. For an add these are A, B
      // and C, A, B. A list with C alone would mean that the unreadable entries were taken for
      // empty.
      EXPECT_TRUE(upper->data == before || upper->data == done) << "entries are lost";
      // A failed read need not fail the call, since the change may still be completed. What counts
      // is that 1 is returned exactly when the new list is stored.
      EXPECT_EQ(result, upper->data == done ? 1 : 0) << "the result says whether the list changed";
      EXPECT_NE(Value(key, u"Flags"), nullptr);
    }
  }
}

// Each member has a record of its own that names the team. Removing the team from one clears that
// record and must leave the other member's list byte for byte as it was.
TEST_F(VirtualMiniportRegistryTest, TwoMembersListingOneTeamAreRemovedFromSeparately) {
  Install(sim::DefaultScenario());
  SetKind(1);
  const std::u16string team = Adapter(DefaultAdapters::kTeamVirtual).guid;
  const std::u16string other = RecordKey(u"KWTEAMPT640", Adapter(DefaultAdapters::kPcieRevB).guid);
  const std::vector<uint8_t> before = Value(other, u"UpperBindings")->data;
  EXPECT_EQ(RegDelVirMiniport(GuidOf(Physical()), GuidOf(team)), 1);
  EXPECT_EQ(Value(RecordKey(u"KWTEAMPT640", Physical()), u"UpperBindings"), nullptr);
  ASSERT_NE(Value(other, u"UpperBindings"), nullptr);
  EXPECT_EQ(Value(other, u"UpperBindings")->data, before);
}

TEST_F(VirtualMiniportRegistryTest, QueryOpensOnlyAndComparesCaseSensitively) {
  Install(sim::DefaultScenario());
  SetKind(0);
  const std::u16string usb = Adapter(DefaultAdapters::kUsb).guid;
  const std::u16string vlan = Adapter(DefaultAdapters::kVlanVirtual).guid;
  EXPECT_EQ(RegQueryVirMiniport(GuidOf(usb), GuidOf(vlan)), 1) << "the built-in record uses the \\Device\\ spelling";
  // The same entry in capitals is no longer found by the query, although removal, as tested above,
  // ignores letter case. A record written with another spelling can therefore be removed but not
  // looked up.
  machine().Registry().SetMultiString(RecordKey(u"KWVLANPT640", usb), u"UpperBindings", {u"\\DEVICE\\" + vlan});
  EXPECT_EQ(RegQueryVirMiniport(GuidOf(usb), GuidOf(vlan)), 0);
  const size_t mark = TraceMark();
  EXPECT_EQ(RegQueryVirMiniport(GuidOf(Physical()), GuidOf(vlan)), 0);
  // The adapter has no VLAN record, and the query may only try to open one. Creating the key would
  // leave an empty record behind after a mere question.
  for (const sim::TraceEvent& e : EventsSince(mark)) EXPECT_NE(e.kind, "registry_create_key") << e.text;
  EXPECT_EQ(machine().Registry().Find(RecordKey(u"KWVLANPT640", Physical())), nullptr);
}

TEST_F(VirtualMiniportRegistryTest, SearchCountsThePresentVirtualMiniportsOfTheKind) {
  for (const char* release : {"win10", "xp"}) {
    SCOPED_TRACE(release);
    sim::Scenario scenario = sim::DefaultScenario();
    ASSERT_TRUE(sim::ApplyWindowsRelease(release, &scenario.os));
    Install(scenario);
    LanoricGuid list[LANORIC_MAX_KNOWN_VIRTUAL_MINIPORTS] = {};
    SetKind(0);
    // The default machine has one miniport of each kind, so a count of 1 with the right GUID shows
    // that the other kind was left out.
    ASSERT_EQ(GetVirtualAdapterNumber(list), 1);
    EXPECT_EQ(TextOf(list[0]), Adapter(DefaultAdapters::kVlanVirtual).guid);
    SetKind(1);
    ASSERT_EQ(GetVirtualAdapterNumber(list), 1);
    EXPECT_EQ(TextOf(list[0]), Adapter(DefaultAdapters::kTeamVirtual).guid);
  }
}

TEST_F(VirtualMiniportRegistryTest, HiddenVirtualMiniportsAreNotCounted) {
  sim::Scenario scenario = sim::DefaultScenario();
  // The miniport stays installed and is only marked hidden, which is enough to bring the count
  // from 1 to 0.
  scenario.adapters[DefaultAdapters::kVlanVirtual].hiddenInDeviceManager = true;
  Install(scenario);
  SetKind(0);
  LanoricGuid list[LANORIC_MAX_KNOWN_VIRTUAL_MINIPORTS] = {};
  EXPECT_EQ(GetVirtualAdapterNumber(list), 0);
}

// Shows how a new miniport is recognised: the known ones are listed first, one more is installed,
// and the search returns the one that is not in the list. The expected number of miniports decides
// whether it looks at all or reports that the device has not appeared yet.
TEST_F(VirtualMiniportRegistryTest, SearchFindsTheMiniportThatIsNotKnown) {
  Install(sim::DefaultScenario());
  SetKind(0);
  LanoricGuid known[LANORIC_MAX_KNOWN_VIRTUAL_MINIPORTS] = {};
  ASSERT_EQ(GetVirtualAdapterNumber(known), 1);
  sim::AdapterSpec added;
  added.kind = sim::AdapterKindSpec::VlanVirtual;
  added.guid = kVirtualA;
  ASSERT_NE(machine().Inventory().Install(added), 0u);
  LanoricGuid found{};
  size_t mark = TraceMark();
  // Two are expected, the VLAN of the default machine and the added one. Both are present, so the
  // search succeeds at once and without a pause.
  EXPECT_EQ(GetVirtualMiniportGUID(GuidOf(Physical()), &found, 2, known), 1);
  EXPECT_EQ(TextOf(found), kVirtualA);
  EXPECT_TRUE(SleepsSince(mark).empty());
  // Expecting more than are present: 0 after two seconds.
  mark = TraceMark();
  EXPECT_EQ(GetVirtualMiniportGUID(GuidOf(Physical()), &found, 3, known), 0);
  EXPECT_EQ(SleepsSince(mark), (std::vector<uint32_t>{2000}));
  // Expected count 1 and no known list: the last one of the walk.
  EXPECT_EQ(GetVirtualMiniportGUID(GuidOf(Physical()), &found, 1, nullptr), 1);
  // With nothing to leave out, the walk ends on the miniport installed last, and that one is
  // returned.
  EXPECT_EQ(TextOf(found), kVirtualA);
}

// One id for each member, in the order of the default machine's adapters, and the value that all
// of them must share afterwards.
struct TeamIdRow {
  const char* name;
  std::vector<int> teamIds;  // -1: no TeamID value
  uint32_t smallest;
};

// Gives the members of a team one common id and later restores their own. From 7 and 3 both get 3,
// with 7 and 3 saved in OTeamID, and the reload brings 7 and 3 back. When no member has an id, the
// common value is 9999.
TEST_F(VirtualMiniportRegistryTest, XpTeamIdsTakeTheSmallestAndComeBack) {
  const TeamIdRow rows[] = {
      {"two ids", {7, 3}, 3},
      {"none has an id", {-1, -1}, 9999},
      {"one has an id", {-1, 12}, 12},
  };
  const std::u16string base = u"SYSTEM\\CurrentControlSet\\Services\\KWLTEAMING\\Parameters\\Adapters\\";
  for (const TeamIdRow& row : rows) {
    SCOPED_TRACE(row.name);
    Install(sim::DefaultScenario());
    std::u16string ids;
    for (size_t i = 0; i < row.teamIds.size(); ++i) {
      const std::u16string id = Adapter(i).guid;
      // The key is made in any case, so a row with -1 tests a record that exists without a TeamID
      // and not a missing record.
      machine().Registry().Create(base + id);
      if (row.teamIds[i] >= 0) machine().Registry().SetDword(base + id, u"TeamID", static_cast<uint32_t>(row.teamIds[i]));
      ids += id + u'\0';
    }
    ids += u'\0';
    EXPECT_EQ(RegAddTeamID(ids.c_str()), 1);
    for (size_t i = 0; i < row.teamIds.size(); ++i) {
      const std::u16string key = base + Adapter(i).guid;
      EXPECT_EQ(Value(key, u"TeamID")->data, testing_support::MachineTest::Le32(row.smallest));
      if (row.teamIds[i] < 0) {
        // A member without an id has nothing to save, and no OTeamID may be invented for it. The
        // reload uses its absence to leave that member alone.
        EXPECT_EQ(Value(key, u"OTeamID"), nullptr);
      } else {
        EXPECT_EQ(Value(key, u"OTeamID")->data, Le32(static_cast<uint32_t>(row.teamIds[i])));
      }
    }
    EXPECT_EQ(RegReloadTeamID(ids.c_str()), 1);
    for (size_t i = 0; i < row.teamIds.size(); ++i) {
      // Members that had an id get it back; the others keep the shared one. In the row with -1 and
      // 12 the first member therefore stays at 12 after the reload and does not return to having
      // no id.
      const uint32_t expected = row.teamIds[i] >= 0 ? static_cast<uint32_t>(row.teamIds[i]) : row.smallest;
      EXPECT_EQ(Value(base + Adapter(i).guid, u"TeamID")->data, Le32(expected));
    }
  }
}

}  // namespace
