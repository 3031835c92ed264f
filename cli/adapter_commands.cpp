// Adapter commands: list the adapters, select one.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "cli/adapter_id.h"
#include "cli/command.h"
#include "cli/output.h"

namespace cli {

namespace {

// The PPPoE test comes first, so an entry with IsPppoe set is "pppoe" whatever its EntryKind
// holds. A kind that is neither virtual adapter nor team ends up as "adapter". The results are
// string literals, so callers can keep the pointer without owning it.
const char* KindName(const AdapterList& list, uint32_t entry) {
  if (list.IsPppoe[entry] != 0) return "pppoe";
  switch (list.EntryKind[entry]) {
    case LANORIC_ENTRY_VIRTUAL_ADAPTER:
      return "virtual";
    case LANORIC_ENTRY_TEAM:
      return "team";
    default:
      return "adapter";
  }
}

std::string Description(const AdapterList& list, uint32_t entry) {
  // Newlines are cut from the end only; one inside the text stays. The loop tests for empty first
  // because back() on an empty string is undefined.
  std::string text = Utf8FromWide(list.Description[entry], LANORIC_DESCRIPTION_CHARS);
  while (!text.empty() && text.back() == '\n') text.pop_back();  // team names end in a newline
  return text;
}

// Scans the whole list for entries whose ParentIndex points back at `parent`, so the result is in
// ascending list order. The same link serves team members and VLANs; Relations decides which word
// fits. The second bound ends the scan at LANORIC_MAX_ADAPTERS even if AdapterCount is larger.
std::vector<uint32_t> ChildrenOf(const AdapterList& list, uint32_t parent) {
  std::vector<uint32_t> children;
  for (uint32_t k = 0; k < list.AdapterCount && k < LANORIC_MAX_ADAPTERS; ++k) {
    if (list.ParentIndex[k] == static_cast<int32_t>(parent)) children.push_back(k);
  }
  return children;
}

std::string JoinIndexes(const std::vector<uint32_t>& indexes) {
  std::string text;
  // The text is empty only before the first index, which is what keeps a separator from leading:
  // {0, 1, 3} gives "0, 1, 3" and an empty vector gives "".
  for (uint32_t index : indexes) text += (text.empty() ? "" : ", ") + std::to_string(index);
  return text;
}

// "member of team 5", "VLAN on 2", "members 0, 1, 3", "carries VLANs 4".
std::string Relations(const AdapterList& list, uint32_t entry) {
  // The phrases are gathered first and joined with "; " at the end. An entry in team 5 that also
  // carries VLAN entry 4 reads "member of team 5; carries VLANs 4"; an entry without relations
  // gives an empty string.
  std::vector<std::string> parts;
  int32_t parent = list.ParentIndex[entry];
  if (list.EntryKind[entry] == LANORIC_ENTRY_TEAM) {
    parts.push_back("members " + JoinIndexes(ChildrenOf(list, entry)));
  } else if (parent >= 0 && parent < LANORIC_MAX_ADAPTERS) {
    // The parent's kind, not the entry's own, decides the wording. The range test above has to
    // come first, since `parent` is used as an array index here and a negative value stands for no
    // parent.
    bool parentIsTeam = list.EntryKind[parent] == LANORIC_ENTRY_TEAM;
    parts.push_back((parentIsTeam ? "member of team " : "VLAN on ") + std::to_string(parent));
  }
  // A team's children are already listed above as its members, so a team with the VLAN flag set
  // does not get the same indexes a second time.
  if ((list.EntryFlags[entry] & LANORIC_FLAG_CARRIES_VLANS) != 0 && list.EntryKind[entry] != LANORIC_ENTRY_TEAM) {
    parts.push_back("carries VLANs " + JoinIndexes(ChildrenOf(list, entry)));
  }
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
  return text;
}

// The MAC address and GUID of an entry the protocol driver is bound to, as
// `select` takes them: read with the entry selected. Team entries and PPPoE
// connections have neither.
struct EntryIdentity {
  std::string mac;
  std::string guid;
};

// Works by making the entry the library's current adapter and leaves it selected, so it needs an
// open channel and replaces any earlier selection. Whatever cannot be read stays an empty string.
EntryIdentity IdentityOf(const AdapterList& list, uint32_t entry) {
  if (list.IsPppoe[entry] != 0 || list.EntryKind[entry] == LANORIC_ENTRY_TEAM) return {};
  // Only 1 means that the entry is bound; 2 is a team entry, which has no identity to read.
  if (API_SetCurrAdaptIdx(static_cast<int>(entry)) != 1) return {};
  EntryIdentity identity;
  LanoricWChar guid[LANORIC_GUID_CHARS] = {};
  // The two reads stand alone: if the GUID cannot be read, the MAC address is still tried, and the
  // other way round.
  if (API_GetGuid(guid) == 1) identity.guid = Utf8FromWide(guid, LANORIC_GUID_CHARS);
  uint8_t mac[6] = {};
  if (API_GetSrcMac(mac) == 1) {
    // Six pairs of hex digits, five colons and the terminating null: 12 + 5 + 1 = 18.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    identity.mac = text;
  }
  return identity;
}

// Does all its work with the library first (list, then one selection per entry) and closes the
// channel before printing. From there on the output needs nothing but the list and the collected
// identities.
int ListAdapters(const SharedOptions& options) {
  if (!API_Open()) {
    std::fprintf(stderr, "lanoric: the protocol driver cannot be opened\n");
    return 1;
  }
  auto list = std::make_unique<AdapterList>();
  int listed = API_GetAdapterList_W(list.get());
  if (!listed) {
    API_Close();
    std::fprintf(stderr, "lanoric: the adapters cannot be listed\n");
    return 1;
  }
  // Bounds the loops below by LANORIC_MAX_ADAPTERS, the same limit that ChildrenOf keeps.
  uint32_t count = list->AdapterCount < LANORIC_MAX_ADAPTERS ? list->AdapterCount : LANORIC_MAX_ADAPTERS;
  std::vector<EntryIdentity> identities;
  // One identity is pushed for each entry, empty ones included, so identities[entry] matches the
  // list index in both output forms.
  for (uint32_t entry = 0; entry < count; ++entry) identities.push_back(IdentityOf(*list, entry));
  API_Close();
  // A missing MAC address or GUID is null in JSON and "-" in the table, where an empty cell would
  // make the columns hard to tell apart.
  auto orNull = [](const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); };
  auto orDash = [](const std::string& text) { return text.empty() ? std::string("-") : text; };
  if (options.json) {
    Json entries = Json::array();
    for (uint32_t entry = 0; entry < count; ++entry) {
      entries.push_back(Json{{"index", entry},
                             {"kind", KindName(*list, entry)},
                             {"description", Description(*list, entry)},
                             {"mac", orNull(identities[entry].mac)},
                             {"guid", orNull(identities[entry].guid)},
                             {"parent", list->ParentIndex[entry]},
                             {"team_part", (list->EntryFlags[entry] & LANORIC_FLAG_TEAM_PART) != 0},
                             {"carries_vlans", (list->EntryFlags[entry] & LANORIC_FLAG_CARRIES_VLANS) != 0}});
    }
    PrintJson(Json{{"adapters", entries}});
    return 0;
  }
  std::printf("%-6s %-8s %-17s %-38s %-44s %s\n", "Index", "Kind", "MAC", "GUID", "Description", "Relations");
  for (uint32_t entry = 0; entry < count; ++entry) {
    std::printf("%-6u %-8s %-17s %-38s %-44s %s\n", entry, KindName(*list, entry), orDash(identities[entry].mac).c_str(),
                orDash(identities[entry].guid).c_str(), Description(*list, entry).c_str(), Relations(*list, entry).c_str());
  }
  return 0;
}

// Filled by the command line parser. `idOption` is kept so that an ID that was left out can be
// told from one given as an empty string; RegisterAdapterCommands sets it before the command can
// run.
struct SelectArguments {
  std::string id;
  CLI::Option* idOption = nullptr;
};

// The adapter comes as the command's argument or as --adapter, not both.
int SelectAdapterCommand(const SharedOptions& options, const SelectArguments& arguments) {
  std::optional<AdapterId> id = options.adapter;
  const bool given = arguments.idOption->count() > 0;
  if (given && id) return UsageError("select", "name the adapter once: as ID or with --adapter ID");
  if (!given && !id) return UsageError("select", "name an adapter: as ID or with --adapter ID");
  if (given) {
    std::string error;
    // A bad ID is reported as a usage error here, before the channel is opened.
    id = ParseAdapterId(arguments.id, &error);
    if (!id) return UsageError("select", error);
  }
  // Every form lists the adapters first, which needs an open channel.
  if (!API_Open()) {
    std::fprintf(stderr, "lanoric: the protocol driver cannot be opened\n");
    return 1;
  }
  int result = SelectAdapter(*id);
  // The adapter is asked for an answer only after a real selection (1), and while the channel is
  // still open. For results 0 and 2 the JSON field "alive" is therefore false.
  int alive = result == 1 ? API_IsCurrAdapterAlive() : 0;
  API_Close();
  if (options.json) {
    PrintJson(Json{{"id", id->text}, {"result", result}, {"alive", alive == 1}});
  } else {
    const char* meaning = result == 1 ? "selected" : result == 2 ? "team entry (not bound)" : "not selected";
    std::printf("%s: %s%s\n", id->text.c_str(), meaning, result == 1 ? (alive ? ", answering" : ", not answering") : "");
  }
  // A team entry (2) counts as success for the exit status although it is not bound; only 0 gives
  // exit status 1.
  return result != 0 ? 0 : 1;
}

}  // namespace

void RegisterAdapterCommands(CommandTable& commands) {
  commands.Add("list", "list the adapters with their kinds, MAC addresses, GUIDs and team/VLAN relations", AdapterUse::None, ListAdapters);

  // The parser stores the ID through a reference into this object after this function has
  // returned. The callback's copy of the shared pointer keeps the object alive for that.
  auto arguments = std::make_shared<SelectArguments>();
  CLI::App& select =
      commands.Add("select", "select an adapter by list index, GUID, MAC address or PCI instance path", AdapterUse::One,
                   [arguments](const SharedOptions& options) { return SelectAdapterCommand(options, *arguments); });
  arguments->idOption = select.add_option("ID", arguments->id,
                    "list index (0 to " + std::to_string(LANORIC_MAX_ADAPTERS - 1) +
                        "), GUID {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, MAC address xx:xx:xx:xx:xx:xx or PCI "
                        "instance path PCI\\...; or give it with --adapter");
}

}  // namespace cli
