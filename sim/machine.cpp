// The simulated machine: clock, trace, fault plan, registry, and the facts a
// scenario describes, built into the state the platform operations act on.
#include "sim/machine.h"

#include "util/text_encoding.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/device_inventory.h"
#include "sim/host_internal.h"
#include "sim/nic/device_model.h"
#include "sim/text.h"

namespace sim {

static_assert(kMaxScenarioAdapters == nic::kMaxAdapters, "a scenario holds what the device model holds");

// ================================================================= the clock

void VirtualClock::MoveTo(uint64_t ms) {
  if (ms <= nowMs_) return;
  nowMs_ = ms;
  if (observer_) observer_(nowMs_);
}

void VirtualClock::Advance(uint64_t ms) {
  uint64_t target = nowMs_ + ms < nowMs_ ? UINT64_MAX : nowMs_ + ms;
  for (;;) {
    auto due = pending_.end();
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->dueMs > target) continue;
      if (due == pending_.end() || it->dueMs < due->dueMs || (it->dueMs == due->dueMs && it->order < due->order)) {
        due = it;
      }
    }
    if (due == pending_.end()) break;
    Pending next = std::move(*due);
    pending_.erase(due);
    MoveTo(next.dueMs);
    next.action();
    // An action that slept has moved time on by itself.
    if (nowMs_ > target) target = nowMs_;
  }
  MoveTo(target);
}

std::optional<uint64_t> VirtualClock::NextDueMs() const {
  std::optional<uint64_t> next;
  for (const Pending& pending : pending_) {
    if (!next || pending.dueMs < *next) next = pending.dueMs;
  }
  return next;
}

void VirtualClock::Schedule(uint64_t delayMs, std::function<void()> action) {
  pending_.push_back(Pending{nowMs_ + delayMs, nextOrder_++, std::move(action)});
}

// ================================================================= the trace

void Trace::Record(TraceEvent event) {
  if (!jsonPath_.empty()) {
    if (std::FILE* file = std::fopen(jsonPath_.c_str(), "a")) {
      std::string line = ToJson(event);
      line.push_back('\n');
      std::fwrite(line.data(), 1, line.size(), file);
      std::fclose(file);
    }
  }
  events_.push_back(std::move(event));
}

std::vector<TraceEvent> Trace::OfKind(std::string_view kind) const {
  std::vector<TraceEvent> found;
  for (const TraceEvent& event : events_) {
    if (event.kind == kind) found.push_back(event);
  }
  return found;
}

void Trace::AppendTo(const std::string& path) { jsonPath_ = path; }

namespace {


std::string HexNumber(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "\"0x%x\"", value);
  return text;
}

}  // namespace

std::string Trace::ToJson(const TraceEvent& event) {
  std::string json = "{\"kind\":" + lanoric::JsonQuoted(event.kind);
  json += ",\"code\":" + HexNumber(event.code);
  json += ",\"oid\":" + HexNumber(event.oid);
  json += ",\"input\":\"" + HexBytes(event.input.data(), event.input.size()) + "\"";
  json += ",\"output\":\"" + HexBytes(event.output.data(), event.output.size()) + "\"";
  json += ",\"result\":" + std::to_string(event.result);
  json += ",\"last_error\":" + std::to_string(event.lastError);
  json += ",\"text\":" + lanoric::JsonQuoted(event.text);
  json += ",\"time_ms\":" + std::to_string(event.timeMs);
  json += "}";
  return json;
}

// =========================================================== fault injection

void Faults::FailNthCall(std::string op, int nth, uint32_t error) {
  calls_.push_back(CallFault{std::move(op), nth, error});
}

void Faults::FailDriverRequest(uint32_t code, uint32_t oid, int nth, uint32_t error) {
  requests_.push_back(RequestFault{code, oid, nth, error});
}

void Faults::CorruptDriverReply(uint32_t code, int nth, uint32_t offset, std::vector<uint8_t> bytes) {
  replies_.push_back(ReplyFault{code, nth, offset, std::move(bytes)});
}

void Faults::Clear() {
  calls_.clear();
  requests_.clear();
  replies_.clear();
}

std::optional<uint32_t> Faults::OnCall(std::string_view op) {
  std::optional<uint32_t> error;
  for (auto it = calls_.begin(); it != calls_.end();) {
    if (it->op == op && --it->remaining <= 0) {
      if (!error) error = it->error;
      it = calls_.erase(it);
    } else {
      ++it;
    }
  }
  return error;
}

std::optional<uint32_t> Faults::OnDriverRequest(uint32_t code, uint32_t oid) {
  std::optional<uint32_t> error;
  for (auto it = requests_.begin(); it != requests_.end();) {
    if (it->code == code && (it->oid == 0 || it->oid == oid) && --it->remaining <= 0) {
      if (!error) error = it->error;
      it = requests_.erase(it);
    } else {
      ++it;
    }
  }
  return error;
}

void Faults::OnDriverReply(uint32_t code, uint8_t* out, uint32_t returned) {
  for (auto it = replies_.begin(); it != replies_.end();) {
    if (it->code == code && --it->remaining <= 0) {
      for (size_t i = 0; i < it->bytes.size() && it->offset + i < returned; ++i) out[it->offset + i] = it->bytes[i];
      it = replies_.erase(it);
    } else {
      ++it;
    }
  }
}

// ============================================================== the registry

namespace {


Registry::Key* ChildNamed(Registry::Key* key, std::u16string_view name) {
  for (auto& child : key->subkeys) {
    if (NamesEqual(child->name, name)) return child.get();
  }
  return nullptr;
}

// Subkeys are kept in the order the registry enumerates them: by name,
// without regard to letter case.
Registry::Key* AddChild(Registry::Key* key, std::u16string_view name) {
  auto child = std::make_unique<Registry::Key>();
  child->name = std::u16string(name);
  child->parent = key;
  auto position = std::find_if(key->subkeys.begin(), key->subkeys.end(), [&](const std::unique_ptr<Registry::Key>& k) {
    return CompareNames(k->name, name) > 0;
  });
  return key->subkeys.insert(position, std::move(child))->get();
}

void MarkDeleted(Registry::Key* key) {
  key->deleted = true;
  for (auto& child : key->subkeys) MarkDeleted(child.get());
}

constexpr char16_t kSoftware[] = u"SOFTWARE";
constexpr char16_t kWow64Node[] = u"WOW6432Node";

}  // namespace

Registry::Registry() : root_(std::make_unique<Key>()) {}

std::u16string Registry::MapView(std::u16string_view path, View view) {
  if (view == View::Native64) return std::u16string(path);
  std::vector<std::u16string_view> parts = SplitPath(path);
  if (parts.empty() || !NamesEqual(parts[0], kSoftware)) return std::u16string(path);
  if (parts.size() >= 2 && NamesEqual(parts[1], kWow64Node)) return std::u16string(path);
  std::u16string mapped(parts[0]);
  mapped += u"\\";
  mapped += kWow64Node;
  for (size_t i = 1; i < parts.size(); ++i) {
    mapped += u"\\";
    mapped += parts[i];
  }
  return mapped;
}

Registry::Key* Registry::Find(std::u16string_view path) { return FindFrom(root_.get(), path); }

Registry::Key* Registry::FindFrom(Key* base, std::u16string_view relative) {
  if (base == nullptr || base->deleted) return nullptr;
  Key* key = base;
  for (std::u16string_view part : SplitPath(relative)) {
    key = ChildNamed(key, part);
    if (key == nullptr) return nullptr;
  }
  return key;
}

Registry::Key* Registry::Create(std::u16string_view path) { return CreateFrom(root_.get(), path, nullptr); }

Registry::Key* Registry::CreateFrom(Key* base, std::u16string_view relative, bool* created) {
  if (created != nullptr) *created = false;
  if (base == nullptr || base->deleted) return nullptr;
  Key* key = base;
  for (std::u16string_view part : SplitPath(relative)) {
    Key* child = ChildNamed(key, part);
    if (child == nullptr) {
      child = AddChild(key, part);
      if (created != nullptr) *created = true;
    }
    key = child;
  }
  return key;
}

bool Registry::DeleteKey(std::u16string_view path) { return DeleteKey(Find(path)); }

bool Registry::DeleteKey(Key* key) {
  if (key == nullptr || key == root_.get() || key->deleted || key->parent == nullptr) return false;
  MarkDeleted(key);
  auto& siblings = key->parent->subkeys;
  for (auto it = siblings.begin(); it != siblings.end(); ++it) {
    if (it->get() == key) {
      deletedKeys_.push_back(std::move(*it));
      siblings.erase(it);
      break;
    }
  }
  return true;
}

std::u16string Registry::PathOf(const Key* key) {
  std::vector<const std::u16string*> names;
  for (const Key* k = key; k != nullptr && k->parent != nullptr; k = k->parent) names.push_back(&k->name);
  std::u16string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!path.empty()) path += u"\\";
    path += **it;
  }
  return path;
}

Registry::Value* Registry::FindValue(Key* key, std::u16string_view name) {
  if (key == nullptr) return nullptr;
  for (Value& value : key->values) {
    if (NamesEqual(value.name, name)) return &value;
  }
  return nullptr;
}

void Registry::SetValue(std::u16string_view path, std::u16string_view name, uint32_t type, std::vector<uint8_t> data) {
  Key* key = Create(path);
  if (Value* value = FindValue(key, name)) {
    value->type = type;
    value->data = std::move(data);
    return;
  }
  key->values.push_back(Value{std::u16string(name), type, std::move(data)});
}

void Registry::SetString(std::u16string_view path, std::u16string_view name, std::u16string_view text) {
  SetValue(path, name, os::REG_SZ, Utf16Bytes(text, true));
}

void Registry::SetMultiString(std::u16string_view path, std::u16string_view name,
                              const std::vector<std::u16string>& items) {
  std::vector<uint8_t> data;
  for (const std::u16string& item : items) {
    std::vector<uint8_t> bytes = Utf16Bytes(item, true);
    data.insert(data.end(), bytes.begin(), bytes.end());
  }
  data.push_back(0);
  data.push_back(0);
  SetValue(path, name, os::REG_MULTI_SZ, std::move(data));
}

void Registry::SetDword(std::u16string_view path, std::u16string_view name, uint32_t value) {
  SetValue(path, name, os::REG_DWORD,
           {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)});
}

const Registry::Value* Registry::GetValue(std::u16string_view path, std::u16string_view name) {
  return FindValue(Find(path), name);
}

bool Registry::DeleteValue(std::u16string_view path, std::u16string_view name) {
  Key* key = Find(path);
  if (key == nullptr) return false;
  for (auto it = key->values.begin(); it != key->values.end(); ++it) {
    if (NamesEqual(it->name, name)) {
      key->values.erase(it);
      return true;
    }
  }
  return false;
}

// =============================================================== the machine

namespace {

constexpr char16_t kNetClassGuid[] = u"{4D36E972-E325-11CE-BFC1-08002BE10318}";
constexpr char16_t kClassKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Class\\";
constexpr char16_t kServicesKey[] = u"SYSTEM\\CurrentControlSet\\Services\\";
constexpr char16_t kCurrentVersionKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr char16_t kSystemDriveLink[] = u"\\Device\\HarddiskVolume2";

constexpr uint32_t kTeamMemberFlag = 0x2;
constexpr uint32_t kVlanParentFlags = 0;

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
  BuildDeviceModel();
  BuildRegistry();
  BuildServices();
  BuildIpHelperList();
  dosDevices_.emplace_back(u"C:", kSystemDriveLink);
  clock_.SetObserver([this](uint64_t nowMs) { nic::AdvanceTime(*devices_, nowMs); });
}

Machine::~Machine() = default;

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
        names.push_back(AdapterDeviceName(scenario_.adapters[index]));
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

  for (const RegistryEntry& entry : scenario_.registry)
    registry_.SetValue(entry.path, entry.name, entry.type, entry.data);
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
}

size_t Machine::OpenHandleCount() const { return handles_.size(); }

size_t Machine::OpenHandleCount(int kind) const {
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
  uintptr_t value = nextHandle_;
  nextHandle_ += kHandleStep;
  handles_.emplace_back(value, std::move(object));
  return reinterpret_cast<os::HANDLE>(value);
}

Machine::HandleObject* Machine::LookupHandle(os::HANDLE handle) {
  uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  for (auto& [key, object] : handles_) {
    if (key == value) return object.get();
  }
  return nullptr;
}

bool Machine::RemoveHandle(os::HANDLE handle) {
  uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  for (auto it = handles_.begin(); it != handles_.end(); ++it) {
    if (it->first == value) {
      handles_.erase(it);
      return true;
    }
  }
  return false;
}

// ======================================================= the current machine

namespace {

std::unique_ptr<Machine>& MachineSlot() {
  static std::unique_ptr<Machine> machine;
  return machine;
}

void AttachTraceFile(Machine& machine) {
  const char* path = std::getenv("LANORIC_TRACE");
  if (path != nullptr && *path != '\0') machine.Trace().AppendTo(path);
}

}  // namespace

Machine& CurrentMachine() {
  std::unique_ptr<Machine>& slot = MachineSlot();
  if (!slot) {
    Scenario scenario = DefaultScenario();
    const char* path = std::getenv("LANORIC_SCENARIO");
    if (path != nullptr && *path != '\0') {
      Scenario loaded;
      std::string error;
      if (LoadScenarioFile(path, &loaded, &error)) {
        scenario = std::move(loaded);
      } else {
        std::fprintf(stderr, "lanoric: scenario %s: %s\n", path, error.c_str());
      }
    }
    slot = std::make_unique<Machine>(scenario);
    AttachTraceFile(*slot);
  }
  return *slot;
}

Machine& InstallMachine(const Scenario& scenario) {
  std::unique_ptr<Machine>& slot = MachineSlot();
  slot.reset();
  slot = std::make_unique<Machine>(scenario);
  AttachTraceFile(*slot);
  return *slot;
}

void DiscardMachine() { MachineSlot().reset(); }

}  // namespace sim
