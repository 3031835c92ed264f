// Text helpers of the simulated machine: UTF-16 names compared the way
// Windows compares registry, device and service names, and the conversions
// between UTF-16, UTF-8 and the 8-bit ANSI code page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/text_encoding.h"

namespace sim {

// Upper case of one UTF-16 unit for name comparisons: ASCII and Latin-1
// letters (the range Windows' upcase table covers for the names we hold).
char16_t UpcaseUnit(char16_t unit);
bool NamesEqual(std::u16string_view a, std::u16string_view b);
bool NameStartsWith(std::u16string_view text, std::u16string_view prefix);
// Orders names as the registry keeps subkeys: by their upper-case form.
int CompareNames(std::u16string_view a, std::u16string_view b);

// Length of a zero-terminated UTF-16 string.
size_t UnitLength(const char16_t* text);
std::u16string_view ViewOf(const char16_t* text);  // empty for null

// UTF-8 <-> UTF-16, shared with the library.
using lanoric::Utf16ToUtf8;
using lanoric::Utf8ToUtf16;

// The ANSI code page of the simulated machine is Latin-1: a byte is the
// UTF-16 unit of the same value, and a unit above 0xFF has no 8-bit form.
std::u16string AnsiToUtf16(std::string_view text);
inline constexpr char kAnsiDefaultChar = '?';
// Units above 0xFF become `defaultChar`; *usedDefault tells whether that
// happened.
std::string Utf16ToAnsi(std::u16string_view text, char defaultChar = kAnsiDefaultChar, bool* usedDefault = nullptr);

// The bytes of a UTF-16 string as the registry stores it (little-endian),
// with or without its terminator, and back.
std::vector<uint8_t> Utf16Bytes(std::u16string_view text, bool withTerminator);
std::u16string Utf16FromBytes(const uint8_t* data, size_t size);

// The non-empty parts of a backslash-separated path (registry keys,
// version-resource blocks).
std::vector<std::u16string_view> SplitPath(std::u16string_view path);

// Lower-case hexadecimal text of bytes ("0a1b").
std::string HexBytes(const uint8_t* data, size_t size);

}  // namespace sim
