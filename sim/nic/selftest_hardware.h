// The hardware the self-tests exercise: the driver's EEPROM test, the
// interrupt counter the miniport's service routine keeps, the wake-up
// pattern memory, and the PHY's loopback mode as the PHY's own registers
// select it.
//
// Freestanding, like the rest of the device model.
#pragma once

#include <stdint.h>

namespace nic {

struct DeviceModel;
struct AdapterState;

// The bytes of wake-up pattern memory the driver tests (what it reports as
// the test length).
inline constexpr uint32_t kWakePatternTestBytes = 128;

// Faults of the self-test hardware a host may configure (zero: none).
struct SelfTestConfig {
  bool interruptsNeverFire;     // the chip raises no interrupt: a trigger sets no status bit
  bool wakePatternMemoryShort;  // the pattern memory holds wakePatternMemoryBytes only
  uint16_t wakePatternMemoryBytes;
};

// The driver's loopback test (0xFF4A1004 starts it, 0xFF4A1005 ends it):
// while it runs the MAC turns frames back (transmit configuration loopback
// bits 17-18 = 01), and the driver counts the frames that come back as they
// left, by a digest of each frame it sent meanwhile.
inline constexpr uint32_t kLoopbackSentDigests = 4;
struct LoopbackCount {
  bool running;
  uint32_t session;        // the word the start answered, which the end must carry
  uint32_t sessions;       // sessions started since power-on
  uint32_t savedLoopback;  // the transmit configuration's loopback bits before the start
  uint32_t count;          // frames that came back intact
  uint32_t digests[kLoopbackSentDigests];
  uint32_t lengths[kLoopbackSentDigests];
  uint32_t digestCount;
  uint32_t digestNext;     // once all are in use: the oldest, which the next frame replaces
};

struct SelfTestState {
  uint8_t wakePattern[kWakePatternTestBytes];
  LoopbackCount loopback;
  // The PHY loops transmitted frames back into its receiver: set from the
  // PHY registers after every driver request (PhyLoopbackActive).
  bool phyLoopback;
};

// Power-on state (pattern memory cleared, no loopback).
void ResetSelfTestHardware(AdapterState& state);

// Whether the adapter's PHY is in its loopback mode now. The frame path
// reads this; the PHY's registers decide it (see UpdatePhyLoopback).
bool PhyLoopbackActive(const AdapterState& state);

// Looks at the PHY registers that select loopback on this chip and records
// the result. The miniport calls it after each vendor request. This is the
// one place where the PHY's loopback reaches the frame path: when the PHY
// goes into or out of loopback, the PHY loop marker (SetLoopMarker) follows.
void UpdatePhyLoopback(DeviceModel& model, AdapterState& state);

// The link the PHY reports while it is in loopback (PhyLinkStatus asks):
// the looped signal is its own partner, so the link is up at the mode
// register 0 forces (the chip's fastest when it negotiates), without a
// cable, unless the wire says the loopback never brings a link up.
bool PhyLoopbackLink(const AdapterState& state, uint32_t* speedMbps, bool* fullDuplex);

// The driver's loopback test: the frame path tells it what the adapter
// sent and received.
void NoteLoopbackFrameSent(AdapterState& state, const uint8_t* frame, uint32_t length);
void NoteLoopbackFrameReceived(AdapterState& state, const uint8_t* frame, uint32_t length);
// 0xFF4A1004: starts a count, answers the session word (4 bytes).
uint32_t LoopbackCountStart(DeviceModel& model, AdapterState& state, uint8_t* answer, uint32_t length,
                            uint32_t* written);
// 0xFF4A1005: the request carries the session word; ends the count and
// answers it. Without a count running: ERROR_INVALID_DEVICE_STATE; another
// session's word: ERROR_INVALID_PARAMETER.
uint32_t LoopbackCountEnd(DeviceModel& model, AdapterState& state, const uint8_t* request, uint8_t* answer,
                          uint32_t length, uint32_t* written);

// Whether a software interrupt the trigger register asks for is raised.
bool InterruptsFire(const AdapterState& state);

// The requests (each: the request's data, the answer, its length, the
// answer's size). Results are Win32 error numbers.
uint32_t EepromSelfTest(AdapterState& state, uint8_t* answer, uint32_t length, uint32_t* written);
uint32_t ClearIsrCounter(AdapterState& state, const uint8_t* request, uint8_t* answer, uint32_t length,
                         uint32_t* written);
uint32_t ReadIsrCounter(AdapterState& state, uint8_t* answer, uint32_t length, uint32_t* written);
uint32_t WakePatternTestLength(AdapterState& state, uint8_t* answer, uint32_t length, uint32_t* written);
uint32_t WakePatternWrite(AdapterState& state, const uint8_t* request, uint8_t* answer, uint32_t length,
                          uint32_t* written);
uint32_t WakePatternRead(AdapterState& state, uint8_t* answer, uint32_t length, uint32_t* written);

}  // namespace nic
