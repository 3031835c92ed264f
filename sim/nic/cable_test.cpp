// The cable-test engines of the PHY model.
#include "sim/nic/cable_test.h"

#include "sim/nic/chip_variants.h"
#include "sim/nic/device_model.h"
#include "sim/nic/phy.h"

namespace nic {
namespace {

struct EngineRow {
  // CableEngineOf compares this whole value with the version bits masked by kVersionFamilyMask, so
  // a row with a bit outside that mask would never match.
  uint32_t family;
  CableEngine engine;
};

// The engine of each version family; families not listed have the
// four-pair engine with its result in page 3 register 0x1C.
constexpr EngineRow kEngineRows[] = {
    {0x30800000u, CableEngine::TwoPairControl},   {0x38800000u, CableEngine::TwoPairControl},
    {0x34000000u, CableEngine::TwoPairControl},   {0x24800000u, CableEngine::TwoPairControl},
    {0x34800000u, CableEngine::TwoPairControl},   {0x24000000u, CableEngine::TwoPairControl},
    {0x40800000u, CableEngine::TwoPairStatus},    {0x44800000u, CableEngine::TwoPairStatus},
    {0x44000000u, CableEngine::TwoPairStatus},    {0x28000000u, CableEngine::FourPairStatus},
    {0x2C000000u, CableEngine::FourPairStatus},   {0x2C800000u, CableEngine::FourPairStatus},
    {0x48000000u, CableEngine::FourPairStatus},   {0x48800000u, CableEngine::FourPairStatus},
    {0x28800000u, CableEngine::FourPairStatus},   {0x3C000000u, CableEngine::FourPairWide},
    {0x3C800000u, CableEngine::FourPairWide},     {0x4C000000u, CableEngine::OcpExtended},
    {0x50000000u, CableEngine::OcpExtended},      {0x50800000u, CableEngine::OcpExtended},
    {0x54000000u, CableEngine::OcpExtendedLatest},
};

// Modelled time of a measurement: one pair on the paged engines, all four
// on the OCP engines.
constexpr uint32_t kPairMeasureMs = 400;
// One wait covers all four pairs, because the OCP engines are started once for the whole cable.
// The paged engines take kPairMeasureMs for each pair and need a start per pair.
constexpr uint32_t kOcpMeasureMs = 1200;

// Register places.
constexpr uint32_t kTwoPairSelectPage = 1, kTwoPairSelectRegister = 0x19;
constexpr uint32_t kTwoPairPage = 2;
constexpr uint32_t kTwoPairControlRegister = 0x00, kTwoPairDistanceRegister = 0x02;
constexpr uint16_t kTwoPairStartBit = 0x0008, kTwoPairDoneBit = 0x0040;
constexpr uint32_t kTwoPairStatusStart = 0x10, kTwoPairStatusResult = 0x1C, kTwoPairStatusDistance = 0x1D;
constexpr uint16_t kTwoPairStatusStartBit = 0x8000, kTwoPairStatusPairABit = 0x4000, kTwoPairStatusDone = 0x1000;
constexpr uint32_t kFourPairPage = 3;
constexpr uint32_t kFourPairControlRegister = 0x00, kFourPairResult1C = 0x1C, kFourPairResult1D = 0x1D;
constexpr uint16_t kFourPairStartBit = 0x8000;
// The done bit depends on the engine: 0x1000 in register 0x1D for FourPairStatus, 0x8000 in
// register 0x1C for the other two. The latter has the same value as kFourPairStartBit but sits in
// a different register, so the two never mix.
constexpr uint16_t kFourPairStatusDone = 0x1000, kFourPairControlDone = 0x8000;
// The address is the page times 16 plus two bytes for each register past 0x10: 0x0A42 gives
// 0xA420, and register 0x11 adds 2.
constexpr uint16_t kOcpStartAddress = 0xA422;  // page 0x0A42 register 0x11
constexpr uint16_t kOcpStartBits = 0x00F1, kOcpDoneBit = 0x8000;
constexpr uint16_t kOcpResultBase = 0x802A, kOcpLatestResultBase = 0x802B;

// control[] slots.
constexpr uint32_t kSlotTwoPairControl = 0, kSlotTwoPairStatusStart = 1, kSlotFourPairControl = 2, kSlotOcpStart = 3,
                   kSlotSelect = 4;

bool TwoPair(CableEngine engine) { return engine == CableEngine::TwoPairControl || engine == CableEngine::TwoPairStatus; }
bool Ocp(CableEngine engine) { return engine == CableEngine::OcpExtended || engine == CableEngine::OcpExtendedLatest; }

// Completion is worked out from the clock at each read; nothing fires when the time is up. On the
// paged engines running stays set afterwards, so a result can be read repeatedly until a control
// write restarts or stops the engine or a reset clears it.
bool Done(const DeviceModel& model, const CableTestState& test) { return test.running && model.nowMs >= test.doneAtMs; }

// A start during a measurement replaces it: the pair changes and the full duration counts again
// from now. At nowMs 1000 with kPairMeasureMs, the result appears once the clock reaches 1400.
void Start(DeviceModel& model, CableTestState& test, uint8_t pair, uint32_t durationMs) {
  test.running = true;
  test.measuredPair = pair;
  test.doneAtMs = model.nowMs + durationMs;
}

// The modulo keeps any pair number inside the array; 5 would give pair B.
const CablePair& PairOf(const CableTestState& test, uint32_t pair) { return test.cable.pairs[pair % kCablePairs]; }

// The status field of a pair as each engine encodes it; 0 for good.
uint16_t StatusBits(CableEngine engine, CablePairStatus status, uint32_t pair) {
  // Only the four-pair paged engines use this. On FourPairStatus an open reads 0x0400 on pair A
  // but 0x0800 on pair B, and that same 0x0800 means a short on pair A, so the field can't be
  // decoded without the pair number.
  const bool swapped = (pair & 1u) != 0;  // pairs B and D: open and short trade places
  switch (engine) {
    case CableEngine::TwoPairControl:
      switch (status) {
        case CablePairStatus::Short: return 0x0080;
        case CablePairStatus::Open: return 0x0100;
        case CablePairStatus::Mismatch: return 0x0180;
        // A short to another pair has no code on this engine and reads the same as a good pair,
        // which is why CableEngineReports refuses that combination.
        default: return 0;
      }
    case CableEngine::TwoPairStatus:
      switch (status) {
        case CablePairStatus::Short: return 0x0A00;
        case CablePairStatus::Open: return 0x0600;
        case CablePairStatus::CrossShort: return 0x0800;
        case CablePairStatus::Mismatch: return 0x0400;
        default: return 0;
      }
    case CableEngine::FourPairStatus:
      switch (status) {
        case CablePairStatus::Open: return swapped ? 0x0800 : 0x0400;
        case CablePairStatus::Short: return swapped ? 0x0400 : 0x0800;
        case CablePairStatus::Mismatch: return 0x0C00;
        default: return 0;
      }
    case CableEngine::FourPairWide:
      switch (status) {
        case CablePairStatus::Open: return swapped ? 0x4000 : 0x2000;
        case CablePairStatus::Short: return swapped ? 0x2000 : 0x4000;
        case CablePairStatus::Mismatch: return 0x6000;
        default: return 0;
      }
    case CableEngine::FourPairControl:
      switch (status) {
        case CablePairStatus::Open: return swapped ? 0x2000 : 0x1000;
        case CablePairStatus::Short: return swapped ? 0x1000 : 0x2000;
        case CablePairStatus::Mismatch: return 0x3000;
        default: return 0;
      }
    case CableEngine::OcpExtended:
    case CableEngine::OcpExtendedLatest:
      switch (status) {
        // Unlike the paged engines, the OCP engines give a good pair a code of its own, so it
        // differs from the 0 that CableSramRead returns before the first measurement.
        case CablePairStatus::Good: return 0x0060;
        case CablePairStatus::Open: return 0x0050;
        case CablePairStatus::Short: return 0x0048;
        case CablePairStatus::CrossShort: return 0x0042;
        case CablePairStatus::Mismatch: return 0x0044;
      }
      return 0;
    case CableEngine::None:
      break;
  }
  return 0;
}

// The distance of what the pair reflects: the fault, or the far end of a
// good pair.
uint32_t Metres(const CableTestState& test, uint32_t pair) {
  const CablePair& p = PairOf(test, pair);
  // A fault's distance is returned as given, so it must already be within kCableMaxMetres.
  // FourPairWide depends on this: 200 m times 40 is 8000 and fits in 13 bits, while 205 m would
  // give 8200 and run into the status field at bit 13.
  if (p.status != CablePairStatus::Good) return p.metres;
  // The cable length is 16 bits wide and may exceed the limit, so it is capped here; a good 300 m
  // cable reports 200 m.
  return test.cableMetres > kCableMaxMetres ? kCableMaxMetres : test.cableMetres;
}

// Builds the value from the configured cable at the moment of the read; no result is stored. Until
// Done holds, the result and distance registers read 0, except TwoPairControl's register 0, which
// reads back what was written.
uint16_t PagedResult(const DeviceModel& model, const CableTestState& test, uint32_t reg) {
  const uint32_t pair = test.measuredPair;
  const uint16_t status = StatusBits(test.engine, PairOf(test, pair).status, pair);
  const uint32_t metres = Metres(test, pair);
  const bool done = Done(model, test);
  switch (test.engine) {
    case CableEngine::TwoPairControl:
      if (reg == kTwoPairControlRegister) {
        const uint16_t written = test.control[kSlotTwoPairControl];
        // Start, done and status share this register, so the result is laid over the written value
        // with the start bit cleared. If 0x0008 was written and the pair is shorted, it reads
        // 0x0008 until done and then 0x0040 | 0x0080 = 0x00C0.
        return done ? static_cast<uint16_t>((written & ~kTwoPairStartBit) | kTwoPairDoneBit | status) : written;
      }
      return done ? static_cast<uint16_t>(metres << 1) : 0;  // the distance register
    case CableEngine::TwoPairStatus:
      if (reg == kTwoPairStatusResult) return done ? static_cast<uint16_t>(kTwoPairStatusDone | status) : 0;
      // The distance counts 20 steps a metre, so 50 m reads 1000. The largest, 200 m, gives 4000
      // and fits the register easily.
      return done ? static_cast<uint16_t>(metres * 20) : 0;
    case CableEngine::FourPairStatus:
      if (reg == kFourPairResult1D) return done ? static_cast<uint16_t>(kFourPairStatusDone | status) : 0;
      return done ? static_cast<uint16_t>(metres * 40) : 0;
    case CableEngine::FourPairWide:
      // Done, status and distance share one word. An open at 100 m on pair A gives 0x8000 | 0x2000
      // | 4000 (0x0FA0) = 0xAFA0.
      return done ? static_cast<uint16_t>(kFourPairControlDone | status | (metres * 40)) : 0;
    case CableEngine::FourPairControl:
      // Here the distance is only doubled. A short at 100 m on pair B gives 0x8000 | 0x1000 | 200
      // (0x00C8) = 0x90C8, with the short code in its swapped form.
      return done ? static_cast<uint16_t>(kFourPairControlDone | status | (metres << 1)) : 0;
    default:
      return 0;
  }
}

}  // namespace

// A linear search for an exact family match. A null chip has no engine, while a chip whose family
// is not in the table still gets FourPairControl, so a new family that works differently needs its
// own row.
CableEngine CableEngineOf(const ChipVariant* chip) {
  if (chip == nullptr) return CableEngine::None;
  const uint32_t family = chip->versionBits & kVersionFamilyMask;
  for (const EngineRow& row : kEngineRows) {
    if (row.family == family) return row.engine;
  }
  return CableEngine::FourPairControl;
}

const char* CableEngineName(CableEngine engine) {
  switch (engine) {
    case CableEngine::TwoPairControl: return "two-pair (page 2 register 0)";
    case CableEngine::TwoPairStatus: return "two-pair (page 2 register 0x1C)";
    case CableEngine::FourPairStatus: return "four-pair (page 3 register 0x1D)";
    case CableEngine::FourPairControl: return "four-pair (page 3 register 0x1C)";
    case CableEngine::FourPairWide: return "four-pair (page 3 register 0x1C, wide distance)";
    case CableEngine::OcpExtended: return "OCP";
    case CableEngine::OcpExtendedLatest: return "OCP (latest)";
    case CableEngine::None: break;
  }
  return "none";
}

// The order of the checks matters. A good pair is accepted before the two-pair test, so a cable
// with good pairs C and D is valid on an engine that measures only A and B; a fault on C or D is
// refused there.
bool CableEngineReports(CableEngine engine, CablePairStatus status, uint32_t pair) {
  if (engine == CableEngine::None || pair >= kCablePairs) return false;
  if (status == CablePairStatus::Good) return true;
  if (TwoPair(engine) && pair > 1) return false;
  if (status == CablePairStatus::CrossShort) {
    return engine == CableEngine::TwoPairStatus || engine == CableEngine::OcpExtendedLatest;
  }
  return true;
}

// Clears any measurement, the pair select and the stored control values, then takes copies of the
// cable and its length. phy.config must therefore be filled in before this call, and a later
// change to it does not reach the copy made here.
void ResetCableTest(PhyState& phy, const CableConfig& cable, CableEngine engine) {
  CableTestState& test = phy.cableTest;
  test = CableTestState{};
  test.engine = engine;
  test.cable = cable;
  test.cableMetres = phy.config.cableMetres;
}

// Paged reads change no state, so a caller may poll as often as it likes. Control and select
// registers return the last value written, and result registers go through PagedResult. On false,
// value is left untouched.
bool CablePagedRead(DeviceModel& model, PhyState& phy, uint32_t page, uint32_t reg, uint16_t* value) {
  CableTestState& test = phy.cableTest;
  switch (test.engine) {
    case CableEngine::TwoPairControl:
      if (page == kTwoPairSelectPage && reg == kTwoPairSelectRegister) {
        *value = test.control[kSlotSelect];
        return true;
      }
      if (page == kTwoPairPage && (reg == kTwoPairControlRegister || reg == kTwoPairDistanceRegister)) {
        *value = PagedResult(model, test, reg);
        return true;
      }
      return false;
    case CableEngine::TwoPairStatus:
      if (page != kTwoPairPage) return false;
      if (reg == kTwoPairStatusStart) {
        *value = test.control[kSlotTwoPairStatusStart];
        return true;
      }
      if (reg == kTwoPairStatusResult || reg == kTwoPairStatusDistance) {
        *value = PagedResult(model, test, reg);
        return true;
      }
      return false;
    case CableEngine::FourPairStatus:
      if (page != kFourPairPage) return false;
      if (reg == kFourPairControlRegister) {
        *value = test.control[kSlotFourPairControl];
        return true;
      }
      if (reg == kFourPairResult1C || reg == kFourPairResult1D) {
        *value = PagedResult(model, test, reg);
        return true;
      }
      return false;
    case CableEngine::FourPairControl:
    case CableEngine::FourPairWide:
      if (page != kFourPairPage) return false;
      if (reg == kFourPairControlRegister) {
        *value = test.control[kSlotFourPairControl];
        return true;
      }
      if (reg == kFourPairResult1C) {
        *value = PagedResult(model, test, reg);
        return true;
      }
      return false;
    // The OCP engines own no paged registers here; they are reached through CableOcpRead,
    // CableOcpWrite and CableSramRead.
    default:
      return false;
  }
}

bool CablePagedWrite(DeviceModel& model, PhyState& phy, uint32_t page, uint32_t reg, uint16_t value) {
  CableTestState& test = phy.cableTest;
  switch (test.engine) {
    case CableEngine::TwoPairControl:
      if (page == kTwoPairSelectPage && reg == kTwoPairSelectRegister) {
        test.control[kSlotSelect] = value;
        // The select is kept apart from the start, so it must be written before the start bit;
        // changing it later does not affect a measurement already running. After a reset pair A is
        // selected.
        test.selectedPair = (value & 0x0001) != 0 ? 0 : 1;
        return true;
      }
      if (page == kTwoPairPage && reg == kTwoPairControlRegister) {
        test.control[kSlotTwoPairControl] = value;
        if ((value & kTwoPairStartBit) != 0) {
          Start(model, test, test.selectedPair, kPairMeasureMs);
        } else {
          // A control write without the start bit drops the measurement and its result: Done turns
          // false and the register reads back the plain written value.
          test.running = false;
        }
        return true;
      }
      // Claims the write without storing it, so it does not fall through to the PHY's normal
      // store.
      return page == kTwoPairPage && reg == kTwoPairDistanceRegister;  // read-only
    case CableEngine::TwoPairStatus:
      if (page != kTwoPairPage) return false;
      if (reg == kTwoPairStatusStart) {
        test.control[kSlotTwoPairStatusStart] = value;
        if ((value & kTwoPairStatusStartBit) != 0) {
          // This engine takes the pair from the start word itself: 0xC000 measures pair A and
          // 0x8000 pair B. A write without the start bit is stored but leaves the current
          // measurement and its result alone.
          Start(model, test, (value & kTwoPairStatusPairABit) != 0 ? 0 : 1, kPairMeasureMs);
        }
        return true;
      }
      return reg == kTwoPairStatusResult || reg == kTwoPairStatusDistance;  // read-only
    case CableEngine::FourPairStatus:
    case CableEngine::FourPairControl:
    case CableEngine::FourPairWide:
      if (page != kFourPairPage) return false;
      if (reg == kFourPairControlRegister) {
        test.control[kSlotFourPairControl] = value;
        if ((value & kFourPairStartBit) != 0) {
          // The low byte names the pair by a repeated digit: 0x00, 0x11, 0x22 and 0x33 are A to D.
          // For 0x8022, 0x22 / 0x11 = 2 selects pair C; the mask keeps other byte values within
          // the four pairs.
          Start(model, test, static_cast<uint8_t>(((value & 0x00FF) / 0x11) & 3u), kPairMeasureMs);
        } else {
          test.running = false;
        }
        return true;
      }
      if (reg == kFourPairResult1C) return true;  // read-only
      // Register 0x1D belongs to the engine only on FourPairStatus; the other two leave it to the
      // normal store.
      return test.engine == CableEngine::FourPairStatus && reg == kFourPairResult1D;
    default:
      return false;
  }
}

bool CableOcpRead(DeviceModel& model, PhyState& phy, uint16_t address, uint16_t* value) {
  CableTestState& test = phy.cableTest;
  // Only while a measurement runs: afterwards the register is page 0
  // register 17 again (the same OCP address) with what it held before.
  if (!Ocp(test.engine) || address != kOcpStartAddress || !test.running) return false;
  // CableOcpWrite stored this without the done bit, so a poll sees done clear until the time is
  // up. After a write of 0x00F1, reads give 0x00F1 for 1200 ms and then 0x8000 once.
  const uint16_t written = test.control[kSlotOcpStart];
  if (!Done(model, test)) {
    *value = written;
    return true;
  }
  *value = static_cast<uint16_t>((written & ~kOcpStartBits) | kOcpDoneBit);
  test.running = false;  // the done bit is seen once; the engine goes idle
  return true;
}

bool CableOcpWrite(DeviceModel& model, PhyState& phy, uint16_t address, uint16_t value) {
  CableTestState& test = phy.cableTest;
  // All the start bits must be set together. Any other value is not claimed, since this address is
  // also an ordinary PHY register, and it neither starts nor stops a measurement.
  if (!Ocp(test.engine) || address != kOcpStartAddress || (value & kOcpStartBits) != kOcpStartBits) return false;
  test.control[kSlotOcpStart] = static_cast<uint16_t>(value & ~kOcpDoneBit);
  // The pair passed here is a placeholder: the OCP engines measure all four, and CableSramRead
  // takes the pair from the address.
  Start(model, test, 0, kOcpMeasureMs);
  test.haveResults = true;
  return true;
}

bool CableSramRead(PhyState& phy, uint16_t address, uint16_t* value) {
  const CableTestState& test = phy.cableTest;
  if (!Ocp(test.engine)) return false;
  const uint16_t base = test.engine == CableEngine::OcpExtendedLatest ? kOcpLatestResultBase : kOcpResultBase;
  // The window is 16 addresses, four for each pair. Checking the lower bound first keeps the
  // subtractions below from going negative.
  if (address < base || address >= base + 4 * kCablePairs) return false;
  const uint32_t pair = (address - base) / 4u;
  const uint32_t slot = (address - base) % 4u;
  // In each group of four, offset 0 holds the status and offset 2 the distance; the odd offsets
  // are not claimed. With base 0x802A, address 0x8034 is offset 10, which is pair 2 (C), slot 2:
  // its distance, at 80 steps a metre.
  if (slot != 0 && slot != 2) return false;
  // Results of the last measurement; nothing before the first.
  if (!test.haveResults) {
    *value = 0;
    return true;
  }
  *value = slot == 0 ? StatusBits(test.engine, PairOf(test, pair).status, pair)
                     : static_cast<uint16_t>(Metres(test, pair) * 80);
  return true;
}

}  // namespace nic
