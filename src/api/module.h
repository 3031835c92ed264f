// The module object. Windows builds of this kind of library carry one
// application object whose InitInstance runs when the module loads; there is
// no framework here, so the class is our own and the platform's load hook
// (DllMain on Windows, a load-time constructor on Linux) calls it.
#pragma once

namespace lanoric {

class CLanoricApp {
 public:
  // Starts Windows Sockets 1.1. On failure shows a message box and returns
  // false, which fails the load.
  bool InitInstance();
  // Releases what InitInstance took.
  int ExitInstance();

 private:
  bool socketsStarted_ = false;
};

CLanoricApp& TheApp();

}  // namespace lanoric

// Called by the platform's load and unload hooks.
extern "C" bool LanoricModuleAttach();
extern "C" void LanoricModuleDetach();
