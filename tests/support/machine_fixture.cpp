/*
 * Puts a reset library on a simulated machine for a test, and turns the machine's trace into lists
 * that the test can compare. Install must come first, because OpenAndList and the trace helpers
 * depend on the machine pointer it stores. A test then takes a mark, makes its calls and asks for
 * what came after the mark. RequestsSince filters the result of EventsSince, while Requests asks
 * the machine itself.
 */
#include "support/machine_fixture.h"

#include <cstring>

#include "platform/platform.h"

namespace testing_support {

sim::Machine& MachineTest::Install(const sim::Scenario& scenario) {
  lanoric::ResetProcessState();
  machine_ = &sim::InstallMachine(scenario);
  std::memset(list_.get(), 0, sizeof(AdapterList));
  return *machine_;
}

void MachineTest::OpenAndList() {
  ASSERT_NE(machine_, nullptr) << "Install a machine first";
  ASSERT_EQ(API_Open(), 1);
  ASSERT_EQ(API_GetAdapterList_W(list_.get()), 1);
}

std::vector<sim::TraceEvent> MachineTest::Requests(uint32_t code) const {
  std::vector<sim::TraceEvent> matching;
  for (const sim::TraceEvent& event : machine_->DriverRequests()) {
    if (event.code == code) matching.push_back(event);
  }
  return matching;
}

std::vector<sim::TraceEvent> MachineTest::EventsSince(size_t mark) const {
  std::vector<sim::TraceEvent> events = machine_->Trace().Events();
  const uint64_t dropped = machine_->Trace().Dropped();
  if (mark < dropped) {
    ADD_FAILURE() << "the trace dropped events recorded after the mark; raise its capacity";
    return {};
  }
  // The mark also counts events that were dropped since, so with a mark of 12 and 10 dropped the
  // wanted events start at index 2.
  const size_t start = static_cast<size_t>(mark - dropped);
  if (start >= events.size()) return {};
  return std::vector<sim::TraceEvent>(events.begin() + static_cast<std::ptrdiff_t>(start), events.end());
}

std::vector<sim::TraceEvent> MachineTest::RequestsSince(size_t mark) const {
  std::vector<sim::TraceEvent> requests;
  for (const sim::TraceEvent& event : EventsSince(mark)) {
    if (event.kind == "ioctl") requests.push_back(event);
  }
  return requests;
}

std::u16string MachineTest::DescriptionOf(const AdapterList& list, uint32_t entry) {
  std::u16string text;
  // The bound is tested before the unit is read, so a description that fills its field without a
  // terminator ends there.
  for (size_t i = 0; i < LANORIC_DESCRIPTION_CHARS && list.Description[entry][i] != 0; ++i) {
    text.push_back(static_cast<char16_t>(list.Description[entry][i]));
  }
  return text;
}

std::vector<uint8_t> MachineTest::Le32(uint32_t value) {
  return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}

void MachineTest::TearDown() {
  // Leave no handle of the library open on the machine.
  API_Close();
}

}  // namespace testing_support
