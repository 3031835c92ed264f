// The device console (devcon.exe) and the vendor's enable/disable tool
// (nictogv6.exe) as programs of the simulated machine.
//
// devcon.exe install <inf> <hardware id> installs, through the device
// inventory, a new VLAN or team virtual miniport (by the hardware id:
// KWN_VLANMP / KWL_VLAN_MP, KWN_TEAMMP / KWL_TEAMING_MP) when its run ends,
// or `settle_ms` later. devcon.exe remove <inf> <hardware id> removes the
// virtual miniports of that kind that no adapter record of the intermediate
// driver lists any more: the others are still some adapter's VLANs or team.
//
// nictogv6.exe /dnicdrv|/enicdrv /nicid {GUID} disables or enables the
// network adapter with that instance GUID; an enabled adapter starts with
// the settings of its driver key (NetworkAddress, VlanID) and, for a
// virtual miniport, its parent from the adapter records. When it has
// finished it writes completed.txt in its current directory.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/tool_models.h"

namespace sim {

inline constexpr uint32_t kDeviceConsoleRunMs = 1500;
inline constexpr uint32_t kEnableToolRunMs = 2000;

std::vector<ToolModel> DeviceTools();

// The adapter record keys (relative to HKLM) whose UpperBindings lists
// "\Device\" + `guid` (letter case ignored), for the VLAN or the team driver
// of the machine's generation.
std::vector<std::u16string> RecordsListing(Machine& machine, std::u16string_view guid, bool vlan);

// Starts a device's driver the way the enable/disable tool's restart does:
// its NetworkAddress (12 hexadecimal digits), else for a virtual miniport
// its parent's address; its VlanID; its parent from the adapter records.
void StartWithDriverSettings(Machine& machine, uint32_t devInst);

}  // namespace sim
