// The far end of the adapters' cables: changes a test or a scenario's
// timeline makes to what the PHYs see.
#include "sim/device_inventory.h"
#include "sim/machine.h"
#include "sim/nic/device_model.h"

namespace sim {

namespace {

// Goes from the scenario's adapter index to its device node and from there to the slot in the
// device model. Returns null when there is no node or its slot is outside the model's array; the
// callers then do nothing.
nic::AdapterState* ModelAdapterOf(DeviceInventory& inventory, nic::DeviceModel& devices, size_t index) {
  const DeviceNode* node = inventory.Find(inventory.DevInstOfScenarioAdapter(index));
  if (node == nullptr || node->modelSlot < 0 || static_cast<uint32_t>(node->modelSlot) >= nic::kMaxAdapters) {
    return nullptr;
  }
  return &devices.adapters[node->modelSlot];
}

}  // namespace

void Machine::SetCablePlugged(size_t index, bool plugged) {
  if (nic::AdapterState* adapter = ModelAdapterOf(*inventory_, *devices_, index)) {
    nic::PhySetCable(*devices_, *adapter, plugged);
  }
}

void Machine::SetLinkPartner(size_t index, uint16_t partnerModes) {
  if (nic::AdapterState* adapter = ModelAdapterOf(*inventory_, *devices_, index)) {
    nic::PhySetPartner(*devices_, *adapter, partnerModes);
  }
}

// Schedule takes a delay, not a time: at 2000 ms, an event set for 5000 gets 3000, and one already
// past gets 0. Events with a negative adapter are skipped.
void Machine::ScheduleLinkEvents() {
  for (const LinkEventSpec& event : scenario_.linkEvents) {
    if (event.adapter < 0) continue;
    const uint64_t now = clock_.NowMs();
    // The event is captured by value, so the callback does not depend on the scenario's list when
    // it runs.
    clock_.Schedule(event.atMs > now ? event.atMs - now : 0, [this, event] {
      const size_t index = static_cast<size_t>(event.adapter);
      // The partner is set before the cable, so an event that changes both plugs into the new
      // partner.
      if (event.partnerModes) SetLinkPartner(index, *event.partnerModes);
      if (event.cablePlugged) SetCablePlugged(index, *event.cablePlugged);
    });
  }
}

}  // namespace sim
