// Small helpers for the UTF-16 strings that cross the driver and registry
// boundaries.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lanoric {

// The caller's wide characters (wchar_t on Windows, char16_t elsewhere) seen
// as the UTF-16 units they are.
template <typename Unit>
char16_t* AsUtf16(Unit* text) {
  static_assert(sizeof(Unit) == sizeof(char16_t), "wide characters are UTF-16 units");
  return reinterpret_cast<char16_t*>(text);
}
template <typename Unit>
const char16_t* AsUtf16(const Unit* text) {
  static_assert(sizeof(Unit) == sizeof(char16_t), "wide characters are UTF-16 units");
  return reinterpret_cast<const char16_t*>(text);
}

// Length of a string stored in a fixed slot: stops at the terminator or the
// end of the slot.
size_t WideLengthInSlot(const char16_t* slot, size_t slotUnits);

// 8-bit text to UTF-16, one unit per byte (ASCII and Latin-1).
std::u16string Widen(std::string_view text);
// UTF-16 to 8-bit text, keeping the low byte of every unit.
std::string LowBytes(std::u16string_view text);

// Copies `text` into a slot of `slotUnits` units, cutting it so that the
// terminator always fits.
void CopyToSlot(char16_t* slot, size_t slotUnits, std::u16string_view text);
void CopyToSlot(char* slot, size_t slotUnits, std::string_view text);

// Letter case ignored for ASCII letters, the way the library compares names
// and identifiers.
char16_t FoldCase(char16_t unit);
bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b);
bool StartsWithIgnoreCase(std::u16string_view text, std::u16string_view prefix);
bool StartsWith(std::u16string_view text, std::u16string_view prefix);

}  // namespace lanoric
