// The end-to-end fixture on the simulated machine: the default scenario,
// without the intermediate drivers' registry keys (the kernel-mode build of
// the model runs without them too).
#include <memory>

#include "endtoend/end_to_end_fixture.h"
#include "sim/machine.h"
#include "sim/scenario.h"
#include "util/process_state.h"

namespace end_to_end {
namespace {

uint64_t g_startMs = 0;

}  // namespace

void EndToEnd::Start() {
  API_Close();
  sim::Scenario scenario = sim::DefaultScenario();
  scenario.teams.clear();
  scenario.vlans.clear();
  if (edits.refuseDiagnostics) scenario.diagEnableSignature ^= 0x5A5A5A5Au;
  for (size_t i = 0; i < scenario.adapters.size(); ++i) {
    sim::AdapterSpec& adapter = scenario.adapters[i];
    if (edits.unbindAll) adapter.bound = false;
    if (static_cast<int>(i) == edits.absentAdapter) adapter.present = false;
    if (static_cast<int>(i) == edits.adapterWithoutEeprom) adapter.eeprom = sim::AdapterSpec::Eeprom::Absent;
  }
  sim::Machine& machine = sim::InstallMachine(scenario);
  lanoric::ResetProcessState();
  g_startMs = machine.Clock().NowMs();
}

void EndToEnd::StartAndSelect(int index, int expected) {
  Start();
  ASSERT_EQ(API_Open(), 1);
  auto list = std::make_unique<AdapterList>();
  ASSERT_EQ(API_GetAdapterList_W(list.get()), 1);
  ASSERT_EQ(API_SetCurrAdaptIdx(index), expected);
}

uint64_t EndToEnd::SleptMs() { return sim::CurrentMachine().Clock().NowMs() - g_startMs; }

}  // namespace end_to_end
