// How long listing and selecting adapters takes on the simulated machine
// (the library's own work plus the model's; no real sleeps are involved).
#include <benchmark/benchmark.h>

#include <memory>

#include "api/lanoric.h"
#include "sim/machine.h"
#include "util/process_state.h"

namespace {

// The trace records every request; emptied now and then so that it does not
// grow with the run.
constexpr int kTraceClearInterval = 256;

void BM_ListAdapters(benchmark::State& state) {
  lanoric::ResetProcessState();
  sim::InstallMachine(sim::DefaultScenario());
  API_Open();
  auto list = std::make_unique<AdapterList>();
  int calls = 0;
  size_t requests = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(API_GetAdapterList_W(list.get()));
    if (++calls % kTraceClearInterval == 0) {
      requests += sim::CurrentMachine().DriverRequests().size();
      sim::CurrentMachine().Trace().Clear();
    }
  }
  requests += sim::CurrentMachine().DriverRequests().size();
  // Driver requests one listing sends: what the library's own work is
  // compared with.
  state.counters["requests_per_call"] = calls > 0 ? static_cast<double>(requests) / calls : 0;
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
  int calls = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(API_SetCurrAdaptIdx(index));
    index = (index + 1) % 3;
    if (++calls % kTraceClearInterval == 0) sim::CurrentMachine().Trace().Clear();
  }
  API_Close();
}
BENCHMARK(BM_SelectAdapter);

}  // namespace
