// The interrupt counter requests and the software-interrupt test: counted on
// the chips whose trigger the test writes, 0 when the chip raises no
// interrupt, -1 when the count cannot be cleared or read.
#include <gtest/gtest.h>

#include "selftest/selftest_fixture.h"

namespace {

using namespace selftest_testing;

class InterruptTestTest : public SelfTestMachine {};

TEST_F(InterruptTestTest, SoftwareInterruptIsCountedWhereTheTriggerIsAndNotWhenTheChipRaisesNone) {
  struct Case {
    const char* chip;
    int adapter;
    bool neverFire;
    int expected;
    const char* printed;
  };
  const Case cases[] = {
      // The classic register family triggers at 0x38, the register the test writes.
      {"rev-a", kAdapter0, false, 1, "Clear successful\nTestResult 1\n"},
      {"rev-b", kAdapter0, false, 1, "Clear successful\nTestResult 1\n"},
      {"v308-0", kAdapter0, false, 1, "Clear successful\nTestResult 1\n"},
      {"rev-a", kAdapter0, true, 0, "Clear successful\nTestResult 0\n"},
      {"rev-b", kAdapter0, true, 0, "Clear successful\nTestResult 0\n"},
      // The newer family's trigger is at 0xFF: a write to 0x38 raises nothing.
      {"rev-c", kAdapter0, false, 0, "Clear successful\nTestResult 0\n"},
      {"rev-d", kAdapter0, false, 0, "Clear successful\nTestResult 0\n"},
      // The USB adapter's miniport keeps no interrupt count: no result.
      {"rev-a", kUsbAdapter, false, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + (c.adapter == kUsbAdapter ? " usb" : "") + (c.neverFire ? " never" : ""));
    Start(c.chip, c.adapter, [&](sim::AdapterSpec& adapter) { adapter.interruptsFire = !c.neverFire; });
    // Interrupts from before the test are not counted.
    Model().spaces.interruptCount = 7;
    int result = -2;
    EXPECT_EQ(Printed([&] { result = SWISRTest(); }), c.printed);
    EXPECT_EQ(result, c.expected);
  }
}

TEST_F(InterruptTestTest, SoftwareInterruptTestSendsTheClearTheTriggerAndTheReadASecondApart) {
  Start("rev-a", kAdapter0);
  const size_t mark = TraceMark();
  ASSERT_EQ(Printed([] { SWISRTest(); }), "Clear successful\nTestResult 1\n");
  const std::vector<sim::TraceEvent> events = EventsSince(mark);
  std::vector<std::string> seen;
  for (const sim::TraceEvent& e : events) {
    if (e.kind == "sleep") seen.push_back("sleep " + std::to_string(e.code));
    if (e.kind == "ioctl") {
      char text[32];
      std::snprintf(text, sizeof text, "%08X", e.oid);
      seen.push_back(text);
    }
  }
  const std::vector<std::string> expected = {"FF4A1006", "FF4A4010", "FF4A4005", "sleep 1000", "FF4A4011"};
  EXPECT_EQ(seen, expected);
  // The trigger: register 0x38, one byte, value 1.
  const std::vector<sim::TraceEvent> oids = OidRequestsSince(mark);
  ASSERT_EQ(oids.size(), 4u);
  EXPECT_EQ(Le16At(oids[2].input, 8), 0x38);
  EXPECT_EQ(Le16At(oids[2].input, 10), 1);
  EXPECT_EQ(Le32At(oids[2].input, 12), 1u);
  EXPECT_EQ(oids[1].input.size(), 20u);
  EXPECT_EQ(Le32At(oids[3].output, 8), 1u) << "the count the driver answered";
}

TEST_F(InterruptTestTest, CounterRequestsReportRefusalsAndAnUnclearedCountIsNoResult) {
  struct Case {
    const char* name;
    uint32_t refused;
    int clean, get, swisr;
    const char* printed;  // by SWISRTest
    bool triggerSent;
  };
  const Case cases[] = {
      {"clear_refused", dc::kOidClearIsrCounter, 0, 7, -1, "", false},
      {"read_refused", dc::kOidReadIsrCounter, 1, -1, -1, "Clear successful\nISR count fail", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start("rev-a", kAdapter0);
    Model().spaces.interruptCount = 7;
    Faults().FailDriverRequest(dc::kIoctlQueryOid, c.refused, 1, 31);
    int clean = -2;
    const std::string cleanPrinted = Printed([&] { clean = CleanISRCounter(); });
    EXPECT_EQ(clean, c.clean);
    EXPECT_EQ(cleanPrinted, c.clean == 1 ? "Clear successful\n" : "");
    if (c.clean == 1) Model().spaces.interruptCount = 7;
    int get = -2;
    const std::string getPrinted = Printed([&] { get = GetISRCounter(); });
    EXPECT_EQ(get, c.get);
    EXPECT_EQ(getPrinted, c.get == -1 ? "ISR count fail" : "TestResult 7\n");

    Faults().FailDriverRequest(dc::kIoctlQueryOid, c.refused, 1, 31);
    const size_t mark = TraceMark();
    int swisr = -2;
    EXPECT_EQ(Printed([&] { swisr = SWISRTest(); }), c.printed);
    EXPECT_EQ(swisr, c.swisr);
    bool trigger = false;
    for (uint32_t oid : OidsSince(mark)) trigger = trigger || oid == dc::kOidWriteMacRegisterPcie;
    EXPECT_EQ(trigger, c.triggerSent);
  }
}

}  // namespace
