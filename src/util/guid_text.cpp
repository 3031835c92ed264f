/*
 * Converts GUIDs between three forms: the caller's record, the platform's structure and the
 * registry string. The two records are copied byte for byte, while the text is built and parsed
 * field by field through small hexadecimal helpers. The parser checks the length and the
 * punctuation before it reads a digit, and the digit reader depends on that because it does no
 * bounds check.
 */
#include "util/guid_text.h"

#include <cstring>

namespace lanoric {

// Both conversions below copy the size of the destination, so unequal sizes would read past the
// source or drop part of a GUID.
static_assert(sizeof(os::GUID) == sizeof(LanoricGuid));

os::GUID ToOsGuid(const LanoricGuid& guid) {
  os::GUID copy{};
  std::memcpy(&copy, &guid, sizeof copy);
  return copy;
}

LanoricGuid ToLanoricGuid(const os::GUID& guid) {
  LanoricGuid copy{};
  std::memcpy(&copy, &guid, sizeof copy);
  return copy;
}

namespace {

constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

void AppendHex(std::u16string* text, uint64_t value, int digits) {
  // Starts at the highest digit and keeps leading zeros: 0x1A with 4 digits uses the shifts 12, 8,
  // 4 and 0 and gives 001A.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) text->push_back(kHexDigits[(value >> shift) & 0xF]);
}

int HexValue(char16_t unit) {
  if (unit >= u'0' && unit <= u'9') return unit - u'0';
  if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
  if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
  return -1;
}

bool ReadHex(std::u16string_view text, size_t at, int digits, uint64_t* value) {
  *value = 0;
  for (int i = 0; i < digits; ++i) {
    int digit = HexValue(text[at + static_cast<size_t>(i)]);
    if (digit < 0) return false;
    *value = (*value << 4) | static_cast<uint64_t>(digit);
  }
  return true;
}

}  // namespace

std::u16string GuidToRegistryString(const os::GUID& guid) {
  std::u16string text;
  text.reserve(kGuidStringChars);
  text.push_back(u'{');
  AppendHex(&text, guid.Data1, 8);
  text.push_back(u'-');
  AppendHex(&text, guid.Data2, 4);
  text.push_back(u'-');
  AppendHex(&text, guid.Data3, 4);
  text.push_back(u'-');
  AppendHex(&text, guid.Data4[0], 2);
  AppendHex(&text, guid.Data4[1], 2);
  text.push_back(u'-');
  for (int i = 2; i < 8; ++i) AppendHex(&text, guid.Data4[i], 2);
  text.push_back(u'}');
  return text;
}

std::optional<os::GUID> ParseGuidString(std::u16string_view text) {
  if (text.size() != kGuidStringChars || text[0] != u'{' || text[37] != u'}') return std::nullopt;
  if (text[9] != u'-' || text[14] != u'-' || text[19] != u'-' || text[24] != u'-') return std::nullopt;
  os::GUID guid{};
  uint64_t value = 0;
  if (!ReadHex(text, 1, 8, &value)) return std::nullopt;
  guid.Data1 = static_cast<uint32_t>(value);
  if (!ReadHex(text, 10, 4, &value)) return std::nullopt;
  guid.Data2 = static_cast<uint16_t>(value);
  if (!ReadHex(text, 15, 4, &value)) return std::nullopt;
  guid.Data3 = static_cast<uint16_t>(value);
  // Text offsets of the Data4 bytes: 20 and 22 lie in the fourth group, and the rest start at 25
  // because 24 is a hyphen.
  static constexpr size_t kByteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(text, kByteAt[i], 2, &value)) return std::nullopt;
    guid.Data4[i] = static_cast<uint8_t>(value);
  }
  return guid;
}

}  // namespace lanoric
