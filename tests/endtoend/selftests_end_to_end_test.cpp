// The hardware self-tests, the cable test and the green power saving end to
// end: register and PHY sequences the library runs through the driver, each
// export on its main path and a failure path. Written against the public
// header, so that the same checks run on the simulated machine and under
// Wine against the kernel-mode build of the device model.
#include <array>
#include <cstring>
#include <vector>

#include "endtoend/end_to_end_fixture.h"
#include "sim/nic/device_model.h"

namespace end_to_end {
namespace {

constexpr int kUntouched = 0x5A5A;

TEST_F(EndToEnd, EepromAndMacRegisterTestsPassOnSoundHardware) {
  StartAndSelect(kRevA);
  EXPECT_EQ(API_EEPROMTest(), 1);
  EXPECT_EQ(API_MacRegisterTest(), 1);
  // The tests leave what they tested as they found it.
  short word = 0;
  ASSERT_EQ(API_WriteEEPROM(0x30, 0x1357), 1);
  EXPECT_EQ(API_EEPROMTest(), 1);
  ASSERT_EQ(API_ReadEEPROM(0x30, &word), 1);
  EXPECT_EQ(static_cast<uint16_t>(word), 0x1357);

  edits.adapterWithoutEeprom = kRevA;
  StartAndSelect(kRevA);
  EXPECT_EQ(API_EEPROMTest(), 0);
  edits = MachineEdits{};
  edits.refuseDiagnostics = true;
  StartAndSelect(kRevA);
  EXPECT_EQ(API_MacRegisterTest(), 0);
  EXPECT_EQ(API_EEPROMTest(), 0);
}

TEST_F(EndToEnd, ThePhyRamCodeCheckOfTheNewestChips) {
  // A chip that needs no RAM code passes without asking its PHY.
  StartAndSelect(kRevB);
  EXPECT_EQ(CheckHwRamCodeVer(), 1);
  edits.chips = {{kRevB, "rev-c"}};
  StartAndSelect(kRevB);
  EXPECT_EQ(CheckHwRamCodeVer(), 1);
  edits.adapterWithoutRamCode = kRevB;
  StartAndSelect(kRevB);
  EXPECT_EQ(CheckHwRamCodeVer(), 0);
}

TEST_F(EndToEnd, TheSoftwareInterruptIsCounted) {
  StartAndSelect(kRevA);
  EXPECT_EQ(CleanISRCounter(), 1);
  EXPECT_EQ(GetISRCounter(), 0);
  EXPECT_EQ(SWISRTest(), 1);
  EXPECT_EQ(GetISRCounter(), 1);

  edits.adapterWithoutInterrupts = kRevA;
  StartAndSelect(kRevA);
  EXPECT_EQ(CleanISRCounter(), 1);
  EXPECT_EQ(SWISRTest(), 0);
  EXPECT_EQ(GetISRCounter(), 0);

  edits = MachineEdits{};
  edits.refuseDiagnostics = true;
  StartAndSelect(kRevA);
  EXPECT_EQ(CleanISRCounter(), 0);
  EXPECT_EQ(GetISRCounter(), -1);
  EXPECT_EQ(SWISRTest(), -1);
}

TEST_F(EndToEnd, TheWakeUpPatternMemoryReadsBackWhatWasWritten) {
  StartAndSelect(kRevA);
  const int length = WakeupPtnRwTestLen();
  ASSERT_GT(length, 0);
  ASSERT_LE(length, LANORIC_WAKE_PATTERN_MAX_BYTES);
  std::vector<uint8_t> pattern(static_cast<size_t>(length));
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + 1);
  ASSERT_EQ(WakeupPtnWrite(pattern.data(), length), 1);
  std::vector<uint8_t> back(pattern.size() + 1, 0xCD);
  ASSERT_EQ(WakeupPtnRead(back.data(), length), 1);
  EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end() - 1), pattern);
  EXPECT_EQ(back.back(), 0xCD);

  // Longer than the memory: refused before anything is sent.
  std::vector<uint8_t> tooLong(LANORIC_WAKE_PATTERN_MAX_BYTES + 1, 0x11);
  EXPECT_EQ(WakeupPtnWrite(tooLong.data(), static_cast<int>(tooLong.size())), 0);
  EXPECT_EQ(WakeupPtnRead(tooLong.data(), static_cast<int>(tooLong.size())), 0);
  edits.refuseDiagnostics = true;
  StartAndSelect(kRevA);
  EXPECT_EQ(WakeupPtnRwTestLen(), -1);
}

TEST_F(EndToEnd, TheCableTestFindsTheFaultsOfAPortWithoutLink) {
  edits.linkDownAdapter = kRevA;
  edits.cableFaults = {{kRevA, 0, nic::CablePairStatus::Open, 12},
                       {kRevA, 1, nic::CablePairStatus::Short, 30},
                       {kRevA, 2, nic::CablePairStatus::Mismatch, 155}};
  StartAndSelect(kRevA);
  std::array<int, 8> values;
  values.fill(kUntouched);
  ASSERT_EQ(API_GetCableStatus(values.data()), 1);
  EXPECT_EQ(values, (std::array<int, 8>{1, 2, 6, 0, 12, 30, 155, kUntouched}));

  // With the link up every pair is good at the PHY's length estimate.
  edits = MachineEdits{};
  StartAndSelect(kRevA);
  values.fill(kUntouched);
  ASSERT_EQ(API_GetCableStatus(values.data()), 1);
  EXPECT_EQ(values, (std::array<int, 8>{0, 0, 0, 0, 10, 10, 10, 10}));

  edits.absentAdapter = kRevA;
  StartAndSelect(kRevA, 0);
  values.fill(kUntouched);
  EXPECT_EQ(API_GetCableStatus(values.data()), 0);
  EXPECT_EQ(values[0], kUntouched);
}

TEST_F(EndToEnd, GreenPowerSavingFollowsThePhy) {
  // An OCP PHY starts with it on or off as its firmware says.
  edits.chips = {{kRevB, "rev-d"}};
  edits.greenPowerOnAdapter = kRevB;
  StartAndSelect(kRevB);
  EXPECT_EQ(GetGFStatus(), 1);
  edits.greenPowerOnAdapter = -1;
  StartAndSelect(kRevB);
  EXPECT_EQ(GetGFStatus(), 0);

  // An older chip switches it with the mark in its paged register.
  edits = MachineEdits{};
  edits.chips = {{kRevA, "v280-0"}};
  StartAndSelect(kRevA);
  EXPECT_EQ(GetGFStatus(), 0);
  EXPECT_EQ(EnableGreenFeature(), 1);
  EXPECT_EQ(GetGFStatus(), 1);
  EXPECT_EQ(DisableGreenFeature(), 1);
  EXPECT_EQ(GetGFStatus(), 0);

  // Without link nothing is written and the caller is told.
  edits = MachineEdits{};
  edits.linkDownAdapter = kRevB;
  StartAndSelect(kRevB);
  EXPECT_EQ(GetGFStatus(), -1);
  EXPECT_EQ(EnableGreenFeature(), 0);
  EXPECT_EQ(DisableGreenFeature(), 1);
}

}  // namespace
}  // namespace end_to_end
