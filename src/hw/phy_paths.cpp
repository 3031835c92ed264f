#include "hw/phy_paths.h"

#include "hw/phy_access.h"

namespace lanoric::hw {

// The checked forms share the PHY access the exports use.

std::optional<uint16_t> ReadPhyRegister(uint32_t reg) { return phy::ReadCurrentPage(static_cast<int>(reg)); }

bool WritePhyRegister(uint32_t reg, uint32_t value) { return phy::WriteCurrentPage(reg, value); }

std::optional<uint16_t> ReadPagedPhyRegister(uint32_t page, uint32_t reg) {
  const phy::PagedRead read = phy::ReadPaged(page, reg);
  if (!read.done) return std::nullopt;
  // Through the page register a failed read reads as 0 once the page is
  // restored.
  return read.value ? read.value : std::optional<uint16_t>(0);
}

bool WritePagedPhyRegister(uint32_t page, uint32_t reg, uint32_t value) { return phy::WritePaged(page, reg, value); }

uint32_t PhyOcpCommandWord(uint32_t address) { return phy::OcpReadCommand(address); }

PhyOcpRead ReadPhyOcpRegister(uint32_t address) {
  const phy::OcpRead read = phy::ReadOcp(address);
  return PhyOcpRead{read.value, read.valid};
}

}  // namespace lanoric::hw
