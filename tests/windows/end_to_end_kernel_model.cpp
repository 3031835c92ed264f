// The end-to-end fixture on the kernel-mode device model: the driver's
// built-in default machine, edited, sent with the configuration request, on
// the driver's virtual clock.
#include <cstring>
#include <memory>
#include <vector>

#include "endtoend/end_to_end_fixture.h"
#include "sim/nic/device_model.h"
#include "tests/windows/kernel_model_harness.h"
#include "tests/windows/library_internals.h"

namespace end_to_end {
namespace {

namespace km = kernel_model;

}  // namespace

// Copies the default record, applies the edits in memory and sends the result as one request, so
// the driver sees no half-edited machine. The ASSERT macros leave by a plain return, which is why
// this returns void.
void EndToEnd::Start() {
  API_Close();
  ASSERT_TRUE(km::Running()) << "the kernel-mode device model is not running";
  std::vector<uint8_t> record = km::DefaultRecord();
  km::Header(record).virtualClock = 1;
  // XOR with a nonzero constant changes the signature whatever its default value is.
  if (edits.refuseDiagnostics) km::Header(record).diagEnableSignature ^= 0x5A5A5A5Au;
  for (uint32_t i = 0; i < km::Header(record).adapterCount; ++i) {
    nic::AdapterConfig& adapter = km::Entry(record, i).config;
    if (edits.unbindAll) adapter.boundToProtocol = false;
    // The single-adapter edits are matched by index, so a value that equals no slot, such as a
    // negative one, changes nothing.
    if (static_cast<int>(i) == edits.absentAdapter) adapter.present = false;
    if (static_cast<int>(i) == edits.adapterWithoutEeprom) adapter.eeprom.kind = nic::EepromKind::Absent;
    if (static_cast<int>(i) == edits.greenPowerOnAdapter) adapter.phy.greenPowerOn = true;
    if (static_cast<int>(i) == edits.adapterWithoutInterrupts) adapter.selfTest.interruptsNeverFire = true;
    if (static_cast<int>(i) == edits.linkDownAdapter) adapter.linkDown = true;
    if (static_cast<int>(i) == edits.adapterWithoutRamCode) adapter.phy.ramCodePresent = false;
  }
  const uint32_t slots = km::Header(record).adapterCount;
  for (const MachineEdits::Chip& chip : edits.chips) {
    // The cast turns a negative index into a huge one (-1 becomes 4294967295), so one comparison
    // rejects both ends of the range.
    ASSERT_LT(static_cast<uint32_t>(chip.adapter), slots);
    char* name = km::Entry(record, chip.adapter).chip;
    // Strictly less, so that the terminating zero still fits; clearing the whole field first
    // removes the tail of a longer default name.
    ASSERT_LT(std::strlen(chip.chip), sizeof km::Entry(record, chip.adapter).chip);
    std::memset(name, 0, sizeof km::Entry(record, chip.adapter).chip);
    std::memcpy(name, chip.chip, std::strlen(chip.chip));
  }
  for (const MachineEdits::LinkSpeed& speed : edits.linkSpeeds) {
    ASSERT_LT(static_cast<uint32_t>(speed.adapter), slots);
    km::Entry(record, speed.adapter).config.linkSpeedMbps = speed.mbps;
  }
  for (const MachineEdits::CableFault& fault : edits.cableFaults) {
    ASSERT_LT(static_cast<uint32_t>(fault.adapter), slots);
    ASSERT_LT(fault.pair, nic::kCablePairs);
    km::Entry(record, fault.adapter).config.cable.pairs[fault.pair] = nic::CablePair{fault.status, fault.metres};
  }
  for (const MachineEdits::Wire& edit : edits.wires) {
    ASSERT_LT(static_cast<uint32_t>(edit.adapter), slots);
    km::Entry(record, edit.adapter).config.wire = edit.wire;
  }
  // A cable has two ends, as the simulated host lays it.
  for (const MachineEdits::Wire& edit : edits.wires) {
    // This needs a second pass: the loop above replaces whole wire configurations, so a later edit
    // of the far adapter would wipe out a peer set there earlier. Only the two peer fields of the
    // far end change.
    if (!edit.wire.peerSet) continue;
    ASSERT_LT(edit.wire.peerAdapter, slots);
    nic::WireConfig& farEnd = km::Entry(record, edit.wire.peerAdapter).config.wire;
    farEnd.peerSet = true;
    farEnd.peerAdapter = static_cast<uint32_t>(edit.adapter);
  }
  std::vector<driver_config::ForeignFrameEntry> frames;
  for (const MachineEdits::ForeignFrame& edit : edits.foreignFrames) {
    driver_config::ForeignFrameEntry frame{};
    frame.adapter = static_cast<uint32_t>(edit.adapter);
    frame.atMs = edit.atMs;
    // A frame may fill the buffer exactly, because its length travels separately.
    ASSERT_LE(edit.bytes.size(), sizeof frame.bytes);
    frame.length = static_cast<uint32_t>(edit.bytes.size());
    std::memcpy(frame.bytes, edit.bytes.data(), edit.bytes.size());
    frames.push_back(frame);
  }
  // Appending resizes the record, so references from Header or Entry must not be used past this
  // point.
  ASSERT_TRUE(km::AppendForeignFrames(record, frames));
  ASSERT_EQ(km::Configure(record), 0ul);
  library_internals::ResetProcessState();
  // SleptMs therefore counts from the end of Start.
  km::ResetSleptMs();
}

// `expected` is the result wanted from API_SetCurrAdaptIdx, so a test can also ask for a refusal.
void EndToEnd::StartAndSelect(int index, int expected) {
  Start();
  ASSERT_EQ(API_Open(), 1);
  auto list = std::make_unique<AdapterList>();
  ASSERT_EQ(API_GetAdapterList_W(list.get()), 1);
  ASSERT_EQ(API_SetCurrAdaptIdx(index), expected);
}

uint64_t EndToEnd::SleptMs() { return km::SleptMs(); }

std::vector<SeenFrame> EndToEnd::TakeFrames() {
  // Must start at zero, since TakeFrameLog adds to it.
  uint32_t lost = 0;
  std::vector<SeenFrame> frames;
  for (const LanoricFrameLogRecord& record : km::TakeFrameLog(&lost)) {
    frames.push_back(SeenFrame{static_cast<int>(record.adapter), static_cast<nic::FrameEvent>(record.event),
                               std::vector<uint8_t>(record.bytes, record.bytes + record.length)});
  }
  // EXPECT, not ASSERT: ASSERT's plain return would not compile in a function that returns a
  // value.
  EXPECT_EQ(lost, 0u) << "the driver's frame log lost frames";
  return frames;
}

}  // namespace end_to_end
