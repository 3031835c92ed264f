/*
 * Carries register reads and writes to the driver as small request buffers passed to API_GetOID,
 * which serves writes too and returns read results in the same buffer. Plain MAC access is the
 * base. The extended and OCP reads first write a command word with WriteMacRegister, then fetch
 * the data with ReadMacRegister, so that order must stay. Which read OID is used follows the
 * deviceKind in the shared process state.
 */
#include "hw/register_access.h"

#include <cstring>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "util/process_state.h"

namespace lanoric::hw {

namespace dc = driver_contract;

namespace {

constexpr uint32_t kExtCommandBits = 0xF000;
constexpr uint32_t kExtAddressBits = 0x0FFF;
constexpr uint32_t kRegExtData = 0x70;
constexpr uint32_t kRegExtCommand = 0x74;
constexpr uint32_t kRegMacOcp = 0xB0;
constexpr uint32_t kDeviceIdOffset = 2;

// Sent as raw bytes, so field order and size are the driver's layout: 2 + 2 + 4 bytes.
struct MacRegisterRequest {
  uint16_t offset;
  uint16_t width;
  uint32_t value;
};
static_assert(sizeof(MacRegisterRequest) == dc::kMacRegisterRequestBytes);

uint32_t ReadOid() { return CurrentAdapterIsUsb() ? dc::kOidReadMacRegisterUsb : dc::kOidReadMacRegisterPcie; }

}  // namespace

bool CurrentAdapterIsUsb() { return State().deviceKind == dc::kDeviceKindUsb; }

bool EnableDiagnostics() { return API_EnableKWNDiag() == 1; }

// The driver overwrites `value` in the request, which is why it is returned from there. Offset and
// width are cut to 16 bits, and the width is not checked here.
std::optional<uint32_t> ReadMacRegister(uint32_t offset, uint32_t width) {
  if (!EnableDiagnostics()) return std::nullopt;
  MacRegisterRequest request{static_cast<uint16_t>(offset), static_cast<uint16_t>(width), 0};
  uint32_t returned = 0;
  if (API_GetOID(ReadOid(), &request, sizeof request, &returned) != 1) return std::nullopt;
  return request.value;
}

bool WriteMacRegister(uint32_t offset, uint32_t width, uint32_t value) {
  MacRegisterRequest request{static_cast<uint16_t>(offset), static_cast<uint16_t>(width), value};
  uint32_t returned = 0;
  return API_GetOID(dc::kOidWriteMacRegisterPcie, &request, sizeof request, &returned) == 1;
}

// Address 0x1234 keeps 0x234 and gives 0xF234.
uint32_t ExtCommandWord(uint32_t address) { return (address & kExtAddressBits) | kExtCommandBits; }

// Success depends on the enable and the data read alone.
std::optional<uint32_t> ReadExtMacRegister(uint32_t address) {
  WriteMacRegister(kRegExtCommand, 4, ExtCommandWord(address));  // its result is not judged
  return ReadMacRegister(kRegExtData, 4);
}

// Packed by hand: the value starts at byte 2, where a struct would insert padding.
bool WriteExtMacRegister(uint32_t address, uint32_t value) {
  uint8_t request[dc::kExtRegisterWriteBytes];
  const uint16_t field = static_cast<uint16_t>(address);
  std::memcpy(request, &field, 2);
  std::memcpy(request + 2, &value, 4);
  uint32_t returned = 0;
  return API_GetOID(dc::kOidWriteExtRegister, request, sizeof request, &returned) == 1;
}

// Address 0xC0A4 halves to 0x6052 and gives 0x60520000; bit 0 is lost, so an odd address selects
// the even one below it.
uint32_t MacOcpCommandWord(uint32_t address) { return ((address >> 1) & 0xFFFFu) << 16; }

std::optional<uint16_t> ReadMacOcpRegister(uint32_t address) {
  WriteMacRegister(kRegMacOcp, 4, MacOcpCommandWord(address));  // its result is not judged
  std::optional<uint32_t> value = ReadMacRegister(kRegMacOcp, 4);
  if (!value) return std::nullopt;
  // The upper half of the window word is not data.
  return static_cast<uint16_t>(*value & 0xFFFFu);
}

std::optional<uint16_t> ReadDeviceId() {
  uint8_t space[dc::kPciConfigBytes] = {};
  uint32_t returned = 0;
  if (API_GetOID(dc::kOidReadPciConfig, space, sizeof space, &returned) != 1) return std::nullopt;
  uint16_t id = 0;
  std::memcpy(&id, space + kDeviceIdOffset, sizeof id);
  return id;
}

}  // namespace lanoric::hw
