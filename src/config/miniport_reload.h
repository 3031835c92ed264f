// Restarting an adapter with the vendor's enable/disable tool, which the
// library starts through the shell and waits for through its marker file.
#pragma once

#include <string>

namespace lanoric {

inline constexpr char kReloadMarkerFile[] = "completed.txt";
inline constexpr char16_t kEnableTool[] = u"nictogv6.exe";
// How often the marker is looked for, and how long apart.
inline constexpr int kMarkerAttempts = 31;
inline constexpr unsigned kMarkerPollMs = 1000;

// One run of the tool on the adapter with this GUID string (braces
// included): true when its marker appeared.
bool RunEnableTool(bool enable, const std::u16string& adapterGuid);

}  // namespace lanoric
