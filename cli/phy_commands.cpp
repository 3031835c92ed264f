// PHY commands: read, write and dump the PHY registers of an adapter.
#include <cstdio>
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

// Reads, writes or dumps PHY registers addressed by page and register number. The registered
// callback receives the parsed words through a shared argument object, picks the action, and
// checks word counts and ranges before any adapter is selected. The hardware work then runs in a
// lambda handed to WithSelectedAdapter, which yields 0 on success and 1 on failure. Register
// accesses come first, page 0 is restored next, and only then is the outcome reported, so failed
// accesses restore the page too.
constexpr int kRegisters = 32;
constexpr int kPageRegister = 31;

// The standard names of the MII registers; the others have none.
const char* RegisterName(int reg) {
  // The position is the register number, so unnamed registers need an empty string to keep later
  // names in place: MMDCTRL must stay at 13 and PAGESEL at 31.
  static const char* const kNames[kRegisters] = {
      "BMCR",   "BMSR", "PHYID1", "PHYID2", "ANAR", "ANLPAR", "ANER", "ANNPTR", "ANNPRR", "GBCR", "GBSR",
      "",       "",     "MMDCTRL", "MMDDATA", "GBESR", "",     "",     "",       "",       "",     "",
      "",       "",     "",       "",       "",     "",       "",     "",       "",       "PAGESEL"};
  // An out-of-range number gives an empty string, not null, because callers build a std::string
  // from the result.
  return reg >= 0 && reg < kRegisters ? kNames[reg] : "";
}

// A number typed in decimal or as 0x-prefixed hexadecimal, up to `max`.
std::optional<uint32_t> Number(const std::string& text, uint32_t max, const std::string& what, std::string* error) {
  const std::optional<uint64_t> value = ParseValue(text, max, what, error);
  if (!value) return std::nullopt;
  // The cast loses nothing as long as ParseValue keeps the result within max, which is itself 32
  // bits wide.
  return static_cast<uint32_t>(*value);
}

// Filled during command-line parsing. The values stay as text because their number and meaning
// depend on the action.
struct PhyArguments {
  std::string action;
  std::vector<std::string> values;
};

// Leaves page 0 selected, as the rest of the library expects.
void BackToPageZero(uint32_t page) {
  if (page != 0) WritePhyUshort(kPageRegister, 0);
}

// A write is a sequence of read, write and read back, so the user sees the old, requested and
// resulting values. A plain read stops after the first step.
int ReadOrWrite(const SharedOptions& options, const PhyArguments& arguments, bool write) {
  const char* command = write ? "phy write" : "phy read";
  const size_t wanted = write ? 3 : 2;
  if (arguments.values.size() != wanted) {
    return UsageError(command, write ? "give PAGE REG VALUE" : "give PAGE REG");
  }
  std::string error;
  // Each number is parsed only if the one before it succeeded, so the error text belongs to the
  // first bad argument.
  auto page = Number(arguments.values[0], 0xFFFF, "page", &error);
  auto reg = page ? Number(arguments.values[1], kRegisters - 1, "register", &error) : std::nullopt;
  // A read has no value, so a 0 stands in to let the shared check below pass.
  auto value = (reg && write) ? Number(arguments.values[2], 0xFFFF, "value", &error) : std::optional<uint32_t>(0);
  if (!page || !reg || !value) return UsageError(command, error);
  // The lambda captures locals by reference, so it must run before this function returns.
  return WithSelectedAdapter(command, options, [&] {
    unsigned short before = 0;
    int readBefore = API_ReadPHY(static_cast<int>(*page), static_cast<int>(*reg), &before);
    int result = readBefore;
    unsigned short after = before;
    // If the first read fails, nothing is written and the failed result carries through to the
    // check below.
    if (write && readBefore == 1) {
      result = API_WritePHY(static_cast<int>(*page), static_cast<int>(*reg), static_cast<int>(*value));
      if (result == 1) result = API_ReadPHY(static_cast<int>(*page), static_cast<int>(*reg), &after);
    }
    BackToPageZero(*page);
    if (result != 1) {
      std::fprintf(stderr, "lanoric: page 0x%X register %u cannot be %s\n", *page, *reg, write ? "written" : "read");
      return 1;
    }
    if (options.json) {
      Json document{{"page", *page}, {"register", *reg}, {"name", RegisterName(static_cast<int>(*reg))}};
      if (write) {
        document["before"] = before;
        document["written"] = *value;
        document["after"] = after;
      } else {
        document["value"] = before;
      }
      PrintJson(document);
      return 0;
    }
    const std::string name = RegisterName(static_cast<int>(*reg));
    const std::string label = name.empty() ? "" : " (" + name + ")";
    if (write) {
      std::printf("page 0x%04X reg %2u%s: 0x%04X -> wrote 0x%04X, reads 0x%04X\n", *page, *reg, label.c_str(), before,
                  *value, after);
    } else {
      std::printf("page 0x%04X reg %2u%s: 0x%04X\n", *page, *reg, label.c_str(), before);
    }
    return 0;
  });
}

// Without an argument the dump covers page 0.
int Dump(const SharedOptions& options, const PhyArguments& arguments) {
  if (arguments.values.size() > 1) return UsageError("phy dump", "give at most a PAGE");
  std::string error;
  auto page = arguments.values.empty() ? std::optional<uint32_t>(0)
                                       : Number(arguments.values[0], 0xFFFF, "page", &error);
  if (!page) return UsageError("phy dump", error);
  return WithSelectedAdapter("phy dump", options, [&] {
    // A failed register is stored as an empty entry, so one failure does not end the dump and the
    // index still equals the register number.
    std::vector<std::optional<unsigned short>> values;
    for (int reg = 0; reg < kRegisters; ++reg) {
      unsigned short value = 0;
      bool ok = API_ReadPHY(static_cast<int>(*page), reg, &value) == 1;
      values.push_back(ok ? std::optional<unsigned short>(value) : std::nullopt);
    }
    BackToPageZero(*page);
    // The command fails only when none of the registers could be read.
    bool any = false;
    for (const auto& value : values) any = any || value.has_value();
    if (!any) {
      std::fprintf(stderr, "lanoric: the PHY registers of page 0x%X cannot be read\n", *page);
      return 1;
    }
    if (options.json) {
      Json registers = Json::array();
      for (int reg = 0; reg < kRegisters; ++reg) {
        // Unreadable registers become null to keep array positions equal to register numbers.
        registers.push_back(values[reg] ? Json(*values[reg]) : Json(nullptr));
      }
      PrintJson(Json{{"page", *page}, {"registers", registers}});
      return 0;
    }
    std::printf("PHY page 0x%04X\n", *page);
    for (int reg = 0; reg < kRegisters; ++reg) {
      // The longest text is six characters, as in 0x1234, plus the terminator. The dashes have the
      // same length, which keeps the column aligned.
      char value[8];
      if (values[reg]) {
        std::snprintf(value, sizeof value, "0x%04X", *values[reg]);
      } else {
        std::snprintf(value, sizeof value, "------");
      }
      std::printf("  %2d  0x%02X  %-8s %s\n", reg, reg, RegisterName(reg), value);
    }
    return 0;
  });
}

int RunPhy(const SharedOptions& options, const PhyArguments& arguments) {
  if (arguments.action == "read") return ReadOrWrite(options, arguments, false);
  if (arguments.action == "write") return ReadOrWrite(options, arguments, true);
  // Whatever is not read or write ends up here, which relies on the parser's check of ACTION.
  return Dump(options, arguments);
}

}  // namespace

void RegisterPhyCommands(CommandTable& commands) {
  // The options below bind to fields of this object, and the callback holds a shared pointer to
  // it, so it outlives this function.
  auto arguments = std::make_shared<PhyArguments>();
  CLI::App& phy = commands.Add("phy", "read, write or dump PHY registers: phy read|write PAGE REG [VALUE], phy dump [PAGE]",
                               AdapterUse::One,
                               [arguments](const SharedOptions& options) { return RunPhy(options, *arguments); });
  phy.add_option("ACTION", arguments->action, "read, write or dump")
      ->required()
      ->check(CLI::IsMember({"read", "write", "dump"}));
  phy.add_option("ARGS", arguments->values, "PAGE REG [VALUE] for read and write, [PAGE] for dump (decimal or 0x hex)");
}

}  // namespace cli
