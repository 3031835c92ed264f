// The network configuration of the simulated machine: the model built from
// the scenario, and the COM objects over it (sessions, the write lock,
// staged binding changes, enumerators, reference counts).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/netcfg_model.h"
#include "sim/scenario.h"
#include "sim/text.h"

namespace {

// Covers the network configuration at two levels. The NetCfgModel tests question the model built
// from a scenario directly; the NetCfgCom tests drive the COM objects over the installed machine's
// model and look into that model to see what reached it. A client that wants changes takes the
// write lock, then calls Initialize, finds a component or path, stages a change and commits it
// with Apply. The fixture holds references passed to Keep and releases them before it checks for
// leaked objects and strings.
constexpr char16_t kClassKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Class\\";

// Copies a string returned by a COM call and frees the original, so it may be used once per
// returned string. Null gives an empty text, and CoTaskMemFree accepts null.
std::u16string Take(os::WCHAR* text) {
  std::u16string copy = text != nullptr ? std::u16string(text) : std::u16string();
  os::CoTaskMemFree(text);
  return copy;
}

// The result carries its own reference, which the caller must release or pass to Keep. `iid` has
// to be the id of `Interface`, because the cast from void* cannot check it.
template <class Interface>
Interface* Query(os::IUnknown* object, const os::IID& iid) {
  void* result = nullptr;
  EXPECT_EQ(object->QueryInterface(iid, &result), os::S_OK);
  return static_cast<Interface*>(result);
}

// ------------------------------------------------------------- the model

std::u16string ComponentIdInRegistry(sim::Machine& machine, size_t adapter) {
  // The adapter's driver key, appended to the class key, leads to the registry entry of the same
  // scenario index.
  const sim::Registry::Value* value =
      machine.Registry().GetValue(kClassKey + machine.GetScenario().adapters[adapter].driverKey, u"ComponentId");
  if (value == nullptr) return u"";
  // Registry data is raw bytes and may include the terminator, which would make an otherwise equal
  // id compare unequal; the loop below strips it.
  std::u16string text = sim::Utf16FromBytes(value->data.data(), value->data.size());
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

TEST(NetCfgModel, EveryPresentAdapterIsAComponentWithTheRegistryComponentId) {
  sim::Scenario scenario = sim::DefaultScenario();
  // Must be changed before the machine is built, as the model is made from the scenario. It gives
  // the loop one adapter that should have no component.
  scenario.adapters[2].present = false;
  sim::Machine machine(scenario);
  const sim::NetCfgModel& model = machine.NetCfg();
  for (size_t i = 0; i < scenario.adapters.size(); ++i) {
    SCOPED_TRACE(i);
    std::optional<os::GUID> guid = sim::ParseGuid(scenario.adapters[i].guid);
    ASSERT_TRUE(guid);
    const sim::NetComponent* component = model.FindByGuid(*guid);
    if (!scenario.adapters[i].present) {
      EXPECT_EQ(component, nullptr);
      continue;
    }
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(component->infId, ComponentIdInRegistry(machine, i));
    // Without this, a missing registry value and an empty id would count as a match, since the
    // helper returns "" for a missing value.
    EXPECT_FALSE(component->infId.empty());
    EXPECT_EQ(component->bindName, scenario.adapters[i].guid);
    EXPECT_EQ(component->pnpInstanceId, scenario.adapters[i].pnpInstanceId);
    EXPECT_TRUE(component->classGuid == os::GUID_DEVCLASS_NET);
  }
  EXPECT_EQ(model.FindByInfId(u"kwn_teammp")->bindName, scenario.adapters[3].guid);
  EXPECT_EQ(model.FindByInfId(u"KWN_VLANMP")->bindName, scenario.adapters[4].guid) << "ids compare without case";
}

// One release with ids that must be found there and ids that must not. Those in `present` are
// protocols, so their class must differ from the adapter class.
struct GenerationCase {
  const char* release;
  std::vector<std::u16string> present;
  std::vector<std::u16string> absent;
};

TEST(NetCfgModel, ProtocolsAreThoseOfTheRunningGeneration) {
  // The lists pair up across releases: win10 has kwn_ndisprot and not kwn_kwndpt60, win7 the
  // reverse. On xp the diagnostic protocol is kwn_kwndpt5x, the intermediate drivers have kwl_
  // names, and there is no ms_tcpip6.
  const GenerationCase cases[] = {
      {"win10",
       {u"ms_tcpip", u"ms_tcpip6", u"kwn_ndisprot", u"kwn_vlanpt", u"kwn_teampt"},
       {u"kwn_kwndpt60", u"kwl_vlan_pt"}},
      {"win8", {u"ms_tcpip", u"ms_tcpip6", u"kwn_ndisprot", u"kwn_vlanpt", u"kwn_teampt"}, {u"kwn_kwndpt5x"}},
      {"win7", {u"ms_tcpip", u"ms_tcpip6", u"kwn_kwndpt60", u"kwn_vlanpt", u"kwn_teampt"}, {u"kwn_ndisprot"}},
      {"xp", {u"ms_tcpip", u"kwn_kwndpt5x", u"kwl_vlan_pt", u"kwl_teaming_pt"}, {u"ms_tcpip6", u"kwn_teampt"}},
  };
  for (const GenerationCase& test : cases) {
    SCOPED_TRACE(test.release);
    sim::Scenario scenario = sim::DefaultScenario();
    ASSERT_TRUE(sim::ApplyWindowsRelease(test.release, &scenario.os));
    sim::Machine machine(scenario);
    for (const std::u16string& id : test.present) {
      const sim::NetComponent* component = machine.NetCfg().FindByInfId(id);
      ASSERT_NE(component, nullptr) << sim::Utf16ToUtf8(id);
      EXPECT_FALSE(component->classGuid == os::GUID_DEVCLASS_NET);
    }
    for (const std::u16string& id : test.absent) {
      EXPECT_EQ(machine.NetCfg().FindByInfId(id), nullptr) << sim::Utf16ToUtf8(id);
    }
  }
}

TEST(NetCfgModel, IntermediateDriversAppearOnlyWithTeamsOrVlans) {
  sim::Scenario scenario = sim::DefaultScenario();
  // Teams go first while the VLANs stay, so the first machine shows that each intermediate driver
  // depends on its own feature and not on the other's.
  scenario.teams.clear();
  sim::Machine withoutTeams(scenario);
  EXPECT_EQ(withoutTeams.NetCfg().FindByInfId(u"kwn_teampt"), nullptr);
  EXPECT_NE(withoutTeams.NetCfg().FindByInfId(u"kwn_vlanpt"), nullptr);
  scenario.vlans.clear();
  // With the VLANs and the protocol driver gone as well, ms_tcpip must still be there: it depends
  // on neither.
  scenario.protocolDriver = sim::DriverState::Absent;
  sim::Machine bare(scenario);
  EXPECT_EQ(bare.NetCfg().FindByInfId(u"kwn_vlanpt"), nullptr);
  EXPECT_EQ(bare.NetCfg().FindByInfId(u"kwn_ndisprot"), nullptr);
  EXPECT_NE(bare.NetCfg().FindByInfId(u"ms_tcpip"), nullptr);
}

// `adapter` is an index into the scenario's adapters, which the test turns into a GUID for the
// path lookup.
struct StartingPathCase {
  const char16_t* owner;
  size_t adapter;
  bool enabled;
};

TEST(NetCfgModel, StartingBindingsAreWhatTheVendorToolsLeft) {
  sim::Scenario scenario = sim::DefaultScenario();  // team of 0 and 1 on 3; VLAN on 2 with 4
  // Affects the diagnostic protocol's path only: kwn_ndisprot is expected enabled over adapter 0
  // and disabled over adapter 1, though both are members of the same team.
  scenario.adapters[1].bound = false;
  sim::Machine machine(scenario);
  // TCP/IP is off on the adapters that serve a team or VLAN (0, 1 and 2) and on for the virtual
  // ones above them (3 and 4). The intermediate drivers are the mirror image: kwn_teampt is on
  // over member 0 and off over 3, kwn_vlanpt on over 2 and off over 4.
  const StartingPathCase cases[] = {
      {u"ms_tcpip", 0, false},   {u"ms_tcpip6", 1, false},   {u"ms_tcpip", 2, false},     {u"ms_tcpip", 3, true},
      {u"ms_tcpip6", 4, true},   {u"kwn_ndisprot", 0, true}, {u"kwn_ndisprot", 1, false}, {u"kwn_teampt", 0, true},
      {u"kwn_teampt", 3, false}, {u"kwn_vlanpt", 2, true},   {u"kwn_vlanpt", 4, false},
  };
  for (const StartingPathCase& test : cases) {
    SCOPED_TRACE(sim::Utf16ToUtf8(test.owner) + " over adapter " + std::to_string(test.adapter));
    const sim::NetBindingPath* path = machine.NetCfg().FindPath(test.owner, scenario.adapters[test.adapter].guid);
    // A disabled binding is still a path in the model, so null here means something other than
    // "disabled".
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->enabled, test.enabled);
    // The two components are the protocol and the adapter it binds to.
    EXPECT_EQ(path->components.size(), 2u);
  }
}

TEST(NetCfgModel, AnAdapterJoinsAndLeavesWithItsPaths) {
  sim::Machine machine(sim::DefaultScenario());
  sim::NetCfgModel& model = machine.NetCfg();
  // Compared again after adding and after removing, so a path left behind by the removal would
  // show up.
  const size_t pathsBefore = model.Paths().size();
  sim::AdapterSpec added;
  added.kind = sim::AdapterKindSpec::VlanVirtual;
  added.guid = u"{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}";
  added.description = u"Norvane VLAN Virtual Adapter #2";
  // Turns off only the diagnostic protocol's path to the new adapter; the other four are created
  // enabled.
  added.bound = false;
  ASSERT_TRUE(model.AddAdapterComponent(added, u"kwn_vlanmp"));
  EXPECT_FALSE(model.AddAdapterComponent(added, u"kwn_vlanmp")) << "its GUID is there already";
  sim::AdapterSpec badGuid = added;
  // Same digits without the braces, so the refusal comes from the format and not from a duplicate.
  badGuid.guid = u"0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9";
  EXPECT_FALSE(model.AddAdapterComponent(badGuid, u"kwn_vlanmp"));

  // A path from each of ms_tcpip, ms_tcpip6, the diagnostic protocol and the
  // two intermediate drivers; all enabled but the unbound diagnostic one.
  EXPECT_EQ(model.Paths().size(), pathsBefore + 5);
  // A newly added adapter gets both intermediate drivers enabled, unlike the virtual adapters in
  // the starting configuration, where those paths are off.
  for (const char16_t* owner : {u"ms_tcpip", u"ms_tcpip6", u"kwn_vlanpt", u"kwn_teampt"}) {
    const sim::NetBindingPath* path = model.FindPath(owner, added.guid);
    ASSERT_NE(path, nullptr) << sim::Utf16ToUtf8(owner);
    EXPECT_TRUE(path->enabled) << sim::Utf16ToUtf8(owner);
  }
  ASSERT_NE(model.FindPath(u"kwn_ndisprot", added.guid), nullptr);
  EXPECT_FALSE(model.FindPath(u"kwn_ndisprot", added.guid)->enabled);

  EXPECT_TRUE(model.RemoveAdapterComponent(added.guid));
  EXPECT_EQ(model.Paths().size(), pathsBefore);
  EXPECT_EQ(model.FindPath(u"ms_tcpip", added.guid), nullptr);
  // Removing it again answers false, as the component is already gone.
  EXPECT_FALSE(model.RemoveAdapterComponent(added.guid));
  // Braced, but the last group has ten digits instead of twelve, so it does not parse.
  EXPECT_FALSE(model.RemoveAdapterComponent(u"{3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D1}"));
}

TEST(NetCfgModel, AnInstalledProtocolBindsToEveryAdapter) {
  sim::Scenario scenario = sim::DefaultScenario();
  sim::Machine machine(scenario);
  sim::NetCfgModel& model = machine.NetCfg();
  sim::NetComponent wake;
  wake.infId = u"KWN_FarWake60";
  wake.bindName = u"KwFarWake60";
  wake.instanceGuid = *sim::ParseGuid(u"{5B1C2D3E-4F50-4A61-9B72-C3D4E5F60718}");
  // The class marks the component as a protocol. InstallProtocol refuses one of the adapter class,
  // as the copy made further down shows.
  wake.classGuid = os::GUID_DEVCLASS_NETTRANS;
  ASSERT_TRUE(model.InstallProtocol(wake));
  for (const sim::AdapterSpec& adapter : scenario.adapters) {
    // Found by a lower-case id although it was installed in mixed case. The path is enabled over
    // each adapter, team members included, where TCP/IP starts disabled.
    const sim::NetBindingPath* path = model.FindPath(u"kwn_farwake60", adapter.guid);
    ASSERT_NE(path, nullptr) << sim::Utf16ToUtf8(adapter.guid);
    EXPECT_TRUE(path->enabled);
  }
  EXPECT_FALSE(model.InstallProtocol(wake)) << "installed already";
  sim::NetComponent adapter = *model.FindByInfId(u"kwn_teammp");
  // The copy gets a fresh GUID so that its refusal can only be due to its class, not to an
  // instance that exists already.
  adapter.instanceGuid = *sim::ParseGuid(u"{5B1C2D3E-4F50-4A61-9B72-C3D4E5F60719}");
  EXPECT_FALSE(model.InstallProtocol(adapter)) << "an adapter is no protocol";
  // Removal goes by instance GUID and takes the protocol's paths along.
  EXPECT_TRUE(model.RemoveComponent(wake.instanceGuid));
  EXPECT_EQ(model.FindPath(u"kwn_farwake60", scenario.adapters[0].guid), nullptr);
}

TEST(NetCfgModel, GuidTextRoundTripsAndRefusesMalformedText) {
  const std::u16string text = u"{3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D101}";
  std::optional<os::GUID> guid = sim::ParseGuid(text);
  ASSERT_TRUE(guid);
  EXPECT_EQ(guid->Data1, 0x3F6A1C52u);
  EXPECT_EQ(guid->Data2, 0x9B0E);
  EXPECT_EQ(guid->Data3, 0x4D27);
  // The last two text groups are stored byte by byte in reading order, A8 first and 01 last, while
  // the first three groups are read as whole numbers.
  EXPECT_EQ(guid->Data4[0], 0xA8);
  EXPECT_EQ(guid->Data4[7], 0x01);
  // The text form is upper case with braces. Code that compares GUID texts directly, as PathOver
  // does, relies on that form.
  EXPECT_EQ(sim::GuidText(*guid), text);
  EXPECT_TRUE(sim::ParseGuid(u"{3f6a1c52-9b0e-4d27-a8c1-5e2f7b90d101}")) << "either case";
  // In order: empty, no braces, one digit short, a hyphen one place too late with the length
  // unchanged, and a letter that is no hex digit.
  for (const char16_t* bad : {u"", u"3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D101", u"{3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D10}",
                              u"{3F6A1C52-9B0E-4D27-A8C15-E2F7B90D101}", u"{3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D10G}"}) {
    EXPECT_FALSE(sim::ParseGuid(bad)) << sim::Utf16ToUtf8(bad);
  }
}

TEST(NetCfgComStart, AFailedStartLeavesComStoppedAndEachStartNeedsItsEnd) {
  sim::Machine& machine = sim::InstallMachine(sim::EmptyScenario());
  // The first start fails and must not count, so the creation that follows is refused as if no
  // start had been tried.
  machine.Faults().FailNthCall("CoInitialize", 1, os::ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(os::CoInitialize(nullptr), os::HRESULT_FROM_WIN32(os::ERROR_NOT_ENOUGH_MEMORY));
  void* object = nullptr;
  EXPECT_EQ(os::CoCreateInstance(os::CLSID_CNetCfg, nullptr, os::CLSCTX_INPROC_SERVER, os::IID_INetCfg, &object),
            os::CO_E_NOTINITIALIZED);
  EXPECT_EQ(os::CoInitialize(reinterpret_cast<void*>(0x1)), os::E_INVALIDARG) << "the reserved argument is null";

  ASSERT_EQ(os::CoInitialize(nullptr), os::S_OK);
  // S_FALSE means COM was already started, yet this start counts too. Open starts go from 1 to 2
  // here, back to 1 at the next line, where creation still works, and to 0 after the second end,
  // where it is refused.
  ASSERT_EQ(os::CoInitializeEx(nullptr, os::COINIT_APARTMENTTHREADED), os::S_FALSE);
  os::CoUninitialize();
  ASSERT_EQ(os::CoCreateInstance(os::CLSID_CNetCfg, nullptr, os::CLSCTX_INPROC_SERVER, os::IID_INetCfg, &object),
            os::S_OK)
      << "one start is still open";
  // Given back by hand, since this test has no fixture; the live object count at the end would
  // otherwise not be 0.
  static_cast<os::INetCfg*>(object)->Release();
  os::CoUninitialize();
  EXPECT_EQ(os::CoCreateInstance(os::CLSID_CNetCfg, nullptr, os::CLSCTX_INPROC_SERVER, os::IID_INetCfg, &object),
            os::CO_E_NOTINITIALIZED);
  os::CoUninitialize();  // one too many changes nothing
  // S_OK and not S_FALSE shows that the surplus end neither left a start open nor pushed the count
  // below zero.
  EXPECT_EQ(os::CoInitializeEx(nullptr, os::COINIT_MULTITHREADED), os::S_OK) << "a new start may pick the model";
  os::CoUninitialize();
  EXPECT_EQ(machine.LiveComObjectCount(), 0u);
}

// ------------------------------------------------------------- COM objects

class NetCfgCom : public ::testing::Test {
 protected:
  // Each test gets its own default machine. The string count is taken as a baseline so that only
  // strings handed out during the test are judged.
  void SetUp() override {
    machine_ = &sim::InstallMachine(sim::DefaultScenario());
    ASSERT_EQ(os::CoInitializeEx(nullptr, os::COINIT_APARTMENTTHREADED), os::S_OK);
    taskBlocksBefore_ = sim::OutstandingTaskMemory();
  }
  // All references go first, in reverse order of acquisition, so that paths and enumerators go
  // before the session they came from. Only then can the live count be 0, and COM is ended last.
  void TearDown() override {
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) (*it)->Release();
    EXPECT_EQ(machine_->LiveComObjectCount(), 0u) << "a COM reference was not given back";
    EXPECT_EQ(sim::OutstandingTaskMemory(), taskBlocksBefore_) << "a string was not freed";
    os::CoUninitialize();
  }

  // Released at the end of the test.
  template <class Interface>
  Interface* Keep(Interface* object) {
    // Takes over the caller's reference without adding one. Null is let through, so a failed
    // lookup can be passed on and reported by the test.
    if (object != nullptr) held_.push_back(object);
    return object;
  }

  os::INetCfg* Create() {
    // Stays null if creation fails, and Keep then ignores it.
    void* object = nullptr;
    EXPECT_EQ(os::CoCreateInstance(os::CLSID_CNetCfg, nullptr, os::CLSCTX_INPROC_SERVER, os::IID_INetCfg, &object),
              os::S_OK);
    return Keep(static_cast<os::INetCfg*>(object));
  }
  // The lock is another interface of the same object. The fixture therefore holds two references
  // to it, and both must go before the object does.
  os::INetCfgLock* LockOf(os::INetCfg* netCfg) { return Keep(Query<os::INetCfgLock>(netCfg, os::IID_INetCfgLock)); }

  // A session with the write lock, initialised.
  os::INetCfg* Writer(const char16_t* description = u"Writer") {
    os::INetCfg* netCfg = Create();
    // Has to come before Initialize: on an initialised session AcquireWriteLock answers
    // NETCFG_E_ALREADY_INITIALIZED.
    EXPECT_EQ(LockOf(netCfg)->AcquireWriteLock(15000, description, nullptr), os::S_OK);
    EXPECT_EQ(netCfg->Initialize(nullptr), os::S_OK);
    return netCfg;
  }
  // A session without the lock. It can be open next to a Writer, but its Enable and Apply calls
  // are refused.
  os::INetCfg* Reader() {
    os::INetCfg* netCfg = Create();
    EXPECT_EQ(netCfg->Initialize(nullptr), os::S_OK);
    return netCfg;
  }

  // Records a failure and returns null when the id is unknown, so a test that goes on to use the
  // result should assert it first.
  os::INetCfgComponent* Find(os::INetCfg* netCfg, const char16_t* infId) {
    os::INetCfgComponent* component = nullptr;
    EXPECT_EQ(netCfg->FindComponent(infId, &component), os::S_OK) << sim::Utf16ToUtf8(infId);
    return Keep(component);
  }
  os::INetCfgComponentBindings* BindingsOf(os::INetCfgComponent* component) {
    return Keep(Query<os::INetCfgComponentBindings>(component, os::IID_INetCfgComponentBindings));
  }

  // The path from protocol `owner` to the adapter with scenario index
  // `adapter`, walked the way the library walks it: the adapter's paths
  // above it, each path's interfaces, the upper component's id.
  os::INetCfgBindingPath* PathOver(os::INetCfg* netCfg, const char16_t* owner, size_t adapter) {
    const std::u16string guid = machine_->GetScenario().adapters[adapter].guid;
    os::IEnumNetCfgComponent* adapters = nullptr;
    EXPECT_EQ(netCfg->EnumComponents(&os::GUID_DEVCLASS_NET, &adapters), os::S_OK);
    Keep(adapters);
    // Each loop also ends on a fetched count of 0, so that an enumerator
    // that never says S_FALSE fails the test instead of hanging it.
    os::INetCfgComponent* item = nullptr;
    os::INetCfgComponent* found = nullptr;
    os::ULONG fetched = 0;
    // `found` is checked first so that no further item is fetched after a match. The matching
    // item's reference goes to Keep; the others are released at once.
    while (found == nullptr && adapters->Next(1, &item, &fetched) == os::S_OK && fetched == 1) {
      os::GUID instance{};
      EXPECT_EQ(item->GetInstanceGuid(&instance), os::S_OK);
      // An exact text comparison, so the scenario must spell its GUIDs the way GuidText does.
      if (sim::GuidText(instance) == guid) {
        found = Keep(item);
      } else {
        item->Release();
      }
    }
    if (found == nullptr) return nullptr;
    os::IEnumNetCfgBindingPath* paths = nullptr;
    // Seen from an adapter, the protocols bound to it lie above, which is why EBP_ABOVE finds them
    // and EBP_BELOW would find nothing.
    EXPECT_EQ(BindingsOf(found)->EnumBindingPaths(os::EBP_ABOVE, &paths), os::S_OK);
    Keep(paths);
    os::INetCfgBindingPath* path = nullptr;
    while (paths->Next(1, &path, &fetched) == os::S_OK && fetched == 1) {
      os::IEnumNetCfgBindingInterface* interfaces = nullptr;
      EXPECT_EQ(path->EnumBindingInterfaces(&interfaces), os::S_OK);
      os::INetCfgBindingInterface* link = nullptr;
      bool match = false;
      // A match ends the loop only after upper component and link have been released in that same
      // round.
      while (!match && interfaces->Next(1, &link, &fetched) == os::S_OK && fetched == 1) {
        os::INetCfgComponent* upper = nullptr;
        EXPECT_EQ(link->GetUpperComponent(&upper), os::S_OK);
        os::WCHAR* id = nullptr;
        EXPECT_EQ(upper->GetId(&id), os::S_OK);
        match = sim::NamesEqual(Take(id), owner);
        upper->Release();
        link->Release();
      }
      interfaces->Release();
      // The path goes to the fixture, so callers must not release it. Paths that do not match are
      // released below, and null is returned when none does.
      if (match) return Keep(path);
      path->Release();
    }
    return nullptr;
  }

  // Reads the committed state straight from the model, past every session, so a change that is
  // only staged does not show. A missing path is reported as a failure and counts as disabled.
  bool ModelEnabled(const char16_t* owner, size_t adapter) {
    const sim::NetBindingPath* path =
        machine_->NetCfg().FindPath(owner, machine_->GetScenario().adapters[adapter].guid);
    EXPECT_NE(path, nullptr);
    return path != nullptr && path->enabled;
  }

  // Points at the installed machine. A test that installs another one must set it anew, as
  // TearDown uses it.
  sim::Machine* machine_ = nullptr;
  size_t taskBlocksBefore_ = 0;
  // One entry per reference and not per object. A test that releases held references itself must
  // clear the list, or TearDown releases them a second time.
  std::vector<os::IUnknown*> held_;
};

// ----------------------------------------------------------------- the lock

TEST_F(NetCfgCom, ASecondClientIsToldWhoHoldsTheLock) {
  os::INetCfgLock* first = LockOf(Create());
  os::INetCfgLock* second = LockOf(Create());
  ASSERT_EQ(first->AcquireWriteLock(15000, u"KWL4A50 VLAN Utility", nullptr), os::S_OK);
  EXPECT_EQ(first->AcquireWriteLock(15000, u"KWL4A50 VLAN Utility", nullptr), os::S_OK) << "the holder keeps it";

  os::WCHAR* holder = nullptr;
  // A wait that runs out answers S_FALSE, which SUCCEEDED() accepts, so a client has to compare
  // with S_OK to know that it holds the lock.
  EXPECT_EQ(second->AcquireWriteLock(500, u"Other tool", &holder), os::S_FALSE);
  EXPECT_EQ(Take(holder), u"KWL4A50 VLAN Utility");
  EXPECT_EQ(second->AcquireWriteLock(0, u"Other tool", nullptr), os::S_FALSE) << "no holder buffer is needed";
  // The refused release also leaves the lock in place, as the next check confirms.
  EXPECT_EQ(second->ReleaseWriteLock(), os::S_FALSE) << "a client cannot give back another's lock";
  EXPECT_TRUE(machine_->NetCfg().Locked());

  ASSERT_EQ(second->IsWriteLocked(&holder), os::S_OK);
  EXPECT_EQ(Take(holder), u"KWL4A50 VLAN Utility");
  EXPECT_EQ(first->ReleaseWriteLock(), os::S_OK);
  EXPECT_EQ(second->IsWriteLocked(&holder), os::S_FALSE);
  // `holder` still had the address of the string freed above, so null proves that the call cleared
  // it.
  EXPECT_EQ(holder, nullptr);
  EXPECT_EQ(second->AcquireWriteLock(500, u"Other tool", &holder), os::S_OK);
  EXPECT_EQ(holder, nullptr);
  EXPECT_EQ(machine_->NetCfg().LockHolder(), u"Other tool");
}

TEST_F(NetCfgCom, AWaitForTheLockRunsOnTheVirtualClock) {
  sim::NetCfgModel& model = machine_->NetCfg();
  // Takes the lock on the model itself, without a COM client, to play a program outside the
  // session.
  ASSERT_TRUE(model.HoldWriteLock(u"Another program"));
  // Runs when the virtual clock has moved on by 5000 ms, which happens only while the waits below
  // let it advance.
  machine_->Clock().Schedule(5000, [&model] { model.ReleaseHeldWriteLock(); });
  os::INetCfgLock* lock = LockOf(Create());

  uint64_t start = machine_->Clock().NowMs();
  os::WCHAR* holder = nullptr;
  EXPECT_EQ(lock->AcquireWriteLock(1000, u"Lanoric", &holder), os::S_FALSE);
  EXPECT_EQ(Take(holder), u"Another program");
  EXPECT_EQ(machine_->Clock().NowMs() - start, 1000u) << "the whole time-out passed";

  start = machine_->Clock().NowMs();
  EXPECT_EQ(lock->AcquireWriteLock(15000, u"Lanoric", &holder), os::S_OK);
  EXPECT_EQ(holder, nullptr);
  // The first attempt used up 1000 of the 5000 ms, which leaves 4000 of the 15000 allowed here.
  EXPECT_EQ(machine_->Clock().NowMs() - start, 4000u) << "granted when the other program let go";
  EXPECT_EQ(model.LockHolder(), u"Lanoric");

  // One event per attempt: result 0 names the holder in `detail`, result 1 has the new owner's
  // description in `text`.
  std::vector<sim::TraceEvent> locks = machine_->Trace().OfKind("netcfg_lock");
  ASSERT_EQ(locks.size(), 2u);
  EXPECT_EQ(locks[0].result, 0u);
  EXPECT_EQ(locks[0].detail, "Another program");
  EXPECT_EQ(locks[1].result, 1u);
  EXPECT_EQ(locks[1].text, "Lanoric");
}

TEST_F(NetCfgCom, TheLockComesBeforeInitializeAndGoesWithTheObject) {
  os::INetCfg* netCfg = Create();
  os::INetCfgLock* lock = LockOf(netCfg);
  ASSERT_EQ(netCfg->Initialize(nullptr), os::S_OK);
  EXPECT_EQ(lock->AcquireWriteLock(100, u"Late", nullptr), os::NETCFG_E_ALREADY_INITIALIZED);
  EXPECT_FALSE(machine_->NetCfg().Locked());
  // The missing description is reported even though the session is also initialised already, so
  // the argument check comes first.
  EXPECT_EQ(lock->AcquireWriteLock(100, nullptr, nullptr), os::E_POINTER);
  // With the session ended, the same object may take the lock again.
  ASSERT_EQ(netCfg->Uninitialize(), os::S_OK);

  ASSERT_EQ(lock->AcquireWriteLock(100, u"Forgetful", nullptr), os::S_OK);
  // The last reference goes without ReleaseWriteLock.
  held_.clear();
  lock->Release();
  netCfg->Release();
  EXPECT_FALSE(machine_->NetCfg().Locked());
}

// -------------------------------------------------------- initialisation

TEST_F(NetCfgCom, NothingAnswersBeforeInitializeOrAfterUninitialize) {
  os::INetCfg* netCfg = Create();
  // A junk address, so that null afterwards shows the failing call cleared its output.
  os::INetCfgComponent* component = reinterpret_cast<os::INetCfgComponent*>(0x1);
  EXPECT_EQ(netCfg->FindComponent(u"ms_tcpip", &component), os::NETCFG_E_NOT_INITIALIZED);
  EXPECT_EQ(component, nullptr);
  os::IEnumNetCfgComponent* components = nullptr;
  EXPECT_EQ(netCfg->EnumComponents(nullptr, &components), os::NETCFG_E_NOT_INITIALIZED);
  EXPECT_EQ(netCfg->Apply(), os::NETCFG_E_NOT_INITIALIZED);
  EXPECT_EQ(netCfg->Cancel(), os::NETCFG_E_NOT_INITIALIZED);
  EXPECT_EQ(netCfg->Uninitialize(), os::NETCFG_E_NOT_INITIALIZED);

  ASSERT_EQ(netCfg->Initialize(nullptr), os::S_OK);
  EXPECT_EQ(netCfg->Initialize(nullptr), os::NETCFG_E_ALREADY_INITIALIZED);
  os::INetCfgComponent* tcpip = Find(netCfg, u"ms_tcpip");
  ASSERT_NE(tcpip, nullptr);
  ASSERT_EQ(netCfg->Uninitialize(), os::S_OK);
  os::WCHAR* id = nullptr;
  EXPECT_EQ(tcpip->GetId(&id), os::NETCFG_E_NOT_INITIALIZED) << "the session's objects went with it";
  EXPECT_EQ(id, nullptr);
  // The component found before becomes usable again with the new session; it need not be looked up
  // a second time.
  ASSERT_EQ(netCfg->Initialize(nullptr), os::S_OK);
  ASSERT_EQ(tcpip->GetId(&id), os::S_OK);
  EXPECT_EQ(Take(id), u"ms_tcpip");
}

TEST_F(NetCfgCom, FindComponentIgnoresCaseAndAnswersSFalseForAnUnknownId) {
  os::INetCfg* netCfg = Reader();
  os::INetCfgComponent* component = reinterpret_cast<os::INetCfgComponent*>(0x1);
  // An unknown id is no error but S_FALSE with a null pointer, so testing with SUCCEEDED() alone
  // would let the null through. Only a null argument gives a failure code.
  EXPECT_EQ(netCfg->FindComponent(u"ms_nothing", &component), os::S_FALSE);
  EXPECT_EQ(component, nullptr);
  EXPECT_EQ(netCfg->FindComponent(u"", &component), os::S_FALSE);
  EXPECT_EQ(netCfg->FindComponent(nullptr, &component), os::E_INVALIDARG);
  EXPECT_EQ(netCfg->FindComponent(u"ms_tcpip", nullptr), os::E_POINTER);

  os::INetCfgComponent* protocol = Find(netCfg, u"KWN_NDISPROT");
  ASSERT_NE(protocol, nullptr);
  os::WCHAR* text = nullptr;
  ASSERT_EQ(protocol->GetId(&text), os::S_OK);
  EXPECT_EQ(Take(text), u"kwn_ndisprot");
  ASSERT_EQ(protocol->GetBindName(&text), os::S_OK);
  // A protocol's bind name is a device name distinct from its id. An adapter's bind name, checked
  // further down, is its GUID text.
  EXPECT_EQ(Take(text), u"KwNdPt640");
  os::GUID classGuid{};
  ASSERT_EQ(protocol->GetClassGuid(&classGuid), os::S_OK);
  EXPECT_TRUE(classGuid == os::GUID_DEVCLASS_NETTRANS);
  EXPECT_EQ(protocol->GetPnpDevNodeId(&text), os::E_NOTIMPL) << "not a device";
  EXPECT_EQ(text, nullptr);

  os::INetCfgComponent* adapter = Find(netCfg, u"kwn_teammp");
  ASSERT_NE(adapter, nullptr);
  ASSERT_EQ(adapter->GetBindName(&text), os::S_OK);
  EXPECT_EQ(Take(text), machine_->GetScenario().adapters[3].guid);
  ASSERT_EQ(adapter->GetDisplayName(&text), os::S_OK);
  EXPECT_EQ(Take(text), machine_->GetScenario().adapters[3].description);
  ASSERT_EQ(adapter->GetPnpDevNodeId(&text), os::S_OK);
  EXPECT_EQ(Take(text), u"ROOT\\NET\\0000");
  os::DWORD characteristics = 0;
  ASSERT_EQ(adapter->GetCharacteristics(&characteristics), os::S_OK);
  // An exact comparison, so a virtual adapter must report no other characteristic.
  EXPECT_EQ(characteristics, os::NCF_VIRTUAL);
}

TEST_F(NetCfgCom, ParameterKeysAreTheDriverKeyAndTheServiceParameters) {
  os::INetCfg* netCfg = Reader();
  os::HKEY key = nullptr;
  ASSERT_EQ(Find(netCfg, u"kwn_vlanmp")->OpenParamKey(&key), os::S_OK);
  ASSERT_NE(key, nullptr);
  char16_t text[64] = {};
  // The registry call takes the size in bytes, 128 here. The GUID text needs 38 characters and a
  // terminator, and the zeroed buffer ends the text in any case.
  os::DWORD size = sizeof text;
  ASSERT_EQ(os::RegQueryValueExW(key, u"NetCfgInstanceId", nullptr, nullptr, reinterpret_cast<os::BYTE*>(text), &size),
            static_cast<os::LSTATUS>(os::ERROR_SUCCESS));
  EXPECT_EQ(std::u16string(text), machine_->GetScenario().adapters[4].guid);
  // The opened key belongs to the caller. Left open, it would show in the handle count below.
  EXPECT_EQ(os::RegCloseKey(key), static_cast<os::LSTATUS>(os::ERROR_SUCCESS));

  ASSERT_EQ(Find(netCfg, u"ms_tcpip")->OpenParamKey(&key), os::S_OK);
  EXPECT_EQ(os::RegCloseKey(key), static_cast<os::LSTATUS>(os::ERROR_SUCCESS));
  // For a protocol the key is the Parameters key of its service and not one under the class key.
  EXPECT_NE(machine_->Registry().Find(u"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters"), nullptr);
  EXPECT_EQ(machine_->OpenHandleCount(), 0u);
  EXPECT_EQ(Find(netCfg, u"ms_tcpip")->OpenParamKey(nullptr), os::E_POINTER);
}

// --------------------------------------------------------- staged changes

TEST_F(NetCfgCom, ADisabledPathChangesTheMachineOnlyWhenApplied) {
  os::INetCfg* writer = Writer();
  os::INetCfgBindingPath* path = PathOver(writer, u"ms_tcpip", 3);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->IsEnabled(), os::S_OK);

  // Only stages the change in this session; the checks that follow compare the three views: this
  // session, the model, and another session.
  ASSERT_EQ(path->Enable(0), os::S_OK);
  EXPECT_EQ(path->IsEnabled(), os::S_FALSE) << "the session sees its own change";
  EXPECT_TRUE(ModelEnabled(u"ms_tcpip", 3)) << "the machine does not, yet";
  os::INetCfg* reader = Reader();
  os::INetCfgBindingPath* seenElsewhere = PathOver(reader, u"ms_tcpip", 3);
  ASSERT_NE(seenElsewhere, nullptr);
  EXPECT_EQ(seenElsewhere->IsEnabled(), os::S_OK);

  const size_t commits = machine_->NetCfg().CommitCount();
  ASSERT_EQ(writer->Apply(), os::S_OK);
  EXPECT_FALSE(ModelEnabled(u"ms_tcpip", 3));
  // The reader's path object was obtained before the commit and still sees the result, so it reads
  // the current state and not a copy.
  EXPECT_EQ(seenElsewhere->IsEnabled(), os::S_FALSE) << "applied changes reach every session";
  EXPECT_EQ(machine_->NetCfg().CommitCount(), commits + 1);
  std::vector<sim::TraceEvent> applies = machine_->Trace().OfKind("netcfg_apply");
  ASSERT_EQ(applies.size(), 1u);
  // The trace writes a change as owner, arrow, lower component and the new state, 0 meaning
  // disabled.
  EXPECT_EQ(applies[0].detail, "ms_tcpip->kwn_teammp=0");

  // The path object remains usable after Apply, and a further change can be staged under the same
  // lock.
  ASSERT_EQ(path->Enable(1), os::S_OK);
  ASSERT_EQ(writer->Apply(), os::S_OK);
  EXPECT_TRUE(ModelEnabled(u"ms_tcpip", 3));
}

TEST_F(NetCfgCom, ChangesNotAppliedAreDiscarded) {
  struct Case {
    // The one call that differs between the cases; each must drop staged changes and keep the
    // lock.
    const char* name;
    os::HRESULT (*undo)(os::INetCfg*);
  };
  const Case cases[] = {
      {"Cancel", [](os::INetCfg* netCfg) { return netCfg->Cancel(); }},
      {"Uninitialize", [](os::INetCfg* netCfg) { return netCfg->Uninitialize(); }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    os::INetCfg* writer = Writer(u"Undoing");
    os::INetCfgBindingPath* path = PathOver(writer, u"kwn_vlanpt", 2);
    ASSERT_NE(path, nullptr);
    ASSERT_EQ(path->Enable(0), os::S_OK);
    ASSERT_EQ(test.undo(writer), os::S_OK);
    // The result is not checked because it differs by case: success after Uninitialize,
    // NETCFG_E_ALREADY_INITIALIZED after Cancel.
    writer->Initialize(nullptr);  // again after Uninitialize; refused after Cancel
    EXPECT_EQ(path->IsEnabled(), os::S_OK) << "the change is gone from the session";
    const size_t commits = machine_->NetCfg().CommitCount();
    EXPECT_EQ(writer->Apply(), os::S_OK) << "the lock outlives both";
    EXPECT_TRUE(ModelEnabled(u"kwn_vlanpt", 2));
    // Apply counts as a commit even with nothing staged, so the counter tells how often Apply
    // succeeded and not whether something changed.
    EXPECT_EQ(machine_->NetCfg().CommitCount(), commits + 1) << "an empty commit";
    EXPECT_EQ(writer->Uninitialize(), os::S_OK);
    // Needed before the next round: the fixture keeps this object alive, so its lock would stay
    // held and the next Writer would not get it.
    EXPECT_EQ(LockOf(writer)->ReleaseWriteLock(), os::S_OK);
  }
  EXPECT_EQ(machine_->Trace().OfKind("netcfg_apply").back().detail, "") << "nothing changed";
}

TEST_F(NetCfgCom, ChangesNeedTheWriteLock) {
  os::INetCfg* reader = Reader();
  os::INetCfgBindingPath* path = PathOver(reader, u"ms_tcpip", 4);
  ASSERT_NE(path, nullptr);
  // The refusal comes at once and not at Apply, and nothing is staged: the session still sees the
  // path as enabled.
  EXPECT_EQ(path->Enable(0), os::NETCFG_E_NO_WRITE_LOCK);
  EXPECT_EQ(path->IsEnabled(), os::S_OK);
  EXPECT_EQ(reader->Apply(), os::NETCFG_E_NO_WRITE_LOCK);
  os::INetCfgComponentBindings* tcpip = BindingsOf(Find(reader, u"ms_tcpip"));
  os::INetCfgComponent* vlanAdapter = Find(reader, u"kwn_vlanmp");
  EXPECT_EQ(tcpip->UnbindFrom(vlanAdapter), os::NETCFG_E_NO_WRITE_LOCK);
  EXPECT_EQ(tcpip->IsBoundTo(vlanAdapter), os::S_OK);
  // Can be compared with 0 because the fixture's machine is new and nothing here manages to
  // commit.
  EXPECT_EQ(machine_->NetCfg().CommitCount(), 0u);
}

TEST_F(NetCfgCom, BindToAndUnbindFromStageThePathBetweenTwoComponents) {
  os::INetCfg* writer = Writer();
  os::INetCfgComponentBindings* tcpip = BindingsOf(Find(writer, u"ms_tcpip"));
  // The id of adapter 0, a team member, whose TCP/IP path starts disabled. That makes BindTo a
  // real change.
  os::INetCfgComponent* member = Find(writer, u"pci\\ven_7d2e&dev_4a30&subsys_01237d2e");
  os::INetCfgComponent* ipv6 = Find(writer, u"ms_tcpip6");
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(tcpip->IsBindableTo(member), os::S_OK);
  EXPECT_EQ(tcpip->IsBoundTo(member), os::S_FALSE) << "a team member carries no TCP/IP";
  // Works like Enable on a path: the session sees it at once, the model only after Apply.
  ASSERT_EQ(tcpip->BindTo(member), os::S_OK);
  EXPECT_EQ(tcpip->IsBoundTo(member), os::S_OK);
  EXPECT_FALSE(ModelEnabled(u"ms_tcpip", 0));
  ASSERT_EQ(writer->Apply(), os::S_OK);
  EXPECT_TRUE(ModelEnabled(u"ms_tcpip", 0));
  ASSERT_EQ(tcpip->UnbindFrom(member), os::S_OK);
  ASSERT_EQ(writer->Apply(), os::S_OK);
  EXPECT_FALSE(ModelEnabled(u"ms_tcpip", 0));

  // Two protocols are not bindable to each other.
  EXPECT_EQ(tcpip->IsBindableTo(ipv6), os::S_FALSE);
  // The two queries answer a plain no with S_FALSE, while the attempt to bind such a pair is an
  // invalid argument.
  EXPECT_EQ(tcpip->IsBoundTo(ipv6), os::S_FALSE);
  EXPECT_EQ(tcpip->BindTo(ipv6), os::E_INVALIDARG);
  EXPECT_EQ(tcpip->BindTo(nullptr), os::E_POINTER);
}

// ------------------------------------------------------------ enumerations

TEST_F(NetCfgCom, EnumeratorsHandOutBatchesAndEndWithSFalse) {
  os::INetCfg* netCfg = Reader();
  os::IEnumNetCfgComponent* adapters = nullptr;
  ASSERT_EQ(netCfg->EnumComponents(&os::GUID_DEVCLASS_NET, &adapters), os::S_OK);
  Keep(adapters);

  os::INetCfgComponent* batch[3] = {nullptr, nullptr, nullptr};
  // A value no call here could return, so the check for 3 proves that it was written.
  os::ULONG fetched = 99;
  ASSERT_EQ(adapters->Next(3, batch, &fetched), os::S_OK);
  EXPECT_EQ(fetched, 3u);
  std::vector<std::u16string> seen;
  // Records each bind name, releases the item and clears its slot. The cleared slots let the next
  // check see that a short batch leaves the third one null.
  auto takeBatch = [&](os::ULONG count) {
    for (os::ULONG i = 0; i < count; ++i) {
      os::WCHAR* name = nullptr;
      EXPECT_EQ(batch[i]->GetBindName(&name), os::S_OK);
      seen.push_back(Take(name));
      batch[i]->Release();
      batch[i] = nullptr;
    }
  };
  takeBatch(fetched);
  // Five adapters in batches of three give 3 with S_OK, then 2 and 0 with S_FALSE. A short batch
  // still holds references to release, so a caller must go by the fetched count and not by the
  // result alone.
  EXPECT_EQ(adapters->Next(3, batch, &fetched), os::S_FALSE);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(batch[2], nullptr);
  takeBatch(fetched);
  EXPECT_EQ(adapters->Next(1, batch, &fetched), os::S_FALSE);
  EXPECT_EQ(fetched, 0u);
  std::vector<std::u16string> expected;
  for (const sim::AdapterSpec& adapter : machine_->GetScenario().adapters) expected.push_back(adapter.guid);
  // Also fixes the order: components come out as the scenario lists its adapters.
  EXPECT_EQ(seen, expected);

  EXPECT_EQ(adapters->Next(2, batch, nullptr), os::E_INVALIDARG) << "a batch needs a fetched count";
  EXPECT_EQ(adapters->Next(1, nullptr, &fetched), os::E_POINTER);
  ASSERT_EQ(adapters->Reset(), os::S_OK);
  // Leaves one of five. The clone is taken here, so the original can run past the end while the
  // clone still delivers the last adapter.
  EXPECT_EQ(adapters->Skip(4), os::S_OK);
  os::IEnumNetCfgComponent* clone = nullptr;
  ASSERT_EQ(adapters->Clone(&clone), os::S_OK);
  Keep(clone);
  EXPECT_EQ(adapters->Skip(2), os::S_FALSE) << "one was left";
  // The fetched count may be left out when a single item is asked for; for two it was refused
  // above.
  ASSERT_EQ(clone->Next(1, batch, nullptr), os::S_OK) << "the clone keeps the position it was made at";
  takeBatch(1);
  EXPECT_EQ(seen.back(), expected.back());

  os::IEnumNetCfgComponent* all = nullptr;
  ASSERT_EQ(netCfg->EnumComponents(nullptr, &all), os::S_OK);
  Keep(all);
  // Must have more slots than the model has components, since the call is expected to come up
  // short and answer S_FALSE.
  os::INetCfgComponent* many[16] = {};
  ASSERT_EQ(all->Next(16, many, &fetched), os::S_FALSE);
  EXPECT_EQ(fetched, machine_->NetCfg().Components().size());
  for (os::ULONG i = 0; i < fetched; ++i) many[i]->Release();
}

TEST_F(NetCfgCom, PathsAboveAnAdapterAndBelowAProtocol) {
  os::INetCfg* netCfg = Reader();
  // Takes over the enumerator as well as its paths and releases them all, so `paths` is a stale
  // pointer after each call. The batch of eight must stay larger than the number of paths, because
  // S_FALSE is expected.
  auto count = [](os::IEnumNetCfgBindingPath* paths) {
    os::INetCfgBindingPath* batch[8] = {};
    os::ULONG fetched = 0;
    EXPECT_EQ(paths->Next(8, batch, &fetched), os::S_FALSE);
    for (os::ULONG i = 0; i < fetched; ++i) batch[i]->Release();
    paths->Release();
    return fetched;
  };
  os::INetCfgComponentBindings* adapter = BindingsOf(Find(netCfg, u"kwn_vlanmp"));
  os::INetCfgComponentBindings* tcpip = BindingsOf(Find(netCfg, u"ms_tcpip"));
  os::IEnumNetCfgBindingPath* paths = nullptr;
  ASSERT_EQ(adapter->EnumBindingPaths(os::EBP_ABOVE, &paths), os::S_OK);
  EXPECT_EQ(count(paths), 5u) << "ms_tcpip, ms_tcpip6, the diagnostic, VLAN and team protocols";
  ASSERT_EQ(adapter->EnumBindingPaths(os::EBP_BELOW, &paths), os::S_OK);
  EXPECT_EQ(count(paths), 0u) << "an adapter owns no path";
  ASSERT_EQ(tcpip->EnumBindingPaths(os::EBP_BELOW, &paths), os::S_OK);
  // One path per adapter, enabled or not: TCP/IP starts disabled on some of them.
  EXPECT_EQ(count(paths), machine_->GetScenario().adapters.size());
  EXPECT_EQ(tcpip->EnumBindingPaths(0, &paths), os::E_INVALIDARG);
  // The enumerator was released by the last count, so null shows that the refused call cleared the
  // stale pointer.
  EXPECT_EQ(paths, nullptr);
}

TEST_F(NetCfgCom, APathNamesItsOwnerItsInterfacesAndItsToken) {
  os::INetCfg* netCfg = Reader();
  os::INetCfgBindingPath* path = PathOver(netCfg, u"kwn_teampt", 1);
  ASSERT_NE(path, nullptr);
  os::WCHAR* text = nullptr;
  ASSERT_EQ(path->GetPathToken(&text), os::S_OK);
  EXPECT_EQ(Take(text), u"kwn_teampt->pci\\ven_7d2e&dev_4a50&subsys_01257d2e");
  os::ULONG depth = 0;
  ASSERT_EQ(path->GetDepth(&depth), os::S_OK);
  // A depth of 1 matches the single interface found below: the protocol sits directly on the
  // adapter.
  EXPECT_EQ(depth, 1u);
  os::INetCfgComponent* owner = nullptr;
  ASSERT_EQ(path->GetOwner(&owner), os::S_OK);
  Keep(owner);
  ASSERT_EQ(owner->GetId(&text), os::S_OK);
  EXPECT_EQ(Take(text), u"kwn_teampt");

  os::IEnumNetCfgBindingInterface* interfaces = nullptr;
  ASSERT_EQ(path->EnumBindingInterfaces(&interfaces), os::S_OK);
  Keep(interfaces);
  os::INetCfgBindingInterface* links[2] = {};
  os::ULONG fetched = 0;
  // Asks for two so that S_FALSE with a count of 1 proves there is no second link.
  ASSERT_EQ(interfaces->Next(2, links, &fetched), os::S_FALSE);
  ASSERT_EQ(fetched, 1u);
  Keep(links[0]);
  ASSERT_EQ(links[0]->GetName(&text), os::S_OK);
  EXPECT_EQ(Take(text), u"ndis5");
  os::INetCfgComponent* lower = nullptr;
  ASSERT_EQ(links[0]->GetLowerComponent(&lower), os::S_OK);
  Keep(lower);
  os::GUID guid{};
  ASSERT_EQ(lower->GetInstanceGuid(&guid), os::S_OK);
  EXPECT_EQ(sim::GuidText(guid), machine_->GetScenario().adapters[1].guid);

  // Fetched by a second walk, so that the comparison is about the path described and not about the
  // variable it came in.
  os::INetCfgBindingPath* again = PathOver(netCfg, u"kwn_teampt", 1);
  os::INetCfgBindingPath* other = PathOver(netCfg, u"kwn_teampt", 0);
  ASSERT_NE(again, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(path->IsSamePathAs(again), os::S_OK);
  EXPECT_EQ(path->IsSamePathAs(other), os::S_FALSE);
  EXPECT_EQ(path->IsSubPathOf(again), os::S_FALSE) << "a path is not a sub-path of itself";
  EXPECT_EQ(path->IsSamePathAs(nullptr), os::E_POINTER);
}

// ------------------------------------------------------- interfaces, counts

TEST_F(NetCfgCom, EachObjectAnswersItsOwnInterfacesOnly) {
  os::INetCfg* netCfg = Reader();
  os::INetCfgComponent* component = Find(netCfg, u"ms_tcpip");
  os::IEnumNetCfgBindingPath* paths = nullptr;
  ASSERT_EQ(BindingsOf(component)->EnumBindingPaths(os::EBP_BELOW, &paths), os::S_OK);
  Keep(paths);
  os::INetCfgBindingPath* path = nullptr;
  ASSERT_EQ(paths->Next(1, &path, nullptr), os::S_OK);
  Keep(path);
  os::IEnumNetCfgBindingInterface* interfaces = nullptr;
  ASSERT_EQ(path->EnumBindingInterfaces(&interfaces), os::S_OK);
  Keep(interfaces);
  os::INetCfgBindingInterface* link = nullptr;
  ASSERT_EQ(interfaces->Next(1, &link, nullptr), os::S_OK);
  Keep(link);
  os::IEnumNetCfgComponent* components = nullptr;
  ASSERT_EQ(netCfg->EnumComponents(nullptr, &components), os::S_OK);
  Keep(components);
  os::INetCfgClass* netClass = nullptr;
  ASSERT_EQ(
      netCfg->QueryNetCfgClass(&os::GUID_DEVCLASS_NETTRANS, os::IID_INetCfgClass, reinterpret_cast<void**>(&netClass)),
      os::S_OK);
  Keep(netClass);

  // Each object is asked for all of these. The last two are answered by no object here, and a
  // newly supported interface has to be added to this list and to its case.
  const os::IID* every[] = {&os::IID_INetCfg,
                            &os::IID_INetCfgLock,
                            &os::IID_INetCfgComponent,
                            &os::IID_INetCfgComponentBindings,
                            &os::IID_INetCfgBindingPath,
                            &os::IID_INetCfgBindingInterface,
                            &os::IID_IEnumNetCfgComponent,
                            &os::IID_IEnumNetCfgBindingPath,
                            &os::IID_IEnumNetCfgBindingInterface,
                            &os::IID_INetCfgClass,
                            &os::IID_INetCfgClassSetup,
                            &os::IID_INetCfgComponentControl};
  struct Case {
    const char* name;
    os::IUnknown* object;
    std::vector<const os::IID*> answered;
  };
  const Case cases[] = {
      {"INetCfg", netCfg, {&os::IID_INetCfg, &os::IID_INetCfgLock}},
      {"INetCfgComponent", component, {&os::IID_INetCfgComponent, &os::IID_INetCfgComponentBindings}},
      {"INetCfgBindingPath", path, {&os::IID_INetCfgBindingPath}},
      {"INetCfgBindingInterface", link, {&os::IID_INetCfgBindingInterface}},
      {"IEnumNetCfgComponent", components, {&os::IID_IEnumNetCfgComponent}},
      {"IEnumNetCfgBindingPath", paths, {&os::IID_IEnumNetCfgBindingPath}},
      {"IEnumNetCfgBindingInterface", interfaces, {&os::IID_IEnumNetCfgBindingInterface}},
      {"INetCfgClass", netClass, {&os::IID_INetCfgClass}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    os::IUnknown* identity = nullptr;
    ASSERT_EQ(test.object->QueryInterface(os::IID_IUnknown, reinterpret_cast<void**>(&identity)), os::S_OK);
    for (const os::IID* iid : every) {
      // Compares addresses and not GUID values, so both lists must point to the same os::
      // constants.
      const bool expected = std::find(test.answered.begin(), test.answered.end(), iid) != test.answered.end();
      // Preset to junk, because a refused QueryInterface must also set the output to null.
      void* result = reinterpret_cast<void*>(0x1);
      os::HRESULT answer = test.object->QueryInterface(*iid, &result);
      if (!expected) {
        EXPECT_EQ(answer, os::E_NOINTERFACE);
        EXPECT_EQ(result, nullptr);
        continue;
      }
      ASSERT_EQ(answer, os::S_OK);
      auto* unknown = static_cast<os::IUnknown*>(result);
      // COM requires that asking for IUnknown through any interface of an object gives the same
      // pointer, which is how clients tell whether two pointers mean one object.
      os::IUnknown* sameIdentity = nullptr;
      ASSERT_EQ(unknown->QueryInterface(os::IID_IUnknown, reinterpret_cast<void**>(&sameIdentity)), os::S_OK);
      EXPECT_EQ(sameIdentity, identity) << "every interface leads to one identity";
      // Both successful queries in this round added a reference, and each is given back here to
      // keep the final count at 0.
      sameIdentity->Release();
      unknown->Release();
    }
    // The null output is reported first, even for objects that do not offer INetCfg.
    EXPECT_EQ(test.object->QueryInterface(os::IID_INetCfg, nullptr), os::E_POINTER);
    identity->Release();
  }
}

TEST_F(NetCfgCom, EveryReferenceCountsUntilItsRelease) {
  const size_t before = machine_->LiveComObjectCount();
  os::INetCfg* netCfg = Reader();
  // Not passed to Keep, as this test releases it step by step.
  os::INetCfgComponent* component = nullptr;
  ASSERT_EQ(netCfg->FindComponent(u"ms_tcpip", &component), os::S_OK);
  // Two objects: the session and the component.
  EXPECT_EQ(machine_->LiveComObjectCount(), before + 2);
  // The count covers all interfaces of the object: 1 from the lookup, 2 here, 3 after the query
  // below, then 2, 1 and 0 with the releases.
  EXPECT_EQ(component->AddRef(), 2u);
  os::INetCfgComponentBindings* bindings = nullptr;
  ASSERT_EQ(component->QueryInterface(os::IID_INetCfgComponentBindings, reinterpret_cast<void**>(&bindings)), os::S_OK);
  EXPECT_EQ(machine_->LiveComObjectCount(), before + 2) << "another interface of the same object";
  EXPECT_EQ(bindings->Release(), 2u);
  EXPECT_EQ(component->Release(), 1u);
  EXPECT_EQ(machine_->LiveComObjectCount(), before + 2) << "one reference is still out";
  EXPECT_EQ(component->Release(), 0u);
  EXPECT_EQ(machine_->LiveComObjectCount(), before + 1);
}

TEST_F(NetCfgCom, OnlyNetworkClassesHaveClassObjects) {
  os::INetCfg* netCfg = Reader();
  void* object = reinterpret_cast<void*>(0x1);
  // A known class with an unsupported interface gives E_NOINTERFACE; a GUID that is no network
  // class, or null, gives E_INVALIDARG.
  EXPECT_EQ(netCfg->QueryNetCfgClass(&os::GUID_DEVCLASS_NET, os::IID_INetCfgClassSetup, &object), os::E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(netCfg->QueryNetCfgClass(&os::CLSID_CNetCfg, os::IID_INetCfgClass, &object), os::E_INVALIDARG);
  EXPECT_EQ(netCfg->QueryNetCfgClass(nullptr, os::IID_INetCfgClass, &object), os::E_INVALIDARG);

  os::INetCfgClass* adapters = nullptr;
  ASSERT_EQ(netCfg->QueryNetCfgClass(&os::GUID_DEVCLASS_NET, os::IID_INetCfgClass, reinterpret_cast<void**>(&adapters)),
            os::S_OK);
  Keep(adapters);
  os::INetCfgComponent* component = reinterpret_cast<os::INetCfgComponent*>(0x1);
  // The id exists in the model, but the class object searches its own class only.
  EXPECT_EQ(adapters->FindComponent(u"ms_tcpip", &component), os::S_FALSE) << "a protocol is not an adapter";
  EXPECT_EQ(component, nullptr);
  ASSERT_EQ(adapters->FindComponent(u"kwn_teammp", &component), os::S_OK);
  Keep(component);
  os::IEnumNetCfgComponent* all = nullptr;
  ASSERT_EQ(adapters->EnumComponents(&all), os::S_OK);
  Keep(all);
  os::INetCfgComponent* batch[8] = {};
  os::ULONG fetched = 0;
  EXPECT_EQ(all->Next(8, batch, &fetched), os::S_FALSE);
  EXPECT_EQ(fetched, machine_->GetScenario().adapters.size());
  for (os::ULONG i = 0; i < fetched; ++i) batch[i]->Release();
}

TEST_F(NetCfgCom, CreationRefusesAggregationOtherClassesAndOutOfProcessContexts) {
  void* object = reinterpret_cast<void*>(0x1);
  // Serves as the outer object and is the one live object that the later count of 1 allows for.
  os::IUnknown* outer = Create();
  EXPECT_EQ(os::CoCreateInstance(os::CLSID_CNetCfg, outer, os::CLSCTX_INPROC_SERVER, os::IID_INetCfg, &object),
            os::CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(os::CoCreateInstance(os::CLSID_CNetCfg, nullptr, 0x4 /* local server */, os::IID_INetCfg, &object),
            os::REGDB_E_CLASSNOTREG);
  EXPECT_EQ(
      os::CoCreateInstance(os::CLSID_CNetCfg, nullptr, os::CLSCTX_INPROC_SERVER, os::IID_INetCfgComponent, &object),
      os::E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(machine_->LiveComObjectCount(), 1u) << "the refused objects are gone again";
  // Counting starts when the fault is set: creations were already tried on this machine, and it is
  // the next one that fails.
  machine_->Faults().FailNthCall("CoCreateInstance", 1, os::ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(os::CoCreateInstance(os::CLSID_CNetCfg, nullptr, os::CLSCTX_INPROC_SERVER, os::IID_INetCfg, &object),
            os::HRESULT_FROM_WIN32(os::ERROR_NOT_ENOUGH_MEMORY));
}

TEST_F(NetCfgCom, ARemovedAdapterLeavesItsObjectsAnsweringUnexpected) {
  os::INetCfg* netCfg = Reader();
  os::INetCfgComponent* adapter = Find(netCfg, u"kwn_vlanmp");
  os::INetCfgBindingPath* path = PathOver(netCfg, u"ms_tcpip", 4);
  ASSERT_NE(path, nullptr);
  // Removes the adapter from the model behind the open session's back. The scenario still lists
  // it, so its GUID can be read from there.
  ASSERT_TRUE(machine_->NetCfg().RemoveAdapterComponent(machine_->GetScenario().adapters[4].guid));
  os::WCHAR* id = nullptr;
  // E_UNEXPECTED tells a vanished component from an ended session, which answers
  // NETCFG_E_NOT_INITIALIZED.
  EXPECT_EQ(adapter->GetId(&id), os::E_UNEXPECTED);
  EXPECT_EQ(id, nullptr);
  EXPECT_EQ(path->IsEnabled(), os::E_UNEXPECTED);
  os::INetCfgComponent* gone = nullptr;
  EXPECT_EQ(netCfg->FindComponent(u"kwn_vlanmp", &gone), os::S_FALSE);
}

TEST_F(NetCfgCom, ObjectsOutliveTheirMachineOnTheirOwnConfiguration) {
  os::INetCfg* netCfg = Writer(u"Survivor");
  os::INetCfgBindingPath* path = PathOver(netCfg, u"ms_tcpip", 3);
  ASSERT_NE(path, nullptr);
  // Holds the old model so that it can still be examined after its machine has been replaced.
  std::shared_ptr<sim::NetCfgModel> oldModel = machine_->NetCfgShared();
  // The fixture's pointer must move along, since the helper ModelEnabled and TearDown go through
  // it.
  machine_ = &sim::InstallMachine(sim::DefaultScenario());
  // The lock belongs to the old model, so the new machine starts unlocked, and the old session can
  // still commit below.
  EXPECT_FALSE(machine_->NetCfg().Locked());
  ASSERT_EQ(path->Enable(0), os::S_OK);
  ASSERT_EQ(netCfg->Apply(), os::S_OK);
  EXPECT_TRUE(ModelEnabled(u"ms_tcpip", 3)) << "the new machine is untouched";
  EXPECT_FALSE(oldModel->FindPath(u"ms_tcpip", machine_->GetScenario().adapters[3].guid)->enabled);
  // Released here and not in TearDown, which looks only at the new machine's count. The old
  // model's objects and lock can be checked only once these are gone.
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) (*it)->Release();
  held_.clear();
  EXPECT_EQ(oldModel->LiveObjects(), 0u);
  EXPECT_FALSE(oldModel->Locked());
}

}  // namespace
