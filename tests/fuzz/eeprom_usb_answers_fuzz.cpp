// The miniport's answers to the EEPROM and USB requests as the library takes
// them apart: the word of a 1040-byte word request, the EEPROM command
// register's bits during the serial presence check (and the chip version,
// device id and OCP word that decide whether it runs), the firmware record,
// the release number, and the three steps of a flash update.
//
// Input:
//   byte 0      the adapter to select (of the built-in machine's three; 2 is USB)
//   then        up to 6 operations, each: a fault byte (0: none, 1: corrupt
//               the nth query answer: nth, 8-bit offset, length byte, bytes;
//               2: fail the nth query: nth, error; 3: fail the nth set: nth,
//               error), then the operation byte and its arguments (see
//               RunOperation)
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

constexpr uint32_t kHeader = dc::kOidRequestHeaderVista;
constexpr size_t kMaxOperations = 6;

std::vector<sim::TraceEvent> RequestsSince(sim::Machine& machine, size_t mark, const char* kind = "ioctl") {
  std::vector<sim::TraceEvent> requests;
  const auto events = machine.Trace().Events();
  for (size_t i = mark; i < events.size(); ++i) {
    if (events[i].kind == kind) requests.push_back(events[i]);
  }
  return requests;
}

bool IsUsb() { return lanoric::State().deviceKind == dc::kDeviceKindUsb; }

void RunOperation(sim::Machine& machine, fuzz::Input& in) {
  const size_t mark = machine.Trace().Events().size();
  switch (in.Below(6)) {
    case 0: {
      short value = 0x5A5A;
      const int result = API_ReadEEPROM(in.U16(), &value);
      const std::vector<sim::TraceEvent> requests = RequestsSince(machine, mark);
      FUZZ_CHECK(requests.size() == 2 && requests[0].input.size() == 16 && requests[1].input.size() == 1040,
                 "an enable and one word request");
      const sim::TraceEvent& word = requests[1];
      FUZZ_CHECK(result == static_cast<int>(word.result), "the result is the word request's");
      const uint16_t expected = result == 1 ? static_cast<uint16_t>(fuzz::AnsweredByte(word, 10) | fuzz::AnsweredByte(word, 11) << 8)
                                            : static_cast<uint16_t>(0x5A5A);
      FUZZ_CHECK(static_cast<uint16_t>(value) == expected, "the word is the answer's, or untouched after a failure");
      break;
    }
    case 1: {
      const int result = API_WriteEEPROM(in.U16(), in.U16());
      const std::vector<sim::TraceEvent> requests = RequestsSince(machine, mark);
      FUZZ_CHECK(requests.size() == 2 && result == static_cast<int>(requests[1].result), "the write request's result");
      break;
    }
    case 2: {
      const int result = API_ChkEEPROMExit();
      FUZZ_CHECK(result == 0 || result == 1, "result " + std::to_string(result));
      const size_t pauses = RequestsSince(machine, mark, "sleep").size();
      FUZZ_CHECK(pauses == 0 || pauses == 3 * 61 || pauses == 3 * 67,
                 std::to_string(pauses) + " pauses: three whole serial reads or none");
      FUZZ_CHECK(pauses != 0 || result == 0, "a part found without reading it");
      break;
    }
    case 3: {
      fuzz::GuardedBuffer info(LANORIC_USB_FW_INFO_BYTES, 0x77);
      const int result = API_Usb_QueryFwInfo(info.data());
      FUZZ_CHECK(info.GuardsIntact(), "written outside the 24-byte record");
      const std::vector<sim::TraceEvent> requests = RequestsSince(machine, mark);
      if (!IsUsb()) {
        FUZZ_CHECK(result == 0 && requests.empty(), "a PCI Express adapter is refused without a request");
        break;
      }
      FUZZ_CHECK(requests.size() == 1 && result == static_cast<int>(requests[0].result), "one query, its result");
      for (size_t i = 0; i < LANORIC_USB_FW_INFO_BYTES; ++i) {
        const uint8_t expected = result == 1 ? fuzz::AnsweredByte(requests[0], kHeader + i) : 0x77;
        FUZZ_CHECK(info.data()[i] == expected, "record byte " + std::to_string(i));
      }
      break;
    }
    case 4: {
      int bcd = -12345;
      const int result = API_ReadbcdDevice(&bcd);
      const std::vector<sim::TraceEvent> requests = RequestsSince(machine, mark);
      FUZZ_CHECK(result == 0 || result == 1, "result " + std::to_string(result));
      const sim::TraceEvent* query = fuzz::LastOf(requests, dc::kOidUsbBcdDevice);
      if (result == 0) {
        FUZZ_CHECK(bcd == -12345, "a failure changed the value");
        break;
      }
      FUZZ_CHECK(query != nullptr && query->result == 1, "success without the query");
      uint32_t expected = 0;
      for (size_t i = 0; i < 4; ++i) expected |= static_cast<uint32_t>(fuzz::AnsweredByte(*query, kHeader + i)) << (8 * i);
      FUZZ_CHECK(static_cast<uint32_t>(bcd) == expected, "the value is the answer's");
      break;
    }
    default: {
      std::vector<uint8_t> record = in.Bytes(LANORIC_USB_FLASH_RECORD_BYTES);
      record.resize(LANORIC_USB_FLASH_RECORD_BYTES, 0);
      const int result = API_Usb_UpdateFlash(record.data());
      const std::vector<sim::TraceEvent> requests = RequestsSince(machine, mark);
      if (!IsUsb()) {
        FUZZ_CHECK(result == 0 && requests.empty(), "a PCI Express adapter is refused without a request");
        break;
      }
      bool allSucceeded = requests.size() == 3;
      for (const auto& request : requests) allSucceeded = allSucceeded && request.result == 1;
      FUZZ_CHECK((result == 1) == allSucceeded, "success only when all three steps succeed");
      FUZZ_CHECK(requests.size() <= 3 && (requests.empty() || requests[0].oid == dc::kOidUsbEnterPgMode),
                 "the update starts with PG mode");
      if (requests.size() >= 2) {
        FUZZ_CHECK(fuzz::SameBytes(requests[1].input.data() + kHeader, record.data(), record.size()),
                   "the record goes unchanged");
      }
      // Leave PG mode for the next operation.
      API_Usb_LeavePGMode();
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
    fuzz::PlanRequestFault(machine, in, 64, fuzz::kRequestErrors, true);
    RunOperation(machine, in);
  }
  fuzz::BuiltInMachine().End();
  return 0;
}
