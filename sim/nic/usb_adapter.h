// The USB adapter's own operations: the programming (PG) mode that brackets a
// flash update, the firmware-information record, flash-update records and
// the device release number (bcdDevice). Freestanding.
#pragma once

#include <stdint.h>

namespace nic {

struct AdapterState;
struct ChipVariant;

inline constexpr uint32_t kUsbFirmwareInfoBytes = 24;
inline constexpr uint32_t kUsbFlashRecordBytes = 74;
inline constexpr uint32_t kUsbModeRequestBytes = 4;
inline constexpr uint32_t kUsbBcdDeviceBytes = 4;

// What a scenario says about the adapter (all optional).
struct UsbConfig {
  bool hasBcdDevice;
  uint16_t bcdDevice;  // replaces the chip's value when hasBcdDevice
  bool hasFirmwareInfo;
  uint8_t firmwareInfo[kUsbFirmwareInfoBytes];  // replaces the default record when hasFirmwareInfo
};

struct UsbState {
  bool programmingMode;
  uint8_t firmwareInfo[kUsbFirmwareInfoBytes];
  uint32_t flashRecordsAccepted;  // since power-on
  uint8_t lastFlashRecord[kUsbFlashRecordBytes];
  uint32_t programmingModeEntries;
};

// The release number the chip reports when the scenario names none.
uint16_t UsbChipBcdDevice(const ChipVariant* chip);

// Power-on state: normal mode, the firmware record from the configuration.
void ResetUsbAdapter(AdapterState& state);

// The operations; results are Win32 error numbers. Each takes the request's
// data as the miniport got it.
uint32_t UsbEnterProgrammingMode(AdapterState& state, uint32_t length);
uint32_t UsbLeaveProgrammingMode(AdapterState& state, uint32_t length);
// Flash records are taken only in programming mode, and whole.
uint32_t UsbFlashRecord(AdapterState& state, const uint8_t* record, uint32_t length);
// Writes the 24-byte record to `answer`; *written its size.
uint32_t UsbFirmwareInfo(const AdapterState& state, uint8_t* answer, uint32_t length, uint32_t* written);
uint32_t UsbBcdDevice(const AdapterState& state, uint8_t* answer, uint32_t length, uint32_t* written);

}  // namespace nic
