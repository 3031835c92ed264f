// Opening the channel and selecting the adapter for a hardware command.
#include "cli/hw_session.h"

#include <cstdio>

#include "api/lanoric.h"
#include "cli/adapter_id.h"

namespace cli {

int WithSelectedAdapter(const std::string& command, const SharedOptions& options, const std::function<int()>& body) {
  // Without --adapter the command acts on index 0. The text "0" is what the error message below
  // shows.
  AdapterId id = options.adapter ? *options.adapter : AdapterId{AdapterId::Form::Index, "0", 0};
  if (!API_Open()) {
    std::fprintf(stderr, "lanoric %s: the protocol driver cannot be opened\n", command.c_str());
    return 1;
  }
  const int selected = SelectAdapter(id);
  // 2 is kept apart from other failures to give the user a more exact reason. The channel is open
  // by now, so this path has to close it too.
  if (selected != 1) {
    API_Close();
    std::fprintf(stderr, "lanoric %s: adapter %s %s\n", command.c_str(), id.text.c_str(),
                 selected == 2 ? "is a team entry without hardware" : "cannot be selected");
    return 1;
  }
  const int result = body();
  API_Close();
  return result;
}

std::optional<uint64_t> ParseValue(const std::string& text, uint64_t max, const std::string& what, std::string* error) {
  // A bare "0x" has only two characters, so it is taken as decimal and fails at the x.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  uint64_t value = 0;
  bool ok = !digits.empty() && digits.size() <= 16;
  for (char c : digits) {
    if (!ok) break;
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) {
      ok = false;
      break;
    }
    const uint64_t base = hex ? 16 : 10;
    // Tests before multiplying, so `value` cannot pass max or wrap. With max 256 and 25 read so
    // far, a 6 gives (256 - 6) / 10 = 25 and is accepted; a 7 gives 24 and is refused. max must
    // not be smaller than a single digit.
    if (value > (max - static_cast<uint64_t>(digit)) / base) {
      ok = false;
      break;
    }
    value = value * base + static_cast<uint64_t>(digit);
  }
  if (!ok) {
    char bound[32];
    std::snprintf(bound, sizeof bound, "0x%llX", static_cast<unsigned long long>(max));
    *error = what + " \"" + text + "\" is not a number from 0 to " + bound;
    return std::nullopt;
  }
  return value;
}

}  // namespace cli
