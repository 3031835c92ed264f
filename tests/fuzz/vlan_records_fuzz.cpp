// The VLAN driver's adapter record and the VLAN adapter's own keys, as the
// VLAN list, the record functions and the virtual-miniport search read
// them: UpperBindings, VlanID, the connection's Name and the driver key's
// NetCfgInstanceId and MatchingDeviceId of any type and size.
//
// Input:
//   byte 0      which calls run: bit 0 the VLAN list, bit 1 the record query,
//               bit 2 the record removal, bit 3 the virtual-miniport search
//   then five values (fuzz::ReadValue: a presence byte, a type byte and
//   value bytes): UpperBindings of the USB adapter's VLAN record, VlanID,
//   the connection's Name, NetCfgInstanceId and MatchingDeviceId of the
//   built-in VLAN adapter
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "fuzz/fuzz_support.h"
#include "sim/device_inventory.h"
#include "util/guid_text.h"
#include "util/process_state.h"
#include "util/registry_key.h"
#include "util/wide_string.h"

namespace {

// Positions in the built-in scenario's adapter list. kUsb is also given to the library as the
// index to select, so both lists must have the USB adapter in the same place.
constexpr size_t kUsb = 2;
constexpr size_t kVlan = 4;
// Both prefixes end in a backslash because an adapter's GUID text is appended to them directly.
constexpr char16_t kVlanRecords[] = u"SYSTEM\\CurrentControlSet\\Services\\KWVLANPT640\\Parameters\\Adapters\\";
constexpr char16_t kConnections[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\";

// Text that does not parse gives the all-zero GUID instead of an error.
LanoricGuid GuidOf(const std::u16string& text) {
  LanoricGuid guid{};
  auto parsed = lanoric::ParseGuidString(text);
  if (parsed) std::memcpy(&guid, &*parsed, sizeof guid);
  return guid;
}

// Looks for the terminator within the array's own size, so a text that fills its array completely
// is reported without reading past it.
bool Terminated(const LanoricWChar* text, size_t units) {
  for (size_t i = 0; i < units; ++i) {
    if (text[i] == 0) return true;
  }
  return false;
}

// `items` is what UpperBindings holds, split into strings before the call. A result of 0 may come
// with fewer entries than that; a result of 1 promises one entry per string, and only then are the
// entries themselves examined.
void CheckVlanList(const std::vector<std::u16string>& items) {
  VlanList list{};
  const int result = API_GetVlanListWithStatus_W(&list);
  FUZZ_CHECK(result == 0 || result == 1, "result " + std::to_string(result));
  FUZZ_CHECK(list.Count <= items.size(), "more entries than the record lists");
  FUZZ_CHECK((list.Count == 0) == (list.Entries == nullptr), "entries and count disagree");
  if (result == 1) {
    FUZZ_CHECK(list.Count == items.size(), "a complete list has an entry per string");
    for (uint16_t i = 0; i < list.Count; ++i) {
      const VlanListEntry& e = list.Entries[i];
      // 4094 is the highest VLAN id in ordinary use; 4095, the last value of the 12-bit field, is
      // reserved.
      FUZZ_CHECK(e.VlanId <= 4094, "VLAN id " + std::to_string(e.VlanId));
      FUZZ_CHECK(Terminated(e.ConnectionName, LANORIC_VLAN_TEXT_CHARS) && Terminated(e.Description, LANORIC_VLAN_TEXT_CHARS),
                 "an unterminated text");
      FUZZ_CHECK(e.Started <= 1 && e.Reserved == 0, "started or reserved byte");
    }
  }
  // A second call frees the first array and hands out a new one.
  VlanList again{reinterpret_cast<VlanListEntry*>(uintptr_t{0x10}), 3};
  FUZZ_CHECK(API_GetVlanListWithStatus_W(&again) == result, "the same record listed twice differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  fuzz::ReusedMachine& reused = fuzz::BuiltInMachine();
  sim::Machine& machine = reused.Begin();
  const sim::Scenario& scenario = machine.GetScenario();
  const std::u16string usb = scenario.adapters[kUsb].guid;
  const std::u16string vlan = scenario.adapters[kVlan].guid;
  const sim::DeviceNode* node = machine.Inventory().FindByGuid(vlan);
  FUZZ_CHECK(node != nullptr, "the built-in VLAN adapter");
  const std::u16string driverKey = u"SYSTEM\\CurrentControlSet\\Control\\Class\\" + node->adapter.driverKey;

  const uint8_t calls = in.U8();
  struct Placed {
    std::u16string key;
    const char16_t* name;
  };
  // The order is the order of the values in the input, and UpperBindings has to stay first: the
  // loop below recognises it by index 0.
  const Placed places[] = {{kVlanRecords + usb, u"UpperBindings"},
                           {driverKey, u"VlanID"},
                           {kConnections + vlan + u"\\Connection", u"Name"},
                           {driverKey, u"NetCfgInstanceId"},
                           {driverKey, u"MatchingDeviceId"}};
  std::vector<uint8_t> upper;
  bool upperPresent = true;
  for (size_t i = 0; i < std::size(places); ++i) {
    fuzz::Value value = fuzz::ReadValue(in);
    // An absent value leaves the built-in machine's own in place.
    if (!value.present) continue;
    reused.SetValue(places[i].key, places[i].name, value.type, value.bytes);
    if (i == 0) upper = value.bytes;
  }
  // Reached when the input gave no UpperBindings or gave one without bytes. The registry then
  // tells the two apart: a stored value, even an empty one, counts as present, which decides the
  // expected removal result.
  if (upper.empty()) {
    const sim::Registry::Value* stored = machine.Registry().GetValue(kVlanRecords + usb, u"UpperBindings");
    upperPresent = stored != nullptr;
    if (stored != nullptr) upper = stored->data;
  }
  // Split once, before any call, so it still describes the original record after the removal has
  // rewritten it.
  const std::vector<std::u16string> items = lanoric::SplitMultiString(upper);

  if (calls & 1) {
    FUZZ_CHECK(API_Open() == 1, "open");
    static AdapterList list;
    FUZZ_CHECK(API_GetAdapterList_W(&list) == 1, "list");
    FUZZ_CHECK(API_SetCurrAdaptIdx(static_cast<int>(kUsb)) == 1, "select");
    CheckVlanList(items);
  }
  lanoric::State().virtualAdapterKind = 0;
  const std::u16string entry = u"\\Device\\" + vlan;
  if (calls & 2) {
    const int found = RegQueryVirMiniport(GuidOf(usb), GuidOf(vlan));
    bool contains = false;
    // The query matches the entry anywhere inside a string and minds case, while the removal below
    // compares whole strings and ignores case. An entry followed by extra characters is thus found
    // by the query yet kept by the removal.
    for (const std::u16string& item : items) contains |= item.find(entry) != std::u16string::npos;
    FUZZ_CHECK(found == (contains ? 1 : 0), "the query answers what the record lists");
  }
  if (calls & 4) {
    const int removed = RegDelVirMiniport(GuidOf(usb), GuidOf(vlan));
    // Removal succeeds whenever the value existed, even if no string in it named the VLAN adapter.
    FUZZ_CHECK(removed == (upperPresent ? 1 : 0), "removal result " + std::to_string(removed));
    reused.MarkDirty();  // the record changed behind the undo list
    const sim::Registry::Value* after = machine.Registry().GetValue(kVlanRecords + usb, u"UpperBindings");
    size_t others = 0;
    // Every match goes, not just the first: of three strings with the VLAN entry listed twice, one
    // must remain.
    for (const std::u16string& item : items) others += lanoric::EqualsIgnoreCase(item, entry) ? 0 : 1;
    // The value may be gone altogether only if no other adapter's entry was in it, which also
    // covers a record that was never there.
    if (after == nullptr) {
      FUZZ_CHECK(others == 0, "other entries were dropped with the list");
    } else {
      const std::vector<std::u16string> kept = lanoric::SplitMultiString(after->data);
      FUZZ_CHECK(kept.size() == others, "the shortened list keeps the other entries");
      for (const std::u16string& item : kept) FUZZ_CHECK(!lanoric::EqualsIgnoreCase(item, entry), "entry kept");
    }
  }
  if (calls & 8) {
    // One element more than the known maximum, filled with 0xA5, so that the slot just after the
    // reported count exists and shows whether the search wrote beyond it.
    LanoricGuid list[LANORIC_MAX_KNOWN_VIRTUAL_MINIPORTS + 1];
    std::memset(list, 0xA5, sizeof list);
    const int count = GetVirtualAdapterNumber(list);
    FUZZ_CHECK(count >= 0 && count <= 1, "count " + std::to_string(count));
    const uint8_t* guard = reinterpret_cast<const uint8_t*>(&list[count]);
    for (size_t i = 0; i < sizeof(LanoricGuid); ++i) FUZZ_CHECK(guard[i] == 0xA5, "a GUID past the count");
    LanoricGuid found{};
    const int known = GetVirtualMiniportGUID(GuidOf(usb), &found, 1, nullptr);
    FUZZ_CHECK(known == (count == 1 && std::memcmp(&list[0], &found, sizeof found) == 0 ? 1 : known),
               "the search and the count disagree");
  }
  reused.End();
  return 0;
}
