// GetAdaptersInfo on the simulated machine: the buffer protocol and the
// records it fills.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/scenario.h"

namespace {

// Checks the two-step buffer protocol of GetAdaptersInfo and the chain of records it writes. A
// test installs a scenario, ReadAll asks for the size and then fetches the data, and Chain turns
// the filled buffer into a list of record pointers for comparison with the scenario. Those
// pointers refer into the buffer, so it has to outlive them. The sentinel byte marks memory the
// call has not written, which shows both untouched buffers and writes past the reported size.
constexpr uint8_t kSentinelByte = 0xCD;

// Leaves in *size the length reported by the second call, which callers need as the bound for
// Chain. The returned vector is longer than that.
std::vector<uint8_t> ReadAll(os::ULONG* size) {
  *size = 0;
  EXPECT_EQ(os::GetAdaptersInfo(nullptr, size), os::ERROR_BUFFER_OVERFLOW);
  // The 64 spare bytes keep an overrun inside the vector, where a changed sentinel at buffer[size]
  // can reveal it.
  std::vector<uint8_t> buffer(*size + 64, kSentinelByte);
  EXPECT_EQ(os::GetAdaptersInfo(reinterpret_cast<os::IP_ADAPTER_INFO*>(buffer.data()), size), os::ERROR_SUCCESS);
  return buffer;
}

std::vector<const os::IP_ADAPTER_INFO*> Chain(const std::vector<uint8_t>& buffer, os::ULONG size) {
  std::vector<const os::IP_ADAPTER_INFO*> records;
  for (auto* record = reinterpret_cast<const os::IP_ADAPTER_INFO*>(buffer.data()); record != nullptr;
       record = record->Next) {
    // Every record lies inside the caller's buffer.
    EXPECT_GE(reinterpret_cast<const uint8_t*>(record), buffer.data());
    // record + 1 is the end of the record, so the whole structure has to fit, not just its first
    // byte.
    EXPECT_LE(reinterpret_cast<const uint8_t*>(record + 1), buffer.data() + size);
    records.push_back(record);
    // Ends the walk if Next links form a loop; the list then holds 65 records and fails the
    // callers' size checks.
    if (records.size() > 64) break;
  }
  return records;
}

TEST(GetAdaptersInfo, AsksForTheSizeItNeeds) {
  sim::InstallMachine(sim::DefaultScenario());
  const os::ULONG needed = 5 * sizeof(os::IP_ADAPTER_INFO);
  // needed - 1 is the largest size that is still too small, so it pins the exact boundary.
  for (os::ULONG offered : {0u, 704u, needed - 1}) {
    SCOPED_TRACE(offered);
    std::vector<uint8_t> buffer(needed, kSentinelByte);
    os::ULONG size = offered;
    EXPECT_EQ(os::GetAdaptersInfo(reinterpret_cast<os::IP_ADAPTER_INFO*>(buffer.data()), &size),
              os::ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(size, needed);
    // The vector really has the needed bytes although less is offered, so a partial write would
    // show here without leaving the allocation.
    EXPECT_EQ(buffer, std::vector<uint8_t>(needed, kSentinelByte));
  }
  EXPECT_EQ(os::GetAdaptersInfo(nullptr, nullptr), os::ERROR_INVALID_PARAMETER);
}

TEST(GetAdaptersInfo, OneEthernetRecordPerAdapterChainedInTheBuffer) {
  sim::Machine& machine = sim::InstallMachine(sim::DefaultScenario());
  os::ULONG size = 0;
  std::vector<uint8_t> buffer = ReadAll(&size);
  EXPECT_EQ(buffer[size], kSentinelByte);
  std::vector<const os::IP_ADAPTER_INFO*> records = Chain(buffer, size);
  ASSERT_EQ(records.size(), 5u);
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    // Record i is compared with adapter i, so the chain order must match the scenario order.
    const sim::AdapterSpec& adapter = machine.GetScenario().adapters[i];
    const os::IP_ADAPTER_INFO& record = *records[i];
    // The scenario holds UTF-16 and the record holds narrow characters; copying unit by unit
    // matches them only for ASCII text.
    EXPECT_EQ(std::string(record.AdapterName), std::string(adapter.guid.begin(), adapter.guid.end()));
    EXPECT_EQ(std::string(record.Description), std::string(adapter.description.begin(), adapter.description.end()));
    EXPECT_EQ(record.Type, os::MIB_IF_TYPE_ETHERNET);
    EXPECT_EQ(record.AddressLength, 6u);
    EXPECT_TRUE(std::equal(adapter.mac.begin(), adapter.mac.end(), record.Address));
    EXPECT_EQ(std::string(record.IpAddressList.IpAddress), adapter.ipAddress);
    EXPECT_EQ(std::string(record.IpAddressList.IpMask), "255.255.255.0");
    EXPECT_EQ(record.IpAddressList.Next, nullptr);
  }
  EXPECT_EQ(std::string(records[0]->IpAddressList.IpAddress), "192.0.2.10");
}

TEST(GetAdaptersInfo, PppoeConnectionsAreType23) {
  sim::Scenario scenario = sim::EmptyScenario();
  scenario.pppoe.push_back(sim::PppoeSpec{});
  sim::InstallMachine(scenario);
  os::ULONG size = 0;
  std::vector<uint8_t> buffer = ReadAll(&size);
  std::vector<const os::IP_ADAPTER_INFO*> records = Chain(buffer, size);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]->Type, os::MIB_IF_TYPE_PPP);
  EXPECT_EQ(std::string(records[0]->Description), "WAN Miniport (PPPOE)");
  EXPECT_EQ(records[0]->AdapterName[0], '{');
}

TEST(GetAdaptersInfo, NoAdaptersIsNoData) {
  sim::InstallMachine(sim::EmptyScenario());
  // A nonzero starting size shows that the answer does not depend on offering zero bytes.
  os::ULONG size = 0x7777;
  EXPECT_EQ(os::GetAdaptersInfo(nullptr, &size), os::ERROR_NO_DATA);
}

TEST(GetAdaptersInfo, ARemovedCardLeavesTheListAndComesBackInItsPlace) {
  sim::Machine& machine = sim::InstallMachine(sim::DefaultScenario());
  machine.SetAdapterPresent(1, false);
  os::ULONG size = 0;
  std::vector<uint8_t> buffer = ReadAll(&size);
  std::vector<const os::IP_ADAPTER_INFO*> records = Chain(buffer, size);
  ASSERT_EQ(records.size(), 4u);
  // The scenario keeps the removed card at index 1; only its presence changes, so its GUID can
  // still be looked up.
  const std::u16string& removed = machine.GetScenario().adapters[1].guid;
  for (const auto* record : records)
    EXPECT_NE(std::string(record->AdapterName), std::string(removed.begin(), removed.end()));
  machine.SetAdapterPresent(1, true);
  // Assigning the buffer invalidates the old record pointers, so the chain has to be rebuilt
  // before records is used again.
  buffer = ReadAll(&size);
  records = Chain(buffer, size);
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(std::string(records[1]->AdapterName), std::string(removed.begin(), removed.end()));
}

}  // namespace
