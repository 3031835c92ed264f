// The gigabit class table, at every boundary of its ranges.
#include <gtest/gtest.h>

#include "api/lanoric.h"
#include "info/gigabit_class.h"

namespace {

// Sends chip numbers through both the export and the internal function, which must agree, probing
// each range at its first and last number: class 2 holds from 7 to 26, for instance, while 59 is a
// range of its own between 58 and 60.
TEST(GigabitClass, EveryBoundaryOfTheTable) {
  struct Case {
    unsigned chip;
    int gigabitClass;
  };
  const Case kCases[] = {
      {0, 0},  {1, 1},  {6, 1},  {7, 2},  {26, 2}, {27, 3}, {46, 3}, {47, 2},       {48, 2},
      {49, 3}, {58, 3}, {59, 2}, {60, 3}, {62, 3}, {63, 2}, {64, 2}, {65, 0},       {0x80000000u, 0},
      {0xFFFFFFFFu, 0},  // -1 as the caller's unsigned
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.chip);
    EXPECT_EQ(API_ChkPcieAndGiga(c.chip), c.gigabitClass);
    EXPECT_EQ(static_cast<int>(lanoric::GigabitClassOf(c.chip)), c.gigabitClass);
  }
  // The internal function also takes a signed -1, the same bits as 0xFFFFFFFF.
  EXPECT_EQ(lanoric::GigabitClassOf(-1), lanoric::GigabitClass::None);
  EXPECT_TRUE(lanoric::HandlesGigabitControl(lanoric::GigabitClass::EarlyGiga));
  EXPECT_FALSE(lanoric::HandlesGigabitControl(lanoric::GigabitClass::FastPhy));
  EXPECT_TRUE(lanoric::HandlesGigabitControl(lanoric::GigabitClass::LaterGiga));
  EXPECT_FALSE(lanoric::HandlesGigabitControl(lanoric::GigabitClass::None));
}

}  // namespace
