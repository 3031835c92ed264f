// COM start-up and object creation.
//
// Our network-configuration interfaces have Windows' own binary shape (see
// layout_checks.cpp), so the pointers Windows hands out are passed to the
// library as they are, and the library's calls reach the system's objects
// directly.
#include "platform/platform.h"

// Windows headers after our own declarations (see windows_headers.h).
#include "platform/win32/conversions.h"
#include "platform/win32/system_call_table.h"
#include "platform/win32/windows_headers.h"

namespace os {

using namespace os::win32;

HRESULT CoInitialize(void* reserved) { return LANORIC_WIN32_CALL(CoInitialize)(reserved); }

HRESULT CoInitializeEx(void* reserved, DWORD coInit) { return LANORIC_WIN32_CALL(CoInitializeEx)(reserved, coInit); }

void CoUninitialize() { LANORIC_WIN32_CALL(CoUninitialize)(); }

HRESULT CoCreateInstance(const CLSID& classId, IUnknown* outer, DWORD context, const IID& iid, void** object) {
  return LANORIC_WIN32_CALL(CoCreateInstance)(*Win(&classId), reinterpret_cast<::IUnknown*>(outer), context, *Win(&iid),
                                              object);
}

void* CoTaskMemAlloc(std::size_t bytes) { return LANORIC_WIN32_CALL(CoTaskMemAlloc)(bytes); }

void CoTaskMemFree(void* memory) { LANORIC_WIN32_CALL(CoTaskMemFree)(memory); }

}  // namespace os
