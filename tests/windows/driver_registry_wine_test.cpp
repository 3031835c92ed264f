// The driver registry readers on the real Win32 backend, against Net-class
// devices this program creates with SetupAPI (each with a driver key) and an
// INF file in the Windows INF directory. The library is linked in, so the
// test chooses the current adapter by writing its device name into the
// adapter table, as a listing would.
//
// The devices, their keys and the INF are removed again; still, the program
// changes the system's device tree, so it runs only under Wine, in the
// throwaway prefix of run_wine_tier.sh.
#include "api/lanoric.h"
#include "platform/platform.h"
#include "platform/win32/system_calls.h"
#include "util/process_state.h"

// Windows headers after our own declarations (see windows_headers.h).
// clang-format off
#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>
// clang-format on

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// {4D36E972-E325-11CE-BFC1-08002BE10318}
const GUID kNetClass = {0x4D36E972, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
constexpr wchar_t kNetClassKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";
constexpr ULONG kHiddenFromDeviceManager = 0x40000000;  // DN_NO_SHOW_IN_DM
constexpr wchar_t kInfName[] = L"lanoricwine.inf";
constexpr char kInfText[] =
    "[Version]\r\n"
    "Signature = \"$Windows NT$\"\r\n"
    "Class     = Net\r\n"
    "ClassGUID = {4D36E972-E325-11CE-BFC1-08002BE10318}\r\n"
    "Provider  = %Vendor%\r\n"
    "\r\n"
    "[SourceDisksFiles]\r\n"
    "a.sys = 1\r\n"
    "b.sys = 1\r\n"
    "c.sys = 1\r\n"
    "\r\n"
    "[Strings]\r\n"
    "Vendor = \"Norvane\"\r\n";

bool RunningUnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::wstring W(const LanoricWChar* text) { return std::wstring(text); }

void SetString(HKEY key, const wchar_t* name, const std::wstring& value) {
  ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

struct Device {
  std::wstring instanceId;
  std::wstring guid;
};

// The device the hidden-device case reports as hidden, by instance id.
// Wine answers CM_Get_DevNode_Status without device-manager visibility, so
// that case replaces the call through the backend's system-call table; a
// devInst is only good within the list that made it, so the replacement
// asks for the device's id.
std::wstring g_hiddenInstanceId;
using DevNodeStatus = CONFIGRET(WINAPI*)(PULONG, PULONG, DEVINST, ULONG);
CONFIGRET WINAPI StatusWithHiddenDevice(PULONG status, PULONG problem, DEVINST devInst, ULONG flags) {
  auto real = reinterpret_cast<DevNodeStatus>(os::win32::GetDefaultSystemCall("CM_Get_DevNode_Status"));
  const CONFIGRET result = real(status, problem, devInst, flags);
  wchar_t id[MAX_DEVICE_ID_LEN] = {};
  if (result == CR_SUCCESS && ::CM_Get_Device_IDW(devInst, id, MAX_DEVICE_ID_LEN, 0) == CR_SUCCESS &&
      _wcsicmp(id, g_hiddenInstanceId.c_str()) == 0) {
    *status |= kHiddenFromDeviceManager;
  }
  return result;
}

// What GetVersionEx reports when the case pretends to run on Windows XP.
BOOL WINAPI VersionOfXp(LPOSVERSIONINFOW info) {
  if (info == nullptr || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOW)) return FALSE;
  info->dwMajorVersion = 5;
  info->dwMinorVersion = 1;
  info->dwBuildNumber = 2600;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  info->szCSDVersion[0] = 0;
  return TRUE;
}

class WineDriverRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RunningUnderWine()) GTEST_SKIP() << "changes the system's device tree: Wine only";
    lanoric::ResetProcessState();
    // The class key names its class, as Windows' own setup leaves it; a
    // fresh Wine prefix may lack the name.
    HKEY classKey = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kNetClassKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &classKey,
                                nullptr),
              ERROR_SUCCESS);
    if (::RegQueryValueExW(classKey, L"Class", nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      SetString(classKey, L"Class", L"Net");
      namedClass_ = true;
    }
    ::RegCloseKey(classKey);
    list_ = ::SetupDiCreateDeviceInfoList(&kNetClass, nullptr);
    ASSERT_NE(list_, INVALID_HANDLE_VALUE) << ::GetLastError();
    wchar_t windows[MAX_PATH];
    ASSERT_GT(::GetWindowsDirectoryW(windows, MAX_PATH), 0u);
    infPath_ = std::wstring(windows) + L"\\inf\\" + kInfName;
    std::ofstream(std::string(infPath_.begin(), infPath_.end()), std::ios::binary) << kInfText;
  }

  void TearDown() override {
    os::win32::ResetSystemCalls();
    if (list_ != nullptr && list_ != INVALID_HANDLE_VALUE) {
      for (SP_DEVINFO_DATA& data : created_) ::SetupDiRemoveDevice(list_, &data);
      ::SetupDiDestroyDeviceInfoList(list_);
    }
    if (!infPath_.empty()) ::DeleteFileW(infPath_.c_str());
    if (namedClass_) ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kNetClassKey, L"Class");
    lanoric::ResetProcessState();
  }

  // A registered Net-class device ROOT\LANORICWINE\<n> whose driver key has
  // the instance GUID and the driver facts.
  Device Add(const std::wstring& guid, const std::wstring& description) {
    Device device;
    device.guid = guid;
    const std::wstring name = L"ROOT\\LANORICWINE\\" + std::to_wstring(1000 + created_.size());
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    if (!::SetupDiCreateDeviceInfoW(list_, name.c_str(), &kNetClass, description.c_str(), nullptr, 0, &data)) {
      ADD_FAILURE() << "SetupDiCreateDeviceInfoW " << ::GetLastError();
      return device;
    }
    if (!::SetupDiRegisterDeviceInfo(list_, &data, 0, nullptr, nullptr, nullptr)) {
      ADD_FAILURE() << "SetupDiRegisterDeviceInfo " << ::GetLastError();
      return device;
    }
    created_.push_back(data);
    HKEY key = ::SetupDiCreateDevRegKeyW(list_, &data, DICS_FLAG_GLOBAL, 0, DIREG_DRV, nullptr, nullptr);
    if (key == INVALID_HANDLE_VALUE) {
      ADD_FAILURE() << "SetupDiCreateDevRegKeyW " << ::GetLastError();
      return device;
    }
    SetString(key, L"NetCfgInstanceId", guid);
    SetString(key, L"DriverDesc", description);
    SetString(key, L"DriverVersion", L"10.38.1119.2019");
    SetString(key, L"ProviderName", L"Norvane");
    SetString(key, L"DriverDate", L"11-19-2019");
    SetString(key, L"InfPath", kInfName);
    SetString(key, L"ComponentId", L"root\\lanoricwine");
    SetString(key, L"DeviceInstanceID", name);
    HKEY ndi = nullptr;
    ::RegCreateKeyExW(key, L"Ndi", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &ndi, nullptr);
    if (ndi != nullptr) ::RegCloseKey(ndi);
    ::RegCloseKey(key);
    wchar_t id[MAX_DEVICE_ID_LEN];
    if (::SetupDiGetDeviceInstanceIdW(list_, &data, id, MAX_DEVICE_ID_LEN, nullptr)) device.instanceId = id;
    return device;
  }

  // The adapter whose device name the driver reported is current.
  static void Select(const std::wstring& guid) {
    const std::wstring name = L"\\DEVICE\\" + guid + L"\n";
    lanoric::AdapterTable& table = lanoric::State().adapterTable;
    std::memset(table.deviceNames[0], 0, sizeof table.deviceNames[0]);
    std::copy(name.begin(), name.end(), table.deviceNames[0]);
    table.totalCount = 1;
    table.currentIndex = 0;
  }

  HDEVINFO list_ = INVALID_HANDLE_VALUE;
  std::vector<SP_DEVINFO_DATA> created_;
  std::wstring infPath_;
  bool namedClass_ = false;
};

const std::wstring kFirstGuid = L"{7D2E0000-5749-4E45-8000-000000000001}";
const std::wstring kSecondGuid = L"{7D2E0000-5749-4E45-8000-000000000002}";

TEST_F(WineDriverRegistry, DriverInfoComesFromTheCurrentDevicesDriverKeyAndInf) {
  Add(kFirstGuid, L"Norvane Wine Test Adapter");
  const Device second = Add(kSecondGuid, L"Norvane Wine Test Adapter #2");
  Select(kSecondGuid);
  DriverInfo info;
  std::memset(&info, 0xCC, sizeof info);
  ASSERT_EQ(API_GetDriverInfo_W(&info), 1);
  EXPECT_EQ(W(info.DriverDesc), L"Norvane Wine Test Adapter #2");
  EXPECT_EQ(W(info.DriverVersion), L"10.38.1119.2019");
  EXPECT_EQ(W(info.ProviderName), L"Norvane");
  EXPECT_EQ(W(info.DriverDate), L"11-19-2019");
  EXPECT_EQ(W(info.InfPath), kInfName);
  EXPECT_EQ(W(info.SourceFile), L"a.sys") << "the first line on Windows 10";
  EXPECT_EQ(info.SourceFile[LANORIC_DRIVER_INFO_CHARS - 1], 0) << "the field is cleared whole";

  DriverInfoA narrow;
  std::memset(&narrow, 0xCC, sizeof narrow);
  ASSERT_EQ(API_GetDriverInfo_A(&narrow), 1);
  EXPECT_STREQ(narrow.DriverDesc, "Norvane Wine Test Adapter #2");
  EXPECT_STREQ(narrow.SourceFile, "a.sys");

  LanoricWChar id[LANORIC_DRIVER_VALUE_CHARS];
  ASSERT_EQ(API_GetDeviceInstanceID(id), 1);
  EXPECT_EQ(W(id), L"ROOT\\LANORICWINE\\1001");
  EXPECT_EQ(_wcsicmp(id, second.instanceId.c_str()), 0) << "the device SetupAPI created";
  ASSERT_EQ(API_GetComponentID(id), 1);
  EXPECT_EQ(W(id), L"root\\lanoricwine");
}

TEST_F(WineDriverRegistry, SourceFileIsTheThirdLineOnWindowsXp) {
  Add(kFirstGuid, L"Norvane Wine Test Adapter");
  Select(kFirstGuid);
  ASSERT_TRUE(os::win32::SetSystemCall("GetVersionExW", reinterpret_cast<void*>(&VersionOfXp)));
  DriverInfo info;
  std::memset(&info, 0xCC, sizeof info);
  ASSERT_EQ(API_GetDriverInfo_W(&info), 1);
  EXPECT_EQ(W(info.SourceFile), L"c.sys");
}

TEST_F(WineDriverRegistry, SubkeysOfTheDriverKeyOpenWithTheAccessAsked) {
  Add(kFirstGuid, L"Norvane Wine Test Adapter");
  Select(kFirstGuid);
  const wchar_t value[] = L"1";
  for (int writable : {0, 1}) {
    SCOPED_TRACE(writable);
    LanoricRegKey key = nullptr;
    ASSERT_EQ(API_GetRegHKey_W(&key, L"Ndi", writable), 1);
    const LONG set = ::RegSetValueExW(static_cast<HKEY>(key), L"Probe", 0, REG_SZ,
                                      reinterpret_cast<const BYTE*>(value), sizeof value);
    EXPECT_EQ(set, writable ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
    EXPECT_EQ(::RegCloseKey(static_cast<HKEY>(key)), ERROR_SUCCESS);
  }
  LanoricRegKey key = reinterpret_cast<LanoricRegKey>(0x5A5A);
  EXPECT_EQ(API_GetRegHKey_A(&key, "NoSuchSubkey", 0), 0);
  EXPECT_EQ(key, reinterpret_cast<LanoricRegKey>(0x5A5A)) << "not written when nothing opened";
  ASSERT_EQ(API_GetRegHKey_A(&key, "Ndi", 0), 1);
  EXPECT_EQ(::RegCloseKey(static_cast<HKEY>(key)), ERROR_SUCCESS);
}

// A device hidden from the device manager is passed over, so a later
// visible device that claims the same GUID answers; hidden alone, nothing
// does.
TEST_F(WineDriverRegistry, HiddenDevicesArePassedOver) {
  const Device first = Add(kFirstGuid, L"Norvane Wine Test Adapter");
  const Device second = Add(kFirstGuid, L"Norvane Wine Test Adapter #2");
  Select(kFirstGuid);
  LanoricWChar id[LANORIC_DRIVER_VALUE_CHARS];
  ASSERT_EQ(API_GetDeviceInstanceID(id), 1);
  EXPECT_EQ(W(id), L"ROOT\\LANORICWINE\\1000") << "the first matching device answers";

  g_hiddenInstanceId = first.instanceId;
  ASSERT_TRUE(os::win32::SetSystemCall("CM_Get_DevNode_Status", reinterpret_cast<void*>(&StatusWithHiddenDevice)));
  ASSERT_EQ(API_GetDeviceInstanceID(id), 1);
  EXPECT_EQ(W(id), L"ROOT\\LANORICWINE\\1001");
  // The visible device takes another GUID: the hidden one alone has it.
  HKEY key = ::SetupDiOpenDevRegKey(list_, &created_[1], DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_ALL_ACCESS);
  ASSERT_NE(key, INVALID_HANDLE_VALUE);
  SetString(key, L"NetCfgInstanceId", kSecondGuid);
  ::RegCloseKey(key);
  std::memset(id, 0xCC, sizeof id);
  EXPECT_EQ(API_GetComponentID(id), 0) << "only a hidden device has the GUID";
  EXPECT_EQ(id[0], 0xCCCC);
  Select(kSecondGuid);
  ASSERT_EQ(API_GetDeviceInstanceID(id), 1);
  EXPECT_EQ(_wcsicmp(id, second.instanceId.c_str()), 0);
}

TEST_F(WineDriverRegistry, NothingSelectedOrAnEmptyGuidFindsNothing) {
  Add(kFirstGuid, L"Norvane Wine Test Adapter");
  DriverInfo info;
  std::memset(&info, 0xCC, sizeof info);
  LanoricWChar id[LANORIC_DRIVER_VALUE_CHARS];
  std::memset(id, 0xCC, sizeof id);
  EXPECT_EQ(API_GetDriverInfo_W(&info), 0) << "nothing selected";
  Select(L"");
  EXPECT_EQ(API_GetDriverInfo_W(&info), 0) << "an empty GUID is a prefix of every device's";
  EXPECT_EQ(API_GetDeviceInstanceID(id), 0);
  EXPECT_EQ(info.DriverDesc[0], 0xCCCC);
  EXPECT_EQ(id[0], 0xCCCC);
}

}  // namespace
