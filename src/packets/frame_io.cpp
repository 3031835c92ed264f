#include "packets/frame_io.h"

#include <cstring>
#include <new>
#include <vector>

#include "channel/driver_contract.h"
#include "util/byte_buffer.h"
#include "util/process_state.h"

namespace lanoric {
namespace {

namespace dc = driver_contract;

// A request whose end could not be confirmed: what the driver may still
// touch stays alive here.
struct ParkedRequest {
  std::unique_ptr<os::OVERLAPPED> overlapped;
  std::unique_ptr<uint8_t[]> buffer;
};

// Process-wide, like the protocol handle the requests were made on; the
// test reset leaves it alone, because the machine below may still hold the
// requests.
std::vector<ParkedRequest>& Parked() {
  static std::vector<ParkedRequest>* parked = new std::vector<ParkedRequest>();
  return *parked;
}

bool IsOver(const os::OVERLAPPED& overlapped) {
  return static_cast<uint32_t>(overlapped.Internal) != os::STATUS_PENDING;
}

constexpr uint32_t kAddressOffsetWithPort = 8;
constexpr uint32_t kAddressOffsetWithoutPort = 4;
constexpr uint32_t kAddressQueryBytesWithPort = 22;
constexpr uint32_t kAddressQueryBytesWithoutPort = 14;
constexpr os::DWORD kFirstMajorWithPortNumber = 6;

}  // namespace

size_t ReapParkedRequests() {
  std::vector<ParkedRequest>& parked = Parked();
  for (size_t i = 0; i < parked.size();) {
    if (IsOver(*parked[i].overlapped)) {
      parked.erase(parked.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  return parked.size();
}

FrameRequest::FrameRequest(size_t bufferBytes)
    : overlapped_(new (std::nothrow) os::OVERLAPPED()),
      buffer_(new (std::nothrow) uint8_t[bufferBytes == 0 ? 1 : bufferBytes]()),
      size_(bufferBytes) {
  ReapParkedRequests();
  if (!buffer_) size_ = 0;
  if (overlapped_) {
    event_ = os::CreateEventW(nullptr, 1, 0, nullptr);
    overlapped_->hEvent = event_;
  }
}

FrameRequest::~FrameRequest() {
  if (inFlight_ && overlapped_ && !IsOver(*overlapped_)) {
    // The driver may still complete into these: keep them.
    std::vector<ParkedRequest>& parked = Parked();
    bool room = true;
    try {
      parked.reserve(parked.size() + 1);
    } catch (...) {
      room = false;
    }
    if (room) {
      parked.push_back(ParkedRequest{std::move(overlapped_), std::move(buffer_)});
    } else {
      // No room to remember them: leaking them is still safe.
      static_cast<void>(overlapped_.release());
      static_cast<void>(buffer_.release());
    }
  }
  if (event_ != nullptr) os::CloseHandle(event_);
}

void FrameRequest::Clear() {
  if (buffer_) std::memset(buffer_.get(), 0, size_);
}

IoOutcome FrameRequest::Write(os::HANDLE handle, size_t length, uint32_t timeoutMs) {
  return Start(handle, true, length, timeoutMs, nullptr);
}

IoOutcome FrameRequest::Read(os::HANDLE handle, uint32_t timeoutMs, bool* immediateEof) {
  return Start(handle, false, size_, timeoutMs, immediateEof);
}

IoOutcome FrameRequest::Start(os::HANDLE handle, bool isWrite, size_t length, uint32_t timeoutMs, bool* immediateEof) {
  if (immediateEof != nullptr) *immediateEof = false;
  transferred_ = 0;
  if (event_ == nullptr || !buffer_ || length > size_) return IoOutcome::Failed;
  // A request that was parked is gone from this object; one still in
  // flight here would make the new one share its record.
  if (inFlight_ && !IsOver(*overlapped_)) return IoOutcome::Failed;
  os::HANDLE keepEvent = event_;
  std::memset(overlapped_.get(), 0, sizeof(os::OVERLAPPED));
  overlapped_->hEvent = keepEvent;
  os::DWORD done = 0;
  const auto bytes = static_cast<os::DWORD>(length);
  inFlight_ = true;
  const os::BOOL started = isWrite ? os::WriteFile(handle, buffer_.get(), bytes, &done, overlapped_.get())
                                   : os::ReadFile(handle, buffer_.get(), bytes, &done, overlapped_.get());
  if (started) {
    inFlight_ = false;
    transferred_ = done;
    return IoOutcome::Done;
  }
  const os::DWORD error = os::GetLastError();
  if (error != os::ERROR_IO_PENDING) {
    // Refused: nothing was queued for it.
    inFlight_ = false;
    if (immediateEof != nullptr) *immediateEof = error == os::ERROR_HANDLE_EOF;
    return IoOutcome::Failed;
  }
  const os::DWORD waited = os::WaitForSingleObject(event_, timeoutMs);
  if (waited != os::WAIT_OBJECT_0) {
    // Given up: a request that completes between the wait and the cancel
    // counts as given up too, but it is over before the buffer is reused.
    CancelAndCollect(handle);
    return waited == os::WAIT_TIMEOUT ? IoOutcome::TimedOut : IoOutcome::Failed;
  }
  // Signalled: the request ended; its own result says how.
  os::DWORD result = 0;
  if (!os::GetOverlappedResult(handle, overlapped_.get(), &result, 0)) {
    if (IsOver(*overlapped_)) inFlight_ = false;
    return IoOutcome::Failed;
  }
  inFlight_ = false;
  transferred_ = result;
  return IoOutcome::Done;
}

bool FrameRequest::CancelAndCollect(os::HANDLE handle) {
  os::CancelIo(handle);
  os::DWORD ignored = 0;
  // Waits for the request's end, cancelled or completed; the result of the
  // request itself is read from the record by the caller.
  const os::BOOL collected = os::GetOverlappedResult(handle, overlapped_.get(), &ignored, 1);
  if (collected || IsOver(*overlapped_)) {
    inFlight_ = false;
    return IsOver(*overlapped_);
  }
  return false;
}

bool DecodeOwnAddressAnswer(const uint8_t* answer, uint32_t returnedBytes, bool withPortNumber,
                            uint8_t address[kMacBytes]) {
  const uint32_t offset = withPortNumber ? kAddressOffsetWithPort : kAddressOffsetWithoutPort;
  const uint32_t bufferBytes = withPortNumber ? kAddressQueryBytesWithPort : kAddressQueryBytesWithoutPort;
  if (answer == nullptr || returnedBytes < offset + kMacBytes || returnedBytes > bufferBytes) return false;
  std::memcpy(address, answer + offset, kMacBytes);
  return true;
}

bool QueryOwnAddressDirect(uint8_t address[kMacBytes]) {
  os::OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  const bool withPort = os::GetVersionExW(&version) != 0 && version.dwMajorVersion >= kFirstMajorWithPortNumber;
  uint8_t request[kAddressQueryBytesWithPort] = {};
  const uint32_t bytes = withPort ? kAddressQueryBytesWithPort : kAddressQueryBytesWithoutPort;
  const uint32_t oid = dc::OID_802_3_CURRENT_ADDRESS;
  for (uint32_t i = 0; i < 4; ++i) request[i] = static_cast<uint8_t>(oid >> (8 * i));
  os::DWORD returned = 0;
  if (!os::DeviceIoControl(State().protocolHandle, dc::kIoctlQueryOid, request, bytes, request, bytes, &returned,
                           nullptr)) {
    return false;
  }
  return DecodeOwnAddressAnswer(request, returned, withPort, address);
}

bool WriteWholeFrame(const uint8_t* frame, size_t length, uint32_t timeoutMs, IoOutcome* outcome) {
  FrameRequest request(length);
  if (!request.EventOk() || !request.BufferOk()) {
    if (outcome != nullptr) *outcome = IoOutcome::Failed;
    return false;
  }
  CopyBytes(request.data(), frame, length);
  const IoOutcome ended = request.Write(State().protocolHandle, length, timeoutMs);
  if (outcome != nullptr) *outcome = ended;
  return ended == IoOutcome::Done;
}

}  // namespace lanoric
