// The built-in machines, the Windows releases and the fields a scenario's
// author may leave empty.
#include <cstdio>

#include "channel/driver_contract.h"
#include "platform/platform.h"
#include "sim/nic/device_model.h"
#include "sim/nic/chip_variants.h"
#include "sim/scenario.h"
#include "sim/text.h"

namespace sim {

// Supplies ready-made scenarios and the values a scenario may leave out. A release name is looked
// up in a constant table and copied into the OS facts; the built-in machines start from that, and
// the default one adds registry keys, adapters, a team and a VLAN. CompleteScenario then walks the
// adapters and PPPoE connections in index order and fills only fields still empty. It needs the
// final adapter list, since derived names and numbers come from positions and from earlier
// adapters. The constructor sets the signature, which has no initialiser in its declaration.
Scenario::Scenario() : diagEnableSignature(driver_contract::kDefaultDiagEnableSignature) {}

// ======================================================== Windows releases

namespace {

// The strings point at literals, so the table can be constexpr; applying a row copies them into
// the OS facts.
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

// The device setup class of network adapters. A derived driver key is this GUID, a backslash and a
// four-digit index, as in \0003 for adapter 3.
constexpr char16_t kNetClassGuid[] = u"{4D36E972-E325-11CE-BFC1-08002BE10318}";

std::u16string Ascii(const std::string& text) { return AnsiToUtf16(text); }

// The conversions in the format must take unsigned int, four at most. Arguments the format does
// not use are ignored by snprintf, and the result is cut at 159 characters.
std::u16string Format16(const char* format, unsigned a, unsigned b = 0, unsigned c = 0, unsigned d = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b, c, d);
  return Ascii(text);
}

}  // namespace

// The name must equal a row's exactly, lower case included, so the parser lowers it first. Facts
// without a column here (language, code page, Windows directory) keep their values, and an unknown
// name changes nothing.
bool ApplyWindowsRelease(std::string_view release, OsFacts* os) {
  for (const WindowsRelease& row : kWindowsReleases) {
    if (release != row.name) continue;
    os->versionMajor = row.major;
    os->versionMinor = row.minor;
    os->buildNumber = row.build;
    // Applying a release also takes back these two simulated failures, so anything that sets them
    // has to run afterwards.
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
  // Counts the virtual adapters passed so far; it numbers their ROOT\NET instances.
  int rootDevices = 0;
  for (size_t i = 0; i < scenario->adapters.size(); ++i) {
    AdapterSpec& adapter = scenario->adapters[i];
    // Counted from 1, so adapter 0 gets a GUID ending in 01 and adapter 9 one ending in 0A.
    const unsigned number = static_cast<unsigned>(i + 1);
    if (adapter.guid.empty()) adapter.guid = Format16("{7D2E0000-4E4C-4D00-8000-0000000000%02X}", number);
    // An all-zero address means none was given. This must come before the PnP id, which spells out
    // the MAC of a USB adapter.
    if (adapter.mac == std::array<uint8_t, 6>{})
      adapter.mac = {0x00, 0xE0, 0x4C, 0x00, 0x00, static_cast<uint8_t>(number)};
    if (adapter.description.empty()) {
      switch (adapter.kind) {
        case AdapterKindSpec::PciExpress: {
          // A 10/100 chip is not described as a gigabit controller.
          const nic::ChipVariant* row = adapter.chip.empty() ? nullptr : nic::FindChipVariant(adapter.chip.c_str());
          // Without a known chip row the gigabit text is used.
          adapter.description = row != nullptr && row->speedClass == nic::kSpeedClassFast
                                    ? u"Norvane PCIe FE Family Controller"
                                    : u"Norvane PCIe GbE Family Controller";
          break;
        }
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
      // Only earlier adapters count, so the first keeps the plain text. The prefix match also
      // finds numbered ones: with three PCIe GbE adapters, the third finds "..." and "... #2",
      // same is 2 and it becomes "... #3".
      for (size_t k = 0; k < i; ++k) {
        if (NameStartsWith(scenario->adapters[k].description, adapter.description)) ++same;
      }
      if (same > 0) adapter.description += Format16(" #%u", static_cast<unsigned>(same + 1));
    }
    if (adapter.pnpInstanceId.empty()) {
      const nic::ChipVariant* chip = adapter.chip.empty() ? nullptr : nic::FindChipVariant(adapter.chip.c_str());
      // An adapter whose chip is not found gets zeros for the ids in its instance path.
      const unsigned vendor = chip ? chip->pciVendorId : 0;
      const unsigned device = chip ? chip->pciDeviceId : 0;
      if (adapter.kind == AdapterKindSpec::PciExpress) {
        // The subsystem id fills the upper half and its vendor the lower: 0x0123 and 0x7D2E give
        // SUBSYS_01237D2E.
        const unsigned subsystem =
            chip ? (static_cast<unsigned>(chip->pciSubsystemId) << 16) | chip->pciSubsystemVendorId : 0;
        char text[160];
        // Adding the adapter number keeps the instance part distinct between two adapters with the
        // same chip: adapter 0 gets 1F3C2A01, adapter 1 gets 1F3C2A02.
        std::snprintf(text, sizeof text, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%08X&REV_01\\4&%08X&0&00E0", vendor, device,
                      subsystem, 0x1F3C2A00u + number);
        adapter.pnpInstanceId = Ascii(text);
      } else if (adapter.kind == AdapterKindSpec::Usb) {
        char text[160];
        // The MAC serves as the serial number, so adapter 2 with a derived address ends in
        // 00E04C000003.
        std::snprintf(text, sizeof text, "USB\\VID_%04X&PID_%04X\\%02X%02X%02X%02X%02X%02X", vendor, device,
                      adapter.mac[0], adapter.mac[1], adapter.mac[2], adapter.mac[3], adapter.mac[4], adapter.mac[5]);
        adapter.pnpInstanceId = Ascii(text);
      } else {
        adapter.pnpInstanceId = Format16("ROOT\\NET\\%04u", static_cast<unsigned>(rootDevices));
      }
    }
    // Counts virtual adapters with a given id too, so a derived number is the adapter's place
    // among the virtual ones: the second gets ROOT\NET\0001 whatever the first was called.
    if (adapter.kind == AdapterKindSpec::TeamVirtual || adapter.kind == AdapterKindSpec::VlanVirtual) ++rootDevices;
    // Uses the index from 0, unlike the GUID and the connection name: adapter 0 has \0000 and is
    // "Ethernet", adapter 1 has \0001 and is "Ethernet 2".
    if (adapter.driverKey.empty()) adapter.driverKey = kNetClassGuid + Format16("\\%04u", static_cast<unsigned>(i));
    if (adapter.connectionName.empty()) {
      adapter.connectionName = i == 0 ? std::u16string(u"Ethernet") : Format16("Ethernet %u", number);
    }
  }
  for (size_t i = 0; i < scenario->pppoe.size(); ++i) {
    PppoeSpec& connection = scenario->pppoe[i];
    // The third group of this GUID differs from that of the derived adapter GUIDs, so the two
    // series cannot collide.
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
  // Replaces the 10.0.19045 of the OsFacts initialisers with the 6.2.9200 that an unmanifested
  // program sees.
  ApplyWindowsRelease("win10", &scenario.os);
  return scenario;
}

// Both entries are bare keys without values. The parent comes before its subkey.
std::vector<RegistryEntry> InstallerRegistryEntries() {
  RegistryEntry vendorKey;
  vendorKey.path = u"SOFTWARE\\WOW6432Node\\Norvane";
  vendorKey.keyOnly = true;
  // The diagnostic utility's settings key, where the library keeps OSVERSION.
  RegistryEntry utilityKey;
  utilityKey.path = u"SOFTWARE\\WOW6432Node\\Norvane\\Norvane Ethernet Diagnostic Utility";
  utilityKey.keyOnly = true;
  return {vendorKey, utilityKey};
}

Scenario DefaultScenario() {
  Scenario scenario;
  scenario.name = "default";
  ApplyWindowsRelease("win10", &scenario.os);
  scenario.registry = InstallerRegistryEntries();

  // The order of the calls below fixes the adapter indexes that the team and the VLAN refer to: 0
  // and 1 are the PCI Express controllers, 2 is the USB adapter, 3 the team's virtual adapter and
  // 4 the VLAN's.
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
  // Indexes into the adapter list above; moving an add call means changing these and the VLAN's.
  team.members = {0, 1};
  team.virtualAdapters = {3};
  scenario.teams.push_back(team);

  VlanSpec vlan;
  vlan.parent = 2;
  vlan.virtualAdapters = {4};
  vlan.vlanIds = {10};
  scenario.vlans.push_back(vlan);

  // The fields passed to add are kept. What is filled here is the driver key, for instance \0004
  // for the VLAN's adapter.
  CompleteScenario(&scenario);
  return scenario;
}

}  // namespace sim
