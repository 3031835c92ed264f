// USB adapter operations of the device model.
#include "sim/nic/usb_adapter.h"

#include "sim/nic/bytes.h"
#include "sim/nic/device_model.h"

namespace nic {
namespace {

// Ties a chip variant, by its name, to the device release number it reports. The number is a
// default: UsbBcdDevice uses it only when the configuration names none.
struct UsbChipFacts {
  const char* chip;
  uint16_t bcdDevice;
};

constexpr UsbChipFacts kUsbChipFacts[] = {
    {"usb-a", 0x3000},
};

// The record a freshly flashed adapter reports: a version tag, firmware
// version 1.3 build 0x0042, then the vendor and product ids.
constexpr uint8_t kDefaultFirmwareInfo[kUsbFirmwareInfoBytes] = {
    'N', 'V', 'F', 'W', 0x01, 0x03, 0x42, 0x00, 0x2E, 0x7D, 0x53, 0x4B,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

// Exact comparison, letter case included. The mismatch test comes first, so "usb" and "usb-a"
// differ at the terminator and neither string is read past its end. Both pointers must be
// non-null.
bool SameName(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return false;
    if (*a == 0) return true;
  }
}

}  // namespace

uint16_t UsbChipBcdDevice(const ChipVariant* chip) {
  if (chip == nullptr) return 0;
  for (const UsbChipFacts& facts : kUsbChipFacts) {
    if (SameName(facts.chip, chip->name)) return facts.bcdDevice;
  }
  // A chip without a row answers 0, the same as no chip at all.
  return 0;
}

void ResetUsbAdapter(AdapterState& state) {
  UsbState& usb = state.usb;
  // Ends programming mode and zeroes the counters and the last flash record; the firmware record
  // is then filled in again.
  usb = UsbState{};
  const uint8_t* source = state.config.usb.hasFirmwareInfo ? state.config.usb.firmwareInfo : kDefaultFirmwareInfo;
  for (uint32_t i = 0; i < kUsbFirmwareInfoBytes; ++i) usb.firmwareInfo[i] = source[i];
}

uint32_t UsbEnterProgrammingMode(AdapterState& state, uint32_t length) {
  if (length < kUsbModeRequestBytes) return kErrorInsufficientBuffer;
  state.usb.programmingMode = true;
  // Counts accepted requests, so entering again while already in the mode counts too.
  ++state.usb.programmingModeEntries;
  return kOk;
}

uint32_t UsbLeaveProgrammingMode(AdapterState& state, uint32_t length) {
  if (length < kUsbModeRequestBytes) return kErrorInsufficientBuffer;
  state.usb.programmingMode = false;
  return kOk;
}

uint32_t UsbFlashRecord(AdapterState& state, const uint8_t* record, uint32_t length) {
  // The size is checked before the mode, so a short record is refused as too small even outside
  // programming mode. Of a longer one, the first 74 bytes are kept.
  if (length < kUsbFlashRecordBytes) return kErrorInsufficientBuffer;
  if (!state.usb.programmingMode) return kErrorInvalidDeviceState;
  for (uint32_t i = 0; i < kUsbFlashRecordBytes; ++i) state.usb.lastFlashRecord[i] = record[i];
  ++state.usb.flashRecordsAccepted;
  return kOk;
}

uint32_t UsbFirmwareInfo(const AdapterState& state, uint8_t* answer, uint32_t length, uint32_t* written) {
  if (length < kUsbFirmwareInfoBytes) return kErrorInsufficientBuffer;
  for (uint32_t i = 0; i < kUsbFirmwareInfoBytes; ++i) answer[i] = state.usb.firmwareInfo[i];
  *written = kUsbFirmwareInfoBytes;
  return kOk;
}

uint32_t UsbBcdDevice(const AdapterState& state, uint8_t* answer, uint32_t length, uint32_t* written) {
  if (length < kUsbBcdDeviceBytes) return kErrorInsufficientBuffer;
  const uint16_t bcd = state.config.usb.hasBcdDevice ? state.config.usb.bcdDevice : UsbChipBcdDevice(state.config.chip);
  // The 16-bit number is widened to four little-endian bytes: 0x3000 is answered as 00 30 00 00.
  StoreLe32(answer, bcd);
  *written = kUsbBcdDeviceBytes;
  return kOk;
}

}  // namespace nic
