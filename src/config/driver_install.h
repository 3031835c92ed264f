// Installing the vendor's protocol, VLAN and team drivers from the INF files
// beside the host program, with the bind tool's install command.
#pragma once

#include "channel/os_generation.h"

namespace lanoric {

enum class InstalledDriver { Protocol, Vlan, Team };

// The INF path (relative to the host program's folder) and component id the
// bind tool is given: "PROTDRV\KwNdPt640.inf /p KWN_NDISPROT" and so on.
const char16_t* InstallArguments(InstalledDriver driver, DriverGeneration generation);

}  // namespace lanoric
