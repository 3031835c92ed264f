// Cable diagnostics: the status and distance of each of the four pairs of
// the current adapter's cable, from the PHY's cable test when there is no
// link, and from its cable-length estimate when there is one. The per-chip
// register sequences are tables, one row per chip-type range.
#include <cstddef>
#include <cstdint>
#include <span>

#include "api/lanoric.h"
#include "channel/os_generation.h"
#include "hw/chip_type.h"
#include "hw/register_access.h"
#include "info/link_control.h"
#include "platform/platform.h"
#include "selftest/adapter_reselect.h"
#include "selftest/loopback_common.h"
#include "util/export_guard.h"
#include "util/message_box.h"

namespace lanoric::selftest {
namespace {

// R, W and X carry no page of their own: they act on the page last written to this register. P and
// Rd name their page in each call.
constexpr int kPageSelect = 0x1F;
constexpr int kPairs = 4;
// The caller's array holds eight ints. Pair 2, for example, has its status in values[2] and its
// distance in values[6].
constexpr int kStatusEntry = 0;    // entries 0 to 3
constexpr int kDistanceEntry = 4;  // entries 4 to 7
constexpr int kLargestDistance = 200;
constexpr uint32_t kPollPauseMs = 100;
// Each further read costs 100 ms, so a two-pair measurement gives up after about 5 seconds and a
// four-pair one after about 20. Where all four pairs are polled one by one, a PHY that never
// finishes takes about 80 seconds.
constexpr int kTwoPairPolls = 50;
constexpr int kFourPairPolls = 200;
constexpr uint32_t kResetPollPauseMs = 5, kResetSettleMs = 20;
// The PHY clears its reset bit within milliseconds; a PHY that never does
// is given up on after a second.
constexpr int kResetPolls = 200;
constexpr uint32_t kClosingPauseMs = 1500;
constexpr uint32_t kLinkWaitFirstMs = 1000, kLinkWaitPauseMs = 100, kLinkWaitAfterMs = 2000;
// 101 queries have 100 pauses between them. The longest wait is thus 1000 + 100 * 100 + 2000 ms,
// 13 seconds plus the time of the queries.
constexpr int kLinkWaitQueries = 101;

bool InRange(int value, int low, int high) { return value >= low && value <= high; }

// ------------------------------------------------------------ PHY access
uint16_t R(int reg) { return ReadPhyUshort(reg); }
void W(int reg, int value) { WritePhyUshort(reg, value); }
void Pg(int page) { W(kPageSelect, page); }
void P(int page, int reg, int value) { API_WritePHY(page, reg, value); }
uint16_t Rd(int page, int reg) {
  // Starts at 0, so a read that delivers nothing looks like a register with all bits clear, and a
  // poll for a done bit simply goes on.
  unsigned short value = 0;
  API_ReadPHY(page, reg, &value);
  return value;
}
// An extended register of page 0x0A43: its address, then its data.
void X(int address, int data) {
  // The order counts: register 0x14 reaches whichever address was written to 0x13 last. The page
  // must already be selected, which is why the tables place Page(0x0A43) before their Ext steps.
  W(0x13, address);
  W(0x14, data);
}

// Both the answer and the return code are dropped, so a refused query does not stop the sequence
// around it.
void Query(uint32_t oid) {
  uint32_t data = 0;
  uint32_t returned = 0;
  API_GetOID(oid, &data, sizeof data, &returned);
}


constexpr uint32_t kOidPhyDiagEnd = 0xFF4A400C;
constexpr uint32_t kOidRestartAutoNegotiation = 0xFF4A4006;

// ------------------------------------------------------ register sequences
enum class Op : uint8_t {
  Paged,      // P(page, reg, value)
  PagedOr,    // P(page, reg, Rd(page, reg) | value)
  PagedAnd,   // P(page, reg, Rd(page, reg) & value)
  ReadPaged,  // Rd(page, reg), value ignored
  Page,       // pg value
  Write,      // reg = value on the current page
  Ext,        // X reg = value
  Pause,      // Sleep(value)
  ResetWait,  // wait for the PHY's reset bit to clear
};

// One entry of a register sequence. An operation leaves the fields it does not use at 0; Ext keeps
// its address in reg, while Page and Pause keep their argument in value.
struct Step {
  Op op;
  uint16_t page;
  uint16_t reg;
  uint16_t value;
};

// The builders take int and narrow here, so the tables can be written with plain literals and
// still be compile-time constants. Pw(3, 0x0E, 0x0A00) becomes {Paged, 3, 0x0E, 0x0A00}. Arguments
// must fit 16 bits; higher bits are cut off.
constexpr Step Pw(int page, int reg, int value) {
  return {Op::Paged, static_cast<uint16_t>(page), static_cast<uint16_t>(reg), static_cast<uint16_t>(value)};
}
constexpr Step Or(int page, int reg, int bits) {
  return {Op::PagedOr, static_cast<uint16_t>(page), static_cast<uint16_t>(reg), static_cast<uint16_t>(bits)};
}
// The mask names the bits to keep, not those to clear: And(5, 0x09, 0xFFBF) clears only 0x0040.
constexpr Step And(int page, int reg, int mask) {
  return {Op::PagedAnd, static_cast<uint16_t>(page), static_cast<uint16_t>(reg), static_cast<uint16_t>(mask)};
}
constexpr Step Read(int page, int reg) { return {Op::ReadPaged, static_cast<uint16_t>(page), static_cast<uint16_t>(reg), 0}; }
constexpr Step Page(int page) { return {Op::Page, 0, 0, static_cast<uint16_t>(page)}; }
constexpr Step Wr(int reg, int value) { return {Op::Write, 0, static_cast<uint16_t>(reg), static_cast<uint16_t>(value)}; }
constexpr Step Ext(int address, int data) {
  return {Op::Ext, 0, static_cast<uint16_t>(address), static_cast<uint16_t>(data)};
}
// The time is held in 16 bits, so one step can pause 65535 ms at most.
constexpr Step Pause(int ms) { return {Op::Pause, 0, 0, static_cast<uint16_t>(ms)}; }
constexpr Step ResetWait() { return {Op::ResetWait, 0, 0, 0}; }

// Reads register 0 of the current page, so page 0 must be selected beforehand. A timeout is not
// reported: after the last poll the settling pause runs and the sequence goes on as after a
// finished reset.
void WaitForPhyReset() {
  uint16_t control = R(0x00);
  for (int poll = 0; (control & 0x8000) != 0 && poll < kResetPolls; ++poll) {
    os::Sleep(kResetPollPauseMs);
    control = R(0x00);
  }
  os::Sleep(kResetSettleMs);
}

// Runs the steps strictly in order. Write, Ext and ResetWait depend on the page an earlier step
// selected, so moving a step across a Page step changes which register it reaches.
void Run(std::span<const Step> steps) {
  for (const Step& step : steps) {
    switch (step.op) {
      case Op::Paged:
        P(step.page, step.reg, step.value);
        break;
      case Op::PagedOr:
        P(step.page, step.reg, Rd(step.page, step.reg) | step.value);
        break;
      case Op::PagedAnd:
        P(step.page, step.reg, Rd(step.page, step.reg) & step.value);
        break;
      case Op::ReadPaged:
        Rd(step.page, step.reg);
        break;
      case Op::Page:
        Pg(step.value);
        break;
      case Op::Write:
        W(step.reg, step.value);
        break;
      case Op::Ext:
        X(step.reg, step.value);
        break;
      case Op::Pause:
        os::Sleep(step.value);
        break;
      case Op::ResetWait:
        WaitForPhyReset();
        break;
    }
  }
}

// A sequence for a range of chip types.
struct SequenceRow {
  int firstChip;
  int lastChip;
  std::span<const Step> steps;
};

// The first row whose inclusive range holds the chip wins. Without a match the result is
// `otherwise`, by default an empty sequence, for which Run does nothing. In kRestores, chip 3 has
// no row and so gets the kRestoreDefault that FourPair passes in.
std::span<const Step> SequenceOf(std::span<const SequenceRow> rows, int chip, std::span<const Step> otherwise = {}) {
  for (const SequenceRow& row : rows) {
    if (InRange(chip, row.firstChip, row.lastChip)) return row.steps;
  }
  return otherwise;
}

// ---------------------------------------------------- four-pair set-ups
constexpr Step kSetUp1To4[] = {Pw(3, 0x0E, 0x0A00), Pw(3, 0x06, 0x5352)};
constexpr Step kSetUp5To6[] = {Pw(3, 0x0E, 0x0800), Pw(3, 0x06, 0x5352)};
constexpr Step kSetUp30To33[] = {Pw(3, 0x05, 0x00A0), Pw(3, 0x06, 0x5258), Pw(3, 0x0E, 0x0D00)};
constexpr Step kSetUp34To37[] = {Pw(0, 0x11, 0x401C), Pw(0, 0x0C, 0x0006), Or(0, 0x14, 0x1000), Or(5, 0x09, 0x0040)};
constexpr Step kSetUp54To57[] = {Page(0),         Wr(0x0C, 0x0006), Page(7),          Wr(0x1E, 0x002C),
                                 Wr(0x18, 0x005B), Page(3),         Wr(0x01, 0x31C0), Wr(0x02, 0x5CFF),
                                 Wr(0x03, 0x9BFF), Wr(0x04, 0x012F), Wr(0x05, 0x3070), Wr(0x06, 0x5240),
                                 Wr(0x07, 0x0050), Wr(0x08, 0xF088), Wr(0x0C, 0x2B00), Wr(0x0D, 0x0205),
                                 Wr(0x0E, 0x0320)};
constexpr Step kSetUp38To40[] = {Pw(7, 0x1E, 0x0023), Pw(7, 0x17, 0x0117), Pause(1000),         Pw(2, 0x05, 0xF568),
                                 Pw(2, 0x08, 0x8030), Pw(3, 0x01, 0x315E), Pw(3, 0x02, 0x64B0), Pw(3, 0x03, 0x995E),
                                 Pw(3, 0x04, 0x012C), Pw(3, 0x05, 0x3032), Pw(3, 0x0D, 0x0207), Pw(3, 0x0E, 0x0300),
                                 Pw(7, 0x1E, 0x002C), Pw(7, 0x18, 0x005B), Pw(7, 0x1E, 0x002F), Pw(7, 0x17, 0x1820),
                                 Pw(7, 0x1E, 0x002F), Pw(7, 0x18, 0x9BFC)};
// Writing 0x9200 to register 0 sets the 0x8000 bit that ResetWait polls. The wait must come
// directly after it, or the following writes would reach a PHY still in reset.
constexpr Step kSetUp41To42[] = {Page(0),          Wr(0x15, 0x0006), Wr(0x00, 0x9200), ResetWait(),      Page(7),
                                 Wr(0x1E, 0x002F), Wr(0x17, 0xD820), Wr(0x18, 0x9BFC), Wr(0x1E, 0x002C), Wr(0x18, 0x005B),
                                 Wr(0x1E, 0x002D), Wr(0x18, 0xF060), Page(2),          Page(0),          Wr(0x10, 0x012E),
                                 Page(3),          Wr(0x01, 0x368A), Wr(0x02, 0x5FD0), Wr(0x03, 0x9B84), Wr(0x04, 0x0226),
                                 Wr(0x05, 0x307D), Wr(0x06, 0x2B20), Wr(0x0D, 0x0207), Wr(0x0E, 0x0320)};
constexpr Step kSetUp43To44[] = {Page(7),          Wr(0x1E, 0x002F), Wr(0x17, 0xD820), Wr(0x18, 0x9BFC), Wr(0x1E, 0x002C),
                                 Wr(0x18, 0x004B), Wr(0x1E, 0x002D), Wr(0x18, 0xF060), Page(0),          Wr(0x15, 0x0006),
                                 Wr(0x00, 0x9200), ResetWait(),      Wr(0x10, 0x092E), Page(3),          Wr(0x01, 0x328A)};
// After the saved fields are read (OcpSave).
constexpr Step kSetUp45To46[] = {Page(0x0A43),     Ext(0x803A, 0x5CFA), Ext(0x803C, 0xEB1A), Ext(0x803E, 0x00E1),
                                 Ext(0x8040, 0xFB12), Ext(0x8042, 0x01E0), Page(0x0C00),     Wr(0x10, 0x0020),
                                 Wr(0x13, 0x001C), Page(0x0A42),     Wr(0x11, 0x0000)};
constexpr Step kSetUp61And63[] = {Page(0x0A43),        Ext(0x817B, 0x0100), Ext(0x8164, 0x0602), Ext(0x8154, 0x0640),
                                  Ext(0x8155, 0x4006), Ext(0x8157, 0xC1EF), Ext(0x8159, 0x2C88), Ext(0x815B, 0xEF6D),
                                  Ext(0x815D, 0xEE06), Ext(0x8169, 0x2440), Ext(0x816B, 0xB75E), Ext(0x816D, 0x6A45),
                                  Ext(0x816F, 0xB002), Ext(0x8171, 0xED07)};
constexpr Step kSetUp62And64[] = {Page(0x0A43),        Ext(0x8169, 0x18C1), Ext(0x816B, 0xC7B0), Ext(0x816D, 0x5933),
                                  Ext(0x816F, 0xB920), Ext(0x8171, 0xEE07), Ext(0x8162, 0x1800), Ext(0x8173, 0x0304)};
constexpr Step kSetUp27To29[] = {Pw(0, 0x0E, 0x0210), Pw(3, 0x06, 0x52A0)};

// The sequence names show only one of their ranges. Chip 19 shares the set-up of 38 to 40, chip 49
// that of 43 and 44, chips 50 to 53 that of 30 to 33, and chips 58 to 60 that of 45 and 46.
// Changing such a sequence changes all of its chips.
constexpr SequenceRow kSetUps[] = {
    {1, 4, kSetUp1To4},       {5, 6, kSetUp5To6},       {30, 33, kSetUp30To33},   {50, 53, kSetUp30To33},
    {34, 37, kSetUp34To37},   {54, 57, kSetUp54To57},   {19, 19, kSetUp38To40},   {38, 40, kSetUp38To40},
    {41, 42, kSetUp41To42},   {43, 44, kSetUp43To44},   {49, 49, kSetUp43To44},   {45, 46, kSetUp45To46},
    {58, 60, kSetUp45To46},   {61, 61, kSetUp61And63},  {63, 63, kSetUp61And63},  {62, 62, kSetUp62And64},
    {64, 64, kSetUp62And64},  {27, 29, kSetUp27To29},
};

// ---------------------------------------------------- four-pair restores
constexpr Step kRestore38To40[] = {Pw(7, 0x1E, 0x0023), Pw(7, 0x17, 0x0116), Pw(0, 0x00, 0x9200), Pw(2, 0x05, 0x8568),
                                   Pw(7, 0x1E, 0x002C), Pw(7, 0x18, 0x00CB), Pw(7, 0x1E, 0x002F), Pw(7, 0x17, 0x188F),
                                   Pw(7, 0x1E, 0x002F), Pw(7, 0x18, 0x9BFB), Read(0, 0x00)};
// Takes back the two Or steps of kSetUp34To37, last one first: 0xFFBF clears 0x0040 and 0xEFFF
// clears 0x1000. A bit added to one table needs its counterpart in the other.
constexpr Step kRestore34To37[] = {And(5, 0x09, 0xFFBF), And(0, 0x14, 0xEFFF), Pw(0, 0x0C, 0x1006)};
constexpr Step kRestore41To42[] = {Page(4),          Page(7),          Wr(0x1E, 0x002F), Wr(0x17, 0xD88F),
                                   Wr(0x18, 0x9BFB), Wr(0x1E, 0x002C), Wr(0x18, 0x008B), Wr(0x1E, 0x002D),
                                   Wr(0x18, 0xF040), Page(2),          Page(0),          Wr(0x10, 0x016E)};
constexpr Step kRestore43To44[] = {Page(7),          Wr(0x1E, 0x002F), Wr(0x17, 0xD88F), Wr(0x18, 0x9BFB),
                                   Wr(0x1E, 0x002C), Wr(0x18, 0x008B), Wr(0x1E, 0x002D), Wr(0x18, 0xF040),
                                   Page(0),          Wr(0x10, 0x096E)};
constexpr Step kRestore54To57[] = {Page(0), Wr(0x0C, 0x1006), Page(7), Wr(0x1E, 0x002C), Wr(0x18, 0x004B), Page(0)};
// Serves the chips that have no row below and save no fields: 1 to 6, 27 to 33, 50 to 53 and 61 to
// 64, as well as numbers outside 1 to 64.
constexpr Step kRestoreDefault[] = {Pw(0, 0x00, 0x0000), Pw(0, 0x0E, 0x0000)};

constexpr SequenceRow kRestores[] = {
    {19, 19, kRestore38To40}, {38, 40, kRestore38To40}, {34, 37, kRestore34To37}, {41, 42, kRestore41To42},
    {43, 44, kRestore43To44}, {49, 49, kRestore43To44}, {54, 57, kRestore54To57},
};

// The OCP chips save four fields before their set-up and put them back.
struct OcpSavedFields {
  uint16_t s1, s2, s3, s4;
};

// Keeps just the bits that OcpRestore puts back; each mask here is the complement of the one used
// there, such as 0x001F and 0xFFE0. Leaves page 0x0BC4 selected, which does no harm because the
// set-up that follows begins with its own Page step.
OcpSavedFields OcpSave() {
  OcpSavedFields saved{};
  Pg(0x0BCE);
  saved.s1 = R(0x15) & 0x001F;
  Pg(0x0BCC);
  saved.s2 = R(0x10) & 0x0030;
  saved.s3 = R(0x12) & 0x00FF;
  Pg(0x0BC4);
  saved.s4 = R(0x12) & 0x1800;
  return saved;
}

// Each saved field is merged into the register's present value, so the bits around it keep what
// they hold now. With 0xABCD in the register and 0x0012 saved in s1, (0xABCD & 0xFFE0) | 0x0012
// gives 0xABD2. The first write has no saved counterpart: it clears the low three bits. Page 0 is
// selected at the end.
void OcpRestore(const OcpSavedFields& saved) {
  Pg(0x0C00);
  W(0x10, R(0x10) & 0xFFF8);
  Pg(0x0BCE);
  W(0x15, (R(0x15) & 0xFFE0) | saved.s1);
  Pg(0x0BCC);
  W(0x10, (R(0x10) & 0xFFCF) | saved.s2);
  W(0x12, (R(0x12) & 0xFF00) | saved.s3);
  Pg(0x0BC4);
  W(0x12, (R(0x12) & 0xE7FF) | saved.s4);
  Pg(0);
}

// FourPair asks this both before the set-up and after the measurement, so saving and restoring
// stay paired. The ranges are those of the kSetUp45To46 rows.
bool SavesOcpFields(int chip) { return InRange(chip, 45, 46) || InRange(chip, 58, 60); }

// ------------------------------------------------------------ results
void StoreDistance(int* values, int pair, int distance) {
  // 200 is stored as it is, while 201 and above become 0.
  values[kDistanceEntry + pair] = distance > kLargestDistance ? 0 : distance;
}

// A status field's code; -1 for a value the table does not name (the
// entry is then not written).
struct StatusCode {
  uint16_t field;
  int code;
};

// Compares the whole value, so the caller must first mask off all bits that do not belong to the
// field.
int CodeOf(std::span<const StatusCode> table, uint16_t field) {
  for (const StatusCode& entry : table) {
    if (entry.field == field) return entry.code;
  }
  return -1;
}

// Reads `read` until `doneBit` is set, at most `polls` more times, pausing
// after each further read; the last value read.
template <typename ReadFn>
uint16_t PollUntil(ReadFn read, uint16_t doneBit, int polls) {
  // The first read costs no pause if the bit is already set. A timeout is not signalled: the
  // caller gets the last value with the bit still clear and decodes it like any other. With 50
  // polls that is up to 51 reads.
  uint16_t value = read();
  for (int poll = 0; (value & doneBit) == 0 && poll < polls; ++poll) {
    value = read();
    os::Sleep(kPollPauseMs);
  }
  return value;
}

// ------------------------------------------------------ two-pair methods
constexpr StatusCode kTwoPairControlCodes[] = {{0x0000, 0}, {0x0080, 2}, {0x0100, 1}, {0x0180, 6}};
constexpr StatusCode kTwoPairStatusCodes[] = {{0x0000, 0}, {0x0A00, 2}, {0x0600, 1}, {0x0800, 3}, {0x0400, 4}};

// Runs once, after both pairs are measured, because it ends the diagnostics and lets the link
// negotiate again.
void TwoPairClosing() {
  Rd(0, 0x00);
  API_PHYDiagEnd();
  RestartAutoNegotiation();
}

void TwoPairEarly(int* values) {  // chip types 7 to 11
  // Only pairs 0 and 1 are measured. Entries 2, 3, 6 and 7 keep whatever the caller put there,
  // which holds for all three two-pair methods.
  for (int pair = 0; pair < 2; ++pair) {
    P(1, 0x11, 0x68A9);
    P(1, 0x19, pair == 0 ? 0x1F01 : 0x1F00);
    P(2, 0x00, 0x0000);
    P(2, 0x00, 0x000E);
    const uint16_t v = PollUntil([] { return Rd(2, 0x00); }, 0x0040, kTwoPairPolls);
    // The done bit and the status come from the same read: 0x00C0 has 0x0040 set and the field
    // 0x0080, which gives code 2. Two bits allow four values and the table names all four, so -1
    // cannot occur here.
    values[kStatusEntry + pair] = CodeOf(kTwoPairControlCodes, v & 0x0180);
    // The distance lies in bits 1 to 8: 0x0050 gives 40. The largest field value, 255, exceeds the
    // limit and is stored as 0.
    StoreDistance(values, pair, (Rd(2, 0x02) >> 1) & 0xFF);
    P(1, 0x19, 0x0003);
  }
  TwoPairClosing();
}

void TwoPairControl(int* values) {  // chip types 12 to 18 and 47
  P(2, 0x0C, 0x04B0);
  P(1, 0x03, 0x7A12);
  for (int pair = 0; pair < 2; ++pair) {
    P(1, 0x19, pair == 0 ? 0x0301 : 0x0300);
    P(2, 0x00, 0x0000);
    P(2, 0x00, 0x0008);
    const uint16_t v = PollUntil([] { return Rd(2, 0x00); }, 0x0040, kTwoPairPolls);
    values[kStatusEntry + pair] = CodeOf(kTwoPairControlCodes, v & 0x0180);
    StoreDistance(values, pair, (Rd(2, 0x02) >> 1) & 0xFF);
  }
  // Both registers are put back once, after the second pair; the loop itself only rewrites
  // register 0x19 to choose the pair.
  P(1, 0x03, 0x0012);
  P(1, 0x19, 0x0003);
  TwoPairClosing();
}

// Page 2 registers 0x10 to 0x1A of the two-pair method with its result in
// register 0x1C.
struct TwoPairStatusTuning {
  int firstChip;
  int lastChip;
  uint16_t registers[11];
};

constexpr TwoPairStatusTuning kTwoPairStatusTunings[] = {
    {20, 24, {0x6CC6, 0x1480, 0xB0C9, 0x812F, 0x0C4C, 0x81A6, 0x6120, 0x0082, 0x223E, 0x0B89, 0x7227}},
    {25, 26, {0x6CFA, 0x1480, 0xB0C9, 0x812F, 0x0C4C, 0x8214, 0x616C, 0x00A5, 0x224E, 0x0B82, 0x7A27}},
    {48, 48, {0x6D00, 0x1480, 0xB0C9, 0x812F, 0x0C4C, 0x8220, 0x6176, 0x00A9, 0x2250, 0x0B82, 0x9227}},
};

void TwoPairStatus(int* values, int chip) {  // chip types 20 to 26 and 48
  Pg(0);
  W(0x12, 0x0712);
  W(0x18, 0x0310);
  if (InRange(chip, 25, 26)) os::Sleep(10);
  // Page 2 stays selected through the tuning and both measurements, whose R and W calls rely on
  // it. A page change inside the loop would have to be undone before the next access.
  Pg(2);
  for (const TwoPairStatusTuning& tuning : kTwoPairStatusTunings) {
    // The ranges do not overlap, so one row at most is written.
    if (!InRange(chip, tuning.firstChip, tuning.lastChip)) continue;
    for (int i = 0; i < 11; ++i) W(0x10 + i, tuning.registers[i]);
  }
  for (int pair = 0; pair < 2; ++pair) {
    uint16_t v = R(0x10);
    // Bit 0x4000 chooses the pair and 0x8000 is added with the write below. If the register reads
    // 0x6CC6, pair 0 writes 0xECC6 and pair 1 writes 0xACC6.
    v = static_cast<uint16_t>(pair == 0 ? (v | 0x4000) : (v & ~0x4000));
    W(0x10, v | 0x8000);
    const uint16_t r = PollUntil([] { return R(0x1C); }, 0x1000, kTwoPairPolls);
    const int code = CodeOf(kTwoPairStatusCodes, r & 0x0E00);
    // The three-bit field has eight values and the table names five. For 0x0200, 0x0C00 and 0x0E00
    // the status entry stays as the caller left it, though the distance is still stored.
    if (code >= 0) values[kStatusEntry + pair] = code;
    // A raw value of 1000 gives 50. From 4020 on the quotient is above 200 and is stored as 0.
    StoreDistance(values, pair, (R(0x1D) & 0x0FFF) / 20);
  }
  Pg(0);
  W(0x12, 0x0012);
  W(0x18, 0x8310);
  TwoPairClosing();
}

// ----------------------------------------------------- four-pair method
enum class Family { F1, F2, F3, F4 };

// Groups chips by how a measurement is started and read in MeasureFourPair. F2 and F3 share one
// path with different addresses and codes. F4 takes everything else, including chip numbers that
// no table knows.
Family FamilyOf(int chip) {
  if (chip == 19 || InRange(chip, 34, 44) || chip == 49 || InRange(chip, 54, 57)) return Family::F1;
  if (InRange(chip, 45, 46) || InRange(chip, 58, 60)) return Family::F2;
  if (InRange(chip, 61, 64)) return Family::F3;
  return Family::F4;
}

// Pairs A and C, then B and D: the two bits of a status field name open
// and short the other way round on B and D.
int PairedCode(uint16_t field, uint16_t low, uint16_t high, int pair) {
  // Pairs 1 and 3 are the swapped ones: the low bit alone means 1 on pair 0 but 2 on pair 1.
  // Callers deal with an empty field first, so the last return is reached only with both bits set.
  const bool swapped = (pair & 1) != 0;
  if (field == low) return swapped ? 2 : 1;
  if (field == high) return swapped ? 1 : 2;
  return 6;  // both bits
}

constexpr StatusCode kF2Codes[] = {{0x0041, 2}, {0x0042, 2}, {0x0048, 2}, {0x0044, 4}, {0x0050, 1}, {0x0060, 0}};
constexpr StatusCode kF3Codes[] = {{0x0042, 3}, {0x0044, 4}, {0x0048, 2}, {0x0050, 1}, {0x0060, 0}};

void MeasureFourPair(int* values, int chip, int pair) {
  switch (FamilyOf(chip)) {
    case Family::F1: {
      Pg(3);
      // Keeps the high byte, sets 0x8000 and puts the pair number into both low hex digits: pair 2
      // gives 0x22.
      W(0x00, (R(0x00) & 0xFF00) | 0x8000 | (pair * 0x0011));
      const uint16_t r = PollUntil([] { return R(0x1D); }, 0x1000, kFourPairPolls);
      const uint16_t field = r & 0x0C00;
      // With no status bit set the code is 0 and the distance entry is not written, so it keeps
      // the caller's value.
      if (field == 0) {
        values[kStatusEntry + pair] = 0;
        break;
      }
      values[kStatusEntry + pair] = PairedCode(field, 0x0400, 0x0800, pair);
      Pg(3);
      // The unit is a fortieth of the stored distance: 2000 gives 50.
      StoreDistance(values, pair, (R(0x1C) & 0x1FFF) / 40);
      break;
    }
    case Family::F2:
    case Family::F3: {
      const bool latest = FamilyOf(chip) == Family::F3;
      // One start covers all four pairs, so pair 0 must be measured first; the later calls only
      // read results the PHY already holds.
      if (pair == 0) {
        // The F3 set-ups end on page 0x0A43, so the page must be changed here. The F2 set-up
        // already ends on 0x0A42.
        if (latest) Pg(0x0A42);
        W(0x11, R(0x11) | 0x00F1);
        PollUntil([] { return R(0x11); }, 0x8000, kFourPairPolls);
      }
      // The results of a pair lie four addresses after those of the pair before. For an F2 chip,
      // pair 2 has its status at 0x8032 and its distance at 0x8034.
      const int statusAddress = (latest ? 0x802B : 0x802A) + 4 * pair;
      const int distanceAddress = (latest ? 0x802D : 0x802C) + 4 * pair;
      Pg(0x0A43);
      W(0x13, statusAddress);
      const int code = CodeOf(latest ? std::span<const StatusCode>(kF3Codes) : std::span<const StatusCode>(kF2Codes),
                              R(0x14));
      // The whole register has to match a table entry; for any other value the status entry stays
      // untouched.
      if (code >= 0) values[kStatusEntry + pair] = code;
      Pg(0x0A43);
      W(0x13, distanceAddress);
      StoreDistance(values, pair, (R(0x14) & 0x3FFF) / 80);
      break;
    }
    case Family::F4: {
      P(3, 0x00, 0x8300 + pair * 0x0011);
      const uint16_t r = PollUntil([] { return Rd(3, 0x1C); }, 0x8000, kFourPairPolls);
      // Status and distance share one register, and the wide layout shifts the status up by a bit
      // to leave 13 bits for the distance. On a wide chip 0xA7D0 means done, field 0x2000 and
      // distance 0x07D0 / 40 = 50, so pair 0 gets code 1.
      const bool wide = InRange(chip, 30, 33) || InRange(chip, 50, 53);
      const uint16_t field = r & (wide ? 0x6000 : 0x3000);
      if (field == 0) {
        values[kStatusEntry + pair] = 0;
        break;
      }
      values[kStatusEntry + pair] =
          wide ? PairedCode(field, 0x2000, 0x4000, pair) : PairedCode(field, 0x1000, 0x2000, pair);
      StoreDistance(values, pair, wide ? (r & 0x1FFF) / 40 : (r >> 1) & 0xFF);
      break;
    }
  }
  // Reached for an empty status field too, since the breaks above leave only the switch. The
  // register is thus cleared after each pair.
  if (InRange(chip, 1, 4)) P(3, 0x00, 0x0000);
}

void FourPair(int* values, int chip) {
  // A chip number outside 1 to 64 gets no set-up, but is still measured as F4 and closed with the
  // default restore.
  const bool known = InRange(chip, 1, 64);
  OcpSavedFields saved{};
  if (known && SavesOcpFields(chip)) saved = OcpSave();
  if (known) Run(SequenceOf(kSetUps, chip));
  for (int pair = 0; pair < kPairs; ++pair) MeasureFourPair(values, chip, pair);
  if (known && SavesOcpFields(chip)) {
    OcpRestore(saved);
  } else {
    Run(SequenceOf(kRestores, chip, kRestoreDefault));
  }
  Query(kOidPhyDiagEnd);
  Query(kOidRestartAutoNegotiation);
  if (OsIsVistaOrLater()) os::Sleep(kClosingPauseMs);
}

// ------------------------------------------------------------ link up
// The estimate register of page 1 (latched by register 4) on the older
// PHYs, page 0x0A88 register 0x10 on the OCP PHYs.
bool OpensEstimateOnPage5(int chip) {
  // These are the chips of Family::F1; the two conditions list the same numbers.
  return chip == 19 || InRange(chip, 34, 44) || chip == 49 || InRange(chip, 54, 57);
}

int LengthEstimate(int chip) {
  const bool page1 = InRange(chip, 1, 6) || InRange(chip, 27, 33) || InRange(chip, 50, 53);
  if (page1 || OpensEstimateOnPage5(chip)) {
    if (OpensEstimateOnPage5(chip)) {
      Pg(5);
      // This bit must be set before the estimate is latched on page 1. It stays set on return, and
      // LinkUp clears it after storing the results.
      W(0x01, R(0x01) | 0x0040);
    }
    Pg(1);
    W(0x04, 0x0001);
    const int estimate = R(0x1E) & 0xFF;
    Pg(0);
    return estimate;
  }
  if (InRange(chip, 45, 46) || InRange(chip, 58, 64)) {
    Pg(0x0A88);
    const int estimate = R(0x10) & 0xFF;
    Pg(0);
    return estimate;
  }
  // Chips 7 to 18, 20 to 26, 47 and 48 have no estimate, so LinkUp reports distance 0 for them.
  return 0;
}

// A write preceded by a diagnostic enable of its own, skipped when that is
// refused.
void WriteWithEnable(int reg, int value) {
  if (hw::EnableDiagnostics()) W(reg, value);
}

int LinkUp(int* values, int chip) {
  // At 10 Mbps the distance is given as -1, which sets it apart from an estimate of 0. The return
  // comes before any PHY register is touched and skips the waiting at the end.
  if (CurrentLinkSpeedMbps() == 10) {
    for (int pair = 0; pair < kPairs; ++pair) {
      values[kStatusEntry + pair] = 0;
      values[kDistanceEntry + pair] = -1;
    }
    return 1;
  }
  // There is one estimate for the whole cable, so all four pairs get the same distance.
  const int estimate = LengthEstimate(chip);
  for (int pair = 0; pair < kPairs; ++pair) {
    values[kStatusEntry + pair] = 0;
    StoreDistance(values, pair, estimate);
  }
  if (OpensEstimateOnPage5(chip)) {
    WriteWithEnable(kPageSelect, 5);
    // 0xFFBF clears the 0x0040 that LengthEstimate set on page 5. The page writes around it belong
    // together: without the first, the change would hit register 1 of another page.
    if (hw::EnableDiagnostics()) W(0x01, R(0x01) & 0xFFBF);
    WriteWithEnable(kPageSelect, 0);
  }
  Query(kOidPhyDiagEnd);
  Query(kOidRestartAutoNegotiation);
  if (OsIsVistaOrLater()) os::Sleep(kClosingPauseMs);
  os::Sleep(kLinkWaitFirstMs);
  // Gives the link time to return after the renegotiation. If it never does, the results already
  // stored stand and the function still returns 1.
  for (int query = 0; query < kLinkWaitQueries; ++query) {
    if (query > 0) os::Sleep(kLinkWaitPauseMs);
    if (MediaConnected(0)) break;
  }
  os::Sleep(kLinkWaitAfterMs);
  return 1;
}

}  // namespace

// Returns 1 when a measurement ran, whatever state the cable is in, and 0 when no adapter could be
// selected. The adapter comes first because the chip type and all PHY accesses concern the
// selected card. Entries a method does not write keep the caller's values, so the array should be
// filled beforehand.
int CableStatus(int* values) {
  if (!ReselectCurrentAdapter()) {
    ShowMessageBox("Card has been disable");
    return 0;
  }
  hw::EnableDiagnostics();
  API_PHYDiagStart();
  const int chip = hw::CurrentChipType();
  // Decided before the chip type is looked at: with a link up, no cable test is started and only
  // the estimate is read.
  if (MediaConnected(0)) return LinkUp(values, chip);
  if (InRange(chip, 7, 11)) {
    TwoPairEarly(values);
  } else if (InRange(chip, 12, 18) || chip == 47) {
    TwoPairControl(values);
  } else if (InRange(chip, 20, 26) || chip == 48) {
    TwoPairStatus(values, chip);
  } else {
    // Takes every chip the branches above do not name, unknown numbers included.
    FourPair(values, chip);
  }
  return 1;
}

}  // namespace lanoric::selftest

using lanoric::GuardExport;

extern "C" {

int API_GetCableStatus(int* values) {
  return GuardExport(0, [&] {
    // Checked before the adapter is selected again, so a null pointer is answered without the
    // pauses of that step. The length of the array cannot be checked; it must have room for eight
    // ints.
    if (values == nullptr) return 0;
    return lanoric::selftest::CableStatus(values);
  });
}

}  // extern "C"
