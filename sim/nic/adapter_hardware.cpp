// Hardware state of one adapter: register spaces reset from init tables, and
// the handler tables for the registers whose reads or writes have side
// effects.
#include "sim/nic/adapter_hardware.h"

#include "sim/nic/bytes.h"
#include "sim/nic/chip_variants.h"
#include "sim/nic/register_file.h"
#include "sim/nic/eeprom.h"
#include "sim/nic/phy.h"
#include "sim/nic/usb_adapter.h"
#include "sim/nic/selftest_hardware.h"

namespace nic {
namespace {

// Models the register file and PCI configuration space of an adapter as byte arrays whose accesses
// behave like hardware. A reset fills them from the init table, then lays the chip's version bits,
// MAC address and straps on top. Register reads and writes are split into aligned dwords, and each
// dword is looked up in the table of the adapter's register family: a read hook returns the value
// seen, a write hook the value to store. Stuck bits are laid over values on reads only, so storage
// keeps what was written. Software interrupts take two steps: a trigger write records a due time,
// and RunDueRegisterEvents later raises the status bit and services it.
constexpr uint32_t kMacAddressBytes = 6;
constexpr uint32_t kDwordBytes = 4;

// Power-on values of the registers that are not zero, before the chip's own
// bits (version, MAC address, straps) are laid over them.
struct RegisterInit {
  // Byte offset into the register file; `width` is in bytes, and StoreRaw writes that many low
  // bytes of `value`, lowest first.
  uint32_t offset;
  uint32_t width;
  uint32_t value;
};

constexpr uint8_t kChipCommandReceiveAndTransmitEnabled = 0x0C;
constexpr uint32_t kTransmitConfigPowerOn = 0x03000700u;  // standard interframe gap, unlimited DMA burst
constexpr uint32_t kReceiveConfigPowerOn = 0x0000E70Eu;   // accept own, broadcast and multicast frames
// The miniport unmasks receive, transmit, link-change and software
// interrupts when it starts.
constexpr uint16_t kInterruptMaskPowerOn = 0x0125;

// Registers without a row stay zero from the fill that precedes this table. The version bits of
// the transmit configuration and the strap bit of the receive configuration are replaced later in
// the reset.
constexpr RegisterInit kRegisterInitTable[] = {
    {kRegChipCommand, 1, kChipCommandReceiveAndTransmitEnabled},
    {kRegInterruptMask, 2, kInterruptMaskPowerOn},
    {kRegTransmitConfig, 4, kTransmitConfigPowerOn},
    {kRegReceiveConfig, 4, kReceiveConfigPowerOn},
};

// ----------------------------------------------------------------- helpers

uint8_t LaneOf(uint32_t value, uint32_t lane) { return static_cast<uint8_t>(value >> (8 * lane)); }
// Replaces one byte of a dword: WithLane(0x11223344, 1, 0xAA) gives 0x1122AA44. The lane must be 0
// to 3, or the shift runs past the 32 bits.
uint32_t WithLane(uint32_t value, uint32_t lane, uint8_t byte) {
  return (value & ~(0xFFu << (8 * lane))) | (static_cast<uint32_t>(byte) << (8 * lane));
}
// True when the access names the byte at `offset` itself, not just its dword. With dword 0x20 and
// lanes 0x2, offset 0x21 is touched and 0x20 is not. The range test comes first so that the shift
// stays within 0 to 3.
bool Touches(const RegisterAccess& access, uint32_t offset) {
  return offset >= access.dword && offset < access.dword + kDwordBytes &&
         (access.lanes & (1u << (offset - access.dword))) != 0;
}

// Status and mask are two bytes each with the low byte first, so they are put together here
// instead of being read as a host integer.
uint16_t InterruptStatus(const AdapterState& state) {
  return static_cast<uint16_t>(state.macRegisters[kRegInterruptStatus] |
                               state.macRegisters[kRegInterruptStatus + 1] << 8);
}
uint16_t InterruptMask(const AdapterState& state) {
  return static_cast<uint16_t>(state.macRegisters[kRegInterruptMask] | state.macRegisters[kRegInterruptMask + 1] << 8);
}

// The miniport's service routine takes an unmasked interrupt: it counts it
// and acknowledges the status bits it saw.
void ServiceInterrupts(AdapterState& state) {
  // Masked status bits stay set and wait. With status 0x0103 and mask 0x0125, pending is 0x0101
  // and 0x0002 is left. Several pending bits still count as one interrupt.
  const uint16_t pending = InterruptStatus(state) & InterruptMask(state);
  if (pending == 0) return;
  ++state.spaces.interruptCount;
  const uint16_t left = InterruptStatus(state) & static_cast<uint16_t>(~pending);
  state.macRegisters[kRegInterruptStatus] = static_cast<uint8_t>(left);
  state.macRegisters[kRegInterruptStatus + 1] = static_cast<uint8_t>(left >> 8);
}

// Only schedules the interrupt; RunDueRegisterEvents raises it once the model's clock reaches the
// due time.
void RequestSoftInterrupt(RegisterAccess& access) {
  if (!InterruptsFire(access.state)) return;  // a chip whose interrupt logic is dead
  const uint64_t due = access.nowMs + kSoftInterruptLatencyMs;
  // An earlier due time is kept, so triggers repeated before the interrupt fires merge into one.
  // For an idle adapter this relies on kNoPendingInterrupt being larger than a real due time.
  if (due < access.state.spaces.softInterruptDueMs) access.state.spaces.softInterruptDueMs = due;
}

// ---------------------------------------------------------------- handlers

uint32_t KeepVersionBits(RegisterAccess&, uint32_t stored, uint32_t merged) {
  // The version bits identify the chip and are read-only: they come from the stored value, the
  // rest from the write.
  return (stored & kTransmitConfigVersionMask) | (merged & ~kTransmitConfigVersionMask);
}

// 0x44: the EEPROM address-width strap follows the fitted part.
uint32_t KeepEepromStrap(RegisterAccess& access, uint32_t, uint32_t merged) {
  // The strap is worked out again on each write, so software can neither set nor clear it.
  return (merged & ~uint32_t{kEepromWideAddressStrap}) | EepromAddressStrap(access.state);
}

// 0x50: the EEPROM serial port in its low byte.
uint32_t ReadSerialPort(RegisterAccess& access, uint32_t stored) {
  // Only the low byte goes through the EEPROM; the three bytes above it are plain storage.
  return (stored & ~0xFFu) | EepromSerialPortRead(access.state, static_cast<uint8_t>(stored));
}
uint32_t WriteSerialPort(RegisterAccess& access, uint32_t stored, uint32_t merged) {
  // A write that misses lane 0 must not reach the EEPROM. The merged low byte is then just the old
  // stored value, and passing it on would act as a port write nobody made.
  if (!(access.lanes & 1u)) return merged;
  return (merged & ~0xFFu) |
         EepromSerialPortWrite(access.state, static_cast<uint8_t>(stored), static_cast<uint8_t>(merged));
}

// 0x3C: the mask is plain, the status bits clear where a one is written.
uint32_t WriteInterruptRegisters(RegisterAccess& access, uint32_t stored, uint32_t merged) {
  // Only status bytes the access really wrote may clear bits. In untouched lanes `merged` still
  // holds the old status, whose ones would otherwise clear themselves when only the mask is
  // written.
  const uint32_t statusLanes = LaneMask(access.lanes) & 0xFFFF0000u;
  // With stored 0x00210000, writing 0x0001 to the status half gives cleared 0x00010000 and leaves
  // 0x00200000.
  const uint32_t cleared = merged & statusLanes;
  uint32_t result = (merged & 0x0000FFFFu) | (stored & 0xFFFF0000u & ~cleared);
  // ServiceInterrupts works on the register bytes, so the new mask and status must be in place
  // before it runs. The dword is then loaded again, because returning `result` would make
  // WriteRegisterFile store the bits just acknowledged a second time.
  StoreLe32(access.state.macRegisters + access.dword, result);
  ServiceInterrupts(access.state);  // an unmasked bit that was waiting is taken now
  return LoadLe32(access.state.macRegisters + access.dword);
}

// A trigger byte requests an interrupt when bit 0 is written; it reads 0.
uint32_t WriteClassicTrigger(RegisterAccess& access, uint32_t, uint32_t merged) {
  if (Touches(access, kRegSoftInterruptTrigger) && (LaneOf(merged, 0) & 0x01)) RequestSoftInterrupt(access);
  return WithLane(merged, 0, 0);
}

// Same as the classic trigger, but the trigger byte is the top lane of its dword; the three lower
// bytes are stored as written.
uint32_t WriteNewerTrigger(RegisterAccess& access, uint32_t, uint32_t merged) {
  if (Touches(access, kRegNewerInterruptTrigger) && (LaneOf(merged, 3) & 0x01)) RequestSoftInterrupt(access);
  return WithLane(merged, 3, 0);
}

// The status byte is worked out from the PHY at each read, so the stored lane 0 is never what a
// reader sees.
uint32_t ReadPhyStatus(RegisterAccess& access, uint32_t stored) {
  return WithLane(stored, 0, PhyStatusOf(access.model, access.state));
}
// Lane 0 is read-only: it keeps its stored byte while the other lanes take the write.
uint32_t WritePhyStatus(RegisterAccess&, uint32_t stored, uint32_t merged) { return WithLane(merged, 0, LaneOf(stored, 0)); }

// 0x74: the command runs when it is written: bits 12-15 enable bytes, bit 31
// writes the data register to the address, else the address is read into
// the data register.
uint32_t WriteExtCommand(RegisterAccess& access, uint32_t, uint32_t merged) {
  const uint32_t address = merged & kExtCommandAddress;
  // The byte enables move down to bits 0-3 to form a lane set: bits 12 and 13 give 0x3, so a read
  // fills the low two bytes of the data register and zeroes the others.
  const uint32_t lanes = (merged & kExtCommandLanes) >> 12;
  // The data register is a different dword from the one being written, so the handler reaches it
  // directly. For a write command its value must have been stored beforehand.
  uint8_t* data = access.state.macRegisters + kRegExtData;
  if (merged & kExtCommandWrite) {
    WriteExtRegister(access.state, address, LoadLe32(data), lanes);
  } else {
    const uint32_t value = ReadExtRegister(access.state, address) & LaneMask(lanes);
    StoreLe32(data, value);
  }
  // The write flag is not kept, since the transfer is already done when the command dword is
  // stored.
  return merged & ~kExtCommandWrite;
}

// 0xB0: writing bits 16-31 (the OCP address divided by 2) brings the OCP
// register's value into bits 0-15.
uint32_t WriteMacOcp(RegisterAccess& access, uint32_t, uint32_t merged) {
  // An upper half of 0x6A00 selects OCP address 0xD400.
  const uint32_t address = (merged >> 16) << 1;
  uint16_t value = 0;
  // The EEPROM's strap register answers for itself; the rest from the store.
  if (!EepromMacOcpRead(access.state, address, &value)) value = ReadMacOcpRegister(access.state, address);
  // The fetched value is stored in the low half, replacing whatever was written there, so a later
  // read needs no hook.
  return (merged & 0xFFFF0000u) | value;
}

// 0xB8: the PHY's OCP window; on chips without one, plain storage.
uint32_t ReadPhyOcpWindow(RegisterAccess& access, uint32_t stored) {
  // When the PHY reports no window, the reader gets the stored dword.
  uint32_t value = 0;
  return PhyOcpWindowRead(access.model, access.state, &value) ? value : stored;
}
uint32_t WritePhyOcpWindow(RegisterAccess& access, uint32_t, uint32_t merged) {
  // The dword is stored whether or not the PHY takes the command, which is what lets
  // ReadPhyOcpWindow fall back to it.
  PhyOcpWindowWrite(access.model, access.state, merged);
  return merged;
}

// 0xF0: the chip configuration byte 0xF1 keeps its power-on value.
uint32_t KeepChipConfig(RegisterAccess&, uint32_t stored, uint32_t merged) {
  return WithLane(merged, 1, LaneOf(stored, 1));
}

// Each handler holds a name, a read hook and a write hook. A null hook makes that direction plain
// storage.
constexpr RegisterHandler kTransmitConfigHandler{"transmit configuration", nullptr, KeepVersionBits};
constexpr RegisterHandler kReceiveConfigHandler{"receive configuration", nullptr, KeepEepromStrap};
constexpr RegisterHandler kInterruptHandler{"interrupt mask and status", nullptr, WriteInterruptRegisters};
constexpr RegisterHandler kClassicTriggerHandler{"software interrupt trigger", nullptr, WriteClassicTrigger};
constexpr RegisterHandler kNewerTriggerHandler{"software interrupt trigger", nullptr, WriteNewerTrigger};
constexpr RegisterHandler kPhyStatusHandler{"PHY status", ReadPhyStatus, WritePhyStatus};
constexpr RegisterHandler kExtCommandHandler{"extended register command", nullptr, WriteExtCommand};
constexpr RegisterHandler kMacOcpHandler{"MAC OCP window", nullptr, WriteMacOcp};
constexpr RegisterHandler kChipConfigHandler{"chip configuration", nullptr, KeepChipConfig};
constexpr RegisterHandler kEepromPortHandler{"EEPROM serial port", ReadSerialPort, WriteSerialPort};
constexpr RegisterHandler kPhyOcpHandler{"PHY OCP window", ReadPhyOcpWindow, WritePhyOcpWindow};

// Ties a register to its handler. The offset may be that of any byte in the dword, since
// BuildFamily divides it by four.
struct HandlerRow {
  uint32_t offset;
  const RegisterHandler* handler;
};

// Turns rows into a table with one slot per dword. Slots without a row stay null and act as plain
// storage; if two rows fall in the same dword, the later one wins. The tables are built at compile
// time, so an offset beyond the last slot fails to compile.
template <uint32_t N>
constexpr RegisterFamilyTable BuildFamily(const HandlerRow (&rows)[N]) {
  RegisterFamilyTable table{};
  for (uint32_t i = 0; i < N; ++i) table.slots[rows[i].offset / kDwordBytes] = rows[i].handler;
  return table;
}

constexpr HandlerRow kClassicRows[] = {
    {kRegSoftInterruptTrigger, &kClassicTriggerHandler},
    {kRegInterruptMask, &kInterruptHandler},
    {kRegTransmitConfig, &kTransmitConfigHandler},
    {kRegReceiveConfig, &kReceiveConfigHandler},
    {kRegEepromCommand, &kEepromPortHandler},
    {kRegPhyStatus, &kPhyStatusHandler},
    {kRegExtCommand, &kExtCommandHandler},
    {kRegMacOcp, &kMacOcpHandler},
    {kRegPhyOcp, &kPhyOcpHandler},
    {kRegChipConfigF1 & ~3u, &kChipConfigHandler},
};
// The classic trigger has no row here, because this family requests its software interrupt through
// kRegNewerInterruptTrigger.
constexpr HandlerRow kNewerRows[] = {
    {kRegInterruptMask, &kInterruptHandler},
    {kRegTransmitConfig, &kTransmitConfigHandler},
    {kRegReceiveConfig, &kReceiveConfigHandler},
    {kRegEepromCommand, &kEepromPortHandler},
    {kRegPhyStatus, &kPhyStatusHandler},
    {kRegExtCommand, &kExtCommandHandler},
    {kRegMacOcp, &kMacOcpHandler},
    {kRegPhyOcp, &kPhyOcpHandler},
    {kRegChipConfigF1 & ~3u, &kChipConfigHandler},
    {kRegNewerInterruptTrigger & ~3u, &kNewerTriggerHandler},
};
// USB adapters: no extended-register or PHY OCP windows.
constexpr HandlerRow kUsbRows[] = {
    {kRegSoftInterruptTrigger, &kClassicTriggerHandler},
    {kRegInterruptMask, &kInterruptHandler},
    {kRegTransmitConfig, &kTransmitConfigHandler},
    {kRegReceiveConfig, &kReceiveConfigHandler},
    {kRegEepromCommand, &kEepromPortHandler},
    {kRegMacOcp, &kMacOcpHandler},
    {kRegPhyStatus, &kPhyStatusHandler},
    {kRegChipConfigF1 & ~3u, &kChipConfigHandler},
};

// Indexed by the chip's registerFamily, so the order must match the family constants.
constexpr RegisterFamilyTable kFamilyTables[kRegisterFamilyCount] = {
    BuildFamily(kClassicRows),
    BuildFamily(kNewerRows),
    BuildFamily(kUsbRows),
};

// ------------------------------------------------------- PCI configuration

// Bits software may write, per byte; error bits of the status registers
// clear where a one is written.
struct PciMaskRow {
  // Byte offset in configuration space. A byte without a row has both masks zero and is therefore
  // read-only.
  uint32_t offset;
  uint8_t writable;
  uint8_t writeOneToClear;
};

// The BAR rows make the usual size probe work: writing all ones to the I/O BAR reads back
// 0xFFFFFF01, meaning 256 bytes, and the memory BAR's low dword reads back 0xFFFFF004, meaning 4
// KiB.
constexpr PciMaskRow kPciMaskRows[] = {
    {kPciCommand, 0x47, 0},     // I/O, memory, bus master, parity response
    {kPciCommand + 1, 0x05, 0}, // SERR, INTx disable
    {kPciStatus + 1, 0, 0xF9},  // parity, target/master aborts, SERR, parity error
    {0x0C, 0xFF, 0},            // cache line size
    {0x0D, 0xFF, 0},            // latency timer
    {0x10, 0x00, 0}, {0x11, 0xFF, 0}, {0x12, 0xFF, 0}, {0x13, 0xFF, 0},  // I/O BAR, 256 bytes
    {0x18, 0x00, 0}, {0x19, 0xF0, 0}, {0x1A, 0xFF, 0}, {0x1B, 0xFF, 0},  // memory BAR, 4 KiB, 64-bit
    {0x1C, 0xFF, 0}, {0x1D, 0xFF, 0}, {0x1E, 0xFF, 0}, {0x1F, 0xFF, 0},
    {0x3C, 0xFF, 0},                                            // interrupt line
    {kPciExpressCapability + 0x08, 0xFF, 0},                    // device control
    {kPciExpressCapability + 0x09, 0x7F, 0},
    {kPciExpressCapability + 0x0A, 0, 0x0F},                    // device status error bits
    {kPciExpressLinkControl, 0xDB, 0},                          // ASPM, RCB, link disable, common clock, sync
    {kPciExpressLinkControl + 1, 0x03, 0},                      // clock PM, autonomous width
};

// The rows spread out to one entry per configuration byte, so WritePciConfig can index by address
// without a search.
struct PciMasks {
  uint8_t writable[kPciConfigBytes];
  uint8_t writeOneToClear[kPciConfigBytes];
};

constexpr PciMasks BuildPciMasks() {
  PciMasks masks{};
  for (const PciMaskRow& row : kPciMaskRows) {
    masks.writable[row.offset] = row.writable;
    masks.writeOneToClear[row.offset] = row.writeOneToClear;
  }
  return masks;
}

constexpr PciMasks kPciMasks = BuildPciMasks();

void StoreLe16At(uint8_t* bytes, uint32_t offset, uint16_t value) { StoreLe16(bytes + offset, value); }

void ResetPciConfig(AdapterState& state) {
  uint8_t* pci = state.spaces.pciConfig;
  // An adapter that is not PCI Express, or has no chip, keeps this zeroed space.
  FillBytes(pci, 0, kPciConfigBytes);
  const ChipVariant* chip = state.config.chip;
  if (chip == nullptr || state.config.kind != AdapterKind::PciExpress) return;
  StoreLe16At(pci, kPciVendorId, chip->pciVendorId);
  StoreLe16At(pci, kPciDeviceId, chip->pciDeviceId);
  StoreLe16At(pci, kPciCommand, 0x0007);  // the miniport enabled I/O, memory and bus mastering
  StoreLe16At(pci, kPciStatus, 0x0010);   // capability list
  pci[kPciRevision] = chip->pciRevision;
  pci[0x0B] = 0x02;  // network controller
  pci[0x0A] = 0x00;  // Ethernet
  // The low BAR bytes hold type bits; their write mask is zero, so they survive when software
  // assigns an address.
  pci[0x10] = 0x01;  // I/O BAR
  pci[0x18] = 0x04;  // 64-bit memory BAR
  StoreLe16At(pci, kPciSubsystemVendorId, chip->pciSubsystemVendorId);
  StoreLe16At(pci, kPciSubsystemId, chip->pciSubsystemId);
  pci[kPciCapabilityPointer] = kPciExpressCapability;
  pci[0x3D] = 0x01;  // INTA
  // The byte after this ID is the next-capability pointer; it stays zero from the fill and ends
  // the list.
  pci[kPciExpressCapability] = 0x10;                           // PCI Express capability, last in the list
  StoreLe16At(pci, kPciExpressCapability + 0x02, 0x0002);      // version 2, endpoint
  StoreLe32(pci + kPciExpressCapability + 0x0C, 0x00000011u);  // link capabilities: 2.5 GT/s, x1
  StoreLe16At(pci, kPciExpressLinkControl, 0x0040);            // common clock
  StoreLe16At(pci, kPciExpressLinkStatus, 0x1011);             // 2.5 GT/s, x1, slot clock
}

// Alignment is not required. The end is checked by subtraction because offset + width could wrap:
// 0xFFFFFFFF + 4 is 3. The offset test must come first so that the subtraction cannot underflow.
bool IsValidAccess(uint32_t offset, uint32_t width, uint32_t size) {
  if (width != 1 && width != 2 && width != 4) return false;
  return offset < size && width <= size - offset;
}

// Forces the masked bits to their stuck values: value 0x0F with mask 0x03 and stuck value 0x01
// reads 0x0D. Entries match by aligned dword offset, and where several cover the same bit the last
// one wins.
uint32_t ApplyStuck(const AdapterState& state, uint8_t space, uint32_t dword, uint32_t value) {
  for (uint32_t i = 0; i < state.config.stuckCount && i < kMaxStuckRegisters; ++i) {
    const StuckRegister& stuck = state.config.stuck[i];
    if (stuck.space == space && stuck.offset == dword) value = (value & ~stuck.mask) | (stuck.stuckValue & stuck.mask);
  }
  return value;
}

// Writes bytes without running handlers or checking bounds; callers pass offsets already known to
// fit.
void StoreRaw(AdapterState& state, uint32_t offset, uint32_t width, uint32_t value) {
  for (uint32_t i = 0; i < width; ++i) state.macRegisters[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Stuck bits go on after the read hook, so they also override values a handler works out, such as
// the PHY status.
uint32_t ReadDword(RegisterAccess& access) {
  const uint32_t stored = LoadLe32(access.state.macRegisters + access.dword);
  const RegisterHandler* handler = RegisterFamilyOf(access.state).slots[access.dword / kDwordBytes];
  const uint32_t seen = (handler != nullptr && handler->onRead != nullptr) ? handler->onRead(access, stored) : stored;
  return ApplyStuck(access.state, kStuckSpaceMac, access.dword, seen);
}

// Marks which bytes of this dword lie in [offset, end). An access to bytes 3 to 6 gives lanes 0x8
// for dword 0 and 0x7 for dword 4.
uint32_t LanesOf(uint32_t dword, uint32_t offset, uint32_t end) {
  uint32_t lanes = 0;
  for (uint32_t byte = 0; byte < kDwordBytes; ++byte) {
    if (dword + byte >= offset && dword + byte < end) lanes |= 1u << byte;
  }
  return lanes;
}

// Null for an index out of range, an empty slot or an adapter that is not physical; the register
// file calls answer kErrorNotSupported for all three.
AdapterState* PhysicalAdapter(DeviceModel& model, uint32_t adapter) {
  if (adapter >= kMaxAdapters) return nullptr;
  AdapterState& state = model.adapters[adapter];
  return (state.installed && IsPhysical(state.config.kind)) ? &state : nullptr;
}

}  // namespace

const RegisterFamilyTable& RegisterFamilyOf(const AdapterState& state) {
  // An adapter without a chip, or with an unknown family number, uses the classic table, so the
  // index stays in range.
  const uint8_t family = state.config.chip != nullptr ? state.config.chip->registerFamily : kRegisterFamilyClassic;
  return kFamilyTables[family < kRegisterFamilyCount ? family : kRegisterFamilyClassic];
}

// Rebuilds the hardware state from state.config. The order matters: zero everything, apply the
// init table, overlay the chip's and configured values, then reset the EEPROM before its strap is
// read.
void ResetAdapterHardware(AdapterState& state) {
  state.diagEnabled = false;
  state.octetsSent = 0;
  state.octetsReceived = 0;
  state.framesSent = 0;
  state.framesReceived = 0;
  state.framesSentAfterOneCollision = 0;
  FillBytes(state.macRegisters, 0, kMacRegisterBytes);
  state.spaces = RegisterSpaces{};
  // A due time of zero would count as already due, so the idle value is set explicitly.
  state.spaces.softInterruptDueMs = kNoPendingInterrupt;
  ResetPhy(state);
  ResetSelfTestHardware(state);
  ResetHwTestState(state.hwTest);
  // Adapters that are not physical stop here with their register bytes all zero.
  if (!IsPhysical(state.config.kind)) return;

  for (const RegisterInit& init : kRegisterInitTable) StoreRaw(state, init.offset, init.width, init.value);
  for (uint32_t i = 0; i < kMacAddressBytes; ++i) state.macRegisters[kRegMacAddress + i] = state.config.mac[i];
  const ChipVariant* chip = state.config.chip;
  if (chip != nullptr) {
    // Only the version field is replaced; the other bits keep their values from the init table.
    uint32_t transmitConfig = LoadLe32(state.macRegisters + kRegTransmitConfig);
    transmitConfig = (transmitConfig & ~kTransmitConfigVersionMask) | (chip->versionBits & kTransmitConfigVersionMask);
    StoreRaw(state, kRegTransmitConfig, kDwordBytes, transmitConfig);
    state.macRegisters[kRegChipConfigF1] = chip->registerF1;
  }
  // Comes after the chip's own value so that a configured one wins.
  if (state.config.registerF1Set) state.macRegisters[kRegChipConfigF1] = state.config.registerF1;
  ResetPciConfig(state);

  ResetEeprom(state);
  // Needs both the init table's value and the reset EEPROM, whose fitted part decides the strap.
  state.macRegisters[kRegReceiveConfig] =
      static_cast<uint8_t>((state.macRegisters[kRegReceiveConfig] & ~kEepromWideAddressStrap) | EepromAddressStrap(state));
  ResetUsbAdapter(state);
}

uint8_t PhyStatusOf(DeviceModel& model, AdapterState& state) {
  uint32_t speedMbps = 0;
  bool fullDuplex = false;
  // Without a link the whole byte is zero, with no speed or duplex bit left over.
  if (!PhyLinkStatus(model, state, &speedMbps, &fullDuplex)) return 0;
  uint8_t status = kPhyStatusLink;
  if (fullDuplex) status |= kPhyStatusFullDuplex;
  status |= speedMbps == 1000 ? kPhyStatus1000 : speedMbps == 100 ? kPhyStatus100 : kPhyStatus10;
  return status;
}

// Reads 1, 2 or 4 bytes at any offset that fits. `*value` is written only on success, and the
// adapter is checked before the arguments.
uint32_t ReadRegisterFile(DeviceModel& model, uint32_t adapter, uint32_t offset, uint32_t width, uint32_t* value) {
  AdapterState* state = PhysicalAdapter(model, adapter);
  if (state == nullptr) return kErrorNotSupported;
  if (value == nullptr || !IsValidAccess(offset, width, kMacRegisterBytes)) return kErrorInvalidParameter;
  uint32_t result = 0;
  const uint32_t end = offset + width;
  // An unaligned access can span two dwords. Offset 6 with width 4 visits dword 4 for bytes 6 and
  // 7, then dword 8 for bytes 8 and 9, which land in bits 16-31 of the result.
  for (uint32_t dword = offset & ~(kDwordBytes - 1); dword < end; dword += kDwordBytes) {
    RegisterAccess access{model, adapter, *state, model.nowMs, dword, LanesOf(dword, offset, end)};
    const uint32_t seen = ReadDword(access);
    for (uint32_t byte = 0; byte < kDwordBytes; ++byte) {
      const uint32_t address = dword + byte;
      if (address < offset || address >= end) continue;
      result |= ((seen >> (8 * byte)) & 0xFFu) << (8 * (address - offset));
    }
  }
  *value = result;
  return kOk;
}

// Merges the written bytes into each dword, lets the write hook adjust it and stores it before
// moving to the next dword.
uint32_t WriteRegisterFile(DeviceModel& model, uint32_t adapter, uint32_t offset, uint32_t width, uint32_t value) {
  AdapterState* state = PhysicalAdapter(model, adapter);
  if (state == nullptr) return kErrorNotSupported;
  if (!IsValidAccess(offset, width, kMacRegisterBytes)) return kErrorInvalidParameter;
  const uint32_t end = offset + width;
  for (uint32_t dword = offset & ~(kDwordBytes - 1); dword < end; dword += kDwordBytes) {
    // Merging starts from raw storage, not from ReadDword, so stuck bits and values made up by
    // read hooks do not leak into the stored bytes.
    const uint32_t stored = LoadLe32(state->macRegisters + dword);
    uint32_t merged = stored;
    for (uint32_t byte = 0; byte < kDwordBytes; ++byte) {
      const uint32_t address = dword + byte;
      if (address < offset || address >= end) continue;
      merged = WithLane(merged, byte, static_cast<uint8_t>(value >> (8 * (address - offset))));
    }
    RegisterAccess access{model, adapter, *state, model.nowMs, dword, LanesOf(dword, offset, end)};
    const RegisterHandler* handler = RegisterFamilyOf(*state).slots[dword / kDwordBytes];
    // The hook also gets the old value, because `merged` alone cannot show which bits were
    // read-only or waiting to be cleared.
    if (handler != nullptr && handler->onWrite != nullptr) merged = handler->onWrite(access, stored, merged);
    StoreRaw(*state, dword, kDwordBytes, merged);
  }
  return kOk;
}

uint32_t ReadPciConfig(const AdapterState& state, uint32_t offset, uint32_t width, uint32_t* value) {
  if (value == nullptr || !IsValidAccess(offset, width, kPciConfigBytes)) return kErrorInvalidParameter;
  uint32_t result = 0;
  for (uint32_t i = 0; i < width; ++i) {
    const uint32_t address = offset + i;
    const uint32_t dword = address & ~(kDwordBytes - 1);
    // Stuck bits are described per dword, so each byte is taken from its whole dword after they
    // are applied.
    const uint32_t seen = ApplyStuck(state, kStuckSpacePci, dword, LoadLe32(state.spaces.pciConfig + dword));
    result |= static_cast<uint32_t>(LaneOf(seen, address - dword)) << (8 * i);
  }
  *value = result;
  return kOk;
}

// Applies the write masks byte by byte, then lets the link control bits take effect on the PHY.
uint32_t WritePciConfig(DeviceModel& model, AdapterState& state, uint32_t offset, uint32_t width, uint32_t value) {
  if (!IsValidAccess(offset, width, kPciConfigBytes)) return kErrorInvalidParameter;
  uint8_t* pci = state.spaces.pciConfig;
  for (uint32_t i = 0; i < width; ++i) {
    const uint32_t address = offset + i;
    const uint8_t written = static_cast<uint8_t>(value >> (8 * i));
    const uint8_t keep = static_cast<uint8_t>(~kPciMasks.writable[address]);
    // Bits outside the writable mask keep their old value: writing 0xFF to a command byte of 0x07
    // gives 0x47.
    uint8_t next = static_cast<uint8_t>((pci[address] & keep) | (written & kPciMasks.writable[address]));
    // Writing a one clears an error bit and writing a zero leaves it: a high status byte of 0x81
    // written with 0x80 becomes 0x01.
    next = static_cast<uint8_t>(next & ~(written & kPciMasks.writeOneToClear[address]));
    pci[address] = next;
  }
  // Retraining the link is an action, not a state: the bit reads 0.
  pci[kPciExpressLinkControl] = static_cast<uint8_t>(pci[kPciExpressLinkControl] & ~kLinkControlRetrain);
  // Link disable acts on the PHY's link, the one link state.
  const uint16_t linkControl =
      static_cast<uint16_t>(pci[kPciExpressLinkControl] | pci[kPciExpressLinkControl + 1] << 8);
  // Runs after each accepted write, even to another register; the bit is read back from storage,
  // so such a write repeats the current setting.
  PhySetLinkDisabled(model, state, (linkControl & kLinkControlDisable) != 0);
  return kOk;
}

uint32_t ReadExtRegister(const AdapterState& state, uint32_t address) {
  // Bits above the address field are dropped and the low two bits cleared, so address 7 reads the
  // dword at 4.
  return LoadLe32(state.spaces.extRegisters + ((address & kExtCommandAddress) & ~(kDwordBytes - 1)));
}

void WriteExtRegister(AdapterState& state, uint32_t address, uint32_t value, uint32_t lanes) {
  uint8_t* at = state.spaces.extRegisters + ((address & kExtCommandAddress) & ~(kDwordBytes - 1));
  // Only enabled bytes change; with no lanes set the dword stays as it was.
  const uint32_t mask = LaneMask(lanes);
  StoreLe32(at, (LoadLe32(at) & ~mask) | (value & mask));
}

uint16_t ReadMacOcpRegister(const AdapterState& state, uint32_t address) {
  // The store is a short list searched by full OCP address; the first match wins, and an address
  // without an entry reads 0.
  for (uint32_t i = 0; i < state.spaces.macOcpCount && i < kMacOcpEntries; ++i) {
    if (state.spaces.macOcp[i].address == address) return state.spaces.macOcp[i].value;
  }
  return 0;
}

void RunDueRegisterEvents(DeviceModel& model) {
  for (AdapterState& state : model.adapters) {
    if (!state.installed || state.spaces.softInterruptDueMs > model.nowMs) continue;
    // Cleared before the Answers test, so a request falling due while the adapter does not answer
    // is dropped, not retried.
    state.spaces.softInterruptDueMs = kNoPendingInterrupt;
    if (!Answers(state)) continue;
    // If the software bit is masked, it stays set after ServiceInterrupts and is taken when a
    // later write to the interrupt registers unmasks it.
    const uint16_t status = InterruptStatus(state) | kInterruptSoftware;
    state.macRegisters[kRegInterruptStatus] = static_cast<uint8_t>(status);
    state.macRegisters[kRegInterruptStatus + 1] = static_cast<uint8_t>(status >> 8);
    ServiceInterrupts(state);
  }
}

// Earliest pending due time over the installed adapters, or kNoEvent. Adapters that do not answer
// count too, since RunDueRegisterEvents still has to clear their requests.
uint64_t NextRegisterEventMs(const DeviceModel& model) {
  uint64_t next = kNoEvent;
  for (const AdapterState& state : model.adapters) {
    if (state.installed && state.spaces.softInterruptDueMs < next) next = state.spaces.softInterruptDueMs;
  }
  return next;
}

}  // namespace nic
