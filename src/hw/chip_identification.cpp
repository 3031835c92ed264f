// The chip type of the current adapter, its EEE status and low-power idle.
#include <cstring>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "hw/chip_type.h"
#include "hw/phy_paths.h"
#include "hw/register_access.h"
#include "util/export_guard.h"

namespace lanoric::hw {

namespace {

namespace dc = driver_contract;

constexpr uint32_t kRegTransmitConfig = 0x40;
constexpr uint32_t kRegChipConfig = 0xF1;
constexpr uint16_t kDevice4A40 = 0x4A40;
constexpr uint16_t kDevice4A60 = 0x4A60;

// Codes by stepping (E = 0..7) for one family.
struct FamilyRow {
  uint32_t family;
  // The stepping is used directly as the index. Its three-bit mask keeps it in 0 to 7, so a row
  // needs all eight entries; one left out would become 0, the code for an unknown chip.
  int byStepping[8];
};

// Families whose code depends on the stepping only.
constexpr FamilyRow kFamilies[] = {
    {0x00000000u, {1, 1, 1, 1, 1, 1, 1, 1}},
    {0x00800000u, {2, 2, 2, 2, 2, 2, 2, 2}},
    {0x04000000u, {3, 3, 3, 3, 3, 3, 3, 3}},
    {0x10000000u, {4, 4, 4, 4, 4, 4, 4, 4}},
    {0x18000000u, {5, 5, 5, 5, 5, 5, 5, 5}},
    {0x30800000u, {7, 7, 7, 7, 7, 7, 7, 7}},
    {0x38800000u, {8, 8, 8, 8, 8, 8, 8, 8}},
    {0x34000000u, {9, 9, 10, 9, 9, 9, 9, 9}},
    {0x24800000u, {12, 13, 14, 15, 16, 17, 18, 18}},
    {0x34800000u, {12, 13, 14, 15, 16, 17, 18, 18}},
    {0x40800000u, {20, 21, 22, 23, 24, 24, 24, 24}},
    {0x44800000u, {25, 26, 26, 26, 26, 26, 26, 26}},
    {0x20000000u, {27, 27, 27, 27, 27, 27, 27, 27}},
    {0x30000000u, {27, 27, 27, 27, 27, 27, 27, 27}},
    {0x38000000u, {28, 28, 28, 28, 28, 29, 28, 28}},
    {0x3C000000u, {30, 33, 31, 32, 33, 33, 33, 33}},
    {0x28000000u, {34, 35, 36, 37, 37, 37, 37, 37}},
    {0x2C000000u, {38, 0, 40, 40, 40, 40, 40, 40}},  // stepping 1: register 0xF1 decides
    {0x2C800000u, {41, 42, 42, 42, 42, 42, 42, 42}},
    {0x48000000u, {43, 44, 44, 44, 44, 44, 44, 44}},
    {0x4C000000u, {45, 46, 46, 46, 46, 46, 46, 46}},
    {0x24000000u, {47, 47, 47, 47, 47, 47, 47, 47}},
    {0x44000000u, {48, 48, 48, 48, 48, 48, 48, 48}},
    {0x48800000u, {49, 49, 49, 49, 49, 49, 49, 49}},
    {0x3C800000u, {50, 51, 52, 53, 53, 53, 53, 53}},
    {0x28800000u, {54, 55, 56, 57, 57, 57, 57, 57}},
    {0x50000000u, {60, 60, 60, 60, 60, 60, 60, 60}},
};

// These three families are tested before the table is searched, because their code cannot be told
// from register 0x40 alone, at least for some steppings.
constexpr uint32_t kFamilyF1 = 0x2C000000u;
constexpr uint32_t kFamilyDeviceId508 = 0x50800000u;
constexpr uint32_t kFamilyDeviceId540 = 0x54000000u;

}  // namespace

// Works on the register value alone and touches no hardware; where more is needed, the rule only
// names the extra read, and CurrentChipType makes it. For 0x24A00000 the family is 0x24800000 and
// the stepping 2, so the code is 14.
ChipTypeRule ChipTypeRuleOf(uint32_t transmitConfig) {
  const uint32_t family = transmitConfig & kVersionFamilyMask;
  const uint32_t stepping = (transmitConfig & kVersionSteppingMask) >> 20;
  ChipTypeRule rule{};
  // Must come before the table search: the family has a row there, but its entry for stepping 1 is
  // 0, which would be returned as unknown. The other steppings fall through to that row.
  if (family == kFamilyF1 && stepping == 1) {
    rule.needsF1 = true;
    rule.codeF1Set = 19;
    rule.codeF1Clear = 39;
    return rule;
  }
  if (family == kFamilyDeviceId508) {
    rule.needsDeviceId = true;
    rule.codeDev4A40 = 58;
    rule.codeDev4A60 = 59;
    return rule;
  }
  if (family == kFamilyDeviceId540) {
    rule.needsDeviceId = true;
    // Only stepping 0 is told apart here: it gives 61 or 63 by device id, while steppings 1 to 7
    // share 62 or 64.
    rule.codeDev4A40 = stepping == 0 ? 61 : 62;
    rule.codeDev4A60 = stepping == 0 ? 63 : 64;
    return rule;
  }
  for (const FamilyRow& row : kFamilies) {
    if (row.family == family) {
      rule.code = row.byStepping[stepping];
      return rule;
    }
  }
  // No row matched, so the zero-initialized rule goes back with code 0 and neither extra read
  // requested.
  return rule;
}

// Reads the hardware on each call and caches nothing, so the answer follows a change of adapter. A
// failed read at any stage gives 0, the same answer as an unknown family.
int CurrentChipType() {
  std::optional<uint32_t> transmitConfig = ReadMacRegister(kRegTransmitConfig, 4);
  if (!transmitConfig) return 0;
  const ChipTypeRule rule = ChipTypeRuleOf(*transmitConfig);
  if (rule.needsF1) {
    std::optional<uint32_t> chipConfig = ReadMacRegister(kRegChipConfig, 1);
    if (!chipConfig) return 0;
    return (*chipConfig & 0x01) ? rule.codeF1Set : rule.codeF1Clear;
  }
  if (rule.needsDeviceId) {
    std::optional<uint16_t> device = ReadDeviceId();
    if (!device) return 0;
    if (*device == kDevice4A40) return rule.codeDev4A40;
    if (*device == kDevice4A60) return rule.codeDev4A60;
    // The rule has codes for two device ids only; another id is an unknown chip, not a default
    // variant.
    return 0;
  }
  return rule.code;
}

namespace {

// Both ends belong to the range.
bool InRange(int code, int low, int high) { return code >= low && code <= high; }

// Selects the path for GetEEEStatus. Chips outside this set, including the unknown type 0, take
// the MMD path instead.
bool UsesOcpForEee(int chip) { return chip == 45 || InRange(chip, 58, 64); }

uint16_t Bit(uint16_t value, int bit) { return static_cast<uint16_t>((value >> bit) & 1u); }

// Both access paths deliver the same bit layout, so they share this helper and the two below. For
// example, 0x0C00 sets both received fields to 1 and both indication fields to 0.
void FillLpi(EeeStatus* s, uint16_t value) {
  s->TxLpiReceived = Bit(value, 11);
  s->RxLpiReceived = Bit(value, 10);
  s->TxLpiIndication = Bit(value, 9);
  s->RxLpiIndication = Bit(value, 8);
}
// Bit 2 stands for 1000 Mbit and bit 1 for 100 Mbit, as in FillPartner: 0x0006 sets both fields,
// 0x0002 only the 100 Mbit one.
void FillAdvertised(EeeStatus* s, uint16_t value) {
  s->Eee1000Advertised = Bit(value, 2);
  s->Eee100Advertised = Bit(value, 1);
}
void FillPartner(EeeStatus* s, uint16_t value) {
  s->PartnerEee1000 = Bit(value, 2);
  s->PartnerEee100 = Bit(value, 1);
}

// One IEEE register through the MMD indirect access of registers 13 and 14:
// page 0, device, register, data-no-increment for the device, then the read.
uint16_t ReadMmd(uint32_t device, uint32_t reg) {
  WritePhyRegister(31, 0);
  WritePhyRegister(13, device);
  WritePhyRegister(14, reg);
  // Until this write register 14 takes the register number; afterwards it gives the data. For
  // device 7 the value written is 0x4007. Changing the order would make the last read return
  // something other than the wanted register.
  WritePhyRegister(13, 0x4000 | device);
  // A failed read counts as 0, so the caller sees all bits clear or a zero error count.
  return ReadPhyRegister(14).value_or(0);
}

constexpr uint32_t kOcpLpiStatus = 0xA5C2;
constexpr uint32_t kOcpEeeAdvertisement = 0xA5D0;
constexpr uint32_t kOcpWakeErrors = 0xA5C6;
constexpr uint32_t kOcpPartnerEee = 0xA5D2;

void ReadEeeOcp(EeeStatus* s) {
  FillLpi(s, ReadPhyOcpRegister(kOcpLpiStatus).value);
  FillAdvertised(s, ReadPhyOcpRegister(kOcpEeeAdvertisement).value);
  s->WakeErrorCount = ReadPhyOcpRegister(kOcpWakeErrors).value;
  FillPartner(s, ReadPhyOcpRegister(kOcpPartnerEee).value);
}

// OID_GEN_LINK_SPEED counts in units of 100 bit/s, so 100 Mbit/s is 1,000,000 units.
constexpr uint32_t kLinkSpeedUnitsPer100Mbit = 100 * 10000;

// Reads the same four values as ReadEeeOcp, at their IEEE places: device 3 registers 1 and 22,
// device 7 registers 60 and 61. It needs the chip type because types 19 and 39 have corrections
// applied to what was read.
void ReadEeeMdc(EeeStatus* s) {
  const int chip = CurrentChipType();
  FillLpi(s, ReadMmd(3, 1));
  if (chip == 19 || chip == 39) {
    uint32_t speed = 0;
    uint32_t returned = 0;
    // Both sides are divided down to whole Mbit/s, so 1,000,050 still matches 100. If the speed
    // query fails, the indication bit stays as it was read.
    if (API_GetOID(dc::OID_GEN_LINK_SPEED, &speed, sizeof speed, &returned) == 1 &&
        speed / 10000 == kLinkSpeedUnitsPer100Mbit / 10000) {
      s->RxLpiIndication = s->RxLpiReceived;
    }
  }
  FillAdvertised(s, ReadMmd(7, 60));
  // Has to follow FillAdvertised, which would otherwise put the bit from the register back.
  if (chip == 19) s->Eee1000Advertised = 0;
  s->WakeErrorCount = ReadMmd(3, 22);
  FillPartner(s, ReadMmd(7, 61));
}

constexpr uint32_t kExtLpiRegister = 0x1B0;
constexpr uint16_t kLpiPagedValueOn = 0x5A30;
constexpr uint16_t kLpiPagedValueOff = 0x5A00;
constexpr uint32_t kLpiWordOn = 0xED03;
constexpr uint32_t kLpiBitsOn = 0x0003;

// PhyPage uses a paged PHY register, ExtWord the whole low word of an extended MAC register, and
// ExtBits only the two lowest bits of that same register.
enum class LpiMethod { PhyPage, ExtWord, ExtBits, None };

// The three sets do not overlap, so the order of the tests does not matter; keep it so when adding
// a chip. Type 0 ends in None.
LpiMethod LpiMethodOf(int chip) {
  if (chip == 19 || InRange(chip, 38, 40)) return LpiMethod::PhyPage;
  if (InRange(chip, 20, 26) || chip == 48 || chip == 59 || chip == 63 || chip == 64) return LpiMethod::ExtWord;
  if (InRange(chip, 41, 46) || chip == 49 || chip == 58 || InRange(chip, 60, 62)) return LpiMethod::ExtBits;
  return LpiMethod::None;
}

int AssertLpiPhyPage(int mode) {
  if (mode == 1 || mode == 2) {
    WritePagedPhyRegister(6, 0, mode == 1 ? kLpiPagedValueOn : kLpiPagedValueOff);
    // Leaves page 0 selected, since later plain PHY accesses act on the page selected last.
    WritePhyRegister(31, 0);
    return 1;
  }
  std::optional<uint16_t> value = ReadPagedPhyRegister(6, 0);
  ReadPagedPhyRegister(0, 0);  // selects page 0 again
  // A register that cannot be read says nothing about LPI: no.
  if (!value) return 0;
  // Only the exact off value counts as off; any other content, such as 0x5A30, is reported as on.
  return *value == kLpiPagedValueOff ? 0 : 1;
}

// Read-modify-write of the LPI register: a failed read ends it without a
// write, so that no value built from a failed read reaches the chip.
int AssertLpiExt(int mode, uint32_t bits, bool wholeWord) {
  std::optional<uint32_t> value = ReadExtMacRegister(kExtLpiRegister);
  if (!value) return 0;
  if (mode == 0) {
    // The word form answers 1 for any nonzero low word. The bit form needs both bits: 0x0003 gives
    // 1, 0x0001 gives 0.
    return wholeWord ? ((*value & 0xFFFFu) != 0 ? 1 : 0) : ((*value & bits) == bits ? 1 : 0);
  }
  const uint32_t field = wholeWord ? 0xFFFFu : bits;
  // Bits outside the field keep their value. Switching 0x12340000 on as a whole word gives
  // 0x1234ED03; switching that off in the bit form gives 0x1234ED00. Mode 2 is the only other mode
  // that gets here.
  const uint32_t next = (*value & ~field) | (mode == 1 ? bits : 0);
  return WriteExtMacRegister(kExtLpiRegister, next) ? 1 : 0;
}

}  // namespace

}  // namespace lanoric::hw

using namespace lanoric;

extern "C" {

int GetChipType(void) {
  return GuardExport(0, [] { return hw::CurrentChipType(); });
}

int GetEEEStatusOcp(EeeStatus* s) {
  return GuardExport(0, [&] {
    if (s == nullptr) return 0;
    // Filled locally and copied at the end, so the caller's structure changes in one step and
    // fields the helpers do not set are 0.
    EeeStatus status{};
    hw::ReadEeeOcp(&status);
    *s = status;
    return 1;
  });
}

int GetEEEStatusMdc(EeeStatus* s) {
  return GuardExport(0, [&] {
    if (s == nullptr) return 0;
    EeeStatus status{};
    hw::ReadEeeMdc(&status);
    *s = status;
    return 1;
  });
}

// The null test comes before the chip type is read, so a bad call causes no register access.
int GetEEEStatus(EeeStatus* s) {
  return GuardExport(0, [&] {
    if (s == nullptr) return 0;
    return hw::UsesOcpForEee(hw::CurrentChipType()) ? GetEEEStatusOcp(s) : GetEEEStatusMdc(s);
  });
}

// Mode 0 asks whether low-power idle is asserted, 1 turns it on and 2 turns it off. For mode 0 the
// result is the state; for the others it is success.
int AssertLPI(int mode) {
  return GuardExport(0, [&] {
    const int chip = hw::CurrentChipType();
    if (mode < 0 || mode > 2) return 1;  // nothing to do
    switch (hw::LpiMethodOf(chip)) {
      case hw::LpiMethod::PhyPage:
        return hw::AssertLpiPhyPage(mode);
      case hw::LpiMethod::ExtWord:
        return hw::AssertLpiExt(mode, hw::kLpiWordOn, true);
      case hw::LpiMethod::ExtBits:
        return hw::AssertLpiExt(mode, hw::kLpiBitsOn, false);
      // A chip without a method answers 1 for each mode, the query included.
      case hw::LpiMethod::None:
        break;
    }
    return 1;
  });
}

}  // extern "C"
