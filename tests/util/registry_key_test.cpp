// The decoders of registry value bytes: a string cut at its terminator and
// a multi-string split into its strings.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "util/registry_key.h"

namespace {

// UTF-16 little-endian bytes of `units`, and `extra` bytes after them.
std::vector<uint8_t> Bytes(const std::u16string& units, std::vector<uint8_t> extra = {}) {
  // The low byte goes first, so 0x4E2D becomes 2D 4E. The extra bytes are added as they are, which
  // lets a case end in half a unit.
  std::vector<uint8_t> bytes;
  for (char16_t unit : units) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  bytes.insert(bytes.end(), extra.begin(), extra.end());
  return bytes;
}

TEST(RegistryBytes, AMultiStringSplitsUpToItsFirstEmptyString) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<std::u16string> strings;
  };
  // The s suffix keeps the zeros inside a literal and adds none at the end: the two strings with
  // their end are seven units, and the unterminated form is five. A plain literal would be cut at
  // its first zero on conversion to a string.
  const Case cases[] = {
      {"no bytes", {}, {}},
      {"one odd byte", {0x41}, {}},
      {"two strings and the end", Bytes(u"ab\0cd\0\0"s), {u"ab", u"cd"}},
      {"without the final empty string", Bytes(u"ab\0cd\0"s), {u"ab", u"cd"}},
      {"the last string unterminated", Bytes(u"ab\0cd"s), {u"ab", u"cd"}},
      {"an empty string ends the list", Bytes(u"ab\0\0cd\0\0"s), {u"ab"}},
      {"an empty first string", Bytes(u"\0ab\0\0"s), {}},
      {"an odd last byte is dropped", Bytes(u"ab\0c"s, {0x44}), {u"ab", u"c"}},
      {"units above 0xFF", Bytes(u"\u4E2D\u6587\0x\0"s), {u"\u4E2D\u6587", u"x"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lanoric::SplitMultiString(c.bytes), c.strings) << c.name;
  }
}

TEST(RegistryBytes, AStringIsCutAtItsFirstTerminator) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::u16string text;
  };
  // The odd case has five bytes, 61 00 62 00 43, so two whole units are decoded and the last byte
  // has no partner.
  const Case cases[] = {
      {"no bytes", {}, u""},
      {"terminated", Bytes(u"abc\0"s), u"abc"},
      {"stored without a terminator", Bytes(u"abc"s), u"abc"},
      {"text after the terminator", Bytes(u"ab\0cd"s), u"ab"},
      {"an odd last byte is dropped", Bytes(u"ab"s, {0x43}), u"ab"},
  };
  for (const Case& c : cases) {
    // The case name is printed because the loop goes on after a mismatch, and several cases may
    // fail in one run.
    EXPECT_EQ(lanoric::StringFromRegistryBytes(c.bytes), c.text) << c.name;
  }
}

}  // namespace
