// The hardware of one adapter: its register spaces, reset from init tables.
// It knows nothing of OIDs or control codes; the miniport turns requests
// into operations on it.
#pragma once

#include <stdint.h>

#include "sim/nic/device_model.h"

namespace nic {

// MAC register offsets.
inline constexpr uint32_t kRegMacAddress = 0x00;  // six ID registers
inline constexpr uint32_t kRegChipCommand = 0x37;
inline constexpr uint32_t kRegTransmitConfig = 0x40;
inline constexpr uint32_t kRegReceiveConfig = 0x44;
inline constexpr uint32_t kRegEepromCommand = 0x50;
// Bits of the transmit configuration register that hold the chip version
// (family bits 30-26 and 23, stepping bits 22-20); the chip ignores writes
// to them.
inline constexpr uint32_t kTransmitConfigVersionMask = 0x7CF00000u;

inline bool IsPhysical(AdapterKind kind) { return kind == AdapterKind::PciExpress || kind == AdapterKind::Usb; }

// Whether the adapter answers requests: installed, its miniport started and
// the card there.
inline bool Answers(const AdapterState& state) { return state.installed && state.started && state.config.present; }

// Power-on state of `state` from its configuration: registers from the init
// tables and the chip's row, diagnostic mode off, counters zero.
void ResetAdapterHardware(AdapterState& state);

// MAC register file access through the handlers (see ReadMacRegister).
uint32_t ReadRegisterFile(DeviceModel& model, uint32_t adapter, uint32_t offset, uint32_t width, uint32_t* value);
uint32_t WriteRegisterFile(DeviceModel& model, uint32_t adapter, uint32_t offset, uint32_t width, uint32_t value);

// PCI configuration space: 1, 2 or 4 bytes inside the 256; ids and status
// read-only, status error bits write-one-to-clear.
uint32_t ReadPciConfig(const AdapterState& state, uint32_t offset, uint32_t width, uint32_t* value);
uint32_t WritePciConfig(DeviceModel& model, AdapterState& state, uint32_t offset, uint32_t width, uint32_t value);

// Extended MAC registers (12-bit byte addresses, dword registers).
uint32_t ReadExtRegister(const AdapterState& state, uint32_t address);
void WriteExtRegister(AdapterState& state, uint32_t address, uint32_t value, uint32_t lanes);

// MAC OCP registers (16-bit); registers never written read 0.
uint16_t ReadMacOcpRegister(const AdapterState& state, uint32_t address);

// The link as register 0x6C reports it.
uint8_t PhyStatusOf(DeviceModel& model, AdapterState& state);

// Interrupts a trigger write requested that are due by now.
void RunDueRegisterEvents(DeviceModel& model);
uint64_t NextRegisterEventMs(const DeviceModel& model);

}  // namespace nic
