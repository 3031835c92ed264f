// Green Ethernet: the PHY's cable-length dependent power saving of the
// selected adapter.
#include <cstdio>
#include <memory>
#include <string>

#include "api/lanoric.h"
#include "cli/command.h"
#include "cli/hw_session.h"
#include "cli/output.h"

namespace cli {

namespace {

// What GetGFStatus's level says about the cable.
const char* LevelMeaning(int level) {
  // Status handles negative levels and 0 itself, so the default covers levels from 4 up.
  switch (level) {
    case 1:
      return "shortest cables";
    case 2:
      return "longer cable";
    case 3:
      return "long cable";
    default:
      return "longest cables";
  }
}

int Status(const SharedOptions& options) {
  return WithSelectedAdapter("green status", options, [&] {
    const int level = GetGFStatus();
    // 0 is a valid answer meaning off, so only negative values count as failure.
    if (level < 0) {
      std::fprintf(stderr, "lanoric green status: no link (or the adapter cannot be selected)\n");
      return 1;
    }
    if (options.json) {
      Json document{{"green", level == 0 ? "off" : "on"}};
      // With the feature off there is no level to report, so the key is left out instead of being
      // set to 0.
      if (level > 0) document["level"] = level;
      PrintJson(document);
    } else if (level == 0) {
      std::printf("Green Ethernet: off\n");
    } else {
      std::printf("Green Ethernet: on, level %d (%s)\n", level, LevelMeaning(level));
    }
    return 0;
  });
}

int Switch(const SharedOptions& options, bool on) {
  const char* command = on ? "green on" : "green off";
  return WithSelectedAdapter(command, options, [&] {
    // Both exports report success as 1. Any other result ends with exit code 1 and leaves standard
    // output empty, even with --json.
    const int result = on ? EnableGreenFeature() : DisableGreenFeature();
    if (result != 1) {
      std::fprintf(stderr, "lanoric %s: needs a link at 100 or 1000 Mbit/s\n", command);
      return 1;
    }
    if (options.json) {
      PrintJson(Json{{"green", on ? "switched on" : "switched off"}});
    } else {
      std::printf("Green Ethernet settings %s\n", on ? "written (switched on)" : "written (switched off)");
    }
    return 0;
  });
}

}  // namespace

void RegisterGreenCommands(CommandTable& commands) {
  struct Subcommands {
    CLI::App* status = nullptr;
    CLI::App* on = nullptr;
    CLI::App* off = nullptr;
  };
  // Shared with the handler, which is created before the subcommands and reads these pointers only
  // after parsing.
  auto sub = std::make_shared<Subcommands>();
  CLI::App& green = commands.Add("green", "Green Ethernet power saving: status, on, off", AdapterUse::One,
                                 [sub](const SharedOptions& options) {
                                   if (sub->on->parsed()) return Switch(options, true);
                                   if (sub->off->parsed()) return Switch(options, false);
                                   // `green` alone and `green status` both end up here, which
                                   // makes status the default without testing sub->status.
                                   return Status(options);
                                 });
  sub->status = green.add_subcommand("status", "whether it is on, and the level the cable length gives (default)");
  sub->on = green.add_subcommand("on", "switch it on (needs a link at 100 or 1000 Mbit/s)");
  sub->off = green.add_subcommand("off", "switch it off");
  // Without this, a shared option typed after `green on` would not be passed up to `green` and
  // from there to the program.
  for (CLI::App* app : {sub->status, sub->on, sub->off}) app->fallthrough();
}

}  // namespace cli
