// The VLAN maintenance exports on the real Win32 backend under Wine: the
// reload of the current adapter through the shell with the stand-in
// enable/disable tool (enable_tool_standin.cpp), the list of adapters that
// can carry VLANs, the VLAN id writer, the saved pairs of VIDTmp.txt, the
// Windows XP creation with the XP VLAN driver's list of accepted adapters,
// and that list's removal. The kernel-mode device model answers for the
// adapters; the cases register the Net-class devices whose driver keys the
// exports read with SetupAPI, and remove them again.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <cfgmgr32.h>
#include <netcfgx.h>
#include <objbase.h>
#include <setupapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "api/lanoric.h"
#include "platform/win32/system_calls.h"
#include "tests/windows/fake_net_cfg.h"
#include "tests/windows/kernel_model_harness.h"
#include "tests/windows/library_internals.h"
#include "tests/windows/tier_files.h"

namespace {

namespace km = kernel_model;
using namespace tier;

// The built-in default machine's adapters by slot.
constexpr int kRevA = 0;
constexpr int kRevB = 1;
constexpr int kUsb = 2;
// A GUID no adapter of the machine has.
constexpr wchar_t kStrangerGuid[] = L"{7D2E0000-4E4C-4D00-8000-0000000000B1}";

constexpr wchar_t kXpVlanService[] = L"SYSTEM\\CurrentControlSet\\Services\\KWLVLAN";
constexpr char kMarker[] = "completed.txt";
constexpr char kSavedPairs[] = "VIDTmp.txt";
constexpr char kToolLog[] = "nictogv6.log";
constexpr char kToolDeviceLog[] = "nictogv6-devices.log";

// Waits (for real, at most 10 s) until a tool started through the shell
// has written `name`: the library does not wait for what comes after its
// own marker wait.
bool AwaitFile(const char* name) {
  for (int i = 0; i < 100; ++i) {
    if (::GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES) return true;
    ::Sleep(100);
  }
  return false;
}

struct Value {
  DWORD type;
  std::vector<BYTE> bytes;
  bool operator==(const Value& other) const { return type == other.type && bytes == other.bytes; }
};

std::ostream& operator<<(std::ostream& out, const Value& value) {
  out << "type " << value.type << ":";
  for (BYTE b : value.bytes) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02x", b);
    out << hex;
  }
  return out;
}

std::optional<Value> ReadValue(HKEY key, const wchar_t* name) {
  std::vector<BYTE> bytes(4096);
  DWORD size = static_cast<DWORD>(bytes.size());
  DWORD type = 0;
  if (::RegQueryValueExW(key, name, nullptr, &type, bytes.data(), &size) != ERROR_SUCCESS) return std::nullopt;
  bytes.resize(size);
  return Value{type, bytes};
}

// A value under HKLM; nothing when the key or the value is absent.
std::optional<Value> ValueAt(const wchar_t* path, const wchar_t* name) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  std::optional<Value> value = ReadValue(key, name);
  ::RegCloseKey(key);
  return value;
}

void SetValue(const wchar_t* path, const wchar_t* name, DWORD type, const std::vector<BYTE>& bytes) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(::RegSetValueExW(key, name, 0, type, bytes.data(), static_cast<DWORD>(bytes.size())), ERROR_SUCCESS);
  ::RegCloseKey(key);
}

std::wstring Slot(const LanoricWChar* text) { return std::wstring(text); }

// A Net-class device registered for a case: its driver key names an
// instance GUID and a component id. Removed with its driver key when the
// object goes.
class TestDevice {
 public:
  TestDevice(const wchar_t* instanceId, const wchar_t* instanceGuid, const wchar_t* componentId) : id_(instanceId) {
    GUID netClass{};
    DWORD count = 0;
    if (!::SetupDiClassGuidsFromNameW(L"Net", &netClass, 1, &count) || count < 1) return;
    set_ = ::SetupDiCreateDeviceInfoList(&netClass, nullptr);
    if (set_ == INVALID_HANDLE_VALUE) return;
    device_.cbSize = sizeof device_;
    if (!::SetupDiCreateDeviceInfoW(set_, instanceId, &netClass, L"Lanoric maintenance test adapter", nullptr, 0,
                                    &device_) ||
        !::SetupDiRegisterDeviceInfo(set_, &device_, 0, nullptr, nullptr, nullptr)) {
      return;
    }
    registered_ = true;
    HKEY key = ::SetupDiCreateDevRegKeyW(set_, &device_, DICS_FLAG_GLOBAL, 0, DIREG_DRV, nullptr, nullptr);
    if (key == INVALID_HANDLE_VALUE) return;
    for (const auto& [name, text] :
         {std::pair{L"NetCfgInstanceId", instanceGuid}, std::pair{L"ComponentId", componentId}}) {
      ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                       static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(wchar_t)));
    }
    ::RegCloseKey(key);
    keyed_ = true;
  }
  ~TestDevice() {
    if (registered_) {
      ::SetupDiDeleteDevRegKey(set_, &device_, DICS_FLAG_GLOBAL, 0, DIREG_DRV);
      ::SetupDiRemoveDevice(set_, &device_);
    }
    if (set_ != INVALID_HANDLE_VALUE) ::SetupDiDestroyDeviceInfoList(set_);
  }
  TestDevice(const TestDevice&) = delete;
  TestDevice& operator=(const TestDevice&) = delete;

  bool Ok() const { return registered_ && keyed_; }
  const std::wstring& InstanceId() const { return id_; }
  std::optional<Value> Get(const wchar_t* name) {
    HKEY key = ::SetupDiOpenDevRegKey(set_, &device_, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_QUERY_VALUE);
    if (key == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<Value> value = ReadValue(key, name);
    ::RegCloseKey(key);
    return value;
  }
  void Clear(const wchar_t* name) {
    HKEY key = ::SetupDiOpenDevRegKey(set_, &device_, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_SET_VALUE);
    if (key == INVALID_HANDLE_VALUE) return;
    ::RegDeleteValueW(key, name);
    ::RegCloseKey(key);
  }

 private:
  std::wstring id_;
  HDEVINFO set_ = INVALID_HANDLE_VALUE;
  SP_DEVINFO_DATA device_{};
  bool registered_ = false;
  bool keyed_ = false;
};

// ------------------------------------------- replacements in the call table

std::vector<std::wstring> g_messageBoxes;
int WINAPI CapturedMessageBox(HWND, LPCWSTR text, LPCWSTR, UINT) {
  g_messageBoxes.emplace_back(text != nullptr ? text : L"<null>");
  return IDOK;
}

// Every other write of VlanID fails, the first included; the rest go to
// Windows.
int g_vlanIdWrites = 0;
bool g_failEveryOtherVlanIdWrite = false;
using SetValueFunction = LSTATUS(WINAPI*)(HKEY, LPCWSTR, DWORD, DWORD, const BYTE*, DWORD);
LSTATUS WINAPI CountingRegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                                      DWORD size) {
  if (name != nullptr && std::wcscmp(name, L"VlanID") == 0) {
    ++g_vlanIdWrites;
    if (g_failEveryOtherVlanIdWrite && g_vlanIdWrites % 2 == 1) return ERROR_ACCESS_DENIED;
  }
  auto real = reinterpret_cast<SetValueFunction>(os::win32::GetDefaultSystemCall("RegSetValueExW"));
  return real(key, name, reserved, type, data, size);
}

// Reads of the XP VLAN driver's list fail while set.
bool g_listUnreadable = false;
using QueryValueFunction = LSTATUS(WINAPI*)(HKEY, LPCWSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
LSTATUS WINAPI ListFailingRegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                           LPDWORD size) {
  if (g_listUnreadable && name != nullptr && _wcsicmp(name, L"CustomId") == 0) return ERROR_ACCESS_DENIED;
  auto real = reinterpret_cast<QueryValueFunction>(os::win32::GetDefaultSystemCall("RegQueryValueExW"));
  return real(key, name, reserved, type, data, size);
}

// The device with this instance id is hidden from Device Manager (Wine's
// answer never says so). A devInst is good only within the list that made
// it, so the replacement asks for the device's id.
std::wstring g_hiddenInstanceId;
using DevNodeStatusFunction = CONFIGRET(WINAPI*)(PULONG, PULONG, DEVINST, ULONG);
CONFIGRET WINAPI StatusWithHiddenDevice(PULONG status, PULONG problem, DEVINST devInst, ULONG flags) {
  auto real = reinterpret_cast<DevNodeStatusFunction>(os::win32::GetDefaultSystemCall("CM_Get_DevNode_Status"));
  const CONFIGRET result = real(status, problem, devInst, flags);
  wchar_t id[MAX_DEVICE_ID_LEN] = {};
  if (result == CR_SUCCESS && ::CM_Get_Device_IDW(devInst, id, MAX_DEVICE_ID_LEN, 0) == CR_SUCCESS &&
      _wcsicmp(id, g_hiddenInstanceId.c_str()) == 0) {
    *status |= DN_NO_SHOW_IN_DM;
  }
  return result;
}

// The XP VLAN protocol's configuration object, in the binary shape of its
// two interfaces. Windows' SDK headers of MinGW carry no
// INetCfgComponentControl, so both are declared here.
constexpr CLSID kVlanConfigClass = {0x4E996FF3, 0x564C, 0x49CB, {0x81, 0x57, 0xF2, 0x3A, 0x06, 0x10, 0x91, 0x3D}};
constexpr IID kComponentControlId = {0x932238DF, 0xBEA1, 0x11D0, {0x92, 0x98, 0x00, 0xC0, 0x4F, 0xC9, 0x9D, 0xCF}};
constexpr IID kVlanConfigId = {0xB3D0331E, 0x3C97, 0x4035, {0xAA, 0xD7, 0xB3, 0x70, 0xAD, 0x36, 0xDF, 0xAC}};

struct ComponentControlShape : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Initialize(INetCfgComponent* component, INetCfg* netCfg, BOOL installing) = 0;
  virtual HRESULT STDMETHODCALLTYPE ApplyRegistryChanges() = 0;
  virtual HRESULT STDMETHODCALLTYPE ApplyPnpChanges(IUnknown* callback) = 0;
  virtual HRESULT STDMETHODCALLTYPE CancelChanges() = 0;
};
struct VlanConfigShape : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE AddVlanAdapter(const GUID* physicalAdapter) = 0;
};

struct ConfigObjectWorld {
  bool registered = true;  // false: the class is not registered
  HRESULT answer = S_OK;   // what AddVlanAdapter answers
  int live = 0;
};
ConfigObjectWorld g_configObject;

void Note(std::wstring call) { fake_net_cfg::TheWorld().calls.push_back(std::move(call)); }

class FakeVlanConfig final : public ComponentControlShape, public VlanConfigShape {
 public:
  FakeVlanConfig() { ++g_configObject.live; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (id == IID_IUnknown || id == kComponentControlId) {
      *object = static_cast<ComponentControlShape*>(this);
    } else if (id == kVlanConfigId) {
      *object = static_cast<VlanConfigShape*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Initialize(INetCfgComponent* component, INetCfg* netCfg, BOOL installing) override {
    LPWSTR id = nullptr;
    std::wstring name = L"<none>";
    if (component != nullptr && SUCCEEDED(component->GetId(&id)) && id != nullptr) name = id;
    ::CoTaskMemFree(id);
    Note(L"config Initialize(" + name + L"," + (netCfg != nullptr ? L"netcfg" : L"null") + L"," +
         std::to_wstring(installing) + L")");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ApplyRegistryChanges() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ApplyPnpChanges(IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CancelChanges() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddVlanAdapter(const GUID* physicalAdapter) override {
    std::wstring text = L"<null>";
    if (physicalAdapter != nullptr) {
      wchar_t buffer[64];
      ::StringFromGUID2(*physicalAdapter, buffer, 64);
      text = buffer;
    }
    Note(L"config AddVlanAdapter(" + text + L")");
    return g_configObject.answer;
  }

 private:
  ~FakeVlanConfig() { --g_configObject.live; }
  ULONG references_ = 1;
};

// The network configuration of fake_net_cfg (with the XP VLAN protocol as
// one of its components) and the configuration object.
HRESULT WINAPI XpCoCreateInstance(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID interfaceId,
                                  LPVOID* object) {
  if (classId != kVlanConfigClass)
    return fake_net_cfg::FakeCoCreateInstance(classId, outer, context, interfaceId, object);
  Note(L"CoCreateInstance(config)");
  *object = nullptr;
  if (!g_configObject.registered || outer != nullptr || context != CLSCTX_INPROC_SERVER) return REGDB_E_CLASSNOTREG;
  auto* created = new FakeVlanConfig;
  const HRESULT result = created->QueryInterface(interfaceId, object);
  created->Release();
  return result;
}

// ----------------------------------------------------------------- fixture

class VlanMaintenanceOnWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(km::Running()) << "the kernel-mode device model is not running";
    ASSERT_EQ(work_.Enter(L"lanoric-vlan-maintenance-tier", {L"nictogv6.exe"}), "");
    RemoveWorkFiles();
    ASSERT_FALSE(KeyExists(kXpVlanService)) << "the XP VLAN driver's key is this test's to make";
    ASSERT_TRUE(NameNetClass());
    // The tools are real processes: the library's waits for them are real
    // waits unless a case says otherwise.
    km::UseDriverClockForSleep(false);
    km::ResetSleptMs();
    API_Close();
    library_internals::ResetProcessState();
    std::vector<uint8_t> record = km::DefaultRecord();
    km::Header(record).virtualClock = 1;
    ASSERT_EQ(km::Configure(record), static_cast<DWORD>(ERROR_SUCCESS));
    g_messageBoxes.clear();
    ASSERT_TRUE(os::win32::SetSystemCall("MessageBoxW", reinterpret_cast<void*>(&CapturedMessageBox)));
  }
  void TearDown() override {
    API_Close();
    for (const char* call :
         {"MessageBoxW", "RegSetValueExW", "RegQueryValueExW", "CM_Get_DevNode_Status", "CoCreateInstance"}) {
      os::win32::SetSystemCall(call, nullptr);
    }
    km::UseDriverClockForSleep(true);
    devices_.clear();
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kXpVlanService);
    ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kXpVlanService);
    RemoveWorkFiles();
    ::DeleteFileW(L"nictogv6.exe");
    work_.Leave(true);
  }
  static void RemoveWorkFiles() {
    for (const char* name : {kMarker, kSavedPairs, kToolLog, kToolDeviceLog}) {
      ::DeleteFileA(name);
      ::RemoveDirectoryA(name);  // a case may have put a folder in a file's place
    }
  }
  void List() {
    ASSERT_EQ(API_Open(), 1);
    list_ = std::make_unique<AdapterList>();
    ASSERT_EQ(API_GetAdapterList_W(list_.get()), 1);
    ASSERT_EQ(list_->AdapterCount, 5u) << "the default machine's adapters (this prefix has no team records)";
  }
  TestDevice& AddDevice(const wchar_t* guid, const wchar_t* componentId) {
    wchar_t id[64];
    std::swprintf(id, 64, L"ROOT\\LANORICVM\\%04u", static_cast<unsigned>(devices_.size()));
    devices_.push_back(std::make_unique<TestDevice>(id, guid, componentId));
    EXPECT_TRUE(devices_.back()->Ok()) << "device not registered: " << ::GetLastError();
    return *devices_.back();
  }

  WorkFolder work_;
  std::unique_ptr<AdapterList> list_;
  std::vector<std::unique_ptr<TestDevice>> devices_;
};

// ------------------------------------------------------------------ reload

TEST_F(VlanMaintenanceOnWindows, ReloadDisablesAndEnablesTheCurrentAdapterThroughTheShell) {
  List();
  ASSERT_EQ(API_SetCurrAdaptIdx(kUsb), 1);
  // A marker of an earlier run does not count: it is deleted first.
  WriteBytes(kMarker, "old");
  EXPECT_EQ(API_ReloadMiniport(), 1);
  // Read at once: the library waited for each run's marker, so both runs
  // have logged by now. A text file: CR LF on Windows.
  EXPECT_EQ(ReadText(kToolLog),
            "/dnicdrv /nicid {B19E7A03-6C4D-4F8A-B2E7-0D5C9F3A6303}\r\n"
            "/enicdrv /nicid {B19E7A03-6C4D-4F8A-B2E7-0D5C9F3A6303}\r\n");
  EXPECT_EQ(ReadText(kMarker), "") << "the enable run's marker stays";
  EXPECT_TRUE(g_messageBoxes.empty());
}

struct ReloadFailureRow {
  const char* name;
  bool listAndSelect;       // the USB adapter is current
  bool markerCannotAppear;  // a folder stands where the tool writes its marker
  const char* toolLog;      // what the tool logged ("<missing>": it never ran)
  uint64_t sleptMs;         // the library's waits for the marker
  std::vector<std::wstring> messages;
};

// The marker wait is bounded: 31 looks with 30 one-second sleeps between
// them, on the driver's clock here, and then the enable run is not tried.
// Without a current adapter nothing runs and nothing is waited for.
TEST_F(VlanMaintenanceOnWindows, ReloadFailsWhenNoMarkerAppearsOrNoAdapterIsCurrent) {
  const ReloadFailureRow rows[] = {
      {"no marker appears",
       true,
       true,
       "/dnicdrv /nicid {B19E7A03-6C4D-4F8A-B2E7-0D5C9F3A6303}\r\n",
       30000,
       {L"nictog completed.txt not found:"}},
      {"no adapter is current", false, false, "<missing>", 0, {}},
  };
  for (const ReloadFailureRow& row : rows) {
    SCOPED_TRACE(row.name);
    API_Close();
    library_internals::ResetProcessState();
    RemoveWorkFiles();
    g_messageBoxes.clear();
    if (row.listAndSelect) {
      List();
      ASSERT_EQ(API_SetCurrAdaptIdx(kUsb), 1);
    }
    if (row.markerCannotAppear) {
      ASSERT_TRUE(::CreateDirectoryA(kMarker, nullptr));
    }
    km::UseDriverClockForSleep(true);
    km::ResetSleptMs();
    EXPECT_EQ(API_ReloadMiniport(), 0);
    km::UseDriverClockForSleep(false);
    EXPECT_EQ(km::SleptMs(), row.sleptMs);
    EXPECT_EQ(g_messageBoxes, row.messages);
    // The tool's last word is its device note: then its log is complete.
    if (std::strcmp(row.toolLog, "<missing>") != 0) {
      EXPECT_TRUE(AwaitFile(kToolDeviceLog));
    }
    EXPECT_EQ(ReadText(kToolLog), row.toolLog);
  }
}

// ----------------------------------------------------------- similar adapters

struct SimilarRow {
  const char* name;
  int current;                         // the adapter selected before the call
  const wchar_t* hiddenGuid;           // the device hidden from Device Manager, if any
  std::vector<const wchar_t*> listed;  // the instance GUIDs listed, in any order
  const wchar_t* currentGuid;          // the listed current adapter; null: -1
};

TEST_F(VlanMaintenanceOnWindows, SimilarAdaptersAreThePresentOnesOfTheFamiliesThatTheTableKnows) {
  List();
  // Component ids: the 4A40 family in upper case with a subsystem suffix,
  // the 4A50 family, a USB adapter (no VLAN family), a similar device the
  // adapter table does not know, and an id shorter than the families'.
  struct {
    const wchar_t* guid;
    const wchar_t* componentId;
  } const devices[] = {
      {kRevAGuid, L"PCI\\VEN_7D2E&DEV_4A40&SUBSYS_01237D2E&REV_0A"},
      {kRevBGuid, L"pci\\ven_7d2e&dev_4a50"},
      {kUsbGuid, L"usb\\vid_7d2e&pid_4b53"},
      {kStrangerGuid, L"pci\\ven_5c31&dev_4a70"},
      {L"{7D2E0000-4E4C-4D00-8000-0000000000B2}", L"pci\\ven_7d2e"},
  };
  std::vector<TestDevice*> byGuid;
  for (const auto& device : devices) byGuid.push_back(&AddDevice(device.guid, device.componentId));
  auto instanceOf = [&](const wchar_t* guid) -> std::wstring {
    for (size_t i = 0; i < std::size(devices); ++i) {
      if (std::wcscmp(devices[i].guid, guid) == 0) return byGuid[i]->InstanceId();
    }
    return L"";
  };
  auto descriptionOf = [&](const wchar_t* guid) -> std::wstring {
    return std::wcscmp(guid, kRevAGuid) == 0 ? L"Norvane PCIe GbE Family Controller"
                                             : L"Norvane PCIe 2.5GbE Family Controller";
  };
  EXPECT_EQ(Slot(list_->Description[kRevA]), descriptionOf(kRevAGuid)) << "the driver's description";
  EXPECT_EQ(Slot(list_->Description[kRevB]), descriptionOf(kRevBGuid));

  const SimilarRow rows[] = {
      {"the current adapter is listed", kRevB, nullptr, {kRevAGuid, kRevBGuid}, kRevBGuid},
      {"the current adapter is of no VLAN family", kUsb, nullptr, {kRevAGuid, kRevBGuid}, nullptr},
      {"a device hidden from Device Manager", kRevA, kRevAGuid, {kRevBGuid}, nullptr},
  };
  for (const SimilarRow& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(API_SetCurrAdaptIdx(row.current), 1);
    if (row.hiddenGuid != nullptr) {
      g_hiddenInstanceId = instanceOf(row.hiddenGuid);
      ASSERT_TRUE(os::win32::SetSystemCall("CM_Get_DevNode_Status", reinterpret_cast<void*>(&StatusWithHiddenDevice)));
    }
    auto similar = std::make_unique<SimilarAdapters>();
    std::memset(similar.get(), 0xCD, sizeof *similar);
    EXPECT_EQ(API_GetSimilarAndAvailableAdapters_W(similar.get()), 1);
    os::win32::SetSystemCall("CM_Get_DevNode_Status", nullptr);

    ASSERT_EQ(similar->Count, row.listed.size());
    int32_t currentPosition = -1;
    for (const wchar_t* guid : row.listed) {
      int found = -1;
      for (uint32_t i = 0; i < similar->Count; ++i) {
        if (Slot(similar->InstanceId[i]) == guid) found = static_cast<int>(i);
      }
      ASSERT_GE(found, 0) << "not listed: " << std::string(guid, guid + std::wcslen(guid));
      EXPECT_EQ(Slot(similar->Description[found]), descriptionOf(guid));
      if (row.currentGuid != nullptr && std::wcscmp(guid, row.currentGuid) == 0) currentPosition = found;
    }
    EXPECT_EQ(similar->Current, currentPosition);
    // The record is filled whole: nothing of the devices not listed stays.
    const auto* rest = reinterpret_cast<const BYTE*>(similar->Description[similar->Count]);
    const size_t restBytes = sizeof similar->Description - similar->Count * sizeof similar->Description[0];
    EXPECT_EQ(std::count(rest, rest + restBytes, BYTE{0}), static_cast<std::ptrdiff_t>(restBytes));
    const auto* restIds = reinterpret_cast<const BYTE*>(similar->InstanceId[similar->Count]);
    EXPECT_EQ(std::count(restIds, restIds + restBytes, BYTE{0}), static_cast<std::ptrdiff_t>(restBytes));
  }
  EXPECT_EQ(API_GetSimilarAndAvailableAdapters_W(nullptr), 0);
}

// ------------------------------------------------------------ VLAN id writes

struct VlanIdRow {
  const char* name;
  const wchar_t* guid;
  uint16_t vlanId;
  bool failEveryOtherWrite;
  int result;
  const wchar_t* written;  // VlanID of both devices with the GUID; null: nothing written
  const wchar_t* test;     // Test beside it
  int writes;              // VlanID writes the library made
};

TEST_F(VlanMaintenanceOnWindows, VlanIdsGoIntoEveryPresentDeviceWithTheGuid) {
  TestDevice& first = AddDevice(kRevAGuid, L"pci\\ven_7d2e&dev_4a30");
  TestDevice& second = AddDevice(kRevAGuid, L"pci\\ven_7d2e&dev_4a30");
  TestDevice& other = AddDevice(kRevBGuid, L"pci\\ven_7d2e&dev_4a50");
  ASSERT_TRUE(os::win32::SetSystemCall("RegSetValueExW", reinterpret_cast<void*>(&CountingRegSetValueExW)));
  const VlanIdRow rows[] = {
      {"an id", kRevAGuid, 300, false, 1, L"300", L"1", 2},
      {"the highest id", kRevAGuid, 4094, false, 1, L"4094", L"1", 2},
      {"id 0", kRevAGuid, 0, false, 1, L"0", L"1", 2},
      {"each first write fails", kRevAGuid, 12, true, 1, L"12", L"2", 4},
      {"an id above 4094", kRevAGuid, 4095, false, 0, nullptr, nullptr, 0},
      {"a GUID no device has", kStrangerGuid, 10, false, 1, nullptr, nullptr, 0},
  };
  for (const VlanIdRow& row : rows) {
    SCOPED_TRACE(row.name);
    for (TestDevice* device : {&first, &second, &other}) {
      device->Clear(L"VlanID");
      device->Clear(L"Test");
    }
    g_vlanIdWrites = 0;
    g_failEveryOtherVlanIdWrite = row.failEveryOtherWrite;
    EXPECT_EQ(RegAddVlanID(LanoricGuidOf(row.guid), row.vlanId), row.result);
    EXPECT_EQ(g_vlanIdWrites, row.writes);
    for (TestDevice* device : {&first, &second}) {
      if (row.written == nullptr) {
        EXPECT_FALSE(device->Get(L"VlanID").has_value());
        EXPECT_FALSE(device->Get(L"Test").has_value());
        continue;
      }
      EXPECT_EQ(device->Get(L"VlanID"), (Value{REG_SZ, Utf16(row.written)}));
      // One character written without its terminator; Windows stores the
      // zero unit that follows the data with it.
      EXPECT_EQ(device->Get(L"Test"), (Value{REG_SZ, Utf16(row.test)}));
    }
    EXPECT_FALSE(other.Get(L"VlanID").has_value()) << "another GUID";
    EXPECT_FALSE(other.Get(L"Test").has_value());
  }
  g_failEveryOtherVlanIdWrite = false;
}

// ------------------------------------------------------------- saved pairs

TEST_F(VlanMaintenanceOnWindows, SavedPairsAreAppendedAsTextLines) {
  EXPECT_EQ(RecordGuidAndVID(LanoricGuidOf(kRevAGuid), 300), 1);
  EXPECT_EQ(RecordGuidAndVID(LanoricGuidOf(kUsbGuid), 4094), 1);
  const std::string both =
      "{3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D101},300\r\n{B19E7A03-6C4D-4F8A-B2E7-0D5C9F3A6303},4094\r\n";
  EXPECT_EQ(ReadText(kSavedPairs), both);
  EXPECT_EQ(RecordGuidAndVID(LanoricGuidOf(kRevBGuid), 4095), 0) << "an id above 4094";
  EXPECT_EQ(ReadText(kSavedPairs), both);

  // A folder where the file should be: nothing can be appended.
  ASSERT_TRUE(::DeleteFileA(kSavedPairs));
  ASSERT_TRUE(::CreateDirectoryA(kSavedPairs, nullptr));
  EXPECT_EQ(RecordGuidAndVID(LanoricGuidOf(kRevAGuid), 300), 1);
  EXPECT_EQ(::GetFileAttributesA(kSavedPairs) & FILE_ATTRIBUTE_DIRECTORY, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
}

struct SavedReadRow {
  const char* name;
  const char* file;  // null: no file; "<folder>": a folder in its place
  int count;
  std::vector<std::pair<const wchar_t*, uint16_t>> entries;
};

TEST_F(VlanMaintenanceOnWindows, SavedPairsAreReadUpToTheCountAndOnlyWhole) {
  const SavedReadRow rows[] = {
      {"the recorded pairs",
       "{3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D101},300\r\n{B19E7A03-6C4D-4F8A-B2E7-0D5C9F3A6303},4094\r\n",
       5,
       {{kRevAGuid, 300}, {kUsbGuid, 4094}}},
      {"up to the count",
       "{3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D101},300\r\n{B19E7A03-6C4D-4F8A-B2E7-0D5C9F3A6303},4094\r\n",
       1,
       {{kRevAGuid, 300}}},
      {"lines that are no pair",
       "no comma\r\n{3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D101},10\r\n{not a guid},3\r\n"
       "{8C2D4E61-1A7F-4B39-9E05-C3D8A6F21202},4095\r\n{8C2D4E61-1A7F-4B39-9E05-C3D8A6F21202},\r\n"
       "{8C2D4E61-1A7F-4B39-9E05-C3D8A6F21202},20",
       5,
       {{kRevAGuid, 10}, {kRevBGuid, 20}}},
      {"a count of 0", "{3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D101},300\r\n", 0, {}},
      {"no file", nullptr, 5, {}},
      {"a folder in the file's place", "<folder>", 5, {}},
  };
  for (const SavedReadRow& row : rows) {
    SCOPED_TRACE(row.name);
    RemoveWorkFiles();
    if (row.file != nullptr && std::strcmp(row.file, "<folder>") == 0) {
      ASSERT_TRUE(::CreateDirectoryA(kSavedPairs, nullptr));
    } else if (row.file != nullptr) {
      WriteBytes(kSavedPairs, row.file);
    }
    LanoricGuid guids[8];
    uint16_t ids[8];
    std::memset(guids, 0xA5, sizeof guids);
    std::memset(ids, 0xA5, sizeof ids);
    EXPECT_EQ(ReadFileGuidAndVID(row.count, guids, ids), 1);
    for (size_t i = 0; i < row.entries.size(); ++i) {
      EXPECT_EQ(TextOf(guids[i]), row.entries[i].first) << i;
      EXPECT_EQ(ids[i], row.entries[i].second) << i;
    }
    for (size_t i = row.entries.size(); i < 8; ++i) {
      EXPECT_EQ(ids[i], 0xA5A5) << "written past the entries read: " << i;
      EXPECT_EQ(guids[i].Data1, 0xA5A5A5A5u) << i;
    }
  }
  EXPECT_EQ(ReadFileGuidAndVID(1, nullptr, nullptr), 0) << "no arrays";
}

// ------------------------------------------------------- Windows XP creation

struct XpRow {
  const char* name;
  const wchar_t* componentId;  // of the current adapter's device; null: no device
  bool serviceKey;             // the XP VLAN driver's key exists
  std::optional<std::vector<std::wstring>> customIdBefore;
  std::optional<std::vector<std::wstring>> customIdAfter;
  HRESULT answer;  // the configuration object's answer
  bool lockedElsewhere;
  bool listUnreadable;  // the old list is there but cannot be read
  int result;
  std::vector<std::wstring> messages;
};

const wchar_t kFailedToAdd[] = L"Failed to add a virtual adapter.\r\nPlease reboot your compurter and try again.\r\n";

// AddVlan_XP does not ask which Windows runs (API_AddVlan takes it on
// Windows XP only): called directly, it runs here as it runs there. The
// network configuration is fake_net_cfg's with the XP VLAN protocol as a
// component, and the configuration object is the test's; Wine's own case
// is below.
TEST_F(VlanMaintenanceOnWindows, XpCreationAsksTheConfigurationObjectAndListsTheComponentId) {
  const std::wstring component = L"pci\\ven_7d2e&dev_4a30&subsys_01237d2e&rev_0a";
  const XpRow rows[] = {
      {"a component id the driver does not take by itself",
       component.c_str(),
       true,
       std::nullopt,
       std::vector<std::wstring>{component},
       S_OK,
       false,
       false,
       1,
       {}},
      {"in front of the old list",
       component.c_str(),
       true,
       std::vector<std::wstring>{L"pci\\ven_1111&dev_2222"},
       std::vector<std::wstring>{component, L"pci\\ven_1111&dev_2222"},
       S_OK,
       false,
       false,
       1,
       {}},
      {"listed already, in other letters",
       component.c_str(),
       true,
       std::vector<std::wstring>{L"pci\\ven_1111&dev_2222", L"PCI\\VEN_7D2E&DEV_4A30&SUBSYS_01237D2E&REV_0A"},
       std::vector<std::wstring>{L"pci\\ven_1111&dev_2222", L"PCI\\VEN_7D2E&DEV_4A30&SUBSYS_01237D2E&REV_0A"},
       S_OK,
       false,
       false,
       1,
       {}},
      {"one the driver takes by itself",
       L"PCI\\VEN_7D2E&DEV_4A40",
       true,
       std::nullopt,
       std::nullopt,
       S_OK,
       false,
       false,
       1,
       {}},
      {"the driver's own", L"pci\\ven_7d2e&dev_4a50", true, std::nullopt, std::nullopt, S_OK, false, false, 1, {}},
      {"no XP VLAN driver key", component.c_str(), false, std::nullopt, std::nullopt, S_OK, false, false, 1, {}},
      {"no device for the current adapter", nullptr, true, std::nullopt, std::nullopt, S_OK, false, false, 1, {}},
      {"the configuration object refuses",
       component.c_str(),
       true,
       std::nullopt,
       std::vector<std::wstring>{component},
       E_FAIL,
       false,
       false,
       0,
       {kFailedToAdd}},
      {"the configuration is locked by another program",
       component.c_str(),
       true,
       std::nullopt,
       std::vector<std::wstring>{component},
       S_OK,
       true,
       false,
       0,
       {L"Could not lock INetcfg, it is already locked by 'Another configuration tool'",
        L"Could not lock INetcfg, it is already locked by 'Another configuration tool'",
        L"Fail to get INetCfg, hr=8004a024",
        L"The Network Configuration Interface is locked.\r\nPlease close other programs first."}},
      {"the old list cannot be read",
       component.c_str(),
       true,
       std::vector<std::wstring>{L"pci\\ven_1111&dev_2222"},
       std::vector<std::wstring>{L"pci\\ven_1111&dev_2222"},
       S_OK,
       false,
       true,
       1,
       {}},
  };
  List();
  ASSERT_EQ(API_SetCurrAdaptIdx(kRevA), 1);
  ASSERT_TRUE(os::win32::SetSystemCall("CoCreateInstance", reinterpret_cast<void*>(&XpCoCreateInstance)));
  ASSERT_TRUE(os::win32::SetSystemCall("RegQueryValueExW", reinterpret_cast<void*>(&ListFailingRegQueryValueExW)));
  for (const XpRow& row : rows) {
    SCOPED_TRACE(row.name);
    devices_.clear();
    if (row.componentId != nullptr) AddDevice(kRevAGuid, row.componentId);
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kXpVlanService);
    ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kXpVlanService);
    if (row.serviceKey) SetValue(kXpVlanService, L"Start", REG_DWORD, {3, 0, 0, 0});
    if (row.customIdBefore) SetValue(kXpVlanService, L"CustomId", REG_MULTI_SZ, MultiString(*row.customIdBefore));
    fake_net_cfg::ResetWorld();
    fake_net_cfg::TheWorld().extraComponent = L"KWL_VLAN_PT";
    fake_net_cfg::TheWorld().lockHeldElsewhere = row.lockedElsewhere;
    g_configObject = ConfigObjectWorld{};
    g_configObject.answer = row.answer;
    g_messageBoxes.clear();

    g_listUnreadable = row.listUnreadable;
    EXPECT_EQ(AddVlan_XP(LanoricGuidOf(kRevAGuid)), row.result);
    g_listUnreadable = false;
    EXPECT_EQ(g_messageBoxes, row.messages);
    if (row.customIdAfter) {
      EXPECT_EQ(ValueAt(kXpVlanService, L"CustomId"), (Value{REG_MULTI_SZ, MultiString(*row.customIdAfter)}));
    } else {
      EXPECT_FALSE(ValueAt(kXpVlanService, L"CustomId").has_value());
    }
    EXPECT_EQ(KeyExists(kXpVlanService), row.serviceKey) << "the key is not made";
    EXPECT_EQ(fake_net_cfg::TheWorld().liveObjects, 0);
    EXPECT_EQ(g_configObject.live, 0);
  }

  // The requests of the first row once more, in order: the binding of the
  // VLAN protocol to the adapter (which needs the component enumeration
  // this configuration lacks), then the configuration object.
  devices_.clear();
  AddDevice(kRevAGuid, component.c_str());
  fake_net_cfg::ResetWorld();
  fake_net_cfg::TheWorld().extraComponent = L"KWL_VLAN_PT";
  g_configObject = ConfigObjectWorld{};
  ASSERT_EQ(AddVlan_XP(LanoricGuidOf(kRevAGuid)), 1);
  const std::vector<std::wstring> session = {L"CoCreateInstance", L"AcquireWriteLock(15000,KWL4A50 VLAN Utility)",
                                             L"Initialize"};
  std::vector<std::wstring> expected = session;
  expected.insert(expected.end(), {L"Uninitialize", L"ReleaseWriteLock"});
  expected.insert(expected.end(), session.begin(), session.end());
  expected.insert(
      expected.end(),
      {L"FindComponent(KWL_VLAN_PT)", L"CoCreateInstance(config)", L"config Initialize(KWL_VLAN_PT,netcfg,0)",
       L"config AddVlanAdapter({3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D101})", L"Uninitialize", L"ReleaseWriteLock"});
  EXPECT_EQ(fake_net_cfg::TheWorld().calls, expected);

  // The list goes again with its key's other values left.
  EXPECT_EQ(API_VlanDelCustomID(), 1);
  EXPECT_FALSE(ValueAt(kXpVlanService, L"CustomId").has_value());
  EXPECT_EQ(ValueAt(kXpVlanService, L"Start"), (Value{REG_DWORD, {3, 0, 0, 0}}));
}

// Wine's own network configuration interface finds no component: the XP
// creation fails with its messages, after the component id was listed.
TEST_F(VlanMaintenanceOnWindows, XpCreationFailsOnWinesNetworkConfiguration) {
  List();
  ASSERT_EQ(API_SetCurrAdaptIdx(kRevA), 1);
  AddDevice(kRevAGuid, L"pci\\ven_7d2e&dev_4a30&subsys_01237d2e&rev_0a");
  SetValue(kXpVlanService, L"Start", REG_DWORD, {3, 0, 0, 0});
  EXPECT_EQ(AddVlan_XP(LanoricGuidOf(kRevAGuid)), 0);
  EXPECT_EQ(g_messageBoxes, (std::vector<std::wstring>{L"Not found VLAN_PROT_TAG", kFailedToAdd}));
  EXPECT_EQ(ValueAt(kXpVlanService, L"CustomId"),
            (Value{REG_MULTI_SZ, MultiString({L"pci\\ven_7d2e&dev_4a30&subsys_01237d2e&rev_0a"})}));
}

struct CustomIdRow {
  const char* name;
  bool serviceKey;
  const wchar_t* valueName;  // the list's name as written; null: no list
};

TEST_F(VlanMaintenanceOnWindows, TheXpListOfAcceptedAdaptersIsDeleted) {
  const CustomIdRow rows[] = {
      {"as the library writes it", true, L"CustomId"},
      {"in other letters", true, L"CUSTOMID"},
      {"no list", true, nullptr},
      {"no XP VLAN driver key", false, nullptr},
  };
  for (const CustomIdRow& row : rows) {
    SCOPED_TRACE(row.name);
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kXpVlanService);
    ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kXpVlanService);
    if (row.serviceKey) SetValue(kXpVlanService, L"Start", REG_DWORD, {3, 0, 0, 0});
    if (row.valueName != nullptr)
      SetValue(kXpVlanService, row.valueName, REG_MULTI_SZ, MultiString({L"pci\\ven_1111"}));
    EXPECT_EQ(API_VlanDelCustomID(), 1);
    EXPECT_FALSE(ValueAt(kXpVlanService, L"CustomID").has_value());
    EXPECT_EQ(KeyExists(kXpVlanService), row.serviceKey) << "the key is not made";
    if (row.serviceKey) {
      EXPECT_EQ(ValueAt(kXpVlanService, L"Start"), (Value{REG_DWORD, {3, 0, 0, 0}}));
    }
  }
}

}  // namespace
