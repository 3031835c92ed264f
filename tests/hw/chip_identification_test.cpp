// The chip type over every row of the device model's chip table, the EEE
// readers' requests and the low-power idle switch of each chip group.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "hw/hw_fixture.h"
#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/nic/chip_variants.h"
#include "sim/nic/device_model.h"

namespace {

namespace dc = driver_contract;
using hw_testing::Half;
using hw_testing::HwTest;
using hw_testing::Word;

// The request expected ahead of each MAC register read while the chip type is worked out. The
// request lists below repeat it once per read, and FailuresGiveZero makes it fail.
constexpr uint32_t kEnablePcie = 0xFF4A1006;

// The code each row of the chip table must give.
const std::map<std::string, int> kExpectedCodes = {
    {"rev-a", 5},        {"rev-b", 41},       {"rev-c", 63},       {"rev-d", 58},       {"usb-a", 0},
    {"v000-0", 1},       {"v008-0", 2},       {"v040-0", 3},       {"v100-0", 4},       {"v308-0", 7},
    {"v388-0", 8},       {"v340-0", 9},       {"v340-2", 10},      {"v348-0", 12},      {"v248-0", 12},
    {"v348-1", 13},      {"v348-2", 14},      {"v348-3", 15},      {"v348-4", 16},      {"v348-5", 17},
    {"v348-6", 18},      {"v2c0-1-f1", 19},   {"v408-0", 20},      {"v408-1", 21},      {"v408-2", 22},
    {"v408-3", 23},      {"v408-4", 24},      {"v448-0", 25},      {"v448-1", 26},      {"v200-0", 27},
    {"v300-0", 27},      {"v380-0", 28},      {"v380-5", 29},      {"v3c0-0", 30},      {"v3c0-2", 31},
    {"v3c0-3", 32},      {"v3c0-1", 33},      {"v280-0", 34},      {"v280-1", 35},      {"v280-2", 36},
    {"v280-3", 37},      {"v2c0-0", 38},      {"v2c0-1", 39},      {"v2c0-2", 40},      {"v2c8-1", 42},
    {"v480-0", 43},      {"v480-1", 44},      {"v4c0-0", 45},      {"v4c0-1", 46},      {"v240-0", 47},
    {"v440-0", 48},      {"v488-0", 49},      {"v3c8-0", 50},      {"v3c8-1", 51},      {"v3c8-2", 52},
    {"v3c8-3", 53},      {"v288-0", 54},      {"v288-1", 55},      {"v288-2", 56},      {"v288-3", 57},
    {"v508-0-4a60", 59}, {"v500-0", 60},      {"v540-0", 61},      {"v540-1", 62},      {"v540-0-4a60", 63},
    {"v540-1-4a60", 64}, {"v5c0-0", 0},       {"v508-0-4a50", 0},  {"v540-0-4a50", 0},
};

// The chips whose PHY is 10/100 by the speed functions' class table.
bool IsFastEthernetCode(int code) {
  // Codes 7 to 26 form one run and the other five stand alone, so neighbours can differ: rev-d's
  // 58 is not in the class while 59 is, and 60 to 62 are not while rev-c's 63 is. Code 11 falls
  // inside the run although no row of the table gives it.
  return (code >= 7 && code <= 26) || code == 47 || code == 48 || code == 59 || code == 63 || code == 64;
}

// Adds to HwTest a way to start the machine from a row of the chip table. The tests then call the
// library and compare its answer with the requests in the trace, or with the state of the device
// model, which they read directly.
class ChipTypeTest : public HwTest {
 protected:
  void StartRow(const nic::ChipVariant& row) {
    if (row.kind == nic::AdapterKind::Usb) {
      // A USB row is not started under its own name: the machine keeps rev-a as its chip and kUsb
      // picks the adapter under test. The expected code for that row is 0.
      Start("rev-a", "win10", kUsb);
    } else {
      Start(row.name);
    }
  }
};

TEST_F(ChipTypeTest, EveryRowOfTheChipTableGivesItsCode) {
  // Codes index this directly, so 0 to 64 need 65 slots.
  std::vector<int> seen(65, 0);
  for (uint32_t i = 0; i < nic::ChipVariantCount(); ++i) {
    const nic::ChipVariant& row = *nic::ChipVariantAt(i);
    SCOPED_TRACE(row.name);
    // A row added to the model without an entry in kExpectedCodes must stop the test here, because
    // the lookup result is dereferenced further down.
    auto expected = kExpectedCodes.find(row.name);
    ASSERT_NE(expected, kExpectedCodes.end()) << "a row without an expected code";
    StartRow(row);
    const int code = GetChipType();
    EXPECT_EQ(code, expected->second);
    // The comparison above does not stop the test on a mismatch, so a code outside the table must
    // be kept from indexing past the vector.
    if (code >= 0 && code <= 64) ++seen[code];
    // The model's speed class agrees with the class the library gives the code.
    if (code >= 1 && code <= 64) {
      // Code 0 means no chip was recognised and carries no speed class, so only codes 1 to 64 are
      // compared. For example, rev-c gives 63, and its row must then be marked fast.
      EXPECT_EQ(row.speedClass == nic::kSpeedClassFast, IsFastEthernetCode(code));
    }
  }
  // The loop finds rows without an entry; this finds the reverse, an entry whose row has gone from
  // the model.
  EXPECT_EQ(kExpectedCodes.size(), nic::ChipVariantCount());
  for (int code = 1; code <= 64; ++code) {
    // No row leads to these two codes. A row that starts to give 6 or 11 has to be let in here as
    // well as in kExpectedCodes.
    if (code == 6 || code == 11) {
      EXPECT_EQ(seen[code], 0) << code;
    } else {
      // At least one, not exactly one, since rows may share a code: v348-0 and v248-0 both give
      // 12, v200-0 and v300-0 both give 27.
      EXPECT_GE(seen[code], 1) << "no row reaches code " << code;
    }
  }
}

TEST_F(ChipTypeTest, ChipTypeSendsEnableAndReadsTheWordsItNeeds) {
  struct Case {
    const char* chip;
    std::vector<uint32_t> oids;
    std::vector<uint32_t> registers;  // MAC registers read, in order
  };
  // One chip for each way to a decision. Register 0x40 alone settles rev-b; v2c0-1 also needs
  // 0xF1, read with an enable of its own; rev-d needs a PCI configuration read, which goes without
  // a second enable.
  const Case kCases[] = {
      {"rev-b", {kEnablePcie, dc::kOidReadMacRegisterPcie}, {0x40}},
      {"v2c0-1", {kEnablePcie, dc::kOidReadMacRegisterPcie, kEnablePcie, dc::kOidReadMacRegisterPcie}, {0x40, 0xF1}},
      {"rev-d", {kEnablePcie, dc::kOidReadMacRegisterPcie, dc::kOidReadPciConfig}, {0x40}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.chip);
    Start(c.chip);
    // Taken after Start, so that requests sent while the machine comes up are not counted as the
    // chip type's.
    const size_t mark = TraceMark();
    GetChipType();
    auto requests = OidRequestsSince(mark);
    EXPECT_EQ(OidsOf(requests), c.oids);
    std::vector<uint32_t> registers;
    for (const auto& r : requests) {
      if (r.oid == dc::kOidReadMacRegisterPcie) {
        // The register number sits at offset 8 of the request and the length at offset 10: 0x40 is
        // read as 4 bytes, 0xF1 as 1.
        registers.push_back(Half(r.input, 8));
        EXPECT_EQ(Half(r.input, 10), r.oid == dc::kOidReadMacRegisterPcie && Half(r.input, 8) == 0xF1 ? 1u : 4u);
      }
    }
    EXPECT_EQ(registers, c.registers);
  }
}

TEST_F(ChipTypeTest, BitThirtyOneAndTheChipConfigurationByteDecideAsTheTableSays) {
  Start("v000-0");
  // Gives 0x83000700. The read-back below proves that the register really holds bit 31; without
  // it, an answer of 1 would show nothing about how the bit is treated.
  const uint32_t bit31 = 0x80000000u | 0x03000700u;
  ASSERT_EQ(WriteMacReg(0x40, 4, &bit31), 1);
  uint32_t value = 0;
  ASSERT_EQ(GetMacReg(0x40, 4, &value), 1);
  ASSERT_EQ(value & 0x80000000u, 0x80000000u);
  EXPECT_EQ(GetChipType(), 1);
  // The same version bits with 0xF1 changed by the machine's settings.
  for (uint8_t f1 : {0x01, 0x03, 0x00, 0x02}) {
    // Only bit 0 of the byte decides: 0x01 and 0x03 give 19, 0x00 and 0x02 give 39. The second bit
    // is varied to show that it has no say.
    SCOPED_TRACE(f1);
    Start("v2c0-1");
    nic::AdapterState& adapter = machine().Devices().adapters[0];
    // Set in the model after Start, which brings up a new machine for each value.
    adapter.macRegisters[0xF1] = f1;
    EXPECT_EQ(GetChipType(), (f1 & 1) ? 19 : 39);
  }
}

TEST_F(ChipTypeTest, FailuresGiveZero) {
  struct Case {
    const char* chip;
    uint32_t oid;
    int nth;
  };
  // Each request the decision rests on is refused in turn. With v2c0-1-f1 the first read succeeds
  // and only the 0xF1 read fails; the answer must still be 0, not 39, the code the same version
  // bits give when bit 0 of 0xF1 is clear.
  const Case kCases[] = {
      {"rev-b", kEnablePcie, 1},
      {"rev-b", dc::kOidReadMacRegisterPcie, 1},
      {"v2c0-1-f1", dc::kOidReadMacRegisterPcie, 2},  // the 0xF1 read
      {"rev-d", dc::kOidReadPciConfig, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.chip);
    Start(c.chip);
    machine().Faults().FailDriverRequest(dc::kIoctlQueryOid, c.oid, c.nth, os::ERROR_GEN_FAILURE);
    EXPECT_EQ(GetChipType(), 0);
  }
}

// The extended register 0x1B0 as the adapter holds it.
uint32_t LpiRegister(sim::Machine& machine) {
  // Taken from the model's memory rather than through the library, so the check adds no requests
  // to the trace and does not depend on the code under test.
  const uint8_t* at = machine.Devices().adapters[0].spaces.extRegisters + 0x1B0;
  // Little-endian. The top byte is widened to unsigned before its shift, because a value of 0x80
  // or more shifted by 24 would not fit an int.
  return static_cast<uint32_t>(at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24);
}

// Mode 0 asks whether low-power idle is on, 1 turns it on and 2 turns it off. The answer is the
// state for mode 0 and success for the other two.
TEST_F(ChipTypeTest, LowPowerIdleThroughTheExtendedRegister) {
  struct Step {
    int mode;
    int answer;
    uint32_t registerAfter;
  };
  struct Case {
    const char* chip;
    uint32_t initial;
    std::vector<Step> steps;
  };
  // In the first group mode 1 puts 0xED03 into the low half and keeps the upper half: 0xABCD0000
  // becomes 0xABCDED03. Any bit of the low half counts as on, so 0x0100 answers 1. In the second
  // group both low bits are needed: 0x1 answers 0, and 1 only once it has become 0x3. Chips or
  // modes with nothing to do answer 1 and leave the register alone.
  const Case kCases[] = {
      // The whole low half.
      {"rev-c", 0xABCD0000u, {{0, 0, 0xABCD0000u}, {1, 1, 0xABCDED03u}, {0, 1, 0xABCDED03u}, {2, 1, 0xABCD0000u}}},
      {"v408-2", 0x00000100u, {{0, 1, 0x00000100u}, {2, 1, 0x00000000u}, {0, 0, 0}}},
      // The two low bits.
      {"rev-b", 0x12340000u, {{0, 0, 0x12340000u}, {1, 1, 0x12340003u}, {0, 1, 0x12340003u}, {2, 1, 0x12340000u}}},
      {"v480-1", 0x00000001u, {{0, 0, 0x00000001u}, {1, 1, 0x00000003u}}},
      // Chips without a method, and modes without a meaning.
      {"rev-a", 0x00000007u, {{0, 1, 0x7}, {1, 1, 0x7}, {2, 1, 0x7}}},
      {"rev-c", 0x00000007u, {{3, 1, 0x7}, {-1, 1, 0x7}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.chip);
    Start(c.chip);
    ASSERT_EQ(WriteExtMacReg(0x1B0, static_cast<int>(c.initial)), 1);
    // The steps share one machine, so each starts from the register the step before left.
    // Reordering them changes the expected values.
    for (const Step& s : c.steps) {
      SCOPED_TRACE(s.mode);
      EXPECT_EQ(AssertLPI(s.mode), s.answer);
      EXPECT_EQ(LpiRegister(machine()), s.registerAfter);
    }
  }
}

TEST_F(ChipTypeTest, FailedReadOfTheLpiRegisterSkipsTheWriteAndFails) {
  // All three modes begin by reading the register. Modes 1 and 2 keep part of its old value, so
  // without that read there is nothing sound to write back, and the 0x5555 put there must survive.
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    Start("rev-c");
    ASSERT_EQ(WriteExtMacReg(0x1B0, 0x5555), 1);
    // The chip type's read is the first register read; the LPI register's the second.
    machine().Faults().FailDriverRequest(dc::kIoctlQueryOid, dc::kOidReadMacRegisterPcie, 2, os::ERROR_GEN_FAILURE);
    const size_t mark = TraceMark();
    EXPECT_EQ(AssertLPI(mode), 0);
    for (const auto& r : OidRequestsSince(mark)) EXPECT_NE(r.oid, dc::kOidWriteExtRegister);
    EXPECT_EQ(LpiRegister(machine()), 0x5555u);
  }
}

TEST_F(ChipTypeTest, LowPowerIdleOfThePagedPhyChips) {
  struct Case {
    int mode;
    uint16_t pagedValue;
  };
  // The two words differ in bits 4 and 5 only: 0x5A30 turns low-power idle on, 0x5A00 turns it
  // off.
  for (const Case& c : {Case{1, 0x5A30}, Case{2, 0x5A00}}) {
    SCOPED_TRACE(c.mode);
    Start("v2c0-0");
    const size_t mark = TraceMark();
    EXPECT_EQ(AssertLPI(c.mode), 1);
    std::vector<sim::TraceEvent> phy;
    for (const auto& r : OidRequestsSince(mark)) {
      // Just the PHY writes are kept; the requests that identify the chip are in the trace too and
      // would break the comparison.
      if (r.oid == dc::kOidPhyWritePaged || r.oid == dc::kOidPhyWritePcie) phy.push_back(r);
    }
    ASSERT_EQ(OidsOf(phy), (std::vector<uint32_t>{dc::kOidPhyWritePaged, dc::kOidPhyWritePcie}));
    // In a paged request, offset 8 holds the page, 10 the register and 12 the value. The plain
    // write that follows puts 0 into register 31, which leaves the PHY on page 0 for whoever uses
    // it next.
    EXPECT_EQ(Half(phy[0].input, 8), 6u);
    EXPECT_EQ(Half(phy[0].input, 10), 0u);
    EXPECT_EQ(Half(phy[0].input, 12), c.pagedValue);
    EXPECT_EQ(Half(phy[1].input, 10), 31u);
    EXPECT_EQ(Half(phy[1].input, 12), 0u);
  }
  // Asking reads page 6 register 0 and then page 0 register 0; a read that
  // fails answers no.
  Start("v2c0-0");
  const size_t mark = TraceMark();
  AssertLPI(0);
  std::vector<sim::TraceEvent> reads;
  for (const auto& r : OidRequestsSince(mark)) {
    if (r.oid == dc::kOidPhyReadPaged) reads.push_back(r);
  }
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(Half(reads[0].input, 8), 6u);
  EXPECT_EQ(Half(reads[1].input, 8), 0u);
  // From power-on this chip answers 1 when its reads succeed, as the next test shows, so the 0
  // here comes from the failed read and not from the state of the PHY.
  machine().Faults().FailDriverRequest(dc::kIoctlQueryOid, dc::kOidPhyReadPaged, 1, os::ERROR_GEN_FAILURE);
  EXPECT_EQ(AssertLPI(0), 0);
}

// The PHY keeps the word at page 6 register 0 apart from BMCR, and clearing
// its assert bits stops the low-power idle the PCS status shows.
TEST_F(ChipTypeTest, PagedLowPowerIdleLandsInTheLpiControlWord) {
  // Reads through the model, past the library. The starting 0xDEAD would show up in a comparison
  // if the read left the value unset.
  auto paged = [&](uint32_t page, uint32_t reg) {
    uint16_t value = 0xDEAD;
    EXPECT_TRUE(nic::PhyReadPaged(machine().Devices(), machine().Devices().adapters[0], page, reg, &value));
    return value;
  };
  // Clause 22 access to PCS status 1, device 3 register 1: register 13 selects the device, 14
  // takes the address, 13 with 0x4000 added switches to data, and 14 then gives the word. The
  // order matters, since 14 means address or data by what 13 last held. The mask 0x0300 keeps the
  // two live low-power idle indications.
  auto lpiIndication = [&] {
    nic::DeviceModel& model = machine().Devices();
    nic::AdapterState& adapter = model.adapters[0];
    EXPECT_TRUE(nic::PhyWritePaged(model, adapter, 0, 13, 3));
    EXPECT_TRUE(nic::PhyWritePaged(model, adapter, 0, 14, 1));
    EXPECT_TRUE(nic::PhyWritePaged(model, adapter, 0, 13, 0x4003));
    return static_cast<uint16_t>(paged(0, 14) & 0x0300);
  };
  for (const char* chip : {"v2c0-0", "v2c0-1-f1", "v2c0-1", "v2c0-2"}) {
    SCOPED_TRACE(chip);
    Start(chip);
    // Kept from before the first switch and compared at the end, to show that writes to register 0
    // of page 6 never reached register 0 of page 0.
    const uint16_t bmcr = paged(0, 0);
    EXPECT_EQ(paged(6, 0), 0x5A30u) << "power-on";
    EXPECT_EQ(AssertLPI(0), 1);
    EXPECT_EQ(lpiIndication(), 0x0300u);
    // Off comes before on because the PHY powers up with low-power idle asserted; turning it on
    // first would change nothing that could be seen.
    ASSERT_EQ(AssertLPI(2), 1);
    EXPECT_EQ(paged(6, 0), 0x5A00u);
    EXPECT_EQ(AssertLPI(0), 0);
    EXPECT_EQ(lpiIndication(), 0u);
    ASSERT_EQ(AssertLPI(1), 1);
    EXPECT_EQ(paged(6, 0), 0x5A30u);
    EXPECT_EQ(AssertLPI(0), 1);
    EXPECT_EQ(lpiIndication(), 0x0300u);
    EXPECT_EQ(paged(0, 0), bmcr) << "BMCR is a register of its own";
    // A page other than 0 left behind would send later plain register accesses to the wrong place.
    EXPECT_EQ(machine().Devices().adapters[0].phy.page, 0u);
  }
  // Other chips have no such word: register 0 of page 6 is BMCR.
  Start("rev-a");
  EXPECT_EQ(paged(6, 0), paged(0, 0));
}

TEST_F(ChipTypeTest, EeeThroughMmdRegistersSendsTheClauseTwentyTwoSequence) {
  Start("rev-b");
  const size_t mark = TraceMark();
  EeeStatus status;
  // A field the reader leaves unset keeps 0xEEEE and fails the comparison below, where a record
  // cleared to zero could pass by luck.
  std::memset(&status, 0xEE, sizeof status);
  ASSERT_EQ(GetEEEStatus(&status), 1);
  std::vector<std::pair<uint32_t, uint32_t>> writes;  // register, value
  int reads = 0;
  for (const auto& r : OidRequestsSince(mark)) {
    if (r.oid == dc::kOidPhyWritePcie) writes.emplace_back(Half(r.input, 10), Half(r.input, 12));
    if (r.oid == dc::kOidPhyReadPcie) {
      EXPECT_EQ(Half(r.input, 10), 14u);
      ++reads;
    }
  }
  // Four rounds of four writes, each followed by one read of register 14. They fetch PCS status
  // (3.1), the EEE advertisement (7.60), the wake error counter (3.22) and the partner's EEE
  // ability (7.61). Each round first puts register 31 back to 0, so that 13 and 14 are reached on
  // page 0.
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {31, 0}, {13, 3}, {14, 1},  {13, 0x4003}, {31, 0}, {13, 7}, {14, 60}, {13, 0x4007},
      {31, 0}, {13, 3}, {14, 22}, {13, 0x4003}, {31, 0}, {13, 7}, {14, 61}, {13, 0x4007},
  };
  EXPECT_EQ(writes, expected);
  EXPECT_EQ(reads, 4);
  // The PHY's answers: EEE on at both ends of a gigabit link.
  const uint16_t* fields = &status.TxLpiReceived;
  const uint16_t kExpected[9] = {1, 1, 1, 1, 1, 1, 0, 1, 1};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(fields[i], kExpected[i]) << i;
  // A read that fails feeds 0 into its fields only (the LPI status bits
  // clear when read, so the second reading shows them off).
  machine().Faults().FailDriverRequest(dc::kIoctlQueryOid, dc::kOidPhyReadPcie, 4, os::ERROR_GEN_FAILURE);
  ASSERT_EQ(GetEEEStatus(&status), 1);
  EXPECT_EQ(status.Eee1000Advertised, 1);
  EXPECT_EQ(status.Eee100Advertised, 1);
  EXPECT_EQ(status.PartnerEee1000, 0);
  EXPECT_EQ(status.PartnerEee100, 0);
}

TEST_F(ChipTypeTest, EeeOfTheLinkSpeedChipsAsksForTheLinkSpeed) {
  for (const char* chip : {"v2c0-1-f1", "v2c0-1", "v2c0-0"}) {
    SCOPED_TRACE(chip);
    Start(chip);
    const size_t mark = TraceMark();
    EeeStatus status{};
    ASSERT_EQ(GetEEEStatusMdc(&status), 1);
    int speedQueries = 0;
    // The comparison adds 0 or 1 per request. The two v2c0-1 chips must ask exactly once, and
    // v2c0-0, from the same family, not at all.
    for (const auto& r : OidRequestsSince(mark)) speedQueries += r.oid == dc::OID_GEN_LINK_SPEED;
    EXPECT_EQ(speedQueries, std::string(chip) == "v2c0-0" ? 0 : 1);
  }
}

TEST_F(ChipTypeTest, EeeThroughOcpPollsTheWindowWithItsBound) {
  // The window answers valid data at once: no pause.
  Start("rev-d");
  nic::AdapterConfig& config = machine().Devices().adapters[0].config;
  // The third value masks the bits that are pinned and the fourth says to what. Bit 31, the sign
  // of valid data, always reads as set, and the low twelve bits read as 0xF06 whichever register
  // was asked for.
  config.stuck[0] = nic::StuckRegister{nic::kStuckSpaceMac, 0xB8, 0x80000FFFu, 0x80000F06u};
  config.stuckCount = 1;
  const size_t mark = TraceMark();
  EeeStatus status{};
  ASSERT_EQ(GetEEEStatus(&status), 1);
  auto requests = OidRequestsSince(mark);
  // Simulated time from the first request to the last, so a single 1 ms pause between them would
  // show.
  uint64_t elapsed = requests.back().timeMs - requests.front().timeMs;
  EXPECT_EQ(elapsed, 0u);
  std::vector<uint32_t> addresses;
  for (const auto& r : requests) {
    if (r.oid == dc::kOidWriteMacRegisterPcie && Half(r.input, 8) == 0xB8) addresses.push_back(Word(r.input, 12));
  }
  // The window takes half the register address in its upper 16 bits: 0xA5C2 / 2 is 0x52E1, which
  // gives 0x52E10000. The division is done before the shift.
  EXPECT_EQ(addresses, (std::vector<uint32_t>{0xA5C2u / 2 << 16, 0xA5D0u / 2 << 16, 0xA5C6u / 2 << 16,
                                              0xA5D2u / 2 << 16}));
  // 0x0F06: bits 11, 10, 9, 8 and 2, 1 set.
  EXPECT_EQ(status.TxLpiReceived, 1);
  EXPECT_EQ(status.RxLpiIndication, 1);
  EXPECT_EQ(status.Eee1000Advertised, 1);
  EXPECT_EQ(status.Eee100Advertised, 1);
  EXPECT_EQ(status.WakeErrorCount, 0x0F06);
  EXPECT_EQ(status.PartnerEee100, 1);

  // A window that never reports valid data: 1000 pauses of 1 ms per
  // register, then the last value read.
  Start("rev-d");
  nic::AdapterConfig& stuckClear = machine().Devices().adapters[0].config;
  // Only bit 31 is pinned, to 0, so the poll never sees valid data and has to run into its bound.
  stuckClear.stuck[0] = nic::StuckRegister{nic::kStuckSpaceMac, 0xB8, 0x80000000u, 0};
  stuckClear.stuckCount = 1;
  const uint64_t before = machine().Devices().nowMs;
  ASSERT_EQ(GetEEEStatusOcp(&status), 1);
  // Four registers at 1000 pauses of 1 ms each, 4000 ms in all. Running out of polls is not
  // reported as a failure: the call still returns 1.
  EXPECT_EQ(machine().Devices().nowMs - before, 4u * 1000u);
  // The trace keeps the newest events: count the last register's polls,
  // after its command write.
  const auto& events = machine().Trace().Events();
  int windowReads = 0;
  int pauses = 0;
  // Goes backwards from the newest event and stops at the latest command write, which must be the
  // one for 0xA5D2, the last of the four registers.
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (it->oid == dc::kOidWriteMacRegisterPcie && Half(it->input, 8) == 0xB8) {
      EXPECT_EQ(Word(it->input, 12), 0xA5D2u / 2 << 16);
      break;
    }
    windowReads += it->oid == dc::kOidReadMacRegisterPcie && Half(it->input, 8) == 0xB8;
    pauses += it->kind == "sleep" && it->code == 1;
  }
  // Reads stand on both sides of every pause, so there is one more read than there are pauses.
  EXPECT_EQ(windowReads, 1001);
  EXPECT_EQ(pauses, 1000);
}

TEST_F(ChipTypeTest, EeeReadersRefuseANullRecordWithoutSending) {
  Start("rev-d");
  const size_t mark = TraceMark();
  EXPECT_EQ(GetEEEStatus(nullptr), 0);
  EXPECT_EQ(GetEEEStatusOcp(nullptr), 0);
  EXPECT_EQ(GetEEEStatusMdc(nullptr), 0);
  // Not even the requests that identify the chip may go out; the null check comes before them.
  EXPECT_TRUE(RequestsSince(mark).empty());
}

}  // namespace
