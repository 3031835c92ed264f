/*
 * Writes and deletes registry values in the driver keys of network adapters. The exports that take
 * a GUID walk the present network devices and change every one whose NetCfgInstanceId matches,
 * while the offload pair works on a key its caller has already opened. Offload values come from
 * tables: a row gives a value name and the place of its number in the team records held in the
 * process state. Three switches in that state decide whether the optional groups are written, so
 * records and switches must be filled in before the write.
 */
#include "config/member_settings.h"

#include <string>
#include <vector>

#include "api/lanoric.h"
#include "config/net_device_walk.h"
#include "util/byte_buffer.h"
#include "util/export_guard.h"
#include "util/guid_text.h"
#include "util/process_state.h"
#include "util/wide_string.h"

namespace lanoric {

namespace {

// A GUID string with braces takes 38 characters, 78 bytes with its terminator, so either limit
// leaves room for it.
constexpr os::DWORD kInstanceIdBytes = 260;
constexpr os::DWORD kInstanceIdBytesOnDelete = 520;
constexpr char16_t kAddressDigits[] = u"0123456789abcdef";

// Where an offload value comes from.
enum class Source : uint8_t {
  Word,       // the 32-bit word at `offset` of the offload record
  Bits,       // a 2-bit field at bit `bit` of that word
  Byte,       // the byte at `offset`
  RssWord,    // the 32-bit word at `offset` of the RSS record
  Switch,     // a group's switch (`offset` names it: 0 IPsecV1, 1 IPsecV2, 2 RSS)
};

// One registry value and where its number is found. The highest offset used with the offload
// record is 140, so a four-byte read there ends exactly at its 144 bytes.
struct OffloadValue {
  const char16_t* name;
  Source source;
  uint8_t offset;
  uint8_t bit;
};

// Row builders for the tables below; the bit position matters only to F, so W and B set it to 0.
constexpr OffloadValue W(const char16_t* name, uint8_t offset) { return {name, Source::Word, offset, 0}; }
constexpr OffloadValue F(const char16_t* name, uint8_t offset, uint8_t bit) { return {name, Source::Bits, offset, bit}; }
constexpr OffloadValue B(const char16_t* name, uint8_t offset) { return {name, Source::Byte, offset, 0}; }

// Written whatever the switches say, in this order. Several F rows share one word: 0x155 at offset
// 8 would give 1 for each of the five IPv4Transmit fields, at bits 0, 2, 4, 6 and 8.
constexpr OffloadValue kAlways[] = {
    W(u"IPv4Transmit.Encapsulation", 4),
    F(u"IPv4Transmit.IpOptionsSupported", 8, 0),
    F(u"IPv4Transmit.TcpOptionsSupported", 8, 2),
    F(u"IPv4Transmit.TcpChecksum", 8, 4),
    F(u"IPv4Transmit.UdpChecksum", 8, 6),
    F(u"IPv4Transmit.IpChecksum", 8, 8),
    W(u"IPv4Receive.Encapsulation", 12),
    F(u"IPv4Receive.IpOptionsSupported", 16, 0),
    F(u"IPv4Receive.TcpOptionsSupported", 16, 2),
    F(u"IPv4Receive.TcpChecksum", 16, 4),
    F(u"IPv4Receive.UdpChecksum", 16, 6),
    F(u"IPv4Receive.IpChecksum", 16, 8),
    W(u"IPv6Transmit.Encapsulation", 20),
    F(u"IPv6Transmit.IpExtensionHeadersSupported", 24, 0),
    F(u"IPv6Transmit.TcpOptionsSupported", 24, 2),
    F(u"IPv6Transmit.TcpChecksum", 24, 4),
    F(u"IPv6Transmit.UdpChecksum", 24, 6),
    W(u"IPv6Receive.Encapsulation", 28),
    F(u"IPv6Receive.IpExtensionHeadersSupported", 32, 0),
    F(u"IPv6Receive.TcpOptionsSupported", 32, 2),
    F(u"IPv6Receive.TcpChecksum", 32, 4),
    F(u"IPv6Receive.UdpChecksum", 32, 6),
    W(u"LsoV1.IPv4.Encapsulation", 36),
    W(u"LsoV1.IPv4.MaxOffLoadSize", 40),
    W(u"LsoV1.IPv4.MinSegmentCount", 44),
    F(u"LsoV1.IPv4.TcpOptions", 48, 0),
    F(u"LsoV1.IPv4.IpOptions", 48, 2),
    W(u"LsoV2.IPv4.Encapsulation", 80),
    W(u"LsoV2.IPv4.MaxOffLoadSize", 84),
    W(u"LsoV2.IPv4.MinSegmentCount", 88),
    W(u"LsoV2.IPv6.Encapsulation", 92),
    W(u"LsoV2.IPv6.MaxOffLoadSize", 96),
    W(u"LsoV2.IPv6.MinSegmentCount", 100),
    F(u"LsoV2.IPv6.IpExtensionHeadersSupported", 104, 0),
    F(u"LsoV2.IPv6.TcpOptionsSupported", 104, 2),
};
static_assert(std::size(kAlways) == 35);

// Bits 2 and 3 of the word at 76 belong to no row, which is why TripleDes starts at bit 4 and not
// directly after Des.
constexpr OffloadValue kIpsecV1[] = {
    W(u"IPsecV1.Supported.Encapsulation", 52),
    W(u"IPsecV1.Supported.AhEspCombined", 56),
    W(u"IPsecV1.Supported.TransportTunnelCombined", 60),
    W(u"IPsecV1.Supported.IPv4Options", 64),
    W(u"IPsecV1.Supported.Flags", 68),
    F(u"IPsecV1.IPv4AH.Md5", 72, 0),
    F(u"IPsecV1.IPv4AH.Sha_1", 72, 2),
    F(u"IPsecV1.IPv4AH.Transport", 72, 4),
    F(u"IPsecV1.IPv4AH.Tunnel", 72, 6),
    F(u"IPsecV1.IPv4AH.Send", 72, 8),
    F(u"IPsecV1.IPv4AH.Receive", 72, 10),
    F(u"IPsecV1.IPv4ESP.Des", 76, 0),
    F(u"IPsecV1.IPv4ESP.TripleDes", 76, 4),
    F(u"IPsecV1.IPv4ESP.NullEsp", 76, 6),
    F(u"IPsecV1.IPv4ESP.Transport", 76, 8),
    F(u"IPsecV1.IPv4ESP.Tunnel", 76, 10),
    F(u"IPsecV1.IPv4ESP.Send", 76, 12),
    F(u"IPsecV1.IPv4ESP.Receive", 76, 14),
};
static_assert(std::size(kIpsecV1) == 18);

// The B rows cover the bytes 116 to 126 one by one; the words resume at 128, the next multiple of
// four.
constexpr OffloadValue kIpsecV2[] = {
    W(u"IPsecV2.Encapsulation", 112),
    B(u"IPsecV2.IPv6Supported", 116),
    B(u"IPsecV2.IPv4Options", 117),
    B(u"IPsecV2.IPv6NonIPsecExtensionHeaders", 118),
    B(u"IPsecV2.Ah", 119),
    B(u"IPsecV2.Esp", 120),
    B(u"IPsecV2.AhEspCombined", 121),
    B(u"IPsecV2.Transport", 122),
    B(u"IPsecV2.Tunnel", 123),
    B(u"IPsecV2.TransportTunnelCombined", 124),
    B(u"IPsecV2.LsoSupported", 125),
    B(u"IPsecV2.ExtendedSequenceNumbers", 126),
    W(u"IPsecV2.UdpEsp", 128),
    W(u"IPsecV2.AuthenticationAlgorithms", 132),
    W(u"IPsecV2.EncryptionAlgorithms", 136),
    W(u"IPsecV2.SaOffloadCapacity", 140),
};
static_assert(std::size(kIpsecV2) == 16);

// These offsets count from the start of the separate 16-byte RSS record, not the offload record.
constexpr OffloadValue kRss[] = {
    {u"RSS.CapabilitiesFlags", Source::RssWord, 4, 0},
    {u"RSS.NumberOfInterruptMessages", Source::RssWord, 8, 0},
    {u"RSS.NumberOfReceiveQueues", Source::RssWord, 12, 0},
};
static_assert(std::size(kRss) == 3);

// An optional set of values behind one switch. The switch is held as a pointer to member, so the
// table stays constant while the current state is read at each use.
struct Group {
  const char16_t* switchName;
  const OffloadValue* values;
  size_t count;
  uint8_t ProcessState::*switchValue;
};
const Group kGroups[] = {
    {u"IPsecV1", kIpsecV1, std::size(kIpsecV1), &ProcessState::ipsecV1Switch},
    {u"IPsecV2", kIpsecV2, std::size(kIpsecV2), &ProcessState::ipsecV2Switch},
    {u"RSS", kRss, std::size(kRss), &ProcessState::rssSwitch},
};

uint32_t WordAt(const uint8_t* record, size_t offset) { return LoadLe32(record + offset); }

uint32_t ValueOf(const OffloadValue& value) {
  const ProcessState& state = State();
  switch (value.source) {
    case Source::Word:
      return WordAt(state.teamOffload, value.offset);
    case Source::Bits:
      // The mask drops the neighbouring fields: a word of 0x90 read at bit 4 shifts to 9 and
      // yields 1.
      return (WordAt(state.teamOffload, value.offset) >> value.bit) & 0x3;
    case Source::Byte:
      return state.teamOffload[value.offset];
    case Source::RssWord:
      return WordAt(state.teamRss, value.offset);
    case Source::Switch:
      break;
  }
  return 0;
}

// The result of the call is dropped, so one value that cannot be written does not keep the
// following ones from being tried.
void WriteDword(os::HKEY key, const char16_t* name, uint32_t value) {
  os::RegSetValueExW(key, name, 0, os::REG_DWORD, reinterpret_cast<const os::BYTE*>(&value), sizeof value);
}

// Calls `change(driverKey)` for every present adapter whose
// NetCfgInstanceId is `adapter`.
template <typename Change>
void ForEachAdapterWithGuid(const LanoricGuid& adapter, os::DWORD instanceIdBytes, Change change) {
  const os::GUID wanted = ToOsGuid(adapter);
  ForEachNetDevice([&](NetDevice& device) {
    // An adapter whose id is missing or does not parse as a GUID is passed over, not treated as a
    // match.
    auto guid = device.InstanceGuid(instanceIdBytes);
    if (guid && *guid == wanted) change(device.driverKey.Get());
    // False keeps the walk going, so a second device with the same id is changed as well.
    return false;
  });
}

void WriteText(os::HKEY key, const char16_t* name, const std::u16string& text) {
  // The size is in bytes and includes the terminator, as REG_SZ data should: 12 characters are
  // stored as 26 bytes.
  os::RegSetValueExW(key, name, 0, os::REG_SZ, reinterpret_cast<const os::BYTE*>(text.c_str()),
                     static_cast<os::DWORD>((text.size() + 1) * 2));
}

int WriteSetting(const LanoricGuid& adapter, const char16_t* name, const char16_t* value) {
  // A null value leaves the registry untouched and still answers 1. An empty string is different:
  // it is written, as a lone terminator.
  if (value == nullptr) return 1;
  const std::u16string text(value);
  ForEachAdapterWithGuid(adapter, kInstanceIdBytes, [&](os::HKEY key) { WriteText(key, name, text); });
  return 1;
}

// Builds the address as plain hex text, two lowercase digits per field without separators, before
// any key is touched.
int WriteNetworkAddress(const LanoricGuid& adapter, const NetworkAddressRecord* address) {
  if (address == nullptr) return 1;
  std::u16string text;
  for (uint16_t field : address->Byte) {
    // Only the byte value counts: a field above 255 cannot reach past the
    // digit table.
    const unsigned byte = field & 0xFFu;
    // High digit first: a field of 0x011A is cut to 0x1A and becomes "1a".
    text.push_back(kAddressDigits[byte >> 4]);
    text.push_back(kAddressDigits[byte & 0xF]);
  }
  ForEachAdapterWithGuid(adapter, kInstanceIdBytes, [&](os::HKEY key) { WriteText(key, u"NetworkAddress", text); });
  return 1;
}

// Answers 0 after a completed walk too, unlike the writers above, so the result does not tell
// whether anything was deleted.
int DeleteNetworkAddress(const LanoricGuid& adapter) {
  ForEachAdapterWithGuid(adapter, kInstanceIdBytesOnDelete,
                         [](os::HKEY key) { os::RegDeleteValueW(key, u"NetworkAddress"); });
  return 0;
}

}  // namespace

void WriteOffloadValues(os::HKEY key) {
  for (const OffloadValue& value : kAlways) WriteDword(key, value.name, ValueOf(value));
  for (const Group& group : kGroups) {
    const uint8_t on = State().*group.switchValue;
    // The switch is stored even when it is 0. DeleteOffloadValues later reads it back from the key
    // to learn whether the group's values were written.
    WriteDword(key, group.switchName, on);
    if (on == 0) continue;
    for (size_t i = 0; i < group.count; ++i) WriteDword(key, group.values[i].name, ValueOf(group.values[i]));
  }
}

// Goes by the switches stored in the key, not those in the process state, which may have changed
// since the values were written.
void DeleteOffloadValues(os::HKEY key) {
  for (const OffloadValue& value : kAlways) os::RegDeleteValueW(key, value.name);
  for (const Group& group : kGroups) {
    uint32_t on = 0;
    os::DWORD type = 0;
    // Limits the read to four bytes. A missing or longer value makes the query fail, and the group
    // then counts as switched off.
    os::DWORD size = sizeof on;
    if (os::RegQueryValueExW(key, group.switchName, nullptr, &type, reinterpret_cast<os::BYTE*>(&on), &size) ==
            os::ERROR_SUCCESS &&
        on != 0) {
      for (size_t i = 0; i < group.count; ++i) os::RegDeleteValueW(key, group.values[i].name);
    }
    // Must come after the query above: with the switch gone first, the group's values would be
    // left behind in the key.
    os::RegDeleteValueW(key, group.switchName);
  }
}

// Each group adds one for its switch: 35 + 19 + 17 + 4 = 75.
size_t OffloadValueCount() {
  size_t count = std::size(kAlways);
  for (const Group& group : kGroups) count += 1 + group.count;
  return count;
}

}  // namespace lanoric

using namespace lanoric;

extern "C" {

int RegPhyPowerDownPll(LanoricGuid adapter, const LanoricWChar* value) {
  return GuardExport(0, [&] { return WriteSetting(adapter, u"PowerDownPll", AsUtf16(value)); });
}

// The asterisk is part of the value name; NDIS uses it to mark its standardized keywords.
int RegHeaderDataSplit(LanoricGuid adapter, const LanoricWChar* value) {
  return GuardExport(0, [&] { return WriteSetting(adapter, u"*HeaderDataSplit", AsUtf16(value)); });
}

int RegAddPhyAddress(LanoricGuid adapter, const NetworkAddressRecord* address) {
  return GuardExport(0, [&] { return WriteNetworkAddress(adapter, address); });
}

int RegDelPhyAddress(LanoricGuid adapter) {
  return GuardExport(0, [&] { return DeleteNetworkAddress(adapter); });
}

// The key stays the caller's: it must be open with the right to set values, and it is not closed
// here.
int RegOffloadSetValue(void* key) {
  return GuardExport(0, [&] {
    WriteOffloadValues(static_cast<os::HKEY>(key));
    return 1;
  });
}

// The key needs query access besides the right to set values, because the stored switches are read
// before anything in their groups is deleted.
int RegOffloadDeleteValue(void* key) {
  return GuardExport(0, [&] {
    DeleteOffloadValues(static_cast<os::HKEY>(key));
    return 1;
  });
}

}  // extern "C"
