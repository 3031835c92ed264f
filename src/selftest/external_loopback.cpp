// The external loopback test: one short test frame through a loopback plug
// in the connector. The other protocols bound to the adapter would take or
// answer the looped frame, so their bindings are taken away with the bind
// tool first and put back afterwards; at 1000 Mbit/s the PHY is set up for
// the plug and restored.
#include <cstdint>
#include <cstdio>
#include <utility>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "config/tool_runner.h"
#include "info/link_control.h"
#include "platform/platform.h"
#include "selftest/loopback_common.h"
#include "util/export_guard.h"

namespace lanoric::selftest {
namespace {

namespace dc = driver_contract;

constexpr int kPageSelect = 0x1F;
constexpr uint32_t kDirectedAndBroadcast = dc::kPacketFilterDirected | dc::kPacketFilterBroadcast;
constexpr int kLinkWaitQueries = 11;
constexpr uint32_t kLinkWaitPauseMs = 500;

void Pg(int page) { WritePhyUshort(kPageSelect, page); }
void W(int reg, int value) { WritePhyUshort(reg, value); }

// The PHY registers the gigabit set-up changes, saved before it.
struct SavedPhy {
  uint16_t page0[7];  // 0x13, 0x00, 0x0E, 0x0C, 0x19, 0x17, 0x1A
  uint16_t page1[5];  // 0x01, 0x02, 0x03, 0x04, 0x00
};
constexpr int kPage0Saved[] = {0x13, 0x00, 0x0E, 0x0C, 0x19, 0x17, 0x1A};
constexpr int kPage1Saved[] = {0x01, 0x02, 0x03, 0x04, 0x00};

SavedPhy SetUpGigabitPhy() {
  SavedPhy saved{};
  Pg(0);
  for (int i = 0; i < 7; ++i) saved.page0[i] = ReadPhyUshort(kPage0Saved[i]);
  Pg(1);
  for (int i = 0; i < 5; ++i) saved.page1[i] = ReadPhyUshort(kPage1Saved[i]);
  for (auto [reg, value] : {std::pair{0x04, 0xB000}, {0x03, 0xFF41}, {0x02, 0xD720}, {0x01, 0x0140}, {0x00, 0x00BB},
                            {0x04, 0xB800}, {0x04, 0xB000}}) {
    W(reg, value);
  }
  Pg(0);
  for (auto [reg, value] : {std::pair{0x0C, 0x0A00}, {0x0C, 0x0200}, {0x0E, 0x0200}, {0x0E, 0x0210}, {0x1A, 0x0020},
                            {0x00, 0x0140}, {0x0C, 0x0200}, {0x17, 0x0128}, {0x17, 0x0138}}) {
    W(reg, value);
  }
  return saved;
}

void RestoreGigabitPhy(const SavedPhy& saved) {
  Pg(1);
  W(0x04, saved.page1[3]);
  W(0x00, saved.page1[4]);
  W(0x01, saved.page1[0]);
  W(0x02, saved.page1[1]);
  W(0x03, saved.page1[2]);
  Pg(0);
  W(0x17, saved.page0[5]);
  W(0x19, saved.page0[4]);
  W(0x0C, saved.page0[3]);
  W(0x0E, saved.page0[2]);
  W(0x00, saved.page0[1]);
  W(0x13, saved.page0[0]);
  Pg(0);
  W(0x1A, saved.page0[6]);
}

int RunExternalLoopback() {
  uint8_t sent[kExchangeBytes];
  uint8_t received[kExchangeBytes] = {};
  FillCountingPattern(sent);

  Chkbind_Ptl();
  RunToolAndWait(u"kwnbind.exe /mub /b newubnd.txt");

  EnableDiagnosticsAndPhyDiag();
  SetReceiveFilter(dc::kPacketFilterPromiscuous);
  const uint32_t speed = CurrentLinkSpeedMbps();
  SavedPhy saved{};
  if (speed == 1000) saved = SetUpGigabitPhy();

  os::Sleep(100);
  const int result = Exchange(sent, received) ? 1 : 0;

  if (speed == 1000) RestoreGigabitPhy(saved);
  CloseLoopbackRequests(false);
  if (RunToolAndWait(u"kwnbind.exe /mpb /b newbind.txt") != -1) {
    std::remove("bndis.txt");
    std::remove("chkbndisf.txt");
    std::remove("newbind.txt");
  }
  SetReceiveFilter(kDirectedAndBroadcast);
  for (int query = 0; query < kLinkWaitQueries; ++query) {
    if (MediaConnected(0)) break;
    os::Sleep(kLinkWaitPauseMs);
  }
  return result;
}

}  // namespace
}  // namespace lanoric::selftest

extern "C" {

int API_eLoopbackTest(void) {
  return lanoric::GuardExport(0, [] { return lanoric::selftest::RunExternalLoopback(); });
}

}  // extern "C"
