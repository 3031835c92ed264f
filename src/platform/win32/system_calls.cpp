#include "platform/platform.h"

// Windows headers after our own declarations (see windows_headers.h).
#include <cstring>

#include "platform/win32/system_call_table.h"
#include "platform/win32/windows_headers.h"

namespace os::win32 {

namespace {

struct SystemCall {
  const char* name;
  void* current;
  void* original;
};

constexpr unsigned kSystemCallCount = static_cast<unsigned>(detail::SystemCallId::Count);

// The address the import table holds for `function`. Taken at run time on
// purpose: in a constant initializer the compiler would settle for the
// import library's jump stub, a different address for the same function.
template <class Function>
void* ImportedAddress(Function* function) {
  Function* volatile imported = function;
  return reinterpret_cast<void*>(imported);
}

// Built on first use, after the loader has filled in the import table.
SystemCall* Table() {
  static SystemCall table[] = {
#define LANORIC_WIN32_SYSTEM_CALL_ENTRY(name) {#name, ImportedAddress(&::name), ImportedAddress(&::name)},
      LANORIC_WIN32_SYSTEM_CALLS(LANORIC_WIN32_SYSTEM_CALL_ENTRY)
#undef LANORIC_WIN32_SYSTEM_CALL_ENTRY
  };
  static_assert(sizeof table / sizeof table[0] == kSystemCallCount);
  return table;
}

SystemCall* Find(const char* name) {
  if (name == nullptr) return nullptr;
  SystemCall* table = Table();
  for (unsigned i = 0; i < kSystemCallCount; ++i) {
    if (std::strcmp(table[i].name, name) == 0) return &table[i];
  }
  return nullptr;
}

}  // namespace

namespace detail {

void* CurrentSystemCall(SystemCallId id) { return Table()[static_cast<unsigned>(id)].current; }

}  // namespace detail

bool SetSystemCall(const char* name, void* replacement) {
  SystemCall* call = Find(name);
  if (call == nullptr) return false;
  call->current = replacement != nullptr ? replacement : call->original;
  return true;
}

void* GetSystemCall(const char* name) {
  const SystemCall* call = Find(name);
  return call != nullptr ? call->current : nullptr;
}

void* GetDefaultSystemCall(const char* name) {
  const SystemCall* call = Find(name);
  return call != nullptr ? call->original : nullptr;
}

void ResetSystemCalls() {
  SystemCall* table = Table();
  for (unsigned i = 0; i < kSystemCallCount; ++i) table[i].current = table[i].original;
}

const char* NextSystemCall(const char* name) {
  SystemCall* table = Table();
  if (name == nullptr) return table[0].name;
  const SystemCall* call = Find(name);
  if (call == nullptr) return nullptr;
  unsigned next = static_cast<unsigned>(call - table) + 1;
  return next < kSystemCallCount ? table[next].name : nullptr;
}

}  // namespace os::win32
