/*
 * Reports link state, speed and duplex, and forces a speed by changing what the PHY advertises and
 * making it negotiate again. The exports check their pointers and hand over to helpers, which ask
 * the miniport through API_GetOID or read PHY and MAC registers. SetLinkSpeed depends on its
 * order: advertisement first, then the restart, then polling until the miniport reports the wanted
 * speed. Failed reads travel as empty optionals, so a register is not rewritten from a value that
 * was never read.
 */
#include "info/link_control.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "channel/os_generation.h"
#include "hw/chip_type.h"
#include "hw/phy_access.h"
#include "hw/register_access.h"
#include "info/gigabit_class.h"
#include "platform/platform.h"
#include "util/export_guard.h"

namespace lanoric {

namespace {

namespace dc = driver_contract;

constexpr int kShortRequestBytes = 4;
// A 1 Gbit/s link is reported as 10,000,000 units, and 10,000,000 / 10,000 = 1000.
constexpr uint32_t kLinkSpeedUnitsPerMbps = 10000;  // the OID counts in units of 100 bit/s

// Advertisement bits.
constexpr uint16_t kAdvertiseAll10And100 = 0x01E0;  // register 4 bits 5-8
// The complement of kAdvertise100Both, for use as an AND mask.
constexpr uint16_t kAdvertiseNo100 = 0xFE7F;        // clears bits 7 and 8
constexpr uint16_t kAdvertise10 = 0x0060;           // bits 5 and 6
constexpr uint16_t kAdvertise100Both = 0x0180;      // register 4 bits 7 and 8
constexpr uint16_t kAdvertise10Both = 0x0060;       // register 4 bits 5 and 6
constexpr uint16_t kAdvertise1000 = 0x0300;         // register 9 bits 8 and 9
constexpr uint16_t kNoAdvertise1000 = 0xFCFF;

// The restart writes of register 0.
constexpr uint16_t kRestartAutoneg = 0x1200;          // enable and restart
constexpr uint16_t kResetAndRestartAutoneg = 0x9200;  // reset too

// The chips whose restart goes through page 4 register 25.
constexpr uint32_t kPageRegister = 31;
constexpr uint32_t kRestartPage = 4;
constexpr uint32_t kRestartHoldRegister = 25;
constexpr uint16_t kRestartHoldBit = 0x0040;

constexpr uint32_t kRegLinkStatus = 0x6C;  // MAC register, bit 0 full duplex
constexpr uint32_t kLinkStatusFullDuplex = 1u << 0;
constexpr int kDuplexHalf = 1;
constexpr int kDuplexFull = 2;

constexpr char kSetErrorSpeed[] = "Set Error Speed\n";
constexpr char kSetLinkSpeedTimeOut[] = "Set Link Speed Time Out\n";

// For requests where the query itself is the action: the answer bytes are dropped and only the
// call's result is returned.
int ShortQuery(uint32_t oid) {
  uint8_t data[kShortRequestBytes] = {};
  uint32_t returned = 0;
  return API_GetOID(oid, data, sizeof data, &returned);
}

std::optional<uint32_t> QueryDword(uint32_t oid) {
  uint32_t value = 0;
  uint32_t returned = 0;
  if (API_GetOID(oid, &value, sizeof value, &returned) != 1) return std::nullopt;
  return value;
}

// A page 0 register through the paged access; nothing when the read failed.
std::optional<uint16_t> ReadPageZero(uint32_t reg) {
  unsigned short value = 0;
  if (API_ReadPHY(0, static_cast<int>(reg), &value) != 1) return std::nullopt;
  return value;
}

// Read-modify-write of a page 0 register; a register that cannot be read is
// not written (a value built from a failed read would be garbage).
template <typename Change>
void ChangePageZero(uint32_t reg, Change change) {
  std::optional<uint16_t> value = ReadPageZero(reg);
  if (!value) return;
  API_WritePHY(0, static_cast<int>(reg), change(*value));  // results of the writes are not judged
}

// Like ChangePageZero, but it works on whichever page is selected, so the caller must write
// register 31 first.
template <typename Change>
void ChangeCurrentPage(uint32_t reg, Change change) {
  std::optional<uint16_t> value = phy::ReadCurrentPage(static_cast<int>(reg));
  if (!value) return;
  phy::WriteCurrentPage(reg, change(*value));
}

bool IsPageFourRestartChip(int chip) { return (chip >= 20 && chip <= 24) || chip == 48; }
bool IsResetRestartChip(int chip) { return chip == 43 || chip == 44 || chip == 49; }

// Makes the PHY negotiate again with what it now advertises.
void RestartThroughPhy(int chip) {
  // For these chips bit 6 of page 4 register 25 is set before the restart and cleared after it.
  // Register 0 is written with page 0 selected, hence the switch back in between, and the sequence
  // ends on page 0 for later accesses.
  if (IsPageFourRestartChip(chip)) {
    phy::WriteCurrentPage(kPageRegister, kRestartPage);
    ChangeCurrentPage(kRestartHoldRegister, [](uint16_t v) { return static_cast<uint16_t>(v | kRestartHoldBit); });
    phy::WriteCurrentPage(kPageRegister, 0);
    phy::WriteCurrentPage(kPageRegister, 0);
    phy::WriteCurrentPage(kPhyControl, kRestartAutoneg);
    phy::WriteCurrentPage(kPageRegister, kRestartPage);
    ChangeCurrentPage(kRestartHoldRegister, [](uint16_t v) { return static_cast<uint16_t>(v & ~kRestartHoldBit); });
    phy::WriteCurrentPage(kPageRegister, 0);
    return;
  }
  phy::WriteCurrentPage(kPageRegister, 0);
  // Chip 43 gets 0x9200, which is 0x1200 plus the reset bit 15; chip 30 gets 0x1200.
  phy::WriteCurrentPage(kPhyControl, IsResetRestartChip(chip) ? kResetAndRestartAutoneg : kRestartAutoneg);
}

int SetLinkSpeed(int speed) {
  const int chip = hw::CurrentChipType();
  const bool gigabitControl = HandlesGigabitControl(GigabitClassOf(chip));
  API_EnableKWNDiag();
  API_PHYDiagStart();
  // The diagnostic session is already open here, so this exit has to end it. No PHY register has
  // been changed yet.
  if (speed != 1000 && speed != 100 && speed != 10) {
    API_PHYDiagEnd();
    std::printf("%s", kSetErrorSpeed);
    return 0;
  }
  if (gigabitControl) {
    // For 10 or 100 both gigabit bits are cleared, since a partner could otherwise still settle on
    // 1000.
    ChangePageZero(kPhyGigabitControl, [speed](uint16_t v) {
      return static_cast<uint16_t>(speed == 1000 ? (v | kAdvertise1000) : (v & kNoAdvertise1000));
    });
  }
  // With 0x01E1 in the register, speed 10 writes 0x0061, which drops both 100 bits. Speeds 100 and
  // 1000 keep the 10 bits as well, so the link may settle lower than asked and the polling then
  // runs out.
  ChangePageZero(kPhyAdvertisement, [speed](uint16_t v) {
    return static_cast<uint16_t>(speed == 10 ? ((v & kAdvertiseNo100) | kAdvertise10) : (v | kAdvertiseAll10And100));
  });
  RestartThroughPhy(chip);
  os::Sleep(kRestartSettleMs);
  uint32_t reading = 0;  // a failed query keeps the previous reading
  // The longest wait is 1500 + 11 * 800 = 10,300 ms plus the time of the queries, and the caller
  // is blocked throughout.
  for (uint32_t poll = 0; poll < kLinkSpeedPolls; ++poll) {
    os::Sleep(kLinkSpeedPollMs);
    QueryLinkSpeedMbps(&reading);
    if (reading == static_cast<uint32_t>(speed)) {
      API_PHYDiagEnd();
      return 1;
    }
  }
  std::printf("%s", kSetLinkSpeedTimeOut);
  API_PHYDiagEnd();
  return 0;
}

// Gives the highest speed now advertised, not the speed of the link, so the tests must run from
// fastest to slowest. A register 4 value of 0x01E1 gives 100 and 0x0061 gives 10. When no speed is
// found, *speed is 0.
int LinkCapability(int* speed) {
  *speed = 0;
  API_EnableKWNDiag();
  API_PHYDiagStart();
  if (HandlesGigabitControl(GigabitClassOf(hw::CurrentChipType()))) {
    std::optional<uint16_t> control = ReadPageZero(kPhyGigabitControl);
    if (control && (*control & kAdvertise1000) != 0) {
      *speed = 1000;
      return 1;
    }
  }
  std::optional<uint16_t> advertised = ReadPageZero(kPhyAdvertisement);
  if (!advertised) return 0;
  if ((*advertised & kAdvertise100Both) != 0) {
    *speed = 100;
  } else if ((*advertised & kAdvertise10Both) != 0) {
    *speed = 10;
  } else {
    return 0;
  }
  return 1;
}

int DuplexMode(int* mode) {
  // The NDIS duplex state is passed on as it is; its half and full values, 1 and 2, match
  // kDuplexHalf and kDuplexFull, and 0 means unknown. If this query fails *mode is untouched,
  // while the register path below sets it to 0 first.
  if (OsIsVistaOrLater()) {
    uint8_t record[dc::kNdisLinkStateBytes] = {};
    uint32_t returned = 0;
    if (API_GetOID(dc::OID_GEN_LINK_STATE, record, sizeof record, &returned) != 1) return 0;
    int32_t duplex = 0;
    std::memcpy(&duplex, record + dc::kNdisLinkStateDuplexOffset, sizeof duplex);
    *mode = duplex;
    return 1;
  }
  // The register read of the current kind: the diagnostic enable, then the
  // read.
  *mode = 0;
  std::optional<uint32_t> status = hw::ReadMacRegister(kRegLinkStatus, 4);
  if (!status) return 0;
  *mode = (*status & kLinkStatusFullDuplex) != 0 ? kDuplexFull : kDuplexHalf;
  return 1;
}

}  // namespace

// *mbps is written only on success; the polling in SetLinkSpeed relies on this to keep its last
// reading. The division drops fractions, so less than 1 Mbit/s gives 0.
bool QueryLinkSpeedMbps(uint32_t* mbps) {
  std::optional<uint32_t> units = QueryDword(dc::OID_GEN_LINK_SPEED);
  if (!units) return false;
  *mbps = *units / kLinkSpeedUnitsPerMbps;
  return true;
}

uint32_t CurrentLinkSpeedMbps() {
  uint32_t mbps = 0;
  return QueryLinkSpeedMbps(&mbps) ? mbps : 0;
}

int RestartAutoNegotiation() {
  const int result = ShortQuery(dc::kOidRestartAutoneg);
  // The wait does not depend on the result, so a failed request takes the same 1500 ms.
  if (OsIsVistaOrLater()) os::Sleep(kRestartSettleMs);
  return result;
}

}  // namespace lanoric

using namespace lanoric;

extern "C" {

// The return value tells whether the query worked and *state holds the raw media state. API_IsLink
// folds both into one answer, so its 0 means either no link or a failed query.
int IsLink(int* state) {
  return GuardExport(0, [&] {
    if (state == nullptr) return 0;
    std::optional<uint32_t> media = QueryDword(dc::OID_GEN_MEDIA_CONNECT_STATUS);
    if (!media) return 0;
    *state = static_cast<int>(*media);
    return 1;
  });
}

int API_IsLink(void) {
  return GuardExport(0, [] {
    std::optional<uint32_t> media = QueryDword(dc::OID_GEN_MEDIA_CONNECT_STATUS);
    return media && *media == dc::kMediaStateConnected ? 1 : 0;
  });
}

int API_GetLinkSpeed(unsigned* speed) {
  return GuardExport(0, [&] {
    if (speed == nullptr) return 0;
    uint32_t mbps = 0;
    if (!QueryLinkSpeedMbps(&mbps)) return 0;
    *speed = mbps;
    return 1;
  });
}

int API_SetLinkSpeed(int speed) {
  return GuardExport(0, [&] { return SetLinkSpeed(speed); });
}

int API_GetLinkCapability(int* speed) {
  return GuardExport(0, [&] {
    if (speed == nullptr) return 0;
    return LinkCapability(speed);
  });
}

int API_GetDuplexMode(int* mode) {
  return GuardExport(0, [&] {
    if (mode == nullptr) return 0;
    return DuplexMode(mode);
  });
}

int API_NWAYReStart(void) {
  return GuardExport(0, [] { return RestartAutoNegotiation(); });
}

// A failed register read also gives 0, so 0 does not prove that the crossover is off.
int API_IsMDIX(void) {
  return GuardExport(0, [] {
    std::optional<uint16_t> status = ReadPageZero(kPhySpecificStatus);
    return status && (*status & kPhyMdixInUse) != 0 ? 1 : 0;
  });
}

}  // extern "C"
