/*
 * Keeps one handle to the protocol driver in the process state and sends binding queries and OID
 * requests over it. OID requests go to the adapter selected with API_SetCurrAdaptIdx, which itself
 * closes and reopens the channel, so no code here may hold on to a handle across a selection. An
 * OID request is a single buffer with a header before the data; the answer comes back in that
 * buffer and is copied out from behind the header. The installation checks run over the same
 * channel and leave it closed once they have tried to open it.
 */
#include "channel/driver_channel.h"

#include <cstring>
#include <vector>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "channel/oid_request.h"
#include "channel/os_generation.h"
#include "util/byte_buffer.h"
#include "util/export_guard.h"
#include "util/process_state.h"
#include "util/registry_key.h"
#include "util/wide_string.h"

namespace lanoric {

namespace dc = driver_contract;

namespace {

constexpr char16_t kDiagEnableSignatureValue[] = u"DiagEnableSignature";
constexpr uint32_t kStatisticsCounterBytes = 8;
constexpr os::DWORD kProtocolServiceSettleMs = 100;

// Relies on each close in this file also resetting the stored handle to INVALID_HANDLE_VALUE.
bool ChannelOpen() { return State().protocolHandle != os::INVALID_HANDLE_VALUE; }

// A service control manager or service handle, closed when it goes.
class ServiceHandle {
 public:
  explicit ServiceHandle(os::SC_HANDLE handle) : handle_(handle) {}
  ~ServiceHandle() {
    if (handle_ != nullptr) os::CloseServiceHandle(handle_);
  }
  // A copy would close the same handle a second time.
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  explicit operator bool() const { return handle_ != nullptr; }
  os::SC_HANDLE Get() const { return handle_; }

 private:
  os::SC_HANDLE handle_;
};

bool IsStatisticsOid(uint32_t oid) { return oid == dc::kOidOctetsSent || oid == dc::kOidOctetsReceived; }

// On Vista and later the octet counters come from the NDIS statistics record.
int QueryStatisticsCounter(uint32_t oid, void* data, int length, uint32_t* bytesReturned) {
  // A shorter buffer is fine: 4 bytes receive the low half of the counter. With 12 bytes the copy
  // would run past the counter into whatever follows it in the record.
  if (static_cast<uint32_t>(length) > kStatisticsCounterBytes) return 0;
  // The driver returns the whole statistics record, so the request has room for all of it, however
  // few bytes the caller wants.
  OidRequestShape shape{dc::kOidRequestHeaderVista, dc::kNdisStatisticsQueryDataBytes + dc::kOidRequestHeaderVista};
  ByteBuffer request = BuildOidRequest(dc::OID_GEN_STATISTICS, nullptr, 0, shape);
  if (!request.Ok()) return 0;
  os::DWORD returned = 0;
  if (!SendOidRequest(dc::kIoctlQueryOid, request, &returned)) return 0;
  uint32_t counterOffset =
      oid == dc::kOidOctetsSent ? dc::kNdisStatisticsOutOctetsOffset : dc::kNdisStatisticsInOctetsOffset;
  CopyBytes(data, request.data() + shape.header + counterOffset, static_cast<size_t>(length));
  if (bytesReturned != nullptr) *bytesReturned = DataBytesReturned(returned, shape);
  return 1;
}

}  // namespace

// The registry value overrides the built-in default and is read again on each call, so a changed
// value counts from the next handshake. The 32-bit view makes 32-bit and 64-bit processes look at
// the same key.
uint32_t DiagEnableSignature() {
  RegistryKey key;
  if (key.Open(os::HKEY_LOCAL_MACHINE, kUtilitySettingsKey, os::KEY_READ | os::KEY_WOW64_32KEY) == os::ERROR_SUCCESS) {
    if (auto value = key.ReadDword(kDiagEnableSignatureValue)) return *value;
  }
  return dc::kDefaultDiagEnableSignature;
}

// Follows two offsets stored in the answer to their zero-terminated strings. An empty string is
// accepted. On failure the record may already hold a new device name, so callers must not use it.
bool ParseBindingRecord(const std::vector<uint8_t>& answer, uint32_t returnedBytes, BindingRecord* record) {
  // Bytes past the returned count are only the zeros of the cleared buffer; counting them would
  // let a cut-off string appear terminated.
  uint32_t limit = returnedBytes < answer.size() ? returnedBytes : static_cast<uint32_t>(answer.size());
  auto stringAt = [&](uint32_t offsetField, std::u16string* out) {
    if (offsetField + 4 > limit) return false;
    uint32_t offset = 0;
    std::memcpy(&offset, answer.data() + offsetField, 4);
    if (offset >= limit) return false;
    out->clear();
    // With a limit of 20 and an offset of 16, units are read at 16 and 18; if neither is zero, the
    // string is refused. The memcpy also copes with odd offsets.
    for (uint32_t at = offset; at + 2 <= limit; at += 2) {
      char16_t unit;
      std::memcpy(&unit, answer.data() + at, 2);
      if (unit == u'\0') return true;
      out->push_back(unit);
    }
    return false;  // no terminator inside the returned bytes
  };
  return stringAt(dc::kBindingDeviceNameOffsetField, &record->deviceName) &&
         stringAt(dc::kBindingDescriptionOffsetField, &record->description);
}

// The index goes in through the first four bytes of the buffer that then receives the answer, so
// answerBytes must be at least 4. Callers tell the end of the list from a failure by GetLastError,
// so nothing that could change it belongs after the DeviceIoControl call.
bool QueryBinding(uint32_t index, uint32_t answerBytes, std::vector<uint8_t>* answer, uint32_t* returnedBytes) {
  answer->assign(answerBytes, 0);
  std::memcpy(answer->data(), &index, sizeof index);
  os::DWORD returned = 0;
  bool ok = os::DeviceIoControl(State().protocolHandle, dc::kIoctlQueryBinding, answer->data(),
                                dc::kQueryBindingInputBytes, answer->data(), answerBytes, &returned, nullptr) != 0;
  *returnedBytes = returned;
  return ok;
}

// Selects each listed binding in turn, so the last one tried stays the current choice. The slot
// number is the binding index, so a skipped binding leaves its slot as it was and boundCount can
// be smaller than the highest slot used.
void WalkBindings() {
  ProcessState& state = State();
  state.boundCount = 0;
  std::vector<uint8_t> answer;
  // The table has a slot per binding index; bindings beyond it are not
  // listed.
  for (uint32_t index = 0; index < static_cast<uint32_t>(kAdapterSlots); ++index) {
    uint32_t returned = 0;
    if (!QueryBinding(index, dc::kQueryBindingOutputBytes, &answer, &returned)) {
      if (os::GetLastError() == os::ERROR_NO_MORE_ITEMS) return;
      continue;
    }
    BindingRecord record;
    if (!ParseBindingRecord(answer, returned, &record)) continue;
    // The slot gets the binding's name and its description together, so
    // that the selection below (which looks at both) sees this adapter and
    // not what an enumeration left in the slot.
    AdapterTable& table = state.adapterTable;
    CopyToSlot(table.deviceNames[index], kAdapterSlotUnits, record.deviceName + u"\n");
    CopyToSlot(table.descriptions[index], kAdapterSlotUnits, record.description);
    // This replaces the protocol handle; the next QueryBinding reads the new one from the state.
    // The result is ignored, so a binding counts even when it cannot be selected.
    API_SetCurrAdaptIdx(static_cast<int>(index));
    ++state.boundCount;
  }
}

}  // namespace lanoric

using namespace lanoric;

extern "C" {

int API_Open(void) {
  return GuardExport(0, [] {
    ProcessState& state = State();
    // Reopening replaces the earlier handle instead of leaking it.
    if (ChannelOpen()) {
      os::CloseHandle(state.protocolHandle);
      state.protocolHandle = os::INVALID_HANDLE_VALUE;
    }
    const DriverNames& names = NamesOf(CurrentDriverGeneration());
    os::HANDLE handle =
        os::CreateFileW(names.protocolDevice, os::GENERIC_READ | os::GENERIC_WRITE, 0, nullptr, os::OPEN_EXISTING,
                        os::FILE_ATTRIBUTE_NORMAL | os::FILE_FLAG_OVERLAPPED, nullptr);
    if (handle != os::INVALID_HANDLE_VALUE) {
      os::DWORD returned = 0;
      // The handle is stored only after the driver has completed this request; a failure here
      // counts as a failed open.
      if (!os::DeviceIoControl(handle, dc::kIoctlWaitForBindings, nullptr, 0, nullptr, 0, &returned, nullptr)) {
        os::CloseHandle(handle);
        handle = os::INVALID_HANDLE_VALUE;
      }
    }
    state.protocolHandle = handle;
    return handle != os::INVALID_HANDLE_VALUE ? 1 : 0;
  });
}

int API_Close(void) {
  return GuardExport(0, [] {
    ProcessState& state = State();
    if (ChannelOpen()) {
      os::CloseHandle(state.protocolHandle);
      state.protocolHandle = os::INVALID_HANDLE_VALUE;
    }
    return 1;
  });
}

// The channel still owns the returned handle: the next API_Open, API_Close or adapter selection
// closes it.
void* GetProtocolHandle(void) {
  return GuardExport<void*>(os::INVALID_HANDLE_VALUE, [] { return State().protocolHandle; });
}

int API_GetOID(uint32_t oid, void* data, int length, uint32_t* bytesReturned) {
  return GuardExport(0, [&] {
    // A negative length must be stopped before the casts below turn it into a huge unsigned one.
    // Null data is accepted with length 0.
    if (length < 0 || (data == nullptr && length > 0)) return 0;
    bool vista = OsIsVistaOrLater();
    if (vista && IsStatisticsOid(oid)) return QueryStatisticsCounter(oid, data, length, bytesReturned);
    OidRequestShape shape = ShapeOf(OidRequestKind::Query, static_cast<uint32_t>(length), vista);
    // The caller's bytes travel in with the query, which is how the signature handshakes pass
    // their value. On failure the buffer is left unchanged.
    ByteBuffer request = BuildOidRequest(oid, data, static_cast<uint32_t>(length), shape);
    if (!request.Ok()) return 0;
    os::DWORD returned = 0;
    if (!SendOidRequest(dc::kIoctlQueryOid, request, &returned)) return 0;
    CopyBytes(data, request.data() + shape.header, static_cast<size_t>(length));
    if (bytesReturned != nullptr) *bytesReturned = DataBytesReturned(returned, shape);
    return 1;
  });
}

int API_SetOID(uint32_t oid, const void* data, int length) {
  return GuardExport(0, [&] {
    if (length < 0 || (data == nullptr && length > 0)) return 0;
    OidRequestShape shape = ShapeOf(OidRequestKind::Set, static_cast<uint32_t>(length), OsIsVistaOrLater());
    ByteBuffer request = BuildOidRequest(oid, data, static_cast<uint32_t>(length), shape);
    if (!request.Ok()) return 0;
    os::DWORD returned = 0;
    return SendOidRequest(dc::kIoctlSetOid, request, &returned) ? 1 : 0;
  });
}

// The test is whether the miniport accepts the USB form of the signature handshake; a failed query
// for another reason also gives 0.
int IsUsbDevice(void) {
  return GuardExport(0, [] {
    uint32_t signature = DiagEnableSignature();
    uint32_t returned = 0;
    return API_GetOID(dc::kOidDiagEnableUsb, &signature, sizeof signature, &returned);
  });
}

int API_EnableKWNDiag(void) {
  return GuardExport(0, [] {
    // Depends on deviceKind, so the selection calls IsUsbDevice and stores the kind before it
    // comes here.
    uint32_t oid = State().deviceKind == dc::kDeviceKindUsb ? dc::kOidDiagEnableUsb : dc::kOidDiagEnablePcie;
    uint32_t signature = DiagEnableSignature();
    uint32_t returned = 0;
    return API_GetOID(oid, &signature, sizeof signature, &returned);
  });
}

int API_CheckProtDrvInst(void) {
  return GuardExport(0, [] {
    {
      // Closed on every way out, also when the generation check between the
      // two opens throws.
      ServiceHandle manager(os::OpenSCManagerW(nullptr, nullptr, os::SC_MANAGER_ALL_ACCESS));
      if (!manager) return 0;
      const DriverNames& names = NamesOf(CurrentDriverGeneration());
      // Declared after the manager, so it is closed before it.
      ServiceHandle service(
          os::OpenServiceW(manager.Get(), names.protocolService, os::SERVICE_QUERY_STATUS | os::SERVICE_START));
      if (!service) return 0;
      // An already running service is fine: the start result does not matter.
      os::StartServiceW(service.Get(), 0, nullptr);
      os::Sleep(kProtocolServiceSettleMs);
    }
    // Opening the device is the real test. It also replaces a channel the caller had open, which
    // is then closed, so an adapter must be selected again afterwards.
    if (!API_Open()) return 0;
    API_Close();
    return 1;
  });
}

int API_CheckMiniportDrvInst(void) {
  return GuardExport(0, [] {
    // Without a usable protocol driver no judgement is made.
    if (API_CheckProtDrvInst() != 1) return 1;
    // The check above closed the channel, and the walk needs it open.
    if (!API_Open()) return 0;
    WalkBindings();
    API_Close();
    // The count lives in the process state, so it is still there after the close.
    return State().boundCount > 0 ? 1 : 0;
  });
}

}  // extern "C"
