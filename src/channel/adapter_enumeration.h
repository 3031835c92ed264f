// Listing the adapters: the protocol driver's bindings, PPPoE connections,
// and the teams and VLANs described by the intermediate drivers' registry
// keys.
#pragma once

#include <cstdint>
#include <string>

namespace lanoric {

inline constexpr uint32_t kWideBindingAnswerBytes = 2048;
inline constexpr uint32_t kNarrowBindingAnswerBytes = 1024;

// The current adapter's device name without its trailing "\n" (at most 255
// units); empty when nothing is selected.
std::u16string CurrentDeviceName();
// The device name slot `index` without its trailing "\n".
std::u16string DeviceNameInSlot(int index);
// The current adapter's GUID: its device name after "\DEVICE\".
std::u16string CurrentAdapterGuid();

}  // namespace lanoric
