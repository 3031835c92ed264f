// The driver-key values the power-saving calls decode: the identifier that
// picks the devices (DeviceInstanceID) and the three settings (EEE,
// EnableGreenEthernet, *RSS), in any type and size, switched off and put
// back with a saved-state record from the input.
//
// Input:
//   byte 0      the adapter whose values are replaced (of the built-in
//               machine's five)
//   then        four values (fuzz::ValueBytes with a presence and a type
//               byte): DeviceInstanceID (absent: the installed one), EEE,
//               EnableGreenEthernet, *RSS (absent: deleted)
//   then        a byte choosing the identifier the caller gives: bit 0 set,
//               the replaced identifier's text, else the adapter's instance
//               id; the rest of the byte cuts it to that many units (0:
//               whole)
//   then        three bytes: the record handed to the restore
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"

namespace {

constexpr char16_t kClassKeyPrefix[] = u"SYSTEM\\CurrentControlSet\\Control\\Class\\";
constexpr size_t kAdapters = 5;
constexpr size_t kReadBytes = 518;
constexpr uint8_t kGuard = 0x77;
const char16_t* const kSettings[3] = {u"EEE", u"EnableGreenEthernet", u"*RSS"};

using fuzz::ReadValue;
using fuzz::Value;

using Snapshot = std::array<std::optional<sim::Registry::Value>, 3>;

std::u16string KeyOf(const sim::AdapterSpec& adapter) { return kClassKeyPrefix + adapter.driverKey; }

std::optional<sim::Registry::Value> Stored(sim::Machine& machine, const sim::AdapterSpec& adapter,
                                           const char16_t* name) {
  const sim::Registry::Value* value = machine.Registry().GetValue(KeyOf(adapter), name);
  if (value == nullptr) return std::nullopt;
  return *value;
}

// A value the library can read: present and within its buffer.
bool Readable(const std::optional<sim::Registry::Value>& value) {
  return value && value->data.size() <= kReadBytes;
}

bool Matches(sim::Machine& machine, const sim::AdapterSpec& adapter, const std::u16string& id) {
  std::optional<sim::Registry::Value> value = Stored(machine, adapter, u"DeviceInstanceID");
  if (!Readable(value)) return false;
  const std::u16string text = fuzz::CutAtTerminator(value->data);
  return text.compare(0, id.size(), id) == 0 && text.size() >= id.size();
}

Snapshot Take(sim::Machine& machine, const sim::AdapterSpec& adapter) {
  Snapshot snapshot;
  for (size_t slot = 0; slot < 3; ++slot) snapshot[slot] = Stored(machine, adapter, kSettings[slot]);
  return snapshot;
}

bool IsFlag(const std::optional<sim::Registry::Value>& value, char16_t flag) {
  return value && value->type == os::REG_SZ && value->data == fuzz::Utf16Bytes(std::u16string(1, flag), true);
}

bool Same(const std::optional<sim::Registry::Value>& a, const std::optional<sim::Registry::Value>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->type == b->type && a->data == b->data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  fuzz::ReusedMachine& reused = fuzz::BuiltInMachine();
  sim::Machine& machine = reused.Begin();
  const std::vector<sim::AdapterSpec>& adapters = machine.GetScenario().adapters;
  const size_t index = in.Below(kAdapters);
  const sim::AdapterSpec& adapter = adapters[index];

  const Value identifier = ReadValue(in);
  // An absent identifier leaves the installed one.
  if (identifier.present) reused.SetValue(KeyOf(adapter), u"DeviceInstanceID", identifier.type, identifier.bytes);
  for (const char16_t* name : kSettings) {
    const Value value = ReadValue(in);
    if (value.present) {
      reused.SetValue(KeyOf(adapter), name, value.type, value.bytes);
    } else {
      reused.DeleteValue(KeyOf(adapter), name);
    }
  }
  const uint8_t choice = in.U8();
  std::u16string id = (choice & 1) ? fuzz::CutAtTerminator(identifier.bytes) : adapter.pnpInstanceId;
  if ((choice >> 1) != 0 && id.size() > static_cast<size_t>(choice >> 1)) id.resize(choice >> 1);
  const std::vector<uint8_t> record = in.Bytes(3);
  uint8_t restore[4] = {kGuard, kGuard, kGuard, kGuard};
  for (size_t i = 0; i < record.size(); ++i) restore[i] = record[i];

  std::vector<Snapshot> before;
  std::vector<bool> matching;
  for (const sim::AdapterSpec& each : adapters) {
    before.push_back(Take(machine, each));
    matching.push_back(!id.empty() && Matches(machine, each, id));
  }

  uint8_t saved[4] = {kGuard, kGuard, kGuard, kGuard};
  const int disabled = API_DisableSaveElectric(reinterpret_cast<const LanoricWChar*>(id.c_str()), saved);
  FUZZ_CHECK(disabled == (id.empty() ? 0 : 1), "the switch-off's answer for " + fuzz::Narrow(id));
  FUZZ_CHECK(saved[3] == kGuard, "written past the three states");
  std::optional<size_t> last;
  for (size_t a = 0; a < adapters.size(); ++a) {
    const Snapshot after = Take(machine, adapters[a]);
    for (size_t slot = 0; slot < 3; ++slot) {
      const bool turnsOff = matching[a] && Readable(before[a][slot]);
      FUZZ_CHECK(turnsOff ? IsFlag(after[slot], u'0') : Same(after[slot], before[a][slot]),
                 "setting " + fuzz::Narrow(kSettings[slot]) + " of adapter " + std::to_string(a));
    }
    if (matching[a]) last = a;
  }
  for (size_t slot = 0; slot < 3; ++slot) {
    uint8_t expected = kGuard;
    if (last) {
      const std::optional<sim::Registry::Value>& value = before[*last][slot];
      expected = !Readable(value) ? 2 : fuzz::CutAtTerminator(value->data) == u"1" ? 1 : 0;
    }
    FUZZ_CHECK(saved[slot] == expected, "saved state " + std::to_string(slot) + ": " + std::to_string(saved[slot]));
  }

  std::vector<Snapshot> off;
  for (const sim::AdapterSpec& each : adapters) off.push_back(Take(machine, each));
  const int restored = API_RecoverySaveElectric(reinterpret_cast<const LanoricWChar*>(id.c_str()), restore);
  FUZZ_CHECK(restored == (id.empty() ? 0 : 1), "the restore's answer");
  for (size_t a = 0; a < adapters.size(); ++a) {
    const Snapshot after = Take(machine, adapters[a]);
    for (size_t slot = 0; slot < 3; ++slot) {
      const bool writes = matching[a] && Readable(off[a][slot]) && restore[slot] <= 1;
      const std::string what = "restored " + fuzz::Narrow(kSettings[slot]) + " of adapter " + std::to_string(a);
      FUZZ_CHECK(writes ? IsFlag(after[slot], restore[slot] == 1 ? u'1' : u'0') : Same(after[slot], off[a][slot]),
                 what);
    }
  }
  reused.End();
  return 0;
}
