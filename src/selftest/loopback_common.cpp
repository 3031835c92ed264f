// The requests and the exchange the loopback self-tests share.
#include "selftest/loopback_common.h"

#include <cstdio>
#include <cstring>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "info/link_control.h"
#include "platform/platform.h"
#include "util/message_box.h"

namespace lanoric::selftest {

namespace dc = driver_contract;

namespace {
constexpr uint32_t kMediaConnected = 0;
}  // namespace

bool MediaConnected(uint32_t sentState) {
  // The buffer goes out holding sentState, so a request that succeeds without filling it in leaves
  // that value: 1 then reads as not connected, 0 as connected.
  uint32_t state = sentState;
  uint32_t returned = 0;
  if (API_GetOID(dc::OID_GEN_MEDIA_CONNECT_STATUS, &state, sizeof state, &returned) != 1) return false;
  return state == kMediaConnected;
}

void EnableDiagnosticsAndPhyDiag() {
  API_EnableKWNDiag();
  uint8_t word[dc::kPhyDiagRequestBytes] = {};
  uint32_t returned = 0;
  API_GetOID(dc::kOidTestFramePrepare, word, sizeof word, &returned);
}

// RunExternalLoopback passes false and polls for the link itself afterwards.
void CloseLoopbackRequests(bool restartNway) {
  uint8_t word[dc::kPhyDiagRequestBytes] = {};
  uint32_t returned = 0;
  API_GetOID(dc::kOidPhyDiagEnd, word, sizeof word, &returned);
  // The restart is API_NWAYReStart's, with its wait on Vista and later.
  if (restartNway) RestartAutoNegotiation();
}

void FillCountingPattern(uint8_t* bytes) {
  // k stops at 255, so no value repeats and a shifted or reordered frame fails the comparison in
  // Exchange.
  for (size_t k = 0; k < kExchangeBytes; ++k) bytes[k] = static_cast<uint8_t>(k);
}

bool Exchange(const uint8_t* sent, uint8_t* received) {
  DoWriteProcData(sent);
  // There is one read and no retry, so a different frame taken first fails the exchange; FifoTest
  // drains waiting frames before each call.
  if (DoReadProcData(received) != 1) return false;
  return std::memcmp(sent, received, kExchangeBytes) == 0;
}

bool SetReceiveFilter(uint32_t filter) {
  uint8_t data[4];
  // Low byte first whatever the host's byte order: 0x0105 becomes 05 01 00 00.
  for (uint32_t i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(filter >> (8 * i));
  if (API_SetOID(dc::OID_GEN_CURRENT_PACKET_FILTER, data, sizeof data) == 1) return true;
  // Taken before the formatting and the message box, which could change the last error.
  const unsigned long error = os::GetLastError();
  // The longest text is 74 characters plus the terminator.
  char text[96];
  std::snprintf(text, sizeof text, "API_SetPktFilter Error code is %d size is %d   typeis %d ", static_cast<int>(error),
                static_cast<int>(sizeof data), static_cast<int>(filter));
  ShowMessageBox(text);
  return false;
}

}  // namespace lanoric::selftest
