// The end-to-end fixture on the simulated machine: the default scenario,
// without the intermediate drivers' registry keys (the kernel-mode build of
// the model runs without them too).
#include <memory>
#include <string>
#include <vector>

#include "endtoend/end_to_end_fixture.h"
#include "sim/machine.h"
#include "sim/scenario.h"
#include "util/process_state.h"

namespace end_to_end {
namespace {

// The simulated clock's reading at the end of Start(), from which SleptMs() measures.
uint64_t g_startMs = 0;
// How many frame events of the current machine's trace TakeFrames() has already handed out.
size_t g_framesTaken = 0;

// Translates the device model's enum to the scenario's, the reverse of what installing a machine
// does. The switch has no default, so a compiler that warns about unhandled enumerators points
// here when a mode is added; until then such a mode counts as Silent.
sim::WireSpec::Partner PartnerOf(nic::PartnerMode mode) {
  switch (mode) {
    case nic::PartnerMode::Echo:
      return sim::WireSpec::Partner::Echo;
    case nic::PartnerMode::PeerResponder:
      return sim::WireSpec::Partner::PeerResponder;
    case nic::PartnerMode::PeerInitiator:
      return sim::WireSpec::Partner::PeerInitiator;
    case nic::PartnerMode::Silent:
      break;
  }
  return sim::WireSpec::Partner::Silent;
}

sim::WireSpec::Transmitter TransmitterOf(nic::TransmitterMode mode) {
  switch (mode) {
    case nic::TransmitterMode::Stalled:
      return sim::WireSpec::Transmitter::Stalled;
    case nic::TransmitterMode::Failing:
      return sim::WireSpec::Transmitter::Failing;
    case nic::TransmitterMode::Working:
      break;
  }
  return sim::WireSpec::Transmitter::Working;
}

// Finds the adapter's wire or adds one, so that several edits of one adapter end up in one entry.
// The reference points into the vector, and a later call that adds a wire can invalidate it: use
// it before calling again.
sim::WireSpec& WireOf(sim::Scenario& scenario, int adapter) {
  for (sim::WireSpec& wire : scenario.wires) {
    if (wire.adapter == adapter) return wire;
  }
  scenario.wires.emplace_back();
  scenario.wires.back().adapter = adapter;
  return scenario.wires.back();
}

nic::FrameEvent FrameEventOf(const std::string& detail) {
  if (detail == "sent") return nic::FrameEvent::Sent;
  if (detail == "received") return nic::FrameEvent::Received;
  if (detail == "filtered") return nic::FrameEvent::Filtered;
  // Any other text counts as Lost, including a detail that is added to the trace later.
  return nic::FrameEvent::Lost;
}

// Statuses without a kind of their own become Open.
sim::CableFaultSpec::Kind FaultKindOf(nic::CablePairStatus status) {
  switch (status) {
    case nic::CablePairStatus::Short:
      return sim::CableFaultSpec::Kind::Short;
    case nic::CablePairStatus::CrossShort:
      return sim::CableFaultSpec::Kind::CrossShort;
    case nic::CablePairStatus::Mismatch:
      return sim::CableFaultSpec::Kind::Mismatch;
    default:
      break;
  }
  return sim::CableFaultSpec::Kind::Open;
}

}  // namespace

// Builds a scenario from the test's edits and installs it as a new machine. The library is closed
// first, while the previous machine is still in place, and its process state is reset after the
// new one is installed, so nothing carries over from an earlier test.
void EndToEnd::Start() {
  API_Close();
  sim::Scenario scenario = sim::DefaultScenario();
  scenario.teams.clear();
  scenario.vlans.clear();
  // Flipping bits with a non-zero mask gives a value that differs from the default, whatever the
  // default is.
  if (edits.refuseDiagnostics) scenario.diagEnableSignature ^= 0x5A5A5A5Au;
  for (size_t i = 0; i < scenario.adapters.size(); ++i) {
    sim::AdapterSpec& adapter = scenario.adapters[i];
    if (edits.unbindAll) adapter.bound = false;
    // The edits hold adapter numbers, so a number that matches no adapter, such as a negative one,
    // changes nothing.
    if (static_cast<int>(i) == edits.absentAdapter) adapter.present = false;
    if (static_cast<int>(i) == edits.adapterWithoutEeprom) adapter.eeprom = sim::AdapterSpec::Eeprom::Absent;
    if (static_cast<int>(i) == edits.greenPowerOnAdapter) adapter.greenPowerOn = true;
    if (static_cast<int>(i) == edits.adapterWithoutInterrupts) adapter.interruptsFire = false;
    if (static_cast<int>(i) == edits.linkDownAdapter) adapter.linkUp = false;
    if (static_cast<int>(i) == edits.adapterWithoutRamCode) adapter.phyRamCode = false;
  }
  for (const MachineEdits::LinkSpeed& speed : edits.linkSpeeds)
    scenario.adapters.at(static_cast<size_t>(speed.adapter)).linkSpeedMbps = speed.mbps;
  for (const MachineEdits::Chip& chip : edits.chips)
    scenario.adapters.at(static_cast<size_t>(chip.adapter)).chip = chip.chip;
  // at() throws for an adapter the scenario does not have, where [] would write outside the
  // vector.
  for (const MachineEdits::CableFault& fault : edits.cableFaults) {
    scenario.adapters.at(static_cast<size_t>(fault.adapter))
        .cableFaults.push_back(sim::CableFaultSpec{fault.pair, FaultKindOf(fault.status), fault.metres});
  }
  for (const MachineEdits::Wire& edit : edits.wires) {
    sim::WireSpec& wire = WireOf(scenario, edit.adapter);
    wire.partner = PartnerOf(edit.wire.partner);
    wire.partnerDelayMs = edit.wire.partnerDelayMs;
    wire.partnerMacSet = edit.wire.partnerMacSet;
    for (size_t b = 0; b < wire.partnerMac.size(); ++b) wire.partnerMac[b] = edit.wire.partnerMac[b];
    wire.partnerRequests = edit.wire.partnerRequests;
    wire.loopbackPlug = edit.wire.loopbackPlug;
    wire.transmitter = TransmitterOf(edit.wire.transmitter);
    // peerAdapter has a meaning only when peerSet is true; -1 stands for no cable.
    wire.cableTo = edit.wire.peerSet ? static_cast<int>(edit.wire.peerAdapter) : -1;
  }
  // Frames are added after the wires, so an adapter edited above gets them on its existing wire,
  // and one without a wire gets a default one.
  for (const MachineEdits::ForeignFrame& frame : edits.foreignFrames) {
    WireOf(scenario, frame.adapter).foreignFrames.push_back(sim::ForeignFrameSpec{frame.atMs, frame.bytes});
  }
  sim::Machine& machine = sim::InstallMachine(scenario);
  lanoric::ResetProcessState();
  // Taken after the install and the reset, so time that passed before them is not counted as
  // slept.
  g_startMs = machine.Clock().NowMs();
  g_framesTaken = 0;
}

// Returns the frames since the last call. If the first call saw 3 events and the trace now holds
// 5, the loop starts at index 3 and returns the last two.
std::vector<SeenFrame> EndToEnd::TakeFrames() {
  sim::Machine& machine = sim::CurrentMachine();
  // The position in the trace is the bookmark, so dropped events would make it skip or miss
  // frames.
  EXPECT_EQ(machine.Trace().Dropped(), 0u) << "the trace lost frames";
  const std::vector<sim::TraceEvent> events = machine.Trace().OfKind("frame");
  std::vector<SeenFrame> frames;
  for (size_t i = g_framesTaken; i < events.size(); ++i) {
    frames.push_back(SeenFrame{events[i].adapter, FrameEventOf(events[i].detail), events[i].input});
  }
  g_framesTaken = events.size();
  return frames;
}

// expected is the result the caller wants from selecting the adapter, so a refused selection can
// be tested too. A failed ASSERT leaves this function but not the test that called it.
void EndToEnd::StartAndSelect(int index, int expected) {
  Start();
  ASSERT_EQ(API_Open(), 1);
  auto list = std::make_unique<AdapterList>();
  ASSERT_EQ(API_GetAdapterList_W(list.get()), 1);
  ASSERT_EQ(API_SetCurrAdaptIdx(index), expected);
}

uint64_t EndToEnd::SleptMs() { return sim::CurrentMachine().Clock().NowMs() - g_startMs; }

}  // namespace end_to_end
