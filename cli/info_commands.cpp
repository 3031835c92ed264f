// lanoric info: what the registry and SetupAPI say about an adapter's driver
// and device.
#include <cstdio>
#include <memory>
#include <string>

#include "api/lanoric.h"
#include "cli/command.h"
#include "cli/hw_session.h"
#include "cli/output.h"

namespace cli {

namespace {

// A bare pointer no longer carries the array's size, so the field's capacity is passed along with
// it.
std::string Field(const LanoricWChar* text) { return Utf8FromWide(text, LANORIC_DRIVER_INFO_CHARS); }

// A fact that may be missing: its text, or nothing.
struct Fact {
  // Test this before using the text: an empty text can also be a value that was read successfully.
  bool known = false;
  std::string text;
};

// The export gets only a pointer and cannot be told how large the buffer is. The caller therefore
// names the size, which has to be the one that export expects.
template <size_t Units>
Fact ReadFact(int (*read)(LanoricWChar*)) {
  // Zero-filled, so text shorter than the buffer is followed by a terminator even if the export
  // writes none.
  LanoricWChar buffer[Units] = {};
  Fact fact;
  fact.known = read(buffer) == 1;
  if (fact.known) fact.text = Utf8FromWide(buffer, Units);
  return fact;
}

int Info(const SharedOptions& options) {
  return WithSelectedAdapter("info", options, [&] {
    auto driver = std::make_unique<DriverInfo>();
    // The driver record is required, and failing to get it ends the command. The three ids read
    // after it are optional: each may be missing without affecting the others or the exit code.
    if (API_GetDriverInfo_W(driver.get()) != 1) {
      std::fprintf(stderr, "lanoric info: no present, visible network device has this adapter's driver key\n");
      return 1;
    }
    const Fact instance = ReadFact<LANORIC_DRIVER_VALUE_CHARS>(API_GetDeviceInstanceID);
    const Fact component = ReadFact<LANORIC_DRIVER_VALUE_CHARS>(API_GetComponentID);
    const Fact pnp = ReadFact<LANORIC_PNP_INSTANCE_ID_CHARS>(API_GetPnpInstanceID_W);
    // The adapter's identity (MAC address, PCI ids, class, chip type), its
    // connection name and its IP address join here, from their own exports.
    if (options.json) {
      Json document;
      document["driver"] = Json{{"description", Field(driver->DriverDesc)},
                                {"version", Field(driver->DriverVersion)},
                                {"provider", Field(driver->ProviderName)},
                                {"date", Field(driver->DriverDate)},
                                {"inf", Field(driver->InfPath)},
                                {"source_file", Field(driver->SourceFile)}};
      auto add = [&](const char* name, const Fact& fact) {
        // A missing id keeps its key with the value null, so a reader finds the same keys in every
        // successful answer.
        document[name] = fact.known ? Json(fact.text) : Json(nullptr);
      };
      add("device_instance_id", instance);
      add("component_id", component);
      add("connection_pnp_instance_id", pnp);
      PrintJson(document);
      return 0;
    }
    // The longest label, "Connection's PnP id:", has 20 characters, so a width of 22 keeps the
    // texts in one column. A new label longer than that would push its text to the right.
    auto line = [](const char* label, const std::string& text) { std::printf("%-22s %s\n", label, text.c_str()); };
    // Text output shows a missing id in words, where JSON has null.
    auto fact = [&](const char* label, const Fact& f) { line(label, f.known ? f.text : "(not readable)"); };
    line("Driver description:", Field(driver->DriverDesc));
    line("Driver version:", Field(driver->DriverVersion));
    line("Provider:", Field(driver->ProviderName));
    line("Driver date:", Field(driver->DriverDate));
    line("INF file:", Field(driver->InfPath));
    line("Driver source file:", Field(driver->SourceFile));
    fact("Device instance:", instance);
    fact("Component id:", component);
    fact("Connection's PnP id:", pnp);
    return 0;
  });
}

}  // namespace

void RegisterInfoCommands(CommandTable& commands) {
  commands.Add("info", "the adapter's driver facts (driver key, INF, source file) and device ids", AdapterUse::One,
               [](const SharedOptions& options) { return Info(options); });
}

}  // namespace cli
