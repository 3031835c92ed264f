// The kernel-mode device model under Wine: installs lanoric_nic.sys as the
// protocol driver's kernel service, starts it, configures the machine it
// models and moves its clock.
//
// The library's own Sleep goes to the driver's clock (through the Win32
// backend's system-call table), so its fixed waits cost nothing; waits with
// time-outs on overlapped I/O stay real.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "driver/config_record.h"
#include "driver/model_bridge.h"

namespace kernel_model {

// The service the driver is installed as: the protocol driver's name of the
// generation Wine reports (10.0).
inline constexpr wchar_t kServiceName[] = L"KwNdPt640";
inline constexpr wchar_t kProtocolDevice[] = L"\\\\.\\KwNdPt640";

// Installs and starts the driver (lanoric_nic.sys next to this program, or
// where LANORIC_DRIVER points). Empty on success, else what failed.
std::string InstallAndStart();
// Stops the service and waits until it has stopped; empty on success.
std::string Stop();
// Stops the service and removes it.
void StopAndRemove();
bool Running();

// The built-in default machine's record, as the driver keeps it.
std::vector<uint8_t> DefaultRecord();
// Entry `index` of a record.
driver_config::AdapterEntry& Entry(std::vector<uint8_t>& record, uint32_t index);
driver_config::RecordHeader& Header(std::vector<uint8_t>& record);

// Sends a configuration request; the Win32 error (0 = done). The library
// must hold no handle on the driver then.
DWORD Configure(const std::vector<uint8_t>& record);
// Sends raw bytes as a configuration request.
DWORD ConfigureBytes(const void* bytes, DWORD length);

// Moves the driver's clock on; its time afterwards (~0 on failure).
uint64_t AdvanceClock(DWORD milliseconds);

// Appends foreign frames to a record (without frames yet); false when they
// do not fit it.
bool AppendForeignFrames(std::vector<uint8_t>& record, const std::vector<driver_config::ForeignFrameEntry>& frames);

// Moves the driver's clock on to the model's next event when it comes
// within `milliseconds`; the driver's time afterwards (~0 on failure).
uint64_t RunToNextEvent(DWORD milliseconds);

// Takes the frames the model moved since the last call, oldest first;
// `lost` (optional) adds the entries the driver's log had to drop.
std::vector<LanoricFrameLogRecord> TakeFrameLog(uint32_t* lost = nullptr);

// Points the library's Sleep at the driver's clock, or back at Windows.
// With it, the library's waits on its overlapped requests first run the
// driver's clock on through the model's events within their time-out (a
// frame arriving ends a wait as on the simulated machine), and then wait
// for real.
void UseDriverClockForSleep(bool on);
// Milliseconds the library slept on the driver's clock since the last reset.
uint64_t SleptMs();
void ResetSleptMs();

}  // namespace kernel_model
