// A description of a simulated machine: its Windows version, the vendor's
// drivers, the adapters with their chip revisions, teams and VLANs, PPPoE
// connections and extra registry values. Scenarios are read from a small
// INI-style text format (documented in docs/scenario-format.md) or built in
// code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

struct OsFacts {
  // What GetVersionExW reports (a host without a compatibility manifest sees
  // 6.2 on Windows 10).
  uint32_t versionMajor = 10;
  uint32_t versionMinor = 0;
  uint32_t buildNumber = 19045;
  bool getVersionExFails = false;
  // The version resource of C:\windows\system32\kernel32.dll.
  bool kernel32HasVersionResource = true;
  std::u16string kernel32FileVersion = u"10.0.19041.3636 (WinBuild.160101.0800)";
  uint16_t kernel32Language = 0x0409;
  uint16_t kernel32CodePage = 0x04b0;
  // HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion; empty = value absent.
  std::u16string buildLab = u"19041.vb_release.191206-1406";
  std::u16string buildLabEx = u"19041.1.amd64fre.vb_release.191206-1406";
  std::u16string windowsDirectory = u"C:\\windows";

  friend bool operator==(const OsFacts&, const OsFacts&) = default;
};

enum class DriverState { Absent, Stopped, Running };

enum class AdapterKindSpec { PciExpress, Usb, TeamVirtual, VlanVirtual };

// Register bits of an adapter held at fixed values (a stuck-at fault of its
// hardware): in the dword at `offset` of the MAC register file or the PCI
// configuration space, the bits of `mask` read as in `value`.
// A fault on one pair of the cable: what the PHY's cable test finds there.
struct CableFaultSpec {
  enum class Kind { Open, Short, CrossShort, Mismatch };
  uint32_t pair = 0;  // 0 to 3: pairs A to D
  Kind kind = Kind::Open;
  uint32_t metres = 0;

  friend bool operator==(const CableFaultSpec&, const CableFaultSpec&) = default;
};

struct StuckBitsSpec {
  bool pci = false;
  uint32_t offset = 0;
  uint32_t mask = 0;
  uint32_t value = 0;

  friend bool operator==(const StuckBitsSpec&, const StuckBitsSpec&) = default;
};

struct AdapterSpec {
  AdapterKindSpec kind = AdapterKindSpec::PciExpress;
  std::string chip;                 // a row of the device model's variant table; empty for virtual adapters
  std::u16string guid;              // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
  std::array<uint8_t, 6> mac{};
  std::u16string description;
  std::u16string pnpInstanceId;     // PnP instance path (PCI\VEN_..., USB\VID_..., ...)
  std::u16string driverKey;         // "{4D36E972-...}\0007"; derived when empty
  std::u16string connectionName;    // "Ethernet"
  std::string ipAddress = "0.0.0.0";
  bool bound = true;                // bound to the protocol driver
  bool present = true;
  uint32_t bindingQueryError = 0;   // non-zero: its binding query fails with this error
  bool disabled = false;            // the device is disabled when the machine starts
  bool hiddenInDeviceManager = false;  // its device node has DN_NO_SHOW_IN_DM
  // The link and registers of a physical adapter.
  bool linkUp = true;
  uint32_t linkSpeedMbps = 0;          // 10, 100 or 1000; 0 = the chip's fastest
  bool fullDuplex = true;
  int registerF1 = -1;                 // MAC register 0xF1 at power-on; -1 = the chip's value
  std::vector<StuckBitsSpec> stuckBits;
  // The far end of the cable and the PHY's firmware.
  uint16_t linkPartnerModes = 0x3F;     // nic::kLinkMode* bits; 0: no cable
  uint16_t linkPartnerEee = 0x6;        // nic::kEee100 | nic::kEee1000
  uint32_t autonegMs = 3000;            // link down time after an auto-negotiation restart
  bool phyRamCode = true;               // the PHY's SRAM holds a RAM code
  uint32_t eeeWakeErrors = 0;           // the PHY's EEE wake error counter at power-on
  uint32_t cableMetres = 10;            // length of the cable to the link partner
  bool greenPowerOn = false;            // OCP PHYs start with green power saving on
  std::vector<CableFaultSpec> cableFaults;  // pairs not named are good
  bool mdix = false;                    // automatic crossover settles on MDI-X when the link comes up
  // The configuration EEPROM and the USB adapter's facts.
  enum class Eeprom { Present, Absent, Blank, ReadOnly };
  Eeprom eeprom = Eeprom::Present;
  std::vector<std::pair<uint16_t, uint16_t>> eepromWords;  // address, value: laid over the contents
  int32_t bcdDevice = -1;                                  // -1: the chip's own
  std::vector<uint8_t> firmwareInfo;                       // 24 bytes, or empty for the default record
  // Task offload and RSS: "" takes the chip's; else "none", "checksum" or
  // "full". RSS: -1 the chip's, 0 none, else the receive queues.
  std::string offload;
  int32_t rssQueues = -1;
  // The TCP/IP interface and the facts of the driver key.
  bool dhcp = false;                          // the address came from DHCP (DhcpIPAddress), not IPAddress
  std::u16string driverVersion = u"10.38.1119.2019";
  std::u16string driverDate = u"11-19-2019";
  std::u16string driverProvider = u"Norvane";
  std::u16string infPath;                     // InfPath; empty: the next oemN.inf of the INF directory
  std::vector<std::u16string> driverFiles;    // [SourceDisksFiles] of the INF written for it; empty: by kind
  // Faults of the self-test hardware.
  bool interruptsFire = true;          // false: the chip raises no interrupt
  int32_t wakePatternMemoryBytes = -1; // -1: the whole pattern memory; else the bytes it really holds
  // Faults of the hardware test mode's burst.
  uint32_t burstFramesLost = 0;       // the first N frames of each burst come back with a bad CRC
  uint32_t burstFramesCorrupted = 0;  // the last N frames of each burst come back changed
  int32_t burstStallsAfter = -1;      // the transmitter stops after this many frames; -1: never

  friend bool operator==(const AdapterSpec&, const AdapterSpec&) = default;
};

struct TeamSpec {
  std::u16string name;
  std::vector<int> members;          // adapter indexes
  std::vector<int> virtualAdapters;  // adapter indexes of the team's virtual miniports

  friend bool operator==(const TeamSpec&, const TeamSpec&) = default;
};

struct VlanSpec {
  int parent = -1;                   // physical adapter index
  std::vector<int> virtualAdapters;  // adapter indexes of its VLAN virtual miniports
  std::vector<uint32_t> vlanIds;     // VLAN id of each virtual miniport (missing ones: 0)

  friend bool operator==(const VlanSpec&, const VlanSpec&) = default;
};

// A binding path between a protocol or service and an adapter, as a
// scenario describes it: whether it exists and whether it is enabled.
struct BindingSpec {
  std::u16string owner;  // the protocol's or service's INF id ("ms_tcpip")
  int adapter = -1;      // adapter index
  bool enabled = true;
  bool present = true;   // false: the two are not bindable (no path)

  friend bool operator==(const BindingSpec&, const BindingSpec&) = default;
};

struct PppoeSpec {
  std::string name = "WAN Miniport (PPPOE)";
  std::string adapterName;  // GUID text

  friend bool operator==(const PppoeSpec&, const PppoeSpec&) = default;
};

struct RegistryEntry {
  std::u16string path;  // relative to HKLM
  std::u16string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  bool keyOnly = false;  // creates the key `path` and sets no value

  friend bool operator==(const RegistryEntry&, const RegistryEntry&) = default;
};

// A program the machine can run (the bind tool, the enable/disable tool, the
// device console, ping), named by its file name. Each tool's behaviour is a
// model of the simulated machine; these facts only say where it is and how a
// run goes wrong.
struct ToolSpec {
  std::string name;               // file name, "kwnbind.exe"
  bool present = true;            // false: the file is missing, starting it fails
  std::u16string directory;       // Windows path of its folder; empty = where the tool usually is
  uint32_t runMs = 0;             // modelled run time; 0 = the model's own
  bool hangs = false;             // never exits by itself
  bool forceExit = false;         // true: exits with exitCode without doing its work
  uint32_t exitCode = 0;
  // How long after its run the change it made shows (the device console's
  // new virtual miniport appears).
  uint32_t settleMs = 0;
  // The enable/disable tool leaves its completion marker (false: it does
  // its work and writes none).
  bool writesMarker = true;

  friend bool operator==(const ToolSpec&, const ToolSpec&) = default;
};

// A fault a scenario injects: the nth call of a platform operation, or the
// nth driver request with a control code and OID, fails with a Win32 error;
// or that driver request succeeds with bytes of its answer overwritten.
struct FaultSpec {
  enum class Target { Operation, DriverRequest };
  Target target = Target::Operation;
  std::string operation;            // the operation's Win32 name ("DeviceIoControl")
  uint32_t code = 0;                // control code of the driver request; 0 = any
  uint32_t oid = 0;                 // OID of the driver request; 0 = any
  uint32_t call = 1;                // the nth matching call, counted from the machine's start
  bool andLater = false;            // every matching call from the nth on
  uint32_t error = 0;               // fail with this error; 0 for a driver request = corrupt its answer
  uint32_t corruptOffset = 0;       // where corruptBytes overwrite the answer
  std::vector<uint8_t> corruptBytes;

  friend bool operator==(const FaultSpec&, const FaultSpec&) = default;
};

// A change at the far end of an adapter's cable at a virtual time: the cable
// pulled or plugged in, or a new link partner.
struct LinkEventSpec {
  uint64_t atMs = 0;                    // virtual time of the change
  int adapter = -1;                     // a physical adapter, by scenario index
  std::optional<bool> cablePlugged;     // unset: the cable stays as it is
  std::optional<uint16_t> partnerModes; // nic::kLinkMode* bits; unset: the partner stays

  friend bool operator==(const LinkEventSpec&, const LinkEventSpec&) = default;
};

// A file of the machine's Windows INF directory (%SystemRoot%\INF).
struct InfFileSpec {
  std::u16string name;  // file name, "oem7.inf"
  std::string text;     // its content (8-bit text)

  friend bool operator==(const InfFileSpec&, const InfFileSpec&) = default;
};

// The wire beyond one adapter's port (a [wire] section): what answers at the
// far end, a loopback plug, a cable to another adapter, foreign traffic and
// the transmitter's health. The link itself is the adapter's (link,
// link_partner).
struct ForeignFrameSpec {
  uint64_t atMs = 0;           // virtual time the frame arrives
  std::vector<uint8_t> bytes;  // the whole frame, header included

  friend bool operator==(const ForeignFrameSpec&, const ForeignFrameSpec&) = default;
};

struct WireSpec {
  enum class Partner { Silent, Echo, PeerResponder, PeerInitiator };
  enum class Transmitter { Working, Stalled, Failing };
  int adapter = -1;
  Partner partner = Partner::Silent;
  uint32_t partnerDelayMs = 0;
  bool partnerMacSet = false;
  std::array<uint8_t, 6> partnerMac{};
  uint32_t partnerRequests = 0;  // initiator: requests in all; 0 = no limit
  bool loopbackPlug = false;
  Transmitter transmitter = Transmitter::Working;
  int cableTo = -1;              // the adapter at the other end of the cable; -1 = the partner
  std::vector<ForeignFrameSpec> foreignFrames;
  // Faults of the loop points that turn frames back (MAC and PHY loopback,
  // the plug): what they do to a frame, and where (kLoopFaultAt* bits of
  // sim/nic/frame_path.h; 0 = every one); and a PHY loopback that never
  // brings its link up.
  enum class LoopFault { None, Drop, Zero, Corrupt };
  LoopFault loopFault = LoopFault::None;
  uint8_t loopFaultAt = 0;
  bool loopbackLinkNever = false;

  friend bool operator==(const WireSpec&, const WireSpec&) = default;
};

struct Scenario {
  std::string name = "custom";
  OsFacts os;
  DriverState protocolDriver = DriverState::Running;
  uint32_t diagEnableSignature;  // accepted by the miniport; defaults to the library's default
  std::vector<AdapterSpec> adapters;
  std::vector<TeamSpec> teams;
  std::vector<VlanSpec> vlans;
  std::vector<PppoeSpec> pppoe;
  std::vector<RegistryEntry> registry;
  std::vector<ToolSpec> tools;  // facts of tools that differ from their defaults
  std::vector<FaultSpec> faults;  // loaded into the machine's fault plan when it is built
  std::vector<InfFileSpec> infFiles;  // the INF directory's files
  // Binding paths that differ from what the machine builds, applied last.
  std::vector<BindingSpec> bindings;
  // Another program holds the network configuration's write lock from the
  // start (empty: nobody), and gives it back after this long on the virtual
  // clock (0: never).
  std::u16string netcfgLockHolder;
  uint32_t netcfgLockReleaseMs = 0;
  std::vector<WireSpec> wires;  // the wires beyond the ports ([wire] sections); others: a silent partner
  // The Windows XP VLAN protocol's configuration object is registered: 1
  // yes, 0 no, -1 on Windows XP and Server 2003 only.
  int xpVlanConfigObject = -1;
  std::vector<LinkEventSpec> linkEvents;  // changes of cables and link partners, in time order

  Scenario();
  friend bool operator==(const Scenario&, const Scenario&) = default;
};

// Windows 10, two PCI Express controllers of different chip revisions, one
// USB adapter, a team of the two controllers and a VLAN on the USB adapter.
Scenario DefaultScenario();
// An empty Windows 10 machine with the protocol driver running and no
// adapters.
Scenario EmptyScenario();

// What the vendor's installer leaves in the registry: the vendor's key
// SOFTWARE\Norvane in the 32-bit view (written in the native view as
// SOFTWARE\WOW6432Node\Norvane). The built-in default machine starts its
// registry entries with these; so does a parsed file unless its [machine]
// says installer_keys = no.
std::vector<RegistryEntry> InstallerRegistryEntries();

// Sets the OS facts of a named Windows release ("win10", "win10-manifest",
// "win8.1", "win8", "win7", "vista", "xp", "2003"). False for an unknown name.
bool ApplyWindowsRelease(std::string_view release, OsFacts* os);

// Parses the scenario text format. On failure returns false and sets *error
// to "line N: what is wrong".
bool ParseScenario(std::string_view text, Scenario* scenario, std::string* error);

// Reads and parses a scenario file. Refuses, without blocking and without
// reading them, directories, devices, FIFOs and sockets, and files larger
// than kMaxScenarioFileBytes. On failure returns false, leaves *scenario
// alone and sets *error to the reason ("cannot be read", "is a directory",
// "is not a regular file", "is larger than 1048576 bytes", or the parse
// error "line N: ...").
inline constexpr size_t kMaxScenarioFileBytes = 1024 * 1024;
bool LoadScenarioFile(const std::string& path, Scenario* scenario, std::string* error);

// The keys of each section of the text format, in the order they apply, with
// what holds when a key is absent: the format's reference (its document is
// checked against it).
struct ScenarioKeyInfo {
  std::string section;       // "machine", "adapter", "tool", "fault", ...
  std::string key;
  std::string defaultValue;  // as the document shows it
};
std::vector<ScenarioKeyInfo> ScenarioKeys();

// The device model holds at most this many adapters.
inline constexpr size_t kMaxScenarioAdapters = 16;

// Fills what a scenario's author may leave empty, from the adapter's index
// and chip: GUID, MAC, description, PnP instance id, driver key, connection
// name. Machine applies it to the scenario it is built from.
void CompleteScenario(Scenario* scenario);

}  // namespace sim
