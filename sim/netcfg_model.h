// The machine's network configuration: the components the configuration
// interface lists (adapters, protocols, services) by INF id, the binding
// paths between them with their enabled flags, and the one write lock.
//
// The COM objects of the simulated host (sim/host_com.cpp) read and change
// it through sessions; the simulated tools and tests use it directly. A
// change made through a session is staged there until the session applies
// it; the model only ever holds applied state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "sim/scenario.h"

namespace sim {

class Machine;

struct NetComponent {
  std::u16string infId;  // "ms_tcpip", "pci\ven_7d2e&dev_4a50", ... (compared without regard to case)
  std::u16string displayName;
  std::u16string bindName;        // adapters: their instance GUID in braces; others: their service
  os::GUID instanceGuid{};        // unique within the model
  os::GUID classGuid{};           // GUID_DEVCLASS_NET, _NETTRANS, _NETSERVICE or _NETCLIENT
  os::DWORD characteristics = 0;  // NCF_* bits
  std::u16string pnpInstanceId;   // adapters: the device instance path
  std::u16string helpText;
  // The registry key of its parameters, relative to HKLM: an adapter's
  // driver key, a protocol's or service's Parameters key.
  std::u16string parameterKey;
};

// A protocol or service bound to an adapter: `components` from the owner
// (top) down to the adapter, each identified by instance GUID. A path of n
// components has n - 1 binding interfaces.
struct NetBindingPath {
  uint32_t id = 0;  // unique within the model, never reused
  std::vector<os::GUID> components;
  bool enabled = true;
};

class NetCfgModel {
 public:
  // ------------------------------------------------------------ components
  const std::vector<NetComponent>& Components() const { return components_; }
  // The first component with this INF id (without regard to case), or null.
  const NetComponent* FindByInfId(std::u16string_view infId) const;
  const NetComponent* FindByGuid(const os::GUID& instanceGuid) const;
  // Adds a component (a new instance GUID replaces nothing: false when one
  // with that GUID is there already).
  bool AddComponent(NetComponent component);
  // Removes the component and every binding path through it.
  bool RemoveComponent(const os::GUID& instanceGuid);
  // A protocol or service is installed (a driver installer's work): the
  // component, and an enabled binding path from it to every adapter. False
  // when it is an adapter, has no INF id or its GUID is taken.
  bool InstallProtocol(NetComponent component);

  // An adapter joins the configuration: its component (the INF id as its
  // ComponentId), with a binding path from every protocol and service that
  // binds to adapters, enabled as a newly installed adapter's are (the
  // vendor's diagnostic protocol only when `boundToProtocol`). False when
  // its GUID does not parse or is there already.
  bool AddAdapterComponent(const AdapterSpec& adapter, std::u16string_view componentId);
  // The adapter leaves again with all its binding paths. False when no
  // adapter has that GUID.
  bool RemoveAdapterComponent(std::u16string_view adapterGuid);

  // The vendor's diagnostic protocol, whose paths to a new adapter follow
  // the adapter's `bound` fact.
  void SetDiagnosticProtocol(std::u16string_view infId) { diagnosticProtocol_ = std::u16string(infId); }

  // ---------------------------------------------------------- binding paths
  const std::vector<NetBindingPath>& Paths() const { return paths_; }
  const NetBindingPath* FindPath(uint32_t id) const;
  // The path from `owner` straight down to `lower`, or null.
  const NetBindingPath* FindPath(const os::GUID& owner, const os::GUID& lower) const;
  const NetBindingPath* FindPath(std::u16string_view ownerInfId, std::u16string_view adapterGuid) const;
  // Adds a path; answers its id (0 when a component is unknown or the path
  // has fewer than two components).
  uint32_t AddPath(std::vector<os::GUID> components, bool enabled);
  bool SetPathEnabled(uint32_t id, bool enabled);
  // Takes a path away (the two components can no longer be bound).
  bool RemovePath(uint32_t id);
  // Told whenever a path to an adapter starts or stops carrying its owner:
  // enabled or disabled, added enabled, or removed (`carries` false). The
  // machine keeps the protocol driver's bindings and the IP helper's list
  // in step with it. Null: nobody is told.
  using PathObserver = std::function<void(const NetComponent& owner, const NetComponent& lower, bool carries)>;
  void SetPathObserver(PathObserver observer) { observer_ = std::move(observer); }
  // Whether `owner` and `lower` may be bound (a path between them exists).
  bool Bindable(const os::GUID& owner, const os::GUID& lower) const { return FindPath(owner, lower) != nullptr; }
  // Component ids of the path joined by "->", owner first.
  std::u16string PathText(const NetBindingPath& path) const;

  // -------------------------------------------------------------- the lock
  // The write lock is held by one client at a time. `owner` tells clients
  // apart (the host uses its session objects; another program's hold is
  // kExternalOwner).
  static constexpr uintptr_t kExternalOwner = 1;
  bool TryLock(uintptr_t owner, std::u16string_view clientDescription);
  // False when `owner` does not hold the lock.
  bool Unlock(uintptr_t owner);
  bool Locked() const { return lockOwner_ != 0; }
  uintptr_t LockOwner() const { return lockOwner_; }
  const std::u16string& LockHolder() const { return lockHolder_; }
  // Another program takes the lock (false when someone holds it) or gives
  // it back.
  bool HoldWriteLock(std::u16string_view clientDescription) { return TryLock(kExternalOwner, clientDescription); }
  bool ReleaseHeldWriteLock() { return Unlock(kExternalOwner); }

  // --------------------------------------------------------------- commits
  // Changes the enabled flags in one step (a session's Apply). Unknown
  // paths (removed meanwhile) are skipped. Counts one commit.
  struct PathChange {
    uint32_t pathId;
    bool enabled;
  };
  void Commit(const std::vector<PathChange>& changes);
  size_t CommitCount() const { return commits_; }

  // COM objects of the configuration interface that are alive (each counts
  // from its creation to its last Release).
  size_t LiveObjects() const { return liveObjects_; }
  void ObjectCreated() { ++liveObjects_; }
  void ObjectDestroyed() { --liveObjects_; }

 private:
  std::vector<NetComponent> components_;
  std::u16string diagnosticProtocol_;
  std::vector<NetBindingPath> paths_;
  uint32_t nextPathId_ = 1;
  uintptr_t lockOwner_ = 0;
  std::u16string lockHolder_;
  size_t commits_ = 0;
  size_t liveObjects_ = 0;
  PathObserver observer_;

  void Notify(const NetBindingPath& path, bool carries) const;
};

// The configuration a machine starts with, from its scenario: the TCP/IP
// protocols, the vendor's diagnostic protocol of the running generation,
// the vendor's intermediate drivers where the scenario has teams or VLANs.
// The adapters join it through the device inventory's install path.
std::shared_ptr<NetCfgModel> BuildNetCfgModel(Machine& machine);

// The bindings the vendor's tools left behind on the scenario's team members,
// VLAN parents and virtual adapters, once the adapters are installed.
void ApplyScenarioBindings(NetCfgModel& model, const Scenario& scenario);

// Applies the scenario's own [binding] facts and its lock holder, then keeps
// the protocol driver's binding list and the IP helper's list in step with
// every later change of the vendor protocol's and TCP/IP's paths.
void ConnectNetCfgModel(Machine& machine);

// Adds an installed adapter with the ComponentId its class key holds. False
// when the key has none or the model refuses the adapter.
bool AddInstalledAdapterComponent(NetCfgModel& model, Machine& machine, const AdapterSpec& adapter);

// INF ids of the vendor's protocol and intermediate drivers of the
// generation the OS facts select.
struct VendorNetComponents {
  std::u16string protocol;  // kwn_ndisprot, kwn_kwndpt60, kwn_kwndpt5x
  std::u16string vlan;      // kwn_vlanpt, kwl_vlan_pt
  std::u16string team;      // kwn_teampt, kwl_teaming_pt
};
VendorNetComponents VendorNetComponentsFor(const OsFacts& os);

// GUID text in registry form ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}").
std::optional<os::GUID> ParseGuid(std::u16string_view text);
std::u16string GuidText(const os::GUID& guid);

// Blocks handed out by CoTaskMemAlloc and not freed yet (every machine's).
size_t OutstandingTaskMemory();

}  // namespace sim
