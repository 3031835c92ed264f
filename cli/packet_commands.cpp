// Packets on the wire: raw frames (send, receive, the short test exchange,
// the receive filter, the wave frame), the peer test and the wake-up
// senders.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "cli/command.h"
#include "cli/file_input.h"
#include "cli/hw_session.h"
#include "cli/output.h"

namespace cli {

namespace {

// An Ethernet header: two addresses of 6 bytes and a 2-byte type.
constexpr size_t kShortestFrame = 14;
// The header and a full 1500-byte payload, without the frame check sequence.
constexpr size_t kLongestFrame = 1514;
// Size of the buffers handed to DoReadProcData and DoWriteProcData.
constexpr size_t kTestDataBytes = 256;
constexpr int kReadTimeoutMs = 500;  // what one DoReadProcData waits

// Reads exactly six bytes from mac; the result is 17 characters, and the buffer has one more for
// the terminator.
std::string MacText(const uint8_t* mac) {
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hexadecimal bytes; blanks, ':' and '-' may separate them.
std::optional<std::vector<uint8_t>> ParseHexBytes(const std::string& text) {
  std::vector<uint8_t> bytes;
  // The first digit of a byte still waiting for its second; -1 between bytes.
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '-' || c == '\t' || c == '\n' || c == '\r') {
      // Separators may stand between bytes but not inside one: "0F F0" is accepted, "0 FF0" is
      // not.
      if (high >= 0) return std::nullopt;
      continue;
    }
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  // A digit left over means an odd count. Empty text passes and gives no bytes, so callers check
  // the size themselves.
  if (high >= 0) return std::nullopt;
  return bytes;
}

std::optional<std::vector<uint8_t>> ParseMacAddress(const std::string& text) {
  // Six pairs and five separators. With the separators fixed at positions 2, 5, 8, 11 and 14, a
  // stray one elsewhere leaves fewer than six bytes or splits a pair, and both are refused below.
  if (text.size() != 17) return std::nullopt;
  for (size_t i = 2; i < 17; i += 3) {
    if (text[i] != ':' && text[i] != '-') return std::nullopt;
  }
  auto bytes = ParseHexBytes(text);
  if (!bytes || bytes->size() != 6) return std::nullopt;
  return bytes;
}

// Each round takes one run of digits, then a dot after the first three numbers or the end of the
// text after the fourth. "1.2.3" fails for want of a third dot, and anything behind the fourth
// number fails as well.
std::optional<std::vector<unsigned char>> ParseIpv4(const std::string& text) {
  std::vector<unsigned char> octets;
  size_t at = 0;
  while (octets.size() < 4) {
    size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    // At most three digits, so stoi cannot overflow. Leading zeros are read as decimal: "010" is
    // 10.
    if (end == at || end - at > 3) return std::nullopt;
    const int value = std::stoi(text.substr(at, end - at));
    if (value > 255) return std::nullopt;
    octets.push_back(static_cast<unsigned char>(value));
    if (octets.size() < 4) {
      if (end >= text.size() || text[end] != '.') return std::nullopt;
      at = end + 1;
    } else if (end != text.size()) {
      return std::nullopt;
    }
  }
  return octets;
}

// A frame file: a regular file of 14 to 1514 bytes.
bool ReadFrameFile(const std::string& path, std::vector<uint8_t>* frame, std::string* error) {
  return ReadSizedFile(path, {kShortestFrame, kLongestFrame, "a frame has 14 to 1514", "one frame"}, frame, error);
}

// The library prints progress and failure lines on standard output; with
// --json they go to standard error, so that standard output holds the one
// JSON object.
class LibraryLinesAside {
 public:
  // Redirects the descriptor and not the stream, so that whatever is written to standard output
  // during the object's life is caught. Without --json it does nothing.
  explicit LibraryLinesAside(bool json) {
    if (!json) return;
    // Text already buffered belongs to the real standard output and has to leave before the
    // switch.
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    // When dup fails saved_ is -1 and the output stays where it was, since there would be no way
    // back.
    if (saved_ >= 0) ::dup2(STDERR_FILENO, STDOUT_FILENO);
  }
  ~LibraryLinesAside() {
    if (saved_ < 0) return;
    // The library's buffered lines must go out while the descriptor still points at standard
    // error; flushed after the switch back, they would land in front of the JSON object.
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  // A copy would restore and close the same descriptor a second time.
  LibraryLinesAside(const LibraryLinesAside&) = delete;
  LibraryLinesAside& operator=(const LibraryLinesAside&) = delete;

 private:
  int saved_ = -1;
};

// Progress of a long loop, on a terminal only.
void Progress(const char* what, unsigned done, unsigned total) {
  if (!::isatty(STDERR_FILENO)) return;
  // Draws every 64th step and the last: for a total of 200 at 64, 128, 192 and 200.
  if (done != total && done % 64 != 0) return;
  std::fprintf(stderr, "\r%s %u/%u%s", what, done, total, done == total ? "\n" : "");
}

void PrintData(const uint8_t* data, size_t count) {
  // Sixteen bytes a row behind a hexadecimal offset; the last row takes what is left, so 20 bytes
  // print as 16 and 4.
  for (size_t row = 0; row < count; row += 16) {
    std::printf("  %03zX: %s\n", row, HexBytes(data + row, count - row < 16 ? count - row : 16).c_str());
  }
}

// ------------------------------------------------------------------ frame

int FrameSend(const SharedOptions& options, const std::vector<uint8_t>& frame) {
  return WithSelectedAdapter("frame send", options, [&] {
    int sent = 0;
    {
      // The inner block ends the redirection before the result is printed. Without it the JSON
      // object would go to standard error too; the other commands here use the same pattern.
      LibraryLinesAside aside(options.json);
      sent = API_SendPacket(frame.data(), static_cast<int>(frame.size()));
    }
    if (sent != 1) {
      std::fprintf(stderr, "lanoric frame send: the frame was not written\n");
      return 1;
    }
    if (options.json) {
      PrintJson(Json{{"sent_bytes", frame.size()}});
    } else {
      std::printf("Frame of %zu bytes sent\n", frame.size());
    }
    return 0;
  });
}

// Rounds the timeout up to whole reads, with at least one: 1200 ms gives (1200 + 499) / 500 = 3
// reads, and the failure message names the 1500 ms those can take.
int FrameReceive(const SharedOptions& options, unsigned timeoutMs) {
  return WithSelectedAdapter("frame receive", options, [&] {
    // Each read waits up to 500 ms for a test frame.
    const unsigned reads = timeoutMs == 0 ? 1 : (timeoutMs + kReadTimeoutMs - 1) / kReadTimeoutMs;
    uint8_t data[kTestDataBytes] = {};
    int taken = 0;
    {
      LibraryLinesAside aside(options.json);
      // Ends at the first test frame, so a successful command need not use up the whole timeout.
      for (unsigned i = 0; i < reads && taken != 1; ++i) taken = DoReadProcData(data);
    }
    if (taken != 1) {
      std::fprintf(stderr, "lanoric frame receive: no test frame within %u ms\n", reads * kReadTimeoutMs);
      return 1;
    }
    if (options.json) {
      PrintJson(Json{{"data", HexBytes(data, sizeof data)}});
    } else {
      std::printf("Test frame received, %zu data bytes:\n", sizeof data);
      PrintData(data, sizeof data);
    }
    return 0;
  });
}

// Sends the same data count times and stops at the first exchange that is not intact. problem
// holds the failure as text and mismatch holds it for JSON; an empty problem is what marks success
// at the end.
int FrameExchange(const SharedOptions& options, unsigned count) {
  return WithSelectedAdapter("frame exchange", options, [&] {
    uint8_t sent[kTestDataBytes];
    // Byte k holds the value k, so each value from 0 to 255 occurs once and a shifted or lost byte
    // shows as a mismatch.
    for (size_t k = 0; k < sizeof sent; ++k) sent[k] = static_cast<uint8_t>(k);
    unsigned intact = 0;
    std::string problem;
    Json mismatch;
    for (unsigned n = 1; n <= count; ++n) {
      // Cleared for every exchange, so data from the previous one cannot pass for a fresh answer.
      uint8_t received[kTestDataBytes] = {};
      int wrote = 0, read = 0;
      {
        LibraryLinesAside aside(options.json);
        wrote = DoWriteProcData(sent);
        // Reads only after a successful write; otherwise a frame from elsewhere could be taken for
        // the answer.
        read = wrote == 1 ? DoReadProcData(received) : 0;
      }
      if (wrote != 1) {
        problem = "exchange " + std::to_string(n) + ": the frame was not written";
        mismatch = Json{{"exchange", n}, {"result", "not written"}};
        break;
      }
      if (read != 1) {
        problem = "exchange " + std::to_string(n) + ": no frame came back";
        mismatch = Json{{"exchange", n}, {"result", "no frame"}};
        break;
      }
      // The size itself, 256, means "no difference". The loop leaves as soon as a smaller index is
      // stored, so the first differing byte is the one reported.
      size_t first = sizeof sent;
      for (size_t k = 0; k < sizeof sent && first == sizeof sent; ++k) {
        if (received[k] != sent[k]) first = k;
      }
      if (first != sizeof sent) {
        char text[96];
        std::snprintf(text, sizeof text, "exchange %u: mismatch at byte %zu (sent 0x%02X, received 0x%02X)", n, first,
                      sent[first], received[first]);
        problem = text;
        mismatch = Json{{"exchange", n}, {"result", "mismatch"}, {"byte", first}, {"sent", sent[first]},
                        {"received", received[first]}};
        break;
      }
      // Reached only by an exchange that passed all three tests: a failure in exchange 5 leaves 4
      // here.
      ++intact;
      Progress("exchange", n, count);
    }
    if (options.json) {
      Json document{{"count", count}, {"intact", intact}};
      if (!problem.empty()) document["failure"] = mismatch;
      PrintJson(document);
    } else if (problem.empty()) {
      std::printf("%u of %u exchanges intact\n", intact, count);
    } else {
      std::printf("%s\n%u of %u exchanges intact\n", problem.c_str(), intact, count);
    }
    return problem.empty() ? 0 : 1;
  });
}

int FrameFilter(const SharedOptions& options) {
  return WithSelectedAdapter("frame filter", options, [&] {
    if (API_SetPktFilter() != 1) {
      std::fprintf(stderr, "lanoric frame filter: the receive filter was not set\n");
      return 1;
    }
    if (options.json) {
      PrintJson(Json{{"packet_filter", "directed, broadcast"}});
    } else {
      std::printf("Receive filter set: directed and broadcast frames\n");
    }
    return 0;
  });
}

// Only zero or nonzero matters for the text printed here; the value itself goes to the library
// unchanged.
int FrameWave(const SharedOptions& options, int pattern) {
  return WithSelectedAdapter("frame wave", options, [&] {
    int sent = 0;
    {
      LibraryLinesAside aside(options.json);
      sent = WAVSendPkt(pattern);
    }
    if (sent != 1) {
      std::fprintf(stderr, "lanoric frame wave: the frame was not written\n");
      return 1;
    }
    if (options.json) {
      PrintJson(Json{{"wave_frame", pattern != 0 ? "pattern" : "broadcast"}, {"sent_bytes", 1514}});
    } else {
      std::printf("Wave frame of 1514 bytes sent (%s)\n", pattern != 0 ? "pattern 00 01 02 ..." : "broadcast of FF");
    }
    return 0;
  });
}

// ------------------------------------------------------------------- peer

int PeerRequest(const SharedOptions& options, const std::vector<uint8_t>& mac) {
  return WithSelectedAdapter("peer request", options, [&] {
    uint8_t peer[6] = {};
    int kind = 0;
    int sent = 0, received = 0;
    {
      LibraryLinesAside aside(options.json);
      // Kind 1 is a request and kind 2 a reply, as the exchange in PeerAnswer shows.
      sent = API_PTSendPkt(1, mac.data());
      // Skipped when the request was not written, so the two failures get their own messages and
      // nobody waits for a reply to a request that never left.
      received = sent == 1 ? APT_PTRecvPkt(peer, &kind, 1) : 0;
    }
    if (sent != 1) {
      std::fprintf(stderr, "lanoric peer request: the request was not written\n");
      return 1;
    }
    if (received != 1) {
      std::fprintf(stderr, "lanoric peer request: no reply from %s\n", MacText(mac.data()).c_str());
      return 1;
    }
    if (options.json) {
      // Reports the address the receive call filled in, not the one typed by the user.
      PrintJson(Json{{"reply_from", MacText(peer)}});
    } else {
      std::printf("Reply from %s\n", MacText(peer).c_str());
    }
    return 0;
  });
}

// Answers requests until count of them are done, a receive brings nothing, or a reply cannot be
// written. Only answered requests count, so replies seen in between do not shorten the run.
int PeerAnswer(const SharedOptions& options, unsigned count) {
  return WithSelectedAdapter("peer answer", options, [&] {
    unsigned answered = 0;
    Json peers = Json::array();
    bool quiet = false;
    while (answered < count) {
      uint8_t peer[6] = {};
      int kind = 0;
      int received = 0, sent = 0;
      {
        LibraryLinesAside aside(options.json);
        received = APT_PTRecvPkt(peer, &kind, 0);
        // Answering only kind 1 keeps two answering stations from replying to each other's
        // replies.
        sent = received == 1 && kind == 1 ? API_PTSendPkt(2, peer) : 0;
      }
      if (received != 1) {
        // Silence ends the loop but not the report: the peers answered so far are still printed,
        // and the exit code is 1 because the count was not reached.
        quiet = true;
        break;
      }
      if (kind != 1) continue;  // a reply to someone else's request
      if (sent != 1) {
        std::fprintf(stderr, "lanoric peer answer: the reply to %s was not written\n", MacText(peer).c_str());
        return 1;
      }
      ++answered;
      peers.push_back(MacText(peer));
      // With standard error on a terminal the Progress counter takes the place of these lines;
      // otherwise Progress is silent and each peer gets a line.
      if (!options.json && !::isatty(STDERR_FILENO)) std::printf("Answered %s\n", MacText(peer).c_str());
      Progress("answered", answered, count);
    }
    if (options.json) {
      PrintJson(Json{{"answered", answered}, {"peers", peers}});
    } else {
      std::printf("%u of %u requests answered\n", answered, count);
    }
    if (quiet) std::fprintf(stderr, "lanoric peer answer: no request came within 1000 ms\n");
    return answered == count ? 0 : 1;
  });
}

// ------------------------------------------------------------------- wake

int WakeMagic(const SharedOptions& options, const std::vector<uint8_t>& mac) {
  return WithSelectedAdapter("wake magic", options, [&] {
    int sent = 0;
    {
      LibraryLinesAside aside(options.json);
      sent = API_SendMagicPacket(mac.data());
    }
    if (sent != 1) {
      std::fprintf(stderr, "lanoric wake magic: the magic packet was not written\n");
      return 1;
    }
    if (options.json) {
      PrintJson(Json{{"magic_packet_for", MacText(mac.data())}});
    } else {
      std::printf("Magic packet for %s sent\n", MacText(mac.data()).c_str());
    }
    return 0;
  });
}

// Takes the address twice: ip as the octets for the library, text as the user typed it for the
// output.
int WakeIp(const SharedOptions& options, const std::vector<unsigned char>& ip, const std::string& text) {
  return WithSelectedAdapter("wake ip", options, [&] {
    API_IPWakeUP(ip.data());  // always 1: ping is started and not waited for
    if (options.json) {
      PrintJson(Json{{"ping_started_for", text}});
    } else {
      std::printf("ping started for %s\n", text.c_str());
    }
    return 0;
  });
}

int WakeNetBios(const SharedOptions& options, const std::string& name) {
  return WithSelectedAdapter("wake netbios", options, [&] {
    {
      LibraryLinesAside aside(options.json);
      API_NetBIOSWakeUP(name.data(), static_cast<int>(name.size()));  // always 1
    }
    // The call above gets the whole name. This shortens only what is reported, to the 15
    // characters that count: a 20-character name is shown without its last five.
    const std::string used = name.substr(0, 15);
    if (options.json) {
      PrintJson(Json{{"netbios_name", used}});
    } else {
      std::printf("NetBIOS name-service frame for \"%s\" sent\n", used.c_str());
    }
    return 0;
  });
}

}  // namespace

// Sets up three commands with nested subcommands. Each callback sees which subcommand was parsed,
// checks its arguments and only then calls the function that selects the adapter, so a typing
// mistake is a usage error and touches no hardware.
void RegisterPacketCommands(CommandTable& commands) {
  struct Frame {
    // Borrowed pointers to subcommands owned by the parser. They are filled in after the callback
    // is made, which works because the callback runs only once parsing is done.
    CLI::App *send = nullptr, *receive = nullptr, *exchange = nullptr, *filter = nullptr, *wave = nullptr;
    std::string hex, file;
    unsigned timeoutMs = kReadTimeoutMs;
    unsigned count = 1;
    int pattern = 1;
  };
  // Shared with the callback, since the options are bound to its fields and outlive this function.
  auto frame = std::make_shared<Frame>();
  CLI::App& frameApp = commands.Add(
      "frame", "raw frames: send HEX|--file F, receive, exchange, filter, wave", AdapterUse::One,
      [frame](const SharedOptions& options) {
        if (frame->send->parsed()) {
          // The two are equal when both are missing or both are given, so this one test demands
          // exactly one source.
          if (frame->hex.empty() == frame->file.empty()) return UsageError("frame send", "give HEX or --file F");
          std::vector<uint8_t> bytes;
          if (!frame->file.empty()) {
            std::string error;
            if (!ReadFrameFile(frame->file, &bytes, &error)) return UsageError("frame send", error);
          } else {
            auto parsed = ParseHexBytes(frame->hex);
            if (!parsed) return UsageError("frame send", "\"" + frame->hex + "\" is not hexadecimal bytes");
            bytes = std::move(*parsed);
            // Typed frames get the length check here; frames from a file get the same limits in
            // ReadFrameFile.
            if (bytes.size() < kShortestFrame || bytes.size() > kLongestFrame) {
              return UsageError("frame send", "a frame has 14 to 1514 bytes, header included");
            }
          }
          return FrameSend(options, bytes);
        }
        if (frame->receive->parsed()) return FrameReceive(options, frame->timeoutMs);
        if (frame->exchange->parsed()) {
          // With a count of 0 the loop would not run and the command would report success without
          // an exchange.
          if (frame->count == 0) return UsageError("frame exchange", "--count is at least 1");
          return FrameExchange(options, frame->count);
        }
        if (frame->filter->parsed()) return FrameFilter(options);
        if (frame->wave->parsed()) return FrameWave(options, frame->pattern);
        // Reached when no subcommand was named; the parser does not demand one.
        return UsageError("frame", "name send, receive, exchange, filter or wave");
      });
  frame->send = frameApp.add_subcommand("send", "write one whole frame (header included, 14 to 1514 bytes)");
  frame->send->add_option("HEX", frame->hex, "the frame as hexadecimal bytes");
  frame->send->add_option("--file", frame->file, "a regular file holding the frame");
  frame->receive = frameApp.add_subcommand("receive", "wait for a test frame and show its 256 data bytes");
  frame->receive->add_option("--timeout", frame->timeoutMs, "milliseconds to wait (in reads of 500 ms)");
  frame->exchange = frameApp.add_subcommand("exchange", "send the short test frame and check what comes back");
  frame->exchange->add_option("--count", frame->count, "exchanges to run");
  frame->filter = frameApp.add_subcommand("filter", "set the receive filter to directed and broadcast frames");
  frame->wave = frameApp.add_subcommand("wave", "send the 1514-byte wave frame");
  frame->wave->add_option("--pattern", frame->pattern, "nonzero: the 00 01 02 ... pattern; 0: broadcast of FF");
  // Lets a subcommand pass options it does not know up to its parent, so shared options such as
  // --json may also stand behind "frame send".
  for (CLI::App* app : {frame->send, frame->receive, frame->exchange, frame->filter, frame->wave}) app->fallthrough();

  struct Peer {
    CLI::App *request = nullptr, *answer = nullptr;
    std::string mac;
    unsigned count = 1;
  };
  auto peer = std::make_shared<Peer>();
  CLI::App& peerApp = commands.Add("peer", "the peer test: request MAC, answer", AdapterUse::One,
                                   [peer](const SharedOptions& options) {
                                     if (peer->request->parsed()) {
                                       // The option accepts any text; the form of the address is
                                       // checked here, before PeerRequest opens the adapter.
                                       auto mac = ParseMacAddress(peer->mac);
                                       if (!mac) return UsageError("peer request", "\"" + peer->mac +
                                                                                       "\" is not a MAC address");
                                       return PeerRequest(options, *mac);
                                     }
                                     if (peer->answer->parsed()) {
                                       // PeerAnswer would otherwise finish at once and claim
                                       // success with 0 of 0 requests.
                                       if (peer->count == 0) return UsageError("peer answer", "--count is at least 1");
                                       return PeerAnswer(options, peer->count);
                                     }
                                     return UsageError("peer", "name request or answer");
                                   });
  peer->request = peerApp.add_subcommand("request", "send a peer test request to MAC and wait for its reply");
  peer->request->add_option("MAC", peer->mac, "xx:xx:xx:xx:xx:xx")->required();
  peer->answer = peerApp.add_subcommand("answer", "answer peer test requests");
  peer->answer->add_option("--count", peer->count, "requests to answer");
  for (CLI::App* app : {peer->request, peer->answer}) app->fallthrough();

  struct Wake {
    CLI::App *magic = nullptr, *ip = nullptr, *netbios = nullptr;
    // One field serves all three subcommands; the callback reads it as a MAC address, an IPv4
    // address or a name, depending on which of them was parsed.
    std::string argument;
  };
  auto wake = std::make_shared<Wake>();
  CLI::App& wakeApp = commands.Add(
      "wake", "wake-up senders: magic MAC, ip A.B.C.D, netbios NAME", AdapterUse::One,
      [wake](const SharedOptions& options) {
        if (wake->magic->parsed()) {
          auto mac = ParseMacAddress(wake->argument);
          if (!mac) return UsageError("wake magic", "\"" + wake->argument + "\" is not a MAC address");
          return WakeMagic(options, *mac);
        }
        if (wake->ip->parsed()) {
          auto ip = ParseIpv4(wake->argument);
          if (!ip) return UsageError("wake ip", "\"" + wake->argument + "\" is not an IPv4 address A.B.C.D");
          return WakeIp(options, *ip, wake->argument);
        }
        if (wake->netbios->parsed()) {
          // required() only ensures that the argument is there; an empty quoted string still gets
          // through and is refused here.
          if (wake->argument.empty()) return UsageError("wake netbios", "name a NetBIOS name");
          return WakeNetBios(options, wake->argument);
        }
        return UsageError("wake", "name magic, ip or netbios");
      });
  wake->magic = wakeApp.add_subcommand("magic", "send a magic packet for MAC");
  wake->magic->add_option("MAC", wake->argument, "xx:xx:xx:xx:xx:xx")->required();
  wake->ip = wakeApp.add_subcommand("ip", "start ping once for A.B.C.D");
  wake->ip->add_option("ADDRESS", wake->argument, "A.B.C.D")->required();
  wake->netbios = wakeApp.add_subcommand("netbios", "send the NetBIOS name-service frame for NAME (15 characters count)");
  wake->netbios->add_option("NAME", wake->argument, "the NetBIOS name")->required();
  // As for frame and peer, this lets the shared options follow the subcommand's name.
  for (CLI::App* app : {wake->magic, wake->ip, wake->netbios}) app->fallthrough();
}

}  // namespace cli
