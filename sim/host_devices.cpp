// Device I/O on the simulated machine: the protocol driver's device, the
// miniports' own device objects and the MS-DOS device names that lead to
// them.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "channel/driver_contract.h"
#include "platform/platform.h"
#include "sim/device_inventory.h"
#include "sim/host_internal.h"
#include "sim/nic/device_model.h"
#include "sim/text.h"

namespace sim {
namespace {

using Kind = Machine::HandleObject::Kind;

// Four characters once the escapes are read. CreateFileW cuts exactly this length off the path, so
// \\.\Abc is looked up as the name Abc.
constexpr char16_t kDevicePathPrefix[] = u"\\\\.\\";
constexpr char16_t kNtDevicePrefix[] = u"\\Device\\";
constexpr char16_t kDosDevicesPrefix[] = u"\\??\\";
// Dispositions run from 1 up to this value; CreateFileW rejects 0 and anything above it before
// looking at the path.
constexpr os::DWORD kHighestDisposition = 5;  // TRUNCATE_EXISTING

// Control codes carry the access a caller needs in bits 14-15 and the
// buffering method in bits 0-1.
constexpr uint32_t kFileReadAccess = 0x1;
constexpr uint32_t kFileWriteAccess = 0x2;
constexpr uint32_t kMethodBuffered = 0;
constexpr os::DWORD kFileReadData = 0x1;
constexpr os::DWORD kFileWriteData = 0x2;
constexpr os::DWORD kGenericAll = 0x10000000u;

// Code 0x8000 gives 2, which is write access; 0xC000 gives 3, which is both. A result of 0 asks
// for no access, so HasAccess then accepts every handle.
uint32_t RequiredAccess(uint32_t code) { return (code >> 14) & 0x3; }
uint32_t TransferMethod(uint32_t code) { return code & 0x3; }

// Each required bit is met by either the generic right or the specific data right in the handle's
// access mask. Both checks must pass when both bits are set, so a handle opened with GENERIC_READ
// alone fails a code that requires 3.
bool HasAccess(os::DWORD granted, uint32_t required) {
  if (granted & kGenericAll) return true;
  if ((required & kFileReadAccess) && !(granted & (os::GENERIC_READ | kFileReadData))) return false;
  if ((required & kFileWriteAccess) && !(granted & (os::GENERIC_WRITE | kFileWriteData))) return false;
  return true;
}

// Requests whose input starts with an OID.
bool CarriesOid(uint32_t code) {
  return code == driver_contract::kIoctlQueryOid || code == driver_contract::kIoctlSetOid ||
         code == driver_contract::kIoctlNdisQueryGlobalStats;
}

// Looked up afresh on each call, so the answer follows the service as it starts and stops. A
// service that is not registered counts the same as one that is stopped.
bool ProtocolDeviceExists(Machine& machine) {
  const ServiceRecord* service = machine.FindService(machine.Drivers().protocolService);
  return service != nullptr && service->running;
}

// The targets of an MS-DOS device name, the newest definition first. The
// protocol driver's link exists while its service runs.
std::vector<std::u16string> TargetsOf(Machine& machine, std::u16string_view name) {
  std::vector<std::u16string> targets;
  for (const auto& [dosName, target] : machine.DosDevices()) {
    if (NamesEqual(dosName, name)) targets.push_back(target);
  }
  // Added after the explicit definitions, so a definition under the same name comes first and is
  // the one CreateFileW follows.
  if (NamesEqual(name, machine.Drivers().protocolService) && ProtocolDeviceExists(machine)) {
    targets.push_back(kNtDevicePrefix + machine.Drivers().protocolService);
  }
  return targets;
}

// The adapter whose device object `target` names ("\Device\{GUID}"), if the
// card is there.
std::optional<uint32_t> MiniportOf(Machine& machine, std::u16string_view target) {
  // The miniport's device object exists while its device is installed and
  // started.
  std::optional<uint32_t> adapter = machine.Inventory().MiniportOfDeviceObject(target);
  // A name the inventory knows is not enough: the model's adapter must also be present, otherwise
  // the open fails as if the name did not exist.
  if (!adapter || !machine.Devices().adapters[*adapter].config.present) return std::nullopt;
  return adapter;
}

void TraceOpen(Machine& machine, std::u16string_view path, bool opened, uint32_t error) {
  TraceEvent event;
  event.kind = "file_open";
  event.text = Utf16ToUtf8(path);
  event.result = opened ? 1 : 0;
  event.lastError = opened ? 0 : error;
  event.timeMs = machine.Clock().NowMs();
  machine.Trace().Record(std::move(event));
}

// Lets a failing branch of CreateFileW trace the attempt, set the last error and produce the
// return value in one statement.
os::HANDLE FailOpen(Machine& machine, std::u16string_view path, uint32_t error) {
  TraceOpen(machine, path, false, error);
  SetError(error);
  return os::INVALID_HANDLE_VALUE;
}

}  // namespace

// Checks the handle first, then lets WaitUntil advance the simulated clock until the object is
// signaled or the time is up. Whatever the outcome of that wait, it is traced before the result is
// turned into a return code. A handle that cannot be waited on fails without a trace record.
os::DWORD WaitOnHandle(Machine& machine, os::HANDLE object, os::DWORD milliseconds) {
  using namespace os;
  Machine::HandleObject* target = machine.LookupHandle(object);
  if (target == nullptr || !target->Waitable()) {
    SetError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  const uint64_t startMs = machine.Clock().NowMs();
  // The object may be closed by what runs while the clock moves on; look
  // it up again each time.
  bool satisfied = machine.WaitUntil(
      [&] {
        Machine::HandleObject* current = machine.LookupHandle(object);
        return current != nullptr && current->Signaled();
      },
      milliseconds);
  // The pointer taken before the wait may be stale by now, so the object is fetched again before
  // its signal is consumed.
  Machine::HandleObject* current = machine.LookupHandle(object);
  TraceEvent event;
  event.kind = "wait";
  event.code = milliseconds;
  event.timeMs = machine.Clock().NowMs();
  event.result = satisfied ? 1 : 0;
  event.detail = satisfied ? "signaled" : (milliseconds == INFINITE ? "never signaled" : "timeout");
  // Elapsed simulated time, not real time: a wait that began at 1000 and ended at 1250 is recorded
  // as "250 ms".
  event.text = std::to_string(machine.Clock().NowMs() - startMs) + " ms";
  machine.Trace().Record(std::move(event));
  if (satisfied && current != nullptr) {
    // An auto-reset event loses its signal here, so the next wait on it has to be satisfied by a
    // new one; a manual-reset event stays signaled.
    current->OnWaitSatisfied();
    return WAIT_OBJECT_0;
  }
  if (milliseconds == INFINITE) {
    // Nothing on this machine can ever signal it: a real system would hang
    // here; the simulated one fails the wait instead of blocking forever.
    SetError(kErrorWaitNeverSatisfied);
    return WAIT_FAILED;
  }
  return WAIT_TIMEOUT;
}

}  // namespace sim

namespace os {

using sim::Machine;
using Kind = Machine::HandleObject::Kind;

HANDLE CreateFileW(const WCHAR* fileName, DWORD desiredAccess, DWORD shareMode, void* securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
  (void)shareMode;
  (void)securityAttributes;
  (void)templateFile;
  Machine& machine = sim::CurrentMachine();
  const std::u16string_view path = sim::ViewOf(fileName);
  // The fault check precedes argument checks, so a planned fault wins even over a call that would
  // fail anyway, and it is still traced as a failed open.
  if (auto error = sim::InjectedFault("CreateFileW")) return sim::FailOpen(machine, path, *error);
  if (fileName == nullptr) return sim::FailOpen(machine, path, ERROR_INVALID_PARAMETER);
  if (creationDisposition == 0 || creationDisposition > sim::kHighestDisposition) {
    return sim::FailOpen(machine, path, ERROR_INVALID_PARAMETER);
  }
  // Only devices exist on this machine; files are real files used through
  // the C library.
  if (!sim::NameStartsWith(path, sim::kDevicePathPrefix)) return sim::FailOpen(machine, path, ERROR_FILE_NOT_FOUND);
  const std::u16string_view dosName = path.substr(std::u16string_view(sim::kDevicePathPrefix).size());
  const std::vector<std::u16string> targets = sim::TargetsOf(machine, dosName);
  if (targets.empty()) return sim::FailOpen(machine, path, ERROR_FILE_NOT_FOUND);

  auto object = std::make_unique<Machine::HandleObject>();
  object->access = desiredAccess;
  // Only the newest definition is followed. If it leads nowhere the open fails, even when an older
  // definition of the same name would have reached a device.
  const std::u16string& target = targets.front();
  if (sim::NamesEqual(target, sim::kNtDevicePrefix + machine.Drivers().protocolService)) {
    // TargetsOf checks the service only for the driver's own link. A name defined by
    // DefineDosDeviceW can point at the same device while the service is stopped, so the check is
    // needed again here.
    if (!sim::ProtocolDeviceExists(machine)) return sim::FailOpen(machine, path, ERROR_FILE_NOT_FOUND);
    // A negative instance means the driver could not open another one. A valid one belongs to the
    // handle from here on, and CloseHandle passes it to CloseProtocolInstance.
    int32_t instance = nic::ProtocolOpen(machine.Devices());
    if (instance < 0) return sim::FailOpen(machine, path, sim::kErrorNoSystemResources);
    object->kind = Kind::ProtocolDevice;
    object->protocolInstance = instance;
    object->overlappedIo = (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0;
  } else if (auto adapter = sim::MiniportOf(machine, target)) {
    // The kind decides which driver DeviceIoControl calls later; a miniport handle carries the
    // adapter's index instead of a protocol instance.
    object->kind = Kind::MiniportDevice;
    object->adapter = *adapter;
  } else {
    return sim::FailOpen(machine, path, ERROR_FILE_NOT_FOUND);
  }
  sim::TraceOpen(machine, path, true, 0);
  return machine.AddHandle(std::move(object));
}

BOOL CloseHandle(HANDLE handle) {
  if (auto error = sim::InjectedFault("CloseHandle")) {
    sim::SetError(*error);
    return 0;
  }
  // The invalid-handle value is also the current process's pseudo handle,
  // which closes without complaint.
  if (handle == INVALID_HANDLE_VALUE) return 1;
  Machine& machine = sim::CurrentMachine();
  Machine::HandleObject* object = machine.LookupHandle(handle);
  // Keys, service handles, sockets and device lists have closers of their own.
  if (object == nullptr || !sim::ClosesWithCloseHandle(object->kind)) {
    sim::SetError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // The instance is closed while the handle still exists, because its outstanding requests are
  // completed first. The handle is removed last, as the steps before it still use the object.
  if (object->kind == Kind::ProtocolDevice) sim::CloseProtocolInstance(machine, object->protocolInstance);
  object->OnClose(machine);
  machine.RemoveHandle(handle);
  return 1;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  if (auto error = sim::InjectedFault("WaitForSingleObject")) {
    sim::SetError(*error);
    return WAIT_FAILED;
  }
  Machine& machine = sim::CurrentMachine();
  // Done here and not in WaitOnHandle, so code that waits through WaitOnHandle directly does not
  // get this step.
  machine.CollectIoCompletions();
  return sim::WaitOnHandle(machine, object, milliseconds);
}

// Runs a request to completion before returning, even with an OVERLAPPED. The checks go from fault
// plan to handle, arguments, access rights and driver faults; the first that fails decides the
// error. Every path leaves through finish, which writes the trace record.
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, void* inBuffer, DWORD inBufferSize, void* outBuffer,
                     DWORD outBufferSize, DWORD* bytesReturned, OVERLAPPED* overlapped) {
  Machine& machine = sim::CurrentMachine();
  const uint8_t* in = static_cast<const uint8_t*>(inBuffer);
  uint8_t* out = static_cast<uint8_t*>(outBuffer);

  sim::TraceEvent event;
  event.kind = "ioctl";
  event.code = ioControlCode;
  event.timeMs = machine.Clock().NowMs();
  // Captured before any check, so the trace shows the input of rejected requests too.
  if (in != nullptr) event.input.assign(in, in + inBufferSize);
  // Copied bytewise because the caller's buffer need not be aligned. With fewer than 4 bytes the
  // record keeps its default OID, and that value is also what the fault plan is given.
  if (sim::CarriesOid(ioControlCode) && in != nullptr && inBufferSize >= 4) std::memcpy(&event.oid, in, 4);

  // Ends the request and may run only once, since it moves the record into the trace. A failure
  // zeroes the byte count and leaves the OVERLAPPED fields alone; a success fills in both and
  // signals the event.
  auto finish = [&](uint32_t error, uint32_t returned) -> BOOL {
    event.result = error == 0 ? 1 : 0;
    event.lastError = error;
    // Reads the caller's buffer, so the answer must have been copied there before finish is called
    // with success.
    if (error == 0 && out != nullptr) event.output.assign(out, out + returned);
    machine.Trace().Record(std::move(event));
    if (error != 0) {
      if (bytesReturned != nullptr) *bytesReturned = 0;
      sim::SetError(error);
      return 0;
    }
    if (bytesReturned != nullptr) *bytesReturned = returned;
    if (overlapped != nullptr) {
      overlapped->Internal = 0;
      overlapped->InternalHigh = returned;
      // A completed request sets its event, also when it completed at once.
      if (overlapped->hEvent != nullptr) sim::SignalEventHandle(machine, overlapped->hEvent);
    }
    return 1;
  };

  if (auto error = sim::InjectedFault("DeviceIoControl")) return finish(*error, 0);
  Machine::HandleObject* object = machine.LookupHandle(device);
  if (object == nullptr || (object->kind != Kind::ProtocolDevice && object->kind != Kind::MiniportDevice)) {
    return finish(ERROR_INVALID_HANDLE, 0);
  }
  // The I/O manager clears the request's event before the driver sees it.
  if (overlapped != nullptr && overlapped->hEvent != nullptr) sim::ResetEventHandle(machine, overlapped->hEvent);
  // The caller needs at least one place to learn the byte count. A request refused from here on
  // has already had its event cleared and leaves it that way.
  if (bytesReturned == nullptr && overlapped == nullptr) return finish(ERROR_INVALID_PARAMETER, 0);
  // A null buffer is accepted only with size zero. The copies below depend on this.
  if ((in == nullptr && inBufferSize != 0) || (out == nullptr && outBufferSize != 0)) {
    return finish(sim::kErrorNoAccess, 0);
  }
  // Compares the rights requested when the handle was opened with those encoded in the control
  // code.
  if (!sim::HasAccess(object->access, sim::RequiredAccess(ioControlCode))) return finish(ERROR_ACCESS_DENIED, 0);
  // Asked only after the request has passed the checks above, so a planned driver error does not
  // hide a bad handle, bad arguments or missing access.
  if (auto error = machine.Faults().OnDriverRequest(ioControlCode, event.oid)) return finish(*error, 0);

  uint32_t returned = 0;
  uint32_t error = 0;
  // The driver works on the I/O manager's copy of the buffers; the caller's
  // output buffer receives the answer only when the request succeeds.
  std::vector<uint8_t> reply(outBufferSize);
  if (object->kind == Kind::ProtocolDevice) {
    if (sim::TransferMethod(ioControlCode) == sim::kMethodBuffered) {
      // Buffered requests share one buffer for input and output, so the driver's answer overwrites
      // its input. It has the larger of the two sizes: 12 bytes in and 4 out give 12, of which the
      // first 4 become the reply. Bytes beyond the input start as zero.
      std::vector<uint8_t> system(std::max(inBufferSize, outBufferSize));
      if (inBufferSize != 0) std::memcpy(system.data(), in, inBufferSize);
      error = nic::ProtocolDeviceControl(machine.Devices(), object->protocolInstance, ioControlCode, system.data(),
                                         inBufferSize, system.data(), outBufferSize, &returned);
      std::copy_n(system.begin(), std::min<size_t>(outBufferSize, system.size()), reply.begin());
    } else {
      // Other transfer methods keep input and output apart: the driver reads a private copy and
      // writes straight into the reply.
      std::vector<uint8_t> input(in, in + inBufferSize);
      error = nic::ProtocolDeviceControl(machine.Devices(), object->protocolInstance, ioControlCode, input.data(),
                                         inBufferSize, reply.data(), outBufferSize, &returned);
    }
  } else if (ioControlCode == driver_contract::kIoctlNdisQueryGlobalStats) {
    std::vector<uint8_t> input(in, in + inBufferSize);
    error = nic::MiniportGlobalStatsQuery(machine.Devices(), object->adapter, input.data(), inBufferSize, reply.data(),
                                          outBufferSize, &returned);
  } else {
    // The miniport device answers just the statistics query; every other code is refused.
    error = sim::kErrorInvalidFunction;
  }
  if (error != 0) return finish(error, 0);
  // Keeps the copy below in bounds: a driver that reports 40 bytes for a 16-byte buffer yields 16.
  returned = std::min(returned, outBufferSize);
  // Called before the reply reaches the caller's buffer, so the copy and the traced output both
  // come after it.
  machine.Faults().OnDriverReply(ioControlCode, event.oid, reply.data(), returned);
  // With a null output buffer the size is zero, and the limit above makes this count zero too, so
  // memcpy never sees the null pointer.
  if (returned != 0) std::memcpy(out, reply.data(), returned);
  return finish(0, returned);
}

// A null name lists the device names themselves; any other name lists its targets.
DWORD QueryDosDeviceW(const WCHAR* deviceName, WCHAR* targetPath, DWORD maxChars) {
  if (auto error = sim::InjectedFault("QueryDosDeviceW")) {
    sim::SetError(*error);
    return 0;
  }
  Machine& machine = sim::CurrentMachine();
  std::vector<std::u16string> entries;
  if (deviceName == nullptr) {
    // Every name once, in the order they were defined.
    for (auto it = machine.DosDevices().rbegin(); it != machine.DosDevices().rend(); ++it) {
      // The list is kept newest first and walked backwards here. A name defined several times
      // takes the place of its oldest definition.
      bool listed = std::any_of(entries.begin(), entries.end(),
                                [&](const std::u16string& name) { return sim::NamesEqual(name, it->first); });
      if (!listed) entries.push_back(it->first);
    }
    // The driver's own link is not stored in the definitions list, so it is added separately.
    if (sim::ProtocolDeviceExists(machine)) entries.push_back(machine.Drivers().protocolService);
  } else {
    // Newest first, so the first string returned is the target CreateFileW would follow.
    entries = sim::TargetsOf(machine, sim::ViewOf(deviceName));
    if (entries.empty()) {
      sim::SetError(ERROR_FILE_NOT_FOUND);
      return 0;
    }
  }
  // Each string is zero-terminated and the list ends with one more zero.
  size_t needed = 1;
  // Entries of 4 and 6 characters need 1 + 5 + 7 = 13 characters.
  for (const std::u16string& entry : entries) needed += entry.size() + 1;
  // Nothing is written unless the whole list fits. The required size is not reported, so a caller
  // has to retry with a larger buffer.
  if (targetPath == nullptr || needed > maxChars) {
    sim::SetError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  WCHAR* cursor = targetPath;
  for (const std::u16string& entry : entries) {
    cursor = std::copy(entry.begin(), entry.end(), cursor);
    *cursor++ = 0;
  }
  *cursor = 0;
  // The count includes the zero after each string and the final one.
  return static_cast<DWORD>(needed);
}

BOOL DefineDosDeviceW(DWORD flags, const WCHAR* deviceName, const WCHAR* targetPath) {
  if (auto error = sim::InjectedFault("DefineDosDeviceW")) {
    sim::SetError(*error);
    return 0;
  }
  Machine& machine = sim::CurrentMachine();
  const std::u16string_view name = sim::ViewOf(deviceName);
  if (name.empty()) {
    sim::SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto& devices = machine.DosDevices();
  std::u16string target;
  if (targetPath != nullptr) {
    target = (flags & DDD_RAW_TARGET_PATH) ? std::u16string(sim::ViewOf(targetPath))
                                           : sim::kDosDevicesPrefix + std::u16string(sim::ViewOf(targetPath));
  }
  sim::TraceEvent event;
  event.kind = "dos_device";
  event.code = flags;
  event.timeMs = machine.Clock().NowMs();
  if (flags & DDD_REMOVE_DEFINITION) {
    // Without a target the newest definition goes; with one, the newest
    // whose target matches it exactly or (without the exact-match flag) as
    // a prefix.
    auto match =
        std::find_if(devices.begin(), devices.end(), [&](const std::pair<std::u16string, std::u16string>& entry) {
          // The search runs from the newest definition and stops at the first match, so one call
          // removes at most one definition.
          if (!sim::NamesEqual(entry.first, name)) return false;
          if (targetPath == nullptr) return true;
          // As a prefix, \Device\A also matches a definition that leads to \Device\AB; the
          // exact-match flag prevents that.
          return (flags & DDD_EXACT_MATCH_ON_REMOVE) ? sim::NamesEqual(entry.second, target)
                                                     : sim::NameStartsWith(entry.second, target);
        });
    if (match == devices.end()) {
      event.text = "remove " + sim::Utf16ToUtf8(name) + " -> " + sim::Utf16ToUtf8(target);
      event.lastError = ERROR_FILE_NOT_FOUND;
      machine.Trace().Record(std::move(event));
      sim::SetError(ERROR_FILE_NOT_FOUND);
      return 0;
    }
    // Built before the erase, which invalidates the iterator. It records the definition actually
    // removed, which can be longer than the target asked for.
    event.text = "remove " + sim::Utf16ToUtf8(match->first) + " -> " + sim::Utf16ToUtf8(match->second);
    event.result = 1;
    devices.erase(match);
    machine.Trace().Record(std::move(event));
    return 1;
  }
  // Only a removal may leave out the target.
  if (targetPath == nullptr) {
    sim::SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  event.text = "define " + sim::Utf16ToUtf8(name) + " -> " + sim::Utf16ToUtf8(target);
  event.result = 1;
  // Inserting at the front keeps the list newest first, which lookup, listing and removal rely on.
  // Older definitions of the name stay behind it and take effect again once this one is removed.
  devices.insert(devices.begin(), {std::u16string(name), target});
  machine.Trace().Record(std::move(event));
  return 1;
}

}  // namespace os
