// The scenario keys of the self-tests' hardware faults: what they reach in
// the device model, and the values refused.
#include <gtest/gtest.h>

#include <string>

#include "sim/machine.h"
#include "sim/nic/device_model.h"
#include "sim/scenario.h"

namespace {

std::string AdapterSection(const std::string& keys) {
  return "[machine]\nos = win10\n[adapter]\nkind = pcie\nchip = rev-a\n" + keys;
}

TEST(SelfTestScenarioKeys, ReachTheModelsInterruptsAndPatternMemory) {
  struct Case {
    const char* keys;
    bool neverFire;
    // Tells a memory of 0 bytes from an absent key: both leave the byte count at 0, but only the
    // key raises this flag.
    bool shortMemory;
    uint16_t memoryBytes;
  };
  const Case cases[] = {
      {"", false, false, 0},
      {"interrupts = working\n", false, false, 0},
      {"interrupts = never\n", true, false, 0},
      {"interrupts = NEVER\n", true, false, 0},
      {"wake_pattern_memory = 0\n", false, true, 0},
      {"wake_pattern_memory = 0x40\n", false, true, 64},
      {"wake_pattern_memory = 128\n", false, true, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    sim::Scenario scenario;
    std::string error;
    ASSERT_TRUE(sim::ParseScenario(AdapterSection(c.keys), &scenario, &error)) << error;
    sim::Machine machine(scenario);
    const nic::SelfTestConfig& config = machine.Devices().adapters[0].config.selfTest;
    EXPECT_EQ(config.interruptsNeverFire, c.neverFire);
    EXPECT_EQ(config.wakePatternMemoryShort, c.shortMemory);
    EXPECT_EQ(config.wakePatternMemoryBytes, c.memoryBytes);
  }
}

TEST(SelfTestScenarioKeys, BadValuesAreRefusedWithTheirLine) {
  struct Case {
    const char* keys;
    const char* error;
  };
  const Case cases[] = {
      {"interrupts = sometimes\n", "line 6: interrupts is working or never"},
      {"wake_pattern_memory = 129\n", "line 6: bad number \"129\" for wake_pattern_memory (0 to 128)"},
      {"wake_pattern_memory = -1\n", "line 6: bad number \"-1\" for wake_pattern_memory (0 to 128)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    sim::Scenario scenario;
    std::string error;
    EXPECT_FALSE(sim::ParseScenario(AdapterSection(c.keys), &scenario, &error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
