// Code page conversions, file locations and Windows Sockets on the simulated
// machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/scenario.h"

namespace {

// Stored as the last error before a call that should fail, to show that the call set its own code.
constexpr os::DWORD kSentinelError = 0xdeadbeef;
// Fills wide buffers, so that units a call did not write can be told from those it did.
constexpr os::WCHAR kSentinelUnit = 0xCDCD;
constexpr char kSentinelChar = '#';
constexpr os::UINT kCodePageUtf8 = 65001;
constexpr os::DWORD kMbErrInvalidChars = 0x8;

// A real path as the machine shows it: on drive Z:, with backslashes.
std::u16string WindowsFormOf(const std::string& real) {
  std::u16string path = u"Z:";
  for (char c : real) path.push_back(c == '/' ? u'\\' : static_cast<char16_t>(static_cast<unsigned char>(c)));
  return path;
}

class Conversions : public ::testing::Test {
 protected:
  void SetUp() override { sim::InstallMachine(sim::EmptyScenario()); }
};

TEST_F(Conversions, MultiByteToWideCharSizesAndConverts) {
  struct Case {
    os::UINT codePage;
    std::string input;
    int inputLength;  // -1: zero-terminated, terminator converted too
    std::u16string expected;
  };
  // The results are counted in UTF-16 units, not in bytes or characters. The 5 bytes of the UTF-8
  // "café" give 4 units, and the single 4-byte character gives 2, a surrogate pair.
  const Case cases[] = {
      {os::CP_ACP, "abc", -1, std::u16string(u"abc\0", 4)},
      {os::CP_ACP, "abc", 2, u"ab"},
      {os::CP_ACP, "caf\xe9", 4, u"caf\u00e9"},  // Latin-1
      {kCodePageUtf8, "caf\xc3\xa9", 5, u"caf\u00e9"},
      {kCodePageUtf8, "\xf0\x9f\x98\x80", 4, u"\U0001F600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // A buffer size of 0 asks for the length only. The second call then gets exactly that size, so
    // a terminator added beyond it would overwrite the sentinel in out[needed].
    const int needed = os::MultiByteToWideChar(c.codePage, 0, c.input.c_str(), c.inputLength, nullptr, 0);
    EXPECT_EQ(needed, static_cast<int>(c.expected.size()));
    std::vector<os::WCHAR> out(c.expected.size() + 2, kSentinelUnit);
    ASSERT_EQ(os::MultiByteToWideChar(c.codePage, 0, c.input.c_str(), c.inputLength, out.data(), needed), needed);
    EXPECT_EQ(std::u16string(out.data(), needed), c.expected);
    EXPECT_EQ(out[needed], kSentinelUnit);
    // With a length of 1, needed - 1 would be 0 and turn the call into another size query instead
    // of a failure.
    if (needed > 1) {
      os::SetLastError(kSentinelError);
      EXPECT_EQ(os::MultiByteToWideChar(c.codePage, 0, c.input.c_str(), c.inputLength, out.data(), needed - 1), 0);
      EXPECT_EQ(os::GetLastError(), os::ERROR_INSUFFICIENT_BUFFER);
    }
  }
}

TEST_F(Conversions, MultiByteToWideCharRefusals) {
  os::WCHAR out[8];
  struct Case {
    const char* what;
    os::UINT codePage;
    os::DWORD flags;
    const char* input;
    int length;
    os::DWORD error;
  };
  // A length of 0 is an error, unlike -1, which means zero-terminated. In the last row 0xC3 opens
  // a two-byte sequence that never ends, and the flag turns this into a failure.
  const Case cases[] = {
      {"empty input", os::CP_ACP, 0, "x", 0, os::ERROR_INVALID_PARAMETER},
      {"no input", os::CP_ACP, 0, nullptr, 1, os::ERROR_INVALID_PARAMETER},
      {"unknown code page", 12345, 0, "x", 1, os::ERROR_INVALID_PARAMETER},
      {"ill-formed UTF-8", kCodePageUtf8, kMbErrInvalidChars, "a\xc3", 2, 1113},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    os::SetLastError(kSentinelError);
    EXPECT_EQ(os::MultiByteToWideChar(c.codePage, c.flags, c.input, c.length, out, 8), 0);
    EXPECT_EQ(os::GetLastError(), c.error);
  }
  // Without the flag an ill-formed sequence becomes U+FFFD.
  ASSERT_EQ(os::MultiByteToWideChar(kCodePageUtf8, 0, "a\xc3", 2, out, 8), 2);
  // The unfinished byte gives one replacement unit after the 'a', hence the length of 2.
  EXPECT_EQ(out[1], 0xFFFD);
}

TEST_F(Conversions, WideCharToMultiByteUsesTheDefaultCharacter) {
  const std::u16string text = u"\u0141\u00f3d\u017a";  // Łódź: two characters without an 8-bit form
  // 7 is neither TRUE nor FALSE. After the calls that must report FALSE, a 7 left in place would
  // fail the check.
  os::BOOL usedDefault = 7;
  // The sizing call already reports that a replacement would be needed, before any output is
  // written.
  EXPECT_EQ(os::WideCharToMultiByte(os::CP_ACP, 0, text.data(), 4, nullptr, 0, nullptr, &usedDefault), 4);
  EXPECT_TRUE(usedDefault);
  char out[8];
  std::memset(out, kSentinelChar, sizeof out);
  ASSERT_EQ(os::WideCharToMultiByte(os::CP_ACP, 0, text.data(), 4, out, 8, nullptr, &usedDefault), 4);
  EXPECT_EQ(std::string(out, 4),
            "?\xf3"
            "d?");
  EXPECT_EQ(out[4], kSentinelChar);
  // The caller's own character takes the place of '?'. It is passed by address, and a null pointer
  // selects the default.
  const char star = '*';
  ASSERT_EQ(os::WideCharToMultiByte(os::CP_ACP, 0, text.data(), 4, out, 8, &star, nullptr), 4);
  EXPECT_EQ(std::string(out, 4),
            "*\xf3"
            "d*");
  usedDefault = 7;
  // With -1 the terminator is converted and counted too, so "ok" gives 3.
  ASSERT_EQ(os::WideCharToMultiByte(os::CP_ACP, 0, u"ok", -1, out, 8, nullptr, &usedDefault), 3);
  EXPECT_EQ(std::string(out, 3), std::string("ok\0", 3));
  EXPECT_FALSE(usedDefault);

  // Three characters take 2 bytes each and the 'd' takes 1, which makes 7. Nothing is replaced
  // here.
  ASSERT_EQ(os::WideCharToMultiByte(kCodePageUtf8, 0, text.data(), 4, out, 8, nullptr, nullptr), 7);
  EXPECT_EQ(std::string(out, 7),
            "\xc5\x81\xc3\xb3"
            "d\xc5\xba");
  os::SetLastError(kSentinelError);
  // The same conversion succeeded above without a default character; for UTF-8, passing one is an
  // error in itself.
  EXPECT_EQ(os::WideCharToMultiByte(kCodePageUtf8, 0, text.data(), 4, out, 8, &star, nullptr), 0);
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_PARAMETER);
  os::SetLastError(kSentinelError);
  // The text needs 4 bytes. One byte too few makes the call fail with 0 rather than return a
  // shortened result.
  EXPECT_EQ(os::WideCharToMultiByte(os::CP_ACP, 0, text.data(), 4, out, 3, nullptr, nullptr), 0);
  EXPECT_EQ(os::GetLastError(), os::ERROR_INSUFFICIENT_BUFFER);
}

// The return value has two meanings: the length without the terminator when the text fits, and the
// size needed with the terminator when it does not. Callers can tell them apart by comparing the
// result with the size they passed.
TEST(Locations, WindowsAndCurrentDirectoryFollowTheSizeProtocol) {
  sim::Scenario scenario = sim::EmptyScenario();
  scenario.os.windowsDirectory = u"D:\\WINNT";
  sim::InstallMachine(scenario);
  os::WCHAR buffer[PATH_MAX + 1];
  std::fill(std::begin(buffer), std::end(buffer), kSentinelUnit);
  // 8 characters: a buffer of 8 is one short of the terminator.
  EXPECT_EQ(os::GetWindowsDirectoryW(buffer, 8), 9u);
  // The call that was too small wrote nothing.
  EXPECT_EQ(buffer[0], kSentinelUnit);
  EXPECT_EQ(os::GetWindowsDirectoryW(buffer, 9), 8u);
  EXPECT_EQ(std::u16string(buffer), u"D:\\WINNT");

  char cwd[PATH_MAX + 1];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The simulated machine shows the test's real working directory, so the expected text is built
  // from getcwd.
  const std::u16string expected = WindowsFormOf(cwd);
  EXPECT_EQ(os::GetCurrentDirectoryW(0, nullptr), expected.size() + 1);
  // Passing the bare length is one unit short of the terminator, the same edge as the 8 above.
  EXPECT_EQ(os::GetCurrentDirectoryW(static_cast<os::DWORD>(expected.size()), buffer), expected.size() + 1);
  ASSERT_EQ(os::GetCurrentDirectoryW(PATH_MAX, buffer), expected.size());
  EXPECT_EQ(std::u16string(buffer), expected);
}

TEST(Locations, ModuleFileNameIsTheRunningProgram) {
  sim::InstallMachine(sim::EmptyScenario());
  char path[PATH_MAX + 1];
  ssize_t length = readlink("/proc/self/exe", path, PATH_MAX);
  ASSERT_GT(length, 0);
  // readlink does not write a terminator, so the string is built from the length it returned.
  const std::u16string expected = WindowsFormOf(std::string(path, static_cast<size_t>(length)));
  os::WCHAR buffer[PATH_MAX + 1];
  ASSERT_EQ(os::GetModuleFileNameW(nullptr, buffer, PATH_MAX), expected.size());
  EXPECT_EQ(std::u16string(buffer), expected);

  std::fill(std::begin(buffer), std::end(buffer), kSentinelUnit);
  os::SetLastError(kSentinelError);
  // Unlike the directory calls above, this one cuts the name short: a size of 5 gives 4 characters
  // and a terminator, and the call returns the buffer size. The last error shows that the name is
  // incomplete.
  EXPECT_EQ(os::GetModuleFileNameW(nullptr, buffer, 5), 5u);
  EXPECT_EQ(os::GetLastError(), os::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(buffer), expected.substr(0, 4));
  EXPECT_EQ(buffer[5], kSentinelUnit);

  os::SetLastError(kSentinelError);
  // A module handle that was never given out returns 0 and sets an error, whose code is not fixed
  // here.
  EXPECT_EQ(os::GetModuleFileNameW(reinterpret_cast<os::HMODULE>(uintptr_t{0x10000}), buffer, PATH_MAX), 0u);
  EXPECT_NE(os::GetLastError(), kSentinelError);
}

class Sockets : public ::testing::Test {
 protected:
  void SetUp() override { machine_ = &sim::InstallMachine(sim::EmptyScenario()); }
  sim::Machine* machine_ = nullptr;
};

TEST_F(Sockets, StartupNegotiatesTheVersionAndCountsCleanups) {
  // In a version word the low byte is the major number and the high byte the minor one: 0x0001
  // asks for 1.0 and 0x0100 for 0.1. A request above 2.2 is granted 2.2, a lower supported one is
  // granted as asked, and major version 0 is refused.
  struct Case {
    os::WORD requested;
    int result;
    os::WORD granted;
  };
  const Case cases[] = {{0x0101, 0, 0x0101},
                        {0x0202, 0, 0x0202},
                        {0x0303, 0, 0x0202},
                        {0x0001, 0, 0x0001},
                        {0x0100, static_cast<int>(os::WSAVERNOTSUPPORTED), 0},  // 0.1
                        {0x0000, static_cast<int>(os::WSAVERNOTSUPPORTED), 0}};
  int started = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    // Filled with a value that no row expects, so the versions checked below must come from the
    // call.
    os::WSADATA data{0x7777, 0x7777};
    EXPECT_EQ(os::WSAStartup(c.requested, &data), c.result);
    if (c.result == 0) {
      ++started;
      EXPECT_EQ(data.wVersion, c.granted);
      EXPECT_EQ(data.wHighVersion, 0x0202);
    }
  }
  // Refused requests do not count: of the six rows, four leave a startup behind.
  EXPECT_EQ(machine_->WinsockStartups(), started);
  for (int i = 0; i < started; ++i) EXPECT_EQ(os::WSACleanup(), 0);
  os::SetLastError(kSentinelError);
  // Startups and cleanups are balanced by now, so one more cleanup has nothing to undo.
  EXPECT_EQ(os::WSACleanup(), os::SOCKET_ERROR);
  EXPECT_EQ(os::WSAGetLastError(), 10093);  // WSANOTINITIALISED
}

TEST_F(Sockets, DatagramsAreRecordedAndBroadcastNeedsPermission) {
  os::SetLastError(kSentinelError);
  // Without a startup there are no sockets, so this has to come before WSAStartup.
  EXPECT_EQ(os::socket(os::AF_INET, os::SOCK_DGRAM, os::IPPROTO_UDP), os::INVALID_SOCKET);
  EXPECT_EQ(os::WSAGetLastError(), 10093);
  os::WSADATA data{};
  ASSERT_EQ(os::WSAStartup(0x0101, &data), 0);
  os::SOCKET s = os::socket(os::AF_INET, os::SOCK_DGRAM, os::IPPROTO_UDP);
  ASSERT_NE(s, os::INVALID_SOCKET);
  EXPECT_EQ(machine_->OpenHandleCount(), 1u);

  os::SOCKADDR_IN to{};
  to.sin_family = os::AF_INET;
  // Swaps the two bytes of the port: 9 becomes 0x0900, which a little-endian machine stores as 00
  // 09.
  to.sin_port = static_cast<uint16_t>((9 >> 8) | (9 << 8));  // port 9, network order
  const uint8_t broadcast[4] = {255, 255, 255, 255};
  std::memcpy(&to.sin_addr, broadcast, 4);
  const char payload[] = "\xff\xff\xff\xff\xff\xff";
  os::SetLastError(kSentinelError);
  // The length 6 leaves out the terminator of the literal. Sending to the broadcast address fails
  // until SO_BROADCAST is set below.
  EXPECT_EQ(os::sendto(s, payload, 6, 0, &to, sizeof to), os::SOCKET_ERROR);
  EXPECT_EQ(os::WSAGetLastError(), 10013);  // WSAEACCES
  const int on = 1;
  ASSERT_EQ(os::setsockopt(s, os::SOL_SOCKET, os::SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on), 0);
  EXPECT_EQ(os::sendto(s, payload, 6, 0, &to, sizeof to), 6);

  // One record after two attempts: the refused send is not recorded.
  ASSERT_EQ(machine_->Datagrams().size(), 1u);
  const sim::DatagramRecord& datagram = machine_->Datagrams()[0];
  // The bytes of this address are all equal, so the check says nothing about byte order. The port
  // below is in host order again.
  EXPECT_EQ(datagram.address, 0xFFFFFFFFu);
  EXPECT_EQ(datagram.port, 9);
  EXPECT_TRUE(datagram.broadcastAllowed);
  EXPECT_EQ(datagram.payload, std::vector<uint8_t>(6, 0xFF));
  auto traced = machine_->Trace().OfKind("datagram");
  ASSERT_EQ(traced.size(), 1u);
  EXPECT_EQ(traced[0].text, "255.255.255.255:9");

  EXPECT_EQ(os::closesocket(s), 0);
  // A socket counts as an open handle from socket() until closesocket().
  EXPECT_EQ(machine_->OpenHandleCount(), 0u);
  os::SetLastError(kSentinelError);
  EXPECT_EQ(os::closesocket(s), os::SOCKET_ERROR);
  EXPECT_EQ(os::WSAGetLastError(), 10038);  // WSAENOTSOCK
  EXPECT_EQ(os::WSACleanup(), 0);
}

}  // namespace
