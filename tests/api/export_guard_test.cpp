// No C++ exception leaves an export: allocations that fail make the export
// fail with its failure value. The test program's allocation functions
// (tests/support/allocation_control.h) can be told to refuse large requests,
// as a machine under memory pressure does.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "support/allocation_control.h"
#include "support/machine_fixture.h"

namespace {

namespace dc = driver_contract;
using testing_support::DefaultAdapters;
using testing_support::MachineTest;

// Refuses allocations of `bytes` or more for its lifetime.
class RefuseAllocations {
 public:
  explicit RefuseAllocations(size_t bytes) {
    testing_support::ResetRefusedAllocations();
    testing_support::RefuseAllocationsFrom(bytes);
  }
  ~RefuseAllocations() { testing_support::RefuseAllocationsFrom(0); }
  RefuseAllocations(const RefuseAllocations&) = delete;
  RefuseAllocations& operator=(const RefuseAllocations&) = delete;
};

class ExportGuardTest : public MachineTest {
 protected:
  void SetUp() override {
    Install(sim::DefaultScenario());
    OpenAndList();
    ASSERT_EQ(API_SetCurrAdaptIdx(DefaultAdapters::kPcieRevA), 1);
  }
  const sim::AdapterSpec& Adapter(uint32_t index) { return machine().GetScenario().adapters[index]; }
};

TEST_F(ExportGuardTest, TheRefusalIsReal) {
  int result = 0;
  {
    RefuseAllocations refuse(1024);
    try {
      std::vector<uint8_t> block(4096);
      result = 1;
    } catch (const std::bad_alloc&) {
      result = 2;
    }
  }
  EXPECT_EQ(result, 2);
  EXPECT_EQ(testing_support::RefusedAllocations(), 1);
  std::vector<uint8_t> block(4096);  // and it ends with its scope
  EXPECT_EQ(block.size(), 4096u);
}

// A request buffer the machine cannot provide fails the request before
// anything is sent, and the caller's buffer and count stay as they were.
TEST_F(ExportGuardTest, LargeOidRequestsFailCleanlyWithoutMemory) {
  constexpr int kLength = 4 << 20;
  std::vector<uint8_t> data(kLength, 0x5A);
  size_t mark = TraceMark();
  uint32_t returned = testing_support::kSentinelError;
  int query = -1;
  int set = -1;
  {
    RefuseAllocations refuse(1 << 20);
    query = API_GetOID(dc::OID_GEN_HARDWARE_STATUS, data.data(), kLength, &returned);
    set = API_SetOID(0xFF4A10F0, data.data(), kLength);
  }
  EXPECT_EQ(testing_support::RefusedAllocations(), 2);
  EXPECT_EQ(query, 0);
  EXPECT_EQ(set, 0);
  EXPECT_EQ(returned, testing_support::kSentinelError);
  EXPECT_EQ(data, std::vector<uint8_t>(kLength, 0x5A));
  EXPECT_TRUE(RequestsSince(mark).empty());
}

// The selections allocate a private adapter list; when that throws, the
// guard answers the export's failure value instead of letting the exception
// reach the caller.
TEST_F(ExportGuardTest, SelectionsReturnTheirFailureValueWhenAnAllocationThrows) {
  const std::u16string guid = Adapter(DefaultAdapters::kUsb).guid;
  const std::u16string pnp = Adapter(DefaultAdapters::kUsb).pnpInstanceId;
  const std::u16string pciPath = Adapter(DefaultAdapters::kPcieRevB).pnpInstanceId;
  const std::string outsideId(pciPath.begin(), pciPath.end());
  struct Case {
    const char* what;
    std::function<int()> select;
  };
  const Case kCases[] = {
      {"by GUID", [&] { return API_SetCurrAdaptbyGuid(guid.c_str()); }},
      {"by PnP instance", [&] { return API_SetCurrAdaptbyPnpInstance(pnp.c_str()); }},
      {"by outside identifier", [&] { return API_QXSetIndex(outsideId.c_str()); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    int result = -1;
    {
      RefuseAllocations refuse(sizeof(AdapterList));
      result = c.select();
    }
    EXPECT_EQ(testing_support::RefusedAllocations(), 1);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(c.select(), 1) << "the same call succeeds with the memory there";
  }
}

}  // namespace
