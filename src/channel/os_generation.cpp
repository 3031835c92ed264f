/*
 * Works out from the Windows version which driver generation applies, hands out the names that go
 * with it, and serves OS version text from the registry to C callers. The generation is found by
 * asking the version tests from newest to oldest and then looked up in the constant name tables.
 * The newest test reads kernel32.dll's file version, while the others rely on GetVersionExW.
 * Setting and getting the OS version share one way of opening the utility settings key; the build
 * text comes from Windows' own key.
 */
#include "channel/os_generation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/lanoric.h"
#include "platform/platform.h"
#include "util/message_box.h"
#include "util/registry_key.h"
#include "util/wide_string.h"

namespace lanoric {

namespace {

constexpr char16_t kKernel32Path[] = u"C:\\windows\\system32\\kernel32.dll";
constexpr char kDllVersion[] = "2.0.1.6 08/09/2012";

constexpr char16_t kVendorKey[] = u"SOFTWARE\\Norvane";
// The fallback key's name is spelt this way on installed machines.
constexpr char16_t kFallbackSettingsSubkey[] = u"NorVane Ehternet Diagnostic Utility";
constexpr char16_t kOsVersionValue[] = u"OSVERSION";
constexpr os::DWORD kSettingsAccess = os::KEY_QUERY_VALUE | os::KEY_SET_VALUE | os::KEY_CREATE_SUB_KEY |
                                      os::KEY_ENUMERATE_SUB_KEYS | os::KEY_NOTIFY | os::KEY_WOW64_32KEY;

constexpr char16_t kCurrentVersionKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr os::DWORD kBuildLabBufferBytes = 518;

const DriverNames kGen640Names{u"\\\\.\\KwNdPt640", u"KwNdPt640", u"System32\\Drivers\\KwNdPt640.sys",
                               u"KWTEAMPT640", u"KWVLANPT640"};
const DriverNames kGen630Names{u"\\\\.\\KwNdPt630", u"KwNdPt630", u"System32\\Drivers\\KwNdPt630.sys",
                               u"KWTEAMPT630", u"KWVLANPT630"};
const DriverNames kGen60Names{u"\\\\.\\KwNdPt60", u"KwNdPt60", u"System32\\Drivers\\KwNdPt60.sys", u"KWTEAMPT",
                              u"KWVLANPT"};
const DriverNames kGen5xNames{u"\\\\.\\KwNdPt5x", u"KwNdPt5x", u"System32\\Drivers\\KwNdPt5x.sys", u"KWLTEAMING",
                              u"KWLVLAN"};

bool QueryOsVersion(os::OSVERSIONINFOW* info) {
  std::memset(info, 0, sizeof *info);
  // GetVersionExW checks this field to recognise the structure, so it has to be filled in after
  // the clearing and before the call.
  info->dwOSVersionInfoSize = sizeof *info;
  return os::GetVersionExW(info) != 0;
}

// "\StringFileInfo\" + language + code page + "\FileVersion", each number in
// four lower-case hexadecimal digits.
std::u16string FileVersionSubBlock(uint16_t language, uint16_t codePage) {
  char name[64];
  // Language 0x0409 and code page 0x04B0 give "\StringFileInfo\040904b0\FileVersion".
  std::snprintf(name, sizeof name, "\\StringFileInfo\\%04x%04x\\FileVersion", language, codePage);
  return Widen(name);
}

// Major number of kernel32.dll's file version text, or -1 when it cannot be
// read.
int Kernel32MajorVersion() {
  os::DWORD handle = 0;
  os::DWORD size = os::GetFileVersionInfoSizeW(kKernel32Path, &handle);
  if (size == 0) {
    ShowMessageBox("GetFileVersionInfoSize fail!");
    return -1;
  }
  std::vector<uint8_t> block(size + 1);
  if (!os::GetFileVersionInfoW(kKernel32Path, handle, size, block.data())) {
    ShowMessageBox("GetFileVersionInfo fail!");
    return -1;
  }
  void* translation = nullptr;
  os::UINT translationBytes = 0;
  if (!os::VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &translation, &translationBytes) ||
      translationBytes < 4) {
    return -1;
  }
  // The translation table is a list of language and code page pairs. Only the first pair is used,
  // which is why at least 4 bytes are required above.
  uint16_t pair[2];
  std::memcpy(pair, translation, sizeof pair);
  void* text = nullptr;
  os::UINT textChars = 0;
  std::u16string subBlock = FileVersionSubBlock(pair[0], pair[1]);
  if (!os::VerQueryValueW(block.data(), subBlock.c_str(), &text, &textChars) || text == nullptr) return -1;

  // The pointer lies inside the block; never read past its end.
  const char16_t* begin = static_cast<const char16_t*>(text);
  // Bytes from the text to the end of the block, halved to count characters. The smaller of this
  // and the reported length bounds the scan.
  size_t available = (block.data() + block.size() - static_cast<const uint8_t*>(text)) / sizeof(char16_t);
  std::u16string version(begin, WideLengthInSlot(begin, available < textChars ? available : textChars));
  // Two dots are required before the text counts as a version: "10.0.19041.1" yields 10, while
  // "10.0" yields -1.
  size_t firstDot = version.find(u'.');
  if (firstDot == std::u16string::npos) return -1;
  size_t secondDot = version.find(u'.', firstDot + 1);
  if (secondDot == std::u16string::npos) return -1;
  return std::atoi(LowBytes(version.substr(0, firstDot)).c_str());
}

}  // namespace

// An unreadable version gives -1 and so answers false, which leaves the decision to the
// GetVersionExW tests.
bool OsIsWin10OrLater() { return Kernel32MajorVersion() > 9; }

bool OsIsWin8OrLater() {
  os::OSVERSIONINFOW info;
  return QueryOsVersion(&info) && info.dwMajorVersion >= 6 && info.dwMinorVersion > 1;
}

bool OsIsWin7OrLater() {
  os::OSVERSIONINFOW info;
  return QueryOsVersion(&info) && info.dwMajorVersion >= 6 && info.dwMinorVersion != 0;
}

bool OsIsVistaOrLater() {
  os::OSVERSIONINFOW info;
  return QueryOsVersion(&info) && info.dwMajorVersion > 5;
}

DriverGeneration CurrentDriverGeneration() {
  // The order matters, because a newer system also passes older tests: 6.2 satisfies both the
  // Windows 8 and the Vista test. With a kernel32 major of 10 the result is Gen640; otherwise 6.3
  // gives Gen630, 6.1 fails the minor test and gives Gen60, and 5.1 gives Gen5x.
  if (OsIsWin10OrLater()) return DriverGeneration::Gen640;
  if (OsIsWin8OrLater()) return DriverGeneration::Gen630;
  if (OsIsVistaOrLater()) return DriverGeneration::Gen60;
  return DriverGeneration::Gen5x;
}

// The reference is to a constant of this file, so it stays valid for the life of the module. Gen5x
// leaves the switch and shares the final return with any value outside the enumeration.
const DriverNames& NamesOf(DriverGeneration generation) {
  switch (generation) {
    case DriverGeneration::Gen640:
      return kGen640Names;
    case DriverGeneration::Gen630:
      return kGen630Names;
    case DriverGeneration::Gen60:
      return kGen60Names;
    case DriverGeneration::Gen5x:
      break;
  }
  return kGen5xNames;
}

std::u16string IntermediateDriverAdaptersKey(const char16_t* service) {
  return u"SYSTEM\\CurrentControlSet\\Services\\" + std::u16string(service) + u"\\Parameters\\Adapters\\";
}

// The main key is only opened, never created. The fallback is tried when that open fails for
// whatever reason, and needs an existing vendor key as its parent.
bool OpenUtilitySettingsKey(RegistryKey* key) {
  if (key->Open(os::HKEY_LOCAL_MACHINE, kUtilitySettingsKey, kSettingsAccess) == os::ERROR_SUCCESS) return true;
  RegistryKey vendor;
  if (vendor.Open(os::HKEY_LOCAL_MACHINE, kVendorKey, os::KEY_READ | os::KEY_WOW64_32KEY) != os::ERROR_SUCCESS) {
    return false;
  }
  return key->Create(vendor.Get(), kFallbackSettingsSubkey, os::KEY_ALL_ACCESS | os::KEY_WOW64_32KEY) ==
         os::ERROR_SUCCESS;
}

}  // namespace lanoric

using namespace lanoric;

extern "C" {

int API_IsWow64(void) { return 1; }

int API_GetDllVersion(const char** version) {
  if (version == nullptr) return 0;
  *version = kDllVersion;
  return 1;
}

// The size is in bytes and goes to the registry unchanged. For a REG_SZ value it should cover the
// terminating null, which RegSetValueExW does not add.
int API_SetOSVersion(const uint8_t* data, const uint32_t* size) {
  if (data == nullptr || size == nullptr) return 0;
  RegistryKey key;
  if (!OpenUtilitySettingsKey(&key)) return 0;
  return os::RegSetValueExW(key.Get(), kOsVersionValue, 0, os::REG_SZ, data, *size) == os::ERROR_SUCCESS ? 1 : 0;
}

// Returns 1 when the value was copied, 2 when the key opened but holds no such value, and 0 for
// every other failure. The stored length is not reported back to the caller.
int API_GetOSVersion(uint8_t* data, const uint32_t* size) {
  if (data == nullptr || size == nullptr) return 0;
  RegistryKey key;
  if (!OpenUtilitySettingsKey(&key)) return 0;
  os::DWORD type = 0;
  os::DWORD stored = 0;
  // With a null data pointer the query yields only the stored length in bytes, which sizes the
  // buffer for the second query.
  os::LSTATUS status = os::RegQueryValueExW(key.Get(), kOsVersionValue, nullptr, &type, nullptr, &stored);
  if (status == os::ERROR_FILE_NOT_FOUND) return 2;
  if (status != os::ERROR_SUCCESS) return 0;
  // The caller's size must exceed the stored length, not just equal it: 20 stored bytes need a
  // size of at least 21.
  if (*size <= stored) {
    ShowMessageBox("RegBufSize was not enough");
    return 0;
  }
  // Read into our own buffer so that the caller's is written only with the
  // whole value.
  std::vector<uint8_t> value(stored);
  if (os::RegQueryValueExW(key.Get(), kOsVersionValue, nullptr, &type, value.data(), &stored) != os::ERROR_SUCCESS) {
    return 0;
  }
  // An empty value copies nothing (and has no bytes to copy from).
  if (stored > 0) std::memcpy(data, value.data(), stored);
  return 1;
}

// The size is output only: its incoming value is ignored, so the caller's buffer must have room
// for 518 bytes whatever it says. On failure it is left at 518 if both pointers were given.
int API_CheckOSVersion(uint8_t* data, uint32_t* size) {
  if (data == nullptr || size == nullptr) return 0;
  *size = kBuildLabBufferBytes;
  RegistryKey key;
  // The 64-bit view keeps a 32-bit process from being redirected to the WOW64 copy of this key.
  if (key.Open(os::HKEY_LOCAL_MACHINE, kCurrentVersionKey, os::KEY_READ | os::KEY_WOW64_64KEY) != os::ERROR_SUCCESS) {
    return 0;
  }
  // BuildLabEx is preferred; BuildLab is read only when the first cannot be queried.
  for (const char16_t* name : {u"BuildLabEx", u"BuildLab"}) {
    os::DWORD type = 0;
    os::DWORD stored = 0;
    if (os::RegQueryValueExW(key.Get(), name, nullptr, &type, nullptr, &stored) != os::ERROR_SUCCESS) continue;
    std::vector<uint8_t> value(stored);
    if (os::RegQueryValueExW(key.Get(), name, nullptr, &type, value.data(), &stored) != os::ERROR_SUCCESS) continue;
    // The second query may report fewer bytes than the first, and the length handed back must
    // match what was really read.
    value.resize(stored);
    // A value of exactly 518 bytes still fits and is copied as stored, with no terminator added.
    if (value.size() <= kBuildLabBufferBytes) {
      if (!value.empty()) std::memcpy(data, value.data(), value.size());
      *size = static_cast<uint32_t>(value.size());
    } else {
      // Longer than the caller's 518 bytes: cut to 258 characters and
      // terminate.
      std::memcpy(data, value.data(), kBuildLabBufferBytes - 2);
      data[kBuildLabBufferBytes - 2] = 0;
      data[kBuildLabBufferBytes - 1] = 0;
      *size = kBuildLabBufferBytes;
    }
    return 1;
  }
  return 0;
}

}  // extern "C"
