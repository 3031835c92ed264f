// Hardware state of one adapter: plain arrays reset from init tables, and a
// handler table for the registers whose reads or writes have side effects.
#include "sim/nic/adapter_hardware.h"

#include "sim/nic/bytes.h"
#include "sim/nic/eeprom.h"
#include "sim/nic/usb_adapter.h"

namespace nic {
namespace {

constexpr uint32_t kMacAddressBytes = 6;
constexpr uint32_t kDwordBytes = 4;

// Power-on values of the registers that are not zero, before the chip's own
// bits (version, MAC address) are laid over them.
struct RegisterInit {
  uint32_t offset;
  uint32_t width;
  uint32_t value;
};

constexpr uint8_t kChipCommandReceiveAndTransmitEnabled = 0x0C;
constexpr uint32_t kTransmitConfigPowerOn = 0x03000700u;  // standard interframe gap, unlimited DMA burst
constexpr uint32_t kReceiveConfigPowerOn = 0x0000E70Eu;   // accept own, broadcast and multicast frames

constexpr RegisterInit kRegisterInitTable[] = {
    {kRegChipCommand, 1, kChipCommandReceiveAndTransmitEnabled},
    {kRegTransmitConfig, 4, kTransmitConfigPowerOn},
    {kRegReceiveConfig, 4, kReceiveConfigPowerOn},
};

// A register with side effects, by its dword-aligned offset. A read handler
// returns the value the read sees (and may change the state, as a
// clear-on-read counter does); a write handler returns the value the
// register holds after the write.
struct RegisterHandler {
  uint32_t offset;
  uint32_t (*onRead)(AdapterState& state, uint32_t stored);
  uint32_t (*onWrite)(AdapterState& state, uint32_t stored, uint32_t written);
};

uint32_t KeepVersionBits(AdapterState&, uint32_t stored, uint32_t written) {
  return (stored & kTransmitConfigVersionMask) | (written & ~kTransmitConfigVersionMask);
}

// The EEPROM serial port (0x50, its low byte), the EEPROM address-width
// strap in 0x44 and the MAC OCP window's EEPROM strap register.
uint32_t SerialPortRead(AdapterState& state, uint32_t stored) {
  return (stored & ~0xFFu) | EepromSerialPortRead(state, static_cast<uint8_t>(stored));
}
uint32_t SerialPortWrite(AdapterState& state, uint32_t stored, uint32_t written) {
  return (written & ~0xFFu) | EepromSerialPortWrite(state, static_cast<uint8_t>(stored), static_cast<uint8_t>(written));
}
uint32_t KeepEepromStrap(AdapterState& state, uint32_t, uint32_t written) {
  return (written & ~uint32_t{kEepromWideAddressStrap}) | EepromAddressStrap(state);
}
constexpr uint32_t kRegMacOcp = 0xB0;
uint32_t MacOcpWrite(AdapterState& state, uint32_t, uint32_t written) {
  const uint32_t address = (written >> 16) * 2;
  uint16_t value = 0;
  if (EepromMacOcpRead(state, address, &value)) return (written & 0xFFFF0000u) | value;
  return written;
}

constexpr RegisterHandler kRegisterHandlers[] = {
    {kRegTransmitConfig, nullptr, KeepVersionBits},
    {kRegReceiveConfig, nullptr, KeepEepromStrap},
    {kRegEepromCommand, SerialPortRead, SerialPortWrite},
    {kRegMacOcp, nullptr, MacOcpWrite},
};

const RegisterHandler* FindRegisterHandler(uint32_t dwordOffset) {
  for (const RegisterHandler& handler : kRegisterHandlers) {
    if (handler.offset == dwordOffset) return &handler;
  }
  return nullptr;
}

void StoreRaw(AdapterState& state, uint32_t offset, uint32_t width, uint32_t value) {
  for (uint32_t i = 0; i < width; ++i) state.macRegisters[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

bool IsValidAccess(uint32_t offset, uint32_t width) {
  if (width != 1 && width != 2 && width != 4) return false;
  return offset < kMacRegisterBytes && width <= kMacRegisterBytes - offset;
}

uint32_t ReadDword(AdapterState& state, uint32_t dwordOffset) {
  uint32_t stored = LoadLe32(state.macRegisters + dwordOffset);
  const RegisterHandler* handler = FindRegisterHandler(dwordOffset);
  return (handler != nullptr && handler->onRead != nullptr) ? handler->onRead(state, stored) : stored;
}

}  // namespace

void ResetAdapterHardware(AdapterState& state) {
  state.diagEnabled = false;
  state.octetsSent = 0;
  state.octetsReceived = 0;
  state.framesSent = 0;
  state.framesReceived = 0;
  state.framesSentAfterOneCollision = 0;
  FillBytes(state.macRegisters, 0, kMacRegisterBytes);
  ResetPhy(state);
  if (!IsPhysical(state.config.kind)) return;

  for (const RegisterInit& init : kRegisterInitTable) StoreRaw(state, init.offset, init.width, init.value);
  for (uint32_t i = 0; i < kMacAddressBytes; ++i) state.macRegisters[kRegMacAddress + i] = state.config.mac[i];
  if (state.config.chip != nullptr) {
    uint32_t transmitConfig = LoadLe32(state.macRegisters + kRegTransmitConfig);
    transmitConfig =
        (transmitConfig & ~kTransmitConfigVersionMask) | (state.config.chip->versionBits & kTransmitConfigVersionMask);
    StoreRaw(state, kRegTransmitConfig, kDwordBytes, transmitConfig);
  }
  ResetEeprom(state);
  state.macRegisters[kRegReceiveConfig] =
      static_cast<uint8_t>((state.macRegisters[kRegReceiveConfig] & ~kEepromWideAddressStrap) | EepromAddressStrap(state));
  ResetUsbAdapter(state);
}

uint32_t ReadRegisterFile(AdapterState& state, uint32_t offset, uint32_t width, uint32_t* value) {
  if (value == nullptr || !IsValidAccess(offset, width)) return kErrorInvalidParameter;
  uint32_t result = 0;
  const uint32_t end = offset + width;
  for (uint32_t dword = offset & ~(kDwordBytes - 1); dword < end; dword += kDwordBytes) {
    const uint32_t seen = ReadDword(state, dword);
    for (uint32_t byte = 0; byte < kDwordBytes; ++byte) {
      const uint32_t address = dword + byte;
      if (address < offset || address >= end) continue;
      result |= ((seen >> (8 * byte)) & 0xFFu) << (8 * (address - offset));
    }
  }
  *value = result;
  return kOk;
}

uint32_t WriteRegisterFile(AdapterState& state, uint32_t offset, uint32_t width, uint32_t value) {
  if (!IsValidAccess(offset, width)) return kErrorInvalidParameter;
  const uint32_t end = offset + width;
  for (uint32_t dword = offset & ~(kDwordBytes - 1); dword < end; dword += kDwordBytes) {
    const uint32_t stored = LoadLe32(state.macRegisters + dword);
    uint32_t merged = stored;
    for (uint32_t byte = 0; byte < kDwordBytes; ++byte) {
      const uint32_t address = dword + byte;
      if (address < offset || address >= end) continue;
      const uint32_t shift = 8 * byte;
      merged = (merged & ~(0xFFu << shift)) | (((value >> (8 * (address - offset))) & 0xFFu) << shift);
    }
    const RegisterHandler* handler = FindRegisterHandler(dword);
    if (handler != nullptr && handler->onWrite != nullptr) merged = handler->onWrite(state, stored, merged);
    StoreRaw(state, dword, kDwordBytes, merged);
  }
  return kOk;
}

}  // namespace nic
