// API_Encrypt2Hash on the simulated machine's provider: the digests of the
// reference messages, the caller's text buffer, the key-set retry and every
// failing step.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "platform/md5_vectors.h"
#include "sim/host_internal.h"
#include "support/machine_fixture.h"

namespace {

using testing_support::MachineTest;
using Kind = sim::Machine::HandleObject::Kind;

// No hexadecimal digit or terminator has this value, so a unit that still holds it was not written
// by the call.
constexpr LanoricWChar kFill = 0x5A5A;
// An MD5 digest is 16 bytes, which gives 32 hexadecimal digits and one terminator.
constexpr size_t kTextUnits = 33;

struct Text {
  // The three units past the 33 that the export may fill keep the fill value, which makes a write
  // beyond the end visible.
  LanoricWChar units[kTextUnits + 3];
  Text() { std::fill(std::begin(units), std::end(units), kFill); }
  std::string Narrow(size_t count = kTextUnits - 1) const {
    std::string text;
    // Copies a fixed 32 units and does not stop at a zero, so a digest that ended early would
    // still differ from the expected text.
    for (size_t i = 0; i < count; ++i) text.push_back(static_cast<char>(units[i]));
    return text;
  }
  bool Untouched() const {
    return std::all_of(std::begin(units), std::end(units), [](LanoricWChar unit) { return unit == kFill; });
  }
};

int Hash(const std::string& message, Text* text) {
  // The export takes the length by address, and a null address is one of its refused arguments, so
  // the size needs a variable of its own.
  const int length = static_cast<int>(message.size());
  return API_Encrypt2Hash(reinterpret_cast<const uint8_t*>(message.data()), &length, text->units);
}

class HashDigestTest : public MachineTest {
 protected:
  void SetUp() override { Install(sim::EmptyScenario()); }
  // Adds open providers and open hashes, so a result of zero means that neither kind of handle was
  // left behind.
  size_t CryptoObjects() {
    return machine().OpenHandleCount(static_cast<int>(Kind::CryptProvider)) +
           machine().OpenHandleCount(static_cast<int>(Kind::CryptHash));
  }
};

TEST_F(HashDigestTest, TextIsTheLowerCaseDigestOfTheReferenceMessages) {
  for (const conformance::Md5Vector& vector : conformance::Md5Vectors()) {
    SCOPED_TRACE(std::to_string(vector.message.size()) + " bytes: " + vector.message.substr(0, 20));
    Text text;
    ASSERT_EQ(Hash(vector.message, &text), 1);
    EXPECT_EQ(text.Narrow(), vector.digest);
    // Unit 32 is the last that the export may write and unit 33 the first that it may not;
    // together they fix the exact length of the output.
    EXPECT_EQ(text.units[32], 0) << "terminator";
    EXPECT_EQ(text.units[33], kFill) << "written past the 33 units";
  }
  EXPECT_EQ(CryptoObjects(), 0u);
}

TEST_F(HashDigestTest, BinaryBytesAndTheEmptyMessageWithoutABuffer) {
  std::vector<uint8_t> bytes;
  // Four rounds of 256 values give 1024 bytes with zeros and values above 0x7F among them, so a
  // hash that stopped at a zero byte would give another digest.
  for (int round = 0; round < 4; ++round) {
    for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<uint8_t>(value));
  }
  Text text;
  int length = static_cast<int>(bytes.size());
  ASSERT_EQ(API_Encrypt2Hash(bytes.data(), &length, text.units), 1);
  EXPECT_EQ(text.Narrow(), "b2ea9f7fcea831a4a63b213f41a8855b");

  // Nothing to hash needs no bytes.
  Text empty;
  length = 0;
  ASSERT_EQ(API_Encrypt2Hash(nullptr, &length, empty.units), 1);
  EXPECT_EQ(empty.Narrow(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(HashDigestTest, ArgumentsThatCannotBeHashedAreRefusedBeforeTheProvider) {
  const uint8_t data[4] = {1, 2, 3, 4};
  const int negative = -1;
  const int four = 4;
  struct Case {
    const char* name;
    const uint8_t* data;
    const int* length;
    bool withText;
  };
  // Each case has one bad argument and keeps the others usable, so the refusal can be put down to
  // that argument. The last case passes no text, which leaves its untouched check with nothing to
  // catch.
  const Case cases[] = {
      {"negative length", data, &negative, true},
      {"no length", data, nullptr, true},
      {"no data for four bytes", nullptr, &four, true},
      {"no text buffer", data, &four, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Text text;
    // The log is started just before the call and must come back empty; a result of 0 alone could
    // also mean that the provider was called and failed.
    machine().Faults().StartCallLog();
    EXPECT_EQ(API_Encrypt2Hash(c.data, c.length, c.withText ? text.units : nullptr), 0);
    EXPECT_TRUE(machine().Faults().StopCallLog().empty()) << "the provider was asked";
    EXPECT_TRUE(text.Untouched());
  }
}

TEST_F(HashDigestTest, AMissingKeySetIsRetriedOnceWithANewOne) {
  struct Case {
    const char* name;
    std::vector<uint32_t> acquireErrors;  // the first acquisitions fail with these
    int result;
    size_t acquisitions;
  };
  // In the first case acquisition 1 fails and acquisition 2 has no fault planned, so the call
  // succeeds after two. In the second both fail and there is no third attempt.
  const Case cases[] = {
      {"key set missing, then created", {os::NTE_BAD_KEYSET}, 1, 2},
      {"key set missing twice", {os::NTE_BAD_KEYSET, os::NTE_BAD_KEYSET}, 0, 2},
      {"another error is not retried", {os::ERROR_ACCESS_DENIED}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults planned for one case must not reach the next, which expects its own sequence of
    // errors.
    machine().Faults().Clear();
    for (size_t i = 0; i < c.acquireErrors.size(); ++i) {
      // Calls are numbered from one and the vector from zero, so acquireErrors[0] belongs to the
      // first acquisition.
      machine().Faults().FailNthCall("CryptAcquireContextW", static_cast<int>(i + 1), c.acquireErrors[i]);
    }
    Text text;
    machine().Faults().StartCallLog();
    EXPECT_EQ(Hash("abc", &text), c.result);
    const std::vector<std::string> calls = machine().Faults().StopCallLog();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "CryptAcquireContextW"), static_cast<long>(c.acquisitions));
    if (c.result == 1) {
      EXPECT_EQ(text.Narrow(), "900150983cd24fb0d6963f7d28e17f72");
    } else {
      EXPECT_TRUE(text.Untouched());
    }
    EXPECT_EQ(CryptoObjects(), 0u);
  }
}

TEST_F(HashDigestTest, AFailingStepGivesZeroLeavesTheTextAndReleasesEverything) {
  // All three steps come after the provider was acquired, which is why one release is expected
  // whichever of them fails.
  for (const char* op : {"CryptCreateHash", "CryptHashData", "CryptGetHashParam"}) {
    SCOPED_TRACE(op);
    machine().Faults().Clear();
    machine().Faults().FailNthCall(op, 1, os::NTE_BAD_HASH);
    Text text;
    machine().Faults().StartCallLog();
    EXPECT_EQ(Hash("abc", &text), 0);
    const std::vector<std::string> calls = machine().Faults().StopCallLog();
    EXPECT_TRUE(text.Untouched());
    // The handle count shows that nothing stays open, and the counts of calls below show that
    // nothing is released twice.
    EXPECT_EQ(CryptoObjects(), 0u);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "CryptReleaseContext"), 1);
    // When CryptCreateHash itself fails there is no hash to destroy; the other two steps fail with
    // a hash already made, which must be destroyed once.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "CryptDestroyHash"),
              std::string(op) == "CryptCreateHash" ? 0 : 1);
  }
}

}  // namespace
