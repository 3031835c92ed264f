// The machine's network configuration and the one it starts with.
#include "sim/netcfg_model.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "sim/device_inventory.h"
#include "sim/machine.h"
#include "sim/text.h"

namespace sim {

namespace {

// Keeps a list of network components and the binding paths that join a protocol or service to an
// adapter, and builds the ones a machine starts with. Components are keyed by instance GUID and
// paths by number. Adding an adapter or installing a protocol creates the paths between the two
// sides, and a change in what an enabled path carries goes through Notify to one observer.
// BuildNetCfgModel creates the software components only; adapters join afterwards, and
// ApplyScenarioBindings needs their paths to exist. ConnectNetCfgModel attaches the observer
// before it applies the scenario's own bindings, so those changes reach the device inventory.
constexpr char16_t kClassKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Class\\";
constexpr char16_t kServicesKey[] = u"SYSTEM\\CurrentControlSet\\Services\\";

bool IsAdapter(const NetComponent& component) { return component.classGuid == os::GUID_DEVCLASS_NET; }

// Protocols and services sit above adapters.
bool BindsToAdapters(const NetComponent& component) {
  return component.classGuid == os::GUID_DEVCLASS_NETTRANS || component.classGuid == os::GUID_DEVCLASS_NETSERVICE;
}

// Gives -1 for anything that is not a hex digit; ParseGuid relies on that to reject a misplaced
// dash or stray character.
int HexValue(char16_t unit) {
  if (unit >= u'0' && unit <= u'9') return unit - u'0';
  if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
  if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
  return -1;
}

// Instance GUIDs of the components that are not devices: fixed per role so
// that traces stay comparable between runs.
os::GUID SoftwareGuid(uint16_t role) {
  // The role goes into Data1 whole and into the last byte cut to 8 bits, so distinct roles differ
  // in Data1 at least. Role 0x40 gives Data1 0x4E43F040 and a last byte of 0x40.
  return os::GUID{0x4E43F000u + role, 0x7D2E, 0x4A50, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, uint8_t(role)}};
}

// CountTaskBlock casts its signed delta to size_t before adding. A delta of -1 becomes the largest
// size_t, and the wrapping addition takes one off the count.
std::atomic<size_t> g_taskBlocks{0};

}  // namespace

size_t OutstandingTaskMemory() { return g_taskBlocks.load(); }
// Kept with the model so that every backend function of the simulated COM
// shares one count (host_com.cpp).
void CountTaskBlock(int delta) { g_taskBlocks.fetch_add(static_cast<size_t>(delta)); }

std::optional<os::GUID> ParseGuid(std::u16string_view text) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (text.size() != 38 || text.front() != u'{' || text.back() != u'}') return std::nullopt;
  // Indexes into the whole text, with the opening brace at 0: eight digits fill 1 to 8, so the
  // first dash is at 9.
  static constexpr size_t kDashes[] = {9, 14, 19, 24};
  uint8_t bytes[16];
  size_t count = 0;
  // Moves one place past a dash and two past a digit pair. With the dashes where they belong the
  // last pair starts at 35, so reading text[i + 1] stays before the closing brace at 37.
  for (size_t i = 1; i < 37;) {
    if (std::find(std::begin(kDashes), std::end(kDashes), i) != std::end(kDashes)) {
      if (text[i] != u'-') return std::nullopt;
      ++i;
      continue;
    }
    int high = HexValue(text[i]);
    int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0 || count == 16) return std::nullopt;
    bytes[count++] = static_cast<uint8_t>(high * 16 + low);
    i += 2;
  }
  if (count != 16) return std::nullopt;
  os::GUID guid{};
  // The first three fields are numbers written most significant digit first, so they are assembled
  // by shifting, whatever the host's byte order: the text 4E43F001 gives 0x4E43F001. The last
  // eight bytes are a plain array and are copied in text order.
  guid.Data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
  guid.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  guid.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  std::copy(bytes + 8, bytes + 16, guid.Data4);
  return guid;
}

std::u16string GuidText(const os::GUID& guid) {
  char text[40];
  // Writes 38 characters and a terminator, which fit the 40 bytes. Digits come out in upper case,
  // while ParseGuid takes either case, so text produced here parses back to the same GUID.
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(guid.Data1),
                unsigned(guid.Data2), unsigned(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return Utf8ToUtf16(text);
}

// ---------------------------------------------------------------- components

const NetComponent* NetCfgModel::FindByInfId(std::u16string_view infId) const {
  // The first match wins. AddComponent enforces unique instance GUIDs but not unique INF ids, so
  // callers that need one exact component should look it up by GUID.
  for (const NetComponent& component : components_) {
    if (NamesEqual(component.infId, infId)) return &component;
  }
  return nullptr;
}

const NetComponent* NetCfgModel::FindByGuid(const os::GUID& instanceGuid) const {
  for (const NetComponent& component : components_) {
    if (component.instanceGuid == instanceGuid) return &component;
  }
  return nullptr;
}

bool NetCfgModel::AddComponent(NetComponent component) {
  // The instance GUID is the identity that paths refer to, so a second component with the same
  // GUID is refused and the model stays unchanged.
  if (component.infId.empty() || FindByGuid(component.instanceGuid) != nullptr) return false;
  // A software component without a key of its own gets its service's: bindName Tcpip gives
  // SYSTEM\CurrentControlSet\Services\Tcpip\Parameters. Adapters are left out because their key
  // lies under the class key, which AddAdapterComponent fills in.
  if (component.parameterKey.empty() && !IsAdapter(component) && !component.bindName.empty()) {
    component.parameterKey = kServicesKey + component.bindName + u"\\Parameters";
  }
  components_.push_back(std::move(component));
  return true;
}

bool NetCfgModel::RemoveComponent(const os::GUID& instanceGuid) {
  auto found = std::find_if(components_.begin(), components_.end(),
                            [&](const NetComponent& component) { return component.instanceGuid == instanceGuid; });
  if (found == components_.end()) return false;
  components_.erase(found);
  // A path must not name a component that is gone, so every path containing this one goes too, at
  // whatever position it stands. The observer is not called for these paths.
  std::erase_if(paths_, [&](const NetBindingPath& path) {
    return std::find(path.components.begin(), path.components.end(), instanceGuid) != path.components.end();
  });
  return true;
}

bool NetCfgModel::InstallProtocol(NetComponent component) {
  if (IsAdapter(component)) return false;
  // Taken before the component is moved into the list, because the paths below still need the
  // GUID.
  const os::GUID owner = component.instanceGuid;
  if (!AddComponent(std::move(component))) return false;
  // The GUIDs are collected first because AddPath calls the observer, which may change the
  // component list while a loop over it would still be running.
  std::vector<os::GUID> adapters;
  for (const NetComponent& other : components_) {
    if (IsAdapter(other)) adapters.push_back(other.instanceGuid);
  }
  for (const os::GUID& adapter : adapters) AddPath({owner, adapter}, true);
  return true;
}

bool NetCfgModel::AddAdapterComponent(const AdapterSpec& adapter, std::u16string_view componentId) {
  std::optional<os::GUID> guid = ParseGuid(adapter.guid);
  if (!guid || componentId.empty()) return false;
  NetComponent component;
  component.infId = std::u16string(componentId);
  component.displayName = adapter.description;
  // The GUID text serves as the bind name; the observer set in ConnectNetCfgModel passes it to the
  // device inventory to say which adapter is meant.
  component.bindName = adapter.guid;
  component.instanceGuid = *guid;
  component.classGuid = os::GUID_DEVCLASS_NET;
  const bool isVirtual = adapter.kind == AdapterKindSpec::TeamVirtual || adapter.kind == AdapterKindSpec::VlanVirtual;
  component.characteristics = isVirtual ? os::NCF_VIRTUAL : os::NCF_PHYSICAL;
  component.pnpInstanceId = adapter.pnpInstanceId;
  // With no driver key the parameter key stays empty, since AddComponent supplies a default only
  // for components that are not adapters.
  if (!adapter.driverKey.empty()) component.parameterKey = kClassKey + adapter.driverKey;
  if (!AddComponent(std::move(component))) return false;
  std::vector<os::GUID> owners;
  for (const NetComponent& other : components_) {
    if (BindsToAdapters(other)) owners.push_back(other.instanceGuid);
  }
  for (const os::GUID& owner : owners) {
    const NetComponent* protocol = FindByGuid(owner);
    // The adapter's bound flag decides only the diagnostic protocol's path. Paths from the other
    // protocols and services start enabled, and ApplyScenarioBindings can switch some off later.
    bool enabled = !NamesEqual(protocol->infId, diagnosticProtocol_) || adapter.bound;
    AddPath({owner, *guid}, enabled);
  }
  return true;
}

bool NetCfgModel::RemoveAdapterComponent(std::u16string_view adapterGuid) {
  std::optional<os::GUID> guid = ParseGuid(adapterGuid);
  if (!guid) return false;
  const NetComponent* component = FindByGuid(*guid);
  // The class check keeps a protocol or service from being removed through this call when its GUID
  // is passed.
  if (component == nullptr || !IsAdapter(*component)) return false;
  return RemoveComponent(*guid);
}

// ------------------------------------------------------------- binding paths

const NetBindingPath* NetCfgModel::FindPath(uint32_t id) const {
  for (const NetBindingPath& path : paths_) {
    if (path.id == id) return &path;
  }
  return nullptr;
}

const NetBindingPath* NetCfgModel::FindPath(const os::GUID& owner, const os::GUID& lower) const {
  for (const NetBindingPath& path : paths_) {
    // Order matters: the upper component comes first and the adapter second. Longer chains do not
    // match.
    if (path.components.size() == 2 && path.components[0] == owner && path.components[1] == lower) return &path;
  }
  return nullptr;
}

const NetBindingPath* NetCfgModel::FindPath(std::u16string_view ownerInfId, std::u16string_view adapterGuid) const {
  const NetComponent* owner = FindByInfId(ownerInfId);
  std::optional<os::GUID> lower = ParseGuid(adapterGuid);
  if (owner == nullptr || !lower) return nullptr;
  return FindPath(owner->instanceGuid, *lower);
}

uint32_t NetCfgModel::AddPath(std::vector<os::GUID> components, bool enabled) {
  // Returning 0 means the path was refused, either for having fewer than two components or for
  // naming one the model does not hold.
  if (components.size() < 2) return 0;
  for (const os::GUID& guid : components) {
    if (FindByGuid(guid) == nullptr) return 0;
  }
  NetBindingPath path;
  path.id = nextPathId_++;
  path.components = std::move(components);
  path.enabled = enabled;
  paths_.push_back(std::move(path));
  const NetBindingPath& added = paths_.back();
  // A path added disabled carries nothing, so there is no change to report.
  if (enabled) Notify(added, true);
  return added.id;
}

bool NetCfgModel::SetPathEnabled(uint32_t id, bool enabled) {
  for (NetBindingPath& path : paths_) {
    if (path.id == id) {
      // Setting a path to the state it already has succeeds without a notification. The new state
      // is stored before Notify runs, so an observer that reads the model sees it, and the return
      // straight after avoids continuing a loop over paths the observer may have changed.
      const bool changed = path.enabled != enabled;
      path.enabled = enabled;
      if (changed) Notify(path, enabled);
      return true;
    }
  }
  return false;
}

bool NetCfgModel::RemovePath(uint32_t id) {
  auto found = std::find_if(paths_.begin(), paths_.end(), [&](const NetBindingPath& path) { return path.id == id; });
  if (found == paths_.end()) return false;
  // Copied because erasing destroys the element, while Notify still needs its components. The
  // observer therefore runs when the path is already gone from the model.
  const NetBindingPath removed = *found;
  paths_.erase(found);
  if (removed.enabled) Notify(removed, false);
  return true;
}

void NetCfgModel::Notify(const NetBindingPath& path, bool carries) const {
  // Only the two ends of a path matter here: the front is the owner and the back must be an
  // adapter. Paths ending in anything else change silently.
  if (!observer_ || path.components.size() < 2) return;
  const NetComponent* owner = FindByGuid(path.components.front());
  const NetComponent* lower = FindByGuid(path.components.back());
  if (owner == nullptr || lower == nullptr || !IsAdapter(*lower)) return;
  // Copies: the observer may change the model.
  const NetComponent ownerCopy = *owner;
  const NetComponent lowerCopy = *lower;
  observer_(ownerCopy, lowerCopy, carries);
}

std::u16string NetCfgModel::PathText(const NetBindingPath& path) const {
  std::u16string text;
  for (const os::GUID& guid : path.components) {
    if (!text.empty()) text += u"->";
    const NetComponent* component = FindByGuid(guid);
    // A component no longer in the model is shown by its GUID, so the text still has one entry for
    // each element of the path.
    text += component != nullptr ? component->infId : GuidText(guid);
  }
  return text;
}

// ------------------------------------------------------------------ the lock

bool NetCfgModel::TryLock(uintptr_t owner, std::u16string_view clientDescription) {
  // Zero in lockOwner_ stands for an unlocked state, so it cannot be accepted as an owner.
  if (owner == 0) return false;
  // The current owner may lock again, which only replaces the description. Repeated locks are not
  // counted, so a single Unlock frees the lock.
  if (lockOwner_ != 0 && lockOwner_ != owner) return false;
  lockOwner_ = owner;
  lockHolder_ = std::u16string(clientDescription);
  return true;
}

bool NetCfgModel::Unlock(uintptr_t owner) {
  if (owner == 0 || lockOwner_ != owner) return false;
  lockOwner_ = 0;
  lockHolder_.clear();
  return true;
}

void NetCfgModel::Commit(const std::vector<PathChange>& changes) {
  // Changes apply in list order, so the last one for a path wins, and an id that no longer exists
  // is skipped. The commit count rises even for an empty list.
  for (const PathChange& change : changes) SetPathEnabled(change.pathId, change.enabled);
  ++commits_;
}

// ------------------------------------------------------- the starting state

VendorNetComponents VendorNetComponentsFor(const OsFacts& os) {
  // The ids follow the driver generation chosen from the OS facts. KwNdPt630 and KwNdPt640 both
  // fall through to the last set, which differs from the KwNdPt60 set only in the protocol's id.
  const std::u16string protocolService = DriverNamesFor(os).protocolService;
  if (protocolService == u"KwNdPt5x") return {u"kwn_kwndpt5x", u"kwl_vlan_pt", u"kwl_teaming_pt"};
  if (protocolService == u"KwNdPt60") return {u"kwn_kwndpt60", u"kwn_vlanpt", u"kwn_teampt"};
  return {u"kwn_ndisprot", u"kwn_vlanpt", u"kwn_teampt"};
}

bool AddInstalledAdapterComponent(NetCfgModel& model, Machine& machine, const AdapterSpec& adapter) {
  const Registry::Value* value = machine.Registry().GetValue(kClassKey + adapter.driverKey, u"ComponentId");
  if (value == nullptr) return false;
  // Registry strings are usually stored with their terminator, which would otherwise become part
  // of the id and spoil comparisons. A value made only of terminators ends up empty, and
  // AddAdapterComponent refuses it.
  std::u16string componentId = Utf16FromBytes(value->data.data(), value->data.size());
  while (!componentId.empty() && componentId.back() == u'\0') componentId.pop_back();
  return model.AddAdapterComponent(adapter, componentId);
}

std::shared_ptr<NetCfgModel> BuildNetCfgModel(Machine& machine) {
  auto model = std::make_shared<NetCfgModel>();
  const Scenario& scenario = machine.GetScenario();
  const DriverNames& drivers = machine.Drivers();
  const VendorNetComponents vendor = VendorNetComponentsFor(scenario.os);
  const bool ipv6 = drivers.protocolService != u"KwNdPt5x";

  // Uses AddComponent rather than InstallProtocol because the new model has no adapters to bind
  // yet; AddAdapterComponent creates the paths as each adapter arrives. The fixed role numbers
  // give each component the same GUID on every run.
  auto addSoftware = [&](uint16_t role, std::u16string infId, std::u16string displayName, std::u16string service,
                         const os::GUID& classGuid, os::DWORD characteristics) {
    NetComponent component;
    component.infId = std::move(infId);
    component.displayName = std::move(displayName);
    component.bindName = std::move(service);
    component.instanceGuid = SoftwareGuid(role);
    component.classGuid = classGuid;
    component.characteristics = characteristics;
    model->AddComponent(std::move(component));
  };
  addSoftware(1, u"ms_tcpip", u"Internet Protocol Version 4 (TCP/IPv4)", u"Tcpip", os::GUID_DEVCLASS_NETTRANS, 0);
  if (ipv6) {
    addSoftware(2, u"ms_tcpip6", u"Internet Protocol Version 6 (TCP/IPv6)", u"Tcpip6", os::GUID_DEVCLASS_NETTRANS, 0);
  }
  if (scenario.protocolDriver != DriverState::Absent) {
    addSoftware(3, vendor.protocol, u"Norvane Diagnostic Protocol Driver", drivers.protocolService,
                os::GUID_DEVCLASS_NETTRANS, os::NCF_HIDDEN);
    // Tells AddAdapterComponent which protocol's paths follow an adapter's bound flag, so it has
    // to be set before adapters are added.
    model->SetDiagnosticProtocol(vendor.protocol);
  }
  if (!scenario.vlans.empty()) {
    addSoftware(4, vendor.vlan, u"Norvane VLAN Protocol", drivers.vlanService, os::GUID_DEVCLASS_NETSERVICE, 0);
  }
  if (!scenario.teams.empty()) {
    addSoftware(5, vendor.team, u"Norvane Teaming Protocol", drivers.teamService, os::GUID_DEVCLASS_NETSERVICE, 0);
  }

  return model;
}

void ApplyScenarioBindings(NetCfgModel& configuration, const Scenario& scenario) {
  NetCfgModel* model = &configuration;
  const VendorNetComponents vendor = VendorNetComponentsFor(scenario.os);
  // What the vendor's tools left behind: team members and VLAN parents
  // carry no other protocol, and an intermediate driver is not bound to its
  // own virtual adapters.
  auto setEnabled = [&](std::u16string_view owner, int adapterIndex, bool enabled) {
    // A negative or out-of-range index in a team or VLAN is ignored. So is a missing path below,
    // for example ms_tcpip6 on a system where IPv6 was not added.
    if (adapterIndex < 0 || static_cast<size_t>(adapterIndex) >= scenario.adapters.size()) return;
    const NetBindingPath* path = model->FindPath(owner, scenario.adapters[size_t(adapterIndex)].guid);
    if (path != nullptr) model->SetPathEnabled(path->id, enabled);
  };
  auto carryOnlyVendor = [&](int adapterIndex) {
    setEnabled(u"ms_tcpip", adapterIndex, false);
    setEnabled(u"ms_tcpip6", adapterIndex, false);
  };
  for (const TeamSpec& team : scenario.teams) {
    for (int member : team.members) carryOnlyVendor(member);
    for (int virtualAdapter : team.virtualAdapters) setEnabled(vendor.team, virtualAdapter, false);
  }
  for (const VlanSpec& vlan : scenario.vlans) {
    carryOnlyVendor(vlan.parent);
    for (int virtualAdapter : vlan.virtualAdapters) setEnabled(vendor.vlan, virtualAdapter, false);
  }
}

void ConnectNetCfgModel(Machine& machine) {
  NetCfgModel& model = machine.NetCfg();
  const Scenario& scenario = machine.GetScenario();
  const std::u16string protocol = VendorNetComponentsFor(scenario.os).protocol;
  // Only the diagnostic protocol and IPv4 have a counterpart in the device inventory; changes to
  // other owners' paths stay within the model. Changes made before this point are not replayed to
  // the observer.
  model.SetPathObserver([&machine, protocol](const NetComponent& owner, const NetComponent& lower, bool carries) {
    if (NamesEqual(owner.infId, protocol)) {
      machine.Inventory().SetProtocolBound(lower.bindName, carries);
    } else if (NamesEqual(owner.infId, u"ms_tcpip")) {
      machine.Inventory().SetTcpipBound(lower.bindName, carries);
    }
  });
  // Starts well above roles 1 to 5 used by BuildNetCfgModel. The loop below also skips any GUID
  // already taken.
  uint16_t nextRole = 0x40;
  for (const BindingSpec& binding : scenario.bindings) {
    if (binding.adapter < 0 || static_cast<size_t>(binding.adapter) >= scenario.adapters.size()) continue;
    const std::u16string& adapterGuid = scenario.adapters[size_t(binding.adapter)].guid;
    if (model.FindByInfId(binding.owner) == nullptr) {
      // A protocol the machine does not have: installed, bound to every adapter.
      NetComponent component;
      component.infId = binding.owner;
      component.displayName = binding.owner;
      component.bindName = binding.owner;
      do {
        component.instanceGuid = SoftwareGuid(nextRole++);
      } while (model.FindByGuid(component.instanceGuid) != nullptr);
      component.classGuid = os::GUID_DEVCLASS_NETTRANS;
      // The new protocol is enabled on every adapter, and the rest of this pass adjusts only the
      // named one. With two adapters and an entry that disables adapter 0, the protocol stays
      // enabled on adapter 1. A later entry with the same owner finds it installed.
      model.InstallProtocol(std::move(component));
    }
    const NetBindingPath* path = model.FindPath(binding.owner, adapterGuid);
    if (!binding.present) {
      // Removing a path that does not exist is already the wanted result, so nothing happens then.
      if (path != nullptr) model.RemovePath(path->id);
      continue;
    }
    // The path can be missing although both ends exist, for example when an earlier entry for the
    // same pair removed it.
    if (path == nullptr) {
      const NetComponent* owner = model.FindByInfId(binding.owner);
      std::optional<os::GUID> lower = ParseGuid(adapterGuid);
      if (owner == nullptr || !lower) continue;
      model.AddPath({owner->instanceGuid, *lower}, binding.enabled);
    } else {
      model.SetPathEnabled(path->id, binding.enabled);
    }
  }
  if (!scenario.netcfgLockHolder.empty()) {
    model.HoldWriteLock(scenario.netcfgLockHolder);
    // A release time of 0 schedules nothing, so the clock does not end the hold. Otherwise the
    // delay counts from the clock's time at this call.
    if (scenario.netcfgLockReleaseMs != 0) {
      // A weak pointer keeps the pending action from extending the model's life; if the model has
      // gone when the action falls due, it does nothing.
      std::weak_ptr<NetCfgModel> weak = machine.NetCfgShared();
      machine.Clock().Schedule(scenario.netcfgLockReleaseMs, [weak] {
        if (auto held = weak.lock()) held->ReleaseHeldWriteLock();
      });
    }
  }
}

}  // namespace sim
