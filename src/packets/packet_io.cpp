// Raw frames through the protocol handle: the short test frame the
// self-tests exchange, the caller's own frame, the peer test frames, the
// wave frame and the receive filter.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "packets/frame_io.h"
#include "packets/packet_frames.h"
#include "util/byte_buffer.h"
#include "util/export_guard.h"
#include "util/message_box.h"
#include "util/process_state.h"

namespace lanoric {
namespace {

namespace dc = driver_contract;

constexpr uint32_t kShortWriteTimeoutMs = 5000;
constexpr uint32_t kShortReadTimeoutMs = 500;
constexpr uint32_t kSendTimeoutMs = 500;
constexpr uint32_t kPeerReadTimeoutMs = 1000;

constexpr uint32_t kPacketFilterDirectedBroadcast = dc::kPacketFilterDirected | dc::kPacketFilterBroadcast;

void PrintMallocFailure() { std::printf("Failed to malloc Rx Buffer\n"); }

// The request the self-tests send before a test frame; neither answer is
// looked at.
void PrepareTestFrame() {
  API_EnableKWNDiag();
  uint8_t word[4] = {};
  uint32_t returned = 0;
  API_GetOID(dc::kOidTestFramePrepare, word, sizeof word, &returned);
}

// One test frame taken from the receive path into `out` (256 bytes).
// `checkType` drops frames of other types and reads again.
int ReadShortFrame(uint8_t* out, uint32_t timeoutMs, bool checkType, bool printFailures) {
  FrameRequest request(kShortFrameBytes);
  if (!request.EventOk()) return 0;
  if (!request.BufferOk()) {
    PrintMallocFailure();
    return 0;
  }
  for (;;) {
    // Stale bytes of an earlier frame never pass for this one.
    request.Clear();
    bool eof = false;
    const IoOutcome outcome = request.Read(State().protocolHandle, timeoutMs, &eof);
    if (outcome == IoOutcome::TimedOut) {
      if (printFailures) std::printf("DoReadProcData: ReadFile failed\n");
      return 0;
    }
    if (outcome == IoOutcome::Failed) {
      // An end-of-file is no frame: the caller's buffer stays as it was.
      if (eof && printFailures) {
        std::printf("\nReadFile returned FALSE and EOF condition, async EOF not triggered.\n");
      }
      return 0;
    }
    // A completion shorter than a frame header is no frame either.
    if (request.transferred() < kEthernetHeaderBytes) return 0;
    if (checkType && !HasTestFrameType(request.data())) continue;
    std::memcpy(out, request.data() + kShortFrameDataOffset, kShortFrameDataBytes);
    return 1;
  }
}

}  // namespace
}  // namespace lanoric

using namespace lanoric;

extern "C" {

int DoWriteProcData(const unsigned char* data) {
  return GuardExport(0, [&] {
    if (data == nullptr) return 0;
    PrepareTestFrame();
    FrameRequest request(kShortFrameBytes);
    if (!request.EventOk()) return 0;
    if (!request.BufferOk()) {
      PrintMallocFailure();
      return 0;
    }
    uint8_t own[kMacBytes] = {};
    if (!QueryOwnAddressDirect(own)) {
      ShowMessageBox("Get Mac Address Error\n");
      return 0;
    }
    BuildShortTestFrame(own, data, request.data());
    const IoOutcome outcome = request.Write(State().protocolHandle, kShortFrameBytes, kShortWriteTimeoutMs);
    if (outcome == IoOutcome::TimedOut) {
      std::printf("DoWriteProc: WriteFile failed\n");
      return 0;
    }
    return outcome == IoOutcome::Done ? 1 : 0;
  });
}

int DoReadProcData(unsigned char* out) {
  return GuardExport(0, [&] {
    if (out == nullptr) return 0;
    return ReadShortFrame(out, kShortReadTimeoutMs, true, true);
  });
}

int DoReadProcDataIMD(unsigned char* out) {
  return GuardExport(0, [&] {
    if (out == nullptr) return 0;
    return ReadShortFrame(out, 0, false, false);
  });
}

int API_SendPacket(const unsigned char* frame, int length) {
  return GuardExport(0, [&] {
    if (frame == nullptr || length <= 0) return 0;
    return WriteWholeFrame(frame, static_cast<size_t>(length), kSendTimeoutMs) ? 1 : 0;
  });
}

int API_PTSendPkt(int kind, const unsigned char* destination) {
  return GuardExport(0, [&] {
    if (destination == nullptr) return 0;
    uint8_t own[kMacBytes] = {};
    uint32_t returned = 0;
    if (API_GetOID(dc::OID_802_3_CURRENT_ADDRESS, own, sizeof own, &returned) != 1) return 0;
    // A station does not test against itself: nothing goes on the wire.
    if (std::memcmp(own, destination, kMacBytes) == 0) return 1;
    FrameRequest request(kPeerFrameBytes);
    if (!request.EventOk() || !request.BufferOk()) return 0;
    BuildPeerTestFrame(kind == kPeerKindRequest ? kPeerKindRequest : kPeerKindReply, destination, own,
                       request.data());
    return request.Write(State().protocolHandle, kPeerFrameBytes, kSendTimeoutMs) == IoOutcome::Done ? 1 : 0;
  });
}

int APT_PTRecvPkt(unsigned char* peer, int* kind, int repliesOnly) {
  return GuardExport(0, [&] {
    if (peer == nullptr || kind == nullptr) return 0;
    FrameRequest request(kPeerFrameBytes);
    if (!request.EventOk() || !request.BufferOk()) return 0;
    for (;;) {
      request.Clear();
      if (request.Read(State().protocolHandle, kPeerReadTimeoutMs) != IoOutcome::Done) return 0;
      if (request.transferred() < kEthernetHeaderBytes) return 0;
      PeerFrameFacts facts{};
      if (!DecodePeerTestFrame(request.data(), request.transferred(), &facts)) continue;
      if (repliesOnly != 0 && facts.kind == kPeerKindRequest) continue;
      *kind = facts.kind;
      std::memcpy(peer, facts.source, kMacBytes);
      return 1;
    }
  });
}

int WAVSendPkt(int pattern) {
  return GuardExport(0, [&] {
    FrameRequest request(kWaveFrameBytes);
    if (!request.EventOk() || !request.BufferOk()) return 0;
    uint8_t own[kMacBytes] = {};
    // An unreadable address leaves zeros; the frame goes all the same.
    if (!QueryOwnAddressDirect(own)) std::memset(own, 0, sizeof own);
    BuildWaveFrame(pattern != 0, own, request.data());
    return request.Write(State().protocolHandle, kWaveFrameBytes, kSendTimeoutMs) == IoOutcome::Done ? 1 : 0;
  });
}

int API_SetPktFilter(void) {
  return GuardExport(0, [] {
    uint8_t filter[4] = {};
    for (uint32_t i = 0; i < sizeof filter; ++i) {
      filter[i] = static_cast<uint8_t>(kPacketFilterDirectedBroadcast >> (8 * i));
    }
    return API_SetOID(dc::OID_GEN_CURRENT_PACKET_FILTER, filter, sizeof filter) == 1 ? 1 : 0;
  });
}

}  // extern "C"
