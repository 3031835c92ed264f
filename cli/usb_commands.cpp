// USB adapter commands: firmware information, release number, PG mode and a
// flash update from a record file.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "cli/command.h"
#include "cli/file_input.h"
#include "cli/hw_session.h"
#include "cli/output.h"

namespace cli {

namespace {

// Anything but 1 from the query ends with status 1 and a message on stderr, so stdout stays empty
// on failure and a script reading the JSON never sees the zeroed buffer as data.
int FirmwareInfo(const SharedOptions& options) {
  return WithSelectedAdapter("usb fwinfo", options, [&] {
    uint8_t info[LANORIC_USB_FW_INFO_BYTES] = {};
    if (API_Usb_QueryFwInfo(info) != 1) {
      std::fprintf(stderr, "lanoric usb fwinfo: no firmware information (not a USB adapter, or refused)\n");
      return 1;
    }
    if (options.json) {
      PrintJson(Json{{"firmware_info", HexBytes(info, sizeof info)}});
    } else {
      std::printf("Firmware information (%u bytes):\n", LANORIC_USB_FW_INFO_BYTES);
      // Each row reads eight bytes without checking for the end, so the buffer size has to stay a
      // multiple of 8. The 24 bytes named in the help text give the offsets 00, 08 and 10, printed
      // in hexadecimal.
      for (size_t row = 0; row < sizeof info; row += 8) {
        std::printf("  %02zX: %s\n", row, HexBytes(info + row, 8).c_str());
      }
    }
    return 0;
  });
}

// The two output forms differ in base: a release number of 0x0200 is the number 512 in JSON and
// "0x0200" in the text.
int ReleaseNumber(const SharedOptions& options) {
  return WithSelectedAdapter("usb bcd", options, [&] {
    int bcd = 0;
    if (API_ReadbcdDevice(&bcd) != 1) {
      std::fprintf(stderr, "lanoric usb bcd: the release number cannot be read (not a USB adapter, or refused)\n");
      return 1;
    }
    if (options.json) {
      PrintJson(Json{{"bcd_device", bcd}});
    } else {
      std::printf("bcdDevice: 0x%04X\n", static_cast<unsigned>(bcd));
    }
    return 0;
  });
}

// One body serves both directions; `enter` picks the API call, the name used in messages and the
// word in the result, which must stay in agreement.
int PgMode(const SharedOptions& options, bool enter) {
  const char* command = enter ? "usb pg enter" : "usb pg leave";
  return WithSelectedAdapter(command, options, [&] {
    const int result = enter ? API_Usb_EnterPGMode() : API_Usb_LeavePGMode();
    if (result != 1) {
      std::fprintf(stderr, "lanoric %s: refused (not a USB adapter, or by the driver)\n", command);
      return 1;
    }
    if (options.json) {
      PrintJson(Json{{"pg_mode", enter ? "entered" : "left"}});
    } else {
      std::printf("PG mode %s\n", enter ? "entered" : "left");
    }
    return 0;
  });
}

// The record file: a regular file of exactly the record's size.
bool ReadRecordFile(const std::string& path, std::vector<uint8_t>* record, std::string* error) {
  const SizedFile rule{LANORIC_USB_FLASH_RECORD_BYTES, LANORIC_USB_FLASH_RECORD_BYTES,
                       "a flash record is " + std::to_string(LANORIC_USB_FLASH_RECORD_BYTES), "one flash record"};
  return ReadSizedFile(path, rule, record, error);
}

int Flash(const SharedOptions& options, const std::string& path) {
  std::vector<uint8_t> record;
  std::string error;
  // The file is read before an adapter is selected, so a wrong path or size ends as a usage error
  // without reaching the hardware.
  if (!ReadRecordFile(path, &record, &error)) return UsageError("usb flash", error);
  return WithSelectedAdapter("usb flash", options, [&] {
    // The call takes a bare pointer and no length. The exact size enforced by ReadRecordFile is
    // what keeps it within the vector.
    if (API_Usb_UpdateFlash(record.data()) != 1) {
      std::fprintf(stderr,
                   "lanoric usb flash: the update failed (not a USB adapter, or refused); the adapter may still be "
                   "in PG mode: run 'lanoric usb pg leave'\n");
      return 1;
    }
    if (options.json) {
      PrintJson(Json{{"flashed_bytes", record.size()}, {"pg_mode", "left"}});
    } else {
      std::printf("Flash record of %zu bytes written (PG mode entered and left)\n", record.size());
    }
    return 0;
  });
}

}  // namespace

// The handler runs only after parsing, when this function has long returned. What it needs
// therefore lives in a shared Subcommands object, which the lambda keeps alive by holding its own
// copy of the pointer.
void RegisterUsbCommands(CommandTable& commands) {
  struct Subcommands {
    CLI::App* fwinfo = nullptr;
    CLI::App* bcd = nullptr;
    CLI::App* pg = nullptr;
    CLI::App* enter = nullptr;
    CLI::App* leave = nullptr;
    CLI::App* flash = nullptr;
    std::string file;
  };
  auto sub = std::make_shared<Subcommands>();
  CLI::App& usb = commands.Add("usb", "USB adapters: fwinfo, bcd, pg enter|leave, flash FILE", AdapterUse::One,
                               [sub](const SharedOptions& options) {
                                 if (sub->fwinfo->parsed()) return FirmwareInfo(options);
                                 if (sub->bcd->parsed()) return ReleaseNumber(options);
                                 // enter and leave are asked about before pg, because parsing `usb
                                 // pg enter` marks pg as parsed too. With pg first, both would end
                                 // in its usage error.
                                 if (sub->enter->parsed()) return PgMode(options, true);
                                 if (sub->leave->parsed()) return PgMode(options, false);
                                 if (sub->pg->parsed()) return UsageError("usb pg", "name enter or leave");
                                 if (sub->flash->parsed()) return Flash(options, sub->file);
                                 return UsageError("usb", "name fwinfo, bcd, pg or flash");
                               });
  sub->fwinfo = usb.add_subcommand("fwinfo", "the adapter's 24-byte firmware information");
  sub->bcd = usb.add_subcommand("bcd", "the USB device release number (bcdDevice)");
  sub->pg = usb.add_subcommand("pg", "enter or leave PG mode");
  sub->enter = sub->pg->add_subcommand("enter", "enter PG mode");
  sub->leave = sub->pg->add_subcommand("leave", "leave PG mode");
  sub->flash = usb.add_subcommand("flash", "write a 74-byte flash record from FILE, inside PG mode");
  // The parser writes into sub->file through a reference, so the string must outlive registration.
  // The 74 in the help texts is written out by hand and has to follow
  // LANORIC_USB_FLASH_RECORD_BYTES.
  sub->flash->add_option("FILE", sub->file, "a regular file of exactly 74 bytes")->required();
  // Fallthrough hands an option that a subcommand does not know to its parent. pg has to be in the
  // list as well, or an option after `pg enter` would stop there and not reach usb.
  for (CLI::App* app : {sub->fwinfo, sub->bcd, sub->pg, sub->enter, sub->leave, sub->flash}) app->fallthrough();
}

}  // namespace cli
