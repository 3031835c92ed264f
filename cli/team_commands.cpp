// Team commands: the teams of the adapter list, making a team of adapters
// and removing one.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "cli/adapter_id.h"
#include "cli/command.h"
#include "cli/output.h"
#include "util/text_encoding.h"

namespace cli {

namespace {

constexpr uint32_t kOidCurrentAddress = 0x01010102;  // OID_802_3_CURRENT_ADDRESS

// Copies each byte into one character without decoding, so the input must be plain ASCII, such as
// a GUID. The closing zero is part of the vector's size, which AddTeam relies on when it joins
// several.
std::vector<LanoricWChar> Wide(const std::string& ascii) {
  std::vector<LanoricWChar> wide(ascii.begin(), ascii.end());
  wide.push_back(0);
  return wide;
}

struct Team {
  std::string name;
  std::vector<std::string> members;
};

// Rebuilds the teams from a flat list: a member points to its team by the team's index. If entry 2
// is a team and entries 0 and 1 have ParentIndex 2, both become its members. A team without
// members is kept.
std::vector<Team> TeamsOf(const AdapterList& list) {
  std::vector<Team> teams;
  // Bounded by the array size as well as by the reported count, so a larger count cannot lead past
  // the arrays.
  for (uint32_t k = 0; k < list.AdapterCount && k < LANORIC_MAX_ADAPTERS; ++k) {
    if (list.EntryKind[k] != LANORIC_ENTRY_TEAM) continue;
    std::string name = Utf8FromWide(list.Description[k]);
    if (!name.empty() && name.back() == '\n') name.pop_back();  // a team entry's line end
    Team team{name, {}};
    for (uint32_t m = 0; m < list.AdapterCount && m < LANORIC_MAX_ADAPTERS; ++m) {
      // A negative parent index matches no entry, because k is never negative here.
      if (list.ParentIndex[m] == static_cast<int32_t>(k)) team.members.push_back(Utf8FromWide(list.Description[m]));
    }
    teams.push_back(team);
  }
  return teams;
}

int ListTeams(const SharedOptions& options) {
  if (API_Open() != 1) {
    std::fprintf(stderr, "lanoric team list: the protocol driver cannot be opened\n");
    return 1;
  }
  auto list = std::make_unique<AdapterList>();
  const int listed = API_GetAdapterList_W(list.get());
  // Closed before the result is judged, so the driver is released on failure too. What follows
  // works on the filled list alone.
  API_Close();
  if (listed != 1) {
    std::fprintf(stderr, "lanoric team list: the adapters cannot be listed\n");
    return 1;
  }
  const std::vector<Team> teams = TeamsOf(*list);
  if (options.json) {
    Json out = Json::array();
    for (const Team& team : teams) out.push_back(Json{{"name", team.name}, {"members", team.members}});
    PrintJson(Json{{"teams", out}});
  } else {
    if (teams.empty()) std::printf("No teams.\n");
    for (const Team& team : teams) {
      std::printf("%s\n", team.name.c_str());
      for (const std::string& member : team.members) std::printf("  %s\n", member.c_str());
    }
  }
  return 0;
}

// The team miniport that lists `member` below it: the newest of the team
// miniports present that the member's record names.
bool TeamOf(const LanoricGuid& member, LanoricGuid* team) {
  std::vector<LanoricGuid> known(LANORIC_MAX_KNOWN_VIRTUAL_MINIPORTS);
  const int count = GetVirtualAdapterNumber(known.data());
  // The count is capped at the capacity of the array, then the entries are tried from the last to
  // the first. A count of 3 tries 2, 1, 0; zero or less tries none and the function returns false.
  for (int i = count < LANORIC_MAX_KNOWN_VIRTUAL_MINIPORTS ? count : LANORIC_MAX_KNOWN_VIRTUAL_MINIPORTS; i-- > 0;) {
    if (RegQueryVirMiniport(member, known[i]) == 1) {
      *team = known[i];
      return true;
    }
  }
  return false;
}

// The address the team adapter runs with, read from its miniport.
std::string AddressOf(const std::string& team) {
  std::string address;
  // An empty string stands for an unknown address, whichever step failed.
  if (API_Open() != 1) return address;
  auto list = std::make_unique<AdapterList>();
  std::vector<LanoricWChar> guid = Wide(team);
  uint8_t mac[6] = {};
  uint32_t returned = 0;
  // Each call is made only if the one before succeeded: the list is read, the team's miniport is
  // selected by GUID, then the address is queried. An answer of any length but six bytes is not
  // used.
  if (API_GetAdapterList_W(list.get()) == 1 && API_SetCurrAdaptbyGuid(guid.data()) == 1 &&
      API_GetOID(kOidCurrentAddress, mac, sizeof mac, &returned) == 1 && returned == sizeof mac) {
    // Six pairs of hex digits, five dashes and the closing zero make 18.
    char text[18];
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    address = text;
  }
  API_Close();
  return address;
}

// Turns the arguments into the wide strings the library takes, creates the team, then looks up its
// GUID and address for the report.
int AddTeam(const std::string& name, int aggregation, const std::vector<std::string>& adapters,
            const SharedOptions& options) {
  std::vector<LanoricGuid> members;
  std::vector<LanoricWChar> list;
  for (const std::string& adapter : adapters) {
    LanoricGuid guid{};
    // All GUIDs are parsed before the library is called, so one bad argument ends the command with
    // nothing created.
    if (!ParseGuid(adapter, &guid)) return UsageError("team add", "ADAPTER " + adapter + ": name each member by its GUID");
    members.push_back(guid);
    std::vector<LanoricWChar> id = Wide(adapter);
    // Each GUID brings its own closing zero and one more ends the list: members A and B become A 0
    // B 0 0.
    list.insert(list.end(), id.begin(), id.end());
  }
  list.push_back(0);
  std::vector<LanoricWChar> teamName;
  // The name may hold characters beyond ASCII, so it is converted from UTF-8 and not widened byte
  // by byte like the GUIDs.
  const std::u16string wideName = lanoric::Utf8ToUtf16(name);
  teamName.assign(wideName.begin(), wideName.end());
  teamName.push_back(0);
  if (API_AddTeam(teamName.data(), aggregation, list.data()) != 1) {
    std::fprintf(stderr, "lanoric team add: the team miniport did not appear\n");
    return 1;
  }
  LanoricGuid team{};
  // The creating call reports only success, so the new team is found through its first member.
  // front() needs at least one member, which the required ADAPTER option provides.
  const bool found = TeamOf(members.front(), &team);
  const std::string teamText = found ? GuidText(team) : std::string();
  const std::string address = found ? AddressOf(teamText) : std::string();
  if (options.json) {
    PrintJson(Json{{"guid", teamText}, {"address", address}, {"members", adapters}, {"name", name}});
  } else {
    std::printf("Team \"%s\" %s\n", name.c_str(), found ? teamText.c_str() : "(not found)");
    std::printf("Address %s\n", address.empty() ? "unknown" : address.c_str());
    for (const std::string& adapter : adapters) std::printf("Member %s\n", adapter.c_str());
  }
  // The team exists by now, so a failed lookup is no error: the printed form says "(not found)"
  // and "unknown", and JSON carries empty strings.
  return 0;
}

int RemoveTeam(const std::string& guid, bool first, const SharedOptions& options) {
  // True when both or neither were given: exactly one way of naming the team is accepted.
  if (first == !guid.empty()) return UsageError("team remove", "name the team by its GUID or give --first");
  int result = 0;
  if (first) {
    result = API_DelTeamingFromControlPanel();
  } else {
    LanoricGuid team{};
    if (!ParseGuid(guid, &team)) return UsageError("team remove", "GUID " + guid + " is no GUID");
    result = API_DelTeamVirMiniportByGuid(&team);
  }
  if (result != 1) {
    std::fprintf(stderr, "lanoric team remove: %s\n", first ? "no team adapter was found" : "the team was not removed");
    return 1;
  }
  if (options.json) {
    PrintJson(Json{{"removed", true}});
  } else {
    std::printf("Team removed.\n");
  }
  return 0;
}

}  // namespace

void RegisterTeamCommands(CommandTable& commands) {
  // Holds the subcommands and their option values together, because the callback needs both after
  // this function has returned. The callback's shared pointer keeps them alive.
  struct Subcommands {
    CLI::App* list = nullptr;
    CLI::App* add = nullptr;
    CLI::App* remove = nullptr;
    std::string name;
    int aggregation = 0;
    std::vector<std::string> adapters;
    std::string guid;
    bool first = false;
  };
  auto sub = std::make_shared<Subcommands>();
  CLI::App& team = commands.Add("team", "teams: list, add NAME ADAPTER..., remove GUID|--first", AdapterUse::None,
                                [sub](const SharedOptions& options) {
                                  // The subcommand pointers are still null when this callback is
                                  // created and are set just below. It reads them only when the
                                  // command runs, after parsing.
                                  if (sub->list->parsed()) return ListTeams(options);
                                  if (sub->add->parsed()) return AddTeam(sub->name, sub->aggregation, sub->adapters, options);
                                  if (sub->remove->parsed()) return RemoveTeam(sub->guid, sub->first, options);
                                  return UsageError("team", "name list, add or remove");
                                });
  sub->list = team.add_subcommand("list", "the teams of the adapter list with their members");
  sub->add = team.add_subcommand("add", "make a team of adapters (each named by its GUID); prints its GUID, address and members");
  // Registered before ADAPTER, so the first positional argument is the name and the remaining ones
  // are members.
  sub->add->add_option("NAME", sub->name, "the team's name")->required();
  sub->add->add_option("--aggregation", sub->aggregation, "the aggregation type (0 keeps the members' addresses)")
      ->check(CLI::Range(0, 0x7FFFFFFF));
  sub->add->add_option("ADAPTER", sub->adapters, "the members' GUIDs")->required();
  sub->remove = team.add_subcommand("remove", "remove a team by its GUID, or the first team adapter with --first");
  sub->remove->add_option("GUID", sub->guid, "the team adapter's GUID");
  sub->remove->add_flag("--first", sub->first, "the first team adapter in device order");
  // Options a subcommand does not know are passed up to its parent, so they may also be written
  // after the subcommand's name.
  for (CLI::App* app : {sub->list, sub->add, sub->remove}) app->fallthrough();
}

}  // namespace cli
