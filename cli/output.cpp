#include "cli/output.h"

#include <cstdio>

#include "util/text_encoding.h"

namespace cli {

std::string Utf8FromWide(const LanoricWChar* text, size_t maxUnits) {
  size_t length = 0;
  while (length < maxUnits && text[length] != 0) ++length;
  return lanoric::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

std::string HexBytes(const uint8_t* bytes, size_t count) {
  std::string text;
  char part[4];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(part, sizeof part, "%s%02X", i ? " " : "", bytes[i]);
    text += part;
  }
  return text;
}

void PrintJson(const Json& document) {
  const std::string text = document.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::printf("%s\n", text.c_str());
}

}  // namespace cli
