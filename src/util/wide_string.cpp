/*
 * Moves text between strings and fixed slots, changes its unit width and compares it. The slot
 * functions take a capacity in units and stay within it. The comparisons that ignore case fold
 * ASCII letters only, so accented letters must match exactly.
 */
#include "util/wide_string.h"

namespace lanoric {

size_t WideLengthInSlot(const char16_t* slot, size_t slotUnits) {
  size_t length = 0;
  while (length < slotUnits && slot[length] != u'\0') ++length;
  return length;
}

std::u16string Widen(std::string_view text) {
  std::u16string wide;
  wide.reserve(text.size());
  // Without the cast, a signed char holding 0xE9 would widen to 0xFFE9 instead of 0x00E9.
  for (char c : text) wide.push_back(static_cast<unsigned char>(c));
  return wide;
}

std::string LowBytes(std::u16string_view text) {
  std::string narrow;
  narrow.reserve(text.size());
  // Lossy above 0xFF: 0x0141 comes out as 0x41, the letter A.
  for (char16_t unit : text) narrow.push_back(static_cast<char>(unit & 0xFF));
  return narrow;
}

void CopyToSlot(char16_t* slot, size_t slotUnits, std::u16string_view text) {
  if (slotUnits == 0) return;
  // One unit is kept for the terminator, which copy does not write: a slot of 4 takes ABCDE as
  // ABC.
  size_t count = text.size() < slotUnits - 1 ? text.size() : slotUnits - 1;
  text.copy(slot, count);
  slot[count] = u'\0';
}

void CopyToSlot(char* slot, size_t slotUnits, std::string_view text) {
  if (slotUnits == 0) return;
  size_t count = text.size() < slotUnits - 1 ? text.size() : slotUnits - 1;
  text.copy(slot, count);
  slot[count] = '\0';
}

char16_t FoldCase(char16_t unit) { return (unit >= u'A' && unit <= u'Z') ? char16_t(unit - u'A' + u'a') : unit; }

bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

bool StartsWithIgnoreCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}


}  // namespace lanoric
