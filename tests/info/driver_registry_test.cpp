// The current adapter's driver key found through SetupAPI, the facts read
// from it, the subkeys handed out, and the driver's source file from its INF.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "info/driver_registry.h"
#include "info/ipv4_text.h"
#include "platform/platform.h"
#include "sim/device_inventory.h"
#include "sim/text.h"
#include "support/machine_fixture.h"
#include "util/process_state.h"

namespace {

using testing_support::MachineTest;

// Exercises the exported driver-key functions against a simulated machine whose registry, device
// list and INF files a test can alter. A typical test installs a scenario, lists the adapters,
// selects one, then edits the registry or inventory and calls the exports, so what it expects has
// to come from a fresh read. Output buffers are filled with 0xCC beforehand, which tells a field
// left alone from one that was cleared, and handle counts taken around a call show whether it
// closed what it opened. The DHCP test checks the simulated machine itself, and the IPv4 test
// needs no machine at all.
constexpr char16_t kClassRoot[] = u"SYSTEM\\CurrentControlSet\\Control\\Class\\";
// Two 0xCC fill bytes seen as one 16-bit unit, so a filled buffer can be checked unit by unit.
constexpr uint16_t kGuard = 0xCCCC;

// Reads up to the first zero unit, so the text must be terminated; on a field that still holds the
// 0xCC fill it would run on past the end.
std::u16string Wide(const LanoricWChar* text) { return std::u16string(reinterpret_cast<const char16_t*>(text)); }

// An adapter index serves both as the number given to API_SetCurrAdaptIdx and as the position in
// the scenario's adapter list; the expectations rely on the two agreeing for adapters 0 to 4.
class DriverRegistryTest : public MachineTest {
 protected:
  // The default machine with adapter `index` selected.
  void SelectOnDefault(int index, const std::function<void(sim::Scenario&)>& edit = nullptr) {
    sim::Scenario scenario = sim::DefaultScenario();
    // The edit has to come before Install, because the machine is built from this local scenario
    // and the adapters are listed right after.
    if (edit) edit(scenario);
    Install(scenario);
    OpenAndList();
    // A failed ASSERT returns from this helper only, so the calling test would still run its
    // remaining lines.
    ASSERT_EQ(API_SetCurrAdaptIdx(index), 1);
  }
  std::u16string DriverKeyOf(size_t adapter) {
    return kClassRoot + machine().GetScenario().adapters[adapter].driverKey;
  }
  // The reference reaches into the installed machine's scenario; copy whatever has to outlive
  // another Install.
  const sim::AdapterSpec& Adapter(size_t index) { return machine().GetScenario().adapters[index]; }
  size_t OpenHandles() { return machine().OpenHandleCount(); }

  // A machine on which the current adapter's driver key cannot be found.
  void Arrange(const std::string& situation) {
    sim::Scenario scenario = sim::DefaultScenario();
    // Hiding belongs to the scenario and so is set before Install, while the other situations
    // change state once the adapters are listed.
    if (situation == "device hidden from the device manager") scenario.adapters[0].hiddenInDeviceManager = true;
    Install(scenario);
    if (situation == "nothing selected") return;
    OpenAndList();
    if (situation == "empty GUID") {
      const std::u16string name = u"\\DEVICE\\\n";
      std::copy(name.begin(), name.end(), lanoric::State().adapterTable.deviceNames[0]);
      // The copy moves just the 9 units of the name, so the zero goes in at index 9; without it
      // the rest of the earlier device name would follow.
      lanoric::State().adapterTable.deviceNames[0][name.size()] = 0;
      // Sets the index directly, so the altered name is used without another selection call.
      lanoric::State().adapterTable.currentIndex = 0;
    } else if (situation == "team entry") {
      // Selecting the team entry succeeds, with 2 in place of 1, so a zero from a reader
      // afterwards is not due to a refused selection.
      ASSERT_EQ(API_SetCurrAdaptIdx(5), 2);
    } else if (situation == "GUID no device has") {
      // The device stays visible and keeps its driver key; only the GUID stored there stops
      // matching the listed one.
      machine().Registry().SetString(DriverKeyOf(0), u"NetCfgInstanceId", u"{00000000-0000-0000-0000-000000000000}");
    }
  }
};

// ----------------------------------------------------------- driver facts

TEST_F(DriverRegistryTest, DriverInfoOfEveryAdapterComesFromItsOwnDriverKey) {
  Install(sim::DefaultScenario());
  OpenAndList();
  // In adapter order. Adapters 0 and 1 share a file name, so it is the INF name that tells their
  // keys apart.
  const char16_t* firstFiles[] = {u"kwne64.sys", u"kwne64.sys", u"kwnu64.sys", u"kwnteammp.sys", u"kwnvlanmp.sys"};
  for (int index = 0; index < 5; ++index) {
    SCOPED_TRACE(index);
    ASSERT_EQ(API_SetCurrAdaptIdx(index), 1);
    // Counted after the selection, so handles that listing and selecting keep open do not enter
    // the comparison.
    const size_t handles = OpenHandles();
    auto info = std::make_unique<DriverInfo>();
    // With no zero left in the struct, a string comparison below can pass only if the call wrote
    // the terminator too.
    std::memset(info.get(), 0xCC, sizeof *info);
    ASSERT_EQ(API_GetDriverInfo_W(info.get()), 1);
    EXPECT_EQ(Wide(info->DriverDesc), Adapter(index).description);
    EXPECT_EQ(Wide(info->DriverVersion), u"10.38.1119.2019");
    EXPECT_EQ(Wide(info->ProviderName), u"Norvane");
    EXPECT_EQ(Wide(info->DriverDate), u"11-19-2019");
    // Adapter 0 has oem7.inf and adapter 4 has oem11.inf, so a fact taken from a neighbour's key
    // would show up here.
    EXPECT_EQ(Wide(info->InfPath), u"oem" + sim::Utf8ToUtf16(std::to_string(7 + index)) + u".inf");
    EXPECT_EQ(Wide(info->SourceFile), firstFiles[index]);
    // The source field is cleared whole before the name goes in.
    EXPECT_EQ(info->SourceFile[LANORIC_DRIVER_INFO_CHARS - 1], 0);
    EXPECT_EQ(OpenHandles(), handles) << "every key, list and INF is closed";
  }
}

TEST_F(DriverRegistryTest, SourceFileIsTheThirdLineOnXpAndServer2003Only) {
  struct Case {
    const char* os;
    std::vector<std::u16string> files;
    const char16_t* expected;
  };
  // Three different names reveal which line was picked: a.sys is the first, c.sys the third.
  const std::vector<std::u16string> three = {u"a.sys", u"b.sys", u"c.sys"};
  const Case cases[] = {
      {"win10", three, u"a.sys"}, {"win7", three, u"a.sys"},          {"vista", three, u"a.sys"},
      {"xp", three, u"c.sys"},    {"2003", three, u"c.sys"},
      // XP without a third line has no file to report.
      {"xp", {u"a.sys", u"b.sys"}, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.os);
    SelectOnDefault(0, [&](sim::Scenario& scenario) {
      ASSERT_TRUE(sim::ApplyWindowsRelease(c.os, &scenario.os));
      // The lambda runs inside SelectOnDefault, within this pass of the loop, so capturing the
      // case by reference is sound.
      scenario.adapters[0].driverFiles = c.files;
    });
    DriverInfo info;
    std::memset(&info, 0xCC, sizeof info);
    ASSERT_EQ(API_GetDriverInfo_W(&info), 1);
    // In the two-file XP case the expected text is empty, which holds only if the call cleared the
    // field, since the fill contains no zero.
    EXPECT_EQ(Wide(info.SourceFile), c.expected);
    DriverInfoA narrow;
    std::memset(&narrow, 0xCC, sizeof narrow);
    ASSERT_EQ(API_GetDriverInfo_A(&narrow), 1);
    EXPECT_EQ(std::string(narrow.SourceFile), sim::Utf16ToUtf8(c.expected));
  }
}

TEST_F(DriverRegistryTest, NarrowDriverInfoHasTheSameFacts) {
  // Adapter 2 has an INF name and a source file of its own, so facts read from adapter 0 would
  // fail the checks.
  SelectOnDefault(2);
  DriverInfoA info;
  std::memset(&info, 0xCC, sizeof info);
  ASSERT_EQ(API_GetDriverInfo_A(&info), 1);
  EXPECT_EQ(std::string(info.DriverDesc), "Norvane USB GbE Family Controller");
  EXPECT_EQ(std::string(info.DriverVersion), "10.38.1119.2019");
  EXPECT_EQ(std::string(info.ProviderName), "Norvane");
  EXPECT_EQ(std::string(info.DriverDate), "11-19-2019");
  EXPECT_EQ(std::string(info.InfPath), "oem9.inf");
  EXPECT_EQ(std::string(info.SourceFile), "kwnu64.sys");
}

// What the INF gives: a missing INF leaves the source field as the caller
// set it, an INF without the section or with an unusable line clears it.
TEST_F(DriverRegistryTest, SourceFileFromInfsThatGiveNone) {
  struct Case {
    const char* what;
    const char* text;  // nullptr: the INF is not there
    // True: each unit of SourceFile must be zero afterwards. False: each must still hold the fill.
    bool cleared;
  };
  const Case cases[] = {
      {"missing INF", nullptr, false},
      {"no section", "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Net\r\n", true},
      {"empty section", "[Version]\r\nSignature=\"$Windows NT$\"\r\n[SourceDisksFiles]\r\n", true},
      {"name too long for the field",
       "[Version]\r\nSignature=\"$Windows NT$\"\r\n[SourceDisksFiles]\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SelectOnDefault(0);
    const std::u16string inf = u"oem7.inf";
    // Removed in each case, so an added text replaces the default INF of adapter 0 and a null text
    // leaves the name without a file.
    machine().Inventory().RemoveInfFile(inf);
    if (c.text != nullptr) {
      std::string text = c.text;
      // The text ends inside [SourceDisksFiles], so the appended line lands in that section. Its
      // file name has 260 + 4 = 264 characters.
      if (std::string(c.what).find("too long") != std::string::npos) text += std::string(260, 'k') + ".sys=1\r\n";
      machine().Inventory().AddInfFile(inf, text);
    }
    DriverInfo info;
    std::memset(&info, 0xCC, sizeof info);
    ASSERT_EQ(API_GetDriverInfo_W(&info), 1);
    // The path comes from the registry value, so it is reported even when the INF it names is
    // gone.
    EXPECT_EQ(Wide(info.InfPath), inf);
    if (c.cleared) {
      for (LanoricWChar unit : info.SourceFile) ASSERT_EQ(unit, 0);
    } else {
      for (LanoricWChar unit : info.SourceFile) ASSERT_EQ(unit, kGuard);
    }
  }
}

// Each read offers 518 bytes: a value of 259 units fits only without a
// terminator; longer ones leave the field alone. Nothing is written past a
// field.
TEST_F(DriverRegistryTest, DriverFactsAreBoundedToTheirFields) {
  struct Case {
    size_t units;
    bool terminated;
    bool read;
  };
  // In bytes: 258 units and a terminator are 259 * 2 = 518 and fit; 259 units alone are 518 too;
  // 259 with a terminator are 520 and do not fit; 400 with one are 802.
  const Case cases[] = {{258, true, true}, {259, false, true}, {259, true, false}, {400, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.units << (c.terminated ? " terminated" : " unterminated"));
    SelectOnDefault(0);
    const std::u16string text(c.units, u'd');
    std::vector<uint8_t> bytes;
    for (char16_t unit : text) {
      // Low byte first, as a registry string is stored. Raw bytes make it possible to store a
      // value with no terminator.
      bytes.push_back(uint8_t(unit));
      bytes.push_back(uint8_t(unit >> 8));
    }
    if (c.terminated) bytes.insert(bytes.end(), {0, 0});
    machine().Registry().SetValue(DriverKeyOf(0), u"DriverDesc", os::REG_SZ, bytes);
    DriverInfo info;
    std::memset(&info, 0xCC, sizeof info);
    ASSERT_EQ(API_GetDriverInfo_W(&info), 1);
    if (c.read) {
      // For 259 unterminated units this also needs a zero right after the text, which the call
      // must have supplied because the struct was filled with 0xCC.
      EXPECT_EQ(Wide(info.DriverDesc), text);
    } else {
      for (LanoricWChar unit : info.DriverDesc) ASSERT_EQ(unit, kGuard);
    }
    EXPECT_EQ(Wide(info.DriverVersion), u"10.38.1119.2019") << "the next field is intact";
  }
}

TEST_F(DriverRegistryTest, MissingDriverFactLeavesItsFieldAlone) {
  SelectOnDefault(1);
  // Deleted after the selection, so the expectations hold only if the call reads the registry at
  // that moment rather than facts kept from selecting.
  machine().Registry().DeleteValue(DriverKeyOf(1), u"ProviderName");
  machine().Registry().DeleteValue(DriverKeyOf(1), u"InfPath");
  DriverInfo info;
  std::memset(&info, 0xCC, sizeof info);
  ASSERT_EQ(API_GetDriverInfo_W(&info), 1);
  // A missing value does not end the call: the other facts are still delivered and the result
  // stays 1.
  EXPECT_EQ(Wide(info.DriverDesc), Adapter(1).description);
  for (LanoricWChar unit : info.ProviderName) ASSERT_EQ(unit, kGuard);
  // Without a path read now, no INF is opened and the source field stays.
  for (LanoricWChar unit : info.InfPath) ASSERT_EQ(unit, kGuard);
  for (LanoricWChar unit : info.SourceFile) ASSERT_EQ(unit, kGuard);
}

// ------------------------------------------------------- finding the key

// Every export of the driver key, with what it leaves when it finds nothing.
struct Reader {
  const char* name;
  // Refills the shared buffers, then makes the call, so each call starts from known contents.
  std::function<int()> call;
  // Meaningful only straight after this reader's own call, since the next reader's call fills the
  // buffers again.
  std::function<bool()> untouched;
};

// The buffers are static because the returned functions outlive this call. All readers share them,
// so call and untouched must be used as a pair before moving on to the next reader.
std::vector<Reader> Readers() {
  static DriverInfo info;
  static DriverInfoA infoA;
  // The eight extra units lie beyond the documented size, so comparing the whole array also
  // catches a write past the end.
  static LanoricWChar id[LANORIC_DRIVER_VALUE_CHARS + 8];
  static LanoricRegKey key;
  auto fill = [] {
    std::memset(&info, 0xCC, sizeof info);
    std::memset(&infoA, 0xCC, sizeof infoA);
    std::memset(id, 0xCC, sizeof id);
    // A marker to compare with, not an open key; it must not be closed or passed to a registry
    // call.
    key = reinterpret_cast<LanoricRegKey>(0x5A5A);
  };
  auto bytesAre = [](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) {
      if (b[i] != 0xCC) return false;
    }
    return true;
  };
  return {
      {"API_GetDriverInfo_W", [=] { fill(); return API_GetDriverInfo_W(&info); },
       [=] { return bytesAre(&info, sizeof info); }},
      {"API_GetDriverInfo_A", [=] { fill(); return API_GetDriverInfo_A(&infoA); },
       [=] { return bytesAre(&infoA, sizeof infoA); }},
      {"API_GetRegHKey_W", [=] { fill(); return API_GetRegHKey_W(&key, u"Ndi", 0); },
       [] { return key == reinterpret_cast<LanoricRegKey>(0x5A5A); }},
      {"API_GetRegHKey_A", [=] { fill(); return API_GetRegHKey_A(&key, "Ndi", 0); },
       [] { return key == reinterpret_cast<LanoricRegKey>(0x5A5A); }},
      {"API_GetDeviceInstanceID", [=] { fill(); return API_GetDeviceInstanceID(id); },
       [=] { return bytesAre(id, sizeof id); }},
      {"API_GetComponentID", [=] { fill(); return API_GetComponentID(id); }, [=] { return bytesAre(id, sizeof id); }},
  };
}

TEST_F(DriverRegistryTest, NothingMatchedReturnsZeroAndWritesNothing) {
  const char* situations[] = {
      "nothing selected",
      // An empty GUID is a prefix of every device's.
      "empty GUID",
      "team entry",
      "GUID no device has",
      "device hidden from the device manager",
  };
  for (const char* situation : situations) {
    for (const Reader& reader : Readers()) {
      SCOPED_TRACE(testing::Message() << situation << ": " << reader.name);
      // Arranged anew for each reader, so no reader depends on what an earlier one did.
      Arrange(situation);
      // With this subkey in place, the two key exports would succeed if adapter 0 were matched.
      // Their zero therefore comes from the device search and not from a missing subkey.
      machine().Registry().Create(DriverKeyOf(0) + u"\\Ndi");
      const size_t handles = OpenHandles();
      EXPECT_EQ(reader.call(), 0);
      EXPECT_TRUE(reader.untouched());
      EXPECT_EQ(OpenHandles(), handles);
    }
  }
}

TEST_F(DriverRegistryTest, NullPointersAreRefused) {
  // An adapter with a findable key is selected, so the null argument is the one reason left for a
  // zero.
  SelectOnDefault(0);
  LanoricRegKey key = nullptr;
  EXPECT_EQ(API_GetDriverInfo_W(nullptr), 0);
  EXPECT_EQ(API_GetDriverInfo_A(nullptr), 0);
  EXPECT_EQ(API_GetRegHKey_W(nullptr, u"Ndi", 0), 0);
  EXPECT_EQ(API_GetRegHKey_W(&key, nullptr, 0), 0);
  EXPECT_EQ(API_GetRegHKey_A(nullptr, "Ndi", 1), 0);
  EXPECT_EQ(API_GetRegHKey_A(&key, nullptr, 1), 0);
  EXPECT_EQ(API_GetDeviceInstanceID(nullptr), 0);
  EXPECT_EQ(API_GetComponentID(nullptr), 0);
  // Two of the calls had a valid place for the key but no subkey name; they must not have written
  // to it.
  EXPECT_EQ(key, nullptr);
}

// Hidden devices are passed over, and the first visible match wins: a
// hidden device that claims the same instance GUID does not answer for it.
TEST_F(DriverRegistryTest, TheFirstVisibleMatchingDeviceAnswers) {
  for (bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "first device hidden" : "first device visible");
    SelectOnDefault(1, [&](sim::Scenario& scenario) { scenario.adapters[0].hiddenInDeviceManager = hidden; });
    // Now two devices carry adapter 1's GUID. With both visible, adapter 0 answers although
    // adapter 1 is selected; with adapter 0 hidden, the search reaches adapter 1.
    machine().Registry().SetString(DriverKeyOf(0), u"NetCfgInstanceId", Adapter(1).guid);
    LanoricWChar id[LANORIC_DRIVER_VALUE_CHARS];
    ASSERT_EQ(API_GetDeviceInstanceID(id), 1);
    EXPECT_EQ(Wide(id), Adapter(hidden ? 1 : 0).pnpInstanceId);
  }
}

// The comparison covers the GUID's length, letter case exact.
TEST_F(DriverRegistryTest, InstanceGuidIsComparedOverTheGuidWithItsLetterCase) {
  struct Case {
    const char* what;
    std::u16string stored;  // the value of adapter 0's NetCfgInstanceId
    bool found;
  };
  Install(sim::DefaultScenario());
  // A copy, because SelectOnDefault installs another machine in each pass below.
  const std::u16string guid = Adapter(0).guid;
  std::u16string lower = guid;
  for (char16_t& unit : lower) {
    // Adding 32 turns A (0x41) into a (0x61); digits, hyphens and braces stay. The default GUID
    // needs at least one capital letter, or the lower-case text would equal it and the case would
    // expect the wrong result.
    if (unit >= u'A' && unit <= u'F') unit = static_cast<char16_t>(unit + 32);
  }
  // The added "-old" lies beyond the compared length and does not count. The shortened value lacks
  // the last unit of the GUID, so the comparison fails there.
  const Case cases[] = {
      {"equal", guid, true},
      {"longer value", guid + u"-old", true},
      {"lower case", lower, false},
      {"cut short", guid.substr(0, guid.size() - 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SelectOnDefault(0);
    machine().Registry().SetString(DriverKeyOf(0), u"NetCfgInstanceId", c.stored);
    LanoricWChar id[LANORIC_DRIVER_VALUE_CHARS];
    EXPECT_EQ(API_GetComponentID(id), c.found ? 1 : 0);
  }
}

// A device whose instance GUID cannot be read shows "Open fail" and the
// search goes on to the next one.
TEST_F(DriverRegistryTest, UnreadableInstanceGuidShowsOpenFailAndTheSearchGoesOn) {
  SelectOnDefault(1);
  // Adapter 0 comes ahead of the selected adapter 1, so the search meets the unreadable device
  // first.
  machine().Registry().DeleteValue(DriverKeyOf(0), u"NetCfgInstanceId");
  LanoricWChar id[LANORIC_DRIVER_VALUE_CHARS];
  ASSERT_EQ(API_GetComponentID(id), 1);
  EXPECT_EQ(Wide(id), u"pci\\ven_7d2e&dev_4a50&subsys_01257d2e");
  // One unreadable device gives one message, and the call still returns adapter 1's id.
  ASSERT_EQ(machine().MessageBoxes().size(), 1u);
  EXPECT_EQ(machine().MessageBoxes()[0].text, u"Open fail");
}

// --------------------------------------------- instance and component ids

TEST_F(DriverRegistryTest, InstanceAndComponentIdsOfTheCurrentDevice) {
  SelectOnDefault(2);
  LanoricWChar id[LANORIC_DRIVER_VALUE_CHARS];
  ASSERT_EQ(API_GetDeviceInstanceID(id), 1);
  EXPECT_EQ(Wide(id), Adapter(2).pnpInstanceId);
  ASSERT_EQ(API_GetComponentID(id), 1);
  EXPECT_EQ(Wide(id), u"usb\\vid_7d2e&pid_4b53");
  machine().Registry().DeleteValue(DriverKeyOf(2), u"ComponentId");
  // The buffer still holds the id from the successful call; without a refill, the check for an
  // untouched buffer would prove nothing.
  std::memset(id, 0xCC, sizeof id);
  EXPECT_EQ(API_GetComponentID(id), 0);
  EXPECT_EQ(id[0], kGuard);
}

// The caller's buffer is 518 bytes: an id fits with its terminator up to
// 258 characters; longer ones are refused and nothing is written.
TEST_F(DriverRegistryTest, IdsStayInsideTheDocumentedBuffer) {
  struct Case {
    size_t units;
    bool terminated;
    int result;
  };
  // The stored size alone does not decide: 259 unterminated units take 518 bytes, as many as 258
  // with a terminator, but leave no room to add one. The call refuses them, whereas
  // API_GetDriverInfo_W accepts the same length.
  const Case cases[] = {{258, true, 1}, {258, false, 1}, {259, false, 0}, {259, true, 0}, {600, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.units << (c.terminated ? " terminated" : " unterminated"));
    SelectOnDefault(0);
    // The prefix counts towards the length: for 258 units it is 4 plus 254 nines.
    const std::u16string text = u"PCI\\" + std::u16string(c.units - 4, u'9');
    std::vector<uint8_t> bytes;
    for (char16_t unit : text) {
      bytes.push_back(uint8_t(unit));
      bytes.push_back(uint8_t(unit >> 8));
    }
    if (c.terminated) bytes.insert(bytes.end(), {0, 0});
    machine().Registry().SetValue(DriverKeyOf(0), u"DeviceInstanceID", os::REG_SZ, bytes);
    std::vector<LanoricWChar> id(LANORIC_DRIVER_VALUE_CHARS + 16, kGuard);
    EXPECT_EQ(API_GetDeviceInstanceID(id.data()), c.result);
    if (c.result == 1) {
      EXPECT_EQ(Wide(id.data()), text);
    } else {
      EXPECT_EQ(id[0], kGuard);
    }
    // Checked after success and refusal alike: the 16 spare units behind the documented size must
    // keep the fill.
    for (size_t i = LANORIC_DRIVER_VALUE_CHARS; i < id.size(); ++i) ASSERT_EQ(id[i], kGuard) << "unit " << i;
  }
}

// ------------------------------------------------------------ subkeys

TEST_F(DriverRegistryTest, SubkeyOpensWithTheAccessAsked) {
  SelectOnDefault(0);
  // Creates the subkey together with a value that the write attempt below can replace.
  machine().Registry().SetString(DriverKeyOf(0) + u"\\Ndi\\Params", u"Probe", u"1");
  // One digit and the terminator, so sizeof passes 4 bytes to the write.
  const char16_t text[] = u"2";
  for (int writable : {0, 1}) {
    for (bool narrow : {false, true}) {
      SCOPED_TRACE(testing::Message() << (narrow ? "A" : "W") << " writable=" << writable);
      const size_t handles = OpenHandles();
      LanoricRegKey key = nullptr;
      ASSERT_EQ(narrow ? API_GetRegHKey_A(&key, "Ndi\\Params", writable) : API_GetRegHKey_W(&key, u"Ndi\\Params", writable),
                1);
      ASSERT_NE(key, nullptr);
      EXPECT_EQ(OpenHandles(), handles + 1) << "only the handed-out key stays open";
      // The return value of the export cannot show the access granted, so a write through the key
      // does: it must be denied for 0 and succeed for 1.
      const os::LSTATUS set =
          os::RegSetValueExW(static_cast<os::HKEY>(key), u"Probe", 0, os::REG_SZ,
                             reinterpret_cast<const os::BYTE*>(text), sizeof text);
      EXPECT_EQ(set, writable ? os::ERROR_SUCCESS : os::ERROR_ACCESS_DENIED);
      // The caller owns the key it was handed and closes it; the count must then be back where it
      // began.
      EXPECT_EQ(os::RegCloseKey(static_cast<os::HKEY>(key)), os::ERROR_SUCCESS);
      EXPECT_EQ(OpenHandles(), handles);
    }
  }
}

TEST_F(DriverRegistryTest, MissingSubkeyReturnsZeroAndLeavesTheHandleAlone) {
  SelectOnDefault(0);
  LanoricRegKey key = reinterpret_cast<LanoricRegKey>(0x5A5A);
  const size_t handles = OpenHandles();
  EXPECT_EQ(API_GetRegHKey_W(&key, u"NoSuchSubkey", 0), 0);
  // Asking for write access must not bring the missing subkey into being.
  EXPECT_EQ(API_GetRegHKey_A(&key, "NoSuchSubkey", 1), 0);
  EXPECT_EQ(key, reinterpret_cast<LanoricRegKey>(0x5A5A));
  EXPECT_EQ(OpenHandles(), handles);
}

// ------------------------------------------------- the machine's facts

TEST_F(DriverRegistryTest, DhcpLeaseAndStaticAddressAreOneFactWithTheIpHelper) {
  // No export is called here. The registry and the IP helper list of the simulated machine must
  // tell the same story, or tests that read one and compare with the other would mislead.
  for (bool dhcp : {false, true}) {
    SCOPED_TRACE(dhcp ? "dhcp" : "static");
    sim::Scenario scenario = sim::DefaultScenario();
    scenario.adapters[1].dhcp = dhcp;
    Install(scenario);
    const std::u16string key =
        u"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\" + Adapter(1).guid;
    const sim::Registry::Value* enable = machine().Registry().GetValue(key, u"EnableDHCP");
    ASSERT_NE(enable, nullptr);
    // The number is stored low byte first, so its first byte alone tells 1 from 0.
    EXPECT_EQ(enable->data[0], dhcp ? 1 : 0);
    const sim::Registry::Value* lease = machine().Registry().GetValue(key, u"DhcpIPAddress");
    const sim::Registry::Value* fixed = machine().Registry().GetValue(key, u"IPAddress");
    ASSERT_NE(fixed, nullptr);
    // Rebuilding the string from c_str() cuts it at the first zero, so stored terminators do not
    // enter the comparison.
    const std::u16string fixedText = sim::Utf16FromBytes(fixed->data.data(), fixed->data.size()).c_str();
    if (dhcp) {
      ASSERT_NE(lease, nullptr);
      EXPECT_EQ(std::u16string(sim::Utf16FromBytes(lease->data.data(), lease->data.size()).c_str()), u"192.0.2.11");
      EXPECT_EQ(fixedText, u"0.0.0.0");
    } else {
      EXPECT_EQ(lease, nullptr);
      EXPECT_EQ(fixedText, u"192.0.2.11");
    }
    // The same address is expected in both passes, whichever registry value holds it.
    EXPECT_EQ(machine().IpAdapters()[1].ipAddress, "192.0.2.11");
  }
}

// --------------------------------------------------------- IPv4 text

TEST(Ipv4TextTest, OnlyAWholeAddressIsTaken) {
  struct Case {
    const char* text;
    bool whole;
    std::array<uint8_t, 4> address;
  };
  // A part has one to three decimal digits and a value up to 255. So 010 is ten, not octal eight,
  // while 0001 is refused for its fourth digit although its value is 1, and 256 is refused for its
  // value.
  const Case cases[] = {
      {"192.0.2.10", true, {192, 0, 2, 10}},
      {"0.0.0.0", true, {0, 0, 0, 0}},
      {"255.255.255.255", true, {255, 255, 255, 255}},
      {"010.1.1.1", true, {10, 1, 1, 1}},
      {"192.0.2", false, {}},
      {"192.0.2.", false, {}},
      {"192.0..10", false, {}},
      {"192.0.2.256", false, {}},
      {"1000.0.2.1", false, {}},
      {"0001.0.0.1", false, {}},
      {"192.0.2.10x", false, {}},
      {"192.0.2.10.7", false, {}},
      {" 192.0.2.10", false, {}},
      {"-1.0.2.10", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = lanoric::ParseIpv4Text(std::string_view(c.text));
    // Stops the test on a mismatch, because the address below may be read only from a result that
    // holds one.
    ASSERT_EQ(parsed.has_value(), c.whole);
    if (c.whole) {
      EXPECT_EQ(*parsed, c.address);
    }
    // Widening char by char is enough because the texts are plain ASCII.
    const std::u16string wide(c.text, c.text + std::strlen(c.text));
    // Compares the optionals themselves, so for a refused text both forms must come back empty.
    EXPECT_EQ(lanoric::ParseIpv4Text(std::u16string_view(wide)), parsed) << "both forms agree";
  }
  // A terminator ends the text, as in a registry string or a fixed field.
  EXPECT_EQ(lanoric::ParseIpv4Text(std::string_view("10.0.0.1\0junk", 13)), (std::array<uint8_t, 4>{10, 0, 0, 1}));
}

}  // namespace
