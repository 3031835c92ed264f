// The PHY loopback sequences per chip type, and the PHY RAM code check of
// the newest chips.
#include "selftest/phy_loopback_sequences.h"

#include "api/lanoric.h"
#include "hw/chip_type.h"
#include "hw/phy_access.h"
#include "hw/register_access.h"
#include "platform/platform.h"
#include "selftest/loopback_common.h"
#include "util/export_guard.h"

namespace lanoric::selftest {

namespace {

using Kind = PhyStep::Kind;

// The step builders fill PhyStep by position: kind, page, reg, value, andMask, count. A paged
// write carries its own page, while Write, Modify and the polls act on whatever page is current,
// so such a step relies on an earlier Page step in its table.
constexpr PhyStep Paged(uint16_t page, uint16_t reg, uint16_t value) { return {Kind::WritePaged, page, reg, value, 0, 0}; }
// The page number travels in the value field, because RunStep writes it to register 0x1F like any
// other value; the page field stays 0.
constexpr PhyStep Page(uint16_t page) { return {Kind::SelectPage, 0, 0, page, 0, 0}; }
constexpr PhyStep Write(uint16_t reg, uint16_t value) { return {Kind::Write, 0, reg, value, 0, 0}; }
// The mask names the bits to keep, not those to clear. It is applied before orBits, so a bit in
// orBits ends up set whatever the mask says.
constexpr PhyStep Modify(uint16_t reg, uint16_t andMask, uint16_t orBits) {
  return {Kind::Modify, 0, reg, orBits, andMask, 0};
}
constexpr PhyStep Pause(uint16_t ms) { return {Kind::Pause, 0, 0, ms, 0, 0}; }
// The fields are reused here: value holds the pause after each read, andMask the bit waited for,
// and count the limit on reads.
constexpr PhyStep PollSet(uint16_t reg, uint16_t bit, uint16_t pauseMs, uint16_t reads) {
  return {Kind::PollSet, 0, reg, pauseMs, bit, reads};
}
constexpr PhyStep PollClear(uint16_t reg, uint16_t bit, uint16_t pauseMs, uint16_t reads) {
  return {Kind::PollClear, 0, reg, pauseMs, bit, reads};
}
constexpr PhyStep LpiAssert() { return {Kind::LpiAssert, 0, 0, 0, 0, 0}; }

constexpr uint16_t kPageRegister = 0x1F;

// ------------------------------------------------------------ entering

constexpr ChipRange kTestRegisterChips[] = {{1, 6}, {27, 33}, {50, 53}};
constexpr PhyStep kTestRegisterEnter[] = {Paged(0, 0x0B, 0x0002)};

constexpr ChipRange kTestModeChips[] = {{34, 37}, {54, 57}};
constexpr PhyStep kTestModeEnter[] = {Paged(0, 0x11, 0x401C), Pause(1000), Paged(0, 0x0C, 0x0006),
                                      Paged(0, 0x0B, 0x0002)};

constexpr ChipRange kFastChips[] = {{7, 18}};
constexpr PhyStep kFastEnter[] = {Page(0), Write(0, 0x2100), Write(0x11, 0x03C0)};

constexpr ChipRange kChip19[] = {{19, 19}};
constexpr PhyStep kChip19Enter[] = {
    Paged(7, 0x1E, 0x0023), Paged(7, 0x17, 0x0117), Paged(7, 0x1E, 0x0023), Paged(7, 0x17, 0x0117),
    Paged(0, 0, 0x9200),    Pause(100),             Paged(7, 0x1E, 0x0023), Paged(7, 0x16, 0x0006),
    Paged(7, 0x1E, 0x00A1), Paged(7, 0x16, 0x0000), Paged(0, 0, 0x6100),    Paged(7, 0x1E, 0x00A1),
    Paged(7, 0x16, 0x8000)};

constexpr ChipRange kChips38[] = {{38, 40}};
// Same thirteen steps as kChip19Enter except the eleventh, which writes 0x0042 to register 0x14
// instead of 0x6100 to register 0.
constexpr PhyStep kChips38Enter[] = {
    Paged(7, 0x1E, 0x0023), Paged(7, 0x17, 0x0117), Paged(7, 0x1E, 0x0023), Paged(7, 0x17, 0x0117),
    Paged(0, 0, 0x9200),    Pause(100),             Paged(7, 0x1E, 0x0023), Paged(7, 0x16, 0x0006),
    Paged(7, 0x1E, 0x00A1), Paged(7, 0x16, 0x0000), Paged(0, 0x14, 0x0042), Paged(7, 0x1E, 0x00A1),
    Paged(7, 0x16, 0x8000)};

// Steps 1 to 6 of the 41/42 set-up, then the loop bit of register 0x14.
constexpr ChipRange kChips41[] = {{41, 42}};
// The order matters because the plain writes depend on the page chosen before them. The first poll
// waits for bit 7 of register 0x1C for up to 100 reads 1 ms apart, the second for bit 0 of 0x17 to
// clear for up to 20 reads; when either runs out, the sequence simply continues.
constexpr PhyStep kChips41Enter[] = {
    Page(0),          Write(0, 0x1800), Modify(0x15, 0xEFFF, 0), Write(0, 0x4800),
    Page(7),          Write(0x1E, 0x002F), PollSet(0x1C, 0x0080, 1, 100),
    Page(0),          Write(0, 0x1800),
    Page(7),          Write(0x1E, 0x0023), PollClear(0x17, 0x0001, 1, 20),
    Page(7),          Write(0x1E, 0x0023), Modify(0x17, 0xFFFF, 0x0001),
    Page(0),          Write(0, 0x1140),
    Page(7),          Write(0x1E, 0x0023), Write(0x16, 0x0006), Page(2), Page(0), Write(0x14, 0x0042)};

constexpr ChipRange kChips43[] = {{43, 44}, {49, 49}};
constexpr PhyStep kChips43Enter[] = {Page(0), Write(0, 0x4140)};

constexpr ChipRange kChips20[] = {{20, 26}, {48, 48}, {59, 59}};
// The mask 0xEFBF drops bits 12 and 6 before 0x2100 sets bits 13 and 8: a register reading 0x1040
// becomes 0x2100. The last step returns to page 0.
constexpr PhyStep kChips20Enter[] = {Page(0), Write(0, 0x6100), Page(0x0A40), Modify(0x10, 0xEFBF, 0x2100), Page(0)};

constexpr ChipRange kChips63[] = {{63, 64}};
constexpr PhyStep kChips63Enter[] = {Page(0x0A40), Modify(0x10, 0xEFBF, 0x2100), Page(0)};

constexpr ChipRange kChips45[] = {{45, 46}, {58, 58}, {60, 62}};
// Bit 15, set by writing 0x9200, must read clear before the loop value goes in; the wait is at
// most 50 reads 10 ms apart, about half a second. Then bits 13 and 12 are dropped and 0x4140 is
// added, so 0x1200 becomes 0x4340.
constexpr PhyStep kChips45Enter[] = {Page(0x0A40), Write(0x10, 0x9200), PollClear(0x10, 0x8000, 10, 50),
                                     Page(0x0A40), Modify(0x10, 0xCFFF, 0x4140), Page(0)};

// The ranges do not overlap, so row order has no effect. Together they cover chip types 1 to 64
// except 47, which has no row.
constexpr PhySequence kEnterRows[] = {
    {kTestRegisterChips, kTestRegisterEnter}, {kTestModeChips, kTestModeEnter}, {kFastChips, kFastEnter},
    {kChip19, kChip19Enter},                  {kChips38, kChips38Enter},         {kChips41, kChips41Enter},
    {kChips43, kChips43Enter},                {kChips20, kChips20Enter},         {kChips63, kChips63Enter},
    {kChips45, kChips45Enter},
};

// ------------------------------------------------------------- leaving

constexpr ChipRange kFirstGigabitChips[] = {{1, 6}};
constexpr PhyStep kResetRestartLeave[] = {Paged(0, 0, 0x9200)};

// Every fast chip the entry covers, 18 included, is reset out of its loop.
constexpr PhyStep kFastLeave[] = {Paged(0, 0, 0x8000)};

constexpr PhyStep kChip19Leave[] = {
    Paged(7, 0x1E, 0x00A1), Paged(7, 0x16, 0x0000), Paged(0, 0, 0x9200),    Paged(7, 0x1E, 0x00A1),
    Paged(7, 0x16, 0x8000), Paged(7, 0x1E, 0x0023), Paged(7, 0x17, 0x0116), Paged(7, 0x16, 0x0300),
    Paged(7, 0x1E, 0x0023), Paged(7, 0x17, 0x0116), Page(0)};
// Differs from kChip19Leave only in the third step, which takes register 0x14 from the entry's
// 0x0042 to 0x0040.
constexpr PhyStep kChips38Leave[] = {
    Paged(7, 0x1E, 0x00A1), Paged(7, 0x16, 0x0000), Paged(0, 0x14, 0x0040), Paged(7, 0x1E, 0x00A1),
    Paged(7, 0x16, 0x8000), Paged(7, 0x1E, 0x0023), Paged(7, 0x17, 0x0116), Paged(7, 0x16, 0x0300),
    Paged(7, 0x1E, 0x0023), Paged(7, 0x17, 0x0116), Page(0)};

// Joins the chips of two entry rows, kChips43 and kChips20, since the same register 0 write ends
// both loops.
constexpr ChipRange kResetChips[] = {{20, 26}, {43, 44}, {48, 49}, {59, 59}};
constexpr PhyStep kResetLeave[] = {Page(0), Write(0, 0x9200)};

constexpr ChipRange kTestRegisterLeaveChips[] = {{27, 33}, {50, 53}};
// These chips share an entry row with types 1 to 6, but leave by clearing register 0x0B instead of
// writing register 0.
constexpr PhyStep kTestRegisterLeave[] = {Paged(0, 0x0B, 0x0000)};

constexpr PhyStep kTestModeLeave[] = {Paged(0, 0x0B, 0x0000), Paged(0, 0x0C, 0x1006)};

constexpr PhyStep kChips41Leave[] = {Page(0),          Write(0x14, 0x0040),      Page(4),           Page(7),
                                     Write(0x1E, 0x0023), Write(0x16, 0x0306),   Write(0x16, 0x0300),
                                     Write(0x17, 0x1914), Modify(0x17, 0xFFFE, 0), Page(2),         Page(0)};

// Types 61 and 62 enter with this group but leave through the kChips61 row, which adds the
// LpiAssert step.
constexpr ChipRange kChips45Leave[] = {{45, 46}, {58, 58}, {60, 60}};
// The page is left at 0x0A43.
constexpr PhyStep kChips45LeaveSteps[] = {Page(0x0A40), Modify(0x10, 0xBFFF, 0),      Page(0x0A41),
                                          Modify(0x11, 0xFFFF, 0x0300), Page(0x0A40), Write(0x14, 0x01E1),
                                          Write(0x10, 0x9200),          Page(0x0A43), Modify(0x10, 0xFFFF, 0x0004)};

constexpr ChipRange kChips61[] = {{61, 64}};
constexpr PhyStep kChips61Leave[] = {Page(0x0A40),        Modify(0x10, 0xBFFF, 0),      Write(0x10, 0x9200),
                                     Page(0x0A43),        Modify(0x10, 0xFFFF, 0x0004), LpiAssert()};

// Groups chips differently from kEnterRows but must cover the same types: a chip with only an
// entry row would get no step taking it out of loopback.
constexpr PhySequence kLeaveRows[] = {
    {kFirstGigabitChips, kResetRestartLeave}, {kFastChips, kFastLeave},           {kChip19, kChip19Leave},
    {kChips38, kChips38Leave},                {kResetChips, kResetLeave},         {kTestRegisterLeaveChips, kTestRegisterLeave},
    {kTestModeChips, kTestModeLeave},         {kChips41, kChips41Leave},          {kChips45Leave, kChips45LeaveSteps},
    {kChips61, kChips61Leave},
};

// MAC register 0xB0 of the newest chips.
constexpr uint32_t kLpiRegister = 0xB0;
constexpr uint32_t kLpiCommand = 0x6A110000u;
constexpr uint32_t kLpiAssertBits = 0x80000004u;

// When the read-back fails, the final write is 0x6A110000 with 0x80000004 added, which is
// 0xEA110004. The results of both writes are ignored.
void AssertLowPowerIdle() {
  RegisterRequest request{kLpiRegister, 4, kLpiCommand};
  API_WriteRegister(&request);
  RegisterRequest readBack{kLpiRegister, 4, 0};
  // A value that cannot be read is not written back as if it had been: the
  // command word is.
  const uint32_t value = API_ReadRegister(&readBack) == 1 ? readBack.Value : kLpiCommand;
  RegisterRequest finish{kLpiRegister, 4, value | kLpiAssertBits};
  API_WriteRegister(&finish);
}

// Sleeps after each read, even the one that meets the condition. A failed read counts as 0, so it
// ends a wait for clear and prolongs a wait for set. Running out of reads is not reported to the
// caller.
void Poll(const PhyStep& step, bool untilSet) {
  for (uint32_t read = 0; read < step.count; ++read) {
    const uint16_t value = phy::ReadCurrentPage(step.reg).value_or(0);
    os::Sleep(step.value);
    const bool set = (value & step.andMask) != 0;
    if (set == untilSet) return;
  }
}

void RunStep(const PhyStep& step) {
  switch (step.kind) {
    case Kind::WritePaged:
      phy::WritePaged(step.page, step.reg, step.value);
      return;
    case Kind::SelectPage:
      phy::WriteCurrentPage(kPageRegister, step.value);
      return;
    case Kind::Write:
      phy::WriteCurrentPage(step.reg, step.value);
      return;
    case Kind::Modify: {
      const std::optional<uint16_t> value = phy::ReadCurrentPage(step.reg);
      // A failed read skips the write, as there are no old bits to preserve.
      if (value) phy::WriteCurrentPage(step.reg, (*value & step.andMask) | step.value);
      return;
    }
    case Kind::Pause:
      os::Sleep(step.value);
      return;
    case Kind::PollSet:
      Poll(step, true);
      return;
    case Kind::PollClear:
      Poll(step, false);
      return;
    case Kind::LpiAssert:
      AssertLowPowerIdle();
      return;
  }
}

// The RAM code release the newest chips must run.
constexpr int kRamCodeChipsFirst = 61;
constexpr int kRamCodeChipsLast = 64;
constexpr uint16_t kRamCodePage = 0x0A43;
constexpr uint16_t kSramAddressRegister = 0x13;
constexpr uint16_t kSramDataRegister = 0x14;
constexpr uint16_t kRamCodeReleaseAddress = 0x801E;
constexpr uint16_t kRamCodeRelease = 0x0010;

}  // namespace

std::span<const PhySequence> EnterPhyLoopbackRows() { return kEnterRows; }
std::span<const PhySequence> LeavePhyLoopbackRows() { return kLeaveRows; }

// The first covering row wins. The result points into the caller's rows, so it is valid only as
// long as they are.
const PhySequence* SequenceFor(std::span<const PhySequence> rows, int chipType) {
  for (const PhySequence& row : rows) {
    if (AnyCovers(row.chips, chipType)) return &row;
  }
  return nullptr;
}

// Steps run strictly in order, and none can stop the sequence, because RunStep reports no failure.
void RunPhySequence(std::span<const PhyStep> steps) {
  for (const PhyStep& step : steps) RunStep(step);
}

void EnterPhyLoopback() {
  const PhySequence* row = SequenceFor(kEnterRows, hw::CurrentChipType());
  if (row != nullptr) RunPhySequence(row->steps);
}

// Looks the chip type up afresh, so the current adapter must still be the one that was entered.
// The pause also runs for a chip without a row.
void LeavePhyLoopback() {
  const PhySequence* row = SequenceFor(kLeaveRows, hw::CurrentChipType());
  if (row != nullptr) RunPhySequence(row->steps);
  os::Sleep(kLeaveSettleMs);
}

// The PHY leaves loopback first, while diagnostic mode is still on, because the closing call ends
// that mode.
void EndPhyLoopbackTest() {
  LeavePhyLoopback();
  CloseLoopbackRequests(true);
}

}  // namespace lanoric::selftest

using namespace lanoric;
using namespace lanoric::selftest;

extern "C" {

// Chip types outside 61 to 64 return 1 without any PHY access. For the others the release must
// match exactly: 0x0010 gives 1, while 0x0011 or a failed read, taken as 0, gives 0.
int CheckHwRamCodeVer(void) {
  return GuardExport(0, [] {
    const int chip = hw::CurrentChipType();
    if (chip < kRamCodeChipsFirst || chip > kRamCodeChipsLast) return 1;
    phy::WriteCurrentPage(kPageRegister, kRamCodePage);
    // The address has to be written before the data register is read, since it selects the word
    // that register returns.
    phy::WriteCurrentPage(kSramAddressRegister, kRamCodeReleaseAddress);
    const uint16_t release = phy::ReadCurrentPage(kSramDataRegister).value_or(0);
    // Page 0 is selected again before the comparison, so it is restored on a match and a mismatch
    // alike.
    phy::WriteCurrentPage(kPageRegister, 0);
    return release == kRamCodeRelease ? 1 : 0;
  });
}

}  // extern "C"
