// The MDI loopback test's pieces that stand on their own: the burst's frame
// lengths, the link speed of the PHY status register and the result mask.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lanoric::selftest {

// Bits of API_MDILoopbackTest's result.
inline constexpr int kMdiRequestFailed = 0x0002;
inline constexpr int kMdiContentErrors = 0x0008;
inline constexpr int kMdiLinkSpeed = 0x1000;
inline constexpr int kMdiReceiveCount = 0x2000;
inline constexpr int kMdiTransmitCount = 0x4000;

inline constexpr int kBurstMinFrameBytes = 60;
inline constexpr int kBurstLengthSpan = 1454;  // lengths 60 to 1513
inline constexpr int kBurstMaxFrameBytes = kBurstMinFrameBytes + kBurstLengthSpan - 1;
// SetSendandRcvMode's set requests: OID, port, value, 132 spare bytes.
inline constexpr uint32_t kTestModeOffRequestBytes = 144;

// The reproducible generator the frame lengths come from: the classic C
// library's linear congruential generator, 15-bit results.
class BurstRandom {
 public:
  explicit BurstRandom(uint32_t seed) : state_(seed) {}
  uint32_t Next();

 private:
  uint32_t state_;
};

// The `count` frame lengths a burst seeded with `seed` sends on chip type
// `chip`: 60 + random % 1454; on chip types 41 and 42 the first four and
// the last are drawn again while length % 64 is 59.
std::vector<uint16_t> BurstFrameLengths(uint32_t seed, int count, int chip);
// Frames in a burst at a link speed (Mbit/s).
int BurstFrameCount(int speedMbps);
// The link speed of the PHY status register 0x6C (0: no link).
int LinkSpeedOfStatus(uint8_t status);
// The result mask spelled out ("pass" for 0).
std::string DescribeMdiResult(int mask);

}  // namespace lanoric::selftest
