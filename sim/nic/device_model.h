// The device model: the vendor's NDIS protocol driver, the miniport driver and
// the adapters behind them.
//
// Freestanding C++: no exceptions, no RTTI, no heap, nothing from the
// standard library beyond fixed-width integers. The host owns the objects
// (a DeviceModel is a plain aggregate of fixed arrays) and hands in time; the
// same source is meant to build into a kernel-mode driver.
//
// Results are Win32 error numbers (0 = success), the numbers a caller of
// DeviceIoControl sees as its last error; a kernel build maps them to NT
// status values at its edge.
#pragma once

#include <stdint.h>

#include "sim/nic/phy.h"
#include "sim/nic/win32_errors.h"
// EEPROM and USB adapter state.
#include "sim/nic/eeprom.h"
#include "sim/nic/usb_adapter.h"
// The self-tests' hardware: interrupt counter, wake-up patterns, PHY loopback.
#include "sim/nic/selftest_hardware.h"
// The wire, the loop points and the receive filter of the frame path.
#include "sim/nic/frame_path.h"
// The hardware test mode (fast-send burst, receive check) and the MDI loop.
#include "sim/nic/hardware_test_mode.h"

namespace nic {

inline constexpr uint32_t kMaxAdapters = 16;
inline constexpr uint32_t kMaxNameUnits = 128;

// Win32 error numbers the model answers with (the shared list, under the
// names the model has always used).
inline constexpr uint32_t kOk = win32_error::kErrorSuccess;
using win32_error::kErrorDeviceNotConnected;
using win32_error::kErrorFileNotFound;
using win32_error::kErrorGenFailure;
using win32_error::kErrorInsufficientBuffer;
using win32_error::kErrorInvalidDeviceState;
using win32_error::kErrorInvalidFunction;
using win32_error::kErrorInvalidHandle;
using win32_error::kErrorInvalidParameter;
using win32_error::kErrorNoMoreItems;
using win32_error::kErrorNotSupported;

enum class AdapterKind : uint8_t { PciExpress, Usb, TeamVirtual, VlanVirtual };

// One chip revision: a row of the variant table, not a branch in code.
struct ChipVariant {
  const char* name;      // as scenarios name it, e.g. "rev-b"
  AdapterKind kind;      // PciExpress or Usb
  uint32_t versionBits;  // chip version bits of the transmit configuration register
  uint16_t pciVendorId;
  uint16_t pciDeviceId;
  uint16_t pciSubsystemVendorId;
  uint16_t pciSubsystemId;
  uint8_t phyFamily;        // selects the PHY behaviour (later)
  uint8_t cableTestFamily;  // selects the cable-test engine (later)
  // Register file and link.
  uint8_t registerFamily;    // kRegisterFamily*: which register handlers the MAC has
  uint8_t speedClass;        // kSpeedClass*: the fastest link the PHY reaches
  uint8_t registerF1;        // power-on value of MAC register 0xF1
  uint8_t eepromAddressBits; // 6 (93C46) or 8 (93C56): the strap bit 6 of register 0x44; 0 for USB rows
  uint16_t macOcpEepromInfo; // kMacOcpNoEeprom: MAC OCP 0xDC00 reads it when no EEPROM is fitted
  uint8_t pciRevision;       // PCI configuration space revision id
};

// The variant table; FindChipVariant returns null for an unknown name.
const ChipVariant* FindChipVariant(const char* name);
uint32_t ChipVariantCount();
const ChipVariant* ChipVariantAt(uint32_t index);

// Register bits a fault holds at fixed values: a read sees
// (value AND NOT mask) OR (stuckValue AND mask) in the dword at `offset`.
inline constexpr uint32_t kMaxStuckRegisters = 4;
inline constexpr uint8_t kStuckSpaceMac = 0;
inline constexpr uint8_t kStuckSpacePci = 1;
struct StuckRegister {
  uint8_t space;    // kStuckSpaceMac or kStuckSpacePci
  uint16_t offset;  // dword-aligned offset in that space
  uint32_t mask;
  uint32_t stuckValue;
};

// What the host tells the model about one adapter.
struct AdapterConfig {
  AdapterKind kind;
  const ChipVariant* chip;  // null for virtual adapters
  uint8_t mac[6];
  char16_t deviceName[kMaxNameUnits];   // "\DEVICE\{GUID}", zero-terminated
  char16_t description[kMaxNameUnits];  // zero-terminated
  bool boundToProtocol;                 // listed by the protocol driver
  bool present;                         // the card answers (false: removed or disabled)
  uint32_t bindingQueryError;           // non-zero: its binding query fails with this error
  // The link, as limits on the link partner's abilities (zero: no limit):
  // linkDown is no cable, a speed and duplex a partner with only that mode.
  bool linkDown;
  uint16_t linkSpeedMbps;  // 10, 100, 1000; 0 = the chip's fastest
  bool halfDuplex;
  bool registerF1Set;      // registerF1 below replaces the chip's value
  uint8_t registerF1;
  uint32_t stuckCount;
  StuckRegister stuck[kMaxStuckRegisters];
  PhyConfig phy;                        // the link partner and the PHY's firmware
  // EEPROM and USB adapter facts.
  EepromConfig eeprom;
  UsbConfig usb;
  // The wire beyond the port (zero: a silent partner, no plug).
  WireConfig wire;
  // Task offload and RSS (sim/nic/offload.h): 0 takes the chip's row.
  uint8_t offload;
  uint8_t rssQueues;
  CableConfig cable;                    // the cable's pairs (all good unless the host says)
  SelfTestConfig selfTest;  // faults of the interrupt path and the wake-up pattern memory
  HwTestConfig hwTest;      // faults of the hardware test mode
};

// What Configure starts the model from: the drivers' settings and the
// adapters present at start.
struct DriverConfig {
  uint32_t adapterCount;
  AdapterConfig adapters[kMaxAdapters];
  uint32_t diagEnableSignature;  // the signature the miniport accepts
  bool oidRequestHasPortNumber;  // Vista and later: OidRequest carries a port number
};

// The drivers' settings as the model keeps them. Each adapter's own
// configuration lives once, in its AdapterState.
struct DriverSettings {
  uint32_t adapterCount;         // slots below this number hold, or held, an adapter
  uint32_t diagEnableSignature;  // the signature the miniport accepts
  bool oidRequestHasPortNumber;  // Vista and later: OidRequest carries a port number
};

// Bytes of the MAC register file (the PCI Express register layout; the chip
// version bits live in the transmit configuration register at 0x40).
inline constexpr uint32_t kMacRegisterBytes = 256;

inline constexpr uint32_t kPciConfigBytes = 256;
inline constexpr uint32_t kExtRegisterBytes = 0x1000;  // 12-bit addresses behind the 0x70/0x74 window
inline constexpr uint32_t kUsbRegisterBytes = 256;
inline constexpr uint32_t kMacOcpEntries = 16;
inline constexpr uint16_t kMacOcpNoEeprom = 12;

// A MAC OCP register that holds a value (others read 0).
struct MacOcpEntry {
  uint16_t address;
  uint16_t value;
};

// Register spaces beside the MAC register file, each reset from its init
// table; the register handlers reach them.
struct RegisterSpaces {
  uint8_t pciConfig[kPciConfigBytes];
  uint8_t extRegisters[kExtRegisterBytes];
  uint8_t usbRegisters[kUsbRegisterBytes];
  MacOcpEntry macOcp[kMacOcpEntries];
  uint32_t macOcpCount;
  // The software interrupt a write to the trigger register requests: due at
  // this time (kNoPendingInterrupt when none), and the interrupts the
  // miniport's service routine has handled.
  uint64_t softInterruptDueMs;
  uint32_t interruptCount;
};
inline constexpr uint64_t kNoPendingInterrupt = ~uint64_t{0};

// Hardware state of one adapter. Registers, PHY, EEPROM and the rest grow
// here as plain arrays reset from init tables.
struct AdapterState {
  bool installed;         // the slot holds an adapter
  bool started;           // its miniport runs (false while the device is disabled)
  uint32_t bindingOrder;  // position in the protocol driver's binding list (ascending)
  AdapterConfig config;
  bool diagEnabled;
  // Traffic counters (unicast frames; the host adds traffic with AddTraffic).
  uint64_t octetsSent;
  uint64_t octetsReceived;
  uint64_t framesSent;
  uint64_t framesReceived;
  uint32_t framesSentAfterOneCollision;
  // The MAC register file, reset from its init table; reach it through
  // ReadMacRegister/WriteMacRegister so that registers with side effects run
  // their handlers. Zero for virtual adapters, which have no hardware.
  uint8_t macRegisters[kMacRegisterBytes];
  // The rest of the register spaces (register_file.h).
  RegisterSpaces spaces;
  PhyState phy;  // the Ethernet PHY and its link (sim/nic/phy.h)
  // The configuration EEPROM (its words survive resets) and the USB
  // adapter's programming-mode state.
  EepromState eeprom;
  UsbState usb;
  SelfTestState selfTest;  // wake-up pattern memory, PHY loopback (selftest_hardware.h)
  HwTestState hwTest;      // the hardware test mode and the MDI loop (hardware_test_mode.h)
  // PHY pages, the EEPROM serial port, the OCP window, wake-up pattern memory
  // and the test-mode state are added here, each reset from its own table.
};

// One open handle on the protocol driver's device.
struct OpenInstance {
  bool inUse;
  int32_t boundAdapter;  // -1 until an open-adapter request succeeded
};

inline constexpr uint32_t kMaxOpenInstances = 32;

// ------------------------------------------- frames on the protocol device
// Reads and writes on a protocol instance carry one whole Ethernet frame
// each: header included, frame check sequence excluded.
inline constexpr uint32_t kEthernetHeaderBytes = 14;
inline constexpr uint32_t kMaxFrameBytes = 1514;
// Requests the driver holds at once, reads and writes of every instance
// together. Each accepted request is sure of its place in the completion
// queue, so a completion is never lost.
inline constexpr uint32_t kMaxIoRequests = 32;
// Received frames waiting for a read, from one pool: at most
// kReceiveQueueFrames an instance; when another arrives the oldest goes.
inline constexpr uint32_t kReceiveQueueFrames = 4;
inline constexpr uint32_t kReceivePoolFrames = 32;
// Frames on their way to an adapter, to arrive at a later time.
inline constexpr uint32_t kMaxArrivingFrames = 16;
// NextEventMs when nothing is due.
inline constexpr uint64_t kNoEvent = ~uint64_t{0};

inline constexpr uint32_t kErrorOperationAborted = 995;
inline constexpr uint32_t kErrorNoSystemResources = 1450;
inline constexpr uint32_t kErrorInvalidUserBuffer = 1784;

// The host's own reference to a request: the OVERLAPPED in the simulated
// host, the IRP in a kernel build. The model hands it back and never looks
// behind it.
using IoToken = void*;

// A finished request, for the host to complete.
struct IoCompletion {
  IoToken token;
  int32_t instance;
  int32_t adapter;      // the adapter it went to, -1 when none
  bool isWrite;
  uint32_t error;       // kOk, kErrorOperationAborted when cancelled, or why it failed
  uint32_t bytes;       // bytes read into the buffer or written
  const uint8_t* data;  // a read's buffer (null for writes)
};

// A read waiting for a frame. The model fills `buffer` when one arrives, so
// the buffer stays the caller's until the read completes.
struct PendingRead {
  bool inUse;
  bool isWrite;  // a write the transmitter holds (its buffer is not touched)
  int32_t instance;
  IoToken token;
  uint8_t* buffer;
  uint32_t length;
  uint64_t order;
};

// A frame held by the driver: received for an instance, or arriving at an
// adapter at `dueMs`.
struct HeldFrame {
  bool inUse;
  int32_t instance;  // received frames: whose queue it is in
  uint32_t adapter;  // the adapter that received it, or will
  uint64_t dueMs;    // arriving frames
  uint64_t order;
  uint32_t length;
  FrameRoute route;  // arriving frames: where they come from
  uint8_t bytes[kMaxFrameBytes];
};

// Frames by destination class, beside the unicast counters of the adapter.
struct FrameClassCounters {
  uint64_t multicastFramesSent, multicastOctetsSent;
  uint64_t broadcastFramesSent, broadcastOctetsSent;
  uint64_t multicastFramesReceived, multicastOctetsReceived;
  uint64_t broadcastFramesReceived, broadcastOctetsReceived;
};

struct ProtocolIo {
  PendingRead reads[kMaxIoRequests];
  IoCompletion completions[kMaxIoRequests];  // a ring
  uint32_t completionHead;
  uint32_t completionCount;
  HeldFrame received[kReceivePoolFrames];
  HeldFrame arriving[kMaxArrivingFrames];
  FrameClassCounters counters[kMaxAdapters];
  uint64_t nextOrder;
  uint64_t droppedFrames;  // received frames that pushed out an older one
  // The frame path per adapter (filter, loop markers, partner state) and
  // the log of frames moved, a ring the host drains.
  FramePathState paths[kMaxAdapters];
  FrameLogEntry log[kFrameLogEntries];
  uint32_t logHead;
  uint32_t logCount;
  uint64_t logOverflow;  // entries lost because the host did not drain in time
  // A frame a loop fault changes on its way back (not on the stack: a kernel
  // stack has no room for it).
  uint8_t loopScratch[kMaxFrameBytes];
};

struct DeviceModel {
  DriverSettings driverConfig;
  AdapterState adapters[kMaxAdapters];
  OpenInstance opens[kMaxOpenInstances];
  uint64_t nowMs;
  ProtocolIo io;  // frame reads and writes on protocol instances
  uint32_t nextBindingOrder;
  HwTestBuffer hwTest;  // the test mode's send buffer and its burst
};

// A kernel build allocates the one DeviceModel from non-paged pool when the
// driver loads. Half a megabyte leaves room for the PHY, EEPROM and frame
// state still to come (the model is some 22 KiB without them); state that
// would not fit belongs in per-adapter allocations, not in this object.
inline constexpr uint32_t kMaxDeviceModelBytes = 512u * 1024u;
static_assert(sizeof(DeviceModel) <= kMaxDeviceModelBytes, "the device model outgrew its one allocation");

// Resets all hardware and driver state from the configuration: its adapters
// take slots 0, 1, ... in order, started.
void Configure(DeviceModel& model, const DriverConfig& config);

// The configuration the model runs with now: its settings and each installed
// adapter's configuration, in slot order (what Configure would rebuild it
// from, less run-time state).
void CurrentConfig(const DeviceModel& model, DriverConfig* config);

// An adapter installed while the model runs (a virtual miniport a tool adds,
// a card plugged in): it takes the first free slot, starts from its power-on
// state and joins the end of the protocol driver's binding list. Returns the
// slot, or -1 when every slot is in use.
int32_t AddAdapter(DeviceModel& model, const AdapterConfig& config);
// Removes an adapter: instances bound to it lose their binding, its slot is
// free again and answers nothing. kErrorInvalidParameter for an empty slot.
uint32_t RemoveAdapter(DeviceModel& model, uint32_t adapter);
// Halts or starts an adapter's miniport (a disabled device is halted). A
// halted adapter leaves the protocol driver's binding list, instances bound
// to it lose their binding, it cannot be opened and every request to it
// fails with kErrorDeviceNotConnected. Starting it again resets it to its
// power-on state; it keeps its place in the binding list. Returns
// kErrorInvalidParameter for an empty slot.
uint32_t SetAdapterStarted(DeviceModel& model, uint32_t adapter, bool started);
// Binds the protocol driver to an adapter or unbinds it (the network
// configuration's path from the protocol to the adapter was enabled or
// disabled). Unbound, the adapter leaves the binding list and instances
// bound to it lose their binding; bound again, it takes its old place.
// Returns kErrorInvalidParameter for an empty slot.
uint32_t SetAdapterBoundToProtocol(DeviceModel& model, uint32_t adapter, bool bound);
// Moves the model's notion of time forward (timers, link delays). Time never
// goes back: an earlier value is ignored. Configure leaves the time as it is.
void AdvanceTime(DeviceModel& model, uint64_t nowMs);

// Traffic the host's wire carried for `adapter` (unicast frames). Returns
// kErrorInvalidParameter for an unknown adapter.
uint32_t AddTraffic(DeviceModel& model, uint32_t adapter, uint64_t framesSent, uint64_t octetsSent,
                    uint64_t framesReceived, uint64_t octetsReceived);

// Removes or restores a card. A card that comes back starts from its
// power-on state (registers from the init tables, diagnostic mode off,
// counters zero), as after a disable/enable. Instances bound to it stay
// bound; while it is absent every request to it fails with
// kErrorDeviceNotConnected. Returns kErrorInvalidParameter for an unknown
// adapter.
uint32_t SetAdapterPresent(DeviceModel& model, uint32_t adapter, bool present);

// The MAC register file. `width` is 1, 2 or 4 bytes, little-endian, and the
// access must lie inside the file; registers with side effects (read-only
// chip version bits, ...) go through their handlers. Virtual adapters have no
// registers (kErrorNotSupported).
uint32_t ReadMacRegister(DeviceModel& model, uint32_t adapter, uint32_t offset, uint32_t width, uint32_t* value);
uint32_t WriteMacRegister(DeviceModel& model, uint32_t adapter, uint32_t offset, uint32_t width, uint32_t value);

// Protocol driver: open/close of a handle on its device, and the control
// requests on it. `in` and `out` may be the same buffer (METHOD_BUFFERED) or
// two separate ones; a failed request writes nothing to `out` and sets
// *bytesReturned to 0. A set-OID request returns no bytes. An unknown or
// closed instance fails with kErrorInvalidHandle.
// ProtocolOpen returns the instance number, or -1 when all are in use.
int32_t ProtocolOpen(DeviceModel& model);
void ProtocolClose(DeviceModel& model, int32_t instance);
uint32_t ProtocolDeviceControl(DeviceModel& model, int32_t instance, uint32_t code, const uint8_t* in,
                               uint32_t inLength, uint8_t* out, uint32_t outLength, uint32_t* bytesReturned);

// Miniport: the OID interface of one adapter. `data` holds the request's data
// bytes on input and the answer on output; *written is the answer's size.
// A failed request leaves `data` unchanged and sets *written to 0.
uint32_t MiniportQueryOid(DeviceModel& model, uint32_t adapter, uint32_t oid, uint8_t* data, uint32_t dataLength,
                          uint32_t* written);
uint32_t MiniportSetOid(DeviceModel& model, uint32_t adapter, uint32_t oid, const uint8_t* data, uint32_t dataLength);

// The NDIS global-statistics query on the miniport's own device object
// (\\.\{GUID}): 4-byte OID in, answer out. Answers the standard OIDs only.
uint32_t MiniportGlobalStatsQuery(DeviceModel& model, uint32_t adapter, const uint8_t* in, uint32_t inLength,
                                  uint8_t* out, uint32_t outLength, uint32_t* bytesReturned);

// Finds an adapter by its GUID text ("{...}", compared without regard to
// letter case); -1 when none.
int32_t FindAdapterByGuid(const DeviceModel& model, const char16_t* guid);

// ------------------------------------------- frames on the protocol device
// Frame reads and writes on a protocol instance bound to an adapter.
// ProtocolRead and ProtocolWrite answer kOk when the request is accepted:
// its completion then comes through the completion queue (at once for a
// write, or for a read when a frame is waiting). Any other answer refuses
// the request and nothing is queued for it. Refused: an unknown instance
// (kErrorInvalidHandle), an unbound one (kErrorInvalidDeviceState), an
// absent card (kErrorDeviceNotConnected), no buffer (kErrorInvalidParameter),
// a write shorter than the Ethernet header (kErrorInsufficientBuffer) or
// longer than kMaxFrameBytes (kErrorInvalidUserBuffer), and a request beyond
// kMaxIoRequests (kErrorNoSystemResources).
// A read takes the oldest frame received for the instance; a frame longer
// than the buffer is cut to it. A written frame leaves through the adapter's
// transmit side and is counted there; it never comes back to the instances
// of the machine that sent it.
uint32_t ProtocolRead(DeviceModel& model, int32_t instance, IoToken token, uint8_t* buffer, uint32_t length);
uint32_t ProtocolWrite(DeviceModel& model, int32_t instance, IoToken token, const uint8_t* frame, uint32_t length);
// Cancels every request of the instance still held (completions already
// queued stay as they are); returns how many. Each completes with
// kErrorOperationAborted.
uint32_t ProtocolCancel(DeviceModel& model, int32_t instance);
// Cancels one request; false when the model holds no such request.
bool ProtocolCancelRequest(DeviceModel& model, int32_t instance, IoToken token);
// Takes the oldest completion; false when there is none.
bool NextCompletion(DeviceModel& model, IoCompletion* completion);
uint32_t CompletionCount(const DeviceModel& model);
// When the model next has something to do on its own (a frame arriving),
// or kNoEvent; the host moves the time there with AdvanceTime.
uint64_t NextEventMs(const DeviceModel& model);
// A frame reaches `adapter` from the wire at virtual time `atMs` (at once
// when that is not later than now): it is counted and handed to the
// instances bound to the adapter, completing a waiting read or joining the
// instance's queue. A card that is absent when the frame arrives drops it.
// Refused: an unknown adapter or a frame outside Ethernet lengths
// (kErrorInvalidParameter), more than kMaxArrivingFrames on their way
// (kErrorNoSystemResources).
uint32_t DeliverFrame(DeviceModel& model, uint32_t adapter, const uint8_t* frame, uint32_t length, uint64_t atMs);
// Frames the adapter received or sent, by destination class (unicast frames
// are in the adapter's own counters).
const FrameClassCounters* FrameCounters(const DeviceModel& model, uint32_t adapter);

// The model's own parts call these: Configure, AdvanceTime, ProtocolClose
// and the removal of a card.
void ResetProtocolIo(DeviceModel& model);
void RunDueFrames(DeviceModel& model);
// Closing an instance cancels what it holds and drops its frames.
void CloseInstanceIo(DeviceModel& model, int32_t instance);
// A card that goes: reads waiting on it fail with kErrorDeviceNotConnected,
// its received and arriving frames are dropped; one that comes back starts
// with zero counters.
void AdapterIoGone(DeviceModel& model, uint32_t adapter);
void AdapterIoReturned(DeviceModel& model, uint32_t adapter);

// The frame path's state of an adapter (null for an unknown slot).
const FramePathState* FramePath(const DeviceModel& model, uint32_t adapter);
// Takes the oldest entry of the frame log; false when there is none.
bool NextFrameLogEntry(DeviceModel& model, FrameLogEntry* entry);
// Sets the wire beyond an adapter's port (kept in its configuration, so it
// survives resets); an initiating partner starts its delay now.
// kErrorInvalidParameter for an empty slot.
uint32_t SetWire(DeviceModel& model, uint32_t adapter, const WireConfig& wire);
// Sets a chip-specific loop marker (see sim/nic/frame_path.h).
void SetLoopMarker(DeviceModel& model, uint32_t adapter, LoopPoint point, bool closed);

}  // namespace nic
