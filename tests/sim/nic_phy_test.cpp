// The PHY of the device model: its registers, the OCP store the paged view
// and the MAC's window share, the MMD registers, the EPHY and the link that
// auto-negotiation brings up on the virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "sim/nic/chip_variants.h"
#include "sim/nic/device_model.h"

namespace {

// Build puts this value in the driver configuration and Enable sends the same four bytes, so the
// two must stay equal for the PHY requests to open.
constexpr uint32_t kSignature = 0x4E524C44u;

// Every chip of the variant table has a PHY row, and its access path is the
// one the variant's PHY family names.
TEST(NicPhyChipTest, EveryVariantHasItsPhy) {
  // Walking the table by its count means a newly added variant is checked here without a change to
  // the test.
  for (uint32_t i = 0; i < nic::ChipVariantCount(); ++i) {
    const nic::ChipVariant* variant = nic::ChipVariantAt(i);
    SCOPED_TRACE(variant->name);
    const nic::PhyChip* phy = nic::PhyChipOf(variant);
    ASSERT_NE(phy, nullptr);
    const nic::PhyPath expected =
        variant->phyFamily == nic::kPhyFamilyGigabitOcp ? nic::PhyPath::Ocp : nic::PhyPath::PagedMdio;
    EXPECT_EQ(phy->path, expected);
  }
  EXPECT_EQ(nic::PhyChipOf(nullptr), nullptr);
}
// Build gives this time to each adapter's PHY. The tests pass it on the virtual clock, so none of
// them really waits.
constexpr uint32_t kAutonegMs = 2000;

class NicPhyTest : public ::testing::Test {
 protected:
  // The values index the adapters, and the chips and kinds arrays in Build follow the same order.
  // A change to one needs the same change in the others.
  enum : uint32_t { kRevA, kRevB, kUsb, kTeam };

  // The default partner offers every link mode and EEE at 100 and 1000, and the link is already up
  // before a test touches a register.
  void SetUp() override { Build(nic::kLinkModesAll, nic::kEee100 | nic::kEee1000, true); }

  // Tests call this again to change the partner or the RAM code, which configures the same model
  // anew.
  void Build(uint16_t partner, uint16_t partnerEee, bool ramCode) {
    auto config = std::make_unique<nic::DriverConfig>();
    config->adapterCount = 4;
    config->diagEnableSignature = kSignature;
    config->oidRequestHasPortNumber = true;
    const char* chips[] = {"rev-a", "rev-b", "usb-a", nullptr};
    const nic::AdapterKind kinds[] = {nic::AdapterKind::PciExpress, nic::AdapterKind::PciExpress,
                                      nic::AdapterKind::Usb, nic::AdapterKind::TeamVirtual};
    for (uint32_t i = 0; i < 4; ++i) {
      nic::AdapterConfig& adapter = config->adapters[i];
      adapter.kind = kinds[i];
      // The team adapter has no chip, and with that no PHY to read.
      adapter.chip = chips[i] ? nic::FindChipVariant(chips[i]) : nullptr;
      adapter.present = true;
      // The 7 + i starts a counter that differs by adapter, 7 for kRevA and 8 for kRevB, so a
      // mixed-up adapter shows in the MMD test. 0x1234 is the RAM code version that SRAM address 0
      // returns.
      adapter.phy = nic::PhyConfig{true, partner, partnerEee, kAutonegMs, ramCode, 0x1234, static_cast<uint16_t>(7 + i), nic::kDefaultCableMetres, false, false};
    }
    nic::Configure(*model_, *config);
  }

  nic::AdapterState& A(uint32_t adapter) { return model_->adapters[adapter]; }
  // A read can change the PHY: register 1 gives up its latched link drop, and register 14 can move
  // the MMD address on. Adding or removing a call may therefore change what a later one sees.
  uint16_t Reg(uint32_t adapter, uint32_t reg) {
    uint16_t value = 0xDEAD;
    EXPECT_TRUE(nic::PhyReadRegister(*model_, A(adapter), reg, &value)) << reg;
    return value;
  }
  void Set(uint32_t adapter, uint32_t reg, uint16_t value) {
    EXPECT_TRUE(nic::PhyWriteRegister(*model_, A(adapter), reg, value)) << reg;
  }
  uint16_t Ocp(uint32_t adapter, uint16_t address) {
    uint16_t value = 0xDEAD;
    EXPECT_TRUE(nic::PhyOcpRead(*model_, A(adapter), address, &value)) << address;
    return value;
  }
  // Register 13 first takes the device with function 0, so that register 14 takes the address.
  // Function 1, the 0x4000, then turns register 14 into the data. For device 7, address 60, the
  // writes are 7, 60 and 0x4007. The data function stays selected afterwards, so a following write
  // to register 14 lands in the same MMD register.
  uint16_t Mmd(uint32_t adapter, uint16_t device, uint16_t address) {
    Set(adapter, 13, device);
    Set(adapter, 14, address);
    Set(adapter, 13, static_cast<uint16_t>(0x4000 | device));
    return Reg(adapter, 14);
  }
  // The time is relative to the model's clock, so calls add up within a test.
  void Advance(uint64_t ms) { nic::AdvanceTime(*model_, model_->nowMs + ms); }

  std::unique_ptr<nic::DeviceModel> model_ = std::make_unique<nic::DeviceModel>();
};

TEST_F(NicPhyTest, PowerOnRegistersFollowTheChip) {
  for (uint32_t adapter : {kRevA, kRevB, kUsb}) {
    SCOPED_TRACE(adapter);
    EXPECT_EQ(Reg(adapter, 0), 0x1140);  // auto-negotiation on, full duplex, 1000
    EXPECT_EQ(Reg(adapter, 4), 0x01E1);
    EXPECT_EQ(Reg(adapter, 9), 0x0300);
    EXPECT_EQ(Reg(adapter, 15), 0x3000);
    EXPECT_EQ(Reg(adapter, 2), 0x001C);
    EXPECT_EQ(Reg(adapter, 31), 0);
  }
  // Register 2 is the same on these chips, so it is register 3 of the identifier that tells them
  // apart.
  EXPECT_NE(Reg(kRevA, 3), Reg(kRevB, 3));
  uint16_t value = 0;
  EXPECT_FALSE(nic::PhyReadRegister(*model_, A(kTeam), 0, &value)) << "a virtual adapter has no PHY";
  // Register numbers end at 31, so 32 is the first one refused.
  EXPECT_FALSE(nic::PhyReadRegister(*model_, A(kRevA), 32, &value));
}

// After a restart the link stays down for the negotiation time, then comes
// up at the best mode both ends share.
TEST_F(NicPhyTest, AutonegotiationSettlesOnTheBestSharedMode) {
  // The first three members are what the two ends offer. The others are the link that must follow
  // and what registers 5 and 10 then show of the partner.
  struct Case {
    uint16_t anar, gbcr, partner;
    uint32_t speed;  // 0: no link
    bool full;
    uint16_t lpa, stat1000;
  };
  // In anar, 0x0020 and 0x0040 are 10 half and full, 0x0080 and 0x0100 are 100 half and full; in
  // gbcr, 0x0100 and 0x0200 are 1000 half and full. So 0x00E1 with no gigabit bits settles on 100
  // half. The partner registers show its whole offer, not just the shared part: 100 full with 10
  // half gives 0x4000 + 0x0100 + 0x0020 + 1 = 0x4121. With no shared mode they stay 0.
  const Case cases[] = {
      {0x01E1, 0x0300, nic::kLinkModesAll, 1000, true, 0x41E1, 0x0C00},
      {0x01E1, 0x0100, nic::kLinkModesAll, 1000, false, 0x41E1, 0x0C00},
      {0x01E1, 0x0000, nic::kLinkModesAll, 100, true, 0x41E1, 0x0C00},
      {0x00E1, 0x0000, nic::kLinkModesAll, 100, false, 0x41E1, 0x0C00},
      {0x0061, 0x0000, nic::kLinkModesAll, 10, true, 0x41E1, 0x0C00},
      {0x01E1, 0x0300, nic::kLinkMode100Full | nic::kLinkMode10Half, 100, true, 0x4121, 0x0000},
      {0x01E1, 0x0300, nic::kLinkMode1000Half | nic::kLinkMode10Full, 1000, false, 0x4041, 0x0400},
      {0x0021, 0x0000, nic::kLinkMode100Full, 0, false, 0, 0},
      {0x01E1, 0x0300, 0, 0, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.anar << " " << c.gbcr << " " << c.partner);
    Build(c.partner, 0, true);
    for (uint32_t adapter : {kRevA, kRevB}) {
      Set(adapter, 4, c.anar);
      Set(adapter, 9, c.gbcr);
      // 0x1200 is the negotiation enable bit 0x1000 with the restart bit 0x0200. It comes after
      // the two advertisement writes so that the negotiation runs on this row's values.
      Set(adapter, 0, 0x1200);  // restart
      EXPECT_EQ(Reg(adapter, 0) & 0x0200, 0) << "the restart bit clears itself";
      uint32_t speed = 0;
      bool full = false;
      // Stopping one millisecond short and then adding it pins the moment the link comes up, not
      // just that it does.
      Advance(kAutonegMs - 1);
      EXPECT_FALSE(nic::PhyLinkStatus(*model_, A(adapter), &speed, &full)) << "still negotiating";
      // 0x0004 is the link bit and 0x0020 is negotiation complete.
      EXPECT_EQ(Reg(adapter, 1) & 0x0024, 0);
      Advance(1);
      EXPECT_EQ(nic::PhyLinkStatus(*model_, A(adapter), &speed, &full), c.speed != 0);
      if (c.speed != 0) {
        EXPECT_EQ(speed, c.speed);
        EXPECT_EQ(full, c.full);
      }
      // The link bit latches low, so this read still reports the drop. The next one shows the
      // present state.
      Reg(adapter, 1);  // the latched drop
      EXPECT_EQ(Reg(adapter, 1) & 0x0024, c.speed != 0 ? 0x0024 : 0) << "link and negotiation complete";
      EXPECT_EQ(Reg(adapter, 5), c.lpa);
      EXPECT_EQ(Reg(adapter, 10), c.stat1000);
    }
  }
}

TEST_F(NicPhyTest, LinkBitLatchesLowOnceAfterADrop) {
  EXPECT_EQ(Reg(kRevA, 1) & 0x0004, 0x0004) << "up from power-on";
  // 0x1340 is the power-on value 0x1140 with the restart bit 0x0200 added.
  Set(kRevA, 0, 0x1340);
  Advance(kAutonegMs);
  // PhyLinkStatus reports the present link and leaves the latch alone, which is why register 1
  // still shows the drop on the next read.
  EXPECT_TRUE(nic::PhyLinkStatus(*model_, A(kRevA), nullptr, nullptr));
  EXPECT_EQ(Reg(kRevA, 1) & 0x0004, 0) << "the drop is reported once";
  EXPECT_EQ(Reg(kRevA, 1) & 0x0004, 0x0004);
}

TEST_F(NicPhyTest, ResetRestoresPowerOnValuesAndClearsItself) {
  for (uint32_t adapter : {kRevA, kRevB}) {
    Set(adapter, 4, 0x0021);
    Set(adapter, 9, 0);
    Set(adapter, 0, 0x8000);
    // No time has passed since the write, so the reset bit 0x8000 must clear and the defaults
    // return at once. The link alone has to wait for the clock.
    EXPECT_EQ(Reg(adapter, 0), 0x1140);
    EXPECT_EQ(Reg(adapter, 4), 0x01E1);
    EXPECT_EQ(Reg(adapter, 9), 0x0300);
    EXPECT_FALSE(nic::PhyLinkStatus(*model_, A(adapter), nullptr, nullptr)) << "a reset renegotiates";
    Advance(kAutonegMs);
    uint32_t speed = 0;
    EXPECT_TRUE(nic::PhyLinkStatus(*model_, A(adapter), &speed, nullptr));
    EXPECT_EQ(speed, 1000u);
  }
}

TEST_F(NicPhyTest, ForcedModeAndPowerDown) {
  // Bit 0x2000 selects 100, 0x0100 full duplex, and the enable bit 0x1000 is left out.
  Set(kRevA, 0, 0x2100);  // 100 full, no negotiation
  Advance(kAutonegMs);
  uint32_t speed = 0;
  bool full = false;
  ASSERT_TRUE(nic::PhyLinkStatus(*model_, A(kRevA), &speed, &full));
  EXPECT_EQ(speed, 100u);
  EXPECT_TRUE(full);
  EXPECT_EQ(Reg(kRevA, 5), 0) << "no partner page without negotiation";
  // This is the same forced mode with the power-down bit 0x0800 added. The time that follows shows
  // that waiting does not bring the link back.
  Set(kRevA, 0, 0x2900);  // power down
  Advance(kAutonegMs);
  EXPECT_FALSE(nic::PhyLinkStatus(*model_, A(kRevA), &speed, &full));
}

// On the OCP chips the paged view and the OCP space are one store.
TEST_F(NicPhyTest, PagedViewAndOcpSpaceAreOneStore) {
  struct Case {
    uint16_t page, reg, address;
  };
  // Page 0 maps register r to 0xA400 + 2r, so register 18 is 0xA424. For page 0xA43 and the like,
  // registers from 16 up map to page * 16 + 2 * (r - 16): page 0xBCD, register 20 gives 0xBCD0 + 8
  // = 0xBCD8. Page 7 with register 9 still reaches the standard register at 0xA412, and page 0x0A4
  // reaches the 0xA400 block too.
  const Case cases[] = {
      {0, 4, 0xA408}, {0, 18, 0xA424}, {0, 30, 0xA43C}, {0xA43, 16, 0xA430},
      {0xA42, 23, 0xA42E}, {0xBCD, 20, 0xBCD8}, {0x0A4, 25, 0xA432}, {7, 9, 0xA412},
  };
  // The value changes with each row, so one left over from the row before can't pass. The first
  // row writes 0x1001 through the page and 0x1F01 through the OCP address.
  uint16_t value = 0x1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.page << "/" << c.reg);
    ++value;
    Set(kRevB, 31, c.page);
    Set(kRevB, c.reg, value);
    EXPECT_EQ(Ocp(kRevB, c.address), value);
    const uint16_t other = static_cast<uint16_t>(value ^ 0x0F00);
    ASSERT_TRUE(nic::PhyOcpWrite(*model_, A(kRevB), c.address, other));
    EXPECT_EQ(Reg(kRevB, c.reg), other);
    uint16_t paged = 0;
    ASSERT_TRUE(nic::PhyReadPaged(*model_, A(kRevB), c.page, c.reg, &paged));
    EXPECT_EQ(paged, other);
  }
  // Register 31 follows the same sum, 0xA400 + 62 = 0xA43E, so an OCP write there switches the
  // page for later register access.
  Set(kRevB, 31, 0);
  EXPECT_EQ(Ocp(kRevB, 0xA43E), 0) << "register 31 is the page";
  ASSERT_TRUE(nic::PhyOcpWrite(*model_, A(kRevB), 0xA43E, 5));
  EXPECT_EQ(Reg(kRevB, 31), 5);
}

TEST_F(NicPhyTest, OlderChipsKeepPagesApartAndHaveNoOcpSpace) {
  Set(kRevA, 31, 2);
  Set(kRevA, 16, 0x2222);
  Set(kRevA, 31, 3);
  Set(kRevA, 16, 0x3333);
  EXPECT_EQ(Reg(kRevA, 16), 0x3333);
  // Going back to page 2 proves that the write on page 3 went to a register of its own.
  Set(kRevA, 31, 2);
  EXPECT_EQ(Reg(kRevA, 16), 0x2222);
  uint16_t value = 0;
  EXPECT_FALSE(nic::PhyOcpRead(*model_, A(kRevA), 0xA400, &value));
  EXPECT_FALSE(nic::PhyOcpWindowWrite(*model_, A(kRevA), 0x80000000u));
  EXPECT_FALSE(nic::PhyOcpWindowWrite(*model_, A(kUsb), 0x80000000u));
}

TEST_F(NicPhyTest, OcpWindowWritesAndReadsWithItsFlag) {
  // Write 0x1234 to 0xA5D0 / 2 << 16 with the flag: the flag clears.
  ASSERT_TRUE(nic::PhyOcpWindowWrite(*model_, A(kRevB), 0x80000000u | (0xA436u / 2) << 16 | 0x0000));
  // A window word holds the flag in bit 31, half the address from bit 16 and the data in the low
  // 16 bits. A write is sent with the flag set, which then clears; a read is sent with it clear,
  // and it is set once the data is there. 0xA436 and 0xA438 are registers 27 and 28 of page 0, the
  // SRAM address and data, so this first write selects SRAM address 0.
  uint32_t window = 0;
  ASSERT_TRUE(nic::PhyOcpWindowRead(*model_, A(kRevB), &window));
  EXPECT_EQ(window & 0x80000000u, 0u);
  // A read request: flag set and the data there.
  ASSERT_TRUE(nic::PhyOcpWindowWrite(*model_, A(kRevB), (0xA438u / 2) << 16));
  ASSERT_TRUE(nic::PhyOcpWindowRead(*model_, A(kRevB), &window));
  EXPECT_EQ(window, 0x80000000u | (0xA438u / 2) << 16 | 0x1234) << "the RAM code version at SRAM 0";
  ASSERT_TRUE(nic::PhyOcpWindowWrite(*model_, A(kRevB), 0x80000000u | (0xA408u / 2) << 16 | 0x0061));
  EXPECT_EQ(Reg(kRevB, 4), 0x0061) << "page 0 register 4 through the window";
}

TEST_F(NicPhyTest, SramWindowMovesOnAndShowsTheRamCode) {
  for (bool present : {true, false}) {
    SCOPED_TRACE(present);
    Build(nic::kLinkModesAll, 0, present);
    Set(kRevB, 27, 0);
    EXPECT_EQ(Reg(kRevB, 28), present ? 0x1234 : 0);
    Set(kRevB, 27, 0x10);
    // The address moves on by 2 with each write: 0xAAAA goes to 0x10, 0xBBBB to 0x12, and register
    // 27 ends at 0x14.
    Set(kRevB, 28, 0xAAAA);
    Set(kRevB, 28, 0xBBBB);
    EXPECT_EQ(Reg(kRevB, 27), 0x14);
    Set(kRevB, 27, 0x12);
    EXPECT_EQ(Reg(kRevB, 28), 0xBBBB);
  }
}

// EEE through the MMD registers: the advertisement holds what the PHY can
// do, the LPI received bits latch until read, the partner's page shows once
// the link is negotiated; the OCP chips show the same registers at their
// OCP addresses.
TEST_F(NicPhyTest, MmdEeeRegisters) {
  // The order of the checks matters, since reads of device 3 clear what they report and the later
  // writes change the advertisement for the rest of the loop.
  for (uint32_t adapter : {kRevA, kRevB}) {
    SCOPED_TRACE(adapter);
    // 0x0002 stands for EEE at 100 and 0x0004 for EEE at 1000, so 0x0006 is both.
    EXPECT_EQ(Mmd(adapter, 7, 60), 0x0006);
    EXPECT_EQ(Mmd(adapter, 7, 61), 0x0006);
    // Bits 0x0C00 latch that LPI was received and 0x0300 show it as it is now. The first read sees
    // both pairs, the second just the live one.
    EXPECT_EQ(Mmd(adapter, 3, 1) & 0x0F00, 0x0F00) << "EEE active at 1000 full";
    EXPECT_EQ(Mmd(adapter, 3, 1) & 0x0F00, 0x0300) << "the received bits cleared on read";
    EXPECT_EQ(Mmd(adapter, 3, 22), 7 + adapter) << "the counter from power-on";
    EXPECT_EQ(Mmd(adapter, 3, 22), 0) << "cleared by the read";
    // Writes keep to the capability.
    Set(adapter, 13, 7);
    Set(adapter, 14, 60);
    Set(adapter, 13, 0x4007);
    // 0xFFF8 sets the bits above the two that exist and leaves those two clear, so nothing of it
    // may stick.
    Set(adapter, 14, 0xFFF8);
    EXPECT_EQ(Mmd(adapter, 7, 60), 0) << "only bits 1 and 2 exist";
    // The Mmd call just before left register 14 as the data of device 7, address 60, so this write
    // changes the advertisement. The next check expects it to count without a restart.
    Set(adapter, 14, 0x0002);
    EXPECT_EQ(Mmd(adapter, 3, 1) & 0x0300, 0) << "1000 is no longer advertised";
  }
  // The loop ended on kRevB with 0x0002 in its advertisement, and the OCP address shows that same
  // register.
  EXPECT_EQ(Ocp(kRevB, 0xA5D0), 0x0002);
  EXPECT_EQ(Ocp(kRevB, 0xA5D2), 0x0006);
  Build(nic::kLinkModesAll, nic::kEee100, true);
  EXPECT_EQ(Ocp(kRevB, 0xA5D2), 0x0002);
  EXPECT_EQ(Ocp(kRevB, 0xA5C2) & 0x0F00, 0) << "partner without 1000 EEE: no LPI at 1000";
  // The restart is not followed by any time, so the link is still down when the partner's page is
  // read.
  Set(kRevB, 0, 0x1340);
  EXPECT_EQ(Mmd(kRevB, 7, 61), 0) << "no partner page while the link is down";
}

TEST_F(NicPhyTest, MmdAddressMovesOnWithThePostIncrementFunctions) {
  Set(kRevA, 13, 0x001E);
  Set(kRevA, 14, 0x0100);
  // The low bits 0x1E pick device 30 and the top two bits the function. The address starts at
  // 0x0100 and the two writes take it to 0x0102.
  Set(kRevA, 13, 0xC01E);  // data, moves on after writes
  Set(kRevA, 14, 0x1111);
  Set(kRevA, 14, 0x2222);
  Set(kRevA, 13, 0x801E);  // data, moves on after reads and writes
  // This reads the untouched 0x0102 and moves the address on once more. Function 0 then makes
  // register 14 show the address itself, 0x0103.
  EXPECT_EQ(Reg(kRevA, 14), 0);
  Set(kRevA, 13, 0x001E);
  EXPECT_EQ(Reg(kRevA, 14), 0x0103);
  EXPECT_EQ(Mmd(kRevA, 30, 0x0100), 0x1111);
  EXPECT_EQ(Mmd(kRevA, 30, 0x0101), 0x2222);
}

// ------------------------------------------------------ the PHY's OIDs

class NicPhyOidTest : public NicPhyTest {
 protected:
  // The vector is both request and answer, and its size is the buffer length the miniport sees. A
  // test that needs the written count calls MiniportQueryOid itself.
  uint32_t Query(uint32_t adapter, uint32_t oid, std::vector<uint8_t>* data) {
    uint32_t written = 0;
    return nic::MiniportQueryOid(*model_, adapter, oid, data->data(), static_cast<uint32_t>(data->size()), &written);
  }
  void Enable(uint32_t adapter) {
    std::vector<uint8_t> signature(4);
    std::memcpy(signature.data(), &kSignature, 4);
    // USB adapters take the signature through an OID of their own. A failed ASSERT here leaves
    // just this helper, and the test carries on.
    ASSERT_EQ(Query(adapter, adapter == kUsb ? 0xFF4A2001 : 0xFF4A1006, &signature), nic::kOk);
  }
  static std::vector<uint8_t> PhyRequest(uint16_t page, uint16_t reg, uint16_t value) {
    // The request is three 16-bit words, low byte first: page 5, register 20, value 0xBEEF is 05
    // 00 14 00 EF BE.
    return {uint8_t(page), uint8_t(page >> 8), uint8_t(reg), uint8_t(reg >> 8), uint8_t(value), uint8_t(value >> 8)};
  }
};

TEST_F(NicPhyOidTest, RequestsReachTheRegistersOfTheirKind) {
  struct Case {
    uint32_t adapter, oid;
    uint32_t error;
  };
  const Case cases[] = {
      {kRevA, 0xFF4A400E, nic::kOk},         {kRevA, 0xFF4A4009, nic::kOk},
      {kUsb, 0xFF4A200B, nic::kOk},          {kUsb, 0xFF4A400E, nic::kErrorNotSupported},
      {kRevA, 0xFF4A200B, nic::kErrorNotSupported}, {kUsb, 0xFF4A4009, nic::kErrorNotSupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.adapter << " " << std::hex << c.oid);
    // Enabling first makes sure that a refusal comes from the kind of adapter and not from
    // diagnostic mode being off.
    Enable(c.adapter);
    auto data = PhyRequest(0, 4, 0);
    EXPECT_EQ(Query(c.adapter, c.oid, &data), c.error);
    if (c.error == nic::kOk) {
      // The answer fills in the value word and leaves page and register as they were sent.
      EXPECT_EQ(data, PhyRequest(0, 4, 0x01E1));
    }
  }
  auto data = PhyRequest(0, 4, 0);
  // A restarted miniport starts with diagnostic mode off.
  ASSERT_EQ(nic::SetAdapterStarted(*model_, kRevA, false), nic::kOk);
  // The loop had already enabled kRevA, so the refusal below shows that stopping and starting
  // cleared it.
  ASSERT_EQ(nic::SetAdapterStarted(*model_, kRevA, true), nic::kOk);
  EXPECT_EQ(Query(kRevA, 0xFF4A400E, &data), nic::kErrorInvalidDeviceState) << "diagnostic mode first";
}

TEST_F(NicPhyOidTest, PagedRequestsLeaveThePageRegisterAlone) {
  Enable(kRevA);
  auto write = PhyRequest(5, 20, 0xBEEF);
  ASSERT_EQ(Query(kRevA, 0xFF4A4003, &write), nic::kOk);
  auto read = PhyRequest(5, 20, 0);
  ASSERT_EQ(Query(kRevA, 0xFF4A4009, &read), nic::kOk);
  EXPECT_EQ(read, PhyRequest(5, 20, 0xBEEF));
  // The requests above worked on page 5, yet the page that direct register access uses must still
  // be 0.
  EXPECT_EQ(Reg(kRevA, 31), 0);
  auto bad = PhyRequest(0, 32, 0);
  EXPECT_EQ(Query(kRevA, 0xFF4A4009, &bad), nic::kErrorInvalidParameter);
  // Four bytes can't hold the six of a request.
  std::vector<uint8_t> shortRequest(4);
  EXPECT_EQ(Query(kRevA, 0xFF4A4009, &shortRequest), nic::kErrorInsufficientBuffer);
}

TEST_F(NicPhyOidTest, EphyRegistersAndDiagnosticMode) {
  Enable(kRevA);
  // The request is a register and a value, low byte first: register 3 gets 0x1234.
  std::vector<uint8_t> write = {3, 0, 0x34, 0x12};
  ASSERT_EQ(Query(kRevA, 0xFF4A401E, &write), nic::kOk);
  std::vector<uint8_t> outOfRange = {31, 0, 1, 0};
  EXPECT_EQ(Query(kRevA, 0xFF4A401E, &outOfRange), nic::kErrorInvalidParameter);
  // The dump has 31 registers of two bytes, 62 in all. That makes 30 the last valid number, puts
  // register 3 at bytes 6 and 7, and leaves a 60-byte buffer one register short.
  std::vector<uint8_t> dump(62);
  uint32_t written = 0;
  ASSERT_EQ(nic::MiniportQueryOid(*model_, kRevA, 0xFF4A401B, dump.data(), 62, &written), nic::kOk);
  EXPECT_EQ(written, 62u);
  EXPECT_EQ(dump[6], 0x34);
  EXPECT_EQ(dump[7], 0x12);
  std::vector<uint8_t> small(60);
  EXPECT_EQ(Query(kRevA, 0xFF4A401B, &small), nic::kErrorInsufficientBuffer);
  // Two separate OIDs turn the mode on and off; the test puts nothing in the buffer to say which.
  std::vector<uint8_t> flag(4);
  ASSERT_EQ(Query(kRevA, 0xFF4A400B, &flag), nic::kOk);
  EXPECT_TRUE(A(kRevA).phy.diagMode);
  ASSERT_EQ(Query(kRevA, 0xFF4A400C, &flag), nic::kOk);
  EXPECT_FALSE(A(kRevA).phy.diagMode);
}

TEST_F(NicPhyOidTest, RestartRequestDropsTheLinkForTheNegotiationTime) {
  Enable(kRevA);
  std::vector<uint8_t> data(4);
  ASSERT_EQ(Query(kRevA, 0xFF4A4006, &data), nic::kOk);
  // The link was up from power-on, so it is the request that took it down.
  EXPECT_FALSE(nic::PhyLinkStatus(*model_, A(kRevA), nullptr, nullptr));
  Advance(kAutonegMs);
  EXPECT_TRUE(nic::PhyLinkStatus(*model_, A(kRevA), nullptr, nullptr));
}

}  // namespace
