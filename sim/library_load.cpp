// The load hook of liblanoric.so: the Linux counterpart of the Windows DLL
// entry point. A shared object cannot refuse to load, so a failed start-up
// leaves its message box on the machine and the library loaded. As on
// Windows at process exit, nothing is torn down on unload: the machine the
// module would talk to may already be gone.
#include "api/module.h"

namespace {

__attribute__((constructor)) void LoadLanoric() { LanoricModuleAttach(); }

}  // namespace
