// The exports that reach the drivers, end to end: each on its main path and
// a failure path, against the built-in default machine. Written against the
// public header alone, so that the same checks run on the simulated machine
// and under Wine against the kernel-mode build of the device model.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "channel/driver_contract.h"
#include "endtoend/end_to_end_fixture.h"
#include "sim/nic/device_model.h"

namespace end_to_end {
namespace {

namespace dc = driver_contract;

// Goes into an output count before a call that should be refused. A real count such as 6 could not
// be mistaken for it, so finding it afterwards shows that the call left the variable alone.
constexpr uint32_t kSentinelError = 0xdeadbeef;
constexpr uint8_t kSentinelByte = 0xCD;
// All bits set, the same value as Win32's INVALID_HANDLE_VALUE, spelled out so that the Linux
// build can compare against it too. It is const and not constexpr because a reinterpret_cast is
// not allowed in a constant expression.
void* const kInvalidHandle = reinterpret_cast<void*>(~uintptr_t{0});

const LanoricWChar kRevAGuid[] = END_TO_END_TEXT("{3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D101}");
constexpr uint8_t kRevAMac[6] = {0x00, 0xE0, 0x4C, 0x68, 0x01, 0xA1};
constexpr uint8_t kRevBMac[6] = {0x00, 0xE0, 0x4C, 0x68, 0x02, 0xB2};
// Indexed by slot, so the order must match the order in which the default machine lists its
// adapters.
const std::u16string kDescriptions[kAdapters] = {
    u"Norvane PCIe GbE Family Controller", u"Norvane PCIe 2.5GbE Family Controller",
    u"Norvane USB GbE Family Controller", u"Norvane Teaming Virtual Adapter", u"Norvane VLAN Virtual Adapter"};

// Copies units up to the terminating zero into char16_t, so that one set of u"" literals serves
// both builds, whatever the header's character type is. There is no length limit: the input must
// be terminated.
std::u16string Text(const LanoricWChar* units) {
  std::u16string text;
  while (*units != 0) text.push_back(static_cast<char16_t>(*units++));
  return text;
}

// Walks the channel through closed, open and closed again. The plug state and the protocol handle
// must change together at each step, and closing must bring back the invalid handle instead of
// leaving the old one visible.
TEST_F(EndToEnd, OpenCloseAndTheProtocolHandle) {
  Start();
  EXPECT_EQ(API_IsPlug(), 0);
  EXPECT_EQ(GetProtocolHandle(), kInvalidHandle);
  ASSERT_EQ(API_Open(), 1);
  EXPECT_NE(GetProtocolHandle(), kInvalidHandle);
  EXPECT_EQ(API_IsPlug(), 1);
  EXPECT_EQ(API_Close(), 1);
  EXPECT_EQ(GetProtocolHandle(), kInvalidHandle);
  EXPECT_EQ(API_IsPlug(), 0);
}

TEST_F(EndToEnd, GetOidReturnsTheAnswerAndLeavesTheBufferWhenRefused) {
  StartAndSelect(kRevA);
  uint8_t mac[6] = {};
  uint32_t returned = kSentinelError;
  ASSERT_EQ(API_GetOID(dc::OID_802_3_CURRENT_ADDRESS, mac, sizeof mac, &returned), 1);
  EXPECT_EQ(std::memcmp(mac, kRevAMac, 6), 0);
  EXPECT_EQ(returned, 6u);

  // Unbound: a fresh channel has not opened an adapter.
  API_Close();
  ASSERT_EQ(API_Open(), 1);
  // Both outputs still hold the good answer from the first query, which would hide a stray write.
  // They are refilled so that the refused query can be shown to touch neither.
  std::memset(mac, kSentinelByte, sizeof mac);
  returned = kSentinelError;
  EXPECT_EQ(API_GetOID(dc::OID_802_3_CURRENT_ADDRESS, mac, sizeof mac, &returned), 0);
  EXPECT_EQ(mac[0], kSentinelByte);
  EXPECT_EQ(returned, kSentinelError);
}

// The same OID and the same four zero bytes go to both miniports, so the adapter alone decides the
// result. Each StartAndSelect restarts the machine and resets the library, so nothing from the USB
// half carries over.
TEST_F(EndToEnd, SetOidIsTakenByTheMiniportThatKnowsTheOid) {
  StartAndSelect(kUsb);
  const uint8_t zero[4] = {};
  EXPECT_EQ(API_SetOID(dc::kOidUsbEnterPgMode, zero, sizeof zero), 1);
  StartAndSelect(kRevA);
  EXPECT_EQ(API_SetOID(dc::kOidUsbEnterPgMode, zero, sizeof zero), 0);
}

TEST_F(EndToEnd, UsbAdaptersAnswerTheUsbHandshakeOnly) {
  StartAndSelect(kUsb);
  EXPECT_EQ(IsUsbDevice(), 1);
  EXPECT_EQ(API_EnableKWNDiag(), 1);
  StartAndSelect(kRevA);
  EXPECT_EQ(IsUsbDevice(), 0);
  EXPECT_EQ(API_EnableKWNDiag(), 1);
  // An edit takes effect at the next start, not on the running machine. Edits also stay set for
  // the rest of the test, so later starts in the same test inherit them.
  edits.refuseDiagnostics = true;
  StartAndSelect(kRevA);
  EXPECT_EQ(API_EnableKWNDiag(), 0);
}

TEST_F(EndToEnd, MiniportCheckCountsTheBindingsTheDriverHas) {
  Start();
  EXPECT_EQ(API_CheckMiniportDrvInst(), 1);
  // The check was made without API_Open, and it must not leave a channel open behind it.
  EXPECT_EQ(API_IsPlug(), 0);
  edits.unbindAll = true;
  Start();
  EXPECT_EQ(API_CheckMiniportDrvInst(), 0);
}

TEST_F(EndToEnd, AdapterListsCarryTheDriversBindings) {
  Start();
  auto wide = std::make_unique<AdapterList>();
  ASSERT_EQ(API_Open(), 1);
  ASSERT_EQ(API_GetAdapterList_W(wide.get()), 1);
  // Asserted, not merely expected: the loop below reads a description for each of the kAdapters
  // slots, and those entries mean nothing if fewer were listed.
  ASSERT_EQ(wide->AdapterCount, static_cast<uint32_t>(kAdapters));
  for (int i = 0; i < kAdapters; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Text(wide->Description[i]), kDescriptions[i]);
    EXPECT_EQ(API_CheckPPPoeAdapt(wide.get(), i), 0);  // Wine's IP helper lists no dial-up connection
  }
  auto narrow = std::make_unique<AdapterListA>();
  ASSERT_EQ(API_GetAdapterList_A(narrow.get()), 1);
  ASSERT_EQ(narrow->AdapterCount, static_cast<uint32_t>(kAdapters));
  // The 8-bit form keeps the adapter table's line end.
  EXPECT_STREQ(narrow->Description[kRevB], "Norvane PCIe 2.5GbE Family Controller\n");

  // Without a channel the binding walk fails, and so does the listing.
  API_Close();
  EXPECT_EQ(API_GetAdapterList_W(wide.get()), 0);
  EXPECT_EQ(API_GetAdapterList_A(narrow.get()), 0);

  // A machine whose adapters are not bound to the protocol lists none.
  edits.unbindAll = true;
  Start();
  ASSERT_EQ(API_Open(), 1);
  ASSERT_EQ(API_GetAdapterList_W(wide.get()), 1);
  // An empty list is still a success: the call answers 1 with a count of 0, whereas the closed
  // channel above made it answer 0.
  EXPECT_EQ(wide->AdapterCount, 0u);
  ASSERT_EQ(API_GetAdapterList_A(narrow.get()), 1);
  EXPECT_EQ(narrow->AdapterCount, 0u);
}

// Each successful selection is followed by a query for the current MAC address, because a result
// of 1 alone would not show which adapter was bound. The selections alternate rev-b, rev-a, rev-b,
// so one that changed nothing would be caught by the address of the previous adapter.
TEST_F(EndToEnd, SelectionByIndexGuidAndMac) {
  Start();
  auto list = std::make_unique<AdapterList>();
  ASSERT_EQ(API_Open(), 1);
  ASSERT_EQ(API_GetAdapterList_W(list.get()), 1);
  ASSERT_EQ(API_SetCurrAdaptIdx(kRevB), 1);
  uint8_t mac[6] = {};
  uint32_t returned = 0;
  ASSERT_EQ(API_GetOID(dc::OID_802_3_CURRENT_ADDRESS, mac, sizeof mac, &returned), 1);
  EXPECT_EQ(std::memcmp(mac, kRevBMac, 6), 0);
  // Slots run from 0 to 4, so kAdapters, which is 5, is the first index past the list.
  EXPECT_EQ(API_SetCurrAdaptIdx(kAdapters), 0);  // an empty slot binds nothing

  ASSERT_EQ(API_SetCurrAdaptbyGuid(kRevAGuid), 1);
  ASSERT_EQ(API_GetOID(dc::OID_802_3_CURRENT_ADDRESS, mac, sizeof mac, &returned), 1);
  EXPECT_EQ(std::memcmp(mac, kRevAMac, 6), 0);
  EXPECT_EQ(API_SetCurrAdaptbyGuid(END_TO_END_TEXT("{00000000-0000-0000-0000-000000000000}")), 0);

  ASSERT_EQ(API_QXSetIndex("00:e0:4c:68:02:b2"), 1);
  ASSERT_EQ(API_GetOID(dc::OID_802_3_CURRENT_ADDRESS, mac, sizeof mac, &returned), 1);
  EXPECT_EQ(std::memcmp(mac, kRevBMac, 6), 0);
  EXPECT_EQ(API_QXSetIndex("00:11:22:33:44:55"), 0);
}

TEST_F(EndToEnd, PresenceChecksFollowTheCard) {
  StartAndSelect(kRevA);
  EXPECT_EQ(API_IsCurrAdapterAlive(), 1);
  // Taken just before the call, since the count runs from the machine's start. The presence check
  // must sleep at least one millisecond of the library's clock.
  const uint64_t slept = SleptMs();
  EXPECT_EQ(API_CheckCardPresent(), 1);
  EXPECT_GT(SleptMs(), slept);

  edits.absentAdapter = kRevA;
  Start();
  auto list = std::make_unique<AdapterList>();
  ASSERT_EQ(API_Open(), 1);
  ASSERT_EQ(API_GetAdapterList_W(list.get()), 1);
  // The result is left unchecked on purpose of scope: what matters here is that both presence
  // checks below answer 0 for the removed card.
  API_SetCurrAdaptIdx(kRevA);
  EXPECT_EQ(API_IsCurrAdapterAlive(), 0);
  EXPECT_EQ(API_CheckCardPresent(), 0);
}

TEST_F(EndToEnd, MacRegistersReadBackWhatWasWritten) {
  StartAndSelect(kRevA);
  RegisterRequest r{0x08, 4, 0x12345678u};
  ASSERT_EQ(API_WriteRegister(&r), 1);
  // Cleared so that the expected value can only come from the register, not from the request that
  // was just written.
  r.Value = 0;
  ASSERT_EQ(API_ReadRegister(&r), 1);
  EXPECT_EQ(r.Value, 0x12345678u);
  // Two bytes go out and come back low byte first: 0xBEEF is read as 0xEF, then 0xBE. The third
  // byte keeps its sentinel, which shows that a read of width 2 stores no more than two bytes. A
  // width of 3 is refused.
  const uint16_t half = 0xBEEF;
  ASSERT_EQ(WriteMacReg(0x0C, 2, &half), 1);
  uint8_t bytes[4] = {kSentinelByte, kSentinelByte, kSentinelByte, kSentinelByte};
  ASSERT_EQ(GetMacReg(0x0C, 2, bytes), 1);
  EXPECT_EQ(bytes[0], 0xEF);
  EXPECT_EQ(bytes[1], 0xBE);
  EXPECT_EQ(bytes[2], kSentinelByte);
  EXPECT_EQ(WriteMacReg(0x0C, 3, &half), 0);
  // The chip version register tells rev-a from rev-b.
  EXPECT_EQ(GetChipType(), 5);

  edits.refuseDiagnostics = true;
  StartAndSelect(kRevA);
  // A new pattern, different from what the register was given earlier, so a failed read that still
  // stored something would show.
  r.Value = 0xA5A5A5A5u;
  EXPECT_EQ(API_ReadRegister(&r), 0);
  EXPECT_EQ(r.Value, 0xA5A5A5A5u);
  EXPECT_EQ(API_WriteRegister(&r), 0);
  EXPECT_EQ(GetMacReg(0x08, 4, bytes), 0);
  EXPECT_EQ(GetChipType(), 0);
}

TEST_F(EndToEnd, PciConfigurationSpace) {
  StartAndSelect(kRevA);
  uint8_t space[256];
  std::memset(space, kSentinelByte, sizeof space);
  ASSERT_EQ(GetPciConfigSpace(space), 1);
  const nic::ChipVariant* chip = nic::FindChipVariant("rev-a");
  ASSERT_NE(chip, nullptr);
  // The identifiers are little-endian 16-bit fields: bytes 0x34, 0x12 would make 0x1234. The shift
  // binds tighter than the OR, so no parentheses are needed. The expected values come from the
  // model's own chip table.
  EXPECT_EQ(space[0] | space[1] << 8, chip->pciVendorId);
  EXPECT_EQ(space[2] | space[3] << 8, chip->pciDeviceId);
  EXPECT_EQ(WritePciConfigSpace(0x50, 2, 0x0043), 1);

  edits.absentAdapter = kRevA;
  // With the card removed the selection itself is expected to fail, hence the 0. The calls below
  // then run without a usable adapter.
  StartAndSelect(kRevA, 0);
  std::memset(space, kSentinelByte, sizeof space);
  EXPECT_EQ(GetPciConfigSpace(space), 0);
  EXPECT_EQ(space[0], kSentinelByte);
  EXPECT_EQ(WritePciConfigSpace(0x50, 2, 0x0043), 0);
}

TEST_F(EndToEnd, ExtendedAndOcpRegisterWindows) {
  StartAndSelect(kRevB);
  ASSERT_EQ(WriteExtMacReg(0x1B0, 0x1234), 1);
  EXPECT_EQ(ReadExtMacReg(0x1B0) & 0xFFFFu, 0x1234u);
  // rev-b is a chip of the low-two-bits LPI form.
  ASSERT_EQ(AssertLPI(1), 1);
  EXPECT_EQ(AssertLPI(0), 1);
  ASSERT_EQ(AssertLPI(2), 1);
  EXPECT_EQ(AssertLPI(0), 0);
  const uint64_t ocp = ReadMacOCP(0xDC00);
  // The register's content is not fixed by this test; the check only holds the 64-bit result to
  // the 16 bits of an OCP register.
  EXPECT_LE(ocp, 0xFFFFu);

  edits.refuseDiagnostics = true;
  StartAndSelect(kRevB);
  // Without the handshake the read answers its command word, and a chip
  // whose type cannot be read gets no special handling: LPI counts as on.
  EXPECT_EQ(ReadExtMacReg(0x1B0), 0xF1B0u);
  EXPECT_EQ(ReadMacOCP(0xDC00), 0u);
  EXPECT_EQ(GetChipType(), 0);
  EXPECT_EQ(AssertLPI(2), 1);
  EXPECT_EQ(AssertLPI(0), 1);
}

TEST_F(EndToEnd, InternalRegisterBlockOfPciExpressControllersOnly) {
  StartAndSelect(kRevA);
  // The export takes no length, so the caller must supply room for the whole block.
  std::vector<uint8_t> block(456, 0);
  EXPECT_EQ(API_ReadInternalReg(block.data()), 1);
  StartAndSelect(kUsb);
  EXPECT_EQ(API_ReadInternalReg(block.data()), 0);
}

TEST_F(EndToEnd, UsbRegistersAndDirectAccess) {
  StartAndSelect(kUsb);
  RegisterRequest r{0x10, 4, 0x0BADF00Du};
  ASSERT_EQ(API_WriteUSBRegister(&r), 1);
  r.Value = 0;
  ASSERT_EQ(API_ReadUSBRegister(&r), 1);
  EXPECT_EQ(r.Value, 0x0BADF00Du);
  DirectRegisterBlock block{};
  // Word0 and Word2 carry the same 0x10 and 4 as the register request above; the remaining fields
  // stay zero from the initializer.
  block.Word0 = 0x10;
  block.Word2 = 4;
  std::memset(block.Data, 0x11, sizeof block.Data);
  EXPECT_EQ(API_DirectWriteRegister(&block), 1);
  DirectRegisterBlock readBack{};
  readBack.Word0 = 0x10;
  readBack.Word2 = 4;
  EXPECT_EQ(API_DirectReadRegister(&readBack), 1);

  // A PCI Express miniport answers none of the USB family.
  StartAndSelect(kRevA);
  r.Value = 0x77777777u;
  EXPECT_EQ(API_ReadUSBRegister(&r), 0);
  EXPECT_EQ(r.Value, 0x77777777u);
  EXPECT_EQ(API_WriteUSBRegister(&r), 0);
  // Overwrites whatever the successful USB read stored, so that the refused read can be seen to
  // leave the data alone.
  std::memset(readBack.Data, kSentinelByte, sizeof readBack.Data);
  EXPECT_EQ(API_DirectReadRegister(&readBack), 0);
  EXPECT_EQ(readBack.Data[0], kSentinelByte);
  EXPECT_EQ(API_DirectWriteRegister(&block), 0);
}

TEST_F(EndToEnd, PhyRegistersOfBothPaths) {
  StartAndSelect(kRevA);
  // Registers 2 and 3 are the standard PHY identifier pair, so their values are fixed and make a
  // good check of each read path.
  EXPECT_EQ(ReadPhyUshort(2), 0x001C);
  unsigned short value = 0;
  ASSERT_EQ(API_ReadPHY(0, 3, &value), 1);
  EXPECT_EQ(value, 0xC912);
  EXPECT_EQ(WritePhyUshort(31, 0), 1);
  EXPECT_EQ(API_WritePHY(0, 4, 0x01E1), 1);
  ASSERT_EQ(API_ReadPHY(0, 4, &value), 1);
  // Only bits 5 to 8, the 10 and 100 Mbit/s abilities of the advertisement register, are compared:
  // 0x01E1 masked with 0x01E0 leaves 0x01E0.
  EXPECT_EQ(value & 0x01E0, 0x01E0);
  EXPECT_EQ(API_PHYDiagStart(), 1);
  EXPECT_EQ(API_PHYDiagEnd(), 1);
  EXPECT_EQ(API_WritePCIePhy(0x01, 0x1234), 1);

  // rev-b reaches its PHY through the OCP window: page 0 register 2 is 0xA404.
  StartAndSelect(kRevB);
  EXPECT_EQ(ReadGphyOcp(0xA404), 0x001C);
  // Page 0 registers lie two bytes apart from 0xA400, so register 4 is 0xA400 + 2 * 4 = 0xA408,
  // the same advertisement register that was written on rev-a above.
  WriteGphyOcp(0xA408, 0x01E1);
  EXPECT_EQ(ReadGphyOcp(0xA408) & 0x01E0, 0x01E0);

  edits.refuseDiagnostics = true;
  StartAndSelect(kRevA);
  // The value is the return value here, so a refused read shows up as 0 and a caller cannot tell
  // it from a register that holds 0.
  EXPECT_EQ(ReadPhyUshort(2), 0);
  EXPECT_EQ(WritePhyUshort(31, 0), 0);
  value = 0x5555;
  EXPECT_EQ(API_ReadPHY(0, 3, &value), 0);
  EXPECT_EQ(API_WritePHY(0, 4, 0x01E1), 0);
}

TEST_F(EndToEnd, PhyRequestsOfAnAbsentCardFail) {
  edits.absentAdapter = kRevA;
  StartAndSelect(kRevA, 0);
  EXPECT_EQ(API_PHYDiagStart(), 0);
  EXPECT_EQ(API_PHYDiagEnd(), 0);
  EXPECT_EQ(API_WritePCIePhy(0x01, 0x1234), 0);
  EXPECT_EQ(ReadGphyOcp(0xA404), 0);
  // Nothing is reported back to check; the line requires only that the call returns when the card
  // is gone.
  WriteGphyOcp(0xA408, 0x01E1);
}

TEST_F(EndToEnd, EeeStatusOfBothPaths) {
  for (int adapter : {kRevA, kRevB}) {
    SCOPED_TRACE(adapter);
    StartAndSelect(adapter);
    EeeStatus status{};
    ASSERT_EQ(GetEEEStatus(&status), 1);
    EXPECT_EQ(status.Eee1000Advertised, 1);
    EXPECT_EQ(status.Eee100Advertised, 1);
    EeeStatus viaPath{};
    // Rev-a is read over the MDC path and rev-b over the OCP path. Each must agree with
    // GetEEEStatus, which is called the same way for both chips.
    if (adapter == kRevA) {
      ASSERT_EQ(GetEEEStatusMdc(&viaPath), 1);
    } else {
      ASSERT_EQ(GetEEEStatusOcp(&viaPath), 1);
    }
    EXPECT_EQ(viaPath.Eee1000Advertised, 1);
  }
  edits.refuseDiagnostics = true;
  StartAndSelect(kRevA);
  EeeStatus status;
  // All three calls answer 1 even with the handshake refused, so the result says nothing about the
  // data. Filling the structure with 0xFF first proves that the zero was written by the call, and
  // it is refilled before each one.
  std::memset(&status, 0xFF, sizeof status);
  ASSERT_EQ(GetEEEStatusMdc(&status), 1);
  EXPECT_EQ(status.Eee1000Advertised, 0);
  std::memset(&status, 0xFF, sizeof status);
  ASSERT_EQ(GetEEEStatusOcp(&status), 1);
  EXPECT_EQ(status.Eee1000Advertised, 0);
  std::memset(&status, 0xFF, sizeof status);
  ASSERT_EQ(GetEEEStatus(&status), 1);
  EXPECT_EQ(status.PartnerEee1000, 0);
}

TEST_F(EndToEnd, EepromWordsAndThePresenceCheck) {
  StartAndSelect(kRevA);
  EXPECT_EQ(API_ChkEEPROMExit(), 1);
  ASSERT_EQ(API_WriteEEPROM(0x30, 0x7A5B), 1);
  short value = 0;
  ASSERT_EQ(API_ReadEEPROM(0x30, &value), 1);
  // The export hands back a signed short. The cast keeps the comparison unsigned, which would
  // matter for a word of 0x8000 or above.
  EXPECT_EQ(static_cast<uint16_t>(value), 0x7A5B);

  edits.adapterWithoutEeprom = kRevA;
  StartAndSelect(kRevA);
  EXPECT_EQ(API_ChkEEPROMExit(), 0);
  // The missing EEPROM is still in the edits, but the removed card now makes the selection fail as
  // well.
  edits.absentAdapter = kRevA;
  StartAndSelect(kRevA, 0);
  value = 0x1111;
  EXPECT_EQ(API_ReadEEPROM(0x30, &value), 0);
  EXPECT_EQ(value, 0x1111);
  EXPECT_EQ(API_WriteEEPROM(0x30, 0x7A5B), 0);
}

TEST_F(EndToEnd, UsbFirmwareFlashAndRelease) {
  StartAndSelect(kUsb);
  uint8_t info[24] = {};
  EXPECT_EQ(API_Usb_QueryFwInfo(info), 1);
  EXPECT_EQ(API_Usb_EnterPGMode(), 1);
  EXPECT_EQ(API_Usb_LeavePGMode(), 1);
  uint8_t flash[74] = {};
  EXPECT_EQ(API_Usb_UpdateFlash(flash), 1);
  // A starting value that lets the test see whether the call stored anything: it must change on
  // the USB adapter and, once set again, stay on the PCI Express one.
  int bcd = -1;
  EXPECT_EQ(API_ReadbcdDevice(&bcd), 1);
  EXPECT_NE(bcd, -1);

  // A PCI Express adapter: nothing of the USB family is sent, or answered.
  StartAndSelect(kRevA);
  EXPECT_EQ(API_Usb_QueryFwInfo(info), 0);
  EXPECT_EQ(API_Usb_EnterPGMode(), 0);
  EXPECT_EQ(API_Usb_LeavePGMode(), 0);
  EXPECT_EQ(API_Usb_UpdateFlash(flash), 0);
  bcd = -1;
  EXPECT_EQ(API_ReadbcdDevice(&bcd), 0);
  EXPECT_EQ(bcd, -1);
}

TEST_F(EndToEnd, LoopbackSelfTestsPassOnASoundCardAndFailWhenItIsGone) {
  for (int adapter : {kRevA, kRevB}) {
    SCOPED_TRACE(adapter);
    StartAndSelect(adapter);
    EXPECT_EQ(API_LoopbackTest(), 1);
    EXPECT_EQ(API_PHYLoopbackTest(), 1);
    EXPECT_EQ(API_DMABlockTest(), 1);
    EXPECT_EQ(API_FIFOTest(), 1);
    EXPECT_EQ(CDMISRTest(), 1);
    // 9 is the directed bit (1) plus the broadcast bit (8) of the NDIS packet filter.
    EXPECT_EQ(API_SetPktFilterType(9), 1);
    // The default machine has no loopback plug: the first exchange finds
    // nothing.
    EXPECT_EQ(API_SimpleMDILoopbackTest(), 0);
  }
  // The loop above made no edits, so the removed card is the one difference from the passing runs
  // on rev-a.
  edits.absentAdapter = kRevA;
  StartAndSelect(kRevA, 0);
  EXPECT_EQ(API_LoopbackTest(), 0);
  EXPECT_EQ(API_PHYLoopbackTest(), 0);
  EXPECT_EQ(API_DMABlockTest(), 0);
  EXPECT_EQ(API_FIFOTest(), 0);
  // (The interrupt test and the filter show their message box when the
  // filter is refused; the simulated machine's tests pin that.)
}

}  // namespace
}  // namespace end_to_end
