// The hardware of one adapter: its register file and the rest of its state,
// reset from init tables. It knows nothing of OIDs or control codes; the
// miniport turns requests into operations on it.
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
// table and the chip's row, diagnostic mode off, counters zero.
void ResetAdapterHardware(AdapterState& state);

// Register file access; see ReadMacRegister/WriteMacRegister.
uint32_t ReadRegisterFile(AdapterState& state, uint32_t offset, uint32_t width, uint32_t* value);
uint32_t WriteRegisterFile(AdapterState& state, uint32_t offset, uint32_t width, uint32_t value);

}  // namespace nic
