// The library on the real Win32 backend against the kernel-mode device
// model, end to end under Wine: every request goes through the real
// DeviceIoControl, ReadFile, WriteFile and CancelIo to lanoric_nic.sys,
// which answers from the same model the simulated machine runs.
//
// The program installs and starts the driver as the protocol driver's kernel
// service of a fresh prefix (run_wine_tier.sh), configures the machine per
// test through the driver's configuration request and sends the library's
// Sleep to the driver's clock. It changes HKLM only under keys it removes
// again, and runs only under Wine.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "driver/model_bridge.h"
#include "sim/nic/device_model.h"
#include "tests/windows/kernel_model_harness.h"
#include "tests/windows/library_internals.h"
#include "tests/windows/tier_files.h"

namespace {

namespace dc = driver_contract;
namespace km = kernel_model;

constexpr DWORD kSentinelError = 0xdeadbeef;
constexpr uint8_t kSentinelByte = 0xCD;

// The built-in default machine: its adapters by slot (the exports' own
// checks are in tests/endtoend/, shared with the Linux suite).
constexpr int kRevA = 0;  // PCI Express, chip rev-a
constexpr int kDefaultAdapters = 5;
constexpr wchar_t kRevAGuid[] = L"{3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D101}";
constexpr wchar_t kRevBGuid[] = L"{8C2D4E61-1A7F-4B39-9E05-C3D8A6F21202}";
constexpr uint8_t kRevAMac[6] = {0x00, 0xE0, 0x4C, 0x68, 0x01, 0xA1};

constexpr wchar_t kNetworkKey[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}";

std::string g_startFailure = "the driver was not started";

class KernelModelEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_startFailure = km::InstallAndStart();
    if (g_startFailure.empty()) km::UseDriverClockForSleep(true);
  }
  void TearDown() override { km::StopAndRemove(); }
};

const ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new KernelModelEnvironment);

std::wstring Wide(const char16_t* text) { return std::wstring(text, text + std::char_traits<char16_t>::length(text)); }

void DeleteTree(const std::wstring& path) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
    ::RegDeleteTreeW(key, nullptr);
    ::RegCloseKey(key);
  }
  ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
}

void WriteString(const std::wstring& path, const wchar_t* name, const std::wstring& value) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  ::RegCloseKey(key);
}

// Each test starts from the default machine on the driver's virtual clock,
// with the library as freshly loaded.
class KernelModel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(km::Running()) << g_startFailure;
    API_Close();
    library_internals::ResetProcessState();
    record_ = km::DefaultRecord();
    km::Header(record_).virtualClock = 1;
  }
  void TearDown() override { API_Close(); }

  // Starts the machine of record_ (the library must hold no handle).
  void Start() {
    API_Close();
    ASSERT_EQ(km::Configure(record_), static_cast<DWORD>(ERROR_SUCCESS));
  }
  // Starts the machine and selects adapter `index` after listing.
  void StartAndSelect(int index, int expected = 1) {
    Start();
    ASSERT_EQ(API_Open(), 1);
    auto list = std::make_unique<AdapterList>();
    ASSERT_EQ(API_GetAdapterList_W(list.get()), 1);
    ASSERT_EQ(API_SetCurrAdaptIdx(index), expected);
  }
  nic::AdapterConfig& Adapter(int index) { return km::Entry(record_, index).config; }

  std::vector<uint8_t> record_;
};

// ======================================================== the driver itself

TEST_F(KernelModel, ControlRequestsAnswerWithTheWin32ErrorsTheLibraryExpects) {
  Start();
  HANDLE handle = ::CreateFileW(km::kProtocolDevice, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << ::GetLastError();
  DWORD returned = 0;
  EXPECT_TRUE(::DeviceIoControl(handle, dc::kIoctlWaitForBindings, nullptr, 0, nullptr, 0, &returned, nullptr));
  // The binding walk: one record per adapter, then no more entries (259).
  std::vector<std::wstring> names;
  for (uint32_t index = 0;; ++index) {
    std::vector<uint8_t> buffer(2048, 0);
    std::memcpy(buffer.data(), &index, sizeof index);
    ::SetLastError(kSentinelError);
    if (!::DeviceIoControl(handle, dc::kIoctlQueryBinding, buffer.data(), 20, buffer.data(), 2048, &returned,
                           nullptr)) {
      EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
      break;
    }
    uint32_t nameOffset = 0;
    std::memcpy(&nameOffset, buffer.data() + 4, 4);
    names.emplace_back(reinterpret_cast<const wchar_t*>(buffer.data() + nameOffset));
    ASSERT_LT(index, 64u);
  }
  ASSERT_EQ(names.size(), static_cast<size_t>(kDefaultAdapters));
  EXPECT_EQ(names[0], std::wstring(L"\\DEVICE\\") + kRevAGuid);
  // An OID before the handle is bound, and an unknown control code, fail
  // with the model's errors through their NT status.
  std::vector<uint8_t> query(22, 0);
  const uint32_t oid = dc::OID_802_3_CURRENT_ADDRESS;
  std::memcpy(query.data(), &oid, 4);
  ::SetLastError(kSentinelError);
  EXPECT_FALSE(::DeviceIoControl(handle, dc::kIoctlQueryOid, query.data(), 22, query.data(), 22, &returned, nullptr));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(nic::kErrorInvalidDeviceState));
  ::SetLastError(kSentinelError);
  EXPECT_FALSE(::DeviceIoControl(handle, 0x12C8FC, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  ::CloseHandle(handle);
}

TEST(KernelModelStatus, EveryStatusTheDriverAnswersReachesTheCallerAsItsWin32Error) {
  using ToDosError = ULONG(WINAPI*)(LONG);
  auto toDosError = reinterpret_cast<ToDosError>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlNtStatusToDosError")));
  ASSERT_NE(toDosError, nullptr);
  uint32_t win32Error = 0, ntStatus = 0;
  uint32_t index = 0;
  for (; LanoricNtStatusEntry(index, &win32Error, &ntStatus); ++index) {
    SCOPED_TRACE(win32Error);
    EXPECT_EQ(toDosError(static_cast<LONG>(ntStatus)), win32Error);
    EXPECT_EQ(LanoricNtStatusOf(win32Error), ntStatus);
  }
  EXPECT_GT(index, 10u);
  // Numbers without a status of their own travel in the Win32 facility.
  EXPECT_EQ(toDosError(static_cast<LONG>(LanoricNtStatusOf(4242))), 4242u);
  EXPECT_EQ(toDosError(static_cast<LONG>(LanoricNtStatusOf(nic::kErrorInvalidDeviceState))),
            nic::kErrorInvalidDeviceState);
}

TEST_F(KernelModel, PendingReadWaitsUntilCancelIoAndWritesComplete) {
  StartAndSelect(kRevA);
  HANDLE handle = static_cast<HANDLE>(GetProtocolHandle());
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  OVERLAPPED read{};
  read.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<uint8_t> frame(1514, kSentinelByte);
  ::SetLastError(kSentinelError);
  ASSERT_FALSE(::ReadFile(handle, frame.data(), static_cast<DWORD>(frame.size()), nullptr, &read));
  ASSERT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  // Nothing arrives: the read is still waiting after a real time-out.
  EXPECT_EQ(::WaitForSingleObject(read.hEvent, 100), static_cast<DWORD>(WAIT_TIMEOUT));
  // A frame written on the same handle leaves through the adapter and
  // completes at once; it does not come back to the waiting read.
  OVERLAPPED write{};
  write.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<uint8_t> out(60, 0);
  std::memset(out.data(), 0xFF, 6);
  std::memcpy(out.data() + 6, kRevAMac, 6);
  DWORD written = 0;
  if (!::WriteFile(handle, out.data(), static_cast<DWORD>(out.size()), nullptr, &write)) {
    ASSERT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  }
  ASSERT_TRUE(::GetOverlappedResult(handle, &write, &written, TRUE));
  EXPECT_EQ(written, out.size());
  EXPECT_EQ(::WaitForSingleObject(read.hEvent, 50), static_cast<DWORD>(WAIT_TIMEOUT));

  ASSERT_TRUE(::CancelIo(handle));
  DWORD got = 0;
  ::SetLastError(kSentinelError);
  EXPECT_FALSE(::GetOverlappedResult(handle, &read, &got, TRUE));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(frame[0], kSentinelByte);
  ::CloseHandle(read.hEvent);
  ::CloseHandle(write.hEvent);
}

TEST_F(KernelModel, ConfigurationRequestsThatAreNotWellFormedChangeNothing) {
  Start();
  std::vector<uint8_t> cut = record_;
  cut.resize(cut.size() - 1);
  std::vector<uint8_t> otherLayout = record_;
  km::Header(otherLayout).adapterEntryBytes += 8;
  std::vector<uint8_t> unknownChip = record_;
  std::strcpy(km::Entry(unknownChip, 0).chip, "no-such-chip");
  struct Case {
    const char* name;
    const std::vector<uint8_t>* record;
    DWORD error;
  } const kCases[] = {
      {"cut short", &cut, ERROR_INVALID_PARAMETER},
      {"another entry layout", &otherLayout, ERROR_NOT_SUPPORTED},
      {"unknown chip", &unknownChip, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(km::Configure(*c.record), c.error);
  }
  // The default machine still runs.
  auto list = std::make_unique<AdapterList>();
  ASSERT_EQ(API_Open(), 1);
  ASSERT_EQ(API_GetAdapterList_W(list.get()), 1);
  EXPECT_EQ(list->AdapterCount, static_cast<uint32_t>(kDefaultAdapters));
}

TEST_F(KernelModel, ConfigurationIsRefusedWhileTheLibraryHoldsAHandle) {
  Start();
  ASSERT_EQ(API_Open(), 1);
  EXPECT_EQ(km::Configure(record_), static_cast<DWORD>(ERROR_BUSY));
  ASSERT_EQ(API_Close(), 1);
  EXPECT_EQ(km::Configure(record_), static_cast<DWORD>(ERROR_SUCCESS));
}

TEST_F(KernelModel, TheLibrarysSleepMovesTheDriversClockOnly) {
  Start();
  const uint64_t before = km::AdvanceClock(0);
  km::ResetSleptMs();
  const DWORD realStart = ::GetTickCount();
  // The library's check waits 100 ms after starting the service.
  ASSERT_EQ(API_CheckProtDrvInst(), 1);
  EXPECT_EQ(km::SleptMs(), 100u);
  EXPECT_EQ(km::AdvanceClock(0), before + 100);
  EXPECT_LT(::GetTickCount() - realStart, 100u * 50);  // far less than real waits would take, even on a slow host
}

// A machine on the virtual clock after one on the system clock: the clock
// goes on from where the system clock had brought the model, and a clock
// request moves it by what it asks (it must not stand still until the
// requests have caught up with the system's time).
TEST_F(KernelModel, TheVirtualClockMovesAfterAMachineOnTheSystemClock) {
  km::Header(record_).virtualClock = 0;
  Start();
  ::Sleep(300);
  const uint64_t onSystemClock = km::AdvanceClock(0);
  km::Header(record_).virtualClock = 1;
  Start();
  const uint64_t configured = km::AdvanceClock(0);
  EXPECT_GE(configured, onSystemClock) << "the model's time never goes back";
  EXPECT_EQ(km::AdvanceClock(100), configured + 100);
  ::Sleep(50);
  EXPECT_EQ(km::AdvanceClock(0), configured + 100) << "real time does not move a virtual clock";
}

// =================================================== driver channel exports

// Wine's DefineDosDeviceW overruns its stack with a name as long as a GUID,
// so the driver gives each miniport device its MS-DOS name here and the
// query takes the path of a name that exists (the creating path runs on the
// simulated machine).
TEST_F(KernelModel, OidQueryOnTheMiniportsOwnDeviceObject) {
  km::Header(record_).miniportDosNames = 1;
  Start();
  wchar_t target[256];
  ASSERT_GT(::QueryDosDeviceW(kRevAGuid, target, 256), 0u) << ::GetLastError();
  EXPECT_EQ(std::wstring(target), std::wstring(L"\\Device\\") + kRevAGuid);
  uint8_t mac[6] = {};
  uint32_t returned = 0;
  EXPECT_EQ(library_internals::QueryOidOnDosDevice(u"{3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D101}",
                                                   dc::OID_802_3_CURRENT_ADDRESS, mac, sizeof mac, &returned),
            0u);
  EXPECT_EQ(std::memcmp(mac, kRevAMac, 6), 0);
  EXPECT_EQ(returned, 6u);
  // A name that existed before stays.
  EXPECT_GT(::QueryDosDeviceW(kRevAGuid, target, 256), 0u);
  // The miniport's own device answers standard OIDs only.
  std::memset(mac, kSentinelByte, sizeof mac);
  EXPECT_NE(library_internals::QueryOidOnDosDevice(u"{3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D101}", dc::kOidUsbEnterPgMode,
                                                   mac, sizeof mac, &returned),
            0u);
  EXPECT_EQ(returned, 0u);
}

// ========================================================== adapter exports

// The connection key of rev-b with its PnP instance id, removed again.
class ConnectionKey : public KernelModel {
 protected:
  void SetUp() override {
    KernelModel::SetUp();
    if (HasFatalFailure()) return;
    key_ = std::wstring(kNetworkKey) + L"\\" + kRevBGuid + L"\\Connection";
    WriteString(key_, L"PnpInstanceID", Wide(kRevBPnp));
  }
  void TearDown() override {
    DeleteTree(std::wstring(kNetworkKey) + L"\\" + kRevBGuid);
    KernelModel::TearDown();
  }
  static constexpr char16_t kRevBPnp[] = u"PCI\\VEN_7D2E&DEV_4A50&SUBSYS_01257D2E&REV_0B\\4&2B7E9A02&0&00E8";
  std::wstring key_;
};

TEST_F(ConnectionKey, SelectionByPnpInstanceAndThePnpInstanceOfTheCurrentAdapter) {
  Start();
  ASSERT_EQ(API_Open(), 1);
  ASSERT_EQ(API_SetCurrAdaptbyPnpInstance(reinterpret_cast<const wchar_t*>(kRevBPnp)), 1);
  wchar_t id[LANORIC_PNP_INSTANCE_ID_CHARS];
  ASSERT_EQ(API_GetPnpInstanceID_W(id), 1);
  EXPECT_EQ(std::wstring(id), Wide(kRevBPnp));
  EXPECT_EQ(API_SetCurrAdaptbyPnpInstance(L"PCI\\VEN_0000&DEV_0000\\0"), 0);

  // rev-a has no connection key.
  ASSERT_EQ(API_SetCurrAdaptbyGuid(kRevAGuid), 1);
  std::fill(std::begin(id), std::end(id), static_cast<wchar_t>(0x2A2A));
  EXPECT_EQ(API_GetPnpInstanceID_W(id), 0);
  EXPECT_EQ(id[0], static_cast<wchar_t>(0x2A2A));
}

// ========================================================= register exports

// ============================================================== PHY exports

TEST_F(KernelModel, EphyDumpWritesItsFileInTheCurrentDirectory) {
  wchar_t directory[MAX_PATH];
  ASSERT_GT(::GetTempPathW(MAX_PATH, directory), 0u);
  wchar_t previous[MAX_PATH];
  ::GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(::SetCurrentDirectoryW(directory));
  ::DeleteFileW(L"ephy.txt");
  StartAndSelect(kRevA);
  EXPECT_EQ(API_DumpEphy(), 1);
  EXPECT_NE(::GetFileAttributesW(L"ephy.txt"), INVALID_FILE_ATTRIBUTES);
  ::DeleteFileW(L"ephy.txt");

  Adapter(kRevA).present = false;
  StartAndSelect(kRevA, 0);
  EXPECT_EQ(API_DumpEphy(), 0);
  ::DeleteFileW(L"ephy.txt");
  ::SetCurrentDirectoryW(previous);
}

// ===================================== the vendor adapters' binding check

using tier::ReadText;

// The files the check pass and the bind tool's stand-in leave behind.
void RemoveBindFiles() {
  for (const char* name : {"kwnbind-fixture.txt", "kwnbind-log.txt", "pt.txt", "bsts.txt", "ubndis.txt", "bndis.txt",
                           "chkbndisf.txt", "newubnd.txt", "newbind.txt"}) {
    std::remove(name);
  }
}

// The vendor's adapters come from the protocol driver's bindings (the
// kernel-mode model's), their paths from the bind tool's stand-in: the
// check asks for every path of a Norvane adapter, the unbind disables them.
TEST_F(KernelModel, TheVendorAdaptersCheckAsksForThePathsOfTheAdaptersTheDriverLists) {
  RemoveBindFiles();
  const std::string revA = "{3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D101}";
  const std::string revB = "{8C2D4E61-1A7F-4B39-9E05-C3D8A6F21202}";
  const std::string other = "{00000000-1111-2222-3333-444444444444}";
  const std::string fixture = "ms_tcpip->" + revA + "," + revA + ",Norvane PCIe GbE Family Controller,1\r\n" +
                              "ms_tcpip->" + revB + "," + revB + ",Norvane PCIe 2.5GbE Family Controller,1\r\n" +
                              "ms_tcpip->" + other + "," + other + ",Another card,1\r\n";
  tier::WriteBytes("kwnbind-fixture.txt", fixture);
  Start();
  ASSERT_EQ(API_Open(), 1);
  ASSERT_EQ(KwnChkbind_Ptl(), 1);
  const std::string hidden = " | flags=1 show=0\r\n";
  EXPECT_EQ(ReadText("kwnbind-log.txt"), "kwnbind.exe /sb /b pt.txt" + hidden +
                                             "kwnbind.exe /cb /b ms_tcpip /b2 ms_tcpip->" + revA + " /b3 bsts.txt" +
                                             hidden + "kwnbind.exe /cb /b ms_tcpip /b2 ms_tcpip->" + revB +
                                             " /b3 bsts.txt" + hidden);
  ASSERT_EQ(KwnUnbind_Ptl(), 1);
  EXPECT_EQ(ReadText("kwnbind-fixture.txt"), "ms_tcpip->" + revA + "," + revA +
                                                 ",Norvane PCIe GbE Family Controller,0\r\n" + "ms_tcpip->" + revB +
                                                 "," + revB + ",Norvane PCIe 2.5GbE Family Controller,0\r\n" +
                                                 "ms_tcpip->" + other + "," + other + ",Another card,1\r\n");
  EXPECT_EQ(ReadText("newubnd.txt"), "<missing>") << "the vendor form deletes its list";

  // A driver without bindings lists no adapter: nothing is checked, nothing
  // disabled.
  RemoveBindFiles();
  tier::WriteBytes("kwnbind-fixture.txt", fixture);
  for (uint32_t i = 0; i < km::Header(record_).adapterCount; ++i) Adapter(static_cast<int>(i)).boundToProtocol = false;
  Start();
  ASSERT_EQ(API_Open(), 1);
  EXPECT_EQ(KwnChkbind_Ptl(), 1);
  EXPECT_EQ(ReadText("kwnbind-log.txt"), "kwnbind.exe /sb /b pt.txt" + hidden);
  EXPECT_EQ(KwnUnbind_Ptl(), 1);
  EXPECT_EQ(ReadText("kwnbind-fixture.txt"), fixture);
  RemoveBindFiles();
}

// =========================================================== EEPROM exports

// ====================================================== USB adapter exports

// ============================================ the service, last: it stops it

TEST(KernelModelService, CheckStartsTheStoppedDriverAndFailsWithoutItsService) {
  ASSERT_TRUE(km::Running()) << g_startFailure;
  API_Close();
  ASSERT_EQ(km::Stop(), "");
  EXPECT_EQ(API_Open(), 0);
  // The check starts the service again and opens its device.
  EXPECT_EQ(API_CheckProtDrvInst(), 1);
  EXPECT_EQ(API_Open(), 1);
  API_Close();

  km::StopAndRemove();
  EXPECT_EQ(API_CheckProtDrvInst(), 0);      // no such service
  EXPECT_EQ(API_CheckMiniportDrvInst(), 1);  // no judgement without the protocol driver
  EXPECT_EQ(API_Open(), 0);
}

}  // namespace
