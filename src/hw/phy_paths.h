// PHY register access of the current adapter, the checked forms the chip
// functions use: the current page through the DeviceKind's PHY OIDs, a given page, and
// the PHY OCP window of MAC register 0xB8.
#pragma once

#include <cstdint>
#include <optional>

namespace lanoric::hw {

// Diagnostic enable, then the read of `reg` on the current page; nothing
// when either failed.
std::optional<uint16_t> ReadPhyRegister(uint32_t reg);
// Diagnostic enable, then the write; false when either failed.
bool WritePhyRegister(uint32_t reg, uint32_t value);

// A register of a given page (USB adapters: through register 31, which is
// left on `page`).
std::optional<uint16_t> ReadPagedPhyRegister(uint32_t page, uint32_t reg);
bool WritePagedPhyRegister(uint32_t page, uint32_t reg, uint32_t value);

// Polls of the PHY OCP window: phy::kOcpPolls reads after the first at
// most, each after a pause of phy::kOcpPollPauseMs (hw/phy_access.h).
// The PHY OCP window's command word: half the address in bits 16 to 30.
uint32_t PhyOcpCommandWord(uint32_t address);
// Reads a PHY OCP register; bits 0 to 15 of the last value read (0 when no
// read succeeded), and whether the window reported the data valid.
struct PhyOcpRead {
  uint16_t value;
  bool valid;
};
PhyOcpRead ReadPhyOcpRegister(uint32_t address);

}  // namespace lanoric::hw
