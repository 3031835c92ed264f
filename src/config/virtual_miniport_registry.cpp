/*
 * Maintains the registry records that tie each physical adapter to the virtual miniports stacked
 * on it, and searches the network devices for those miniports. Adding, deleting and querying all
 * build the record's path with AdapterRecordKey and the list entry with UpperBindingEntry, then
 * work on the UpperBindings multi-string. Path and device search both depend on the process-wide
 * virtualAdapterKind, so a caller must set it to VLAN or team first. The team id functions stand
 * apart: they use one fixed service key, and AddTeamIds saves the ids that ReloadTeamIds later
 * puts back. The exported functions at the end only pass their arguments on through GuardExport.
 */
#include "config/virtual_miniport_registry.h"

#include <cstring>
#include <vector>

#include "api/lanoric.h"
#include "channel/os_generation.h"
#include "config/member_settings.h"
#include "config/net_device_walk.h"
#include "util/byte_buffer.h"
#include "util/export_guard.h"
#include "util/guid_text.h"
#include "util/message_box.h"
#include "util/process_state.h"
#include "util/registry_key.h"
#include "util/wide_string.h"

namespace lanoric {

namespace {

constexpr uint32_t kVlanRecordFlags = 1;
constexpr uint32_t kTeamRecordFlags = 2;
constexpr os::DWORD kMatchingDeviceIdBytes = 518;
constexpr os::DWORD kInstanceIdBytes = 260;
constexpr os::DWORD kNotFoundSleepMs = 2000;
constexpr uint32_t kFirstSmallestTeamId = 9999;
// Ends in a backslash because the ids are appended directly; the paths from ServiceParametersKey
// do not, and AdapterRecordKey adds one.
constexpr char16_t kXpTeamIdKey[] = u"SYSTEM\\CurrentControlSet\\Services\\KWLTEAMING\\Parameters\\Adapters\\";

const char16_t* ServiceParametersKey(int kind) {
  const bool vlan = kind == kVirtualKindVlan;
  switch (CurrentDriverGeneration()) {
    case DriverGeneration::Gen640:
      return vlan ? u"System\\CurrentControlSet\\Services\\KWVLANPT640\\Parameters\\Adapters"
                  : u"System\\CurrentControlSet\\Services\\KWTEAMPT640\\Parameters\\Adapters";
    case DriverGeneration::Gen630:
      return vlan ? u"System\\CurrentControlSet\\Services\\KWVLANPT630\\Parameters\\Adapters"
                  : u"System\\CurrentControlSet\\Services\\KWTEAMPT630\\Parameters\\Adapters";
    case DriverGeneration::Gen60:
      return vlan ? u"System\\CurrentControlSet\\Services\\KWVLANPT\\Parameters\\Adapters"
                  : u"System\\CurrentControlSet\\Services\\KWTEAMPT\\Parameters\\Adapters";
    case DriverGeneration::Gen5x:
      break;
  }
  return vlan ? u"System\\CurrentControlSet\\Services\\KWLVLAN\\Parameters\\Adapters"
              : u"System\\CurrentControlSet\\Services\\KWLTEAMING\\Parameters\\Adapters";
}

// VLAN is 0 and "none" is -1, so the kind cannot be tested as a truth value.
bool KindIsSet() {
  const int kind = State().virtualAdapterKind;
  return kind == kVirtualKindVlan || kind == kVirtualKindTeam;
}

// UpperBindings as it stands: its raw bytes, absent, or there but not
// readable (a list that cannot be read must not be taken for an empty one).
struct UpperBindingsValue {
  // Check this before the bytes: they are empty for an absent and for an unreadable value alike,
  // yet the first may be written over and the second must not.
  enum class State { kPresent, kAbsent, kUnreadable } state;
  std::vector<uint8_t> bytes;
};

// Asks for the size first, then for the data. A value that grows between the two calls makes the
// second fail and is reported as unreadable. An existing value of zero bytes skips the second call
// and counts as present.
UpperBindingsValue ReadUpperBindings(const RegistryKey& key) {
  os::DWORD type = 0;
  os::DWORD size = 0;
  const os::LSTATUS sized = os::RegQueryValueExW(key.Get(), u"UpperBindings", nullptr, &type, nullptr, &size);
  if (sized == os::ERROR_FILE_NOT_FOUND) return {UpperBindingsValue::State::kAbsent, {}};
  if (sized != os::ERROR_SUCCESS) return {UpperBindingsValue::State::kUnreadable, {}};
  std::vector<uint8_t> bytes(size);
  if (size != 0 &&
      os::RegQueryValueExW(key.Get(), u"UpperBindings", nullptr, &type, bytes.data(), &size) != os::ERROR_SUCCESS) {
    return {UpperBindingsValue::State::kUnreadable, {}};
  }
  // The second call sets size to what it really read, which is less if the value shrank in
  // between.
  bytes.resize(size);
  return {UpperBindingsValue::State::kPresent, std::move(bytes)};
}

void SetDword(const RegistryKey& key, const char16_t* name, uint32_t value) {
  os::RegSetValueExW(key.Get(), name, 0, os::REG_DWORD, reinterpret_cast<const os::BYTE*>(&value), sizeof value);
}

// The bytes go out as given, so the caller must already have put in the zero after each string and
// the closing empty string.
void SetMultiString(const RegistryKey& key, const std::vector<uint8_t>& bytes) {
  os::RegSetValueExW(key.Get(), u"UpperBindings", 0, os::REG_MULTI_SZ, bytes.data(),
                     static_cast<os::DWORD>(bytes.size()));
}

// Puts the virtual miniport at the head of the adapter's list, creating the record if needed. 0
// comes back for a list that cannot be read; 1 also covers an unset kind and a record that could
// not be opened, so it does not prove that an entry was written.
int AddVirtualMiniport(const LanoricGuid& adapter, const LanoricGuid& virtualMiniport, int aggregationType,
                       const char16_t* teamName) {
  std::optional<std::u16string> path = AdapterRecordKey(ToOsGuid(adapter));
  if (!path) return 1;
  const std::u16string entry = UpperBindingEntry(ToOsGuid(virtualMiniport));
  RegistryKey record;
  if (record.Create(os::HKEY_LOCAL_MACHINE, *path, os::KEY_ALL_ACCESS) != os::ERROR_SUCCESS) return 1;
  // A list that is there but cannot be read would be lost under the new
  // entry alone: the record is left as it is.
  UpperBindingsValue old = ReadUpperBindings(record);
  // Must stay ahead of the writes below, or Flags and the team values would change while the list
  // does not.
  if (old.state == UpperBindingsValue::State::kUnreadable) return 0;
  if (State().virtualAdapterKind == kVirtualKindVlan) {
    SetDword(record, u"Flags", kVlanRecordFlags);
  } else {
    SetDword(record, u"Flags", kTeamRecordFlags);
    SetDword(record, u"LAType", static_cast<uint32_t>(aggregationType));
    const std::u16string name = teamName != nullptr ? std::u16string(teamName) : std::u16string();
    os::RegSetValueExW(record.Get(), u"TeamName", 0, os::REG_SZ, reinterpret_cast<const os::BYTE*>(name.c_str()),
                       static_cast<os::DWORD>((name.size() + 1) * 2));
    if (OsIsVistaOrLater()) WriteOffloadValues(record.Get());
  }
  // The new entry goes in front; an absent or empty list is one zero
  // character. Nothing checks for a duplicate.
  if (old.bytes.empty()) old.bytes.assign(2, 0);
  // Sized for the entry and its terminator, already zeroed. A 46-character entry takes 94 bytes;
  // the old bytes follow and bring the closing empty string with them, so an absent list makes 96
  // in total.
  std::vector<uint8_t> list((entry.size() + 1) * 2, 0);
  CopyBytes(list.data(), entry.data(), entry.size() * 2);
  list.insert(list.end(), old.bytes.begin(), old.bytes.end());
  SetMultiString(record, list);
  return 1;
}

// Rebuilds UpperBindings without the given miniport and clears the rest of the record once nothing
// else is listed. The record key itself stays.
int DeleteVirtualMiniport(const LanoricGuid& adapter, const LanoricGuid& virtualMiniport) {
  std::optional<std::u16string> path = AdapterRecordKey(ToOsGuid(adapter));
  if (!path) return 0;
  const std::u16string entry = UpperBindingEntry(ToOsGuid(virtualMiniport));
  RegistryKey record;
  if (record.Open(os::HKEY_LOCAL_MACHINE, *path, os::KEY_ALL_ACCESS) != os::ERROR_SUCCESS) return 0;
  const UpperBindingsValue bindings = ReadUpperBindings(record);
  // A list that cannot be read may name other virtual miniports: nothing
  // of the record goes.
  if (bindings.state == UpperBindingsValue::State::kUnreadable) return 0;
  // Becomes true when UpperBindings exists, whether or not the entry is in it, and decides the
  // return value.
  bool listed = false;
  bool othersRemain = false;
  if (bindings.state == UpperBindingsValue::State::kPresent) {
    listed = true;
    std::vector<uint8_t> kept;
    for (const std::u16string& item : SplitMultiString(bindings.bytes)) {
      // Drops each copy of the entry, so duplicates left by repeated adding go in one call.
      if (EqualsIgnoreCase(item, entry)) continue;
      const size_t at = kept.size();
      // The added room is zero-filled and one character longer than the item, which supplies its
      // terminator.
      kept.resize(at + (item.size() + 1) * 2, 0);
      CopyBytes(kept.data() + at, item.data(), item.size() * 2);
    }
    // Has to be taken before the closing empty string is appended, since after that kept is never
    // empty.
    othersRemain = !kept.empty();
    kept.resize(kept.size() + 2, 0);
    if (othersRemain) {
      SetMultiString(record, kept);
    } else {
      os::RegDeleteValueW(record.Get(), u"UpperBindings");
    }
  }
  // The record's other values describe the virtual miniports still listed:
  // they go only with the last entry.
  if (!othersRemain) {
    // Also reached when UpperBindings was absent, so values left over in such a record are cleared
    // too. The kind must match the one the record was written under, as it selects both the record
    // and the values to delete.
    if (State().virtualAdapterKind == kVirtualKindTeam) {
      os::RegDeleteValueW(record.Get(), u"LAType");
      os::RegDeleteValueW(record.Get(), u"Flags");
      os::RegDeleteValueW(record.Get(), u"TeamName");
      os::RegDeleteValueW(record.Get(), u"UpperBindings");
      DeleteOffloadValues(record.Get());
    } else {
      os::RegDeleteValueW(record.Get(), u"Flags");
      os::RegDeleteValueW(record.Get(), u"UpperBindings");
    }
  }
  return listed ? 1 : 0;
}

// Answers 1 if the adapter's record lists the virtual miniport, and 0 if not or if anything on the
// way cannot be read.
int QueryVirtualMiniport(const LanoricGuid& adapter, const LanoricGuid& virtualMiniport) {
  std::optional<std::u16string> path = AdapterRecordKey(ToOsGuid(adapter));
  if (!path) return 0;
  const std::u16string entry = UpperBindingEntry(ToOsGuid(virtualMiniport));
  // Asking creates nothing: a missing record lists nothing.
  RegistryKey record;
  if (record.Open(os::HKEY_LOCAL_MACHINE, *path, os::KEY_READ) != os::ERROR_SUCCESS) return 0;
  os::DWORD type = 0;
  os::DWORD size = 0;
  if (os::RegQueryValueExW(record.Get(), u"UpperBindings", nullptr, &type, nullptr, &size) != os::ERROR_SUCCESS) {
    return 0;
  }
  // Two bytes more than the value, so the buffer has a size even for an empty one. Only the bytes
  // actually read are split below.
  ByteBuffer buffer(static_cast<size_t>(size) + 2);
  if (!buffer.Ok()) {
    ShowMessageBox("Not enough for UpperBindings .\n");
    return 0;
  }
  if (os::RegQueryValueExW(record.Get(), u"UpperBindings", nullptr, &type, buffer.data(), &size) !=
      os::ERROR_SUCCESS) {
    return 0;
  }
  std::vector<uint8_t> bytes(buffer.data(), buffer.data() + size);
  for (const std::u16string& item : SplitMultiString(bytes)) {
    if (item.find(entry) != std::u16string::npos) return 1;
  }
  return 0;
}

// Calls `visit(instanceGuid or nothing)` for each present virtual miniport
// of the current kind, in enumeration order.
template <typename Visit>
void ForEachVirtualMiniport(Visit visit) {
  if (!KindIsSet()) return;
  ForEachNetDevice([&](NetDevice& device) {
    auto matching = device.driverKey.ReadString(u"MatchingDeviceId", kMatchingDeviceIdBytes);
    if (!matching || !IsVirtualMiniportOfCurrentKind(*matching)) return false;
    // Called even when the instance id cannot be read, so visitors can count the device; they must
    // check the optional before using it.
    visit(device.InstanceGuid(kInstanceIdBytes));
    return false;
  });
}

// The return value may exceed the slots filled: devices past LANORIC_MAX_KNOWN_VIRTUAL_MINIPORTS
// are counted but not stored. The slot follows the enumeration position, so a device without a
// readable id leaves its slot as the caller had it. A null list just counts.
int CountVirtualAdapters(LanoricGuid* list) {
  int count = 0;
  ForEachVirtualMiniport([&](const std::optional<os::GUID>& guid) {
    ++count;
    if (guid && list != nullptr && count <= LANORIC_MAX_KNOWN_VIRTUAL_MINIPORTS) list[count - 1] = ToLanoricGuid(*guid);
  });
  return count;
}

// Looks for the one miniport the caller did not know before an install. expectedCount includes the
// new one: with 3 expected, known must hold 2 GUIDs, and the third device found is the answer. If
// several are new, the last enumerated wins.
int FindNewVirtualMiniport(LanoricGuid* out, int expectedCount, const LanoricGuid* known) {
  if (out == nullptr) return 0;
  const int knownCount = known == nullptr || expectedCount < 1 ? 0 : expectedCount - 1;
  int seen = 0;
  std::optional<LanoricGuid> candidate;
  ForEachVirtualMiniport([&](const std::optional<os::GUID>& guid) {
    ++seen;
    if (!guid) return;
    const LanoricGuid read = ToLanoricGuid(*guid);
    *out = read;
    // Returning from the visitor skips just this device; the walk goes on.
    for (int k = 0; k < knownCount; ++k) {
      if (std::memcmp(&known[k], &read, sizeof read) == 0) return;
    }
    candidate = read;
  });
  // Enough virtual miniports but none that is new (an instance id that could
  // not be read): not found yet, rather than a known one taken for new.
  if (seen < expectedCount || !candidate) {
    // Sleeping here paces callers that ask again in a loop while the device is still being
    // installed.
    os::Sleep(kNotFoundSleepMs);
    return 0;
  }
  *out = *candidate;
  return 1;
}

// The ids of a multi-string list (each ends with a zero, the list with an
// empty string).
std::vector<std::u16string> IdsOf(const char16_t* ids) {
  std::vector<std::u16string> list;
  if (ids == nullptr) return list;
  while (*ids != u'\0') {
    // The constructor stops at the first zero, so this takes one id; the next line steps over it
    // and its terminator.
    std::u16string id(ids);
    ids += id.size() + 1;
    list.push_back(std::move(id));
  }
  return list;
}

// Gives all members the lowest team id among them, keeping each one's own in OTeamID. With ids 3,
// 1 and 2, OTeamID becomes 3, 1 and 2 and TeamID becomes 1 everywhere. Running it again before
// ReloadTeamIds would save the shared id over the originals.
int AddTeamIds(const char16_t* ids) {
  const std::vector<std::u16string> members = IdsOf(ids);
  // Also an upper limit: if no member has an id below 9999, 9999 itself is what gets written.
  uint32_t smallest = kFirstSmallestTeamId;
  for (const std::u16string& id : members) {
    RegistryKey key;
    if (key.Open(os::HKEY_LOCAL_MACHINE, kXpTeamIdKey + id, os::KEY_ALL_ACCESS) != os::ERROR_SUCCESS) continue;
    auto teamId = key.ReadDword(u"TeamID");
    // Such a member gets no OTeamID but still receives the shared id in the second pass.
    if (!teamId) continue;
    SetDword(key, u"OTeamID", *teamId);
    if (*teamId < smallest) smallest = *teamId;
  }
  // A second pass is needed because the lowest id is known only after every member has been read.
  for (const std::u16string& id : members) {
    RegistryKey key;
    if (key.Open(os::HKEY_LOCAL_MACHINE, kXpTeamIdKey + id, os::KEY_ALL_ACCESS) != os::ERROR_SUCCESS) continue;
    SetDword(key, u"TeamID", smallest);
  }
  return 1;
}

int ReloadTeamIds(const char16_t* ids) {
  for (const std::u16string& id : IdsOf(ids)) {
    RegistryKey key;
    if (key.Open(os::HKEY_LOCAL_MACHINE, kXpTeamIdKey + id, os::KEY_ALL_ACCESS) != os::ERROR_SUCCESS) continue;
    // A member without a saved id keeps its present TeamID. OTeamID is not deleted after use.
    if (auto original = key.ReadDword(u"OTeamID")) SetDword(key, u"TeamID", *original);
  }
  return 1;
}

}  // namespace

std::u16string UpperBindingEntry(const os::GUID& virtualMiniport) {
  return kUpperBindingPrefix + GuidToRegistryString(virtualMiniport);
}

// Only builds the path; whether the record exists is for the caller to find out by opening or
// creating it.
std::optional<std::u16string> AdapterRecordKey(const os::GUID& adapter) {
  if (!KindIsSet()) return std::nullopt;
  return std::u16string(ServiceParametersKey(State().virtualAdapterKind)) + u"\\" + GuidToRegistryString(adapter);
}

bool IsVirtualMiniportOfCurrentKind(std::u16string_view matchingDeviceId) {
  const int kind = State().virtualAdapterKind;
  if (kind != kVirtualKindVlan && kind != kVirtualKindTeam) return false;
  const bool vista = OsIsVistaOrLater();
  std::u16string_view prefix;
  if (kind == kVirtualKindVlan) {
    prefix = vista ? u"kwn_vlanmp" : u"kwl_vlan_mp";
  } else {
    prefix = vista ? u"kwn_teammp" : u"kwl_teaming_mp";
  }
  // Compares just the beginning and ignores case, so an id with further text after the prefix
  // still matches.
  return StartsWithIgnoreCase(matchingDeviceId, prefix);
}

}  // namespace lanoric

using namespace lanoric;

extern "C" {

// clang-format off
int RegAddVirMiniport(LanoricGuid adapter, LanoricGuid virtualMiniport, int aggregationType, const LanoricWChar* teamName) {
  // clang-format on
  return GuardExport(0, [&] { return AddVirtualMiniport(adapter, virtualMiniport, aggregationType, AsUtf16(teamName)); });
}

int RegDelVirMiniport(LanoricGuid adapter, LanoricGuid virtualMiniport) {
  return GuardExport(0, [&] { return DeleteVirtualMiniport(adapter, virtualMiniport); });
}

int RegQueryVirMiniport(LanoricGuid adapter, LanoricGuid virtualMiniport) {
  return GuardExport(0, [&] { return QueryVirtualMiniport(adapter, virtualMiniport); });
}

int GetVirtualAdapterNumber(LanoricGuid* list) {
  return GuardExport(0, [&] { return CountVirtualAdapters(list); });
}

// clang-format off
int GetVirtualMiniportGUID(LanoricGuid adapter, LanoricGuid* virtualMiniport, int expectedCount, const LanoricGuid* knownList) {
  // clang-format on
  return GuardExport(0, [&] {
    (void)adapter;  // the search is over all virtual miniports of the kind
    return FindNewVirtualMiniport(virtualMiniport, expectedCount, knownList);
  });
}

int RegAddTeamID(const LanoricWChar* adapterIds) {
  return GuardExport(0, [&] { return AddTeamIds(AsUtf16(adapterIds)); });
}

// Undoes RegAddTeamID. DeleteTeam calls it on systems before Vista, after the member records have
// lost the team's entry.
int RegReloadTeamID(const LanoricWChar* adapterIds) {
  return GuardExport(0, [&] { return ReloadTeamIds(AsUtf16(adapterIds)); });
}

}  // extern "C"
