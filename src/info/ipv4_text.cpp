#include "info/ipv4_text.h"

namespace lanoric {

namespace {

template <typename Unit>
std::optional<std::array<uint8_t, 4>> Parse(std::basic_string_view<Unit> text) {
  // A terminator ends the text (registry strings and fixed fields keep one).
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == Unit(0)) {
      text = text.substr(0, i);
      break;
    }
  }
  std::array<uint8_t, 4> address{};
  size_t at = 0;
  for (size_t part = 0; part < address.size(); ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != Unit('.')) return std::nullopt;
      ++at;
    }
    unsigned value = 0;
    size_t digits = 0;
    while (at < text.size() && text[at] >= Unit('0') && text[at] <= Unit('9')) {
      value = value * 10 + static_cast<unsigned>(text[at] - Unit('0'));
      ++at;
      // Three digits at most ("010" is ten, as the C library reads it).
      if (++digits > 3 || value > 255) return std::nullopt;
    }
    if (digits == 0) return std::nullopt;
    address[part] = static_cast<uint8_t>(value);
  }
  if (at != text.size()) return std::nullopt;
  return address;
}

}  // namespace

std::optional<std::array<uint8_t, 4>> ParseIpv4Text(std::string_view text) { return Parse(text); }

std::optional<std::array<uint8_t, 4>> ParseIpv4Text(std::u16string_view text) { return Parse(text); }

}  // namespace lanoric
