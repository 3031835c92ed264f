// Events on the simulated machine: manual- and auto-reset, unnamed or named
// (a name opens the event that already has it, while a handle on it is open).
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "sim/host_internal.h"
#include "sim/text.h"

namespace sim {
namespace {

using Kind = Machine::HandleObject::Kind;

constexpr size_t kMaxObjectNameChars = 260;  // MAX_PATH, the terminator included
constexpr uint32_t kErrorFilenameExcedRange = 206;
// The two low bits of a handle value are tag bits that the object manager
// ignores.
constexpr uintptr_t kHandleTagBits = 0x3;

struct EventState {
  bool manualReset = false;
  bool signaled = false;
  std::u16string name;
  const Machine* machine = nullptr;
};

// One handle on an event; named events share their state between handles.
struct EventObject final : Machine::HandleObject {
  std::shared_ptr<EventState> state;

  bool Waitable() const override { return true; }
  bool Signaled() const override { return state->signaled; }
  void OnWaitSatisfied() override {
    if (!state->manualReset) state->signaled = false;
  }
};

// Named events that have an open handle. The handles own the states, so an
// entry expires with the last handle on it (or with its machine).
std::vector<std::weak_ptr<EventState>>& NamedEvents() {
  static std::vector<std::weak_ptr<EventState>> events;
  return events;
}

std::shared_ptr<EventState> FindNamed(const Machine& machine, std::u16string_view name) {
  auto& events = NamedEvents();
  std::shared_ptr<EventState> found;
  for (auto it = events.begin(); it != events.end();) {
    std::shared_ptr<EventState> state = it->lock();
    if (!state) {
      it = events.erase(it);
      continue;
    }
    // Object names compare exactly, letter case included.
    if (state->machine == &machine && state->name == name) found = state;
    ++it;
  }
  return found;
}

EventObject* EventOf(Machine& machine, os::HANDLE handle) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle) & ~kHandleTagBits;
  Machine::HandleObject* object = machine.LookupHandle(reinterpret_cast<os::HANDLE>(value));
  if (object == nullptr || object->kind != Kind::Event) return nullptr;
  return static_cast<EventObject*>(object);
}

}  // namespace

bool SignalEventHandle(Machine& machine, os::HANDLE handle) {
  EventObject* event = EventOf(machine, handle);
  if (event == nullptr) return false;
  event->state->signaled = true;
  return true;
}

bool ResetEventHandle(Machine& machine, os::HANDLE handle) {
  EventObject* event = EventOf(machine, handle);
  if (event == nullptr) return false;
  event->state->signaled = false;
  return true;
}

}  // namespace sim

namespace os {

using sim::Machine;

HANDLE CreateEventW(void* securityAttributes, BOOL manualReset, BOOL initialState, const WCHAR* name) {
  (void)securityAttributes;
  if (auto error = sim::InjectedFault("CreateEventW")) {
    sim::SetError(*error);
    return nullptr;
  }
  Machine& machine = sim::CurrentMachine();
  const std::u16string_view eventName = name != nullptr ? sim::ViewOf(name) : std::u16string_view();
  if (eventName.size() >= sim::kMaxObjectNameChars) {
    sim::SetError(sim::kErrorFilenameExcedRange);
    return nullptr;
  }
  auto object = std::make_unique<sim::EventObject>();
  object->kind = Machine::HandleObject::Kind::Event;
  object->access = 0x1F0003;  // EVENT_ALL_ACCESS
  bool existed = false;
  if (!eventName.empty()) {
    // An event of that name exists: this is one more handle on it, and its
    // reset mode and state stay as they are.
    object->state = sim::FindNamed(machine, eventName);
    existed = object->state != nullptr;
  }
  if (!object->state) {
    object->state = std::make_shared<sim::EventState>();
    object->state->manualReset = manualReset != 0;
    object->state->signaled = initialState != 0;
    object->state->name = std::u16string(eventName);
    object->state->machine = &machine;
    if (!eventName.empty()) sim::NamedEvents().push_back(object->state);
  }
  HANDLE handle = machine.AddHandle(std::move(object));
  sim::SetError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

BOOL SetEvent(HANDLE event) {
  if (auto error = sim::InjectedFault("SetEvent")) {
    sim::SetError(*error);
    return 0;
  }
  if (!sim::SignalEventHandle(sim::CurrentMachine(), event)) {
    sim::SetError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return 1;
}

BOOL ResetEvent(HANDLE event) {
  if (auto error = sim::InjectedFault("ResetEvent")) {
    sim::SetError(*error);
    return 0;
  }
  if (!sim::ResetEventHandle(sim::CurrentMachine(), event)) {
    sim::SetError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return 1;
}

}  // namespace os
