// GUIDs and their registry string form ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}",
// upper-case hexadecimal, 38 characters).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/lanoric.h"
#include "platform/platform.h"

namespace lanoric {

inline constexpr size_t kGuidStringChars = 38;

// The caller's GUID record and the platform's GUID hold the same 16 bytes.
os::GUID ToOsGuid(const LanoricGuid& guid);
LanoricGuid ToLanoricGuid(const os::GUID& guid);

// The registry form of a GUID, upper-case, with braces.
std::u16string GuidToRegistryString(const os::GUID& guid);

// Parses a GUID string the way the system's GUID-string parser does: exactly
// 38 characters, braces, hyphens at their places, hexadecimal digits of
// either case. Nothing for any other text.
std::optional<os::GUID> ParseGuidString(std::u16string_view text);

}  // namespace lanoric
