// Green Ethernet in the PHY: the cable-length dependent power saving.
//
// The older gigabit PHYs switch it with a mark in page 3 register 0x19 that
// the host writes (bit 0 set: on); one family also reports it in status
// bit 0x0400 of page 3 register 0x10 while the link runs at 100 Mbit/s. The
// OCP PHYs keep the state in their SRAM, word 0x8011 (bit 0x4000, or 0x8000
// on the latest family), reached through the SRAM window. Pages 1 to 5 have
// registers 0 to 15 of their own on these PHYs (PhyState::pageLow), so the
// green sequences never touch the MII registers of page 0.
//
// The cable-length estimate sets the level. Most gigabit PHYs have one,
// green or not: page 1 register 0x1E (low byte) on the paged PHYs after a
// latch request (page 1 register 4 bit 0), page 0x0A88 register 0x10 (OCP
// 0xA880) on the OCP PHYs; 0 without link.
// The estimate is the length in metres, except on the mark family at
// 1000 Mbit/s, where it reads half the length plus 6.
//
// Freestanding: no heap, no library.
#pragma once

#include <stdint.h>

namespace nic {

struct AdapterState;
struct PhyState;

enum class GreenFamily : uint8_t {
  None,
  MarkPaged,    // on/off by the mark in page 3 register 0x19
  StatusPaged,  // the mark, and status bit 0x0400 in page 3 register 0x10
  Ocp,          // SRAM word 0x8011 bit 0x4000
  OcpHighBit,   // SRAM word 0x8011 bit 0x8000
};

// Where the PHY reports its estimate of the cable's length (also without
// green power saving).
enum class LengthEstimate : uint8_t { None, Page1, Ocp };

inline constexpr uint16_t kGreenSramAddress = 0x8011;
inline constexpr uint16_t kGreenEstimateOcpAddress = 0xA880;

// The green family of the adapter's PHY (its chip, device id and live
// register 0xF1 value).
GreenFamily GreenFamilyOf(const AdapterState& adapter);

// Power-on state of the green registers.
void ResetGreen(AdapterState& adapter);

// A register that the green logic keeps (the estimate, the status and the
// mark; the estimate also on PHYs without green power saving). `speedMbps` is the settled
// link speed, 0 without link. False: not a green register; the PHY's
// normal store answers.
bool GreenPagedRead(PhyState& phy, uint32_t page, uint32_t reg, uint32_t speedMbps, uint16_t* value);
bool GreenPagedWrite(PhyState& phy, uint32_t page, uint32_t reg, uint16_t value);

// The SRAM window at `address` (the word address the window holds); false
// when the green logic does not own that word.
bool GreenSramRead(PhyState& phy, uint16_t address, uint16_t* value);
bool GreenSramWrite(PhyState& phy, uint16_t address, uint16_t value);

// The OCP estimate register; false for other addresses.
bool GreenOcpRead(PhyState& phy, uint16_t address, uint32_t speedMbps, uint16_t* value);

}  // namespace nic
