// System commands: facts about the library, Windows and the vendor's drivers.
#include <cstdio>
#include <string>

#include "api/lanoric.h"
#include "cli/command.h"
#include "cli/output.h"

namespace cli {

namespace {

// Room for 259 characters of two bytes each.
constexpr uint32_t kBuildLabBytes = 518;

// Gathers everything first, then prints it in one of two forms. A missing driver is a finding and
// not an error, so the command returns 0 either way.
int ShowSystem(const SharedOptions& options) {
  const char* version = "";
  API_GetDllVersion(&version);
  uint8_t buildLab[kBuildLabBytes] = {};
  uint32_t buildLabBytes = 0;
  // Stays empty when the version check fails: JSON then carries the empty string, the printed form
  // "(unknown)".
  std::string buildLabText;
  if (API_CheckOSVersion(buildLab, &buildLabBytes)) {
    buildLabText = Utf8FromWide(reinterpret_cast<const LanoricWChar*>(buildLab), kBuildLabBytes / 2);
  }
  bool protocolDriver = API_CheckProtDrvInst() == 1;
  // The miniport question is asked only when the protocol driver check succeeded, so false can
  // also mean that it was never asked.
  bool miniportDriver = protocolDriver && API_CheckMiniportDrvInst() == 1;
  if (options.json) {
    PrintJson(Json{{"library_version", version},
                   {"build_lab", buildLabText},
                   {"protocol_driver", protocolDriver},
                   {"miniport_bindings", miniportDriver}});
    return 0;
  }
  std::printf("Library version:     %s\n", version);
  std::printf("Windows build lab:   %s\n", buildLabText.empty() ? "(unknown)" : buildLabText.c_str());
  std::printf("Protocol driver:     %s\n", protocolDriver ? "running" : "not installed or not startable");
  std::printf("Miniport bindings:   %s\n", miniportDriver ? "present" : "none");
  return 0;
}

}  // namespace

void RegisterSystemCommands(CommandTable& commands) {
  commands.Add("system", "show the library version, Windows build and driver state", AdapterUse::None, ShowSystem);
}

}  // namespace cli
