// The Windows XP VLAN protocol's configuration object on the simulated
// machine: registered by scenario, initialised through its component
// control, adding a VLAN virtual miniport above a physical adapter.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "sim/device_inventory.h"
#include "sim/machine.h"
#include "sim/vlan_config_object.h"
#include "support/machine_fixture.h"
#include "util/guid_text.h"

namespace {

using testing_support::DefaultAdapters;
using testing_support::MachineTest;

// Each test installs its own machine through On() and Install(), then works with the object
// through the simulated COM calls.
class VlanConfigObjectTest : public MachineTest {
 protected:
  // COM is closed while the test's machine is still there; the base class takes its turn
  // afterwards.
  void TearDown() override {
    os::CoUninitialize();
    MachineTest::TearDown();
  }
  // A setting of -1 leaves the choice to the Windows release, while 0 and 1 override it: the rows
  // below expect "xp" with 0 to lack the class and "win7" with 1 to have it.
  sim::Scenario On(const char* release, int setting = -1) {
    sim::Scenario scenario = sim::DefaultScenario();
    // An EXPECT is needed here, because ASSERT returns without a value and cannot be used in a
    // function that returns a scenario.
    EXPECT_TRUE(sim::ApplyWindowsRelease(release, &scenario.os));
    scenario.xpVlanConfigObject = setting;
    return scenario;
  }
  // The result is handed back unchecked, since one test expects failure. On success the caller
  // owns the reference and must release it.
  os::HRESULT Create(os::IUnknown** object) {
    return os::CoCreateInstance(os::CLSID_KwlVlanConfig, nullptr, os::CLSCTX_INPROC_SERVER, os::IID_IUnknown,
                                reinterpret_cast<void**>(object));
  }
  size_t VlanCount() {
    size_t count = 0;
    for (const sim::DeviceNode& node : machine().Inventory().Nodes()) {
      // The comparison adds 1 for a match and 0 otherwise.
      count += node.adapter.kind == sim::AdapterKindSpec::VlanVirtual;
    }
    return count;
  }
};

struct RegistrationRow {
  const char* release;
  int setting;
  bool registered;
};

TEST_F(VlanConfigObjectTest, TheClassIsRegisteredWhereTheScenarioSays) {
  const RegistrationRow rows[] = {
      {"xp", -1, true}, {"2003", -1, true}, {"win10", -1, false}, {"xp", 0, false}, {"win7", 1, true}};
  for (const RegistrationRow& row : rows) {
    SCOPED_TRACE(std::string(row.release) + " " + std::to_string(row.setting));
    // Registration depends on the scenario, so every row installs a machine of its own before COM
    // is opened.
    Install(On(row.release, row.setting));
    ASSERT_EQ(os::CoInitialize(nullptr), os::S_OK);
    os::IUnknown* object = nullptr;
    const os::HRESULT result = Create(&object);
    EXPECT_EQ(result, row.registered ? os::S_OK : os::REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object != nullptr, row.registered);
    if (object != nullptr) object->Release();
    // The count must be zero after a refused creation as well as after a released object.
    EXPECT_EQ(machine().LiveComObjectCount(), 0u);
    os::CoUninitialize();
  }
}

TEST_F(VlanConfigObjectTest, AnInitialisedObjectAddsAVlanAboveAPhysicalAdapter) {
  Install(On("xp"));
  ASSERT_EQ(os::CoInitialize(nullptr), os::S_OK);
  os::IUnknown* object = nullptr;
  ASSERT_EQ(Create(&object), os::S_OK);
  os::INetCfgComponentControl* control = nullptr;
  os::IKwlVlanConfig* vlan = nullptr;
  // Both interfaces come from the same object: initialising through one is what makes the other
  // usable.
  ASSERT_EQ(object->QueryInterface(os::IID_INetCfgComponentControl, reinterpret_cast<void**>(&control)), os::S_OK);
  ASSERT_EQ(object->QueryInterface(os::IID_IKwlVlanConfig, reinterpret_cast<void**>(&vlan)), os::S_OK);
  auto physical = lanoric::ParseGuidString(machine().GetScenario().adapters[DefaultAdapters::kPcieRevA].guid);
  ASSERT_TRUE(physical.has_value());
  // The same call with the same GUID succeeds further down, so the missing initialisation is the
  // one cause of this refusal.
  EXPECT_EQ(vlan->AddVlanAdapter(&*physical), os::E_UNEXPECTED) << "not initialised";

  os::INetCfg* netCfg = nullptr;
  ASSERT_EQ(os::CoCreateInstance(os::CLSID_CNetCfg, nullptr, os::CLSCTX_INPROC_SERVER, os::IID_INetCfg,
                                 reinterpret_cast<void**>(&netCfg)),
            os::S_OK);
  ASSERT_EQ(netCfg->Initialize(nullptr), os::S_OK);
  os::INetCfgComponent* protocol = nullptr;
  ASSERT_EQ(netCfg->FindComponent(u"KWL_VLAN_PT", &protocol), os::S_OK);
  ASSERT_EQ(control->Initialize(protocol, netCfg, 0), os::S_OK);

  // The test compares with a count taken beforehand, so it does not depend on how many VLAN
  // adapters the default scenario brings.
  const size_t before = VlanCount();
  EXPECT_EQ(vlan->AddVlanAdapter(&*physical), os::S_OK);
  EXPECT_EQ(VlanCount(), before + 1);
  const sim::DeviceNode& added = machine().Inventory().Nodes().back();
  EXPECT_TRUE(added.Started());
  // A well-formed GUID that is meant to match no adapter, unlike the virtual adapter's GUID below,
  // which is known but of the wrong kind.
  const os::GUID stranger = {0x01020304, 0x0506, 0x0708, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(vlan->AddVlanAdapter(&stranger), os::E_INVALIDARG);
  auto virtualGuid = lanoric::ParseGuidString(machine().GetScenario().adapters[DefaultAdapters::kVlanVirtual].guid);
  EXPECT_EQ(vlan->AddVlanAdapter(&*virtualGuid), os::E_INVALIDARG) << "not above a virtual adapter";
  EXPECT_EQ(vlan->AddVlanAdapter(nullptr), os::E_POINTER);
  // The three refused calls must not have left a half-made adapter behind.
  EXPECT_EQ(VlanCount(), before + 1);

  // Five references were taken and all five are given back; the network configuration is
  // uninitialised before its last release. One forgotten reference would show in the count below.
  vlan->Release();
  control->Release();
  object->Release();
  protocol->Release();
  netCfg->Uninitialize();
  netCfg->Release();
  EXPECT_EQ(machine().LiveComObjectCount(), 0u);
}

}  // namespace
