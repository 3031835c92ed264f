// The chip revisions the model knows. Each behaviour that differs between
// revisions reads a field of its row; nothing else in the model branches on
// a revision's name.
#include "sim/nic/chip_variants.h"

#include "sim/nic/device_model.h"

namespace nic {
namespace {

// Version bits of the transmit configuration register (bits 30-26 and 23 for
// the family, 22-20 for the stepping). For USB rows the PCI id fields hold
// the USB vendor and product ids.
constexpr ChipVariant kChipVariants[] = {
    {"rev-a", AdapterKind::PciExpress, 0x34800000u, kNorvaneVendorId, 0x4A30, kNorvaneVendorId, 0x0123,
     kPhyFamilyGigabitMdio, kCableTestFamilyPageRegisters},
    {"rev-b", AdapterKind::PciExpress, 0x2C800000u, kNorvaneVendorId, 0x4A50, kNorvaneVendorId, 0x0125,
     kPhyFamilyGigabitOcp, kCableTestFamilyOcp},
    {"rev-c", AdapterKind::PciExpress, 0x54000000u, kNorvaneVendorId, 0x4A60, kNorvaneVendorId, 0x0126,
     kPhyFamilyGigabitOcp, kCableTestFamilyOcp},
    {"rev-d", AdapterKind::PciExpress, 0x50800000u, kNorvaneVendorId, 0x4A40, kNorvaneVendorId, 0x0124,
     kPhyFamilyGigabitOcp, kCableTestFamilyOcp},
    {"usb-a", AdapterKind::Usb, 0x5C800000u, kNorvaneVendorId, 0x4B53, kNorvaneVendorId, 0x0153, kPhyFamilyUsbGigabit,
     kCableTestFamilyUsb},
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
