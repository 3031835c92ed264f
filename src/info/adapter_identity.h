// Facts that identify the current adapter.
#pragma once

#include <cstddef>
#include <string>

namespace lanoric {

// "SYSTEM\CurrentControlSet\Control\Network\{4D36E972-...}\<GUID>\Connection"
// of the current adapter; empty when nothing is selected or the current
// entry has no device name.
std::u16string CurrentConnectionKeyPath();

// Reads a string value of the current adapter's network connection key the
// way the wide readers do: 50 bytes first, then the value's full size.
// Refuses (false) a value longer than `capacityBytes`, so that a caller's
// buffer of that size always holds it with its terminator.
bool ReadConnectionValue(const char16_t* valueName, size_t capacityBytes, std::u16string* value);

}  // namespace lanoric
