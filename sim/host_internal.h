// What the platform operations of the simulated machine share: the objects
// behind handles, the per-thread last error and the fault check every
// operation starts with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/nic/win32_errors.h"

namespace sim {

// Win32 error numbers the host answers with that platform.h does not name:
// the list the device model uses too.
using win32_error::kErrorBadPathname;
using win32_error::kErrorDatabaseDoesNotExist;
using win32_error::kErrorFileExists;
using win32_error::kErrorInvalidFunction;
using win32_error::kErrorInvalidServiceControl;
using win32_error::kErrorModNotFound;
using win32_error::kErrorNoAccess;
using win32_error::kErrorNoSystemResources;
using win32_error::kErrorNoUnicodeTranslation;
using win32_error::kErrorResourceTypeNotFound;
using win32_error::kErrorRpcServerUnavailable;
using win32_error::kErrorServiceMarkedForDelete;
using win32_error::kErrorServiceNotActive;
// ERROR_POSSIBLE_DEADLOCK: an infinite wait that nothing on the machine can
// ever satisfy.
inline constexpr uint32_t kErrorWaitNeverSatisfied = win32_error::kErrorPossibleDeadlock;

// The object behind a handle. Simple kinds keep their state in the fields
// below; kinds with behaviour of their own (events, processes, device lists,
// ...) derive from it, say how they close and whether a wait can be
// satisfied on them. Each area's file defines its derived kinds.
struct Machine::HandleObject {
  enum class Kind {
    ProtocolDevice,
    MiniportDevice,
    RegistryKey,
    ServiceManager,
    Service,
    Socket,
    Event,
    Process,
    Thread,
    DeviceInfoList,
    InfFile,
    File,
    CryptProvider,
    CryptHash,
  };
  virtual ~HandleObject() = default;
  // Waitable objects answer whether a wait on them is satisfied now.
  virtual bool Waitable() const { return false; }
  virtual bool Signaled() const { return false; }
  // A satisfied wait on an auto-reset object consumes its signal.
  virtual void OnWaitSatisfied() {}
  // Releases what the object holds in the machine (a protocol instance, a
  // pending request, ...), just before the handle goes.
  virtual void OnClose(Machine& machine) { (void)machine; }

  Kind kind = Kind::ProtocolDevice;
  uint32_t access = 0;
  // Devices.
  int32_t protocolInstance = -1;
  uint32_t adapter = 0;
  // Registry keys: the key and the registry view relative opens use.
  Registry::Key* key = nullptr;
  Registry::View view = Registry::View::Native64;
  // Services.
  std::u16string serviceName;
  // Sockets.
  bool broadcast = false;
  // Devices: opened with FILE_FLAG_OVERLAPPED (reads and writes return
  // before they complete).
  bool overlappedIo = false;
};

// Whether CloseHandle closes handles of this kind (keys, service handles,
// sockets and device lists have closers of their own).
inline bool ClosesWithCloseHandle(Machine::HandleObject::Kind kind) {
  using Kind = Machine::HandleObject::Kind;
  switch (kind) {
    case Kind::ProtocolDevice:
    case Kind::MiniportDevice:
    case Kind::Event:
    case Kind::Process:
    case Kind::Thread:
    case Kind::File:
      return true;
    default:
      return false;
  }
}

// The per-thread last error.
void SetError(uint32_t error);

// Asks the machine's fault plan about a call of `op`; returns the error to
// fail it with, if any.
std::optional<uint32_t> InjectedFault(std::string_view op);

// The current machine's handle object of one of the given kinds, or null.
Machine::HandleObject* LookupObject(const void* handle, Machine::HandleObject::Kind kind);

// ------------------------------------------------ events and overlapped I/O
// NT status values an OVERLAPPED's Internal field holds.
inline constexpr uint32_t kStatusSuccess = 0;
inline constexpr uint32_t kStatusPending = 0x103;
inline constexpr uint32_t kStatusCancelled = 0xC0000120u;

// The NT status a request's Win32 error travels as, and back.
uint32_t StatusOfError(uint32_t error);
uint32_t ErrorOfStatus(uint32_t status);

// Waits on a handle exactly as WaitForSingleObject does (a satisfied wait
// consumes an auto-reset signal; the wait is traced) without counting as a
// call of it: GetOverlappedResult and synchronous reads wait this way.
os::DWORD WaitOnHandle(Machine& machine, os::HANDLE handle, os::DWORD milliseconds);

// Sets the event behind `handle` (the two low tag bits of a handle value are
// ignored, as Windows does); false when it is no event.
bool SignalEventHandle(Machine& machine, os::HANDLE handle);
bool ResetEventHandle(Machine& machine, os::HANDLE handle);

// Closes a protocol instance: what it holds is cancelled and completed on
// its callers' records before the handle goes.
void CloseProtocolInstance(Machine& machine, int32_t instance);

// Virtual time as Windows' tick count: the machine has been up this long
// when its clock starts.
inline constexpr uint64_t kBootTickMs = 3'600'000;

}  // namespace sim
