// A machine for the self-test cases: the default scenario with adapter 0 of
// a given chip (or the USB adapter), its faults set by the case, selected.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "sim/nic/device_model.h"
#include "sim/scenario.h"
#include "support/machine_fixture.h"

namespace selftest_testing {

namespace dc = driver_contract;

inline constexpr int kAdapter0 = testing_support::DefaultAdapters::kPcieRevA;
inline constexpr int kUsbAdapter = testing_support::DefaultAdapters::kUsb;

// The chip rows the tests run on: one of each register family and PHY path
// (chip types 5, 41, 63 and 58), and the USB adapter.
struct Family {
  const char* name;
  const char* chip;  // adapter 0's chip; ignored for the USB adapter
  int adapter;
};
inline const Family kFamilies[] = {
    {"rev_a_classic_mdio", "rev-a", kAdapter0},
    {"rev_b_classic_ocp", "rev-b", kAdapter0},
    {"rev_c_newer_fast", "rev-c", kAdapter0},
    {"rev_d_newer_gigabit", "rev-d", kAdapter0},
    {"usb_a", "rev-a", kUsbAdapter},
};

inline uint32_t Le32At(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t value = 0;
  if (at + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + at, 4);
  return value;
}
inline uint16_t Le16At(const std::vector<uint8_t>& bytes, size_t at) {
  uint16_t value = 0;
  if (at + 2 <= bytes.size()) std::memcpy(&value, bytes.data() + at, 2);
  return value;
}

class SelfTestMachine : public testing_support::MachineTest {
 protected:
  using Mutate = std::function<void(sim::AdapterSpec&)>;

  // Adapter `adapter` of the default scenario (adapter 0 of `chip`) on
  // `release`, changed by `mutate`, selected.
  void Start(const char* chip, int adapter, const Mutate& mutate = {}, const char* release = "win10") {
    sim::Scenario scenario = sim::DefaultScenario();
    ASSERT_TRUE(sim::ApplyWindowsRelease(release, &scenario.os));
    scenario.adapters[0].chip = chip;
    if (mutate) mutate(scenario.adapters[static_cast<size_t>(adapter)]);
    Install(scenario);
    OpenAndList();
    ASSERT_EQ(API_SetCurrAdaptIdx(adapter), 1);
    adapter_ = adapter;
  }
  void Start(const Family& family, const Mutate& mutate = {}, const char* release = "win10") {
    Start(family.chip, family.adapter, mutate, release);
  }

  nic::AdapterState& Model() { return machine().Devices().adapters[adapter_]; }
  sim::Faults& Faults() { return machine().Faults(); }

  // The OID requests after `mark`.
  std::vector<sim::TraceEvent> OidRequestsSince(size_t mark) const {
    std::vector<sim::TraceEvent> oids;
    for (const sim::TraceEvent& event : RequestsSince(mark)) {
      if (event.oid != 0) oids.push_back(event);
    }
    return oids;
  }
  std::vector<uint32_t> OidsSince(size_t mark) const {
    std::vector<uint32_t> oids;
    for (const sim::TraceEvent& event : OidRequestsSince(mark)) oids.push_back(event.oid);
    return oids;
  }
  // Runs `call` and returns what it printed on standard output.
  template <typename Call>
  std::string Printed(Call&& call) {
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    call();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }

  int adapter_ = 0;
};

}  // namespace selftest_testing
