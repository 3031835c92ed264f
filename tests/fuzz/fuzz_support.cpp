/*
 * Turns raw fuzz bytes into bounded choices and keeps one simulated machine usable across many
 * inputs. Begin() rolls back the previous input's registry edits, rebuilds the machine when needed
 * and notes the open handle count; the target then edits the registry or plans faults and calls
 * the library, and End() compares the handle count with the noted one. Registry edits have to go
 * through ReusedMachine, because Undo() reverts just what its methods logged. The trace helpers
 * let a check compare what the library returned with what the driver answered.
 */
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "platform/platform.h"
#include "sim/nic/device_model.h"
#include "util/process_state.h"

namespace fuzz {

void Fail(const char* file, int line, const char* condition, const std::string& detail) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n  %s\n", file, line, condition, detail.c_str());
  // abort() need not flush open streams, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

// ------------------------------------------------------------------ input

uint8_t Input::U8() { return at_ < size_ ? data_[at_++] : 0; }

uint16_t Input::U16() {
  // The low half is read in its own statement because the operands of | may be evaluated in either
  // order. Bytes 34 12 give 0x1234.
  uint16_t low = U8();
  return static_cast<uint16_t>(low | (U8() << 8));
}

uint32_t Input::U32() {
  uint32_t low = U16();
  return low | (static_cast<uint32_t>(U16()) << 16);
}

uint32_t Input::Below(uint32_t bound) {
  if (bound == 0) return 0;
  // The bound decides how many bytes are consumed: one up to 0x100, two up to 0x10000, otherwise
  // four. Moving a bound across one of these limits shifts the meaning of all later bytes in saved
  // inputs. Below(3) on byte 200 gives 2.
  uint32_t raw = bound <= 0x100 ? U8() : bound <= 0x10000 ? U16() : U32();
  return raw % bound;
}

std::vector<uint8_t> Input::Bytes(size_t count) {
  // Clamping comes first so that the pointer range below stays inside the input; callers must
  // expect a shorter result.
  count = std::min(count, Remaining());
  std::vector<uint8_t> bytes(data_ + at_, data_ + at_ + count);
  at_ += count;
  return bytes;
}

std::u16string Input::Units(size_t units) {
  std::vector<uint8_t> bytes = Bytes(units * 2);
  // An odd last byte has been consumed by Bytes() but is dropped here by the division.
  std::u16string text(bytes.size() / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * 2);
  return text;
}

constexpr size_t kLargestValueBytes = 8192;

std::vector<uint8_t> ValueBytes(Input& in) {
  uint8_t length = in.U8();
  if (length < 0xF0) return in.Bytes(length);
  // Eight KiB is far beyond every buffer the library reads values into (at
  // most 520 bytes) and keeps each execution cheap.
  size_t total = in.U16() % (kLargestValueBytes + 1);
  // Braced initializers are evaluated left to right, so the first byte read is pattern[0]. Input
  // F0 05 00 41 00 yields the five bytes 41 00 41 00 41.
  uint8_t pattern[2] = {in.U8(), in.U8()};
  std::vector<uint8_t> bytes(total);
  for (size_t i = 0; i < total; ++i) bytes[i] = pattern[i % 2];
  return bytes;
}

Value ReadValue(Input& in) {
  Value value;
  value.present = in.U8() & 1;
  // Type and bytes are read even for an absent value, so flipping the presence bit leaves the rest
  // of the input aligned.
  value.type = ValueType(in);
  value.bytes = ValueBytes(in);
  return value;
}

uint32_t ValueType(Input& in) {
  // REG_SZ fills two of the eight entries and is therefore picked twice as often as each other
  // type.
  static constexpr uint32_t kTypes[] = {os::REG_SZ, os::REG_SZ,     os::REG_EXPAND_SZ, os::REG_MULTI_SZ,
                                        os::REG_DWORD, os::REG_BINARY, 0 /* REG_NONE */,  11 /* REG_QWORD */};
  return in.Pick(kTypes);
}

// ---------------------------------------------------------------- machine

ReusedMachine::ReusedMachine(std::function<sim::Scenario()> makeScenario, int reuseLimit)
    : makeScenario_(std::move(makeScenario)), reuseLimit_(reuseLimit) {}

sim::Machine& ReusedMachine::Begin() {
  // The log has to be replayed before machine_ can be replaced below, since it describes the old
  // machine.
  Undo();
  // Some other code (a replay of another target, a test) may have installed
  // its own machine in between.
  bool ours = machine_ != nullptr && &sim::CurrentMachine() == machine_;
  if (dirty_ || !ours || uses_ >= reuseLimit_) {
    // The scenario is made once and kept, so a rebuilt machine starts from the same adapters as
    // the one before it.
    if (!haveScenario_) {
      scenario_ = makeScenario_();
      haveScenario_ = true;
    }
    machine_ = &sim::InstallMachine(scenario_);
    uses_ = 0;
    dirty_ = false;
  }
  ++uses_;
  // The adapters start from their power-on state: what an earlier input set
  // on them does not carry over.
  auto config = std::make_unique<nic::DriverConfig>();
  nic::CurrentConfig(machine_->Devices(), config.get());
  nic::Configure(machine_->Devices(), *config);
  lanoric::ResetProcessState();
  machine_->Trace().Clear();
  machine_->Faults().Clear();
  machine_->MessageBoxes().clear();
  // Counted after the reset, so handles that are already open here are not charged to the coming
  // input.
  baselineHandles_ = machine_->OpenHandleCount();
  return *machine_;
}

void ReusedMachine::End() {
  // The channel is closed before the count, otherwise its own handle would show up as a leak.
  API_Close();
  machine_->Faults().Clear();
  FUZZ_CHECK(machine_->OpenHandleCount() == baselineHandles_,
             "open handles " + std::to_string(machine_->OpenHandleCount()) + ", before the input " +
                 std::to_string(baselineHandles_));
}

// Has to run before the key is created. With only A present, A\B\C logs A\B, whose deletion is
// meant to take C with it.
void ReusedMachine::RememberKey(std::u16string_view path) {
  sim::Registry& registry = machine_->Registry();
  if (registry.Find(path) != nullptr) return;
  // Delete from the first missing ancestor down.
  size_t at = 0;
  while (true) {
    size_t next = path.find(u'\\', at);
    std::u16string_view prefix = path.substr(0, next);
    // A doubled backslash gives a prefix that ends in one; it names no key of its own and is
    // skipped.
    if (!prefix.empty() && prefix.back() != u'\\' && registry.Find(prefix) == nullptr) {
      createdKeys_.emplace_back(prefix);
      return;
    }
    if (next == std::u16string_view::npos) return;
    at = next + 1;
  }
}

void ReusedMachine::SetValue(std::u16string_view path, std::u16string_view name, uint32_t type,
                             std::vector<uint8_t> data) {
  RememberKey(path);
  const sim::Registry::Value* before = machine_->Registry().GetValue(path, name);
  // The old value is copied, because the write that follows may change what `before` points to. An
  // empty `before` records that there was no value.
  savedValues_.push_back(SavedValue{std::u16string(path), std::u16string(name),
                                    before ? std::optional<sim::Registry::Value>(*before) : std::nullopt});
  machine_->Registry().SetValue(path, name, type, std::move(data));
}

void ReusedMachine::DeleteValue(std::u16string_view path, std::u16string_view name) {
  const sim::Registry::Value* before = machine_->Registry().GetValue(path, name);
  if (before == nullptr) return;
  savedValues_.push_back(SavedValue{std::u16string(path), std::u16string(name), *before});
  machine_->Registry().DeleteValue(path, name);
}

void ReusedMachine::PlaceValue(std::u16string_view path, std::u16string_view name, const Value& value) {
  if (value.present) {
    SetValue(path, name, value.type, value.bytes);
  } else {
    DeleteValue(path, name);
  }
}

void ReusedMachine::CreateKey(std::u16string_view path) {
  RememberKey(path);
  machine_->Registry().Create(path);
}

void ReusedMachine::Undo() {
  // The log belongs to a machine that is no longer installed, so it is dropped. machine_ is merely
  // compared here, not dereferenced.
  if (machine_ == nullptr || &sim::CurrentMachine() != machine_) {
    savedValues_.clear();
    createdKeys_.clear();
    return;
  }
  sim::Registry& registry = machine_->Registry();
  // Newest first, so that repeated edits end at the oldest content: a value changed from 1 to 2 to
  // 3 logged 1 and 2, and gets 2, then 1.
  for (auto it = savedValues_.rbegin(); it != savedValues_.rend(); ++it) {
    if (it->before) {
      registry.SetValue(it->path, it->name, it->before->type, it->before->data);
    } else {
      registry.DeleteValue(it->path, it->name);
    }
  }
  savedValues_.clear();
  // Keys go after the values, whose restoring still needs them, and in reverse, so that a later
  // A\B\D is deleted before the A\B above it.
  for (auto it = createdKeys_.rbegin(); it != createdKeys_.rend(); ++it) registry.DeleteKey(*it);
  createdKeys_.clear();
}

// ---------------------------------------------------------------- helpers

std::string Hex(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0xF]);
  }
  return text;
}

std::string Narrow(std::u16string_view text) {
  std::string narrow;
  // One character per unit, with '?' for anything outside printable ASCII. The result is lossy and
  // suits messages, not comparisons.
  for (char16_t unit : text) narrow.push_back(unit >= 0x20 && unit < 0x7F ? static_cast<char>(unit) : '?');
  return narrow;
}

std::vector<uint8_t> Utf16Bytes(std::u16string_view text, bool terminated) {
  std::vector<uint8_t> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  if (terminated) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

std::u16string CutAtTerminator(const std::vector<uint8_t>& bytes) {
  std::u16string text;
  // Adding to `at` instead of subtracting from size() keeps an empty vector from wrapping around.
  for (size_t at = 0; at + 2 <= bytes.size(); at += 2) {
    char16_t unit = static_cast<char16_t>(bytes[at] | (bytes[at + 1] << 8));
    if (unit == u'\0') break;
    text.push_back(unit);
  }
  return text;
}

// A 24-byte record takes 152 bytes: guard at 0-63, record at 64-87, guard at 88-151.
GuardedBuffer::GuardedBuffer(size_t size, uint8_t fill) : size_(size), fill_(fill), bytes_(size + 2 * kGuardBytes) {
  std::memset(bytes_.data(), kGuard, kGuardBytes);
  std::memset(data(), fill, size);
  std::memset(data() + size, kGuard, kGuardBytes);
}

namespace {

// Whether `count` bytes at `at` all equal `value`.
bool AllEqual(const uint8_t* at, size_t count, uint8_t value) {
  // Needed before at[0] is read and before count - 1 could wrap.
  if (count == 0) return true;
  // The first byte matches and the range equals itself shifted by one.
  return at[0] == value && std::memcmp(at, at + 1, count - 1) == 0;
}

}  // namespace

bool GuardedBuffer::GuardsIntact() const {
  return AllEqual(bytes_.data(), kGuardBytes, kGuard) && AllEqual(data() + size_, kGuardBytes, kGuard);
}

bool GuardedBuffer::Holds(size_t from, size_t count) const {
  // Comparing with size_ - from avoids an overflow in from + count. In a 24-byte buffer, Holds(20,
  // 5) is false because only 4 bytes remain.
  if (from > size_ || count > size_ - from) return false;
  // A write that happens to store the fill value cannot be told from no write.
  return AllEqual(data() + from, count, fill_);
}

ReusedMachine& BuiltInMachine() {
  static ReusedMachine machine([] { return sim::DefaultScenario(); });
  return machine;
}

std::vector<sim::TraceEvent> QueriesSince(sim::Machine& machine, size_t mark) {
  std::vector<sim::TraceEvent> queries;
  const std::vector<sim::TraceEvent> events = machine.Trace().Events();
  // `mark` is the event count taken before the call under test; clearing the trace in between
  // would make it meaningless.
  for (size_t i = mark; i < events.size(); ++i) {
    if (events[i].kind == "ioctl" && events[i].code == driver_contract::kIoctlQueryOid) queries.push_back(events[i]);
  }
  return queries;
}

uint8_t AnsweredByte(const sim::TraceEvent& request, size_t at) {
  // With 16 bytes sent and 12 returned, byte 10 comes from the answer, byte 13 from the request,
  // and byte 20 is 0.
  if (at < request.output.size()) return request.output[at];
  return at < request.input.size() ? request.input[at] : 0;
}

uint64_t AnsweredValue(const sim::TraceEvent& request, size_t at, size_t bytes) {
  uint64_t value = 0;
  // Stopping at 8 bytes keeps the shift below 64, beyond which it is undefined.
  for (size_t i = 0; i < bytes && i < 8; ++i) value |= static_cast<uint64_t>(AnsweredByte(request, at + i)) << (8 * i);
  return value;
}

const sim::TraceEvent* LastOf(const std::vector<sim::TraceEvent>& requests, uint32_t oid) {
  const sim::TraceEvent* last = nullptr;
  for (const auto& request : requests) {
    // The result points into the caller's vector and is valid just as long as that vector is
    // unchanged.
    if (request.oid == oid) last = &request;
  }
  return last;
}

void PlanRequestFault(sim::Machine& machine, Input& in, uint32_t nthBound, std::span<const uint32_t> errors,
                      bool setFaults) {
  switch (in.Below(setFaults ? 4 : 3)) {
    case 1: {
      // Each choice gets its own statement, since function arguments may be evaluated in any order
      // and the input layout would then vary.
      const int nth = 1 + static_cast<int>(in.Below(nthBound));
      const uint32_t offset = in.U8();
      machine.Faults().CorruptDriverReply(driver_contract::kIoctlQueryOid, nth, offset, in.Bytes(in.Below(17)));
      break;
    }
    case 2: {
      const int nth = 1 + static_cast<int>(in.Below(nthBound));
      // `errors` must not be empty: Below(0) answers 0, which would index past the end.
      const uint32_t error = errors[in.Below(static_cast<uint32_t>(errors.size()))];
      machine.Faults().FailDriverRequest(driver_contract::kIoctlQueryOid, 0, nth, error);
      break;
    }
    case 3: {
      const int nth = 1 + static_cast<int>(in.Below(3));
      const uint32_t error = errors[in.Below(static_cast<uint32_t>(errors.size()))];
      machine.Faults().FailDriverRequest(driver_contract::kIoctlSetOid, 0, nth, error);
      break;
    }
    default:
      break;
  }
}

// Call it after Begin(), which resets the library state, and before planning faults, which could
// otherwise hit the listing. The saved table serves the whole program, so all callers must share
// one scenario.
void ListAdaptersOnce() {
  static bool listed = false;
  static lanoric::AdapterTable table;
  if (!listed) {
    static AdapterList list;
    FUZZ_CHECK(API_Open() == 1 && API_GetAdapterList_W(&list) == 1, "the adapters are listed");
    table = lanoric::State().adapterTable;
    listed = true;
    return;
  }
  lanoric::State().adapterTable = table;
}

}  // namespace fuzz
