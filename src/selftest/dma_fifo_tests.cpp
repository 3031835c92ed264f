// The DMA block test (three data patterns through the PHY loopback) and the
// FIFO test (64 exchanges, each after the receive path has been drained).
#include <cstdint>
#include <cstring>

#include "api/lanoric.h"
#include "platform/platform.h"
#include "selftest/loopback_common.h"
#include "selftest/phy_loopback_sequences.h"
#include "util/export_guard.h"

namespace lanoric::selftest {

namespace {

constexpr uint32_t kDmaLinkWaitMs = 1000;
constexpr uint32_t kFifoLinkWaitMs = 2000;
constexpr int kFifoCycles = 64;
constexpr int kMostWaitingFrames = 1000;

int DmaBlockTest() {
  EnableDiagnosticsAndPhyDiag();
  EnterPhyLoopback();
  os::Sleep(kDmaLinkWaitMs);
  for (int check = 0; check < kLinkChecks; ++check) {
    if (!MediaConnected()) {
      os::Sleep(kDmaLinkWaitMs);
      continue;
    }
    uint8_t sent[kExchangeBytes];
    uint8_t received[kExchangeBytes] = {};
    // Each pattern counts only when its own frame came back: a lost one
    // never passes on the bytes an earlier pattern left in the buffer.
    std::memset(sent, 0x00, sizeof sent);
    bool intact = Exchange(sent, received);
    std::memset(sent, 0x01, sizeof sent);
    intact = Exchange(sent, received) && intact;
    FillCountingPattern(sent);
    intact = Exchange(sent, received) && intact;
    EndPhyLoopbackTest();
    return intact ? 1 : 0;
  }
  EndPhyLoopbackTest();
  return 0;
}

int FifoTest() {
  EnableDiagnosticsAndPhyDiag();
  EnterPhyLoopback();
  os::Sleep(kFifoLinkWaitMs);
  bool linked = false;
  for (int check = 0; check < kLinkChecks; ++check) {
    if (MediaConnected()) {
      linked = true;
      break;
    }
    os::Sleep(kFifoLinkWaitMs);
  }
  if (!linked) {
    EndPhyLoopbackTest();
    return 0;
  }
  uint8_t sent[kExchangeBytes];
  uint8_t received[kExchangeBytes] = {};
  FillCountingPattern(sent);
  for (int cycle = 0; cycle < kFifoCycles; ++cycle) {
    // Frames already waiting go first; a receive path that never runs dry
    // fails the test.
    int drained = 0;
    while (DoReadProcDataIMD(received) == 1) {
      if (++drained > kMostWaitingFrames) {
        EndPhyLoopbackTest();
        return 0;
      }
    }
    std::memset(received, 0, sizeof received);
    if (!Exchange(sent, received)) {
      EndPhyLoopbackTest();
      return 0;
    }
  }
  EndPhyLoopbackTest();
  return 1;
}

}  // namespace

}  // namespace lanoric::selftest

using namespace lanoric;
using namespace lanoric::selftest;

extern "C" {

int API_DMABlockTest(void) {
  return GuardExport(0, [] { return DmaBlockTest(); });
}

int API_FIFOTest(void) {
  return GuardExport(0, [] { return FifoTest(); });
}

}  // extern "C"
