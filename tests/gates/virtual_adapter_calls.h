// The calls the gates make of the virtual-miniport, member-setting, reload
// and VLAN-listing exports, shared by the fault sweep and the golden traces.
// The reloads run in the gates' own directory (the marker file lives in the
// current directory), entered and left without allocating.
#pragma once

#include <unistd.h>

#include <cstring>

#include "api/lanoric.h"
#include "gates/ephy_directory.h"
#include "platform/platform.h"
#include "util/process_state.h"

namespace gates {

// The built-in machine's adapters.
inline constexpr LanoricGuid kRevAGuid = {0x3F6A1C52, 0x9B0E, 0x4D27, {0xA8, 0xC1, 0x5E, 0x2F, 0x7B, 0x90, 0xD1, 0x01}};
inline constexpr LanoricGuid kUsbGuid = {0xB19E7A03, 0x6C4D, 0x4F8A, {0xB2, 0xE7, 0x0D, 0x5C, 0x9F, 0x3A, 0x63, 0x03}};
inline constexpr LanoricGuid kVlanGuid = {0xE7C3B928, 0x5D1A, 0x4E6F, {0x9A, 0x4B, 0x2C, 0x8F, 0x0D, 0x7E, 0x55, 0x05}};
inline constexpr LanoricGuid kNewGuid = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

inline void VlanKind() { lanoric::State().virtualAdapterKind = 0; }
inline void TeamKind() { lanoric::State().virtualAdapterKind = 1; }

// InOwnDirectory (gates/ephy_directory.h) runs the reloads in the gates' directory.

// A key of the team driver's parameters, open for the offload-value calls.
inline os::HKEY& ScratchKey() {
  static os::HKEY key = nullptr;
  return key;
}
inline void OpenScratchKey() {
  ScratchKey() = nullptr;
  os::DWORD disposition = 0;
  os::RegCreateKeyExW(os::HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\KWTEAMPT640\\Parameters\\Adapters\\Scratch",
                      0, nullptr, 0, os::KEY_ALL_ACCESS, nullptr, &ScratchKey(), &disposition);
  lanoric::State().ipsecV1Switch = 1;
  lanoric::State().ipsecV2Switch = 0;
  lanoric::State().rssSwitch = 1;
  lanoric::State().teamOffload[8] = 0x5A;
}

inline int ListVlansChecked(int broken) {
  VlanList list{};
  const int result = API_GetVlanListWithStatus_W(&list);
  // What is listed is the built-in VLAN, whole.
  if (result == 1 && list.Count == 1 && (list.Entries == nullptr || list.Entries[0].VlanId != 10)) return broken;
  if (result == 1 && list.Count > 1) return broken;
  return result;
}

}  // namespace gates
