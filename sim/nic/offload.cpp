#include "sim/nic/offload.h"

#include "sim/nic/bytes.h"
#include "sim/nic/win32_errors.h"

namespace nic {
namespace {

struct CapabilityRow {
  const char* variant;
  uint8_t offload;
  uint8_t rssQueues;
};

// The chips' rows; a variant without a row offers checksums and no RSS.
constexpr CapabilityRow kCapabilityRows[] = {
    {"rev-a", kOffloadChecksum, kRssNone},
    {"rev-b", kOffloadFull, 4},
    {"rev-c", kOffloadNone, kRssNone},  // the 10/100 controller
    {"rev-d", kOffloadFull, 2},
    {"usb-a", kOffloadChecksum, kRssNone},
};
constexpr CapabilityRow kUnlistedChip = {"", kOffloadChecksum, kRssNone};

bool SameName(const char* a, const char* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

const CapabilityRow& RowOf(const AdapterState& adapter) {
  if (adapter.config.chip != nullptr && adapter.config.chip->name != nullptr) {
    for (const CapabilityRow& row : kCapabilityRows) {
      if (SameName(row.variant, adapter.config.chip->name)) return row;
    }
  }
  return kUnlistedChip;
}

// NDIS_OFFLOAD: header, checksums (4 + 32), large send v1 (36), IPsec v1
// (52), large send v2 (80), flags (108), IPsec v2 (112, revision 2 only).
constexpr uint8_t kOffloadObjectType = 0xA7;  // NDIS_OBJECT_TYPE_OFFLOAD
constexpr uint16_t kOffloadRevision1Bytes = 112;
constexpr uint16_t kOffloadRevision2Bytes = 144;
constexpr uint32_t kEncapsulation8023 = 2;     // NDIS_ENCAPSULATION_IEEE_802_3
constexpr uint32_t kAllFourOptions = 0x55;     // four 2-bit fields, each NDIS_OFFLOAD_SUPPORTED
constexpr uint32_t kAllFiveOptions = 0x155;
constexpr uint32_t kLsoMaxOffloadSize = 64000;
constexpr uint32_t kLsoMinSegmentCount = 2;

// NDIS_RECEIVE_SCALE_CAPABILITIES.
constexpr uint8_t kRssObjectType = 0x88;  // NDIS_OBJECT_TYPE_RSS_CAPABILITIES
constexpr uint16_t kRssRecordBytes = 16;
// Classification at ISR and DPC, message-signalled interrupts, IPv4/IPv6 TCP hashing.
constexpr uint32_t kRssCapabilityFlags = 0x01000000u | 0x02000000u | 0x04000000u | 0x00000100u | 0x00000200u;

void Header(uint8_t* record, uint8_t type, uint8_t revision, uint16_t size) {
  record[0] = type;
  record[1] = revision;
  StoreLe16(record + 2, size);
}

}  // namespace

uint8_t OffloadOf(const AdapterState& adapter) {
  return adapter.config.offload != kOffloadFromChip ? adapter.config.offload : RowOf(adapter).offload;
}

uint8_t RssQueuesOf(const AdapterState& adapter) {
  return adapter.config.rssQueues != kRssFromChip ? adapter.config.rssQueues : RowOf(adapter).rssQueues;
}

bool OffersOid(const AdapterState& adapter, uint32_t oid) {
  if (oid == kOidOffloadCapabilities) return OffloadOf(adapter) != kOffloadNone;
  if (oid == kOidRssCapabilities) return RssQueuesOf(adapter) != kRssNone;
  return true;
}

uint32_t AnswerOffloadCapabilities(const AdapterState& adapter, uint8_t* answer, uint32_t length, uint32_t* written) {
  const uint8_t offload = OffloadOf(adapter);
  if (offload == kOffloadNone) return kErrorNotSupported;
  const bool full = offload == kOffloadFull;
  const uint16_t size = full ? kOffloadRevision2Bytes : kOffloadRevision1Bytes;
  if (length < size) return kErrorInsufficientBuffer;
  FillBytes(answer, 0, size);
  Header(answer, kOffloadObjectType, full ? 2 : 1, size);
  // Checksums: IPv4 transmit and receive, IPv6 transmit and receive.
  StoreLe32(answer + 4, kEncapsulation8023);
  StoreLe32(answer + 8, kAllFiveOptions);
  StoreLe32(answer + 12, kEncapsulation8023);
  StoreLe32(answer + 16, kAllFiveOptions);
  StoreLe32(answer + 20, kEncapsulation8023);
  StoreLe32(answer + 24, kAllFourOptions);
  StoreLe32(answer + 28, kEncapsulation8023);
  StoreLe32(answer + 32, kAllFourOptions);
  // Large send v1 over IPv4.
  StoreLe32(answer + 36, kEncapsulation8023);
  StoreLe32(answer + 40, kLsoMaxOffloadSize);
  StoreLe32(answer + 44, kLsoMinSegmentCount);
  StoreLe32(answer + 48, 0x5);  // TCP and IP options
  if (!full) {
    *written = size;
    return kOk;
  }
  // IPsec v1: transport mode AH and ESP with MD5/SHA-1 and DES/3DES.
  StoreLe32(answer + 52, kEncapsulation8023);
  StoreLe32(answer + 64, 1);      // IPv4 options
  StoreLe32(answer + 72, 0x515);  // AH: MD5, SHA-1, transport, send, receive
  StoreLe32(answer + 76, 0x5151); // ESP: DES, 3DES, transport, send, receive
  // Large send v2 over IPv4 and IPv6.
  StoreLe32(answer + 80, kEncapsulation8023);
  StoreLe32(answer + 84, kLsoMaxOffloadSize);
  StoreLe32(answer + 88, kLsoMinSegmentCount);
  StoreLe32(answer + 92, kEncapsulation8023);
  StoreLe32(answer + 96, kLsoMaxOffloadSize);
  StoreLe32(answer + 100, kLsoMinSegmentCount);
  StoreLe32(answer + 104, 0x5);
  // IPsec v2.
  StoreLe32(answer + 112, kEncapsulation8023);
  for (uint32_t flag = 116; flag <= 126; ++flag) answer[flag] = 1;
  StoreLe32(answer + 132, 0x7);   // authentication algorithms
  StoreLe32(answer + 136, 0x3);   // encryption algorithms
  StoreLe32(answer + 140, 1024);  // security associations
  *written = size;
  return kOk;
}

uint32_t AnswerRssCapabilities(const AdapterState& adapter, uint8_t* answer, uint32_t length, uint32_t* written) {
  const uint8_t queues = RssQueuesOf(adapter);
  if (queues == kRssNone) return kErrorNotSupported;
  if (length < kRssRecordBytes) return kErrorInsufficientBuffer;
  Header(answer, kRssObjectType, 1, kRssRecordBytes);
  StoreLe32(answer + 4, kRssCapabilityFlags);
  StoreLe32(answer + 8, queues);
  StoreLe32(answer + 12, queues);
  *written = kRssRecordBytes;
  return kOk;
}

}  // namespace nic
