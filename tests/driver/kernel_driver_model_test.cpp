// The kernel-mode driver's side of the device model, on Linux: the
// configuration record that carries a scenario's machine to the driver, the
// bridge the driver's C glue calls, and the NT status values its answers
// travel in.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "channel/driver_contract.h"
#include "driver/config_record.h"
#include "driver/model_bridge.h"
#include "sim/machine.h"
#include "sim/nic/device_model.h"
#include "sim/scenario.h"

namespace {

namespace dc = driver_contract;

// The tests turn a scenario into a driver configuration, encode it as a flat byte record, and
// check that decoding gives the same machine back or refuses a spoiled record with the right
// error. The Bridge tests then pass such records to a model living in raw memory: it is started
// first, may be configured next, and is afterwards driven by setting its time and draining its
// completions and frame log. The expected configuration comes from a short-lived simulated
// machine, copied out before that machine is destroyed. The status mapping is checked on its own
// at the end.
std::unique_ptr<nic::DriverConfig> ConfigOf(const sim::Scenario& scenario) {
  sim::Machine machine(scenario);
  auto config = std::make_unique<nic::DriverConfig>();
  nic::CurrentConfig(machine.Devices(), config.get());
  return config;
}

// Encodes into a buffer of the largest size and cuts it to the length the encoder reports. A
// refusal reports 0, so it shows up as an empty record.
std::vector<uint8_t> RecordOf(const nic::DriverConfig& config, driver_config::Options options = {}) {
  std::vector<uint8_t> record(driver_config::kMaxRecordBytes);
  const uint32_t length =
      driver_config::EncodeRecord(config, options, record.data(), static_cast<uint32_t>(record.size()));
  record.resize(length);
  return record;
}

// The counts are asserted equal before the loop, since the loop indexes both sides by the expected
// count. A failed ASSERT leaves this helper only, not the test.
void ExpectSameMachine(const nic::DriverConfig& actual, const nic::DriverConfig& expected) {
  EXPECT_EQ(actual.diagEnableSignature, expected.diagEnableSignature);
  EXPECT_EQ(actual.oidRequestHasPortNumber, expected.oidRequestHasPortNumber);
  ASSERT_EQ(actual.adapterCount, expected.adapterCount);
  for (uint32_t i = 0; i < expected.adapterCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(actual.adapters[i].chip, expected.adapters[i].chip);
    // Compares whole entries byte by byte, padding included, so both sides must be equal even in
    // bytes no field uses. The chip is compared separately to give a readable failure.
    EXPECT_EQ(std::memcmp(&actual.adapters[i], &expected.adapters[i], sizeof(nic::AdapterConfig)), 0);
  }
}

// Bytes of a record entry's field, for the malformed-record table.
driver_config::AdapterEntry& EntryOf(std::vector<uint8_t>& record, uint32_t index) {
  // Entries follow the header back to back. The index is not checked against the record's size,
  // and the reference dies as soon as the vector is resized.
  return *reinterpret_cast<driver_config::AdapterEntry*>(record.data() + sizeof(driver_config::RecordHeader) +
                                                         index * sizeof(driver_config::AdapterEntry));
}
driver_config::RecordHeader& HeaderOf(std::vector<uint8_t>& record) {
  return *reinterpret_cast<driver_config::RecordHeader*>(record.data());
}

TEST(ConfigRecord, CarriesTheMachineOfAScenarioUnchanged) {
  sim::Scenario scenario = sim::DefaultScenario();
  // Departs from the default in two places, so that a decoder that fell back to defaults would be
  // noticed. The link flag is inverted on the way: linkUp false arrives as linkDown true.
  scenario.adapters[1].linkUp = false;
  scenario.adapters[0].eepromWords = {{0x30, 0x7A5B}};
  const auto expected = ConfigOf(scenario);
  // Both options are on, as a lost flag would otherwise look the same as its default.
  const std::vector<uint8_t> record = RecordOf(*expected, {true, true});
  ASSERT_EQ(record.size(), driver_config::RecordBytes(expected->adapterCount));

  auto decoded = std::make_unique<nic::DriverConfig>();
  driver_config::Options options{};
  ASSERT_EQ(driver_config::DecodeRecord(record.data(), static_cast<uint32_t>(record.size()), decoded.get(), &options),
            nic::kOk);
  ExpectSameMachine(*decoded, *expected);
  EXPECT_TRUE(options.virtualClock);
  EXPECT_TRUE(options.miniportDosNames);
  EXPECT_TRUE(decoded->adapters[1].linkDown);
}

TEST(ConfigRecord, RefusesRecordsThatAreNotWellFormed) {
  const auto config = ConfigOf(sim::DefaultScenario());
  const std::vector<uint8_t> good = RecordOf(*config);
  // Each case edits a good record in one respect. A layout the decoder does not know, by magic,
  // version or entry size, is answered as not supported; a known layout with bad length or
  // contents is an invalid parameter.
  struct Case {
    const char* name;
    void (*spoil)(std::vector<uint8_t>&);
    uint32_t error;
  } const kCases[] = {
      {"cut short", [](std::vector<uint8_t>& r) { r.pop_back(); }, nic::kErrorInvalidParameter},
      {"no header", [](std::vector<uint8_t>& r) { r.resize(8); }, nic::kErrorInvalidParameter},
      {"another magic", [](std::vector<uint8_t>& r) { HeaderOf(r).magic ^= 1; }, nic::kErrorNotSupported},
      {"another version", [](std::vector<uint8_t>& r) { HeaderOf(r).version += 1; }, nic::kErrorNotSupported},
      {"another entry size", [](std::vector<uint8_t>& r) { HeaderOf(r).adapterEntryBytes -= 4; },
       nic::kErrorNotSupported},
      {"more adapters than slots",
       [](std::vector<uint8_t>& r) {
         HeaderOf(r).adapterCount = nic::kMaxAdapters + 1;
         // The record grows to the length its raised count calls for, so the count itself has to
         // be refused and not a mismatch in length.
         r.resize(driver_config::RecordBytes(nic::kMaxAdapters + 1));
       },
       nic::kErrorInvalidParameter},
      {"unknown chip", [](std::vector<uint8_t>& r) { std::strcpy(EntryOf(r, 0).chip, "rev-zz"); },
       nic::kErrorInvalidParameter},
      {"chip name without end",
       [](std::vector<uint8_t>& r) { std::memset(EntryOf(r, 0).chip, 'a', driver_config::kChipNameBytes); },
       nic::kErrorInvalidParameter},
      {"too many stuck registers", [](std::vector<uint8_t>& r) { EntryOf(r, 1).config.stuckCount = 99; },
       nic::kErrorInvalidParameter},
      {"too many EEPROM words", [](std::vector<uint8_t>& r) { EntryOf(r, 0).config.eeprom.overrideCount = 17; },
       nic::kErrorInvalidParameter},
  };
  auto decoded = std::make_unique<nic::DriverConfig>();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Every case spoils its own copy; the good record stays intact for the next one.
    std::vector<uint8_t> record = good;
    c.spoil(record);
    EXPECT_EQ(driver_config::DecodeRecord(record.data(), static_cast<uint32_t>(record.size()), decoded.get(), nullptr),
              c.error);
  }
}

TEST(ConfigRecord, NamesEndInsideTheirArraysWhateverTheRecordHolds) {
  const auto config = ConfigOf(sim::DefaultScenario());
  std::vector<uint8_t> record = RecordOf(*config);
  // Fills the array to its last unit, leaving no terminator anywhere. Unlike a chip name without
  // an end, this is not refused: the decoder overwrites the last unit with zero, and the name
  // loses one unit.
  for (char16_t& unit : EntryOf(record, 0).config.deviceName) unit = u'A';
  auto decoded = std::make_unique<nic::DriverConfig>();
  ASSERT_EQ(driver_config::DecodeRecord(record.data(), static_cast<uint32_t>(record.size()), decoded.get(), nullptr),
            nic::kOk);
  EXPECT_EQ(decoded->adapters[0].deviceName[nic::kMaxNameUnits - 1], u'\0');
}

TEST(ConfigRecord, EncodingNeedsRoomForTheWholeRecord) {
  const auto config = ConfigOf(sim::DefaultScenario());
  // One byte short of what the record needs. The encoder must answer 0 and not write a shortened
  // record.
  std::vector<uint8_t> out(driver_config::RecordBytes(config->adapterCount) - 1);
  EXPECT_EQ(driver_config::EncodeRecord(*config, {}, out.data(), static_cast<uint32_t>(out.size())), 0u);
}

// The bridge over one model, as the driver allocates it.
class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bridge tells how many bytes the model needs. The 16 extra bytes leave room to move the
    // start up to an aligned address.
    model_.resize(LanoricModelBytes() + 16);
    scratch_.resize(LanoricConfigScratchBytes() + 16);
  }
  void* Model() { return Aligned(model_); }
  void* Scratch() { return Aligned(scratch_); }
  // Rounds up to the next multiple of 16: 0x1008 becomes 0x1010, and 0x1010 stays as it is. The
  // move is at most 15 bytes, within the 16 added in SetUp. The vectors must not be resized
  // afterwards, or the model would be left behind in freed memory.
  static void* Aligned(std::vector<uint8_t>& bytes) {
    auto address = reinterpret_cast<uintptr_t>(bytes.data());
    return reinterpret_cast<void*>((address + 15) & ~uintptr_t{15});
  }
  // Valid only after LanoricModelStart has succeeded, because until then the memory holds plain
  // zero bytes and no model.
  nic::DeviceModel& Devices() { return *static_cast<nic::DeviceModel*>(Model()); }

  std::vector<uint8_t> model_, scratch_;
};

TEST_F(Bridge, UnconfiguredItRunsTheBuiltInDefaultMachine) {
  // The record kept in the driver is the one the simulated machine builds
  // from its default scenario; the OID request layout follows the system.
  SCOPED_TRACE("after a change to the default scenario: scripts/update-driver-records.sh");
  for (uint32_t major : {5u, 10u}) {
    SCOPED_TRACE(major);
    // The second pass starts over in the same memory, so starting must not depend on what the
    // block held before.
    ASSERT_EQ(LanoricModelStart(Model(), major, Scratch()), nic::kOk);
    auto actual = std::make_unique<nic::DriverConfig>();
    nic::CurrentConfig(Devices(), actual.get());
    auto expected = ConfigOf(sim::DefaultScenario());
    // The simulated machine does not know which system major the bridge was given, so the expected
    // value is set here: false for 5, true for 10.
    expected->oidRequestHasPortNumber = major > 5;
    ExpectSameMachine(*actual, *expected);
    EXPECT_EQ(LanoricModelVirtualClock(Model()), 0);
    EXPECT_EQ(LanoricModelMiniportDosNames(Model()), 0);
  }
}

TEST_F(Bridge, ConfigurationReplacesTheMachineOrLeavesIt) {
  ASSERT_EQ(LanoricModelStart(Model(), 10, Scratch()), nic::kOk);
  sim::Scenario scenario = sim::EmptyScenario();
  scenario.adapters.resize(1);
  // A single adapter and a virtual clock both differ from the built-in machine, so either one
  // shows whether a configuration took effect.
  scenario.adapters[0].chip = "rev-b";
  const auto one = ConfigOf(scenario);
  std::vector<uint8_t> record = RecordOf(*one, {true, false});
  ASSERT_EQ(LanoricModelConfigure(Model(), record.data(), static_cast<uint32_t>(record.size()), Scratch()), nic::kOk);
  EXPECT_EQ(LanoricAdapterSlots(Model()), 1u);
  EXPECT_EQ(LanoricModelVirtualClock(Model()), 1);

  // A record that is refused leaves the machine as it was.
  record.pop_back();
  // The record is one byte short. Nothing of it may be applied before the whole has been checked,
  // which the unchanged slot count and clock flag show.
  EXPECT_EQ(LanoricModelConfigure(Model(), record.data(), static_cast<uint32_t>(record.size()), Scratch()),
            nic::kErrorInvalidParameter);
  EXPECT_EQ(LanoricAdapterSlots(Model()), 1u);
  EXPECT_EQ(LanoricModelVirtualClock(Model()), 1);
}

TEST_F(Bridge, AnswersTheProtocolAndTheMiniportDevices) {
  ASSERT_EQ(LanoricModelStart(Model(), 10, Scratch()), nic::kOk);
  // The instance number names this open in every later protocol call; a negative value means that
  // the open failed.
  const int32_t instance = LanoricProtocolOpen(Model());
  ASSERT_GE(instance, 0);
  uint8_t buffer[2048] = {};
  uint32_t returned = 0;
  // Input and output share one buffer: the first 20 bytes are the request, and the answer is
  // written over them.
  EXPECT_EQ(
      LanoricProtocolControl(Model(), instance, dc::kIoctlQueryBinding, buffer, 20, buffer, sizeof buffer, &returned),
      nic::kOk);
  // Asks for item 5 in place of item 0, which lies past the end of the bindings. This is how a
  // caller that counts upwards learns where to stop.
  buffer[0] = 5;
  EXPECT_EQ(
      LanoricProtocolControl(Model(), instance, dc::kIoctlQueryBinding, buffer, 20, buffer, sizeof buffer, &returned),
      nic::kErrorNoMoreItems);

  uint16_t guid[128] = {};
  ASSERT_EQ(LanoricAdapterGuid(Model(), 0, guid, 128), 1);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(guid)), u"{3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D101}");
  EXPECT_EQ(LanoricAdapterGuid(Model(), 0, guid, 10), 0);   // does not fit
  EXPECT_EQ(LanoricAdapterGuid(Model(), 7, guid, 128), 0);  // empty slot

  const uint32_t oid = dc::OID_802_3_CURRENT_ADDRESS;
  uint8_t mac[6] = {};
  // Uses the GUID text from the first call, so the two refused calls above must have left the
  // buffer as it was.
  EXPECT_EQ(LanoricMiniportQuery(Model(), guid, reinterpret_cast<const uint8_t*>(&oid), 4, mac, 6, &returned),
            nic::kOk);
  EXPECT_EQ(returned, 6u);
  EXPECT_EQ(mac[5], 0xA1);
  // Well-formed as a string but the name of no adapter, so the query fails as a device that is not
  // found.
  const uint16_t unknown[] = {u'{', u'0', u'}', 0};
  EXPECT_EQ(LanoricMiniportQuery(Model(), unknown, reinterpret_cast<const uint8_t*>(&oid), 4, mac, 6, &returned),
            nic::kErrorFileNotFound);

  // A pending read is the host's until cancelled; its completion names it.
  int token = 0;
  // The name is 46 units, 8 for the device prefix and 38 for the GUID with its braces, at two
  // bytes each. The terminator is not counted.
  ASSERT_EQ(
      LanoricProtocolControl(Model(), instance, dc::kIoctlOpenAdapter,
                             reinterpret_cast<const uint8_t*>(u"\\DEVICE\\{3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D101}"),
                             46 * 2, nullptr, 0, &returned),
      nic::kOk);
  // Has to outlive the pending read, since the model may write a frame into it until the read
  // completes or is cancelled.
  uint8_t frame[1514];
  // Success means that the read was accepted, not that data arrived; the empty completion queue
  // below shows it still pending.
  ASSERT_EQ(LanoricProtocolRead(Model(), instance, &token, frame, sizeof frame), nic::kOk);
  void* done = nullptr;
  uint32_t error = 0, bytes = 0;
  EXPECT_EQ(LanoricNextCompletion(Model(), &done, &error, &bytes), 0);
  // Cancelling answers 1 and queues a completion with the aborted error. Once that has been taken,
  // a second cancel finds nothing and answers 0.
  EXPECT_EQ(LanoricProtocolCancelRequest(Model(), instance, &token), 1);
  ASSERT_EQ(LanoricNextCompletion(Model(), &done, &error, &bytes), 1);
  EXPECT_EQ(done, &token);
  EXPECT_EQ(error, nic::kErrorOperationAborted);
  EXPECT_EQ(LanoricProtocolCancelRequest(Model(), instance, &token), 0);
}

TEST_F(Bridge, TimeMovesForwardOnly) {
  ASSERT_EQ(LanoricModelStart(Model(), 10, Scratch()), nic::kOk);
  LanoricModelSetTime(Model(), 500);
  // Setting an earlier time is ignored and not an error, so the clock stays at 500.
  LanoricModelSetTime(Model(), 200);
  EXPECT_EQ(LanoricModelTime(Model()), 500u);
}

// A foreign frame for the record's tests: to the default machine's rev-a.
driver_config::ForeignFrameEntry ForeignFrame(uint32_t adapter, uint32_t atMs, uint32_t length) {
  driver_config::ForeignFrameEntry frame{};
  frame.adapter = adapter;
  frame.atMs = atMs;
  // The length is stored as given, even out of range, so that the tests can build frames the
  // encoder must refuse.
  frame.length = length;
  const uint8_t header[14] = {0x00, 0xE0, 0x4C, 0x68, 0x01, 0xA1, 0x02, 0x00, 0x00, 0x00, 0x00, 0x07, 0x08, 0x00};
  std::memcpy(frame.bytes, header, sizeof header);
  // Each byte after the header is the low 8 bits of its own position, so a shifted copy shows:
  // byte 1513 holds 0xE9. The second bound keeps the loop inside the array when the length is too
  // large.
  for (uint32_t i = sizeof header; i < length && i < sizeof frame.bytes; ++i) frame.bytes[i] = static_cast<uint8_t>(i);
  return frame;
}

// Grows its own copy to the largest size so the frames can be appended in place, then cuts it to
// the new total. A refusal gives a total of 0 and so an empty vector.
std::vector<uint8_t> WithFrames(std::vector<uint8_t> record,
                                const std::vector<driver_config::ForeignFrameEntry>& frames) {
  const uint32_t length = static_cast<uint32_t>(record.size());
  record.resize(driver_config::kMaxRecordBytes);
  const uint32_t total = driver_config::AppendForeignFrames(frames.data(), static_cast<uint32_t>(frames.size()),
                                                            record.data(), length, driver_config::kMaxRecordBytes);
  record.resize(total);
  return record;
}

TEST(ConfigRecord, ForeignFramesTravelAfterTheAdaptersAndAreCheckedOnBothEnds) {
  const auto config = ConfigOf(sim::DefaultScenario());
  const std::vector<uint8_t> plain = RecordOf(*config);
  const std::vector<uint8_t> record = WithFrames(plain, {ForeignFrame(0, 0, 60), ForeignFrame(1, 250, 1514)});
  // Frame entries have a fixed size: the 60-byte frame takes as much room as the one of 1514
  // bytes.
  ASSERT_EQ(record.size(), plain.size() + 2 * sizeof(driver_config::ForeignFrameEntry));
  auto decoded = std::make_unique<nic::DriverConfig>();
  driver_config::Options options{};
  ASSERT_EQ(driver_config::DecodeRecord(record.data(), static_cast<uint32_t>(record.size()), decoded.get(), &options),
            nic::kOk);
  ASSERT_EQ(options.foreignFrameCount, 2u);
  driver_config::ForeignFrameEntry frame{};
  // Frames are not copied into the decoded configuration; they are read from the record itself,
  // which must therefore still exist. Indexes start at 0, so 2 is already past the end.
  ASSERT_TRUE(driver_config::ForeignFrameAt(record.data(), options, 1, &frame));
  EXPECT_EQ(frame.adapter, 1u);
  EXPECT_EQ(frame.atMs, 250u);
  EXPECT_EQ(frame.length, 1514u);
  EXPECT_EQ(frame.bytes[1513], static_cast<uint8_t>(1513));
  EXPECT_FALSE(driver_config::ForeignFrameAt(record.data(), options, 2, &frame));

  // What the encoder will not write.
  struct Case {
    const char* name;
    // The limits are tried one step outside: 13 bytes against a header of 14, 1515 against the
    // longest frame of 1514, and an adapter index equal to the count, the first that does not
    // exist.
    std::vector<driver_config::ForeignFrameEntry> frames;
  } const refused[] = {
      {"shorter than a header", {ForeignFrame(0, 0, 13)}},
      {"longer than a frame", {ForeignFrame(0, 0, 1515)}},
      {"for no adapter of the record", {ForeignFrame(config->adapterCount, 0, 60)}},
      {"more than the model holds",
       std::vector<driver_config::ForeignFrameEntry>(driver_config::kMaxForeignFrames + 1, ForeignFrame(0, 0, 60))},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(WithFrames(plain, c.frames).empty());
  }
  // Nor appends to a record that has frames already.
  EXPECT_TRUE(WithFrames(record, {ForeignFrame(0, 0, 60)}).empty());

  // What the decoder refuses, with the header's count or an entry edited.
  struct Edit {
    const char* name;
    void (*edit)(std::vector<uint8_t>&);
    uint32_t error;
  } const edits[] = {
      {"cut short", [](std::vector<uint8_t>& r) { r.pop_back(); }, nic::kErrorInvalidParameter},
      {"more frames than the model holds",
       [](std::vector<uint8_t>& r) { HeaderOf(r).foreignFrameCount = driver_config::kMaxForeignFrames + 1; },
       nic::kErrorInvalidParameter},
      {"an entry of another size", [](std::vector<uint8_t>& r) { HeaderOf(r).foreignFrameEntryBytes += 4; },
       nic::kErrorNotSupported},
      {"a frame too long",
       [](std::vector<uint8_t>& r) {
         // The frames begin where the adapter entries end, so this points at the first frame.
         auto* frame = reinterpret_cast<driver_config::ForeignFrameEntry*>(
             r.data() + driver_config::RecordBytes(HeaderOf(r).adapterCount));
         frame->length = 1515;
       },
       nic::kErrorInvalidParameter},
      {"a frame for an empty slot",
       [](std::vector<uint8_t>& r) {
         auto* frame = reinterpret_cast<driver_config::ForeignFrameEntry*>(
             r.data() + driver_config::RecordBytes(HeaderOf(r).adapterCount));
         // The count is one more than the last valid index, so the frame is addressed to no
         // adapter of the record.
         frame->adapter = HeaderOf(r).adapterCount;
       },
       nic::kErrorInvalidParameter},
      {"version 1", [](std::vector<uint8_t>& r) { HeaderOf(r).version = 1; }, nic::kErrorNotSupported},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.name);
    std::vector<uint8_t> edited = record;
    e.edit(edited);
    // No options are asked for here, yet the frames must still be checked.
    EXPECT_EQ(driver_config::DecodeRecord(edited.data(), static_cast<uint32_t>(edited.size()), decoded.get(), nullptr),
              e.error);
  }
}

TEST_F(Bridge, ForeignFramesArriveOnTheModelsClockAndTheFrameLogTellsOfThem) {
  ASSERT_EQ(LanoricModelStart(Model(), 10, Scratch()), nic::kOk);
  // The clock is moved off 0 before configuring, to show that frame times count from the
  // configuration: 1000 plus 250 makes the second frame due at 1250.
  LanoricModelSetTime(Model(), 1000);
  const auto config = ConfigOf(sim::DefaultScenario());
  const std::vector<uint8_t> record =
      WithFrames(RecordOf(*config, {true, false}), {ForeignFrame(0, 0, 60), ForeignFrame(0, 250, 64)});
  ASSERT_EQ(LanoricModelConfigure(Model(), record.data(), static_cast<uint32_t>(record.size()), Scratch()), nic::kOk);
  auto entry = std::make_unique<LanoricFrameLogRecord>();
  // The first one arrived with the configuration; the second is due 250 ms on.
  ASSERT_EQ(LanoricNextFrameLogEntry(Model(), entry.get()), 1);
  EXPECT_EQ(entry->event, LANORIC_FRAME_RECEIVED);
  EXPECT_EQ(entry->adapter, 0u);
  EXPECT_EQ(entry->length, 60u);
  EXPECT_EQ(LanoricNextFrameLogEntry(Model(), entry.get()), 0);
  EXPECT_EQ(LanoricModelNextEvent(Model()), 1250u);
  // One millisecond early, nothing may arrive; at 1250 exactly the frame must be there.
  LanoricModelSetTime(Model(), 1249);
  EXPECT_EQ(LanoricNextFrameLogEntry(Model(), entry.get()), 0);
  LanoricModelSetTime(Model(), 1250);
  ASSERT_EQ(LanoricNextFrameLogEntry(Model(), entry.get()), 1);
  EXPECT_EQ(entry->length, 64u);
  // The log gives the time on the model's clock, whereas the record gave 250 as a delay.
  EXPECT_EQ(entry->atMs, 1250u);
  // All bits set means that no event is waiting.
  EXPECT_EQ(LanoricModelNextEvent(Model()), ~uint64_t{0});
  EXPECT_EQ(LanoricFrameLogOverflow(Model()), 0u);

  // More frames than the model's log holds: the bridge says how many went.
  std::vector<driver_config::ForeignFrameEntry> many(driver_config::kMaxForeignFrames, ForeignFrame(0, 0, 60));
  const std::vector<uint8_t> crowded = WithFrames(RecordOf(*config, {true, false}), many);
  ASSERT_EQ(LanoricModelConfigure(Model(), crowded.data(), static_cast<uint32_t>(crowded.size()), Scratch()), nic::kOk);
  uint32_t taken = 0;
  while (LanoricNextFrameLogEntry(Model(), entry.get())) ++taken;
  EXPECT_EQ(taken, nic::kFrameLogEntries);
  // What could be taken and what was lost add up to the number sent. Reading the loss clears it,
  // so the next call gives 0.
  EXPECT_EQ(LanoricFrameLogOverflow(Model()), driver_config::kMaxForeignFrames - nic::kFrameLogEntries);
  EXPECT_EQ(LanoricFrameLogOverflow(Model()), 0u) << "counted once";
}

TEST_F(Bridge, AnInitiatingPartnerOfTheRecordStartsItsDelayAtTheConfiguration) {
  ASSERT_EQ(LanoricModelStart(Model(), 10, Scratch()), nic::kOk);
  LanoricModelSetTime(Model(), 300);
  auto config = ConfigOf(sim::DefaultScenario());
  // The partner is set on the configuration directly, after the scenario has been converted.
  config->adapters[0].wire.partner = nic::PartnerMode::PeerInitiator;
  config->adapters[0].wire.partnerDelayMs = 200;
  const std::vector<uint8_t> record = RecordOf(*config, {true, false});
  ASSERT_EQ(LanoricModelConfigure(Model(), record.data(), static_cast<uint32_t>(record.size()), Scratch()), nic::kOk);
  // The delay runs from the moment of configuring and not from time 0: 300 plus 200 gives 500.
  EXPECT_EQ(LanoricModelNextEvent(Model()), 500u);
}

TEST(NtStatus, EachErrorHasOneStatusAndOthersTravelInTheWin32Facility) {
  uint32_t win32Error = 0, ntStatus = 0;
  std::vector<uint32_t> seen;
  // Walks the table until the bridge reports no entry at that index. Each error is compared with
  // those before it, because with a duplicate the lookup could return only one of the two
  // statuses.
  for (uint32_t index = 0; LanoricNtStatusEntry(index, &win32Error, &ntStatus); ++index) {
    SCOPED_TRACE(win32Error);
    for (uint32_t earlier : seen) EXPECT_NE(earlier, win32Error);
    seen.push_back(win32Error);
    // The lookup has to agree with the table it is listed in.
    EXPECT_EQ(LanoricNtStatusOf(win32Error), ntStatus);
  }
  EXPECT_EQ(LanoricNtStatusOf(nic::kOk), 0u);
  EXPECT_EQ(LanoricNtStatusOf(nic::kErrorNoMoreItems), 0x8000001Au);
  // An error without an entry of its own keeps its number in the low bits, under an error status
  // of the Win32 facility, so the caller can recover it.
  EXPECT_EQ(LanoricNtStatusOf(nic::kErrorInvalidDeviceState), 0xC0070000u | nic::kErrorInvalidDeviceState);
}

}  // namespace
