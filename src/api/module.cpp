/*
 * Starts Windows Sockets when the module loads and stops it on unload, both through one shared
 * application object that remembers whether startup succeeded.
 */
#include "api/module.h"

#include "platform/platform.h"
#include "util/export_guard.h"
#include "util/message_box.h"

namespace lanoric {

namespace {
constexpr os::WORD kWinsockVersion11 = 0x0101;
}

bool CLanoricApp::InitInstance() {
  os::WSADATA data{};
  if (os::WSAStartup(kWinsockVersion11, &data) != 0) {
    ShowMessageBox("Windows sockets initialization failed.");
    return false;
  }
  socketsStarted_ = true;
  return true;
}

int CLanoricApp::ExitInstance() {
  // Each successful WSAStartup needs one WSACleanup, so a failed start or a repeated exit skips
  // it.
  if (socketsStarted_) {
    os::WSACleanup();
    socketsStarted_ = false;
  }
  return 0;
}

CLanoricApp& TheApp() {
  // Constructed on the first call, so attach needs no earlier setup.
  static CLanoricApp app;
  return app;
}

}  // namespace lanoric

// The loader calls these: no exception may reach it either.
extern "C" bool LanoricModuleAttach() {
  return lanoric::GuardExport(false, [] { return lanoric::TheApp().InitInstance(); });
}

extern "C" void LanoricModuleDetach() {
  lanoric::GuardExport(0, [] { return lanoric::TheApp().ExitInstance(); });
}
