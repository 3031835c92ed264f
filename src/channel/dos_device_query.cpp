// Reading an OID straight from a miniport's device object, through an
// MS-DOS device name that is created for the query when it does not exist.
#include <cstdio>
#include <string>
#include <vector>

#include "channel/driver_channel.h"
#include "channel/driver_contract.h"
#include "util/text_encoding.h"
#include "util/wide_string.h"

namespace lanoric {

namespace {
// This counts UTF-16 units, not bytes, as both QueryDosDeviceW and CopyToSlot take it.
constexpr os::DWORD kDosTargetUnits = 1024;

// Removes the name this query defined when the query ends early (an
// allocation that failed): the system keeps MS-DOS names until removed.
struct DefinedName {
  // Both members are references, so name and target must be declared before this object and
  // outlive it. The target must also stay unchanged, because the exact-match removal compares it
  // with the definition.
  const std::u16string& name;
  const std::vector<char16_t>& target;
  bool defined = false;
  ~DefinedName() {
    if (defined) {
      os::DefineDosDeviceW(os::DDD_RAW_TARGET_PATH | os::DDD_REMOVE_DEFINITION | os::DDD_EXACT_MATCH_ON_REMOVE,
                           name.c_str(), target.data());
    }
  }
};
}  // namespace

// Returns 0 on success, otherwise a Windows error code; the last failure wins. A missing name X is
// defined with the target \Device\X, opened as \\.\X and removed again at the end.
uint32_t QueryOidOnDosDevice(const char16_t* deviceName, uint32_t oid, void* out, uint32_t outLength,
                             uint32_t* bytesReturned) {
  std::u16string name = deviceName != nullptr ? deviceName : u"";
  std::printf("Query For OID 0x%8.8X On MS-DOS Device Name: \"%s\"\n", oid, Utf16ToUtf8(name).c_str());
  if (bytesReturned != nullptr) *bytesReturned = 0;

  std::vector<char16_t> target(kDosTargetUnits, u'\0');
  bool linkCreated = false;
  DefinedName cleanup{name, target};
  if (os::QueryDosDeviceW(name.c_str(), target.data(), kDosTargetUnits) != 0) {
    std::printf("   DOS Device Name Existed.\n");
  } else {
    os::DWORD error = os::GetLastError();
    if (error == os::ERROR_FILE_NOT_FOUND) {
      std::printf("DOS Device Name Does Not Exist. Creating...\n");
      CopyToSlot(target.data(), kDosTargetUnits, u"\\Device\\" + name);
      if (os::DefineDosDeviceW(os::DDD_RAW_TARGET_PATH, name.c_str(), target.data())) {
        linkCreated = true;
        cleanup.defined = true;
      } else {
        os::DWORD defineError = os::GetLastError();
        std::printf("DefineDosDevice returned an error creating the device = %d\n", static_cast<int>(defineError));
        // Nothing was defined on this path, so the early return leaves the cleanup object with
        // nothing to remove.
        if (defineError != 0) return defineError;
      }
    } else {
      // Other look-up errors are only printed; whether the device can be opened below decides the
      // result.
      std::printf("QueryDosDevice returned an error = %d\n", static_cast<int>(error));
    }
  }
  std::printf("   LinkName: \"%s\"\n", Utf16ToUtf8(target.data()).c_str());

  uint32_t remembered = 0;
  std::u16string path = u"\\\\.\\" + name;
  // Access 0 asks for neither reading nor writing, only for a handle that can carry a control
  // request.
  os::HANDLE device = os::CreateFileW(path.c_str(), 0, os::FILE_SHARE_READ, nullptr, os::OPEN_EXISTING, 0, nullptr);
  if (device == os::INVALID_HANDLE_VALUE) {
    remembered = os::GetLastError();
    std::printf("   CreateFile returned an error = %d\n", static_cast<int>(remembered));
  } else {
    os::DWORD returned = 0;
    // The bare OID is the whole input and the answer goes straight into the caller's buffer, with
    // no request header to skip.
    if (!os::DeviceIoControl(device, driver_contract::kIoctlNdisQueryGlobalStats, &oid, sizeof oid, out, outLength,
                             &returned, nullptr)) {
      remembered = os::GetLastError();
      std::printf("   DeviceIoControl returned an error = %d\n", static_cast<int>(remembered));
    } else if (bytesReturned != nullptr) {
      *bytesReturned = returned;
    }
  }

  // Disarmed first, so that the name is not removed twice. Removing it here, unlike in the
  // destructor, lets a failure reach the caller, even after a successful query.
  cleanup.defined = false;
  if (linkCreated &&
      !os::DefineDosDeviceW(os::DDD_RAW_TARGET_PATH | os::DDD_REMOVE_DEFINITION | os::DDD_EXACT_MATCH_ON_REMOVE,
                            name.c_str(), target.data())) {
    remembered = os::GetLastError();
    std::printf("   DefineDosDevice returned an error creating the device = %d\n", static_cast<int>(remembered));
  }
  if (device != os::INVALID_HANDLE_VALUE) os::CloseHandle(device);
  return remembered;
}

}  // namespace lanoric
