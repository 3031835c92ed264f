#include "hw/phy_paths.h"

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "hw/register_access.h"
#include "platform/platform.h"

namespace lanoric::hw {

namespace dc = driver_contract;

namespace {

constexpr uint32_t kRegPhyOcp = 0xB8;
constexpr uint32_t kPhyOcpFlag = 0x80000000u;
constexpr uint32_t kPageRegister = 31;

struct PhyRequest {
  uint16_t page;
  uint16_t reg;
  uint16_t value;
};
static_assert(sizeof(PhyRequest) == dc::kPhyRequestBytes);

bool SendPhy(uint32_t oid, PhyRequest* request) {
  uint32_t returned = 0;
  return API_GetOID(oid, request, sizeof *request, &returned) == 1;
}

}  // namespace

std::optional<uint16_t> ReadPhyRegister(uint32_t reg) {
  if (!EnableDiagnostics()) return std::nullopt;
  PhyRequest request{0, static_cast<uint16_t>(reg), 0};
  if (!SendPhy(CurrentAdapterIsUsb() ? dc::kOidPhyReadUsb : dc::kOidPhyReadPcie, &request)) return std::nullopt;
  return request.value;
}

bool WritePhyRegister(uint32_t reg, uint32_t value) {
  if (!EnableDiagnostics()) return false;
  PhyRequest request{0, static_cast<uint16_t>(reg), static_cast<uint16_t>(value)};
  return SendPhy(CurrentAdapterIsUsb() ? dc::kOidPhyWriteUsb : dc::kOidPhyWritePcie, &request);
}

std::optional<uint16_t> ReadPagedPhyRegister(uint32_t page, uint32_t reg) {
  if (CurrentAdapterIsUsb()) {
    if (!WritePhyRegister(kPageRegister, page)) return std::nullopt;
    std::optional<uint16_t> value = ReadPhyRegister(reg);
    if (!WritePhyRegister(kPageRegister, page)) return std::nullopt;
    return value ? value : std::optional<uint16_t>(0);
  }
  if (!EnableDiagnostics()) return std::nullopt;
  PhyRequest request{static_cast<uint16_t>(page), static_cast<uint16_t>(reg), 0};
  if (!SendPhy(dc::kOidPhyReadPaged, &request)) return std::nullopt;
  return request.value;
}

bool WritePagedPhyRegister(uint32_t page, uint32_t reg, uint32_t value) {
  if (CurrentAdapterIsUsb()) {
    return WritePhyRegister(kPageRegister, page) && WritePhyRegister(reg, value) &&
           WritePhyRegister(kPageRegister, page);
  }
  if (!EnableDiagnostics()) return false;
  PhyRequest request{static_cast<uint16_t>(page), static_cast<uint16_t>(reg), static_cast<uint16_t>(value)};
  return SendPhy(dc::kOidPhyWritePaged, &request);
}

uint32_t PhyOcpCommandWord(uint32_t address) { return ((address >> 1) & 0x7FFFu) << 16; }

PhyOcpRead ReadPhyOcpRegister(uint32_t address) {
  WriteMacRegister(kRegPhyOcp, 4, PhyOcpCommandWord(address));  // its result is not judged
  PhyOcpRead result{0, false};
  for (int poll = 0; poll <= kPhyOcpPolls; ++poll) {
    if (poll > 0) os::Sleep(kPhyOcpPollPauseMs);
    std::optional<uint32_t> value = ReadMacRegister(kRegPhyOcp, 4);
    if (!value) continue;
    result.value = static_cast<uint16_t>(*value & 0xFFFFu);
    if (*value & kPhyOcpFlag) {
      result.valid = true;
      break;
    }
  }
  return result;
}

}  // namespace lanoric::hw
