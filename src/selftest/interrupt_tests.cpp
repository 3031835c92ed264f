// The interrupt counter the miniport's service routine keeps, and the test
// that raises a software interrupt and counts it.
#include <cstdio>
#include <optional>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "hw/register_access.h"
#include "platform/platform.h"
#include "util/export_guard.h"

namespace lanoric::selftest {

namespace dc = driver_contract;

namespace {

// The software-interrupt trigger the bare test writes, and the wait for the
// interrupt to be serviced.
constexpr uint32_t kTriggerRegister = 0x38;
constexpr uint32_t kTriggerValue = 0x01;
constexpr uint32_t kInterruptWaitMs = 1000;

bool ClearCount() {
  uint8_t data[dc::kIsrCounterBytes] = {};
  uint32_t returned = 0;
  if (API_GetOID(dc::kOidClearIsrCounter, data, sizeof data, &returned) != 1) return false;
  std::printf("Clear successful\n");
  return true;
}

int ReadCount() {
  int32_t count = 0;
  uint32_t returned = 0;
  if (API_GetOID(dc::kOidReadIsrCounter, &count, sizeof count, &returned) != 1) {
    std::printf("ISR count fail");
    return -1;
  }
  std::printf("TestResult %d\n", static_cast<int>(count));
  return count;
}

}  // namespace

}  // namespace lanoric::selftest

using namespace lanoric;
using namespace lanoric::selftest;

extern "C" {

int CleanISRCounter(void) {
  return GuardExport(0, [] { return ClearCount() ? 1 : 0; });
}

int GetISRCounter(void) {
  return GuardExport(-1, [] { return ReadCount(); });
}

int SWISRTest(void) {
  return GuardExport(-1, [] {
    API_EnableKWNDiag();  // its result is not judged
    // A count that was not cleared could hold interrupts from before the
    // trigger: without a cleared count there is no result.
    if (!ClearCount()) return -1;
    hw::WriteMacRegister(kTriggerRegister, 1, kTriggerValue);
    os::Sleep(kInterruptWaitMs);
    return ReadCount();
  });
}

}  // extern "C"
