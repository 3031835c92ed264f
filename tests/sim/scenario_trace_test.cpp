// The trace as a public format and a long-running store: its version line,
// the bounded ring with its dropped count, and a second caller thread using
// the trace, the fault plan and the handle table at the same time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "sim/host_internal.h"
#include "sim/machine.h"
#include "sim/scenario.h"

namespace {

// Exercises sim::Trace on its own and inside an installed machine. Events carry a number in their
// code, so a test can tell which ones were kept and in what order. File tests read the written
// lines back from a temporary file, and ring tests record more than fits and compare what is kept
// with the dropped count. The thread tests hold both threads at a counter until both have arrived,
// then check the totals after joining.
std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// The process id keeps test runs going on at the same time from sharing a file. TempDir already
// ends with a separator, so the name is joined on directly.
std::string TempFile(const char* name) {
  return std::string(::testing::TempDir()) + name + std::to_string(::getpid()) + ".jsonl";
}

sim::TraceEvent Numbered(uint32_t number) {
  sim::TraceEvent event;
  event.kind = "test";
  event.code = number;
  return event;
}

TEST(TraceFile, TheVersionLineComesFirstAndOnlyOnce) {
  const std::string path = TempFile("trace_version_");
  // AppendTo adds to whatever is there, so a file left by an earlier run with the same process id
  // would upset the line count.
  std::remove(path.c_str());
  EXPECT_EQ(sim::Trace::HeaderJson(), "{\"format\":\"lanoric-trace\",\"version\":2}");
  {
    sim::Trace first;
    first.AppendTo(path);
    first.Record(Numbered(1));
  }
  {
    // A later run appending to the same file.
    sim::Trace second;
    second.AppendTo(path);
    second.Record(Numbered(2));
  }
  std::vector<std::string> lines = ReadLines(path);
  // One version line and one event from each of the two traces.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], sim::Trace::HeaderJson());
  EXPECT_NE(lines[1].find("\"code\":\"0x1\""), std::string::npos);
  EXPECT_NE(lines[2].find("\"code\":\"0x2\""), std::string::npos);
  std::remove(path.c_str());
}

TEST(TraceFile, AnEmptyExistingFileGetsTheVersionLine) {
  // Whether the file has content decides about the version line, not whether it exists.
  const std::string path = TempFile("trace_empty_");
  { std::ofstream create(path, std::ios::trunc); }
  sim::Trace trace;
  trace.AppendTo(path);
  trace.Record(Numbered(7));
  // The trace is still alive here, so Record must have passed its line on to the file without
  // waiting for the destructor.
  std::vector<std::string> lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], sim::Trace::HeaderJson());
  std::remove(path.c_str());
}

TEST(TraceRing, KeepsTheNewestEventsAndCountsTheDropped) {
  struct Case {
    size_t capacity;
    uint32_t recorded;
    uint32_t firstKept;
  };
  // Ten events numbered 0 to 9 in a ring of three leave 7, 8 and 9, with seven dropped. The row
  // with three events in a ring of three checks that filling it exactly drops nothing.
  const Case cases[] = {{3, 2, 0}, {3, 3, 0}, {3, 10, 7}, {1, 5, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.capacity << " of " << c.recorded);
    sim::Trace trace;
    trace.SetCapacity(c.capacity);
    for (uint32_t i = 0; i < c.recorded; ++i) trace.Record(Numbered(i));
    std::vector<sim::TraceEvent> events = trace.Events();
    ASSERT_EQ(events.size(), std::min<size_t>(c.capacity, c.recorded));
    EXPECT_EQ(trace.Size(), events.size());
    EXPECT_EQ(trace.Dropped(), c.recorded - events.size());
    for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].code, c.firstKept + i);
  }
}

TEST(TraceRing, TheDefaultBoundHoldsForALongRunAndATestCanKeepEverything) {
  sim::Trace trace;
  EXPECT_EQ(trace.Capacity(), sim::Trace::kDefaultCapacity);
  // Goes round the ring three times and five events further, so the oldest kept event doesn't sit
  // at the start of the storage by chance.
  const uint32_t recorded = static_cast<uint32_t>(sim::Trace::kDefaultCapacity) * 3 + 5;
  for (uint32_t i = 0; i < recorded; ++i) trace.Record(Numbered(i));
  EXPECT_EQ(trace.Size(), sim::Trace::kDefaultCapacity);
  EXPECT_EQ(trace.Dropped(), recorded - sim::Trace::kDefaultCapacity);
  EXPECT_EQ(trace.Events().back().code, recorded - 1);

  // Clear has to reset the dropped count as well as the events, or the zero expected after the
  // unbounded run would fail.
  trace.Clear();
  EXPECT_EQ(trace.Dropped(), 0u);
  trace.SetCapacity(sim::Trace::kUnbounded);
  for (uint32_t i = 0; i < recorded; ++i) trace.Record(Numbered(i));
  EXPECT_EQ(trace.Size(), recorded);
  EXPECT_EQ(trace.Dropped(), 0u);
  EXPECT_EQ(trace.Events().front().code, 0u);

  // Shrinking drops the oldest at once.
  trace.SetCapacity(10);
  EXPECT_EQ(trace.Size(), 10u);
  EXPECT_EQ(trace.Events().front().code, recorded - 10);
  // Events removed by shrinking count as dropped, just like those pushed out by new ones.
  EXPECT_EQ(trace.Dropped(), recorded - 10);
}

TEST(TraceRing, TheFileGetsEveryEventWhateverTheRingKeeps) {
  const std::string path = TempFile("trace_ring_file_");
  std::remove(path.c_str());
  sim::Trace trace;
  trace.SetCapacity(2);
  trace.AppendTo(path);
  for (uint32_t i = 0; i < 6; ++i) trace.Record(Numbered(i));
  EXPECT_EQ(trace.Size(), 2u);
  // The version line plus all six events, although the ring keeps only two.
  EXPECT_EQ(ReadLines(path).size(), 1u + 6u);
  std::remove(path.c_str());
}

TEST(TraceRing, AMachinesPlatformCallsAreBoundedToo) {
  sim::Machine& machine = sim::InstallMachine(sim::EmptyScenario());
  machine.Trace().SetCapacity(50);
  for (int i = 0; i < 200; ++i) os::Sleep(1);
  EXPECT_EQ(machine.Trace().Size(), 50u);
  EXPECT_EQ(machine.Trace().Dropped(), 150u);
  // The last call comes after 199 sleeps of one millisecond, so its event is stamped with the
  // simulated time before its own sleep is added.
  EXPECT_EQ(machine.Trace().Events().back().timeMs, 199u);
  sim::DiscardMachine();
}

// A second thread of the caller: both threads open, look up and close
// handles, record events and consult the fault plan at once. Every handle
// must stay distinct and findable, none may be lost, and every event must
// arrive.
TEST(SimulatorThreads, TwoThreadsShareTheHandleTableTraceAndFaultPlan) {
  sim::Machine& machine = sim::InstallMachine(sim::EmptyScenario());
  // Both threads together record 40000 events, and the final count needs every one of them.
  machine.Trace().SetCapacity(sim::Trace::kUnbounded);
  // Every CreateFileW call from the first on is set to fail, so an OnCall that returns nothing
  // means the plan was misread.
  machine.Faults().FailCallsFrom("CreateFileW", 1, os::ERROR_ACCESS_DENIED);
  constexpr int kRounds = 20000;
  constexpr int kHeld = 64;
  std::atomic<int> ready{0};
  // Each thread fills its own Result, which the main thread reads only after the join, so the
  // tallies need no lock.
  struct Result {
    int lost = 0;
    int wrongObject = 0;
    int faultMissed = 0;
    std::vector<uintptr_t> seen;
  };
  auto work = [&machine, &ready](int thread, Result* result) {
    // Start together, so that the two threads overlap.
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    std::vector<std::pair<os::HANDLE, sim::Machine::HandleObject*>> held;
    for (int round = 0; round < kRounds; ++round) {
      auto object = std::make_unique<sim::Machine::HandleObject>();
      object->kind = sim::Machine::HandleObject::Kind::Event;
      object->adapter = static_cast<uint32_t>(thread * kRounds + round);
      // Taken before the move hands the object to the machine. It serves only for comparing
      // addresses and doesn't own anything.
      sim::Machine::HandleObject* raw = object.get();
      os::HANDLE handle = machine.AddHandle(std::move(object));
      result->seen.push_back(reinterpret_cast<uintptr_t>(handle));
      held.emplace_back(handle, raw);
      // From the 65th handle on, each round closes the oldest, so every thread keeps 64 open while
      // adding, looking up and removing overlap.
      if (held.size() > kHeld) {
        auto [oldHandle, oldObject] = held.front();
        held.erase(held.begin());
        if (machine.LookupHandle(oldHandle) != oldObject) ++result->wrongObject;
        if (!machine.RemoveHandle(oldHandle)) ++result->lost;
      }
      sim::TraceEvent event;
      event.kind = "thread";
      event.code = static_cast<uint32_t>(thread);
      machine.Trace().Record(std::move(event));
      if (!machine.Faults().OnCall("CreateFileW")) ++result->faultMissed;
    }
    for (auto [handle, object] : held) {
      if (machine.LookupHandle(handle) != object) ++result->wrongObject;
      if (!machine.RemoveHandle(handle)) ++result->lost;
    }
  };
  Result first, second;
  std::thread other(work, 1, &second);
  // The main thread must take part as thread 0, because the other one waits until the counter
  // reaches two.
  work(0, &first);
  other.join();

  EXPECT_EQ(first.lost + second.lost, 0);
  EXPECT_EQ(first.wrongObject + second.wrongObject, 0);
  EXPECT_EQ(first.faultMissed + second.faultMissed, 0);
  std::set<uintptr_t> distinct(first.seen.begin(), first.seen.end());
  distinct.insert(second.seen.begin(), second.seen.end());
  // The list includes handles closed long before, so a handle value may not be used again even
  // after its handle is removed.
  EXPECT_EQ(distinct.size(), 2u * kRounds);
  EXPECT_EQ(machine.OpenHandleCount(), 0u);
  EXPECT_EQ(machine.Trace().OfKind("thread").size(), 2u * kRounds);
  sim::DiscardMachine();
}

TEST(SimulatorThreads, TwoThreadsReachingForTheMachineFirstBuildOne) {
  int differing = 0;
  for (int round = 0; round < 50; ++round) {
    // Starts each round with no machine, so that both threads ask for one that has yet to be
    // built. The race is narrow, hence the repeated rounds.
    sim::DiscardMachine();
    std::atomic<int> ready{0};
    sim::Machine* seen[2] = {nullptr, nullptr};
    auto reach = [&](int thread) {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      // Each thread writes only its own slot, and the slots are compared after the join.
      seen[thread] = &sim::CurrentMachine();
    };
    std::thread other(reach, 1);
    reach(0);
    other.join();
    if (seen[0] != seen[1]) ++differing;
  }
  EXPECT_EQ(differing, 0);
  sim::DiscardMachine();
}

}  // namespace
