// The miniport's task-offload and RSS capabilities and its supported-OID
// list, as a member query of team creation reads them: through the
// miniport's own device on the NDIS statistics path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "channel/driver_channel.h"
#include "sim/machine.h"
#include "sim/nic/offload.h"
#include "support/machine_fixture.h"

namespace {

using testing_support::DefaultAdapters;
using testing_support::MachineTest;

// The helpers find an adapter by its index in the scenario the machine holds at the time of the
// call. They pass its GUID to the same OID query that production code uses, so a test sees what
// came back through the device and not the scenario's own settings.
class NicOffloadTest : public MachineTest {
 protected:
  // The answer to one OID on adapter `index`'s miniport device, or its error.
  uint32_t Query(size_t index, uint32_t oid, std::vector<uint8_t>* answer, uint32_t length = 1024) {
    // The fill keeps bytes the miniport leaves alone from reading as zero, which matters for
    // checks such as byte 52 being 0 in revision 1.
    answer->assign(length, 0xEE);
    uint32_t returned = 0;
    const std::u16string guid = machine().GetScenario().adapters[index].guid;
    const uint32_t error = lanoric::QueryOidOnDosDevice(guid.c_str(), oid, answer->data(), length, &returned);
    // Cutting the buffer to the returned length lets a test check the answer's size. After an
    // error it is empty.
    answer->resize(error == 0 ? returned : 0);
    return error;
  }
  std::vector<uint32_t> SupportedOids(size_t index) {
    std::vector<uint8_t> answer;
    // An ASSERT can't be used in a function that returns a value. If the query fails, the list
    // comes back empty and Lists finds nothing in it.
    EXPECT_EQ(Query(index, nic::kOidSupportedList, &answer, 4096), 0u);
    std::vector<uint32_t> oids(answer.size() / 4);
    std::memcpy(oids.data(), answer.data(), oids.size() * 4);
    return oids;
  }
  static bool Lists(const std::vector<uint32_t>& oids, uint32_t oid) {
    return std::find(oids.begin(), oids.end(), oid) != oids.end();
  }
};

// The chip, offload and rss members go into the scenario; revision and queues are the result
// expected from them.
struct CapabilityRow {
  const char* name;
  const char* chip;
  std::string offload;  // scenario key ("" = the chip's)
  int32_t rss;          // -1 = the chip's
  int revision;         // 0 = no offload OID
  uint32_t queues;      // 0 = no RSS OID
};

TEST_F(NicOffloadTest, CapabilitiesComeFromTheChipRowOrTheAdaptersOwnSetting) {
  // The adapter's setting replaces the chip's value and is not capped by it: rev-c has no queues
  // of its own but reports 8 when told to. Offload and RSS are also independent, so rev-b with RSS
  // at 0 keeps its revision 2 offload.
  const CapabilityRow rows[] = {
      {"rev-a's row", "rev-a", "", -1, 1, 0},
      {"rev-b's row", "rev-b", "", -1, 2, 4},
      {"the 10/100 chip offloads nothing", "rev-c", "", -1, 0, 0},
      {"rev-d's row", "rev-d", "", -1, 2, 2},
      {"offload turned off", "rev-b", "none", -1, 0, 4},
      {"RSS turned off", "rev-b", "", 0, 2, 0},
      {"more than the chip offers", "rev-c", "full", 8, 2, 8},
      {"revision 1 on a full chip", "rev-d", "checksum", 1, 1, 1},
  };
  for (const CapabilityRow& row : rows) {
    SCOPED_TRACE(row.name);
    sim::Scenario scenario = sim::DefaultScenario();
    scenario.adapters[0].chip = row.chip;
    scenario.adapters[0].description.clear();
    scenario.adapters[0].pnpInstanceId.clear();
    scenario.adapters[0].offload = row.offload;
    scenario.adapters[0].rssQueues = row.rss;
    Install(scenario);
    const std::vector<uint32_t> oids = SupportedOids(0);
    EXPECT_TRUE(Lists(oids, 0x01010102)) << "the current address";
    // The supported list must agree with the queries below: an OID is listed exactly when it gets
    // an answer.
    EXPECT_EQ(Lists(oids, nic::kOidOffloadCapabilities), row.revision != 0);
    EXPECT_EQ(Lists(oids, nic::kOidRssCapabilities), row.queues != 0);
    std::vector<uint8_t> answer;
    const uint32_t offloadError = Query(0, nic::kOidOffloadCapabilities, &answer);
    if (row.revision == 0) {
      // 50 is the Win32 code ERROR_NOT_SUPPORTED.
      EXPECT_EQ(offloadError, 50u);
    } else {
      ASSERT_EQ(offloadError, 0u);
      const size_t size = row.revision == 1 ? 112 : 144;
      // This check guards the fixed indexes below. A failed ASSERT leaves the whole test, so later
      // rows are not run.
      ASSERT_EQ(answer.size(), size);
      EXPECT_EQ(answer[0], 0xA7);
      EXPECT_EQ(answer[1], row.revision);
      // Bytes 2 and 3 hold the structure's size, low byte first: 144 is 0x90 then 0x00.
      EXPECT_EQ(answer[2] | answer[3] << 8, static_cast<int>(size));
      EXPECT_EQ(answer[8] | answer[9] << 8, 0x155) << "IPv4 transmit checksums";
      EXPECT_EQ(answer[52], row.revision == 2 ? 2 : 0) << "IPsec v1 only in revision 2";
    }
    const uint32_t rssError = Query(0, nic::kOidRssCapabilities, &answer);
    if (row.queues == 0) {
      EXPECT_EQ(rssError, 50u);
    } else {
      ASSERT_EQ(rssError, 0u);
      ASSERT_EQ(answer.size(), 16u);
      EXPECT_EQ(answer[0], 0x88);
      EXPECT_EQ(answer[1], 1);
      // Comparing the low byte is enough because the rows go no higher than 8 queues.
      EXPECT_EQ(answer[8], row.queues);
      EXPECT_EQ(answer[12], row.queues);
    }
  }
}

TEST_F(NicOffloadTest, ShortBuffersAndVirtualAdaptersAreRefused) {
  Install(sim::DefaultScenario());
  std::vector<uint8_t> answer;
  // 143 and 15 are one byte less than the full answers of 144 and 16, and 4 bytes hold a single
  // OID. All three must fail with 122, ERROR_INSUFFICIENT_BUFFER, and not return a cut answer.
  EXPECT_EQ(Query(DefaultAdapters::kPcieRevB, nic::kOidOffloadCapabilities, &answer, 143), 122u);
  EXPECT_EQ(Query(DefaultAdapters::kPcieRevB, nic::kOidRssCapabilities, &answer, 15), 122u);
  EXPECT_EQ(Query(DefaultAdapters::kPcieRevB, nic::kOidSupportedList, &answer, 4), 122u);
  EXPECT_EQ(Query(DefaultAdapters::kTeamVirtual, nic::kOidOffloadCapabilities, &answer), 50u);
}

}  // namespace
