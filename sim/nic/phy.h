// The Ethernet PHY of an adapter: the standard MII registers with their
// page register, the PHY's OCP register space on the chips that have one,
// the MMD registers behind registers 13 and 14, the PCI Express PHY (EPHY)
// and the link that auto-negotiation brings up on the virtual clock.
//
// One register store: on the OCP chips page 0 register r is OCP address
// 0xA400 + 2r and page p register r (16 to 30) is (p << 4) + 2(r - 16), so
// the paged view, the MAC's PHY OCP window at 0xB8 and the EEE status words
// all reach the same registers. The older chips have the same store behind
// their page register only.
//
// Freestanding: fixed arrays, no heap, no library.
#pragma once

#include <stdint.h>

#include "sim/nic/cable_test.h"
#include "sim/nic/green_ethernet.h"

namespace nic {

struct DeviceModel;
struct AdapterState;
struct ChipVariant;

// Link modes, as bits of a mode mask (the link partner's abilities, what
// both ends share).
inline constexpr uint16_t kLinkMode10Half = 1u << 0;
inline constexpr uint16_t kLinkMode10Full = 1u << 1;
inline constexpr uint16_t kLinkMode100Half = 1u << 2;
inline constexpr uint16_t kLinkMode100Full = 1u << 3;
inline constexpr uint16_t kLinkMode1000Half = 1u << 4;
inline constexpr uint16_t kLinkMode1000Full = 1u << 5;
inline constexpr uint16_t kLinkModesAll = 0x3F;

// The partner's EEE abilities (MMD 7.61 bits).
inline constexpr uint16_t kEee100 = 1u << 1;
inline constexpr uint16_t kEee1000 = 1u << 2;

// What the host says about the far end of the cable and the PHY's firmware.
struct PhyConfig {
  bool configured;            // false: the defaults below apply
  uint16_t partnerModes;      // kLinkMode* bits; 0 = no cable / no partner
  uint16_t partnerEee;        // kEee* bits
  uint32_t autonegMs;         // link down time after an auto-negotiation restart
  bool ramCodePresent;        // the PHY's SRAM holds a RAM code
  uint16_t ramCodeVersion;
  uint16_t eeeWakeErrors;     // the EEE wake error counter at power-on (it clears on read)
  // The cable and the green power saving.
  uint16_t cableMetres;       // length of the cable to the partner
  bool greenPowerOn;          // the OCP PHYs start with green power saving on
  bool mdix;                  // automatic crossover settles on MDI-X when the link comes up
};

// Defaults when a host names none.
inline constexpr uint16_t kDefaultPartnerModes = kLinkModesAll;
inline constexpr uint16_t kDefaultPartnerEee = kEee100 | kEee1000;
inline constexpr uint32_t kDefaultAutonegMs = 3000;
inline constexpr uint16_t kDefaultRamCodeVersion = 0x0D4A;
inline constexpr uint16_t kDefaultCableMetres = 10;

// How a chip reaches its PHY: the facts of one row of the PHY table.
enum class PhyPath : uint8_t { None, PagedMdio, Ocp };
struct PhyChip {
  const char* variant;  // the chip variant's name
  PhyPath path;
  bool gigabit;         // 10/100 chips have no register 9/10 and no 1000 modes
  bool eee;             // has the MMD EEE registers
  uint16_t id1, id2;    // PHY identifier registers 2 and 3
};
// The PHY row of a chip variant; null for a chip without PHY (virtual
// adapters, unknown variants).
const PhyChip* PhyChipOf(const ChipVariant* chip);

inline constexpr uint32_t kPhyPages = 16;
inline constexpr uint32_t kPhyPagedRegisters = 15;  // registers 16 to 30 of a page
inline constexpr uint32_t kPhyMmdSlots = 16;
inline constexpr uint32_t kPhyOcpSlots = 64;        // OCP words outside the paged view
inline constexpr uint32_t kPhySramWords = 64;
inline constexpr uint32_t kEphyRegisters = 31;
inline constexpr uint32_t kPhyOwnLowPages = 5;      // pages 1 to 5

struct PhyOcpSlot {
  uint16_t address;  // 0 = free
  uint16_t value;
};

struct PhyMmdRegister {
  uint8_t device;
  uint16_t address;
  uint16_t value;
};

struct PhyState {
  PhyConfig config;
  const PhyChip* chip;
  uint16_t mii[16];                                // registers 0 to 15
  uint16_t paged[kPhyPages][kPhyPagedRegisters];   // registers 16 to 30 by page
  uint16_t page;                                   // register 31
  PhyOcpSlot ocp[kPhyOcpSlots];                    // the rest of the OCP space that was written
  // MMD access through registers 13 (control) and 14 (address/data).
  uint16_t mmdControl;
  uint16_t mmdAddress[32];  // the address register of each device
  PhyMmdRegister mmd[kPhyMmdSlots];
  // Status of the last link up: latching bits and counters.
  bool linkLatchedDown;      // BMSR link bit reads 0 once after a drop
  bool lpiReceivedLatched;   // PCS status bits 11/10, clear on read
  uint16_t eeeWakeErrors;    // PCS 3.22, clears on read
  // The link: down until linkUpAtMs; up at the best mode both ends share.
  bool autonegRunning;
  uint64_t linkUpAtMs;
  uint16_t linkMode;         // one kLinkMode* bit, 0 = no link
  bool linkDisabled;         // PCI Express link disable holds the link down
  bool cablePlugged;         // a cable reaches the partner (false: nothing negotiates)
  bool keepsAdvertisement;   // a soft reset keeps registers 4 and 9 (the chips that restart by reset)
  bool diagMode;             // PHY diagnostic mode (start/end requests)
  // The LPI control word at page 6 register 0 on the chips that keep it
  // there (others see register 0 of every page as BMCR). Bits 4 and 5 set:
  // the PHY asserts low-power idle on an EEE link.
  bool lpiControlPaged;
  uint16_t lpiControl;
  uint16_t sram[kPhySramWords];
  uint16_t sramAddress;
  uint16_t ephy[kEphyRegisters];
  uint32_t ocpWindow;        // MAC register 0xB8 as it reads
  // Pages 1 to 5 have registers 0 to 15 of their own on the PHYs whose
  // green or cable-test sequences use them; elsewhere (and on every other
  // page) the MII registers answer there.
  bool ownLowRegisters;
  uint16_t pageLow[kPhyOwnLowPages][16];
  // Green Ethernet (sim/nic/green_ethernet.h) and the cable test
  // (sim/nic/cable_test.h).
  GreenFamily greenFamily;
  LengthEstimate lengthEstimate;
  uint16_t greenMark;        // page 3 register 0x19
  uint16_t greenStatus;      // page 3 register 0x10 as written
  uint16_t greenSram;        // SRAM word 0x8011
  CableTestState cableTest;
};

// Power-on state from the adapter's chip and configuration.
void ResetPhy(AdapterState& adapter);

// Register access on the page register 31 selects (reg 0 to 31). False for a
// register number out of range or an adapter without PHY.
bool PhyReadRegister(DeviceModel& model, AdapterState& adapter, uint32_t reg, uint16_t* value);
bool PhyWriteRegister(DeviceModel& model, AdapterState& adapter, uint32_t reg, uint16_t value);
// A register of a given page (register 31 is left as it is).
bool PhyReadPaged(DeviceModel& model, AdapterState& adapter, uint32_t page, uint32_t reg, uint16_t* value);
bool PhyWritePaged(DeviceModel& model, AdapterState& adapter, uint32_t page, uint32_t reg, uint16_t value);
// The PHY OCP space (even addresses). False on chips without one.
bool PhyOcpRead(DeviceModel& model, AdapterState& adapter, uint16_t address, uint16_t* value);
bool PhyOcpWrite(DeviceModel& model, AdapterState& adapter, uint16_t address, uint16_t value);

// The MAC's PHY OCP window (MAC register 0xB8, 32 bits): bits 16 to 30 the
// OCP address / 2, bits 0 to 15 the data, bit 31 the flag. A write with the
// flag set writes the data and clears the flag; a write with it clear reads
// the address and sets the flag once the data is there. The MAC register file
// calls these for offset 0xB8; false on chips without the window.
bool PhyOcpWindowWrite(DeviceModel& model, AdapterState& adapter, uint32_t value);
bool PhyOcpWindowRead(DeviceModel& model, AdapterState& adapter, uint32_t* value);

// The link as the MAC sees it: the one link state behind MAC register 0x6C,
// the link speed OID and PHY registers 1, 5, 10 and 17 (MDI-X). False when
// down.
bool PhyLinkStatus(DeviceModel& model, AdapterState& adapter, uint32_t* speedMbps, bool* fullDuplex);
// PCI Express link disable: set, it takes the link down and holds it there;
// cleared, auto-negotiation starts again and the link comes back after the
// negotiation time.
void PhySetLinkDisabled(DeviceModel& model, AdapterState& adapter, bool disabled);
// The far end changes: a new partner (kLinkMode* bits; 0: nothing answers).
// A partner that answers is at the end of a plugged cable. The link drops
// and negotiates again with the new partner.
void PhySetPartner(DeviceModel& model, AdapterState& adapter, uint16_t partnerModes);
// The cable is pulled or plugged in again: pulled, the link drops and stays
// down; plugged, the PHY negotiates with the partner it had. Kept across
// resets of the card, as the cable is.
void PhySetCable(DeviceModel& model, AdapterState& adapter, bool plugged);
// Restarts auto-negotiation (BMCR bit 9 and the restart request); the
// restart request also sets BMCR's enable bit, as the miniport does.
void PhyRestartAutoneg(DeviceModel& model, AdapterState& adapter);

// The PHY's vendor OIDs: true when `oid` is one of them (the caller then
// uses the returned error), false to let other handlers see it.
bool PhyQueryOid(DeviceModel& model, AdapterState& adapter, uint32_t oid, const uint8_t* request, uint8_t* answer,
                 uint32_t length, uint32_t* written, uint32_t* error);

}  // namespace nic
