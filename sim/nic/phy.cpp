// The PHY model: one register engine behind the paged view, the OCP space
// and the MAC's OCP window; the link settles lazily against the virtual
// clock each time the PHY is touched.
#include "sim/nic/phy.h"

#include "sim/nic/adapter_hardware.h"
#include "sim/nic/bytes.h"
#include "sim/nic/chip_variants.h"
#include "sim/nic/device_model.h"

namespace nic {
namespace {

// The PHY of each chip variant, keyed by the variant's name.
constexpr PhyChip kPhyChips[] = {
    {"rev-a", PhyPath::PagedMdio, true, true, 0x001C, 0xC912},
    {"rev-b", PhyPath::Ocp, true, true, 0x001C, 0xC916},
    {"rev-c", PhyPath::Ocp, false, true, 0x001C, 0xC924},  // a 10/100 chip
    {"rev-d", PhyPath::Ocp, true, true, 0x001C, 0xC922},
    {"usb-a", PhyPath::PagedMdio, true, true, 0x001C, 0xC942},
};

// Walks both names in step until they differ or end together, so a prefix is no match: "rev-a"
// against "rev-ab" fails where one has its terminator and the other 'b'. Both pointers must be
// non-null and zero-terminated.
bool SameName(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return false;
    if (*a == 0) return true;
  }
}

// Standard registers.
constexpr uint32_t kBmcr = 0, kBmsr = 1, kPhyId1 = 2, kPhyId2 = 3, kAnar = 4, kAnlpar = 5, kAner = 6;
constexpr uint32_t kGbcr = 9, kGbsr = 10, kMmdControl = 13, kMmdData = 14, kExtStatus = 15;
constexpr uint32_t kPageSelect = 31;

constexpr uint16_t kBmcrReset = 1u << 15;
constexpr uint16_t kBmcrSpeed100 = 1u << 13;
constexpr uint16_t kBmcrAnegEnable = 1u << 12;
constexpr uint16_t kBmcrPowerDown = 1u << 11;
constexpr uint16_t kBmcrAnegRestart = 1u << 9;
constexpr uint16_t kBmcrFullDuplex = 1u << 8;
constexpr uint16_t kBmcrSpeed1000 = 1u << 6;
// These two bits act once when written and are masked out before register 0 is stored, so a host
// polling for the end of a reset reads them as 0 at once.
constexpr uint16_t kBmcrSelfClearing = kBmcrReset | kBmcrAnegRestart;
// Works out as 0x1000 | 0x0100 | 0x0040 = 0x1140: negotiation on, with full duplex and 1000 Mbps
// in the forced-mode bits, which LocalModes ignores while negotiation is on.
constexpr uint16_t kBmcrPowerOn = kBmcrAnegEnable | kBmcrFullDuplex | kBmcrSpeed1000;

constexpr uint16_t kBmsrAbilities = 0x7800;  // 100 full/half, 10 full/half
constexpr uint16_t kBmsrExtStatus = 1u << 8;
constexpr uint16_t kBmsrPreambleSuppression = 1u << 6;
constexpr uint16_t kBmsrAnegComplete = 1u << 5;
constexpr uint16_t kBmsrAnegAbility = 1u << 3;
constexpr uint16_t kBmsrLink = 1u << 2;
constexpr uint16_t kBmsrExtCapability = 1u << 0;

constexpr uint16_t kAnarSelector = 0x0001;     // IEEE 802.3
// Shifting by 5 moves these register bits onto the four lowest link-mode bits: 0x01E1 masked and
// shifted gives 0x000F. The 10/100 link-mode constants must keep this bit order, because
// LocalModes and the partner register both convert by shift alone.
constexpr uint16_t kAnarModeShift = 5;         // bits 5-8: 10H, 10F, 100H, 100F
constexpr uint16_t kAnarModeMask = 0x01E0;
constexpr uint16_t kAnarPowerOn = kAnarModeMask | kAnarSelector;
constexpr uint16_t kAnlparAck = 1u << 14;
constexpr uint16_t kAnerPartnerAnegAble = 1u << 0;
constexpr uint16_t kGbcr1000Half = 1u << 8;
constexpr uint16_t kGbcr1000Full = 1u << 9;
constexpr uint16_t kGbsrPartner1000Half = 1u << 10;
constexpr uint16_t kGbsrPartner1000Full = 1u << 11;
constexpr uint16_t kExtStatus1000 = 0x3000;  // 1000BASE-T full and half

// MMD access: register 13 bits 15-14 the function, 4-0 the device.
constexpr uint16_t kMmdFunctionShift = 14;
constexpr uint16_t kMmdFunctionAddress = 0;
constexpr uint16_t kMmdFunctionData = 1;
constexpr uint16_t kMmdFunctionDataIncrement = 2;
constexpr uint16_t kMmdDeviceMask = 0x1F;
constexpr uint8_t kMmdPcs = 3, kMmdAneg = 7;
constexpr uint16_t kPcsStatus1 = 1, kPcsEeeCapability = 20, kPcsWakeErrors = 22;
constexpr uint16_t kAnegEeeAdvertisement = 60, kAnegEeePartner = 61;
constexpr uint16_t kPcsTxLpiReceived = 1u << 11, kPcsRxLpiReceived = 1u << 10;
constexpr uint16_t kPcsTxLpiIndication = 1u << 9, kPcsRxLpiIndication = 1u << 8;
constexpr uint16_t kPcsLinkUp = 1u << 2;

// The OCP space: page 0 of the standard view, and the EEE words.
constexpr uint16_t kOcpStandardBase = 0xA400;
constexpr uint16_t kOcpStandardEnd = 0xA440;  // registers 0 to 31 of page 0
constexpr uint16_t kOcpEeeStatus = 0xA5C2;    // PCS status 1
constexpr uint16_t kOcpEeeWakeErrors = 0xA5C6;
constexpr uint16_t kOcpEeeAdvertisement = 0xA5D0;
constexpr uint16_t kOcpEeePartner = 0xA5D2;
// The PHY SRAM window: page 0 registers 27 (address) and 28 (data; the
// address moves on by one word after each data access).
constexpr uint32_t kSramAddressRegister = 27, kSramDataRegister = 28;
constexpr uint16_t kSramRamCodeVersion = 0x0000;  // SRAM address of the RAM code version
constexpr uint32_t kPagedFirst = 16;
// Page 0 register 17: the PHY-specific status; bit 6 the crossover in use.
constexpr uint32_t kSpecificStatusRegister = 17;
constexpr uint16_t kSpecificStatusMdix = 1u << 6;
constexpr uint32_t kOcpPagedLast = 23;  // on the OCP chips registers 16-23 follow the page

// The LPI control word of the chips that keep it at page 6 register 0: the
// chip family of version bits 0x2C000000 (family bits 30-26 and 23).
constexpr uint32_t kLpiPage = 6, kLpiRegister = 0;
constexpr uint32_t kLpiPagedFamily = 0x2C000000u;
constexpr uint16_t kLpiControlPowerOn = 0x5A30;
constexpr uint16_t kLpiControlAssert = 0x0030;

// The chips that restart negotiation with a soft reset keep their
// advertisement across it (families 0x48000000 and 0x48800000).
constexpr uint32_t kKeepsAdvertisementFamilies[] = {0x48000000u, 0x48800000u};

// The MAC's PHY OCP window.
constexpr uint32_t kOcpWindowFlag = 0x80000000u;
constexpr uint32_t kOcpWindowAddressShift = 16;
constexpr uint32_t kOcpWindowAddressMask = 0x7FFFu;
constexpr uint32_t kOcpWindowDataMask = 0xFFFFu;

// EPHY power-on values.
constexpr uint16_t kEphyPowerOn[kEphyRegisters] = {
    0x0A01, 0x0A1F, 0x2A08, 0x2707, 0x9800, 0x0100, 0x00A8, 0x0008, 0xCC00, 0x0000, 0x0070,
    0x0002, 0x0000, 0x3040, 0x0000, 0x0018, 0x0003, 0x0400, 0x0204, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0001, 0x0000, 0x8000, 0x2000, 0x0000, 0x0000, 0x1F30};

// Link modes from best to worst, with their speed and duplex.
struct ModeInfo {
  uint16_t mode;
  uint32_t speedMbps;
  bool full;
};
// The order is part of the negotiation result: Settle and the MDI loopback take the first row that
// matches, so a faster mode must stay above a slower one and full duplex above half at the same
// speed.
constexpr ModeInfo kModesByPreference[] = {
    {kLinkMode1000Full, 1000, true}, {kLinkMode1000Half, 1000, false}, {kLinkMode100Full, 100, true},
    {kLinkMode100Half, 100, false},  {kLinkMode10Full, 10, true},      {kLinkMode10Half, 10, false},
};

PhyState& Phy(AdapterState& adapter) { return adapter.phy; }

bool HasPhy(const AdapterState& adapter) { return adapter.phy.chip != nullptr; }
bool IsOcpChip(const AdapterState& adapter) { return HasPhy(adapter) && adapter.phy.chip->path == PhyPath::Ocp; }

// Finds the row of one single mode, not of a set of modes. Null means no link, because a link mode
// of 0 has no row; SettledSpeed and PhyLinkStatus rely on that.
const ModeInfo* InfoOf(uint16_t mode) {
  for (const ModeInfo& info : kModesByPreference) {
    if (info.mode == mode) return &info;
  }
  return nullptr;
}

// What the PHY itself offers now: auto-negotiation advertises registers 4
// and 9; with it off the forced mode of register 0 is the one offer.
uint16_t LocalModes(const PhyState& phy) {
  // With negotiation off, both speed bits are decoded together. 0x2100 forces 100 full and 0x0040
  // forces 1000 half; 0x2140 has both speed bits set and counts as 100 full. Forced 1000 on a chip
  // without gigabit offers nothing, so no link can form.
  const uint16_t bmcr = phy.mii[kBmcr];
  if ((bmcr & kBmcrAnegEnable) == 0) {
    const bool full = (bmcr & kBmcrFullDuplex) != 0;
    if ((bmcr & kBmcrSpeed1000) != 0 && (bmcr & kBmcrSpeed100) == 0) {
      return phy.chip->gigabit ? (full ? kLinkMode1000Full : kLinkMode1000Half) : 0;
    }
    if ((bmcr & kBmcrSpeed100) != 0) return full ? kLinkMode100Full : kLinkMode100Half;
    return full ? kLinkMode10Full : kLinkMode10Half;
  }
  uint16_t modes = static_cast<uint16_t>((phy.mii[kAnar] & kAnarModeMask) >> kAnarModeShift);
  if (phy.chip->gigabit) {
    if ((phy.mii[kGbcr] & kGbcr1000Half) != 0) modes |= kLinkMode1000Half;
    if ((phy.mii[kGbcr] & kGbcr1000Full) != 0) modes |= kLinkMode1000Full;
  }
  return modes;
}

uint16_t EeeAdvertisement(const PhyState& phy);

// Tells whether both ends agreed on EEE for the mode the link runs at. Only the two full-duplex
// modes map to an EEE bit, so half duplex and 10 Mbps give false. Where the chip has the paged LPI
// control, at least one of its bits 4 and 5 must be set; the power-on value 0x5A30 has both. It
// does not settle the link itself, so callers do that first.
bool EeeActive(const PhyState& phy) {
  if (!phy.chip->eee || phy.linkMode == 0) return false;
  if (phy.lpiControlPaged && (phy.lpiControl & kLpiControlAssert) == 0) return false;
  uint16_t bit = 0;
  if (phy.linkMode == kLinkMode1000Full) bit = kEee1000;
  if (phy.linkMode == kLinkMode100Full) bit = kEee100;
  return bit != 0 && (EeeAdvertisement(phy) & bit) != 0 && (phy.config.partnerEee & bit) != 0;
}

// Brings the link up once its negotiation time has passed.
void Settle(DeviceModel& model, PhyState& phy) {
  // A negotiation that is not yet due, or is held by a disabled link, stays pending and is looked
  // at again on the next touch. Every function that reports or changes link state calls this
  // first, otherwise it would work on a link state older than the clock.
  if (!phy.autonegRunning || phy.linkDisabled || model.nowMs < phy.linkUpAtMs) return;
  // From here the negotiation is over, even if it ends without a link through power-down, a
  // missing cable or no shared mode. Nothing retries by itself: a later change has to go through
  // DropLink to start another one.
  phy.autonegRunning = false;
  phy.linkMode = 0;
  if ((phy.mii[kBmcr] & kBmcrPowerDown) != 0) return;
  const uint16_t partner = phy.cablePlugged ? phy.config.partnerModes : 0;
  // The link needs a mode that both ends offer. If the PHY offers 10 and 100 in both duplexes and
  // the partner only 100 half and 1000 full, the one shared mode is 100 half. An unplugged cable
  // makes the partner's side 0.
  const uint16_t shared = LocalModes(phy) & partner;
  for (const ModeInfo& info : kModesByPreference) {
    if ((shared & info.mode) != 0) {
      phy.linkMode = info.mode;
      break;
    }
  }
  // Runs after the link mode is set because EeeActive depends on it. The latch records that
  // low-power idle was seen and stays set until PCS status 1 is read, even if the link drops in
  // between.
  if (EeeActive(phy)) phy.lpiReceivedLatched = true;
}

// The link speed once the clock has been applied; 0 without link.
uint32_t SettledSpeed(DeviceModel& model, PhyState& phy) {
  // Applies the clock before looking up the speed, so a read that passes the speed to the green
  // registers can itself bring a due link up.
  Settle(model, phy);
  const ModeInfo* info = InfoOf(phy.linkMode);
  return info == nullptr ? 0 : info->speedMbps;
}

// Takes the link down and starts a new negotiation. The down latch is set only if a link was
// really up, and a second call before the link returns starts the wait again. At nowMs 5000 with
// autonegMs 1500 the link is due at 6500; a touch at 6499 still finds it down.
void DropLink(DeviceModel& model, PhyState& phy) {
  if (phy.linkMode != 0) phy.linkLatchedDown = true;
  phy.linkMode = 0;
  phy.autonegRunning = true;
  phy.linkUpAtMs = model.nowMs + phy.config.autonegMs;
}

// Page 0 register 17 as read: what was stored, with bit 6 set while the
// link runs on the crossed pairs. The register is writable on the chips
// whose sequences use it; a host that sets bit 6 itself forces the
// crossover, and reads it back.
uint16_t SpecificStatus(DeviceModel& model, PhyState& phy, uint16_t stored) {
  // The crossover bit is added to the returned value only and not stored, so it disappears with
  // the link unless the host wrote bit 6 itself.
  Settle(model, phy);
  const bool mdix = phy.linkMode != 0 && phy.config.mdix;
  return static_cast<uint16_t>(stored | (mdix ? kSpecificStatusMdix : 0));
}

// ------------------------------------------------------------------ MMD

PhyMmdRegister* FindMmd(PhyState& phy, uint8_t device, uint16_t address, bool create) {
  // Device 0 marks a free slot, so the search never matches it and a lookup of device 0 finds
  // nothing. The first free slot is remembered on the way, and is claimed only after the whole
  // table has shown no match, which keeps one slot per register. Null means not found or, when
  // creating, a full table.
  PhyMmdRegister* free = nullptr;
  for (PhyMmdRegister& slot : phy.mmd) {
    if (slot.device == device && slot.address == address && slot.device != 0) return &slot;
    if (slot.device == 0 && free == nullptr) free = &slot;
  }
  if (!create || free == nullptr) return nullptr;
  free->device = device;
  free->address = address;
  free->value = 0;
  return free;
}

// The capability also serves as the mask for the advertisement, both when it is written and when
// it is read: a 10/100 chip with EEE can only advertise the 100 Mbps bit, and a chip without EEE
// none.
uint16_t EeeCapability(const PhyState& phy) {
  if (!phy.chip->eee) return 0;
  return phy.chip->gigabit ? static_cast<uint16_t>(kEee100 | kEee1000) : kEee100;
}

// Reads the stored advertisement without settling the link or creating a slot, so EeeActive can
// use it on a const state. A missing slot counts as advertising nothing.
uint16_t EeeAdvertisement(const PhyState& phy) {
  const PhyMmdRegister* slot = nullptr;
  for (const PhyMmdRegister& s : phy.mmd) {
    if (s.device == kMmdAneg && s.address == kAnegEeeAdvertisement) slot = &s;
  }
  return slot == nullptr ? 0 : static_cast<uint16_t>(slot->value & EeeCapability(phy));
}

// Reading has side effects: it may bring the link up, PCS status 1 drops the received latch and
// the wake-error counter goes back to 0. A second read of either can therefore differ from the
// first. Registers with no special case come from the slot table, and one that was not written
// reads 0.
uint16_t MmdRead(DeviceModel& model, PhyState& phy, uint8_t device, uint16_t address) {
  Settle(model, phy);
  if (device == kMmdPcs && address == kPcsStatus1) {
    // The latch is read after Settle, so a link that comes up with EEE during this very read
    // already shows its received bits. The indication bits follow the present state and stay on
    // later reads, while the received bits are cleared below.
    uint16_t value = phy.linkMode != 0 ? kPcsLinkUp : 0;
    if (EeeActive(phy)) value |= kPcsTxLpiIndication | kPcsRxLpiIndication;
    if (phy.lpiReceivedLatched) value |= kPcsTxLpiReceived | kPcsRxLpiReceived;
    phy.lpiReceivedLatched = false;  // the received bits latch until read
    return value;
  }
  if (device == kMmdPcs && address == kPcsEeeCapability) return EeeCapability(phy);
  if (device == kMmdPcs && address == kPcsWakeErrors) {
    const uint16_t count = phy.eeeWakeErrors;
    phy.eeeWakeErrors = 0;  // the counter clears on read
    return count;
  }
  if (device == kMmdAneg && address == kAnegEeeAdvertisement) return EeeAdvertisement(phy);
  if (device == kMmdAneg && address == kAnegEeePartner) {
    // The partner's EEE word is known only through negotiation, so a forced mode reads 0 here even
    // when the link is up and the partner has EEE.
    const bool negotiated = phy.linkMode != 0 && (phy.mii[kBmcr] & kBmcrAnegEnable) != 0;
    return negotiated ? static_cast<uint16_t>(phy.config.partnerEee & (kEee100 | kEee1000)) : 0;
  }
  const PhyMmdRegister* slot = FindMmd(phy, device, address, false);
  return slot == nullptr ? 0 : slot->value;
}

void MmdWrite(PhyState& phy, uint8_t device, uint16_t address, uint16_t value) {
  // Status, capability, counter and partner registers are read-only.
  if (device == kMmdPcs && (address == kPcsStatus1 || address == kPcsEeeCapability || address == kPcsWakeErrors)) {
    return;
  }
  if (device == kMmdAneg && address == kAnegEeePartner) return;
  if (device == kMmdAneg && address == kAnegEeeAdvertisement) value &= EeeCapability(phy);
  // The first write to a register claims its slot; with the table full a write to a new register
  // is dropped. A changed EEE advertisement counts at once in EeeActive, without a new
  // negotiation.
  PhyMmdRegister* slot = FindMmd(phy, device, address, true);
  if (slot != nullptr) slot->value = value;
}

uint16_t MmdDataAccess(DeviceModel& model, PhyState& phy, bool write, uint16_t value) {
  // Register 14 means whatever register 13 last selected. To read device 7 register 60 a host
  // writes 0x0007 to 13 and 60 to 14, then 0x4007 to 13 and reads 14. Each device keeps its own
  // address, so switching devices does not lose it.
  const uint8_t device = static_cast<uint8_t>(phy.mmdControl & kMmdDeviceMask);
  const uint16_t function = static_cast<uint16_t>(phy.mmdControl >> kMmdFunctionShift);
  if (function == kMmdFunctionAddress) {
    if (write) phy.mmdAddress[device] = value;
    return phy.mmdAddress[device];
  }
  // The address is taken before the access and stepped after it. With control 0x8003 (function 2,
  // device 3) and address 20, a read returns the EEE capability and leaves 21; with 0x4003 the
  // address stays 20.
  const uint16_t address = phy.mmdAddress[device];
  uint16_t result = value;
  if (write) {
    MmdWrite(phy, device, address, value);
  } else {
    result = MmdRead(model, phy, device, address);
  }
  // Function 2 moves on after reads and writes, function 3 after writes.
  if (function == kMmdFunctionDataIncrement || (function != kMmdFunctionData && write)) {
    phy.mmdAddress[device] = static_cast<uint16_t>(address + 1);
  }
  return result;
}

// ------------------------------------------------- the standard registers

void ResetRegisters(PhyState& phy) {
  // Puts the standard and MMD registers back to their power-on values; phy.chip must be set
  // already. The page selection, paged registers, OCP store and SRAM are left as they are, so a
  // soft reset through register 0 does not clear them.
  FillBytes(reinterpret_cast<uint8_t*>(phy.mii), 0, sizeof phy.mii);
  phy.mii[kBmcr] = kBmcrPowerOn;
  phy.mii[kPhyId1] = phy.chip->id1;
  phy.mii[kPhyId2] = phy.chip->id2;
  phy.mii[kAnar] = kAnarPowerOn;
  phy.mii[kGbcr] = phy.chip->gigabit ? static_cast<uint16_t>(kGbcr1000Half | kGbcr1000Full) : 0;
  phy.mmdControl = 0;
  for (uint16_t& address : phy.mmdAddress) address = 0;
  // The slots are emptied before the EEE advertisement is written, because that write needs a free
  // slot and would otherwise be wiped again. After a reset the PHY advertises all the EEE modes it
  // is capable of.
  for (PhyMmdRegister& slot : phy.mmd) slot = PhyMmdRegister{0, 0, 0};
  MmdWrite(phy, kMmdAneg, kAnegEeeAdvertisement, EeeCapability(phy));
}

// Callers pass only registers below 16. Status registers are computed from the settled link, and
// the rest come from the stored array. Reading register 1 clears the down latch and reading
// register 14 may step the MMD address, so neither read can be repeated freely.
uint16_t MiiRead(DeviceModel& model, PhyState& phy, uint32_t reg) {
  Settle(model, phy);
  const bool up = phy.linkMode != 0;
  const bool negotiated = up && (phy.mii[kBmcr] & kBmcrAnegEnable) != 0;
  switch (reg) {
    case kBmsr: {
      // The fixed bits make 0x7849, or 0x7949 on a gigabit chip. A negotiated link adds 0x0024,
      // giving 0x796D. The first read after the link dropped and came back gives 0x7969, and the
      // next one 0x796D.
      uint16_t value = kBmsrAbilities | kBmsrPreambleSuppression | kBmsrAnegAbility | kBmsrExtCapability;
      if (phy.chip->gigabit) value |= kBmsrExtStatus;
      if (negotiated) value |= kBmsrAnegComplete;
      // The link bit latches low: one read after a drop shows it down.
      if (up && !phy.linkLatchedDown) value |= kBmsrLink;
      // Any read of this register clears the latch, even one made while the link is still down.
      // The first read after the link returns then shows it up straight away.
      phy.linkLatchedDown = false;
      return value;
    }
    case kAnlpar: {
      if (!negotiated) return 0;
      // Only the low four mode bits belong in this register; the partner's gigabit modes are
      // reported in register 10. A partner with all four gives 0x01E0 | 0x0001 | 0x4000 = 0x41E1.
      const uint16_t partner10And100 = phy.config.partnerModes & 0x0F;
      return static_cast<uint16_t>((partner10And100 << kAnarModeShift) | kAnarSelector | kAnlparAck);
    }
    case kAner:
      return negotiated ? kAnerPartnerAnegAble : 0;
    case kGbsr: {
      if (!negotiated || !phy.chip->gigabit) return 0;
      uint16_t value = 0;
      if ((phy.config.partnerModes & kLinkMode1000Full) != 0) value |= kGbsrPartner1000Full;
      if ((phy.config.partnerModes & kLinkMode1000Half) != 0) value |= kGbsrPartner1000Half;
      return value;
    }
    case kExtStatus:
      return phy.chip->gigabit ? kExtStatus1000 : 0;
    case kMmdData:
      return MmdDataAccess(model, phy, false, 0);
    default:
      return phy.mii[reg];
  }
}

void MiiWrite(DeviceModel& model, PhyState& phy, uint32_t reg, uint16_t value) {
  // Settling first matters for writes too: a link that was due before this write counts as having
  // been up, so dropping it sets the down latch.
  Settle(model, phy);
  switch (reg) {
    case kBmcr: {
      if ((value & kBmcrReset) != 0) {
        // Reset: registers back to power-on (some PHYs keep what they
        // advertise), the bit clears itself and negotiation starts again.
        const uint16_t advertisement = phy.mii[kAnar], gigabitControl = phy.mii[kGbcr];
        ResetRegisters(phy);
        if (phy.keepsAdvertisement) {
          phy.mii[kAnar] = advertisement;
          phy.mii[kGbcr] = gigabitControl;
        }
        DropLink(model, phy);
        return;
      }
      const uint16_t before = phy.mii[kBmcr];
      phy.mii[kBmcr] = static_cast<uint16_t>(value & ~kBmcrSelfClearing);
      // Negotiation starts again on request, when negotiation or power-down is switched, or when
      // the forced mode changes. From 0x1140, writing 0x2100 restarts because negotiation goes
      // off, and 0x0100 after that because the forced speed changes. Writing 0x3140 over 0x1140
      // does not, since the speed bit has no effect while negotiation is on.
      const bool restart = (value & kBmcrAnegRestart) != 0 ||
                           ((before ^ value) & (kBmcrAnegEnable | kBmcrPowerDown)) != 0 ||
                           ((value & kBmcrAnegEnable) == 0 &&
                            ((before ^ value) & (kBmcrSpeed100 | kBmcrSpeed1000 | kBmcrFullDuplex)) != 0);
      if (restart) DropLink(model, phy);
      return;
    }
    case kBmsr:
    case kPhyId1:
    case kPhyId2:
    case kAnlpar:
    case kAner:
    case kGbsr:
    case kExtStatus:
      return;  // read-only
    case kGbcr:
      if (phy.chip->gigabit) phy.mii[kGbcr] = value;
      return;
    case kMmdControl:
      phy.mmdControl = value;
      return;
    case kMmdData:
      MmdDataAccess(model, phy, true, value);
      return;
    default:
      // A new advertisement in register 4 is only stored, as is register 9 above. LocalModes reads
      // them when a negotiation ends, so a running link keeps its mode until something drops it.
      phy.mii[reg] = value;
      return;
  }
}

// ----------------------------------------------------------- the OCP space

PhyOcpSlot* FindOcp(PhyState& phy, uint16_t address, bool create) {
  // Address 0 marks a free slot and is therefore never stored or found. As in FindMmd, a slot is
  // claimed only once the whole table has shown no match, and null on creation means the table is
  // full.
  PhyOcpSlot* free = nullptr;
  for (PhyOcpSlot& slot : phy.ocp) {
    if (slot.address == address && address != 0) return &slot;
    if (slot.address == 0 && free == nullptr) free = &slot;
  }
  if (!create || free == nullptr || address == 0) return nullptr;
  free->address = address;
  free->value = 0;
  return free;
}

// The RAM code's release word, read-only: kRamCodeRelease once a RAM code is
// loaded, 0 without one.
constexpr uint16_t kSramRamCodeRelease = 0x801E;
constexpr uint16_t kRamCodeRelease = 0x0010;

uint16_t SramAccess(PhyState& phy, bool write, uint16_t value) {
  // The green and cable handlers get the address first, and plain SRAM takes only what they
  // decline. For a write, green stays equal to the written value and is returned as it is.
  uint16_t green = value;
  if (write ? GreenSramWrite(phy, phy.sramAddress, value)
            : (GreenSramRead(phy, phy.sramAddress, &green) || CableSramRead(phy, phy.sramAddress, &green))) {
    phy.sramAddress = static_cast<uint16_t>(phy.sramAddress + 2);
    return green;
  }
  // SRAM addresses count bytes and the array counts words: address 0x0010 is word 8, and the next
  // access goes to 0x0012. The release word is matched by address before the range check, so
  // writes to it are ignored. Beyond the array, writes are dropped and reads give 0, but the
  // address still moves on.
  const uint16_t index = static_cast<uint16_t>(phy.sramAddress / 2);
  uint16_t result = 0;
  if (phy.sramAddress == kSramRamCodeRelease) {
    result = phy.config.ramCodePresent ? kRamCodeRelease : 0;
  } else if (index < kPhySramWords) {
    if (write) phy.sram[index] = value;
    result = phy.sram[index];
  }
  phy.sramAddress = static_cast<uint16_t>(phy.sramAddress + 2);
  return result;
}

// Page 0 registers 16 to 30 of an OCP chip.
uint16_t OcpPageZeroRead(PhyState& phy, uint32_t reg) {
  // Reading the data register moves the SRAM address, so it must be read once per wanted word.
  // Callers keep reg between 16 and 30, because the array index is reg - 16.
  if (reg == kSramDataRegister) return SramAccess(phy, false, 0);
  if (reg == kSramAddressRegister) return phy.sramAddress;
  return phy.paged[0][reg - kPagedFirst];
}

void OcpPageZeroWrite(PhyState& phy, uint32_t reg, uint16_t value) {
  if (reg == kSramDataRegister) {
    SramAccess(phy, true, value);
  } else if (reg == kSramAddressRegister) {
    phy.sramAddress = value;
  } else {
    phy.paged[0][reg - kPagedFirst] = value;
  }
}

bool OcpRead(DeviceModel& model, PhyState& phy, uint16_t address, uint16_t* value) {
  // Registers are 16-bit words at even addresses, so the low bit is dropped. In the standard
  // window 0xA422 is register 17 and 0xA438 register 28, the SRAM data port. Registers below 16 go
  // through MiiRead and so have the same latches and side effects as on the paged path.
  address = static_cast<uint16_t>(address & ~1u);
  if (address >= kOcpStandardBase && address < kOcpStandardEnd) {
    const uint32_t reg = (address - kOcpStandardBase) / 2u;
    if (reg < kPagedFirst) {
      *value = MiiRead(model, phy, reg);
    } else if (reg == kPageSelect) {
      *value = phy.page;
    } else if (reg == kSpecificStatusRegister) {
      *value = SpecificStatus(model, phy, OcpPageZeroRead(phy, reg));
    } else {
      *value = OcpPageZeroRead(phy, reg);
    }
    return true;
  }
  // The cable and green handlers come before the EEE words and the general store, so an address
  // they claim does not reach the cases below. The settled speed is worked out before the green
  // handler is called, whether or not it takes the address.
  if (CableOcpRead(model, phy, address, value)) return true;
  if (GreenOcpRead(phy, address, SettledSpeed(model, phy), value)) return true;
  switch (address) {
    case kOcpEeeStatus:
      *value = MmdRead(model, phy, kMmdPcs, kPcsStatus1);
      return true;
    case kOcpEeeWakeErrors:
      *value = MmdRead(model, phy, kMmdPcs, kPcsWakeErrors);
      return true;
    case kOcpEeeAdvertisement:
      *value = MmdRead(model, phy, kMmdAneg, kAnegEeeAdvertisement);
      return true;
    case kOcpEeePartner:
      *value = MmdRead(model, phy, kMmdAneg, kAnegEeePartner);
      return true;
    default:
      break;
  }
  // An address nobody has written reads 0 and still counts as a successful read, and the lookup
  // does not use up a slot.
  const PhyOcpSlot* slot = FindOcp(phy, address, false);
  *value = slot == nullptr ? 0 : slot->value;
  return true;
}

bool OcpWrite(DeviceModel& model, PhyState& phy, uint16_t address, uint16_t value) {
  if (CableOcpWrite(model, phy, address, value)) return true;
  address = static_cast<uint16_t>(address & ~1u);
  if (address >= kOcpStandardBase && address < kOcpStandardEnd) {
    const uint32_t reg = (address - kOcpStandardBase) / 2u;
    if (reg < kPagedFirst) {
      MiiWrite(model, phy, reg, value);
    } else if (reg == kPageSelect) {
      phy.page = value;
    } else {
      OcpPageZeroWrite(phy, reg, value);
    }
    return true;
  }
  // Read-only words are accepted and ignored here. Letting them fall through would claim a store
  // slot that OcpRead does not look at for these addresses.
  switch (address) {
    case kOcpEeeStatus:
    case kOcpEeeWakeErrors:
    case kOcpEeePartner:
      return true;  // read-only
    case kOcpEeeAdvertisement:
      MmdWrite(phy, kMmdAneg, kAnegEeeAdvertisement, value);
      return true;
    default:
      break;
  }
  PhyOcpSlot* slot = FindOcp(phy, address, true);
  if (slot != nullptr) slot->value = value;  // a full store drops the write, as a missing register would
  return true;
}

// The OCP address of register `reg` (16 to 30) on `page` of an OCP chip.
uint16_t OcpAddressOf(uint32_t page, uint32_t reg) {
  // Pages other than 0 hold eight words each, for registers 16 to 23: page 0xA5D register 16 is
  // 0xA5D0, the EEE advertisement. Registers 24 to 30 ignore the page, so register 27 is 0xA436
  // from any page. Page 0xA43 register 19 gives the same 0xA436, the SRAM address register.
  if (page == 0 || reg > kOcpPagedLast) return static_cast<uint16_t>(kOcpStandardBase + 2 * reg);
  return static_cast<uint16_t>((page << 4) + 2 * (reg - kPagedFirst));
}

bool OwnsLowRegister(const PhyState& phy, uint32_t page, uint32_t reg) {
  // Some chips have registers of their own below 16 on the first pages after page 0. The test for
  // page >= 1 must come with every use, because pageLow is indexed by page - 1.
  return phy.ownLowRegisters && page >= 1 && page <= kPhyOwnLowPages && reg < kPagedFirst;
}

bool ReadOnPage(DeviceModel& model, AdapterState& adapter, uint32_t page, uint32_t reg, uint16_t* value) {
  // The order of the checks decides who owns a register. Page select answers on every page, then
  // come the LPI control word, the cable and green handlers and the chip's own low registers. Only
  // then do registers below 16 mean the standard set, on any page. WriteOnPage must keep the same
  // order, or a value would be written to one place and read from another.
  if (!HasPhy(adapter) || reg > kPageSelect || value == nullptr) return false;
  PhyState& phy = Phy(adapter);
  if (reg == kPageSelect) {
    *value = phy.page;
    return true;
  }
  if (phy.lpiControlPaged && page == kLpiPage && reg == kLpiRegister) {
    *value = phy.lpiControl;
    return true;
  }
  if (CablePagedRead(model, phy, page, reg, value)) return true;
  if (GreenPagedRead(phy, page, reg, SettledSpeed(model, phy), value)) return true;
  if (OwnsLowRegister(phy, page, reg)) {
    *value = phy.pageLow[page - 1][reg];
    return true;
  }
  if (reg < kPagedFirst) {
    *value = MiiRead(model, phy, reg);
    return true;
  }
  if (phy.chip->path == PhyPath::Ocp) return OcpRead(model, phy, OcpAddressOf(page, reg), value);
  *value = page < kPhyPages ? phy.paged[page][reg - kPagedFirst] : 0;
  // Only the paged chips get here; on the OCP chips OcpRead has already added the crossover bit to
  // register 17.
  if (page == 0 && reg == kSpecificStatusRegister) *value = SpecificStatus(model, phy, *value);
  return true;
}

bool WriteOnPage(DeviceModel& model, AdapterState& adapter, uint32_t page, uint32_t reg, uint16_t value) {
  // False means no PHY or a register above 31. Writes that are ignored, such as those to read-only
  // registers, still return true.
  if (!HasPhy(adapter) || reg > kPageSelect) return false;
  PhyState& phy = Phy(adapter);
  if (reg == kPageSelect) {
    phy.page = value;
    return true;
  }
  if (phy.lpiControlPaged && page == kLpiPage && reg == kLpiRegister) {
    phy.lpiControl = value;
    return true;
  }
  if (CablePagedWrite(model, phy, page, reg, value)) return true;
  if (GreenPagedWrite(phy, page, reg, value)) return true;
  if (OwnsLowRegister(phy, page, reg)) {
    phy.pageLow[page - 1][reg] = value;
    return true;
  }
  if (reg < kPagedFirst) {
    MiiWrite(model, phy, reg, value);
    return true;
  }
  if (phy.chip->path == PhyPath::Ocp) return OcpWrite(model, phy, OcpAddressOf(page, reg), value);
  // A page outside the stored range drops the write and reads back as 0, without reporting an
  // error.
  if (page < kPhyPages) phy.paged[page][reg - kPagedFirst] = value;
  return true;
}

// ------------------------------------------------------------ vendor OIDs

namespace oid {
constexpr uint32_t kReadPcie = 0xFF4A400E;
constexpr uint32_t kReadUsb = 0xFF4A200B;
constexpr uint32_t kWritePcie = 0xFF4A400D;
constexpr uint32_t kWriteUsb = 0xFF4A200A;
constexpr uint32_t kReadPaged = 0xFF4A4009;
constexpr uint32_t kWritePaged = 0xFF4A4003;
constexpr uint32_t kDiagStart = 0xFF4A400B;
constexpr uint32_t kDiagEnd = 0xFF4A400C;
constexpr uint32_t kEphyRead = 0xFF4A401B;
constexpr uint32_t kEphyWrite = 0xFF4A401E;
constexpr uint32_t kRestartAutoneg = 0xFF4A4006;
}  // namespace oid

// A PHY request is three little-endian words: page, register and value. The answer has the same
// layout.
constexpr uint32_t kPhyRequestBytes = 6;
constexpr uint32_t kShortRequestBytes = 4;

// The low byte comes first, so the bytes 34 12 hex give 0x1234. Built from single bytes, it needs
// no alignment of the request buffer.
uint16_t Load16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

uint32_t AnswerPhyRequest(uint8_t* answer, uint16_t page, uint16_t reg, uint16_t value, uint32_t* written) {
  // The answer may be the same buffer as the request, so the caller must have loaded all three
  // words before this writes the first one.
  StoreLe16(answer, page);
  StoreLe16(answer + 2, reg);
  StoreLe16(answer + 4, value);
  *written = kPhyRequestBytes;
  return kOk;
}

}  // namespace

// Looks for the chip by name first and then falls back on its PHY family and speed class. The
// result points to static tables and stays valid for the whole run; null means the chip has no
// PHY.
const PhyChip* PhyChipOf(const ChipVariant* chip) {
  if (chip == nullptr) return nullptr;
  for (const PhyChip& row : kPhyChips) {
    if (SameName(row.variant, chip->name)) return &row;
  }
  // The other rows of the chip table: the PHY their PHY family and speed
  // class name.
  static constexpr PhyChip kByColumns[] = {
      {"", PhyPath::PagedMdio, false, true, 0x001C, 0xC800}, {"", PhyPath::PagedMdio, true, true, 0x001C, 0xC910},
      {"", PhyPath::Ocp, false, true, 0x001C, 0xC820},       {"", PhyPath::Ocp, true, true, 0x001C, 0xC920}};
  if (chip->phyFamily == kPhyFamilyNone) return nullptr;
  const bool ocp = chip->phyFamily == kPhyFamilyGigabitOcp;
  // The index is 2 for OCP plus 1 for gigabit, so the rows of kByColumns must keep their order: a
  // gigabit OCP chip takes row 3, a 10/100 chip with another PHY family row 0.
  return &kByColumns[(ocp ? 2 : 0) + (chip->speedClass == kSpeedClassGigabit ? 1 : 0)];
}

namespace {

// The adapter's link settings name what the far end offers (no link is no
// cable, kept apart so that plugging one in finds the partner); a speed (and a duplex) is a partner that offers only that mode; half
// duplex alone is a partner without full-duplex modes. A speed beyond the
// chip's reach names no limit: the link comes up at the chip's fastest.
uint16_t LimitPartnerToLinkKeys(const AdapterConfig& config, uint16_t partner) {
  const bool gigabitChip = config.chip != nullptr && config.chip->speedClass == kSpeedClassGigabit;
  // Speed 0 means no limit. On a gigabit chip, 1000 without half duplex leaves only 1000 full; on
  // a 10/100 chip the same setting is treated as 0 and all the partner's modes remain.
  const uint16_t speed = (config.linkSpeedMbps == 1000 && !gigabitChip) ? 0 : config.linkSpeedMbps;
  uint16_t allowed = kLinkModesAll;
  if (speed == 10) allowed = kLinkMode10Half | kLinkMode10Full;
  if (speed == 100) allowed = kLinkMode100Half | kLinkMode100Full;
  if (speed == 1000) allowed = kLinkMode1000Half | kLinkMode1000Full;
  if (config.halfDuplex) {
    allowed &= kLinkMode10Half | kLinkMode100Half | kLinkMode1000Half;
  } else if (speed != 0) {
    allowed &= kLinkMode10Full | kLinkMode100Full | kLinkMode1000Full;
  }
  // The settings can only remove modes from the partner. If it offers none of the allowed ones the
  // result is 0, and the link stays down with the cable plugged.
  return static_cast<uint16_t>(partner & allowed);
}

}  // namespace

void ResetPhy(AdapterState& adapter) {
  PhyState& phy = Phy(adapter);
  // Everything starts from zero, so the steps below set only what differs. The configuration is
  // copied in after this and limited by the link settings, while adapter.config.phy itself stays
  // unchanged for the next reset.
  FillBytes(reinterpret_cast<uint8_t*>(&phy), 0, sizeof phy);
  phy.config = adapter.config.phy;
  if (!phy.config.configured) {
    phy.config.partnerModes = kDefaultPartnerModes;
    phy.config.partnerEee = kDefaultPartnerEee;
    phy.config.autonegMs = kDefaultAutonegMs;
    phy.config.ramCodePresent = true;
    phy.config.ramCodeVersion = kDefaultRamCodeVersion;
    phy.config.cableMetres = kDefaultCableMetres;
    phy.config.greenPowerOn = false;
  }
  phy.config.partnerModes = LimitPartnerToLinkKeys(adapter.config, phy.config.partnerModes);
  phy.cablePlugged = !adapter.config.linkDown;
  phy.chip = IsPhysical(adapter.config.kind) ? PhyChipOf(adapter.config.chip) : nullptr;
  // Adapters without a PHY stop here with a null chip, which HasPhy tests. Their configuration and
  // cable state are already set, but the registers stay 0.
  if (phy.chip == nullptr) return;
  // Needs phy.chip from above, for the identifiers and the gigabit and EEE abilities.
  ResetRegisters(phy);
  for (uint32_t family : kKeepsAdvertisementFamilies) {
    if ((adapter.config.chip->versionBits & kVersionFamilyMask) == family) phy.keepsAdvertisement = true;
  }
  ResetGreen(adapter);
  const CableEngine engine = CableEngineOf(adapter.config.chip);
  ResetCableTest(phy, adapter.config.cable, engine);
  const bool pagedEngine = engine != CableEngine::None && engine != CableEngine::OcpExtended &&
                           engine != CableEngine::OcpExtendedLatest;
  // Depends on greenFamily, so it has to stay after ResetGreen. The cable engine counts only if it
  // is one of the paged ones and the adapter is not USB.
  phy.ownLowRegisters =
      phy.greenFamily != GreenFamily::None || (pagedEngine && adapter.config.kind != AdapterKind::Usb);
  phy.lpiControlPaged = (adapter.config.chip->versionBits & kVersionFamilyMask) == kLpiPagedFamily;
  phy.lpiControl = phy.lpiControlPaged ? kLpiControlPowerOn : 0;
  for (uint32_t i = 0; i < kEphyRegisters; ++i) phy.ephy[i] = kEphyPowerOn[i];
  if (phy.config.ramCodePresent) phy.sram[kSramRamCodeVersion / 2] = phy.config.ramCodeVersion;
  phy.eeeWakeErrors = phy.chip->eee ? phy.config.eeeWakeErrors : 0;
  // The card comes up with its link negotiated.
  phy.autonegRunning = true;
  // A due time of 0 has passed on any clock, so the first touch brings the link up without waiting
  // autonegMs. The down latch is still clear, so the first status read can already show the link.
  phy.linkUpAtMs = 0;
}

bool PhyReadRegister(DeviceModel& model, AdapterState& adapter, uint32_t reg, uint16_t* value) {
  // Uses the page last written to register 31. PhyReadPaged below takes the page as an argument
  // and leaves that selection alone, so it does not disturb a host in the middle of a paged
  // sequence.
  return ReadOnPage(model, adapter, adapter.phy.page, reg, value);
}

bool PhyWriteRegister(DeviceModel& model, AdapterState& adapter, uint32_t reg, uint16_t value) {
  return WriteOnPage(model, adapter, adapter.phy.page, reg, value);
}

bool PhyReadPaged(DeviceModel& model, AdapterState& adapter, uint32_t page, uint32_t reg, uint16_t* value) {
  return ReadOnPage(model, adapter, page, reg, value);
}

bool PhyWritePaged(DeviceModel& model, AdapterState& adapter, uint32_t page, uint32_t reg, uint16_t value) {
  return WriteOnPage(model, adapter, page, reg, value);
}

bool PhyOcpRead(DeviceModel& model, AdapterState& adapter, uint16_t address, uint16_t* value) {
  // Only chips with an OCP PHY answer; the other chips return false and leave the value untouched.
  if (!IsOcpChip(adapter) || value == nullptr) return false;
  return OcpRead(model, Phy(adapter), address, value);
}

bool PhyOcpWrite(DeviceModel& model, AdapterState& adapter, uint16_t address, uint16_t value) {
  if (!IsOcpChip(adapter)) return false;
  return OcpWrite(model, Phy(adapter), address, value);
}

bool PhyOcpWindowWrite(DeviceModel& model, AdapterState& adapter, uint32_t value) {
  if (!IsOcpChip(adapter)) return false;
  PhyState& phy = Phy(adapter);
  // The window carries the address halved in bits 30-16. Address 0xA434 is 0x521A, so writing
  // 0x521A0000 asks for a read, and afterwards the window holds 0xD21A in its upper half and the
  // data below. Writing 0xD21A1234 stores 0x1234 there.
  const uint32_t half = (value >> kOcpWindowAddressShift) & kOcpWindowAddressMask;
  const uint16_t address = static_cast<uint16_t>(half * 2);
  if ((value & kOcpWindowFlag) != 0) {
    OcpWrite(model, phy, address, static_cast<uint16_t>(value & kOcpWindowDataMask));
    phy.ocpWindow = value & ~kOcpWindowFlag;  // done: the flag clears
  } else {
    uint16_t data = 0;
    OcpRead(model, phy, address, &data);
    // The flag works in opposite ways: a finished read sets it and a finished write clears it. The
    // data is fetched now, when the request is written, so side effects such as cleared latches
    // happen here and not when the host polls.
    phy.ocpWindow = (half << kOcpWindowAddressShift) | data | kOcpWindowFlag;  // data valid
  }
  return true;
}

bool PhyOcpWindowRead(DeviceModel&, AdapterState& adapter, uint32_t* value) {
  // Returns the result of the last request without touching the PHY again; polling gives the same
  // word until a new request is written.
  if (!IsOcpChip(adapter) || value == nullptr) return false;
  *value = Phy(adapter).ocpWindow;
  return true;
}

// Returns false without link and then leaves the outputs as they were in the normal path. Either
// output pointer may be null there if the caller does not need it.
bool PhyLinkStatus(DeviceModel& model, AdapterState& adapter, uint32_t* speedMbps, bool* fullDuplex) {
  if (!HasPhy(adapter)) return false;
  // In its loopback the PHY is its own partner (selftest_hardware.h).
  if (PhyLoopbackActive(adapter)) return PhyLoopbackLink(adapter, speedMbps, fullDuplex);
  PhyState& phy = Phy(adapter);
  Settle(model, phy);
  const ModeInfo* info = InfoOf(phy.linkMode);
  // In its MDI loopback configuration the PHY links with itself, at the
  // mode it is set up for, cable or not.
  if (adapter.hwTest.mdiLoopback) {
    // The partner plays no part here: the best mode the PHY itself offers is taken. If it offers
    // none, the result of the normal link stands.
    const uint16_t own = LocalModes(phy);
    for (const ModeInfo& mode : kModesByPreference) {
      if ((own & mode.mode) != 0) {
        info = &mode;
        break;
      }
    }
  }
  if (info == nullptr) return false;
  if (speedMbps != nullptr) *speedMbps = info->speedMbps;
  if (fullDuplex != nullptr) *fullDuplex = info->full;
  return true;
}

void PhyRestartAutoneg(DeviceModel& model, AdapterState& adapter) {
  if (!HasPhy(adapter)) return;
  PhyState& phy = Phy(adapter);
  // A link that is already due has to come up before it is dropped, or the down latch would miss
  // it.
  Settle(model, phy);
  // The miniport restarts negotiation the way it set it up: enabled, even
  // after a test sequence forced the speed or cleared the control register.
  phy.mii[kBmcr] = static_cast<uint16_t>(phy.mii[kBmcr] | kBmcrAnegEnable);
  DropLink(model, phy);
}

void PhySetLinkDisabled(DeviceModel& model, AdapterState& adapter, bool disabled) {
  if (!HasPhy(adapter)) return;
  PhyState& phy = Phy(adapter);
  if (phy.linkDisabled == disabled) return;
  // Must run before the flag changes, because Settle does nothing while the link is disabled and a
  // link already due would be lost without setting the latch.
  Settle(model, phy);
  phy.linkDisabled = disabled;
  DropLink(model, phy);  // negotiation waits while disabled and restarts once cleared
}

void PhySetCable(DeviceModel& model, AdapterState& adapter, bool plugged) {
  // The adapter's setting is updated even without a PHY, and ResetPhy takes the cable state from
  // it, so the cable stays as set across a reset.
  adapter.config.linkDown = !plugged;
  if (!HasPhy(adapter)) return;
  PhyState& phy = Phy(adapter);
  Settle(model, phy);
  // Reporting the state the cable is already in does not disturb a running link or restart its
  // wait.
  if (phy.cablePlugged == plugged) return;
  phy.cablePlugged = plugged;
  DropLink(model, phy);
}

void PhySetPartner(DeviceModel& model, AdapterState& adapter, uint16_t partnerModes) {
  if (!HasPhy(adapter)) return;
  PhyState& phy = Phy(adapter);
  Settle(model, phy);
  // This changes the live copy only; ResetPhy takes the partner from adapter.config.phy again.
  // Modes of 0 stand for a silent partner: the link drops, but the cable stays as it was.
  phy.config.partnerModes = static_cast<uint16_t>(partnerModes & kLinkModesAll);
  // A partner that answers is at the end of a plugged cable.
  if (phy.config.partnerModes != 0) {
    phy.cablePlugged = true;
    adapter.config.linkDown = false;
  }
  DropLink(model, phy);
}

bool PhyQueryOid(DeviceModel& model, AdapterState& adapter, uint32_t requestOid, const uint8_t* request,
                 uint8_t* answer, uint32_t length, uint32_t* written, uint32_t* error) {
  // The return value says whether the OID belongs here, and error then holds the outcome; on false
  // neither error nor written is touched. The PCIe and USB codes count only on their own kind of
  // adapter, so a PCIe code sent to a USB adapter returns false.
  const bool usb = adapter.config.kind == AdapterKind::Usb;
  const bool pcie = adapter.config.kind == AdapterKind::PciExpress;
  const bool readCurrent = (requestOid == oid::kReadPcie && pcie) || (requestOid == oid::kReadUsb && usb);
  const bool writeCurrent = (requestOid == oid::kWritePcie && pcie) || (requestOid == oid::kWriteUsb && usb);
  const bool paged = pcie && (requestOid == oid::kReadPaged || requestOid == oid::kWritePaged);
  if (readCurrent || writeCurrent || paged) {
    if (length < kPhyRequestBytes) {
      *error = kErrorInsufficientBuffer;
      return true;
    }
    // All three words are loaded before anything is written, since request and answer may be one
    // buffer. The requests on the current page ignore the page word and only echo it.
    const uint16_t page = Load16(request);
    const uint16_t reg = Load16(request + 2);
    uint16_t value = Load16(request + 4);
    bool done = false;
    // At most one of these four calls runs. A read replaces value with what the register holds, a
    // write echoes the value it was given. A register above 31, or an adapter without a PHY,
    // leaves done false and gives kErrorInvalidParameter with the answer untouched.
    if (readCurrent) done = PhyReadRegister(model, adapter, reg, &value);
    if (writeCurrent) done = PhyWriteRegister(model, adapter, reg, value);
    if (requestOid == oid::kReadPaged && paged) done = PhyReadPaged(model, adapter, page, reg, &value);
    if (requestOid == oid::kWritePaged && paged) done = PhyWritePaged(model, adapter, page, reg, value);
    *error = done ? AnswerPhyRequest(answer, page, reg, value, written) : kErrorInvalidParameter;
    return true;
  }
  if (!pcie) return false;
  switch (requestOid) {
    case oid::kDiagStart:
    case oid::kDiagEnd:
    case oid::kRestartAutoneg:
      if (length < kShortRequestBytes) {
        *error = kErrorInsufficientBuffer;
        return true;
      }
      if (!HasPhy(adapter)) {
        *error = kErrorNotSupported;
        return true;
      }
      if (requestOid == oid::kRestartAutoneg) {
        PhyRestartAutoneg(model, adapter);
      } else {
        adapter.phy.diagMode = requestOid == oid::kDiagStart;
      }
      // These requests have no result of their own, so the first four bytes are echoed, and only
      // after the action is done.
      MoveBytes(answer, request, kShortRequestBytes);
      *written = kShortRequestBytes;
      *error = kOk;
      return true;
    case oid::kEphyRead:
      if (length < kEphyRegisters * 2) {
        *error = kErrorInsufficientBuffer;
        return true;
      }
      // Returns the whole EPHY register set as little-endian words, register i at byte 2 * i; the
      // length check above covers the last one.
      for (uint32_t i = 0; i < kEphyRegisters; ++i) StoreLe16(answer + 2 * i, adapter.phy.ephy[i]);
      *written = kEphyRegisters * 2;
      *error = kOk;
      return true;
    case oid::kEphyWrite: {
      if (length < kShortRequestBytes) {
        *error = kErrorInsufficientBuffer;
        return true;
      }
      const uint16_t reg = Load16(request);
      const uint16_t value = Load16(request + 2);
      // The register number comes straight from the request, so it must be checked before it is
      // used as an index.
      if (reg >= kEphyRegisters) {
        *error = kErrorInvalidParameter;
        return true;
      }
      adapter.phy.ephy[reg] = value;
      MoveBytes(answer, request, kShortRequestBytes);
      *written = kShortRequestBytes;
      *error = kOk;
      return true;
    }
    // The PHY OCP window at MAC register 0xB8 is a handler of the register
    // file (PhyOcpWindowRead/PhyOcpWindowWrite).
    default:
      return false;
  }
}

}  // namespace nic
