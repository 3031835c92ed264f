/*
 * Sizes, fills and sends the single buffer that carries an OID request to the driver and its
 * answer back. The shape is chosen first: it fixes the data offset and total length, and is needed
 * again to turn the returned byte count into data bytes.
 */
#include "channel/oid_request.h"

#include "channel/driver_contract.h"
#include "util/process_state.h"

namespace lanoric {

namespace dc = driver_contract;

OidRequestShape ShapeOf(OidRequestKind kind, uint32_t dataLength, bool vista) {
  if (!vista) return {dc::kOidRequestHeaderLegacy, dataLength + dc::kOidRequestHeaderLegacy + dc::kOidSpareLegacy};
  uint32_t spare = kind == OidRequestKind::Query ? dc::kOidQuerySpareVista : dc::kOidSetSpareVista;
  // Four data bytes make 4 + 8 + 8 = 20 for a query and 4 + 8 + 4 = 16 for a set.
  return {dc::kOidRequestHeaderVista, dataLength + dc::kOidRequestHeaderVista + spare};
}

OidRequestShape FixedVistaShape(uint32_t totalBytes) { return {dc::kOidRequestHeaderVista, totalBytes}; }

uint32_t DataBytesReturned(os::DWORD returned, OidRequestShape shape) {
  return returned >= shape.header ? returned - shape.header : 0;
}

ByteBuffer BuildOidRequest(uint32_t oid, const void* data, uint32_t dataLength, OidRequestShape shape) {
  // The header test must come first, or the unsigned subtraction would wrap and let an oversized
  // length through.
  if (shape.total < shape.header || dataLength > shape.total - shape.header) return ByteBuffer::None();
  ByteBuffer request(shape.total);
  if (!request.Ok()) return request;
  CopyBytes(request.data(), &oid, sizeof oid);
  CopyBytes(request.data() + shape.header, data, dataLength);
  return request;
}

bool SendOidRequest(uint32_t code, ByteBuffer& request, os::DWORD* returned) {
  os::BOOL result =
      os::DeviceIoControl(State().protocolHandle, code, request.data(), static_cast<os::DWORD>(request.size()),
                          request.data(), static_cast<os::DWORD>(request.size()), returned, nullptr);
  return (static_cast<uint32_t>(result) & 0xFF) != 0;
}

}  // namespace lanoric
