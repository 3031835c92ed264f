// The EEPROM and MAC register tests: write a pattern, read it back, put the
// old value back.
#include <cstring>
#include <optional>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "channel/oid_request.h"
#include "channel/os_generation.h"
#include "hw/register_access.h"
#include "util/byte_buffer.h"
#include "util/export_guard.h"
#include "util/process_state.h"

namespace lanoric::selftest {

namespace dc = driver_contract;

namespace {

// The EEPROM word older systems test in place, and its pattern.
constexpr int kEepromScratchWord = 0x00FE;
constexpr uint16_t kEepromPattern = 0x5151;
// The MAC register under test, and its pattern.
constexpr uint32_t kTestRegister = 0x000C;
constexpr uint32_t kTestRegisterWidth = 4;
constexpr uint32_t kRegisterPattern = 0x51515151u;
// The driver's own EEPROM test: 12 data bytes, the first word 1 for a pass.
constexpr uint32_t kEepromSelfTestRequestBytes = dc::kOidRequestHeaderVista + dc::kEepromSelfTestBytes;
constexpr uint32_t kSelfTestPass = 1;

struct MacRegisterRequest {
  uint16_t offset;
  uint16_t width;
  uint32_t value;
};
static_assert(sizeof(MacRegisterRequest) == dc::kMacRegisterRequestBytes);

bool Usb() { return hw::CurrentAdapterIsUsb(); }

// The register test's accesses: each after its own diagnostic enable, with
// the OIDs of the adapter's kind; nothing is sent when the enable fails.
std::optional<uint32_t> ReadTestRegister(uint32_t preset) {
  if (!hw::EnableDiagnostics()) return std::nullopt;
  MacRegisterRequest request{kTestRegister, kTestRegisterWidth, preset};
  uint32_t returned = 0;
  if (API_GetOID(Usb() ? dc::kOidReadMacRegisterUsb : dc::kOidReadMacRegisterPcie, &request, sizeof request,
                 &returned) != 1) {
    return std::nullopt;
  }
  return request.value;
}

bool WriteTestRegister(uint32_t value) {
  if (!hw::EnableDiagnostics()) return false;
  MacRegisterRequest request{kTestRegister, kTestRegisterWidth, value};
  uint32_t returned = 0;
  return API_GetOID(Usb() ? dc::kOidWriteMacRegisterUsb : dc::kOidWriteMacRegisterPcie, &request, sizeof request,
                    &returned) == 1;
}

// Vista and later: the driver tests its EEPROM itself.
bool DriverEepromTest() {
  const OidRequestShape shape = FixedVistaShape(kEepromSelfTestRequestBytes);
  ByteBuffer request = BuildOidRequest(dc::kOidEepromSelfTest, nullptr, 0, shape);
  if (!request.Ok()) return false;
  os::DWORD returned = 0;
  if (!SendOidRequest(dc::kIoctlQueryOid, request, &returned)) return false;
  uint32_t result = 0;
  std::memcpy(&result, request.data() + shape.header, sizeof result);
  return result == kSelfTestPass;
}

// Older systems: the scratch word through the word requests. A word that
// cannot be read first is not overwritten: it could not be put back.
bool ScratchWordTest() {
  short saved = 0;
  if (API_ReadEEPROM(kEepromScratchWord, &saved) != 1) return false;
  const bool written = API_WriteEEPROM(kEepromScratchWord, kEepromPattern) == 1;
  short readBack = 0;
  const bool read = API_ReadEEPROM(kEepromScratchWord, &readBack) == 1;
  const bool restored = API_WriteEEPROM(kEepromScratchWord, static_cast<uint16_t>(saved)) == 1;
  return written && read && static_cast<uint16_t>(readBack) == kEepromPattern && restored;
}

}  // namespace

}  // namespace lanoric::selftest

using namespace lanoric;
using namespace lanoric::selftest;

extern "C" {

int API_EEPROMTest(void) {
  return GuardExport(0, [] {
    API_EnableKWNDiag();  // its result is not judged
    return (OsIsVistaOrLater() ? DriverEepromTest() : ScratchWordTest()) ? 1 : 0;
  });
}

int API_MacRegisterTest(void) {
  return GuardExport(0, [] {
    // A register whose value cannot be read is left alone: the test fails.
    const std::optional<uint32_t> saved = ReadTestRegister(0);
    if (!saved) return 0;
    const bool written = WriteTestRegister(kRegisterPattern);
    const std::optional<uint32_t> readBack = ReadTestRegister(kRegisterPattern);
    const bool restored = WriteTestRegister(*saved);
    return (written && readBack && *readBack == kRegisterPattern && restored) ? 1 : 0;
  });
}

}  // extern "C"
