// Frame reads and writes on the protocol driver's instances: requests the
// driver holds for its host, the completion queue the host drains, received
// frames waiting for a read and frames on their way to an adapter.
//
// A written frame ends at the adapter's transmit side (TransmitToWire), a
// received one starts at its receive side (ReceiveFromWire); between them
// lie the loop points, the link and the wire of sim/nic/frame_path.h.
#include "sim/nic/bytes.h"
#include "sim/nic/device_model.h"
#include "sim/nic/adapter_hardware.h"
#include "sim/nic/hardware_test_mode.h"

namespace nic {
namespace {

constexpr uint32_t kMacAddressBytes = 6;
constexpr uint8_t kGroupAddressBit = 0x01;  // first byte of the destination

OpenInstance* FindInstance(DeviceModel& model, int32_t instance) {
  if (instance < 0 || static_cast<uint32_t>(instance) >= kMaxOpenInstances) return nullptr;
  OpenInstance& open = model.opens[instance];
  return open.inUse ? &open : nullptr;
}

AdapterState* FindAdapterState(DeviceModel& model, uint32_t adapter) {
  return adapter < model.driverConfig.adapterCount ? &model.adapters[adapter] : nullptr;
}

uint32_t HeldReadCount(const DeviceModel& model) {
  uint32_t count = 0;
  for (const PendingRead& read : model.io.reads) count += read.inUse ? 1 : 0;
  return count;
}

// A request may be taken only while its completion is sure of a place.
bool HasRoomForRequest(const DeviceModel& model) {
  return HeldReadCount(model) + model.io.completionCount < kMaxIoRequests;
}

void PostCompletion(DeviceModel& model, const IoCompletion& completion) {
  ProtocolIo& io = model.io;
  // HasRoomForRequest keeps this from overflowing.
  if (io.completionCount >= kMaxIoRequests) return;
  io.completions[(io.completionHead + io.completionCount) % kMaxIoRequests] = completion;
  ++io.completionCount;
}

void CompleteRead(DeviceModel& model, PendingRead& read, uint32_t error, uint32_t bytes) {
  const OpenInstance* open = FindInstance(model, read.instance);
  IoCompletion completion{};
  completion.token = read.token;
  completion.instance = read.instance;
  completion.adapter = open != nullptr ? open->boundAdapter : -1;
  completion.isWrite = read.isWrite;
  completion.error = error;
  completion.bytes = bytes;
  completion.data = read.isWrite ? nullptr : read.buffer;
  read = PendingRead{};
  PostCompletion(model, completion);
}

// Copies a frame into a read's buffer (cut to the buffer) and completes it.
void CompleteReadWithFrame(DeviceModel& model, PendingRead& read, const uint8_t* frame, uint32_t length) {
  const uint32_t copied = length < read.length ? length : read.length;
  MoveBytes(read.buffer, frame, copied);
  CompleteRead(model, read, kOk, copied);
}

// The instance's oldest waiting read, or null.
PendingRead* OldestRead(DeviceModel& model, int32_t instance) {
  PendingRead* oldest = nullptr;
  for (PendingRead& read : model.io.reads) {
    if (!read.inUse || read.isWrite || read.instance != instance) continue;
    if (oldest == nullptr || read.order < oldest->order) oldest = &read;
  }
  return oldest;
}

// The instance's oldest received frame from `adapter`, or null.
HeldFrame* OldestReceived(DeviceModel& model, int32_t instance, uint32_t adapter, uint32_t* count) {
  HeldFrame* oldest = nullptr;
  *count = 0;
  for (HeldFrame& frame : model.io.received) {
    if (!frame.inUse || frame.instance != instance || frame.adapter != adapter) continue;
    ++*count;
    if (oldest == nullptr || frame.order < oldest->order) oldest = &frame;
  }
  return oldest;
}

// Frames an instance received from an adapter it is no longer bound to are
// never read: they go when the instance looks at its queue.
void DropStaleFrames(DeviceModel& model, int32_t instance, int32_t boundAdapter) {
  for (HeldFrame& frame : model.io.received) {
    if (frame.inUse && frame.instance == instance && static_cast<int32_t>(frame.adapter) != boundAdapter) {
      frame.inUse = false;
    }
  }
}

HeldFrame* FreeSlot(HeldFrame* frames, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (!frames[i].inUse) return &frames[i];
  }
  return nullptr;
}

void Hold(DeviceModel& model, HeldFrame& slot, int32_t instance, uint32_t adapter, uint64_t dueMs,
          const uint8_t* frame, uint32_t length) {
  slot.inUse = true;
  slot.instance = instance;
  slot.adapter = adapter;
  slot.dueMs = dueMs;
  slot.order = model.io.nextOrder++;
  slot.length = length;
  MoveBytes(slot.bytes, frame, length);
}

// Queues a received frame for an instance that has no read waiting; the
// queue keeps the newest kReceiveQueueFrames.
void QueueForInstance(DeviceModel& model, int32_t instance, uint32_t adapter, const uint8_t* frame, uint32_t length) {
  uint32_t queued = 0;
  HeldFrame* oldest = OldestReceived(model, instance, adapter, &queued);
  HeldFrame* slot = queued < kReceiveQueueFrames ? FreeSlot(model.io.received, kReceivePoolFrames) : nullptr;
  if (slot == nullptr) {
    // The instance's queue (or the shared pool) is full: its oldest frame
    // makes room, or, with none of its own, the new frame is the one lost.
    ++model.io.droppedFrames;
    if (oldest == nullptr) return;
    slot = oldest;
  }
  Hold(model, *slot, instance, adapter, 0, frame, length);
}

bool IsBroadcast(const uint8_t* frame) {
  for (uint32_t i = 0; i < kMacAddressBytes; ++i) {
    if (frame[i] != 0xFF) return false;
  }
  return true;
}

void CountFrame(AdapterState& state, FrameClassCounters& counters, const uint8_t* frame, uint32_t length,
                bool sent) {
  if (IsBroadcast(frame)) {
    (sent ? counters.broadcastFramesSent : counters.broadcastFramesReceived) += 1;
    (sent ? counters.broadcastOctetsSent : counters.broadcastOctetsReceived) += length;
  } else if (frame[0] & kGroupAddressBit) {
    (sent ? counters.multicastFramesSent : counters.multicastFramesReceived) += 1;
    (sent ? counters.multicastOctetsSent : counters.multicastOctetsReceived) += length;
  } else {
    (sent ? state.framesSent : state.framesReceived) += 1;
    (sent ? state.octetsSent : state.octetsReceived) += length;
  }
}

void LogFrame(DeviceModel& model, uint32_t adapter, FrameEvent event, FrameRoute route, int32_t peer,
              const uint8_t* frame, uint32_t length) {
  ProtocolIo& io = model.io;
  if (io.logCount == kFrameLogEntries) {
    // The host drains after every call; a ring that is full loses its oldest.
    io.logHead = (io.logHead + 1) % kFrameLogEntries;
    --io.logCount;
    ++io.logOverflow;
  }
  FrameLogEntry& entry = io.log[(io.logHead + io.logCount) % kFrameLogEntries];
  entry.adapter = adapter;
  entry.event = event;
  entry.route = route;
  entry.peer = peer;
  entry.atMs = model.nowMs;
  entry.length = length < kFrameLogBytes ? length : kFrameLogBytes;
  MoveBytes(entry.bytes, frame, entry.length);
  ++io.logCount;
}

bool LinkUp(DeviceModel& model, AdapterState& state) {
  uint32_t speed = 0;
  return IsPhysical(state.config.kind) && PhyLinkStatus(model, state, &speed, nullptr);
}

bool NeedsLink(FrameRoute route) {
  return route == FrameRoute::Wire || route == FrameRoute::Partner || route == FrameRoute::PeerAdapter;
}

// The adapter's receive side: a frame that passes the filter is counted and
// handed to every instance bound to the adapter.
void ReceiveFromWire(DeviceModel& model, uint32_t adapter, const uint8_t* frame, uint32_t length, FrameRoute route,
                     int32_t peer) {
  AdapterState& state = model.adapters[adapter];
  FramePathState& path = model.io.paths[adapter];
  // A test burst frame the loop mangled arrives with a bad CRC.
  if (Answers(state) && HwTestFrameLost(model, adapter)) {
    LogFrame(model, adapter, FrameEvent::Lost, route, peer, frame, length);
    return;
  }
  // A PHY in its loopback is cut off from the wire: its link is its own.
  const bool wireReaches = LinkUp(model, state) && !PhyLoopbackActive(state);
  if (!Answers(state) || (NeedsLink(route) && !wireReaches)) {
    ++path.lostFrames;
    LogFrame(model, adapter, FrameEvent::Lost, Answers(state) ? FrameRoute::NoLink : route, peer, frame, length);
    return;
  }
  if (!PassesPacketFilter(path.packetFilter, state.config.mac, frame)) {
    ++path.filteredFrames;
    LogFrame(model, adapter, FrameEvent::Filtered, route, peer, frame, length);
    return;
  }
  CountFrame(state, model.io.counters[adapter], frame, length, false);
  NoteLoopbackFrameReceived(state, frame, length);
  LogFrame(model, adapter, FrameEvent::Received, route, peer, frame, length);
  // In receive test mode the miniport checks the frames itself.
  if (HwTestTakesReceived(model, adapter, frame, length)) return;
  for (uint32_t i = 0; i < kMaxOpenInstances; ++i) {
    const OpenInstance& open = model.opens[i];
    if (!open.inUse || open.boundAdapter != static_cast<int32_t>(adapter)) continue;
    const int32_t instance = static_cast<int32_t>(i);
    if (PendingRead* read = OldestRead(model, instance)) {
      CompleteReadWithFrame(model, *read, frame, length);
    } else {
      QueueForInstance(model, instance, adapter, frame, length);
    }
  }
}

// ------------------------------------------------------ the link partner

constexpr uint32_t kPeerKindOffset = 14;
constexpr uint32_t kPeerPatternOffset = 15;
constexpr uint8_t kPeerRequest = 1;
constexpr uint8_t kPeerReply = 2;
constexpr uint8_t kTestTypeLow = 0x2e;
constexpr uint8_t kTestTypeHigh = 0x7d;

void PartnerAddress(const DeviceModel& model, uint32_t adapter, uint8_t* mac) {
  const WireConfig& wire = model.adapters[adapter].config.wire;
  for (uint32_t i = 0; i < kMacAddressBytes; ++i) mac[i] = wire.partnerMacSet ? wire.partnerMac[i] : kDefaultPartnerMac[i];
  if (!wire.partnerMacSet) mac[kMacAddressBytes - 1] = static_cast<uint8_t>(adapter + 1);
}

bool IsPeerFrame(const uint8_t* frame, uint32_t length, uint8_t kind) {
  return length > kPeerKindOffset && frame[12] == kTestTypeLow && frame[13] == kTestTypeHigh &&
         (kind == kPeerRequest ? frame[kPeerKindOffset] == kPeerRequest : frame[kPeerKindOffset] != kPeerRequest);
}

// A frame the partner sends: it arrives at `adapter` at `dueMs`, built in
// place in the arriving pool; null when the pool is full (the frame is lost).
HeldFrame* PartnerFrameSlot(DeviceModel& model, uint32_t adapter, uint64_t dueMs, uint32_t length) {
  HeldFrame* slot = FreeSlot(model.io.arriving, kMaxArrivingFrames);
  if (slot == nullptr) return nullptr;
  slot->inUse = true;
  slot->instance = -1;
  slot->adapter = adapter;
  slot->dueMs = dueMs;
  slot->order = model.io.nextOrder++;
  slot->length = length;
  slot->route = FrameRoute::Partner;
  return slot;
}

// A peer test frame from the partner to the adapter.
void PartnerSendsPeerFrame(DeviceModel& model, uint32_t adapter, uint8_t kind, const uint8_t* destination,
                           uint64_t dueMs) {
  HeldFrame* slot = PartnerFrameSlot(model, adapter, dueMs, kMaxFrameBytes);
  if (slot == nullptr) return;
  uint8_t* frame = slot->bytes;
  MoveBytes(frame, destination, kMacAddressBytes);
  PartnerAddress(model, adapter, frame + kMacAddressBytes);
  frame[12] = kTestTypeLow;
  frame[13] = kTestTypeHigh;
  frame[kPeerKindOffset] = kind;
  for (uint32_t k = 0; kPeerPatternOffset + k < kMaxFrameBytes; ++k) frame[kPeerPatternOffset + k] = static_cast<uint8_t>(k);
}

void ScheduleInitiatorRequest(DeviceModel& model, uint32_t adapter) {
  const WireConfig& wire = model.adapters[adapter].config.wire;
  FramePathState& path = model.io.paths[adapter];
  path.nextRequestAtMs = kNoEvent;
  if (wire.partner != PartnerMode::PeerInitiator) return;
  if (wire.partnerRequests != 0 && path.requestsSent >= wire.partnerRequests) return;
  path.nextRequestAtMs = model.nowMs + wire.partnerDelayMs;
}

// What the partner does with a frame that reached it.
void PartnerTakes(DeviceModel& model, uint32_t adapter, const uint8_t* frame, uint32_t length) {
  const WireConfig& wire = model.adapters[adapter].config.wire;
  const uint64_t dueMs = model.nowMs + wire.partnerDelayMs;
  switch (wire.partner) {
    case PartnerMode::Silent:
      return;
    case PartnerMode::Echo:
      if (HeldFrame* slot = PartnerFrameSlot(model, adapter, dueMs, length)) MoveBytes(slot->bytes, frame, length);
      return;
    case PartnerMode::PeerResponder:
      if (IsPeerFrame(frame, length, kPeerRequest)) {
        PartnerSendsPeerFrame(model, adapter, kPeerReply, frame + kMacAddressBytes, dueMs);
      }
      return;
    case PartnerMode::PeerInitiator: {
      uint8_t partner[kMacAddressBytes];
      PartnerAddress(model, adapter, partner);
      bool toPartner = true;
      for (uint32_t i = 0; i < kMacAddressBytes; ++i) toPartner = toPartner && frame[i] == partner[i];
      if (toPartner && IsPeerFrame(frame, length, kPeerReply)) {
        ++model.io.paths[adapter].repliesSeen;
        ScheduleInitiatorRequest(model, adapter);
      }
      return;
    }
  }
}

// Requests of initiating partners that are due.
void RunDueRequests(DeviceModel& model) {
  for (uint32_t adapter = 0; adapter < model.driverConfig.adapterCount; ++adapter) {
    FramePathState& path = model.io.paths[adapter];
    if (path.nextRequestAtMs == kNoEvent || path.nextRequestAtMs > model.nowMs) continue;
    path.nextRequestAtMs = kNoEvent;
    ++path.requestsSent;
    PartnerSendsPeerFrame(model, adapter, kPeerRequest, model.adapters[adapter].config.mac, model.nowMs);
  }
}

// A frame a loop point turns back, through the loop fault of the adapter's
// wire where it strikes this point.
void TurnBack(DeviceModel& model, uint32_t adapter, const uint8_t* frame, uint32_t length, FrameRoute route,
              uint8_t point) {
  LogFrame(model, adapter, FrameEvent::Sent, route, -1, frame, length);
  const WireConfig& wire = model.adapters[adapter].config.wire;
  const bool struck = wire.loopFault != LoopFault::None && (wire.loopFaultAt == 0 || (wire.loopFaultAt & point) != 0);
  if (!struck) {
    ReceiveFromWire(model, adapter, frame, length, route, -1);
    return;
  }
  FramePathState& path = model.io.paths[adapter];
  ++path.loopFaultFrames;
  if (wire.loopFault == LoopFault::Drop) {
    ++path.lostFrames;
    LogFrame(model, adapter, FrameEvent::Lost, route, -1, frame, length);
    return;
  }
  uint8_t* changed = model.io.loopScratch;
  MoveBytes(changed, frame, length);
  if (length > kEthernetHeaderBytes) {
    if (wire.loopFault == LoopFault::Zero) {
      FillBytes(changed + kEthernetHeaderBytes, 0, length - kEthernetHeaderBytes);
    } else {
      // One byte in the middle of the payload comes back inverted.
      changed[kEthernetHeaderBytes + (length - kEthernetHeaderBytes) / 2] ^= 0xFF;
    }
  }
  ReceiveFromWire(model, adapter, changed, length, route, -1);
}

// The adapter's transmit side: the frame is counted and goes where the loop
// points and the wire send it (the order is in frame_path.h).
void TransmitToWire(DeviceModel& model, uint32_t adapter, const uint8_t* frame, uint32_t length) {
  AdapterState& state = model.adapters[adapter];
  CountFrame(state, model.io.counters[adapter], frame, length, true);
  NoteLoopbackFrameSent(state, frame, length);
  if (LoopPointClosed(model, state, LoopPoint::MacLoopback)) {
    TurnBack(model, adapter, frame, length, FrameRoute::MacLoopback, kLoopFaultAtMac);
    return;
  }
  if (LoopPointClosed(model, state, LoopPoint::PhyLoopback)) {
    TurnBack(model, adapter, frame, length, FrameRoute::PhyLoopback, kLoopFaultAtPhy);
    return;
  }
  if (!LinkUp(model, state)) {
    ++model.io.paths[adapter].lostFrames;
    LogFrame(model, adapter, FrameEvent::Lost, FrameRoute::NoLink, -1, frame, length);
    return;
  }
  if (LoopPointClosed(model, state, LoopPoint::ExternalPlug)) {
    TurnBack(model, adapter, frame, length, FrameRoute::Plug, kLoopFaultAtPlug);
    return;
  }
  const WireConfig& wire = state.config.wire;
  if (wire.peerSet && wire.peerAdapter != adapter) {
    const auto peer = static_cast<int32_t>(wire.peerAdapter);
    LogFrame(model, adapter, FrameEvent::Sent, FrameRoute::PeerAdapter, peer, frame, length);
    if (wire.peerAdapter < model.driverConfig.adapterCount) {
      ReceiveFromWire(model, wire.peerAdapter, frame, length, FrameRoute::PeerAdapter, static_cast<int32_t>(adapter));
    }
    return;
  }
  LogFrame(model, adapter, FrameEvent::Sent, wire.partner == PartnerMode::Silent ? FrameRoute::Wire : FrameRoute::Partner,
           -1, frame, length);
  PartnerTakes(model, adapter, frame, length);
}

// The checks every request starts with; the bound adapter on success.
uint32_t CheckRequest(DeviceModel& model, int32_t instance, const void* buffer, uint32_t length, uint32_t* adapter) {
  OpenInstance* open = FindInstance(model, instance);
  if (open == nullptr) return kErrorInvalidHandle;
  if (buffer == nullptr || length == 0) return kErrorInvalidParameter;
  if (open->boundAdapter < 0) return kErrorInvalidDeviceState;
  AdapterState* state = FindAdapterState(model, static_cast<uint32_t>(open->boundAdapter));
  if (state == nullptr || !state->config.present) return kErrorDeviceNotConnected;
  if (!HasRoomForRequest(model)) return kErrorNoSystemResources;
  *adapter = static_cast<uint32_t>(open->boundAdapter);
  return kOk;
}

uint32_t CancelMatching(DeviceModel& model, int32_t instance, IoToken token, bool anyToken) {
  uint32_t cancelled = 0;
  // Oldest first, so that completions keep the order of the requests.
  for (;;) {
    PendingRead* oldest = nullptr;
    for (PendingRead& read : model.io.reads) {
      if (!read.inUse || read.instance != instance || (!anyToken && read.token != token)) continue;
      if (oldest == nullptr || read.order < oldest->order) oldest = &read;
    }
    if (oldest == nullptr) return cancelled;
    CompleteRead(model, *oldest, kErrorOperationAborted, 0);
    ++cancelled;
  }
}

// Power-on state of an adapter's frame path.
void ResetFramePath(DeviceModel& model, uint32_t adapter) {
  FramePathState& path = model.io.paths[adapter];
  path = FramePathState{};
  path.packetFilter = kPowerOnPacketFilter;
  path.nextRequestAtMs = kNoEvent;
  if (adapter < model.driverConfig.adapterCount && model.adapters[adapter].installed) {
    ScheduleInitiatorRequest(model, adapter);
  }
}

}  // namespace

uint32_t ProtocolRead(DeviceModel& model, int32_t instance, IoToken token, uint8_t* buffer, uint32_t length) {
  uint32_t adapter = 0;
  const uint32_t error = CheckRequest(model, instance, buffer, length, &adapter);
  if (error != kOk) return error;
  PendingRead* slot = nullptr;
  for (PendingRead& read : model.io.reads) {
    if (!read.inUse) {
      slot = &read;
      break;
    }
  }
  if (slot == nullptr) return kErrorNoSystemResources;
  slot->inUse = true;
  slot->instance = instance;
  slot->token = token;
  slot->buffer = buffer;
  slot->length = length;
  slot->order = model.io.nextOrder++;

  DropStaleFrames(model, instance, static_cast<int32_t>(adapter));
  uint32_t queued = 0;
  // Reads are served in order: a frame goes to this read only when no older
  // read of the instance is waiting (then none is, or it would have had it).
  if (HeldFrame* frame = OldestReceived(model, instance, adapter, &queued)) {
    CompleteReadWithFrame(model, *slot, frame->bytes, frame->length);
    frame->inUse = false;
  }
  return kOk;
}

uint32_t ProtocolWrite(DeviceModel& model, int32_t instance, IoToken token, const uint8_t* frame, uint32_t length) {
  uint32_t adapter = 0;
  uint32_t error = CheckRequest(model, instance, frame, length, &adapter);
  if (error != kOk) return error;
  // In send test mode a 3-byte write starts the burst from the send buffer.
  const bool burstStart = HwTestIsBurstStart(model, adapter, frame, length);
  if (!burstStart && length < kEthernetHeaderBytes) return kErrorInsufficientBuffer;
  if (length > kMaxFrameBytes) return kErrorInvalidUserBuffer;
  const TransmitterMode transmitter = model.adapters[adapter].config.wire.transmitter;
  if (transmitter == TransmitterMode::Stalled) {
    // Taken, and held until it is cancelled or the card goes.
    for (PendingRead& held : model.io.reads) {
      if (held.inUse) continue;
      held = PendingRead{};
      held.inUse = true;
      held.isWrite = true;
      held.instance = instance;
      held.token = token;
      held.order = model.io.nextOrder++;
      return kOk;
    }
    return kErrorNoSystemResources;
  }
  const bool failing = transmitter == TransmitterMode::Failing;
  if (!failing && burstStart) {
    HwTestStartBurst(model, adapter);
  } else if (!failing) {
    TransmitToWire(model, adapter, frame, length);
  }
  IoCompletion completion{};
  completion.token = token;
  completion.instance = instance;
  completion.adapter = static_cast<int32_t>(adapter);
  completion.isWrite = true;
  completion.error = failing ? kErrorGenFailure : kOk;
  completion.bytes = failing ? 0 : length;
  completion.data = nullptr;
  PostCompletion(model, completion);
  // What the partner answers at once arrives after the write completed.
  RunDueFrames(model);
  return kOk;
}

uint32_t ProtocolCancel(DeviceModel& model, int32_t instance) { return CancelMatching(model, instance, nullptr, true); }

bool ProtocolCancelRequest(DeviceModel& model, int32_t instance, IoToken token) {
  return CancelMatching(model, instance, token, false) != 0;
}

bool NextCompletion(DeviceModel& model, IoCompletion* completion) {
  ProtocolIo& io = model.io;
  if (io.completionCount == 0 || completion == nullptr) return false;
  *completion = io.completions[io.completionHead];
  io.completions[io.completionHead] = IoCompletion{};
  io.completionHead = (io.completionHead + 1) % kMaxIoRequests;
  --io.completionCount;
  return true;
}

uint32_t CompletionCount(const DeviceModel& model) { return model.io.completionCount; }

uint64_t NextEventMs(const DeviceModel& model) {
  uint64_t next = kNoEvent;
  for (const HeldFrame& frame : model.io.arriving) {
    if (frame.inUse && frame.dueMs < next) next = frame.dueMs;
  }
  for (uint32_t i = 0; i < model.driverConfig.adapterCount; ++i) {
    if (model.io.paths[i].nextRequestAtMs < next) next = model.io.paths[i].nextRequestAtMs;
  }
  const uint64_t burst = HwTestNextEventMs(model);
  if (burst < next) next = burst;
  const uint64_t registers = NextRegisterEventMs(model);
  return registers < next ? registers : next;
}

uint32_t DeliverFrame(DeviceModel& model, uint32_t adapter, const uint8_t* frame, uint32_t length, uint64_t atMs) {
  if (FindAdapterState(model, adapter) == nullptr) return kErrorInvalidParameter;
  if (frame == nullptr || length < kEthernetHeaderBytes || length > kMaxFrameBytes) return kErrorInvalidParameter;
  if (atMs <= model.nowMs) {
    // Frames already on their way arrive first.
    RunDueFrames(model);
    ReceiveFromWire(model, adapter, frame, length, FrameRoute::Wire, -1);
    return kOk;
  }
  HeldFrame* slot = FreeSlot(model.io.arriving, kMaxArrivingFrames);
  if (slot == nullptr) return kErrorNoSystemResources;
  Hold(model, *slot, -1, adapter, atMs, frame, length);
  slot->route = FrameRoute::Wire;
  return kOk;
}

const FrameClassCounters* FrameCounters(const DeviceModel& model, uint32_t adapter) {
  return adapter < model.driverConfig.adapterCount ? &model.io.counters[adapter] : nullptr;
}

// Field by field: a kernel stack has no room for a whole ProtocolIo.
void ResetProtocolIo(DeviceModel& model) {
  ProtocolIo& io = model.io;
  for (PendingRead& read : io.reads) read = PendingRead{};
  for (IoCompletion& completion : io.completions) completion = IoCompletion{};
  io.completionHead = 0;
  io.completionCount = 0;
  for (HeldFrame& frame : io.received) frame.inUse = false;
  for (HeldFrame& frame : io.arriving) frame.inUse = false;
  for (FrameClassCounters& counters : io.counters) counters = FrameClassCounters{};
  io.nextOrder = 0;
  io.droppedFrames = 0;
  io.logHead = 0;
  io.logCount = 0;
  io.logOverflow = 0;
  for (uint32_t i = 0; i < kMaxAdapters; ++i) ResetFramePath(model, i);
  ResetHwTestBuffer(model.hwTest);
}

void RunDueFrames(DeviceModel& model) {
  RunHwTestBurst(model);
  RunDueRequests(model);
  for (;;) {
    HeldFrame* due = nullptr;
    for (HeldFrame& frame : model.io.arriving) {
      if (!frame.inUse || frame.dueMs > model.nowMs) continue;
      if (due == nullptr || frame.dueMs < due->dueMs || (frame.dueMs == due->dueMs && frame.order < due->order)) {
        due = &frame;
      }
    }
    if (due == nullptr) return;
    // Receiving touches only the receive pool and the log, so the frame is
    // read in place; what the partner answers to it waits for the next turn.
    due->inUse = false;
    ReceiveFromWire(model, due->adapter, due->bytes, due->length, due->route, -1);
  }
}

void CloseInstanceIo(DeviceModel& model, int32_t instance) {
  CancelMatching(model, instance, nullptr, true);
  for (HeldFrame& frame : model.io.received) {
    if (frame.inUse && frame.instance == instance) frame.inUse = false;
  }
}

void AdapterIoGone(DeviceModel& model, uint32_t adapter) {
  HwTestAdapterReset(model, adapter);
  for (;;) {
    PendingRead* oldest = nullptr;
    for (PendingRead& read : model.io.reads) {
      if (!read.inUse) continue;
      const OpenInstance* open = FindInstance(model, read.instance);
      if (open == nullptr || open->boundAdapter != static_cast<int32_t>(adapter)) continue;
      if (oldest == nullptr || read.order < oldest->order) oldest = &read;
    }
    if (oldest == nullptr) break;
    CompleteRead(model, *oldest, kErrorDeviceNotConnected, 0);
  }
  for (HeldFrame& frame : model.io.received) {
    if (frame.inUse && frame.adapter == adapter) frame.inUse = false;
  }
  for (HeldFrame& frame : model.io.arriving) {
    if (frame.inUse && frame.adapter == adapter) frame.inUse = false;
  }
}

void AdapterIoReturned(DeviceModel& model, uint32_t adapter) {
  if (adapter >= kMaxAdapters) return;
  model.io.counters[adapter] = FrameClassCounters{};
  ResetFramePath(model, adapter);
  HwTestAdapterReset(model, adapter);
}

uint32_t SetWire(DeviceModel& model, uint32_t adapter, const WireConfig& wire) {
  if (adapter >= model.driverConfig.adapterCount || !model.adapters[adapter].installed) return kErrorInvalidParameter;
  model.adapters[adapter].config.wire = wire;
  model.io.paths[adapter].requestsSent = 0;
  ScheduleInitiatorRequest(model, adapter);
  return kOk;
}

bool NextFrameLogEntry(DeviceModel& model, FrameLogEntry* entry) {
  ProtocolIo& io = model.io;
  if (io.logCount == 0 || entry == nullptr) return false;
  const FrameLogEntry& oldest = io.log[io.logHead];
  entry->adapter = oldest.adapter;
  entry->event = oldest.event;
  entry->route = oldest.route;
  entry->peer = oldest.peer;
  entry->atMs = oldest.atMs;
  entry->length = oldest.length;
  MoveBytes(entry->bytes, oldest.bytes, oldest.length);
  io.logHead = (io.logHead + 1) % kFrameLogEntries;
  --io.logCount;
  return true;
}

void TransmitTestFrame(DeviceModel& model, uint32_t adapter, const uint8_t* frame, uint32_t length) {
  if (adapter >= model.driverConfig.adapterCount || frame == nullptr) return;
  if (length < kEthernetHeaderBytes || length > kMaxFrameBytes) return;
  TransmitToWire(model, adapter, frame, length);
}

}  // namespace nic
