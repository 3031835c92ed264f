// The chip revisions the model knows. Each behaviour that differs between
// revisions reads a field of its row; nothing else in the model branches on
// a revision's name.
#include "sim/nic/chip_variants.h"

#include "sim/nic/device_model.h"

namespace nic {
namespace {

constexpr uint16_t kFastDevice = 0x4A60;     // 10/100 controllers
constexpr uint16_t kGigabitDevice = 0x4A40;  // gigabit controllers
constexpr uint16_t kEarlyDevice = 0x4A30;    // the first gigabit generation
constexpr uint8_t kFast = kSpeedClassFast;
constexpr uint8_t kGiga = kSpeedClassGigabit;
constexpr uint8_t kClassic = kRegisterFamilyClassic;
constexpr uint8_t kNewer = kRegisterFamilyNewer;

// A PCI Express row: name, version bits, device id, subsystem id, speed,
// register family, register 0xF1, EEPROM address bits, whether MAC OCP 0xDC00
// reports a missing EEPROM (kMacOcpNoEeprom).
constexpr ChipVariant Pcie(const char* name, uint32_t versionBits, uint16_t device, uint16_t subsystem,
                           uint8_t speed, uint8_t family, uint8_t registerF1 = 0, uint8_t eepromBits = 6,
                           uint16_t eepromInfo = 0, uint8_t phyFamily = kPhyFamilyGigabitMdio,
                           uint8_t cableFamily = kCableTestFamilyPageRegisters) {
  return ChipVariant{name,     AdapterKind::PciExpress, versionBits, kNorvaneVendorId, device,     kNorvaneVendorId,
                     subsystem, phyFamily,              cableFamily, family,           speed,      registerF1,
                     eepromBits, eepromInfo,            static_cast<uint8_t>(0x01 + (subsystem & 0x0F))};
}

constexpr uint8_t kOcp = kPhyFamilyGigabitOcp;
constexpr uint8_t kOcpCable = kCableTestFamilyOcp;

// Version bits of the transmit configuration register (bits 30-26 and 23 for
// the family, 22-20 for the stepping). For USB rows the PCI id fields hold
// the USB vendor and product ids. The rows named vFFF-S are the family bits
// FFF (bits 31-20 of the register, stepping cleared) and the stepping S; a
// suffix names what else tells two revisions of one stepping apart.
constexpr ChipVariant kChipVariants[] = {
    // The revisions the scenarios use by name.
    Pcie("rev-a", 0x18000000u, kEarlyDevice, 0x0123, kGiga, kClassic),
    Pcie("rev-b", 0x2C800000u, 0x4A50, 0x0125, kGiga, kClassic, 0, 8, 0, kOcp, kOcpCable),
    Pcie("rev-c", 0x54000000u, kFastDevice, 0x0126, kFast, kNewer, 0, 8, kMacOcpNoEeprom, kOcp, kOcpCable),
    Pcie("rev-d", 0x50800000u, kGigabitDevice, 0x0124, kGiga, kNewer, 0, 8, kMacOcpNoEeprom, kOcp, kOcpCable),
    {"usb-a", AdapterKind::Usb, 0x5C800000u, kNorvaneVendorId, 0x4B53, kNorvaneVendorId, 0x0153, kPhyFamilyUsbGigabit,
     kCableTestFamilyUsb, kRegisterFamilyUsb, kSpeedClassGigabit, 0, 0, 0, 0x10},
    // The first gigabit generation.
    Pcie("v000-0", 0x00000000u, kEarlyDevice, 0x0201, kGiga, kClassic),
    Pcie("v008-0", 0x00800000u, kEarlyDevice, 0x0202, kGiga, kClassic),
    Pcie("v040-0", 0x04000000u, kEarlyDevice, 0x0203, kGiga, kClassic),
    Pcie("v100-0", 0x10000000u, kEarlyDevice, 0x0204, kGiga, kClassic),
    // 10/100 controllers.
    Pcie("v308-0", 0x30800000u, kFastDevice, 0x0207, kFast, kClassic),
    Pcie("v388-0", 0x38800000u, kFastDevice, 0x0208, kFast, kClassic),
    Pcie("v340-0", 0x34000000u, kFastDevice, 0x0209, kFast, kClassic),
    Pcie("v340-2", 0x34200000u, kFastDevice, 0x020A, kFast, kClassic),
    Pcie("v348-0", 0x34800000u, kFastDevice, 0x020C, kFast, kClassic),
    Pcie("v248-0", 0x24800000u, kFastDevice, 0x020D, kFast, kClassic),
    Pcie("v348-1", 0x34900000u, kFastDevice, 0x020E, kFast, kClassic),
    Pcie("v348-2", 0x34A00000u, kFastDevice, 0x020F, kFast, kClassic),
    Pcie("v348-3", 0x34B00000u, kFastDevice, 0x0210, kFast, kClassic),
    Pcie("v348-4", 0x34C00000u, kFastDevice, 0x0211, kFast, kClassic),
    Pcie("v348-5", 0x34D00000u, kFastDevice, 0x0212, kFast, kClassic),
    Pcie("v348-6", 0x34E00000u, kFastDevice, 0x0213, kFast, kClassic),
    Pcie("v408-0", 0x40800000u, kFastDevice, 0x0214, kFast, kClassic),
    Pcie("v408-1", 0x40900000u, kFastDevice, 0x0215, kFast, kClassic),
    Pcie("v408-2", 0x40A00000u, kFastDevice, 0x0216, kFast, kClassic),
    Pcie("v408-3", 0x40B00000u, kFastDevice, 0x0217, kFast, kClassic),
    Pcie("v408-4", 0x40C00000u, kFastDevice, 0x0218, kFast, kClassic),
    Pcie("v448-0", 0x44800000u, kFastDevice, 0x0219, kFast, kClassic),
    Pcie("v448-1", 0x44900000u, kFastDevice, 0x021A, kFast, kClassic),
    Pcie("v240-0", 0x24000000u, kFastDevice, 0x022F, kFast, kClassic),
    Pcie("v440-0", 0x44000000u, kFastDevice, 0x0230, kFast, kClassic),
    Pcie("v508-0-4a60", 0x50800000u, kFastDevice, 0x023B, kFast, kNewer, 0, 6, 0, kOcp, kOcpCable),
    Pcie("v540-0-4a60", 0x54000000u, kFastDevice, 0x023F, kFast, kNewer, 0, 6, kMacOcpNoEeprom, kOcp, kOcpCable),
    Pcie("v540-1-4a60", 0x54100000u, kFastDevice, 0x0240, kFast, kNewer, 0, 6, kMacOcpNoEeprom, kOcp, kOcpCable),
    // Later gigabit controllers.
    Pcie("v200-0", 0x20000000u, kGigabitDevice, 0x021B, kGiga, kClassic),
    Pcie("v300-0", 0x30000000u, kGigabitDevice, 0x021C, kGiga, kClassic),
    Pcie("v380-0", 0x38000000u, kGigabitDevice, 0x021D, kGiga, kClassic),
    Pcie("v380-5", 0x38500000u, kGigabitDevice, 0x021E, kGiga, kClassic),
    Pcie("v3c0-0", 0x3C000000u, kGigabitDevice, 0x021F, kGiga, kClassic),
    Pcie("v3c0-1", 0x3C100000u, kGigabitDevice, 0x0220, kGiga, kClassic),
    Pcie("v3c0-2", 0x3C200000u, kGigabitDevice, 0x0221, kGiga, kClassic),
    Pcie("v3c0-3", 0x3C300000u, kGigabitDevice, 0x0222, kGiga, kClassic),
    Pcie("v280-0", 0x28000000u, kGigabitDevice, 0x0223, kGiga, kClassic),
    Pcie("v280-1", 0x28100000u, kGigabitDevice, 0x0224, kGiga, kClassic),
    Pcie("v280-2", 0x28200000u, kGigabitDevice, 0x0225, kGiga, kClassic),
    Pcie("v280-3", 0x28300000u, kGigabitDevice, 0x0226, kGiga, kClassic),
    Pcie("v2c0-0", 0x2C000000u, kGigabitDevice, 0x0227, kGiga, kClassic),
    Pcie("v2c0-1-f1", 0x2C100000u, kFastDevice, 0x0228, kFast, kClassic, 0x01),
    Pcie("v2c0-1", 0x2C100000u, kGigabitDevice, 0x0229, kGiga, kClassic, 0x00),
    Pcie("v2c0-2", 0x2C200000u, kGigabitDevice, 0x022A, kGiga, kClassic),
    Pcie("v2c8-1", 0x2C900000u, kGigabitDevice, 0x022B, kGiga, kClassic, 0, 8),
    Pcie("v480-0", 0x48000000u, kGigabitDevice, 0x022C, kGiga, kClassic, 0, 8),
    Pcie("v480-1", 0x48100000u, kGigabitDevice, 0x022D, kGiga, kClassic, 0, 8),
    Pcie("v4c0-0", 0x4C000000u, kGigabitDevice, 0x022E, kGiga, kNewer, 0, 8, kMacOcpNoEeprom, kOcp, kOcpCable),
    Pcie("v4c0-1", 0x4C100000u, kGigabitDevice, 0x0231, kGiga, kNewer, 0, 8, 0, kOcp, kOcpCable),
    Pcie("v488-0", 0x48800000u, kGigabitDevice, 0x0232, kGiga, kClassic, 0, 8),
    Pcie("v3c8-0", 0x3C800000u, kGigabitDevice, 0x0233, kGiga, kClassic),
    Pcie("v3c8-1", 0x3C900000u, kGigabitDevice, 0x0234, kGiga, kClassic),
    Pcie("v3c8-2", 0x3CA00000u, kGigabitDevice, 0x0235, kGiga, kClassic),
    Pcie("v3c8-3", 0x3CB00000u, kGigabitDevice, 0x0236, kGiga, kClassic),
    Pcie("v288-0", 0x28800000u, kGigabitDevice, 0x0237, kGiga, kClassic),
    Pcie("v288-1", 0x28900000u, kGigabitDevice, 0x0238, kGiga, kClassic),
    Pcie("v288-2", 0x28A00000u, kGigabitDevice, 0x0239, kGiga, kClassic),
    Pcie("v288-3", 0x28B00000u, kGigabitDevice, 0x023A, kGiga, kClassic),
    Pcie("v500-0", 0x50000000u, kGigabitDevice, 0x023C, kGiga, kNewer, 0, 8, 0, kOcp, kOcpCable),
    Pcie("v540-1", 0x54100000u, kGigabitDevice, 0x023D, kGiga, kNewer, 0, 8, kMacOcpNoEeprom, kOcp, kOcpCable),
    Pcie("v540-0", 0x54000000u, kGigabitDevice, 0x023E, kGiga, kNewer, 0, 8, 0, kOcp, kOcpCable),
    // Family bits the library's table does not know, and a known family on
    // a device id it does not pair with them.
    Pcie("v5c0-0", 0x5C000000u, kGigabitDevice, 0x0241, kGiga, kNewer, 0, 8),
    Pcie("v508-0-4a50", 0x50800000u, 0x4A50, 0x0242, kGiga, kNewer, 0, 8),
    Pcie("v540-0-4a50", 0x54000000u, 0x4A50, 0x0243, kGiga, kNewer, 0, 8),
};

constexpr uint32_t kChipVariantCount = sizeof(kChipVariants) / sizeof(kChipVariants[0]);

bool SameName(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return false;
    if (*a == 0) return true;
  }
}

}  // namespace

const ChipVariant* FindChipVariant(const char* name) {
  if (name == nullptr) return nullptr;
  for (const ChipVariant& variant : kChipVariants) {
    if (SameName(variant.name, name)) return &variant;
  }
  return nullptr;
}

uint32_t ChipVariantCount() { return kChipVariantCount; }

const ChipVariant* ChipVariantAt(uint32_t index) { return index < kChipVariantCount ? &kChipVariants[index] : nullptr; }

}  // namespace nic
