// The cryptographic provider of the simulated machine: contexts of the RSA
// full provider types and MD5 hash objects, with CryptoAPI's return
// conventions and errors. Contexts and hashes are handle objects of the
// machine, so that one left open shows in its handle count.
//
// The provider keeps no key containers: every context is as good as an
// ephemeral one, CRYPT_NEWKEYSET and opening a named container succeed, and
// CRYPT_DELETEKEYSET deletes nothing (and, as on Windows, gives no context).
#include <algorithm>
#include <array>
#include <memory>

#include "platform/platform.h"
#include "sim/host_internal.h"
#include "sim/md5.h"

namespace sim {
namespace {

using Kind = Machine::HandleObject::Kind;

constexpr os::DWORD kProvRsaAes = 24;
constexpr os::DWORD kKnownAcquireFlags = os::CRYPT_VERIFYCONTEXT | os::CRYPT_NEWKEYSET | os::CRYPT_DELETEKEYSET |
                                         os::CRYPT_MACHINE_KEYSET | 0x40 /* CRYPT_SILENT */;
constexpr os::DWORD kDigestBytes = 16;

struct HashObject final : Machine::HandleObject {
  Md5 md5;
  bool finished = false;
  std::array<uint8_t, kDigestBytes> digest{};

  const std::array<uint8_t, kDigestBytes>& Digest() {
    if (!finished) {
      digest = md5.Finish();
      finished = true;
    }
    return digest;
  }
};

os::BOOL Fail(uint32_t error) {
  SetError(error);
  return 0;
}

os::HANDLE AsHandle(os::ULONG_PTR value) { return reinterpret_cast<os::HANDLE>(value); }

HashObject* HashOf(os::HCRYPTHASH hash) {
  return static_cast<HashObject*>(LookupObject(AsHandle(hash), Kind::CryptHash));
}

// Copies a parameter's bytes the CryptoAPI way: with no buffer only the size
// is answered; a buffer too small gets ERROR_MORE_DATA and the size.
os::BOOL AnswerParam(const uint8_t* value, os::DWORD size, os::BYTE* data, os::DWORD* dataLength) {
  if (dataLength == nullptr) return Fail(os::ERROR_INVALID_PARAMETER);
  if (data == nullptr) {
    *dataLength = size;
    return 1;
  }
  if (*dataLength < size) {
    *dataLength = size;
    return Fail(os::ERROR_MORE_DATA);
  }
  std::copy_n(value, size, data);
  *dataLength = size;
  return 1;
}

}  // namespace
}  // namespace sim

namespace os {

using sim::Machine;
using Kind = Machine::HandleObject::Kind;

BOOL CryptAcquireContextW(HCRYPTPROV* provider, const WCHAR* container, const WCHAR* providerName, DWORD providerType,
                          DWORD flags) {
  (void)container;
  (void)providerName;
  if (auto error = sim::InjectedFault("CryptAcquireContextW")) return sim::Fail(*error);
  if (provider == nullptr) return sim::Fail(ERROR_INVALID_PARAMETER);
  if (providerType != PROV_RSA_FULL && providerType != sim::kProvRsaAes) return sim::Fail(NTE_PROV_TYPE_NOT_DEF);
  if ((flags & ~sim::kKnownAcquireFlags) != 0) return sim::Fail(NTE_BAD_FLAGS);
  if (flags & CRYPT_DELETEKEYSET) {
    *provider = 0;
    return 1;
  }
  auto object = std::make_unique<Machine::HandleObject>();
  object->kind = Kind::CryptProvider;
  *provider = reinterpret_cast<HCRYPTPROV>(sim::CurrentMachine().AddHandle(std::move(object)));
  return 1;
}

BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags) {
  if (auto error = sim::InjectedFault("CryptReleaseContext")) return sim::Fail(*error);
  if (sim::LookupObject(sim::AsHandle(provider), Kind::CryptProvider) == nullptr) {
    return sim::Fail(ERROR_INVALID_PARAMETER);
  }
  sim::CurrentMachine().RemoveHandle(sim::AsHandle(provider));
  // Flags are reserved; the context is released all the same.
  if (flags != 0) return sim::Fail(NTE_BAD_FLAGS);
  return 1;
}

BOOL CryptCreateHash(HCRYPTPROV provider, DWORD algorithm, ULONG_PTR key, DWORD flags, HCRYPTHASH* hash) {
  if (auto error = sim::InjectedFault("CryptCreateHash")) return sim::Fail(*error);
  if (hash == nullptr || sim::LookupObject(sim::AsHandle(provider), Kind::CryptProvider) == nullptr) {
    return sim::Fail(ERROR_INVALID_PARAMETER);
  }
  if (algorithm != CALG_MD5) return sim::Fail(NTE_BAD_ALGID);
  if (flags != 0) return sim::Fail(NTE_BAD_FLAGS);
  // MD5 takes no key.
  if (key != 0) return sim::Fail(0x80090003u /* NTE_BAD_KEY */);
  auto object = std::make_unique<sim::HashObject>();
  object->kind = Kind::CryptHash;
  *hash = reinterpret_cast<HCRYPTHASH>(sim::CurrentMachine().AddHandle(std::move(object)));
  return 1;
}

BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD dataLength, DWORD flags) {
  if (auto error = sim::InjectedFault("CryptHashData")) return sim::Fail(*error);
  (void)flags;
  sim::HashObject* object = sim::HashOf(hash);
  if (object == nullptr) return sim::Fail(ERROR_INVALID_PARAMETER);
  if (data == nullptr && dataLength != 0) return sim::Fail(ERROR_INVALID_PARAMETER);
  // A hash whose value has been read takes no more data.
  if (object->finished) return sim::Fail(NTE_BAD_HASH_STATE);
  if (dataLength != 0) object->md5.Update(data, dataLength);
  return 1;
}

BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* dataLength, DWORD flags) {
  if (auto error = sim::InjectedFault("CryptGetHashParam")) return sim::Fail(*error);
  sim::HashObject* object = sim::HashOf(hash);
  if (object == nullptr) return sim::Fail(ERROR_INVALID_PARAMETER);
  if (flags != 0) return sim::Fail(NTE_BAD_FLAGS);
  auto asBytes = [](DWORD value) {
    std::array<uint8_t, 4> bytes{};
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    return bytes;
  };
  switch (param) {
    case HP_ALGID:
      return sim::AnswerParam(asBytes(CALG_MD5).data(), 4, data, dataLength);
    case HP_HASHSIZE:
      return sim::AnswerParam(asBytes(sim::kDigestBytes).data(), 4, data, dataLength);
    case HP_HASHVAL:
      // Any question about the value ends the hash, as the RSA provider
      // does, even one that only learns the size.
      return sim::AnswerParam(object->Digest().data(), sim::kDigestBytes, data, dataLength);
    default:
      return sim::Fail(NTE_BAD_TYPE);
  }
}

BOOL CryptDestroyHash(HCRYPTHASH hash) {
  if (auto error = sim::InjectedFault("CryptDestroyHash")) return sim::Fail(*error);
  if (sim::HashOf(hash) == nullptr) return sim::Fail(ERROR_INVALID_PARAMETER);
  sim::CurrentMachine().RemoveHandle(sim::AsHandle(hash));
  return 1;
}

}  // namespace os
