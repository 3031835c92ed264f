// Operations of USB adapters: firmware information, flash updates bracketed
// by the programming (PG) mode, and the USB device release number.
#pragma once

namespace lanoric {

// True when the current adapter is a USB adapter (DeviceKind 2).
bool CurrentAdapterIsUsb();

}  // namespace lanoric
