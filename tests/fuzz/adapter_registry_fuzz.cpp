// Registry values that identify an adapter: the PnP instance id of its
// network connection key (read by API_GetPnpInstanceID_W and by selection
// by PnP instance) and the Enum key's "Driver" and the class key's
// "NetCfgInstanceId" (read by selection by PCI instance path), in any type
// and size.
//
// Input:
//   byte 0      the adapter whose values are replaced (of the built-in
//               machine's five), also the one selected
//   then        three values, each a presence byte (bit 0), a type byte and
//               value bytes (fuzz::ValueBytes): PnpInstanceID, Driver,
//               NetCfgInstanceId
//   then        a byte choosing the selection: bit 2 clear, by PnP id (bit 0:
//               the replaced value, else another adapter's); bit 2 set, by PCI
//               id (bit 1: the adapter's own instance path in lower case, else
//               "PCI" and a length byte's worth of text)
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "channel/adapter_enumeration.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"
#include "util/process_state.h"
#include "util/wide_string.h"

namespace {

constexpr char16_t kConnectionKeyPrefix[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\";
constexpr char16_t kEnumKeyPrefix[] = u"SYSTEM\\CurrentControlSet\\Enum\\";
constexpr char16_t kClassKeyPrefix[] = u"SYSTEM\\CurrentControlSet\\Control\\Class\\";
constexpr size_t kSelectionTextBytes = 520;
constexpr size_t kPnpBufferUnits = 100;
constexpr size_t kAdapters = 5;

using fuzz::ReadValue;
using fuzz::Value;

std::u16string ConnectionKey(const sim::AdapterSpec& adapter) {
  return kConnectionKeyPrefix + adapter.guid + u"\\Connection";
}

// A string value as a reader that offers `maxBytes` sees it: nothing when
// missing or longer, else cut at its first terminator.
std::optional<std::u16string> ReadText(sim::Machine& machine, const std::u16string& key, const char16_t* name,
                                       size_t maxBytes) {
  const sim::Registry::Value* value = machine.Registry().GetValue(key, name);
  if (value == nullptr || value->data.size() > maxBytes) return std::nullopt;
  return fuzz::CutAtTerminator(value->data);
}

void CheckPnpInstanceId(sim::Machine& machine, const sim::AdapterSpec& adapter) {
  std::optional<std::u16string> stored = ReadText(machine, ConnectionKey(adapter), u"PnpInstanceID", SIZE_MAX);
  const size_t units = stored ? stored->size() + 1 : 1;
  // The caller's buffer holds exactly the value and its terminator.
  fuzz::GuardedBuffer buffer(units * 2, 0x77);
  int result = API_GetPnpInstanceID_W(reinterpret_cast<LanoricWChar*>(buffer.data()));
  FUZZ_CHECK(buffer.GuardsIntact(), "API_GetPnpInstanceID_W wrote past the value and its terminator");
  if (!stored) {
    FUZZ_CHECK(result == 0 && buffer.UntouchedFrom(0), "no value: 0 and nothing written");
    return;
  }
  // The caller's buffer is documented as 100 units: a longer identifier is
  // refused and leaves an empty string.
  if (stored->size() >= kPnpBufferUnits) {
    FUZZ_CHECK(result == 0 && buffer.data()[0] == 0 && buffer.data()[1] == 0, "too long: 0 and an empty string");
    return;
  }
  FUZZ_CHECK(result == 1, "the value is read");
  std::vector<uint8_t> expected = fuzz::Utf16Bytes(*stored, true);
  FUZZ_CHECK(fuzz::SameBytes(buffer.data(), expected.data(), expected.size()),
             "the identifier, terminated: " + fuzz::Narrow(*stored));
}

void CheckSelectByPnp(sim::Machine& machine, const std::u16string& wanted) {
  // What the selection must find: the first listed adapter whose identifier,
  // read with a 100-unit buffer, equals the wanted one; an empty identifier
  // never matches.
  bool findable = false;
  if (!wanted.empty())
    for (const sim::AdapterSpec& adapter : machine.GetScenario().adapters) {
      auto id = ReadText(machine, ConnectionKey(adapter), u"PnpInstanceID", SIZE_MAX);
      if (id && id->size() < kPnpBufferUnits && *id == wanted) findable = true;
    }
  int result = API_SetCurrAdaptbyPnpInstance(reinterpret_cast<const LanoricWChar*>(wanted.c_str()));
  FUZZ_CHECK(result == (findable ? 1 : 0), "selection by PnP id " + fuzz::Narrow(wanted) + ": " +
                                               std::to_string(result));
  if (result == 1) {
    int current = lanoric::State().adapterTable.currentIndex;
    FUZZ_CHECK(current >= 0 && static_cast<size_t>(current) < kAdapters, "the selected adapter");
    auto id = ReadText(machine, ConnectionKey(machine.GetScenario().adapters[current]), u"PnpInstanceID", SIZE_MAX);
    FUZZ_CHECK(id && *id == wanted, "the selected adapter has another identifier");
  }
}

void CheckSelectByPci(sim::Machine& machine, const std::string& id) {
  // The adapter the PCI form names: its Enum key's driver key, that key's
  // instance id (each read with 520 bytes).
  std::u16string wide = lanoric::Widen(std::string_view(id).substr(0, 255));
  std::u16string instance;
  if (auto driver = ReadText(machine, kEnumKeyPrefix + wide, u"Driver", kSelectionTextBytes)) {
    instance = ReadText(machine, kClassKeyPrefix + *driver, u"NetCfgInstanceId", kSelectionTextBytes)
                   .value_or(std::u16string());
  }
  // An unresolved path (no instance id) never matches.
  bool findable = false;
  for (const sim::AdapterSpec& adapter : machine.GetScenario().adapters) {
    if (!instance.empty() && lanoric::EqualsIgnoreCase(adapter.guid, instance)) findable = true;
  }
  const bool pciForm = wide.size() >= 3 && lanoric::StartsWithIgnoreCase(wide, u"PCI");
  int result = API_QXSetIndex(id.c_str());
  FUZZ_CHECK(result == 0 || result == 1, "result " + std::to_string(result));
  if (!pciForm) return;  // the MAC form has a target of its own
  FUZZ_CHECK(result == (findable ? 1 : 0), "selection by " + id + " naming " + fuzz::Narrow(instance));
  if (result == 1) {
    FUZZ_CHECK(lanoric::EqualsIgnoreCase(lanoric::CurrentAdapterGuid(), instance), "selected another adapter");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  fuzz::ReusedMachine& reused = fuzz::BuiltInMachine();
  sim::Machine& machine = reused.Begin();
  const size_t index = in.Below(kAdapters);
  const sim::AdapterSpec& adapter = machine.GetScenario().adapters[index];

  Value pnpId = ReadValue(in);
  Value driver = ReadValue(in);
  Value instanceId = ReadValue(in);
  reused.PlaceValue(ConnectionKey(adapter), u"PnpInstanceID", pnpId);
  reused.PlaceValue(kEnumKeyPrefix + adapter.pnpInstanceId, u"Driver", driver);
  reused.PlaceValue(kClassKeyPrefix + adapter.driverKey, u"NetCfgInstanceId", instanceId);
  const uint8_t choice = in.U8();

  fuzz::ListAdaptersOnce();
  FUZZ_CHECK(API_SetCurrAdaptIdx(static_cast<int>(index)) == 1, "the adapter is selected");
  CheckPnpInstanceId(machine, adapter);

  // Each selection lists and selects every adapter: an input runs one.
  if (!(choice & 4)) {
    std::u16string wanted = (choice & 1) ? fuzz::CutAtTerminator(pnpId.bytes)
                                         : machine.GetScenario().adapters[(index + 1) % kAdapters].pnpInstanceId;
    CheckSelectByPnp(machine, wanted);
  } else {
    std::string pci;
    if (choice & 2) {
      for (char16_t unit : adapter.pnpInstanceId) {
        char c = static_cast<char>(unit);
        pci.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      }
    } else {
      pci = "PCI";
      for (uint8_t byte : in.Bytes(in.Below(64))) pci.push_back(byte == 0 ? '\\' : static_cast<char>(byte));
    }
    CheckSelectByPci(machine, pci);
  }
  reused.End();
  return 0;
}
