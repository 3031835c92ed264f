// What the driver installers rely on when they find the host program's
// folder: a path cut to the buffer is answered with the buffer's size, so
// that it can be told from a whole one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/conformance_fixture.h"
#include "platform/platform.h"

namespace {

constexpr os::DWORD kSentinel = 0xdeadbeef;

class ModulePathConformance : public ::testing::Test {
 protected:
  void SetUp() override { scratch_ = conformance::PrepareMachine(); }
  void TearDown() override { conformance::CleanUpMachine(scratch_); }
  std::u16string scratch_;
};

TEST_F(ModulePathConformance, AProgramPathCutToTheBufferAnswersTheBuffersSize) {
  os::WCHAR whole[1024];
  const os::DWORD length = os::GetModuleFileNameW(nullptr, whole, 1024);
  ASSERT_GT(length, 4u);
  ASSERT_LT(length, 1024u);
  for (os::DWORD size : {length, length - 1, os::DWORD{4}}) {
    SCOPED_TRACE(size);
    std::vector<os::WCHAR> cut(size + 1, u'#');
    os::SetLastError(kSentinel);
    EXPECT_EQ(os::GetModuleFileNameW(nullptr, cut.data(), size), size);
    EXPECT_EQ(os::GetLastError(), os::ERROR_INSUFFICIENT_BUFFER);
    // Whether the last unit is the path's or a terminator differs: Windows
    // Vista and later (and the simulated machine) terminate, XP and Wine do
    // not. The library looks at the answer only.
    EXPECT_EQ(std::u16string(cut.data(), size - 1), std::u16string(whole, size - 1));
    EXPECT_EQ(cut[size], u'#') << "written past the buffer";
  }
  // One unit more holds the path and its terminator.
  std::vector<os::WCHAR> fits(length + 1, u'#');
  EXPECT_EQ(os::GetModuleFileNameW(nullptr, fits.data(), length + 1), length);
  EXPECT_EQ(fits[length], 0);
}

}  // namespace
