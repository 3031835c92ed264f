// The network configuration interface: the configuration object with its
// write lock, finding an adapter's component, and enabling or disabling the
// binding paths of one component above one adapter.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace lanoric {

inline constexpr os::DWORD kWriteLockTimeoutMs = 15000;
inline constexpr char16_t kLockClientDescription[] = u"KWL4A50 VLAN Utility";

os::HRESULT GetNetCfg(bool writeLock, os::INetCfg** netCfg);
os::HRESULT ReleaseNetCfg(bool writeLockHeld, os::INetCfg* netCfg);
os::HRESULT FindInstance(os::INetCfg* netCfg, const os::GUID& instanceGuid, os::INetCfgComponent** component);
int SetBindings(bool enable, const os::GUID& adapterGuid, std::u16string_view componentId);

}  // namespace lanoric
