// The device model's configuration EEPROM and USB adapter operations: the
// contents a programmed part holds, the 93Cx6 serial protocol behind MAC
// register 0x50, the word requests of both system generations reaching the
// same store, and the USB programming mode.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "channel/driver_contract.h"
#include "sim/nic/device_model.h"
#include "sim/nic/eeprom.h"
#include "sim/nic/usb_adapter.h"

namespace {

namespace dc = driver_contract;

constexpr uint32_t kCommand = 0x50;
// Programming mode (0x80) together with chip select (0x08). Both must stay set through a whole
// command, so the helpers below OR the clock and data bits into this value.
constexpr uint8_t kProgramSelect = 0x88;
constexpr uint8_t kClock = 0x04;
constexpr uint8_t kDataIn = 0x02;

// The chip string is the key passed to FindChipVariant, and a test's adapter number is the
// position in the list given to Build.
struct AdapterSetup {
  const char* chip;
  nic::EepromKind eeprom;
};

// Drives the modelled EEPROM the way a driver would, by bit-banging register 0x50, and compares
// the result with the model's own state. GoogleTest constructs a new fixture for each test, so
// stored words and protocol state never carry over from one test to another.
class NicEepromTest : public ::testing::Test {
 protected:
  // Must run before any other helper, since they index adapters that Configure sets up. Chip names
  // have to be known to FindChipVariant, because its result is dereferenced straight away.
  void Build(const std::vector<AdapterSetup>& adapters) {
    auto config = std::make_unique<nic::DriverConfig>();
    config->adapterCount = static_cast<uint32_t>(adapters.size());
    config->diagEnableSignature = dc::kDefaultDiagEnableSignature;
    for (size_t i = 0; i < adapters.size(); ++i) {
      nic::AdapterConfig& adapter = config->adapters[i];
      adapter.chip = nic::FindChipVariant(adapters[i].chip);
      adapter.kind = adapter.chip->kind;
      // The last byte differs per adapter (0x50, 0x51, 0x52), so a word taken from the wrong
      // adapter shows up. The EEPROM holds these bytes in pairs, low byte first: 00 E0 becomes
      // 0xE000, 4C 12 becomes 0x124C and 34 50 becomes 0x5034.
      const uint8_t mac[6] = {0x00, 0xE0, 0x4C, 0x12, 0x34, static_cast<uint8_t>(0x50 + i)};
      for (int b = 0; b < 6; ++b) adapter.mac[b] = mac[b];
      adapter.present = true;
      adapter.eeprom.kind = adapters[i].eeprom;
    }
    nic::Configure(*model_, *config);
  }

  // Returns the live state, not a copy, so tests can change words and configuration through it.
  nic::AdapterState& State(uint32_t adapter) { return model_->adapters[adapter]; }

  // Uses EXPECT because GoogleTest's ASSERT macros need a function returning void. The 0xdeadbeef
  // seed makes a value the model never filled in easy to recognise.
  uint32_t Reg(uint32_t adapter, uint32_t offset, uint32_t width = 1) {
    uint32_t value = 0xdeadbeef;
    EXPECT_EQ(nic::ReadMacRegister(*model_, adapter, offset, width, &value), nic::kOk);
    return value;
  }
  // A failing ASSERT here returns from this helper alone; the calling test carries on and is still
  // reported as failed.
  void Put(uint32_t adapter, uint8_t value) {
    ASSERT_EQ(nic::WriteMacRegister(*model_, adapter, kCommand, 1, value), nic::kOk);
  }
  // One bit into the part: data, clock up, clock down.
  void Bit(uint32_t adapter, bool bit) {
    // The data bit is held through all three writes, so it is already stable when the clock rises
    // and does not change until the clock is low again.
    const uint8_t base = static_cast<uint8_t>(kProgramSelect | (bit ? kDataIn : 0));
    Put(adapter, base);
    Put(adapter, base | kClock);
    Put(adapter, base);
  }
  // Sends the lowest count bits, highest first: value 6 with count 3 goes out as 1, 1, 0. The
  // test-then-decrement loop ends correctly at zero although i is unsigned.
  void Bits(uint32_t adapter, uint32_t value, uint32_t count) {
    for (uint32_t i = count; i-- > 0;) Bit(adapter, ((value >> i) & 1) != 0);
  }
  // Start bit, opcode, address as the chip's strap says.
  void Command(uint32_t adapter, uint32_t opcode, uint32_t address) {
    // Selects the chip with the clock low before the first bit. Chip select is still up on return,
    // so the caller can clock data in or out and must then write 0x00 to end the command.
    Put(adapter, kProgramSelect);
    // The 4 is the start bit in front of the two opcode bits: read, opcode 2, goes out as 110 and
    // write, opcode 1, as 101.
    Bits(adapter, 4 | opcode, 3);
    Bits(adapter, address, State(adapter).eeprom.addressBits);
  }
  bool DataOut(uint32_t adapter) { return (Reg(adapter, kCommand) & 1) != 0; }
  // Samples the data line while the clock is high, after the rising edge that shifts the next bit
  // out. Chip select is left up, so a second call continues with the following word.
  uint16_t ClockOutWord(uint32_t adapter) {
    uint16_t word = 0;
    for (int i = 0; i < 16; ++i) {
      Put(adapter, kProgramSelect | kClock);
      word = static_cast<uint16_t>(word << 1 | (DataOut(adapter) ? 1 : 0));
      Put(adapter, kProgramSelect);
    }
    return word;
  }
  // Needs a fitted part: the data line must be low once the last address bit is in. Tests of an
  // absent part call Command and ClockOutWord themselves, because there the line stays high.
  uint16_t SerialRead(uint32_t adapter, uint32_t address) {
    Command(adapter, 2, address);
    EXPECT_FALSE(DataOut(adapter)) << "the dummy zero precedes D15";
    const uint16_t word = ClockOutWord(adapter);
    Put(adapter, 0x00);
    return word;
  }
  void SerialWrite(uint32_t adapter, uint32_t address, uint16_t value, bool enableFirst) {
    const uint32_t wide = State(adapter).eeprom.addressBits;
    if (enableFirst) {
      // Opcode 0 is told apart by the top two address bits, and 11 means write enable. With 6
      // address bits this sends 0x30, with 8 bits 0xC0. The write to 0x00 that follows ends this
      // command, so the next start bit opens a new one.
      Command(adapter, 0, 3u << (wide - 2));  // EWEN
      Put(adapter, 0x00);
    }
    Command(adapter, 1, address);
    Bits(adapter, value, 16);
    Put(adapter, 0x00);  // chip select falls: the write cycle runs
  }

  std::unique_ptr<nic::DeviceModel> model_ = std::make_unique<nic::DeviceModel>();
};

TEST_F(NicEepromTest, ProgrammedContentsCarrySignatureIdsMacAndChecksum) {
  Build({{"rev-a", nic::EepromKind::Present}, {"rev-b", nic::EepromKind::Present}, {"usb-a", nic::EepromKind::Present}});
  struct Case {
    uint32_t adapter;
    uint32_t words;
    uint32_t strap;  // MAC 0x44 bit 6
  };
  // A 64-word part goes with strap 0 and a 128-word part with 0x40, so both sizes are covered, and
  // both bus types.
  for (const Case& c : {Case{0, 64, 0}, Case{1, 128, 0x40}, Case{2, 128, 0x40}}) {
    SCOPED_TRACE(c.adapter);
    const nic::AdapterState& state = State(c.adapter);
    const nic::ChipVariant* chip = state.config.chip;
    EXPECT_EQ(nic::EepromReadWord(state, 0), 0x4A80);
    EXPECT_EQ(nic::EepromReadWord(state, 1), chip->pciVendorId);
    EXPECT_EQ(nic::EepromReadWord(state, 1), 0x7D2E) << "the second signature word";
    EXPECT_EQ(nic::EepromReadWord(state, 2), chip->pciDeviceId);
    EXPECT_EQ(nic::EepromReadWord(state, 3), chip->pciSubsystemVendorId);
    EXPECT_EQ(nic::EepromReadWord(state, 4), chip->pciSubsystemId);
    EXPECT_EQ(nic::EepromReadWord(state, 7), 0xE000);
    EXPECT_EQ(nic::EepromReadWord(state, 8), 0x124C);
    EXPECT_EQ(nic::EepromReadWord(state, 9), 0x5034 + (c.adapter << 8));
    uint16_t sum = 0;
    // The 16-bit sum wraps, and the words of the whole part, checksum word included, must add up
    // to 0xBABA. Changing any programmed word means the checksum word has to change with it.
    for (uint32_t a = 0; a < c.words; ++a) sum = static_cast<uint16_t>(sum + nic::EepromReadWord(state, a));
    EXPECT_EQ(sum, 0xBABA);
    // The part's size masks the address.
    EXPECT_EQ(nic::EepromReadWord(state, c.words), 0x4A80);
    // An offset of 2 shows that the address really wraps, for example 66 & 63 = 2, rather than
    // every high address falling back to word 0.
    EXPECT_EQ(nic::EepromReadWord(state, c.words + 2), chip->pciDeviceId);
    EXPECT_EQ(Reg(c.adapter, 0x44) & 0x40, c.strap);
    // The strap ignores writes.
    ASSERT_EQ(nic::WriteMacRegister(*model_, c.adapter, 0x44, 1, c.strap ^ 0x40), nic::kOk);
    EXPECT_EQ(Reg(c.adapter, 0x44) & 0x40, c.strap);
  }
}

TEST_F(NicEepromTest, SerialReadsReturnTheStoredWordsMostSignificantBitFirst) {
  Build({{"rev-a", nic::EepromKind::Present}, {"rev-b", nic::EepromKind::Present}});
  // 0x8001 has its outermost bits set, so losing a bit at either end is noticed, but it reads the
  // same in both directions. 0xC3A5 would come back as 0xA5C3 if the bit order were reversed.
  nic::EepromWriteWord(State(0), 0x21, 0x8001);
  nic::EepromWriteWord(State(1), 0x61, 0xC3A5);
  struct Case {
    uint32_t adapter;
    uint32_t address;
  };
  for (const Case& c : {Case{0, 0}, Case{0, 1}, Case{0, 0x21}, Case{0, 0x3F}, Case{1, 0}, Case{1, 0x61},
                        Case{1, 0x7F}, Case{1, 0xE1}}) {
    SCOPED_TRACE(testing::Message() << c.adapter << " @" << c.address);
    EXPECT_EQ(SerialRead(c.adapter, c.address), nic::EepromReadWord(State(c.adapter), c.address));
  }
  // Compares with a literal, since the loop above would also pass if both access paths agreed on a
  // wrong word. 0xE1 & 0x7F is 0x61, where 0xC3A5 was stored.
  EXPECT_EQ(SerialRead(1, 0xE1), 0xC3A5) << "A7 of a 93C56 is masked";
}

TEST_F(NicEepromTest, OpcodeAndAddressTakeThreePlusAddressBitsClockPulses) {
  Build({{"rev-a", nic::EepromKind::Present}, {"rev-b", nic::EepromKind::Present}});
  for (uint32_t adapter : {0u, 1u}) {
    const uint32_t before = State(adapter).eeprom.serial.clockPulses;
    Command(adapter, 2, 0);
    // Three bits for start and opcode plus 6 or 8 address bits give 9 or 11 pulses. The counter is
    // cumulative, hence the difference from the earlier value.
    EXPECT_EQ(State(adapter).eeprom.serial.clockPulses - before, adapter == 0 ? 9u : 11u);
    EXPECT_EQ(State(adapter).eeprom.serial.phase, nic::EepromSerialPhase::ReadOut);
  }
}

TEST_F(NicEepromTest, SequentialReadAndDroppedChipSelectRestartTheProtocol) {
  Build({{"rev-b", nic::EepromKind::Present}});
  Command(0, 2, 0);
  EXPECT_EQ(ClockOutWord(0), 0x4A80);
  // No new command and no second dummy bit: the 17th clock already delivers the top bit of word 1.
  EXPECT_EQ(ClockOutWord(0), 0x7D2E) << "the next word follows";
  Put(0, 0x00);
  // Clock edges outside programming mode reach nothing.
  const uint32_t pulses = State(0).eeprom.serial.clockPulses;
  // The same chip select and clock pattern as a normal pulse, but without 0x80.
  Put(0, 0x08);
  Put(0, 0x0C);
  Put(0, 0x08);
  EXPECT_EQ(State(0).eeprom.serial.clockPulses, pulses);
  // Leading zeros before the start bit are ignored.
  Put(0, kProgramSelect);
  Bit(0, false);
  Bit(0, false);
  // Spelled out instead of calling Command so that the two zeros sit between chip select and the
  // start bit. Here 6 is start plus read, followed by address 2 in 8 bits.
  Bits(0, 6, 3);
  Bits(0, 2, 8);
  EXPECT_FALSE(DataOut(0));
  EXPECT_EQ(ClockOutWord(0), State(0).config.chip->pciDeviceId);
}

TEST_F(NicEepromTest, SerialWritesNeedWriteEnableAndReachTheWordRequests) {
  Build({{"rev-a", nic::EepromKind::Present}, {"rev-b", nic::EepromKind::ReadOnly}, {"rev-b", nic::EepromKind::Blank}});
  struct Case {
    uint32_t adapter;
    bool enable;
    bool lands;
  };
  // Order matters for adapter 0: SerialWrite never sends a write disable, so the case without
  // enable has to come before the one that enables. Adapter 1 shows that a read-only part keeps
  // its word even after an enable.
  for (const Case& c : {Case{0, false, false}, Case{0, true, true}, Case{1, true, false}, Case{2, true, true}}) {
    SCOPED_TRACE(testing::Message() << c.adapter << (c.enable ? " enabled" : ""));
    const uint16_t before = nic::EepromReadWord(State(c.adapter), 0x30);
    SerialWrite(c.adapter, 0x30, 0x5AC3, c.enable);
    EXPECT_EQ(nic::EepromReadWord(State(c.adapter), 0x30), c.lands ? 0x5AC3 : before);
    EXPECT_EQ(SerialRead(c.adapter, 0x30), c.lands ? 0x5AC3 : before);
  }
  EXPECT_EQ(nic::EepromReadWord(State(2), 0x31), 0xFFFF) << "a blank part is erased";
}

TEST_F(NicEepromTest, AbsentPartFloatsHighAndChipsWithAStrapSayNoPartThroughOcp) {
  Build({{"rev-c", nic::EepromKind::Absent}, {"rev-b", nic::EepromKind::Absent}, {"rev-c", nic::EepromKind::Present}});
  struct Case {
    uint32_t adapter;
    uint32_t ocp;  // MAC OCP 0xDC00 after the 0xB0 command
  };
  for (const Case& c : {Case{0, 12}, Case{1, 0}, Case{2, 0}}) {
    SCOPED_TRACE(c.adapter);
    // The upper half of the register takes the OCP address divided by two, 0xDC00 / 2 = 0x6E00,
    // and the answer is read back from the lower 16 bits. Of the three adapters, just the rev-c
    // chip without a part answers 12.
    ASSERT_EQ(nic::WriteMacRegister(*model_, c.adapter, 0xB0, 4, (0xDC00u / 2) << 16), nic::kOk);
    EXPECT_EQ(Reg(c.adapter, 0xB0, 4) & 0xFFFF, c.ocp);
  }
  for (uint32_t adapter : {0u, 1u}) {
    EXPECT_EQ(nic::EepromReadWord(State(adapter), 0), 0xFFFF);
    // A write to a missing part is dropped without an error, and the next read still gives 0xFFFF.
    nic::EepromWriteWord(State(adapter), 0, 0x1234);
    EXPECT_EQ(nic::EepromReadWord(State(adapter), 0), 0xFFFF);
    Command(adapter, 2, 0);
    EXPECT_TRUE(DataOut(adapter)) << "no dummy zero without a part";
    EXPECT_EQ(ClockOutWord(adapter), 0xFFFF);
    Put(adapter, 0);
  }
}

TEST_F(NicEepromTest, WordsSurviveResetsWhileTheSerialPortStartsOver) {
  Build({{"rev-b", nic::EepromKind::Present}});
  nic::EepromWriteWord(State(0), 0x10, 0x0BAD);
  // Leaves a read half done, with chip select up and no data clocked out, so the reset below has a
  // protocol state to clear.
  Command(0, 2, 0x10);
  ASSERT_EQ(nic::SetAdapterPresent(*model_, 0, false), nic::kOk);
  ASSERT_EQ(nic::SetAdapterPresent(*model_, 0, true), nic::kOk);
  EXPECT_EQ(State(0).eeprom.serial.phase, nic::EepromSerialPhase::Idle);
  EXPECT_FALSE(State(0).eeprom.writeEnabled);
  EXPECT_EQ(nic::EepromReadWord(State(0), 0x10), 0x0BAD);
  EXPECT_EQ(SerialRead(0, 0x10), 0x0BAD);
}

// ------------------------------------------------------------ word requests

class NicEepromRequestTest : public NicEepromTest {
 protected:
  // Adapter 0 is PCI Express and adapter 1 USB, and the tests below rely on that numbering. The
  // enable request has a different OID for each bus. If an ASSERT fails here, GoogleTest skips the
  // test body.
  void SetUp() override {
    Build({{"rev-a", nic::EepromKind::Present}, {"usb-a", nic::EepromKind::Present}});
    for (uint32_t adapter : {0u, 1u}) {
      const uint32_t oid = adapter == 1 ? dc::kOidDiagEnableUsb : dc::kOidDiagEnablePcie;
      std::vector<uint8_t> signature = {0x44, 0x4C, 0x52, 0x4E};
      uint32_t written = 0;
      ASSERT_EQ(nic::MiniportQueryOid(*model_, adapter, oid, signature.data(), 4, &written), nic::kOk);
    }
  }
  // The vector is both request and reply, and its size is the buffer length the miniport sees, so
  // a test picks a short buffer by sizing the vector.
  uint32_t Query(uint32_t adapter, uint32_t oid, std::vector<uint8_t>& data) {
    uint32_t written = 0;
    return nic::MiniportQueryOid(*model_, adapter, oid, data.data(), static_cast<uint32_t>(data.size()), &written);
  }
};

TEST_F(NicEepromRequestTest, BothRequestFormsReachOneStore) {
  // Vista and later: address at 0, the word at 2 of a 1032-byte data field.
  std::vector<uint8_t> vistaWrite(1032, 0);
  vistaWrite[0] = 0x05;
  vistaWrite[2] = 0x34;
  vistaWrite[3] = 0x12;
  ASSERT_EQ(Query(0, dc::kOidEepromWriteVista, vistaWrite), nic::kOk);
  EXPECT_EQ(nic::EepromReadWord(State(0), 5), 0x1234);
  // Before Vista: a set of one u32, address in the upper half.
  const uint8_t legacyWrite[4] = {0xCD, 0xAB, 0x06, 0x00};
  ASSERT_EQ(nic::MiniportSetOid(*model_, 0, dc::kOidEepromWriteLegacy, legacyWrite, 4), nic::kOk);
  EXPECT_EQ(nic::EepromReadWord(State(0), 6), 0xABCD);

  struct Case {
    uint16_t address;
    uint16_t expected;
  };
  // Address 0x45 wraps to 5 in the 64-word part (0x45 & 0x3F), so it must return the word written
  // above.
  for (const Case& c : {Case{5, 0x1234}, Case{6, 0xABCD}, Case{0x45, 0x1234}, Case{0, 0x4A80}}) {
    SCOPED_TRACE(c.address);
    std::vector<uint8_t> vista(1032, 0);
    vista[0] = static_cast<uint8_t>(c.address);
    ASSERT_EQ(Query(0, dc::kOidEepromReadVista, vista), nic::kOk);
    EXPECT_EQ(vista[2] | vista[3] << 8, c.expected);
    // The 0xEE filler must come back as zero, which shows that the reply covers all four bytes and
    // not just the word.
    std::vector<uint8_t> legacy = {static_cast<uint8_t>(c.address), 0, 0xEE, 0xEE};
    ASSERT_EQ(Query(0, dc::kOidEepromReadLegacy, legacy), nic::kOk);
    EXPECT_EQ(legacy, (std::vector<uint8_t>{static_cast<uint8_t>(c.expected), static_cast<uint8_t>(c.expected >> 8), 0, 0}));
    EXPECT_EQ(SerialRead(0, c.address & 0x3F), c.expected) << "the serial port sees the same word";
  }
  std::vector<uint8_t> tooShort(2, 0);
  EXPECT_EQ(Query(0, dc::kOidEepromReadVista, tooShort), nic::kErrorInsufficientBuffer);
  // The PCI Express register family is not a USB adapter's.
  std::vector<uint8_t> usb(1032, 0);
  EXPECT_EQ(Query(1, dc::kOidEepromReadVista, usb), nic::kErrorNotSupported);
  std::vector<uint8_t> usbLegacy(4, 0);
  EXPECT_EQ(Query(1, dc::kOidEepromReadLegacy, usbLegacy), nic::kOk);
  EXPECT_EQ(usbLegacy[0] | usbLegacy[1] << 8, 0x4A80);
}

// ------------------------------------------------------------- USB adapters

TEST_F(NicEepromRequestTest, FlashRecordsAreTakenOnlyInProgrammingMode) {
  std::vector<uint8_t> record(74);
  // The largest value is 73 * 3 = 219, so nothing wraps and every byte is different; a shifted or
  // truncated copy cannot compare equal.
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i * 3);
  const uint8_t zero[4] = {};
  EXPECT_EQ(nic::MiniportSetOid(*model_, 1, dc::kOidUsbFlashRecord, record.data(), 74), nic::kErrorInvalidDeviceState);
  ASSERT_EQ(nic::MiniportSetOid(*model_, 1, dc::kOidUsbEnterPgMode, zero, 4), nic::kOk);
  EXPECT_TRUE(State(1).usb.programmingMode);
  EXPECT_EQ(nic::MiniportSetOid(*model_, 1, dc::kOidUsbFlashRecord, record.data(), 73), nic::kErrorInsufficientBuffer);
  ASSERT_EQ(nic::MiniportSetOid(*model_, 1, dc::kOidUsbFlashRecord, record.data(), 74), nic::kOk);
  // Still one after three attempts: neither the record sent before programming mode nor the
  // 73-byte one was counted.
  EXPECT_EQ(State(1).usb.flashRecordsAccepted, 1u);
  EXPECT_EQ(std::vector<uint8_t>(State(1).usb.lastFlashRecord, State(1).usb.lastFlashRecord + 74), record);
  ASSERT_EQ(nic::MiniportSetOid(*model_, 1, dc::kOidUsbLeavePgMode, zero, 4), nic::kOk);
  EXPECT_FALSE(State(1).usb.programmingMode);
  EXPECT_EQ(nic::MiniportSetOid(*model_, 1, dc::kOidUsbFlashRecord, record.data(), 74), nic::kErrorInvalidDeviceState);
  // A reset leaves programming mode.
  ASSERT_EQ(nic::MiniportSetOid(*model_, 1, dc::kOidUsbEnterPgMode, zero, 4), nic::kOk);
  ASSERT_EQ(nic::SetAdapterPresent(*model_, 1, false), nic::kOk);
  ASSERT_EQ(nic::SetAdapterPresent(*model_, 1, true), nic::kOk);
  EXPECT_FALSE(State(1).usb.programmingMode);
  // A PCI Express miniport has no such requests.
  EXPECT_EQ(nic::MiniportSetOid(*model_, 0, dc::kOidUsbEnterPgMode, zero, 4), nic::kErrorNotSupported);
}

TEST_F(NicEepromRequestTest, FirmwareInformationAndReleaseNumberComeFromTheChipOrTheConfiguration) {
  std::vector<uint8_t> info(24, 0xEE);
  ASSERT_EQ(Query(1, dc::kOidUsbFirmwareInfo, info), nic::kOk);
  EXPECT_EQ(std::vector<uint8_t>(info.begin(), info.begin() + 4), (std::vector<uint8_t>{'N', 'V', 'F', 'W'}));
  std::vector<uint8_t> bcd(4, 0xEE);
  ASSERT_EQ(Query(1, dc::kOidUsbBcdDevice, bcd), nic::kOk);
  // The release number 0x3000 in little-endian order, with the two upper bytes cleared from their
  // 0xEE filler.
  EXPECT_EQ(bcd, (std::vector<uint8_t>{0x00, 0x30, 0, 0}));
  std::vector<uint8_t> shortInfo(23, 0);
  EXPECT_EQ(Query(1, dc::kOidUsbFirmwareInfo, shortInfo), nic::kErrorInsufficientBuffer);
  std::vector<uint8_t> pcieBcd(4, 0);
  EXPECT_EQ(Query(0, dc::kOidUsbBcdDevice, pcieBcd), nic::kErrorNotSupported);

  // Configured values replace the chip's.
  nic::AdapterState& usb = State(1);
  usb.config.usb.hasBcdDevice = true;
  usb.config.usb.bcdDevice = 0x2101;
  usb.config.usb.hasFirmwareInfo = true;
  for (uint32_t i = 0; i < 24; ++i) usb.config.usb.firmwareInfo[i] = static_cast<uint8_t>(0xA0 + i);
  // The edits above change the configuration held in the live adapter state after Build has run,
  // so the adapter is reset before it is queried again.
  nic::ResetUsbAdapter(usb);
  ASSERT_EQ(Query(1, dc::kOidUsbBcdDevice, bcd), nic::kOk);
  EXPECT_EQ(bcd, (std::vector<uint8_t>{0x01, 0x21, 0, 0}));
  ASSERT_EQ(Query(1, dc::kOidUsbFirmwareInfo, info), nic::kOk);
  EXPECT_EQ(info[0], 0xA0);
  // The last of the 24 bytes, 0xA0 + 23 = 0xB7, shows that the configured block arrives in full.
  EXPECT_EQ(info[23], 0xB7);
}

}  // namespace
