// Frame reads and writes on the protocol driver's instances: requests the
// driver holds for its host, the completion queue the host drains, received
// frames waiting for a read and frames on their way to an adapter.
//
// This is the frame path's frame: a written frame ends at the adapter's
// transmit side (TransmitToWire) and a received one starts at its receive
// side (ReceiveFromWire). The wire between machines, the loopback points of
// the hardware and the receive filter join there.
#include "sim/nic/bytes.h"
#include "sim/nic/device_model.h"
#include "sim/nic/adapter_hardware.h"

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
  completion.isWrite = false;
  completion.error = error;
  completion.bytes = bytes;
  completion.data = read.buffer;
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
    if (!read.inUse || read.instance != instance) continue;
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

// The adapter's transmit side: the frame is counted and goes onto the wire.
// The wire is silent for now: nothing answers and nothing is looped back.
void TransmitToWire(DeviceModel& model, uint32_t adapter, const uint8_t* frame, uint32_t length) {
  CountFrame(model.adapters[adapter], model.io.counters[adapter], frame, length, true);
}

// The adapter's receive side: a frame from the wire, counted and handed to
// every instance bound to the adapter.
void ReceiveFromWire(DeviceModel& model, uint32_t adapter, const uint8_t* frame, uint32_t length) {
  AdapterState& state = model.adapters[adapter];
  if (!state.config.present) return;
  CountFrame(state, model.io.counters[adapter], frame, length, false);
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
  if (length < kEthernetHeaderBytes) return kErrorInsufficientBuffer;
  if (length > kMaxFrameBytes) return kErrorInvalidUserBuffer;
  TransmitToWire(model, adapter, frame, length);
  IoCompletion completion{};
  completion.token = token;
  completion.instance = instance;
  completion.adapter = static_cast<int32_t>(adapter);
  completion.isWrite = true;
  completion.error = kOk;
  completion.bytes = length;
  completion.data = nullptr;
  PostCompletion(model, completion);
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
  const uint64_t registers = NextRegisterEventMs(model);
  return registers < next ? registers : next;
}

uint32_t DeliverFrame(DeviceModel& model, uint32_t adapter, const uint8_t* frame, uint32_t length, uint64_t atMs) {
  if (FindAdapterState(model, adapter) == nullptr) return kErrorInvalidParameter;
  if (frame == nullptr || length < kEthernetHeaderBytes || length > kMaxFrameBytes) return kErrorInvalidParameter;
  if (atMs <= model.nowMs) {
    // Frames already on their way arrive first.
    RunDueFrames(model);
    ReceiveFromWire(model, adapter, frame, length);
    return kOk;
  }
  HeldFrame* slot = FreeSlot(model.io.arriving, kMaxArrivingFrames);
  if (slot == nullptr) return kErrorNoSystemResources;
  Hold(model, *slot, -1, adapter, atMs, frame, length);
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
}

void RunDueFrames(DeviceModel& model) {
  for (;;) {
    HeldFrame* due = nullptr;
    for (HeldFrame& frame : model.io.arriving) {
      if (!frame.inUse || frame.dueMs > model.nowMs) continue;
      if (due == nullptr || frame.dueMs < due->dueMs || (frame.dueMs == due->dueMs && frame.order < due->order)) {
        due = &frame;
      }
    }
    if (due == nullptr) return;
    // Receiving touches only the receive pool, so the frame is read in place.
    ReceiveFromWire(model, due->adapter, due->bytes, due->length);
    due->inUse = false;
  }
}

void CloseInstanceIo(DeviceModel& model, int32_t instance) {
  CancelMatching(model, instance, nullptr, true);
  for (HeldFrame& frame : model.io.received) {
    if (frame.inUse && frame.instance == instance) frame.inUse = false;
  }
}

void AdapterIoGone(DeviceModel& model, uint32_t adapter) {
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
  if (adapter < kMaxAdapters) model.io.counters[adapter] = FrameClassCounters{};
}

}  // namespace nic
