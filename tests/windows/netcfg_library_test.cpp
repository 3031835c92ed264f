// The library's network-configuration functions on the Win32 backend, over
// the fake CNetCfg behind the system-call table: the order of the calls it
// makes, and the lock held by another client with and without a name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/lanoric.h"
#include "platform/platform.h"
#include "platform/win32/system_calls.h"
#include "platform/win32/windows_headers.h"
#include "fake_net_cfg.h"

namespace {

using ::testing::ElementsAre;

// Texts of the message boxes shown, in order. It is global because the replaced MessageBoxW has no
// parameter to carry a test's state.
std::vector<std::wstring> g_boxes;

// Answers at once with IDOK, so no real dialog blocks the run. A null text is recorded as
// "<null>", since a wstring cannot be built from a null pointer.
int WINAPI RecordedMessageBox(HWND, LPCWSTR text, LPCWSTR, UINT) {
  g_boxes.emplace_back(text != nullptr ? text : L"<null>");
  return IDOK;
}

// Routes the library's object creation and message boxes to fakes for one test. TearDown puts the
// real calls back and then checks that no fake object is still referenced, so each test also
// covers leaks.
class LibraryNetCfg : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_net_cfg::ResetWorld();
    g_boxes.clear();
    ASSERT_TRUE(
        os::win32::SetSystemCall("CoCreateInstance", reinterpret_cast<void*>(&fake_net_cfg::FakeCoCreateInstance)));
    ASSERT_TRUE(os::win32::SetSystemCall("MessageBoxW", reinterpret_cast<void*>(&RecordedMessageBox)));
  }
  void TearDown() override {
    os::win32::ResetSystemCalls();
    EXPECT_EQ(fake_net_cfg::TheWorld().liveObjects, 0) << "a COM reference was not given back";
  }
  const std::vector<std::wstring>& Calls() { return fake_net_cfg::TheWorld().calls; }
};

TEST_F(LibraryNetCfg, TheLockComesBeforeInitializeAndGoesAfterUninitialize) {
  void* netCfg = nullptr;
  ASSERT_EQ(HrGetINetCfg(1, &netCfg), S_OK);
  ASSERT_NE(netCfg, nullptr);
  EXPECT_EQ(HrReleaseINetCfg(1, netCfg), S_OK);
  // The match is exact: an extra, missing or reordered call fails it.
  EXPECT_THAT(Calls(), ElementsAre(L"CoCreateInstance", L"AcquireWriteLock(15000,KWL4A50 VLAN Utility)", L"Initialize",
                                   L"Uninitialize", L"ReleaseWriteLock"));
  EXPECT_TRUE(g_boxes.empty());
}

TEST_F(LibraryNetCfg, ALockHeldElsewhereIsShownWithItsHolder) {
  struct Case {
    bool unnamed;
    const wchar_t* text;
  };
  for (const Case& test : {Case{false, L"Could not lock INetcfg, it is already locked by 'Another configuration tool'"},
                           Case{true, L"Could not lock INetcfg, it is already locked by ''"}}) {
    SCOPED_TRACE(test.unnamed ? "a holder without a name" : "a named holder");
    // SetUp runs once per test, not per case, so the loop clears the recorded calls and boxes
    // itself.
    fake_net_cfg::ResetWorld();
    g_boxes.clear();
    fake_net_cfg::TheWorld().lockHeldElsewhere = true;
    fake_net_cfg::TheWorld().lockHolderUnnamed = test.unnamed;
    // Starts as a non-null dummy, so the null check below proves the function cleared it on
    // failure.
    void* netCfg = reinterpret_cast<void*>(1);
    EXPECT_EQ(HrGetINetCfg(1, &netCfg), static_cast<std::int32_t>(NETCFG_E_NO_WRITE_LOCK));
    EXPECT_EQ(netCfg, nullptr);
    EXPECT_THAT(g_boxes, ElementsAre(test.text));
    // Neither Initialize nor ReleaseWriteLock may follow, as the lock was never obtained.
    EXPECT_THAT(Calls(), ElementsAre(L"CoCreateInstance", L"AcquireWriteLock(15000,KWL4A50 VLAN Utility)"));
    EXPECT_EQ(fake_net_cfg::TheWorld().liveObjects, 0);
  }
}

TEST_F(LibraryNetCfg, AnEnumerationThatFailsIsHandedOn) {
  void* netCfg = nullptr;
  // Passing 0 asks for no write lock, so the expected calls contain neither lock step.
  ASSERT_EQ(HrGetINetCfg(0, &netCfg), S_OK);
  const LanoricGuid guid{0x7D2E0000, 0x4E4C, 0x4D00, {0x80, 0, 0, 0, 0, 0, 0, 1}};
  void* component = reinterpret_cast<void*>(1);
  EXPECT_EQ(HrFindInstance(netCfg, &guid, &component), static_cast<std::int32_t>(E_NOTIMPL));
  EXPECT_EQ(component, nullptr);
  // The failed search must leave the configuration object usable enough to be released normally.
  EXPECT_EQ(HrReleaseINetCfg(0, netCfg), S_OK);
  EXPECT_THAT(Calls(), ElementsAre(L"CoCreateInstance", L"Initialize", L"Uninitialize"));
}

}  // namespace
