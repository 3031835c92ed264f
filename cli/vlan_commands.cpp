// VLAN commands: the VLANs of an adapter, the adapters that can carry VLANs
// or teams, and restarting an adapter.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "api/lanoric.h"
#include "cli/adapter_id.h"
#include "cli/command.h"
#include "cli/hw_session.h"
#include "cli/output.h"
#include "util/text_encoding.h"

namespace cli {

namespace {

std::string Utf8(const LanoricWChar* units) {
  return lanoric::Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(units)));
}

std::string GuidText(const LanoricGuid& g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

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
      for (uint16_t i = 0; i < list.Count; ++i) {
        const VlanListEntry& e = list.Entries[i];
        vlans.push_back(Json{{"guid", GuidText(e.Guid)},
                             {"vlan_id", e.VlanId},
                             {"connection", Utf8(e.ConnectionName)},
                             {"description", Utf8(e.Description)},
                             {"started", e.Started != 0}});
      }
      PrintJson(Json{{"vlans", vlans}});
    } else {
      if (list.Count == 0) std::printf("No VLANs.\n");
      for (uint16_t i = 0; i < list.Count; ++i) {
        const VlanListEntry& e = list.Entries[i];
        std::printf("VLAN %u  %s  %s  \"%s\"  %s\n", e.VlanId, GuidText(e.Guid).c_str(), Utf8(e.ConnectionName).c_str(),
                    Utf8(e.Description).c_str(), e.Started ? "started" : "stopped");
      }
    }
    return 0;
  });
}

int ListSimilar(const SharedOptions& options) {
  return WithSelectedAdapter("vlan similar", options, [&] {
    auto similar = std::make_unique<SimilarAdapters>();
    API_GetSimilarAndAvailableAdapters_W(similar.get());
    if (options.json) {
      Json adapters = Json::array();
      for (uint32_t i = 0; i < similar->Count; ++i) {
        adapters.push_back(Json{{"instance_id", Utf8(similar->InstanceId[i])},
                                {"description", Utf8(similar->Description[i])},
                                {"current", static_cast<int32_t>(i) == similar->Current}});
      }
      PrintJson(Json{{"adapters", adapters}});
    } else {
      if (similar->Count == 0) std::printf("No adapters that can carry VLANs or teams.\n");
      for (uint32_t i = 0; i < similar->Count; ++i) {
        std::printf("%c %s  %s\n", static_cast<int32_t>(i) == similar->Current ? '*' : ' ',
                    Utf8(similar->InstanceId[i]).c_str(), Utf8(similar->Description[i]).c_str());
      }
    }
    return 0;
  });
}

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
  if (adapter.empty()) return run(options);
  if (options.adapter) return UsageError(command, "name the adapter once: ADAPTER or --adapter");
  std::string error;
  SharedOptions named = options;
  named.adapter = ParseAdapterId(adapter, &error);
  if (!named.adapter) return UsageError(command, "ADAPTER: " + error);
  return run(named);
}

}  // namespace

void RegisterVlanCommands(CommandTable& commands) {
  struct Subcommands {
    CLI::App* list = nullptr;
    CLI::App* similar = nullptr;
    std::string listAdapter;
    std::string reloadAdapter;
  };
  auto sub = std::make_shared<Subcommands>();
  CLI::App& vlan = commands.Add("vlan", "VLANs: list (on --adapter, default 0), similar", AdapterUse::One,
                                [sub](const SharedOptions& options) {
                                  if (sub->list->parsed()) {
                                    return WithAdapterArgument("vlan list", sub->listAdapter, options, ListVlans);
                                  }
                                  if (sub->similar->parsed()) return ListSimilar(options);
                                  return UsageError("vlan", "name list or similar");
                                });
  sub->list = vlan.add_subcommand("list", "the VLANs above the adapter, with their ids and state");
  sub->list->add_option("ADAPTER", sub->listAdapter, "the adapter (as --adapter takes it; default 0)");
  sub->similar = vlan.add_subcommand("similar", "the adapters that can carry VLANs or teams (* the current one)");
  for (CLI::App* app : {sub->list, sub->similar}) app->fallthrough();
  CLI::App& reload = commands.Add("reload", "restart the adapter (ADAPTER or --adapter, default 0) with the enable/disable tool",
                                  AdapterUse::One, [sub](const SharedOptions& options) {
                                    return WithAdapterArgument("reload", sub->reloadAdapter, options, Reload);
                                  });
  reload.add_option("ADAPTER", sub->reloadAdapter, "the adapter (as --adapter takes it; default 0)");
}

}  // namespace cli
