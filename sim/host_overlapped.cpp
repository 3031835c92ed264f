// Reads and writes on the protocol driver's device, overlapped or not, and
// their completion: the device model holds each request with the caller's
// OVERLAPPED as its token; the host moves what the model finished onto the
// OVERLAPPED (Internal and InternalHigh, as the I/O manager writes its
// status block) and sets its event.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/host_internal.h"
#include "sim/nic/device_model.h"

namespace sim {
namespace {

using Kind = Machine::HandleObject::Kind;

// Win32 errors of the device model and the NT status each travels as. An
// error not listed travels in the NTSTATUS_FROM_WIN32 form.
struct StatusOfErrorRow {
  uint32_t error;
  uint32_t status;
};
constexpr StatusOfErrorRow kStatusTable[] = {
    {nic::kOk, kStatusSuccess},
    {nic::kErrorOperationAborted, kStatusCancelled},
    {nic::kErrorInvalidFunction, 0xC0000010u},     // STATUS_INVALID_DEVICE_REQUEST
    {nic::kErrorInvalidHandle, 0xC0000008u},       // STATUS_INVALID_HANDLE
    {nic::kErrorGenFailure, 0xC0000001u},          // STATUS_UNSUCCESSFUL
    {nic::kErrorNotSupported, 0xC00000BBu},        // STATUS_NOT_SUPPORTED
    {nic::kErrorInvalidParameter, 0xC000000Du},    // STATUS_INVALID_PARAMETER
    {nic::kErrorInsufficientBuffer, 0xC0000023u},  // STATUS_BUFFER_TOO_SMALL
    {nic::kErrorDeviceNotConnected, 0xC000009Du},  // STATUS_DEVICE_NOT_CONNECTED
    {nic::kErrorNoSystemResources, 0xC000009Au},   // STATUS_INSUFFICIENT_RESOURCES
    {nic::kErrorInvalidUserBuffer, 0xC0000206u},   // STATUS_INVALID_BUFFER_SIZE
    {nic::kErrorInvalidDeviceState, 0xC0000184u},  // STATUS_INVALID_DEVICE_STATE
};
constexpr uint32_t kNtStatusFromWin32 = 0xC0070000u;
constexpr uint32_t kWin32CodeMask = 0xFFFFu;

bool IsDevice(const Machine::HandleObject* object) {
  return object != nullptr && (object->kind == Kind::ProtocolDevice || object->kind == Kind::MiniportDevice);
}

uint32_t StatusOf(const os::OVERLAPPED& overlapped) { return static_cast<uint32_t>(overlapped.Internal); }

void TraceRequest(Machine& machine, bool isWrite, const Machine::HandleObject& object, const void* buffer,
                  os::DWORD length, uint32_t error, const char* detail) {
  TraceEvent event;
  event.kind = isWrite ? "file_write" : "file_read";
  event.code = length;
  event.timeMs = machine.Clock().NowMs();
  event.result = error == 0 ? 1 : 0;
  event.lastError = error;
  event.detail = detail;
  if (object.kind == Kind::ProtocolDevice && object.protocolInstance >= 0) {
    event.adapter = machine.Devices().opens[object.protocolInstance].boundAdapter;
  }
  if (isWrite && buffer != nullptr) {
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    event.input.assign(bytes, bytes + length);
  }
  machine.Trace().Record(std::move(event));
}

void TraceCancel(Machine& machine, int32_t instance, uint32_t cancelled, const char* detail) {
  TraceEvent event;
  event.kind = "io_cancel";
  event.code = cancelled;
  event.timeMs = machine.Clock().NowMs();
  event.result = 1;
  event.detail = detail;
  if (instance >= 0) event.adapter = machine.Devices().opens[instance].boundAdapter;
  machine.Trace().Record(std::move(event));
}

// Fails a call before it reached the driver.
os::BOOL Refuse(uint32_t error) {
  SetError(error);
  return 0;
}

// The common path of ReadFile and WriteFile once the handle is known to be
// a device.
os::BOOL StartRequest(Machine& machine, Machine::HandleObject& object, bool isWrite, void* buffer, os::DWORD length,
                      os::DWORD* transferred, os::OVERLAPPED* overlapped) {
  // The I/O manager clears the event before the driver sees the request.
  if (overlapped != nullptr && overlapped->hEvent != nullptr) ResetEventHandle(machine, overlapped->hEvent);
  if (object.kind != Kind::ProtocolDevice) {
    TraceRequest(machine, isWrite, object, buffer, length, kErrorInvalidFunction, "refused");
    return Refuse(kErrorInvalidFunction);  // a miniport's device object reads and writes nothing
  }
  // A request without an OVERLAPPED completes into one of the call's own,
  // as the system's status block.
  os::OVERLAPPED own{};
  own.Internal = kStatusPending;
  os::OVERLAPPED* record = overlapped != nullptr ? overlapped : &own;
  const bool waitHere = !object.overlappedIo || overlapped == nullptr;

  nic::DeviceModel& model = machine.Devices();
  const uint32_t error =
      isWrite ? nic::ProtocolWrite(model, object.protocolInstance, record, static_cast<const uint8_t*>(buffer), length)
              : nic::ProtocolRead(model, object.protocolInstance, record, static_cast<uint8_t*>(buffer), length);
  TraceRequest(machine, isWrite, object, buffer, length, error,
               error != 0 ? "refused" : (waitHere ? "synchronous" : "pending"));
  // Refused before it was pending: the OVERLAPPED and its event stay as
  // they are.
  if (error != 0) return Refuse(error);
  machine.CollectIoCompletions();
  if (!waitHere) return Refuse(os::ERROR_IO_PENDING);

  // A handle opened for synchronous I/O waits for the request here.
  const bool completed = machine.WaitUntil([&] { return StatusOf(*record) != kStatusPending; }, os::INFINITE);
  if (!completed) {
    // Nothing on this machine will ever complete it: a real system would
    // hang; the simulated one takes the request back and fails the call.
    nic::ProtocolCancelRequest(model, object.protocolInstance, record);
    machine.CollectIoCompletions();
    return Refuse(kErrorWaitNeverSatisfied);
  }
  if (transferred != nullptr) *transferred = static_cast<os::DWORD>(record->InternalHigh);
  const uint32_t status = StatusOf(*record);
  if (status != kStatusSuccess) return Refuse(ErrorOfStatus(status));
  return 1;
}

os::BOOL ReadOrWrite(const char* op, bool isWrite, os::HANDLE file, void* buffer, os::DWORD length,
                     os::DWORD* transferred, os::OVERLAPPED* overlapped) {
  if (auto error = InjectedFault(op)) return Refuse(*error);
  Machine& machine = CurrentMachine();
  machine.CollectIoCompletions();
  if (transferred != nullptr) *transferred = 0;
  if (overlapped != nullptr) overlapped->Internal = kStatusPending;
  Machine::HandleObject* object = machine.LookupHandle(file);
  if (!IsDevice(object)) return Refuse(os::ERROR_INVALID_HANDLE);
  if (transferred == nullptr && overlapped == nullptr) return Refuse(os::ERROR_INVALID_PARAMETER);
  if (buffer == nullptr && length != 0) return Refuse(kErrorNoAccess);
  return StartRequest(machine, *object, isWrite, buffer, length, transferred, overlapped);
}

}  // namespace

uint32_t StatusOfError(uint32_t error) {
  for (const StatusOfErrorRow& row : kStatusTable) {
    if (row.error == error) return row.status;
  }
  return kNtStatusFromWin32 | (error & kWin32CodeMask);
}

uint32_t ErrorOfStatus(uint32_t status) {
  for (const StatusOfErrorRow& row : kStatusTable) {
    if (row.status == status) return row.error;
  }
  if ((status & ~kWin32CodeMask) == kNtStatusFromWin32) return status & kWin32CodeMask;
  return os::ERROR_GEN_FAILURE;
}

void CloseProtocolInstance(Machine& machine, int32_t instance) {
  nic::DeviceModel& model = machine.Devices();
  const uint32_t before = nic::CompletionCount(model);
  const int32_t adapter =
      instance >= 0 && static_cast<uint32_t>(instance) < nic::kMaxOpenInstances ? model.opens[instance].boundAdapter : -1;
  nic::ProtocolClose(model, instance);
  // Closing the handle cancels what the driver still held for it.
  const uint32_t cancelled = nic::CompletionCount(model) - before;
  if (cancelled != 0) {
    TraceEvent event;
    event.kind = "io_cancel";
    event.code = cancelled;
    event.timeMs = machine.Clock().NowMs();
    event.result = 1;
    event.adapter = adapter;
    event.detail = "closed";
    machine.Trace().Record(std::move(event));
  }
  machine.CollectIoCompletions();
}

namespace {

const char* FrameEventName(nic::FrameEvent event) {
  switch (event) {
    case nic::FrameEvent::Sent:
      return "sent";
    case nic::FrameEvent::Received:
      return "received";
    case nic::FrameEvent::Filtered:
      return "filtered";
    case nic::FrameEvent::Lost:
      return "lost";
  }
  return "";
}

std::string FrameRouteName(const nic::FrameLogEntry& entry) {
  switch (entry.route) {
    case nic::FrameRoute::Wire:
      return "wire";
    case nic::FrameRoute::MacLoopback:
      return "mac loopback";
    case nic::FrameRoute::PhyLoopback:
      return "phy loopback";
    case nic::FrameRoute::Plug:
      return "loopback plug";
    case nic::FrameRoute::Partner:
      return "link partner";
    case nic::FrameRoute::PeerAdapter:
      return "adapter " + std::to_string(entry.peer);
    case nic::FrameRoute::NoLink:
      return "no link";
  }
  return "";
}

// Frames the device model moved, as "frame" events: before the completions
// they led to.
void TraceFrames(Machine& machine) {
  // Static: one entry is as large as a frame, and this runs on every call.
  static thread_local nic::FrameLogEntry entry{};
  while (nic::NextFrameLogEntry(machine.Devices(), &entry)) {
    TraceEvent event;
    event.kind = "frame";
    event.code = entry.length;
    event.timeMs = entry.atMs;
    event.result = entry.event == nic::FrameEvent::Sent || entry.event == nic::FrameEvent::Received ? 1 : 0;
    event.adapter = static_cast<int32_t>(entry.adapter);
    event.text = FrameRouteName(entry);
    event.detail = FrameEventName(entry.event);
    event.input.assign(entry.bytes, entry.bytes + entry.length);
    machine.Trace().Record(std::move(event));
  }
}

}  // namespace

void Machine::CollectIoCompletions() {
  TraceFrames(*this);
  nic::IoCompletion completion{};
  while (nic::NextCompletion(*devices_, &completion)) {
    auto* overlapped = static_cast<os::OVERLAPPED*>(completion.token);
    overlapped->Internal = StatusOfError(completion.error);
    overlapped->InternalHigh = completion.bytes;

    TraceEvent event;
    event.kind = "io_complete";
    event.code = completion.bytes;
    event.timeMs = clock_.NowMs();
    event.result = completion.error == 0 ? 1 : 0;
    event.lastError = completion.error;
    event.adapter = completion.adapter;
    event.detail = completion.isWrite ? "write" : "read";
    if (completion.data != nullptr) event.output.assign(completion.data, completion.data + completion.bytes);
    trace_.Record(std::move(event));

    // The status block is written before the event is set.
    if (overlapped->hEvent != nullptr) SignalEventHandle(*this, overlapped->hEvent);
  }
}

uint32_t Machine::DeliverFrame(uint32_t adapter, const std::vector<uint8_t>& frame, uint64_t atMs) {
  const uint32_t length = frame.size() > nic::kMaxFrameBytes ? nic::kMaxFrameBytes + 1 : static_cast<uint32_t>(frame.size());
  const uint32_t error = nic::DeliverFrame(*devices_, adapter, frame.data(), length, atMs);
  CollectIoCompletions();
  return error;
}

}  // namespace sim

namespace os {

using sim::Machine;
using Kind = Machine::HandleObject::Kind;

BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED* overlapped) {
  return sim::ReadOrWrite("ReadFile", false, file, buffer, bytesToRead, bytesRead, overlapped);
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten, OVERLAPPED* overlapped) {
  // The driver only reads a write's buffer.
  return sim::ReadOrWrite("WriteFile", true, file, const_cast<void*>(buffer), bytesToWrite, bytesWritten, overlapped);
}

BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* bytesTransferred, BOOL wait) {
  if (auto error = sim::InjectedFault("GetOverlappedResult")) return sim::Refuse(*error);
  Machine& machine = sim::CurrentMachine();
  machine.CollectIoCompletions();
  if (overlapped == nullptr) return sim::Refuse(ERROR_INVALID_PARAMETER);
  uint32_t status = sim::StatusOf(*overlapped);
  if (status == sim::kStatusPending) {
    if (!wait) return sim::Refuse(ERROR_IO_INCOMPLETE);
    if (overlapped->hEvent != nullptr) {
      // The tag bits of the event's handle value are not part of it.
      const auto event = reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(overlapped->hEvent) & ~uintptr_t{3});
      if (sim::WaitOnHandle(machine, event, INFINITE) == WAIT_FAILED) return 0;
    } else {
      // Without an event the wait is on the file, which is signalled when
      // its request completes.
      if (!sim::IsDevice(machine.LookupHandle(file))) return sim::Refuse(ERROR_INVALID_HANDLE);
      const bool completed =
          machine.WaitUntil([&] { return sim::StatusOf(*overlapped) != sim::kStatusPending; }, INFINITE);
      if (!completed) return sim::Refuse(sim::kErrorWaitNeverSatisfied);
    }
    status = sim::StatusOf(*overlapped);
    // The event was set while the request was still pending (by the caller):
    // the result is what the record holds.
    if (status == sim::kStatusPending) status = sim::kStatusSuccess;
  }
  if (bytesTransferred != nullptr) *bytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
  // Success and informational statuses succeed; warnings and errors fail.
  if (static_cast<int32_t>(status) < 0) return sim::Refuse(sim::ErrorOfStatus(status));
  return 1;
}

BOOL CancelIo(HANDLE file) {
  if (auto error = sim::InjectedFault("CancelIo")) return sim::Refuse(*error);
  Machine& machine = sim::CurrentMachine();
  machine.CollectIoCompletions();
  Machine::HandleObject* object = machine.LookupHandle(file);
  if (!sim::IsDevice(object)) return sim::Refuse(ERROR_INVALID_HANDLE);
  if (object->kind == Kind::ProtocolDevice) {
    const uint32_t cancelled = nic::ProtocolCancel(machine.Devices(), object->protocolInstance);
    sim::TraceCancel(machine, object->protocolInstance, cancelled, "CancelIo");
    machine.CollectIoCompletions();
  }
  return 1;
}

}  // namespace os
