// The C functions of model_bridge.h over the device model. Freestanding, like
// the model: it is linked into the kernel-mode driver.
#include "driver/model_bridge.h"

#include "driver/config_record.h"
#include "sim/nic/bytes.h"
#include "sim/nic/device_model.h"

namespace {

// The built-in default machine, as its configuration record.
constexpr uint8_t kDefaultMachineRecord[] = {
#include "driver/default_machine_record.inc"
};

// LanoricNextFrameLogEntry copies the event with a plain cast, so renumbering either side has to
// stop the build here.
static_assert(static_cast<uint32_t>(nic::FrameEvent::Sent) == LANORIC_FRAME_SENT &&
                  static_cast<uint32_t>(nic::FrameEvent::Received) == LANORIC_FRAME_RECEIVED &&
                  static_cast<uint32_t>(nic::FrameEvent::Filtered) == LANORIC_FRAME_FILTERED &&
                  static_cast<uint32_t>(nic::FrameEvent::Lost) == LANORIC_FRAME_LOST,
              "the frame log record keeps the model's event numbers");
static_assert(nic::kFrameLogBytes == LANORIC_FRAME_BYTES, "a logged frame fits the record");

// What the driver keeps beside the model.
struct DriverModel {
  // This struct lives in raw storage the caller allocates, and no constructor runs for it:
  // LanoricModelStart zero-fills it and ConfigureFrom sets it up, so a new member must be valid
  // from zero bytes.
  nic::DeviceModel model;
  // When set, the driver's UpdateTime leaves out the system clock, and the model's time moves by
  // clock requests alone.
  bool virtualClock;
  bool miniportDosNames;
};

// The cast is unchecked: storage must be the block LanoricModelStart has filled.
DriverModel& Of(void* storage) { return *static_cast<DriverModel*>(storage); }
const DriverModel& Of(const void* storage) { return *static_cast<const DriverModel*>(storage); }

// Win32 errors the model answers with, and the NT status that reaches the
// caller as each of them.
struct StatusMapping {
  uint32_t win32Error;
  uint32_t ntStatus;
};
// Searched from the top, so the first row for an error wins. The kOk row is needed: without it
// success would fall through to the Win32 facility value, which is a failure status.
constexpr StatusMapping kStatusMappings[] = {
    {nic::kOk, 0x00000000u},                            // STATUS_SUCCESS
    {nic::kErrorInvalidFunction, 0xC0000010u},          // STATUS_INVALID_DEVICE_REQUEST
    {nic::kErrorFileNotFound, 0xC0000034u},             // STATUS_OBJECT_NAME_NOT_FOUND
    {nic::kErrorInvalidHandle, 0xC0000008u},            // STATUS_INVALID_HANDLE
    {win32_error::kErrorNotEnoughMemory, 0xC0000017u},  // STATUS_NO_MEMORY
    {nic::kErrorGenFailure, 0xC0000001u},               // STATUS_UNSUCCESSFUL
    {nic::kErrorNotSupported, 0xC00000BBu},             // STATUS_NOT_SUPPORTED
    {nic::kErrorInvalidParameter, 0xC000000Du},         // STATUS_INVALID_PARAMETER
    {nic::kErrorInsufficientBuffer, 0xC0000023u},       // STATUS_BUFFER_TOO_SMALL
    {nic::kErrorNoMoreItems, 0x8000001Au},              // STATUS_NO_MORE_ENTRIES
    {nic::kErrorOperationAborted, 0xC0000120u},         // STATUS_CANCELLED
    {win32_error::kErrorIoPending, 0x00000103u},        // STATUS_PENDING
    {nic::kErrorDeviceNotConnected, 0xC000009Du},       // STATUS_DEVICE_NOT_CONNECTED
    {nic::kErrorNoSystemResources, 0xC000009Au},        // STATUS_INSUFFICIENT_RESOURCES
    {nic::kErrorInvalidUserBuffer, 0xC00000E8u},        // STATUS_INVALID_USER_BUFFER
};
// Other errors travel as NT status values of the Win32 facility, which the
// system maps back to the error itself.
constexpr uint32_t kWin32FacilityError = 0xC0070000u;
constexpr uint32_t kWin32ErrorMask = 0xFFFFu;

// Shared by the first start and by later configurations. nic::Configure comes first because the
// loop below reads the adapters and the adapter count of the new machine.
void ConfigureFrom(DriverModel& driver, const nic::DriverConfig& config, const driver_config::Options& options) {
  nic::Configure(driver.model, config);
  driver.virtualClock = options.virtualClock;
  driver.miniportDosNames = options.miniportDosNames;
  // Each port's wire starts as the host would lay it: an initiating partner
  // begins its delay now.
  for (uint32_t i = 0; i < driver.model.driverConfig.adapterCount; ++i) {
    // Passes the wire the port is already configured with; the call is made for the start of the
    // delay, not to change the setting. Slots without an installed adapter are skipped.
    if (driver.model.adapters[i].installed) nic::SetWire(driver.model, i, driver.model.adapters[i].config.wire);
  }
}

// The record's foreign frames go on their way, timed from now. The record
// decoded, so each fits the model's queue of arriving frames.
uint32_t SendForeignFrames(DriverModel& driver, const uint8_t* record, const driver_config::Options& options) {
  for (uint32_t i = 0; i < options.foreignFrameCount; ++i) {
    // Static: an entry is as large as a frame, too large for a kernel stack
    // frame; the glue serialises every call.
    static driver_config::ForeignFrameEntry frame;
    if (!driver_config::ForeignFrameAt(record, options, i, &frame)) return nic::kErrorInvalidParameter;
    // atMs is an offset, not a point in time: at nowMs 5000, a frame with atMs 20 is due at 5020.
    const uint32_t error =
        nic::DeliverFrame(driver.model, frame.adapter, frame.bytes, frame.length, driver.model.nowMs + frame.atMs);
    if (error != nic::kOk) return error;
  }
  return nic::kOk;
}

}  // namespace

extern "C" {

uint32_t LanoricModelBytes(void) { return sizeof(DriverModel); }
// The driver allocates one scratch block at load and reuses it for each decoded configuration,
// which keeps a DriverConfig off the kernel stack.
uint32_t LanoricConfigScratchBytes(void) { return sizeof(nic::DriverConfig); }

uint32_t LanoricModelStart(void* storage, uint32_t osMajorVersion, void* scratch) {
  // Pool memory arrives with arbitrary contents, so everything is cleared before the first
  // configuration reads or sets any of it.
  nic::FillBytes(static_cast<uint8_t*>(storage), 0, sizeof(DriverModel));
  auto* config = static_cast<nic::DriverConfig*>(scratch);
  driver_config::Options options{};
  const uint32_t error =
      driver_config::DecodeRecord(kDefaultMachineRecord, sizeof kDefaultMachineRecord, config, &options);
  if (error != nic::kOk) return error;
  // The library lays out its OID requests by the system it runs on.
  config->oidRequestHasPortNumber = osMajorVersion > 5;
  // The port number choice above must fall between DecodeRecord, which fills config, and this
  // call, which hands it to the model. Major version 5 gives false, 6 gives true.
  ConfigureFrom(Of(storage), *config, options);
  return nic::kOk;
}

uint32_t LanoricModelConfigure(void* model, const uint8_t* record, uint32_t length, void* scratch) {
  auto* config = static_cast<nic::DriverConfig*>(scratch);
  driver_config::Options options{};
  const uint32_t error = driver_config::DecodeRecord(record, length, config, &options);
  // Decoding goes into scratch only, so a record refused here leaves the running machine as it
  // was.
  if (error != nic::kOk) return error;
  ConfigureFrom(Of(model), *config, options);
  // The frames are decoded from the raw record, not from config, so record must stay readable
  // until this returns. It runs last because the frames enter the new machine.
  return SendForeignFrames(Of(model), record, options);
}

// The driver takes a value of all ones as no event pending and compares any other with
// LanoricModelTime, so both are on the same millisecond clock.
uint64_t LanoricModelNextEvent(const void* model) { return nic::NextEventMs(Of(model).model); }

int LanoricNextFrameLogEntry(void* model, LanoricFrameLogRecord* record) {
  // Static for the same reason as above.
  static nic::FrameLogEntry entry;
  // The null test comes first, so a call without a record takes no entry out of the log.
  if (record == nullptr || !nic::NextFrameLogEntry(Of(model).model, &entry)) return 0;
  // The driver hands the whole record to its caller, so the bytes behind a short frame must be
  // zero and not leftovers. It also leaves lostBefore at 0 for the driver to fill in.
  nic::FillBytes(reinterpret_cast<uint8_t*>(record), 0, sizeof *record);
  record->adapter = entry.adapter;
  record->event = static_cast<uint32_t>(entry.event);
  record->route = static_cast<uint32_t>(entry.route);
  record->peer = entry.peer;
  record->atMs = entry.atMs;
  record->length = entry.length <= LANORIC_FRAME_BYTES ? entry.length : LANORIC_FRAME_BYTES;
  nic::MoveBytes(record->bytes, entry.bytes, record->length);
  return 1;
}

uint32_t LanoricFrameLogOverflow(void* model) {
  nic::ProtocolIo& io = Of(model).model.io;
  // Saturates instead of truncating: a count of 0x100000005 reports 0xFFFFFFFF, where a bare cast
  // would report 5. Reading also resets the counter, so the driver adds each result to its own
  // total.
  const uint32_t lost = io.logOverflow > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(io.logOverflow);
  io.logOverflow = 0;
  return lost;
}

int LanoricModelVirtualClock(const void* model) { return Of(model).virtualClock ? 1 : 0; }
int LanoricModelMiniportDosNames(const void* model) { return Of(model).miniportDosNames ? 1 : 0; }
// nowMs is the absolute model time, not a step. Moving it can finish waiting reads, so the caller
// should drain LanoricNextCompletion afterwards.
void LanoricModelSetTime(void* model, uint64_t nowMs) { nic::AdvanceTime(Of(model).model, nowMs); }
uint64_t LanoricModelTime(const void* model) { return Of(model).model.nowMs; }

// A negative result means no instance was opened. The driver stores the instance plus one in the
// file object and subtracts it again in InstanceOf.
int32_t LanoricProtocolOpen(void* model) { return nic::ProtocolOpen(Of(model).model); }
void LanoricProtocolClose(void* model, int32_t instance) { nic::ProtocolClose(Of(model).model, instance); }

// The driver passes its one system buffer as both in and out, so input must be read before output
// overwrites it.
uint32_t LanoricProtocolControl(void* model, int32_t instance, uint32_t code, const uint8_t* in, uint32_t inLength,
                                uint8_t* out, uint32_t outLength, uint32_t* bytesReturned) {
  return nic::ProtocolDeviceControl(Of(model).model, instance, code, in, inLength, out, outLength, bytesReturned);
}

// On 0 the model holds token and buffer until the request comes back through
// LanoricNextCompletion, and both must stay valid that long. On an error nothing was queued and
// the caller completes the request itself.
uint32_t LanoricProtocolRead(void* model, int32_t instance, void* token, uint8_t* buffer, uint32_t length) {
  return nic::ProtocolRead(Of(model).model, instance, token, buffer, length);
}
uint32_t LanoricProtocolWrite(void* model, int32_t instance, void* token, const uint8_t* frame, uint32_t length) {
  return nic::ProtocolWrite(Of(model).model, instance, token, frame, length);
}
// A request cancelled here is still handed back through LanoricNextCompletion, which is why the
// driver's cancel routine takes completions right after this call.
int LanoricProtocolCancelRequest(void* model, int32_t instance, void* token) {
  return nic::ProtocolCancelRequest(Of(model).model, instance, token) ? 1 : 0;
}
uint32_t LanoricProtocolCancelAll(void* model, int32_t instance) {
  return nic::ProtocolCancel(Of(model).model, instance);
}

// Hands out one finished request per call and returns 0, with the outputs untouched, when none is
// left. The error is a Win32 number that the driver converts with LanoricNtStatusOf.
int LanoricNextCompletion(void* model, void** token, uint32_t* error, uint32_t* bytes) {
  nic::IoCompletion completion{};
  if (!nic::NextCompletion(Of(model).model, &completion)) return 0;
  *token = completion.token;
  *error = completion.error;
  *bytes = completion.bytes;
  return 1;
}

// Counts slots, including those without an installed adapter; LanoricAdapterGuid returns 0 for
// these.
uint32_t LanoricAdapterSlots(const void* model) { return Of(model).model.driverConfig.adapterCount; }

int LanoricAdapterGuid(const void* model, uint32_t slot, uint16_t* guid, uint32_t units) {
  const nic::DeviceModel& devices = Of(model).model;
  if (slot >= devices.driverConfig.adapterCount || units == 0) return 0;
  const nic::AdapterState& state = devices.adapters[slot];
  if (!state.installed) return 0;
  // "\DEVICE\{GUID}": the GUID starts at the first brace.
  const char16_t* name = state.config.deviceName;
  uint32_t start = 0;
  while (start < nic::kMaxNameUnits && name[start] != 0 && name[start] != u'{') ++start;
  // The length test must come first, since name[start] would lie past the array when no brace or
  // terminator was found. In "\DEVICE\{GUID}" the brace is at index 8.
  if (start == nic::kMaxNameUnits || name[start] != u'{') return 0;
  uint32_t length = 0;
  while (start + length < nic::kMaxNameUnits && name[start + length] != 0) ++length;
  // A name that does not fit is refused, not cut short. A GUID text of 38 units needs room for 39
  // with its terminator.
  if (length + 1 > units) return 0;
  for (uint32_t i = 0; i < length; ++i) guid[i] = static_cast<uint16_t>(name[start + i]);
  guid[length] = 0;
  return 1;
}

uint32_t LanoricMiniportQuery(void* model, const uint16_t* guid, const uint8_t* in, uint32_t inLength, uint8_t* out,
                              uint32_t outLength, uint32_t* bytesReturned) {
  nic::DeviceModel& devices = Of(model).model;
  *bytesReturned = 0;
  // The adapter is looked up by its text on each query, so a miniport device needs to keep only
  // the GUID it was created with.
  const int32_t adapter = nic::FindAdapterByGuid(devices, reinterpret_cast<const char16_t*>(guid));
  if (adapter < 0) return nic::kErrorFileNotFound;
  return nic::MiniportGlobalStatsQuery(devices, static_cast<uint32_t>(adapter), in, inLength, out, outLength,
                                       bytesReturned);
}

uint32_t LanoricNtStatusOf(uint32_t win32Error) {
  for (const StatusMapping& mapping : kStatusMappings) {
    if (mapping.win32Error == win32Error) return mapping.ntStatus;
  }
  // An error without a row keeps its low 16 bits: 5 becomes 0xC0070005.
  return kWin32FacilityError | (win32Error & kWin32ErrorMask);
}

int LanoricNtStatusEntry(uint32_t index, uint32_t* win32Error, uint32_t* ntStatus) {
  // Lets a caller walk the table from index 0 until the result is 0; the outputs are not written
  // then.
  if (index >= sizeof kStatusMappings / sizeof kStatusMappings[0]) return 0;
  *win32Error = kStatusMappings[index].win32Error;
  *ntStatus = kStatusMappings[index].ntStatus;
  return 1;
}

}  // extern "C"
