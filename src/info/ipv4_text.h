// Dotted IPv4 address text, as the IP helper and the TCP/IP interface keys
// hold it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lanoric {

// "192.0.2.10" → {192, 0, 2, 10}, most significant first. Only a whole
// address is taken: four decimal numbers of 0 to 255 separated by dots, with
// nothing after the fourth but the end of the text (or a terminator).
// Anything else, including an address cut short, gives nothing, so that a
// caller never stores a partly parsed one.
std::optional<std::array<uint8_t, 4>> ParseIpv4Text(std::string_view text);
std::optional<std::array<uint8_t, 4>> ParseIpv4Text(std::u16string_view text);

}  // namespace lanoric
