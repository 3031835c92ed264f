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
#include "sim/text.h"

namespace {

using config_testing::ConfigTest;
using config_testing::GuidOf;
using config_testing::MultiStringBytes;
using config_testing::TextOf;
using config_testing::Utf16Bytes;
using testing_support::DefaultAdapters;

constexpr char16_t kTeamRecords[] = u"SYSTEM\\CurrentControlSet\\Services\\KWTEAMPT640\\Parameters\\Adapters\\";
constexpr char16_t kMemberA[] = u"{6A1F0C33-2B7D-4E18-9C42-7F3B5D9E0A61}";
constexpr char16_t kMemberB[] = u"{9E4B2D71-5C08-4A3F-B6E1-0D8C7A2F5B72}";
// The members' slots in the scenario below.
constexpr size_t kSlotA = 5;
constexpr size_t kSlotB = 6;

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
  for (const char16_t* path : {u"SOFTWARE\\4A50Diag", u"SOFTWARE\\Wow6432Node\\4A50Diag"}) {
    sim::RegistryEntry key;
    key.path = path;
    key.keyOnly = true;
    scenario.registry.push_back(key);
  }
  sim::CompleteScenario(&scenario);
  return scenario;
}

std::u16string MemberList(std::initializer_list<std::u16string_view> ids) {
  std::u16string list;
  for (std::u16string_view id : ids) {
    list += id;
    list += char16_t(0);
  }
  list += char16_t(0);
  return list;
}

const LanoricWChar* W(const std::u16string& text) { return reinterpret_cast<const LanoricWChar*>(text.c_str()); }

class TeamTest : public ConfigTest {
 protected:
  std::u16string RecordOf(std::u16string_view member) { return kTeamRecords + std::u16string(member); }

  std::optional<uint32_t> Dword(std::u16string_view key, std::u16string_view name) {
    const sim::Registry::Value* value = Value(key, name);
    if (value == nullptr || value->data.size() != 4) return std::nullopt;
    uint32_t word = 0;
    std::memcpy(&word, value->data.data(), 4);
    return word;
  }
  std::vector<uint8_t> Bytes(std::u16string_view key, std::u16string_view name) {
    const sim::Registry::Value* value = Value(key, name);
    return value == nullptr ? std::vector<uint8_t>{} : value->data;
  }
  std::string Text(std::u16string_view key, std::u16string_view name) {
    std::vector<uint8_t> bytes = Bytes(key, name);
    std::string text;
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
      if (node.present && node.adapter.kind == sim::AdapterKindSpec::TeamVirtual) teams.push_back(node.adapter.guid);
    }
    return teams;
  }
  // The team made by the last creation: the one not in `before`.
  std::u16string NewTeam(const std::vector<std::u16string>& before) {
    for (const std::u16string& team : Teams()) {
      if (std::find(before.begin(), before.end(), team) == before.end()) return team;
    }
    return {};
  }

  int AddTeam(const std::u16string& name, int aggregation, const std::u16string& members) {
    return API_AddTeam(W(name), aggregation, W(members));
  }

  std::string ReadFileHere(const char* name) {
    std::ifstream file(name, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
  }

  // Index of the team entry named `name` in list(), or -1.
  int TeamEntry(std::u16string_view name) {
    for (uint32_t k = 0; k < list().AdapterCount; ++k) {
      // A team entry's description is its name and a line end.
      if (list().EntryKind[k] == LANORIC_ENTRY_TEAM && DescriptionOf(list(), k) == std::u16string(name) + u"\n") {
        return static_cast<int>(k);
      }
    }
    return -1;
  }
  int EntryOf(std::u16string_view description) {
    for (uint32_t k = 0; k < list().AdapterCount; ++k) {
      if (DescriptionOf(list(), k) == description) return static_cast<int>(k);
    }
    return -1;
  }
};

TEST_F(TeamTest, ATeamOfTwoIsMadeListedAndRemovedLeavingTheOtherTeam) {
  Install(TwoSpareAdapters());
  const std::vector<std::u16string> before = Teams();
  ASSERT_EQ(before.size(), 1u) << "the default machine's team";
  const std::u16string defaultTeamEntry = u"\\Device\\" + Adapter(DefaultAdapters::kTeamVirtual).guid;
  const std::vector<uint8_t> defaultRecord = Bytes(RecordOf(Adapter(DefaultAdapters::kPcieRevA).guid), u"UpperBindings");
  ASSERT_EQ(defaultRecord, MultiStringBytes({defaultTeamEntry}));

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
  EXPECT_EQ(commands, wanted);
  // Each restart's marker is looked for every second (the tool runs two);
  // the two looks for the team are a second apart; four seconds pass
  // before the team starts.
  EXPECT_EQ(SleepsSince(mark), (std::vector<uint32_t>{1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000,
                                                       4000, 1000, 1000}));
  // The device console's install is waited for at most ten seconds.
  std::vector<uint32_t> waits;
  for (const sim::TraceEvent& e : EventsSince(mark)) {
    if (e.kind == "wait" && e.code == 10000) waits.push_back(e.code);
  }
  EXPECT_EQ(waits, (std::vector<uint32_t>{10000}));

  // Each member's record: the team first in UpperBindings, its type, name
  // and the offload both members share.
  for (const char16_t* member : {kMemberA, kMemberB}) {
    SCOPED_TRACE(sim::Utf16ToUtf8(member));
    const std::u16string record = RecordOf(member);
    EXPECT_EQ(Bytes(record, u"UpperBindings"), MultiStringBytes({u"\\Device\\" + team}));
    EXPECT_EQ(Dword(record, u"Flags"), 2u);
    EXPECT_EQ(Dword(record, u"LAType"), 1u);
    std::vector<uint8_t> name = Utf16Bytes(u"Team 2");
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
    EXPECT_EQ(Dword(record, u"RSS.NumberOfReceiveQueues"), 4u);
    EXPECT_EQ(Text(DriverKeyOf(member), u"PowerDownPll"), "0");
  }

  // One generated address on the members and the team: the maker's prefix
  // and the tick count.
  const std::string address = Text(DriverKeyOf(team), u"NetworkAddress");
  ASSERT_EQ(address.size(), 12u);
  EXPECT_EQ(address.substr(0, 6), "007d2e");
  EXPECT_EQ(Bytes(DriverKeyOf(team), u"NetworkAddress").size(), 26u);
  EXPECT_EQ(Text(DriverKeyOf(kMemberA), u"NetworkAddress"), address);
  EXPECT_EQ(Text(DriverKeyOf(kMemberB), u"NetworkAddress"), address);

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
    if (list().ParentIndex[k] == team2) members2.push_back(DescriptionOf(list(), k));
  }
  // The two members and the team's own virtual adapter.
  EXPECT_EQ(members2, (std::vector<std::u16string>{Adapter(kSlotA).description, Adapter(kSlotB).description,
                                                   NodeOf(team)->adapter.description}));
  EXPECT_EQ(list().EntryKind[EntryOf(NodeOf(team)->adapter.description)], LANORIC_ENTRY_VIRTUAL_ADAPTER);
  EXPECT_EQ(list().ParentIndex[0], team1);
  EXPECT_EQ(list().ParentIndex[1], team1);

  // Removal: the members lose their records and the team address, the
  // team miniport goes, the default team stays as it was.
  const size_t removal = TraceMark();
  const LanoricGuid teamGuid = GuidOf(team);
  EXPECT_EQ(API_DelTeamVirMiniportByGuid(&teamGuid), 1);
  for (const char16_t* member : {kMemberA, kMemberB}) {
    SCOPED_TRACE(sim::Utf16ToUtf8(member));
    EXPECT_EQ(Value(RecordOf(member), u"UpperBindings"), nullptr);
    EXPECT_EQ(Value(RecordOf(member), u"Flags"), nullptr);
    EXPECT_EQ(Value(RecordOf(member), u"TeamName"), nullptr);
    EXPECT_EQ(Value(RecordOf(member), u"IPsecV1"), nullptr);
    EXPECT_EQ(Value(DriverKeyOf(member), u"NetworkAddress"), nullptr);
    EXPECT_FALSE(NodeOf(member)->disabled);
  }
  EXPECT_EQ(Teams(), before);
  EXPECT_EQ(Bytes(RecordOf(Adapter(DefaultAdapters::kPcieRevA).guid), u"UpperBindings"), defaultRecord);
  EXPECT_EQ(Bytes(RecordOf(Adapter(DefaultAdapters::kPcieRevB).guid), u"UpperBindings"), defaultRecord);
  EXPECT_EQ(lanoric::State().virtualAdapterKind, -1);
  EXPECT_EQ(Bytes(u"SOFTWARE\\4A50Diag", u"CreateTeaming"), (std::vector<uint8_t>{'0', 0}));
  const std::vector<std::string> removalCommands = CommandLinesSince(removal);
  ASSERT_GE(removalCommands.size(), 3u) << ::testing::PrintToString(removalCommands);
  EXPECT_NE(removalCommands[0].find("/dnicdrv /nicid " + teamText), std::string::npos);

  OpenAndList();
  EXPECT_EQ(TeamEntry(u"Team 2"), -1);
  EXPECT_GE(TeamEntry(u"Team 1"), 0);
}

}  // namespace
