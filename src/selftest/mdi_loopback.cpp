// The MDI loopback test: the PHY put into its MDI loopback configuration
// (per-chip sequences, as tables), then bursts of frames that the driver's
// hardware test mode sends from its own buffer through the loop, judged by
// the adapter's transmit and receive counters and, when asked, by the
// driver's check of every received frame.
#include "selftest/mdi_loopback.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "channel/os_generation.h"
#include "info/link_control.h"
#include "packets/frame_io.h"
#include "platform/platform.h"
#include "selftest/loopback_common.h"
#include "selftest/phy_loopback_sequences.h"
#include "util/byte_buffer.h"
#include "util/export_guard.h"
#include "util/process_state.h"

namespace lanoric::selftest {
namespace {

namespace dc = driver_contract;

// Pages are selected by writing register 0x1F. The same register number reaches a different
// register on another page, so the order of page steps in the tables below must not change.
constexpr int kPageSelect = 0x1F;

constexpr uint32_t kRegTransmitConfig = 0x40;
// Bit 17. RunBurst sets it and UndoMacLoopback clears it, each by reading the register first so
// that the other bits keep their values.
constexpr uint32_t kMacLoopbackBit = 0x00020000u;
constexpr uint32_t kRegPhyStatus = 0x6C;
constexpr int kPciPowerSavingOffset = 0x80;
constexpr uint32_t kPciPowerSavingBits = 3;
constexpr int kPciSubsystemOffset = 0x2C;
// Compared with one little-endian dword read at 0x2C, so the subsystem vendor ID is the low half
// and the subsystem ID the high half.
constexpr uint32_t kEphyQuirkSubsystem = 0x7B31E60Au;

constexpr uint32_t kStartWriteTimeoutMs = 180000;
// 100 queries with a pause of 100 ms between them bound the wait for the transmit counter at about
// 10 seconds, plus the time of the queries.
constexpr int kBurstWaitQueries = 100;
constexpr uint32_t kBurstWaitPauseMs = 100;
constexpr uint32_t kSettleMs = 100;
constexpr uint32_t kFinalPauseMs = 2000;

bool InRange(int value, int low, int high) { return value >= low && value <= high; }

uint16_t R(int reg) { return ReadPhyUshort(reg); }
void W(int reg, int value) { WritePhyUshort(reg, value); }

// The value goes out as exactly four bytes. Only a return of 1 counts as success; any other return
// is a failure.
bool SetWord(uint32_t oid, uint32_t value) { return API_SetOID(oid, &value, sizeof value) == 1; }

// --------------------------------------------------- PHY sequences as data
enum class Op : uint8_t {
  Page,     // pg a
  Write,    // reg = a
  And,      // reg = R(reg) & a
  Or,       // reg = R(reg) | a
  AndOr,    // reg = (R(reg) & a) | b
  Pause,    // Sleep(a)
  SaveOr,   // S[b] = R(reg); reg = S[b] | a
  Restore,  // reg = S[a], only when Start saved it
  M41Wait,  // the ready wait of sequence M41 on register 0x17
};

// What a and b hold depends on the op. Most ops leave b at 0, and the builder functions below put
// the operands in the right field.
struct Step {
  Op op;
  uint8_t reg;
  uint16_t a;
  uint16_t b;
};

// The builders take int so that tables can use plain literals, and narrow them by cast: a register
// number above 0xFF or a value above 0xFFFF would lose its high bits without an error.
constexpr Step Pg(int page) { return {Op::Page, 0, static_cast<uint16_t>(page), 0}; }
constexpr Step Wr(int reg, int value) { return {Op::Write, static_cast<uint8_t>(reg), static_cast<uint16_t>(value), 0}; }
constexpr Step And(int reg, int mask) { return {Op::And, static_cast<uint8_t>(reg), static_cast<uint16_t>(mask), 0}; }
constexpr Step Or(int reg, int bits) { return {Op::Or, static_cast<uint8_t>(reg), static_cast<uint16_t>(bits), 0}; }
// The mask is applied first and the bits are set after it. AndOr(0x10, 0xF7FF, 0x0400) on a
// register that reads 0x0800 writes 0x0400, and bits outside both operands are kept.
constexpr Step AndOr(int reg, int mask, int bits) {
  return {Op::AndOr, static_cast<uint8_t>(reg), static_cast<uint16_t>(mask), static_cast<uint16_t>(bits)};
}
constexpr Step Pause(int ms) { return {Op::Pause, 0, static_cast<uint16_t>(ms), 0}; }
// The argument order differs from the stored order: the bits go into a and the slot into b.
// Restore keeps its slot in a instead, and Run relies on both layouts.
constexpr Step SaveOr(int reg, int slot, int bits) {
  return {Op::SaveOr, static_cast<uint8_t>(reg), static_cast<uint16_t>(bits), static_cast<uint16_t>(slot)};
}
constexpr Step Restore(int reg, int slot) { return {Op::Restore, static_cast<uint8_t>(reg), static_cast<uint16_t>(slot), 0}; }
constexpr Step M41Wait() { return {Op::M41Wait, 0x17, 0, 0}; }

// One read per millisecond or slower, so the ready wait gives up after roughly 200 ms at the
// earliest.
constexpr int kM41WaitReads = 200;
constexpr uint16_t kM41ReadyBit = 0x0800;

// The start sequence saves into slots 1 to 3.
uint16_t& SavedSlot(int slot) { return State().mdiSavedValues[slot - 1]; }

// Carries out the steps strictly in order, with each read-modify-write acting on whatever page the
// last Page step selected. It returns nothing, so a step that had no effect does not stop the
// sequence or reach the caller.
void Run(std::span<const Step> steps) {
  for (const Step& step : steps) {
    switch (step.op) {
      case Op::Page:
        W(kPageSelect, step.a);
        break;
      case Op::Write:
        W(step.reg, step.a);
        break;
      case Op::And:
        W(step.reg, R(step.reg) & step.a);
        break;
      case Op::Or:
        W(step.reg, R(step.reg) | step.a);
        break;
      case Op::AndOr:
        W(step.reg, (R(step.reg) & step.a) | step.b);
        break;
      case Op::Pause:
        os::Sleep(step.a);
        break;
      // The value is stored before the new bits are added, so Restore brings back the original. A
      // register that reads 0x0001 with bits 0x01E0 is saved as 0x0001 and written as 0x01E1.
      case Op::SaveOr: {
        const uint16_t saved = R(step.reg);
        SavedSlot(step.b) = saved;
        W(step.reg, saved | step.a);
        break;
      }
      case Op::Restore:
        // Only what Start saved is written back: nothing made up over the
        // PHY's own settings.
        if (State().mdiSaved) W(step.reg, SavedSlot(step.a));
        break;
      // When the ready bit is already set, nothing is written. Otherwise bit 0 is set and the
      // ready bit polled; if it never appears, the sequence simply goes on with its next step.
      case Op::M41Wait: {
        const uint16_t b = R(step.reg);
        if ((b & kM41ReadyBit) == 0) {
          W(step.reg, b | 0x0001);
          for (int read = 0; read < kM41WaitReads; ++read) {
            const bool ready = (R(step.reg) & kM41ReadyBit) != 0;
            // The sleep stands between the read and the break, so at least 1 ms passes after the
            // bit is seen, even when the first read finds it.
            os::Sleep(1);
            if (ready) break;
          }
        }
        break;
      }
    }
  }
}

// Start sequences.
constexpr Step kStart12[] = {Pg(0), Wr(0x00, 0x2100)};
// On page 1, register 0x04 goes 0xB000, 0xB800, 0xB000 around the values loaded into registers
// 0x03 down to 0x00, so bit 11 is raised only after all four are in place.
constexpr Step kStart30[] = {Pg(1),          And(0x17, 0xFFF7), Wr(0x04, 0xB000), Wr(0x03, 0xFF41), Wr(0x02, 0xD720),
                             Wr(0x01, 0x0140), Wr(0x00, 0x00BB), Wr(0x04, 0xB800), Wr(0x04, 0xB000), Pg(0),
                             Wr(0x1A, 0x0020), Wr(0x00, 0x0140), Wr(0x0E, 0x0210), Wr(0x0C, 0x0200), Wr(0x17, 0x0128),
                             Wr(0x17, 0x0138), Wr(0x09, 0x0300)};
constexpr Step kStart34[] = {Pg(1),          Wr(0x04, 0xB000), Wr(0x03, 0xFF41), Wr(0x02, 0xD720), Wr(0x01, 0x0140),
                             Wr(0x00, 0x00BB), Wr(0x04, 0xB800), Wr(0x04, 0x0000), Pg(0),          Wr(0x1A, 0x0020),
                             Wr(0x00, 0x0140), Wr(0x0E, 0x0210), Wr(0x0C, 0x0200), Wr(0x17, 0x0129), Wr(0x17, 0x0139)};
// Bit 11 of register 0x19 on page 0 is cleared first; the last step of kFinish38 sets it again.
// The sequences for chips 41 to 44 and 49 pair up in the same way.
constexpr Step kStart38[] = {
    Pg(0),           And(0x19, 0xF7FF), Pg(7),           Wr(0x1E, 0x0040), Wr(0x18, 0x0009), Pg(1),
    Wr(0x04, 0xB000), Wr(0x00, 0x00BB), Wr(0x01, 0x0140), Wr(0x02, 0xD720), Wr(0x03, 0xDF41), Wr(0x04, 0xB800),
    Wr(0x04, 0xB000), Pg(0),           Pg(7),           Wr(0x1E, 0x0023), Wr(0x17, 0x0117), Pg(0),
    Wr(0x00, 0x9200), Pause(10),       Wr(0x15, 0x0006), Pg(7),           Wr(0x1E, 0x0023), Wr(0x16, 0x0004),
    Pg(0),           Pg(7),           Wr(0x1E, 0x00A1), Wr(0x16, 0x0000), Pg(0),           Wr(0x09, 0x0300),
    Wr(0x00, 0x0140), Wr(0x1A, 0x0060), Pg(7),           Wr(0x1E, 0x002F), Wr(0x17, 0x1820), Pg(0),
    Pg(7),           Wr(0x1E, 0x00A1), Wr(0x16, 0x8000), Pg(0),           Wr(0x15, 0x0206), Wr(0x17, 0x2120),
    Wr(0x17, 0x2160)};
// Sequence M41, steps 1 to 6; step 7 differs by chip; 8 to 10 are common.
constexpr Step kStart41Head[] = {
    Pg(0), And(0x19, 0xF7FF), Pg(4), Pg(7), Wr(0x1E, 0x0023), M41Wait(), Or(0x17, 0x0001), Pg(2), Pg(0),
    Pg(4), Pg(7), Wr(0x1E, 0x002F), Wr(0x1B, 0x010F), Pg(2), Pg(0),
    Pg(4), Pg(7), Wr(0x1E, 0x002C), Wr(0x16, 0x060C), Pg(2), Pg(0),
    Pg(4), Pg(7), Wr(0x1E, 0x0023), Wr(0x17, 0x1711), Pause(20), Wr(0x16, 0x0006), Pg(2), Pg(0)};
// The middle part for chip 41. kFinish41Own repeats it step for step except for register 0x19,
// which gets 0x7D00 here and 0xFD00 there, a difference of bit 15 alone.
constexpr Step kStart41Own[] = {Pg(0),           Wr(0x17, 0x2120), Wr(0x17, 0x2160), Pg(4), Pg(7),
                                Wr(0x1E, 0x0040), Wr(0x18, 0x1A24), Wr(0x19, 0x7D00), Wr(0x18, 0x0000),
                                Pg(2),           Pg(0),           Wr(0x17, 0x2100)};
// The middle part for chip 42. Register 0x15 gets 0x2500 here and 0x0500 in kFinish42Own, so only
// bit 13 differs between test and normal use.
constexpr Step kStart42Own[] = {Pg(4), Pg(7), Wr(0x1E, 0x0042), Wr(0x15, 0x2500), Pg(2), Pg(0)};
// The first writes have no page step before them: they rely on the chip's own part having ended on
// page 0. A new middle part must end there too.
constexpr Step kStart41Tail[] = {Wr(0x09, 0x0300), Wr(0x00, 0x0140), Wr(0x1A, 0x0060), Pg(4),
                                 Pg(7),           Wr(0x1E, 0x002F), Wr(0x17, 0xD820), Pg(2),
                                 Pg(0),           Wr(0x15, 0x0206), Wr(0x17, 0x2120), Wr(0x17, 0x2160)};
constexpr Step kStart43[] = {Pg(0),           And(0x19, 0xF7FF), Pg(7),           Wr(0x1E, 0x002F), Wr(0x1B, 0x010F),
                             Pg(0),           Pg(7),            Wr(0x1E, 0x0023), Wr(0x18, 0x0001), Pause(20),
                             Wr(0x16, 0x0006), Pg(0),            Pg(7),           Wr(0x1E, 0x0042), Wr(0x15, 0x2500),
                             Pg(0),           Wr(0x09, 0x0300), Wr(0x00, 0x0140), Wr(0x1A, 0x0060), Pg(7),
                             Wr(0x1E, 0x002F), Wr(0x17, 0xD820), Pg(0),           Wr(0x15, 0x0206), Wr(0x17, 0x2120),
                             Wr(0x17, 0x2160)};
// These steps change single bits and keep the rest, so they depend on the registers being
// readable. The exchange on page 0x0A43 clears bit 11 and sets bit 10; kFinish45 clears both with
// 0xF3FF.
constexpr Step kStart45[] = {Pg(0x0A40), Or(0x14, 0x01E0), Pg(0x0A41),          Or(0x11, 0x0300), Pg(0x0A40),
                             Or(0x10, 0x1000), Pg(0x0A43), AndOr(0x10, 0xF7FF, 0x0400), Pg(0x0A40),
                             Or(0x10, 0x8200), Pg(0)};
// Three registers are saved before their bits are raised, one slot for each page and register
// pair. kFinish61 must name the same pairs with the same slots, or a value would return to the
// wrong register.
constexpr Step kStart61[] = {Pg(0x0A40), SaveOr(0x14, 1, 0x01E0), Pg(0x0A42), SaveOr(0x14, 2, 0x0200),
                             Pg(0x0A41), SaveOr(0x11, 3, 0x0200), Pg(0x0A43), Or(0x10, 0x0C00),
                             Pg(0x0A40), Wr(0x10, 0x9200)};

// Finish sequences.
constexpr Step kFinish12[] = {Pg(0), Wr(0x00, 0x1200)};
// Loads the same page 1 registers as kStart30, but register 0x02 gets 0xDF20 in place of 0xD720,
// which differs in bit 11 only.
constexpr Step kFinish30[] = {Pg(1),          Wr(0x04, 0xB000), Wr(0x03, 0xFF41), Wr(0x02, 0xDF20), Wr(0x01, 0x0140),
                              Wr(0x00, 0x00BB), Wr(0x04, 0xB800), Wr(0x04, 0xB000), Pg(0),          Wr(0x1A, 0x0040),
                              Wr(0x00, 0x1140), Wr(0x0E, 0x0000), Wr(0x0C, 0x1006), Wr(0x17, 0x2108), Wr(0x00, 0x9200)};
// As kFinish30, except that register 0x17 gets 0x2109 and there is no closing write to register
// 0x00.
constexpr Step kFinish34[] = {Pg(1),          Wr(0x04, 0xB000), Wr(0x03, 0xFF41), Wr(0x02, 0xDF20), Wr(0x01, 0x0140),
                              Wr(0x00, 0x00BB), Wr(0x04, 0xB800), Wr(0x04, 0xB000), Pg(0),          Wr(0x1A, 0x0040),
                              Wr(0x00, 0x1140), Wr(0x0E, 0x0000), Wr(0x0C, 0x1006), Wr(0x17, 0x2109)};
constexpr Step kFinish38[] = {Pg(7),           Wr(0x1E, 0x0040), Wr(0x18, 0x0001), Pg(7),           Wr(0x1E, 0x00A1),
                              Wr(0x16, 0x0000), Pg(0),           Wr(0x1A, 0x0040), Pg(7),           Wr(0x1E, 0x002F),
                              Wr(0x17, 0x188F), Pg(0),           Wr(0x15, 0x0006), Wr(0x17, 0x2100), Pg(7),
                              Wr(0x1E, 0x00A1), Wr(0x16, 0x8000), Pg(0),           Pg(7),           Wr(0x1E, 0x0023),
                              Wr(0x17, 0x0116), Wr(0x16, 0x0300), Pg(0),           Wr(0x15, 0x1006), Wr(0x00, 0x9200),
                              Pg(0),           Or(0x19, 0x0800)};
// Takes back the writes of kStart41Tail first, then ends on page 0, where the own part and the
// tail continue. The finish order is therefore not the start order reversed.
constexpr Step kFinish41Head[] = {Pg(0),           Wr(0x09, 0x0000), Wr(0x00, 0x1140), Wr(0x1A, 0x0040), Pg(4),
                                  Pg(7),           Wr(0x1E, 0x002F), Wr(0x17, 0xD88F), Pg(2),           Pg(0),
                                  Wr(0x15, 0x0006), Wr(0x17, 0x2100)};
constexpr Step kFinish41Own[] = {Pg(0),           Wr(0x17, 0x2120), Wr(0x17, 0x2160), Pg(4), Pg(7),
                                 Wr(0x1E, 0x0040), Wr(0x18, 0x1A24), Wr(0x19, 0xFD00), Wr(0x18, 0x0000),
                                 Pg(2),           Pg(0),           Wr(0x17, 0x2100)};
constexpr Step kFinish42Own[] = {Pg(4), Pg(7), Wr(0x1E, 0x0042), Wr(0x15, 0x0500), Pg(2), Pg(0)};
// Near the end, AndOr clears bit 0 of register 0x17 under the same page 7 selection (0x1E =
// 0x0023) where kStart41Head had set it, and sets bit 2 without touching the others.
constexpr Step kFinish41Tail[] = {Pg(4),           Pg(7), Wr(0x1E, 0x0023), Wr(0x16, 0x0306), Wr(0x16, 0x0300),
                                  Wr(0x17, 0x1914), Pg(2), Pg(0),           Wr(0x00, 0x9200), Pg(4),
                                  Pg(7),           Wr(0x1E, 0x0023),        AndOr(0x17, 0xFFFE, 0x0004),
                                  Pg(2),           Pg(0), Pg(0),           Or(0x19, 0x0800)};
constexpr Step kFinish43[] = {Pg(0),           Wr(0x09, 0x0000), Wr(0x00, 0x1140), Wr(0x1A, 0x0040), Pg(7),
                              Wr(0x1E, 0x002F), Wr(0x17, 0xD88F), Pg(0),           Wr(0x15, 0x0006), Wr(0x17, 0x2100),
                              Pg(7),           Wr(0x1E, 0x0042), Wr(0x15, 0x0500), Pg(0),           Pg(7),
                              Wr(0x1E, 0x0023), Wr(0x16, 0x0306), Wr(0x16, 0x0300), Wr(0x18, 0x0000), Pg(0),
                              Wr(0x00, 0x9200), Pg(0),           Or(0x19, 0x0800)};
// Nothing was saved for these chips, so register 0x14 gets the fixed value 0x01E1 instead of an
// earlier reading.
constexpr Step kFinish45[] = {Pg(0x0A43), And(0x10, 0xF3FF), Pg(0x0A41),      Or(0x11, 0x0300),
                              Pg(0x0A40), Wr(0x14, 0x01E1), Or(0x10, 0x8200), Pg(0)};
// Clears the two bits (0x0C00) that kStart61 set on page 0x0A43, then restores the three slots.
// Without a completed save the Restore steps write nothing, but the other steps still run.
constexpr Step kFinish61[] = {Pg(0x0A43), And(0x10, 0xF3FF), Pg(0x0A40), Restore(0x14, 1), Pg(0x0A42),
                              Restore(0x14, 2), Pg(0x0A41), Restore(0x11, 3), Pg(0x0A40), Or(0x10, 0x0200)};

// One row of a sequence table: the chip types it applies to (up to three
// ranges) and its parts in order (empty spans are skipped).
struct ChipSequence {
  ChipRange ranges[3];  // {0, -1} marks an unused range
  // Views of the constant arrays above, which last as long as the program; a row owns nothing.
  std::span<const Step> parts[3];
};

constexpr ChipRange kNone{0, -1};

// No chip falls into two rows. Chips in no row, such as 19 to 29, 47, 48, 59 and those from 63 up,
// get no PHY writes. A range changed here must be changed in kFinishSequences as well, so that a
// started chip is also finished.
const ChipSequence kStartSequences[] = {
    {{{12, 18}, kNone, kNone}, {kStart12, {}, {}}},
    {{{30, 33}, {50, 53}, kNone}, {kStart30, {}, {}}},
    {{{34, 37}, kNone, kNone}, {kStart34, {}, {}}},
    {{{38, 40}, kNone, kNone}, {kStart38, {}, {}}},
    {{{41, 41}, kNone, kNone}, {kStart41Head, kStart41Own, kStart41Tail}},
    {{{42, 42}, kNone, kNone}, {kStart41Head, kStart42Own, kStart41Tail}},
    {{{43, 44}, {49, 49}, kNone}, {kStart43, {}, {}}},
    {{{45, 46}, {58, 58}, {60, 60}}, {kStart45, {}, {}}},
    {{{61, 62}, kNone, kNone}, {kStart61, {}, {}}},
};

const ChipSequence kFinishSequences[] = {
    {{{12, 18}, kNone, kNone}, {kFinish12, {}, {}}},
    {{{30, 33}, {50, 53}, kNone}, {kFinish30, {}, {}}},
    {{{34, 37}, kNone, kNone}, {kFinish34, {}, {}}},
    {{{38, 40}, kNone, kNone}, {kFinish38, {}, {}}},
    {{{41, 41}, kNone, kNone}, {kFinish41Head, kFinish41Own, kFinish41Tail}},
    {{{42, 42}, kNone, kNone}, {kFinish41Head, kFinish42Own, kFinish41Tail}},
    {{{43, 44}, {49, 49}, kNone}, {kFinish43, {}, {}}},
    {{{45, 46}, {58, 58}, {60, 60}}, {kFinish45, {}, {}}},
    {{{61, 62}, kNone, kNone}, {kFinish61, {}, {}}},
};

// The first row that covers the chip wins and the search ends there. Chip 41, for example, runs
// head, own part and tail in that order; an uncovered chip runs nothing and no error is raised.
void RunFor(std::span<const ChipSequence> table, int chip) {
  for (const ChipSequence& row : table) {
    if (!AnyCovers(row.ranges, chip)) continue;
    for (std::span<const Step> part : row.parts) Run(part);
    return;
  }
}

// These are the chips whose tables use SaveOr and Restore. A chip added to kStart61 must be added
// here too, or mdiSaved would never turn true for it and its values would not be written back.
bool SavesPhyValues(int chip) { return InRange(chip, 61, 62); }

// Chips 1 to 6, 27 to 46, 49 to 58 and 60 to 62 go on without the wait; everything from 63 up
// waits.
bool WaitsAfterStart(int chip) {
  return chip == 0 || InRange(chip, 7, 26) || chip == 47 || chip == 48 || chip == 59 || chip == 63 || chip == 64 ||
         chip > 64;
}

// ---------------------------------------------------------------- bursts
bool DefaultsTo100(int chip) { return InRange(chip, 12, 26) || chip == 48 || chip == 59; }
// Shares no chip with DefaultsTo100. Chips in neither set, such as 47 or 61, keep a requested
// speed of 0, which means 1000 frames and no check of the link speed.
bool DefaultsTo1000(int chip) { return InRange(chip, 30, 46) || InRange(chip, 49, 53) || chip == 58; }

// On failure *value is left alone, so callers keep their starting 0. The local counter starts at
// zero, so an answer of only four bytes still gives a correct number on a little-endian machine.
bool ReadCounter(uint32_t oid, uint64_t* value) {
  uint64_t counter = 0;
  uint32_t returned = 0;
  if (API_GetOID(oid, &counter, sizeof counter, &returned) != 1) return false;
  *value = counter;
  return true;
}

// The larger operand comes first because an unsigned subtraction the other way would wrap to a
// huge number.
uint64_t AbsoluteDifference(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

// Seconds of the platform clock's local time (for the seed and the
// elapsed time of a burst).
uint64_t ClockSeconds() {
  // The year is counted from March, so January and February belong to the year before and the leap
  // day falls at the end.
  os::SYSTEMTIME now{};
  os::GetLocalTime(&now);
  // Days from the civil date (1970-01-01 is day 0).
  const int y = now.wYear - (now.wMonth <= 2 ? 1 : 0);
  // Rounds down for negative years as well, which keeps the year within the 400-year era between 0
  // and 399.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned m = now.wMonth;
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + now.wDay - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 moves day 0 to 1970-01-01. For 2024-03-01 the era is 5, the
  // year 24 and the day of the year 0, so doe is 8766 and the result 730485 + 8766 - 719468 =
  // 19783.
  const int64_t days = static_cast<int64_t>(era) * 146097 + static_cast<int64_t>(doe) - 719468;
  return static_cast<uint64_t>(days * 86400 + now.wHour * 3600 + now.wMinute * 60 + now.wSecond);
}

}  // namespace

uint32_t BurstRandom::Next() {
  // The C library generator of the platform the library was first built
  // for, so that a seed gives the same lengths everywhere.
  state_ = state_ * 214013u + 2531011u;
  // Gives 0 to 32767 from the upper half of the state, whose bits repeat far less quickly than the
  // low ones. Seed 1 makes the state 2745024 and returns 41.
  return (state_ >> 16) & 0x7FFFu;
}

// The result depends only on seed, count and chip. Each length is the minimum plus a remainder, so
// it runs from kBurstMinFrameBytes to kBurstMinFrameBytes + kBurstLengthSpan - 1. The count must
// not be negative, since it is cast to size_t for the reservation.
std::vector<uint16_t> BurstFrameLengths(uint32_t seed, int count, int chip) {
  BurstRandom random(seed);
  std::vector<uint16_t> lengths;
  lengths.reserve(static_cast<size_t>(count));
  const bool avoidsRemainder59 = chip == 41 || chip == 42;
  for (int i = 0; i < count; ++i) {
    uint16_t length = static_cast<uint16_t>(kBurstMinFrameBytes + random.Next() % kBurstLengthSpan);
    // For chips 41 and 42 the first four frames and the last may not leave remainder 59 when
    // divided by 64: a length of 187 (2 * 64 + 59) is drawn again. Each redraw uses up a number,
    // so later lengths shift against those of other chips with the same seed.
    if (avoidsRemainder59 && (i < 4 || i == count - 1)) {
      while (length % 64 == 59) length = static_cast<uint16_t>(kBurstMinFrameBytes + random.Next() % kBurstLengthSpan);
    }
    lengths.push_back(length);
  }
  return lengths;
}

// Any speed other than 1000 or 100 gets 1000 frames, including 10 and an unresolved 0.
int BurstFrameCount(int speedMbps) { return speedMbps == 1000 ? 5000 : speedMbps == 100 ? 3000 : 1000; }

// Bit 1 must be set before any speed counts, and the fastest bit wins: 0x1A gives 1000, 0x0A gives
// 100, and 0x02 alone gives 0, as does 0x10 without bit 1.
int LinkSpeedOfStatus(uint8_t status) {
  if ((status & 0x02) == 0) return 0;
  if ((status & 0x10) != 0) return 1000;
  if ((status & 0x08) != 0) return 100;
  if ((status & 0x04) != 0) return 10;
  return 0;
}

namespace {

void StartTest() {
  const int chip = GetChipType();
  uint8_t pci[256] = {};
  // A failed read may have left part of the buffer filled. Zeroing it makes the subsystem
  // comparison below fail, so the extra writes are skipped.
  if (GetPciConfigSpace(pci) != 1) std::fill(std::begin(pci), std::end(pci), uint8_t{0});
  EnableDiagnosticsAndPhyDiag();
  // False while the sequence runs and true only once it has finished, so a half-filled set of
  // slots is never restored.
  if (SavesPhyValues(chip)) State().mdiSaved = false;
  RunFor(kStartSequences, chip);
  if (SavesPhyValues(chip)) State().mdiSaved = true;
  const uint32_t subsystem = LoadLe32(pci + kPciSubsystemOffset);
  if (InRange(chip, 12, 18) && subsystem == kEphyQuirkSubsystem) {
    // Three values go to the same register in this order, each with half a second to take effect,
    // which adds 1.5 seconds to the start.
    for (int value : {0x2E65, 0x6E65, 0x6FE5}) {
      API_WritePCIePhy(0x01, value);  // shows "Write EPHY fail" itself
      os::Sleep(500);
    }
  }
  if (WaitsAfterStart(chip)) os::Sleep(4000);
}

void FinishTest() {
  const int chip = GetChipType();
  API_EnableKWNDiag();
  uint32_t unused = 0;
  GetMacReg(kRegTransmitConfig, 4, &unused);
  // Must run before mdiSaved is cleared, because the Restore steps look at that flag.
  RunFor(kFinishSequences, chip);
  // Values saved once are written back once.
  if (SavesPhyValues(chip)) State().mdiSaved = false;
  CloseLoopbackRequests(true);
  os::Sleep(1000);
}

// What a burst changed before it sent anything, to be undone on every way out.
struct BurstSetup {
  // A separate flag is needed because 0 is a possible register value and could not mark a dword
  // that was never read.
  bool pciSaved = false;
  uint32_t pciDword = 0;
  bool macLoopbackSet = false;
  uint32_t macValue = 0;
};

void UndoMacLoopback(const BurstSetup& setup) {
  if (!setup.macLoopbackSet) return;
  uint32_t value = 0;
  // The register is read afresh so that other bits changed during the burst survive; the value
  // saved at the start is only the fallback. A reading of 0x00020700 goes back as 0x00000700.
  if (GetMacReg(kRegTransmitConfig, 4, &value) != 1) value = setup.macValue;
  const uint32_t cleared = value & ~kMacLoopbackBit;
  WriteMacReg(kRegTransmitConfig, 4, &cleared);
}

void UndoPciPowerSaving(const BurstSetup& setup) {
  if (setup.pciSaved) WritePciConfigSpace(kPciPowerSavingOffset, 4, static_cast<int>(setup.pciDword));
}

// Failures are collected as bits in result and most let the burst go on, so one call can report
// several; 0 means everything matched. Only a wrong link speed ends it early. The PHY must already
// be in loopback, since nothing here runs the start sequence.
int RunBurst(int speed, bool verbose, bool macLoopbackOff, bool dataCheck) {
  const int chip = GetChipType();
  uint8_t own[6] = {};
  uint32_t returned = 0;
  int result = 0;
  if (API_GetOID(dc::OID_802_3_CURRENT_ADDRESS, own, sizeof own, &returned) != 1) result |= kMdiRequestFailed;

  SetReceiveFilter(dc::kPacketFilterDirected);  // a failure is shown; the burst goes on
  API_EnableKWNDiag();

  // Settled before anything else because both the frame count and the speed comparison depend on
  // it. Chip 30 with speed 0 becomes 1000 and sends 5000 frames.
  if (DefaultsTo100(chip) && speed == 0) speed = 100;
  if (DefaultsTo1000(chip) && speed == 0) speed = 1000;
  const int frames = BurstFrameCount(speed);
  // Everything the burst needs is had before anything is changed, so that
  // a refused allocation leaves the adapter as it was.
  const uint32_t seed = static_cast<uint32_t>(ClockSeconds());
  const std::vector<uint16_t> lengths = BurstFrameLengths(seed, frames, chip);
  // One buffer serves all the frames: only the length handed over changes, and the bytes after the
  // 14-byte header stay zero.
  std::vector<uint8_t> frame(kBurstMaxFrameBytes, 0);

  BurstSetup setup;
  if (DefaultsTo100(chip)) {
    uint8_t pci[256] = {};
    // Nothing is written over the dword unless it could be read first.
    if (GetPciConfigSpace(pci) == 1) {
      setup.pciDword = LoadLe32(pci + kPciPowerSavingOffset);
      setup.pciSaved = true;
      // Clears the two low bits for the length of the burst, so 0x13 becomes 0x10. The unchanged
      // dword stays in setup for the way back.
      WritePciConfigSpace(kPciPowerSavingOffset, 4, static_cast<int>(setup.pciDword & ~kPciPowerSavingBits));
    }
  }

  // With macLoopbackOff the MAC bit is left as it is and the loop rests on the PHY configuration
  // alone.
  if (!macLoopbackOff) {
    // A register that cannot be read is not overwritten with a made-up value.
    if (GetMacReg(kRegTransmitConfig, 4, &setup.macValue) == 1) {
      const uint32_t looped = setup.macValue | kMacLoopbackBit;
      WriteMacReg(kRegTransmitConfig, 4, &looped);
      setup.macLoopbackSet = true;
    }
  }

  os::Sleep(kSettleMs);

  uint8_t status = 0;
  // A register that cannot be read counts as speed 0, so it fails the comparison whenever a speed
  // was asked for or chosen by default.
  const int measured = GetMacReg(kRegPhyStatus, 1, &status) == 1 ? LinkSpeedOfStatus(status) : 0;
  // A requested speed of 0 is whatever the chip links at: nothing to compare.
  if (speed != 0 && measured != speed && chip != 19) {
    std::printf("Wrong link speed : %d\n", measured);
    RestartAutoNegotiation();
    std::printf("Link speed Error\n");
    UndoMacLoopback(setup);
    UndoPciPowerSaving(setup);
    // Returns this code alone; bits gathered earlier, such as a failed address request, are
    // dropped. The driver's test modes have not been switched on yet, so the two register changes
    // are all there is to undo.
    return kMdiLinkSpeed;
  }

  // A baseline that cannot be read stays 0. The later difference is then the whole counter, but
  // result already carries the failed request.
  uint64_t baseTok = 0, baseRok = 0, baseTx = 0, baseRx = 0;
  if (ReadCounter(dc::OID_GEN_XMIT_OK, &baseTok)) {
    if (verbose) std::printf("Base TOK: %" PRIu64 "\n", baseTok);
  } else {
    if (verbose) std::printf("Get OID Fail: OID_GEN_XMIT_OK\n");
    result |= kMdiRequestFailed;
  }
  if (ReadCounter(dc::OID_GEN_RCV_OK, &baseRok)) {
    if (verbose) std::printf("Base ROK: %" PRIu64 "\n", baseRok);
  } else {
    if (verbose) std::printf("Get OID Fail: OID_GEN_RCV_OK\n");
    result |= kMdiRequestFailed;
  }

  // The order is fixed: test mode on, buffer emptied, then frames added. If either of the first
  // two steps fails no frame is queued, and the count checks below still run.
  if (!SetWord(dc::kOidHwTestSetSendMode, 1)) {
    std::printf("Set OID Fail: OID_USERDEF_KWN_HWTEST_SET_SEND_MODE\n");
    result |= kMdiRequestFailed;
  } else if (!SetWord(dc::kOidHwTestClearSendBuffer, 1)) {
    std::printf("Set OID Fail: OID_USERDEF_KWN_HWTEST_CLR_FAST_SEND_BUF\n");
    result |= kMdiRequestFailed;
  } else {
    // The adapter's own address is both destination and source, so the looped frames pass the
    // directed filter set above.
    for (int i = 0; i < 6; ++i) {
      frame[static_cast<size_t>(i)] = own[i];
      frame[static_cast<size_t>(6 + i)] = own[i];
    }
    // EtherType 0x0800 in network byte order.
    frame[12] = 0x08;
    frame[13] = 0x00;
    for (uint16_t length : lengths) {
      if (length < kBurstMinFrameBytes) {
        std::printf("Error pkt len%d\n", static_cast<int>(length));
        continue;
      }
      // A refused frame sets the failure bit but the rest are still offered. The expected count is
      // not lowered, so the counter checks will also show the shortfall.
      if (API_SetOID(dc::kOidHwTestAddSendFrame, frame.data(), length) != 1) {
        std::printf("Set OID Fail: OID_USERDEF_KWN_HWTEST_ADD_FAST_SEND_PKT\n");
        result |= kMdiRequestFailed;
      }
    }
  }

  // The byte counters are printed for information only; the verdict rests on the frame counters
  // and, with dataCheck, the driver's error count.
  if (ReadCounter(dc::OID_GEN_DIRECTED_BYTES_XMIT, &baseTx)) {
    if (verbose) std::printf("Base TX Bytes: %" PRIu64 "\n", baseTx);
  } else {
    if (verbose) std::printf("Get OID Fail: OID_GEN_DIRECTED_BYTES_XMIT\n");
    result |= kMdiRequestFailed;
  }
  if (ReadCounter(dc::OID_GEN_DIRECTED_BYTES_RCV, &baseRx)) {
    if (verbose) std::printf("Base RX Bytes: %" PRIu64 "\n", baseRx);
  } else {
    if (verbose) std::printf("Set OID Fail: OID_GEN_DIRECTED_BYTES_RCV\n");
    result |= kMdiRequestFailed;
  }
  if (verbose) std::printf("Total packets : %d\n", frames);

  if (dataCheck) {
    // Two dwords: the mode switched on, then the number of frames in this burst.
    const uint32_t receiveMode[2] = {1, static_cast<uint32_t>(frames)};
    if (API_SetOID(dc::kOidHwTestSetReceiveMode, receiveMode, sizeof receiveMode) != 1) {
      std::printf("Set OID Fail: OID_USERDEF_KWN_HWTEST_SET_RCV_MODE\n");
      result |= kMdiRequestFailed;
    }
    if (!SetWord(dc::kOidHwTestClearReceiveCount, 1)) {
      std::printf("Set OID Fail: OID_USERDEF_KWN_HWTEST_CLR_FAST_RCV_CNT\n");
      result |= kMdiRequestFailed;
    }
  }

  const uint64_t startSeconds = ClockSeconds();
  if (verbose) std::printf("/");
  {
    // A start write still pending after the time-out is cancelled and
    // collected before its buffer goes.
    FrameRequest start(sizeof dc::kHwTestBurstStart);
    // Without an event or a buffer the burst is never started. No message is printed here; the
    // missing frames show up in the counter checks.
    if (start.EventOk() && start.BufferOk()) {
      std::copy(std::begin(dc::kHwTestBurstStart), std::end(dc::kHwTestBurstStart), start.data());
      start.Write(State().protocolHandle, sizeof dc::kHwTestBurstStart, kStartWriteTimeoutMs);
    }
  }
  const uint64_t endSeconds = ClockSeconds();

  for (int query = 0; query < kBurstWaitQueries; ++query) {
    uint64_t tok = 0;
    if (!ReadCounter(dc::OID_GEN_XMIT_OK, &tok)) {
      if (verbose) std::printf("Sef OID Fail: OID_GEN_XMIT_OK\n");
      result |= kMdiRequestFailed;
      break;
    }
    // Ends the wait once enough frames are counted, and more than enough will do here. The verdict
    // further down demands the exact number.
    if (AbsoluteDifference(tok, baseTok) >= static_cast<uint64_t>(frames)) break;
    os::Sleep(kBurstWaitPauseMs);
    if (query % 10 == 0 && verbose) std::printf(".");
  }
  if (verbose) std::printf("\n");
  // Gives the last frames time to come back through the loop before the final counters are read.
  os::Sleep(kSettleMs);

  struct Current {
    uint32_t oid;
    const char* printed;
    const char* failure;
    uint64_t value;
  };
  // The rows may be extended at the end, but the first two must stay the transmit and receive
  // frame counters, since the differences below take them by index. Each printed format must hold
  // exactly one 64-bit value.
  Current current[] = {
      {dc::OID_GEN_XMIT_OK, "Curr TOK: %" PRIu64 "\n", "Set OID Fail: OID_GEN_XMIT_OK\n", 0},
      {dc::OID_GEN_RCV_OK, "Curr ROK: %" PRIu64 "\n", "Set OID Fail: OID_GEN_RCV_OK\n", 0},
      {dc::OID_GEN_DIRECTED_BYTES_XMIT, "Curr TX Bytes: %" PRIu64 "\n", "Set OID Fail: OID_GEN_DIRECTED_BYTES_XMIT\n", 0},
      {dc::OID_GEN_DIRECTED_BYTES_RCV, "Curr RX Bytes: %" PRIu64 "\n", "Set OID Fail: OID_GEN_DIRECTED_BYTES_RCV\n", 0},
      {dc::OID_GEN_RCV_ERROR, "Curr RX Error: %" PRIu64 "\n", "Set OID Fail: OID_GEN_RCV_ERROR\n", 0},
      {dc::OID_GEN_RCV_CRC_ERROR, "Curr RX-CRC Error: %" PRIu64 "\n", "Set OID: OID_GEN_RCV_CRC_ERROR\n", 0},
      {dc::OID_GEN_RCV_NO_BUFFER, "Curr RX NO BUFFER: %" PRIu64 "\n", "Set OID: OID_GEN_RCV_NO_BUFFER\n", 0},
  };
  for (Current& counter : current) {
    if (ReadCounter(counter.oid, &counter.value)) {
      if (verbose) std::printf(counter.printed, counter.value);
    } else {
      if (verbose) std::printf("%s", counter.failure);
      result |= kMdiRequestFailed;
    }
  }
  if (verbose) std::printf("Elapsed:%d seconds\n", static_cast<int>((endSeconds - startSeconds) % 60));

  const uint64_t deltaTok = AbsoluteDifference(current[0].value, baseTok);
  const uint64_t deltaRok = AbsoluteDifference(current[1].value, baseRok);
  const auto expected = static_cast<uint64_t>(frames);
  if (verbose) std::printf("Delta TOK: %" PRIu64 "\n", deltaTok);
  // Too many frames fail just as too few do: with 5000 expected, both 4998 and 5001 set the bit.
  if (deltaTok != expected) {
    if (verbose) std::printf("Delta TOK is INCORRECT\n");
    result |= kMdiTransmitCount;
  } else if (verbose) {
    std::printf("Delta TOK is correct\n");
  }
  if (verbose) std::printf("Delta ROK: %" PRIu64 "\n", deltaRok);
  if (deltaRok != expected) {
    if (verbose) std::printf("Delta ROK is INCORRECT\n");
    result |= kMdiReceiveCount;
  } else if (verbose) {
    std::printf("Delta ROK is correct\n");
  }
  if (verbose) std::printf(deltaRok == deltaTok ? "Delta ROK is same as Delta TOK\n" : "Delta ROK is different from Delta TOK\n");

  if (dataCheck) {
    // The buffer carries the query mark into the request and the error count out of it, so it must
    // not start at zero.
    uint32_t errors = dc::kHwTestReceiveErrorQueryMark;
    uint32_t errorBytes = 0;
    if (API_GetOID(dc::kOidHwTestReceiveErrorCount, &errors, sizeof errors, &errorBytes) != 1) {
      std::printf("Query OID_USERDEF_KWN_HWTEST_GET_FAST_RCV_ERR_CNT failed\n");
      result |= kMdiRequestFailed;
    } else if (errors == 0) {
      if (verbose) std::printf("Data integrity: Passed\n");
    } else {
      if (verbose) std::printf("Data integrity: Failed , error count : %d\n", static_cast<int>(errors));
      result |= kMdiContentErrors;
    }
    if (!SetWord(dc::kOidHwTestSetReceiveMode, 0)) {
      if (verbose) std::printf("Set OID Fail: OID_USERDEF_KWN_HWTEST_SET_RCV_MODE\n");
      result |= kMdiRequestFailed;
    }
  }
  // Sent even when switching the mode on failed, so no run that gets this far leaves without
  // trying to end it.
  if (!SetWord(dc::kOidHwTestSetSendMode, 0)) {
    std::printf("Set OID: OID_USERDEF_KWN_HWTEST_SET_SEND_MODE\n");
    result |= kMdiRequestFailed;
  }
  std::printf("\n");

  // The MAC loop is opened first, and the PCI power saving bits return only after the two-second
  // pause.
  UndoMacLoopback(setup);
  os::Sleep(kFinalPauseMs);
  // Restored wherever it was saved.
  UndoPciPowerSaving(setup);
  return result;
}

// Send mode goes first, and the first refusal ends the loop with 0, in which case receive mode is
// not attempted. 1 means both requests were accepted.
uint8_t SwitchTestModesOff() {
  for (uint32_t oid : {dc::kOidHwTestSetSendMode, dc::kOidHwTestSetReceiveMode}) {
    // OID, port number 0, the value 0, then bytes that carry nothing: the
    // one form on every system.
    std::vector<uint8_t> request(kTestModeOffRequestBytes, 0);
    // Low byte first: an OID of 0x01020304 would be stored as 04 03 02 01, whatever the byte order
    // of the machine.
    for (int i = 0; i < 4; ++i) request[static_cast<size_t>(i)] = static_cast<uint8_t>(oid >> (8 * i));
    os::DWORD returned = 0;
    if (!os::DeviceIoControl(State().protocolHandle, dc::kIoctlSetOid, request.data(), kTestModeOffRequestBytes,
                             request.data(), kTestModeOffRequestBytes, &returned, nullptr)) {
      return 0;
    }
  }
  return 1;
}

}  // namespace
}  // namespace lanoric::selftest

using namespace lanoric;

extern "C" {

// Comes first in a run: Start once, then one or more bursts, then Finish. It returns nothing, so a
// failed preparation shows only in the results of a burst.
void MDILoopbackTestStart(void) {
  GuardExport(0, [] {
    selftest::StartTest();
    return 0;
  });
}

// The three switches count as on for any non-zero value. A speed of 0 leaves the choice to the
// chip's default.
int API_MDILoopbackTest(int reserved, int speed, int verbose, int macLoopbackOff, int dataCheck) {
  (void)reserved;
  return GuardExport(selftest::kMdiRequestFailed,
                     [&] { return selftest::RunBurst(speed, verbose != 0, macLoopbackOff != 0, dataCheck != 0); });
}

// Must follow the last burst, since it takes the PHY out of loopback and uses up the values saved
// by the start.
void MDILoopbackTestFinish(void) {
  GuardExport(0, [] {
    selftest::FinishTest();
    return 0;
  });
}

// Ends both driver test modes without running a burst; a completed burst already switches off the
// modes it used.
uint8_t SetSendandRcvMode(void) {
  return GuardExport<uint8_t>(0, [] { return selftest::SwitchTestModesOff(); });
}

}  // extern "C"
