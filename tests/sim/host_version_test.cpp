// Version facts of the simulated machine: GetVersionEx and the version
// resource of kernel32.dll as GetFileVersionInfo and VerQueryValue see it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/scenario.h"

namespace {

// Each test installs a simulated machine for a release or scenario and then reads its version
// through the same calls a program would make. The machine must be installed first, because the
// calls answer from the installed one. ReadResource does the size-then-fetch pair and hands back a
// block, from which QueryText or VerQueryValueW picks single values. Sentinels put into the
// last-error slot and the buffers beforehand show whether a call wrote there or left them alone.
constexpr os::DWORD kSentinelError = 0xdeadbeef;
constexpr uint8_t kSentinelByte = 0xCD;
constexpr char16_t kKernel32[] = u"C:\\windows\\system32\\kernel32.dll";
// Size of the wide OSVERSIONINFOEX: 276 bytes of the short record, three WORDs and two BYTEs, so
// 276 + 6 + 2 = 284.
constexpr os::DWORD kVersionInfoExBytes = 284;

sim::Machine& MachineOf(const char* release) {
  sim::Scenario scenario = sim::EmptyScenario();
  EXPECT_TRUE(sim::ApplyWindowsRelease(release, &scenario.os));
  return sim::InstallMachine(scenario);
}

// The returned vector is one byte longer than the resource, so callers must not take its size() as
// the resource size.
std::vector<uint8_t> ReadResource(const char16_t* file = kKernel32) {
  // Starts non-zero so that the later check for 0 proves the size call wrote the handle.
  os::DWORD handle = 0x55;
  os::DWORD size = os::GetFileVersionInfoSizeW(file, &handle);
  EXPECT_GT(size, 0u);
  EXPECT_EQ(handle, 0u);
  // The extra last byte is a guard: the fetch is told `size`, and a write past it would change the
  // sentinel.
  std::vector<uint8_t> block(size + 1, kSentinelByte);
  EXPECT_TRUE(os::GetFileVersionInfoW(file, handle, size, block.data()));
  EXPECT_EQ(block[size], kSentinelByte);
  return block;
}

std::u16string QueryText(const std::vector<uint8_t>& block, const char16_t* name, os::UINT* length) {
  void* value = nullptr;
  *length = 0;
  if (!os::VerQueryValueW(block.data(), name, &value, length)) return u"<none>";
  const uint8_t* at = static_cast<const uint8_t*>(value);
  EXPECT_GE(at, block.data());
  // The length counts UTF-16 units, so it is doubled to get the byte position where the value
  // ends.
  EXPECT_LE(at + *length * 2, block.data() + block.size());
  std::u16string text(*length, 0);
  std::memcpy(text.data(), value, *length * 2);
  // Drops one terminator from the text but leaves *length as reported, which lets a test check
  // that the terminator was counted.
  if (!text.empty() && text.back() == 0) text.pop_back();
  return text;
}

TEST(GetVersionEx, ReportsEachRelease) {
  struct Case {
    const char* release;
    os::DWORD major, minor, build;
    const char16_t* servicePack;
    uint8_t productType;
  };
  // Plain "win10" expects 6.2.9200 because Windows gives that answer to programs whose manifest
  // does not declare Windows 10 support; "win10-manifest" expects the real numbers. Product type 1
  // is a workstation, 3 a server.
  const Case cases[] = {{"win10", 6, 2, 9200, u"", 1},
                        {"win10-manifest", 10, 0, 19045, u"", 1},
                        {"win8.1", 6, 3, 9600, u"", 1},
                        {"win7", 6, 1, 7601, u"Service Pack 1", 1},
                        {"xp", 5, 1, 2600, u"Service Pack 3", 1},
                        {"2003", 5, 2, 3790, u"Service Pack 2", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    MachineOf(c.release);
    std::vector<uint8_t> buffer(kVersionInfoExBytes, kSentinelByte);
    os::OSVERSIONINFOW info;
    // Filling the record first makes fields expected to be zero or empty prove that the call wrote
    // them. The size must be set after the fill, as it tells the call which record form it was
    // given.
    std::memset(&info, kSentinelByte, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(os::GetVersionExW(&info));
    EXPECT_EQ(info.dwMajorVersion, c.major);
    EXPECT_EQ(info.dwMinorVersion, c.minor);
    EXPECT_EQ(info.dwBuildNumber, c.build);
    EXPECT_EQ(info.dwPlatformId, 2u);
    EXPECT_EQ(std::u16string(info.szCSDVersion), c.servicePack);

    // The longer form adds service pack numbers and the product type.
    os::DWORD exSize = kVersionInfoExBytes;
    std::memcpy(buffer.data(), &exSize, 4);
    ASSERT_TRUE(os::GetVersionExW(reinterpret_cast<os::OSVERSIONINFOW*>(buffer.data())));
    os::WORD servicePackMajor = 0;
    // The service pack number follows five DWORDs and 128 UTF-16 units: 20 + 256 = 276.
    std::memcpy(&servicePackMajor, buffer.data() + 276, 2);
    // Index 13 is the digit in "Service Pack 3", so this works for single-digit service packs
    // only. An empty text stands for 0.
    EXPECT_EQ(servicePackMajor, c.servicePack[0] == 0 ? 0 : c.servicePack[13] - u'0');
    EXPECT_EQ(buffer[282], c.productType);
  }
}

TEST(GetVersionEx, RefusesOtherRecordSizesAndCanFail) {
  sim::Machine& machine = MachineOf("win7");
  // Only 276 and 284 are accepted. 148 is the size of the ANSI record, 275 is one byte short, and
  // 280 lies between the two valid sizes.
  for (os::DWORD size : {0u, 148u, 275u, 280u}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> buffer(300, kSentinelByte);
    std::memcpy(buffer.data(), &size, 4);
    os::SetLastError(kSentinelError);
    EXPECT_FALSE(os::GetVersionExW(reinterpret_cast<os::OSVERSIONINFOW*>(buffer.data())));
    EXPECT_EQ(os::GetLastError(), os::ERROR_INSUFFICIENT_BUFFER);
    // Byte 4 begins the major version, right after the size field, so the sentinel there shows
    // that a refused call did not fill it in.
    EXPECT_EQ(buffer[4], kSentinelByte);
  }
  machine.Os().getVersionExFails = true;
  os::OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  os::SetLastError(kSentinelError);
  EXPECT_FALSE(os::GetVersionExW(&info));
  EXPECT_NE(os::GetLastError(), kSentinelError);
}

TEST(FileVersion, Kernel32AnswersTranslationAndFileVersion) {
  MachineOf("win10");
  std::vector<uint8_t> block = ReadResource();

  void* value = nullptr;
  os::UINT length = 0;
  ASSERT_TRUE(os::VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
  // For this binary value the length is in bytes: two 16-bit numbers, language then code page.
  // Written as hex digits they name the string table, 0x0409 and 0x04b0 giving "040904b0".
  ASSERT_EQ(length, 4u);
  uint16_t pair[2];
  std::memcpy(pair, value, 4);
  EXPECT_EQ(pair[0], 0x0409);
  EXPECT_EQ(pair[1], 0x04b0);

  for (const char16_t* name : {u"\\StringFileInfo\\040904b0\\FileVersion", u"\\StringFileInfo\\040904B0\\FileVersion",
                               u"\\stringfileinfo\\040904b0\\fileversion"}) {
    SCOPED_TRACE(std::string(name, name + std::char_traits<char16_t>::length(name)));
    std::u16string text = QueryText(block, name, &length);
    EXPECT_EQ(text, u"10.0.19041.3636 (WinBuild.160101.0800)");
    EXPECT_EQ(length, text.size() + 1);  // characters, terminator included
  }

  // The root value is the fixed file information.
  ASSERT_TRUE(os::VerQueryValueW(block.data(), u"\\", &value, &length));
  ASSERT_EQ(length, 52u);
  uint32_t fixed[13];
  std::memcpy(fixed, value, sizeof fixed);
  EXPECT_EQ(fixed[0], 0xFEEF04BDu);
  // Each DWORD packs two parts of the version, the higher part in the upper 16 bits: 10.0 here and
  // 19041.3636 in the next one.
  EXPECT_EQ(fixed[2], (10u << 16) | 0u);
  EXPECT_EQ(fixed[3], (19041u << 16) | 3636u);

  for (const char16_t* missing :
       {u"\\StringFileInfo\\040704b0\\FileVersion", u"\\StringFileInfo\\040904b0\\Nothing", u"\\VarFileInfo\\Other"}) {
    value = nullptr;
    EXPECT_FALSE(os::VerQueryValueW(block.data(), missing, &value, &length));
  }
}

TEST(FileVersion, FollowsTheMachinesFacts) {
  sim::Scenario scenario = sim::EmptyScenario();
  ASSERT_TRUE(sim::ApplyWindowsRelease("win8.1", &scenario.os));
  // Both facts go in before the machine is installed. Together they move the strings to table
  // "040704e4", which the lookups below use.
  scenario.os.kernel32Language = 0x0407;
  scenario.os.kernel32CodePage = 0x04e4;
  sim::InstallMachine(scenario);
  std::vector<uint8_t> block = ReadResource(u"c:\\WINDOWS\\System32\\KERNEL32.DLL");
  os::UINT length = 0;
  EXPECT_EQ(QueryText(block, u"\\StringFileInfo\\040704e4\\FileVersion", &length),
            u"6.3.9600.17031 (winblue_gdr.140221-1952)");
  EXPECT_EQ(QueryText(block, u"\\StringFileInfo\\040704e4\\CompanyName", &length), u"Microsoft Corporation");
}

TEST(FileVersion, OtherFilesAndMissingResources) {
  sim::Machine& machine = MachineOf("win10");
  os::DWORD handle = 0;
  // No call in this test may succeed, so the comparison at the end expects all 64 bytes unchanged.
  std::vector<uint8_t> block(64, kSentinelByte);
  os::SetLastError(kSentinelError);
  EXPECT_EQ(os::GetFileVersionInfoSizeW(u"C:\\windows\\system32\\user32.dll", &handle), 0u);
  EXPECT_EQ(os::GetLastError(), os::ERROR_FILE_NOT_FOUND);
  os::SetLastError(kSentinelError);
  EXPECT_FALSE(os::GetFileVersionInfoW(u"C:\\windows\\system32\\user32.dll", 0, 64, block.data()));
  EXPECT_EQ(os::GetLastError(), os::ERROR_FILE_NOT_FOUND);

  // The file still exists but carries no resource, hence a different error from the one for a file
  // that is not there.
  machine.Os().kernel32HasVersionResource = false;
  constexpr os::DWORD kResourceTypeNotFound = 1813;
  os::SetLastError(kSentinelError);
  EXPECT_EQ(os::GetFileVersionInfoSizeW(kKernel32, &handle), 0u);
  EXPECT_EQ(os::GetLastError(), kResourceTypeNotFound);
  os::SetLastError(kSentinelError);
  EXPECT_FALSE(os::GetFileVersionInfoW(kKernel32, 0, 64, block.data()));
  EXPECT_EQ(os::GetLastError(), kResourceTypeNotFound);
  EXPECT_EQ(block, std::vector<uint8_t>(64, kSentinelByte));
}

TEST(FileVersion, AShortBufferHoldsOnlyTheStartOfTheBlock) {
  MachineOf("win10");
  os::DWORD handle = 0;
  const os::DWORD size = os::GetFileVersionInfoSizeW(kKernel32, &handle);
  // Keeps the test meaningful: the block must be well over 120 bytes, or the short fetch would not
  // cut anything off.
  ASSERT_GT(size, 200u);
  // Enough for the fixed information and the start of the string table, not
  // for the translation at the end.
  const os::DWORD partial = 120;
  std::vector<uint8_t> block(size, kSentinelByte);
  ASSERT_TRUE(os::GetFileVersionInfoW(kKernel32, handle, partial, block.data()));
  EXPECT_EQ(block[partial], kSentinelByte);
  // The first WORD of the block is its length, and it must state the 120 bytes delivered rather
  // than the full size, so that queries stop at the cut.
  EXPECT_EQ(block[0] | block[1] << 8, static_cast<int>(partial));
  void* value = nullptr;
  os::UINT length = 0;
  EXPECT_TRUE(os::VerQueryValueW(block.data(), u"\\", &value, &length));
  EXPECT_FALSE(os::VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
}

}  // namespace
