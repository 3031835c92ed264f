// Maintenance commands: installing the vendor's drivers, switching the
// power-saving settings off and back on, and the MD5 digest of a text, of
// bytes or of a file.
#include <cctype>
#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "cli/command.h"
#include "cli/output.h"

namespace cli {

namespace {

// ---------------------------------------------------------------- install
struct InstallArgs {
  std::string driver;
};

// Picks one of three library entry points by name. Whatever is neither "protocol" nor "vlan" falls
// through to the team driver, so the IsMember check in RegisterMaintenanceCommands is what keeps a
// misspelt name from starting a team install.
int Install(const InstallArgs& args, const SharedOptions& options) {
  int (*install)() = args.driver == "protocol" ? API_InstallProtDrv
                     : args.driver == "vlan"   ? API_InstallVLANDrv
                                               : API_InstallTeamDrv;
  install();
  // Only the protocol driver can be checked from here: it answers when it
  // runs.
  const bool checked = args.driver == "protocol";
  // The short circuit leaves API_CheckProtDrvInst uncalled for vlan and team; their output says
  // nothing about a running state.
  const bool running = checked && API_CheckProtDrvInst() == 1;
  if (options.json) {
    Json document{{"driver", args.driver}, {"started", true}};
    if (checked) document["protocol_driver_running"] = running;
    PrintJson(document);
  } else {
    std::printf("Started the bind tool's install command for the %s driver.\n", args.driver.c_str());
    if (checked) std::printf("Protocol driver:     %s\n", running ? "running" : "not running");
  }
  // Reads as (!checked || running) ? 0 : 1. vlan and team therefore end with 0 once started, while
  // protocol ends with 0 only when the driver answered.
  return !checked || running ? 0 : 1;
}

// ----------------------------------------------------------- power saving
struct PowerArgs {
  std::string action;
  std::string id;
  // Stays empty when the argument is not given, which is how Power tells the two actions' argument
  // lists apart.
  std::string states;
};

// The order is that of the slots in the library's state array and of the digits in STATES: the
// text "102" means EEE 1, green 0, RSS 2.
constexpr const char* kSettingNames[LANORIC_POWER_SAVING_STATES] = {"EEE", "green", "RSS"};
// Lies outside the states 0 to 2, so a slot that still holds it after the call was not written by
// the library.
constexpr uint8_t kNotRecorded = 0xFF;

// Widens char by char without decoding, which is exact for ASCII text such as a PCI instance id.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

const char* StateText(uint8_t state) {
  switch (state) {
    case 0:
      return "was off, set to 0";
    case 1:
      return "was on, switched off";
    case 2:
      return "not set, left alone";
    default:
      return "unknown";
  }
}

// Switches the settings off and hands the earlier states back as three digits. Those digits are
// printed and not stored, so the caller has to keep them for PowerRestore.
int PowerOff(const PowerArgs& args, const SharedOptions& options) {
  uint8_t saved[LANORIC_POWER_SAVING_STATES] = {kNotRecorded, kNotRecorded, kNotRecorded};
  const std::u16string id = Wide(args.id);
  if (API_DisableSaveElectric(reinterpret_cast<const LanoricWChar*>(id.c_str()), saved) != 1) {
    std::fprintf(stderr, "lanoric power off: the identifier was refused\n");
    return 1;
  }
  // The call can succeed although no device matched. Slot 0 still holding the marker shows that
  // case, and it has to be caught before the states are turned into digits.
  if (saved[0] == kNotRecorded) {
    std::fprintf(stderr, "lanoric power off: no present device's identifier begins with %s\n", args.id.c_str());
    return 1;
  }
  std::string states;
  // Saved values 1, 0, 2 become the text "102", the form PowerRestore takes back.
  for (uint8_t state : saved) states.push_back(static_cast<char>('0' + state));
  if (options.json) {
    Json settings = Json::object();
    for (int slot = 0; slot < LANORIC_POWER_SAVING_STATES; ++slot) settings[kSettingNames[slot]] = saved[slot];
    PrintJson(Json{{"id", args.id}, {"settings", settings}, {"states", states}});
    return 0;
  }
  for (int slot = 0; slot < LANORIC_POWER_SAVING_STATES; ++slot) {
    std::printf("%-6s %s\n", kSettingNames[slot], StateText(saved[slot]));
  }
  std::printf("Saved states: %s (restore with: lanoric power restore %s %s)\n", states.c_str(), args.id.c_str(),
              states.c_str());
  return 0;
}

int PowerRestore(const PowerArgs& args, const SharedOptions& options) {
  // Both tests come before the digits are converted: they keep the loop below inside the string
  // and each slot within 0 to 2. "10" and "1023" fail on length, "10x" on its last character.
  if (args.states.size() != LANORIC_POWER_SAVING_STATES ||
      args.states.find_first_not_of("012") != std::string::npos) {
    return UsageError("power restore", "STATES is three digits 0, 1 or 2, as power off printed them");
  }
  uint8_t saved[LANORIC_POWER_SAVING_STATES];
  for (int slot = 0; slot < LANORIC_POWER_SAVING_STATES; ++slot) saved[slot] = static_cast<uint8_t>(args.states[slot] - '0');
  const std::u16string id = Wide(args.id);
  if (API_RecoverySaveElectric(reinterpret_cast<const LanoricWChar*>(id.c_str()), saved) != 1) {
    std::fprintf(stderr, "lanoric power restore: the identifier was refused\n");
    return 1;
  }
  if (options.json) {
    PrintJson(Json{{"id", args.id}, {"states", args.states}, {"restored", true}});
  } else {
    std::printf("Restored the power-saving settings of %s from %s.\n", args.id.c_str(), args.states.c_str());
  }
  return 0;
}

// Both actions share one set of positional arguments, so the parser has to leave STATES optional.
// Whether it must be absent (off) or present (restore) is settled here, before any device is
// touched.
int Power(const PowerArgs& args, const SharedOptions& options) {
  if (args.action == "off") {
    if (!args.states.empty()) return UsageError("power off", "takes no STATES");
    return PowerOff(args, options);
  }
  if (args.states.empty()) return UsageError("power restore", "needs the STATES power off printed");
  return PowerRestore(args, options);
}

// ----------------------------------------------------------------- digest
struct Md5Args {
  std::string text;
  std::string hex;
  std::string file;
  // An empty text is valid input with a digest of its own, so an empty string cannot stand for
  // "not given"; this flag records that the argument was there.
  bool textGiven = false;
};

// Drops the separators first and pairs the digits afterwards, so separators may stand anywhere:
// "0:0f-f" gives the digits 00ff and the bytes 00 FF. An odd number of digits is refused, and text
// made of separators alone succeeds with no bytes.
bool ParseHex(const std::string& text, std::vector<uint8_t>* bytes) {
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '-' || c == ',') continue;
    // The cast matters because isxdigit is undefined for negative values, which a plain char above
    // 0x7F can have.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits.push_back(c);
  }
  if (digits.size() % 2 != 0) return false;
  for (size_t i = 0; i < digits.size(); i += 2) {
    // stoul cannot throw here: both characters passed isxdigit, and two digits give at most 255.
    bytes->push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return true;
}

int Md5(const Md5Args& args, const SharedOptions& options) {
  // Counts the input forms in use. An empty TEXT counts as given, while an empty --hex or --file
  // value counts as absent.
  const int forms = (args.textGiven ? 1 : 0) + (args.hex.empty() ? 0 : 1) + (args.file.empty() ? 0 : 1);
  if (forms != 1) return UsageError("md5", "give exactly one of TEXT, --hex BYTES or --file F");
  std::vector<uint8_t> bytes;
  if (args.textGiven) {
    bytes.assign(args.text.begin(), args.text.end());
  } else if (!args.hex.empty()) {
    if (!ParseHex(args.hex, &bytes)) return UsageError("md5", "--hex takes pairs of hexadecimal digits");
  } else {
    std::ifstream file(args.file, std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "lanoric md5: %s cannot be read\n", args.file.c_str());
      return 1;
    }
    // Stream buffer iterators take every byte, white space included; formatted reading would skip
    // blanks and change the digest.
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    // The library takes the length as an int, so a file above INT_MAX bytes is refused before the
    // cast below could change its size.
    if (file.bad() || bytes.size() > static_cast<size_t>(INT_MAX)) {
      std::fprintf(stderr, "lanoric md5: %s cannot be read whole\n", args.file.c_str());
      return 1;
    }
  }
  const int length = static_cast<int>(bytes.size());
  // An MD5 digest is 16 bytes, hence 32 hexadecimal digits and a terminating zero.
  LanoricWChar digest[33] = {};
  if (API_Encrypt2Hash(bytes.data(), &length, digest) != 1) {
    std::fprintf(stderr, "lanoric md5: the cryptographic provider failed\n");
    return 1;
  }
  const std::string text = Utf8FromWide(digest, 33);
  if (options.json) {
    PrintJson(Json{{"md5", text}, {"bytes", bytes.size()}});
  } else {
    std::printf("%s\n", text.c_str());
  }
  return 0;
}

}  // namespace

// Each command keeps its arguments in a shared struct. The parser writes into the fields after
// this function has returned and the callback reads them later; the callback's copy of the pointer
// keeps the struct alive until then.
void RegisterMaintenanceCommands(CommandTable& commands) {
  auto install = std::make_shared<InstallArgs>();
  CLI::App& installApp = commands.Add("install", "install the vendor's protocol, VLAN or team driver from the INF "
                                                 "files beside this program",
                                      AdapterUse::None,
                                      [install](const SharedOptions& options) { return Install(*install, options); });
  installApp.add_option("driver", install->driver, "protocol, vlan or team")
      ->required()
      ->check(CLI::IsMember({"protocol", "vlan", "team"}));

  auto power = std::make_shared<PowerArgs>();
  CLI::App& powerApp =
      commands.Add("power", "switch the EEE, green and RSS settings of matching devices off, or restore them",
                   AdapterUse::None, [power](const SharedOptions& options) { return Power(*power, options); });
  powerApp.add_option("action", power->action, "off or restore")->required()->check(CLI::IsMember({"off", "restore"}));
  powerApp.add_option("id", power->id, "the start of the devices' instance id (PCI\\VEN_...)")->required();
  powerApp.add_option("states", power->states, "restore: the three digits power off printed");

  auto md5 = std::make_shared<Md5Args>();
  CLI::App& md5App = commands.Add("md5", "the MD5 digest of a text, of bytes or of a file", AdapterUse::None,
                                  [md5](const SharedOptions& options) { return Md5(*md5, options); });
  // The each() callback runs when a value is taken, even an empty one, and so sets the flag that
  // Md5 counts.
  md5App.add_option("text", md5->text, "the text (its bytes as given)")->each([md5](const std::string&) {
    md5->textGiven = true;
  });
  md5App.add_option("--hex", md5->hex, "bytes in hexadecimal (00ff10, or with blanks or colons)");
  md5App.add_option("--file", md5->file, "a file's bytes");
}

}  // namespace cli
