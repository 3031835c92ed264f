// The adapter records of the VLAN and team intermediate drivers: under each
// driver's service parameters, one key per physical adapter (named by its
// GUID) whose UpperBindings lists the virtual miniports above it. Also the
// search for virtual miniports among the network adapters, and the team ids
// of the Windows XP team driver.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

namespace lanoric {

inline constexpr int kVirtualKindVlan = 0;
inline constexpr int kVirtualKindTeam = 1;
inline constexpr int kVirtualKindNone = -1;

// "\Device\" + the virtual miniport's GUID string: one UpperBindings entry.
inline constexpr char16_t kUpperBindingPrefix[] = u"\\Device\\";
std::u16string UpperBindingEntry(const os::GUID& virtualMiniport);

// The adapter record key of `adapter` for the current VirtualAdapterKind,
// relative to HKEY_LOCAL_MACHINE; nothing when the kind is neither VLAN nor
// team.
std::optional<std::u16string> AdapterRecordKey(const os::GUID& adapter);

// Whether a driver key's MatchingDeviceId names a virtual miniport of the
// current kind.
bool IsVirtualMiniportOfCurrentKind(std::u16string_view matchingDeviceId);

}  // namespace lanoric
