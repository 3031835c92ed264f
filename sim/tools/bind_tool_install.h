// The bind tool's install form on the simulated machine:
//
//   kwnbind.exe /i /f <INF path> /p <component id>
//
// The INF path is taken relative to the tool's start directory (the real
// file system behind it). The tool finds the component id among the INF's
// models, reads the install section's AddService directive and installs
// what the INF describes through the machine's own install paths: the
// driver's service (started, as the network configuration starts a newly
// bound protocol) with its Services key, the network-configuration
// component with an enabled binding path to every adapter, and a copy of
// the INF in the machine's INF directory as oemN.inf.
#pragma once

#include <cstdint>

#include "sim/tool_models.h"

namespace sim {

// Exit codes of the install form.
inline constexpr uint32_t kBindInstallOk = 0;               // installed, or installed already
inline constexpr uint32_t kBindInstallNoInf = 2;            // the INF file cannot be read (ERROR_FILE_NOT_FOUND)
inline constexpr uint32_t kBindInstallBadInf = 13;          // not an INF that installs the component (ERROR_INVALID_DATA)
inline constexpr uint32_t kBindInstallUsage = 87;           // no "/f" path or "/p" id (ERROR_INVALID_PARAMETER)
inline constexpr uint32_t kBindInstallRefused = 1601;       // the configuration refused the component (ERROR_INSTALL_SERVICE_FAILURE)

// How long an installation runs on the virtual clock: within the second
// the library waits after starting it.
inline constexpr uint32_t kBindInstallRunMs = 600;

// Runs the install form of `run`'s command line on its machine and answers
// the exit code.
uint32_t RunBindToolInstall(ToolRun& run);

// A kwnbind.exe model that knows the install form only (for machines and
// tests that need nothing else of the tool); other command lines exit with
// kBindInstallUsage.
ToolModel BindToolInstallModel();

}  // namespace sim
