// How the front end names an adapter: a list index, a GUID, a MAC address or
// a PCI instance path; and numbers typed on the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

struct AdapterId {
  enum class Form { Index, Guid, Mac, PciPath };
  Form form = Form::Index;
  std::string text;    // as given
  uint32_t index = 0;  // Form::Index
};

// A decimal number from `min` to `max`: digits only, no sign, no overflow.
// On failure returns nothing and sets *error to a sentence about `what`
// ("adapter index 4294967296 is out of range (0 to 63)").
std::optional<uint64_t> ParseNumber(std::string_view text, uint64_t min, uint64_t max, std::string_view what,
                                    std::string* error);

// Recognises the form of an adapter identifier. On failure returns nothing
// and sets *error to what is wrong with it.
std::optional<AdapterId> ParseAdapterId(std::string_view text, std::string* error);

// Selects the adapter on the open channel; the library's answer (1
// selected, 2 a team entry, 0 not selected).
int SelectAdapter(const AdapterId& id);

}  // namespace cli
