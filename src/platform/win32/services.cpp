// The service control manager.
#include "platform/platform.h"

// Windows headers after our own declarations (see windows_headers.h).
#include "platform/win32/conversions.h"
#include "platform/win32/system_call_table.h"
#include "platform/win32/windows_headers.h"

namespace os {

using namespace os::win32;

// Opens the service manager, then opens or creates services through it and starts, controls,
// queries or deletes them. The manager and service handles are both closed with
// CloseServiceHandle. Opening or creating returns null on failure, with the reason in the last
// error.
SC_HANDLE OpenSCManagerW(const WCHAR* machineName, const WCHAR* databaseName, DWORD desiredAccess) {
  return OurService(LANORIC_WIN32_CALL(OpenSCManagerW)(Wide(machineName), Wide(databaseName), desiredAccess));
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, const WCHAR* serviceName, DWORD desiredAccess) {
  return OurService(LANORIC_WIN32_CALL(OpenServiceW)(Win(manager), Wide(serviceName), desiredAccess));
}

// No load-order group, tag, dependencies or account: the service runs as
// LocalSystem, as a kernel driver does.
SC_HANDLE CreateServiceW(SC_HANDLE manager, const WCHAR* serviceName, const WCHAR* displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, const WCHAR* binaryPathName) {
  // The five nulls are the load-order group, tag, dependencies, account and password, in that
  // order.
  return OurService(LANORIC_WIN32_CALL(CreateServiceW)(
      Win(manager), Wide(serviceName), Wide(displayName), desiredAccess, serviceType, startType, errorControl,
      Wide(binaryPathName), nullptr, nullptr, nullptr, nullptr, nullptr));
}

BOOL StartServiceW(SC_HANDLE service, DWORD argc, const WCHAR** argv) {
  // Wide takes a single string, so the array of pointers is cast as a whole.
  return LANORIC_WIN32_CALL(StartServiceW)(Win(service), argc, reinterpret_cast<LPCWSTR*>(argv));
}

// A successful stop request may leave the service still stopping; QueryServiceStatus shows when it
// has stopped.
BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
  return LANORIC_WIN32_CALL(ControlService)(Win(service), control, Win(status));
}

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
  return LANORIC_WIN32_CALL(QueryServiceStatus)(Win(service), Win(status));
}

// Only marks the service for deletion; it goes once it has stopped and its open handles are
// closed.
BOOL DeleteService(SC_HANDLE service) { return LANORIC_WIN32_CALL(DeleteService)(Win(service)); }

BOOL CloseServiceHandle(SC_HANDLE handle) { return LANORIC_WIN32_CALL(CloseServiceHandle)(Win(handle)); }

}  // namespace os
