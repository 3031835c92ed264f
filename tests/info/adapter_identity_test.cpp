// Reading the current adapter's PnP instance identifier from its connection
// key.
#include <gtest/gtest.h>

#include <vector>

#include "info/adapter_identity.h"
#include "support/machine_fixture.h"

namespace {

using testing_support::MachineTest;

std::u16string ConnectionKey(const std::u16string& guid) {
  return u"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\" + guid +
         u"\\Connection";
}

TEST_F(MachineTest, PnpInstanceIdIsReadWhole) {
  Install(sim::DefaultScenario());
  OpenAndList();
  ASSERT_EQ(API_SetCurrAdaptIdx(1), 1);
  const std::u16string& expected = machine().GetScenario().adapters[1].pnpInstanceId;
  std::vector<LanoricWChar> id(120, 0xCCCC);
  ASSERT_EQ(API_GetPnpInstanceID_W(id.data()), 1);
  EXPECT_EQ(std::u16string(id.data()), expected);
  EXPECT_EQ(id[expected.size() + 1], 0xCCCC) << "nothing past the terminator";
  EXPECT_EQ(lanoric::CurrentConnectionKeyPath(), ConnectionKey(machine().GetScenario().adapters[1].guid));
}

TEST_F(MachineTest, PnpInstanceIdNeedsASelectionAndTheValue) {
  Install(sim::DefaultScenario());
  std::vector<LanoricWChar> id(8, 0xCCCC);
  EXPECT_EQ(API_GetPnpInstanceID_W(id.data()), 0) << "nothing selected";
  EXPECT_EQ(id[0], 0xCCCC);
  OpenAndList();
  machine().Registry().DeleteValue(ConnectionKey(machine().GetScenario().adapters[0].guid), u"PnpInstanceID");
  EXPECT_EQ(API_GetPnpInstanceID_W(id.data()), 0);
  EXPECT_EQ(id[0], 0xCCCC);
  EXPECT_EQ(API_GetPnpInstanceID_W(nullptr), 0);
  // The team entry has no device name, so no connection key either.
  ASSERT_EQ(API_SetCurrAdaptIdx(5), 2);
  EXPECT_EQ(lanoric::CurrentConnectionKeyPath(), u"");
  EXPECT_EQ(API_GetPnpInstanceID_W(id.data()), 0);
  EXPECT_EQ(id[0], 0xCCCC);
}

// The caller's buffer is the header's 100 units: an identifier fits with its
// terminator up to 99 characters; a longer one is refused with an empty
// string, and nothing is written past the 100 units.
TEST_F(MachineTest, PnpInstanceIdStaysInsideTheDocumentedBuffer) {
  Install(sim::DefaultScenario());
  OpenAndList();
  struct Case {
    size_t length;
    int result;
  };
  for (const Case& c : {Case{60, 1}, Case{99, 1}, Case{100, 0}, Case{200, 0}}) {
    SCOPED_TRACE(c.length);
    std::u16string value = u"ROOT\\NET\\" + std::u16string(c.length - 9, u'7');
    ASSERT_EQ(value.size(), c.length);
    machine().Registry().SetString(ConnectionKey(machine().GetScenario().adapters[0].guid), u"PnpInstanceID", value);
    std::vector<LanoricWChar> id(LANORIC_PNP_INSTANCE_ID_CHARS + 40, 0xCCCC);
    EXPECT_EQ(API_GetPnpInstanceID_W(id.data()), c.result);
    EXPECT_EQ(std::u16string(id.data()), c.result == 1 ? value : u"");
    for (size_t i = LANORIC_PNP_INSTANCE_ID_CHARS; i < id.size(); ++i) ASSERT_EQ(id[i], 0xCCCC) << "unit " << i;
  }
}

TEST_F(MachineTest, UnterminatedValueIsReadAsStored) {
  Install(sim::DefaultScenario());
  OpenAndList();
  std::vector<uint8_t> bytes;
  for (char16_t unit : std::u16string(u"USB\\VID_4A4E&PID_0001\\0123456789ABCDEF0123")) {
    bytes.push_back(uint8_t(unit));
    bytes.push_back(uint8_t(unit >> 8));
  }
  machine().Registry().SetValue(ConnectionKey(machine().GetScenario().adapters[0].guid), u"PnpInstanceID", 1, bytes);
  std::vector<LanoricWChar> id(80, 0xCCCC);
  ASSERT_EQ(API_GetPnpInstanceID_W(id.data()), 1);
  EXPECT_EQ(std::u16string(id.data()), u"USB\\VID_4A4E&PID_0001\\0123456789ABCDEF0123");
}

}  // namespace
