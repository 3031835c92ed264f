// The MD5 digest of a caller's bytes, through the system's cryptographic
// provider, as lower-case hexadecimal text.
#include <cstdio>

#include "api/lanoric.h"
#include "platform/platform.h"
#include "util/export_guard.h"
#include "util/wide_string.h"

namespace lanoric {

namespace {

constexpr os::DWORD kDigestBytes = 16;
// An ephemeral context in the machine's key set; when the provider has no
// such key set yet, it is created.
constexpr os::DWORD kAcquireFlags = os::CRYPT_VERIFYCONTEXT | os::CRYPT_MACHINE_KEYSET;

// Acquires the context and hash object and releases both on every return.
class Md5Session {
 public:
  Md5Session() = default;
  ~Md5Session() {
    if (hash_ != 0) os::CryptDestroyHash(hash_);
    if (provider_ != 0) os::CryptReleaseContext(provider_, 0);
  }
  Md5Session(const Md5Session&) = delete;
  Md5Session& operator=(const Md5Session&) = delete;

  bool Acquire() {
    if (os::CryptAcquireContextW(&provider_, nullptr, nullptr, os::PROV_RSA_FULL, kAcquireFlags)) return true;
    provider_ = 0;
    if (os::GetLastError() != os::NTE_BAD_KEYSET) return false;
    if (os::CryptAcquireContextW(&provider_, nullptr, nullptr, os::PROV_RSA_FULL, os::CRYPT_NEWKEYSET)) return true;
    provider_ = 0;
    return false;
  }
  bool CreateHash() {
    if (os::CryptCreateHash(provider_, os::CALG_MD5, 0, 0, &hash_)) return true;
    hash_ = 0;
    return false;
  }
  os::HCRYPTHASH hash() const { return hash_; }

 private:
  os::HCRYPTPROV provider_ = 0;
  os::HCRYPTHASH hash_ = 0;
};

}  // namespace

}  // namespace lanoric

using namespace lanoric;

extern "C" {

int API_Encrypt2Hash(const uint8_t* data, const int* length, LanoricWChar* text) {
  return GuardExport(0, [&] {
    // The length comes from the caller: a negative count or a missing
    // buffer would hash memory that is not the caller's.
    if (length == nullptr || text == nullptr || *length < 0) return 0;
    if (data == nullptr && *length != 0) return 0;
    Md5Session session;
    if (!session.Acquire() || !session.CreateHash()) return 0;
    static const uint8_t kNoBytes = 0;
    if (!os::CryptHashData(session.hash(), data != nullptr ? data : &kNoBytes, static_cast<os::DWORD>(*length),
                           0)) {
      return 0;
    }
    uint8_t digest[kDigestBytes] = {};
    os::DWORD digestBytes = kDigestBytes;
    // A digest that cannot be read is a failure: the caller's text is left
    // as it was.
    if (!os::CryptGetHashParam(session.hash(), os::HP_HASHVAL, digest, &digestBytes, 0) ||
        digestBytes != kDigestBytes) {
      return 0;
    }
    char hex[2 * kDigestBytes + 1];
    for (os::DWORD i = 0; i < kDigestBytes; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    char16_t* out = AsUtf16(text);
    for (os::DWORD i = 0; i <= 2 * kDigestBytes; ++i) out[i] = static_cast<char16_t>(hex[i]);
    return 1;
  });
}

}  // extern "C"
