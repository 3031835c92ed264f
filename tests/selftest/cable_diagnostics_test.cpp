// Cable diagnostics on every cable-test method and family: the faults a
// scenario's cable has come back at their pairs and distances, a good cable
// reports nothing, a link reports the length estimate, and the PHY is put
// back afterwards.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "hw/hw_fixture.h"
#include "sim/device_inventory.h"
#include "sim/machine.h"
#include "sim/nic/device_model.h"
#include "sim/scenario.h"

namespace {

namespace dc = driver_contract;
using Fault = sim::CableFaultSpec;
using Kind = sim::CableFaultSpec::Kind;
using Values = std::array<int, 8>;

// Runs API_GetCableStatus against simulated adapters whose chip, link and cable faults come from a
// scenario. The call fills eight entries: 0 to 3 are the status of pairs A to D and 4 to 7 their
// distances, so pair p has its distance at 4 + p. Tests prefill the array with this value to see
// which entries were written. Each pass of a chip loop starts its own scenario before calling.
// Further tests cover refused scenarios, the state of PHY and link afterwards, and a card that has
// gone away.
constexpr int kUntouched = 0x5A5A;

class CableDiagnosticsTest : public hw_testing::HwTest {
 protected:
  // Edits the first adapter of the default scenario, installs it, then opens the library and
  // selects the card, in that order, since the library has to list the adapter already set up. By
  // default there is no link and the cable is 10 metres long. It returns void because gtest's
  // ASSERT macros need that.
  void StartCable(const char* chip, std::vector<Fault> faults, bool linkUp = false, uint32_t speedMbps = 0,
                  uint32_t cableMetres = 10, const char* release = "win10") {
    sim::Scenario scenario = sim::DefaultScenario();
    ASSERT_TRUE(sim::ApplyWindowsRelease(release, &scenario.os));
    sim::AdapterSpec& adapter = scenario.adapters[0];
    adapter.chip = chip;
    adapter.linkUp = linkUp;
    adapter.linkSpeedMbps = speedMbps;
    adapter.cableMetres = cableMetres;
    adapter.cableFaults = std::move(faults);
    Install(scenario);
    OpenAndList();
    ASSERT_EQ(API_SetCurrAdaptIdx(static_cast<int>(kPcie)), 1);
  }

  // The filler is 23130, far from any status or distance expected here, so an entry that still
  // holds it was not written.
  static Values Fresh() {
    Values values;
    values.fill(kUntouched);
    return values;
  }

  // Counts the PHY register requests traced after the mark. The two ids given as numbers count
  // like the named ones; PHY access through any other request would not be seen.
  size_t PhyRequestsSince(size_t mark) const {
    size_t count = 0;
    for (const sim::TraceEvent& event : OidRequestsSince(mark)) {
      const uint32_t oid = event.oid;
      if (oid == dc::kOidPhyReadPcie || oid == dc::kOidPhyWritePcie || oid == 0xFF4A4009 || oid == 0xFF4A4003) ++count;
    }
    return count;
  }
};

// Without link: each method reports the cable's faults at their distances
// and good pairs as status 0. Two-pair methods leave pairs C and D alone;
// the four-pair methods write no distance for a good pair except the OCP
// engines, which report the cable's far end.
struct MethodCase {
  const char* chip;
  // Compared with GetChipType, to prove that the chip name led to the intended type before its
  // results are judged.
  int chipType;
  bool fourPairs;
  bool goodPairDistance;  // a good pair reports the cable's length
  // Status expected for a mismatch. It is compared only when fourPairs is set, because the
  // mismatch is placed on pair C.
  int mismatchCode;
};

TEST_F(CableDiagnosticsTest, EveryMethodReportsTheCablesFaultsAtTheirDistances) {
  // The first six rows are the two-pair chips, then come four-pair chips without a distance for
  // good pairs, then those with one. The last row, chip type 0, goes back to the group without.
  const MethodCase cases[] = {
      {"v308-0", 7, false, false, 6},   {"v348-0", 12, false, false, 6},  {"v240-0", 47, false, false, 6},
      {"v408-0", 20, false, false, 4},  {"v448-0", 25, false, false, 4},  {"v440-0", 48, false, false, 4},
      {"v000-0", 1, true, false, 6},    {"rev-a", 5, true, false, 6},     {"v200-0", 27, true, false, 6},
      {"v3c0-2", 31, true, false, 6},   {"v3c8-0", 50, true, false, 6},   {"v280-0", 34, true, false, 6},
      {"v2c0-0", 38, true, false, 6},   {"v2c0-1-f1", 19, true, false, 6}, {"rev-b", 41, true, false, 6},
      {"v480-0", 43, true, false, 6},   {"v488-0", 49, true, false, 6},   {"v288-0", 54, true, false, 6},
      {"v4c0-0", 45, true, true, 4},    {"rev-d", 58, true, true, 4},     {"v508-0-4a60", 59, true, true, 4},
      {"v500-0", 60, true, true, 4},    {"v540-0", 61, true, true, 4},    {"v540-1", 62, true, true, 4},
      {"v540-0-4a60", 63, true, true, 4}, {"v540-1-4a60", 64, true, true, 4}, {"v5c0-0", 0, true, false, 6},
  };
  for (const MethodCase& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " (chip type " + std::to_string(c.chipType) + ")");
    // Open on A and short on B (the two bits trade places on pairs B and
    // D), a mismatch on C, D good.
    std::vector<Fault> faults = {{0, Kind::Open, 12}, {1, Kind::Short, 30}};
    // Two-pair chips get no fault on C, since they have no result for that pair.
    if (c.fourPairs) faults.push_back({2, Kind::Mismatch, 155});
    StartCable(c.chip, faults);
    ASSERT_EQ(GetChipType(), c.chipType);
    Values values = Fresh();
    ASSERT_EQ(API_GetCableStatus(values.data()), 1);
    // Status 1 is an open and 2 a short, so A reads 1 with 12 in entry 4, and B reads 2 with 30 in
    // entry 5.
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[4], 12);
    EXPECT_EQ(values[1], 2);
    EXPECT_EQ(values[5], 30);
    if (c.fourPairs) {
      EXPECT_EQ(values[2], c.mismatchCode);
      EXPECT_EQ(values[6], 155);
      EXPECT_EQ(values[3], 0) << "a good pair has no fault";
      // The 10 is StartCable's default cable length, which this call leaves unchanged.
      EXPECT_EQ(values[7], c.goodPairDistance ? 10 : kUntouched);
    } else {
      EXPECT_EQ(values[2], kUntouched);
      EXPECT_EQ(values[3], kUntouched);
      EXPECT_EQ(values[6], kUntouched);
      EXPECT_EQ(values[7], kUntouched);
    }
    // The library reports some failures in a message box, so a good run must leave none behind.
    EXPECT_TRUE(machine().MessageBoxes().empty());
  }
}

TEST_F(CableDiagnosticsTest, PairsBAndDSwapTheOpenAndShortBitsAndAGoodCableReportsNothing) {
  for (const char* chip : {"v280-0", "v3c0-2", "rev-a"}) {
    SCOPED_TRACE(chip);
    // The faults are listed as B, D, C on purpose of the check below: results go by pair number,
    // not by list order.
    StartCable(chip, {{1, Kind::Open, 40}, {3, Kind::Short, 77}, {2, Kind::Open, 199}});
    Values values = Fresh();
    ASSERT_EQ(API_GetCableStatus(values.data()), 1);
    // A is good, B and C are open, D is short: 0, 1, 1, 2. The outer parentheses keep the macro
    // from splitting its arguments at the commas inside the braces.
    EXPECT_EQ((std::array<int, 4>{values[0], values[1], values[2], values[3]}), (std::array<int, 4>{0, 1, 1, 2}));
    EXPECT_EQ(values[5], 40);
    EXPECT_EQ(values[6], 199);
    EXPECT_EQ(values[7], 77);

    StartCable(chip, {});
    // Refilled, because the distances of the first run would otherwise still be in the array.
    values = Fresh();
    ASSERT_EQ(API_GetCableStatus(values.data()), 1);
    for (int pair = 0; pair < 4; ++pair) {
      EXPECT_EQ(values[pair], 0);
      EXPECT_EQ(values[4 + pair], kUntouched) << "a pair without fault keeps its distance entry";
    }
  }
}

TEST_F(CableDiagnosticsTest, ShortsToAnotherPairWhereTheEngineTellsThem) {
  for (const char* chip : {"v408-0", "v540-0"}) {
    SCOPED_TRACE(chip);
    StartCable(chip, {{0, Kind::CrossShort, 64}});
    Values values = Fresh();
    ASSERT_EQ(API_GetCableStatus(values.data()), 1);
    // A short to another pair has its own status, 3, apart from the 2 of a plain short.
    EXPECT_EQ(values[0], 3);
    EXPECT_EQ(values[4], 64);
  }
}

TEST_F(CableDiagnosticsTest, ScenariosWithFaultsTheChipCannotReportAreRefused) {
  struct Refused {
    const char* key;
    const char* message;
  };
  // In turn: a fault kind the chip lacks, a pair the chip lacks, a pair that does not exist, a
  // distance above 200, and the same pair given twice.
  const Refused cases[] = {
      {"a:cross-short:10", "cannot report cross-short on pair A"},
      {"c:open:10", "cannot report open on pair C"},
      {"e:open:10", "cable_fault is a list"},
      {"a:open:201", "cable_fault is a list"},
      {"a:open:10, a:short:20", "cable_fault is a list"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.key);
    // rfind with position 0 tests for a prefix, so only "c:open:10" uses the two-pair v348-0. The
    // others use v280-0, which has four pairs.
    const std::string text = std::string("[adapter]\nkind = pcie\nchip = ") +
                             (std::string(c.key).rfind("c:", 0) == 0 ? "v348-0" : "v280-0") + "\ncable_fault = " +
                             c.key + "\n";
    sim::Scenario scenario;
    std::string error;
    EXPECT_FALSE(sim::ParseScenario(text, &scenario, &error));
    // Looks for the message inside the error, so the parser may put other text around it.
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST_F(CableDiagnosticsTest, WithALinkEveryPairIsGoodAndTheLengthIsTheEstimate) {
  struct LinkCase {
    const char* chip;
    uint32_t speedMbps;
    uint32_t metres;
    // Expected in all four distance entries, as the estimate is for the cable and not for one
    // pair.
    int distance;
  };
  const LinkCase cases[] = {
      {"v3c0-2", 100, 37, 37},   // page 1 estimate
      {"v280-0", 1000, 55, 55},  // page 5 opened, then page 1
      {"rev-b", 1000, 55, 55},
      {"v4c0-0", 1000, 80, 80},  // page 0x0A88
      {"v540-0", 100, 3, 3},
      {"v408-0", 100, 50, 0},    // no length register
      {"v280-0", 100, 220, 0},   // above 200
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " at " + std::to_string(c.speedMbps));
    // The open at 12 metres on pair A is a decoy: with a link the status must be 0 and the
    // distance the estimate, so neither 1 nor 12 may appear.
    StartCable(c.chip, {{0, Kind::Open, 12}}, true, c.speedMbps, c.metres);
    Values values = Fresh();
    // Time is read from the simulated machine's clock, so the bounds below do not depend on how
    // fast the host runs.
    const uint64_t start = machine().Clock().NowMs();
    ASSERT_EQ(API_GetCableStatus(values.data()), 1);
    for (int pair = 0; pair < 4; ++pair) {
      EXPECT_EQ(values[pair], 0);
      EXPECT_EQ(values[4 + pair], c.distance);
    }
    // The selection pause, the closing pause, one second, the link wait
    // (the restart takes the link down for the negotiation time) and two
    // seconds.
    const uint64_t took = machine().Clock().NowMs() - start;
    // The fixed pauses add up to 5000 ms; the link wait may add up to 10000 more, which makes
    // 15000 the upper bound.
    EXPECT_GE(took, 500u + 1500u + 1000u + 2000u);
    EXPECT_LE(took, 500u + 1500u + 1000u + 100u * 100u + 2000u);
    // Connected is 0, so starting from 1 keeps an unwritten result from passing as a link.
    uint32_t state = 1, returned = 0;
    ASSERT_EQ(API_GetOID(dc::OID_GEN_MEDIA_CONNECT_STATUS, &state, 4, &returned), 1);
    EXPECT_EQ(state, 0u) << "the link is back when the call returns";
    unsigned short page5 = 0;
    ASSERT_EQ(API_ReadPHY(5, 1, &page5), 1);
    // Only bit 0x0040 is checked, not the whole register.
    EXPECT_EQ(page5 & 0x0040, 0) << "page 5 register 1 is put back";
  }
}

TEST_F(CableDiagnosticsTest, ATenMegabitLinkIsNotMeasured) {
  StartCable("v280-0", {}, true, 10);
  Values values = Fresh();
  // Taken after StartCable, so that PHY requests made while opening the card are not counted.
  const size_t mark = TraceMark();
  ASSERT_EQ(API_GetCableStatus(values.data()), 1);
  // The call succeeds, with -1 as the distance: neither the filler nor the 0 that stands for no
  // usable length on faster links.
  EXPECT_EQ(values, (Values{0, 0, 0, 0, -1, -1, -1, -1}));
  EXPECT_EQ(PhyRequestsSince(mark), 0u) << "no PHY register is touched";
}

TEST_F(CableDiagnosticsTest, TheTestLeavesTheAdvertisementAndTheLinkAsTheyWere) {
  for (const char* chip : {"rev-b", "v2c0-0", "v3c0-2", "v4c0-0", "v540-1"}) {
    SCOPED_TRACE(chip);
    StartCable(chip, {{0, Kind::Open, 12}});
    unsigned short advertisement = 0, gigabit = 0;
    // Registers 4 and 9 hold the 10/100 and the gigabit advertisement. They are read before the
    // test, as the values to compare with afterwards.
    ASSERT_EQ(API_ReadPHY(0, 4, &advertisement), 1);
    ASSERT_EQ(API_ReadPHY(0, 9, &gigabit), 1);
    Values values = Fresh();
    ASSERT_EQ(API_GetCableStatus(values.data()), 1);
    unsigned short after = 0;
    ASSERT_EQ(API_ReadPHY(0, 4, &after), 1);
    EXPECT_EQ(after, advertisement);
    ASSERT_EQ(API_ReadPHY(0, 9, &after), 1);
    EXPECT_EQ(after, gigabit);
    // The cable is back (the partner answers again): negotiation brings the
    // link up.
    nic::AdapterState& adapter = machine().Devices().adapters[0];
    // The partner has to be set before the clock moves, since negotiation needs both the partner
    // and the simulated time that follows.
    nic::PhySetPartner(machine().Devices(), adapter, nic::kLinkModesAll);
    machine().Clock().Advance(10000);
    uint32_t state = 1, returned = 0;
    ASSERT_EQ(API_GetOID(dc::OID_GEN_MEDIA_CONNECT_STATUS, &state, 4, &returned), 1);
    EXPECT_EQ(state, 0u);
  }
}

TEST_F(CableDiagnosticsTest, ACardThatCannotBeSelectedIsLeftAlone) {
  StartCable("v280-0", {{0, Kind::Open, 12}});
  // The card goes away after StartCable has selected it, so the failure arises in the cable call
  // itself.
  ASSERT_TRUE(machine().Inventory().SetPresent(machine().Inventory().DevInstOfScenarioAdapter(0), false));
  Values values = Fresh();
  EXPECT_EQ(API_GetCableStatus(values.data()), 0);
  // A refused call leaves all eight entries as they were.
  EXPECT_EQ(values, Fresh());
  // Asserted, not just expected, because the next line indexes the first box.
  ASSERT_EQ(machine().MessageBoxes().size(), 1u);
  EXPECT_EQ(machine().MessageBoxes()[0].text, u"Card has been disable");
  // A null array also returns 0; the card is still absent at this point.
  EXPECT_EQ(API_GetCableStatus(nullptr), 0);
}

}  // namespace
