#include "channel/adapter_enumeration.h"

#include <cstring>
#include <list>
#include <vector>

#include "api/lanoric.h"
#include "channel/driver_channel.h"
#include "channel/os_generation.h"
#include "util/export_guard.h"
#include "util/process_state.h"
#include "util/registry_key.h"
#include "util/wide_string.h"

namespace lanoric {

namespace {

constexpr os::DWORD kIpHelperFirstBuffer = 704;
constexpr os::DWORD kSubkeyNameChars = 520;
constexpr os::DWORD kTeamNameBytes = 520;
constexpr uint32_t kTeamMemberFlag = 0x2;
constexpr size_t kDeviceNamePrefixChars = 8;  // "\DEVICE\"
constexpr size_t kMaxSelectedNameChars = 255;
// A driver that keeps answering is not asked forever.
constexpr uint32_t kMaxBindingQueries = 1024;
constexpr char16_t kTeamEntryDescription[] = u"unknown\n";
constexpr char16_t kPppoeDescription[] = u"WAN Miniport (PPPOE)";

struct TeamRecord {
  std::u16string name;
  std::vector<uint32_t> members;
};

// The two forms of the caller's record differ in their character type and in
// a few steps; everything else is shared.
struct WideForm {
  using List = AdapterList;
  static constexpr uint32_t kAnswerBytes = kWideBindingAnswerBytes;
  static constexpr bool kListsPppoe = true;
  static constexpr bool kSlotDescriptionHasNewline = false;

  // The wide record takes the driver's description, the 8-bit one the
  // table's slot (trailing "\n" included).
  static void BoundAdapter(List* list, uint32_t entry, const std::u16string& description, const char16_t*) {
    CopyToSlot(AsUtf16(list->Description[entry]), LANORIC_DESCRIPTION_CHARS, description);
    list->ParentIndex[entry] = -1;
    list->EntryKind[entry] = LANORIC_ENTRY_BOUND_ADAPTER;
    list->IsPppoe[entry] = 0;
  }
  static void TeamDescription(List* list, uint32_t entry, const std::u16string& name) {
    CopyToSlot(AsUtf16(list->Description[entry]), LANORIC_DESCRIPTION_CHARS, OsIsVistaOrLater() ? name + u"\n" : name);
  }
};

struct NarrowForm {
  using List = AdapterListA;
  static constexpr uint32_t kAnswerBytes = kNarrowBindingAnswerBytes;
  static constexpr bool kListsPppoe = false;
  static constexpr bool kSlotDescriptionHasNewline = true;

  static void BoundAdapter(List* list, uint32_t entry, const std::u16string&, const char16_t* slotDescription) {
    CopyToSlot(list->Description[entry], LANORIC_DESCRIPTION_CHARS, LowBytes(slotDescription));
    list->ParentIndex[entry] = -1;
  }
  static void TeamDescription(List* list, uint32_t entry, const std::u16string& name) {
    CopyToSlot(list->Description[entry], LANORIC_DESCRIPTION_CHARS, LowBytes(name) + "\n");
  }
};

// The team and VLAN look-ups consider only the first `boundCount` entries:
// the bound adapters, whose device-name slots this enumeration wrote (other
// slots may hold names of an earlier enumeration).
int FindAdapterContaining(uint32_t boundCount, const std::u16string& subkeyName) {
  for (uint32_t k = 0; k < boundCount; ++k) {
    if (DeviceNameInSlot(static_cast<int>(k)).find(subkeyName) != std::u16string::npos) return static_cast<int>(k);
  }
  return -1;
}

// Every bound adapter whose device name begins with one of the strings of the
// subkey's "UpperBindings" (letter case ignored).
std::vector<uint32_t> UpperBoundAdapters(uint32_t boundCount, const RegistryKey& subkey) {
  std::vector<uint32_t> adapters;
  for (const std::u16string& prefix : subkey.ReadMultiString(u"UpperBindings")) {
    for (uint32_t k = 0; k < boundCount; ++k) {
      if (StartsWithIgnoreCase(DeviceNameInSlot(static_cast<int>(k)), prefix)) adapters.push_back(k);
    }
  }
  return adapters;
}

// Calls `visit(subkey, adapterIndex)` for every subkey of an intermediate
// driver's parameters key whose name matches a bound adapter.
template <typename Visit>
void ForEachIntermediateSubkey(const char16_t* service, uint32_t boundCount, Visit visit) {
  RegistryKey parameters;
  if (parameters.Open(os::HKEY_LOCAL_MACHINE, IntermediateDriverAdaptersKey(service), os::KEY_READ) !=
      os::ERROR_SUCCESS) {
    return;
  }
  for (os::DWORD index = 0;; ++index) {
    std::u16string name;
    os::LSTATUS status = parameters.EnumSubkey(index, kSubkeyNameChars, &name);
    if (status == os::ERROR_MORE_DATA) continue;  // a name longer than any adapter's
    if (status != os::ERROR_SUCCESS) break;       // the end, or a key that went away
    if (name.empty()) continue;
    int adapter = FindAdapterContaining(boundCount, name);
    if (adapter < 0) continue;
    RegistryKey subkey;
    if (subkey.Open(parameters.Get(), name, os::KEY_READ) != os::ERROR_SUCCESS) continue;
    visit(subkey, static_cast<uint32_t>(adapter));
  }
}

bool IsTeamMemberKey(const RegistryKey& subkey) {
  auto flags = subkey.ReadDword(u"Flags");
  return flags && (*flags & kTeamMemberFlag) != 0;
}

void AppendMember(TeamRecord* team, uint32_t member) {
  if (team->members.size() < static_cast<size_t>(kAdapterSlots)) team->members.push_back(member);
}

template <typename Form>
void TeamingPass(typename Form::List* list, uint32_t boundCount, const DriverNames& names) {
  std::list<TeamRecord> teams;  // new records go to the front
  ForEachIntermediateSubkey(names.teamingService, boundCount, [&](const RegistryKey& subkey, uint32_t member) {
    if (!IsTeamMemberKey(subkey)) return;
    auto teamName = subkey.ReadString(u"TeamName", kTeamNameBytes);
    // An empty name names no team: it would join unrelated adapters.
    if (!teamName || teamName->empty()) return;
    TeamRecord* team = nullptr;
    for (TeamRecord& record : teams) {
      if (EqualsIgnoreCase(record.name, *teamName)) {
        team = &record;
        break;
      }
    }
    if (team != nullptr) {
      AppendMember(team, member);
    } else {
      teams.push_front(TeamRecord{*teamName, {member}});
      team = &teams.front();
    }
    for (uint32_t virtualAdapter : UpperBoundAdapters(boundCount, subkey)) {
      list->EntryKind[virtualAdapter] = LANORIC_ENTRY_VIRTUAL_ADAPTER;
      AppendMember(team, virtualAdapter);
    }
  });

  AdapterTable& table = State().adapterTable;
  for (const TeamRecord& team : teams) {
    uint32_t entry = table.totalCount;
    if (entry >= static_cast<uint32_t>(kAdapterSlots)) break;  // the list is full
    CopyToSlot(table.descriptions[entry], kAdapterSlotUnits, kTeamEntryDescription);
    table.deviceNames[entry][0] = u'\0';
    Form::TeamDescription(list, entry, team.name);
    list->EntryKind[entry] = LANORIC_ENTRY_TEAM;
    list->ParentIndex[entry] = -1;
    list->EntryFlags[entry] = LANORIC_FLAG_TEAM_PART;
    for (uint32_t member : team.members) {
      list->ParentIndex[member] = static_cast<int32_t>(entry);
      list->EntryFlags[member] |= LANORIC_FLAG_TEAM_PART;
    }
    ++table.totalCount;
    ++list->AdapterCount;
  }
}

template <typename List>
void VlanPass(List* list, uint32_t boundCount, const DriverNames& names) {
  ForEachIntermediateSubkey(names.vlanService, boundCount, [&](const RegistryKey& subkey, uint32_t physical) {
    std::vector<uint32_t> upper = UpperBoundAdapters(boundCount, subkey);
    if (IsTeamMemberKey(subkey)) {
      // Marked like a team member: its virtual adapters are listed as such;
      // team entries have been made already.
      for (uint32_t k : upper) list->EntryKind[k] = LANORIC_ENTRY_VIRTUAL_ADAPTER;
      return;
    }
    for (uint32_t k : upper) {
      list->ParentIndex[k] = static_cast<int32_t>(physical);
      list->EntryFlags[physical] |= LANORIC_FLAG_CARRIES_VLANS;
    }
  });
}

// Appends one entry per PPP adapter of the IP helper's list. A PPPoE entry
// has no device name: its table slot is emptied, so that selecting it binds
// nothing instead of what an earlier enumeration left there.
void AppendPppoeEntries(AdapterList* list, uint32_t* count) {
  os::ULONG size = kIpHelperFirstBuffer;
  std::vector<uint8_t> buffer(size);
  os::DWORD status = os::GetAdaptersInfo(reinterpret_cast<os::IP_ADAPTER_INFO*>(buffer.data()), &size);
  if (status == os::ERROR_BUFFER_OVERFLOW) {
    buffer.assign(size, 0);
    status = os::GetAdaptersInfo(reinterpret_cast<os::IP_ADAPTER_INFO*>(buffer.data()), &size);
  }
  if (status != os::ERROR_SUCCESS) return;
  for (auto* adapter = reinterpret_cast<const os::IP_ADAPTER_INFO*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    if (adapter->Type != os::MIB_IF_TYPE_PPP) continue;
    if (*count >= static_cast<uint32_t>(kAdapterSlots)) return;
    AdapterTable& table = State().adapterTable;
    table.deviceNames[*count][0] = u'\0';
    table.descriptions[*count][0] = u'\0';
    CopyToSlot(AsUtf16(list->Description[*count]), LANORIC_DESCRIPTION_CHARS, kPppoeDescription);
    list->ParentIndex[*count] = -1;
    list->EntryKind[*count] = LANORIC_ENTRY_BOUND_ADAPTER;
    list->IsPppoe[*count] = 1;
    ++*count;
  }
}

template <typename Form>
int EnumerateAdapters(typename Form::List* list) {
  if (list == nullptr) return 0;
  AdapterTable& table = State().adapterTable;
  uint32_t boundCount = 0;
  std::vector<uint8_t> answer;
  for (uint32_t index = 0; index < kMaxBindingQueries; ++index) {
    uint32_t returned = 0;
    if (!QueryBinding(index, Form::kAnswerBytes, &answer, &returned)) {
      if (os::GetLastError() != os::ERROR_NO_MORE_ITEMS) return 0;
      break;
    }
    BindingRecord record;
    // A record whose offsets or strings lie outside the answer is not listed.
    if (!ParseBindingRecord(answer, returned, &record)) continue;
    uint32_t entry = boundCount++;
    CopyToSlot(table.deviceNames[entry], kAdapterSlotUnits, record.deviceName + u"\n");
    std::u16string slotDescription = Form::kSlotDescriptionHasNewline ? record.description + u"\n" : record.description;
    CopyToSlot(table.descriptions[entry], kAdapterSlotUnits, slotDescription);
    Form::BoundAdapter(list, entry, record.description, table.descriptions[entry]);
    // More bindings than the table holds are not listed.
    if (boundCount == static_cast<uint32_t>(kAdapterSlots)) break;
  }

  uint32_t count = boundCount;
  if constexpr (Form::kListsPppoe) {
    if (OsIsVistaOrLater()) AppendPppoeEntries(list, &count);
  }
  table.totalCount = count;
  list->AdapterCount = count;
  list->CurrentIndex = 0;
  API_SetCurrAdaptIdx(0);

  const DriverNames& names = NamesOf(CurrentDriverGeneration());
  TeamingPass<Form>(list, boundCount, names);
  VlanPass(list, boundCount, names);
  return 1;
}

}  // namespace

std::u16string DeviceNameInSlot(int index) {
  if (index < 0 || index >= kAdapterSlots) return {};
  const char16_t* slot = State().adapterTable.deviceNames[index];
  std::u16string name(slot, WideLengthInSlot(slot, kAdapterSlotUnits));
  if (!name.empty() && name.back() == u'\n') name.pop_back();
  if (name.size() > kMaxSelectedNameChars) name.resize(kMaxSelectedNameChars);
  return name;
}

std::u16string CurrentDeviceName() { return DeviceNameInSlot(State().adapterTable.currentIndex); }

std::u16string CurrentAdapterGuid() {
  std::u16string name = CurrentDeviceName();
  return name.size() > kDeviceNamePrefixChars ? name.substr(kDeviceNamePrefixChars) : std::u16string();
}

}  // namespace lanoric

using namespace lanoric;

extern "C" {

int API_GetAdapterList_W(AdapterList* list) {
  return GuardExport(0, [&] { return EnumerateAdapters<WideForm>(list); });
}

int API_GetAdapterList_A(AdapterListA* list) {
  return GuardExport(0, [&] { return EnumerateAdapters<NarrowForm>(list); });
}

int API_CheckPPPoeAdapt(const AdapterList* list, int index) {
  return GuardExport(0, [&] {
    if (list == nullptr || index < 0 || index >= LANORIC_MAX_ADAPTERS) return 0;
    return list->IsPppoe[index] != 0 ? 1 : 0;
  });
}

}  // extern "C"
