// The simulated machine: the facts a scenario describes, built into the state
// the platform operations act on (the clock, trace, fault plan and registry
// have files of their own).
#include "sim/machine.h"
#include "sim/wire_model.h"
#include "sim/netcfg_model.h"

#include "util/text_encoding.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "sim/device_inventory.h"
#include "sim/host_internal.h"
#include "sim/nic/device_model.h"
#include "sim/text.h"

namespace sim {

static_assert(kMaxScenarioAdapters == nic::kMaxAdapters, "a scenario holds what the device model holds");

// =============================================================== the machine

namespace {

constexpr char16_t kNetClassGuid[] = u"{4D36E972-E325-11CE-BFC1-08002BE10318}";
constexpr char16_t kClassKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Class\\";
constexpr char16_t kServicesKey[] = u"SYSTEM\\CurrentControlSet\\Services\\";
constexpr char16_t kCurrentVersionKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr char16_t kSystemDriveLink[] = u"\\Device\\HarddiskVolume2";

constexpr uint32_t kTeamMemberFlag = 0x2;
constexpr uint32_t kVlanParentFlags = 1;
// The intermediate drivers list their virtual miniports by NT device name.
constexpr char16_t kUpperBindingPrefix[] = u"\\Device\\";

// Each machine numbers its handles from its own range, so that a handle kept
// from a replaced machine is refused instead of finding a new object.
constexpr uintptr_t kFirstHandle = 0x1000;
constexpr uintptr_t kHandleRange = 0x100000;
constexpr uintptr_t kHandleRanges = 0x1000;
constexpr uintptr_t kHandleStep = 4;
std::atomic<uintptr_t> g_machineSerial{0};

int FileVersionMajor(const OsFacts& os) {
  if (!os.kernel32HasVersionResource) return -1;
  std::string text = Utf16ToAnsi(os.kernel32FileVersion);
  size_t firstDot = text.find('.');
  if (firstDot == std::string::npos || text.find('.', firstDot + 1) == std::string::npos) return -1;
  return std::atoi(text.substr(0, firstDot).c_str());
}


}  // namespace

DriverNames DriverNamesFor(const OsFacts& os) {
  bool versionKnown = !os.getVersionExFails;
  if (FileVersionMajor(os) > 9) return {u"KwNdPt640", u"KWTEAMPT640", u"KWVLANPT640"};
  if (versionKnown && os.versionMajor >= 6 && os.versionMinor > 1)
    return {u"KwNdPt630", u"KWTEAMPT630", u"KWVLANPT630"};
  if (versionKnown && os.versionMajor > 5) return {u"KwNdPt60", u"KWTEAMPT", u"KWVLANPT"};
  return {u"KwNdPt5x", u"KWLTEAMING", u"KWLVLAN"};
}

Machine::Machine(const Scenario& scenario) : scenario_(scenario) {
  CompleteScenario(&scenario_);
  os_ = scenario_.os;
  drivers_ = DriverNamesFor(os_);
  nextHandle_ = kFirstHandle + (g_machineSerial.fetch_add(1) % kHandleRanges) * kHandleRange;
  devices_ = std::make_unique<nic::DeviceModel>();
  inventory_ = std::make_unique<DeviceInventory>(*this);
  // The network configuration's software components first: the install
  // path adds every adapter to it, as it does for adapters installed later.
  netCfg_ = BuildNetCfgModel(*this);
  BuildDeviceModel();
  BuildRegistry();
  BuildServices();
  BuildIpHelperList();
  ApplyScenarioBindings(*netCfg_, scenario_);
  ConnectNetCfgModel(*this);
  dosDevices_.emplace_back(u"C:", kSystemDriveLink);
  clock_.SetObserver([this](uint64_t nowMs) {
    nic::AdvanceTime(*devices_, nowMs);
    CollectIoCompletions();
  });
  // The device model's own events (frames arriving) end waits too.
  AddWakeSource([this]() -> std::optional<uint64_t> {
    const uint64_t due = nic::NextEventMs(*devices_);
    if (due == nic::kNoEvent) return std::nullopt;
    return due;
  });
  faults_.Load(scenario_.faults);
  ApplyScenarioWires(*this);
  ScheduleLinkEvents();
}

Machine::~Machine() {
  // COM objects may keep the configuration alive; it no longer reaches this
  // machine's drivers.
  if (netCfg_) netCfg_->SetPathObserver(nullptr);
}

void Machine::BuildDeviceModel() {
  // The adapters join the model as the inventory installs them.
  auto config = std::make_unique<nic::DriverConfig>();
  *config = nic::DriverConfig{};
  config->diagEnableSignature = scenario_.diagEnableSignature;
  // The library lays out its OID requests by what GetVersionEx says.
  config->oidRequestHasPortNumber = !os_.getVersionExFails && os_.versionMajor > 5;
  nic::Configure(*devices_, *config);
  for (const InfFileSpec& inf : scenario_.infFiles) inventory_->AddInfFile(inf.name, inf.text);
}

void Machine::BuildRegistry() {
  registry_.Create(u"SOFTWARE\\WOW6432Node");
  registry_.Create(u"SYSTEM\\CurrentControlSet\\Services");
  registry_.Create(kCurrentVersionKey);
  if (!os_.buildLab.empty()) registry_.SetString(kCurrentVersionKey, u"BuildLab", os_.buildLab);
  if (!os_.buildLabEx.empty()) registry_.SetString(kCurrentVersionKey, u"BuildLabEx", os_.buildLabEx);
  registry_.SetString(kCurrentVersionKey, u"CurrentBuildNumber", Utf8ToUtf16(std::to_string(os_.buildNumber)));
  registry_.SetString(kCurrentVersionKey, u"SystemRoot", os_.windowsDirectory);

  const std::u16string netClass = std::u16string(kClassKey) + kNetClassGuid;
  registry_.SetString(netClass, u"Class", u"Net");

  // The VLAN id of each VLAN virtual miniport, kept in its driver key.
  std::vector<std::optional<uint32_t>> vlanIdOf(scenario_.adapters.size());
  for (const VlanSpec& vlan : scenario_.vlans) {
    for (size_t k = 0; k < vlan.virtualAdapters.size(); ++k) {
      int index = vlan.virtualAdapters[k];
      if (index < 0 || static_cast<size_t>(index) >= vlanIdOf.size()) continue;
      vlanIdOf[index] = k < vlan.vlanIds.size() ? vlan.vlanIds[k] : 0;
    }
  }

  // Every adapter through the one install path.
  for (size_t i = 0; i < scenario_.adapters.size(); ++i) {
    const AdapterSpec& adapter = scenario_.adapters[i];
    InstallOptions options;
    options.vlanId = vlanIdOf[i];
    options.disabled = adapter.disabled;
    options.hidden = adapter.hiddenInDeviceManager;
    options.scenarioIndex = static_cast<int>(i);
    if (inventory_->Install(adapter, options) == 0) {
      std::fprintf(stderr, "lanoric: scenario adapter %zu (%s) could not be installed\n", i,
                   Utf16ToUtf8(adapter.guid).c_str());
    }
  }

  auto deviceNames = [this](const std::vector<int>& indexes) {
    std::vector<std::u16string> names;
    for (int index : indexes) {
      if (index >= 0 && static_cast<size_t>(index) < scenario_.adapters.size()) {
        names.push_back(kUpperBindingPrefix + scenario_.adapters[index].guid);
      }
    }
    return names;
  };
  const std::u16string teamAdapters = kServicesKey + drivers_.teamService + u"\\Parameters\\Adapters\\";
  for (const TeamSpec& team : scenario_.teams) {
    for (int member : team.members) {
      if (member < 0 || static_cast<size_t>(member) >= scenario_.adapters.size()) continue;
      const std::u16string key = teamAdapters + scenario_.adapters[member].guid;
      registry_.SetDword(key, u"Flags", kTeamMemberFlag);
      registry_.SetString(key, u"TeamName", team.name);
      registry_.SetMultiString(key, u"UpperBindings", deviceNames(team.virtualAdapters));
    }
  }
  const std::u16string vlanAdapters = kServicesKey + drivers_.vlanService + u"\\Parameters\\Adapters\\";
  for (const VlanSpec& vlan : scenario_.vlans) {
    if (vlan.parent < 0 || static_cast<size_t>(vlan.parent) >= scenario_.adapters.size()) continue;
    const std::u16string key = vlanAdapters + scenario_.adapters[vlan.parent].guid;
    registry_.SetDword(key, u"Flags", kVlanParentFlags);
    registry_.SetMultiString(key, u"UpperBindings", deviceNames(vlan.virtualAdapters));
  }

  for (const RegistryEntry& entry : scenario_.registry) registry_.Apply(entry);
}

void Machine::BuildServices() {
  // Through the path a driver installer takes.
  auto add = [this](const std::u16string& name, bool running) {
    ServiceRecord service;
    service.name = name;
    service.running = running;
    service.displayName = name;
    service.binaryPath = u"\\SystemRoot\\System32\\drivers\\" + name + u".sys";
    inventory_->InstallService(std::move(service), os::SERVICE_ERROR_NORMAL);
  };
  if (scenario_.protocolDriver != DriverState::Absent) {
    add(drivers_.protocolService, scenario_.protocolDriver == DriverState::Running);
  }
  if (!scenario_.teams.empty()) add(drivers_.teamService, true);
  if (!scenario_.vlans.empty()) add(drivers_.vlanService, true);
}

void Machine::BuildIpHelperList() {
  // The adapters' records came with their installation; dial-up
  // connections follow them.
  for (size_t i = 0; i < scenario_.pppoe.size(); ++i) {
    const PppoeSpec& connection = scenario_.pppoe[i];
    IpAdapterFact fact;
    fact.type = os::MIB_IF_TYPE_PPP;
    fact.adapterName = connection.adapterName;
    fact.description = connection.name;
    // WAN miniports carry the "\0SE" address block.
    fact.mac = {0x00, 0x53, 0x45, 0x00, 0x00, static_cast<uint8_t>(i + 1)};
    fact.ipMask = "255.255.255.255";
    ipAdapters_.push_back(std::move(fact));
  }
}

ServiceRecord* Machine::FindService(std::u16string_view name) {
  for (ServiceRecord& service : services_) {
    if (NamesEqual(service.name, name)) return &service;
  }
  return nullptr;
}

void Machine::SetAdapterPresent(size_t index, bool present) {
  if (index >= scenario_.adapters.size()) return;
  inventory_->SetPresent(inventory_->DevInstOfScenarioAdapter(index), present);
  // Reads that were waiting on a card that went have failed.
  CollectIoCompletions();
}

size_t Machine::OpenHandleCount() const {
  std::lock_guard<std::mutex> lock(handlesMutex_);
  return handles_.size();
}

size_t Machine::OpenHandleCount(int kind) const {
  std::lock_guard<std::mutex> lock(handlesMutex_);
  return static_cast<size_t>(std::count_if(handles_.begin(), handles_.end(), [kind](const auto& entry) {
    return static_cast<int>(entry.second->kind) == kind;
  }));
}

void Machine::AddWakeSource(std::function<std::optional<uint64_t>()> source) {
  wakeSources_.push_back(std::move(source));
}

bool Machine::WaitUntil(const std::function<bool()>& ready, uint32_t timeoutMs) {
  const bool forever = timeoutMs == os::INFINITE;
  const uint64_t deadline = clock_.NowMs() + timeoutMs;
  for (;;) {
    if (ready()) return true;
    const uint64_t now = clock_.NowMs();
    if (!forever && now >= deadline) return false;
    std::optional<uint64_t> next = clock_.NextDueMs();
    for (const auto& source : wakeSources_) {
      std::optional<uint64_t> due = source();
      if (due && (!next || *due < *next)) next = due;
    }
    if (next && *next < now) next = now;
    if (!forever && (!next || *next > deadline)) next = deadline;
    if (!next) return false;  // nothing will ever happen
    // Due now but not ready: step one millisecond so that time moves on.
    clock_.Advance(*next > now ? *next - now : 1);
  }
}

os::HANDLE Machine::AddHandle(std::unique_ptr<HandleObject> object) {
  std::lock_guard<std::mutex> lock(handlesMutex_);
  uintptr_t value = nextHandle_;
  nextHandle_ += kHandleStep;
  handles_.emplace_back(value, std::move(object));
  return reinterpret_cast<os::HANDLE>(value);
}

Machine::HandleObject* Machine::LookupHandle(os::HANDLE handle) {
  std::lock_guard<std::mutex> lock(handlesMutex_);
  uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  for (auto& [key, object] : handles_) {
    if (key == value) return object.get();
  }
  return nullptr;
}

bool Machine::RemoveHandle(os::HANDLE handle) {
  uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  std::unique_ptr<HandleObject> removed;
  {
    std::lock_guard<std::mutex> lock(handlesMutex_);
    for (auto it = handles_.begin(); it != handles_.end(); ++it) {
      if (it->first == value) {
        removed = std::move(it->second);
        handles_.erase(it);
        break;
      }
    }
  }
  // The object goes outside the lock: its destructor may use the machine.
  return removed != nullptr;
}

// ======================================================= the current machine

namespace {

std::unique_ptr<Machine>& MachineSlot() {
  static std::unique_ptr<Machine> machine;
  return machine;
}

// Guards the slot: two threads making their first platform call at once
// build one machine. Recursive, so that building or discarding a machine may
// itself reach the current machine.
std::recursive_mutex& MachineSlotMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

void AttachTraceFile(Machine& machine) {
  const char* path = std::getenv("LANORIC_TRACE");
  if (path != nullptr && *path != '\0') machine.Trace().AppendTo(path);
}

std::vector<void (*)()>& PendingWork() {
  static std::vector<void (*)()> work;
  return work;
}

// Taken out first: the work calls the platform, which asks for the machine.
void RunPendingWork() {
  std::vector<void (*)()> work;
  work.swap(PendingWork());
  for (void (*item)() : work) item();
}

}  // namespace

Machine& CurrentMachine() {
  std::lock_guard<std::recursive_mutex> lock(MachineSlotMutex());
  std::unique_ptr<Machine>& slot = MachineSlot();
  if (!slot) {
    Scenario scenario = DefaultScenario();
    const char* path = std::getenv("LANORIC_SCENARIO");
    std::string error;
    if (path != nullptr && *path != '\0') {
      Scenario loaded;
      if (LoadScenarioFile(path, &loaded, &error)) {
        scenario = std::move(loaded);
      } else {
        std::fprintf(stderr, "lanoric: scenario %s: %s\n", path, error.c_str());
      }
    }
    slot = std::make_unique<Machine>(scenario);
    AttachTraceFile(*slot);
    if (!error.empty()) {
      // The machine runs on the built-in default; the trace says why.
      TraceEvent event;
      event.kind = "scenario_error";
      event.text = path;
      event.detail = error;
      event.lastError = os::ERROR_INVALID_DATA;
      slot->Trace().Record(std::move(event));
    }
    RunPendingWork();
  }
  return *slot;
}

Machine& InstallMachine(const Scenario& scenario) {
  std::lock_guard<std::recursive_mutex> lock(MachineSlotMutex());
  std::unique_ptr<Machine>& slot = MachineSlot();
  slot.reset();
  slot = std::make_unique<Machine>(scenario);
  AttachTraceFile(*slot);
  RunPendingWork();
  return *slot;
}

void DiscardMachine() {
  std::lock_guard<std::recursive_mutex> lock(MachineSlotMutex());
  MachineSlot().reset();
}

void RunWhenMachineBuilt(void (*work)()) {
  std::lock_guard<std::recursive_mutex> lock(MachineSlotMutex());
  PendingWork().push_back(work);
  if (MachineSlot()) RunPendingWork();
}

}  // namespace sim
