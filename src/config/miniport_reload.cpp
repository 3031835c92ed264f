#include "config/miniport_reload.h"

#include <cstdio>

#include "api/lanoric.h"
#include "channel/adapter_enumeration.h"
#include "util/export_guard.h"
#include "util/guid_text.h"
#include "util/message_box.h"
#include "util/process_state.h"
#include "util/wide_string.h"

namespace lanoric {

namespace {

bool MarkerAppeared() {
  for (int attempt = 1;; ++attempt) {
    if (std::FILE* marker = std::fopen(kReloadMarkerFile, "r")) {
      std::fclose(marker);
      return true;
    }
    if (attempt == kMarkerAttempts) return false;
    os::Sleep(kMarkerPollMs);
  }
}

// The current adapter's id, or nothing when no adapter of the table is
// current: no index, an index past the last enumeration, a team entry
// (which has no device of its own) or a name that holds no GUID string.
std::optional<std::u16string> CurrentAdapterId() {
  const AdapterTable& table = State().adapterTable;
  const int32_t index = table.currentIndex;
  if (index < 0 || index >= kAdapterSlots || static_cast<uint32_t>(index) >= table.totalCount) return std::nullopt;
  if (StartsWith(std::u16string_view(table.descriptions[index], WideLengthInSlot(table.descriptions[index], kAdapterSlotUnits)),
                 u"unknown")) {
    return std::nullopt;
  }
  std::u16string id = CurrentAdapterGuid();
  // The id goes into the tool's command line: only a GUID string may, so
  // that a device name the driver reports cannot add arguments of its own.
  if (!ParseGuidString(id)) return std::nullopt;
  return id;
}

int ReloadCurrentAdapter() {
  std::optional<std::u16string> id = CurrentAdapterId();
  if (!id) return 0;
  if (RunEnableTool(false, *id) && RunEnableTool(true, *id)) return 1;
  ShowMessageBox("nictog completed.txt not found:");
  return 0;
}

int ReloadByGuid(const LanoricGuid& adapter, int operation) {
  if (RunEnableTool(operation == 1, GuidToRegistryString(ToOsGuid(adapter)))) return 1;
  ShowMessageBox("nictogv6 completed.txt not found:");
  return 0;
}

}  // namespace

bool RunEnableTool(bool enable, const std::u16string& adapterGuid) {
  std::remove(kReloadMarkerFile);  // a marker of an earlier run does not count
  const std::u16string parameters = (enable ? u" /enicdrv /nicid " : u" /dnicdrv /nicid ") + adapterGuid;
  os::ShellExecuteW(nullptr, u"Open", kEnableTool, parameters.c_str(), u"", os::SW_HIDE);
  return MarkerAppeared();
}

}  // namespace lanoric

using namespace lanoric;

extern "C" {

int API_ReloadMiniport(void) {
  return GuardExport(0, [] { return ReloadCurrentAdapter(); });
}

int ReloadTeamPhyDriver(LanoricGuid adapter, int operation) {
  return GuardExport(0, [&] { return ReloadByGuid(adapter, operation); });
}

}  // extern "C"
