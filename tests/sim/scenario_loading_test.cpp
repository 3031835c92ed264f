// Scenario files that cannot be read (directories, devices, FIFOs, oversized
// files) and how the library's own loading reports them; the faults of a
// scenario on the machine built from it; the installer's keys on the
// built-in machine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/scenario.h"
#include "support/machine_fixture.h"

namespace {

namespace fs = std::filesystem;

// The device of the KwNdPt640 driver. The scenarios opened through it name no os, so they depend
// on the default system using that driver generation; a change of default would make OpenBound
// fail.
constexpr char16_t kProtocolDevice[] = u"\\\\.\\KwNdPt640";

// Gives a test its own directory for scenario files and undoes the process-wide state it touches:
// the two environment variables and the current machine.
class ScenarioFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep parallel runs apart. A later process can get the
    // same id, so anything left under that name is removed before the directory is made.
    directory_ = fs::path(::testing::TempDir()) / ("scenario_files_" + std::to_string(::getpid()) + "_" +
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(directory_);
    fs::create_directories(directory_);
  }
  void TearDown() override {
    // The variables belong to the whole process, so they are cleared before the machine is
    // discarded: the next machine built on demand then does not pick up this test's file. The
    // directory goes last, after the machine that may be tracing into it.
    unsetenv("LANORIC_SCENARIO");
    unsetenv("LANORIC_TRACE");
    sim::DiscardMachine();
    fs::remove_all(directory_);
  }

  std::string Write(const std::string& name, const std::string& text) {
    const fs::path path = directory_ / name;
    // Binary mode keeps the size on disk equal to the text's size, which the test at the exact
    // limit needs. The stream closes when the function returns, so the content is complete before
    // the caller loads the path.
    std::ofstream file(path, std::ios::binary);
    file << text;
    return path.string();
  }

  // Loads on another thread, so that a load that blocks fails the test
  // instead of hanging it.
  struct Outcome {
    // False when the load was still running at the time limit, even though it was released and
    // ended afterwards.
    bool finished = false;
    bool loaded = false;
    std::string error;
  };
  Outcome LoadWithin(const std::string& path, std::chrono::seconds limit) {
    // The worker writes its result here. The scenario is captured by reference and lives on this
    // function's stack, so the function must not return while the worker runs; both ways out of
    // the wait below see to that.
    auto task = std::make_shared<Outcome>();
    sim::Scenario scenario;
    // A marker: a refused load must leave the caller's scenario as it was.
    scenario.name = "untouched";
    auto future = std::async(std::launch::async, [task, path, &scenario] {
      task->loaded = sim::LoadScenarioFile(path, &scenario, &task->error);
    });
    Outcome outcome;
    outcome.finished = future.wait_for(limit) == std::future_status::ready;
    if (!outcome.finished) {
      // Release a reader stuck on a FIFO so that the thread can end.
      int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      // Opening a FIFO for reading blocks until a writer appears. This brief writer lets the open
      // finish, and closing it gives the reader an end of file. O_NONBLOCK keeps this side from
      // blocking in turn if there is no reader.
      if (writer >= 0) ::close(writer);
      future.wait();
    }
    // Read after the future is ready in either case, so the worker's writes are finished and
    // visible here.
    outcome.loaded = task->loaded;
    outcome.error = task->error;
    // After a refusal this compares with the marker. After a successful load it compares the name
    // with itself and so checks nothing.
    EXPECT_EQ(scenario.name, outcome.loaded ? scenario.name : "untouched");
    return outcome;
  }

  fs::path directory_;
};

TEST_F(ScenarioFileTest, WhatIsNotARegularFileOfASaneSizeIsRefusedAtOnce) {
  // Nobody opens this FIFO for writing, so a loader that simply opened it would wait until
  // LoadWithin releases it.
  const std::string fifo = (directory_ / "pipe.ini").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  std::error_code ignored;
  fs::create_directory_symlink(directory_, directory_ / "link-to-dir.ini", ignored);
  // The text is one comment line, harmless to the parser, so size is the reason it is refused: two
  // bytes, the limit and a newline make it three bytes too long.
  const std::string oversize = Write("big.ini", "# " + std::string(sim::kMaxScenarioFileBytes, 'x') + "\n");
  struct Case {
    std::string path;
    const char* error;
  };
  // The devices fail in opposite ways if merely read: /dev/zero has no end, and /dev/null looks
  // like an empty file. The link shows that the check follows symbolic links to their target.
  const Case cases[] = {
      {directory_.string(), "is a directory"},
      {(directory_ / "link-to-dir.ini").string(), "is a directory"},
      {fifo, "is not a regular file"},
      {"/dev/zero", "is not a regular file"},
      {"/dev/null", "is not a regular file"},
      {oversize, "is larger than 1048576 bytes"},
      {(directory_ / "missing.ini").string(), "cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Outcome outcome = LoadWithin(c.path, std::chrono::seconds(10));
    EXPECT_TRUE(outcome.finished) << "the load blocked";
    EXPECT_FALSE(outcome.loaded);
    EXPECT_EQ(outcome.error, c.error);
  }
}

TEST_F(ScenarioFileTest, AFileOfExactlyTheLimitIsRead) {
  std::string text = "[machine]\nname = at-the-limit\n#";
  // The text so far ends in an open comment, which the padding continues. It is 31 bytes, so
  // 1048576 - 31 - 1 bytes of padding and the newline fill the limit exactly.
  text += std::string(sim::kMaxScenarioFileBytes - text.size() - 1, 'x') + "\n";
  ASSERT_EQ(text.size(), sim::kMaxScenarioFileBytes);
  sim::Scenario scenario;
  std::string error;
  ASSERT_TRUE(sim::LoadScenarioFile(Write("limit.ini", text), &scenario, &error)) << error;
  EXPECT_EQ(scenario.name, "at-the-limit");
}

TEST_F(ScenarioFileTest, AParseErrorKeepsItsLine) {
  sim::Scenario scenario;
  std::string error;
  EXPECT_FALSE(
      sim::LoadScenarioFile(Write("bad.ini", "[fault]\noperation = Frobnicate\nerror = 5\n"), &scenario, &error));
  // The message comes through file loading with its line number and without the path, which the
  // library's own loading adds in the next test.
  EXPECT_EQ(error, "line 2: unknown operation Frobnicate");
}

TEST_F(ScenarioFileTest, TheLibrarysOwnLoadingReportsABadFileAndRunsOnTheBuiltInMachine) {
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {directory_.string(), "is a directory"},
      {"/dev/zero", "is not a regular file"},
      {Write("bad.ini", "[machine]\nos = win95\n"), "line 2: unknown os \"win95\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The variable has to be set before the old machine is discarded and the next one asked for,
    // because CurrentMachine reads it when it builds a machine. The standard error capture
    // encloses that call for the same reason: the message is printed during the build.
    setenv("LANORIC_SCENARIO", c.path.c_str(), 1);
    sim::DiscardMachine();
    ::testing::internal::CaptureStderr();
    sim::Machine& machine = sim::CurrentMachine();
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // The whole scenario is compared, so nothing of the bad file may have been taken over.
    EXPECT_EQ(machine.GetScenario(), sim::DefaultScenario());
    EXPECT_EQ(printed, "lanoric: scenario " + c.path + ": " + c.error + "\n");
    std::vector<sim::TraceEvent> events = machine.Trace().OfKind("scenario_error");
    // One event per machine: discarding the machine in each round also starts a new trace. The
    // path and the reason are kept in separate fields, unlike in the printed line.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, c.path);
    EXPECT_EQ(events[0].detail, c.error);
    EXPECT_EQ(events[0].result, 0u);
  }
}

TEST_F(ScenarioFileTest, TheScenarioErrorAlsoReachesTheTraceFile) {
  const std::string tracePath = (directory_ / "trace.jsonl").string();
  // The directory itself serves as the unreadable scenario, which gives the fixed reason looked
  // for at the end.
  setenv("LANORIC_SCENARIO", directory_.string().c_str(), 1);
  setenv("LANORIC_TRACE", tracePath.c_str(), 1);
  sim::DiscardMachine();
  ::testing::internal::CaptureStderr();
  sim::CurrentMachine();
  ::testing::internal::GetCapturedStderr();
  // The file is read while the machine still exists, so the event must have been written out
  // already and not be waiting for the machine's end. The header is the first line and the
  // scenario error the first event after it.
  std::ifstream file(tracePath);
  std::string header, event;
  ASSERT_TRUE(std::getline(file, header));
  ASSERT_TRUE(std::getline(file, event));
  EXPECT_EQ(header, sim::Trace::HeaderJson());
  EXPECT_EQ(event.rfind("{\"kind\":\"scenario_error\"", 0), 0u) << event;
  EXPECT_NE(event.find("\"detail\":\"is a directory\""), std::string::npos) << event;
}

TEST_F(ScenarioFileTest, AGoodFileLeavesNoScenarioError) {
  // setenv copies the value, so the temporary string may go away after this statement.
  setenv("LANORIC_SCENARIO", Write("good.ini", "[machine]\nname = good\n").c_str(), 1);
  sim::DiscardMachine();
  EXPECT_EQ(sim::CurrentMachine().GetScenario().name, "good");
  EXPECT_TRUE(sim::CurrentMachine().Trace().OfKind("scenario_error").empty());
}

// ------------------------------------------------ faults on the machine

sim::Machine& InstallParsed(const std::string& text) {
  sim::Scenario scenario;
  std::string error;
  // A parse error is recorded but does not stop the test, since this function has to return a
  // machine.
  EXPECT_TRUE(sim::ParseScenario(text, &scenario, &error)) << error;
  return sim::InstallMachine(scenario);
}

os::LSTATUS OpenSoftware() {
  os::HKEY key = nullptr;
  os::LSTATUS status = os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, os::KEY_READ, &key);
  // Closing the key keeps the handle count at 0 between calls, which the test below checks after
  // struck and unstruck calls alike.
  if (status == os::ERROR_SUCCESS) os::RegCloseKey(key);
  return status;
}

TEST(ScenarioFaultsOnTheMachine, OperationFaultsStrikeTheNamedCallsCountedFromTheStart) {
  struct Case {
    const char* fault;
    std::vector<os::LSTATUS> results;
  };
  const os::LSTATUS ok = os::ERROR_SUCCESS;
  const os::LSTATUS denied = os::ERROR_ACCESS_DENIED;
  // With neither key the fault strikes the first call alone, as call = 1 would. call strikes a
  // single call, while from_call = 3 lets two through and strikes the rest.
  const Case cases[] = {
      {"call = 2\n", {ok, denied, ok, ok}},
      {"", {denied, ok, ok, ok}},
      {"from_call = 3\n", {ok, ok, denied, denied}},
      {"from_call = 1\n", {denied, denied, denied, denied}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // error = 5 is ERROR_ACCESS_DENIED. A new machine for each case restarts the count of calls,
    // without which the second case would begin at call 5.
    sim::Machine& machine = InstallParsed(std::string("[fault]\noperation = RegOpenKeyExW\nerror = 5\n") + c.fault);
    std::vector<os::LSTATUS> results;
    for (size_t i = 0; i < c.results.size(); ++i) results.push_back(OpenSoftware());
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(machine.OpenHandleCount(), 0u);
  }
  // A plain TEST has no fixture to do this, and the last machine still carries its fault.
  sim::DiscardMachine();
}

class ScenarioDriverFaults : public ::testing::Test {
 protected:
  void TearDown() override { sim::DiscardMachine(); }

  // Opens the protocol device bound to the first adapter.
  os::HANDLE OpenBound(sim::Machine& machine) {
    os::HANDLE handle = os::CreateFileW(kProtocolDevice, os::GENERIC_READ | os::GENERIC_WRITE, 0, nullptr,
                                        os::OPEN_EXISTING, os::FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(handle, os::INVALID_HANDLE_VALUE);
    // Guards the index below: a scenario that failed to parse may have no adapters. The handle is
    // still returned, not bound to an adapter.
    if (machine.GetScenario().adapters.empty()) {
      ADD_FAILURE() << "the scenario has no adapter";
      return handle;
    }
    std::u16string name = u"\\DEVICE\\" + machine.GetScenario().adapters[0].guid;
    os::DWORD returned = 0;
    // The name goes over as UTF-16 without a terminator, its length in bytes: two per unit.
    EXPECT_TRUE(os::DeviceIoControl(handle, driver_contract::kIoctlOpenAdapter, name.data(),
                                    static_cast<os::DWORD>(name.size() * 2), nullptr, 0, &returned, nullptr));
    return handle;
  }

  // Queries OID_802_3_CURRENT_ADDRESS (Vista form): the error (0 on
  // success) and the six address bytes.
  std::pair<os::DWORD, std::vector<uint8_t>> QueryAddress(os::HANDLE handle, uint32_t oid) {
    // Eight bytes for the OID and the port number, six for the address and eight to spare. The
    // answer is therefore shorter than the buffer: 14 of 22 bytes.
    std::vector<uint8_t> request(8 + 6 + 8, 0);
    std::memcpy(request.data(), &oid, 4);
    std::vector<uint8_t> reply(request.size(), 0);
    os::DWORD returned = 0;
    // Clears an error left by an earlier call, so that the code returned on failure belongs to
    // this request.
    os::SetLastError(0);
    const bool ok = os::DeviceIoControl(handle, driver_contract::kIoctlQueryOid, request.data(),
                                        static_cast<os::DWORD>(request.size()), reply.data(),
                                        static_cast<os::DWORD>(reply.size()), &returned, nullptr);
    if (!ok) return {os::GetLastError(), {}};
    return {0, std::vector<uint8_t>(reply.begin() + 8, reply.begin() + 14)};
  }

  std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
  }
};

TEST_F(ScenarioDriverFaults, ARequestFaultFailsOnlyItsCodeAndOid) {
  // from_call = 2 counts matching requests alone. Opening and binding also send a request, yet the
  // first address query still passes and the second is the first one struck.
  sim::Machine& machine =
      InstallParsed("[adapter]\nchip = rev-a\n[fault]\nioctl = " + Hex(driver_contract::kIoctlQueryOid) +
                    "\noid = " + Hex(driver_contract::OID_802_3_CURRENT_ADDRESS) + "\nfrom_call = 2\nerror = 1117\n");
  os::HANDLE handle = OpenBound(machine);
  // The text gives no address, so the expected one is taken from the scenario the machine holds.
  const std::vector<uint8_t> mac(machine.GetScenario().adapters[0].mac.begin(),
                                 machine.GetScenario().adapters[0].mac.end());
  EXPECT_EQ(QueryAddress(handle, driver_contract::OID_802_3_CURRENT_ADDRESS), std::make_pair(os::DWORD{0}, mac));
  EXPECT_EQ(QueryAddress(handle, driver_contract::OID_802_3_CURRENT_ADDRESS).first, 1117u);
  EXPECT_EQ(QueryAddress(handle, driver_contract::OID_802_3_CURRENT_ADDRESS).first, 1117u);
  // Another OID on the same control code is not struck.
  EXPECT_NE(QueryAddress(handle, driver_contract::OID_GEN_HARDWARE_STATUS).first, 1117u);
  os::CloseHandle(handle);
}

TEST_F(ScenarioDriverFaults, ACorruptionOverwritesTheAnswersItNames) {
  struct Case {
    const char* when;
    std::vector<bool> corrupted;  // of three queries in a row
  };
  // The fault names neither a control code nor an error, so a struck query still succeeds and
  // differs just in its bytes.
  const Case cases[] = {{"call = 1", {true, false, false}}, {"from_call = 2", {false, true, true}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    // The bytes run past the answer: only the two that fall inside it land.
    sim::Machine& machine =
        InstallParsed("[adapter]\nchip = rev-a\n[fault]\noid = " + Hex(driver_contract::OID_802_3_CURRENT_ADDRESS) +
                      "\n" + c.when + "\ncorrupt_offset = 12\ncorrupt_bytes = aa bb cc dd ee ff 11 22 33\n");
    os::HANDLE handle = OpenBound(machine);
    const std::vector<uint8_t> original(machine.GetScenario().adapters[0].mac.begin(),
                                        machine.GetScenario().adapters[0].mac.end());
    std::vector<uint8_t> corrupt = original;
    // Offset 12 counts from the start of the answer, where the address begins at 8, so the first
    // corrupt byte is address byte 4 and the second byte 5. The answer ends at 14, and the other
    // seven are dropped.
    corrupt[4] = 0xAA;
    corrupt[5] = 0xBB;
    for (size_t i = 0; i < c.corrupted.size(); ++i) {
      SCOPED_TRACE(i);
      auto [error, address] = QueryAddress(handle, driver_contract::OID_802_3_CURRENT_ADDRESS);
      EXPECT_EQ(error, 0u);
      EXPECT_EQ(address, c.corrupted[i] ? corrupt : original);
      // The answer keeps its length: OID, port and the six address bytes.
      EXPECT_EQ(machine.DriverRequests().back().output.size(), 14u);
    }
    os::CloseHandle(handle);
  }
}

// --------------------------------------- the installer's keys on the machine

using testing_support::MachineTest;

// Low byte first, with a two-byte terminator: "XP" becomes 58 00 50 00 00 00.
std::vector<uint8_t> Utf16Text(std::u16string_view text) {
  std::vector<uint8_t> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

// Marks count every event since the trace was cleared, so the requests after
// a mark are found even once the ring has dropped older events.
TEST_F(MachineTest, TraceMarksSurviveTheRingDroppingItsOldestEvents) {
  Install(sim::DefaultScenario());
  // Six events do not fit in a ring of four. A mark taken from the ring's present size would stay
  // at 4 and miss the request made after it.
  machine().Trace().SetCapacity(4);
  for (int i = 0; i < 6; ++i) os::Sleep(1);  // the ring is full and has dropped older events
  ASSERT_GT(machine().Trace().Dropped(), 0u);
  const size_t mark = TraceMark();
  ASSERT_EQ(API_Open(), 1);
  std::vector<sim::TraceEvent> requests = RequestsSince(mark);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].code, driver_contract::kIoctlWaitForBindings);
  EXPECT_EQ(API_Close(), 1);
}

TEST_F(MachineTest, TheOsVersionValueWorksOnTheBuiltInMachine) {
  Install(sim::DefaultScenario());
  EXPECT_NE(machine().Registry().Find(u"SOFTWARE\\WOW6432Node\\Norvane"), nullptr);
  EXPECT_EQ(machine().Registry().Find(u"SOFTWARE\\Norvane"), nullptr);  // the 32-bit view only
  std::vector<uint8_t> text = Utf16Text(u"Windows 10 Pro");
  // The size is in bytes with the terminator: 14 characters make 30.
  uint32_t size = static_cast<uint32_t>(text.size());
  std::vector<uint8_t> out(64, 0xCC);
  uint32_t outSize = static_cast<uint32_t>(out.size());
  EXPECT_EQ(API_GetOSVersion(out.data(), &outSize), 2);  // never written
  ASSERT_EQ(API_SetOSVersion(text.data(), &size), 1);
  ASSERT_EQ(API_GetOSVersion(out.data(), &outSize), 1);
  // Compares the 30 bytes that were set; the rest of the 64-byte buffer is not looked at.
  EXPECT_TRUE(std::equal(text.begin(), text.end(), out.begin()));
  EXPECT_TRUE(machine().MessageBoxes().empty());
}

TEST_F(MachineTest, AScenarioThatLeavesTheInstallersKeysOutCannotKeepTheOsVersion) {
  sim::Scenario scenario;
  std::string error;
  ASSERT_TRUE(sim::ParseScenario("[machine]\ninstaller_keys = no\n[adapter]\nchip = rev-a\n", &scenario, &error))
      << error;
  Install(scenario);
  EXPECT_EQ(machine().Registry().Find(u"SOFTWARE\\WOW6432Node\\Norvane"), nullptr);
  std::vector<uint8_t> text = Utf16Text(u"XP");
  uint32_t size = static_cast<uint32_t>(text.size());
  // The call fails, and the lookup after it shows that it did not create the missing key on the
  // way.
  EXPECT_EQ(API_SetOSVersion(text.data(), &size), 0);
  EXPECT_EQ(machine().Registry().Find(u"SOFTWARE\\WOW6432Node\\Norvane"), nullptr);
}

}  // namespace
