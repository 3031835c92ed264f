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

namespace {

namespace dc = driver_contract;
namespace km = kernel_model;

constexpr DWORD kSentinelError = 0xdeadbeef;
constexpr uint8_t kSentinelByte = 0xCD;

// The built-in default machine: its adapters by slot.
constexpr int kRevA = 0;  // PCI Express, chip rev-a
constexpr int kRevB = 1;  // PCI Express, chip rev-b (PHY OCP, extended registers)
constexpr int kUsb = 2;   // USB adapter usb-a
constexpr int kDefaultAdapters = 5;
constexpr wchar_t kRevAGuid[] = L"{3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D101}";
constexpr wchar_t kRevBGuid[] = L"{8C2D4E61-1A7F-4B39-9E05-C3D8A6F21202}";
constexpr uint8_t kRevAMac[6] = {0x00, 0xE0, 0x4C, 0x68, 0x01, 0xA1};
constexpr uint8_t kRevBMac[6] = {0x00, 0xE0, 0x4C, 0x68, 0x02, 0xB2};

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

const ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new KernelModelEnvironment);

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
  // The miniport accepts another diagnostic-enable signature than the
  // library sends: every request behind the handshake is refused.
  void RefuseDiagnostics() { km::Header(record_).diagEnableSignature ^= 0x5A5A5A5Au; }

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

// =================================================== driver channel exports

TEST_F(KernelModel, OpenCloseAndTheProtocolHandle) {
  Start();
  EXPECT_EQ(API_IsPlug(), 0);
  EXPECT_EQ(GetProtocolHandle(), INVALID_HANDLE_VALUE);
  ASSERT_EQ(API_Open(), 1);
  EXPECT_NE(GetProtocolHandle(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(API_IsPlug(), 1);
  EXPECT_EQ(API_Close(), 1);
  EXPECT_EQ(GetProtocolHandle(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(API_IsPlug(), 0);
}

TEST_F(KernelModel, GetOidReturnsTheAnswerAndLeavesTheBufferWhenRefused) {
  StartAndSelect(kRevA);
  uint8_t mac[6] = {};
  uint32_t returned = kSentinelError;
  ASSERT_EQ(API_GetOID(dc::OID_802_3_CURRENT_ADDRESS, mac, sizeof mac, &returned), 1);
  EXPECT_EQ(std::memcmp(mac, kRevAMac, 6), 0);
  EXPECT_EQ(returned, 6u);

  // Unbound: a fresh channel has not opened an adapter.
  API_Close();
  ASSERT_EQ(API_Open(), 1);
  std::memset(mac, kSentinelByte, sizeof mac);
  returned = kSentinelError;
  EXPECT_EQ(API_GetOID(dc::OID_802_3_CURRENT_ADDRESS, mac, sizeof mac, &returned), 0);
  EXPECT_EQ(mac[0], kSentinelByte);
  EXPECT_EQ(returned, kSentinelError);
}

TEST_F(KernelModel, SetOidIsTakenByTheMiniportThatKnowsTheOid) {
  StartAndSelect(kUsb);
  const uint8_t zero[4] = {};
  EXPECT_EQ(API_SetOID(dc::kOidUsbEnterPgMode, zero, sizeof zero), 1);
  StartAndSelect(kRevA);
  EXPECT_EQ(API_SetOID(dc::kOidUsbEnterPgMode, zero, sizeof zero), 0);
}

TEST_F(KernelModel, UsbAdaptersAnswerTheUsbHandshakeOnly) {
  StartAndSelect(kUsb);
  EXPECT_EQ(IsUsbDevice(), 1);
  EXPECT_EQ(API_EnableKWNDiag(), 1);
  StartAndSelect(kRevA);
  EXPECT_EQ(IsUsbDevice(), 0);
  EXPECT_EQ(API_EnableKWNDiag(), 1);
  RefuseDiagnostics();
  StartAndSelect(kRevA);
  EXPECT_EQ(API_EnableKWNDiag(), 0);
}

TEST_F(KernelModel, MiniportCheckCountsTheBindingsTheDriverHas) {
  Start();
  EXPECT_EQ(API_CheckMiniportDrvInst(), 1);
  EXPECT_EQ(API_IsPlug(), 0);
  for (int i = 0; i < kDefaultAdapters; ++i) Adapter(i).boundToProtocol = false;
  Start();
  EXPECT_EQ(API_CheckMiniportDrvInst(), 0);
}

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
  EXPECT_NE(library_internals::QueryOidOnDosDevice(u"{3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D101}",
                                                   dc::kOidUsbEnterPgMode, mac, sizeof mac, &returned),
            0u);
  EXPECT_EQ(returned, 0u);
}

// ========================================================== adapter exports

TEST_F(KernelModel, AdapterListsCarryTheDriversBindings) {
  Start();
  auto wide = std::make_unique<AdapterList>();
  ASSERT_EQ(API_Open(), 1);
  ASSERT_EQ(API_GetAdapterList_W(wide.get()), 1);
  ASSERT_EQ(wide->AdapterCount, static_cast<uint32_t>(kDefaultAdapters));
  for (int i = 0; i < kDefaultAdapters; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::wstring(wide->Description[i]), Wide(Adapter(i).description));
    EXPECT_EQ(API_CheckPPPoeAdapt(wide.get(), i), 0);  // Wine's IP helper lists no dial-up connection
  }
  auto narrow = std::make_unique<AdapterListA>();
  ASSERT_EQ(API_GetAdapterList_A(narrow.get()), 1);
  ASSERT_EQ(narrow->AdapterCount, static_cast<uint32_t>(kDefaultAdapters));
  // The 8-bit form keeps the adapter table's line end.
  EXPECT_STREQ(narrow->Description[kRevB], "Norvane PCIe 2.5GbE Family Controller\n");

  // Without a channel the binding walk fails, and so does the listing.
  API_Close();
  EXPECT_EQ(API_GetAdapterList_W(wide.get()), 0);
  EXPECT_EQ(API_GetAdapterList_A(narrow.get()), 0);

  // A machine whose adapters are not bound to the protocol lists none.
  for (int i = 0; i < kDefaultAdapters; ++i) Adapter(i).boundToProtocol = false;
  Start();
  ASSERT_EQ(API_Open(), 1);
  ASSERT_EQ(API_GetAdapterList_W(wide.get()), 1);
  EXPECT_EQ(wide->AdapterCount, 0u);
  ASSERT_EQ(API_GetAdapterList_A(narrow.get()), 1);
  EXPECT_EQ(narrow->AdapterCount, 0u);
}

TEST_F(KernelModel, SelectionByIndexGuidAndMac) {
  Start();
  auto list = std::make_unique<AdapterList>();
  ASSERT_EQ(API_Open(), 1);
  ASSERT_EQ(API_GetAdapterList_W(list.get()), 1);
  ASSERT_EQ(API_SetCurrAdaptIdx(kRevB), 1);
  uint8_t mac[6] = {};
  uint32_t returned = 0;
  ASSERT_EQ(API_GetOID(dc::OID_802_3_CURRENT_ADDRESS, mac, sizeof mac, &returned), 1);
  EXPECT_EQ(std::memcmp(mac, kRevBMac, 6), 0);
  EXPECT_EQ(API_SetCurrAdaptIdx(kDefaultAdapters), 0);  // an empty slot binds nothing

  ASSERT_EQ(API_SetCurrAdaptbyGuid(kRevAGuid), 1);
  ASSERT_EQ(API_GetOID(dc::OID_802_3_CURRENT_ADDRESS, mac, sizeof mac, &returned), 1);
  EXPECT_EQ(std::memcmp(mac, kRevAMac, 6), 0);
  EXPECT_EQ(API_SetCurrAdaptbyGuid(L"{00000000-0000-0000-0000-000000000000}"), 0);

  ASSERT_EQ(API_QXSetIndex("00:e0:4c:68:02:b2"), 1);
  ASSERT_EQ(API_GetOID(dc::OID_802_3_CURRENT_ADDRESS, mac, sizeof mac, &returned), 1);
  EXPECT_EQ(std::memcmp(mac, kRevBMac, 6), 0);
  EXPECT_EQ(API_QXSetIndex("00:11:22:33:44:55"), 0);
}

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

TEST_F(KernelModel, PresenceChecksFollowTheCard) {
  StartAndSelect(kRevA);
  EXPECT_EQ(API_IsCurrAdapterAlive(), 1);
  km::ResetSleptMs();
  EXPECT_EQ(API_CheckCardPresent(), 1);
  EXPECT_GT(km::SleptMs(), 0u);

  Adapter(kRevA).present = false;
  Start();
  auto list = std::make_unique<AdapterList>();
  ASSERT_EQ(API_Open(), 1);
  ASSERT_EQ(API_GetAdapterList_W(list.get()), 1);
  API_SetCurrAdaptIdx(kRevA);
  EXPECT_EQ(API_IsCurrAdapterAlive(), 0);
  EXPECT_EQ(API_CheckCardPresent(), 0);
}

// ========================================================= register exports

TEST_F(KernelModel, MacRegistersReadBackWhatWasWritten) {
  StartAndSelect(kRevA);
  RegisterRequest r{0x08, 4, 0x12345678u};
  ASSERT_EQ(API_WriteRegister(&r), 1);
  r.Value = 0;
  ASSERT_EQ(API_ReadRegister(&r), 1);
  EXPECT_EQ(r.Value, 0x12345678u);
  const uint16_t half = 0xBEEF;
  ASSERT_EQ(WriteMacReg(0x0C, 2, &half), 1);
  uint8_t bytes[4] = {kSentinelByte, kSentinelByte, kSentinelByte, kSentinelByte};
  ASSERT_EQ(GetMacReg(0x0C, 2, bytes), 1);
  EXPECT_EQ(bytes[0], 0xEF);
  EXPECT_EQ(bytes[1], 0xBE);
  EXPECT_EQ(bytes[2], kSentinelByte);
  EXPECT_EQ(WriteMacReg(0x0C, 3, &half), 0);
  // The chip version register tells rev-a from rev-b.
  EXPECT_EQ(GetChipType(), 5);

  RefuseDiagnostics();
  StartAndSelect(kRevA);
  r.Value = 0xA5A5A5A5u;
  EXPECT_EQ(API_ReadRegister(&r), 0);
  EXPECT_EQ(r.Value, 0xA5A5A5A5u);
  EXPECT_EQ(API_WriteRegister(&r), 0);
  EXPECT_EQ(GetMacReg(0x08, 4, bytes), 0);
  EXPECT_EQ(GetChipType(), 0);
}

TEST_F(KernelModel, PciConfigurationSpace) {
  StartAndSelect(kRevA);
  uint8_t space[256];
  std::memset(space, kSentinelByte, sizeof space);
  ASSERT_EQ(GetPciConfigSpace(space), 1);
  const nic::ChipVariant* chip = nic::FindChipVariant("rev-a");
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(space[0] | space[1] << 8, chip->pciVendorId);
  EXPECT_EQ(space[2] | space[3] << 8, chip->pciDeviceId);
  EXPECT_EQ(WritePciConfigSpace(0x50, 2, 0x0043), 1);

  Adapter(kRevA).present = false;
  StartAndSelect(kRevA, 0);
  std::memset(space, kSentinelByte, sizeof space);
  EXPECT_EQ(GetPciConfigSpace(space), 0);
  EXPECT_EQ(space[0], kSentinelByte);
  EXPECT_EQ(WritePciConfigSpace(0x50, 2, 0x0043), 0);
}

TEST_F(KernelModel, ExtendedAndOcpRegisterWindows) {
  StartAndSelect(kRevB);
  ASSERT_EQ(WriteExtMacReg(0x1B0, 0x1234), 1);
  EXPECT_EQ(ReadExtMacReg(0x1B0) & 0xFFFFu, 0x1234u);
  // rev-b is a chip of the low-two-bits LPI form.
  ASSERT_EQ(AssertLPI(1), 1);
  EXPECT_EQ(AssertLPI(0), 1);
  ASSERT_EQ(AssertLPI(2), 1);
  EXPECT_EQ(AssertLPI(0), 0);
  const uint64_t ocp = ReadMacOCP(0xDC00);
  EXPECT_LE(ocp, 0xFFFFu);

  RefuseDiagnostics();
  StartAndSelect(kRevB);
  // Without the handshake the read answers its command word, and a chip
  // whose type cannot be read gets no special handling: LPI counts as on.
  EXPECT_EQ(ReadExtMacReg(0x1B0), 0xF1B0u);
  EXPECT_EQ(ReadMacOCP(0xDC00), 0u);
  EXPECT_EQ(GetChipType(), 0);
  EXPECT_EQ(AssertLPI(2), 1);
  EXPECT_EQ(AssertLPI(0), 1);
}

TEST_F(KernelModel, InternalRegisterBlockOfPciExpressControllersOnly) {
  StartAndSelect(kRevA);
  std::vector<uint8_t> block(456, 0);
  EXPECT_EQ(API_ReadInternalReg(block.data()), 1);
  StartAndSelect(kUsb);
  EXPECT_EQ(API_ReadInternalReg(block.data()), 0);
}

TEST_F(KernelModel, UsbRegistersAndDirectAccess) {
  StartAndSelect(kUsb);
  RegisterRequest r{0x10, 4, 0x0BADF00Du};
  ASSERT_EQ(API_WriteUSBRegister(&r), 1);
  r.Value = 0;
  ASSERT_EQ(API_ReadUSBRegister(&r), 1);
  EXPECT_EQ(r.Value, 0x0BADF00Du);
  DirectRegisterBlock block{};
  block.Word0 = 0x10;
  block.Word2 = 4;
  std::memset(block.Data, 0x11, sizeof block.Data);
  EXPECT_EQ(API_DirectWriteRegister(&block), 1);
  DirectRegisterBlock readBack{};
  readBack.Word0 = 0x10;
  readBack.Word2 = 4;
  EXPECT_EQ(API_DirectReadRegister(&readBack), 1);

  // A PCI Express miniport answers none of the USB family.
  StartAndSelect(kRevA);
  r.Value = 0x77777777u;
  EXPECT_EQ(API_ReadUSBRegister(&r), 0);
  EXPECT_EQ(r.Value, 0x77777777u);
  EXPECT_EQ(API_WriteUSBRegister(&r), 0);
  std::memset(readBack.Data, kSentinelByte, sizeof readBack.Data);
  EXPECT_EQ(API_DirectReadRegister(&readBack), 0);
  EXPECT_EQ(readBack.Data[0], kSentinelByte);
  EXPECT_EQ(API_DirectWriteRegister(&block), 0);
}

// ============================================================== PHY exports

TEST_F(KernelModel, PhyRegistersOfBothPaths) {
  StartAndSelect(kRevA);
  EXPECT_EQ(ReadPhyUshort(2), 0x001C);
  WORD value = 0;
  ASSERT_EQ(API_ReadPHY(0, 3, &value), 1);
  EXPECT_EQ(value, 0xC912);
  EXPECT_EQ(WritePhyUshort(31, 0), 1);
  EXPECT_EQ(API_WritePHY(0, 4, 0x01E1), 1);
  ASSERT_EQ(API_ReadPHY(0, 4, &value), 1);
  EXPECT_EQ(value & 0x01E0, 0x01E0);
  EXPECT_EQ(API_PHYDiagStart(), 1);
  EXPECT_EQ(API_PHYDiagEnd(), 1);
  EXPECT_EQ(API_WritePCIePhy(0x01, 0x1234), 1);

  // rev-b reaches its PHY through the OCP window: page 0 register 2 is 0xA404.
  StartAndSelect(kRevB);
  EXPECT_EQ(ReadGphyOcp(0xA404), 0x001C);
  WriteGphyOcp(0xA408, 0x01E1);
  EXPECT_EQ(ReadGphyOcp(0xA408) & 0x01E0, 0x01E0);

  RefuseDiagnostics();
  StartAndSelect(kRevA);
  EXPECT_EQ(ReadPhyUshort(2), 0);
  EXPECT_EQ(WritePhyUshort(31, 0), 0);
  value = 0x5555;
  EXPECT_EQ(API_ReadPHY(0, 3, &value), 0);
  EXPECT_EQ(API_WritePHY(0, 4, 0x01E1), 0);
}

TEST_F(KernelModel, PhyRequestsOfAnAbsentCardFail) {
  Adapter(kRevA).present = false;
  StartAndSelect(kRevA, 0);
  EXPECT_EQ(API_PHYDiagStart(), 0);
  EXPECT_EQ(API_PHYDiagEnd(), 0);
  EXPECT_EQ(API_WritePCIePhy(0x01, 0x1234), 0);
  EXPECT_EQ(ReadGphyOcp(0xA404), 0);
  WriteGphyOcp(0xA408, 0x01E1);
}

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

TEST_F(KernelModel, EeeStatusOfBothPaths) {
  for (int adapter : {kRevA, kRevB}) {
    SCOPED_TRACE(adapter);
    StartAndSelect(adapter);
    EeeStatus status{};
    ASSERT_EQ(GetEEEStatus(&status), 1);
    EXPECT_EQ(status.Eee1000Advertised, 1);
    EXPECT_EQ(status.Eee100Advertised, 1);
    EeeStatus viaPath{};
    if (adapter == kRevA) {
      ASSERT_EQ(GetEEEStatusMdc(&viaPath), 1);
    } else {
      ASSERT_EQ(GetEEEStatusOcp(&viaPath), 1);
    }
    EXPECT_EQ(viaPath.Eee1000Advertised, 1);
  }
  RefuseDiagnostics();
  StartAndSelect(kRevA);
  EeeStatus status;
  std::memset(&status, 0xFF, sizeof status);
  ASSERT_EQ(GetEEEStatusMdc(&status), 1);
  EXPECT_EQ(status.Eee1000Advertised, 0);
  std::memset(&status, 0xFF, sizeof status);
  ASSERT_EQ(GetEEEStatusOcp(&status), 1);
  EXPECT_EQ(status.Eee1000Advertised, 0);
  std::memset(&status, 0xFF, sizeof status);
  ASSERT_EQ(GetEEEStatus(&status), 1);
  EXPECT_EQ(status.PartnerEee1000, 0);
}

// =========================================================== EEPROM exports

TEST_F(KernelModel, EepromWordsAndThePresenceCheck) {
  StartAndSelect(kRevA);
  EXPECT_EQ(API_ChkEEPROMExit(), 1);
  ASSERT_EQ(API_WriteEEPROM(0x30, 0x7A5B), 1);
  short value = 0;
  ASSERT_EQ(API_ReadEEPROM(0x30, &value), 1);
  EXPECT_EQ(static_cast<uint16_t>(value), 0x7A5B);

  Adapter(kRevA).eeprom.kind = nic::EepromKind::Absent;
  StartAndSelect(kRevA);
  EXPECT_EQ(API_ChkEEPROMExit(), 0);
  Adapter(kRevA).present = false;
  StartAndSelect(kRevA, 0);
  value = 0x1111;
  EXPECT_EQ(API_ReadEEPROM(0x30, &value), 0);
  EXPECT_EQ(value, 0x1111);
  EXPECT_EQ(API_WriteEEPROM(0x30, 0x7A5B), 0);
}

// ====================================================== USB adapter exports

TEST_F(KernelModel, UsbFirmwareFlashAndRelease) {
  StartAndSelect(kUsb);
  uint8_t info[24] = {};
  EXPECT_EQ(API_Usb_QueryFwInfo(info), 1);
  EXPECT_EQ(API_Usb_EnterPGMode(), 1);
  EXPECT_EQ(API_Usb_LeavePGMode(), 1);
  uint8_t flash[74] = {};
  EXPECT_EQ(API_Usb_UpdateFlash(flash), 1);
  int bcd = -1;
  EXPECT_EQ(API_ReadbcdDevice(&bcd), 1);
  EXPECT_NE(bcd, -1);

  // A PCI Express adapter: nothing of the USB family is sent, or answered.
  StartAndSelect(kRevA);
  EXPECT_EQ(API_Usb_QueryFwInfo(info), 0);
  EXPECT_EQ(API_Usb_EnterPGMode(), 0);
  EXPECT_EQ(API_Usb_LeavePGMode(), 0);
  EXPECT_EQ(API_Usb_UpdateFlash(flash), 0);
  bcd = -1;
  EXPECT_EQ(API_ReadbcdDevice(&bcd), 0);
  EXPECT_EQ(bcd, -1);
}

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
