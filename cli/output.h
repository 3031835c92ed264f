// Printing for the front end: plain text for people, JSON for scripts.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

#include "api/lanoric.h"

namespace cli {

std::string Utf8FromWide(const LanoricWChar* text, size_t maxUnits);
// A text field of a record, read no further than the field.
template <size_t N>
std::string Utf8FromWide(const LanoricWChar (&field)[N]) {
  return Utf8FromWide(field, N);
}

// A GUID in registry form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::string GuidText(const LanoricGuid& guid);
// The GUID of that form (either case); false for any other text.
bool ParseGuid(const std::string& text, LanoricGuid* guid);

// Bytes as upper-case hexadecimal pairs with a space between them ("4E 56").
std::string HexBytes(const uint8_t* bytes, size_t count);

// Fields keep the order they are added in.
using Json = nlohmann::ordered_json;

// Prints `document` compactly on one line of standard output. Text that is
// not UTF-8 (an identifier typed on the command line) is printed with
// replacement characters instead of failing.
void PrintJson(const Json& document);

}  // namespace cli
