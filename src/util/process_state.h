// All state of the library that outlives a call: one definition, in
// process_state.cpp. Everything else works on the current adapter through it.
#pragma once

#include <cstdint>

#include "platform/platform.h"

struct VlanListEntry;  // api/lanoric.h

namespace lanoric {

inline constexpr int kAdapterSlots = 64;
inline constexpr int kAdapterSlotUnits = 256;

// The adapters of the last enumeration. Device-name slots hold the driver's
// name ("\DEVICE\{GUID}") followed by "\n"; a team entry's description slot
// holds "unknown\n".
struct AdapterTable {
  char16_t deviceNames[kAdapterSlots][kAdapterSlotUnits];
  char16_t descriptions[kAdapterSlots][kAdapterSlotUnits];
  uint32_t totalCount;
  int32_t currentIndex;  // -1 until an adapter is selected
};

struct ProcessState {
  os::HANDLE protocolHandle;  // INVALID_HANDLE_VALUE while the channel is closed
  int32_t deviceKind;         // 0 until selected, then 1 (PCI Express) or 2 (USB)
  uint32_t boundCount;        // bindings found by the last binding walk
  AdapterTable adapterTable;
  int32_t virtualAdapterKind;  // 0 = VLAN, 1 = team, -1 = none
  // The offload capabilities a team's members share (NDIS_OFFLOAD revision
  // 2, 144 bytes), the team's RSS capabilities
  // (NDIS_RECEIVE_SCALE_CAPABILITIES, 16 bytes) and the switches that say
  // whether the IPsec v1, IPsec v2 and RSS groups are written.
  uint8_t teamOffload[144];
  uint8_t teamRss[16];
  uint8_t ipsecV1Switch;
  uint8_t ipsecV2Switch;
  uint8_t rssSwitch;
  // The VLAN list array the library handed out last (calloc'd), freed by the
  // next listing and by ResetProcessState.
  VlanListEntry* ownedVlanList;
  // The PHY values MDILoopbackTestStart saves for MDILoopbackTestFinish
  // (chip types 61 and 62): valid only while `mdiSaved` is set.
  bool mdiSaved;
  uint16_t mdiSavedValues[3];  // slots 1 to 3 of the start sequence
};

ProcessState& State();

// Back to the state of a freshly loaded module. Closes nothing: a test that
// resets also replaces the machine below.
void ResetProcessState();

}  // namespace lanoric
