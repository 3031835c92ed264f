// The chip type: the revision code read from MAC register 0x40.
#pragma once

#include <cstdint>
#include <optional>

namespace lanoric::hw {

inline constexpr uint32_t kVersionFamilyMask = 0x7C800000u;  // bits 30-26 and 23
inline constexpr uint32_t kVersionSteppingMask = 0x00700000u;  // bits 22-20

// What register 0xF1 and the device id are needed for: the code of a
// register 0x40 value when neither matters, or which of them decides.
struct ChipTypeRule {
  int code;               // the code (0 when the family is unknown)
  bool needsF1;           // bit 0 of register 0xF1 decides: set → codeF1Set, clear → codeF1Clear
  int codeF1Set;
  int codeF1Clear;
  bool needsDeviceId;     // the device id decides: 0x4A40 → codeDev4A40, 0x4A60 → codeDev4A60, else 0
  int codeDev4A40;
  int codeDev4A60;
};

// The rule for a register 0x40 value.
ChipTypeRule ChipTypeRuleOf(uint32_t transmitConfig);

// The chip type of the current adapter (0 when unknown or unreadable).
int CurrentChipType();

}  // namespace lanoric::hw
