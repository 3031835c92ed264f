// CryptoAPI hashing.
#include "platform/platform.h"

// Windows headers after our own declarations (see windows_headers.h).
#include <type_traits>

#include "platform/win32/conversions.h"
#include "platform/win32/system_call_table.h"
#include "platform/win32/windows_headers.h"

namespace os {

using namespace os::win32;

// Computes hashes through a provider: acquire it, create a hash on it, feed data in one or more
// calls, read the result, then destroy the hash before releasing the provider. Both handles are
// integers of exactly Windows' types, which the assert holds, so they and pointers to them need no
// cast.
static_assert(std::is_same_v<::HCRYPTPROV, os::HCRYPTPROV> && std::is_same_v<::HCRYPTHASH, os::HCRYPTHASH>);

BOOL CryptAcquireContextW(HCRYPTPROV* provider, const WCHAR* container, const WCHAR* providerName, DWORD providerType,
                          DWORD flags) {
  return LANORIC_WIN32_CALL(CryptAcquireContextW)(provider, Wide(container), Wide(providerName), providerType, flags);
}

BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags) {
  return LANORIC_WIN32_CALL(CryptReleaseContext)(provider, flags);
}

BOOL CryptCreateHash(HCRYPTPROV provider, DWORD algorithm, ULONG_PTR key, DWORD flags, HCRYPTHASH* hash) {
  return LANORIC_WIN32_CALL(CryptCreateHash)(provider, algorithm, key, flags, hash);
}

BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD dataLength, DWORD flags) {
  return LANORIC_WIN32_CALL(CryptHashData)(hash, data, dataLength, flags);
}

// dataLength goes in as the buffer's size and comes back as the byte count. Once the hash value is
// read, CryptHashData can add nothing more.
BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* dataLength, DWORD flags) {
  return LANORIC_WIN32_CALL(CryptGetHashParam)(hash, param, data, Win(dataLength), flags);
}

BOOL CryptDestroyHash(HCRYPTHASH hash) { return LANORIC_WIN32_CALL(CryptDestroyHash)(hash); }

}  // namespace os
