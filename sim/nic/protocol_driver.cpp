// The vendor's NDIS protocol driver: handles on its device, the control
// requests on them, and the routing of OID requests to the bound miniport.
// It parses and builds request buffers only; the answers come from the
// miniport.
#include "channel/driver_contract.h"
#include "sim/nic/bytes.h"
#include "sim/nic/device_model.h"
#include "sim/nic/miniport.h"

namespace nic {
namespace {

namespace dc = driver_contract;

constexpr uint32_t kUtf16UnitBytes = 2;
constexpr uint32_t kOidFieldOffset = 0;
constexpr uint32_t kPortNumberFieldOffset = 4;
constexpr uint32_t kDefaultPortNumber = 0;

OpenInstance* FindOpenInstance(DeviceModel& model, int32_t instance) {
  if (instance < 0 || static_cast<uint32_t>(instance) >= kMaxOpenInstances) return nullptr;
  OpenInstance& open = model.opens[instance];
  return open.inUse ? &open : nullptr;
}

// Whether the protocol driver holds a binding to the adapter in `slot`: it is
// installed, bound to the protocol and its miniport runs.
bool HasBinding(const AdapterState& state) { return state.installed && state.started && state.config.boundToProtocol; }

// The adapter behind binding index `index`: the index-th binding in binding
// order.
const AdapterConfig* FindBinding(const DeviceModel& model, uint32_t index) {
  const AdapterState* previous = nullptr;
  for (uint32_t seen = 0;; ++seen) {
    const AdapterState* next = nullptr;
    for (uint32_t i = 0; i < model.driverConfig.adapterCount; ++i) {
      const AdapterState& state = model.adapters[i];
      if (!HasBinding(state)) continue;
      if (previous != nullptr && state.bindingOrder <= previous->bindingOrder) continue;
      if (next == nullptr || state.bindingOrder < next->bindingOrder) next = &state;
    }
    if (next == nullptr) return nullptr;
    if (seen == index) return &next->config;
    previous = next;
  }
}

void StoreUtf16(uint8_t* to, const char16_t* text, uint32_t units) {
  for (uint32_t i = 0; i < units; ++i) StoreLe16(to + i * kUtf16UnitBytes, static_cast<uint16_t>(text[i]));
  StoreLe16(to + units * kUtf16UnitBytes, 0);
}

uint32_t QueryBinding(const DeviceModel& model, const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t outLength,
                      uint32_t* bytesReturned) {
  if (in == nullptr || inLength < dc::kQueryBindingInputBytes) return kErrorInvalidParameter;
  const uint32_t index = LoadLe32(in + dc::kBindingIndexOffset);
  const AdapterConfig* adapter = FindBinding(model, index);
  if (adapter == nullptr) return kErrorNoMoreItems;
  if (adapter->bindingQueryError != kOk) return adapter->bindingQueryError;

  const uint32_t nameBytes = BoundedLength(adapter->deviceName, kMaxNameUnits) * kUtf16UnitBytes;
  const uint32_t descriptionBytes = BoundedLength(adapter->description, kMaxNameUnits) * kUtf16UnitBytes;
  const uint32_t nameOffset = dc::kBindingRecordHeaderBytes;
  const uint32_t descriptionOffset = nameOffset + nameBytes + kUtf16UnitBytes;
  const uint32_t total = descriptionOffset + descriptionBytes + kUtf16UnitBytes;
  if (out == nullptr || outLength < total) return kErrorInsufficientBuffer;

  // `in` is read completely above, so the answer may overwrite it.
  FillBytes(out, 0, dc::kBindingRecordHeaderBytes);
  StoreLe32(out + dc::kBindingIndexOffset, index);
  StoreLe32(out + dc::kBindingDeviceNameOffsetField, nameOffset);
  StoreLe32(out + dc::kBindingDeviceNameLengthField, nameBytes);
  StoreLe32(out + dc::kBindingDescriptionOffsetField, descriptionOffset);
  StoreLe32(out + dc::kBindingDescriptionLengthField, descriptionBytes);
  StoreUtf16(out + nameOffset, adapter->deviceName, nameBytes / kUtf16UnitBytes);
  StoreUtf16(out + descriptionOffset, adapter->description, descriptionBytes / kUtf16UnitBytes);
  *bytesReturned = total;
  return kOk;
}

// Device names compare without regard to ASCII letter case, over their whole
// length.
bool NameMatches(const char16_t* deviceName, const uint8_t* requested, uint32_t requestedUnits) {
  if (BoundedLength(deviceName, kMaxNameUnits) != requestedUnits) return false;
  for (uint32_t i = 0; i < requestedUnits; ++i) {
    const char16_t unit =
        static_cast<char16_t>(requested[i * kUtf16UnitBytes] | requested[i * kUtf16UnitBytes + 1] << 8);
    if (AsciiUpper(unit) != AsciiUpper(deviceName[i])) return false;
  }
  return true;
}

uint32_t OpenAdapter(DeviceModel& model, OpenInstance& open, const uint8_t* in, uint32_t inLength) {
  // A failed open leaves the instance unbound, whatever it was bound to.
  open.boundAdapter = -1;
  if (inLength % kUtf16UnitBytes != 0 || (inLength > 0 && in == nullptr)) return kErrorInvalidParameter;
  const uint32_t units = inLength / kUtf16UnitBytes;
  if (units == 0) return kErrorFileNotFound;
  for (uint32_t i = 0; i < model.driverConfig.adapterCount; ++i) {
    if (!model.adapters[i].installed) continue;
    const AdapterConfig& adapter = model.adapters[i].config;
    if (!NameMatches(adapter.deviceName, in, units)) continue;
    // A halted miniport has no binding to open.
    if (!model.adapters[i].started) return kErrorFileNotFound;
    // The driver opens only the adapters it is bound to; to it, any other
    // adapter does not exist.
    if (!adapter.boundToProtocol) return kErrorFileNotFound;
    if (!adapter.present) return kErrorDeviceNotConnected;
    open.boundAdapter = static_cast<int32_t>(i);
    return kOk;
  }
  return kErrorFileNotFound;
}

uint32_t OidHeaderBytes(const DeviceModel& model) {
  return model.driverConfig.oidRequestHasPortNumber ? dc::kOidRequestHeaderVista : dc::kOidRequestHeaderLegacy;
}

// Checks an OidRequest buffer and reads its OID.
uint32_t ParseOidRequest(const DeviceModel& model, const uint8_t* in, uint32_t inLength, uint32_t* oid) {
  const uint32_t header = OidHeaderBytes(model);
  if (in == nullptr || inLength < header) return kErrorInvalidParameter;
  if (model.driverConfig.oidRequestHasPortNumber && LoadLe32(in + kPortNumberFieldOffset) != kDefaultPortNumber) {
    return kErrorInvalidParameter;  // the miniports have only the default port
  }
  *oid = LoadLe32(in + kOidFieldOffset);
  return kOk;
}

uint32_t QueryOidRequest(DeviceModel& model, const OpenInstance& open, const uint8_t* in, uint32_t inLength,
                         uint8_t* out, uint32_t outLength, uint32_t* bytesReturned) {
  uint32_t oid = 0;
  const uint32_t error = ParseOidRequest(model, in, inLength, &oid);
  if (error != kOk) return error;
  // The answer goes back in the same form: the output holds the whole request.
  if (out == nullptr || outLength < inLength) return kErrorInsufficientBuffer;
  if (open.boundAdapter < 0) return kErrorInvalidDeviceState;
  const uint32_t header = OidHeaderBytes(model);
  uint32_t written = 0;
  const uint32_t result = QueryOid(model, static_cast<uint32_t>(open.boundAdapter), oid, in + header, out + header,
                                   inLength - header, &written);
  if (result != kOk) return result;
  MoveBytes(out, in, header);
  *bytesReturned = header + written;
  return kOk;
}

uint32_t SetOidRequest(DeviceModel& model, const OpenInstance& open, const uint8_t* in, uint32_t inLength) {
  uint32_t oid = 0;
  const uint32_t error = ParseOidRequest(model, in, inLength, &oid);
  if (error != kOk) return error;
  if (open.boundAdapter < 0) return kErrorInvalidDeviceState;
  const uint32_t header = OidHeaderBytes(model);
  return SetOid(model, static_cast<uint32_t>(open.boundAdapter), oid, in + header, inLength - header);
}

}  // namespace

int32_t ProtocolOpen(DeviceModel& model) {
  for (uint32_t i = 0; i < kMaxOpenInstances; ++i) {
    OpenInstance& open = model.opens[i];
    if (open.inUse) continue;
    open.inUse = true;
    open.boundAdapter = -1;
    return static_cast<int32_t>(i);
  }
  return -1;
}

void ProtocolClose(DeviceModel& model, int32_t instance) {
  OpenInstance* open = FindOpenInstance(model, instance);
  if (open == nullptr) return;
  CloseInstanceIo(model, instance);
  open->inUse = false;
  open->boundAdapter = -1;
}

uint32_t ProtocolDeviceControl(DeviceModel& model, int32_t instance, uint32_t code, const uint8_t* in,
                               uint32_t inLength, uint8_t* out, uint32_t outLength, uint32_t* bytesReturned) {
  uint32_t unused = 0;
  if (bytesReturned == nullptr) bytesReturned = &unused;
  *bytesReturned = 0;
  OpenInstance* open = FindOpenInstance(model, instance);
  if (open == nullptr) return kErrorInvalidHandle;
  switch (code) {
    case dc::kIoctlWaitForBindings:
      return kOk;  // bindings are complete as soon as the model is configured
    case dc::kIoctlQueryBinding:
      return QueryBinding(model, in, inLength, out, outLength, bytesReturned);
    case dc::kIoctlOpenAdapter:
      return OpenAdapter(model, *open, in, inLength);
    case dc::kIoctlQueryOid:
      return QueryOidRequest(model, *open, in, inLength, out, outLength, bytesReturned);
    case dc::kIoctlSetOid:
      return SetOidRequest(model, *open, in, inLength);
    default:
      return kErrorInvalidFunction;
  }
}

}  // namespace nic
