// MAC register, PCI configuration and window access: the exact requests in
// both OidRequest forms, what reaches the registers, and refusals and
// failures.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "hw/hw_fixture.h"
#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/nic/device_model.h"
#include "sim/nic/eeprom.h"

namespace {

namespace dc = driver_contract;
using hw_testing::Half;
using hw_testing::HwTest;
using hw_testing::Word;

// Calls the register, PCI configuration and window exports on a simulated machine and checks two
// ends of each call: the bytes that go to the driver and the value the simulated chip then holds.
// Most tests run Start to build a machine and select an adapter, take a trace mark, make the call
// and compare the OID requests recorded since the mark. The mark comes after Start so that
// whatever opening and listing the adapters sent is not counted. Faults are planted after Start as
// well, on the machine it has just installed.
constexpr uint32_t kEnablePcie = 0xFF4A1006;
constexpr uint32_t kEnableUsb = 0xFF4A2001;

// One row for each request layout. On win10 the data follows a 4-byte OID and a 4-byte port
// number, on xp the OID alone. An 8-byte register request is therefore 8 + 8 + 8 spare = 24 bytes
// on win10 and 4 + 8 + 4 spare = 16 on xp; the enable carries 4 data bytes, giving 20 and 12.
struct FormCase {
  const char* release;
  uint32_t header;       // where the data starts
  uint32_t enableBytes;  // the diagnostic-enable request
  uint32_t registerBytes;  // an 8-byte register request
};

// HwTest already brings in the gtest fixture base, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class RegisterFormTest : public HwTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(RegisterFormTest, ReadRegisterSendsEnableThenTheReadWithOffsetAndWidth) {
  const FormCase& c = GetParam();
  Start("rev-b", c.release);
  const size_t mark = TraceMark();
  // The high halves of offset and width are filled on purpose: only 0x0040 and 4 may reach the
  // request. The 0x55555555 must not travel either, since a read sends 0 in the value field.
  RegisterRequest r{0x12340040u, 0xABCD0004u, 0x55555555u};
  ASSERT_EQ(API_ReadRegister(&r), 1);
  auto requests = OidRequestsSince(mark);
  ASSERT_EQ(OidsOf(requests), (std::vector<uint32_t>{kEnablePcie, dc::kOidReadMacRegisterPcie}));
  EXPECT_EQ(requests[0].input.size(), c.enableBytes);
  const sim::TraceEvent& read = requests[1];
  EXPECT_EQ(read.code, dc::kIoctlQueryOid);
  ASSERT_EQ(read.input.size(), c.registerBytes);
  if (c.header == 8) {
    EXPECT_EQ(Word(read.input, 4), 0u) << "port number";
  }
  EXPECT_EQ(Half(read.input, c.header), 0x0040u) << "the low 16 bits of the offset";
  EXPECT_EQ(Half(read.input, c.header + 2), 4u) << "the low 16 bits of the width";
  EXPECT_EQ(Word(read.input, c.header + 4), 0u) << "a read carries 0";
  // The value is the transmit configuration register of rev-b.
  EXPECT_EQ(r.Value & 0x7CF00000u, 0x2C800000u);
  // Cutting the offset to 16 bits happens in the request only; the caller's record keeps its full
  // offset.
  EXPECT_EQ(r.Offset, 0x12340040u);
}

TEST_P(RegisterFormTest, WritePciConfigSpaceWritesOnVistaAndLaterOnly) {
  const FormCase& c = GetParam();
  Start("rev-d", c.release);
  const size_t mark = TraceMark();
  const int result = WritePciConfigSpace(0x50, 2, 0x0043);
  auto requests = OidRequestsSince(mark);
  // A 4-byte header marks the xp row. There the call returns 0 before it sends any OID request.
  if (c.header == 4) {
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(requests.empty());
    return;
  }
  ASSERT_EQ(result, 1);
  ASSERT_EQ(OidsOf(requests), (std::vector<uint32_t>{dc::kOidWritePciConfig}));
  EXPECT_EQ(requests[0].input.size(), c.registerBytes);
  // Fixed positions are enough from here on, because only the row with the 8-byte header gets this
  // far: offset at 8, width at 10, value at 12.
  EXPECT_EQ(Half(requests[0].input, 8), 0x50u);
  EXPECT_EQ(Half(requests[0].input, 10), 2u);
  EXPECT_EQ(Word(requests[0].input, 12), 0x0043u);
  uint8_t space[LANORIC_PCI_CONFIG_BYTES];
  ASSERT_EQ(GetPciConfigSpace(space), 1);
  // The low byte of 0x0043 lands at the lowest address, so 0x50 holds 0x43.
  EXPECT_EQ(space[0x50], 0x43);
}

// The release name becomes the suffix of each test name, so it must stay unique among the rows and
// hold only characters gtest accepts in a name.
INSTANTIATE_TEST_SUITE_P(Forms, RegisterFormTest,
                         ::testing::Values(FormCase{"win10", 8, 20, 24}, FormCase{"xp", 4, 12, 16}),
                         [](const auto& info) { return std::string(info.param.release); });

TEST_F(HwTest, EachRegisterExportUsesTheOidOfItsKind) {
  // The oids member is the whole expected sequence, so an extra or a missing request fails the row
  // as well as a wrong one.
  struct Case {
    const char* what;
    uint32_t adapter;
    int (*call)(RegisterRequest*);
    std::vector<uint32_t> oids;
  };
  const Case kCases[] = {
      {"read, PCI Express", kPcie, API_ReadRegister, {kEnablePcie, dc::kOidReadMacRegisterPcie}},
      {"write, PCI Express", kPcie, API_WriteRegister, {kEnablePcie, dc::kOidWriteMacRegisterPcie}},
      {"read, USB", kUsb, API_ReadRegister, {kEnableUsb, dc::kOidReadMacRegisterUsb}},
      {"write, USB", kUsb, API_WriteRegister, {kEnableUsb, dc::kOidWriteMacRegisterUsb}},
      {"USB register read", kUsb, API_ReadUSBRegister, {kEnableUsb, dc::kOidReadUsbRegister}},
      {"USB register write", kUsb, API_WriteUSBRegister, {kEnableUsb, dc::kOidWriteUsbRegister}},
      {"USB register read on PCI Express", kPcie, API_ReadUSBRegister, {kEnablePcie, dc::kOidReadUsbRegister}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Every row gets a fresh machine, so no register value or trace of an earlier row carries
    // over.
    Start("rev-b", "win10", c.adapter);
    const size_t mark = TraceMark();
    RegisterRequest r{0x08, 4, 0x11223344u};
    // The result is left unchecked because the subject is the requests. The enable follows the
    // kind of the selected adapter, while the USB register exports keep their own OID whatever the
    // adapter is, as the last row shows.
    c.call(&r);
    EXPECT_EQ(OidsOf(OidRequestsSince(mark)), c.oids);
  }
}

TEST_F(HwTest, WrittenRegistersReadBackThroughEveryPath) {
  Start("rev-b");
  // Bytes are stored low first: 0xD4 at 0x08 up to 0xA1 at 0x0B.
  RegisterRequest w{0x08, 4, 0xA1B2C3D4u};
  ASSERT_EQ(API_WriteRegister(&w), 1);
  uint8_t bytes[4] = {};
  ASSERT_EQ(GetMacReg(0x08, 4, bytes), 1);
  EXPECT_EQ(bytes[0], 0xD4);
  EXPECT_EQ(bytes[3], 0xA1);
  // Two bytes at 0x0A replace the upper half of the word at 0x08, so 0xA1B2C3D4 becomes
  // 0x7788C3D4.
  const uint16_t half = 0x7788;
  ASSERT_EQ(WriteMacReg(0x0A, 2, &half), 1);
  RegisterRequest r{0x08, 4, 0};
  ASSERT_EQ(API_ReadRegister(&r), 1);
  EXPECT_EQ(r.Value, 0x7788C3D4u);
  // USB adapters: their own register space, and the direct block.
  Start("rev-b", "win10", kUsb);
  RegisterRequest u{0x20, 2, 0xBEEF};
  ASSERT_EQ(API_WriteUSBRegister(&u), 1);
  RegisterRequest back{0x20, 2, 0};
  ASSERT_EQ(API_ReadUSBRegister(&back), 1);
  EXPECT_EQ(back.Value, 0xBEEFu);
  DirectRegisterBlock block{};
  // Word0 is the start address and Word2 the byte count. With a count of 3, only 1, 2 and 3 are
  // stored, at 0x40 to 0x42, and the 4 in Data[3] stays behind.
  block.Word0 = 0x40;
  block.Word2 = 3;
  block.Data[0] = 1;
  block.Data[1] = 2;
  block.Data[2] = 3;
  block.Data[3] = 4;
  ASSERT_EQ(API_DirectWriteRegister(&block), 1);
  DirectRegisterBlock read{};
  // Starting one byte early and ending one byte late shows both edges of the write: 0x3F to 0x43
  // read as 0, 1, 2, 3, 0.
  read.Word0 = 0x3F;
  read.Word2 = 5;
  std::memset(read.Data, 0xEE, sizeof read.Data);
  ASSERT_EQ(API_DirectReadRegister(&read), 1);
  EXPECT_EQ(read.Data[0], 0);
  EXPECT_EQ(read.Data[1], 1);
  EXPECT_EQ(read.Data[3], 3);
  EXPECT_EQ(read.Data[4], 0) << "the fourth byte was not written";
  EXPECT_EQ(read.Data[5], 0) << "the answer's block replaced the caller's data";
}

TEST_F(HwTest, GetMacRegCopiesExactlyTheWidth) {
  Start("rev-b");
  for (unsigned width : {1u, 2u, 4u}) {
    SCOPED_TRACE(width);
    uint8_t out[8];
    // The 0xEE fill makes any byte written past the width visible.
    std::memset(out, 0xEE, sizeof out);
    ASSERT_EQ(GetMacReg(0x00, width, out), 1);
    EXPECT_EQ(out[0], 0x00);  // the MAC address 00:E0:4C:...
    if (width > 1) {
      EXPECT_EQ(out[1], 0xE0);
    }
    for (unsigned i = width; i < sizeof out; ++i) EXPECT_EQ(out[i], 0xEE) << i;
  }
}

TEST_F(HwTest, WidthsOtherThanOneTwoOrFourAndNullPointersSendNothing) {
  Start("rev-b");
  // One buffer serves as source for the writes and as target for the reads. It starts as zeros and
  // must still be zeros after the last case.
  uint8_t buffer[16] = {};
  struct Case {
    const char* what;
    int (*call)(uint8_t*);
  };
  // Lambdas without captures convert to the plain function pointer in Case, which lets exports
  // with different signatures share one table.
  const Case kCases[] = {
      {"GetMacReg width 3", [](uint8_t* b) { return GetMacReg(0, 3, b); }},
      {"GetMacReg width 8", [](uint8_t* b) { return GetMacReg(0, 8, b); }},
      {"GetMacReg width 0", [](uint8_t* b) { return GetMacReg(0, 0, b); }},
      {"GetMacReg to null", [](uint8_t*) { return GetMacReg(0, 4, nullptr); }},
      {"WriteMacReg width 3", [](uint8_t* b) { return WriteMacReg(0, 3, b); }},
      {"WriteMacReg width -4", [](uint8_t* b) { return WriteMacReg(0, -4, b); }},
      {"WriteMacReg width 8", [](uint8_t* b) { return WriteMacReg(0, 8, b); }},
      {"WriteMacReg from null", [](uint8_t*) { return WriteMacReg(0, 4, nullptr); }},
      {"API_ReadRegister null", [](uint8_t*) { return API_ReadRegister(nullptr); }},
      {"API_WriteRegister null", [](uint8_t*) { return API_WriteRegister(nullptr); }},
      {"API_ReadUSBRegister null", [](uint8_t*) { return API_ReadUSBRegister(nullptr); }},
      {"API_WriteUSBRegister null", [](uint8_t*) { return API_WriteUSBRegister(nullptr); }},
      {"API_DirectReadRegister null", [](uint8_t*) { return API_DirectReadRegister(nullptr); }},
      {"API_DirectWriteRegister null", [](uint8_t*) { return API_DirectWriteRegister(nullptr); }},
      {"GetPciConfigSpace null", [](uint8_t*) { return GetPciConfigSpace(nullptr); }},
      {"API_ReadInternalReg null", [](uint8_t*) { return API_ReadInternalReg(nullptr); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const size_t mark = TraceMark();
    EXPECT_EQ(c.call(buffer), 0);
    // RequestsSince also holds requests without an OID, so this check is stricter than one on
    // OidRequestsSince.
    EXPECT_TRUE(RequestsSince(mark).empty());
  }
  for (uint8_t byte : buffer) EXPECT_EQ(byte, 0);
}

TEST_F(HwTest, WriteMacRegTakesItsBytesAndUsesThePciExpressOidWithoutEnable) {
  for (uint32_t adapter : {kPcie, kUsb}) {
    SCOPED_TRACE(adapter);
    Start("rev-b", "win10", adapter);
    const uint8_t value[4] = {0x11, 0x22, 0x33, 0x44};
    const size_t mark = TraceMark();
    // The result is ignored because only the request is compared. Unlike API_WriteRegister, this
    // export sends the PCI Express write OID for the USB adapter too, and no enable before it.
    WriteMacReg(0x09, 2, value);
    auto requests = OidRequestsSince(mark);
    ASSERT_EQ(OidsOf(requests), (std::vector<uint32_t>{dc::kOidWriteMacRegisterPcie}));
    EXPECT_EQ(Half(requests[0].input, 8), 0x09u);
    EXPECT_EQ(Half(requests[0].input, 10), 2u);
    // The source holds four bytes but the width is 2, so 0x11 and 0x22 form 0x2211; 0x33 and 0x44
    // must not show up in the upper half.
    EXPECT_EQ(Word(requests[0].input, 12), 0x2211u) << "only the two bytes of the width";
  }
}

TEST_F(HwTest, FailedEnableOrReadLeavesTheRecordAlone) {
  // The sent list shows where the sequence stops: a refused enable keeps the read from being sent
  // at all.
  struct Case {
    const char* what;
    uint32_t failingOid;
    std::vector<uint32_t> sent;
  };
  const Case kCases[] = {
      {"enable refused", kEnablePcie, {kEnablePcie}},
      {"read refused", dc::kOidReadMacRegisterPcie, {kEnablePcie, dc::kOidReadMacRegisterPcie}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Start("rev-b");
    machine().Faults().FailDriverRequest(dc::kIoctlQueryOid, c.failingOid, 1, os::ERROR_GEN_FAILURE);
    const size_t mark = TraceMark();
    RegisterRequest r{0x40, 4, 0x5A5A5A5Au};
    EXPECT_EQ(API_ReadRegister(&r), 0);
    // The value field is written only after a successful read, so the caller's pattern survives a
    // failure at either step.
    EXPECT_EQ(r.Value, 0x5A5A5A5Au);
    EXPECT_EQ(OidsOf(OidRequestsSince(mark)), c.sent);
  }
}

TEST_F(HwTest, ExtendedRegistersGoThroughTheWindowAndTheWriteOid) {
  Start("rev-d");
  // One mark covers both calls: request 0 is the write, requests 1 to 3 are the read.
  const size_t mark = TraceMark();
  ASSERT_EQ(WriteExtMacReg(0x1B0, static_cast<int>(0x8765ED03u)), 1);
  EXPECT_EQ(ReadExtMacReg(0x1B0), 0x8765ED03u);
  auto requests = OidRequestsSince(mark);
  ASSERT_EQ(OidsOf(requests), (std::vector<uint32_t>{dc::kOidWriteExtRegister, dc::kOidWriteMacRegisterPcie,
                                                     kEnablePcie, dc::kOidReadMacRegisterPcie}));
  // u16 address, then the u32 value unaligned at byte 2.
  ASSERT_EQ(requests[0].input.size(), 8u + 6u + 8u);
  // The write has its own OID and does not use the window. The data begins at 8, so the unaligned
  // value at data byte 2 is found at 10.
  EXPECT_EQ(Half(requests[0].input, 8), 0x1B0u);
  EXPECT_EQ(Word(requests[0].input, 10), 0x8765ED03u);
  // The read first writes a command to 0x74, here 0xF000 with the address 0x1B0 in the low twelve
  // bits, and then fetches the data from 0x70. The command must go first because it selects what
  // 0x70 shows.
  EXPECT_EQ(Half(requests[1].input, 8), 0x74u);
  EXPECT_EQ(Word(requests[1].input, 12), 0xF1B0u);
  EXPECT_EQ(Half(requests[3].input, 8), 0x70u);
}

TEST_F(HwTest, ExtendedRegisterAddressCannotSpillIntoTheCommandBits) {
  Start("rev-d");
  ASSERT_EQ(WriteExtMacReg(0x1B0, 0x1234), 1);
  const size_t mark = TraceMark();
  // 0x31B0 has bits set above the low twelve. The command is still 0xF1B0, so the value stored at
  // 0x1B0 comes back.
  EXPECT_EQ(ReadExtMacReg(0x31B0), 0x1234u);
  auto requests = OidRequestsSince(mark);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(Word(requests[0].input, 12), 0xF1B0u);
}

TEST_F(HwTest, ReadExtMacRegAnswersTheCommandWordWhenTheReadFails) {
  for (uint32_t failing : {kEnablePcie, dc::kOidReadMacRegisterPcie}) {
    SCOPED_TRACE(failing);
    Start("rev-d");
    // A known register value separates the outcomes: a read that worked would give 0x1234, while a
    // failed enable or read gives back the command 0xF1B0.
    ASSERT_EQ(WriteExtMacReg(0x1B0, 0x1234), 1);
    machine().Faults().FailDriverRequest(dc::kIoctlQueryOid, failing, 1, os::ERROR_GEN_FAILURE);
    EXPECT_EQ(ReadExtMacReg(0x1B0), 0xF1B0u);
  }
}

TEST_F(HwTest, MacOcpReadWritesHalfTheAddressAndReturnsTheLowBits) {
  // The command is the 16-bit address halved and placed in the upper half word: 0xDC00 / 2 =
  // 0x6E00 gives 0x6E000000, and 0x10 / 2 = 8 gives 0x00080000. For 0x2DC00 the extra bit is
  // dropped first, so its command equals that of 0xDC00.
  struct Case {
    const char* chip;
    unsigned address;
    uint32_t command;
    uint64_t value;
  };
  const Case kCases[] = {
      {"rev-d", 0x10, 0x00080000u, 0},
      {"rev-c", 0xDC00, 0x6E000000u, 12},
      {"v508-0-4a50", 0xDC00, 0x6E000000u, 0},
      {"rev-c", 0x2DC00, 0x6E000000u, 12},  // bits above the window's 16 are dropped
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.address);
    Start(c.chip);
    // No EEPROM fitted: 0xDC00 says so on rev-c, not on rev-d.
    machine().Devices().adapters[0].config.eeprom.kind = nic::EepromKind::Absent;
    const size_t mark = TraceMark();
    EXPECT_EQ(ReadMacOCP(c.address), c.value);
    auto requests = OidRequestsSince(mark);
    ASSERT_EQ(OidsOf(requests), (std::vector<uint32_t>{dc::kOidWriteMacRegisterPcie, kEnablePcie,
                                                       dc::kOidReadMacRegisterPcie}));
    EXPECT_EQ(Half(requests[0].input, 8), 0xB0u);
    EXPECT_EQ(Word(requests[0].input, 12), c.command);
  }
  // This chip gives 12 when the read works, so a result of 0 can only come from the planted
  // failure.
  Start("rev-c");
  machine().Devices().adapters[0].config.eeprom.kind = nic::EepromKind::Absent;
  machine().Faults().FailDriverRequest(dc::kIoctlQueryOid, dc::kOidReadMacRegisterPcie, 1, os::ERROR_GEN_FAILURE);
  EXPECT_EQ(ReadMacOCP(0xDC00), 0u);
}

TEST_F(HwTest, InternalRegisterBlockIsPassedThroughOnPciExpressOnly) {
  Start("rev-b", "win10", kUsb);
  // The size is that of the full block although this first call must refuse; the same buffer takes
  // the real answer further down.
  std::vector<uint8_t> block(LANORIC_INTERNAL_REGISTER_BYTES, 0xEE);
  size_t mark = TraceMark();
  EXPECT_EQ(API_ReadInternalReg(block.data()), 0);
  EXPECT_TRUE(RequestsSince(mark).empty());

  Start("rev-b");
  mark = TraceMark();
  ASSERT_EQ(API_ReadInternalReg(block.data()), 1);
  auto requests = OidRequestsSince(mark);
  ASSERT_EQ(OidsOf(requests), (std::vector<uint32_t>{kEnablePcie, dc::kOidReadInternalRegisters}));
  // 456 data bytes plus the 8-byte header and 8 spare bytes.
  EXPECT_EQ(requests[1].input.size(), 456u + 16u);
  EXPECT_EQ(block[1], 0xE0) << "the MAC address leads the block";
  // Byte 256 holds the same 0x2E that GetPciConfigSpace returns as its first byte on a rev-d chip.
  EXPECT_EQ(block[256], 0x2E) << "the configuration space follows";
}

TEST_F(HwTest, PciConfigurationSpaceCarriesTheChipsIds) {
  Start("rev-d");
  uint8_t space[LANORIC_PCI_CONFIG_BYTES];
  std::memset(space, 0xEE, sizeof space);
  const size_t mark = TraceMark();
  ASSERT_EQ(GetPciConfigSpace(space), 1);
  auto requests = OidRequestsSince(mark);
  ASSERT_EQ(OidsOf(requests), (std::vector<uint32_t>{dc::kOidReadPciConfig})) << "no diagnostic enable";
  // The 256 bytes of configuration space, the 8-byte header and 8 spare bytes.
  EXPECT_EQ(requests[0].input.size(), 256u + 16u);
  // Vendor id, then device id, each low byte first: 0x7D2E and 0x4A40.
  EXPECT_EQ(space[0], 0x2E);
  EXPECT_EQ(space[1], 0x7D);
  EXPECT_EQ(space[2], 0x40);
  EXPECT_EQ(space[3], 0x4A);
  // Ids are read-only.
  ASSERT_EQ(WritePciConfigSpace(0, 4, 0), 1);
  // The write of zeros over the ids reported 1, yet the ids are unchanged; a result of 1 says the
  // request went through, not that the bits took the value.
  ASSERT_EQ(GetPciConfigSpace(space), 1);
  EXPECT_EQ(space[2], 0x40);
}

}  // namespace
