// Green Ethernet: the PHY's cable-length dependent power saving, switched on
// and off by PHY register sequences and read back as a level from the PHY's
// cable-length estimate.
#include <cstdint>
#include <optional>

#include "api/lanoric.h"
#include "info/link_control.h"
#include "hw/chip_type.h"
#include "hw/register_access.h"
#include "selftest/adapter_reselect.h"
#include "selftest/loopback_common.h"
#include "util/export_guard.h"
#include "util/message_box.h"

namespace lanoric::selftest {
namespace {

constexpr int kPageSelect = 0x1F;

uint16_t Read(int reg) { return ReadPhyUshort(reg); }
void Write(int reg, int value) { WritePhyUshort(reg, value); }
void SelectPage(int page) { Write(kPageSelect, page); }
// A write preceded by a diagnostic enable of its own, skipped when that
// enable is refused.
void WriteWithEnable(int reg, int value) {
  if (hw::EnableDiagnostics()) Write(reg, value);
}

// How the status of the feature is read, by chip type.
enum class StatusMethod {
  Unsupported,
  Mark,         // the mark in page 3 register 0x19; four levels
  StatusBits,   // status bits in page 3; two levels
  SramWord,     // SRAM word 0x8011 through page 0x0A43; two levels
};

struct StatusRow {
  int firstChip;
  int lastChip;
  StatusMethod method;
  uint16_t sramBit;  // SramWord: the bit that says the feature is active
};

constexpr StatusRow kStatusRows[] = {
    {30, 33, StatusMethod::Mark, 0},
    {34, 44, StatusMethod::StatusBits, 0},
    {49, 49, StatusMethod::StatusBits, 0},
    {45, 46, StatusMethod::SramWord, 0x4000},
    {58, 58, StatusMethod::SramWord, 0x4000},
    {60, 60, StatusMethod::SramWord, 0x4000},
    {61, 62, StatusMethod::SramWord, 0x8000},
};

const StatusRow* StatusRowOf(int chip) {
  for (const StatusRow& row : kStatusRows) {
    if (chip >= row.firstChip && chip <= row.lastChip) return &row;
  }
  return nullptr;
}

constexpr uint16_t kMark100 = 0x648D;
constexpr uint16_t kMark1000 = 0x3955;

// The estimate of the cable length, latched on page 1.
uint32_t LatchedEstimate() {
  SelectPage(1);
  Write(0x04, 0x0001);
  return Read(0x1E) & 0xFFu;
}

int StatusByMark(uint32_t speed) {
  SelectPage(3);
  const uint16_t mark = Read(0x19);
  if ((speed == 100 && mark != kMark100) || (speed == 1000 && mark != kMark1000)) {
    Write(0x00, 0x0000);
    SelectPage(0);
    return 0;
  }
  uint32_t estimate = LatchedEstimate();
  // At 1000 Mbit/s the estimate is twice the length less 14; the shortest
  // cables read below that and count as the shortest level.
  if (speed == 1000) estimate = estimate * 2 >= 14 ? estimate * 2 - 14 : 0;
  int level = 4;
  if (estimate < 30) {
    level = 1;
  } else if (estimate < 70) {
    level = 2;
  } else if (estimate < 100) {
    level = 3;
  }
  SelectPage(0);
  return level;
}

int StatusByStatusBits(uint32_t speed) {
  SelectPage(3);
  const uint16_t mark = Read(0x19);
  const uint16_t status = Read(0x10);
  if ((speed == 100 && (status & 0x0400) == 0) || (speed == 1000 && (mark & 0x0001) == 0)) {
    SelectPage(0);
    return 0;
  }
  const uint32_t estimate = LatchedEstimate();
  SelectPage(0);
  return estimate < 30 ? 1 : 2;
}

int StatusBySramWord(uint16_t activeBit) {
  SelectPage(0x0A43);
  Write(0x13, 0x8011);
  const uint16_t word = Read(0x14);
  if ((word & activeBit) == 0) {
    SelectPage(0);
    return 0;
  }
  SelectPage(0x0A88);
  const uint32_t estimate = Read(0x10) & 0xFFu;
  SelectPage(0);
  return estimate < 30 ? 1 : 2;
}

}  // namespace

int GreenStatus() {
  if (!ReselectCurrentAdapter()) {
    ShowMessageBox("Card has been disable");
    return -1;
  }
  const uint32_t speed = CurrentLinkSpeedMbps();
  if (!MediaConnected(0)) return -1;
  hw::EnableDiagnostics();
  API_PHYDiagStart();
  const StatusRow* row = StatusRowOf(hw::CurrentChipType());
  int result = 0;  // a chip without the feature reports it as not active
  if (row != nullptr) {
    switch (row->method) {
      case StatusMethod::Mark:
        result = StatusByMark(speed);
        break;
      case StatusMethod::StatusBits:
        result = StatusByStatusBits(speed);
        break;
      case StatusMethod::SramWord:
        result = StatusBySramWord(row->sramBit);
        break;
      case StatusMethod::Unsupported:
        break;
    }
  }
  API_PHYDiagEnd();
  return result;
}

int EnableGreen() {
  if (!MediaConnected(0)) {
    ShowMessageBox("Please plug cable");
    return 0;
  }
  const uint32_t speed = CurrentLinkSpeedMbps();
  if (speed == 10) {
    ShowMessageBox("Green feature do not support 10M");
    return 0;
  }
  hw::EnableDiagnostics();
  API_PHYDiagStart();
  WriteWithEnable(kPageSelect, 1);
  WriteWithEnable(0x14, 0xCAA3);
  WriteWithEnable(0x1C, 0x000A);
  WriteWithEnable(0x18, 0x65D0);
  SelectPage(3);
  if (speed == 1000) {
    Write(0x17, 0xB580);
    Write(0x18, 0xFF54);
    Write(0x19, 0x3954);
    SelectPage(2);
    Write(0x0D, 0x310C);
    Write(0x0E, 0x310C);
    Write(0x0F, 0x311C);
    Write(0x06, 0x0761);
    SelectPage(3);
    Write(0x18, 0xFF55);
    Write(0x19, kMark1000);
  } else {
    Write(0x17, 0xF000);
    Write(0x18, 0x0000);
    Write(0x19, 0x648C);
    SelectPage(2);
    Write(0x0D, 0x3100);
    Write(0x0E, 0x3104);
    Write(0x0F, 0x3108);
    Write(0x05, 0x261A);
    Write(0x06, 0x0461);
    SelectPage(3);
    Write(0x19, kMark100);
  }
  WriteWithEnable(kPageSelect, 0);
  API_PHYDiagEnd();
  return 1;
}

int DisableGreen() {
  hw::EnableDiagnostics();
  API_PHYDiagStart();
  const uint32_t speed = CurrentLinkSpeedMbps();
  WriteWithEnable(kPageSelect, 3);
  if (speed == 1000) {
    WriteWithEnable(0x18, 0xFF54);
    WriteWithEnable(0x19, 0x3954);
  } else if (speed == 100) {
    WriteWithEnable(0x19, 0x648C);
  }
  WriteWithEnable(kPageSelect, 0);
  API_PHYDiagEnd();
  return 1;
}

}  // namespace lanoric::selftest

using lanoric::GuardExport;

extern "C" {

int GetGFStatus(void) { return GuardExport(-1, [] { return lanoric::selftest::GreenStatus(); }); }

int EnableGreenFeature(void) { return GuardExport(0, [] { return lanoric::selftest::EnableGreen(); }); }

int DisableGreenFeature(void) { return GuardExport(1, [] { return lanoric::selftest::DisableGreen(); }); }

}  // extern "C"
