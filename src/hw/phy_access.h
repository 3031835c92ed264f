// PHY register access on the current adapter: the MII registers with their
// page register, the PHY's OCP space through the MAC's window at 0xB8, and
// the PCI Express PHY (EPHY).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "channel/driver_contract.h"

namespace lanoric::phy {

// Vendor OIDs of PHY access.
inline constexpr uint32_t kOidReadPcie = driver_contract::kOidPhyReadPcie;
inline constexpr uint32_t kOidReadUsb = driver_contract::kOidPhyReadUsb;
inline constexpr uint32_t kOidWritePcie = driver_contract::kOidPhyWritePcie;
inline constexpr uint32_t kOidWriteUsb = driver_contract::kOidPhyWriteUsb;
inline constexpr uint32_t kOidReadPaged = driver_contract::kOidPhyReadPaged;
inline constexpr uint32_t kOidWritePaged = driver_contract::kOidPhyWritePaged;
inline constexpr uint32_t kOidDiagStart = 0xFF4A400B;
inline constexpr uint32_t kOidDiagEnd = 0xFF4A400C;
inline constexpr uint32_t kOidEphyRead = 0xFF4A401B;
inline constexpr uint32_t kOidEphyWrite = 0xFF4A401E;
// MAC register access, for the OCP window.
inline constexpr uint32_t kOidMacReadPcie = driver_contract::kOidReadMacRegisterPcie;
inline constexpr uint32_t kOidMacReadUsb = driver_contract::kOidReadMacRegisterUsb;
inline constexpr uint32_t kOidMacWrite = driver_contract::kOidWriteMacRegisterPcie;

inline constexpr uint32_t kPhyRequestBytes = 6;
inline constexpr uint32_t kEphyRegisters = 31;
inline constexpr uint32_t kEphyAnswerBytes = 62;
inline constexpr uint32_t kPageRegister = 31;

// The PHY OCP window: bits 16-30 the address / 2, 0-15 the data, 31 the flag.
inline constexpr uint32_t kOcpWindowRegister = 0xB8;
inline constexpr uint32_t kOcpWindowFlag = 0x80000000u;
inline constexpr uint32_t kOcpAddressMask = 0x7FFFu;  // of the halved address
inline constexpr uint32_t kOcpDataMask = 0xFFFFu;
// Polls of the window after the first read, each after a pause.
inline constexpr uint32_t kOcpPolls = 1000;
inline constexpr uint32_t kOcpPollPauseMs = 1;

// The window word that asks for `address` (flag clear) and the one that
// writes `value` there (flag set).
uint32_t OcpReadCommand(uint32_t address);
uint32_t OcpWriteCommand(uint32_t address, uint32_t value);

// The register of the current page; nothing when the enable or the read
// failed (ReadPhyUshort reports 0 then).
std::optional<uint16_t> ReadCurrentPage(int reg);
// Diagnostic enable, then the write on the current page; false when either
// failed.
bool WriteCurrentPage(uint32_t reg, uint32_t value);

// A register of a given page. USB adapters reach it through register 31:
// the page is written, the register read, the page written once more
// whatever the read gave. `sent` tells whether the read was sent (on USB
// after the page was selected), `done` whether the whole sequence (on PCI
// Express the enable and the paged request) went through; `value` holds the
// read.
struct PagedRead {
  bool sent;
  bool done;
  std::optional<uint16_t> value;
};
PagedRead ReadPaged(uint32_t page, uint32_t reg);
bool WritePaged(uint32_t page, uint32_t reg, uint32_t value);

// The PHY OCP window: a read command, then reads of the window until its
// flag says the data is there (at most kOcpPolls after the first). The last
// data read (0 when no read succeeded) and whether the flag was seen.
struct OcpRead {
  uint16_t value;
  bool valid;
};
OcpRead ReadOcp(uint32_t address);
// A write command, then reads of the window while its flag is still set.
void WriteOcp(uint32_t address, uint32_t value);
// Decodes the EPHY answer: the registers that `returnedBytes` cover, at most
// 31, as the lines of ephy.txt.
std::string EphyDumpText(const uint8_t* answer, uint32_t returnedBytes);

}  // namespace lanoric::phy
