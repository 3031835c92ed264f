// The cost of the library's OID query against the bare driver request it
// wraps, both through the same platform layer on the simulated machine, and
// whether a long run of calls makes the heap or the process grow.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "api/lanoric.h"
#include "bench/heap_count.h"
#include "channel/driver_contract.h"
#include "platform/platform.h"
#include "sim/machine.h"
#include "util/process_state.h"

namespace {

namespace dc = driver_contract;

// The trace records every request; it is emptied this often so that it does
// not grow with the run (the same for every benchmark, so the comparison
// stays fair).
constexpr int kTraceClearInterval = 4096;

// A machine with the built-in adapters, the channel bound to adapter 0.
void SelectFirstAdapter() {
  lanoric::ResetProcessState();
  sim::InstallMachine(sim::DefaultScenario());
  auto list = std::make_unique<AdapterList>();
  API_Open();
  API_GetAdapterList_W(list.get());
  API_SetCurrAdaptIdx(0);
}

void ClearTraceNowAndThen(int* calls, int interval = kTraceClearInterval) {
  if (++*calls % interval == 0) sim::CurrentMachine().Trace().Clear();
}

// The growth runs empty the trace more often, so that its own buffer reaches
// its largest size while the first tenth settles.
constexpr int kGrowthTraceClearInterval = 64;

void BM_GetOID(benchmark::State& state) {
  SelectFirstAdapter();
  int calls = 0;
  for (auto _ : state) {
    uint32_t status = 0;
    uint32_t returned = 0;
    benchmark::DoNotOptimize(API_GetOID(dc::OID_GEN_MEDIA_CONNECT_STATUS, &status, sizeof status, &returned));
    benchmark::DoNotOptimize(status);
    ClearTraceNowAndThen(&calls);
  }
  API_Close();
}
BENCHMARK(BM_GetOID);

// The same query sent by hand: the request buffer in the form the driver
// takes on Vista and later (OID, port 0, data, 8 spare bytes), one request,
// the data copied out.
void BM_BareDeviceIoControl(benchmark::State& state) {
  SelectFirstAdapter();
  auto channel = static_cast<os::HANDLE>(GetProtocolHandle());
  int calls = 0;
  for (auto _ : state) {
    uint8_t request[dc::kOidRequestHeaderVista + 4 + dc::kOidQuerySpareVista] = {};
    const uint32_t oid = dc::OID_GEN_MEDIA_CONNECT_STATUS;
    std::memcpy(request, &oid, sizeof oid);
    os::DWORD returned = 0;
    benchmark::DoNotOptimize(os::DeviceIoControl(channel, dc::kIoctlQueryOid, request, sizeof request, request,
                                                 sizeof request, &returned, nullptr));
    uint32_t status = 0;
    std::memcpy(&status, request + dc::kOidRequestHeaderVista, sizeof status);
    benchmark::DoNotOptimize(status);
    ClearTraceNowAndThen(&calls);
  }
  API_Close();
}
BENCHMARK(BM_BareDeviceIoControl);

long ResidentKb() {
  long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * 4;
}

// Heap and resident growth per call between the end of the first tenth of
// the run and its end (the first tenth lets caches and buffers settle).
template <typename Call>
void MeasureGrowth(benchmark::State& state, long long totalCalls, Call call) {
  for (auto _ : state) {
    const long long settle = totalCalls / 10;
    int calls = 0;
    for (long long i = 0; i < settle; ++i) {
      call();
      ClearTraceNowAndThen(&calls, kGrowthTraceClearInterval);
    }
    sim::CurrentMachine().Trace().Clear();
    const long long heapBefore = bench::HeapBytesInUse();
    const long residentBefore = ResidentKb();
    for (long long i = settle; i < totalCalls; ++i) {
      call();
      ClearTraceNowAndThen(&calls, kGrowthTraceClearInterval);
    }
    sim::CurrentMachine().Trace().Clear();
    const double measured = static_cast<double>(totalCalls - settle);
    state.counters["heap_bytes_per_call"] = static_cast<double>(bench::HeapBytesInUse() - heapBefore) / measured;
    state.counters["resident_kb_growth"] = static_cast<double>(ResidentKb() - residentBefore);
    state.counters["calls"] = static_cast<double>(totalCalls);
  }
}

void BM_GetOIDMemory(benchmark::State& state) {
  SelectFirstAdapter();
  MeasureGrowth(state, 1'000'000, [] {
    uint32_t status = 0;
    uint32_t returned = 0;
    API_GetOID(dc::OID_GEN_MEDIA_CONNECT_STATUS, &status, sizeof status, &returned);
  });
  API_Close();
}
BENCHMARK(BM_GetOIDMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ListAdaptersMemory(benchmark::State& state) {
  SelectFirstAdapter();
  auto list = std::make_unique<AdapterList>();
  MeasureGrowth(state, 20'000, [&] { API_GetAdapterList_W(list.get()); });
  API_Close();
}
BENCHMARK(BM_ListAdaptersMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
