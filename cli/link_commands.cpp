// Counters and link commands: the adapter's named counters, its link
// (state, speed, duplex, capability, crossover), forcing a speed and
// restarting auto-negotiation.
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "cli/command.h"
#include "cli/hw_session.h"
#include "cli/output.h"

namespace cli {

namespace {

// Compared as text with the "oid" of a trace event, so it has to be spelled exactly as the trace
// writes it.
constexpr char kLinkSpeedOid[] = "0x10107";

// ------------------------------------------------------------------ stats

struct Counter {
  const char* name;
  // A pointer to member lets one table serve both outputs: `record.*counter.field` picks the value
  // out of whichever record is at hand.
  uint64_t StatisticsRecord::*field;
};
// The names are the JSON keys as well as the printed labels, and the text output follows this
// order. A new counter needs only a row here.
constexpr Counter kCounters[] = {
    {"in_octets", &StatisticsRecord::InOctets},
    {"in_unicast_frames", &StatisticsRecord::InUcastPkts},
    {"in_multicast_frames", &StatisticsRecord::InMulticastPkts},
    {"in_broadcast_frames", &StatisticsRecord::InBroadcastPkts},
    {"in_unicast_octets", &StatisticsRecord::InUcastOctets},
    {"in_multicast_octets", &StatisticsRecord::InMulticastOctets},
    {"in_broadcast_octets", &StatisticsRecord::InBroadcastOctets},
    {"in_errors", &StatisticsRecord::InErrors},
    {"in_discards", &StatisticsRecord::InDiscards},
    {"out_octets", &StatisticsRecord::OutOctets},
    {"out_unicast_frames", &StatisticsRecord::OutUcastPkts},
    {"out_multicast_frames", &StatisticsRecord::OutMulticastPkts},
    {"out_broadcast_frames", &StatisticsRecord::OutBroadcastPkts},
    {"out_unicast_octets", &StatisticsRecord::OutUcastOctets},
    {"out_multicast_octets", &StatisticsRecord::OutMulticastOctets},
    {"out_broadcast_octets", &StatisticsRecord::OutBroadcastOctets},
    {"out_errors", &StatisticsRecord::OutErrors},
    {"out_discards", &StatisticsRecord::OutDiscards},
};

int Stats(const SharedOptions& options) {
  return WithSelectedAdapter("stats", options, [&] {
    StatisticsRecord record{};
    // The export takes plain bytes and fills the record in place, so StatisticsRecord's layout has
    // to match what it writes.
    if (API_GetStatistics(reinterpret_cast<uint8_t*>(&record)) != 1) {
      std::fprintf(stderr, "lanoric stats: the statistics cannot be read\n");
      return 1;
    }
    int status = -1;
    // From here on a failed reading does not fail the command. It becomes null in JSON, and its
    // line is left out of the text.
    const bool haveStatus = API_GetHWStatus(&status) == 1;
    int collisions = 0;
    const bool haveCollisions = API_GetTXRetryCount(&collisions) == 1;
    if (options.json) {
      Json counters = Json::object();
      for (const Counter& counter : kCounters) counters[counter.name] = record.*counter.field;
      Json document{{"counters", counters}};
      // The count arrives in an int but is shown as unsigned, so a value with the top bit set does
      // not print as negative.
      document["one_collision_frames"] = haveCollisions ? Json(static_cast<uint32_t>(collisions)) : Json(nullptr);
      document["hardware_status"] = haveStatus ? Json(status) : Json(nullptr);
      PrintJson(document);
      return 0;
    }
    for (const Counter& counter : kCounters) {
      std::printf("%-22s %llu\n", counter.name, static_cast<unsigned long long>(record.*counter.field));
    }
    if (haveCollisions) std::printf("%-22s %u\n", "one_collision_frames", static_cast<uint32_t>(collisions));
    if (haveStatus) std::printf("%-22s %d%s\n", "hardware_status", status, status == 0 ? " (ready)" : "");
    return 0;
  });
}

// ------------------------------------------------------------------- link

const char* DuplexName(int mode) { return mode == 2 ? "full" : mode == 1 ? "half" : "undetermined"; }

int ShowLink(const SharedOptions& options) {
  return WithSelectedAdapter("link", options, [&] {
    int state = 1;
    // The return value says whether the reading worked; the link state itself comes back in
    // `state`. Only this reading is required, and the ones below may fail one by one.
    if (IsLink(&state) != 1) {
      std::fprintf(stderr, "lanoric link: the link state cannot be read\n");
      return 1;
    }
    unsigned speed = 0;
    const bool haveSpeed = API_GetLinkSpeed(&speed) == 1;
    int duplex = 0;
    const bool haveDuplex = API_GetDuplexMode(&duplex) == 1;
    int capability = 0;
    const bool haveCapability = API_GetLinkCapability(&capability) == 1;
    API_PHYDiagEnd();  // the capability reading leaves PHY diagnostic mode on
    const bool mdix = API_IsMDIX() == 1;
    // In `state` 0 means up, the reverse of API_IsLink's result, where 1 means up.
    const bool up = state == 0;
    if (options.json) {
      PrintJson(Json{{"link", up ? "up" : "down"},
                     {"speed_mbps", haveSpeed ? Json(speed) : Json(nullptr)},
                     {"duplex", haveDuplex && up ? Json(DuplexName(duplex)) : Json(nullptr)},
                     {"capability_mbps", haveCapability ? Json(capability) : Json(nullptr)},
                     {"mdix", mdix}});
      return 0;
    }
    std::printf("link        %s\n", up ? "up" : "down");
    if (haveSpeed) std::printf("speed       %u Mbit/s\n", speed);
    // A duplex mode is reported only with the link up. With it down, JSON has null and the text
    // has no line.
    if (haveDuplex && up) std::printf("duplex      %s\n", DuplexName(duplex));
    if (haveCapability) std::printf("capability  %d Mbit/s advertised\n", capability);
    std::printf("crossover   %s\n", mdix ? "MDI-X" : "MDI");
    return 0;
  });
}

// The machine's trace (LANORIC_TRACE) is how the program sees the virtual
// clock: the time of each request. A run that names no trace file gets a
// scratch one for the command.
class TraceWindow {
 public:
  TraceWindow() {
    const char* named = std::getenv("LANORIC_TRACE");
    if (named != nullptr && *named != '\0') {
      // A trace file the user named may already hold events from earlier runs, which is why Start
      // notes its size.
      path_ = named;
    } else {
      char pattern[] = "/tmp/lanoric-link-XXXXXX";
      const int fd = mkstemp(pattern);
      if (fd >= 0) {
        // mkstemp creates the file and leaves it open. Only the name is needed here.
        close(fd);
        path_ = pattern;
        // scratch_ marks the file as this object's own, so the destructor leaves a trace the user
        // named in place.
        scratch_ = setenv("LANORIC_TRACE", path_.c_str(), 1) == 0;
      }
    }
  }
  ~TraceWindow() {
    if (scratch_) std::remove(path_.c_str());
  }
  // Events skips everything before this offset, so calling Start again moves the beginning of the
  // window.
  void Start() { start_ = SizeNow(); }
  // The events written since Start().
  std::vector<nlohmann::json> Events() const {
    std::vector<nlohmann::json> events;
    std::ifstream in(path_, std::ios::binary);
    if (!in) return events;
    in.seekg(static_cast<std::streamoff>(start_));
    std::string line;
    while (std::getline(in, line)) {
      // With exceptions turned off, a line that is not valid JSON parses to a discarded value.
      // That is not an object, so the test below drops it.
      nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
      if (event.is_object() && event.contains("kind")) events.push_back(event);
    }
    return events;
  }

 private:
  size_t SizeNow() const {
    // Opening with `ate` puts the position at the end, so tellg gives the size. A file that does
    // not exist yet counts as 0.
    std::ifstream in(path_, std::ios::binary | std::ios::ate);
    return in ? static_cast<size_t>(in.tellg()) : 0;
  }
  std::string path_;
  bool scratch_ = false;
  size_t start_ = 0;
};

// The link speed reading of a request's answer: its last four bytes.
uint32_t ReadingOf(const nlohmann::json& event) {
  const std::string hex = event.value("output", std::string());
  // Too short to hold four bytes. ComebackOf takes the 0 as a reading without link.
  if (hex.size() < 8) return 0;
  uint32_t value = 0;
  // The bytes are little-endian, so the loop goes from the last to the first. An output ending in
  // "40420F00" gives 0x000F4240 = 1000000.
  for (int byte = 3; byte >= 0; --byte) {
    value = value << 8 | static_cast<uint32_t>(std::stoul(hex.substr(hex.size() - 8 + 2 * byte, 2), nullptr, 16));
  }
  // Turns units of 100 bit/s into Mbit/s: 1000000 becomes 100.
  return value / 10000;
}

// Times taken from the trace, relative to the first event in the window. An empty afterMs means
// that no reading showed the wanted speed, which is different from 0 ms.
struct Comeback {
  std::optional<uint64_t> afterMs;  // from the call's start to the first reading that saw the link
  uint64_t waitedMs = 0;            // the whole call
};

// Walks the events in file order and stops at the first link speed reading that fits. With wanted
// 100 and events at 500, 900 (reading 0) and 2100 (reading 100), afterMs is 2100 - 500 = 1600.
// waitedMs runs to the last event, whether or not a reading fits.
Comeback ComebackOf(const std::vector<nlohmann::json>& events, uint32_t wanted) {
  Comeback comeback;
  if (events.empty()) return comeback;
  const uint64_t start = events.front().value("time_ms", uint64_t{0});
  comeback.waitedMs = events.back().value("time_ms", uint64_t{0}) - start;
  for (const nlohmann::json& event : events) {
    // Other requests, and speed requests that did not succeed, say nothing about the link.
    if (event.value("kind", "") != "ioctl" || event.value("oid", "") != kLinkSpeedOid || event.value("result", 0) != 1) {
      continue;
    }
    const uint32_t reading = ReadingOf(event);
    // A wanted speed of 0 accepts any speed; SetSpeed passes it for "auto".
    if (reading != 0 && (wanted == 0 || reading == wanted)) {
      comeback.afterMs = event.value("time_ms", uint64_t{0}) - start;
      break;
    }
  }
  return comeback;
}

int SetSpeed(const SharedOptions& options, const std::string& text) {
  const bool automatic = text == "auto";
  // Checked before anything is opened. It also means that std::stoi below only sees one of the
  // three numbers.
  if (!automatic && text != "10" && text != "100" && text != "1000") {
    return UsageError("link set", "the speed is 10, 100, 1000 or auto");
  }
  // Created before the channel is opened, so LANORIC_TRACE is already set by then. It outlives the
  // session, so a scratch file is removed only after the channel has been closed.
  TraceWindow trace;
  return WithSelectedAdapter("link set", options, [&] {
    // "auto" advertises every mode the PHY has: what forcing its fastest
    // speed advertises.
    const int speed = automatic ? (API_ChkPcieAndGiga(static_cast<unsigned>(GetChipType())) == 2 ? 100 : 1000)
                                : std::stoi(text);
    // Set right before the call, so that the requests made while opening, selecting and reading
    // the chip type stay out of the measured time.
    trace.Start();
    const int result = API_SetLinkSpeed(speed);
    // Collected before the speed is read again, so that a request made by that reading cannot
    // lengthen the wait.
    const Comeback comeback = ComebackOf(trace.Events(), automatic ? 0 : static_cast<uint32_t>(speed));
    unsigned now = 0;
    const bool haveSpeed = API_GetLinkSpeed(&now) == 1;
    // With "auto" any speed will do, so the link itself decides: a partner that settles at 100 is
    // a success even though 1000 was asked for. A fixed speed relies on the call's own result.
    const bool ok = automatic ? (haveSpeed && now != 0) : result == 1;
    if (options.json) {
      PrintJson(Json{{"requested", automatic ? Json("auto") : Json(speed)},
                     {"result", result},
                     {"speed_mbps", haveSpeed ? Json(now) : Json(nullptr)},
                     {"link_back_after_ms", comeback.afterMs ? Json(*comeback.afterMs) : Json(nullptr)},
                     {"waited_ms", comeback.waitedMs}});
    } else if (ok && comeback.afterMs) {
      std::printf("link up at %u Mbit/s after %llu ms\n", now, static_cast<unsigned long long>(*comeback.afterMs));
    } else if (ok) {
      // The call succeeded but the trace showed no matching reading, so there is no time to give.
      std::printf("link up at %u Mbit/s\n", now);
    } else {
      std::printf("the link did not come back at %s Mbit/s within %llu ms; it is %s\n", text.c_str(),
                  static_cast<unsigned long long>(comeback.waitedMs),
                  haveSpeed && now != 0 ? ("at " + std::to_string(now) + " Mbit/s").c_str() : "down");
    }
    return ok ? 0 : 1;
  });
}

int Restart(const SharedOptions& options) {
  return WithSelectedAdapter("link restart", options, [&] {
    const int result = API_NWAYReStart();
    // The link is often still down right after a restart, so its state is only reported. The exit
    // code depends on the restart alone.
    const bool up = API_IsLink() == 1;
    if (options.json) {
      PrintJson(Json{{"result", result}, {"link", up ? "up" : "down"}});
    } else if (result == 1) {
      std::printf("auto-negotiation restarted; the link is %s\n", up ? "up" : "down while it negotiates");
    } else {
      std::fprintf(stderr, "lanoric link restart: the adapter refused the restart\n");
    }
    return result == 1 ? 0 : 1;
  });
}

// Filled by position: `link set 100` gives the action "set" and the values {"100"}, while `link`
// alone leaves both empty.
struct LinkArguments {
  std::string action;
  std::vector<std::string> values;
};

int RunLink(const SharedOptions& options, const LinkArguments& arguments) {
  if (arguments.action.empty()) {
    if (!arguments.values.empty()) return UsageError("link", "give an action: set SPEED or restart");
    return ShowLink(options);
  }
  if (arguments.action == "restart") {
    if (!arguments.values.empty()) return UsageError("link restart", "takes no arguments");
    return Restart(options);
  }
  // IsMember lets only set and restart through, so the action here is "set".
  if (arguments.values.size() != 1) return UsageError("link set", "give one SPEED: 10, 100, 1000 or auto");
  return SetSpeed(options, arguments.values[0]);
}

}  // namespace

void RegisterLinkCommands(CommandTable& commands) {
  commands.Add("stats", "the adapter's counters: octets, frames, errors, one-collision frames, hardware status",
               AdapterUse::One, Stats);
  // The handler shares this object, which keeps it alive for CLI11 to fill after this function has
  // returned.
  auto arguments = std::make_shared<LinkArguments>();
  CLI::App& link = commands.Add(
      "link", "the link: state, speed, duplex, capability, MDI-X; link set 10|100|1000|auto; link restart",
      AdapterUse::One, [arguments](const SharedOptions& options) { return RunLink(options, *arguments); });
  // Positionals are filled in the order they are added, so ACTION has to come before ARGS, which
  // takes the words that are left.
  link.add_option("ACTION", arguments->action, "set or restart (none: show the link)")
      ->check(CLI::IsMember({"set", "restart"}));
  link.add_option("ARGS", arguments->values, "the speed for set: 10, 100, 1000 or auto");
}

}  // namespace cli
