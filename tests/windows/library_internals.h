// The library's internal functions the driver tier reaches, behind plain
// declarations: their own headers bring the platform layer's names, which
// Windows' headers would clash with.
#pragma once

#include <cstdint>

namespace library_internals {

// Returns the library to its state as freshly loaded.
void ResetProcessState();
// The library's NDIS query on a miniport's own device object.
uint32_t QueryOidOnDosDevice(const char16_t* deviceName, uint32_t oid, void* out, uint32_t outLength,
                             uint32_t* bytesReturned);

}  // namespace library_internals
