#include "info/link_control.h"

#include <cstdint>

#include "api/lanoric.h"
#include "channel/os_generation.h"
#include "platform/platform.h"

namespace lanoric {

namespace {
constexpr uint32_t kOidRestartAutoNegotiation = 0xFF4A4006;
constexpr uint32_t kRestartSettleMs = 1500;
}  // namespace

int RestartAutoNegotiation() {
  uint32_t data = 0;
  uint32_t returned = 0;
  const int result = API_GetOID(kOidRestartAutoNegotiation, &data, sizeof data, &returned);
  if (OsIsVistaOrLater()) os::Sleep(kRestartSettleMs);
  return result;
}

}  // namespace lanoric
