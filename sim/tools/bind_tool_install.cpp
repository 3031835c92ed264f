/*
 * Turns an install command line into a service, a network component and a stored INF copy on the
 * simulated machine. RunBindToolInstall first parses the arguments and the INF and resolves the
 * model, class, install section and service section, answering an error before it changes the
 * machine if one is missing. It then starts or registers the service, installs a component that
 * refers to the service by name, and stores the INF text last. The lookup helpers hand out
 * pointers into the parsed InfFile, so that object has to stay alive and unchanged until the
 * component is built.
 */
#include "sim/tools/bind_tool_install.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/device_inventory.h"
#include "sim/inf_file.h"
#include "sim/machine.h"
#include "sim/netcfg_model.h"
#include "sim/text.h"

namespace sim {
namespace {

// ParseArguments hands this out with both fields non-empty, so later steps do not test them again.
struct InstallRequest {
  std::u16string infPath;
  std::u16string componentId;
};

// "/i /f PATH /p ID", the options in any order, letter case ignored.
std::optional<InstallRequest> ParseArguments(const std::vector<std::u16string>& arguments) {
  bool install = false;
  InstallRequest request;
  // Element 0 is never taken for an option. Unknown words are passed over, and a repeated option
  // replaces the earlier value.
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::u16string& option = arguments[i];
    const bool hasValue = i + 1 < arguments.size();
    if (NamesEqual(option, u"/i")) {
      install = true;
    } else if (NamesEqual(option, u"/f") && hasValue) {
      // The increment consumes the value, so it is not read as an option itself: "/f /i /p x"
      // takes "/i" as the path, leaves install false and yields nothing.
      request.infPath = arguments[++i];
    } else if (NamesEqual(option, u"/p") && hasValue) {
      request.componentId = arguments[++i];
    }
  }
  if (!install || request.infPath.empty() || request.componentId.empty()) return std::nullopt;
  return request;
}

// Accepts a null section so that a FindSection result can be passed straight in. Keys without a
// value are skipped, which lets callers read fields[0] of the result unchecked.
const InfLine* FindKey(const InfSection* section, std::u16string_view key) {
  if (section == nullptr) return nullptr;
  for (const InfLine& line : section->lines) {
    if (line.hasKey && NamesEqual(line.key, key) && !line.fields.empty()) return &line;
  }
  return nullptr;
}

// A missing section, a missing key and an empty value all come back as the same empty string.
std::u16string FieldOf(const InfSection* section, std::u16string_view key) {
  const InfLine* line = FindKey(section, key);
  return line != nullptr ? line->fields[0] : std::u16string();
}

// Base 0 lets the prefix choose the radix: "0x10" gives 16, "010" gives 8 and "10" gives 10. The
// whole text has to be a number; "3x" stops before the end and gives the fallback.
uint32_t NumberOf(const InfSection* section, std::u16string_view key, uint32_t fallback) {
  const std::u16string text = FieldOf(section, key);
  if (text.empty()) return fallback;
  std::string narrow = Utf16ToUtf8(text);
  char* end = nullptr;
  const unsigned long value = std::strtoul(narrow.c_str(), &end, 0);
  return end != nullptr && *end == '\0' ? static_cast<uint32_t>(value) : fallback;
}

// The models line that installs `componentId`: its description (key) and
// install section (field 1). The [Manufacturer] entries name the models
// sections, undecorated and with each decoration (".NTamd64").
const InfLine* FindModel(const InfFile& inf, std::u16string_view componentId) {
  const InfSection* manufacturer = inf.FindSection(u"Manufacturer");
  if (manufacturer == nullptr) return nullptr;
  for (const InfLine& entry : manufacturer->lines) {
    if (entry.fields.empty()) continue;
    std::vector<std::u16string> sections{entry.fields[0]};
    // An entry with the fields Models and NTamd64 yields "Models" and "Models.NTamd64", searched
    // in that order, so a match in the undecorated section wins.
    for (size_t i = 1; i < entry.fields.size(); ++i) sections.push_back(entry.fields[0] + u"." + entry.fields[i]);
    for (const std::u16string& name : sections) {
      const InfSection* models = inf.FindSection(name);
      if (models == nullptr) continue;
      for (const InfLine& line : models->lines) {
        // Requiring two fields also guarantees the caller that fields[0], the install section,
        // exists.
        if (line.fields.size() >= 2 && NamesEqual(line.fields[1], componentId)) return &line;
      }
    }
  }
  return nullptr;
}

// The network class the INF installs into.
std::optional<os::GUID> NetClassOf(const InfFile& inf) {
  const std::optional<std::u16string> name = inf.ClassName();
  if (!name) return std::nullopt;
  if (NamesEqual(*name, u"NetTrans")) return os::GUID_DEVCLASS_NETTRANS;
  if (NamesEqual(*name, u"NetService")) return os::GUID_DEVCLASS_NETSERVICE;
  if (NamesEqual(*name, u"NetClient")) return os::GUID_DEVCLASS_NETCLIENT;
  // Other class names yield nothing, which RunBindToolInstall reports as a bad INF.
  return std::nullopt;
}

// ServiceBinary as the service's ImagePath: the drivers folder (dirid 12)
// becomes \SystemRoot\System32\drivers.
std::u16string ImagePathOf(std::u16string binary) {
  constexpr std::u16string_view kDriversDirid = u"%12%";
  // "%12%\x.sys" becomes "\SystemRoot\System32\drivers\x.sys". The text is replaced at the very
  // start only; a shorter or empty path does not match and passes through unchanged.
  if (binary.compare(0, kDriversDirid.size(), kDriversDirid) == 0) {
    binary = u"\\SystemRoot\\System32\\drivers" + binary.substr(kDriversDirid.size());
  }
  return binary;
}

// An instance GUID for the new component that no component has yet.
os::GUID NewComponentGuid(const NetCfgModel& model, std::u16string_view componentId) {
  uint32_t seed = 0x811C9DC5u;
  // Setting bit 0x20 makes ids that differ only in ASCII letter case start from the same seed. The
  // GUID is thus repeatable for an id, and the loop below raises its last byte until no component
  // owns it.
  for (char16_t unit : componentId) seed = (seed ^ (unit | 0x20)) * 0x01000193u;
  os::GUID guid{seed, 0x7D2E, 0x494E, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}};
  while (model.FindByGuid(guid) != nullptr) ++guid.Data4[7];
  return guid;
}

// Takes the first free number and stops early at an identical text, so the same INF is not stored
// twice in a row of names. With a different text in oem0.inf and no oem1.inf, the copy becomes
// oem1.inf.
void KeepInfCopy(DeviceInventory& inventory, const std::string& text) {
  for (int n = 0;; ++n) {
    std::u16string name = u"oem" + Utf8ToUtf16(std::to_string(n)) + u".inf";
    if (const std::string* existing = inventory.FindInfFile(name)) {
      if (*existing == text) return;
      continue;
    }
    inventory.AddInfFile(std::move(name), text);
    return;
  }
}

}  // namespace

uint32_t RunBindToolInstall(ToolRun& run) {
  const std::optional<InstallRequest> request = ParseArguments(run.arguments);
  if (!request) return kBindInstallUsage;
  std::string text;
  if (!run.ReadFile(request->infPath, &text)) return kBindInstallNoInf;
  InfFile inf;
  InfParseError parseError;
  if (!ParseInf(text, &inf, &parseError)) return kBindInstallBadInf;

  const InfLine* model = FindModel(inf, request->componentId);
  const std::optional<os::GUID> netClass = NetClassOf(inf);
  if (model == nullptr || !netClass) return kBindInstallBadInf;
  const std::u16string installSection = model->fields[0];
  // The directive's fields are read by position: 0 is the service name and 2 the section
  // describing it, hence the demand for three fields below. Field 1 is not looked at.
  const InfLine* addService = FindKey(inf.FindSection(installSection + u".Services"), u"AddService");
  if (addService == nullptr || addService->fields.size() < 3 || addService->fields[0].empty()) {
    return kBindInstallBadInf;
  }
  const InfSection* serviceSection = inf.FindSection(addService->fields[2]);
  if (serviceSection == nullptr) return kBindInstallBadInf;

  Machine& machine = *run.machine;
  NetCfgModel& netcfg = machine.NetCfg();
  // Installing what is there already changes nothing.
  if (netcfg.FindByInfId(request->componentId) != nullptr) return kBindInstallOk;

  ServiceRecord service;
  service.name = addService->fields[0];
  service.running = true;
  // Values the INF leaves out or spells unreadably fall back to a kernel driver, started on
  // demand, with normal error control.
  service.serviceType = NumberOf(serviceSection, u"ServiceType", os::SERVICE_KERNEL_DRIVER);
  service.startType = NumberOf(serviceSection, u"StartType", os::SERVICE_DEMAND_START);
  service.displayName = FieldOf(serviceSection, u"DisplayName");
  service.binaryPath = ImagePathOf(FieldOf(serviceSection, u"ServiceBinary"));
  const uint32_t errorControl = NumberOf(serviceSection, u"ErrorControl", os::SERVICE_ERROR_NORMAL);
  DeviceInventory& inventory = machine.Inventory();
  // A service left by an earlier installation is started again.
  if (ServiceRecord* existing = machine.FindService(service.name)) {
    // Only the running flag changes here; the type, start type and path read from this INF are
    // dropped in favour of those on record.
    existing->running = true;
  } else if (!inventory.InstallService(service, errorControl)) {
    return kBindInstallRefused;
  }

  NetComponent component;
  // The id is kept as typed on the command line, not as the INF spells it; the two may differ in
  // letter case.
  component.infId = request->componentId;
  component.displayName = model->hasKey ? model->key : request->componentId;
  // The service name ties the component to its driver, here and in the parameter key below, so
  // both have to come from the same record.
  component.bindName = service.name;
  component.instanceGuid = NewComponentGuid(netcfg, request->componentId);
  component.classGuid = *netClass;
  component.characteristics = NumberOf(inf.FindSection(installSection), u"Characteristics", 0);
  component.parameterKey = u"SYSTEM\\CurrentControlSet\\Services\\" + service.name + u"\\Parameters";
  if (!netcfg.InstallProtocol(std::move(component))) return kBindInstallRefused;
  // Stored after the component is accepted, so a refusal leaves no INF copy behind.
  KeepInfCopy(inventory, text);
  return kBindInstallOk;
}

ToolModel BindToolInstallModel() {
  ToolModel model;
  model.fileName = u"kwnbind.exe";
  model.runMs = kBindInstallRunMs;
  // The lambda captures nothing; the machine and the arguments arrive with each run.
  model.exit = [](ToolRun& run) { return RunBindToolInstall(run); };
  return model;
}

}  // namespace sim
