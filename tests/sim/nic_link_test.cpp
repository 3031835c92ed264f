// One link behind every view of it: MAC register 0x6C, the link speed OID
// and the PHY's registers 1, 5 and 10 agree after a negotiation restart, a
// new link partner, a forced mode and a pulled cable, and the link comes
// back when the negotiation time has passed on the virtual clock.
#include <gtest/gtest.h>

#include <memory>

#include "sim/nic/device_model.h"

namespace {

constexpr uint32_t kAutonegMs = 800;

// What each view of the link shows.
struct LinkViews {
  uint32_t status6C;
  uint32_t oidSpeed;  // units of 100 bit/s
  uint16_t bmsrLink;  // register 1 bit 2
  uint16_t anlpar;    // register 5
  uint16_t gbsr;      // register 10
};

bool operator==(const LinkViews& a, const LinkViews& b) {
  return a.status6C == b.status6C && a.oidSpeed == b.oidSpeed && a.bmsrLink == b.bmsrLink && a.anlpar == b.anlpar &&
         a.gbsr == b.gbsr;
}
std::ostream& operator<<(std::ostream& out, const LinkViews& v) {
  return out << std::hex << "{0x6C=" << v.status6C << " oid=" << std::dec << v.oidSpeed << std::hex
             << " bmsr.link=" << v.bmsrLink << " anlpar=" << v.anlpar << " gbsr=" << v.gbsr << "}";
}

// The expected views of a link at `speed` Mbit/s (0: down); `negotiated`
// when the partner's pages were exchanged (registers 5 and 10 show them).
LinkViews Expected(uint32_t speed, bool full, bool negotiated, uint16_t partnerAnlpar, uint16_t partnerGbsr) {
  if (speed == 0) return LinkViews{0, 0, 0, 0, 0};
  const uint32_t speedBit = speed == 1000 ? 0x10 : speed == 100 ? 0x08 : 0x04;
  return LinkViews{0x02u | speedBit | (full ? 0x01u : 0u), speed * 10000u, 0x0004,
                   negotiated ? partnerAnlpar : uint16_t{0}, negotiated ? partnerGbsr : uint16_t{0}};
}

class NicLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto config = std::make_unique<nic::DriverConfig>();
    config->adapterCount = 1;
    nic::AdapterConfig& adapter = config->adapters[0];
    adapter.chip = nic::FindChipVariant("rev-b");
    ASSERT_NE(adapter.chip, nullptr);
    adapter.kind = adapter.chip->kind;
    adapter.present = true;
    adapter.phy = nic::PhyConfig{true, nic::kLinkModesAll, nic::kEee1000, kAutonegMs, true, 0x1234, 0, nic::kDefaultCableMetres, false, false};
    nic::Configure(*model_, *config);
  }

  nic::AdapterState& A() { return model_->adapters[0]; }
  uint16_t Reg(uint32_t reg) {
    uint16_t value = 0xDEAD;
    EXPECT_TRUE(nic::PhyReadRegister(*model_, A(), reg, &value)) << reg;
    return value;
  }
  LinkViews Views() {
    LinkViews views{};
    EXPECT_EQ(nic::ReadMacRegister(*model_, 0, 0x6C, 1, &views.status6C), nic::kOk);
    uint8_t answer[4] = {};
    uint32_t written = 0;
    EXPECT_EQ(nic::MiniportQueryOid(*model_, 0, 0x00010107, answer, 4, &written), nic::kOk);
    views.oidSpeed = static_cast<uint32_t>(answer[0] | answer[1] << 8 | answer[2] << 16 | answer[3] << 24);
    Reg(1);  // the link bit latches low once after a drop
    views.bmsrLink = static_cast<uint16_t>(Reg(1) & 0x0004);
    views.anlpar = Reg(5);
    views.gbsr = Reg(10);
    return views;
  }
  void Advance(uint64_t ms) { nic::AdvanceTime(*model_, model_->nowMs + ms); }

  std::unique_ptr<nic::DeviceModel> model_ = std::make_unique<nic::DeviceModel>();
};

// Partner pages: all of 10/100 in register 5, both 1000 modes in register 10.
constexpr uint16_t kAllAnlpar = 0x41E1, k100Anlpar = 0x4181, kNoneAnlpar = 0x4001;
constexpr uint16_t kBothGbsr = 0x0C00;

TEST_F(NicLinkTest, EveryViewShowsTheSameLinkAndItReturnsAfterTheNegotiationTime) {
  struct Case {
    const char* what;
    void (*act)(nic::DeviceModel&, nic::AdapterState&);
    LinkViews settled;
  };
  const Case kCases[] = {
      {"negotiation restart",
       [](nic::DeviceModel& m, nic::AdapterState& a) { nic::PhyRestartAutoneg(m, a); },
       Expected(1000, true, true, kAllAnlpar, kBothGbsr)},
      {"partner offers only 100",
       [](nic::DeviceModel& m, nic::AdapterState& a) {
         nic::PhySetPartner(m, a, nic::kLinkMode100Full | nic::kLinkMode100Half);
       },
       Expected(100, true, true, k100Anlpar, 0)},
      {"forced 10 half duplex",
       [](nic::DeviceModel& m, nic::AdapterState& a) { EXPECT_TRUE(nic::PhyWriteRegister(m, a, 0, 0x0000)); },
       Expected(10, false, false, 0, 0)},
      {"forced 100 full duplex",
       [](nic::DeviceModel& m, nic::AdapterState& a) { EXPECT_TRUE(nic::PhyWriteRegister(m, a, 0, 0x2100)); },
       Expected(100, true, false, 0, 0)},
      {"partner offers 1000 half only",
       [](nic::DeviceModel& m, nic::AdapterState& a) { nic::PhySetPartner(m, a, nic::kLinkMode1000Half); },
       Expected(1000, false, true, kNoneAnlpar, 0x0400)},
  };
  const LinkViews down = Expected(0, false, false, 0, 0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SetUp();
    ASSERT_EQ(Views(), Expected(1000, true, true, kAllAnlpar, kBothGbsr)) << "power-on link";
    c.act(*model_, A());
    EXPECT_EQ(Views(), down);
    Advance(kAutonegMs - 1);
    EXPECT_EQ(Views(), down) << "one millisecond early";
    Advance(1);
    EXPECT_EQ(Views(), c.settled);
  }
}

TEST_F(NicLinkTest, APulledCableKeepsEveryViewDownUntilAPartnerIsBack) {
  nic::PhySetPartner(*model_, A(), 0);
  const LinkViews down = Expected(0, false, false, 0, 0);
  EXPECT_EQ(Views(), down);
  Advance(10 * kAutonegMs);
  EXPECT_EQ(Views(), down);
  nic::PhySetPartner(*model_, A(), nic::kLinkModesAll);
  Advance(kAutonegMs - 1);
  EXPECT_EQ(Views(), down);
  Advance(1);
  EXPECT_EQ(Views(), Expected(1000, true, true, kAllAnlpar, kBothGbsr));
}

// The adapter's link keys name the partner: no link is no cable, a speed and
// duplex a partner with only that mode.
TEST_F(NicLinkTest, LinkKeysLimitThePartnerTheViewsAgreeOn) {
  struct Case {
    const char* what;
    bool down;
    uint16_t speed;
    bool half;
    LinkViews expected;
  };
  const Case kCases[] = {
      {"no limit", false, 0, false, Expected(1000, true, true, kAllAnlpar, kBothGbsr)},
      {"link down", true, 0, false, Expected(0, false, false, 0, 0)},
      {"100 full", false, 100, false, Expected(100, true, true, 0x4101, 0)},
      {"10 half", false, 10, true, Expected(10, false, true, 0x4021, 0)},
      {"half duplex only", false, 0, true, Expected(1000, false, true, 0x40A1, 0x0400)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    auto config = std::make_unique<nic::DriverConfig>();
    config->adapterCount = 1;
    nic::AdapterConfig& adapter = config->adapters[0];
    adapter.chip = nic::FindChipVariant("rev-b");
    adapter.kind = adapter.chip->kind;
    adapter.present = true;
    adapter.phy = nic::PhyConfig{true, nic::kLinkModesAll, nic::kEee1000, kAutonegMs, true, 0x1234, 0, nic::kDefaultCableMetres, false, false};
    adapter.linkDown = c.down;
    adapter.linkSpeedMbps = c.speed;
    adapter.halfDuplex = c.half;
    nic::Configure(*model_, *config);
    EXPECT_EQ(Views(), c.expected);
  }
}

}  // namespace
