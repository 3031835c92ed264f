// How long listing and selecting adapters takes on the simulated machine
// (the library's own work plus the model's; no real sleeps are involved).
#include <benchmark/benchmark.h>

#include <memory>

#include "api/lanoric.h"
#include "sim/machine.h"
#include "util/process_state.h"

namespace {

void BM_ListAdapters(benchmark::State& state) {
  lanoric::ResetProcessState();
  sim::InstallMachine(sim::DefaultScenario());
  API_Open();
  auto list = std::make_unique<AdapterList>();
  for (auto _ : state) {
    benchmark::DoNotOptimize(API_GetAdapterList_W(list.get()));
  }
  API_Close();
}
BENCHMARK(BM_ListAdapters);

void BM_SelectAdapter(benchmark::State& state) {
  lanoric::ResetProcessState();
  sim::InstallMachine(sim::DefaultScenario());
  API_Open();
  auto list = std::make_unique<AdapterList>();
  API_GetAdapterList_W(list.get());
  int index = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(API_SetCurrAdaptIdx(index));
    index = (index + 1) % 3;
  }
  API_Close();
}
BENCHMARK(BM_SelectAdapter);

}  // namespace

BENCHMARK_MAIN();
