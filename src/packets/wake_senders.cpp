// Wake-up traffic: the magic packet, an echo request through the system's
// ping, and the NetBIOS name-service frame.
#include <cstdint>
#include <cstdio>
#include <string>

#include "api/lanoric.h"
#include "packets/frame_io.h"
#include "packets/packet_frames.h"
#include "util/export_guard.h"
#include "util/process_state.h"

namespace lanoric {
namespace {

constexpr uint32_t kWakeSendTimeoutMs = 500;
constexpr size_t kPingParameterUnits = 100;
constexpr os::UINT kSystemDirectoryUnits = 260;
constexpr char16_t kPingFile[] = u"\\ping.exe";

// The full path of ping in the system directory, so that no program of the
// current directory can stand in for it; empty when the directory is
// unknown.
std::u16string PingPath() {
  char16_t directory[kSystemDirectoryUnits] = {};
  const os::UINT units = os::GetSystemDirectoryW(directory, kSystemDirectoryUnits);
  if (units == 0 || units >= kSystemDirectoryUnits) return {};
  std::u16string path(directory, units);
  while (!path.empty() && path.back() == u'\\') path.pop_back();
  return path + kPingFile;
}

// " -n 1 a.b.c.d" with each octet as an unsigned number.
std::u16string PingParameters(const unsigned char* ip) {
  char text[kPingParameterUnits] = {};
  std::snprintf(text, sizeof text, " -n 1 %u.%u.%u.%u", static_cast<unsigned>(ip[0]), static_cast<unsigned>(ip[1]),
                static_cast<unsigned>(ip[2]), static_cast<unsigned>(ip[3]));
  std::u16string wide;
  for (const char* p = text; *p != '\0'; ++p) wide.push_back(static_cast<unsigned char>(*p));
  return wide;
}

}  // namespace
}  // namespace lanoric

using namespace lanoric;

extern "C" {

int API_SendMagicPacket(const unsigned char* target) {
  return GuardExport(0, [&] {
    if (target == nullptr) return 0;
    uint8_t own[kMacBytes] = {};
    if (!QueryOwnAddressDirect(own)) return 0;
    FrameRequest request(kMagicPacketBytes);
    if (!request.EventOk() || !request.BufferOk()) return 0;
    BuildMagicPacket(own, target, request.data());
    return request.Write(State().protocolHandle, kMagicPacketBytes, kWakeSendTimeoutMs) == IoOutcome::Done ? 1 : 0;
  });
}

int API_IPWakeUP(const unsigned char* ip) {
  return GuardExport(1, [&] {
    if (ip == nullptr) return 1;
    const std::u16string path = PingPath();
    if (path.empty()) return 1;
    const std::u16string parameters = PingParameters(ip);
    os::ShellExecuteW(nullptr, nullptr, path.c_str(), parameters.c_str(), u"", os::SW_HIDE);
    return 1;
  });
}

int API_NetBIOSWakeUP(const char* name, int length) {
  return GuardExport(1, [&] {
    if (name == nullptr || length <= 0) return 1;
    FrameRequest request(kNetBiosFrameBytes);
    if (!request.EventOk() || !request.BufferOk()) return 1;
    if (!BuildNetBiosWakeFrame(reinterpret_cast<const uint8_t*>(name), static_cast<size_t>(length), request.data())) {
      return 1;
    }
    request.Write(State().protocolHandle, kNetBiosFrameBytes, kWakeSendTimeoutMs);
    return 1;
  });
}

}  // extern "C"
