// USB adapter operations: thin requests of the USB vendor family; the
// miniport does the work.
#include "hw/usb_operations.h"

#include <cstdint>

#include "api/lanoric.h"
#include "channel/driver_channel.h"
#include "channel/driver_contract.h"
#include "util/export_guard.h"
#include "util/process_state.h"

namespace lanoric {

namespace dc = driver_contract;

bool CurrentAdapterIsUsb() { return State().deviceKind == dc::kDeviceKindUsb; }

namespace {

int SetMode(uint32_t oid) {
  const uint8_t zero[dc::kUsbModeRequestBytes] = {};
  return API_SetOID(oid, zero, sizeof zero) == 1 ? 1 : 0;
}

}  // namespace

}  // namespace lanoric

using namespace lanoric;

extern "C" {

int API_Usb_QueryFwInfo(void* info) {
  return GuardExport(0, [&] {
    if (info == nullptr || !CurrentAdapterIsUsb()) return 0;
    uint32_t returned = 0;
    return API_GetOID(dc::kOidUsbFirmwareInfo, info, dc::kUsbFirmwareInfoBytes, &returned) == 1 ? 1 : 0;
  });
}

int API_Usb_UpdateFlash(const void* record) {
  return GuardExport(0, [&] {
    if (record == nullptr || !CurrentAdapterIsUsb()) return 0;
    if (SetMode(dc::kOidUsbEnterPgMode) != 1) return 0;
    // A refused record leaves the adapter in PG mode; the caller leaves it.
    if (API_SetOID(dc::kOidUsbFlashRecord, record, dc::kUsbFlashRecordBytes) != 1) return 0;
    return SetMode(dc::kOidUsbLeavePgMode);
  });
}

int API_Usb_EnterPGMode(void) {
  return GuardExport(0, [] { return CurrentAdapterIsUsb() ? SetMode(dc::kOidUsbEnterPgMode) : 0; });
}

int API_Usb_LeavePGMode(void) {
  return GuardExport(0, [] { return CurrentAdapterIsUsb() ? SetMode(dc::kOidUsbLeavePgMode) : 0; });
}

int API_ReadbcdDevice(int* bcdDevice) {
  return GuardExport(0, [&] {
    if (bcdDevice == nullptr) return 0;
    // The enable's answer stays in the buffer; the query overwrites it.
    const int enabled = API_EnableKWNDiag();
    if (enabled != 1) return enabled;
    uint8_t buffer[dc::kUsbBcdDeviceBytes] = {};
    const uint32_t signature = DiagEnableSignature();
    for (uint32_t i = 0; i < sizeof buffer; ++i) buffer[i] = static_cast<uint8_t>(signature >> (8 * i));
    uint32_t returned = 0;
    if (API_GetOID(dc::kOidUsbBcdDevice, buffer, sizeof buffer, &returned) != 1) return 0;
    int32_t answer = 0;
    for (uint32_t i = 0; i < sizeof buffer; ++i) answer |= static_cast<int32_t>(buffer[i]) << (8 * i);
    *bcdDevice = answer;
    return 1;
  });
}

}  // extern "C"
