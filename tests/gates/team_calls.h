// The calls the gates make of the team exports, shared by the fault sweep
// and the golden traces: a team of the built-in machine's two PCI Express
// adapters, and removal of the built-in team. They run in the gates' own
// directory (the tools' files and the capability dump live in the current
// directory).
#pragma once

#include <cstdio>

#include "api/lanoric.h"
#include "gates/ephy_directory.h"
#include "gates/virtual_adapter_calls.h"

namespace gates {

inline constexpr LanoricGuid kTeamGuid = {0xD4A85F16, 0x2E9B, 0x47C0, {0x8F, 0x3D, 0x71, 0xB6, 0xE0, 0xC2, 0xA4, 0x04}};
inline constexpr char16_t kTeamMembers[] =
    u"{3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D101}\0{8C2D4E61-1A7F-4B39-9E05-C3D8A6F21202}\0";

// The tools' work files and the capability dump of an earlier run are
// removed first, so that every run of a call starts alike.
inline void RemoveWorkFiles() {
  for (const char* name : {"pt.txt", "bsts.txt", "ubndis.txt", "bndis.txt", "chkbndisf.txt", "newubnd.txt",
                           "newbind.txt", "b.txt", "completed.txt"}) {
    std::remove(name);
  }
}

inline int AddTeamInOwnDirectory(int broken) {
  return InOwnDirectory(broken, [] {
    RemoveWorkFiles();
    return API_AddTeam(reinterpret_cast<const LanoricWChar*>(u"Team 2"), 1,
                       reinterpret_cast<const LanoricWChar*>(kTeamMembers));
  });
}

inline int DeleteTeamInOwnDirectory(int broken) {
  return InOwnDirectory(broken, [] {
    RemoveWorkFiles();
    return API_DelTeamVirMiniportByGuid(&kTeamGuid);
  });
}

inline int DeleteFirstTeamInOwnDirectory(int broken) {
  return InOwnDirectory(broken, [] {
    RemoveWorkFiles();
    return API_DelTeamingFromControlPanel();
  });
}

}  // namespace gates
