// Every Windows function the backend calls through its system-call table is
// a platform operation the fault plan and the scenario format know by name.
#include "platform/operation_names.h"
#include "platform/win32/system_call_table.h"

namespace {

#define LANORIC_CHECK_OPERATION(name)                  \
  static_assert(::os::FindOperation(#name) != nullptr, \
                "system call " #name " has no row in platform/operation_names.h");
LANORIC_WIN32_SYSTEM_CALLS(LANORIC_CHECK_OPERATION)
#undef LANORIC_CHECK_OPERATION

}  // namespace
