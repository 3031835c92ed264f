// What a machine builds from its scenario: registry facts, services, the IP
// helper's list, the device model's configuration and the driver generation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel/driver_contract.h"
#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/nic/device_model.h"
#include "sim/scenario.h"

namespace {

// The class of network adapters in the Windows registry. Both the driver keys under Control\\Class
// and the connection keys under Control\\Network are found below it.
constexpr char16_t kNetClass[] = u"{4D36E972-E325-11CE-BFC1-08002BE10318}";

// Joins the bytes low byte first and removes one terminator if there is one, so text stored
// without it reads the same. A missing value gives a marker text, which makes a failed comparison
// readable instead of dereferencing null.
std::u16string StringOf(const sim::Registry::Value* value) {
  if (value == nullptr) return u"<missing>";
  std::u16string text;
  for (size_t i = 0; i + 1 < value->data.size(); i += 2) text.push_back(value->data[i] | value->data[i + 1] << 8);
  if (!text.empty() && text.back() == 0) text.pop_back();
  return text;
}

// Splits a multi-string at its zero units. Empty pieces are skipped, so the extra zero that ends
// the list adds no item: "a", 0, "b", 0, 0 gives a and b. Text after the last zero is not
// returned.
std::vector<std::u16string> ListOf(const sim::Registry::Value* value) {
  std::vector<std::u16string> items;
  if (value == nullptr) return items;
  std::u16string current;
  for (size_t i = 0; i + 1 < value->data.size(); i += 2) {
    char16_t unit = value->data[i] | value->data[i + 1] << 8;
    if (unit != 0) {
      current.push_back(unit);
    } else if (!current.empty()) {
      items.push_back(current);
      current.clear();
    }
  }
  return items;
}

uint32_t DwordOf(const sim::Registry::Value* value) {
  EXPECT_NE(value, nullptr);
  // A missing value or one of the wrong size gives 0xFFFFFFFF, which no test here expects, so the
  // caller's comparison fails as well.
  if (value == nullptr || value->data.size() != 4) return 0xFFFFFFFF;
  return value->data[0] | value->data[1] << 8 | value->data[2] << 16 | static_cast<uint32_t>(value->data[3]) << 24;
}

// Installs the built-in machine anew for each test. The fixture keeps a pointer to it and does not
// own it, so a test that installed another machine could no longer use the helpers here.
class DefaultMachine : public ::testing::Test {
 protected:
  void SetUp() override { machine_ = &sim::InstallMachine(sim::DefaultScenario()); }
  const sim::AdapterSpec& Adapter(size_t i) { return machine_->GetScenario().adapters[i]; }
  sim::Registry& Registry() { return machine_->Registry(); }
  sim::Machine* machine_ = nullptr;
};

TEST_F(DefaultMachine, DescribesWindows10WithTwoControllersAUsbAdapterATeamAndAVlan) {
  const sim::Scenario& scenario = machine_->GetScenario();
  // The version answer says 6.2 while kernel32's file says 10.0, as Windows 10 does to a program
  // without a manifest for it. The choice of driver generation further down depends on this
  // difference.
  EXPECT_EQ(scenario.os.versionMajor, 6u);
  EXPECT_EQ(scenario.os.versionMinor, 2u);
  EXPECT_EQ(scenario.os.kernel32FileVersion.rfind(u"10.0.19041", 0), 0u);
  EXPECT_EQ(scenario.protocolDriver, sim::DriverState::Running);
  ASSERT_EQ(scenario.adapters.size(), 5u);
  // The order matters: teams, VLANs and the tests below refer to adapters by index. 0 and 1 are
  // the team's members, 2 carries the VLAN, and 3 and 4 are the virtual adapters on top.
  const sim::AdapterKindSpec kinds[] = {sim::AdapterKindSpec::PciExpress, sim::AdapterKindSpec::PciExpress,
                                        sim::AdapterKindSpec::Usb, sim::AdapterKindSpec::TeamVirtual,
                                        sim::AdapterKindSpec::VlanVirtual};
  const char* chips[] = {"rev-a", "rev-b", "usb-a", "", ""};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(scenario.adapters[i].kind, kinds[i]);
    EXPECT_EQ(scenario.adapters[i].chip, chips[i]);
    EXPECT_EQ(scenario.adapters[i].mac[0], 0x00);
    EXPECT_EQ(scenario.adapters[i].mac[1], 0xE0);
    EXPECT_EQ(scenario.adapters[i].mac[2], 0x4C);
    // Compares with the adapters before it, which covers each of the ten pairs once. The registry
    // paths and device names are built from these values, so two equal ones would share a key.
    for (size_t k = 0; k < i; ++k) {
      EXPECT_NE(scenario.adapters[i].guid, scenario.adapters[k].guid);
      EXPECT_NE(scenario.adapters[i].mac, scenario.adapters[k].mac);
      EXPECT_NE(scenario.adapters[i].pnpInstanceId, scenario.adapters[k].pnpInstanceId);
      EXPECT_NE(scenario.adapters[i].connectionName, scenario.adapters[k].connectionName);
    }
  }
  EXPECT_EQ(scenario.adapters[1].description, u"Norvane PCIe 2.5GbE Family Controller");
  ASSERT_EQ(scenario.teams.size(), 1u);
  EXPECT_EQ(scenario.teams[0].name, u"Team 1");
  EXPECT_EQ(scenario.teams[0].members, (std::vector<int>{0, 1}));
  ASSERT_EQ(scenario.vlans.size(), 1u);
  // An index into the adapters: the VLAN sits on the USB adapter, not on the team.
  EXPECT_EQ(scenario.vlans[0].parent, 2);
  EXPECT_EQ(scenario.vlans[0].vlanIds, (std::vector<uint32_t>{10}));
}

TEST_F(DefaultMachine, RegistryHoldsBuildLabAndEachAdaptersKeys) {
  const std::u16string currentVersion = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  EXPECT_EQ(StringOf(Registry().GetValue(currentVersion, u"BuildLab")), machine_->Os().buildLab);
  EXPECT_EQ(StringOf(Registry().GetValue(currentVersion, u"BuildLabEx")), machine_->Os().buildLabEx);
  // Only in the native view.
  EXPECT_EQ(Registry().GetValue(u"SOFTWARE\\WOW6432Node\\Microsoft\\Windows NT\\CurrentVersion", u"BuildLab"), nullptr);

  // Follows the links a program would: the device's Enum entry names the driver key, the driver
  // key holds the adapter's GUID, and the GUID leads to the connection, which points back to the
  // device.
  for (size_t i = 0; i < machine_->AdapterCount(); ++i) {
    SCOPED_TRACE(i);
    const sim::AdapterSpec& adapter = Adapter(i);
    // Driver keys are four digits, formed here from three zeros and one digit: adapter 3 gets
    // \\0003. This holds for up to ten adapters.
    const std::u16string driverKey = std::u16string(kNetClass) + u"\\000" + std::u16string(1, u'0' + i);
    EXPECT_EQ(adapter.driverKey, driverKey);
    EXPECT_EQ(StringOf(Registry().GetValue(u"SYSTEM\\CurrentControlSet\\Enum\\" + adapter.pnpInstanceId, u"Driver")),
              driverKey);
    const std::u16string classKey = u"SYSTEM\\CurrentControlSet\\Control\\Class\\" + driverKey;
    EXPECT_EQ(StringOf(Registry().GetValue(classKey, u"NetCfgInstanceId")), adapter.guid);
    EXPECT_EQ(StringOf(Registry().GetValue(classKey, u"DriverDesc")), adapter.description);
    const std::u16string connection = u"SYSTEM\\CurrentControlSet\\Control\\Network\\" + std::u16string(kNetClass) +
                                      u"\\" + adapter.guid + u"\\Connection";
    EXPECT_EQ(StringOf(Registry().GetValue(connection, u"Name")), adapter.connectionName);
    EXPECT_EQ(StringOf(Registry().GetValue(connection, u"PnpInstanceID")), adapter.pnpInstanceId);
  }
  const std::u16string classKey = u"SYSTEM\\CurrentControlSet\\Control\\Class\\";
  EXPECT_EQ(StringOf(Registry().GetValue(classKey + Adapter(0).driverKey, u"ComponentId")),
            u"pci\\ven_7d2e&dev_4a30&subsys_01237d2e");
  EXPECT_EQ(StringOf(Registry().GetValue(classKey + Adapter(3).driverKey, u"MatchingDeviceId")), u"kwn_teammp");
  EXPECT_EQ(StringOf(Registry().GetValue(classKey + Adapter(4).driverKey, u"MatchingDeviceId")), u"kwn_vlanmp");
  EXPECT_EQ(StringOf(Registry().GetValue(classKey + Adapter(4).driverKey, u"VlanID")), u"10");
  // The VLAN number belongs to the virtual adapter's key; a physical adapter has no such value.
  EXPECT_EQ(Registry().GetValue(classKey + Adapter(0).driverKey, u"VlanID"), nullptr);
}

TEST_F(DefaultMachine, IntermediateDriversKeysDescribeTheTeamAndTheVlan) {
  // The keys are filed under the physical adapters below, and UpperBindings names the virtual
  // adapter above them. Both members thus point to adapter 3.
  const std::u16string team = u"SYSTEM\\CurrentControlSet\\Services\\KWTEAMPT640\\Parameters\\Adapters\\";
  for (size_t member : {0u, 1u}) {
    SCOPED_TRACE(member);
    const std::u16string key = team + Adapter(member).guid;
    EXPECT_EQ(DwordOf(Registry().GetValue(key, u"Flags")), 0x2u);
    EXPECT_EQ(Registry().GetValue(key, u"Flags")->type, os::REG_DWORD);
    EXPECT_EQ(StringOf(Registry().GetValue(key, u"TeamName")), u"Team 1");
    EXPECT_EQ(ListOf(Registry().GetValue(key, u"UpperBindings")),
              (std::vector<std::u16string>{u"\\Device\\" + Adapter(3).guid}));
    EXPECT_EQ(Registry().GetValue(key, u"UpperBindings")->type, os::REG_MULTI_SZ);
  }
  sim::Registry::Key* teamKey = Registry().Find(team);
  ASSERT_NE(teamKey, nullptr);
  // Exactly the two members: the adapters outside the team leave no key here, not even an empty
  // one.
  EXPECT_EQ(teamKey->subkeys.size(), 2u);

  const std::u16string vlan =
      u"SYSTEM\\CurrentControlSet\\Services\\KWVLANPT640\\Parameters\\Adapters\\" + Adapter(2).guid;
  // The same layout as for the team, with 1 in Flags where a team member has 2, and without a team
  // name.
  EXPECT_EQ(DwordOf(Registry().GetValue(vlan, u"Flags")), 1u);
  EXPECT_EQ(Registry().GetValue(vlan, u"TeamName"), nullptr);
  EXPECT_EQ(ListOf(Registry().GetValue(vlan, u"UpperBindings")),
            (std::vector<std::u16string>{u"\\Device\\" + Adapter(4).guid}));
}

TEST_F(DefaultMachine, ServicesAndTheDeviceModel) {
  for (const char16_t* name : {u"KwNdPt640", u"KWTEAMPT640", u"KWVLANPT640"}) {
    const sim::ServiceRecord* service = machine_->FindService(name);
    ASSERT_NE(service, nullptr);
    EXPECT_TRUE(service->running);
  }
  // Service names are found whatever their case.
  EXPECT_NE(machine_->FindService(u"kwndpt640"), nullptr);
  // The drivers of another generation are not installed beside the chosen one.
  EXPECT_EQ(machine_->FindService(u"KwNdPt630"), nullptr);

  const nic::DeviceModel& model = machine_->Devices();
  ASSERT_EQ(model.driverConfig.adapterCount, 5u);
  EXPECT_TRUE(model.driverConfig.oidRequestHasPortNumber);
  EXPECT_EQ(model.driverConfig.diagEnableSignature, driver_contract::kDefaultDiagEnableSignature);
  for (uint32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const nic::AdapterConfig& config = model.adapters[i].config;
    // The device model spells the prefix \\DEVICE\\, where the UpperBindings values in the
    // registry have \\Device\\. Code that compares the two has to allow for the case.
    EXPECT_EQ(std::u16string(config.deviceName), u"\\DEVICE\\" + Adapter(i).guid);
    EXPECT_EQ(std::u16string(config.description), Adapter(i).description);
    // Virtual adapters have an empty chip name and so no chip at all: the model holds null for
    // them.
    EXPECT_EQ(config.chip, Adapter(i).chip.empty() ? nullptr : nic::FindChipVariant(Adapter(i).chip.c_str()));
    EXPECT_TRUE(std::equal(Adapter(i).mac.begin(), Adapter(i).mac.end(), config.mac));
    EXPECT_TRUE(config.boundToProtocol);
    EXPECT_TRUE(config.present);
  }
  EXPECT_EQ(model.adapters[2].config.kind, nic::AdapterKind::Usb);
  EXPECT_EQ(model.adapters[3].config.kind, nic::AdapterKind::TeamVirtual);
}

TEST(ScenarioMachine, ScenarioRegistryEntriesComeLastAndWin) {
  sim::Scenario scenario = sim::DefaultScenario();
  sim::RegistryEntry entry;
  // The machine writes this very value from its OS facts, so the entry replaces an existing value
  // rather than adding a new one.
  entry.path = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  entry.name = u"BuildLabEx";
  entry.type = os::REG_SZ;
  entry.data = {'X', 0};  // stored without terminator
  scenario.registry.push_back(entry);
  sim::Machine& machine = sim::InstallMachine(scenario);
  // Looked up in lower case, which shows that value names ignore case.
  const sim::Registry::Value* value = machine.Registry().GetValue(entry.path, u"buildlabex");
  ASSERT_NE(value, nullptr);
  // The raw bytes are compared, because StringOf would hide a terminator added on the way.
  EXPECT_EQ(value->data, entry.data);
}

TEST(ScenarioMachine, TheOsFactsChooseTheDriverGeneration) {
  struct Case {
    const char* release;
    bool kernel32Resource;
    bool versionFails;
    const char16_t* protocol;
    const char16_t* team;
    const char16_t* vlan;
  };
  // The same release can give different drivers: win10 moves from KwNdPt640 to KwNdPt630 when
  // kernel32 has no version to offer, as the answer left is 6.2. In the last row GetVersionEx
  // fails on win7, and even with kernel32's version present the choice drops from KwNdPt60 to the
  // oldest set, KwNdPt5x.
  const Case cases[] = {
      {"win10", true, false, u"KwNdPt640", u"KWTEAMPT640", u"KWVLANPT640"},
      {"win10-manifest", true, false, u"KwNdPt640", u"KWTEAMPT640", u"KWVLANPT640"},
      // Without kernel32's version the GetVersionEx answer decides: 6.2 is
      // Windows 8, and 10.0 has minor 0, so only "Vista or later" holds.
      {"win10", false, false, u"KwNdPt630", u"KWTEAMPT630", u"KWVLANPT630"},
      {"win10-manifest", false, false, u"KwNdPt60", u"KWTEAMPT", u"KWVLANPT"},
      {"win8.1", true, false, u"KwNdPt630", u"KWTEAMPT630", u"KWVLANPT630"},
      {"win8", true, false, u"KwNdPt630", u"KWTEAMPT630", u"KWVLANPT630"},
      {"win7", true, false, u"KwNdPt60", u"KWTEAMPT", u"KWVLANPT"},
      {"vista", true, false, u"KwNdPt60", u"KWTEAMPT", u"KWVLANPT"},
      {"xp", true, false, u"KwNdPt5x", u"KWLTEAMING", u"KWLVLAN"},
      {"2003", true, false, u"KwNdPt5x", u"KWLTEAMING", u"KWLVLAN"},
      {"win7", true, true, u"KwNdPt5x", u"KWLTEAMING", u"KWLVLAN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.release) + (c.kernel32Resource ? "" : " without kernel32 version") +
                 (c.versionFails ? " with GetVersionEx failing" : ""));
    sim::Scenario scenario = sim::DefaultScenario();
    ASSERT_TRUE(sim::ApplyWindowsRelease(c.release, &scenario.os));
    // Set after the release is applied, so that the row's two facts hold whatever the release put
    // there.
    scenario.os.kernel32HasVersionResource = c.kernel32Resource;
    scenario.os.getVersionExFails = c.versionFails;
    sim::Machine& machine = sim::InstallMachine(scenario);
    EXPECT_EQ(machine.Drivers().protocolService, c.protocol);
    EXPECT_EQ(machine.Drivers().teamService, c.team);
    EXPECT_EQ(machine.Drivers().vlanService, c.vlan);
    EXPECT_NE(machine.FindService(c.protocol), nullptr);
    // Adapter 0 is a member of the built-in team, so its key must have moved to the chosen
    // generation's service along with the driver.
    const std::u16string teamKey = u"SYSTEM\\CurrentControlSet\\Services\\" + std::u16string(c.team) +
                                   u"\\Parameters\\Adapters\\" + machine.GetScenario().adapters[0].guid;
    EXPECT_NE(machine.Registry().GetValue(teamKey, u"TeamName"), nullptr);
  }
}

TEST(ScenarioMachine, OlderSystemsUseTheOlderRequestLayoutAndComponentIds) {
  sim::Scenario scenario = sim::DefaultScenario();
  ASSERT_TRUE(sim::ApplyWindowsRelease("xp", &scenario.os));
  sim::Machine& machine = sim::InstallMachine(scenario);
  // The newer layout puts a port number between the OID and the data; on XP the data follows
  // without it.
  EXPECT_FALSE(machine.Devices().driverConfig.oidRequestHasPortNumber);
  const std::u16string classKey = u"SYSTEM\\CurrentControlSet\\Control\\Class\\";
  // Index 3 is the team's virtual adapter, whose component id differs from the one newer systems
  // use.
  EXPECT_EQ(StringOf(machine.Registry().GetValue(classKey + machine.GetScenario().adapters[3].driverKey,
                                                 u"MatchingDeviceId")),
            u"kwl_teaming_mp");
  EXPECT_EQ(machine.Registry().GetValue(u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", u"BuildLabEx"), nullptr);
}

TEST(ScenarioMachine, ProtocolDriverStateDecidesItsService) {
  struct Case {
    sim::DriverState state;
    bool exists;
    bool running;
  };
  for (const Case& c : {Case{sim::DriverState::Absent, false, false}, Case{sim::DriverState::Stopped, true, false},
                        Case{sim::DriverState::Running, true, true}}) {
    // Starts from a scenario without adapters, teams or VLANs, so the driver state is what decides
    // which services exist.
    sim::Scenario scenario = sim::EmptyScenario();
    scenario.protocolDriver = c.state;
    sim::Machine& machine = sim::InstallMachine(scenario);
    const sim::ServiceRecord* service = machine.FindService(u"KwNdPt640");
    // Ends the test on a mismatch. The null check that follows is for the absent driver, where a
    // missing service is the right result.
    ASSERT_EQ(service != nullptr, c.exists);
    if (service != nullptr) {
      EXPECT_EQ(service->running, c.running);
    }
    // The registry key goes with the service being installed, not with its running: a stopped
    // driver has one too.
    EXPECT_EQ(machine.Registry().Find(u"SYSTEM\\CurrentControlSet\\Services\\KwNdPt640") != nullptr, c.exists);
    // No teams or VLANs: their drivers are not installed.
    EXPECT_EQ(machine.FindService(u"KWTEAMPT640"), nullptr);
  }
}

}  // namespace
