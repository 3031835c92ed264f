// The vendor's miniport driver: standard NDIS OIDs and the vendor OID
// families, answered from the adapter's hardware state. Requests are routed
// through handler tables; the vendor families gain their register, PHY,
// EEPROM, counter and test-mode handlers as rows of those tables.
#include "sim/nic/miniport.h"

#include "channel/driver_contract.h"
#include "sim/nic/adapter_hardware.h"
#include "sim/nic/bytes.h"
#include "sim/nic/hardware_test_mode.h"
#include "sim/nic/offload.h"
#include "sim/nic/register_file.h"

namespace nic {
namespace {

namespace dc = driver_contract;

// These sizes are what the handlers below hold the caller's length against before they write, and
// what they then report through written.
constexpr uint32_t kMacAddressBytes = 6;
constexpr uint32_t kHardwareStatusBytes = 4;
constexpr uint32_t kHardwareStatusReady = 0;  // NdisHardwareStatusReady
constexpr uint32_t kCollisionCountBytes = 4;
constexpr uint32_t kSignatureBytes = 4;
constexpr uint32_t kOctetCountBytes = 8;
constexpr uint32_t kGlobalStatsOidBytes = 4;

// The NDIS statistics record.
constexpr uint8_t kStatisticsHeaderType = 0x80;  // NDIS_OBJECT_TYPE_DEFAULT
constexpr uint8_t kStatisticsRevision = 1;
// The three header offsets also serve QueryLinkState, whose record opens with the same type,
// revision and size fields, so a change here moves both records.
constexpr uint32_t kStatisticsHeaderTypeOffset = 0;
constexpr uint32_t kStatisticsHeaderRevisionOffset = 1;
constexpr uint32_t kStatisticsHeaderSizeOffset = 2;
constexpr uint32_t kStatisticsSupportedOffset = 4;
constexpr uint32_t kStatisticsInUcastPktsOffset = 32;
constexpr uint32_t kStatisticsOutUcastPktsOffset = 64;
constexpr uint32_t kStatisticsInUcastOctetsOffset = 104;
constexpr uint32_t kStatisticsOutUcastOctetsOffset = 128;
// Every counter of the record is kept (those the model has no source for,
// such as errors and discards, are truly zero), so all are marked valid.
constexpr uint32_t kStatisticsAllCountersValid = 0x003F87FFu;

// One request as the handlers see it.
struct OidCall {
  // The adapter must be an element of model.adapters, because AdapterIndexOf finds its number by
  // pointer subtraction.
  DeviceModel& model;
  AdapterState& adapter;
  // It may be the same memory as answer, as MiniportQueryOid passes one buffer for both. A handler
  // has to load what it needs from here before its first store into answer. It may be null when
  // length is 0.
  const uint8_t* request;  // the request's data bytes
  uint8_t* answer;         // where a query's answer goes; null for a set
  uint32_t length;         // bytes of both
  // Handlers store through this without a test: QueryOid and SetOid put a local counter behind it
  // when the caller gave none.
  uint32_t* written;       // the answer's size
};

using OidHandler = uint32_t (*)(OidCall& call);

// ------------------------------------------------------------ standard OIDs

uint32_t QueryCurrentAddress(OidCall& call) {
  // A request of length 0 may come with null pointers, so the length has to be tested before the
  // buffers are touched.
  if (call.length < kMacAddressBytes) return kErrorInsufficientBuffer;
  for (uint32_t i = 0; i < kMacAddressBytes; ++i) call.answer[i] = call.adapter.config.mac[i];
  *call.written = kMacAddressBytes;
  return kOk;
}

uint32_t QueryHardwareStatus(OidCall& call) {
  if (call.length < kHardwareStatusBytes) return kErrorInsufficientBuffer;
  StoreLe32(call.answer, kHardwareStatusReady);
  *call.written = kHardwareStatusBytes;
  return kOk;
}

uint32_t QueryStatistics(OidCall& call) {
  if (call.length < dc::kNdisStatisticsRecordBytes) return kErrorInsufficientBuffer;
  const AdapterState& adapter = call.adapter;
  uint8_t* record = call.answer;
  // The zero fill supplies every counter that gets no store below, and it must come first or it
  // would wipe the header. Without it, bytes the caller left in the buffer would be reported as
  // counters marked valid.
  FillBytes(record, 0, dc::kNdisStatisticsRecordBytes);
  record[kStatisticsHeaderTypeOffset] = kStatisticsHeaderType;
  record[kStatisticsHeaderRevisionOffset] = kStatisticsRevision;
  StoreLe16(record + kStatisticsHeaderSizeOffset, static_cast<uint16_t>(dc::kNdisStatisticsRecordBytes));
  StoreLe32(record + kStatisticsSupportedOffset, kStatisticsAllCountersValid);
  // The total and the unicast octet fields are filled from the same adapter count, so all traffic
  // is reported as unicast, and the other packet fields stay 0.
  StoreLe64(record + dc::kNdisStatisticsInOctetsOffset, adapter.octetsReceived);
  StoreLe64(record + kStatisticsInUcastPktsOffset, adapter.framesReceived);
  StoreLe64(record + dc::kNdisStatisticsOutOctetsOffset, adapter.octetsSent);
  StoreLe64(record + kStatisticsOutUcastPktsOffset, adapter.framesSent);
  StoreLe64(record + kStatisticsInUcastOctetsOffset, adapter.octetsReceived);
  StoreLe64(record + kStatisticsOutUcastOctetsOffset, adapter.octetsSent);
  *call.written = dc::kNdisStatisticsRecordBytes;
  return kOk;
}

uint32_t QueryOneCollisionFrames(OidCall& call) {
  if (call.length < kCollisionCountBytes) return kErrorInsufficientBuffer;
  StoreLe32(call.answer, call.adapter.framesSentAfterOneCollision);
  *call.written = kCollisionCountBytes;
  return kOk;
}

// In units of 100 bit/s; 0 without a link.
uint32_t QueryLinkSpeed(OidCall& call) {
  constexpr uint32_t kLinkSpeedBytes = 4;
  if (call.length < kLinkSpeedBytes) return kErrorInsufficientBuffer;
  uint32_t speedMbps = 0;
  const bool up = PhyLinkStatus(call.model, call.adapter, &speedMbps, nullptr);
  // One Mbit/s is 10,000 units of 100 bit/s, so a 1000 Mbit/s link is answered as 10,000,000.
  StoreLe32(call.answer, up ? speedMbps * 10000u : 0u);
  *call.written = kLinkSpeedBytes;
  return kOk;
}

// The receive filter lives with the frame path (frame_path.h).
uint32_t QueryPacketFilterOid(OidCall& call) {
  return QueryPacketFilter(call.model, call.adapter, call.answer, call.length, call.written);
}

// NDIS_MEDIA_STATE: the cable's state as the PHY's link shows it.
uint32_t QueryMediaConnectStatus(OidCall& call) {
  constexpr uint32_t kMediaStateBytes = 4;
  if (call.length < kMediaStateBytes) return kErrorInsufficientBuffer;
  // Only the up or down result matters here, so neither speed nor duplex is asked for.
  const bool up = PhyLinkStatus(call.model, call.adapter, nullptr, nullptr);
  StoreLe32(call.answer, up ? dc::kMediaStateConnected : dc::kMediaStateDisconnected);
  *call.written = kMediaStateBytes;
  return kOk;
}

// NDIS_LINK_STATE, an NDIS 6 record: miniports of the older interface do
// not know the OID.
uint32_t QueryLinkState(OidCall& call) {
  constexpr uint8_t kLinkStateRevision = 1;
  constexpr uint32_t kConnectStateOffset = 4;
  constexpr uint32_t kXmitSpeedOffset = 16, kRcvSpeedOffset = 24, kPauseOffset = 32, kAutonegFlagsOffset = 36;
  constexpr uint32_t kConnected = 1, kDisconnected = 2;      // NDIS_MEDIA_CONNECT_STATE
  constexpr uint32_t kDuplexHalf = 1, kDuplexFull = 2;       // NDIS_MEDIA_DUPLEX_STATE (0 unknown)
  constexpr uint64_t kSpeedUnknown = ~uint64_t{0};
  constexpr uint32_t kAllAutoNegotiated = 0x7;               // speeds and duplex negotiated
  constexpr uint16_t kBmcrAutonegEnable = 1u << 12;
  // This test precedes the length check, so on the older interface the OID is refused as unknown
  // whatever the buffer size.
  if (!call.model.driverConfig.oidRequestHasPortNumber) return kErrorNotSupported;
  if (call.length < dc::kNdisLinkStateBytes) return kErrorInsufficientBuffer;
  uint32_t speedMbps = 0;
  bool full = false;
  // Speed and duplex are used below only when the link is up; a link that is down reports unknown
  // for both.
  const bool up = PhyLinkStatus(call.model, call.adapter, &speedMbps, &full);
  uint8_t* record = call.answer;
  // Clears the gaps between the fields as well, since the whole record is reported as written.
  FillBytes(record, 0, dc::kNdisLinkStateBytes);
  record[kStatisticsHeaderTypeOffset] = kStatisticsHeaderType;
  record[kStatisticsHeaderRevisionOffset] = kLinkStateRevision;
  StoreLe16(record + kStatisticsHeaderSizeOffset, static_cast<uint16_t>(dc::kNdisLinkStateBytes));
  StoreLe32(record + kConnectStateOffset, up ? kConnected : kDisconnected);
  StoreLe32(record + dc::kNdisLinkStateDuplexOffset, up ? (full ? kDuplexFull : kDuplexHalf) : 0);
  // The speed is widened to 64 bits before the multiplication: 10,000 Mbit/s gives 10,000,000,000,
  // which does not fit in 32 bits.
  const uint64_t bitsPerSecond = up ? uint64_t{speedMbps} * 1000000u : kSpeedUnknown;
  StoreLe64(record + kXmitSpeedOffset, bitsPerSecond);
  StoreLe64(record + kRcvSpeedOffset, bitsPerSecond);
  StoreLe32(record + kPauseOffset, 0);  // NdisPauseFunctionsUnsupported
  // Bit 12 of MII register 0 says that autonegotiation is enabled. Without a link nothing has been
  // negotiated, so the flags stay 0 even when the bit is set.
  const bool negotiated = up && (call.adapter.phy.mii[0] & kBmcrAutonegEnable) != 0;
  StoreLe32(record + kAutonegFlagsOffset, negotiated ? kAllAutoNegotiated : 0);
  *call.written = dc::kNdisLinkStateBytes;
  return kOk;
}

// One row of the standard OID table. It has a query handler only, because the one standard set,
// the packet filter, is dealt with in SetOid.
struct StandardOid {
  uint32_t oid;
  bool answeredByVirtualAdapters;  // team and VLAN miniports answer it from their own state
  OidHandler query;
};

// The length check and the store to written are left to the called function, as in the RSS handler
// below.
uint32_t QueryOffloadCapabilities(OidCall& call) {
  return AnswerOffloadCapabilities(call.adapter, call.answer, call.length, call.written);
}

uint32_t QueryRssCapabilities(OidCall& call) {
  return AnswerRssCapabilities(call.adapter, call.answer, call.length, call.written);
}

// Declared ahead of the table because the table holds a pointer to it, while its body walks that
// same table.
uint32_t QuerySupportedList(OidCall& call);

// The row order is the order in which QuerySupportedList reports the OIDs. FindStandardOid stops
// at the first match, so a second row for the same OID would never be reached.
constexpr StandardOid kStandardOids[] = {
    {dc::OID_802_3_CURRENT_ADDRESS, true, QueryCurrentAddress},
    {dc::OID_GEN_STATISTICS, true, QueryStatistics},
    {dc::OID_GEN_HARDWARE_STATUS, true, QueryHardwareStatus},
    {dc::OID_802_3_XMIT_ONE_COLLISION, false, QueryOneCollisionFrames},
    {dc::OID_GEN_LINK_SPEED, false, QueryLinkSpeed},
    {dc::OID_GEN_CURRENT_PACKET_FILTER, false, QueryPacketFilterOid},
    {kOidSupportedList, false, QuerySupportedList},
    {kOidTcpOffloadCurrentConfig, false, QueryOffloadCapabilities},
    {kOidRssCapabilities, false, QueryRssCapabilities},
    {dc::OID_GEN_MEDIA_CONNECT_STATUS, false, QueryMediaConnectStatus},
    {dc::OID_GEN_LINK_STATE, false, QueryLinkState},
};

// The standard OIDs this adapter answers, 32 bits each.
uint32_t QuerySupportedList(OidCall& call) {
  // The first pass only counts, so that a buffer too short is refused before anything is written
  // to it. If all eleven rows are offered, the answer needs 44 bytes.
  uint32_t count = 0;
  for (const StandardOid& entry : kStandardOids) count += OffersOid(call.adapter, entry.oid) ? 1 : 0;
  if (call.length < count * 4) return kErrorInsufficientBuffer;
  uint32_t at = 0;
  for (const StandardOid& entry : kStandardOids) {
    // This has to be the same test as in the counting pass; that is what keeps the stores within
    // count * 4 bytes. It shapes the list alone, as FindStandardOid looks an OID up without it.
    if (!OffersOid(call.adapter, entry.oid)) continue;
    StoreLe32(call.answer + at, entry.oid);
    at += 4;
  }
  *call.written = at;
  return kOk;
}

// Returns null for an OID without a row, which QueryOid turns into kErrorNotSupported.
const StandardOid* FindStandardOid(uint32_t oid) {
  for (const StandardOid& entry : kStandardOids) {
    if (entry.oid == oid) return &entry;
  }
  return nullptr;
}

// -------------------------------------------------------------- vendor OIDs

uint32_t QueryDiagEnable(OidCall& call) {
  if (call.length < kSignatureBytes) return kErrorInsufficientBuffer;
  // Loaded before the answer is stored, since both may share one buffer.
  const uint32_t signature = LoadLe32(call.request);
  // A wrong signature is refused; it does not end a diagnostic session that
  // another caller opened with the right one.
  if (signature != call.model.driverConfig.diagEnableSignature) return kErrorInvalidParameter;
  // The flag is kept per adapter, not per caller. It is what RouteVendorOid tests before it lets
  // the other vendor functions through, and what opens the PHY path in QueryOid.
  call.adapter.diagEnabled = true;
  StoreLe32(call.answer, signature);
  *call.written = kSignatureBytes;
  return kOk;
}

// Shared by the two octet queries, which differ only in the counter they pass.
uint32_t AnswerOctetCount(OidCall& call, uint64_t count) {
  if (call.length < kOctetCountBytes) return kErrorInsufficientBuffer;
  StoreLe64(call.answer, count);
  *call.written = kOctetCountBytes;
  return kOk;
}

// These are the same counters that QueryStatistics reports, so the vendor and the standard answers
// agree.
uint32_t QueryOctetsSent(OidCall& call) { return AnswerOctetCount(call, call.adapter.octetsSent); }
uint32_t QueryOctetsReceived(OidCall& call) { return AnswerOctetCount(call, call.adapter.octetsReceived); }

// ------------------------------------------------- EEPROM words, USB operations

constexpr uint32_t kEepromWordRequestBytes = 4;  // u16 address, then the word

// Vista and later: u16 address, u16 word (returned on a read, given on a write).
uint32_t QueryEepromReadVista(OidCall& call) {
  if (call.length < kEepromWordRequestBytes) return kErrorInsufficientBuffer;
  // Taken before the stores below, which may overwrite the request in place.
  const uint16_t address = LoadLe16(call.request);
  const uint16_t word = EepromReadWord(call.adapter, address);
  StoreLe16(call.answer, address);
  StoreLe16(call.answer + 2, word);
  *call.written = kEepromWordRequestBytes;
  return kOk;
}

// The word is given in the request and echoed in the answer; it is not read back from the EEPROM.
// The write is a query here, not a set, so that the caller gets this answer.
uint32_t QueryEepromWriteVista(OidCall& call) {
  if (call.length < kEepromWordRequestBytes) return kErrorInsufficientBuffer;
  const uint16_t address = LoadLe16(call.request);
  const uint16_t value = LoadLe16(call.request + 2);
  EepromWriteWord(call.adapter, address, value);
  StoreLe16(call.answer, address);
  StoreLe16(call.answer + 2, value);
  *call.written = kEepromWordRequestBytes;
  return kOk;
}

// Before Vista: a query with the address in the first 16 bits, answered in
// place; a set of one u32, address in bits 16-31 and the word in bits 0-15.
uint32_t QueryEepromReadLegacy(OidCall& call) {
  if (call.length < kEepromWordRequestBytes) return kErrorInsufficientBuffer;
  // The address is consumed before the word is stored over it, so unlike the later form this
  // answer no longer carries the address.
  const uint16_t word = EepromReadWord(call.adapter, LoadLe16(call.request));
  StoreLe16(call.answer, word);
  // All four bytes are reported as written, so the upper half is cleared instead of keeping what
  // the caller had there.
  StoreLe16(call.answer + 2, 0);
  *call.written = kEepromWordRequestBytes;
  return kOk;
}

uint32_t SetEepromWriteLegacy(OidCall& call) {
  if (call.length < kEepromWordRequestBytes) return kErrorInsufficientBuffer;
  const uint32_t request = LoadLe32(call.request);
  // A request of 0x00101234 writes the word 0x1234 at address 0x10: the shift keeps the address,
  // and the cast drops it from the word.
  EepromWriteWord(call.adapter, request >> 16, static_cast<uint16_t>(request));
  return kOk;
}

// SetOid gives set handlers no answer buffer, so these pass on the input alone and return the
// result unchanged. Entering and leaving the mode hand over only the length, not the bytes.
uint32_t SetUsbEnterPgMode(OidCall& call) { return UsbEnterProgrammingMode(call.adapter, call.length); }
uint32_t SetUsbLeavePgMode(OidCall& call) { return UsbLeaveProgrammingMode(call.adapter, call.length); }
uint32_t SetUsbFlashRecord(OidCall& call) { return UsbFlashRecord(call.adapter, call.request, call.length); }
uint32_t QueryUsbFirmwareInfo(OidCall& call) {
  return UsbFirmwareInfo(call.adapter, call.answer, call.length, call.written);
}
uint32_t QueryUsbBcdDevice(OidCall& call) { return UsbBcdDevice(call.adapter, call.answer, call.length, call.written); }

// ------------------------------------------------------ self-test hardware

uint32_t QueryEepromSelfTest(OidCall& call) { return EepromSelfTest(call.adapter, call.answer, call.length, call.written); }
// The request and the answer go down together and may be one buffer, so the callee is under the
// same rule of reading before it writes.
uint32_t QueryClearIsrCounter(OidCall& call) {
  return ClearIsrCounter(call.adapter, call.request, call.answer, call.length, call.written);
}
uint32_t QueryReadIsrCounter(OidCall& call) { return ReadIsrCounter(call.adapter, call.answer, call.length, call.written); }
uint32_t QueryLoopbackCountStart(OidCall& call) {
  return LoopbackCountStart(call.model, call.adapter, call.answer, call.length, call.written);
}
// Ending the count takes the request as well, while starting it passes no request data.
uint32_t QueryLoopbackCountEnd(OidCall& call) {
  return LoopbackCountEnd(call.model, call.adapter, call.request, call.answer, call.length, call.written);
}
uint32_t QueryWakePatternTestLength(OidCall& call) {
  return WakePatternTestLength(call.adapter, call.answer, call.length, call.written);
}
uint32_t QueryWakePatternWrite(OidCall& call) {
  return WakePatternWrite(call.adapter, call.request, call.answer, call.length, call.written);
}
uint32_t QueryWakePatternRead(OidCall& call) {
  return WakePatternRead(call.adapter, call.answer, call.length, call.written);
}

// ---------------------------------------------------------- register access

uint32_t AdapterIndexOf(const OidCall& call) {
  // Valid only because FindPresentAdapter returns a pointer into model.adapters. Called with a
  // copy of the adapter state, the subtraction would be undefined.
  return static_cast<uint32_t>(&call.adapter - call.model.adapters);
}

// The MAC register request: u16 offset, u16 width, u32 value. The answer is
// the request with the value the register holds after the access.
struct RegisterRequestFields {
  // The request holds offset and width as 16 bits each; they are kept as 32 bits so that range
  // arithmetic on them does not wrap at 16.
  uint32_t offset;
  uint32_t width;
  uint32_t value;
};

// Copies the request into locals before a handler writes its answer, which makes the in-place
// buffer harmless. The one length check covers the answer too, as it has the same size.
uint32_t TakeRegisterRequest(const OidCall& call, RegisterRequestFields* fields) {
  if (call.length < dc::kMacRegisterRequestBytes) return kErrorInsufficientBuffer;
  fields->offset = LoadLe16(call.request);
  fields->width = LoadLe16(call.request + 2);
  fields->value = LoadLe32(call.request + dc::kMacRegisterValueOffset);
  return kOk;
}

// Called once the access has succeeded, so a refused access leaves the answer buffer as it was.
// The casts to 16 bits lose nothing, because both fields were loaded as 16 bits.
uint32_t AnswerRegisterRequest(OidCall& call, const RegisterRequestFields& fields) {
  StoreLe16(call.answer, static_cast<uint16_t>(fields.offset));
  StoreLe16(call.answer + 2, static_cast<uint16_t>(fields.width));
  StoreLe32(call.answer + dc::kMacRegisterValueOffset, fields.value);
  *call.written = dc::kMacRegisterRequestBytes;
  return kOk;
}

uint32_t QueryReadMacRegister(OidCall& call) {
  RegisterRequestFields fields{};
  uint32_t error = TakeRegisterRequest(call, &fields);
  if (error != kOk) return error;
  // The register file is addressed by adapter number, hence the index instead of the state; the
  // value read replaces the one that came with the request.
  error = ReadRegisterFile(call.model, AdapterIndexOf(call), fields.offset, fields.width, &fields.value);
  return error != kOk ? error : AnswerRegisterRequest(call, fields);
}

uint32_t QueryWriteMacRegister(OidCall& call) {
  RegisterRequestFields fields{};
  uint32_t error = TakeRegisterRequest(call, &fields);
  if (error != kOk) return error;
  error = WriteRegisterFile(call.model, AdapterIndexOf(call), fields.offset, fields.width, fields.value);
  return error != kOk ? error : AnswerRegisterRequest(call, fields);
}

// The offset is tested before the subtraction, so the difference cannot wrap. The last two
// registers can be accessed with width 2 but not with width 4. No alignment is asked for.
bool FitsUsbRegisters(uint32_t offset, uint32_t width) {
  return (width == 1 || width == 2 || width == 4) && offset < kUsbRegisterBytes && width <= kUsbRegisterBytes - offset;
}

uint32_t QueryReadUsbRegister(OidCall& call) {
  RegisterRequestFields fields{};
  uint32_t error = TakeRegisterRequest(call, &fields);
  if (error != kOk) return error;
  if (!FitsUsbRegisters(fields.offset, fields.width)) return kErrorInvalidParameter;
  // The field still holds the value sent with the request, and the loop only ORs bits into it.
  fields.value = 0;
  for (uint32_t i = 0; i < fields.width; ++i) {
    // The lowest offset gives the lowest byte: with width 2, the bytes 0x34 and 0x12 read as
    // 0x1234.
    fields.value |= static_cast<uint32_t>(call.adapter.spaces.usbRegisters[fields.offset + i]) << (8 * i);
  }
  return AnswerRegisterRequest(call, fields);
}

uint32_t QueryWriteUsbRegister(OidCall& call) {
  RegisterRequestFields fields{};
  uint32_t error = TakeRegisterRequest(call, &fields);
  if (error != kOk) return error;
  if (!FitsUsbRegisters(fields.offset, fields.width)) return kErrorInvalidParameter;
  for (uint32_t i = 0; i < fields.width; ++i) {
    // Only the low width bytes of the value are stored, lowest first: 0x1234 with width 1 stores
    // 0x34, and the next register keeps its content.
    call.adapter.spaces.usbRegisters[fields.offset + i] = static_cast<uint8_t>(fields.value >> (8 * i));
  }
  return AnswerRegisterRequest(call, fields);
}

// The direct register block: word 0 the USB register offset, word 2 the
// byte count (at most 64), bytes 4 and 5 not used by this miniport; the
// data from byte 6.
uint32_t TakeDirectBlock(const OidCall& call, uint32_t* offset, uint32_t* count) {
  // The full block is required even for a small count, because both handlers answer with a full
  // block.
  if (call.length < dc::kDirectRegisterBlockBytes) return kErrorInsufficientBuffer;
  *offset = LoadLe16(call.request);
  *count = LoadLe16(call.request + 2);
  // The offset is checked before it is subtracted, so the remaining room cannot wrap. An offset at
  // the very end passes with a count of 0 and moves nothing; with a count of 1 it is refused.
  if (*count > dc::kDirectRegisterDataBytes || *offset > kUsbRegisterBytes || *count > kUsbRegisterBytes - *offset) {
    return kErrorInvalidParameter;
  }
  return kOk;
}

uint32_t QueryDirectRead(OidCall& call) {
  uint32_t offset = 0, count = 0;
  const uint32_t error = TakeDirectBlock(call, &offset, &count);
  if (error != kOk) return error;
  // Keeps the offset, the count and the two unused bytes in the answer. With one shared buffer
  // this copies the header onto itself.
  MoveBytes(call.answer, call.request, dc::kDirectRegisterDataOffset);
  // Done before the registers are copied in, so the data bytes beyond count are answered as 0 and
  // not as what the request held there.
  FillBytes(call.answer + dc::kDirectRegisterDataOffset, 0, dc::kDirectRegisterDataBytes);
  MoveBytes(call.answer + dc::kDirectRegisterDataOffset, call.adapter.spaces.usbRegisters + offset, count);
  *call.written = dc::kDirectRegisterBlockBytes;
  return kOk;
}

uint32_t QueryDirectWrite(OidCall& call) {
  uint32_t offset = 0, count = 0;
  const uint32_t error = TakeDirectBlock(call, &offset, &count);
  if (error != kOk) return error;
  // The registers are written before the answer is touched, and only count bytes of the data area
  // reach them.
  MoveBytes(call.adapter.spaces.usbRegisters + offset, call.request + dc::kDirectRegisterDataOffset, count);
  // The answer repeats the whole request, including data bytes beyond count.
  MoveBytes(call.answer, call.request, dc::kDirectRegisterBlockBytes);
  *call.written = dc::kDirectRegisterBlockBytes;
  return kOk;
}

uint32_t QueryReadPciConfig(OidCall& call) {
  if (call.length < dc::kPciConfigBytes) return kErrorInsufficientBuffer;
  // KindBit gives the PCI Express bit to every kind that is not USB, so the exact kind is tested
  // here.
  if (call.adapter.config.kind != AdapterKind::PciExpress) return kErrorNotSupported;
  for (uint32_t dword = 0; dword < dc::kPciConfigBytes; dword += 4) {
    // Starts at 0, so a dword that ReadPciConfig leaves untouched is answered as 0.
    uint32_t value = 0;
    ReadPciConfig(call.adapter, dword, 4, &value);
    StoreLe32(call.answer + dword, value);
  }
  *call.written = dc::kPciConfigBytes;
  return kOk;
}

uint32_t QueryWritePciConfig(OidCall& call) {
  // The request has the layout of a MAC register access, so the same helpers take it apart and
  // answer it; the range checks are left to WritePciConfig.
  RegisterRequestFields fields{};
  uint32_t error = TakeRegisterRequest(call, &fields);
  if (error != kOk) return error;
  error = WritePciConfig(call.model, call.adapter, fields.offset, fields.width, fields.value);
  return error != kOk ? error : AnswerRegisterRequest(call, fields);
}

uint32_t QueryWriteExtRegister(OidCall& call) {
  if (call.length < dc::kExtRegisterWriteBytes) return kErrorInsufficientBuffer;
  const uint32_t address = LoadLe16(call.request);
  // The value follows the 16-bit address directly, at byte 2. This differs from the register
  // request, where a width lies between them.
  const uint32_t value = LoadLe32(call.request + 2);
  // The command address itself is the last one accepted.
  if (address > kExtCommandAddress) return kErrorInvalidParameter;
  WriteExtRegister(call.adapter, address, value, 0xF);
  MoveBytes(call.answer, call.request, dc::kExtRegisterWriteBytes);
  *call.written = dc::kExtRegisterWriteBytes;
  return kOk;
}

// The miniport's register block: the MAC register file as stored, then the
// first 200 bytes of the PCI configuration space.
uint32_t QueryInternalRegisters(OidCall& call) {
  if (call.length < dc::kInternalRegisterBlockBytes) return kErrorInsufficientBuffer;
  // This is a plain copy of the stored bytes and does not go through ReadRegisterFile, as a single
  // register query does. The configuration bytes below are likewise copied from storage, not read
  // through ReadPciConfig.
  MoveBytes(call.answer, call.adapter.macRegisters, kMacRegisterBytes);
  MoveBytes(call.answer + kMacRegisterBytes, call.adapter.spaces.pciConfig,
            dc::kInternalRegisterBlockBytes - kMacRegisterBytes);
  *call.written = dc::kInternalRegisterBlockBytes;
  return kOk;
}

// The adapter's identity record: where it sits on the bus and its BARs
// (the five values), the PCI ids and the revision, read from the live
// configuration space.
uint32_t QueryAdapterIdentity(OidCall& call) {
  constexpr uint32_t kIoBar = 0x10, kMemoryBar = 0x18, kRevisionDword = 0x08;
  if (call.length < dc::kAdapterIdentityBytes) return kErrorInsufficientBuffer;
  // Reads one field of the configuration space and yields 0 where the read stores nothing, so the
  // record has no undefined values.
  auto config = [&](uint32_t offset, uint32_t width) {
    uint32_t value = 0;
    ReadPciConfig(call.adapter, offset, width, &value);
    return value;
  };
  uint8_t* record = call.answer;
  FillBytes(record, 0, dc::kAdapterIdentityBytes);
  // The first value counts adapters from 1, so the adapter at index 0 reports 1. The next two are
  // fixed at 0, and the BARs follow.
  const uint32_t values[dc::kIdentityValueCount] = {AdapterIndexOf(call) + 1u, 0u, 0u, config(kIoBar, 4),
                                                    config(kMemoryBar, 4)};
  for (uint32_t i = 0; i < dc::kIdentityValueCount; ++i) StoreLe32(record + 4 * i, values[i]);
  // Offsets 0x00 and 0x02 are the standard places of the vendor and device ids, and 0x2C and 0x2E
  // those of the subsystem pair; each is 16 bits wide.
  StoreLe16(record + dc::kIdentityVendorOffset, static_cast<uint16_t>(config(0x00, 2)));
  StoreLe16(record + dc::kIdentityDeviceOffset, static_cast<uint16_t>(config(0x02, 2)));
  StoreLe16(record + dc::kIdentitySubsystemVendorOffset, static_cast<uint16_t>(config(0x2C, 2)));
  StoreLe16(record + dc::kIdentitySubsystemOffset, static_cast<uint16_t>(config(0x2E, 2)));
  // Width 1 takes the revision alone; the upper three bytes of that dword are the class code.
  record[dc::kIdentityByteOffset] = static_cast<uint8_t>(config(kRevisionDword, 1));
  *call.written = dc::kAdapterIdentityBytes;
  return kOk;
}

// One function of a vendor OID family (the OID's low byte).
struct VendorFunction {
  // Has to be unique within its family's table, since the search stops at the first match.
  uint8_t function;
  bool opensDiagnostics;  // the diagnostic-enable request: answered while diagnostic mode is off
  // A null query or set means that the function does not exist in that direction, and
  // RouteVendorOid refuses it with kErrorNotSupported. Writes that must return an answer are
  // therefore listed as queries.
  OidHandler query;
  OidHandler set;
  uint8_t alsoServes = 0;  // adapter kinds (kServes*) that answer it beside its family's
};

// These are bits, so that a family can serve both kinds and a row can add one to its family's.
constexpr uint8_t kServesPciExpress = 1;
constexpr uint8_t kServesUsb = 2;

// A vendor OID family (the two bytes after 0xFF) and the adapter kinds whose
// miniport implements it.
struct VendorFamily {
  uint16_t family;
  uint8_t servedKinds;
  // Points to one of the static tables below. The pointer carries no array size, so the count is
  // stored next to it.
  const VendorFunction* functions;
  uint32_t functionCount;
};

// The cast drops the 0xFF prefix: 0xFF4A4012 belongs to family 0x4A40 and is its function 0x12.
constexpr uint16_t FamilyOf(uint32_t oid) { return static_cast<uint16_t>(oid >> 8); }
// A table row keeps just this low byte. The family comes from the table it stands in, so a row put
// into the wrong table would answer a different OID.
constexpr uint8_t FunctionOf(uint32_t oid) { return static_cast<uint8_t>(oid); }

// PCI configuration space and MAC register access, and the PCI Express
// diagnostic enable.
constexpr VendorFunction kPciExpressFunctions[] = {
    {FunctionOf(dc::kOidDiagEnablePcie), true, QueryDiagEnable, nullptr},
    {FunctionOf(dc::kOidReadPciConfig), false, QueryReadPciConfig, nullptr},
    // The EEPROM test is the miniport's own, on either kind of adapter.
    {FunctionOf(dc::kOidEepromSelfTest), false, QueryEepromSelfTest, nullptr, kServesUsb},
    // So is the loopback count of its loopback test.
    {FunctionOf(dc::kOidLoopbackCountStart), false, QueryLoopbackCountStart, nullptr, kServesUsb},
    {FunctionOf(dc::kOidLoopbackCountEnd), false, QueryLoopbackCountEnd, nullptr, kServesUsb},
};
// USB adapter operations, and the USB diagnostic enable.
constexpr VendorFunction kUsbFunctions[] = {
    {FunctionOf(dc::kOidDiagEnableUsb), true, QueryDiagEnable, nullptr},
    {FunctionOf(dc::kOidReadMacRegisterUsb), false, QueryReadMacRegister, nullptr},
    {FunctionOf(dc::kOidWriteMacRegisterUsb), false, QueryWriteMacRegister, nullptr},
    {FunctionOf(dc::kOidReadUsbRegister), false, QueryReadUsbRegister, nullptr},
    {FunctionOf(dc::kOidWriteUsbRegister), false, QueryWriteUsbRegister, nullptr},
    {FunctionOf(dc::kOidDirectReadUsb), false, QueryDirectRead, nullptr},
    {FunctionOf(dc::kOidDirectWriteUsb), false, QueryDirectWrite, nullptr},
    {FunctionOf(dc::kOidUsbEnterPgMode), false, nullptr, SetUsbEnterPgMode},
    {FunctionOf(dc::kOidUsbLeavePgMode), false, nullptr, SetUsbLeavePgMode},
    {FunctionOf(dc::kOidUsbFirmwareInfo), false, QueryUsbFirmwareInfo, nullptr},
    {FunctionOf(dc::kOidUsbFlashRecord), false, nullptr, SetUsbFlashRecord},
    {FunctionOf(dc::kOidUsbBcdDevice), false, QueryUsbBcdDevice, nullptr},
};
// Register, PHY, EEPROM and adapter-fact access of PCI Express controllers.
constexpr VendorFunction kRegisterFunctions[] = {
    {FunctionOf(dc::kOidReadMacRegisterPcie), false, QueryReadMacRegister, nullptr},
    {FunctionOf(dc::kOidWriteMacRegisterPcie), false, QueryWriteMacRegister, nullptr},
    {FunctionOf(dc::kOidWritePciConfig), false, QueryWritePciConfig, nullptr},
    {FunctionOf(dc::kOidWriteExtRegister), false, QueryWriteExtRegister, nullptr},
    {FunctionOf(dc::kOidReadInternalRegisters), false, QueryInternalRegisters, nullptr},
    {FunctionOf(dc::kOidEepromReadVista), false, QueryEepromReadVista, nullptr},
    {FunctionOf(dc::kOidEepromWriteVista), false, QueryEepromWriteVista, nullptr},
    {FunctionOf(dc::kOidAdapterIdentity), false, QueryAdapterIdentity, nullptr},
    // The interrupt counter and the wake-up pattern memory.
    {FunctionOf(dc::kOidClearIsrCounter), false, QueryClearIsrCounter, nullptr},
    {FunctionOf(dc::kOidReadIsrCounter), false, QueryReadIsrCounter, nullptr},
    {FunctionOf(dc::kOidWakePatternTestLength), false, QueryWakePatternTestLength, nullptr},
    {FunctionOf(dc::kOidWakePatternWrite), false, QueryWakePatternWrite, nullptr},
    {FunctionOf(dc::kOidWakePatternRead), false, QueryWakePatternRead, nullptr},
};
// The hardware test mode: the fast-send burst and its receive check.
uint32_t SetHwTestSendMode(OidCall& call) { return HwTestSetSendMode(call.model, call.adapter, call.request, call.length); }
uint32_t SetHwTestClearSendBuffer(OidCall& call) {
  return HwTestClearSendBuffer(call.model, call.adapter, call.request, call.length);
}
uint32_t SetHwTestAddSendFrame(OidCall& call) {
  return HwTestAddSendFrame(call.model, call.adapter, call.request, call.length);
}
uint32_t SetHwTestReceiveMode(OidCall& call) {
  return HwTestSetReceiveMode(call.model, call.adapter, call.request, call.length);
}
uint32_t SetHwTestClearReceiveCount(OidCall& call) {
  return HwTestClearReceiveCount(call.model, call.adapter, call.request, call.length);
}
// The one query of the test-mode rows: it has an answer to fill, while the sets pass only their
// request.
uint32_t QueryHwTestReceiveErrorCount(OidCall& call) {
  return HwTestReceiveErrorCount(call.model, call.adapter, call.answer, call.length, call.written);
}
// Queries of this family are offered to PhyQueryOid first, and these rows see only those it does
// not claim. Sets come here directly.
constexpr VendorFunction kHwTestFunctions[] = {
    {FunctionOf(dc::kOidHwTestSetSendMode), false, nullptr, SetHwTestSendMode},
    {FunctionOf(dc::kOidHwTestClearSendBuffer), false, nullptr, SetHwTestClearSendBuffer},
    {FunctionOf(dc::kOidHwTestAddSendFrame), false, nullptr, SetHwTestAddSendFrame},
    {FunctionOf(dc::kOidHwTestSetReceiveMode), false, nullptr, SetHwTestReceiveMode},
    {FunctionOf(dc::kOidHwTestClearReceiveCount), false, nullptr, SetHwTestClearReceiveCount},
    {FunctionOf(dc::kOidHwTestReceiveErrorCount), false, QueryHwTestReceiveErrorCount, nullptr},
};
// Counters and test modes, common to both kinds.
constexpr VendorFunction kCounterFunctions[] = {
    {FunctionOf(dc::kOidOctetsSent), false, QueryOctetsSent, nullptr},
    {FunctionOf(dc::kOidOctetsReceived), false, QueryOctetsReceived, nullptr},
    {FunctionOf(dc::kOidEepromWriteLegacy), false, nullptr, SetEepromWriteLegacy},
    {FunctionOf(dc::kOidEepromReadLegacy), false, QueryEepromReadLegacy, nullptr},
};

// The size is deduced from the array itself, so a new row is counted without further change, and
// passing a pointer does not compile.
template <uint32_t N>
constexpr uint32_t CountOf(const VendorFunction (&)[N]) {
  return N;
}

constexpr uint16_t kFamilyPciExpress = FamilyOf(dc::kOidDiagEnablePcie);  // 0x4A10
constexpr uint16_t kFamilyUsb = FamilyOf(dc::kOidDiagEnableUsb);          // 0x4A20
constexpr uint16_t kFamilyPhy = 0x4A30;
constexpr uint16_t kFamilyRegisters = 0x4A40;                       // registers, PHY, EEPROM, adapter facts
constexpr uint16_t kFamilyCounters = FamilyOf(dc::kOidOctetsSent);  // 0x4A50

// The PHY family lists only the test-mode rows, because QueryOid hands the PHY's own requests to
// PhyQueryOid before this table is consulted. A family has one row, as the first match is taken.
constexpr VendorFamily kVendorFamilies[] = {
    {kFamilyPciExpress, kServesPciExpress, kPciExpressFunctions, CountOf(kPciExpressFunctions)},
    {kFamilyUsb, kServesUsb, kUsbFunctions, CountOf(kUsbFunctions)},
    {kFamilyPhy, kServesPciExpress, kHwTestFunctions, CountOf(kHwTestFunctions)},
    {kFamilyRegisters, kServesPciExpress, kRegisterFunctions, CountOf(kRegisterFunctions)},
    {kFamilyCounters, kServesPciExpress | kServesUsb, kCounterFunctions, CountOf(kCounterFunctions)},
};

// Compares only the two family bytes, so the caller must have checked the prefix with IsVendorOid,
// as both QueryOid and SetOid do.
const VendorFamily* FindVendorFamily(uint32_t oid) {
  for (const VendorFamily& family : kVendorFamilies) {
    if (family.family == FamilyOf(oid)) return &family;
  }
  return nullptr;
}

// Accepts a null family and returns null for it, so RouteVendorOid can chain the two lookups
// without a test between them.
const VendorFunction* FindVendorFunction(const VendorFamily* family, uint32_t oid) {
  if (family == nullptr) return nullptr;
  for (uint32_t i = 0; i < family->functionCount; ++i) {
    if (family->functions[i].function == FunctionOf(oid)) return &family->functions[i];
  }
  return nullptr;
}

bool IsVendorOid(uint32_t oid) { return (oid & dc::kVendorOidMask) == dc::kVendorOidPrefix; }

// Any kind other than USB gets the PCI Express bit. This is right only for physical adapters, and
// RouteVendorOid turns the others away first.
uint8_t KindBit(AdapterKind kind) { return kind == AdapterKind::Usb ? kServesUsb : kServesPciExpress; }

// Picks the handler for a vendor OID, or the error that refuses it.
uint32_t RouteVendorOid(const AdapterState& adapter, uint32_t oid, bool isQuery, OidHandler* handler) {
  // Team and VLAN miniports pass no vendor requests to hardware.
  if (!IsPhysical(adapter.config.kind)) return kErrorNotSupported;
  const VendorFamily* family = FindVendorFamily(oid);
  const VendorFunction* function = FindVendorFunction(family, oid);
  // The EEPROM self-test on a USB adapter shows the union: the family gives 1 and the row adds 2,
  // so 3 contains the USB bit. The PCI configuration read adds nothing, and 1 & 2 is 0, so USB
  // refuses it.
  const uint8_t servedKinds =
      static_cast<uint8_t>((family != nullptr ? family->servedKinds : 0) | (function != nullptr ? function->alsoServes : 0));
  const bool served = family != nullptr && (servedKinds & KindBit(adapter.config.kind)) != 0;
  // Tested before diagEnabled, since otherwise the request that turns diagnostic mode on would
  // itself be refused while the mode is off.
  if (function != nullptr && function->opensDiagnostics) {
    *handler = isQuery ? function->query : nullptr;
    return (served && *handler != nullptr) ? kOk : kErrorNotSupported;
  }
  // While diagnostic mode is off this also covers unknown and unserved functions, so callers get
  // the state error and not kErrorNotSupported. Moving the check down would change which error
  // they see.
  if (!adapter.diagEnabled) return kErrorInvalidDeviceState;
  *handler = function == nullptr ? nullptr : (isQuery ? function->query : function->set);
  // The handler may be set even when the kind is not served, so callers may use it only after kOk.
  return (served && *handler != nullptr) ? kOk : kErrorNotSupported;
}

// Separates two failures: an index out of range or an empty slot is an invalid parameter, while an
// installed adapter that does not answer is not connected. The pointer returned refers to the
// model's own array, not to a copy.
AdapterState* FindPresentAdapter(DeviceModel& model, uint32_t adapter, uint32_t* error) {
  // The index is compared with the count first, so the array is not read beyond it.
  if (adapter >= model.driverConfig.adapterCount || !model.adapters[adapter].installed) {
    *error = kErrorInvalidParameter;
    return nullptr;
  }
  AdapterState& state = model.adapters[adapter];
  if (!Answers(state)) {
    *error = kErrorDeviceNotConnected;
    return nullptr;
  }
  *error = kOk;
  return &state;
}

}  // namespace

// Offers the request to its answerers in a fixed order: the PHY model, the vendor tables, the
// test-mode counters and last the standard table. The first that claims it decides the result. A
// failed query reports 0 bytes written.
uint32_t QueryOid(DeviceModel& model, uint32_t adapter, uint32_t oid, const uint8_t* request, uint8_t* answer,
                  uint32_t length, uint32_t* written) {
  uint32_t unused = 0;
  if (written == nullptr) written = &unused;
  *written = 0;
  // Null buffers are accepted with length 0; the handlers then fail on their own size checks.
  if (length > 0 && (request == nullptr || answer == nullptr)) return kErrorInvalidParameter;
  uint32_t error = kOk;
  AdapterState* state = FindPresentAdapter(model, adapter, &error);
  if (state == nullptr) return error;

  OidHandler handler = nullptr;
  // The PHY's requests (and the MAC's PHY OCP window at 0xB8) go to the PHY
  // model once diagnostic mode is on.
  if (IsVendorOid(oid) && IsPhysical(state->config.kind) && state->diagEnabled &&
      PhyQueryOid(model, *state, oid, request, answer, length, written, &error)) {
    // PhyQueryOid returned true, so it has claimed the request and error holds its outcome. On
    // false the request goes on to the tables.
    if (error != kOk) *written = 0;
    // Both loopback states are derived again after each claimed PHY request, failed ones included,
    // because it may have changed the PHY registers they depend on.
    UpdatePhyLoopback(model, *state);
    UpdateMdiLoopback(model, *state);
    return error;
  }
  if (IsVendorOid(oid)) {
    error = RouteVendorOid(*state, oid, true, &handler);
    if (error != kOk) return error;
  } else if (IsPhysical(state->config.kind) &&
             HwTestCounterQuery(model, *state, oid, answer, length, written, &error)) {
    // The counters the test mode's bursts are judged by.
    if (error != kOk) *written = 0;
    return error;
  } else {
    const StandardOid* entry = FindStandardOid(oid);
    // On a team or VLAN adapter a known OID is still refused unless its row is marked as answered
    // from the adapter's own state.
    if (entry == nullptr || (!IsPhysical(state->config.kind) && !entry->answeredByVirtualAdapters)) {
      return kErrorNotSupported;
    }
    handler = entry->query;
  }
  OidCall call{model, *state, request, answer, length, written};
  error = handler(call);
  // A handler may have stored a size before it failed; the caller must not take that for valid
  // data.
  if (error != kOk) *written = 0;
  // A register write may have reached the PHY through its OCP window.
  if (IsVendorOid(oid) && IsPhysical(state->config.kind)) {
    UpdatePhyLoopback(model, *state);
    UpdateMdiLoopback(model, *state);
  }
  return error;
}

// Accepts the packet filter and the vendor functions that have a set handler, and refuses
// everything else. The packet filter needs no diagnostic mode, as it is handled before
// RouteVendorOid.
uint32_t SetOid(DeviceModel& model, uint32_t adapter, uint32_t oid, const uint8_t* data, uint32_t length) {
  if (length > 0 && data == nullptr) return kErrorInvalidParameter;
  uint32_t error = kOk;
  AdapterState* state = FindPresentAdapter(model, adapter, &error);
  if (state == nullptr) return error;
  // The receive filter is the one standard OID these miniports take a set of.
  if (oid == dc::OID_GEN_CURRENT_PACKET_FILTER && IsPhysical(state->config.kind)) {
    return SetPacketFilter(model, *state, data, length);
  }
  if (!IsVendorOid(oid)) return kErrorNotSupported;
  OidHandler handler = nullptr;
  error = RouteVendorOid(*state, oid, false, &handler);
  if (error != kOk) return error;
  uint32_t written = 0;
  // The answer is null here, so a set handler must not write one. The size goes to a local that is
  // dropped.
  OidCall call{model, *state, data, nullptr, length, &written};
  // No loopback update follows, unlike in QueryOid: the register writes of the tables are queries
  // and are covered there. A new set handler that changes PHY registers would need one.
  return handler(call);
}

uint32_t MiniportQueryOid(DeviceModel& model, uint32_t adapter, uint32_t oid, uint8_t* data, uint32_t dataLength,
                          uint32_t* written) {
  // One buffer serves as request and answer, which is why the handlers load their input before
  // they store.
  return QueryOid(model, adapter, oid, data, data, dataLength, written);
}

uint32_t MiniportSetOid(DeviceModel& model, uint32_t adapter, uint32_t oid, const uint8_t* data, uint32_t dataLength) {
  return SetOid(model, adapter, oid, data, dataLength);
}

// The OID arrives in the input buffer instead of as an argument, and the answer goes to a separate
// output buffer.
uint32_t MiniportGlobalStatsQuery(DeviceModel& model, uint32_t adapter, const uint8_t* in, uint32_t inLength,
                                  uint8_t* out, uint32_t outLength, uint32_t* bytesReturned) {
  uint32_t unused = 0;
  if (bytesReturned == nullptr) bytesReturned = &unused;
  *bytesReturned = 0;
  if (in == nullptr || inLength < kGlobalStatsOidBytes) return kErrorInvalidParameter;
  if (outLength > 0 && out == nullptr) return kErrorInvalidParameter;
  const uint32_t oid = LoadLe32(in);  // read before the answer may overwrite it
  uint32_t error = kOk;
  // Looked up here, and again in QueryOid, so that an absent adapter is reported as such even when
  // the OID is a vendor one.
  if (FindPresentAdapter(model, adapter, &error) == nullptr) return error;
  // This path carries no request data, so it reaches the standard OIDs only.
  if (IsVendorOid(oid)) return kErrorNotSupported;
  // The output buffer also stands in for the request, because QueryOid refuses a null request with
  // a nonzero length. The standard handlers do not read it.
  return QueryOid(model, adapter, oid, out, out, outLength, bytesReturned);
}

// Compares the GUID with the part of each device name from its first brace to its end, ignoring
// ASCII case. Returns the index of the first match, or -1 for a null or empty GUID or when nothing
// matches.
int32_t FindAdapterByGuid(const DeviceModel& model, const char16_t* guid) {
  if (guid == nullptr || guid[0] == 0) return -1;
  for (uint32_t i = 0; i < model.driverConfig.adapterCount; ++i) {
    if (!model.adapters[i].installed) continue;
    const char16_t* name = model.adapters[i].config.deviceName;
    // The length is capped at kMaxNameUnits, and both scans below stop there.
    const uint32_t length = BoundedLength(name, kMaxNameUnits);
    uint32_t start = 0;
    while (start < length && name[start] != u'{') ++start;
    // A name without an opening brace has no GUID part and cannot match.
    if (start == length) continue;
    uint32_t k = 0;
    while (start + k < length && guid[k] != 0 && AsciiUpper(name[start + k]) == AsciiUpper(guid[k])) ++k;
    // Both strings must end together. For the name x{AB}, start is 1 and length 5: {ab} stops at k
    // = 4 and matches, while {ab stops at k = 3, short of the end, and does not.
    if (start + k == length && guid[k] == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

}  // namespace nic
