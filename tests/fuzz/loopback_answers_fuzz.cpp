// The answers the loopback self-tests are judged by, as the library takes
// them apart: the media-connect answers of the link wait (any value, cut
// short, failed), the short test frames read back (a failed read, a foreign
// frame waiting before the test's own) and the receive path the FIFO test
// drains first.
//
// Input:
//   byte 0      the test: 0 API_PHYLoopbackTest, 1 API_DMABlockTest,
//               2 API_FIFOTest, 3 API_SimpleMDILoopbackTest,
//               4 API_eLoopbackTest
//   byte 1      the adapter: 0 or 1 of the built-in machine (by bit 0)
//   then        up to 4 faults, each: a kind (0 corrupt the nth media-connect
//               answer: nth - 1 below 11, an offset below 24, a length below
//               9 and its bytes; 1 fail the nth media-connect query and
//               every later one: nth - 1, an error; 2 fail the nth
//               ReadFile: nth - 1 below 8, an error;
//               3 a foreign frame: a delay byte in 10 ms and up to 64 bytes
//               from byte 14 on)
//
// Checks: the result is 0 or 1; a pass of a test that waits for the link
// was answered "connected" at least once, wrote all of its test frames and
// (but for the FIFO test's drain) had none of its reads fail;
// the tests in PHY loopback leave the PHY out of it and end with the end of
// PHY diagnostic mode and an auto-negotiation restart; the external test
// puts the receive filter back to directed and broadcast.
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "fuzz/fuzz_support.h"
#include "packets/packet_frames.h"
#include "platform/platform.h"
#include "sim/nic/device_model.h"

namespace {

namespace dc = driver_contract;

constexpr uint32_t kHeader = dc::kOidRequestHeaderVista;
constexpr os::DWORD kReadErrors[] = {os::ERROR_GEN_FAILURE, os::ERROR_HANDLE_EOF, os::ERROR_INVALID_HANDLE};
constexpr uint32_t kDirectedAndBroadcast = dc::kPacketFilterDirected | dc::kPacketFilterBroadcast;

enum Test : uint32_t { kPhyLoopback, kDmaBlock, kFifo, kSimpleMdi, kExternal, kTests };

struct TestFacts {
  int (*run)();
  int framesOfAPass;  // test frames a pass writes; 0 when it varies
  bool waitsForLink;
  bool inPhyLoopback;
  bool everyReadCounts;  // no read of the test may fail (the FIFO test's drain reads until one does)
};

constexpr TestFacts kFacts[kTests] = {
    {API_PHYLoopbackTest, 1, true, true, true}, {API_DMABlockTest, 3, true, true, true},
    {API_FIFOTest, 64, true, true, false},      {API_SimpleMDILoopbackTest, 0, true, false, true},
    {API_eLoopbackTest, 1, false, false, true},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  sim::Machine& machine = fuzz::BuiltInMachine().Begin();
  fuzz::ListAdaptersOnce();
  const Test test = static_cast<Test>(in.Below(kTests));
  const int adapter = in.U8() & 1;
  FUZZ_CHECK(API_SetCurrAdaptIdx(adapter) == 1, "the adapter is selected");

  const uint64_t now = machine.Clock().NowMs();
  std::vector<int> failedReadCalls;  // which ReadFile calls of the test fail
  for (int n = 0; n < 4 && !in.Empty(); ++n) {
    switch (in.Below(4)) {
      case 0: {
        const int nth = 1 + static_cast<int>(in.Below(11));
        const uint32_t offset = in.Below(24);
        machine.Faults().CorruptDriverReply(dc::kIoctlQueryOid, dc::OID_GEN_MEDIA_CONNECT_STATUS, nth, false, offset,
                                            in.Bytes(in.Below(9)));
        break;
      }
      case 1: {
        const int nth = 1 + static_cast<int>(in.Below(11));
        machine.Faults().FailDriverRequestsFrom(dc::kIoctlQueryOid, dc::OID_GEN_MEDIA_CONNECT_STATUS, nth,
                                                in.Pick(fuzz::kRequestErrors));
        break;
      }
      case 2: {
        const int nth = 1 + static_cast<int>(in.Below(8));
        machine.Faults().FailNthCall("ReadFile", nth, in.Pick(kReadErrors));
        failedReadCalls.push_back(nth);
        break;
      }
      default: {
        const uint64_t delayMs = 10u * in.U8();
        std::vector<uint8_t> frame(14, 0xFF);  // broadcast
        frame[12] = 0x2e;                      // the test frame type
        frame[13] = 0x7d;
        const std::vector<uint8_t> body = in.Bytes(in.Below(65));
        frame.insert(frame.end(), body.begin(), body.end());
        frame.resize(60, 0);
        machine.DeliverFrame(static_cast<uint32_t>(adapter), frame, now + delayMs);
        break;
      }
    }
  }

  machine.Trace().SetCapacity(sim::Trace::kUnbounded);
  const size_t mark = machine.Trace().Events().size();
  const TestFacts& facts = kFacts[test];
  machine.Faults().StartCallLog();
  const int result = facts.run();
  const std::vector<std::string> calls = machine.Faults().StopCallLog();
  FUZZ_CHECK(result == 0 || result == 1, "result " + std::to_string(result));

  const std::vector<sim::TraceEvent> events = machine.Trace().Events();
  bool connectedSeen = false;
  int framesWritten = 0;
  int readCalls = 0;
  for (const std::string& call : calls) readCalls += call == "ReadFile" ? 1 : 0;
  bool aReadFailed = false;
  for (int nth : failedReadCalls) aReadFailed = aReadFailed || nth <= readCalls;
  size_t lastFrameWrite = mark;
  size_t lastPhyDiagEnd = 0;
  size_t lastRestart = 0;
  for (size_t i = mark; i < events.size(); ++i) {
    const sim::TraceEvent& e = events[i];
    if (e.kind == "file_write" && e.code == lanoric::kShortFrameBytes) {
      ++framesWritten;
      lastFrameWrite = i;
    }
    if (e.kind != "ioctl") continue;
    if (e.code == dc::kIoctlQueryOid && e.oid == dc::OID_GEN_MEDIA_CONNECT_STATUS && e.result == 1 &&
        fuzz::AnsweredValue(e, kHeader, 4) == dc::kMediaStateConnected) {
      connectedSeen = true;
    }
    if (e.oid == dc::kOidPhyDiagEnd) lastPhyDiagEnd = i;
    if (e.oid == dc::kOidRestartAutoneg) lastRestart = i;
  }

  if (result == 1 && facts.waitsForLink) FUZZ_CHECK(connectedSeen, "a pass without a connected answer");
  if (result == 1 && facts.framesOfAPass != 0) {
    FUZZ_CHECK(framesWritten == facts.framesOfAPass, "a pass wrote " + std::to_string(framesWritten) + " frames");
  }
  // Every read of these tests takes one of its own frames back: a failed
  // read is a lost frame.
  if (result == 1 && facts.everyReadCounts) FUZZ_CHECK(!aReadFailed, "a pass with a failed read");
  if (facts.inPhyLoopback) {
    FUZZ_CHECK(!machine.Devices().adapters[adapter].selfTest.phyLoopback, "the PHY is left in its loopback");
    FUZZ_CHECK(lastPhyDiagEnd >= lastFrameWrite && lastPhyDiagEnd > mark, "PHY diagnostic mode ended after the frames");
    FUZZ_CHECK(lastRestart > lastPhyDiagEnd, "auto-negotiation restarted last");
  }
  if (test == kExternal) {
    uint32_t filter = 0;
    uint32_t returned = 0;
    FUZZ_CHECK(API_GetOID(dc::OID_GEN_CURRENT_PACKET_FILTER, &filter, sizeof filter, &returned) == 1 &&
                   filter == kDirectedAndBroadcast,
               "the receive filter is put back");
  }
  // Frames still on their way arrive now and go with the handle.
  machine.Clock().Advance(3000);
  fuzz::BuiltInMachine().End();
  return 0;
}
