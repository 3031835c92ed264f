// A SetupAPI device list that destroys itself however a walk ends.
#pragma once

#include "platform/platform.h"

namespace lanoric {

class DeviceList {
 public:
  explicit DeviceList(os::HDEVINFO list) : list_(list) {}
  ~DeviceList() {
    if (Ok()) os::SetupDiDestroyDeviceInfoList(list_);
  }
  DeviceList(const DeviceList&) = delete;
  DeviceList& operator=(const DeviceList&) = delete;
  bool Ok() const { return list_ != os::INVALID_DEVINFO_VALUE && list_ != nullptr; }
  os::HDEVINFO Get() const { return list_; }

 private:
  os::HDEVINFO list_;
};

}  // namespace lanoric
