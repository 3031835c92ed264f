// The miniport's answers to the self-test requests as the library takes them
// apart: the result word of the driver's EEPROM test, the interrupt count
// (cleared, read, and counted after a software interrupt), the register
// test's read-back, the wake-up pattern test length and the pattern read
// back into the caller's buffer; the loopback test's session word and count,
// and the interrupt count of the interrupt test in loopback.
//
// Input:
//   byte 0      the adapter to select (of the built-in machine's three; 2 is USB)
//   then        up to 6 operations, each: a fault byte (0: none, 1: corrupt
//               the nth query answer: nth, 8-bit offset, length byte, bytes;
//               2: fail the nth query: nth, error), then the operation byte
//               and its arguments (see RunOperation)
#include <cstring>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"

namespace {

namespace dc = driver_contract;

// An answer comes back in the same layout as its request, header first, so the driver's data is
// looked for at this offset and beyond, not at byte 0.
constexpr uint32_t kHeader = dc::kOidRequestHeaderVista;
constexpr size_t kMaxOperations = 6;

// Reads the four bytes at `at` of what the driver answered, after any corruption the input
// planned. Checks built on it compare the library with the answer it really got, not with a
// healthy device's.
uint32_t AnsweredWord(const sim::TraceEvent& request, size_t at) {
  return static_cast<uint32_t>(fuzz::AnsweredValue(request, at, 4));
}

// Each case calls one export, gathers the queries traced since `mark`, works out from their
// answers what the export should have returned, and compares. The mark is taken before the call so
// that a query of an earlier operation is never mistaken for one of this call. Operation 5 has no
// case of its own and lands in the default, the pattern read.
void RunOperation(sim::Machine& machine, fuzz::Input& in) {
  const size_t mark = machine.Trace().Events().size();
  switch (in.Below(8)) {
    case 0: {
      const int result = API_EEPROMTest();
      const std::vector<sim::TraceEvent> queries = fuzz::QueriesSince(machine, mark);
      const sim::TraceEvent* test = fuzz::LastOf(queries, dc::kOidEepromSelfTest);
      // Both levels have to agree: the query itself succeeded, and the word it brought back is
      // exactly 1. An answered 2, a failed query or no query at all makes the expected result 0.
      const bool pass = test != nullptr && test->result == 1 && AnsweredWord(*test, kHeader) == 1;
      FUZZ_CHECK(result == (pass ? 1 : 0), "a pass exactly when the driver's test answers 1");
      break;
    }
    case 1: {
      const int result = GetISRCounter();
      const std::vector<sim::TraceEvent> queries = fuzz::QueriesSince(machine, mark);
      const sim::TraceEvent* read = fuzz::LastOf(queries, dc::kOidReadIsrCounter);
      FUZZ_CHECK(read != nullptr, "the count is asked for");
      // The word is passed on as a signed int, so an answered 7 gives 7, and an answered
      // 0xFFFFFFFF gives -1 just as a failed query does.
      const int expected = read->result == 1 ? static_cast<int>(AnsweredWord(*read, kHeader)) : -1;
      FUZZ_CHECK(result == expected, "the count is the answer's, -1 on failure");
      break;
    }
    case 2: {
      const int result = SWISRTest();
      const std::vector<sim::TraceEvent> queries = fuzz::QueriesSince(machine, mark);
      const sim::TraceEvent* clear = fuzz::LastOf(queries, dc::kOidClearIsrCounter);
      const sim::TraceEvent* read = fuzz::LastOf(queries, dc::kOidReadIsrCounter);
      FUZZ_CHECK(clear != nullptr, "the count is cleared first");
      // With the clear refused, an old count would be indistinguishable from new interrupts, so
      // neither the register write that triggers one nor the read may appear in the trace. The
      // break also keeps the checks below from using the null `read`.
      if (clear->result != 1) {
        FUZZ_CHECK(result == -1 && read == nullptr && fuzz::LastOf(queries, dc::kOidWriteMacRegisterPcie) == nullptr,
                   "an uncleared count triggers nothing and gives no result");
        break;
      }
      FUZZ_CHECK(read != nullptr, "the count is read after the trigger");
      const int expected = read->result == 1 ? static_cast<int>(AnsweredWord(*read, kHeader)) : -1;
      FUZZ_CHECK(result == expected, "the count is the answer's, -1 on failure");
      break;
    }
    case 3: {
      const int result = API_MacRegisterTest();
      const std::vector<sim::TraceEvent> queries = fuzz::QueriesSince(machine, mark);
      FUZZ_CHECK(result == 0 || result == 1, "result " + std::to_string(result));
      // The selected adapter may be PCIe or USB, and each has its own register OIDs, so both kinds
      // are counted together.
      size_t reads = 0, writes = 0;
      const sim::TraceEvent* lastRead = nullptr;
      for (const auto& q : queries) {
        if (q.oid == dc::kOidReadMacRegisterPcie || q.oid == dc::kOidReadMacRegisterUsb) {
          ++reads;
          lastRead = &q;
        }
        if (q.oid == dc::kOidWriteMacRegisterPcie || q.oid == dc::kOidWriteMacRegisterUsb) ++writes;
      }
      // A pass takes four requests: read the original, write the pattern, read it back, write the
      // original again. The last read is therefore the read-back, and its register value sits one
      // word past the header. Only a pass is held to this; a failed run may stop at an earlier
      // step.
      if (result == 1) {
        FUZZ_CHECK(reads == 2 && writes == 2 && lastRead->result == 1 && AnsweredWord(*lastRead, kHeader + 4) == 0x51515151u,
                   "a pass has read the pattern back and restored the register");
      }
      const sim::TraceEvent* firstRead = nullptr;
      for (const auto& q : queries) {
        const bool isRead = q.oid == dc::kOidReadMacRegisterPcie || q.oid == dc::kOidReadMacRegisterUsb;
        if (firstRead == nullptr && isRead) firstRead = &q;
      }
      // The first read fetches the value to be put back later. If it fails there is nothing to
      // restore, so even the pattern write must not happen. The last read would not do here, since
      // after a complete run it is the read-back.
      if (firstRead == nullptr || firstRead->result != 1) {
        FUZZ_CHECK(writes == 0, "nothing written over an unread register");
      }
      break;
    }
    case 4: {
      const int result = WakeupPtnRwTestLen();
      const std::vector<sim::TraceEvent> queries = fuzz::QueriesSince(machine, mark);
      const sim::TraceEvent* length = fuzz::LastOf(queries, dc::kOidWakePatternTestLength);
      FUZZ_CHECK(length != nullptr, "the length is asked for");
      int expected = -1;
      // The answer must be long enough to hold the word before the word counts. A success with a
      // shorter answer leaves -1, an answered 516 gives 516, and 517 gives -1 again.
      if (length->result == 1 && length->output.size() >= kHeader + 4) {
        const uint32_t word = AnsweredWord(*length, kHeader);
        expected = word <= dc::kWakePatternMaxBytes ? static_cast<int>(word) : -1;
      }
      FUZZ_CHECK(result == expected, "the length is the answer's when at most 516, else -1");
      break;
    }
    case 6: {
      const int result = API_LoopbackTest();
      const std::vector<sim::TraceEvent> queries = fuzz::QueriesSince(machine, mark);
      const sim::TraceEvent* start = fuzz::LastOf(queries, dc::kOidLoopbackCountStart);
      const sim::TraceEvent* end = fuzz::LastOf(queries, dc::kOidLoopbackCountEnd);
      FUZZ_CHECK(result == 0 || result == 1, "result " + std::to_string(result));
      // Without a started count there is no session word to follow, so the checks on the end
      // request do not apply.
      if (start == nullptr || start->result != 1) {
        // Chip type 19 (a corrupted version register) runs the PHY test instead.
        if (start != nullptr) FUZZ_CHECK(end == nullptr && result == 0, "a refused start ends nothing and fails");
        break;
      }
      FUZZ_CHECK(end != nullptr, "a started count is ended");
      FUZZ_CHECK(end->input.size() >= kHeader + 4, "the end request carries a word");
      uint32_t sent = 0;
      // Puts the word together from the request's bytes, lowest first: 78 56 34 12 becomes
      // 0x12345678. It has to equal the start's answer even when the input corrupted that answer,
      // because the library hands the word back without interpreting it.
      for (size_t i = 0; i < 4 && kHeader + i < end->input.size(); ++i) sent |= static_cast<uint32_t>(end->input[kHeader + i]) << (8 * i);
      FUZZ_CHECK(sent == AnsweredWord(*start, kHeader), "the end carries the start's word");
      if (result == 1) {
        // The count is judged as signed, so 0xFFFFFFFF is -1 and cannot pass. The reverse is not
        // demanded: a result of 0 with a positive count is accepted.
        FUZZ_CHECK(end->result == 1 && static_cast<int32_t>(AnsweredWord(*end, kHeader)) > 0,
                   "a pass needs a positive count");
      }
      break;
    }
    case 7: {
      const int result = CDMISRTest();
      const std::vector<sim::TraceEvent> queries = fuzz::QueriesSince(machine, mark);
      const sim::TraceEvent* read = fuzz::LastOf(queries, dc::kOidReadIsrCounter);
      FUZZ_CHECK(result == 0 || result == 1, "result " + std::to_string(result));
      // The two branches together make the result 1 exactly when the last count read succeeded and
      // was not 0. A count of 3 must pass; a count of 0, a failed read or no read must not.
      if (result == 1) {
        FUZZ_CHECK(read != nullptr && read->result == 1 && AnsweredWord(*read, kHeader) != 0,
                   "a pass needs a count read and not 0");
      } else if (read != nullptr && read->result == 1 && AnsweredWord(*read, kHeader) != 0) {
        FUZZ_CHECK(false, "a nonzero count read is a pass");
      }
      break;
    }
    default: {
      // Lengths run from 0 to 599, on both sides of the 516-byte limit, so refused reads are
      // exercised along with valid ones.
      const int bytes = static_cast<int>(in.Below(600));
      // The 0x77 fill is what UntouchedFrom looks for later: a refused or failed read has to leave
      // every byte of it in place.
      fuzz::GuardedBuffer out(static_cast<size_t>(bytes), 0x77);
      const int result = WakeupPtnRead(out.data(), bytes);
      FUZZ_CHECK(out.GuardsIntact(), "written outside the caller's buffer");
      const std::vector<sim::TraceEvent> queries = fuzz::QueriesSince(machine, mark);
      const sim::TraceEvent* read = fuzz::LastOf(queries, dc::kOidWakePatternRead);
      if (bytes > static_cast<int>(dc::kWakePatternMaxBytes)) {
        FUZZ_CHECK(result == 0 && read == nullptr && out.UntouchedFrom(0), "a long read is refused unsent");
        break;
      }
      FUZZ_CHECK(read != nullptr && result == static_cast<int>(read->result), "the read's result");
      if (result != 1) {
        FUZZ_CHECK(out.UntouchedFrom(0), "a failed read changed the buffer");
        break;
      }
      // A length of 0 still has to send its query, but then there is no byte to compare.
      for (int i = 0; i < bytes; ++i) {
        FUZZ_CHECK(out.data()[i] == fuzz::AnsweredByte(*read, kHeader + static_cast<size_t>(i)),
                   "pattern byte " + std::to_string(i));
      }
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  sim::Machine& machine = fuzz::BuiltInMachine().Begin();
  fuzz::ListAdaptersOnce();
  FUZZ_CHECK(API_SetCurrAdaptIdx(static_cast<int>(in.Below(3))) == 1, "the adapter is selected");
  for (size_t n = 0; n < kMaxOperations && !in.Empty(); ++n) {
    // The fault is planned before the operation because its bytes come first in the input, and
    // because it must be in place when the call sends its queries.
    fuzz::PlanRequestFault(machine, in, 16, fuzz::kRequestErrors);
    RunOperation(machine, in);
  }
  fuzz::BuiltInMachine().End();
  return 0;
}
