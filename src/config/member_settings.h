// Settings the team and VLAN operations write into the driver keys of the
// adapters involved (read by the miniport when it starts), and the block of
// offload capability values a team record carries for the team driver.
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace lanoric {

// Offsets in the team offload record (NDIS_OFFLOAD, revision 2).
inline constexpr size_t kTeamOffloadBytes = 144;
inline constexpr size_t kTeamRssBytes = 16;

// The offload values into an open key, in their fixed order; a group whose
// switch is 0 is left out after its switch value.
void WriteOffloadValues(os::HKEY key);
// Deletes them; a group's values only when its switch value reads non-zero.
void DeleteOffloadValues(os::HKEY key);
// The number of values WriteOffloadValues writes with every switch on.
size_t OffloadValueCount();

}  // namespace lanoric
