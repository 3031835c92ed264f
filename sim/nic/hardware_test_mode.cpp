// The hardware test mode and the MDI loopback markers (hardware_test_mode.h).
#include "sim/nic/hardware_test_mode.h"

#include "channel/driver_contract.h"
#include "sim/nic/adapter_hardware.h"
#include "sim/nic/bytes.h"
#include "sim/nic/chip_variants.h"
#include "sim/nic/device_model.h"

namespace nic {
namespace {

namespace dc = driver_contract;

// Runs a hardware send and receive test on virtual time and recognises the PHY's MDI loopback
// setting. Vendor requests claim the model's single HwTestBuffer and load it with frames, and
// HwTestStartBurst then stamps the start time and speed. RunHwTestBurst sends whatever is due each
// time it is called, and HwTestNextEventMs tells the host how far to move the clock. While a frame
// is inside TransmitTestFrame, inFlight and inFlightIndex tell the receive functions which
// buffered frame they are looking at. UpdateMdiLoopback works apart from the burst and reports
// only changes.
constexpr uint32_t kWordBytes = 4;
constexpr uint32_t kCounterBytes = 8;
// What a frame costs on the wire beyond its bytes: the frame check
// sequence, the preamble with its delimiter, the inter-frame gap.
constexpr uint32_t kWireOverheadBytes = 4 + 8 + 12;
constexpr uint64_t kNsPerMs = 1000000;
constexpr uint32_t kMinimumFrameBytes = 60;
constexpr uint32_t kSetRequestSpareBytes = 4;

AdapterState& StateOf(DeviceModel& model, uint32_t adapter) { return model.adapters[adapter]; }
// The slot comes from pointer arithmetic, so `adapter` must be an element of model.adapters; a
// copy of the state would give a meaningless number.
uint32_t SlotOf(const DeviceModel& model, const AdapterState& adapter) {
  return static_cast<uint32_t>(&adapter - model.adapters);
}

HwTestBuffer& Buffer(DeviceModel& model) { return model.hwTest; }

// Leaves the owner and the loaded frames in place, so the same buffer can be sent again by another
// start.
void StopBurst(HwTestBuffer& buffer) {
  buffer.running = false;
  buffer.inFlight = false;
}

// The buffer for `adapter`: taken over when it is free or another adapter
// holds frames without a burst; null while another adapter's burst runs.
HwTestBuffer* ClaimBuffer(DeviceModel& model, AdapterState& adapter) {
  HwTestBuffer& buffer = Buffer(model);
  const auto slot = static_cast<int32_t>(SlotOf(model, adapter));
  // The owner gets its buffer back even during its own burst, so callers that change the frames
  // must also check `running`.
  if (buffer.owner == slot) return &buffer;
  if (buffer.owner >= 0 && buffer.running) return nullptr;
  // Taking over discards the frames the previous owner had loaded.
  ResetHwTestBuffer(buffer);
  buffer.owner = slot;
  return &buffer;
}

uint32_t WireNs(uint32_t length, uint32_t speedMbps) {
  // bits * 1000 / Mbit/s = ns
  return (length + kWireOverheadBytes) * 8u * 1000u / (speedMbps == 0 ? 100u : speedMbps);
}

uint32_t BurstSpeed(DeviceModel& model, AdapterState& state) {
  // The link's speed wins when there is one; the value is used for the wire time of every frame in
  // the burst.
  uint32_t speed = 0;
  if (PhyLinkStatus(model, state, &speed, nullptr) && speed != 0) return speed;
  // Without a link the loop runs at what the PHY is set up for.
  return state.phy.chip != nullptr && state.phy.chip->gigabit ? 1000u : 100u;
}

bool IsCorrupted(const HwTestConfig& faults, uint32_t index, uint32_t count) {
  // Picks the tail of the burst: with 10 frames and corruptedFrames 2, the indexes 8 and 9 are
  // changed.
  return faults.corruptedFrames != 0 && index + faults.corruptedFrames >= count;
}

// Builds frame `index` of the buffer into the scratch area.
uint32_t BuildFrame(HwTestBuffer& buffer, uint32_t index, bool corrupt) {
  // Every stored length lies between 60 and 1514 because HwTestAddSendFrame refuses others, so the
  // subtraction of the header cannot go below zero and the frame fits the scratch area.
  const uint32_t length = buffer.lengths[index];
  MoveBytes(buffer.scratch, buffer.header, kHwTestHeaderBytes);
  FillBytes(buffer.scratch + kHwTestHeaderBytes, buffer.payload[index], length - kHwTestHeaderBytes);
  // A bit flipped between the send buffer and the wire: the frame check
  // sequence is made over the changed bytes, so only the content check sees it.
  if (corrupt) buffer.scratch[length - 1] ^= 0x5A;
  return length;
}

// ------------------------------------------------------ MDI loopback
enum class MdiMarker : uint8_t {
  Forced100Full,   // register 0 forced to 100 Mbit/s full duplex, auto-negotiation off
  Register1A,      // page 0 register 0x1A bit 5 with auto-negotiation off
  OcpA43Register,  // page 0x0A43 register 0x10 bit 10
};

struct MdiMarkerRow {
  uint32_t familyBits;  // the chip version's family bits (bits 30-26 and 23 of register 0x40)
  MdiMarker marker;
};

// A chip family without a row here never reports an MDI loopback.
constexpr MdiMarkerRow kMdiMarkers[] = {
    {0x24800000u, MdiMarker::Forced100Full},  {0x34800000u, MdiMarker::Forced100Full},
    {0x3C000000u, MdiMarker::Register1A},     {0x28000000u, MdiMarker::Register1A},
    {0x2C000000u, MdiMarker::Register1A},     {0x2C800000u, MdiMarker::Register1A},
    {0x48000000u, MdiMarker::Register1A},     {0x48800000u, MdiMarker::Register1A},
    {0x3C800000u, MdiMarker::Register1A},     {0x4C000000u, MdiMarker::OcpA43Register},
    {0x50800000u, MdiMarker::OcpA43Register}, {0x50000000u, MdiMarker::OcpA43Register},
    {0x54000000u, MdiMarker::OcpA43Register},
};

constexpr uint16_t kBmcrAnegEnable = 0x1000;
constexpr uint16_t kBmcrModeMask = 0x3140;  // speed 100, auto-negotiation, full duplex, speed 1000
constexpr uint16_t kBmcrForced100Full = 0x2100;
constexpr uint16_t kRegister1AMdiLoop = 0x0020;
constexpr uint16_t kA43MdiLoop = 0x0400;

const MdiMarkerRow* MarkerRowOf(const AdapterState& state) {
  if (state.config.chip == nullptr) return nullptr;
  const uint32_t family = state.config.chip->versionBits & kVersionFamilyMask;
  for (const MdiMarkerRow& row : kMdiMarkers) {
    if (row.familyBits == family) return &row;
  }
  return nullptr;
}

// A register that cannot be read counts as not configured, because each read is joined to its test
// with &&.
bool MdiConfigured(DeviceModel& model, AdapterState& state, MdiMarker marker) {
  uint16_t bmcr = 0;
  uint16_t value = 0;
  switch (marker) {
    case MdiMarker::Forced100Full:
      // All four mode bits must match, not just the wanted ones: 0x2100 passes, while 0x3100 fails
      // because auto-negotiation is still on.
      return PhyReadPaged(model, state, 0, 0, &bmcr) && (bmcr & kBmcrModeMask) == kBmcrForced100Full;
    case MdiMarker::Register1A:
      return PhyReadPaged(model, state, 0, 0, &bmcr) && (bmcr & kBmcrAnegEnable) == 0 &&
             PhyReadPaged(model, state, 0, 0x1A, &value) && (value & kRegister1AMdiLoop) != 0;
    case MdiMarker::OcpA43Register:
      return PhyReadPaged(model, state, 0x0A43, 0x10, &value) && (value & kA43MdiLoop) != 0;
  }
  return false;
}

}  // namespace

void ResetHwTestState(HwTestState& state) { state = HwTestState{}; }

// The header, length and payload arrays keep their old bytes; a count of 0 and a cleared headerSet
// keep them from being used.
void ResetHwTestBuffer(HwTestBuffer& buffer) {
  buffer.owner = -1;
  buffer.count = 0;
  buffer.headerSet = false;
  StopBurst(buffer);
  buffer.next = 0;
  buffer.startNs = 0;
  buffer.sentNs = 0;
  buffer.speedMbps = 0;
  buffer.inFlightIndex = 0;
}

void HwTestAdapterReset(DeviceModel& model, uint32_t adapter) {
  if (adapter >= kMaxAdapters) return;
  ResetHwTestState(model.adapters[adapter].hwTest);
  // Another adapter's buffer, and any burst running from it, is left alone.
  if (model.hwTest.owner == static_cast<int32_t>(adapter)) ResetHwTestBuffer(model.hwTest);
}

uint32_t HwTestSetSendMode(DeviceModel& model, AdapterState& adapter, const uint8_t* data, uint32_t length) {
  if (length < kWordBytes) return kErrorInsufficientBuffer;
  const uint32_t on = LoadLe32(data);
  if (on > 1) return kErrorInvalidParameter;
  // Switching on also claims the buffer, so it fails while another adapter's burst runs and
  // otherwise drops frames that adapter had loaded.
  if (on == 1 && ClaimBuffer(model, adapter) == nullptr) return kErrorInvalidDeviceState;
  adapter.hwTest.sendMode = on == 1;
  // Send mode off ends a burst still running.
  if (on == 0 && model.hwTest.owner == static_cast<int32_t>(SlotOf(model, adapter))) StopBurst(model.hwTest);
  return kOk;
}

uint32_t HwTestClearSendBuffer(DeviceModel& model, AdapterState& adapter, const uint8_t* data, uint32_t length) {
  if (length < kWordBytes) return kErrorInsufficientBuffer;
  if (LoadLe32(data) != 1) return kErrorInvalidParameter;
  HwTestBuffer* buffer = ClaimBuffer(model, adapter);
  // A running burst reads count and lengths as it goes, so the buffer must not change under it.
  if (buffer == nullptr || buffer->running) return kErrorInvalidDeviceState;
  buffer->count = 0;
  // Forgetting the header lets the next frame added set a new one for the whole burst.
  buffer->headerSet = false;
  return kOk;
}

uint32_t HwTestAddSendFrame(DeviceModel& model, AdapterState& adapter, const uint8_t* data, uint32_t request) {
  // The frame is the request's data less the four spare bytes every set
  // request carries.
  if (request < kSetRequestSpareBytes) return kErrorInsufficientBuffer;
  // A request of 64 bytes therefore carries a frame of 60, the smallest accepted.
  const uint32_t length = request - kSetRequestSpareBytes;
  // BuildFrame, the payload check below and the 16-bit length field all rely on this range.
  if (length < kMinimumFrameBytes || length > kHwTestFrameBytes) return kErrorInvalidParameter;
  HwTestBuffer* buffer = ClaimBuffer(model, adapter);
  if (buffer == nullptr || buffer->running) return kErrorInvalidDeviceState;
  if (buffer->count >= kHwTestBufferFrames) return kErrorInsufficientBuffer;
  // Every frame of a burst carries one header and a payload of one byte
  // value; the buffer keeps only that much of each.
  if (!buffer->headerSet) {
    MoveBytes(buffer->header, data, kHwTestHeaderBytes);
    buffer->headerSet = true;
  }
  for (uint32_t i = 0; i < kHwTestHeaderBytes; ++i) {
    if (data[i] != buffer->header[i]) return kErrorInvalidParameter;
  }
  // The first byte after the header sets the fill value, and one differing byte later on rejects
  // the frame.
  const uint8_t fill = data[kHwTestHeaderBytes];
  for (uint32_t i = kHwTestHeaderBytes; i < length; ++i) {
    if (data[i] != fill) return kErrorInvalidParameter;
  }
  // The slot is filled before count grows, so a rejected frame never becomes part of the burst.
  buffer->lengths[buffer->count] = static_cast<uint16_t>(length);
  buffer->payload[buffer->count] = fill;
  ++buffer->count;
  return kOk;
}

uint32_t HwTestSetReceiveMode(DeviceModel&, AdapterState& adapter, const uint8_t* data, uint32_t length) {
  if (length < kWordBytes) return kErrorInsufficientBuffer;
  const uint32_t on = LoadLe32(data);
  if (on > 1) return kErrorInvalidParameter;
  if (on == 1) {
    // The second word, the number of frames to expect, is required only when switching on;
    // switching off takes 4 bytes and keeps the old number.
    if (length < 2 * kWordBytes) return kErrorInsufficientBuffer;
    adapter.hwTest.expectedFrames = LoadLe32(data + kWordBytes);
  }
  // The counters are not touched here, so frames checked in an earlier run still use up
  // expectedFrames until HwTestClearReceiveCount is called.
  adapter.hwTest.receiveMode = on == 1;
  return kOk;
}

uint32_t HwTestClearReceiveCount(DeviceModel&, AdapterState& adapter, const uint8_t* data, uint32_t length) {
  if (length < kWordBytes) return kErrorInsufficientBuffer;
  if (LoadLe32(data) != 1) return kErrorInvalidParameter;
  // Only the content check starts over; receiveErrors, crcErrors and noBuffer go on counting until
  // the adapter's test state is reset.
  adapter.hwTest.checkedFrames = 0;
  adapter.hwTest.contentErrors = 0;
  return kOk;
}

uint32_t HwTestReceiveErrorCount(DeviceModel&, AdapterState& adapter, uint8_t* answer, uint32_t length,
                                 uint32_t* written) {
  if (length < kWordBytes) return kErrorInsufficientBuffer;
  StoreLe32(answer, adapter.hwTest.contentErrors);
  *written = kWordBytes;
  return kOk;
}

bool HwTestCounterQuery(DeviceModel& model, AdapterState& adapter, uint32_t oid, uint8_t* answer, uint32_t length,
                        uint32_t* written, uint32_t* error) {
  const FrameClassCounters* classes = FrameCounters(model, SlotOf(model, adapter));
  uint64_t value = 0;
  switch (oid) {
    case dc::OID_GEN_XMIT_OK:
      // The total adds the separately kept multicast and broadcast counts to the adapter's own
      // frame count; the receive total below is formed the same way.
      value = adapter.framesSent + classes->multicastFramesSent + classes->broadcastFramesSent;
      break;
    case dc::OID_GEN_RCV_OK:
      value = adapter.framesReceived + classes->multicastFramesReceived + classes->broadcastFramesReceived;
      break;
    case dc::OID_GEN_DIRECTED_BYTES_XMIT:
      value = adapter.octetsSent;
      break;
    case dc::OID_GEN_DIRECTED_BYTES_RCV:
      value = adapter.octetsReceived;
      break;
    case dc::OID_GEN_RCV_ERROR:
      value = adapter.hwTest.receiveErrors;
      break;
    case dc::OID_GEN_RCV_CRC_ERROR:
      value = adapter.hwTest.crcErrors;
      break;
    case dc::OID_GEN_RCV_NO_BUFFER:
      value = adapter.hwTest.noBuffer;
      break;
    default:
      // An unknown OID leaves `written` and `error` untouched, so the caller must look at the
      // result first.
      return false;
  }
  // As NDIS miniports do: a 4-byte buffer takes the low half.
  if (length >= kCounterBytes) {
    StoreLe64(answer, value);
    *written = kCounterBytes;
    *error = kOk;
  } else if (length >= kWordBytes) {
    StoreLe32(answer, static_cast<uint32_t>(value));
    *written = kWordBytes;
    *error = kOk;
  } else {
    *error = kErrorInsufficientBuffer;
  }
  // True means the OID was recognised, not that it succeeded: a buffer under 4 bytes also gets
  // here, with the failure in `error`.
  return true;
}

bool HwTestIsBurstStart(DeviceModel& model, uint32_t adapter, const uint8_t* frame, uint32_t length) {
  if (adapter >= kMaxAdapters || !model.adapters[adapter].hwTest.sendMode) return false;
  // The length is compared first, so the loop never reads past the frame.
  if (length != sizeof dc::kHwTestBurstStart) return false;
  for (uint32_t i = 0; i < length; ++i) {
    if (frame[i] != dc::kHwTestBurstStart[i]) return false;
  }
  return true;
}

void HwTestStartBurst(DeviceModel& model, uint32_t adapter) {
  HwTestBuffer& buffer = Buffer(model);
  // A start from an adapter that does not own the buffer, or a second start during a burst, is
  // ignored.
  if (buffer.owner != static_cast<int32_t>(adapter) || buffer.running) return;
  buffer.running = true;
  buffer.next = 0;
  buffer.startNs = model.nowMs * kNsPerMs;
  buffer.sentNs = 0;
  // The speed is fixed for the whole burst, so a link change halfway does not alter the timing of
  // the remaining frames.
  buffer.speedMbps = BurstSpeed(model, StateOf(model, adapter));
  // No frame is due yet, as the first one ends after the start time; with an empty buffer this
  // call ends the burst right away.
  RunHwTestBurst(model);
}

void RunHwTestBurst(DeviceModel& model) {
  HwTestBuffer& buffer = Buffer(model);
  if (!buffer.running || buffer.owner < 0) return;
  const auto adapter = static_cast<uint32_t>(buffer.owner);
  AdapterState& state = StateOf(model, adapter);
  // Checked on every call, so an adapter that stops answering or leaves send mode ends the burst
  // instead of holding the buffer.
  if (!Answers(state) || !state.hwTest.sendMode) {
    StopBurst(buffer);
    return;
  }
  const HwTestConfig& faults = state.config.hwTest;
  const uint64_t nowNs = model.nowMs * kNsPerMs;
  while (buffer.next < buffer.count) {
    // Returning without StopBurst leaves `running` set, so the buffer can be neither reloaded nor
    // claimed by another adapter during the stall.
    if (faults.stalls && buffer.next >= faults.stallAfterFrames) return;  // stuck until send mode goes off
    // A frame is due once its last byte would have left the wire. At 1000 Mbit/s a 60-byte frame
    // takes (60 + 24) * 8 = 672 ns, so a clock step of 1 ms from the start releases 1488 of them
    // in one call.
    const uint64_t doneNs = buffer.startNs + buffer.sentNs + WireNs(buffer.lengths[buffer.next], buffer.speedMbps);
    if (doneNs > nowNs) return;
    const uint32_t index = buffer.next;
    const uint32_t length = BuildFrame(buffer, index, IsCorrupted(faults, index, buffer.count));
    // Time and position advance before the transmit call, so code reached through it sees this
    // frame as already sent; `index` keeps the frame's own number.
    buffer.sentNs += WireNs(length, buffer.speedMbps);
    ++buffer.next;
    buffer.inFlight = true;
    buffer.inFlightIndex = index;
    TransmitTestFrame(model, adapter, buffer.scratch, length);
    // Cleared as soon as the call returns, so a frame that arrives outside it is not taken for
    // this one.
    buffer.inFlight = false;
  }
  StopBurst(buffer);
}

uint64_t HwTestNextEventMs(const DeviceModel& model) {
  const HwTestBuffer& buffer = model.hwTest;
  if (!buffer.running || buffer.owner < 0) return kNoEvent;
  const HwTestConfig& faults = model.adapters[buffer.owner].config.hwTest;
  uint32_t last = buffer.count;
  // Frames past the stall point will never be sent, so they must not push the event time out.
  if (faults.stalls && faults.stallAfterFrames < last) last = faults.stallAfterFrames;
  // Covers an empty buffer and a burst already at its stall point, where moving the clock would
  // release nothing.
  if (buffer.next >= last) return kNoEvent;
  // The time the last frame it will send is on the wire.
  uint64_t ns = buffer.startNs + buffer.sentNs;
  for (uint32_t i = buffer.next; i < last; ++i) ns += WireNs(buffer.lengths[i], buffer.speedMbps);
  // Rounds up to a whole millisecond: 1000001 ns gives 2. Rounded down, the clock would stop just
  // short and the last frame would stay unsent.
  return (ns + kNsPerMs - 1) / kNsPerMs;
}

bool HwTestFrameLost(DeviceModel& model, uint32_t adapter) {
  const HwTestBuffer& buffer = model.hwTest;
  if (!buffer.inFlight || buffer.owner != static_cast<int32_t>(adapter)) return false;
  AdapterState& state = StateOf(model, adapter);
  // Indexes start at 0, so lostFrames 3 hits frames 0, 1 and 2 of each burst.
  if (buffer.inFlightIndex >= state.config.hwTest.lostFrames) return false;
  // A bad CRC is also a receive error, so both counters move together.
  ++state.hwTest.receiveErrors;
  ++state.hwTest.crcErrors;
  return true;
}

bool HwTestTakesReceived(DeviceModel& model, uint32_t adapter, const uint8_t* frame, uint32_t length) {
  HwTestState& test = StateOf(model, adapter).hwTest;
  if (!test.receiveMode) return false;
  // Once the expected number has been checked, further frames are still taken from the protocol
  // but only counted as having no buffer.
  if (test.checkedFrames >= test.expectedFrames) {
    ++test.noBuffer;
    return true;
  }
  const HwTestBuffer& buffer = model.hwTest;
  // The in-flight index is needed because lost frames never reach this check: with lostFrames 2
  // the first frame to arrive is number 2 while checkedFrames is still 0. Outside a burst, arrival
  // order is the only guide.
  const uint32_t index = buffer.inFlight ? buffer.inFlightIndex : test.checkedFrames;
  ++test.checkedFrames;
  // Owner, index and length are settled before any byte is compared; `good` then guards both
  // loops, so a frame of the wrong length is not read at all.
  bool good = buffer.owner == static_cast<int32_t>(adapter) && index < buffer.count &&
              length == buffer.lengths[index];
  for (uint32_t i = 0; good && i < kHwTestHeaderBytes; ++i) good = frame[i] == buffer.header[i];
  for (uint32_t i = kHwTestHeaderBytes; good && i < length; ++i) good = frame[i] == buffer.payload[index];
  // One count per frame, however many bytes differ.
  if (!good) ++test.contentErrors;
  return true;
}

void UpdateMdiLoopback(DeviceModel& model, AdapterState& state) {
  const MdiMarkerRow* row = MarkerRowOf(state);
  // A missing table row or a missing PHY chip counts as not looped, which also withdraws a marker
  // reported earlier.
  const bool looped = row != nullptr && state.phy.chip != nullptr && MdiConfigured(model, state, row->marker);
  // Makes repeated calls harmless: SetLoopMarker runs only when the state flips.
  if (looped == state.hwTest.mdiLoopback) return;
  // The new state is stored before it is reported, so code reached through SetLoopMarker already
  // sees it.
  state.hwTest.mdiLoopback = looped;
  SetLoopMarker(model, SlotOf(model, state), LoopPoint::PhyLoopback, looped);
}

}  // namespace nic
