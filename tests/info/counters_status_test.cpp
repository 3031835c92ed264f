// Counters and status: one standard query each, the answer handed over raw,
// the caller's buffer untouched on failure.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "channel/driver_contract.h"
#include "info/info_fixture.h"
#include "sim/machine.h"
#include "sim/nic/device_model.h"

namespace {

namespace dc = driver_contract;
using info_testing::InfoTest;

// Checks the statistics, status, description and retry-count calls against live values of a
// simulated adapter. Start brings up a machine with an adapter selected; a test then changes the
// device's counters or arms a fault, makes the call, and compares the caller's buffer and the
// recorded queries. State set on the device has to come after Start, since it belongs to the
// machine that Start set up.
class CountersStatusTest : public InfoTest {};

TEST_F(CountersStatusTest, StatisticsRecordIsCopiedWholeFromLiveCounters) {
  for (const char* release : {"win10", "xp"}) {
    SCOPED_TRACE(release);
    Start(nullptr, release);
    // Three frames with 300 bytes sent and five with 700 received. Four different numbers make
    // swapped directions or swapped counters visible.
    ASSERT_EQ(nic::AddTraffic(machine().Devices(), kPcie, 3, 300, 5, 700), nic::kOk);
    std::vector<uint8_t> out(LANORIC_STATISTICS_BYTES + 8, 0xA5);
    ASSERT_EQ(API_GetStatistics(out.data()), 1);
    // The record is copied out of the byte buffer so that its fields can be read without depending
    // on the buffer's alignment.
    StatisticsRecord record;
    std::memcpy(&record, out.data(), sizeof record);
    EXPECT_EQ(record.HeaderType, 0x80);
    EXPECT_EQ(record.HeaderSize, LANORIC_STATISTICS_BYTES);
    EXPECT_EQ(record.InOctets, 700u);
    EXPECT_EQ(record.InUcastPkts, 5u);
    EXPECT_EQ(record.OutOctets, 300u);
    EXPECT_EQ(record.OutUcastPkts, 3u);
    for (size_t i = LANORIC_STATISTICS_BYTES; i < out.size(); ++i) EXPECT_EQ(out[i], 0xA5) << "byte " << i;
    // 152 data bytes: 168 with the Vista header and spare, 160 before.
    const auto sent = Requests(info_testing::kQueryOid);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().oid, dc::OID_GEN_STATISTICS);
    EXPECT_EQ(sent.back().input.size(), vista_ ? 168u : 160u);
  }
}

TEST_F(CountersStatusTest, EachReaderLeavesTheCallersBufferOnFailure) {
  struct Case {
    const char* what;
    uint32_t oid;
    std::function<int(uint8_t*)> call;
    size_t bytes;
  };
  // The status and description rows name the same OID, because both calls send the same query and
  // differ in how many bytes they pass.
  const Case kCases[] = {
      {"statistics", dc::OID_GEN_STATISTICS, [](uint8_t* b) { return API_GetStatistics(b); }, 152},
      {"hardware status", dc::OID_GEN_HARDWARE_STATUS,
       [](uint8_t* b) { return API_GetHWStatus(reinterpret_cast<int*>(b)); }, 4},
      {"driver description", dc::OID_GEN_HARDWARE_STATUS, [](uint8_t* b) { return API_GetDriverDescription(b); }, 50},
      {"one-collision count", dc::OID_802_3_XMIT_ONE_COLLISION,
       [](uint8_t* b) { return API_GetTXRetryCount(reinterpret_cast<int*>(b)); }, 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Start();
    // The fault lasts for one request: the first call uses it up, so the last call of the loop
    // succeeds.
    machine().Faults().FailDriverRequest(info_testing::kQueryOid, c.oid, 1, 31);
    // Aligned because two of the readers take it as an int pointer, and large enough for the
    // 152-byte statistics.
    alignas(8) uint8_t buffer[160];
    std::memset(buffer, 0x5A, sizeof buffer);
    EXPECT_EQ(c.call(buffer), 0);
    for (size_t i = 0; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0x5A) << "byte " << i;
    EXPECT_EQ(c.call(nullptr), 0);
    EXPECT_EQ(c.call(buffer), 1);
  }
}

TEST_F(CountersStatusTest, HardwareStatusAndDescriptionShareTheStatusWord) {
  Start();
  // Starts at -1 because the expected answer is 0, which a zeroed variable would show without any
  // write.
  int status = -1;
  ASSERT_EQ(API_GetHWStatus(&status), 1);
  EXPECT_EQ(status, 0) << "ready";
  // The 46 bytes after the status word are the caller's own, sent and
  // returned as they were.
  uint8_t description[LANORIC_DRIVER_DESCRIPTION_BYTES];
  // A different value at each position, so bytes that moved on the way to the driver and back
  // would show.
  for (size_t i = 0; i < sizeof description; ++i) description[i] = static_cast<uint8_t>(0x40 + i);
  ASSERT_EQ(API_GetDriverDescription(description), 1);
  // The OR is 0 only if all four bytes of the status word are 0.
  EXPECT_EQ(description[0] | description[1] | description[2] | description[3], 0);
  for (size_t i = 4; i < sizeof description; ++i) EXPECT_EQ(description[i], 0x40 + i) << "byte " << i;
  const auto sent = QueriesOf(dc::OID_GEN_HARDWARE_STATUS);
  ASSERT_EQ(sent.size(), 2u);
  // Byte 10 was filled with 0x40 + 10 = 0x4A. The second query is the description's; the first
  // came from the status call.
  EXPECT_EQ(sent[1].data[10], 0x4A) << "the request carried the caller's bytes";
}

TEST_F(CountersStatusTest, RetryCountIsTheAdaptersOneCollisionCounter) {
  Start();
  // Set directly on the device, so the call must return this adapter's live counter.
  machine().Devices().adapters[kPcie].framesSentAfterOneCollision = 123456;
  int count = -1;
  ASSERT_EQ(API_GetTXRetryCount(&count), 1);
  EXPECT_EQ(count, 123456);
}

}  // namespace
