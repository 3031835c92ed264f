// Scenario keys of the configuration EEPROM and the USB adapter, and how the
// machine hands them to the device model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/machine.h"
#include "sim/nic/device_model.h"
#include "sim/scenario.h"
#include "support/machine_fixture.h"

namespace {

std::string Adapter(const std::string& kind, const std::string& chip, const std::string& extra) {
  return "[adapter]\nkind = " + kind + "\nchip = " + chip + "\n" + extra;
}

TEST(ScenarioEepromKeys, ValuesAreReadAndBadOnesRefused) {
  struct Case {
    std::string extra;
    bool ok;
    std::string errorPart;
  };
  // The pairs probe both sides of each limit: address 0x7F is taken and 0x80 refused, 0x10000 no
  // longer fits a 16-bit value, and the list 0 to 16 holds 17 words, one over the maximum.
  // errorPart stays empty for accepted input because it is read just for refusals.
  const Case kCases[] = {
      {"eeprom = absent\n", true, ""},
      {"eeprom = Read-Only\n", true, ""},
      {"eeprom = gone\n", false, "eeprom is present, absent, blank or read-only"},
      {"eeprom_words = 0x10=0x1234 0x7F=0\n", true, ""},
      {"eeprom_words = 0x80=1\n", false, "eeprom_words is ADDRESS=VALUE"},
      {"eeprom_words = 3=0x10000\n", false, "eeprom_words is ADDRESS=VALUE"},
      {"eeprom_words = 3\n", false, "eeprom_words is ADDRESS=VALUE"},
      {"eeprom_words = 0=0 1=1 2=2 3=3 4=4 5=5 6=6 7=7 8=8 9=9 10=10 11=11 12=12 13=13 14=14 15=15 16=16\n", false,
       "at most 16"},
      {"bcd_device = 0x2101\n", true, ""},
      {"bcd_device = 0x10000\n", false, "bcd_device"},
      {"usb_fw_info = 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17\n", true, ""},
      {"usb_fw_info = 00 01 02\n", false, "usb_fw_info is 24 hexadecimal bytes"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.extra);
    sim::Scenario scenario;
    std::string error;
    EXPECT_EQ(sim::ParseScenario(Adapter("usb", "usb-a", c.extra), &scenario, &error), c.ok) << error;
    if (!c.ok) {
      EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    }
  }
  sim::Scenario scenario;
  std::string error;
  ASSERT_TRUE(sim::ParseScenario(Adapter("pcie", "rev-b",
                                         "eeprom = read-only\neeprom_words = 0x10=0x1234 2=7\nbcd_device = 0x0100\n"),
                                 &scenario, &error))
      << error;
  const sim::AdapterSpec& adapter = scenario.adapters[0];
  EXPECT_EQ(adapter.eeprom, sim::AdapterSpec::Eeprom::ReadOnly);
  // Words keep the order in which they were written, not address order, so 0x10 comes before 2.
  // The second pair also shows that decimal numbers are accepted.
  EXPECT_EQ(adapter.eepromWords, (std::vector<std::pair<uint16_t, uint16_t>>{{0x10, 0x1234}, {2, 7}}));
  EXPECT_EQ(adapter.bcdDevice, 0x100);
}

class ScenarioEepromMachineTest : public testing_support::MachineTest {};

TEST_F(ScenarioEepromMachineTest, TheModelGetsTheScenariosPartAndFacts) {
  sim::Scenario scenario;
  std::string error;
  // Two sections in a row become adapters 0 and 1, in text order. They use different keys, so
  // facts that reached the wrong adapter would show up below.
  const std::string text = Adapter("pcie", "rev-b", "eeprom = blank\neeprom_words = 0x21=0x4321\n") +
                           Adapter("usb", "usb-a",
                                   "bcd_device = 0x2101\n"
                                   "usb_fw_info = a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af b0 b1 b2 b3 b4 b5 b6 b7\n");
  ASSERT_TRUE(sim::ParseScenario(text, &scenario, &error)) << error;
  Install(scenario);
  const nic::AdapterState& pcie = machine().Devices().adapters[0];
  EXPECT_EQ(pcie.config.eeprom.kind, nic::EepromKind::Blank);
  EXPECT_EQ(nic::EepromReadWord(pcie, 0), 0xFFFF);
  // Address 0x20 is the neighbour of the overlaid word 0x21; it must still read as blank, which
  // shows that the overlay changes no more than the named address.
  EXPECT_EQ(nic::EepromReadWord(pcie, 0x20), 0xFFFF);
  EXPECT_EQ(nic::EepromReadWord(pcie, 0x21), 0x4321) << "words are laid over a blank part too";
  const nic::AdapterState& usb = machine().Devices().adapters[1];
  // The second adapter sets no eeprom key, so it gets the default part, which has contents where
  // the blank one reads 0xFFFF.
  EXPECT_EQ(nic::EepromReadWord(usb, 0), 0x4A80);
  EXPECT_TRUE(usb.config.usb.hasBcdDevice);
  EXPECT_EQ(usb.config.usb.bcdDevice, 0x2101);
  EXPECT_EQ(usb.usb.firmwareInfo[0], 0xA0);
  // The last of the 24 bytes: 0xA0 + 23 = 0xB7. Together with index 0 this shows that the whole
  // block arrived in order.
  EXPECT_EQ(usb.usb.firmwareInfo[23], 0xB7);
}

}  // namespace
