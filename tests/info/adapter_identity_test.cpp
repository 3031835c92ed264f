// Reading the current adapter's PnP instance identifier from its connection
// key.
#include <gtest/gtest.h>

#include <vector>

#include "info/adapter_identity.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include "channel/driver_contract.h"
#include "info/info_fixture.h"
#include "util/process_state.h"
#include "util/wide_string.h"
#include "support/machine_fixture.h"

namespace {

using testing_support::MachineTest;

// Checks the calls that report who the selected adapter is, each against the place its answer
// comes from: the connection key in the registry, the driver's address, PCI and identity queries,
// the stored device name, or the IP helper and interface key. A test installs a machine, selects
// an adapter, then edits the registry or arms a fault, and only then makes the call. Buffers are
// filled with a marker first, so that unwritten fields and overruns show. ConnectionKey builds the
// path the values are planted under; the guid is inserted as given and already has its braces.
std::u16string ConnectionKey(const std::u16string& guid) {
  return u"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\" + guid +
         u"\\Connection";
}

TEST_F(MachineTest, PnpInstanceIdIsReadWhole) {
  Install(sim::DefaultScenario());
  OpenAndList();
  // Index 1 rather than the first adapter, so a reader that ignored the selection would return the
  // wrong identifier.
  ASSERT_EQ(API_SetCurrAdaptIdx(1), 1);
  const std::u16string& expected = machine().GetScenario().adapters[1].pnpInstanceId;
  std::vector<LanoricWChar> id(120, 0xCCCC);
  ASSERT_EQ(API_GetPnpInstanceID_W(id.data()), 1);
  EXPECT_EQ(std::u16string(id.data()), expected);
  // The terminator is at index size(), so size() + 1 is the first unit that must keep its marker.
  EXPECT_EQ(id[expected.size() + 1], 0xCCCC) << "nothing past the terminator";
  EXPECT_EQ(lanoric::CurrentConnectionKeyPath(), ConnectionKey(machine().GetScenario().adapters[1].guid));
}

TEST_F(MachineTest, PnpInstanceIdNeedsASelectionAndTheValue) {
  Install(sim::DefaultScenario());
  // Eight units are too few for a real identifier. That is enough only because every call in this
  // test fails before it copies one.
  std::vector<LanoricWChar> id(8, 0xCCCC);
  EXPECT_EQ(API_GetPnpInstanceID_W(id.data()), 0) << "nothing selected";
  EXPECT_EQ(id[0], 0xCCCC);
  OpenAndList();
  // Listing the adapters leaves the first one selected, so its value is the one to remove.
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
  // The two middle cases are the boundary: 99 characters and the terminator fill the 100 units
  // exactly, while 100 characters would need 101.
  for (const Case& c : {Case{60, 1}, Case{99, 1}, Case{100, 0}, Case{200, 0}}) {
    SCOPED_TRACE(c.length);
    // The fixed prefix is 9 characters long, so the padding is the wanted length less 9; a length
    // below 9 would wrap around.
    std::u16string value = u"ROOT\\NET\\" + std::u16string(c.length - 9, u'7');
    ASSERT_EQ(value.size(), c.length);
    machine().Registry().SetString(ConnectionKey(machine().GetScenario().adapters[0].guid), u"PnpInstanceID", value);
    // The 40 extra units are a guard zone behind the documented buffer, checked unit by unit
    // below.
    std::vector<LanoricWChar> id(LANORIC_PNP_INSTANCE_ID_CHARS + 40, 0xCCCC);
    EXPECT_EQ(API_GetPnpInstanceID_W(id.data()), c.result);
    // On refusal the first unit must have been set to zero; with the marker still there the string
    // would not compare as empty.
    EXPECT_EQ(std::u16string(id.data()), c.result == 1 ? value : u"");
    for (size_t i = LANORIC_PNP_INSTANCE_ID_CHARS; i < id.size(); ++i) ASSERT_EQ(id[i], 0xCCCC) << "unit " << i;
  }
}

TEST_F(MachineTest, UnterminatedValueIsReadAsStored) {
  Install(sim::DefaultScenario());
  OpenAndList();
  std::vector<uint8_t> bytes;
  // Each UTF-16 unit is stored low byte first and no zero unit follows, which gives 84 bytes for
  // 42 characters. The reader has to end the string from the stored size.
  for (char16_t unit : std::u16string(u"USB\\VID_4A4E&PID_0001\\0123456789ABCDEF0123")) {
    bytes.push_back(uint8_t(unit));
    bytes.push_back(uint8_t(unit >> 8));
  }
  machine().Registry().SetValue(ConnectionKey(machine().GetScenario().adapters[0].guid), u"PnpInstanceID", 1, bytes);
  std::vector<LanoricWChar> id(80, 0xCCCC);
  ASSERT_EQ(API_GetPnpInstanceID_W(id.data()), 1);
  EXPECT_EQ(std::u16string(id.data()), u"USB\\VID_4A4E&PID_0001\\0123456789ABCDEF0123");
}



// ------------------------------------------------------------ identity exports
namespace identity {

namespace dc = driver_contract;
using info_testing::InfoTest;

class IdentityTest : public InfoTest {
 protected:
  // The default index matches the adapter that Start selects by default; a test that starts on
  // another adapter has to pass its index.
  const sim::AdapterSpec& Spec(size_t index = 0) { return machine().GetScenario().adapters[index]; }
};

// The mask covers all 32 bits, so the whole configuration dword reads as the given value.
sim::StuckBitsSpec PciDword(uint32_t offset, uint32_t value) { return sim::StuckBitsSpec{true, offset, 0xFFFFFFFFu, value}; }

// The adapter class: from the chip type when it names the chip, else from
// the record's PCI ids.
TEST_F(IdentityTest, AdapterClassComesFromTheChipTypeOrThePciIds) {
  // One row: the chip to simulate, the configuration dwords to override, and the class expected
  // from them.
  struct Case {
    const char* what;
    const char* chip;
    std::vector<sim::StuckBitsSpec> stuck;
    uint32_t adapterClass;
    bool setValue2 = false;  // the record's third value made non-zero
  };
  const uint16_t kVendor = 0x7D2E;
  // The first PCI configuration dword has the vendor id in the low half and the device id in the
  // high half: 0x4A10 gives 0x4A107D2E.
  auto ids = [&](uint16_t device) { return PciDword(0x00, uint32_t{device} << 16 | kVendor); };
  // Sets the other vendor id with a fixed device id and varies only the subsystem id, the high
  // half of the dword at 0x2C, because that is what decides the class for this vendor.
  auto second = [&](uint16_t subsystem) {
    return std::vector<sim::StuckBitsSpec>{PciDword(0x00, 0x4A70u << 16 | 0x5c31u),
                                           PciDword(0x2C, uint32_t{subsystem} << 16 | 0x5c31u)};
  };
  // The rows follow the order of the decision. A non-zero code settles the class by itself. With
  // code 0 the device id decides, or the subsystem id for the second vendor. With device id 0 the
  // third value of the record decides between 0 and 1. Ids that match nothing give class 0.
  const Case kCases[] = {
      {"code 5", "rev-a", {}, 2},
      {"code 7", "v308-0", {}, 8},
      {"code 14", "v348-2", {}, 8},
      {"code 41", "rev-b", {}, 4},
      {"code 58", "rev-d", {}, 4},
      {"code 63", "rev-c", {}, 8},
      {"code 0, device 0x4A40", "v5c0-0", {}, 4},
      {"code 0, device 0x4A50", "v508-0-4a50", {}, 2},
      {"code 0, device 0x4A10", "v5c0-0", {ids(0x4A10)}, 1},
      {"code 0, device 0x4A30", "v5c0-0", {ids(0x4A30)}, 2},
      {"code 0, device 0x4A60", "v5c0-0", {ids(0x4A60)}, 8},
      {"code 0, another device", "v5c0-0", {ids(0x1234)}, 0},
      {"code 0, device 0, third value 0", "v5c0-0", {ids(0)}, 0},
      {"code 0, device 0, third value set", "v5c0-0", {ids(0)}, 1, true},
      {"second vendor 0x1103", "v5c0-0", second(0x1103), 1},
      {"second vendor 0x4B10", "v5c0-0", second(0x4B10), 4},
      {"second vendor 0x4C00", "v5c0-0", second(0x4C00), 2},
      {"second vendor, other board", "v5c0-0", second(0x9999), 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Each row starts a machine of its own, so overridden dwords and altered replies do not carry
    // over to the next one.
    Start([&](sim::Scenario& s) {
      s.adapters[0].chip = c.chip;
      s.adapters[0].stuckBits = c.stuck;
    });
    // The record's third value is at byte 8 of the data (after the 8-byte
    // header of the answer).
    if (c.setValue2) {
      // Offset 16 is the 8-byte header plus two 4-byte values; the four bytes are the number 1,
      // low byte first. The change is armed after Start, on the machine that will answer the call.
      machine().Faults().CorruptDriverReply(info_testing::kQueryOid, dc::kOidAdapterIdentity, 1, false, 8 + 8,
                                            {1, 0, 0, 0});
    }
    AdapterInfo info;
    std::memset(&info, 0xCC, sizeof info);
    ASSERT_EQ(API_GetAdapterInfo(&info), 1);
    EXPECT_EQ(info.AdapterClass, c.adapterClass);
    EXPECT_EQ(std::memcmp(info.MacAddress, Spec().mac.data(), 6), 0);
    // The reserved bytes keep the fill, so the call sets single fields and does not clear or copy
    // over the whole structure.
    EXPECT_EQ(info.Reserved[0], 0xCC);
    EXPECT_EQ(info.Reserved2[2], 0xCC);
  }
}

TEST_F(IdentityTest, AdapterInfoCarriesTheRecordsFields) {
  Start();
  AdapterInfo info{};
  ASSERT_EQ(API_GetAdapterInfo(&info), 1);
  // The raw record from the second call is the reference that the fields of the first are compared
  // with.
  uint8_t record[LANORIC_ADAPTER_IDENTITY_BYTES];
  std::memset(record, 0xCC, sizeof record);
  ASSERT_EQ(API_KWGetAdapterInfo(record), 1);
  // The record is little endian and is put together byte by byte, which works at any offset: bytes
  // 2E 7D read as 0x7D2E.
  auto u32 = [&](size_t at) { return uint32_t(record[at] | record[at + 1] << 8 | record[at + 2] << 16 | record[at + 3] << 24); };
  auto u16 = [&](size_t at) { return uint16_t(record[at] | record[at + 1] << 8); };
  // The five values are the first 20 bytes of the record, unchanged and in order.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(info.Values[i], u32(4 * i)) << i;
  EXPECT_EQ(u32(0), kPcie + 1u) << "the bus number";
  // The four ids sit 4 bytes apart, at 20, 24, 28 and 32, but only the low two bytes of each are
  // used; the single byte at 36 ends up in Extra.
  EXPECT_EQ(u16(20), 0x7D2E);
  EXPECT_EQ(u16(24), 0x4A30) << "rev-a's device id";
  EXPECT_EQ(u16(28), 0x7D2E);
  EXPECT_EQ(u16(32), 0x0123);
  EXPECT_EQ(info.VendorId, 0x7D2E);
  EXPECT_EQ(info.DeviceId, 0x4A30);
  EXPECT_EQ(info.SubsystemVendorId, 0x7D2E);
  EXPECT_EQ(info.SubsystemId, 0x0123);
  EXPECT_EQ(info.Extra, record[36]);
  EXPECT_EQ(record[36], 0x04) << "the revision id";
  uint16_t device = 0;
  // This call reads the PCI configuration and not the identity record, so it confirms the device
  // id by a second route.
  ASSERT_EQ(API_GetDID(&device), 1);
  EXPECT_EQ(device, 0x4A30);
}

// A record that cannot be read: the MAC address, class 0 and all ones; a
// MAC address that cannot be read: the message box and nothing written.
TEST_F(IdentityTest, AdapterInfoWithoutTheRecordOrTheAddress) {
  for (uint32_t adapter : {kPcie, kUsb}) {
    SCOPED_TRACE(adapter);
    Start(nullptr, "win10", adapter);
    // Only the PCI Express adapter needs a fault. The USB adapter's query fails without one, and
    // both must end in the same fallback values.
    if (adapter == kPcie) machine().Faults().FailDriverRequest(info_testing::kQueryOid, dc::kOidAdapterIdentity, 1, 31);
    AdapterInfo info;
    std::memset(&info, 0x11, sizeof info);
    ASSERT_EQ(API_GetAdapterInfo(&info), 1) << "a USB adapter's miniport has no identity record";
    EXPECT_EQ(std::memcmp(info.MacAddress, Spec(adapter).mac.data(), 6), 0);
    EXPECT_EQ(info.AdapterClass, 0u);
    for (uint32_t value : info.Values) EXPECT_EQ(value, 0xFFFFFFFFu);
    // The AND of four 16-bit values is 0xFFFF only if each of them is 0xFFFF.
    EXPECT_EQ(info.VendorId & info.DeviceId & info.SubsystemVendorId & info.SubsystemId, 0xFFFF);
    EXPECT_EQ(info.Extra, 0xFF);
    EXPECT_EQ(info.Reserved2[0], 0x11);
    EXPECT_TRUE(machine().MessageBoxes().empty());
  }
  // A new start drops what the loop left behind, so the message box counted below can only come
  // from the call that follows.
  Start();
  machine().Faults().FailDriverRequest(info_testing::kQueryOid, dc::OID_802_3_CURRENT_ADDRESS, 1, 31);
  AdapterInfo info;
  std::memset(&info, 0x11, sizeof info);
  EXPECT_EQ(API_GetAdapterInfo(&info), 0);
  EXPECT_EQ(info.MacAddress[0], 0x11);
  // Four untouched 0x11 bytes read as one number: the class was not even set to 0.
  EXPECT_EQ(info.AdapterClass, 0x11111111u);
  ASSERT_EQ(machine().MessageBoxes().size(), 1u);
  EXPECT_EQ(machine().MessageBoxes()[0].text, u"Get mac address error");
  // The address is asked first, and its failure ends the call before the identity record is
  // requested.
  EXPECT_TRUE(QueriesOf(dc::kOidAdapterIdentity).empty());
  EXPECT_EQ(API_GetAdapterInfo(nullptr), 0);
}

TEST_F(IdentityTest, SmallReadersCopyOnSuccessOnly) {
  Start();
  // Two bytes more than the address needs, so that a write past the sixth byte shows.
  uint8_t mac[8];
  std::memset(mac, 0xEE, sizeof mac);
  ASSERT_EQ(API_GetSrcMac(mac), 1);
  EXPECT_EQ(std::memcmp(mac, Spec().mac.data(), 6), 0);
  EXPECT_EQ(mac[6], 0xEE);
  machine().Faults().FailDriverRequest(info_testing::kQueryOid, dc::OID_802_3_CURRENT_ADDRESS, 1, 31);
  std::memset(mac, 0xEE, sizeof mac);
  EXPECT_EQ(API_GetSrcMac(mac), 0);
  EXPECT_EQ(mac[0], 0xEE);
  // Each reader depends on a different query, so each gets a fault on its own OID.
  machine().Faults().FailDriverRequest(info_testing::kQueryOid, dc::kOidReadPciConfig, 1, 31);
  uint16_t device = 0x5555;
  EXPECT_EQ(API_GetDID(&device), 0);
  EXPECT_EQ(device, 0x5555);
  machine().Faults().FailDriverRequest(info_testing::kQueryOid, dc::kOidAdapterIdentity, 1, 31);
  uint8_t record[LANORIC_ADAPTER_IDENTITY_BYTES];
  std::memset(record, 0xEE, sizeof record);
  EXPECT_EQ(API_KWGetAdapterInfo(record), 0);
  EXPECT_EQ(record[20], 0xEE);
  EXPECT_EQ(API_GetSrcMac(nullptr), 0);
  EXPECT_EQ(API_GetDID(nullptr), 0);
  EXPECT_EQ(API_KWGetAdapterInfo(nullptr), 0);
}

TEST_F(IdentityTest, GuidIsTheDeviceNameAfterItsPrefix) {
  Install(sim::DefaultScenario());
  // Eight units beyond the documented size serve as a guard zone for the length cases below.
  std::vector<LanoricWChar> guid(LANORIC_GUID_CHARS + 8, 0xCCCC);
  EXPECT_EQ(API_GetGuid(guid.data()), 0) << "nothing selected";
  EXPECT_EQ(guid[0], 0xCCCC);
  OpenAndList();
  ASSERT_EQ(API_SetCurrAdaptIdx(static_cast<int>(kUsb)), 1);
  ASSERT_EQ(API_GetGuid(guid.data()), 1);
  EXPECT_EQ(std::u16string(guid.data()), Spec(kUsb).guid);
  struct Case {
    std::u16string slot;
    std::u16string guid;
  };
  // The reader drops the 8 characters of the prefix and stops at the newline: "\DEVICE\{ABC}" and
  // a newline give "{ABC}". A name shorter than the prefix must give an empty string and not read
  // beyond its end.
  const Case kCases[] = {
      {u"\\DEVICE\\{ABC}\n", u"{ABC}"},
      {u"\\DEVICE\\\n", u""},
      {u"\n", u""},
      {u"\\DEVICE\\" + std::u16string(247, u'7') + u"\n", std::u16string(247, u'7')},
      {u"\\DEVICE\\" + std::u16string(240, u'8'), std::u16string(240, u'8')},  // no "\n": taken whole
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.slot.begin(), c.slot.begin() + std::min<size_t>(c.slot.size(), 20)));
    // Overwrites the stored name in the process's own adapter table. The selection is untouched,
    // so the next call reads the planted text.
    lanoric::CopyToSlot(lanoric::State().adapterTable.deviceNames[kUsb], lanoric::kAdapterSlotUnits, c.slot);
    std::fill(guid.begin(), guid.end(), 0xCCCC);
    ASSERT_EQ(API_GetGuid(guid.data()), 1);
    EXPECT_EQ(std::u16string(guid.data()), c.guid);
    for (size_t i = LANORIC_GUID_CHARS; i < guid.size(); ++i) ASSERT_EQ(guid[i], 0xCCCC);
  }
  EXPECT_EQ(API_GetGuid(nullptr), 0);
}

// The connection name in both forms and the 8-bit PnP instance id: what
// fits its documented buffer with the terminator is copied, a longer value
// is refused and nothing is written past the buffer.
TEST_F(IdentityTest, ConnectionValuesStayInsideTheirBuffers) {
  // One row: which registry value is planted at which length, the reader to call, and the size of
  // its documented buffer in bytes.
  struct Case {
    const char* what;
    const char16_t* value;  // the registry value name it reads
    size_t length;
    int result;
    std::function<int(std::vector<uint8_t>&)> call;
    size_t bufferBytes;
    bool wide;
  };
  // The three wrappers give readers with different pointer types one signature over raw bytes, so
  // a single loop can check them all.
  auto wideName = [](std::vector<uint8_t>& b) { return API_GetConnName_W(reinterpret_cast<LanoricWChar*>(b.data())); };
  auto name8 = [](std::vector<uint8_t>& b) { return API_GetConnName_A(reinterpret_cast<char*>(b.data())); };
  auto pnp8 = [](std::vector<uint8_t>& b) { return API_GetPnpInstanceID_A(reinterpret_cast<char*>(b.data())); };
  // The limits leave room for the terminator: 255 characters for the wide name, where 256 is
  // refused, and 49 for the 8-bit forms, since 49 + 1 = 50 bytes.
  const Case kCases[] = {
      {"wide name, short", u"Name", 8, 1, wideName, LANORIC_CONNECTION_NAME_CHARS * 2, true},
      {"wide name, longest", u"Name", 255, 1, wideName, LANORIC_CONNECTION_NAME_CHARS * 2, true},
      {"wide name, too long", u"Name", 256, 0, wideName, LANORIC_CONNECTION_NAME_CHARS * 2, true},
      {"8-bit name, longest", u"Name", 49, 1, name8, 50, false},
      {"8-bit name, too long", u"Name", 50, 0, name8, 50, false},
      {"8-bit PnP id, longest", u"PnpInstanceID", 49, 1, pnp8, 50, false},
      {"8-bit PnP id, too long", u"PnpInstanceID", 90, 0, pnp8, 50, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Start();
    // The distinct first character shows that the copy begins at the start of the value.
    const std::u16string value = u"X" + std::u16string(c.length - 1, u'n');
    machine().Registry().SetString(ConnectionKey(Spec().guid), c.value, value);
    // Sixteen guard bytes follow the documented buffer and must keep their fill whether the value
    // is accepted or refused.
    std::vector<uint8_t> buffer(c.bufferBytes + 16, 0xCC);
    EXPECT_EQ(c.call(buffer), c.result);
    if (c.result == 1) {
      if (c.wide) {
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer.data())), value);
      } else {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data())), std::string(value.begin(), value.end()));
      }
    } else if (!c.wide) {
      EXPECT_EQ(buffer[0], 0xCC) << "an 8-bit reader leaves a refused buffer alone";
    }
    for (size_t i = c.bufferBytes; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xCC) << "byte " << i;
  }
}

TEST_F(IdentityTest, ConnectionReadersDefaultsAndMissingValues) {
  Start();
  std::vector<LanoricWChar> name(LANORIC_CONNECTION_NAME_CHARS);
  ASSERT_EQ(API_GetConnName_W(name.data()), 1);
  EXPECT_EQ(std::u16string(name.data()), Spec().connectionName);
  char name8[LANORIC_CONNECTION_VALUE_A_BYTES];
  ASSERT_EQ(API_GetConnName_A(name8), 1);
  EXPECT_EQ(std::string(name8), std::string(Spec().connectionName.begin(), Spec().connectionName.end()));
  // PCI instance ids do not fit the 8-bit form's 50 bytes.
  char pnp8[LANORIC_CONNECTION_VALUE_A_BYTES];
  // The expected result is worked out from the scenario's own identifier, so the test holds if
  // that text changes: up to 49 characters fit, longer ones are refused.
  EXPECT_EQ(API_GetPnpInstanceID_A(pnp8), Spec().pnpInstanceId.size() < 50 ? 1 : 0);
  // A value stored without its terminator gets one.
  std::vector<uint8_t> bytes;
  // Three characters become six bytes; the high byte is 0 because the text is plain ASCII.
  for (char16_t unit : std::u16string(u"Lab")) {
    bytes.push_back(uint8_t(unit));
    bytes.push_back(0);
  }
  machine().Registry().SetValue(ConnectionKey(Spec().guid), u"Name", 1, bytes);
  // With the buffer full of 'z', a missing terminator would show as extra characters after "Lab".
  std::memset(name8, 'z', sizeof name8);
  ASSERT_EQ(API_GetConnName_A(name8), 1);
  EXPECT_EQ(std::string(name8), "Lab");
  // A missing value is a failure for both forms, not an empty name.
  machine().Registry().DeleteValue(ConnectionKey(Spec().guid), u"Name");
  EXPECT_EQ(API_GetConnName_W(name.data()), 0);
  EXPECT_EQ(API_GetConnName_A(name8), 0);
  EXPECT_EQ(API_GetConnName_W(nullptr), 0);
  EXPECT_EQ(API_GetConnName_A(nullptr), 0);
  EXPECT_EQ(API_GetPnpInstanceID_A(nullptr), 0);
}

// The per-adapter TCP/IP key, where the address is looked up before Vista; like the connection key
// it takes the guid with its braces.
std::u16string InterfaceKey(const std::u16string& guid) {
  return u"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\" + guid;
}

// Vista and later: the IP helper's record of the adapter; only a whole
// address is stored.
TEST_F(IdentityTest, IpAddressFromTheIpHelperOnVistaAndLater) {
  // When stored is false the ip member is not used and the caller's own bytes are expected
  // instead.
  struct Case {
    const char* text;
    bool stored;
    std::array<uint8_t, 4> ip;
  };
  // The refused texts each break one rule: too few parts, a part above 255, no number at all,
  // trailing text, a sign, and an empty last part.
  const Case kCases[] = {
      {"192.0.2.10", true, {192, 0, 2, 10}}, {"10.1.2.3", true, {10, 1, 2, 3}}, {"10.1.2", false, {}},
      {"10.1.2.300", false, {}},            {"garbage", false, {}},           {"1.2.3.4x", false, {}},
      {"-1.2.3.4", false, {}},              {"1.2.3.", false, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // The scenario's address differs from the rows, so an answer taken from anywhere but the
    // edited IP helper record would be noticed.
    Start([&](sim::Scenario& s) { s.adapters[0].ipAddress = "192.0.2.77"; });
    // Iterates by reference to change the machine's record in place; a copy would leave the old
    // address in force.
    for (sim::IpAdapterFact& fact : machine().IpAdapters()) {
      if (fact.adapterName == std::string(Spec().guid.begin(), Spec().guid.end())) fact.ipAddress = c.text;
    }
    uint8_t ip[4] = {9, 9, 9, 9};
    // The call answers 1 even if the text was not a usable address, so a caller can tell only by
    // the unchanged bytes.
    ASSERT_EQ(API_GetIPAddress(ip), 1);
    const std::array<uint8_t, 4> expected = c.stored ? c.ip : std::array<uint8_t, 4>{9, 9, 9, 9};
    EXPECT_EQ(std::vector<uint8_t>(ip, ip + 4), std::vector<uint8_t>(expected.begin(), expected.end()));
  }
  // No record of the adapter: unchanged.
  Start();
  machine().IpAdapters().clear();
  uint8_t ip[4] = {9, 9, 9, 9};
  ASSERT_EQ(API_GetIPAddress(ip), 1);
  EXPECT_EQ(ip[0], 9);
}

// Before Vista: the interface key, and the address only with a connected
// cable.
TEST_F(IdentityTest, IpAddressFromTheInterfaceKeyBeforeVista) {
  struct Case {
    const char* what;
    bool cable;
    bool dhcp;
    std::array<uint8_t, 4> ip;
  };
  // Without a cable the address is overwritten with zeros, not left at the caller's 9s. The DHCP
  // row expects an address different from the static one, so reading the wrong value fails.
  const Case kCases[] = {
      {"static, connected", true, false, {192, 0, 2, 44}},
      {"static, disconnected", false, false, {0, 0, 0, 0}},
      {"DHCP, connected", true, true, {198, 51, 100, 7}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Start(
        [&](sim::Scenario& s) {
          s.adapters[0].ipAddress = "192.0.2.44";
          s.adapters[0].linkUp = c.cable;
        },
        "xp");
    if (c.dhcp) {
      // Both values are needed: the flag selects DHCP, and the second one holds the address that
      // is then read.
      machine().Registry().SetDword(InterfaceKey(Spec().guid), u"EnableDHCP", 1);
      machine().Registry().SetString(InterfaceKey(Spec().guid), u"DhcpIPAddress", u"198.51.100.7");
    }
    uint8_t ip[4] = {9, 9, 9, 9};
    ASSERT_EQ(API_GetIPAddress(ip), 1);
    EXPECT_EQ(std::vector<uint8_t>(ip, ip + 4), std::vector<uint8_t>(c.ip.begin(), c.ip.end()));
    // The cable state is asked from the driver once per call, in the disconnected case too.
    EXPECT_EQ(QueriesOf(dc::OID_GEN_MEDIA_CONNECT_STATUS).size(), 1u);
  }
  Start(nullptr, "xp");
  machine().Registry().DeleteKey(InterfaceKey(Spec().guid));
  uint8_t ip[4] = {9, 9, 9, 9};
  // A missing interface key is an error here, whereas a missing IP helper record on Vista and
  // later still answers 1.
  EXPECT_EQ(API_GetIPAddress(ip), 0);
  EXPECT_EQ(ip[0], 9);
  // Installing without listing the adapters afterwards leaves nothing selected.
  Install(sim::DefaultScenario());
  EXPECT_EQ(API_GetIPAddress(ip), 0) << "nothing selected";
  EXPECT_EQ(API_GetIPAddress(nullptr), 0);
}

}  // namespace identity
}  // namespace
