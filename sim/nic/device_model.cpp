// The model as a whole: configuration, time, and the host's hooks into the
// adapters (traffic, presence, registers).
#include "sim/nic/device_model.h"

#include "sim/nic/adapter_hardware.h"

namespace nic {
namespace {

// Resolves a slot number for the hooks below. Null covers both a number at or past adapterCount
// and a hole below it left by a removed adapter. Halted or absent cards are still found, so
// callers that need a live card must check for that themselves.
AdapterState* FindAdapter(DeviceModel& model, uint32_t adapter) {
  if (adapter >= model.driverConfig.adapterCount || !model.adapters[adapter].installed) return nullptr;
  return &model.adapters[adapter];
}

// The handles stay open and only lose their adapter; -1 is the unbound mark, hence the signed
// comparison.
void UnbindInstances(DeviceModel& model, uint32_t adapter) {
  for (OpenInstance& open : model.opens) {
    if (open.inUse && open.boundAdapter == static_cast<int32_t>(adapter)) open.boundAdapter = -1;
  }
}

// The slot is wiped first, so config must not refer into that slot. The configuration is stored
// before the hardware reset because the reset is handed nothing but the state.
void InstallInSlot(DeviceModel& model, uint32_t slot, const AdapterConfig& config) {
  AdapterState& state = model.adapters[slot];
  state = AdapterState{};
  state.installed = true;
  state.started = true;
  // The order comes from a rising counter, not the slot number, so an adapter that reuses a low
  // slot still joins the end of the binding list.
  state.bindingOrder = model.nextBindingOrder++;
  state.config = config;
  ResetAdapterHardware(state);
  if (slot >= model.driverConfig.adapterCount) model.driverConfig.adapterCount = slot + 1;
}

}  // namespace

void Configure(DeviceModel& model, const DriverConfig& config) {
  // Starts at zero because InstallInSlot raises the count as it fills slots.
  model.driverConfig.adapterCount = 0;
  model.driverConfig.diagEnableSignature = config.diagEnableSignature;
  model.driverConfig.oidRequestHasPortNumber = config.oidRequestHasPortNumber;
  model.nextBindingOrder = 0;
  // A count above the array is cut: 20 becomes 16.
  const uint32_t count = config.adapterCount > kMaxAdapters ? kMaxAdapters : config.adapterCount;
  for (uint32_t i = 0; i < kMaxAdapters; ++i) {
    if (i < count) {
      InstallInSlot(model, i, config.adapters[i]);
    } else {
      model.adapters[i] = AdapterState{};
    }
  }
  for (OpenInstance& open : model.opens) {
    open.inUse = false;
    open.boundAdapter = -1;
  }
  ResetProtocolIo(model);
}

// Holes are closed up: adapters in slots 0 and 2 come out as entries 0 and 1. Entries past the
// final count are left as the caller had them.
void CurrentConfig(const DeviceModel& model, DriverConfig* config) {
  config->adapterCount = 0;
  config->diagEnableSignature = model.driverConfig.diagEnableSignature;
  config->oidRequestHasPortNumber = model.driverConfig.oidRequestHasPortNumber;
  for (uint32_t i = 0; i < kMaxAdapters; ++i) {
    if (!model.adapters[i].installed) continue;
    config->adapters[config->adapterCount++] = model.adapters[i].config;
  }
}

int32_t AddAdapter(DeviceModel& model, const AdapterConfig& config) {
  for (uint32_t i = 0; i < kMaxAdapters; ++i) {
    if (model.adapters[i].installed) continue;
    InstallInSlot(model, i, config);
    // Frame counters sit in model.io, outside the state InstallInSlot cleared, so they need this
    // separate step.
    AdapterIoReturned(model, i);
    return static_cast<int32_t>(i);
  }
  return -1;
}

uint32_t RemoveAdapter(DeviceModel& model, uint32_t adapter) {
  if (FindAdapter(model, adapter) == nullptr) return kErrorInvalidParameter;
  // Reads waiting on the card fail before its instances lose their binding.
  AdapterIoGone(model, adapter);
  UnbindInstances(model, adapter);
  model.adapters[adapter] = AdapterState{};
  AdapterIoReturned(model, adapter);
  // Trims empty slots at the end only. With slot 1 already empty, removing slot 2 takes the count
  // from 3 to 1; removing slot 1 while slot 2 is installed leaves it at 3.
  while (model.driverConfig.adapterCount > 0 && !model.adapters[model.driverConfig.adapterCount - 1].installed) {
    --model.driverConfig.adapterCount;
  }
  return kOk;
}

uint32_t SetAdapterStarted(DeviceModel& model, uint32_t adapter, bool started) {
  AdapterState* state = FindAdapter(model, adapter);
  if (state == nullptr) return kErrorInvalidParameter;
  // Starting a running adapter must not reset its hardware, so a repeated request ends here.
  if (state->started == started) return kOk;
  state->started = started;
  if (started) {
    ResetAdapterHardware(*state);
    AdapterIoReturned(model, adapter);
  } else {
    // Same order as in RemoveAdapter: waiting reads fail while their instances are still bound.
    AdapterIoGone(model, adapter);
    UnbindInstances(model, adapter);
  }
  return kOk;
}

uint32_t SetAdapterBoundToProtocol(DeviceModel& model, uint32_t adapter, bool bound) {
  AdapterState* state = FindAdapter(model, adapter);
  if (state == nullptr) return kErrorInvalidParameter;
  if (state->config.boundToProtocol == bound) return kOk;
  state->config.boundToProtocol = bound;
  // Binding again does not restore these instances; each needs a new open-adapter request.
  if (!bound) UnbindInstances(model, adapter);
  return kOk;
}

void AdvanceTime(DeviceModel& model, uint64_t nowMs) {
  // An earlier time leaves the clock alone, but work already due at the kept time still runs
  // below.
  if (nowMs > model.nowMs) model.nowMs = nowMs;
  RunDueFrames(model);
  RunDueRegisterEvents(model);
}

uint32_t AddTraffic(DeviceModel& model, uint32_t adapter, uint64_t framesSent, uint64_t octetsSent,
                    uint64_t framesReceived, uint64_t octetsReceived) {
  AdapterState* state = FindAdapter(model, adapter);
  if (state == nullptr) return kErrorInvalidParameter;
  state->framesSent += framesSent;
  state->octetsSent += octetsSent;
  state->framesReceived += framesReceived;
  state->octetsReceived += octetsReceived;
  return kOk;
}

uint32_t SetAdapterPresent(DeviceModel& model, uint32_t adapter, bool present) {
  AdapterState* state = FindAdapter(model, adapter);
  if (state == nullptr) return kErrorInvalidParameter;
  // Taken before the flag is overwritten: only a change from absent to present resets the card, so
  // repeating "present" keeps its registers and counters.
  const bool returns = present && !state->config.present;
  state->config.present = present;
  if (returns) ResetAdapterHardware(*state);
  if (!present) AdapterIoGone(model, adapter);
  if (returns) AdapterIoReturned(model, adapter);
  return kOk;
}

uint32_t ReadMacRegister(DeviceModel& model, uint32_t adapter, uint32_t offset, uint32_t width, uint32_t* value) {
  AdapterState* state = FindAdapter(model, adapter);
  if (state == nullptr) return kErrorInvalidParameter;
  // Tested before the adapter kind, so a virtual adapter that does not answer reports
  // kErrorDeviceNotConnected, not kErrorNotSupported.
  if (!Answers(*state)) return kErrorDeviceNotConnected;
  if (!IsPhysical(state->config.kind)) return kErrorNotSupported;
  return ReadRegisterFile(model, adapter, offset, width, value);
}

// Makes the same checks in the same order as ReadMacRegister, so a refused write never reaches the
// register file.
uint32_t WriteMacRegister(DeviceModel& model, uint32_t adapter, uint32_t offset, uint32_t width, uint32_t value) {
  AdapterState* state = FindAdapter(model, adapter);
  if (state == nullptr) return kErrorInvalidParameter;
  if (!Answers(*state)) return kErrorDeviceNotConnected;
  if (!IsPhysical(state->config.kind)) return kErrorNotSupported;
  return WriteRegisterFile(model, adapter, offset, width, value);
}

}  // namespace nic
