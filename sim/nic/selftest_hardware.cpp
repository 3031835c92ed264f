// The self-tests' hardware: the driver's EEPROM test, the interrupt counter,
// the wake-up pattern memory and the PHY loopback selected by registers.
#include "sim/nic/selftest_hardware.h"

#include "sim/nic/adapter_hardware.h"
#include "sim/nic/bytes.h"
#include "sim/nic/chip_variants.h"
#include "sim/nic/device_model.h"
#include "sim/nic/eeprom.h"
#include "sim/nic/phy.h"

namespace nic {
namespace {

// ------------------------------------------------------------ PHY loopback

// How a chip's PHY is put into loopback besides the standard loopback bit
// of register 0 (bit 14), which every PHY honours.
enum class LoopMarker : uint8_t {
  // Also the answer when no chip is configured or no table row matches, so register 0 alone then
  // decides.
  StandardOnly,
  TestRegister0B,    // page 0 register 0x0B bit 1: the PHY's test-mode loopback
  Register11Forced,  // page 0 register 0x11 = 0x03C0 with auto-negotiation off
  Register14,        // page 0 register 0x14 bit 1
  Forced100Full,     // register 0 forced to 100 Mbit/s full duplex, auto-negotiation off
};

// The PHYs of the chip families, by the family bits of the chip version
// (bits 30-26 and 23 of MAC register 0x40) and, where one family holds two
// PHYs, the PCI device id.
struct LoopMarkerRow {
  // Compared for equality with the chip's version bits after kVersionFamilyMask, so it may only
  // hold bits inside that mask.
  uint32_t family;
  uint16_t deviceId;  // 0: any
  LoopMarker marker;
};


// MarkerOf takes the first row that matches, so a row for one device id has to stand before a row
// with device id 0 of the same family. Family 0x54000000 has a row for device 0x4A60 only; its
// other devices fall back to StandardOnly.
constexpr LoopMarkerRow kLoopMarkers[] = {
    {0x00000000u, 0, LoopMarker::TestRegister0B},   {0x00800000u, 0, LoopMarker::TestRegister0B},
    {0x04000000u, 0, LoopMarker::TestRegister0B},   {0x10000000u, 0, LoopMarker::TestRegister0B},
    {0x18000000u, 0, LoopMarker::TestRegister0B},   {0x20000000u, 0, LoopMarker::TestRegister0B},
    {0x30000000u, 0, LoopMarker::TestRegister0B},   {0x38000000u, 0, LoopMarker::TestRegister0B},
    {0x3C000000u, 0, LoopMarker::TestRegister0B},   {0x3C800000u, 0, LoopMarker::TestRegister0B},
    {0x28000000u, 0, LoopMarker::TestRegister0B},   {0x28800000u, 0, LoopMarker::TestRegister0B},
    {0x30800000u, 0, LoopMarker::Register11Forced}, {0x38800000u, 0, LoopMarker::Register11Forced},
    {0x34000000u, 0, LoopMarker::Register11Forced}, {0x24800000u, 0, LoopMarker::Register11Forced},
    {0x34800000u, 0, LoopMarker::Register11Forced}, {0x2C000000u, 0, LoopMarker::Register14},
    {0x2C800000u, 0, LoopMarker::Register14},       {0x54000000u, 0x4A60, LoopMarker::Forced100Full},
};

constexpr uint16_t kBmcrLoopback = 0x4000;
constexpr uint16_t kBmcrAnegEnable = 0x1000;
constexpr uint16_t kBmcrSpeed100 = 0x2000;
constexpr uint16_t kBmcrSpeed1000 = 0x0040;
constexpr uint16_t kBmcrFullDuplex = 0x0100;
constexpr uint16_t kBmcrForcedModeBits = 0x3140;  // speed 100, auto-negotiation, duplex, speed 1000
// Speed 100 (0x2000) plus full duplex (0x0100). It is compared after masking with
// kBmcrForcedModeBits, so the auto-negotiation bit and the speed 1000 bit have to be clear as
// well.
constexpr uint16_t kBmcrForced100Full = 0x2100;
constexpr uint16_t kTestRegisterLoopback = 0x0002;
constexpr uint16_t kRegister11Loopback = 0x03C0;
constexpr uint16_t kRegister14Loopback = 0x0002;

// Picks the chip's extra loopback selector by comparing the masked family bits and, where the row
// names one, the PCI device id. It is looked up afresh at each update rather than stored.
LoopMarker MarkerOf(const AdapterState& state) {
  const ChipVariant* chip = state.config.chip;
  if (chip == nullptr) return LoopMarker::StandardOnly;
  for (const LoopMarkerRow& row : kLoopMarkers) {
    if ((chip->versionBits & kVersionFamilyMask) == row.family && (row.deviceId == 0 || row.deviceId == chip->pciDeviceId)) {
      return row.marker;
    }
  }
  return LoopMarker::StandardOnly;
}

// A failed read gives 0, which matches none of the loop selectors tested in UpdatePhyLoopback: no
// bit is set in it and it differs from 0x03C0. An unreadable register therefore never turns
// loopback on.
uint16_t PageZero(DeviceModel& model, AdapterState& state, uint32_t reg) {
  uint16_t value = 0;
  return PhyReadPaged(model, state, 0, reg, &value) ? value : 0;
}

// -------------------------------------------------------- EEPROM self-test

// The word the driver's EEPROM test writes and restores, and its patterns.
constexpr uint32_t kEepromTestWord = 0x3E;
// The two patterns are complements of each other, so each of the 16 bits is read back once as 0
// and once as 1.
constexpr uint16_t kEepromTestPatterns[] = {0x5A5A, 0xA5A5};

// The result never exceeds kWakePatternTestBytes, the size of the wakePattern array that the write
// and read requests copy to and from. A short memory of 64 gives 64; a configured 200 still gives
// 128.
uint32_t WakeMemoryBytes(const AdapterState& state) {
  const SelfTestConfig& config = state.config.selfTest;
  if (!config.wakePatternMemoryShort) return kWakePatternTestBytes;
  return config.wakePatternMemoryBytes < kWakePatternTestBytes ? config.wakePatternMemoryBytes : kWakePatternTestBytes;
}

constexpr uint32_t kWordBytes = 4;

}  // namespace

// The session number restarts as well, so the first loopback test after a reset is session 1
// again.
void ResetSelfTestHardware(AdapterState& state) { state.selfTest = SelfTestState{}; }

bool PhyLoopbackActive(const AdapterState& state) { return state.selfTest.phyLoopback; }

void UpdatePhyLoopback(DeviceModel& model, AdapterState& state) {
  uint16_t bmcr = 0;
  if (!PhyReadPaged(model, state, 0, 0, &bmcr)) {
    state.selfTest.phyLoopback = false;
    return;
  }
  // The standard bit is enough on any chip. The cases below can only add a reason to loop; none of
  // them takes this one away.
  bool loop = (bmcr & kBmcrLoopback) != 0;
  switch (MarkerOf(state)) {
    case LoopMarker::StandardOnly:
      break;
    case LoopMarker::TestRegister0B:
      loop = loop || (PageZero(model, state, 0x0B) & kTestRegisterLoopback) != 0;
      break;
    case LoopMarker::Register11Forced:
      // Both halves are needed: 0x03C0 in register 0x11 does not count while auto-negotiation is
      // still enabled in register 0.
      loop = loop || ((bmcr & kBmcrAnegEnable) == 0 && PageZero(model, state, 0x11) == kRegister11Loopback);
      break;
    case LoopMarker::Register14:
      loop = loop || (PageZero(model, state, 0x14) & kRegister14Loopback) != 0;
      break;
    case LoopMarker::Forced100Full:
      // Register 0 = 0x2100 loops here even without bit 14. 0x3100 does not, because the
      // auto-negotiation bit survives the mask.
      loop = loop || (bmcr & kBmcrForcedModeBits) == kBmcrForced100Full;
      break;
  }
  // The old state is kept so that the marker below is set on a change only; this function runs
  // after each vendor request, and most of those leave the PHY as it was.
  const bool was = state.selfTest.phyLoopback;
  state.selfTest.phyLoopback = loop;
  // The frame path's PHY loop point follows the PHY into and out of its
  // loopback; other writers of the marker are left alone in between.
  if (loop != was) {
    // The adapter's index comes from its position in model.adapters, so state has to be an element
    // of that array and not a copy.
    SetLoopMarker(model, static_cast<uint32_t>(&state - model.adapters), LoopPoint::PhyLoopback, loop);
  }
}

// Works out speed and duplex from register 0 alone. With 0x4140 auto-negotiation is off, so the
// answer is 1000 full; 0x6100 gives 100 full and 0x4000 gives 10 half. With auto-negotiation on,
// the chip's speed class decides and duplex is full.
bool PhyLoopbackLink(const AdapterState& state, uint32_t* speedMbps, bool* fullDuplex) {
  if (state.config.wire.loopbackLinkNever) return false;
  const uint16_t bmcr = state.phy.mii[0];
  uint32_t speed = 0;
  bool full = true;
  if ((bmcr & kBmcrAnegEnable) == 0) {
    // The gigabit bit is tested first, so it wins when both speed bits are set.
    speed = (bmcr & kBmcrSpeed1000) != 0 ? 1000u : (bmcr & kBmcrSpeed100) != 0 ? 100u : 10u;
    full = (bmcr & kBmcrFullDuplex) != 0;
  } else {
    speed = state.config.chip != nullptr && state.config.chip->speedClass == kSpeedClassGigabit ? 1000u : 100u;
  }
  // A 10/100 PHY cannot loop at a gigabit.
  if (speed == 1000 && (state.config.chip == nullptr || state.config.chip->speedClass != kSpeedClassGigabit)) speed = 100;
  // Either output may be null when the caller wants only the link state.
  if (speedMbps != nullptr) *speedMbps = speed;
  if (fullDuplex != nullptr) *fullDuplex = full;
  return true;
}

// ------------------------------------------------ the driver's loopback test

namespace {

constexpr uint32_t kTransmitLoopbackMask = 0x00060000u;
constexpr uint32_t kTransmitMacLoopback = 0x00020000u;
// The upper half of every session word; the lower half carries the session number.
constexpr uint32_t kLoopbackSessionTag = 0x4C420000u;

// FNV-1a over the frame.
uint32_t FrameDigest(const uint8_t* frame, uint32_t length) {
  uint32_t hash = 2166136261u;
  for (uint32_t i = 0; i < length; ++i) hash = (hash ^ frame[i]) * 16777619u;
  return hash;
}

// Valid only for a state that lives inside model.adapters, since the index is a pointer
// difference.
uint32_t SlotOf(const DeviceModel& model, const AdapterState& state) {
  return static_cast<uint32_t>(&state - model.adapters);
}

// Read, change and write back, so that only bits 17-18 of the transmit configuration change. The
// caller passes bits already in place, and they must lie within kTransmitLoopbackMask.
uint32_t SetTransmitLoopback(DeviceModel& model, AdapterState& state, uint32_t bits) {
  uint32_t transmitConfig = 0;
  const uint32_t slot = SlotOf(model, state);
  uint32_t error = ReadRegisterFile(model, slot, kRegTransmitConfig, 4, &transmitConfig);
  if (error != kOk) return error;
  return WriteRegisterFile(model, slot, kRegTransmitConfig, 4, (transmitConfig & ~kTransmitLoopbackMask) | bits);
}

}  // namespace

void NoteLoopbackFrameSent(AdapterState& state, const uint8_t* frame, uint32_t length) {
  LoopbackCount& count = state.selfTest.loopback;
  if (!count.running) return;
  const uint32_t digest = FrameDigest(frame, length);
  for (uint32_t i = 0; i < count.digestCount; ++i) {
    // A frame sent again is already known; storing it twice would push an older frame out of the
    // four slots for nothing.
    if (count.digests[i] == digest && count.lengths[i] == length) return;
  }
  // The newest frames are remembered; the oldest makes room.
  const uint32_t at = count.digestCount < kLoopbackSentDigests ? count.digestCount++ : count.digestNext;
  // Slots fill in order 0 to 3. The fourth frame lands in slot 3 and sets digestNext to 0, so the
  // fifth replaces slot 0 and moves digestNext to 1.
  if (count.digestCount == kLoopbackSentDigests) count.digestNext = (at + 1) % kLoopbackSentDigests;
  count.digests[at] = digest;
  count.lengths[at] = length;
}

void NoteLoopbackFrameReceived(AdapterState& state, const uint8_t* frame, uint32_t length) {
  LoopbackCount& count = state.selfTest.loopback;
  if (!count.running) return;
  const uint32_t digest = FrameDigest(frame, length);
  for (uint32_t i = 0; i < count.digestCount; ++i) {
    // A match does not use up the entry, so each returning copy of a remembered frame counts. A
    // frame changed on the way, or one already replaced in the four slots, is passed over
    // silently.
    if (count.digests[i] == digest && count.lengths[i] == length) {
      ++count.count;
      return;
    }
  }
}

uint32_t LoopbackCountStart(DeviceModel& model, AdapterState& state, uint8_t* answer, uint32_t length,
                            uint32_t* written) {
  if (length < kWordBytes) return kErrorInsufficientBuffer;
  LoopbackCount& count = state.selfTest.loopback;
  // The bits are saved only when no count is running. A restart would otherwise save the MAC
  // loopback set by the first start, and the end would leave the MAC looping.
  if (!count.running) {
    uint32_t transmitConfig = 0;
    if (ReadRegisterFile(model, SlotOf(model, state), kRegTransmitConfig, 4, &transmitConfig) == kOk) {
      count.savedLoopback = transmitConfig & kTransmitLoopbackMask;
    }
  }
  // Switching the MAC comes before any change to the count, so a failed register write starts no
  // session and leaves an earlier one running.
  const uint32_t error = SetTransmitLoopback(model, state, kTransmitMacLoopback);
  if (error != kOk) return error;
  // A new start begins a new count.
  count.running = true;
  count.sessions += 1;
  // The third start since power-on answers 0x4C420003. Only the low 16 bits of the number are
  // used, so the words repeat after 65536 sessions.
  count.session = kLoopbackSessionTag | (count.sessions & 0xFFFFu);
  count.count = 0;
  // With digestCount at 0 the old digests and lengths are out of reach and need no clearing.
  count.digestCount = 0;
  count.digestNext = 0;
  StoreLe32(answer, count.session);
  *written = kWordBytes;
  return kOk;
}

uint32_t LoopbackCountEnd(DeviceModel& model, AdapterState& state, const uint8_t* request, uint8_t* answer,
                          uint32_t length, uint32_t* written) {
  if (length < kWordBytes) return kErrorInsufficientBuffer;
  LoopbackCount& count = state.selfTest.loopback;
  if (!count.running) return kErrorInvalidDeviceState;
  // A wrong session word leaves the count running, so the holder of the right word can still end
  // it.
  if (LoadLe32(request) != count.session) return kErrorInvalidParameter;
  count.running = false;
  // Puts back the bits found before the first start, so a loopback mode that was set before the
  // test survives it.
  SetTransmitLoopback(model, state, count.savedLoopback);
  StoreLe32(answer, count.count);
  *written = kWordBytes;
  return kOk;
}

bool InterruptsFire(const AdapterState& state) { return !state.config.selfTest.interruptsNeverFire; }

uint32_t EepromSelfTest(AdapterState& state, uint8_t* answer, uint32_t length, uint32_t* written) {
  if (length < kWordBytes) return kErrorInsufficientBuffer;
  // The test overwrites a live word, so its content is kept here and written back whether or not
  // the patterns pass.
  const uint16_t saved = EepromReadWord(state, kEepromTestWord);
  bool pass = true;
  for (uint16_t pattern : kEepromTestPatterns) {
    EepromWriteWord(state, kEepromTestWord, pattern);
    if (EepromReadWord(state, kEepromTestWord) != pattern) pass = false;
  }
  EepromWriteWord(state, kEepromTestWord, saved);
  // The verdict fills the first four bytes only. The rest is cleared because the whole length is
  // reported as written.
  FillBytes(answer, 0, length);
  StoreLe32(answer, pass ? 1u : 0u);
  *written = length;
  return kOk;
}

// Zeroes the count that ReadIsrCounter answers, and hands the request's first four bytes back as
// the answer.
uint32_t ClearIsrCounter(AdapterState& state, const uint8_t* request, uint8_t* answer, uint32_t length,
                         uint32_t* written) {
  if (length < kWordBytes) return kErrorInsufficientBuffer;
  state.spaces.interruptCount = 0;
  MoveBytes(answer, request, kWordBytes);
  *written = kWordBytes;
  return kOk;
}

uint32_t ReadIsrCounter(AdapterState& state, uint8_t* answer, uint32_t length, uint32_t* written) {
  if (length < kWordBytes) return kErrorInsufficientBuffer;
  StoreLe32(answer, state.spaces.interruptCount);
  *written = kWordBytes;
  return kOk;
}

uint32_t WakePatternTestLength(AdapterState&, uint8_t* answer, uint32_t length, uint32_t* written) {
  if (length < kWordBytes) return kErrorInsufficientBuffer;
  // The full length is reported even when the memory is configured short, so such a fault shows
  // only when the pattern is read back.
  StoreLe32(answer, kWakePatternTestBytes);
  *written = kWordBytes;
  return kOk;
}

// The request's data is the pattern, for memory offset 0, followed by four
// spare bytes; bytes past the memory (or past its faulty end) are lost.
uint32_t WakePatternWrite(AdapterState& state, const uint8_t* request, uint8_t* answer, uint32_t length,
                          uint32_t* written) {
  constexpr uint32_t kSpareBytes = 4;
  const uint32_t memory = WakeMemoryBytes(state);
  // The comparison keeps the unsigned subtraction from wrapping: a request of 3 bytes holds no
  // pattern instead of a huge one.
  const uint32_t pattern = length > kSpareBytes ? length - kSpareBytes : 0;
  // A request of 132 bytes carries 128 bytes of pattern. All are kept in a whole memory, and the
  // first 64 in one cut to 64 bytes.
  const uint32_t stored = pattern < memory ? pattern : memory;
  MoveBytes(state.selfTest.wakePattern, request, stored);
  // The whole request is echoed with success even if part of it was lost; the loss appears in
  // WakePatternRead.
  MoveBytes(answer, request, length);
  *written = length;
  return kOk;
}

// Bytes past the memory read 0.
uint32_t WakePatternRead(AdapterState& state, uint8_t* answer, uint32_t length, uint32_t* written) {
  const uint32_t memory = WakeMemoryBytes(state);
  const uint32_t stored = length < memory ? length : memory;
  // Clearing has to come before the copy. With 128 bytes asked for and a memory of 64, bytes 64 to
  // 127 stay 0.
  FillBytes(answer, 0, length);
  MoveBytes(answer, state.selfTest.wakePattern, stored);
  *written = length;
  return kOk;
}

}  // namespace nic
