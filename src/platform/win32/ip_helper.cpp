// The IP helper's adapter list.
#include "platform/platform.h"

// Windows headers after our own declarations (see windows_headers.h).
#include "platform/win32/conversions.h"
#include "platform/win32/system_call_table.h"
#include "platform/win32/windows_headers.h"

namespace os {

using namespace os::win32;

// The records are Windows' own, Next pointers included, so the caller's
// buffer is handed over as it is.
DWORD GetAdaptersInfo(IP_ADAPTER_INFO* adapterInfo, ULONG* size) {
  return LANORIC_WIN32_CALL(GetAdaptersInfo)(Win(adapterInfo), Win(size));
}

}  // namespace os
