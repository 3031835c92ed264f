// Conversions between our portable types and Windows' own.
//
// Our scalar types have Windows' sizes but not always its C++ types (our
// DWORD is unsigned int, Windows' unsigned long; our WCHAR is char16_t,
// Windows' wchar_t), and our handles are distinct opaque types; the values
// pass through unchanged.
#pragma once

#include <type_traits>

#include "platform/win32/windows_headers.h"

namespace os::win32 {

// Passes arguments to Windows and results back without altering a bit. The asserts establish the
// sizes and signedness that the casts below rely on. Win and Wide face Windows and are picked by
// overload on our distinct types; the functions facing the other way mostly carry names of their
// own. Nothing here allocates, copies or tests a pointer, so null stays null and ownership stays
// where it was.
static_assert(sizeof(::DWORD) == sizeof(os::DWORD) && std::is_unsigned_v<::DWORD>);
static_assert(sizeof(::ULONG) == sizeof(os::ULONG) && std::is_unsigned_v<::ULONG>);
static_assert(sizeof(::LONG) == sizeof(os::LONG) && std::is_signed_v<::LONG>);
// BOOL, UINT, BYTE and WORD must be the very same type, not just the same size, because wrappers
// pass pointers to some of them with no cast, such as usedDefaultChar in WideCharToMultiByte.
static_assert(std::is_same_v<::BOOL, os::BOOL>);
static_assert(std::is_same_v<::UINT, os::UINT>);
static_assert(std::is_same_v<::BYTE, os::BYTE>);
static_assert(std::is_same_v<::WORD, os::WORD>);
static_assert(sizeof(::HRESULT) == sizeof(os::HRESULT));
static_assert(sizeof(::ULONG_PTR) == sizeof(os::ULONG_PTR));
// Equal unit sizes let character counts pass unscaled along with the pointers.
static_assert(sizeof(::WCHAR) == sizeof(os::WCHAR));
static_assert(sizeof(::HANDLE) == sizeof(os::HANDLE));
static_assert(sizeof(::SOCKET) == sizeof(os::SOCKET));
static_assert(sizeof(::HCRYPTPROV) == sizeof(os::HCRYPTPROV));

// Strings: both are UTF-16 units.
inline LPCWSTR Wide(const os::WCHAR* text) { return reinterpret_cast<LPCWSTR>(text); }
// The overload for text Windows may write to; it writes straight into the caller's buffer.
inline LPWSTR Wide(os::WCHAR* text) { return reinterpret_cast<LPWSTR>(text); }
inline os::WCHAR* Ours(LPWSTR text) { return reinterpret_cast<os::WCHAR*>(text); }

// 32-bit out-parameters.
inline ::DWORD* Win(os::DWORD* value) { return reinterpret_cast<::DWORD*>(value); }

// Handles.
inline ::HANDLE Win(os::HANDLE handle) { return reinterpret_cast<::HANDLE>(handle); }
inline ::HKEY Win(os::HKEY key) { return reinterpret_cast<::HKEY>(key); }
// Windows stores the opened key directly in the caller's variable, so no conversion back is needed
// afterwards.
inline ::PHKEY Win(os::HKEY* key) { return reinterpret_cast<::PHKEY>(key); }
inline ::SC_HANDLE Win(os::SC_HANDLE service) { return reinterpret_cast<::SC_HANDLE>(service); }
inline ::HDEVINFO Win(os::HDEVINFO devInfo) { return reinterpret_cast<::HDEVINFO>(devInfo); }
inline ::HWND Win(os::HWND window) { return reinterpret_cast<::HWND>(window); }
inline ::HMODULE Win(os::HMODULE module) { return reinterpret_cast<::HMODULE>(module); }

// Windows' HANDLE and HDEVINFO are both void*, so overloads could not tell them apart; the name
// picks our type instead.
inline os::HANDLE OurHandle(::HANDLE handle) { return reinterpret_cast<os::HANDLE>(handle); }
inline os::HKEY OurKey(::HKEY key) { return reinterpret_cast<os::HKEY>(key); }
inline os::SC_HANDLE OurService(::SC_HANDLE service) { return reinterpret_cast<os::SC_HANDLE>(service); }
inline os::HDEVINFO OurDevInfo(::HDEVINFO devInfo) { return reinterpret_cast<os::HDEVINFO>(devInfo); }

// Records whose layouts are Windows' own (checked in layout_checks.cpp).
inline ::LPOVERLAPPED Win(os::OVERLAPPED* overlapped) { return reinterpret_cast<::LPOVERLAPPED>(overlapped); }
inline ::GUID* Win(os::GUID* guid) { return reinterpret_cast<::GUID*>(guid); }
inline const ::GUID* Win(const os::GUID* guid) { return reinterpret_cast<const ::GUID*>(guid); }
// The record goes over as the caller filled it, so its size member must be set beforehand.
inline ::PSP_DEVINFO_DATA Win(os::SP_DEVINFO_DATA* data) { return reinterpret_cast<::PSP_DEVINFO_DATA>(data); }
inline ::PFILETIME Win(os::FILETIME* time) { return reinterpret_cast<::PFILETIME>(time); }
inline ::LPSYSTEMTIME Win(os::SYSTEMTIME* time) { return reinterpret_cast<::LPSYSTEMTIME>(time); }
inline ::LPSERVICE_STATUS Win(os::SERVICE_STATUS* status) { return reinterpret_cast<::LPSERVICE_STATUS>(status); }
inline ::LPPROCESS_INFORMATION Win(os::PROCESS_INFORMATION* info) {
  return reinterpret_cast<::LPPROCESS_INFORMATION>(info);
}
inline ::PIP_ADAPTER_INFO Win(os::IP_ADAPTER_INFO* info) { return reinterpret_cast<::PIP_ADAPTER_INFO>(info); }
inline ::LPOSVERSIONINFOW Win(os::OSVERSIONINFOW* info) { return reinterpret_cast<::LPOSVERSIONINFOW>(info); }
// Socket calls take the generic sockaddr; the length passed beside it must be that of the whole
// SOCKADDR_IN.
inline const ::sockaddr* Win(const os::SOCKADDR_IN* address) { return reinterpret_cast<const ::sockaddr*>(address); }

}  // namespace os::win32
