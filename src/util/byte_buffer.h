// Byte buffers for the requests and answers the library allocates per call:
// allocated without throwing, so that a buffer the system cannot provide is
// an ordinary failure of the call, and copied without ever handing a null
// pointer to memcpy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace lanoric {

// memcpy for counts that may be 0, where either pointer may then be null.
inline void CopyBytes(void* to, const void* from, size_t count) {
  if (count != 0) std::memcpy(to, from, count);
}

// A little-endian 32-bit word of a request or an answer, at any alignment.
inline uint32_t LoadLe32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}
inline void StoreLe32(uint8_t* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

class ByteBuffer {
 public:
  // `size` zero bytes; Ok() is false when they could not be allocated.
  explicit ByteBuffer(size_t size) : bytes_(new (std::nothrow) uint8_t[size == 0 ? 1 : size]()), size_(size) {
    if (!bytes_) size_ = 0;
  }
  // A buffer that is not Ok(): a request that cannot be built.
  static ByteBuffer None() {
    ByteBuffer none(0);
    none.bytes_.reset();
    return none;
  }
  bool Ok() const { return bytes_ != nullptr; }
  uint8_t* data() { return bytes_.get(); }
  const uint8_t* data() const { return bytes_.get(); }
  size_t size() const { return size_; }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_;
};

}  // namespace lanoric
