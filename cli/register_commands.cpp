// Register commands: read and write MAC, PCI configuration, extended and
// OCP registers, dump the register file, and tell the chip.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "cli/adapter_id.h"
#include "cli/command.h"
#include "cli/output.h"

namespace cli {

namespace {

// The MAC registers with a meaning of their own.
struct RegisterName {
  // Lookups match this offset exactly; an address inside a wider register finds no name.
  uint32_t offset;
  const char* name;
};
// These names only label output. An offset absent from the table can still be read or written.
constexpr RegisterName kMacRegisterNames[] = {
    {0x00, "MAC address"},
    {0x38, "software interrupt trigger"},
    {0x3C, "interrupt mask"},
    {0x3E, "interrupt status"},
    {0x40, "chip version and loopback"},
    {0x44, "EEPROM address-width strap"},
    {0x50, "EEPROM command"},
    {0x6C, "link status"},
    {0x70, "extended register data"},
    {0x74, "extended register command"},
    {0xB0, "MAC OCP window"},
    {0xB8, "PHY OCP window"},
    {0xF1, "chip configuration"},
    {0xFF, "software interrupt trigger (newer chips)"},
};
constexpr RegisterName kPciNames[] = {
    {0x00, "vendor id"},      {0x02, "device id"},     {0x04, "command"},          {0x06, "status"},
    {0x08, "revision"},       {0x2C, "subsystem vendor"}, {0x2E, "subsystem id"},  {0x34, "capabilities"},
    {0x40, "PCI Express capability"},                  {0x50, "link control"},     {0x52, "link status"},
};

// The array size is deduced, so entries can be added to either table without changing a count.
template <size_t N>
const char* NameOf(const RegisterName (&names)[N], uint32_t offset) {
  for (const RegisterName& entry : names) {
    if (entry.offset == offset) return entry.name;
  }
  return "";
}

// The chosen space decides the access function, the permitted widths and the offset limit. Mac
// applies when no flag is given.
enum class Space { Mac, Pci, Ext, Ocp, Usb };

// The same words appear in the text output, the JSON and the error messages, and match the option
// names where there is one.
const char* SpaceName(Space space) {
  switch (space) {
    case Space::Pci:
      return "pci";
    case Space::Ext:
      return "ext";
    case Space::Ocp:
      return "ocp";
    case Space::Usb:
      return "usb";
    default:
      return "mac";
  }
}

// Only the MAC and PCI spaces have name tables; the others get an empty name.
const char* NameIn(Space space, uint32_t offset) {
  if (space == Space::Mac) return NameOf(kMacRegisterNames, offset);
  if (space == Space::Pci) return NameOf(kPciNames, offset);
  return "";
}

// Opens the channel and selects the adapter (index 0 unless --adapter).
bool SelectCurrent(const SharedOptions& options, const std::string& command) {
  AdapterId id;
  if (options.adapter) {
    id = *options.adapter;
  } else {
    std::string error;
    // The result is dereferenced unchecked, so this depends on ParseAdapterId accepting "0".
    id = *ParseAdapterId("0", &error);
  }
  if (!API_Open()) {
    std::fprintf(stderr, "lanoric: the protocol driver cannot be opened\n");
    return false;
  }
  if (SelectAdapter(id) != 1) {
    // A failed selection closes the channel here. Callers therefore call API_Close only after this
    // function returned true.
    API_Close();
    std::fprintf(stderr, "lanoric %s: adapter %s cannot be selected\n", command.c_str(), id.text.c_str());
    return false;
  }
  return true;
}

// Needs a selected adapter and a width that RegCommand has already checked. An empty result means
// the read failed.
std::optional<uint32_t> ReadIn(Space space, uint32_t offset, uint32_t width) {
  switch (space) {
    case Space::Mac: {
      // Starts at zero so that bytes a narrow read does not fill stay zero.
      uint32_t value = 0;
      if (GetMacReg(offset, width, &value) != 1) return std::nullopt;
      return value;
    }
    case Space::Pci: {
      uint8_t bytes[LANORIC_PCI_CONFIG_BYTES];
      // The bounds check must come before the copy below. The whole configuration space is fetched
      // even for a single register.
      if (offset + width > sizeof bytes || GetPciConfigSpace(bytes) != 1) return std::nullopt;
      uint32_t value = 0;
      // On a little-endian machine the copied bytes land in the low end of the value: width 2 at
      // offset 0 gives the vendor id with the upper half zero.
      std::memcpy(&value, bytes + offset, width);
      return value;
    }
    case Space::Ext:
      return ReadExtMacReg(offset);
    case Space::Ocp:
      // This path cannot report a failure; whatever the call returns is taken as the register's
      // value.
      return static_cast<uint32_t>(ReadMacOCP(offset));
    case Space::Usb: {
      RegisterRequest request{offset, width, 0};
      if (API_ReadUSBRegister(&request) != 1) return std::nullopt;
      // Narrow results are masked to their width, 0xFF for 1 byte and 0xFFFF for 2. Width 4 is
      // handled apart because shifting a 32-bit value by 32 is undefined.
      return width == 4 ? request.Value : request.Value & ((1u << (8 * width)) - 1);
    }
  }
  return std::nullopt;
}

// Expects the same preparation as ReadIn. True means the call reported success, not that the
// register now holds the value; RegCommand reads it back to show that.
bool WriteIn(Space space, uint32_t offset, uint32_t width, uint32_t value) {
  switch (space) {
    case Space::Mac:
      return WriteMacReg(static_cast<int>(offset), static_cast<int>(width), &value) == 1;
    case Space::Pci:
      return WritePciConfigSpace(static_cast<int>(offset), static_cast<int>(width), static_cast<int>(value)) == 1;
    case Space::Ext:
      return WriteExtMacReg(static_cast<int>(offset), static_cast<int>(value)) == 1;
    case Space::Usb: {
      RegisterRequest request{offset, width, value};
      return API_WriteUSBRegister(&request) == 1;
    }
    // RegCommand turns away OCP writes before selecting an adapter, so this case is only a
    // fallback.
    case Space::Ocp:
      break;
  }
  return false;
}

// The width is in bytes and each byte takes two digits, so 0x3C with width 2 becomes 0x003C. The
// longest result, 0x and eight digits, fits the buffer.
std::string Hex(uint32_t value, uint32_t width) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", static_cast<int>(width * 2), value);
  return text;
}

// The read and write subcommands share the flags and words, which works because only one
// subcommand is accepted per run. The CLI::App pointers are not owned; they are set at
// registration and later tell which subcommand was parsed.
struct RegArguments {
  bool pci = false, ext = false, ocp = false, usb = false;
  std::vector<std::string> words;  // OFFSET [WIDTH] [VALUE]
  CLI::App* read = nullptr;
  CLI::App* write = nullptr;
  CLI::App* dump = nullptr;
};

// Base 0 lets the prefix choose the notation: 0x10 is 16, 10 is ten and 010 is octal 8.
std::optional<uint32_t> Number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so an old error would
  // otherwise reject a good number.
  errno = 0;
  unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  // Trailing characters, as in 12x, leave end short of the terminator. The minus sign needs its
  // own test because strtoull accepts it and wraps the result, which could land within 32 bits.
  if (errno != 0 || *end != 0 || value > 0xFFFFFFFFull || text[0] == '-') return std::nullopt;
  return static_cast<uint32_t>(value);
}

// Collects both register sets first and closes the channel before formatting. The exit code is 0
// if at least one set was read.
int DumpRegisters(const SharedOptions& options) {
  if (!SelectCurrent(options, "reg dump")) return 1;
  uint8_t mac[256] = {};
  bool macOk = true;
  for (uint32_t offset = 0; offset < sizeof mac; offset += 4) {
    // One failed read out of the 64 marks the whole MAC block as unreadable, since the output has
    // no way to mark single gaps.
    if (GetMacReg(offset, 4, mac + offset) != 1) macOk = false;
  }
  uint8_t pci[LANORIC_PCI_CONFIG_BYTES] = {};
  const bool pciOk = GetPciConfigSpace(pci) == 1;
  API_Close();
  // Gives two lowercase digits per byte without separators, so the 256 MAC bytes become 512
  // characters.
  auto hexBytes = [](const uint8_t* bytes, size_t count) {
    std::string text;
    char pair[4];
    for (size_t i = 0; i < count; ++i) {
      std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
      text += pair;
    }
    return text;
  };
  if (options.json) {
    Json doc{{"mac", macOk ? Json(hexBytes(mac, sizeof mac)) : Json(nullptr)},
             {"pci", pciOk ? Json(hexBytes(pci, sizeof pci)) : Json(nullptr)}};
    PrintJson(doc);
    return macOk || pciOk ? 0 : 1;
  }
  // Prints 16 rows of 16 bytes with a wider gap before the ninth. The row count is fixed, so a
  // buffer passed as readable must hold at least 256 bytes.
  auto dump = [](const char* title, const uint8_t* bytes, bool ok) {
    std::printf("%s\n", title);
    if (!ok) {
      std::printf("  (cannot be read)\n");
      return;
    }
    for (uint32_t line = 0; line < 256; line += 16) {
      std::printf("  %02X:", line);
      for (uint32_t i = 0; i < 16; ++i) std::printf("%s%02X", i == 8 ? "  " : " ", bytes[line + i]);
      std::printf("\n");
    }
  };
  dump("MAC registers", mac, macOk);
  dump("PCI configuration space", pci, pciOk);
  return macOk || pciOk ? 0 : 1;
}

// All arguments are checked before the adapter is selected, so a usage error never touches the
// hardware. After that the order is read, optional write and read back, close, then report.
int RegCommand(const SharedOptions& options, const RegArguments& arguments) {
  if (arguments.dump->parsed()) return DumpRegisters(options);
  const bool write = arguments.write->parsed();
  const std::string command = write ? "reg write" : "reg read";
  if (!arguments.read->parsed() && !write) return UsageError("reg", "name a subcommand: read, write or dump");
  // Each flag counts as 0 or 1, so a sum above 1 means that two spaces were named.
  if (arguments.pci + arguments.ext + arguments.ocp + arguments.usb > 1) {
    return UsageError(command, "name one of --pci, --ext, --ocp, --usb");
  }
  const Space space = arguments.pci   ? Space::Pci
                      : arguments.ext ? Space::Ext
                      : arguments.ocp ? Space::Ocp
                      : arguments.usb ? Space::Usb
                                      : Space::Mac;
  if (write && space == Space::Ocp) return UsageError(command, "OCP registers are read-only here");
  const auto& words = arguments.words;
  // The two counts differ by the optional WIDTH.
  const size_t least = write ? 2 : 1, most = write ? 3 : 2;
  if (words.size() < least || words.size() > most) {
    return UsageError(command, write ? "expected OFFSET [WIDTH] VALUE" : "expected OFFSET [WIDTH]");
  }
  std::vector<uint32_t> numbers;
  for (const std::string& word : words) {
    auto number = Number(word);
    if (!number) return UsageError(command, "not a number: " + word);
    numbers.push_back(*number);
  }
  const uint32_t offset = numbers[0];
  // Only the word count tells WIDTH from VALUE. For a write, "0x50 0x80" is offset and value with
  // width 4, while "0x50 1 0x80" is a 1-byte write.
  const bool widthGiven = words.size() == most;
  uint32_t width = widthGiven ? numbers[1] : (space == Space::Ocp ? 2 : 4);
  if (space == Space::Ocp) {
    if (width != 2) return UsageError(command, "OCP registers are 2 bytes wide");
  } else if (space == Space::Ext) {
    if (width != 4) return UsageError(command, "extended registers are 4 bytes wide");
  } else if (width != 1 && width != 2 && width != 4) {
    return UsageError(command, "WIDTH is 1, 2 or 4");
  }
  // MAC, PCI and USB offsets end at 256, extended ones at 0x1000 and OCP ones at 0x20000.
  const uint32_t limit = space == Space::Mac || space == Space::Pci || space == Space::Usb ? 256 : space == Space::Ext ? 0x1000 : 0x20000;
  // For the 256-byte spaces the whole access must fit: width 4 at 0xFC ends at 256 and passes, at
  // 0xFE it would end at 258. Testing the offset first keeps the sum from wrapping around.
  if (offset >= limit || (space != Space::Ocp && space != Space::Ext && offset + width > limit)) {
    return UsageError(command, "OFFSET is outside the " + std::string(SpaceName(space)) + " registers");
  }
  // VALUE is the last word whether or not WIDTH was given.
  const uint32_t value = write ? numbers.back() : 0;
  // For width 1, 0x1FF shifted right by 8 leaves 1 and is refused. Width 4 is skipped because
  // every 32-bit number fits and a shift by 32 would be undefined.
  if (write && width < 4 && value >> (8 * width) != 0) return UsageError(command, "VALUE does not fit WIDTH");
  if (!SelectCurrent(options, command)) return 1;
  // A failed first read does not stop a write; the old value is then shown as unknown.
  const std::optional<uint32_t> before = ReadIn(space, offset, width);
  bool written = false;
  std::optional<uint32_t> after = before;
  if (write) {
    written = WriteIn(space, offset, width, value);
    // Read back even after a failed write, so the JSON output can still show the register's
    // present state.
    after = ReadIn(space, offset, width);
  }
  API_Close();
  const char* name = NameIn(space, offset);
  if (options.json) {
    Json doc{{"space", SpaceName(space)}, {"offset", offset}, {"width", width}, {"name", name}};
    if (write) {
      doc["before"] = before ? Json(*before) : Json(nullptr);
      doc["written"] = value;
      doc["ok"] = written;
      doc["after"] = after ? Json(*after) : Json(nullptr);
    } else {
      doc["value"] = before ? Json(*before) : Json(nullptr);
    }
    PrintJson(doc);
  } else if (write) {
    if (written) {
      // The offset is printed with four digits whatever the access width, and a value that could
      // not be read appears as a question mark.
      std::printf("%s %s %-28s %s -> %s (wrote %s)\n", SpaceName(space), Hex(offset, 2).c_str(), name,
                  before ? Hex(*before, width).c_str() : "?", after ? Hex(*after, width).c_str() : "?",
                  Hex(value, width).c_str());
    } else {
      std::fprintf(stderr, "lanoric %s: %s register %s was not written\n", command.c_str(), SpaceName(space),
                   Hex(offset, 2).c_str());
    }
  } else if (before) {
    std::printf("%s %s %-28s %s\n", SpaceName(space), Hex(offset, 2).c_str(), name, Hex(*before, width).c_str());
  } else {
    std::fprintf(stderr, "lanoric %s: %s register %s cannot be read\n", command.c_str(), SpaceName(space),
                 Hex(offset, 2).c_str());
  }
  // A write is judged by the write call alone. A failed read before or after it does not change
  // the exit code.
  return (write ? written : before.has_value()) ? 0 : 1;
}

// The gigabit class the speed functions give a chip type.
int GigabitClass(int chip) {
  // Types outside 1 to 64 have no class and give 0. The listed exceptions must be tested before
  // the final return: 27 gives 3, but 47 gives 2.
  if (chip < 1 || chip > 64) return 0;
  if (chip <= 6) return 1;
  if (chip <= 26 || chip == 47 || chip == 48 || chip == 59 || chip == 63 || chip == 64) return 2;
  return 3;
}

// Gathers everything while the channel is open and closes it before printing. An unknown chip type
// is reported as such and still ends with 0.
int ChipCommand(const SharedOptions& options) {
  if (!SelectCurrent(options, "chip")) return 1;
  const int chip = GetChipType();
  // Zeroed so that the text listing below has defined values even if the status call fills nothing
  // in.
  EeeStatus eee{};
  const int eeeRead = GetEEEStatus(&eee);
  const int lpi = AssertLPI(0);
  API_Close();
  const int cls = GigabitClass(chip);
  // Classes 1 and 3 share the name gigabit, so the number is printed beside it to tell them apart.
  const char* className = cls == 0 ? "unknown" : cls == 2 ? "10/100" : "gigabit";
  if (options.json) {
    Json doc{{"chip_type", chip}, {"class", cls}, {"class_name", className}, {"lpi", lpi == 1}};
    // The JSON leaves out the eee object when the status could not be read.
    if (eeeRead) {
      doc["eee"] = Json{{"tx_lpi_received", eee.TxLpiReceived},     {"rx_lpi_received", eee.RxLpiReceived},
                        {"tx_lpi_indication", eee.TxLpiIndication}, {"rx_lpi_indication", eee.RxLpiIndication},
                        {"eee_1000_advertised", eee.Eee1000Advertised}, {"eee_100_advertised", eee.Eee100Advertised},
                        {"wake_error_count", eee.WakeErrorCount},   {"partner_eee_1000", eee.PartnerEee1000},
                        {"partner_eee_100", eee.PartnerEee100}};
    }
    PrintJson(doc);
    return 0;
  }
  std::printf("%-24s %d%s\n", "chip type", chip, chip == 0 ? " (unknown)" : "");
  std::printf("%-24s %d (%s)\n", "class", cls, className);
  std::printf("%-24s %s\n", "low-power idle", lpi == 1 ? "on" : "off");
  std::printf("EEE status\n");
  // Pairs each label with its value so that one loop prints them all in the same layout.
  const struct {
    const char* name;
    uint16_t value;
  } fields[] = {{"transmit LPI received", eee.TxLpiReceived},   {"receive LPI received", eee.RxLpiReceived},
                {"transmit LPI indication", eee.TxLpiIndication}, {"receive LPI indication", eee.RxLpiIndication},
                {"1000BASE-T EEE", eee.Eee1000Advertised},     {"100BASE-TX EEE", eee.Eee100Advertised},
                {"wake error count", eee.WakeErrorCount},       {"partner 1000BASE-T EEE", eee.PartnerEee1000},
                {"partner 100BASE-TX EEE", eee.PartnerEee100}};
  for (const auto& field : fields) std::printf("  %-24s %u\n", field.name, field.value);
  return 0;
}

}  // namespace

void RegisterRegisterCommands(CommandTable& commands) {
  // Shared with the callback, because the parser writes into these fields after this function has
  // returned.
  auto arguments = std::make_shared<RegArguments>();
  CLI::App& reg = commands.Add("reg", "read, write or dump the adapter's registers", AdapterUse::One,
                               [arguments](const SharedOptions& options) { return RegCommand(options, *arguments); });
  reg.require_subcommand(1);
  // Both subcommands get their own flags bound to the same fields, so RegCommand need not care
  // which one was used.
  auto spaces = [&](CLI::App* app) {
    app->add_flag("--pci", arguments->pci, "PCI configuration space");
    app->add_flag("--ext", arguments->ext, "extended MAC registers (4 bytes wide)");
    app->add_flag("--ocp", arguments->ocp, "MAC OCP registers (2 bytes wide, read only)");
    app->add_flag("--usb", arguments->usb, "the USB adapter's registers (1, 2 or 4 bytes wide)");
  };
  // The pointer is kept so that RegCommand can ask which subcommand was parsed.
  arguments->read = reg.add_subcommand("read", "read a register: OFFSET [WIDTH] (WIDTH 1, 2 or 4, default 4)");
  spaces(arguments->read);
  // The parser limits the number of words here; their meaning and ranges are left to RegCommand.
  arguments->read->add_option("OFFSET WIDTH", arguments->words, "offset and width")->expected(1, 2);
  arguments->write = reg.add_subcommand("write", "write a register: OFFSET [WIDTH] VALUE, and show the change");
  spaces(arguments->write);
  arguments->write->add_option("OFFSET WIDTH VALUE", arguments->words, "offset, width and value")->expected(2, 3);
  arguments->dump = reg.add_subcommand("dump", "hex dump of the MAC registers and the PCI configuration space");

  // The command takes no arguments of its own, so the function is passed directly without a shared
  // object.
  commands.Add("chip", "the chip type, its class, EEE status and low-power idle", AdapterUse::One, ChipCommand);
}

}  // namespace cli
