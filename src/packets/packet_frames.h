// The frames the library builds and recognises, as pure functions over
// byte buffers: the short test frame, the peer test frame, the wave frame,
// the magic packet and the NetBIOS wake-up frame with its name encoder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "packets/frame_io.h"

namespace lanoric {

// Short test frame: own address twice, the test frame type, 256 data bytes.
inline constexpr size_t kShortFrameBytes = 270;
inline constexpr size_t kShortFrameDataOffset = 14;
inline constexpr size_t kShortFrameDataBytes = 256;
void BuildShortTestFrame(const uint8_t own[kMacBytes], const uint8_t* data, uint8_t* frame);

// Peer test frame: destination, own address, the test frame type, the kind
// byte and 1499 pattern bytes (byte 15 + k holds k modulo 256).
inline constexpr size_t kPeerFrameBytes = 1514;
inline constexpr size_t kPeerKindOffset = 14;
inline constexpr size_t kPeerPatternOffset = 15;
inline constexpr int kPeerKindRequest = 1;
inline constexpr int kPeerKindReply = 2;
void BuildPeerTestFrame(int kind, const uint8_t destination[kMacBytes], const uint8_t own[kMacBytes],
                        uint8_t* frame);
struct PeerFrameFacts {
  int kind;  // 1 = request, 2 = reply (any kind byte other than 1)
  uint8_t source[kMacBytes];
};
// A received frame of `length` bytes is a peer test frame when it carries
// the test frame type and its kind byte.
bool DecodePeerTestFrame(const uint8_t* frame, size_t length, PeerFrameFacts* facts);

// Wave frame, 1514 bytes: with a pattern 00 01 02 03 04 05, the own address
// and byte i = i modulo 256 from byte 12 on; without, broadcast and 0xFF.
inline constexpr size_t kWaveFrameBytes = 1514;
void BuildWaveFrame(bool pattern, const uint8_t own[kMacBytes], uint8_t* frame);

// Magic packet, 116 bytes: broadcast, own address, 08 00, six 0xFF, the
// target address sixteen times.
inline constexpr size_t kMagicPacketBytes = 116;
void BuildMagicPacket(const uint8_t own[kMacBytes], const uint8_t target[kMacBytes], uint8_t* frame);

// What the NetBIOS name encoder takes: the 16th character, the name (at
// most 15 bytes count, it ends earlier at a zero byte) and an optional
// scope of dotted labels.
struct NetBiosNameRecord {
  uint8_t suffix;
  const uint8_t* name;
  size_t nameLength;
  const uint8_t* scope;  // null: no scope
  size_t scopeLength;
};
inline constexpr size_t kNetBiosNameCharacters = 15;
inline constexpr size_t kNetBiosLabelLimit = 63;
// The first-level encoding: 0x20, 32 characters 'A' + nibble, a zero byte,
// then the scope's labels (length byte and characters, empty labels
// skipped, a final zero). Returns the encoded length including the final
// zero byte, or -1 when it does not fit in `capacity` bytes.
int EncodeNetBiosName(const NetBiosNameRecord& record, uint8_t* out, size_t capacity);

// NetBIOS wake-up frame, 100 bytes, the encoded name at byte 54.
inline constexpr size_t kNetBiosFrameBytes = 100;
inline constexpr size_t kNetBiosNameOffset = 54;
inline constexpr uint8_t kNetBiosWakeSuffix = 0x1C;
// Builds the frame for the first `length` bytes of `name`; false when the
// name could not be encoded (the frame is then not to be sent).
bool BuildNetBiosWakeFrame(const uint8_t* name, size_t length, uint8_t* frame);

}  // namespace lanoric
