// The fault sweep: runs one call of an export on a fresh machine, counts the
// platform operations it makes, then runs it again with each of them failing
// in turn — once, and from then on persistently — with the error a real
// system gives for that operation, and checks every run: nothing the call
// opened stays open, the result is the export's failure value (or a value
// the row accepts for that fault), and the library still lists the adapters
// of a fresh machine afterwards.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "api/lanoric.h"
#include "platform/operation_names.h"
#include "platform/platform.h"
#include "sim/host_internal.h"
#include "sim/machine.h"
#include "sim/scenario.h"
#include "support/allocation_control.h"
#include "support/code_regions.h"
#include "util/process_state.h"

namespace gates {

enum class MachineKind { Default, PreVista };

inline sim::Scenario ScenarioFor(MachineKind kind) {
  sim::Scenario scenario = sim::DefaultScenario();
  if (kind == MachineKind::PreVista) {
    scenario.name = "default-xp";
    sim::ApplyWindowsRelease("xp", &scenario.os);
  }
  return scenario;
}

// The operation a run failed, as a row's acceptance rule sees it.
inline constexpr std::string_view kAllocation = "operator new";
struct FaultPoint {
  size_t n = 0;             // 1-based position among the call's operations
  std::string op;           // the operation's Win32 name, or kAllocation
  size_t bytes = 0;         // an allocation's size
  std::string where;        // an allocation's library functions, innermost first (mangled)
  int occurrence = 0;       // the how-manieth call of `op` within the call
  uint32_t ioctl = 0;       // DeviceIoControl: the request's control code
  uint32_t oid = 0;         // and its OID (0 when none)
  bool persistent = false;  // every later call of `op` fails too
  uint32_t error = 0;
};

// One call of the table.
struct SweepRow {
  std::string label;
  std::string exportName;  // the export the row calls, as lanoric.def names it
  MachineKind machine = MachineKind::Default;
  std::function<void()> setUp;  // state the call needs; empty for none
  // The call. A row may turn a broken contract it can see (a failed call
  // that still wrote the caller's buffer, a success that selected the wrong
  // adapter) into kContractBroken.
  std::function<int()> call;
  int failure = 0;  // the export's failure value
  // Accepts a result other than `failure` under a fault: a fault in an
  // optional step, or one the export documents a result for. Empty: every
  // fault must give the failure value.
  std::function<bool(const FaultPoint&, int result)> accepts;
  // Looks at what the call left after it returned (outside the allocation
  // watch: it may allocate freely) and answers the result to judge, or
  // kContractBroken. Empty: the call's result.
  std::function<int(int result)> verify = nullptr;
};

inline constexpr int kContractBroken = -1000;

// The errors a real system fails each operation with. Empty: the sweep does
// not fail the operation (closing a valid handle does not fail on a real
// system; a failure there would leave a handle nobody can close).
inline std::vector<uint32_t> ErrorsOf(std::string_view op) {
  struct Row {
    std::string_view op;
    std::vector<uint32_t> errors;
  };
  static const std::vector<Row> kErrors = {
      {"CreateFileW", {os::ERROR_FILE_NOT_FOUND, os::ERROR_ACCESS_DENIED}},
      {"CloseHandle", {}},
      {"DeviceIoControl", {os::ERROR_GEN_FAILURE}},
      {"RegOpenKeyExW", {os::ERROR_FILE_NOT_FOUND}},
      {"RegOpenKeyExA", {os::ERROR_FILE_NOT_FOUND}},
      {"RegCreateKeyExW", {os::ERROR_ACCESS_DENIED}},
      {"RegCloseKey", {}},
      {"RegQueryValueExW", {os::ERROR_FILE_NOT_FOUND}},
      {"RegQueryValueExA", {os::ERROR_FILE_NOT_FOUND}},
      {"RegSetValueExW", {os::ERROR_ACCESS_DENIED}},
      {"RegEnumKeyExW", {os::ERROR_KEY_DELETED}},  // the key went away while it was listed
      {"RegEnumValueW", {os::ERROR_KEY_DELETED}},
      {"RegDeleteValueW", {os::ERROR_ACCESS_DENIED}},
      {"RegDeleteKeyExW", {os::ERROR_ACCESS_DENIED}},
      {"RegQueryInfoKeyW", {os::ERROR_KEY_DELETED}},
      {"GetAdaptersInfo", {os::ERROR_NO_DATA}},
      {"OpenSCManagerW", {os::ERROR_ACCESS_DENIED}},
      {"OpenServiceW", {os::ERROR_SERVICE_DOES_NOT_EXIST}},
      {"StartServiceW", {os::ERROR_SERVICE_DISABLED}},
      {"CloseServiceHandle", {}},
      {"GetVersionExW", {os::ERROR_INSUFFICIENT_BUFFER}},
      {"GetFileVersionInfoSizeW", {1813}},  // ERROR_RESOURCE_TYPE_NOT_FOUND
      {"GetFileVersionInfoW", {1813}},
      {"VerQueryValueW", {1813}},
      {"MessageBoxW", {os::ERROR_NOT_ENOUGH_MEMORY}},
      {"QueryDosDeviceW", {os::ERROR_FILE_NOT_FOUND}},
      {"DefineDosDeviceW", {os::ERROR_ACCESS_DENIED}},
      {"CreateEventW", {os::ERROR_NOT_ENOUGH_MEMORY}},
      {"WaitForSingleObject", {os::ERROR_INVALID_HANDLE}},
      // The frame path: a device that fails a request, a cancel that finds
      // the handle gone, the system directory that cannot be read, a
      // program that is not there.
      {"ReadFile", {os::ERROR_GEN_FAILURE, os::ERROR_HANDLE_EOF}},
      {"WriteFile", {os::ERROR_GEN_FAILURE}},
      {"GetOverlappedResult", {os::ERROR_GEN_FAILURE}},
      {"CancelIo", {os::ERROR_INVALID_HANDLE}},
      {"GetSystemDirectoryW", {os::ERROR_INSUFFICIENT_BUFFER}},
      {"ShellExecuteW", {os::ERROR_FILE_NOT_FOUND}},
      {"ShellExecuteExW", {os::ERROR_FILE_NOT_FOUND}},
      // The VLAN listing's device look-ups.
      {"SetupDiOpenDeviceInfoW", {os::ERROR_NO_SUCH_DEVINST}},
      {"SetupDiGetDeviceRegistryPropertyW", {os::ERROR_INVALID_DATA}},
      {"CM_Get_DevNode_Status_Ex", {os::CR_NO_SUCH_DEVINST}},
      // SetupAPI, the configuration manager and the INF calls.
      {"SetupDiClassGuidsFromNameW", {os::ERROR_INVALID_DATA}},
      {"SetupDiGetClassDevsW", {os::ERROR_NOT_ENOUGH_MEMORY}},
      {"SetupDiEnumDeviceInfo", {os::ERROR_NOT_ENOUGH_MEMORY}},
      {"SetupDiOpenDevRegKey", {os::ERROR_KEY_DOES_NOT_EXIST}},
      {"SetupDiDestroyDeviceInfoList", {}},
      {"CM_Get_DevNode_Status", {os::CR_NO_SUCH_DEVINST}},
      {"SetupOpenInfFileW", {os::ERROR_FILE_NOT_FOUND}},
      {"SetupFindFirstLineW", {os::ERROR_LINE_NOT_FOUND}},
      {"SetupFindNextLine", {os::ERROR_LINE_NOT_FOUND}},
      {"SetupGetStringFieldW", {os::ERROR_INSUFFICIENT_BUFFER}},
      {"MultiByteToWideChar", {1113}},  // ERROR_NO_UNICODE_TRANSLATION
      {"WideCharToMultiByte", {os::ERROR_INSUFFICIENT_BUFFER}},
      // Driver installation, power saving and the digest.
      {"GetModuleFileNameW", {os::ERROR_INSUFFICIENT_BUFFER}},
      {"GetCurrentDirectoryW", {os::ERROR_ACCESS_DENIED}},
      {"SetCurrentDirectoryW", {os::ERROR_PATH_NOT_FOUND}},
      {"CryptAcquireContextW", {os::NTE_BAD_KEYSET, os::ERROR_NOT_ENOUGH_MEMORY}},
      {"CryptCreateHash", {os::ERROR_NOT_ENOUGH_MEMORY}},
      {"CryptHashData", {os::ERROR_NOT_ENOUGH_MEMORY}},
      {"CryptGetHashParam", {os::ERROR_MORE_DATA}},
      {"CryptDestroyHash", {}},
      {"CryptReleaseContext", {}},
      // Tools and COM.
      {"CreateProcessW", {os::ERROR_FILE_NOT_FOUND, os::ERROR_ACCESS_DENIED}},
      {"GetExitCodeProcess", {os::ERROR_INVALID_HANDLE}},
      {"TerminateProcess", {os::ERROR_ACCESS_DENIED}},
      {"CoInitialize", {os::ERROR_NOT_ENOUGH_MEMORY}},
      {"CoCreateInstance", {os::ERROR_NOT_ENOUGH_MEMORY}},
  };
  for (const Row& row : kErrors) {
    if (row.op == op) return row.errors;
  }
  ADD_FAILURE() << "the sweep knows no error for " << op << ": add its row to ErrorsOf";
  return {};
}

// Which operations of a call of `count` operations the sweep fails: every
// one up to kEveryUpTo, then kSampledBeyond more, one in each of equal
// strides, at an offset within the stride drawn from a fixed-seed generator
// (so a run fails the same operations every time), and always the last.
inline constexpr size_t kEveryUpTo = 32;
inline constexpr size_t kSampledBeyond = 32;

inline std::vector<size_t> SampledPoints(size_t count) {
  std::vector<size_t> points;
  for (size_t n = 1; n <= count && n <= kEveryUpTo; ++n) points.push_back(n);
  if (count <= kEveryUpTo) return points;
  size_t rest = count - kEveryUpTo;
  size_t stride = (rest + kSampledBeyond - 1) / kSampledBeyond;
  uint32_t seed = 0x5EED1234u;
  for (size_t start = kEveryUpTo + 1; start <= count; start += stride) {
    seed = seed * 1664525u + 1013904223u;
    size_t n = start + (stride > 1 ? (seed >> 8) % stride : 0);
    if (n <= count) points.push_back(n);
  }
  if (points.back() != count) points.push_back(count);
  return points;
}

// What must be back where it was after a call.
struct Resources {
  size_t handles = 0;  // every open handle but the channel the library keeps
  size_t comObjects = 0;
  int winsock = 0;
  size_t dosDevices = 0;
};

inline bool ChannelHeld(sim::Machine& machine) {
  os::HANDLE handle = lanoric::State().protocolHandle;
  return handle != os::INVALID_HANDLE_VALUE && machine.LookupHandle(handle) != nullptr;
}

inline Resources Snapshot(sim::Machine& machine) {
  Resources r;
  r.handles = machine.OpenHandleCount() - (ChannelHeld(machine) ? 1 : 0);
  r.comObjects = machine.LiveComObjectCount();
  r.winsock = machine.WinsockStartups();
  r.dosDevices = machine.DosDevices().size();
  return r;
}

inline std::string Describe(const FaultPoint& p) {
  std::ostringstream text;
  if (p.op == kAllocation) {
    text << "the library's allocation " << p.occurrence << " (" << p.bytes << " bytes, allocation " << p.n
         << " of the call, in " << p.where << ") failing "
         << (p.persistent ? "with every later one of the library's" : "once");
    return text.str();
  }
  text << "operation " << p.n << " (" << p.op << " #" << p.occurrence;
  if (p.op == "DeviceIoControl") text << std::hex << " code 0x" << p.ioctl << " oid 0x" << p.oid << std::dec;
  text << ") failing " << (p.persistent ? "from then on" : "once") << " with error " << p.error;
  return text.str();
}

struct SweepStats {
  size_t operations = 0;   // operations the clean call made
  size_t allocations = 0;  // allocations the library made in it
  size_t runs = 0;         // runs with a fault
};

// Watches the allocations of one call: in the clean call it notes each
// one's size and whether the library made it (not the machine below, not
// the test); in a run with a fault it refuses the chosen one (and, when
// persistent, every later one the library makes).
struct AllocationWatch {
  const testing_support::CodeRegions* regions = nullptr;
  struct Seen {
    size_t bytes;
    bool library;
    std::string where;
  };
  std::vector<Seen>* record = nullptr;  // the clean call's allocations
  size_t seen = 0;
  size_t target = 0;  // 1-based among all allocations of the call; 0: none
  size_t targetBytes = 0;
  bool persistent = false;
  bool struck = false;
  bool sizeDiffered = false;

  static bool Hook(size_t size, void* context) {
    auto* watch = static_cast<AllocationWatch*>(context);
    ++watch->seen;
    bool library = false;
    std::string where;
    if (watch->record != nullptr || (watch->persistent && watch->struck)) {
      library = watch->regions->OfCurrentStack(&where) == testing_support::CodeRegions::Owner::Library;
    }
    if (watch->record != nullptr) {
      watch->record->push_back({size, library, std::move(where)});
      return false;
    }
    if (watch->seen == watch->target) {
      watch->struck = true;
      watch->sizeDiffered = size != watch->targetBytes;
      return true;
    }
    return watch->persistent && watch->struck && library;
  }
};

inline constexpr int kExceptionEscaped = -1001;

// Runs `call` with `watch` looking at its allocations. An exception that
// leaves the call is a result of its own (no exception may cross an export).
template <typename Call>
int Watched(AllocationWatch* watch, Call&& call) {
  struct Unhook {
    ~Unhook() { testing_support::SetAllocationHook(nullptr, nullptr); }
  } unhook;
  testing_support::SetAllocationHook(&AllocationWatch::Hook, watch);
  try {
    return call();
  } catch (...) {
    return kExceptionEscaped;
  }
}

// A fresh machine and library state with the row's set-up done.
inline sim::Machine& Prepare(const SweepRow& row) {
  lanoric::ResetProcessState();
  sim::Machine& machine = sim::InstallMachine(ScenarioFor(row.machine));
  if (row.setUp) row.setUp();
  return machine;
}

// The adapter list the library gives on a fresh machine; the reference the
// check after each run compares with.
inline std::unique_ptr<AdapterList> ListOnFreshMachine(MachineKind kind) {
  sim::InstallMachine(ScenarioFor(kind));
  auto list = std::make_unique<AdapterList>();
  std::memset(list.get(), 0, sizeof *list);
  if (API_Open() != 1 || API_GetAdapterList_W(list.get()) != 1) list.reset();
  API_Close();
  return list;
}

class FaultSweep {
 public:
  // `exports`: the library's exported names, to tell its code.
  explicit FaultSweep(const std::vector<std::string>& exports)
      : regions_(exports), references_{FreshReference(MachineKind::Default), FreshReference(MachineKind::PreVista)} {
    EXPECT_TRUE(regions_.Ok()) << "the test program's symbol table could not be read";
  }

  SweepStats Run(const SweepRow& row) {
    SweepStats stats;
    // The clean call: what it makes, and that it is clean itself.
    sim::Machine& machine = Prepare(row);
    Resources before = Snapshot(machine);
    size_t mark = machine.Trace().Size();
    machine.Faults().StartCallLog();
    int clean = row.call();
    if (row.verify) clean = row.verify(clean);
    std::vector<std::string> log = machine.Faults().StopCallLog();
    std::vector<sim::TraceEvent> events = machine.Trace().Events();
    std::vector<const sim::TraceEvent*> requests;
    for (size_t i = mark; i < events.size(); ++i) {
      if (events[i].kind == "ioctl") requests.push_back(&events[i]);
    }
    EXPECT_NE(clean, kContractBroken) << row.label << ": the call without a fault";
    CheckResources(row, machine, before, "the call without a fault");
    stats.operations = log.size();

    for (size_t n : SampledPoints(log.size())) {
      FaultPoint point;
      point.n = n;
      point.op = log[n - 1];
      for (size_t i = 0; i < n; ++i) point.occurrence += log[i] == point.op ? 1 : 0;
      if (point.op == "DeviceIoControl") {
        size_t index = static_cast<size_t>(point.occurrence) - 1;
        if (index < requests.size()) {
          point.ioctl = requests[index]->code;
          point.oid = requests[index]->oid;
        }
      }
      // Failing the last occurrence of an operation from then on is failing
      // it once.
      bool recurs = std::find(log.begin() + static_cast<std::ptrdiff_t>(n), log.end(), point.op) != log.end();
      for (uint32_t error : ErrorsOf(point.op)) {
        for (bool persistent : {false, true}) {
          if (persistent && !recurs) continue;
          point.error = error;
          point.persistent = persistent;
          RunWithFault(row, point);
          ++stats.runs;
        }
      }
    }
    if (regions_.Ok()) SweepAllocations(row, &stats);
    return stats;
  }

 private:
  static std::shared_ptr<AdapterList> FreshReference(MachineKind kind) {
    lanoric::ResetProcessState();
    std::shared_ptr<AdapterList> list = ListOnFreshMachine(kind);
    EXPECT_NE(list, nullptr) << "the library lists the adapters of a fresh machine";
    return list;
  }

  // The same for the library's allocations: the clean call notes them, then
  // each sampled one fails in turn.
  void SweepAllocations(const SweepRow& row, SweepStats* stats) {
    // A first call fills what the machine keeps for the process (a version
    // block built once per set of facts), so that every call after it
    // allocates alike.
    Prepare(row);
    row.call();
    Prepare(row);
    std::vector<AllocationWatch::Seen> record;
    AllocationWatch counting;
    counting.regions = &regions_;
    counting.record = &record;
    Watched(&counting, row.call);
    std::vector<size_t> library;  // positions among all allocations of the call
    for (size_t i = 0; i < record.size(); ++i) {
      if (record[i].library) library.push_back(i + 1);
    }
    stats->allocations = library.size();
    for (size_t j : SampledPoints(library.size())) {
      for (bool persistent : {false, true}) {
        if (persistent && j == library.size()) continue;  // no later allocation to refuse
        FaultPoint point;
        point.op = std::string(kAllocation);
        point.n = library[j - 1];
        point.occurrence = static_cast<int>(j);
        point.bytes = record[point.n - 1].bytes;
        point.where = record[point.n - 1].where;
        point.persistent = persistent;
        RunWithFault(row, point);
        ++stats->runs;
      }
    }
  }

  void RunWithFault(const SweepRow& row, const FaultPoint& point) {
    sim::Machine& machine = Prepare(row);
    Resources before = Snapshot(machine);
    AllocationWatch watch;
    watch.regions = &regions_;
    if (point.op == kAllocation) {
      watch.target = point.n;
      watch.targetBytes = point.bytes;
      watch.persistent = point.persistent;
    } else if (point.persistent) {
      machine.Faults().FailCallsFrom(point.op, point.occurrence, point.error);
    } else {
      machine.Faults().FailNthCall(point.op, point.occurrence, point.error);
    }
    int result = Watched(&watch, row.call);
    if (row.verify && result != kExceptionEscaped) result = row.verify(result);
    std::string what = Describe(point);
    if (point.op == kAllocation) {
      EXPECT_TRUE(watch.struck && !watch.sizeDiffered)
          << row.label << ": " << what << ": the call's allocations differ from the clean call's";
    }
    CheckResources(row, machine, before, what);
    bool accepted = result == row.failure || (result != kContractBroken && result != kExceptionEscaped && row.accepts &&
                                              row.accepts(point, result));
    EXPECT_TRUE(accepted) << row.label << ": " << what << " returned " << result
                          << (result == kContractBroken ? " (the row saw a broken contract)"
                                                        : ", not the failure value " + std::to_string(row.failure));
    CheckStillUsable(row, what);
  }

  static void CheckResources(const SweepRow& row, sim::Machine& machine, const Resources& before,
                             const std::string& what) {
    os::HANDLE channel = lanoric::State().protocolHandle;
    EXPECT_TRUE(channel == os::INVALID_HANDLE_VALUE || machine.LookupHandle(channel) != nullptr)
        << row.label << ": " << what << " left the library holding a handle that is closed";
    Resources after = Snapshot(machine);
    EXPECT_EQ(after.handles, before.handles) << row.label << ": " << what << " left handles open";
    EXPECT_EQ(after.comObjects, before.comObjects) << row.label << ": " << what << " left COM objects alive";
    EXPECT_EQ(after.winsock, before.winsock) << row.label << ": " << what << " left Windows Sockets started";
    EXPECT_EQ(after.dosDevices, before.dosDevices) << row.label << ": " << what << " left MS-DOS names defined";
  }

  // The process goes on: on a fresh machine of the row's kind the library,
  // with whatever state the run left, lists the same adapters as a freshly
  // loaded one. (The same kind, so that what the machine keeps per set of
  // OS facts stays as the next run expects it.)
  void CheckStillUsable(const SweepRow& row, const std::string& what) {
    const std::shared_ptr<AdapterList>& reference = references_[row.machine == MachineKind::PreVista ? 1 : 0];
    if (reference == nullptr) return;
    sim::InstallMachine(ScenarioFor(row.machine));
    auto list = std::make_unique<AdapterList>();
    std::memset(list.get(), 0, sizeof *list);
    int opened = API_Open();
    int listed = API_GetAdapterList_W(list.get());
    API_Close();
    EXPECT_TRUE(opened == 1 && listed == 1 && std::memcmp(list.get(), reference.get(), sizeof *list) == 0)
        << row.label << ": after " << what << " the library no longer lists a fresh machine's adapters";
  }

  testing_support::CodeRegions regions_;
  std::shared_ptr<AdapterList> references_[2];  // by MachineKind
};

}  // namespace gates
