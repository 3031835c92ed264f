// Link control on the simulated machine: the PHY's advertisement the speed
// functions change, the restart sequences by chip, the waits and polls on
// the virtual clock, and every view of the link the exports read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel/driver_contract.h"
#include "info/info_fixture.h"
#include "info/link_control.h"
#include "sim/machine.h"
#include "sim/nic/device_model.h"

namespace {

namespace dc = driver_contract;
using info_testing::InfoTest;
using info_testing::PhyRequest;

constexpr uint32_t kReadPaged = dc::kOidPhyReadPaged;
constexpr uint32_t kWritePaged = dc::kOidPhyWritePaged;
constexpr uint32_t kWriteCurrent = dc::kOidPhyWritePcie;
constexpr uint32_t kReadCurrent = dc::kOidPhyReadPcie;

class LinkControlTest : public InfoTest {
 protected:
  nic::PhyState& Phy(uint32_t slot = kPcie) { return machine().Devices().adapters[slot].phy; }
  uint32_t OidLinkSpeedMbps() {
    unsigned speed = 0xDEAD;
    EXPECT_EQ(API_GetLinkSpeed(&speed), 1);
    return speed;
  }
  void Wait(uint32_t ms) { machine().Clock().Advance(ms); }
  // Writes of `reg` among the PHY requests since the mark.
  std::vector<PhyRequest> WritesOf(uint16_t reg) const {
    std::vector<PhyRequest> writes;
    for (const PhyRequest& r : PhyRequests({kWritePaged, kWriteCurrent})) {
      if (r.reg == reg) writes.push_back(r);
    }
    return writes;
  }
};

// ------------------------------------------------------------ set link speed

// The waits: 1.5 s, then a reading every 0.8 s, eleven at most. The link
// comes back `autoneg_ms` after the restart; the call ends at the first
// reading that sees it, or gives up after 10.3 s.
TEST_F(LinkControlTest, SetLinkSpeedPollsUntilTheLinkIsBackOrTenPointThreeSeconds) {
  struct Case {
    uint32_t autonegMs;
    int result;
    uint64_t elapsedMs;
    size_t readings;
  };
  for (const Case& c : {Case{800, 1, 2300, 1}, Case{3000, 1, 3100, 2}, Case{10300, 1, 10300, 11},
                        Case{10301, 0, 10300, 11}, Case{600000, 0, 10300, 11}}) {
    SCOPED_TRACE(c.autonegMs);
    Start([&](sim::Scenario& s) { s.adapters[0].autonegMs = c.autonegMs; });
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(API_SetLinkSpeed(100), c.result);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, c.result == 1 ? "" : "Set Link Speed Time Out\n");
    EXPECT_EQ(ElapsedMs(), c.elapsedMs);
    EXPECT_EQ(QueriesOf(dc::OID_GEN_LINK_SPEED).size(), c.readings);
    // PHY diagnostic mode is ended both ways, as the last request.
    ASSERT_FALSE(Queries().empty());
    EXPECT_EQ(Queries().back().oid, dc::kOidPhyDiagEnd);
    EXPECT_FALSE(Phy().diagMode);
  }
}

// What each speed advertises, by the chip's gigabit class: registers 4 and 9
// after the call, and the link it negotiated with a partner of every mode.
TEST_F(LinkControlTest, SetLinkSpeedAdvertisesTheSpeedAndTheLinkComesUpAtIt) {
  struct Case {
    const char* chip;
    int speed;
    uint16_t anar, gbcr;
    bool gbcrWritten;
  };
  const Case kCases[] = {
      {"rev-a", 1000, 0x01E1, 0x0300, true},  // class 1
      {"rev-a", 100, 0x01E1, 0x0000, true},
      {"rev-a", 10, 0x0061, 0x0000, true},    // 100 modes cleared, 10 modes set
      {"rev-b", 100, 0x01E1, 0x0000, true},   // class 3
      {"rev-d", 1000, 0x01E1, 0x0300, true},  // class 3 (code 58)
      {"v308-0", 100, 0x01E1, 0x0000, false},  // class 2: register 9 left alone
      {"v308-0", 10, 0x0061, 0x0000, false},
      {"rev-c", 10, 0x0061, 0x0000, false},   // class 2 (code 63), OCP PHY
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.chip) + " " + std::to_string(c.speed));
    StartWithChip(c.chip);
    EXPECT_EQ(API_SetLinkSpeed(c.speed), 1);
    EXPECT_EQ(Phy().mii[4], c.anar);
    EXPECT_EQ(Phy().mii[9], c.gbcr);
    EXPECT_EQ(!WritesOf(9).empty(), c.gbcrWritten);
    if (!c.gbcrWritten) {
      for (const PhyRequest& r : PhyRequests({kReadPaged, kWritePaged})) EXPECT_NE(r.reg, 9) << "register 9 touched";
    }
    EXPECT_EQ(OidLinkSpeedMbps(), static_cast<uint32_t>(c.speed));
  }
}

// The restart goes by chip: page 4 register 25 around the restart on codes
// 20 to 24 and 48, a reset with the restart on 43, 44 and 49, the restart
// alone elsewhere; each on page 0 through the current-page writes.
TEST_F(LinkControlTest, SetLinkSpeedRestartsAutoNegotiationTheChipsWay) {
  struct Case {
    const char* chip;
    std::vector<std::pair<uint16_t, uint16_t>> writes;  // register, value, of the current-page writes
  };
  const Case kCases[] = {
      {"rev-a", {{31, 0}, {0, 0x1200}}},
      {"v480-0", {{31, 0}, {0, 0x9200}}},  // code 43
      {"v408-0", {{31, 4}, {25, 0x0040}, {31, 0}, {31, 0}, {0, 0x1200}, {31, 4}, {25, 0x0000}, {31, 0}}},  // code 20
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.chip);
    StartWithChip(c.chip);
    EXPECT_EQ(API_SetLinkSpeed(100), 1);
    std::vector<std::pair<uint16_t, uint16_t>> writes;
    for (const PhyRequest& r : PhyRequests({kWriteCurrent})) writes.emplace_back(r.reg, r.value);
    EXPECT_EQ(writes, c.writes);
    // Each current-page write is preceded by a diagnostic enable.
    const auto queries = Queries();
    for (size_t i = 0; i < queries.size(); ++i) {
      if (queries[i].oid != kWriteCurrent) continue;
      ASSERT_GT(i, 0u);
      EXPECT_EQ(queries[i - 1].oid, dc::kOidDiagEnablePcie);
    }
    EXPECT_EQ(Phy().mii[4] & 0x01E0, 0x01E0) << "the reset kept the advertisement";
  }
}

TEST_F(LinkControlTest, SetLinkSpeedRefusesOtherSpeedsAfterStartAndEnd) {
  for (int speed : {2500, 0, -100, 1001}) {
    SCOPED_TRACE(speed);
    Start();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(API_SetLinkSpeed(speed), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Set Error Speed\n");
    std::vector<uint32_t> oids;
    for (const auto& q : Queries()) oids.push_back(q.oid);
    ASSERT_GE(oids.size(), 2u);
    EXPECT_EQ(oids[oids.size() - 2], dc::kOidPhyDiagStart);
    EXPECT_EQ(oids.back(), dc::kOidPhyDiagEnd);
    EXPECT_TRUE(PhyRequests({kReadPaged, kWritePaged, kWriteCurrent}).empty());
    EXPECT_EQ(ElapsedMs(), 0u);
  }
}

// A register that cannot be read is not written back: a value built from a
// failed read would wipe the advertisement.
TEST_F(LinkControlTest, SetLinkSpeedSkipsTheWriteOfARegisterItCouldNotRead) {
  Start();
  machine().Faults().FailDriverRequestsFrom(info_testing::kQueryOid, kReadPaged, 1, 31);
  EXPECT_EQ(API_SetLinkSpeed(100), 0) << "the link stays at 1000";
  EXPECT_TRUE(WritesOf(4).empty());
  EXPECT_TRUE(WritesOf(9).empty());
  EXPECT_EQ(Phy().mii[4], 0x01E1);
  EXPECT_EQ(Phy().mii[9], 0x0300);
}

// A partner that cannot reach the speed: the link comes back at what both
// share, and the call gives up.
TEST_F(LinkControlTest, SetLinkSpeedTimesOutWhenThePartnerCannotReachTheSpeed) {
  Start([](sim::Scenario& s) { s.adapters[0].linkPartnerModes = nic::kLinkMode100Full | nic::kLinkMode100Half; });
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(API_SetLinkSpeed(1000), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Set Link Speed Time Out\n");
  EXPECT_EQ(OidLinkSpeedMbps(), 100u);
  EXPECT_EQ(API_SetLinkSpeed(100), 1);
}

// ------------------------------------------------------------ the link views

TEST_F(LinkControlTest, LinkStateFollowsTheCableAndTheNegotiationTime) {
  Start([](sim::Scenario& s) { s.adapters[0].autonegMs = 2000; });
  int state = -1;
  ASSERT_EQ(IsLink(&state), 1);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(API_IsLink(), 1);
  EXPECT_EQ(OidLinkSpeedMbps(), 1000u);

  machine().SetCablePlugged(0, false);
  ASSERT_EQ(IsLink(&state), 1);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(API_IsLink(), 0);
  EXPECT_EQ(OidLinkSpeedMbps(), 0u) << "0 while down";
  Wait(60000);
  EXPECT_EQ(API_IsLink(), 0) << "no cable, no link, however long";

  machine().SetCablePlugged(0, true);
  Wait(1999);
  EXPECT_EQ(API_IsLink(), 0);
  Wait(1);
  EXPECT_EQ(API_IsLink(), 1);

  machine().SetLinkPartner(0, nic::kLinkMode100Full);
  Wait(2000);
  EXPECT_EQ(OidLinkSpeedMbps(), 100u) << "1,000,000 units of 100 bit/s";
}

TEST_F(LinkControlTest, FailedQueriesLeaveTheCallersValuesAndCountAsDisconnected) {
  Start();
  machine().Faults().FailDriverRequestsFrom(info_testing::kQueryOid, dc::OID_GEN_MEDIA_CONNECT_STATUS, 1, 31);
  machine().Faults().FailDriverRequestsFrom(info_testing::kQueryOid, dc::OID_GEN_LINK_SPEED, 1, 31);
  machine().Faults().FailDriverRequestsFrom(info_testing::kQueryOid, dc::OID_GEN_LINK_STATE, 1, 31);
  int state = -7;
  EXPECT_EQ(IsLink(&state), 0);
  EXPECT_EQ(state, -7);
  EXPECT_EQ(API_IsLink(), 0);
  unsigned speed = 77;
  EXPECT_EQ(API_GetLinkSpeed(&speed), 0);
  EXPECT_EQ(speed, 77u);
  int mode = -7;
  EXPECT_EQ(API_GetDuplexMode(&mode), 0);
  EXPECT_EQ(mode, -7);
  EXPECT_EQ(IsLink(nullptr), 0);
  EXPECT_EQ(API_GetLinkSpeed(nullptr), 0);
  EXPECT_EQ(API_GetDuplexMode(nullptr), 0);
  EXPECT_EQ(API_GetLinkCapability(nullptr), 0);
}

// Vista and later read the link state record; earlier systems the MAC's
// link status register 0x6C.
TEST_F(LinkControlTest, DuplexModeComesFromTheRecordOrTheLinkStatusRegister) {
  struct Case {
    const char* release;
    uint16_t partner;
    bool cable;
    int mode;
    uint32_t oid;  // the request that answered
  };
  const uint16_t kHalf = nic::kLinkMode100Half | nic::kLinkMode10Half;
  const Case kCases[] = {
      {"win10", nic::kLinkModesAll, true, 2, dc::OID_GEN_LINK_STATE},
      {"win7", kHalf, true, 1, dc::OID_GEN_LINK_STATE},
      {"vista", nic::kLinkModesAll, false, 0, dc::OID_GEN_LINK_STATE},  // undetermined while down
      {"xp", nic::kLinkModesAll, true, 2, dc::kOidReadMacRegisterPcie},
      {"xp", kHalf, true, 1, dc::kOidReadMacRegisterPcie},
      {"xp", nic::kLinkModesAll, false, 1, dc::kOidReadMacRegisterPcie},  // bit 0 clear reads as half
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.release) + (c.cable ? "" : " unplugged"));
    Start(
        [&](sim::Scenario& s) {
          s.adapters[0].linkPartnerModes = c.partner;
          s.adapters[0].linkUp = c.cable;
        },
        c.release);
    int mode = -1;
    ASSERT_EQ(API_GetDuplexMode(&mode), 1);
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(QueriesOf(c.oid).size(), 1u);
  }
  // The older miniports do not know the record.
  Start(nullptr, "xp");
  uint8_t record[40] = {};
  uint32_t returned = 0;
  EXPECT_EQ(API_GetOID(dc::OID_GEN_LINK_STATE, record, sizeof record, &returned), 0);
}

// The highest speed the PHY advertises: register 9 on the gigabit classes,
// else register 4; nothing advertised is a failure with 0.
TEST_F(LinkControlTest, LinkCapabilityReadsTheAdvertisement) {
  struct Case {
    const char* chip;
    uint16_t anar, gbcr;
    int result, speed;
  };
  const Case kCases[] = {
      {"rev-a", 0x01E1, 0x0300, 1, 1000}, {"rev-a", 0x01E1, 0x0100, 1, 1000}, {"rev-a", 0x0101, 0x0000, 1, 100},
      {"rev-a", 0x0081, 0x0000, 1, 100},  {"rev-a", 0x0041, 0x0000, 1, 10},   {"rev-a", 0x0021, 0x0000, 1, 10},
      {"rev-a", 0x0001, 0x0000, 0, 0},    {"v308-0", 0x01E1, 0x0300, 1, 100},  // class 2: register 9 not read
      {"v5c0-0", 0x01E1, 0x0300, 1, 100},  // code 0: no register 9 either
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.chip) + " " + std::to_string(c.anar) + "/" + std::to_string(c.gbcr));
    StartWithChip(c.chip);
    Phy().mii[4] = c.anar;
    Phy().mii[9] = c.gbcr;
    int speed = -1;
    EXPECT_EQ(API_GetLinkCapability(&speed), c.result);
    EXPECT_EQ(speed, c.speed);
    EXPECT_TRUE(Phy().diagMode) << "PHY diagnostic mode is left on";
  }
}

TEST_F(LinkControlTest, RestartDropsTheLinkAndWaitsOnVistaAndLater) {
  struct Case {
    const char* release;
    uint64_t waitedMs;
  };
  for (const Case& c : {Case{"win10", 1500}, Case{"win7", 1500}, Case{"xp", 0}}) {
    SCOPED_TRACE(c.release);
    Start([](sim::Scenario& s) { s.adapters[0].autonegMs = 2000; }, c.release);
    EXPECT_EQ(API_NWAYReStart(), 1);
    EXPECT_EQ(ElapsedMs(), c.waitedMs);
    EXPECT_EQ(QueriesOf(dc::kOidRestartAutoneg).size(), 1u);
    EXPECT_EQ(API_IsLink(), 0) << "still negotiating";
    Wait(static_cast<uint32_t>(2000 - c.waitedMs));
    EXPECT_EQ(API_IsLink(), 1);
  }
  // A refused request is the result; the wait still happens.
  Start();
  machine().Faults().FailDriverRequest(info_testing::kQueryOid, dc::kOidRestartAutoneg, 1, 31);
  EXPECT_EQ(lanoric::RestartAutoNegotiation(), 0);
  EXPECT_EQ(ElapsedMs(), 1500u);
  EXPECT_EQ(API_IsLink(), 1);
}

TEST_F(LinkControlTest, MdixIsRegisterSeventeenBitSixWhileTheLinkIsUp) {
  struct Case {
    const char* chip;
    bool mdix, cable;
    int result;
  };
  for (const Case& c : {Case{"rev-a", true, true, 1}, Case{"rev-a", false, true, 0}, Case{"rev-a", true, false, 0},
                        Case{"rev-b", true, true, 1}, Case{"rev-c", false, true, 0}}) {
    SCOPED_TRACE(std::string(c.chip) + (c.mdix ? " mdix" : " mdi") + (c.cable ? "" : " unplugged"));
    Start([&](sim::Scenario& s) {
      s.adapters[0].chip = c.chip;
      s.adapters[0].mdix = c.mdix;
      s.adapters[0].linkUp = c.cable;
    });
    EXPECT_EQ(API_IsMDIX(), c.result);
    const auto reads = PhyRequests({kReadPaged});
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].page, 0);
    EXPECT_EQ(reads[0].reg, 17);
  }
  Start([](sim::Scenario& s) { s.adapters[0].mdix = true; });
  machine().Faults().FailDriverRequest(info_testing::kQueryOid, kReadPaged, 1, 31);
  EXPECT_EQ(API_IsMDIX(), 0) << "a failed read";
  EXPECT_EQ(API_IsMDIX(), 1);
}

// A USB adapter reaches the same PHY and link through its own OIDs. Its
// chip type is 0, so register 9 is not handled: the gigabit modes stay
// advertised and only 1000 can be forced.
TEST_F(LinkControlTest, UsbAdapterLeavesRegisterNineAndReachesOnlyAThousand) {
  Start(nullptr, "win10", kUsb);
  EXPECT_EQ(API_SetLinkSpeed(1000), 1);
  EXPECT_FALSE(PhyRequests({dc::kOidPhyWriteUsb}).empty());
  for (const PhyRequest& r : PhyRequests({dc::kOidPhyReadUsb, dc::kOidPhyWriteUsb})) EXPECT_NE(r.reg, 9);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(API_SetLinkSpeed(100), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Set Link Speed Time Out\n");
  unsigned speed = 0;
  ASSERT_EQ(API_GetLinkSpeed(&speed), 1);
  EXPECT_EQ(speed, 1000u);
}

}  // namespace
