#include "cli/output.h"

#include "util/text_encoding.h"

namespace cli {

std::string Utf8FromWide(const LanoricWChar* text, size_t maxUnits) {
  size_t length = 0;
  while (length < maxUnits && text[length] != 0) ++length;
  return lanoric::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

void JsonObject::Key(std::string_view key) {
  if (!body_.empty()) body_ += ",";
  body_ += lanoric::JsonQuoted(key) + ":";
}

JsonObject& JsonObject::Add(std::string_view key, std::string_view text) {
  Key(key);
  body_ += lanoric::JsonQuoted(text);
  return *this;
}

JsonObject& JsonObject::Add(std::string_view key, int64_t number) {
  Key(key);
  body_ += std::to_string(number);
  return *this;
}

JsonObject& JsonObject::Add(std::string_view key, bool flag) {
  Key(key);
  body_ += flag ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::AddRaw(std::string_view key, std::string_view json) {
  Key(key);
  body_ += json;
  return *this;
}

std::string JsonArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + "]";
}

}  // namespace cli
