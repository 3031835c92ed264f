// Every export under every platform failure its call can meet: the table of
// calls below, swept by tests/gates/fault_sweep.h. A new export adds its row
// here (docs/testing.md).
#include "gates/fault_sweep.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "channel/adapter_enumeration.h"
#include "channel/driver_contract.h"
#include "gates/ephy_directory.h"
#include "gates/team_calls.h"
#include "gates/virtual_adapter_calls.h"
#include "gates/install_host.h"
#include "hw/eeprom_access.h"
#include "sim/machine.h"
#include "sim/netcfg_model.h"
#include "sim/nic/device_model.h"
#include "sim/tool_models.h"

namespace {

namespace dc = driver_contract;
using gates::FaultPoint;
using gates::kContractBroken;
using gates::MachineKind;
using gates::SweepRow;

const std::filesystem::path kSourceRoot = std::filesystem::path(__FILE__).parent_path() / "../..";

constexpr int kPcieRevA = 0;
constexpr int kPcieRevB = 1;
constexpr int kUsb = 2;
constexpr int kTeamEntry = 5;  // the default machine's team entry follows its five bound adapters

const sim::AdapterSpec& AdapterOf(int index) {
  static const sim::Scenario kScenario = sim::DefaultScenario();
  return kScenario.adapters[static_cast<size_t>(index)];
}

void OpenChannel() { ASSERT_EQ(API_Open(), 1); }

void OpenAndList() {
  OpenChannel();
  static AdapterList list;
  std::memset(&list, 0, sizeof list);
  ASSERT_EQ(API_GetAdapterList_W(&list), 1);
}

std::function<void()> Selected(int index) {
  return [index] {
    OpenAndList();
    ASSERT_EQ(API_SetCurrAdaptIdx(index), 1);
  };
}

// A result of a selection that picked an adapter is only right when it is
// the adapter asked for.
std::function<int(int)> SelectedIs(int index) {
  return [index](int result) {
    if (result == 0) return 0;
    return lanoric::CurrentAdapterGuid() == AdapterOf(index).guid ? result : kContractBroken;
  };
}

// ------------------------------------------------ what a fault may not fail
// Reading the Windows version is how every call picks the driver generation
// and the request layout; when it cannot be read the library takes the
// system for an older one (the documented fallback) and shows its message
// box. Whatever the call then achieves with that choice stands: it may
// still succeed.
bool VersionProbe(const FaultPoint& p) {
  if (p.op == gates::kAllocation) {
    return p.where.find("Kernel32MajorVersion") != std::string::npos ||
           p.where.find("OsIsWin10OrLater") != std::string::npos;
  }
  return p.op == "GetVersionExW" || p.op == "GetFileVersionInfoSizeW" || p.op == "GetFileVersionInfoW" ||
         p.op == "VerQueryValueW" || p.op == "MessageBoxW";
}

// The diagnostic-enable signature is an optional setting; without it the
// default value is sent.
bool SignatureSetting(const FaultPoint& p) { return p.op == "RegOpenKeyExW" || p.op == "RegQueryValueExW"; }

bool Request(const FaultPoint& p, uint32_t code) { return p.op == "DeviceIoControl" && p.ioctl == code; }

// A selection's own steps: opening the channel, waiting for the bindings,
// binding the adapter. Its USB probe and diagnostic enable are results it
// judges or ignores.
bool SelectionStep(const FaultPoint& p) {
  return p.op == "CreateFileW" || Request(p, dc::kIoctlWaitForBindings) || Request(p, dc::kIoctlOpenAdapter);
}

// In an enumeration only the binding queries decide the result; the
// selection of adapter 0 it ends with, the PPPoE list and the team and VLAN
// registry keys are optional steps (skipped silently when they fail).
bool EnumerationMayStillList(const FaultPoint& p, int result) {
  return result == 1 && !Request(p, dc::kIoctlQueryBinding);
}


// ------------------------------------------------ EEPROM and USB adapter
nic::AdapterState& ModelOf(int index) { return sim::CurrentMachine().Devices().adapters[index]; }

// ------------------------------------------------------ packet helpers
// What a frame sender does before its frame that it does not judge: the
// diagnostic enable and the prepare request of the short test frame (with
// the signature setting), and the Windows version that picks the address
// request's form (an unreadable one gives the older form, which the driver
// still answers).
bool PacketPrelude(const FaultPoint& p) {
  if (p.op == gates::kAllocation) {
    return p.where.find("API_EnableKWNDiag") != std::string::npos || p.where.find("API_GetOID") != std::string::npos ||
           p.where.find("DiagEnableSignature") != std::string::npos;
  }
  if (p.op == "DeviceIoControl") return p.oid == dc::kOidDiagEnablePcie || p.oid == dc::kOidTestFramePrepare;
  return p.op == "GetVersionExW" || SignatureSetting(p) || VersionProbe(p);
}

// The first adapter selected, its partner echoing, and one short test frame
// sent and come back: a read takes it at once.
void EchoedTestFrame() {
  Selected(kPcieRevA)();
  nic::WireConfig wire = ModelOf(kPcieRevA).config.wire;
  wire.partner = nic::PartnerMode::Echo;
  ASSERT_EQ(nic::SetWire(sim::CurrentMachine().Devices(), kPcieRevA, wire), 0u);
  std::vector<uint8_t> data(256, 0x5A);
  ASSERT_EQ(DoWriteProcData(data.data()), 1);
}

// The first adapter selected and a peer reply waiting for it.
void QueuedPeerReply() {
  Selected(kPcieRevA)();
  std::vector<uint8_t> frame(1514, 0);
  const nic::AdapterConfig& config = ModelOf(kPcieRevA).config;
  std::memcpy(frame.data(), config.mac, 6);
  const uint8_t from[6] = {0x02, 0x4E, 0x4C, 0x50, 0x00, 0x01};
  std::memcpy(frame.data() + 6, from, 6);
  frame[12] = 0x2e;
  frame[13] = 0x7d;
  frame[14] = 2;
  ASSERT_EQ(sim::CurrentMachine().DeliverFrame(kPcieRevA, frame, sim::CurrentMachine().Clock().NowMs()), 0u);
}

// A read into a 256-byte buffer with guards: a failed read leaves it as it
// was, a successful one writes the 256 bytes and nothing around them.
int ReadIntoGuardedBuffer(int (*read)(unsigned char*)) {
  uint8_t buffer[256 + 16];
  std::memset(buffer, 0xEE, sizeof buffer);
  const int result = read(buffer + 8);
  for (size_t i = 0; i < 8; ++i) {
    if (buffer[i] != 0xEE || buffer[sizeof buffer - 1 - i] != 0xEE) return kContractBroken;
  }
  if (result != 1) {
    for (size_t i = 8; i < 8 + 256; ++i) {
      if (buffer[i] != 0xEE) return kContractBroken;
    }
  }
  return result;
}

// The EEPROM word requests' own diagnostic enable: when it fails the word
// access still goes ahead (after the message box), so a fault that strikes
// only the enable may leave the access's success standing.
bool EepromEnableStep(const FaultPoint& p) {
  if (p.op == gates::kAllocation) return p.where.find("VistaDiagEnable") != std::string::npos;
  return Request(p, dc::kIoctlQueryOid) && p.oid == dc::kOidDiagEnablePcie;
}

// Successful reads of the EEPROM command register the call made (the trace
// from `mark` on).
size_t CommandRegisterReadsSince(size_t mark, MachineKind machine) {
  const size_t header = machine == MachineKind::PreVista ? 4 : 8;  // OID (and port) before the data
  std::vector<sim::TraceEvent> events = sim::CurrentMachine().Trace().Events();
  size_t reads = 0;
  for (size_t i = mark; i < events.size(); ++i) {
    const sim::TraceEvent& e = events[i];
    if (e.kind != "ioctl" || e.code != dc::kIoctlQueryOid || e.oid != dc::kOidMacRegisterReadPcie || e.result == 0) continue;
    if (e.input.size() < header + 2) continue;
    if ((e.input[header] | e.input[header + 1] << 8) == lanoric::kMacEepromCommand) ++reads;
  }
  return reads;
}

// A serial word read reads the command register 18 times: once to enter
// programming mode, once per data bit, once to finish. Words 0 and 1 (the
// signature) are complete with the 17th read of word 1.
constexpr size_t kReadsThroughSignature = 18 + 17;
size_t gPresenceCheckMark = 0;

// A success whose data is not the adapter's (the answer of a request in the
// other layout).
constexpr int kOtherLayoutAnswer = 4;

std::vector<SweepRow> Rows() {
  std::vector<SweepRow> rows;
  auto add = [&](SweepRow row) { rows.push_back(std::move(row)); };

  // ------------------------------------------------------------ the channel
  for (MachineKind machine : {MachineKind::Default, MachineKind::PreVista}) {
    add({"API_Open", "API_Open", machine, nullptr, [] { return API_Open(); }, 0,
         [](const FaultPoint& p, int result) { return result == 1 && VersionProbe(p); }});
  }
  add({"API_Close", "API_Close", MachineKind::Default, OpenChannel, [] { return API_Close(); }, 0, nullptr});
  add({"GetProtocolHandle", "GetProtocolHandle", MachineKind::Default, OpenChannel,
       [] { return GetProtocolHandle() != os::INVALID_HANDLE_VALUE ? 1 : 0; }, 0, nullptr});
  for (MachineKind machine : {MachineKind::Default, MachineKind::PreVista}) {
    // On failure neither the caller's buffer nor its count may change.
    add({"API_GetOID current address", "API_GetOID", machine, Selected(kPcieRevA),
         [] {
           uint8_t mac[6] = {0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
           uint32_t returned = 0xDEADBEEF;
           int result = API_GetOID(dc::OID_802_3_CURRENT_ADDRESS, mac, sizeof mac, &returned);
           bool untouched = returned == 0xDEADBEEF && mac[0] == 0xA5 && mac[5] == 0xA5;
           if (result == 0 && !untouched) return kContractBroken;
           return result;
         },
         0,
         // Without the version the request takes the older layout; the
         // driver judges it.
         [](const FaultPoint& p, int result) { return result == 1 && VersionProbe(p); }});
  }
  add({"API_GetOID octets sent", "API_GetOID", MachineKind::Default, Selected(kPcieRevA),
       [] {
         uint8_t count[8] = {};
         uint32_t returned = 0;
         return API_GetOID(dc::kOidOctetsSent, count, sizeof count, &returned);
       },
       0, [](const FaultPoint& p, int result) { return result == 1 && VersionProbe(p); }});
  // The device model has no settable OID yet: the set is refused by the
  // driver even without a fault, and must stay a clean 0 under every fault.
  add({"API_SetOID", "API_SetOID", MachineKind::Default, Selected(kPcieRevA),
       [] {
         uint32_t value = 0x11223344;
         return API_SetOID(0xFF4A10F0, &value, sizeof value);
       },
       0, nullptr});
  add({"IsUsbDevice", "IsUsbDevice", MachineKind::Default, Selected(kUsb), [] { return IsUsbDevice(); }, 0,
       [](const FaultPoint& p, int result) { return result == 1 && (VersionProbe(p) || SignatureSetting(p)); }});
  add({"API_EnableKWNDiag", "API_EnableKWNDiag", MachineKind::Default, Selected(kPcieRevA),
       [] { return API_EnableKWNDiag(); }, 0,
       [](const FaultPoint& p, int result) { return result == 1 && (VersionProbe(p) || SignatureSetting(p)); }});
  add({"API_CheckProtDrvInst", "API_CheckProtDrvInst", MachineKind::Default, nullptr,
       [] { return API_CheckProtDrvInst(); }, 0,
       // The start's result is ignored: a running service is fine.
       [](const FaultPoint& p, int result) { return result == 1 && (p.op == "StartServiceW" || VersionProbe(p)); }});
  add({"API_CheckMiniportDrvInst", "API_CheckMiniportDrvInst", MachineKind::Default, nullptr,
       [] { return API_CheckMiniportDrvInst(); }, 0,
       // 1 is also its answer when the protocol driver check fails (no
       // judgement is made then), and a binding query that fails with an
       // error other than "no more items" is skipped by the walk.
       [](const FaultPoint&, int result) { return result == 1; }});

  // ---------------------------------------------------------- enumeration
  for (MachineKind machine : {MachineKind::Default, MachineKind::PreVista}) {
    add({"API_GetAdapterList_W", "API_GetAdapterList_W", machine, OpenChannel,
         [] {
           auto list = std::make_unique<AdapterList>();
           std::memset(list.get(), 0, sizeof *list);
           return API_GetAdapterList_W(list.get());
         },
         0, EnumerationMayStillList});
  }
  add({"API_GetAdapterList_A", "API_GetAdapterList_A", MachineKind::Default, OpenChannel,
       [] {
         auto list = std::make_unique<AdapterListA>();
         std::memset(list.get(), 0, sizeof *list);
         return API_GetAdapterList_A(list.get());
       },
       0, EnumerationMayStillList});
  add({"API_CheckPPPoeAdapt", "API_CheckPPPoeAdapt", MachineKind::Default, nullptr,
       [] {
         auto list = std::make_unique<AdapterList>();
         std::memset(list.get(), 0, sizeof *list);
         list->IsPppoe[3] = 1;
         return API_CheckPPPoeAdapt(list.get(), 3);
       },
       0, nullptr});

  // ------------------------------------------------------------ selection
  for (MachineKind machine : {MachineKind::Default, MachineKind::PreVista}) {
    add({"API_SetCurrAdaptIdx", "API_SetCurrAdaptIdx", machine, [] { OpenAndList(); },
         [] { return API_SetCurrAdaptIdx(kPcieRevB); }, 0,
         [](const FaultPoint& p, int result) { return result == 1 && !SelectionStep(p); }, SelectedIs(kPcieRevB)});
  }
  add({"API_SetCurrAdaptIdx team entry", "API_SetCurrAdaptIdx", MachineKind::Default, OpenAndList,
       [] { return API_SetCurrAdaptIdx(kTeamEntry); }, 0,
       [](const FaultPoint& p, int result) { return result == 2 && !SelectionStep(p); }});
  // The selections by an identifier answer whether an adapter matched: a
  // fault may hide the adapter (0) or leave the match intact (1), but a
  // match must be the adapter asked for.
  auto matchedOrNot = [](const FaultPoint&, int result) { return result == 1; };
  add({"API_QXSetIndex by MAC", "API_QXSetIndex", MachineKind::Default, OpenChannel,
       [] {
         const auto& mac = AdapterOf(kPcieRevB).mac;
         char text[18];
         std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                       mac[5]);
         return API_QXSetIndex(text);
       },
       0, matchedOrNot, SelectedIs(kPcieRevB)});
  add({"API_QXSetIndex by PCI path", "API_QXSetIndex", MachineKind::Default, OpenChannel,
       [] {
         const std::u16string& path = AdapterOf(kPcieRevB).pnpInstanceId;
         return API_QXSetIndex(std::string(path.begin(), path.end()).c_str());
       },
       0, matchedOrNot, SelectedIs(kPcieRevB)});
  add({"API_SetCurrAdaptbyGuid", "API_SetCurrAdaptbyGuid", MachineKind::Default, OpenChannel,
       [] {
         std::u16string guid = AdapterOf(kUsb).guid;
         return API_SetCurrAdaptbyGuid(guid.c_str());
       },
       0, matchedOrNot, SelectedIs(kUsb)});
  add({"API_SetCurrAdaptbyPnpInstance", "API_SetCurrAdaptbyPnpInstance", MachineKind::Default, OpenChannel,
       [] {
         std::u16string pnp = AdapterOf(kUsb).pnpInstanceId;
         return API_SetCurrAdaptbyPnpInstance(pnp.c_str());
       },
       0, matchedOrNot, SelectedIs(kUsb)});
  // It retries the selection for ten seconds: a fault that strikes once is
  // waited out; a lasting one may be too, when it strikes a step the
  // selection does not depend on.
  add({"API_CheckCardPresent", "API_CheckCardPresent", MachineKind::Default, Selected(kPcieRevA),
       [] { return API_CheckCardPresent(); }, 0,
       [](const FaultPoint& p, int result) { return result == 1 && (!p.persistent || !SelectionStep(p)); },
       SelectedIs(kPcieRevA)});
  add({"API_IsPlug", "API_IsPlug", MachineKind::Default, OpenChannel, [] { return API_IsPlug(); }, 0, nullptr});
  add({"API_IsCurrAdapterAlive", "API_IsCurrAdapterAlive", MachineKind::Default, Selected(kPcieRevA),
       [] { return API_IsCurrAdapterAlive(); }, 0,
       [](const FaultPoint& p, int result) { return result == 1 && VersionProbe(p); }});

  // ------------------------------------------------ the OS and the library
  add({"API_IsWow64", "API_IsWow64", MachineKind::Default, nullptr, [] { return API_IsWow64(); }, 0, nullptr});
  add({"API_GetDllVersion", "API_GetDllVersion", MachineKind::Default, nullptr,
       [] {
         const char* version = nullptr;
         int result = API_GetDllVersion(&version);
         return result == 1 && (version == nullptr || std::string(version) != "2.0.1.6 08/09/2012") ? kContractBroken
                                                                                                    : result;
       },
       0, nullptr});
  add({"API_SetOSVersion", "API_SetOSVersion", MachineKind::Default, nullptr,
       [] {
         static const uint8_t kText[] = {'W', 0, '1', 0, '0', 0, 0, 0};
         const uint32_t size = sizeof kText;
         return API_SetOSVersion(kText, &size);
       },
       0,
       // When the settings key cannot be opened the value goes to the
       // fallback key beneath SOFTWARE\Norvane.
       [](const FaultPoint& p, int result) {
         return result == 1 && p.op == "RegOpenKeyExW" && p.occurrence == 1 && !p.persistent;
       }});
  add({"API_GetOSVersion", "API_GetOSVersion", MachineKind::Default,
       [] {
         static const uint8_t kText[] = {'W', 0, '1', 0, '0', 0, 0, 0};
         const uint32_t size = sizeof kText;
         ASSERT_EQ(API_SetOSVersion(kText, &size), 1);
       },
       [] {
         uint8_t data[64] = {};
         const uint32_t size = sizeof data;
         int result = API_GetOSVersion(data, &size);
         if (result == 1 && !(data[0] == 'W' && data[2] == '1' && data[4] == '0')) return kContractBroken;
         return result;
       },
       0,
       // 2 is the answer for a value that is not there: a size query that
       // finds nothing, or the fallback key (which never held it).
       [](const FaultPoint& p, int result) {
         if (result != 2) return false;
         if (p.op == "RegQueryValueExW" && p.occurrence == 1) return true;
         return p.op == "RegOpenKeyExW" && p.occurrence == 1 && !p.persistent;
       }});
  for (MachineKind machine : {MachineKind::Default, MachineKind::PreVista}) {
    add({"API_CheckOSVersion", "API_CheckOSVersion", machine, nullptr,
         [] {
           uint8_t data[518] = {};
           uint32_t size = 0;
           int result = API_CheckOSVersion(data, &size);
           if (result == 1 && (size == 0 || size > sizeof data)) return kContractBroken;
           return result;
         },
         0,
         // Without "BuildLabEx" (or the memory to read it into) it reads
         // "BuildLab".
         [](const FaultPoint& p, int result) {
           return result == 1 && !p.persistent && (p.op == "RegQueryValueExW" || p.op == gates::kAllocation);
         }});
  }

  // ---------------------------------------------------- adapter identity
  add({"API_GetPnpInstanceID_W", "API_GetPnpInstanceID_W", MachineKind::Default, Selected(kPcieRevA),
       [] {
         LanoricWChar id[LANORIC_PNP_INSTANCE_ID_CHARS] = {};
         int result = API_GetPnpInstanceID_W(id);
         if (result == 1 && std::u16string(id) != AdapterOf(kPcieRevA).pnpInstanceId) return kContractBroken;
         return result;
       },
       0, nullptr});

  // ------------------------------------------------ driver registry facts
  // The current adapter is the second Net-class device: a fault that makes
  // the search pass over the first one once (its status, its driver key, its
  // instance GUID) still finds the second.
  auto firstDeviceSkipped = [](const FaultPoint& p) {
    return !p.persistent && p.occurrence == 1 &&
           (p.op == "CM_Get_DevNode_Status" || p.op == "SetupDiOpenDevRegKey" || p.op == "RegQueryValueExW");
  };
  // Once the key is found, a fact that cannot be read (or a source file the
  // INF cannot give) leaves its field as it was; the call reports what it
  // found. Nothing is allocated from then on, so a refused allocation fails
  // the call before the record is touched.
  auto afterTheKeyWasFound = [firstDeviceSkipped](const FaultPoint& p, int result) {
    if (result != 1) return false;
    if (firstDeviceSkipped(p)) return true;
    static const char* const kFactSteps[] = {"SetupOpenInfFileW", "SetupFindFirstLineW", "SetupFindNextLine",
                                             "SetupGetStringFieldW", "GetVersionExW", "RegQueryValueExA",
                                             "MultiByteToWideChar", "WideCharToMultiByte"};
    for (const char* step : kFactSteps) {
      if (p.op == step) return true;
    }
    // Two instance GUIDs are read before the facts.
    return p.op == "RegQueryValueExW" && p.occurrence >= 3;
  };
  auto withDriverSubkey = [] {
    Selected(kPcieRevB)();
    sim::CurrentMachine().Registry().SetString(
        u"SYSTEM\\CurrentControlSet\\Control\\Class\\" + AdapterOf(kPcieRevB).driverKey + u"\\Ndi", u"Service",
        u"kwne64");
  };
  for (MachineKind machine : {MachineKind::Default, MachineKind::PreVista}) {
    add({"API_GetDriverInfo_W", "API_GetDriverInfo_W", machine, Selected(kPcieRevB),
         [] {
           auto info = std::make_unique<DriverInfo>();
           std::memset(info.get(), 0xCC, sizeof *info);
           const int result = API_GetDriverInfo_W(info.get());
           const std::u16string desc(info->DriverDesc, std::find(info->DriverDesc, std::end(info->DriverDesc), 0));
           if (result == 0 && info->DriverDesc[0] != 0xCCCC) return kContractBroken;
           if (result == 1 && info->DriverDesc[0] != 0xCCCC && desc != AdapterOf(kPcieRevB).description) {
             return kContractBroken;
           }
           return result;
         },
         0, afterTheKeyWasFound});
    add({"API_GetDriverInfo_A", "API_GetDriverInfo_A", machine, Selected(kPcieRevB),
         [] {
           auto info = std::make_unique<DriverInfoA>();
           std::memset(info.get(), 0xCC, sizeof *info);
           const int result = API_GetDriverInfo_A(info.get());
           if (result == 0 && static_cast<uint8_t>(info->DriverDesc[0]) != 0xCC) return kContractBroken;
           return result;
         },
         0, afterTheKeyWasFound});
  }
  add({"API_GetRegHKey_W", "API_GetRegHKey_W", MachineKind::Default, withDriverSubkey,
       [] {
         LanoricRegKey key = reinterpret_cast<LanoricRegKey>(0x5A5A);
         const int result = API_GetRegHKey_W(&key, u"Ndi", 1);
         if (result == 0) return key == reinterpret_cast<LanoricRegKey>(0x5A5A) ? 0 : kContractBroken;
         // The caller closes the key it was given.
         return os::RegCloseKey(static_cast<os::HKEY>(key)) == os::ERROR_SUCCESS ? result : kContractBroken;
       },
       0, [firstDeviceSkipped](const FaultPoint& p, int result) { return result == 1 && firstDeviceSkipped(p); }});
  add({"API_GetRegHKey_A", "API_GetRegHKey_A", MachineKind::Default, withDriverSubkey,
       [] {
         LanoricRegKey key = reinterpret_cast<LanoricRegKey>(0x5A5A);
         const int result = API_GetRegHKey_A(&key, "Ndi", 0);
         if (result == 0) return key == reinterpret_cast<LanoricRegKey>(0x5A5A) ? 0 : kContractBroken;
         return os::RegCloseKey(static_cast<os::HKEY>(key)) == os::ERROR_SUCCESS ? result : kContractBroken;
       },
       0, [firstDeviceSkipped](const FaultPoint& p, int result) { return result == 1 && firstDeviceSkipped(p); }});
  add({"API_GetDeviceInstanceID", "API_GetDeviceInstanceID", MachineKind::Default, Selected(kPcieRevB),
       [] {
         LanoricWChar id[LANORIC_DRIVER_VALUE_CHARS];
         std::fill(std::begin(id), std::end(id), LanoricWChar{0xCCCC});
         const int result = API_GetDeviceInstanceID(id);
         if (result == 0 && id[0] != 0xCCCC) return kContractBroken;
         if (result == 1 && std::u16string(id) != AdapterOf(kPcieRevB).pnpInstanceId) return kContractBroken;
         return result;
       },
       0, [firstDeviceSkipped](const FaultPoint& p, int result) { return result == 1 && firstDeviceSkipped(p); }});
  add({"API_GetComponentID", "API_GetComponentID", MachineKind::Default, Selected(kPcieRevB),
       [] {
         LanoricWChar id[LANORIC_DRIVER_VALUE_CHARS];
         std::fill(std::begin(id), std::end(id), LanoricWChar{0xCCCC});
         const int result = API_GetComponentID(id);
         if (result == 0 && id[0] != 0xCCCC) return kContractBroken;
         return result;
       },
       0, [firstDeviceSkipped](const FaultPoint& p, int result) { return result == 1 && firstDeviceSkipped(p); }});

  // --------------------------------------------------- registers and chip
  // A fault in an optional step (the version probe, the signature setting)
  // may leave the call succeeding.
  auto optionalStep = [](const FaultPoint& p, int result) {
    return result == 1 && (VersionProbe(p) || SignatureSetting(p));
  };
  add({"GetMacReg", "GetMacReg", MachineKind::Default, Selected(kPcieRevA),
       [] {
         uint8_t bytes[4] = {0xA5, 0xA5, 0xA5, 0xA5};
         int result = GetMacReg(0x00, 4, bytes);
         if (result == 0 && bytes[0] != 0xA5) return kContractBroken;
         return result;
       },
       0, optionalStep});
  add({"WriteMacReg", "WriteMacReg", MachineKind::Default, Selected(kPcieRevA),
       [] {
         const uint32_t value = 0x11223344;
         return WriteMacReg(0x08, 4, &value);
       },
       0, optionalStep});
  for (MachineKind machine : {MachineKind::Default, MachineKind::PreVista}) {
    add({"API_ReadRegister", "API_ReadRegister", machine, Selected(kPcieRevA),
         [] {
           RegisterRequest r{0x40, 4, 0xA5A5A5A5u};
           int result = API_ReadRegister(&r);
           if (result == 0 && r.Value != 0xA5A5A5A5u) return kContractBroken;
           return result;
         },
         0, optionalStep});
  }
  add({"API_WriteRegister", "API_WriteRegister", MachineKind::Default, Selected(kPcieRevA),
       [] {
         RegisterRequest r{0x08, 4, 0x12345678u};
         return API_WriteRegister(&r);
       },
       0, optionalStep});
  add({"API_ReadUSBRegister", "API_ReadUSBRegister", MachineKind::Default, Selected(kUsb),
       [] {
         RegisterRequest r{0x10, 2, 0xA5A5u};
         int result = API_ReadUSBRegister(&r);
         if (result == 0 && r.Value != 0xA5A5u) return kContractBroken;
         return result;
       },
       0, optionalStep});
  add({"API_WriteUSBRegister", "API_WriteUSBRegister", MachineKind::Default, Selected(kUsb),
       [] {
         RegisterRequest r{0x10, 2, 0xBEEFu};
         return API_WriteUSBRegister(&r);
       },
       0, optionalStep});
  add({"API_DirectReadRegister", "API_DirectReadRegister", MachineKind::Default, Selected(kUsb),
       [] {
         DirectRegisterBlock block{};
         block.Word2 = 8;
         std::memset(block.Data, 0xA5, sizeof block.Data);
         int result = API_DirectReadRegister(&block);
         if (result == 0 && block.Data[0] != 0xA5) return kContractBroken;
         return result;
       },
       0, optionalStep});
  add({"API_DirectWriteRegister", "API_DirectWriteRegister", MachineKind::Default, Selected(kUsb),
       [] {
         DirectRegisterBlock block{};
         block.Word2 = 2;
         block.Data[0] = 0x12;
         return API_DirectWriteRegister(&block);
       },
       0, optionalStep});
  add({"GetPciConfigSpace", "GetPciConfigSpace", MachineKind::Default, Selected(kPcieRevA),
       [] {
         uint8_t space[LANORIC_PCI_CONFIG_BYTES];
         std::memset(space, 0xA5, sizeof space);
         int result = GetPciConfigSpace(space);
         if (result == 0 && space[0] != 0xA5) return kContractBroken;
         // Other bytes than the ids: only with the older request layout the
         // version probe's fallback chooses (the driver answers at its own
         // offset).
         if (result == 1 && !(space[0] == 0x2E && space[1] == 0x7D)) return 3;
         return result;
       },
       0,
       [optionalStep](const FaultPoint& p, int result) {
         return (result == 3 && VersionProbe(p)) || optionalStep(p, result);
       }});
  for (MachineKind machine : {MachineKind::Default, MachineKind::PreVista}) {
    add({"WritePciConfigSpace", "WritePciConfigSpace", machine, Selected(kPcieRevA),
         [] { return WritePciConfigSpace(0x3C, 1, 0x0B); }, 0, optionalStep});
  }
  // The window command's write is not judged: when it fails, the data
  // register's stale value comes back (2 here).
  add({"ReadExtMacReg", "ReadExtMacReg", MachineKind::Default,
       [] {
         Selected(kPcieRevB)();
         ASSERT_EQ(WriteExtMacReg(0x1B0, 0x0000ED03), 1);
       },
       [] {
         const uint32_t value = ReadExtMacReg(0x1B0);
         return value == 0x0000ED03u ? 1 : value == 0xF1B0u ? 0 : 2;
       },
       0,
       [optionalStep](const FaultPoint& p, int result) {
         if (result == 2) {
           return VersionProbe(p) || p.oid == dc::kOidWriteMacRegisterPcie ||
                  p.where.find("WriteMacRegister") != std::string::npos;
         }
         return optionalStep(p, result);
       }});
  add({"WriteExtMacReg", "WriteExtMacReg", MachineKind::Default, Selected(kPcieRevB),
       [] { return WriteExtMacReg(0x1B0, 0x3); }, 0, optionalStep});
  add({"ReadMacOCP", "ReadMacOCP", MachineKind::Default, Selected(kPcieRevA),
       [] { return ReadMacOCP(0xDC00) <= 0xFFFF ? 0 : kContractBroken; }, 0, nullptr});
  add({"API_ReadInternalReg", "API_ReadInternalReg", MachineKind::Default, Selected(kPcieRevA),
       [] {
         std::vector<uint8_t> block(LANORIC_INTERNAL_REGISTER_BYTES, 0xA5);
         int result = API_ReadInternalReg(block.data());
         if (result == 0 && block[0] != 0xA5) return kContractBroken;
         return result;
       },
       0, optionalStep});
  add({"GetChipType", "GetChipType", MachineKind::Default, Selected(kPcieRevB),
       [] {
         const int code = GetChipType();
         return code == 41 ? 1 : code == 0 ? 0 : kContractBroken;
       },
       0, optionalStep});
  // The EEE readers never fail as a whole.
  add({"GetEEEStatus", "GetEEEStatus", MachineKind::Default, Selected(kPcieRevA),
       [] {
         EeeStatus status{};
         return GetEEEStatus(&status);
       },
       1, nullptr});
  add({"GetEEEStatusMdc", "GetEEEStatusMdc", MachineKind::Default, Selected(kPcieRevB),
       [] {
         EeeStatus status{};
         return GetEEEStatusMdc(&status);
       },
       1, nullptr});
  // The PHY OCP window answers at once (its valid flag held set).
  add({"GetEEEStatusOcp", "GetEEEStatusOcp", MachineKind::Default,
       [] {
         Selected(kPcieRevB)();
         nic::AdapterConfig& config = sim::CurrentMachine().Devices().adapters[kPcieRevB].config;
         config.stuck[0] = nic::StuckRegister{nic::kStuckSpaceMac, 0xB8, 0x80000000u, 0x80000000u};
         config.stuckCount = 1;
       },
       [] {
         EeeStatus status{};
         return GetEEEStatusOcp(&status);
       },
       1, nullptr});
  // Switching low-power idle on a chip of the extended-register group: the
  // chip type's requests decide the method (a chip type of 0 does nothing
  // and answers 1), the window command's write is not judged.
  add({"AssertLPI", "AssertLPI", MachineKind::Default, Selected(kPcieRevB), [] { return AssertLPI(1); }, 0,
       [optionalStep](const FaultPoint& p, int result) {
         if (result != 1) return false;
         if (p.op == "DeviceIoControl" && p.occurrence <= 3) return true;
         if (p.op == gates::kAllocation) {
           return p.where.find("CurrentChipType") != std::string::npos ||
                  (p.where.find("ReadExtMacRegister") != std::string::npos &&
                   p.where.find("WriteMacRegister") != std::string::npos);
         }
         return optionalStep(p, result);
       }});

  // ------------------------------------------------------------ PHY access
  // A read of a register whose value is known: 1 for that value, 0 for the
  // failure value, anything else a broken contract.
  auto phyValue = [](unsigned value, unsigned expected) { return value == expected ? 1 : value == 0 ? 0 : kContractBroken; };
  auto enableOptional = [](const FaultPoint& p, int result) {
    return result == 1 && (VersionProbe(p) || SignatureSetting(p));
  };
  add({"ReadPhyUshort", "ReadPhyUshort", MachineKind::Default, Selected(kPcieRevA),
       [phyValue] { return phyValue(ReadPhyUshort(0), 0x1140); }, 0, enableOptional});
  add({"WritePhyUshort", "WritePhyUshort", MachineKind::Default, Selected(kPcieRevA),
       [] { return WritePhyUshort(4, 0x0061); }, 0, enableOptional});
  for (int adapter : {kPcieRevA, kUsb}) {
    add({adapter == kUsb ? "API_ReadPHY USB" : "API_ReadPHY", "API_ReadPHY", MachineKind::Default, Selected(adapter),
         [] {
           unsigned short value = 0xCCCC;
           int result = API_ReadPHY(0, 2, &value);
           return (result == 1 && value != 0x001C) ? kContractBroken : result;
         },
         0, enableOptional});
    add({adapter == kUsb ? "API_WritePHY USB" : "API_WritePHY", "API_WritePHY", MachineKind::Default,
         Selected(adapter), [] { return API_WritePHY(2, 16, 0x1234); }, 0, enableOptional});
  }
  // The window write's result is not judged and a failed poll is read
  // again, so a fault may still leave the right value; never a wrong one.
  add({"ReadGphyOcp", "ReadGphyOcp", MachineKind::Default, Selected(kPcieRevB),
       [phyValue] { return phyValue(ReadGphyOcp(0xA408), 0x01E1); }, 0,
       [](const FaultPoint&, int result) { return result == 1; }});
  // No result: the PHY's register tells whether the write arrived; a fault
  // after the write request (in the wait) leaves it written.
  add({"WriteGphyOcp", "WriteGphyOcp", MachineKind::Default, Selected(kPcieRevB),
       [] {
         WriteGphyOcp(0xA408, 0x0061);
         return 1;
       },
       0, [](const FaultPoint&, int result) { return result == 1; },
       [](int) { return sim::CurrentMachine().Devices().adapters[kPcieRevB].phy.mii[4] == 0x0061 ? 1 : 0; }});
  add({"API_PHYDiagStart", "API_PHYDiagStart", MachineKind::Default, Selected(kPcieRevA),
       [] { return API_PHYDiagStart(); }, 0, [](const FaultPoint& p, int result) { return result == 1 && VersionProbe(p); }});
  add({"API_PHYDiagEnd", "API_PHYDiagEnd", MachineKind::Default, Selected(kPcieRevA),
       [] { return API_PHYDiagEnd(); }, 0, [](const FaultPoint& p, int result) { return result == 1 && VersionProbe(p); }});
  // The dump's diagnostic enable is sent for its effect only.
  add({"API_DumpEphy", "API_DumpEphy", MachineKind::Default,
       [] {
         gates::EphyDirectory();
         Selected(kPcieRevA)();
       },
       [] { return gates::DumpEphyInOwnDirectory(kContractBroken); }, 0,
       [](const FaultPoint& p, int result) {
         const bool enable = (Request(p, dc::kIoctlQueryOid) && p.oid == dc::kOidDiagEnablePcie) ||
                             (p.op == gates::kAllocation && p.where.find("API_EnableKWNDiag") != std::string::npos);
         return result == 1 && (VersionProbe(p) || SignatureSetting(p) || enable);
       }});
  add({"API_WritePCIePhy", "API_WritePCIePhy", MachineKind::Default, Selected(kPcieRevA),
       [] { return API_WritePCIePhy(3, 0x1234); }, 0,
       [](const FaultPoint& p, int result) { return result == 1 && VersionProbe(p); }});
  // ---------------------------------------------------------------- EEPROM
  constexpr uint32_t kEepromWordAddress = 0x30;
  for (MachineKind machine : {MachineKind::Default, MachineKind::PreVista}) {
    // A success hands over the part's word; a failure leaves the caller's
    // variable as it was.
    add({"API_ReadEEPROM", "API_ReadEEPROM", machine, Selected(kPcieRevA),
         [] {
           const uint16_t stored = ModelOf(kPcieRevA).eeprom.words[kEepromWordAddress];
           const short untouched = static_cast<short>(stored ^ 0xA5A5);
           short value = untouched;
           int result = API_ReadEEPROM(static_cast<int>(kEepromWordAddress), &value);
           if (result == 1 && static_cast<uint16_t>(value) != stored) return kContractBroken;
           if (result != 1 && value != untouched) return kContractBroken;
           return result;
         },
         0,
         // The read goes ahead after a failed enable; without the signature
         // setting the default signature is sent; without the version the
         // request takes the older form, which the driver judges.
         [](const FaultPoint& p, int result) {
           return result == 1 && (EepromEnableStep(p) || SignatureSetting(p) || VersionProbe(p));
         }});
    // A success has changed the word; a failure has not.
    add({"API_WriteEEPROM", "API_WriteEEPROM", machine, Selected(kPcieRevA),
         [] {
           const uint16_t& word = ModelOf(kPcieRevA).eeprom.words[kEepromWordAddress];
           const uint16_t value = static_cast<uint16_t>(word ^ 0x5A5A);
           int result = API_WriteEEPROM(static_cast<int>(kEepromWordAddress), value);
           if ((result == 1) != (word == value)) return kContractBroken;
           return result;
         },
         0,
         // As for the read: the write goes ahead after a failed enable.
         [](const FaultPoint& p, int result) {
           return result == 1 && (EepromEnableStep(p) || SignatureSetting(p) || VersionProbe(p));
         }});
    // The adapter's part holds the signature, so 1 is the true answer
    // whenever the library saw words 0 and 1. A single fault may leave them
    // intact: a failed register read gives the previous bit (right where the
    // bit repeats), a failed write is ignored, and a failed chip-type or
    // strap read only changes which way the part is read. A lasting fault
    // in the channel (or the library's memory) leaves every later register
    // access failing; a lasting one in the signature setting sends the
    // default. Under a lasting fault 1 is right only when the trace shows
    // the command register read through the last bit of word 1 (word 2 is
    // read but not judged).
    add({"API_ChkEEPROMExit", "API_ChkEEPROMExit", machine, Selected(kPcieRevA),
         [] {
           gPresenceCheckMark = sim::CurrentMachine().Trace().Size();
           return API_ChkEEPROMExit();
         },
         0,
         [machine](const FaultPoint& p, int result) {
           if (result != 1) return false;
           return !p.persistent || CommandRegisterReadsSince(gPresenceCheckMark, machine) >= kReadsThroughSignature;
         }});
  }

  // -------------------------------------------------- the USB adapter's own
  // Without the version a request takes the older layout; the driver judges
  // it. Each row checks what the adapter was left with.
  auto olderLayout = [](const FaultPoint& p, int result) { return result == 1 && VersionProbe(p); };
  add({"API_Usb_QueryFwInfo", "API_Usb_QueryFwInfo", MachineKind::Default, Selected(kUsb),
       [] {
         uint8_t info[24];
         std::memset(info, 0x5A, sizeof info);
         int result = API_Usb_QueryFwInfo(info);
         const uint8_t* record = ModelOf(kUsb).usb.firmwareInfo;
         if (result == 1 && std::memcmp(info, record, sizeof info) != 0) return kContractBroken;
         if (result != 1 && std::any_of(info, info + sizeof info, [](uint8_t b) { return b != 0x5A; })) {
           return kContractBroken;
         }
         return result;
       },
       0, olderLayout});
  // 1 exactly when the record was taken and PG mode was left.
  add({"API_Usb_UpdateFlash", "API_Usb_UpdateFlash", MachineKind::Default, Selected(kUsb),
       [] {
         uint8_t record[74];
         for (size_t i = 0; i < sizeof record; ++i) record[i] = static_cast<uint8_t>(0x80 + i);
         const nic::UsbState& usb = ModelOf(kUsb).usb;
         const uint32_t accepted = usb.flashRecordsAccepted;
         int result = API_Usb_UpdateFlash(record);
         const bool taken = usb.flashRecordsAccepted == accepted + 1 &&
                            std::memcmp(usb.lastFlashRecord, record, sizeof record) == 0;
         if ((result == 1) != (taken && !usb.programmingMode)) return kContractBroken;
         return result;
       },
       0, olderLayout});
  add({"API_Usb_EnterPGMode", "API_Usb_EnterPGMode", MachineKind::Default, Selected(kUsb),
       [] {
         int result = API_Usb_EnterPGMode();
         if ((result == 1) != ModelOf(kUsb).usb.programmingMode) return kContractBroken;
         return result;
       },
       0, olderLayout});
  add({"API_Usb_LeavePGMode", "API_Usb_LeavePGMode", MachineKind::Default,
       [] {
         Selected(kUsb)();
         ASSERT_EQ(API_Usb_EnterPGMode(), 1);
       },
       [] {
         int result = API_Usb_LeavePGMode();
         if ((result == 1) == ModelOf(kUsb).usb.programmingMode) return kContractBroken;
         return result;
       },
       0, olderLayout});
  // A success stores the adapter's release number; a failure leaves the
  // caller's variable as it was.
  // ------------------------------------------- virtual miniports, VLANs
  // Writes these exports make are not checked: a registry call that fails
  // leaves its value unwritten and the documented result stands.
  auto anyFault = [](const FaultPoint&, int result) { return result == 1; };
  // Only the device list itself decides whether anything is found; a fault
  // in one device's steps passes that device over, and the built-in VLAN
  // may still be found when the fault struck another device.
  auto walkMayStillFind = [](const FaultPoint& p, int result) {
    return result == 1 && p.op != "SetupDiClassGuidsFromNameW" && p.op != "SetupDiGetClassDevsW";
  };
  for (MachineKind machine : {MachineKind::Default, MachineKind::PreVista}) {
    add({"RegAddVirMiniport", "RegAddVirMiniport", machine, gates::TeamKind,
         [] { return RegAddVirMiniport(gates::kRevAGuid, gates::kNewGuid, 1, u"Team 2"); }, 0, anyFault});
  }
  add({"RegDelVirMiniport", "RegDelVirMiniport", MachineKind::Default, gates::VlanKind,
       [] { return RegDelVirMiniport(gates::kUsbGuid, gates::kVlanGuid); }, 0,
       // The list was found and rewritten; what the step after it deletes
       // is not checked.
       [](const FaultPoint& p, int result) { return result == 1 && p.op == "RegDeleteValueW"; }});
  add({"RegQueryVirMiniport", "RegQueryVirMiniport", MachineKind::Default, gates::VlanKind,
       [] { return RegQueryVirMiniport(gates::kUsbGuid, gates::kVlanGuid); }, 0, nullptr});
  add({"GetVirtualAdapterNumber", "GetVirtualAdapterNumber", MachineKind::Default, gates::VlanKind,
       [] {
         LanoricGuid list[LANORIC_MAX_KNOWN_VIRTUAL_MINIPORTS] = {};
         const int count = GetVirtualAdapterNumber(list);
         return count > 1 ? kContractBroken : count;
       },
       0, walkMayStillFind});
  add({"GetVirtualMiniportGUID", "GetVirtualMiniportGUID", MachineKind::Default, gates::VlanKind,
       [] {
         LanoricGuid found{};
         const int result = GetVirtualMiniportGUID(gates::kUsbGuid, &found, 1, nullptr);
         if (result == 1 && std::memcmp(&found, &gates::kVlanGuid, sizeof found) != 0) return kContractBroken;
         return result;
       },
       0, walkMayStillFind});
  add({"RegAddTeamID", "RegAddTeamID", MachineKind::PreVista, nullptr,
       [] { return RegAddTeamID(u"{3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D101}\0\0"); }, 0, anyFault});
  add({"RegReloadTeamID", "RegReloadTeamID", MachineKind::PreVista, nullptr,
       [] { return RegReloadTeamID(u"{3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D101}\0\0"); }, 0, anyFault});
  add({"RegPhyPowerDownPll", "RegPhyPowerDownPll", MachineKind::Default, nullptr,
       [] { return RegPhyPowerDownPll(gates::kRevAGuid, u"0"); }, 0, anyFault});
  add({"RegHeaderDataSplit", "RegHeaderDataSplit", MachineKind::Default, nullptr,
       [] { return RegHeaderDataSplit(gates::kRevAGuid, u"1"); }, 0, anyFault});
  add({"RegAddPhyAddress", "RegAddPhyAddress", MachineKind::Default, nullptr,
       [] {
         const NetworkAddressRecord address = {{0x02, 0x1A, 0x2B, 0x12, 0xAB, 0x05}};
         return RegAddPhyAddress(gates::kRevAGuid, &address);
       },
       0, anyFault});
  // Its one answer is 0.
  add({"RegDelPhyAddress", "RegDelPhyAddress", MachineKind::Default, nullptr,
       [] { return RegDelPhyAddress(gates::kRevAGuid); }, 0, nullptr});
  add({"RegOffloadSetValue", "RegOffloadSetValue", MachineKind::Default, gates::OpenScratchKey,
       [] { return RegOffloadSetValue(gates::ScratchKey()); }, 0, anyFault});
  add({"RegOffloadDeleteValue", "RegOffloadDeleteValue", MachineKind::Default, gates::OpenScratchKey,
       [] { return RegOffloadDeleteValue(gates::ScratchKey()); }, 0, anyFault});
  // A tool that cannot be started leaves no marker: 0 after the wait.
  add({"API_ReloadMiniport", "API_ReloadMiniport", MachineKind::Default, Selected(kPcieRevA),
       [] { return gates::InOwnDirectory(kContractBroken, [] { return API_ReloadMiniport(); }); }, 0,
       // The message box is shown only on the way to 0.
       nullptr});
  add({"ReloadTeamPhyDriver", "ReloadTeamPhyDriver", MachineKind::Default, nullptr,
       [] { return gates::InOwnDirectory(kContractBroken, [] { return ReloadTeamPhyDriver(gates::kUsbGuid, 0); }); },
       0, nullptr});
  // ------------------------------------------------------------- teams
  // Team creation checks none of its steps: a fault leaves a value
  // unwritten, a tool unrun or a member unasked and the result stays 1. It
  // answers 0 only when the new team miniport is not seen (the device
  // console or the device walk failed), after the members were restarted.
  for (MachineKind machine : {MachineKind::Default, MachineKind::PreVista}) {
    add({"API_AddTeam", "API_AddTeam", machine, nullptr, [] { return gates::AddTeamInOwnDirectory(kContractBroken); },
         0, anyFault});
    // Removal checks none of its steps either: 1 whatever failed.
    add({"API_DelTeamVirMiniportByGuid", "API_DelTeamVirMiniportByGuid", machine, nullptr,
         [] { return gates::DeleteTeamInOwnDirectory(kContractBroken); }, 0, anyFault});
  }
  // 1 when the walk found the team adapter and read its instance id; a
  // fault in another device's steps passes that device over.
  add({"API_DelTeamingFromControlPanel", "API_DelTeamingFromControlPanel", MachineKind::Default, nullptr,
       [] { return gates::DeleteFirstTeamInOwnDirectory(kContractBroken); }, 0, walkMayStillFind});
  add({"GenerateNetworkAddress", "GenerateNetworkAddress", MachineKind::Default, nullptr,
       [] {
         NetworkAddressRecord address{};
         const int result = GenerateNetworkAddress(&address, 0);
         return result == 1 && (address.Byte[0] != 0x00 || address.Byte[1] != 0x7D || address.Byte[2] != 0x2E)
                    ? kContractBroken
                    : result;
       },
       0, nullptr});
  for (MachineKind machine : {MachineKind::Default, MachineKind::PreVista}) {
    add({"API_GetVlanListWithStatus_W", "API_GetVlanListWithStatus_W", machine, Selected(kUsb),
         [] { return gates::ListVlansChecked(kContractBroken); }, 0,
         // A record that cannot be opened or read lists no VLAN: the
         // documented empty list. A device without a readable name is
         // described as "Unknown device.".
         [](const FaultPoint& p, int result) {
           return result == 1 && (p.op == "RegOpenKeyExW" || p.op == "RegQueryValueExW" || VersionProbe(p) ||
                                  p.op == "SetupDiGetDeviceRegistryPropertyW");
         }});
  }
  // VLAN creation answers 0 in every case; the sweep checks what it leaves
  // open and the library after it.
  for (MachineKind machine : {MachineKind::Default, MachineKind::PreVista}) {
    add({"API_AddVlan", "API_AddVlan", machine, [] { gates::SelectWithCleanFiles(kPcieRevB); },
         [] { return gates::InOwnDirectory(kContractBroken, [] { return API_AddVlan(kPcieRevB, 20); }); }, 0,
         nullptr});
    // Removal reports nothing of its steps: 1 unless the call itself broke.
    add({"API_DelVlan", "API_DelVlan", machine, [] { gates::SelectWithCleanFiles(kUsb); },
         [] { return gates::InOwnDirectory(kContractBroken, [] { return API_DelVlan(kUsb, 4); }); }, 0, anyFault});
  }
  // The writes' and the walk's failures are not reported.
  add({"RegAddVlanID", "RegAddVlanID", MachineKind::Default, nullptr,
       [] { return RegAddVlanID(gates::kVlanGuid, 20); }, 0, anyFault});
  add({"RecordGuidAndVID", "RecordGuidAndVID", MachineKind::Default, gates::CleanVlanFiles,
       [] { return gates::InOwnDirectory(kContractBroken, [] { return RecordGuidAndVID(gates::kVlanGuid, 20); }); }, 0,
       nullptr});
  add({"ReadFileGuidAndVID", "ReadFileGuidAndVID", MachineKind::Default, gates::TwoSavedVlanIds,
       [] {
         return gates::InOwnDirectory(kContractBroken, [] {
           LanoricGuid guids[4] = {};
           uint16_t ids[4] = {0xBEEF, 0xBEEF, 0xBEEF, 0xBEEF};
           const int result = ReadFileGuidAndVID(4, guids, ids);
           // One whole pair; the id above 4094 gives none.
           if (result == 1 && (ids[0] != 10 || ids[1] != 0xBEEF)) return kContractBroken;
           return result;
         });
       },
       0, nullptr});
  // The accepted-adapter list and the bindings are optional steps; only the
  // configuration object's answer decides (and it cannot be 1 without it).
  add({"AddVlan_XP", "AddVlan_XP", MachineKind::PreVista, [] { gates::SelectWithCleanFiles(0); },
       [] { return AddVlan_XP(gates::kRevAGuid); }, 0, anyFault});
  // The changes report nothing of their steps.
  add({"API_ModifyVID", "API_ModifyVID", MachineKind::Default, [] { gates::SelectWithCleanFiles(kUsb); },
       [] { return gates::InOwnDirectory(kContractBroken, [] { return API_ModifyVID(kUsb, 4, 11); }); }, 0, anyFault});
  add({"API_ModifyVlanMac", "API_ModifyVlanMac", MachineKind::Default, [] { gates::SelectWithCleanFiles(kUsb); },
       [] {
         return gates::InOwnDirectory(kContractBroken, [] {
           const uint16_t mac[6] = {0x02, 0x00, 0x4C, 0x12, 0xAB, 0xCD};
           return API_ModifyVlanMac(kUsb, 4, mac);
         });
       },
       0, anyFault});
  // A fault in another device's steps passes that device over; the VLAN
  // adapter is still found, with its id.
  add({"API_GetVID", "API_GetVID", MachineKind::Default, Selected(4), [] { return gates::VlanIdChecked(kContractBroken); },
       0, walkMayStillFind});
  add({"API_VlanDelCustomID", "API_VlanDelCustomID", MachineKind::PreVista, gates::XpCustomIds,
       [] { return API_VlanDelCustomID(); }, 0, anyFault});
  add({"API_GetSimilarAndAvailableAdapters_W", "API_GetSimilarAndAvailableAdapters_W", MachineKind::Default,
       Selected(kPcieRevA),
       [] {
         auto similar = std::make_unique<SimilarAdapters>();
         const int result = API_GetSimilarAndAvailableAdapters_W(similar.get());
         return result == 1 && similar->Count > 2 ? kContractBroken : result;
       },
       0,
       // Devices that cannot be read are passed over.
       anyFault});
  add({"API_ReadbcdDevice", "API_ReadbcdDevice", MachineKind::Default, Selected(kUsb),
       [] {
         const nic::AdapterConfig& config = ModelOf(kUsb).config;
         const int expected = config.usb.hasBcdDevice ? config.usb.bcdDevice : nic::UsbChipBcdDevice(config.chip);
         int bcd = -7;
         int result = API_ReadbcdDevice(&bcd);
         if (result == 1 && bcd != expected) return kContractBroken;
         if (result != 1 && bcd != -7) return kContractBroken;
         return result;
       },
       0,
       // Without the signature setting the default signature is sent.
       [](const FaultPoint& p, int result) { return result == 1 && (VersionProbe(p) || SignatureSetting(p)); }});

  // ------------------------------------------------ packets on the wire
  static const std::vector<uint8_t> kTestData = [] {
    std::vector<uint8_t> data(256);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    return data;
  }();
  add({"DoWriteProcData", "DoWriteProcData", MachineKind::Default, Selected(kPcieRevA),
       [] { return DoWriteProcData(kTestData.data()); }, 0,
       // The diagnostic enable and the prepare request are not looked at;
       // a Windows version that cannot be read gives the older request
       // form, which still reads an address.
       [](const FaultPoint& p, int result) { return result == 1 && PacketPrelude(p); }});
  add({"DoWriteProcData before Vista", "DoWriteProcData", MachineKind::PreVista, Selected(kPcieRevA),
       [] { return DoWriteProcData(kTestData.data()); }, 0,
       [](const FaultPoint& p, int result) { return result == 1 && PacketPrelude(p); }});
  add({"DoReadProcData echoed", "DoReadProcData", MachineKind::Default, EchoedTestFrame,
       [] { return ReadIntoGuardedBuffer(DoReadProcData); }, 0, nullptr});
  add({"DoReadProcData idle wire", "DoReadProcData", MachineKind::Default, Selected(kPcieRevA),
       [] { return ReadIntoGuardedBuffer(DoReadProcData); }, 0, nullptr});
  add({"DoReadProcDataIMD echoed", "DoReadProcDataIMD", MachineKind::Default, EchoedTestFrame,
       [] { return ReadIntoGuardedBuffer(DoReadProcDataIMD); }, 0, nullptr});
  add({"API_SendPacket", "API_SendPacket", MachineKind::Default, Selected(kPcieRevA),
       [] { return API_SendPacket(kTestData.data(), 60); }, 0, nullptr});
  add({"API_PTSendPkt", "API_PTSendPkt", MachineKind::Default, Selected(kPcieRevA),
       [] {
         static const uint8_t peer[6] = {0x02, 0x4E, 0x4C, 0x50, 0x00, 0x01};
         return API_PTSendPkt(1, peer);
       },
       0, [](const FaultPoint& p, int result) { return result == 1 && VersionProbe(p); }});
  add({"APT_PTRecvPkt", "APT_PTRecvPkt", MachineKind::Default, QueuedPeerReply,
       [] {
         uint8_t peer[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
         int kind = -7;
         const int result = APT_PTRecvPkt(peer, &kind, 1);
         if (result != 1 && (kind != -7 || peer[0] != 0xEE)) return kContractBroken;
         if (result == 1 && (kind != 2 || peer[0] != 0x02)) return kContractBroken;
         return result;
       },
       0, nullptr});
  add({"WAVSendPkt", "WAVSendPkt", MachineKind::Default, Selected(kPcieRevA), [] { return WAVSendPkt(1); }, 0,
       // An unreadable address leaves zeros and the frame goes all the same.
       [](const FaultPoint& p, int result) {
         return result == 1 && (PacketPrelude(p) || Request(p, dc::kIoctlQueryOid));
       }});
  add({"API_SetPktFilter", "API_SetPktFilter", MachineKind::Default, Selected(kPcieRevA),
       [] { return API_SetPktFilter(); }, 0,
       [](const FaultPoint& p, int result) { return result == 1 && VersionProbe(p); }});
  add({"API_SendMagicPacket", "API_SendMagicPacket", MachineKind::Default, Selected(kPcieRevA),
       [] {
         static const uint8_t target[6] = {0x00, 0xE0, 0x4C, 0x65, 0x43, 0x21};
         return API_SendMagicPacket(target);
       },
       0, [](const FaultPoint& p, int result) { return result == 1 && PacketPrelude(p); }});
  // Both always answer 1, whatever fails.
  add({"API_IPWakeUP", "API_IPWakeUP", MachineKind::Default, Selected(kPcieRevA),
       [] {
         static const unsigned char ip[4] = {192, 168, 0, 1};
         return API_IPWakeUP(ip);
       },
       1, nullptr});
  add({"API_NetBIOSWakeUP", "API_NetBIOSWakeUP", MachineKind::Default, Selected(kPcieRevA),
       [] { return API_NetBIOSWakeUP("NORVANE-TEST", 12); }, 1, nullptr});
  // ------------------------------------------------ counters and status
  // Each is one query: a success hands over the answer, a failure leaves the
  // caller's buffer as it was. Without the version the request goes in the older layout to a driver
  // of the newer one, whose answer then lands four bytes off: what the call
  // hands over is that answer, right or not.
  auto olderLayoutAnswer = [](const FaultPoint& p) { return VersionProbe(p); };
  auto oneQuery = [olderLayoutAnswer](const FaultPoint& p, int result) {
    return (result == 1 || result == kOtherLayoutAnswer) && olderLayoutAnswer(p);
  };
  auto guardedQuery = [](std::function<int(uint8_t*)> call, size_t bytes, std::function<bool(const uint8_t*)> right) {
    return [call, bytes, right] {
      std::vector<uint8_t> buffer(bytes + 8, 0x5A);
      const int result = call(buffer.data());
      if (std::any_of(buffer.begin() + static_cast<long>(bytes), buffer.end(), [](uint8_t b) { return b != 0x5A; })) {
        return kContractBroken;
      }
      if (result == 1) return right(buffer.data()) ? 1 : kOtherLayoutAnswer;
      return std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0x5A; }) ? result : kContractBroken;
    };
  };
  auto word = [](const uint8_t* at) { return uint32_t(at[0] | at[1] << 8 | at[2] << 16 | uint32_t(at[3]) << 24); };
  add({"API_GetStatistics", "API_GetStatistics", MachineKind::Default, Selected(kPcieRevA),
       guardedQuery([](uint8_t* b) { return API_GetStatistics(b); }, LANORIC_STATISTICS_BYTES,
                    [](const uint8_t* b) { return b[0] == 0x80 && (b[2] | b[3] << 8) == LANORIC_STATISTICS_BYTES; }),
       0, oneQuery});
  add({"API_GetHWStatus", "API_GetHWStatus", MachineKind::Default, Selected(kPcieRevA),
       guardedQuery([](uint8_t* b) { return API_GetHWStatus(reinterpret_cast<int*>(b)); }, 4,
                    [word](const uint8_t* b) { return word(b) == 0; }),
       0, oneQuery});
  add({"API_GetDriverDescription", "API_GetDriverDescription", MachineKind::Default, Selected(kPcieRevA),
       guardedQuery([](uint8_t* b) { return API_GetDriverDescription(b); }, LANORIC_DRIVER_DESCRIPTION_BYTES,
                    [word](const uint8_t* b) { return word(b) == 0 && b[4] == 0x5A && b[49] == 0x5A; }),
       0, oneQuery});
  add({"API_GetTXRetryCount", "API_GetTXRetryCount", MachineKind::Default,
       [] {
         Selected(kPcieRevA)();
         ModelOf(kPcieRevA).framesSentAfterOneCollision = 17;
       },
       guardedQuery([](uint8_t* b) { return API_GetTXRetryCount(reinterpret_cast<int*>(b)); }, 4,
                    [word](const uint8_t* b) { return word(b) == 17; }),
       0, oneQuery});

  // ------------------------------------------------------------ link control
  add({"IsLink", "IsLink", MachineKind::Default, Selected(kPcieRevA),
       guardedQuery([](uint8_t* b) { return IsLink(reinterpret_cast<int*>(b)); }, 4,
                    [word](const uint8_t* b) { return word(b) == dc::kMediaStateConnected; }),
       0, oneQuery});
  add({"API_IsLink", "API_IsLink", MachineKind::Default, Selected(kPcieRevA), [] { return API_IsLink(); }, 0,
       oneQuery});
  add({"API_GetLinkSpeed", "API_GetLinkSpeed", MachineKind::Default, Selected(kPcieRevA),
       guardedQuery([](uint8_t* b) { return API_GetLinkSpeed(reinterpret_cast<unsigned*>(b)); }, 4,
                    [word](const uint8_t* b) { return word(b) == 1000; }),
       0, oneQuery});
  // Only the final readings decide: a step that failed (a PHY write, the
  // chip type, the diagnostic end) may still leave the link at 100, and a
  // failed reading keeps the previous one. A 1 is right exactly when the
  // link is at 100 afterwards.
  add({"API_SetLinkSpeed", "API_SetLinkSpeed", MachineKind::Default, Selected(kPcieRevA),
       [] {
         const int result = API_SetLinkSpeed(100);
         uint32_t speed = 0;
         const bool up = nic::PhyLinkStatus(sim::CurrentMachine().Devices(), ModelOf(kPcieRevA), &speed, nullptr);
         if (result == 1 && !(up && speed == 100)) return kContractBroken;
         return result;
       },
       0, [](const FaultPoint&, int result) { return result == 1; }});
  // 1: register 9 gave 1000; 2: register 4 gave 100, which a failed read of
  // the chip type or of register 9 leads to; the enable and the diagnostic
  // start are not judged.
  add({"API_GetLinkCapability", "API_GetLinkCapability", MachineKind::Default, Selected(kPcieRevA),
       [] {
         int speed = -1;
         const int result = API_GetLinkCapability(&speed);
         if (result == 1 && speed == 1000) return 1;
         if (result == 1 && speed == 100) return 2;
         return result == 0 && speed == 0 ? 0 : kContractBroken;
       },
       0, [](const FaultPoint&, int result) { return result == 1 || result == 2; }});
  for (MachineKind machine : {MachineKind::Default, MachineKind::PreVista}) {
    // Full duplex on success, the caller's value on a failure of the record
    // (0 on a failure of the register read before Vista).
    add({"API_GetDuplexMode", "API_GetDuplexMode", machine, Selected(kPcieRevA),
         [] {
           int mode = -7;
           const int result = API_GetDuplexMode(&mode);
           if (result == 1) return mode == 2 ? 1 : kOtherLayoutAnswer;
           return mode == -7 || mode == 0 ? result : kContractBroken;
         },
         0,
         [](const FaultPoint& p, int result) {
           if (result == kOtherLayoutAnswer) return VersionProbe(p);
           return result == 1 && (VersionProbe(p) || SignatureSetting(p));
         }});
  }
  add({"API_NWAYReStart", "API_NWAYReStart", MachineKind::Default, Selected(kPcieRevA),
       [] { return API_NWAYReStart(); }, 0, oneQuery});
  add({"API_IsMDIX", "API_IsMDIX", MachineKind::Default,
       [] {
         Selected(kPcieRevA)();
         ModelOf(kPcieRevA).phy.config.mdix = true;
       },
       [] { return API_IsMDIX(); }, 0, [](const FaultPoint& p, int result) {
         return result == 1 && (VersionProbe(p) || SignatureSetting(p));
       }});
  // A table: nothing to fail.
  add({"API_ChkPcieAndGiga", "API_ChkPcieAndGiga", MachineKind::Default, nullptr,
       [] { return API_ChkPcieAndGiga(30) == 3 && API_ChkPcieAndGiga(65) == 0 ? 1 : kContractBroken; }, 1, nullptr});

  // --------------------------------------------------------- adapter identity
  // rev-b: chip type 41 gives class 4, its device id 0x4A50 class 2.
  // 1: every field right; 2: the record was not read (class 0, all ones),
  // which any fault after the address may cause; 3: the class came from
  // the ids because the chip type could not be read.
  add({"API_GetAdapterInfo", "API_GetAdapterInfo", MachineKind::Default, Selected(kPcieRevB),
       [] {
         AdapterInfo info;
         std::memset(&info, 0x33, sizeof info);
         const int result = API_GetAdapterInfo(&info);
         const bool macRight = std::memcmp(info.MacAddress, AdapterOf(kPcieRevB).mac.data(), 6) == 0;
         if (result == 0) return info.MacAddress[0] == 0x33 && info.AdapterClass == 0x33333333u ? 0 : kContractBroken;
         if (result != 1 || info.Reserved[0] != 0x33) return kContractBroken;
         if (!macRight) return kOtherLayoutAnswer;
         if (info.AdapterClass == 0 && info.DeviceId == 0xFFFF && info.Values[4] == 0xFFFFFFFFu) return 2;
         if (info.DeviceId != 0x4A50 || info.VendorId != 0x7D2E) return kOtherLayoutAnswer;
         return info.AdapterClass == 4 ? 1 : info.AdapterClass == 2 ? 3 : kContractBroken;
       },
       0,
       [](const FaultPoint& p, int result) {
         if (result == 2 || (result == kOtherLayoutAnswer && VersionProbe(p))) return true;
         const bool chipType = (Request(p, dc::kIoctlQueryOid) &&
                                (p.oid == dc::kOidReadMacRegisterPcie || p.oid == dc::kOidDiagEnablePcie)) ||
                               (p.op == gates::kAllocation && p.where.find("CurrentChipType") != std::string::npos);
         if (result == 3) return chipType || VersionProbe(p) || SignatureSetting(p);
         return result == 1 && (VersionProbe(p) || SignatureSetting(p));
       }});
  add({"API_KWGetAdapterInfo", "API_KWGetAdapterInfo", MachineKind::Default, Selected(kPcieRevB),
       guardedQuery([](uint8_t* b) { return API_KWGetAdapterInfo(b); }, LANORIC_ADAPTER_IDENTITY_BYTES,
                    [](const uint8_t* b) { return (b[24] | b[25] << 8) == 0x4A50; }),
       0, oneQuery});
  add({"API_GetDID", "API_GetDID", MachineKind::Default, Selected(kPcieRevB),
       guardedQuery([](uint8_t* b) { return API_GetDID(reinterpret_cast<uint16_t*>(b)); }, 2,
                    [](const uint8_t* b) { return (b[0] | b[1] << 8) == 0x4A50; }),
       0, oneQuery});
  add({"API_GetSrcMac", "API_GetSrcMac", MachineKind::Default, Selected(kPcieRevB),
       guardedQuery([](uint8_t* b) { return API_GetSrcMac(b); }, 6,
                    [](const uint8_t* b) { return std::memcmp(b, AdapterOf(kPcieRevB).mac.data(), 6) == 0; }),
       0, oneQuery});
  add({"API_GetGuid", "API_GetGuid", MachineKind::Default, Selected(kUsb),
       [] {
         LanoricWChar guid[LANORIC_GUID_CHARS] = {};
         const int result = API_GetGuid(guid);
         return result == 1 && std::u16string(guid) != AdapterOf(kUsb).guid ? kContractBroken : result;
       },
       0, nullptr});
  add({"API_GetConnName_W", "API_GetConnName_W", MachineKind::Default, Selected(kPcieRevA),
       [] {
         LanoricWChar name[LANORIC_CONNECTION_NAME_CHARS] = {};
         const int result = API_GetConnName_W(name);
         return result == 1 && std::u16string(name) != AdapterOf(kPcieRevA).connectionName ? kContractBroken : result;
       },
       0, nullptr});
  auto narrowRead = [](int (*call)(char*), std::u16string expected) {
    return [call, expected] {
      char text[LANORIC_CONNECTION_VALUE_A_BYTES + 8];
      std::memset(text, 0x5A, sizeof text);
      const int result = call(text);
      if (text[LANORIC_CONNECTION_VALUE_A_BYTES] != 0x5A) return kContractBroken;
      if (result != 1) return text[0] == 0x5A ? result : kContractBroken;
      return std::string(text) == std::string(expected.begin(), expected.end()) ? 1 : kContractBroken;
    };
  };
  add({"API_GetConnName_A", "API_GetConnName_A", MachineKind::Default, Selected(kPcieRevA),
       narrowRead(API_GetConnName_A, AdapterOf(kPcieRevA).connectionName), 0, nullptr});
  // The USB adapter's instance id fits the 50 bytes.
  add({"API_GetPnpInstanceID_A", "API_GetPnpInstanceID_A", MachineKind::Default, Selected(kUsb),
       narrowRead(API_GetPnpInstanceID_A, AdapterOf(kUsb).pnpInstanceId), 0, nullptr});
  // 1: the adapter's address; 2: left as it was (Vista and later, when the
  // IP helper's list cannot be read); 3: 0.0.0.0 (before Vista, when a
  // value or the media state cannot be read).
  for (MachineKind machine : {MachineKind::Default, MachineKind::PreVista}) {
    add({"API_GetIPAddress", "API_GetIPAddress", machine,
         [] {
           Selected(kPcieRevA)();
           const std::u16string guid = AdapterOf(kPcieRevA).guid;
           for (sim::IpAdapterFact& fact : sim::CurrentMachine().IpAdapters()) {
             if (fact.adapterName == std::string(guid.begin(), guid.end())) fact.ipAddress = "192.0.2.5";
           }
           sim::CurrentMachine().Registry().SetMultiString(
               u"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\" + guid, u"IPAddress",
               {u"192.0.2.5"});
         },
         [] {
           uint8_t ip[4] = {9, 9, 9, 9};
           const int result = API_GetIPAddress(ip);
           if (result == 0) return ip[0] == 9 ? 0 : kContractBroken;
           if (ip[0] == 192 && ip[1] == 0 && ip[2] == 2 && ip[3] == 5) return 1;
           if (ip[0] == 9 && ip[3] == 9) return 2;
           return (ip[0] | ip[1] | ip[2] | ip[3]) == 0 ? 3 : kContractBroken;
         },
         0,
         [machine](const FaultPoint& p, int result) {
           if (machine == MachineKind::Default) {
             if (result == 2) return p.op == "GetAdaptersInfo" || p.op == gates::kAllocation || VersionProbe(p);
             return result == 1 && VersionProbe(p);
           }
           if (result == 3) {
             return p.op == "RegQueryValueExW" || Request(p, dc::kIoctlQueryOid) || p.op == gates::kAllocation ||
                    VersionProbe(p);
           }
           // A DHCP flag that cannot be read is taken as a static address.
           return result == 1 && (VersionProbe(p) || (p.op == "RegQueryValueExW" && !p.persistent));
         }});
  }
  // ------------------------------------------------------- Green Ethernet
  // A failed PHY access is not reported: a status read whose registers
  // could not be read reports the feature inactive (0), a switch whose
  // writes failed still answers 1. Only the link query decides a refusal.
  auto mediaQuery = [](const FaultPoint& p) {
    return Request(p, dc::kIoctlQueryOid) && p.oid == dc::OID_GEN_MEDIA_CONNECT_STATUS;
  };
  add({"GetGFStatus", "GetGFStatus", MachineKind::Default,
       [] {
         Selected(kPcieRevB)();
         ASSERT_EQ(EnableGreenFeature(), 1);
       },
       [] { return GetGFStatus(); }, -1,
       [](const FaultPoint&, int result) { return result == 0 || result == 1; }});
  add({"EnableGreenFeature", "EnableGreenFeature", MachineKind::Default, Selected(kPcieRevB),
       [] { return EnableGreenFeature(); }, 0,
       [mediaQuery](const FaultPoint& p, int result) { return result == 1 && !mediaQuery(p); }});
  add({"DisableGreenFeature", "DisableGreenFeature", MachineKind::Default, Selected(kPcieRevB),
       [] { return DisableGreenFeature(); }, 1, nullptr});

  // ---------------------------------------------------- cable diagnostics
  // No single failure can make all twenty selection attempts fail, and a
  // failed PHY access is not reported: the measurement completes with what
  // was read. What a fault may not do is leave an entry that no status or
  // distance could be.
  auto cableRow = [](const char* label, bool linkUp) {
    return SweepRow{label, "API_GetCableStatus", MachineKind::Default,
                    [linkUp] {
                      Selected(kPcieRevB)();
                      if (!linkUp) nic::PhySetPartner(sim::CurrentMachine().Devices(), ModelOf(kPcieRevB), 0);
                    },
                    [] {
                      int values[8] = {7, 7, 7, 7, 7, 7, 7, 7};
                      const int result = API_GetCableStatus(values);
                      for (int pair = 0; pair < 4; ++pair) {
                        const int code = values[pair], distance = values[4 + pair];
                        if (code < 0 || code > 7 || code == 5) return kContractBroken;
                        if (distance < -1 || distance > 200) return kContractBroken;
                      }
                      return result;
                    },
                    0, [](const FaultPoint&, int result) { return result == 1; }};
  };
  add(cableRow("API_GetCableStatus", false));
  add(cableRow("API_GetCableStatus_link_up", true));
  // ---------------------------------------------------- driver installation
  // Whatever fails, the installers answer 1 and the process ends up in the
  // directory it was in, except when the change back is what fails.
  struct Installer {
    const char* name;
    int (*install)();
  };
  for (const Installer& installer : {Installer{"API_InstallProtDrv", API_InstallProtDrv},
                                     Installer{"API_InstallVLANDrv", API_InstallVLANDrv},
                                     Installer{"API_InstallTeamDrv", API_InstallTeamDrv}}) {
    for (MachineKind machine : {MachineKind::Default, MachineKind::PreVista}) {
      add({installer.name, installer.name, machine, gates::UseGatesInstallHost,
           [install = installer.install] {
             const int result = gates::InstallFrom(gates::InstallCallerDirectory(), install, kContractBroken);
             // The rows after this one run from the test program itself.
             sim::SetProgramWindowsPath(u"");
             return result;
           },
           1,
           [](const FaultPoint& p, int result) {
             return result == gates::kDirectoryNotRestored && p.op == "SetCurrentDirectoryW" && p.occurrence == 2;
           }});
    }
  }

  // ---------------------------------------------------------- power saving
  // The first controller's settings are on; any fault leaves the call's
  // answer at 1 and each saved state one the record knows.
  auto powerSettingsOn = [] {
    const sim::AdapterSpec& adapter = sim::CurrentMachine().GetScenario().adapters[kPcieRevA];
    const std::u16string key = u"SYSTEM\\CurrentControlSet\\Control\\Class\\" + adapter.driverKey;
    for (const char16_t* name : {u"EEE", u"EnableGreenEthernet", u"GreenEthernet", u"*RSS"}) {
      sim::CurrentMachine().Registry().SetString(key, name, u"1");
    }
  };
  auto powerId = [] {
    // Vista and later compare the instance id, earlier systems the
    // matching id; both begin with the bus name.
    static const std::u16string kPci = u"PCI\\VEN_";
    static const std::u16string kPciLower = u"pci\\ven_";
    const bool earlier = sim::CurrentMachine().Os().versionMajor < 6;
    return reinterpret_cast<const LanoricWChar*>(earlier ? kPciLower.c_str() : kPci.c_str());
  };
  for (MachineKind machine : {MachineKind::Default, MachineKind::PreVista}) {
    add({"API_DisableSaveElectric", "API_DisableSaveElectric", machine, powerSettingsOn,
         [powerId] {
           uint8_t saved[4] = {7, 7, 7, 7};
           const int result = API_DisableSaveElectric(powerId(), saved);
           for (int slot = 0; slot < 3; ++slot) {
             if (saved[slot] > 2 && saved[slot] != 7) return kContractBroken;
           }
           return saved[3] == 7 ? result : kContractBroken;
         },
         1, nullptr});
    add({"API_RecoverySaveElectric", "API_RecoverySaveElectric", machine, powerSettingsOn,
         [powerId] {
           const uint8_t saved[3] = {0, 1, 2};
           return API_RecoverySaveElectric(powerId(), saved);
         },
         1, nullptr});
  }

  // ---------------------------------------------------------------- digest
  // A success hands over the digest of the bytes; a failure leaves the
  // caller's text as it was.
  add({"API_Encrypt2Hash", "API_Encrypt2Hash", MachineKind::Default, nullptr,
       [] {
         const int length = 3;
         LanoricWChar text[34];
         std::fill(std::begin(text), std::end(text), LanoricWChar{0x5A5A});
         const int result = API_Encrypt2Hash(reinterpret_cast<const uint8_t*>("abc"), &length, text);
         const std::string expected = "900150983cd24fb0d6963f7d28e17f72";
         if (text[33] != 0x5A5A) return kContractBroken;
         for (size_t i = 0; i <= expected.size(); ++i) {
           const LanoricWChar want = i < expected.size() ? static_cast<LanoricWChar>(expected[i]) : 0;
           if (result == 1 && text[i] != want) return kContractBroken;
           if (result != 1 && text[i] != 0x5A5A) return kContractBroken;
         }
         return result;
       },
       0,
       // A missing key set is created on the second try.
       [](const FaultPoint& p, int result) {
         return result == 1 && p.op == "CryptAcquireContextW" && p.error == os::NTE_BAD_KEYSET && !p.persistent;
       }});

  // ------------------------------------------------------ protocol bindings
  // The checks run the bind tool and exchange files with it in the gates'
  // own directory. A fault in the driver-generation probe changes the keep
  // set, not the outcome: the lists are still made.
  auto checkAccepts = [](const FaultPoint& p, int result) { return result == 1 && VersionProbe(p); };
  // KwnChkbind_Ptl lists the adapters first: a listing that fails leaves
  // fewer adapters to check, and the pass still runs.
  auto vendorAccepts = [](const FaultPoint& p, int result) {
    if (result != 1) return false;
    if (p.op == gates::kAllocation) {
      return p.where.find("API_GetAdapterList_W") != std::string::npos ||
             p.where.find("API_SetCurrAdaptIdx") != std::string::npos || VersionProbe(p);
    }
    return p.op != "CreateProcessW" && p.op != "WaitForSingleObject" && p.op != "GetExitCodeProcess";
  };
  // The Unbind functions ignore the check pass's result: a single failed
  // start or wait in the pass leaves the disable run to decide, and a
  // success is right when that run was made (the verify below).
  auto unbindAccepts = [](const FaultPoint& p, int result) {
    return result == 1 && (VersionProbe(p) || (!p.persistent && p.op != gates::kAllocation));
  };
  auto disableRan = [](int result) {
    if (result != 1) return result;
    auto process = sim::Processes(sim::CurrentMachine()).Latest(u"kwnbind.exe");
    const bool ran = process != nullptr && process->state == sim::ProcessRecord::State::Exited &&
                     process->run.commandLine == u"kwnbind.exe /mub /b newubnd.txt";
    return ran ? result : kContractBroken;
  };
  static const std::u16string kTeamIds = AdapterOf(kPcieRevA).guid + u'\0' + AdapterOf(kPcieRevB).guid + u'\0' + u'\0';
  auto teamIds = [] { return reinterpret_cast<const LanoricWChar*>(kTeamIds.c_str()); };
  auto inDirectory = [](int (*call)()) {
    return [call] { return gates::InOwnDirectory(kContractBroken, call); };
  };
  // Every run starts without the work files an earlier run left, so that
  // it reads and allocates as the clean call did.
  auto clearWorkFiles = [] {
    for (const char* name : {"pt.txt", "bsts.txt", "ubndis.txt", "bndis.txt", "chkbndisf.txt", "newubnd.txt", "newbind.txt"}) {
      std::error_code ignored;
      std::filesystem::remove(std::filesystem::path(gates::EphyDirectory()) / name, ignored);
    }
  };
  auto selectedInDirectory = [clearWorkFiles] {
    clearWorkFiles();
    Selected(kPcieRevA)();
  };
  for (MachineKind machine : {MachineKind::Default, MachineKind::PreVista}) {
    add({"Chkbind_Ptl", "Chkbind_Ptl", machine, selectedInDirectory, inDirectory(&Chkbind_Ptl), 0, checkAccepts});
    add({"Unbind_Ptl", "Unbind_Ptl", machine, selectedInDirectory, inDirectory(&Unbind_Ptl), 0, unbindAccepts,
         disableRan});
    add({"ChkbindTeaming_Ptl", "ChkbindTeaming_Ptl", machine, selectedInDirectory,
         [teamIds] { return gates::InOwnDirectory(kContractBroken, [&] { return ChkbindTeaming_Ptl(teamIds()); }); }, 0,
         checkAccepts});
    add({"UnbindTeaming_Ptl", "UnbindTeaming_Ptl", machine, selectedInDirectory,
         [teamIds] { return gates::InOwnDirectory(kContractBroken, [&] { return UnbindTeaming_Ptl(teamIds()); }); }, 0,
         unbindAccepts, disableRan});
  }
  add({"KwnChkbind_Ptl", "KwnChkbind_Ptl", MachineKind::Default, selectedInDirectory, inDirectory(&KwnChkbind_Ptl), 0,
       vendorAccepts});
  add({"KwnUnbind_Ptl", "KwnUnbind_Ptl", MachineKind::Default, selectedInDirectory, inDirectory(&KwnUnbind_Ptl), 0,
       [vendorAccepts, unbindAccepts](const FaultPoint& p, int result) {
         return vendorAccepts(p, result) || unbindAccepts(p, result);
       },
       disableRan});
  add({"bind_Ptl", "bind_Ptl", MachineKind::Default,
       [clearWorkFiles] {
         clearWorkFiles();
         Selected(kPcieRevA)();
         ASSERT_EQ(gates::InOwnDirectory(kContractBroken, &Unbind_Ptl), 1);
       },
       inDirectory(&bind_Ptl), 0, nullptr});
  // ------------------------------------------- network configuration
  // The HRESULT exports answer 1 for a success that handed out an object
  // (0 for a failure that handed out none); the row releases what it got
  // and stops COM again, so that nothing stays alive.
  auto startCom = [] { ASSERT_EQ(os::CoInitialize(nullptr), os::S_OK); };
  add({"HrGetINetCfg", "HrGetINetCfg", MachineKind::Default, startCom,
       [] {
         void* netCfg = reinterpret_cast<void*>(1);
         const int32_t hr = HrGetINetCfg(1, &netCfg);
         int result = hr == os::S_OK && netCfg != nullptr ? 1 : hr < 0 && netCfg == nullptr ? 0 : kContractBroken;
         if (result == 1 && HrReleaseINetCfg(1, netCfg) != os::S_OK) result = kContractBroken;
         os::CoUninitialize();
         return result;
       },
       0, nullptr});
  // The configuration object the two calls below work on is made in the
  // call, so that the call leaves nothing alive.
  auto withConfiguration = [](int (*use)(void* netCfg)) {
    return [use] {
      void* netCfg = nullptr;
      int result = 0;
      if (HrGetINetCfg(1, &netCfg) == os::S_OK) result = use(netCfg);
      os::CoUninitialize();
      return result;
    };
  };
  add({"HrReleaseINetCfg", "HrReleaseINetCfg", MachineKind::Default, startCom,
       withConfiguration([](void* netCfg) { return HrReleaseINetCfg(1, netCfg) == os::S_OK ? 1 : 0; }), 0, nullptr});
  add({"HrFindInstance", "HrFindInstance", MachineKind::Default, startCom, withConfiguration([](void* netCfg) {
         const std::optional<os::GUID> guid = sim::ParseGuid(AdapterOf(kPcieRevB).guid);
         LanoricGuid record{};
         std::memcpy(&record, &*guid, sizeof record);
         void* component = nullptr;
         const int32_t hr = HrFindInstance(netCfg, &record, &component);
         int result = hr == os::S_OK && component != nullptr ? 1 : component == nullptr ? 0 : kContractBroken;
         if (component != nullptr) static_cast<os::IUnknown*>(component)->Release();
         HrReleaseINetCfg(1, netCfg);
         return result;
       }),
       0, nullptr});
  // The team's virtual adapter carries TCP/IP; a success has disabled it.
  add({"EnableBindings", "EnableBindings", MachineKind::Default, nullptr,
       [] {
         const std::optional<os::GUID> guid = sim::ParseGuid(AdapterOf(3).guid);
         LanoricGuid record{};
         std::memcpy(&record, &*guid, sizeof record);
         return EnableBindings(0, &record, reinterpret_cast<const LanoricWChar*>(u"ms_tcpip"));
       },
       0, nullptr, [](int result) {
         const sim::NetBindingPath* path = sim::CurrentMachine().NetCfg().FindPath(u"ms_tcpip", AdapterOf(3).guid);
         if (path == nullptr) return kContractBroken;
         return (result == 1) == !path->enabled ? result : kContractBroken;
       }});
  // ------------------------------------------------------------ self-tests
  // The diagnostic enable some of them send first is not judged.
  auto enableStep = [](const FaultPoint& p) {
    return (Request(p, dc::kIoctlQueryOid) && (p.oid == dc::kOidDiagEnablePcie || p.oid == dc::kOidDiagEnableUsb)) ||
           (p.op == gates::kAllocation && p.where.find("API_EnableKWNDiag") != std::string::npos);
  };
  for (MachineKind machine : {MachineKind::Default, MachineKind::PreVista}) {
    // The tested word holds its value again after a pass (the scratch word
    // of older systems, the driver's own word on Vista and later).
    add({"API_EEPROMTest", "API_EEPROMTest", machine, Selected(kPcieRevA),
         [] {
           uint16_t words[nic::kEepromMaxWords];
           std::memcpy(words, ModelOf(kPcieRevA).eeprom.words, sizeof words);
           const int result = API_EEPROMTest();
           const bool same = std::memcmp(words, ModelOf(kPcieRevA).eeprom.words, sizeof words) == 0;
           return (result == 1 && !same) ? kContractBroken : result;
         },
         0,
         // Without the version the test takes the other system's path,
         // which also passes on this part.
         [enableStep](const FaultPoint& p, int result) {
           return result == 1 && (VersionProbe(p) || SignatureSetting(p) || enableStep(p));
         }});
  }
  // A pass leaves register 0x0C as it was; every access must go through.
  add({"API_MacRegisterTest", "API_MacRegisterTest", MachineKind::Default, Selected(kPcieRevA),
       [] {
         uint32_t before = 0, after = 0;
         nic::ReadMacRegister(sim::CurrentMachine().Devices(), kPcieRevA, 0x0C, 4, &before);
         const int result = API_MacRegisterTest();
         nic::ReadMacRegister(sim::CurrentMachine().Devices(), kPcieRevA, 0x0C, 4, &after);
         return (result == 1 && after != before) ? kContractBroken : result;
       },
       0, [](const FaultPoint& p, int result) { return result == 1 && (VersionProbe(p) || SignatureSetting(p)); }});
  // Chip type 5 runs no RAM code: 1 whatever fails (a chip type that cannot
  // be read is 0, which needs none either).
  add({"CheckHwRamCodeVer", "CheckHwRamCodeVer", MachineKind::Default, Selected(kPcieRevA),
       [] { return CheckHwRamCodeVer(); }, 0, [](const FaultPoint&, int result) { return result == 1; }});
  add({"CleanISRCounter", "CleanISRCounter", MachineKind::Default, Selected(kPcieRevA),
       [] {
         const int result = CleanISRCounter();
         return (result == 1 && ModelOf(kPcieRevA).spaces.interruptCount != 0) ? kContractBroken : result;
       },
       0, [](const FaultPoint& p, int result) { return result == 1 && VersionProbe(p); }});
  // The count answered is the driver's.
  add({"GetISRCounter", "GetISRCounter", MachineKind::Default,
       [] {
         Selected(kPcieRevA)();
         ModelOf(kPcieRevA).spaces.interruptCount = 3;
       },
       [] { return GetISRCounter(); }, -1,
       // Without the version the request takes the other form, whose count
       // the driver puts elsewhere.
       [](const FaultPoint& p, int) { return VersionProbe(p); }});
  // One interrupt is counted; a trigger write that fails raises none.
  add({"SWISRTest", "SWISRTest", MachineKind::Default, Selected(kPcieRevA), [] { return SWISRTest(); }, -1,
       [enableStep](const FaultPoint& p, int result) {
         const bool trigger = (Request(p, dc::kIoctlQueryOid) && p.oid == dc::kOidWriteMacRegisterPcie) ||
                              (p.op == gates::kAllocation && p.where.find("WriteMacRegister") != std::string::npos);
         // Without the version the trigger takes the other form and raises nothing.
         if (result == 0) return trigger || VersionProbe(p);
         return result == 1 && (VersionProbe(p) || SignatureSetting(p) || enableStep(p));
       }});
  // Without the version the pattern requests take the other system's form:
  // on Vista and later the driver then reads and answers at other offsets,
  // so a success may carry other bytes (kOtherForm), never otherwise.
  constexpr int kOtherForm = 7777;
  for (MachineKind machine : {MachineKind::Default, MachineKind::PreVista}) {
    add({"WakeupPtnRwTestLen", "WakeupPtnRwTestLen", machine, Selected(kPcieRevA),
         [] {
           const int result = WakeupPtnRwTestLen();
           return (result != -1 && result != static_cast<int>(nic::kWakePatternTestBytes)) ? kOtherForm : result;
         },
         -1,
         [enableStep](const FaultPoint& p, int result) {
           if (result == kOtherForm) return VersionProbe(p);
           return result == static_cast<int>(nic::kWakePatternTestBytes) &&
                  (VersionProbe(p) || SignatureSetting(p) || enableStep(p));
         }});
    // A success stores the pattern; a failure is reported.
    add({"WakeupPtnWrite", "WakeupPtnWrite", machine, Selected(kPcieRevA),
         [] {
           const uint8_t pattern[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
           const int result = WakeupPtnWrite(pattern, sizeof pattern);
           const bool stored = std::memcmp(ModelOf(kPcieRevA).selfTest.wakePattern, pattern, sizeof pattern) == 0;
           return (result == 1 && !stored) ? kOtherForm : result;
         },
         0, [](const FaultPoint& p, int result) { return (result == 1 || result == kOtherForm) && VersionProbe(p); }});
    // A success fills the caller's buffer; a failure leaves it alone.
    add({"WakeupPtnRead", "WakeupPtnRead", machine,
         [] {
           Selected(kPcieRevA)();
           for (uint32_t i = 0; i < 16; ++i) ModelOf(kPcieRevA).selfTest.wakePattern[i] = static_cast<uint8_t>(0x30 + i);
         },
         [] {
           uint8_t out[16];
           std::memset(out, 0xEE, sizeof out);
           const int result = WakeupPtnRead(out, sizeof out);
           const bool filled = std::memcmp(out, ModelOf(kPcieRevA).selfTest.wakePattern, sizeof out) == 0;
           const bool untouched = std::all_of(out, out + sizeof out, [](uint8_t b) { return b == 0xEE; });
           if (result != 1 && !untouched) return kContractBroken;
           return (result == 1 && !filled) ? kOtherForm : result;
         },
         0, [](const FaultPoint& p, int result) { return (result == 1 || result == kOtherForm) && VersionProbe(p); }});
  }
  // ---------------------------------------------- the loopback self-tests
  // Each judges only what came back through its loop; the answers of its
  // set-up, diagnostic and closing requests are not looked at. So a fault
  // in one of those may leave the result 1, and that is right only when the
  // frames (or the interrupt) really came back: the call checks that on the
  // model and answers kContractBroken for a 1 without them. Every other
  // fault must give 0.
  const auto framesBack = [] {
    const nic::AdapterState& model = ModelOf(kPcieRevA);
    return model.framesReceived + nic::FrameCounters(sim::CurrentMachine().Devices(), kPcieRevA)->broadcastFramesReceived;
  };
  const auto judged = [framesBack](int (*test)(), uint64_t frames) {
    return [framesBack, test, frames] {
      const uint64_t before = framesBack();
      const int result = test();
      return (result == 1 && framesBack() - before < frames) ? kContractBroken : result;
    };
  };
  const auto withPlug = [] {
    Selected(kPcieRevA)();
    nic::WireConfig wire = ModelOf(kPcieRevA).config.wire;
    wire.loopbackPlug = true;
    ASSERT_EQ(nic::SetWire(sim::CurrentMachine().Devices(), kPcieRevA, wire), 0u);
  };
  const auto anyPass = [](const FaultPoint&, int result) { return result == 1; };
  for (MachineKind machine : {MachineKind::Default, MachineKind::PreVista}) {
    const bool xp = machine == MachineKind::PreVista;
    add({xp ? "API_LoopbackTest before Vista" : "API_LoopbackTest", "API_LoopbackTest", machine, Selected(kPcieRevA),
         judged(API_LoopbackTest, 1), 0, anyPass});
    add({xp ? "API_PHYLoopbackTest before Vista" : "API_PHYLoopbackTest", "API_PHYLoopbackTest", machine,
         Selected(kPcieRevA), judged(API_PHYLoopbackTest, 1), 0, anyPass});
    add({xp ? "CDMISRTest before Vista" : "CDMISRTest", "CDMISRTest", machine, Selected(kPcieRevA),
         [] {
           const int result = CDMISRTest();
           return (result == 1 && ModelOf(kPcieRevA).spaces.interruptCount == 0) ? kContractBroken : result;
         },
         0, anyPass});
  }
  add({"API_DMABlockTest", "API_DMABlockTest", MachineKind::Default, Selected(kPcieRevA), judged(API_DMABlockTest, 3),
       0, anyPass});
  add({"API_FIFOTest", "API_FIFOTest", MachineKind::Default, Selected(kPcieRevA), judged(API_FIFOTest, 64), 0,
       anyPass});
  add({"API_SimpleMDILoopbackTest through a plug", "API_SimpleMDILoopbackTest", MachineKind::Default, withPlug,
       judged(API_SimpleMDILoopbackTest, 3000), 0, anyPass});
  // Without a plug the first exchange finds nothing: 0 whatever fails.
  add({"API_SimpleMDILoopbackTest without a plug", "API_SimpleMDILoopbackTest", MachineKind::Default,
       Selected(kPcieRevA), [] { return API_SimpleMDILoopbackTest(); }, 0, nullptr});
  // A success is the driver's: the filter it holds afterwards is the one set.
  add({"API_SetPktFilterType", "API_SetPktFilterType", MachineKind::Default, Selected(kPcieRevA),
       [] {
         const int result = API_SetPktFilterType(0x21);
         const uint32_t filter = nic::FramePath(sim::CurrentMachine().Devices(), kPcieRevA)->packetFilter;
         return (result == 1 && filter != 0x21) ? kContractBroken : result;
       },
       0, nullptr});
  // ----------------------------------------- MDI loopback and external loopback
  // Start and Finish report nothing: the gate is that nothing stays open and
  // the library stays usable whatever fails.
  add({"MDILoopbackTestStart", "MDILoopbackTestStart", MachineKind::Default, Selected(kPcieRevB),
       [] {
         MDILoopbackTestStart();
         return 1;
       },
       0, [](const FaultPoint&, int result) { return result == 1; }});
  add({"MDILoopbackTestFinish", "MDILoopbackTestFinish", MachineKind::Default,
       [] {
         Selected(kPcieRevB)();
         MDILoopbackTestStart();
       },
       [] {
         MDILoopbackTestFinish();
         return 1;
       },
       0, [](const FaultPoint&, int result) { return result == 1; }});
  // A burst passes (1 here) only when the requests it is judged by all
  // went through: a fault in one of them, the start write or its event
  // must show; a fault elsewhere (the filter, the diagnostic enable, the PHY
  // status read of a chip whose default speed is whatever it links at, a
  // wait the burst does not need) may leave a pass. Whatever the result,
  // the driver's send mode is off afterwards unless a request to switch it
  // off was the one that failed.
  auto judgedBy = [](const FaultPoint& p) {
    const bool counter = p.oid == dc::OID_GEN_XMIT_OK || p.oid == dc::OID_GEN_RCV_OK ||
                         p.oid == dc::OID_GEN_DIRECTED_BYTES_XMIT || p.oid == dc::OID_GEN_DIRECTED_BYTES_RCV ||
                         p.oid == dc::OID_GEN_RCV_ERROR || p.oid == dc::OID_GEN_RCV_CRC_ERROR ||
                         p.oid == dc::OID_GEN_RCV_NO_BUFFER || p.oid == 0x01010102;
    const bool testMode = (p.oid & 0xFFFFFF00u) == 0xFF4A3000u;
    // An allocation refused inside one of the library's requests fails
    // that request, as its DeviceIoControl would; those are judged above.
    return p.op == "WriteFile" || p.op == "CreateEventW" || (p.op == "DeviceIoControl" && (counter || testMode));
  };
  add({"API_MDILoopbackTest", "API_MDILoopbackTest", MachineKind::Default, Selected(kPcieRevA),
       [] {
         const int result = API_MDILoopbackTest(0, 0, 0, 0, 1);
         return result == 0 ? 1 : 0;
       },
       0, [judgedBy](const FaultPoint& p, int result) { return result == 1 && !judgedBy(p); },
       [](int result) {
         if (ModelOf(kPcieRevA).hwTest.sendMode && result == 1) return kContractBroken;
         return result;
       }});
  add({"SetSendandRcvMode", "SetSendandRcvMode", MachineKind::Default,
       [] {
         Selected(kPcieRevA)();
         const uint32_t on = 1;
         ASSERT_EQ(API_SetOID(dc::kOidHwTestSetSendMode, &on, sizeof on), 1);
       },
       [] {
         const int result = SetSendandRcvMode();
         if (result == 1 && ModelOf(kPcieRevA).hwTest.sendMode) return kContractBroken;
         return result;
       },
       0, nullptr});
  // With a plug the frame comes back. The result says only whether the
  // 256 bytes returned through the plug, which no fault can fake: a pass
  // under a fault (in the bind tool's runs and their waits, the filter, the
  // PHY set-up, a write whose wait failed after the frame left) is the frame
  // truly back; the gate here is what is left open and a usable library.
  add({"API_eLoopbackTest", "API_eLoopbackTest", MachineKind::Default,
       [clearWorkFiles] {
         clearWorkFiles();
         Selected(kPcieRevA)();
         nic::WireConfig wire = ModelOf(kPcieRevA).config.wire;
         wire.loopbackPlug = true;
         ASSERT_EQ(nic::SetWire(sim::CurrentMachine().Devices(), kPcieRevA, wire), 0u);
         ModelOf(kPcieRevA).phy.config.autonegMs = 50;
       },
       [] { return gates::InOwnDirectory(kContractBroken, [] { return API_eLoopbackTest(); }); }, 0,
       [](const FaultPoint&, int result) { return result == 1; }});
  return rows;
}

std::vector<std::string> ExportsOfDefFile() {
  std::ifstream def(kSourceRoot / "src/api/lanoric.def");
  std::vector<std::string> exports;
  std::string line;
  bool inExports = false;
  while (std::getline(def, line)) {
    std::string word;
    for (char c : line) {
      if (c != ' ' && c != '\t' && c != '\r') word.push_back(c);
    }
    if (word == "EXPORTS") {
      inExports = true;
    } else if (inExports && !word.empty()) {
      exports.push_back(word);
    }
  }
  return exports;
}

TEST(FaultSweepTable, HasARowForEveryExport) {
  std::set<std::string> covered;
  for (const SweepRow& row : Rows()) covered.insert(row.exportName);
  std::vector<std::string> exports = ExportsOfDefFile();
  ASSERT_FALSE(exports.empty());
  for (const std::string& name : exports) EXPECT_TRUE(covered.count(name)) << name << " has no row in the sweep";
  for (const std::string& name : covered) {
    EXPECT_NE(std::find(exports.begin(), exports.end(), name), exports.end()) << name << " is not an export";
  }
}

TEST(FaultSweepTable, SamplingIsDeterministicAndCoversTheEnds) {
  EXPECT_EQ(gates::SampledPoints(3), (std::vector<size_t>{1, 2, 3}));
  std::vector<size_t> many = gates::SampledPoints(10000);
  EXPECT_EQ(many, gates::SampledPoints(10000));
  ASSERT_GT(many.size(), gates::kEveryUpTo);
  EXPECT_EQ(many[gates::kEveryUpTo - 1], gates::kEveryUpTo);
  EXPECT_EQ(many.back(), 10000u);
  EXPECT_LE(many.size(), gates::kEveryUpTo + gates::kSampledBeyond + 2);
  for (size_t i = 1; i < many.size(); ++i) EXPECT_LT(many[i - 1], many[i]);
}

// One test per row, so that the rows run side by side.
class FaultSweep : public ::testing::TestWithParam<size_t> {
 protected:
  static void TearDownTestSuite() {
    lanoric::ResetProcessState();
    sim::InstallMachine(sim::DefaultScenario());
  }
};

TEST_P(FaultSweep, EveryOperationAndAllocationOfTheCallFails) {
  static const std::vector<SweepRow> kRows = Rows();
  const SweepRow& row = kRows.at(GetParam());
  auto started = std::chrono::steady_clock::now();
  // Reading the program's symbol table is done once for all rows.
  static gates::FaultSweep sweep(ExportsOfDefFile());
  gates::SweepStats stats = sweep.Run(row);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("[ sweep    ] %s on the %s machine: %zu operations, %zu allocations, %zu runs, %.2f s\n",
              row.label.c_str(), row.machine == MachineKind::PreVista ? "pre-Vista" : "default", stats.operations,
              stats.allocations, stats.runs, seconds);
  lanoric::ResetProcessState();
  sim::InstallMachine(sim::DefaultScenario());
}

std::string RowName(const ::testing::TestParamInfo<size_t>& info) {
  static const std::vector<SweepRow> kRows = Rows();
  const SweepRow& row = kRows.at(info.param);
  std::string name;
  for (char c : row.label) name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  if (row.machine == MachineKind::PreVista) name += "_pre_Vista";
  return name;
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultSweep, ::testing::Range<size_t>(0, Rows().size()), RowName);

}  // namespace
