// Driver generation, OS predicates and the small OS exports.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "channel/os_generation.h"
#include "platform/platform.h"
#include "support/machine_fixture.h"

namespace {

using lanoric::DriverGeneration;
using testing_support::MachineTest;

// The OSVERSION tests create this key when they want it used. With it absent but the vendor key
// present, the value goes under the fallback key instead.
constexpr char16_t kSettingsPath[] = u"SOFTWARE\\WOW6432Node\\Norvane\\Norvane Ethernet Diagnostic Utility";
// The two key names differ in spelling, not just in place. The tests look the value up under
// exactly this text, so an edit here makes the fallback lookup miss.
constexpr char16_t kFallbackPath[] = u"SOFTWARE\\WOW6432Node\\Norvane\\NorVane Ehternet Diagnostic Utility";
constexpr char16_t kVendorPath[] = u"SOFTWARE\\WOW6432Node\\Norvane";
constexpr char16_t kCurrentVersionPath[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// Builds the bytes a registry string holds: low byte first, then the high byte, then two zero
// bytes when a terminator is wanted. u"XP" becomes 58 00 50 00 00 00, six bytes.
std::vector<uint8_t> Utf16Bytes(std::u16string_view text, bool terminator = true) {
  std::vector<uint8_t> bytes;
  for (char16_t unit : text) {
    bytes.push_back(uint8_t(unit));
    bytes.push_back(uint8_t(unit >> 8));
  }
  if (terminator) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

// One row per Windows release. The four flags are independent answers and not a ladder: the
// win10-manifest row is true for win10 and vista but false for win8 and win7.
struct ReleaseCase {
  const char* release;
  bool win10, win8, win7, vista;
  DriverGeneration generation;
  const char16_t* device;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the release name in
// failures, where it would otherwise dump the raw bytes of the struct.
void PrintTo(const ReleaseCase& c, std::ostream* out) { *out << c.release; }

class DriverGenerationTest : public MachineTest, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(DriverGenerationTest, PredicatesAndGenerationFollowTheRelease) {
  const ReleaseCase& c = GetParam();
  sim::Scenario scenario = sim::EmptyScenario();
  // A release name the simulator does not know stops the test here, before the predicates are
  // judged against the wrong system.
  ASSERT_TRUE(sim::ApplyWindowsRelease(c.release, &scenario.os));
  Install(scenario);
  EXPECT_EQ(lanoric::OsIsWin10OrLater(), c.win10);
  EXPECT_EQ(lanoric::OsIsWin8OrLater(), c.win8);
  EXPECT_EQ(lanoric::OsIsWin7OrLater(), c.win7);
  EXPECT_EQ(lanoric::OsIsVistaOrLater(), c.vista);
  EXPECT_EQ(lanoric::CurrentDriverGeneration(), c.generation);
  // Asks for the names of the expected generation, not the detected one, so the device name is
  // checked on its own even when the detection above has failed.
  EXPECT_EQ(std::u16string(lanoric::NamesOf(c.generation).protocolDevice), c.device);
  // Failing to read the kernel32 version puts up a message box, so an empty list shows that the
  // answers came from a version that was really read.
  EXPECT_TRUE(machine().MessageBoxes().empty());
}

// Windows 10 without a compatibility manifest reports 6.2; with one, 10.0.
INSTANTIATE_TEST_SUITE_P(
    Releases, DriverGenerationTest,
    ::testing::Values(ReleaseCase{"win10", true, true, true, true, DriverGeneration::Gen640, u"\\\\.\\KwNdPt640"},
                      ReleaseCase{"win10-manifest", true, false, false, true, DriverGeneration::Gen640,
                                  u"\\\\.\\KwNdPt640"},
                      ReleaseCase{"win8.1", false, true, true, true, DriverGeneration::Gen630, u"\\\\.\\KwNdPt630"},
                      ReleaseCase{"win8", false, true, true, true, DriverGeneration::Gen630, u"\\\\.\\KwNdPt630"},
                      ReleaseCase{"win7", false, false, true, true, DriverGeneration::Gen60, u"\\\\.\\KwNdPt60"},
                      ReleaseCase{"vista", false, false, false, true, DriverGeneration::Gen60, u"\\\\.\\KwNdPt60"},
                      ReleaseCase{"xp", false, false, false, false, DriverGeneration::Gen5x, u"\\\\.\\KwNdPt5x"},
                      ReleaseCase{"2003", false, false, false, false, DriverGeneration::Gen5x, u"\\\\.\\KwNdPt5x"}),
    [](const auto& info) {
      std::string name = std::string(info.param.release[0] >= '0' && info.param.release[0] <= '9' ? "server" : "") +
                         info.param.release;
      // GoogleTest takes only letters, digits and underscores in parameter names, so "win8.1"
      // becomes "win8_1" and "win10-manifest" becomes "win10_manifest".
      for (char& c : name) {
        if (c == '.' || c == '-') c = '_';
      }
      return name;
    });

TEST_F(MachineTest, Kernel32VersionDecidesWindows10) {
  struct Case {
    const char16_t* version;
    bool win10;
  };
  // The major number is compared as a number: 11 passes, and 9.9.1 fails although it sorts after
  // "10" as text. "10.0" and "10" fail because they have too few parts, even though their major
  // number would do.
  for (const Case& c : {Case{u"10.0.19041.3636 (WinBuild.160101.0800)", true}, Case{u"6.3.9600.17031", false},
                        Case{u"11.0.1.1", true}, Case{u"9.9.1", false}, Case{u"10.0", false}, Case{u"10", false}}) {
    sim::Scenario scenario = sim::EmptyScenario();
    scenario.os.kernel32FileVersion = c.version;
    Install(scenario);
    EXPECT_EQ(lanoric::OsIsWin10OrLater(), c.win10) << std::string(c.version, c.version + 4);
    EXPECT_TRUE(machine().MessageBoxes().empty());
  }
}

TEST_F(MachineTest, MissingVersionResourceShowsMessageAndFallsThrough) {
  sim::Scenario scenario = sim::EmptyScenario();
  ASSERT_TRUE(sim::ApplyWindowsRelease("win10-manifest", &scenario.os));
  // The same release gives Gen640 in the parameterized test. Without the resource the Windows 10
  // check answers no, and the choice rests on GetVersionEx alone.
  scenario.os.kernel32HasVersionResource = false;
  Install(scenario);
  // GetVersionEx says 10.0: neither Windows 8 nor 7, but Vista or later.
  EXPECT_EQ(lanoric::CurrentDriverGeneration(), DriverGeneration::Gen60);
  // A single generation query reports the problem once, although it goes on through the remaining
  // checks.
  ASSERT_EQ(machine().MessageBoxes().size(), 1u);
  EXPECT_EQ(machine().MessageBoxes()[0].text, u"GetFileVersionInfoSize fail!");
}

TEST_F(MachineTest, FailedVersionInfoReadShowsItsOwnMessage) {
  Install(sim::EmptyScenario());
  // The size query before it still succeeds, so this reaches the second step of reading the
  // version. The failure must answer false and show a text different from the one for a missing
  // resource.
  machine().Faults().FailNthCall("GetFileVersionInfoW", 1, os::ERROR_ACCESS_DENIED);
  EXPECT_FALSE(lanoric::OsIsWin10OrLater());
  ASSERT_EQ(machine().MessageBoxes().size(), 1u);
  EXPECT_EQ(machine().MessageBoxes()[0].text, u"GetFileVersionInfo fail!");
}

TEST_F(MachineTest, FailingGetVersionExMeansWindowsXpDrivers) {
  sim::Scenario scenario = sim::EmptyScenario();
  ASSERT_TRUE(sim::ApplyWindowsRelease("win7", &scenario.os));
  // Windows 7 normally gives Gen60. With no version to compare, the checks for 8, 7 and Vista all
  // answer no, and the choice ends at the oldest generation.
  scenario.os.getVersionExFails = true;
  Install(scenario);
  EXPECT_EQ(lanoric::CurrentDriverGeneration(), DriverGeneration::Gen5x);
}

TEST_F(MachineTest, DllVersionAndWow64) {
  Install(sim::EmptyScenario());
  const char* version = nullptr;
  EXPECT_EQ(API_GetDllVersion(&version), 1);
  EXPECT_STREQ(version, "2.0.1.6 08/09/2012");
  // A null out pointer is answered with 0 and not written through.
  EXPECT_EQ(API_GetDllVersion(nullptr), 0);
  EXPECT_EQ(API_IsWow64(), 1);
}

class OsVersionSettingTest : public MachineTest {
 protected:
  // Starts without any of the vendor's keys. Each test creates the ones it needs, and
  // NoKeyAtAllFails depends on there being none.
  void SetUp() override { Install(sim::EmptyScenario()); }
  sim::Registry& registry() { return machine().Registry(); }
};

TEST_F(OsVersionSettingTest, RoundTripThroughTheSettingsKey) {
  registry().Create(kSettingsPath);
  std::vector<uint8_t> text = Utf16Bytes(u"Windows 10 Pro");
  // Sizes are in bytes and include the terminator: 14 characters make 30 bytes here.
  uint32_t size = static_cast<uint32_t>(text.size());
  ASSERT_EQ(API_SetOSVersion(text.data(), &size), 1);
  const sim::Registry::Value* stored = registry().GetValue(kSettingsPath, u"OSVERSION");
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->type, os::REG_SZ);
  EXPECT_EQ(stored->data, text);

  // The 0xCC filling makes untouched bytes visible: 30 bytes are copied, so out[30] must still
  // hold it.
  std::vector<uint8_t> out(64, 0xCC);
  uint32_t outSize = 64;
  EXPECT_EQ(API_GetOSVersion(out.data(), &outSize), 1);
  // The size is only read as the capacity. It stays 64 and does not become the 30 bytes of the
  // value.
  EXPECT_EQ(outSize, 64u);
  EXPECT_TRUE(std::equal(text.begin(), text.end(), out.begin()));
  EXPECT_EQ(out[text.size()], 0xCC) << "nothing written past the value";
}

TEST_F(OsVersionSettingTest, FallbackKeyIsCreatedBeneathTheVendorKey) {
  // Only the parent exists, so the setter has to create the fallback key itself. It must not
  // create the regular settings key, and the getter must then find the value by the same route.
  registry().Create(kVendorPath);
  std::vector<uint8_t> text = Utf16Bytes(u"XP");
  uint32_t size = static_cast<uint32_t>(text.size());
  ASSERT_EQ(API_SetOSVersion(text.data(), &size), 1);
  ASSERT_NE(registry().GetValue(kFallbackPath, u"OSVERSION"), nullptr);
  EXPECT_EQ(registry().Find(kSettingsPath), nullptr);
  std::vector<uint8_t> out(16, 0);
  uint32_t outSize = 16;
  EXPECT_EQ(API_GetOSVersion(out.data(), &outSize), 1);
  EXPECT_EQ(out[0], 'X');
}

TEST_F(OsVersionSettingTest, NoKeyAtAllFails) {
  std::vector<uint8_t> text = Utf16Bytes(u"7");
  uint32_t size = static_cast<uint32_t>(text.size());
  // Without even the vendor key nothing is created, and both calls answer 0.
  EXPECT_EQ(API_SetOSVersion(text.data(), &size), 0);
  EXPECT_EQ(API_GetOSVersion(text.data(), &size), 0);
}

TEST_F(OsVersionSettingTest, NeverWrittenReturnsTwoAndLeavesTheBufferAlone) {
  registry().Create(kSettingsPath);
  std::vector<uint8_t> out(16, 0xCC);
  uint32_t size = 16;
  // 2 means that the key is there but the value is not. It differs from 0, which stands for a
  // missing key or a buffer that is refused.
  EXPECT_EQ(API_GetOSVersion(out.data(), &size), 2);
  EXPECT_EQ(out, std::vector<uint8_t>(16, 0xCC));
  EXPECT_TRUE(machine().MessageBoxes().empty());
}

TEST_F(OsVersionSettingTest, BufferNotLargerThanTheValueIsRefusedWithAMessage) {
  registry().SetValue(kSettingsPath, u"OSVERSION", os::REG_SZ, Utf16Bytes(u"abc"));  // 8 bytes
  // The buffer must be strictly larger than the value: 8 bytes for an 8-byte value are refused
  // just like 4, while 9 are accepted below. Each refusal adds one message box.
  for (uint32_t size : {8u, 4u}) {
    std::vector<uint8_t> out(16, 0xCC);
    uint32_t asked = size;
    EXPECT_EQ(API_GetOSVersion(out.data(), &asked), 0) << size;
    EXPECT_EQ(asked, size);
    EXPECT_EQ(out, std::vector<uint8_t>(16, 0xCC));
  }
  ASSERT_EQ(machine().MessageBoxes().size(), 2u);
  EXPECT_EQ(machine().MessageBoxes()[0].text, u"RegBufSize was not enough");
  std::vector<uint8_t> out(16, 0);
  uint32_t nine = 9;
  EXPECT_EQ(API_GetOSVersion(out.data(), &nine), 1);
}

// An empty stored value is a value: read, nothing copied (the sanitizer build
// sees that no null pointer reaches memcpy on the way).
TEST_F(OsVersionSettingTest, EmptyValueIsReadAsNothing) {
  // The value has no bytes at all, not even a terminator. It still counts as present, so the
  // answer is 1 and not 2.
  registry().SetValue(kSettingsPath, u"OSVERSION", os::REG_SZ, {});
  std::vector<uint8_t> out(16, 0xCC);
  uint32_t size = 16;
  EXPECT_EQ(API_GetOSVersion(out.data(), &size), 1);
  EXPECT_EQ(out, std::vector<uint8_t>(16, 0xCC));
  EXPECT_EQ(size, 16u);
}

class BuildLabTest : public MachineTest {
 protected:
  // Reads the build lab into a 518-byte buffer followed by a guard area.
  int Check(std::vector<uint8_t>* buffer, uint32_t* size) {
    // 518 bytes are 259 UTF-16 units. The size goes in as 0, so the call learns no capacity from
    // it and has to keep to 518 by itself; the 16 guard bytes show any write beyond that.
    buffer->assign(518 + 16, 0xCC);
    *size = 0;
    return API_CheckOSVersion(buffer->data(), size);
  }
};

TEST_F(BuildLabTest, PrefersBuildLabEx) {
  Install(sim::EmptyScenario());
  machine().Registry().SetString(kCurrentVersionPath, u"BuildLabEx", u"19041.1.amd64fre");
  machine().Registry().SetString(kCurrentVersionPath, u"BuildLab", u"19041.vb");
  std::vector<uint8_t> buffer;
  uint32_t size = 0;
  ASSERT_EQ(Check(&buffer, &size), 1);
  // Here the size is an output, in bytes with the terminator: 16 characters give 34.
  EXPECT_EQ(size, Utf16Bytes(u"19041.1.amd64fre").size());
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + size), Utf16Bytes(u"19041.1.amd64fre"));
}

TEST_F(BuildLabTest, FallsBackToBuildLabAndFailsWithNeither) {
  Install(sim::EmptyScenario());
  // Removed explicitly, so that the result cannot come from the preferred value.
  machine().Registry().DeleteValue(kCurrentVersionPath, u"BuildLabEx");
  machine().Registry().SetString(kCurrentVersionPath, u"BuildLab", u"2600.xpsp");
  std::vector<uint8_t> buffer;
  uint32_t size = 0;
  ASSERT_EQ(Check(&buffer, &size), 1);
  EXPECT_EQ(size, Utf16Bytes(u"2600.xpsp").size());
  machine().Registry().DeleteValue(kCurrentVersionPath, u"BuildLab");
  EXPECT_EQ(Check(&buffer, &size), 0);
  // The size reads 518 although the call failed, so it is a length only when the result is 1.
  EXPECT_EQ(size, 518u);
}

TEST_F(BuildLabTest, LongValueIsCutToTheCallersBuffer) {
  Install(sim::EmptyScenario());
  // 400 characters need 802 bytes with the terminator. What fits is 258 characters in bytes 0 to
  // 515 and a terminator in 516 and 517, so byte 514 is the low half of the last character kept.
  machine().Registry().SetString(kCurrentVersionPath, u"BuildLabEx", std::u16string(400, u'7'));
  std::vector<uint8_t> buffer;
  uint32_t size = 0;
  ASSERT_EQ(Check(&buffer, &size), 1);
  EXPECT_EQ(size, 518u);
  EXPECT_EQ(buffer[514], '7');
  EXPECT_EQ(buffer[516], 0);
  EXPECT_EQ(buffer[517], 0);
  EXPECT_EQ(buffer[518], 0xCC) << "written past the caller's 518 bytes";
}

TEST_F(BuildLabTest, EmptyValueIsReadAsNothing) {
  Install(sim::EmptyScenario());
  machine().Registry().SetValue(kCurrentVersionPath, u"BuildLabEx", os::REG_SZ, {});
  std::vector<uint8_t> buffer;
  uint32_t size = 0;
  ASSERT_EQ(Check(&buffer, &size), 1);
  // An empty value gives length 0, and no terminator is written for it.
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(buffer, std::vector<uint8_t>(518 + 16, 0xCC));
}

}  // namespace
