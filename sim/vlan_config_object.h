// The Windows XP VLAN protocol's configuration object on the simulated
// machine (CLSID_KwlVlanConfig): INetCfgComponentControl and the private
// IKwlVlanConfig, whose AddVlanAdapter installs a VLAN virtual miniport
// above a present physical adapter through the device inventory. The class
// is registered where the scenario says (`xp_vlan_config`; by default on
// Windows XP and Server 2003).
#pragma once

#include "platform/platform.h"

namespace sim {

class Machine;

// CoCreateInstance of the class: REGDB_E_CLASSNOTREG where the machine has
// no such class.
os::HRESULT CreateVlanConfigObject(Machine& machine, const os::IID& iid, void** object);

// Whether the machine registers the class.
bool HasVlanConfigObject(Machine& machine);

}  // namespace sim
