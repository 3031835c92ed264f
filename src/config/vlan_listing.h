// Listing the VLANs stacked on the current adapter, and the adapters that
// can carry VLANs or teams.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lanoric {

inline constexpr uint16_t kMaxVlanId = 4094;

// A VlanID value's text as the driver key holds it ("%d"): the id when it
// is a VLAN id (0 to 4094), else nothing.
std::optional<uint16_t> ParseVlanId(std::u16string_view text);

}  // namespace lanoric
