// Little-endian loads and stores and byte copies for the device model. The
// model links against no C library, so these are its own small loops.
#pragma once

#include <stdint.h>

namespace nic {

inline uint32_t LoadLe32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

inline uint16_t LoadLe16(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | static_cast<uint32_t>(bytes[1]) << 8);
}

inline void StoreLe16(uint8_t* bytes, uint16_t value) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
}

inline void StoreLe32(uint8_t* bytes, uint32_t value) {
  for (uint32_t i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void StoreLe64(uint8_t* bytes, uint64_t value) {
  for (uint32_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Copies `count` bytes; the ranges may overlap.
inline void MoveBytes(uint8_t* to, const uint8_t* from, uint32_t count) {
  if (to == from || count == 0) return;
  if (to < from) {
    for (uint32_t i = 0; i < count; ++i) to[i] = from[i];
  } else {
    for (uint32_t i = count; i > 0; --i) to[i - 1] = from[i - 1];
  }
}

inline void FillBytes(uint8_t* to, uint8_t value, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) to[i] = value;
}

// ASCII letters only, the way NDIS compares adapter names.
inline char16_t AsciiUpper(char16_t unit) {
  return (unit >= u'a' && unit <= u'z') ? static_cast<char16_t>(unit - (u'a' - u'A')) : unit;
}

// Units of a zero-terminated UTF-16 string, at most `capacity` (a string
// that fills its array without a terminator ends at the array's end).
inline uint32_t BoundedLength(const char16_t* text, uint32_t capacity) {
  uint32_t length = 0;
  while (length < capacity && text[length] != 0) ++length;
  return length;
}

}  // namespace nic
