// The wake-up pattern memory: the request form of the running OS, the
// length limits, and a memory shorter than what is written.
#include <gtest/gtest.h>

#include <array>

#include "selftest/selftest_fixture.h"

namespace {

using namespace selftest_testing;

// Drives the pattern write, read and test-length calls on a simulated adapter and checks their
// results, the buffers and the requests that reached the driver. Start has to come first, since it
// builds the machine and selects the adapter; a test of the request form then takes a trace mark,
// makes its calls and looks at the OID requests after the mark. A request is a header beginning
// with the OID, the data and 4 more bytes, and the header is 8 bytes on win10 but 4 on xp.
class WakePatternTest : public SelfTestMachine {};

// The values run from 1 to 255 and start over: byte 0 is 1, byte 254 is 255 and byte 255 is 1
// again. No byte is 0, so a zero read back cannot be mistaken for a stored one.
std::vector<uint8_t> Pattern(size_t length) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i % 255 + 1);
  return bytes;
}

const Family kPcieFamilies[] = {kFamilies[0], kFamilies[1], kFamilies[2], kFamilies[3]};

TEST_F(WakePatternTest, PatternComesBackOnEveryFamilyAndOsUnlessTheMemoryIsShort) {
  struct Case {
    const char* release;
    int memory;  // -1: the whole memory
    size_t intactBytes;
  };
  // A short memory shows only in the data, as write and read both still return 1. With 64 bytes,
  // bytes 0 to 63 come back and 64 to 127 read as 0; with 0 bytes all 128 read as 0.
  const Case cases[] = {{"win10", -1, 128}, {"xp", -1, 128}, {"win10", 64, 64}, {"xp", 0, 0}};
  for (const Family& family : kPcieFamilies) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(family.name) + " " + c.release + " memory " + std::to_string(c.memory));
      Start(family, [&](sim::AdapterSpec& adapter) { adapter.wakePatternMemoryBytes = c.memory; }, c.release);
      const int length = WakeupPtnRwTestLen();
      ASSERT_EQ(length, 128);
      const std::vector<uint8_t> written = Pattern(static_cast<size_t>(length));
      ASSERT_EQ(WakeupPtnWrite(written.data(), length), 1);
      // Filled with a value other than 0, so that the zeros expected past the memory must come
      // from the read itself.
      std::vector<uint8_t> read(static_cast<size_t>(length), 0xEE);
      ASSERT_EQ(WakeupPtnRead(read.data(), length), 1);
      for (size_t i = 0; i < read.size(); ++i) {
        if (i < c.intactBytes) {
          ASSERT_EQ(read[i], written[i]) << "byte " << i;
        } else {
          ASSERT_EQ(read[i], 0) << "byte " << i << " is past the memory";
        }
      }
      EXPECT_TRUE(machine().MessageBoxes().empty());
    }
  }
}

TEST_F(WakePatternTest, RequestsTakeTheFormOfTheRunningOs) {
  struct Case {
    const char* release;
    size_t header;
  };
  for (const Case& c : {Case{"win10", 8}, Case{"xp", 4}}) {
    SCOPED_TRACE(c.release);
    Start("rev-a", kAdapter0, {}, c.release);
    const std::array<uint8_t, 8> data = {1, 2, 3, 4, 5, 6, 7, 8};
    size_t mark = TraceMark();
    ASSERT_EQ(WakeupPtnWrite(data.data(), 8), 1);
    std::vector<sim::TraceEvent> requests = OidRequestsSince(mark);
    ASSERT_EQ(requests.size(), 1u);
    // The buffer is 8 + 8 + 4 = 20 bytes on win10 and 4 + 8 + 4 = 16 on xp. What the two copies
    // below leave alone, the rest of the win10 header and the last 4 bytes, must be zero in the
    // request.
    std::vector<uint8_t> expected(c.header + 8 + 4, 0);
    std::memcpy(expected.data(), &dc::kOidWakePatternWrite, 4);
    std::memcpy(expected.data() + c.header, data.data(), 8);
    EXPECT_EQ(requests[0].input, expected);
    // The driver took the pattern from where the data begins.
    EXPECT_EQ(std::memcmp(Model().selfTest.wakePattern, data.data(), 8), 0);

    // A length of 0 carries no data; a read is sent zeroed.
    mark = TraceMark();
    ASSERT_EQ(WakeupPtnWrite(nullptr, 0), 1);
    // A negative length is handled like 0: the request is still sent, with the header and the last
    // 4 bytes only.
    ASSERT_EQ(WakeupPtnWrite(data.data(), -5), 1);
    std::array<uint8_t, 8> out{};
    ASSERT_EQ(WakeupPtnRead(out.data(), 8), 1);
    requests = OidRequestsSince(mark);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].input.size(), c.header + 4);
    EXPECT_EQ(requests[1].input.size(), c.header + 4);
    EXPECT_EQ(requests[2].input.size(), c.header + 8 + 4);
    EXPECT_EQ(requests[2].oid, dc::kOidWakePatternRead);
    // The comparison skips the 4 bytes of the OID. On win10 that leaves 20 - 4 = 16 bytes, which
    // is the header's 8 plus 8.
    EXPECT_EQ(std::vector<uint8_t>(requests[2].input.begin() + 4, requests[2].input.end()),
              std::vector<uint8_t>(c.header + 8, 0));
    // Getting the first pattern back also shows that the two writes without data did not disturb
    // it.
    EXPECT_EQ(out, data);

    // The test length: the enable, then the length request of 4 data bytes.
    mark = TraceMark();
    EXPECT_EQ(WakeupPtnRwTestLen(), 128);
    requests = OidRequestsSince(mark);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].oid, dc::kOidWakePatternTestLength);
    EXPECT_EQ(requests[1].input.size(), c.header + 4 + 4);
  }
}

TEST_F(WakePatternTest, LengthsAboveTheLimitAreRefusedBeforeAnythingIsSent) {
  Start("rev-a", kAdapter0);
  std::vector<uint8_t> buffer(600, 0x5A);
  struct Case {
    int length;
    int expected;
    size_t requestBytes;  // 0: nothing sent
  };
  // 516 is the last length accepted, and its win10 request is 8 + 516 + 4 = 528 bytes. The largest
  // int would overflow if the header were added to it, so the limit has to be checked before the
  // size is worked out.
  for (const Case& c : {Case{516, 1, 528}, Case{517, 0, 0}, Case{0x7FFFFFFF, 0, 0}}) {
    SCOPED_TRACE(c.length);
    size_t mark = TraceMark();
    EXPECT_EQ(WakeupPtnWrite(buffer.data(), c.length), c.expected);
    std::vector<sim::TraceEvent> requests = OidRequestsSince(mark);
    ASSERT_EQ(requests.size(), c.requestBytes ? 1u : 0u);
    if (c.requestBytes) {
      EXPECT_EQ(requests[0].input.size(), c.requestBytes);
    }
    mark = TraceMark();
    // An accepted read may change the first 516 bytes only, and a refused one none, so the check
    // below starts at 516 or at 0.
    std::vector<uint8_t> out(600, 0xEE);
    EXPECT_EQ(WakeupPtnRead(out.data(), c.length), c.expected);
    requests = OidRequestsSince(mark);
    ASSERT_EQ(requests.size(), c.requestBytes ? 1u : 0u);
    // Nothing beyond the length is written to the caller's buffer.
    for (size_t i = c.expected ? static_cast<size_t>(c.length) : 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);
  }
  // A null buffer is refused as soon as there is data to move; with length 0 the write accepts it.
  EXPECT_EQ(WakeupPtnWrite(nullptr, 4), 0);
  EXPECT_EQ(WakeupPtnRead(nullptr, 4), 0);
  EXPECT_TRUE(machine().MessageBoxes().empty());
}

TEST_F(WakePatternTest, FailuresShowTheirMessageAndLeaveTheCallersBufferAlone) {
  Start("rev-a", kAdapter0);
  Faults().FailDriverRequest(dc::kIoctlQueryOid, dc::kOidWakePatternTestLength, 1, 31);
  EXPECT_EQ(WakeupPtnRwTestLen(), -1);
  ASSERT_EQ(machine().MessageBoxes().size(), 1u);
  EXPECT_EQ(machine().MessageBoxes()[0].text, u"Test OId failed");
  EXPECT_EQ(machine().MessageBoxes()[0].type, 0x30u);

  // A length of 517 or more is invalid, without a message.
  machine().MessageBoxes().clear();
  // The bytes are little-endian: 0x0205 is 517, one too long, and 0x0204 below is 516, the longest
  // length returned.
  Faults().CorruptDriverReply(dc::kIoctlQueryOid, 2, 8, {0x05, 0x02, 0x00, 0x00});
  EXPECT_EQ(WakeupPtnRwTestLen(), -1);
  Faults().CorruptDriverReply(dc::kIoctlQueryOid, 2, 8, {0x04, 0x02, 0x00, 0x00});
  EXPECT_EQ(WakeupPtnRwTestLen(), 516);
  EXPECT_TRUE(machine().MessageBoxes().empty());

  Faults().FailDriverRequest(dc::kIoctlQueryOid, dc::kOidWakePatternRead, 1, 31);
  std::array<uint8_t, 16> out;
  out.fill(0xEE);
  EXPECT_EQ(WakeupPtnRead(out.data(), 16), 0);
  for (uint8_t byte : out) EXPECT_EQ(byte, 0xEE);
  ASSERT_EQ(machine().MessageBoxes().size(), 1u);
  EXPECT_EQ(machine().MessageBoxes()[0].text, u"Test OId Rd failed");
  EXPECT_EQ(machine().MessageBoxes()[0].type, 0x30u);

  Faults().FailDriverRequest(dc::kIoctlQueryOid, dc::kOidWakePatternWrite, 1, 31);
  EXPECT_EQ(WakeupPtnWrite(out.data(), 16), 0);
  // The one box is still that of the failed read above, as the list was not cleared in between.
  EXPECT_EQ(machine().MessageBoxes().size(), 1u) << "a failed write shows nothing";
}

}  // namespace
