// Events, waits and overlapped reads and writes as the library relies on
// them, checked through the platform layer alone so that the same tests run
// on the simulated machine and on Windows. The reads go to the fixture's
// pending read source, on which a read pends until the fixture delivers data.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/conformance_fixture.h"
#include "platform/platform.h"

namespace {

constexpr os::DWORD kSentinelError = 0xdeadbeef;
constexpr os::DWORD kSentinelCount = 0x7777;
constexpr uint8_t kSentinelByte = 0xCD;
constexpr os::DWORD kReadBufferBytes = 256;
constexpr size_t kFrameBytes = 64;
constexpr uint32_t kDeliveryDelayMs = 20;
// Long enough never to pass on a working system; a wait that works returns
// as soon as the data are there.
constexpr os::DWORD kLongWaitMs = 5000;
constexpr os::DWORD kShortWaitMs = 30;
// GetTickCount moves in steps of up to this much on Windows.
constexpr os::DWORD kTickGranularityMs = 16;

// A broadcast frame, so that the receive filter of any adapter passes it.
std::vector<uint8_t> Frame(uint8_t seed) {
  std::vector<uint8_t> frame(kFrameBytes);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i < 6 ? 0xFF : seed + i * 7);
  return frame;
}

uint32_t StatusOf(const os::OVERLAPPED& overlapped) { return static_cast<uint32_t>(overlapped.Internal); }

class IoConformance : public ::testing::Test {
 protected:
  void SetUp() override { scratch_ = conformance::PrepareMachine(); }

  void TearDown() override {
    // The source goes first: closing it ends what is still pending on it.
    conformance::ClosePendingReadSource(source_);
    for (os::HANDLE event : events_) os::CloseHandle(event);
    conformance::CleanUpMachine(scratch_);
  }

  os::HANDLE NewEvent(bool manualReset, bool initialState, const os::WCHAR* name = nullptr) {
    os::HANDLE event = os::CreateEventW(nullptr, manualReset, initialState, name);
    EXPECT_NE(event, nullptr);
    if (event != nullptr) events_.push_back(event);
    return event;
  }

  void CloseEvent(os::HANDLE event) {
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if (*it == event) {
        events_.erase(it);
        break;
      }
    }
    EXPECT_TRUE(os::CloseHandle(event));
  }

  void OpenSource() { ASSERT_TRUE(conformance::OpenPendingReadSource(&source_)); }
  os::HANDLE source() const { return source_.handle; }

  // Starts a read into `buffer` that must pend; the OVERLAPPED gets `event`.
  void StartPendingRead(os::OVERLAPPED* overlapped, os::HANDLE event, std::vector<uint8_t>* buffer) {
    *overlapped = os::OVERLAPPED{};
    overlapped->hEvent = event;
    buffer->assign(kReadBufferBytes, kSentinelByte);
    os::SetLastError(kSentinelError);
    ASSERT_FALSE(os::ReadFile(source(), buffer->data(), kReadBufferBytes, nullptr, overlapped));
    ASSERT_EQ(os::GetLastError(), os::ERROR_IO_PENDING);
    EXPECT_EQ(StatusOf(*overlapped), os::STATUS_PENDING);
  }

  // A read of data that are already there or arrive soon: it completes at
  // once or pends and then completes. Returns the bytes read.
  os::DWORD ReadToCompletion(std::vector<uint8_t>* buffer) {
    os::HANDLE event = NewEvent(true, false);
    os::OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    buffer->assign(kReadBufferBytes, kSentinelByte);
    os::DWORD read = kSentinelCount;
    if (!os::ReadFile(source(), buffer->data(), kReadBufferBytes, nullptr, &overlapped)) {
      EXPECT_EQ(os::GetLastError(), os::ERROR_IO_PENDING);
    }
    EXPECT_TRUE(os::GetOverlappedResult(source(), &overlapped, &read, 1));
    return read;
  }

  // The buffer holds `frame` and nothing was written beyond it.
  static void ExpectFrameIn(const std::vector<uint8_t>& buffer, const std::vector<uint8_t>& frame) {
    ASSERT_GE(buffer.size(), frame.size());
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + frame.size()), frame);
    for (size_t i = frame.size(); i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], kSentinelByte) << "byte " << i << " written past the data";
    }
  }

  conformance::PendingReadSource source_;

 private:
  std::u16string scratch_;
  std::vector<os::HANDLE> events_;
};

// ------------------------------------------------------------------ events

TEST_F(IoConformance, EventsFollowTheirResetMode) {
  enum class Op { Wait, Set, Reset };
  struct Step {
    Op op;
    os::DWORD expected;  // a wait's result, or the call's BOOL
  };
  struct Case {
    const char* name;
    bool manualReset;
    bool initialState;
    std::vector<Step> steps;
  };
  constexpr os::DWORD kSignaled = os::WAIT_OBJECT_0;
  constexpr os::DWORD kClear = os::WAIT_TIMEOUT;
  const Case cases[] = {
      // A manual-reset event stays set through any number of waits.
      {"manual, initially clear",
       true,
       false,
       {{Op::Wait, kClear}, {Op::Set, 1}, {Op::Wait, kSignaled}, {Op::Wait, kSignaled}, {Op::Reset, 1},
        {Op::Wait, kClear}}},
      {"manual, initially set", true, true, {{Op::Wait, kSignaled}, {Op::Wait, kSignaled}, {Op::Reset, 1},
                                              {Op::Wait, kClear}}},
      // A satisfied wait consumes an auto-reset event's signal; signals do
      // not add up.
      {"auto, initially set",
       false,
       true,
       {{Op::Wait, kSignaled}, {Op::Wait, kClear}, {Op::Set, 1}, {Op::Set, 1}, {Op::Wait, kSignaled},
        {Op::Wait, kClear}}},
      {"auto, initially clear", false, false, {{Op::Wait, kClear}, {Op::Set, 1}, {Op::Reset, 1}, {Op::Wait, kClear}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    os::HANDLE event = NewEvent(c.manualReset, c.initialState);
    ASSERT_NE(event, nullptr);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = c.steps[i];
      switch (step.op) {
        case Op::Wait:
          EXPECT_EQ(os::WaitForSingleObject(event, 0), step.expected);
          break;
        case Op::Set:
          EXPECT_EQ(static_cast<os::DWORD>(os::SetEvent(event)), step.expected);
          break;
        case Op::Reset:
          EXPECT_EQ(static_cast<os::DWORD>(os::ResetEvent(event)), step.expected);
          break;
      }
    }
  }
}

TEST_F(IoConformance, AWaitOnAClearEventTimesOutAfterItsTime) {
  os::HANDLE event = NewEvent(true, false);
  const os::DWORD before = os::GetTickCount();
  EXPECT_EQ(os::WaitForSingleObject(event, kShortWaitMs), os::WAIT_TIMEOUT);
  const os::DWORD elapsed = os::GetTickCount() - before;
  EXPECT_GE(elapsed + kTickGranularityMs, kShortWaitMs);
}

TEST_F(IoConformance, ANamedEventIsOpenedAgainByItsName) {
  // Unique to this run: another one on the same system does not meet it.
  std::u16string name = u"LanoricConformanceEvent-";
  for (char digit : std::to_string(os::GetTickCount())) name.push_back(static_cast<char16_t>(digit));
  os::SetLastError(kSentinelError);
  os::HANDLE first = NewEvent(true, false, name.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(os::GetLastError(), os::ERROR_SUCCESS);

  // The second create opens the same event: its own reset mode and initial
  // state do not apply.
  os::SetLastError(kSentinelError);
  os::HANDLE second = NewEvent(false, true, name.c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(os::GetLastError(), os::ERROR_ALREADY_EXISTS);
  EXPECT_NE(second, first);
  EXPECT_EQ(os::WaitForSingleObject(second, 0), os::WAIT_TIMEOUT);

  ASSERT_TRUE(os::SetEvent(first));
  EXPECT_EQ(os::WaitForSingleObject(second, 0), os::WAIT_OBJECT_0);
  EXPECT_EQ(os::WaitForSingleObject(first, 0), os::WAIT_OBJECT_0);  // still manual-reset

  // The event goes with its last handle: the name then makes a new one.
  CloseEvent(first);
  CloseEvent(second);
  os::SetLastError(kSentinelError);
  os::HANDLE again = NewEvent(false, false, name.c_str());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(os::GetLastError(), os::ERROR_SUCCESS);
  EXPECT_EQ(os::WaitForSingleObject(again, 0), os::WAIT_TIMEOUT);
}

TEST_F(IoConformance, EventCallsRefuseWhatIsNoEvent) {
  OpenSource();
  struct Case {
    const char* name;
    os::HANDLE handle;
  };
  const Case cases[] = {{"no handle", nullptr}, {"a file", source()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    os::SetLastError(kSentinelError);
    EXPECT_FALSE(os::SetEvent(c.handle));
    EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_HANDLE);
    os::SetLastError(kSentinelError);
    EXPECT_FALSE(os::ResetEvent(c.handle));
    EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_HANDLE);
  }
  os::SetLastError(kSentinelError);
  EXPECT_EQ(os::WaitForSingleObject(nullptr, 0), os::WAIT_FAILED);
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_HANDLE);
}

// ---------------------------------------------------------- overlapped I/O

TEST_F(IoConformance, AnOverlappedReadCompletesWhenDataArrive) {
  OpenSource();
  // Set before the read: starting it clears the event.
  os::HANDLE event = NewEvent(true, true);
  os::OVERLAPPED overlapped{};
  std::vector<uint8_t> buffer;
  StartPendingRead(&overlapped, event, &buffer);
  EXPECT_EQ(os::WaitForSingleObject(event, 0), os::WAIT_TIMEOUT);

  // Asked without waiting, the result is not there yet and nothing is
  // written.
  os::DWORD read = kSentinelCount;
  os::SetLastError(kSentinelError);
  EXPECT_FALSE(os::GetOverlappedResult(source(), &overlapped, &read, 0));
  EXPECT_EQ(os::GetLastError(), os::ERROR_IO_INCOMPLETE);
  EXPECT_EQ(read, kSentinelCount);
  EXPECT_EQ(buffer, std::vector<uint8_t>(kReadBufferBytes, kSentinelByte));

  const std::vector<uint8_t> frame = Frame(1);
  ASSERT_TRUE(conformance::DeliverAfter(source_, frame, kDeliveryDelayMs));
  ASSERT_EQ(os::WaitForSingleObject(event, kLongWaitMs), os::WAIT_OBJECT_0);
  EXPECT_EQ(StatusOf(overlapped), 0u);
  EXPECT_EQ(overlapped.InternalHigh, frame.size());
  EXPECT_TRUE(os::GetOverlappedResult(source(), &overlapped, &read, 0));
  EXPECT_EQ(read, frame.size());
  ExpectFrameIn(buffer, frame);
}

TEST_F(IoConformance, GetOverlappedResultWaitsForTheRequest) {
  OpenSource();
  // Without an event in the OVERLAPPED the wait is on the file itself.
  for (bool withEvent : {true, false}) {
    SCOPED_TRACE(withEvent ? "with an event" : "without an event");
    os::HANDLE event = withEvent ? NewEvent(true, false) : nullptr;
    os::OVERLAPPED overlapped{};
    std::vector<uint8_t> buffer;
    StartPendingRead(&overlapped, event, &buffer);
    const std::vector<uint8_t> frame = Frame(withEvent ? 2 : 3);
    ASSERT_TRUE(conformance::DeliverAfter(source_, frame, kDeliveryDelayMs));
    os::DWORD read = kSentinelCount;
    ASSERT_TRUE(os::GetOverlappedResult(source(), &overlapped, &read, 1));
    EXPECT_EQ(read, frame.size());
    EXPECT_EQ(StatusOf(overlapped), 0u);
    ExpectFrameIn(buffer, frame);
  }
}

// The library's pattern: wait with a time-out, cancel what did not complete.
TEST_F(IoConformance, AReadThatTimesOutIsCancelled) {
  OpenSource();
  os::HANDLE event = NewEvent(true, false);
  os::OVERLAPPED overlapped{};
  std::vector<uint8_t> buffer;
  StartPendingRead(&overlapped, event, &buffer);
  EXPECT_EQ(os::WaitForSingleObject(event, kShortWaitMs), os::WAIT_TIMEOUT);
  EXPECT_EQ(StatusOf(overlapped), os::STATUS_PENDING);

  ASSERT_TRUE(os::CancelIo(source()));
  os::DWORD read = kSentinelCount;
  os::SetLastError(kSentinelError);
  EXPECT_FALSE(os::GetOverlappedResult(source(), &overlapped, &read, 1));
  EXPECT_EQ(os::GetLastError(), os::ERROR_OPERATION_ABORTED);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(StatusOf(overlapped), os::STATUS_CANCELLED);
  EXPECT_EQ(overlapped.InternalHigh, 0u);
  // The cancelled request's event is set like any completed one's.
  EXPECT_EQ(os::WaitForSingleObject(event, 0), os::WAIT_OBJECT_0);
  EXPECT_EQ(buffer, std::vector<uint8_t>(kReadBufferBytes, kSentinelByte));

  // Data arriving afterwards are not lost to the cancelled read.
  const std::vector<uint8_t> frame = Frame(4);
  ASSERT_TRUE(conformance::DeliverAfter(source_, frame, 0));
  std::vector<uint8_t> next;
  EXPECT_EQ(ReadToCompletion(&next), frame.size());
  ExpectFrameIn(next, frame);
}

TEST_F(IoConformance, CancelIoEndsEveryPendingReadOfTheHandle) {
  OpenSource();
  // Nothing pending: nothing to do, and that succeeds.
  EXPECT_TRUE(os::CancelIo(source()));

  os::HANDLE events[] = {NewEvent(true, false), NewEvent(true, false)};
  os::OVERLAPPED overlapped[2];
  std::vector<uint8_t> buffers[2];
  for (int i = 0; i < 2; ++i) StartPendingRead(&overlapped[i], events[i], &buffers[i]);
  ASSERT_TRUE(os::CancelIo(source()));
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(os::WaitForSingleObject(events[i], 0), os::WAIT_OBJECT_0);
    os::DWORD read = kSentinelCount;
    os::SetLastError(kSentinelError);
    EXPECT_FALSE(os::GetOverlappedResult(source(), &overlapped[i], &read, 0));
    EXPECT_EQ(os::GetLastError(), os::ERROR_OPERATION_ABORTED);
    EXPECT_EQ(StatusOf(overlapped[i]), os::STATUS_CANCELLED);
  }
}

TEST_F(IoConformance, AnOverlappedWriteCompletes) {
  OpenSource();
  os::HANDLE event = NewEvent(true, false);
  os::OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  const std::vector<uint8_t> frame = Frame(5);
  // It may complete at once or pend first; either way it completes.
  os::SetLastError(kSentinelError);
  if (!os::WriteFile(source(), frame.data(), static_cast<os::DWORD>(frame.size()), nullptr, &overlapped)) {
    ASSERT_EQ(os::GetLastError(), os::ERROR_IO_PENDING);
  }
  os::DWORD written = kSentinelCount;
  ASSERT_TRUE(os::GetOverlappedResult(source(), &overlapped, &written, 1));
  EXPECT_EQ(written, frame.size());
  EXPECT_EQ(StatusOf(overlapped), 0u);
  EXPECT_EQ(overlapped.InternalHigh, frame.size());
  EXPECT_EQ(os::WaitForSingleObject(event, 0), os::WAIT_OBJECT_0);
}

TEST_F(IoConformance, ReadsWritesAndCancelsRefuseWhatIsNoFile) {
  os::HANDLE event = NewEvent(true, false);
  struct Case {
    const char* name;
    os::HANDLE handle;
    // Wine's CancelIo does not look at the kind of object (Windows refuses
    // an event); only the null handle is pinned for it.
    bool checkCancel;
  };
  const Case cases[] = {{"no handle", nullptr, true}, {"an event", event, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t buffer[16] = {};
    os::DWORD count = kSentinelCount;
    os::SetLastError(kSentinelError);
    EXPECT_FALSE(os::ReadFile(c.handle, buffer, sizeof buffer, &count, nullptr));
    EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_HANDLE);
    os::SetLastError(kSentinelError);
    EXPECT_FALSE(os::WriteFile(c.handle, buffer, sizeof buffer, &count, nullptr));
    EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_HANDLE);
    if (!c.checkCancel) continue;
    os::SetLastError(kSentinelError);
    EXPECT_FALSE(os::CancelIo(c.handle));
    EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_HANDLE);
  }
}

}  // namespace
