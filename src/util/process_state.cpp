#include "util/process_state.h"

#include <cstdlib>
#include <cstring>

namespace lanoric {

namespace {

ProcessState MakeLoadedState() {
  ProcessState state;
  std::memset(&state, 0, sizeof state);
  state.protocolHandle = os::INVALID_HANDLE_VALUE;
  state.deviceKind = 0;
  state.boundCount = 0;
  state.adapterTable.currentIndex = -1;
  state.virtualAdapterKind = -1;
  return state;
}

}  // namespace

ProcessState& State() {
  // Function-local so that it is ready for calls made while other modules
  // are still being initialised.
  static ProcessState state = MakeLoadedState();
  return state;
}

void ResetProcessState() {
  std::free(State().ownedVlanList);
  State() = MakeLoadedState();
}

}  // namespace lanoric
