// The configuration EEPROM: word reads and writes through the miniport, and
// the presence check that drives the part's serial interface through the
// MAC's EEPROM command register.
#pragma once

#include <cstdint>

namespace lanoric {

// EEPROM command register (MAC 0x50) and the strap register (MAC 0x44).
inline constexpr uint32_t kMacEepromCommand = 0x50;
inline constexpr uint32_t kMacEepromStrap = 0x44;
inline constexpr uint8_t kEepromStrapWideAddress = 0x40;
// The serial read's pause after each register write inside its bit loops.
inline constexpr uint32_t kEepromSerialPauseMs = 1;
// The signature words of a programmed part.
inline constexpr uint16_t kEepromSignature0 = 0x4A80;
inline constexpr uint16_t kEepromSignature1 = 0x7D2E;
// The MAC OCP register that reads 12 on chips fitted without a part.
inline constexpr uint32_t kOcpEepromStrap = 0xDC00;
inline constexpr uint16_t kOcpNoEeprom = 12;

// One word read bit by bit through the serial port; `addressBits` is 6 or 8.
// Register reads that fail leave the previous value in place, as the
// hardware protocol is driven blind.
uint16_t SerialReadEepromWord(uint32_t address, uint32_t addressBits);

// Whether the current chip is one of those that report a missing part
// through MAC OCP register 0xDC00 (chip types 45, 58, 59 and 61 to 64).
bool ChipReportsEepromThroughOcp();

// The MAC register accesses the probe uses: a read (diagnostic enable, then
// the read request of the adapter's kind) and a write (the PCI Express write
// request, no enable). False when a request fails.
bool ReadMacRegisterChecked(uint32_t offset, uint32_t width, uint32_t* value);
bool WriteMacRegisterPcie(uint32_t offset, uint32_t width, uint32_t value);

}  // namespace lanoric
