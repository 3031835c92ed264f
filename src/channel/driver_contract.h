// What the library and the vendor's drivers agree on: the protocol driver's
// control codes, the binding record, the OIDs answered by the miniport and the
// diagnostic-enable signature. Shared by the library and the device model, so
// it holds only freestanding constants.
#pragma once

#include <stdint.h>

namespace driver_contract {

// Protocol driver control codes.
inline constexpr uint32_t kIoctlOpenAdapter = 0x12C800;
inline constexpr uint32_t kIoctlQueryOid = 0x12C804;
inline constexpr uint32_t kIoctlQueryBinding = 0x12C80C;
inline constexpr uint32_t kIoctlWaitForBindings = 0x12C810;
inline constexpr uint32_t kIoctlSetOid = 0x12C814;

// NDIS global-statistics query on a miniport's own device object.
inline constexpr uint32_t kIoctlNdisQueryGlobalStats = 0x170002;

// Query-binding request and answer.
inline constexpr uint32_t kQueryBindingInputBytes = 20;
inline constexpr uint32_t kQueryBindingOutputBytes = 2048;
inline constexpr uint32_t kBindingIndexOffset = 0;
inline constexpr uint32_t kBindingDeviceNameOffsetField = 4;
inline constexpr uint32_t kBindingDeviceNameLengthField = 8;
inline constexpr uint32_t kBindingDescriptionOffsetField = 12;
inline constexpr uint32_t kBindingDescriptionLengthField = 16;
inline constexpr uint32_t kBindingRecordHeaderBytes = 20;

// OidRequest header: the OID, then (Vista and later) a port number.
inline constexpr uint32_t kOidRequestHeaderVista = 8;
inline constexpr uint32_t kOidRequestHeaderLegacy = 4;
// Spare bytes after the data of a query request (Vista and later); a set
// carries four.
inline constexpr uint32_t kOidQuerySpareVista = 8;
inline constexpr uint32_t kOidSetSpareVista = 4;
inline constexpr uint32_t kOidSpareLegacy = 4;

// Standard NDIS OIDs.
inline constexpr uint32_t OID_GEN_HARDWARE_STATUS = 0x00010102;
inline constexpr uint32_t OID_GEN_MEDIA_CONNECT_STATUS = 0x00010114;
inline constexpr uint32_t OID_GEN_STATISTICS = 0x00020106;
inline constexpr uint32_t OID_802_3_CURRENT_ADDRESS = 0x01010102;
inline constexpr uint32_t OID_802_3_XMIT_ONE_COLLISION = 0x01020102;

// The NDIS statistics record answered for OID_GEN_STATISTICS.
inline constexpr uint32_t kNdisStatisticsRecordBytes = 152;
inline constexpr uint32_t kNdisStatisticsQueryDataBytes = 160;
inline constexpr uint32_t kNdisStatisticsInOctetsOffset = 24;
inline constexpr uint32_t kNdisStatisticsOutOctetsOffset = 56;

// Vendor OIDs.
inline constexpr uint32_t kOidDiagEnablePcie = 0xFF4A1006;
inline constexpr uint32_t kOidDiagEnableUsb = 0xFF4A2001;
inline constexpr uint32_t kOidOctetsSent = 0xFF4A5001;
inline constexpr uint32_t kOidOctetsReceived = 0xFF4A5002;
// Register access: MAC registers, PCI configuration space, the extended
// registers and the miniport's register block.
inline constexpr uint32_t kOidReadPciConfig = 0xFF4A1001;
inline constexpr uint32_t kOidReadMacRegisterPcie = 0xFF4A400A;
inline constexpr uint32_t kOidWriteMacRegisterPcie = 0xFF4A4005;
inline constexpr uint32_t kOidReadMacRegisterUsb = 0xFF4A2003;
inline constexpr uint32_t kOidWriteMacRegisterUsb = 0xFF4A2002;
inline constexpr uint32_t kOidReadUsbRegister = 0xFF4A2014;
inline constexpr uint32_t kOidWriteUsbRegister = 0xFF4A2013;
inline constexpr uint32_t kOidDirectReadUsb = 0xFF4A2016;
inline constexpr uint32_t kOidDirectWriteUsb = 0xFF4A2015;
inline constexpr uint32_t kOidWritePciConfig = 0xFF4A4007;
inline constexpr uint32_t kOidWriteExtRegister = 0xFF4A401D;
inline constexpr uint32_t kOidReadInternalRegisters = 0xFF4A4019;
inline constexpr uint32_t kOidPhyReadPcie = 0xFF4A400E;
inline constexpr uint32_t kOidPhyReadUsb = 0xFF4A200B;
inline constexpr uint32_t kOidPhyWritePcie = 0xFF4A400D;
inline constexpr uint32_t kOidPhyWriteUsb = 0xFF4A200A;
inline constexpr uint32_t kOidPhyReadPaged = 0xFF4A4009;
inline constexpr uint32_t kOidPhyWritePaged = 0xFF4A4003;
inline constexpr uint32_t OID_GEN_LINK_SPEED = 0x00010107;

// The MAC register request: u16 offset, u16 width, u32 value.
inline constexpr uint32_t kMacRegisterRequestBytes = 8;
inline constexpr uint32_t kMacRegisterValueOffset = 4;
inline constexpr uint32_t kPciConfigBytes = 256;
// The extended-register write: u16 address, u32 value at byte 2.
inline constexpr uint32_t kExtRegisterWriteBytes = 6;
// The direct register block: two u16 and two bytes of parameters, 64 data bytes.
inline constexpr uint32_t kDirectRegisterBlockBytes = 70;
inline constexpr uint32_t kDirectRegisterDataOffset = 6;
inline constexpr uint32_t kDirectRegisterDataBytes = 64;
inline constexpr uint32_t kInternalRegisterBlockBytes = 456;
// The PHY request: u16 page, u16 register, u16 value.
inline constexpr uint32_t kPhyRequestBytes = 6;
// EEPROM words: the Vista-and-later requests (1040-byte OidRequest, sent as
// queries) and the earlier ones (a query and a set of 4 data bytes).
inline constexpr uint32_t kOidEepromReadVista = 0xFF4A4020;
inline constexpr uint32_t kOidEepromWriteVista = 0xFF4A4021;
inline constexpr uint32_t kOidEepromReadLegacy = 0xFF4A5055;
inline constexpr uint32_t kOidEepromWriteLegacy = 0xFF4A5054;
inline constexpr uint32_t kEepromVistaRequestBytes = 1040;
inline constexpr uint32_t kEepromVistaAddressOffset = 8;  // in the whole request
inline constexpr uint32_t kEepromVistaValueOffset = 10;
inline constexpr uint32_t kEepromVistaDiagEnableBytes = 16;
inline constexpr uint32_t kEepromLegacyDataBytes = 4;
// The register requests above under the names the EEPROM probe uses.
inline constexpr uint32_t kOidMacRegisterReadPcie = kOidReadMacRegisterPcie;
inline constexpr uint32_t kOidMacRegisterWritePcie = kOidWriteMacRegisterPcie;
inline constexpr uint32_t kOidMacRegisterReadUsb = kOidReadMacRegisterUsb;
inline constexpr uint32_t kOidMacRegisterWriteUsb = kOidWriteMacRegisterUsb;
inline constexpr uint32_t kOidPciConfigSpace = kOidReadPciConfig;
inline constexpr uint32_t kPciConfigSpaceBytes = kPciConfigBytes;
// USB adapter operations.
inline constexpr uint32_t kOidUsbEnterPgMode = 0xFF4A2004;
inline constexpr uint32_t kOidUsbLeavePgMode = 0xFF4A2005;
inline constexpr uint32_t kOidUsbFirmwareInfo = 0xFF4A2008;
inline constexpr uint32_t kOidUsbFlashRecord = 0xFF4A2009;
inline constexpr uint32_t kOidUsbBcdDevice = 0xFF4A2017;
inline constexpr uint32_t kUsbFirmwareInfoBytes = 24;
inline constexpr uint32_t kUsbFlashRecordBytes = 74;
inline constexpr uint32_t kUsbModeRequestBytes = 4;
inline constexpr uint32_t kUsbBcdDeviceBytes = 4;

// Link control and adapter identity.
inline constexpr uint32_t OID_GEN_LINK_STATE = 0x00010207;
inline constexpr uint32_t kNdisLinkStateBytes = 40;        // NDIS_LINK_STATE
inline constexpr uint32_t kNdisLinkStateDuplexOffset = 8;  // MediaDuplexState
inline constexpr uint32_t kOidRestartAutoneg = 0xFF4A4006;
inline constexpr uint32_t kOidPhyDiagStart = 0xFF4A400B;
inline constexpr uint32_t kOidPhyDiagEnd = 0xFF4A400C;
inline constexpr uint32_t kOidAdapterIdentity = 0xFF4A4001;
// The identity record: five 32-bit values, the four PCI ids, one byte.
inline constexpr uint32_t kAdapterIdentityBytes = 40;
inline constexpr uint32_t kIdentityValuesOffset = 0;
inline constexpr uint32_t kIdentityValueCount = 5;
inline constexpr uint32_t kIdentityVendorOffset = 20;
inline constexpr uint32_t kIdentityDeviceOffset = 24;
inline constexpr uint32_t kIdentitySubsystemVendorOffset = 28;
inline constexpr uint32_t kIdentitySubsystemOffset = 32;
inline constexpr uint32_t kIdentityByteOffset = 36;
// NDIS_MEDIA_STATE of OID_GEN_MEDIA_CONNECT_STATUS.
inline constexpr uint32_t kMediaStateConnected = 0;
inline constexpr uint32_t kMediaStateDisconnected = 1;
// Hardware self-tests: the driver's EEPROM test, its interrupt counter, the
// wake-up pattern memory and the loopback test requests.
inline constexpr uint32_t kOidEepromSelfTest = 0xFF4A1003;
inline constexpr uint32_t kEepromSelfTestBytes = 12;  // the first u32 answers 1 for a pass
inline constexpr uint32_t kOidClearIsrCounter = 0xFF4A4010;
inline constexpr uint32_t kOidReadIsrCounter = 0xFF4A4011;
inline constexpr uint32_t kIsrCounterBytes = 4;
inline constexpr uint32_t kOidWakePatternTestLength = 0xFF4A4012;
inline constexpr uint32_t kOidWakePatternWrite = 0xFF4A4013;
inline constexpr uint32_t kOidWakePatternRead = 0xFF4A4014;
inline constexpr uint32_t kWakePatternMaxBytes = 516;  // data bytes a wake-up pattern request carries at most

inline constexpr uint32_t kVendorOidMask = 0xFF000000u;
inline constexpr uint32_t kVendorOidPrefix = 0xFF000000u;

// The value the diagnostic-enable request carries unless the machine's
// settings name another one.
inline constexpr uint32_t kDefaultDiagEnableSignature = 0x4E524C44u;

// DeviceKind values.
inline constexpr int32_t kDeviceKindUnknown = 0;
inline constexpr int32_t kDeviceKindPciExpress = 1;
inline constexpr int32_t kDeviceKindUsb = 2;

// ------------------------------------------------------------ frame path
// The receive filter of the miniport (NDIS_PACKET_TYPE_* bits).
inline constexpr uint32_t OID_GEN_CURRENT_PACKET_FILTER = 0x0001010E;
inline constexpr uint32_t kPacketFilterDirected = 0x01;
inline constexpr uint32_t kPacketFilterMulticast = 0x02;
inline constexpr uint32_t kPacketFilterAllMulticast = 0x04;
inline constexpr uint32_t kPacketFilterBroadcast = 0x08;
inline constexpr uint32_t kPacketFilterPromiscuous = 0x20;
// The vendor request sent before a short test frame (answer not used).
inline constexpr uint32_t kOidTestFramePrepare = 0xFF4A400B;

// ------------------------------------------------- loopback self-tests
// The driver's loopback test: the start answers a session word, the end
// takes it and answers the count of frames that came back.
inline constexpr uint32_t kOidLoopbackTestPrepare = 0xFF4A1001;  // 256 bytes, answer not used
inline constexpr uint32_t kLoopbackTestPrepareBytes = 256;
inline constexpr uint32_t kOidLoopbackCountStart = 0xFF4A1004;
inline constexpr uint32_t kOidLoopbackCountEnd = 0xFF4A1005;
inline constexpr uint32_t kLoopbackCountBytes = 4;
// The end of PHY diagnostic mode and the restart of auto-negotiation
// (above) close the loopback tests: 4 bytes each, answers not used.
inline constexpr uint32_t kPhyDiagRequestBytes = 4;
// ------------------------------------------------------ hardware test mode
// The miniport's fast-send burst: a send buffer loaded frame by frame, sent
// through the loop when a 3-byte start write arrives on the protocol handle
// while send mode is on, and a receive mode that checks what comes back.
inline constexpr uint32_t kOidHwTestSetSendMode = 0xFF4A3000;     // set, u32: 1 on, 0 off
inline constexpr uint32_t kOidHwTestClearSendBuffer = 0xFF4A3001; // set, u32 1
inline constexpr uint32_t kOidHwTestAddSendFrame = 0xFF4A3002;    // set, one whole frame
inline constexpr uint32_t kOidHwTestSetReceiveMode = 0xFF4A3003;  // set, {1, expected} or {0}
inline constexpr uint32_t kOidHwTestClearReceiveCount = 0xFF4A3004;  // set, u32 1
inline constexpr uint32_t kOidHwTestReceiveErrorCount = 0xFF4A3005;  // query, u32
inline constexpr uint32_t kHwTestReceiveErrorQueryMark = 0x12345678u;
inline constexpr uint8_t kHwTestBurstStart[3] = {0x01, 0x02, 0x03};
// Frames the send buffer holds at most.
inline constexpr uint32_t kHwTestMaxFrames = 5000;
// The standard counters the burst is judged by (64-bit answers).
inline constexpr uint32_t OID_GEN_XMIT_OK = 0x00020101;
inline constexpr uint32_t OID_GEN_RCV_OK = 0x00020102;
inline constexpr uint32_t OID_GEN_RCV_ERROR = 0x00020104;
inline constexpr uint32_t OID_GEN_RCV_NO_BUFFER = 0x00020105;
inline constexpr uint32_t OID_GEN_DIRECTED_BYTES_XMIT = 0x00020201;
inline constexpr uint32_t OID_GEN_DIRECTED_BYTES_RCV = 0x00020207;
inline constexpr uint32_t OID_GEN_RCV_CRC_ERROR = 0x0002020D;

}  // namespace driver_contract
