/*
 * Lays out and recognises Ethernet frames byte by byte in buffers the caller owns, with no I/O and
 * no shared state, so calls may come in any order. The senders get the adapter's address where the
 * frame needs it, have a builder fill a FrameRequest buffer, then write that buffer to the
 * protocol handle. The frame builders take no capacity, so the buffer must hold the full size
 * constant of its frame kind. Only the NetBIOS name encoder, which the NetBIOS wake-up builder
 * calls, checks its room and can report failure.
 */
#include "packets/packet_frames.h"

#include <cstring>

namespace lanoric {
namespace {

constexpr uint8_t kBroadcast[kMacBytes] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint8_t kWaveDestination[kMacBytes] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05};
constexpr size_t kMagicTargetRepeats = 16;
constexpr size_t kMagicSyncOffset = 14;
// The sync bytes fill 14 to 19, and sixteen copies of six bytes from 20 end at 116, exactly
// kMagicPacketBytes.
constexpr size_t kMagicTargetsOffset = 20;

// IPv4 type, and the fields of the NetBIOS name-service datagram.
constexpr uint8_t kIpv4Type[2] = {0x08, 0x00};
constexpr size_t kIpProtocolOffset = 23;
constexpr uint8_t kIpProtocolUdp = 0x11;
// 14 header bytes plus a 20-byte IPv4 header without options; the eight UDP bytes then put the
// name-service header at 42 and its flags at 44.
constexpr size_t kUdpSourcePortOffset = 34;
constexpr size_t kUdpDestinationPortOffset = 36;
constexpr uint8_t kNameServicePort[2] = {0x00, 0x89};  // 137
constexpr size_t kNameServiceFlagsOffset = 44;
constexpr uint8_t kNameServiceBroadcast[2] = {0x00, 0x10};

constexpr uint8_t kEncodedNameLength = 0x20;
constexpr uint8_t kCompressionBits = 0xC0;
// The encoded name without scope: length byte, 32 characters, zero.
constexpr size_t kEncodedNameBytes = 34;

// Writes the high nibble first and moves the caller's pointer on by two: '*' (0x2A) becomes "CK",
// a blank (0x20) becomes "CA".
void PutPair(uint8_t*& at, uint8_t c) {
  *at++ = static_cast<uint8_t>('A' + (c >> 4));
  *at++ = static_cast<uint8_t>('A' + (c & 0x0F));
}

// Works on ASCII only and ignores the locale, so bytes above 0x7F pass unchanged.
uint8_t AsciiUpper(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c; }

}  // namespace

void BuildShortTestFrame(const uint8_t own[kMacBytes], const uint8_t* data, uint8_t* frame) {
  std::memcpy(frame, own, kMacBytes);
  std::memcpy(frame + kMacBytes, own, kMacBytes);
  PutTestFrameType(frame);
  std::memcpy(frame + kShortFrameDataOffset, data, kShortFrameDataBytes);
}

void BuildPeerTestFrame(int kind, const uint8_t destination[kMacBytes], const uint8_t own[kMacBytes],
                        uint8_t* frame) {
  std::memset(frame, 0, kPeerFrameBytes);
  std::memcpy(frame, destination, kMacBytes);
  std::memcpy(frame + kMacBytes, own, kMacBytes);
  PutTestFrameType(frame);
  frame[kPeerKindOffset] = static_cast<uint8_t>(kind == kPeerKindRequest ? kPeerKindRequest : kPeerKindReply);
  // The pattern counts from its own start, not the frame's: byte 15 holds 0, byte 271 holds 0
  // again, and the last byte, 1513, holds 1498 modulo 256 = 218.
  for (size_t k = 0; kPeerPatternOffset + k < kPeerFrameBytes; ++k) {
    frame[kPeerPatternOffset + k] = static_cast<uint8_t>(k & 0xFF);
  }
}

bool DecodePeerTestFrame(const uint8_t* frame, size_t length, PeerFrameFacts* facts) {
  // The length test must precede the type test: 15 bytes are the least that cover the addresses,
  // the type and the kind byte. On false, `facts` is left untouched.
  if (frame == nullptr || length <= kPeerKindOffset || !HasTestFrameType(frame)) return false;
  facts->kind = frame[kPeerKindOffset] == kPeerKindRequest ? kPeerKindRequest : kPeerKindReply;
  std::memcpy(facts->source, frame + kMacBytes, kMacBytes);
  return true;
}

void BuildWaveFrame(bool pattern, const uint8_t own[kMacBytes], uint8_t* frame) {
  if (pattern) {
    for (size_t i = 0; i < kWaveFrameBytes; ++i) frame[i] = static_cast<uint8_t>(i & 0xFF);
    std::memcpy(frame, kWaveDestination, kMacBytes);
  } else {
    std::memset(frame, 0xFF, kWaveFrameBytes);
  }
  // Must follow the fill in both branches, which would otherwise overwrite the source address.
  std::memcpy(frame + kMacBytes, own, kMacBytes);
}

void BuildMagicPacket(const uint8_t own[kMacBytes], const uint8_t target[kMacBytes], uint8_t* frame) {
  std::memcpy(frame, kBroadcast, kMacBytes);
  std::memcpy(frame + kMacBytes, own, kMacBytes);
  std::memcpy(frame + kTypeOffset, kIpv4Type, sizeof kIpv4Type);
  std::memcpy(frame + kMagicSyncOffset, kBroadcast, kMacBytes);
  for (size_t i = 0; i < kMagicTargetRepeats; ++i) {
    std::memcpy(frame + kMagicTargetsOffset + i * kMacBytes, target, kMacBytes);
  }
}

int EncodeNetBiosName(const NetBiosNameRecord& record, uint8_t* out, size_t capacity) {
  // Room for the 34 fixed bytes is settled here, so the writes up to the first zero need no
  // checks; only scope labels test capacity again.
  if (out == nullptr || capacity < kEncodedNameBytes) return -1;
  uint8_t* at = out;
  *at++ = kEncodedNameLength;
  const uint8_t* name = record.name;
  const size_t nameLength = name == nullptr ? 0 : record.nameLength;
  // This branch ignores record.suffix; a longer name that merely begins with '*' is encoded as an
  // ordinary one.
  if (nameLength >= 1 && name[0] == '*' && (nameLength == 1 || name[1] == 0)) {
    // The wildcard name: '*' and fifteen blanks, the suffix's place
    // included.
    PutPair(at, '*');
    for (size_t i = 0; i < kNetBiosNameCharacters; ++i) PutPair(at, ' ');
  } else {
    size_t used = 0;
    // A null or empty name skips this loop and becomes fifteen blanks plus the suffix. "pc" gives
    // "FAED", then thirteen times "CA", then the suffix pair.
    for (; used < kNetBiosNameCharacters && used < nameLength && name[used] != 0; ++used) {
      PutPair(at, AsciiUpper(name[used]));
    }
    for (; used < kNetBiosNameCharacters; ++used) PutPair(at, ' ');
    PutPair(at, record.suffix);
  }
  *at = 0;  // the end of the name, or the first label's length byte
  size_t written = kEncodedNameBytes;
  if (record.scope != nullptr && record.scopeLength > 0) {
    size_t i = 0;
    while (i < record.scopeLength && record.scope[i] != 0) {
      size_t end = i;
      while (end < record.scopeLength && record.scope[end] != 0 && record.scope[end] != '.') ++end;
      // A label over 63 characters is cut and its remainder dropped, since `i` later moves to
      // `end`. This also keeps the length byte clear of the two compression bits.
      const size_t labelLength = end - i < kNetBiosLabelLimit ? end - i : kNetBiosLabelLimit;
      if (labelLength > 0) {
        // The label's length byte takes the place of the zero written last,
        // and a new zero follows the label.
        if (written + labelLength + 1 > capacity) return -1;
        // `written` counts the closing zero, so that zero sits at written - 1. For scope "a..b",
        // `written` goes 34, 36, 38, and the empty label adds nothing.
        out[written - 1] = static_cast<uint8_t>(labelLength);
        std::memcpy(out + written, record.scope + i, labelLength);
        written += labelLength;
        out[written++] = 0;
      }
      i = end < record.scopeLength && record.scope[end] == '.' ? end + 1 : end;
    }
  }
  if ((out[0] & kCompressionBits) == kCompressionBits) return -1;
  // The length is what the labels say, walked from the start.
  size_t total = 1;
  size_t position = 0;
  // Without a scope, the first step is 33, which lands on the zero at offset 33 and gives a total
  // of 34.
  while (position < written && out[position] != 0) {
    const size_t step = static_cast<size_t>(out[position]) + 1;
    position += step;
    total += step;
  }
  return position < written ? static_cast<int>(total) : -1;
}

bool BuildNetBiosWakeFrame(const uint8_t* name, size_t length, uint8_t* frame) {
  std::memset(frame, 0, kNetBiosFrameBytes);
  std::memcpy(frame + kTypeOffset, kIpv4Type, sizeof kIpv4Type);
  frame[kIpProtocolOffset] = kIpProtocolUdp;
  std::memcpy(frame + kUdpSourcePortOffset, kNameServicePort, sizeof kNameServicePort);
  std::memcpy(frame + kUdpDestinationPortOffset, kNameServicePort, sizeof kNameServicePort);
  std::memcpy(frame + kNameServiceFlagsOffset, kNameServiceBroadcast, sizeof kNameServiceBroadcast);
  NetBiosNameRecord record{kNetBiosWakeSuffix, name, length < kNetBiosNameCharacters ? length : kNetBiosNameCharacters,
                           nullptr, 0};
  const int encoded = EncodeNetBiosName(record, frame + kNetBiosNameOffset, kNetBiosFrameBytes - kNetBiosNameOffset);
  // With no scope, 34 is the only length a successful encoding returns; -1 fails the comparison.
  return encoded == static_cast<int>(kEncodedNameBytes);
}

}  // namespace lanoric
