// The driver channel: one handle on the vendor's protocol driver, bound to
// one adapter at a time, and the OID requests sent over it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace lanoric {

// The value the diagnostic-enable request carries: the REG_DWORD
// "DiagEnableSignature" of the utility settings key when present, else the
// value the vendor's miniport accepts by default.
uint32_t DiagEnableSignature();

// One answer of the protocol driver's query-binding request.
struct BindingRecord {
  std::u16string deviceName;
  std::u16string description;
};

// Reads the device name and description of a binding answer. False when an
// offset points outside the returned bytes or a string has no terminator
// inside them.
bool ParseBindingRecord(const std::vector<uint8_t>& answer, uint32_t returnedBytes, BindingRecord* record);

// Sends the query-binding request for `index` on the channel with an answer
// buffer of `answerBytes`. On failure returns false with the last error set.
bool QueryBinding(uint32_t index, uint32_t answerBytes, std::vector<uint8_t>* answer, uint32_t* returnedBytes);

// Walks the driver's bindings: stores each device name and description in
// the adapter table's slot of its binding index and selects that slot. Sets
// the bound count.
void WalkBindings();

// Reads one OID straight from a miniport's device object through NDIS,
// without the protocol driver. `deviceName` is the adapter GUID in braces.
// Returns a Win32 error code, 0 on success.
uint32_t QueryOidOnDosDevice(const char16_t* deviceName, uint32_t oid, void* out, uint32_t outLength,
                             uint32_t* bytesReturned);

}  // namespace lanoric
