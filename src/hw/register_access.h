// Register access of the current adapter through the miniport's vendor
// OIDs: the checked forms the library itself uses. The exported functions
// of the register and chip families are thin wrappers over these.
#pragma once

#include <cstdint>
#include <optional>

namespace lanoric::hw {

// Widths a MAC register access may have.
inline bool IsRegisterWidth(uint32_t width) { return width == 1 || width == 2 || width == 4; }

bool CurrentAdapterIsUsb();

// The diagnostic-enable request of the current DeviceKind.
bool EnableDiagnostics();

// Diagnostic enable, then a read with the DeviceKind's read OID. The value
// read, or nothing when the enable or the read failed.
std::optional<uint32_t> ReadMacRegister(uint32_t offset, uint32_t width);
// A write with the PCI Express write OID, whatever the DeviceKind, without
// a diagnostic enable.
bool WriteMacRegister(uint32_t offset, uint32_t width, uint32_t value);

// The extended-register window: the command word for `address` (its low 12
// bits; the upper four are the command's own).
uint32_t ExtCommandWord(uint32_t address);
std::optional<uint32_t> ReadExtMacRegister(uint32_t address);
bool WriteExtMacRegister(uint32_t address, uint32_t value);

// The MAC OCP window: bits 0 to 15 of the register, or nothing on failure.
uint32_t MacOcpCommandWord(uint32_t address);
std::optional<uint16_t> ReadMacOcpRegister(uint32_t address);

// The PCI device id from the configuration space (the word at byte 2).
std::optional<uint16_t> ReadDeviceId();

}  // namespace lanoric::hw
