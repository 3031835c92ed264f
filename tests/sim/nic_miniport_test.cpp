// The miniport of the device model, driven directly: standard OIDs, the
// statistics record, the diagnostic-enable handshake, vendor OIDs, absent
// cards, the global-statistics path and the lookup by GUID.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "channel/driver_contract.h"
#include "sim/nic/device_model.h"

namespace {

// A standard OID the miniport does not answer (OID_GEN_VENDOR_DRIVER_VERSION).
constexpr uint32_t kUnansweredStandardOid = 0x00010116;

namespace dc = driver_contract;

// Fills every buffer byte that is not input, so a stray write by the miniport shows up as a
// changed byte.
constexpr uint8_t kSentinelByte = 0xCD;
// Preset in the byte counts, so a count of 0 after a refusal proves that the miniport stored it.
constexpr uint32_t kSentinelCount = 0xdeadbeef;

// Needs one unit beyond the text for the terminating zero, hence the strict less-than. A failed
// ASSERT leaves only this helper; the calling code goes on.
void SetText(char16_t (&to)[nic::kMaxNameUnits], std::u16string_view text) {
  ASSERT_LT(text.size(), nic::kMaxNameUnits);
  for (size_t i = 0; i < text.size(); ++i) to[i] = text[i];
  to[text.size()] = 0;
}

// The top byte is widened to unsigned before the shift, because a value of 0x80 or more shifted by
// 24 would not fit a signed int.
uint32_t Le32(const uint8_t* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The high half is widened to 64 bits first; a 32-bit value cannot be shifted by 32.
uint64_t Le64(const uint8_t* bytes) { return Le32(bytes) | static_cast<uint64_t>(Le32(bytes + 4)) << 32; }

// Inverse of Le32, used to build the input of handshakes and global-statistics queries: 0x12345678
// becomes 78 56 34 12.
std::vector<uint8_t> Le32Bytes(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24)};
}

// Each value indexes both kAdapters and the model's adapters, so the order must match the table
// below. kTestAdapterCount, 5, is also the first index with no adapter configured.
enum TestAdapter : uint32_t { kPcie, kUsb, kTeam, kVlan, kAbsent, kTestAdapterCount };

// A null chip marks a virtual adapter; present is false only for the card that is configured but
// not plugged in.
struct AdapterFacts {
  nic::AdapterKind kind;
  const char* chip;
  std::u16string_view guid;
  bool present;
};

// Rows follow TestAdapter. The GUIDs differ only in their last digit, so a lookup that stops
// comparing early would return the wrong adapter.
const AdapterFacts kAdapters[kTestAdapterCount] = {
    {nic::AdapterKind::PciExpress, "rev-a", u"{6B29FC40-CA47-1067-B31D-00DD010662DA}", true},
    {nic::AdapterKind::Usb, "usb-a", u"{6B29FC40-CA47-1067-B31D-00DD010662DB}", true},
    {nic::AdapterKind::TeamVirtual, nullptr, u"{6B29FC40-CA47-1067-B31D-00DD010662DC}", true},
    {nic::AdapterKind::VlanVirtual, nullptr, u"{6B29FC40-CA47-1067-B31D-00DD010662DD}", true},
    {nic::AdapterKind::PciExpress, "rev-b", u"{6B29FC40-CA47-1067-B31D-00DD010662DE}", false},
};

// The adapter index goes into the last octet, so an answer taken from the wrong adapter does not
// match.
std::vector<uint8_t> MacOf(uint32_t adapter) {
  return {0x02, 0x7D, 0x2E, 0x00, 0x00, static_cast<uint8_t>(0x40 + adapter)};
}

// NDIS statistics record offsets.
constexpr uint32_t kInDiscards = 8, kInErrors = 16, kInOctets = 24, kInUcastPkts = 32, kInMulticastPkts = 40,
                   kInBroadcastPkts = 48, kOutOctets = 56, kOutUcastPkts = 64, kOutMulticastPkts = 72,
                   kOutBroadcastPkts = 80, kOutErrors = 88, kOutDiscards = 96, kInUcastOctets = 104,
                   kInMulticastOctets = 112, kInBroadcastOctets = 120, kOutUcastOctets = 128, kOutMulticastOctets = 136,
                   kOutBroadcastOctets = 144;
// Bits of the flag dword at offset 4 of the record, which tells the reader which counters are
// filled in.
constexpr uint32_t kValidBytesReceived = 0x00000008, kValidBytesSent = 0x00000200,
                   kValidDirectedFramesReceived = 0x00000001, kValidDirectedFramesSent = 0x00000040;

// Tests act on one model through the helpers here. Query prepares the guarded buffer and calls the
// miniport; Handshake and EnableDiagnostics build on it to unlock the vendor OIDs of one adapter.
class NicMiniportTest : public ::testing::Test {
 protected:
  void SetUp() override { Configure(dc::kDefaultDiagEnableSignature); }

  // Builds the whole configuration again and applies it, which drops open diagnostic sessions and
  // counters. Table-driven tests call it for each case to start from a known state.
  void Configure(uint32_t signature) {
    auto config = std::make_unique<nic::DriverConfig>();
    config->adapterCount = kTestAdapterCount;
    config->diagEnableSignature = signature;
    config->oidRequestHasPortNumber = true;
    for (uint32_t i = 0; i < kTestAdapterCount; ++i) {
      nic::AdapterConfig& adapter = config->adapters[i];
      adapter.kind = kAdapters[i].kind;
      adapter.chip = kAdapters[i].chip ? nic::FindChipVariant(kAdapters[i].chip) : nullptr;
      std::vector<uint8_t> mac = MacOf(i);
      for (int b = 0; b < 6; ++b) adapter.mac[b] = mac[b];
      SetText(adapter.deviceName, u"\\DEVICE\\" + std::u16string(kAdapters[i].guid));
      SetText(adapter.description, u"Norvane Ethernet");
      adapter.boundToProtocol = true;
      adapter.present = kAdapters[i].present;
    }
    nic::Configure(*model_, *config);
  }

  // A query with `data` as input in a buffer of `length` bytes (the rest
  // sentinel); returns the buffer afterwards.
  uint32_t Query(uint32_t adapter, uint32_t oid, std::vector<uint8_t> data, uint32_t length,
                 std::vector<uint8_t>* buffer, uint32_t* written) {
    // Growing appends sentinel bytes after the input, while a length below the input size cuts the
    // input short. With a 4-byte signature and length 8, bytes 4 to 7 are sentinels.
    data.resize(length, kSentinelByte);
    *buffer = std::move(data);
    *written = kSentinelCount;
    // With length 0 the vector is empty and data() may be null, so the miniport has to check the
    // length before touching the buffer.
    return nic::MiniportQueryOid(*model_, adapter, oid, buffer->data(), length, written);
  }

  // Input and answer share the same four bytes. Only the result is returned, so tests that care
  // about the echo or the count call Query themselves.
  uint32_t Handshake(uint32_t adapter, uint32_t oid, uint32_t signature) {
    std::vector<uint8_t> buffer;
    uint32_t written = 0;
    return Query(adapter, oid, Le32Bytes(signature), 4, &buffer, &written);
  }

  // USB and PCI Express adapters have different enable OIDs, and each refuses the other's. The
  // default signature is sent, so this fails after Configure was given another one.
  uint32_t EnableDiagnostics(uint32_t adapter) {
    const uint32_t oid =
        kAdapters[adapter].kind == nic::AdapterKind::Usb ? dc::kOidDiagEnableUsb : dc::kOidDiagEnablePcie;
    return Handshake(adapter, oid, dc::kDefaultDiagEnableSignature);
  }

  std::unique_ptr<nic::DeviceModel> model_ = std::make_unique<nic::DeviceModel>();
};

// ------------------------------------------------------------ standard OIDs

TEST_F(NicMiniportTest, CurrentAddressIsAnsweredByEveryKind) {
  // Includes the team and VLAN adapters, which have no chip: their address has to come from the
  // configuration.
  for (uint32_t adapter : {kPcie, kUsb, kTeam, kVlan}) {
    SCOPED_TRACE(adapter);
    std::vector<uint8_t> buffer;
    uint32_t written = 0;
    // Two bytes more than the address needs, to show that the answer ends after six.
    ASSERT_EQ(Query(adapter, dc::OID_802_3_CURRENT_ADDRESS, {}, 8, &buffer, &written), nic::kOk);
    EXPECT_EQ(written, 6u);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 6), MacOf(adapter));
    EXPECT_EQ(buffer[6], kSentinelByte);
    EXPECT_EQ(buffer[7], kSentinelByte);
  }
}

// The failure is all or nothing: no truncated answer, a count of 0 and an untouched buffer.
TEST_F(NicMiniportTest, AnswersThatDoNotFitFailWithoutWriting) {
  struct Case {
    const char* what;
    uint32_t oid;
    uint32_t length;
  };
  // Apart from the empty buffer, each length is one byte short of the full answer, which is where
  // an off-by-one check would slip.
  const Case kCases[] = {
      {"MAC address", dc::OID_802_3_CURRENT_ADDRESS, 5},
      {"hardware status", dc::OID_GEN_HARDWARE_STATUS, 3},
      {"statistics", dc::OID_GEN_STATISTICS, dc::kNdisStatisticsRecordBytes - 1},
      {"collision count", dc::OID_802_3_XMIT_ONE_COLLISION, 3},
      {"no data at all", dc::OID_802_3_CURRENT_ADDRESS, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> buffer;
    uint32_t written = 0;
    EXPECT_EQ(Query(kPcie, c.oid, {}, c.length, &buffer, &written), nic::kErrorInsufficientBuffer);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(c.length, kSentinelByte));
  }
}

TEST_F(NicMiniportTest, HardwareStatusIsReadyInFourBytes) {
  std::vector<uint8_t> buffer;
  uint32_t written = 0;
  ASSERT_EQ(Query(kPcie, dc::OID_GEN_HARDWARE_STATUS, {}, 50, &buffer, &written), nic::kOk);
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(Le32(buffer.data()), 0u);
  // Of the 50 bytes offered, 4 carry the status and the remaining 46 must be unchanged.
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 4, buffer.end()), std::vector<uint8_t>(46, kSentinelByte));
}

TEST_F(NicMiniportTest, StatisticsRecordCarriesLiveCountersAtTheirOffsets) {
  // Arguments run frames sent, octets sent, frames received, octets received, each group of two
  // frame counts covering unicast traffic only.
  ASSERT_EQ(nic::AddTraffic(*model_, kPcie, 10, 1500, 20, 3000), nic::kOk);
  // The second call adds 2^32 received octets. A counter or record field cut to 32 bits would show
  // 3000 instead of 4294970296.
  ASSERT_EQ(nic::AddTraffic(*model_, kPcie, 10, 1500, 20, 0x100000000ull), nic::kOk);
  std::vector<uint8_t> record;
  uint32_t written = 0;
  ASSERT_EQ(Query(kPcie, dc::OID_GEN_STATISTICS, {}, dc::kNdisStatisticsQueryDataBytes, &record, &written), nic::kOk);
  ASSERT_EQ(written, dc::kNdisStatisticsRecordBytes);
  EXPECT_EQ(record[0], 0x80);  // NDIS_OBJECT_TYPE_DEFAULT
  EXPECT_EQ(record[1], 1);     // revision 1
  // The record states its own size as a little-endian 16-bit value: 0x98 0x00 is 152.
  EXPECT_EQ(record[2] | record[3] << 8, 152);
  const uint32_t supported = Le32(record.data() + 4);
  for (uint32_t flag : {kValidBytesReceived, kValidBytesSent, kValidDirectedFramesReceived, kValidDirectedFramesSent})
    EXPECT_NE(supported & flag, 0u) << std::hex << flag;

  const uint64_t received = 3000 + 0x100000000ull;
  struct Counter {
    uint32_t offset;
    uint64_t value;
  };
  // The model books all traffic as unicast: both calls add up to 40 frames in and 20 out. Unicast
  // octets equal the totals, and the multicast, broadcast, error and discard fields stay 0.
  const Counter kCounters[] = {
      {kInDiscards, 0},           {kInErrors, 0},           {kInOctets, received},   {kInUcastPkts, 40},
      {kInMulticastPkts, 0},      {kInBroadcastPkts, 0},    {kOutOctets, 3000},      {kOutUcastPkts, 20},
      {kOutMulticastPkts, 0},     {kOutBroadcastPkts, 0},   {kOutErrors, 0},         {kOutDiscards, 0},
      {kInUcastOctets, received}, {kInMulticastOctets, 0},  {kInBroadcastOctets, 0}, {kOutUcastOctets, 3000},
      {kOutMulticastOctets, 0},   {kOutBroadcastOctets, 0},
  };
  for (const Counter& counter : kCounters)
    EXPECT_EQ(Le64(record.data() + counter.offset), counter.value) << counter.offset;
  // Ties the offsets written out in this test to those in the driver contract, so the two cannot
  // drift apart unnoticed.
  EXPECT_EQ(dc::kNdisStatisticsInOctetsOffset, kInOctets);
  EXPECT_EQ(dc::kNdisStatisticsOutOctetsOffset, kOutOctets);
  // The spare bytes after the record stay as they were.
  EXPECT_EQ(std::vector<uint8_t>(record.begin() + 152, record.end()), std::vector<uint8_t>(8, kSentinelByte));
}

TEST_F(NicMiniportTest, VirtualAdaptersAnswerStatisticsFromTheirOwnCounters) {
  // Traffic is added to the team adapter alone; 64 and 128 in its record show that the numbers are
  // kept per adapter.
  ASSERT_EQ(nic::AddTraffic(*model_, kTeam, 1, 64, 2, 128), nic::kOk);
  std::vector<uint8_t> record;
  uint32_t written = 0;
  ASSERT_EQ(Query(kTeam, dc::OID_GEN_STATISTICS, {}, 152, &record, &written), nic::kOk);
  EXPECT_EQ(written, 152u);
  EXPECT_EQ(Le64(record.data() + kOutOctets), 64u);
  EXPECT_EQ(Le64(record.data() + kInOctets), 128u);
  // Virtual miniports have no collision counter of their own.
  EXPECT_EQ(Query(kVlan, dc::OID_802_3_XMIT_ONE_COLLISION, {}, 4, &record, &written), nic::kErrorNotSupported);
}

TEST_F(NicMiniportTest, OneCollisionCountIsTheAdaptersCounter) {
  // AddTraffic has no argument for collisions, so the counter is set directly in the adapter's
  // state.
  model_->adapters[kUsb].framesSentAfterOneCollision = 7;
  std::vector<uint8_t> buffer;
  uint32_t written = 0;
  ASSERT_EQ(Query(kUsb, dc::OID_802_3_XMIT_ONE_COLLISION, {}, 4, &buffer, &written), nic::kOk);
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(Le32(buffer.data()), 7u);
}

TEST_F(NicMiniportTest, UnknownStandardOidAndUnknownAdapterAreRefused) {
  std::vector<uint8_t> buffer;
  uint32_t written = 0;
  EXPECT_EQ(Query(kPcie, kUnansweredStandardOid, {}, 4, &buffer, &written), nic::kErrorNotSupported);
  EXPECT_EQ(written, 0u);
  // The index equals the number of configured adapters, the first invalid one. Since the address
  // would fit in six bytes, only the index can cause the refusal.
  EXPECT_EQ(Query(kTestAdapterCount, dc::OID_802_3_CURRENT_ADDRESS, {}, 6, &buffer, &written),
            nic::kErrorInvalidParameter);
  EXPECT_EQ(buffer, std::vector<uint8_t>(6, kSentinelByte));
  const uint8_t data[4] = {};
  // kMaxAdapters lies past the end of the model's storage, so the bound must be checked before the
  // adapter is looked up.
  EXPECT_EQ(nic::MiniportSetOid(*model_, nic::kMaxAdapters, dc::kOidOctetsSent, data, 4), nic::kErrorInvalidParameter);
  EXPECT_EQ(nic::AddTraffic(*model_, kTestAdapterCount, 1, 1, 1, 1), nic::kErrorInvalidParameter);
}

// ---------------------------------------------------------------- handshake

TEST_F(NicMiniportTest, DiagnosticEnableDependsOnKindAndSignature) {
  const uint32_t right = dc::kDefaultDiagEnableSignature;
  // Differs from the right signature in bit 16 only, so a comparison of just the low half would
  // wrongly accept it.
  const uint32_t wrong = right ^ 0x00010000u;
  struct Case {
    const char* what;
    uint32_t adapter;
    uint32_t oid;
    uint32_t signature;
    uint32_t result;
  };
  // A known enable OID with a bad signature is an invalid parameter; an enable OID that does not
  // belong to the adapter's kind is not supported, even with the right signature. An absent card
  // reports its absence instead.
  const Case kCases[] = {
      {"PCI Express, its enable", kPcie, dc::kOidDiagEnablePcie, right, nic::kOk},
      {"PCI Express, wrong signature", kPcie, dc::kOidDiagEnablePcie, wrong, nic::kErrorInvalidParameter},
      {"PCI Express, USB enable", kPcie, dc::kOidDiagEnableUsb, right, nic::kErrorNotSupported},
      {"USB, its enable", kUsb, dc::kOidDiagEnableUsb, right, nic::kOk},
      {"USB, wrong signature", kUsb, dc::kOidDiagEnableUsb, wrong, nic::kErrorInvalidParameter},
      {"USB, PCI Express enable", kUsb, dc::kOidDiagEnablePcie, right, nic::kErrorNotSupported},
      {"team, PCI Express enable", kTeam, dc::kOidDiagEnablePcie, right, nic::kErrorNotSupported},
      {"team, USB enable", kTeam, dc::kOidDiagEnableUsb, right, nic::kErrorNotSupported},
      {"VLAN, PCI Express enable", kVlan, dc::kOidDiagEnablePcie, right, nic::kErrorNotSupported},
      {"absent card", kAbsent, dc::kOidDiagEnablePcie, right, nic::kErrorDeviceNotConnected},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Without a fresh configuration, a session opened by one case would still be open in the next
    // and spoil its diagEnabled check.
    Configure(right);
    std::vector<uint8_t> buffer;
    uint32_t written = 0;
    ASSERT_EQ(Query(c.adapter, c.oid, Le32Bytes(c.signature), 8, &buffer, &written), c.result);
    // The flag must follow the result exactly: set on success and still clear after each kind of
    // refusal.
    EXPECT_EQ(model_->adapters[c.adapter].diagEnabled, c.result == nic::kOk);
    if (c.result == nic::kOk) {
      EXPECT_EQ(written, 4u);
    } else {
      EXPECT_EQ(written, 0u);
    }
    // The answer echoes the signature; a refusal leaves the input as it was.
    EXPECT_EQ(Le32(buffer.data()), c.signature);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 4, buffer.end()), std::vector<uint8_t>(4, kSentinelByte));
  }
}

TEST_F(NicMiniportTest, DiagnosticEnableAcceptsTheConfiguredSignatureOnly) {
  constexpr uint32_t kSiteSignature = 0x12345678;
  // The configured signature replaces the default instead of adding to it, so the default must now
  // fail.
  Configure(kSiteSignature);
  EXPECT_EQ(Handshake(kPcie, dc::kOidDiagEnablePcie, dc::kDefaultDiagEnableSignature), nic::kErrorInvalidParameter);
  EXPECT_FALSE(model_->adapters[kPcie].diagEnabled);
  EXPECT_EQ(Handshake(kPcie, dc::kOidDiagEnablePcie, kSiteSignature), nic::kOk);
  EXPECT_TRUE(model_->adapters[kPcie].diagEnabled);
  // Per adapter: the USB adapter is still locked.
  EXPECT_FALSE(model_->adapters[kUsb].diagEnabled);
}

// A refused handshake changes nothing in either direction: it neither opens a session nor closes
// one already open.
TEST_F(NicMiniportTest, WrongSignatureDoesNotEndAnOpenDiagnosticSession) {
  ASSERT_EQ(EnableDiagnostics(kPcie), nic::kOk);
  EXPECT_EQ(Handshake(kPcie, dc::kOidDiagEnablePcie, 0), nic::kErrorInvalidParameter);
  EXPECT_TRUE(model_->adapters[kPcie].diagEnabled);
}

TEST_F(NicMiniportTest, DiagnosticEnableNeedsFourDataBytesAndIsQueryOnly) {
  std::vector<uint8_t> buffer;
  uint32_t written = 0;
  // One byte short of a signature. The length is checked before the content, so the result is a
  // buffer error and not an invalid parameter.
  EXPECT_EQ(Query(kPcie, dc::kOidDiagEnablePcie, {}, 3, &buffer, &written), nic::kErrorInsufficientBuffer);
  EXPECT_EQ(buffer, std::vector<uint8_t>(3, kSentinelByte));
  const std::vector<uint8_t> signature = Le32Bytes(dc::kDefaultDiagEnableSignature);
  // The signature is right, so the refusal is due to the request type alone: the session opens
  // through a query, and a set must leave it closed.
  EXPECT_EQ(nic::MiniportSetOid(*model_, kPcie, dc::kOidDiagEnablePcie, signature.data(), 4), nic::kErrorNotSupported);
  EXPECT_FALSE(model_->adapters[kPcie].diagEnabled);
}

// -------------------------------------------------------------- vendor OIDs

TEST_F(NicMiniportTest, VendorOidsNeedDiagnosticModeFirst) {
  // Each case runs twice on a fresh model, first locked and then unlocked, with the same 8-byte
  // buffer.
  struct Case {
    const char* what;
    uint32_t adapter;
    uint32_t oid;
    uint32_t afterHandshake;  // result once diagnostic mode is on
  };
  const Case kCases[] = {
      {"PCI Express, octets sent", kPcie, dc::kOidOctetsSent, nic::kOk},
      {"PCI Express, octets received", kPcie, dc::kOidOctetsReceived, nic::kOk},
      {"PCI Express, configuration space into 8 bytes", kPcie, 0xFF4A1001, nic::kErrorInsufficientBuffer},
      {"PCI Express, configuration space, short buffer", kPcie, 0xFF4A1001, nic::kErrorInsufficientBuffer},
      {"PCI Express, identity record into 8 bytes", kPcie, 0xFF4A4001, nic::kErrorInsufficientBuffer},
      {"PCI Express, unknown register-family function", kPcie, 0xFF4A40F0, nic::kErrorNotSupported},
      {"PCI Express, test-mode family, unknown function", kPcie, 0xFF4A3006, nic::kErrorNotSupported},
      {"PCI Express, USB family", kPcie, 0xFF4A2017, nic::kErrorNotSupported},
      {"PCI Express, unknown family", kPcie, 0xFF123456, nic::kErrorNotSupported},
      {"USB, octets sent", kUsb, dc::kOidOctetsSent, nic::kOk},
      {"USB, release number", kUsb, 0xFF4A2017, nic::kOk},
      {"USB, PCI Express family", kUsb, 0xFF4A1001, nic::kErrorNotSupported},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Configure(dc::kDefaultDiagEnableSignature);
    std::vector<uint8_t> buffer;
    uint32_t written = 0;
    // The lock is tested before the OID is looked at, so even unknown functions and families
    // answer "invalid device state" here. Their own errors appear only after the handshake.
    EXPECT_EQ(Query(c.adapter, c.oid, {}, 8, &buffer, &written), nic::kErrorInvalidDeviceState);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(8, kSentinelByte));
    const std::vector<uint8_t> data(8, 0);
    // Sets pass through the same lock as queries.
    EXPECT_EQ(nic::MiniportSetOid(*model_, c.adapter, c.oid, data.data(), 8), nic::kErrorInvalidDeviceState);

    ASSERT_EQ(EnableDiagnostics(c.adapter), nic::kOk);
    EXPECT_EQ(Query(c.adapter, c.oid, {}, 8, &buffer, &written), c.afterHandshake);
    // None of these is settable yet.
    EXPECT_EQ(nic::MiniportSetOid(*model_, c.adapter, c.oid, data.data(), 8), nic::kErrorNotSupported);
  }
}

// Unlike the 32-bit collision count, these answers take eight bytes, and 7 bytes are refused
// outright.
TEST_F(NicMiniportTest, OctetCountersAreSixtyFourBitsOfLiveState) {
  ASSERT_EQ(EnableDiagnostics(kPcie), nic::kOk);
  // Both values need more than 32 bits and differ from each other, which exposes a cut-off high
  // half as well as swapped directions.
  ASSERT_EQ(nic::AddTraffic(*model_, kPcie, 1, 0x0123456789ull, 1, 0x0ABCDEF012ull), nic::kOk);
  struct Case {
    uint32_t oid;
    uint64_t value;
  };
  for (const Case& c : {Case{dc::kOidOctetsSent, 0x0123456789ull}, Case{dc::kOidOctetsReceived, 0x0ABCDEF012ull}}) {
    SCOPED_TRACE(std::hex);
    std::vector<uint8_t> buffer;
    uint32_t written = 0;
    ASSERT_EQ(Query(kPcie, c.oid, {}, 12, &buffer, &written), nic::kOk);
    EXPECT_EQ(written, 8u);
    EXPECT_EQ(Le64(buffer.data()), c.value);
    // The 12-byte buffer leaves four bytes after the counter, still holding the sentinel.
    EXPECT_EQ(Le32(buffer.data() + 8), 0xCDCDCDCDu);
    EXPECT_EQ(Query(kPcie, c.oid, {}, 7, &buffer, &written), nic::kErrorInsufficientBuffer);
    EXPECT_EQ(buffer, std::vector<uint8_t>(7, kSentinelByte));
  }
}

TEST_F(NicMiniportTest, VirtualAdaptersRefuseVendorOids) {
  for (uint32_t adapter : {kTeam, kVlan}) {
    SCOPED_TRACE(adapter);
    std::vector<uint8_t> buffer;
    uint32_t written = 0;
    // The answer is "not supported", not "invalid device state": these kinds accept neither enable
    // OID, so there is no session a caller could open first.
    EXPECT_EQ(Query(adapter, dc::kOidOctetsSent, {}, 8, &buffer, &written), nic::kErrorNotSupported);
    EXPECT_EQ(buffer, std::vector<uint8_t>(8, kSentinelByte));
  }
}

// -------------------------------------------------------------- absent card

TEST_F(NicMiniportTest, AbsentCardFailsEveryRequest) {
  // Mixes standard, enable and vendor OIDs: absence is reported ahead of every other reason to
  // refuse, such as the missing handshake for kOidOctetsSent.
  const uint32_t kOids[] = {dc::OID_802_3_CURRENT_ADDRESS,    dc::OID_GEN_STATISTICS, dc::OID_GEN_HARDWARE_STATUS,
                            dc::OID_802_3_XMIT_ONE_COLLISION, dc::kOidDiagEnablePcie, dc::kOidOctetsSent,
                            dc::OID_GEN_MEDIA_CONNECT_STATUS};
  for (uint32_t oid : kOids) {
    SCOPED_TRACE(oid);
    std::vector<uint8_t> buffer;
    uint32_t written = 0;
    // The input is a valid signature and the buffer holds even the 152-byte statistics record, so
    // neither can be the cause of the failure.
    EXPECT_EQ(Query(kAbsent, oid, Le32Bytes(dc::kDefaultDiagEnableSignature), 160, &buffer, &written),
              nic::kErrorDeviceNotConnected);
    EXPECT_EQ(written, 0u);
    // The first four bytes were input, so the sentinel check starts behind them: 160 - 4 = 156.
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 4, buffer.end()), std::vector<uint8_t>(156, kSentinelByte));
    EXPECT_EQ(nic::MiniportSetOid(*model_, kAbsent, oid, buffer.data(), 8), nic::kErrorDeviceNotConnected);
    std::vector<uint8_t> in = Le32Bytes(oid), out(160, kSentinelByte);
    uint32_t returned = kSentinelCount;
    // The global-statistics path reaches the same adapter state and has to report the absence in
    // the same way.
    EXPECT_EQ(nic::MiniportGlobalStatsQuery(*model_, kAbsent, in.data(), 4, out.data(), 160, &returned),
              nic::kErrorDeviceNotConnected);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(out, std::vector<uint8_t>(160, kSentinelByte));
  }
  EXPECT_FALSE(model_->adapters[kAbsent].diagEnabled);
}

TEST_F(NicMiniportTest, CardThatComesBackStartsFromPowerOn) {
  // Opens a session and counts traffic first, so there is state that removing the card must clear.
  ASSERT_EQ(EnableDiagnostics(kPcie), nic::kOk);
  ASSERT_EQ(nic::AddTraffic(*model_, kPcie, 5, 500, 5, 500), nic::kOk);
  ASSERT_EQ(nic::SetAdapterPresent(*model_, kPcie, false), nic::kOk);
  std::vector<uint8_t> buffer;
  uint32_t written = 0;
  EXPECT_EQ(Query(kPcie, dc::OID_802_3_CURRENT_ADDRESS, {}, 6, &buffer, &written), nic::kErrorDeviceNotConnected);

  ASSERT_EQ(nic::SetAdapterPresent(*model_, kPcie, true), nic::kOk);
  // The vendor OID is locked again, so a caller must repeat the handshake after the card returns.
  // The address, which comes from the configuration, survives.
  EXPECT_EQ(Query(kPcie, dc::kOidOctetsSent, {}, 8, &buffer, &written), nic::kErrorInvalidDeviceState);
  ASSERT_EQ(Query(kPcie, dc::OID_802_3_CURRENT_ADDRESS, {}, 6, &buffer, &written), nic::kOk);
  EXPECT_EQ(buffer, MacOf(kPcie));
  ASSERT_EQ(Query(kPcie, dc::OID_GEN_STATISTICS, {}, 152, &buffer, &written), nic::kOk);
  EXPECT_EQ(Le64(buffer.data() + kOutOctets), 0u);
  EXPECT_EQ(nic::SetAdapterPresent(*model_, kTestAdapterCount, true), nic::kErrorInvalidParameter);
}

TEST_F(NicMiniportTest, ConfigureStartsEveryAdapterAfresh) {
  // Uses the same two kinds of state, session and counters, but resets them through a new
  // configuration with the card left in place.
  ASSERT_EQ(EnableDiagnostics(kUsb), nic::kOk);
  ASSERT_EQ(nic::AddTraffic(*model_, kUsb, 5, 500, 5, 500), nic::kOk);
  Configure(dc::kDefaultDiagEnableSignature);
  EXPECT_FALSE(model_->adapters[kUsb].diagEnabled);
  EXPECT_EQ(model_->adapters[kUsb].octetsSent, 0u);
  EXPECT_EQ(model_->adapters[kUsb].framesReceived, 0u);
}

// ------------------------------------------------------ global-stats path

TEST_F(NicMiniportTest, GlobalStatsQueryAnswersStandardOidsWithoutHeader) {
  // Nonzero traffic keeps the statistics case from comparing two records that are empty anyway.
  ASSERT_EQ(nic::AddTraffic(*model_, kUsb, 2, 200, 3, 300), nic::kOk);
  struct Case {
    const char* what;
    uint32_t oid;
    uint32_t outBytes;
    uint32_t result;
    uint32_t returned;
  };
  // Vendor and enable OIDs are unsupported on this path and do not report the locked state,
  // although no handshake was done. The address returns 6 bytes whatever the size of the buffer.
  const Case kCases[] = {
      {"MAC address", dc::OID_802_3_CURRENT_ADDRESS, 6, nic::kOk, 6},
      {"MAC address, large buffer", dc::OID_802_3_CURRENT_ADDRESS, 64, nic::kOk, 6},
      {"statistics", dc::OID_GEN_STATISTICS, 152, nic::kOk, 152},
      {"hardware status", dc::OID_GEN_HARDWARE_STATUS, 4, nic::kOk, 4},
      {"MAC address, short buffer", dc::OID_802_3_CURRENT_ADDRESS, 5, nic::kErrorInsufficientBuffer, 0},
      {"vendor counter", dc::kOidOctetsSent, 8, nic::kErrorNotSupported, 0},
      {"diagnostic enable", dc::kOidDiagEnableUsb, 8, nic::kErrorNotSupported, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> in = Le32Bytes(c.oid), out(c.outBytes, kSentinelByte);
    uint32_t returned = kSentinelCount;
    ASSERT_EQ(nic::MiniportGlobalStatsQuery(*model_, kUsb, in.data(), 4, out.data(), c.outBytes, &returned), c.result);
    EXPECT_EQ(returned, c.returned);
    // Holds what the output should look like. On success the direct query fills it; otherwise it
    // stays all sentinel, so the final comparison also proves that a refusal wrote nothing.
    std::vector<uint8_t> direct(c.outBytes, kSentinelByte);
    uint32_t written = 0;
    if (c.result == nic::kOk) {
      ASSERT_EQ(nic::MiniportQueryOid(*model_, kUsb, c.oid, direct.data(), c.outBytes, &written), nic::kOk);
    }
    EXPECT_EQ(out, direct);
  }
}

TEST_F(NicMiniportTest, GlobalStatsQueryReadsItsOidBeforeAnsweringInPlace) {
  // One buffer serves as input and output. The six address bytes overwrite the four OID bytes, so
  // the OID has to be read before the answer is stored.
  std::vector<uint8_t> buffer = Le32Bytes(dc::OID_802_3_CURRENT_ADDRESS);
  buffer.resize(6, kSentinelByte);
  uint32_t returned = 0;
  ASSERT_EQ(nic::MiniportGlobalStatsQuery(*model_, kPcie, buffer.data(), 4, buffer.data(), 6, &returned), nic::kOk);
  EXPECT_EQ(returned, 6u);
  EXPECT_EQ(buffer, MacOf(kPcie));

  // Three bytes cannot hold an OID. That makes the input invalid, a different error from an output
  // buffer that is too small.
  std::vector<uint8_t> shortIn(3, 0), out(6, kSentinelByte);
  EXPECT_EQ(nic::MiniportGlobalStatsQuery(*model_, kPcie, shortIn.data(), 3, out.data(), 6, &returned),
            nic::kErrorInvalidParameter);
  EXPECT_EQ(out, std::vector<uint8_t>(6, kSentinelByte));
}

// ------------------------------------------------------------ GUID lookup

TEST_F(NicMiniportTest, FindAdapterByGuidComparesTheBracedGuidWithoutCase) {
  std::u16string lower(kAdapters[kUsb].guid);
  // Adding 32 maps ASCII A to Z onto a to z; digits, hyphens and braces stay as they are.
  for (char16_t& unit : lower) unit = (unit >= u'A' && unit <= u'Z') ? unit + 32 : unit;
  const std::u16string exact(kAdapters[kVlan].guid);
  struct Case {
    const char* what;
    std::u16string guid;
    int32_t adapter;
  };
  // The whole braced text must match: a missing closing brace or one extra character gives -1. The
  // absent card is still found, because the lookup depends on the configured name and not on
  // presence.
  const Case kCases[] = {
      {"exact", exact, kVlan},
      {"lower case", lower, kUsb},
      {"absent card still has its device", std::u16string(kAdapters[kAbsent].guid), kAbsent},
      {"without braces", exact.substr(1, exact.size() - 2), -1},
      {"prefix", exact.substr(0, exact.size() - 1), -1},
      {"longer", exact + u"0", -1},
      {"unknown", u"{00000000-0000-0000-0000-000000000000}", -1},
      {"empty", u"", -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(nic::FindAdapterByGuid(*model_, c.guid.c_str()), c.adapter);
  }
  // A null GUID is treated like one that matches no adapter.
  EXPECT_EQ(nic::FindAdapterByGuid(*model_, nullptr), -1);
}

}  // namespace
