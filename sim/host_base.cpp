// The per-thread last error and the lookups every platform operation shares.
#include "platform/platform.h"
#include "sim/host_internal.h"

namespace {

thread_local os::DWORD t_lastError = 0;

}  // namespace

namespace os {

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

}  // namespace os

namespace sim {

void SetError(uint32_t error) { t_lastError = error; }

std::optional<uint32_t> InjectedFault(std::string_view op) { return CurrentMachine().Faults().OnCall(op); }

Machine::HandleObject* LookupObject(const void* handle, Machine::HandleObject::Kind kind) {
  Machine::HandleObject* object = CurrentMachine().LookupHandle(static_cast<os::HANDLE>(const_cast<void*>(handle)));
  return object != nullptr && object->kind == kind ? object : nullptr;
}

}  // namespace sim
