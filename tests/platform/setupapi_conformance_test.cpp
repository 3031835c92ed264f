// The SetupAPI, configuration-manager and INF-file semantics the library
// relies on, checked through the platform layer alone so that the same tests
// run on the simulated machine and on Windows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/conformance_fixture.h"
#include "platform/platform.h"

namespace {

// Checks size queries, list endings, handle errors and INF parsing through the os:: calls alone.
// The fixture prepares a machine before each test body and clears files and registry keys after
// it; the INF tests write their text to disk, open it and move a context through its lines. Sizes
// start at a sentinel, so a count the call never wrote shows up as a mismatch. Most calls that are
// expected to fail have the last error cleared first, so that a stale code cannot satisfy the
// check.
constexpr os::DWORD kSentinel = 0x7777;
// {4D36E972-E325-11CE-BFC1-08002BE10318}
constexpr os::GUID kNetClass = {0x4D36E972, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
// A GUID no setup class has.
constexpr os::GUID kNoClass = {0x7D2E0000, 0x4C41, 0x4E4F, {0x52, 0x49, 0x43, 0x00, 0x00, 0x00, 0x00, 0x01}};

// A GUID is 4 + 2 + 2 + 8 bytes without padding, so comparing bytes equals comparing members.
bool SameGuid(const os::GUID& a, const os::GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Turns each UTF-16 unit into one char, which keeps only ASCII text intact; paths passed here must
// be ASCII.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

class SetupApiConformance : public ::testing::Test {
 protected:
  void SetUp() override { scratch_ = conformance::PrepareMachine(); }
  void TearDown() override {
    // The result of remove is ignored, so a file that is already gone does not fail the test.
    for (const std::string& file : files_) std::remove(file.c_str());
    conformance::CleanUpMachine(scratch_);
  }

  // Writes an INF file into the scratch directory and returns its path.
  std::u16string WriteInf(const std::string& name, const std::string& text) {
    // The counter is shared by all tests of the process, so the same name gets a new letter on
    // each call: the first file written as "driver" may end in -a.inf, the next in -b.inf. Letters
    // repeat after 26 calls.
    static int sequence = 0;
    const std::u16string path =
        conformance::ScratchDirectory() + std::u16string(u"lanoric-") + std::u16string(name.begin(), name.end()) +
        u"-" + std::u16string(1, static_cast<char16_t>(u'a' + (sequence++ % 26))) + u".inf";
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before the path is handed out. Binary mode keeps the \r\n line ends as
    // written.
    std::ofstream(Narrow(path), std::ios::binary) << text;
    files_.push_back(Narrow(path));
    return path;
  }

  // Reads one field, up to 127 characters and a terminator. A failed call gives the marker text,
  // so it cannot be mistaken for a field that is present but empty.
  std::u16string Field(const os::INFCONTEXT& context, os::DWORD index) {
    os::WCHAR buffer[128] = {};
    os::DWORD required = 0;
    if (!os::SetupGetStringFieldW(&context, index, buffer, 128, &required)) return u"<failed>";
    return buffer;
  }

  // What PrepareMachine returned, kept for CleanUpMachine. On the simulated machine it is a
  // registry path, not the directory WriteInf uses.
  std::u16string scratch_;
  std::vector<std::string> files_;
};

// A setup class is a key under Control\Class that names itself; the test
// adds one of its own so that both backends know it.
constexpr char16_t kTestClassKey[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Class\\{7D2E0000-4C41-4E4F-5249-430000000002}";
// Must stay the same GUID as in kTestClassKey; it differs from kNoClass in the last byte alone, 02
// against 01.
constexpr os::GUID kTestClass = {0x7D2E0000, 0x4C41, 0x4E4F, {0x52, 0x49, 0x43, 0x00, 0x00, 0x00, 0x00, 0x02}};

TEST_F(SetupApiConformance, ClassGuidFromItsNameWithTheBufferSizeProtocol) {
  os::HKEY key = nullptr;
  ASSERT_EQ(os::RegCreateKeyExW(os::HKEY_LOCAL_MACHINE, kTestClassKey, 0, nullptr, os::REG_OPTION_NON_VOLATILE,
                                os::KEY_ALL_ACCESS, nullptr, &key, nullptr),
            os::ERROR_SUCCESS);
  const char16_t name[] = u"LanoricConformance";
  // REG_SZ data is sized in bytes with its terminator: 18 characters and the null make 38 bytes.
  os::RegSetValueExW(key, u"Class", 0, os::REG_SZ, reinterpret_cast<const os::BYTE*>(name), sizeof name);
  os::RegCloseKey(key);

  os::DWORD required = kSentinel;
  os::SetLastError(0);
  // With room for no GUID the call fails but still reports the one match, which is the count to
  // allocate for.
  EXPECT_FALSE(os::SetupDiClassGuidsFromNameW(u"LanoricConformance", nullptr, 0, &required));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(required, 1u);

  os::GUID guid{};
  required = kSentinel;
  EXPECT_TRUE(os::SetupDiClassGuidsFromNameW(u"LanoricConformance", &guid, 1, &required));
  EXPECT_EQ(required, 1u);
  EXPECT_TRUE(SameGuid(guid, kTestClass));
  // Class names compare without regard to letter case.
  guid = {};
  EXPECT_TRUE(os::SetupDiClassGuidsFromNameW(u"LANORICCONFORMANCE", &guid, 1, &required));
  EXPECT_TRUE(SameGuid(guid, kTestClass));

  required = kSentinel;
  // An unknown name is a success with a count of 0, so a caller has to look at the count and not
  // just at the result.
  EXPECT_TRUE(os::SetupDiClassGuidsFromNameW(u"LanoricNoSuchClass", &guid, 1, &required));
  EXPECT_EQ(required, 0u);
  // The simulated fixture's cleanup deletes its own two scratch keys, not this one, so the test
  // removes it.
  os::RegDeleteKeyExW(os::HKEY_LOCAL_MACHINE, kTestClassKey, 0, 0);
}

TEST_F(SetupApiConformance, ListsEndWithNoMoreItemsAndHoldOnlyTheirClass) {
  struct Case {
    const char* what;
    os::GUID classGuid;
  };
  for (const Case& c : {Case{"net", kNetClass}, Case{"no such class", kNoClass}}) {
    SCOPED_TRACE(c.what);
    os::HDEVINFO list = os::SetupDiGetClassDevsW(&c.classGuid, nullptr, nullptr, os::DIGCF_PRESENT);
    // A class without devices still gives a valid, empty list that has to be destroyed.
    ASSERT_NE(list, os::INVALID_DEVINFO_VALUE);
    os::DWORD index = 0;
    os::SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    // A machine without network adapters never enters the body in the net case; no minimum count
    // is asserted.
    for (; os::SetupDiEnumDeviceInfo(list, index, &data); ++index) {
      EXPECT_TRUE(SameGuid(data.ClassGuid, c.classGuid));
      // The instance id's size protocol.
      os::DWORD chars = 0;
      EXPECT_FALSE(os::SetupDiGetDeviceInstanceIdW(list, &data, nullptr, 0, &chars));
      EXPECT_EQ(os::GetLastError(), os::ERROR_INSUFFICIENT_BUFFER);
      // The size counts the terminator, so more than 1 means the id is not empty; an id of 20
      // characters reports 21.
      EXPECT_GT(chars, 1u);
      std::vector<os::WCHAR> id(chars);
      EXPECT_TRUE(os::SetupDiGetDeviceInstanceIdW(list, &data, id.data(), chars, nullptr));
      EXPECT_EQ(std::u16string(id.data()).size() + 1, chars);
      data = {};
      // Clearing the structure wipes cbSize as well, and the next enumeration call needs it set.
      data.cbSize = sizeof data;
      ASSERT_LT(index, 1000u) << "the walk must end";
    }
    // The last call before this line is the enumeration that ended the loop, so the code read here
    // is its own.
    EXPECT_EQ(os::GetLastError(), os::ERROR_NO_MORE_ITEMS);
    if (SameGuid(c.classGuid, kNoClass)) {
      EXPECT_EQ(index, 0u);
    }
    EXPECT_TRUE(os::SetupDiDestroyDeviceInfoList(list));
  }
}

TEST_F(SetupApiConformance, InvalidHandlesAreRefused) {
  os::SP_DEVINFO_DATA data{};
  // The structure is valid, which leaves the handle as the one thing wrong with the call.
  data.cbSize = sizeof data;
  os::SetLastError(0);
  EXPECT_FALSE(os::SetupDiEnumDeviceInfo(os::INVALID_DEVINFO_VALUE, 0, &data));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_HANDLE);
  os::SetLastError(0);
  EXPECT_FALSE(os::SetupDiDestroyDeviceInfoList(os::INVALID_DEVINFO_VALUE));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_HANDLE);

  // A destroyed list is gone.
  os::HDEVINFO list = os::SetupDiGetClassDevsW(&kNoClass, nullptr, nullptr, os::DIGCF_PRESENT);
  ASSERT_NE(list, os::INVALID_DEVINFO_VALUE);
  ASSERT_TRUE(os::SetupDiDestroyDeviceInfoList(list));
  os::SetLastError(0);
  EXPECT_FALSE(os::SetupDiEnumDeviceInfo(list, 0, &data));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_HANDLE);
}

// Shared by four tests. Its odd spots each serve a check: trailing commas, a comment after a
// value, a comma and spaces inside quotes, a line continued by a backslash, and a %Vendor%
// reference.
constexpr char kDriverInf[] =
    "; the vendor's driver, as its installer ships it\r\n"
    "[Version]\r\n"
    "Signature = \"$Windows NT$\"\r\n"
    "Class     = Net\r\n"
    "Provider  = %Vendor%\r\n"
    "\r\n"
    "[SourceDisksFiles]\r\n"
    "a.sys = 1,,\r\n"
    "b.sys = 1 ; the second file\r\n"
    "c.sys = 1\r\n"
    "\r\n"
    "[Quoted]\r\n"
    "Name = \"Norvane, Inc.\", plain , \"  padded  \"\r\n"
    "Joined = first, \\\r\n"
    "    second\r\n"
    "\r\n"
    "[Strings]\r\n"
    "Vendor = \"Norvane\"\r\n";

TEST_F(SetupApiConformance, InfLinesAndFieldsOfASection) {
  os::UINT errorLine = kSentinel;
  // The temporary path lives until the whole statement ends, so its c_str() stays valid during the
  // open.
  os::HINF inf = os::SetupOpenInfFileW(WriteInf("driver", kDriverInf).c_str(), nullptr, os::INF_STYLE_WIN4, &errorLine);
  ASSERT_NE(inf, os::INVALID_HINF_VALUE) << os::GetLastError();

  os::INFCONTEXT context{};
  // A null key asks for the section's first line. Field 0 is the key, and the values count from 1.
  ASSERT_TRUE(os::SetupFindFirstLineW(inf, u"SourceDisksFiles", nullptr, &context));
  EXPECT_EQ(Field(context, 0), u"a.sys");
  EXPECT_EQ(Field(context, 1), u"1");
  // "a.sys = 1,," has an empty second value, which reads as empty text and not as a failure.
  EXPECT_EQ(Field(context, 2), u"");
  // The same context serves as input and output, so it moves forward in place.
  ASSERT_TRUE(os::SetupFindNextLine(&context, &context));
  EXPECT_EQ(Field(context, 0), u"b.sys") << "the comment is not part of the line";
  EXPECT_EQ(Field(context, 1), u"1");
  ASSERT_TRUE(os::SetupFindNextLine(&context, &context));
  EXPECT_EQ(Field(context, 0), u"c.sys");
  os::SetLastError(0);
  EXPECT_FALSE(os::SetupFindNextLine(&context, &context));
  EXPECT_EQ(os::GetLastError(), os::ERROR_LINE_NOT_FOUND);

  // A line found by its key, section names without regard to case.
  ASSERT_TRUE(os::SetupFindFirstLineW(inf, u"sourcedisksfiles", u"B.SYS", &context));
  EXPECT_EQ(Field(context, 0), u"b.sys");
  os::SetLastError(0);
  EXPECT_FALSE(os::SetupFindFirstLineW(inf, u"SourceDisksFiles", u"d.sys", &context));
  EXPECT_EQ(os::GetLastError(), os::ERROR_LINE_NOT_FOUND);

  ASSERT_TRUE(os::SetupFindFirstLineW(inf, u"Quoted", u"Name", &context));
  EXPECT_EQ(Field(context, 1), u"Norvane, Inc.");
  EXPECT_EQ(Field(context, 2), u"plain");
  EXPECT_EQ(Field(context, 3), u"  padded  ");
  // The backslash joins the next line to this one, and its leading spaces do not become part of
  // the field.
  ASSERT_TRUE(os::SetupFindFirstLineW(inf, u"Quoted", u"Joined", &context));
  EXPECT_EQ(Field(context, 1), u"first");
  EXPECT_EQ(Field(context, 2), u"second");
  ASSERT_TRUE(os::SetupFindFirstLineW(inf, u"Version", u"Provider", &context));
  EXPECT_EQ(Field(context, 1), u"Norvane") << "%strkey% takes its text from [Strings]";
  os::SetupCloseInfFile(inf);
}

TEST_F(SetupApiConformance, InfStringFieldSizeProtocol) {
  os::HINF inf = os::SetupOpenInfFileW(WriteInf("sizes", kDriverInf).c_str(), nullptr, os::INF_STYLE_WIN4, nullptr);
  ASSERT_NE(inf, os::INVALID_HINF_VALUE);
  os::INFCONTEXT context{};
  ASSERT_TRUE(os::SetupFindFirstLineW(inf, u"SourceDisksFiles", nullptr, &context));

  os::DWORD required = kSentinel;
  // Unlike the class-name and instance-id calls above, a null buffer of size 0 is no error here.
  EXPECT_TRUE(os::SetupGetStringFieldW(&context, 0, nullptr, 0, &required)) << "a size query succeeds";
  EXPECT_EQ(required, 6u) << "a.sys and its terminator";
  os::WCHAR small[3] = {u'x', u'x', u'x'};
  required = kSentinel;
  os::SetLastError(0);
  // A real buffer that is too short does fail: 3 characters are offered where 6 are needed, and
  // the needed size is still reported.
  EXPECT_FALSE(os::SetupGetStringFieldW(&context, 0, small, 3, &required));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(required, 6u);
  os::WCHAR exact[6] = {};
  EXPECT_TRUE(os::SetupGetStringFieldW(&context, 0, exact, 6, nullptr));
  EXPECT_EQ(std::u16string(exact), u"a.sys");
  os::SetupCloseInfFile(inf);
}

TEST_F(SetupApiConformance, InfFilesThatCannotBeOpened) {
  struct Case {
    const char* what;
    std::string text;  // empty: the file does not exist
    os::DWORD error;
  };
  const Case cases[] = {
      {"missing file", "", os::ERROR_FILE_NOT_FOUND},
      {"not Windows-4 style", "[Version]\r\nClass=Net\r\n[A]\r\nx=1\r\n", os::ERROR_WRONG_INF_STYLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The empty text picks a path that is never written; the other case is a real file without a
    // Signature line in [Version].
    std::u16string path = c.text.empty() ? conformance::ScratchDirectory() + u"lanoric-no-such-file.inf"
                                         : WriteInf("bad", c.text);
    os::SetLastError(0);
    EXPECT_EQ(os::SetupOpenInfFileW(path.c_str(), nullptr, os::INF_STYLE_WIN4, nullptr), os::INVALID_HINF_VALUE);
    EXPECT_EQ(os::GetLastError(), c.error);
  }
  // The right class opens.
  os::HINF inf = os::SetupOpenInfFileW(WriteInf("net", kDriverInf).c_str(), u"Net", os::INF_STYLE_WIN4, nullptr);
  EXPECT_NE(inf, os::INVALID_HINF_VALUE);
  os::SetupCloseInfFile(inf);
}

TEST_F(SetupApiConformance, MissingInfSectionHasNoFirstLine) {
  os::HINF inf = os::SetupOpenInfFileW(WriteInf("sections", kDriverInf).c_str(), nullptr, os::INF_STYLE_WIN4, nullptr);
  ASSERT_NE(inf, os::INVALID_HINF_VALUE);
  os::INFCONTEXT context{};
  os::SetLastError(0);
  EXPECT_FALSE(os::SetupFindFirstLineW(inf, u"NoSuchSection", nullptr, &context));
  // The same code as for a missing key or the end of a section, so the error alone does not tell
  // these apart.
  EXPECT_EQ(os::GetLastError(), os::ERROR_LINE_NOT_FOUND);
  os::SetupCloseInfFile(inf);
}

}  // namespace
