#include "api/module.h"

#include "platform/platform.h"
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
  if (socketsStarted_) {
    os::WSACleanup();
    socketsStarted_ = false;
  }
  return 0;
}

CLanoricApp& TheApp() {
  static CLanoricApp app;
  return app;
}

}  // namespace lanoric

extern "C" bool LanoricModuleAttach() { return lanoric::TheApp().InitInstance(); }

extern "C" void LanoricModuleDetach() { lanoric::TheApp().ExitInstance(); }
