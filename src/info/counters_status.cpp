// Counters and status of the current adapter: standard NDIS OIDs whose raw
// answer goes to the caller. Each is a single query; the caller's buffer
// changes only when it succeeded.
#include <cstring>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "util/byte_buffer.h"
#include "util/export_guard.h"

namespace lanoric {

namespace {

namespace dc = driver_contract;

constexpr int kHardwareStatusBytes = 4;
constexpr int kCollisionCountBytes = 4;

static_assert(LANORIC_STATISTICS_BYTES == dc::kNdisStatisticsRecordBytes);

// One query of `length` bytes whose request carries `initial` (null: zeros);
// the answer goes to `out` only on success.
int QueryInto(uint32_t oid, const void* initial, void* out, int length) {
  ByteBuffer data(static_cast<size_t>(length));
  if (!data.Ok()) return 0;
  if (initial != nullptr) CopyBytes(data.data(), initial, data.size());
  uint32_t returned = 0;
  if (API_GetOID(oid, data.data(), length, &returned) != 1) return 0;
  CopyBytes(out, data.data(), data.size());
  return 1;
}

}  // namespace

}  // namespace lanoric

using namespace lanoric;

extern "C" {

int API_GetStatistics(uint8_t* out) {
  return GuardExport(0, [&] {
    if (out == nullptr) return 0;
    return QueryInto(dc::OID_GEN_STATISTICS, nullptr, out, LANORIC_STATISTICS_BYTES);
  });
}

int API_GetHWStatus(int* status) {
  return GuardExport(0, [&] {
    if (status == nullptr) return 0;
    return QueryInto(dc::OID_GEN_HARDWARE_STATUS, nullptr, status, kHardwareStatusBytes);
  });
}

// The request carries the caller's own bytes: what the driver leaves after
// the status word reaches the caller unchanged, as callers have come to
// expect.
int API_GetDriverDescription(uint8_t* out) {
  return GuardExport(0, [&] {
    if (out == nullptr) return 0;
    return QueryInto(dc::OID_GEN_HARDWARE_STATUS, out, out, LANORIC_DRIVER_DESCRIPTION_BYTES);
  });
}

int API_GetTXRetryCount(int* count) {
  return GuardExport(0, [&] {
    if (count == nullptr) return 0;
    return QueryInto(dc::OID_802_3_XMIT_ONE_COLLISION, nullptr, count, kCollisionCountBytes);
  });
}

}  // extern "C"
