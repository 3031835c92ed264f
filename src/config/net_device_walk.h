// The walk over the present network-class devices that the VLAN and team
// configuration makes again and again: the class GUID of "Net", the present
// devices in enumeration order, a device skipped when its node status cannot
// be read or it is hidden from Device Manager, its driver key opened with
// full access (a device whose key does not open is skipped too).
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"
#include "util/guid_text.h"
#include "util/registry_key.h"

namespace lanoric {

inline constexpr os::DWORD kDnNoShowInDm = 0x40000000;

// One device of the walk, with its driver key open.
struct NetDevice {
  os::HDEVINFO list;
  os::SP_DEVINFO_DATA* data;
  os::ULONG status;  // the node status bits
  RegistryKey driverKey;

  // The driver key's NetCfgInstanceId parsed as a GUID (at most `maxBytes`
  // bytes read).
  std::optional<os::GUID> InstanceGuid(os::DWORD maxBytes) const;
};

// The class GUID of the setup class "Net"; nothing when it cannot be found.
std::optional<os::GUID> NetClassGuid();

// A device list of the present "Net" devices that destroys itself.
class NetDeviceList {
 public:
  NetDeviceList();
  ~NetDeviceList();
  NetDeviceList(const NetDeviceList&) = delete;
  NetDeviceList& operator=(const NetDeviceList&) = delete;
  bool Ok() const { return list_ != os::INVALID_DEVINFO_VALUE && list_ != nullptr; }
  os::HDEVINFO Get() const { return list_; }

 private:
  os::HDEVINFO list_ = os::INVALID_DEVINFO_VALUE;
};

// Calls `visit(NetDevice&)` for each device of the walk; `visit` returns true
// to stop. The driver key is closed after each visit.
template <typename Visit>
void ForEachNetDevice(Visit visit) {
  NetDeviceList devices;
  if (!devices.Ok()) return;
  for (os::DWORD index = 0;; ++index) {
    os::SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    if (!os::SetupDiEnumDeviceInfo(devices.Get(), index, &data)) break;
    os::ULONG status = 0;
    os::ULONG problem = 0;
    if (os::CM_Get_DevNode_Status(&status, &problem, data.DevInst, 0) != os::CR_SUCCESS) continue;
    if ((status & kDnNoShowInDm) != 0) continue;
    os::HKEY key = os::SetupDiOpenDevRegKey(devices.Get(), &data, os::DICS_FLAG_GLOBAL, 0, os::DIREG_DRV,
                                            os::KEY_ALL_ACCESS);
    if (key == nullptr || key == reinterpret_cast<os::HKEY>(os::INVALID_HANDLE_VALUE)) continue;
    NetDevice device{devices.Get(), &data, status, RegistryKey::Adopt(key)};
    if (visit(device)) break;
  }
}

}  // namespace lanoric
