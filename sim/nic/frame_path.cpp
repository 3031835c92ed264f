// Loop points and the receive filter of the frame path (frame_path.h).
#include "sim/nic/frame_path.h"

#include "sim/nic/adapter_hardware.h"
#include "sim/nic/bytes.h"
#include "sim/nic/device_model.h"

namespace nic {
namespace {

constexpr uint32_t kMacAddressBytes = 6;
constexpr uint32_t kFilterBytes = 4;
// Transmit configuration, loopback mode bits 17-18: 01 is MAC loopback.
constexpr uint32_t kTransmitLoopbackMask = 0x00060000u;
constexpr uint32_t kTransmitMacLoopback = 0x00020000u;
// BMCR (PHY register 0) bit 14.
constexpr uint16_t kBmcrLoopback = 0x4000;

constexpr uint32_t kFilterDirected = 0x01;
constexpr uint32_t kFilterAllMulticast = 0x04;
constexpr uint32_t kFilterBroadcast = 0x08;
constexpr uint32_t kFilterPromiscuous = 0x20;

// The slot comes from pointer distance, so the adapter must be an element of model.adapters; a
// copy would give a meaningless index.
uint32_t SlotOf(const DeviceModel& model, const AdapterState& adapter) {
  return static_cast<uint32_t>(&adapter - model.adapters);
}

bool MacLoopbackSet(DeviceModel& model, AdapterState& adapter) {
  if (!IsPhysical(adapter.config.kind)) return false;
  uint32_t transmitConfig = 0;
  // A failed register read counts as loopback off.
  if (ReadRegisterFile(model, SlotOf(model, adapter), kRegTransmitConfig, 4, &transmitConfig) != kOk) return false;
  // Both mode bits are compared, so 0x00060000, with the two set, is not taken for MAC loopback.
  return (transmitConfig & kTransmitLoopbackMask) == kTransmitMacLoopback;
}

bool PhyLoopbackSet(const AdapterState& adapter) {
  // Without a PHY chip the register value is not consulted.
  return adapter.phy.chip != nullptr && (adapter.phy.mii[0] & kBmcrLoopback) != 0;
}

}  // namespace

bool LoopPointClosed(DeviceModel& model, AdapterState& adapter, LoopPoint point) {
  const LoopMarkers& markers = model.io.paths[SlotOf(model, adapter)].markers;
  switch (point) {
    case LoopPoint::MacLoopback:
      // The marker and the register are independent: either one closes the point, so clearing the
      // marker does not open it while the register still selects loopback.
      return markers.macLoopback || MacLoopbackSet(model, adapter);
    case LoopPoint::PhyLoopback:
      return markers.phyLoopback || PhyLoopbackSet(adapter);
    case LoopPoint::ExternalPlug:
      return adapter.config.wire.loopbackPlug;
    case LoopPoint::LinkPartner:
      // A plug or a cable to another adapter takes the partner's place, so its echo counts only
      // when neither is set.
      return !adapter.config.wire.loopbackPlug && !adapter.config.wire.peerSet &&
             adapter.config.wire.partner == PartnerMode::Echo;
  }
  return false;
}

// Broadcast is decided before multicast because its first octet also has the group bit set, and
// would otherwise be judged by the all-multicast bit. With filter 0x0B, a broadcast passes but a
// frame to another group address is refused, since 0x04 is clear.
bool PassesPacketFilter(uint32_t filter, const uint8_t* own, const uint8_t* destination) {
  if (filter & kFilterPromiscuous) return true;
  bool broadcast = true;
  for (uint32_t i = 0; i < kMacAddressBytes; ++i) broadcast = broadcast && destination[i] == 0xFF;
  if (broadcast) return (filter & kFilterBroadcast) != 0;
  if (destination[0] & 0x01) return (filter & kFilterAllMulticast) != 0;
  if ((filter & kFilterDirected) == 0) return false;
  for (uint32_t i = 0; i < kMacAddressBytes; ++i) {
    if (destination[i] != own[i]) return false;
  }
  return true;
}

uint32_t QueryPacketFilter(DeviceModel& model, AdapterState& adapter, uint8_t* answer, uint32_t length,
                           uint32_t* written) {
  // On a short buffer, neither the answer nor the written count is touched.
  if (length < kFilterBytes) return kErrorInsufficientBuffer;
  StoreLe32(answer, model.io.paths[SlotOf(model, adapter)].packetFilter);
  *written = kFilterBytes;
  return kOk;
}

uint32_t SetPacketFilter(DeviceModel& model, AdapterState& adapter, const uint8_t* data, uint32_t length) {
  if (length < kFilterBytes) return kErrorInsufficientBuffer;
  const uint32_t filter = LoadLe32(data);
  // One unsupported bit rejects the whole value and the old filter stays: 0x41 fails although 0x01
  // is supported. Zero is accepted and then passes no frame.
  if ((filter & ~kSupportedPacketFilter) != 0) return kErrorNotSupported;
  model.io.paths[SlotOf(model, adapter)].packetFilter = filter;
  return kOk;
}

// The plug and partner points have no marker, so calls for them change nothing; they follow the
// wire configuration.
void SetLoopMarker(DeviceModel& model, uint32_t adapter, LoopPoint point, bool closed) {
  if (adapter >= kMaxAdapters) return;
  LoopMarkers& markers = model.io.paths[adapter].markers;
  if (point == LoopPoint::MacLoopback) markers.macLoopback = closed;
  if (point == LoopPoint::PhyLoopback) markers.phyLoopback = closed;
}

const FramePathState* FramePath(const DeviceModel& model, uint32_t adapter) {
  // The bound is the configured adapter count, so a slot that exists but is not in use gives null.
  return adapter < model.driverConfig.adapterCount ? &model.io.paths[adapter] : nullptr;
}

}  // namespace nic
