// The virtual-miniport records, member settings and reloads of lanoric.dll
// on the real Win32 backend under Wine: registry bytes as Windows stores
// them, and the reload through the shell with the stand-in enable/disable
// tool and its marker.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <setupapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "tests/windows/tier_files.h"

namespace {

using AddTeamIdFunction = int (*)(const wchar_t*);
using OffloadFunction = int (*)(void*);
using ReloadFunction = int (*)(LanoricGuid, int);
using AddVirMiniportFunction = int (*)(LanoricGuid, LanoricGuid, int, const wchar_t*);
using QueryVirMiniportFunction = int (*)(LanoricGuid, LanoricGuid);
using AddAddressFunction = int (*)(LanoricGuid, const NetworkAddressRecord*);
using GuidFunction = int (*)(LanoricGuid);
using TextSettingFunction = int (*)(LanoricGuid, const wchar_t*);

// Wine's ntdll exports wine_get_version and the one of Windows does not. The module handle is not
// counted, so there is nothing to release.
bool UnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A network device registered for the test, whose driver key names an
// instance GUID.
class NetDevice {
 public:
  // Works in two stages, each with its own flag: the device is registered, then its driver key is
  // created and given the instance GUID by which a search can find it. A failure at either stage
  // returns early, and Ok tells the test.
  NetDevice(const GUID& netClass, const wchar_t* instanceId, const wchar_t* instanceGuid) {
    set_ = ::SetupDiCreateDeviceInfoList(&netClass, nullptr);
    if (set_ == INVALID_HANDLE_VALUE) return;
    // SetupAPI checks this size to know the structure's version, so it must be set before the
    // first call that takes the structure.
    device_.cbSize = sizeof device_;
    if (!::SetupDiCreateDeviceInfoW(set_, instanceId, &netClass, L"Lanoric VLAN test adapter", nullptr, 0, &device_) ||
        !::SetupDiRegisterDeviceInfo(set_, &device_, 0, nullptr, nullptr, nullptr)) {
      return;
    }
    // Set before the driver key is tried, so the destructor removes the device even when the key
    // cannot be created.
    registered_ = true;
    HKEY key = ::SetupDiCreateDevRegKeyW(set_, &device_, DICS_FLAG_GLOBAL, 0, DIREG_DRV, nullptr, nullptr);
    // SetupAPI reports a failed key with INVALID_HANDLE_VALUE, not with null.
    if (key == INVALID_HANDLE_VALUE) return;
    ::RegSetValueExW(key, L"NetCfgInstanceId", 0, REG_SZ, reinterpret_cast<const BYTE*>(instanceGuid),
                     static_cast<DWORD>((std::wcslen(instanceGuid) + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    keyed_ = true;
  }
  ~NetDevice() {
    // Removal needs the device's set, so it comes before the set is destroyed. Destroying the set
    // alone would leave the device registered for later runs.
    if (registered_) ::SetupDiRemoveDevice(set_, &device_);
    if (set_ != INVALID_HANDLE_VALUE) ::SetupDiDestroyDeviceInfoList(set_);
  }
  bool Ok() const { return registered_ && keyed_; }
  // A value of the driver key: its type and bytes; nothing when absent.
  std::optional<std::pair<DWORD, std::vector<BYTE>>> Get(const wchar_t* name) {
    // The key is opened anew for each read, so a test sees what the library wrote after the device
    // was made.
    HKEY key = ::SetupDiOpenDevRegKey(set_, &device_, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_QUERY_VALUE);
    if (key == INVALID_HANDLE_VALUE) return std::nullopt;
    // Values above 128 bytes make the query fail and read as absent; the settings checked here are
    // far shorter.
    std::vector<BYTE> bytes(128);
    DWORD size = static_cast<DWORD>(bytes.size());
    DWORD type = 0;
    const LSTATUS status = ::RegQueryValueExW(key, name, nullptr, &type, bytes.data(), &size);
    ::RegCloseKey(key);
    if (status != ERROR_SUCCESS) return std::nullopt;
    // Cut to the stored length, so that comparing with Utf16 also checks the terminator: "0" must
    // be exactly four bytes.
    bytes.resize(size);
    return std::make_pair(type, bytes);
  }

 private:
  HDEVINFO set_ = INVALID_HANDLE_VALUE;
  SP_DEVINFO_DATA device_{};
  bool registered_ = false;
  bool keyed_ = false;
};

using tier::Utf16;

// Ends with a backslash, so an adapter's GUID text can be appended directly.
constexpr wchar_t kTeamIds[] = L"SYSTEM\\CurrentControlSet\\Services\\KWLTEAMING\\Parameters\\Adapters\\";
constexpr wchar_t kMemberA[] = L"{3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D101}";
constexpr wchar_t kMemberB[] = L"{8C2D4E61-1A7F-4B39-9E05-C3D8A6F21202}";
// The binary form of kMemberA. The two must change together, since tests pass this one to the
// library and look for the other in the registry and the tool's log. The last two text groups,
// A8C1 and 5E2F7B90D101, are the eight closing bytes in order.
constexpr LanoricGuid kGuidA = {0x3F6A1C52, 0x9B0E, 0x4D27, {0xA8, 0xC1, 0x5E, 0x2F, 0x7B, 0x90, 0xD1, 0x01}};

using tier::ProgramFolder;

// Loads the library before each case and releases it afterwards. The offload case relies on the
// switch states of a fresh load.
class VirtualAdapterTier : public ::testing::Test {
 protected:
  void SetUp() override {
    // The full path makes the loader take the library beside the test program and not another of
    // that name on the search path.
    module_ = ::LoadLibraryW((ProgramFolder() + L"lanoric.dll").c_str());
    ASSERT_NE(module_, nullptr) << "LoadLibraryW failed with error " << ::GetLastError();
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so the handle can still be
    // null here.
    if (module_ != nullptr) ::FreeLibrary(module_);
  }
  // A missing export is reported by name, but the case goes on, because a fatal assertion cannot
  // be used in a function that returns a value. Callers therefore assert on the pointers before
  // they call them.
  template <class Function>
  Function Export(const char* name) {
    auto function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module_, name)));
    EXPECT_NE(function, nullptr) << name;
    return function;
  }
  // Creates the key with its missing parents. A failed assertion ends this helper but not the test
  // that called it.
  static void SetDword(const std::wstring& path, const wchar_t* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(
        ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    ::RegCloseKey(key);
  }
  // Takes a value of whatever type and then insists on REG_DWORD, so a number stored as another
  // type counts as a failure, as an absent value does.
  static bool Dword(const std::wstring& path, const wchar_t* name, DWORD* value) {
    DWORD size = sizeof *value;
    DWORD type = 0;
    return ::RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), name, RRF_RT_ANY, &type, value, &size) == ERROR_SUCCESS &&
           type == REG_DWORD;
  }
  HMODULE module_ = nullptr;
};

// Member A starts with team 7 and member B with team 3. Adding gives A the smaller number, 3, and
// keeps its 7 in OTeamID; reloading puts the 7 back. The service's key is deleted beforehand so
// that no OTeamID of an earlier run can satisfy the check, and again at the end.
TEST_F(VirtualAdapterTier, XpTeamIdsTakeTheSmallestAndComeBack) {
  auto addTeamIds = Export<AddTeamIdFunction>("RegAddTeamID");
  auto reloadTeamIds = Export<AddTeamIdFunction>("RegReloadTeamID");
  ASSERT_TRUE(addTeamIds && reloadTeamIds);
  ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\KWLTEAMING");
  SetDword(std::wstring(kTeamIds) + kMemberA, L"TeamID", 7);
  SetDword(std::wstring(kTeamIds) + kMemberB, L"TeamID", 3);
  // The zeros are added as characters because appending a C string stops at its terminator. The
  // second one at the end closes the list.
  std::wstring ids = std::wstring(kMemberA) + L'\0' + kMemberB + L'\0' + L'\0';
  EXPECT_EQ(addTeamIds(ids.c_str()), 1);
  DWORD value = 0;
  ASSERT_TRUE(Dword(std::wstring(kTeamIds) + kMemberA, L"TeamID", &value));
  EXPECT_EQ(value, 3u);
  ASSERT_TRUE(Dword(std::wstring(kTeamIds) + kMemberA, L"OTeamID", &value));
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(reloadTeamIds(ids.c_str()), 1);
  ASSERT_TRUE(Dword(std::wstring(kTeamIds) + kMemberA, L"TeamID", &value));
  EXPECT_EQ(value, 7u);
  ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\KWLTEAMING");
}

// Counts the values in a key of the test's own, which must be empty at the start for the totals to
// hold.
TEST_F(VirtualAdapterTier, OffloadValuesWithTheSwitchesOffAreThePlainOnesAndTheSwitches) {
  auto setValues = Export<OffloadFunction>("RegOffloadSetValue");
  auto deleteValues = Export<OffloadFunction>("RegOffloadDeleteValue");
  ASSERT_TRUE(setValues && deleteValues);
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\LanoricTierOffload", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(setValues(key), 1);
  DWORD values = 0;
  ASSERT_EQ(::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, 38u) << "35 values and three switches, all off in a freshly loaded library";
  EXPECT_EQ(deleteValues(key), 1);
  ASSERT_EQ(::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
            ERROR_SUCCESS);
  // Zero shows that deletion covers the same 38 names that setting wrote.
  EXPECT_EQ(values, 0u);
  ::RegCloseKey(key);
  ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\LanoricTierOffload");
}

// The add call returns 1 although it records nothing, so its result proves no write. The query's 0
// and the absent service key do.
TEST_F(VirtualAdapterTier, RecordsNeedAVlanOrTeamOperationFirst) {
  auto add = Export<AddVirMiniportFunction>("RegAddVirMiniport");
  auto query = Export<QueryVirMiniportFunction>("RegQueryVirMiniport");
  ASSERT_TRUE(add && query);
  EXPECT_EQ(add(kGuidA, kGuidA, 0, nullptr), 1);
  EXPECT_EQ(query(kGuidA, kGuidA), 0);
  HKEY key = nullptr;
  EXPECT_NE(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Services\\KWVLANPT640", 0, KEY_READ, &key),
            ERROR_SUCCESS)
      << "nothing was written";
}

TEST_F(VirtualAdapterTier, MemberSettingsLandInTheDriverKeyOfTheDeviceWithTheGuid) {
  // The devices and the class name go into the machine's own registry, which is acceptable in a
  // Wine prefix but not on a real Windows system.
  if (!UnderWine()) GTEST_SKIP() << "registers devices: runs only in a Wine prefix";
  auto addAddress = Export<AddAddressFunction>("RegAddPhyAddress");
  auto deleteAddress = Export<GuidFunction>("RegDelPhyAddress");
  auto powerDown = Export<TextSettingFunction>("RegPhyPowerDownPll");
  auto headerSplit = Export<TextSettingFunction>("RegHeaderDataSplit");
  ASSERT_TRUE(addAddress && deleteAddress && powerDown && headerSplit);
  // The network class names itself, as on Windows (a fresh Wine prefix has
  // the class key without its name).
  constexpr wchar_t kNetClassKey[] =
      L"SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";
  HKEY classKey = nullptr;
  ASSERT_EQ(
      ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kNetClassKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &classKey, nullptr),
      ERROR_SUCCESS);
  // Remembered so that the name is taken away at the end only if this test added it.
  const bool named = ::RegQueryValueExW(classKey, L"Class", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  if (!named) ::RegSetValueExW(classKey, L"Class", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"Net"), sizeof L"Net");
  GUID netClass{};
  DWORD count = 0;
  // The lookup goes by the class's name, so it has to come after the name was written.
  ASSERT_TRUE(::SetupDiClassGuidsFromNameW(L"Net", &netClass, 1, &count));
  {
    // The inner scope ends the devices' lives, and so unregisters them, before the class name is
    // withdrawn below.
    NetDevice member(netClass, L"ROOT\\LANORICVL\\0000", kMemberA);
    // A second device with another GUID shows whether a setting reaches the wrong driver key.
    NetDevice other(netClass, L"ROOT\\LANORICVL\\0001", kMemberB);
    ASSERT_TRUE(member.Ok() && other.Ok()) << "devices not registered: " << ::GetLastError();
    // The record's elements are wider than a byte. The last one, 0x105, checks that just the low
    // eight bits are used: it must come out as 05, not 105.
    const NetworkAddressRecord address = {{0x02, 0x1A, 0x2B, 0x12, 0xAB, 0x105}};
    EXPECT_EQ(addAddress(kGuidA, &address), 1);
    EXPECT_EQ(powerDown(kGuidA, L"0"), 1);
    EXPECT_EQ(headerSplit(kGuidA, L"1"), 1);
    auto written = member.Get(L"NetworkAddress");
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->first, static_cast<DWORD>(REG_SZ));
    // Twelve lower-case hex digits without separators, each byte padded to two, so 0x02 becomes
    // 02.
    EXPECT_EQ(written->second, Utf16(L"021a2b12ab05"));
    EXPECT_EQ(member.Get(L"PowerDownPll")->second, Utf16(L"0"));
    EXPECT_EQ(member.Get(L"*HeaderDataSplit")->second, Utf16(L"1"));
    EXPECT_FALSE(other.Get(L"NetworkAddress").has_value()) << "only the device with the GUID";
    // Here 0 accompanies a successful deletion, unlike the 1 of the setters above; the next check
    // shows the value is gone.
    EXPECT_EQ(deleteAddress(kGuidA), 0);
    EXPECT_FALSE(member.Get(L"NetworkAddress").has_value());
  }
  if (!named) ::RegDeleteValueW(classKey, L"Class");
  ::RegCloseKey(classKey);
}

// Works in a temporary folder made the current directory, because the marker and the tool's log
// are reached there by bare names. The copied tool logs its arguments, which shows what the
// library started and in which order.
TEST_F(VirtualAdapterTier, ReloadRunsTheToolThroughTheShellAndWaitsForItsMarker) {
  auto reload = Export<ReloadFunction>("ReloadTeamPhyDriver");
  ASSERT_NE(reload, nullptr);
  wchar_t temp[MAX_PATH];
  ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
  const std::wstring folder = std::wstring(temp) + L"lanoric-reload-tier";
  ::CreateDirectoryW(folder.c_str(), nullptr);
  ASSERT_TRUE(::CopyFileW((ProgramFolder() + L"nictogv6.exe").c_str(), (folder + L"\\nictogv6.exe").c_str(), FALSE));
  ::DeleteFileW((folder + L"\\nictogv6.log").c_str());
  wchar_t previous[MAX_PATH];
  // Kept so that the test can step out of the folder, which could not be removed while it is the
  // current directory.
  ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH, previous), 0u);
  ASSERT_TRUE(::SetCurrentDirectoryW(folder.c_str()));
  // A marker of an earlier run does not count: it is deleted first.
  std::ofstream("completed.txt") << "old";
  // The second argument picks the action: 0 gives the /dnicdrv line in the log and 1 the /enicdrv
  // line.
  EXPECT_EQ(reload(kGuidA, 0), 1);
  EXPECT_EQ(reload(kGuidA, 1), 1);
  std::ifstream log("nictogv6.log");
  std::stringstream text;
  text << log.rdbuf();
  // Comparing the whole text also proves that the tool ran exactly twice, once for each call.
  EXPECT_EQ(text.str(),
            "/dnicdrv /nicid {3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D101}\n"
            "/enicdrv /nicid {3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D101}\n");
  // Windows would refuse to delete the log while this stream holds it open, and the folder would
  // then stay behind.
  log.close();
  ::SetCurrentDirectoryW(previous);
  ::DeleteFileW((folder + L"\\completed.txt").c_str());
  ::DeleteFileW((folder + L"\\nictogv6.log").c_str());
  ::DeleteFileW((folder + L"\\nictogv6.exe").c_str());
  ::RemoveDirectoryW(folder.c_str());
}

using AddTeamFunction = int (*)(const wchar_t*, int, const wchar_t*);
using GenerateAddressFunction = int (*)(NetworkAddressRecord*, int);
using DeleteTeamFunction = int (*)(const LanoricGuid*);
using DeleteFirstTeamFunction = int (*)();

// The team exports' refusals on the real backend: nothing is started and
// nothing written when the arguments name no team, and no team adapter is
// found in a prefix that has none.
TEST_F(VirtualAdapterTier, TeamCallsWithoutATeamFailCleanly) {
  auto addTeam = Export<AddTeamFunction>("API_AddTeam");
  auto generate = Export<GenerateAddressFunction>("GenerateNetworkAddress");
  auto deleteTeam = Export<DeleteTeamFunction>("API_DelTeamVirMiniportByGuid");
  auto deleteFirst = Export<DeleteFirstTeamFunction>("API_DelTeamingFromControlPanel");
  ASSERT_TRUE(addTeam && generate && deleteTeam && deleteFirst);
  HKEY marker = nullptr;
  // The key is created and its CreateTeaming value cleared, so that finding no value later means
  // the calls below wrote none.
  ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\4A50Diag", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &marker, nullptr),
            ERROR_SUCCESS);
  ::RegDeleteValueW(marker, L"CreateTeaming");
  // Each string carries its own zero, and the literal's implicit terminator supplies the one that
  // closes the list.
  const wchar_t members[] = L"{3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D101}\0{8C2D4E61-1A7F-4B39-9E05-C3D8A6F21202}\0";
  // A well-formed list whose one entry is a name instead of a GUID.
  const wchar_t notGuids[] = L"Ethernet\0";
  const wchar_t empty[] = L"\0";
  ::SetLastError(0xdeadbeef);
  // The four refusals cover a null name, a null list, an empty list and a list without a GUID.
  EXPECT_EQ(addTeam(nullptr, 1, members), 0);
  EXPECT_EQ(addTeam(L"T", 1, nullptr), 0);
  EXPECT_EQ(addTeam(L"T", 1, empty), 0);
  EXPECT_EQ(addTeam(L"T", 1, notGuids), 0);
  EXPECT_NE(::RegQueryValueExW(marker, L"CreateTeaming", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS)
      << "a refused team leaves no marker";

  NetworkAddressRecord address;
  // The fill shows elements that were not fully written: one left alone, or set in its low byte
  // only, stays above 0xFF and fails the range check below.
  std::memset(&address, 0xEE, sizeof address);
  const DWORD before = ::GetTickCount();
  ASSERT_EQ(generate(&address, 0), 1);
  const DWORD after = ::GetTickCount();
  EXPECT_EQ(address.Byte[0], 0x00);
  EXPECT_EQ(address.Byte[1], 0x7D);
  EXPECT_EQ(address.Byte[2], 0x2E);
  // Joins the last three bytes, high one first: a tick count of 0x0123ABCD would give 23, AB and
  // CD, and so 0x23ABCD.
  const DWORD low =
      static_cast<DWORD>(address.Byte[3]) << 16 | static_cast<DWORD>(address.Byte[4]) << 8 | address.Byte[5];
  // The clock can advance during the call, so the readings from both sides of it are accepted.
  EXPECT_TRUE(low == (before & 0xFFFFFF) || low == (after & 0xFFFFFF)) << "the tick count's low three bytes";
  for (int i = 0; i < 6; ++i) EXPECT_LE(address.Byte[i], 0xFF) << i;
  // Without a record to fill, the call reports 0 where it gave 1 before.
  EXPECT_EQ(generate(nullptr, 0), 0);

  EXPECT_EQ(deleteTeam(nullptr), 0);
  EXPECT_EQ(deleteFirst(), 0) << "no team adapter in the prefix";
  // Checked again because the two delete calls must not leave the marker either.
  EXPECT_NE(::RegQueryValueExW(marker, L"CreateTeaming", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  ::RegCloseKey(marker);
  ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\4A50Diag");
}

}  // namespace
