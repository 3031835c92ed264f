// VLAN creation, listing, change and removal by the library on the real
// Win32 backend under Wine, with the stand-in device console
// (standins/devcon.cpp) registering the virtual adapter as a Net-class
// device through SetupAPI, the stand-in enable/disable tool
// (enable_tool_standin.cpp) restarting it with property changes and
// writing its marker, and the kernel-mode device model answering for the
// physical adapters. The protocol driver then lists the new VLAN adapter as
// it lists a bound miniport: the test sends the driver a machine with that
// adapter once the device exists.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <objbase.h>
#include <setupapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "driver/config_record.h"
#include "sim/nic/device_model.h"
#include "tests/windows/kernel_model_harness.h"
#include "tests/windows/library_internals.h"
#include "tests/windows/tier_files.h"

namespace {

namespace km = kernel_model;
using namespace tier;

constexpr int kUsb = 2;
constexpr int kBuiltInVlan = 4;
constexpr wchar_t kNewVlanGuid[] = L"{7D2E0000-4E4C-4D00-8000-0000000000A6}";
constexpr wchar_t kVlanRecords[] = L"System\\CurrentControlSet\\Services\\KWVLANPT640\\Parameters\\Adapters\\";

// A value under HKLM: its bytes, empty when absent.
std::vector<BYTE> ValueBytes(const std::wstring& path, const wchar_t* name, DWORD* type = nullptr) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  std::vector<BYTE> bytes(4096);
  DWORD size = static_cast<DWORD>(bytes.size());
  DWORD kind = 0;
  const LSTATUS status = ::RegQueryValueExW(key, name, nullptr, &kind, bytes.data(), &size);
  ::RegCloseKey(key);
  if (status != ERROR_SUCCESS) return {};
  if (type != nullptr) *type = kind;
  bytes.resize(size);
  return bytes;
}

class VlanOnWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(km::Running()) << "the kernel-mode device model is not running";
    ASSERT_EQ(work_.Enter(L"lanoric-vlan-tier", {L"devcon.exe", L"nictogv6.exe"}), "");
    for (const char* name : {"VIDTmp.txt", "devcon-log.txt", "nictogv6.log", "nictogv6-devices.log", "completed.txt",
                             "pt.txt", "newubnd.txt", "newbind.txt", "bndis.txt", "chkbndisf.txt", "ubndis.txt"}) {
      std::remove(name);
    }
    std::ofstream("devcon-guid.txt") << "{7D2E0000-4E4C-4D00-8000-0000000000A6}\n";
    ASSERT_TRUE(NameNetClass());
    // The tools are real processes: the library's waits for them are real
    // waits here, not the driver's clock.
    km::UseDriverClockForSleep(false);
    API_Close();
    library_internals::ResetProcessState();
    record_ = km::DefaultRecord();
    km::Header(record_).virtualClock = 1;
    ASSERT_EQ(km::Configure(record_), static_cast<DWORD>(ERROR_SUCCESS));
  }
  void TearDown() override {
    API_Close();
    km::UseDriverClockForSleep(true);
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Services\\KWVLANPT640");
    ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Services\\KWVLANPT640");
    work_.Leave();
  }
  void List() {
    ASSERT_EQ(API_Open(), 1);
    list_ = std::make_unique<AdapterList>();
    ASSERT_EQ(API_GetAdapterList_W(list_.get()), 1);
  }
  // The machine once more, with the new VLAN adapter bound to the protocol
  // driver after the built-in ones.
  void ListWithNewVlan() {
    API_Close();
    std::vector<uint8_t> record = record_;
    const uint32_t count = km::Header(record).adapterCount;
    record.resize(driver_config::RecordBytes(count + 1));
    km::Header(record).adapterCount = count + 1;
    std::memcpy(&km::Entry(record, count), &km::Entry(record, kBuiltInVlan), sizeof(driver_config::AdapterEntry));
    nic::AdapterConfig& vlan = km::Entry(record, count).config;
    const std::u16string name = u"\\DEVICE\\{7D2E0000-4E4C-4D00-8000-0000000000A6}";
    std::memset(vlan.deviceName, 0, sizeof vlan.deviceName);
    std::memcpy(vlan.deviceName, name.c_str(), name.size() * 2);
    vlan.mac[5] = 0xA6;
    ASSERT_EQ(km::Configure(record), static_cast<DWORD>(ERROR_SUCCESS));
    List();
    newIndex_ = static_cast<int>(count);
    ASSERT_EQ(list_->AdapterCount, count + 1) << "the adapters (this prefix has no team records)";
  }

  WorkFolder work_;
  std::vector<uint8_t> record_;
  std::unique_ptr<AdapterList> list_;
  int newIndex_ = -1;
};

TEST_F(VlanOnWindows, AVlanIsCreatedListedChangedAndRemoved) {
  List();
  ASSERT_EQ(API_SetCurrAdaptIdx(kUsb), 1);
  EXPECT_EQ(API_AddVlan(kUsb, 300), 0);

  // The device console registered the device; the library found it, wrote
  // its record, its id and the saved pair, and restarted both adapters.
  EXPECT_EQ(ReadText("devcon-log.txt"),
            "INSTALL IM\\KWVLANPT\\KwVlan640.inf KWN_VLANMP\r\n-> {7D2E0000-4E4C-4D00-8000-0000000000A6}\r\n");
  const std::wstring driverKey = DriverKeyOf(kNewVlanGuid);
  ASSERT_FALSE(driverKey.empty()) << "the stand-in's device";
  DWORD type = 0;
  EXPECT_EQ(ValueBytes(driverKey, L"VlanID", &type), Utf16(L"300"));
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  // One character written without its terminator; Windows stores the zero
  // unit that follows the data with it.
  EXPECT_EQ(ValueBytes(driverKey, L"Test"), Utf16(L"1"));
  const std::wstring record = std::wstring(kVlanRecords) + kUsbGuid;
  std::vector<BYTE> upper = Utf16(L"\\Device\\{7D2E0000-4E4C-4D00-8000-0000000000A6}");
  upper.push_back(0);
  upper.push_back(0);
  EXPECT_EQ(ValueBytes(record, L"UpperBindings", &type), upper);
  EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
  EXPECT_EQ(ValueBytes(record, L"Flags", &type), (std::vector<BYTE>{1, 0, 0, 0}));
  // A text file: its lines end with CR LF on Windows.
  EXPECT_EQ(ReadText("VIDTmp.txt"), "{7D2E0000-4E4C-4D00-8000-0000000000A6},300\r\n");
  EXPECT_EQ(ReadText("nictogv6.log"),
            "/dnicdrv /nicid {B19E7A03-6C4D-4F8A-B2E7-0D5C9F3A6303}\r\n"
            "/dnicdrv /nicid {7D2E0000-4E4C-4D00-8000-0000000000A6}\r\n"
            "/enicdrv /nicid {B19E7A03-6C4D-4F8A-B2E7-0D5C9F3A6303}\r\n"
            "/enicdrv /nicid {7D2E0000-4E4C-4D00-8000-0000000000A6}\r\n");
  // The stand-in found the VLAN adapter's device for both of its runs (the
  // physical adapter is the kernel model's and has none here); whether
  // Wine's class installer carries the property change out is its own.
  const std::string devices = ReadText("nictogv6-devices.log");
  size_t lines = 0;
  size_t withoutDevice = 0;
  for (size_t at = 0; (at = devices.find('\n', at)) != std::string::npos; ++at) ++lines;
  for (size_t at = 0; (at = devices.find("no device", at)) != std::string::npos; ++at) ++withoutDevice;
  EXPECT_EQ(lines, 4u) << devices;
  EXPECT_EQ(withoutDevice, 2u) << devices;

  // The VLAN list of the USB adapter: over the device the stand-in made.
  VlanList vlans{};
  ASSERT_EQ(API_GetVlanListWithStatus_W(&vlans), 1);
  ASSERT_EQ(vlans.Count, 1u);
  EXPECT_EQ(vlans.Entries[0].VlanId, 300u);
  EXPECT_EQ(std::wstring(vlans.Entries[0].Description), L"Norvane VLAN Virtual Adapter");
  EXPECT_EQ(std::wstring(vlans.Entries[0].ConnectionName).rfind(L"VLAN ", 0), 0u);
  wchar_t guidText[64];
  ::StringFromGUID2(*reinterpret_cast<const GUID*>(&vlans.Entries[0].Guid), guidText, 64);
  EXPECT_EQ(std::wstring(guidText), kNewVlanGuid);

  // The protocol driver lists it: its id changes, then its address.
  ListWithNewVlan();
  ASSERT_EQ(API_SetCurrAdaptIdx(kUsb), 1);
  EXPECT_EQ(API_ModifyVID(kUsb, newIndex_, 4094), 1);
  EXPECT_EQ(ValueBytes(driverKey, L"VlanID"), Utf16(L"4094"));
  EXPECT_EQ(ReadText("VIDTmp.txt"), "{7D2E0000-4E4C-4D00-8000-0000000000A6},4094\r\n");
  const uint16_t mac[6] = {0x00, 0xE0, 0x4C, 0x12, 0xAB, 0xCD};
  EXPECT_EQ(API_ModifyVlanMac(kUsb, newIndex_, mac), 1);
  EXPECT_EQ(ValueBytes(driverKey, L"NetworkAddress"), Utf16(L"00e04c12abcd"));
  EXPECT_EQ(API_ModifyVID(kUsb, newIndex_, 4095), 0) << "an id above 4094";
  EXPECT_EQ(ValueBytes(driverKey, L"VlanID"), Utf16(L"4094"));
  ASSERT_EQ(API_SetCurrAdaptIdx(newIndex_), 1);
  uint16_t id = 0;
  EXPECT_EQ(API_GetVID(&id), 1);
  EXPECT_EQ(id, 4094u);

  // Removal: the record is empty again, the device console removes the
  // device no record lists, the saved pairs are gone.
  ASSERT_EQ(API_SetCurrAdaptIdx(kUsb), 1);
  EXPECT_EQ(API_DelVlan(kUsb, newIndex_), 1);
  // The device console is not waited for: give it time to finish.
  for (int i = 0; i < 100 && ReadText("devcon-log.txt").find("removed") == std::string::npos; ++i) ::Sleep(100);
  EXPECT_NE(ReadText("devcon-log.txt")
                .find("\nremove IM\\KWVLANPT\\KwVlan640.inf KWN_VLANMP\r\nremoved "
                      "{7D2E0000-4E4C-4D00-8000-0000000000A6}\r\n"),
            std::string::npos)
      << ReadText("devcon-log.txt");
  EXPECT_TRUE(DriverKeyOf(kNewVlanGuid).empty());
  EXPECT_TRUE(ValueBytes(record, L"UpperBindings").empty());
  EXPECT_EQ(ReadText("VIDTmp.txt"), "<missing>");
  ASSERT_EQ(API_GetVlanListWithStatus_W(&vlans), 1);
  EXPECT_EQ(vlans.Count, 0u);
}

}  // namespace
