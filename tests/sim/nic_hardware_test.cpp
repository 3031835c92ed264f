// The hardware layer of the device model: the chip variant table, the MAC
// register file and its side-effect handlers, and the clock.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "sim/nic/device_model.h"

namespace {

// The dword at 0x40 mixes version bits with ordinary writable ones. kVersionMask picks out the
// version bits, 30 to 26 and 23 to 20.
constexpr uint32_t kTransmitConfig = 0x40;
constexpr uint32_t kVersionMask = 0x7CF00000u;
// Preloaded into output variables, so a call that leaves its output alone can be told from one
// that stores zero.
constexpr uint32_t kSentinel = 0xdeadbeef;

// Names act as the lookup key, so each must be unique and must lead back to the same table entry,
// compared by pointer.
TEST(NicChipVariantTest, TableHoldsDistinctPciExpressRevisionsAndAUsbRevision) {
  std::set<std::string> names;
  std::set<uint32_t> pcieVersions;
  std::set<uint16_t> pcieDevices;
  uint32_t usb = 0;
  for (uint32_t i = 0; i < nic::ChipVariantCount(); ++i) {
    const nic::ChipVariant* variant = nic::ChipVariantAt(i);
    ASSERT_NE(variant, nullptr);
    EXPECT_TRUE(names.insert(variant->name).second) << variant->name;
    EXPECT_EQ(nic::FindChipVariant(variant->name), variant);
    // A version bit outside the mask would be missed by the register tests, which compare only the
    // masked part of 0x40.
    EXPECT_EQ(variant->versionBits & ~kVersionMask, 0u) << variant->name;
    if (variant->kind == nic::AdapterKind::PciExpress) {
      pcieVersions.insert(variant->versionBits);
      pcieDevices.insert(variant->pciDeviceId);
    } else {
      EXPECT_EQ(variant->kind, nic::AdapterKind::Usb) << variant->name;
      ++usb;
    }
  }
  // Sets drop duplicates, so these sizes count distinct values: two PCI Express entries sharing
  // one version would not satisfy the check.
  EXPECT_GE(pcieVersions.size(), 2u);
  EXPECT_GE(pcieDevices.size(), 2u);
  EXPECT_GE(usb, 1u);
  ASSERT_NE(nic::FindChipVariant("rev-a"), nullptr);
  ASSERT_NE(nic::FindChipVariant("rev-b"), nullptr);
  ASSERT_NE(nic::FindChipVariant("usb-a"), nullptr);
  EXPECT_EQ(nic::FindChipVariant("usb-a")->kind, nic::AdapterKind::Usb);
  // A bare prefix and a name with a trailing space both miss, so the match is on the whole string.
  EXPECT_EQ(nic::FindChipVariant("rev-"), nullptr);
  EXPECT_EQ(nic::FindChipVariant("rev-a "), nullptr);
  EXPECT_EQ(nic::FindChipVariant(nullptr), nullptr);
  // Valid indexes end at count - 1; the count itself yields null.
  EXPECT_EQ(nic::ChipVariantAt(nic::ChipVariantCount()), nullptr);
}

class NicRegisterFileTest : public ::testing::Test {
 protected:
  // Values double as indexes into config->adapters and must follow the order of the chips array in
  // SetUp.
  enum : uint32_t { kRevA, kRevB, kTeam };

  void SetUp() override {
    auto config = std::make_unique<nic::DriverConfig>();
    config->adapterCount = 3;
    // The null entry turns the third adapter into a team adapter without a chip.
    const char* chips[] = {"rev-a", "rev-b", nullptr};
    for (uint32_t i = 0; i < 3; ++i) {
      nic::AdapterConfig& adapter = config->adapters[i];
      adapter.kind = chips[i] ? nic::AdapterKind::PciExpress : nic::AdapterKind::TeamVirtual;
      adapter.chip = chips[i] ? nic::FindChipVariant(chips[i]) : nullptr;
      // The last octet is 0x30 plus the index, giving 0x30 for rev-a and 0x31 for rev-b; the
      // power-on test depends on it.
      const uint8_t mac[6] = {0x00, 0x7D, 0x2E, 0x11, 0x22, static_cast<uint8_t>(0x30 + i)};
      for (int b = 0; b < 6; ++b) adapter.mac[b] = mac[b];
      adapter.present = true;
    }
    nic::Configure(*model_, *config);
  }

  // EXPECT is used because ASSERT cannot return from a function with a result. If a failed read
  // stores nothing, the caller gets the sentinel.
  uint32_t Read(uint32_t adapter, uint32_t offset, uint32_t width) {
    uint32_t value = kSentinel;
    EXPECT_EQ(nic::ReadMacRegister(*model_, adapter, offset, width, &value), nic::kOk);
    return value;
  }

  std::unique_ptr<nic::DeviceModel> model_ = std::make_unique<nic::DeviceModel>();
};

TEST_F(NicRegisterFileTest, PowerOnStateCarriesVersionBitsAndMacAddress) {
  for (uint32_t adapter : {kRevA, kRevB}) {
    SCOPED_TRACE(adapter);
    const nic::ChipVariant* chip = model_->adapters[adapter].config.chip;
    EXPECT_EQ(Read(adapter, kTransmitConfig, 4) & kVersionMask, chip->versionBits);
    // Address bytes sit in little-endian order: 00 7D 2E 11 reads as 0x112E7D00. The last two, 22
    // and 30 + index, read as 0x3022 for rev-a and 0x3122 for rev-b.
    EXPECT_EQ(Read(adapter, 0x00, 4), 0x112E7D00u);
    EXPECT_EQ(Read(adapter, 0x04, 2), 0x3022u + (adapter << 8));
  }
  EXPECT_NE(Read(kRevA, kTransmitConfig, 4), Read(kRevB, kTransmitConfig, 4));
}

TEST_F(NicRegisterFileTest, VersionBitsIgnoreWritesAtEveryWidth) {
  const uint32_t version = Read(kRevA, kTransmitConfig, 4) & kVersionMask;
  ASSERT_EQ(nic::WriteMacRegister(*model_, kRevA, kTransmitConfig, 4, 0xFFFFFFFFu), nic::kOk);
  EXPECT_EQ(Read(kRevA, kTransmitConfig, 4), version | ~kVersionMask);
  // A one-byte write at 0x43 reaches bits 31 to 24 only. It clears the writable ones there (31, 25
  // and 24), leaving 0x000FFFFF of the writable part set beside the version.
  ASSERT_EQ(nic::WriteMacRegister(*model_, kRevA, kTransmitConfig + 3, 1, 0x00), nic::kOk);
  EXPECT_EQ(Read(kRevA, kTransmitConfig, 4), version | (~kVersionMask & 0x00FFFFFFu));
  ASSERT_EQ(nic::WriteMacRegister(*model_, kRevA, kTransmitConfig, 4, 0), nic::kOk);
  EXPECT_EQ(Read(kRevA, kTransmitConfig, 4), version);
}

TEST_F(NicRegisterFileTest, PlainRegistersHoldWritesAndUnalignedAccessesSpanDwords) {
  // Starting at 0x0E, the bytes D4 C3 land in the dword at 0x0C and B2 A1 in the one at 0x10. The
  // neighbouring bytes at 0x0C must stay zero.
  ASSERT_EQ(nic::WriteMacRegister(*model_, kRevB, 0x0E, 4, 0xA1B2C3D4u), nic::kOk);
  EXPECT_EQ(Read(kRevB, 0x0E, 2), 0xC3D4u);
  EXPECT_EQ(Read(kRevB, 0x0E, 4), 0xA1B2C3D4u);
  EXPECT_EQ(Read(kRevB, 0x0C, 2), 0u);
  ASSERT_EQ(nic::WriteMacRegister(*model_, kRevB, 0x3E, 4, 0xA1B2C3D4u), nic::kOk);
  // The upper half of the transmit configuration register was not touched.
  EXPECT_EQ(Read(kRevB, 0x40, 4) & kVersionMask, model_->adapters[kRevB].config.chip->versionBits);
  // 0xFC is the highest offset that takes four bytes; the top byte, 0x01, ends up at 0xFF.
  ASSERT_EQ(nic::WriteMacRegister(*model_, kRevB, 0xFC, 4, 0x01020304u), nic::kOk);
  EXPECT_EQ(Read(kRevB, 0xFF, 1), 0x01u);
}

TEST_F(NicRegisterFileTest, AccessesOutsideTheFileOrOfOddWidthAreRefused) {
  struct Case {
    uint32_t offset;
    uint32_t width;
  };
  // Offset 0xFFFFFFFF with width 4 wraps to 3 in 32-bit arithmetic, so a bounds check on the plain
  // sum would let it through.
  for (const Case& c : {Case{0xFF, 2}, Case{0xFD, 4}, Case{0x100, 1}, Case{0xFFFFFFFFu, 4}, Case{0x10, 3},
                        Case{0x10, 0}, Case{0x10, 8}}) {
    SCOPED_TRACE(c.offset);
    uint32_t value = kSentinel;
    EXPECT_EQ(nic::ReadMacRegister(*model_, kRevA, c.offset, c.width, &value), nic::kErrorInvalidParameter);
    EXPECT_EQ(value, kSentinel);
    EXPECT_EQ(nic::WriteMacRegister(*model_, kRevA, c.offset, c.width, 0), nic::kErrorInvalidParameter);
  }
  uint32_t value = kSentinel;
  // A configured adapter without a chip gives "not supported", while index 3, equal to
  // adapterCount, is an invalid parameter.
  EXPECT_EQ(nic::ReadMacRegister(*model_, kTeam, 0, 4, &value), nic::kErrorNotSupported);
  EXPECT_EQ(nic::ReadMacRegister(*model_, 3, 0, 4, &value), nic::kErrorInvalidParameter);
  EXPECT_EQ(value, kSentinel);
}

TEST_F(NicRegisterFileTest, RegistersAreResetWhenTheCardComesBack) {
  // Zeroing the address first makes the final read meaningful: the configured bytes can only be
  // back if the return of the card reloaded them.
  ASSERT_EQ(nic::WriteMacRegister(*model_, kRevA, 0x00, 4, 0), nic::kOk);
  ASSERT_EQ(nic::SetAdapterPresent(*model_, kRevA, false), nic::kOk);
  uint32_t value = kSentinel;
  EXPECT_EQ(nic::ReadMacRegister(*model_, kRevA, 0x00, 4, &value), nic::kErrorDeviceNotConnected);
  ASSERT_EQ(nic::SetAdapterPresent(*model_, kRevA, true), nic::kOk);
  EXPECT_EQ(Read(kRevA, 0x00, 4), 0x112E7D00u);
}

// AdvanceTime takes an absolute time, not a step: 200 after 500 changes nothing. Configure leaves
// the clock alone too, so deadlines taken from nowMs need no allowance for a reset.
TEST(NicClockTest, TimeOnlyMovesForward) {
  auto model = std::make_unique<nic::DeviceModel>();
  nic::AdvanceTime(*model, 500);
  EXPECT_EQ(model->nowMs, 500u);
  nic::AdvanceTime(*model, 200);
  EXPECT_EQ(model->nowMs, 500u);
  auto config = std::make_unique<nic::DriverConfig>();
  nic::Configure(*model, *config);
  EXPECT_EQ(model->nowMs, 500u);
}

}  // namespace
