// The value syntax of the scenario format.
#include "sim/scenario_values.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace sim::scenario_text {

// Turns the text of scenario values into typed data, or checks its shape, without keeping state
// between calls. Parsers that can fail return an empty optional on bad input instead of throwing,
// so callers must test the result before using it. ParseUnsigned is the shared core: the MAC,
// IPv4, number-list and binary routines pass it their pieces along with an upper limit. Only
// SplitFields trims its results; the number parser rejects surrounding blanks.
std::string Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string LowerAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Accepts decimal, or hex after 0x or 0X. Signs, blanks and empty text are refused, and a leading
// zero alone does not change the base, so "010" is ten.
std::optional<uint64_t> ParseUnsigned(const std::string& text, uint64_t maximum) {
  if (text.empty()) return std::nullopt;
  int base = 10;
  size_t start = 0;
  // Requiring more than two characters leaves a bare "0x" in base 10, where the x is then
  // rejected.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    start = 2;
  }
  uint64_t value = 0;
  for (size_t i = start; i < text.size(); ++i) {
    int digit;
    char c = text[i];
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
      // Lowercasing first lets one formula serve both cases: 'F' becomes 'f', and 'f' - 'a' + 10
      // is 15.
      digit = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    value = value * base + digit;
    // Checked after each digit, so with a limit of 255 "256" runs 2, 25, 256 and stops there.
    if (value > maximum) return std::nullopt;
  }
  return value;
}

std::optional<bool> ParseBool(const std::string& text) {
  std::string lower = LowerAscii(text);
  if (lower == "yes" || lower == "true" || lower == "1" || lower == "on") return true;
  if (lower == "no" || lower == "false" || lower == "0" || lower == "off") return false;
  return std::nullopt;
}

std::optional<std::array<uint8_t, 6>> ParseMac(const std::string& text) {
  std::array<uint8_t, 6> mac{};
  // Six digit pairs plus five separators make 17 characters, which keeps every index below in
  // range.
  if (text.size() != 17) return std::nullopt;
  for (size_t i = 0; i < 6; ++i) {
    // Separators sit at 2, 5, 8, 11 and 14. Each is tested alone, so colons and dashes may be
    // mixed.
    if (i > 0 && text[i * 3 - 1] != ':' && text[i * 3 - 1] != '-') return std::nullopt;
    auto byte = ParseUnsigned("0x" + text.substr(i * 3, 2), 0xFF);
    if (!byte || !std::isxdigit(static_cast<unsigned char>(text[i * 3])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i * 3 + 1]))) {
      return std::nullopt;
    }
    mac[i] = static_cast<uint8_t>(*byte);
  }
  return mac;
}

bool IsGuidText(const std::string& text) {
  static constexpr char kPattern[] = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
  if (text.size() != sizeof kPattern - 1) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // An x in the pattern stands for any hex digit; braces and dashes must match exactly.
    if (kPattern[i] == 'x' ? !std::isxdigit(static_cast<unsigned char>(text[i])) : text[i] != kPattern[i]) return false;
  }
  return true;
}

bool IsIpv4Text(const std::string& text) {
  std::stringstream parts(text);
  std::string part;
  int count = 0;
  while (std::getline(parts, part, '.')) {
    if (part.empty() || part.size() > 3 || !ParseUnsigned(part, 255) || (part[0] == '0' && part.size() > 1))
      return false;
    ++count;
  }
  // getline yields no empty last part after a final dot, so "1.2.3.4." also counts four and needs
  // the extra test. Empty text stops at the count, before back() is reached.
  return count == 4 && text.back() != '.';
}

// Commas and whitespace separate alike, so repeated ones are harmless and blank text gives an
// empty list, not a failure. One bad item rejects the whole list.
std::optional<std::vector<int>> ParseNumberList(const std::string& text, uint64_t maximum) {
  std::vector<int> indexes;
  std::string item;
  std::string normalized = text;
  std::replace(normalized.begin(), normalized.end(), ',', ' ');
  std::stringstream items(normalized);
  while (items >> item) {
    auto value = ParseUnsigned(item, maximum);
    if (!value) return std::nullopt;
    indexes.push_back(static_cast<int>(*value));
  }
  return indexes;
}

std::optional<std::vector<int>> ParseIndexList(const std::string& text) {
  return ParseNumberList(text, kLargestAdapterNumber);
}

// Empty fields are kept: "a | |b" gives "a", "" and "b", and an empty line gives one empty field.
std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t bar = line.find('|', start);
    fields.push_back(Trim(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start)));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return fields;
}

std::optional<std::vector<uint8_t>> ParseBinary(const std::string& text) {
  std::string digits;
  for (char c : text) {
    // Separators are dropped wherever they stand, even inside a pair: "1 2,34" yields the bytes
    // 0x12 and 0x34.
    if (std::isspace(static_cast<unsigned char>(c)) || c == ',') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    digits.push_back(c);
  }
  if (digits.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < digits.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(*ParseUnsigned("0x" + digits.substr(i, 2), 0xFF)));
  return bytes;
}

// Lowest byte first: 0x1234 with two bytes gives 0x34, 0x12. Keep the count at eight or less, as a
// shift must stay below 64 bits.
std::vector<uint8_t> LittleEndian(uint64_t value, size_t bytes) {
  std::vector<uint8_t> data;
  for (size_t i = 0; i < bytes; ++i) data.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return data;
}

}  // namespace sim::scenario_text
