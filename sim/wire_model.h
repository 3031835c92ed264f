// The wires of a scenario ([wire] sections) laid onto the machine's
// adapters: the device model's wire configuration of each port, a cable's
// two ends, and foreign traffic on the virtual clock.
#pragma once

namespace sim {

class Machine;

// Called once, when the machine is built.
void ApplyScenarioWires(Machine& machine);

}  // namespace sim
