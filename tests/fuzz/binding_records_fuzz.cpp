// The protocol driver's binding records, as the adapter list (both forms)
// and the binding walk read them.
//
// Input:
//   byte 0      bit 0: the 8-bit list instead of the wide one; bit 1: run the
//               binding walk first; bit 2: also decode the rest of the input
//               as one raw record (16-bit returned count first)
//   byte 1      number of configured adapters (0 to 16)
//   per adapter flags byte (bit 0: not bound, bit 1: USB, bit 2: raw device
//               name, bits 3-5: binding error), then, for a raw name, a
//               length byte and the units; a description length byte and its
//               units
//   then        up to 16 corruptions: which successful binding answer (1-8),
//               a 16-bit offset, a length byte and that many bytes (0-31)
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "channel/driver_channel.h"
#include "channel/driver_contract.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"
#include "sim/nic/device_model.h"
#include "util/process_state.h"
#include "util/wide_string.h"

namespace {

namespace dc = driver_contract;

// Three bits of an adapter's flags byte index this table, so it must keep eight entries. Indexes 0
// to 3 hold zero, so half of the flag values leave the adapter's binding query without an error.
constexpr uint32_t kBindingErrors[] = {0, 0, 0, 0, 31 /* ERROR_GEN_FAILURE */, os::ERROR_NO_MORE_ITEMS,
                                       os::ERROR_INSUFFICIENT_BUFFER, os::ERROR_ACCESS_DENIED};
// Four bytes of the 0xA5 fill that the list buffer starts with; the two must change together. A
// field that still reads as this word was not written by the library.
constexpr uint32_t kFillWord = 0xA5A5A5A5u;
// One unit of a slot is kept back for the terminator.
constexpr size_t kSlotKeepUnits = lanoric::kAdapterSlotUnits - 1;
constexpr size_t kMaxCorruptions = 16;

// The vector of these holds just the adapters bound to the protocol, in configuration order, so a
// position in it is the binding index a query asks for.
struct Configured {
  std::u16string name;         // as the model stores it (cut at its first zero)
  std::u16string description;  // likewise
  bool bound = true;
};

struct Answer {
  std::vector<uint8_t> bytes;  // what the request returned (after any corruption)
  bool corrupted = false;
  // Stays 0 when the request carried fewer than four input bytes.
  uint32_t index = 0;          // the binding index asked for
};

// Without a zero unit, find returns npos and substr keeps the whole text.
std::u16string UpToZero(const std::u16string& units) { return units.substr(0, units.find(u'\0')); }

// The target must have room for kMaxNameUnits units. Zeros inside the text are copied too, so a
// reader that stops at the first one sees a shorter name, which is why the expectations go through
// UpToZero.
void CopyUnits(char16_t* to, const std::u16string& text) {
  size_t count = std::min(text.size(), static_cast<size_t>(nic::kMaxNameUnits - 1));
  std::copy_n(text.begin(), count, to);
  to[count] = u'\0';
}

// The terminated UTF-16 string at the offset a record's offset field names,
// if it lies inside the record.
bool StringAt(const Answer& answer, uint32_t offsetField, std::u16string* text) {
  // The offset field itself has to lie within the returned bytes before it can be read.
  if (offsetField + 4 > answer.bytes.size()) return false;
  uint32_t offset = 0;
  std::memcpy(&offset, answer.bytes.data() + offsetField, 4);
  text->clear();
  // Units are read bytewise, low byte first, so an odd offset works as well. With 10 bytes and
  // offset 7, the unit at 7 is read, then 9 + 2 exceeds 10 and the text counts as unterminated. An
  // offset past the end never enters the loop and also gives false.
  for (size_t at = offset; at + 2 <= answer.bytes.size(); at += 2) {
    char16_t unit = static_cast<char16_t>(answer.bytes[at] | (answer.bytes[at + 1] << 8));
    if (unit == u'\0') return true;
    text->push_back(unit);
  }
  return false;
}

// The length is tested before the unit is read, so a slot that lacks a terminator stops the run
// here without a read past its end.
std::u16string SlotText(const char16_t* slot, size_t units) {
  size_t length = 0;
  while (length < units && slot[length] != u'\0') ++length;
  FUZZ_CHECK(length < units, "a slot without terminator");
  return std::u16string(slot, length);
}

// What a slot written with truncation holds.
std::u16string Slotted(const std::u16string& text) { return text.substr(0, kSlotKeepUnits); }

// The high byte is dropped, not converted: U+0141 becomes 0x41, and U+0100 becomes a zero byte
// that ends the text for a C string reader.
std::string LowBytes(const std::u16string& text) {
  std::string narrow;
  for (char16_t unit : text) narrow.push_back(static_cast<char>(unit & 0xFF));
  return narrow;
}

// Rebuilds the list of answers from the machine's trace, in the order the library received them.
// lastError ends up describing the final binding query alone: 0 if it succeeded or if none was
// made, else its error.
std::vector<Answer> BindingAnswers(sim::Machine& machine, const std::vector<int>& corruptedReplies,
                                   uint32_t* lastError) {
  std::vector<Answer> answers;
  int successes = 0;
  *lastError = 0;
  for (const sim::TraceEvent& event : machine.Trace().Events()) {
    if (event.kind != "ioctl" || event.code != dc::kIoctlQueryBinding) continue;
    *lastError = event.result ? 0 : event.lastError;
    // Failed queries must not advance the count, because a corruption's number refers to
    // successful answers.
    if (!event.result) continue;
    ++successes;
    Answer answer;
    answer.bytes = event.output;
    // Successes are numbered from 1, so a corruption number that has been shifted to zero or below
    // matches no answer.
    answer.corrupted = std::count(corruptedReplies.begin(), corruptedReplies.end(), successes) > 0;
    if (event.input.size() >= 4) std::memcpy(&answer.index, event.input.data(), 4);
    answers.push_back(std::move(answer));
  }
  return answers;
}

// The expected record of an answer: from the configuration when it was not
// corrupted, else whatever the offsets of the returned bytes name.
bool ExpectedStrings(const Answer& answer, const std::vector<Configured>& bound, std::u16string* name,
                     std::u16string* description) {
  // An answer counts as corrupted when a corruption was requested for its number, even if the
  // bytes it received changed nothing.
  if (!answer.corrupted) {
    // Has to come before the lookups below, which use the index directly.
    FUZZ_CHECK(answer.index < bound.size(), "an answer for a binding that does not exist");
    *name = bound[answer.index].name;
    *description = bound[answer.index].description;
    return true;
  }
  // False means that one of the strings has no terminator inside the returned bytes; the list
  // checks then expect no entry for this answer.
  return StringAt(answer, dc::kBindingDeviceNameOffsetField, name) &&
         StringAt(answer, dc::kBindingDescriptionOffsetField, description);
}

// Compares the caller's record with the library's own adapter table, so nothing may refill that
// table between the list call and this check.
void CheckWideList(const fuzz::GuardedBuffer& buffer, const std::vector<Answer>& answers,
                   const std::vector<Configured>& bound) {
  const auto* list = reinterpret_cast<const AdapterList*>(buffer.data());
  const lanoric::AdapterTable& table = lanoric::State().adapterTable;
  // The count bounds the array reads below and is subtracted from LANORIC_MAX_ADAPTERS, which
  // would wrap around for a larger value.
  FUZZ_CHECK(list->AdapterCount <= LANORIC_MAX_ADAPTERS, "count " + std::to_string(list->AdapterCount));
  FUZZ_CHECK(list->AdapterCount == table.totalCount, "the record and the table disagree on the count");
  FUZZ_CHECK(list->CurrentIndex == 0, "CurrentIndex");
  // Every entry pairs with one answer, in order; an answer that came back
  // intact is never dropped.
  uint32_t entry = 0;
  for (const Answer& answer : answers) {
    std::u16string name, description;
    bool expected = ExpectedStrings(answer, bound, &name, &description);
    bool listed = false;
    // Once all entries are paired, the remaining answers can only be dropped ones, and reading a
    // further entry would compare unused slots.
    if (expected && entry < list->AdapterCount) {
      std::u16string shown = SlotText(lanoric::AsUtf16(list->Description[entry]), LANORIC_DESCRIPTION_CHARS);
      // The caller's description and the table's are cut at different lengths. The table's device
      // name gets a line feed before the cut, so a name of kSlotKeepUnits units or more loses it.
      listed = shown == description.substr(0, LANORIC_DESCRIPTION_CHARS - 1) &&
               SlotText(table.deviceNames[entry], lanoric::kAdapterSlotUnits) == Slotted(name + u"\n") &&
               SlotText(table.descriptions[entry], lanoric::kAdapterSlotUnits) == Slotted(description);
    }
    // A dropped answer leaves entry where it is, so the next answer is tried against the same
    // entry. With answers A, B, C and a corrupted B left out, A pairs with entry 0, B fails
    // against entry 1, C pairs with entry 1, and entry ends at 2.
    if (listed) {
      FUZZ_CHECK(list->ParentIndex[entry] == -1 && list->EntryKind[entry] == 0 && list->IsPppoe[entry] == 0,
                 "fields of bound entry " + std::to_string(entry));
      FUZZ_CHECK(list->EntryFlags[entry] == kFillWord, "EntryFlags of a bound adapter is the caller's");
      ++entry;
    } else {
      FUZZ_CHECK(answer.corrupted, "an intact binding answer was not listed as entry " + std::to_string(entry) +
                                       ": " + fuzz::Hex(answer.bytes.data(), answer.bytes.size()));
    }
  }
  // A smaller number here means that some listed entry matches no remaining answer in order.
  FUZZ_CHECK(entry == list->AdapterCount, "listed " + std::to_string(list->AdapterCount) + " entries, " +
                                              std::to_string(entry) + " of them from answers");
  // Entries past the count are the caller's.
  const size_t unused = LANORIC_MAX_ADAPTERS - list->AdapterCount;
  const size_t first = list->AdapterCount;
  // The record keeps one array per field, so each tail is checked by its own byte range. With a
  // count of 3, the check of ParentIndex starts 12 bytes into that array; with a full list the
  // ranges are empty.
  FUZZ_CHECK(buffer.Holds(offsetof(AdapterList, Description) + first * sizeof list->Description[0],
                          unused * sizeof list->Description[0]) &&
                 buffer.Holds(offsetof(AdapterList, ParentIndex) + first * 4, unused * 4) &&
                 buffer.Holds(offsetof(AdapterList, EntryKind) + first * 4, unused * 4) &&
                 buffer.Holds(offsetof(AdapterList, EntryFlags) + first * 4, unused * 4) &&
                 buffer.Holds(offsetof(AdapterList, IsPppoe) + first * 4, unused * 4),
             "an entry past the count was written");
}

// Pairs answers with entries as the wide check does, but the expected text differs: here the
// table's description also ends in a line feed, and the caller gets the low bytes of that slot.
void CheckNarrowList(const fuzz::GuardedBuffer& buffer, const std::vector<Answer>& answers,
                     const std::vector<Configured>& bound) {
  const auto* list = reinterpret_cast<const AdapterListA*>(buffer.data());
  const lanoric::AdapterTable& table = lanoric::State().adapterTable;
  FUZZ_CHECK(list->AdapterCount <= LANORIC_MAX_ADAPTERS, "count " + std::to_string(list->AdapterCount));
  FUZZ_CHECK(list->AdapterCount == table.totalCount, "the record and the table disagree on the count");
  uint32_t entry = 0;
  for (const Answer& answer : answers) {
    std::u16string name, description;
    bool expected = ExpectedStrings(answer, bound, &name, &description);
    bool listed = false;
    if (expected && entry < list->AdapterCount) {
      const char* shown = list->Description[entry];
      // The search is bounded, so a missing terminator shows up as a length equal to the array
      // size.
      size_t length = strnlen(shown, LANORIC_DESCRIPTION_CHARS);
      FUZZ_CHECK(length < LANORIC_DESCRIPTION_CHARS, "an 8-bit description without terminator");
      // The line feed is added before the slot is cut, and the cut comes before the narrowing, so
      // a description that fills the slot loses its line feed in both forms.
      std::u16string slot = Slotted(description + u"\n");
      // A unit whose low byte is zero ends the 8-bit text.
      std::string low = LowBytes(slot);
      // The text ends at the first zero byte, then at the width of the caller's array. The units
      // U+0041, U+0100, U+0042 give the bytes 0x41, 0, 0x42, so just "A" is expected.
      low = low.substr(0, low.find('\0')).substr(0, LANORIC_DESCRIPTION_CHARS - 1);
      listed = std::string(shown, length) == low &&
               SlotText(table.deviceNames[entry], lanoric::kAdapterSlotUnits) == Slotted(name + u"\n") &&
               SlotText(table.descriptions[entry], lanoric::kAdapterSlotUnits) == slot;
    }
    if (listed) {
      FUZZ_CHECK(list->ParentIndex[entry] == -1, "ParentIndex of bound entry " + std::to_string(entry));
      FUZZ_CHECK(list->EntryKind[entry] == kFillWord && list->EntryFlags[entry] == kFillWord,
                 "the 8-bit list leaves EntryKind and EntryFlags of bound adapters to the caller");
      ++entry;
    } else {
      FUZZ_CHECK(answer.corrupted, "an intact binding answer was not listed");
    }
  }
  FUZZ_CHECK(entry == list->AdapterCount, "entries that came from no answer");
  const size_t unused = LANORIC_MAX_ADAPTERS - list->AdapterCount;
  const size_t first = list->AdapterCount;
  FUZZ_CHECK(buffer.Holds(offsetof(AdapterListA, Description) + first * sizeof list->Description[0],
                          unused * sizeof list->Description[0]) &&
                 buffer.Holds(offsetof(AdapterListA, ParentIndex) + first * 4, unused * 4) &&
                 buffer.Holds(offsetof(AdapterListA, EntryKind) + first * 4, unused * 4) &&
                 buffer.Holds(offsetof(AdapterListA, EntryFlags) + first * 4, unused * 4),
             "an entry past the count was written");
}

// The walk stores each device name in the slot of its binding index.
void CheckWalk(int result, const std::vector<Answer>& answers, const std::vector<Configured>& bound) {
  const lanoric::ProcessState& state = lanoric::State();
  FUZZ_CHECK(result == 0 || result == 1, "result " + std::to_string(result));
  FUZZ_CHECK(result == (state.boundCount > 0 ? 1 : 0), "the result follows the bound count");
  // It is left open whether a corrupted answer is counted, so the count is only held between two
  // limits. With five answers, two of them corrupted, it must be from 3 to 5.
  FUZZ_CHECK(state.boundCount <= answers.size(), "more bindings than answers");
  uint32_t intact = 0;
  for (const Answer& answer : answers) {
    if (answer.corrupted) continue;
    ++intact;
    // Guards the slot lookup that follows.
    FUZZ_CHECK(answer.index < static_cast<uint32_t>(lanoric::kAdapterSlots), "binding index");
    std::u16string slot = SlotText(state.adapterTable.deviceNames[answer.index], lanoric::kAdapterSlotUnits);
    FUZZ_CHECK(slot == Slotted(bound[answer.index].name + u"\n"),
               "slot " + std::to_string(answer.index) + " holds " + fuzz::Narrow(slot));
  }
  FUZZ_CHECK(state.boundCount >= intact, "an intact binding was not counted");
}

// A refused record is accepted as an outcome. For a parsed one, both strings must be found again,
// with equal text, using just the bytes that were declared as returned.
void CheckRawRecord(fuzz::Input& in) {
  uint32_t returned = in.U16();
  std::vector<uint8_t> answer = in.Rest();
  lanoric::BindingRecord record;
  if (!lanoric::ParseBindingRecord(answer, returned, &record)) return;
  Answer bounded;
  // The declared count may exceed the data. With 600 declared and 40 bytes present, 40 are kept;
  // with 10 declared, the other 30 must not contribute to a string.
  bounded.bytes.assign(answer.begin(), answer.begin() + std::min<size_t>(returned, answer.size()));
  std::u16string name, description;
  FUZZ_CHECK(StringAt(bounded, dc::kBindingDeviceNameOffsetField, &name) && name == record.deviceName,
             "device name outside the returned bytes");
  FUZZ_CHECK(StringAt(bounded, dc::kBindingDescriptionOffsetField, &description) && description == record.description,
             "description outside the returned bytes");
}

// The machine is built on first use and shared by later inputs, so each run sits between Begin and
// End.
fuzz::ReusedMachine& Machine() {
  static fuzz::ReusedMachine machine([] { return sim::EmptyScenario(); });
  return machine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  sim::Machine& machine = Machine().Begin();

  const uint8_t mode = in.U8();
  const bool narrow = mode & 1;
  const bool walk = mode & 2;
  const bool raw = mode & 4;

  // Starts from the model's current configuration, so settings that the input does not choose keep
  // their values.
  auto config = std::make_unique<nic::DriverConfig>();
  nic::CurrentConfig(machine.Devices(), config.get());
  config->adapterCount = in.Below(nic::kMaxAdapters + 1);
  std::vector<Configured> bound;
  for (uint32_t i = 0; i < config->adapterCount; ++i) {
    nic::AdapterConfig& adapter = config->adapters[i];
    // Clears what the current configuration held for this adapter before the chosen fields are
    // set.
    adapter = nic::AdapterConfig{};
    const uint8_t flags = in.U8();
    const bool usb = flags & 2;
    adapter.kind = usb ? nic::AdapterKind::Usb : nic::AdapterKind::PciExpress;
    adapter.chip = nic::FindChipVariant(usb ? "usb-a" : "rev-a");
    adapter.mac[5] = static_cast<uint8_t>(i);
    // The bit is inverted: a flags byte of zero gives a bound adapter.
    adapter.boundToProtocol = !(flags & 1);
    adapter.present = true;
    // A flags byte of 0x28 shifts to 5 and selects ERROR_NO_MORE_ITEMS.
    adapter.bindingQueryError = kBindingErrors[(flags >> 3) & 7];
    std::u16string name;
    if (flags & 4) {
      name = in.Units(in.Below(nic::kMaxNameUnits));
    } else {
      char text[64];
      // The adapter number makes each generated name different, so a name stored in the wrong slot
      // is noticed. The text is 46 characters long and fits the array.
      std::snprintf(text, sizeof text, "\\DEVICE\\{7D2E0000-4E4C-4D00-8000-0000000000%02X}", i + 1);
      name.assign(text, text + std::strlen(text));
    }
    std::u16string description = in.Units(in.Below(nic::kMaxNameUnits));
    CopyUnits(adapter.deviceName, name);
    CopyUnits(adapter.description, description);
    // Unbound adapters are left out, which keeps positions equal to binding indexes.
    if (adapter.boundToProtocol) bound.push_back({UpToZero(name), UpToZero(description), true});
  }
  nic::Configure(machine.Devices(), *config);

  std::vector<int> corruptedReplies;
  // In raw mode the remaining bytes belong to the raw record, so none may be consumed here.
  while (!raw && !in.Empty() && corruptedReplies.size() < kMaxCorruptions) {
    int nth = 1 + static_cast<int>(in.Below(8));
    // The range goes 15 bytes beyond the output size, so a corruption can also start past the end
    // of the reply.
    uint32_t offset = in.U16() % (dc::kQueryBindingOutputBytes + 16);
    std::vector<uint8_t> bytes = in.Bytes(in.Below(32));
    corruptedReplies.push_back(nth);
    machine.Faults().CorruptDriverReply(dc::kIoctlQueryBinding, nth, offset, std::move(bytes));
  }

  uint32_t lastError = 0;
  if (walk) {
    int result = API_CheckMiniportDrvInst();
    // Must be read before the trace is cleared, as the number of answers also shifts the
    // corruptions. After a walk with three answers, corruption 5 becomes 2 for the list, and
    // corruption 2 becomes -1 and matches nothing.
    std::vector<Answer> answers = BindingAnswers(machine, corruptedReplies, &lastError);
    CheckWalk(result, answers, bound);
    // The list's answers are counted after the walk's.
    for (int& nth : corruptedReplies) nth -= static_cast<int>(answers.size());
    // Without this, the walk's answers would be counted again as the list's.
    machine.Trace().Clear();
  }

  FUZZ_CHECK(API_Open() == 1, "the channel opens");
  const size_t listBytes = narrow ? sizeof(AdapterListA) : sizeof(AdapterList);
  fuzz::GuardedBuffer buffer(listBytes, 0xA5);
  int result = narrow ? API_GetAdapterList_A(reinterpret_cast<AdapterListA*>(buffer.data()))
                      : API_GetAdapterList_W(reinterpret_cast<AdapterList*>(buffer.data()));
  FUZZ_CHECK(buffer.GuardsIntact(), "the list was written outside its record");
  std::vector<Answer> answers = BindingAnswers(machine, corruptedReplies, &lastError);
  // ERROR_NO_MORE_ITEMS is the normal end of the bindings, also when an adapter's configured error
  // produces it early. Another error on the last query makes the whole list call fail.
  const bool queryFailed = lastError != 0 && lastError != os::ERROR_NO_MORE_ITEMS;
  FUZZ_CHECK(result == (queryFailed ? 0 : 1),
             "result " + std::to_string(result) + " after a binding query ending with " + std::to_string(lastError));
  // After a failed call only the result and the buffer's guards are checked, not the record's
  // content.
  if (result == 1) {
    if (narrow) {
      CheckNarrowList(buffer, answers, bound);
    } else {
      CheckWideList(buffer, answers, bound);
    }
  }
  Machine().End();

  if (raw) CheckRawRecord(in);
  return 0;
}
