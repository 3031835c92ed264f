/*
 * Runs the kernel-mode device model as a Windows service for the tests and talks to it through
 * device control requests. InstallAndStart registers and starts the driver and ends by opening the
 * one control handle, which the configuration, clock and frame log requests share. A machine
 * record is a byte vector that callers edit in place through Header and Entry and then send with
 * Configure. UseDriverClockForSleep redirects the library's sleeps and waits to the driver's
 * clock, and the slept total is kept here. Stop leaves the service registered, while StopAndRemove
 * also deletes it.
 */
#include "tests/windows/kernel_model_harness.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "driver/model_bridge.h"
#include "platform/win32/system_calls.h"

namespace kernel_model {
namespace {

// Header and Entry lay the driver_config structures over these bytes, so the included data must
// match their layout.
constexpr uint8_t kDefaultMachineRecord[] = {
#include "driver/default_machine_record.inc"
};

// A fresh prefix may still be starting its services when the tier begins.
constexpr DWORD kStartAttempts = 120;
// 120 attempts at 500 ms give about 60 seconds for starting, and the wait for the running state
// has the same allowance again.
constexpr DWORD kStartRetryMs = 500;
// Right after the first driver of a fresh prefix starts, Wine's service
// manager answers some look-ups of the new service with
// ERROR_SERVICE_DOES_NOT_EXIST for a while; the tests begin once it has
// found the service this many times in a row.
constexpr DWORD kSettledLookups = 10;
// At most 120 * 5 = 600 look-ups at 100 ms, about 60 seconds; the best case takes ten, about one
// second.
constexpr DWORD kLookupIntervalMs = 100;

// Waits until the service manager finds the service steadily.
bool WaitUntilSettled(SC_HANDLE manager) {
  DWORD inARow = 0;
  for (DWORD attempt = 0; attempt < kStartAttempts * 5 && inARow < kSettledLookups; ++attempt) {
    SC_HANDLE service = ::OpenServiceW(manager, kServiceName, SERVICE_QUERY_STATUS);
    if (service == nullptr)
      std::fprintf(stderr, "kernel model: OpenServiceW failed with error %lu\n", ::GetLastError());
    // One miss starts the count again: nine hits and a miss lead back to zero, not to nine.
    inARow = service != nullptr ? inARow + 1 : 0;
    if (service != nullptr) ::CloseServiceHandle(service);
    ::Sleep(kLookupIntervalMs);
  }
  // The loop also ends when the attempts run out, so the count has to be checked once more.
  return inARow >= kSettledLookups;
}

// INVALID_HANDLE_VALUE means that no handle is open; Running reports just this.
HANDLE g_control = INVALID_HANDLE_VALUE;
uint64_t g_sleptMs = 0;

std::wstring DriverPath() {
  wchar_t fromEnvironment[MAX_PATH];
  DWORD length = ::GetEnvironmentVariableW(L"LANORIC_DRIVER", fromEnvironment, MAX_PATH);
  // The length is 0 when the variable is unset or empty, and the needed size when the value does
  // not fit; in both cases the driver is looked for beside the program instead.
  if (length > 0 && length < MAX_PATH) return fromEnvironment;
  wchar_t program[MAX_PATH];
  length = ::GetModuleFileNameW(nullptr, program, MAX_PATH);
  std::wstring path(program, length);
  // Adding 1 keeps the separator. If there is none, npos + 1 wraps to 0, the folder part is empty
  // and the bare file name remains.
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"lanoric_nic.sys";
}

std::string Failed(const char* what, DWORD error) {
  return std::string(what) + " failed with error " + std::to_string(error);
}

// The harness's own handle, opened once the service runs; requests to the
// driver's clock and configuration go through it.
HANDLE Control() {
  // A failed open leaves the value invalid, so the next request tries again. A request made after
  // CloseControl opens the handle anew in the same way.
  if (g_control == INVALID_HANDLE_VALUE) {
    g_control = ::CreateFileW(kProtocolDevice, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  return g_control;
}

void CloseControl() {
  if (g_control != INVALID_HANDLE_VALUE) ::CloseHandle(g_control);
  // Marks the handle as closed, so a second call does nothing and Control can reopen it.
  g_control = INVALID_HANDLE_VALUE;
}

// Returns without real waiting: the time is added to the slept total and passes on the driver's
// clock.
void WINAPI DriverClockSleep(DWORD milliseconds) {
  g_sleptMs += milliseconds;
  AdvanceClock(milliseconds);
}

// The library's waits: the time-out passes on the driver's clock event by
// event, as the simulated machine's waits do, so a frame due within it ends
// the wait; then the wait itself is real (the completion crosses from the
// driver's host process), with the time-out as given.
DWORD WINAPI DriverClockWait(HANDLE object, DWORD milliseconds) {
  // A poll has no time to pass, and an endless wait has no time-out that could be run off on the
  // clock.
  if (milliseconds == 0 || milliseconds == INFINITE) return ::WaitForSingleObject(object, milliseconds);
  // Running with an allowance of 0 serves to learn the present driver time. If the driver does not
  // answer, the wait falls back to the real one.
  uint64_t start = RunToNextEvent(0);
  if (start == ~uint64_t{0}) return ::WaitForSingleObject(object, milliseconds);
  uint64_t now = start;
  // Each round allows only what is left of the time-out. With a time-out of 100, a start at 1000
  // and an event at 1030, 70 remain; if the next call still returns 1030, the clock is advanced by
  // those 70 to 1100.
  while (::WaitForSingleObject(object, 0) == WAIT_TIMEOUT && now - start < milliseconds) {
    const uint64_t moved = RunToNextEvent(static_cast<DWORD>(milliseconds - (now - start)));
    if (moved == ~uint64_t{0} || moved == now) {
      // Nothing more comes within the time-out: it passes on the clock.
      AdvanceClock(static_cast<DWORD>(milliseconds - (now - start)));
      break;
    }
    now = moved;
  }
  return ::WaitForSingleObject(object, milliseconds);
}

}  // namespace

// Returns an empty string on success, otherwise the reason as text. Each later stage runs only
// while that string is still empty, so the first failure is the one reported.
std::string InstallAndStart() {
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return Failed("OpenSCManagerW", ::GetLastError());
  const std::wstring path = DriverPath();
  // Checked before the service is created, so a missing driver file gets a plain message and
  // leaves no service behind.
  if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    ::CloseServiceHandle(manager);
    return "the driver lanoric_nic.sys is not next to the test program";
  }
  SC_HANDLE service = ::CreateServiceW(manager, kServiceName, kServiceName, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr,
                                       nullptr, nullptr, nullptr);
  if (service == nullptr && ::GetLastError() == ERROR_SERVICE_EXISTS) {
    // A service of that name left by someone else: point it at this driver.
    service = ::OpenServiceW(manager, kServiceName, SERVICE_ALL_ACCESS);
    if (service != nullptr &&
        !::ChangeServiceConfigW(service, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
      // Read before the handles are closed, because those calls may change the last error.
      const DWORD error = ::GetLastError();
      ::CloseServiceHandle(service);
      ::CloseServiceHandle(manager);
      return Failed("ChangeServiceConfigW", error);
    }
  }
  if (service == nullptr) {
    const DWORD error = ::GetLastError();
    ::CloseServiceHandle(manager);
    return Failed("CreateServiceW", error);
  }
  std::string result;
  const DWORD started = ::GetTickCount();
  // The loop has no condition of its own: it ends on a successful start, on an error that is not
  // transient, or at the last attempt (attempt 119, since counting starts at 0). A service already
  // running counts as started.
  for (DWORD attempt = 0;; ++attempt) {
    if (::StartServiceW(service, 0, nullptr) || ::GetLastError() == ERROR_SERVICE_ALREADY_RUNNING) break;
    const DWORD error = ::GetLastError();
    std::fprintf(stderr, "kernel model: StartServiceW failed with error %lu after %lu ms; retrying\n", error,
                 ::GetTickCount() - started);
    // The service database is locked while the prefix's services start, and
    // the first driver host of a prefix can take longer than a start may.
    const bool transient = error == ERROR_SERVICE_DATABASE_LOCKED || error == ERROR_SERVICE_REQUEST_TIMEOUT;
    if (!transient || attempt + 1 == kStartAttempts) {
      result = Failed("StartServiceW", error);
      break;
    }
    ::Sleep(kStartRetryMs);
  }
  if (result.empty()) {
    // Zeroed, so that if every query fails the state cannot pass for SERVICE_RUNNING. The wait is
    // needed because StartServiceW can return while the service is still starting.
    SERVICE_STATUS status{};
    for (DWORD attempt = 0; attempt < kStartAttempts; ++attempt) {
      if (::QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_RUNNING) break;
      ::Sleep(kStartRetryMs);
    }
    if (status.dwCurrentState != SERVICE_RUNNING) result = "the service did not reach the running state";
  }
  if (result.empty() && !WaitUntilSettled(manager)) result = "the service manager does not find the service steadily";
  if (result.empty()) std::fprintf(stderr, "kernel model: running after %lu ms\n", ::GetTickCount() - started);
  ::CloseServiceHandle(service);
  ::CloseServiceHandle(manager);
  // Opened last, once the service is running and steadily found; from here on Running returns
  // true.
  if (result.empty() && Control() == INVALID_HANDLE_VALUE)
    result = Failed("CreateFileW on the driver", ::GetLastError());
  return result;
}

// Returns an empty string on success, as InstallAndStart does. The harness's handle is closed
// first, since an open handle to its device can keep a driver from unloading.
std::string Stop() {
  CloseControl();
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return Failed("OpenSCManagerW", ::GetLastError());
  SC_HANDLE service = ::OpenServiceW(manager, kServiceName, SERVICE_ALL_ACCESS);
  std::string result;
  if (service == nullptr) {
    result = Failed("OpenServiceW", ::GetLastError());
  } else {
    SERVICE_STATUS status{};
    if (!::ControlService(service, SERVICE_CONTROL_STOP, &status)) result = Failed("ControlService", ::GetLastError());
    // Polls only if the stop request was accepted; otherwise the error already in `result` is
    // returned without the long wait.
    for (DWORD attempt = 0; result.empty() && attempt < kStartAttempts; ++attempt) {
      if (::QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_STOPPED) break;
      ::Sleep(kStartRetryMs);
    }
    if (result.empty() && status.dwCurrentState != SERVICE_STOPPED) result = "the service did not stop";
    ::CloseServiceHandle(service);
  }
  ::CloseServiceHandle(manager);
  return result;
}

// Cleanup that reports no errors. The real sleep and wait go back first, because the driver-clock
// versions send requests, which would open the control handle again.
void StopAndRemove() {
  UseDriverClockForSleep(false);
  CloseControl();
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return;
  SC_HANDLE service = ::OpenServiceW(manager, kServiceName, SERVICE_ALL_ACCESS);
  if (service != nullptr) {
    SERVICE_STATUS status{};
    ::ControlService(service, SERVICE_CONTROL_STOP, &status);
    ::DeleteService(service);
    ::CloseServiceHandle(service);
  }
  ::CloseServiceHandle(manager);
}

// Tells whether the harness holds its handle; it does not ask the service manager.
bool Running() { return g_control != INVALID_HANDLE_VALUE; }

// A new copy each time, so one test's edits do not reach the next.
std::vector<uint8_t> DefaultRecord() {
  return std::vector<uint8_t>(std::begin(kDefaultMachineRecord), std::end(kDefaultMachineRecord));
}

// The reference points into the vector's storage and becomes invalid when the record is resized.
driver_config::RecordHeader& Header(std::vector<uint8_t>& record) {
  return *reinterpret_cast<driver_config::RecordHeader*>(record.data());
}

// Entries follow the header without gaps: entry 2 starts at the header size plus twice the entry
// size. The index is not checked here, so callers keep it below adapterCount.
driver_config::AdapterEntry& Entry(std::vector<uint8_t>& record, uint32_t index) {
  return *reinterpret_cast<driver_config::AdapterEntry*>(record.data() + sizeof(driver_config::RecordHeader) +
                                                         index * sizeof(driver_config::AdapterEntry));
}

// Sends the bytes without looking at them; accepting or refusing them is left to the driver. The
// result is a Windows error code, with ERROR_SUCCESS as 0.
DWORD ConfigureBytes(const void* bytes, DWORD length) {
  DWORD returned = 0;
  if (::DeviceIoControl(Control(), LANORIC_IOCTL_CONFIGURE, const_cast<void*>(bytes), length, nullptr, 0, &returned,
                        nullptr)) {
    return ERROR_SUCCESS;
  }
  return ::GetLastError();
}

DWORD Configure(const std::vector<uint8_t>& record) {
  return ConfigureBytes(record.data(), static_cast<DWORD>(record.size()));
}

// Returns the driver's time after the advance. All bits set means failure, which includes a reply
// of the wrong size.
uint64_t AdvanceClock(DWORD milliseconds) {
  uint64_t now = ~uint64_t{0};
  DWORD returned = 0;
  if (!::DeviceIoControl(Control(), LANORIC_IOCTL_ADVANCE_CLOCK, &milliseconds, sizeof milliseconds, &now, sizeof now,
                         &returned, nullptr) ||
      returned != sizeof now) {
    return ~uint64_t{0};
  }
  return now;
}

// Both calls are switched together, so that the library's sleeps and waits follow the same clock.
void UseDriverClockForSleep(bool on) {
  os::win32::SetSystemCall("Sleep", on ? reinterpret_cast<void*>(&DriverClockSleep) : nullptr);
  os::win32::SetSystemCall("WaitForSingleObject", on ? reinterpret_cast<void*>(&DriverClockWait) : nullptr);
}

bool AppendForeignFrames(std::vector<uint8_t>& record, const std::vector<driver_config::ForeignFrameEntry>& frames) {
  const uint32_t length = static_cast<uint32_t>(record.size());
  // The driver_config function writes into the buffer it is given, so the record is first grown to
  // the maximum. `length` keeps the old size, both to say where the record ends and to restore it.
  record.resize(driver_config::kMaxRecordBytes);
  const uint32_t total = driver_config::AppendForeignFrames(frames.data(), static_cast<uint32_t>(frames.size()),
                                                            record.data(), length, driver_config::kMaxRecordBytes);
  // A total of 0 means the frames were not added; the record then gets its old length back.
  record.resize(total != 0 ? total : length);
  return total != 0;
}

// Like AdvanceClock, but the time given is an upper limit: the clock may stop earlier, at an
// event. The result is the time reached, or all bits set on failure.
uint64_t RunToNextEvent(DWORD milliseconds) {
  uint64_t now = ~uint64_t{0};
  DWORD returned = 0;
  if (!::DeviceIoControl(Control(), LANORIC_IOCTL_RUN_TO_EVENT, &milliseconds, sizeof milliseconds, &now, sizeof now,
                         &returned, nullptr) ||
      returned != sizeof now) {
    return ~uint64_t{0};
  }
  return now;
}

// Reads one record per request until a request fails or returns another size. `lost` is added to
// and not set, so the caller starts it at zero; null skips the count.
std::vector<LanoricFrameLogRecord> TakeFrameLog(uint32_t* lost) {
  std::vector<LanoricFrameLogRecord> frames;
  auto record = std::make_unique<LanoricFrameLogRecord>();
  DWORD returned = 0;
  while (::DeviceIoControl(Control(), LANORIC_IOCTL_FRAME_LOG, nullptr, 0, record.get(), sizeof *record, &returned,
                           nullptr) &&
         returned == sizeof *record) {
    if (lost != nullptr) *lost += record->lostBefore;
    frames.push_back(*record);
  }
  return frames;
}

// Counts time asked for through the redirected Sleep; time passed in DriverClockWait is not
// included.
uint64_t SleptMs() { return g_sleptMs; }
void ResetSleptMs() { g_sleptMs = 0; }

}  // namespace kernel_model
