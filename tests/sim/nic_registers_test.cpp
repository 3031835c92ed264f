// The device model's register spaces: read-only and write-one-to-clear bits,
// the extended-register and MAC OCP windows, the link status, the interrupt
// trigger that finishes later, PCI configuration space and stuck bits.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/nic/device_model.h"
#include "sim/nic/eeprom.h"

namespace {

// Preset in Read, so a read that fails without storing a value yields this number instead of an
// uninitialised one.
constexpr uint32_t kSentinel = 0xdeadbeef;

// Works on adapter 0 of a one-adapter machine. There is no SetUp that configures it: a test has to
// call Build before it uses the other helpers, and may call it again to replace the machine.
class NicRegistersTest : public ::testing::Test {
 protected:
  // One adapter of `chip`; `tune` adjusts its configuration.
  template <typename Tune>
  void Build(const char* chip, Tune tune) {
    auto config = std::make_unique<nic::DriverConfig>();
    config->adapterCount = 1;
    nic::AdapterConfig& adapter = config->adapters[0];
    adapter.chip = nic::FindChipVariant(chip);
    // A misspelt chip name ends Build here, before the row is read through the pointer below. The
    // ASSERT leaves Build, not the test that called it.
    ASSERT_NE(adapter.chip, nullptr) << chip;
    adapter.kind = adapter.chip->kind;
    adapter.present = true;
    // Runs after the defaults are in place, so it can override them, and before nic::Configure, so
    // power-on values already reflect its changes.
    tune(adapter);
    nic::Configure(*model_, *config);
  }
  void Build(const char* chip) {
    Build(chip, [](nic::AdapterConfig&) {});
  }

  // Goes through the model's register access rather than its byte array, so windows, stuck bits
  // and side effects of a read apply. Offsets are in bytes and widths are 1, 2 or 4.
  uint32_t Read(uint32_t offset, uint32_t width) {
    uint32_t value = kSentinel;
    EXPECT_EQ(nic::ReadMacRegister(*model_, 0, offset, width, &value), nic::kOk);
    return value;
  }
  void Write(uint32_t offset, uint32_t width, uint32_t value) {
    EXPECT_EQ(nic::WriteMacRegister(*model_, 0, offset, width, value), nic::kOk);
  }
  // Sends the enable handshake, reads the full 256-byte space and picks the value out of it, low
  // byte first. It therefore leaves diagnostics enabled and works for PCI Express adapters. The
  // caller must keep offset + width within 256.
  uint32_t ReadPci(uint32_t offset, uint32_t width) {
    uint8_t space[256];
    uint32_t written = 0;
    // The first four bytes of the large buffer serve as the signature here and are overwritten by
    // the read that follows.
    EXPECT_EQ(nic::MiniportQueryOid(*model_, 0, 0xFF4A1006, Signature(space), 4, &written), nic::kOk);
    EXPECT_EQ(nic::MiniportQueryOid(*model_, 0, 0xFF4A1001, space, sizeof space, &written), nic::kOk);
    uint32_t value = 0;
    for (uint32_t i = 0; i < width; ++i) value |= static_cast<uint32_t>(space[offset + i]) << (8 * i);
    return value;
  }
  // Packs the offset in byte 0, the width in byte 2 and the value in bytes 4 to 7, low byte first.
  // The result is returned rather than checked, so that tests can also expect a refusal.
  uint32_t WritePci(uint32_t offset, uint32_t width, uint32_t value) {
    uint8_t request[8] = {static_cast<uint8_t>(offset), 0, static_cast<uint8_t>(width), 0};
    for (int i = 0; i < 4; ++i) request[4 + i] = static_cast<uint8_t>(value >> (8 * i));
    uint8_t signature[4];
    uint32_t written = 0;
    EXPECT_EQ(nic::MiniportQueryOid(*model_, 0, 0xFF4A1006, Signature(signature), 4, &written), nic::kOk);
    return nic::MiniportQueryOid(*model_, 0, 0xFF4A4007, request, sizeof request, &written);
  }
  // Takes the signature from the configured model, so Build must have run. It returns its
  // argument, which lets a call fill the buffer inside the argument list.
  uint8_t* Signature(uint8_t* bytes) {
    const uint32_t signature = model_->driverConfig.diagEnableSignature;
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(signature >> (8 * i));
    return bytes;
  }

  std::unique_ptr<nic::DeviceModel> model_ = std::make_unique<nic::DeviceModel>();
};

// Writes ones and then zeros, and expects the read-only bits to keep their first value both times.
// For the top byte of the version bits the mask is 0x7C, so after writing 0xFF the other bits,
// 0x83, read as ones, and after writing 0 they read as zeros.
TEST_F(NicRegistersTest, ReadOnlyBitsKeepTheirPowerOnValueAtEveryWidth) {
  struct Case {
    const char* what;
    const char* chip;
    uint32_t offset;
    uint32_t width;
    uint32_t readOnlyMask;  // bits of the access that ignore writes
  };
  const Case kCases[] = {
      {"version bits", "rev-b", 0x40, 4, 0x7CF00000u},
      {"version bits, top byte", "rev-b", 0x43, 1, 0x7Cu},
      {"version bits, upper half", "rev-d", 0x42, 2, 0x7CF0u},
      {"93C56 strap", "rev-d", 0x44, 1, 0x40u},
      {"93C46 strap", "rev-a", 0x44, 4, 0x40u},
      {"chip configuration byte", "v2c0-1-f1", 0xF1, 1, 0xFFu},
      {"chip configuration byte in its dword", "v2c0-1-f1", 0xF0, 4, 0x0000FF00u},
      {"link status", "rev-b", 0x6C, 1, 0xFFu},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Build(c.chip);
    const uint32_t before = Read(c.offset, c.width);
    // Width 4 is handled apart because shifting a 32-bit 1 by 32 is undefined. For width 2 the
    // formula gives 0xFFFF.
    const uint32_t all = c.width == 4 ? 0xFFFFFFFFu : (1u << (8 * c.width)) - 1;
    Write(c.offset, c.width, all);
    EXPECT_EQ(Read(c.offset, c.width), (before & c.readOnlyMask) | (all & ~c.readOnlyMask));
    Write(c.offset, c.width, 0);
    EXPECT_EQ(Read(c.offset, c.width), before & c.readOnlyMask);
  }
}

// The mask limits the comparison to bits the chip row determines. Other bits of the same register
// may hold different power-on values without failing the test.
TEST_F(NicRegistersTest, PowerOnValuesComeFromTheChipRow) {
  struct Case {
    const char* chip;
    uint32_t offset;
    uint32_t width;
    uint32_t mask;
    uint32_t expected;
  };
  const Case kCases[] = {
      {"v2c0-1-f1", 0xF1, 1, 0xFF, 0x01}, {"v2c0-1", 0xF1, 1, 0xFF, 0x00},   {"rev-d", 0x44, 1, 0x40, 0x40},
      {"rev-a", 0x44, 1, 0x40, 0x00},     {"v540-0", 0x40, 4, 0x7CF00000u, 0x54000000u},
      {"v348-6", 0x40, 4, 0x7CF00000u, 0x34E00000u},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.chip);
    Build(c.chip);
    EXPECT_EQ(Read(c.offset, c.width) & c.mask, c.expected);
  }
  // An explicit setting in the adapter configuration wins over the chip row: the same chip reads
  // 0x00 at 0xF1 in the table above and 0x01 here.
  Build("v2c0-1", [](nic::AdapterConfig& a) {
    a.registerF1Set = true;
    a.registerF1 = 0x01;
  });
  EXPECT_EQ(Read(0xF1, 1), 0x01u);
}

// Bit 17 lies in the same dword as the version bits but outside their mask 0x7CF00000, so a write
// must take effect there while its neighbours hold.
TEST_F(NicRegistersTest, LoopbackBitOfTheTransmitConfigurationIsWritable) {
  Build("rev-b");
  const uint32_t before = Read(0x40, 4);
  Write(0x40, 4, before | 0x00020000u);
  EXPECT_EQ(Read(0x40, 4), before | 0x00020000u);
  Write(0x40, 4, before & ~0x00020000u);
  EXPECT_EQ(Read(0x40, 4), before & ~0x00020000u);
}

// The status byte combines 0x01 for full duplex, 0x02 for link, and 0x04, 0x08 or 0x10 for 10, 100
// or 1000 Mbit/s. A gigabit link gives 0x10 + 0x02 + 0x01 = 0x13. A speed of 0 means the chip's
// own maximum, and a 10/100 chip set to 1000 settles at 100.
TEST_F(NicRegistersTest, LinkStatusFollowsTheLinkAndTheChipsSpeedClass) {
  struct Case {
    const char* what;
    const char* chip;
    bool down;
    uint16_t speed;
    bool half;
    uint32_t expected;
  };
  const Case kCases[] = {
      {"gigabit chip, default link", "rev-b", false, 0, false, 0x13},
      {"10/100 chip, default link", "rev-c", false, 0, false, 0x0B},
      {"10/100 chip cannot reach 1000", "v348-0", false, 1000, false, 0x0B},
      {"10 Mbit/s half duplex", "rev-d", false, 10, true, 0x06},
      {"100 Mbit/s full duplex", "rev-d", false, 100, false, 0x0B},
      {"no link", "rev-b", true, 0, false, 0x00},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Build(c.chip, [&](nic::AdapterConfig& a) {
      a.linkDown = c.down;
      a.linkSpeedMbps = c.speed;
      a.halfDuplex = c.half;
    });
    EXPECT_EQ(Read(0x6C, 1), c.expected);
  }
}

TEST_F(NicRegistersTest, InterruptStatusClearsWhereOnesAreWrittenAndMaskIsPlain) {
  Build("rev-b");
  // Mask every source off so that status bits stay visible.
  Write(0x3C, 2, 0x0000);
  // The status bits are put straight into the register bytes, since a write through the register
  // interface can clear them but not set them. Together the two bytes read as 0x8125.
  model_->adapters[0].macRegisters[0x3E] = 0x25;
  model_->adapters[0].macRegisters[0x3F] = 0x81;
  struct Step {
    uint32_t offset;
    uint32_t width;
    uint32_t value;
    uint32_t status;  // 0x3E afterwards
    uint32_t mask;    // 0x3C afterwards
  };
  // The steps build on one another. From 0x8125, writing 0x0001 leaves 0x8124, and 0x80 to the
  // upper byte leaves 0x0124. The last step is a dword at 0x3C whose upper half, 0x0024, falls on
  // the status and leaves 0x0100.
  const Step kSteps[] = {
      {0x3E, 2, 0x0001, 0x8124, 0x0000},      // one bit cleared
      {0x3E, 1, 0x00, 0x8124, 0x0000},        // zeros clear nothing
      {0x3F, 1, 0x80, 0x0124, 0x0000},        // the upper byte on its own
      {0x3C, 2, 0x0000, 0x0124, 0x0000},      // a mask write leaves the status alone
      {0x3C, 4, 0x00240000, 0x0100, 0x0000},  // a dword write clears and writes the mask (0)
  };
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.offset);
    Write(s.offset, s.width, s.value);
    EXPECT_EQ(Read(0x3E, 2), s.status);
    EXPECT_EQ(Read(0x3C, 2), s.mask);
  }
}

// The trigger register depends on the chip family. Writing the other family's offset just stores
// the byte, which the first 200 ms without an interrupt confirm. The right one reads back 0 at
// once and delivers its interrupt 1 ms later.
TEST_F(NicRegistersTest, TriggerRequestsAnInterruptThatArrivesLaterAtTheFamilysRegister) {
  struct Case {
    const char* chip;
    uint32_t trigger;
    uint32_t other;  // the other family's trigger: a plain register here
  };
  for (const Case& c : {Case{"rev-b", 0x38, 0xFF}, Case{"rev-c", 0xFF, 0x38}}) {
    SCOPED_TRACE(c.chip);
    Build(c.chip);
    // AdvanceTime takes an absolute time, and the second pass begins where the first one stopped,
    // so the times below are counted from this value.
    const uint64_t start = model_->nowMs;  // Configure leaves the time as it is
    Write(c.other, 1, 0x01);
    EXPECT_EQ(Read(c.other, 1), 0x01u);
    nic::AdvanceTime(*model_, start + 200);
    EXPECT_EQ(model_->adapters[0].spaces.interruptCount, 0u);

    Write(c.trigger, 1, 0x01);
    EXPECT_EQ(Read(c.trigger, 1), 0x00u);
    EXPECT_EQ(nic::NextEventMs(*model_), start + 201);
    EXPECT_EQ(model_->adapters[0].spaces.interruptCount, 0u);  // not yet
    nic::AdvanceTime(*model_, start + 201);
    EXPECT_EQ(model_->adapters[0].spaces.interruptCount, 1u);
    EXPECT_EQ(Read(0x3E, 2) & 0x0100u, 0u);  // the service routine acknowledged it
    EXPECT_EQ(nic::NextEventMs(*model_), nic::kNoEvent);
  }
}

// With the mask at 0 the software interrupt sets status bit 0x0100 but is not counted. Unmasking
// delivers it during the register write itself, without time moving on, and the service routine
// then clears the status.
TEST_F(NicRegistersTest, MaskedSoftwareInterruptWaitsInTheStatusUntilUnmasked) {
  Build("rev-b");
  Write(0x3C, 2, 0x0000);
  Write(0x38, 1, 0x01);
  nic::AdvanceTime(*model_, 5);
  EXPECT_EQ(model_->adapters[0].spaces.interruptCount, 0u);
  EXPECT_EQ(Read(0x3E, 2), 0x0100u);
  Write(0x3C, 2, 0x0100);
  EXPECT_EQ(model_->adapters[0].spaces.interruptCount, 1u);
  EXPECT_EQ(Read(0x3E, 2), 0x0000u);
}

// In the command at 0x74 the low 12 bits are the address, bits 12 to 15 enable one byte lane each,
// and bit 31 selects a write. 0x8000F1B0 thus writes the four bytes at 0x1B0.
TEST_F(NicRegistersTest, ExtendedRegisterWindowReadsAndWritesByByteEnables) {
  Build("rev-d");
  // Write through the window: data first, then the command with bit 31.
  Write(0x70, 4, 0xCAFEED03u);
  Write(0x74, 4, 0x8000F1B0u);
  // Clears the data register, so that the value read next must have come from the extended
  // register and not from the earlier write.
  Write(0x70, 4, 0);
  Write(0x74, 4, 0x0000F1B0u);
  EXPECT_EQ(Read(0x70, 4), 0xCAFEED03u);
  // Byte enables select the lanes.
  Write(0x74, 4, 0x000031B0u);
  EXPECT_EQ(Read(0x70, 4), 0x0000ED03u);
  Write(0x70, 4, 0x11223344u);
  // Lane mask 0xC covers the two upper bytes. 0x11223344 therefore changes only the 0xCAFE half,
  // and the full read gives 0x1122ED03.
  Write(0x74, 4, 0x8000C1B0u);
  Write(0x74, 4, 0x0000F1B0u);
  EXPECT_EQ(Read(0x70, 4), 0x1122ED03u);
  // The write flag does not stay in the command register.
  EXPECT_EQ(Read(0x74, 4), 0x0000F1B0u);
  // The extended-register write OID reaches the same store.
  uint8_t signature[4];
  uint32_t written = 0;
  ASSERT_EQ(nic::MiniportQueryOid(*model_, 0, 0xFF4A1006, Signature(signature), 4, &written), nic::kOk);
  // Address 0x01B0 in two bytes, then the value 1 in four, both low byte first. Reading it back
  // through the window shows that the two paths share their storage.
  uint8_t request[6] = {0xB0, 0x01, 0x01, 0x00, 0x00, 0x00};
  ASSERT_EQ(nic::MiniportQueryOid(*model_, 0, 0xFF4A401D, request, sizeof request, &written), nic::kOk);
  Write(0x74, 4, 0x0000F1B0u);
  EXPECT_EQ(Read(0x70, 4), 0x00000001u);
  // Address 0x1000 is the first one that 12 address bits cannot express, and the OID refuses it.
  uint8_t outside[6] = {0x00, 0x10, 0, 0, 0, 0};
  EXPECT_EQ(nic::MiniportQueryOid(*model_, 0, 0xFF4A401D, outside, sizeof outside, &written),
            nic::kErrorInvalidParameter);
}

TEST_F(NicRegistersTest, MacOcpWindowBringsTheRegisterIntoTheLowHalf) {
  struct Case {
    const char* chip;
    bool eepromFitted;
    uint32_t address;
    uint32_t value;
  };
  // 0xDC00 reports a missing EEPROM on the chips that can run without one.
  for (const Case& c : {Case{"rev-c", false, 0xDC00, 12}, Case{"rev-c", true, 0xDC00, 0},
                        Case{"rev-b", false, 0xDC00, 0}, Case{"v540-0-4a60", false, 0xDC00, 12},
                        Case{"rev-c", false, 0xDC02, 0}}) {
    SCOPED_TRACE(c.chip);
    Build(c.chip, [&](nic::AdapterConfig& a) {
      a.eeprom.kind = c.eepromFitted ? nic::EepromKind::Present : nic::EepromKind::Absent;
    });
    // The upper half selects the register by its address divided by 2, and the low half is
    // replaced by the register's content. For 0xDC00 the write is 0x6E00FFFF, and with the value
    // 12 it reads back as 0x6E00000C.
    Write(0xB0, 4, (c.address / 2) << 16 | 0xFFFF);
    EXPECT_EQ(Read(0xB0, 4), (c.address / 2) << 16 | c.value);
  }
}

TEST_F(NicRegistersTest, PciConfigurationIdsAreReadOnlyAndLinkControlTakesItsBits) {
  Build("rev-d");
  const nic::ChipVariant* chip = model_->adapters[0].config.chip;
  EXPECT_EQ(ReadPci(0x00, 2), chip->pciVendorId);
  EXPECT_EQ(ReadPci(0x02, 2), chip->pciDeviceId);
  EXPECT_EQ(ReadPci(0x2E, 2), chip->pciSubsystemId);
  EXPECT_EQ(ReadPci(0x34, 1), 0x40u);
  EXPECT_EQ(ReadPci(0x40, 1), 0x10u);  // the PCI Express capability
  struct Case {
    const char* what;
    uint32_t offset;
    uint32_t width;
    uint32_t value;
    uint32_t expected;
  };
  // The expected values show which bits take a write. Link control keeps 0x03DB of 0xFFFF, with
  // bit 5, retrain, reading 0. The memory BAR answers 0xFFFFF004 to all ones: the lowest address
  // bit that sticks is bit 12, which means a size of 4096 bytes, and the 4 marks a 64-bit BAR.
  const Case kCases[] = {
      {"ids", 0x00, 4, 0x12345678u, 0x4A407D2Eu},
      {"revision and class", 0x08, 4, 0xFFFFFFFFu, 0x02000000u | chip->pciRevision},
      {"link control: ASPM and clock PM, retrain reads 0", 0x50, 2, 0xFFFF, 0x03DB},
      {"link status is read-only", 0x52, 2, 0x0000, 0x1011},
      {"memory BAR takes its size", 0x18, 4, 0xFFFFFFFFu, 0xFFFFF004u},
      {"interrupt line", 0x3C, 1, 0x0B, 0x0B},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WritePci(c.offset, c.width, c.value), nic::kOk);
    EXPECT_EQ(ReadPci(c.offset, c.width), c.expected);
  }
  // Status error bits clear where ones are written.
  model_->adapters[0].spaces.pciConfig[0x07] = 0xC0;
  EXPECT_EQ(WritePci(0x06, 2, 0x4000), nic::kOk);
  EXPECT_EQ(ReadPci(0x06, 2), 0x8010u);
  // Four bytes from 0xFE would end past the 256-byte space, and a width of 3 is no valid access.
  // Both are refused.
  EXPECT_EQ(WritePci(0xFE, 4, 0), nic::kErrorInvalidParameter);
  EXPECT_EQ(WritePci(0x10, 3, 0), nic::kErrorInvalidParameter);
}

TEST_F(NicRegistersTest, LinkDisableInLinkControlTakesTheLinkDown) {
  Build("rev-b");
  EXPECT_EQ(Read(0x6C, 1) & 0x02u, 0x02u);
  // Bit 4 of link control disables the link; 0x0040 is written along with it and stays set when
  // the link is enabled again below.
  ASSERT_EQ(WritePci(0x50, 2, 0x0050), nic::kOk);
  EXPECT_EQ(Read(0x6C, 1), 0u);
  // The PHY's link is down with it, and clearing the bit renegotiates.
  uint16_t bmsr = 0;
  // PHY register 1 is the basic mode status, where bit 2 reports the link. The MAC's status byte
  // and the PHY have to agree.
  ASSERT_TRUE(nic::PhyReadRegister(*model_, model_->adapters[0], 1, &bmsr));
  EXPECT_EQ(bmsr & 0x0004u, 0u);
  // A full negotiation time passes with the link disabled, so a negotiation still running from
  // before would have brought it up by now.
  nic::AdvanceTime(*model_, model_->nowMs + nic::kDefaultAutonegMs);
  EXPECT_EQ(Read(0x6C, 1), 0u) << "held down while disabled";
  ASSERT_EQ(WritePci(0x50, 2, 0x0040), nic::kOk);
  EXPECT_EQ(Read(0x6C, 1), 0u);
  // After the bit is cleared the link needs the whole negotiation time again. It is still down 1
  // ms before the end and up at the end, which fixes the delay exactly.
  nic::AdvanceTime(*model_, model_->nowMs + nic::kDefaultAutonegMs - 1);
  EXPECT_EQ(Read(0x6C, 1), 0u);
  nic::AdvanceTime(*model_, model_->nowMs + 1);
  EXPECT_EQ(Read(0x6C, 1), 0x13u);
}

TEST_F(NicRegistersTest, StuckBitsHoldWhateverIsWrittenOrReset) {
  Build("rev-b", [](nic::AdapterConfig& a) {
    a.stuckCount = 2;
    // A stuck entry names the space, the offset, the mask of stuck bits and their value. Here bits
    // 16 to 23 of the dword at 0x08 hold 0x5A, so writing all ones reads back as 0xFF5AFFFF.
    a.stuck[0] = nic::StuckRegister{nic::kStuckSpaceMac, 0x08, 0x00FF0000u, 0x005A0000u};
    a.stuck[1] = nic::StuckRegister{nic::kStuckSpacePci, 0x00, 0xFFFF0000u, 0x00000000u};
  });
  EXPECT_EQ(Read(0x08, 4), 0x005A0000u);
  Write(0x08, 4, 0xFFFFFFFFu);
  EXPECT_EQ(Read(0x08, 4), 0xFF5AFFFFu);
  EXPECT_EQ(Read(0x0A, 1), 0x5Au);
  // The second entry holds the upper half of PCI dword 0 at zero. The device id reads 0 while the
  // vendor id in the lower half is untouched.
  EXPECT_EQ(ReadPci(0x02, 2), 0u);
  EXPECT_EQ(ReadPci(0x00, 2), 0x7D2Eu);
}

// On a USB adapter 0x74 and 0xB0 take writes like plain registers. The value written to 0xB0 would
// select a register on the other family, but here it comes back as it was stored.
TEST_F(NicRegistersTest, UsbAdaptersHaveNoWindowsAndNoPciSpace) {
  Build("usb-a");
  Write(0x74, 4, 0x0000F1B0u);
  Write(0xB0, 4, 0x6E000000u);
  EXPECT_EQ(Read(0xB0, 4), 0x6E000000u);  // plain storage
  uint8_t signature[4];
  uint32_t written = 0;
  // The handshake is done with the USB enable OID first, so the refusal of the PCI read below is
  // due to the kind of adapter and not to locked diagnostics.
  ASSERT_EQ(nic::MiniportQueryOid(*model_, 0, 0xFF4A2001, Signature(signature), 4, &written), nic::kOk);
  uint8_t space[256];
  EXPECT_EQ(nic::MiniportQueryOid(*model_, 0, 0xFF4A1001, space, sizeof space, &written), nic::kErrorNotSupported);
}

TEST_F(NicRegistersTest, RegisterOidsRefuseShortOrBadRequestsWithoutAnswering) {
  struct Case {
    const char* what;
    const char* chip;
    uint32_t oid;
    std::vector<uint8_t> request;
    uint32_t error;
  };
  // The rows hit different limits: a request that is too short, a width that does not exist, an
  // access that runs past its space (0xFE + 4 is beyond 0x100), and an OID of the other family. A
  // short buffer gives kErrorInsufficientBuffer, a bad field kErrorInvalidParameter.
  const Case kCases[] = {
      {"MAC read, 7 bytes", "rev-b", 0xFF4A400A, {0x40, 0, 4, 0, 0, 0, 0}, nic::kErrorInsufficientBuffer},
      {"MAC read, width 3", "rev-b", 0xFF4A400A, {0x40, 0, 3, 0, 0, 0, 0, 0}, nic::kErrorInvalidParameter},
      {"MAC read past the file", "rev-b", 0xFF4A400A, {0xFE, 0, 4, 0, 0, 0, 0, 0}, nic::kErrorInvalidParameter},
      {"MAC write, width 8", "rev-b", 0xFF4A4005, {0x40, 0, 8, 0, 0, 0, 0, 0}, nic::kErrorInvalidParameter},
      {"PCI write past the space", "rev-b", 0xFF4A4007, {0xFF, 0, 2, 0, 0, 0, 0, 0}, nic::kErrorInvalidParameter},
      {"extended write, 5 bytes", "rev-b", 0xFF4A401D, {0xB0, 1, 0, 0, 0}, nic::kErrorInsufficientBuffer},
      {"register block, 455 bytes", "rev-b", 0xFF4A4019, std::vector<uint8_t>(455), nic::kErrorInsufficientBuffer},
      {"USB register past its space", "usb-a", 0xFF4A2014, {0xFF, 0, 2, 0, 0, 0, 0, 0}, nic::kErrorInvalidParameter},
      {"direct read of 65 bytes", "usb-a", 0xFF4A2016,
       [] {
         // A 70-byte block whose length field, byte 2, asks for 65 bytes. The buffer is long
         // enough for that, so it is the length that gets refused.
         std::vector<uint8_t> block(70);
         block[2] = 65;
         return block;
       }(),
       nic::kErrorInvalidParameter},
      {"USB family on PCI Express", "rev-b", 0xFF4A2003, {0x40, 0, 4, 0, 0, 0, 0, 0}, nic::kErrorNotSupported},
      {"PCI Express family on USB", "usb-a", 0xFF4A400A, {0x40, 0, 4, 0, 0, 0, 0, 0}, nic::kErrorNotSupported},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Build(c.chip);
    uint8_t signature[4];
    uint32_t written = 0;
    // Each family has its own enable OID. Without a successful handshake the vendor OIDs would
    // fail for that reason, and the request checks would not be reached.
    const uint32_t enable = model_->adapters[0].config.kind == nic::AdapterKind::Usb ? 0xFF4A2001 : 0xFF4A1006;
    ASSERT_EQ(nic::MiniportQueryOid(*model_, 0, enable, Signature(signature), 4, &written), nic::kOk);
    std::vector<uint8_t> data = c.request;
    // A count other than 0, so the check below shows that a refused request resets it.
    written = 99;
    EXPECT_EQ(nic::MiniportQueryOid(*model_, 0, c.oid, data.data(), static_cast<uint32_t>(data.size()), &written),
              c.error);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(data, c.request) << "a refused request answers nothing";
  }
}

// The answer is in units of 100 bit/s: 1000 Mbit/s gives 10000000 and 100 Mbit/s gives 1000000. A
// link that is down reports 0, not the configured speed. This is a standard OID and needs no
// handshake.
TEST_F(NicRegistersTest, LinkSpeedOidFollowsTheLink) {
  struct Case {
    bool down;
    uint16_t speed;
    uint32_t expected;  // units of 100 bit/s
  };
  for (const Case& c : {Case{false, 0, 10000000u}, Case{false, 100, 1000000u}, Case{true, 0, 0u}}) {
    SCOPED_TRACE(c.speed);
    Build("rev-b", [&](nic::AdapterConfig& a) {
      a.linkDown = c.down;
      a.linkSpeedMbps = c.speed;
    });
    uint8_t answer[4] = {};
    uint32_t written = 0;
    ASSERT_EQ(nic::MiniportQueryOid(*model_, 0, 0x00010107, answer, 4, &written), nic::kOk);
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(static_cast<uint32_t>(answer[0] | answer[1] << 8 | answer[2] << 16 | answer[3] << 24), c.expected);
  }
}

}  // namespace
