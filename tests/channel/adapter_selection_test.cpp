// Selecting the current adapter, and the presence and liveness checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "channel/driver_contract.h"
#include "platform/platform.h"
#include "support/machine_fixture.h"

namespace {

namespace dc = driver_contract;
using testing_support::DefaultAdapters;
using testing_support::MachineTest;

// Each test starts on the default machine with the channel open and the list read, which leaves
// adapter 0 selected. Tests that need another machine call Install again and must then open the
// channel themselves.
class SelectionTest : public MachineTest {
 protected:
  void SetUp() override {
    Install(sim::DefaultScenario());
    OpenAndList();
  }
  const sim::AdapterSpec& Adapter(uint32_t index) { return machine().GetScenario().adapters[index]; }
  // The index lives in the table shared by listing and selection, and it can change even when a
  // selection returns 0.
  int32_t Current() { return lanoric::State().adapterTable.currentIndex; }
};

TEST_F(SelectionTest, TeamEntryReturnsTwoWithoutBinding) {
  // Selecting the USB adapter first gives the device kind a value that would visibly change if the
  // team entry were probed.
  ASSERT_EQ(API_SetCurrAdaptIdx(DefaultAdapters::kUsb), 1);
  ASSERT_EQ(lanoric::State().deviceKind, dc::kDeviceKindUsb);
  size_t mark = TraceMark();
  EXPECT_EQ(API_SetCurrAdaptIdx(5), 2);
  EXPECT_EQ(Current(), 5);
  EXPECT_EQ(API_IsPlug(), 1) << "open but not bound";
  // Other requests are allowed here, since only a bind would contradict the return value 2.
  for (const sim::TraceEvent& request : RequestsSince(mark)) EXPECT_NE(request.code, dc::kIoctlOpenAdapter);
  EXPECT_EQ(lanoric::State().deviceKind, dc::kDeviceKindUsb);
}

// Refused before the channel is closed: the binding of the current adapter
// survives and keeps answering.
TEST_F(SelectionTest, IndexesOutsideTheTableAreRefused) {
  // Adapter 1 instead of the default 0, so that falling back to the first entry would be noticed.
  ASSERT_EQ(API_SetCurrAdaptIdx(1), 1);
  // The table has slots 0 to 63, so -1 and 64 are the nearest bad values. The smallest int is
  // written as a subtraction because 2147483648 does not fit in an int.
  for (int index : {-1, 64, 65, -2147483647 - 1, 2147483647}) {
    SCOPED_TRACE(index);
    size_t mark = TraceMark();
    EXPECT_EQ(API_SetCurrAdaptIdx(index), 0);
    EXPECT_EQ(Current(), 1);
    EXPECT_TRUE(RequestsSince(mark).empty());
    EXPECT_EQ(API_IsPlug(), 1);
    uint8_t mac[6] = {};
    uint32_t returned = 0;
    // An address query needs a live binding, so it proves more than the index and the open channel
    // do.
    ASSERT_EQ(API_GetOID(dc::OID_802_3_CURRENT_ADDRESS, mac, 6, &returned), 1);
    EXPECT_EQ(mac[5], Adapter(1).mac[5]) << "still bound to adapter 1";
  }
}

TEST_F(SelectionTest, SlotWithOnlyANewlineSendsAnEmptyBind) {
  // Slot 7 lies past the six listed entries and is written by hand. Stored names end in a newline
  // that is removed before the bind, so this one shrinks to nothing.
  lanoric::State().adapterTable.deviceNames[7][0] = u'\n';
  lanoric::State().adapterTable.deviceNames[7][1] = u'\0';
  size_t mark = TraceMark();
  EXPECT_EQ(API_SetCurrAdaptIdx(7), 0);
  auto requests = RequestsSince(mark);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].code, dc::kIoctlOpenAdapter);
  EXPECT_TRUE(requests[1].input.empty());
  EXPECT_EQ(Current(), 7) << "the index is taken before the bind";
}

TEST_F(SelectionTest, FailedReopenLeavesTheChannelClosedAndKindAlone) {
  ASSERT_EQ(API_SetCurrAdaptIdx(DefaultAdapters::kUsb), 1);
  // Selecting closes the channel and opens it again; this makes the reopen fail. The index and
  // kind then still describe the USB adapter although nothing is open, in contrast to a refused
  // bind, where the new index has already been stored.
  machine().Faults().FailNthCall("CreateFileW", 1, os::ERROR_ACCESS_DENIED);
  EXPECT_EQ(API_SetCurrAdaptIdx(0), 0);
  EXPECT_EQ(API_IsPlug(), 0);
  EXPECT_EQ(lanoric::State().deviceKind, dc::kDeviceKindUsb);
  EXPECT_EQ(Current(), static_cast<int32_t>(DefaultAdapters::kUsb));
}

TEST_F(SelectionTest, ByGuidComparesExactly) {
  std::u16string guid = Adapter(DefaultAdapters::kPcieRevB).guid;
  EXPECT_EQ(API_SetCurrAdaptbyGuid(guid.c_str()), 1);
  EXPECT_EQ(Current(), static_cast<int32_t>(DefaultAdapters::kPcieRevB));
  std::u16string lower = guid;
  // A GUID has no letters beyond F, so this range is enough.
  for (char16_t& c : lower) c = (c >= u'A' && c <= u'F') ? char16_t(c - u'A' + u'a') : c;
  // A GUID made of digits alone would be unchanged, and the check on case below would be empty.
  ASSERT_NE(lower, guid);
  EXPECT_EQ(API_SetCurrAdaptbyGuid(lower.c_str()), 0);
  EXPECT_EQ(API_SetCurrAdaptbyGuid(nullptr), 0);
}

TEST_F(SelectionTest, ByGuidClosesTheChannelWhenListingFails) {
  // Selecting by GUID lists the adapters again first, so a failing binding query stops it before
  // any GUID is compared.
  machine().Faults().FailDriverRequest(dc::kIoctlQueryBinding, 0, 1, os::ERROR_GEN_FAILURE);
  EXPECT_EQ(API_SetCurrAdaptbyGuid(Adapter(0).guid.c_str()), 0);
  EXPECT_EQ(API_IsPlug(), 0);
}

TEST_F(SelectionTest, ByPnpInstanceReadsTheConnectionKey) {
  const sim::AdapterSpec& usb = Adapter(DefaultAdapters::kUsb);
  // The id takes two bytes per character, so more than 25 characters exceed a 50-byte read and the
  // value has to be read again with more room.
  ASSERT_GT(usb.pnpInstanceId.size() * 2, 50u) << "longer than the first read";
  EXPECT_EQ(API_SetCurrAdaptbyPnpInstance(usb.pnpInstanceId.c_str()), 1);
  EXPECT_EQ(Current(), static_cast<int32_t>(DefaultAdapters::kUsb));
  EXPECT_EQ(API_SetCurrAdaptbyPnpInstance(u"PCI\\VEN_0000&DEV_0000\\0"), 0);
}

TEST_F(SelectionTest, ByPnpInstanceRefusesValuesLongerThanItsBuffer) {
  const sim::AdapterSpec& adapter = Adapter(0);
  // 120 characters are 240 bytes before the terminator. The stored value and the argument are
  // identical, so length is the sole reason for the refusal.
  std::u16string longId(120, u'X');
  machine().Registry().SetString(
      u"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\" + adapter.guid +
          u"\\Connection",
      u"PnpInstanceID", longId);
  EXPECT_EQ(API_SetCurrAdaptbyPnpInstance(longId.c_str()), 0);
}

TEST_F(SelectionTest, OutsideIdInPciForm) {
  const sim::AdapterSpec& adapter = Adapter(DefaultAdapters::kPcieRevB);
  std::string path(adapter.pnpInstanceId.begin(), adapter.pnpInstanceId.end());
  // The cast to unsigned char is needed because std::tolower is undefined for negative values.
  // Lower case shows that the PCI form is matched without regard to case, unlike the GUID.
  for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(API_QXSetIndex(path.c_str()), 1) << path;
  EXPECT_EQ(Current(), static_cast<int32_t>(DefaultAdapters::kPcieRevB));
}

TEST_F(SelectionTest, OutsideIdInMacForm) {
  const sim::AdapterSpec& usb = Adapter(DefaultAdapters::kUsb);
  // Six pairs of hex digits and five colons are 17 characters, plus the terminator.
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", usb.mac[0], usb.mac[1], usb.mac[2], usb.mac[3],
                usb.mac[4], usb.mac[5]);
  EXPECT_EQ(API_QXSetIndex(text), 1);
  EXPECT_EQ(Current(), static_cast<int32_t>(DefaultAdapters::kUsb));
  text[16] = '\0';
  EXPECT_EQ(API_QXSetIndex(text), 0) << "16 characters do not match";
}

TEST_F(SelectionTest, OutsideIdWithoutMatchEndsOnTheLastVendorAdapterTried) {
  // The search selects each candidate in turn to ask for its address, so a miss still moves the
  // current adapter.
  EXPECT_EQ(API_QXSetIndex("00:00:00:00:00:01"), 0);
  // Entries 0 to 4 are the vendor's; the team entry's description is its name.
  EXPECT_EQ(Current(), 4);
  EXPECT_EQ(API_QXSetIndex(nullptr), 0);
}

TEST_F(SelectionTest, NonVendorAdaptersAreSkipped) {
  sim::Scenario scenario = sim::DefaultScenario();
  // The address below does belong to adapter 0, so only its description can keep it from matching.
  scenario.adapters[0].description = u"Other Vendor Gigabit";
  Install(scenario);
  const sim::AdapterSpec& adapter = machine().GetScenario().adapters[0];
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", adapter.mac[0], adapter.mac[1], adapter.mac[2],
                adapter.mac[3], adapter.mac[4], adapter.mac[5]);
  ASSERT_EQ(API_Open(), 1);
  EXPECT_EQ(API_QXSetIndex(text), 0);
}

// Identifiers that are empty or name nothing select nothing, even where an
// entry has no identifier of its own: the team entry (named like the
// vendor's adapters here, has no device name and answers no query) and an
// adapter whose connection key holds an empty PnP instance id.
TEST_F(SelectionTest, EmptyOrUnresolvedIdentifiersNeverMatch) {
  sim::Scenario scenario = sim::DefaultScenario();
  ASSERT_FALSE(scenario.teams.empty());
  // With another name the search would skip the team entry, and the cases below would not reach
  // it.
  scenario.teams[0].name = u"Norvane Team";
  Install(scenario);
  // Stores a value equal to the empty argument, so a plain comparison of the two would match this
  // adapter.
  machine().Registry().SetString(
      u"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\" +
          Adapter(DefaultAdapters::kPcieRevB).guid + u"\\Connection",
      u"PnpInstanceID", u"");
  ASSERT_EQ(API_Open(), 1);
  struct Case {
    const char* what;
    int (*select)();
  };
  const Case kCases[] = {
      {"empty GUID", [] { return API_SetCurrAdaptbyGuid(u""); }},
      {"empty PnP instance id", [] { return API_SetCurrAdaptbyPnpInstance(u""); }},
      {"PCI path without an Enum key", [] { return API_QXSetIndex("PCI\\VEN_FFFF&DEV_FFFF\\0"); }},
      {"PCI path alone", [] { return API_QXSetIndex("PCI"); }},
      {"the address of an adapter that does not answer", [] { return API_QXSetIndex("00:00:00:00:00:00"); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.select(), 0);
  }
  // The same machine selects by real identifiers.
  EXPECT_EQ(API_SetCurrAdaptbyGuid(Adapter(DefaultAdapters::kUsb).guid.c_str()), 1);
  EXPECT_EQ(API_SetCurrAdaptbyPnpInstance(Adapter(DefaultAdapters::kPcieRevA).pnpInstanceId.c_str()), 1);
  std::u16string path = Adapter(DefaultAdapters::kPcieRevA).pnpInstanceId;
  EXPECT_EQ(API_QXSetIndex(std::string(path.begin(), path.end()).c_str()), 1);
}

// The wait sleeps 500 ms before each check and makes at most 20 checks. A card that is back at
// once is found after 500 ms, one back at 3000 ms on the sixth check, and one back at 10000 ms
// just in time for the last.
TEST_F(SelectionTest, CardPresentWaitsOnTheClock) {
  struct Case {
    int64_t backAfterMs;  // -1: never
    int result;
    uint64_t waitedMs;
  };
  for (const Case& c : {Case{0, 1, 500}, Case{3000, 1, 3000}, Case{10000, 1, 10000}, Case{-1, 0, 10000}}) {
    // Reinstalls the machine for each case, so message boxes and sleeps of the previous case are
    // not counted.
    SetUp();
    API_SetCurrAdaptIdx(DefaultAdapters::kPcieRevA);
    machine().SetAdapterPresent(DefaultAdapters::kPcieRevA, false);
    if (c.backAfterMs >= 0) {
      // The callback runs when the simulated clock reaches its time, which happens inside the
      // sleeps of the wait under test.
      machine().Clock().Schedule(static_cast<uint64_t>(c.backAfterMs),
                                 [this] { machine().SetAdapterPresent(DefaultAdapters::kPcieRevA, true); });
    }
    uint64_t start = machine().Clock().NowMs();
    EXPECT_EQ(API_CheckCardPresent(), c.result) << c.backAfterMs;
    EXPECT_EQ(machine().Clock().NowMs() - start, c.waitedMs) << c.backAfterMs;
    if (c.result == 0) {
      ASSERT_EQ(machine().MessageBoxes().size(), 1u);
      EXPECT_EQ(machine().MessageBoxes()[0].text, u"Card has been disable");
      EXPECT_EQ(machine().Trace().OfKind("sleep").size(), 20u);
    } else {
      EXPECT_TRUE(machine().MessageBoxes().empty());
    }
  }
}

TEST_F(SelectionTest, PlugAndAliveness) {
  ASSERT_EQ(API_SetCurrAdaptIdx(0), 1);
  EXPECT_EQ(API_IsCurrAdapterAlive(), 1);
  auto queries = Requests(dc::kIoctlQueryOid);
  ASSERT_FALSE(queries.empty());
  // A query takes twice the 8-byte header plus the data, so 22 bytes ask for a 6-byte MAC address.
  // The next check reads the low byte of that request code, 0x01010102.
  EXPECT_EQ(queries.back().input.size(), 22u);
  EXPECT_EQ(queries.back().input[0], 0x02);
  machine().SetAdapterPresent(0, false);
  EXPECT_EQ(API_IsCurrAdapterAlive(), 0);
  API_Close();
  EXPECT_EQ(API_IsPlug(), 0);
  EXPECT_EQ(API_IsCurrAdapterAlive(), 0);
}

}  // namespace
