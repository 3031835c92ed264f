// The miniport's answers to PHY requests as the library takes them apart:
// the 16-bit value of a PHY request, the OCP window's flag and data while it
// polls, the EPHY dump that becomes the lines of ephy.txt.
//
// Input:
//   byte 0      the adapter to select (of the built-in machine's three)
//   then        up to 8 operations, each: a fault byte (0: none; 1: corrupt
//               answers of one PHY OID: OID index, nth, once-or-later flag,
//               offset byte, length byte, bytes; 2: fail the nth query:
//               nth), then the operation byte and its arguments (see
//               RunOperation; operation 7 is the cable test or the
//               Green Ethernet status and switches)
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "fuzz/fuzz_support.h"
#include "hw/phy_access.h"
#include "platform/platform.h"

namespace {

namespace dc = driver_contract;
namespace phy = lanoric::phy;

// Register and window answers hold their value 4 bytes after this header, at kHeader + 4, while
// the EPHY dump's words start directly at kHeader.
constexpr uint32_t kHeader = dc::kOidRequestHeaderVista;
constexpr size_t kMaxOperations = 8;

constexpr uint32_t kPhyOids[] = {phy::kOidReadPcie,   phy::kOidReadUsb,     phy::kOidWritePcie, phy::kOidWriteUsb,
                                 phy::kOidReadPaged,  phy::kOidWritePaged,  phy::kOidEphyRead,  phy::kOidEphyWrite,
                                 phy::kOidMacReadPcie, phy::kOidMacWrite,   phy::kOidDiagStart, dc::kOidDiagEnablePcie};

// What one operation left in the trace: its OID queries in the order sent, and how often it paused
// or showed a message box.
struct Sent {
  std::vector<sim::TraceEvent> queries;
  size_t sleeps = 0;
  size_t messageBoxes = 0;
};

// The mark is the trace's length before the operation. Events other than OID queries, sleeps and
// message boxes are passed over.
Sent SentSince(sim::Machine& machine, size_t mark) {
  Sent sent;
  const std::vector<sim::TraceEvent> events = machine.Trace().Events();
  for (size_t i = mark; i < events.size(); ++i) {
    if (events[i].kind == "ioctl" && events[i].code == dc::kIoctlQueryOid) sent.queries.push_back(events[i]);
    if (events[i].kind == "sleep") ++sent.sleeps;
    if (events[i].kind == "message_box") ++sent.messageBoxes;
  }
  return sent;
}

// The callers ask for 2 or 4 bytes, so the narrowing to 32 bits loses nothing.
uint32_t AnsweredWord(const sim::TraceEvent& request, size_t at, size_t bytes) {
  return static_cast<uint32_t>(fuzz::AnsweredValue(request, at, bytes));
}

// A word of what the request carried.
uint32_t SentWord(const sim::TraceEvent& request, size_t at) {
  // Puts the bytes together lowest first: 34 12 00 80 becomes 0x80001234. Bytes beyond the end of
  // the request count as zero.
  uint32_t value = 0;
  for (size_t i = 0; i < 4 && at + i < request.input.size(); ++i) {
    value |= static_cast<uint32_t>(request.input[at + i]) << (8 * i);
  }
  return value;
}

const sim::TraceEvent* LastOf(const Sent& sent, uint32_t oid) { return fuzz::LastOf(sent.queries, oid); }

// Checks API_ReadPHY against the last read request, which goes out under the USB OID on the USB
// adapter and under the paged OID on the others. Success needs that request to have succeeded and
// the value to be the 16 bits of its answer.
void CheckRead(const Sent& sent, int result, uint16_t value, bool usb) {
  FUZZ_CHECK(result == 0 || result == 1, "result " + std::to_string(result));
  const sim::TraceEvent* read = LastOf(sent, usb ? phy::kOidReadUsb : phy::kOidReadPaged);
  if (result == 1) {
    FUZZ_CHECK(read != nullptr && read->result == 1, "success without a successful read");
    FUZZ_CHECK(value == AnsweredWord(*read, kHeader + 4, 2), "the value is not the answer's");
  }
  // Only a read that was sent and failed forces a result of 0; a result of 0 with no read request
  // at all is accepted.
  if (read != nullptr && read->result == 0) FUZZ_CHECK(result == 0, "a failed read reported as success");
}

// Bounds the polling of one OCP access. There may be one more window read than pauses, since a
// pause stands between two reads, so a flag that never changes still has to end the loop.
void CheckOcp(const Sent& sent) {
  FUZZ_CHECK(sent.sleeps <= phy::kOcpPolls, std::to_string(sent.sleeps) + " pauses for one OCP access");
  size_t reads = 0;
  for (const auto& query : sent.queries) reads += query.oid == phy::kOidMacReadPcie || query.oid == phy::kOidMacReadUsb;
  FUZZ_CHECK(reads <= phy::kOcpPolls + 1, std::to_string(reads) + " window reads");
}

// Binary mode keeps line ends as written. A missing file reads as empty text, the same as an empty
// one.
std::string FileText() {
  std::ifstream in("ephy.txt", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The dump file goes to the current directory: for the dump, one of the
// run's own (the replay names its inputs relative to the directory it
// started in, so the run goes back after each dump).
class OwnDirectory {
 public:
  // Remembers the current directory before changing it, so the destructor can go back.
  OwnDirectory() : previous_(std::filesystem::current_path()) {
    struct Directory {
      std::filesystem::path path;
      ~Directory() {
        // The error_code overload keeps a failed removal from throwing out of a destructor, which
        // would end the process.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
      }
    };
    // Static, so the directory is made at the first dump, shared by later ones and removed at
    // process exit. The process id in its name keeps parallel runs apart.
    static const Directory dir{[] {
      auto path = std::filesystem::temp_directory_path() / ("lanoric-phy-fuzz-" + std::to_string(::getpid()));
      std::filesystem::create_directories(path);
      return path;
    }()};
    std::filesystem::current_path(dir.path);
  }
  ~OwnDirectory() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

// Runs one operation and holds its result against the trace from the mark on. The usb flag says
// which OIDs the selected adapter's reads are expected under.
void RunOperation(sim::Machine& machine, fuzz::Input& in, bool usb) {
  const size_t mark = machine.Trace().Events().size();
  switch (in.Below(9)) {
    case 0: {
      // Registers 0 to 39, so some lie beyond the 32 that a 5-bit PHY register address can name.
      const int reg = static_cast<int>(in.Below(40));
      const uint16_t value = ReadPhyUshort(reg);
      const Sent sent = SentSince(machine, mark);
      const sim::TraceEvent* read = LastOf(sent, usb ? phy::kOidReadUsb : phy::kOidReadPcie);
      // ReadPhyUshort has no way to report failure, so a failed or absent read must come back as
      // 0.
      const uint16_t expected = (read != nullptr && read->result == 1) ? AnsweredWord(*read, kHeader + 4, 2) : 0;
      FUZZ_CHECK(value == expected, "ReadPhyUshort is not the answer's value");
      break;
    }
    case 1: {
      const int page = static_cast<int>(in.U16());
      const int reg = static_cast<int>(in.Below(40));
      // The value starts as 0xEEEE, which makes a write by a failed call visible.
      fuzz::GuardedBuffer value(sizeof(unsigned short), 0xEE);
      const int result = API_ReadPHY(page, reg, reinterpret_cast<unsigned short*>(value.data()));
      FUZZ_CHECK(value.GuardsIntact(), "API_ReadPHY wrote outside the value");
      unsigned short read = 0;
      std::memcpy(&read, value.data(), sizeof read);
      // The value is required to stay untouched only on the adapters that are not USB; on USB a
      // failed read may change it.
      if (result == 0 && !usb) FUZZ_CHECK(value.Holds(0, sizeof read), "a failed read changed the value");
      CheckRead(SentSince(machine, mark), result, read, usb);
      break;
    }
    case 2: {
      const bool paged = in.Bool();
      const int page = static_cast<int>(in.U16()), reg = static_cast<int>(in.Below(40));
      const int value = static_cast<int>(in.U32());
      const int result = paged ? API_WritePHY(page, reg, value) : WritePhyUshort(reg, value);
      const Sent sent = SentSince(machine, mark);
      FUZZ_CHECK(result == 0 || result == 1, "result " + std::to_string(result));
      // A write may take several requests, and its result is compared with the last of them alone.
      FUZZ_CHECK(!sent.queries.empty() && result == static_cast<int>(sent.queries.back().result),
                 "a write's result is its last request's");
      break;
    }
    case 3: {
      const uint32_t address = in.U32();
      const uint16_t value = ReadGphyOcp(address);
      const Sent sent = SentSince(machine, mark);
      CheckOcp(sent);
      // A read starts by writing the address to the window with the flag bit clear; the command
      // must be the first request, before any polling.
      FUZZ_CHECK(!sent.queries.empty() && sent.queries[0].oid == phy::kOidMacWrite &&
                     SentWord(sent.queries[0], kHeader + 4) == phy::OcpReadCommand(address) &&
                     (phy::OcpReadCommand(address) & phy::kOcpWindowFlag) == 0,
                 "the read command");
      // Follows the polling: each successful window read replaces the value, a failed one leaves
      // it, and with none it stays 0. The data are the low 16 bits, so a last word of 0x80001234
      // gives 0x1234.
      uint32_t last = 0;
      for (const auto& query : sent.queries) {
        if (query.oid == phy::kOidMacReadPcie || query.oid == phy::kOidMacReadUsb) {
          if (query.result == 1) last = AnsweredWord(query, kHeader + 4, 4);
        }
      }
      FUZZ_CHECK(value == (last & 0xFFFF), "ReadGphyOcp is not the last value read");
      break;
    }
    case 4: {
      const uint32_t address = in.U32(), value = in.U32();
      WriteGphyOcp(address, value);
      const Sent sent = SentSince(machine, mark);
      CheckOcp(sent);
      // The value fills the low half, and the address, halved, goes above it under the set top
      // bit. Address 0xA436 with value 0x1234 gives 0x521B, then 0xD21B with the bit, and so
      // 0xD21B1234. The address's lowest bit and those above bit 15 are dropped.
      const uint32_t command = phy::OcpWriteCommand(address, value);
      FUZZ_CHECK((command & 0xFFFF) == (value & 0xFFFF) && (command >> 16) == (0x8000 | ((address >> 1) & 0x7FFF)),
                 "the write command keeps address and value in their bits");
      FUZZ_CHECK(!sent.queries.empty() && SentWord(sent.queries[0], kHeader + 4) == command,
                 "the write command is sent");
      break;
    }
    case 5: {
      // Must stand before the dump and live until FileText has run, since both use ephy.txt
      // relative to the current directory.
      OwnDirectory inside;
      const int result = API_DumpEphy();
      const Sent sent = SentSince(machine, mark);
      FUZZ_CHECK(result == 0 || result == 1, "result " + std::to_string(result));
      const sim::TraceEvent* dump = LastOf(sent, phy::kOidEphyRead);
      FUZZ_CHECK(dump != nullptr, "no dump request");
      const std::string text = FileText();
      if (result == 1) {
        const size_t returned = dump->output.size() >= kHeader ? dump->output.size() - kHeader : 0;
        // Two bytes make a line, and bytes beyond kEphyAnswerBytes are ignored. An odd last byte
        // gives no line: 5 bytes returned make 2 lines.
        const size_t lines = std::min<size_t>(returned, phy::kEphyAnswerBytes) / 2;
        std::string expected;
        for (size_t i = 0; i < lines; ++i) {
          char line[16];
          // Index and word are both hexadecimal without padding, so a word 0x00FF at index 10 is
          // the line "a ff".
          std::snprintf(line, sizeof line, "%x %x\n", static_cast<unsigned>(i), AnsweredWord(*dump, kHeader + 2 * i, 2));
          expected += line;
        }
        FUZZ_CHECK(text == expected, "ephy.txt is not the answer: " + text);
        FUZZ_CHECK(sent.messageBoxes == 0, "a message after success");
      } else {
        // The directory is shared between dumps, so this also requires that a failed dump leaves
        // none of an earlier one's lines behind.
        FUZZ_CHECK(text.empty() && sent.messageBoxes == 1, "a failed dump leaves an empty file and one message");
      }
      break;
    }
    case 6: {
      const int result = API_WritePCIePhy(static_cast<int>(in.U16()), static_cast<int>(in.U16()));
      const Sent sent = SentSince(machine, mark);
      FUZZ_CHECK(sent.queries.size() == 1 && result == static_cast<int>(sent.queries[0].result), "one request");
      FUZZ_CHECK(sent.messageBoxes == (result == 1 ? 0u : 1u), "a message for each failure");
      break;
    }
    case 7: {
      // The cable test decodes status fields and distances: every entry it
      // writes holds a code or a distance it can mean.
      if (in.Bool()) {
        // Entries 0 to 3 are the pairs' status codes and 4 to 7 their distances, so pair 2 has
        // values[2] and values[6]. The 0x5A5A filling marks entries the call did not write, which
        // the checks accept.
        int values[8];
        for (int& value : values) value = 0x5A5A;
        const int result = API_GetCableStatus(values);
        FUZZ_CHECK(result == 0 || result == 1, "API_GetCableStatus gave " + std::to_string(result));
        for (int pair = 0; pair < 4; ++pair) {
          const int code = values[pair], distance = values[4 + pair];
          // Written codes are 0 to 4 or 6; 5 is not accepted.
          FUZZ_CHECK(code == 0x5A5A || (code >= 0 && code <= 6 && code != 5), "status code " + std::to_string(code));
          FUZZ_CHECK(distance == 0x5A5A || (distance >= -1 && distance <= 200), "distance " + std::to_string(distance));
        }
        FUZZ_CHECK(SentSince(machine, mark).messageBoxes <= 1, "more than one message box");
        break;
      }
      // Green Ethernet decodes the marks, status bits and cable-length
      // estimate the PHY answers.
      const bool status = in.Bool();
      // The status call and the two switches have different result ranges, -1 to 4 against 0 or 1,
      // so they are checked apart below.
      const int result = status ? GetGFStatus() : (in.Bool() ? EnableGreenFeature() : DisableGreenFeature());
      const Sent sent = SentSince(machine, mark);
      if (status) {
        FUZZ_CHECK(result >= -1 && result <= 4, "GetGFStatus gave " + std::to_string(result));
      } else {
        FUZZ_CHECK(result == 0 || result == 1, "a green switch gave " + std::to_string(result));
      }
      FUZZ_CHECK(sent.messageBoxes <= 1, std::to_string(sent.messageBoxes) + " message boxes");
      // A corrupted answer must not keep the call waiting: 20 pauses are the limit for the status
      // and the switches alike.
      FUZZ_CHECK(sent.sleeps <= 20, std::to_string(sent.sleeps) + " pauses");
      break;
    }
    default: {
      const int result = in.Bool() ? API_PHYDiagStart() : API_PHYDiagEnd();
      const Sent sent = SentSince(machine, mark);
      FUZZ_CHECK(sent.queries.size() == 1 && result == static_cast<int>(sent.queries[0].result), "one request");
      break;
    }
  }
}

}  // namespace

// Opens the library, lists the adapters and selects one before any fault is planned, so the faults
// fall on the operations and not on this setup.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  sim::Machine& machine = fuzz::BuiltInMachine().Begin();
  static AdapterList list;
  FUZZ_CHECK(API_Open() == 1 && API_GetAdapterList_W(&list) == 1, "the adapters are listed");
  const uint32_t adapter = in.Below(3);
  FUZZ_CHECK(API_SetCurrAdaptIdx(static_cast<int>(adapter)) == 1, "the adapter is selected");
  // Index 2 is the built-in machine's USB adapter, and the checks choose the expected read OIDs by
  // it.
  const bool usb = adapter == 2;
  for (size_t n = 0; n < kMaxOperations && !in.Empty(); ++n) {
    switch (in.Below(3)) {
      case 1: {
        // Each argument is drawn in a statement of its own, because C++ does not fix the order in
        // which a call's arguments are evaluated and the same input must always mean the same
        // fault.
        const uint32_t oid = in.Pick(kPhyOids);
        const int nth = 1 + static_cast<int>(in.Below(3));
        const bool later = in.Bool();
        // The offset goes up to 79 and the overwrite is 0 to 8 bytes long, so it can hit the
        // header, the value or the space behind it.
        const uint32_t offset = in.Below(80);
        machine.Faults().CorruptDriverReply(dc::kIoctlQueryOid, oid, nth, later, offset, in.Bytes(in.Below(9)));
        break;
      }
      case 2:
        // Not tied to one of the PHY OIDs: it counts queries, so any of the first four can fail,
        // such as a later step of an operation that sends several.
        machine.Faults().FailDriverRequest(dc::kIoctlQueryOid, 0, 1 + static_cast<int>(in.Below(4)), 31);
        break;
      default:
        break;
    }
    RunOperation(machine, in, usb);
  }
  fuzz::BuiltInMachine().End();
  return 0;
}
