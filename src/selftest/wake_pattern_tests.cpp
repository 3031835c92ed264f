// Raw access to the wake-up pattern memory: the test length the driver
// reports, a write and a read; the caller compares.
#include <cstdint>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "channel/oid_request.h"
#include "channel/os_generation.h"
#include "platform/platform.h"
#include "util/byte_buffer.h"
#include "util/export_guard.h"

namespace lanoric::selftest {

namespace dc = driver_contract;

namespace {

constexpr char16_t kLengthFailed[] = u"Test OId failed";
constexpr char16_t kReadFailed[] = u"Test OId Rd failed";
constexpr os::UINT kExclamation = 0x30;
constexpr uint32_t kSpareBytes = 4;
constexpr uint32_t kLengthBytes = 4;

// The request of the running OS: the OID, on Vista and later a port number,
// the data, four spare bytes.
OidRequestShape PatternShape(uint32_t dataLength) {
  const uint32_t header = OsIsVistaOrLater() ? dc::kOidRequestHeaderVista : dc::kOidRequestHeaderLegacy;
  return {header, header + dataLength + kSpareBytes};
}

// A length the request can carry: 0 to 516 bytes (negative counts as 0).
bool TakeLength(int length, uint32_t* bytes) {
  if (length > static_cast<int>(dc::kWakePatternMaxBytes)) return false;
  *bytes = length > 0 ? static_cast<uint32_t>(length) : 0;
  return true;
}

void Tell(const char16_t* text) { os::MessageBoxW(nullptr, text, nullptr, kExclamation); }

}  // namespace

}  // namespace lanoric::selftest

using namespace lanoric;
using namespace lanoric::selftest;

extern "C" {

int WakeupPtnRwTestLen(void) {
  return GuardExport(-1, [] {
    API_EnableKWNDiag();  // its result is not judged
    const OidRequestShape shape = PatternShape(kLengthBytes);
    ByteBuffer request = BuildOidRequest(dc::kOidWakePatternTestLength, nullptr, 0, shape);
    os::DWORD returned = 0;
    if (!request.Ok() || !SendOidRequest(dc::kIoctlQueryOid, request, &returned)) {
      Tell(kLengthFailed);
      return -1;
    }
    // An answer without the length word carries no length.
    if (DataBytesReturned(returned, shape) < kLengthBytes) return -1;
    uint32_t length = 0;
    CopyBytes(&length, request.data() + shape.header, sizeof length);
    return length <= dc::kWakePatternMaxBytes ? static_cast<int>(length) : -1;
  });
}

int WakeupPtnWrite(const void* data, int length) {
  return GuardExport(0, [&] {
    uint32_t bytes = 0;
    if (!TakeLength(length, &bytes) || (bytes > 0 && data == nullptr)) return 0;
    ByteBuffer request = BuildOidRequest(dc::kOidWakePatternWrite, data, bytes, PatternShape(bytes));
    os::DWORD returned = 0;
    return request.Ok() && SendOidRequest(dc::kIoctlQueryOid, request, &returned) ? 1 : 0;
  });
}

int WakeupPtnRead(void* out, int length) {
  return GuardExport(0, [&] {
    uint32_t bytes = 0;
    if (!TakeLength(length, &bytes) || (bytes > 0 && out == nullptr)) return 0;
    const OidRequestShape shape = PatternShape(bytes);
    ByteBuffer request = BuildOidRequest(dc::kOidWakePatternRead, nullptr, 0, shape);
    os::DWORD returned = 0;
    if (!request.Ok() || !SendOidRequest(dc::kIoctlQueryOid, request, &returned)) {
      Tell(kReadFailed);
      return 0;
    }
    CopyBytes(out, request.data() + shape.header, bytes);
    return 1;
  });
}

}  // extern "C"
