// Link state, speed and duplex of the current adapter, forcing a speed
// through the PHY's advertisement, and restarting auto-negotiation.
#pragma once

#include <cstdint>

namespace lanoric {

// PHY registers of page 0 the link functions use.
inline constexpr uint32_t kPhyControl = 0;
inline constexpr uint32_t kPhyAdvertisement = 4;
inline constexpr uint32_t kPhyGigabitControl = 9;
inline constexpr uint32_t kPhySpecificStatus = 17;
inline constexpr uint16_t kPhyMdixInUse = 1u << 6;

// Waits, on the system's clock.
inline constexpr uint32_t kRestartSettleMs = 1500;    // after an auto-negotiation restart
inline constexpr uint32_t kLinkSpeedPollMs = 800;     // between link speed readings
inline constexpr uint32_t kLinkSpeedPolls = 11;       // readings before giving up

// Asks the miniport to restart auto-negotiation and, on Vista and later,
// waits for it to settle; the query's result (the body of API_NWAYReStart).
int RestartAutoNegotiation();

// The link speed the miniport reports, in Mbit/s; nothing when the query
// failed.
bool QueryLinkSpeedMbps(uint32_t* mbps);
// The same, 0 when the query failed (the self-tests treat that as no speed).
uint32_t CurrentLinkSpeedMbps();

}  // namespace lanoric
