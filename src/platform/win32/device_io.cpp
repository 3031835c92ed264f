// Device I/O: handles, control requests, overlapped reads and writes, events
// and MS-DOS device names.
#include "platform/platform.h"

// Windows headers after our own declarations (see windows_headers.h).
#include "platform/win32/conversions.h"
#include "platform/win32/system_call_table.h"
#include "platform/win32/windows_headers.h"

namespace os {

using namespace os::win32;

// Opens files and devices and carries blocking or overlapped requests on them. The handle returned
// here, INVALID_HANDLE_VALUE rather than null on failure, serves the other calls until
// CloseHandle. An overlapped request that answers FALSE with ERROR_IO_PENDING is still running;
// the caller waits on its event and collects the outcome with GetOverlappedResult.
HANDLE CreateFileW(const WCHAR* fileName, DWORD desiredAccess, DWORD shareMode, void* securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
  return OurHandle(LANORIC_WIN32_CALL(CreateFileW)(Wide(fileName), desiredAccess, shareMode,
                                                   static_cast<LPSECURITY_ATTRIBUTES>(securityAttributes),
                                                   creationDisposition, flagsAndAttributes, Win(templateFile)));
}

BOOL CloseHandle(HANDLE handle) { return LANORIC_WIN32_CALL(CloseHandle)(Win(handle)); }

// The OVERLAPPED and the buffers are passed by address, so for an overlapped request they must
// stay alive until it has finished.
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, void* inBuffer, DWORD inBufferSize, void* outBuffer,
                     DWORD outBufferSize, DWORD* bytesReturned, OVERLAPPED* overlapped) {
  return LANORIC_WIN32_CALL(DeviceIoControl)(Win(device), ioControlCode, inBuffer, inBufferSize, outBuffer,
                                             outBufferSize, Win(bytesReturned), Win(overlapped));
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED* overlapped) {
  return LANORIC_WIN32_CALL(ReadFile)(Win(file), buffer, bytesToRead, Win(bytesRead), Win(overlapped));
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten, OVERLAPPED* overlapped) {
  return LANORIC_WIN32_CALL(WriteFile)(Win(file), buffer, bytesToWrite, Win(bytesWritten), Win(overlapped));
}

// With wait FALSE, a request still running gives FALSE and ERROR_IO_INCOMPLETE.
BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* bytesTransferred, BOOL wait) {
  return LANORIC_WIN32_CALL(GetOverlappedResult)(Win(file), Win(overlapped), Win(bytesTransferred), wait);
}

// Cancels only what the calling thread issued on this handle. Cancelled requests still complete,
// so their OVERLAPPED may not be released straight away.
BOOL CancelIo(HANDLE file) { return LANORIC_WIN32_CALL(CancelIo)(Win(file)); }

// Failure is null here, unlike CreateFileW. An event that already exists under the name is opened,
// and the two state flags are then ignored.
HANDLE CreateEventW(void* securityAttributes, BOOL manualReset, BOOL initialState, const WCHAR* name) {
  return OurHandle(LANORIC_WIN32_CALL(CreateEventW)(static_cast<LPSECURITY_ATTRIBUTES>(securityAttributes), manualReset,
                                                    initialState, Wide(name)));
}

BOOL SetEvent(HANDLE event) { return LANORIC_WIN32_CALL(SetEvent)(Win(event)); }

BOOL ResetEvent(HANDLE event) { return LANORIC_WIN32_CALL(ResetEvent)(Win(event)); }

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  return LANORIC_WIN32_CALL(WaitForSingleObject)(Win(object), milliseconds);
}

// A null deviceName lists all device names, each ending in a null, with one more null after the
// last. Zero means failure.
DWORD QueryDosDeviceW(const WCHAR* deviceName, WCHAR* targetPath, DWORD maxChars) {
  return LANORIC_WIN32_CALL(QueryDosDeviceW)(Wide(deviceName), Wide(targetPath), maxChars);
}

BOOL DefineDosDeviceW(DWORD flags, const WCHAR* deviceName, const WCHAR* targetPath) {
  return LANORIC_WIN32_CALL(DefineDosDeviceW)(flags, Wide(deviceName), Wide(targetPath));
}

}  // namespace os
