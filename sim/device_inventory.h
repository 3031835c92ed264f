// The machine's live device inventory: the network adapters installed on it
// and the configuration manager's device nodes.
//
// One install path builds everything an adapter has on Windows (its Enum
// key, driver key, connection key, TCP/IP interface key, the IP helper's
// record, the device-model adapter, the miniport's device object and the
// device node); one removal path takes it all away again. Scenario loading
// installs every adapter of the scenario through it, and the machine's tools
// (a VLAN or team tool adding virtual miniports, a disable/enable tool, a
// driver installer) use the same calls while programs run.
//
// A device node's registry properties are not kept here: SetupAPI reads them
// from the Enum and driver keys, so the registry stays the one truth.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/scenario.h"

// ServiceRecord
#include "sim/machine.h"

namespace sim {

class Machine;

// Device-node status bits and problem numbers, with Windows' values.
inline constexpr uint32_t kDnRootEnumerated = 0x00000001;  // DN_ROOT_ENUMERATED
inline constexpr uint32_t kDnDriverLoaded = 0x00000002;    // DN_DRIVER_LOADED
inline constexpr uint32_t kDnStarted = 0x00000008;         // DN_STARTED
inline constexpr uint32_t kDnHasProblem = 0x00000400;      // DN_HAS_PROBLEM
inline constexpr uint32_t kDnDisableable = 0x00002000;     // DN_DISABLEABLE
inline constexpr uint32_t kDnRemovable = 0x00004000;       // DN_REMOVABLE
inline constexpr uint32_t kDnNtEnumerator = 0x00800000;    // DN_NT_ENUMERATOR
inline constexpr uint32_t kDnNtDriver = 0x01000000;        // DN_NT_DRIVER
inline constexpr uint32_t kDnNoShowInDm = 0x40000000;      // DN_NO_SHOW_IN_DM
inline constexpr uint32_t kProblemDisabled = 0x16;         // CM_PROB_DISABLED

// The setup class of network adapters.
inline constexpr char16_t kNetClassGuidText[] = u"{4D36E972-E325-11CE-BFC1-08002BE10318}";

// How one adapter is installed, beyond the facts of its AdapterSpec.
struct InstallOptions {
  std::optional<uint32_t> vlanId;  // VLAN virtual miniports: the VlanID of their driver key
  bool disabled = false;           // installed disabled (problem CM_PROB_DISABLED)
  bool hidden = false;             // DN_NO_SHOW_IN_DM
  int scenarioIndex = -1;          // the scenario adapter it was installed from
  // A device node and its keys only: its driver starts no miniport in the
  // device model (so the model's adapter slots do not bound how many such
  // nodes a machine has), the protocol driver lists nothing for it.
  bool withoutMiniport = false;
};

// The device name the protocol driver reports for an adapter
// ("\DEVICE\{GUID}").
std::u16string AdapterDeviceName(const AdapterSpec& adapter);

// One device node of the configuration manager.
struct DeviceNode {
  uint32_t devInst = 0;
  AdapterSpec adapter;      // the identity it was installed with (GUID, instance id, driver key, ...)
  int32_t modelSlot = -1;   // the device-model adapter; -1 when it has none
  bool present = true;      // the hardware is there; a node that is not is a phantom
  bool disabled = false;    // problem CM_PROB_DISABLED, miniport halted
  bool hidden = false;      // DN_NO_SHOW_IN_DM
  int scenarioIndex = -1;
  uint32_t restarts = 0;    // times its driver was started again (enable, property change)
  // What a virtual miniport's driver took from the adapter records and its
  // driver key when it last started: the physical adapter below it (empty
  // when no record lists it) and its VLAN id.
  std::u16string parentGuid;
  std::optional<uint32_t> runningVlanId;

  // The miniport runs: present and not disabled.
  bool Started() const { return present && !disabled; }
  // Status bits and problem number as CM_Get_DevNode_Status reports them
  // (only meaningful for a present node).
  uint32_t Status() const;
  uint32_t Problem() const { return disabled ? kProblemDisabled : 0; }
};

class DeviceInventory {
 public:
  explicit DeviceInventory(Machine& machine);

  // Installs an adapter; what its author left empty (GUID, MAC, description,
  // instance id, driver key, connection name) is filled in so that it does
  // not clash with what is installed. Returns the new device instance
  // number, or 0 (and changes nothing) when the instance id or GUID is
  // already installed or the device model has no free slot.
  uint32_t Install(AdapterSpec adapter, const InstallOptions& options = {});
  // Removes a device with everything Install built. False for an unknown
  // devInst.
  bool Remove(uint32_t devInst);
  // Disables or enables a device. Disabling halts its miniport (the
  // protocol driver loses the binding, the IP helper the record, the
  // miniport's device object goes); enabling starts it again from its
  // power-on state. Global changes keep the state in the device's Enum key
  // (ConfigFlags), changes to the current hardware profile only in the
  // profile's Enum key (CSConfigFlags), as Windows does; disabled in either
  // place is disabled. False for an unknown or phantom node.
  bool SetEnabled(uint32_t devInst, bool enabled, bool configSpecific = false);
  // Restarts a started device's driver (a property change): halted and
  // started again. A disabled device stays disabled. False for an unknown
  // or phantom node.
  bool Restart(uint32_t devInst);
  // The hardware goes away or comes back (a card pulled, a reset): the node
  // becomes a phantom or present again, the model's card stops or starts
  // answering, the IP helper's record goes or comes back.
  bool SetPresent(uint32_t devInst, bool present);
  // What a started driver read from its settings: the MAC address it runs
  // with (the device model's current address and the IP helper's record),
  // and for a virtual miniport its parent and VLAN id. False for an unknown
  // node.
  bool ApplyStartSettings(uint32_t devInst, const std::array<uint8_t, 6>& mac, std::u16string parentGuid,
                          std::optional<uint32_t> vlanId);

  // The network configuration changed a binding of the adapter with this
  // GUID: the vendor's diagnostic protocol's path is the protocol driver's
  // binding, TCP/IP's path the IP helper's record (kept while the device
  // runs). False when no node has that GUID.
  bool SetProtocolBound(std::u16string_view guid, bool bound);
  bool SetTcpipBound(std::u16string_view guid, bool bound);

  // Nodes in the order they were installed.
  const std::vector<DeviceNode>& Nodes() const { return nodes_; }
  const DeviceNode* Find(uint32_t devInst) const;
  const DeviceNode* FindByInstanceId(std::u16string_view instanceId) const;
  const DeviceNode* FindByGuid(std::u16string_view guid) const;
  // The node installed from scenario adapter `index`; 0 when none.
  uint32_t DevInstOfScenarioAdapter(size_t index) const;

  // The device-model adapter behind a miniport's device object
  // ("\Device\{GUID}"): it exists while its device is installed and started.
  std::optional<uint32_t> MiniportOfDeviceObject(std::u16string_view ntPath) const;

  // A driver's service, as a driver installer adds it: the service control
  // manager's record and its Services key (Type, Start, ErrorControl,
  // ImagePath, and DisplayName when it differs from the name). False when a
  // service of that name exists. RemoveService takes both away again.
  bool InstallService(ServiceRecord service, uint32_t errorControl = 1);
  bool RemoveService(std::u16string_view name);

  // INF files of the machine's Windows INF directory, by file name.
  void AddInfFile(std::u16string name, std::string text);
  bool RemoveInfFile(std::u16string_view name);
  const std::string* FindInfFile(std::u16string_view name) const;

 private:
  DeviceNode* FindMutable(uint32_t devInst);
  void Complete(AdapterSpec* adapter) const;
  void WriteRegistry(const AdapterSpec& adapter, const InstallOptions& options);
  void RemoveRegistry(const AdapterSpec& adapter);
  void AddIpRecord(const DeviceNode& node);
  void RemoveIpRecord(const DeviceNode& node);
  void Trace(const DeviceNode& node, const char* change);

  Machine& machine_;
  std::vector<DeviceNode> nodes_;
  std::vector<std::pair<std::u16string, std::string>> infFiles_;
  uint32_t nextDevInst_ = 2;  // 1 is the root of the device tree
  uint32_t installs_ = 0;
};

}  // namespace sim
