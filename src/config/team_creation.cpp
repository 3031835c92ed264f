/*
 * Builds a network team from a list of member adapters and works out which offload and
 * receive-side scaling features the team can offer. AddTeam drives the sequence: parse the list,
 * install the team miniport, query the members, wait for the new miniport to appear, write the
 * registry settings, adjust the bindings and restart the devices. The capability code keeps its
 * results in the shared ProcessState: two raw records, teamOffload and teamRss, and a switch each
 * for IPsec v1, IPsec v2 and RSS. The first member fills the records and raises the switches;
 * later members can only lower shared values and clear switches, so members must be queried in
 * order, with the first flag set exactly once per team.
 */
#include "config/team_creation.h"

#include <cstdio>
#include <cstring>

#include "api/lanoric.h"
#include "channel/driver_channel.h"
#include "channel/os_generation.h"
#include "config/bindings.h"
#include "config/team_marker.h"
#include "config/tool_runner.h"
#include "config/virtual_miniport_registry.h"
#include "util/byte_buffer.h"
#include "util/export_guard.h"
#include "util/guid_text.h"
#include "util/process_state.h"
#include "util/wide_string.h"

namespace lanoric {

namespace {

constexpr uint32_t kSupportedListBytes = 4096;
constexpr uint32_t kCapabilityAnswerBytes = 1024;
constexpr os::DWORD kSettleBetweenPollsMs = 1000;
constexpr os::DWORD kBeforeTeamRestartMs = 4000;

// A field of the offload record: a whole 32-bit word, a 2-bit field of one,
// or a byte.
struct Field {
  // Byte offset from the start of the record. The largest one in the tables is 140, which fits the
  // type.
  uint8_t offset;
  int8_t bit;  // kWord, kByte or the first bit of a 2-bit field
};
// Negative, so that they cannot collide with a real bit position.
constexpr int8_t kWord = -1;
constexpr int8_t kByte = -2;

// The fields a team can only offer as far as every member can: the
// encapsulations, the checksum and large-send capabilities.
constexpr Field kSharedFields[] = {
    {4, kWord},  {8, 0},   {8, 2},   {8, 4},    {8, 6},      {8, 8},      {12, kWord},  {16, 0},     {16, 2},
    {16, 4},     {16, 6},  {16, 8},  {20, kWord}, {24, 0},   {24, 2},     {24, 4},      {24, 6},     {28, kWord},
    {32, 0},     {32, 2},  {32, 4},  {32, 6},   {36, kWord}, {40, kWord}, {44, kWord},  {48, 0},     {48, 2},
    {80, kWord}, {84, kWord}, {88, kWord}, {92, kWord}, {96, kWord}, {100, kWord}, {104, 0}, {104, 2},
};
// The expected counts catch an entry lost or doubled while the tables are edited, which would
// otherwise silently drop a capability from the merge.
static_assert(std::size(kSharedFields) == 35);

// IPsec v1: the five Supported words, the AH and the ESP fields.
constexpr Field kIpsecV1Fields[] = {
    {52, kWord}, {56, kWord}, {60, kWord}, {64, kWord}, {68, kWord}, {72, 0},  {72, 2},  {72, 4}, {72, 6},
    {72, 8},     {72, 10},    {76, 0},     {76, 4},     {76, 6},     {76, 8}, {76, 10}, {76, 12}, {76, 14},
};
static_assert(std::size(kIpsecV1Fields) == 18);

// IPsec v2 (revision 2 and later).
constexpr Field kIpsecV2Fields[] = {
    {112, kWord}, {116, kByte}, {117, kByte}, {118, kByte}, {119, kByte}, {120, kByte},
    {121, kByte}, {122, kByte}, {123, kByte}, {124, kByte}, {125, kByte}, {126, kByte},
    {128, kWord}, {132, kWord}, {136, kWord}, {140, kWord},
};
static_assert(std::size(kIpsecV2Fields) == 16);

// Reads one field from a raw little-endian record. For {8, 4} and a word of 0x130 at offset 8, the
// shift gives 0x13 and the mask leaves 3.
uint32_t Get(const uint8_t* record, Field field) {
  if (field.bit == kByte) return record[field.offset];
  const uint32_t word = LoadLe32(record + field.offset);
  return field.bit == kWord ? word : (word >> field.bit) & 0x3;
}

// Writes one field and leaves the rest of its word alone. For {8, 4}, value 2 and a word of 0x3F,
// the mask is 0x30, the cleared word 0x0F and the result 0x2F. A value too wide for its field is
// cut to the field's size.
void Set(uint8_t* record, Field field, uint32_t value) {
  if (field.bit == kByte) {
    record[field.offset] = static_cast<uint8_t>(value);
    return;
  }
  if (field.bit == kWord) {
    StoreLe32(record + field.offset, value);
    return;
  }
  const uint32_t mask = 0x3u << field.bit;
  const uint32_t word = LoadLe32(record + field.offset);
  StoreLe32(record + field.offset, (word & ~mask) | ((value << field.bit) & mask));
}

// Looks only at the fields in the table; bits that no entry names, such as bits 2 and 3 of the
// word at 76, have no influence.
template <size_t N>
bool AllZero(const uint8_t* record, const Field (&fields)[N]) {
  for (const Field& field : fields) {
    if (Get(record, field) != 0) return false;
  }
  return true;
}

// Field by field rather than by memcmp, so reserved bits and padding cannot make two equal members
// look different.
template <size_t N>
bool AnyDiffers(const uint8_t* a, const uint8_t* b, const Field (&fields)[N]) {
  for (const Field& field : fields) {
    if (Get(a, field) != Get(b, field)) return true;
  }
  return false;
}

// Leaves everything outside the table untouched, which lets one record be filled from several
// tables in turn.
template <size_t N>
void Copy(uint8_t* to, const uint8_t* from, const Field (&fields)[N]) {
  for (const Field& field : fields) Set(to, field, Get(from, field));
}

// A member that reports no usable offload capabilities can do none of the
// shared work: the team offers none of it either.
void MemberNotCapable() {
  // Zero is the lowest value a shared field can have, so the minimum taken in MergeMember keeps it
  // at zero whatever later members report. The IPsec fields may stay as they are, because the
  // cleared switches already rule them out.
  ProcessState& state = State();
  for (const Field& field : kSharedFields) Set(state.teamOffload, field, 0);
  state.ipsecV1Switch = 0;
  state.ipsecV2Switch = 0;
}

// Each format must hold exactly one %d, as AppendDump passes a single int.
struct DumpLine {
  const char* format;
  Field field;
};

// The dump of a revision-1 answer, block by block; a null format is an
// empty line.
constexpr DumpLine kDump[] = {
    {"IPv4Transmit.IpOptionsSupported %d\n", {8, 0}},
    {"IPv4Transmit.TcpOptionsSupported %d\n", {8, 2}},
    {"IPv4Transmit.TcpChecksum %d\n", {8, 4}},
    {"IPv4Transmit.UdpChecksum %d\n", {8, 6}},
    {"IPv4Transmit.IpChecksum %d\n", {8, 8}},
    {nullptr, {0, 0}},
    {"IPv4Receive.Encapsulation %d\n", {12, kWord}},
    {"IPv4Receive.IpOptionsSupported %d\n", {16, 0}},
    {"IPv4Receive.TcpOptionsSupported %d\n", {16, 2}},
    {"IPv4Receive.TcpChecksum %d\n", {16, 4}},
    {"IPv4Receive.UdpChecksum %d\n", {16, 6}},
    {"IPv4Receive.IpChecksum %d\n", {16, 8}},
    {nullptr, {0, 0}},
    {"IPv6Transmit.Encapsulation %d\n", {20, kWord}},
    {"IPv6Transmit.IpExtensionHeadersSupported %d\n", {24, 0}},
    {"IPv6Transmit.TcpOptionsSupported %d\n", {24, 2}},
    {"IPv6Transmit.TcpChecksum %d\n", {24, 4}},
    {"IPv6Transmit.UdpChecksum %d\n", {24, 6}},
    {nullptr, {0, 0}},
    {"IPv6Receive.Encapsulation %d\n", {28, kWord}},
    {"IPv6Receive.IpExtensionHeadersSupported %d\n", {32, 0}},
    {"IPv6Receive.TcpOptionsSupported %d\n", {32, 2}},
    {"IPv6Receive.TcpChecksum %d\n", {32, 4}},
    {"IPv6Receive.UdpChecksum %d\n", {32, 6}},
    {nullptr, {0, 0}},
    {"LsoV1.IPv4.Encapsulation %d\n", {36, kWord}},
    {"LsoV1.IPv4.MaxOffLoadSize %d\n", {40, kWord}},
    {"LsoV1.IPv4.MinSegmentCount %d\n", {44, kWord}},
    {"LsoV1.IPv4.TcpOptions %d\n", {48, 0}},
    {"LsoV1.IPv4.IpOptions %d\n", {48, 2}},
    {nullptr, {0, 0}},
    {"LsoV2.IPv4.Encapsulation %d\n", {80, kWord}},
    {"LsoV2.IPv4.MaxOffLoadSize %d\n", {84, kWord}},
    {"LsoV2.IPv4.MinSegmentCount %d\n", {88, kWord}},
    {"LsoV2.IPv6.Encapsulation %d\n", {92, kWord}},
    {"LsoV2.IPv6.MaxOffLoadSize %d\n", {96, kWord}},
    {"LsoV2.IPv6.MinSegmentCount %d\n", {100, kWord}},
    {"LsoV2.IPv6.IpExtensionHeadersSupported %d\n", {104, 0}},
    {"LsoV2.IPv6.TcpOptionsSupported %d\n", {104, 2}},
    {nullptr, {0, 0}},
    {"IPsecV1.Supported.Encapsulation %d\n", {52, kWord}},
    {"IPsecV1.Supported.AhEspCombined %d\n", {56, kWord}},
    {"IPsecV1.Supported.TransportTunnelCombined %d\n", {60, kWord}},
    {"IPsecV1.Supported.IPv4Options %d\n", {64, kWord}},
    {"IPsecV1.Supported.Flags %d\n", {68, kWord}},
    {"IPsecV1.IPv4AH.Md5 %d\n", {72, 0}},
    {"IPsecV1.IPv4AH.Sha_1 %d\n", {72, 2}},
    {"IPsecV1.IPv4AH.Transport %d\n", {72, 4}},
    {"IPsecV1.IPv4AH.Tunnel %d\n", {72, 6}},
    {"IPsecV1.IPv4AH.Send %d\n", {72, 8}},
    {"IPsecV1.IPv4AH.Receive %d\n", {72, 10}},
    {"IPsecV1.IPv4ESP.Des %d\n", {76, 0}},
    {"IPsecV1.IPv4ESP.TripleDes %d\n", {76, 4}},
    {"IPsecV1.IPv4ESP.NullEsp %d\n", {76, 6}},
    {"IPsecV1.IPv4ESP.Transport %d\n", {76, 8}},
    {"IPsecV1.IPv4ESP.Tunnel %d\n", {76, 10}},
    {"IPsecV1.IPv4ESP.Send %d\n", {76, 12}},
    {"IPsecV1.IPv4ESP.Receive %d\n", {76, 14}},
};

// Accepts a null file, so a dump that could not be opened does not disturb the capability query.
void AppendDump(std::FILE* dump, const uint8_t* answer) {
  if (dump == nullptr) return;
  for (const DumpLine& line : kDump) {
    if (line.format == nullptr) {
      std::fputs("\n", dump);
    } else {
      std::fprintf(dump, line.format, static_cast<int>(Get(answer, line.field)));
    }
  }
}

// Merges the offload answer of one member (revision 1 without IPsec v2).
void MergeMember(const uint8_t* answer, bool first, bool withIpsecV2) {
  // The first member's values are copied as the starting point. After that, shared fields follow a
  // minimum: a record of 60000 and a member offering 40000 give 40000, and a third member with
  // 50000 changes nothing. IPsec has no such middle way: all members must report the same values,
  // or the switch is cleared.
  ProcessState& state = State();
  uint8_t* record = state.teamOffload;
  if (first) {
    Copy(record, answer, kSharedFields);
    Copy(record, answer, kIpsecV1Fields);
    // A first member with no IPsec v1 at all clears the switch here, since later members with the
    // same zeros would compare as equal and leave it on.
    if (AllZero(answer, kIpsecV1Fields)) state.ipsecV1Switch = 0;
    if (withIpsecV2) {
      Copy(record, answer, kIpsecV2Fields);
      if (AllZero(answer, kIpsecV2Fields)) state.ipsecV2Switch = 0;
    }
    return;
  }
  // Every shared capability is the smallest any member offers: the team
  // must not hand a member work it cannot do.
  for (const Field& field : kSharedFields) {
    const uint32_t member = Get(answer, field);
    if (member < Get(record, field)) Set(record, field, member);
  }
  // The record keeps the first member's IPsec values even after a difference, so it has meaning
  // only together with its switch.
  if (AnyDiffers(record, answer, kIpsecV1Fields)) state.ipsecV1Switch = 0;
  if (withIpsecV2 && AnyDiffers(record, answer, kIpsecV2Fields)) state.ipsecV2Switch = 0;
}

// The list is a packed array of 32-bit values. An incomplete entry at the end is ignored: with 10
// bytes, only offsets 0 and 4 are read.
bool Lists(const uint8_t* list, uint32_t bytes, uint32_t oid) {
  for (uint32_t at = 0; at + 4 <= bytes; at += 4) {
    if (LoadLe32(list + at) == oid) return true;
  }
  return false;
}

// Owns the dump file for the length of one member query and closes it on every return path. Get
// gives null if the file could not be opened, so users must check.
class DumpFile {
 public:
  // Append mode keeps what earlier members wrote, since the file is opened anew for each member.
  DumpFile() : file_(std::fopen(kCapabilityDumpFile, "a+")) {}
  ~DumpFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  DumpFile(const DumpFile&) = delete;
  DumpFile& operator=(const DumpFile&) = delete;
  std::FILE* Get() const { return file_; }

 private:
  std::FILE* file_;
};

// Requires identical RSS figures from all members, and otherwise clears the switch. *status
// receives the result of the query alone; an answer that is empty or of the wrong type leaves it
// at 0 and shows only in the switch.
void QueryMemberRss(const std::u16string& memberId, bool first, std::FILE* dump, uint32_t* status) {
  ProcessState& state = State();
  std::vector<uint8_t> answer(kCapabilityAnswerBytes, 0);
  uint32_t returned = 0;
  *status = QueryOidOnDosDevice(memberId.c_str(), kOidGenReceiveScaleCapabilities, answer.data(),
                                kCapabilityAnswerBytes, &returned);
  if (*status != 0) {
    state.rssSwitch = 0;
    std::printf("NO RSS\n");
    return;
  }
  if (returned == 0) {
    state.rssSwitch = 0;
    std::printf("NO RSS\n");
    return;
  }
  std::printf("RSS ReturnedCount: %d\n", static_cast<int>(returned));
  std::printf("RSS Hdr Type %d\n", answer[0]);
  std::printf("RSS Hdr Rev %d\n", answer[1]);
  // Type and revision are checked before any other field is read, because the offsets below hold
  // only for this record layout.
  if (answer[0] != kNdisObjectTypeRssCapabilities || (answer[1] != 1 && answer[1] != 2)) {
    // An answer that is no RSS record says nothing this member can do.
    state.rssSwitch = 0;
    return;
  }
  const uint32_t flags = LoadLe32(answer.data() + 4);
  const uint32_t messages = LoadLe32(answer.data() + 8);
  const uint32_t queues = LoadLe32(answer.data() + 12);
  if (first) {
    // The team record uses the same offsets as the driver's answer.
    StoreLe32(state.teamRss + 4, flags);
    StoreLe32(state.teamRss + 8, messages);
    StoreLe32(state.teamRss + 12, queues);
  } else if (LoadLe32(state.teamRss + 4) != flags || LoadLe32(state.teamRss + 8) != messages ||
             LoadLe32(state.teamRss + 12) != queues) {
    state.rssSwitch = 0;
  }
  if (dump != nullptr) {
    std::fprintf(dump, "RSS CapabilitiesFlags %d\n", static_cast<int>(flags));
    std::fprintf(dump, "RSS NumberOfInterruptMessages %d\n", static_cast<int>(messages));
    std::fprintf(dump, "RSS NumberOfReceiveQueues %d\n", static_cast<int>(queues));
  }
}

// The tests run from the newest system to the oldest, since each one also holds for later systems;
// in another order, Windows 10 would be given an older driver. The initial value covers systems
// before Vista.
void InstallTeamMiniport() {
  const char16_t* parameters = u"INSTALL IM\\KWTEAMPT\\KWLTEAMING_MP.INF KWL_TEAMING_MP";
  if (OsIsWin10OrLater()) {
    parameters = u"INSTALL IM\\KWTEAMPT\\KwTeam640.inf KWN_TEAMMP";
  } else if (OsIsWin8OrLater()) {
    parameters = u"INSTALL IM\\KWTEAMPT\\KwTeam630.inf KWN_TEAMMP";
  } else if (OsIsWin7OrLater()) {
    parameters = u"INSTALL IM\\KWTEAMPT\\KwTeam620.inf KWN_TEAMMP";
  } else if (OsIsVistaOrLater()) {
    parameters = u"INSTALL IM\\KWTEAMPT\\KwTeam60.inf KWN_TEAMMP";
  }
  RunDeviceConsoleAndWait(parameters, kTeamInstallWaitMs);
}

// Polls for the new team miniport; false when it did not appear within the
// bound.
bool PollForTeam(const LanoricGuid& lastMember, LanoricGuid* team, int expected, const LanoricGuid* known) {
  // Only a return of exactly 1 counts as found; any other value uses up one attempt.
  for (int attempt = 0; attempt < kTeamMiniportPollAttempts; ++attempt) {
    if (GetVirtualMiniportGUID(lastMember, team, expected, known) == 1) return true;
  }
  return false;
}

// Three fixed prefix bytes followed by the low 24 bits of the tick count, with offset added to the
// last byte. For a tick count of 0x12345678 and offset 1, the last three bytes are 0x34, 0x56 and
// 0x79. The addition wraps without a carry, so 0xFF plus 1 gives 0x00 and leaves the byte before
// it alone.
void GenerateAddress(NetworkAddressRecord* address, int offset) {
  const os::DWORD t = os::GetTickCount();
  address->Byte[0] = kTeamAddressPrefix[0];
  address->Byte[1] = kTeamAddressPrefix[1];
  address->Byte[2] = kTeamAddressPrefix[2];
  address->Byte[3] = static_cast<uint16_t>((t >> 16) & 0xFF);
  address->Byte[4] = static_cast<uint16_t>((t >> 8) & 0xFF);
  address->Byte[5] = static_cast<uint16_t>(((t & 0xFF) + static_cast<unsigned>(offset)) & 0xFF);
}

// Returns 0 if the arguments are bad, the list of known miniports is full or no team appears, and
// 1 once the sequence has run to its end. After the team has been found, the results of the single
// steps do not alter the return value.
int AddTeam(const char16_t* teamName, int aggregationType, const char16_t* memberList) {
  // Everything is checked before the first tool runs: a bad list must not
  // leave a half-made team behind.
  std::vector<std::u16string> ids;
  if (teamName == nullptr || !ParseMemberList(memberList, &ids)) return 0;
  std::vector<LanoricGuid> members;
  // The optional can be dereferenced unchecked because ParseMemberList has already parsed each id
  // successfully.
  for (const std::u16string& id : ids) members.push_back(ToLanoricGuid(*ParseGuidString(id)));

  ProcessState& state = State();
  state.virtualAdapterKind = kVirtualKindTeam;
  std::vector<LanoricGuid> known(LANORIC_MAX_KNOWN_VIRTUAL_MINIPORTS);
  const int count = GetVirtualAdapterNumber(known.data());
  // The known list holds no more: a new team past it could not be told
  // from the others.
  if (count >= LANORIC_MAX_KNOWN_VIRTUAL_MINIPORTS) return 0;
  // Counted before the installation, so that the polling can recognise the moment one more
  // miniport exists.
  const int expected = count + 1;

  // The records are shared by the whole process; without this, values of an earlier team could
  // remain where no member fills them.
  std::memset(state.teamOffload, 0, sizeof state.teamOffload);
  std::memset(state.teamRss, 0, sizeof state.teamRss);

  InstallTeamMiniport();

  const bool vistaOrLater = OsIsVistaOrLater();
  if (vistaOrLater) {
    // The first index must come first: it raises the switches and fills the records against which
    // the others are merged.
    for (size_t i = 0; i < ids.size(); ++i) QueryMemberOffload(ids[i], i == 0);
  } else {
    RegAddTeamID(reinterpret_cast<const LanoricWChar*>(memberList));
  }

  // The members are reloaded with 0 here and with 1 on both ways out, after a failed search or at
  // the end. A new return in between must do the same.
  for (const LanoricGuid& member : members) ReloadTeamPhyDriver(member, 0);

  LanoricGuid team{};
  bool found = PollForTeam(members.back(), &team, expected, known.data());
  if (found) {
    // The team reported by the second look is the one kept.
    os::Sleep(kSettleBetweenPollsMs);
    found = PollForTeam(members.back(), &team, expected, known.data());
  }
  if (!found) {
    // No team appeared: the members are left working as they were.
    for (const LanoricGuid& member : members) ReloadTeamPhyDriver(member, 1);
    return 0;
  }

  ReloadTeamPhyDriver(team, 0);

  // One address is generated for the whole team. The team miniport always receives it; the members
  // do only when aggregationType is not 0, and then they all share it.
  NetworkAddressRecord address{};
  GenerateAddress(&address, 0);

  const LanoricWChar* name = reinterpret_cast<const LanoricWChar*>(teamName);
  for (const LanoricGuid& member : members) {
    RegAddVirMiniport(member, team, aggregationType, name);
    RegPhyPowerDownPll(member, reinterpret_cast<const LanoricWChar*>(u"0"));
    if (aggregationType != 0) RegAddPhyAddress(member, &address);
  }
  RegAddPhyAddress(team, &address);

  ChkbindTeaming_Ptl(reinterpret_cast<const LanoricWChar*>(memberList));
  RunToolAndWait(kDisableCommand);

  // The component to unbind has a different id before Vista. Passing 0 disables its binding paths
  // above the new team miniport.
  if (vistaOrLater) {
    EnableBindings(0, &team, reinterpret_cast<const LanoricWChar*>(u"kwn_teampt"));
  } else {
    RegAddVlanID(team, 0);  // the XP team miniport carries VLAN id 0
    EnableBindings(0, &team, reinterpret_cast<const LanoricWChar*>(u"KWL_TEAMING_PT"));
  }
  EnableBindings(0, &team, reinterpret_cast<const LanoricWChar*>(u"KWN_FarWake60"));

  // The members come back first and the team follows after four seconds, so that it starts on top
  // of adapters that are already running.
  for (const LanoricGuid& member : members) ReloadTeamPhyDriver(member, 1);
  os::Sleep(kBeforeTeamRestartMs);
  ReloadTeamPhyDriver(team, 1);

  // Written last, so the marker is set only after the whole sequence has run.
  WriteTeamMarker(u"1");
  return 1;
}

}  // namespace

// Reads a list of null-terminated ids closed by an empty one, as in "{A}\0{B}\0\0". Each id must
// parse as a GUID. An empty list is refused, while duplicates are kept. On failure ids may already
// hold the entries before the bad one, so callers must not use it then.
bool ParseMemberList(const char16_t* list, std::vector<std::u16string>* ids) {
  ids->clear();
  if (list == nullptr) return false;
  for (const char16_t* at = list; *at != 0;) {
    size_t length = 0;
    while (at[length] != 0) {
      // Limits the scan, so an id without a terminator is refused after kMaxMemberIdChars
      // characters.
      if (++length > kMaxMemberIdChars) return false;
    }
    std::u16string id(at, length);
    if (!ParseGuidString(id)) return false;
    ids->push_back(std::move(id));
    // Steps over the id and its terminator, to the next id or to the null that ends the list.
    at += length + 1;
  }
  return !ids->empty();
}

// Merges an answer that carries the IPsec v2 fields. It checks no header and raises no switch, so
// the switches must have been set beforehand.
void MergeOffloadAnswer(const uint8_t* answer, bool first) { MergeMember(answer, first, true); }

// Asks one member which OIDs it supports, then queries only those it lists. The status returned is
// that of the last query made; 0 does not mean the member is capable, as that shows only in the
// shared records and switches.
uint32_t QueryMemberOffload(const std::u16string& memberId, bool first) {
  ProcessState& state = State();
  DumpFile dump;
  // Raised only here and from then on only cleared, so one unsuitable member is enough to turn a
  // feature off for the team.
  if (first) {
    state.ipsecV1Switch = 1;
    state.ipsecV2Switch = 1;
    state.rssSwitch = 1;
  }
  std::vector<uint8_t> list(kSupportedListBytes, 0);
  uint32_t returned = 0;
  uint32_t status = QueryOidOnDosDevice(memberId.c_str(), kOidGenSupportedList, list.data(), kSupportedListBytes, &returned);
  // The count comes from the driver; capping it keeps Lists inside the buffer.
  if (returned > kSupportedListBytes) returned = kSupportedListBytes;
  const bool offloadListed = status == 0 && returned >= 4 && Lists(list.data(), returned, kOidTcpOffloadCurrentConfig);
  const bool rssListed = status == 0 && returned >= 4 && Lists(list.data(), returned, kOidGenReceiveScaleCapabilities);
  if (!offloadListed && !rssListed) {
    MemberNotCapable();
    state.rssSwitch = 0;
    std::printf("Not Support Task Oid or RSS Oid\n");
    return status;
  }

  if (offloadListed) {
    std::vector<uint8_t> answer(kCapabilityAnswerBytes, 0);
    // Reset so that the byte count of the list query cannot be mistaken for the size of this
    // answer.
    returned = 0;
    status = QueryOidOnDosDevice(memberId.c_str(), kOidTcpOffloadCurrentConfig, answer.data(), kCapabilityAnswerBytes,
                                 &returned);
    bool merged = false;
    if (status != 0) {
      state.ipsecV1Switch = 0;
      state.ipsecV2Switch = 0;
      std::printf("NO TASK OFFLOAD\n");
    }
    if (returned == 0) {
      state.ipsecV1Switch = 0;
      state.ipsecV2Switch = 0;
      std::printf("NO TASK OFFLOAD\n");
    } else if (status == 0 && answer[0] == kNdisObjectTypeOffload) {
      // Revision 1 ends before the IPsec v2 fields, so they are neither copied nor compared, and a
      // single such member rules IPsec v2 out for the team.
      if (answer[1] == 1) {
        MergeMember(answer.data(), first, false);
        state.ipsecV2Switch = 0;
        AppendDump(dump.Get(), answer.data());
        merged = true;
      } else if (answer[1] == 2 || answer[1] == 3) {
        MergeMember(answer.data(), first, true);
        merged = true;
      }
    }
    // Covers each way of getting no usable answer: a failed query, an empty one, a wrong object
    // type or an unknown revision.
    if (!merged) MemberNotCapable();
  } else {
    MemberNotCapable();
  }

  if (!rssListed) {
    // A member without receive-side scaling: the team cannot offer it.
    state.rssSwitch = 0;
    return status;
  }
  // Overwrites the status of the offload query, so for a member that lists RSS the caller sees the
  // RSS result.
  QueryMemberRss(memberId, first, dump.Get(), &status);
  return status;
}

}  // namespace lanoric

using namespace lanoric;

extern "C" {

int API_AddTeam(const LanoricWChar* teamName, int aggregationType, const LanoricWChar* memberList) {
  return GuardExport(0, [&] { return AddTeam(AsUtf16(teamName), aggregationType, AsUtf16(memberList)); });
}

// Calls within the same clock tick produce the same address unless offset differs, so a caller
// needing several at once should vary it. Only its low 8 bits count: offsets 0 and 256 give the
// same result.
int GenerateNetworkAddress(NetworkAddressRecord* address, int offset) {
  return GuardExport(0, [&] {
    if (address == nullptr) return 0;
    GenerateAddress(address, offset);
    return 1;
  });
}

}  // extern "C"
