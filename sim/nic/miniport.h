// The miniport's OID interface, with the request's input and the answer in
// separate buffers, so that the protocol driver can pass a caller's input and
// output buffers straight through. `request` and `answer` are either the same
// buffer or disjoint ones: every handler reads its input before it writes,
// and writes nothing unless it succeeds.
#pragma once

#include <stdint.h>

#include "sim/nic/device_model.h"

namespace nic {

uint32_t QueryOid(DeviceModel& model, uint32_t adapter, uint32_t oid, const uint8_t* request, uint8_t* answer,
                  uint32_t length, uint32_t* written);
uint32_t SetOid(DeviceModel& model, uint32_t adapter, uint32_t oid, const uint8_t* data, uint32_t length);

}  // namespace nic
