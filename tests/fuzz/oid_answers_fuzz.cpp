// The miniport's answers to OID queries as the library takes them apart: the
// data copied back by API_GetOID, the byte count it reports, the octet
// counters cut out of the NDIS statistics record, the current address that
// liveness and selection by MAC read.
//
// Input:
//   byte 0      the adapter to select (of the built-in machine's three)
//   then        up to 8 operations, each: a fault byte (0: none, 1: corrupt
//               the nth answer: nth, 8-bit offset, length byte, bytes; 2: fail
//               the nth request: nth, error), then the operation byte and its
//               arguments (see RunOperation; a second selection by MAC in one
//               input is a liveness check instead)
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"
#include "util/process_state.h"

namespace {

namespace dc = driver_contract;

// Length of the header ahead of the data, in requests and answers alike: answer byte i of the data
// is at kHeader + i of the raw output.
constexpr uint32_t kHeader = dc::kOidRequestHeaderVista;
// Loaded into the byte count before API_GetOID, so a call that gives 0 yet writes the count is
// caught.
constexpr uint32_t kSentinelCount = 0xC0FFEE11u;
constexpr size_t kMaxOperations = 8;

constexpr uint32_t kOids[] = {dc::OID_802_3_CURRENT_ADDRESS, dc::OID_GEN_MEDIA_CONNECT_STATUS,
                              dc::OID_GEN_HARDWARE_STATUS,   dc::OID_GEN_STATISTICS,
                              dc::OID_802_3_XMIT_ONE_COLLISION, dc::kOidDiagEnablePcie,
                              dc::kOidDiagEnableUsb,         dc::kOidOctetsSent,
                              dc::kOidOctetsReceived,        0xFF4A4001u /* adapter identity */};
constexpr uint32_t kErrors[] = {31 /* ERROR_GEN_FAILURE */, os::ERROR_INVALID_PARAMETER, os::ERROR_INSUFFICIENT_BUFFER,
                                1167 /* ERROR_DEVICE_NOT_CONNECTED */, os::ERROR_NO_MORE_ITEMS};

// Formats the address in the query's answer as lower-case text. A null or failed query gives
// 00:00:00:00:00:00. The text is 17 characters, six pairs and five colons, and the terminator
// makes 18.
std::string MacText(const sim::TraceEvent* query) {
  uint8_t mac[6] = {};
  if (query != nullptr && query->result) {
    for (size_t i = 0; i < 6; ++i) mac[i] = fuzz::AnsweredByte(*query, kHeader + i);
  }
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

// Folds only ASCII A to Z, so the result does not depend on the locale and bytes above 0x7F must
// match exactly.
bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// Checks one API_GetOID call against the trace. The mark is the trace's length before the call, so
// only this call's requests are looked at; given is what the buffer held beforehand, which a
// result of 0 must leave in place.
void CheckQuery(sim::Machine& machine, size_t mark, uint32_t oid, int length, const std::vector<uint8_t>& given,
                const fuzz::GuardedBuffer& data, uint32_t bytesReturned, int result) {
  FUZZ_CHECK(result == 0 || result == 1, "result " + std::to_string(result));
  FUZZ_CHECK(data.GuardsIntact(), "API_GetOID wrote outside the caller's " + std::to_string(length) + " bytes");
  std::vector<sim::TraceEvent> queries = fuzz::QueriesSince(machine, mark);
  const bool counter = oid == dc::kOidOctetsSent || oid == dc::kOidOctetsReceived;
  // The two octet counters are cut out of the statistics record and are at most 8 bytes wide: a
  // length of 8 sends the request, a length of 9 must give 0 with nothing sent.
  if (counter && length > 8) {
    FUZZ_CHECK(result == 0 && queries.empty(), "a counter longer than 8 bytes is refused without a request");
  } else {
    FUZZ_CHECK(queries.size() == 1, std::to_string(queries.size()) + " requests for one query");
  }
  // Covers both the refused counter and the failed request. It must return here, since a refused
  // counter leaves no query for front() below.
  if (result == 0) {
    FUZZ_CHECK(fuzz::SameBytes(data.data(), given.data(), given.size()), "a failed query changed the data");
    FUZZ_CHECK(bytesReturned == kSentinelCount, "a failed query changed the byte count");
    return;
  }
  const sim::TraceEvent& query = queries.front();
  FUZZ_CHECK(query.result == 1, "success reported for a failed request");
  // An answer shorter than the header counts as no data; without the test the unsigned subtraction
  // would wrap to a huge count.
  const uint32_t expectedCount = query.output.size() >= kHeader ? static_cast<uint32_t>(query.output.size()) - kHeader : 0;
  FUZZ_CHECK(bytesReturned == expectedCount, "reported " + std::to_string(bytesReturned) + " bytes, the driver returned " +
                                                 std::to_string(query.output.size()));
  size_t from = kHeader;
  // A counter is asked for as the whole statistics record, so the request is 168 bytes whatever
  // the caller's length, and the data start at the counter's offset within the record. Other OIDs
  // are sent as given with length + 16 bytes, 22 for a 6-byte address.
  if (counter) {
    FUZZ_CHECK(query.oid == dc::OID_GEN_STATISTICS && query.input.size() == 168, "the statistics request");
    from += oid == dc::kOidOctetsSent ? dc::kNdisStatisticsOutOctetsOffset : dc::kNdisStatisticsInOctetsOffset;
  } else {
    FUZZ_CHECK(query.oid == oid && query.input.size() == static_cast<size_t>(length) + 16, "the query request");
  }
  // Runs over the caller's length, not the reported count, so buffer bytes beyond a short answer
  // are compared as well.
  for (int i = 0; i < length; ++i) {
    FUZZ_CHECK(data.data()[i] == fuzz::AnsweredByte(query, from + i),
               "data byte " + std::to_string(i) + " is not the answer's: " + fuzz::Hex(query.output.data(), query.output.size()));
  }
}

// Selection by MAC lists and selects every adapter: far dearer than the
// other operations, so an input runs it once at most.
void RunOperation(sim::Machine& machine, fuzz::Input& in, bool* selectedByMac) {
  // Taken before any call, so the checks below see this operation's requests and not those of
  // earlier ones.
  const size_t mark = machine.Trace().Events().size();
  uint32_t operation = in.Below(6);
  // The flag is tested before it is set; the other way round, even the first selection would turn
  // into a liveness check.
  if (operation == 3 && *selectedByMac) operation = 2;
  if (operation == 3) *selectedByMac = true;
  switch (operation) {
    case 0:
    case 1: {
      const bool anyOid = in.Bool();
      // An arbitrary OID gets lengths up to 299. A listed one stays below 16, which falls on both
      // sides of the counters' 8-byte limit.
      uint32_t oid = anyOid ? in.U32() : in.Pick(kOids);
      int length = static_cast<int>(in.Below(anyOid ? 300 : 16));
      std::vector<uint8_t> given = in.Bytes(static_cast<size_t>(length));
      // Brings the data to exactly length bytes, so the copy and the later comparison cover the
      // whole buffer even when the input runs out.
      given.resize(static_cast<size_t>(length), 0);
      fuzz::GuardedBuffer data(static_cast<size_t>(length), 0);
      // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
      if (length > 0) std::memcpy(data.data(), given.data(), given.size());
      uint32_t bytesReturned = kSentinelCount;
      int result = API_GetOID(oid, data.data(), length, &bytesReturned);
      CheckQuery(machine, mark, oid, length, given, data, bytesReturned, result);
      break;
    }
    case 2: {
      int result = API_IsCurrAdapterAlive();
      std::vector<sim::TraceEvent> queries = fuzz::QueriesSince(machine, mark);
      FUZZ_CHECK(queries.size() == 1 && queries[0].oid == dc::OID_802_3_CURRENT_ADDRESS, "one address query");
      FUZZ_CHECK(result == static_cast<int>(queries[0].result), "liveness follows the address query");
      break;
    }
    case 3: {
      std::string id;
      if (in.Bool()) {
        // A real adapter's address in mixed case, so a match depends on the comparison ignoring
        // case.
        const auto& mac = machine.GetScenario().adapters[in.Below(3)].mac;
        char text[18];
        std::snprintf(text, sizeof text, "%02X:%02x:%02X:%02x:%02X:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
        id = text;
      } else {
        std::vector<uint8_t> bytes = in.Bytes(in.Below(24));
        // The id is passed as a C string. A zero byte would end it early, and the checks on
        // id.size() would then judge a longer text than the library was given.
        for (uint8_t byte : bytes) id.push_back(byte == 0 ? '0' : static_cast<char>(byte));
      }
      int result = API_QXSetIndex(id.c_str());
      FUZZ_CHECK(result == 0 || result == 1, "result " + std::to_string(result));
      // An id starting with "pci" in any case is not held to the address rule below.
      const bool pciForm = id.size() >= 3 && EqualIgnoringCase(id.substr(0, 3), "pci");
      if (result == 1 && !pciForm) {
        std::vector<sim::TraceEvent> queries = fuzz::QueriesSince(machine, mark);
        const sim::TraceEvent* last = nullptr;
        // The last address read is taken as the one that matched, so the id is compared with that
        // answer, including any fault laid over it.
        for (const auto& query : queries) {
          if (query.oid == dc::OID_802_3_CURRENT_ADDRESS) last = &query;
        }
        // Only the first 17 characters have to be the address; an id may carry more text after it
        // and still match.
        FUZZ_CHECK(id.size() >= 17 && EqualIgnoringCase(MacText(last), id.substr(0, 17)),
                   "selected by MAC " + id + " after reading " + MacText(last));
        FUZZ_CHECK(lanoric::State().adapterTable.currentIndex >= 0, "nothing current after a match");
      }
      break;
    }
    case 4: {
      const bool usb = in.Bool();
      int result = usb ? IsUsbDevice() : API_EnableKWNDiag();
      std::vector<sim::TraceEvent> queries = fuzz::QueriesSince(machine, mark);
      FUZZ_CHECK(queries.size() == 1, "one request");
      FUZZ_CHECK(result == static_cast<int>(queries[0].result), "the result is the request's");
      break;
    }
    default: {
      uint32_t oid = in.Bool() ? in.U32() : in.Pick(kOids);
      int length = static_cast<int>(in.Below(64));
      std::vector<uint8_t> given = in.Bytes(static_cast<size_t>(length));
      given.resize(static_cast<size_t>(length), 0);
      int result = API_SetOID(oid, given.data(), length);
      FUZZ_CHECK(result == 0 || result == 1, "result " + std::to_string(result));
      std::vector<sim::TraceEvent> sets;
      // Set requests have a control code of their own, so they are picked out of the trace here.
      const std::vector<sim::TraceEvent> events = machine.Trace().Events();
      for (size_t i = mark; i < events.size(); ++i) {
        const sim::TraceEvent& event = events[i];
        if (event.kind == "ioctl" && event.code == dc::kIoctlSetOid) sets.push_back(event);
      }
      FUZZ_CHECK(sets.size() == 1 && result == static_cast<int>(sets[0].result), "one set request, its result");
      // The set request is 12 bytes longer than its data, 18 for 6 bytes, where a query is 16
      // longer. The data start right after the header.
      FUZZ_CHECK(sets[0].input.size() == static_cast<size_t>(length) + 12 && sets[0].oid == oid &&
                     fuzz::SameBytes(sets[0].input.data() + kHeader, given.data(), given.size()),
                 "the set request carries the data");
      break;
    }
  }
}

}  // namespace

// Lists the adapters and selects one before any fault is planned, so the setup is expected to
// succeed for every input. The selection by MAC is limited per input, hence the flag lives here
// and not in RunOperation.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  sim::Machine& machine = fuzz::BuiltInMachine().Begin();
  fuzz::ListAdaptersOnce();
  FUZZ_CHECK(API_SetCurrAdaptIdx(static_cast<int>(in.Below(3))) == 1, "the adapter is selected");
  bool selectedByMac = false;
  for (size_t n = 0; n < kMaxOperations && !in.Empty(); ++n) {
    // The fault has to be in place before the operation sends its requests.
    fuzz::PlanRequestFault(machine, in, 3, kErrors);
    RunOperation(machine, in, &selectedByMac);
  }
  fuzz::BuiltInMachine().End();
  return 0;
}
