// The network-configuration exports on the simulated machine: the
// configuration object with its write lock, finding an adapter's component,
// and enabling or disabling the paths of one component above one adapter.
#include <gtest/gtest.h>

#include <string>

#include "api/lanoric.h"
#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/netcfg_model.h"
#include "sim/scenario.h"
#include "sim/text.h"
#include "support/machine_fixture.h"

namespace {

using testing_support::MachineTest;

// These tests run the network-configuration exports against a simulated machine with two adapters,
// whose GUIDs are the two constants here. EnableBindings does the whole job in one call: it starts
// COM, takes the write lock, changes the binding paths, applies them and cleans up. HrGetINetCfg,
// HrFindInstance and HrReleaseINetCfg are the separate steps, and their caller has to start COM
// first and release what it is given. After each test the fixture checks that no object, string or
// COM start is left over.
constexpr char16_t kGuid0[] = u"{7D2E0000-4E4C-4D00-8000-000000000001}";
constexpr char16_t kGuid1[] = u"{7D2E0000-4E4C-4D00-8000-000000000002}";
// The code has its top bit set, so it is cast to the signed 32-bit type in which the exports
// return results.
constexpr int32_t kNoWriteLock = static_cast<int32_t>(0x8004A024u);

LanoricGuid Record(std::u16string_view text) {
  std::optional<os::GUID> guid = sim::ParseGuid(text);
  // An EXPECT is used because gtest's ASSERT macros return without a value and so do not compile
  // in a function that returns a record.
  EXPECT_TRUE(guid.has_value());
  LanoricGuid record{};
  record.Data1 = guid->Data1;
  record.Data2 = guid->Data2;
  record.Data3 = guid->Data3;
  for (int i = 0; i < 8; ++i) record.Data4[i] = guid->Data4[i];
  return record;
}

// Only the pointer type changes. No text is copied, so the source string has to outlive the call.
const LanoricWChar* Wide(const char16_t* text) { return reinterpret_cast<const LanoricWChar*>(text); }

class NetCfgExports : public MachineTest {
 protected:
  sim::Machine& Start(const std::string& extra = "") {
    sim::Scenario scenario;
    std::string error;
    // The extra lines land between the [machine] line and the first [adapter], so they set machine
    // properties. Each must end in a newline, or it would run into the section header.
    EXPECT_TRUE(sim::ParseScenario("[machine]\nos = win10\n" + extra + "[adapter]\nchip = rev-a\n[adapter]\nchip = rev-b\n",
                                   &scenario, &error))
        << error;
    return Install(scenario);
  }
  bool Enabled(const char16_t* owner, const char16_t* guid) {
    const sim::NetBindingPath* path = machine().NetCfg().FindPath(owner, guid);
    EXPECT_NE(path, nullptr);
    // The null check repeats the expectation above because EXPECT_NE does not stop the function. A
    // missing path fails the test instead of crashing it.
    return path != nullptr && path->enabled;
  }
  size_t Applies() { return machine().Trace().OfKind("netcfg_apply").size(); }
  void TearDown() override {
    EXPECT_EQ(machine().LiveComObjectCount(), 0u) << "every object handed out is released";
    EXPECT_EQ(sim::OutstandingTaskMemory(), taskBlocks_) << "every string handed out is freed";
    // CoInitialize answers S_OK only for the first start on a thread and S_FALSE for later ones,
    // so a start left open by an export or a test shows here. The CoUninitialize below balances
    // this probe.
    EXPECT_EQ(os::CoInitialize(nullptr), os::S_OK) << "COM is stopped again on this thread";
    os::CoUninitialize();
    MachineTest::TearDown();
  }
  // Read when the fixture is constructed, before the test body runs, so TearDown compares against
  // this baseline and not against zero.
  size_t taskBlocks_ = sim::OutstandingTaskMemory();
};

TEST_F(NetCfgExports, EnableBindingsDisablesAndEnablesOneComponentAboveOneAdapter) {
  Start();
  const LanoricGuid adapter = Record(kGuid0);
  ASSERT_EQ(EnableBindings(0, &adapter, Wide(u"MS_TCPIP")), 1) << "the component id ignores case";
  EXPECT_FALSE(Enabled(u"ms_tcpip", kGuid0));
  // The same adapter with another component, and below it the same component above the other
  // adapter: both must stay enabled, as only the one pairing was asked for.
  EXPECT_TRUE(Enabled(u"ms_tcpip6", kGuid0));
  EXPECT_TRUE(Enabled(u"ms_tcpip", kGuid1));
  ASSERT_EQ(Applies(), 1u);
  EXPECT_EQ(machine().Trace().OfKind("netcfg_apply")[0].text, "KWL4A50 VLAN Utility");
  EXPECT_FALSE(machine().NetCfg().Locked()) << "the lock is given back";
  ASSERT_EQ(EnableBindings(1, &adapter, Wide(u"ms_tcpip")), 1);
  EXPECT_TRUE(Enabled(u"ms_tcpip", kGuid0));

  // The vendor's protocol: the driver's binding list follows.
  ASSERT_EQ(EnableBindings(0, &adapter, Wide(u"kwn_ndisprot")), 1);
  ASSERT_EQ(API_Open(), 1);
  AdapterList listed{};
  ASSERT_EQ(API_GetAdapterList_W(&listed), 1);
  // Disabling the vendor's protocol above the first adapter takes that adapter out of the list.
  // After enabling, the count is 2 again without a new API_Open.
  EXPECT_EQ(listed.AdapterCount, 1u);
  ASSERT_EQ(EnableBindings(1, &adapter, Wide(u"kwn_ndisprot")), 1);
  ASSERT_EQ(API_GetAdapterList_W(&listed), 1);
  EXPECT_EQ(listed.AdapterCount, 2u);
  ASSERT_EQ(API_Close(), 1);
}

TEST_F(NetCfgExports, EnableBindingsEdgeCases) {
  Start();
  const LanoricGuid adapter = Record(kGuid0);
  const LanoricGuid unknown = Record(u"{00000000-1111-2222-3333-444444444444}");
  struct Case {
    const char* what;
    const LanoricGuid* guid;
    const char16_t* component;
    int result;
  };
  // The first row succeeds although nothing changes: adapter and component are both found, but no
  // path joins them. The other rows fail because one of the two cannot be found or was not given.
  const Case cases[] = {
      {"a component bound to the adapter in no path", &adapter, u"ms_pacer", 1},
      {"an adapter that is not there", &unknown, u"ms_tcpip", 0},
      {"no adapter", nullptr, u"ms_tcpip", 0},
      {"no component", &adapter, nullptr, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    EXPECT_EQ(EnableBindings(0, test.guid, test.component != nullptr ? Wide(test.component) : nullptr), test.result);
    EXPECT_EQ(Applies(), 0u) << "nothing to apply";
    EXPECT_TRUE(Enabled(u"ms_tcpip", kGuid0));
    EXPECT_FALSE(machine().NetCfg().Locked());
  }
}

TEST_F(NetCfgExports, EnableBindingsOnAThreadWithComRunningChangesNothing) {
  Start();
  const LanoricGuid adapter = Record(kGuid0);
  ASSERT_EQ(os::CoInitialize(nullptr), os::S_OK);
  // COM is already running here, so the export's own start is not the first on the thread, and it
  // gives up before touching a binding.
  EXPECT_EQ(EnableBindings(0, &adapter, Wide(u"ms_tcpip")), 0);
  EXPECT_TRUE(Enabled(u"ms_tcpip", kGuid0));
  os::CoUninitialize();
  // The count of COM starts on the thread is back where it was: the next
  // start is a first one again.
  ASSERT_EQ(os::CoInitialize(nullptr), os::S_OK);
  os::CoUninitialize();
  // Started in another model, COM refuses; nothing to undo then.
  ASSERT_EQ(os::CoInitializeEx(nullptr, os::COINIT_MULTITHREADED), os::S_OK);
  EXPECT_EQ(EnableBindings(0, &adapter, Wide(u"ms_tcpip")), 0);
  os::CoUninitialize();
}

TEST_F(NetCfgExports, ALockHeldByAnotherProgramIsShownAndRefused) {
  Start("netcfg_lock_holder = Network Setup Wizard\n");
  const LanoricGuid adapter = Record(kGuid0);
  const uint64_t before = machine().Clock().NowMs();
  EXPECT_EQ(EnableBindings(0, &adapter, Wide(u"ms_tcpip")), 0);
  EXPECT_EQ(machine().Clock().NowMs() - before, 15000u) << "the client waited its 15 s for the lock";
  ASSERT_EQ(machine().MessageBoxes().size(), 1u);
  EXPECT_EQ(machine().MessageBoxes()[0].text,
            u"Could not lock INetcfg, it is already locked by 'Network Setup Wizard'");
  EXPECT_TRUE(Enabled(u"ms_tcpip", kGuid0));

  ASSERT_EQ(os::CoInitialize(nullptr), os::S_OK);
  // Preset to a non-null value, so the null expected below proves that the export clears the
  // pointer on failure.
  void* netCfg = reinterpret_cast<void*>(1);
  EXPECT_EQ(HrGetINetCfg(1, &netCfg), kNoWriteLock);
  EXPECT_EQ(netCfg, nullptr);
  EXPECT_EQ(machine().MessageBoxes().size(), 2u);
  // Without the lock the object is handed out all the same.
  ASSERT_EQ(HrGetINetCfg(0, &netCfg), os::S_OK);
  ASSERT_NE(netCfg, nullptr);
  // The first argument matches the one given to HrGetINetCfg: 0 here, since no lock was taken that
  // would have to be given back.
  EXPECT_EQ(HrReleaseINetCfg(0, netCfg), os::S_OK);
  os::CoUninitialize();
}

TEST_F(NetCfgExports, ALockGivenBackWithinTheTimeOutIsTaken) {
  Start("netcfg_lock_holder = Network Setup Wizard\nnetcfg_lock_release_ms = 5000\n");
  const LanoricGuid adapter = Record(kGuid0);
  const uint64_t before = machine().Clock().NowMs();
  EXPECT_EQ(EnableBindings(0, &adapter, Wide(u"ms_tcpip")), 1);
  // The holder lets go after 5000 ms, within the 15 s wait. The lock is taken at that moment and
  // not at the end of the time-out.
  EXPECT_EQ(machine().Clock().NowMs() - before, 5000u);
  EXPECT_FALSE(Enabled(u"ms_tcpip", kGuid0));
  EXPECT_TRUE(machine().MessageBoxes().empty());
}

TEST_F(NetCfgExports, FindInstanceAndReleaseHandOutOneReferenceEach) {
  Start();
  ASSERT_EQ(os::CoInitialize(nullptr), os::S_OK);
  void* netCfg = nullptr;
  ASSERT_EQ(HrGetINetCfg(1, &netCfg), os::S_OK);
  EXPECT_TRUE(machine().NetCfg().Locked());
  EXPECT_EQ(machine().NetCfg().LockHolder(), u"KWL4A50 VLAN Utility");
  // The configuration object and its held lock count as one live object, so no separate lock
  // reference is left with the caller.
  EXPECT_EQ(machine().LiveComObjectCount(), 1u);

  const LanoricGuid second = Record(kGuid1);
  void* component = nullptr;
  ASSERT_EQ(HrFindInstance(netCfg, &second, &component), os::S_OK);
  ASSERT_NE(component, nullptr);
  os::GUID instance{};
  ASSERT_EQ(static_cast<os::INetCfgComponent*>(component)->GetInstanceGuid(&instance), os::S_OK);
  EXPECT_TRUE(instance == *sim::ParseGuid(kGuid1));
  EXPECT_EQ(machine().LiveComObjectCount(), 2u) << "the enumerator and the other components are released";
  // The component comes with one reference that belongs to the caller. Without this call the
  // live-object check in TearDown would fail.
  static_cast<os::INetCfgComponent*>(component)->Release();

  // A GUID of no adapter, and one of a protocol (not of the net class).
  const LanoricGuid none = Record(u"{00000000-1111-2222-3333-444444444444}");
  const LanoricGuid protocol = Record(sim::GuidText(machine().NetCfg().FindByInfId(u"ms_tcpip")->instanceGuid));
  for (const LanoricGuid* guid : {&none, &protocol}) {
    component = reinterpret_cast<void*>(1);
    // S_FALSE is a success code, so a test for failure alone would miss "not found". A caller has
    // to compare with S_OK or check the pointer, which is set to null.
    EXPECT_EQ(HrFindInstance(netCfg, guid, &component), os::S_FALSE);
    EXPECT_EQ(component, nullptr);
  }
  EXPECT_EQ(HrFindInstance(netCfg, nullptr, &component), os::E_POINTER);
  EXPECT_EQ(HrFindInstance(nullptr, &second, &component), os::E_POINTER);

  // Passing 1 gives the write lock back along with the object, which the next line confirms.
  EXPECT_EQ(HrReleaseINetCfg(1, netCfg), os::S_OK);
  EXPECT_FALSE(machine().NetCfg().Locked());
  EXPECT_EQ(HrReleaseINetCfg(1, nullptr), os::E_POINTER);
  EXPECT_EQ(HrGetINetCfg(1, nullptr), os::E_POINTER);
  os::CoUninitialize();
}

// CoInitialize is left out on purpose. The error is the one COM itself gives, the pointer is
// cleared and no lock stays behind.
TEST_F(NetCfgExports, WithoutComTheObjectCannotBeMade) {
  Start();
  void* netCfg = reinterpret_cast<void*>(1);
  EXPECT_EQ(HrGetINetCfg(1, &netCfg), os::CO_E_NOTINITIALIZED);
  EXPECT_EQ(netCfg, nullptr);
  EXPECT_FALSE(machine().NetCfg().Locked());
}

}  // namespace
