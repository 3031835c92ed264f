// The teaming and VLAN drivers' per-adapter registry keys and the IP
// helper's PPP records, as the adapter list reads them: subkey names that
// match, half match or do not match an adapter, "Flags", "TeamName" and
// "UpperBindings" of any type and size, more entries than the list holds.
//
// Input:
//   byte 0      bit 0: the 8-bit list instead of the wide one
//   byte 1      PPP records in the IP helper's list (0-63)
//   byte 2, 3   team-driver and VLAN-driver subkeys (0-8 each)
//   per subkey  a name byte (low 2 bits: 0 an adapter's GUID, 1 a piece of
//               its device name, 2 raw text, 3 its GUID in lower case; then
//               the adapter), name arguments, then "Flags", "TeamName" and
//               "UpperBindings", each a presence byte, a type byte and value
//               bytes (fuzz::ValueBytes)
#include <algorithm>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"
#include "util/process_state.h"
#include "util/wide_string.h"

namespace {

constexpr char16_t kTeamKey[] = u"SYSTEM\\CurrentControlSet\\Services\\KWTEAMPT640\\Parameters\\Adapters";
constexpr char16_t kVlanKey[] = u"SYSTEM\\CurrentControlSet\\Services\\KWVLANPT640\\Parameters\\Adapters";
constexpr size_t kBound = 4;
// 520 bytes are 260 UTF-16 units; a longer TeamName is not expected to be shown.
constexpr size_t kTeamNameBytes = 520;
// Four bytes of the list buffer's 0xA5 fill, which is how an unwritten 32-bit field reads. It has
// to change together with that fill.
constexpr uint32_t kFillWord = 0xA5A5A5A5u;

using fuzz::ReadValue;
using fuzz::Value;

sim::Scenario FourAdapters() {
  sim::Scenario scenario = sim::EmptyScenario();
  for (int i = 0; i < static_cast<int>(kBound); ++i) {
    sim::AdapterSpec adapter;
    adapter.chip = i % 2 ? "rev-b" : "rev-a";
    scenario.adapters.push_back(adapter);
  }
  return scenario;
}

// Mode 0x05 has low bits 1 and adapter bits 1, so it yields a piece of adapter 1's device name;
// 0x07 yields the same adapter's GUID in lower case.
std::u16string SubkeyName(fuzz::Input& in, const sim::Scenario& scenario) {
  const uint8_t mode = in.U8();
  const std::u16string& guid = scenario.adapters[(mode >> 2) % kBound].guid;
  switch (mode & 3) {
    case 0:
      return guid;
    case 1: {
      std::u16string device = u"\\DEVICE\\" + guid;
      size_t start = in.Below(static_cast<uint32_t>(device.size()));
      // `start` is below the size, so at least one unit is left and the piece is never empty. In a
      // 46-unit name, start 40 allows 1 to 6 units.
      return device.substr(start, 1 + in.Below(static_cast<uint32_t>(device.size() - start)));
    }
    case 2:
      // Raw text may be empty or hold backslashes, which makes the key nested rather than a direct
      // subkey.
      return in.Units(in.Below(40));
    default: {
      std::u16string lower = guid;
      for (char16_t& unit : lower) unit = lanoric::FoldCase(unit);
      return lower;
    }
  }
}

std::u16string Text(const char16_t* slot, size_t units) {
  size_t length = 0;
  while (length < units && slot[length] != u'\0') ++length;
  // The scan stops at `units`, so a slot without terminator is reported instead of read past its
  // end.
  FUZZ_CHECK(length < units, "a description without terminator");
  return std::u16string(slot, length);
}

std::u16string TextA(const char* slot, size_t units) {
  size_t length = 0;
  while (length < units && slot[length] != '\0') ++length;
  FUZZ_CHECK(length < units, "an 8-bit description without terminator");
  std::u16string text;
  // Going through unsigned char stops sign extension: 0xE9 must become 0x00E9 to match the low
  // bytes that Shown() keeps.
  for (size_t i = 0; i < length; ++i) text.push_back(static_cast<unsigned char>(slot[i]));
  return text;
}

// What a team entry may show for a team name: the name and "\n", cut to the
// record's 259 characters (the 8-bit form keeps the low bytes, and a zero
// low byte ends it).
std::u16string Shown(const std::u16string& name, bool narrow) {
  // The newline is added before the cut, so a name of 259 or more units loses it. In the 8-bit
  // form, units 0141 0100 0042 show as "A" alone, because the zero low byte of the second ends the
  // text, newline included.
  std::u16string text = name + u"\n";
  if (narrow) {
    std::u16string low;
    for (char16_t unit : text) {
      if ((unit & 0xFF) == 0) break;
      low.push_back(unit & 0xFF);
    }
    text = low;
  }
  return text.substr(0, LANORIC_DESCRIPTION_CHARS - 1);
}

// Expects three consecutive ranges: the bound adapters, the PPP connections, then the team entries
// up to AdapterCount. The team count is derived from the rest: a count of 9 with 3 PPP records
// leaves 2 teams.
template <typename List>
void CheckList(const fuzz::GuardedBuffer& buffer, bool narrow, size_t pppRecords,
               const std::vector<std::u16string>& teamNames, const sim::Scenario& scenario) {
  const auto* list = reinterpret_cast<const List*>(buffer.data());
  const lanoric::AdapterTable& table = lanoric::State().adapterTable;
  const uint32_t count = list->AdapterCount;
  FUZZ_CHECK(buffer.GuardsIntact(), "the list was written outside its record");
  FUZZ_CHECK(count <= LANORIC_MAX_ADAPTERS && count == table.totalCount, "count " + std::to_string(count));
  // The 8-bit list is expected to have no PPP entries; in the wide one they fill at most the room
  // the bound adapters leave.
  const size_t ppp = narrow ? 0 : std::min(pppRecords, LANORIC_MAX_ADAPTERS - kBound);
  // Has to hold before the subtraction below, which is unsigned and would wrap.
  FUZZ_CHECK(count >= kBound + ppp, "bound adapters or PPP connections missing");
  const size_t teams = count - kBound - ppp;
  // Just an upper limit, since a subkey may match no adapter and several may share a team.
  FUZZ_CHECK(teams <= teamNames.size(), std::to_string(teams) + " team entries from " +
                                            std::to_string(teamNames.size()) + " team members");

  std::set<std::u16string> shownNames;
  for (const std::u16string& name : teamNames) shownNames.insert(Shown(name, narrow));
  for (uint32_t k = 0; k < count; ++k) {
    std::u16string description;
    // The two records differ in character type, so the unused branch must not be compiled.
    if constexpr (sizeof(list->Description[0][0]) == 1) {
      description = TextA(list->Description[k], LANORIC_DESCRIPTION_CHARS);
    } else {
      description = Text(lanoric::AsUtf16(list->Description[k]), LANORIC_DESCRIPTION_CHARS);
    }
    const int32_t parent = list->ParentIndex[k];
    const uint32_t kind = list->EntryKind[k];
    const uint32_t flags = list->EntryFlags[k];
    if (k < kBound) {
      std::u16string expected = scenario.adapters[k].description + (narrow ? u"\n" : u"");
      FUZZ_CHECK(description == expected, "bound adapter " + std::to_string(k) + ": " + fuzz::Narrow(description));
      // The 8-bit list may leave the kind unwritten, so the fill is accepted there; the wide one
      // must hold 0 or 1.
      FUZZ_CHECK(kind == (narrow ? kFillWord : 0u) || kind == 1, "kind of a bound adapter");
      // The fill byte 0xA5 has bits 0x10 and 0x40 clear, so finding one set proves it was added.
      // With both, the word reads 0xA5A5A5F5.
      FUZZ_CHECK((flags & ~0x50u) == kFillWord, "flags of a bound adapter: only the team and VLAN bits are added");
      FUZZ_CHECK(parent >= -1 && parent < static_cast<int32_t>(count), "parent out of the list");
      // The parent's position tells its role: an index in the team range needs the team bit on
      // this adapter, a bound one needs the VLAN bit on the parent, and -1 means none. A parent in
      // the PPP range fails the second check.
      if (parent >= static_cast<int32_t>(kBound + ppp)) {
        FUZZ_CHECK(flags & 0x40, "a team member without the team bit");
      } else if (parent >= 0) {
        FUZZ_CHECK(static_cast<size_t>(parent) < kBound && (list->EntryFlags[parent] & 0x10),
                   "a VLAN parent that is not a physical adapter carrying VLANs");
      }
    } else if (k < kBound + ppp) {
      if constexpr (sizeof(list->Description[0][0]) == 2) {
        FUZZ_CHECK(description == u"WAN Miniport (PPPOE)" && list->IsPppoe[k] == 1, "PPP entry");
      }
      FUZZ_CHECK(kind == 0 && parent == -1 && flags == kFillWord, "a PPP entry changed by the team or VLAN pass");
    } else {
      // A team entry's flags are written whole, so they equal 0x40 exactly, without the fill bits
      // that bound adapters keep.
      FUZZ_CHECK(kind == 2 && parent == -1 && flags == 0x40, "team entry " + std::to_string(k));
      FUZZ_CHECK(shownNames.count(description) == 1, "a team entry named " + fuzz::Narrow(description));
      // The library's own table holds this fixed text whatever team name the list shows.
      FUZZ_CHECK(Text(table.descriptions[k], lanoric::kAdapterSlotUnits) == u"unknown\n", "team slot");
    }
  }
  const size_t unused = LANORIC_MAX_ADAPTERS - count;
  // The 4 is the element size of the three 32-bit arrays. For a full list `unused` is 0 and
  // Holds() accepts the empty range.
  FUZZ_CHECK(buffer.Holds(offsetof(List, Description) + count * sizeof list->Description[0],
                          unused * sizeof list->Description[0]) &&
                 buffer.Holds(offsetof(List, ParentIndex) + count * 4, unused * 4) &&
                 buffer.Holds(offsetof(List, EntryKind) + count * 4, unused * 4) &&
                 buffer.Holds(offsetof(List, EntryFlags) + count * 4, unused * 4),
             "an entry past the count was written");
}

fuzz::ReusedMachine& Machine() {
  static fuzz::ReusedMachine machine(FourAdapters);
  return machine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  fuzz::ReusedMachine& reused = Machine();
  sim::Machine& machine = reused.Begin();
  // Taken after Begin(), which may have replaced the machine.
  const sim::Scenario& scenario = machine.GetScenario();

  const bool narrow = in.U8() & 1;
  const size_t ppp = in.Below(64);
  const size_t teamKeys = in.Below(9);
  const size_t vlanKeys = in.Below(9);
  const size_t ipRecords = machine.IpAdapters().size();
  for (size_t i = 0; i < ppp; ++i) {
    sim::IpAdapterFact fact;
    fact.type = os::MIB_IF_TYPE_PPP;
    // `i` stays below 63, so 10 + i has two digits and the names are distinct and equally long.
    fact.adapterName = "{7D2E0000-5050-4F45-8000-0000000000" + std::to_string(10 + i) + "}";
    fact.description = "WAN Miniport (PPPOE)";
    machine.IpAdapters().push_back(fact);
  }

  // Names of the team members' teams, as the list reads them.
  std::vector<std::u16string> teamNames;
  // Team subkeys come first: with 2 team and 3 VLAN keys, n = 0 and 1 are team keys and 2 to 4
  // VLAN keys.
  for (size_t n = 0; n < teamKeys + vlanKeys; ++n) {
    const bool team = n < teamKeys;
    std::u16string key = std::u16string(team ? kTeamKey : kVlanKey) + u"\\" + SubkeyName(in, scenario);
    Value flags = ReadValue(in);
    Value teamName = ReadValue(in);
    Value upper = ReadValue(in);
    // Created even when no value follows, so the list also meets empty subkeys.
    reused.CreateKey(key);
    for (auto [name, value] : {std::pair{u"Flags", &flags}, {u"TeamName", &teamName}, {u"UpperBindings", &upper}}) {
      if (value->present) reused.SetValue(key, name, value->type, value->bytes);
    }
    // Names are collected whatever their type and whether or not the subkey matches an adapter. If
    // two subkeys coincide, the overwritten name stays too; that merely widens what CheckList()
    // accepts.
    if (team && teamName.present && teamName.bytes.size() <= kTeamNameBytes) {
      teamNames.push_back(fuzz::CutAtTerminator(teamName.bytes));
    }
  }

  FUZZ_CHECK(API_Open() == 1, "the channel opens");
  fuzz::GuardedBuffer buffer(narrow ? sizeof(AdapterListA) : sizeof(AdapterList), 0xA5);
  int result = narrow ? API_GetAdapterList_A(reinterpret_cast<AdapterListA*>(buffer.data()))
                      : API_GetAdapterList_W(reinterpret_cast<AdapterList*>(buffer.data()));
  FUZZ_CHECK(result == 1, "the list is made");
  if (narrow) {
    CheckList<AdapterListA>(buffer, true, ppp, teamNames, scenario);
  } else {
    CheckList<AdapterList>(buffer, false, ppp, teamNames, scenario);
  }
  // Undo() covers the registry alone, so the added PPP records are cut off here; otherwise they
  // would pile up on the reused machine.
  machine.IpAdapters().resize(ipRecords);
  reused.End();
  return 0;
}
