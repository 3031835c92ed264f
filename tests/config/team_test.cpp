// Making and dissolving teams on the simulated machine: the device console's
// install, the members' team records with the offload their members share,
// the team address, the restarts, the adapter list afterwards, and removal
// that leaves any other team in place.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "api/lanoric.h"
#include "config/config_fixture.h"
#include "config/team_creation.h"
#include "sim/device_inventory.h"
#include "sim/text.h"

namespace {

using config_testing::ConfigTest;
using config_testing::GuidOf;
using config_testing::MultiStringBytes;
using config_testing::TextOf;
using config_testing::Utf16Bytes;
using testing_support::DefaultAdapters;

// The trailing backslash lets RecordOf append a member's GUID directly. The service name in the
// path is the one the team driver has on the default machine's Windows release. The Windows XP
// test below needs another service name and builds its own prefix, so RecordOf must not be used
// there.
constexpr char16_t kTeamRecords[] = u"SYSTEM\\CurrentControlSet\\Services\\KWTEAMPT640\\Parameters\\Adapters\\";
constexpr char16_t kMemberA[] = u"{6A1F0C33-2B7D-4E18-9C42-7F3B5D9E0A61}";
constexpr char16_t kMemberB[] = u"{9E4B2D71-5C08-4A3F-B6E1-0D8C7A2F5B72}";
// The members' slots in the scenario below.
constexpr size_t kSlotA = 5;
// Slots 5 and 6 hold because TwoSpareAdapters appends member A and then member B behind the
// adapters of the default scenario, which fill slots 0 to 4. Adding an adapter to the default
// scenario, or swapping the two add calls, means changing these numbers too.
constexpr size_t kSlotB = 6;

// What varies between the two members of a scenario. The rows below fill it by position, so the
// order of the fields matters. {"rev-b", "checksum", 4} is a rev-b chip limited to checksum
// offload with four receive queues, while "none" takes all task offload away and a queue count of
// 0 takes receive-side scaling away.
struct MemberFacts {
  const char* chip;
  const char* offload;  // "" = the chip's
  int rssQueues;        // -1 = the chip's
};

// The default machine with two more PCI Express adapters and the keys the
// diagnostic application keeps its marker in.
sim::Scenario TwoSpareAdapters(MemberFacts a = {"rev-b", "", 4}, MemberFacts b = {"rev-d", "", 4}) {
  sim::Scenario scenario = sim::DefaultScenario();
  auto add = [&](const char16_t* guid, const MemberFacts& facts, const char16_t* connection, const char* ip) {
    sim::AdapterSpec adapter;
    adapter.kind = sim::AdapterKindSpec::PciExpress;
    adapter.chip = facts.chip;
    adapter.guid = guid;
    adapter.offload = facts.offload;
    adapter.rssQueues = facts.rssQueues;
    adapter.connectionName = connection;
    adapter.ipAddress = ip;
    scenario.adapters.push_back(adapter);
  };
  add(kMemberA, a, u"Ethernet 6", "192.0.2.61");
  add(kMemberB, b, u"Ethernet 7", "192.0.2.62");
  // The keys are made without values, so CreateTeaming is absent until a creation writes it. That
  // lets the test of the full list tell a refused creation, which leaves no value at all, from a
  // finished removal, which leaves a '0'.
  for (const char16_t* path : {u"SOFTWARE\\4A50Diag", u"SOFTWARE\\Wow6432Node\\4A50Diag"}) {
    sim::RegistryEntry key;
    key.path = path;
    key.keyOnly = true;
    scenario.registry.push_back(key);
  }
  // Runs last so that it sees the two added adapters and the marker keys along with the default
  // ones.
  sim::CompleteScenario(&scenario);
  return scenario;
}

// Builds the list format API_AddTeam reads: each id followed by a zero character, then one more
// zero to end the list. Two GUIDs of 38 characters give 38 + 1 + 38 + 1 + 1 = 79 characters. With
// no ids, just the closing zero is left, which is the empty list the refusal test passes.
std::u16string MemberList(std::initializer_list<std::u16string_view> ids) {
  std::u16string list;
  for (std::u16string_view id : ids) {
    list += id;
    list += char16_t(0);
  }
  list += char16_t(0);
  return list;
}

// The pointer borrows the string's buffer, so the string has to outlive the call it is passed to.
// The cast relies on LanoricWChar having the size of char16_t. Zero characters inside a member
// list survive, because the pointer reaches the whole buffer and the reader stops at the double
// zero.
const LanoricWChar* W(const std::u16string& text) { return reinterpret_cast<const LanoricWChar*>(text.c_str()); }

// Adds to the shared fixture what these tests read back after a creation or removal: registry
// values in several forms, the team miniports present and entries of the adapter list. The
// registry helpers report an absent value through their result instead of failing, so one
// expectation can cover both the value and its presence.
class TeamTest : public ConfigTest {
 protected:
  // Only joins the path; it does not check that the record exists. A read through a record that is
  // not there shows up as nullptr, nullopt or an empty result in the helpers below.
  std::u16string RecordOf(std::u16string_view member) { return kTeamRecords + std::u16string(member); }

  // An absent value and one that is not four bytes long both give nullopt. That is why a
  // comparison such as Dword(record, u"Flags") with 2u fails on a missing value, and why a row can
  // expect nullopt to state that nothing was written. The copy takes the host's byte order, so the
  // stored bytes 2, 0, 0, 0 read as 2 on a little-endian host.
  std::optional<uint32_t> Dword(std::u16string_view key, std::u16string_view name) {
    const sim::Registry::Value* value = Value(key, name);
    if (value == nullptr || value->data.size() != 4) return std::nullopt;
    uint32_t word = 0;
    std::memcpy(&word, value->data.data(), 4);
    return word;
  }
  // An absent value and an empty one look the same here. Expectations that something is absent
  // therefore go through Value and compare with nullptr.
  std::vector<uint8_t> Bytes(std::u16string_view key, std::u16string_view name) {
    const sim::Registry::Value* value = Value(key, name);
    return value == nullptr ? std::vector<uint8_t>{} : value->data;
  }
  // Turns a stored UTF-16 string into plain text by keeping the low byte of each character and
  // stopping at the first zero character. This is right for ASCII only, which is enough for the
  // hexadecimal address and the digits read with it. An absent value gives an empty string.
  std::string Text(std::u16string_view key, std::u16string_view name) {
    std::vector<uint8_t> bytes = Bytes(key, name);
    std::string text;
    // Testing i + 1 keeps the pair inside the data, so a single odd byte at the end is ignored and
    // an empty vector is never indexed.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      if (bytes[i] == 0 && bytes[i + 1] == 0) break;
      text.push_back(static_cast<char>(bytes[i]));
    }
    return text;
  }

  // The team virtual miniports present, in device order.
  std::vector<std::u16string> Teams() {
    std::vector<std::u16string> teams;
    for (const sim::DeviceNode& node : machine().Inventory().Nodes()) {
      // Both conditions matter: a node that is no longer present must not count as a team, or the
      // comparison with the list taken before a creation would not hold after the removal.
      if (node.present && node.adapter.kind == sim::AdapterKindSpec::TeamVirtual) teams.push_back(node.adapter.guid);
    }
    return teams;
  }
  // The team made by the last creation: the one not in `before`.
  std::u16string NewTeam(const std::vector<std::u16string>& before) {
    // Depends on `before` being read ahead of the creation. The result is empty when no team was
    // added, so callers check that before they build registry paths or command lines from it. If
    // several teams were new, the first in device order would be returned.
    for (const std::u16string& team : Teams()) {
      if (std::find(before.begin(), before.end(), team) == before.end()) return team;
    }
    return {};
  }

  // Returns the API's own result, 1 for a team made and 0 for a refusal or failure. Both strings
  // are always real here; the refusal test calls API_AddTeam itself because it has to pass null
  // pointers.
  int AddTeam(const std::u16string& name, int aggregation, const std::u16string& members) {
    return API_AddTeam(W(name), aggregation, W(members));
  }

  // The name is relative to the working directory, which is where the tool dumps of these tests
  // land. Binary mode keeps line ends as written so that the text can be compared exactly. A file
  // that cannot be opened reads as an empty string.
  std::string ReadFileHere(const char* name) {
    std::ifstream file(name, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
  }

  // Index of the team entry named `name` in list(), or -1.
  int TeamEntry(std::u16string_view name) {
    // Reads the list as it stands, so OpenAndList has to run again after each change to the teams.
    // The kind is tested along with the description because an adapter of another kind could carry
    // similar text.
    for (uint32_t k = 0; k < list().AdapterCount; ++k) {
      // A team entry's description is its name and a line end.
      if (list().EntryKind[k] == LANORIC_ENTRY_TEAM && DescriptionOf(list(), k) == std::u16string(name) + u"\n") {
        // Returned as int so that it can be compared directly with ParentIndex and so that -1 can
        // mean not found.
        return static_cast<int>(k);
      }
    }
    return -1;
  }
  // Takes the first entry whose description matches exactly, whatever its kind, or -1. It serves
  // entries whose description has no added line end, such as a team's virtual adapter.
  int EntryOf(std::u16string_view description) {
    for (uint32_t k = 0; k < list().AdapterCount; ++k) {
      if (DescriptionOf(list(), k) == description) return static_cast<int>(k);
    }
    return -1;
  }
};

// Follows one team through its whole life on a machine that already has another: creation with the
// exact tools and pauses, the records and addresses written, the adapter list, then removal. The
// default team's member record is saved at the start and compared at the end, because both teams
// keep their records under the same driver.
TEST_F(TeamTest, ATeamOfTwoIsMadeListedAndRemovedLeavingTheOtherTeam) {
  Install(TwoSpareAdapters());
  const std::vector<std::u16string> before = Teams();
  ASSERT_EQ(before.size(), 1u) << "the default machine's team";
  const std::u16string defaultTeamEntry = u"\\Device\\" + Adapter(DefaultAdapters::kTeamVirtual).guid;
  const std::vector<uint8_t> defaultRecord = Bytes(RecordOf(Adapter(DefaultAdapters::kPcieRevA).guid), u"UpperBindings");
  ASSERT_EQ(defaultRecord, MultiStringBytes({defaultTeamEntry}));

  // Marks the place in the trace from which commands, pauses and waits are counted. It comes after
  // the install, so only what the creation itself does is compared.
  const size_t mark = TraceMark();
  ASSERT_EQ(AddTeam(u"Team 2", 1, MemberList({kMemberA, kMemberB})), 1);
  const std::u16string team = NewTeam(before);
  ASSERT_FALSE(team.empty()) << "the device console installed a team miniport";
  const std::string teamText = sim::Utf16ToUtf8(team);

  // The tools, in order: the install, the members and the team stopped, the
  // bind tool's list and its disable pass, everything started again.
  const std::string a = sim::Utf16ToUtf8(kMemberA);
  const std::string b = sim::Utf16ToUtf8(kMemberB);
  const std::vector<std::string> commands = CommandLinesSince(mark);
  const std::string tools = "\"C:\\windows\\system32\\";
  // One query of the bind tool, for one protocol and one member. For ms_tcpip and member A it
  // gives "kwnbind.exe /cb /b ms_tcpip /b2 ms_tcpip->{6A1F...} /b3 bsts.txt". Three protocols for
  // two members make the six checks in the list below.
  auto check = [](const std::string& protocol, const std::string& member) {
    return "kwnbind.exe /cb /b " + protocol + " /b2 " + protocol + "->" + member + " /b3 bsts.txt";
  };
  const std::vector<std::string> wanted = {
      tools + "DEVCON.EXE\" INSTALL IM\\KWTEAMPT\\KwTeam640.inf KWN_TEAMMP",
      tools + "nictogv6.exe\"  /dnicdrv /nicid " + a,
      tools + "nictogv6.exe\"  /dnicdrv /nicid " + b,
      tools + "nictogv6.exe\"  /dnicdrv /nicid " + teamText,
      "kwnbind.exe /sb /b pt.txt",
      check("ms_tcpip", a),
      check("ms_tcpip6", a),
      check("kwn_vlanpt", a),
      check("ms_tcpip", b),
      check("ms_tcpip6", b),
      check("kwn_vlanpt", b),
      "kwnbind.exe /mub /b newubnd.txt",
      tools + "nictogv6.exe\"  /enicdrv /nicid " + a,
      tools + "nictogv6.exe\"  /enicdrv /nicid " + b,
      tools + "nictogv6.exe\"  /enicdrv /nicid " + teamText,
  };
  // The whole sequence is compared, so a tool that is missing, extra or out of order fails here,
  // and so does a change in spacing such as the two blanks before /dnicdrv. Members come in the
  // order of the list given to AddTeam, with the team behind them both when stopping and when
  // starting.
  EXPECT_EQ(commands, wanted);
  // Each restart's marker is looked for every second (the tool runs two);
  // the two looks for the team are a second apart; four seconds pass
  // before the team starts.
  EXPECT_EQ(SleepsSince(mark), (std::vector<uint32_t>{1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000,
                                                       4000, 1000, 1000}));
  // The device console's install is waited for at most ten seconds.
  std::vector<uint32_t> waits;
  // Only waits of 10000 ms are collected; waits of other lengths belong to other steps and are
  // passed over. Exactly one has to remain, so a second install attempt with the same limit would
  // fail the test as well.
  for (const sim::TraceEvent& e : EventsSince(mark)) {
    if (e.kind == "wait" && e.code == 10000) waits.push_back(e.code);
  }
  EXPECT_EQ(waits, (std::vector<uint32_t>{10000}));

  // Each member's record: the team first in UpperBindings, its type, name
  // and the offload both members share.
  for (const char16_t* member : {kMemberA, kMemberB}) {
    SCOPED_TRACE(sim::Utf16ToUtf8(member));
    const std::u16string record = RecordOf(member);
    // A record holding just this one entry also shows that the new team did not pick up the
    // default team's entry. The value is a list of strings in which the device name is the team's
    // GUID behind \Device\.
    EXPECT_EQ(Bytes(record, u"UpperBindings"), MultiStringBytes({u"\\Device\\" + team}));
    EXPECT_EQ(Dword(record, u"Flags"), 2u);
    EXPECT_EQ(Dword(record, u"LAType"), 1u);
    std::vector<uint8_t> name = Utf16Bytes(u"Team 2");
    // The stored name includes its terminating zero character, which is two bytes in UTF-16. "Team
    // 2" is six characters, so the value has 6 * 2 + 2 = 14 bytes.
    name.push_back(0);
    name.push_back(0);
    EXPECT_EQ(Bytes(record, u"TeamName"), name);
    EXPECT_EQ(Dword(record, u"LsoV2.IPv4.MaxOffLoadSize"), 64000u);
    EXPECT_EQ(Dword(record, u"IPv4Transmit.TcpChecksum"), 1u);
    EXPECT_EQ(Dword(record, u"IPsecV1"), 1u);
    EXPECT_EQ(Dword(record, u"IPsecV1.IPv4AH.Md5"), 1u);
    EXPECT_EQ(Dword(record, u"IPsecV2"), 1u);
    EXPECT_EQ(Dword(record, u"IPsecV2.SaOffloadCapacity"), 1024u);
    EXPECT_EQ(Dword(record, u"RSS"), 1u);
    // A queue count appears because both members have four. Members with different counts get no
    // such value, as the merge table below shows.
    EXPECT_EQ(Dword(record, u"RSS.NumberOfReceiveQueues"), 4u);
    EXPECT_EQ(Text(DriverKeyOf(member), u"PowerDownPll"), "0");
  }

  // One generated address on the members and the team: the maker's prefix
  // and the tick count.
  const std::string address = Text(DriverKeyOf(team), u"NetworkAddress");
  ASSERT_EQ(address.size(), 12u);
  // The text is six bytes written as hexadecimal digits. The first three are fixed and can be
  // compared; the other three come from the tick count, so the test checks only that team and
  // members share them.
  EXPECT_EQ(address.substr(0, 6), "007d2e");
  // Twelve digits and the terminator at two bytes each give 26 bytes. Text stops at the terminator
  // and could not show that it was stored.
  EXPECT_EQ(Bytes(DriverKeyOf(team), u"NetworkAddress").size(), 26u);
  EXPECT_EQ(Text(DriverKeyOf(kMemberA), u"NetworkAddress"), address);
  EXPECT_EQ(Text(DriverKeyOf(kMemberB), u"NetworkAddress"), address);

  // The marker is stored as single bytes, the digit and a zero, not as UTF-16. Creation writes '1'
  // to both the native key and its 32-bit view.
  EXPECT_EQ(Bytes(u"SOFTWARE\\4A50Diag", u"CreateTeaming"), (std::vector<uint8_t>{'1', 0}));
  EXPECT_EQ(Bytes(u"SOFTWARE\\Wow6432Node\\4A50Diag", u"CreateTeaming"), (std::vector<uint8_t>{'1', 0}));
  EXPECT_FALSE(NodeOf(kMemberA)->disabled);
  EXPECT_FALSE(NodeOf(team)->disabled);

  // The adapter list shows both teams with their members.
  OpenAndList();
  const int team1 = TeamEntry(u"Team 1");
  const int team2 = TeamEntry(u"Team 2");
  ASSERT_GE(team1, 0);
  ASSERT_GE(team2, 0);
  std::vector<std::u16string> members2;
  for (uint32_t k = 0; k < list().AdapterCount; ++k) {
    // An entry's parent is the index of its team's entry in the same list, so the comparison holds
    // only for indexes looked up after this OpenAndList.
    if (list().ParentIndex[k] == team2) members2.push_back(DescriptionOf(list(), k));
  }
  // The two members and the team's own virtual adapter.
  EXPECT_EQ(members2, (std::vector<std::u16string>{Adapter(kSlotA).description, Adapter(kSlotB).description,
                                                   NodeOf(team)->adapter.description}));
  EXPECT_EQ(list().EntryKind[EntryOf(NodeOf(team)->adapter.description)], LANORIC_ENTRY_VIRTUAL_ADAPTER);
  // Entries 0 and 1 are the default machine's own members. They must still hang under Team 1, even
  // though a second team has joined the list.
  EXPECT_EQ(list().ParentIndex[0], team1);
  EXPECT_EQ(list().ParentIndex[1], team1);

  // Removal: the members lose their records and the team address, the
  // team miniport goes, the default team stays as it was.
  const size_t removal = TraceMark();
  // The API takes the binary GUID, so the text form read from the device node is converted first.
  const LanoricGuid teamGuid = GuidOf(team);
  EXPECT_EQ(API_DelTeamVirMiniportByGuid(&teamGuid), 1);
  for (const char16_t* member : {kMemberA, kMemberB}) {
    SCOPED_TRACE(sim::Utf16ToUtf8(member));
    EXPECT_EQ(Value(RecordOf(member), u"UpperBindings"), nullptr);
    // Several kinds of value are looked up, the type flags, the name and an offload switch,
    // because removing only the binding list would leave a record that still described a team.
    EXPECT_EQ(Value(RecordOf(member), u"Flags"), nullptr);
    EXPECT_EQ(Value(RecordOf(member), u"TeamName"), nullptr);
    EXPECT_EQ(Value(RecordOf(member), u"IPsecV1"), nullptr);
    EXPECT_EQ(Value(DriverKeyOf(member), u"NetworkAddress"), nullptr);
    EXPECT_FALSE(NodeOf(member)->disabled);
  }
  EXPECT_EQ(Teams(), before);
  // Compared byte for byte with the record saved before the second team existed, for both default
  // members, so neither the creation nor the removal may have touched them.
  EXPECT_EQ(Bytes(RecordOf(Adapter(DefaultAdapters::kPcieRevA).guid), u"UpperBindings"), defaultRecord);
  EXPECT_EQ(Bytes(RecordOf(Adapter(DefaultAdapters::kPcieRevB).guid), u"UpperBindings"), defaultRecord);
  // The kind is back at -1, meaning none chosen. The record functions and the search do nothing in
  // that state, so a removal that left it set would change what later calls do.
  EXPECT_EQ(lanoric::State().virtualAdapterKind, -1);
  EXPECT_EQ(Bytes(u"SOFTWARE\\4A50Diag", u"CreateTeaming"), (std::vector<uint8_t>{'0', 0}));
  const std::vector<std::string> removalCommands = CommandLinesSince(removal);
  ASSERT_GE(removalCommands.size(), 3u) << ::testing::PrintToString(removalCommands);
  // The size is asserted first so that index 0 is valid. The team miniport has to be the first
  // thing stopped when a team is taken down.
  EXPECT_NE(removalCommands[0].find("/dnicdrv /nicid " + teamText), std::string::npos);

  OpenAndList();
  EXPECT_EQ(TeamEntry(u"Team 2"), -1);
  EXPECT_GE(TeamEntry(u"Team 1"), 0);
}

// Two members and the values expected in the records of both. The fields follow the table's
// columns in order. An empty queues means that the value must be absent, which is different from a
// stored zero.
struct MergeRow {
  const char* name;
  MemberFacts a, b;
  uint32_t tcpChecksum;  // IPv4Transmit.TcpChecksum
  uint32_t lsoV1Size;    // LsoV1.IPv4.MaxOffLoadSize
  uint32_t lsoV2Size;    // LsoV2.IPv4.MaxOffLoadSize
  uint32_t ipsecV1, ipsecV2, rss;
  std::optional<uint32_t> queues;  // RSS.NumberOfReceiveQueues, written only with RSS on
};

// Each row builds a team from two differing members and reads the merged offload from both
// records. Offload sizes and switches fall to what the weaker member has: a checksum-only partner
// leaves the first large-send size at 64000 but brings the second to 0 and turns IPsec off.
// Scaling is judged apart from that, so a partner without task offload keeps RSS at 1. Queue
// counts of 4 and 2 are not reduced to 2; RSS goes to 0 instead. The checksum-only member is tried
// in both positions because the merge must not depend on order.
TEST_F(TeamTest, TheTeamOffersOnlyWhatEveryMemberCan) {
  const MergeRow rows[] = {
      {"two full members", {"rev-b", "", 4}, {"rev-d", "", 4}, 1, 64000, 64000, 1, 1, 1, 4u},
      {"receive queues differ", {"rev-b", "", 4}, {"rev-d", "", 2}, 1, 64000, 64000, 1, 1, 0, std::nullopt},
      {"a checksum-only member last", {"rev-b", "", 4}, {"rev-b", "checksum", 4}, 1, 64000, 0, 0, 0, 1, 4u},
      {"a checksum-only member first", {"rev-b", "checksum", 4}, {"rev-b", "", 4}, 1, 64000, 0, 0, 0, 1, 4u},
      {"a member without task offload", {"rev-b", "", 4}, {"rev-b", "none", 4}, 0, 0, 0, 0, 0, 1, 4u},
      {"a member without receive-side scaling", {"rev-b", "", 4}, {"rev-b", "", 0}, 1, 64000, 64000, 1, 1, 0,
       std::nullopt},
      {"neither offload nor scaling on the first", {"rev-c", "", 0}, {"rev-b", "", 4}, 0, 0, 0, 0, 0, 0, std::nullopt},
  };
  for (const MergeRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh machine for each row, since a team and its records left from the row before would
    // add to what is read here.
    Install(TwoSpareAdapters(row.a, row.b));
    ASSERT_EQ(AddTeam(u"T", 1, MemberList({kMemberA, kMemberB})), 1);
    for (const char16_t* member : {kMemberA, kMemberB}) {
      const std::u16string record = RecordOf(member);
      EXPECT_EQ(Dword(record, u"IPv4Transmit.TcpChecksum"), row.tcpChecksum);
      EXPECT_EQ(Dword(record, u"LsoV1.IPv4.MaxOffLoadSize"), row.lsoV1Size);
      EXPECT_EQ(Dword(record, u"LsoV2.IPv4.MaxOffLoadSize"), row.lsoV2Size);
      EXPECT_EQ(Dword(record, u"IPsecV1"), row.ipsecV1);
      EXPECT_EQ(Dword(record, u"IPsecV2"), row.ipsecV2);
      EXPECT_EQ(Dword(record, u"RSS"), row.rss);
      // The detailed values of a feature are written only while its switch is on. Presence has to
      // match the switch in both directions, so a stale or needless detail fails as much as a
      // missing one.
      EXPECT_EQ(Value(record, u"IPsecV1.IPv4AH.Md5") != nullptr, row.ipsecV1 != 0);
      EXPECT_EQ(Value(record, u"IPsecV2.Encapsulation") != nullptr, row.ipsecV2 != 0);
      EXPECT_EQ(Dword(record, u"RSS.NumberOfReceiveQueues"), row.queues);
    }
  }
}

// Field (word offset, first bit) of a 2-bit capability, set in a 144-byte
// revision-2 answer.
std::vector<uint8_t> Answer(uint8_t offset, int bit, uint32_t value) {
  // Everything apart from the header bytes and the one field stays zero, so a merged result can
  // only come from that field. Offset 8, bit 4 and value 1 give the word 0x10, hence byte 8 is
  // 0x10 and bytes 9 to 11 are zero.
  std::vector<uint8_t> answer(144, 0);
  answer[0] = 0xA7;
  answer[1] = 2;
  const uint32_t word = value << bit;
  // Writes the word lowest byte first whatever the host's order. For 65536 at offset 84 the bytes
  // are 0, 0, 1, 0, so only byte 86 is set.
  for (int i = 0; i < 4; ++i) answer[offset + i] = static_cast<uint8_t>(word >> (8 * i));
  return answer;
}

// One field of the answer, the values two members report for it and the value the team must end
// with. A size takes a full word, so its row uses bit 0 and the value is not shifted.
struct MinimumRow {
  const char* field;
  uint8_t offset;
  int bit;
  uint32_t first, second, merged;
};

TEST_F(TeamTest, EachSharedFieldIsTheMembersSmallestWhicheverComesLast) {
  // The TCP checksums and large-send TCP options are no exception: a team
  // that took the last member's value would hand work to a member that
  // cannot do it.
  const MinimumRow rows[] = {
      {"IPv4Transmit.TcpChecksum", 8, 4, 1, 0, 0},  {"IPv4Transmit.TcpChecksum", 8, 4, 0, 1, 0},
      {"IPv4Receive.TcpChecksum", 16, 4, 3, 1, 1},  {"LsoV1.IPv4.TcpOptions", 48, 0, 0, 2, 0},
      {"IPv4Transmit.UdpChecksum", 8, 6, 2, 1, 1},  {"IPv6Receive.TcpChecksum", 32, 4, 1, 3, 1},
      {"LsoV2.IPv4.MaxOffLoadSize", 84, 0, 65536, 32000, 32000},
  };
  Install(sim::DefaultScenario());
  for (const MinimumRow& row : rows) {
    SCOPED_TRACE(std::string(row.field) + " " + std::to_string(row.first) + "/" + std::to_string(row.second));
    // Passing true has to start the merge afresh, because the machine is not installed again
    // between rows. The large-send options row leaves the word at offset 8 zero, and the next row
    // expects 1 from 2 and 1 there. A minimum taken against the leftover would give 0.
    lanoric::MergeOffloadAnswer(Answer(row.offset, row.bit, row.first).data(), true);
    lanoric::MergeOffloadAnswer(Answer(row.offset, row.bit, row.second).data(), false);
    uint32_t word = 0;
    std::memcpy(&word, lanoric::State().teamOffload + row.offset, 4);
    // Sizes are compared as whole words, the other fields as the two bits starting at row.bit. For
    // the receive checksum row the members report 3 and 1, and bits 4 and 5 of the merged word
    // must read 1.
    EXPECT_EQ(row.offset == 84 ? word : (word >> row.bit) & 3, row.merged);
  }
}

// Checks both outputs of the offload queries made while a team is built: the text appended to
// b.txt and the lines printed. The file is given a line beforehand, so a creation that overwrote
// it would be noticed.
TEST_F(TeamTest, EveryMemberQueryAppendsToTheDumpFileAndPrintsItsAnswers) {
  Install(TwoSpareAdapters({"rev-b", "checksum", 4}, {"rev-c", "", 0}));
  { std::ofstream("b.txt") << "earlier run\n"; }
  testing::internal::CaptureStdout();
  ASSERT_EQ(AddTeam(u"T", 0, MemberList({kMemberA, kMemberB})), 1);
  const std::string printed = testing::internal::GetCapturedStdout();
  // The checksum-only member's revision-1 answer and its RSS answer; the
  // 10/100 member offers neither and adds nothing.
  const std::string dump =
      "earlier run\n"
      "IPv4Transmit.IpOptionsSupported 1\nIPv4Transmit.TcpOptionsSupported 1\nIPv4Transmit.TcpChecksum 1\n"
      "IPv4Transmit.UdpChecksum 1\nIPv4Transmit.IpChecksum 1\n\n"
      "IPv4Receive.Encapsulation 2\nIPv4Receive.IpOptionsSupported 1\nIPv4Receive.TcpOptionsSupported 1\n"
      "IPv4Receive.TcpChecksum 1\nIPv4Receive.UdpChecksum 1\nIPv4Receive.IpChecksum 1\n\n"
      "IPv6Transmit.Encapsulation 2\nIPv6Transmit.IpExtensionHeadersSupported 1\nIPv6Transmit.TcpOptionsSupported 1\n"
      "IPv6Transmit.TcpChecksum 1\nIPv6Transmit.UdpChecksum 1\n\n"
      "IPv6Receive.Encapsulation 2\nIPv6Receive.IpExtensionHeadersSupported 1\nIPv6Receive.TcpOptionsSupported 1\n"
      "IPv6Receive.TcpChecksum 1\nIPv6Receive.UdpChecksum 1\n\n"
      "LsoV1.IPv4.Encapsulation 2\nLsoV1.IPv4.MaxOffLoadSize 64000\nLsoV1.IPv4.MinSegmentCount 2\n"
      "LsoV1.IPv4.TcpOptions 1\nLsoV1.IPv4.IpOptions 1\n\n"
      "LsoV2.IPv4.Encapsulation 0\nLsoV2.IPv4.MaxOffLoadSize 0\nLsoV2.IPv4.MinSegmentCount 0\n"
      "LsoV2.IPv6.Encapsulation 0\nLsoV2.IPv6.MaxOffLoadSize 0\nLsoV2.IPv6.MinSegmentCount 0\n"
      "LsoV2.IPv6.IpExtensionHeadersSupported 0\nLsoV2.IPv6.TcpOptionsSupported 0\n\n"
      "IPsecV1.Supported.Encapsulation 0\nIPsecV1.Supported.AhEspCombined 0\n"
      "IPsecV1.Supported.TransportTunnelCombined 0\nIPsecV1.Supported.IPv4Options 0\nIPsecV1.Supported.Flags 0\n"
      "IPsecV1.IPv4AH.Md5 0\nIPsecV1.IPv4AH.Sha_1 0\nIPsecV1.IPv4AH.Transport 0\nIPsecV1.IPv4AH.Tunnel 0\n"
      "IPsecV1.IPv4AH.Send 0\nIPsecV1.IPv4AH.Receive 0\nIPsecV1.IPv4ESP.Des 0\nIPsecV1.IPv4ESP.TripleDes 0\n"
      "IPsecV1.IPv4ESP.NullEsp 0\nIPsecV1.IPv4ESP.Transport 0\nIPsecV1.IPv4ESP.Tunnel 0\nIPsecV1.IPv4ESP.Send 0\n"
      "IPsecV1.IPv4ESP.Receive 0\n"
      "RSS CapabilitiesFlags 117441280\nRSS NumberOfInterruptMessages 4\nRSS NumberOfReceiveQueues 4\n";
  // The comparison covers the whole file. It therefore shows that the earlier line was kept, that
  // features the first member lacks are written as zeros, and that the second member contributed
  // no text.
  EXPECT_EQ(ReadFileHere("b.txt"), dump);
  EXPECT_NE(printed.find("RSS ReturnedCount: 16\nRSS Hdr Type 136\nRSS Hdr Rev 1\n"), std::string::npos) << printed;
  // The member that supports neither query is reported on the console only, which is why this line
  // is looked for in the captured output and not in the file.
  EXPECT_NE(printed.find("Not Support Task Oid or RSS Oid\n"), std::string::npos) << printed;
}

struct AddressRow {
  int aggregation;
  bool memberTakesTeamAddress;
};

// Type 0 leaves the members' addresses alone, while type 2 gives them the team's. Member A starts
// with an address of its own and member B with none, so the same run shows both what is replaced
// and what is newly written.
TEST_F(TeamTest, OnlyAnAggregationTypeOtherThanZeroGivesAndTakesTheMembersAddresses) {
  for (const AddressRow row : {AddressRow{0, false}, AddressRow{2, true}}) {
    SCOPED_TRACE(row.aggregation);
    Install(TwoSpareAdapters());
    machine().Registry().SetString(DriverKeyOf(kMemberA), u"NetworkAddress", u"020000000001");
    const std::vector<std::u16string> before = Teams();
    ASSERT_EQ(AddTeam(u"T", row.aggregation, MemberList({kMemberA, kMemberB})), 1);
    const std::u16string team = NewTeam(before);
    const std::string address = Text(DriverKeyOf(team), u"NetworkAddress");
    // The team gets a generated address whatever the type. Only the copying to the members depends
    // on it.
    EXPECT_EQ(address.substr(0, 6), "007d2e");
    EXPECT_EQ(Text(DriverKeyOf(kMemberA), u"NetworkAddress"), row.memberTakesTeamAddress ? address : "020000000001");
    EXPECT_EQ(Value(DriverKeyOf(kMemberB), u"NetworkAddress") != nullptr, row.memberTakesTeamAddress);
    const LanoricGuid guid = GuidOf(team);
    ASSERT_EQ(API_DelTeamVirMiniportByGuid(&guid), 1);
    // A member's own address outlives the team; the team's goes with it.
    EXPECT_EQ(Value(DriverKeyOf(kMemberA), u"NetworkAddress") != nullptr, !row.memberTakesTeamAddress);
    // Member B had no address at the start and must have none at the end, either because it was
    // never given one or because the removal took the team's away.
    EXPECT_EQ(Value(DriverKeyOf(kMemberB), u"NetworkAddress"), nullptr);
  }
}

// The two flags ask for a null pointer in place of the string, a case that an empty string or list
// cannot express.
struct RefusalRow {
  const char* name;
  bool noName;
  bool noList;
  std::u16string list;
};

// A list is judged as a whole before anything is done. In the row whose second id is "Ethernet 7"
// the first id is valid, yet member A must get no record and no tool may run. The kind staying at
// -1 shows that the refusal comes before any state is set.
TEST_F(TeamTest, ArgumentsThatNameNoTeamOrMembersAreRefusedBeforeAnyToolRuns) {
  const std::u16string tooLong(261, u'A');
  const RefusalRow rows[] = {
      {"no name", true, false, MemberList({kMemberA, kMemberB})},
      {"no list", false, true, u""},
      {"an empty list", false, false, MemberList({})},
      {"an id that is no GUID", false, false, MemberList({kMemberA, u"Ethernet 7"})},
      {"a GUID without braces", false, false, MemberList({u"6A1F0C33-2B7D-4E18-9C42-7F3B5D9E0A61"})},
      {"an id too long", false, false, MemberList({tooLong})},
  };
  for (const RefusalRow& row : rows) {
    SCOPED_TRACE(row.name);
    Install(TwoSpareAdapters());
    const size_t mark = TraceMark();
    const std::u16string name = u"T";
    EXPECT_EQ(API_AddTeam(row.noName ? nullptr : W(name), 1, row.noList ? nullptr : W(row.list)), 0);
    EXPECT_TRUE(CommandLinesSince(mark).empty());
    EXPECT_EQ(Value(RecordOf(kMemberA), u"Flags"), nullptr);
    EXPECT_EQ(lanoric::State().virtualAdapterKind, -1);
  }
}

// With the device console missing, no team miniport can appear. The creation must give up after a
// limited number of looks, return 0 and still start both members again, since they were stopped
// for the install.
TEST_F(TeamTest, ATeamMiniportThatNeverAppearsEndsTheWaitAndRestartsTheMembers) {
  sim::Scenario scenario = TwoSpareAdapters();
  sim::ToolSpec devcon;
  devcon.name = "devcon.exe";
  devcon.present = false;
  scenario.tools.push_back(devcon);
  Install(scenario);
  const size_t mark = TraceMark();
  EXPECT_EQ(AddTeam(u"T", 1, MemberList({kMemberA, kMemberB})), 0);
  size_t looks = 0;
  // Each look at the device list is followed by a pause of 2000 ms, so counting pauses of that
  // length counts the looks. The comparison yields 0 or 1 and is added to the total.
  for (uint32_t ms : SleepsSince(mark)) looks += ms == 2000;
  EXPECT_EQ(looks, static_cast<size_t>(lanoric::kTeamMiniportPollAttempts)) << "one bounded poll";
  const std::vector<std::string> commands = CommandLinesSince(mark);
  // Guards the index below: with fewer than two commands, size() - 2 would wrap around, as the
  // size is unsigned.
  ASSERT_GE(commands.size(), 2u);
  EXPECT_NE(commands[commands.size() - 2].find("/enicdrv /nicid " + sim::Utf16ToUtf8(kMemberA)), std::string::npos);
  EXPECT_NE(commands.back().find("/enicdrv /nicid " + sim::Utf16ToUtf8(kMemberB)), std::string::npos);
  EXPECT_FALSE(NodeOf(kMemberA)->disabled);
  EXPECT_FALSE(NodeOf(kMemberB)->disabled);
  EXPECT_EQ(Value(RecordOf(kMemberA), u"Flags"), nullptr) << "no record without a team";
}

// Removal from the control panel takes no GUID; it finds the first team adapter itself. Three
// calls in a row show the order: the default team goes first, then the newer one, and with none
// left the third returns 0 and runs no tool.
TEST_F(TeamTest, TheFirstTeamAdapterOfTheDefaultMachineIsFoundAndRemoved) {
  Install(TwoSpareAdapters());
  // The GUID is kept from the start because the test needs it after the adapter has been removed.
  const std::u16string team1 = Adapter(DefaultAdapters::kTeamVirtual).guid;
  ASSERT_EQ(AddTeam(u"Team 2", 1, MemberList({kMemberA, kMemberB})), 1);
  EXPECT_EQ(API_DelTeamingFromControlPanel(), 1);
  // The default machine's team came first: its members' records are found
  // and cleared, the newer team stays.
  for (uint32_t member : {DefaultAdapters::kPcieRevA, DefaultAdapters::kPcieRevB}) {
    EXPECT_EQ(Value(RecordOf(Adapter(member).guid), u"UpperBindings"), nullptr);
    EXPECT_EQ(Value(RecordOf(Adapter(member).guid), u"TeamName"), nullptr);
  }
  // Either outcome counts as removed: the device node is gone, or it is still known but not
  // present.
  EXPECT_EQ(NodeOf(team1) == nullptr || !NodeOf(team1)->present, true);
  EXPECT_EQ(Teams().size(), 1u);
  EXPECT_NE(Value(RecordOf(kMemberA), u"UpperBindings"), nullptr);
  EXPECT_EQ(API_DelTeamingFromControlPanel(), 1);
  EXPECT_TRUE(Teams().empty());
  const size_t mark = TraceMark();
  EXPECT_EQ(API_DelTeamingFromControlPanel(), 0) << "no team adapter left";
  EXPECT_TRUE(CommandLinesSince(mark).empty());
}

// The team's GUID is read from NetCfgInstanceId under its driver key. Without that value the
// adapter is still there but cannot be named, so the call returns 0 before a tool runs and the
// members keep their records.
TEST_F(TeamTest, ATeamAdapterWithoutAnInstanceIdIsNotReportedAsRemoved) {
  Install(sim::DefaultScenario());
  const std::u16string team = Adapter(DefaultAdapters::kTeamVirtual).guid;
  machine().Registry().DeleteValue(DriverKeyOf(team), u"NetCfgInstanceId");
  const size_t mark = TraceMark();
  EXPECT_EQ(API_DelTeamingFromControlPanel(), 0);
  EXPECT_TRUE(CommandLinesSince(mark).empty());
  EXPECT_NE(Value(RecordOf(Adapter(DefaultAdapters::kPcieRevA).guid), u"UpperBindings"), nullptr);
}

TEST_F(TeamTest, RemovalByANullGuidDoesNothing) {
  Install(sim::DefaultScenario());
  const size_t mark = TraceMark();
  EXPECT_EQ(API_DelTeamVirMiniportByGuid(nullptr), 0);
  EXPECT_TRUE(CommandLinesSince(mark).empty());
}

TEST_F(TeamTest, TheGeneratedAddressIsTheMakersPrefixAndTheTickCount) {
  Install(sim::DefaultScenario());
  for (int offset : {0, 1, 255, 256, 300, -1}) {
    SCOPED_TRACE(offset);
    NetworkAddressRecord address;
    // Fills the record with a value that none of the fixed bytes has, so a fixed byte that is not
    // written shows up as 0xEE.
    std::memset(&address, 0xEE, sizeof address);
    // Read directly before the call: the expected bytes hold only if both see the same tick count.
    // The simulated clock is moved on by the Sleep at the end of the loop.
    const uint32_t t = os::GetTickCount();
    ASSERT_EQ(GenerateNetworkAddress(&address, offset), 1);
    EXPECT_EQ(address.Byte[0], 0x00);
    EXPECT_EQ(address.Byte[1], 0x7D);
    EXPECT_EQ(address.Byte[2], 0x2E);
    EXPECT_EQ(address.Byte[3], (t >> 16) & 0xFF);
    EXPECT_EQ(address.Byte[4], (t >> 8) & 0xFF);
    // The offset is added to the low byte alone and wraps at 256 without carrying into Byte[4].
    // With a low byte of 0x10, an offset of 300 gives 316 and so 0x3C, while -1 gives 0x0F.
    EXPECT_EQ(address.Byte[5], ((t & 0xFF) + static_cast<unsigned>(offset)) & 0xFF);
    // The pause is longer than 65536 ms, so even Byte[3], which holds bits 16 to 23 of the tick
    // count, differs in the next row.
    os::Sleep(70000);  // another tick count for the next row
  }
  EXPECT_EQ(GenerateNetworkAddress(nullptr, 0), 0);
}

// On Windows XP the driver, its installation file and its records have other names, and members
// carry team ids instead of offload values. Both members take the smaller id, here 7 from 7 and 9,
// and each one's own id is saved in OTeamID.
TEST_F(TeamTest, OnWindowsXpTheTeamIdsAreKeptAndNoOffloadIsAsked) {
  sim::Scenario scenario = TwoSpareAdapters();
  ASSERT_TRUE(sim::ApplyWindowsRelease("xp", &scenario.os));
  Install(scenario);
  const std::u16string xpRecords = u"SYSTEM\\CurrentControlSet\\Services\\KWLTEAMING\\Parameters\\Adapters\\";
  machine().Registry().SetDword(xpRecords + kMemberA, u"TeamID", 7);
  machine().Registry().SetDword(xpRecords + kMemberB, u"TeamID", 9);
  const size_t mark = TraceMark();
  ASSERT_EQ(AddTeam(u"T", 1, MemberList({kMemberA, kMemberB})), 1);
  const std::vector<std::string> commands = CommandLinesSince(mark);
  ASSERT_FALSE(commands.empty());
  EXPECT_NE(commands[0].find("DEVCON.EXE\" INSTALL IM\\KWTEAMPT\\KWLTEAMING_MP.INF KWL_TEAMING_MP"), std::string::npos)
      << commands[0];
  EXPECT_EQ(Dword(xpRecords + kMemberA, u"TeamID"), 7u);
  EXPECT_EQ(Dword(xpRecords + kMemberA, u"OTeamID"), 7u);
  EXPECT_EQ(Dword(xpRecords + kMemberB, u"TeamID"), 7u) << "the smallest of the members' ids";
  EXPECT_EQ(Dword(xpRecords + kMemberB, u"OTeamID"), 9u);
  EXPECT_EQ(Dword(xpRecords + kMemberA, u"Flags"), 2u);
  EXPECT_EQ(Value(xpRecords + kMemberA, u"IPsecV1"), nullptr) << "no offload values before Vista";
  // Asking an adapter for its offload shows in the trace as a dos_device event. None may occur
  // here, since the result would have no place in an XP record.
  for (const sim::TraceEvent& e : EventsSince(mark)) {
    EXPECT_NE(e.kind, "dos_device") << "no member was asked";
  }
}

TEST_F(TeamTest, TheMemberListOfARemovalStopsGrowingWhenFull) {
  Install(sim::DefaultScenario());
  const std::u16string team = Adapter(DefaultAdapters::kTeamVirtual).guid;
  // Thirty records list the team; 25 ids of 38 characters and their
  // terminators fill the 1000 characters of the list.
  std::vector<std::u16string> records;
  for (int i = 0; i < 30; ++i) {
    char text[40];
    // The index fills the last two digits, so the thirty ids differ and all have the 38 characters
    // the calculation above depends on.
    std::snprintf(text, sizeof text, "{00000000-0000-0000-0000-0000000000%02d}", i);
    records.push_back(RecordOf(sim::Utf8ToUtf16(text)));
    machine().Registry().SetMultiString(records.back(), u"UpperBindings", {u"\\Device\\" + team});
  }
  const LanoricGuid guid = GuidOf(team);
  EXPECT_EQ(API_DelTeamVirMiniportByGuid(&guid), 1);
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    // One id takes 39 characters with its terminator. 25 of them use 975, and a 26th would need
    // 1014. Records 0 to 24 are therefore cleared and 25 to 29 keep the team, yet the removal
    // still returns 1.
    EXPECT_EQ(Value(records[i], u"UpperBindings") == nullptr, i < 25);
  }
}

// The known list holds 100 team miniports: with as many present a new one
// could not be told from them, so creation is refused before any tool runs;
// with one fewer it goes ahead. The extra team miniports are device nodes
// whose driver runs no miniport in the model (the default machine's own
// team miniport is the first of them).
TEST_F(TeamTest, CreationIsRefusedWhenTheKnownTeamMiniportsFillTheList) {
  struct Row {
    int present;
    int result;
  };
  // The two sides of the limit. With 100 present the list is full and the result is 0; with 99 the
  // new team becomes the hundredth and the result is 1.
  const Row rows[] = {{100, 0}, {99, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.present);
    Install(TwoSpareAdapters());
    sim::InstallOptions options;
    options.withoutMiniport = true;
    // Counting starts at the teams already there. With the default machine's one team, 99 are
    // added to reach 100 and 98 to reach 99.
    for (int i = static_cast<int>(Teams().size()); i < row.present; ++i) {
      sim::AdapterSpec team;
      team.kind = sim::AdapterKindSpec::TeamVirtual;
      ASSERT_NE(machine().Inventory().Install(team, options), 0u) << i;
    }
    ASSERT_EQ(Teams().size(), static_cast<size_t>(row.present));
    const std::vector<std::u16string> before = Teams();
    const size_t mark = TraceMark();
    EXPECT_EQ(AddTeam(u"T", 1, MemberList({kMemberA, kMemberB})), row.result);
    const std::vector<std::string> commands = CommandLinesSince(mark);
    if (row.result == 0) {
      EXPECT_TRUE(commands.empty()) << ::testing::PrintToString(commands);
      EXPECT_EQ(Teams(), before);
      EXPECT_EQ(Value(RecordOf(kMemberA), u"Flags"), nullptr);
      EXPECT_EQ(Value(RecordOf(kMemberB), u"Flags"), nullptr);
      // The marker must be missing altogether. A creation refused for a full list may not get as
      // far as writing it.
      EXPECT_EQ(Value(u"SOFTWARE\\4A50Diag", u"CreateTeaming"), nullptr);
    } else {
      ASSERT_FALSE(commands.empty());
      EXPECT_EQ(commands.front(), "\"C:\\windows\\system32\\DEVCON.EXE\" INSTALL IM\\KWTEAMPT\\KwTeam640.inf KWN_TEAMMP");
      const std::u16string team = NewTeam(before);
      ASSERT_FALSE(team.empty());
      EXPECT_EQ(Bytes(RecordOf(kMemberA), u"UpperBindings"), MultiStringBytes({u"\\Device\\" + team}));
      std::vector<LanoricGuid> known(LANORIC_MAX_KNOWN_VIRTUAL_MINIPORTS);
      // The 99 earlier miniports and the new one fill the list exactly. The search finds them only
      // because a successful creation leaves the kind set to team; without a kind the count would
      // be 0.
      EXPECT_EQ(GetVirtualAdapterNumber(known.data()), 100);
    }
  }
}

}  // namespace
