// The model as a whole: configuration, time, and the host's hooks into the
// adapters (traffic, presence, registers).
#include "sim/nic/device_model.h"

#include "sim/nic/adapter_hardware.h"

namespace nic {
namespace {

AdapterState* FindAdapter(DeviceModel& model, uint32_t adapter) {
  return adapter < model.driverConfig.adapterCount ? &model.adapters[adapter] : nullptr;
}

}  // namespace

void Configure(DeviceModel& model, const DriverConfig& config) {
  model.driverConfig = config;
  if (model.driverConfig.adapterCount > kMaxAdapters) model.driverConfig.adapterCount = kMaxAdapters;
  for (uint32_t i = 0; i < kMaxAdapters; ++i) {
    AdapterState& state = model.adapters[i];
    state = AdapterState{};
    if (i >= model.driverConfig.adapterCount) continue;
    state.config = model.driverConfig.adapters[i];
    ResetAdapterHardware(state);
  }
  for (OpenInstance& open : model.opens) {
    open.inUse = false;
    open.boundAdapter = -1;
  }
  ResetProtocolIo(model);
}

void AdvanceTime(DeviceModel& model, uint64_t nowMs) {
  if (nowMs > model.nowMs) model.nowMs = nowMs;
  RunDueFrames(model);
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
  const bool returns = present && !state->config.present;
  state->config.present = present;
  model.driverConfig.adapters[adapter].present = present;
  if (returns) ResetAdapterHardware(*state);
  if (!present) AdapterIoGone(model, adapter);
  if (returns) AdapterIoReturned(model, adapter);
  return kOk;
}

uint32_t ReadMacRegister(DeviceModel& model, uint32_t adapter, uint32_t offset, uint32_t width, uint32_t* value) {
  AdapterState* state = FindAdapter(model, adapter);
  if (state == nullptr) return kErrorInvalidParameter;
  if (!state->config.present) return kErrorDeviceNotConnected;
  if (!IsPhysical(state->config.kind)) return kErrorNotSupported;
  return ReadRegisterFile(*state, offset, width, value);
}

uint32_t WriteMacRegister(DeviceModel& model, uint32_t adapter, uint32_t offset, uint32_t width, uint32_t value) {
  AdapterState* state = FindAdapter(model, adapter);
  if (state == nullptr) return kErrorInvalidParameter;
  if (!state->config.present) return kErrorDeviceNotConnected;
  if (!IsPhysical(state->config.kind)) return kErrorNotSupported;
  return WriteRegisterFile(*state, offset, width, value);
}

}  // namespace nic
