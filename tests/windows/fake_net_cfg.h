// A small network-configuration object model behind Windows' own COM
// interfaces, for testing that the backend hands Windows' objects to the
// library as they are and that calls through our declarations reach the
// methods Windows' declarations name: Wine's own CNetCfg finds no
// components.
//
// FakeCoCreateInstance stands in for CoCreateInstance through the backend's
// system-call table. The model has two components, "kw_vlan" (with its
// binding paths) and "kw_miniport"; "kw_vlan" is bound to "kw_miniport" and
// to nothing else. Every COM object it hands out counts as live until its
// last Release.
#pragma once

#include <netcfgx.h>
#include <windows.h>

#include <string>
#include <vector>

namespace fake_net_cfg {

inline constexpr wchar_t kVlanComponent[] = L"kw_vlan";
inline constexpr wchar_t kMiniportComponent[] = L"kw_miniport";
inline constexpr wchar_t kLockHolder[] = L"Another configuration tool";

struct World {
  int liveObjects = 0;
  unsigned bindingPathCount = 3;  // paths of "kw_vlan"; even ones enabled
  bool lockHeldElsewhere = false;
  bool lockHolderUnnamed = false;  // the holder gave no description: none is handed out
  std::vector<std::wstring> calls;  // what the model was asked, in order
  std::wstring extraComponent;  // a third component FindComponent finds, when set
};

World& TheWorld();
void ResetWorld();

HRESULT WINAPI FakeCoCreateInstance(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID interfaceId,
                                    LPVOID* object);

}  // namespace fake_net_cfg
