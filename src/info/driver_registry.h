// The current adapter's driver key (the device's software key under the
// network class), found through SetupAPI, and the facts read from it.
#pragma once

#include <cstddef>
#include <string>

#include "platform/platform.h"

namespace lanoric {

// Registry reads of the driver key offer this many bytes (259 UTF-16 units).
inline constexpr os::DWORD kDriverValueBytes = 518;
// The 8-bit reads offer this many.
inline constexpr os::DWORD kDriverValueBytesA = 259;
// The INF section whose first file names the driver's source file.
inline constexpr char16_t kSourceFilesSection[] = u"SourceDisksFiles";

// A driver key opened by the search; closed when it goes.
class DriverKey {
 public:
  DriverKey() = default;
  explicit DriverKey(os::HKEY key) : key_(key) {}
  ~DriverKey();
  DriverKey(const DriverKey&) = delete;
  DriverKey& operator=(const DriverKey&) = delete;
  DriverKey(DriverKey&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }
  DriverKey& operator=(DriverKey&& other) noexcept;

  bool IsOpen() const { return key_ != nullptr; }
  os::HKEY Get() const { return key_; }

 private:
  os::HKEY key_ = nullptr;
};

// Finds the driver key of the current adapter: the first present Net-class
// device that is not hidden from the device manager whose driver key's
// "NetCfgInstanceId" begins with the current adapter's GUID (letter case
// exact). A device whose "NetCfgInstanceId" cannot be read shows "Open
// fail" and the search goes on. With nothing selected, or a current entry
// without a GUID, nothing matches. Every list and key it opened is closed
// again, except the key it returns.
DriverKey FindCurrentDriverKey();

// Reads a string value of at most `maxBytes` bytes into `out` (a slot of
// `slotUnits` units), cut at its first terminator and always terminated.
// False, with `out` untouched, when the value is missing, longer than
// `maxBytes`, or does not fit the slot with its terminator.
bool ReadDriverString(os::HKEY key, const char16_t* name, os::DWORD maxBytes, char16_t* out, size_t slotUnits);

// The first file of the INF's [SourceDisksFiles] as the driver information
// reports it: on Windows XP and Server 2003 the third line, otherwise the
// first. Opens `infPath` (Windows-4 style, default search path). Returns
// false when the INF cannot be opened; otherwise `file` (a slot of
// kSourceFileUnits units) holds the key of that line, empty when the
// section, the line or its key is missing or too long. Allocates nothing, so
// that nothing can fail once the caller's record is being filled.
inline constexpr size_t kSourceFileUnits = 260;
bool ReadSourceFile(const char16_t* infPath, char16_t* file);

}  // namespace lanoric
