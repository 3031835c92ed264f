// The miniport's hardware test mode: a send buffer loaded frame by frame,
// a burst that sends it through the loop at link rate when a 3-byte start
// write arrives on the protocol handle while send mode is on, a receive
// mode that checks the content of every frame that comes back, and the
// standard counters the burst is judged by. Besides, the PHY's MDI loopback
// configuration, recognised from the PHY registers by the chip's own row of
// a marker table and reported to the frame path as a loop marker.
//
// The send buffer keeps what the burst and the content check need, not the
// frames: each frame's length and payload byte, and the header all frames
// share. One buffer serves the model; the adapter that loads it owns it.
//
// Freestanding, like the rest of the device model.
#pragma once

#include <stdint.h>

namespace nic {

struct DeviceModel;
struct AdapterState;

inline constexpr uint32_t kHwTestBufferFrames = 5000;
inline constexpr uint32_t kHwTestHeaderBytes = 14;
inline constexpr uint32_t kHwTestFrameBytes = 1514;

// Faults of the test mode a host may configure (zero: none).
struct HwTestConfig {
  uint32_t lostFrames;       // the first N frames of each burst come back with a bad CRC
  uint32_t corruptedFrames;  // the last N frames of each burst change on the way (their CRC is good)
  bool stalls;               // the transmitter stops after stallAfterFrames frames of a burst
  uint32_t stallAfterFrames;
};

// Per adapter, reset at power-on.
struct HwTestState {
  bool sendMode;
  bool receiveMode;
  uint32_t expectedFrames;  // receive mode: frames the check has buffers for
  uint32_t checkedFrames;   // frames the check took since its counters were cleared
  uint32_t contentErrors;   // of those, frames whose content was wrong
  uint64_t receiveErrors;   // frames received with an error (a bad CRC)
  uint64_t crcErrors;
  uint64_t noBuffer;        // frames the receive check had no buffer for
  bool mdiLoopback;         // the PHY is in its MDI loopback configuration
};

// The one send buffer and the burst running from it.
struct HwTestBuffer {
  int32_t owner;  // the adapter whose frames it holds, -1 when none
  uint32_t count;
  bool headerSet;
  uint8_t header[kHwTestHeaderBytes];
  uint16_t lengths[kHwTestBufferFrames];
  uint8_t payload[kHwTestBufferFrames];  // the byte every payload byte of the frame holds
  bool running;
  uint32_t next;          // the next frame to send
  uint64_t startNs;       // when the burst started (virtual time)
  uint64_t sentNs;        // wire time of the frames sent so far
  uint32_t speedMbps;
  bool inFlight;          // a burst frame is on its way through the loop
  uint32_t inFlightIndex;
  uint8_t scratch[kHwTestFrameBytes];
};

void ResetHwTestState(HwTestState& state);
void ResetHwTestBuffer(HwTestBuffer& buffer);
// The adapter went or was reset: its burst stops and its buffer is freed.
void HwTestAdapterReset(DeviceModel& model, uint32_t adapter);

// The vendor requests (results are Win32 error numbers).
uint32_t HwTestSetSendMode(DeviceModel& model, AdapterState& adapter, const uint8_t* data, uint32_t length);
uint32_t HwTestClearSendBuffer(DeviceModel& model, AdapterState& adapter, const uint8_t* data, uint32_t length);
uint32_t HwTestAddSendFrame(DeviceModel& model, AdapterState& adapter, const uint8_t* data, uint32_t length);
uint32_t HwTestSetReceiveMode(DeviceModel& model, AdapterState& adapter, const uint8_t* data, uint32_t length);
uint32_t HwTestClearReceiveCount(DeviceModel& model, AdapterState& adapter, const uint8_t* data, uint32_t length);
uint32_t HwTestReceiveErrorCount(DeviceModel& model, AdapterState& adapter, uint8_t* answer, uint32_t length,
                                 uint32_t* written);
// The standard counters (OID_GEN_XMIT_OK, RCV_OK, directed bytes, receive
// errors, CRC errors, no buffer): 8 bytes, or the low 4 in a 4-byte buffer.
// False when `oid` is none of them.
bool HwTestCounterQuery(DeviceModel& model, AdapterState& adapter, uint32_t oid, uint8_t* answer, uint32_t length,
                        uint32_t* written, uint32_t* error);

// The protocol driver's side: whether a write is the start of a burst, and
// starting it.
bool HwTestIsBurstStart(DeviceModel& model, uint32_t adapter, const uint8_t* frame, uint32_t length);
void HwTestStartBurst(DeviceModel& model, uint32_t adapter);
// Sends the burst frames that are due (the host's clock moved).
void RunHwTestBurst(DeviceModel& model);
// When the burst sends its last frame, or kNoEvent.
uint64_t HwTestNextEventMs(const DeviceModel& model);
// The receive side: a burst frame lost in the loop arrives with a bad CRC
// (counted as such; true: drop it), and in receive mode the check takes the
// frames that pass the filter (true: not indicated to the protocol).
bool HwTestFrameLost(DeviceModel& model, uint32_t adapter);
bool HwTestTakesReceived(DeviceModel& model, uint32_t adapter, const uint8_t* frame, uint32_t length);

// Looks at the PHY registers that hold the chip's MDI loopback
// configuration and reports a change through SetLoopMarker.
void UpdateMdiLoopback(DeviceModel& model, AdapterState& state);

// The adapter's transmit side for a frame the hardware sends by itself
// (protocol_io.cpp): counted, then along the frame path.
void TransmitTestFrame(DeviceModel& model, uint32_t adapter, const uint8_t* frame, uint32_t length);

}  // namespace nic
