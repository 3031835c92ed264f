// The Win32 backend reaches Windows through one table of named system calls.
//
// Every forwarding function in src/platform/win32/ calls the Windows function
// through this table, so a test can replace any of them (to make a call fail
// with a chosen error, to record its arguments, to answer for a device that
// does not exist) without a special driver, in the way SQLite's OS layer lets
// its tests inject I/O errors.
//
// A replacement must have exactly the signature of the Windows function of
// that name (WINAPI calling convention included). Names are the Windows
// functions' own: "CreateFileW", "RegQueryValueExW", "CoCreateInstance", ...
//
// The table is process-wide and unguarded, like the library itself: change it
// only while no other thread is inside the backend.
#pragma once

namespace os::win32 {

// Points the named call at `replacement`, or back at the Windows function
// when `replacement` is null. Returns false (and changes nothing) when no
// call of that name exists.
bool SetSystemCall(const char* name, void* replacement);

// The function the named call currently goes to, or null for an unknown name.
void* GetSystemCall(const char* name);

// The Windows function behind the named call, whatever replaces it, or null
// for an unknown name. A replacement that only observes can forward to it.
void* GetDefaultSystemCall(const char* name);

// Points every call back at its Windows function.
void ResetSystemCalls();

// Walks the names: null gives the first, each name the next one, the last
// name null. An unknown name also gives null.
const char* NextSystemCall(const char* name);

}  // namespace os::win32
