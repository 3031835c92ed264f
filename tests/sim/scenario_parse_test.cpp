// The scenario text format: what a file sets, the derived fields, and the
// line-numbered errors of malformed files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/scenario.h"

namespace {

// Runs scenario texts and files through the parser and compares the resulting structures or the
// exact error text. Well-formed texts go through ParseOrFail, which hands back the filled
// scenario; malformed ones call sim::ParseScenario directly and look at the error. Expected
// registry data is built as raw bytes, with Utf16 for the strings. The file tests read the
// directory named here, which is worked out from __FILE__, so the source tree has to be reachable
// by the path the compiler was given.
const std::filesystem::path kScenarioDirectory = std::filesystem::path(__FILE__).parent_path() / "../../scenarios";

// Uses EXPECT_TRUE because a fatal gtest assertion can't be used in a function that returns a
// value. After a failed parse the caller therefore carries on with whatever the scenario holds,
// which is why the tests assert list sizes before indexing.
sim::Scenario ParseOrFail(const std::string& text) {
  sim::Scenario scenario;
  std::string error;
  EXPECT_TRUE(sim::ParseScenario(text, &scenario, &error)) << error;
  return scenario;
}

// Writes each unit low byte first, the order in which Windows stores UTF-16: u"1" becomes 31 00 in
// hex, and two more zero bytes follow when terminated is set. The view doesn't count a literal's
// own ending zero, so the terminator has to be added by hand.
std::vector<uint8_t> Utf16(std::u16string_view text, bool terminated) {
  std::vector<uint8_t> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  if (terminated) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

// The text also mixes what the format tolerates: CRLF and LF line ends, comments with # and ;,
// blank lines, and section or key names in other letter case, such as [ADAPTER] and Chip.
TEST(ScenarioParse, ReadsEverySection) {
  sim::Scenario scenario = ParseOrFail(
      "# a bench\r\n"
      "; another comment\n"
      "[machine]\n"
      "name = bench 7\n"
      "os = win8.1\n"
      "kernel32_version = 6.3.9600.20000 (custom)\n"
      "getversion = 6.2.9200\n"
      "build_lab = 9600.x\n"
      "build_lab_ex =\n"
      "protocol_driver = stopped\n"
      "diag_signature = 0x12345678\n"
      "kernel32_language = 0x0407\n"
      "kernel32_codepage = 1252\n"
      "\n"
      "[ADAPTER]\n"
      "kind = usb\n"
      "Chip = usb-a\n"
      "guid = {01234567-89AB-CDEF-0123-456789ABCDEF}\n"
      "mac = 00-e0-4c-01-02-03\n"
      "description = Norvane USB GbE Family Controller\n"
      "pnp_instance = USB\\VID_7D2E&PID_4B53\\0001\n"
      "driver_key = {4D36E972-E325-11CE-BFC1-08002BE10318}\\0011\n"
      "connection_name = Ethernet 7\n"
      "ip = 192.0.2.77\n"
      "bound = no\n"
      "present = false\n"
      "binding_error = 31\n"
      "[adapter]\n"
      "kind = pcie\n"
      "chip = rev-a\n"
      "[adapter]\n"
      "kind = vlan-virtual\n"
      "[adapter]\n"
      "kind = vlan-virtual\n"
      "[vlan]\n"
      "parent = 1\n"
      "virtual = 2, 3\n"
      "ids = 5 4094\n"
      "[pppoe]\n"
      "name = WAN Miniport (PPPOE)\n"
      "adapter_name = {AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}\n");
  EXPECT_EQ(scenario.name, "bench 7");
  // The getversion line overrides what the os line set: win8.1 alone gives 6.3, but 6.2.9200 comes
  // after it and wins.
  EXPECT_EQ(scenario.os.versionMajor, 6u);
  EXPECT_EQ(scenario.os.versionMinor, 2u);
  EXPECT_EQ(scenario.os.buildNumber, 9200u);
  // The version is kept as text, with its spaces and parentheses, and not cut down to four
  // numbers.
  EXPECT_EQ(scenario.os.kernel32FileVersion, u"6.3.9600.20000 (custom)");
  EXPECT_EQ(scenario.os.buildLab, u"9600.x");
  // An empty value is accepted and clears the text, although the win8.1 release fills this field
  // in.
  EXPECT_EQ(scenario.os.buildLabEx, u"");
  EXPECT_EQ(scenario.os.kernel32Language, 0x0407);
  EXPECT_EQ(scenario.os.kernel32CodePage, 1252);
  EXPECT_EQ(scenario.protocolDriver, sim::DriverState::Stopped);
  EXPECT_EQ(scenario.diagEnableSignature, 0x12345678u);

  ASSERT_EQ(scenario.adapters.size(), 4u);
  const sim::AdapterSpec& usb = scenario.adapters[0];
  EXPECT_EQ(usb.kind, sim::AdapterKindSpec::Usb);
  EXPECT_EQ(usb.chip, "usb-a");
  EXPECT_EQ(usb.guid, u"{01234567-89AB-CDEF-0123-456789ABCDEF}");
  // The file writes this address with dashes and lower-case digits, while the error message for
  // mac shows colons; both separators are taken.
  EXPECT_EQ(usb.mac, (std::array<uint8_t, 6>{0x00, 0xE0, 0x4C, 0x01, 0x02, 0x03}));
  EXPECT_EQ(usb.description, u"Norvane USB GbE Family Controller");
  EXPECT_EQ(usb.pnpInstanceId, u"USB\\VID_7D2E&PID_4B53\\0001");
  EXPECT_EQ(usb.driverKey, u"{4D36E972-E325-11CE-BFC1-08002BE10318}\\0011");
  EXPECT_EQ(usb.connectionName, u"Ethernet 7");
  EXPECT_EQ(usb.ipAddress, "192.0.2.77");
  EXPECT_FALSE(usb.bound);
  EXPECT_FALSE(usb.present);
  EXPECT_EQ(usb.bindingQueryError, 31u);

  ASSERT_EQ(scenario.vlans.size(), 1u);
  // Adapters are numbered from 0 in file order: the USB one is 0, the PCI Express one is 1 and the
  // two vlan-virtual ones are 2 and 3.
  EXPECT_EQ(scenario.vlans[0].parent, 1);
  // Lists may be separated by a comma and a blank, as here, or by blanks alone, as in the ids
  // below.
  EXPECT_EQ(scenario.vlans[0].virtualAdapters, (std::vector<int>{2, 3}));
  // Ids pair up with the virtual adapters by position, so adapter 2 has id 5 and adapter 3 has id
  // 4094.
  EXPECT_EQ(scenario.vlans[0].vlanIds, (std::vector<uint32_t>{5, 4094}));
  ASSERT_EQ(scenario.pppoe.size(), 1u);
  EXPECT_EQ(scenario.pppoe[0].adapterName, "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");
}

// The adapter here names no kind either, so this also fixes PCI Express as the default kind.
TEST(ScenarioParse, AFileWithoutMachineSectionIsTheDefaultWindows10) {
  sim::Scenario scenario = ParseOrFail("[adapter]\nchip = rev-a\n");
  sim::OsFacts windows10;
  ASSERT_TRUE(sim::ApplyWindowsRelease("win10", &windows10));
  EXPECT_EQ(scenario.os, windows10);
  EXPECT_EQ(scenario.protocolDriver, sim::DriverState::Running);
  // Compared with a freshly constructed Scenario, so the default signature can change without
  // touching this test.
  EXPECT_EQ(scenario.diagEnableSignature, sim::Scenario().diagEnableSignature);
  ASSERT_EQ(scenario.adapters.size(), 1u);
  EXPECT_EQ(scenario.adapters[0].kind, sim::AdapterKindSpec::PciExpress);
}

TEST(ScenarioParse, RegistryLinesKeepTypesAndBytes) {
  // The first line starts with HKLM and the others don't, yet all must end up with the same path,
  // SOFTWARE\A. The bar separates fields, but the data of an sz line is taken whole, so "hello |
  // world" stays one string, while a multi_sz line splits at each further bar.
  sim::Scenario scenario = ParseOrFail(
      "[registry]\n"
      "HKLM\\SOFTWARE\\A | Text | sz | hello | world\n"
      "SOFTWARE\\A | Raw | sz_unterminated | 1\n"
      "SOFTWARE\\A | Path | expand_sz | %SystemRoot%\\x\n"
      "SOFTWARE\\A | List | multi_sz | one | two\n"
      "SOFTWARE\\A | None | multi_sz\n"
      "SOFTWARE\\A | Flags | dword | 0x2\n"
      "SOFTWARE\\A | Big | qword | 4294967296\n"
      "SOFTWARE\\A | Blob | binary | 01 ff,0A\n"
      "SOFTWARE\\A | @ | sz |\n");
  struct Expected {
    std::u16string name;
    uint32_t type;
    std::vector<uint8_t> data;
  };
  // A REG_MULTI_SZ value ends each string with its own zero unit and the whole list with one more.
  // For "one" and "two" that makes 8 + 8 + 2 = 18 bytes.
  std::vector<uint8_t> list = Utf16(u"one", true);
  std::vector<uint8_t> two = Utf16(u"two", true);
  list.insert(list.end(), two.begin(), two.end());
  list.insert(list.end(), {0, 0});
  // Numbers are stored little-endian: 4294967296 is 2 to the power 32, so only the fifth byte of
  // the qword is 1. An empty multi_sz is just the closing zero unit, an empty sz just its
  // terminator, and the name @ stands for the key's default value, whose name is empty. Binary
  // bytes may be parted by blanks or commas.
  const std::vector<Expected> expected = {
      {u"Text", os::REG_SZ, Utf16(u"hello | world", true)},
      {u"Raw", os::REG_SZ, Utf16(u"1", false)},
      {u"Path", os::REG_EXPAND_SZ, Utf16(u"%SystemRoot%\\x", true)},
      {u"List", os::REG_MULTI_SZ, list},
      {u"None", os::REG_MULTI_SZ, {0, 0}},
      {u"Flags", os::REG_DWORD, {2, 0, 0, 0}},
      {u"Big", os::REG_QWORD, {0, 0, 0, 0, 1, 0, 0, 0}},
      {u"Blob", os::REG_BINARY, {0x01, 0xFF, 0x0A}},
      {u"", os::REG_SZ, {0, 0}},
  };
  // The installer's keys come first, so that a file's own lines can replace them.
  const std::vector<sim::RegistryEntry> installer = sim::InstallerRegistryEntries();
  // Has to hold before the comparison and the indexing below, which would otherwise run past the
  // end of a shorter list.
  ASSERT_EQ(scenario.registry.size(), installer.size() + expected.size());
  EXPECT_TRUE(std::equal(installer.begin(), installer.end(), scenario.registry.begin()));
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    // The file's own lines start right after the installer's entries and keep their order.
    const sim::RegistryEntry& entry = scenario.registry[installer.size() + i];
    EXPECT_EQ(entry.path, u"SOFTWARE\\A");
    EXPECT_EQ(entry.name, expected[i].name);
    EXPECT_EQ(entry.type, expected[i].type);
    EXPECT_EQ(entry.data, expected[i].data);
    EXPECT_FALSE(entry.keyOnly);
  }
}

// A bad value is reported at its own line, but a missing key at the header of its section, since
// there is no line to point to. A conflict is reported at the line that completes it.
TEST(ScenarioParse, MalformedInputIsRefusedWithItsLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"name = x\n", "line 1: text outside a section"},
      {"# c\n[machine\n", "line 2: a section header ends with ']'"},
      {"[machines]\n", "line 1: unknown section [machines]"},
      {"[machine]\n[machine]\n", "line 2: [machine] appears twice"},
      {"[machine]\nos win10\n", "line 2: expected key = value"},
      {"[machine]\n= win10\n", "line 2: expected key = value"},
      {"[machine]\nchip = rev-a\n", "line 2: unknown key \"chip\""},
      {"[machine]\nos = win10\nos = xp\n", "line 3: \"os\" is given twice"},
      {"[machine]\n\nos = win95\n", "line 3: unknown os \"win95\""},
      {"[machine]\nprotocol_driver = paused\n", "line 2: protocol_driver is running, stopped or absent"},
      {"[machine]\ndiag_signature = 0xZZ\n", "line 2: bad number \"0xZZ\" for diag_signature"},
      {"[machine]\ngetversion = 6.2\n", "line 2: expected major.minor.build for getversion"},
      {"[machine]\nkernel32_resource = maybe\n", "line 2: expected yes or no for kernel32_resource"},
      {"[adapter]\nkind = wifi\n", "line 2: kind is pcie, usb, team-virtual or vlan-virtual"},
      {"[adapter]\nkind = pcie\n", "line 1: a PCI Express or USB adapter needs a chip"},
      {"[adapter]\nchip = rev-z\n", "line 2: unknown chip \"rev-z\""},
      {"[adapter]\nkind = usb\nchip = rev-a\n", "line 3: chip \"rev-a\" is not a USB chip"},
      {"[adapter]\nchip = usb-a\n", "line 2: chip \"usb-a\" is not a PCI Express chip"},
      {"[adapter]\nkind = team-virtual\nchip = rev-a\n", "line 3: a virtual adapter has no chip"},
      {"[adapter]\nchip = rev-a\nguid = 01234567-89AB-CDEF-0123-456789ABCDEF\n",
       "line 3: guid is written {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"},
      {"[adapter]\nchip = rev-a\nmac = 00:E0:4C:01:02\n", "line 3: mac is written 00:E0:4C:12:34:56"},
      {"[adapter]\nchip = rev-a\nmac = 00:E0:4C:01:02:GG\n", "line 3: mac is written 00:E0:4C:12:34:56"},
      {"[adapter]\nchip = rev-a\nip = 192.0.2.256\n", "line 3: ip is an IPv4 address such as 192.0.2.10"},
      {"[adapter]\nchip = rev-a\nip = 192.0.2\n", "line 3: ip is an IPv4 address such as 192.0.2.10"},
      {"[adapter]\nchip = rev-a\nbound = perhaps\n", "line 3: expected yes or no for bound"},
      {"[adapter]\nchip = rev-a\nguid = {01234567-89AB-CDEF-0123-456789ABCDEF}\n"
       "[adapter]\nchip = rev-b\nguid = {01234567-89ab-cdef-0123-456789abcdef}\n",
       "line 6: adapter 0 has the same guid"},
      {"[team]\nmembers = 0\nvirtual = 1\n", "line 1: a team needs a name"},
      {"[team]\nname = T\nvirtual = 1\n", "line 1: a team needs members"},
      {"[team]\nname = T\nmembers = zero\nvirtual = 1\n", "line 3: members is a list of adapter numbers"},
      {"[adapter]\nchip = rev-a\n[adapter]\nkind = team-virtual\n[team]\nname = T\nmembers = 0, 5\nvirtual = 1\n",
       "line 7: member 5 is not an adapter"},
      {"[adapter]\nchip = rev-a\n[adapter]\nchip = rev-b\n[team]\nname = T\nmembers = 0\nvirtual = 1\n",
       "line 8: virtual adapter 1 is not a team-virtual adapter"},
      {"[adapter]\nkind = vlan-virtual\n[vlan]\nparent = 0\nvirtual = 0\n",
       "line 4: parent 0 is not a PCI Express or USB adapter"},
      {"[adapter]\nchip = rev-a\n[adapter]\nkind = vlan-virtual\n[vlan]\nparent = 0\nvirtual = 1\nids = 4096\n",
       "line 8: ids is a list of VLAN ids (0 to 4095), one for each virtual adapter"},
      {"[vlan]\nvirtual = 1\n", "line 1: a vlan needs a parent"},
      {"[pppoe]\nadapter_name = PPP\n", "line 2: adapter_name is a GUID in braces"},
      {"[registry]\nSOFTWARE\\A | x\n", "line 2: expected path | name | type | data"},
      {"[registry]\n | x | sz | y\n", "line 2: a registry entry needs a key path"},
      {"[registry]\nSOFTWARE\\A | x | text | y\n", "line 2: unknown value type \"text\""},
      {"[registry]\nSOFTWARE\\A | x | dword | 4294967296\n", "line 2: bad dword value \"4294967296\""},
      {"[registry]\nSOFTWARE\\A | x | binary | 0g\n", "line 2: bad binary data \"0g\""},
      {"[registry]\nSOFTWARE\\A | x | binary | 012\n", "line 2: bad binary data \"012\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    sim::Scenario scenario;
    // A marker to show that a refused text leaves the caller's scenario alone: the parser may not
    // store a partial result before it knows the whole text is good.
    scenario.name = "untouched";
    std::string error;
    EXPECT_FALSE(sim::ParseScenario(c.text, &scenario, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(scenario.name, "untouched");
  }
}

TEST(ScenarioParse, SeventeenAdaptersAreTooMany) {
  std::string text;
  for (int i = 0; i < 17; ++i) text += "[adapter]\nchip = rev-a\n";
  sim::Scenario scenario;
  std::string error;
  EXPECT_FALSE(sim::ParseScenario(text, &scenario, &error));
  EXPECT_EQ(error, "line 33: more than 16 adapters");
}

// Derived values don't all count alike. Guid and mac endings count from 1, the driver key counts
// from 0, and the description number counts only adapters sharing that description. Anything that
// relies on these names breaks when adapters are reordered in a file.
TEST(ScenarioParse, EmptyFieldsAreDerivedFromIndexAndChip) {
  sim::Scenario scenario = ParseOrFail(
      "[adapter]\nchip = rev-a\n"
      "[adapter]\nchip = rev-a\n"
      "[adapter]\nkind = usb\nchip = usb-a\n"
      "[adapter]\nkind = team-virtual\n"
      "[pppoe]\n");
  ASSERT_EQ(scenario.adapters.size(), 4u);
  const auto& a = scenario.adapters;
  EXPECT_EQ(a[0].guid, u"{7D2E0000-4E4C-4D00-8000-000000000001}");
  // The last digits are the adapter's index plus one, so index 3 gives 4.
  EXPECT_EQ(a[3].guid, u"{7D2E0000-4E4C-4D00-8000-000000000004}");
  EXPECT_EQ(a[1].mac, (std::array<uint8_t, 6>{0x00, 0xE0, 0x4C, 0x00, 0x00, 0x02}));
  EXPECT_EQ(a[0].description, u"Norvane PCIe GbE Family Controller");
  // The second adapter with the same description gets #2, as Windows does for identical cards; the
  // USB adapter after it has a different description and stays without a number.
  EXPECT_EQ(a[1].description, u"Norvane PCIe GbE Family Controller #2");
  EXPECT_EQ(a[2].description, u"Norvane USB GbE Family Controller");
  EXPECT_EQ(a[3].description, u"Norvane Teaming Virtual Adapter");
  // The PCI ids come from the chip's row of the variant table.
  EXPECT_EQ(a[0].pnpInstanceId.rfind(u"PCI\\VEN_7D2E&DEV_4A30&SUBSYS_01237D2E&REV_01\\", 0), 0u);
  // The last part is the adapter's derived mac without separators: index 2 gives an address ending
  // in 03.
  EXPECT_EQ(a[2].pnpInstanceId, u"USB\\VID_7D2E&PID_4B53\\00E04C000003");
  // The number here isn't the adapter's index, which is 3; the first virtual adapter starts at
  // 0000.
  EXPECT_EQ(a[3].pnpInstanceId, u"ROOT\\NET\\0000");
  EXPECT_EQ(a[2].driverKey, u"{4D36E972-E325-11CE-BFC1-08002BE10318}\\0002");
  EXPECT_EQ(a[0].connectionName, u"Ethernet");
  // The first connection has no number and later ones show index plus one, so index 3 is Ethernet
  // 4.
  EXPECT_EQ(a[3].connectionName, u"Ethernet 4");
  ASSERT_EQ(scenario.pppoe.size(), 1u);
  EXPECT_EQ(scenario.pppoe[0].name, "WAN Miniport (PPPOE)");
  EXPECT_EQ(scenario.pppoe[0].adapterName, "{7D2E0000-5050-4F45-8000-000000000001}");
}

// Ties the shipped default.ini to the scenario built in code: a change to either must be made in
// both, because the whole structures are compared.
TEST(ScenarioFiles, DefaultIniIsTheBuiltInDefault) {
  sim::Scenario fromFile;
  std::string error;
  ASSERT_TRUE(sim::LoadScenarioFile((kScenarioDirectory / "default.ini").string(), &fromFile, &error)) << error;
  EXPECT_EQ(fromFile, sim::DefaultScenario());
}

TEST(ScenarioFiles, EveryExampleLoads) {
  int loaded = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kScenarioDirectory)) {
    if (entry.path().extension() != ".ini") continue;
    SCOPED_TRACE(entry.path().string());
    sim::Scenario scenario;
    std::string error;
    EXPECT_TRUE(sim::LoadScenarioFile(entry.path().string(), &scenario, &error)) << error;
    // An example's scenario name must equal its file name without the .ini ending.
    EXPECT_EQ(scenario.name, entry.path().stem().string());
    ++loaded;
  }
  // Without a minimum the test would pass on a directory that holds no .ini files at all, having
  // checked nothing.
  EXPECT_GE(loaded, 4);
}

// The message has no line number, unlike parse errors, because no text was read.
TEST(ScenarioFiles, AMissingFileIsAnError) {
  sim::Scenario scenario;
  std::string error;
  EXPECT_FALSE(sim::LoadScenarioFile((kScenarioDirectory / "no-such-file.ini").string(), &scenario, &error));
  EXPECT_EQ(error, "cannot be read");
}

TEST(WindowsReleases, SetTheFactsOfEachRelease) {
  struct Case {
    const char* release;
    uint32_t major, minor;
    const char16_t* kernel32Prefix;
    bool hasBuildLabEx;
  };
  // The two Windows 10 rows differ only in the version reported: Windows tells a program without a
  // matching manifest 6.2, while the kernel32 file version says 10.0 in both. The two oldest
  // releases have no BuildLabEx text.
  const Case cases[] = {
      {"win10", 6, 2, u"10.0.", true}, {"win10-manifest", 10, 0, u"10.0.", true},
      {"win8.1", 6, 3, u"6.3.", true}, {"win8", 6, 2, u"6.2.", true},
      {"win7", 6, 1, u"6.1.", true},   {"vista", 6, 0, u"6.0.", true},
      {"xp", 5, 1, u"5.1.", false},    {"2003", 5, 2, u"5.2.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    sim::OsFacts os;
    // Both flags are first set against the expected result, so the test shows that
    // ApplyWindowsRelease resets them and doesn't just leave the defaults in place.
    os.getVersionExFails = true;
    os.kernel32HasVersionResource = false;
    ASSERT_TRUE(sim::ApplyWindowsRelease(c.release, &os));
    EXPECT_EQ(os.versionMajor, c.major);
    EXPECT_EQ(os.versionMinor, c.minor);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // text has this prefix.
    EXPECT_EQ(os.kernel32FileVersion.rfind(c.kernel32Prefix, 0), 0u);
    EXPECT_EQ(!os.buildLabEx.empty(), c.hasBuildLabEx);
    EXPECT_FALSE(os.buildLab.empty());
    EXPECT_FALSE(os.getVersionExFails);
    EXPECT_TRUE(os.kernel32HasVersionResource);
  }
  sim::OsFacts os;
  // An unknown release name is reported by the return value.
  EXPECT_FALSE(sim::ApplyWindowsRelease("win11", &os));
}

}  // namespace
