// The protocol driver of the device model, driven directly: the binding
// walk, binding records, open-adapter by name, and OID routing in both
// request forms.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "channel/driver_contract.h"
#include "sim/nic/device_model.h"

namespace {

// A standard OID the miniport does not answer (OID_GEN_VENDOR_DRIVER_VERSION).
constexpr uint32_t kUnansweredStandardOid = 0x00010116;

namespace dc = driver_contract;

// Fills output buffers before a call. Checks for bytes the driver must leave alone compare against
// this value, so it differs from the 0 used for request data and from the 0x5A used for spare
// bytes.
constexpr uint8_t kSentinelByte = 0xCD;
// Stored in the returned-byte count before a call. A test that then expects 0 proves that the
// driver wrote the count itself, on failure as well as on success.
constexpr uint32_t kSentinelCount = 0xdeadbeef;
constexpr uint32_t kTestSignature = dc::kDefaultDiagEnableSignature;

// Needs strictly less than kMaxNameUnits because the terminator takes one unit. A failed ASSERT_LT
// returns from this helper alone, so the caller carries on with the destination unchanged and the
// test marked as failed.
void SetText(char16_t (&to)[nic::kMaxNameUnits], std::u16string_view text) {
  ASSERT_LT(text.size(), nic::kMaxNameUnits);
  for (size_t i = 0; i < text.size(); ++i) to[i] = text[i];
  to[text.size()] = 0;
}

// Low byte first and no terminator: u"A" becomes 41 00. The open-adapter request carries the name
// in this form, so its length comes from the input byte count.
std::vector<uint8_t> Utf16Bytes(std::u16string_view text) {
  std::vector<uint8_t> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return bytes;
}

uint32_t Le32(const uint8_t* bytes) {
  // The smaller shifts fit in an int after promotion. The top byte is made unsigned first, because
  // a value of 0x80 or more shifted left by 24 would run into the sign bit of an int.
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t Le64(const uint8_t* bytes) { return Le32(bytes) | static_cast<uint64_t>(Le32(bytes + 4)) << 32; }

// Overwrites four bytes in place and does not grow the vector, so the caller must have sized it to
// at least offset + 4.
void PutLe32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::u16string ReadUtf16(const uint8_t* bytes, uint32_t byteCount) {
  std::u16string text;
  // Takes a length in bytes, not units, as the binding records store it. The test i + 2 <=
  // byteCount drops an odd last byte instead of reading past the end.
  for (uint32_t i = 0; i + 2 <= byteCount; i += 2) text.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
  return text;
}

// The machine of these tests, in configuration order.
enum TestAdapter : uint32_t {
  kPcieBound,         // binding 0
  kPcieFailingQuery,  // binding 1, its query fails
  kUsbBound,          // binding 2
  kPcieNotBound,      // not listed
  kTeamBound,         // binding 3
  kTeamNotBound,      // not listed
  kPcieAbsent,        // binding 4, the card does not answer
  kTestAdapterCount,
};

// The error planted on kPcieFailingQuery. It has to differ from nic::kErrorNoMoreItems, or a walk
// could not tell one failing binding from the end of the list.
constexpr uint32_t kBindingQueryFailure = nic::kErrorGenFailure;

// One row of the test machine. Configure copies these facts into the model, and the tests take the
// same row as the expected answer. The string views refer to literals, so they stay valid for the
// whole run.
struct AdapterFacts {
  nic::AdapterKind kind;
  const char* chip;
  std::u16string_view name;
  std::u16string_view description;
  bool bound;
  bool present;
  uint32_t bindingQueryError;
};

// Rows stand in the order of TestAdapter, so kAdapters[kUsbBound] describes model adapter 2. A new
// row needs an enumerator at the same position, and a bound one shifts the binding indexes after
// it. Team adapters have no chip, hence the nullptr.
const AdapterFacts kAdapters[kTestAdapterCount] = {
    {nic::AdapterKind::PciExpress, "rev-a", u"\\DEVICE\\{1A2B3C4D-0001-4A00-8000-00E04C680001}",
     u"Norvane PCIe GbE Family Controller", true, true, 0},
    {nic::AdapterKind::PciExpress, "rev-b", u"\\DEVICE\\{1A2B3C4D-0002-4A00-8000-00E04C680002}",
     u"Norvane PCIe GbE Family Controller #2", true, true, kBindingQueryFailure},
    {nic::AdapterKind::Usb, "usb-a", u"\\DEVICE\\{1A2B3C4D-0003-4A00-8000-00E04C680003}",
     u"Norvane USB GbE Family Controller", true, true, 0},
    {nic::AdapterKind::PciExpress, "rev-b", u"\\DEVICE\\{1A2B3C4D-0004-4A00-8000-00E04C680004}",
     u"Norvane PCIe GbE Family Controller #3", false, true, 0},
    {nic::AdapterKind::TeamVirtual, nullptr, u"\\DEVICE\\{1A2B3C4D-0005-4A00-8000-00E04C680005}",
     u"unknown team adapter", true, true, 0},
    {nic::AdapterKind::TeamVirtual, nullptr, u"\\DEVICE\\{1A2B3C4D-0006-4A00-8000-00E04C680006}",
     u"unknown team adapter #2", false, true, 0},
    {nic::AdapterKind::PciExpress, "rev-a", u"\\DEVICE\\{1A2B3C4D-0007-4A00-8000-00E04C680007}",
     u"Norvane PCIe GbE Family Controller #4", true, false, 0},
};

// The last byte carries the adapter index, so an address read back names the adapter that
// answered: kUsbBound is 2 and ends in 0x12.
std::vector<uint8_t> MacOf(uint32_t adapter) {
  return {0x00, 0xE0, 0x4C, 0x68, 0x00, static_cast<uint8_t>(0x10 + adapter)};
}

// Holds one model and one open protocol instance. The helpers work on instance_, so a test that
// wants to speak through another instance has to change that member first.
class NicProtocolTest : public ::testing::Test {
 protected:
  // Tests start in the Vista request form. Those that need the legacy form call Configure again,
  // which replaces the machine and the instance.
  void SetUp() override { Configure(/*vista=*/true); }

  // Rebuilds the machine from kAdapters and opens a fresh instance. The flag decides which OID
  // request header the driver expects, so requests must be built with the same value. It can be
  // called again within a test, for example once per table row.
  void Configure(bool vista) {
    auto config = std::make_unique<nic::DriverConfig>();
    config->adapterCount = kTestAdapterCount;
    config->diagEnableSignature = kTestSignature;
    config->oidRequestHasPortNumber = vista;
    for (uint32_t i = 0; i < kTestAdapterCount; ++i) {
      const AdapterFacts& facts = kAdapters[i];
      nic::AdapterConfig& adapter = config->adapters[i];
      adapter.kind = facts.kind;
      // Team adapters have no chip name, so the lookup is skipped and the variant stays null.
      adapter.chip = facts.chip ? nic::FindChipVariant(facts.chip) : nullptr;
      std::vector<uint8_t> mac = MacOf(i);
      for (int b = 0; b < 6; ++b) adapter.mac[b] = mac[b];
      SetText(adapter.deviceName, facts.name);
      SetText(adapter.description, facts.description);
      // Binding indexes count bound adapters and skip the others. With kPcieNotBound left out,
      // kTeamBound is adapter 4 but binding 3.
      adapter.boundToProtocol = facts.bound;
      adapter.present = facts.present;
      adapter.bindingQueryError = facts.bindingQueryError;
    }
    nic::Configure(*model_, *config);
    // The open has to follow nic::Configure, which closes the instances that existed before. A
    // handle kept from an earlier configuration must not be used afterwards.
    instance_ = nic::ProtocolOpen(*model_);
    ASSERT_GE(instance_, 0);
  }

  // Sends one control code through instance_ and returns the driver's result. The vector sizes
  // serve as the buffer lengths, so a test sets a length by sizing the vector. Passing the same
  // vector as in and out gives the single-buffer form.
  uint32_t Control(uint32_t code, const std::vector<uint8_t>& in, std::vector<uint8_t>& out, uint32_t* returned) {
    *returned = kSentinelCount;
    return nic::ProtocolDeviceControl(*model_, instance_, code, in.data(), static_cast<uint32_t>(in.size()), out.data(),
                                      static_cast<uint32_t>(out.size()), returned);
  }

  // Sends the bare name with an empty output buffer. The returned count is dropped, so callers
  // judge the outcome by the result and by boundAdapter in the model.
  uint32_t OpenAdapter(std::u16string_view name) {
    std::vector<uint8_t> in = Utf16Bytes(name);
    std::vector<uint8_t> none;
    uint32_t returned = 0;
    return Control(dc::kIoctlOpenAdapter, in, none, &returned);
  }

  // Refills the whole output with the sentinel on every call, so a vector can be reused and bytes
  // left over from an earlier record cannot pass for new ones.
  uint32_t QueryBinding(uint32_t index, std::vector<uint8_t>& out, uint32_t* returned) {
    std::vector<uint8_t> in(dc::kQueryBindingInputBytes, 0);
    PutLe32(in, 0, index);
    out.assign(dc::kQueryBindingOutputBytes, kSentinelByte);
    return Control(dc::kIoctlQueryBinding, in, out, returned);
  }

  // An OidRequest buffer of the configured form: header, data, spare bytes.
  static std::vector<uint8_t> OidRequest(bool vista, uint32_t oid, const std::vector<uint8_t>& data,
                                         uint32_t spareBytes) {
    // The Vista header is 8 bytes, the OID followed by a port number; the legacy header is the
    // 4-byte OID alone. Data therefore starts at offset 8 or 4.
    const uint32_t header = vista ? dc::kOidRequestHeaderVista : dc::kOidRequestHeaderLegacy;
    // Zero filling also sets the port number at offset 4 of the Vista form to 0, the default port.
    // The test for another port overwrites that field afterwards.
    std::vector<uint8_t> request(header, 0);
    PutLe32(request, 0, oid);
    request.insert(request.end(), data.begin(), data.end());
    // The spare bytes get a value of their own, so a driver that writes beyond its answer is
    // noticed even when input and output share a buffer.
    request.insert(request.end(), spareBytes, 0x5A);
    return request;
  }

  // The diagnostic signature as the four data bytes of an enable request, low byte first.
  static std::vector<uint8_t> Signature(uint32_t value) {
    std::vector<uint8_t> bytes(4);
    PutLe32(bytes, 0, value);
    return bytes;
  }

  // The model outlives repeated Configure calls within a test, so the tests can look into its
  // opens and adapters after each step.
  std::unique_ptr<nic::DeviceModel> model_ = std::make_unique<nic::DeviceModel>();
  // -1 means no instance, the same value that ProtocolOpen gives when no slot is free.
  int32_t instance_ = -1;
};

// ------------------------------------------------------------ binding walk

TEST_F(NicProtocolTest, BindingWalkListsBoundAdaptersInOrderAndEndsWithNoMoreItems) {
  // Seven adapters are configured and five are bound, so indexes 0 to 4 name bindings and 5 is the
  // end. A failing binding keeps its index: a caller must go on after the error at index 1 and
  // stop at kErrorNoMoreItems. The absent card is still listed, because listing does not depend on
  // the card answering.
  struct Expected {
    uint32_t result;
    uint32_t adapter;  // when the query succeeds
  };
  const Expected kWalk[] = {
      {nic::kOk, kPcieBound}, {kBindingQueryFailure, 0}, {nic::kOk, kUsbBound},
      {nic::kOk, kTeamBound}, {nic::kOk, kPcieAbsent},   {nic::kErrorNoMoreItems, 0},
  };
  for (uint32_t index = 0; index < std::size(kWalk); ++index) {
    SCOPED_TRACE(index);
    std::vector<uint8_t> out;
    uint32_t returned = 0;
    const uint32_t result = QueryBinding(index, out, &returned);
    ASSERT_EQ(result, kWalk[index].result);
    // A failed query reports zero bytes and leaves the output as it was. The loop then continues,
    // as a real walk has to, or the bindings behind the failing one would be missed.
    if (result != nic::kOk) {
      EXPECT_EQ(returned, 0u);
      EXPECT_EQ(out, std::vector<uint8_t>(dc::kQueryBindingOutputBytes, kSentinelByte));
      continue;
    }
    EXPECT_EQ(Le32(out.data() + dc::kBindingIndexOffset), index);
    // The name is found through the offset and length in the record itself, not through a fixed
    // position, so this reads the record the way a client does.
    const uint32_t nameOffset = Le32(out.data() + dc::kBindingDeviceNameOffsetField);
    const uint32_t nameBytes = Le32(out.data() + dc::kBindingDeviceNameLengthField);
    EXPECT_EQ(ReadUtf16(out.data() + nameOffset, nameBytes), kAdapters[kWalk[index].adapter].name);
  }
  std::vector<uint8_t> out;
  uint32_t returned = 0;
  // Indexes far past the end get the same answer as the first one past it. The largest 32-bit
  // value would show an index that wraps or turns negative on its way to the comparison.
  EXPECT_EQ(QueryBinding(1000, out, &returned), nic::kErrorNoMoreItems);
  EXPECT_EQ(QueryBinding(0xFFFFFFFFu, out, &returned), nic::kErrorNoMoreItems);
}

// The configuration names no adapters, so the first index is already past the end. This replaces
// the machine made by SetUp, and instance_ has to be opened again because the earlier handle went
// with it.
TEST_F(NicProtocolTest, BindingWalkOnMachineWithoutBindingsEndsAtOnce) {
  auto config = std::make_unique<nic::DriverConfig>();
  config->diagEnableSignature = kTestSignature;
  nic::Configure(*model_, *config);
  instance_ = nic::ProtocolOpen(*model_);
  std::vector<uint8_t> out;
  uint32_t returned = 0;
  EXPECT_EQ(QueryBinding(0, out, &returned), nic::kErrorNoMoreItems);
  EXPECT_EQ(returned, 0u);
}

// The layout is a fixed header, the name with its terminator, then the description with its
// terminator. The name has 46 units, so the description starts 94 bytes after the name. The
// description has 34 units and takes 70 bytes, which puts the end of the record 164 bytes after
// the header.
TEST_F(NicProtocolTest, BindingRecordHoldsOffsetsLengthsAndTerminatedStrings) {
  std::vector<uint8_t> out;
  uint32_t returned = 0;
  ASSERT_EQ(QueryBinding(0, out, &returned), nic::kOk);
  const std::u16string_view name = kAdapters[kPcieBound].name;
  const std::u16string_view description = kAdapters[kPcieBound].description;
  const uint32_t nameOffset = dc::kBindingRecordHeaderBytes;
  // The + 1 counts the terminator and the * 2 turns units into bytes. The length fields checked
  // below leave the terminator out: 92 bytes for the name, though it occupies 94.
  const uint32_t descriptionOffset = nameOffset + static_cast<uint32_t>(name.size() + 1) * 2;
  const uint32_t total = descriptionOffset + static_cast<uint32_t>(description.size() + 1) * 2;

  EXPECT_EQ(returned, total);
  EXPECT_EQ(Le32(out.data() + dc::kBindingIndexOffset), 0u);
  EXPECT_EQ(Le32(out.data() + dc::kBindingDeviceNameOffsetField), nameOffset);
  EXPECT_EQ(Le32(out.data() + dc::kBindingDeviceNameLengthField), name.size() * 2);
  EXPECT_EQ(Le32(out.data() + dc::kBindingDescriptionOffsetField), descriptionOffset);
  EXPECT_EQ(Le32(out.data() + dc::kBindingDescriptionLengthField), description.size() * 2);
  EXPECT_EQ(ReadUtf16(out.data() + nameOffset, static_cast<uint32_t>(name.size() * 2)), name);
  EXPECT_EQ(ReadUtf16(out.data() + descriptionOffset, static_cast<uint32_t>(description.size() * 2)), description);
  // Both strings carry their terminator; nothing is written past the record.
  EXPECT_EQ(out[descriptionOffset - 2], 0);
  EXPECT_EQ(out[descriptionOffset - 1], 0);
  EXPECT_EQ(out[total - 2], 0);
  EXPECT_EQ(out[total - 1], 0);
  // The first byte behind the record must still hold the sentinel. This relies on the standard
  // output buffer being larger than this record.
  EXPECT_EQ(out[total], kSentinelByte);
}

// Runs binding 2 three ways: with ample room to learn the record's size, with exactly that size,
// and with one byte less. The limit is the size of the actual record, not the standard output
// size.
TEST_F(NicProtocolTest, BindingQueryNeedsRoomForTheWholeRecord) {
  std::vector<uint8_t> full;
  uint32_t needed = 0;
  ASSERT_EQ(QueryBinding(2, full, &needed), nic::kOk);
  std::vector<uint8_t> in(dc::kQueryBindingInputBytes, 0);
  PutLe32(in, 0, 2);

  std::vector<uint8_t> exact(needed, kSentinelByte);
  uint32_t returned = 0;
  ASSERT_EQ(Control(dc::kIoctlQueryBinding, in, exact, &returned), nic::kOk);
  EXPECT_EQ(returned, needed);
  // The comparison covers the exact-size buffer. The vector from the first query is longer and has
  // sentinel bytes behind the record.
  EXPECT_TRUE(std::equal(exact.begin(), exact.end(), full.begin()));

  // One missing byte refuses the whole query. No partial record and no needed size come back, so a
  // client cannot learn the size from this error.
  std::vector<uint8_t> shortBuffer(needed - 1, kSentinelByte);
  EXPECT_EQ(Control(dc::kIoctlQueryBinding, in, shortBuffer, &returned), nic::kErrorInsufficientBuffer);
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(shortBuffer, std::vector<uint8_t>(needed - 1, kSentinelByte));
}

// An index field that is one byte short is refused before a record is made. The second half uses
// one buffer for both directions, where the driver has to read the index before it writes the
// record over it.
TEST_F(NicProtocolTest, BindingQueryRefusesShortInputAndWorksInPlace) {
  std::vector<uint8_t> shortIn(dc::kQueryBindingInputBytes - 1, 0);
  std::vector<uint8_t> out(dc::kQueryBindingOutputBytes, kSentinelByte);
  uint32_t returned = 0;
  EXPECT_EQ(Control(dc::kIoctlQueryBinding, shortIn, out, &returned), nic::kErrorInvalidParameter);
  EXPECT_EQ(returned, 0u);

  // METHOD_BUFFERED: one buffer carries the index in and the record out.
  std::vector<uint8_t> buffer(dc::kQueryBindingOutputBytes, 0);
  PutLe32(buffer, 0, 2);
  // This call does not go through Control, because the input length is shorter than the buffer
  // that input and output share. The sentinel therefore has to be set here.
  returned = kSentinelCount;
  ASSERT_EQ(
      nic::ProtocolDeviceControl(*model_, instance_, dc::kIoctlQueryBinding, buffer.data(), dc::kQueryBindingInputBytes,
                                 buffer.data(), static_cast<uint32_t>(buffer.size()), &returned),
      nic::kOk);
  // The index was at offset 0 before the call as well, so this check alone would not show that a
  // record was written. The name read below does.
  EXPECT_EQ(Le32(buffer.data()), 2u);
  const uint32_t nameOffset = Le32(buffer.data() + dc::kBindingDeviceNameOffsetField);
  const uint32_t nameBytes = Le32(buffer.data() + dc::kBindingDeviceNameLengthField);
  EXPECT_EQ(ReadUtf16(buffer.data() + nameOffset, nameBytes), kAdapters[kUsbBound].name);
}

// ------------------------------------------------------- other control codes

TEST_F(NicProtocolTest, WaitForBindingsCompletesWithoutData) {
  // No input and no output are needed, so null pointers with zero lengths are accepted. The count
  // must still be set to 0.
  uint32_t returned = kSentinelCount;
  EXPECT_EQ(
      nic::ProtocolDeviceControl(*model_, instance_, dc::kIoctlWaitForBindings, nullptr, 0, nullptr, 0, &returned),
      nic::kOk);
  EXPECT_EQ(returned, 0u);
}

// A code that the driver does not handle fails with its own error, writes nothing and reports zero
// bytes, even though usable buffers were passed.
TEST_F(NicProtocolTest, UnknownControlCodeIsAnInvalidFunction) {
  std::vector<uint8_t> in(20, 0), out(20, kSentinelByte);
  uint32_t returned = 0;
  EXPECT_EQ(Control(0x12C808, in, out, &returned), nic::kErrorInvalidFunction);
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(out, std::vector<uint8_t>(20, kSentinelByte));
}

// ---------------------------------------------------------------- instances

TEST_F(NicProtocolTest, ClosedOrUnknownInstancesAreInvalidHandles) {
  uint32_t returned = kSentinelCount;
  // Covers a negative handle, the first number past the table, and a slot inside the table that
  // nobody opened. The last holds because SetUp opened a single instance.
  for (int32_t bad : {-1, static_cast<int32_t>(nic::kMaxOpenInstances), instance_ + 1}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(nic::ProtocolDeviceControl(*model_, bad, dc::kIoctlWaitForBindings, nullptr, 0, nullptr, 0, &returned),
              nic::kErrorInvalidHandle);
  }
  // A handle that worked a moment ago becomes invalid once closed. The wait code is used as the
  // probe because it needs no data and no bound adapter.
  nic::ProtocolClose(*model_, instance_);
  EXPECT_EQ(
      nic::ProtocolDeviceControl(*model_, instance_, dc::kIoctlWaitForBindings, nullptr, 0, nullptr, 0, &returned),
      nic::kErrorInvalidHandle);
  nic::ProtocolClose(*model_, -5);  // closing nonsense is harmless
}

// The table already holds the instance from SetUp, so the loop starts at 1 and opens
// kMaxOpenInstances - 1 more. The next open returns -1.
TEST_F(NicProtocolTest, InstancesRunOutAndAreReused) {
  std::vector<int32_t> opened = {instance_};
  for (uint32_t i = 1; i < nic::kMaxOpenInstances; ++i) {
    const int32_t instance = nic::ProtocolOpen(*model_);
    ASSERT_GE(instance, 0);
    opened.push_back(instance);
  }
  EXPECT_EQ(nic::ProtocolOpen(*model_), -1);
  // With the table full, slot 5 is the single free one after this close, so the next open must
  // return that number. The check needs a table of at least six slots.
  nic::ProtocolClose(*model_, opened[5]);
  EXPECT_EQ(nic::ProtocolOpen(*model_), opened[5]);
}

// Handle numbers are reused, so a slot must not hand its old adapter to the next user. The first
// half binds, closes and reopens the same slot, and expects it unbound.
TEST_F(NicProtocolTest, ReopenedInstanceStartsUnboundAndConfigureClosesAll) {
  ASSERT_EQ(OpenAdapter(kAdapters[kPcieBound].name), nic::kOk);
  nic::ProtocolClose(*model_, instance_);
  ASSERT_EQ(nic::ProtocolOpen(*model_), instance_);
  EXPECT_EQ(model_->opens[instance_].boundAdapter, -1);

  Configure(/*vista=*/true);  // opens a fresh instance; the old one must be gone
  // Counts the slots in use directly in the model. One is expected, the instance that Configure
  // has just opened; a higher count would mean that an older one survived.
  int32_t count = 0;
  for (const nic::OpenInstance& open : model_->opens) count += open.inUse ? 1 : 0;
  EXPECT_EQ(count, 1);
}

// ------------------------------------------------------------- open adapter

TEST_F(NicProtocolTest, OpenAdapterMatchesTheWholeNameWithoutRegardToCase) {
  const std::u16string exact(kAdapters[kPcieBound].name);
  std::u16string lower = exact, upper = exact, otherDigit = exact;
  for (char16_t& unit : lower) unit = (unit >= u'A' && unit <= u'Z') ? unit + 32 : unit;
  for (char16_t& unit : upper) unit = (unit >= u'a' && unit <= u'z') ? unit - 32 : unit;
  // Replaces the last hex digit, the one before the closing brace. No adapter name in the table
  // ends in 9, so the changed name matches none of them.
  otherDigit[exact.size() - 2] = u'9';
  struct Case {
    const char* what;
    // Owned strings, since several cases are built from temporaries such as exact + u"x", which a
    // view would outlive.
    std::u16string name;
    uint32_t result;
    int32_t bound;
  };
  const Case kCases[] = {
      {"exact", exact, nic::kOk, kPcieBound},
      {"lower case", lower, nic::kOk, kPcieBound},
      {"upper case", upper, nic::kOk, kPcieBound},
      {"one digit differs", otherDigit, nic::kErrorFileNotFound, -1},
      {"prefix", exact.substr(0, exact.size() - 1), nic::kErrorFileNotFound, -1},
      {"longer", exact + u"x", nic::kErrorFileNotFound, -1},
      {"GUID only", exact.substr(8), nic::kErrorFileNotFound, -1},
      {"empty", u"", nic::kErrorFileNotFound, -1},
      {"USB", std::u16string(kAdapters[kUsbBound].name), nic::kOk, kUsbBound},
      {"physical, not bound to the protocol", std::u16string(kAdapters[kPcieNotBound].name), nic::kErrorFileNotFound,
       -1},
      {"team bound to the protocol", std::u16string(kAdapters[kTeamBound].name), nic::kOk, kTeamBound},
      {"team not bound", std::u16string(kAdapters[kTeamNotBound].name), nic::kErrorFileNotFound, -1},
      {"absent card", std::u16string(kAdapters[kPcieAbsent].name), nic::kErrorDeviceNotConnected, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Unbinds by hand before each case. Without this a failed open that left the binding alone
    // could not be told from one that cleared it, and the -1 expected below would depend on the
    // case before.
    model_->opens[instance_].boundAdapter = -1;
    EXPECT_EQ(OpenAdapter(c.name), c.result);
    EXPECT_EQ(model_->opens[instance_].boundAdapter, c.bound);
  }
}

// Names are made of 2-byte units, so 91 bytes cannot be a name. The request is rejected as
// malformed rather than rounded down to 90 and then looked up.
TEST_F(NicProtocolTest, OpenAdapterRefusesAnOddByteCount) {
  std::vector<uint8_t> in = Utf16Bytes(kAdapters[kPcieBound].name);
  in.pop_back();
  std::vector<uint8_t> none;
  uint32_t returned = 0;
  EXPECT_EQ(Control(dc::kIoctlOpenAdapter, in, none, &returned), nic::kErrorInvalidParameter);
  EXPECT_EQ(model_->opens[instance_].boundAdapter, -1);
}

// Opening again on a bound instance gives up the old adapter even when the new name is not found.
// A client that ignores the failure gets errors from later queries instead of answers from the
// earlier adapter.
TEST_F(NicProtocolTest, FailedOpenLeavesTheInstanceUnbound) {
  ASSERT_EQ(OpenAdapter(kAdapters[kPcieBound].name), nic::kOk);
  EXPECT_EQ(OpenAdapter(u"\\DEVICE\\{00000000-0000-0000-0000-000000000000}"), nic::kErrorFileNotFound);
  // The request itself is well formed, 8 bytes of header, 6 of data and 8 spare, so the error can
  // be put down to the missing binding.
  std::vector<uint8_t> request = OidRequest(true, dc::OID_802_3_CURRENT_ADDRESS, std::vector<uint8_t>(6), 8);
  std::vector<uint8_t> out(request.size(), kSentinelByte);
  uint32_t returned = 0;
  EXPECT_EQ(Control(dc::kIoctlQueryOid, request, out, &returned), nic::kErrorInvalidDeviceState);
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(out, std::vector<uint8_t>(request.size(), kSentinelByte));
}

// -------------------------------------------------------------- OID routing

TEST_F(NicProtocolTest, QueryRoutesToTheBoundMiniportInBothForms) {
  struct Case {
    const char* what;
    bool vista;
    uint32_t oid;
    uint32_t dataBytes;
    uint32_t spareBytes;
    uint32_t returned;  // header + answer
  };
  const Case kCases[] = {
      {"Vista, 4-byte hardware status", true, dc::OID_GEN_HARDWARE_STATUS, 4, dc::kOidQuerySpareVista, 12},
      {"legacy, 4-byte hardware status", false, dc::OID_GEN_HARDWARE_STATUS, 4, dc::kOidSpareLegacy, 8},
      {"Vista, 50-byte hardware status", true, dc::OID_GEN_HARDWARE_STATUS, 50, dc::kOidQuerySpareVista, 12},
      {"Vista, MAC address", true, dc::OID_802_3_CURRENT_ADDRESS, 6, dc::kOidQuerySpareVista, 14},
      {"legacy, MAC address", false, dc::OID_802_3_CURRENT_ADDRESS, 6, dc::kOidSpareLegacy, 10},
      {"Vista, statistics", true, dc::OID_GEN_STATISTICS, dc::kNdisStatisticsQueryDataBytes, 0, 160},
      {"legacy, statistics", false, dc::OID_GEN_STATISTICS, 152, dc::kOidSpareLegacy, 156},
  };
  for (const Case& c : kCases) {
    for (bool inPlace : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (inPlace ? ", one buffer" : ", two buffers"));
      // Each run starts from a new machine, since the request form may change between cases. The
      // adapter has to be opened again because the instance is new.
      Configure(c.vista);
      ASSERT_EQ(OpenAdapter(kAdapters[kUsbBound].name), nic::kOk);
      // Gives the counters some content before either query, so that the direct answer and the
      // routed one are taken from the same state.
      ASSERT_EQ(nic::AddTraffic(*model_, kUsbBound, 3, 300, 4, 400), nic::kOk);
      const uint32_t header = c.vista ? dc::kOidRequestHeaderVista : dc::kOidRequestHeaderLegacy;
      std::vector<uint8_t> request = OidRequest(c.vista, c.oid, std::vector<uint8_t>(c.dataBytes, 0), c.spareBytes);
      // Kept because the single-buffer run overwrites the request, and the checks below still need
      // the original header and tail.
      const std::vector<uint8_t> sent = request;

      // What the miniport itself answers, for comparison.
      std::vector<uint8_t> direct(request.size() - header, 0);
      // The direct query gets the same room as the routed one, the data plus the spare bytes, so
      // both reach the miniport with equal capacity.
      uint32_t directBytes = 0;
      ASSERT_EQ(nic::MiniportQueryOid(*model_, kUsbBound, c.oid, direct.data(), static_cast<uint32_t>(direct.size()),
                                      &directBytes),
                nic::kOk);
      // Checks the table against the miniport before the channel is used. A wrong number in a row
      // shows up here and not as a routing failure.
      ASSERT_EQ(header + directBytes, c.returned);

      std::vector<uint8_t> separate(request.size(), kSentinelByte);
      // A reference, so that in the single-buffer run the driver writes into the request itself.
      std::vector<uint8_t>& out = inPlace ? request : separate;
      uint32_t returned = kSentinelCount;
      ASSERT_EQ(nic::ProtocolDeviceControl(*model_, instance_, dc::kIoctlQueryOid, request.data(),
                                           static_cast<uint32_t>(request.size()), out.data(),
                                           static_cast<uint32_t>(out.size()), &returned),
                nic::kOk);
      EXPECT_EQ(returned, c.returned);
      // The header comes back in the output in both runs. With two buffers the output began as
      // sentinel bytes, so the driver must have copied it there.
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + header, sent.begin())) << "header changed";
      EXPECT_TRUE(std::equal(out.begin() + header, out.begin() + returned, direct.begin())) << "answer differs";
      // Past the answer the output is what it was before.
      const std::vector<uint8_t>& before = inPlace ? sent : std::vector<uint8_t>(sent.size(), kSentinelByte);
      // Bytes from the returned count onward keep their earlier content: the request's own tail
      // when the buffer is shared, the sentinel when it is not.
      EXPECT_TRUE(std::equal(out.begin() + returned, out.end(), before.begin() + returned)) << "written past answer";
    }
  }
}

// The binding belongs to the instance, not to the driver. Both instances are bound before either
// is queried; with shared state the later USB binding would answer for both.
TEST_F(NicProtocolTest, QueryAnswersTheAdapterOfEachInstance) {
  const int32_t second = nic::ProtocolOpen(*model_);
  ASSERT_GE(second, 0);
  ASSERT_EQ(OpenAdapter(kAdapters[kPcieBound].name), nic::kOk);
  const int32_t first = instance_;
  // OpenAdapter and Control use instance_, so the member is switched to choose which handle they
  // speak for. The loop below does the same.
  instance_ = second;
  ASSERT_EQ(OpenAdapter(kAdapters[kUsbBound].name), nic::kOk);
  for (auto [instance, adapter] : {std::pair{first, kPcieBound}, std::pair{second, kUsbBound}}) {
    instance_ = instance;
    std::vector<uint8_t> request = OidRequest(true, dc::OID_802_3_CURRENT_ADDRESS, std::vector<uint8_t>(6), 8);
    uint32_t returned = 0;
    ASSERT_EQ(Control(dc::kIoctlQueryOid, request, request, &returned), nic::kOk);
    // The MAC address follows the 8-byte Vista header, at offsets 8 to 13.
    EXPECT_EQ(std::vector<uint8_t>(request.begin() + 8, request.begin() + 14), MacOf(adapter));
  }
}

// In each case the output stays as it was and the count is 0. The errors separate an instance
// without an adapter, a malformed request, too little room, and an OID the miniport refuses. The
// requests are 20 bytes long in most rows, 8 + 4 + 8, so an output of 19 is one byte short.
TEST_F(NicProtocolTest, MalformedOrUnroutableQueriesFailWithoutWriting) {
  struct Case {
    const char* what;
    bool vista;
    bool bind;
    std::vector<uint8_t> request;
    uint32_t outBytes;
    uint32_t result;
  };
  std::vector<uint8_t> otherPort = OidRequest(true, dc::OID_GEN_HARDWARE_STATUS, std::vector<uint8_t>(4), 8);
  // Offset 4 is the port number of the Vista header. The legacy form has no such field, so this
  // case exists for Vista alone.
  PutLe32(otherPort, 4, 1);
  const Case kCases[] = {
      {"unbound instance", true, false, OidRequest(true, dc::OID_GEN_HARDWARE_STATUS, std::vector<uint8_t>(4), 8), 20,
       nic::kErrorInvalidDeviceState},
      {"Vista request shorter than its header", true, true, std::vector<uint8_t>(7, 0), 7, nic::kErrorInvalidParameter},
      {"legacy request shorter than its header", false, true, std::vector<uint8_t>(3, 0), 3,
       nic::kErrorInvalidParameter},
      {"port other than the default", true, true, otherPort, 20, nic::kErrorInvalidParameter},
      {"output shorter than the request", true, true,
       OidRequest(true, dc::OID_GEN_HARDWARE_STATUS, std::vector<uint8_t>(4), 8), 19, nic::kErrorInsufficientBuffer},
      {"data too short for the answer", true, true,
       OidRequest(true, dc::OID_802_3_CURRENT_ADDRESS, std::vector<uint8_t>(4), 0), 12, nic::kErrorInsufficientBuffer},
      {"OID the miniport does not know", true, true,
       OidRequest(true, kUnansweredStandardOid, std::vector<uint8_t>(4), 8), 20, nic::kErrorNotSupported},
      {"vendor OID before the handshake", false, true,
       OidRequest(false, dc::kOidOctetsSent, std::vector<uint8_t>(8), 4), 16, nic::kErrorInvalidDeviceState},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Configure(c.vista);
    // The unbound row stops here with the fresh instance from Configure; the others need an
    // adapter, or they would fail for that reason before reaching the error they aim at.
    if (c.bind) {
      ASSERT_EQ(OpenAdapter(kAdapters[kPcieBound].name), nic::kOk);
    }
    std::vector<uint8_t> out(c.outBytes, kSentinelByte);
    uint32_t returned = 0;
    EXPECT_EQ(Control(dc::kIoctlQueryOid, c.request, out, &returned), c.result);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(out, std::vector<uint8_t>(c.outBytes, kSentinelByte));
  }
}

TEST_F(NicProtocolTest, QueryToAnAbsentCardFailsWithDeviceNotConnected) {
  ASSERT_EQ(OpenAdapter(kAdapters[kPcieBound].name), nic::kOk);
  // The card goes away after the open, because opening an absent one already fails. The binding
  // remains, and the error comes from the query.
  ASSERT_EQ(nic::SetAdapterPresent(*model_, kPcieBound, false), nic::kOk);
  std::vector<uint8_t> request = OidRequest(true, dc::OID_802_3_CURRENT_ADDRESS, std::vector<uint8_t>(6), 8);
  std::vector<uint8_t> out(request.size(), kSentinelByte);
  uint32_t returned = 0;
  EXPECT_EQ(Control(dc::kIoctlQueryOid, request, out, &returned), nic::kErrorDeviceNotConnected);
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(out, std::vector<uint8_t>(request.size(), kSentinelByte));
}

// Set requests that are refused at different points. kErrorNotSupported comes for an OID that
// cannot be written, while kErrorInvalidDeviceState means either no adapter is bound or a vendor
// OID was sent before the handshake. The count is 0 in each case and the output buffer is left
// alone.
TEST_F(NicProtocolTest, SetRoutesToTheMiniportAndReturnsNoBytes) {
  struct Case {
    const char* what;
    bool vista;
    bool bind;
    bool handshake;
    uint32_t oid;
    uint32_t result;
  };
  const Case kCases[] = {
      {"unbound instance", true, false, false, dc::kOidOctetsSent, nic::kErrorInvalidDeviceState},
      {"vendor OID before the handshake, Vista", true, true, false, dc::kOidOctetsSent, nic::kErrorInvalidDeviceState},
      {"vendor OID before the handshake, legacy", false, true, false, dc::kOidOctetsSent,
       nic::kErrorInvalidDeviceState},
      {"read-only vendor OID after the handshake", true, true, true, dc::kOidOctetsSent, nic::kErrorNotSupported},
      {"read-only standard OID", true, true, false, dc::OID_802_3_CURRENT_ADDRESS, nic::kErrorNotSupported},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Configure(c.vista);
    if (c.bind) {
      ASSERT_EQ(OpenAdapter(kAdapters[kPcieBound].name), nic::kOk);
    }
    if (c.handshake) {
      uint32_t written = 0;
      std::vector<uint8_t> signature = Signature(kTestSignature);
      // The handshake goes straight to the miniport, past the protocol driver. It still opens the
      // vendor OIDs for requests through the channel, because the enabled state is kept with the
      // adapter and not with the open instance.
      ASSERT_EQ(nic::MiniportQueryOid(*model_, kPcieBound, dc::kOidDiagEnablePcie, signature.data(), 4, &written),
                nic::kOk);
    }
    std::vector<uint8_t> request = OidRequest(c.vista, c.oid, std::vector<uint8_t>(4), 4);
    std::vector<uint8_t> out(request.size(), kSentinelByte);
    uint32_t returned = 0;
    EXPECT_EQ(Control(dc::kIoctlSetOid, request, out, &returned), c.result);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(out, std::vector<uint8_t>(request.size(), kSentinelByte));
  }
}

// A client can find out which kind of adapter it has by trying both enable OIDs: the one of the
// other family fails with kErrorNotSupported and leaves diagnostics off. The matching one echoes
// the signature and turns them on.
TEST_F(NicProtocolTest, HandshakeTellsUsbFromPciExpressThroughTheChannel) {
  struct Case {
    const char* what;
    uint32_t adapter;
    uint32_t oid;
    uint32_t result;
  };
  const Case kCases[] = {
      {"PCI Express, USB enable", kPcieBound, dc::kOidDiagEnableUsb, nic::kErrorNotSupported},
      {"PCI Express, PCI Express enable", kPcieBound, dc::kOidDiagEnablePcie, nic::kOk},
      {"USB, USB enable", kUsbBound, dc::kOidDiagEnableUsb, nic::kOk},
      {"USB, PCI Express enable", kUsbBound, dc::kOidDiagEnablePcie, nic::kErrorNotSupported},
  };
  for (bool vista : {true, false}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.what) + (vista ? ", Vista" : ", legacy"));
      Configure(vista);
      ASSERT_EQ(OpenAdapter(kAdapters[c.adapter].name), nic::kOk);
      const uint32_t spare = vista ? dc::kOidQuerySpareVista : dc::kOidSpareLegacy;
      // The signature travels as the request's data. The reply is written over the same four
      // bytes, because the call below uses one buffer for both directions.
      std::vector<uint8_t> request = OidRequest(vista, c.oid, Signature(kTestSignature), spare);
      uint32_t returned = 0;
      ASSERT_EQ(Control(dc::kIoctlQueryOid, request, request, &returned), c.result);
      const uint32_t header = vista ? dc::kOidRequestHeaderVista : dc::kOidRequestHeaderLegacy;
      if (c.result != nic::kOk) {
        EXPECT_EQ(returned, 0u);
        // A refused enable must not have unlocked the vendor OIDs as a side effect, so the flag in
        // the model is checked as well as the result.
        EXPECT_FALSE(model_->adapters[c.adapter].diagEnabled);
        continue;
      }
      // Header plus the 4-byte signature: 12 in the Vista form, 8 in the legacy form.
      EXPECT_EQ(returned, header + 4);
      EXPECT_EQ(Le32(request.data() + header), kTestSignature);
      EXPECT_TRUE(model_->adapters[c.adapter].diagEnabled);

      // Now the counters answer; a legacy system sends them as such.
      ASSERT_EQ(nic::AddTraffic(*model_, c.adapter, 1, 0x1122334455ull, 1, 0x66778899AAull), nic::kOk);
      // Both byte counts just added need more than 32 bits, so a counter cut to 32 bits would
      // show. They also differ, and the second of them is the one expected back as received
      // octets.
      std::vector<uint8_t> counter = OidRequest(vista, dc::kOidOctetsReceived, std::vector<uint8_t>(8, 0), spare);
      ASSERT_EQ(Control(dc::kIoctlQueryOid, counter, counter, &returned), nic::kOk);
      EXPECT_EQ(returned, header + 8);
      EXPECT_EQ(Le64(counter.data() + header), 0x66778899AAull);
    }
  }
}

}  // namespace
