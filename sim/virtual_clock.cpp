// The virtual clock: time moves only when something sleeps or waits, and the
// actions scheduled on it run in time order as it passes them.
#include "sim/machine.h"

namespace sim {

void VirtualClock::MoveTo(uint64_t ms) {
  if (ms <= nowMs_) return;
  nowMs_ = ms;
  if (observer_) observer_(nowMs_);
}

void VirtualClock::Advance(uint64_t ms) {
  uint64_t target = nowMs_ + ms < nowMs_ ? UINT64_MAX : nowMs_ + ms;
  for (;;) {
    auto due = pending_.end();
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->dueMs > target) continue;
      if (due == pending_.end() || it->dueMs < due->dueMs || (it->dueMs == due->dueMs && it->order < due->order)) {
        due = it;
      }
    }
    if (due == pending_.end()) break;
    Pending next = std::move(*due);
    pending_.erase(due);
    MoveTo(next.dueMs);
    next.action();
    // An action that slept has moved time on by itself.
    if (nowMs_ > target) target = nowMs_;
  }
  MoveTo(target);
}

std::optional<uint64_t> VirtualClock::NextDueMs() const {
  std::optional<uint64_t> next;
  for (const Pending& pending : pending_) {
    if (!next || pending.dueMs < *next) next = pending.dueMs;
  }
  return next;
}

void VirtualClock::Schedule(uint64_t delayMs, std::function<void()> action) {
  pending_.push_back(Pending{nowMs_ + delayMs, nextOrder_++, std::move(action)});
}

}  // namespace sim
