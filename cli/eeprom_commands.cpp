// EEPROM commands: the presence check, word reads and a word write.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "cli/command.h"
#include "cli/hw_session.h"
#include "cli/output.h"

namespace cli {

namespace {

constexpr uint64_t kMaxAddress = 0xFFFF;
constexpr uint64_t kMaxCount = 256;
constexpr int kWordsPerLine = 8;

// CLI11 stores the arguments here as plain text. Read and Write convert them, so a bad number gets
// ParseValue's message with its range. COUNT may be left out, and then "1" stays in place.
struct EepromArguments {
  std::string address;
  std::string count = "1";
  std::string value;
};

int Check(const SharedOptions& options) {
  return WithSelectedAdapter("eeprom check", options, [&] {
    const bool present = API_ChkEEPROMExit() == 1;
    if (options.json) {
      PrintJson(Json{{"eeprom_present", present}});
    } else {
      std::printf("EEPROM: %s\n", present ? "present, signature valid" : "no EEPROM with a valid signature");
    }
    // The exit code carries the answer too, so a script can test for the EEPROM without reading
    // the output.
    return present ? 0 : 1;
  });
}

int Read(const SharedOptions& options, const EepromArguments& arguments) {
  std::string error;
  auto address = ParseValue(arguments.address, kMaxAddress, "address", &error);
  if (!address) return UsageError("eeprom read", error);
  auto count = ParseValue(arguments.count, kMaxCount, "count", &error);
  // ParseValue accepts 0, so a zero count is refused here. In that case `error` is still empty,
  // which is why the message has its own text.
  if (!count || *count == 0) return UsageError("eeprom read", count ? "count must be at least 1" : error);
  // This checks the last word's address, not the one after it. Address 0xFFFF with count 1 gives
  // 0xFFFF and passes; with count 2 it gives 0x10000 and is refused. Both numbers are already
  // bounded, so the sum cannot overflow.
  if (*address + *count - 1 > kMaxAddress) return UsageError("eeprom read", "the words run past address 0xFFFF");
  return WithSelectedAdapter("eeprom read", options, [&] {
    std::vector<uint16_t> words;
    for (uint64_t i = 0; i < *count; ++i) {
      short word = 0;
      // One unreadable word ends the command. Words read before it are not shown, because printing
      // starts only after the loop.
      if (API_ReadEEPROM(static_cast<int>(*address + i), &word) != 1) {
        std::fprintf(stderr, "lanoric eeprom read: word 0x%04llX cannot be read\n",
                     static_cast<unsigned long long>(*address + i));
        return 1;
      }
      // The export fills a signed short. Without the cast to unsigned, a word such as 0x8000 would
      // come out negative in JSON.
      words.push_back(static_cast<uint16_t>(word));
    }
    if (options.json) {
      PrintJson(Json{{"address", *address}, {"words", words}});
      return 0;
    }
    for (size_t i = 0; i < words.size(); ++i) {
      // Each line starts with the address of its first word, and the first line has no line break
      // before it. Ten words from 0x0010 give lines starting at 0010 and 0018.
      if (i % kWordsPerLine == 0) std::printf("%s%04llX:", i ? "\n" : "", static_cast<unsigned long long>(*address + i));
      std::printf(" %04X", words[i]);
    }
    std::printf("\n");
    return 0;
  });
}

int Write(const SharedOptions& options, const EepromArguments& arguments) {
  std::string error;
  auto address = ParseValue(arguments.address, kMaxAddress, "address", &error);
  if (!address) return UsageError("eeprom write", error);
  auto value = ParseValue(arguments.value, 0xFFFF, "value", &error);
  if (!value) return UsageError("eeprom write", error);
  return WithSelectedAdapter("eeprom write", options, [&] {
    short before = 0;
    // The old word has to be read before the write replaces it. It is only for the report, so a
    // failed read does not stop the write.
    const bool known = API_ReadEEPROM(static_cast<int>(*address), &before) == 1;
    if (API_WriteEEPROM(static_cast<int>(*address), static_cast<int>(*value)) != 1) {
      std::fprintf(stderr, "lanoric eeprom write: word 0x%04llX was not written\n",
                   static_cast<unsigned long long>(*address));
      return 1;
    }
    short after = 0;
    const bool readBack = API_ReadEEPROM(static_cast<int>(*address), &after) == 1;
    // Success needs the word to read back as written. The cast matters: a short holding 0x8000 is
    // -32768, which would not compare equal to the unsigned value 32768.
    const bool holds = readBack && static_cast<uint16_t>(after) == *value;
    if (options.json) {
      Json document{{"address", *address}, {"value", *value}};
      document["old"] = known ? Json(static_cast<uint16_t>(before)) : Json(nullptr);
      document["read_back"] = readBack ? Json(static_cast<uint16_t>(after)) : Json(nullptr);
      PrintJson(document);
    } else {
      std::printf("EEPROM word %04llX: ", static_cast<unsigned long long>(*address));
      if (known) {
        std::printf("%04X -> %04X", static_cast<uint16_t>(before), static_cast<unsigned>(*value));
      } else {
        std::printf("(unread) -> %04X", static_cast<unsigned>(*value));
      }
      if (!holds) {
        // The second format has no conversion, so printf ignores the extra argument.
        std::printf(readBack ? ", reads back %04X" : ", cannot be read back", static_cast<uint16_t>(after));
      }
      std::printf("\n");
    }
    return holds ? 0 : 1;
  });
}

}  // namespace

void RegisterEepromCommands(CommandTable& commands) {
  // The handler keeps a share of this object, so the strings still exist when CLI11 writes to them
  // during parsing, after this function has returned.
  auto arguments = std::make_shared<EepromArguments>();
  struct Subcommands {
    CLI::App* check = nullptr;
    CLI::App* read = nullptr;
    CLI::App* write = nullptr;
  };
  // The subcommands hang from the CLI::App that Add returns, so the handler has to be made before
  // they exist. It shares this struct, whose pointers are filled in below, well before the handler
  // runs.
  auto sub = std::make_shared<Subcommands>();
  CLI::App& eeprom = commands.Add("eeprom", "the configuration EEPROM: check, read ADDR [COUNT], write ADDR VALUE",
                                  AdapterUse::One, [sub, arguments](const SharedOptions& options) {
                                    if (sub->check->parsed()) return Check(options);
                                    if (sub->read->parsed()) return Read(options, *arguments);
                                    if (sub->write->parsed()) return Write(options, *arguments);
                                    // Reached when `eeprom` is given without a subcommand.
                                    return UsageError("eeprom", "name check, read or write");
                                  });
  sub->check = eeprom.add_subcommand("check", "whether an EEPROM with a valid signature is fitted");
  sub->read = eeprom.add_subcommand("read", "read COUNT words (default 1) from ADDR");
  sub->read->add_option("ADDR", arguments->address, "word address (decimal or 0x hex)")->required();
  sub->read->add_option("COUNT", arguments->count, "number of words, 1 to 256");
  sub->write = eeprom.add_subcommand("write", "write VALUE to the word at ADDR");
  sub->write->add_option("ADDR", arguments->address, "word address (decimal or 0x hex)")->required();
  sub->write->add_option("VALUE", arguments->value, "16-bit value (decimal or 0x hex)")->required();
  // Add sets fallthrough on `eeprom` itself. The subcommands need it too, so that a shared option
  // after `eeprom read 0` can climb through both levels to the program.
  for (CLI::App* app : {sub->check, sub->read, sub->write}) app->fallthrough();
}

}  // namespace cli
