// EEPROM word access and the EEPROM presence check.
#include "hw/eeprom_access.h"

#include <optional>

#include "api/lanoric.h"
#include "channel/driver_channel.h"
#include "channel/driver_contract.h"
#include "channel/os_generation.h"
#include "hw/chip_type.h"
#include "hw/register_access.h"
#include "platform/platform.h"
#include "util/byte_buffer.h"
#include "util/export_guard.h"
#include "util/message_box.h"
#include "util/process_state.h"

namespace lanoric {

namespace dc = driver_contract;

namespace {

constexpr char kEnableDiagFailed[] = "Enable Diag failed";

// Bits of the EEPROM command register.
constexpr uint8_t kKeepMask = 0x30;       // bits 5 and 4 stay as they are
constexpr uint8_t kProgramSelect = 0x88;  // programming mode, chip select on
constexpr uint8_t kClock = 0x04;
constexpr uint8_t kDataIn = 0x02;
constexpr uint8_t kDataOut = 0x01;
constexpr uint8_t kFinishKeep = 0x35;  // normal mode, chip select off; bits 5, 4, 2 and 0 kept
constexpr uint32_t kReadOpcode = 6;   // start bit, then 1 0
constexpr uint32_t kReadOpcodeBits = 3;
constexpr uint32_t kWordBits = 16;

constexpr uint32_t kMacOcpRegister = 0xB0;

void StoreLe16(uint8_t* to, uint32_t value) {
  to[0] = static_cast<uint8_t>(value);
  to[1] = static_cast<uint8_t>(value >> 8);
}
uint16_t LoadLe16(const uint8_t* from) { return static_cast<uint16_t>(from[0] | from[1] << 8); }

// Sends a whole query request, built by the caller, on the channel.
bool SendQuery(ByteBuffer& request) {
  os::DWORD returned = 0;
  os::BOOL result = os::DeviceIoControl(State().protocolHandle, dc::kIoctlQueryOid, request.data(),
                                        static_cast<os::DWORD>(request.size()), request.data(),
                                        static_cast<os::DWORD>(request.size()), &returned, nullptr);
  return (static_cast<uint32_t>(result) & 0xFF) != 0;
}

// The EEPROM requests' own diagnostic enable on Vista and later: 16 bytes,
// the PCI Express enable OID whatever the adapter's kind.
bool VistaDiagEnable() {
  ByteBuffer request(dc::kEepromVistaDiagEnableBytes);
  if (!request.Ok()) return false;
  const uint32_t oid = dc::kOidDiagEnablePcie;
  const uint32_t signature = DiagEnableSignature();
  CopyBytes(request.data(), &oid, sizeof oid);
  CopyBytes(request.data() + dc::kOidRequestHeaderVista, &signature, sizeof signature);
  return SendQuery(request);
}

void VistaDiagEnableOrTell() {
  if (!VistaDiagEnable()) ShowMessageBox(kEnableDiagFailed);
}

// The 1040-byte word request: OID, port 0, u16 address, u16 value.
bool VistaWordRequest(uint32_t oid, uint32_t address, uint32_t value, uint16_t* answer) {
  ByteBuffer request(dc::kEepromVistaRequestBytes);
  if (!request.Ok()) return false;
  CopyBytes(request.data(), &oid, sizeof oid);
  StoreLe16(request.data() + dc::kEepromVistaAddressOffset, address);
  StoreLe16(request.data() + dc::kEepromVistaValueOffset, value);
  if (!SendQuery(request)) return false;
  if (answer != nullptr) *answer = LoadLe16(request.data() + dc::kEepromVistaValueOffset);
  return true;
}

void Pause() { os::Sleep(kEepromSerialPauseMs); }

uint8_t ReadCommandRegister(uint8_t previous) {
  uint32_t value = 0;
  return ReadMacRegisterChecked(kMacEepromCommand, 1, &value) ? static_cast<uint8_t>(value) : previous;
}

void WriteCommandRegister(uint8_t value) { WriteMacRegisterPcie(kMacEepromCommand, 1, value); }

// Shifts one bit out to the part: data, clock up, clock down, each followed
// by the pause.
void ShiftOutBit(uint8_t& reg, bool bit) {
  reg = static_cast<uint8_t>((reg & ~(kDataOut | kDataIn)) | (bit ? kDataIn : 0));
  WriteCommandRegister(reg);
  Pause();
  WriteCommandRegister(static_cast<uint8_t>(reg | kClock));
  Pause();
  WriteCommandRegister(reg);
  Pause();
}

// MAC OCP read through register 0xB0: the address's half in bits 16-31, then
// the data in bits 0-15. 0 when the enable or the read fails.
uint16_t ReadMacOcpWord(uint32_t address) {
  WriteMacRegisterPcie(kMacOcpRegister, 4, (address / 2) << 16);
  uint32_t value = 0;
  if (!ReadMacRegisterChecked(kMacOcpRegister, 4, &value)) return 0;
  return static_cast<uint16_t>(value);
}

}  // namespace

bool ReadMacRegisterChecked(uint32_t offset, uint32_t width, uint32_t* value) {
  std::optional<uint32_t> read = hw::ReadMacRegister(offset, width);
  if (!read) return false;
  *value = width >= 4 ? *read : *read & ((1u << (8 * width)) - 1);
  return true;
}

bool WriteMacRegisterPcie(uint32_t offset, uint32_t width, uint32_t value) {
  return hw::WriteMacRegister(offset, width, value);
}

// The chips that can run without an external EEPROM and say so in MAC OCP
// register 0xDC00.
bool ChipReportsEepromThroughOcp() {
  const int chip = hw::CurrentChipType();
  return chip == 45 || chip == 58 || chip == 59 || (chip >= 61 && chip <= 64);
}

uint16_t SerialReadEepromWord(uint32_t address, uint32_t addressBits) {
  uint8_t reg = 0;
  reg = ReadCommandRegister(reg);
  reg = static_cast<uint8_t>((reg & kKeepMask) | kProgramSelect);
  WriteCommandRegister(reg);

  for (uint32_t i = kReadOpcodeBits; i-- > 0;) ShiftOutBit(reg, ((kReadOpcode >> i) & 1) != 0);
  for (uint32_t i = addressBits; i-- > 0;) ShiftOutBit(reg, ((address >> i) & 1) != 0);
  reg = static_cast<uint8_t>(reg & ~(kClock | kDataIn));
  WriteCommandRegister(reg);

  const uint8_t base = static_cast<uint8_t>(reg & ~(kDataOut | kDataIn));
  uint16_t word = 0;
  uint8_t seen = base;
  for (uint32_t i = 0; i < kWordBits; ++i) {
    WriteCommandRegister(static_cast<uint8_t>(base | kClock));
    Pause();
    seen = ReadCommandRegister(seen);
    WriteCommandRegister(static_cast<uint8_t>(seen & ~(kClock | kDataIn)));
    Pause();
    word = static_cast<uint16_t>(word << 1 | (seen & kDataOut));
  }

  uint8_t finish = static_cast<uint8_t>(ReadCommandRegister(seen) & kFinishKeep);
  WriteCommandRegister(finish);
  WriteCommandRegister(static_cast<uint8_t>(finish | kClock));
  Pause();
  WriteCommandRegister(finish);
  Pause();
  return word;
}

}  // namespace lanoric

using namespace lanoric;

extern "C" {

int API_ReadEEPROM(int address, short* value) {
  return GuardExport(0, [&] {
    if (value == nullptr) return 0;
    uint16_t word = 0;
    if (OsIsVistaOrLater()) {
      VistaDiagEnableOrTell();
      if (!VistaWordRequest(dc::kOidEepromReadVista, static_cast<uint32_t>(address), 0, &word)) return 0;
    } else {
      uint8_t data[dc::kEepromLegacyDataBytes] = {};
      StoreLe16(data, static_cast<uint32_t>(address));
      uint32_t returned = 0;
      if (API_GetOID(dc::kOidEepromReadLegacy, data, sizeof data, &returned) != 1) return 0;
      word = LoadLe16(data);
    }
    *value = static_cast<short>(word);
    return 1;
  });
}

int API_WriteEEPROM(int address, int value) {
  return GuardExport(0, [&] {
    if (OsIsVistaOrLater()) {
      VistaDiagEnableOrTell();
      return VistaWordRequest(dc::kOidEepromWriteVista, static_cast<uint32_t>(address), static_cast<uint32_t>(value),
                              nullptr)
                 ? 1
                 : 0;
    }
    const uint32_t request = (static_cast<uint32_t>(address) & 0xFFFFu) << 16 | (static_cast<uint32_t>(value) & 0xFFFFu);
    return API_SetOID(dc::kOidEepromWriteLegacy, &request, sizeof request);
  });
}

int API_ChkEEPROMExit(void) {
  return GuardExport(0, [] {
    if (ChipReportsEepromThroughOcp() && ReadMacOcpWord(kOcpEepromStrap) == kOcpNoEeprom) return 0;
    uint32_t strap = 0;
    ReadMacRegisterChecked(kMacEepromStrap, 1, &strap);
    const uint32_t addressBits = (strap & kEepromStrapWideAddress) != 0 ? 8 : 6;
    uint16_t words[3];
    for (uint32_t i = 0; i < 3; ++i) words[i] = SerialReadEepromWord(i, addressBits);
    return words[0] == kEepromSignature0 && words[1] == kEepromSignature1 ? 1 : 0;
  });
}

}  // extern "C"
