// A machine whose first adapter is a PCI Express controller of a given chip
// row, selected, for the register and chip tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "api/lanoric.h"
#include "sim/scenario.h"
#include "support/machine_fixture.h"

namespace hw_testing {

inline uint32_t Word(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t value = 0;
  if (offset + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}
inline uint16_t Half(const std::vector<uint8_t>& bytes, size_t offset) {
  uint16_t value = 0;
  if (offset + 2 <= bytes.size()) std::memcpy(&value, bytes.data() + offset, 2);
  return value;
}

class HwTest : public testing_support::MachineTest {
 protected:
  static constexpr uint32_t kPcie = testing_support::DefaultAdapters::kPcieRevA;
  static constexpr uint32_t kUsb = testing_support::DefaultAdapters::kUsb;

  // The default machine with adapter 0 of `chip`, on `release`; selects
  // `adapter`.
  void Start(const char* chip = "rev-a", const char* release = "win10", uint32_t adapter = kPcie) {
    sim::Scenario scenario = sim::DefaultScenario();
    ASSERT_TRUE(sim::ApplyWindowsRelease(release, &scenario.os));
    scenario.adapters[0].chip = chip;
    Install(scenario);
    OpenAndList();
    ASSERT_EQ(API_SetCurrAdaptIdx(static_cast<int>(adapter)), 1);
  }

  // The OID requests (queries and sets) after `mark`.
  std::vector<sim::TraceEvent> OidRequestsSince(size_t mark) const {
    std::vector<sim::TraceEvent> oids;
    for (const sim::TraceEvent& event : RequestsSince(mark)) {
      if (event.oid != 0) oids.push_back(event);
    }
    return oids;
  }
  static std::vector<uint32_t> OidsOf(const std::vector<sim::TraceEvent>& requests) {
    std::vector<uint32_t> oids;
    for (const sim::TraceEvent& event : requests) oids.push_back(event.oid);
    return oids;
  }
};

}  // namespace hw_testing
