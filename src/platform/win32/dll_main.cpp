// The load and unload hooks of lanoric.dll.
#include "platform/platform.h"

// Windows headers after our own declarations (see windows_headers.h).
#include "api/module.h"
#include "platform/win32/windows_headers.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      // A failed attach fails the load.
      return LanoricModuleAttach() ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
      // On FreeLibrary only: when the process is ending (reserved is set) the
      // other threads are gone already and the system reclaims everything.
      if (reserved == nullptr) LanoricModuleDetach();
      break;
    default:
      break;
  }
  return TRUE;
}
