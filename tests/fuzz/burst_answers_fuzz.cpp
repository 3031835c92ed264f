// The driver's answers a burst of the MDI loopback test is judged by, as the
// library takes them apart: the 64-bit transmit and receive counters before
// and after, the byte and error counters, the content check's error count
// and the PHY status register that gives the link speed.
//
// Input:
//   byte 0      the requested speed: 0, 10, 100 or 1000 (by value modulo 4)
//   byte 1      data check on (odd) or off
//   then        up to 4 corruptions, each: the answer (0 XMIT_OK, 1 RCV_OK,
//               2 the content check's error count, 3 MAC register reads,
//               4 the directed byte counts), the nth such answer (1 to 4),
//               an offset into the request buffer (0 to 23) and up to 8 bytes
//
// Checks: only the documented bits are set; a link-speed result is 0x1000
// alone; the transmit and receive bits follow exactly from the counters
// the library was answered; the content bit exactly from the error count;
// the driver's send mode ends off and MAC loopback is cleared again.
#include <cstring>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "fuzz/fuzz_support.h"
#include "sim/nic/device_model.h"
#include "platform/platform.h"

namespace {

namespace dc = driver_contract;

constexpr uint32_t kHeader = dc::kOidRequestHeaderVista;
constexpr int kSpeeds[] = {0, 10, 100, 1000};
constexpr uint32_t kCorruptedOids[] = {dc::OID_GEN_XMIT_OK, dc::OID_GEN_RCV_OK, dc::kOidHwTestReceiveErrorCount,
                                       dc::kOidReadMacRegisterPcie, dc::OID_GEN_DIRECTED_BYTES_XMIT};
constexpr int kKnownBits = 0x0002 | 0x0008 | 0x1000 | 0x2000 | 0x4000;

uint64_t Answered64(const sim::TraceEvent& request) { return fuzz::AnsweredValue(request, kHeader, 8); }

std::vector<const sim::TraceEvent*> Of(const std::vector<sim::TraceEvent>& requests, uint32_t oid) {
  std::vector<const sim::TraceEvent*> found;
  for (const auto& request : requests) {
    if (request.oid == oid) found.push_back(&request);
  }
  return found;
}

uint64_t Difference(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  sim::Machine& machine = fuzz::BuiltInMachine().Begin();
  fuzz::ListAdaptersOnce();
  FUZZ_CHECK(API_SetCurrAdaptIdx(0) == 1, "the adapter is selected");
  const int speed = kSpeeds[in.Below(4)];
  const bool dataCheck = (in.U8() & 1) != 0;
  for (int n = 0; n < 4 && !in.Empty(); ++n) {
    const uint32_t oid = in.Pick(kCorruptedOids);
    const int nth = 1 + static_cast<int>(in.Below(4));
    const uint32_t offset = in.Below(24);
    machine.Faults().CorruptDriverReply(dc::kIoctlQueryOid, oid, nth, false, offset, in.Bytes(in.Below(9)));
  }
  machine.Trace().SetCapacity(sim::Trace::kUnbounded);
  const size_t mark = machine.Trace().Events().size();
  const int result = API_MDILoopbackTest(0, speed, 0, 0, dataCheck ? 1 : 0);
  const std::vector<sim::TraceEvent> queries = fuzz::QueriesSince(machine, mark);

  FUZZ_CHECK((result & ~kKnownBits) == 0, "only the documented bits");
  FUZZ_CHECK((result & 0x1000) == 0 || result == 0x1000, "a link-speed result stands alone");
  nic::AdapterState& adapter = machine.Devices().adapters[0];
  FUZZ_CHECK(!adapter.hwTest.sendMode, "send mode left on");
  FUZZ_CHECK(!adapter.hwTest.receiveMode, "receive mode left on");
  uint32_t transmitConfig = 0;
  nic::ReadMacRegister(machine.Devices(), 0, 0x40, 4, &transmitConfig);
  FUZZ_CHECK((transmitConfig & 0x00020000u) == 0, "MAC loopback left on");
  if (result != 0x1000) {
    // The frames loaded (a corrupted chip type changes the default speed).
    int frames = 0;
    const std::vector<sim::TraceEvent> events = machine.Trace().Events();
    for (size_t i = mark; i < events.size(); ++i) {
      frames += events[i].kind == "ioctl" && events[i].oid == dc::kOidHwTestAddSendFrame ? 1 : 0;
    }
    FUZZ_CHECK(frames == 1000 || frames == 3000 || frames == 5000, "a whole burst is loaded");
    const auto tok = Of(queries, dc::OID_GEN_XMIT_OK);
    const auto rok = Of(queries, dc::OID_GEN_RCV_OK);
    FUZZ_CHECK(tok.size() >= 2 && rok.size() == 2, "base and current counters are asked for");
    const uint64_t deltaTok = Difference(Answered64(*tok.back()), Answered64(*tok.front()));
    const uint64_t deltaRok = Difference(Answered64(*rok.back()), Answered64(*rok.front()));
    FUZZ_CHECK(((result & 0x4000) != 0) == (deltaTok != static_cast<uint64_t>(frames)), "the transmit bit");
    FUZZ_CHECK(((result & 0x2000) != 0) == (deltaRok != static_cast<uint64_t>(frames)), "the receive bit");
    const auto errors = Of(queries, dc::kOidHwTestReceiveErrorCount);
    if (dataCheck) {
      FUZZ_CHECK(errors.size() == 1, "the error count is asked for once");
      uint32_t count = 0;
      for (size_t i = 0; i < 4; ++i) count |= static_cast<uint32_t>(fuzz::AnsweredByte(*errors[0], kHeader + i)) << (8 * i);
      FUZZ_CHECK(((result & 0x0008) != 0) == (count != 0), "the content bit");
    } else {
      FUZZ_CHECK(errors.empty() && (result & 0x0008) == 0, "no content check without data check");
    }
  }
  fuzz::BuiltInMachine().End();
  return 0;
}
