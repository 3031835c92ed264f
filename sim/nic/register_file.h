// The register framework of the device model: handlers for the registers
// whose reads or writes do more than store bytes, kept in dense tables
// indexed by dword offset, one table per register family. A handler gets the
// access: the model, the adapter, the time and the byte lanes the access
// touches, so that a write can start something that finishes later.
#pragma once

#include <stdint.h>

#include "sim/nic/adapter_hardware.h"
#include "sim/nic/device_model.h"

namespace nic {

// MAC register offsets the model gives meaning to.
inline constexpr uint32_t kRegSoftInterruptTrigger = 0x38;  // classic family; bit 0 requests an interrupt
inline constexpr uint32_t kRegInterruptMask = 0x3C;         // 16 bits
inline constexpr uint32_t kRegInterruptStatus = 0x3E;       // 16 bits, write one to clear
// kRegEepromCommand (0x50, the EEPROM serial port) is in adapter_hardware.h.
inline constexpr uint32_t kRegPhyStatus = 0x6C;             // link, speed, duplex; read-only
inline constexpr uint32_t kRegExtData = 0x70;               // extended-register window: data
inline constexpr uint32_t kRegExtCommand = 0x74;            // extended-register window: command
inline constexpr uint32_t kRegMacOcp = 0xB0;                // MAC OCP window
inline constexpr uint32_t kRegPhyOcp = 0xB8;                // PHY OCP window (plain storage for now)
inline constexpr uint32_t kRegChipConfigF1 = 0xF1;          // chip configuration byte; read-only
inline constexpr uint32_t kRegNewerInterruptTrigger = 0xFF; // newer family; bit 0 requests an interrupt

// Bits of the registers above.
inline constexpr uint32_t kTransmitConfigLoopback = 0x00020000u;  // MAC loopback
inline constexpr uint32_t kReceiveConfigEeprom93C56 = 0x40u;      // strap: the EEPROM takes 8 address bits
inline constexpr uint16_t kInterruptSoftware = 0x0100;            // status bit a trigger sets
inline constexpr uint8_t kPhyStatusFullDuplex = 0x01;
inline constexpr uint8_t kPhyStatusLink = 0x02;
inline constexpr uint8_t kPhyStatus10 = 0x04;
inline constexpr uint8_t kPhyStatus100 = 0x08;
inline constexpr uint8_t kPhyStatus1000 = 0x10;
inline constexpr uint32_t kExtCommandWrite = 0x80000000u;   // write the data register to the address
inline constexpr uint32_t kExtCommandLanes = 0x0000F000u;   // byte enables of the access
inline constexpr uint32_t kExtCommandAddress = 0x00000FFFu;
// The time from a trigger write to the interrupt it requests.
inline constexpr uint64_t kSoftInterruptLatencyMs = 1;

// PCI configuration space layout.
inline constexpr uint32_t kPciVendorId = 0x00;
inline constexpr uint32_t kPciDeviceId = 0x02;
inline constexpr uint32_t kPciCommand = 0x04;
inline constexpr uint32_t kPciStatus = 0x06;
inline constexpr uint32_t kPciRevision = 0x08;
inline constexpr uint32_t kPciSubsystemVendorId = 0x2C;
inline constexpr uint32_t kPciSubsystemId = 0x2E;
inline constexpr uint32_t kPciCapabilityPointer = 0x34;
inline constexpr uint32_t kPciExpressCapability = 0x40;
inline constexpr uint32_t kPciExpressLinkControl = kPciExpressCapability + 0x10;
inline constexpr uint32_t kPciExpressLinkStatus = kPciExpressCapability + 0x12;
inline constexpr uint16_t kLinkControlDisable = 0x0010;
inline constexpr uint16_t kLinkControlRetrain = 0x0020;  // reads as 0

// One access as a handler sees it.
struct RegisterAccess {
  DeviceModel& model;
  uint32_t adapter;
  AdapterState& state;
  uint64_t nowMs;
  uint32_t dword;  // offset of the dword
  uint32_t lanes;  // bit i set: the access touches byte i of the dword
};

// A read handler returns the value the read sees (and may change state, as
// a clear-on-read register does); a write handler gets the stored dword and
// the dword with the written lanes laid over it, and returns what the
// register holds after the write.
struct RegisterHandler {
  const char* name;
  uint32_t (*onRead)(RegisterAccess& access, uint32_t stored);
  uint32_t (*onWrite)(RegisterAccess& access, uint32_t stored, uint32_t merged);
};

inline constexpr uint32_t kMacRegisterDwords = kMacRegisterBytes / 4;

struct RegisterFamilyTable {
  const RegisterHandler* slots[kMacRegisterDwords];  // null: plain storage
};

// The table of the adapter's register family.
const RegisterFamilyTable& RegisterFamilyOf(const AdapterState& state);

// Byte mask of the lanes in `lanes` (0xFF for each lane set).
constexpr uint32_t LaneMask(uint32_t lanes) {
  uint32_t mask = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    if (lanes & (1u << i)) mask |= 0xFFu << (8 * i);
  }
  return mask;
}

}  // namespace nic
