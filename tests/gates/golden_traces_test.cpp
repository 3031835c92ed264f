// The exact trace of each export's call — every driver request with its
// bytes, every sleep, registry write, message box and service start — on the
// built-in machine and on a pre-Vista one, compared with the golden files in
// tests/gates/golden/. An extra request, a missing restore or an extra wait
// shows up as a diff. After an intended change, scripts/update-golden-traces.sh
// rewrites the files (LANORIC_UPDATE_GOLDEN=1) so that the diff is reviewed in
// the commit that causes it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "gates/ephy_directory.h"
#include "gates/team_calls.h"
#include "gates/virtual_adapter_calls.h"
#include "gates/install_host.h"
#include "sim/machine.h"
#include "sim/netcfg_model.h"
#include "sim/nic/device_model.h"
#include "sim/tool_models.h"
#include "sim/scenario.h"
#include "util/process_state.h"

namespace {

namespace dc = driver_contract;

// Both paths are built from __FILE__, so the test finds its sources without depending on the
// working directory as long as the compiler was given an absolute path. CoverEveryExport reads the
// export list below this root.
const std::filesystem::path kSourceRoot = std::filesystem::path(__FILE__).parent_path() / "../..";
// Update mode writes here and the comparison reads here. A .trace file in this directory that no
// table entry accounts for is a failure.
const std::filesystem::path kGoldenDirectory = std::filesystem::path(__FILE__).parent_path() / "golden";

// These indexes serve three lists at once: the scenario's adapters, the device model's adapters
// and the index given to API_SetCurrAdaptIdx. The three orders have to agree, or an entry would
// select one adapter and prepare another.
constexpr int kPcieRevA = 0;
constexpr int kPcieRevB = 1;
constexpr int kUsb = 2;
constexpr int kTeamEntry = 5;  // the team entry follows the five bound adapters on both machines

// One simulated machine on which the whole table runs. The name goes into each golden file's name
// and header line, so renaming a machine orphans its files. The scenario is a function, not a
// value, so that each trace starts from a newly built one.
struct Machine {
  const char* name;
  std::function<sim::Scenario()> scenario;
};

// Each call runs on each machine listed here, so one more row needs a golden file for every entry
// of Calls().
const Machine kMachines[] = {
    {"default", [] { return sim::DefaultScenario(); }},
    {"xp",
     [] {
       // Starts from the default scenario and changes the name and the operating system, so the
       // adapters are the same on both machines. A difference between the two golden files of a
       // call then comes from the Windows release.
       sim::Scenario scenario = sim::DefaultScenario();
       scenario.name = "default-xp";
       sim::ApplyWindowsRelease("xp", &scenario.os);
       return scenario;
     }},
};

// Looks the adapter up in the default scenario even while the xp machine is installed. That holds
// because the xp scenario leaves the adapters as they are. The static scenario keeps the returned
// reference valid after the call, and the index is not range-checked.
const sim::AdapterSpec& AdapterOf(int index) {
  static const sim::Scenario kScenario = sim::DefaultScenario();
  return kScenario.adapters[static_cast<size_t>(index)];
}

void OpenChannel() { API_Open(); }

// The state in which an adapter can be selected by its index: the channel opened first, then the
// list fetched.
void OpenAndList() {
  static AdapterList list;
  // The list is static and would otherwise still hold what the previous table entry left in it.
  std::memset(&list, 0, sizeof list);
  API_Open();
  API_GetAdapterList_W(&list);
}

// Returns the selection as a function instead of doing it. The table is built before a machine is
// installed for the entry, so the work has to wait until TraceOf runs setUp. The index is captured
// by value because the parameter is gone by then.
std::function<void()> Selected(int index) {
  return [index] {
    OpenAndList();
    API_SetCurrAdaptIdx(index);
  };
}

// Two bytes a character, low byte first: W, 1, 0 and a zero character, 8 bytes in all. The exports
// take the length in bytes, so sizeof gives the number they need.
const uint8_t kOsVersionText[] = {'W', 0, '1', 0, '0', 0, 0, 0};

// The selection, then `oid`'s first driver request fails.
std::function<void()> SelectedWithRefused(int index, uint32_t code, uint32_t oid) {
  // The fault is armed after the selection has finished. Armed earlier, it could be used up by a
  // request the selection itself makes, and the call under test would then run without a failure.
  return [index, code, oid] {
    Selected(index)();
    sim::CurrentMachine().Faults().FailDriverRequest(code, oid, 1, os::ERROR_GEN_FAILURE);
  };
}

void UpdateFlash() {
  uint8_t record[74];
  // Counts from 0x80 to 0xC9 over the 74 bytes. Neighbouring bytes differ, so a shifted or cut
  // record is visible in the trace, which a record of equal bytes would hide.
  for (size_t i = 0; i < sizeof record; ++i) record[i] = static_cast<uint8_t>(0x80 + i);
  API_Usb_UpdateFlash(record);
}

void QueryFirmwareInfo() {
  uint8_t info[24];
  // Fills the caller's buffer with 0x40 to 0x57 before the query. An uninitialised buffer could
  // put different bytes into the trace on each run if the request carries them.
  for (size_t i = 0; i < sizeof info; ++i) info[i] = static_cast<uint8_t>(0x40 + i);
  API_Usb_QueryFwInfo(info);
}

void WriteShortTestFrame() {
  uint8_t data[256];
  // Each byte value from 0 to 255 occurs once, at the offset equal to itself, so a misplaced byte
  // in the trace can be read off directly.
  for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(i);
  DoWriteProcData(data);
}

// The bytes read are dropped here. What the golden file checks is the request, its output and its
// timing as recorded by the trace.
void ReadShortTestFrame() {
  uint8_t out[256];
  DoReadProcData(out);
}

// The first adapter selected, its partner echoing, one short test frame sent.
void EchoedShortTestFrame() {
  // Runs as setUp, so the selection and the sent frame lie before the mark and the golden file
  // holds the read alone.
  Selected(kPcieRevA)();
  // Works on a copy of the adapter's wire settings so that everything but the partner stays as the
  // scenario has it. The partner has to echo before the frame is sent, or there would be nothing
  // for the read to collect.
  nic::WireConfig wire = sim::CurrentMachine().Devices().adapters[kPcieRevA].config.wire;
  wire.partner = nic::PartnerMode::Echo;
  nic::SetWire(sim::CurrentMachine().Devices(), kPcieRevA, wire);
  WriteShortTestFrame();
}

void ReadReleaseNumber() {
  int bcd = 0;
  API_ReadbcdDevice(&bcd);
}

void InstallHostInTmp() { gates::UseInstallHost(u"Z:\\tmp"); }

// Takes the export as a function pointer so that the three installer entries share one way of
// being run. It stands in the traced call, while the choice of host program is made in setUp.
void InstallFromRoot(int (*install)()) {
  gates::InstallFrom("/", install, 0);
  sim::SetProgramWindowsPath(u"");
}

// The first controller's power-saving settings, all on.
void PowerSettingsOn() {
  // Writes straight into the simulated registry. As this is setUp, these writes come before the
  // mark, and the registry writes in the golden file are those made by the export.
  const sim::AdapterSpec& adapter = sim::CurrentMachine().GetScenario().adapters[kPcieRevA];
  const std::u16string key = u"SYSTEM\\CurrentControlSet\\Control\\Class\\" + adapter.driverKey;
  // The class key plus the adapter's driverKey is the same key that PowerSavingId reads, so the
  // settings and the identifier belong to one controller.
  for (const char16_t* name : {u"EEE", u"EnableGreenEthernet", u"GreenEthernet", u"*RSS"}) {
    sim::CurrentMachine().Registry().SetString(key, name, u"1");
  }
}

// The first controller's identifier: its instance id, or before Vista its
// matching id.
const LanoricWChar* PowerSavingId() {
  // Static because the caller gets a pointer into it. The pointer holds until the next call, which
  // clears and refills the string.
  static std::u16string id;
  const sim::AdapterSpec& adapter = sim::CurrentMachine().GetScenario().adapters[kPcieRevA];
  const std::u16string key = u"SYSTEM\\CurrentControlSet\\Control\\Class\\" + adapter.driverKey;
  // Vista is major version 6 and XP is 5, so the xp machine takes the MatchingDeviceId value and
  // the default one DeviceInstanceID.
  const bool earlier = sim::CurrentMachine().Os().versionMajor < 6;
  const sim::Registry::Value* value = sim::CurrentMachine().Registry().GetValue(key, earlier ? u"MatchingDeviceId" : u"DeviceInstanceID");
  id.clear();
  // Registry strings are stored as bytes, two to a character. Testing i + 1 against the size skips
  // an odd last byte, and a missing value ends the loop at once and leaves the identifier empty.
  for (size_t i = 0; value != nullptr && i + 1 < value->data.size(); i += 2) {
    // The low byte comes first: the bytes 50 00 give 0x0050, which is P. The shift binds tighter
    // than the bitwise or, so the high byte is moved up before the two are joined.
    const char16_t unit = static_cast<char16_t>(value->data[i] | value->data[i + 1] << 8);
    // The stored data may include its terminator. Stopping here keeps it out of the string, whose
    // length would otherwise count it.
    if (unit == 0) break;
    id.push_back(unit);
  }
  // The API has its own wide character type, so the pointer is only reinterpreted. This relies on
  // that type being 16 bits wide like char16_t.
  return reinterpret_cast<const LanoricWChar*>(id.c_str());
}

// ------------------------------------------------------ protocol bindings
void ClearWorkFiles() {
  // These files lie on the real disk, in the directory the gates share, and installing a new
  // simulated machine is no substitute for deleting them. One left by an earlier entry could
  // change what the next binding call finds, and the trace would depend on the order of the table.
  for (const char* name : {"pt.txt", "bsts.txt", "ubndis.txt", "bndis.txt", "chkbndisf.txt", "newubnd.txt", "newbind.txt"}) {
    // The overload with an error code does not throw. A file that is not there is the normal case,
    // so the outcome is not looked at.
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::path(gates::EphyDirectory()) / name, ignored);
  }
}

void BindingsReady() {
  ClearWorkFiles();
  Selected(kPcieRevA)();
}

void BindingsReadyWithoutTool() {
  // The tool is taken out of the machine after the usual preparation, so that the missing program
  // is the one difference from the Unbind_Ptl entry. TraceOf installs a machine for each trace, so
  // the next entry has the tool again.
  BindingsReady();
  sim::Processes(sim::CurrentMachine()).Unregister(u"kwnbind.exe");
}

void UnboundFirst() {
  BindingsReady();
  // Gives bind_Ptl bindings to restore. The unbinding is part of setUp, so its process starts and
  // waits stay out of the golden file for bind_Ptl.
  gates::InOwnDirectory(0, &Unbind_Ptl);
}

const LanoricWChar* TeamIds() {
  // Two identifiers in the form of a Windows multi-string: each ends with a zero character and one
  // more zero ends the list. The zeros are appended as characters because a zero inside a literal
  // would cut it short. The string is static as the callers keep only the pointer.
  static const std::u16string ids = sim::DefaultScenario().adapters[0].guid + u'\0' +
                                    sim::DefaultScenario().adapters[1].guid + u'\0' + u'\0';
  return reinterpret_cast<const LanoricWChar*>(ids.c_str());
}

LanoricGuid GuidOf(int adapter) {
  // The optional is dereferenced directly, so this is for adapters whose scenario GUID is well
  // formed. The record is then copied byte by byte, which needs LanoricGuid and os::GUID to have
  // the same layout.
  const std::optional<os::GUID> guid = sim::ParseGuid(sim::DefaultScenario().adapters[size_t(adapter)].guid);
  LanoricGuid record{};
  std::memcpy(&record, &*guid, sizeof record);
  return record;
}

// Nothing here releases the lock. It belongs to the current machine's network configuration, and
// TraceOf installs another machine for the next entry.
void HoldLock() { sim::CurrentMachine().NetCfg().HoldWriteLock(u"Network Setup Wizard"); }

// A call of the table: the state it needs, then the call whose trace the
// golden file holds.
struct GoldenCall {
  // Has to be unique in the table: two entries with one label would read and write the same two
  // files, and update mode would keep the trace of the later one.
  const char* label;  // also the golden file's name
  // The name as it stands in the .def file. Several entries may share it when an export has more
  // than one case worth a trace. CoverEveryExport matches on this and not on the label.
  const char* exportName;
  // Null when the call needs no preparation. What happens in here is left out of the golden file,
  // and the time it takes is not counted either.
  std::function<void()> setUp;
  // Return values and filled buffers are mostly dropped by these functions, because the trace is
  // the thing compared. Any further call made in here is part of the golden file as well.
  std::function<void()> call;
};

std::vector<GoldenCall> Calls() {
  // Building the table does not touch the simulated machine: Selected and SelectedWithRefused hand
  // back functions, and everything else is a lambda or a function name. Both tests can therefore
  // build their own copy, one of them without running a call. A new export needs an entry here,
  // then an update run to create its golden files.
  return {
      {"API_Open", "API_Open", nullptr, [] { API_Open(); }},
      {"API_Close", "API_Close", OpenChannel, [] { API_Close(); }},
      {"GetProtocolHandle", "GetProtocolHandle", OpenChannel, [] { GetProtocolHandle(); }},
      {"API_GetOID_current_address", "API_GetOID", Selected(kPcieRevA),
       [] {
         uint8_t mac[6] = {};
         uint32_t returned = 0;
         API_GetOID(dc::OID_802_3_CURRENT_ADDRESS, mac, sizeof mac, &returned);
       }},
      {"API_GetOID_octets_received", "API_GetOID", Selected(kPcieRevA),
       [] {
         uint8_t count[8] = {};
         uint32_t returned = 0;
         API_GetOID(dc::kOidOctetsReceived, count, sizeof count, &returned);
       }},
      {"API_SetOID", "API_SetOID", Selected(kPcieRevA),
       [] {
         const uint8_t value[2] = {0x5A, 0xC3};
         API_SetOID(0xFF4A10F0, value, sizeof value);
       }},
      {"IsUsbDevice", "IsUsbDevice", Selected(kUsb), [] { IsUsbDevice(); }},
      {"API_EnableKWNDiag", "API_EnableKWNDiag", Selected(kUsb), [] { API_EnableKWNDiag(); }},
      {"API_CheckProtDrvInst", "API_CheckProtDrvInst", nullptr, [] { API_CheckProtDrvInst(); }},
      {"API_CheckMiniportDrvInst", "API_CheckMiniportDrvInst", nullptr, [] { API_CheckMiniportDrvInst(); }},
      {"API_GetAdapterList_W", "API_GetAdapterList_W", OpenChannel,
       [] {
         // Held on the heap and zeroed, so that what the export finds in the caller's list is the
         // same on each run.
         auto list = std::make_unique<AdapterList>();
         std::memset(list.get(), 0, sizeof *list);
         API_GetAdapterList_W(list.get());
       }},
      {"API_GetAdapterList_A", "API_GetAdapterList_A", OpenChannel,
       [] {
         auto list = std::make_unique<AdapterListA>();
         std::memset(list.get(), 0, sizeof *list);
         API_GetAdapterList_A(list.get());
       }},
      {"API_CheckPPPoeAdapt", "API_CheckPPPoeAdapt", nullptr,
       [] {
         auto list = std::make_unique<AdapterList>();
         std::memset(list.get(), 0, sizeof *list);
         API_CheckPPPoeAdapt(list.get(), 0);
       }},
      {"API_SetCurrAdaptIdx", "API_SetCurrAdaptIdx", OpenAndList, [] { API_SetCurrAdaptIdx(kPcieRevB); }},
      {"API_SetCurrAdaptIdx_team_entry", "API_SetCurrAdaptIdx", OpenAndList, [] { API_SetCurrAdaptIdx(kTeamEntry); }},
      {"API_QXSetIndex_mac", "API_QXSetIndex", OpenChannel,
       [] {
         const auto& mac = AdapterOf(kPcieRevB).mac;
         // Six pairs of digits and five colons make 17 characters, and the terminator fills the
         // 18th.
         char text[18];
         std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                       mac[5]);
         API_QXSetIndex(text);
       }},
      {"API_QXSetIndex_pci_path", "API_QXSetIndex", OpenChannel,
       [] {
         const std::u16string& path = AdapterOf(kPcieRevB).pnpInstanceId;
         // Each 16-bit character is narrowed to one byte, which keeps the text intact for the
         // plain ASCII of a device path. The temporary string lives until the end of the whole
         // statement, so the pointer is valid for the call.
         API_QXSetIndex(std::string(path.begin(), path.end()).c_str());
       }},
      {"API_SetCurrAdaptbyGuid", "API_SetCurrAdaptbyGuid", OpenChannel,
       [] { API_SetCurrAdaptbyGuid(AdapterOf(kUsb).guid.c_str()); }},
      {"API_SetCurrAdaptbyPnpInstance", "API_SetCurrAdaptbyPnpInstance", OpenChannel,
       [] { API_SetCurrAdaptbyPnpInstance(AdapterOf(kUsb).pnpInstanceId.c_str()); }},
      {"API_CheckCardPresent", "API_CheckCardPresent", Selected(kPcieRevA), [] { API_CheckCardPresent(); }},
      // The card went away: twenty attempts half a second apart, then the
      // message box.
      {"API_CheckCardPresent_card_gone", "API_CheckCardPresent",
       [] {
         // The card has to be present while it is selected and listed. Removing it only afterwards
         // gives the state the export checks for: an adapter that was chosen and has since gone.
         Selected(kPcieRevA)();
         sim::CurrentMachine().SetAdapterPresent(kPcieRevA, false);
       },
       [] { API_CheckCardPresent(); }},
      {"API_IsPlug", "API_IsPlug", OpenChannel, [] { API_IsPlug(); }},
      {"API_IsCurrAdapterAlive", "API_IsCurrAdapterAlive", Selected(kPcieRevA), [] { API_IsCurrAdapterAlive(); }},
      {"API_IsWow64", "API_IsWow64", nullptr, [] { API_IsWow64(); }},
      {"API_GetDllVersion", "API_GetDllVersion", nullptr,
       [] {
         const char* version = nullptr;
         API_GetDllVersion(&version);
       }},
      {"API_SetOSVersion", "API_SetOSVersion", nullptr,
       [] {
         const uint32_t size = sizeof kOsVersionText;
         API_SetOSVersion(kOsVersionText, &size);
       }},
      {"API_GetOSVersion", "API_GetOSVersion",
       [] {
         // Stores the text first, so that the traced call has something to return. The store
         // itself is not in the golden file.
         const uint32_t size = sizeof kOsVersionText;
         API_SetOSVersion(kOsVersionText, &size);
       },
       [] {
         // 64 bytes for a stored text of 8, so this entry shows the successful read. The next one
         // passes exactly 8.
         uint8_t data[64] = {};
         const uint32_t size = sizeof data;
         API_GetOSVersion(data, &size);
       }},
      // A buffer of exactly the stored size is too small: the message box.
      {"API_GetOSVersion_buffer_too_small", "API_GetOSVersion",
       [] {
         const uint32_t size = sizeof kOsVersionText;
         API_SetOSVersion(kOsVersionText, &size);
       },
       [] {
         uint8_t data[sizeof kOsVersionText] = {};
         const uint32_t size = sizeof data;
         API_GetOSVersion(data, &size);
       }},
      {"API_CheckOSVersion", "API_CheckOSVersion", nullptr,
       [] {
         uint8_t data[518] = {};
         uint32_t size = 0;
         API_CheckOSVersion(data, &size);
       }},
      {"API_GetPnpInstanceID_W", "API_GetPnpInstanceID_W", Selected(kPcieRevA),
       [] {
         LanoricWChar id[LANORIC_PNP_INSTANCE_ID_CHARS] = {};
         API_GetPnpInstanceID_W(id);
       }},
      // Driver registry facts: the search reads and closes, so only what
      // it shows is traced.
      {"API_GetDriverInfo_W", "API_GetDriverInfo_W", Selected(kPcieRevB),
       [] {
         auto info = std::make_unique<DriverInfo>();
         API_GetDriverInfo_W(info.get());
       }},
      {"API_GetDriverInfo_W_open_fail", "API_GetDriverInfo_W",
       [] {
         // The value is deleted from the first controller's key while the second is the one
         // selected. The deletion follows the selection so that listing and selecting still see
         // the complete registry.
         Selected(kPcieRevB)();
         sim::CurrentMachine().Registry().DeleteValue(
             u"SYSTEM\\CurrentControlSet\\Control\\Class\\" + AdapterOf(kPcieRevA).driverKey, u"NetCfgInstanceId");
       },
       [] {
         auto info = std::make_unique<DriverInfo>();
         API_GetDriverInfo_W(info.get());
       }},
      {"API_GetDriverInfo_A", "API_GetDriverInfo_A", Selected(kUsb),
       [] {
         auto info = std::make_unique<DriverInfoA>();
         API_GetDriverInfo_A(info.get());
       }},
      {"API_GetRegHKey_W", "API_GetRegHKey_W",
       [] {
         Selected(kPcieRevA)();
         // Creates the subkey that the call then opens by name, so that this entry shows a
         // successful open. The API_GetRegHKey_A entry asks for a name nobody created.
         sim::CurrentMachine().Registry().Create(u"SYSTEM\\CurrentControlSet\\Control\\Class\\" +
                                                 AdapterOf(kPcieRevA).driverKey + u"\\Ndi");
       },
       [] {
         LanoricRegKey key = nullptr;
         // A result of 1 means the key was opened and now belongs to the caller, so it is closed
         // here. On another result there is no key to close.
         if (API_GetRegHKey_W(&key, u"Ndi", 1) == 1) os::RegCloseKey(static_cast<os::HKEY>(key));
       }},
      {"API_GetRegHKey_A", "API_GetRegHKey_A", Selected(kPcieRevA),
       [] {
         LanoricRegKey key = nullptr;
         if (API_GetRegHKey_A(&key, "NoSuchSubkey", 0) == 1) os::RegCloseKey(static_cast<os::HKEY>(key));
       }},
      {"API_GetDeviceInstanceID", "API_GetDeviceInstanceID", Selected(kUsb),
       [] {
         LanoricWChar id[LANORIC_DRIVER_VALUE_CHARS] = {};
         API_GetDeviceInstanceID(id);
       }},
      {"API_GetComponentID", "API_GetComponentID", Selected(kPcieRevB),
       [] {
         LanoricWChar id[LANORIC_DRIVER_VALUE_CHARS] = {};
         API_GetComponentID(id);
       }},
      // Registers and the chip.
      {"GetMacReg", "GetMacReg", Selected(kPcieRevA),
       [] {
         uint16_t value = 0;
         GetMacReg(0x40, 2, &value);
       }},
      {"WriteMacReg", "WriteMacReg", Selected(kUsb),
       [] {
         const uint8_t value = 0x5A;
         WriteMacReg(0x08, 1, &value);
       }},
      {"API_ReadRegister", "API_ReadRegister", Selected(kPcieRevB),
       [] {
         RegisterRequest r{0x6C, 1, 0};
         API_ReadRegister(&r);
       }},
      {"API_WriteRegister", "API_WriteRegister", Selected(kUsb),
       [] {
         RegisterRequest r{0x08, 4, 0x11223344u};
         API_WriteRegister(&r);
       }},
      {"API_ReadUSBRegister", "API_ReadUSBRegister", Selected(kUsb),
       [] {
         RegisterRequest r{0x20, 2, 0};
         API_ReadUSBRegister(&r);
       }},
      {"API_WriteUSBRegister", "API_WriteUSBRegister", Selected(kUsb),
       [] {
         RegisterRequest r{0x20, 2, 0xBEEF};
         API_WriteUSBRegister(&r);
       }},
      {"API_DirectReadRegister", "API_DirectReadRegister", Selected(kUsb),
       [] {
         // Value-initialised, so the parts of the block that are not set below are zero in each
         // run and cannot make the trace vary.
         DirectRegisterBlock block{};
         block.Word0 = 0x10;
         block.Word2 = 4;
         API_DirectReadRegister(&block);
       }},
      {"API_DirectWriteRegister", "API_DirectWriteRegister", Selected(kUsb),
       [] {
         DirectRegisterBlock block{};
         block.Word0 = 0x10;
         block.Word2 = 2;
         block.Data[0] = 0x12;
         block.Data[1] = 0x34;
         API_DirectWriteRegister(&block);
       }},
      {"GetPciConfigSpace", "GetPciConfigSpace", Selected(kPcieRevB),
       [] {
         uint8_t space[LANORIC_PCI_CONFIG_BYTES];
         GetPciConfigSpace(space);
       }},
      {"WritePciConfigSpace", "WritePciConfigSpace", Selected(kPcieRevB), [] { WritePciConfigSpace(0x50, 2, 0x43); }},
      {"ReadExtMacReg", "ReadExtMacReg", Selected(kPcieRevB), [] { ReadExtMacReg(0x1B0); }},
      {"WriteExtMacReg", "WriteExtMacReg", Selected(kPcieRevB), [] { WriteExtMacReg(0x1B0, 0x0003); }},
      {"ReadMacOCP", "ReadMacOCP", Selected(kPcieRevB), [] { ReadMacOCP(0xDC00); }},
      {"API_ReadInternalReg", "API_ReadInternalReg", Selected(kPcieRevA),
       [] {
         std::vector<uint8_t> block(LANORIC_INTERNAL_REGISTER_BYTES);
         API_ReadInternalReg(block.data());
       }},
      {"GetChipType", "GetChipType", Selected(kPcieRevB), [] { GetChipType(); }},
      {"GetEEEStatus", "GetEEEStatus", Selected(kPcieRevB),
       [] {
         EeeStatus status{};
         GetEEEStatus(&status);
       }},
      {"GetEEEStatusMdc", "GetEEEStatusMdc", Selected(kPcieRevA),
       [] {
         EeeStatus status{};
         GetEEEStatusMdc(&status);
       }},
      // The PHY OCP window with its valid flag held set: one read each.
      {"GetEEEStatusOcp", "GetEEEStatusOcp",
       [] {
         Selected(kPcieRevB)();
         nic::AdapterConfig& config = sim::CurrentMachine().Devices().adapters[kPcieRevB].config;
         // Holds bit 31 of register 0xB8 at one. Code that waits for that bit sees it on its first
         // read, which keeps the golden file to one read for each access instead of a polling
         // loop.
         config.stuck[0] = nic::StuckRegister{nic::kStuckSpaceMac, 0xB8, 0x80000000u, 0x80000000u};
         // Goes with the slot filled above: the count tells the model how many entries of the
         // array are in use.
         config.stuckCount = 1;
       },
       [] {
         EeeStatus status{};
         GetEEEStatusOcp(&status);
       }},
      {"AssertLPI", "AssertLPI", Selected(kPcieRevB), [] { AssertLPI(1); }},
      {"EnableGreenFeature", "EnableGreenFeature", Selected(kPcieRevB), [] { EnableGreenFeature(); }},
      {"GetGFStatus", "GetGFStatus",
       [] {
         Selected(kPcieRevB)();
         // Switches the feature on beforehand, so the traced status query runs after an enable and
         // not on the adapter's starting state.
         EnableGreenFeature();
       },
       [] { GetGFStatus(); }},
      {"DisableGreenFeature", "DisableGreenFeature", Selected(kPcieRevB), [] { DisableGreenFeature(); }},
      // Without link (the partner gone): the four-pair cable test of chip
      // type 41; with link: the length estimate and the link wait.
      {"API_GetCableStatus", "API_GetCableStatus",
       [] {
         Selected(kPcieRevB)();
         nic::PhySetPartner(sim::CurrentMachine().Devices(), sim::CurrentMachine().Devices().adapters[kPcieRevB], 0);
       },
       [] {
         int values[8] = {};
         API_GetCableStatus(values);
       }},
      {"API_GetCableStatus_link_up", "API_GetCableStatus", Selected(kPcieRevB),
       [] {
         int values[8] = {};
         API_GetCableStatus(values);
       }},
      {"ReadPhyUshort", "ReadPhyUshort", Selected(kPcieRevA), [] { ReadPhyUshort(1); }},
      {"WritePhyUshort", "WritePhyUshort", Selected(kPcieRevA), [] { WritePhyUshort(4, 0x0061); }},
      {"API_ReadPHY", "API_ReadPHY", Selected(kPcieRevA),
       [] {
         unsigned short value = 0;
         API_ReadPHY(0, 1, &value);
       }},
      {"API_ReadPHY_usb", "API_ReadPHY", Selected(kUsb),
       [] {
         unsigned short value = 0;
         API_ReadPHY(2, 16, &value);
       }},
      {"API_WritePHY", "API_WritePHY", Selected(kPcieRevA), [] { API_WritePHY(0x0A43, 16, 0x1234); }},
      {"API_WritePHY_usb", "API_WritePHY", Selected(kUsb), [] { API_WritePHY(2, 16, 0x1234); }},
      {"ReadGphyOcp", "ReadGphyOcp", Selected(kPcieRevB), [] { ReadGphyOcp(0xA5D0); }},
      {"WriteGphyOcp", "WriteGphyOcp", Selected(kPcieRevB), [] { WriteGphyOcp(0xA5D0, 6); }},
      {"API_PHYDiagStart", "API_PHYDiagStart", Selected(kPcieRevA), [] { API_PHYDiagStart(); }},
      {"API_PHYDiagEnd", "API_PHYDiagEnd", Selected(kPcieRevA), [] { API_PHYDiagEnd(); }},
      // ------------------------------------------------- protocol bindings
      {"Chkbind_Ptl", "Chkbind_Ptl", BindingsReady, [] { gates::InOwnDirectory(0, &Chkbind_Ptl); }},
      {"Unbind_Ptl", "Unbind_Ptl", BindingsReady, [] { gates::InOwnDirectory(0, &Unbind_Ptl); }},
      {"Unbind_Ptl_no_tool", "Unbind_Ptl", BindingsReadyWithoutTool, [] { gates::InOwnDirectory(0, &Unbind_Ptl); }},
      {"bind_Ptl", "bind_Ptl", UnboundFirst, [] { gates::InOwnDirectory(0, &bind_Ptl); }},
      {"ChkbindTeaming_Ptl", "ChkbindTeaming_Ptl", BindingsReady,
       [] { gates::InOwnDirectory(0, [] { return ChkbindTeaming_Ptl(TeamIds()); }); }},
      {"UnbindTeaming_Ptl", "UnbindTeaming_Ptl", BindingsReady,
       [] { gates::InOwnDirectory(0, [] { return UnbindTeaming_Ptl(TeamIds()); }); }},
      {"KwnChkbind_Ptl", "KwnChkbind_Ptl", BindingsReady, [] { gates::InOwnDirectory(0, &KwnChkbind_Ptl); }},
      {"KwnUnbind_Ptl", "KwnUnbind_Ptl", BindingsReady, [] { gates::InOwnDirectory(0, &KwnUnbind_Ptl); }},
      // ----------------------------------------- network configuration
      {"HrGetINetCfg", "HrGetINetCfg", nullptr, [] {
         // COM has to be started before the configuration object is created and may be shut down
         // only after that object is released. The entries below that use the object themselves
         // keep the same order.
         os::CoInitialize(nullptr);
         void* netCfg = nullptr;
         // The release takes the same first argument as the request. It runs inside the traced
         // call, so the golden file covers the pair.
         if (HrGetINetCfg(1, &netCfg) == os::S_OK) HrReleaseINetCfg(1, netCfg);
         os::CoUninitialize();
       }},
      {"HrGetINetCfg_locked", "HrGetINetCfg", HoldLock, [] {
         os::CoInitialize(nullptr);
         void* netCfg = nullptr;
         // With the lock held elsewhere the request can fail. The release is then skipped, as
         // there is no object to hand back.
         if (HrGetINetCfg(1, &netCfg) == os::S_OK) HrReleaseINetCfg(1, netCfg);
         os::CoUninitialize();
       }},
      {"HrReleaseINetCfg", "HrReleaseINetCfg", nullptr, [] {
         os::CoInitialize(nullptr);
         void* netCfg = nullptr;
         // The same pair as in the HrGetINetCfg entry but with 0 as the first argument in both
         // calls, so the two golden files show what that argument changes.
         if (HrGetINetCfg(0, &netCfg) == os::S_OK) HrReleaseINetCfg(0, netCfg);
         os::CoUninitialize();
       }},
      {"HrFindInstance", "HrFindInstance", nullptr, [] {
         os::CoInitialize(nullptr);
         void* netCfg = nullptr;
         if (HrGetINetCfg(0, &netCfg) == os::S_OK) {
           LanoricGuid guid = GuidOf(kPcieRevB);
           void* component = nullptr;
           // The component found is a reference of its own and is released before the
           // configuration it came from. Releasing in the other order would leave the component
           // outliving its parent and then COM itself.
           if (HrFindInstance(netCfg, &guid, &component) == os::S_OK) static_cast<os::IUnknown*>(component)->Release();
           HrReleaseINetCfg(0, netCfg);
         }
         os::CoUninitialize();
       }},
      {"EnableBindings", "EnableBindings", nullptr, [] {
         // The fourth adapter of the default scenario. Unlike the entries above, this one does not
         // start COM around the call, so the trace shows the export on its own.
         LanoricGuid guid = GuidOf(3);
         EnableBindings(0, &guid, reinterpret_cast<const LanoricWChar*>(u"ms_tcpip"));
       }},
      {"EnableBindings_locked", "EnableBindings", HoldLock, [] {
         LanoricGuid guid = GuidOf(3);
         EnableBindings(0, &guid, reinterpret_cast<const LanoricWChar*>(u"ms_tcpip"));
       }},
      {"API_DumpEphy", "API_DumpEphy",
       [] {
         // Called for its effect and not its result: whatever the first use of the directory
         // involves is done before the mark.
         gates::EphyDirectory();
         Selected(kPcieRevA)();
       },
       [] { gates::DumpEphyInOwnDirectory(0); }},
      {"API_WritePCIePhy", "API_WritePCIePhy", Selected(kPcieRevA), [] { API_WritePCIePhy(3, 0x1234); }},
      {"API_WritePCIePhy_refused", "API_WritePCIePhy", Selected(kPcieRevA), [] { API_WritePCIePhy(31, 1); }},
      {"API_ReadEEPROM", "API_ReadEEPROM", Selected(kPcieRevA),
       [] {
         short value = 0;
         API_ReadEEPROM(7, &value);  // the first word of the MAC address
       }},
      // The enable is refused: the message box, and the read still goes.
      {"API_ReadEEPROM_enable_refused", "API_ReadEEPROM",
       SelectedWithRefused(kPcieRevA, dc::kIoctlQueryOid, dc::kOidDiagEnablePcie),
       [] {
         short value = 0;
         API_ReadEEPROM(7, &value);  // the first word of the MAC address
       }},
      {"API_WriteEEPROM", "API_WriteEEPROM", Selected(kPcieRevA), [] { API_WriteEEPROM(0x30, 0x7A5B); }},
      {"API_ChkEEPROMExit", "API_ChkEEPROMExit", Selected(kPcieRevA), [] { API_ChkEEPROMExit(); }},
      // Self-tests: the driver's EEPROM test (the scratch word before Vista),
      // the register pattern with an enable before each access, the
      // interrupt counter and the software interrupt, the pattern memory.
      {"API_EEPROMTest", "API_EEPROMTest", Selected(kPcieRevA), [] { API_EEPROMTest(); }},
      {"API_MacRegisterTest", "API_MacRegisterTest", Selected(kPcieRevA), [] { API_MacRegisterTest(); }},
      {"API_MacRegisterTest_usb", "API_MacRegisterTest", Selected(kUsb), [] { API_MacRegisterTest(); }},
      // The first read is refused: nothing is written.
      {"API_MacRegisterTest_read_refused", "API_MacRegisterTest",
       SelectedWithRefused(kPcieRevA, dc::kIoctlQueryOid, dc::kOidReadMacRegisterPcie),
       [] { API_MacRegisterTest(); }},
      {"CheckHwRamCodeVer", "CheckHwRamCodeVer", Selected(kPcieRevA), [] { CheckHwRamCodeVer(); }},
      // The MDI loopback: chip type 41's Start and Finish sequences, a burst
      // refused at once for a link at another speed than asked (what it
      // changed undone), and the recovery requests. A whole burst is
      // thousands of requests, pinned by the self-test cases instead.
      {"MDILoopbackTestStart", "MDILoopbackTestStart", Selected(kPcieRevB), [] { MDILoopbackTestStart(); }},
      {"MDILoopbackTestFinish", "MDILoopbackTestFinish", Selected(kPcieRevB), [] { MDILoopbackTestFinish(); }},
      {"API_MDILoopbackTest_wrong_speed", "API_MDILoopbackTest", Selected(kPcieRevB),
       [] { API_MDILoopbackTest(0, 100, 1, 0, 1); }},
      {"SetSendandRcvMode", "SetSendandRcvMode", Selected(kPcieRevA), [] { SetSendandRcvMode(); }},
      // The external loopback at 1000 Mbit/s without a plug: the bind tool
      // around it, the PHY set up and restored, the read's time-out.
      {"API_eLoopbackTest", "API_eLoopbackTest", BindingsReady, [] { gates::InOwnDirectory(0, &API_eLoopbackTest); }},
      {"CleanISRCounter", "CleanISRCounter", Selected(kPcieRevA), [] { CleanISRCounter(); }},
      {"GetISRCounter", "GetISRCounter", Selected(kPcieRevA), [] { GetISRCounter(); }},
      {"SWISRTest", "SWISRTest", Selected(kPcieRevA), [] { SWISRTest(); }},
      // The clear is refused: no trigger, no read.
      {"SWISRTest_clear_refused", "SWISRTest",
       SelectedWithRefused(kPcieRevA, dc::kIoctlQueryOid, dc::kOidClearIsrCounter), [] { SWISRTest(); }},
      {"WakeupPtnRwTestLen", "WakeupPtnRwTestLen", Selected(kPcieRevA), [] { WakeupPtnRwTestLen(); }},
      {"WakeupPtnRwTestLen_refused", "WakeupPtnRwTestLen",
       SelectedWithRefused(kPcieRevA, dc::kIoctlQueryOid, dc::kOidWakePatternTestLength),
       [] { WakeupPtnRwTestLen(); }},
      {"WakeupPtnWrite", "WakeupPtnWrite", Selected(kPcieRevA),
       [] {
         const uint8_t pattern[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
         WakeupPtnWrite(pattern, sizeof pattern);
       }},
      // Longer than a request carries: nothing is sent.
      {"WakeupPtnWrite_too_long", "WakeupPtnWrite", Selected(kPcieRevA),
       [] {
         static uint8_t pattern[517];
         WakeupPtnWrite(pattern, sizeof pattern);
       }},
      {"WakeupPtnRead", "WakeupPtnRead", Selected(kPcieRevA),
       [] {
         uint8_t out[8];
         WakeupPtnRead(out, sizeof out);
       }},
      // The loopback self-tests: the driver's count and its ten frames, the
      // exchange in PHY loopback, the three DMA patterns, the FIFO's drains
      // and exchanges, the interrupt in loopback with the filter closed and
      // opened again, the simple MDI loopback that finds no plug.
      {"API_LoopbackTest", "API_LoopbackTest", Selected(kPcieRevA), [] { API_LoopbackTest(); }},
      // The start is refused: nothing sent, the closing request still goes.
      {"API_LoopbackTest_start_refused", "API_LoopbackTest",
       SelectedWithRefused(kPcieRevA, dc::kIoctlQueryOid, dc::kOidLoopbackCountStart), [] { API_LoopbackTest(); }},
      {"API_PHYLoopbackTest", "API_PHYLoopbackTest", Selected(kPcieRevA), [] { API_PHYLoopbackTest(); }},
      {"API_PHYLoopbackTest_rev_b", "API_PHYLoopbackTest", Selected(kPcieRevB), [] { API_PHYLoopbackTest(); }},
      {"API_SimpleMDILoopbackTest_no_plug", "API_SimpleMDILoopbackTest", Selected(kPcieRevA),
       [] { API_SimpleMDILoopbackTest(); }},
      {"API_DMABlockTest", "API_DMABlockTest", Selected(kPcieRevA), [] { API_DMABlockTest(); }},
      {"API_FIFOTest", "API_FIFOTest", Selected(kPcieRevA), [] { API_FIFOTest(); }},
      {"CDMISRTest", "CDMISRTest", Selected(kPcieRevA), [] { CDMISRTest(); }},
      {"API_SetPktFilterType", "API_SetPktFilterType", Selected(kPcieRevA), [] { API_SetPktFilterType(9); }},
      {"API_Usb_QueryFwInfo", "API_Usb_QueryFwInfo", Selected(kUsb), QueryFirmwareInfo},
      // Not a USB adapter: nothing is sent.
      {"API_Usb_QueryFwInfo_pcie_adapter", "API_Usb_QueryFwInfo", Selected(kPcieRevA), QueryFirmwareInfo},
      {"API_Usb_UpdateFlash", "API_Usb_UpdateFlash", Selected(kUsb), UpdateFlash},
      // The record is refused: the update ends there, PG mode not left.
      {"API_Usb_UpdateFlash_record_refused", "API_Usb_UpdateFlash",
       SelectedWithRefused(kUsb, dc::kIoctlSetOid, dc::kOidUsbFlashRecord), UpdateFlash},
      {"API_Usb_UpdateFlash_pcie_adapter", "API_Usb_UpdateFlash", Selected(kPcieRevA), UpdateFlash},
      {"API_Usb_EnterPGMode", "API_Usb_EnterPGMode", Selected(kUsb), [] { API_Usb_EnterPGMode(); }},
      {"API_Usb_LeavePGMode", "API_Usb_LeavePGMode",
       [] {
         Selected(kUsb)();
         // Brings the adapter into the mode that the traced call leaves. The requests for entering
         // are covered by the API_Usb_EnterPGMode entry.
         API_Usb_EnterPGMode();
       },
       [] { API_Usb_LeavePGMode(); }},
      {"API_ReadbcdDevice", "API_ReadbcdDevice", Selected(kUsb), ReadReleaseNumber},
      // ------------------------------------------- virtual miniports, VLANs
      {"RegAddVirMiniport_vlan", "RegAddVirMiniport", gates::VlanKind,
       [] { RegAddVirMiniport(gates::kUsbGuid, gates::kNewGuid, 0, nullptr); }},
      {"RegAddVirMiniport_team", "RegAddVirMiniport", gates::TeamKind,
       [] { RegAddVirMiniport(gates::kRevAGuid, gates::kNewGuid, 1, u"Team 2"); }},
      {"RegDelVirMiniport", "RegDelVirMiniport", gates::VlanKind,
       [] { RegDelVirMiniport(gates::kUsbGuid, gates::kVlanGuid); }},
      {"RegQueryVirMiniport", "RegQueryVirMiniport", gates::VlanKind,
       [] { RegQueryVirMiniport(gates::kUsbGuid, gates::kVlanGuid); }},
      {"GetVirtualAdapterNumber", "GetVirtualAdapterNumber", gates::VlanKind,
       [] {
         LanoricGuid list[LANORIC_MAX_KNOWN_VIRTUAL_MINIPORTS] = {};
         GetVirtualAdapterNumber(list);
       }},
      {"GetVirtualMiniportGUID_not_yet", "GetVirtualMiniportGUID", gates::VlanKind,
       [] {
         LanoricGuid known[1] = {gates::kVlanGuid};
         LanoricGuid found{};
         GetVirtualMiniportGUID(gates::kUsbGuid, &found, 2, known);
       }},
      {"RegAddTeamID", "RegAddTeamID", nullptr, [] { RegAddTeamID(u"{3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D101}\0\0"); }},
      {"RegReloadTeamID", "RegReloadTeamID", nullptr,
       [] { RegReloadTeamID(u"{3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D101}\0\0"); }},
      {"RegPhyPowerDownPll", "RegPhyPowerDownPll", nullptr, [] { RegPhyPowerDownPll(gates::kRevAGuid, u"0"); }},
      {"RegHeaderDataSplit", "RegHeaderDataSplit", nullptr, [] { RegHeaderDataSplit(gates::kRevAGuid, u"1"); }},
      {"RegAddPhyAddress", "RegAddPhyAddress", nullptr,
       [] {
         // The elements are wider than a byte, and the last one, 0x105, does not fit into one. The
         // golden file thus fixes how the export writes an element above 0xFF.
         const NetworkAddressRecord address = {{0x02, 0x1A, 0x2B, 0x12, 0xAB, 0x105}};
         RegAddPhyAddress(gates::kRevAGuid, &address);
       }},
      {"RegDelPhyAddress", "RegDelPhyAddress", nullptr, [] { RegDelPhyAddress(gates::kRevAGuid); }},
      {"RegOffloadSetValue", "RegOffloadSetValue", gates::OpenScratchKey,
       [] { RegOffloadSetValue(gates::ScratchKey()); }},
      {"RegOffloadDeleteValue", "RegOffloadDeleteValue", gates::OpenScratchKey,
       [] { RegOffloadDeleteValue(gates::ScratchKey()); }},
      {"API_ReloadMiniport", "API_ReloadMiniport", Selected(kPcieRevA),
       [] { gates::InOwnDirectory(0, [] { return API_ReloadMiniport(); }); }},
      {"ReloadTeamPhyDriver_disable", "ReloadTeamPhyDriver", nullptr,
       [] { gates::InOwnDirectory(0, [] { return ReloadTeamPhyDriver(gates::kUsbGuid, 0); }); }},
      {"API_AddTeam", "API_AddTeam", nullptr, [] { gates::AddTeamInOwnDirectory(0); }},
      {"API_DelTeamVirMiniportByGuid", "API_DelTeamVirMiniportByGuid", nullptr,
       [] { gates::DeleteTeamInOwnDirectory(0); }},
      {"API_DelTeamingFromControlPanel", "API_DelTeamingFromControlPanel", nullptr,
       [] { gates::DeleteFirstTeamInOwnDirectory(0); }},
      {"GenerateNetworkAddress", "GenerateNetworkAddress", nullptr,
       [] {
         NetworkAddressRecord address{};
         GenerateNetworkAddress(&address, 0);
       }},
      {"API_GetVlanListWithStatus_W", "API_GetVlanListWithStatus_W", Selected(kUsb),
       [] { gates::ListVlansChecked(0); }},
      {"API_AddVlan", "API_AddVlan", [] { gates::SelectWithCleanFiles(kPcieRevB); },
       [] { gates::InOwnDirectory(0, [] { return API_AddVlan(kPcieRevB, 20); }); }},
      {"API_AddVlan_refused_id", "API_AddVlan", [] { gates::SelectWithCleanFiles(kPcieRevB); },
       [] { gates::InOwnDirectory(0, [] { return API_AddVlan(kPcieRevB, 4095); }); }},
      {"API_DelVlan", "API_DelVlan", [] { gates::SelectWithCleanFiles(kUsb); },
       [] { gates::InOwnDirectory(0, [] { return API_DelVlan(kUsb, 4); }); }},
      {"RegAddVlanID", "RegAddVlanID", nullptr, [] { RegAddVlanID(gates::kVlanGuid, 20); }},
      {"RecordGuidAndVID", "RecordGuidAndVID", gates::CleanVlanFiles,
       [] { gates::InOwnDirectory(0, [] { return RecordGuidAndVID(gates::kVlanGuid, 20); }); }},
      {"ReadFileGuidAndVID", "ReadFileGuidAndVID", gates::TwoSavedVlanIds,
       [] {
         gates::InOwnDirectory(0, [] {
           // Both arrays have four places, and the 4 passed below is that capacity.
           LanoricGuid guids[4] = {};
           uint16_t ids[4] = {};
           return ReadFileGuidAndVID(4, guids, ids);
         });
       }},
      {"AddVlan_XP", "AddVlan_XP", [] { gates::SelectWithCleanFiles(0); }, [] { AddVlan_XP(gates::kRevAGuid); }},
      {"API_ModifyVID", "API_ModifyVID", [] { gates::SelectWithCleanFiles(kUsb); },
       [] { gates::InOwnDirectory(0, [] { return API_ModifyVID(kUsb, 4, 11); }); }},
      {"API_ModifyVlanMac", "API_ModifyVlanMac", [] { gates::SelectWithCleanFiles(kUsb); },
       [] {
         gates::InOwnDirectory(0, [] {
           // One address byte in each 16-bit element, as the export expects it, not a packed
           // six-byte address.
           const uint16_t mac[6] = {0x00, 0xE0, 0x4C, 0x12, 0xAB, 0xCD};
           return API_ModifyVlanMac(kUsb, 4, mac);
         });
       }},
      {"API_GetVID", "API_GetVID", Selected(4), [] { gates::VlanIdChecked(0); }},
      {"API_VlanDelCustomID", "API_VlanDelCustomID", gates::XpCustomIds, [] { API_VlanDelCustomID(); }},
      {"API_GetSimilarAndAvailableAdapters_W", "API_GetSimilarAndAvailableAdapters_W", Selected(kPcieRevA),
       [] {
         auto similar = std::make_unique<SimilarAdapters>();
         API_GetSimilarAndAvailableAdapters_W(similar.get());
       }},
      // The PCI Express miniport refuses the release number's query.
      {"API_ReadbcdDevice_pcie_adapter", "API_ReadbcdDevice", Selected(kPcieRevA), ReadReleaseNumber},
      // Counters and status.
      {"API_GetStatistics", "API_GetStatistics", Selected(kPcieRevA),
       [] {
         uint8_t record[LANORIC_STATISTICS_BYTES] = {};
         API_GetStatistics(record);
       }},
      {"API_GetHWStatus", "API_GetHWStatus", Selected(kPcieRevA),
       [] {
         int status = 0;
         API_GetHWStatus(&status);
       }},
      // The caller's own bytes travel in the request.
      {"API_GetDriverDescription", "API_GetDriverDescription", Selected(kPcieRevA),
       [] {
         uint8_t description[LANORIC_DRIVER_DESCRIPTION_BYTES];
         // A counting pattern makes the caller's bytes recognisable in the request. It starts
         // again from 0 after 255 because of the cast.
         for (size_t i = 0; i < sizeof description; ++i) description[i] = static_cast<uint8_t>(i);
         API_GetDriverDescription(description);
       }},
      {"API_GetTXRetryCount", "API_GetTXRetryCount", Selected(kUsb),
       [] {
         int count = 0;
         API_GetTXRetryCount(&count);
       }},
      // Link control.
      {"IsLink", "IsLink", Selected(kPcieRevA),
       [] {
         int state = 0;
         IsLink(&state);
       }},
      {"API_IsLink", "API_IsLink", Selected(kPcieRevB), [] { API_IsLink(); }},
      {"API_GetLinkSpeed", "API_GetLinkSpeed", Selected(kPcieRevA),
       [] {
         unsigned speed = 0;
         API_GetLinkSpeed(&speed);
       }},
      // Register 9 and 4, the restart, 1.5 s, then readings until the link
      // is back (the default negotiation time: the second reading).
      {"API_SetLinkSpeed", "API_SetLinkSpeed", Selected(kPcieRevA), [] { API_SetLinkSpeed(100); }},
      // The partner cannot reach 1000: eleven readings, the message, the end.
      {"API_SetLinkSpeed_time_out", "API_SetLinkSpeed",
       [] {
         Selected(kPcieRevA)();
         sim::CurrentMachine().SetLinkPartner(kPcieRevA, nic::kLinkMode100Full);
       },
       [] { API_SetLinkSpeed(1000); }},
      {"API_SetLinkSpeed_error_speed", "API_SetLinkSpeed", Selected(kPcieRevA), [] { API_SetLinkSpeed(2500); }},
      {"API_GetLinkCapability", "API_GetLinkCapability", Selected(kPcieRevB),
       [] {
         int speed = 0;
         API_GetLinkCapability(&speed);
       }},
      {"API_GetDuplexMode", "API_GetDuplexMode", Selected(kPcieRevA),
       [] {
         int mode = 0;
         API_GetDuplexMode(&mode);
       }},
      {"API_NWAYReStart", "API_NWAYReStart", Selected(kPcieRevA), [] { API_NWAYReStart(); }},
      {"API_IsMDIX", "API_IsMDIX", Selected(kPcieRevB), [] { API_IsMDIX(); }},
      {"API_ChkPcieAndGiga", "API_ChkPcieAndGiga", nullptr, [] { API_ChkPcieAndGiga(41); }},
      // Adapter identity.
      {"API_GetAdapterInfo", "API_GetAdapterInfo", Selected(kPcieRevB),
       [] {
         AdapterInfo info{};
         API_GetAdapterInfo(&info);
       }},
      // The address cannot be read: the message box, nothing more.
      {"API_GetAdapterInfo_no_address", "API_GetAdapterInfo",
       SelectedWithRefused(kPcieRevB, dc::kIoctlQueryOid, dc::OID_802_3_CURRENT_ADDRESS),
       [] {
         AdapterInfo info{};
         API_GetAdapterInfo(&info);
       }},
      {"API_KWGetAdapterInfo", "API_KWGetAdapterInfo", Selected(kPcieRevA),
       [] {
         uint8_t record[LANORIC_ADAPTER_IDENTITY_BYTES] = {};
         API_KWGetAdapterInfo(record);
       }},
      {"API_GetDID", "API_GetDID", Selected(kPcieRevB),
       [] {
         uint16_t id = 0;
         API_GetDID(&id);
       }},
      {"API_GetSrcMac", "API_GetSrcMac", Selected(kUsb),
       [] {
         uint8_t mac[6] = {};
         API_GetSrcMac(mac);
       }},
      {"API_GetIPAddress", "API_GetIPAddress", Selected(kPcieRevA),
       [] {
         uint8_t ip[4] = {};
         API_GetIPAddress(ip);
       }},
      {"API_GetConnName_A", "API_GetConnName_A", Selected(kPcieRevA),
       [] {
         char name[LANORIC_CONNECTION_VALUE_A_BYTES] = {};
         API_GetConnName_A(name);
       }},
      {"API_GetConnName_W", "API_GetConnName_W", Selected(kPcieRevA),
       [] {
         LanoricWChar name[LANORIC_CONNECTION_NAME_CHARS] = {};
         API_GetConnName_W(name);
       }},
      {"API_GetPnpInstanceID_A", "API_GetPnpInstanceID_A", Selected(kUsb),
       [] {
         char id[LANORIC_CONNECTION_VALUE_A_BYTES] = {};
         API_GetPnpInstanceID_A(id);
       }},
      {"API_GetGuid", "API_GetGuid", Selected(kUsb),
       [] {
         LanoricWChar guid[LANORIC_GUID_CHARS] = {};
         API_GetGuid(guid);
       }},
      // The installers run from the root with the host program in Z:\tmp
      // (fixed places, so that the paths in the trace do not change); no
      // INF is there, and the tool says so with its exit code.
      {"API_InstallProtDrv", "API_InstallProtDrv", InstallHostInTmp, [] { InstallFromRoot(API_InstallProtDrv); }},
      {"API_InstallVLANDrv", "API_InstallVLANDrv", InstallHostInTmp, [] { InstallFromRoot(API_InstallVLANDrv); }},
      {"API_InstallTeamDrv", "API_InstallTeamDrv", InstallHostInTmp, [] { InstallFromRoot(API_InstallTeamDrv); }},
      {"API_DisableSaveElectric", "API_DisableSaveElectric", PowerSettingsOn,
       [] {
         uint8_t saved[3] = {};
         API_DisableSaveElectric(PowerSavingId(), saved);
       }},
      {"API_RecoverySaveElectric", "API_RecoverySaveElectric", PowerSettingsOn,
       [] {
         // Three different values, so the trace tells which saved byte went to which setting. With
         // equal ones a mix-up would go unnoticed.
         const uint8_t saved[3] = {0, 1, 2};
         API_RecoverySaveElectric(PowerSavingId(), saved);
       }},
      // The provider's calls are not traced: the digest's trace is empty.
      {"API_Encrypt2Hash", "API_Encrypt2Hash", nullptr,
       [] {
         const int length = 3;
         // Room for 32 characters and the terminator.
         LanoricWChar text[33];
         API_Encrypt2Hash(reinterpret_cast<const uint8_t*>("abc"), &length, text);
       }},
      // Packets on the wire (the default machine's partners are silent).
      {"DoWriteProcData", "DoWriteProcData", Selected(kPcieRevA), WriteShortTestFrame},
      // An echoing partner sends the frame back; the read takes it at once.
      {"DoReadProcData_echoed", "DoReadProcData", EchoedShortTestFrame, ReadShortTestFrame},
      // No frame: the read waits 500 ms, is cancelled and collected.
      {"DoReadProcData_idle_wire", "DoReadProcData", Selected(kPcieRevA), ReadShortTestFrame},
      {"DoReadProcDataIMD_idle_wire", "DoReadProcDataIMD", Selected(kPcieRevA),
       [] {
         uint8_t out[256];
         DoReadProcDataIMD(out);
       }},
      {"API_SendPacket", "API_SendPacket", Selected(kPcieRevA),
       [] {
         uint8_t frame[60];
         // Counts down from 0xFF to 0xC4. The 60 bytes are the shortest Ethernet frame without its
         // checksum, and the falling pattern sets it apart from the rising one of the test frames
         // above.
         for (size_t i = 0; i < sizeof frame; ++i) frame[i] = static_cast<uint8_t>(0xFF - i);
         API_SendPacket(frame, sizeof frame);
       }},
      {"API_PTSendPkt", "API_PTSendPkt", Selected(kPcieRevA),
       [] {
         const uint8_t peer[6] = {0x02, 0x4E, 0x4C, 0x50, 0x00, 0x01};
         API_PTSendPkt(1, peer);
       }},
      // Nobody answers: 1000 ms, then the cancel.
      {"APT_PTRecvPkt_idle_wire", "APT_PTRecvPkt", Selected(kPcieRevA),
       [] {
         uint8_t peer[6];
         int kind = 0;
         APT_PTRecvPkt(peer, &kind, 1);
       }},
      {"WAVSendPkt_pattern", "WAVSendPkt", Selected(kPcieRevA), [] { WAVSendPkt(1); }},
      {"WAVSendPkt_broadcast", "WAVSendPkt", Selected(kPcieRevA), [] { WAVSendPkt(0); }},
      {"API_SetPktFilter", "API_SetPktFilter", Selected(kPcieRevA), [] { API_SetPktFilter(); }},
      {"API_SendMagicPacket", "API_SendMagicPacket", Selected(kPcieRevA),
       [] {
         const uint8_t target[6] = {0x00, 0xE0, 0x4C, 0x65, 0x43, 0x21};
         API_SendMagicPacket(target);
       }},
      {"API_IPWakeUP", "API_IPWakeUP", Selected(kPcieRevA),
       [] {
         const unsigned char ip[4] = {192, 168, 0, 1};
         API_IPWakeUP(ip);
       }},
      {"API_NetBIOSWakeUP", "API_NetBIOSWakeUP", Selected(kPcieRevA), [] { API_NetBIOSWakeUP("abc", 3); }},
  };
}

// ------------------------------------------------------------ the format
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    // High half first, so 0xAF becomes af. Each byte gives exactly two digits with no separator,
    // which keeps an event's bytes in one unbroken word.
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

// Keeps an event on one line. The golden files are compared line by line, so a raw line break
// inside a message box text would split the event in two.
std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  // Read as unsigned, so bytes from 0x80 up, as in UTF-8 text, are copied unchanged. As signed
  // characters they would be negative and fall into the control character branch below.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      quoted.push_back('\\');
      quoted.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      // A line feed becomes \x0a, always with two digits. The four characters and the terminator
      // fit the buffer with room to spare.
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      quoted += escape;
    } else {
      quoted.push_back(static_cast<char>(c));
    }
  }
  return quoted + "\"";
}

// The directory the tests run in, as the simulated machine names it (drive
// Z:), stands as %CD% in a golden file, so that the files do not depend on
// where the tree is checked out.
std::string WithoutWorkingDirectory(const std::string& text) {
  // Builds the simulated spelling of the real directory: /work/build becomes Z:\work\build once
  // the loop below has turned the slashes. The search is for the exact text, upper and lower case
  // included.
  std::string here = "Z:" + std::filesystem::current_path().string();
  for (char& c : here) c = c == '/' ? '\\' : c;
  std::string out = text;
  // The search goes on at the last character of the inserted %CD%. That character cannot begin a
  // match, since the text sought starts with Z, so nothing is replaced twice and the loop moves
  // forward each time.
  for (size_t at = out.find(here); at != std::string::npos; at = out.find(here, at + 3)) {
    out.replace(at, here.size(), "%CD%");
  }
  return out;
}

// One event a line: its kind, the virtual time since the call began, then
// the fields it carries (zero and empty ones left out; the result always; a
// sleep's milliseconds in decimal, other codes in hexadecimal; bytes as
// hexadecimal pairs).
// The gates' own directory differs from run to run: a process started there
// shows it as <gates directory>.
std::string WithoutGatesDirectory(std::string text) {
  std::string windows = std::string("Z:") + gates::EphyDirectory();
  std::replace(windows.begin(), windows.end(), '/', '\\');
  // Starts again from the beginning after each replacement. This ends because the inserted text
  // does not contain the directory, so each round leaves one occurrence fewer.
  for (size_t at = text.find(windows); at != std::string::npos; at = text.find(windows)) {
    text.replace(at, windows.size(), "<gates directory>");
  }
  return text;
}

// The order of the fields is part of the format, because the comparison is on the text. Any change
// here alters golden files across the whole table. A sleep of 500 ms right at the start gives:
// sleep +0ms ms=500 result=0, if its result is 0.
std::string Line(const sim::TraceEvent& event, uint64_t startMs) {
  std::ostringstream line;
  char number[32];
  // Time is counted from the start of the call. An event at 10500 in a call that began at 10000
  // shows +500ms, so a longer setUp does not change the file.
  line << event.kind << " +" << (event.timeMs - startMs) << "ms";
  if (event.kind == "sleep") {
    // Written even when it is 0, while a zero code of another kind of event is left out.
    line << " ms=" << event.code;
  } else if (event.code != 0) {
    std::snprintf(number, sizeof number, "0x%x", event.code);
    line << " code=" << number;
  }
  if (event.oid != 0) {
    // Padded to eight digits, unlike the code above, so that identifiers are easy to compare and
    // search for.
    std::snprintf(number, sizeof number, "0x%08x", event.oid);
    line << " oid=" << number;
  }
  line << " result=" << event.result;
  if (event.lastError != 0) line << " error=" << event.lastError;
  // 0 is the first adapter and has to be shown. A negative number stands for an event with no
  // adapter.
  if (event.adapter >= 0) line << " adapter=" << event.adapter;
  if (!event.text.empty()) line << " text=" << Quoted(event.text);
  if (!event.detail.empty()) {
    // The order of the three steps matters. If the gates' directory lies below the working
    // directory, replacing the shorter path first would break up the longer one. Quoting comes
    // last because it doubles the backslashes, after which neither path would be found.
    line << " detail=" << Quoted(WithoutWorkingDirectory(WithoutGatesDirectory(event.detail)));
  }
  if (!event.input.empty()) line << " in=" << Hex(event.input);
  if (!event.output.empty()) line << " out=" << Hex(event.output);
  return line.str();
}

// Runs one entry on a new machine and returns its golden text: a header line, then one line for
// each event recorded between the mark and the end of the call.
std::vector<std::string> TraceOf(const GoldenCall& call, const Machine& machine) {
  // The library keeps state for the whole process. Without this reset a selection or an open
  // channel from the previous entry would carry over and make the trace depend on the table's
  // order.
  lanoric::ResetProcessState();
  sim::Machine& m = sim::InstallMachine(machine.scenario());
  // Set before setUp runs. With a limit, old events could be dropped during the call, and the mark
  // taken below would then point to the wrong place in the list.
  m.Trace().SetCapacity(sim::Trace::kUnbounded);
  if (call.setUp) call.setUp();
  // Everything before this position belongs to setUp and is left out. The clock is read at the
  // same moment, so the first event's time is counted from here.
  size_t mark = m.Trace().Size();
  uint64_t start = m.Clock().NowMs();
  call.call();
  std::vector<std::string> lines = {std::string("# ") + call.label + " on the " + machine.name + " machine"};
  // A copy taken before the clean-up below, so the requests made by closing do not end up in the
  // golden file.
  std::vector<sim::TraceEvent> events = m.Trace().Events();
  for (size_t i = mark; i < events.size(); ++i) lines.push_back(Line(events[i], start));
  // Closes whatever channel the entry left open, without looking at the result. For the API_Close
  // entry this is a second close.
  API_Close();
  return lines;
}

std::filesystem::path GoldenPath(const GoldenCall& call, const Machine& machine) {
  // For example API_Open.xp.trace. The search for files without a call goes by the .trace
  // extension, so the two have to stay in step.
  return kGoldenDirectory / (std::string(call.label) + "." + machine.name + ".trace");
}

std::vector<std::string> ReadLines(const std::filesystem::path& path, bool* found) {
  // A file that cannot be opened is reported through found and gives an empty list. An existing
  // but empty file gives the same list with found set, so the caller can tell the two apart.
  std::ifstream in(path);
  *found = static_cast<bool>(in);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

void WriteLines(const std::filesystem::path& path, const std::vector<std::string>& lines) {
  // Lets the first update run work without a golden directory. Directories that already exist are
  // no error.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::trunc);
  // Each line ends with a line feed, the last one too. ReadLines does not turn that final line
  // feed into an extra empty line, so what is written reads back equal.
  for (const std::string& line : lines) out << line << '\n';
}

// A unified-style diff of two line lists (a longest-common-subsequence
// walk), with three lines of context around each change.
std::string UnifiedDiff(const std::vector<std::string>& expected, const std::vector<std::string>& actual) {
  const size_t n = expected.size();
  const size_t m = actual.size();
  // common[i][j] is the length of the longest common subsequence of expected from i on and actual
  // from j on. The extra row and column stay 0 and stand for a list that is used up, so the loops
  // need no special case at the end.
  std::vector<std::vector<uint32_t>> common(n + 1, std::vector<uint32_t>(m + 1, 0));
  // Runs from the last line to the first because each cell needs the ones after it. Testing before
  // the decrement lets the unsigned index reach 0 without wrapping, and an empty list skips the
  // loop.
  for (size_t i = n; i-- > 0;) {
    for (size_t j = m; j-- > 0;) {
      // For a, b, c against a, c: c matches c and gives 1, b against c takes the better neighbour
      // and stays 1, and a matches a for 2 in the first cell.
      common[i][j] = expected[i] == actual[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
    }
  }
  // One output line of the diff. It points into the caller's vectors instead of copying, so both
  // must outlive the edits. The two numbers are the 1-based positions in the lists when the edit
  // is made, and the first edit of a hunk supplies its header.
  struct Edit {
    char mark;
    const std::string* line;
    size_t oldLine, newLine;
  };
  std::vector<Edit> edits;
  size_t i = 0;
  size_t j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && expected[i] == actual[j]) {
      // Matching lines are taken as soon as they meet. This cannot shorten the common subsequence,
      // and it moves both positions on together.
      edits.push_back({' ', &expected[i], i + 1, j + 1});
      ++i;
      ++j;
    } else if (j < m && (i == n || common[i][j + 1] >= common[i + 1][j])) {
      // Chosen when the golden lines are used up, or when skipping the new line keeps at least as
      // much in common. The check for the end comes first, as there is no row after the last. On a
      // tie the addition wins, so for one changed line the + stands above the -.
      edits.push_back({'+', &actual[j], i + 1, j + 1});
      ++j;
    } else {
      // Reached when the new lines are used up or skipping the golden line keeps more in common. A
      // golden line is certain to be left here, since otherwise the branch above would have been
      // taken.
      edits.push_back({'-', &expected[i], i + 1, j + 1});
      ++i;
    }
  }
  constexpr size_t kContext = 3;
  std::vector<bool> shown(edits.size(), false);
  for (size_t k = 0; k < edits.size(); ++k) {
    if (edits[k].mark == ' ') continue;
    // Compared before subtracting because the index is unsigned: for k = 1 the context starts at 0
    // instead of wrapping. For k = 5 it covers edits 2 to 8, as the upper end is exclusive.
    size_t from = k >= kContext ? k - kContext : 0;
    size_t to = std::min(edits.size(), k + kContext + 1);
    // Contexts that overlap or touch simply mark the same run, so nearby changes come out as one
    // hunk and no line is printed twice.
    for (size_t s = from; s < to; ++s) shown[s] = true;
  }
  std::ostringstream diff;
  diff << "--- golden\n+++ this build\n";
  for (size_t k = 0; k < edits.size(); ++k) {
    if (!shown[k]) continue;
    // A header is due where a shown line follows a hidden one, or at the very start, which is
    // tested first so that the index before 0 is not read. It gives the starting lines without the
    // lengths, so the text is for reading and not for a patch tool.
    if (k == 0 || !shown[k - 1]) diff << "@@ -" << edits[k].oldLine << " +" << edits[k].newLine << " @@\n";
    diff << edits[k].mark << *edits[k].line << '\n';
  }
  return diff.str();
}

bool Updating() {
  const char* update = std::getenv("LANORIC_UPDATE_GOLDEN");
  // Only the exact text 1 switches to writing. An unset variable or any other value leaves the
  // test comparing, so files are not overwritten by accident.
  return update != nullptr && std::string(update) == "1";
}

// One test for comparing and for rewriting. In update mode the traces are produced the same way
// but written out, and no comparison is made.
TEST(GoldenTraces, EveryCallTracesAsItsGoldenFile) {
  std::set<std::string> expectedFiles;
  for (const GoldenCall& call : Calls()) {
    for (const Machine& machine : kMachines) {
      SCOPED_TRACE(std::string(call.label) + " on " + machine.name);
      std::filesystem::path path = GoldenPath(call, machine);
      // Recorded in both modes and before anything is compared. The clean-up below removes the
      // files not in this set, so leaving a name out in update mode would delete the file just
      // written.
      expectedFiles.insert(path.filename().string());
      std::vector<std::string> actual = TraceOf(call, machine);
      if (Updating()) {
        WriteLines(path, actual);
        continue;
      }
      bool found = false;
      std::vector<std::string> golden = ReadLines(path, &found);
      // Ends the whole test at the first missing file, so further missing ones show up only on
      // later runs. A trace that differs, in contrast, lets the loop go on, and one run lists each
      // of them.
      ASSERT_TRUE(found) << path << " is missing: run scripts/update-golden-traces.sh and review the new file";
      // The text after the check is evaluated only when it fails, so the quadratic table of the
      // diff is not built for traces that match.
      EXPECT_TRUE(golden == actual) << path.filename().string()
                                    << " differs (scripts/update-golden-traces.sh rewrites it after an intended "
                                       "change):\n"
                                    << UnifiedDiff(golden, actual);
    }
  }
  // A golden file without a call is a call that went away unreviewed.
  for (const auto& entry : std::filesystem::directory_iterator(kGoldenDirectory)) {
    std::string name = entry.path().filename().string();
    // Files with another extension are left alone, in update mode as well, so notes may be kept
    // beside the traces.
    if (entry.path().extension() != ".trace" || expectedFiles.count(name)) continue;
    if (Updating()) {
      std::filesystem::remove(entry.path());
    } else {
      ADD_FAILURE() << name << " has no call in the table";
    }
  }
  // Leaves a default machine and fresh library state for tests that run later in the same process,
  // instead of what the last entry on the xp machine left.
  lanoric::ResetProcessState();
  sim::InstallMachine(sim::DefaultScenario());
}

TEST(GoldenTraces, CoverEveryExport) {
  // If the file cannot be opened, no word is read and the check on the count at the end fails. A
  // wrong path therefore does not pass as full coverage.
  std::ifstream def(kSourceRoot / "src/api/lanoric.def");
  std::set<std::string> covered;
  for (const GoldenCall& call : Calls()) covered.insert(call.exportName);
  std::string word;
  bool inExports = false;
  size_t exports = 0;
  // Reads word by word, so each word after EXPORTS counts as an export name. An ordinal or a
  // comment in that part of the file would be reported as an export without a call.
  while (def >> word) {
    if (word == "EXPORTS") {
      inExports = true;
    } else if (inExports) {
      ++exports;
      EXPECT_TRUE(covered.count(word)) << word << " has no call in the golden traces";
    }
  }
  EXPECT_GT(exports, 0u);
}

// The comparison shows what changed: an extra request is one added line.
TEST(GoldenTraces, TheDiffShowsAnAddedLineInItsContext) {
  std::vector<std::string> golden = {"# call", "a", "b", "c", "d", "e", "f", "g"};
  std::vector<std::string> actual = {"# call", "a", "b", "c", "d", "extra", "e", "f", "g"};
  std::string diff = UnifiedDiff(golden, actual);
  EXPECT_EQ(diff, "--- golden\n+++ this build\n@@ -3 +3 @@\n b\n c\n d\n+extra\n e\n f\n g\n");
  EXPECT_EQ(UnifiedDiff({"x", "y"}, {"x"}), "--- golden\n+++ this build\n@@ -1 +1 @@\n x\n-y\n");
}

}  // namespace
