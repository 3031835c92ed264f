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

struct SelfTestState {
  uint8_t wakePattern[kWakePatternTestBytes];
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
// the result. The miniport calls it after each vendor request.
void UpdatePhyLoopback(DeviceModel& model, AdapterState& state);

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
