// The MDI loopback test's pieces that stand on their own: the burst's frame
// lengths, the link speed of the PHY status register and the result mask.
#pragma once

#include <cstdint>
#include <cstdio>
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
// The result mask spelled out ("pass" for 0). Inline: the command-line
// program spells out what the exported test returned.
inline std::string DescribeMdiResult(int mask) {
  if (mask == 0) return "pass";
  struct Bit {
    int bit;
    const char* text;
  };
  static constexpr Bit kBits[] = {
      {kMdiRequestFailed, "a driver request of the test failed"},
      {kMdiContentErrors, "the driver counted received frames with wrong content"},
      {kMdiLinkSpeed, "the link speed differs from the requested speed"},
      {kMdiReceiveCount, "ROK increased by a number other than the number of frames"},
      {kMdiTransmitCount, "TOK increased by a number other than the number of frames"},
  };
  std::string text;
  int known = 0;
  for (const Bit& bit : kBits) {
    known |= bit.bit;
    if ((mask & bit.bit) == 0) continue;
    if (!text.empty()) text += "; ";
    text += bit.text;
  }
  if ((mask & ~known) != 0) {
    char other[32];
    std::snprintf(other, sizeof other, "unknown bits 0x%04X", static_cast<unsigned>(mask & ~known));
    if (!text.empty()) text += "; ";
    text += other;
  }
  return text;
}


}  // namespace lanoric::selftest
