// The driver-key settings of member adapters and the team's offload values.
#include <gtest/gtest.h>

#include "api/lanoric.h"
#include "config/config_fixture.h"
#include "config/member_settings.h"
#include "sim/text.h"

namespace {

using config_testing::ConfigTest;
using config_testing::GuidOf;
using config_testing::Utf16Bytes;
using testing_support::DefaultAdapters;

// These tests pin what the library writes to the simulated registry: text settings in an adapter's
// driver key, and the offload values written to and deleted from an already open key. Each test
// installs a simulated machine, calls the exports, and then reads the registry model or the trace.
// The offload tests take their input from the global lanoric::State() bytes and switches, so those
// must be set before RegOffloadSetValue runs. Where writes are counted, a trace mark is taken
// first so that set-up does not count.
class MemberSettingsTest : public ConfigTest {
 protected:
  std::u16string Guid(size_t index) { return Adapter(index).guid; }
  // The terminator is added on purpose: the stored bytes are compared whole, so a value written
  // without its closing zero unit would not match.
  std::vector<uint8_t> Sz(std::u16string_view text) { return Utf16Bytes(std::u16string(text) + u'\0'); }
};

struct AddressRow {
  std::array<uint16_t, 6> fields;
  const char16_t* text;
};

TEST_F(MemberSettingsTest, NetworkAddressIsTwelveLowerCaseDigits) {
  // The first two rows check zero padding and lower case. The last one carries bits above the low
  // byte: 0x1FF gives ff, 0xFF00 and 0x100 give 00, 0x0F gives 0f, 0x8000 gives 00 and 0x7FFF
  // gives ff.
  const AddressRow rows[] = {
      {{0x02, 0x1A, 0x2B, 0x12, 0xAB, 0x05}, u"021a2b12ab05"},
      {{0x00, 0xE0, 0x4C, 0x12, 0xAB, 0xCD}, u"00e04c12abcd"},
      // Only the byte value of each field counts.
      {{0x1FF, 0xFF00, 0x100, 0x0F, 0x8000, 0x7FFF}, u"ff00000f00ff"},
  };
  // Installed once for the whole table, so from the second row on the call has to replace an
  // address that is already there.
  Install(sim::DefaultScenario());
  for (const AddressRow& row : rows) {
    NetworkAddressRecord address{};
    for (size_t i = 0; i < 6; ++i) address.Byte[i] = row.fields[i];
    EXPECT_EQ(RegAddPhyAddress(GuidOf(Guid(DefaultAdapters::kPcieRevA)), &address), 1);
    const sim::Registry::Value* value = Value(DriverKeyOf(Guid(DefaultAdapters::kPcieRevA)), u"NetworkAddress");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->type, os::REG_SZ);
    // Twelve digits and the terminator are 13 units of two bytes each, which makes 26.
    EXPECT_EQ(value->data.size(), 26u);
    EXPECT_EQ(value->data, Sz(row.text));
  }
  EXPECT_EQ(Value(DriverKeyOf(Guid(DefaultAdapters::kPcieRevB)), u"NetworkAddress"), nullptr) << "only that adapter";
  // The result is 0 whether or not there was a value to delete, so only the lookup that follows
  // shows that the value is gone.
  EXPECT_EQ(RegDelPhyAddress(GuidOf(Guid(DefaultAdapters::kPcieRevA))), 0);
  EXPECT_EQ(Value(DriverKeyOf(Guid(DefaultAdapters::kPcieRevA)), u"NetworkAddress"), nullptr);
  EXPECT_EQ(RegDelPhyAddress(GuidOf(Guid(DefaultAdapters::kPcieRevA))), 0) << "nothing left to delete";
}

TEST_F(MemberSettingsTest, TextSettingsAreWrittenAsGivenIntoEveryMatchingAdapter) {
  Install(sim::DefaultScenario());
  const std::u16string guid = Guid(DefaultAdapters::kUsb);
  EXPECT_EQ(RegPhyPowerDownPll(GuidOf(guid), u"0"), 1);
  EXPECT_EQ(RegHeaderDataSplit(GuidOf(guid), u"1"), 1);
  EXPECT_EQ(Value(DriverKeyOf(guid), u"PowerDownPll")->data, Sz(u"0"));
  // The asterisk is part of the value name, not a wildcard.
  EXPECT_EQ(Value(DriverKeyOf(guid), u"*HeaderDataSplit")->data, Sz(u"1"));
  EXPECT_EQ(Value(DriverKeyOf(guid), u"*HeaderDataSplit")->type, os::REG_SZ);
  // A GUID of no present adapter changes nothing and still answers 1.
  const size_t mark = TraceMark();
  EXPECT_EQ(RegPhyPowerDownPll(GuidOf(u"{00000000-0000-0000-0000-000000000001}"), u"1"), 1);
  // The answer 1 is the same as for a matching adapter, so the trace is searched for registry
  // writes to show that nothing was touched.
  for (const sim::TraceEvent& e : EventsSince(mark)) EXPECT_NE(e.kind, "registry_write") << e.text;
}

class OffloadValuesTest : public MemberSettingsTest {
 protected:
  void SetUp() override {
    MemberSettingsTest::SetUp();
    Install(sim::DefaultScenario());
    key_ = u"SYSTEM\\CurrentControlSet\\Services\\KWTEAMPT640\\Parameters\\Adapters\\Scratch";
    // Created straight in the model, because RegOpenKeyExW opens only a key that exists.
    machine().Registry().Create(key_);
    ASSERT_EQ(os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, key_.c_str(), 0, os::KEY_ALL_ACCESS, &open_), 0);
  }
  void TearDown() override {
    // Closed before the base class tears down, the reverse of the order in SetUp.
    os::RegCloseKey(open_);
    MemberSettingsTest::TearDown();
  }
  // The offset counts bytes from the start of teamOffload. Copying raw bytes lets a test fill one
  // word without knowing the record's layout.
  void Word(size_t offset, uint32_t value) { std::memcpy(lanoric::State().teamOffload + offset, &value, 4); }
  std::vector<std::string> WrittenSince(size_t mark) {
    std::vector<std::string> names;
    for (const sim::TraceEvent& e : EventsSince(mark)) {
      // Keeps the part after the last backslash. Without a backslash rfind gives npos, npos + 1
      // wraps to 0, and the whole text is kept.
      if (e.kind == "registry_write") names.push_back(e.text.substr(e.text.rfind('\\') + 1));
    }
    return names;
  }
  uint32_t Dword(const char16_t* name) {
    const sim::Registry::Value* value = Value(key_, name);
    // An absent value and one that is not four bytes long both read as 0xFFFFFFFF, which no test
    // here expects, so either one fails the comparison.
    if (value == nullptr || value->data.size() != 4) return 0xFFFFFFFF;
    uint32_t result = 0;
    std::memcpy(&result, value->data.data(), 4);
    return result;
  }
  std::u16string key_;
  os::HKEY open_ = nullptr;
};

TEST_F(OffloadValuesTest, EverySwitchOnWritesSeventyFiveValuesInOrder) {
  lanoric::State().ipsecV1Switch = 1;
  lanoric::State().ipsecV2Switch = 1;
  lanoric::State().rssSwitch = 1;
  Word(4, 0x11);
  // The word is 0x393. Neighbouring two-bit fields differ, so reading one field too far would show
  // up in the values checked below.
  Word(8, 0b11'10'01'00'11);  // IPv4Transmit fields 3, 0, 1, 2, 3 from bit 0 up
  // With all sixteen bits set, the 3 expected for TripleDes shows that the field is cut to its own
  // two bits.
  Word(76, 0xFFFF);
  lanoric::State().teamOffload[126] = 0x7E;
  Word(140, 0xA0B0C0D0);
  std::memcpy(lanoric::State().teamRss + 12, "\x04\x00\x00\x00", 4);
  const size_t mark = TraceMark();
  EXPECT_EQ(RegOffloadSetValue(open_), 1);
  const std::vector<std::string> names = WrittenSince(mark);
  // The indices below add up to this: 35 values before IPsecV1, 19 from IPsecV1 on, 17 from
  // IPsecV2 on and 4 from RSS on, each group counting its own switch.
  ASSERT_EQ(names.size(), 75u);
  EXPECT_EQ(lanoric::OffloadValueCount(), 75u);
  EXPECT_EQ(names.front(), "IPv4Transmit.Encapsulation");
  EXPECT_EQ(names[34], "LsoV2.IPv6.TcpOptionsSupported");
  EXPECT_EQ(names[35], "IPsecV1");
  EXPECT_EQ(names[54], "IPsecV2");
  EXPECT_EQ(names[71], "RSS");
  EXPECT_EQ(names.back(), "RSS.NumberOfReceiveQueues");
  EXPECT_EQ(Dword(u"IPv4Transmit.Encapsulation"), 0x11u);
  EXPECT_EQ(Dword(u"IPv4Transmit.IpOptionsSupported"), 3u);
  EXPECT_EQ(Dword(u"IPv4Transmit.TcpOptionsSupported"), 0u);
  EXPECT_EQ(Dword(u"IPv4Transmit.TcpChecksum"), 1u);
  EXPECT_EQ(Dword(u"IPv4Transmit.UdpChecksum"), 2u);
  EXPECT_EQ(Dword(u"IPv4Transmit.IpChecksum"), 3u);
  EXPECT_EQ(Dword(u"IPsecV1.IPv4ESP.TripleDes"), 3u);
  EXPECT_EQ(Dword(u"IPsecV2.ExtendedSequenceNumbers"), 0x7Eu);
  EXPECT_EQ(Dword(u"IPsecV2.SaOffloadCapacity"), 0xA0B0C0D0u);
  EXPECT_EQ(Dword(u"RSS.NumberOfReceiveQueues"), 4u);
  EXPECT_EQ(Dword(u"IPsecV1"), 1u);
  EXPECT_EQ(Value(key_, u"RSS")->type, os::REG_DWORD);
}

TEST_F(OffloadValuesTest, AGroupWhoseSwitchIsOffWritesOnlyItsSwitch) {
  lanoric::State().ipsecV1Switch = 0;
  lanoric::State().ipsecV2Switch = 1;
  lanoric::State().rssSwitch = 0;
  const size_t mark = TraceMark();
  ASSERT_EQ(RegOffloadSetValue(open_), 1);
  // The 35 values in front have no switch, the three switches are written even when 0, and IPsecV2
  // adds its 16 members: 54 in all.
  EXPECT_EQ(WrittenSince(mark).size(), 35u + 3u + 16u);
  EXPECT_EQ(Dword(u"IPsecV1"), 0u);
  EXPECT_EQ(Value(key_, u"IPsecV1.Supported.Encapsulation"), nullptr);
  EXPECT_EQ(Value(key_, u"RSS.CapabilitiesFlags"), nullptr);
  EXPECT_NE(Value(key_, u"IPsecV2.Encapsulation"), nullptr);
}

TEST_F(OffloadValuesTest, DeletingFollowsTheSwitchValuesTheKeyHolds) {
  lanoric::State().ipsecV1Switch = 1;
  lanoric::State().ipsecV2Switch = 1;
  lanoric::State().rssSwitch = 1;
  ASSERT_EQ(RegOffloadSetValue(open_), 1);
  // Someone turned the RSS switch off meanwhile: its group stays behind.
  machine().Registry().SetDword(key_, u"RSS", 0);
  // The state still says RSS is on, but the key now says 0, and the key decides. The three RSS
  // members stay while the RSS switch value itself is deleted with the rest.
  EXPECT_EQ(RegOffloadDeleteValue(open_), 1);
  sim::Registry::Key* key = machine().Registry().Find(key_);
  ASSERT_NE(key, nullptr);
  std::vector<std::string> left;
  for (const sim::Registry::Value& value : key->values) left.push_back(sim::Utf16ToUtf8(value.name));
  EXPECT_EQ(left, (std::vector<std::string>{"RSS.CapabilitiesFlags", "RSS.NumberOfInterruptMessages",
                                            "RSS.NumberOfReceiveQueues"}));
}

}  // namespace
