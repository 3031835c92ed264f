// The service control manager of the simulated machine: the vendor's driver
// services, their start and stop, and services created at run time.
#include <algorithm>

#include "platform/platform.h"
#include "sim/host_internal.h"
#include "sim/text.h"

namespace sim {
namespace {

using Kind = Machine::HandleObject::Kind;

// Every manager handle carries this bit: OpenSCManagerW ORs it into whatever access the caller
// asked for, so a request of 0 is stored as 0x0001.
constexpr os::DWORD kScManagerConnect = 0x0001;
constexpr os::DWORD kScManagerCreateService = 0x0002;
// DeleteService tests this bit of the access stored when the service handle was opened or created.
constexpr os::DWORD kServiceDelete = 0x00010000;
constexpr os::DWORD kServiceAcceptStop = 0x1;
// The one database name OpenSCManagerW accepts besides a null pointer.
constexpr char16_t kActiveDatabase[] = u"ServicesActive";
// Ends in a backslash because service names are appended directly: a service called Foo lives
// under SYSTEM\CurrentControlSet\Services\Foo. CreateServiceW and DeleteService must build the
// same key, or deleted services would leave their registry entries behind.
constexpr char16_t kServicesKey[] = u"SYSTEM\\CurrentControlSet\\Services\\";

// Sets the last error and hands back the caller's failure value, so a check and its exit fit in
// one return statement. The explicit template argument at the call sites gives a bare nullptr or 0
// the right return type.
template <typename Result>
Result Fail(uint32_t error, Result failure) {
  SetError(error);
  return failure;
}

// Zeroes the whole structure first, so fields the simulation does not track read as 0 rather than
// as leftovers from the caller's memory. The controls follow the running flag: a stopped service
// accepts none.
void FillStatus(const ServiceRecord& service, os::SERVICE_STATUS* status) {
  *status = os::SERVICE_STATUS{};
  status->dwServiceType = service.serviceType;
  status->dwCurrentState = service.running ? os::SERVICE_RUNNING : os::SERVICE_STOPPED;
  status->dwControlsAccepted = service.running ? kServiceAcceptStop : 0;
}

// The service behind a handle; sets the error and returns null when there
// is none or it was deleted.
ServiceRecord* ServiceOf(os::SC_HANDLE handle, Machine::HandleObject** objectOut) {
  // The handle holds a service name, not a pointer, so the record is looked up again on each call.
  // That lookup is what notices a deletion made through another handle, and it keeps handles
  // independent of where the records sit in the service list.
  Machine::HandleObject* object = LookupObject(handle, Kind::Service);
  if (object == nullptr) return Fail<ServiceRecord*>(os::ERROR_INVALID_HANDLE, nullptr);
  ServiceRecord* service = CurrentMachine().FindService(object->serviceName);
  if (service == nullptr) return Fail<ServiceRecord*>(kErrorServiceMarkedForDelete, nullptr);
  *objectOut = object;
  return service;
}

// Records one trace event for a service operation. The error is passed in rather than read from
// the last error, because StartServiceW traces its failures before it sets that error.
void TraceService(const char* kind, const ServiceRecord& service, bool succeeded, uint32_t error) {
  Machine& machine = CurrentMachine();
  TraceEvent event;
  event.kind = kind;
  event.text = Utf16ToUtf8(service.name);
  event.result = succeeded ? 1 : 0;
  event.lastError = error;
  event.timeMs = machine.Clock().NowMs();
  machine.Trace().Record(std::move(event));
}

}  // namespace
}  // namespace sim

namespace os {

using sim::Machine;
using Kind = Machine::HandleObject::Kind;

// Like the other calls here, this asks for an injected fault before looking at its arguments, so a
// scripted failure wins even when the arguments are invalid too.
SC_HANDLE OpenSCManagerW(const WCHAR* machineName, const WCHAR* databaseName, DWORD desiredAccess) {
  if (auto error = sim::InjectedFault("OpenSCManagerW")) return sim::Fail<SC_HANDLE>(*error, nullptr);
  // Only this machine has a service control manager.
  if (!sim::ViewOf(machineName).empty()) return sim::Fail<SC_HANDLE>(sim::kErrorRpcServerUnavailable, nullptr);
  if (databaseName != nullptr && !sim::NamesEqual(sim::ViewOf(databaseName), sim::kActiveDatabase)) {
    return sim::Fail<SC_HANDLE>(sim::kErrorDatabaseDoesNotExist, nullptr);
  }
  // The handle object is handed over to the machine's handle table, and the value the table
  // returns is cast to the API's handle type. The stored access is what CreateServiceW reads
  // later.
  auto object = std::make_unique<Machine::HandleObject>();
  object->kind = Kind::ServiceManager;
  object->access = desiredAccess | sim::kScManagerConnect;
  return reinterpret_cast<SC_HANDLE>(sim::CurrentMachine().AddHandle(std::move(object)));
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, const WCHAR* serviceName, DWORD desiredAccess) {
  if (auto error = sim::InjectedFault("OpenServiceW")) return sim::Fail<SC_HANDLE>(*error, nullptr);
  if (sim::LookupObject(manager, Kind::ServiceManager) == nullptr) {
    return sim::Fail<SC_HANDLE>(ERROR_INVALID_HANDLE, nullptr);
  }
  // An empty name is refused as invalid before the lookup, so it is not reported as a service that
  // does not exist.
  if (serviceName == nullptr || *serviceName == 0) return sim::Fail<SC_HANDLE>(ERROR_INVALID_NAME, nullptr);
  Machine& machine = sim::CurrentMachine();
  const sim::ServiceRecord* service = machine.FindService(sim::ViewOf(serviceName));
  if (service == nullptr) return sim::Fail<SC_HANDLE>(ERROR_SERVICE_DOES_NOT_EXIST, nullptr);
  auto object = std::make_unique<Machine::HandleObject>();
  object->kind = Kind::Service;
  // The requested access is stored without being judged here. It takes effect in the later calls,
  // which test their own bit: a handle opened with SERVICE_QUERY_STATUS alone can be queried, but
  // StartServiceW refuses it.
  object->access = desiredAccess;
  object->serviceName = service->name;
  return reinterpret_cast<SC_HANDLE>(machine.AddHandle(std::move(object)));
}

SC_HANDLE CreateServiceW(SC_HANDLE manager, const WCHAR* serviceName, const WCHAR* displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, const WCHAR* binaryPathName) {
  if (auto error = sim::InjectedFault("CreateServiceW")) return sim::Fail<SC_HANDLE>(*error, nullptr);
  Machine::HandleObject* managerObject = sim::LookupObject(manager, Kind::ServiceManager);
  if (managerObject == nullptr) return sim::Fail<SC_HANDLE>(ERROR_INVALID_HANDLE, nullptr);
  if (!(managerObject->access & (sim::kScManagerCreateService | SC_MANAGER_ALL_ACCESS))) {
    return sim::Fail<SC_HANDLE>(ERROR_ACCESS_DENIED, nullptr);
  }
  // Name and binary path are both mandatory, since the name forms the registry key and the path
  // becomes ImagePath. The display name may be null and then falls back to the service name.
  if (serviceName == nullptr || *serviceName == 0 || binaryPathName == nullptr || *binaryPathName == 0) {
    return sim::Fail<SC_HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
  }
  Machine& machine = sim::CurrentMachine();
  // Names must stay unique because handles find their service by name alone; with two records of
  // one name, a handle could not tell them apart.
  if (machine.FindService(sim::ViewOf(serviceName)) != nullptr)
    return sim::Fail<SC_HANDLE>(ERROR_SERVICE_EXISTS, nullptr);
  sim::ServiceRecord service;
  service.name = std::u16string(sim::ViewOf(serviceName));
  service.displayName = displayName != nullptr ? std::u16string(sim::ViewOf(displayName)) : service.name;
  service.serviceType = serviceType;
  service.startType = startType;
  service.binaryPath = std::u16string(sim::ViewOf(binaryPathName));
  // The service control manager keeps its database in the registry.
  const std::u16string key = sim::kServicesKey + service.name;
  machine.Registry().SetDword(key, u"Type", serviceType);
  machine.Registry().SetDword(key, u"Start", startType);
  // The error control value goes to the registry only; the in-memory record is not given it.
  machine.Registry().SetDword(key, u"ErrorControl", errorControl);
  machine.Registry().SetString(key, u"ImagePath", service.binaryPath);
  machine.Registry().SetString(key, u"DisplayName", service.displayName);
  sim::TraceService("service_create", service, true, 0);
  // The record is copied into the list, not moved, because its name is needed again below for the
  // handle.
  machine.Services().push_back(service);
  auto object = std::make_unique<Machine::HandleObject>();
  object->kind = Kind::Service;
  object->access = desiredAccess;
  object->serviceName = service.name;
  return reinterpret_cast<SC_HANDLE>(machine.AddHandle(std::move(object)));
}

// Starting only flips the running flag. The checks run in order: a live service, start access, not
// already running, then the record's own start error. The two last refusals are traced; a bad
// handle or missing access is not.
BOOL StartServiceW(SC_HANDLE service, DWORD argc, const WCHAR** argv) {
  (void)argc;
  (void)argv;
  if (auto error = sim::InjectedFault("StartServiceW")) return sim::Fail<BOOL>(*error, 0);
  Machine::HandleObject* object = nullptr;
  sim::ServiceRecord* record = sim::ServiceOf(service, &object);
  if (record == nullptr) return 0;
  if (!(object->access & SERVICE_START)) return sim::Fail<BOOL>(ERROR_ACCESS_DENIED, 0);
  if (record->running) {
    sim::TraceService("service_start", *record, false, ERROR_SERVICE_ALREADY_RUNNING);
    return sim::Fail<BOOL>(ERROR_SERVICE_ALREADY_RUNNING, 0);
  }
  // A nonzero start error makes the service fail with that number while the field stays set, and
  // the running flag is left untouched.
  if (record->startError != 0) {
    sim::TraceService("service_start", *record, false, record->startError);
    return sim::Fail<BOOL>(record->startError, 0);
  }
  record->running = true;
  sim::TraceService("service_start", *record, true, 0);
  return 1;
}

// Stop is the one control handled. The status structure is required and is written only on
// success, after the flag is cleared, so it reports a stopped service that accepts no controls.
BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
  if (auto error = sim::InjectedFault("ControlService")) return sim::Fail<BOOL>(*error, 0);
  Machine::HandleObject* object = nullptr;
  sim::ServiceRecord* record = sim::ServiceOf(service, &object);
  if (record == nullptr) return 0;
  if (status == nullptr) return sim::Fail<BOOL>(ERROR_INVALID_PARAMETER, 0);
  if (control != SERVICE_CONTROL_STOP) return sim::Fail<BOOL>(sim::kErrorInvalidServiceControl, 0);
  if (!(object->access & SERVICE_STOP)) return sim::Fail<BOOL>(ERROR_ACCESS_DENIED, 0);
  if (!record->running) return sim::Fail<BOOL>(sim::kErrorServiceNotActive, 0);
  // Handles already open on a stopped driver's device stay usable until
  // they are closed; new opens fail.
  record->running = false;
  sim::TraceService("service_stop", *record, true, 0);
  sim::FillStatus(*record, status);
  return 1;
}

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
  if (auto error = sim::InjectedFault("QueryServiceStatus")) return sim::Fail<BOOL>(*error, 0);
  Machine::HandleObject* object = nullptr;
  sim::ServiceRecord* record = sim::ServiceOf(service, &object);
  if (record == nullptr) return 0;
  if (status == nullptr) return sim::Fail<BOOL>(ERROR_INVALID_PARAMETER, 0);
  if (!(object->access & SERVICE_QUERY_STATUS)) return sim::Fail<BOOL>(ERROR_ACCESS_DENIED, 0);
  sim::FillStatus(*record, status);
  return 1;
}

// Removes the service at once, running or not. Other handles to it stay in the table, but their
// next use finds no record and fails with kErrorServiceMarkedForDelete, unless a service of the
// same name has been created since.
BOOL DeleteService(SC_HANDLE service) {
  if (auto error = sim::InjectedFault("DeleteService")) return sim::Fail<BOOL>(*error, 0);
  Machine::HandleObject* object = nullptr;
  sim::ServiceRecord* record = sim::ServiceOf(service, &object);
  if (record == nullptr) return 0;
  if (!(object->access & sim::kServiceDelete)) return sim::Fail<BOOL>(ERROR_ACCESS_DENIED, 0);
  Machine& machine = sim::CurrentMachine();
  // The trace and the registry deletion both read the record, so they have to come before the
  // erase, which ends its life.
  sim::TraceService("service_delete", *record, true, 0);
  machine.Registry().DeleteKey(sim::kServicesKey + record->name);
  auto& services = machine.Services();
  // Matching by address picks exactly the record found above. The search cannot come up empty,
  // since that record is an element of this list.
  services.erase(std::find_if(services.begin(), services.end(),
                              [&](const sim::ServiceRecord& entry) { return &entry == record; }));
  return 1;
}

// Accepts both service and manager handles and refuses other kinds, such as a registry key handle.
// Closing drops the handle only; the service keeps its state.
BOOL CloseServiceHandle(SC_HANDLE handle) {
  if (auto error = sim::InjectedFault("CloseServiceHandle")) return sim::Fail<BOOL>(*error, 0);
  if (sim::LookupObject(handle, Kind::Service) == nullptr &&
      sim::LookupObject(handle, Kind::ServiceManager) == nullptr) {
    return sim::Fail<BOOL>(ERROR_INVALID_HANDLE, 0);
  }
  sim::CurrentMachine().RemoveHandle(reinterpret_cast<HANDLE>(handle));
  return 1;
}

}  // namespace os
