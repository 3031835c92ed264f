// The end-to-end fixture on the kernel-mode device model: the driver's
// built-in default machine, edited, sent with the configuration request, on
// the driver's virtual clock.
#include <memory>

#include "endtoend/end_to_end_fixture.h"
#include "sim/nic/device_model.h"
#include "tests/windows/kernel_model_harness.h"
#include "tests/windows/library_internals.h"

namespace end_to_end {
namespace {

namespace km = kernel_model;

}  // namespace

void EndToEnd::Start() {
  API_Close();
  ASSERT_TRUE(km::Running()) << "the kernel-mode device model is not running";
  std::vector<uint8_t> record = km::DefaultRecord();
  km::Header(record).virtualClock = 1;
  if (edits.refuseDiagnostics) km::Header(record).diagEnableSignature ^= 0x5A5A5A5Au;
  for (uint32_t i = 0; i < km::Header(record).adapterCount; ++i) {
    nic::AdapterConfig& adapter = km::Entry(record, i).config;
    if (edits.unbindAll) adapter.boundToProtocol = false;
    if (static_cast<int>(i) == edits.absentAdapter) adapter.present = false;
    if (static_cast<int>(i) == edits.adapterWithoutEeprom) adapter.eeprom.kind = nic::EepromKind::Absent;
  }
  ASSERT_EQ(km::Configure(record), 0ul);
  library_internals::ResetProcessState();
  km::ResetSleptMs();
}

void EndToEnd::StartAndSelect(int index, int expected) {
  Start();
  ASSERT_EQ(API_Open(), 1);
  auto list = std::make_unique<AdapterList>();
  ASSERT_EQ(API_GetAdapterList_W(list.get()), 1);
  ASSERT_EQ(API_SetCurrAdaptIdx(index), expected);
}

uint64_t EndToEnd::SleptMs() { return km::SleptMs(); }

}  // namespace end_to_end
