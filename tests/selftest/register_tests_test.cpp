// The EEPROM and MAC register tests on every chip family: they pass on sound
// hardware, fail on a stuck register bit or a dead or write-protected EEPROM,
// put back what they changed and change nothing they could not read first.
#include <gtest/gtest.h>

#include "selftest/selftest_fixture.h"

namespace {

using namespace selftest_testing;

// Bit 8 is set in this pattern, so a bit 8 stuck at 0 shows up: 0x51515151 reads back as
// 0x51515051.
constexpr uint32_t kPattern = 0x51515151u;

class RegisterTestTest : public SelfTestMachine {};

struct RegisterCase {
  const char* name;
  bool stuckBit;  // bit 8 of register 0x0C stuck at 0
  int expected;
};

TEST_F(RegisterTestTest, MacRegisterTestPassesOnSoundRegistersAndFailsOnAStuckBitOnEveryFamily) {
  const RegisterCase cases[] = {{"sound", false, 1}, {"stuck_bit", true, 0}};
  for (const Family& family : kFamilies) {
    for (const RegisterCase& c : cases) {
      SCOPED_TRACE(std::string(family.name) + " " + c.name);
      Start(family, [&](sim::AdapterSpec& adapter) {
        // Forces the bits of mask 0x100 in register 0x0C to 0.
        if (c.stuckBit) adapter.stuckBits = {sim::StuckBitsSpec{false, 0x0C, 0x00000100u, 0}};
      });
      // Read from the model after Start, so on the stuck row it already includes the stuck bit and
      // the comparison at the end is fair for both rows.
      uint32_t before = 0;
      ASSERT_EQ(nic::ReadMacRegister(machine().Devices(), adapter_, 0x0C, 4, &before), nic::kOk);
      EXPECT_EQ(API_MacRegisterTest(), c.expected);
      uint32_t after = 0;
      ASSERT_EQ(nic::ReadMacRegister(machine().Devices(), adapter_, 0x0C, 4, &after), nic::kOk);
      EXPECT_EQ(after, before) << "register 0x0C holds its former value";
    }
  }
}

// The test makes four accesses: read the old value, write the pattern, read it back, write the old
// value. Each needs an enable of its own in front, which makes eight requests. PCIe and USB
// adapters use different OIDs for the same steps.
TEST_F(RegisterTestTest, MacRegisterTestSendsEachAccessAfterItsOwnEnableWithTheKindsOids) {
  struct Case {
    int adapter;
    uint32_t enable, read, write;
  };
  const Case cases[] = {{kAdapter0, dc::kOidDiagEnablePcie, dc::kOidReadMacRegisterPcie, dc::kOidWriteMacRegisterPcie},
                        {kUsbAdapter, dc::kOidDiagEnableUsb, dc::kOidReadMacRegisterUsb, dc::kOidWriteMacRegisterUsb}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adapter);
    Start("rev-a", c.adapter);
    // A value unlike the pattern and unlike 0, so the final write can be recognised as the old
    // value going back.
    ASSERT_EQ(nic::WriteMacRegister(machine().Devices(), adapter_, 0x0C, 4, 0x00C0FFEEu), nic::kOk);
    const size_t mark = TraceMark();
    ASSERT_EQ(API_MacRegisterTest(), 1);
    const std::vector<sim::TraceEvent> requests = OidRequestsSince(mark);
    const std::vector<uint32_t> oids = {c.enable, c.read, c.enable, c.write, c.enable, c.read, c.enable, c.write};
    // Also guards the indexing below, which relies on exactly eight requests.
    ASSERT_EQ(OidsSince(mark), oids);
    // The record: offset 0x0C, width 4, then the value sent.
    const uint32_t sent[] = {0, kPattern, kPattern, 0x00C0FFEEu};
    for (size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      // Enables sit at the even positions, so 2 * i + 1 picks the accesses at 1, 3, 5 and 7.
      const std::vector<uint8_t>& input = requests[2 * i + 1].input;
      ASSERT_EQ(input.size(), 24u);
      EXPECT_EQ(Le16At(input, 8), 0x0C);
      EXPECT_EQ(Le16At(input, 10), 4);
      // The read-back request still carries the pattern in its value field, while the first read
      // carries 0.
      EXPECT_EQ(Le32At(input, 12), sent[i]);
    }
  }
}

TEST_F(RegisterTestTest, MacRegisterTestFailsWhenTheDriverRefusesAndWritesNothingOverAnUnreadRegister) {
  struct Case {
    const char* name;
    uint32_t oid;  // the refused request (every one when 0)
    int nth;
    bool persistent;
    // Counts the write requests sent, refused ones included. A refusal before the old value is
    // known must give 0. After that it is 2, the pattern and the restore, even when the pattern
    // write itself was refused.
    size_t writesSent;
  };
  const Case cases[] = {
      {"every_request", 0, 1, true, 0},
      {"first_read", dc::kOidReadMacRegisterPcie, 1, false, 0},
      {"first_enable", dc::kOidDiagEnablePcie, 1, false, 0},
      {"pattern_write", dc::kOidWriteMacRegisterPcie, 1, false, 2},
      {"read_back", dc::kOidReadMacRegisterPcie, 2, false, 2},
      {"restore", dc::kOidWriteMacRegisterPcie, 2, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start("rev-a", kAdapter0);
    ASSERT_EQ(nic::WriteMacRegister(machine().Devices(), adapter_, 0x0C, 4, 0x12345678u), nic::kOk);
    // A persistent fault refuses every matching request from the nth on. The others refuse the nth
    // alone, so the steps after it reach the driver normally.
    if (c.persistent) {
      Faults().FailDriverRequestsFrom(dc::kIoctlQueryOid, c.oid, c.nth, 31);
    } else {
      Faults().FailDriverRequest(dc::kIoctlQueryOid, c.oid, c.nth, 31);
    }
    const size_t mark = TraceMark();
    EXPECT_EQ(API_MacRegisterTest(), 0);
    size_t writes = 0;
    for (uint32_t oid : OidsSince(mark)) writes += oid == dc::kOidWriteMacRegisterPcie ? 1 : 0;
    EXPECT_EQ(writes, c.writesSent);
    uint32_t after = 0;
    ASSERT_EQ(nic::ReadMacRegister(machine().Devices(), adapter_, 0x0C, 4, &after), nic::kOk);
    // Left out for the restore row: there the write that puts the old value back is the one
    // refused, so the register cannot be expected to hold it.
    if (std::string(c.name) != "restore") {
      EXPECT_EQ(after, 0x12345678u) << "never 0 over the register";
    }
  }
}

struct EepromCase {
  const char* name;
  sim::AdapterSpec::Eeprom part;
  int expected;
};
// A blank part passes, so what the EEPROM contains does not decide the result. A part that is
// missing or cannot be written fails.
const EepromCase kEepromCases[] = {
    {"present", sim::AdapterSpec::Eeprom::Present, 1},
    {"blank", sim::AdapterSpec::Eeprom::Blank, 1},
    {"absent", sim::AdapterSpec::Eeprom::Absent, 0},
    {"read_only", sim::AdapterSpec::Eeprom::ReadOnly, 0},
};

TEST_F(RegisterTestTest, EepromTestOnVistaAndLaterIsTheDriversOwnTestOnEveryFamily) {
  for (const Family& family : kFamilies) {
    for (const EepromCase& c : kEepromCases) {
      SCOPED_TRACE(std::string(family.name) + " " + c.name);
      Start(family, [&](sim::AdapterSpec& adapter) { adapter.eeprom = c.part; });
      // A copy of the whole array taken before the test, so a change to any word shows, not just
      // to one scratch word.
      uint16_t words[nic::kEepromMaxWords];
      std::memcpy(words, Model().eeprom.words, sizeof words);
      const size_t mark = TraceMark();
      EXPECT_EQ(API_EEPROMTest(), c.expected);
      EXPECT_EQ(std::memcmp(words, Model().eeprom.words, sizeof words), 0) << "the part holds what it held";
      // The enable, then the driver's test: 20 bytes, OID, port 0, 12 zero bytes.
      const std::vector<sim::TraceEvent> requests = OidRequestsSince(mark);
      // Exactly two requests: the library adds no EEPROM reads or writes of its own on this path.
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_EQ(requests[1].oid, dc::kOidEepromSelfTest);
      std::vector<uint8_t> expected(20, 0);
      std::memcpy(expected.data(), &dc::kOidEepromSelfTest, 4);
      EXPECT_EQ(requests[1].input, expected);
    }
  }
}

TEST_F(RegisterTestTest, EepromTestBeforeVistaWritesTheScratchWordAndPutsItBack) {
  // Limited to the first four families, unlike the test above. The "xp" argument to Start selects
  // the older path, in which the library itself reads and writes the word.
  const Family pcieFamilies[] = {kFamilies[0], kFamilies[1], kFamilies[2], kFamilies[3]};
  for (const Family& family : pcieFamilies) {
    for (const EepromCase& c : kEepromCases) {
      SCOPED_TRACE(std::string(family.name) + " " + c.name);
      Start(family, [&](sim::AdapterSpec& adapter) { adapter.eeprom = c.part; }, "xp");
      // Wraps the scratch address to the size of the part, which works because the word count is a
      // power of two. With 128 words, 0xFE & 0x7F is 0x7E; with 256 words it stays 0xFE.
      const uint32_t mask = nic::EepromWordsFor(Model().eeprom.addressBits) - 1;
      const uint16_t before = Model().eeprom.words[0xFE & mask];
      EXPECT_EQ(API_EEPROMTest(), c.expected);
      EXPECT_EQ(Model().eeprom.words[0xFE & mask], before);
    }
  }
}

TEST_F(RegisterTestTest, EepromTestBeforeVistaWritesNothingWhenTheWordCannotBeReadFirst) {
  Start("rev-b", kAdapter0, {}, "xp");
  constexpr uint32_t kScratch = 0xFE & 0x7F;  // the 93C56's 128 words
  const uint16_t before = Model().eeprom.words[kScratch];
  Faults().FailDriverRequest(dc::kIoctlQueryOid, dc::kOidEepromReadLegacy, 1, 31);
  const size_t mark = TraceMark();
  EXPECT_EQ(API_EEPROMTest(), 0);
  // Without a known old value there is nothing to put back, so not even one write may be sent.
  for (const sim::TraceEvent& e : OidRequestsSince(mark)) EXPECT_NE(e.oid, dc::kOidEepromWriteLegacy);
  EXPECT_EQ(Model().eeprom.words[kScratch], before);

  // A failed read-back fails the test; the word is still put back.
  Start("rev-b", kAdapter0, {}, "xp");
  // The second read is the one that checks the written word. By then the old value is known, so
  // the test can fail and still restore it.
  Faults().FailDriverRequest(dc::kIoctlQueryOid, dc::kOidEepromReadLegacy, 2, 31);
  EXPECT_EQ(API_EEPROMTest(), 0);
  EXPECT_EQ(Model().eeprom.words[kScratch], before);
}

TEST_F(RegisterTestTest, EepromTestFailsWhenTheDriversTestIsRefusedOrAnswersAnythingButOne) {
  Start("rev-a", kAdapter0);
  Faults().FailDriverRequest(dc::kIoctlQueryOid, dc::kOidEepromSelfTest, 1, 31);
  EXPECT_EQ(API_EEPROMTest(), 0);
  // The answer's first word is 2: not a pass.
  Faults().CorruptDriverReply(dc::kIoctlQueryOid, 2, 8, {0x02});
  // Only an answer of 1 is a pass. A check for any nonzero answer would wrongly accept this 2.
  EXPECT_EQ(API_EEPROMTest(), 0);
  // Both faults were used up by the calls before, so the same machine passes without a new Start.
  // This shows the two failures came from the injected faults.
  EXPECT_EQ(API_EEPROMTest(), 1);
}

}  // namespace
