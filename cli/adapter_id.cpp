/*
 * Turns the text a user types for an adapter into a checked AdapterId and selects that adapter
 * through the library. ParseAdapterId decides the form from the shape of the text alone, without
 * asking the library, and hands plain indexes to ParseNumber for the range check. SelectAdapter
 * relies on those checks and picks the library call that fits the form, so an AdapterId should
 * come from ParseAdapterId. Parse failures return nothing and put a sentence for the user in
 * *error, which must not be null; on success *error is left alone.
 */
#include "cli/adapter_id.h"

#include <cctype>
#include <memory>
#include <vector>

#include "api/lanoric.h"

namespace cli {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// The cast is needed because isxdigit is undefined for negative values, which a plain char can
// hold for bytes above 127.
bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool AllDigits(std::string_view text) {
  // Empty text has to be refused here; otherwise "-" alone would count as a sign followed by a
  // number.
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
bool IsGuidText(std::string_view text) {
  constexpr std::string_view kShape = "{hhhhhhhh-hhhh-hhhh-hhhh-hhhhhhhhhhhh}";
  if (text.size() != kShape.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    // In the shape 'h' stands for one hex digit; every other character must match exactly. The
    // size test above keeps text[i] in range.
    if (kShape[i] == 'h' ? !IsHexDigit(text[i]) : text[i] != kShape[i]) return false;
  }
  return true;
}

// "xx:xx:xx:xx:xx:xx", either case.
bool IsMacText(std::string_view text) {
  constexpr std::string_view kShape = "hh:hh:hh:hh:hh:hh";
  if (text.size() != kShape.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == 'h' ? !IsHexDigit(text[i]) : text[i] != kShape[i]) return false;
  }
  return true;
}

// Looks at the first three letters only, in either case; the rest of the path is left for the
// library to judge.
bool StartsWithPci(std::string_view text) {
  return text.size() >= 3 && std::toupper(static_cast<unsigned char>(text[0])) == 'P' &&
         std::toupper(static_cast<unsigned char>(text[1])) == 'C' &&
         std::toupper(static_cast<unsigned char>(text[2])) == 'I';
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

}  // namespace

std::optional<uint64_t> ParseNumber(std::string_view text, uint64_t min, uint64_t max, std::string_view what,
                                    std::string* error) {
  const std::string range = " is out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")";
  // "-5" is a number, just one below the range, so it gets the range message, while "-x" is
  // reported as not a number. "-0" is refused as well, since no sign is accepted.
  const bool negative = text.size() > 1 && text[0] == '-' && AllDigits(text.substr(1));
  if (negative) {
    *error = std::string(what) + " " + std::string(text) + range;
    return std::nullopt;
  }
  if (!AllDigits(text)) {
    *error = std::string(what) + " " + Quoted(text) + " is not a number";
    return std::nullopt;
  }
  uint64_t value = 0;
  for (char c : text) {
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot wrap. With 1844674407370955161 read so far, a
    // next digit 5 gives exactly UINT64_MAX and passes; for a 6 the limit drops to
    // 1844674407370955160 and the text is out of range.
    if (value > (UINT64_MAX - digit) / 10) {
      *error = std::string(what) + " " + std::string(text) + range;
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  if (value < min || value > max) {
    *error = std::string(what) + " " + std::string(text) + range;
    return std::nullopt;
  }
  return value;
}

std::optional<AdapterId> ParseAdapterId(std::string_view text, std::string* error) {
  AdapterId id;
  id.text = std::string(text);
  if (text.empty()) {
    *error = "an empty adapter identifier names no adapter";
    return std::nullopt;
  }
  // An opening brace commits the text to being a GUID, so a mistyped one gets the GUID message
  // instead of the general one at the end.
  if (text[0] == '{') {
    if (!IsGuidText(text)) {
      *error = Quoted(text) + " is not a GUID of the form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
      return std::nullopt;
    }
    id.form = AdapterId::Form::Guid;
    return id;
  }
  if (IsMacText(text)) {
    id.form = AdapterId::Form::Mac;
    return id;
  }
  if (StartsWithPci(text)) {
    id.form = AdapterId::Form::PciPath;
    return id;
  }
  // Digits, or a sign and digits: an index, range-checked.
  const size_t digitsFrom = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (AllDigits(text.substr(digitsFrom))) {
    // The sign is passed along with the digits, so "-1" fails with the range message and "+1" as
    // not a number.
    auto index = ParseNumber(text, 0, LANORIC_MAX_ADAPTERS - 1, "adapter index", error);
    if (!index) return std::nullopt;
    id.form = AdapterId::Form::Index;
    id.index = static_cast<uint32_t>(*index);
    return id;
  }
  *error = Quoted(text) +
           " is not an adapter index, GUID, MAC address (xx:xx:xx:xx:xx:xx) or PCI instance path (PCI\\...)";
  return std::nullopt;
}

int SelectAdapter(const AdapterId& id) {
  switch (id.form) {
    case AdapterId::Form::Guid: {
      std::vector<LanoricWChar> guid(id.text.begin(), id.text.end());  // ASCII: checked by ParseAdapterId
      // The library gets a bare pointer, so the copied characters need a terminating null.
      guid.push_back(0);
      return API_SetCurrAdaptbyGuid(guid.data());
    }
    case AdapterId::Form::Index: {
      // An index counts in the list the library enumerated last.
      auto list = std::make_unique<AdapterList>();
      // The list itself is thrown away; the call is made for the enumeration, and without it the
      // index would count in an older list or none. If it fails, the answer is 0, not selected.
      return API_GetAdapterList_W(list.get()) ? API_SetCurrAdaptIdx(static_cast<int>(id.index)) : 0;
    }
    case AdapterId::Form::Mac:
    case AdapterId::Form::PciPath:
      return API_QXSetIndex(id.text.c_str());
  }
  return 0;
}

}  // namespace cli
