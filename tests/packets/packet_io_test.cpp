// The packet exports on the simulated machine: the exact frames on the wire,
// the requests around them, the time-outs on the virtual clock, what a
// request that gives up leaves behind, and the wire's far ends.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "sim/host_internal.h"
#include "sim/nic/device_model.h"
#include "sim/scenario.h"
#include "sim/tool_models.h"
#include "support/machine_fixture.h"

namespace {

namespace dc = driver_contract;
using Mac = std::array<uint8_t, 6>;
using Bytes = std::vector<uint8_t>;

constexpr Mac kOwn = {0x00, 0xE0, 0x4C, 0x12, 0x34, 0x56};
constexpr Mac kOther = {0x00, 0xE0, 0x4C, 0x65, 0x43, 0x21};
constexpr Mac kPartner = {0x02, 0x4E, 0x4C, 0x50, 0x00, 0x01};  // the default partner of adapter 0
// Fills output buffers before a call, so that a byte the call did not write can be told from a
// zero it did write.
constexpr uint8_t kSentinel = 0xA5;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}
Bytes Of(const Mac& mac) { return Bytes(mac.begin(), mac.end()); }
Bytes Repeat(uint8_t value, size_t count) { return Bytes(count, value); }
// The values wrap after 0xFF: Counting(0, 1499) runs to 1498, whose low byte is 0xDA. A byte that
// is dropped or doubled shifts all values after it and so shows in a comparison.
Bytes Counting(size_t from, size_t count) {
  Bytes bytes(count);
  for (size_t k = 0; k < count; ++k) bytes[k] = static_cast<uint8_t>((from + k) & 0xFF);
  return bytes;
}
const Bytes kTestType = {0x2e, 0x7d};

// A peer test frame as the station at the far end would send it.
Bytes PeerFrame(const Mac& to, const Mac& from, uint8_t kind) {
  // 6 + 6 + 2 + 1 + 1499 bytes make 1514, the longest plain Ethernet frame without its checksum.
  // The count after the kind byte starts at 0, not at the frame offset 15.
  return Concat({Of(to), Of(from), kTestType, {kind}, Counting(0, 1499)});
}
// A short test frame carrying `data` (shorter frames are allowed).
Bytes ShortFrame(const Mac& to, const Bytes& data) { return Concat({Of(to), Of(to), kTestType, data}); }

// A test typically takes a trace mark, calls an export and then judges it by the events recorded
// after that mark: frames, requests, writes and cancels. Start comes first, because the mark and
// the exports work on the machine it installs.
class PacketTest : public testing_support::MachineTest {
 protected:
  // The default machine, adapter 0 with kOwn, adapter 1 with kOther; `wires`
  // added; adapter 0 selected.
  void Start(std::vector<sim::WireSpec> wires = {}, const char* release = "win10") {
    sim::Scenario scenario = sim::DefaultScenario();
    // The ASSERT macros return from the function they stand in, which is why Start is void. The
    // release goes into the scenario before Install, since it decides the form of the address
    // query sent later.
    ASSERT_TRUE(sim::ApplyWindowsRelease(release, &scenario.os));
    scenario.adapters[0].mac = kOwn;
    scenario.adapters[1].mac = kOther;
    scenario.wires = std::move(wires);
    Install(scenario);
    OpenAndList();
    // The send and receive exports take no adapter number, so this choice decides which card they
    // use.
    ASSERT_EQ(API_SetCurrAdaptIdx(0), 1);
  }
  static sim::WireSpec Wire(int adapter) {
    sim::WireSpec wire;
    wire.adapter = adapter;
    return wire;
  }
  uint64_t Now() { return machine().Clock().NowMs(); }

  // Frame events after `mark` of one kind of event ("sent", "received", ...).
  std::vector<sim::TraceEvent> Frames(size_t mark, const std::string& detail) const {
    std::vector<sim::TraceEvent> frames;
    for (const sim::TraceEvent& event : EventsSince(mark)) {
      if (event.kind == "frame" && event.detail == detail) frames.push_back(event);
    }
    return frames;
  }
  std::vector<sim::TraceEvent> Kind(size_t mark, const std::string& kind) const {
    std::vector<sim::TraceEvent> events;
    for (const sim::TraceEvent& event : EventsSince(mark)) {
      if (event.kind == kind) events.push_back(event);
    }
    return events;
  }
  // Requests the driver still holds for anyone.
  uint32_t HeldRequests() {
    uint32_t held = 0;
    for (const nic::PendingRead& read : machine().Devices().io.reads) held += read.inUse ? 1 : 0;
    return held;
  }
  // A protocol handle of the test's own, bound to `adapter`.
  os::HANDLE OpenOwnHandle(uint32_t adapter) {
    // The handle is opened for overlapped use, so reads and writes on it need an OVERLAPPED of the
    // caller's own. The caller also closes the handle.
    const std::u16string path = u"\\\\.\\" + machine().Drivers().protocolService;
    os::HANDLE handle = os::CreateFileW(path.c_str(), os::GENERIC_READ | os::GENERIC_WRITE, 0, nullptr,
                                        os::OPEN_EXISTING, os::FILE_FLAG_OVERLAPPED, nullptr);
    // EXPECT rather than ASSERT, because ASSERT cannot stand in a function that returns a value.
    EXPECT_NE(handle, os::INVALID_HANDLE_VALUE);
    std::u16string name = u"\\DEVICE\\" + machine().GetScenario().adapters[adapter].guid;
    os::DWORD returned = 0;
    // The adapter name goes in as bytes: two for each char16_t, with no closing zero counted.
    EXPECT_TRUE(os::DeviceIoControl(handle, dc::kIoctlOpenAdapter, name.data(),
                                    static_cast<os::DWORD>(name.size() * 2), nullptr, 0, &returned, nullptr));
    return handle;
  }
};

// ------------------------------------------------------------ the frames

struct SentFrameCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table may capture nothing. Whatever they use
  // has to be static or at namespace scope.
  int (*send)();
  Bytes expected;
};

TEST_F(PacketTest, EachSenderPutsItsExactFrameOnTheWire) {
  const Bytes counting256 = Counting(0, 256);
  static Bytes data;
  data = counting256;
  // Full sizes: the short test frame has 14 + 256 = 270 bytes, the peer and wave frames 1514, the
  // magic packet 14 + 6 + 16 * 6 = 116. In the wave frame with pattern each byte equals its offset
  // modulo 256, except for bytes 6 to 11, where the own address lies over the count; hence the
  // rest goes on at 12.
  const SentFrameCase cases[] = {
      {"short test frame", [] { return DoWriteProcData(data.data()); },
       Concat({Of(kOwn), Of(kOwn), kTestType, counting256})},
      {"peer request", [] { return API_PTSendPkt(1, kOther.data()); },
       Concat({Of(kOther), Of(kOwn), kTestType, {0x01}, Counting(0, 1499)})},
      {"peer reply (any kind but 1)", [] { return API_PTSendPkt(7, kOther.data()); },
       Concat({Of(kOther), Of(kOwn), kTestType, {0x02}, Counting(0, 1499)})},
      {"wave frame with pattern",
       [] { return WAVSendPkt(1); },
       Concat({{0, 1, 2, 3, 4, 5}, Of(kOwn), Counting(12, 1502)})},
      {"wave frame without pattern", [] { return WAVSendPkt(0); },
       Concat({Repeat(0xFF, 6), Of(kOwn), Repeat(0xFF, 1502)})},
      {"magic packet", [] { return API_SendMagicPacket(kOther.data()); },
       Concat({Repeat(0xFF, 6), Of(kOwn), {0x08, 0x00}, Repeat(0xFF, 6), Of(kOther), Of(kOther), Of(kOther),
               Of(kOther), Of(kOther), Of(kOther), Of(kOther), Of(kOther), Of(kOther), Of(kOther), Of(kOther),
               Of(kOther), Of(kOther), Of(kOther), Of(kOther), Of(kOther)})},
  };
  for (const SentFrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    const size_t mark = TraceMark();
    EXPECT_EQ(c.send(), 1);
    const std::vector<sim::TraceEvent> sent = Frames(mark, "sent");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].input, c.expected);
    EXPECT_EQ(sent[0].adapter, 0);
    EXPECT_EQ(sent[0].text, "wire");
  }
}

TEST_F(PacketTest, TheNetBiosFrameCarriesTheEncodedNameAtByte54) {
  Start();
  // "abc" encodes as "ABC": 41 42 43 -> EB EC ED, twelve blanks "CA", suffix 0x1C "BM".
  Bytes encoded = {0x20};
  for (char c : std::string("EBECED")) encoded.push_back(static_cast<uint8_t>(c));
  for (int i = 0; i < 12; ++i) encoded.insert(encoded.end(), {'C', 'A'});
  encoded.insert(encoded.end(), {'B', 'M', 0x00});
  // The offsets follow the usual layout: 14 bytes of Ethernet, 20 of IPv4, 8 of UDP and 12 of name
  // service header end at 54. 0x11 at byte 23 is UDP, and 0x89 at 35 and 37 is port 137. The
  // encoded name takes 34 bytes, 54 to 87, and the last 12 stay zero. Both hardware addresses are
  // zero too.
  Bytes expected(100, 0);
  expected[12] = 0x08;
  expected[23] = 0x11;
  expected[35] = 0x89;
  expected[37] = 0x89;
  expected[45] = 0x10;
  std::copy(encoded.begin(), encoded.end(), expected.begin() + 54);
  for (const char* name : {"abc", "ABC"}) {
    SCOPED_TRACE(name);
    const size_t mark = TraceMark();
    EXPECT_EQ(API_NetBIOSWakeUP(name, 3), 1);
    const std::vector<sim::TraceEvent> sent = Frames(mark, "sent");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].input, expected);
  }
  // A zero byte ends the name before its length does.
  const size_t mark = TraceMark();
  // The stated length 8 covers "abc", the zero and four more letters. The same frame as before
  // shows that none of those letters was encoded.
  EXPECT_EQ(API_NetBIOSWakeUP("abc\0zzzz", 8), 1);
  ASSERT_EQ(Frames(mark, "sent").size(), 1u);
  EXPECT_EQ(Frames(mark, "sent")[0].input, expected);
}

// The own-address query the frame senders build themselves: 22 bytes with
// the port number from Vista on, 14 before.
TEST_F(PacketTest, TheDirectAddressQueryHasTheFormOfTheRunningWindows) {
  // Both forms begin with the OID 0x01010102, low byte first. Then win10 has 4 bytes of port
  // number, 6 for the address and 8 spare ones; xp has no port number, 6 bytes for the address and
  // 4 spare ones.
  struct Case {
    const char* release;
    Bytes request;
  } const cases[] = {
      {"win10", Concat({{0x02, 0x01, 0x01, 0x01}, Repeat(0, 4), Repeat(0, 6), Repeat(0, 8)})},
      {"xp", Concat({{0x02, 0x01, 0x01, 0x01}, Repeat(0, 6), Repeat(0, 4)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    Start({}, c.release);
    const size_t mark = TraceMark();
    EXPECT_EQ(WAVSendPkt(1), 1);
    std::vector<sim::TraceEvent> queries;
    for (const sim::TraceEvent& event : RequestsSince(mark)) queries.push_back(event);
    // One request per send: a repeated query, or a second try in the other form, would fail here.
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].code, dc::kIoctlQueryOid);
    EXPECT_EQ(queries[0].input, c.request);
    const std::vector<sim::TraceEvent> sent = Frames(mark, "sent");
    ASSERT_EQ(sent.size(), 1u);
    // Bytes 6 to 11 are the source address. This ties the query's answer to the frame: the address
    // was read at the right offset in both forms.
    EXPECT_EQ(Bytes(sent[0].input.begin() + 6, sent[0].input.begin() + 12), Of(kOwn));
  }
}

TEST_F(PacketTest, DoWriteProcDataSendsTheDiagEnableAndPrepareRequestsFirst) {
  Start();
  static const Bytes data = Counting(0, 256);
  const size_t mark = TraceMark();
  EXPECT_EQ(DoWriteProcData(data.data()), 1);
  std::vector<uint32_t> oids;
  // Comparing the whole list checks the order and the number of the requests together, so an extra
  // request anywhere fails the test too.
  for (const sim::TraceEvent& event : RequestsSince(mark)) oids.push_back(event.oid);
  EXPECT_EQ(oids, (std::vector<uint32_t>{dc::kOidDiagEnablePcie, dc::kOidTestFramePrepare,
                                         dc::OID_802_3_CURRENT_ADDRESS}));
}

// ------------------------------------------------ failures of the address

TEST_F(PacketTest, AnUnreadableAddressStopsTheSendersThatNeedIt) {
  Start();
  static const Bytes data = Counting(0, 256);
  struct Case {
    const char* name;
    int (*send)();
    int result;
    bool sends;  // with zeros for the address
    bool messageBox;
  } const cases[] = {
      {"DoWriteProcData", [] { return DoWriteProcData(data.data()); }, 0, false, true},
      {"API_SendMagicPacket", [] { return API_SendMagicPacket(kOther.data()); }, 0, false, false},
      {"WAVSendPkt", [] { return WAVSendPkt(1); }, 1, true, false},
      {"API_PTSendPkt", [] { return API_PTSendPkt(1, kOther.data()); }, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fault is tied to one OID, so the diag enable and prepare requests of DoWriteProcData are
    // not what stops it.
    machine().Faults().FailDriverRequestsFrom(dc::kIoctlQueryOid, dc::OID_802_3_CURRENT_ADDRESS, 1, 31);
    // One machine serves all four cases, so the boxes are emptied before each call and the fault
    // is cleared after it. Otherwise the box of the first case would be counted in the second.
    machine().MessageBoxes().clear();
    const size_t mark = TraceMark();
    EXPECT_EQ(c.send(), c.result);
    const std::vector<sim::TraceEvent> sent = Frames(mark, "sent");
    ASSERT_EQ(sent.size(), c.sends ? 1u : 0u);
    if (c.sends) {
      EXPECT_EQ(Bytes(sent[0].input.begin() + 6, sent[0].input.begin() + 12), Repeat(0, 6));
    }
    ASSERT_EQ(machine().MessageBoxes().size(), c.messageBox ? 1u : 0u);
    if (c.messageBox) {
      EXPECT_EQ(machine().MessageBoxes()[0].text, u"Get Mac Address Error\n");
    }
    machine().Faults().Clear();
  }
}

TEST_F(PacketTest, APeerFrameToTheOwnAddressIsNotSent) {
  Start();
  const size_t mark = TraceMark();
  EXPECT_EQ(API_PTSendPkt(1, kOwn.data()), 1);
  // Looks for writes rather than for sent frames, so the frame must be held back before it reaches
  // the driver. The result does not tell the caller, since a real send answers 1 as well.
  EXPECT_TRUE(Kind(mark, "file_write").empty());
}

// ------------------------------------------------------------ time-outs

struct TimeoutCase {
  const char* name;
  sim::WireSpec::Transmitter transmitter;
  int (*call)();
  uint64_t waitedMs;
  const char* printed;
};

TEST_F(PacketTest, ARequestThatTimesOutIsCancelledAndCollectedBeforeTheCallReturns) {
  static const Bytes data = Counting(0, 256);
  static uint8_t out[256];
  static uint8_t peer[6];
  static int kind;
  using T = sim::WireSpec::Transmitter;
  // With the stalled transmitter a write stays pending until the caller's wait ends; for the reads
  // a wire without traffic does the same. DoReadProcDataIMD waits 0 ms, yet its read has to be
  // cancelled and collected like the others, or it could take the next frame that arrives.
  const TimeoutCase cases[] = {
      {"DoWriteProcData, stalled", T::Stalled, [] { return DoWriteProcData(data.data()); }, 5000,
       "DoWriteProc: WriteFile failed\n"},
      {"API_SendPacket, stalled", T::Stalled, [] { return API_SendPacket(data.data(), 60); }, 500, ""},
      {"WAVSendPkt, stalled", T::Stalled, [] { return WAVSendPkt(0); }, 500, ""},
      {"API_SendMagicPacket, stalled", T::Stalled, [] { return API_SendMagicPacket(kOther.data()); }, 500, ""},
      {"API_PTSendPkt, stalled", T::Stalled, [] { return API_PTSendPkt(1, kOther.data()); }, 500, ""},
      {"DoReadProcData, idle wire", T::Working, [] { return DoReadProcData(out); }, 500,
       "DoReadProcData: ReadFile failed\n"},
      {"DoReadProcDataIMD, idle wire", T::Working, [] { return DoReadProcDataIMD(out); }, 0, ""},
      {"APT_PTRecvPkt, idle wire", T::Working, [] { return APT_PTRecvPkt(peer, &kind, 0); }, 1000, ""},
  };
  for (const TimeoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::WireSpec wire = Wire(0);
    wire.transmitter = c.transmitter;
    Start({wire});
    std::memset(out, kSentinel, sizeof out);
    // Counted after Start, so that the handles the library keeps open are in both counts and one
    // left behind by the call makes the difference.
    const size_t handles = machine().OpenHandleCount();
    const uint64_t start = Now();
    const size_t mark = TraceMark();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
    // An exact comparison is possible because the clock is virtual and does not depend on how fast
    // the test runs.
    EXPECT_EQ(Now() - start, c.waitedMs);
    // Cancelled, then its completion collected, all inside the call: the
    // driver holds nothing and the event is closed.
    const std::vector<sim::TraceEvent> events = EventsSince(mark);
    size_t cancel = events.size(), complete = events.size();
    for (size_t i = 0; i < events.size(); ++i) {
      // Takes the first cancel that succeeded and the last completion with 995,
      // ERROR_OPERATION_ABORTED. Until that completion Windows may still write to the OVERLAPPED
      // and the buffer, so a cancel alone does not end the request.
      if (events[i].kind == "io_cancel" && events[i].code == 1 && cancel == events.size()) cancel = i;
      if (events[i].kind == "io_complete" && events[i].lastError == 995) complete = i;
    }
    ASSERT_LT(cancel, events.size());
    ASSERT_LT(complete, events.size());
    EXPECT_LT(cancel, complete);
    EXPECT_EQ(HeldRequests(), 0u);
    EXPECT_EQ(machine().OpenHandleCount(), handles);
    EXPECT_EQ(out[0], kSentinel);
  }
}

TEST_F(PacketTest, AFailingTransmitterFailsTheWriteAtOnce) {
  sim::WireSpec wire = Wire(0);
  wire.transmitter = sim::WireSpec::Transmitter::Failing;
  Start({wire});
  static const Bytes data = Counting(0, 256);
  const uint64_t start = Now();
  const size_t mark = TraceMark();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(DoWriteProcData(data.data()), 0);
  // Nothing is printed: the "WriteFile failed" text belongs to the time-out, not to a write that
  // fails at once.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(API_SendPacket(data.data(), 64), 0);
  // Neither call uses any part of the 5000 or 500 ms it would wait for a pending write.
  EXPECT_EQ(Now(), start);
  EXPECT_TRUE(Frames(mark, "sent").empty());
  // The wake-up senders that always answer 1 still do.
  EXPECT_EQ(API_NetBIOSWakeUP("abc", 3), 1);
}

// ------------------------------------------------------------- receiving

TEST_F(PacketTest, DoReadProcDataSkipsForeignFramesAndWaitsAgainAfterEach) {
  Start();
  // A foreign frame at 300 ms and a test frame 450 ms later: each read
  // waits up to 500 ms from its own start.
  const Bytes foreign = Concat({Of(kOwn), Of(kOther), {0x08, 0x00}, Repeat(0x11, 50)});
  const Bytes test = ShortFrame(kOwn, Counting(0, 256));
  const uint64_t start = Now();
  // The third argument is a time on the machine's clock, not a delay. A result of 0 does not say
  // that the frame passes the receive filter: the filter test gets 0 for filtered frames too.
  ASSERT_EQ(machine().DeliverFrame(0, foreign, start + 300), 0u);
  ASSERT_EQ(machine().DeliverFrame(0, test, start + 750), 0u);
  uint8_t out[256];
  std::memset(out, kSentinel, sizeof out);
  EXPECT_EQ(DoReadProcData(out), 1);
  // 750 ms is beyond a single 500 ms limit. The first read ends at 300 and the second could wait
  // until 800, so the frame at 750 still arrives in time.
  EXPECT_EQ(Now() - start, 750u);
  EXPECT_EQ(Bytes(out, out + 256), Counting(0, 256));
}

TEST_F(PacketTest, AFrameAlreadyWaitingIsCheckedForItsTypeToo) {
  Start();
  // Both frames are queued before the read starts, so both reads complete
  // at once; the foreign one is still not taken.
  const Bytes foreign = Concat({Of(kOwn), Of(kOther), {0x08, 0x00}, Repeat(0x22, 256)});
  ASSERT_EQ(machine().DeliverFrame(0, foreign, Now()), 0u);
  ASSERT_EQ(machine().DeliverFrame(0, ShortFrame(kOwn, Repeat(0x33, 256)), Now()), 0u);
  uint8_t out[256];
  EXPECT_EQ(DoReadProcData(out), 1);
  EXPECT_EQ(Bytes(out, out + 256), Repeat(0x33, 256));
  // DoReadProcDataIMD takes whatever waits, from byte 14 on.
  ASSERT_EQ(machine().DeliverFrame(0, foreign, Now()), 0u);
  EXPECT_EQ(DoReadProcDataIMD(out), 1);
  EXPECT_EQ(Bytes(out, out + 256), Repeat(0x22, 256));
}

TEST_F(PacketTest, AShortFrameLeavesZerosNotTheBytesOfAnEarlierFrame) {
  Start();
  // A full frame first, then a test frame of 20 bytes: its 6 data bytes and
  // zeros after them, not the rest of the first frame.
  ASSERT_EQ(machine().DeliverFrame(0, ShortFrame(kOwn, Repeat(0x77, 256)), Now()), 0u);
  ASSERT_EQ(machine().DeliverFrame(0, ShortFrame(kOwn, Repeat(0x44, 6)), Now()), 0u);
  uint8_t out[256];
  // Both reads go into the same buffer, so 0x77 left over from the first one would show from index
  // 6 on.
  ASSERT_EQ(DoReadProcData(out), 1);
  ASSERT_EQ(DoReadProcData(out), 1);
  EXPECT_EQ(Bytes(out, out + 256), Concat({Repeat(0x44, 6), Repeat(0, 250)}));
}

TEST_F(PacketTest, AnErrorOrEndOfFileIsNoFrameAndLeavesTheBufferAlone) {
  Start();
  uint8_t out[256];
  std::memset(out, kSentinel, sizeof out);
  // The read fails with ERROR_HANDLE_EOF at once.
  machine().Faults().FailNthCall("ReadFile", 1, os::ERROR_HANDLE_EOF);
  ::testing::internal::CaptureStdout();
  // End of file is answered with 0 like a time-out, but with a message of its own.
  EXPECT_EQ(DoReadProcData(out), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\nReadFile returned FALSE and EOF condition, async EOF not triggered.\n");
  EXPECT_EQ(Bytes(out, out + 256), Repeat(kSentinel, 256));
  // The card goes while the read waits: the read completes with an error.
  const uint64_t start = Now();
  // Runs while the read below is waiting, because that wait moves the virtual clock past 100 ms.
  // The read then ends at 100 rather than at 500 ms.
  machine().Clock().Schedule(100, [this] { machine().SetAdapterPresent(0, false); });
  EXPECT_EQ(DoReadProcData(out), 0);
  EXPECT_EQ(Now() - start, 100u);
  EXPECT_EQ(Bytes(out, out + 256), Repeat(kSentinel, 256));
}

TEST_F(PacketTest, AHeaderOnlyTestFrameGivesZeroData) {
  Start();
  ASSERT_EQ(machine().DeliverFrame(0, ShortFrame(kOwn, {}), Now()), 0u);
  uint8_t out[256];
  std::memset(out, kSentinel, sizeof out);
  ASSERT_EQ(DoReadProcData(out), 1);
  // A test frame of just 14 bytes counts as received, so the sentinel must be gone and the buffer
  // zero. A read that brings no frame leaves the sentinel in place.
  EXPECT_EQ(Bytes(out, out + 256), Repeat(0, 256));
}

// --------------------------------------------------------------- peers

TEST_F(PacketTest, PeerTestWithAPartnerThatResponds) {
  // The receive waits up to 1000 ms, so a reply after 900 ms is in time and one after 1500 ms is
  // not.
  struct Case {
    const char* name;
    uint32_t delayMs;
    int result;
  } const cases[] = {{"at once", 0, 1}, {"after 900 ms", 900, 1}, {"too late", 1500, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::WireSpec wire = Wire(0);
    wire.partner = sim::WireSpec::Partner::PeerResponder;
    wire.partnerDelayMs = c.delayMs;
    Start({wire});
    // The send answers 1 in the late case as well: its result is about the frame, not about a
    // reply.
    ASSERT_EQ(API_PTSendPkt(1, kPartner.data()), 1);
    uint8_t peer[6] = {};
    int kind = 0;
    EXPECT_EQ(APT_PTRecvPkt(peer, &kind, 1), c.result);
    if (c.result == 1) {
      EXPECT_EQ(kind, 2);
      EXPECT_EQ(Bytes(peer, peer + 6), Of(kPartner));
    }
  }
}

TEST_F(PacketTest, RepliesOnlySkipsRequestsAndTheKindTellsThemApart) {
  Start();
  // The request arrives 10 ms before the reply, so a call that took the first peer frame would
  // return kind 1 here. The same request is delivered again below and is taken once the last
  // argument is 0.
  ASSERT_EQ(machine().DeliverFrame(0, PeerFrame(kOwn, kOther, 1), Now() + 10), 0u);
  ASSERT_EQ(machine().DeliverFrame(0, PeerFrame(kOwn, kPartner, 2), Now() + 20), 0u);
  uint8_t peer[6] = {};
  int kind = 0;
  EXPECT_EQ(APT_PTRecvPkt(peer, &kind, 1), 1);
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(Bytes(peer, peer + 6), Of(kPartner));
  ASSERT_EQ(machine().DeliverFrame(0, PeerFrame(kOwn, kOther, 1), Now() + 10), 0u);
  EXPECT_EQ(APT_PTRecvPkt(peer, &kind, 0), 1);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(Bytes(peer, peer + 6), Of(kOther));
}

TEST_F(PacketTest, AnsweringAnInitiatingPartnerBringsItsNextRequest) {
  sim::WireSpec wire = Wire(0);
  wire.partner = sim::WireSpec::Partner::PeerInitiator;
  // 200 ms is well inside the 1000 ms that a receive waits, so both requests arrive in time.
  wire.partnerDelayMs = 200;
  wire.partnerRequests = 2;
  Start({wire});
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    uint8_t peer[6] = {};
    int kind = 0;
    ASSERT_EQ(APT_PTRecvPkt(peer, &kind, 0), 1);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(Bytes(peer, peer + 6), Of(kPartner));
    // The reply goes to the address just received. It is what brings the partner's next request,
    // so without it the second round would time out.
    ASSERT_EQ(API_PTSendPkt(2, peer), 1);
  }
  EXPECT_EQ(nic::FramePath(machine().Devices(), 0)->repliesSeen, 2u);
  // Two requests in all: the third wait runs out.
  uint8_t peer[6] = {};
  int kind = 0;
  EXPECT_EQ(APT_PTRecvPkt(peer, &kind, 0), 0);
}

TEST_F(PacketTest, APeerTestRunsBetweenTwoCabledAdaptersOfOneMachine) {
  sim::WireSpec wire = Wire(0);
  // The cable is given on adapter 0 alone but carries frames both ways: first from 1 to 0, then
  // back.
  wire.cableTo = 1;
  Start({wire});
  // The far station on adapter 1 is the test's own handle: it starts with a
  // request and waits for the reply.
  os::HANDLE far = OpenOwnHandle(1);
  os::OVERLAPPED overlapped{};
  overlapped.hEvent = os::CreateEventW(nullptr, 1, 0, nullptr);
  Bytes request = PeerFrame(kOwn, kOther, 1);
  os::DWORD done = 0;
  os::WriteFile(far, request.data(), static_cast<os::DWORD>(request.size()), &done, &overlapped);
  // The write is collected before the library starts to read, and before its event serves the read
  // further down.
  ASSERT_TRUE(os::GetOverlappedResult(far, &overlapped, &done, 1));

  uint8_t peer[6] = {};
  int kind = 0;
  ASSERT_EQ(APT_PTRecvPkt(peer, &kind, 0), 1);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(Bytes(peer, peer + 6), Of(kOther));
  const size_t mark = TraceMark();
  ASSERT_EQ(API_PTSendPkt(2, peer), 1);
  const std::vector<sim::TraceEvent> received = Frames(mark, "received");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].adapter, 1);
  EXPECT_EQ(received[0].text, "adapter 0");

  Bytes reply(1514, 0);
  os::OVERLAPPED readOverlapped{};
  readOverlapped.hEvent = overlapped.hEvent;
  os::ReadFile(far, reply.data(), static_cast<os::DWORD>(reply.size()), &done, &readOverlapped);
  // The last argument is 0, so this does not wait: the read must already be complete, with the
  // reply in the buffer.
  ASSERT_TRUE(os::GetOverlappedResult(far, &readOverlapped, &done, 0));
  // All 1514 bytes are compared: the addresses have changed places and the kind is 2.
  EXPECT_EQ(reply, PeerFrame(kOther, kOwn, 2));
  os::CloseHandle(overlapped.hEvent);
  os::CloseHandle(far);
}

// ------------------------------------------------------ loop points

TEST_F(PacketTest, TheShortExchangeComesBackThroughEveryClosedLoopPoint) {
  // The link state separates the loop points: those in the MAC and the PHY return the frame with
  // the link down, while the plug needs the link. With the link up and nothing closed, the frame
  // goes out and nobody sends it back.
  struct Case {
    const char* name;
    bool plug;
    sim::WireSpec::Partner partner;
    bool linkUp;
    void (*close)(sim::Machine&);
    const char* route;  // empty: nothing comes back
  } const cases[] = {
      {"nothing closed", false, sim::WireSpec::Partner::Silent, true, nullptr, ""},
      {"echoing partner", false, sim::WireSpec::Partner::Echo, true, nullptr, "link partner"},
      {"loopback plug", true, sim::WireSpec::Partner::Silent, true, nullptr, "loopback plug"},
      {"loopback plug without link", true, sim::WireSpec::Partner::Silent, false, nullptr, ""},
      {"MAC loopback register", false, sim::WireSpec::Partner::Silent, false,
       [](sim::Machine& m) {
         // Read first and written back with one more bit set, so the register's other bits keep
         // their values.
         uint32_t value = 0;
         nic::ReadMacRegister(m.Devices(), 0, 0x40, 4, &value);
         nic::WriteMacRegister(m.Devices(), 0, 0x40, 4, value | 0x00020000u);
       },
       "mac loopback"},
      {"PHY loopback bit", false, sim::WireSpec::Partner::Silent, false,
       [](sim::Machine& m) { m.Devices().adapters[0].phy.mii[0] |= 0x4000; }, "phy loopback"},
      {"PHY loopback marker", false, sim::WireSpec::Partner::Silent, false,
       [](sim::Machine& m) { nic::SetLoopMarker(m.Devices(), 0, nic::LoopPoint::PhyLoopback, true); },
       "phy loopback"},
  };
  static const Bytes sent = Counting(0, 256);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::WireSpec wire = Wire(0);
    wire.loopbackPlug = c.plug;
    wire.partner = c.partner;
    // Built here rather than by Start, which has no way to set the link state.
    sim::Scenario scenario = sim::DefaultScenario();
    scenario.adapters[0].mac = kOwn;
    scenario.adapters[0].linkUp = c.linkUp;
    scenario.wires = {wire};
    Install(scenario);
    OpenAndList();
    ASSERT_EQ(API_SetCurrAdaptIdx(0), 1);
    if (c.close != nullptr) c.close(machine());
    const size_t mark = TraceMark();
    uint8_t received[256];
    std::memset(received, kSentinel, sizeof received);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(DoWriteProcData(sent.data()), 1);
    // With no way back this read times out and prints its message, so the output is captured to
    // keep it out of the test log.
    const int read = DoReadProcData(received);
    ::testing::internal::GetCapturedStdout();
    const bool back = c.route[0] != '\0';
    EXPECT_EQ(read, back ? 1 : 0);
    EXPECT_EQ(Bytes(received, received + 256), back ? sent : Repeat(kSentinel, 256));
    const std::vector<sim::TraceEvent> arrived = Frames(mark, "received");
    ASSERT_EQ(arrived.size(), back ? 1u : 0u);
    if (back) {
      EXPECT_EQ(arrived[0].text, c.route);
    }
    // With the link down and no loop point that works without it, the frame is recorded as lost.
    if (!c.linkUp && !back) {
      EXPECT_EQ(Frames(mark, "lost").size(), 1u);
    }
  }
}

// The PHY arm reads the PHY's own register: a loopback entered with the
// library's PHY write closes it, leaving it opens it again.
TEST_F(PacketTest, APhyLoopbackEnteredThroughThePhyRequestsTurnsFramesBack) {
  Start();
  static const Bytes sent = Counting(0, 256);
  uint8_t received[256] = {};
  ::testing::internal::CaptureStdout();
  // 0x4140 has bit 0x4000, the loopback bit of the standard PHY control register, and 0x1140 does
  // not. Both values go through the library here, while the test before this one sets the bit in
  // the device model directly.
  ASSERT_EQ(API_WritePHY(0, 0, 0x4140), 1);
  EXPECT_EQ(DoWriteProcData(sent.data()), 1);
  EXPECT_EQ(DoReadProcData(received), 1);
  EXPECT_EQ(Bytes(received, received + 256), sent);
  ASSERT_EQ(API_WritePHY(0, 0, 0x1140), 1);
  EXPECT_EQ(DoWriteProcData(sent.data()), 1);
  // Fails unless the second write really took the bit away, since the default wire returns
  // nothing.
  EXPECT_EQ(DoReadProcData(received), 0);
  ::testing::internal::GetCapturedStdout();
}

// ------------------------------------------------------------ the filter

TEST_F(PacketTest, TheReceiveFilterIsSettableQueryableAndAppliedToEveryFrame) {
  Start();
  uint8_t answer[4] = {};
  uint32_t returned = 0;
  ASSERT_EQ(API_GetOID(dc::OID_GEN_CURRENT_PACKET_FILTER, answer, 4, &returned), 1);
  EXPECT_EQ(answer[0], 0x0B);  // directed, multicast, broadcast at power-on
  ASSERT_EQ(API_SetPktFilter(), 1);
  ASSERT_EQ(API_GetOID(dc::OID_GEN_CURRENT_PACKET_FILTER, answer, 4, &returned), 1);
  // 0x09 is directed (1) plus broadcast (8); compared with 0x0B the multicast bit 2 is gone. The
  // word is stored low byte first.
  EXPECT_EQ(Bytes(answer, answer + 4), (Bytes{0x09, 0, 0, 0}));
  const std::vector<uint8_t> set = {0x09, 0, 0, 0};
  const auto requests = Requests(dc::kIoctlSetOid);
  ASSERT_FALSE(requests.empty());
  // OID, port number, the filter word, then the request's spare bytes.
  ASSERT_EQ(requests.back().input.size(), 16u);
  // The comparison covers 12 of the 16 bytes and leaves the four spare ones open. 0E 01 01 00 is
  // the OID 0x0001010E, low byte first.
  EXPECT_EQ(Bytes(requests.back().input.begin(), requests.back().input.begin() + 12),
            Concat({{0x0E, 0x01, 0x01, 0x00}, Repeat(0, 4), set}));

  // The outcome is the detail of the frame event to look for, so a frame that is turned away must
  // be recorded as filtered, not just be missing.
  struct Case {
    const char* name;
    Mac destination;
    const char* outcome;
  } const cases[] = {
      {"directed to us", kOwn, "received"},
      {"directed elsewhere", kOther, "filtered"},
      {"broadcast", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "received"},
      {"multicast", {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}, "filtered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t mark = TraceMark();
    ASSERT_EQ(machine().DeliverFrame(0, Concat({Of(c.destination), Of(kOther), {0x08, 0x00}, Repeat(1, 46)}), Now()),
              0u);
    EXPECT_EQ(Frames(mark, c.outcome).size(), 1u);
  }
  // Bits the miniport does not take are refused; the filter stays.
  const uint8_t unsupported[4] = {0x00, 0x01, 0x00, 0x00};
  EXPECT_EQ(API_SetOID(dc::OID_GEN_CURRENT_PACKET_FILTER, unsupported, 4), 0);
  ASSERT_EQ(API_GetOID(dc::OID_GEN_CURRENT_PACKET_FILTER, answer, 4, &returned), 1);
  EXPECT_EQ(answer[0], 0x09);
}

// ------------------------------------------------------------- wake-up

TEST_F(PacketTest, IpWakeUpStartsPingByItsFullPathWithUnsignedOctets) {
  Start();
  // 192 and 168 are above 127: taken as signed characters they would print as -64 and -88.
  const unsigned char ip[4] = {192, 168, 0, 1};
  const size_t mark = TraceMark();
  EXPECT_EQ(API_IPWakeUP(ip), 1);
  const std::vector<sim::TraceEvent> started = Kind(mark, "process");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].result, 1u);
  EXPECT_EQ(started[0].code, 0u);  // SW_HIDE
  EXPECT_EQ(started[0].text, "\"C:\\windows\\system32\\ping.exe\"  -n 1 192.168.0.1");
}

TEST_F(PacketTest, IpWakeUpRunsNothingWhenTheSystemDirectoryIsUnknown) {
  Start();
  machine().Faults().FailNthCall("GetSystemDirectoryW", 1, 5);
  const unsigned char ip[4] = {10, 0, 0, 200};
  const size_t mark = TraceMark();
  // The answer stays 1 though nothing is started, so the trace has to show it.
  EXPECT_EQ(API_IPWakeUP(ip), 1);
  EXPECT_TRUE(Kind(mark, "process").empty());
}

// ----------------------------------------------------- bad arguments

TEST_F(PacketTest, NullPointersAndNonPositiveLengthsSendNothing) {
  Start();
  static uint8_t buffer[256];
  static int kind;
  struct Case {
    const char* name;
    int (*call)();
    // API_IPWakeUP and API_NetBIOSWakeUP answer 1 even for arguments they refuse; the other
    // exports in the table answer 0.
    int result;
  } const cases[] = {
      {"DoWriteProcData(null)", [] { return DoWriteProcData(nullptr); }, 0},
      {"DoReadProcData(null)", [] { return DoReadProcData(nullptr); }, 0},
      {"DoReadProcDataIMD(null)", [] { return DoReadProcDataIMD(nullptr); }, 0},
      {"API_SendPacket(null)", [] { return API_SendPacket(nullptr, 60); }, 0},
      {"API_SendPacket(length 0)", [] { return API_SendPacket(buffer, 0); }, 0},
      {"API_SendPacket(length -1)", [] { return API_SendPacket(buffer, -1); }, 0},
      {"API_PTSendPkt(null)", [] { return API_PTSendPkt(1, nullptr); }, 0},
      {"APT_PTRecvPkt(null peer)", [] { return APT_PTRecvPkt(nullptr, &kind, 0); }, 0},
      {"APT_PTRecvPkt(null kind)", [] { return APT_PTRecvPkt(buffer, nullptr, 0); }, 0},
      {"API_SendMagicPacket(null)", [] { return API_SendMagicPacket(nullptr); }, 0},
      {"API_IPWakeUP(null)", [] { return API_IPWakeUP(nullptr); }, 1},
      {"API_NetBIOSWakeUP(null)", [] { return API_NetBIOSWakeUP(nullptr, 3); }, 1},
      {"API_NetBIOSWakeUP(length 0)", [] { return API_NetBIOSWakeUP("abc", 0); }, 1},
      {"API_NetBIOSWakeUP(length -5)", [] { return API_NetBIOSWakeUP("abc", -5); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t mark = TraceMark();
    EXPECT_EQ(c.call(), c.result);
    // No event of any kind may be recorded, so the arguments have to be checked before the first
    // request to the driver.
    EXPECT_TRUE(EventsSince(mark).empty());
  }
}

}  // namespace
