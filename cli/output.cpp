/*
 * Converts between the library's binary forms and the text the commands print or read: UTF-16
 * fields, GUIDs, byte rows and JSON documents. The conversions share no state and return strings
 * or fill the caller's object; only the JSON printer writes to standard output. GUID parsing and
 * formatting mirror each other, so text made by one is accepted by the other.
 */
#include "cli/output.h"

#include <cstdio>

#include "util/text_encoding.h"

namespace cli {

namespace {
// 32 digits, four hyphens and two braces.
constexpr size_t kGuidTextChars = 38;
}  // namespace

// Stops at the first zero or at maxUnits, so a field filled to its last unit needs no terminator.
std::string Utf8FromWide(const LanoricWChar* text, size_t maxUnits) {
  size_t length = 0;
  while (length < maxUnits && text[length] != 0) ++length;
  return lanoric::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

bool ParseGuid(const std::string& text, LanoricGuid* guid) {
  unsigned long parts[11] = {};
  char close = 0;
  // The closing brace is read as the twelfth item; a count of 12 therefore means that all eleven
  // numbers were found too. On failure *guid is left untouched.
  if (text.size() != kGuidTextChars ||
      std::sscanf(text.c_str(), "{%8lx-%4lx-%4lx-%2lx%2lx-%2lx%2lx%2lx%2lx%2lx%2lx%c", &parts[0], &parts[1], &parts[2],
                  &parts[3], &parts[4], &parts[5], &parts[6], &parts[7], &parts[8], &parts[9], &parts[10],
                  &close) != 12 ||
      close != '}') {
    return false;
  }
  guid->Data1 = static_cast<uint32_t>(parts[0]);
  guid->Data2 = static_cast<uint16_t>(parts[1]);
  guid->Data3 = static_cast<uint16_t>(parts[2]);
  for (int i = 0; i < 8; ++i) guid->Data4[i] = static_cast<uint8_t>(parts[3 + i]);
  return true;
}

std::string HexBytes(const uint8_t* bytes, size_t count) {
  std::string text;
  // Room for the space, two digits and the terminator.
  char part[4];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(part, sizeof part, "%s%02X", i ? " " : "", bytes[i]);
    text += part;
  }
  return text;
}

std::string GuidText(const LanoricGuid& g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

void PrintJson(const Json& document) {
  const std::string text = document.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::printf("%s\n", text.c_str());
}

}  // namespace cli
