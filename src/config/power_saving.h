// Switching the adapters' power-saving settings off around tests and back
// on afterwards, in the driver keys of the matching network devices.
#pragma once

#include <cstdint>

namespace lanoric {

// Slots of the saved-state record, one byte each.
inline constexpr int kPowerSavingSlots = 3;  // EEE, green, RSS
// What a slot records.
inline constexpr uint8_t kSettingWasOff = 0;     // present, not "1"
inline constexpr uint8_t kSettingWasOn = 1;      // exactly "1"
inline constexpr uint8_t kSettingAbsent = 2;     // absent (or the device never matched)

}  // namespace lanoric
