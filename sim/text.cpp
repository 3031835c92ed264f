/*
 * Compares, splits and converts the UTF-16 names and byte strings of the simulated machine. The
 * equality, prefix and ordering tests all fold units through UpcaseUnit, so they agree on which
 * names are the same. The conversions work unit by unit and keep no state between calls. Functions
 * that return views point into the caller's text, which must outlive the result.
 */
#include "sim/text.h"

namespace sim {

char16_t UpcaseUnit(char16_t unit) {
  if (unit >= u'a' && unit <= u'z') return static_cast<char16_t>(unit - (u'a' - u'A'));
  // Latin-1 small letters à..þ except the division sign.
  if (unit >= 0xE0 && unit <= 0xFE && unit != 0xF7) return static_cast<char16_t>(unit - 0x20);
  return unit;
}

bool NamesEqual(std::u16string_view a, std::u16string_view b) {
  // Folding maps one unit to one unit, so names of different length can be told apart before any
  // folding.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpcaseUnit(a[i]) != UpcaseUnit(b[i])) return false;
  }
  return true;
}

bool NameStartsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && NamesEqual(text.substr(0, prefix.size()), prefix);
}

int CompareNames(std::u16string_view a, std::u16string_view b) {
  size_t common = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < common; ++i) {
    char16_t x = UpcaseUnit(a[i]);
    char16_t y = UpcaseUnit(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

size_t UnitLength(const char16_t* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

std::u16string_view ViewOf(const char16_t* text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text, UnitLength(text));
}

std::vector<std::u16string_view> SplitPath(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  // Ends once start passes the size: for a\b (3 units) the last part ends at 3 and start becomes
  // 4. Leading, doubled or trailing backslashes give end == start and add no part.
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::u16string AnsiToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  // Going through unsigned char keeps byte 0xE9 as unit 0x00E9; where char is signed, a direct
  // conversion would give 0xFFE9.
  for (char c : text) out.push_back(static_cast<unsigned char>(c));
  return out;
}

std::string Utf16ToAnsi(std::u16string_view text, char defaultChar, bool* usedDefault) {
  std::string out;
  out.reserve(text.size());
  bool used = false;
  for (char16_t unit : text) {
    if (unit > 0xFF) {
      out.push_back(defaultChar);
      used = true;
    } else {
      out.push_back(static_cast<char>(unit));
    }
  }
  if (usedDefault != nullptr) *usedDefault = used;
  return out;
}

std::vector<uint8_t> Utf16Bytes(std::u16string_view text, bool withTerminator) {
  std::vector<uint8_t> bytes;
  bytes.reserve((text.size() + 1) * 2);
  for (char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  if (withTerminator) {
    bytes.push_back(0);
    bytes.push_back(0);
  }
  return bytes;
}

std::u16string Utf16FromBytes(const uint8_t* data, size_t size) {
  std::u16string text;
  text.reserve(size / 2);
  // An odd last byte is ignored. A stored terminator is not stripped; it comes back as a zero
  // unit.
  for (size_t i = 0; i + 1 < size; i += 2) {
    text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  return text;
}

std::string HexBytes(const uint8_t* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text.push_back(kDigits[data[i] >> 4]);
    text.push_back(kDigits[data[i] & 0xF]);
  }
  return text;
}

}  // namespace sim
