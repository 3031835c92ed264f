// A test fixture that gives each test a fresh simulated machine and a freshly
// loaded library.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "sim/machine.h"
#include "sim/scenario.h"
#include "util/process_state.h"

namespace testing_support {

inline constexpr uint32_t kSentinelError = 0xdeadbeef;

class MachineTest : public ::testing::Test {
 protected:
  // Installs `scenario` as the machine and resets the library's state.
  sim::Machine& Install(const sim::Scenario& scenario);
  sim::Machine& machine() { return *machine_; }

  // Opens the channel and lists the adapters (wide form) into list().
  void OpenAndList();
  AdapterList& list() { return *list_; }

  // Driver requests with control code `code`, in order.
  std::vector<sim::TraceEvent> Requests(uint32_t code) const;
  // Driver requests recorded after `mark`: the count of events recorded since
  // the trace was last cleared, so that marks stay right once the trace's
  // ring has dropped its oldest events.
  size_t TraceMark() const { return machine_->Trace().Dropped() + machine_->Trace().Size(); }
  std::vector<sim::TraceEvent> RequestsSince(size_t mark) const;
  // Every event recorded after `mark`.
  std::vector<sim::TraceEvent> EventsSince(size_t mark) const;

  static std::u16string DescriptionOf(const AdapterList& list, uint32_t entry);
  static std::vector<uint8_t> Le32(uint32_t value);

  void TearDown() override;

 private:
  sim::Machine* machine_ = nullptr;
  std::unique_ptr<AdapterList> list_ = std::make_unique<AdapterList>();
};

// The default scenario's adapters by role.
struct DefaultAdapters {
  static constexpr uint32_t kPcieRevA = 0;
  static constexpr uint32_t kPcieRevB = 1;
  static constexpr uint32_t kUsb = 2;
  static constexpr uint32_t kTeamVirtual = 3;
  static constexpr uint32_t kVlanVirtual = 4;
};

}  // namespace testing_support
