// Green Ethernet state of the PHY model and its cable-length estimate.
#include "sim/nic/green_ethernet.h"

#include "sim/nic/chip_variants.h"
#include "sim/nic/device_model.h"
#include "sim/nic/phy.h"

namespace nic {
namespace {

// Decides which cable-length and power-saving registers a PHY has and answers accesses to them.
// ResetGreen looks the chip up in two tables, by version family, and stores the outcome in
// PhyState as greenFamily and lengthEstimate. The read and write functions consult only these
// stored choices, so ResetGreen has to run before them and again when the chip or its register
// 0xF1 value changes. Each accessor returns false for a register it does not own, which hands the
// access back to the caller's normal store.
constexpr uint32_t kVersionSteppingMask = 0x00700000u;
constexpr uint32_t kAnyDevice = 0;

// Which PHYs have green power saving and how they keep it, by the chip's
// version family (and, where the family is shared, its device id or the
// register 0xF1 strap of stepping 1).
struct GreenRow {
  uint32_t family;
  uint16_t device;            // kAnyDevice: every device id of the family
  bool notOnF1SteppingOne;    // stepping 1 with register 0xF1 bit 0 set is a 10/100 part without it
  GreenFamily green;
};

// Which PHYs estimate the cable's length, and where they report it.
struct EstimateRow {
  uint32_t family;
  LengthEstimate estimate;
};

// Each family may appear here once: the loop in ResetGreen does not stop at a match, so the last
// of two equal rows would win.
constexpr EstimateRow kEstimateRows[] = {
    {0x00000000u, LengthEstimate::Page1}, {0x00800000u, LengthEstimate::Page1}, {0x04000000u, LengthEstimate::Page1},
    {0x10000000u, LengthEstimate::Page1}, {0x18000000u, LengthEstimate::Page1}, {0x20000000u, LengthEstimate::Page1},
    {0x30000000u, LengthEstimate::Page1}, {0x38000000u, LengthEstimate::Page1}, {0x3C000000u, LengthEstimate::Page1},
    {0x28000000u, LengthEstimate::Page1}, {0x2C000000u, LengthEstimate::Page1}, {0x2C800000u, LengthEstimate::Page1},
    {0x48000000u, LengthEstimate::Page1}, {0x48800000u, LengthEstimate::Page1}, {0x3C800000u, LengthEstimate::Page1},
    {0x28800000u, LengthEstimate::Page1}, {0x4C000000u, LengthEstimate::Ocp},   {0x50000000u, LengthEstimate::Ocp},
    {0x50800000u, LengthEstimate::Ocp},   {0x54000000u, LengthEstimate::Ocp},
};

// The first matching row wins. A row with a device id covers that id alone, so family 0x50800000
// with an id other than 0x4A40 ends up with no green family, though it still has a length
// estimate.
constexpr GreenRow kGreenRows[] = {
    {0x3C000000u, kAnyDevice, false, GreenFamily::MarkPaged},
    {0x28000000u, kAnyDevice, false, GreenFamily::StatusPaged},
    {0x2C000000u, kAnyDevice, true, GreenFamily::StatusPaged},
    {0x2C800000u, kAnyDevice, false, GreenFamily::StatusPaged},
    {0x48000000u, kAnyDevice, false, GreenFamily::StatusPaged},
    {0x48800000u, kAnyDevice, false, GreenFamily::StatusPaged},
    {0x4C000000u, kAnyDevice, false, GreenFamily::Ocp},
    {0x50800000u, 0x4A40, false, GreenFamily::Ocp},
    {0x50000000u, kAnyDevice, false, GreenFamily::Ocp},
    {0x54000000u, 0x4A40, false, GreenFamily::OcpHighBit},
};

constexpr uint32_t kLatchPage = 1, kLatchRegister = 0x04;
constexpr uint16_t kLatchBit = 0x0001;
constexpr uint32_t kEstimatePage = 1, kEstimateRegister = 0x1E;
constexpr uint32_t kMarkPage = 3, kMarkRegister = 0x19, kStatusRegister = 0x10;
constexpr uint16_t kMarkOnBit = 0x0001;
constexpr uint16_t kStatusGreen100 = 0x0400;
constexpr uint16_t kSramGreenBit = 0x4000, kSramGreenHighBit = 0x8000;

bool Paged(GreenFamily family) { return family == GreenFamily::MarkPaged || family == GreenFamily::StatusPaged; }
bool Ocp(GreenFamily family) { return family == GreenFamily::Ocp || family == GreenFamily::OcpHighBit; }

// Saturates instead of wrapping, since the estimate is a single byte: 300 metres reads as 255, not
// as 44.
uint16_t ByteEstimate(uint32_t value) { return static_cast<uint16_t>(value > 0xFF ? 0xFF : value); }

// The PHY's estimate of the cable length at the link's speed.
uint16_t Estimate(const PhyState& phy, uint32_t speedMbps) {
  if (speedMbps == 0) return 0;
  const uint32_t metres = phy.config.cableMetres;
  // Integer division comes first: 25 metres at 1000 Mbit/s gives 12 + 6 = 18, while the same cable
  // at 100 Mbit/s gives 25.
  if (phy.greenFamily == GreenFamily::MarkPaged && speedMbps == 1000) return ByteEstimate(metres / 2 + 6);
  return ByteEstimate(metres);
}

uint16_t SramGreenBit(const PhyState& phy) {
  return phy.greenFamily == GreenFamily::OcpHighBit ? kSramGreenHighBit : kSramGreenBit;
}

}  // namespace

GreenFamily GreenFamilyOf(const AdapterState& adapter) {
  const ChipVariant* chip = adapter.config.chip;
  if (chip == nullptr) return GreenFamily::None;
  const uint32_t family = chip->versionBits & kVersionFamilyMask;
  // Bits 20 to 22 hold the stepping, so version bits 0x2C100000 are family 0x2C000000 at stepping
  // 1.
  const uint32_t stepping = (chip->versionBits & kVersionSteppingMask) >> 20;
  // A value set in the adapter's configuration takes precedence over the chip's own, so it can
  // change the result for family 0x2C000000 at stepping 1.
  const uint8_t registerF1 = adapter.config.registerF1Set ? adapter.config.registerF1 : chip->registerF1;
  for (const GreenRow& row : kGreenRows) {
    if (row.family != family) continue;
    if (row.device != kAnyDevice && row.device != chip->pciDeviceId) continue;
    // The strap ends the search at once, so no later row can give this part a green family.
    if (row.notOnF1SteppingOne && stepping == 1 && (registerF1 & 0x01) != 0) return GreenFamily::None;
    return row.green;
  }
  return GreenFamily::None;
}

void ResetGreen(AdapterState& adapter) {
  PhyState& phy = adapter.phy;
  phy.greenFamily = GreenFamilyOf(adapter);
  phy.lengthEstimate = LengthEstimate::None;
  const ChipVariant* chip = adapter.config.chip;
  for (const EstimateRow& row : kEstimateRows) {
    // Without a chip no row matches and the estimate stays None, in line with GreenFamilyOf.
    if (chip != nullptr && row.family == (chip->versionBits & kVersionFamilyMask)) phy.lengthEstimate = row.estimate;
  }
  phy.greenMark = 0;
  phy.greenStatus = 0;
  // Only the OCP families honour greenPowerOn here; the paged ones start with the mark cleared and
  // stay off until the host writes it.
  phy.greenSram = (Ocp(phy.greenFamily) && phy.config.greenPowerOn) ? SramGreenBit(phy) : 0;
}

bool GreenPagedRead(PhyState& phy, uint32_t page, uint32_t reg, uint32_t speedMbps, uint16_t* value) {
  // Tested before the green family, because PHYs without power saving have this register too.
  // pageLow starts at page 1, hence the index of page minus one. Without the latch request the
  // register reads 0 but is still claimed, so the normal store does not answer for it.
  if (phy.lengthEstimate == LengthEstimate::Page1 && page == kEstimatePage && reg == kEstimateRegister) {
    const bool latched = (phy.pageLow[kLatchPage - 1][kLatchRegister] & kLatchBit) != 0;
    *value = latched ? Estimate(phy, speedMbps) : 0;
    return true;
  }
  if (!Paged(phy.greenFamily)) return false;
  if (page == kMarkPage && reg == kMarkRegister) {
    *value = phy.greenMark;
    return true;
  }
  if (page == kMarkPage && reg == kStatusRegister && phy.greenFamily == GreenFamily::StatusPaged) {
    // The 100 Mbit/s bit is worked out on each read and whatever the host wrote there is masked
    // off. With mark 0x0001 and status 0x0003 the register reads 0x0403 at 100 Mbit/s and 0x0003
    // at any other speed.
    const bool engaged = (phy.greenMark & kMarkOnBit) != 0 && speedMbps == 100;
    *value = static_cast<uint16_t>((phy.greenStatus & ~kStatusGreen100) | (engaged ? kStatusGreen100 : 0));
    return true;
  }
  return false;
}

bool GreenPagedWrite(PhyState& phy, uint32_t page, uint32_t reg, uint16_t value) {
  // Claiming the write drops the value and keeps it out of the normal store.
  if (phy.lengthEstimate == LengthEstimate::Page1 && page == kEstimatePage && reg == kEstimateRegister) {
    return true;  // read-only
  }
  if (!Paged(phy.greenFamily)) return false;
  if (page == kMarkPage && reg == kMarkRegister) {
    phy.greenMark = value;
    return true;
  }
  if (page == kMarkPage && reg == kStatusRegister && phy.greenFamily == GreenFamily::StatusPaged) {
    phy.greenStatus = value;
    return true;
  }
  return false;
}

bool GreenSramRead(PhyState& phy, uint16_t address, uint16_t* value) {
  if (!Ocp(phy.greenFamily) || address != kGreenSramAddress) return false;
  *value = phy.greenSram;
  return true;
}

bool GreenSramWrite(PhyState& phy, uint16_t address, uint16_t value) {
  if (!Ocp(phy.greenFamily) || address != kGreenSramAddress) return false;
  // The whole word is kept, not just the green bit, so the host reads back exactly what it wrote.
  phy.greenSram = value;
  return true;
}

bool GreenOcpRead(PhyState& phy, uint16_t address, uint32_t speedMbps, uint16_t* value) {
  // Depends on the estimate kind and not on the green family, so OCP PHYs without power saving
  // answer as well. No latch request is needed here, unlike on page 1.
  if (phy.lengthEstimate != LengthEstimate::Ocp || address != kGreenEstimateOcpAddress) return false;
  *value = Estimate(phy, speedMbps);
  return true;
}

}  // namespace nic
