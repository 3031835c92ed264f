// Dissolving a team: its members found from the team driver's adapter
// records, their team settings cleared and bindings restored, the team
// miniport removed with the device console and the members restarted.
#include <cstdio>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "channel/os_generation.h"
#include "config/bindings.h"
#include "config/net_device_walk.h"
#include "config/team_creation.h"
#include "config/team_marker.h"
#include "config/tool_runner.h"
#include "config/virtual_miniport_registry.h"
#include "util/export_guard.h"
#include "util/guid_text.h"
#include "util/process_state.h"
#include "util/registry_key.h"
#include "util/wide_string.h"

namespace lanoric {

namespace {

// The member list's room, terminators and the closing empty string
// included.
constexpr size_t kMaxMemberListChars = 1000;
constexpr os::DWORD kTeamInstanceIdBytes = 518;
constexpr os::DWORD kMatchingIdBytes = 518;

// What differs between Windows generations when a team is dissolved: where the team driver keeps
// its adapter records, and the device console parameters that remove its miniport.
struct TeamService {
  const char16_t* adaptersKey;
  const char16_t* removeParameters;
};

// Each test means "this version or later", so the newest must be asked first: Windows 10 also
// passes the Windows 8 test and would get the 630 service. Windows 7 and Vista share the service
// key and differ only in the INF file.
TeamService TeamServiceOfOs() {
  if (OsIsWin10OrLater()) {
    return {u"SYSTEM\\CurrentControlSet\\Services\\KWTEAMPT640\\Parameters\\Adapters\\",
            u" remove IM\\KWTEAMPT\\KwTeam640.inf KWN_TEAMMP"};
  }
  if (OsIsWin8OrLater()) {
    return {u"SYSTEM\\CurrentControlSet\\Services\\KWTEAMPT630\\Parameters\\Adapters\\",
            u" remove IM\\KWTEAMPT\\KwTeam630.inf KWN_TEAMMP"};
  }
  if (OsIsWin7OrLater()) {
    return {u"SYSTEM\\CurrentControlSet\\Services\\KWTEAMPT\\Parameters\\Adapters\\",
            u" remove IM\\KWTEAMPT\\KwTeam620.inf KWN_TEAMMP"};
  }
  if (OsIsVistaOrLater()) {
    return {u"SYSTEM\\CurrentControlSet\\Services\\KWTEAMPT\\Parameters\\Adapters\\",
            u" remove IM\\KWTEAMPT\\KwTeam60.inf KWN_TEAMMP"};
  }
  return {u"SYSTEM\\CurrentControlSet\\Services\\KWLTEAMING\\Parameters\\Adapters\\",
          u" REMOVE IM\\KWTEAMPT\\KWLTEAMING_MP.INF KWL_TEAMING_MP"};
}

// The adapter records whose UpperBindings lists the team, once per listing
// entry, as long as the list has room.
std::vector<std::u16string> CollectMembers(const char16_t* adaptersKey, const std::u16string& entry) {
  std::vector<std::u16string> members;
  RegistryKey service;
  if (service.Open(os::HKEY_LOCAL_MACHINE, adaptersKey, os::KEY_ALL_ACCESS) != os::ERROR_SUCCESS) return members;
  os::DWORD subkeys = 0;
  os::DWORD longest = 0;
  if (os::RegQueryInfoKeyW(service.Get(), &subkeys, &longest, nullptr, nullptr, nullptr) != os::ERROR_SUCCESS) {
    return members;
  }
  // Counts characters as they will stand in the multi-string. With 38-character ids each takes 39,
  // so 25 ids bring this to 976 and a 26th, needing 1015, is refused.
  size_t used = 1;  // the closing empty string
  for (os::DWORD index = 0; index < subkeys; ++index) {
    std::u16string name;
    if (service.EnumSubkey(index, longest + 1, &name) != os::ERROR_SUCCESS) continue;
    RegistryKey record;
    if (record.Open(service.Get(), name, os::KEY_ALL_ACCESS) != os::ERROR_SUCCESS) continue;
    for (const std::u16string& binding : record.ReadMultiString(u"UpperBindings")) {
      if (binding.find(entry) == std::u16string::npos) continue;
      // A full list stops growing: later members are not handled.
      if (used + name.size() + 1 > kMaxMemberListChars) return members;
      used += name.size() + 1;
      members.push_back(name);
    }
  }
  return members;
}

// Whether the team's aggregation type gave this member the team address:
// only then is the member's NetworkAddress the team's to take away.
bool MemberGotTeamAddress(const LanoricGuid& member) {
  // The path depends on the process-wide adapter kind, which DeleteTeam has set to team by now.
  std::optional<std::u16string> path = AdapterRecordKey(ToOsGuid(member));
  if (!path) return false;
  RegistryKey record;
  if (record.Open(os::HKEY_LOCAL_MACHINE, *path, os::KEY_ALL_ACCESS) != os::ERROR_SUCCESS) return false;
  std::optional<uint32_t> type = record.ReadDword(u"LAType");
  // A missing LAType counts like 0: the member's own address is left alone.
  return type && *type != 0;
}

bool ChipKeepsPhyPowerDown(int chip) {
  return (chip >= 34 && chip <= 37) || (chip >= 39 && chip <= 49) || (chip >= 54 && chip <= 58) ||
         (chip >= 60 && chip <= 62);
}

// Two ids A and B become A, 0, B, 0, 0. No ids at all give a single zero, which IdsOf reads as an
// empty list.
std::vector<char16_t> AsMultiString(const std::vector<std::u16string>& ids) {
  std::vector<char16_t> list;
  for (const std::u16string& id : ids) {
    list.insert(list.end(), id.begin(), id.end());
    list.push_back(0);
  }
  list.push_back(0);
  return list;
}

const LanoricWChar* W(const char16_t* text) { return reinterpret_cast<const LanoricWChar*>(text); }

int DeleteTeam(const LanoricGuid* teamGuid) {
  ProcessState& state = State();
  // AdapterRecordKey yields nothing without a kind, so this must be set before any member record
  // is looked up or deleted.
  state.virtualAdapterKind = kVirtualKindTeam;
  if (teamGuid == nullptr) return 0;
  const LanoricGuid team = *teamGuid;
  const std::u16string entry = UpperBindingEntry(ToOsGuid(team));

  ReloadTeamPhyDriver(team, 0);

  const bool vistaOrLater = OsIsVistaOrLater();
  if (vistaOrLater) {
    EnableBindings(1, &team, W(u"kwn_teampt"));
    EnableBindings(1, &team, W(u"kwn_vlanpt"));
  } else {
    EnableBindings(1, &team, W(u"KWL_TEAMING_PT"));
  }

  const TeamService service = TeamServiceOfOs();
  // Members are found through the UpperBindings entries that RegDelVirMiniport takes out below, so
  // they must be collected first.
  const std::vector<std::u16string> ids = CollectMembers(service.adaptersKey, entry);
  std::vector<LanoricGuid> members;
  for (const std::u16string& id : ids) {
    std::optional<os::GUID> parsed = ParseGuidString(id);
    if (!parsed) continue;  // a record key that names no adapter
    members.push_back(ToLanoricGuid(*parsed));
  }

  for (const LanoricGuid& member : members) {
    ReloadTeamPhyDriver(member, 0);
    // LAType has to be read before RegDelVirMiniport, which deletes it together with the last
    // listed entry.
    if (MemberGotTeamAddress(member)) RegDelPhyAddress(member);
    RegDelVirMiniport(member, team);
  }
  if (!vistaOrLater) {
    // Built from the raw key names, not the parsed GUIDs, because RegReloadTeamID appends each id
    // to its registry path as it stands. The vector must outlive the call, which gets only a
    // pointer into it.
    const std::vector<char16_t> list = AsMultiString(ids);
    RegReloadTeamID(W(list.data()));
  }

  // -1 means the tool did not start or was ended after the wait, and its files then stay. Other
  // exit codes, failures included, let them be deleted.
  if (RunToolAndWait(kEnableCommand) != -1) {
    std::remove(kBindScriptFile);
    std::remove(kCheckScriptFile);
    std::remove(kEnableListFile);
  }

  // Started without waiting: the steps below may run while the device console is still at work.
  os::ShellExecuteW(nullptr, nullptr, kDeviceConsole, service.removeParameters, u"", os::SW_HIDE);

  for (const LanoricGuid& member : members) {
    if (ChipKeepsPhyPowerDown(GetChipType())) RegPhyPowerDownPll(member, W(u"1"));
  }
  // A second loop, so that the power-down setting is written for the members concerned before the
  // first of them is reloaded.
  for (const LanoricGuid& member : members) ReloadTeamPhyDriver(member, 1);

  // From here on AdapterRecordKey gives nothing until a caller sets a kind again.
  state.virtualAdapterKind = kVirtualKindNone;
  WriteTeamMarker(u"0");
  return 1;
}

int DeleteFirstTeam() {
  // The prefix is chosen here because IsVirtualMiniportOfCurrentKind relies on the adapter kind,
  // which is set only once DeleteTeam runs.
  const std::u16string_view prefix = OsIsVistaOrLater() ? u"kwn_teammp" : u"kwl_teaming_mp";
  bool found = false;
  std::optional<os::GUID> team;
  ForEachNetDevice([&](NetDevice& device) {
    std::optional<std::u16string> matching = device.driverKey.ReadString(u"MatchingDeviceId", kMatchingIdBytes);
    if (!matching || !StartsWithIgnoreCase(*matching, prefix)) return false;
    found = true;
    team = device.InstanceGuid(kTeamInstanceIdBytes);
    return true;
  });
  if (!found) return 0;
  // A team adapter whose instance id cannot be read was not removed: that
  // is no success.
  if (!team) return 0;
  const LanoricGuid guid = ToLanoricGuid(*team);
  API_DelTeamVirMiniportByGuid(&guid);
  // Tells that a team was found and its removal attempted; the result of the call above is not
  // passed on.
  return 1;
}

}  // namespace

}  // namespace lanoric

using namespace lanoric;

extern "C" {

int API_DelTeamVirMiniportByGuid(const LanoricGuid* team) {
  return GuardExport(0, [&] { return DeleteTeam(team); });
}

int API_DelTeamingFromControlPanel(void) {
  return GuardExport(0, [] { return DeleteFirstTeam(); });
}

}  // extern "C"
