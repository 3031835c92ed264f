// The machine's own services: the virtual clock, the trace and its JSON
// lines, the fault plan, handle counting and the current machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "channel/driver_contract.h"
#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/nic/device_model.h"
#include "sim/scenario.h"

namespace {

// Checks the services a simulated machine provides beside its devices. The clock tests drive a
// VirtualClock by hand; the others install a machine, act through os:: calls and then look at its
// clock, trace, message boxes, fault plan or handle count. The os:: calls work on the current
// machine, so installing or discarding one must come before the calls meant for it. The last group
// lets CurrentMachine build the machine from environment variables and clears them afterwards. The
// sentinel error is set before a call to prove whether that call changed the last error.
constexpr os::DWORD kSentinelError = 0xdeadbeef;
constexpr char16_t kProtocolDevice[] = u"\\\\.\\KwNdPt640";

// Callers pass different prefixes, which keeps their files apart within one run; the seed of the
// run is appended to the prefix.
std::string TempPath(const char* name) {
  return std::string(::testing::TempDir()) + name + std::to_string(::testing::UnitTest::GetInstance()->random_seed());
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

TEST(VirtualClock, RunsDueActionsInTimeOrderAtTheirTime) {
  sim::VirtualClock clock;
  std::vector<std::pair<int, uint64_t>> ran;
  // The latest of the first three actions is scheduled first, so running them in insertion order
  // would fail the test.
  clock.Schedule(300, [&] { ran.emplace_back(3, clock.NowMs()); });
  clock.Schedule(100, [&] { ran.emplace_back(1, clock.NowMs()); });
  clock.Schedule(100, [&] { ran.emplace_back(2, clock.NowMs()); });  // same time: in scheduling order
  clock.Schedule(1000, [&] { ran.emplace_back(4, clock.NowMs()); });

  // One millisecond short of the first due time: nothing may run early.
  clock.Advance(99);
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(clock.NowMs(), 99u);
  // 99 + 400 = 499 passes the actions at 100 and 300 but not the one at 1000. Each action sees its
  // own due time on the clock, not the target of 499.
  clock.Advance(400);
  EXPECT_EQ(ran, (std::vector<std::pair<int, uint64_t>>{{1, 100}, {2, 100}, {3, 300}}));
  EXPECT_EQ(clock.NowMs(), 499u);
  EXPECT_EQ(clock.PendingCount(), 1u);
  // 499 + 501 lands exactly on 1000, so an action due at the very end of an advance is included.
  clock.Advance(501);
  ASSERT_EQ(ran.size(), 4u);
  EXPECT_EQ(ran.back(), (std::pair<int, uint64_t>{4, 1000}));
}

TEST(VirtualClock, ActionsScheduledWhileAdvancingRunWhenDue) {
  sim::VirtualClock clock;
  std::vector<uint64_t> ran;
  // Delays count from the clock's time while the outer action runs, which is 10, and not from the
  // advance's target of 50.
  clock.Schedule(10, [&] {
    ran.push_back(clock.NowMs());
    clock.Schedule(5, [&] { ran.push_back(clock.NowMs()); });    // due at 15, inside this advance
    clock.Schedule(100, [&] { ran.push_back(clock.NowMs()); });  // due at 110, later
  });
  std::vector<uint64_t> observed;
  // The observer hears of each time the clock stops at: 10 and 15 for the actions, then 50 for the
  // end, where no action is due.
  clock.SetObserver([&](uint64_t now) { observed.push_back(now); });
  clock.Advance(50);
  EXPECT_EQ(ran, (std::vector<uint64_t>{10, 15}));
  EXPECT_EQ(observed, (std::vector<uint64_t>{10, 15, 50}));
  // A zero delay is due at the current time, so an advance by zero is enough to have it run at 50.
  clock.Schedule(0, [&] { ran.push_back(clock.NowMs()); });
  clock.Advance(0);
  EXPECT_EQ(ran.back(), 50u);
}

TEST(MachineTime, SleepAdvancesTheClockTheModelAndTheTickCount) {
  sim::Machine& machine = sim::InstallMachine(sim::EmptyScenario());
  // The tick count is compared as a difference, so the test does not depend on where it starts.
  const os::DWORD startTick = os::GetTickCount();
  bool fired = false;
  // Due exactly when the sleep ends, so it must have run by the time Sleep returns.
  machine.Clock().Schedule(10'000, [&] { fired = true; });
  os::Sleep(10'000);
  EXPECT_TRUE(fired);
  EXPECT_EQ(machine.Clock().NowMs(), 10'000u);
  // The device model keeps a time of its own, which has to follow the machine's clock or frames
  // and timers would disagree.
  EXPECT_EQ(machine.Devices().nowMs, 10'000u);
  EXPECT_EQ(os::GetTickCount() - startTick, 10'000u);
  auto sleeps = machine.Trace().OfKind("sleep");
  ASSERT_EQ(sleeps.size(), 1u);
  EXPECT_EQ(sleeps[0].code, 10'000u);
  // The event carries the time at which the sleep began, with the duration in code.
  EXPECT_EQ(sleeps[0].timeMs, 0u);
}

TEST(MachineTime, LocalTimeIsTheEpochPlusVirtualTime) {
  sim::Machine& machine = sim::InstallMachine(sim::EmptyScenario());
  os::SYSTEMTIME time{};
  os::GetLocalTime(&time);
  EXPECT_EQ(time.wYear, 2024);
  EXPECT_EQ(time.wMonth, 1);
  EXPECT_EQ(time.wDay, 15);
  EXPECT_EQ(time.wDayOfWeek, 1);  // Monday
  EXPECT_EQ(time.wHour, 9);
  EXPECT_EQ(time.wMinute, 0);
  // 17 days, 15 hours, 2 minutes, 3.004 seconds later: 2024-02-02 00:02:03.004, a Friday.
  machine.Clock().Advance(((17ull * 24 + 15) * 60 + 2) * 60'000 + 3'004);
  // The step is 423 hours, 2 minutes and 3004 ms. From 15 January 09:00, 17 days lead to 1
  // February 09:00 and 15 hours more to midnight, so month, day and weekday all have to roll over.
  os::GetLocalTime(&time);
  EXPECT_EQ(time.wYear, 2024);
  EXPECT_EQ(time.wMonth, 2);
  EXPECT_EQ(time.wDay, 2);
  // 18 calendar days after a Monday: 18 mod 7 is 4, and 1 + 4 = 5.
  EXPECT_EQ(time.wDayOfWeek, 5);
  EXPECT_EQ(time.wHour, 0);
  EXPECT_EQ(time.wMinute, 2);
  EXPECT_EQ(time.wSecond, 3);
  EXPECT_EQ(time.wMilliseconds, 4);
}

TEST(MachineMessageBoxes, AreRecordedAndTracedAndAnsweredAtOnce) {
  sim::Machine& machine = sim::InstallMachine(sim::EmptyScenario());
  // The accented letter is there to exercise the conversion: the recorded box keeps UTF-16, while
  // the trace stores the same letter as the two bytes C3 A9.
  EXPECT_EQ(os::MessageBoxW(nullptr, u"Card has been disable \u00e9", u"Lanoric", os::MB_OK | os::MB_ICONERROR),
            os::IDOK);
  ASSERT_EQ(machine.MessageBoxes().size(), 1u);
  EXPECT_EQ(machine.MessageBoxes()[0].text, u"Card has been disable \u00e9");
  EXPECT_EQ(machine.MessageBoxes()[0].caption, u"Lanoric");
  // MB_OK is zero, so the combined type equals the icon flag alone.
  EXPECT_EQ(machine.MessageBoxes()[0].type, os::MB_ICONERROR);
  auto boxes = machine.Trace().OfKind("message_box");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Card has been disable \xc3\xa9");  // UTF-8
}

TEST(TraceJson, OneObjectWithEveryField) {
  sim::TraceEvent event;
  event.kind = "ioctl";
  event.code = 0x12C804;
  // Numbers lose their leading zeros in the JSON, giving 0x1010102, whereas byte arrays keep two
  // digits per byte, as in 00e0.
  event.oid = 0x01010102;
  event.input = {0x02, 0x01, 0x01, 0x01, 0xff};
  event.output = {0x00, 0xe0};
  event.result = 1;
  event.lastError = 0;
  event.text = "a \"quoted\" \\ path\n\x01";
  event.timeMs = 1500;
  event.adapter = 2;
  event.detail = "pending \"x\"";
  EXPECT_EQ(sim::Trace::ToJson(event),
            "{\"kind\":\"ioctl\",\"code\":\"0x12c804\",\"oid\":\"0x1010102\",\"input\":\"02010101ff\","
            "\"output\":\"00e0\",\"result\":1,\"last_error\":0,\"text\":\"a \\\"quoted\\\" \\\\ path\\n\\u0001\","
            "\"time_ms\":1500,\"adapter\":2,\"detail\":\"pending \\\"x\\\"\"}");
}

TEST(TraceJson, AppendToWritesEveryLaterEventAsOneLine) {
  const std::string path = TempPath("trace_append_");
  // Clears a leftover file first, since lines are appended and an old one would upset the count
  // below.
  std::remove(path.c_str());
  sim::Machine& machine = sim::InstallMachine(sim::EmptyScenario());
  os::Sleep(1);  // before AppendTo: not written
  machine.Trace().AppendTo(path);
  // Starts at virtual time 1 because of the earlier sleep, so its line has time_ms 1 and code
  // 0x14, which is 20. The message box that follows is stamped 1 + 20 = 21.
  os::Sleep(20);
  os::MessageBoxW(nullptr, u"Get mac address error", nullptr, os::MB_OK);
  machine.Trace().AppendTo("");
  os::Sleep(3);  // after stopping: not written
  std::vector<std::string> lines = ReadLines(path);
  // One header line plus the two events recorded while appending was on.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "{\"format\":\"lanoric-trace\",\"version\":2}");
  EXPECT_EQ(lines[1],
            "{\"kind\":\"sleep\",\"code\":\"0x14\",\"oid\":\"0x0\",\"input\":\"\",\"output\":\"\",\"result\":1,"
            "\"last_error\":0,\"text\":\"\",\"time_ms\":1,\"adapter\":-1,\"detail\":\"\"}");
  EXPECT_NE(lines[2].find("\"kind\":\"message_box\""), std::string::npos);
  EXPECT_NE(lines[2].find("\"text\":\"Get mac address error\""), std::string::npos);
  EXPECT_NE(lines[2].find("\"time_ms\":21,"), std::string::npos);
  // The trace in memory holds all three sleeps and the message box; switching the file on or off
  // does not affect what is recorded.
  EXPECT_EQ(machine.Trace().Events().size(), 4u);
  std::remove(path.c_str());
}

// Gives each test a fresh default machine, so armed faults, call counts and open handles do not
// carry over. The helpers open the protocol device, bind it to the first card and build a query
// that the driver accepts.
class FaultPlan : public ::testing::Test {
 protected:
  void SetUp() override { machine_ = &sim::InstallMachine(sim::DefaultScenario()); }

  // The caller owns the handle and has to close it; the fixture has no TearDown that would.
  os::HANDLE OpenProtocol() {
    return os::CreateFileW(kProtocolDevice, os::GENERIC_READ | os::GENERIC_WRITE, 0, nullptr, os::OPEN_EXISTING,
                           os::FILE_ATTRIBUTE_NORMAL | os::FILE_FLAG_OVERLAPPED, nullptr);
  }

  // Binds `handle` to the first adapter of the default machine.
  void BindFirstAdapter(os::HANDLE handle) {
    // The control request takes the device name as UTF-16 without a terminator, and its length in
    // bytes, hence size() * 2.
    std::u16string name = u"\\DEVICE\\" + machine_->GetScenario().adapters[0].guid;
    os::DWORD returned = 0;
    ASSERT_TRUE(os::DeviceIoControl(handle, driver_contract::kIoctlOpenAdapter, name.data(),
                                    static_cast<os::DWORD>(name.size() * 2), nullptr, 0, &returned, nullptr));
  }

  // A Vista-form query of OID_802_3_CURRENT_ADDRESS: OID, port 0, 6 data
  // bytes and spare room.
  std::vector<uint8_t> CurrentAddressRequest() {
    // 22 bytes in all: 8 for the OID and port, 6 for the address and 8 spare. The zero fill also
    // supplies port 0.
    std::vector<uint8_t> request(8 + 6 + 8, 0);
    uint32_t oid = driver_contract::OID_802_3_CURRENT_ADDRESS;
    // Copied with memcpy because a byte vector should not be written through a uint32_t pointer.
    std::memcpy(request.data(), &oid, 4);
    return request;
  }

  // Borrowed from InstallMachine; the fixture does not delete it.
  sim::Machine* machine_ = nullptr;
};

TEST_F(FaultPlan, NthCallFailsCountedFromArming) {
  os::HKEY key = nullptr;
  ASSERT_EQ(os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, os::KEY_READ, &key), os::ERROR_SUCCESS);
  os::RegCloseKey(key);
  // The successful open above happened before arming and does not count, so the second open of the
  // loop fails rather than the first.
  machine_->Faults().FailNthCall("RegOpenKeyExW", 2, os::ERROR_ACCESS_DENIED);
  std::vector<os::LSTATUS> results;
  for (int i = 0; i < 3; ++i) {
    os::HKEY opened = nullptr;
    results.push_back(os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, os::KEY_READ, &opened));
    // The failed open yields no key to close; the handle count of zero below shows that it left
    // none behind either.
    if (results.back() == os::ERROR_SUCCESS) os::RegCloseKey(opened);
  }
  EXPECT_EQ(results, (std::vector<os::LSTATUS>{os::ERROR_SUCCESS, os::ERROR_ACCESS_DENIED, os::ERROR_SUCCESS}));
  EXPECT_EQ(machine_->OpenHandleCount(), 0u);
}

TEST_F(FaultPlan, FailedCallsReportThroughTheirOwnConvention) {
  machine_->Faults().FailNthCall("CreateFileW", 1, os::ERROR_SHARING_VIOLATION);
  machine_->Faults().FailNthCall("GetAdaptersInfo", 1, os::ERROR_NOT_SUPPORTED);
  machine_->Faults().FailNthCall("GetVersionExW", 1, os::ERROR_GEN_FAILURE);
  // CreateFileW reports by INVALID_HANDLE_VALUE and the last error, GetAdaptersInfo by its return
  // value alone, and GetVersionExW by FALSE and the last error. The sentinel tells these
  // conventions apart.
  os::SetLastError(kSentinelError);
  EXPECT_EQ(OpenProtocol(), os::INVALID_HANDLE_VALUE);
  EXPECT_EQ(os::GetLastError(), os::ERROR_SHARING_VIOLATION);
  os::ULONG size = 0;
  os::SetLastError(kSentinelError);
  EXPECT_EQ(os::GetAdaptersInfo(nullptr, &size), os::ERROR_NOT_SUPPORTED);
  EXPECT_EQ(os::GetLastError(), kSentinelError);  // the IP helper returns its error
  os::OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  EXPECT_FALSE(os::GetVersionExW(&info));
  EXPECT_EQ(os::GetLastError(), os::ERROR_GEN_FAILURE);
  // Each fault fires once.
  EXPECT_TRUE(os::GetVersionExW(&info));
  os::HANDLE handle = OpenProtocol();
  EXPECT_NE(handle, os::INVALID_HANDLE_VALUE);
  os::CloseHandle(handle);
}

TEST_F(FaultPlan, DriverRequestFaultMatchesCodeAndOid) {
  os::HANDLE handle = OpenProtocol();
  ASSERT_NE(handle, os::INVALID_HANDLE_VALUE);
  BindFirstAdapter(handle);
  // Both faults use the same control code and differ by OID. No hardware status query is sent
  // here, so this fault must stay armed and must not hit the address query, although that is the
  // first query with this code.
  machine_->Faults().FailDriverRequest(driver_contract::kIoctlQueryOid, driver_contract::OID_GEN_HARDWARE_STATUS, 1,
                                       os::ERROR_GEN_FAILURE);
  machine_->Faults().FailDriverRequest(driver_contract::kIoctlQueryOid, driver_contract::OID_802_3_CURRENT_ADDRESS, 2,
                                       os::ERROR_NOT_SUPPORTED);
  std::vector<uint8_t> request = CurrentAddressRequest();
  std::vector<uint8_t> reply(request.size(), 0xCD);
  os::DWORD returned = 0;
  // The first current-address query passes: only the second is armed.
  ASSERT_TRUE(os::DeviceIoControl(handle, driver_contract::kIoctlQueryOid, request.data(),
                                  static_cast<os::DWORD>(request.size()), reply.data(),
                                  static_cast<os::DWORD>(reply.size()), &returned, nullptr));
  // The answer puts the address behind the 8 bytes of OID and port, so its six bytes are 8 to 13.
  EXPECT_TRUE(std::equal(reply.begin() + 8, reply.begin() + 14, machine_->GetScenario().adapters[0].mac.begin()));

  // Restores the sentinel, because the first query has written its answer into this buffer.
  std::fill(reply.begin(), reply.end(), 0xCD);
  os::SetLastError(kSentinelError);
  // Starts nonzero so that the zero expected below has to come from the failed call.
  returned = 0x7777;
  EXPECT_FALSE(os::DeviceIoControl(handle, driver_contract::kIoctlQueryOid, request.data(),
                                   static_cast<os::DWORD>(request.size()), reply.data(),
                                   static_cast<os::DWORD>(reply.size()), &returned, nullptr));
  EXPECT_EQ(os::GetLastError(), os::ERROR_NOT_SUPPORTED);
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(reply, std::vector<uint8_t>(request.size(), 0xCD));  // a failed request leaves the buffer alone

  auto requests = machine_->DriverRequests();
  // The bind request and the two queries, so a faulted request is traced like one that reached the
  // driver.
  ASSERT_GE(requests.size(), 3u);
  const sim::TraceEvent& failed = requests.back();
  EXPECT_EQ(failed.code, driver_contract::kIoctlQueryOid);
  EXPECT_EQ(failed.oid, driver_contract::OID_802_3_CURRENT_ADDRESS);
  // The trace keeps the full request of a failed call, while its output stays empty.
  EXPECT_EQ(failed.input, request);
  EXPECT_TRUE(failed.output.empty());
  EXPECT_EQ(failed.result, 0u);
  EXPECT_EQ(failed.lastError, os::ERROR_NOT_SUPPORTED);
  os::CloseHandle(handle);
}

TEST_F(FaultPlan, CorruptedReplyOverwritesTheAnswerInsideWhatWasReturned) {
  os::HANDLE handle = OpenProtocol();
  ASSERT_NE(handle, os::INVALID_HANDLE_VALUE);
  BindFirstAdapter(handle);
  // Offset 8 is the first data byte; bytes past the answer are not touched.
  machine_->Faults().CorruptDriverReply(driver_contract::kIoctlQueryOid, 1, 8, {0x02, 0x11});
  // Armed for the same request as the first corruption. Offset 200 lies beyond the 22-byte buffer,
  // so this one must change nothing and must not lengthen the reply.
  machine_->Faults().CorruptDriverReply(driver_contract::kIoctlQueryOid, 1, 200, {0x99});
  std::vector<uint8_t> request = CurrentAddressRequest();
  std::vector<uint8_t> reply(request.size(), 0);
  os::DWORD returned = 0;
  ASSERT_TRUE(os::DeviceIoControl(handle, driver_contract::kIoctlQueryOid, request.data(),
                                  static_cast<os::DWORD>(request.size()), reply.data(),
                                  static_cast<os::DWORD>(reply.size()), &returned, nullptr));
  const auto& mac = machine_->GetScenario().adapters[0].mac;
  EXPECT_EQ(reply[8], 0x02);
  EXPECT_EQ(reply[9], 0x11);
  // Address bytes 0 and 1 were overwritten; bytes 2 to 5 are still the card's own.
  EXPECT_TRUE(std::equal(reply.begin() + 10, reply.begin() + 14, mac.begin() + 2));
  // The trace shows the corrupted bytes, the same ones the caller got, cut to the returned count.
  EXPECT_EQ(machine_->DriverRequests().back().output, std::vector<uint8_t>(reply.begin(), reply.begin() + returned));
  os::CloseHandle(handle);
}

// Opens a device, a registry key, a service manager and a service, so the one counter has to cover
// four kinds of handle. Each must then be released by its own closing function.
TEST(MachineHandles, EveryKindIsCountedUntilClosed) {
  sim::Machine& machine = sim::InstallMachine(sim::DefaultScenario());
  EXPECT_EQ(machine.OpenHandleCount(), 0u);
  os::HANDLE device = os::CreateFileW(kProtocolDevice, os::GENERIC_READ | os::GENERIC_WRITE, 0, nullptr,
                                      os::OPEN_EXISTING, os::FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(device, os::INVALID_HANDLE_VALUE);
  os::HKEY key = nullptr;
  ASSERT_EQ(os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, u"SYSTEM", 0, os::KEY_READ, &key), os::ERROR_SUCCESS);
  os::SC_HANDLE manager = os::OpenSCManagerW(nullptr, nullptr, os::SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  os::SC_HANDLE service = os::OpenServiceW(manager, u"KwNdPt640", os::SERVICE_QUERY_STATUS);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(machine.OpenHandleCount(), 4u);

  // A handle of one kind is refused by the closer of another.
  os::SetLastError(kSentinelError);
  EXPECT_FALSE(os::CloseHandle(reinterpret_cast<os::HANDLE>(key)));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_HANDLE);
  // Registry calls return their error directly, so the return value is checked here instead of the
  // last error.
  EXPECT_EQ(os::RegCloseKey(reinterpret_cast<os::HKEY>(device)), static_cast<os::LSTATUS>(os::ERROR_INVALID_HANDLE));
  // The refused closes must not release anything: the four handles are still open.
  EXPECT_EQ(machine.OpenHandleCount(), 4u);

  EXPECT_TRUE(os::CloseServiceHandle(service));
  EXPECT_TRUE(os::CloseServiceHandle(manager));
  EXPECT_EQ(os::RegCloseKey(key), os::ERROR_SUCCESS);
  EXPECT_TRUE(os::CloseHandle(device));
  EXPECT_EQ(machine.OpenHandleCount(), 0u);
  os::SetLastError(kSentinelError);
  // Closing a second time is refused, so a closed handle does not become valid again or push the
  // count below zero.
  EXPECT_FALSE(os::CloseHandle(device));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_HANDLE);
}

// Keeps a key from the first machine across a second InstallMachine. The old handle must neither
// work on the new machine nor count there.
TEST(MachineHandles, HandlesOfAReplacedMachineAreRefused) {
  sim::InstallMachine(sim::EmptyScenario());
  os::HKEY key = nullptr;
  ASSERT_EQ(os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, os::KEY_READ, &key), os::ERROR_SUCCESS);
  sim::Machine& replacement = sim::InstallMachine(sim::EmptyScenario());
  os::HKEY fresh = nullptr;
  ASSERT_EQ(os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, u"SYSTEM", 0, os::KEY_READ, &fresh), os::ERROR_SUCCESS);
  // If the new machine gave out the same value again, the stale key would silently name a
  // different open key.
  EXPECT_NE(fresh, key);
  os::DWORD subKeys = 0;
  EXPECT_EQ(os::RegQueryInfoKeyW(key, &subKeys, nullptr, nullptr, nullptr, nullptr),
            static_cast<os::LSTATUS>(os::ERROR_INVALID_HANDLE));
  os::RegCloseKey(fresh);
  // Zero although the first key was never closed: the count belongs to the machine, not to the
  // process.
  EXPECT_EQ(replacement.OpenHandleCount(), 0u);
}

// For tests that let CurrentMachine build a machine on demand. Each of them discards the present
// machine first, because one that already exists would be used as it is.
class CurrentMachineFromEnvironment : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("LANORIC_SCENARIO");
    unsetenv("LANORIC_TRACE");
    // The machine built from the variables outlives them, so it is dropped here; later tests would
    // otherwise inherit its scenario and its trace file.
    sim::DiscardMachine();
  }
};

TEST_F(CurrentMachineFromEnvironment, LoadsTheScenarioFileAndAppendsTheTrace) {
  const std::string scenarioPath = TempPath("scenario_env_") + ".ini";
  const std::string tracePath = TempPath("trace_env_") + ".jsonl";
  std::remove(tracePath.c_str());
  {
    // The inner scope closes the stream, so the text is on disk before the scenario is loaded.
    std::ofstream file(scenarioPath);
    file << "[machine]\nname = from-file\nos = win7\n";
  }
  setenv("LANORIC_SCENARIO", scenarioPath.c_str(), 1);
  setenv("LANORIC_TRACE", tracePath.c_str(), 1);
  // The variables must be set before the next CurrentMachine call, which reads them while building
  // the new machine.
  sim::DiscardMachine();
  EXPECT_EQ(sim::CurrentMachine().GetScenario().name, "from-file");
  // The service name follows the scenario's system: KwNdPt60 for win7, whereas the default machine
  // is opened as KwNdPt640 elsewhere in these tests.
  EXPECT_EQ(sim::CurrentMachine().Drivers().protocolService, u"KwNdPt60");
  os::Sleep(5);
  std::vector<std::string> lines = ReadLines(tracePath);
  // The header and one sleep. The file is read while the machine is still in use, so lines must
  // reach it without waiting for the machine to be discarded.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], sim::Trace::HeaderJson());
  EXPECT_EQ(lines[1].rfind("{\"kind\":\"sleep\"", 0), 0u);
  std::remove(scenarioPath.c_str());
  std::remove(tracePath.c_str());
}

TEST_F(CurrentMachineFromEnvironment, ABadScenarioFileFallsBackToTheDefaultWithAMessage) {
  const std::string scenarioPath = TempPath("scenario_bad_") + ".ini";
  {
    std::ofstream file(scenarioPath);
    // The unknown value stands on the second line, the line number the message has to give.
    file << "[machine]\nos = win95\n";
  }
  setenv("LANORIC_SCENARIO", scenarioPath.c_str(), 1);
  sim::DiscardMachine();
  ::testing::internal::CaptureStderr();
  // This is the call that loads the file and prints the message, so it has to sit between starting
  // and ending the capture.
  const std::string name = sim::CurrentMachine().GetScenario().name;
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(name, "default");
  EXPECT_EQ(printed, "lanoric: scenario " + scenarioPath + ": line 2: unknown os \"win95\"\n");
  std::remove(scenarioPath.c_str());
}

// Needs LANORIC_SCENARIO to be unset when it starts. TearDown sees to that after the other tests
// of this fixture. The whole scenario is compared, not just its name.
TEST_F(CurrentMachineFromEnvironment, WithoutAScenarioTheDefaultMachineIsBuilt) {
  sim::DiscardMachine();
  EXPECT_EQ(sim::CurrentMachine().GetScenario(), sim::DefaultScenario());
}

}  // namespace
