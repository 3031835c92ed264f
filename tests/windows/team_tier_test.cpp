// Team creation, listing and removal by the library on the real Win32
// backend under Wine: the stand-in device console (standins/devcon.cpp)
// registers each team miniport as a Net-class device, the stand-in
// enable/disable tool (enable_tool_standin.cpp) restarts the adapters, the
// stand-in bind tool (standins/kwnbind.cpp) answers over a fixture of
// binding paths, and the kernel-mode device model answers the members'
// offload and receive-side-scaling queries on their own device objects.
// The physical adapters get Net-class devices of their own here, so that
// their team settings have a driver key to land in.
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
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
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

// The default machine's two PCI Express adapters, and two more the tests
// add to it (a rev-b and a rev-d with four receive queues, as the rev-b).
constexpr const wchar_t* kRevA = tier::kRevAGuid;
constexpr const wchar_t* kRevB = tier::kRevBGuid;
constexpr const wchar_t* kUsb = tier::kUsbGuid;
constexpr wchar_t kSpareA[] = L"{5B0C7E14-3A2D-4C6B-9F81-2E7A4D6C0B51}";
constexpr wchar_t kSpareB[] = L"{61D2A9F3-7E4B-4A05-8C3E-9B1F5E2D7C62}";
constexpr uint32_t kRevBSlot = 1;
constexpr uint32_t kBuiltInTeam = 3;
constexpr uint32_t kSpareASlot = 5;
constexpr uint32_t kSpareBSlot = 6;
// The team miniports the device console's stand-in installs.
constexpr wchar_t kTeamOne[] = L"{7D2E0000-4E4C-4D00-8000-0000000000B1}";
constexpr wchar_t kTeamTwo[] = L"{7D2E0000-4E4C-4D00-8000-0000000000B2}";

constexpr wchar_t kTeamService[] = L"System\\CurrentControlSet\\Services\\KWTEAMPT640";
constexpr wchar_t kTeamRecords[] = L"System\\CurrentControlSet\\Services\\KWTEAMPT640\\Parameters\\Adapters\\";
constexpr wchar_t kNetworkKey[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\";
constexpr const wchar_t* kMarkerKeys[] = {L"SOFTWARE\\4A50Diag", L"SOFTWARE\\Wow6432Node\\4A50Diag"};
// What the physical adapters' devices registered here match; the team
// miniports match the team driver's hardware id.
constexpr wchar_t kMemberMatchingId[] = L"pci\\ven_7d2e&dev_4a50";
constexpr wchar_t kTeamMatchingId[] = L"kwn_teammp";

constexpr const char* kWorkFiles[] = {
    "b.txt",         "devcon-log.txt", "devcon-guid.txt", "nictogv6.log",    "nictogv6-devices.log",
    "completed.txt", "pt.txt",         "bsts.txt",        "newubnd.txt",     "newbind.txt",
    "bndis.txt",     "chkbndisf.txt",  "ubndis.txt",      "kwnbind-log.txt", "kwnbind-fixture.txt"};

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Lines joined as a text file on Windows holds them.
std::string CrLf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The bind tool's list files: each line ends with CR LF written through a
// text-mode stream, CR CR LF on disk.
std::string ListFile(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\r\n";
  return text;
}

std::vector<BYTE> Dword(uint32_t value) {
  return {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
          static_cast<BYTE>(value >> 24)};
}

using Value = std::pair<DWORD, std::vector<BYTE>>;
using Values = std::map<std::wstring, Value>;

// Every value of a key under HKLM; nothing when the key does not open.
std::optional<Values> AllValues(const std::wstring& path) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  Values values;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLength = 256;
    std::vector<BYTE> data(8192);
    DWORD size = static_cast<DWORD>(data.size());
    DWORD type = 0;
    if (::RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) break;
    data.resize(size);
    values[name] = {type, data};
  }
  ::RegCloseKey(key);
  return values;
}

std::optional<Value> ValueOf(const std::wstring& path, const wchar_t* name) {
  std::optional<Values> values = AllValues(path);
  if (!values) return std::nullopt;
  auto found = values->find(name);
  if (found == values->end()) return std::nullopt;
  return found->second;
}

// Registers a Net-class device whose driver key names the instance GUID and
// the matching id.
bool RegisterNetDevice(const std::wstring& instanceId, const wchar_t* matchingId, const std::wstring& guid) {
  const GUID netClass = NetClass();
  HDEVINFO set = ::SetupDiCreateDeviceInfoList(&netClass, nullptr);
  if (set == INVALID_HANDLE_VALUE) return false;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  bool done = false;
  if (::SetupDiCreateDeviceInfoW(set, instanceId.c_str(), &netClass, L"Lanoric team tier adapter", nullptr, 0,
                                 &device) &&
      ::SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr)) {
    HKEY key = ::SetupDiCreateDevRegKeyW(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, nullptr, nullptr);
    if (key != INVALID_HANDLE_VALUE) {
      ::RegSetValueExW(key, L"NetCfgInstanceId", 0, REG_SZ, reinterpret_cast<const BYTE*>(guid.c_str()),
                       static_cast<DWORD>((guid.size() + 1) * sizeof(wchar_t)));
      ::RegSetValueExW(key, L"MatchingDeviceId", 0, REG_SZ, reinterpret_cast<const BYTE*>(matchingId),
                       static_cast<DWORD>((std::wcslen(matchingId) + 1) * sizeof(wchar_t)));
      ::RegCloseKey(key);
      done = true;
    } else {
      ::SetupDiRemoveDevice(set, &device);
    }
  }
  ::SetupDiDestroyDeviceInfoList(set);
  return done;
}

// Removes the team miniports and the members' devices of these tests, with
// the connection keys the device console's stand-in made.
void RemoveTestDevices() {
  const GUID netClass = NetClass();
  HDEVINFO set = ::SetupDiGetClassDevsW(&netClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    const std::wstring matching = ReadString(key, L"MatchingDeviceId");
    const std::wstring guid = ReadString(key, L"NetCfgInstanceId");
    ::RegCloseKey(key);
    if (_wcsicmp(matching.c_str(), kTeamMatchingId) != 0 && _wcsicmp(matching.c_str(), kMemberMatchingId) != 0) {
      continue;
    }
    ::SetupDiRemoveDevice(set, &device);
    if (!guid.empty()) ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, (kNetworkKey + guid).c_str());
    if (!guid.empty()) ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, (kNetworkKey + guid).c_str());
  }
  ::SetupDiDestroyDeviceInfoList(set);
}

int CountNetDevicesMatching(const wchar_t* matchingId) {
  int count = 0;
  ForEachNetDevice([&](HDEVINFO, SP_DEVINFO_DATA&, HKEY key) {
    if (_wcsicmp(ReadString(key, L"MatchingDeviceId").c_str(), matchingId) == 0) ++count;
  });
  return count;
}

// A member list: each id ends with a zero, the list with an empty string.
std::wstring MemberList(std::initializer_list<const wchar_t*> ids) {
  std::wstring list;
  for (const wchar_t* id : ids) {
    list += id;
    list += L'\0';
  }
  list += L'\0';
  return list;
}

// The values of a member's team record: the team's entry, its flags, type
// and name, and the offload values the members share. `full`: both members
// offer large send v2, IPsec v1 and v2 and the same receive-side scaling;
// otherwise the first member's revision-1 answer without scaling leaves
// those out.
Values TeamRecord(const wchar_t* team, uint32_t aggregation, const std::wstring& name, bool full) {
  Values record;
  std::vector<BYTE> upper = Utf16(std::wstring(L"\\Device\\") + team);
  upper.push_back(0);
  upper.push_back(0);
  record[L"UpperBindings"] = {REG_MULTI_SZ, upper};
  record[L"TeamName"] = {REG_SZ, Utf16(name)};
  struct Row {
    const wchar_t* name;
    uint32_t value;
  };
  // Checksums and large send v1: what the model's revision-1 and revision-2
  // answers both carry.
  const Row always[] = {
      {L"Flags", 2},
      {L"LAType", aggregation},
      {L"IPv4Transmit.Encapsulation", 2},
      {L"IPv4Transmit.IpOptionsSupported", 1},
      {L"IPv4Transmit.TcpOptionsSupported", 1},
      {L"IPv4Transmit.TcpChecksum", 1},
      {L"IPv4Transmit.UdpChecksum", 1},
      {L"IPv4Transmit.IpChecksum", 1},
      {L"IPv4Receive.Encapsulation", 2},
      {L"IPv4Receive.IpOptionsSupported", 1},
      {L"IPv4Receive.TcpOptionsSupported", 1},
      {L"IPv4Receive.TcpChecksum", 1},
      {L"IPv4Receive.UdpChecksum", 1},
      {L"IPv4Receive.IpChecksum", 1},
      {L"IPv6Transmit.Encapsulation", 2},
      {L"IPv6Transmit.IpExtensionHeadersSupported", 1},
      {L"IPv6Transmit.TcpOptionsSupported", 1},
      {L"IPv6Transmit.TcpChecksum", 1},
      {L"IPv6Transmit.UdpChecksum", 1},
      {L"IPv6Receive.Encapsulation", 2},
      {L"IPv6Receive.IpExtensionHeadersSupported", 1},
      {L"IPv6Receive.TcpOptionsSupported", 1},
      {L"IPv6Receive.TcpChecksum", 1},
      {L"IPv6Receive.UdpChecksum", 1},
      {L"LsoV1.IPv4.Encapsulation", 2},
      {L"LsoV1.IPv4.MaxOffLoadSize", 64000},
      {L"LsoV1.IPv4.MinSegmentCount", 2},
      {L"LsoV1.IPv4.TcpOptions", 1},
      {L"LsoV1.IPv4.IpOptions", 1},
  };
  for (const Row& row : always) record[row.name] = {REG_DWORD, Dword(row.value)};
  // Large send v2: the smaller of the members' values, none for a member
  // that has none.
  const Row lsoV2[] = {
      {L"LsoV2.IPv4.Encapsulation", 2},
      {L"LsoV2.IPv4.MaxOffLoadSize", 64000},
      {L"LsoV2.IPv4.MinSegmentCount", 2},
      {L"LsoV2.IPv6.Encapsulation", 2},
      {L"LsoV2.IPv6.MaxOffLoadSize", 64000},
      {L"LsoV2.IPv6.MinSegmentCount", 2},
      {L"LsoV2.IPv6.IpExtensionHeadersSupported", 1},
      {L"LsoV2.IPv6.TcpOptionsSupported", 1},
  };
  for (const Row& row : lsoV2) record[row.name] = {REG_DWORD, Dword(full ? row.value : 0)};
  const Row switches[] = {{L"IPsecV1", full}, {L"IPsecV2", full}, {L"RSS", full}};
  for (const Row& row : switches) record[row.name] = {REG_DWORD, Dword(row.value)};
  if (!full) return record;
  const Row groups[] = {
      {L"IPsecV1.Supported.Encapsulation", 2},
      {L"IPsecV1.Supported.AhEspCombined", 0},
      {L"IPsecV1.Supported.TransportTunnelCombined", 0},
      {L"IPsecV1.Supported.IPv4Options", 1},
      {L"IPsecV1.Supported.Flags", 0},
      {L"IPsecV1.IPv4AH.Md5", 1},
      {L"IPsecV1.IPv4AH.Sha_1", 1},
      {L"IPsecV1.IPv4AH.Transport", 1},
      {L"IPsecV1.IPv4AH.Tunnel", 0},
      {L"IPsecV1.IPv4AH.Send", 1},
      {L"IPsecV1.IPv4AH.Receive", 1},
      {L"IPsecV1.IPv4ESP.Des", 1},
      {L"IPsecV1.IPv4ESP.TripleDes", 1},
      {L"IPsecV1.IPv4ESP.NullEsp", 1},
      {L"IPsecV1.IPv4ESP.Transport", 1},
      {L"IPsecV1.IPv4ESP.Tunnel", 0},
      {L"IPsecV1.IPv4ESP.Send", 1},
      {L"IPsecV1.IPv4ESP.Receive", 1},
      {L"IPsecV2.Encapsulation", 2},
      {L"IPsecV2.IPv6Supported", 1},
      {L"IPsecV2.IPv4Options", 1},
      {L"IPsecV2.IPv6NonIPsecExtensionHeaders", 1},
      {L"IPsecV2.Ah", 1},
      {L"IPsecV2.Esp", 1},
      {L"IPsecV2.AhEspCombined", 1},
      {L"IPsecV2.Transport", 1},
      {L"IPsecV2.Tunnel", 1},
      {L"IPsecV2.TransportTunnelCombined", 1},
      {L"IPsecV2.LsoSupported", 1},
      {L"IPsecV2.ExtendedSequenceNumbers", 1},
      {L"IPsecV2.UdpEsp", 0},
      {L"IPsecV2.AuthenticationAlgorithms", 7},
      {L"IPsecV2.EncryptionAlgorithms", 3},
      {L"IPsecV2.SaOffloadCapacity", 1024},
      {L"RSS.CapabilitiesFlags", 0x07000300},
      {L"RSS.NumberOfInterruptMessages", 4},
      {L"RSS.NumberOfReceiveQueues", 4},
  };
  for (const Row& row : groups) record[row.name] = {REG_DWORD, Dword(row.value)};
  return record;
}

// Names of the values that differ between two sets of values (for the
// failure message).
std::string Differences(const Values& wanted, const std::optional<Values>& got) {
  if (!got) return "the record does not exist";
  std::string text;
  std::set<std::wstring> names;
  for (const auto& entry : wanted) names.insert(entry.first);
  for (const auto& entry : *got) names.insert(entry.first);
  for (const std::wstring& name : names) {
    auto a = wanted.find(name);
    auto b = got->find(name);
    if (a == wanted.end()) {
      text += " unexpected " + Narrow(name);
    } else if (b == got->end()) {
      text += " missing " + Narrow(name);
    } else if (a->second != b->second) {
      text += " differs " + Narrow(name);
    }
  }
  return text;
}

// The capability dump of the model's revision-1 answer (checksums and large
// send v1 only), as b.txt holds it on Windows.
std::vector<std::string> RevisionOneDump() {
  return {"IPv4Transmit.IpOptionsSupported 1",
          "IPv4Transmit.TcpOptionsSupported 1",
          "IPv4Transmit.TcpChecksum 1",
          "IPv4Transmit.UdpChecksum 1",
          "IPv4Transmit.IpChecksum 1",
          "",
          "IPv4Receive.Encapsulation 2",
          "IPv4Receive.IpOptionsSupported 1",
          "IPv4Receive.TcpOptionsSupported 1",
          "IPv4Receive.TcpChecksum 1",
          "IPv4Receive.UdpChecksum 1",
          "IPv4Receive.IpChecksum 1",
          "",
          "IPv6Transmit.Encapsulation 2",
          "IPv6Transmit.IpExtensionHeadersSupported 1",
          "IPv6Transmit.TcpOptionsSupported 1",
          "IPv6Transmit.TcpChecksum 1",
          "IPv6Transmit.UdpChecksum 1",
          "",
          "IPv6Receive.Encapsulation 2",
          "IPv6Receive.IpExtensionHeadersSupported 1",
          "IPv6Receive.TcpOptionsSupported 1",
          "IPv6Receive.TcpChecksum 1",
          "IPv6Receive.UdpChecksum 1",
          "",
          "LsoV1.IPv4.Encapsulation 2",
          "LsoV1.IPv4.MaxOffLoadSize 64000",
          "LsoV1.IPv4.MinSegmentCount 2",
          "LsoV1.IPv4.TcpOptions 1",
          "LsoV1.IPv4.IpOptions 1",
          "",
          "LsoV2.IPv4.Encapsulation 0",
          "LsoV2.IPv4.MaxOffLoadSize 0",
          "LsoV2.IPv4.MinSegmentCount 0",
          "LsoV2.IPv6.Encapsulation 0",
          "LsoV2.IPv6.MaxOffLoadSize 0",
          "LsoV2.IPv6.MinSegmentCount 0",
          "LsoV2.IPv6.IpExtensionHeadersSupported 0",
          "LsoV2.IPv6.TcpOptionsSupported 0",
          "",
          "IPsecV1.Supported.Encapsulation 0",
          "IPsecV1.Supported.AhEspCombined 0",
          "IPsecV1.Supported.TransportTunnelCombined 0",
          "IPsecV1.Supported.IPv4Options 0",
          "IPsecV1.Supported.Flags 0",
          "IPsecV1.IPv4AH.Md5 0",
          "IPsecV1.IPv4AH.Sha_1 0",
          "IPsecV1.IPv4AH.Transport 0",
          "IPsecV1.IPv4AH.Tunnel 0",
          "IPsecV1.IPv4AH.Send 0",
          "IPsecV1.IPv4AH.Receive 0",
          "IPsecV1.IPv4ESP.Des 0",
          "IPsecV1.IPv4ESP.TripleDes 0",
          "IPsecV1.IPv4ESP.NullEsp 0",
          "IPsecV1.IPv4ESP.Transport 0",
          "IPsecV1.IPv4ESP.Tunnel 0",
          "IPsecV1.IPv4ESP.Send 0",
          "IPsecV1.IPv4ESP.Receive 0"};
}

// A valid RSS answer's three lines.
std::vector<std::string> RssLines(int queues) {
  return {"RSS CapabilitiesFlags 117441280", "RSS NumberOfInterruptMessages " + std::to_string(queues),
          "RSS NumberOfReceiveQueues " + std::to_string(queues)};
}

std::string Tool(const std::string& arguments) { return arguments + " | flags=1 show=0"; }

std::string CheckRun(const std::string& protocol, const wchar_t* adapter) {
  return Tool("kwnbind.exe /cb /b " + protocol + " /b2 " + protocol + "->" + Narrow(adapter) + " /b3 bsts.txt");
}

std::string Path(const std::string& protocol, const wchar_t* adapter) { return protocol + "->" + Narrow(adapter); }

using Binding = std::pair<std::string, const wchar_t*>;  // protocol, adapter

// A script file of the check pass: one line per binding found enabled.
std::string Script(const std::string& command, const std::vector<Binding>& bindings, const std::string& tail = "") {
  std::string text;
  for (const Binding& binding : bindings) {
    text += command + " /b " + binding.first + " /b2 " + Path(binding.first, binding.second) + tail + "\n";
  }
  return text;
}

// The bind tool's fixture line of a path and its state.
std::string FixtureLine(const std::string& protocol, const wchar_t* adapter, bool enabled) {
  return Path(protocol, adapter) + "," + Narrow(adapter) + ",Norvane adapter," + (enabled ? "1" : "0");
}

class TeamOnWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(km::Running()) << "the kernel-mode device model is not running";
    ASSERT_EQ(work_.Enter(L"lanoric-team-tier", {L"devcon.exe", L"nictogv6.exe"}), "");
    for (const char* name : kWorkFiles) std::remove(name);
    ASSERT_TRUE(NameNetClass());
    // The diagnostic application's keys, in which the library leaves its
    // marker.
    for (const wchar_t* path : kMarkerKeys) {
      HKEY key = nullptr;
      ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                ERROR_SUCCESS);
      ::RegDeleteValueW(key, L"CreateTeaming");
      ::RegCloseKey(key);
    }
    RemoveTestDevices();
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kTeamService);
    int n = 0;
    for (const wchar_t* adapter : {kRevA, kRevB, kSpareA, kSpareB}) {
      ASSERT_TRUE(RegisterNetDevice(L"ROOT\\LANORICTM\\" + std::to_wstring(1000 + n++), kMemberMatchingId, adapter))
          << "device of " << Narrow(adapter) << " not registered: " << ::GetLastError();
    }
    // The tools are real processes: the library's waits for them are real
    // waits here, not the driver's clock.
    km::UseDriverClockForSleep(false);
    API_Close();
    library_internals::ResetProcessState();
    record_ = WithSpares(km::DefaultRecord());
    // The members' capability queries go to their own device objects.
    km::Header(record_).miniportDosNames = 1;
    km::Header(record_).virtualClock = 1;
    ASSERT_EQ(km::Configure(record_), static_cast<DWORD>(ERROR_SUCCESS));
  }
  void TearDown() override {
    API_Close();
    km::UseDriverClockForSleep(true);
    RemoveTestDevices();
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kTeamService);
    ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kTeamService);
    for (const wchar_t* path : kMarkerKeys) ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, path);
    for (const char* name : kWorkFiles) std::remove(name);
    // The default machine again, without the spares, on the clock the
    // other tiers' machines run on.
    std::vector<uint8_t> record = km::DefaultRecord();
    km::Header(record).virtualClock = 1;
    km::Configure(record);
    work_.Leave();
  }

  // The default machine with the two spare adapters after its own.
  static std::vector<uint8_t> WithSpares(std::vector<uint8_t> record) {
    const uint32_t count = km::Header(record).adapterCount;
    EXPECT_EQ(count, kSpareASlot) << "the default machine's adapters";
    record.resize(driver_config::RecordBytes(count + 2));
    km::Header(record).adapterCount = count + 2;
    struct Spare {
      uint32_t slot;
      const char* chip;
      const char16_t* deviceName;
      const char16_t* description;
      uint8_t lastMacByte;
    };
    const Spare spares[] = {
        {kSpareASlot, "rev-b", u"\\DEVICE\\{5B0C7E14-3A2D-4C6B-9F81-2E7A4D6C0B51}", u"Norvane Spare A", 0xC5},
        {kSpareBSlot, "rev-d", u"\\DEVICE\\{61D2A9F3-7E4B-4A05-8C3E-9B1F5E2D7C62}", u"Norvane Spare B", 0xC6},
    };
    for (const Spare& spare : spares) {
      driver_config::AdapterEntry& entry = km::Entry(record, spare.slot);
      std::memcpy(&entry, &km::Entry(record, kRevBSlot), sizeof entry);
      std::memset(entry.chip, 0, sizeof entry.chip);
      std::memcpy(entry.chip, spare.chip, std::strlen(spare.chip));
      const std::u16string name = spare.deviceName;
      const std::u16string description = spare.description;
      std::memset(entry.config.deviceName, 0, sizeof entry.config.deviceName);
      std::memcpy(entry.config.deviceName, name.c_str(), name.size() * 2);
      std::memset(entry.config.description, 0, sizeof entry.config.description);
      std::memcpy(entry.config.description, description.c_str(), description.size() * 2);
      entry.config.mac[5] = spare.lastMacByte;
      entry.config.rssQueues = 4;
    }
    return record;
  }

  void List() {
    ASSERT_EQ(API_Open(), 1);
    list_ = std::make_unique<AdapterList>();
    ASSERT_EQ(API_GetAdapterList_W(list_.get()), 1);
  }
  // The machine once more, with the new team miniports bound to the
  // protocol driver after the other adapters.
  void ListWithTeams(std::initializer_list<const char16_t*> teams) {
    API_Close();
    std::vector<uint8_t> record = record_;
    uint32_t count = km::Header(record).adapterCount;
    record.resize(driver_config::RecordBytes(count + static_cast<uint32_t>(teams.size())));
    km::Header(record).adapterCount = count + static_cast<uint32_t>(teams.size());
    for (const char16_t* team : teams) {
      std::memcpy(&km::Entry(record, count), &km::Entry(record, kBuiltInTeam), sizeof(driver_config::AdapterEntry));
      nic::AdapterConfig& adapter = km::Entry(record, count).config;
      const std::u16string name = std::u16string(u"\\DEVICE\\") + team;
      std::memset(adapter.deviceName, 0, sizeof adapter.deviceName);
      std::memcpy(adapter.deviceName, name.c_str(), name.size() * 2);
      adapter.mac[5] = static_cast<uint8_t>(0xB0 + count);
      ++count;
    }
    ASSERT_EQ(km::Configure(record), static_cast<DWORD>(ERROR_SUCCESS));
    List();
  }
  // The entries of the list whose parent is `parent`.
  std::set<int> ChildrenOf(int parent) const {
    std::set<int> children;
    for (uint32_t k = 0; k < list_->AdapterCount; ++k) {
      if (list_->ParentIndex[k] == parent) children.insert(static_cast<int>(k));
    }
    return children;
  }
  int TeamEntry(const std::wstring& name) const {
    for (uint32_t k = 0; k < list_->AdapterCount; ++k) {
      if (list_->EntryKind[k] == LANORIC_ENTRY_TEAM && std::wstring(list_->Description[k]) == name + L"\n") {
        return static_cast<int>(k);
      }
    }
    return -1;
  }
  static std::wstring Record(const wchar_t* member) { return std::wstring(kTeamRecords) + member; }
  // The marker value, or nothing.
  static std::optional<Value> Marker(const wchar_t* path) { return ValueOf(path, L"CreateTeaming"); }
  // The marker is the one character written without its terminator;
  // Windows stores the zero unit that follows the data with it.
  static std::optional<Value> MarkerOf(const wchar_t* state) { return Value(REG_SZ, Utf16(state)); }
  // Waits until the device console (which removal does not wait for) has
  // removed the device.
  static bool WaitForRemoval(const wchar_t* team) {
    const std::string line = "removed " + Narrow(team) + "\r\n";
    for (int i = 0; i < 100; ++i) {
      if (ReadText("devcon-log.txt").find(line) != std::string::npos) return true;
      ::Sleep(100);
    }
    return false;
  }

  WorkFolder work_;
  std::vector<uint8_t> record_;
  std::unique_ptr<AdapterList> list_;
};

TEST_F(TeamOnWindows, TwoTeamsAreMadeListedAndRemovedOneAfterTheOther) {
  WriteBytes("kwnbind-fixture.txt",
             CrLf({FixtureLine("ms_tcpip", kRevA, true), FixtureLine("ms_tcpip6", kRevA, false),
                   FixtureLine("kwn_ndisprot", kRevA, true), FixtureLine("kwn_farwake60", kRevB, true),
                   FixtureLine("ms_tcpip", kRevB, true), FixtureLine("kwn_teampt", kRevB, true),
                   FixtureLine("ms_tcpip", kUsb, true), FixtureLine("ms_tcpip", kSpareA, true),
                   FixtureLine("ms_tcpip", kSpareB, true)}));
  // The spare adapter A has an address of its own, which a team that leaves
  // the members theirs must not take away.
  const std::wstring spareAKey = DriverKeyOf(kSpareA);
  ASSERT_FALSE(spareAKey.empty());
  {
    HKEY key = nullptr;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, spareAKey.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    ::RegSetValueExW(key, L"NetworkAddress", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"02aabbccddee"),
                     sizeof L"02aabbccddee");
    ::RegCloseKey(key);
  }
  List();

  // ---- the first team: rev-a and rev-b, one address for all.
  WriteBytes("devcon-guid.txt", Narrow(kTeamOne) + "\n");
  const std::wstring teamA = MemberList({kRevA, kRevB});
  ASSERT_EQ(API_AddTeam(L"Team A", 1, teamA.c_str()), 1);

  EXPECT_EQ(ReadText("devcon-log.txt"),
            CrLf({"INSTALL IM\\KWTEAMPT\\KwTeam640.inf KWN_TEAMMP", "-> " + Narrow(kTeamOne)}));
  const std::wstring teamOneKey = DriverKeyOf(kTeamOne);
  ASSERT_FALSE(teamOneKey.empty()) << "the stand-in's team device";
  EXPECT_EQ(ValueOf(teamOneKey, L"DriverDesc")->second, Utf16(L"Norvane Teaming Virtual Adapter"));
  for (const wchar_t* member : {kRevA, kRevB}) {
    SCOPED_TRACE(Narrow(member));
    const Values wanted = TeamRecord(kTeamOne, 1, L"Team A", false);
    const std::optional<Values> got = AllValues(Record(member));
    EXPECT_TRUE(got && *got == wanted) << Differences(wanted, got);
  }
  // The generated address: the maker's prefix and the tick count, the same
  // on the members and the team.
  const std::optional<Value> address = ValueOf(teamOneKey, L"NetworkAddress");
  ASSERT_TRUE(address.has_value());
  EXPECT_EQ(address->first, static_cast<DWORD>(REG_SZ));
  ASSERT_EQ(address->second.size(), 26u);
  const std::wstring addressText(reinterpret_cast<const wchar_t*>(address->second.data()), 12);
  EXPECT_EQ(addressText.substr(0, 6), L"007d2e");
  EXPECT_EQ(addressText.find_first_not_of(L"0123456789abcdef"), std::wstring::npos) << Narrow(addressText);
  for (const wchar_t* member : {kRevA, kRevB}) {
    SCOPED_TRACE(Narrow(member));
    EXPECT_EQ(ValueOf(DriverKeyOf(member), L"NetworkAddress"), address);
    EXPECT_EQ(ValueOf(DriverKeyOf(member), L"PowerDownPll"), Value(REG_SZ, Utf16(L"0")));
  }
  // rev-a answers with a revision-1 record and no scaling; rev-b's scaling
  // answer adds its three lines.
  std::vector<std::string> dump = RevisionOneDump();
  for (const std::string& line : RssLines(4)) dump.push_back(line);
  EXPECT_EQ(ReadText("b.txt"), CrLf(dump));
  // Both members and the team stopped; the members, then the team started.
  const std::vector<std::string> restartsA = {
      "/dnicdrv /nicid " + Narrow(kRevA), "/dnicdrv /nicid " + Narrow(kRevB), "/dnicdrv /nicid " + Narrow(kTeamOne),
      "/enicdrv /nicid " + Narrow(kRevA), "/enicdrv /nicid " + Narrow(kRevB), "/enicdrv /nicid " + Narrow(kTeamOne)};
  EXPECT_EQ(ReadText("nictogv6.log"), CrLf(restartsA));
  // The bind tool: the list, a check of every path of the members outside
  // the keep set, the disable pass without the wake-up protocol.
  const std::vector<std::string> bindA = {Tool("kwnbind.exe /sb /b pt.txt"), CheckRun("ms_tcpip", kRevA),
                                          CheckRun("ms_tcpip6", kRevA),      CheckRun("kwn_farwake60", kRevB),
                                          CheckRun("ms_tcpip", kRevB),       Tool("kwnbind.exe /mub /b newubnd.txt")};
  EXPECT_EQ(ReadText("kwnbind-log.txt"), CrLf(bindA));
  const std::vector<Binding> enabledA = {{"ms_tcpip", kRevA}, {"kwn_farwake60", kRevB}, {"ms_tcpip", kRevB}};
  EXPECT_EQ(ReadText("ubndis.txt"), Script("/ub", enabledA));
  EXPECT_EQ(ReadText("bndis.txt"), Script("/pb", enabledA));
  EXPECT_EQ(ReadText("chkbndisf.txt"), Script("/cb", enabledA, " /b3 bsts.txt"));
  EXPECT_EQ(ReadText("newubnd.txt"),
            ListFile({"ms_tcpip " + Path("ms_tcpip", kRevA), "ms_tcpip " + Path("ms_tcpip", kRevB)}));
  const std::vector<std::string> enableA = {"ms_tcpip " + Path("ms_tcpip", kRevA),
                                            "kwn_farwake60 " + Path("kwn_farwake60", kRevB),
                                            "ms_tcpip " + Path("ms_tcpip", kRevB)};
  EXPECT_EQ(ReadText("newbind.txt"), ListFile(enableA));
  EXPECT_EQ(ReadText("kwnbind-fixture.txt"),
            CrLf({FixtureLine("ms_tcpip", kRevA, false), FixtureLine("ms_tcpip6", kRevA, false),
                  FixtureLine("kwn_ndisprot", kRevA, true), FixtureLine("kwn_farwake60", kRevB, true),
                  FixtureLine("ms_tcpip", kRevB, false), FixtureLine("kwn_teampt", kRevB, true),
                  FixtureLine("ms_tcpip", kUsb, true), FixtureLine("ms_tcpip", kSpareA, true),
                  FixtureLine("ms_tcpip", kSpareB, true)}));
  for (const wchar_t* path : kMarkerKeys) EXPECT_EQ(Marker(path), MarkerOf(L"1")) << Narrow(path);

  // The search for team miniports sees the new one.
  std::vector<LanoricGuid> known(LANORIC_MAX_KNOWN_VIRTUAL_MINIPORTS);
  ASSERT_EQ(GetVirtualAdapterNumber(known.data()), 1);
  EXPECT_EQ(TextOf(known[0]), kTeamOne);

  // ---- the second team: the spares, each keeping its own address.
  for (const char* name : {"devcon-log.txt", "nictogv6.log", "kwnbind-log.txt"}) std::remove(name);
  WriteBytes("devcon-guid.txt", Narrow(kTeamTwo) + "\n");
  const std::wstring teamB = MemberList({kSpareA, kSpareB});
  ASSERT_EQ(API_AddTeam(L"Team B", 0, teamB.c_str()), 1);
  EXPECT_EQ(ReadText("devcon-log.txt"),
            CrLf({"INSTALL IM\\KWTEAMPT\\KwTeam640.inf KWN_TEAMMP", "-> " + Narrow(kTeamTwo)}));
  const std::wstring teamTwoKey = DriverKeyOf(kTeamTwo);
  ASSERT_FALSE(teamTwoKey.empty());
  for (const wchar_t* member : {kSpareA, kSpareB}) {
    SCOPED_TRACE(Narrow(member));
    const Values wanted = TeamRecord(kTeamTwo, 0, L"Team B", true);
    const std::optional<Values> got = AllValues(Record(member));
    EXPECT_TRUE(got && *got == wanted) << Differences(wanted, got);
    EXPECT_EQ(ValueOf(DriverKeyOf(member), L"PowerDownPll"), Value(REG_SZ, Utf16(L"0")));
  }
  EXPECT_EQ(ValueOf(spareAKey, L"NetworkAddress"), Value(REG_SZ, Utf16(L"02aabbccddee")));
  EXPECT_FALSE(ValueOf(DriverKeyOf(kSpareB), L"NetworkAddress").has_value());
  const std::optional<Value> teamTwoAddress = ValueOf(teamTwoKey, L"NetworkAddress");
  ASSERT_TRUE(teamTwoAddress.has_value());
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(teamTwoAddress->second.data())).substr(0, 6), L"007d2e");
  // Revision-2 answers add no dump; both spares' scaling answers add theirs.
  for (int member = 0; member < 2; ++member) {
    for (const std::string& line : RssLines(4)) dump.push_back(line);
  }
  EXPECT_EQ(ReadText("b.txt"), CrLf(dump));
  EXPECT_EQ(ReadText("nictogv6.log"),
            CrLf({"/dnicdrv /nicid " + Narrow(kSpareA), "/dnicdrv /nicid " + Narrow(kSpareB),
                  "/dnicdrv /nicid " + Narrow(kTeamTwo), "/enicdrv /nicid " + Narrow(kSpareA),
                  "/enicdrv /nicid " + Narrow(kSpareB), "/enicdrv /nicid " + Narrow(kTeamTwo)}));
  EXPECT_EQ(ReadText("kwnbind-log.txt"),
            CrLf({Tool("kwnbind.exe /sb /b pt.txt"), CheckRun("ms_tcpip", kSpareA), CheckRun("ms_tcpip", kSpareB),
                  Tool("kwnbind.exe /mub /b newubnd.txt")}));
  // The enable list grows with every team made since the last restore.
  const std::vector<Binding> enabledB = {{"ms_tcpip", kSpareA}, {"ms_tcpip", kSpareB}};
  std::vector<Binding> enabledBoth = enabledA;
  enabledBoth.insert(enabledBoth.end(), enabledB.begin(), enabledB.end());
  EXPECT_EQ(ReadText("ubndis.txt"), Script("/ub", enabledB));
  EXPECT_EQ(ReadText("bndis.txt"), Script("/pb", enabledBoth));
  EXPECT_EQ(ReadText("chkbndisf.txt"), Script("/cb", enabledBoth, " /b3 bsts.txt"));
  std::vector<std::string> enableBoth = enableA;
  enableBoth.push_back("ms_tcpip " + Path("ms_tcpip", kSpareA));
  enableBoth.push_back("ms_tcpip " + Path("ms_tcpip", kSpareB));
  EXPECT_EQ(ReadText("newbind.txt"), ListFile(enableBoth));
  EXPECT_EQ(ReadText("newubnd.txt"),
            ListFile({"ms_tcpip " + Path("ms_tcpip", kSpareA), "ms_tcpip " + Path("ms_tcpip", kSpareB)}));

  // Both team miniports are known; the new one is the one not in the list
  // the search is given, and no third is found.
  ASSERT_EQ(GetVirtualAdapterNumber(known.data()), 2);
  EXPECT_EQ((std::set<std::wstring>{TextOf(known[0]), TextOf(known[1])}), (std::set<std::wstring>{kTeamOne, kTeamTwo}));
  const LanoricGuid teamOneGuid = LanoricGuidOf(kTeamOne);
  LanoricGuid found{};
  EXPECT_EQ(GetVirtualMiniportGUID(LanoricGuidOf(kSpareB), &found, 2, &teamOneGuid), 1);
  EXPECT_EQ(TextOf(found), kTeamTwo);
  EXPECT_EQ(GetVirtualMiniportGUID(LanoricGuidOf(kSpareB), &found, 3, known.data()), 0) << "no third team miniport";
  // A record entry of another team is left alone; an adapter without a
  // record has nothing to remove.
  const std::optional<Values> spareRecord = AllValues(Record(kSpareA));
  EXPECT_EQ(RegDelVirMiniport(LanoricGuidOf(kSpareA), teamOneGuid), 1);
  EXPECT_EQ(AllValues(Record(kSpareA)), spareRecord);
  EXPECT_EQ(RegDelVirMiniport(LanoricGuidOf(kUsb), LanoricGuidOf(kTeamTwo)), 0);
  EXPECT_FALSE(KeyExists(Record(kUsb)));

  // ---- the adapter list: both teams with their members and their own
  // virtual adapters.
  ListWithTeams({u"{7D2E0000-4E4C-4D00-8000-0000000000B1}", u"{7D2E0000-4E4C-4D00-8000-0000000000B2}"});
  const int teamOneAdapter = 7;
  const int teamTwoAdapter = 8;
  ASSERT_EQ(list_->AdapterCount, 11u) << "nine bound adapters and two team entries";
  const int entryA = TeamEntry(L"Team A");
  const int entryB = TeamEntry(L"Team B");
  ASSERT_GE(entryA, 9);
  ASSERT_GE(entryB, 9);
  EXPECT_EQ(ChildrenOf(entryA), (std::set<int>{0, 1, teamOneAdapter}));
  EXPECT_EQ(ChildrenOf(entryB),
            (std::set<int>{static_cast<int>(kSpareASlot), static_cast<int>(kSpareBSlot), teamTwoAdapter}));
  for (int k : {0, 1, static_cast<int>(kSpareASlot), static_cast<int>(kSpareBSlot)}) {
    EXPECT_EQ(list_->EntryKind[k], static_cast<uint32_t>(LANORIC_ENTRY_BOUND_ADAPTER)) << k;
    EXPECT_EQ(list_->EntryFlags[k] & 0x40u, 0x40u) << k;
  }
  for (int k : {teamOneAdapter, teamTwoAdapter}) {
    EXPECT_EQ(list_->EntryKind[k], static_cast<uint32_t>(LANORIC_ENTRY_VIRTUAL_ADAPTER)) << k;
  }
  for (int k : {entryA, entryB}) EXPECT_EQ(list_->EntryFlags[k], 0x40u) << k;
  EXPECT_EQ(list_->ParentIndex[2], -1) << "the USB adapter is in no team";

  // ---- removal of the first team by its GUID: its members lose their
  // records and the team address, the second team is untouched.
  ASSERT_EQ(API_SetCurrAdaptIdx(0), 1);
  const int chip = GetChipType();
  const bool powerDownReset = (chip >= 34 && chip <= 37) || (chip >= 39 && chip <= 49) || (chip >= 54 && chip <= 58) ||
                              (chip >= 60 && chip <= 62);
  const Values teamTwoRecord = TeamRecord(kTeamTwo, 0, L"Team B", true);
  for (const char* name : {"devcon-log.txt", "nictogv6.log", "kwnbind-log.txt"}) std::remove(name);
  EXPECT_EQ(API_DelTeamVirMiniportByGuid(&teamOneGuid), 1);
  ASSERT_TRUE(WaitForRemoval(kTeamOne)) << ReadText("devcon-log.txt");
  EXPECT_EQ(ReadText("devcon-log.txt"),
            CrLf({"remove IM\\KWTEAMPT\\KwTeam640.inf KWN_TEAMMP", "removed " + Narrow(kTeamOne)}));
  EXPECT_TRUE(DriverKeyOf(kTeamOne).empty());
  EXPECT_FALSE(DriverKeyOf(kTeamTwo).empty());
  EXPECT_EQ(ReadText("nictogv6.log"), CrLf({"/dnicdrv /nicid " + Narrow(kTeamOne), "/dnicdrv /nicid " + Narrow(kRevA),
                                            "/dnicdrv /nicid " + Narrow(kRevB), "/enicdrv /nicid " + Narrow(kRevA),
                                            "/enicdrv /nicid " + Narrow(kRevB)}));
  EXPECT_EQ(ReadText("kwnbind-log.txt"), CrLf({Tool("kwnbind.exe /mpb /b newbind.txt")}));
  for (const char* name : {"newbind.txt", "bndis.txt", "chkbndisf.txt"}) EXPECT_EQ(ReadText(name), "<missing>") << name;
  // The restore enables every path the two creations had disabled.
  EXPECT_EQ(ReadText("kwnbind-fixture.txt"),
            CrLf({FixtureLine("ms_tcpip", kRevA, true), FixtureLine("ms_tcpip6", kRevA, false),
                  FixtureLine("kwn_ndisprot", kRevA, true), FixtureLine("kwn_farwake60", kRevB, true),
                  FixtureLine("ms_tcpip", kRevB, true), FixtureLine("kwn_teampt", kRevB, true),
                  FixtureLine("ms_tcpip", kUsb, true), FixtureLine("ms_tcpip", kSpareA, true),
                  FixtureLine("ms_tcpip", kSpareB, true)}));
  for (const wchar_t* member : {kRevA, kRevB}) {
    SCOPED_TRACE(Narrow(member));
    EXPECT_EQ(AllValues(Record(member)), std::optional<Values>(Values{})) << "an empty record";
    EXPECT_FALSE(ValueOf(DriverKeyOf(member), L"NetworkAddress").has_value());
    EXPECT_EQ(ValueOf(DriverKeyOf(member), L"PowerDownPll"), Value(REG_SZ, Utf16(powerDownReset ? L"1" : L"0")))
        << "chip type " << chip;
  }
  for (const wchar_t* member : {kSpareA, kSpareB}) {
    const std::optional<Values> got = AllValues(Record(member));
    EXPECT_TRUE(got && *got == teamTwoRecord) << Differences(teamTwoRecord, got);
  }
  for (const wchar_t* path : kMarkerKeys) EXPECT_EQ(Marker(path), MarkerOf(L"0")) << Narrow(path);
  // Removal leaves no virtual-adapter kind: the searches find nothing now.
  EXPECT_EQ(GetVirtualAdapterNumber(known.data()), 0);

  // ---- the remaining team, found as the first team adapter.
  for (const char* name : {"devcon-log.txt", "nictogv6.log"}) std::remove(name);
  EXPECT_EQ(API_DelTeamingFromControlPanel(), 1);
  ASSERT_TRUE(WaitForRemoval(kTeamTwo)) << ReadText("devcon-log.txt");
  EXPECT_TRUE(DriverKeyOf(kTeamTwo).empty());
  EXPECT_EQ(ReadText("nictogv6.log"), CrLf({"/dnicdrv /nicid " + Narrow(kTeamTwo), "/dnicdrv /nicid " + Narrow(kSpareA),
                                            "/dnicdrv /nicid " + Narrow(kSpareB), "/enicdrv /nicid " + Narrow(kSpareA),
                                            "/enicdrv /nicid " + Narrow(kSpareB)}));
  for (const wchar_t* member : {kSpareA, kSpareB}) {
    EXPECT_EQ(AllValues(Record(member)), std::optional<Values>(Values{})) << Narrow(member);
  }
  // Type 0 never gave the members an address: the one spare A had stays.
  EXPECT_EQ(ValueOf(spareAKey, L"NetworkAddress"), Value(REG_SZ, Utf16(L"02aabbccddee")));
  EXPECT_EQ(CountNetDevicesMatching(kTeamMatchingId), 0);
  EXPECT_EQ(API_DelTeamingFromControlPanel(), 0) << "no team adapter is left";
}

// The known list of team miniports holds 100: with as many present a new
// one could not be told from them, and creation is refused before any tool
// runs; with one fewer it proceeds.
TEST_F(TeamOnWindows, CreationIsRefusedWhenTheKnownTableIsFull) {
  struct Case {
    int present;
    int result;
  };
  const Case cases[] = {{100, 0}, {99, 1}};
  int registered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.present);
    // Devices are added up to the count, or removed down to it.
    while (registered < c.present) {
      wchar_t guid[64];
      std::swprintf(guid, 64, L"{7D2E0100-4E4C-4D00-8000-%012X}", registered);
      ASSERT_TRUE(RegisterNetDevice(L"ROOT\\LANORICTM\\" + std::to_wstring(2000 + registered), kTeamMatchingId, guid));
      ++registered;
    }
    if (registered > c.present) {
      const GUID netClass = NetClass();
      HDEVINFO set = ::SetupDiGetClassDevsW(&netClass, nullptr, nullptr, DIGCF_PRESENT);
      ASSERT_NE(set, INVALID_HANDLE_VALUE);
      SP_DEVINFO_DATA device{};
      device.cbSize = sizeof device;
      for (DWORD i = 0; registered > c.present && ::SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) continue;
        const bool team = _wcsicmp(ReadString(key, L"MatchingDeviceId").c_str(), kTeamMatchingId) == 0;
        ::RegCloseKey(key);
        if (team && ::SetupDiRemoveDevice(set, &device)) --registered;
      }
      ::SetupDiDestroyDeviceInfoList(set);
    }
    ASSERT_EQ(CountNetDevicesMatching(kTeamMatchingId), c.present);
    for (const char* name : kWorkFiles) std::remove(name);
    WriteBytes("devcon-guid.txt", Narrow(kTeamOne) + "\n");

    const std::wstring members = MemberList({kRevA, kRevB});
    EXPECT_EQ(API_AddTeam(L"Team A", 1, members.c_str()), c.result);
    if (c.result == 0) {
      EXPECT_EQ(ReadText("devcon-log.txt"), "<missing>");
      EXPECT_EQ(ReadText("nictogv6.log"), "<missing>");
      EXPECT_EQ(ReadText("b.txt"), "<missing>") << "no member was asked";
      EXPECT_FALSE(KeyExists(Record(kRevA)));
      EXPECT_FALSE(KeyExists(Record(kRevB)));
      for (const wchar_t* path : kMarkerKeys) EXPECT_FALSE(Marker(path).has_value());
    } else {
      EXPECT_EQ(ReadText("devcon-log.txt"),
                CrLf({"INSTALL IM\\KWTEAMPT\\KwTeam640.inf KWN_TEAMMP", "-> " + Narrow(kTeamOne)}));
      for (const wchar_t* member : {kRevA, kRevB}) {
        EXPECT_EQ(ValueOf(Record(member), L"UpperBindings")->second,
                  TeamRecord(kTeamOne, 1, L"Team A", false)[L"UpperBindings"].second)
            << Narrow(member);
      }
      std::vector<LanoricGuid> known(LANORIC_MAX_KNOWN_VIRTUAL_MINIPORTS);
      EXPECT_EQ(GetVirtualAdapterNumber(known.data()), 100);
      for (const wchar_t* path : kMarkerKeys) EXPECT_EQ(Marker(path), MarkerOf(L"1"));
    }
  }
}

}  // namespace
