// Device I/O on the simulated machine: the protocol driver's device per
// generation, driver requests and their trace, MS-DOS device names and the
// miniports' own device objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "channel/driver_contract.h"
#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/nic/device_model.h"
#include "sim/scenario.h"

namespace {

namespace dc = driver_contract;

// The sentinels are put in place before a call so that a test can tell a value the call wrote from
// one it left alone. A last error still at 0xdeadbeef, for instance, means the failing call never
// set one.
constexpr os::DWORD kSentinelError = 0xdeadbeef;
constexpr os::DWORD kSentinelCount = 0x7777;
constexpr uint8_t kSentinelByte = 0xCD;
// Requests to the protocol driver need a handle opened for both reading and writing, so this is
// the default for Open.
constexpr os::DWORD kReadWrite = os::GENERIC_READ | os::GENERIC_WRITE;

// Opens an existing device without sharing and returns whatever CreateFileW returns, so callers
// compare with INVALID_HANDLE_VALUE and not with null. The caller closes the handle.
os::HANDLE Open(const std::u16string& path, os::DWORD access = kReadWrite) {
  return os::CreateFileW(path.c_str(), access, 0, nullptr, os::OPEN_EXISTING,
                         os::FILE_ATTRIBUTE_NORMAL | os::FILE_FLAG_OVERLAPPED, nullptr);
}

// Returns exactly the units the call reports, including the zeros between and after the targets.
// On failure the count is 0, the string is empty and the last error is still there for the caller
// to read.
std::u16string QueryDos(const std::u16string& name, os::DWORD* count) {
  std::vector<os::WCHAR> buffer(256, 0xCDCD);
  *count = os::QueryDosDeviceW(name.c_str(), buffer.data(), static_cast<os::DWORD>(buffer.size()));
  // The length is passed explicitly because the answer contains zeros, and a plain pointer
  // constructor would stop at the first one.
  return std::u16string(buffer.data(), *count);
}

TEST(ProtocolDevice, OpensUnderTheNameOfTheGeneration) {
  struct Case {
    const char* release;
    const char16_t* device;
  };
  const Case cases[] = {
      {"win10", u"KwNdPt640"}, {"win10-manifest", u"KwNdPt640"}, {"win8.1", u"KwNdPt630"}, {"win8", u"KwNdPt630"},
      {"win7", u"KwNdPt60"},   {"vista", u"KwNdPt60"},           {"xp", u"KwNdPt5x"},      {"2003", u"KwNdPt5x"}};
  // Every name is tried on every release, so the test shows both that the right one opens and that
  // the other three do not.
  const char16_t* all[] = {u"KwNdPt640", u"KwNdPt630", u"KwNdPt60", u"KwNdPt5x"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    sim::Scenario scenario = sim::EmptyScenario();
    ASSERT_TRUE(sim::ApplyWindowsRelease(c.release, &scenario.os));
    sim::Machine& machine = sim::InstallMachine(scenario);
    for (const char16_t* name : all) {
      // The last error is reset for every name; otherwise a value left by the previous failed open
      // could satisfy the check.
      os::SetLastError(kSentinelError);
      os::HANDLE handle = Open(u"\\\\.\\" + std::u16string(name));
      if (std::u16string(name) == c.device) {
        ASSERT_NE(handle, os::INVALID_HANDLE_VALUE);
        EXPECT_TRUE(os::CloseHandle(handle));
      } else {
        EXPECT_EQ(handle, os::INVALID_HANDLE_VALUE);
        EXPECT_EQ(os::GetLastError(), os::ERROR_FILE_NOT_FOUND);
      }
    }
    // Neither the failed opens nor the one that was closed again may leave a handle behind.
    EXPECT_EQ(machine.OpenHandleCount(), 0u);
  }
}

TEST(ProtocolDevice, ExistsOnlyWhileItsServiceRuns) {
  sim::Scenario scenario = sim::EmptyScenario();
  // The service is installed but not running, which to someone opening the device looks the same
  // as no service at all.
  scenario.protocolDriver = sim::DriverState::Stopped;
  sim::Machine& machine = sim::InstallMachine(scenario);
  os::SetLastError(kSentinelError);
  EXPECT_EQ(Open(u"\\\\.\\KwNdPt640"), os::INVALID_HANDLE_VALUE);
  EXPECT_EQ(os::GetLastError(), os::ERROR_FILE_NOT_FOUND);
  // The running flag is changed on the live machine, with no new installation, so the open has to
  // look at the service's state at that moment.
  machine.FindService(u"KwNdPt640")->running = true;
  os::HANDLE handle = Open(u"\\\\.\\kwndpt640");  // device names ignore letter case
  ASSERT_NE(handle, os::INVALID_HANDLE_VALUE);
  EXPECT_TRUE(os::CloseHandle(handle));

  // With the driver absent altogether, the open fails with the same error as with a stopped
  // service.
  scenario.protocolDriver = sim::DriverState::Absent;
  sim::InstallMachine(scenario);
  os::SetLastError(kSentinelError);
  EXPECT_EQ(Open(u"\\\\.\\KwNdPt640"), os::INVALID_HANDLE_VALUE);
  EXPECT_EQ(os::GetLastError(), os::ERROR_FILE_NOT_FOUND);
}

TEST(ProtocolDevice, OtherPathsAreNotFound) {
  sim::Machine& machine = sim::InstallMachine(sim::DefaultScenario());
  for (const char16_t* path : {u"C:\\windows\\system32\\kernel32.dll", u"\\\\.\\NoSuchDevice", u"KwNdPt640"}) {
    os::SetLastError(kSentinelError);
    EXPECT_EQ(Open(path), os::INVALID_HANDLE_VALUE);
    EXPECT_EQ(os::GetLastError(), os::ERROR_FILE_NOT_FOUND);
  }
  // Failed opens are traced too, in call order, so index 1 is the second path of the loop; result
  // 0 marks the failure.
  auto opens = machine.Trace().OfKind("file_open");
  ASSERT_EQ(opens.size(), 3u);
  EXPECT_EQ(opens[1].text, "\\\\.\\NoSuchDevice");
  EXPECT_EQ(opens[1].result, 0u);
  EXPECT_EQ(opens[1].lastError, os::ERROR_FILE_NOT_FOUND);
}

// Holds one open handle to the protocol driver's device on the default machine for the length of a
// test. Request sends through that handle, and the tests compare what came back with what machine_
// recorded.
class DriverRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = &sim::InstallMachine(sim::DefaultScenario());
    handle_ = Open(u"\\\\.\\KwNdPt640");
    ASSERT_NE(handle_, os::INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    // A test that closes handle_ itself must set it to INVALID_HANDLE_VALUE, or it would be closed
    // a second time here.
    if (handle_ != os::INVALID_HANDLE_VALUE) os::CloseHandle(handle_);
  }

  // Empty buffers are passed as null with size 0. The out pointer itself must not be null, since
  // it is asked for its size, and that size tells the driver how much room there is. No OVERLAPPED
  // is given, so returned has to be.
  os::BOOL Request(os::DWORD code, std::vector<uint8_t> in, std::vector<uint8_t>* out, os::DWORD* returned) {
    return os::DeviceIoControl(handle_, code, in.empty() ? nullptr : in.data(), static_cast<os::DWORD>(in.size()),
                               out->empty() ? nullptr : out->data(), static_cast<os::DWORD>(out->size()), returned,
                               nullptr);
  }

  // The binding index goes into the first four bytes and the rest of the request stays zero.
  std::vector<uint8_t> BindingRequest(uint32_t index) {
    std::vector<uint8_t> request(dc::kQueryBindingInputBytes, 0);
    std::memcpy(request.data(), &index, 4);
    return request;
  }

  sim::Machine* machine_ = nullptr;
  os::HANDLE handle_ = os::INVALID_HANDLE_VALUE;
};

TEST_F(DriverRequests, EachOpenIsItsOwnDriverInstance) {
  // The handle opened in SetUp must already occupy a slot; -1 remains if no slot is in use.
  int32_t instance = -1;
  for (uint32_t i = 0; i < nic::kMaxOpenInstances; ++i) {
    if (machine_->Devices().opens[i].inUse) instance = static_cast<int32_t>(i);
  }
  ASSERT_GE(instance, 0);
  os::HANDLE second = Open(u"\\\\.\\KwNdPt640");
  ASSERT_NE(second, os::INVALID_HANDLE_VALUE);
  int inUse = 0;
  for (const nic::OpenInstance& open : machine_->Devices().opens) inUse += open.inUse ? 1 : 0;
  // Two handles to the same device take two slots, so the second open does not share the first
  // one's state.
  EXPECT_EQ(inUse, 2);
  EXPECT_TRUE(os::CloseHandle(second));
  EXPECT_TRUE(os::CloseHandle(handle_));
  // Tells TearDown that the handle is already closed.
  handle_ = os::INVALID_HANDLE_VALUE;
  for (const nic::OpenInstance& open : machine_->Devices().opens) EXPECT_FALSE(open.inUse);
}

TEST_F(DriverRequests, SuccessReturnsTheAnswerAndIsTraced) {
  std::vector<uint8_t> none;
  os::DWORD returned = kSentinelCount;
  ASSERT_TRUE(Request(dc::kIoctlWaitForBindings, {}, &none, &returned));
  // The count started at 0x7777, so the 0 was written by the call even though there was no data to
  // return.
  EXPECT_EQ(returned, 0u);

  std::vector<uint8_t> answer(dc::kQueryBindingOutputBytes, kSentinelByte);
  ASSERT_TRUE(Request(dc::kIoctlQueryBinding, BindingRequest(0), &answer, &returned));
  ASSERT_GT(returned, dc::kBindingRecordHeaderBytes);
  uint32_t nameOffset = 0;
  // The record does not have the name at a fixed place; it stores the name's offset, counted from
  // the start of the answer.
  std::memcpy(&nameOffset, answer.data() + dc::kBindingDeviceNameOffsetField, 4);
  std::u16string name;
  // The name is read as little-endian UTF-16, two bytes at a time: 5C 00 becomes one backslash.
  // The loop ends at a zero unit or at the end of the returned bytes, so it never reads the filler
  // behind them.
  for (size_t at = nameOffset; at + 1 < returned && (answer[at] | answer[at + 1]) != 0; at += 2) {
    name.push_back(answer[at] | answer[at + 1] << 8);
  }
  EXPECT_EQ(name, u"\\DEVICE\\" + machine_->GetScenario().adapters[0].guid);
  EXPECT_EQ(answer[returned], kSentinelByte);  // nothing past the answer

  auto requests = machine_->DriverRequests();
  // Opening the device in SetUp is not counted as a driver request, so just the two calls above
  // appear.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].code, dc::kIoctlWaitForBindings);
  EXPECT_TRUE(requests[0].input.empty());
  EXPECT_EQ(requests[0].result, 1u);
  EXPECT_EQ(requests[1].code, dc::kIoctlQueryBinding);
  EXPECT_EQ(requests[1].oid, 0u);  // not an OID request
  EXPECT_EQ(requests[1].input, BindingRequest(0));
  // The trace keeps the bytes that were returned, not the whole buffer the caller offered.
  EXPECT_EQ(requests[1].output, std::vector<uint8_t>(answer.begin(), answer.begin() + returned));
  EXPECT_EQ(requests[1].lastError, 0u);
}

TEST_F(DriverRequests, TheEndOfTheBindingsArrivesAsNoMoreItems) {
  std::vector<uint8_t> answer(dc::kQueryBindingOutputBytes, kSentinelByte);
  os::DWORD returned = kSentinelCount;
  os::SetLastError(kSentinelError);
  // Callers list the bindings by raising the index until this error appears. Index 5 is already
  // past the last binding of the default scenario.
  EXPECT_FALSE(Request(dc::kIoctlQueryBinding, BindingRequest(5), &answer, &returned));
  EXPECT_EQ(os::GetLastError(), os::ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(returned, 0u);
  // A failed query sets the count to 0 and leaves the caller's buffer as it was.
  EXPECT_EQ(answer, std::vector<uint8_t>(dc::kQueryBindingOutputBytes, kSentinelByte));
  const sim::TraceEvent last = machine_->DriverRequests().back();
  EXPECT_EQ(last.result, 0u);
  EXPECT_EQ(last.lastError, os::ERROR_NO_MORE_ITEMS);
  EXPECT_TRUE(last.output.empty());
}

TEST_F(DriverRequests, RefusedBeforeReachingTheDriver) {
  std::vector<uint8_t> none;
  os::DWORD returned = 0;
  struct Case {
    const char* what;
    os::HANDLE handle;
    os::DWORD* returned;
    os::DWORD error;
  };
  // Opening with no access rights succeeds; the refusal comes later, when a request is sent
  // through the handle.
  os::HANDLE unprivileged = Open(u"\\\\.\\KwNdPt640", 0);
  ASSERT_NE(unprivileged, os::INVALID_HANDLE_VALUE);
  const Case cases[] = {
      {"unknown handle", reinterpret_cast<os::HANDLE>(uintptr_t{0x42}), &returned, os::ERROR_INVALID_HANDLE},
      {"no byte count and no OVERLAPPED", handle_, nullptr, os::ERROR_INVALID_PARAMETER},
      {"opened without read and write access", unprivileged, &returned, os::ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t before = machine_->DriverRequests().size();
    os::SetLastError(kSentinelError);
    // The same request succeeds on the fixture's handle with a byte count, so each failure comes
    // from the one thing its row changes.
    EXPECT_FALSE(os::DeviceIoControl(c.handle, dc::kIoctlWaitForBindings, nullptr, 0, nullptr, 0, c.returned, nullptr));
    EXPECT_EQ(os::GetLastError(), c.error);
    // Refused requests are recorded as well, together with the error the caller saw, so the trace
    // grows by one every time.
    ASSERT_EQ(machine_->DriverRequests().size(), before + 1);
    EXPECT_EQ(machine_->DriverRequests().back().lastError, c.error);
  }
  os::CloseHandle(unprivileged);
}

TEST_F(DriverRequests, OidRequestsAreTracedWithTheirOid) {
  std::u16string name = u"\\DEVICE\\" + machine_->GetScenario().adapters[2].guid;
  // The driver gets the name as raw bytes, two for each character, without a terminating zero.
  std::vector<uint8_t> nameBytes(reinterpret_cast<const uint8_t*>(name.data()),
                                 reinterpret_cast<const uint8_t*>(name.data() + name.size()));
  std::vector<uint8_t> none;
  os::DWORD returned = 0;
  // The OID request below carries no adapter name, so the handle is first tied to adapter 2 by
  // this call.
  ASSERT_TRUE(Request(dc::kIoctlOpenAdapter, nameBytes, &none, &returned));
  // The request is 20 bytes: the OID at offset 0, the signature at offset 8, and zeros everywhere
  // else.
  std::vector<uint8_t> request(8 + 4 + 8, 0);
  uint32_t oid = dc::kOidDiagEnableUsb;
  uint32_t signature = dc::kDefaultDiagEnableSignature;
  std::memcpy(request.data(), &oid, 4);
  std::memcpy(request.data() + 8, &signature, 4);
  std::vector<uint8_t> reply(request.size(), 0);
  EXPECT_TRUE(Request(dc::kIoctlQueryOid, request, &reply, &returned));
  const sim::TraceEvent last = machine_->DriverRequests().back();
  EXPECT_EQ(last.code, dc::kIoctlQueryOid);
  EXPECT_EQ(last.oid, dc::kOidDiagEnableUsb);
  EXPECT_EQ(last.input, request);
  // As with the other requests, the traced output is as long as the count reported to the caller.
  EXPECT_EQ(last.output.size(), returned);
}

// Prepares the names for adapter 1 but defines nothing, so a test that wants the adapter's GUID as
// a DOS name has to call DefineDosDeviceW itself.
class MsDosDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = &sim::InstallMachine(sim::DefaultScenario());
    guid_ = machine_->GetScenario().adapters[1].guid;
    target_ = u"\\Device\\" + guid_;
  }
  sim::Machine* machine_ = nullptr;
  std::u16string guid_;
  std::u16string target_;
};

TEST_F(MsDosDevices, DefineQueryAndRemove) {
  os::DWORD count = kSentinelCount;
  os::SetLastError(kSentinelError);
  // An adapter has no DOS name until someone defines one, so the first lookup finds nothing.
  EXPECT_EQ(QueryDos(guid_, &count), u"");
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(os::GetLastError(), os::ERROR_FILE_NOT_FOUND);

  ASSERT_TRUE(os::DefineDosDeviceW(os::DDD_RAW_TARGET_PATH, guid_.c_str(), target_.c_str()));
  // The target, its terminator and the list's closing zero.
  std::u16string answer = QueryDos(guid_, &count);
  EXPECT_EQ(count, target_.size() + 2);
  EXPECT_EQ(answer, target_ + u'\0' + u'\0');

  // A buffer one unit short.
  std::vector<os::WCHAR> small(target_.size() + 1, 0xCDCD);
  os::SetLastError(kSentinelError);
  EXPECT_EQ(os::QueryDosDeviceW(guid_.c_str(), small.data(), static_cast<os::DWORD>(small.size())), 0u);
  EXPECT_EQ(os::GetLastError(), os::ERROR_INSUFFICIENT_BUFFER);

  // With the exact-match flag a definition goes only if its whole target agrees. The attempt with
  // another target therefore fails and leaves the definition in place for the next call to remove.
  const os::DWORD remove = os::DDD_RAW_TARGET_PATH | os::DDD_REMOVE_DEFINITION | os::DDD_EXACT_MATCH_ON_REMOVE;
  os::SetLastError(kSentinelError);
  EXPECT_FALSE(os::DefineDosDeviceW(remove, guid_.c_str(), u"\\Device\\Other"));
  EXPECT_EQ(os::GetLastError(), os::ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(os::DefineDosDeviceW(remove, guid_.c_str(), target_.c_str()));
  os::SetLastError(kSentinelError);
  QueryDos(guid_, &count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(os::GetLastError(), os::ERROR_FILE_NOT_FOUND);

  auto events = machine_->Trace().OfKind("dos_device");
  // Definitions and removals are traced, queries are not. The three events are the definition, the
  // removal that failed (result 0) and the one that worked (result 1).
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].text,
            "define " + std::string(guid_.begin(), guid_.end()) + " -> " + std::string(target_.begin(), target_.end()));
  EXPECT_EQ(events[1].result, 0u);
  EXPECT_EQ(events[2].result, 1u);
}

TEST_F(MsDosDevices, DefinitionsStackNewestFirst) {
  ASSERT_TRUE(os::DefineDosDeviceW(os::DDD_RAW_TARGET_PATH, u"LANTEST", u"\\Device\\First"));
  ASSERT_TRUE(os::DefineDosDeviceW(os::DDD_RAW_TARGET_PATH, u"lantest", u"\\Device\\Second"));
  os::DWORD count = 0;
  // The different spellings are one name, and its targets are listed newest first. The length is
  // 14 + 1 for the second target, 13 + 1 for the first and 1 for the closing zero, 30 in all; it
  // must be given because the literal contains zeros.
  EXPECT_EQ(QueryDos(u"LanTest", &count), std::u16string(u"\\Device\\Second\0\\Device\\First\0\0", 30));
  // Without a target the newest definition goes.
  ASSERT_TRUE(os::DefineDosDeviceW(os::DDD_REMOVE_DEFINITION, u"LANTEST", nullptr));
  // The older definition shows again once the newer one is gone: 13 characters and two zeros make
  // 15.
  EXPECT_EQ(QueryDos(u"LANTEST", &count), std::u16string(u"\\Device\\First\0\0", 15));
  // A target that is not raw is a DOS path.
  ASSERT_TRUE(os::DefineDosDeviceW(0, u"Q:", u"C:\\work"));
  EXPECT_EQ(QueryDos(u"Q:", &count), std::u16string(u"\\??\\C:\\work\0\0", 13));
}

TEST_F(MsDosDevices, ListingEveryNameIncludesTheProtocolDriver) {
  ASSERT_TRUE(os::DefineDosDeviceW(os::DDD_RAW_TARGET_PATH, guid_.c_str(), target_.c_str()));
  std::vector<os::WCHAR> buffer(1024);
  // A null name asks for the list of all defined names instead of the targets of one.
  os::DWORD count = os::QueryDosDeviceW(nullptr, buffer.data(), static_cast<os::DWORD>(buffer.size()));
  ASSERT_GT(count, 0u);
  std::vector<std::u16string> names;
  // The names follow one another, each with its own zero, and an empty name ends the list.
  // Stepping by the length plus one lands on the start of the next name.
  for (size_t at = 0; at < count && buffer[at] != 0;) {
    std::u16string name(buffer.data() + at);
    at += name.size() + 1;
    names.push_back(name);
  }
  EXPECT_EQ(buffer[count - 1], 0);
  // This name was not defined by the test, so the machine itself supplies it, as it does the
  // protocol driver's.
  EXPECT_NE(std::find(names.begin(), names.end(), u"C:"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), guid_), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), u"KwNdPt640"), names.end());
  os::DWORD single = 0;
  // The driver's name has 17 characters in its target, and with two zeros that makes 19.
  EXPECT_EQ(QueryDos(u"KwNdPt640", &single), std::u16string(u"\\Device\\KwNdPt640\0\0", 19));
}

TEST_F(MsDosDevices, MiniportDeviceOpensThroughItsName) {
  os::SetLastError(kSentinelError);
  // The adapter is present and running, but without a DOS name there is no path that leads to its
  // device.
  EXPECT_EQ(Open(u"\\\\.\\" + guid_, 0), os::INVALID_HANDLE_VALUE);
  EXPECT_EQ(os::GetLastError(), os::ERROR_FILE_NOT_FOUND);

  ASSERT_TRUE(os::DefineDosDeviceW(os::DDD_RAW_TARGET_PATH, guid_.c_str(), target_.c_str()));
  os::HANDLE device =
      os::CreateFileW((u"\\\\.\\" + guid_).c_str(), 0, os::FILE_SHARE_READ, nullptr, os::OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(device, os::INVALID_HANDLE_VALUE);
  uint32_t oid = dc::OID_802_3_CURRENT_ADDRESS;
  // The buffer is larger than an address, so the byte after the sixth can show that nothing more
  // was written.
  std::vector<uint8_t> answer(16, kSentinelByte);
  os::DWORD returned = 0;
  ASSERT_TRUE(os::DeviceIoControl(device, dc::kIoctlNdisQueryGlobalStats, &oid, 4, answer.data(),
                                  static_cast<os::DWORD>(answer.size()), &returned, nullptr));
  // The input is just the four-byte OID, and the answer is the bare six-byte address with no
  // header in front.
  ASSERT_EQ(returned, 6u);
  EXPECT_TRUE(std::equal(answer.begin(), answer.begin() + 6, machine_->GetScenario().adapters[1].mac.begin()));
  EXPECT_EQ(answer[6], kSentinelByte);
  const sim::TraceEvent last = machine_->DriverRequests().back();
  EXPECT_EQ(last.code, dc::kIoctlNdisQueryGlobalStats);
  EXPECT_EQ(last.oid, dc::OID_802_3_CURRENT_ADDRESS);

  // Only the global-statistics query reaches a miniport's own device; the
  // protocol driver's codes need read and write access besides.
  constexpr os::DWORD kOtherNdisCode = 0x170006;
  os::SetLastError(kSentinelError);
  // This code passes the access check, and the miniport's device then turns it down as unknown.
  EXPECT_FALSE(os::DeviceIoControl(device, kOtherNdisCode, &oid, 4, answer.data(), 16, &returned, nullptr));
  EXPECT_EQ(os::GetLastError(), 1u);  // ERROR_INVALID_FUNCTION
  os::SetLastError(kSentinelError);
  // The handle was opened with access 0, and that is checked before the question whether this
  // device knows the code. The error is therefore a different one from the call above.
  EXPECT_FALSE(os::DeviceIoControl(device, dc::kIoctlQueryOid, &oid, 4, answer.data(), 16, &returned, nullptr));
  EXPECT_EQ(os::GetLastError(), os::ERROR_ACCESS_DENIED);
  EXPECT_TRUE(os::CloseHandle(device));
}

TEST_F(MsDosDevices, AnAbsentCardHasNoDevice) {
  ASSERT_TRUE(os::DefineDosDeviceW(os::DDD_RAW_TARGET_PATH, guid_.c_str(), target_.c_str()));
  os::HANDLE device = Open(u"\\\\.\\" + guid_, 0);
  ASSERT_NE(device, os::INVALID_HANDLE_VALUE);
  // The card goes away after the handle was opened and while its DOS name is still defined, so the
  // checks below cover both a new open and the old handle.
  machine_->SetAdapterPresent(1, false);
  os::SetLastError(kSentinelError);
  // The name still resolves to the adapter's target, but there is no device behind it any more.
  EXPECT_EQ(Open(u"\\\\.\\" + guid_, 0), os::INVALID_HANDLE_VALUE);
  EXPECT_EQ(os::GetLastError(), os::ERROR_FILE_NOT_FOUND);
  // The handle already open reaches a card that no longer answers.
  uint32_t oid = dc::OID_802_3_CURRENT_ADDRESS;
  std::vector<uint8_t> answer(16);
  os::DWORD returned = 0;
  os::SetLastError(kSentinelError);
  EXPECT_FALSE(
      os::DeviceIoControl(device, dc::kIoctlNdisQueryGlobalStats, &oid, 4, answer.data(), 16, &returned, nullptr));
  EXPECT_EQ(os::GetLastError(), nic::kErrorDeviceNotConnected);
  os::CloseHandle(device);
  machine_->SetAdapterPresent(1, true);
  // The DOS name outlived the card's absence, so the device opens again without a new definition.
  device = Open(u"\\\\.\\" + guid_, 0);
  EXPECT_NE(device, os::INVALID_HANDLE_VALUE);
  os::CloseHandle(device);
}

TEST(DeviceHandles, ClosingThePseudoHandleAndUnknownHandles) {
  sim::InstallMachine(sim::EmptyScenario());
  // INVALID_HANDLE_VALUE has the same value as the pseudo-handle for the current process, and
  // closing that succeeds without doing anything. A null handle is simply unknown and fails.
  EXPECT_TRUE(os::CloseHandle(os::INVALID_HANDLE_VALUE));
  os::SetLastError(kSentinelError);
  EXPECT_FALSE(os::CloseHandle(nullptr));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_HANDLE);
}

}  // namespace
