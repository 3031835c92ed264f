/*
 * Lanoric: diagnostics for Norvane Ethernet controllers (PCI Express NICs and
 * USB adapters).
 *
 * The flat C interface of lanoric.dll (Windows x64) and liblanoric.so (Linux,
 * on the simulated machine). Every function runs on the caller's thread; the
 * caller serialises all calls. Almost every function returns 1 for success
 * and 0 for failure.
 *
 * Includable from C99 and C++. Records that cross the boundary have fixed
 * layouts, checked below.
 */
#ifndef LANORIC_H
#define LANORIC_H

#include <stddef.h>
#include <stdint.h>

/* One wide-character type, UTF-16 on every system. */
#if defined(_WIN32)
typedef wchar_t LanoricWChar;
#elif defined(__cplusplus)
typedef char16_t LanoricWChar;
#else
typedef uint_least16_t LanoricWChar;
#endif

#if defined(_WIN32)
#define LANORIC_API
#else
#define LANORIC_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define LANORIC_MAX_ADAPTERS 64
#define LANORIC_DESCRIPTION_CHARS 260

/* AdapterList.EntryKind values. */
#define LANORIC_ENTRY_BOUND_ADAPTER 0
#define LANORIC_ENTRY_VIRTUAL_ADAPTER 1
#define LANORIC_ENTRY_TEAM 2

/* AdapterList.EntryFlags bits. */
#define LANORIC_FLAG_CARRIES_VLANS 0x10u
#define LANORIC_FLAG_TEAM_PART 0x40u

/* The adapter list in its wide form, filled by API_GetAdapterList_W. */
typedef struct AdapterList {
  uint32_t AdapterCount;
  uint32_t CurrentIndex;
  LanoricWChar Description[LANORIC_MAX_ADAPTERS][LANORIC_DESCRIPTION_CHARS];
  int32_t ParentIndex[LANORIC_MAX_ADAPTERS];
  uint32_t EntryKind[LANORIC_MAX_ADAPTERS];
  uint32_t EntryFlags[LANORIC_MAX_ADAPTERS];
  uint32_t IsPppoe[LANORIC_MAX_ADAPTERS];
} AdapterList;

/* The adapter list in its 8-bit form, filled by API_GetAdapterList_A. It has
 * no IsPppoe array. */
typedef struct AdapterListA {
  uint32_t AdapterCount;
  uint32_t CurrentIndex;
  char Description[LANORIC_MAX_ADAPTERS][LANORIC_DESCRIPTION_CHARS];
  int32_t ParentIndex[LANORIC_MAX_ADAPTERS];
  uint32_t EntryKind[LANORIC_MAX_ADAPTERS];
  uint32_t EntryFlags[LANORIC_MAX_ADAPTERS];
} AdapterListA;

/* ------------------------------------------------------------ driver channel */
LANORIC_API int API_Open(void);
LANORIC_API int API_Close(void);
LANORIC_API void* GetProtocolHandle(void);
LANORIC_API int API_GetOID(uint32_t oid, void* data, int length, uint32_t* bytesReturned);
LANORIC_API int API_SetOID(uint32_t oid, const void* data, int length);
LANORIC_API int IsUsbDevice(void);
LANORIC_API int API_EnableKWNDiag(void);
LANORIC_API int API_CheckProtDrvInst(void);
LANORIC_API int API_CheckMiniportDrvInst(void);

/* ------------------------------------------------------ adapter enumeration */
LANORIC_API int API_GetAdapterList_W(AdapterList* list);
LANORIC_API int API_GetAdapterList_A(AdapterListA* list);
LANORIC_API int API_CheckPPPoeAdapt(const AdapterList* list, int index);

/* -------------------------------------------------------- adapter selection */
/* Returns 1 when selected, 2 for a team entry (channel open, not bound), 0 on
 * failure. */
LANORIC_API int API_SetCurrAdaptIdx(int index);
LANORIC_API int API_QXSetIndex(const char* id);
LANORIC_API int API_SetCurrAdaptbyGuid(const LanoricWChar* guid);
LANORIC_API int API_SetCurrAdaptbyPnpInstance(const LanoricWChar* pnpInstanceId);
LANORIC_API int API_CheckCardPresent(void);
LANORIC_API int API_IsPlug(void);
LANORIC_API int API_IsCurrAdapterAlive(void);

/* ------------------------------------------------------ OS and the library */
LANORIC_API int API_IsWow64(void);
LANORIC_API int API_GetDllVersion(const char** version);
LANORIC_API int API_SetOSVersion(const uint8_t* data, const uint32_t* size);
/* Returns 1 when read, 2 when never written, 0 when *size is too small. */
LANORIC_API int API_GetOSVersion(uint8_t* data, const uint32_t* size);
/* `data` must hold 518 bytes. */
LANORIC_API int API_CheckOSVersion(uint8_t* data, uint32_t* size);

/* --------------------------------------------------------- adapter identity */
/* The current adapter's PnP instance identifier. `id` holds
 * LANORIC_PNP_INSTANCE_ID_CHARS (100) wide characters, and nothing is ever
 * written beyond them: an identifier of 100 characters or more does not fit
 * with its terminator, so the call then returns 0 and leaves an empty string
 * in `id`. Returns 1 when the whole identifier was stored, zero-terminated. */
#define LANORIC_PNP_INSTANCE_ID_CHARS 100
LANORIC_API int API_GetPnpInstanceID_W(LanoricWChar* id);

/* The adapter class of AdapterInfo: a bit for each family of the vendor's
 * boards, 0 when unknown. */
#define LANORIC_ADAPTER_CLASS_1 1u
#define LANORIC_ADAPTER_CLASS_2 2u
#define LANORIC_ADAPTER_CLASS_4 4u
#define LANORIC_ADAPTER_CLASS_8 8u

/* The current adapter's identity, filled by API_GetAdapterInfo. When the
 * miniport's identity record cannot be read, every field from Values on is
 * all ones and AdapterClass is 0. The reserved bytes are not written. */
typedef struct AdapterInfo {
  uint8_t MacAddress[6];
  uint8_t Reserved[2];
  uint32_t AdapterClass;
  uint32_t Values[5]; /* passed through from the miniport's record */
  uint16_t VendorId;
  uint16_t DeviceId;
  uint16_t SubsystemVendorId;
  uint16_t SubsystemId;
  uint8_t Extra; /* byte 36 of the miniport's record */
  uint8_t Reserved2[3];
} AdapterInfo;

/* The miniport's identity record, as API_KWGetAdapterInfo hands it out. */
#define LANORIC_ADAPTER_IDENTITY_BYTES 40
/* `guid` holds LANORIC_GUID_CHARS units: the device name after "\DEVICE\",
 * at most 247 characters and the terminator. */
#define LANORIC_GUID_CHARS 248
/* The wide connection name: LANORIC_CONNECTION_NAME_CHARS units, terminator
 * included; a longer name returns 0 and leaves an empty string. */
#define LANORIC_CONNECTION_NAME_CHARS 256
/* The 8-bit connection readers: 50 bytes, terminator included; a longer
 * value returns 0 and leaves the buffer as it was. */
#define LANORIC_CONNECTION_VALUE_A_BYTES 50

LANORIC_API int API_GetAdapterInfo(AdapterInfo* info);
/* `out` holds LANORIC_ADAPTER_IDENTITY_BYTES bytes. */
LANORIC_API int API_KWGetAdapterInfo(uint8_t* out);
LANORIC_API int API_GetDID(uint16_t* deviceId);
/* `mac` holds 6 bytes. */
LANORIC_API int API_GetSrcMac(uint8_t* mac);
/* `ip` holds 4 bytes, most significant first; left as it was when no
 * address of the adapter is known (Vista and later). */
LANORIC_API int API_GetIPAddress(uint8_t* ip);
LANORIC_API int API_GetConnName_A(char* name);
LANORIC_API int API_GetConnName_W(LanoricWChar* name);
LANORIC_API int API_GetPnpInstanceID_A(char* id);
LANORIC_API int API_GetGuid(LanoricWChar* guid);

/* ---------------------------------------------------- counters and status */
/* The NDIS statistics record API_GetStatistics copies: a header, the mask of
 * the counters kept, eighteen 64-bit counters. */
typedef struct StatisticsRecord {
  uint8_t HeaderType;
  uint8_t HeaderRevision;
  uint16_t HeaderSize;
  uint32_t SupportedStatistics;
  uint64_t InDiscards;
  uint64_t InErrors;
  uint64_t InOctets;
  uint64_t InUcastPkts;
  uint64_t InMulticastPkts;
  uint64_t InBroadcastPkts;
  uint64_t OutOctets;
  uint64_t OutUcastPkts;
  uint64_t OutMulticastPkts;
  uint64_t OutBroadcastPkts;
  uint64_t OutErrors;
  uint64_t OutDiscards;
  uint64_t InUcastOctets;
  uint64_t InMulticastOctets;
  uint64_t InBroadcastOctets;
  uint64_t OutUcastOctets;
  uint64_t OutMulticastOctets;
  uint64_t OutBroadcastOctets;
} StatisticsRecord;
#define LANORIC_STATISTICS_BYTES 152
#define LANORIC_DRIVER_DESCRIPTION_BYTES 50

/* `out` holds LANORIC_STATISTICS_BYTES bytes (a StatisticsRecord). */
LANORIC_API int API_GetStatistics(uint8_t* out);
/* The NDIS hardware status: 0 = ready. */
LANORIC_API int API_GetHWStatus(int* status);
/* `out` holds LANORIC_DRIVER_DESCRIPTION_BYTES bytes: the hardware status
 * word, then whatever the driver leaves in the other 46 bytes of the request
 * (the caller's own bytes unless it writes them). */
LANORIC_API int API_GetDriverDescription(uint8_t* out);
/* Frames sent after exactly one collision. */
LANORIC_API int API_GetTXRetryCount(int* count);

/* ------------------------------------------------------------ link control */
/* Speeds are in Mbit/s. IsLink stores the NDIS media state (0 connected, 1
 * disconnected); API_IsLink returns 1 when connected. */
LANORIC_API int IsLink(int* state);
LANORIC_API int API_IsLink(void);
LANORIC_API int API_GetLinkSpeed(unsigned* speed);
/* Forces 1000, 100 or 10 Mbit/s through the PHY's advertisement and waits
 * (at most 10.3 s) for the link to come back at that speed. */
LANORIC_API int API_SetLinkSpeed(int speed);
/* The highest speed the PHY advertises; PHY diagnostic mode is left on. */
LANORIC_API int API_GetLinkCapability(int* speed);
/* 0 undetermined, 1 half, 2 full. */
LANORIC_API int API_GetDuplexMode(int* mode);
LANORIC_API int API_NWAYReStart(void);
/* 1 when the PHY uses the crossed (MDI-X) pairs. */
LANORIC_API int API_IsMDIX(void);
/* The gigabit class of a chip type: 0 outside 1 to 64, 1 and 3 gigabit PHYs,
 * 2 10/100 PHYs. */
LANORIC_API uint8_t API_ChkPcieAndGiga(unsigned chipType);

/* ------------------------------------------------ MAC and PCI registers */
/* A register access: offset and width (1, 2 or 4 bytes; the low 16 bits of
 * each are used) and the value written or read. */
typedef struct RegisterRequest {
  uint32_t Offset;
  uint32_t Width;
  uint32_t Value;
} RegisterRequest;

/* A direct register access of a USB adapter: four parameters the miniport
 * interprets, then 64 data bytes. */
typedef struct DirectRegisterBlock {
  uint16_t Word0;
  uint16_t Word2;
  uint8_t Byte4;
  uint8_t Byte5;
  uint8_t Data[64];
} DirectRegisterBlock;

#define LANORIC_PCI_CONFIG_BYTES 256
#define LANORIC_INTERNAL_REGISTER_BYTES 456

LANORIC_API int API_ReadRegister(RegisterRequest* r);
LANORIC_API int API_WriteRegister(RegisterRequest* r);
LANORIC_API int API_ReadUSBRegister(RegisterRequest* r);
LANORIC_API int API_WriteUSBRegister(RegisterRequest* r);
LANORIC_API int API_DirectReadRegister(DirectRegisterBlock* b);
LANORIC_API int API_DirectWriteRegister(DirectRegisterBlock* b);
/* `width` is 1, 2 or 4; any other width returns 0 and sends nothing. */
LANORIC_API int GetMacReg(unsigned offset, unsigned width, void* out);
LANORIC_API int WriteMacReg(int offset, int width, const void* value);
/* `out` holds LANORIC_PCI_CONFIG_BYTES bytes. */
LANORIC_API int GetPciConfigSpace(uint8_t* out);
LANORIC_API int WritePciConfigSpace(int offset, int width, int value);
/* The register value; when it cannot be read, the command word (the address
 * OR 0xF000). */
LANORIC_API uint32_t ReadExtMacReg(unsigned address);
LANORIC_API int WriteExtMacReg(int address, int value);
/* Bits 0 to 15 of the MAC OCP register, 0 when it cannot be read. */
LANORIC_API uint64_t ReadMacOCP(unsigned address);
/* `buffer` holds LANORIC_INTERNAL_REGISTER_BYTES bytes. */
LANORIC_API int API_ReadInternalReg(void* buffer);

/* ------------------------------------------- chip identification and EEE */
/* The EEE status of the PHY: each field 0 or 1 except WakeErrorCount. */
typedef struct EeeStatus {
  uint16_t TxLpiReceived;
  uint16_t RxLpiReceived;
  uint16_t TxLpiIndication;
  uint16_t RxLpiIndication;
  uint16_t Eee1000Advertised;
  uint16_t Eee100Advertised;
  uint16_t WakeErrorCount;
  uint16_t PartnerEee1000;
  uint16_t PartnerEee100;
} EeeStatus;

/* The chip revision code, 0 when unknown or unreadable. */
LANORIC_API int GetChipType(void);
LANORIC_API int GetEEEStatus(EeeStatus* s);
LANORIC_API int GetEEEStatusOcp(EeeStatus* s);
LANORIC_API int GetEEEStatusMdc(EeeStatus* s);
/* Mode 0: 1 when low-power idle is on; mode 1 switches it on, mode 2 off. */
LANORIC_API int AssertLPI(int mode);
/* -------------------------------------------------------------- PHY access */
/* Registers 0 to 31 of the PHY; register 31 selects the page. */
LANORIC_API unsigned short ReadPhyUshort(int reg);
LANORIC_API int WritePhyUshort(int reg, int value);
/* Neither leaves page 0 selected afterwards. */
LANORIC_API int API_ReadPHY(int page, int reg, unsigned short* value);
LANORIC_API int API_WritePHY(int page, int reg, int value);
/* The PHY OCP space through MAC register 0xB8 (even addresses, 16-bit
 * values); each waits at most about one second for the hardware. */
LANORIC_API unsigned short ReadGphyOcp(unsigned address);
LANORIC_API void WriteGphyOcp(unsigned address, unsigned value);
LANORIC_API int API_PHYDiagStart(void);
LANORIC_API int API_PHYDiagEnd(void);
/* Writes the EPHY registers to "ephy.txt" in the current directory, one
 * "index value" line (lower-case hexadecimal) for each register read. */
LANORIC_API int API_DumpEphy(void);
LANORIC_API int API_WritePCIePhy(int reg, int value);

/* ------------------------------------------------------------------ EEPROM */
/* Word reads and writes of the configuration EEPROM; `value` receives the
 * word. API_ChkEEPROMExit returns 1 when a part with a valid signature is
 * fitted. */
LANORIC_API int API_ReadEEPROM(int address, short* value);
LANORIC_API int API_WriteEEPROM(int address, int value);
LANORIC_API int API_ChkEEPROMExit(void);

/* ------------------------------------------------------------ USB adapters */
/* Sizes of the records the USB operations pass through unchanged. */
#define LANORIC_USB_FW_INFO_BYTES 24
#define LANORIC_USB_FLASH_RECORD_BYTES 74
/* `info` holds LANORIC_USB_FW_INFO_BYTES bytes, in and out. */
LANORIC_API int API_Usb_QueryFwInfo(void* info);
/* `record` holds LANORIC_USB_FLASH_RECORD_BYTES bytes. */
LANORIC_API int API_Usb_UpdateFlash(const void* record);
LANORIC_API int API_Usb_EnterPGMode(void);
LANORIC_API int API_Usb_LeavePGMode(void);
LANORIC_API int API_ReadbcdDevice(int* bcdDevice);

/* ---------------------------------------------------------- packets on the wire */
/* Raw frames on the protocol handle of the current adapter: each buffer is
 * one Ethernet frame, header included, frame check sequence excluded.
 * DoWriteProcData sends the 256 bytes of `data` in the short test frame;
 * DoReadProcData waits up to 500 ms for a test frame and copies its 256 data
 * bytes to `out` (DoReadProcDataIMD takes only a frame already waiting).
 * A read that takes no frame leaves `out` as it was. */
LANORIC_API int DoWriteProcData(const unsigned char* data);
LANORIC_API int DoReadProcData(unsigned char* out);
LANORIC_API int DoReadProcDataIMD(unsigned char* out);
/* The caller's whole frame of `length` bytes. */
LANORIC_API int API_SendPacket(const unsigned char* frame, int length);
/* Peer test frames: `kind` 1 sends a request, any other value a reply, to
 * the 6-byte `destination`. APT_PTRecvPkt stores the sender's address in
 * `peer` (6 bytes) and 1 (request) or 2 (reply) in `kind`; with
 * `repliesOnly` nonzero requests are skipped. */
LANORIC_API int API_PTSendPkt(int kind, const unsigned char* destination);
LANORIC_API int APT_PTRecvPkt(unsigned char* peer, int* kind, int repliesOnly);
/* The 1514-byte wave frame: `pattern` nonzero 00 01 02 ..., zero a
 * broadcast of 0xFF bytes. */
LANORIC_API int WAVSendPkt(int pattern);
/* Sets the receive filter to directed and broadcast frames. */
LANORIC_API int API_SetPktFilter(void);

/* ----------------------------------------------------------------- wake-up */
/* The magic packet for the 6-byte `target`. */
LANORIC_API int API_SendMagicPacket(const unsigned char* target);
/* Starts the system's ping once for the 4-byte address `ip` (first octet
 * first); does not wait. Always 1. */
LANORIC_API int API_IPWakeUP(const unsigned char* ip);
/* The NetBIOS name-service frame for the first `length` bytes of `name`
 * (at most 15 count). Always 1. */
LANORIC_API int API_NetBIOSWakeUP(const char* name, int length);

/* ------------------------------------- virtual miniports, VLANs, reloads */
/* A GUID in the Windows layout; passed by value where a function takes "a
 * GUID". */
#ifndef LANORIC_GUID_DEFINED
#define LANORIC_GUID_DEFINED
typedef struct LanoricGuid {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} LanoricGuid;
#endif

/* Room GetVirtualAdapterNumber may fill in the caller's GUID list: nothing
 * is written past it. */
#define LANORIC_MAX_KNOWN_VIRTUAL_MINIPORTS 100

/* The adapter records of the VLAN and team intermediate drivers, for the
 * kind of virtual adapter the running VLAN or team operation handles. */
LANORIC_API int RegAddVirMiniport(LanoricGuid adapter, LanoricGuid virtualMiniport, int aggregationType,
                                  const LanoricWChar* teamName);
LANORIC_API int RegDelVirMiniport(LanoricGuid adapter, LanoricGuid virtualMiniport);
LANORIC_API int RegQueryVirMiniport(LanoricGuid adapter, LanoricGuid virtualMiniport);
/* `list` holds LANORIC_MAX_KNOWN_VIRTUAL_MINIPORTS GUIDs. */
LANORIC_API int GetVirtualAdapterNumber(LanoricGuid* list);
LANORIC_API int GetVirtualMiniportGUID(LanoricGuid adapter, LanoricGuid* virtualMiniport, int expectedCount,
                                       const LanoricGuid* knownList);
/* `adapterIds`: ids each ending with a zero character, the list with an
 * empty string. */
LANORIC_API int RegAddTeamID(const LanoricWChar* adapterIds);
LANORIC_API int RegReloadTeamID(const LanoricWChar* adapterIds);

/* A MAC address, one byte value (0-255) per field, in wire order. */
typedef struct NetworkAddressRecord {
  uint16_t Byte[6];
} NetworkAddressRecord;

/* Settings in an adapter's driver key, read by its miniport when it starts. */
LANORIC_API int RegPhyPowerDownPll(LanoricGuid adapter, const LanoricWChar* value);
LANORIC_API int RegHeaderDataSplit(LanoricGuid adapter, const LanoricWChar* value);
LANORIC_API int RegAddPhyAddress(LanoricGuid adapter, const NetworkAddressRecord* address);
/* Returns 0 in every case. */
LANORIC_API int RegDelPhyAddress(LanoricGuid adapter);
/* `key` is an open registry key (HKEY); neither opened nor closed here. */
LANORIC_API int RegOffloadSetValue(void* key);
LANORIC_API int RegOffloadDeleteValue(void* key);

/* Restarting adapters with the enable/disable tool. `operation` 1 enables,
 * any other value disables. */
LANORIC_API int API_ReloadMiniport(void);
LANORIC_API int ReloadTeamPhyDriver(LanoricGuid adapter, int operation);

/* Teams. `memberList`: the members' instance GUID strings with braces, each
 * ending with a zero character, the list with an empty string. API_AddTeam
 * answers 1 when the team was made, 0 when the arguments are refused (no
 * name, no members, an id that is no GUID string, no room left among the
 * known virtual miniports) or the new team miniport did not appear.
 * `aggregationType` 0 keeps the members' own addresses. */
LANORIC_API int API_AddTeam(const LanoricWChar* teamName, int aggregationType, const LanoricWChar* memberList);
/* A team address (00-7D-2E and the tick count's low three bytes) with
 * `offset` added to the last byte. 0 only for a null record. */
LANORIC_API int GenerateNetworkAddress(NetworkAddressRecord* address, int offset);
/* 0 for a null GUID. */
LANORIC_API int API_DelTeamVirMiniportByGuid(const LanoricGuid* team);
/* Removes the first team adapter in device order: 1 when one was found and
 * its instance GUID read, else 0. */
LANORIC_API int API_DelTeamingFromControlPanel(void);

/* The VLANs above the current adapter. The library owns the entry array: it
 * stays valid until the next call of API_GetVlanListWithStatus_W, which
 * frees it; the caller never frees it. */
#define LANORIC_VLAN_TEXT_CHARS 260
typedef struct VlanListEntry {
  LanoricWChar ConnectionName[LANORIC_VLAN_TEXT_CHARS];
  LanoricWChar Description[LANORIC_VLAN_TEXT_CHARS];
  LanoricGuid Guid;
  uint16_t VlanId;
  uint8_t Started;
  uint8_t Reserved;
} VlanListEntry;
typedef struct VlanList {
  VlanListEntry* Entries;
  uint16_t Count;
} VlanList;
LANORIC_API int API_GetVlanListWithStatus_W(VlanList* list);

/* The present adapters that can carry VLANs or teams, as the adapter table
 * knows them. `Current` is -1 when the current adapter is not listed. */
typedef struct SimilarAdapters {
  LanoricWChar Description[LANORIC_MAX_ADAPTERS][LANORIC_VLAN_TEXT_CHARS];
  LanoricWChar InstanceId[LANORIC_MAX_ADAPTERS][LANORIC_VLAN_TEXT_CHARS];
  uint32_t Count;
  int32_t Current;
} SimilarAdapters;
LANORIC_API int API_GetSimilarAndAvailableAdapters_W(SimilarAdapters* adapters);

/* ------------------------------------------------- VLAN creation, removal */
/* VLAN ids are 0 to 4094; a larger id is refused everywhere (nothing is
 * written, the call answers 0). Adapter indexes are AdapterTable indexes of
 * the last enumeration; an index outside it, a team entry or an entry
 * without a GUID is refused the same way. */
#define LANORIC_MAX_VLAN_ID 4094
/* Creates a VLAN above adapter `adapterIndex` with the device console (on
 * Windows XP through the VLAN protocol's configuration object). Always 0:
 * the VLAN list tells the outcome. Waits at most about a minute for the new
 * virtual adapter to appear; without it nothing more is changed. */
LANORIC_API int API_AddVlan(uint8_t adapterIndex, uint16_t vlanId);
/* Writes VlanID (and Test) into the driver key of the present adapter with
 * that instance GUID. 1, or 0 for a refused id. */
LANORIC_API int RegAddVlanID(LanoricGuid adapter, uint16_t vlanId);
/* Appends "{GUID},ID" to VIDTmp.txt in the current directory. 1, or 0 for a
 * refused id. */
LANORIC_API int RecordGuidAndVID(LanoricGuid adapter, uint16_t vlanId);
/* Reads up to `count` lines of VIDTmp.txt into the two arrays; lines
 * without a GUID and an id of 0 to 4094 give no entry. 1, or 0 for missing
 * arrays. */
LANORIC_API int ReadFileGuidAndVID(int count, LanoricGuid* adapters, uint16_t* vlanIds);
/* 1 when the XP VLAN protocol's configuration object took the request. */
LANORIC_API int AddVlan_XP(LanoricGuid physicalAdapter);
/* Removes the VLAN adapter `vlanIndex` from physical adapter
 * `physicalIndex`. 1, or 0 for refused indexes. */
LANORIC_API int API_DelVlan(int physicalIndex, int vlanIndex);
/* Give the VLAN adapter a new id (kept in VIDTmp.txt too) or a new MAC
 * address (six fields, the byte in the low 8 bits of each) and restart both
 * adapters. 1 (also when no present device is the VLAN adapter), 0 for
 * refused indexes, ids or a missing address. */
LANORIC_API int API_ModifyVID(int physicalIndex, int vlanIndex, uint16_t vlanId);
LANORIC_API int API_ModifyVlanMac(int physicalIndex, int vlanIndex, const uint16_t* mac);
/* The VLAN id of the current adapter: 1 and *vlanId when it is 0 to 4094;
 * 0 when there is no current adapter or device, no readable id or text that
 * is no number; 0 with *vlanId set (as 16 bits) for a number above 4094. */
LANORIC_API int API_GetVID(uint16_t* vlanId);
/* Deletes the XP VLAN driver's CustomID list. Always 1. */
LANORIC_API int API_VlanDelCustomID(void);
/* ---------------------------------------------------------- Green Ethernet */
/* The PHY's cable-length dependent power saving of the current adapter.
 * GetGFStatus: 0 = not active (also for a chip without the feature), 1 to 4
 * = active, the level by cable length, -1 = the adapter cannot be selected
 * or has no link. EnableGreenFeature: 1 = settings written, 0 = no link or a
 * 10 Mbit/s link. DisableGreenFeature: always 1. */
LANORIC_API int GetGFStatus(void);
LANORIC_API int EnableGreenFeature(void);
LANORIC_API int DisableGreenFeature(void);

/* ------------------------------------------------------ cable diagnostics */
/* The current adapter's cable, pair by pair: values[0..3] the status codes
 * of pairs A to D (0 = no fault; the other codes by PHY generation: 1 open,
 * 2 short, 3 short to another pair, 4 and 6 impedance mismatch), values[4..7]
 * their distances in metres (0 to 200; -1 = not measured on a 10 Mbit/s
 * link). With a link up every pair reports status 0 and the PHY's length
 * estimate. Entries that the chip's method does not measure keep what the
 * caller put there. 1 = measured, 0 = the adapter cannot be selected. */
LANORIC_API int API_GetCableStatus(int* values);
/* ------------------------------------------------- driver registry facts */
/* The facts of the current adapter's driver key, read through SetupAPI. Each
 * field is zero-terminated; a fact the driver key does not hold (or holds
 * longer than its field) leaves the field as the caller set it. SourceFile
 * is the first file of the [SourceDisksFiles] section of the INF that InfPath
 * names (the third on Windows XP and Server 2003): cleared whole when that
 * INF opens, empty when it gives no file, left alone when it does not open. */
#define LANORIC_DRIVER_INFO_CHARS 260
typedef struct DriverInfo {
  LanoricWChar DriverDesc[LANORIC_DRIVER_INFO_CHARS];
  LanoricWChar DriverVersion[LANORIC_DRIVER_INFO_CHARS];
  LanoricWChar ProviderName[LANORIC_DRIVER_INFO_CHARS];
  LanoricWChar DriverDate[LANORIC_DRIVER_INFO_CHARS];
  LanoricWChar InfPath[LANORIC_DRIVER_INFO_CHARS];
  LanoricWChar SourceFile[LANORIC_DRIVER_INFO_CHARS]; /* first driver file of the INF's [SourceDisksFiles] */
} DriverInfo;

typedef struct DriverInfoA {
  char DriverDesc[LANORIC_DRIVER_INFO_CHARS];
  char DriverVersion[LANORIC_DRIVER_INFO_CHARS];
  char ProviderName[LANORIC_DRIVER_INFO_CHARS];
  char DriverDate[LANORIC_DRIVER_INFO_CHARS];
  char InfPath[LANORIC_DRIVER_INFO_CHARS];
  char SourceFile[LANORIC_DRIVER_INFO_CHARS];
} DriverInfoA;

/* A registry key handed to the caller: an HKEY on Windows, which the caller
 * closes with RegCloseKey. */
typedef void* LanoricRegKey;

/* The buffers of API_GetDeviceInstanceID and API_GetComponentID hold
 * LANORIC_DRIVER_VALUE_CHARS (259) wide characters, 518 bytes; a value that
 * does not fit with its terminator is refused and nothing is written. */
#define LANORIC_DRIVER_VALUE_CHARS 259

/* All return 1 when the current adapter's device was found and the call did
 * its work, 0 otherwise (nothing selected, no matching device, a null
 * pointer, a value that cannot be read). */
LANORIC_API int API_GetDriverInfo_W(DriverInfo* info);
LANORIC_API int API_GetDriverInfo_A(DriverInfoA* info);
/* Opens the subkey `name` of the driver key, for writing (set value, create
 * subkey) when `writable` is non-zero, else for reading, and stores it in
 * *key. *key is written only when the call returns 1. */
LANORIC_API int API_GetRegHKey_W(LanoricRegKey* key, const LanoricWChar* name, int writable);
LANORIC_API int API_GetRegHKey_A(LanoricRegKey* key, const char* name, int writable);
LANORIC_API int API_GetDeviceInstanceID(LanoricWChar* id);
LANORIC_API int API_GetComponentID(LanoricWChar* id);
/* ------------------------------------------------------ driver installation */
/* Start the bind tool's install command for the protocol, VLAN or team
 * driver from the host program's folder; always 1 (check the driver
 * afterwards, e.g. with API_CheckProtDrvInst). */
LANORIC_API int API_InstallProtDrv(void);
LANORIC_API int API_InstallVLANDrv(void);
LANORIC_API int API_InstallTeamDrv(void);

/* ------------------------------------------------------------ power saving */
/* The saved states: one byte each for EEE, the green feature and RSS;
 * 0 = was present and not "1", 1 = was "1", 2 = absent. */
#define LANORIC_POWER_SAVING_STATES 3
/* `id` is a prefix of the devices' DeviceInstanceID (MatchingDeviceId before
 * Vista). 1, or 0 for a missing or empty id or a missing record. */
LANORIC_API int API_DisableSaveElectric(const LanoricWChar* id, uint8_t* saved);
LANORIC_API int API_RecoverySaveElectric(const LanoricWChar* id, const uint8_t* saved);

/* ------------------------------------------------------------------ digest */
/* The MD5 digest of *length bytes of `data` as 32 lower-case hexadecimal
 * characters and a terminator in `text` (33 units). 1, or 0 on failure. */
LANORIC_API int API_Encrypt2Hash(const uint8_t* data, const int* length, LanoricWChar* text);
/* ---------------------------------------------------------- protocol bindings */
/* The binding checks run the vendor's bind tool kwnbind.exe (found by the
 * ordinary program search) and exchange their work files with it in the
 * current directory: pt.txt, bsts.txt, ubndis.txt, bndis.txt, chkbndisf.txt,
 * newubnd.txt and newbind.txt. Each check finds the enabled bindings of its
 * adapters other than the ones that must stay and writes newubnd.txt (to
 * disable them) and newbind.txt (to enable them again). 1 = the lists were
 * made (or the files could not be opened), 0 = no adapter to check, or the
 * tool could not be run. A tool that has not exited after ten minutes is
 * ended and counts as not run. */
LANORIC_API int Chkbind_Ptl(void);
/* `adapterIds`: instance GUID strings with braces, each ended by a zero
 * character, the list by an empty string; at most 64 ids count, and a list
 * with an id longer than 255 characters is refused (0). */
LANORIC_API int ChkbindTeaming_Ptl(const LanoricWChar* adapterIds);
LANORIC_API int KwnChkbind_Ptl(void);
/* Check, then disable the bindings found; 0 when the tool could not be run. */
LANORIC_API int Unbind_Ptl(void);
LANORIC_API int UnbindTeaming_Ptl(const LanoricWChar* adapterIds);
LANORIC_API int KwnUnbind_Ptl(void);
/* Enables the bindings of newbind.txt again. */
LANORIC_API int bind_Ptl(void);

/* ------------------------------------------- network configuration interface */
/* GUIDs cross as LanoricGuid (above). */
/* The Hr* functions return an HRESULT and hand out COM objects of the
 * network configuration. On Windows they are the system's INetCfg and
 * INetCfgComponent (netcfgx.h): use them as such and release them, the
 * configuration object with HrReleaseINetCfg. On the simulated machine
 * (liblanoric.so) they are the machine's objects with the same interface
 * layout: a caller may call their methods through declarations of that
 * layout, or only pass them back to HrFindInstance and HrReleaseINetCfg and
 * release components through IUnknown::Release (the third entry of the
 * object's function table). */
LANORIC_API int32_t HrGetINetCfg(int writeLock, void** netCfg);
LANORIC_API int32_t HrReleaseINetCfg(int writeLockHeld, void* netCfg);
/* S_OK (0) and the component, S_FALSE (1) when no adapter has that instance
 * GUID, or the enumeration's error. */
LANORIC_API int32_t HrFindInstance(void* netCfg, const LanoricGuid* instanceGuid, void** component);
/* Enables (1) or disables (0) the binding paths in which `componentId` sits
 * directly above the adapter. 1 = the paths could be walked (also when none
 * matched), 0 = failure; 0 also on a thread that has COM running already. */
LANORIC_API int EnableBindings(unsigned enable, const LanoricGuid* adapterGuid, const LanoricWChar* componentId);
/* ----------------------------------------------- self-tests: EEPROM, registers,
 * interrupts, wake-up patterns */
/* 1 = pass, 0 = fail; both leave the tested word or register as they found
 * it, and touch nothing whose value they could not read first. */
LANORIC_API int API_EEPROMTest(void);
LANORIC_API int API_MacRegisterTest(void);
/* 1 = the PHY runs the RAM code release it must (or the chip needs none). */
LANORIC_API int CheckHwRamCodeVer(void);
/* The miniport's interrupt count: cleared (1 or 0), read (the count, or -1),
 * and counted after a software interrupt (the count, or -1). */
LANORIC_API int CleanISRCounter(void);
LANORIC_API int GetISRCounter(void);
LANORIC_API int SWISRTest(void);
/* The wake-up pattern memory: the test length in bytes (0 to 516, or -1), a
 * write and a read of `length` bytes (0 to 516; longer ones are refused
 * with 0 before anything is sent). */
#define LANORIC_WAKE_PATTERN_MAX_BYTES 516
LANORIC_API int WakeupPtnRwTestLen(void);
LANORIC_API int WakeupPtnWrite(const void* data, int length);
LANORIC_API int WakeupPtnRead(void* out, int length);
/* ------------------------------------------------ self-tests: loopback, PHY
 * loopback, DMA and FIFO, the interrupt test in loopback */
/* 1 = the frames came back (or every exchange was intact), 0 = otherwise or
 * no link. */
LANORIC_API int API_LoopbackTest(void);
LANORIC_API int API_PHYLoopbackTest(void);
LANORIC_API int API_SimpleMDILoopbackTest(void);
LANORIC_API int API_DMABlockTest(void);
LANORIC_API int API_FIFOTest(void);
/* 1 = an interrupt was counted in PHY loopback, 0 = none, failure or no link. */
LANORIC_API int CDMISRTest(void);
/* Sets the receive filter (NDIS packet-type bits): 1 or 0. */
LANORIC_API int API_SetPktFilterType(int filter);
/* ------------------------------------------- self-tests: MDI and external loopback */
/* MDILoopbackTestStart puts the PHY into its MDI loopback configuration,
 * MDILoopbackTestFinish takes it back. API_MDILoopbackTest runs one burst:
 * `speed` in Mbit/s (10, 100, 1000; 0 = the chip's default), `verbose`
 * prints the report, `macLoopbackOff` leaves MAC register 0x40 alone,
 * `dataCheck` has the driver check every frame's content. The result is a
 * mask: 0 = pass, 0x0002 a driver request failed, 0x0008 frames with wrong
 * content, 0x1000 the link runs at another speed (alone, no burst), 0x2000
 * the receive count, 0x4000 the transmit count is not the number of frames.
 * SetSendandRcvMode switches the driver's send and receive test modes off
 * (1 = both off, 0 = a request failed). API_eLoopbackTest: 1 = the test
 * frame came back intact through an external loopback plug. */
LANORIC_API void MDILoopbackTestStart(void);
LANORIC_API int API_MDILoopbackTest(int reserved, int speed, int verbose, int macLoopbackOff, int dataCheck);
LANORIC_API void MDILoopbackTestFinish(void);
LANORIC_API unsigned char SetSendandRcvMode(void);
LANORIC_API int API_eLoopbackTest(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* Layout checks: the records are shared with callers built by other
 * compilers. */
#ifdef __cplusplus
#define LANORIC_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define LANORIC_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L) || defined(__GNUC__)
LANORIC_STATIC_ASSERT(sizeof(LanoricWChar) == 2, "wide characters are UTF-16 units");
LANORIC_STATIC_ASSERT(sizeof(AdapterList) == 34312, "AdapterList size");
LANORIC_STATIC_ASSERT(offsetof(AdapterList, CurrentIndex) == 4, "AdapterList.CurrentIndex");
LANORIC_STATIC_ASSERT(offsetof(AdapterList, Description) == 8, "AdapterList.Description");
LANORIC_STATIC_ASSERT(offsetof(AdapterList, ParentIndex) == 33288, "AdapterList.ParentIndex");
LANORIC_STATIC_ASSERT(offsetof(AdapterList, EntryKind) == 33544, "AdapterList.EntryKind");
LANORIC_STATIC_ASSERT(offsetof(AdapterList, EntryFlags) == 33800, "AdapterList.EntryFlags");
LANORIC_STATIC_ASSERT(offsetof(AdapterList, IsPppoe) == 34056, "AdapterList.IsPppoe");
LANORIC_STATIC_ASSERT(sizeof(AdapterListA) == 17416, "AdapterListA size");
LANORIC_STATIC_ASSERT(offsetof(AdapterListA, CurrentIndex) == 4, "AdapterListA.CurrentIndex");
LANORIC_STATIC_ASSERT(offsetof(AdapterListA, Description) == 8, "AdapterListA.Description");
LANORIC_STATIC_ASSERT(offsetof(AdapterListA, ParentIndex) == 16648, "AdapterListA.ParentIndex");
LANORIC_STATIC_ASSERT(offsetof(AdapterListA, EntryKind) == 16904, "AdapterListA.EntryKind");
LANORIC_STATIC_ASSERT(offsetof(AdapterListA, EntryFlags) == 17160, "AdapterListA.EntryFlags");
LANORIC_STATIC_ASSERT(sizeof(RegisterRequest) == 12, "RegisterRequest size");
LANORIC_STATIC_ASSERT(offsetof(RegisterRequest, Width) == 4, "RegisterRequest.Width");
LANORIC_STATIC_ASSERT(offsetof(RegisterRequest, Value) == 8, "RegisterRequest.Value");
LANORIC_STATIC_ASSERT(sizeof(DirectRegisterBlock) == 70, "DirectRegisterBlock size");
LANORIC_STATIC_ASSERT(offsetof(DirectRegisterBlock, Word2) == 2, "DirectRegisterBlock.Word2");
LANORIC_STATIC_ASSERT(offsetof(DirectRegisterBlock, Byte4) == 4, "DirectRegisterBlock.Byte4");
LANORIC_STATIC_ASSERT(offsetof(DirectRegisterBlock, Byte5) == 5, "DirectRegisterBlock.Byte5");
LANORIC_STATIC_ASSERT(offsetof(DirectRegisterBlock, Data) == 6, "DirectRegisterBlock.Data");
LANORIC_STATIC_ASSERT(sizeof(EeeStatus) == 18, "EeeStatus size");
LANORIC_STATIC_ASSERT(offsetof(EeeStatus, WakeErrorCount) == 12, "EeeStatus.WakeErrorCount");
LANORIC_STATIC_ASSERT(offsetof(EeeStatus, PartnerEee100) == 16, "EeeStatus.PartnerEee100");
LANORIC_STATIC_ASSERT(sizeof(NetworkAddressRecord) == 12, "NetworkAddressRecord size");
LANORIC_STATIC_ASSERT(sizeof(VlanListEntry) == 1060, "VlanListEntry size");
LANORIC_STATIC_ASSERT(offsetof(VlanListEntry, Description) == 520, "VlanListEntry.Description");
LANORIC_STATIC_ASSERT(offsetof(VlanListEntry, Guid) == 1040, "VlanListEntry.Guid");
LANORIC_STATIC_ASSERT(offsetof(VlanListEntry, VlanId) == 1056, "VlanListEntry.VlanId");
LANORIC_STATIC_ASSERT(offsetof(VlanListEntry, Started) == 1058, "VlanListEntry.Started");
LANORIC_STATIC_ASSERT(offsetof(VlanList, Count) == sizeof(void*), "VlanList.Count");
LANORIC_STATIC_ASSERT(sizeof(SimilarAdapters) == 66568, "SimilarAdapters size");
LANORIC_STATIC_ASSERT(offsetof(SimilarAdapters, InstanceId) == 33280, "SimilarAdapters.InstanceId");
LANORIC_STATIC_ASSERT(offsetof(SimilarAdapters, Count) == 66560, "SimilarAdapters.Count");
LANORIC_STATIC_ASSERT(offsetof(SimilarAdapters, Current) == 66564, "SimilarAdapters.Current");
LANORIC_STATIC_ASSERT(sizeof(AdapterInfo) == 44, "AdapterInfo size");
LANORIC_STATIC_ASSERT(offsetof(AdapterInfo, AdapterClass) == 8, "AdapterInfo.AdapterClass");
LANORIC_STATIC_ASSERT(offsetof(AdapterInfo, Values) == 12, "AdapterInfo.Values");
LANORIC_STATIC_ASSERT(offsetof(AdapterInfo, VendorId) == 32, "AdapterInfo.VendorId");
LANORIC_STATIC_ASSERT(offsetof(AdapterInfo, DeviceId) == 34, "AdapterInfo.DeviceId");
LANORIC_STATIC_ASSERT(offsetof(AdapterInfo, SubsystemVendorId) == 36, "AdapterInfo.SubsystemVendorId");
LANORIC_STATIC_ASSERT(offsetof(AdapterInfo, SubsystemId) == 38, "AdapterInfo.SubsystemId");
LANORIC_STATIC_ASSERT(offsetof(AdapterInfo, Extra) == 40, "AdapterInfo.Extra");
LANORIC_STATIC_ASSERT(sizeof(StatisticsRecord) == LANORIC_STATISTICS_BYTES, "StatisticsRecord size");
LANORIC_STATIC_ASSERT(offsetof(StatisticsRecord, SupportedStatistics) == 4, "StatisticsRecord.SupportedStatistics");
LANORIC_STATIC_ASSERT(offsetof(StatisticsRecord, InOctets) == 24, "StatisticsRecord.InOctets");
LANORIC_STATIC_ASSERT(offsetof(StatisticsRecord, OutOctets) == 56, "StatisticsRecord.OutOctets");
LANORIC_STATIC_ASSERT(offsetof(StatisticsRecord, OutBroadcastOctets) == 144, "StatisticsRecord.OutBroadcastOctets");
LANORIC_STATIC_ASSERT(sizeof(DriverInfo) == 3120, "DriverInfo size");
LANORIC_STATIC_ASSERT(offsetof(DriverInfo, DriverVersion) == 520, "DriverInfo.DriverVersion");
LANORIC_STATIC_ASSERT(offsetof(DriverInfo, ProviderName) == 1040, "DriverInfo.ProviderName");
LANORIC_STATIC_ASSERT(offsetof(DriverInfo, DriverDate) == 1560, "DriverInfo.DriverDate");
LANORIC_STATIC_ASSERT(offsetof(DriverInfo, InfPath) == 2080, "DriverInfo.InfPath");
LANORIC_STATIC_ASSERT(offsetof(DriverInfo, SourceFile) == 2600, "DriverInfo.SourceFile");
LANORIC_STATIC_ASSERT(sizeof(DriverInfoA) == 1560, "DriverInfoA size");
LANORIC_STATIC_ASSERT(offsetof(DriverInfoA, DriverVersion) == 260, "DriverInfoA.DriverVersion");
LANORIC_STATIC_ASSERT(offsetof(DriverInfoA, ProviderName) == 520, "DriverInfoA.ProviderName");
LANORIC_STATIC_ASSERT(offsetof(DriverInfoA, DriverDate) == 780, "DriverInfoA.DriverDate");
LANORIC_STATIC_ASSERT(offsetof(DriverInfoA, InfPath) == 1040, "DriverInfoA.InfPath");
LANORIC_STATIC_ASSERT(offsetof(DriverInfoA, SourceFile) == 1300, "DriverInfoA.SourceFile");
LANORIC_STATIC_ASSERT(sizeof(LanoricGuid) == 16, "LanoricGuid size");
LANORIC_STATIC_ASSERT(offsetof(LanoricGuid, Data2) == 4, "LanoricGuid.Data2");
LANORIC_STATIC_ASSERT(offsetof(LanoricGuid, Data3) == 6, "LanoricGuid.Data3");
LANORIC_STATIC_ASSERT(offsetof(LanoricGuid, Data4) == 8, "LanoricGuid.Data4");
#endif

#endif /* LANORIC_H */
