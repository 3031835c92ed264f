// Putting the PHY of the current adapter into its own loopback mode and back,
// by chip type: the sequences are tables of steps, one row per range of chip
// types. The PHY loopback, DMA, FIFO and interrupt tests run between the two.
#pragma once

#include <cstdint>
#include <span>

namespace lanoric::selftest {

// One step of a sequence. PHY writes go through the PHY requests, each after
// its own diagnostic enable; a read-modify-write whose read fails writes
// nothing.
struct PhyStep {
  enum class Kind : uint8_t {
    WritePaged,  // API_WritePHY(page, reg, value)
    SelectPage,  // WritePhyUshort(0x1F, value)
    Write,       // WritePhyUshort(reg, value)
    Modify,      // WritePhyUshort(reg, (ReadPhyUshort(reg) & andMask) | value)
    Pause,       // Sleep(value)
    PollSet,     // up to `count` reads of reg, each followed by Sleep(value), until andMask is set
    PollClear,   // the same while andMask is set
    LpiAssert,   // MAC register 0xB0: write 0x6A110000, read it back, write it with 0x80000004 set
  };
  Kind kind;
  uint16_t page;
  uint16_t reg;
  uint16_t value;
  uint16_t andMask;
  uint16_t count;
};

// The chip types a row covers, first to last (a range whose first is above
// its last covers none).
struct ChipRange {
  int first;
  int last;
  constexpr bool Covers(int chipType) const { return chipType >= first && chipType <= last; }
};

// Whether any of the ranges covers `chipType`.
inline bool AnyCovers(std::span<const ChipRange> ranges, int chipType) {
  for (const ChipRange& range : ranges) {
    if (range.Covers(chipType)) return true;
  }
  return false;
}

struct PhySequence {
  std::span<const ChipRange> chips;
  std::span<const PhyStep> steps;
};

// The rows of the two tables (for tests: every chip type an entry row
// covers has a leave row).
std::span<const PhySequence> EnterPhyLoopbackRows();
std::span<const PhySequence> LeavePhyLoopbackRows();
// The row for `chipType`, or null when the chip has none.
const PhySequence* SequenceFor(std::span<const PhySequence> rows, int chipType);

// Runs the steps of a sequence.
void RunPhySequence(std::span<const PhyStep> steps);

// The PHY into loopback (nothing for chips without a row) and back; leaving
// always ends with a 500 ms pause.
void EnterPhyLoopback();
void LeavePhyLoopback();

// How every test in PHY loopback ends: the PHY back out of it, PHY
// diagnostic mode ended and auto-negotiation restarted.
void EndPhyLoopbackTest();

// The pause that ends LeavePhyLoopback.
inline constexpr uint32_t kLeaveSettleMs = 500;

}  // namespace lanoric::selftest
