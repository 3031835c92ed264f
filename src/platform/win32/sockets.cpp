// Windows Sockets.
#include "platform/platform.h"

// Windows headers after our own declarations (see windows_headers.h).
#include <type_traits>

#include "platform/win32/conversions.h"
#include "platform/win32/system_call_table.h"
#include "platform/win32/windows_headers.h"

namespace os {

using namespace os::win32;

// Socket handles pass through the functions below without a cast, so the types must be identical;
// with merely similar ones the compiler could convert a handle silently.
static_assert(std::is_same_v<::SOCKET, os::SOCKET>);

// Our WSADATA holds the two version words; the rest of Windows' record stays
// here.
int WSAStartup(WORD versionRequested, WSADATA* data) {
  // Without a record there is nothing to copy back, so Windows itself answers the null pointer.
  if (data == nullptr) return LANORIC_WIN32_CALL(WSAStartup)(versionRequested, nullptr);
  ::WSADATA windowsData{};
  // Windows fills its whole record, which is larger than ours; handing it our pointer would let it
  // write past the end.
  int result = LANORIC_WIN32_CALL(WSAStartup)(versionRequested, &windowsData);
  // Copied on failure too; the record started zeroed, so fields Windows did not fill arrive as 0.
  data->wVersion = windowsData.wVersion;
  data->wHighVersion = windowsData.wHighVersion;
  return result;
}

int WSACleanup() { return LANORIC_WIN32_CALL(WSACleanup)(); }

int WSAGetLastError() { return LANORIC_WIN32_CALL(WSAGetLastError)(); }

// Inside os the plain name socket means this very function; the macro spells ::socket, which keeps
// the two apart.
SOCKET socket(int family, int type, int protocol) { return LANORIC_WIN32_CALL(socket)(family, type, protocol); }

int setsockopt(SOCKET s, int level, int optionName, const char* optionValue, int optionLength) {
  return LANORIC_WIN32_CALL(setsockopt)(s, level, optionName, optionValue, optionLength);
}

int sendto(SOCKET s, const char* buffer, int length, int flags, const SOCKADDR_IN* to, int toLength) {
  return LANORIC_WIN32_CALL(sendto)(s, buffer, length, flags, Win(to), toLength);
}

int closesocket(SOCKET s) { return LANORIC_WIN32_CALL(closesocket)(s); }

}  // namespace os
