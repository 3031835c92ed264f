// The scenario keys of an adapter's link and registers: what they reach in
// the device model, and the values refused.
#include <gtest/gtest.h>

#include <string>

#include "sim/machine.h"
#include "sim/nic/adapter_hardware.h"
#include "sim/nic/device_model.h"
#include "sim/scenario.h"

namespace {

std::string AdapterSection(const std::string& keys, const std::string& chip = "rev-b") {
  return "[machine]\nos = win10\n[adapter]\nkind = pcie\nchip = " + chip + "\n" + keys;
}

TEST(ScenarioHardwareKeys, ReachTheAdaptersRegisters) {
  struct Case {
    const char* keys;
    const char* chip;
    uint32_t offset;
    uint32_t width;
    uint32_t expected;
  };
  // Register 0xF1 is read with and without its key, and the last two rows share one stuck_bits
  // list but read a different entry, so an entry lost from the list shows.
  const Case kCases[] = {
      {"", "rev-b", 0x6C, 1, 0x13},
      {"link = down\n", "rev-b", 0x6C, 1, 0x00},
      {"link_speed = 100\nduplex = half\n", "rev-b", 0x6C, 1, 0x0A},
      {"link_speed = 10\n", "rev-c", 0x6C, 1, 0x07},
      {"register_f1 = 0x01\n", "v2c0-1", 0xF1, 1, 0x01},
      {"", "v2c0-1", 0xF1, 1, 0x00},
      {"stuck_bits = mac:0xB8:0x80000000:0x80000000, mac:0x08:0xFF:0x5A\n", "rev-b", 0xB8, 4, 0x80000000u},
      {"stuck_bits = mac:0xB8:0x80000000:0x80000000, mac:0x08:0xFF:0x5A\n", "rev-b", 0x08, 1, 0x5A},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.chip) + ": " + c.keys);
    sim::Scenario scenario;
    std::string error;
    ASSERT_TRUE(sim::ParseScenario(AdapterSection(c.keys, c.chip), &scenario, &error)) << error;
    sim::Machine machine(scenario);
    // A read that returned kOk without storing anything would leave this pattern, which no row
    // expects, not even the rows that expect 0.
    uint32_t value = 0xdeadbeef;
    ASSERT_EQ(nic::ReadMacRegister(machine.Devices(), 0, c.offset, c.width, &value), nic::kOk);
    EXPECT_EQ(value, c.expected);
  }
}

TEST(ScenarioHardwareKeys, PciStuckBitsHoldTheConfigurationSpace) {
  sim::Scenario scenario;
  std::string error;
  // An entry is space, offset, mask and value. The mask 0xFFFF0000 puts 0x1234 in the upper half
  // and leaves the lower half, 0x7D2E, as the device has it: 0x12347D2E.
  ASSERT_TRUE(sim::ParseScenario(AdapterSection("stuck_bits = pci:0x00:0xFFFF0000:0x12340000\n"), &scenario, &error))
      << error;
  sim::Machine machine(scenario);
  uint32_t value = 0;
  ASSERT_EQ(nic::ReadPciConfig(machine.Devices().adapters[0], 0, 4, &value), nic::kOk);
  EXPECT_EQ(value, 0x12347D2Eu);
}

TEST(ScenarioHardwareKeys, BadValuesAreRefusedWithTheirLine) {
  struct Case {
    const char* keys;
    const char* chip;
    const char* error;
  };
  // The 1000 refused here depends on the chip, not on the number, which the message for 2500 lists
  // as allowed. The stuck_bits rows break different rules (offset, space, range, count, missing
  // field) and share one message.
  const Case kCases[] = {
      {"link = sideways\n", "rev-b", "line 6: link is up or down"},
      {"link_speed = 2500\n", "rev-b", "line 6: link_speed is 10, 100 or 1000"},
      {"link_speed = 1000\n", "rev-c", "line 6: chip \"rev-c\" is a 10/100 chip"},
      {"duplex = quarter\n", "rev-b", "line 6: duplex is full or half"},
      {"register_f1 = 256\n", "rev-b", "line 6: bad number \"256\" for register_f1"},
      {"stuck_bits = mac:0xB9:1:1\n", "rev-b", "line 6: stuck_bits is up to 4"},
      {"stuck_bits = io:0xB8:1:1\n", "rev-b", "line 6: stuck_bits is up to 4"},
      {"stuck_bits = mac:0x100:1:1\n", "rev-b", "line 6: stuck_bits is up to 4"},
      {"stuck_bits = mac:0:1:1,mac:4:1:1,mac:8:1:1,mac:12:1:1,mac:16:1:1\n", "rev-b", "line 6: stuck_bits is up to 4"},
      {"stuck_bits = mac:0xB8:1\n", "rev-b", "line 6: stuck_bits is up to 4"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.keys);
    sim::Scenario scenario;
    std::string error;
    EXPECT_FALSE(sim::ParseScenario(AdapterSection(c.keys, c.chip), &scenario, &error));
    // rfind with position 0 matches at the start alone, so a row may give just the beginning of a
    // longer message.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
  sim::Scenario scenario;
  std::string error;
  EXPECT_FALSE(sim::ParseScenario("[adapter]\nkind = team-virtual\nregister_f1 = 1\n", &scenario, &error));
  EXPECT_EQ(error, "line 1: a virtual adapter has no registers");
}

TEST(ScenarioHardwareKeys, TenHundredChipsAreNotDescribedAsGigabit) {
  sim::Scenario scenario;
  std::string error;
  ASSERT_TRUE(sim::ParseScenario("[adapter]\nchip = rev-c\n[adapter]\nchip = rev-d\n", &scenario, &error)) << error;
  // The text gives no descriptions; once the scenario is completed they depend on the chip.
  sim::CompleteScenario(&scenario);
  EXPECT_EQ(scenario.adapters[0].description, u"Norvane PCIe FE Family Controller");
  EXPECT_EQ(scenario.adapters[1].description, u"Norvane PCIe GbE Family Controller");
}

}  // namespace
