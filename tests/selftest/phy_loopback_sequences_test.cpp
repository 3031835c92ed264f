// The PHY loopback sequences against the device model, which knows its
// chips' loopback registers from its own table: on every chip row the PHY is
// in loopback after entering (where the chip has a sequence) and out of it
// after leaving. And the RAM code check of the newest chips.
#include <gtest/gtest.h>

#include "hw/chip_type.h"
#include "selftest/phy_loopback_sequences.h"
#include "selftest/selftest_fixture.h"

namespace {

using namespace selftest_testing;
namespace st = lanoric::selftest;

class PhyLoopbackTest : public SelfTestMachine {};

TEST_F(PhyLoopbackTest, EveryChipTypeThatIsEnteredIsLeftAgain) {
  for (int chip = 0; chip <= 70; ++chip) {
    SCOPED_TRACE(chip);
    if (st::SequenceFor(st::EnterPhyLoopbackRows(), chip) != nullptr) {
      EXPECT_NE(st::SequenceFor(st::LeavePhyLoopbackRows(), chip), nullptr);
    }
  }
  // Chip types 0, 47 and those above 64 have no loopback.
  for (int chip : {0, 47, 65, 70}) EXPECT_EQ(st::SequenceFor(st::EnterPhyLoopbackRows(), chip), nullptr) << chip;
  for (int chip = 1; chip <= 64; ++chip) {
    if (chip != 47) {
      EXPECT_NE(st::SequenceFor(st::EnterPhyLoopbackRows(), chip), nullptr) << chip;
    }
  }
}

TEST_F(PhyLoopbackTest, EnteringPutsThePhyOfEveryChipRowIntoLoopbackAndLeavingTakesItOut) {
  for (uint32_t i = 0; i < nic::ChipVariantCount(); ++i) {
    const nic::ChipVariant* variant = nic::ChipVariantAt(i);
    if (variant->kind != nic::AdapterKind::PciExpress) continue;
    SCOPED_TRACE(variant->name);
    Start(variant->name, kAdapter0);
    const int chip = GetChipType();
    const bool hasLoopback = st::SequenceFor(st::EnterPhyLoopbackRows(), chip) != nullptr;
    SCOPED_TRACE(chip);
    ASSERT_FALSE(nic::PhyLoopbackActive(Model()));
    st::EnterPhyLoopback();
    EXPECT_EQ(nic::PhyLoopbackActive(Model()), hasLoopback);
    const size_t mark = TraceMark();
    st::LeavePhyLoopback();
    EXPECT_FALSE(nic::PhyLoopbackActive(Model())) << "the chip stays in loopback";
    const std::vector<sim::TraceEvent> events = EventsSince(mark);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, "sleep");
    EXPECT_EQ(events.back().code, st::kLeaveSettleMs);
  }
}

TEST_F(PhyLoopbackTest, LeavingTheNewestChipsLeavesTheirPhyOnPage0A43AndOthersOnPage0) {
  struct Case {
    const char* chip;
    uint16_t page;
  };
  for (const Case& c : {Case{"rev-d", 0x0A43}, Case{"v500-0", 0x0A43}, Case{"rev-c", 0x0A43}, Case{"v2c0-1-f1", 0},
                        Case{"rev-b", 0}}) {
    SCOPED_TRACE(c.chip);
    Start(c.chip, kAdapter0);
    st::EnterPhyLoopback();
    st::LeavePhyLoopback();
    EXPECT_EQ(Model().phy.page, c.page);
  }
}

TEST_F(PhyLoopbackTest, PollsEndAtTheirBoundWhenTheBitNeverComes) {
  // Chip type 41: its PHY never sets bit 0x0080 of page 7 register 0x1C, so
  // the first poll reads 100 times, a 1 ms pause after each; the second
  // finds bit 0x0001 of register 0x17 clear at its first read.
  struct Case {
    const char* name;
    bool readsFail;
    size_t pauses;
  };
  for (const Case& c : {Case{"bit never set", false, 101}, Case{"reads fail", true, 101}}) {
    SCOPED_TRACE(c.name);
    Start("rev-b", kAdapter0);
    if (c.readsFail) Faults().FailDriverRequestsFrom(dc::kIoctlQueryOid, dc::kOidPhyReadPcie, 1, 31);
    const size_t mark = TraceMark();
    st::EnterPhyLoopback();
    size_t pauses = 0;
    for (const sim::TraceEvent& e : EventsSince(mark)) pauses += (e.kind == "sleep" && e.code == 1) ? 1 : 0;
    EXPECT_EQ(pauses, c.pauses);
  }
}

TEST_F(PhyLoopbackTest, ARmwWhoseReadFailsWritesNothing) {
  // Chip type 63: the entry's only register change is a read-modify-write.
  Start("rev-c", kAdapter0);
  const uint16_t bmcr = Model().phy.mii[0];
  Faults().FailDriverRequest(dc::kIoctlQueryOid, dc::kOidPhyReadPcie, 1, 31);
  st::EnterPhyLoopback();
  EXPECT_EQ(Model().phy.mii[0], bmcr);
  EXPECT_FALSE(nic::PhyLoopbackActive(Model()));
}

TEST_F(PhyLoopbackTest, RamCodeCheckReadsTheReleaseOnTheNewestChipsOnly) {
  struct Case {
    const char* chip;
    bool ramCode;
    int expected;
    bool asksPhy;
  };
  const Case cases[] = {
      {"v540-0", true, 1, true},  {"v540-1", true, 1, true},    {"rev-c", true, 1, true},
      {"v540-1-4a60", true, 1, true}, {"v540-0", false, 0, true}, {"rev-c", false, 0, true},
      {"rev-a", false, 1, false}, {"rev-d", false, 1, false},   {"v500-0", false, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + (c.ramCode ? "" : " without RAM code"));
    Start(c.chip, kAdapter0, [&](sim::AdapterSpec& adapter) { adapter.phyRamCode = c.ramCode; });
    const size_t mark = TraceMark();
    EXPECT_EQ(CheckHwRamCodeVer(), c.expected);
    bool phy = false;
    for (uint32_t oid : OidsSince(mark)) phy = phy || oid == dc::kOidPhyWritePcie || oid == dc::kOidPhyReadPcie;
    EXPECT_EQ(phy, c.asksPhy);
    EXPECT_EQ(Model().phy.page, 0) << "page 0 again";
  }
}

}  // namespace
