// VLAN creation, modification and removal on the simulated machine: the
// device console installs the virtual miniport, the library records it,
// gives it its id, restarts the adapters and fixes the bindings; the id and
// the address change; removal takes only that VLAN away.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "api/lanoric.h"
#include "config/config_fixture.h"
#include "sim/netcfg_model.h"
#include "sim/scenario.h"
#include "sim/text.h"
#include "util/process_state.h"

namespace {

using config_testing::ConfigTest;
using config_testing::GuidOf;
using config_testing::MultiStringBytes;
using config_testing::TextOf;
using config_testing::Utf16Bytes;

constexpr char16_t kVlanRecords[] = u"System\\CurrentControlSet\\Services\\KWVLANPT640\\Parameters\\Adapters\\";

// Adapter 0 carries no VLAN yet (its chip is one whose header-data split goes
// off under VLANs), adapter 1 carries VLAN 2 with id 10.
std::string ScenarioText(const std::string& os, const std::string& extra = "") {
  return "[machine]\nos = " + os +
         "\n"
         "[adapter]\nchip = v480-0\n"
         "[adapter]\nchip = rev-b\n"
         "[adapter]\nkind = vlan-virtual\n"
         "[vlan]\nparent = 1\nvirtual = 2\nids = 10\n" +
         extra;
}

std::vector<uint8_t> Sz(std::u16string_view text) {
  std::vector<uint8_t> bytes = Utf16Bytes(text);
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

std::vector<uint8_t> Dword(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24)};
}

std::string ReadFile(const char* name) {
  std::ifstream file(name, std::ios::binary);
  if (!file) return "<missing>";
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

std::string Utf8(std::u16string_view text) { return sim::Utf16ToUtf8(std::u16string(text)); }

class VlanCreationTest : public ConfigTest {
 protected:
  void Build(const std::string& text) {
    sim::Scenario scenario;
    std::string error;
    ASSERT_TRUE(sim::ParseScenario(text, &scenario, &error)) << error;
    Install(scenario);
    OpenAndList();
  }
  std::u16string Guid(size_t adapter) { return Adapter(adapter).guid; }
  // The VLAN virtual miniports of the inventory that the scenario did not
  // have.
  std::vector<std::u16string> NewVlans() {
    std::vector<std::u16string> added;
    for (const sim::DeviceNode& node : machine().Inventory().Nodes()) {
      if (node.adapter.kind != sim::AdapterKindSpec::VlanVirtual) continue;
      bool known = false;
      for (const sim::AdapterSpec& spec : machine().GetScenario().adapters) known |= spec.guid == node.adapter.guid;
      if (!known) added.push_back(node.adapter.guid);
    }
    return added;
  }
  // The adapter table index of the device with this GUID, -1 when unlisted.
  int IndexOf(std::u16string_view guid) {
    for (uint32_t k = 0; k < list().AdapterCount && k < LANORIC_MAX_ADAPTERS; ++k) {
      if (std::u16string(lanoric::State().adapterTable.deviceNames[k]).find(guid) != std::u16string::npos) {
        return static_cast<int>(k);
      }
    }
    return -1;
  }
  const sim::NetBindingPath* Path(std::u16string_view owner, std::u16string_view adapter) {
    return machine().NetCfg().FindPath(owner, adapter);
  }
  std::vector<uint8_t> Bytes(std::u16string_view key, std::u16string_view name) {
    const sim::Registry::Value* value = Value(key, name);
    return value == nullptr ? std::vector<uint8_t>{} : value->data;
  }
  bool InIpHelper(std::u16string_view guid) {
    for (const sim::IpAdapterFact& fact : machine().IpAdapters()) {
      if (sim::AnsiToUtf16(fact.adapterName) == guid) return true;
    }
    return false;
  }
  std::vector<std::string> ToolLines(size_t mark) {
    std::vector<std::string> lines;
    for (const std::string& line : CommandLinesSince(mark)) {
      // The shell's form starts with the quoted program path.
      const size_t quote = line.rfind('"');
      const size_t slash = line.find_last_of("\\/", quote);
      lines.push_back(quote != std::string::npos && slash != std::string::npos && line[0] == '"'
                          ? line.substr(slash + 1, quote - slash - 1) + line.substr(quote + 1)
                          : line);
    }
    return lines;
  }
};

// Creation, change of id and address, and removal on Windows 10.
TEST_F(VlanCreationTest, AVlanIsCreatedChangedAndRemovedLeavingTheOtherVlan) {
  Build(ScenarioText("win10"));
  const std::u16string physical = Guid(0);
  const std::u16string otherVlan = Guid(2);
  ASSERT_NE(Path(u"ms_tcpip", physical), nullptr);
  ASSERT_TRUE(Path(u"ms_tcpip", physical)->enabled);

  size_t mark = TraceMark();
  EXPECT_EQ(API_AddVlan(0, 300), 0) << "creation answers 0 in every case";
  ASSERT_EQ(NewVlans().size(), 1u);
  const std::u16string vlan = NewVlans()[0];
  const std::string g0 = Utf8(physical);
  const std::string gv = Utf8(vlan);
  EXPECT_EQ(ToolLines(mark), (std::vector<std::string>{
                                 "DEVCON.EXE INSTALL IM\\KWVLANPT\\KwVlan640.inf KWN_VLANMP",
                                 "nictogv6.exe  /dnicdrv /nicid " + g0,
                                 "nictogv6.exe  /dnicdrv /nicid " + gv,
                                 "kwnbind.exe /sb /b pt.txt",
                                 "kwnbind.exe /cb /b ms_tcpip /b2 ms_tcpip->" + g0 + " /b3 bsts.txt",
                                 "kwnbind.exe /cb /b ms_tcpip6 /b2 ms_tcpip6->" + g0 + " /b3 bsts.txt",
                                 "kwnbind.exe /mub /b newubnd.txt",
                                 "nictogv6.exe  /enicdrv /nicid " + g0,
                                 "nictogv6.exe  /enicdrv /nicid " + gv,
                             }));
  // The waits: the device console (at most a minute), the settling between
  // the two searches, and the enable/disable tool's marker.
  std::vector<uint32_t> waits;
  for (const sim::TraceEvent& e : EventsSince(mark)) {
    if (e.kind == "wait" && e.code == 60000) waits.push_back(e.code);
  }
  EXPECT_EQ(waits.size(), 1u) << "the device console is waited for at most 60 s";
  const std::vector<uint32_t> sleeps = SleepsSince(mark);
  // The new adapter was there at once, the second search 3 s later; each of
  // the four reloads finds the marker of its two-second tool at the third
  // look, one second apart.
  EXPECT_EQ(sleeps, (std::vector<uint32_t>{3000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}));

  // The records: the VLAN driver's adapter record, the id in the VLAN
  // adapter's driver key, the saved pair.
  const std::u16string record = kVlanRecords + physical;
  EXPECT_EQ(Bytes(record, u"UpperBindings"), MultiStringBytes({u"\\Device\\" + vlan}));
  EXPECT_EQ(Value(record, u"UpperBindings")->type, os::REG_MULTI_SZ);
  EXPECT_EQ(Bytes(record, u"Flags"), Dword(1));
  EXPECT_EQ(Bytes(DriverKeyOf(vlan), u"VlanID"), Sz(u"300"));
  EXPECT_EQ(Bytes(DriverKeyOf(vlan), u"Test"), Utf16Bytes(u"1")) << "one character, no terminator";
  EXPECT_EQ(ReadFile("VIDTmp.txt"), gv + ",300\n");
  EXPECT_EQ(Bytes(DriverKeyOf(physical), u"*HeaderDataSplit"), Sz(u"0"));

  // The running VLAN: above its parent, with its id and its parent's address.
  ASSERT_NE(NodeOf(vlan), nullptr);
  EXPECT_EQ(NodeOf(vlan)->parentGuid, physical);
  EXPECT_EQ(NodeOf(vlan)->runningVlanId, std::optional<uint32_t>(300));
  EXPECT_EQ(NodeOf(vlan)->adapter.mac, Adapter(0).mac);
  EXPECT_TRUE(InIpHelper(vlan));

  // The bindings: TCP/IP leaves the physical adapter for the VLAN adapter;
  // the VLAN protocol does not bind to its own virtual adapter.
  ASSERT_NE(Path(u"ms_tcpip", physical), nullptr);
  EXPECT_FALSE(Path(u"ms_tcpip", physical)->enabled);
  EXPECT_FALSE(Path(u"ms_tcpip6", physical)->enabled);
  ASSERT_NE(Path(u"kwn_vlanpt", physical), nullptr);
  EXPECT_TRUE(Path(u"kwn_vlanpt", physical)->enabled);
  ASSERT_NE(Path(u"kwn_vlanpt", vlan), nullptr);
  EXPECT_FALSE(Path(u"kwn_vlanpt", vlan)->enabled);
  ASSERT_NE(Path(u"ms_tcpip", vlan), nullptr);
  EXPECT_TRUE(Path(u"ms_tcpip", vlan)->enabled);

  // The adapter list and the VLAN list show it.
  OpenAndList();
  const int index = IndexOf(vlan);
  ASSERT_GE(index, 0);
  EXPECT_EQ(list().ParentIndex[index], 0);
  EXPECT_NE(list().EntryFlags[0] & LANORIC_FLAG_CARRIES_VLANS, 0u);
  ASSERT_EQ(API_SetCurrAdaptIdx(0), 1);
  VlanList vlans{};
  ASSERT_EQ(API_GetVlanListWithStatus_W(&vlans), 1);
  ASSERT_EQ(vlans.Count, 1u);
  EXPECT_EQ(TextOf(vlans.Entries[0].Guid), vlan);
  EXPECT_EQ(vlans.Entries[0].VlanId, 300u);
  EXPECT_EQ(vlans.Entries[0].Started, 1u);

  // A new id: the driver key, the saved pair and the running adapter.
  mark = TraceMark();
  EXPECT_EQ(API_ModifyVID(0, index, 4094), 1);
  EXPECT_EQ(Bytes(DriverKeyOf(vlan), u"VlanID"), Sz(u"4094"));
  EXPECT_EQ(ReadFile("VIDTmp.txt"), gv + ",4094\n");
  EXPECT_EQ(NodeOf(vlan)->runningVlanId, std::optional<uint32_t>(4094));
  EXPECT_EQ(ToolLines(mark), (std::vector<std::string>{
                                 "nictogv6.exe  /dnicdrv /nicid " + gv,
                                 "nictogv6.exe  /enicdrv /nicid " + gv,
                                 "nictogv6.exe  /dnicdrv /nicid " + g0,
                                 "nictogv6.exe  /enicdrv /nicid " + g0,
                             }));
  // A new address, one byte in the low 8 bits of each field.
  const uint16_t mac[6] = {0x00, 0xE0, 0x4C, 0x12, 0x1AB, 0xCD};
  EXPECT_EQ(API_ModifyVlanMac(0, index, mac), 1);
  EXPECT_EQ(Bytes(DriverKeyOf(vlan), u"NetworkAddress"), Sz(u"00e04c12abcd"));
  EXPECT_EQ(NodeOf(vlan)->adapter.mac, (std::array<uint8_t, 6>{0x00, 0xE0, 0x4C, 0x12, 0xAB, 0xCD}));
  uint16_t readBack = 0;
  ASSERT_EQ(API_SetCurrAdaptIdx(index), 1);
  EXPECT_EQ(API_GetVID(&readBack), 1);
  EXPECT_EQ(readBack, 4094u);

  // Removal: the record loses the entry, the device console takes the
  // unlisted miniport away, the bindings come back. The chip type is the
  // current adapter's.
  ASSERT_EQ(API_SetCurrAdaptIdx(0), 1);
  mark = TraceMark();
  EXPECT_EQ(API_DelVlan(0, index), 1);
  EXPECT_EQ(ToolLines(mark), (std::vector<std::string>{
                                 "nictogv6.exe  /dnicdrv /nicid " + gv,
                                 "nictogv6.exe  /dnicdrv /nicid " + g0,
                                 "kwnbind.exe /mpb /b newbind.txt",
                                 "devcon.exe  remove IM\\KWVLANPT\\KwVlan640.inf KWN_VLANMP",
                                 "nictogv6.exe  /enicdrv /nicid " + g0,
                             }));
  EXPECT_EQ(NodeOf(vlan), nullptr);
  EXPECT_FALSE(InIpHelper(vlan));
  ASSERT_NE(NodeOf(otherVlan), nullptr) << "the other VLAN stays";
  EXPECT_EQ(Bytes(DriverKeyOf(otherVlan), u"VlanID"), Sz(u"10"));
  EXPECT_EQ(Value(record, u"UpperBindings"), nullptr);
  EXPECT_EQ(Value(record, u"Flags"), nullptr);
  EXPECT_EQ(Bytes(kVlanRecords + Guid(1), u"UpperBindings"), MultiStringBytes({u"\\Device\\" + otherVlan}));
  EXPECT_EQ(Bytes(DriverKeyOf(physical), u"*HeaderDataSplit"), Sz(u"1"));
  EXPECT_TRUE(Path(u"ms_tcpip", physical)->enabled);
  EXPECT_TRUE(Path(u"ms_tcpip6", physical)->enabled);
  EXPECT_FALSE(FileHere("VIDTmp.txt"));
  EXPECT_FALSE(FileHere("newbind.txt"));
  EXPECT_EQ(lanoric::State().virtualAdapterKind, -1);
  OpenAndList();
  EXPECT_EQ(IndexOf(vlan), -1);
  EXPECT_GE(IndexOf(otherVlan), 0);
}

// A second creation writes the saved ids again: an id changed since must
// not come back.
TEST_F(VlanCreationTest, ASecondVlanKeepsTheChangedIdOfTheFirst) {
  Build(ScenarioText("win10"));
  API_AddVlan(0, 100);
  ASSERT_EQ(NewVlans().size(), 1u);
  const std::u16string first = NewVlans()[0];
  OpenAndList();
  ASSERT_EQ(API_ModifyVID(0, IndexOf(first), 200), 1);
  API_AddVlan(0, 101);
  ASSERT_EQ(NewVlans().size(), 2u);
  const std::u16string second = NewVlans()[1] == first ? NewVlans()[0] : NewVlans()[1];
  EXPECT_EQ(Bytes(DriverKeyOf(first), u"VlanID"), Sz(u"200"));
  EXPECT_EQ(NodeOf(first)->runningVlanId, std::optional<uint32_t>(200));
  EXPECT_EQ(Bytes(DriverKeyOf(second), u"VlanID"), Sz(u"101"));
  EXPECT_EQ(ReadFile("VIDTmp.txt"), Utf8(first) + ",200\n" + Utf8(second) + ",101\n");
  EXPECT_EQ(Bytes(kVlanRecords + Guid(0), u"UpperBindings"),
            MultiStringBytes({u"\\Device\\" + second, u"\\Device\\" + first}));
}

struct RefusedRow {
  const char* name;
  int64_t physical;
  int64_t vlan;
  uint32_t vlanId;
};

// Indexes outside the table, a team entry, an id above 4094: nothing runs,
// nothing is written, 0.
TEST_F(VlanCreationTest, RefusedIndexesAndIdsChangeNothing) {
  const RefusedRow rows[] = {
      {"index past the slots", 64, 2, 10},   {"byte index far past", 200, 2, 10}, {"index past the table", 5, 2, 10},
      {"negative index", -1, 2, 10},         {"team entry", 4, 2, 10},           {"vlan index past the table", 0, 9, 10},
      {"negative vlan index", 0, -7, 10},    {"id 4095", 0, 2, 4095},            {"id 65535", 0, 2, 65535},
  };
  // Adapters 0 and 1 form a team here: entry 3 is the team's own entry.
  const std::string text = "[machine]\nos = win10\n[adapter]\nchip = rev-a\n[adapter]\nchip = rev-b\n"
                           "[adapter]\nkind = vlan-virtual\n[adapter]\nkind = team-virtual\n"
                           "[vlan]\nparent = 1\nvirtual = 2\nids = 10\n[team]\nname = T\nmembers = 0, 1\nvirtual = 3\n";
  for (const RefusedRow& row : rows) {
    SCOPED_TRACE(row.name);
    Build(text);
    ASSERT_GE(list().AdapterCount, 5u);
    ASSERT_EQ(list().EntryKind[4], 2u) << "entry 4 is the team entry";
    const int64_t physical = row.physical;
    const size_t mark = TraceMark();
    const uint16_t id = static_cast<uint16_t>(row.vlanId);
    if (row.vlanId <= 0xFFFF && physical >= 0 && physical <= 255 && row.vlan == 2) {
      EXPECT_EQ(API_AddVlan(static_cast<uint8_t>(physical), id), 0);
    }
    if (row.vlanId == 10 || row.vlanId == 4095 || row.vlanId == 65535) {
      EXPECT_EQ(API_ModifyVID(static_cast<int>(physical), static_cast<int>(row.vlan), id), 0);
    }
    if (row.vlanId == 10) {
      const uint16_t mac[6] = {1, 2, 3, 4, 5, 6};
      EXPECT_EQ(API_ModifyVlanMac(static_cast<int>(physical), static_cast<int>(row.vlan), mac), 0);
      EXPECT_EQ(API_DelVlan(static_cast<int>(physical), static_cast<int>(row.vlan)), 0);
    } else {
      EXPECT_EQ(RegAddVlanID(GuidOf(Guid(2)), id), 0);
      EXPECT_EQ(RecordGuidAndVID(GuidOf(Guid(2)), id), 0);
    }
    for (const sim::TraceEvent& e : EventsSince(mark)) {
      EXPECT_NE(e.kind, "process") << e.text;
      EXPECT_NE(e.kind, "registry_write") << e.text;
      EXPECT_NE(e.kind, "registry_delete") << e.text;
    }
    EXPECT_FALSE(FileHere("VIDTmp.txt"));
    EXPECT_EQ(lanoric::State().virtualAdapterKind, -1);
    EXPECT_EQ(Bytes(DriverKeyOf(Guid(2)), u"VlanID"), Sz(u"10"));
  }
}

// The search for the new adapter is bounded: a device console that installs
// nothing ends creation after 30 unsuccessful two-second searches, with no
// record, id, reload or binding change; one whose adapter shows within the
// minute is waited for.
TEST_F(VlanCreationTest, TheSearchForTheNewAdapterEndsAfterAboutAMinute) {
  struct Row {
    const char* name;
    const char* tool;
    bool created;
    size_t searches;  // two-second sleeps of unsuccessful searches
  };
  const Row rows[] = {
      {"installs nothing", "[tool devcon.exe]\nforce_exit = yes\n", false, 30},
      {"shows after 50 s", "[tool devcon.exe]\nsettle_ms = 50000\n", true, 25},
      {"shows after 70 s", "[tool devcon.exe]\nsettle_ms = 70000\n", false, 30},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::remove("VIDTmp.txt");
    Build(ScenarioText("win10", row.tool));
    const size_t mark = TraceMark();
    EXPECT_EQ(API_AddVlan(0, 7), 0);
    const std::vector<uint32_t> sleeps = SleepsSince(mark);
    size_t searches = 0;
    while (searches < sleeps.size() && sleeps[searches] == 2000) ++searches;
    EXPECT_EQ(searches, row.searches);
    const std::u16string record = kVlanRecords + Guid(0);
    if (!row.created) {
      EXPECT_EQ(sleeps.size(), row.searches) << "nothing waits after the last search";
      EXPECT_EQ(ToolLines(mark).size(), 1u) << "only the device console ran";
      EXPECT_EQ(Value(record, u"UpperBindings"), nullptr);
      EXPECT_FALSE(FileHere("VIDTmp.txt"));
      EXPECT_TRUE(Path(u"ms_tcpip", Guid(0))->enabled);
    } else {
      ASSERT_EQ(NewVlans().size(), 1u);
      EXPECT_EQ(sleeps[row.searches], 3000u);
      EXPECT_EQ(Bytes(record, u"UpperBindings"), MultiStringBytes({u"\\Device\\" + NewVlans()[0]}));
      EXPECT_EQ(NodeOf(NewVlans()[0])->runningVlanId, std::optional<uint32_t>(7));
    }
  }
}

// The header-data split of the chips that need it is switched off by
// creation and on by removal on every Windows 7 and later: also on a
// Windows 10 that GetVersionEx reports as 10.0.
TEST_F(VlanCreationTest, HeaderDataSplitFollowsTheGenerationRule) {
  struct Row {
    const char* os;
    const char16_t* records;
    const char* install;
    const char* remove;
    bool split;
  };
  const Row rows[] = {
      {"win10-manifest", u"KWVLANPT640", "INSTALL IM\\KWVLANPT\\KwVlan640.inf KWN_VLANMP",
       " remove IM\\KWVLANPT\\KwVlan640.inf KWN_VLANMP", true},
      {"win8.1", u"KWVLANPT630", "INSTALL IM\\KWVLANPT\\KwVlan630.inf KWN_VLANMP",
       " remove IM\\KWVLANPT\\KwVlan630.inf KWN_VLANMP", true},
      {"win7", u"KWVLANPT", "INSTALL IM\\KWVLANPT\\KwVlan620.inf KWN_VLANMP",
       " remove IM\\KWVLANPT\\KwVlan620.inf KWN_VLANMP", true},
      {"vista", u"KWVLANPT", "INSTALL IM\\KWVLANPT\\KwVlan60.inf KWN_VLANMP",
       " remove IM\\KWVLANPT\\KwVlan60.inf KWN_VLANMP", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.os);
    Build(ScenarioText(row.os));
    size_t mark = TraceMark();
    API_AddVlan(0, 20);
    ASSERT_EQ(NewVlans().size(), 1u);
    const std::u16string vlan = NewVlans()[0];
    EXPECT_EQ(ToolLines(mark).front(), std::string("DEVCON.EXE ") + row.install);
    const std::u16string record =
        u"System\\CurrentControlSet\\Services\\" + std::u16string(row.records) + u"\\Parameters\\Adapters\\" + Guid(0);
    EXPECT_EQ(Bytes(record, u"UpperBindings"), MultiStringBytes({u"\\Device\\" + vlan}));
    EXPECT_EQ(Bytes(DriverKeyOf(Guid(0)), u"*HeaderDataSplit"), row.split ? Sz(u"0") : std::vector<uint8_t>{});
    OpenAndList();
    mark = TraceMark();
    EXPECT_EQ(API_DelVlan(0, IndexOf(vlan)), 1);
    bool removeRan = false;
    for (const std::string& line : ToolLines(mark)) removeRan |= line == std::string("devcon.exe ") + row.remove;
    EXPECT_TRUE(removeRan);
    EXPECT_EQ(NodeOf(vlan), nullptr);
    EXPECT_EQ(Bytes(DriverKeyOf(Guid(0)), u"*HeaderDataSplit"), row.split ? Sz(u"1") : std::vector<uint8_t>{});
  }
}

// Windows XP: the VLAN protocol's configuration object installs, the
// driver's list of accepted adapters gains the current adapter's id.
TEST_F(VlanCreationTest, OnWindowsXpTheConfigurationObjectInstallsTheVlan) {
  Build(ScenarioText("xp"));
  const size_t mark = TraceMark();
  API_AddVlan(0, 30);
  ASSERT_EQ(NewVlans().size(), 1u);
  const std::u16string vlan = NewVlans()[0];
  for (const std::string& line : ToolLines(mark)) EXPECT_EQ(line.find("DEVCON"), std::string::npos) << line;
  EXPECT_TRUE(MessagesSince(mark).empty());
  const std::u16string record = u"System\\CurrentControlSet\\Services\\KWLVLAN\\Parameters\\Adapters\\" + Guid(0);
  EXPECT_EQ(Bytes(record, u"UpperBindings"), MultiStringBytes({u"\\Device\\" + vlan}));
  EXPECT_EQ(Bytes(DriverKeyOf(vlan), u"VlanID"), Sz(u"30"));
  // The current adapter (0, selected by the listing) has a component id the
  // XP driver does not take by itself.
  LanoricWChar component[LANORIC_DRIVER_VALUE_CHARS] = {};
  ASSERT_EQ(API_GetComponentID(component), 1);
  const std::u16string id(reinterpret_cast<const char16_t*>(component));
  EXPECT_EQ(Bytes(u"SYSTEM\\CurrentControlSet\\Services\\KWLVLAN", u"CustomId"), MultiStringBytes({id}));
  // Once more: the id is listed already and stays once.
  EXPECT_EQ(AddVlan_XP(GuidOf(Guid(0))), 1);
  EXPECT_EQ(Bytes(u"SYSTEM\\CurrentControlSet\\Services\\KWLVLAN", u"CustomId"), MultiStringBytes({id}));
  EXPECT_EQ(API_VlanDelCustomID(), 1);
  EXPECT_EQ(Value(u"SYSTEM\\CurrentControlSet\\Services\\KWLVLAN", u"CustomId"), nullptr);
}

TEST_F(VlanCreationTest, OnWindowsXpWithoutTheConfigurationObjectCreationFails) {
  Build(ScenarioText("xp", "") + "");
  sim::Scenario scenario = machine().GetScenario();
  std::string error;
  ASSERT_TRUE(sim::ParseScenario("[machine]\nos = xp\nxp_vlan_config = no\n[adapter]\nchip = v480-0\n"
                                 "[adapter]\nchip = rev-b\n[adapter]\nkind = vlan-virtual\n"
                                 "[vlan]\nparent = 1\nvirtual = 2\nids = 10\n",
                                 &scenario, &error))
      << error;
  Install(scenario);
  OpenAndList();
  size_t mark = TraceMark();
  EXPECT_EQ(AddVlan_XP(GuidOf(Guid(0))), 0);
  EXPECT_EQ(MessagesSince(mark), (std::vector<std::string>{
                                     "Failed to add a virtual adapter.\r\nPlease reboot your compurter and try again.\r\n"}));
  mark = TraceMark();
  EXPECT_EQ(API_AddVlan(0, 30), 0);
  EXPECT_TRUE(NewVlans().empty());
  EXPECT_EQ(SleepsSince(mark).size(), 30u) << "the search still runs, bounded";
  EXPECT_EQ(machine().LiveComObjectCount(), 0u);
}

// A list of accepted adapters that is there but cannot be read stays as it
// is: replacing it with the current adapter's id alone would drop every
// adapter listed before. Each read of the registry before the list is
// written fails in turn.
TEST_F(VlanCreationTest, AnUnreadableListOfAcceptedAdaptersIsKept) {
  Build(ScenarioText("xp"));
  const std::u16string service = u"SYSTEM\\CurrentControlSet\\Services\\KWLVLAN";
  LanoricWChar component[LANORIC_DRIVER_VALUE_CHARS] = {};
  ASSERT_EQ(API_GetComponentID(component), 1);
  const std::u16string id(reinterpret_cast<const char16_t*>(component));
  const std::vector<std::u16string> old = {u"pci\\ven_1111&dev_2222", u"pci\\ven_3333&dev_4444"};
  const std::vector<uint8_t> kept = MultiStringBytes(old);
  const std::vector<uint8_t> added = MultiStringBytes({id, old[0], old[1]});

  machine().Registry().SetMultiString(service, u"CustomId", old);
  machine().Faults().StartCallLog();
  ASSERT_EQ(AddVlan_XP(GuidOf(Guid(0))), 1);
  const std::vector<std::string> calls = machine().Faults().StopCallLog();
  ASSERT_EQ(Bytes(service, u"CustomId"), added);
  int reads = 0;
  for (const std::string& call : calls) {
    if (call == "RegSetValueExW") break;
    if (call == "RegQueryValueExW") ++reads;
  }
  ASSERT_GE(reads, 2) << "the component id and the list are read first";

  for (int n = 1; n <= reads; ++n) {
    SCOPED_TRACE("read " + std::to_string(n) + " fails");
    machine().Registry().SetMultiString(service, u"CustomId", old);
    machine().Faults().Clear();
    machine().Faults().FailNthCall("RegQueryValueExW", n, os::ERROR_ACCESS_DENIED);
    AddVlan_XP(GuidOf(Guid(0)));
    machine().Faults().Clear();
    const std::vector<uint8_t> now = Bytes(service, u"CustomId");
    EXPECT_TRUE(now == kept || now == added) << "the old entries are lost";
  }
}

struct SavedRow {
  const char* name;
  const char* file;
  int count;
  size_t entries;
};

TEST_F(VlanCreationTest, SavedPairsAreReadUpToTheCountAndOnlyWhole) {
  const std::string a = "{3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D101}";
  const std::string b = "{8C2D4E61-1A7F-4B39-9E05-C3D8A6F21202}";
  const std::string rowsText[] = {
      a + ",10\n" + b + ",20\n",
      a + ",10\n" + b + ",20\n",
      "no comma\n" + a + ",10\n",
      a + ",4095\n" + b + ",20\n",
      "{not a guid},3\n" + b + ",20\n",
      a + ",\n" + b + "," + std::string(300, '9') + "\n" + b + ",20",
  };
  const SavedRow rows[] = {
      {"both", rowsText[0].c_str(), 5, 2},       {"up to the count", rowsText[1].c_str(), 1, 1},
      {"line without a comma", rowsText[2].c_str(), 5, 1}, {"id above 4094", rowsText[3].c_str(), 5, 1},
      {"text that is no GUID", rowsText[4].c_str(), 5, 1}, {"no id, a long line", rowsText[5].c_str(), 5, 1},
  };
  for (const SavedRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::ofstream("VIDTmp.txt", std::ios::binary | std::ios::trunc) << row.file;
    LanoricGuid guids[8];
    uint16_t ids[8];
    std::memset(guids, 0xA5, sizeof guids);
    std::memset(ids, 0xA5, sizeof ids);
    EXPECT_EQ(ReadFileGuidAndVID(row.count, guids, ids), 1);
    size_t filled = 0;
    while (filled < 8 && ids[filled] != 0xA5A5) ++filled;
    EXPECT_EQ(filled, row.entries);
    if (filled > 0) {
      EXPECT_TRUE(TextOf(guids[0]) == sim::Utf8ToUtf16(a) || TextOf(guids[0]) == sim::Utf8ToUtf16(b));
    }
    if (filled > 0) {
      EXPECT_TRUE(ids[0] == 10 || ids[0] == 20);
    }
  }
  EXPECT_EQ(ReadFileGuidAndVID(1, nullptr, nullptr), 0);
  std::remove("VIDTmp.txt");
  LanoricGuid guid{};
  uint16_t id = 0;
  EXPECT_EQ(ReadFileGuidAndVID(1, &guid, &id), 1) << "no file: nothing read";
  EXPECT_EQ(RecordGuidAndVID(GuidOf(sim::Utf8ToUtf16(a)), 4094), 1);
  EXPECT_EQ(ReadFile("VIDTmp.txt"), a + ",4094\n");
}

struct VidRow {
  const char* name;
  const char16_t* value;  // null: no VlanID value
  int result;
  uint16_t out;
};

TEST_F(VlanCreationTest, TheVlanIdOfTheCurrentAdapter) {
  const VidRow rows[] = {
      {"10", u"10", 1, 10},          {"4094", u"4094", 1, 4094},   {"4095", u"4095", 0, 4095},
      {"70000", u"70000", 0, 4464},  {"not a number", u"x12", 0, 0xBEEF}, {"no value", nullptr, 0, 0xBEEF},
      {"empty", u"", 0, 0xBEEF},
  };
  for (const VidRow& row : rows) {
    SCOPED_TRACE(row.name);
    Build(ScenarioText("win10"));
    if (row.value != nullptr) {
      machine().Registry().SetString(DriverKeyOf(Guid(2)), u"VlanID", row.value);
    } else {
      machine().Registry().DeleteValue(DriverKeyOf(Guid(2)), u"VlanID");
    }
    ASSERT_EQ(API_SetCurrAdaptIdx(2), 1);
    uint16_t out = 0xBEEF;
    EXPECT_EQ(API_GetVID(&out), row.result);
    EXPECT_EQ(out, row.out);
  }
  // No current adapter, or one no present device is: 0, nothing stored.
  Build(ScenarioText("win10"));
  lanoric::State().adapterTable.currentIndex = -1;
  uint16_t out = 0xBEEF;
  EXPECT_EQ(API_GetVID(&out), 0);
  EXPECT_EQ(out, 0xBEEF);
  EXPECT_EQ(API_GetVID(nullptr), 0);
  ASSERT_EQ(API_SetCurrAdaptIdx(2), 1);
  machine().Inventory().SetPresent(NodeOf(Guid(2))->devInst, false);
  EXPECT_EQ(API_GetVID(&out), 0);
  EXPECT_EQ(out, 0xBEEF);
}

TEST_F(VlanCreationTest, AVlanAdapterThatIsNotPresentIsNotChanged) {
  Build(ScenarioText("win10"));
  machine().Inventory().SetPresent(NodeOf(Guid(2))->devInst, false);
  const size_t mark = TraceMark();
  EXPECT_EQ(API_ModifyVID(1, 2, 77), 1);
  const uint16_t mac[6] = {2, 0, 0, 0, 0, 1};
  EXPECT_EQ(API_ModifyVlanMac(1, 2, mac), 1);
  EXPECT_TRUE(ToolLines(mark).empty());
  for (const sim::TraceEvent& e : EventsSince(mark)) EXPECT_NE(e.kind, "registry_write") << e.text;
  EXPECT_EQ(API_ModifyVlanMac(1, 2, nullptr), 0);
}

}  // namespace
