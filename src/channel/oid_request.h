// The OidRequest buffer of the query-OID and set-OID driver requests, in the
// form the running OS uses: the OID, on Vista and later a port number (0),
// the data, then spare bytes. Every request that carries an OID is built
// here, whether it goes through API_GetOID/API_SetOID or is sent with a
// length of its own.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "util/byte_buffer.h"

namespace lanoric {

enum class OidRequestKind { Query, Set };

// Where the data starts and how long the whole request is.
struct OidRequestShape {
  uint32_t header;
  uint32_t total;
};

// The standard shape: Vista and later carry a port number after the OID and
// have eight spare bytes after a query's data, four after a set's; before
// Vista both have four.
OidRequestShape ShapeOf(OidRequestKind kind, uint32_t dataLength, bool vista);
// A request of `totalBytes` in the Vista form (OID, port 0, data at 8), for
// requests whose length is fixed by the driver rather than by their data.
OidRequestShape FixedVistaShape(uint32_t totalBytes);

// The data bytes of an answer; a driver that returns less than the header
// reports none.
uint32_t DataBytesReturned(os::DWORD returned, OidRequestShape shape);

// The request buffer: OID, port number 0 (Vista and later), `dataLength`
// bytes of `data`, zero spare bytes. Not Ok() when the memory for it is not
// there or the data does not fit the shape.
ByteBuffer BuildOidRequest(uint32_t oid, const void* data, uint32_t dataLength, OidRequestShape shape);

// Sends `request` on the channel with control code `code`, the buffer as
// input and output. Only the low byte of the result is judged.
bool SendOidRequest(uint32_t code, ByteBuffer& request, os::DWORD* returned);

}  // namespace lanoric
