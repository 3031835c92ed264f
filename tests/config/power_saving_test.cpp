// Power-saving settings switched off and put back: the values of each slot,
// the devices that match (present, visible, identifier prefix), the names
// of earlier systems, and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "sim/text.h"
#include "support/machine_fixture.h"

namespace {

using testing_support::MachineTest;

// These tests switch an adapter's power-saving values off with API_DisableSaveElectric and put
// them back with API_RecoverySaveElectric. The first call records one state per setting in a byte
// array that belongs to the caller, and the second reads the same array, so it has to be kept
// between the two. Devices are chosen by an identifier prefix, and the tests compare the bytes in
// each driver key with what was there before. Both calls answer 1 even when no device matches, so
// the registry and the state bytes are the real evidence.
constexpr char16_t kClassKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Class\\";
// Differs from the recorded states 0, 1 and 2, so a slot that still holds it was not written.
constexpr uint8_t kUntouched = 0x77;

struct States {
  // One slot more than the exports may fill. The last one keeps the filler and shows a write past
  // the end.
  uint8_t slots[LANORIC_POWER_SAVING_STATES + 1] = {kUntouched, kUntouched, kUntouched, kUntouched};
  // Widened to int so that the states compare with plain number lists.
  std::vector<int> Saved() const { return {slots[0], slots[1], slots[2]}; }
};

// Builds the stored form by hand, low byte first, with the two-byte terminator: "0" becomes 0x30,
// 0, 0, 0.
std::vector<uint8_t> SzBytes(std::u16string_view text) {
  std::vector<uint8_t> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

class PowerSavingTest : public MachineTest {
 protected:
  sim::Machine& InstallRelease(const char* release, bool hideSecond = false, bool secondAbsent = false) {
    sim::Scenario scenario = sim::DefaultScenario();
    EXPECT_TRUE(sim::ApplyWindowsRelease(release, &scenario.os));
    // Only the second adapter is varied. The first stays as the default scenario has it, so one
    // matching device remains in every case.
    scenario.adapters[1].hiddenInDeviceManager = hideSecond;
    scenario.adapters[1].present = !secondAbsent;
    return Install(scenario);
  }
  std::u16string DriverKey(size_t adapter) { return kClassKey + machine().GetScenario().adapters[adapter].driverKey; }
  std::u16string InstanceId(size_t adapter) { return machine().GetScenario().adapters[adapter].pnpInstanceId; }
  void Set(size_t adapter, const char16_t* name, const char16_t* text) {
    machine().Registry().SetString(DriverKey(adapter), name, text);
  }
  // The value's type and bytes; nothing when absent.
  std::optional<std::pair<uint32_t, std::vector<uint8_t>>> Get(size_t adapter, const char16_t* name) {
    const sim::Registry::Value* value = machine().Registry().GetValue(DriverKey(adapter), name);
    if (value == nullptr) return std::nullopt;
    return std::make_pair(value->type, value->data);
  }
  std::vector<uint8_t> Sz(size_t adapter, const char16_t* name) {
    auto value = Get(adapter, name);
    // An absent value gives no bytes at all, while SzBytes gives at least the terminator. A
    // missing value therefore never passes as an empty text.
    if (!value) return {};
    EXPECT_EQ(value->first, os::REG_SZ);
    return value->second;
  }
  size_t RegistryWritesSince(size_t mark) {
    size_t writes = 0;
    // The comparison adds 1 for each matching event and 0 for the others.
    for (const sim::TraceEvent& event : EventsSince(mark)) writes += event.kind == "registry_write";
    return writes;
  }
};

TEST_F(PowerSavingTest, EachSlotIsRecordedSwitchedOffAndPutBackExactly) {
  struct Case {
    const char* name;
    const char16_t* eee;    // null: absent
    const char16_t* green;
    const char16_t* rss;
    std::vector<int> saved;
  };
  // Saved states are 1 for on, 0 for present but not on, and 2 for absent. In the last row "10",
  // an empty text and " 1" all give 0, because the text must be exactly "1".
  const Case cases[] = {
      {"all on", u"1", u"1", u"1", {1, 1, 1}},
      {"all off", u"0", u"0", u"0", {0, 0, 0}},
      {"mixed, RSS absent", u"1", u"0", nullptr, {1, 0, 2}},
      {"none present", nullptr, nullptr, nullptr, {2, 2, 2}},
      {"only \"1\" counts as on", u"10", u"", u" 1", {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallRelease("win10");
    const char16_t* names[] = {u"EEE", u"EnableGreenEthernet", u"*RSS"};
    // Same order as the names above and the state slots: EEE, green Ethernet, RSS. A null pointer
    // means the value is not created, which gives state 2.
    const char16_t* values[] = {c.eee, c.green, c.rss};
    for (int slot = 0; slot < 3; ++slot) {
      if (values[slot] != nullptr) Set(0, names[slot], values[slot]);
    }
    // The other controller has its settings on and must keep them.
    for (const char16_t* name : names) Set(1, name, u"1");
    const std::u16string id = InstanceId(0);

    States states;
    ASSERT_EQ(API_DisableSaveElectric(reinterpret_cast<const LanoricWChar*>(id.c_str()), states.slots), 1);
    EXPECT_EQ(states.Saved(), c.saved);
    EXPECT_EQ(states.slots[3], kUntouched) << "written past the three states";
    for (int slot = 0; slot < 3; ++slot) {
      SCOPED_TRACE(sim::Utf16ToUtf8(names[slot]));
      if (values[slot] == nullptr) {
        EXPECT_FALSE(Get(0, names[slot])) << "an absent value is not created";
      } else {
        // Each value that exists reads "0" after the call, whatever text it held before.
        EXPECT_EQ(Sz(0, names[slot]), SzBytes(u"0"));
      }
      EXPECT_EQ(Sz(1, names[slot]), SzBytes(u"1"));
    }

    ASSERT_EQ(API_RecoverySaveElectric(reinterpret_cast<const LanoricWChar*>(id.c_str()), states.slots), 1);
    for (int slot = 0; slot < 3; ++slot) {
      SCOPED_TRACE(sim::Utf16ToUtf8(names[slot]));
      if (values[slot] == nullptr) {
        EXPECT_FALSE(Get(0, names[slot]));
      } else if (c.saved[slot] == 1) {
        // Only state 1 writes "1" again. With state 0 the value reads "0" afterwards, which in the
        // last case is also what becomes of "10" and " 1", since the record holds a state and not
        // the text.
        EXPECT_EQ(Sz(0, names[slot]), SzBytes(u"1"));
      } else {
        EXPECT_EQ(Sz(0, names[slot]), SzBytes(u"0"));
      }
    }
  }
}

TEST_F(PowerSavingTest, EarlierSystemsUseTheirOwnNames) {
  InstallRelease("xp");
  Set(0, u"GreenEthernet", u"1");
  Set(0, u"EnableGreenEthernet", u"1");
  const sim::Registry::Value* matching = machine().Registry().GetValue(DriverKey(0), u"MatchingDeviceId");
  ASSERT_NE(matching, nullptr);
  // The stored bytes end with a terminator, so their unit count less one is the length of the
  // identifier.
  const std::u16string id = sim::Utf8ToUtf16(sim::Utf16ToUtf8(
      std::u16string(reinterpret_cast<const char16_t*>(matching->data.data()), matching->data.size() / 2 - 1)));
  // The instance id names nothing on these systems.
  States states;
  const std::u16string instance = InstanceId(0);
  // The answer is 1 although no device matched. The untouched states are what show that the
  // identifier was not accepted.
  EXPECT_EQ(API_DisableSaveElectric(reinterpret_cast<const LanoricWChar*>(instance.c_str()), states.slots), 1);
  EXPECT_EQ(states.Saved(), (std::vector<int>{kUntouched, kUntouched, kUntouched}));

  EXPECT_EQ(API_DisableSaveElectric(reinterpret_cast<const LanoricWChar*>(id.c_str()), states.slots), 1);
  // The middle slot is read from GreenEthernet on this system. The other two values were not set,
  // so they give 2.
  EXPECT_EQ(states.Saved(), (std::vector<int>{2, 1, 2}));
  EXPECT_EQ(Sz(0, u"GreenEthernet"), SzBytes(u"0"));
  EXPECT_EQ(Sz(0, u"EnableGreenEthernet"), SzBytes(u"1")) << "not a name of this system";
}

TEST_F(PowerSavingTest, OnlyPresentVisibleDevicesWithTheIdentifierPrefixChange) {
  struct Case {
    const char* name;
    bool hideSecond;
    bool secondAbsent;
    bool secondChanged;
  };
  const Case cases[] = {
      {"both visible", false, false, true},
      {"second hidden in Device Manager", true, false, false},
      {"second not present", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallRelease("win10", c.hideSecond, c.secondAbsent);
    // The first adapter starts off and the second on, so the recorded state tells which of the two
    // was handled last.
    Set(0, u"EEE", u"0");
    Set(1, u"EEE", u"1");
    Set(2, u"EEE", u"1");
    // A prefix both controllers share and the USB adapter does not.
    const std::u16string id = u"PCI\\VEN_";
    // These three checks guard the test's own assumption. If the scenario's identifiers changed,
    // the cases below would no longer mean what they say.
    ASSERT_EQ(InstanceId(0).compare(0, id.size(), id), 0);
    ASSERT_EQ(InstanceId(1).compare(0, id.size(), id), 0);
    ASSERT_NE(InstanceId(2).compare(0, id.size(), id), 0);
    States states;
    ASSERT_EQ(API_DisableSaveElectric(reinterpret_cast<const LanoricWChar*>(id.c_str()), states.slots), 1);
    EXPECT_EQ(Sz(0, u"EEE"), SzBytes(u"0"));
    EXPECT_EQ(Sz(1, u"EEE"), SzBytes(c.secondChanged ? u"0" : u"1"));
    EXPECT_EQ(Sz(2, u"EEE"), SzBytes(u"1"));
    // The states describe the last device that matched.
    EXPECT_EQ(states.slots[0], c.secondChanged ? 1 : 0);
  }
}

TEST_F(PowerSavingTest, AnIdentifierThatMatchesNothingChangesNothing) {
  InstallRelease("win10");
  Set(0, u"EEE", u"1");
  // Longer than every device's identifier, and one that differs in case.
  std::u16string lower = InstanceId(0);
  // Lowers only the ASCII letters A to Z, which lie 32 below their small forms; digits and
  // punctuation stay as they are.
  for (char16_t& unit : lower) unit = static_cast<char16_t>(unit >= u'A' && unit <= u'Z' ? unit + 32 : unit);
  // The first identifier is a device's full id plus one character. The match asks whether the
  // device's id begins with the given text, so a longer text cannot match.
  for (const std::u16string& id : {InstanceId(0) + u"X", lower, std::u16string(u"USB\\VID_FFFF")}) {
    SCOPED_TRACE(sim::Utf16ToUtf8(id));
    const size_t mark = TraceMark();
    States states;
    EXPECT_EQ(API_DisableSaveElectric(reinterpret_cast<const LanoricWChar*>(id.c_str()), states.slots), 1);
    EXPECT_EQ(states.Saved(), (std::vector<int>{kUntouched, kUntouched, kUntouched}));
    // The states are still all filler here. Nothing is written because no device is selected.
    EXPECT_EQ(API_RecoverySaveElectric(reinterpret_cast<const LanoricWChar*>(id.c_str()), states.slots), 1);
    EXPECT_EQ(RegistryWritesSince(mark), 0u);
  }
  EXPECT_EQ(Sz(0, u"EEE"), SzBytes(u"1"));
}

TEST_F(PowerSavingTest, AMissingOrEmptyIdentifierOrRecordIsRefused) {
  InstallRelease("win10");
  // All three adapters start switched on, so a refused call that still changed a device would
  // leave a "0" to be found.
  for (size_t adapter = 0; adapter < 3; ++adapter) Set(adapter, u"EEE", u"1");
  const std::u16string id = InstanceId(0);
  // A terminator alone: a valid pointer to an empty text. As a prefix it would fit every device,
  // so it has to be refused like a null pointer.
  const LanoricWChar empty[1] = {0};
  States states;
  const size_t mark = TraceMark();
  EXPECT_EQ(API_DisableSaveElectric(nullptr, states.slots), 0);
  EXPECT_EQ(API_DisableSaveElectric(empty, states.slots), 0);
  EXPECT_EQ(API_DisableSaveElectric(reinterpret_cast<const LanoricWChar*>(id.c_str()), nullptr), 0);
  EXPECT_EQ(API_RecoverySaveElectric(nullptr, states.slots), 0);
  EXPECT_EQ(API_RecoverySaveElectric(empty, states.slots), 0);
  EXPECT_EQ(API_RecoverySaveElectric(reinterpret_cast<const LanoricWChar*>(id.c_str()), nullptr), 0);
  EXPECT_EQ(RegistryWritesSince(mark), 0u);
  EXPECT_EQ(states.Saved(), (std::vector<int>{kUntouched, kUntouched, kUntouched}));
  for (size_t adapter = 0; adapter < 3; ++adapter) EXPECT_EQ(Sz(adapter, u"EEE"), SzBytes(u"1"));
}

TEST_F(PowerSavingTest, AStateWithoutARecordedSettingWritesTheValueBackAsItIs) {
  InstallRelease("win10");
  // A value of another type, and one stored without a terminator.
  machine().Registry().SetValue(DriverKey(0), u"EEE", os::REG_DWORD, {1, 0, 0, 0});
  machine().Registry().SetValue(DriverKey(0), u"*RSS", os::REG_SZ, {'1', 0});
  Set(0, u"EnableGreenEthernet", u"1");
  const std::u16string id = InstanceId(0);
  // Neither 2 nor 9 stands for off or on, so no slot asks for a new text and each value must keep
  // its type and bytes. The *RSS value must not gain a terminator either.
  const uint8_t saved[3] = {2, 9, 2};
  ASSERT_EQ(API_RecoverySaveElectric(reinterpret_cast<const LanoricWChar*>(id.c_str()), saved), 1);
  EXPECT_EQ(Get(0, u"EEE"), std::make_optional(std::make_pair(uint32_t{os::REG_DWORD}, std::vector<uint8_t>{1, 0, 0, 0})));
  EXPECT_EQ(Get(0, u"*RSS"), std::make_optional(std::make_pair(uint32_t{os::REG_SZ}, std::vector<uint8_t>{'1', 0})));
  EXPECT_EQ(Sz(0, u"EnableGreenEthernet"), SzBytes(u"1"));
}

TEST_F(PowerSavingTest, AValueTooLongToReadIsLeftAlone) {
  InstallRelease("win10");
  // With its terminator the text takes 602 bytes. It begins with "1", so a read that was merely
  // cut short could be mistaken for a setting that is on.
  const std::u16string longText(300, u'1');
  Set(0, u"EEE", longText.c_str());
  Set(0, u"*RSS", u"1");
  const std::u16string id = InstanceId(0);
  States states;
  ASSERT_EQ(API_DisableSaveElectric(reinterpret_cast<const LanoricWChar*>(id.c_str()), states.slots), 1);
  // The long value is recorded as 2, the same as an absent one, and keeps its text. The later *RSS
  // slot is still recorded and switched off, so one unreadable value does not end the run.
  EXPECT_EQ(states.Saved(), (std::vector<int>{2, 2, 1}));
  EXPECT_EQ(Sz(0, u"EEE"), SzBytes(longText));
  EXPECT_EQ(Sz(0, u"*RSS"), SzBytes(u"0"));
}

}  // namespace
