// Frame reads and writes on the protocol handle, overlapped as Windows wants
// them: an event and an OVERLAPPED per request, a wait with a time-out, and
// on every path that gives up the request cancelled and collected before its
// buffer or OVERLAPPED goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/platform.h"

namespace lanoric {

// The 16-bit type that marks the library's own test frames, stored low byte
// first in bytes 12-13 of a frame.
inline constexpr uint16_t kTestFrameType = 0x7d2e;
inline constexpr size_t kMacBytes = 6;
inline constexpr size_t kEthernetHeaderBytes = 14;
inline constexpr size_t kTypeOffset = 12;

inline bool HasTestFrameType(const uint8_t* frame) {
  return frame[kTypeOffset] == (kTestFrameType & 0xFF) && frame[kTypeOffset + 1] == (kTestFrameType >> 8);
}
inline void PutTestFrameType(uint8_t* frame) {
  frame[kTypeOffset] = kTestFrameType & 0xFF;
  frame[kTypeOffset + 1] = kTestFrameType >> 8;
}

// How one request ended.
enum class IoOutcome {
  Done,      // completed successfully; `transferred` holds its byte count
  TimedOut,  // not completed within the time-out: cancelled and collected
  Failed,    // refused, or completed with an error (the last error says which)
};

// One overlapped request: its event, its OVERLAPPED and the buffer the
// driver reads or fills. The destructor never frees memory the driver may
// still write into: a request that could not be collected is handed to the
// parked list below instead.
class FrameRequest {
 public:
  // `bufferBytes` zero bytes; Ok() is false when the event or the buffer
  // could not be had.
  explicit FrameRequest(size_t bufferBytes);
  ~FrameRequest();
  FrameRequest(const FrameRequest&) = delete;
  FrameRequest& operator=(const FrameRequest&) = delete;

  bool EventOk() const { return event_ != nullptr; }
  bool BufferOk() const { return buffer_ != nullptr; }
  uint8_t* data() { return buffer_.get(); }
  size_t size() const { return size_; }
  // Zeroes the buffer before the next read.
  void Clear();

  // WriteFile of the first `length` bytes, waiting up to `timeoutMs` when it
  // is pending. A signalled event ends the wait, and the request's own
  // result decides.
  IoOutcome Write(os::HANDLE handle, size_t length, uint32_t timeoutMs);
  // ReadFile into the whole buffer; as Write. `immediateEof` is set when
  // the call itself failed with ERROR_HANDLE_EOF.
  IoOutcome Read(os::HANDLE handle, uint32_t timeoutMs, bool* immediateEof = nullptr);
  // Byte count of the last request that ended Done.
  uint32_t transferred() const { return transferred_; }

 private:
  IoOutcome Start(os::HANDLE handle, bool isWrite, size_t length, uint32_t timeoutMs, bool* immediateEof);
  // After a time-out or a failed wait: CancelIo, then GetOverlappedResult
  // waiting, so that the request is over before the buffer is used again.
  // False when it could not be confirmed over.
  bool CancelAndCollect(os::HANDLE handle);

  os::HANDLE event_ = nullptr;
  std::unique_ptr<os::OVERLAPPED> overlapped_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t size_ = 0;
  uint32_t transferred_ = 0;
  bool inFlight_ = false;  // a request may still complete into the buffer
};

// Requests that could not be confirmed over keep their buffer and OVERLAPPED
// here until the record says they completed; every new request looks first.
// Returns how many are still parked.
size_t ReapParkedRequests();

// The adapter's current address through a query the caller builds itself:
// OID_802_3_CURRENT_ADDRESS on the protocol handle, 22 bytes when the OS
// major version is 6 or more, else 14; the address comes back at offset 8
// (or 4). False when the request fails or answers fewer bytes than the
// address needs.
bool QueryOwnAddressDirect(uint8_t address[kMacBytes]);
// The decoder alone: the address from a returned buffer.
bool DecodeOwnAddressAnswer(const uint8_t* answer, uint32_t returnedBytes, bool withPortNumber,
                            uint8_t address[kMacBytes]);

// The common write step: the frame written on the protocol handle, waiting
// up to `timeoutMs`; true when written.
bool WriteWholeFrame(const uint8_t* frame, size_t length, uint32_t timeoutMs, IoOutcome* outcome = nullptr);

}  // namespace lanoric
