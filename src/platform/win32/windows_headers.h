// The Windows headers the backend needs, in the order they must come.
//
// Our declarations come first (each backend file also includes
// "platform/platform.h" before this header). From here on the Windows
// headers define our constants' names as macros with the same values, so
// code after this point uses the Windows names and never names an os::
// constant.
#pragma once

// Our declarations first: they name what Windows defines as macros.
#include "platform/platform.h"

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00  // Windows 10: RegDeleteKeyExW and friends
#endif
#ifndef WINVER
#define WINVER _WIN32_WINNT
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef UNICODE
#define UNICODE
#endif

// clang-format off
// winsock2.h must come before windows.h, which would otherwise pull in the
// old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <cfgmgr32.h>
#include <iphlpapi.h>
#include <netcfgx.h>
#include <netcfgn.h>
#include <objbase.h>
#include <setupapi.h>
#include <shellapi.h>
#include <wincrypt.h>
#include <winver.h>
// clang-format on
