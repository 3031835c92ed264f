// Cable diagnostics of the selected adapter: each pair's status and the
// distance to its fault, or the length estimate with a link up.
#include <array>
#include <cstdio>
#include <string>

#include "api/lanoric.h"
#include "cli/command.h"
#include "cli/hw_session.h"
#include "cli/output.h"

namespace cli {

namespace {

constexpr int kNotWritten = -1000;  // what an entry holds when the method does not measure its pair

// The library's codes in words. Which code a fault gives depends on the
// PHY generation; 4 and 6 are the mismatch codes of different generations.
const char* StatusName(int code) {
  switch (code) {
    case 0:
      return "ok";
    case 1:
      return "open";
    case 2:
      return "short";
    case 3:
      return "short to another pair";
    case 4:
    case 6:
      return "impedance mismatch";
    default:
      return "unknown";
  }
}

int Cable(const SharedOptions& options) {
  return WithSelectedAdapter("cable", options, [&] {
    std::array<int, 8> values;
    values.fill(kNotWritten);
    if (API_GetCableStatus(values.data()) != 1) {
      std::fprintf(stderr, "lanoric cable: the adapter cannot be selected\n");
      return 1;
    }
    const bool tenMegabit = values[4] == -1;
    if (options.json) {
      Json pairs = Json::array();
      for (int pair = 0; pair < 4; ++pair) {
        if (values[pair] == kNotWritten) continue;
        Json entry{{"pair", std::string(1, static_cast<char>('A' + pair))},
                   {"code", values[pair]},
                   {"status", StatusName(values[pair])}};
        if (values[4 + pair] >= 0) entry["metres"] = values[4 + pair];
        pairs.push_back(entry);
      }
      Json document{{"pairs", pairs}};
      if (tenMegabit) document["measured"] = false;
      PrintJson(document);
      return 0;
    }
    if (tenMegabit) {
      std::printf("link at 10 Mb/s: not measured\n");
      return 0;
    }
    for (int pair = 0; pair < 4; ++pair) {
      const char name = static_cast<char>('A' + pair);
      if (values[pair] == kNotWritten) {
        std::printf("pair %c: not tested\n", name);
      } else if (values[4 + pair] == kNotWritten) {
        std::printf("pair %c: %s\n", name, StatusName(values[pair]));
      } else {
        std::printf("pair %c: %s, %d m\n", name, StatusName(values[pair]), values[4 + pair]);
      }
    }
    return 0;
  });
}

}  // namespace

void RegisterCableCommands(CommandTable& commands) {
  commands.Add("cable",
               "cable diagnostics: each pair's status and distance (the cable test without link, the length estimate "
               "with one)",
               AdapterUse::One, Cable);
}

}  // namespace cli
