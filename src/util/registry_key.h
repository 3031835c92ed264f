// An open registry key that closes itself, and the reads the library makes
// with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace lanoric {

class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey() { Close(); }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  RegistryKey(RegistryKey&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }
  // Takes over a key opened elsewhere (SetupDiOpenDevRegKey); it is closed
  // with the object.
  static RegistryKey Adopt(os::HKEY key) {
    RegistryKey adopted;
    adopted.key_ = key;
    return adopted;
  }

  // RegOpenKeyExW; returns its error code.
  os::LSTATUS Open(os::HKEY parent, const std::u16string& path, os::DWORD access);
  // RegCreateKeyExW (creates or opens); returns its error code.
  os::LSTATUS Create(os::HKEY parent, const std::u16string& path, os::DWORD access);
  void Close();
  bool IsOpen() const { return key_ != nullptr; }
  os::HKEY Get() const { return key_; }

  // A REG_DWORD value (any 4-byte value); nothing when missing or of another
  // size.
  std::optional<uint32_t> ReadDword(const char16_t* name) const;
  // The raw bytes of a value, at most `maxBytes`; nothing when missing or
  // longer.
  std::optional<std::vector<uint8_t>> ReadBytes(const char16_t* name, os::DWORD maxBytes) const;
  // A string value of at most `maxBytes` bytes, cut at its first terminator
  // (a value stored without one is taken whole).
  std::optional<std::u16string> ReadString(const char16_t* name, os::DWORD maxBytes) const;
  // A REG_MULTI_SZ value split into its strings (the list ends at the first
  // empty string).
  std::vector<std::u16string> ReadMultiString(const char16_t* name) const;
  // The same, telling a list that is not there (empty) from one that is
  // there but cannot be read (nothing).
  std::optional<std::vector<std::u16string>> TryReadMultiString(const char16_t* name) const;
  // Name of subkey `index` (at most `maxChars` units); ERROR_NO_MORE_ITEMS
  // past the last.
  os::LSTATUS EnumSubkey(os::DWORD index, os::DWORD maxChars, std::u16string* name) const;

 private:
  os::HKEY key_ = nullptr;
};

// Splits UTF-16 bytes into units (an odd last byte is dropped) and cuts at
// the first terminator.
std::u16string StringFromRegistryBytes(const std::vector<uint8_t>& bytes);

// Splits the bytes of a REG_MULTI_SZ value into its strings: UTF-16 units
// (an odd last byte is dropped), each string ended by a terminator or the
// end of the data; the list ends at the first empty string.
std::vector<std::u16string> SplitMultiString(const std::vector<uint8_t>& bytes);

}  // namespace lanoric
