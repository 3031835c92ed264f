// The load hook of liblanoric.so: the Linux counterpart of the Windows DLL
// entry point. A shared object cannot refuse to load, so a failed start-up
// leaves its message box on the machine and the library loaded. The
// start-up runs on the simulated machine when that is first built (at the
// first call of the library), not while the library loads: a program that
// loads it can still choose its scenario (LANORIC_SCENARIO) before its first
// call. As on Windows at process exit, nothing is torn down on unload: the
// machine the module would talk to may already be gone.
#include "api/module.h"
#include "sim/machine.h"

namespace {

void StartModule() { LanoricModuleAttach(); }

__attribute__((constructor)) void LoadLanoric() { sim::RunWhenMachineBuilt(StartModule); }

}  // namespace
