// What the fuzz targets share: a reader that turns fuzz bytes into choices,
// an invariant check that stops the run, and a simulated machine that is
// reused from one input to the next (building one costs far more than most
// inputs), with the registry edits of an input undone after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/scenario.h"

// Every target defines this; libFuzzer calls it, and so does the corpus replay.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

// Prints what broke and aborts: libFuzzer keeps the input as a crash, the
// replay test fails.
[[noreturn]] void Fail(const char* file, int line, const char* condition, const std::string& detail);

#define FUZZ_CHECK(condition, detail)                                               \
  do {                                                                              \
    if (!(condition)) ::fuzz::Fail(__FILE__, __LINE__, #condition, (detail));       \
  } while (0)

// Reads choices from the fuzz bytes. Past the end every read answers zero
// (or nothing), so that every input, the empty one included, means something.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Empty() const { return at_ >= size_; }
  size_t Remaining() const { return at_ < size_ ? size_ - at_ : 0; }
  uint8_t U8();
  uint16_t U16();  // little-endian
  uint32_t U32();  // little-endian
  bool Bool() { return (U8() & 1) != 0; }
  // A number in [0, bound); 0 when bound is 0.
  uint32_t Below(uint32_t bound);
  // One of the entries of `table`.
  template <typename T, size_t N>
  const T& Pick(const T (&table)[N]) {
    return table[Below(N)];
  }
  // Up to `count` bytes (fewer at the end of the input).
  std::vector<uint8_t> Bytes(size_t count);
  // Up to `units` UTF-16 units, two bytes each.
  std::u16string Units(size_t units);
  std::vector<uint8_t> Rest() { return Bytes(Remaining()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Registry value bytes in the shapes outside data takes: a few raw bytes, or
// a long run of one repeated pattern (so that huge values cost only a few
// input bytes). Layout: one length byte L; L < 0xF0: L raw bytes follow;
// otherwise a 16-bit length (taken modulo 8193) and a 2-byte pattern follow.
std::vector<uint8_t> ValueBytes(Input& in);

// Registry value types, the usual and the wrong ones.
uint32_t ValueType(Input& in);

// A registry value the input places, or leaves absent.
struct Value {
  bool present = false;
  uint32_t type = 0;
  std::vector<uint8_t> bytes;
};
Value ReadValue(Input& in);

// A machine built from one scenario and handed to one input after another.
// Begin() readies it for the next input: the library freshly loaded, the
// trace, fault plan and message boxes empty, the registry edits of the last
// input undone. End() closes the channel and checks that nothing the library
// opened is left open. The machine is rebuilt every `reuseLimit` inputs (keys
// an input deleted are kept by the registry until the machine goes) and
// after MarkDirty().
class ReusedMachine {
 public:
  explicit ReusedMachine(std::function<sim::Scenario()> makeScenario, int reuseLimit = 512);

  sim::Machine& Begin();
  void End();
  sim::Machine& machine() { return *machine_; }
  // The next Begin() builds the machine again (the input changed what undo
  // cannot restore, such as keys the library created).
  void MarkDirty() { dirty_ = true; }

  // Registry edits undone by the next Begin(). Keys that did not exist are
  // deleted again; values get their earlier contents back.
  void SetValue(std::u16string_view path, std::u16string_view name, uint32_t type, std::vector<uint8_t> data);
  void DeleteValue(std::u16string_view path, std::u16string_view name);
  // `value` written when present, the value deleted when absent.
  void PlaceValue(std::u16string_view path, std::u16string_view name, const Value& value);
  void CreateKey(std::u16string_view path);

  size_t BaselineHandles() const { return baselineHandles_; }

 private:
  struct SavedValue {
    std::u16string path, name;
    std::optional<sim::Registry::Value> before;
  };
  void RememberKey(std::u16string_view path);
  void Undo();

  std::function<sim::Scenario()> makeScenario_;
  sim::Scenario scenario_;
  bool haveScenario_ = false;
  int reuseLimit_;
  int uses_ = 0;
  bool dirty_ = true;
  sim::Machine* machine_ = nullptr;
  size_t baselineHandles_ = 0;
  std::vector<SavedValue> savedValues_;
  std::vector<std::u16string> createdKeys_;
};

// The built-in machine (sim::DefaultScenario()), reused from one input to
// the next; one for the whole program.
ReusedMachine& BuiltInMachine();

// Helpers for checks.
// memcmp that also takes empty ranges (whose pointers may be null).
inline bool SameBytes(const void* a, const void* b, size_t count) {
  return count == 0 || std::memcmp(a, b, count) == 0;
}
std::string Hex(const uint8_t* bytes, size_t count);
std::string Narrow(std::u16string_view text);
// Bytes of a UTF-16 text, with or without a terminator.
std::vector<uint8_t> Utf16Bytes(std::u16string_view text, bool terminated);
// A registry string the way a reader that cuts at the first terminator sees
// it (an odd last byte dropped).
std::u16string CutAtTerminator(const std::vector<uint8_t>& bytes);

// Guard bytes around a caller's buffer: `size` bytes of `fill`, framed by
// kGuardBytes of a pattern on each side that no write may touch. The checks
// use the C library's comparisons, which the fuzzer does not instrument, so
// that a large record costs little.
class GuardedBuffer {
 public:
  static constexpr size_t kGuardBytes = 64;
  static constexpr uint8_t kGuard = 0xFD;
  GuardedBuffer(size_t size, uint8_t fill);
  uint8_t* data() { return bytes_.data() + kGuardBytes; }
  const uint8_t* data() const { return bytes_.data() + kGuardBytes; }
  size_t size() const { return size_; }
  bool GuardsIntact() const;
  // Bytes [from, from + count) still hold the fill.
  bool Holds(size_t from, size_t count) const;
  // Bytes [from, size) still hold the fill.
  bool UntouchedFrom(size_t from) const { return from >= size_ || Holds(from, size_ - from); }

 private:
  size_t size_;
  uint8_t fill_;
  std::vector<uint8_t> bytes_;
};

// The OID query requests recorded since `mark` (an index into the trace).
std::vector<sim::TraceEvent> QueriesSince(sim::Machine& machine, size_t mark);

// A byte of the request buffer after the driver answered: its input with the
// returned bytes written over the front (the same buffer goes in and out).
uint8_t AnsweredByte(const sim::TraceEvent& request, size_t at);

// `bytes` (at most 8) answered bytes from `at`, read as a little-endian number.
uint64_t AnsweredValue(const sim::TraceEvent& request, size_t at, size_t bytes);

// The last of `requests` for `oid`, or null.
const sim::TraceEvent* LastOf(const std::vector<sim::TraceEvent>& requests, uint32_t oid);

// The errors a failed OID request gives most targets.
inline constexpr uint32_t kRequestErrors[] = {31 /* ERROR_GEN_FAILURE */, os::ERROR_INVALID_PARAMETER,
                                              os::ERROR_INSUFFICIENT_BUFFER, 1167 /* ERROR_DEVICE_NOT_CONNECTED */};

// Reads one fault choice and plans it on the driver's OID requests. Layout:
// a choice byte (modulo 3, or 4 with `setFaults`): 0 none; 1 corrupts the
// nth query answer (nth = 1 + Below(nthBound), an 8-bit offset, a length
// byte below 17 and that many bytes); 2 fails the nth query (nth as for 1)
// with one of `errors`; 3 (with `setFaults`) fails the nth set request
// (nth = 1 + Below(3)) with one of `errors`.
void PlanRequestFault(sim::Machine& machine, Input& in, uint32_t nthBound, std::span<const uint32_t> errors,
                      bool setFaults = false);

// Opens the channel and lists the adapters. Listing costs about ten driver
// requests; the first input of a run lists, later ones start from its table
// (a reused machine's scenario, and so the listing, never changes).
void ListAdaptersOnce();

}  // namespace fuzz
