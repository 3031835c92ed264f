// The fault plan: platform operations and driver requests that fail, and
// driver answers that come back corrupted, on the call a test or scenario
// names.
#include "sim/machine.h"

namespace sim {

namespace {

// Counts one matching call down; true when this call is the one (or one of
// the ones) the fault strikes.
template <typename Fault>
bool Strikes(Fault& fault) {
  // With nth = 3 the first two matching calls lower the count to 2 and 1, and the third strikes. A
  // count of 1 or less strikes at once.
  if (fault.remaining > 1) {
    --fault.remaining;
    return false;
  }
  // A fault that also hits later calls stays in the list with 0 here, so each further match
  // strikes again.
  fault.remaining = 0;
  return true;
}

// Runs `strike` on every fault `matches` selects, counting each down, and
// drops the one-time faults that struck.
template <typename Fault, typename Match, typename Strike>
void Visit(std::vector<Fault>& faults, Match matches, Strike strike) {
  for (auto it = faults.begin(); it != faults.end();) {
    // The order matters: Strikes changes the count, so it may run only for faults that match this
    // call.
    if (matches(*it) && Strikes(*it)) {
      strike(*it);
      if (!it->andLater) {
        it = faults.erase(it);
        continue;
      }
    }
    ++it;
  }
}

}  // namespace

void Faults::FailNthCall(std::string op, int nth, uint32_t error) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(CallFault{std::move(op), nth, false, error});
}

void Faults::FailCallsFrom(std::string op, int nth, uint32_t error) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(CallFault{std::move(op), nth, true, error});
}

void Faults::FailDriverRequest(uint32_t code, uint32_t oid, int nth, uint32_t error) {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(RequestFault{code, oid, nth, false, error});
}

void Faults::FailDriverRequestsFrom(uint32_t code, uint32_t oid, int nth, uint32_t error) {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(RequestFault{code, oid, nth, true, error});
}

void Faults::CorruptDriverReply(uint32_t code, int nth, uint32_t offset, std::vector<uint8_t> bytes) {
  // OID 0 matches every OID. The lock is left to the overload, since std::mutex must not be locked
  // twice by one thread.
  CorruptDriverReply(code, 0, nth, false, offset, std::move(bytes));
}

void Faults::CorruptDriverReply(uint32_t code, uint32_t oid, int nth, bool andLater, uint32_t offset,
                                std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  replies_.push_back(ReplyFault{code, oid, nth, andLater, offset, std::move(bytes)});
}

// Takes no lock itself because each function it calls does. For a driver fault the error decides
// the kind: nonzero makes the request fail, zero corrupts the reply.
void Faults::Load(const std::vector<FaultSpec>& faults) {
  for (const FaultSpec& fault : faults) {
    const int nth = static_cast<int>(fault.call);
    if (fault.target == FaultSpec::Target::Operation) {
      fault.andLater ? FailCallsFrom(fault.operation, nth, fault.error)
                     : FailNthCall(fault.operation, nth, fault.error);
    } else if (fault.error != 0) {
      fault.andLater ? FailDriverRequestsFrom(fault.code, fault.oid, nth, fault.error)
                     : FailDriverRequest(fault.code, fault.oid, nth, fault.error);
    } else {
      CorruptDriverReply(fault.code, fault.oid, nth, fault.andLater, fault.corruptOffset, fault.corruptBytes);
    }
  }
}

// Drops the planned faults only; the call count and a running call log carry on.
void Faults::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
  requests_.clear();
  replies_.clear();
}

uint64_t Faults::CallCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return callCount_;
}

void Faults::StartCallLog() {
  std::lock_guard<std::mutex> lock(mutex_);
  callLog_.clear();
  logging_ = true;
}

std::vector<std::string> Faults::StopCallLog() {
  std::lock_guard<std::mutex> lock(mutex_);
  logging_ = false;
  return std::move(callLog_);
}

// Each call is counted and, if wanted, logged, whether or not it fails. When several faults strike
// the same call, the one added first supplies the error, yet the others are used up too: two
// one-time faults with nth = 1 both disappear on the first call.
std::optional<uint32_t> Faults::OnCall(std::string_view op) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++callCount_;
  if (logging_) callLog_.emplace_back(op);
  std::optional<uint32_t> error;
  Visit(
      calls_, [&](const CallFault& fault) { return fault.op == op; },
      [&](const CallFault& fault) {
        if (!error) error = fault.error;
      });
  return error;
}

std::optional<uint32_t> Faults::OnDriverRequest(uint32_t code, uint32_t oid) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<uint32_t> error;
  Visit(
      requests_,
      [&](const RequestFault& fault) {
        // Zero in the plan is a wildcard, for the code and the OID separately.
        return (fault.code == 0 || fault.code == code) && (fault.oid == 0 || fault.oid == oid);
      },
      [&](const RequestFault& fault) {
        if (!error) error = fault.error;
      });
  return error;
}

void Faults::OnDriverReply(uint32_t code, uint32_t oid, uint8_t* out, uint32_t returned) {
  std::lock_guard<std::mutex> lock(mutex_);
  Visit(
      replies_,
      [&](const ReplyFault& fault) {
        return (fault.code == 0 || fault.code == code) && (fault.oid == 0 || fault.oid == oid);
      },
      [&](const ReplyFault& fault) {
        // Only bytes the driver really returned are overwritten. With offset 4, eight bytes and
        // returned = 6, just out[4] and out[5] change; an offset at or past the end changes
        // nothing.
        for (size_t i = 0; i < fault.bytes.size() && fault.offset + i < returned; ++i) {
          out[fault.offset + i] = fault.bytes[i];
        }
      });
}

}  // namespace sim
