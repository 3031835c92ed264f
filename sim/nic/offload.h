// The task-offload and receive-side-scaling capabilities the miniport reports
// (OID_TCP_OFFLOAD_HARDWARE_CAPABILITIES, OID_GEN_RECEIVE_SCALE_CAPABILITIES)
// and the OIDs it lists as supported (OID_GEN_SUPPORTED_LIST). Each chip has
// its row (by variant name; a 10/100 chip offloads nothing, several chips
// have no RSS); a scenario may replace it per adapter.
#pragma once

#include <stdint.h>

#include "sim/nic/device_model.h"

namespace nic {

// AdapterConfig::offload values.
inline constexpr uint8_t kOffloadFromChip = 0;
inline constexpr uint8_t kOffloadNone = 1;
inline constexpr uint8_t kOffloadChecksum = 2;  // checksums and large send v1: an NDIS_OFFLOAD of revision 1
inline constexpr uint8_t kOffloadFull = 3;      // also large send v2, IPsec v1 and v2: revision 2
// AdapterConfig::rssQueues values besides 1 to kMaxRssQueues.
inline constexpr uint8_t kRssFromChip = 0;
inline constexpr uint8_t kRssNone = 0xFF;
inline constexpr uint8_t kMaxRssQueues = 16;

inline constexpr uint32_t kOidSupportedList = 0x00010101;         // OID_GEN_SUPPORTED_LIST
inline constexpr uint32_t kOidOffloadCapabilities = 0xFC01020B;   // OID_TCP_OFFLOAD_HARDWARE_CAPABILITIES
inline constexpr uint32_t kOidRssCapabilities = 0x00010203;       // OID_GEN_RECEIVE_SCALE_CAPABILITIES

// What an adapter offers: its own setting, else its chip's row.
uint8_t OffloadOf(const AdapterState& adapter);
uint8_t RssQueuesOf(const AdapterState& adapter);  // kRssNone or a queue count

// The answers (the sizes of the records on Windows x64). Each returns
// kErrorNotSupported when the adapter has no such capability and
// kErrorInsufficientBuffer when `length` is too small.
uint32_t AnswerOffloadCapabilities(const AdapterState& adapter, uint8_t* answer, uint32_t length, uint32_t* written);
uint32_t AnswerRssCapabilities(const AdapterState& adapter, uint8_t* answer, uint32_t length, uint32_t* written);
// Whether an OID of the list above is offered (the supported list leaves out
// those that are not).
bool OffersOid(const AdapterState& adapter, uint32_t oid);

}  // namespace nic
