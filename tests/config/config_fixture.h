// A machine test that runs in a directory of its own (the enable/disable
// tool's marker and the tools' files live in the current directory), with
// helpers for GUIDs, the registry and the device inventory.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/device_inventory.h"
#include "sim/machine.h"
#include "support/machine_fixture.h"
#include "util/guid_text.h"
#include "util/process_state.h"

namespace config_testing {

// A text that does not parse records a non-fatal failure and yields an all-zero GUID, so the
// calling test carries on with that value.
inline LanoricGuid GuidOf(std::u16string_view text) {
  auto parsed = lanoric::ParseGuidString(text);
  EXPECT_TRUE(parsed.has_value()) << "not a GUID";
  LanoricGuid guid{};
  // The bytes are copied because the parser's GUID and LanoricGuid are separate types; this relies
  // on both having the same size and layout, as does the way back in TextOf.
  if (parsed) std::memcpy(&guid, &*parsed, sizeof guid);
  return guid;
}

inline std::u16string TextOf(const LanoricGuid& guid) {
  os::GUID copy{};
  std::memcpy(&copy, &guid, sizeof copy);
  return lanoric::GuidToRegistryString(copy);
}

// Low byte first and without a terminator: u"A" gives 41 00, and a unit of 0x0141 gives 41 01.
inline std::vector<uint8_t> Utf16Bytes(std::u16string_view text) {
  std::vector<uint8_t> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return bytes;
}

// A multi-string's bytes: each item terminated, one more terminator.
inline std::vector<uint8_t> MultiStringBytes(const std::vector<std::u16string>& items) {
  // The items A and B give 41 00 00 00 42 00 00 00 00 00; an empty list gives just the two closing
  // zero bytes.
  std::vector<uint8_t> bytes;
  for (const std::u16string& item : items) {
    std::vector<uint8_t> one = Utf16Bytes(item);
    bytes.insert(bytes.end(), one.begin(), one.end());
    bytes.push_back(0);
    bytes.push_back(0);
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

class ConfigTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    previous_ = previous;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps parallel runs apart, and the suite and test names keep the tests of one
    // run apart.
    std::string leaf = "lanoric-config-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name();
    // Parameterized tests have slashes in their names, which would otherwise become nested
    // directories: Suite/Reads/0 turns into Suite_Reads_0.
    for (char& c : leaf) {
      if (c == '/') c = '_';
    }
    directory_ = (std::filesystem::temp_directory_path() / leaf).string();
    std::filesystem::create_directories(directory_);
    ASSERT_EQ(::chdir(directory_.c_str()), 0);
  }
  void TearDown() override {
    // The base class is torn down while the test's directory still exists and is current; the
    // process then moves out before the directory is removed.
    testing_support::MachineTest::TearDown();
    // Empty when SetUp could not read the current directory, in which case it never left it.
    if (!previous_.empty()) {
      EXPECT_EQ(::chdir(previous_.c_str()), 0);
    }
    // With an error code remove_all reports failure without throwing, so leftover files do not
    // fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  // Looks in the saved directory, so the answer does not depend on where the tested code left the
  // current one.
  bool FileHere(const char* name) const { return std::filesystem::exists(directory_ + "/" + name); }

  // The index is not checked and must be below the scenario's adapter count.
  const sim::AdapterSpec& Adapter(size_t index) { return machine().GetScenario().adapters[index]; }
  const sim::DeviceNode* NodeOf(std::u16string_view guid) { return machine().Inventory().FindByGuid(guid); }
  // An unknown GUID gives an empty key instead of a null dereference.
  std::u16string DriverKeyOf(std::u16string_view guid) {
    const sim::DeviceNode* node = NodeOf(guid);
    return node == nullptr ? std::u16string()
                           : u"SYSTEM\\CurrentControlSet\\Control\\Class\\" + node->adapter.driverKey;
  }
  const sim::Registry::Value* Value(std::u16string_view key, std::u16string_view name) {
    return machine().Registry().GetValue(key, name);
  }
  void SetKind(int kind) { lanoric::State().virtualAdapterKind = kind; }

  // The processes started, their command lines in order.
  std::vector<std::string> CommandLinesSince(size_t mark) {
    std::vector<std::string> lines;
    for (const sim::TraceEvent& e : EventsSince(mark)) {
      // The event's result is not looked at, so a start that was refused is listed too.
      if (e.kind == "process") lines.push_back(e.text);
    }
    return lines;
  }
  std::vector<uint32_t> SleepsSince(size_t mark) {
    std::vector<uint32_t> sleeps;
    for (const sim::TraceEvent& e : EventsSince(mark)) {
      // The event's code is the wait in milliseconds.
      if (e.kind == "sleep") sleeps.push_back(e.code);
    }
    return sleeps;
  }
  std::vector<std::string> MessagesSince(size_t mark) {
    std::vector<std::string> texts;
    for (const sim::TraceEvent& e : EventsSince(mark)) {
      if (e.kind == "message_box") texts.push_back(e.text);
    }
    return texts;
  }

 private:
  std::string previous_;
  std::string directory_;
};

}  // namespace config_testing
