// The simulated machine: a Windows host with the vendor's drivers and
// adapters, on a virtual clock. It implements the declarations of
// src/platform/platform.h on Linux, so the library does its real work on it.
//
// Tests build a machine from a Scenario, set the facts they need through this
// facade and observe what the library did: the trace of driver requests,
// registry writes, message boxes and sleeps.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "sim/scenario.h"

namespace nic {
struct DeviceModel;
}

namespace sim {

class NetCfgModel;  // sim/netcfg_model.h
class DeviceInventory;
class ProcessTable;

// --------------------------------------------------------------- the clock
class VirtualClock {
 public:
  uint64_t NowMs() const { return nowMs_; }
  // Moves time forward, running every scheduled action that falls due, in
  // time order.
  void Advance(uint64_t ms);
  // Runs `action` when the clock reaches NowMs() + delayMs.
  void Schedule(uint64_t delayMs, std::function<void()> action);
  // Called with the new time whenever the clock moves (before each due
  // action runs and at the end of an advance); the machine uses it to move
  // the device model along.
  void SetObserver(std::function<void(uint64_t nowMs)> observer) { observer_ = std::move(observer); }
  size_t PendingCount() const { return pending_.size(); }
  // When the earliest scheduled action falls due, if any is scheduled.
  std::optional<uint64_t> NextDueMs() const;

 private:
  void MoveTo(uint64_t ms);

  struct Pending {
    uint64_t dueMs;
    uint64_t order;
    std::function<void()> action;
  };
  uint64_t nowMs_ = 0;
  uint64_t nextOrder_ = 0;
  std::vector<Pending> pending_;
  std::function<void(uint64_t)> observer_;
};

// --------------------------------------------------------------- the trace
struct TraceEvent {
  std::string kind;          // "ioctl", "registry_write", "registry_delete", "message_box", "sleep",
                             // "service_start", "dos_device", "file_open", ...
                             // (docs/scenario-format.md lists them all)
  uint32_t code = 0;         // control code of an ioctl; milliseconds of a sleep; value type of a
                             // registry write; message box type
  uint32_t oid = 0;          // OID of a query/set request (0 when none)
  std::vector<uint8_t> input;
  std::vector<uint8_t> output;  // the bytes returned
  uint32_t result = 0;       // 1 = the call succeeded, 0 = it failed
  uint32_t lastError = 0;
  std::string text;          // message box text, key path, device name, ...
  uint64_t timeMs = 0;       // virtual clock at the event
  int32_t adapter = -1;      // device-model adapter the event concerns; -1 when none
  std::string detail;        // kind-specific detail (a process's current directory, a wait's outcome, ...)
};

class Trace {
 public:
  // The version of the JSON-lines format AppendTo writes; its first line is
  // HeaderJson().
  static constexpr int kFormatVersion = 2;
  // The in-memory trace keeps the newest this many events (the oldest go
  // first and are counted as dropped), so a caller running for days does not
  // grow without limit. The file of AppendTo gets every event.
  static constexpr size_t kDefaultCapacity = 10000;
  static constexpr size_t kUnbounded = SIZE_MAX;

  // Safe to call from several threads at once.
  void Record(TraceEvent event);
  // A copy of the events held, oldest first.
  std::vector<TraceEvent> Events() const;
  std::vector<TraceEvent> OfKind(std::string_view kind) const;
  size_t Size() const;
  // Forgets the events held and the dropped count.
  void Clear();
  // Tests that need every event of a long run ask for kUnbounded. Shrinking
  // drops the oldest events at once.
  void SetCapacity(size_t events);
  size_t Capacity() const;
  // Events pushed out of the ring since the last Clear().
  uint64_t Dropped() const;
  // Appends every later event to `path` as one JSON object a line, after a
  // first line HeaderJson() when the file is new or empty; an empty path
  // stops that.
  void AppendTo(const std::string& path);
  static std::string ToJson(const TraceEvent& event);
  static std::string HeaderJson();

 private:
  void DropOverflow();

  mutable std::mutex mutex_;
  std::deque<TraceEvent> events_;
  size_t capacity_ = kDefaultCapacity;
  uint64_t dropped_ = 0;
  std::string jsonPath_;
};

// --------------------------------------------------------- fault injection
// Counts are 1-based and start when the fault is added (for the faults of a
// scenario: when the machine is built). Safe to use from several threads.
class Faults {
 public:
  // The nth call (1-based, counted from now) of platform operation `op`
  // (its Win32 name, e.g. "DeviceIoControl") fails with `error`.
  void FailNthCall(std::string op, int nth, uint32_t error);
  // Every call of `op` from the nth on fails with `error`.
  void FailCallsFrom(std::string op, int nth, uint32_t error);
  // The nth driver request with control code `code` (and, when oid != 0, that
  // OID) fails with `error`. Code 0 matches every control code.
  void FailDriverRequest(uint32_t code, uint32_t oid, int nth, uint32_t error);
  void FailDriverRequestsFrom(uint32_t code, uint32_t oid, int nth, uint32_t error);
  // The nth driver request with `code` succeeds but `bytes` overwrite its
  // answer at `offset` (bytes beyond what the driver returned are not written).
  void CorruptDriverReply(uint32_t code, int nth, uint32_t offset, std::vector<uint8_t> bytes);
  // The same, for requests with `oid` too (0: any), once or from the nth on.
  void CorruptDriverReply(uint32_t code, uint32_t oid, int nth, bool andLater, uint32_t offset,
                          std::vector<uint8_t> bytes);
  // Adds the faults a scenario names.
  void Load(const std::vector<FaultSpec>& faults);
  void Clear();

  // Counting, for tests that fail each operation of one call in turn: every
  // call of an operation that can fail goes through OnCall, which counts it
  // and, while the log runs, appends its name. Neither changes which calls
  // fail.
  uint64_t CallCount();
  void StartCallLog();
  // The names logged since StartCallLog(), in call order; stops the log.
  std::vector<std::string> StopCallLog();

  // Used by the backend: returns the error to fail this call with, if any.
  std::optional<uint32_t> OnCall(std::string_view op);
  std::optional<uint32_t> OnDriverRequest(uint32_t code, uint32_t oid);
  void OnDriverReply(uint32_t code, uint32_t oid, uint8_t* out, uint32_t returned);

 private:
  struct CallFault {
    std::string op;
    int remaining;
    bool andLater;
    uint32_t error;
  };
  struct RequestFault {
    uint32_t code, oid;
    int remaining;
    bool andLater;
    uint32_t error;
  };
  struct ReplyFault {
    uint32_t code, oid;
    int remaining;
    bool andLater;
    uint32_t offset;
    std::vector<uint8_t> bytes;
  };
  std::mutex mutex_;
  std::vector<CallFault> calls_;
  std::vector<RequestFault> requests_;
  std::vector<ReplyFault> replies_;
  uint64_t callCount_ = 0;
  bool logging_ = false;
  std::vector<std::string> callLog_;
};

// ------------------------------------------------------------ the registry
// HKEY_LOCAL_MACHINE with exact value types and byte sizes. Paths are
// backslash-separated, relative to HKLM, compared without regard to letter
// case. The 32-bit view of SOFTWARE lives under SOFTWARE\WOW6432Node, as on
// 64-bit Windows.
class Registry {
 public:
  enum class View { Native64, Wow32 };
  struct Value {
    std::u16string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
  };
  struct Key {
    std::u16string name;
    std::vector<std::unique_ptr<Key>> subkeys;
    std::vector<Value> values;
    Key* parent = nullptr;
    bool deleted = false;
  };

  Registry();
  // The real path a view maps `path` to ("SOFTWARE\X" in the 32-bit view is
  // "SOFTWARE\WOW6432Node\X").
  static std::u16string MapView(std::u16string_view path, View view);

  Key* Root() { return root_.get(); }
  Key* Find(std::u16string_view path);
  Key* FindFrom(Key* base, std::u16string_view relative);
  Key* Create(std::u16string_view path);
  Key* CreateFrom(Key* base, std::u16string_view relative, bool* created);
  // Deletes the key with everything beneath it. Open handles on a deleted
  // key stay valid and answer ERROR_KEY_DELETED. False for a missing key or
  // the root.
  bool DeleteKey(std::u16string_view path);
  bool DeleteKey(Key* key);
  // The key's path from HKLM with the letter case of its names.
  static std::u16string PathOf(const Key* key);
  static Value* FindValue(Key* key, std::u16string_view name);

  // Convenience for tests and scenarios (native view, path relative to HKLM).
  void SetValue(std::u16string_view path, std::u16string_view name, uint32_t type, std::vector<uint8_t> data);
  void SetString(std::u16string_view path, std::u16string_view name, std::u16string_view text);  // REG_SZ, terminated
  void SetMultiString(std::u16string_view path, std::u16string_view name, const std::vector<std::u16string>& items);
  void SetDword(std::u16string_view path, std::u16string_view name, uint32_t value);
  const Value* GetValue(std::u16string_view path, std::u16string_view name);
  bool DeleteValue(std::u16string_view path, std::u16string_view name);
  // Sets a scenario's registry entry (or only creates its key).
  void Apply(const RegistryEntry& entry);

 private:
  std::unique_ptr<Key> root_;
  // Deleted keys are kept until the registry goes, so that handles on them
  // never dangle.
  std::vector<std::unique_ptr<Key>> deletedKeys_;
};

// ----------------------------------------------------------- other facts
struct MessageBoxRecord {
  std::u16string text;
  std::u16string caption;
  uint32_t type = 0;
};

struct IpAdapterFact {
  uint32_t type = os::MIB_IF_TYPE_ETHERNET;
  std::string adapterName;  // the adapter GUID in braces
  std::string description;
  std::array<uint8_t, 6> mac{};
  std::string ipAddress = "0.0.0.0";
  std::string ipMask = "255.255.255.0";
};

struct ServiceRecord {
  std::u16string name;
  bool running = false;
  uint32_t startError = 0;  // non-zero: StartService fails with it
  uint32_t serviceType = os::SERVICE_KERNEL_DRIVER;
  uint32_t startType = os::SERVICE_DEMAND_START;
  std::u16string displayName;
  std::u16string binaryPath;
};

// A datagram sent with sendto.
struct DatagramRecord {
  uint32_t address = 0;  // IPv4 address, host byte order (192.0.2.1 = 0xC0000201)
  uint16_t port = 0;     // host byte order
  bool broadcastAllowed = false;
  std::vector<uint8_t> payload;
};

// The vendor's driver services of the generation the OS facts select
// (kernel32 file version major > 9: Windows 10; else GetVersionEx 6.2 or
// later: Windows 8; else major > 5: Vista/7; else XP/2003).
struct DriverNames {
  std::u16string protocolService;  // KwNdPt640, KwNdPt630, KwNdPt60, KwNdPt5x
  std::u16string teamService;      // KWTEAMPT640, KWTEAMPT630, KWTEAMPT, KWLTEAMING
  std::u16string vlanService;      // KWVLANPT640, KWVLANPT630, KWVLANPT, KWLVLAN
};
DriverNames DriverNamesFor(const OsFacts& os);

// ------------------------------------------------------------- the machine
class Machine {
 public:
  explicit Machine(const Scenario& scenario);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The scenario with every derived field filled in (GUIDs, MACs, driver
  // keys, ... left empty by its author).
  const Scenario& GetScenario() const { return scenario_; }
  // Fixed when the machine is built, from the scenario's OS facts.
  const DriverNames& Drivers() const { return drivers_; }
  VirtualClock& Clock() { return clock_; }
  sim::Registry& Registry() { return registry_; }
  sim::Trace& Trace() { return trace_; }
  sim::Faults& Faults() { return faults_; }
  OsFacts& Os() { return os_; }
  std::vector<ServiceRecord>& Services() { return services_; }
  ServiceRecord* FindService(std::u16string_view name);
  std::vector<MessageBoxRecord>& MessageBoxes() { return messageBoxes_; }
  // MS-DOS device names: name → target.
  std::vector<std::pair<std::u16string, std::u16string>>& DosDevices() { return dosDevices_; }
  // The IP helper's adapter list, as GetAdaptersInfo reports it.
  std::vector<IpAdapterFact>& IpAdapters() { return ipAdapters_; }
  nic::DeviceModel& Devices() { return *devices_; }
  // Datagrams sent through Windows Sockets, and WSAStartup calls not yet
  // matched by WSACleanup.
  std::vector<DatagramRecord>& Datagrams() { return datagrams_; }
  int& WinsockStartups() { return winsockStartups_; }

  // Adapters of the scenario, by scenario index.
  size_t AdapterCount() const { return scenario_.adapters.size(); }
  // Removes or restores a card (a disabled or reset adapter stops answering).
  void SetAdapterPresent(size_t index, bool present);
  // The far end of a scenario adapter's cable: the cable pulled or plugged
  // in, a new link partner (nic::kLinkMode* bits); what a scenario's
  // [link_event] sections do at their time.
  void SetCablePlugged(size_t index, bool plugged);
  void SetLinkPartner(size_t index, uint16_t partnerModes);
  // The live device inventory: install, remove, disable, enable and restart
  // adapters at run time; the configuration manager's device nodes.
  DeviceInventory& Inventory() { return *inventory_; }

  // Open handles of every kind (devices, events, keys, services, ...), or of
  // one kind.
  size_t OpenHandleCount() const;
  size_t OpenHandleCount(int kind) const;

  // Waits on the virtual clock until `ready()` holds or `timeoutMs` passes
  // (os::INFINITE never passes). While it cannot be satisfied, the clock runs
  // forward to the earliest of the deadline, the next scheduled action and
  // the next event a wake source names, so a wait costs no wall time and
  // never spins. False when the time ran out, or when nothing scheduled
  // could ever satisfy an infinite wait.
  bool WaitUntil(const std::function<bool()>& ready, uint32_t timeoutMs);
  // Sources of future events outside the clock's schedule (the device
  // model's next event): each answers the virtual time of its next event.
  void AddWakeSource(std::function<std::optional<uint64_t>()> source);
  // Driver requests (kind "ioctl") in order.
  std::vector<TraceEvent> DriverRequests() const { return trace_.OfKind("ioctl"); }

  // The programs the machine can run and the processes started
  // (sim/tool_models.h).
  ProcessTable& Processes();

  // The network configuration the configuration interface and the bind
  // tool work on (sim/netcfg_model.h); built from the scenario with the
  // machine. COM objects share it and may outlive the machine.
  NetCfgModel& NetCfg() { return *netCfg_; }
  const std::shared_ptr<NetCfgModel>& NetCfgShared() const { return netCfg_; }
  // COM objects of the network configuration not yet released.
  size_t LiveComObjectCount() const;

  // Frames and overlapped I/O on the protocol device.
  // A frame from the wire reaches the device model's adapter `adapter` at
  // virtual time `atMs` (at once when that is not later than now). Returns
  // the model's answer: 0, or the Win32 error it refused the frame with.
  uint32_t DeliverFrame(uint32_t adapter, const std::vector<uint8_t>& frame, uint64_t atMs);
  // Completes what the device model finished on its callers' OVERLAPPED
  // records and events. Runs whenever the clock moves and after each call
  // into the model.
  void CollectIoCompletions();

  // Backend bookkeeping, used by the platform implementation.
  struct HandleObject;
  os::HANDLE AddHandle(std::unique_ptr<HandleObject> object);
  HandleObject* LookupHandle(os::HANDLE handle);
  bool RemoveHandle(os::HANDLE handle);

 private:
  void BuildRegistry();
  void BuildServices();
  void BuildIpHelperList();
  void BuildDeviceModel();
  void ScheduleLinkEvents();

  Scenario scenario_;
  DriverNames drivers_;
  VirtualClock clock_;
  sim::Registry registry_;
  sim::Trace trace_;
  sim::Faults faults_;
  OsFacts os_;
  std::vector<ServiceRecord> services_;
  std::vector<MessageBoxRecord> messageBoxes_;
  std::vector<std::pair<std::u16string, std::u16string>> dosDevices_;
  std::vector<IpAdapterFact> ipAdapters_;
  std::unique_ptr<nic::DeviceModel> devices_;
  std::unique_ptr<DeviceInventory> inventory_;
  std::vector<DatagramRecord> datagrams_;
  int winsockStartups_ = 0;
  // Guards handles_ and nextHandle_: a caller's second thread may open and
  // close handles while the first uses its own.
  mutable std::mutex handlesMutex_;
  std::vector<std::pair<uintptr_t, std::unique_ptr<HandleObject>>> handles_;
  std::vector<std::function<std::optional<uint64_t>()>> wakeSources_;
  uintptr_t nextHandle_ = 0x1000;  // each machine numbers from its own range
  std::shared_ptr<NetCfgModel> netCfg_;
  // Last, so that it goes first: the processes refer to the rest.
  std::shared_ptr<ProcessTable> processes_;
};

// The machine the platform calls act on. Created on first use from the
// scenario file named by LANORIC_SCENARIO, or from the built-in default; the
// trace goes to LANORIC_TRACE when that names a file.
Machine& CurrentMachine();
// Replaces the current machine (tests, and users who script their own).
Machine& InstallMachine(const Scenario& scenario);
// Forgets the current machine: the next CurrentMachine() builds one again
// from the environment.
void DiscardMachine();

// Runs `work` once on the current machine: now when one is built, otherwise
// right after the next CurrentMachine() or InstallMachine() builds it. The
// library's load hook hands its start-up work here, so that loading the
// library builds no machine and a program can still choose its scenario
// before its first call.
void RunWhenMachineBuilt(void (*work)());

}  // namespace sim
