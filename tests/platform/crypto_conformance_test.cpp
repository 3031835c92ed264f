// The CryptoAPI semantics the digest relies on: an ephemeral context of the
// full RSA provider in the machine's key set, MD5 hash objects, the digest's
// size and bytes, and the errors of a finished hash, a short buffer and an
// unknown algorithm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include "platform/conformance_fixture.h"
#include "platform/md5_vectors.h"
#include "platform/platform.h"

namespace {

// Put into the last error or an output value before a call, so that a later match proves the call
// itself wrote the result and nothing stale was read.
constexpr os::DWORD kSentinel = 0xdeadbeef;
// A verify context has no stored key container, which is why the calls that use these flags pass a
// null container name.
constexpr os::DWORD kMachineEphemeral = os::CRYPT_VERIFYCONTEXT | os::CRYPT_MACHINE_KEYSET;

// Gives two lowercase digits per byte, zero padded, so 0x0a becomes "0a" and the text compares
// directly with a published digest. `pair` has room for the two digits and the terminator.
std::string Hex(const os::BYTE* bytes, os::DWORD count) {
  std::string text;
  char pair[3];
  for (os::DWORD i = 0; i < count; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    text += pair;
  }
  return text;
}

// Gives each test an open provider. A test that stores its hash in `hash_` leaves the destroying
// to TearDown; one that uses a local handle must destroy it itself.
class CryptoConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = conformance::PrepareMachine();
    // A failure here skips the test body, but TearDown still runs, so it has to cope with handles
    // that are still 0.
    ASSERT_TRUE(os::CryptAcquireContextW(&provider_, nullptr, nullptr, os::PROV_RSA_FULL, kMachineEphemeral))
        << os::GetLastError();
  }
  void TearDown() override {
    // The hash was created from the provider, so it is destroyed before the context is released.
    // Zero means there is nothing to close.
    if (hash_ != 0) {
      EXPECT_TRUE(os::CryptDestroyHash(hash_));
    }
    if (provider_ != 0) {
      EXPECT_TRUE(os::CryptReleaseContext(provider_, 0));
    }
    conformance::CleanUpMachine(scratch_);
  }

  std::u16string scratch_;
  os::HCRYPTPROV provider_ = 0;
  os::HCRYPTHASH hash_ = 0;
};

TEST_F(CryptoConformance, Md5DigestsOfTheReferenceMessages) {
  for (const conformance::Md5Vector& vector : conformance::Md5Vectors()) {
    SCOPED_TRACE("message of " + std::to_string(vector.message.size()) + " bytes: " + vector.message.substr(0, 20));
    os::HCRYPTHASH hash = 0;
    ASSERT_TRUE(os::CryptCreateHash(provider_, os::CALG_MD5, 0, 0, &hash)) << os::GetLastError();
    EXPECT_TRUE(os::CryptHashData(hash, reinterpret_cast<const os::BYTE*>(vector.message.data()),
                                  static_cast<os::DWORD>(vector.message.size()), 0));
    // Four bytes more than an MD5 digest needs: the call must lower `size` from 20 to 16, and the
    // zero at index 16 must survive.
    os::BYTE digest[20] = {};
    os::DWORD size = sizeof digest;
    EXPECT_TRUE(os::CryptGetHashParam(hash, os::HP_HASHVAL, digest, &size, 0));
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(Hex(digest, size), vector.digest);
    EXPECT_EQ(digest[16], 0) << "written past the digest";
    EXPECT_TRUE(os::CryptDestroyHash(hash));
  }
}

TEST_F(CryptoConformance, DataHashedInPiecesGivesTheDigestOfTheWhole) {
  // Relies on the order of the shared vectors: entry 6 must stay the 80-byte message, because the
  // last cut below equals its length.
  const std::string message = conformance::Md5Vectors()[6].message;  // 80 bytes
  ASSERT_TRUE(os::CryptCreateHash(provider_, os::CALG_MD5, 0, 0, &hash_));
  // Neighbouring cuts bound each piece, giving lengths 1, 6, 56, 1, 15 and 1. The cuts at 63 and
  // 64 fall just before and on MD5's 64-byte block boundary.
  const size_t cuts[] = {0, 1, 7, 63, 64, 79, 80};
  for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
    EXPECT_TRUE(os::CryptHashData(hash_, reinterpret_cast<const os::BYTE*>(message.data()) + cuts[i],
                                  static_cast<os::DWORD>(cuts[i + 1] - cuts[i]), 0));
  }
  os::BYTE digest[16] = {};
  os::DWORD size = sizeof digest;
  ASSERT_TRUE(os::CryptGetHashParam(hash_, os::HP_HASHVAL, digest, &size, 0));
  EXPECT_EQ(Hex(digest, size), conformance::Md5Vectors()[6].digest);
}

TEST_F(CryptoConformance, HashSizeAndAlgorithmAreReported) {
  ASSERT_TRUE(os::CryptCreateHash(provider_, os::CALG_MD5, 0, 0, &hash_));
  os::DWORD value = kSentinel;
  // Passed in as the buffer's capacity and handed back as the number of bytes written, so it is
  // set again before the next query.
  os::DWORD size = sizeof value;
  EXPECT_TRUE(os::CryptGetHashParam(hash_, os::HP_HASHSIZE, reinterpret_cast<os::BYTE*>(&value), &size, 0));
  EXPECT_EQ(value, 16u);
  EXPECT_EQ(size, 4u);
  value = kSentinel;
  size = sizeof value;
  EXPECT_TRUE(os::CryptGetHashParam(hash_, os::HP_ALGID, reinterpret_cast<os::BYTE*>(&value), &size, 0));
  EXPECT_EQ(value, os::CALG_MD5);
}

TEST_F(CryptoConformance, AShortBufferGetsMoreDataAndTheSizeAndEndsTheHash) {
  ASSERT_TRUE(os::CryptCreateHash(provider_, os::CALG_MD5, 0, 0, &hash_));
  EXPECT_TRUE(os::CryptHashData(hash_, reinterpret_cast<const os::BYTE*>("ab"), 2, 0));
  os::BYTE digest[16];
  // The digest of "ab" starts with 0x18, so a first byte that is still 0x5A shows that not even a
  // part was copied.
  std::fill(std::begin(digest), std::end(digest), os::BYTE{0x5A});
  // Claims less than the 16 bytes needed, while the array really has 16.
  os::DWORD size = 8;
  os::SetLastError(kSentinel);
  EXPECT_FALSE(os::CryptGetHashParam(hash_, os::HP_HASHVAL, digest, &size, 0));
  EXPECT_EQ(os::GetLastError(), os::ERROR_MORE_DATA);
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(digest[0], 0x5A) << "a short buffer is left alone";
  // The question ended the hash: it takes no more data, and the value is
  // the one of what it had.
  os::SetLastError(kSentinel);
  EXPECT_FALSE(os::CryptHashData(hash_, reinterpret_cast<const os::BYTE*>("c"), 1, 0));
  EXPECT_EQ(os::GetLastError(), os::NTE_BAD_HASH_STATE);
  size = sizeof digest;
  ASSERT_TRUE(os::CryptGetHashParam(hash_, os::HP_HASHVAL, digest, &size, 0));
  EXPECT_EQ(Hex(digest, size), "187ef4436122d1cc2f40dc2b92f0eba0");  // "ab"
}

TEST_F(CryptoConformance, AHashWhoseValueWasReadTakesNoMoreData) {
  ASSERT_TRUE(os::CryptCreateHash(provider_, os::CALG_MD5, 0, 0, &hash_));
  // Nothing has been hashed at this point, so the value read is the MD5 of an empty message.
  os::BYTE digest[16] = {};
  os::DWORD size = sizeof digest;
  ASSERT_TRUE(os::CryptGetHashParam(hash_, os::HP_HASHVAL, digest, &size, 0));
  os::SetLastError(kSentinel);
  EXPECT_FALSE(os::CryptHashData(hash_, reinterpret_cast<const os::BYTE*>("a"), 1, 0));
  EXPECT_EQ(os::GetLastError(), os::NTE_BAD_HASH_STATE);
  // The value can be read again, unchanged.
  os::BYTE again[16] = {};
  size = sizeof again;
  EXPECT_TRUE(os::CryptGetHashParam(hash_, os::HP_HASHVAL, again, &size, 0));
  EXPECT_EQ(Hex(again, 16), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(CryptoConformance, AnUnknownAlgorithmIsRefused) {
  os::HCRYPTHASH hash = 0;
  os::SetLastError(kSentinel);
  // The provider handle is valid, which leaves the algorithm identifier as the reason for the
  // refusal.
  EXPECT_FALSE(os::CryptCreateHash(provider_, 0x8FFF, 0, 0, &hash));
  EXPECT_EQ(os::GetLastError(), os::NTE_BAD_ALGID);
}

TEST_F(CryptoConformance, AnUnknownProviderTypeIsRefused) {
  os::HCRYPTPROV other = 0;
  os::SetLastError(kSentinel);
  // SetUp succeeds with the same flags and null names, so only the type 999 differs. The separate
  // handle keeps `provider_` intact for TearDown.
  EXPECT_FALSE(os::CryptAcquireContextW(&other, nullptr, nullptr, 999, kMachineEphemeral));
  EXPECT_EQ(os::GetLastError(), os::NTE_PROV_TYPE_NOT_DEF);
}

}  // namespace
