// The miniport's answers to the register requests as the library takes them
// apart: the value of a MAC register read cut to its width, the PCI
// configuration space and the direct register block copied back, the OCP
// window's low half, the chip type decoded from register 0x40 (and 0xF1 and
// the device id), the EEE fields cut out of PHY answers, low-power idle.
//
// Input:
//   byte 0      the adapter to select (of the built-in machine's three)
//   then        up to 8 operations, each: a fault byte (0: none, 1: corrupt
//               the nth OID answer: nth, 8-bit offset, length byte, bytes;
//               2: fail the nth OID request: nth, error), then the operation
//               byte and its arguments (see RunOperation)
#include <cstring>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"

namespace {

namespace dc = driver_contract;

constexpr uint32_t kHeader = dc::kOidRequestHeaderVista;
constexpr size_t kMaxOperations = 8;
constexpr uint8_t kFill = 0xA5;

bool IsZeroOrOne(uint16_t value) { return value == 0 || value == 1; }

void RunOperation(sim::Machine& machine, fuzz::Input& in) {
  const size_t mark = machine.Trace().Events().size();
  switch (in.Below(7)) {
    case 0: {
      const unsigned offset = in.U8();
      const unsigned width = in.Below(9);
      fuzz::GuardedBuffer out(8, kFill);
      const int result = GetMacReg(offset, width, out.data());
      const auto queries = fuzz::QueriesSince(machine, mark);
      FUZZ_CHECK(out.GuardsIntact(), "GetMacReg wrote outside the buffer");
      FUZZ_CHECK(out.UntouchedFrom(width == 1 || width == 2 || width == 4 ? width : 0),
                 "GetMacReg wrote past the width " + std::to_string(width));
      if (width != 1 && width != 2 && width != 4) {
        FUZZ_CHECK(result == 0 && queries.empty(), "a width of " + std::to_string(width) + " was sent");
        break;
      }
      if (result == 1) {
        const sim::TraceEvent* read = queries.empty() ? nullptr : &queries.back();
        FUZZ_CHECK(read != nullptr && read->result == 1, "success without a successful read");
        for (unsigned i = 0; i < width; ++i) {
          FUZZ_CHECK(out.data()[i] == fuzz::AnsweredByte(*read, kHeader + 4 + i), "byte " + std::to_string(i));
        }
      } else {
        FUZZ_CHECK(result == 0 && out.UntouchedFrom(0), "a failed read changed the buffer");
      }
      break;
    }
    case 1: {
      const int code = GetChipType();
      FUZZ_CHECK(code >= 0 && code <= 64 && code != 6 && code != 11, "chip type " + std::to_string(code));
      const auto queries = fuzz::QueriesSince(machine, mark);
      for (const auto& query : queries) {
        if (query.result == 0) FUZZ_CHECK(code == 0, "a failed request gave chip type " + std::to_string(code));
      }
      break;
    }
    case 2: {
      const uint64_t value = ReadMacOCP(in.U32());
      FUZZ_CHECK(value <= 0xFFFF, "ReadMacOCP returned more than 16 bits");
      break;
    }
    case 3: {
      fuzz::GuardedBuffer out(LANORIC_PCI_CONFIG_BYTES, kFill);
      const int result = GetPciConfigSpace(out.data());
      FUZZ_CHECK(out.GuardsIntact(), "GetPciConfigSpace wrote outside 256 bytes");
      const auto queries = fuzz::QueriesSince(machine, mark);
      FUZZ_CHECK(queries.size() == 1 && queries[0].input.size() == 256 + 16, "one 272-byte request");
      if (result == 1) {
        for (size_t i = 0; i < LANORIC_PCI_CONFIG_BYTES; ++i) {
          FUZZ_CHECK(out.data()[i] == fuzz::AnsweredByte(queries[0], kHeader + i), "configuration byte " + std::to_string(i));
        }
      } else {
        FUZZ_CHECK(out.UntouchedFrom(0), "a failed read changed the buffer");
      }
      break;
    }
    case 4: {
      fuzz::GuardedBuffer out(sizeof(DirectRegisterBlock), kFill);
      DirectRegisterBlock given{};
      given.Word0 = in.U16();
      given.Word2 = in.U16();
      given.Byte4 = in.U8();
      given.Byte5 = in.U8();
      std::memset(given.Data, kFill, sizeof given.Data);
      std::memcpy(out.data(), &given, sizeof given);
      const int result = API_DirectReadRegister(reinterpret_cast<DirectRegisterBlock*>(out.data()));
      FUZZ_CHECK(out.GuardsIntact(), "the direct read wrote outside the block");
      FUZZ_CHECK(std::memcmp(out.data(), &given, 6) == 0, "the parameters changed");
      const auto queries = fuzz::QueriesSince(machine, mark);
      const sim::TraceEvent* read = fuzz::LastOf(queries, dc::kOidDirectReadUsb);
      if (result == 1) {
        FUZZ_CHECK(read != nullptr && read->result == 1, "success without the read");
        for (size_t i = 0; i < 64; ++i) {
          FUZZ_CHECK(out.data()[6 + i] == fuzz::AnsweredByte(*read, kHeader + 6 + i), "data byte " + std::to_string(i));
        }
      } else {
        FUZZ_CHECK(result == 0 && out.UntouchedFrom(6), "a failed read changed the data");
      }
      break;
    }
    case 5: {
      EeeStatus status;
      std::memset(&status, 0xEE, sizeof status);
      FUZZ_CHECK(GetEEEStatusMdc(&status) == 1, "the EEE reader failed as a whole");
      const uint16_t* fields = &status.TxLpiReceived;
      for (int i = 0; i < 9; ++i) {
        if (i != 6) FUZZ_CHECK(IsZeroOrOne(fields[i]), "EEE field " + std::to_string(i + 1));
      }
      break;
    }
    default: {
      const int mode = static_cast<int>(in.Below(3));
      const int result = AssertLPI(mode);
      FUZZ_CHECK(result == 0 || result == 1, "AssertLPI gave " + std::to_string(result));
      // A write only after a read that succeeded.
      const auto queries = fuzz::QueriesSince(machine, mark);
      bool readFailed = false;
      for (const auto& query : queries) {
        if (query.oid == dc::kOidReadMacRegisterPcie && query.result == 0) readFailed = true;
        if (query.oid == dc::kOidWriteExtRegister) FUZZ_CHECK(!readFailed, "a write after a failed read");
      }
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  sim::Machine& machine = fuzz::BuiltInMachine().Begin();
  static AdapterList list;
  FUZZ_CHECK(API_Open() == 1 && API_GetAdapterList_W(&list) == 1, "the adapters are listed");
  FUZZ_CHECK(API_SetCurrAdaptIdx(static_cast<int>(in.Below(3))) == 1, "the adapter is selected");
  for (size_t n = 0; n < kMaxOperations && !in.Empty(); ++n) {
    fuzz::PlanRequestFault(machine, in, 4, fuzz::kRequestErrors);
    RunOperation(machine, in);
  }
  fuzz::BuiltInMachine().End();
  return 0;
}
