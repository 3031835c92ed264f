/*
 * Wraps the registry calls around one owned key handle and turns raw value bytes into numbers,
 * strings and lists. Opening or creating first releases the key already held, and a failure leaves
 * the object closed, so the reads need a successful open or an adopted key before them. The string
 * reads fetch bytes and leave the cutting and splitting to the two free functions at the end.
 */
#include "util/registry_key.h"

#include "util/byte_buffer.h"

namespace lanoric {

os::LSTATUS RegistryKey::Open(os::HKEY parent, const std::u16string& path, os::DWORD access) {
  // The call below overwrites the handle, so a key still held here would leak. After a failed open
  // the earlier key is gone as well.
  Close();
  os::LSTATUS status = os::RegOpenKeyExW(parent, path.c_str(), 0, access, &key_);
  if (status != os::ERROR_SUCCESS) key_ = nullptr;
  return status;
}

os::LSTATUS RegistryKey::Create(os::HKEY parent, const std::u16string& path, os::DWORD access) {
  Close();
  os::DWORD disposition = 0;
  os::LSTATUS status = os::RegCreateKeyExW(parent, path.c_str(), 0, nullptr, os::REG_OPTION_NON_VOLATILE, access,
                                           nullptr, &key_, &disposition);
  if (status != os::ERROR_SUCCESS) key_ = nullptr;
  return status;
}

void RegistryKey::Close() {
  if (key_ != nullptr) {
    os::RegCloseKey(key_);
    // Cleared so that a second Close, or the destructor after it, does not close the same handle
    // twice.
    key_ = nullptr;
  }
}

std::optional<uint32_t> RegistryKey::ReadDword(const char16_t* name) const {
  uint32_t value = 0;
  os::DWORD type = 0;
  // Goes in as the room available and comes back as the stored length; a shorter value passes the
  // query, so the length is compared too.
  os::DWORD size = sizeof value;
  if (os::RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<os::BYTE*>(&value), &size) !=
          os::ERROR_SUCCESS ||
      size != sizeof value) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::vector<uint8_t>> RegistryKey::ReadBytes(const char16_t* name, os::DWORD maxBytes) const {
  std::vector<uint8_t> bytes(maxBytes);
  os::DWORD type = 0;
  os::DWORD size = maxBytes;
  if (os::RegQueryValueExW(key_, name, nullptr, &type, bytes.data(), &size) != os::ERROR_SUCCESS) {
    return std::nullopt;
  }
  bytes.resize(size);
  return bytes;
}

std::optional<std::u16string> RegistryKey::ReadString(const char16_t* name, os::DWORD maxBytes) const {
  auto bytes = ReadBytes(name, maxBytes);
  if (!bytes) return std::nullopt;
  return StringFromRegistryBytes(*bytes);
}

std::vector<std::u16string> RegistryKey::ReadMultiString(const char16_t* name) const {
  // The first query has no buffer and only yields the size. If the value grows before the second
  // one, that read fails and the list comes back empty.
  os::DWORD type = 0;
  os::DWORD size = 0;
  if (os::RegQueryValueExW(key_, name, nullptr, &type, nullptr, &size) != os::ERROR_SUCCESS || size == 0) return {};
  std::vector<uint8_t> bytes(size);
  if (os::RegQueryValueExW(key_, name, nullptr, &type, bytes.data(), &size) != os::ERROR_SUCCESS) return {};
  bytes.resize(size);
  return SplitMultiString(bytes);
}

std::optional<std::vector<std::u16string>> RegistryKey::TryReadMultiString(const char16_t* name) const {
  os::DWORD type = 0;
  os::DWORD size = 0;
  const os::LSTATUS status = os::RegQueryValueExW(key_, name, nullptr, &type, nullptr, &size);
  if (status == os::ERROR_FILE_NOT_FOUND) return std::vector<std::u16string>{};
  if (status != os::ERROR_SUCCESS) return std::nullopt;
  std::vector<uint8_t> bytes(size);
  // A value of zero bytes needs no second query and ends as an empty list, not as a failure.
  if (size != 0 && os::RegQueryValueExW(key_, name, nullptr, &type, bytes.data(), &size) != os::ERROR_SUCCESS) {
    return std::nullopt;
  }
  bytes.resize(size < bytes.size() ? size : bytes.size());
  return SplitMultiString(bytes);
}

os::LSTATUS RegistryKey::EnumSubkey(os::DWORD index, os::DWORD maxChars, std::u16string* name) const {
  std::u16string buffer(maxChars, u'\0');
  os::DWORD chars = maxChars;
  os::LSTATUS status = os::RegEnumKeyExW(key_, index, buffer.data(), &chars, nullptr, nullptr, nullptr, nullptr);
  if (status == os::ERROR_SUCCESS) {
    // On success the count excludes the terminator, so this trims the padding off the buffer.
    buffer.resize(chars < maxChars ? chars : maxChars);
    *name = buffer;
  }
  return status;
}

std::u16string StringFromRegistryBytes(const std::vector<uint8_t>& bytes) {
  std::u16string text(bytes.size() / 2, u'\0');
  CopyBytes(text.data(), bytes.data(), text.size() * 2);
  size_t end = text.find(u'\0');
  if (end != std::u16string::npos) text.resize(end);
  return text;
}

std::vector<std::u16string> SplitMultiString(const std::vector<uint8_t>& bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  CopyBytes(units.data(), bytes.data(), units.size() * 2);
  std::vector<std::u16string> items;
  size_t start = 0;
  while (start < units.size()) {
    size_t end = units.find(u'\0', start);
    if (end == std::u16string::npos) end = units.size();
    // For the units A, 0, B, 0, 0 the starts are 0, 2 and 4; at 4 a terminator comes at once,
    // which ends the list with A and B.
    if (end == start) break;
    items.push_back(units.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

}  // namespace lanoric
