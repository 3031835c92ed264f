// Frames from the wire as the library takes them apart: the short test frame
// DoReadProcData and DoReadProcDataIMD copy out, the peer test frame
// APT_PTRecvPkt decodes, and the current-address answer the frame senders
// read with a request they build themselves.
//
// Input:
//   byte 0      the operation: 0 DoReadProcData, 1 DoReadProcDataIMD,
//               2 APT_PTRecvPkt (flag 0), 3 APT_PTRecvPkt (replies only),
//               4 WAVSendPkt(1)
//   byte 1      a fault: 0 none, 1 corrupt the address answer (offset byte,
//               length byte, bytes), 2 fail the first ReadFile (error byte)
//   then        up to 4 frames, each: a 16-bit length (14 to 1514), a delay
//               byte (in 10 ms), a shape byte (bit 0: the test frame type,
//               bit 1: kind byte 1, bit 2: addressed to the adapter), and
//               the frame's bytes from byte 14 on (missing ones are zero)
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"
#include "sim/nic/device_model.h"

namespace {

namespace dc = driver_contract;

constexpr size_t kMaxFrames = 4;
constexpr uint8_t kFill = 0xAB;
constexpr os::DWORD kReadErrors[] = {os::ERROR_HANDLE_EOF, os::ERROR_GEN_FAILURE, os::ERROR_INVALID_HANDLE};

// The 256 data bytes a read takes from `frame`: from byte 14 on, zeros past
// its end.
std::vector<uint8_t> DataOf(const std::vector<uint8_t>& frame) {
  std::vector<uint8_t> data(256, 0);
  for (size_t i = 14; i < frame.size() && i < 270; ++i) data[i - 14] = frame[i];
  return data;
}

bool IsTestFrame(const std::vector<uint8_t>& frame) { return frame[12] == 0x2e && frame[13] == 0x7d; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  sim::Machine& machine = fuzz::BuiltInMachine().Begin();
  fuzz::ListAdaptersOnce();
  FUZZ_CHECK(API_SetCurrAdaptIdx(0) == 1, "the adapter is selected");
  const uint8_t* own = machine.Devices().adapters[0].config.mac;

  const uint32_t operation = in.Below(5);
  switch (in.Below(3)) {
    case 1: {
      const uint32_t offset = in.U8() % 24;
      machine.Faults().CorruptDriverReply(dc::kIoctlQueryOid, dc::OID_802_3_CURRENT_ADDRESS, 1, false, offset,
                                          in.Bytes(in.Below(9)));
      break;
    }
    case 2:
      machine.Faults().FailNthCall("ReadFile", 1, in.Pick(kReadErrors));
      break;
    default:
      break;
  }
  std::vector<std::vector<uint8_t>> delivered;
  const uint64_t now = machine.Clock().NowMs();
  for (size_t n = 0; n < kMaxFrames && !in.Empty(); ++n) {
    const size_t length = 14 + in.U16() % (1514 - 14 + 1);
    const uint64_t delayMs = 10u * in.U8();
    const uint8_t shape = in.U8();
    std::vector<uint8_t> frame = in.Bytes(length - 14);
    frame.insert(frame.begin(), 14, 0);
    frame.resize(length, 0);
    if (shape & 4) std::memcpy(frame.data(), own, 6);
    if (shape & 1) {
      frame[12] = 0x2e;
      frame[13] = 0x7d;
    }
    if (length > 14) frame[14] = (shape & 2) ? 1 : frame[14];
    if (machine.DeliverFrame(0, frame, now + delayMs) == 0) delivered.push_back(frame);
  }

  const size_t mark = machine.Trace().Size();
  switch (operation) {
    case 0:
    case 1: {
      fuzz::GuardedBuffer out(256, kFill);
      const int result = operation == 0 ? DoReadProcData(out.data()) : DoReadProcDataIMD(out.data());
      FUZZ_CHECK(result == 0 || result == 1, "result " + std::to_string(result));
      FUZZ_CHECK(out.GuardsIntact(), "the read stays inside the buffer");
      if (result == 0) {
        FUZZ_CHECK(out.Holds(0, 256), "a read without a frame leaves the buffer alone");
      } else {
        bool matches = false;
        for (const std::vector<uint8_t>& frame : delivered) {
          if (operation == 0 && !IsTestFrame(frame)) continue;
          const std::vector<uint8_t> expected = DataOf(frame);
          matches = matches || fuzz::SameBytes(out.data(), expected.data(), 256);
        }
        FUZZ_CHECK(matches, "the data are a delivered frame's (of the test type for DoReadProcData)");
      }
      break;
    }
    case 2:
    case 3: {
      fuzz::GuardedBuffer peer(6, kFill);
      int kind = -7;
      const int repliesOnly = operation == 3 ? 1 : 0;
      const int result = APT_PTRecvPkt(peer.data(), &kind, repliesOnly);
      FUZZ_CHECK(result == 0 || result == 1, "result " + std::to_string(result));
      FUZZ_CHECK(peer.GuardsIntact(), "the peer address stays inside its 6 bytes");
      if (result == 0) {
        FUZZ_CHECK(kind == -7 && peer.Holds(0, 6), "no frame: nothing written");
      } else {
        FUZZ_CHECK(kind == 1 || kind == 2, "kind " + std::to_string(kind));
        FUZZ_CHECK(!repliesOnly || kind == 2, "replies only gives no request");
        bool matches = false;
        for (const std::vector<uint8_t>& frame : delivered) {
          if (!IsTestFrame(frame) || frame.size() < 15) continue;
          const int frameKind = frame[14] == 1 ? 1 : 2;
          matches = matches || (frameKind == kind && fuzz::SameBytes(peer.data(), frame.data() + 6, 6));
        }
        FUZZ_CHECK(matches, "kind and peer are a delivered peer frame's");
      }
      break;
    }
    default: {
      const int result = WAVSendPkt(1);
      FUZZ_CHECK(result == 0 || result == 1, "result " + std::to_string(result));
      const std::vector<sim::TraceEvent> events = machine.Trace().Events();
      const sim::TraceEvent* query = nullptr;
      const sim::TraceEvent* write = nullptr;
      for (size_t i = mark; i < events.size(); ++i) {
        if (events[i].kind == "ioctl" && events[i].oid == dc::OID_802_3_CURRENT_ADDRESS) query = &events[i];
        if (events[i].kind == "file_write") write = &events[i];
      }
      FUZZ_CHECK(query != nullptr && write != nullptr, "an address query, then the frame");
      FUZZ_CHECK(write->input.size() == 1514, "a whole wave frame");
      uint8_t expected[6] = {};
      if (query->result == 1 && query->output.size() >= 14 && query->output.size() <= 22) {
        std::memcpy(expected, query->output.data() + 8, 6);
      }
      FUZZ_CHECK(fuzz::SameBytes(write->input.data() + 6, expected, 6),
                 "the source is the answered address, or zeros when the answer is short");
      for (size_t i = 12; i < 1514; ++i) FUZZ_CHECK(write->input[i] == static_cast<uint8_t>(i), "the pattern");
      break;
    }
  }
  // Frames still on their way arrive now and go with the handle.
  machine.Clock().Advance(3000);
  fuzz::BuiltInMachine().End();
  return 0;
}
