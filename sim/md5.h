// MD5 (RFC 1321), for the simulated cryptographic provider.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sim {

class Md5 {
 public:
  Md5();
  void Update(const uint8_t* data, size_t length);
  // The digest; the object is spent afterwards.
  std::array<uint8_t, 16> Finish();

 private:
  void Block(const uint8_t* block);

  std::array<uint32_t, 4> state_;
  uint64_t lengthBytes_ = 0;
  std::array<uint8_t, 64> pending_{};
  size_t pendingBytes_ = 0;
};

}  // namespace sim
