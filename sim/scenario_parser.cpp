// The scenario text format (docs/scenario-format.md): sections of
// `key = value` lines. Each kind of section has one table of its keys (name,
// how the value is read into the section's record, what holds without it);
// a new key is one row, and keys apply in the order of their table.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <type_traits>

#include "platform/operation_names.h"
#include "platform/platform.h"
#include "sim/nic/chip_variants.h"
#include "sim/nic/device_model.h"
#include "sim/scenario.h"
#include "sim/scenario_values.h"
#include "sim/text.h"

namespace sim {
namespace {

using namespace scenario_text;

// Turns scenario text into a Scenario in two passes. The first pass splits lines into sections of
// raw settings, refusing unknown and repeated keys, and reads registry lines straight into the
// scenario. The second applies the sections through tables of readers, with faults after the rest,
// and then checks adapter numbers and cables across sections. The first problem stops everything
// and is reported with its line. The caller's scenario is replaced only at the end, after the
// installer's keys and the derived fields have been added.
constexpr uint32_t kMaxVlanId = 4095;
// Bounds the call and from_call keys of a fault; the stored field is a uint32_t, so the cast there
// cannot lose bits.
constexpr uint64_t kLargestCallNumber = INT32_MAX;

// ------------------------------------------------------------- sections

enum class SectionKind { Machine, Adapter, Team, Vlan, Pppoe, Registry, Tool, Fault, Inf, Binding, Wire, LinkEvent };

// What may follow a section's name in its header.
enum class Label {
  None,    // [machine]
  Number,  // [adapter] or [adapter 2]: the adapter's number, checked
  Name,    // [tool kwnbind.exe]: required
};

// One kind of section. With repeats false a second header of that kind is an error; label says
// what may stand after the name and is checked in ReadHeader, except that an adapter's number is
// compared in ApplyAdapter, where its index is known.
struct SectionRow {
  const char* name;
  SectionKind kind;
  bool repeats;
  Label label;
};

// A new kind needs a row here, a case in Accepts and in the switch of Parse, and a ListKeys call
// in ScenarioKeys.
constexpr SectionRow kSections[] = {
    {"machine", SectionKind::Machine, false, Label::None}, {"adapter", SectionKind::Adapter, true, Label::Number},
    {"team", SectionKind::Team, true, Label::None},        {"vlan", SectionKind::Vlan, true, Label::None},
    {"pppoe", SectionKind::Pppoe, true, Label::None},      {"registry", SectionKind::Registry, true, Label::None},
    {"tool", SectionKind::Tool, true, Label::Name},        {"fault", SectionKind::Fault, true, Label::None},
    {"inf", SectionKind::Inf, true, Label::Name},
    {"binding", SectionKind::Binding, true, Label::None},
    {"wire", SectionKind::Wire, true, Label::None},
    {"link_event", SectionKind::LinkEvent, true, Label::None},
};

// One `key = value` line of a section.
struct Setting {
  // Kept with the value because keys are applied long after the line was read, and a complaint
  // must still name it.
  int line = 0;
  std::string value;
};

struct Section {
  SectionKind kind;
  // The header's line, where a missing key is reported, since it has no line of its own.
  int line;
  std::string label;  // what follows the section's name, as written
  // Sorted by key, not in file order. Nothing depends on the order keys were written in: ApplyKeys
  // follows its table, and ApplyFault's check of misplaced keys meets them alphabetically.
  std::map<std::string, Setting> settings;

  // Returns null for a key that was not given. The pointer belongs to the section; callers
  // dereference it without a test only where Require passed or a non-default value proves the key
  // was there.
  const Setting* Find(const std::string& key) const {
    auto it = settings.find(key);
    return it == settings.end() ? nullptr : &it->second;
  }
};

// ----------------------------------------------------------- key tables

// How a key's value goes into a section's record: an empty answer, or what
// is wrong with the value.
template <typename Record>
using Reader = std::function<std::string(Record&, const std::string& value, const std::string& key)>;

// The name must be lower case, since Parse lowers the key it looks up.
template <typename Record>
struct KeyRow {
  const char* name;
  Reader<Record> read;
  // Text for the reference only; it sets nothing. The default that really holds is the record's
  // initialiser or what CompleteScenario derives, so a changed default has to be changed in both
  // places.
  const char* defaultValue;  // what holds without the key, as the document shows it
};

// Get is a member pointer or a lambda returning a reference; std::invoke takes either, so nested
// fields work like plain ones. The value is stored as written, and an empty one is accepted.
template <typename Record, typename Get>
Reader<Record> Text(Get get) {
  return [get](Record& record, const std::string& value, const std::string&) {
    std::invoke(get, record) = value;
    return std::string();
  };
}

// Like Text, for UTF-16 fields: the file's text is taken as UTF-8.
template <typename Record, typename Get>
Reader<Record> Text16(Get get) {
  return [get](Record& record, const std::string& value, const std::string&) {
    std::invoke(get, record) = Utf8ToUtf16(value);
    return std::string();
  };
}

// Changes the field only when the value was understood; the complaint names the key, and ApplyKeys
// puts the line number in front.
template <typename Record, typename Get>
Reader<Record> Flag(Get get) {
  return [get](Record& record, const std::string& value, const std::string& key) {
    auto flag = ParseBool(value);
    if (!flag) return "expected yes or no for " + key;
    std::invoke(get, record) = *flag;
    return std::string();
  };
}

// A number from 0 to `maximum`; `range`, when given, is named in the
// complaint about a bad one ("0 to 128").
template <typename Record, typename Get>
Reader<Record> Number(Get get, uint64_t maximum, const char* range = nullptr) {
  return [get, maximum, range](Record& record, const std::string& value, const std::string& key) {
    auto number = ParseUnsigned(value, maximum);
    if (!number) {
      return "bad number \"" + value + "\" for " + key + (range != nullptr ? std::string(" (") + range + ")" : "");
    }
    auto& field = std::invoke(get, record);
    // Casts to whatever type the field has, so the maximum must fit it: 0xFFFF for the uint16_t
    // language. For an optional field, such as a tool fault's exit code, the cast also marks it as
    // set, even for 0.
    field = static_cast<std::remove_reference_t<decltype(field)>>(*number);
    return std::string();
  };
}

// Lets Parse refuse an unknown key as soon as its line is read, before any value is looked at.
template <typename Record>
bool TableAccepts(const std::vector<KeyRow<Record>>& table, const std::string& key) {
  return std::any_of(table.begin(), table.end(), [&](const KeyRow<Record>& row) { return key == row.name; });
}

// Keeps the table's order, which is also the order of application.
template <typename Record>
void ListKeys(const char* section, const std::vector<KeyRow<Record>>& table, std::vector<ScenarioKeyInfo>* keys) {
  for (const KeyRow<Record>& row : table) keys->push_back(ScenarioKeyInfo{section, row.name, row.defaultValue});
}

// [machine]: the scenario itself, and whether the installer's keys are in.
struct MachineRecord {
  // Points at the parser's scenario, so machine keys write into it directly; installerKeys sits
  // beside it because it steers the parser and is no part of a Scenario.
  Scenario* scenario;
  bool installerKeys = true;
};

// The table is built on the first call and shared afterwards. Its readers hold no scenario, only
// how to reach a field of the record they are given.
const std::vector<KeyRow<MachineRecord>>& MachineKeys() {
  using R = MachineRecord;
  // Makes an accessor for a member of OsFacts that goes through the record's scenario, so the rows
  // below can name the member alone.
  auto facts = [](auto member) {
    return [member](R & record) -> auto& { return std::invoke(member, record.scenario->os); };
  };
  static const std::vector<KeyRow<R>> keys = {
      // The release first: the other keys refine it.
      {"os",
       [](R& record, const std::string& value, const std::string&) {
         // Overwrites version, build and kernel32 facts at once. Being the first row, it cannot
         // undo the keys below: getversion = 6.1.7601 holds even when written above os = win8 in
         // the file.
         if (ApplyWindowsRelease(LowerAscii(value), &record.scenario->os)) return std::string();
         return "unknown os \"" + value + "\"";
       },
       "`win10`"},
      {"name", Text<R>([](R & record) -> auto& { return record.scenario->name; }), "`custom`"},
      {"getversion",
       [](R& record, const std::string& value, const std::string&) {
         std::stringstream parts(value);
         std::string major, minor, build;
         std::getline(parts, major, '.');
         std::getline(parts, minor, '.');
         // Takes all that remains, so in 6.1.7601.5 the build would be "7601.5" and not a silently
         // shortened 7601.
         std::getline(parts, build);
         auto a = ParseUnsigned(major, UINT32_MAX), b = ParseUnsigned(minor, UINT32_MAX),
              c = ParseUnsigned(build, UINT32_MAX);
         // All three parts are checked before a field is touched, so a bad value leaves no
         // half-changed version.
         if (!a || !b || !c) return std::string("expected major.minor.build for getversion");
         OsFacts& facts = record.scenario->os;
         facts.versionMajor = static_cast<uint32_t>(*a);
         facts.versionMinor = static_cast<uint32_t>(*b);
         facts.buildNumber = static_cast<uint32_t>(*c);
         return std::string();
       },
       "from `os`"},
      {"getversion_fails", Flag<R>(facts(&OsFacts::getVersionExFails)), "`no`"},
      {"kernel32_version", Text16<R>(facts(&OsFacts::kernel32FileVersion)), "from `os`"},
      {"kernel32_resource", Flag<R>(facts(&OsFacts::kernel32HasVersionResource)), "`yes`"},
      {"kernel32_language", Number<R>(facts(&OsFacts::kernel32Language), 0xFFFF), "`0x0409`"},
      {"kernel32_codepage", Number<R>(facts(&OsFacts::kernel32CodePage), 0xFFFF), "`0x04b0`"},
      {"build_lab", Text16<R>(facts(&OsFacts::buildLab)), "from `os`"},
      {"build_lab_ex", Text16<R>(facts(&OsFacts::buildLabEx)), "from `os`"},
      {"windows_directory", Text16<R>(facts(&OsFacts::windowsDirectory)), "`C:\\windows`"},
      {"protocol_driver",
       [](R& record, const std::string& value, const std::string&) {
         static const std::pair<const char*, DriverState> kStates[] = {
             {"running", DriverState::Running}, {"stopped", DriverState::Stopped}, {"absent", DriverState::Absent}};
         for (const auto& [name, state] : kStates) {
           if (LowerAscii(value) == name) {
             record.scenario->protocolDriver = state;
             return std::string();
           }
         }
         return std::string("protocol_driver is running, stopped or absent");
       },
       "`running`"},
      {"diag_signature",
       Number<R>(
           [](R & record) -> auto& { return record.scenario->diagEnableSignature; }, UINT32_MAX),
       "`0x4E524C44`"},
      {"installer_keys", Flag<R>(&R::installerKeys), "`yes`"},
      {"netcfg_lock_holder",
       Text16<R>([](R & record) -> auto& { return record.scenario->netcfgLockHolder; }), "empty (nobody)"},
      {"netcfg_lock_release_ms",
       Number<R>([](R & record) -> auto& { return record.scenario->netcfgLockReleaseMs; }, UINT32_MAX),
       "`0` (never)"},
      {"xp_vlan_config",
       [](R& record, const std::string& value, const std::string& key) {
         auto flag = ParseBool(value);
         if (!flag) return "expected yes or no for " + key;
         // Only 1 and 0 can be written here. Without the key the field stays -1, which lets the
         // Windows release decide.
         record.scenario->xpVlanConfigObject = *flag ? 1 : 0;
         return std::string();
       },
       "on `xp` and `2003`"},
  };
  return keys;
}

// Link modes by name, for the link partner's abilities.
struct ModeName {
  const char* name;
  uint16_t bit;
};
const std::vector<ModeName> kLinkModeNames = {
    {"1000full", nic::kLinkMode1000Full}, {"1000half", nic::kLinkMode1000Half}, {"100full", nic::kLinkMode100Full},
    {"100half", nic::kLinkMode100Half},   {"10full", nic::kLinkMode10Full},     {"10half", nic::kLinkMode10Half},
};
const std::vector<ModeName> kEeeModeNames = {{"1000", nic::kEee1000}, {"100", nic::kEee100}};

// A comma-separated list of mode names, or "none".
template <typename Record, typename Get>
Reader<Record> ModeList(Get get, const std::vector<ModeName>& names, const char* choices) {
  return [get, &names, choices](Record& record, const std::string& value, const std::string& key) {
    uint16_t bits = 0;
    const std::string lower = LowerAscii(value);
    if (lower != "none") {
      size_t start = 0;
      // "1000full, 100full" yields items at 0 and 9, and the last step sets start past the end.
      // Because the test is <=, an empty value or a trailing comma yields an empty item, which
      // matches no name and is refused.
      while (start <= lower.size()) {
        size_t end = lower.find(',', start);
        if (end == std::string::npos) end = lower.size();
        std::string item = lower.substr(start, end - start);
        while (!item.empty() && item.front() == ' ') item.erase(item.begin());
        while (!item.empty() && item.back() == ' ') item.pop_back();
        auto found = std::find_if(names.begin(), names.end(), [&](const ModeName& mode) { return item == mode.name; });
        if (found == names.end()) return key + " is none or a list of " + choices;
        // Naming a mode twice changes nothing, since its bit is simply set again.
        bits |= found->bit;
        start = end + 1;
      }
    }
    std::invoke(get, record) = bits;
    return std::string();
  };
}

// Separates the adapters that have a chip, registers and a cable from the virtual ones; the chip
// key and the checks of teams, VLANs, wires and link events rely on it.
bool IsPhysical(AdapterKindSpec kind) { return kind == AdapterKindSpec::PciExpress || kind == AdapterKindSpec::Usb; }

// "mac:0xB8:0x80000000:0, pci:0x50:0x10:0x10": at most 4, dword offsets
// inside the space.
std::optional<std::vector<StuckBitsSpec>> ParseStuckBits(const std::string& text) {
  // An item is split at its colons and trimmed part by part: "mac:0xB8:0x80000000:0" gives mac,
  // offset 184, the mask and the value 0. Any bad item rejects the whole list. The space names
  // must be written in lower case.
  std::vector<StuckBitsSpec> result;
  std::string item;
  std::istringstream items(text);
  while (std::getline(items, item, ',')) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream fields(item);
    while (std::getline(fields, part, ':')) {
      const size_t first = part.find_first_not_of(" \t");
      const size_t last = part.find_last_not_of(" \t");
      parts.push_back(first == std::string::npos ? std::string() : part.substr(first, last - first + 1));
    }
    if (parts.size() != 4 || (parts[0] != "mac" && parts[0] != "pci")) return std::nullopt;
    // With the multiple-of-4 test below, the offsets allowed are 0, 4 and so on up to 0xFC, the
    // last dword of a 256-byte space.
    auto offset = ParseUnsigned(parts[1], 0xFC);
    auto mask = ParseUnsigned(parts[2], UINT32_MAX);
    auto value = ParseUnsigned(parts[3], UINT32_MAX);
    if (!offset || (*offset % 4) != 0 || !mask || !value) return std::nullopt;
    result.push_back(StuckBitsSpec{parts[0] == "pci", static_cast<uint32_t>(*offset), static_cast<uint32_t>(*mask),
                                   static_cast<uint32_t>(*value)});
  }
  // Empty text yields no item and is refused too: to have no stuck bits, leave the key out.
  if (result.empty() || result.size() > 4) return std::nullopt;
  return result;
}

// "a:open:12, c:short:40": pairs a to d, each at most once; a kind of
// open, short, cross-short or mismatch; a distance in metres.
std::optional<std::vector<CableFaultSpec>> ParseCableFaults(const std::string& text) {
  static const std::pair<const char*, CableFaultSpec::Kind> kKinds[] = {
      {"open", CableFaultSpec::Kind::Open},
      {"short", CableFaultSpec::Kind::Short},
      {"cross-short", CableFaultSpec::Kind::CrossShort},
      {"mismatch", CableFaultSpec::Kind::Mismatch}};
  // Splits like ParseStuckBits but lowers each part, so "A:Open:12" reads as pair 0, open, 12
  // metres. An unknown kind, a distance above the limit or a pair named again rejects the whole
  // list.
  std::vector<CableFaultSpec> result;
  std::string item;
  std::istringstream items(text);
  while (std::getline(items, item, ',')) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream fields(item);
    while (std::getline(fields, part, ':')) {
      const size_t first = part.find_first_not_of(" \t");
      const size_t last = part.find_last_not_of(" \t");
      parts.push_back(first == std::string::npos ? std::string() : LowerAscii(part.substr(first, last - first + 1)));
    }
    if (parts.size() != 3 || parts[0].size() != 1 || parts[0][0] < 'a' || parts[0][0] > 'd') return std::nullopt;
    CableFaultSpec fault;
    fault.pair = static_cast<uint32_t>(parts[0][0] - 'a');
    bool known = false;
    for (const auto& [name, kind] : kKinds) {
      if (parts[1] == name) {
        fault.kind = kind;
        known = true;
      }
    }
    auto metres = ParseUnsigned(parts[2], nic::kCableMaxMetres);
    if (!known || !metres) return std::nullopt;
    fault.metres = static_cast<uint32_t>(*metres);
    // One record a pair: "a:open:12, a:short:40" is refused rather than letting one of the two
    // win.
    for (const CableFaultSpec& other : result) {
      if (other.pair == fault.pair) return std::nullopt;
    }
    result.push_back(fault);
  }
  if (result.empty()) return std::nullopt;
  return result;
}

const std::vector<KeyRow<AdapterSpec>>& AdapterKeys() {
  using R = AdapterSpec;
  // Rows run in this order whatever the order in the file, so chip = usb-a above kind = usb still
  // works: kind is read first, and the chip is then compared with it.
  static const std::vector<KeyRow<R>> keys = {
      // The kind first: the chip is checked against it.
      {"kind",
       [](R& adapter, const std::string& value, const std::string&) {
         static const std::pair<const char*, AdapterKindSpec> kKinds[] = {
             {"pcie", AdapterKindSpec::PciExpress},
             {"usb", AdapterKindSpec::Usb},
             {"team-virtual", AdapterKindSpec::TeamVirtual},
             {"vlan-virtual", AdapterKindSpec::VlanVirtual}};
         for (const auto& [name, kind] : kKinds) {
           if (LowerAscii(value) == name) {
             adapter.kind = kind;
             return std::string();
           }
         }
         return std::string("kind is pcie, usb, team-virtual or vlan-virtual");
       },
       "`pcie`"},
      {"chip",
       [](R& adapter, const std::string& value, const std::string&) {
         if (!IsPhysical(adapter.kind)) return std::string("a virtual adapter has no chip");
         // Only chips of the variant table get through, so later lookups of a physical adapter's
         // chip find their row.
         const nic::ChipVariant* chip = nic::FindChipVariant(value.c_str());
         if (chip == nullptr) return "unknown chip \"" + value + "\"";
         const bool usb = adapter.kind == AdapterKindSpec::Usb;
         if (chip->kind != (usb ? nic::AdapterKind::Usb : nic::AdapterKind::PciExpress)) {
           return "chip \"" + value + "\" is not a " + (usb ? "USB" : "PCI Express") + " chip";
         }
         adapter.chip = value;
         return std::string();
       },
       "— (required for `pcie` and `usb`)"},
      {"guid",
       [](R& adapter, const std::string& value, const std::string&) {
         if (!IsGuidText(value)) return std::string("guid is written {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}");
         adapter.guid = Utf8ToUtf16(value);
         return std::string();
       },
       "`{7D2E0000-4E4C-4D00-8000-0000000000NN}`"},
      {"mac",
       [](R& adapter, const std::string& value, const std::string&) {
         auto mac = ParseMac(value);
         if (!mac) return std::string("mac is written 00:E0:4C:12:34:56");
         adapter.mac = *mac;
         return std::string();
       },
       "`00:E0:4C:00:00:NN`"},
      {"description", Text16<R>(&R::description), "by kind"},
      {"pnp_instance", Text16<R>(&R::pnpInstanceId), "from the chip"},
      {"driver_key", Text16<R>(&R::driverKey), "`{4D36E972-E325-11CE-BFC1-08002BE10318}\\NNNN`"},
      {"connection_name", Text16<R>(&R::connectionName), "`Ethernet`, `Ethernet 2`, …"},
      {"ip",
       [](R& adapter, const std::string& value, const std::string&) {
         if (!IsIpv4Text(value)) return std::string("ip is an IPv4 address such as 192.0.2.10");
         adapter.ipAddress = value;
         return std::string();
       },
       "`0.0.0.0`"},
      {"bound", Flag<R>(&R::bound), "`yes`"},
      {"present", Flag<R>(&R::present), "`yes`"},
      {"disabled", Flag<R>(&R::disabled), "`no`"},
      {"hidden", Flag<R>(&R::hiddenInDeviceManager), "`no`"},
      {"binding_error", Number<R>(&R::bindingQueryError, UINT32_MAX), "`0`"},
      {"link",
       [](R& adapter, const std::string& value, const std::string&) {
         if (value != "up" && value != "down") return std::string("link is up or down");
         adapter.linkUp = value == "up";
         return std::string();
       },
       "`up`"},
      {"link_speed",
       [](R& adapter, const std::string& value, const std::string&) {
         auto speed = ParseUnsigned(value, 1000);
         // The limit of 1000 is not enough, since values between the three speeds must be refused
         // as well. Whether the chip can do 1000 is checked in ApplyAdapter, where both keys have
         // been read.
         if (!speed || (*speed != 10 && *speed != 100 && *speed != 1000)) {
           return std::string("link_speed is 10, 100 or 1000");
         }
         adapter.linkSpeedMbps = static_cast<uint32_t>(*speed);
         return std::string();
       },
       "the chip's fastest"},
      {"duplex",
       [](R& adapter, const std::string& value, const std::string&) {
         if (value != "full" && value != "half") return std::string("duplex is full or half");
         adapter.fullDuplex = value == "full";
         return std::string();
       },
       "`full`"},
      {"register_f1", Number<R>(&R::registerF1, 0xFF), "the chip's"},
      {"stuck_bits",
       [](R& adapter, const std::string& value, const std::string&) {
         auto stuck = ParseStuckBits(value);
         if (!stuck) {
           return std::string("stuck_bits is up to 4 of SPACE:OFFSET:MASK:VALUE (mac or pci, a dword offset), "
                              "separated by commas");
         }
         adapter.stuckBits = *stuck;
         return std::string();
       },
       "none"},
      // The link partner and the PHY.
      {"link_partner", ModeList<R>(&R::linkPartnerModes, kLinkModeNames, "1000full, 1000half, 100full, 100half, 10full, 10half"),
       "`1000full,1000half,100full,100half,10full,10half`"},
      {"link_partner_eee", ModeList<R>(&R::linkPartnerEee, kEeeModeNames, "1000, 100"), "`1000,100`"},
      {"autoneg_ms", Number<R>(&R::autonegMs, 600000), "`3000`"},
      {"phy_ram_code", Flag<R>(&R::phyRamCode), "`yes`"},
      {"eee_wake_errors", Number<R>(&R::eeeWakeErrors, 0xFFFF), "`0`"},
      {"cable_length", Number<R>(&R::cableMetres, 250), "`10`"},
      {"green_power_on", Flag<R>(&R::greenPowerOn), "`no`"},
      {"cable_fault",
       [](R& adapter, const std::string& value, const std::string&) {
         auto faults = ParseCableFaults(value);
         if (!faults) {
           return std::string("cable_fault is a list of PAIR:KIND:METRES (pair a to d, each once; kind open, short, "
                              "cross-short or mismatch; 0 to 200 metres), separated by commas");
         }
         adapter.cableFaults = *faults;
         return std::string();
       },
       "none"},
      {"mdix", Flag<R>(&R::mdix), "`no`"},
      // The configuration EEPROM and the USB adapter's facts.
      {"eeprom",
       [](R& adapter, const std::string& value, const std::string&) {
         static const std::pair<const char*, AdapterSpec::Eeprom> kKinds[] = {
             {"present", AdapterSpec::Eeprom::Present},
             {"absent", AdapterSpec::Eeprom::Absent},
             {"blank", AdapterSpec::Eeprom::Blank},
             {"read-only", AdapterSpec::Eeprom::ReadOnly}};
         for (const auto& [name, kind] : kKinds) {
           if (LowerAscii(value) == name) {
             adapter.eeprom = kind;
             return std::string();
           }
         }
         return std::string("eeprom is present, absent, blank or read-only");
       },
       "`present`"},
      {"eeprom_words",
       [](R& adapter, const std::string& value, const std::string&) {
         const std::string usage = "eeprom_words is ADDRESS=VALUE pairs such as 0x10=0x1234 0x11=0";
         std::stringstream items(value);
         std::string item;
         std::vector<std::pair<uint16_t, uint16_t>> words;
         // Pairs are separated by blanks, not commas, so a blank around the inner equals sign
         // breaks the pair: "0x10 = 1" gives the item "0x10", which has no '='.
         while (items >> item) {
           size_t equals = item.find('=');
           if (equals == std::string::npos) return usage;
           // Addresses run from 0 to 127, words to 0xFFFF. Pairs are kept in the order written, an
           // address given twice included.
           auto address = ParseUnsigned(item.substr(0, equals), 127);
           auto word = ParseUnsigned(item.substr(equals + 1), 0xFFFF);
           if (!address || !word) return usage;
           words.emplace_back(static_cast<uint16_t>(*address), static_cast<uint16_t>(*word));
         }
         if (words.empty()) return usage;
         if (words.size() > nic::kMaxEepromOverrides) return std::string("eeprom_words takes at most 16 words");
         adapter.eepromWords = words;
         return std::string();
       },
       "— (the adapter's contents)"},
      {"bcd_device", Number<R>(&R::bcdDevice, 0xFFFF), "from the chip"},
      {"usb_fw_info",
       [](R& adapter, const std::string& value, const std::string&) {
         auto bytes = ParseBinary(value);
         // Exactly the record's length or nothing; a short record is not padded.
         if (!bytes || bytes->size() != nic::kUsbFirmwareInfoBytes) {
           return std::string("usb_fw_info is 24 hexadecimal bytes");
         }
         adapter.firmwareInfo = *bytes;
         return std::string();
       },
       "the model's record"},
      // Task offload and receive-side scaling.
      {"offload",
       [](R& adapter, const std::string& value, const std::string&) {
         const std::string lower = LowerAscii(value);
         if (lower != "none" && lower != "checksum" && lower != "full") {
           return std::string("offload is none, checksum or full");
         }
         adapter.offload = lower;
         return std::string();
       },
       "the chip's"},
      {"rss",
       [](R& adapter, const std::string& value, const std::string&) {
         if (LowerAscii(value) == "none") {
           // 0 queues is a real setting meaning no RSS, apart from -1 for the chip's own. A
           // written 0 is refused below, so "none" is the one way to ask for it.
           adapter.rssQueues = 0;
           return std::string();
         }
         auto queues = ParseUnsigned(value, 16);
         if (!queues || *queues == 0) return std::string("rss is none or 1 to 16 receive queues");
         adapter.rssQueues = static_cast<int32_t>(*queues);
         return std::string();
       },
       "the chip's"},
      // The TCP/IP interface and the driver key.
      {"dhcp", Flag<R>(&R::dhcp), "`no`"},
      {"driver_version", Text16<R>(&R::driverVersion), "`10.38.1119.2019`"},
      {"driver_date", Text16<R>(&R::driverDate), "`11-19-2019`"},
      {"driver_provider", Text16<R>(&R::driverProvider), "`Norvane`"},
      {"inf_path", Text16<R>(&R::infPath), "`oemN.inf`, N counting installed adapters from 7"},
      {"driver_files",
       [](R& adapter, const std::string& value, const std::string&) {
         std::vector<std::u16string> files;
         std::string item;
         std::istringstream items(value);
         while (std::getline(items, item, ',')) {
           const size_t first = item.find_first_not_of(" \t");
           const size_t last = item.find_last_not_of(" \t");
           // An empty item, as in "a.sys,,b.dll", is an error. A single comma at the very end
           // passes, since getline yields no item after it.
           if (first == std::string::npos) return std::string("driver_files is a list of file names separated by commas");
           files.push_back(Utf8ToUtf16(item.substr(first, last - first + 1)));
         }
         if (files.empty()) return std::string("driver_files is a list of file names separated by commas");
         adapter.driverFiles = files;
         return std::string();
       },
       "`kwne64.sys, kwnecoin.dll, kwnemsg.dll` (PCI Express), `kwnu64.sys, kwnucoin.dll, kwnumsg.dll` (USB), "
       "`kwnteammp.sys`, `kwnvlanmp.sys` (virtual)"},
      // Faults of the self-test hardware.
      {"interrupts",
       [](R& adapter, const std::string& value, const std::string&) {
         if (LowerAscii(value) != "working" && LowerAscii(value) != "never") {
           return std::string("interrupts is working or never");
         }
         // Exactly one of the two words got here, so a single comparison decides.
         adapter.interruptsFire = LowerAscii(value) == "working";
         return std::string();
       },
       "`working`"},
      {"wake_pattern_memory", Number<R>(&R::wakePatternMemoryBytes, nic::kWakePatternTestBytes, "0 to 128"), "`128`"},
      // Faults of the hardware test mode's burst.
      {"burst_frames_lost", Number<R>(&R::burstFramesLost, nic::kHwTestBufferFrames, "0 to 5000"), "`0`"},
      {"burst_frames_corrupted", Number<R>(&R::burstFramesCorrupted, nic::kHwTestBufferFrames, "0 to 5000"), "`0`"},
      {"burst_stalls_after",
       [](R& adapter, const std::string& value, const std::string& key) {
         if (LowerAscii(value) == "never") {
           adapter.burstStallsAfter = -1;
           return std::string();
         }
         auto frames = ParseUnsigned(value, nic::kHwTestBufferFrames);
         // The word never stands for -1 and 0 is a valid count meaning that the transmitter stops
         // at once, which is why this is not a plain Number row.
         if (!frames) return "bad number \"" + value + "\" for " + key + " (never, or 0 to 5000)";
         adapter.burstStallsAfter = static_cast<int32_t>(*frames);
         return std::string();
       },
       "`never`"},
  };
  return keys;
}

// Reads adapter numbers without checking that the adapters exist: they may be described further
// down the file, so CheckReferences does it once all sections are in.
template <typename Record, typename Get>
Reader<Record> AdapterList(Get get) {
  return [get](Record& record, const std::string& value, const std::string& key) {
    auto indexes = ParseIndexList(value);
    // An empty list is an error, so a team or VLAN that is accepted names at least one adapter.
    if (!indexes || indexes->empty()) return key + " is a list of adapter numbers";
    std::invoke(get, record) = *indexes;
    return std::string();
  };
}

const std::vector<KeyRow<TeamSpec>>& TeamKeys() {
  using R = TeamSpec;
  static const std::vector<KeyRow<R>> keys = {
      {"name", Text16<R>(&R::name), "— (required)"},
      {"members", AdapterList<R>(&R::members), "— (required)"},
      {"virtual", AdapterList<R>(&R::virtualAdapters), "— (required)"},
  };
  return keys;
}

const std::vector<KeyRow<VlanSpec>>& VlanKeys() {
  using R = VlanSpec;
  static const std::vector<KeyRow<R>> keys = {
      {"parent",
       [](R& vlan, const std::string& value, const std::string&) {
         auto index = ParseUnsigned(value, kLargestAdapterNumber);
         if (!index) return std::string("parent is an adapter number");
         vlan.parent = static_cast<int>(*index);
         return std::string();
       },
       "— (required)"},
      {"virtual", AdapterList<R>(&R::virtualAdapters), "— (required)"},
      // After virtual: one id for each virtual adapter at most.
      {"ids",
       [](R& vlan, const std::string& value, const std::string&) {
         auto list = ParseNumberList(value, kMaxVlanId);
         // Depends on virtual having been read by the row above. With virtual = 3,4 the value 10
         // passes (1 id for 2 adapters) and 10,20,30 is refused.
         if (!list || list->size() > vlan.virtualAdapters.size()) {
           return std::string("ids is a list of VLAN ids (0 to 4095), one for each virtual adapter");
         }
         for (int id : *list) vlan.vlanIds.push_back(static_cast<uint32_t>(id));
         return std::string();
       },
       "`0` for each"},
  };
  return keys;
}

const std::vector<KeyRow<BindingSpec>>& BindingKeys() {
  using R = BindingSpec;
  static const std::vector<KeyRow<R>> keys = {
      {"owner",
       [](R& binding, const std::string& value, const std::string&) {
         // Blanks, commas and quotes are refused, so a list of several owners cannot pass for one
         // id.
         if (value.empty() || value.find_first_of(" \t,\"") != std::string::npos) {
           return std::string("owner is a component id such as ms_tcpip");
         }
         binding.owner = Utf8ToUtf16(value);
         return std::string();
       },
       "— (required)"},
      {"adapter",
       [](R& binding, const std::string& value, const std::string&) {
         auto index = ParseUnsigned(value, kLargestAdapterNumber);
         if (!index) return std::string("adapter is an adapter number");
         binding.adapter = static_cast<int>(*index);
         return std::string();
       },
       "— (required)"},
      {"enabled", Flag<R>(&R::enabled), "`yes`"},
      {"present", Flag<R>(&R::present), "`yes`"},
  };
  return keys;
}

const std::vector<KeyRow<PppoeSpec>>& PppoeKeys() {
  using R = PppoeSpec;
  static const std::vector<KeyRow<R>> keys = {
      {"name", Text<R>(&R::name), "`WAN Miniport (PPPOE)`"},
      {"adapter_name",
       [](R& connection, const std::string& value, const std::string&) {
         if (!IsGuidText(value)) return std::string("adapter_name is a GUID in braces");
         connection.adapterName = value;
         return std::string();
       },
       "`{7D2E0000-5050-4F45-8000-0000000000NN}`"},
  };
  return keys;
}

const std::vector<KeyRow<ToolSpec>>& ToolKeys() {
  using R = ToolSpec;
  static const std::vector<KeyRow<R>> keys = {
      {"present", Flag<R>(&R::present), "`yes`"},
      {"directory", Text16<R>(&R::directory), "where the tool usually is"},
      {"run_ms", Number<R>(&R::runMs, UINT32_MAX), "`0` (the model's own time)"},
      {"hangs", Flag<R>(&R::hangs), "`no`"},
      {"force_exit", Flag<R>(&R::forceExit), "`no`"},
      {"exit_code", Number<R>(&R::exitCode, UINT32_MAX), "`0`"},
      {"settle_ms", Number<R>(&R::settleMs, 600000), "`0`"},
      {"writes_marker", Flag<R>(&R::writesMarker), "`yes`"},
  };
  return keys;
}

// [inf NAME]: a file of the machine's INF directory. Its text is one value
// in which \n, \t and \\ stand for a line feed, a tab and a backslash.
const std::vector<KeyRow<InfFileSpec>>& InfKeys() {
  using R = InfFileSpec;
  static const std::vector<KeyRow<R>> keys = {
      {"text",
       [](R& inf, const std::string& value, const std::string& key) {
         std::string text;
         // Walks the value once. The characters a, backslash, n, b become a, a line feed and b;
         // the index moves past the letter of an escape, so an escaped backslash is not read again
         // as the start of another.
         for (size_t i = 0; i < value.size(); ++i) {
           if (value[i] != '\\') {
             text += value[i];
             continue;
           }
           // Steps to the escaped character first; at the end of the value there is none, and
           // reading on would go past the string.
           if (++i == value.size()) return key + " ends with a lone backslash";
           switch (value[i]) {
             case 'n':
               text += '\n';
               break;
             case 't':
               text += '\t';
               break;
             case '\\':
               text += '\\';
               break;
             default:
               return key + " knows the escapes \\n, \\t and \\\\ only";
           }
         }
         inf.text = std::move(text);
         return std::string();
       },
       "empty"},
  };
  return keys;
}

// [link_event]: a change at the far end of a cable at a virtual time.
const std::vector<KeyRow<LinkEventSpec>>& LinkEventKeys() {
  using R = LinkEventSpec;
  static const std::vector<KeyRow<R>> keys = {
      {"at_ms", Number<R>(&R::atMs, UINT32_MAX), "— (required)"},
      {"adapter",
       [](R& event, const std::string& value, const std::string&) {
         auto index = ParseUnsigned(value, kLargestAdapterNumber);
         if (!index) return std::string("adapter is an adapter number");
         event.adapter = static_cast<int>(*index);
         return std::string();
       },
       "— (required)"},
      {"cable",
       [](R& event, const std::string& value, const std::string&) {
         const std::string lower = LowerAscii(value);
         if (lower != "plugged" && lower != "unplugged") return std::string("cable is plugged or unplugged");
         // Writing to the optional also marks it as set. An event without this key keeps it unset,
         // which leaves the cable as it is.
         event.cablePlugged = lower == "plugged";
         return std::string();
       },
       "as it was"},
      {"link_partner",
       [](R& event, const std::string& value, const std::string& key) {
         uint16_t modes = 0;
         // Reuses the mode reader with a bare uint16_t as its record: the names go into a local
         // first, and the optional is set only when they were all understood. So "none" stores 0,
         // which differs from the key being absent.
         auto read = ModeList<uint16_t>([](uint16_t& bits) -> uint16_t& { return bits; }, kLinkModeNames,
                                        "1000full, 1000half, 100full, 100half, 10full, 10half");
         std::string problem = read(modes, value, key);
         if (!problem.empty()) return problem;
         event.partnerModes = modes;
         return std::string();
       },
       "as it was"},
  };
  return keys;
}

// [fault]: one operation, driver request or tool, and what goes wrong.
struct FaultRecord {
  // What goes into the scenario for an operation or driver request. The other members describe a
  // tool fault, which ends up in a ToolSpec and adds nothing to the fault list.
  FaultSpec spec;
  std::string tool;
  bool hang = false;
  // Optional, because exit code 0 is a meaningful request and must differ from no exit_code key.
  std::optional<uint32_t> exitCode;
};

// Serves both call and from_call, which fill the same number and differ in the flag: call = 3
// strikes the third matching call alone, from_call = 3 that one and those after it. ApplyFault
// refuses the two together, as the later row would win.
template <typename Get>
Reader<FaultRecord> CallNumber(Get get, bool andLater) {
  return [get, andLater](FaultRecord& fault, const std::string& value, const std::string& key) {
    auto number = ParseUnsigned(value, kLargestCallNumber);
    if (!number || *number == 0) return key + " is a call number counted from 1";
    std::invoke(get, fault) = static_cast<uint32_t>(*number);
    fault.spec.andLater = andLater;
    return std::string();
  };
}

// Accepts a bare file name, not a path or a drive. INF files and the tool key of a fault follow
// the same rule.
bool IsToolFileName(const std::string& name) {
  return !name.empty() && name.find_first_of("\\/:") == std::string::npos;
}

const std::vector<KeyRow<FaultRecord>>& FaultKeys() {
  using R = FaultRecord;
  static const std::vector<KeyRow<R>> keys = {
      {"operation",
       [](R& fault, const std::string& value, const std::string&) {
         const os::OperationName* operation = os::FindOperation(value);
         if (operation == nullptr) return "unknown operation " + value;
         // A known operation that has no way to fail is refused here, so the fault is reported
         // with its line and does not sit in the plan without effect.
         if (!operation->canFail) return "operation " + value + " cannot fail";
         fault.spec.target = FaultSpec::Target::Operation;
         fault.spec.operation = value;
         return std::string();
       },
       "—"},
      {"ioctl",
       Number<R>(
           [](R & fault) -> auto& { return fault.spec.code; }, UINT32_MAX),
       "any control code"},
      {"oid",
       Number<R>(
           [](R & fault) -> auto& { return fault.spec.oid; }, UINT32_MAX),
       "any OID"},
      {"tool",
       [](R& fault, const std::string& value, const std::string&) {
         if (!IsToolFileName(value)) return std::string("a tool is named by its file name, such as kwnbind.exe");
         fault.tool = value;
         return std::string();
       },
       "—"},
      {"call",
       CallNumber(
           [](R & fault) -> auto& { return fault.spec.call; }, false),
       "`1`"},
      {"from_call",
       CallNumber(
           [](R & fault) -> auto& { return fault.spec.call; }, true),
       "—"},
      {"error",
       [](R& fault, const std::string& value, const std::string&) {
         auto number = ParseUnsigned(value, UINT32_MAX);
         // Zero is refused, which lets ApplyFault take a zero error field to mean that the key was
         // absent.
         if (!number || *number == 0) return std::string("error is a Win32 error number above 0");
         fault.spec.error = static_cast<uint32_t>(*number);
         return std::string();
       },
       "—"},
      {"corrupt_offset",
       Number<R>(
           [](R & fault) -> auto& { return fault.spec.corruptOffset; }, UINT32_MAX),
       "`0`"},
      {"corrupt_bytes",
       [](R& fault, const std::string& value, const std::string&) {
         auto bytes = ParseBinary(value);
         if (!bytes || bytes->empty()) return std::string("corrupt_bytes is hexadecimal bytes such as ff 00");
         fault.spec.corruptBytes = *bytes;
         return std::string();
       },
       "—"},
      {"hang", Flag<R>(&R::hang), "`no`"},
      {"exit_code", Number<R>(&R::exitCode, UINT32_MAX), "—"},
  };
  return keys;
}

// ------------------------------------------------------------ [wire]
constexpr uint64_t kLongestPartnerDelayMs = 600000;
// With frames of at most 1514 bytes, this bounds one wire's foreign traffic to 64 * 1514 = 96896
// bytes.
constexpr size_t kMostForeignFrames = 64;
constexpr size_t kShortestFrameBytes = 14;
constexpr size_t kLongestFrameBytes = 1514;

// Pairs a word of the format with the value it stands for; the words are lower case because OneOf
// lowers the input before comparing.
template <typename Enum>
struct NamedValue {
  const char* name;
  Enum value;
};
constexpr NamedValue<WireSpec::Partner> kPartnerModes[] = {
    {"silent", WireSpec::Partner::Silent},
    {"echo", WireSpec::Partner::Echo},
    {"peer-responder", WireSpec::Partner::PeerResponder},
    {"peer-initiator", WireSpec::Partner::PeerInitiator},
};
constexpr NamedValue<WireSpec::Transmitter> kTransmitterModes[] = {
    {"working", WireSpec::Transmitter::Working},
    {"stalled", WireSpec::Transmitter::Stalled},
    {"failing", WireSpec::Transmitter::Failing},
};

// The array is captured by reference and its length is deduced, so a new word is one more entry.
// The choices text is written by hand and has to be kept in step with the array.
template <typename Record, typename Enum, size_t N, typename Get>
Reader<Record> OneOf(Get get, const NamedValue<Enum> (&names)[N], const char* choices) {
  return [get, &names, choices](Record& record, const std::string& value, const std::string& key) {
    for (const NamedValue<Enum>& named : names) {
      if (LowerAscii(value) == named.name) {
        std::invoke(get, record) = named.value;
        return std::string();
      }
    }
    return key + " is one of " + choices;
  };
}

constexpr NamedValue<WireSpec::LoopFault> kLoopFaults[] = {
    {"none", WireSpec::LoopFault::None},
    {"drop", WireSpec::LoopFault::Drop},
    {"zero", WireSpec::LoopFault::Zero},
    {"corrupt", WireSpec::LoopFault::Corrupt},
};
// The field says that the link never comes up, so the ordinary word "up" maps to false.
constexpr NamedValue<bool> kLoopbackLinks[] = {{"up", false}, {"never", true}};

// "mac, phy, plug": the loop points a loop fault strikes.
std::string ReadLoopFaultPoints(WireSpec& wire, const std::string& value, const std::string& key) {
  struct Point {
    const char* name;
    uint8_t bit;
  };
  static constexpr Point kPoints[] = {{"mac", nic::kLoopFaultAtMac}, {"phy", nic::kLoopFaultAtPhy}, {"plug", nic::kLoopFaultAtPlug}};
  // Collects the bits: "mac, plug" sets two of them, and a repeated name changes nothing.
  uint8_t bits = 0;
  std::stringstream list(value);
  std::string item;
  while (std::getline(list, item, ',')) {
    const std::string name = LowerAscii(Trim(item));
    bool known = false;
    for (const Point& point : kPoints) {
      if (name == point.name) {
        bits |= point.bit;
        known = true;
      }
    }
    if (!known) return key + " is a list of mac, phy, plug";
  }
  // An empty list is refused because a stored 0 means every loop point, the opposite of naming
  // none.
  if (bits == 0) return key + " is a list of mac, phy, plug";
  wire.loopFaultAt = bits;
  return std::string();
}

// "MS:HEX; MS:HEX": each frame with the virtual time it arrives at.
std::string ReadForeignFrames(WireSpec& wire, const std::string& value, const std::string& key) {
  wire.foreignFrames.clear();
  size_t start = 0;
  // Trace of "5:AA..; 9:BB..;": the entry at 5 ms, the one at 9 ms, then an empty rest that ends
  // the loop. Empty entries between semicolons are skipped, so an empty value is accepted and
  // means no frames.
  while (start <= value.size()) {
    size_t end = value.find(';', start);
    if (end == std::string::npos) end = value.size();
    const std::string entry = Trim(value.substr(start, end - start));
    start = end + 1;
    if (entry.empty()) {
      if (end == value.size()) break;
      continue;
    }
    // The first colon ends the time; all that follows it is the frame's bytes.
    const size_t colon = entry.find(':');
    if (colon == std::string::npos) return key + ": each frame is MS:HEX";
    auto at = ParseUnsigned(Trim(entry.substr(0, colon)), UINT32_MAX);
    auto bytes = ParseBinary(Trim(entry.substr(colon + 1)));
    if (!at || !bytes) return key + ": each frame is MS:HEX";
    if (bytes->size() < kShortestFrameBytes || bytes->size() > kLongestFrameBytes) {
      return key + ": a frame has 14 to 1514 bytes";
    }
    // Tested before adding, so 64 frames are accepted and the next one is refused. The frames stay
    // in the order written and are not sorted by time.
    if (wire.foreignFrames.size() == kMostForeignFrames) return key + ": at most 64 frames";
    wire.foreignFrames.push_back(ForeignFrameSpec{*at, std::move(*bytes)});
    if (end == value.size()) break;
  }
  return std::string();
}

const std::vector<KeyRow<WireSpec>>& WireKeys() {
  using R = WireSpec;
  static const std::vector<KeyRow<R>> keys = {
      {"adapter",
       [](R& wire, const std::string& value, const std::string&) {
         auto index = ParseUnsigned(value, kLargestAdapterNumber);
         if (!index) return std::string("adapter is an adapter number");
         wire.adapter = static_cast<int>(*index);
         return std::string();
       },
       "— (required)"},
      {"partner", OneOf<R>(&R::partner, kPartnerModes, "silent, echo, peer-responder, peer-initiator"), "`silent`"},
      {"partner_delay_ms", Number<R>(&R::partnerDelayMs, kLongestPartnerDelayMs), "`0`"},
      {"partner_mac",
       [](R& wire, const std::string& value, const std::string& key) {
         auto mac = ParseMac(value);
         if (!mac) return "bad MAC address \"" + value + "\" for " + key;
         wire.partnerMac = *mac;
         // Records that an address was given, so that the built-in partner address is used only
         // without the key.
         wire.partnerMacSet = true;
         return std::string();
       },
       "`02:4E:4C:50:00:NN`"},
      {"partner_requests", Number<R>(&R::partnerRequests, UINT32_MAX), "`0`"},
      {"loopback_plug", Flag<R>(&R::loopbackPlug), "`no`"},
      {"cable_to",
       [](R& wire, const std::string& value, const std::string&) {
         auto index = ParseUnsigned(value, kLargestAdapterNumber);
         if (!index) return std::string("cable_to is an adapter number");
         wire.cableTo = static_cast<int>(*index);
         return std::string();
       },
       "— (the link partner)"},
      {"transmitter", OneOf<R>(&R::transmitter, kTransmitterModes, "working, stalled, failing"), "`working`"},
      {"foreign_frames", ReadForeignFrames, "none"},
      {"loop_fault", OneOf<R>(&R::loopFault, kLoopFaults, "none, drop, zero, corrupt"), "`none`"},
      {"loop_fault_at", ReadLoopFaultPoints, "every loop point"},
      {"loopback_link", OneOf<R>(&R::loopbackLinkNever, kLoopbackLinks, "up, never"), "`up`"},
  };
  return keys;
}

// The keys that make sense for each kind of fault.
constexpr const char* kOperationFaultKeys[] = {"operation", "call", "from_call", "error"};
constexpr const char* kDriverFaultKeys[] = {"ioctl",          "oid",          "call", "from_call", "error",
                                            "corrupt_offset", "corrupt_bytes"};
constexpr const char* kToolFaultKeys[] = {"tool", "hang", "exit_code"};

// -------------------------------------------------------------- parser

class Parser {
 public:
  bool Parse(std::string_view text, Scenario* scenario, std::string* error);

 private:
  // Returns false so that a caller can stop and report in one statement. It stores a single
  // message, and the callers give up at once, so the first problem is the one reported.
  bool Fail(int line, const std::string& what) {
    error_ = "line " + std::to_string(line) + ": " + what;
    return false;
  }
  bool ReadHeader(int line, const std::string& text);
  bool ReadRegistryLine(int line, const std::string& text);
  bool Accepts(SectionKind kind, const std::string& key) const;
  template <typename Record>
  bool ApplyKeys(const std::vector<KeyRow<Record>>& table, const Section& section, Record* record);
  bool Require(const Section& section, const char* key, const char* what);
  bool ApplyMachine(const Section& section);
  bool ApplyAdapter(const Section& section);
  bool ApplyTeam(const Section& section);
  bool ApplyVlan(const Section& section);
  bool ApplyPppoe(const Section& section);
  bool ApplyBinding(const Section& section);
  bool ApplyTool(const Section& section);
  bool ApplyInf(const Section& section);
  bool ApplyFault(const Section& section);
  bool ApplyWire(const Section& section);
  bool CheckWires();
  bool ApplyLinkEvent(const Section& section);
  bool CheckReferences();

  // Built up here and moved to the caller only on success. One Parser reads one text: Parse renews
  // this member but not the sections or the line lists.
  Scenario scenario_;
  // Stays true when the file has no [machine] section.
  bool installerKeys_ = true;
  std::string error_;
  // Raw sections in file order, filled by the first pass and left unchanged by the second.
  std::vector<Section> sections_;
  // Lines to report reference errors at.
  struct Reference {
    // The line of the key that named the adapters, which a bad number is blamed on.
    int line;
    std::vector<int> indexes;
  };
  // The two keys have separate lines, so a complaint points at the one that is wrong.
  struct TeamLines {
    Reference members, virtualAdapters;
  };
  struct VlanLines {
    // A single adapter held as a list of one, so the same check serves both members.
    Reference parent, virtualAdapters;
  };
  std::vector<TeamLines> teamLines_;
  std::vector<VlanLines> vlanLines_;
  // This list and the two below run parallel to the scenario's bindings, wires and link events:
  // each Apply method adds to both, and the checks use one index for both.
  std::vector<int> bindingLines_;  // the adapter line of each [binding]
  std::vector<int> wireLines_;  // the header line of each [wire], in order
  std::vector<int> linkEventLines_;  // the adapter line of each link event
};

bool Parser::Accepts(SectionKind kind, const std::string& key) const {
  switch (kind) {
    case SectionKind::Machine:
      return TableAccepts(MachineKeys(), key);
    case SectionKind::Adapter:
      return TableAccepts(AdapterKeys(), key);
    case SectionKind::Team:
      return TableAccepts(TeamKeys(), key);
    case SectionKind::Vlan:
      return TableAccepts(VlanKeys(), key);
    case SectionKind::Pppoe:
      return TableAccepts(PppoeKeys(), key);
    case SectionKind::Tool:
      return TableAccepts(ToolKeys(), key);
    case SectionKind::Fault:
      return TableAccepts(FaultKeys(), key);
    case SectionKind::Inf:
      return TableAccepts(InfKeys(), key);
    case SectionKind::Binding:
      return TableAccepts(BindingKeys(), key);
    case SectionKind::Wire:
      return TableAccepts(WireKeys(), key);
    case SectionKind::LinkEvent:
      return TableAccepts(LinkEventKeys(), key);
    // Registry lines are entries rather than keys; Parse hands them to ReadRegistryLine before it
    // asks here.
    case SectionKind::Registry:
      break;
  }
  return false;
}

template <typename Record>
bool Parser::ApplyKeys(const std::vector<KeyRow<Record>>& table, const Section& section, Record* record) {
  // Goes through the table, not the section, so dependent keys are read in the right order. When
  // two values are bad, the one whose row comes first is reported, even if it stands lower in the
  // file.
  for (const KeyRow<Record>& row : table) {
    const Setting* setting = section.Find(row.name);
    if (setting == nullptr) continue;
    // A reader that complains may follow others that already wrote to the record; callers drop the
    // record then, and the scenario under construction is never handed out.
    std::string problem = row.read(*record, setting->value, row.name);
    if (!problem.empty()) return Fail(setting->line, problem);
  }
  return true;
}

// Runs before ApplyKeys in the sections that need it. Besides refusing a missing or empty key, it
// guarantees that a later Find of that key is not null.
bool Parser::Require(const Section& section, const char* key, const char* what) {
  const Setting* setting = section.Find(key);
  if (setting == nullptr || setting->value.empty()) return Fail(section.line, what);
  return true;
}

bool Parser::ReadHeader(int line, const std::string& text) {
  // Parse calls this only for text starting with '['. A lone "[" fails this test, so the text
  // below has at least two characters and size - 2 cannot wrap.
  if (text.back() != ']') return Fail(line, "a section header ends with ']'");
  const std::string inner = Trim(text.substr(1, text.size() - 2));
  const size_t blank = inner.find_first_of(" \t");
  // "[adapter 2]" splits into the name adapter and the label 2. Without a blank, find_first_of
  // gives npos and the whole of the inner text is the name.
  const std::string name = LowerAscii(inner.substr(0, blank));
  const std::string label = blank == std::string::npos ? std::string() : Trim(inner.substr(blank));
  const SectionRow* row = nullptr;
  for (const SectionRow& candidate : kSections) {
    if (name == candidate.name) row = &candidate;
  }
  if (row == nullptr) return Fail(line, "unknown section [" + LowerAscii(inner) + "]");
  if (row->label == Label::None && !label.empty()) return Fail(line, "[" + name + "] takes no name");
  if (row->label == Label::Name && label.empty()) return Fail(line, "[" + name + "] needs a name: [" + name + " NAME]");
  // Sections that carry a name may repeat but not with the same name, compared without regard to
  // ASCII case: [tool Ping.exe] after [tool ping.exe] is refused. The label is kept as written.
  for (const Section& earlier : sections_) {
    if (earlier.kind != row->kind) continue;
    if (!row->repeats) return Fail(line, "[" + name + "] appears twice");
    if (row->label == Label::Name && LowerAscii(earlier.label) == LowerAscii(label)) {
      return Fail(line, "[" + name + " " + label + "] appears twice");
    }
  }
  // Pushed before its keys are read; Parse adds the lines that follow to the last section.
  sections_.push_back(Section{row->kind, line, label, {}});
  return true;
}

bool Parser::Parse(std::string_view text, Scenario* scenario, std::string* error) {
  scenario_ = Scenario();
  // The struct's initialisers say 10.0.19045 while the release reports 6.2.9200. Applied here, it
  // makes a file without os mean the same as one with os = win10.
  ApplyWindowsRelease("win10", &scenario_.os);

  std::stringstream lines{std::string(text)};
  std::string raw;
  int number = 0;
  bool ok = true;
  // A failing step sets ok to false and ends the loop. Each line counts, comments and blank ones
  // included, so the numbers match an editor's.
  while (ok && std::getline(lines, raw)) {
    ++number;
    // Files with Windows line ends leave a carriage return that getline does not remove.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    std::string line = Trim(raw);
    // A UTF-8 byte order mark can stand only at the very start; left in place, it would hide the
    // '[' or '#' behind it.
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line = Trim(line.substr(3));
    // A comment takes a whole line. A '#' or ';' further on belongs to the value, as in a
    // description ending in #2 or a list of foreign frames.
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      ok = ReadHeader(number, line);
      continue;
    }
    if (sections_.empty()) {
      ok = Fail(number, "text outside a section");
      break;
    }
    Section& section = sections_.back();
    // Handled before the search for '=', since a registry line has no key and may hold that
    // character in its data.
    if (section.kind == SectionKind::Registry) {
      ok = ReadRegistryLine(number, line);
      continue;
    }
    // The first equals sign splits the line and later ones stay in the value: eeprom_words =
    // 0x10=0x1234 gives the value 0x10=0x1234.
    size_t equals = line.find('=');
    if (equals == std::string::npos || Trim(line.substr(0, equals)).empty()) {
      ok = Fail(number, "expected key = value");
      break;
    }
    std::string key = LowerAscii(Trim(line.substr(0, equals)));
    if (!Accepts(section.kind, key)) {
      ok = Fail(number, "unknown key \"" + key + "\"");
      break;
    }
    // Refused rather than letting the later line win; the map holds one setting a key.
    if (section.settings.count(key) != 0) {
      ok = Fail(number, "\"" + key + "\" is given twice");
      break;
    }
    section.settings[key] = Setting{number, Trim(line.substr(equals + 1))};
  }

  // Sections apply in file order; faults last, since a tool's fault refines
  // its [tool] section.
  for (size_t i = 0; ok && i < sections_.size(); ++i) {
    const Section& section = sections_[i];
    switch (section.kind) {
      case SectionKind::Machine:
        ok = ApplyMachine(section);
        break;
      case SectionKind::Adapter:
        ok = ApplyAdapter(section);
        break;
      case SectionKind::Team:
        ok = ApplyTeam(section);
        break;
      case SectionKind::Vlan:
        ok = ApplyVlan(section);
        break;
      case SectionKind::Pppoe:
        ok = ApplyPppoe(section);
        break;
      case SectionKind::Tool:
        ok = ApplyTool(section);
        break;
      case SectionKind::Inf:
        ok = ApplyInf(section);
        break;
      case SectionKind::Binding:
        ok = ApplyBinding(section);
        break;
      case SectionKind::Wire:
        ok = ApplyWire(section);
        break;
      case SectionKind::LinkEvent:
        ok = ApplyLinkEvent(section);
        break;
      case SectionKind::Registry:
      // Registry lines are already in the scenario from the first pass; faults wait for the loop
      // below.
      case SectionKind::Fault:
        break;
    }
  }
  for (size_t i = 0; ok && i < sections_.size(); ++i) {
    if (sections_[i].kind == SectionKind::Fault) ok = ApplyFault(sections_[i]);
  }
  // Only now are all adapters known, so a team may stand above its members in the file.
  if (ok) ok = CheckReferences();
  if (ok) ok = CheckWires();
  if (!ok) {
    // The caller's scenario has not been touched on this path, and error may be null.
    if (error != nullptr) *error = error_;
    return false;
  }
  if (installerKeys_) {
    std::vector<RegistryEntry> installer = InstallerRegistryEntries();
    // Put in front, so the file's own entries come after the installer's keys.
    scenario_.registry.insert(scenario_.registry.begin(), installer.begin(), installer.end());
  }
  // Last, because derived values depend on the adapters' final order and on what the file left
  // empty.
  CompleteScenario(&scenario_);
  *scenario = std::move(scenario_);
  return true;
}

bool Parser::ReadRegistryLine(int line, const std::string& text) {
  // Entries are relative to HKLM, so a leading root is cut off in either spelling and any case:
  // hklm\SOFTWARE\X and SOFTWARE\X name the same key. A line with the root alone leaves an empty
  // path, which is refused.
  auto withoutRoot = [](std::string path) {
    for (const char* root : {"HKEY_LOCAL_MACHINE\\", "HKLM\\"}) {
      if (LowerAscii(path.substr(0, std::string(root).size())) == LowerAscii(root))
        path = path.substr(std::string(root).size());
    }
    return path;
  };
  RegistryEntry entry;
  // A path alone creates the key without a value.
  if (text.find('|') == std::string::npos) {
    std::string path = withoutRoot(text);
    if (path.empty()) return Fail(line, "a registry entry needs a key path");
    entry.path = Utf8ToUtf16(path);
    entry.keyOnly = true;
    scenario_.registry.push_back(std::move(entry));
    return true;
  }
  std::vector<std::string> fields = SplitFields(text);
  if (fields.size() < 3) return Fail(line, "expected path | name | type | data");
  std::string path = withoutRoot(fields[0]);
  if (path.empty()) return Fail(line, "a registry entry needs a key path");
  entry.path = Utf8ToUtf16(path);
  // "@" names the key's default value, which has an empty name in the registry.
  entry.name = fields[1] == "@" ? std::u16string() : Utf8ToUtf16(fields[1]);
  const std::string type = LowerAscii(fields[2]);
  // Text data is everything after the third bar, bars included.
  std::string data;
  {
    size_t position = 0;
    // Steps past three bars. In "K | N | sz | a|b" the rest is "a|b"; with only two bars the
    // position becomes npos and the data is empty, so a type may stand without data.
    for (int bars = 0; bars < 3 && position != std::string::npos; ++bars) {
      position = text.find('|', position);
      if (position != std::string::npos) ++position;
    }
    data = position == std::string::npos ? std::string() : Trim(text.substr(position));
  }
  if (type == "sz" || type == "expand_sz" || type == "sz_unterminated") {
    // An unterminated string is stored as plain REG_SZ as well; only its bytes differ, by lacking
    // the final null.
    entry.type = type == "expand_sz" ? os::REG_EXPAND_SZ : os::REG_SZ;
    entry.data = Utf16Bytes(Utf8ToUtf16(data), type != "sz_unterminated");
  } else if (type == "multi_sz") {
    entry.type = os::REG_MULTI_SZ;
    // Here the bars do separate: each field from the fourth on is one string, stored with its own
    // terminator.
    for (size_t i = 3; i < fields.size(); ++i) {
      std::vector<uint8_t> item = Utf16Bytes(Utf8ToUtf16(fields[i]), true);
      entry.data.insert(entry.data.end(), item.begin(), item.end());
    }
    // An empty string ends the list: one more UTF-16 null, two bytes. With no strings given, these
    // two bytes are the whole value.
    entry.data.push_back(0);
    entry.data.push_back(0);
  } else if (type == "dword" || type == "qword") {
    bool dword = type == "dword";
    // The limit follows the type, so a dword above 0xFFFFFFFF is refused and not cut to its low 4
    // bytes.
    auto value = ParseUnsigned(data, dword ? UINT32_MAX : UINT64_MAX);
    if (!value) return Fail(line, "bad " + type + " value \"" + data + "\"");
    entry.type = dword ? os::REG_DWORD : os::REG_QWORD;
    entry.data = LittleEndian(*value, dword ? 4 : 8);
  } else if (type == "binary") {
    auto bytes = ParseBinary(data);
    if (!bytes) return Fail(line, "bad binary data \"" + data + "\"");
    entry.type = os::REG_BINARY;
    entry.data = *bytes;
  } else {
    return Fail(line, "unknown value type \"" + type + "\"");
  }
  scenario_.registry.push_back(std::move(entry));
  return true;
}

bool Parser::ApplyMachine(const Section& section) {
  // The readers write into the parser's scenario at once through this pointer; only the installer
  // flag has to be carried over afterwards.
  MachineRecord record{&scenario_};
  if (!ApplyKeys(MachineKeys(), section, &record)) return false;
  installerKeys_ = record.installerKeys;
  return true;
}

bool Parser::ApplyAdapter(const Section& section) {
  // The index this adapter will have if it is accepted: the number of those before it.
  const size_t index = scenario_.adapters.size();
  if (index >= kMaxScenarioAdapters) {
    return Fail(section.line, "more than " + std::to_string(kMaxScenarioAdapters) + " adapters");
  }
  if (!section.label.empty()) {
    auto number = ParseUnsigned(section.label, kLargestAdapterNumber);
    // A number in the header is a check, not a choice. As the second adapter of a file, [adapter
    // 1] passes and [adapter 2] is refused; a header without a number skips the test.
    if (!number || *number != index) {
      return Fail(section.line, "[adapter " + section.label + "] is adapter " + std::to_string(index) +
                                    " (adapters are numbered in order from 0)");
    }
  }
  AdapterSpec adapter;
  if (!ApplyKeys(AdapterKeys(), section, &adapter)) return false;
  // Not done with Require, because whether a chip is needed depends on the kind, which is known
  // only after the keys are read.
  if (IsPhysical(adapter.kind) && adapter.chip.empty()) {
    return Fail(section.line, "a PCI Express or USB adapter needs a chip");
  }
  if (adapter.linkSpeedMbps == 1000 && !adapter.chip.empty()) {
    const nic::ChipVariant* chip = nic::FindChipVariant(adapter.chip.c_str());
    if (chip != nullptr && chip->speedClass == nic::kSpeedClassFast) {
      // The default speed is 0, so 1000 proves that the key was given and Find cannot return null.
      // The same reasoning covers the lines for cable_fault and guid below.
      return Fail(section.Find("link_speed")->line, "chip \"" + adapter.chip + "\" is a 10/100 chip");
    }
  }
  if (!adapter.cableFaults.empty()) {
    const nic::CableEngine engine = nic::CableEngineOf(nic::FindChipVariant(adapter.chip.c_str()));
    // This array and the names below it are indexed by CableFaultSpec::Kind, so both must follow
    // the order of that enum: Open, Short, CrossShort, Mismatch.
    static const nic::CablePairStatus kStatus[] = {nic::CablePairStatus::Open, nic::CablePairStatus::Short,
                                                   nic::CablePairStatus::CrossShort, nic::CablePairStatus::Mismatch};
    static const char* const kKindNames[] = {"open", "short", "cross-short", "mismatch"};
    for (const CableFaultSpec& fault : adapter.cableFaults) {
      const size_t kind = static_cast<size_t>(fault.kind);
      // What a cable test can report depends on the chip, so a fault the model could not show is
      // refused at load.
      if (!nic::CableEngineReports(engine, kStatus[kind], fault.pair)) {
        return Fail(section.Find("cable_fault")->line,
                    std::string("the cable test of chip \"") + adapter.chip + "\" (" + nic::CableEngineName(engine) +
                        ") cannot report " + kKindNames[kind] + " on pair " + static_cast<char>('A' + fault.pair));
      }
    }
  }
  // -1 means that register_f1 was not given, so even a written 0 is refused for a virtual adapter.
  if (!IsPhysical(adapter.kind) && (adapter.registerF1 >= 0 || !adapter.stuckBits.empty())) {
    return Fail(section.line, "a virtual adapter has no registers");
  }
  for (size_t i = 0; i < scenario_.adapters.size(); ++i) {
    // An empty guid is skipped: several adapters may leave it out and get distinct ones from their
    // index later.
    if (!adapter.guid.empty() && NamesEqual(scenario_.adapters[i].guid, adapter.guid)) {
      return Fail(section.Find("guid")->line, "adapter " + std::to_string(i) + " has the same guid");
    }
  }
  scenario_.adapters.push_back(std::move(adapter));
  return true;
}

bool Parser::ApplyTeam(const Section& section) {
  // All three keys are tested before any is read, which makes the Find calls below valid.
  if (!Require(section, "name", "a team needs a name") || !Require(section, "members", "a team needs members") ||
      !Require(section, "virtual", "a team needs virtual")) {
    return false;
  }
  TeamSpec team;
  if (!ApplyKeys(TeamKeys(), section, &team)) return false;
  // Copies the adapter lists before the team is moved away; in the other order the references
  // would be empty and nothing would be checked.
  teamLines_.push_back(
      TeamLines{{section.Find("members")->line, team.members}, {section.Find("virtual")->line, team.virtualAdapters}});
  scenario_.teams.push_back(std::move(team));
  return true;
}

bool Parser::ApplyVlan(const Section& section) {
  if (!Require(section, "parent", "a vlan needs a parent") || !Require(section, "virtual", "a vlan needs virtual")) {
    return false;
  }
  VlanSpec vlan;
  if (!ApplyKeys(VlanKeys(), section, &vlan)) return false;
  // Same order as for a team: remember the lines first, then move the record.
  vlanLines_.push_back(
      VlanLines{{section.Find("parent")->line, {vlan.parent}}, {section.Find("virtual")->line, vlan.virtualAdapters}});
  scenario_.vlans.push_back(std::move(vlan));
  return true;
}

bool Parser::ApplyWire(const Section& section) {
  if (!Require(section, "adapter", "a [wire] needs adapter")) return false;
  WireSpec wire;
  if (!ApplyKeys(WireKeys(), section, &wire)) return false;
  // The wire and its line are added together, keeping the two lists in step for CheckWires.
  scenario_.wires.push_back(std::move(wire));
  wireLines_.push_back(section.line);
  return true;
}

// Each wire belongs to a physical adapter, one wire an adapter; a cable joins
// two different physical adapters, and each end has one cable.
bool Parser::CheckWires() {
  const auto& adapters = scenario_.adapters;
  auto physical = [&](int index) {
    return index >= 0 && static_cast<size_t>(index) < adapters.size() && IsPhysical(adapters[index].kind);
  };
  // For each adapter the one at the other end of its cable, -1 while none is known. It has a slot
  // for each adapter, so an index must pass the physical test before it is used here.
  std::vector<int> cableOf(adapters.size(), -1);
  for (size_t i = 0; i < scenario_.wires.size(); ++i) {
    const WireSpec& wire = scenario_.wires[i];
    const int line = wireLines_[i];
    const std::string name = std::to_string(wire.adapter);
    if (!physical(wire.adapter)) return Fail(line, "adapter " + name + " is not a PCI Express or USB adapter");
    // Compares with the earlier wires only, so the second of two wires is the one blamed.
    for (size_t k = 0; k < i; ++k) {
      if (scenario_.wires[k].adapter == wire.adapter) return Fail(line, "adapter " + name + " has a second [wire]");
    }
    // Not cabled to another adapter: the link partner is at the far end, and there is nothing more
    // to check.
    if (wire.cableTo < 0) continue;
    const std::string other = std::to_string(wire.cableTo);
    // Must come before the loop over both ends, which assumes that they differ.
    if (wire.cableTo == wire.adapter) return Fail(line, "a cable from adapter " + name + " to itself is a loopback plug");
    if (!physical(wire.cableTo)) return Fail(line, "cable_to " + other + " is not a PCI Express or USB adapter");
    for (int end : {wire.adapter, wire.cableTo}) {
      const int far = end == wire.adapter ? wire.cableTo : wire.adapter;
      // Both ends may describe the same cable: 0 to 1 and then 1 to 0 agree. After 0 to 1, a cable
      // from 2 to 1 finds cableOf[1] = 0 instead of 2 and is refused.
      if (cableOf[end] >= 0 && cableOf[end] != far) {
        return Fail(line, "adapter " + std::to_string(end) + " has a cable to two adapters");
      }
      cableOf[end] = far;
    }
  }
  return true;
}

bool Parser::ApplyPppoe(const Section& section) {
  // No key is required: the name has a default and CompleteScenario makes up a missing adapter
  // GUID.
  PppoeSpec connection;
  if (!ApplyKeys(PppoeKeys(), section, &connection)) return false;
  scenario_.pppoe.push_back(std::move(connection));
  return true;
}

bool Parser::ApplyBinding(const Section& section) {
  if (!Require(section, "owner", "a binding needs an owner") || !Require(section, "adapter", "a binding needs an adapter")) {
    return false;
  }
  BindingSpec binding;
  if (!ApplyKeys(BindingKeys(), section, &binding)) return false;
  // Kept because the adapter number is checked later, when the whole list is known.
  bindingLines_.push_back(section.Find("adapter")->line);
  scenario_.bindings.push_back(std::move(binding));
  return true;
}

bool Parser::ApplyTool(const Section& section) {
  // ReadHeader made sure that there is a name and that it is new; here its form is checked.
  if (!IsToolFileName(section.label)) {
    return Fail(section.line, "a tool is named by its file name, such as kwnbind.exe");
  }
  ToolSpec tool;
  tool.name = section.label;
  // The record starts with the usual facts, so a section without keys adds a tool that behaves as
  // by default.
  if (!ApplyKeys(ToolKeys(), section, &tool)) return false;
  scenario_.tools.push_back(std::move(tool));
  return true;
}

bool Parser::ApplyInf(const Section& section) {
  if (!IsToolFileName(section.label)) {
    return Fail(section.line, "an INF file is named by its file name, such as oem7.inf");
  }
  InfFileSpec inf;
  inf.name = Utf8ToUtf16(section.label);
  if (!ApplyKeys(InfKeys(), section, &inf)) return false;
  for (const InfFileSpec& other : scenario_.infFiles) {
    if (NamesEqual(other.name, inf.name)) return Fail(section.line, "INF file " + section.label + " is given twice");
  }
  scenario_.infFiles.push_back(std::move(inf));
  return true;
}

bool Parser::ApplyFault(const Section& section) {
  FaultRecord fault;
  if (!ApplyKeys(FaultKeys(), section, &fault)) return false;
  // Asks whether the keys were given, not what they hold: ioctl = 0 and oid = 0 are valid and mean
  // any, yet still make this a driver request.
  const bool operation = section.Find("operation") != nullptr;
  const bool driver = section.Find("ioctl") != nullptr || section.Find("oid") != nullptr;
  const bool tool = section.Find("tool") != nullptr;
  // Adds the three flags as 0 or 1. ioctl with oid is one driver request and gives 1; operation
  // with oid gives 2; a section with only call gives 0. Anything but 1 is refused.
  if (operation + driver + tool != 1) {
    return Fail(section.line, "a fault names one operation, one driver request (ioctl, oid) or one tool");
  }
  // Reports the first key that is not in the list for this kind of fault, at that key's own line.
  auto onlyThese = [&](const auto& allowed, const char* kind) {
    for (const auto& [key, setting] : section.settings) {
      if (std::find(std::begin(allowed), std::end(allowed), key) == std::end(allowed)) {
        return Fail(setting.line, "\"" + key + "\" does not apply to " + kind);
      }
    }
    return true;
  };
  auto exclusive = [&](const char* first, const char* second) {
    if (section.Find(first) == nullptr || section.Find(second) == nullptr) return true;
    // Blames the later of the two lines, the one that brought the conflict.
    return Fail(std::max(section.Find(first)->line, section.Find(second)->line),
                std::string(first) + " and " + second + " exclude each other");
  };
  if (tool) {
    if (!onlyThese(kToolFaultKeys, "a tool fault") || !exclusive("hang", "exit_code")) return false;
    // hang = no alone asks for nothing and is refused. exit_code = 0 counts, since the optional
    // tells it from an absent key.
    if (!fault.hang && !fault.exitCode) return Fail(section.line, "a tool fault needs hang = yes or exit_code");
    // All [tool] sections have been applied by now, so the fault changes the tool's own record
    // where there is one; names are compared without regard to ASCII case.
    auto same = std::find_if(scenario_.tools.begin(), scenario_.tools.end(),
                             [&](const ToolSpec& spec) { return LowerAscii(spec.name) == LowerAscii(fault.tool); });
    if (same == scenario_.tools.end()) {
      scenario_.tools.push_back(ToolSpec{});
      // push_back may move the vector's contents, so the iterator is taken afresh and not reused
      // from the search.
      same = scenario_.tools.end() - 1;
      same->name = fault.tool;
    }
    if (fault.hang) same->hangs = true;
    if (fault.exitCode) {
      same->forceExit = true;
      same->exitCode = *fault.exitCode;
    }
    // A tool fault ends here as a change of its ToolSpec; nothing is added to the scenario's fault
    // list.
    return true;
  }
  if (!exclusive("call", "from_call")) return false;
  if (operation) {
    if (!onlyThese(kOperationFaultKeys, "an operation fault")) return false;
    // A zero error can only mean that the key is missing, since its reader refuses 0.
    if (fault.spec.error == 0) return Fail(section.line, "an operation fault needs error");
  } else {
    if (!onlyThese(kDriverFaultKeys, "a driver fault") || !exclusive("error", "corrupt_bytes")) return false;
    // The operation key sets its target in its reader. ioctl and oid are plain numbers that set
    // none, so it is done here.
    fault.spec.target = FaultSpec::Target::DriverRequest;
    if (fault.spec.error == 0 && fault.spec.corruptBytes.empty()) {
      return Fail(section.line, "a driver fault needs error or corrupt_bytes");
    }
    // An offset without bytes would have no effect; this also catches it beside error, which
    // cannot go with corrupt_bytes.
    if (section.Find("corrupt_offset") != nullptr && fault.spec.corruptBytes.empty()) {
      return Fail(section.Find("corrupt_offset")->line, "corrupt_offset needs corrupt_bytes");
    }
  }
  scenario_.faults.push_back(std::move(fault.spec));
  return true;
}

bool Parser::ApplyLinkEvent(const Section& section) {
  if (!Require(section, "at_ms", "a link event needs at_ms") ||
      !Require(section, "adapter", "a link event needs an adapter")) {
    return false;
  }
  // An event with neither key would change nothing, so it is refused before its values are read.
  if (section.Find("cable") == nullptr && section.Find("link_partner") == nullptr) {
    return Fail(section.line, "a link event changes the cable, the link partner or both");
  }
  LinkEventSpec event;
  if (!ApplyKeys(LinkEventKeys(), section, &event)) return false;
  linkEventLines_.push_back(section.Find("adapter")->line);
  scenario_.linkEvents.push_back(event);
  return true;
}

bool Parser::CheckReferences() {
  const auto& adapters = scenario_.adapters;
  // virtualKind matters only when physical is false; the calls for physical adapters pass a value
  // that is not looked at. The range is tested first, since the index is then used on the list.
  auto check = [&](const Reference& reference, bool physical, AdapterKindSpec virtualKind, const char* role) {
    for (int index : reference.indexes) {
      if (index < 0 || static_cast<size_t>(index) >= adapters.size()) {
        return Fail(reference.line, std::string(role) + " " + std::to_string(index) + " is not an adapter");
      }
      AdapterKindSpec kind = adapters[index].kind;
      if (physical ? !IsPhysical(kind) : kind != virtualKind) {
        return Fail(reference.line,
                    std::string(role) + " " + std::to_string(index) + " is not a" +
                        (physical ? " PCI Express or USB adapter"
                                  : (virtualKind == AdapterKindSpec::TeamVirtual ? " team-virtual adapter"
                                                                                 : " vlan-virtual adapter")));
      }
    }
    return true;
  };
  for (const TeamLines& team : teamLines_) {
    if (!check(team.members, true, AdapterKindSpec::TeamVirtual, "member")) return false;
    if (!check(team.virtualAdapters, false, AdapterKindSpec::TeamVirtual, "virtual adapter")) return false;
  }
  for (const VlanLines& vlan : vlanLines_) {
    if (!check(vlan.parent, true, AdapterKindSpec::VlanVirtual, "parent")) return false;
    if (!check(vlan.virtualAdapters, false, AdapterKindSpec::VlanVirtual, "virtual adapter")) return false;
  }
  // Only the range matters for a binding: virtual adapters have bindings too, so the kind is not
  // tested.
  for (size_t i = 0; i < scenario_.bindings.size(); ++i) {
    const int index = scenario_.bindings[i].adapter;
    if (index < 0 || static_cast<size_t>(index) >= adapters.size()) {
      return Fail(bindingLines_[i], "adapter " + std::to_string(index) + " is not an adapter");
    }
  }
  for (size_t i = 0; i < scenario_.linkEvents.size(); ++i) {
    // Wraps the single adapter as a list of one to use the same check. Lines and events are
    // matched by position, so this loop must finish before the sort below rearranges the events.
    Reference reference{linkEventLines_[i], {scenario_.linkEvents[i].adapter}};
    if (!check(reference, true, AdapterKindSpec::VlanVirtual, "adapter")) return false;
  }
  // Changes apply in time order; those at the same time in file order.
  std::stable_sort(scenario_.linkEvents.begin(), scenario_.linkEvents.end(),
                   [](const LinkEventSpec& a, const LinkEventSpec& b) { return a.atMs < b.atMs; });
  return true;
}

// Reads at most kMaxScenarioFileBytes of a regular file, never blocking on
// what is not one.
bool ReadScenarioText(const std::string& path, std::string* text, std::string* error) {
  // Returns false for use in a return statement; the messages here carry no line number, as no
  // text has been parsed yet.
  auto fail = [&](const std::string& what) {
    if (error != nullptr) *error = what;
    return false;
  };
  const std::string tooLarge = "is larger than " + std::to_string(kMaxScenarioFileBytes) + " bytes";
  // Says why a file is not read, or nothing if it may be. It is used on the path and again on the
  // open file, so both looks apply the same rules.
  auto refuse = [&](const struct stat& status) -> std::optional<std::string> {
    if (S_ISDIR(status.st_mode)) return std::string("is a directory");
    if (!S_ISREG(status.st_mode)) return std::string("is not a regular file");
    if (static_cast<uint64_t>(status.st_size) > kMaxScenarioFileBytes) return tooLarge;
    return std::nullopt;
  };
  // Look before opening: opening some devices has effects of its own.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return fail("cannot be read");
  if (auto why = refuse(status)) return fail(*why);
  // O_NONBLOCK keeps the open from waiting for a writer if the path has become a FIFO, O_NOCTTY
  // keeps a terminal from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of
  // programs started meanwhile.
  const int file = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file < 0) return fail("cannot be read");
  // The path may have been replaced between the look and the open.
  bool ok = ::fstat(file, &status) == 0;
  // From here on a failure is kept in this variable instead of returned, so that all paths reach
  // the close below.
  std::optional<std::string> why = ok ? refuse(status) : std::optional<std::string>("cannot be read");
  std::string content;
  if (!why) {
    char buffer[16384];
    for (;;) {
      ssize_t count = ::read(file, buffer, sizeof buffer);
      // A signal interrupted the read before any data came; trying again loses nothing.
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) {
        why = "cannot be read";
        break;
      }
      if (count == 0) break;
      content.append(buffer, static_cast<size_t>(count));
      // The size seen by fstat is not relied on while reading. A file of exactly 1048576 bytes
      // passes; one byte more stops the loop, so at most one buffer is held beyond the limit.
      if (content.size() > kMaxScenarioFileBytes) {
        why = tooLarge;  // it grew while being read
        break;
      }
    }
  }
  ::close(file);
  if (why) return fail(*why);
  *text = std::move(content);
  return true;
}

}  // namespace

bool ParseScenario(std::string_view text, Scenario* scenario, std::string* error) {
  // A new parser for each text, since its sections and line lists must start empty.
  Parser parser;
  return parser.Parse(text, scenario, error);
}

bool LoadScenarioFile(const std::string& path, Scenario* scenario, std::string* error) {
  std::string text;
  // The reader has set the reason already. The scenario is left alone both here and when the parse
  // fails.
  if (!ReadScenarioText(path, &text, error)) return false;
  return ParseScenario(text, scenario, error);
}

// There is no entry for [registry], whose lines have no keys. The rows come from the same tables
// the parser uses, so names and order cannot drift from what is accepted.
std::vector<ScenarioKeyInfo> ScenarioKeys() {
  std::vector<ScenarioKeyInfo> keys;
  ListKeys("machine", MachineKeys(), &keys);
  ListKeys("adapter", AdapterKeys(), &keys);
  ListKeys("team", TeamKeys(), &keys);
  ListKeys("vlan", VlanKeys(), &keys);
  ListKeys("pppoe", PppoeKeys(), &keys);
  ListKeys("tool", ToolKeys(), &keys);
  ListKeys("fault", FaultKeys(), &keys);
  ListKeys("inf", InfKeys(), &keys);
  ListKeys("binding", BindingKeys(), &keys);
  ListKeys("wire", WireKeys(), &keys);
  ListKeys("link_event", LinkEventKeys(), &keys);
  return keys;
}

}  // namespace sim
