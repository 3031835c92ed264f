/*
 * Supplies the device list behind the network adapter walk: the setup class name is resolved to a
 * GUID, the present devices of that class are listed, and the list is released with its owner.
 */
#include "config/net_device_walk.h"

namespace lanoric {

std::optional<os::GUID> NetDevice::InstanceGuid(os::DWORD maxBytes) const {
  auto text = driverKey.ReadString(u"NetCfgInstanceId", maxBytes);
  if (!text) return std::nullopt;
  return ParseGuidString(*text);
}

std::optional<os::GUID> NetClassGuid() {
  os::GUID guid{};
  os::DWORD required = 0;
  if (!os::SetupDiClassGuidsFromNameW(u"Net", &guid, 1, &required) || required < 1) return std::nullopt;
  return guid;
}

NetDeviceList::NetDeviceList() {
  auto classGuid = NetClassGuid();
  // Here list_ keeps its invalid value, so Ok() is false and the destructor releases nothing.
  if (!classGuid) return;
  list_ = os::SetupDiGetClassDevsW(&*classGuid, nullptr, nullptr, os::DIGCF_PRESENT);
}

NetDeviceList::~NetDeviceList() {
  if (Ok()) os::SetupDiDestroyDeviceInfoList(list_);
}

}  // namespace lanoric
