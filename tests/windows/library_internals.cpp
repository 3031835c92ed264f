/*
 * Forwards the driver tier's calls to the library's own functions, so test code that includes
 * Windows' headers never sees the platform layer's clashing names.
 */
#include "tests/windows/library_internals.h"

#include "channel/driver_channel.h"
#include "util/process_state.h"

namespace library_internals {

void ResetProcessState() { lanoric::ResetProcessState(); }

uint32_t QueryOidOnDosDevice(const char16_t* deviceName, uint32_t oid, void* out, uint32_t outLength,
                             uint32_t* bytesReturned) {
  return lanoric::QueryOidOnDosDevice(deviceName, oid, out, outLength, bytesReturned);
}

}  // namespace library_internals
