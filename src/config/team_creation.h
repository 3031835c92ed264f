// Creating a team: a new team virtual miniport installed with the device
// console, the offload capabilities its members share, the members' team
// records, the generated team address, the bindings moved from the members
// to the team and every adapter restarted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace lanoric {

// How long the device console's team install is waited for.
inline constexpr os::DWORD kTeamInstallWaitMs = 10000;
// The capability dump every member query appends to.
inline constexpr char kCapabilityDumpFile[] = "b.txt";
// The longest member id (a GUID string with braces fits many times over).
inline constexpr size_t kMaxMemberIdChars = 260;
// How often each of the two polls for the new team miniport asks before
// creation gives up (every unsuccessful look sleeps 2 s): a minute each.
inline constexpr int kTeamMiniportPollAttempts = 30;
// The maker's part of a generated team address.
inline constexpr uint8_t kTeamAddressPrefix[3] = {0x00, 0x7D, 0x2E};

// OIDs the member query sends straight to each member's miniport. The
// 0xFC01020B the team driver's members are asked is the current task-offload
// configuration in the NDIS headers (their hardware-capabilities OID is
// 0xFC01020D); the answer is the same NDIS_OFFLOAD record.
inline constexpr uint32_t kOidGenSupportedList = 0x00010101;
inline constexpr uint32_t kOidTcpOffloadCurrentConfig = 0xFC01020B;
inline constexpr uint32_t kOidGenReceiveScaleCapabilities = 0x00010203;
inline constexpr uint8_t kNdisObjectTypeOffload = 0xA7;
inline constexpr uint8_t kNdisObjectTypeRssCapabilities = 0x88;

// The member list of a team creation: each id a GUID string with braces.
// Nothing when the list is missing or empty, or an id is too long or no
// GUID.
bool ParseMemberList(const char16_t* list, std::vector<std::u16string>* ids);

// Merges one member's capabilities into the team's offload and RSS records
// and switches (process state), appending its dump to b.txt. Answers the
// Win32 status of its last driver query.
uint32_t QueryMemberOffload(const std::u16string& memberId, bool first);

// Merges one NDIS_OFFLOAD answer (at least 144 readable bytes) into the
// team's record; `first` copies it.
void MergeOffloadAnswer(const uint8_t* answer, bool first);

}  // namespace lanoric
