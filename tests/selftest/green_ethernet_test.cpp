// Green Ethernet: switching it on and off per PHY family, the level the
// cable length gives, and the refusals without link, at 10 Mbit/s and for a
// card that cannot be selected.
#include <gtest/gtest.h>

#include <string>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "hw/hw_fixture.h"
#include "sim/device_inventory.h"
#include "sim/machine.h"
#include "sim/scenario.h"

namespace {

namespace dc = driver_contract;

struct GreenSetup {
  const char* chip = "v3c0-2";  // chip type 31
  uint32_t speedMbps = 100;
  uint32_t cableMetres = 10;
  bool linkUp = true;
  bool greenPowerOn = false;
};

class GreenEthernetTest : public hw_testing::HwTest {
 protected:
  void StartGreen(const GreenSetup& setup) {
    sim::Scenario scenario = sim::DefaultScenario();
    sim::AdapterSpec& adapter = scenario.adapters[0];
    adapter.chip = setup.chip;
    adapter.linkSpeedMbps = setup.speedMbps;
    adapter.cableMetres = setup.cableMetres;
    adapter.linkUp = setup.linkUp;
    adapter.greenPowerOn = setup.greenPowerOn;
    Install(scenario);
    OpenAndList();
    ASSERT_EQ(API_SetCurrAdaptIdx(static_cast<int>(kPcie)), 1);
  }

  size_t PhyRequestsSince(size_t mark) const {
    size_t count = 0;
    for (const sim::TraceEvent& event : OidRequestsSince(mark)) {
      if (event.oid == dc::kOidPhyReadPcie || event.oid == dc::kOidPhyWritePcie) ++count;
    }
    return count;
  }
};

// Every PHY family with the feature, switched by the library's sequence
// (the older PHYs) or by the PHY's own power-on state (the OCP PHYs, which
// the sequence does not reach).
struct FamilyCase {
  const char* chip;
  int chipType;
  uint32_t speedMbps;
  bool greenPowerOn;
  int levelWhenOn;     // what GetGFStatus reports with the feature on, 10 m of cable
  int levelAfterOff;   // after DisableGreenFeature
};

TEST_F(GreenEthernetTest, EachFamilyReportsTheStateItsRegistersHold) {
  const FamilyCase cases[] = {
      {"v3c0-2", 31, 100, false, 1, 0},
      {"v3c0-2", 31, 1000, false, 1, 0},
      {"v3c0-0", 30, 100, false, 1, 0},
      {"v280-0", 34, 100, false, 1, 0},
      {"v280-0", 34, 1000, false, 1, 0},
      {"v2c0-1", 39, 100, false, 1, 0},
      {"v488-0", 49, 1000, false, 1, 0},
      {"v4c0-0", 45, 1000, true, 1, 1},   // the sequence does not switch the OCP PHYs off
      {"v500-0", 60, 100, true, 1, 1},
      {"v540-0", 61, 1000, true, 1, 1},
  };
  for (const FamilyCase& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " at " + std::to_string(c.speedMbps));
    StartGreen({c.chip, c.speedMbps, 10, true, c.greenPowerOn});
    ASSERT_EQ(GetChipType(), c.chipType);
    if (!c.greenPowerOn) {
      EXPECT_EQ(GetGFStatus(), 0) << "off at power-on";
    }
    EXPECT_EQ(EnableGreenFeature(), 1);
    EXPECT_EQ(GetGFStatus(), c.levelWhenOn);
    EXPECT_EQ(DisableGreenFeature(), 1);
    EXPECT_EQ(GetGFStatus(), c.levelAfterOff);
    EXPECT_TRUE(machine().MessageBoxes().empty());
  }
}

TEST_F(GreenEthernetTest, OcpPhysReportThePowerOnStateAndTheirOwnActiveBit) {
  // The latest family keeps the state in bit 0x8000: a reader looking at
  // bit 0x4000 there would see the feature off.
  for (const char* chip : {"v4c0-0", "v540-0"}) {
    SCOPED_TRACE(chip);
    StartGreen({chip, 1000, 10, true, false});
    EXPECT_EQ(GetGFStatus(), 0);
    StartGreen({chip, 1000, 80, true, true});
    EXPECT_EQ(GetGFStatus(), 2) << "80 m of cable is the longer level";
  }
}

TEST_F(GreenEthernetTest, TheLevelFollowsTheCableLength) {
  struct LevelCase {
    const char* chip;
    uint32_t speedMbps;
    uint32_t metres;
    int level;
  };
  const LevelCase cases[] = {
      {"v3c0-2", 100, 10, 1}, {"v3c0-2", 100, 29, 1}, {"v3c0-2", 100, 30, 2},  {"v3c0-2", 100, 69, 2},
      {"v3c0-2", 100, 70, 3}, {"v3c0-2", 100, 99, 3}, {"v3c0-2", 100, 100, 4}, {"v3c0-2", 100, 150, 4},
      // At 1000 Mbit/s the estimate reads half the length plus 6, so the
      // level's formula (twice the estimate less 14) gives the length less 2.
      {"v3c0-2", 1000, 40, 2}, {"v3c0-2", 1000, 90, 3}, {"v3c0-2", 1000, 110, 4},
      // The shortest cables read below 7: clamped to the shortest level
      // instead of wrapping round to the longest.
      {"v3c0-2", 1000, 0, 1}, {"v3c0-2", 1000, 1, 1},
      {"v280-0", 100, 29, 1}, {"v280-0", 100, 30, 2}, {"v280-0", 100, 200, 2},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " " + std::to_string(c.speedMbps) + " Mbit/s, " + std::to_string(c.metres) +
                 " m");
    StartGreen({c.chip, c.speedMbps, c.metres, true, false});
    ASSERT_EQ(EnableGreenFeature(), 1);
    EXPECT_EQ(GetGFStatus(), c.level);
  }
}

TEST_F(GreenEthernetTest, TheSequencesLeaveTheLinkAndItsAdvertisementAlone) {
  StartGreen({"v3c0-2", 100, 10, true, false});
  unsigned short advertisement = 0;
  ASSERT_EQ(API_ReadPHY(0, 4, &advertisement), 1);
  ASSERT_EQ(EnableGreenFeature(), 1);
  ASSERT_EQ(GetGFStatus(), 1);
  ASSERT_EQ(DisableGreenFeature(), 1);
  ASSERT_EQ(GetGFStatus(), 0);  // the mismatch path writes page 3 register 0
  unsigned short after = 0;
  ASSERT_EQ(API_ReadPHY(0, 4, &after), 1);
  EXPECT_EQ(after, advertisement);
  uint32_t state = 1, returned = 0;
  ASSERT_EQ(API_GetOID(dc::OID_GEN_MEDIA_CONNECT_STATUS, &state, 4, &returned), 1);
  EXPECT_EQ(state, 0u) << "the link is still up";
  EXPECT_EQ(ReadPhyUshort(0x1F), 0) << "page 0 selected again";
}

TEST_F(GreenEthernetTest, WithoutLinkNothingIsWrittenAndTheCallerIsTold) {
  StartGreen({"v3c0-2", 100, 10, false, false});
  size_t mark = TraceMark();
  EXPECT_EQ(GetGFStatus(), -1);
  EXPECT_EQ(PhyRequestsSince(mark), 0u);
  EXPECT_TRUE(machine().MessageBoxes().empty());

  mark = TraceMark();
  EXPECT_EQ(EnableGreenFeature(), 0);
  EXPECT_EQ(PhyRequestsSince(mark), 0u);
  ASSERT_EQ(machine().MessageBoxes().size(), 1u);
  EXPECT_EQ(machine().MessageBoxes()[0].text, u"Please plug cable");
}

TEST_F(GreenEthernetTest, TenMegabitLinksAreRefused) {
  StartGreen({"v3c0-2", 10, 10, true, false});
  const size_t mark = TraceMark();
  EXPECT_EQ(EnableGreenFeature(), 0);
  EXPECT_EQ(PhyRequestsSince(mark), 0u);
  ASSERT_EQ(machine().MessageBoxes().size(), 1u);
  EXPECT_EQ(machine().MessageBoxes()[0].text, u"Green feature do not support 10M");
  EXPECT_EQ(DisableGreenFeature(), 1) << "nothing to undo at 10 Mbit/s, and still 1";
}

TEST_F(GreenEthernetTest, ACardThatCannotBeSelectedIsReportedAfterTwentyAttempts) {
  StartGreen({"v3c0-2", 100, 10, true, false});
  ASSERT_TRUE(machine().Inventory().SetPresent(machine().Inventory().DevInstOfScenarioAdapter(0), false));
  const uint64_t start = machine().Clock().NowMs();
  EXPECT_EQ(GetGFStatus(), -1);
  EXPECT_EQ(machine().Clock().NowMs() - start, 20u * 500u);
  ASSERT_EQ(machine().MessageBoxes().size(), 1u);
  EXPECT_EQ(machine().MessageBoxes()[0].text, u"Card has been disable");
}

TEST_F(GreenEthernetTest, AChipWithoutTheFeatureReportsItInactive) {
  StartGreen({"rev-a", 100, 10, true, false});
  EXPECT_EQ(EnableGreenFeature(), 1);
  EXPECT_EQ(GetGFStatus(), 0);
}

}  // namespace
