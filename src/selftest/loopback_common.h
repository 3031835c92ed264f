// What the loopback self-tests share: the link wait, the set-up and closing
// requests around a test in PHY loopback, the exchange of one short test
// frame and the receive filter.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lanoric::selftest {

// Bytes of a short test frame's data.
inline constexpr size_t kExchangeBytes = 256;
// Link checks of a test, and the wait the PHY tests make between them.
inline constexpr int kLinkChecks = 10;

// OID_GEN_MEDIA_CONNECT_STATUS answers 0 (connected); a failed query counts
// as not connected. `sentState` is what the answer buffer holds when the
// request goes out: the loopback tests send 1, the cable, green and external
// loopback tests 0, and the driver sees (and the trace records) that value.
bool MediaConnected(uint32_t sentState = 1);

// The diagnostic-enable request and the start of PHY diagnostic mode
// (0xFF4A400B); neither answer is looked at.
void EnableDiagnosticsAndPhyDiag();

// The end of PHY diagnostic mode (0xFF4A400C), and with `restartNway` the
// auto-negotiation restart (0xFF4A4006) and, on Vista and later, the 1.5 s
// the link then needs. Answers are not looked at.
void CloseLoopbackRequests(bool restartNway);

// The data of every short test frame the loopback tests send: the bytes 0
// to 255.
void FillCountingPattern(uint8_t* bytes);

// One exchange: `sent` (256 bytes) written as a short test frame, one read
// into `received`. Intact only when the read took a frame and every byte
// came back; a read that took none never passes on what an earlier read
// left in the buffer.
bool Exchange(const uint8_t* sent, uint8_t* received);

// Sets OID_GEN_CURRENT_PACKET_FILTER; on failure shows the receive-filter
// message box with the error, the size 4 and the filter. True when set.
bool SetReceiveFilter(uint32_t filter);

}  // namespace lanoric::selftest
