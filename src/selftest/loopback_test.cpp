// The loopback test: the driver turns the adapter's frames back and counts
// them, while the PHY of the chip is prepared for it. The chip's set-up and
// restore are tables of steps, one row per range of chip types.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "hw/chip_type.h"
#include "hw/phy_access.h"
#include "hw/register_access.h"
#include "packets/frame_io.h"
#include "platform/platform.h"
#include "selftest/loopback_common.h"
#include "selftest/phy_loopback_sequences.h"
#include "util/export_guard.h"

namespace lanoric::selftest {

namespace dc = driver_contract;

namespace {

// One step of a set-up or restore. PHY steps are those of the PHY loopback
// sequences; the others keep what they read for a later step of the same
// test, and a value that could not be read is never written back.
struct LoopbackStep {
  enum class Kind : uint8_t {
    Phy,                  // a PHY step (phy_loopback_sequences.h)
    SavePaged,            // saved = API_ReadPHY(page, reg)
    WriteSavedPaged,      // API_WritePHY(page, reg, saved)
    SaveModify,           // saved = ReadPhyUshort(reg); WritePhyUshort(reg, (saved & andMask) | value)
    WriteSavedModified,   // WritePhyUshort(reg, (saved & andMask) | value)
    EnableReceiveTransmit,  // MAC register 0x37 read, written back with bits 0x0C set (no further enable)
    LpiSetUp,             // MAC register 0xB0: 0x6A110000, read back, written with bit 2 cleared and bit 31 set
  };
  Kind kind;
  PhyStep phy;
};

using Kind = LoopbackStep::Kind;
using PhyKind = PhyStep::Kind;

constexpr LoopbackStep Phy(PhyStep step) { return {Kind::Phy, step}; }
constexpr LoopbackStep Page(uint16_t page) { return Phy({PhyKind::SelectPage, 0, 0, page, 0, 0}); }
constexpr LoopbackStep Write(uint16_t reg, uint16_t value) { return Phy({PhyKind::Write, 0, reg, value, 0, 0}); }
constexpr LoopbackStep Paged(uint16_t page, uint16_t reg, uint16_t value) {
  return Phy({PhyKind::WritePaged, page, reg, value, 0, 0});
}
constexpr LoopbackStep Modify(uint16_t reg, uint16_t andMask, uint16_t orBits) {
  return Phy({PhyKind::Modify, 0, reg, orBits, andMask, 0});
}
constexpr LoopbackStep Pause(uint16_t ms) { return Phy({PhyKind::Pause, 0, 0, ms, 0, 0}); }
constexpr LoopbackStep PollSet(uint16_t reg, uint16_t bit, uint16_t pauseMs, uint16_t reads) {
  return Phy({PhyKind::PollSet, 0, reg, pauseMs, bit, reads});
}
constexpr LoopbackStep PollClear(uint16_t reg, uint16_t bit, uint16_t pauseMs, uint16_t reads) {
  return Phy({PhyKind::PollClear, 0, reg, pauseMs, bit, reads});
}
constexpr LoopbackStep LpiAssert() { return Phy({PhyKind::LpiAssert, 0, 0, 0, 0, 0}); }
constexpr LoopbackStep SavePaged(uint16_t page, uint16_t reg) { return {Kind::SavePaged, {PhyKind::Write, page, reg, 0, 0, 0}}; }
constexpr LoopbackStep WriteSavedPaged(uint16_t page, uint16_t reg) {
  return {Kind::WriteSavedPaged, {PhyKind::Write, page, reg, 0, 0, 0}};
}
constexpr LoopbackStep SaveModify(uint16_t reg, uint16_t andMask, uint16_t orBits) {
  return {Kind::SaveModify, {PhyKind::Modify, 0, reg, orBits, andMask, 0}};
}
constexpr LoopbackStep WriteSavedModified(uint16_t reg, uint16_t andMask, uint16_t orBits) {
  return {Kind::WriteSavedModified, {PhyKind::Modify, 0, reg, orBits, andMask, 0}};
}
constexpr LoopbackStep EnableReceiveTransmit() { return {Kind::EnableReceiveTransmit, {}}; }
constexpr LoopbackStep LpiSetUp() { return {Kind::LpiSetUp, {}}; }

struct LoopbackRow {
  std::span<const ChipRange> chips;
  std::span<const LoopbackStep> setUp;
  std::span<const LoopbackStep> restore;
};

// The first gigabit chips: PHY loopback with auto-negotiation, and the
// receiver and transmitter enabled.
constexpr ChipRange kFirstChips[] = {{1, 4}};
constexpr LoopbackStep kFirstSetUp[] = {SavePaged(0, 0), Paged(0, 0, 0x5000), EnableReceiveTransmit()};
constexpr LoopbackStep kFirstRestore[] = {WriteSavedPaged(0, 0)};

constexpr ChipRange kChips5[] = {{5, 6}};
constexpr LoopbackStep kChips5SetUp[] = {EnableReceiveTransmit()};

// Link-down power saving (page 0 register 0x18 bit 15) off for the test.
constexpr ChipRange kChips20[] = {{20, 26}, {48, 48}, {59, 59}};
constexpr LoopbackStep kChips20SetUp[] = {Page(0), Write(0x18, 0x0310)};
constexpr LoopbackStep kChips20Restore[] = {Page(0), Write(0x18, 0x8310)};

constexpr ChipRange kChips41[] = {{41, 42}};
constexpr LoopbackStep kChips41SetUp[] = {
    // 1.
    Page(0), Write(0, 0x1800), Modify(0x15, 0xEFFF, 0), Write(0, 0x4800),
    // 2.
    Page(7), Write(0x1E, 0x002F), PollSet(0x1C, 0x0080, 1, 100),
    // 3.
    Page(0), Write(0, 0x1800),
    // 4.
    Page(7), Write(0x1E, 0x0023), PollClear(0x17, 0x0001, 1, 20),
    // 5.
    Page(7), Write(0x1E, 0x0023), Modify(0x17, 0xFFFF, 0x0001),
    // 6.
    Page(0), Write(0, 0x1140),
    // 7.
    Page(7), Write(0x1E, 0x0023), Write(0x16, 0x0006), Page(2), Page(0), Page(0), Write(0x15, 0x0006), Page(4),
    // 8.
    Page(7), Write(0x1E, 0x0023), Write(0x16, 0x0306), Write(0x16, 0x0300), Write(0x17, 0x1914),
    Modify(0x17, 0xFFFE, 0),
    // 9.
    Page(2), Page(0)};
constexpr LoopbackStep kChips41Restore[] = {Page(0), Write(0x15, 0x1006)};

constexpr ChipRange kChips43[] = {{43, 44}, {49, 49}};
constexpr LoopbackStep kChips43SetUp[] = {Page(7), Write(0x1E, 0x0023), Write(0x18, 0x0001), Pause(20),
                                          Write(0x16, 0x0006), Page(0), Page(0), Write(0x15, 0x0006),
                                          Page(7), Write(0x1E, 0x0023), Write(0x16, 0x0306), Write(0x16, 0x0300),
                                          Write(0x18, 0x0000), Page(0)};

// Link-down power saving (page 0x0A43 register 0x10 bit 2) off for the test;
// the restore leaves page 0x0A43 selected.
constexpr ChipRange kChips45[] = {{45, 46}, {58, 58}, {60, 60}};
constexpr LoopbackStep kChips45SetUp[] = {Page(0x0A43), Modify(0x10, 0xFFFB, 0), Page(0)};
constexpr LoopbackStep kChips45Restore[] = {Page(0x0A43), Modify(0x10, 0xFFFF, 0x0004)};

constexpr ChipRange kChips61[] = {{61, 64}};
constexpr LoopbackStep kChips61SetUp[] = {Page(0x0A43), SaveModify(0x10, 0xFFFB, 0), Page(0), LpiSetUp()};
constexpr LoopbackStep kChips61Restore[] = {Page(0x0A43), WriteSavedModified(0x10, 0xFFFF, 0x0004), LpiAssert()};

constexpr LoopbackRow kRows[] = {
    {kFirstChips, kFirstSetUp, kFirstRestore}, {kChips5, kChips5SetUp, {}},
    {kChips20, kChips20SetUp, kChips20Restore}, {kChips41, kChips41SetUp, kChips41Restore},
    {kChips43, kChips43SetUp, kChips41Restore}, {kChips45, kChips45SetUp, kChips45Restore},
    {kChips61, kChips61SetUp, kChips61Restore},
};

const LoopbackRow* RowFor(int chipType) {
  for (const LoopbackRow& row : kRows) {
    if (AnyCovers(row.chips, chipType)) return &row;
  }
  return nullptr;
}

constexpr uint32_t kChipCommandRegister = 0x37;
constexpr uint32_t kReceiveTransmitEnable = 0x0C;
constexpr uint32_t kLpiRegister = 0xB0;
constexpr uint32_t kLpiCommand = 0x6A110000u;
constexpr uint32_t kLpiSetUpClear = 0x00000004u;
constexpr uint32_t kLpiSetUpSet = 0x80000000u;

// What a set-up step read, for its restore.
struct Saved {
  std::optional<uint16_t> value;
};

void RunSteps(std::span<const LoopbackStep> steps, Saved& saved) {
  for (const LoopbackStep& step : steps) {
    switch (step.kind) {
      case Kind::Phy:
        RunPhySequence(std::span<const PhyStep>(&step.phy, 1));
        break;
      case Kind::SavePaged: {
        uint16_t value = 0;
        saved.value.reset();
        if (API_ReadPHY(step.phy.page, step.phy.reg, &value) == 1) saved.value = value;
        break;
      }
      case Kind::WriteSavedPaged:
        if (saved.value) API_WritePHY(step.phy.page, step.phy.reg, *saved.value);
        break;
      case Kind::SaveModify:
        saved.value = phy::ReadCurrentPage(step.phy.reg);
        if (saved.value) {
          phy::WriteCurrentPage(step.phy.reg, (*saved.value & step.phy.andMask) | step.phy.value);
        }
        break;
      case Kind::WriteSavedModified:
        if (saved.value) phy::WriteCurrentPage(step.phy.reg, (*saved.value & step.phy.andMask) | step.phy.value);
        break;
      case Kind::EnableReceiveTransmit: {
        // Written back only when it was read: a guess would disable the
        // receiver or the transmitter.
        const std::optional<uint32_t> command = hw::ReadMacRegister(kChipCommandRegister, 1);
        if (command) hw::WriteMacRegister(kChipCommandRegister, 1, *command | kReceiveTransmitEnable);
        break;
      }
      case Kind::LpiSetUp: {
        RegisterRequest request{kLpiRegister, 4, kLpiCommand};
        API_WriteRegister(&request);
        RegisterRequest readBack{kLpiRegister, 4, 0};
        const uint32_t value = API_ReadRegister(&readBack) == 1 ? readBack.Value : kLpiCommand;
        RegisterRequest finish{kLpiRegister, 4, (value & ~kLpiSetUpClear) | kLpiSetUpSet};
        API_WriteRegister(&finish);
        break;
      }
    }
  }
}

// The loopback test frame: broadcast, from the adapter's own address, type
// 0x888E, then the bytes 0 to 85.
constexpr size_t kLoopbackFrameBytes = 100;
constexpr size_t kPatternOffset = 14;
constexpr int kFramesSent = 10;
constexpr uint32_t kWriteTimeoutMs = 500;
constexpr uint32_t kStartSettleMs = 1000;
constexpr uint32_t kLinkRetryMs = 2000;
constexpr uint32_t kBeforeEndMs = 1000;
constexpr uint32_t kFinalSettleMs = 1500;
constexpr int kPhyLoopbackChip = 19;

std::array<uint8_t, kLoopbackFrameBytes> LoopbackFrame() {
  std::array<uint8_t, kLoopbackFrameBytes> frame{};
  std::memset(frame.data(), 0xFF, kMacBytes);
  uint8_t own[kMacBytes] = {};
  uint32_t returned = 0;
  if (API_GetOID(dc::OID_802_3_CURRENT_ADDRESS, own, sizeof own, &returned) != 1) std::memset(own, 0, sizeof own);
  std::memcpy(frame.data() + kMacBytes, own, kMacBytes);
  frame[12] = 0x88;
  frame[13] = 0x8E;
  for (size_t k = 0; kPatternOffset + k < kLoopbackFrameBytes; ++k) frame[kPatternOffset + k] = static_cast<uint8_t>(k);
  return frame;
}

int LoopbackTest() {
  const int chip = hw::CurrentChipType();
  {
    uint8_t configSpace[dc::kLoopbackTestPrepareBytes] = {};
    uint32_t returned = 0;
    API_GetOID(dc::kOidLoopbackTestPrepare, configSpace, sizeof configSpace, &returned);
  }
  if (chip == kPhyLoopbackChip) return API_PHYLoopbackTest();
  EnableDiagnosticsAndPhyDiag();
  const LoopbackRow* row = RowFor(chip);
  Saved saved;
  if (row != nullptr) RunSteps(row->setUp, saved);

  int result = 0;
  uint32_t session = 0;
  uint32_t returned = 0;
  if (API_GetOID(dc::kOidLoopbackCountStart, &session, sizeof session, &returned) == 1) {
    os::Sleep(kStartSettleMs);
    bool linked = false;
    for (int check = 0; check < kLinkChecks; ++check) {
      if (MediaConnected()) {
        linked = true;
        break;
      }
      os::Sleep(kLinkRetryMs);
    }
    bool sendFailed = false;
    if (linked) {
      const std::array<uint8_t, kLoopbackFrameBytes> frame = LoopbackFrame();
      int written = 0;
      while (written < kFramesSent && WriteWholeFrame(frame.data(), frame.size(), kWriteTimeoutMs)) ++written;
      sendFailed = written < kFramesSent;
    }
    os::Sleep(kBeforeEndMs);
    uint32_t count = session;
    const bool ended = API_GetOID(dc::kOidLoopbackCountEnd, &count, sizeof count, &returned) == 1;
    result = (!sendFailed && ended && static_cast<int32_t>(count) > 0) ? 1 : 0;
  }
  if (row != nullptr) RunSteps(row->restore, saved);
  uint8_t word[dc::kPhyDiagRequestBytes] = {};
  API_GetOID(dc::kOidPhyDiagEnd, word, sizeof word, &returned);
  os::Sleep(kFinalSettleMs);
  return result;
}

}  // namespace

}  // namespace lanoric::selftest

using namespace lanoric;
using namespace lanoric::selftest;

extern "C" {

int API_LoopbackTest(void) {
  return GuardExport(0, [] { return LoopbackTest(); });
}

}  // extern "C"
