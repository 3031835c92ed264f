/*
 * Finds the registry key of the selected network adapter's driver and answers the exported calls
 * from it. FindCurrentDriverKey walks the present Net devices and returns an owning DriverKey; the
 * string readers then copy values into the caller's fixed fields, and ReadSourceFile turns the INF
 * path among them into a source file name. The selection comes from shared process state and no
 * key is cached, so an export repeats the device search on each call. The readers check a value
 * completely before they write, so a failed read leaves its field as it was.
 */
#include "info/driver_registry.h"

#include <algorithm>
#include <cstring>

#include "api/lanoric.h"
#include "channel/adapter_enumeration.h"
#include "util/byte_buffer.h"
#include "util/device_list.h"
#include "util/export_guard.h"
#include "util/message_box.h"
#include "util/process_state.h"
#include "util/wide_string.h"

namespace lanoric {

namespace {

constexpr char16_t kNetClassName[] = u"Net";
// A device the device manager does not show (DN_NO_SHOW_IN_DM).
constexpr os::ULONG kHiddenFromDeviceManager = 0x40000000u;
constexpr os::DWORD kFullAccess = os::KEY_ALL_ACCESS;
// This set has no query right, so a subkey opened for writing cannot be read through the same
// handle.
constexpr os::DWORD kSubkeyWriteAccess = os::KEY_SET_VALUE | os::KEY_CREATE_SUB_KEY;
constexpr size_t kFieldUnits = LANORIC_DRIVER_INFO_CHARS;
static_assert(kSourceFileUnits == kFieldUnits, "the source file fills one field");
// 518 / 2 = 259 units, so a slot of 260 holds even a full-length value stored without a
// terminator.
constexpr size_t kValueUnits = kDriverValueBytes / sizeof(char16_t);


class InfFile {
 public:
  explicit InfFile(os::HINF inf) : inf_(inf) {}
  ~InfFile() {
    if (Ok()) os::SetupCloseInfFile(inf_);
  }
  InfFile(const InfFile&) = delete;
  InfFile& operator=(const InfFile&) = delete;
  // Setup reports a failed open by an invalid handle value, not by null; both are refused so that
  // the destructor closes only a real handle.
  bool Ok() const { return inf_ != os::INVALID_HINF_VALUE && inf_ != nullptr; }
  os::HINF Get() const { return inf_; }

 private:
  os::HINF inf_;
};

// GetVersionEx reports 5.1 or 5.2: Windows XP or Server 2003.
bool IsXpOrServer2003() {
  os::OSVERSIONINFOW info;
  std::memset(&info, 0, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;
  // When the version cannot be read the answer is false, and ReadSourceFile then stays on the
  // first line.
  if (!os::GetVersionExW(&info)) return false;
  return info.dwMajorVersion == 5 && info.dwMinorVersion >= 1;
}

// The units of a string value read into `bytes` (`size` of them), up to its
// first terminator.
size_t UnitsOfValue(const uint8_t* bytes, os::DWORD size) {
  // An odd last byte is dropped: 7 bytes give 3 units. The loop compares bytes in pairs, so the
  // array needs no char16_t alignment.
  const size_t units = size / sizeof(char16_t);
  for (size_t i = 0; i < units; ++i) {
    if (bytes[2 * i] == 0 && bytes[2 * i + 1] == 0) return i;
  }
  return units;
}

// The 8-bit form of ReadDriverString: RegQueryValueExA into a slot of
// `slotBytes` bytes.
bool ReadDriverStringA(os::HKEY key, const char* name, os::DWORD maxBytes, char* out, size_t slotBytes) {
  uint8_t bytes[kDriverValueBytesA];
  const os::DWORD offered = std::min<os::DWORD>(maxBytes, sizeof bytes);
  os::DWORD size = offered;
  os::DWORD type = 0;
  // A value longer than the offered size fails with ERROR_MORE_DATA, so it is refused and not cut
  // short.
  if (os::RegQueryValueExA(key, name, nullptr, &type, bytes, &size) != os::ERROR_SUCCESS) return false;
  size = std::min(size, offered);
  // Registry strings may be stored without a terminator; the search then ends at `size` and the
  // whole value counts.
  const size_t length = std::find(bytes, bytes + size, uint8_t{0}) - bytes;
  if (length + 1 > slotBytes) return false;
  CopyBytes(out, bytes, length);
  out[length] = '\0';
  return true;
}

}  // namespace

DriverKey::~DriverKey() {
  if (key_ != nullptr) os::RegCloseKey(key_);
}

DriverKey& DriverKey::operator=(DriverKey&& other) noexcept {
  // Without this test a self-move would close the key and then lose it.
  if (this != &other) {
    if (key_ != nullptr) os::RegCloseKey(key_);
    key_ = other.key_;
    other.key_ = nullptr;
  }
  return *this;
}

DriverKey FindCurrentDriverKey() {
  if (State().adapterTable.currentIndex < 0) return DriverKey();
  // An empty GUID would be a prefix of every device's: it matches nothing.
  const std::u16string guid = CurrentAdapterGuid();
  if (guid.empty()) return DriverKey();

  os::GUID netClass{};
  os::DWORD classes = 0;
  // There is room for one GUID. A successful call with a count of 0 leaves netClass zeroed, so it
  // is treated as no class found.
  if (!os::SetupDiClassGuidsFromNameW(kNetClassName, &netClass, 1, &classes) || classes == 0) return DriverKey();
  DeviceList list(os::SetupDiGetClassDevsW(&netClass, nullptr, nullptr, os::DIGCF_PRESENT));
  if (!list.Ok()) return DriverKey();

  for (os::DWORD index = 0;; ++index) {
    os::SP_DEVINFO_DATA device;
    std::memset(&device, 0, sizeof device);
    // SetupAPI rejects the record unless its size is set before the call.
    device.cbSize = sizeof device;
    // The call fails once the index passes the last device, which ends the search without a match.
    if (!os::SetupDiEnumDeviceInfo(list.Get(), index, &device)) break;
    os::ULONG status = 0;
    os::ULONG problem = 0;
    if (os::CM_Get_DevNode_Status(&status, &problem, device.DevInst, 0) != os::CR_SUCCESS) continue;
    if (status & kHiddenFromDeviceManager) continue;
    os::HKEY opened = os::SetupDiOpenDevRegKey(list.Get(), &device, os::DICS_FLAG_GLOBAL, 0, os::DIREG_DRV, kFullAccess);
    // SetupDiOpenDevRegKey signals failure with INVALID_HANDLE_VALUE, so a null test alone would
    // let a bad handle through.
    if (opened == reinterpret_cast<os::HKEY>(os::INVALID_HANDLE_VALUE) || opened == nullptr) continue;
    // Ownership starts here, so the key of a device that does not match is closed at the end of
    // its pass.
    DriverKey key(opened);
    char16_t instanceId[kValueUnits + 1];
    if (!ReadDriverString(key.Get(), u"NetCfgInstanceId", kDriverValueBytes, instanceId, kValueUnits + 1)) {
      ShowMessageBox("Open fail");
      continue;
    }
    const size_t length = std::char_traits<char16_t>::length(instanceId);
    // The length test must come first: std::equal reads guid.size() units from instanceId and
    // would run past a shorter one. Text after the GUID is ignored. Returning the local moves the
    // handle out, so it stays open for the caller.
    if (length >= guid.size() && std::equal(guid.begin(), guid.end(), instanceId)) return key;
  }
  return DriverKey();
}

bool ReadDriverString(os::HKEY key, const char16_t* name, os::DWORD maxBytes, char16_t* out, size_t slotUnits) {
  uint8_t bytes[kDriverValueBytes];
  const os::DWORD offered = std::min<os::DWORD>(maxBytes, sizeof bytes);
  os::DWORD size = offered;
  os::DWORD type = 0;
  if (os::RegQueryValueExW(key, name, nullptr, &type, bytes, &size) != os::ERROR_SUCCESS) return false;
  size = std::min(size, offered);
  const size_t units = UnitsOfValue(bytes, size);
  // The check precedes the first write, which keeps `out` untouched on failure. 259 units need a
  // slot of 260.
  if (units + 1 > slotUnits) return false;
  CopyBytes(out, bytes, units * sizeof(char16_t));
  out[units] = u'\0';
  return true;
}

bool ReadSourceFile(const char16_t* infPath, char16_t* file) {
  file[0] = u'\0';
  InfFile inf(os::SetupOpenInfFileW(infPath, nullptr, os::INF_STYLE_WIN4, nullptr));
  if (!inf.Ok()) return false;
  os::INFCONTEXT line;
  std::memset(&line, 0, sizeof line);
  // A missing section is not an error: the result is true with an empty name, and false is kept
  // for an INF that did not open.
  if (!os::SetupFindFirstLineW(inf.Get(), kSourceFilesSection, nullptr, &line)) return true;
  if (IsXpOrServer2003()) {
    // Without a third line there is no file to report.
    for (int step = 0; step < 2; ++step) {
      if (!os::SetupFindNextLine(&line, &line)) return true;
    }
  }
  char16_t key[kSourceFileUnits];
  // Field 0 is the line's key, here the file name. It is read into a local buffer so that a failed
  // call cannot leave partial text in `file`.
  if (!os::SetupGetStringFieldW(&line, 0, key, kSourceFileUnits, nullptr)) return true;
  key[kSourceFileUnits - 1] = u'\0';
  std::copy(key, key + kSourceFileUnits, file);
  return true;
}

}  // namespace lanoric

using namespace lanoric;

namespace {

// Copies a driver value into a caller buffer of LANORIC_DRIVER_VALUE_CHARS
// units.
int ReadDriverValue(LanoricWChar* out, const char16_t* name) {
  if (out == nullptr) return 0;
  DriverKey key = FindCurrentDriverKey();
  if (!key.IsOpen()) return 0;
  return ReadDriverString(key.Get(), name, kDriverValueBytes, AsUtf16(out), LANORIC_DRIVER_VALUE_CHARS) ? 1 : 0;
}

// Opens a subkey of the driver key with `open` (the wide or the 8-bit
// call); *key is written only when it opened.
template <typename Open>
int OpenDriverSubkey(LanoricRegKey* key, int writable, Open open) {
  // The driver key closes on return, but the subkey stays valid because a registry handle does not
  // depend on its parent's. Nothing here closes the subkey; it passes to the caller.
  DriverKey driver = FindCurrentDriverKey();
  if (!driver.IsOpen()) return 0;
  os::HKEY subkey = nullptr;
  if (open(driver.Get(), writable ? kSubkeyWriteAccess : os::KEY_READ, &subkey) != os::ERROR_SUCCESS) return 0;
  *key = subkey;
  return 1;
}

}  // namespace

extern "C" {

// A result of 1 means that the driver key was found, not that all fields were filled: a missing or
// overlong value leaves its field as the caller passed it.
int API_GetDriverInfo_W(DriverInfo* info) {
  return GuardExport(0, [&] {
    if (info == nullptr) return 0;
    DriverKey key = FindCurrentDriverKey();
    if (!key.IsOpen()) return 0;
    const struct {
      const char16_t* name;
      LanoricWChar* field;
    } fields[] = {
        {u"DriverDesc", info->DriverDesc},     {u"DriverVersion", info->DriverVersion},
        {u"DriverDate", info->DriverDate},     {u"ProviderName", info->ProviderName},
        {u"InfPath", info->InfPath},
    };
    bool infPathRead = false;
    for (const auto& f : fields) {
      const bool read = ReadDriverString(key.Get(), f.name, kDriverValueBytes, AsUtf16(f.field), kFieldUnits);
      // The field's address tells which entry is InfPath, so the table can be reordered freely.
      if (f.field == info->InfPath) infPathRead = read;
    }
    // Only a path this call read names the INF; the field may hold the
    // caller's own bytes otherwise.
    if (infPathRead) {
      char16_t file[kSourceFileUnits];
      if (ReadSourceFile(AsUtf16(info->InfPath), file)) {
        char16_t* source = AsUtf16(info->SourceFile);
        // The field is cleared only after the INF opened. The copy below leaves out the terminator
        // and relies on these zeros for it.
        std::fill(source, source + kFieldUnits, u'\0');
        std::copy(file, std::find(file, file + kSourceFileUnits, u'\0'), source);
      }
    }
    return 1;
  });
}

// Follows the same steps as API_GetDriverInfo_W with 8-bit registry reads, but the INF helper
// takes UTF-16, so the path is converted on the way in and the file name on the way out.
int API_GetDriverInfo_A(DriverInfoA* info) {
  return GuardExport(0, [&] {
    if (info == nullptr) return 0;
    DriverKey key = FindCurrentDriverKey();
    if (!key.IsOpen()) return 0;
    const struct {
      const char* name;
      char* field;
    } fields[] = {
        {"DriverDesc", info->DriverDesc}, {"DriverVersion", info->DriverVersion}, {"DriverDate", info->DriverDate},
        {"ProviderName", info->ProviderName}, {"InfPath", info->InfPath},
    };
    bool infPathRead = false;
    for (const auto& f : fields) {
      const bool read = ReadDriverStringA(key.Get(), f.name, kDriverValueBytesA, f.field, kFieldUnits);
      if (f.field == info->InfPath) infPathRead = read;
    }
    if (!infPathRead) return 1;
    // The path in the ANSI code page back to UTF-16 for the INF calls.
    os::WCHAR path[kFieldUnits];
    // Length -1 converts the terminator too, so a good result is at least 1 and 0 means failure;
    // SourceFile is then left as it was.
    const int pathUnits = os::MultiByteToWideChar(os::CP_ACP, 0, info->InfPath, -1, path, kFieldUnits);
    if (pathUnits <= 0) return 1;
    path[kFieldUnits - 1] = u'\0';
    char16_t file[kSourceFileUnits];
    if (!ReadSourceFile(path, file)) return 1;
    std::memset(info->SourceFile, 0, kFieldUnits);
    if (file[0] == u'\0') return 1;
    char converted[kFieldUnits];
    // The count includes the terminator: "a.sys" gives 6. A double-byte code page can need two
    // bytes for one unit, so a name that fits `file` may still be too long here, and the call then
    // returns 0.
    const int bytes = os::WideCharToMultiByte(os::CP_ACP, 0, file, -1, converted, kFieldUnits, nullptr, nullptr);
    // A name that does not fit the field in the code page stays cleared.
    if (bytes > 0 && converted[bytes - 1] == '\0') CopyBytes(info->SourceFile, converted, static_cast<size_t>(bytes));
    return 1;
  });
}

int API_GetRegHKey_W(LanoricRegKey* key, const LanoricWChar* name, int writable) {
  return GuardExport(0, [&] {
    if (key == nullptr || name == nullptr) return 0;
    return OpenDriverSubkey(key, writable, [&](os::HKEY parent, os::DWORD access, os::HKEY* out) {
      return os::RegOpenKeyExW(parent, AsUtf16(name), 0, access, out);
    });
  });
}

int API_GetRegHKey_A(LanoricRegKey* key, const char* name, int writable) {
  return GuardExport(0, [&] {
    if (key == nullptr || name == nullptr) return 0;
    return OpenDriverSubkey(key, writable, [&](os::HKEY parent, os::DWORD access, os::HKEY* out) {
      return os::RegOpenKeyExA(parent, name, 0, access, out);
    });
  });
}

// On 0 the buffer is untouched. The search runs anew, so the answer follows the adapter selected
// at the time of the call.
int API_GetDeviceInstanceID(LanoricWChar* id) {
  return GuardExport(0, [&] { return ReadDriverValue(id, u"DeviceInstanceID"); });
}

int API_GetComponentID(LanoricWChar* id) {
  return GuardExport(0, [&] { return ReadDriverValue(id, u"ComponentId"); });
}

}  // extern "C"
