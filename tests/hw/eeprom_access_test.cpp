// EEPROM word access in both request forms, and the presence check that
// reads the part bit by bit through the MAC's EEPROM command register.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel/driver_contract.h"
#include "sim/nic/device_model.h"
#include "support/machine_fixture.h"

namespace {

namespace dc = driver_contract;
using testing_support::DefaultAdapters;
using testing_support::MachineTest;

// The last word of the enable request, compared byte for byte in the Vista test below.
constexpr uint32_t kSignature = dc::kDefaultDiagEnableSignature;

// Builds an expected request: each word in little-endian order, then zeros up to the full length.
// 0x00307A5B becomes 5B 7A 30 00. The total must cover the words given, as resize would otherwise
// cut them off.
std::vector<uint8_t> Bytes(std::initializer_list<uint32_t> words32, size_t total) {
  std::vector<uint8_t> bytes;
  for (uint32_t word : words32) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
  }
  bytes.resize(total, 0);
  return bytes;
}

// Does not check its bounds: both at and at + 1 must lie within the request.
uint16_t Le16(const std::vector<uint8_t>& bytes, size_t at) { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); }

// Puts one adapter of a scenario under test and sorts the trace that follows. Tests call Select,
// take a mark, call the library, and pass the mark to the helpers here, which look only at events
// after it. Model gives the adapter's own state, to check what really reached the part.
class EepromAccessTest : public MachineTest {
 protected:
  // The order is fixed: the machine has to be installed before its adapters can be listed, and the
  // index refers to that list. A failed ASSERT leaves this helper only; the test that called it
  // carries on, marked as failed.
  void Select(const sim::Scenario& scenario, int adapter) {
    Install(scenario);
    OpenAndList();
    ASSERT_EQ(API_SetCurrAdaptIdx(adapter), 1);
  }
  nic::AdapterState& Model(int adapter) { return machine().Devices().adapters[adapter]; }
  std::vector<sim::TraceEvent> Sleeps(size_t mark) {
    std::vector<sim::TraceEvent> sleeps;
    for (const sim::TraceEvent& event : EventsSince(mark)) {
      if (event.kind == "sleep") sleeps.push_back(event);
    }
    return sleeps;
  }
  // The values written to MAC register 0x50 since `mark`, in order.
  std::vector<uint8_t> CommandWrites(size_t mark) {
    std::vector<uint8_t> values;
    for (const sim::TraceEvent& e : RequestsSince(mark)) {
      if (e.oid != dc::kOidMacRegisterWritePcie) continue;
      // A query of 8 data bytes is 24 bytes long on Vista and later, 16 before.
      const size_t header = e.input.size() == 24 ? 8 : 4;
      if (Le16(e.input, header) == 0x50) values.push_back(e.input[header + 4]);
    }
    return values;
  }
  size_t CountOid(size_t mark, uint32_t oid) {
    size_t count = 0;
    for (const sim::TraceEvent& e : RequestsSince(mark)) count += e.oid == oid ? 1 : 0;
    return count;
  }
};

sim::Scenario Xp() {
  sim::Scenario scenario = sim::DefaultScenario();
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns a scenario.
  EXPECT_TRUE(sim::ApplyWindowsRelease("xp", &scenario.os));
  return scenario;
}

TEST_F(EepromAccessTest, VistaWordRequestsCarryTheirOwnEnableAndTheLongForm) {
  Select(sim::DefaultScenario(), DefaultAdapters::kPcieRevA);
  size_t mark = TraceMark();
  // Both arguments are too wide on purpose. The value is cut to 0xBCDE, while address 0x45 is sent
  // as it is and the 64-word part itself reduces it to 0x05.
  ASSERT_EQ(API_WriteEEPROM(0x45, 0x1BCDE), 1);
  EXPECT_EQ(Model(0).eeprom.words[0x05], 0xBCDE) << "the address wraps at the part's 64 words";
  short value = 0;
  ASSERT_EQ(API_ReadEEPROM(0x05, &value), 1);
  EXPECT_EQ(static_cast<uint16_t>(value), 0xBCDE);

  const std::vector<sim::TraceEvent> requests = RequestsSince(mark);
  ASSERT_EQ(requests.size(), 4u);
  const std::vector<uint8_t> enable = Bytes({dc::kOidDiagEnablePcie, 0, kSignature}, 16);
  // The address is in the low half and the value in the high half, 0xBCDE0045. The form used
  // before Vista has them the other way round. In this form the write, too, travels as a query.
  std::vector<uint8_t> write = Bytes({dc::kOidEepromWriteVista, 0, 0xBCDE0045u}, 1040);
  std::vector<uint8_t> read = Bytes({dc::kOidEepromReadVista, 0, 0x0005u}, 1040);
  const std::vector<std::vector<uint8_t>> expected = {enable, write, enable, read};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i].code, dc::kIoctlQueryOid);
    EXPECT_EQ(requests[i].input, expected[i]);
  }
  EXPECT_TRUE(machine().MessageBoxes().empty());
}

TEST_F(EepromAccessTest, BeforeVistaAQueryReadsAndASetWritesWithoutAnEnable) {
  Select(Xp(), DefaultAdapters::kPcieRevB);
  size_t mark = TraceMark();
  ASSERT_EQ(API_WriteEEPROM(0x0030, 0x7A5B), 1);
  short value = 0;
  ASSERT_EQ(API_ReadEEPROM(0x0030, &value), 1);
  EXPECT_EQ(static_cast<uint16_t>(value), 0x7A5B);
  EXPECT_EQ(Model(1).eeprom.words[0x30], 0x7A5B);
  const std::vector<sim::TraceEvent> requests = RequestsSince(mark);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].code, dc::kIoctlSetOid);
  // Address in the high half and value in the low half: 0x0030 and 0x7A5B make 0x00307A5B.
  EXPECT_EQ(requests[0].input, Bytes({dc::kOidEepromWriteLegacy, 0x00307A5Bu}, 12));
  EXPECT_EQ(requests[1].code, dc::kIoctlQueryOid);
  EXPECT_EQ(requests[1].input, Bytes({dc::kOidEepromReadLegacy, 0x0030u}, 12));

  // A value wider than a word stays out of the address half, so it cannot
  // land on another word.
  const uint16_t lastWord = Model(1).eeprom.words[0x7F];
  mark = TraceMark();
  ASSERT_EQ(API_WriteEEPROM(0x0031, 0x7FFF1234), 1);
  ASSERT_EQ(RequestsSince(mark).size(), 1u);
  EXPECT_EQ(RequestsSince(mark)[0].input, Bytes({dc::kOidEepromWriteLegacy, 0x00311234u}, 12));
  EXPECT_EQ(Model(1).eeprom.words[0x31], 0x1234);
  EXPECT_EQ(Model(1).eeprom.words[0x7F], lastWord) << "word 0x7FFF (0x7F on this part) untouched";
}

TEST_F(EepromAccessTest, FailuresAreReportedAndAFailedEnableIsToldButDoesNotStopTheAccess) {
  struct Case {
    const char* what;
    uint32_t failOid;
    int result;
    bool message;
    size_t requests;
  };
  // Both cases send two requests. A refused enable brings up the message box but the read still
  // goes out and succeeds; a refused read returns 0 and shows nothing.
  const Case kCases[] = {
      {"enable refused", dc::kOidDiagEnablePcie, 1, true, 2},
      {"read refused", dc::kOidEepromReadVista, 0, false, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Select(sim::DefaultScenario(), DefaultAdapters::kPcieRevA);
    machine().Faults().FailDriverRequestsFrom(dc::kIoctlQueryOid, c.failOid, 1, os::ERROR_GEN_FAILURE);
    size_t mark = TraceMark();
    short value = 0x1111;
    EXPECT_EQ(API_ReadEEPROM(0, &value), c.result);
    // Word 0 of a programmed part is 0x4A80. After a failure the caller's variable must still hold
    // what it held before, 0x1111.
    EXPECT_EQ(static_cast<uint16_t>(value), c.result == 1 ? 0x4A80 : 0x1111);
    EXPECT_EQ(RequestsSince(mark).size(), c.requests);
    ASSERT_EQ(machine().MessageBoxes().size(), c.message ? 1u : 0u);
    if (c.message) {
      EXPECT_EQ(machine().MessageBoxes()[0].text, u"Enable Diag failed");
    }
  }
  // No place for the word: nothing is sent.
  Select(sim::DefaultScenario(), DefaultAdapters::kPcieRevA);
  size_t mark = TraceMark();
  // The missing pointer is noticed before the enable, so the trace stays empty.
  EXPECT_EQ(API_ReadEEPROM(0, nullptr), 0);
  EXPECT_TRUE(RequestsSince(mark).empty());
}

// The Vista-form enable is the PCI Express one whatever the adapter: a USB
// miniport refuses it and the word request alike.
TEST_F(EepromAccessTest, VistaFormOnAUsbAdapterIsToldAndFails) {
  Select(sim::DefaultScenario(), DefaultAdapters::kUsb);
  size_t mark = TraceMark();
  short value = 0x2222;
  EXPECT_EQ(API_ReadEEPROM(0, &value), 0);
  EXPECT_EQ(value, 0x2222);
  EXPECT_EQ(API_WriteEEPROM(0, 0), 0);
  const std::vector<sim::TraceEvent> requests = RequestsSince(mark);
  // An enable and a word request for each of the two calls. The refused enables account for the
  // two message boxes; the refused word requests add none.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].oid, dc::kOidDiagEnablePcie);
  EXPECT_EQ(requests[1].oid, dc::kOidEepromReadVista);
  EXPECT_EQ(machine().MessageBoxes().size(), 2u);
  EXPECT_EQ(Model(DefaultAdapters::kUsb).eeprom.wordsWritten, 0u);
}

TEST_F(EepromAccessTest, BeforeVistaFailuresLeaveTheValueAndShowNothing) {
  Select(Xp(), DefaultAdapters::kPcieRevA);
  // Before Vista the read is a query and the write a set, so each needs a fault under its own
  // control code.
  machine().Faults().FailDriverRequestsFrom(dc::kIoctlQueryOid, dc::kOidEepromReadLegacy, 1, os::ERROR_GEN_FAILURE);
  machine().Faults().FailDriverRequestsFrom(dc::kIoctlSetOid, dc::kOidEepromWriteLegacy, 1, os::ERROR_GEN_FAILURE);
  short value = 0x3333;
  EXPECT_EQ(API_ReadEEPROM(1, &value), 0);
  EXPECT_EQ(value, 0x3333);
  EXPECT_EQ(API_WriteEEPROM(1, 0), 0);
  // The failed call tried to write 0, so the unchanged 0x7D2E shows that nothing reached the part.
  EXPECT_EQ(Model(0).eeprom.words[1], 0x7D2E);
  EXPECT_TRUE(machine().MessageBoxes().empty());
}

TEST_F(EepromAccessTest, PresenceCheckFollowsTheSerialProtocolBitForBit) {
  Select(sim::DefaultScenario(), DefaultAdapters::kPcieRevA);
  size_t mark = TraceMark();
  ASSERT_EQ(API_ChkEEPROMExit(), 1);
  // Word 0 of the 93C46: select, start bit and opcode 1 1 0, six zero address
  // bits, then sixteen clocks in, then the finish.
  std::vector<uint8_t> expected = {0x88};
  // Start bit, opcode 1 0 and six address bits. Each takes three writes: data set up, clock
  // raised, clock lowered with the data held.
  for (bool bit : {true, true, false, false, false, false, false, false, false}) {
    const uint8_t base = bit ? 0x8A : 0x88;
    expected.insert(expected.end(), {base, static_cast<uint8_t>(base | 0x04), base});
  }
  // The data line goes low once more before reading begins. No pause belongs to this write, nor to
  // the first 0x88.
  expected.push_back(0x88);
  for (int i = 15; i >= 0; --i) {
    // Highest bit first. 0x4A80 starts 0, 1, so the first clock falls with 0x88 and the second
    // with 0x89: the bit the part shows is carried along in the write.
    const uint8_t dataOut = (0x4A80 >> i) & 1;
    expected.insert(expected.end(), {0x8C, static_cast<uint8_t>(0x88 | dataOut)});
  }
  expected.insert(expected.end(), {0x00, 0x04, 0x00});
  const std::vector<uint8_t> writes = CommandWrites(mark);
  // One word takes 1 + 27 + 1 + 32 + 3 = 64 writes, and three words are read, 192 in all. Only the
  // first word is compared write by write.
  ASSERT_EQ(writes.size(), 3 * expected.size());
  EXPECT_EQ(std::vector<uint8_t>(writes.begin(), writes.begin() + expected.size()), expected);

  // Every pause is 1 ms: 27 while shifting out, 32 while shifting in and 2 at
  // the finish, for each of the three words.
  const std::vector<sim::TraceEvent> sleeps = Sleeps(mark);
  EXPECT_EQ(sleeps.size(), 3u * 61u);
  for (const sim::TraceEvent& sleep : sleeps) ASSERT_EQ(sleep.code, 1u);
  // Each register read (the chip version, the strap, then 18 a word) is
  // preceded by its own enable; the writes go without.
  EXPECT_EQ(CountOid(mark, dc::kOidMacRegisterReadPcie), 2 + 3 * 18u);
  EXPECT_EQ(CountOid(mark, dc::kOidDiagEnablePcie), 2 + 3 * 18u);
}

TEST_F(EepromAccessTest, WideStrapShiftsEightAddressBits) {
  Select(sim::DefaultScenario(), DefaultAdapters::kPcieRevB);
  const uint32_t before = Model(1).eeprom.serial.clockPulses;
  size_t mark = TraceMark();
  ASSERT_EQ(API_ChkEEPROMExit(), 1);
  // 11 pulses of opcode and address, 16 data pulses and the finish's one
  // (chip select already low) per word.
  EXPECT_EQ(Model(1).eeprom.serial.clockPulses - before, 3u * (11 + 16));
  // Two more address bits than the narrow part, at three pauses each: 33 + 32 + 2 = 67 where the
  // narrow part has 61.
  EXPECT_EQ(Sleeps(mark).size(), 3u * 67u);
}

TEST_F(EepromAccessTest, PresenceCheckAnswersByTheSignatureWords) {
  struct Case {
    const char* what;
    const char* chip;
    sim::AdapterSpec::Eeprom eeprom;
    std::vector<std::pair<uint16_t, uint16_t>> words;
    bool xp;
    int result;
    bool touchesPort;  // MAC register 0x50 is written
  };
  // Words 0 and 1 decide, and word 2 may hold anything although it is read too. The wrong words
  // are near misses: 0x4A81 is one bit off, and 0x2E7D is 0x7D2E with its bytes swapped. With the
  // OCP strap, an absent part is answered without touching the port, while a programmed one is
  // still read through it.
  const Case kCases[] = {
      {"programmed", "rev-a", sim::AdapterSpec::Eeprom::Present, {}, false, 1, true},
      {"programmed, before Vista", "rev-b", sim::AdapterSpec::Eeprom::Present, {}, true, 1, true},
      {"read-only", "rev-b", sim::AdapterSpec::Eeprom::ReadOnly, {}, false, 1, true},
      {"word 2 is free", "rev-b", sim::AdapterSpec::Eeprom::Present, {{2, 0x0000}}, false, 1, true},
      {"word 0 differs", "rev-b", sim::AdapterSpec::Eeprom::Present, {{0, 0x4A81}}, false, 0, true},
      {"word 1 differs", "rev-a", sim::AdapterSpec::Eeprom::Present, {{1, 0x2E7D}}, false, 0, true},
      {"blank", "rev-a", sim::AdapterSpec::Eeprom::Blank, {}, false, 0, true},
      {"absent, no strap", "rev-b", sim::AdapterSpec::Eeprom::Absent, {}, false, 0, true},
      {"absent, OCP strap", "rev-c", sim::AdapterSpec::Eeprom::Absent, {}, false, 0, false},
      {"absent, OCP strap, 58-type chip", "rev-d", sim::AdapterSpec::Eeprom::Absent, {}, false, 0, false},
      {"programmed, OCP strap", "rev-d", sim::AdapterSpec::Eeprom::Present, {}, false, 1, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    sim::Scenario scenario = c.xp ? Xp() : sim::DefaultScenario();
    scenario.adapters[0].chip = c.chip;
    scenario.adapters[0].eeprom = c.eeprom;
    scenario.adapters[0].eepromWords = c.words;
    Select(scenario, 0);
    size_t mark = TraceMark();
    EXPECT_EQ(API_ChkEEPROMExit(), c.result);
    // The answer alone cannot tell an early exit from a failed signature, since both give 0;
    // whether register 0x50 was written does.
    EXPECT_EQ(!CommandWrites(mark).empty(), c.touchesPort);
  }
}

TEST_F(EepromAccessTest, ABrokenChannelReadsGarbageThatFailsTheSignature) {
  Select(sim::DefaultScenario(), DefaultAdapters::kPcieRevA);
  // From the first MAC register read on, none succeeds. The check has no error of its own to
  // report: what it gathers does not match the signature, and the answer is 0.
  machine().Faults().FailDriverRequestsFrom(dc::kIoctlQueryOid, dc::kOidMacRegisterReadPcie, 1, os::ERROR_GEN_FAILURE);
  EXPECT_EQ(API_ChkEEPROMExit(), 0);
  // A USB adapter takes no PCI Express register writes: its port never moves.
  Select(sim::DefaultScenario(), DefaultAdapters::kUsb);
  EXPECT_EQ(API_ChkEEPROMExit(), 0);
  // The clock counter is read from the model, so it shows that no pulse arrived, whatever the
  // library tried to send.
  EXPECT_EQ(Model(DefaultAdapters::kUsb).eeprom.serial.clockPulses, 0u);
}

}  // namespace
