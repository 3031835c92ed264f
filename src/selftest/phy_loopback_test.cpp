// The PHY loopback test (one exchange with the PHY in its own loopback) and
// the simple MDI loopback test (thousands of exchanges through a loop closed
// outside the adapter: a plug, or the MDI loopback).
#include <cstdint>
#include <cstring>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "hw/chip_type.h"
#include "platform/platform.h"
#include "selftest/loopback_common.h"
#include "selftest/phy_loopback_sequences.h"
#include "util/export_guard.h"

namespace lanoric::selftest {

namespace dc = driver_contract;

namespace {

constexpr uint32_t kLinkWaitMs = 2000;
constexpr int kLongRunExchanges = 30000;
constexpr int kExchanges = 3000;
constexpr uint32_t kDirectedAndBroadcast = dc::kPacketFilterDirected | dc::kPacketFilterBroadcast;

int PhyLoopbackTest() {
  uint8_t sent[kExchangeBytes] = {};
  uint8_t received[kExchangeBytes] = {};
  EnableDiagnosticsAndPhyDiag();
  EnterPhyLoopback();
  os::Sleep(kLinkWaitMs);
  for (int check = 0; check < kLinkChecks; ++check) {
    if (!MediaConnected()) {
      os::Sleep(kLinkWaitMs);
      continue;
    }
    FillCountingPattern(sent);
    const bool intact = Exchange(sent, received);
    EndPhyLoopbackTest();
    return intact ? 1 : 0;
  }
  EndPhyLoopbackTest();
  return 0;
}

// The chips whose loop is checked with ten times the exchanges.
constexpr ChipRange kLongRunChips[] = {{30, 40}, {50, 53}};

int SimpleMdiLoopbackTest() {
  const int exchanges = AnyCovers(kLongRunChips, hw::CurrentChipType()) ? kLongRunExchanges : kExchanges;
  SetReceiveFilter(kDirectedAndBroadcast);  // a failure is shown; the test goes on
  EnableDiagnosticsAndPhyDiag();
  os::Sleep(kLinkWaitMs);
  uint8_t sent[kExchangeBytes];
  uint8_t received[kExchangeBytes];
  FillCountingPattern(sent);
  for (int check = 0; check < kLinkChecks; ++check) {
    if (!MediaConnected()) {
      os::Sleep(kLinkWaitMs);
      continue;
    }
    for (int i = 0; i < exchanges; ++i) {
      std::memset(received, 0, sizeof received);
      if (!Exchange(sent, received)) {
        CloseLoopbackRequests(true);
        return 0;
      }
    }
    CloseLoopbackRequests(false);
    return 1;
  }
  CloseLoopbackRequests(false);
  return 0;
}

}  // namespace

}  // namespace lanoric::selftest

using namespace lanoric;
using namespace lanoric::selftest;

extern "C" {

int API_PHYLoopbackTest(void) {
  return GuardExport(0, [] { return PhyLoopbackTest(); });
}

int API_SimpleMDILoopbackTest(void) {
  return GuardExport(0, [] { return SimpleMdiLoopbackTest(); });
}

}  // extern "C"
