// MAC registers, PCI configuration space and the indirect register windows
// of the current adapter.
#include <cstring>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "channel/os_generation.h"
#include "hw/register_access.h"
#include "util/export_guard.h"

namespace {

namespace dc = driver_contract;
using namespace lanoric;

// The eight bytes go to the driver as they lie in memory, so field order and sizes are part of the
// request format. The answer comes back in the same structure.
struct MacRegisterRequest {
  uint16_t offset;
  uint16_t width;
  uint32_t value;
};

// Offset and width are cut to 16 bits, so 0x10040 is sent as 0x0040. The value starts at 0 and
// only writes fill it in.
MacRegisterRequest RequestOf(const RegisterRequest& r) {
  return MacRegisterRequest{static_cast<uint16_t>(r.Offset), static_cast<uint16_t>(r.Width), 0};
}

// Writes are sent as queries too: the OID, not the API function, decides the direction.
int QueryRegister(uint32_t oid, MacRegisterRequest* request) {
  uint32_t returned = 0;
  return API_GetOID(oid, request, sizeof *request, &returned);
}

// Diagnostic enable, then the read with `oid`; the value goes to r on
// success. Returns the result of the last request made.
int ReadRegisterWith(uint32_t oid, RegisterRequest* r) {
  if (r == nullptr) return 0;
  // The enable must come before the request, and a failed enable ends the call without sending
  // one.
  if (!hw::EnableDiagnostics()) return 0;
  MacRegisterRequest request = RequestOf(*r);
  if (QueryRegister(oid, &request) != 1) return 0;
  // Reached only on success, so after a failure the caller still has its old Value.
  r->Value = request.value;
  return 1;
}

int WriteRegisterWith(uint32_t oid, const RegisterRequest* r) {
  if (r == nullptr) return 0;
  if (!hw::EnableDiagnostics()) return 0;
  MacRegisterRequest request = RequestOf(*r);
  request.value = r->Value;
  // Passes on the driver call's own result instead of turning it into 0 or 1, as the read does.
  return QueryRegister(oid, &request);
}

}  // namespace

extern "C" {

int API_ReadRegister(RegisterRequest* r) {
  return GuardExport(0, [&] {
    // The adapter's kind is looked up on each call, since the two kinds use different OIDs. The
    // USB register exports below skip this and send their OID on any adapter.
    return ReadRegisterWith(hw::CurrentAdapterIsUsb() ? dc::kOidReadMacRegisterUsb : dc::kOidReadMacRegisterPcie, r);
  });
}

int API_WriteRegister(RegisterRequest* r) {
  return GuardExport(0, [&] {
    return WriteRegisterWith(hw::CurrentAdapterIsUsb() ? dc::kOidWriteMacRegisterUsb : dc::kOidWriteMacRegisterPcie,
                             r);
  });
}

int API_ReadUSBRegister(RegisterRequest* r) {
  return GuardExport(0, [&] { return ReadRegisterWith(dc::kOidReadUsbRegister, r); });
}

int API_WriteUSBRegister(RegisterRequest* r) {
  return GuardExport(0, [&] { return WriteRegisterWith(dc::kOidWriteUsbRegister, r); });
}

int API_DirectReadRegister(DirectRegisterBlock* b) {
  return GuardExport(0, [&] {
    if (b == nullptr) return 0;
    if (!hw::EnableDiagnostics()) return 0;
    // Only the four header fields are copied in, so the caller's Data is not sent. On success only
    // Data is copied back.
    DirectRegisterBlock request{};
    request.Word0 = b->Word0;
    request.Word2 = b->Word2;
    request.Byte4 = b->Byte4;
    request.Byte5 = b->Byte5;
    uint32_t returned = 0;
    if (API_GetOID(dc::kOidDirectReadUsb, &request, sizeof request, &returned) != 1) return 0;
    std::memcpy(b->Data, request.Data, sizeof b->Data);
    return 1;
  });
}

int API_DirectWriteRegister(DirectRegisterBlock* b) {
  return GuardExport(0, [&] {
    if (b == nullptr) return 0;
    if (!hw::EnableDiagnostics()) return 0;
    uint32_t returned = 0;
    // The caller's own block is the request buffer here, with no local copy as in the direct read.
    return API_GetOID(dc::kOidDirectWriteUsb, b, sizeof *b, &returned);
  });
}

int GetMacReg(unsigned offset, unsigned width, void* out) {
  return GuardExport(0, [&] {
    // Only 1, 2 or 4 bytes fit the request's value; anything else would
    // read or write past it.
    if (out == nullptr || !hw::IsRegisterWidth(width)) return 0;
    std::optional<uint32_t> value = hw::ReadMacRegister(offset, width);
    if (!value) return 0;
    // Copies the low bytes, as Windows is little-endian: 0x12345678 with width 2 stores 0x78, then
    // 0x56.
    std::memcpy(out, &*value, width);
    return 1;
  });
}

int WriteMacReg(int offset, int width, const void* value) {
  return GuardExport(0, [&] {
    // A negative width becomes a huge unsigned number and is refused here, before it can serve as
    // a copy length.
    if (value == nullptr || !hw::IsRegisterWidth(static_cast<uint32_t>(width))) return 0;
    // Starts at 0 so that bytes beyond the width are defined: a single byte 0xAB becomes
    // 0x000000AB.
    uint32_t word = 0;
    std::memcpy(&word, value, static_cast<size_t>(width));
    return hw::WriteMacRegister(static_cast<uint32_t>(offset), static_cast<uint32_t>(width), word) ? 1 : 0;
  });
}

int GetPciConfigSpace(uint8_t* out) {
  return GuardExport(0, [&] {
    if (out == nullptr) return 0;
    // Reading into a local block leaves the caller's buffer untouched on failure. On success all
    // kPciConfigBytes are copied, so the buffer must hold that many.
    uint8_t space[dc::kPciConfigBytes] = {};
    uint32_t returned = 0;
    if (API_GetOID(dc::kOidReadPciConfig, space, sizeof space, &returned) != 1) return 0;
    std::memcpy(out, space, sizeof space);
    return 1;
  });
}

int WritePciConfigSpace(int offset, int width, int value) {
  return GuardExport(0, [&] {
    // On older systems the call fails before a request is built.
    if (!OsIsVistaOrLater()) return 0;
    MacRegisterRequest request{static_cast<uint16_t>(offset), static_cast<uint16_t>(width),
                               static_cast<uint32_t>(value)};
    return QueryRegister(dc::kOidWritePciConfig, &request);
  });
}

uint32_t ReadExtMacReg(unsigned address) {
  return GuardExport<uint32_t>(hw::ExtCommandWord(address), [&] {
    // The export cannot report failure: it answers the command word then.
    return hw::ReadExtMacRegister(address).value_or(hw::ExtCommandWord(address));
  });
}

int WriteExtMacReg(int address, int value) {
  return GuardExport(0, [&] {
    return hw::WriteExtMacRegister(static_cast<uint32_t>(address), static_cast<uint32_t>(value)) ? 1 : 0;
  });
}

uint64_t ReadMacOCP(unsigned address) {
  // A failed read gives 0, which a caller cannot tell from a register holding 0.
  return GuardExport<uint64_t>(0, [&] { return static_cast<uint64_t>(hw::ReadMacOcpRegister(address).value_or(0)); });
}

int API_ReadInternalReg(void* buffer) {
  return GuardExport(0, [&] {
    if (hw::CurrentAdapterIsUsb() || buffer == nullptr) return 0;
    if (!hw::EnableDiagnostics()) return 0;
    uint32_t returned = 0;
    // The driver fills the caller's buffer directly, so it needs room for
    // kInternalRegisterBlockBytes.
    return API_GetOID(dc::kOidReadInternalRegisters, buffer, static_cast<int>(dc::kInternalRegisterBlockBytes),
                      &returned);
  });
}

}  // extern "C"
