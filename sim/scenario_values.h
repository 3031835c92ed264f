// The value syntax of the scenario format: numbers, flags, MAC and IPv4
// addresses, GUIDs, lists and hexadecimal bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::scenario_text {

std::string Trim(std::string_view text);
std::string LowerAscii(std::string text);
// Decimal, or hexadecimal with 0x; nothing above `maximum`.
std::optional<uint64_t> ParseUnsigned(const std::string& text, uint64_t maximum);
// yes/no, true/false, on/off, 1/0.
std::optional<bool> ParseBool(const std::string& text);
// 00:E0:4C:12:34:56 or with '-'.
std::optional<std::array<uint8_t, 6>> ParseMac(const std::string& text);
bool IsGuidText(const std::string& text);
bool IsIpv4Text(const std::string& text);
// Numbers separated by commas or blanks.
std::optional<std::vector<int>> ParseNumberList(const std::string& text, uint64_t maximum);
// Adapter numbers: anything past the largest scenario is refused as "not an
// adapter" later, with the line it was named on.
inline constexpr uint64_t kLargestAdapterNumber = 9999;
std::optional<std::vector<int>> ParseIndexList(const std::string& text);
// The fields of a line, split at '|' and trimmed.
std::vector<std::string> SplitFields(const std::string& line);
// Hexadecimal bytes; blanks and commas between them are allowed.
std::optional<std::vector<uint8_t>> ParseBinary(const std::string& text);
std::vector<uint8_t> LittleEndian(uint64_t value, size_t bytes);

}  // namespace sim::scenario_text
