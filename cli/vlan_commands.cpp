// VLAN commands: the VLANs of an adapter, the adapters that can carry VLANs
// or teams, and restarting an adapter.
#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "cli/adapter_id.h"
#include "cli/command.h"
#include "cli/hw_session.h"
#include "cli/output.h"

namespace cli {

namespace {

// The entries are read only after the call has answered 1; any other answer prints no partial
// list. An adapter without VLANs is a success: status 0, with an empty array in JSON or "No
// VLANs." as text.
int ListVlans(const SharedOptions& options) {
  return WithSelectedAdapter("vlan list", options, [&] {
    VlanList list{};
    const int result = API_GetVlanListWithStatus_W(&list);
    if (result != 1) {
      std::fprintf(stderr, "lanoric vlan list: a VLAN of the adapter cannot be described\n");
      return 1;
    }
    if (options.json) {
      Json vlans = Json::array();
      // The index has the type of Count, and Count alone bounds the walk over Entries.
      for (uint16_t i = 0; i < list.Count; ++i) {
        const VlanListEntry& e = list.Entries[i];
        vlans.push_back(Json{{"guid", GuidText(e.Guid)},
                             {"vlan_id", e.VlanId},
                             {"connection", Utf8FromWide(e.ConnectionName)},
                             {"description", Utf8FromWide(e.Description)},
                             {"started", e.Started != 0}});
      }
      PrintJson(Json{{"vlans", vlans}});
    } else {
      if (list.Count == 0) std::printf("No VLANs.\n");
      for (uint16_t i = 0; i < list.Count; ++i) {
        const VlanListEntry& e = list.Entries[i];
        std::printf("VLAN %u  %s  %s  \"%s\"  %s\n", e.VlanId, GuidText(e.Guid).c_str(), Utf8FromWide(e.ConnectionName).c_str(),
                    Utf8FromWide(e.Description).c_str(), e.Started ? "started" : "stopped");
      }
    }
    return 0;
  });
}

int ListSimilar(const SharedOptions& options) {
  return WithSelectedAdapter("vlan similar", options, [&] {
    // The structure is created on the heap and value-initialised before the call fills it;
    // unique_ptr frees it when the lambda returns.
    auto similar = std::make_unique<SimilarAdapters>();
    API_GetSimilarAndAvailableAdapters_W(similar.get());
    if (options.json) {
      Json adapters = Json::array();
      for (uint32_t i = 0; i < similar->Count; ++i) {
        // Current is compared as a signed index into the same arrays. With Current 1 the second
        // adapter is the marked one; with a negative value no adapter is.
        adapters.push_back(Json{{"instance_id", Utf8FromWide(similar->InstanceId[i])},
                                {"description", Utf8FromWide(similar->Description[i])},
                                {"current", static_cast<int32_t>(i) == similar->Current}});
      }
      PrintJson(Json{{"adapters", adapters}});
    } else {
      if (similar->Count == 0) std::printf("No adapters that can carry VLANs or teams.\n");
      for (uint32_t i = 0; i < similar->Count; ++i) {
        std::printf("%c %s  %s\n", static_cast<int32_t>(i) == similar->Current ? '*' : ' ',
                    Utf8FromWide(similar->InstanceId[i]).c_str(), Utf8FromWide(similar->Description[i]).c_str());
      }
    }
    return 0;
  });
}

// The API call names no adapter, so it has to run inside WithSelectedAdapter, which settles which
// one is meant.
int Reload(const SharedOptions& options) {
  return WithSelectedAdapter("reload", options, [&] {
    if (API_ReloadMiniport() != 1) {
      std::fprintf(stderr, "lanoric reload: the enable/disable tool did not finish\n");
      return 1;
    }
    if (options.json) {
      PrintJson(Json{{"reloaded", true}});
    } else {
      std::printf("Adapter restarted.\n");
    }
    return 0;
  });
}

// The adapter named after the command (`vlan list 2`, `reload 1`) in place
// of --adapter; both at once is a usage error.
int WithAdapterArgument(const char* command, const std::string& adapter, const SharedOptions& options,
                        int (*run)(const SharedOptions&)) {
  // An empty string means that no positional was given. The options then pass through unchanged,
  // whether or not they carry --adapter.
  if (adapter.empty()) return run(options);
  if (options.adapter) return UsageError(command, "name the adapter once: ADAPTER or --adapter");
  std::string error;
  // The caller's options are const and hold more than the adapter, such as the JSON switch, so a
  // copy is changed and the rest carries over to `run`.
  SharedOptions named = options;
  named.adapter = ParseAdapterId(adapter, &error);
  if (!named.adapter) return UsageError(command, "ADAPTER: " + error);
  return run(named);
}

// The arguments of the commands that create, remove and change VLANs.
struct ChangeArguments {
  // All three values stay as typed; they are parsed when the command runs, so a bad one is
  // reported under the command's own name.
  std::string adapter;
  // An index into the adapter list, not a VLAN id. `vlan add` has no such argument and leaves it
  // empty.
  std::string vlan;
  // The last argument, whose meaning depends on the command: a VLAN id for add and set-id, a MAC
  // address for set-mac, unused by remove.
  std::string value;
};

// Reports a bad index itself. A caller that gets nullopt returns kUsageError and must not print a
// second message.
std::optional<int> IndexArgument(const char* command, const std::string& text, const char* what) {
  std::string error;
  // The upper limit is inclusive, hence the minus one: the highest index accepted is one below
  // LANORIC_MAX_ADAPTERS.
  std::optional<uint64_t> index = ParseNumber(text, 0, LANORIC_MAX_ADAPTERS - 1, what, &error);
  if (!index) {
    UsageError(command, error);
    return std::nullopt;
  }
  return static_cast<int>(*index);
}

// Builds the same kind of AdapterId that an index form of --adapter stands for, so the ADAPTER
// argument goes through the usual selection. Index 3 becomes the Index form with the text "3" and
// the number 3.
SharedOptions OnAdapter(const SharedOptions& options, int index) {
  SharedOptions named = options;
  named.adapter = AdapterId{AdapterId::Form::Index, std::to_string(index), static_cast<uint32_t>(index)};
  return named;
}

// The GUIDs of the VLANs above the current adapter.
std::vector<std::string> ListedVlanGuids() {
  std::vector<std::string> guids;
  VlanList list{};
  API_GetVlanListWithStatus_W(&list);
  // Entries is tested along with Count, so a list without an entry array yields no GUIDs instead
  // of a null access.
  for (uint16_t i = 0; i < list.Count && list.Entries != nullptr; ++i) guids.push_back(GuidText(list.Entries[i].Guid));
  return guids;
}

// A VLAN above the current adapter with this id that `before` did not list.
std::optional<VlanListEntry> NewVlan(uint16_t id, const std::vector<std::string>& before) {
  VlanList list{};
  API_GetVlanListWithStatus_W(&list);
  for (uint16_t i = 0; i < list.Count && list.Entries != nullptr; ++i) {
    const VlanListEntry& entry = list.Entries[i];
    if (entry.VlanId != id) continue;
    // The id alone does not identify the new VLAN, since one with that id may have been there
    // already. If `before` holds GUID A with id 5 and the list now shows A and B, both with id 5,
    // A is passed over and B is returned.
    if (std::find(before.begin(), before.end(), GuidText(entry.Guid)) == before.end()) return entry;
  }
  return std::nullopt;
}

// Both arguments are checked before an adapter is selected, so a usage error changes nothing.
// --adapter is refused because ADAPTER is required here and the two could disagree.
int AddVlan(const ChangeArguments& args, const SharedOptions& options) {
  if (options.adapter) return UsageError("vlan add", "name the adapter as ADAPTER");
  std::optional<int> adapter = IndexArgument("vlan add", args.adapter, "adapter index");
  if (!adapter) return kUsageError;
  std::string error;
  std::optional<uint64_t> id = ParseNumber(args.value, 0, LANORIC_MAX_VLAN_ID, "VLAN id", &error);
  if (!id) return UsageError("vlan add", error);
  return WithSelectedAdapter("vlan add", OnAdapter(options, *adapter), [&] {
    // The creation answers nothing: the VLAN list says whether it worked.
    const std::vector<std::string> before = ListedVlanGuids();
    // The list of GUIDs must be taken before this call. Taken afterwards, it would already contain
    // the new VLAN, and NewVlan would report that nothing appeared. The index is passed as a byte,
    // so the limit in IndexArgument must not exceed 256 adapters.
    API_AddVlan(static_cast<uint8_t>(*adapter), static_cast<uint16_t>(*id));
    std::optional<VlanListEntry> created = NewVlan(static_cast<uint16_t>(*id), before);
    if (!created) {
      std::fprintf(stderr, "lanoric vlan add: no VLAN with id %u appeared on adapter %d\n",
                   static_cast<unsigned>(*id), *adapter);
      return 1;
    }
    if (options.json) {
      PrintJson(Json{{"guid", GuidText(created->Guid)}, {"vlan_id", created->VlanId},
                     {"connection", Utf8FromWide(created->ConnectionName)}});
    } else {
      std::printf("VLAN %u created: %s  %s\n", created->VlanId, GuidText(created->Guid).c_str(),
                  Utf8FromWide(created->ConnectionName).c_str());
    }
    return 0;
  });
}

// remove, set-id, set-mac: ADAPTER and VLAN are indexes of the adapter list.
int ChangeVlan(const char* command, const ChangeArguments& args, const SharedOptions& options,
               const std::function<int(int, int)>& change, const char* done) {
  if (options.adapter) return UsageError(command, "name the adapter as ADAPTER");
  std::optional<int> adapter = IndexArgument(command, args.adapter, "adapter index");
  if (!adapter) return kUsageError;
  // The arguments are checked in the order they are typed, so when both are wrong only the adapter
  // is reported.
  std::optional<int> vlan = IndexArgument(command, args.vlan, "VLAN adapter index");
  if (!vlan) return kUsageError;
  // The parent adapter is the one selected for the session; the VLAN adapter is known only by the
  // index given to `change`.
  return WithSelectedAdapter(command, OnAdapter(options, *adapter), [&] {
    // `change` takes just the two indexes. A command with a third value, such as set-id, binds it
    // in a lambda beforehand, which lets remove pass its API function directly. Only an answer of
    // 1 counts as done.
    if (change(*adapter, *vlan) != 1) {
      std::fprintf(stderr, "lanoric %s: adapter %d or VLAN adapter %d is not an adapter of the list\n", command,
                   *adapter, *vlan);
      return 1;
    }
    if (options.json) {
      PrintJson(Json{{"done", true}});
    } else {
      std::printf("%s\n", done);
    }
    return 0;
  });
}

// Accepts exactly six pairs of hexadecimal digits with five separators, 17 characters in all.
// Colons and dashes may be mixed, and one-digit groups are refused. Each byte gets a uint16_t of
// its own, because that is the form handed to API_ModifyVlanMac.
std::optional<std::array<uint16_t, 6>> ParseMacArgument(const std::string& text) {
  std::array<uint16_t, 6> mac{};
  if (text.size() != 17) return std::nullopt;
  for (size_t i = 0; i < 6; ++i) {
    // Pair i starts at i * 3, so its separator sits one place earlier: pair 2 is at 6 and 7, after
    // the separator at 5. Pair 0 has none, and without the i > 0 test its index would wrap below
    // zero.
    if (i > 0 && text[i * 3 - 1] != ':' && text[i * 3 - 1] != '-') return std::nullopt;
    unsigned value = 0;
    for (size_t k = 0; k < 2; ++k) {
      const char c = text[i * 3 + k];
      // Digits of either case are accepted, and -1 stands for any other character. "1A" gives 1
      // and 10, which add up to 1 * 16 + 10 = 26.
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    mac[i] = static_cast<uint16_t>(value);
  }
  return mac;
}

}  // namespace

void RegisterVlanCommands(CommandTable& commands) {
  struct Subcommands {
    CLI::App* list = nullptr;
    CLI::App* similar = nullptr;
    std::string listAdapter;
    std::string reloadAdapter;
    CLI::App* add = nullptr;
    CLI::App* remove = nullptr;
    CLI::App* setId = nullptr;
    CLI::App* setMac = nullptr;
    // One set of arguments serves add, remove, set-id and set-mac; the parser fills in the fields
    // that the subcommand on the command line declares.
    ChangeArguments change;
  };
  // The parsed values and subcommand pointers are shared by two handlers, vlan and reload. Each
  // holds a copy of this pointer, which keeps the option targets valid after this function
  // returns.
  auto sub = std::make_shared<Subcommands>();
  CLI::App& vlan = commands.Add("vlan", "VLANs: list (on --adapter, default 0), similar, add, remove, set-id, set-mac", AdapterUse::One,
                                [sub](const SharedOptions& options) {
                                  if (sub->list->parsed()) {
                                    return WithAdapterArgument("vlan list", sub->listAdapter, options, ListVlans);
                                  }
                                  if (sub->similar->parsed()) return ListSimilar(options);
                                  if (sub->add->parsed()) return AddVlan(sub->change, options);
                                  if (sub->remove->parsed()) {
                                    return ChangeVlan("vlan remove", sub->change, options, API_DelVlan,
                                                      "VLAN adapter removed.");
                                  }
                                  if (sub->setId->parsed()) {
                                    std::string error;
                                    // The new id is checked before ChangeVlan looks at the
                                    // indexes, so a bad id is the error reported even if an index
                                    // is wrong too.
                                    auto id = ParseNumber(sub->change.value, 0, LANORIC_MAX_VLAN_ID, "VLAN id", &error);
                                    if (!id) return UsageError("vlan set-id", error);
                                    // The lambda refers to the local `id`, which is sound because
                                    // ChangeVlan returns the command's result while `id` is still
                                    // in scope.
                                    return ChangeVlan("vlan set-id", sub->change, options,
                                                      [&](int a, int v) { return API_ModifyVID(a, v, static_cast<uint16_t>(*id)); },
                                                      "VLAN id changed.");
                                  }
                                  if (sub->setMac->parsed()) {
                                    // The address is parsed here, before any adapter is selected;
                                    // mac->data() then points into this local array for the
                                    // duration of ChangeVlan.
                                    auto mac = ParseMacArgument(sub->change.value);
                                    if (!mac) return UsageError("vlan set-mac", "MAC \"" + sub->change.value + "\" is not xx:xx:xx:xx:xx:xx");
                                    return ChangeVlan("vlan set-mac", sub->change, options,
                                                      [&](int a, int v) { return API_ModifyVlanMac(a, v, mac->data()); },
                                                      "VLAN address changed.");
                                  }
                                  return UsageError("vlan", "name list, similar, add, remove, set-id or set-mac");
                                });
  sub->list = vlan.add_subcommand("list", "the VLANs above the adapter, with their ids and state");
  sub->list->add_option("ADAPTER", sub->listAdapter, "the adapter (as --adapter takes it; default 0)");
  sub->similar = vlan.add_subcommand("similar", "the adapters that can carry VLANs or teams (* the current one)");
  sub->add = vlan.add_subcommand("add", "create a VLAN with id VID above adapter ADAPTER (an index)");
  sub->add->add_option("ADAPTER", sub->change.adapter, "the physical adapter's index")->required();
  // The range in the help text is written by hand, while the check uses LANORIC_MAX_VLAN_ID; keep
  // the two in step, here and at set-id.
  sub->add->add_option("VID", sub->change.value, "the VLAN id, 0 to 4094")->required();
  sub->remove = vlan.add_subcommand("remove", "remove VLAN adapter VLAN (an index) from adapter ADAPTER");
  sub->setId = vlan.add_subcommand("set-id", "give VLAN adapter VLAN above ADAPTER the id VID");
  sub->setMac = vlan.add_subcommand("set-mac", "give VLAN adapter VLAN above ADAPTER the address MAC");
  // Positionals are filled in the order they are added. These two must come before VID and MAC
  // below, so that `vlan set-id 0 3 20` reads as adapter 0, VLAN adapter 3, id 20.
  for (CLI::App* app : {sub->remove, sub->setId, sub->setMac}) {
    app->add_option("ADAPTER", sub->change.adapter, "the physical adapter's index")->required();
    app->add_option("VLAN", sub->change.vlan, "the VLAN adapter's index")->required();
  }
  sub->setId->add_option("VID", sub->change.value, "the new VLAN id, 0 to 4094")->required();
  sub->setMac->add_option("MAC", sub->change.value, "the new address, xx:xx:xx:xx:xx:xx")->required();
  // Lets an option such as --adapter stand after the subcommand, as in `vlan list --adapter 1`, by
  // passing it up to the parent command.
  for (CLI::App* app : {sub->list, sub->similar, sub->add, sub->remove, sub->setId, sub->setMac}) app->fallthrough();
  CLI::App& reload = commands.Add("reload", "restart the adapter (ADAPTER or --adapter, default 0) with the enable/disable tool",
                                  AdapterUse::One, [sub](const SharedOptions& options) {
                                    return WithAdapterArgument("reload", sub->reloadAdapter, options, Reload);
                                  });
  // The argument is optional; left out, the string stays empty and WithAdapterArgument uses the
  // shared options as they are.
  reload.add_option("ADAPTER", sub->reloadAdapter, "the adapter (as --adapter takes it; default 0)");
}

}  // namespace cli
