// Link control of the current adapter.
#pragma once

namespace lanoric {

// Asks the miniport to restart auto-negotiation (vendor OID 0xFF4A4006);
// on Vista and later then waits 1500 ms. The request's result.
int RestartAutoNegotiation();

}  // namespace lanoric
