// The NetBIOS name encoder and the peer frame decoder, alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "packets/packet_frames.h"

namespace {

using lanoric::EncodeNetBiosName;
using lanoric::NetBiosNameRecord;

// Each byte gives two letters, the high half first, each half added to 'A': 'A' is 0x41 and gives
// "EB", the suffix 0x1C gives "BM". The result has 32 characters whatever the name's length, since
// 15 places are filled with name bytes or blanks. Case is left alone, so callers pass the
// upper-case form they expect.
std::string Pairs(const std::string& name, uint8_t suffix) {
  std::string out;
  auto put = [&](uint8_t c) {
    out.push_back(static_cast<char>('A' + (c >> 4)));
    out.push_back(static_cast<char>('A' + (c & 0x0F)));
  };
  for (size_t i = 0; i < 15; ++i) put(i < name.size() ? static_cast<uint8_t>(name[i]) : ' ');
  put(suffix);
  return out;
}

struct EncodeCase {
  const char* label;
  std::string name;  // bytes; may hold zeros
  std::string scope;
  bool hasScope;
  std::string characters;       // the 32 encoded characters
  std::vector<uint8_t> after;   // bytes after them, up to the result's end
  int result;
};

TEST(NetBiosName, EncodesTheFirstLevelFormWithBoundedScope) {
  const std::string label63(63, 'x');
  // Length byte 63, 63 characters and the closing zero make 65 bytes. They start at offset 33, so
  // this case's result is 98.
  std::vector<uint8_t> long63 = {63};
  long63.insert(long63.end(), 63, 'x');
  long63.push_back(0);
  const EncodeCase cases[] = {
      {"three characters padded with blanks", "abc", "", false, Pairs("ABC", 0x1C), {0}, 34},
      {"upper and lower case alike", "ABC", "", false, Pairs("ABC", 0x1C), {0}, 34},
      {"only the first 15 characters", "ABCDEFGHIJKLMNOPQRS", "", false, Pairs("ABCDEFGHIJKLMNO", 0x1C), {0}, 34},
      {"a zero byte ends the name", std::string("AB\0CD", 5), "", false, Pairs("AB", 0x1C), {0}, 34},
      {"the wildcard ignores the suffix", "*", "", false, "", {0}, 34},
      {"bytes above 0x7F are unsigned", "\xE9", "", false, Pairs("\xE9", 0x1C), {0}, 34},
      {"scope of two labels", "abc", "a.bc", true, Pairs("ABC", 0x1C), {1, 'a', 2, 'b', 'c', 0}, 39},
      {"empty labels are skipped", "abc", ".a..bc.", true, Pairs("ABC", 0x1C), {1, 'a', 2, 'b', 'c', 0}, 39},
      {"a label keeps 63 characters", "abc", label63 + "yy", true, Pairs("ABC", 0x1C), long63, 34 + 64},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::string expectedCharacters = c.characters;
    // Pairs would put the suffix 0x1C in the last place. Here '*' (0x2A) gives "CK" and the 15
    // places after it hold blanks, the suffix place too.
    if (c.name == "*") {
      expectedCharacters = "CK";
      for (int i = 0; i < 15; ++i) expectedCharacters += "CA";
    }
    uint8_t out[300];
    std::memset(out, 0xEE, sizeof out);
    const NetBiosNameRecord record{0x1C, reinterpret_cast<const uint8_t*>(c.name.data()), c.name.size(),
                                   c.hasScope ? reinterpret_cast<const uint8_t*>(c.scope.data()) : nullptr,
                                   c.scope.size()};
    ASSERT_EQ(EncodeNetBiosName(record, out, sizeof out), c.result);
    EXPECT_EQ(out[0], 0x20);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out + 1), 32), expectedCharacters);
    EXPECT_EQ(std::vector<uint8_t>(out + 33, out + 33 + c.after.size()), c.after);
    // The expected result is 33 plus the size of c.after, so this is the first byte outside it and
    // must still hold the 0xEE fill.
    EXPECT_EQ(out[33 + c.after.size()], 0xEE) << "wrote past its result";
  }
}

TEST(NetBiosName, RefusesOutputThatDoesNotFit) {
  const std::string name = "abc";
  const std::string scope = "abcdef";
  const NetBiosNameRecord record{0x1C, reinterpret_cast<const uint8_t*>(name.data()), name.size(),
                                 reinterpret_cast<const uint8_t*>(scope.data()), scope.size()};
  uint8_t out[48];
  std::memset(out, 0xEE, sizeof out);
  // 34 bytes for the name, 7 more for the label: 40 do not hold them.
  EXPECT_EQ(EncodeNetBiosName(record, out, 40), -1);
  EXPECT_EQ(out[40], 0xEE);
  EXPECT_EQ(EncodeNetBiosName(record, out, 41), 41);
  // 33 bytes hold the length byte and the 32 characters but no closing zero, so even a name
  // without a scope would not fit.
  EXPECT_EQ(EncodeNetBiosName(record, out, 33), -1);
}

TEST(PeerFrame, TheDecoderWantsTheTypeAndTheKindByte) {
  std::vector<uint8_t> frame(20, 0);
  frame[6] = 0x0A;
  frame[12] = 0x2e;
  frame[13] = 0x7d;
  frame[14] = 1;
  lanoric::PeerFrameFacts facts{};
  // The kind sits at index 14, so a stated length of 14 ends just before it. The vector does hold
  // that byte, which shows that the decoder goes by the length it is given.
  EXPECT_FALSE(lanoric::DecodePeerTestFrame(frame.data(), 14, &facts));
  ASSERT_TRUE(lanoric::DecodePeerTestFrame(frame.data(), 15, &facts));
  EXPECT_EQ(facts.kind, 1);
  EXPECT_EQ(facts.source[0], 0x0A);
  // A kind byte other than 1 is reported as 2: here 9 becomes 2.
  frame[14] = 9;
  ASSERT_TRUE(lanoric::DecodePeerTestFrame(frame.data(), 15, &facts));
  EXPECT_EQ(facts.kind, 2);
  frame[13] = 0x7e;
  EXPECT_FALSE(lanoric::DecodePeerTestFrame(frame.data(), 15, &facts));
}

}  // namespace
