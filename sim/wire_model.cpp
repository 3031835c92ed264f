/*
 * Lays each wire entry of the scenario onto the modelled adapter it names and queues that entry's
 * foreign frames on the machine's clock. An adapter index becomes a model slot through the device
 * inventory, so the inventory must be filled first; small converters map the scenario's enums to
 * the device model's. Configurations are edited as copies and handed back through nic::SetWire.
 */
#include "sim/wire_model.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/device_inventory.h"
#include "sim/machine.h"
#include "sim/nic/device_model.h"

namespace sim {
namespace {

// A negative index, a device instance of 0, an unknown node and a negative modelSlot all give
// nullopt, so a negative cableTo simply means no cable.
std::optional<uint32_t> ModelSlotOf(Machine& machine, int scenarioIndex) {
  if (scenarioIndex < 0) return std::nullopt;
  const uint32_t devInst = machine.Inventory().DevInstOfScenarioAdapter(static_cast<size_t>(scenarioIndex));
  const DeviceNode* node = devInst != 0 ? machine.Inventory().Find(devInst) : nullptr;
  if (node == nullptr || node->modelSlot < 0) return std::nullopt;
  return static_cast<uint32_t>(node->modelSlot);
}

// Silent shares the final return with values outside the enum.
nic::PartnerMode PartnerOf(WireSpec::Partner partner) {
  switch (partner) {
    case WireSpec::Partner::Echo:
      return nic::PartnerMode::Echo;
    case WireSpec::Partner::PeerResponder:
      return nic::PartnerMode::PeerResponder;
    case WireSpec::Partner::PeerInitiator:
      return nic::PartnerMode::PeerInitiator;
    case WireSpec::Partner::Silent:
      break;
  }
  return nic::PartnerMode::Silent;
}

nic::TransmitterMode TransmitterOf(WireSpec::Transmitter transmitter) {
  switch (transmitter) {
    case WireSpec::Transmitter::Stalled:
      return nic::TransmitterMode::Stalled;
    case WireSpec::Transmitter::Failing:
      return nic::TransmitterMode::Failing;
    case WireSpec::Transmitter::Working:
      break;
  }
  return nic::TransmitterMode::Working;
}

nic::LoopFault LoopFaultOf(WireSpec::LoopFault fault) {
  switch (fault) {
    case WireSpec::LoopFault::Drop:
      return nic::LoopFault::Drop;
    case WireSpec::LoopFault::Zero:
      return nic::LoopFault::Zero;
    case WireSpec::LoopFault::Corrupt:
      return nic::LoopFault::Corrupt;
    case WireSpec::LoopFault::None:
      break;
  }
  return nic::LoopFault::None;
}

// The slot is not range-checked here: pass one that ModelSlotOf returned.
nic::WireConfig& WireOfSlot(Machine& machine, uint32_t slot) { return machine.Devices().adapters[slot].config.wire; }

}  // namespace

void ApplyScenarioWires(Machine& machine) {
  for (const WireSpec& spec : machine.GetScenario().wires) {
    const std::optional<uint32_t> slot = ModelSlotOf(machine, spec.adapter);
    // Without a slot the whole entry is dropped, its cable and foreign frames included.
    if (!slot) continue;
    // Starting from a copy keeps the fields not assigned below, such as peerSet and peerAdapter
    // when this entry has no cable.
    nic::WireConfig wire = WireOfSlot(machine, *slot);
    wire.partner = PartnerOf(spec.partner);
    wire.partnerDelayMs = spec.partnerDelayMs;
    wire.partnerMacSet = spec.partnerMacSet;
    for (size_t i = 0; i < spec.partnerMac.size(); ++i) wire.partnerMac[i] = spec.partnerMac[i];
    wire.partnerRequests = spec.partnerRequests;
    wire.loopbackPlug = spec.loopbackPlug;
    wire.transmitter = TransmitterOf(spec.transmitter);
    wire.loopFault = LoopFaultOf(spec.loopFault);
    wire.loopFaultAt = spec.loopFaultAt;
    wire.loopbackLinkNever = spec.loopbackLinkNever;
    if (const std::optional<uint32_t> far = ModelSlotOf(machine, spec.cableTo)) {
      wire.peerSet = true;
      wire.peerAdapter = *far;
      // A cable has two ends: the far adapter's port leads back here.
      nic::WireConfig farWire = WireOfSlot(machine, *far);
      // Only the peer fields of the far port change. With slot 0 cabled to slot 2, slot 0 gets
      // peer 2 and slot 2 gets peer 0.
      farWire.peerSet = true;
      farWire.peerAdapter = *slot;
      nic::SetWire(machine.Devices(), *far, farWire);
    }
    nic::SetWire(machine.Devices(), *slot, wire);
    for (const ForeignFrameSpec& frame : spec.foreignFrames) {
      const uint32_t target = *slot;
      const std::vector<uint8_t> bytes = frame.bytes;
      const uint64_t now = machine.Clock().NowMs();
      // atMs is an absolute clock time: 500 at now 200 gives a delay of 300. A time already past
      // gives 0 instead of wrapping the unsigned subtraction.
      const uint64_t delay = frame.atMs > now ? frame.atMs - now : 0;
      // The callback outlives this loop, so it holds its own slot and bytes; the machine is held
      // by reference and must still exist when it runs.
      machine.Clock().Schedule(delay, [&machine, target, bytes] {
        machine.DeliverFrame(target, bytes, machine.Clock().NowMs());
      });
    }
  }
}

}  // namespace sim
