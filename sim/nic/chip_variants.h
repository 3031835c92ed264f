// The PHY and cable-test families a chip revision selects. The engines that
// act on them live with the PHY model; the variant table only names them.
#pragma once

#include <stdint.h>

namespace nic {

// ChipVariant::phyFamily
inline constexpr uint8_t kPhyFamilyNone = 0;
inline constexpr uint8_t kPhyFamilyGigabitMdio = 1;  // classic pages through register 31
inline constexpr uint8_t kPhyFamilyGigabitOcp = 2;   // PHY OCP window
inline constexpr uint8_t kPhyFamilyUsbGigabit = 3;

// ChipVariant::cableTestFamily
inline constexpr uint8_t kCableTestFamilyNone = 0;
inline constexpr uint8_t kCableTestFamilyPageRegisters = 1;
inline constexpr uint8_t kCableTestFamilyOcp = 2;
inline constexpr uint8_t kCableTestFamilyUsb = 3;

// ChipVariant::registerFamily: the register handlers of the MAC. The
// families differ in where the software-interrupt trigger sits.
inline constexpr uint8_t kRegisterFamilyClassic = 0;  // trigger at 0x38
inline constexpr uint8_t kRegisterFamilyNewer = 1;    // trigger at 0xFF
inline constexpr uint8_t kRegisterFamilyUsb = 2;      // no PCI windows
inline constexpr uint8_t kRegisterFamilyCount = 3;

// ChipVariant::speedClass
inline constexpr uint8_t kSpeedClassFast = 0;     // 10/100
inline constexpr uint8_t kSpeedClassGigabit = 1;  // 10/100/1000

// The family bits of ChipVariant::versionBits (bits 30-26 and 23): what the
// engines' per-family tables are keyed by.
inline constexpr uint32_t kVersionFamilyMask = 0x7C800000u;

// The maker's PCI vendor id, and its USB vendor id.
inline constexpr uint16_t kNorvaneVendorId = 0x7D2E;

}  // namespace nic
