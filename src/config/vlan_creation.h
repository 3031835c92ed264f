// Creating VLAN virtual adapters, and what VLAN creation and removal share:
// the adapter ids taken from the adapter table, the saved VLAN ids in
// VIDTmp.txt and the VlanID value of a virtual adapter's driver key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace lanoric {

// The file of saved (GUID, VLAN id) pairs in the current directory.
inline constexpr char kSavedVlanIdFile[] = "VIDTmp.txt";
inline constexpr size_t kMaxSavedLineChars = 260;

// The device console's wait and the search for the new virtual adapter.
inline constexpr os::DWORD kVlanInstallWaitMs = 60000;
inline constexpr os::DWORD kSettleBetweenSearchesMs = 3000;
// Each search that does not find the new adapter sleeps two seconds: at most
// this many unsuccessful searches, about a minute, before creation gives up
// and changes nothing more.
inline constexpr int kMaxUnsuccessfulSearches = 30;

// The chip types whose header-data split is off while they carry VLANs.
bool HeaderSplitChip(int chipType);

// Whether the running system is Windows 7 or later by the driver-generation
// rule (a Windows 10 that GetVersionEx reports as 10.0 included).
bool Win7OrLaterByGeneration();

// The adapter id (instance GUID string with braces) of AdapterTable entry
// `index`: nothing for an index outside the last enumeration, a team entry or
// a name without a GUID string.
std::optional<std::u16string> AdapterIdAtIndex(int64_t index);

// "%d" of a VLAN id, as the driver key holds it.
std::u16string VlanIdText(uint16_t vlanId);

// Writes VlanID and Test into the driver keys of the present adapters with
// this instance GUID.
void WriteVlanId(const os::GUID& adapter, uint16_t vlanId);

// One saved pair of VIDTmp.txt.
struct SavedVlanId {
  os::GUID adapter;
  uint16_t vlanId;
};
// Up to `count` pairs from the start of the file (lines that are no pair are
// passed over); nothing when the file does not open.
std::vector<SavedVlanId> ReadSavedVlanIds(int count);
// Appends a pair; false when the file does not open.
bool AppendSavedVlanId(const os::GUID& adapter, uint16_t vlanId);
// Gives every saved line of `adapter` the id `vlanId`, keeping the others as
// they are; nothing when there is no file.
void UpdateSavedVlanId(const os::GUID& adapter, uint16_t vlanId);
// The parsed form of a saved line ("{GUID},ID"); nothing for another text.
std::optional<SavedVlanId> ParseSavedLine(std::string_view line);

}  // namespace lanoric
