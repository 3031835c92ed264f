// Scenarios: the built-in machines, the Windows releases, derived fields and
// the text format (docs/scenario-format.md).
#include "sim/scenario.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "channel/driver_contract.h"
#include "platform/platform.h"
#include "sim/nic/device_model.h"
#include "sim/text.h"

namespace sim {

// The signature starts at the driver contract's default; the diag_signature key of a [machine]
// section replaces it.
Scenario::Scenario() : diagEnableSignature(driver_contract::kDefaultDiagEnableSignature) {}

// ======================================================== Windows releases

namespace {

// The numbers are what the version query answers, the strings what kernel32 and the registry show,
// and the two need not agree: the win10 row answers 6.2.9200 beside a kernel32 of 10.0.19041.
struct WindowsRelease {
  const char* name;
  uint32_t major, minor, build;
  const char16_t* kernel32Version;
  const char16_t* buildLab;
  const char16_t* buildLabEx;  // empty: the release has no BuildLabEx value
};

// What each release reports. Windows 10 without a compatibility manifest
// answers GetVersionEx with 6.2, as every unmanifested program sees it.
constexpr WindowsRelease kWindowsReleases[] = {
    {"win10", 6, 2, 9200, u"10.0.19041.3636 (WinBuild.160101.0800)", u"19041.vb_release.191206-1406",
     u"19041.1.amd64fre.vb_release.191206-1406"},
    {"win10-manifest", 10, 0, 19045, u"10.0.19041.3636 (WinBuild.160101.0800)", u"19041.vb_release.191206-1406",
     u"19041.1.amd64fre.vb_release.191206-1406"},
    {"win8.1", 6, 3, 9600, u"6.3.9600.17031 (winblue_gdr.140221-1952)", u"9600.winblue_gdr.140221-1952",
     u"9600.17031.amd64fre.winblue_gdr.140221-1952"},
    {"win8", 6, 2, 9200, u"6.2.9200.16384 (win8_rtm.120725-1247)", u"9200.win8_rtm.120725-1247",
     u"9200.16384.amd64fre.win8_rtm.120725-1247"},
    {"win7", 6, 1, 7601, u"6.1.7601.17514 (win7sp1_rtm.101119-1850)", u"7601.win7sp1_rtm.101119-1850",
     u"7601.17514.amd64fre.win7sp1_rtm.101119-1850"},
    {"vista", 6, 0, 6002, u"6.0.6002.18005 (lh_sp2rtm.090410-1830)", u"6002.lh_sp2rtm.090410-1830",
     u"6002.18005.amd64fre.lh_sp2rtm.090410-1830"},
    {"xp", 5, 1, 2600, u"5.1.2600.5781 (xpsp_sp3_gdr.090321-1317)", u"2600.xpsp_sp3_gdr.090321-1317", u""},
    {"2003", 5, 2, 3790, u"5.2.3790.4480 (srv03_sp2_gdr.090319-1204)", u"3790.srv03_sp2_gdr.090319-1204", u""},
};

// The setup class of network adapters. CompleteScenario puts it before the instance number to form
// a driver key.
constexpr char16_t kNetClassGuid[] = u"{4D36E972-E325-11CE-BFC1-08002BE10318}";

std::u16string Ascii(const std::string& text) { return AnsiToUtf16(text); }

// Arguments the format does not use are ignored, and text beyond 159 characters is cut off.
std::u16string Format16(const char* format, unsigned a, unsigned b = 0, unsigned c = 0, unsigned d = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b, c, d);
  return Ascii(text);
}

}  // namespace

// Overwrites the version facts as a set, so callers apply the release first and single changes
// afterwards. An unknown name returns false and leaves *os untouched. The comparison is exact,
// which is why the parser lowers the name beforehand.
bool ApplyWindowsRelease(std::string_view release, OsFacts* os) {
  for (const WindowsRelease& row : kWindowsReleases) {
    if (release != row.name) continue;
    os->versionMajor = row.major;
    os->versionMinor = row.minor;
    os->buildNumber = row.build;
    // Also undoes an earlier setting of the failure and resource flags, so each release starts
    // from a working version query and a present version resource.
    os->getVersionExFails = false;
    os->kernel32HasVersionResource = true;
    os->kernel32FileVersion = row.kernel32Version;
    os->buildLab = row.buildLab;
    os->buildLabEx = row.buildLabEx;
    return true;
  }
  return false;
}

// ======================================================== derived fields

void CompleteScenario(Scenario* scenario) {
  // Counts the virtual adapters met so far, which number the ROOT\NET instances. It goes up even
  // for an adapter that brings its own instance id.
  int rootDevices = 0;
  for (size_t i = 0; i < scenario->adapters.size(); ++i) {
    AdapterSpec& adapter = scenario->adapters[i];
    // Numbered from 1 for the GUID, the MAC address and the connection name; the driver key uses
    // the index from 0. Below, only empty fields are filled, so what a scenario gives is kept.
    const unsigned number = static_cast<unsigned>(i + 1);
    if (adapter.guid.empty()) adapter.guid = Format16("{7D2E0000-4E4C-4D00-8000-0000000000%02X}", number);
    // An all-zero address counts as not given. The address must be settled before the instance id,
    // because a USB id is made from it.
    if (adapter.mac == std::array<uint8_t, 6>{})
      adapter.mac = {0x00, 0xE0, 0x4C, 0x00, 0x00, static_cast<uint8_t>(number)};
    if (adapter.description.empty()) {
      switch (adapter.kind) {
        case AdapterKindSpec::PciExpress:
          adapter.description = u"Norvane PCIe GbE Family Controller";
          break;
        case AdapterKindSpec::Usb:
          adapter.description = u"Norvane USB GbE Family Controller";
          break;
        case AdapterKindSpec::TeamVirtual:
          adapter.description = u"Norvane Teaming Virtual Adapter";
          break;
        case AdapterKindSpec::VlanVirtual:
          adapter.description = u"Norvane VLAN Virtual Adapter";
          break;
      }
      // Windows numbers the instances of one description.
      int same = 0;
      // Only earlier adapters are compared, by the start of their description, so numbered ones
      // count too. After "X" and "X #2" the next default "X" finds two and becomes "X #3". A
      // description the scenario gives itself is not numbered.
      for (size_t k = 0; k < i; ++k) {
        if (NameStartsWith(scenario->adapters[k].description, adapter.description)) ++same;
      }
      if (same > 0) adapter.description += Format16(" #%u", static_cast<unsigned>(same + 1));
    }
    if (adapter.pnpInstanceId.empty()) {
      // A virtual adapter has no chip; its id comes from the last branch, which uses neither
      // vendor nor device.
      const nic::ChipVariant* chip = adapter.chip.empty() ? nullptr : nic::FindChipVariant(adapter.chip.c_str());
      const unsigned vendor = chip ? chip->pciVendorId : 0;
      const unsigned device = chip ? chip->pciDeviceId : 0;
      if (adapter.kind == AdapterKindSpec::PciExpress) {
        // The subsystem id goes in the high half and its vendor in the low half: 0x0123 and 0x7D2E
        // print as 01237D2E.
        const unsigned subsystem =
            chip ? (static_cast<unsigned>(chip->pciSubsystemId) << 16) | chip->pciSubsystemVendorId : 0;
        char text[160];
        // The adapter number is added into the instance part, so two adapters with the same chip
        // still get different ids: the first ends in 4&1F3C2A01&0&00E0, the second in
        // 4&1F3C2A02&0&00E0.
        std::snprintf(text, sizeof text, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%08X&REV_01\\4&%08X&0&00E0", vendor, device,
                      subsystem, 0x1F3C2A00u + number);
        adapter.pnpInstanceId = Ascii(text);
      } else if (adapter.kind == AdapterKindSpec::Usb) {
        char text[160];
        // The six bytes of the MAC address serve as the serial part, so USB adapters with the same
        // chip differ as long as their addresses do.
        std::snprintf(text, sizeof text, "USB\\VID_%04X&PID_%04X\\%02X%02X%02X%02X%02X%02X", vendor, device,
                      adapter.mac[0], adapter.mac[1], adapter.mac[2], adapter.mac[3], adapter.mac[4], adapter.mac[5]);
        adapter.pnpInstanceId = Ascii(text);
      } else {
        adapter.pnpInstanceId = Format16("ROOT\\NET\\%04u", static_cast<unsigned>(rootDevices));
      }
    }
    // Stands after the id is made, so the first virtual adapter gets ROOT\NET\0000.
    if (adapter.kind == AdapterKindSpec::TeamVirtual || adapter.kind == AdapterKindSpec::VlanVirtual) ++rootDevices;
    // Adapter 0 gets the class GUID followed by \0000, adapter 1 \0001, following the adapter's
    // place in the scenario.
    if (adapter.driverKey.empty()) adapter.driverKey = kNetClassGuid + Format16("\\%04u", static_cast<unsigned>(i));
    if (adapter.connectionName.empty()) {
      // The first adapter is plain "Ethernet" and the second "Ethernet 2"; there is no "Ethernet
      // 1".
      adapter.connectionName = i == 0 ? std::u16string(u"Ethernet") : Format16("Ethernet %u", number);
    }
  }
  for (size_t i = 0; i < scenario->pppoe.size(); ++i) {
    // A connection's GUID is numbered by its own list from 1, apart from the adapters, and its
    // middle groups differ from those of the adapter GUIDs made above, so the two series never
    // meet.
    PppoeSpec& connection = scenario->pppoe[i];
    if (connection.adapterName.empty()) {
      char text[64];
      std::snprintf(text, sizeof text, "{7D2E0000-5050-4F45-8000-0000000000%02X}", static_cast<unsigned>(i + 1));
      connection.adapterName = text;
    }
  }
}

// ======================================================== built-in machines

Scenario EmptyScenario() {
  Scenario scenario;
  scenario.name = "empty";
  ApplyWindowsRelease("win10", &scenario.os);
  return scenario;
}

Scenario DefaultScenario() {
  Scenario scenario;
  scenario.name = "default";
  ApplyWindowsRelease("win10", &scenario.os);

  // Appends one adapter. The order of the calls matters, because the team and the VLAN below name
  // adapters by their index from 0: two PCI Express, one USB, one team-virtual, one vlan-virtual.
  auto add = [&](AdapterKindSpec kind, const char* chip, const char16_t* guid, std::array<uint8_t, 6> mac,
                 const char16_t* description, const char16_t* pnp, const char16_t* connection, const char* ip) {
    AdapterSpec adapter;
    adapter.kind = kind;
    adapter.chip = chip;
    adapter.guid = guid;
    adapter.mac = mac;
    adapter.description = description;
    adapter.pnpInstanceId = pnp;
    adapter.connectionName = connection;
    adapter.ipAddress = ip;
    scenario.adapters.push_back(std::move(adapter));
  };
  add(AdapterKindSpec::PciExpress, "rev-a", u"{3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D101}",
      {0x00, 0xE0, 0x4C, 0x68, 0x01, 0xA1}, u"Norvane PCIe GbE Family Controller",
      u"PCI\\VEN_7D2E&DEV_4A30&SUBSYS_01237D2E&REV_0A\\4&1F3C2A01&0&00E0", u"Ethernet", "192.0.2.10");
  add(AdapterKindSpec::PciExpress, "rev-b", u"{8C2D4E61-1A7F-4B39-9E05-C3D8A6F21202}",
      {0x00, 0xE0, 0x4C, 0x68, 0x02, 0xB2}, u"Norvane PCIe 2.5GbE Family Controller",
      u"PCI\\VEN_7D2E&DEV_4A50&SUBSYS_01257D2E&REV_0B\\4&2B7E9A02&0&00E8", u"Ethernet 2", "192.0.2.11");
  add(AdapterKindSpec::Usb, "usb-a", u"{B19E7A03-6C4D-4F8A-B2E7-0D5C9F3A6303}", {0x00, 0xE0, 0x4C, 0x36, 0x03, 0xC3},
      u"Norvane USB GbE Family Controller", u"USB\\VID_7D2E&PID_4B53\\00E04C3603C3", u"Ethernet 3", "192.0.2.12");
  add(AdapterKindSpec::TeamVirtual, "", u"{D4A85F16-2E9B-47C0-8F3D-71B6E0C2A404}", {0x00, 0xE0, 0x4C, 0x68, 0x10, 0xD4},
      u"Norvane Teaming Virtual Adapter", u"ROOT\\NET\\0000", u"Ethernet 4", "192.0.2.30");
  add(AdapterKindSpec::VlanVirtual, "", u"{E7C3B928-5D1A-4E6F-9A4B-2C8F0D7E5505}", {0x00, 0xE0, 0x4C, 0x36, 0x20, 0xE5},
      u"Norvane VLAN Virtual Adapter", u"ROOT\\NET\\0001", u"Ethernet 5", "192.0.2.40");

  TeamSpec team;
  team.name = u"Team 1";
  // Both PCI Express adapters form the team, and the team-virtual adapter at index 3 stands for
  // it.
  team.members = {0, 1};
  team.virtualAdapters = {3};
  scenario.teams.push_back(team);

  VlanSpec vlan;
  // The USB adapter carries the VLAN. vlanIds pairs with virtualAdapters by position, so adapter 4
  // has VLAN id 10.
  vlan.parent = 2;
  vlan.virtualAdapters = {4};
  vlan.vlanIds = {10};
  scenario.vlans.push_back(vlan);

  // Fills what the table above leaves out, such as the driver keys.
  CompleteScenario(&scenario);
  return scenario;
}

// ======================================================== the text format

namespace {

// VLAN ids are 12-bit numbers, so this is the largest one that can be written.
constexpr uint32_t kMaxVlanId = 4095;

std::string Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(begin, end - begin));
}

// The cast to unsigned char keeps tolower defined for the bytes above 127 that UTF-8 text
// contains.
std::string LowerAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Reads a decimal number, or a hexadecimal one after 0x; signs, blanks and trailing characters
// make it fail. "10" gives 10, "0x10" gives 16 and "-1" nothing.
std::optional<uint64_t> ParseUnsigned(const std::string& text, uint64_t maximum) {
  if (text.empty()) return std::nullopt;
  int base = 10;
  size_t start = 0;
  // A bare "0x" is too short for the prefix, so it is read as decimal and fails at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    start = 2;
  }
  uint64_t value = 0;
  for (size_t i = start; i < text.size(); ++i) {
    int digit;
    char c = text[i];
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
      // Here c is a letter from a to f in either case: 'C' becomes 'c' - 'a' + 10 = 12.
      digit = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    value = value * base + digit;
    // Tested after every digit, so a long number is given up as soon as it passes the limit: with
    // a limit of 255, "2560" stops at its last digit.
    if (value > maximum) return std::nullopt;
  }
  return value;
}

std::optional<bool> ParseBool(const std::string& text) {
  std::string lower = LowerAscii(text);
  if (lower == "yes" || lower == "true" || lower == "1" || lower == "on") return true;
  if (lower == "no" || lower == "false" || lower == "0" || lower == "off") return false;
  // Neither yes nor no: callers turn the empty result into an error that names the key.
  return std::nullopt;
}

std::optional<std::array<uint8_t, 6>> ParseMac(const std::string& text) {
  std::array<uint8_t, 6> mac{};
  // Six pairs of digits and five separators make 17 characters. With the length fixed here, the
  // indexes used below stay inside the text.
  if (text.size() != 17) return std::nullopt;
  for (size_t i = 0; i < 6; ++i) {
    // The separator before pair i stands at 3i - 1, so at 2, 5, 8, 11 and 14, and the pair itself
    // starts at 3i. Colons and hyphens may be mixed.
    if (i > 0 && text[i * 3 - 1] != ':' && text[i * 3 - 1] != '-') return std::nullopt;
    auto byte = ParseUnsigned("0x" + text.substr(i * 3, 2), 0xFF);
    if (!byte || !std::isxdigit(static_cast<unsigned char>(text[i * 3])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i * 3 + 1]))) {
      return std::nullopt;
    }
    mac[i] = static_cast<uint8_t>(*byte);
  }
  return mac;
}

bool IsGuidText(const std::string& text) {
  static constexpr char kPattern[] = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
  if (text.size() != sizeof kPattern - 1) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // An x in the pattern stands for any hexadecimal digit; braces and hyphens must match as they
    // are.
    if (kPattern[i] == 'x' ? !std::isxdigit(static_cast<unsigned char>(text[i])) : text[i] != kPattern[i]) return false;
  }
  return true;
}

bool IsIpv4Text(const std::string& text) {
  std::stringstream parts(text);
  std::string part;
  int count = 0;
  while (std::getline(parts, part, '.')) {
    // Besides empty parts and values over 255, a leading zero is refused. That keeps out "010" and
    // also "0x1", which ParseUnsigned alone would accept as hexadecimal.
    if (part.empty() || part.size() > 3 || !ParseUnsigned(part, 255) || (part[0] == '0' && part.size() > 1))
      return false;
    ++count;
  }
  // getline yields no empty part after a final dot, so "1.2.3.4." would also count four parts; the
  // last character settles it. An empty text has count 0 and never reaches back().
  return count == 4 && text.back() != '.';
}

std::optional<std::vector<int>> ParseNumberList(const std::string& text, uint64_t maximum) {
  std::vector<int> indexes;
  std::string item;
  std::string normalized = text;
  // Commas become blanks, so "0,1", "0 1" and "0, 1" give the same list and doubled separators do
  // no harm. A text with no numbers gives an empty list, not a failure; callers that need an entry
  // test for that.
  std::replace(normalized.begin(), normalized.end(), ',', ' ');
  std::stringstream items(normalized);
  while (items >> item) {
    auto value = ParseUnsigned(item, maximum);
    if (!value) return std::nullopt;
    // A value above the int range turns negative here, so a caller that passes a larger maximum
    // has to check the range itself, as ApplyVlan does.
    indexes.push_back(static_cast<int>(*value));
  }
  return indexes;
}

// Adapter numbers: anything past the largest scenario is refused as "not an
// adapter" later, with the line it was named on.
constexpr uint64_t kLargestAdapterNumber = 9999;

std::optional<std::vector<int>> ParseIndexList(const std::string& text) {
  return ParseNumberList(text, kLargestAdapterNumber);
}

// Splits at every bar and trims each field. Empty fields are kept, so "a||b" gives three and an
// empty line gives one.
std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t bar = line.find('|', start);
    fields.push_back(Trim(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start)));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return fields;
}

std::optional<std::vector<uint8_t>> ParseBinary(const std::string& text) {
  std::string digits;
  for (char c : text) {
    // Blanks and commas are dropped wherever they stand, even between the digits of one byte: "01
    // 02", "01,02" and "0102" all give two bytes.
    if (std::isspace(static_cast<unsigned char>(c)) || c == ',') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    digits.push_back(c);
  }
  // An odd digit would leave half a byte. After this test and the digit test above, the conversion
  // below cannot fail, so its result is used directly.
  if (digits.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < digits.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(*ParseUnsigned("0x" + digits.substr(i, 2), 0xFF)));
  return bytes;
}

// Low byte first, as the registry stores numbers: 0x0102 in 4 bytes becomes 02 01 00 00.
std::vector<uint8_t> LittleEndian(uint64_t value, size_t bytes) {
  std::vector<uint8_t> data;
  for (size_t i = 0; i < bytes; ++i) data.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return data;
}

// One `key = value` line of a section.
struct Setting {
  // Kept with the value because sections are applied only after the whole text is read, and errors
  // must still name the line.
  int line = 0;
  std::string value;
};

enum class SectionKind { Machine, Adapter, Team, Vlan, Pppoe, Registry };

struct Section {
  SectionKind kind;
  // The header's line, used for errors about a key that is absent and so has no line of its own.
  int line;
  std::map<std::string, Setting> settings;
};

// Works in two passes: Parse first collects the sections, storing registry lines at once, then
// applies them in file order and checks the adapter numbers last. A parser serves one text,
// because Parse resets scenario_ but only appends to sections_ and the line lists.
class Parser {
 public:
  bool Parse(std::string_view text, Scenario* scenario, std::string* error);

 private:
  // Returns false so that a caller can record the message and leave in one statement.
  bool Fail(int line, const std::string& what) {
    error_ = "line " + std::to_string(line) + ": " + what;
    return false;
  }
  bool ReadRegistryLine(int line, const std::string& text);
  bool ApplyMachine(const Section& section);
  bool ApplyAdapter(const Section& section);
  bool ApplyTeam(const Section& section);
  bool ApplyVlan(const Section& section);
  bool ApplyPppoe(const Section& section);
  bool CheckReferences();

  // Every key a section accepts.
  static bool Accepts(SectionKind kind, const std::string& key);

  Scenario scenario_;
  std::string error_;
  std::vector<Section> sections_;
  // Lines to report reference errors at.
  struct Reference {
    // The line on which the adapter numbers were written, kept until CheckReferences can judge
    // them.
    int line;
    std::vector<int> indexes;
  };
  struct TeamLines {
    int header;
    Reference members, virtualAdapters;
  };
  struct VlanLines {
    int header;
    Reference parent;
    Reference virtualAdapters;
  };
  std::vector<TeamLines> teamLines_;
  std::vector<VlanLines> vlanLines_;
};

bool Parser::Accepts(SectionKind kind, const std::string& key) {
  static const std::map<SectionKind, std::vector<std::string>> kKeys = {
      {SectionKind::Machine,
       {"name", "os", "kernel32_version", "kernel32_resource", "kernel32_language", "kernel32_codepage", "getversion",
        "getversion_fails", "build_lab", "build_lab_ex", "windows_directory", "protocol_driver", "diag_signature"}},
      {SectionKind::Adapter,
       {"kind", "chip", "guid", "mac", "description", "pnp_instance", "driver_key", "connection_name", "ip", "bound",
        "present", "binding_error"}},
      {SectionKind::Team, {"name", "members", "virtual"}},
      {SectionKind::Vlan, {"parent", "virtual", "ids"}},
      {SectionKind::Pppoe, {"name", "adapter_name"}},
      {SectionKind::Registry, {}},
  };
  const auto& keys = kKeys.at(kind);
  // A section kind without a row would make at() throw, so a new kind needs one here. Registry has
  // an empty row because its lines are not key = value pairs.
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

bool Parser::Parse(std::string_view text, Scenario* scenario, std::string* error) {
  scenario_ = Scenario();
  // Windows 10 is the release when the text names none, even when it has no [machine] section.
  ApplyWindowsRelease("win10", &scenario_.os);
  bool seenMachine = false;
  std::optional<SectionKind> current;

  std::stringstream lines{std::string(text)};
  std::string raw;
  int number = 0;
  bool ok = true;
  while (ok && std::getline(lines, raw)) {
    ++number;
    // Takes off the carriage return of a Windows line ending, since getline stops at the line feed
    // only.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    std::string line = Trim(raw);
    // Some editors begin a UTF-8 file with a byte order mark. Left in place, it would hide the '['
    // or '#' of the first line. The text is trimmed again because blanks may follow the mark.
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line = Trim(line.substr(3));
    // A '#' or ';' makes a comment only at the start of a line; later in the line it belongs to
    // the value, as in "X #2".
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      if (line.back() != ']') {
        ok = Fail(number, "a section header ends with ']'");
        break;
      }
      std::string name = LowerAscii(Trim(line.substr(1, line.size() - 2)));
      static const std::map<std::string, SectionKind> kSections = {
          {"machine", SectionKind::Machine}, {"adapter", SectionKind::Adapter}, {"team", SectionKind::Team},
          {"vlan", SectionKind::Vlan},       {"pppoe", SectionKind::Pppoe},     {"registry", SectionKind::Registry}};
      auto found = kSections.find(name);
      if (found == kSections.end()) {
        ok = Fail(number, "unknown section [" + name + "]");
        break;
      }
      // Only [machine] is limited to one. A repeated [adapter], [team], [vlan] or [pppoe] adds
      // another, and adapters are numbered from 0 in the order of their headers.
      if (found->second == SectionKind::Machine) {
        if (seenMachine) {
          ok = Fail(number, "[machine] appears twice");
          break;
        }
        seenMachine = true;
      }
      current = found->second;
      sections_.push_back(Section{found->second, number, {}});
      continue;
    }
    // Until the first header there is no section for a setting to go to.
    if (!current) {
      ok = Fail(number, "text outside a section");
      break;
    }
    if (*current == SectionKind::Registry) {
      // Registry lines are decoded at once, so an error in one is reported ahead of a bad value in
      // an earlier section, which the second pass finds.
      ok = ReadRegistryLine(number, line);
      continue;
    }
    // The first equals sign divides the line, so a value may contain more of them, and it may be
    // empty. The key may not.
    size_t equals = line.find('=');
    if (equals == std::string::npos || Trim(line.substr(0, equals)).empty()) {
      ok = Fail(number, "expected key = value");
      break;
    }
    std::string key = LowerAscii(Trim(line.substr(0, equals)));
    if (!Accepts(*current, key)) {
      ok = Fail(number, "unknown key \"" + key + "\"");
      break;
    }
    // The last section is the current one, because each header that is accepted appends one.
    Section& section = sections_.back();
    if (section.settings.count(key) != 0) {
      ok = Fail(number, "\"" + key + "\" is given twice");
      break;
    }
    section.settings[key] = Setting{number, Trim(line.substr(equals + 1))};
  }

  // Sections are applied only once all lines have been read and their keys accepted. The first
  // failure ends the loop.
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
      case SectionKind::Registry:
        break;
    }
  }
  // Has to wait until every adapter is known: a team or VLAN may stand above the adapters it
  // names.
  if (ok) ok = CheckReferences();
  if (!ok) {
    if (error != nullptr) *error = error_;
    return false;
  }
  // Runs on the private copy, which is handed over only on success. A failed parse leaves the
  // caller's scenario as it was.
  CompleteScenario(&scenario_);
  *scenario = std::move(scenario_);
  return true;
}

bool Parser::ReadRegistryLine(int line, const std::string& text) {
  std::vector<std::string> fields = SplitFields(text);
  // The data field may be missing: a line with three fields gives an empty string for sz and just
  // the closing bytes for multi_sz.
  if (fields.size() < 3) return Fail(line, "expected path | name | type | data");
  std::string path = fields[0];
  for (const char* root : {"HKEY_LOCAL_MACHINE\\", "HKLM\\"}) {
    // The root may be written in full, shortened or left out, in any letter case; stored paths
    // never include it.
    if (LowerAscii(path.substr(0, std::string(root).size())) == LowerAscii(root))
      path = path.substr(std::string(root).size());
  }
  if (path.empty()) return Fail(line, "a registry entry needs a key path");
  RegistryEntry entry;
  entry.path = Utf8ToUtf16(path);
  // "@" names the key's default value, which is stored under an empty name.
  entry.name = fields[1] == "@" ? std::u16string() : Utf8ToUtf16(fields[1]);
  const std::string type = LowerAscii(fields[2]);
  // Text data is everything after the third bar, bars included.
  std::string data;
  {
    size_t position = 0;
    for (int bars = 0; bars < 3 && position != std::string::npos; ++bars) {
      position = text.find('|', position);
      if (position != std::string::npos) ++position;
    }
    data = position == std::string::npos ? std::string() : Trim(text.substr(position));
  }
  if (type == "sz" || type == "expand_sz" || type == "sz_unterminated") {
    entry.type = type == "expand_sz" ? os::REG_EXPAND_SZ : os::REG_SZ;
    // sz_unterminated stores an ordinary REG_SZ without the closing zero character, so a program's
    // handling of such values can be tried.
    entry.data = Utf16Bytes(Utf8ToUtf16(data), type != "sz_unterminated");
  } else if (type == "multi_sz") {
    entry.type = os::REG_MULTI_SZ;
    // Here the bars separate the strings, so the split fields are used rather than the joined
    // text: "x | y" becomes two strings. With no strings, the two bytes below are the whole value.
    for (size_t i = 3; i < fields.size(); ++i) {
      std::vector<uint8_t> item = Utf16Bytes(Utf8ToUtf16(fields[i]), true);
      entry.data.insert(entry.data.end(), item.begin(), item.end());
    }
    entry.data.push_back(0);
    entry.data.push_back(0);
  } else if (type == "dword" || type == "qword") {
    bool dword = type == "dword";
    auto value = ParseUnsigned(data, dword ? UINT32_MAX : UINT64_MAX);
    if (!value) return Fail(line, "bad " + type + " value \"" + data + "\"");
    entry.type = dword ? os::REG_DWORD : os::REG_QWORD;
    // The width follows the type and not the size of the number, so a dword of 1 still takes four
    // bytes.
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
  const auto& settings = section.settings;
  OsFacts& os = scenario_.os;
  // The release first: the other keys refine it.
  if (auto it = settings.find("os"); it != settings.end()) {
    // The settings map is sorted by key, so without this early step "os" would come after
    // "build_lab" and "getversion" and overwrite what they set.
    if (!ApplyWindowsRelease(LowerAscii(it->second.value), &os)) {
      return Fail(it->second.line, "unknown os \"" + it->second.value + "\"");
    }
  }
  for (const auto& [key, setting] : settings) {
    const std::string& value = setting.value;
    const int line = setting.line;
    if (key == "os") continue;
    if (key == "name") {
      scenario_.name = value;
    } else if (key == "kernel32_version") {
      os.kernel32FileVersion = Utf8ToUtf16(value);
    } else if (key == "kernel32_resource" || key == "getversion_fails") {
      auto flag = ParseBool(value);
      if (!flag) return Fail(line, "expected yes or no for " + key);
      (key == "kernel32_resource" ? os.kernel32HasVersionResource : os.getVersionExFails) = *flag;
    } else if (key == "kernel32_language" || key == "kernel32_codepage") {
      auto number = ParseUnsigned(value, 0xFFFF);
      if (!number) return Fail(line, "bad number \"" + value + "\" for " + key);
      (key == "kernel32_language" ? os.kernel32Language : os.kernel32CodePage) = static_cast<uint16_t>(*number);
    } else if (key == "getversion") {
      std::stringstream parts(value);
      std::string major, minor, build;
      std::getline(parts, major, '.');
      std::getline(parts, minor, '.');
      // Takes all that is left after the second dot, so a fourth part such as 10.0.19045.1 ends up
      // in the build text and is refused as no number.
      std::getline(parts, build);
      auto a = ParseUnsigned(major, UINT32_MAX), b = ParseUnsigned(minor, UINT32_MAX),
           c = ParseUnsigned(build, UINT32_MAX);
      if (!a || !b || !c) return Fail(line, "expected major.minor.build for getversion");
      os.versionMajor = static_cast<uint32_t>(*a);
      os.versionMinor = static_cast<uint32_t>(*b);
      os.buildNumber = static_cast<uint32_t>(*c);
    } else if (key == "build_lab") {
      os.buildLab = Utf8ToUtf16(value);
    } else if (key == "build_lab_ex") {
      os.buildLabEx = Utf8ToUtf16(value);
    } else if (key == "windows_directory") {
      os.windowsDirectory = Utf8ToUtf16(value);
    } else if (key == "protocol_driver") {
      std::string state = LowerAscii(value);
      if (state == "running") {
        scenario_.protocolDriver = DriverState::Running;
      } else if (state == "stopped") {
        scenario_.protocolDriver = DriverState::Stopped;
      } else if (state == "absent") {
        scenario_.protocolDriver = DriverState::Absent;
      } else {
        // An unknown state is an error rather than a default, so a misspelling cannot quietly
        // change the machine.
        return Fail(line, "protocol_driver is running, stopped or absent");
      }
    } else if (key == "diag_signature") {
      auto number = ParseUnsigned(value, UINT32_MAX);
      if (!number) return Fail(line, "bad number \"" + value + "\" for diag_signature");
      scenario_.diagEnableSignature = static_cast<uint32_t>(*number);
    }
  }
  return true;
}

bool Parser::ApplyAdapter(const Section& section) {
  // Checked before the section is read, so the error names the header of the first adapter too
  // many.
  if (scenario_.adapters.size() >= kMaxScenarioAdapters) {
    return Fail(section.line, "more than " + std::to_string(kMaxScenarioAdapters) + " adapters");
  }
  AdapterSpec adapter;
  const auto& settings = section.settings;
  // The kind is read ahead of the other keys because the check of "chip" depends on it and the
  // sorted map would deliver "chip" first.
  auto kindIt = settings.find("kind");
  if (kindIt != settings.end()) {
    std::string kind = LowerAscii(kindIt->second.value);
    if (kind == "pcie") {
      adapter.kind = AdapterKindSpec::PciExpress;
    } else if (kind == "usb") {
      adapter.kind = AdapterKindSpec::Usb;
    } else if (kind == "team-virtual") {
      adapter.kind = AdapterKindSpec::TeamVirtual;
    } else if (kind == "vlan-virtual") {
      adapter.kind = AdapterKindSpec::VlanVirtual;
    } else {
      return Fail(kindIt->second.line, "kind is pcie, usb, team-virtual or vlan-virtual");
    }
  }
  const bool physical = adapter.kind == AdapterKindSpec::PciExpress || adapter.kind == AdapterKindSpec::Usb;
  // Remembers where each key stood, for the duplicate GUID error after the loop.
  std::map<std::string, int> keyLines;
  for (const auto& [key, setting] : settings) {
    const std::string& value = setting.value;
    const int line = setting.line;
    keyLines[key] = line;
    if (key == "kind") continue;
    if (key == "chip") {
      if (!physical) return Fail(line, "a virtual adapter has no chip");
      const nic::ChipVariant* chip = nic::FindChipVariant(value.c_str());
      if (chip == nullptr) return Fail(line, "unknown chip \"" + value + "\"");
      const nic::AdapterKind wanted =
          adapter.kind == AdapterKindSpec::Usb ? nic::AdapterKind::Usb : nic::AdapterKind::PciExpress;
      // Keeps a USB chip from being put on a PCI Express adapter and the other way round, which
      // would give the adapter an id of the wrong bus.
      if (chip->kind != wanted) {
        return Fail(line, "chip \"" + value + "\" is not a " +
                              (adapter.kind == AdapterKindSpec::Usb ? "USB" : "PCI Express") + " chip");
      }
      adapter.chip = value;
    } else if (key == "guid") {
      if (!IsGuidText(value)) return Fail(line, "guid is written {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}");
      adapter.guid = Utf8ToUtf16(value);
    } else if (key == "mac") {
      auto mac = ParseMac(value);
      if (!mac) return Fail(line, "mac is written 00:E0:4C:12:34:56");
      adapter.mac = *mac;
    } else if (key == "description") {
      adapter.description = Utf8ToUtf16(value);
    } else if (key == "pnp_instance") {
      adapter.pnpInstanceId = Utf8ToUtf16(value);
    } else if (key == "driver_key") {
      adapter.driverKey = Utf8ToUtf16(value);
    } else if (key == "connection_name") {
      adapter.connectionName = Utf8ToUtf16(value);
    } else if (key == "ip") {
      // Only the form is checked; two adapters may have the same address.
      if (!IsIpv4Text(value)) return Fail(line, "ip is an IPv4 address such as 192.0.2.10");
      adapter.ipAddress = value;
    } else if (key == "bound" || key == "present") {
      auto flag = ParseBool(value);
      if (!flag) return Fail(line, "expected yes or no for " + key);
      (key == "bound" ? adapter.bound : adapter.present) = *flag;
    } else if (key == "binding_error") {
      auto number = ParseUnsigned(value, UINT32_MAX);
      if (!number) return Fail(line, "bad number \"" + value + "\" for binding_error");
      adapter.bindingQueryError = static_cast<uint32_t>(*number);
    }
  }
  // Reported at the section header, since an absent key has no line. An empty "chip =" does not
  // get this far: it fails at its own line unless a chip with an empty name exists.
  if (physical && adapter.chip.empty()) return Fail(section.line, "a PCI Express or USB adapter needs a chip");
  for (size_t i = 0; i < scenario_.adapters.size(); ++i) {
    // Compared without regard to letter case. An adapter without a GUID is skipped, because
    // CompleteScenario gives it one later. For the same reason keyLines has an entry for "guid"
    // whenever this error is raised.
    if (!adapter.guid.empty() && NamesEqual(scenario_.adapters[i].guid, adapter.guid)) {
      return Fail(keyLines["guid"], "adapter " + std::to_string(i) + " has the same guid");
    }
  }
  scenario_.adapters.push_back(std::move(adapter));
  return true;
}

bool Parser::ApplyTeam(const Section& section) {
  TeamSpec team;
  // Both references start at the header's line with no adapters; the loop below replaces them with
  // the line and numbers of each key.
  TeamLines lines{section.line, {section.line, {}}, {section.line, {}}};
  const auto& settings = section.settings;
  auto name = settings.find("name");
  if (name == settings.end() || name->second.value.empty()) return Fail(section.line, "a team needs a name");
  team.name = Utf8ToUtf16(name->second.value);
  // Both keys are required and neither list may be empty. That the numbers name adapters of the
  // right kind is checked later, in CheckReferences.
  for (const char* key : {"members", "virtual"}) {
    auto it = settings.find(key);
    if (it == settings.end()) return Fail(section.line, std::string("a team needs ") + key);
    auto indexes = ParseIndexList(it->second.value);
    if (!indexes || indexes->empty()) return Fail(it->second.line, std::string(key) + " is a list of adapter numbers");
    Reference& reference = std::string(key) == "members" ? lines.members : lines.virtualAdapters;
    reference = Reference{it->second.line, *indexes};
    (std::string(key) == "members" ? team.members : team.virtualAdapters) = *indexes;
  }
  scenario_.teams.push_back(std::move(team));
  teamLines_.push_back(std::move(lines));
  return true;
}

bool Parser::ApplyVlan(const Section& section) {
  VlanSpec vlan;
  VlanLines lines{section.line, {section.line, {}}, {section.line, {}}};
  const auto& settings = section.settings;
  auto parent = settings.find("parent");
  if (parent == settings.end()) return Fail(section.line, "a vlan needs a parent");
  auto parentIndex = ParseUnsigned(parent->second.value, kLargestAdapterNumber);
  if (!parentIndex) return Fail(parent->second.line, "parent is an adapter number");
  vlan.parent = static_cast<int>(*parentIndex);
  // The parent is kept as a list of one, so the same check serves it and the virtual adapters.
  lines.parent = Reference{parent->second.line, {vlan.parent}};
  auto virtualList = settings.find("virtual");
  if (virtualList == settings.end()) return Fail(section.line, "a vlan needs virtual");
  auto indexes = ParseIndexList(virtualList->second.value);
  if (!indexes || indexes->empty()) return Fail(virtualList->second.line, "virtual is a list of adapter numbers");
  vlan.virtualAdapters = *indexes;
  lines.virtualAdapters = Reference{virtualList->second.line, *indexes};
  if (auto ids = settings.find("ids"); ids != settings.end()) {
    auto list = ParseNumberList(ids->second.value, UINT32_MAX);
    // There may be fewer ids than virtual adapters but not more, since an id belongs to the
    // adapter at the same position. "ids" is read after "virtual" for this comparison.
    bool valid = list && list->size() <= vlan.virtualAdapters.size();
    // The cast back to unsigned refuses numbers that turned negative in ParseNumberList:
    // 4294967295 arrives as -1 and becomes 4294967295 again, far above 4095.
    for (int id : list.value_or(std::vector<int>{})) valid = valid && static_cast<uint32_t>(id) <= kMaxVlanId;
    if (!valid) return Fail(ids->second.line, "ids is a list of VLAN ids (0 to 4095), one for each virtual adapter");
    for (int id : *list) vlan.vlanIds.push_back(static_cast<uint32_t>(id));
  }
  scenario_.vlans.push_back(std::move(vlan));
  vlanLines_.push_back(std::move(lines));
  return true;
}

bool Parser::ApplyPppoe(const Section& section) {
  PppoeSpec connection;
  if (auto name = section.settings.find("name"); name != section.settings.end()) connection.name = name->second.value;
  if (auto guid = section.settings.find("adapter_name"); guid != section.settings.end()) {
    // The GUID may be left out, in which case CompleteScenario makes one, but if the key is given
    // it must be complete.
    if (!IsGuidText(guid->second.value)) return Fail(guid->second.line, "adapter_name is a GUID in braces");
    connection.adapterName = guid->second.value;
  }
  scenario_.pppoe.push_back(std::move(connection));
  return true;
}

bool Parser::CheckReferences() {
  const auto& adapters = scenario_.adapters;
  // With physical set, either physical kind will do and virtualKind plays no part; otherwise the
  // adapter must be of exactly that virtual kind. The first bad number ends the check and is
  // reported at the line that named it.
  auto check = [&](const Reference& reference, bool physical, AdapterKindSpec virtualKind, const char* role) {
    for (int index : reference.indexes) {
      // The range test has to come before the adapter is looked up. With five adapters the valid
      // numbers are 0 to 4.
      if (index < 0 || static_cast<size_t>(index) >= adapters.size()) {
        return Fail(reference.line, std::string(role) + " " + std::to_string(index) + " is not an adapter");
      }
      AdapterKindSpec kind = adapters[index].kind;
      bool isPhysical = kind == AdapterKindSpec::PciExpress || kind == AdapterKindSpec::Usb;
      if (physical ? !isPhysical : kind != virtualKind) {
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
  return true;
}

}  // namespace

bool ParseScenario(std::string_view text, Scenario* scenario, std::string* error) {
  // A fresh parser for each text, so no sections or lines remain from an earlier one.
  Parser parser;
  return parser.Parse(text, scenario, error);
}

bool LoadScenarioFile(const std::string& path, Scenario* scenario, std::string* error) {
  // Opened in binary mode so that the bytes arrive unchanged; Parse itself deals with carriage
  // returns and the byte order mark.
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    // This message has no line number and no path, so the caller has to add the file's name.
    if (error != nullptr) *error = "cannot be read";
    return false;
  }
  std::stringstream text;
  text << file.rdbuf();
  return ParseScenario(text.str(), scenario, error);
}

}  // namespace sim
