/*
 * Retries the selection of the adapter table's current index until the API answers 1, sleeping
 * before each try so that a restarting card has time to return.
 */
#include "selftest/adapter_reselect.h"

#include <cstdint>

#include "api/lanoric.h"
#include "platform/platform.h"
#include "util/process_state.h"

namespace lanoric::selftest {

namespace {
// When no attempt succeeds, the pauses alone take 20 * 500 ms = 10 seconds.
constexpr int kSelectAttempts = 20;
constexpr uint32_t kSelectPauseMs = 500;
}  // namespace

bool ReselectCurrentAdapter() {
  for (int attempt = 0; attempt < kSelectAttempts; ++attempt) {
    os::Sleep(kSelectPauseMs);
    if (API_SetCurrAdaptIdx(State().adapterTable.currentIndex) == 1) return true;
  }
  return false;
}

}  // namespace lanoric::selftest
