// The interrupt counter the miniport's service routine keeps, and the test
// that raises a software interrupt and counts it.
#include <cstdio>
#include <optional>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "channel/os_generation.h"
#include "hw/chip_type.h"
#include "hw/register_access.h"
#include "platform/platform.h"
#include "selftest/loopback_common.h"
#include "selftest/phy_loopback_sequences.h"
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

// The count, or nothing when the request failed (each with its message).
std::optional<int32_t> ReadCountChecked() {
  int32_t count = 0;
  uint32_t returned = 0;
  if (API_GetOID(dc::kOidReadIsrCounter, &count, sizeof count, &returned) != 1) {
    std::printf("ISR count fail");
    return std::nullopt;
  }
  std::printf("TestResult %d\n", static_cast<int>(count));
  return count;
}

int ReadCount() { return ReadCountChecked().value_or(-1); }

// The interrupt test in PHY loopback: the mask (0x3C, 16 bits), the status
// cleared by writing ones (0x3E) and the software trigger, at 0xFF on the
// newest chips and at 0x38 on the others.
constexpr uint32_t kMaskRegister = 0x3C;
constexpr uint32_t kStatusRegister = 0x3E;
constexpr uint32_t kSoftInterruptOnly = 0x0100;
constexpr uint32_t kAllStatusBits = 0xFFFF;
constexpr uint32_t kNewestTriggerRegister = 0xFF;
constexpr uint32_t kLinkCheckPauseVistaMs = 2000;
constexpr uint32_t kLinkCheckPauseEarlierMs = 1000;
constexpr uint32_t kFilterNone = 0;
constexpr uint32_t kFilterDirectedBroadcast = dc::kPacketFilterDirected | dc::kPacketFilterBroadcast;

// The trigger register by chip type: one row per range, the classic
// register for every chip type no row names.
struct TriggerRow {
  ChipRange chips;
  uint32_t trigger;
};
constexpr TriggerRow kTriggerRows[] = {{{45, 46}, kNewestTriggerRegister}, {{58, 64}, kNewestTriggerRegister}};

uint32_t TriggerRegisterOf(int chip) {
  for (const TriggerRow& row : kTriggerRows) {
    if (row.chips.Covers(chip)) return row.trigger;
  }
  return kTriggerRegister;
}

int LoopbackInterruptTest() {
  const uint32_t trigger = TriggerRegisterOf(hw::CurrentChipType());
  const bool vista = OsIsVistaOrLater();
  // On Vista and later no frame may be taken while the interrupt is counted.
  if (vista) SetReceiveFilter(kFilterNone);
  EnableDiagnosticsAndPhyDiag();
  EnterPhyLoopback();
  for (int check = 0; check < kLinkChecks; ++check) {
    os::Sleep(vista ? kLinkCheckPauseVistaMs : kLinkCheckPauseEarlierMs);
    if (!MediaConnected()) continue;
    std::optional<uint32_t> mask;
    std::optional<uint32_t> triggerValue;
    if (vista) {
      mask = hw::ReadMacRegister(kMaskRegister, 2);
      triggerValue = hw::ReadMacRegister(trigger, 1);
      hw::WriteMacRegister(kMaskRegister, 2, kSoftInterruptOnly);
      ClearCount();
      os::Sleep(kInterruptWaitMs);
      hw::WriteMacRegister(trigger, 1, kTriggerValue);
    } else {
      ClearCount();
      os::Sleep(kInterruptWaitMs);
      mask = hw::ReadMacRegister(kMaskRegister, 2);
      triggerValue = hw::ReadMacRegister(trigger, 1);
      hw::WriteMacRegister(kMaskRegister, 2, kSoftInterruptOnly);
      hw::WriteMacRegister(trigger, 1, triggerValue.value_or(0) | kTriggerValue);
    }
    os::Sleep(kInterruptWaitMs);
    const std::optional<int32_t> count = ReadCountChecked();
    hw::WriteMacRegister(kStatusRegister, 2, kAllStatusBits);
    // Only what was read goes back: a mask never read would be written as
    // 0 and mask every interrupt.
    if (triggerValue) hw::WriteMacRegister(trigger, 1, *triggerValue);
    if (mask) hw::WriteMacRegister(kMaskRegister, 2, *mask);
    if (vista) API_SetPktFilterType(static_cast<int>(kFilterDirectedBroadcast));
    EndPhyLoopbackTest();
    return count && *count != 0 ? 1 : 0;
  }
  // The receive filter is set again on this path too: left at 0, every
  // later test would receive nothing.
  if (vista) SetReceiveFilter(kFilterDirectedBroadcast);
  EndPhyLoopbackTest();
  return 0;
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

int CDMISRTest(void) {
  return GuardExport(0, [] { return LoopbackInterruptTest(); });
}

int API_SetPktFilterType(int filter) {
  return GuardExport(0, [&] { return SetReceiveFilter(static_cast<uint32_t>(filter)) ? 1 : 0; });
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
