// Frame reads and writes on the simulated protocol device: how waits run the
// virtual clock, what closing, cancelling and removing a card do to pending
// requests, the driver's limits, and the device model's side of it (queues,
// counters, frame lengths).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "channel/driver_contract.h"
#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/nic/device_model.h"
#include "sim/scenario.h"

namespace {

namespace dc = driver_contract;

// Exercises frame input and output on the protocol device, first through os:: calls on a machine
// with two cards and at the end directly on a device model. A typical test opens and binds a
// handle, starts a read that pends, delivers a frame or disturbs the request, and then checks the
// event, the status record and the buffer. Frames carry a due time, and waiting moves the virtual
// clock forward to it. Handles and reads stay registered in the fixture, which closes the handles
// before it frees the buffers their reads point to. Sentinel values mark what a call has left
// alone.
constexpr os::DWORD kSentinelError = 0xdeadbeef;
constexpr os::DWORD kSentinelCount = 0x7777;
constexpr uint8_t kSentinelByte = 0xCD;
// Equal to the longest frame the device accepts, so a full-size read can hold any frame without
// cutting it.
constexpr os::DWORD kReadBufferBytes = 1514;
constexpr os::DWORD kErrorWaitNeverSatisfied = 1131;  // ERROR_POSSIBLE_DEADLOCK
constexpr os::DWORD kErrorInvalidFunction = 1;
constexpr uint32_t kAdapterA = 0;
constexpr uint32_t kAdapterB = 1;
// The default destination of Frame and the address of both cards, so a test can tell the cards
// apart only by where a frame was delivered.
constexpr uint8_t kOwnMac[6] = {0x00, 0xE0, 0x4C, 0x68, 0x00, 0x01};

// A frame of `length` bytes to `destination`, its payload numbered from
// `seed`.
std::vector<uint8_t> Frame(uint8_t seed, size_t length = 64, std::vector<uint8_t> destination = {}) {
  std::vector<uint8_t> frame(length);
  // The numbering wraps at 256, so a frame of 1514 bytes is fine. Different seeds give different
  // payloads, which is how tests recognise a frame.
  for (size_t i = 0; i < length; ++i) frame[i] = static_cast<uint8_t>(seed + i);
  if (destination.empty()) destination.assign(kOwnMac, kOwnMac + 6);
  // The address replaces the first bytes, and the numbering goes on at seed + 6 behind it. The
  // length check keeps frames shorter than an address, including empty ones, within bounds.
  for (size_t i = 0; i < destination.size() && i < length; ++i) frame[i] = destination[i];
  return frame;
}

// Internal is wider than the 32-bit status it carries, so it is narrowed before being compared
// with the STATUS_ values.
uint32_t StatusOf(const os::OVERLAPPED& overlapped) { return static_cast<uint32_t>(overlapped.Internal); }

// One read in flight: its record, event and buffer.
struct Read {
  // The pending request refers to this record and to the buffer, so neither may move or be freed
  // before the read completes.
  os::OVERLAPPED overlapped{};
  os::HANDLE event = nullptr;
  std::vector<uint8_t> buffer;
};

// Owns the handles and reads of a test and provides short forms for opening, binding, reading and
// polling. The order of release in TearDown is what keeps buffers alive for as long as a request
// can write to them.
class OverlappedIo : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Scenario scenario = sim::EmptyScenario();
    // The order of this list fixes the indexes: rev-a becomes kAdapterA and rev-b becomes
    // kAdapterB.
    for (const char* chip : {"rev-a", "rev-b"}) {
      sim::AdapterSpec adapter;
      adapter.chip = chip;
      // Both cards answer to the address the test frames are sent to.
      adapter.mac = {0x00, 0xE0, 0x4C, 0x68, 0x00, 0x01};
      scenario.adapters.push_back(adapter);
    }
    machine_ = &sim::InstallMachine(scenario);
  }

  void TearDown() override {
    // Handles first: closing one completes its pending reads into buffers
    // and events that are still there.
    for (os::HANDLE handle : handles_) os::CloseHandle(handle);
    for (auto& read : reads_) os::CloseHandle(read->event);
    // Emptying both lists lets a test run TearDown and SetUp itself between cases, without the
    // final TearDown closing the same handles twice.
    handles_.clear();
    reads_.clear();
  }

  sim::Machine& machine() { return *machine_; }
  nic::DeviceModel& model() { return machine_->Devices(); }
  uint64_t Now() { return machine_->Clock().NowMs(); }

  // A handle on the protocol device, bound to `adapter` unless that is -1.
  os::HANDLE OpenProtocol(int adapter, bool overlappedIo = true) {
    // The device name depends on the system in the scenario, so it is taken from the machine
    // rather than written out.
    const std::u16string path = u"\\\\.\\" + machine_->Drivers().protocolService;
    os::HANDLE handle = os::CreateFileW(path.c_str(), os::GENERIC_READ | os::GENERIC_WRITE, 0, nullptr,
                                        os::OPEN_EXISTING,
                                        os::FILE_ATTRIBUTE_NORMAL | (overlappedIo ? os::FILE_FLAG_OVERLAPPED : 0),
                                        nullptr);
    EXPECT_NE(handle, os::INVALID_HANDLE_VALUE);
    // Registered so that TearDown closes it; a test that wants it closed earlier must use Close.
    handles_.push_back(handle);
    if (adapter >= 0) Bind(handle, adapter);
    return handle;
  }

  // Sends the name as unterminated UTF-16 with its length in bytes. It may be called on a handle
  // that is already bound, which moves it to the other card.
  void Bind(os::HANDLE handle, int adapter) {
    std::u16string name = u"\\DEVICE\\" + machine_->GetScenario().adapters[adapter].guid;
    os::DWORD returned = 0;
    EXPECT_TRUE(os::DeviceIoControl(handle, dc::kIoctlOpenAdapter, name.data(),
                                    static_cast<os::DWORD>(name.size() * 2), nullptr, 0, &returned, nullptr));
  }

  // Closes a handle the test opened, now.
  void Close(os::HANDLE handle) {
    for (auto it = handles_.begin(); it != handles_.end(); ++it) {
      if (*it == handle) {
        // Removed from the list before closing, or TearDown would close the same value a second
        // time.
        handles_.erase(it);
        break;
      }
    }
    EXPECT_TRUE(os::CloseHandle(handle));
  }

  // Starts a read of `length` bytes; returns it, or null when ReadFile did
  // not answer ERROR_IO_PENDING (the error is then in *error).
  Read* StartRead(os::HANDLE handle, os::DWORD length = kReadBufferBytes, os::DWORD* error = nullptr) {
    auto read = std::make_unique<Read>();
    // Manual reset and initially unset: a successful wait does not clear the event, so Signaled
    // can be asked repeatedly with the same answer.
    read->event = os::CreateEventW(nullptr, 1, 0, nullptr);
    read->overlapped.hEvent = read->event;
    // The buffer has its full size even for a shorter read, so bytes beyond the requested length
    // can be checked.
    read->buffer.assign(kReadBufferBytes, kSentinelByte);
    os::SetLastError(kSentinelError);
    const os::BOOL done = os::ReadFile(handle, read->buffer.data(), length, nullptr, &read->overlapped);
    // Fetched straight after the call, before another os:: call can replace it.
    const os::DWORD lastError = os::GetLastError();
    if (error != nullptr) *error = done ? 0 : lastError;
    // Moving the pointer leaves the Read itself where it is, so the addresses already given to
    // ReadFile stay good. Refused reads are kept too, so that TearDown closes their events.
    reads_.push_back(std::move(read));
    if (done || lastError != os::ERROR_IO_PENDING) {
      // A read that does not pend fails the test unless the caller passed an error pointer, which
      // says that a refusal is expected.
      if (error == nullptr) ADD_FAILURE() << "the read did not pend: " << (done ? 0 : lastError);
      return nullptr;
    }
    return reads_.back().get();
  }

  // A timeout of zero only polls, so asking does not move the virtual clock.
  bool Signaled(const Read& read) { return os::WaitForSingleObject(read.event, 0) == os::WAIT_OBJECT_0; }

  // The read's result without waiting: its bytes, or nullopt with the error.
  std::optional<os::DWORD> ResultOf(os::HANDLE handle, Read& read, os::DWORD* error) {
    // The sentinel count and error make it visible if GetOverlappedResult leaves them unset. The
    // final argument 0 means do not wait, so a request still pending comes back as nullopt.
    os::DWORD count = kSentinelCount;
    os::SetLastError(kSentinelError);
    if (!os::GetOverlappedResult(handle, &read.overlapped, &count, 0)) {
      *error = os::GetLastError();
      return std::nullopt;
    }
    *error = 0;
    return count;
  }

  std::vector<uint8_t> Received(const Read& read, size_t count) {
    // count must not exceed the buffer's 1514 bytes; the iterator range is not checked.
    return std::vector<uint8_t>(read.buffer.begin(), read.buffer.begin() + count);
  }

 private:
  sim::Machine* machine_ = nullptr;
  std::vector<os::HANDLE> handles_;
  // Held by pointer so that the Read* values handed to tests survive growth of the vector.
  std::vector<std::unique_ptr<Read>> reads_;
};

// ------------------------------------------------------ the virtual clock

TEST_F(OverlappedIo, AWaitRunsTheClockToTheFrameOrItsDeadline) {
  // Marks a case in which no frame is delivered at all; it is tested for and never used as a time.
  constexpr uint64_t kNoFrame = ~uint64_t{0};
  struct Case {
    const char* name;
    uint64_t frameAfterMs;
    os::DWORD waitMs;
    os::DWORD result;
    uint64_t advancedMs;
  };
  const Case cases[] = {
      {"frame before the deadline", 250, 1000, os::WAIT_OBJECT_0, 250},
      {"frame after the deadline", 800, 500, os::WAIT_TIMEOUT, 500},
      {"no frame", kNoFrame, 500, os::WAIT_TIMEOUT, 500},
      {"frame now, no waiting", 0, 0, os::WAIT_OBJECT_0, 0},
      {"frame later, infinite wait", 4000, os::INFINITE, os::WAIT_OBJECT_0, 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilds the machine for each case, so no frame, pending read or clock time is left over
    // from the case before.
    TearDown();
    SetUp();
    os::HANDLE handle = OpenProtocol(kAdapterA);
    Read* read = StartRead(handle);
    ASSERT_NE(read, nullptr);
    const uint64_t start = Now();
    if (c.frameAfterMs != kNoFrame) {
      // The due time is absolute and the frame is queued before the wait starts, because nothing
      // else runs while the test is blocked in it.
      ASSERT_EQ(machine().DeliverFrame(kAdapterA, Frame(1), start + c.frameAfterMs), 0u);
    }
    EXPECT_EQ(os::WaitForSingleObject(read->event, c.waitMs), c.result);
    // The clock stops at whichever comes first. With a frame at 250 and a limit of 1000 it moves
    // 250; with a frame at 800 and a limit of 500 it moves 500.
    EXPECT_EQ(Now() - start, c.advancedMs);
  }
}

TEST_F(OverlappedIo, ALongWaitCostsNoWallTime) {
  constexpr uint64_t kVirtualWaitMs = 600'000;  // ten minutes
  os::HANDLE handle = OpenProtocol(kAdapterA);
  Read* read = StartRead(handle);
  ASSERT_NE(read, nullptr);
  const uint64_t start = Now();
  ASSERT_EQ(machine().DeliverFrame(kAdapterA, Frame(1), start + kVirtualWaitMs), 0u);
  const auto wallStart = std::chrono::steady_clock::now();
  EXPECT_EQ(os::WaitForSingleObject(read->event, os::INFINITE), os::WAIT_OBJECT_0);
  const auto wall = std::chrono::steady_clock::now() - wallStart;
  EXPECT_EQ(Now() - start, kVirtualWaitMs);
  // Ten virtual minutes against a bound of 200 real milliseconds: a wait that slept for real would
  // miss it by far, while a slow test computer still has room.
  EXPECT_LT(wall, std::chrono::milliseconds(200));
}

TEST_F(OverlappedIo, AnEndlessWaitOnARequestNothingCompletesFails) {
  os::HANDLE handle = OpenProtocol(kAdapterA);
  Read* read = StartRead(handle);
  ASSERT_NE(read, nullptr);
  const uint64_t start = Now();
  os::DWORD count = kSentinelCount;
  os::SetLastError(kSentinelError);
  // The last argument asks for a wait, yet no frame is on its way that could end it. The call has
  // to return an error instead of blocking the test for good.
  EXPECT_FALSE(os::GetOverlappedResult(handle, &read->overlapped, &count, 1));
  EXPECT_EQ(os::GetLastError(), kErrorWaitNeverSatisfied);
  // A wait that cannot succeed leaves the virtual time where it was.
  EXPECT_EQ(Now(), start);
  // The request itself is still there: a frame completes it.
  EXPECT_EQ(StatusOf(read->overlapped), os::STATUS_PENDING);
  const std::vector<uint8_t> frame = Frame(2);
  ASSERT_EQ(machine().DeliverFrame(kAdapterA, frame, Now()), 0u);
  os::DWORD error = 0;
  EXPECT_EQ(ResultOf(handle, *read, &error), frame.size());
  EXPECT_EQ(Received(*read, frame.size()), frame);
}

// A handle opened without FILE_FLAG_OVERLAPPED waits inside the call.
TEST_F(OverlappedIo, ASynchronousHandleWaitsInTheCall) {
  os::HANDLE handle = OpenProtocol(kAdapterA, false);
  const std::vector<uint8_t> frame = Frame(3);
  const uint64_t start = Now();
  // Has to be scheduled before the read, since the synchronous call below does not return until a
  // frame has arrived.
  ASSERT_EQ(machine().DeliverFrame(kAdapterA, frame, start + 300), 0u);
  std::vector<uint8_t> buffer(kReadBufferBytes, kSentinelByte);
  os::DWORD count = kSentinelCount;
  // Without an OVERLAPPED the byte count comes back through the count pointer, so that must be
  // supplied.
  ASSERT_TRUE(os::ReadFile(handle, buffer.data(), kReadBufferBytes, &count, nullptr));
  EXPECT_EQ(count, frame.size());
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + count), frame);
  EXPECT_EQ(Now() - start, 300u);

  // Nothing will arrive: the call fails instead of hanging, and takes its
  // request back, so that a later frame is not written into its buffer.
  std::vector<uint8_t> abandoned(kReadBufferBytes, kSentinelByte);
  os::SetLastError(kSentinelError);
  EXPECT_FALSE(os::ReadFile(handle, abandoned.data(), kReadBufferBytes, &count, nullptr));
  EXPECT_EQ(os::GetLastError(), kErrorWaitNeverSatisfied);
  ASSERT_EQ(machine().DeliverFrame(kAdapterA, Frame(4), Now()), 0u);
  // Untouched although a frame has arrived since. Had the request stayed queued, the driver would
  // be writing into a buffer whose caller has already been told of the failure.
  EXPECT_EQ(abandoned, std::vector<uint8_t>(kReadBufferBytes, kSentinelByte));

  // A write on it returns complete.
  count = kSentinelCount;
  EXPECT_TRUE(os::WriteFile(handle, frame.data(), static_cast<os::DWORD>(frame.size()), &count, nullptr));
  EXPECT_EQ(count, frame.size());
}

// ------------------------------------------- closing, cancelling, removing

TEST_F(OverlappedIo, ClosingTheHandleCancelsItsPendingRead) {
  os::HANDLE handle = OpenProtocol(kAdapterA);
  Read* read = StartRead(handle);
  ASSERT_NE(read, nullptr);
  // Remembers the length of the trace so that only events caused by the close are examined.
  const size_t mark = machine().Trace().Events().size();
  Close(handle);
  std::vector<std::string> kinds;
  const std::vector<sim::TraceEvent> events = machine().Trace().Events();
  for (size_t i = mark; i < events.size(); ++i) kinds.push_back(events[i].kind);
  // The order matters: the driver is told to cancel first, and the completion that sets the event
  // follows from that.
  ASSERT_EQ(kinds, (std::vector<std::string>{"io_cancel", "io_complete"}));
  EXPECT_EQ(events[mark].detail, "closed");
  EXPECT_EQ(events[mark].adapter, static_cast<int32_t>(kAdapterA));
  EXPECT_EQ(events[mark + 1].lastError, os::ERROR_OPERATION_ABORTED);

  EXPECT_TRUE(Signaled(*read));
  // The record holds the NT status, STATUS_CANCELLED, while the trace shows the same outcome as
  // the Win32 error ERROR_OPERATION_ABORTED.
  EXPECT_EQ(StatusOf(read->overlapped), os::STATUS_CANCELLED);
  // InternalHigh is the number of bytes transferred, which is none for a cancelled read.
  EXPECT_EQ(read->overlapped.InternalHigh, 0u);
  // A frame arriving after the close goes nowhere near the old buffer.
  ASSERT_EQ(machine().DeliverFrame(kAdapterA, Frame(5), Now()), 0u);
  EXPECT_EQ(read->buffer, std::vector<uint8_t>(kReadBufferBytes, kSentinelByte));
}

TEST_F(OverlappedIo, ARemovedCardFailsItsReadsAndRefusesNewOnes) {
  os::HANDLE onA = OpenProtocol(kAdapterA);
  os::HANDLE onB = OpenProtocol(kAdapterB);
  Read* readA = StartRead(onA);
  Read* readB = StartRead(onB);
  ASSERT_NE(readA, nullptr);
  ASSERT_NE(readB, nullptr);

  // Both reads are pending at this point, so the removal has to pick out the requests of one card.
  machine().SetAdapterPresent(kAdapterA, false);
  EXPECT_TRUE(Signaled(*readA));
  os::DWORD error = 0;
  EXPECT_EQ(ResultOf(onA, *readA, &error), std::nullopt);
  EXPECT_EQ(error, nic::kErrorDeviceNotConnected);
  // The other card's read is untouched.
  EXPECT_FALSE(Signaled(*readB));
  EXPECT_EQ(StatusOf(readB->overlapped), os::STATUS_PENDING);

  // New requests on the absent card are refused at once, not pending.
  os::DWORD refused = 0;
  // Passing the error pointer tells StartRead that the refusal is expected.
  EXPECT_EQ(StartRead(onA, kReadBufferBytes, &refused), nullptr);
  EXPECT_EQ(refused, nic::kErrorDeviceNotConnected);
  const std::vector<uint8_t> frame = Frame(6);
  os::OVERLAPPED write{};
  os::SetLastError(kSentinelError);
  EXPECT_FALSE(os::WriteFile(onA, frame.data(), static_cast<os::DWORD>(frame.size()), nullptr, &write));
  EXPECT_EQ(os::GetLastError(), nic::kErrorDeviceNotConnected);
  // An absent card receives nothing.
  EXPECT_EQ(machine().DeliverFrame(kAdapterA, frame, Now()), 0u);
  // DeliverFrame answers 0 for an absent card as well, so the counter is what shows that the frame
  // was not received.
  EXPECT_EQ(model().adapters[kAdapterA].framesReceived, 0u);
}

TEST_F(OverlappedIo, RequestsBeyondTheDriversLimitAreRefusedAndNoCompletionIsLost) {
  os::HANDLE handle = OpenProtocol(kAdapterA);
  std::vector<Read*> reads;
  // Fills the driver's request table with reads that no frame will complete, so the next request
  // meets the limit.
  for (uint32_t i = 0; i < nic::kMaxIoRequests; ++i) {
    reads.push_back(StartRead(handle));
    ASSERT_NE(reads.back(), nullptr) << "read " << i;
  }
  os::DWORD error = 0;
  EXPECT_EQ(StartRead(handle, kReadBufferBytes, &error), nullptr);
  EXPECT_EQ(error, nic::kErrorNoSystemResources);
  const std::vector<uint8_t> frame = Frame(7);
  os::OVERLAPPED write{};
  os::SetLastError(kSentinelError);
  // Reads and writes share the one limit: with the table full of reads, a write is refused too.
  EXPECT_FALSE(os::WriteFile(handle, frame.data(), static_cast<os::DWORD>(frame.size()), nullptr, &write));
  EXPECT_EQ(os::GetLastError(), nic::kErrorNoSystemResources);

  // All complete at once when cancelled, each on its own record.
  ASSERT_TRUE(os::CancelIo(handle));
  for (size_t i = 0; i < reads.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(Signaled(*reads[i]));
    // Checking each record on its own would expose a completion that was dropped or reported on
    // another read.
    EXPECT_EQ(StatusOf(reads[i]->overlapped), os::STATUS_CANCELLED);
  }
  // Cancelling has freed the places, so a new read is accepted again.
  EXPECT_NE(StartRead(handle), nullptr);
}

// ---------------------------------------------------------- the frame path

TEST_F(OverlappedIo, ReceivedFramesWaitInASmallQueueThatKeepsTheNewest) {
  os::HANDLE handle = OpenProtocol(kAdapterA);
  // Two frames more than the queue holds, so exactly the two oldest have to be dropped.
  constexpr uint32_t kDelivered = nic::kReceiveQueueFrames + 2;
  for (uint32_t i = 0; i < kDelivered; ++i) {
    // No read is pending, so the frames collect in the queue. Seeds of 0, 10, 20 and so on
    // identify each one when it is read back.
    ASSERT_EQ(machine().DeliverFrame(kAdapterA, Frame(static_cast<uint8_t>(10 * i)), Now()), 0u);
  }
  EXPECT_EQ(model().io.droppedFrames, kDelivered - nic::kReceiveQueueFrames);
  // Starts at index 2, the oldest frame that is still held, and expects the rest in delivery
  // order.
  for (uint32_t i = kDelivered - nic::kReceiveQueueFrames; i < kDelivered; ++i) {
    SCOPED_TRACE(i);
    Read* read = StartRead(handle);  // served at once, yet it pends first, as the driver answers
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(Signaled(*read));
    const std::vector<uint8_t> frame = Frame(static_cast<uint8_t>(10 * i));
    os::DWORD error = 0;
    EXPECT_EQ(ResultOf(handle, *read, &error), frame.size());
    EXPECT_EQ(Received(*read, frame.size()), frame);
  }
  // The queue is empty by now, so this read has to stay pending; a signal here would mean that a
  // dropped or repeated frame came back.
  Read* next = StartRead(handle);
  ASSERT_NE(next, nullptr);
  EXPECT_FALSE(Signaled(*next));
}

TEST_F(OverlappedIo, AReadShorterThanTheFrameTakesItsStart) {
  constexpr os::DWORD kShortRead = 20;
  os::HANDLE handle = OpenProtocol(kAdapterA);
  Read* read = StartRead(handle, kShortRead);
  ASSERT_NE(read, nullptr);
  const std::vector<uint8_t> frame = Frame(8, 100);
  ASSERT_EQ(machine().DeliverFrame(kAdapterA, frame, Now()), 0u);
  os::DWORD error = 0;
  // The count is what was written, 20, and not the frame's length of 100. The read still succeeds.
  EXPECT_EQ(ResultOf(handle, *read, &error), kShortRead);
  EXPECT_EQ(Received(*read, kShortRead), std::vector<uint8_t>(frame.begin(), frame.begin() + kShortRead));
  // Index 20 is the first byte past the request and must keep its sentinel.
  EXPECT_EQ(read->buffer[kShortRead], kSentinelByte);
}

TEST_F(OverlappedIo, FramesGoToEveryInstanceOfTheirCardOnly) {
  os::HANDLE first = OpenProtocol(kAdapterA);
  os::HANDLE second = OpenProtocol(kAdapterA);
  os::HANDLE other = OpenProtocol(kAdapterB);
  Read* readFirst = StartRead(first);
  Read* readSecond = StartRead(second);
  Read* readOther = StartRead(other);
  ASSERT_TRUE(readFirst && readSecond && readOther);
  const std::vector<uint8_t> frame = Frame(9);
  ASSERT_EQ(machine().DeliverFrame(kAdapterA, frame, Now()), 0u);
  EXPECT_TRUE(Signaled(*readFirst));
  EXPECT_TRUE(Signaled(*readSecond));
  EXPECT_FALSE(Signaled(*readOther));
  EXPECT_EQ(Received(*readSecond, frame.size()), frame);
  // Counted per card and not per reader: two instances got a copy, but the card received one
  // frame.
  EXPECT_EQ(model().adapters[kAdapterA].framesReceived, 1u);
  EXPECT_EQ(model().adapters[kAdapterA].octetsReceived, frame.size());
}

// Frames an instance holds from the card it was bound to are not read once
// it is bound to another.
TEST_F(OverlappedIo, RebindingLeavesTheOldCardsFramesBehind) {
  os::HANDLE handle = OpenProtocol(kAdapterA);
  // Queued on the handle, since no read is pending when the frame arrives.
  ASSERT_EQ(machine().DeliverFrame(kAdapterA, Frame(11), Now()), 0u);
  Bind(handle, kAdapterB);
  Read* read = StartRead(handle);
  ASSERT_NE(read, nullptr);
  // If the old frame were still readable, this read would be served at once with data from the
  // wrong card.
  EXPECT_FALSE(Signaled(*read));
  const std::vector<uint8_t> frame = Frame(12);
  ASSERT_EQ(machine().DeliverFrame(kAdapterB, frame, Now()), 0u);
  os::DWORD error = 0;
  EXPECT_EQ(ResultOf(handle, *read, &error), frame.size());
  EXPECT_EQ(Received(*read, frame.size()), frame);
}

TEST_F(OverlappedIo, AWrittenFrameIsCountedByClassAndNeverComesBack) {
  // Both handles are bound to one card and both have a read waiting, so an echo to the sender or
  // to its neighbour would be noticed.
  os::HANDLE sender = OpenProtocol(kAdapterA);
  os::HANDLE listener = OpenProtocol(kAdapterA);
  Read* sendersRead = StartRead(sender);
  Read* listenersRead = StartRead(listener);
  ASSERT_TRUE(sendersRead && listenersRead);

  // The three lengths differ, so the octet counters below show which frame was added to which
  // class.
  struct Case {
    const char* name;
    std::vector<uint8_t> destination;
    size_t length;
  };
  const Case cases[] = {
      {"unicast", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, 60},
      {"broadcast", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 80},
      {"multicast", {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> frame = Frame(13, c.length, c.destination);
    os::OVERLAPPED write{};
    write.hEvent = os::CreateEventW(nullptr, 1, 0, nullptr);
    os::SetLastError(kSentinelError);
    EXPECT_FALSE(os::WriteFile(sender, frame.data(), static_cast<os::DWORD>(frame.size()), nullptr, &write));
    EXPECT_EQ(os::GetLastError(), os::ERROR_IO_PENDING);  // the driver answers pending, then completes
    EXPECT_EQ(os::WaitForSingleObject(write.hEvent, 0), os::WAIT_OBJECT_0);
    // A null count pointer was passed to WriteFile, so the number of bytes written is found in the
    // record.
    EXPECT_EQ(write.InternalHigh, frame.size());
    os::CloseHandle(write.hEvent);
    const std::vector<sim::TraceEvent> writes = machine().Trace().OfKind("file_write");
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back().input, frame);
    EXPECT_EQ(writes.back().adapter, static_cast<int32_t>(kAdapterA));
  }
  const nic::AdapterState& state = model().adapters[kAdapterA];
  const nic::FrameClassCounters* counters = nic::FrameCounters(model(), kAdapterA);
  ASSERT_NE(counters, nullptr);
  // Three frames were written, but framesSent counts the unicast one alone; broadcast and
  // multicast frames go to counters of their own.
  EXPECT_EQ(state.framesSent, 1u);
  EXPECT_EQ(state.octetsSent, 60u);
  EXPECT_EQ(counters->broadcastFramesSent, 1u);
  EXPECT_EQ(counters->broadcastOctetsSent, 80u);
  EXPECT_EQ(counters->multicastFramesSent, 1u);
  EXPECT_EQ(counters->multicastOctetsSent, 100u);
  // The silent wire returns nothing, and no instance of the machine sees
  // its own frames.
  EXPECT_FALSE(Signaled(*sendersRead));
  EXPECT_FALSE(Signaled(*listenersRead));
  EXPECT_EQ(state.framesReceived, 0u);
}

TEST_F(OverlappedIo, FramesOutsideEthernetLengthsAreRefused) {
  os::HANDLE handle = OpenProtocol(kAdapterA);
  struct Case {
    size_t length;
    // Writing and delivering are checked separately because they can refuse the same length with
    // different errors, as for 13 and 1515 bytes.
    os::DWORD writeError;    // 0: written
    uint32_t deliverError;  // 0: delivered
  };
  // 14 bytes is the Ethernet header alone and 1514 adds a full payload of 1500. Both limits are
  // tested together with the lengths just outside them.
  const Case cases[] = {
      {0, os::ERROR_INVALID_PARAMETER, nic::kErrorInvalidParameter},
      {13, os::ERROR_INSUFFICIENT_BUFFER, nic::kErrorInvalidParameter},
      {14, 0, 0},
      {1514, 0, 0},
      {1515, nic::kErrorInvalidUserBuffer, nic::kErrorInvalidParameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::vector<uint8_t> frame = Frame(14, c.length);
    frame.reserve(1);  // a buffer even for no bytes
    os::OVERLAPPED write{};
    os::SetLastError(kSentinelError);
    const os::BOOL done = os::WriteFile(handle, frame.data(), static_cast<os::DWORD>(frame.size()), nullptr, &write);
    EXPECT_FALSE(done);
    // WriteFile returns false in all five cases, so the last error is what separates an accepted
    // frame, which is pending, from a refused one.
    EXPECT_EQ(os::GetLastError(), c.writeError == 0 ? os::ERROR_IO_PENDING : c.writeError);
    EXPECT_EQ(machine().DeliverFrame(kAdapterA, frame, Now()), c.deliverError);
  }
}

TEST_F(OverlappedIo, ReadsNeedABoundProtocolInstance) {
  struct Case {
    const char* name;
    bool miniportDevice;
    os::DWORD error;
  };
  const Case cases[] = {
      {"protocol device, not bound", false, nic::kErrorInvalidDeviceState},
      {"a miniport's own device", true, kErrorInvalidFunction},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    os::HANDLE handle = os::INVALID_HANDLE_VALUE;
    if (c.miniportDevice) {
      const std::u16string guid = machine().GetScenario().adapters[kAdapterA].guid;
      ASSERT_TRUE(os::DefineDosDeviceW(os::DDD_RAW_TARGET_PATH, guid.c_str(), (u"\\Device\\" + guid).c_str()));
      handle = os::CreateFileW((u"\\\\.\\" + guid).c_str(), os::GENERIC_READ, 0, nullptr, os::OPEN_EXISTING,
                               os::FILE_FLAG_OVERLAPPED, nullptr);
      ASSERT_NE(handle, os::INVALID_HANDLE_VALUE);
    } else {
      handle = OpenProtocol(-1);
    }
    os::DWORD error = 0;
    EXPECT_EQ(StartRead(handle, kReadBufferBytes, &error), nullptr);
    // The two refusals differ: the protocol device could read but has no card yet, while the
    // miniport's device does not offer reads at all.
    EXPECT_EQ(error, c.error);
    // This handle was opened without OpenProtocol, so TearDown does not know of it. The unbound
    // protocol handle is left to TearDown.
    if (c.miniportDevice) os::CloseHandle(handle);
  }
}

// Driver requests complete at once; with an OVERLAPPED their event is set
// like that of any completed request, after being cleared at the start.
TEST_F(OverlappedIo, AControlRequestSetsItsEventWhenItCompletes) {
  // Opened unbound, because the control request under test is the binding itself.
  os::HANDLE handle = OpenProtocol(-1);
  std::u16string name = u"\\DEVICE\\" + machine().GetScenario().adapters[kAdapterA].guid;
  struct Case {
    const char* name;
    std::u16string device;
    bool completes;
  };
  const Case cases[] = {{"completes", name, true}, {"refused", u"\\DEVICE\\{nothing}", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    os::OVERLAPPED overlapped{};
    // The event starts out set. A timeout in the refused case therefore proves that the request
    // cleared it, and a signal in the other case that completion set it again.
    overlapped.hEvent = os::CreateEventW(nullptr, 1, 1, nullptr);
    // A copy that can be modified, since the case is const and the request takes a pointer to
    // writable memory.
    std::u16string device = c.device;
    os::DWORD returned = kSentinelCount;
    EXPECT_EQ(os::DeviceIoControl(handle, dc::kIoctlOpenAdapter, device.data(),
                                  static_cast<os::DWORD>(device.size() * 2), nullptr, 0, &returned, &overlapped),
              c.completes ? 1 : 0);
    EXPECT_EQ(os::WaitForSingleObject(overlapped.hEvent, 0), c.completes ? os::WAIT_OBJECT_0 : os::WAIT_TIMEOUT);
    os::CloseHandle(overlapped.hEvent);
  }
}

// The fault plan fails each of these calls before it does anything.
TEST_F(OverlappedIo, InjectedFaultsFailTheCallsBeforeTheyAct) {
  constexpr os::DWORD kInjected = os::ERROR_GEN_FAILURE;
  os::HANDLE handle = OpenProtocol(kAdapterA);
  // Manual reset and initially set, so a ResetEvent or a ReadFile that got past its fault would
  // leave the event cleared.
  os::HANDLE event = os::CreateEventW(nullptr, 1, 1, nullptr);
  ASSERT_NE(event, nullptr);
  std::vector<uint8_t> buffer(kReadBufferBytes, kSentinelByte);
  const std::vector<uint8_t> frame = Frame(15);
  os::OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  struct Case {
    const char* op;
    std::function<os::BOOL()> call;
  };
  // Brings the calls to one form, with zero for failure, so the loop can check them alike;
  // CreateEventW returns a handle and has to be converted.
  const Case cases[] = {
      {"ReadFile", [&] { return os::ReadFile(handle, buffer.data(), kReadBufferBytes, nullptr, &overlapped); }},
      {"WriteFile",
       [&] { return os::WriteFile(handle, frame.data(), static_cast<os::DWORD>(frame.size()), nullptr, &overlapped); }},
      {"GetOverlappedResult", [&] { return os::GetOverlappedResult(handle, &overlapped, nullptr, 0); }},
      {"CancelIo", [&] { return os::CancelIo(handle); }},
      {"ResetEvent", [&] { return os::ResetEvent(event); }},
      {"SetEvent", [&] { return os::SetEvent(event); }},
      {"CreateEventW", [&] { return os::CreateEventW(nullptr, 1, 0, nullptr) != nullptr ? 1 : 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    // Armed immediately before the call it is meant for. The count starts at arming, so uses of
    // the same function in earlier cases do not matter.
    machine().Faults().FailNthCall(c.op, 1, kInjected);
    overlapped.Internal = 0;
    os::SetLastError(kSentinelError);
    EXPECT_FALSE(c.call());
    EXPECT_EQ(os::GetLastError(), kInjected);
    // Nothing happened: the record and the event are as they were, the
    // driver holds no request.
    EXPECT_EQ(overlapped.Internal, 0u);
    // The wait is not among the faulted calls, so it can be used to look at the event; manual
    // reset means that looking does not clear it.
    EXPECT_EQ(os::WaitForSingleObject(event, 0), os::WAIT_OBJECT_0);
    EXPECT_EQ(model().adapters[kAdapterA].framesSent, 0u);
  }
  ASSERT_EQ(machine().DeliverFrame(kAdapterA, frame, Now()), 0u);
  // A ReadFile that had queued its request despite the fault would have received this frame into
  // the buffer.
  EXPECT_EQ(buffer, std::vector<uint8_t>(kReadBufferBytes, kSentinelByte));
  os::CloseHandle(event);
}

// ------------------------------------------------------ the model's side

TEST(DeviceModelFrames, ArrivingFramesComeInTimeThenDeliveryOrder) {
  // Works on a bare device model, without a machine, clock or os:: calls, so the test moves time
  // and collects completions itself.
  auto model = std::make_unique<nic::DeviceModel>();
  nic::DriverConfig config{};
  config.adapterCount = 1;
  config.adapters[0].kind = nic::AdapterKind::PciExpress;
  config.adapters[0].chip = nic::FindChipVariant("rev-a");
  config.adapters[0].present = true;
  config.adapters[0].boundToProtocol = true;
  for (int i = 0; i < 6; ++i) config.adapters[0].mac[i] = kOwnMac[i];
  // The configuration has to be in place before an instance is opened and bound to adapter 0.
  nic::Configure(*model, config);
  const int32_t instance = nic::ProtocolOpen(*model);
  // Binds by setting the field directly, in place of the control request that a handle would send.
  model->opens[instance].boundAdapter = 0;

  EXPECT_EQ(nic::NextEventMs(*model), nic::kNoEvent);
  std::vector<uint8_t> frames[3] = {Frame(1), Frame(2), Frame(3)};
  // The earliest frame is delivered second, and two share a due time, so both sorting by time and
  // keeping the delivery order are tested.
  const uint64_t due[3] = {200, 100, 200};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(nic::DeliverFrame(*model, 0, frames[i].data(), static_cast<uint32_t>(frames[i].size()), due[i]),
              nic::kOk);
  }
  EXPECT_EQ(nic::NextEventMs(*model), 100u);
  // Room for kMaxArrivingFrames on their way, no more.
  for (uint32_t i = 3; i < nic::kMaxArrivingFrames; ++i) {
    // Takes up the remaining places with frames due from 1003 on, far enough ahead not to disturb
    // the three under test.
    ASSERT_EQ(nic::DeliverFrame(*model, 0, frames[0].data(), 64, 1000 + i), nic::kOk);
  }
  EXPECT_EQ(nic::DeliverFrame(*model, 0, frames[0].data(), 64, 5000), nic::kErrorNoSystemResources);

  uint8_t buffers[3][64] = {};
  int tokens[3] = {};
  // The address of each token identifies its request in the completion. All three reads are queued
  // before any frame is due.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(nic::ProtocolRead(*model, instance, &tokens[i], buffers[i], 64), nic::kOk);
  // Reaches the frames due at 100 and 200 in one step, so the model has to order them itself.
  nic::AdvanceTime(*model, 200);
  // The first filler frame, i = 3, is due at 1000 + 3.
  EXPECT_EQ(nic::NextEventMs(*model), 1003u);
  const int expectedFrame[3] = {1, 0, 2};  // 100 ms first, then the two of 200 ms as delivered
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    nic::IoCompletion completion{};
    ASSERT_TRUE(nic::NextCompletion(*model, &completion));
    // Reads are served in the order they were made: the first read gets the earliest frame, which
    // is frames[1], due at 100.
    EXPECT_EQ(completion.token, &tokens[i]);
    EXPECT_EQ(completion.error, nic::kOk);
    EXPECT_EQ(std::vector<uint8_t>(buffers[i], buffers[i] + completion.bytes), frames[expectedFrame[i]]);
  }
  nic::IoCompletion none{};
  // Three reads give three completions and no more; the filler frames are not due yet.
  EXPECT_FALSE(nic::NextCompletion(*model, &none));
}

}  // namespace
