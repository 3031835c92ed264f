// Adapter keys that take a plain number: the largest value each takes, the
// one above it, and the complaint that names the key (and, where the format
// gives it, the range).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sim/scenario.h"

namespace {

// Feeds one changing line inside an otherwise valid adapter section to sim::ParseScenario, then
// compares either the stored number or the complete error text. Each table row points to one of
// these small accessors, which widen the field to int64_t so that one loop can check them all.
int64_t RegisterF1(const sim::AdapterSpec& a) { return a.registerF1; }
int64_t BcdDevice(const sim::AdapterSpec& a) { return a.bcdDevice; }
int64_t WakePatternMemory(const sim::AdapterSpec& a) { return a.wakePatternMemoryBytes; }
int64_t BurstFramesLost(const sim::AdapterSpec& a) { return a.burstFramesLost; }
int64_t BurstFramesCorrupted(const sim::AdapterSpec& a) { return a.burstFramesCorrupted; }

// Limits are tested in pairs: 0xFF is stored and 0x100 refused, 128 is stored and 129 refused. A
// change to a limit in the parser needs both rows changed, and the range in the message where
// there is one.
TEST(ScenarioNumberKeys, EachTakesUpToItsLargestAndNamesItselfWhenRefused) {
  struct Case {
    const char* line;
    const char* kind;
    int64_t (*field)(const sim::AdapterSpec&);
    int64_t value;        // when the line is taken
    const char* error;    // when it is not (the line is line 4)
  };
  const Case cases[] = {
      {"register_f1 = 0xFF", "pcie", RegisterF1, 0xFF, nullptr},
      {"register_f1 = 7", "pcie", RegisterF1, 7, nullptr},
      {"register_f1 = 0x100", "pcie", RegisterF1, 0, "line 4: bad number \"0x100\" for register_f1"},
      {"register_f1 = -1", "pcie", RegisterF1, 0, "line 4: bad number \"-1\" for register_f1"},
      {"bcd_device = 0xFFFF", "usb", BcdDevice, 0xFFFF, nullptr},
      {"bcd_device = 0x10000", "usb", BcdDevice, 0, "line 4: bad number \"0x10000\" for bcd_device"},
      {"wake_pattern_memory = 128", "pcie", WakePatternMemory, 128, nullptr},
      {"wake_pattern_memory = 0", "pcie", WakePatternMemory, 0, nullptr},
      {"wake_pattern_memory = 129", "pcie", WakePatternMemory, 0,
       "line 4: bad number \"129\" for wake_pattern_memory (0 to 128)"},
      {"burst_frames_lost = 5000", "pcie", BurstFramesLost, 5000, nullptr},
      {"burst_frames_lost = 5001", "pcie", BurstFramesLost, 0,
       "line 4: bad number \"5001\" for burst_frames_lost (0 to 5000)"},
      {"burst_frames_corrupted = 12", "pcie", BurstFramesCorrupted, 12, nullptr},
      {"burst_frames_corrupted = many", "pcie", BurstFramesCorrupted, 0,
       "line 4: bad number \"many\" for burst_frames_corrupted (0 to 5000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The chip has to suit the kind, or the parser would refuse the chip line and the tested key
    // would never decide the result.
    const std::string chip = std::string(c.kind) == "usb" ? "usb-a" : "rev-a";
    const std::string text = std::string("[adapter]\nkind = ") + c.kind + "\nchip = " + chip + "\n" + c.line + "\n";
    sim::Scenario scenario;
    std::string error;
    const bool taken = sim::ParseScenario(text, &scenario, &error);
    if (c.error == nullptr) {
      ASSERT_TRUE(taken) << error;
      // Stops the test here if the list is empty, because the next line indexes element 0.
      ASSERT_EQ(scenario.adapters.size(), 1u);
      EXPECT_EQ(c.field(scenario.adapters[0]), c.value);
    } else {
      EXPECT_FALSE(taken);
      EXPECT_EQ(error, c.error);
    }
  }
}

}  // namespace
