// The Win32 backend on the real system (under Wine): its system-call table,
// the records it converts, the COM shape of the network-configuration
// interface, and the library's view of the running OS seen through the
// table.
#include "api/lanoric.h"
#include "platform/platform.h"
#include "platform/win32/system_calls.h"

// Our predefined handle values, taken before the Windows headers turn these
// names into macros.
namespace ours {
// Used as the root key by the registry tests below. Writing os::HKEY_LOCAL_MACHINE further down
// would expand the Windows macro in the middle of the qualified name and not compile.
const os::HKEY kLocalMachine = os::HKEY_LOCAL_MACHINE;
const os::HANDLE kInvalidHandle = os::INVALID_HANDLE_VALUE;
const os::HDEVINFO kInvalidDevInfo = os::INVALID_DEVINFO_VALUE;
}  // namespace ours

// From here on the Windows names are the Windows macros.
#include "platform/win32/windows_headers.h"

// clang-format off
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fake_net_cfg.h"
// The device class GUIDs, defined here.
#include <initguid.h>
#include <devguid.h>
// clang-format on

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Stored as the last error before a call that is meant to fail. A call that fails without setting
// an error then shows this value instead of a plausible leftover from earlier.
constexpr DWORD kSentinelError = 0xdeadbeef;
// Fills output records before a call, so that a field the backend forgets to write differs both
// from zero and from the expected value. A DWORD filled this way reads 0xCDCDCDCD.
constexpr unsigned char kSentinelByte = 0xCD;
// Upper limit for waiting on child processes and on the overlapped read. A hang becomes a failed
// expectation after 30 seconds.
constexpr DWORD kProcessWaitMs = 30000;

// Only changes the pointer type: wchar_t and char16_t are both 16 bits wide on Windows. The result
// is the caller's own buffer, which matters for CreateProcessW, whose command line must be
// writable.
char16_t* U(wchar_t* text) { return reinterpret_cast<char16_t*>(text); }
// Copies the text, so the result stays valid after the source is freed. Null becomes an empty
// string, which lets a missing string fail a comparison instead of crashing the test.
std::wstring W(const char16_t* text) { return text != nullptr ? reinterpret_cast<const wchar_t*>(text) : L""; }

// Gives the Windows function behind a table entry, whatever replacement is set at the moment.
// Observers forward through it, because going through the os:: wrapper would land in the observer
// again without end. Function has to be the real signature of the named call, as in
// DefaultCall<decltype(::CloseHandle)>("CloseHandle"); the cast checks nothing.
template <class Function>
Function* DefaultCall(const char* name) {
  return reinterpret_cast<Function*>(os::win32::GetDefaultSystemCall(name));
}

// Points one system call at a replacement for the life of the object.
class ScopedSystemCall {
 public:
  // The signature is erased to void*, so the compiler can't compare the replacement with the call
  // it takes over: parameters and calling convention have to be matched by hand. The name is kept
  // as a pointer and used again in the destructor, so it must outlive the object, as a literal
  // does.
  template <class Function>
  ScopedSystemCall(const char* name, Function* replacement) : name_(name) {
    // The outcome is stored rather than asserted, because GoogleTest's ASSERT macros can't be used
    // in a constructor. It is false for a name the table does not know.
    ok_ = os::win32::SetSystemCall(name, reinterpret_cast<void*>(replacement));
  }
  // Null puts the Windows function back, not an earlier replacement, so two of these objects for
  // the same name should not be nested.
  ~ScopedSystemCall() { os::win32::SetSystemCall(name_, nullptr); }
  // A copy would restore the call at the end of its own life, while the first object still relied
  // on the replacement.
  ScopedSystemCall(const ScopedSystemCall&) = delete;
  ScopedSystemCall& operator=(const ScopedSystemCall&) = delete;
  bool ok() const { return ok_; }

 private:
  const char* name_;
  bool ok_ = false;
};

// Every test leaves the table as it found it.
class Win32Backend : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ends the test body early, so replacements set directly with
  // SetSystemCall do not leak into the next test. ScopedSystemCall objects local to the body are
  // already gone by then.
  void TearDown() override { os::win32::ResetSystemCalls(); }
};

// ------------------------------------------------------------------ the table

TEST(SystemCallTable, NamesWalkFromFirstToLastOnceEach) {
  std::vector<std::string> names;
  // Null starts the walk, and each returned name is the cursor for the next step. Null comes back
  // after the last name.
  for (const char* name = os::win32::NextSystemCall(nullptr); name != nullptr; name = os::win32::NextSystemCall(name)) {
    names.emplace_back(name);
    // The cursor is a name, so a name listed twice could send the walk back to an earlier entry
    // for ever. The limit turns that into a failure.
    ASSERT_LT(names.size(), 1000u) << "the walk does not end";
  }
  std::set<std::string> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), names.size()) << "a name appears twice";
  // A sample from different Windows areas: files, registry, device setup, COM, IP helper,
  // services, processes, cryptography, version resources, message boxes and sockets.
  for (const char* expected : {"GetLastError", "CreateFileW", "DeviceIoControl", "RegQueryValueExW", "RegDeleteKeyExW",
                               "SetupDiGetClassDevsW", "CoCreateInstance", "GetAdaptersInfo", "OpenServiceW",
                               "CreateProcessW", "CryptHashData", "GetFileVersionInfoW", "MessageBoxW", "sendto"}) {
    EXPECT_EQ(distinct.count(expected), 1u) << expected;
  }
  for (const std::string& name : names) {
    EXPECT_NE(os::win32::GetSystemCall(name.c_str()), nullptr) << name;
    // Holds only while no replacement is set. This suite has no fixture to reset the table, so it
    // depends on the other tests restoring what they change.
    EXPECT_EQ(os::win32::GetSystemCall(name.c_str()), os::win32::GetDefaultSystemCall(name.c_str())) << name;
  }
}

TEST(SystemCallTable, DefaultsAreTheWindowsFunctions) {
  // Comparing addresses shows that the default entry is the Windows function itself and not a
  // wrapper around it.
  EXPECT_EQ(os::win32::GetDefaultSystemCall("CreateFileW"), reinterpret_cast<void*>(&::CreateFileW));
  EXPECT_EQ(os::win32::GetDefaultSystemCall("RegOpenKeyExW"), reinterpret_cast<void*>(&::RegOpenKeyExW));
  EXPECT_EQ(os::win32::GetDefaultSystemCall("CoCreateInstance"), reinterpret_cast<void*>(&::CoCreateInstance));
  EXPECT_EQ(os::win32::GetDefaultSystemCall("sendto"), reinterpret_cast<void*>(&::sendto));
}

// Serves as a recognisable address in the table tests, which set it or try to set it but do not
// open a file while it is in place.
HANDLE WINAPI UnusedCreateFileW(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
  return INVALID_HANDLE_VALUE;
}

TEST_F(Win32Backend, UnknownNamesChangeNothing) {
  void* replacement = reinterpret_cast<void*>(&UnusedCreateFileW);
  // "CreateFile" is only a macro on Windows; the table knows the W function.
  for (const char* name : {"CreateFile", "createfilew", "", "NoSuchCall"}) {
    EXPECT_FALSE(os::win32::SetSystemCall(name, replacement)) << name;
    EXPECT_EQ(os::win32::GetSystemCall(name), nullptr) << name;
    EXPECT_EQ(os::win32::GetDefaultSystemCall(name), nullptr) << name;
    // An unknown cursor gives null, the same answer as the end of the list, so a caller can't tell
    // the two apart.
    EXPECT_EQ(os::win32::NextSystemCall(name), nullptr) << name;
  }
  // Null is no valid name for setting or getting, although NextSystemCall accepts it as the start
  // of the walk.
  EXPECT_FALSE(os::win32::SetSystemCall(nullptr, replacement));
  EXPECT_EQ(os::win32::GetSystemCall(nullptr), nullptr);
  // The refused calls above must not have written the replacement into a neighbouring entry such
  // as the W function.
  EXPECT_EQ(os::win32::GetSystemCall("CreateFileW"), reinterpret_cast<void*>(&::CreateFileW));
}

// The table holds plain function pointers, which can't carry state, so what a replacement sees
// goes into an object at namespace scope. A test that reads it resets it first.
struct RegOpenRecord {
  int calls = 0;
  HKEY key = nullptr;
  std::wstring subKey;
  DWORD options = 0;
  REGSAM access = 0;
} regOpen;

// Copies the subkey text, since the caller's pointer need not outlive the call, and writes null
// through the result pointer so that the test can see the output parameter was passed on.
LSTATUS WINAPI DeniedRegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result) {
  ++regOpen.calls;
  regOpen.key = key;
  regOpen.subKey = subKey != nullptr ? subKey : L"";
  regOpen.options = options;
  regOpen.access = access;
  *result = nullptr;
  return ERROR_ACCESS_DENIED;
}

TEST_F(Win32Backend, ReplacementGetsTheCallWithItsArgumentsUntilRestored) {
  regOpen = {};
  ScopedSystemCall denied("RegOpenKeyExW", &DeniedRegOpenKeyExW);
  ASSERT_TRUE(denied.ok());

  // Starts non-null, so that the null found afterwards can only have been written through the
  // pointer handed to the replacement.
  os::HKEY key = reinterpret_cast<os::HKEY>(0x1234);
  os::LSTATUS status =
      os::RegOpenKeyExW(ours::kLocalMachine, u"SOFTWARE\\Lanoric", 0, KEY_READ | KEY_WOW64_32KEY, &key);
  EXPECT_EQ(status, ERROR_ACCESS_DENIED);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(regOpen.calls, 1);
  // The call was made with our own root key constant and has to arrive as the value of the Windows
  // macro.
  EXPECT_EQ(regOpen.key, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(regOpen.subKey, L"SOFTWARE\\Lanoric");
  EXPECT_EQ(regOpen.options, 0u);
  EXPECT_EQ(regOpen.access, static_cast<REGSAM>(KEY_READ | KEY_WOW64_32KEY));

  // Restores the call while the scoped object is still alive. Its destructor later sets null a
  // second time, which changes nothing.
  ASSERT_TRUE(os::win32::SetSystemCall("RegOpenKeyExW", nullptr));
  // SOFTWARE exists under the local machine key, so this open succeeds once Windows answers again.
  // The call count then has to stay at 1.
  status = os::RegOpenKeyExW(ours::kLocalMachine, u"SOFTWARE", 0, KEY_READ, &key);
  EXPECT_EQ(status, ERROR_SUCCESS);
  EXPECT_EQ(regOpen.calls, 1) << "the replacement was called after being removed";
  if (status == ERROR_SUCCESS) os::RegCloseKey(key);
}

// Two entries are replaced, so that a reset which restored only the latest one would fail.
TEST_F(Win32Backend, ResetPointsEveryCallBackAtWindows) {
  ASSERT_TRUE(os::win32::SetSystemCall("RegOpenKeyExW", reinterpret_cast<void*>(&DeniedRegOpenKeyExW)));
  ASSERT_TRUE(os::win32::SetSystemCall("CreateFileW", reinterpret_cast<void*>(&UnusedCreateFileW)));
  os::win32::ResetSystemCalls();
  EXPECT_EQ(os::win32::GetSystemCall("RegOpenKeyExW"), reinterpret_cast<void*>(&::RegOpenKeyExW));
  EXPECT_EQ(os::win32::GetSystemCall("CreateFileW"), reinterpret_cast<void*>(&::CreateFileW));
}

// Sets the error through Windows directly, just as the real function would leave it for its
// caller.
HANDLE WINAPI SharingViolationCreateFileW(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
  ::SetLastError(ERROR_SHARING_VIOLATION);
  return INVALID_HANDLE_VALUE;
}

TEST_F(Win32Backend, InjectedFailureReachesTheCallerWithItsError) {
  ScopedSystemCall failing("CreateFileW", &SharingViolationCreateFileW);
  os::SetLastError(kSentinelError);
  os::HANDLE handle = os::CreateFileW(u"C:\\windows\\win.ini", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(handle, ours::kInvalidHandle);
  // The last error belongs to the thread and later system calls can overwrite it. The wrapper must
  // therefore not disturb it between the replacement's return and its own.
  EXPECT_EQ(os::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

// One row per forwarding function: the replacement counts, the call must
// reach it.
int forwardedCalls = 0;

// The counting replacements answer with a failure wherever their API has one. Nothing real
// happens, and the wrapper gets no results to convert from output parameters that were not filled.
BOOL WINAPI CountedDeviceIoControl(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) {
  ++forwardedCalls;
  return FALSE;
}
LSTATUS WINAPI CountedRegQueryValueExW(HKEY, LPCWSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD) {
  ++forwardedCalls;
  return ERROR_FILE_NOT_FOUND;
}
DWORD WINAPI CountedQueryDosDeviceW(LPCWSTR, LPWSTR, DWORD) {
  ++forwardedCalls;
  return 0;
}
BOOL WINAPI CountedGetVersionExW(LPOSVERSIONINFOW) {
  ++forwardedCalls;
  return FALSE;
}
DWORD WINAPI CountedGetFileVersionInfoSizeW(LPCWSTR, LPDWORD) {
  ++forwardedCalls;
  return 0;
}
SC_HANDLE WINAPI CountedOpenSCManagerW(LPCWSTR, LPCWSTR, DWORD) {
  ++forwardedCalls;
  return nullptr;
}
int WINAPI CountedMessageBoxW(HWND, LPCWSTR, LPCWSTR, UINT) {
  ++forwardedCalls;
  return IDOK;
}
DWORD WINAPI CountedGetAdaptersInfo(PIP_ADAPTER_INFO, PULONG) {
  ++forwardedCalls;
  return ERROR_NOT_SUPPORTED;
}
// WSAStartup returns its error code directly instead of leaving it for WSAGetLastError, so a
// non-zero result is what marks the failure.
int WINAPI CountedWSAStartup(WORD, LPWSADATA) {
  ++forwardedCalls;
  return WSASYSNOTREADY;
}
// SetupAPI reports failure here with INVALID_HANDLE_VALUE and not with null.
HDEVINFO WINAPI CountedSetupDiGetClassDevsW(const GUID*, PCWSTR, HWND, DWORD) {
  ++forwardedCalls;
  return INVALID_HANDLE_VALUE;
}
BOOL WINAPI CountedCryptAcquireContextW(HCRYPTPROV*, LPCWSTR, LPCWSTR, DWORD, DWORD) {
  ++forwardedCalls;
  return FALSE;
}
VOID WINAPI CountedSleep(DWORD) { ++forwardedCalls; }
// Sets the output to null, as COM expects of a failed creation, so the caller is not left with a
// stray pointer.
HRESULT WINAPI CountedCoCreateInstance(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID* object) {
  ++forwardedCalls;
  *object = nullptr;
  return REGDB_E_CLASSNOTREG;
}

HRESULT WINAPI CountedCoInitializeEx(LPVOID, DWORD) {
  ++forwardedCalls;
  return E_FAIL;
}
LPVOID WINAPI CountedCoTaskMemAlloc(SIZE_T) {
  ++forwardedCalls;
  return nullptr;
}

// One row of the forwarding test. The call is a std::function without parameters, so that wrappers
// with different signatures fit in one table. The name is both the key in the system-call table
// and the suffix of the test's name.
struct ForwardingCase {
  const char* name;
  void* replacement;
  std::function<void()> call;
};

// Takes its TearDown from Win32Backend, which is why the test can set the replacement directly and
// leave the restoring to the fixture.
class ForwardingThroughTheTable : public Win32Backend, public ::testing::WithParamInterface<ForwardingCase> {};

TEST_P(ForwardingThroughTheTable, CallReachesTheReplacement) {
  const ForwardingCase& row = GetParam();
  // The counter is shared by all rows, so each run has to start from zero.
  forwardedCalls = 0;
  ASSERT_TRUE(os::win32::SetSystemCall(row.name, row.replacement));
  row.call();
  // Exactly one call is expected: zero means that the wrapper bypassed the table, two that it
  // repeated the call.
  EXPECT_EQ(forwardedCalls, 1) << row.name;
}

// At namespace scope because the rows' lambdas capture nothing and run long after the table was
// built.
os::BYTE scratch[64];
os::DWORD scratchSize = sizeof scratch;

// The rows are built when the tests are registered, but their calls run only inside the test body.
// The name generator at the end gives names such as CallReachesTheReplacement/Sleep, so a failure
// points straight at its function.
INSTANTIATE_TEST_SUITE_P(
    Win32Backend, ForwardingThroughTheTable,
    ::testing::Values(
        ForwardingCase{
            "DeviceIoControl", reinterpret_cast<void*>(&CountedDeviceIoControl),
            [] { os::DeviceIoControl(ours::kInvalidHandle, 0x12C810, nullptr, 0, nullptr, 0, nullptr, nullptr); }},
        ForwardingCase{
            "RegQueryValueExW", reinterpret_cast<void*>(&CountedRegQueryValueExW),
            [] { os::RegQueryValueExW(ours::kLocalMachine, u"x", nullptr, nullptr, scratch, &scratchSize); }},
        ForwardingCase{"QueryDosDeviceW", reinterpret_cast<void*>(&CountedQueryDosDeviceW),
                       [] {
                         char16_t target[8];
                         os::QueryDosDeviceW(u"x", target, 8);
                       }},
        ForwardingCase{"GetVersionExW", reinterpret_cast<void*>(&CountedGetVersionExW),
                       [] {
                         os::OSVERSIONINFOW info{};
                         os::GetVersionExW(&info);
                       }},
        ForwardingCase{"GetFileVersionInfoSizeW", reinterpret_cast<void*>(&CountedGetFileVersionInfoSizeW),
                       [] { os::GetFileVersionInfoSizeW(u"x", nullptr); }},
        ForwardingCase{"OpenSCManagerW", reinterpret_cast<void*>(&CountedOpenSCManagerW),
                       [] { os::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS); }},
        ForwardingCase{"MessageBoxW", reinterpret_cast<void*>(&CountedMessageBoxW),
                       [] { os::MessageBoxW(nullptr, u"x", nullptr, MB_OK); }},
        ForwardingCase{"GetAdaptersInfo", reinterpret_cast<void*>(&CountedGetAdaptersInfo),
                       [] {
                         os::ULONG size = 0;
                         os::GetAdaptersInfo(nullptr, &size);
                       }},
        ForwardingCase{"WSAStartup", reinterpret_cast<void*>(&CountedWSAStartup),
                       [] {
                         os::WSADATA data{};
                         os::WSAStartup(0x0101, &data);
                       }},
        ForwardingCase{"SetupDiGetClassDevsW", reinterpret_cast<void*>(&CountedSetupDiGetClassDevsW),
                       [] { os::SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT); }},
        ForwardingCase{"CryptAcquireContextW", reinterpret_cast<void*>(&CountedCryptAcquireContextW),
                       [] {
                         os::HCRYPTPROV provider = 0;
                         os::CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT);
                       }},
        ForwardingCase{"Sleep", reinterpret_cast<void*>(&CountedSleep), [] { os::Sleep(1); }},
        ForwardingCase{"CoCreateInstance", reinterpret_cast<void*>(&CountedCoCreateInstance),
                       [] {
                         void* object = nullptr;
                         os::CoCreateInstance(os::CLSID_CNetCfg, nullptr, os::CLSCTX_INPROC_SERVER, os::IID_INetCfg,
                                              &object);
                       }},
        ForwardingCase{"CoInitializeEx", reinterpret_cast<void*>(&CountedCoInitializeEx),
                       [] { os::CoInitializeEx(nullptr, os::COINIT_APARTMENTTHREADED); }},
        ForwardingCase{"CoTaskMemAlloc", reinterpret_cast<void*>(&CountedCoTaskMemAlloc),
                       [] { os::CoTaskMemAlloc(16); }}),
    [](const ::testing::TestParamInfo<ForwardingCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the records

TEST(Win32Records, PredefinedHandlesAreWindowsOwnValues) {
  // The handle types differ between the two sets of declarations, so the values are compared as
  // integers of full pointer width. On 64-bit Windows this also covers the sign-extended upper
  // half of the root key.
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(ours::kLocalMachine), reinterpret_cast<ULONG_PTR>(HKEY_LOCAL_MACHINE));
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(ours::kInvalidHandle), reinterpret_cast<ULONG_PTR>(INVALID_HANDLE_VALUE));
  // SetupAPI has no invalid value of its own for a device information set; its functions return
  // INVALID_HANDLE_VALUE.
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(ours::kInvalidDevInfo), reinterpret_cast<ULONG_PTR>(INVALID_HANDLE_VALUE));
}

// Windows is asked first and directly, so the expected numbers follow the machine the test runs
// on.
TEST(Win32Records, GetVersionExFillsOurRecordLikeWindows) {
  OSVERSIONINFOW windows{};
  windows.dwOSVersionInfoSize = sizeof windows;
  ASSERT_TRUE(::GetVersionExW(&windows));

  os::OSVERSIONINFOW info;
  std::memset(&info, kSentinelByte, sizeof info);
  // The size goes in after the fill, since the call checks it before it writes anything.
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(os::GetVersionExW(&info));
  EXPECT_EQ(info.dwMajorVersion, windows.dwMajorVersion);
  EXPECT_EQ(info.dwMinorVersion, windows.dwMinorVersion);
  EXPECT_EQ(info.dwBuildNumber, windows.dwBuildNumber);
  EXPECT_EQ(info.dwPlatformId, windows.dwPlatformId);
  EXPECT_EQ(W(info.szCSDVersion), std::wstring(windows.szCSDVersion));
}

TEST(Win32Records, WrongVersionRecordSizeIsRefusedAsByWindows) {
  OSVERSIONINFOW windows{};
  // One byte too small is the nearest wrong size. The error Windows gives for it becomes the
  // expected one below.
  windows.dwOSVersionInfoSize = sizeof windows - 1;
  ::SetLastError(kSentinelError);
  ASSERT_FALSE(::GetVersionExW(&windows));
  DWORD windowsError = ::GetLastError();

  os::OSVERSIONINFOW info;
  std::memset(&info, kSentinelByte, sizeof info);
  // The same mistake made with our record: the size that counts is that of our type, so the
  // backend can't just leave the check to Windows.
  info.dwOSVersionInfoSize = sizeof info - 1;
  os::SetLastError(kSentinelError);
  EXPECT_FALSE(os::GetVersionExW(&info));
  EXPECT_EQ(os::GetLastError(), windowsError);
  // The major version must still hold four sentinel bytes, 0xCD each.
  EXPECT_EQ(info.dwMajorVersion, 0xCDCDCDCDu) << "a refused call filled the record";
}

// What the observer saw of Windows' startup record. The values are copied because the record need
// not outlive the call.
struct StartupRecord {
  DWORD cb = 0;
  DWORD flags = 0;
  WORD showWindow = 0;
  bool restZero = false;
  DWORD creationFlags = 0;
} startup;

// Records the arguments and then forwards them, so a real process starts and its exit code can be
// checked as well.
BOOL WINAPI ObservingCreateProcessW(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES process,
                                    LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD flags, LPVOID environment,
                                    LPCWSTR directory, LPSTARTUPINFOW info, LPPROCESS_INFORMATION result) {
  startup.cb = info->cb;
  startup.flags = info->dwFlags;
  startup.showWindow = info->wShowWindow;
  // Covers fields the test never sets. Leftover bytes in them would reach Windows as a desktop
  // name, a title or standard handles.
  startup.restZero = info->lpReserved == nullptr && info->lpDesktop == nullptr && info->lpTitle == nullptr &&
                     info->hStdInput == nullptr && info->hStdOutput == nullptr && info->cbReserved2 == 0;
  startup.creationFlags = flags;
  return DefaultCall<decltype(::CreateProcessW)>("CreateProcessW")(application, commandLine, process, thread, inherit,
                                                                   flags, environment, directory, info, result);
}

// Waits for a started process and answers its exit code.
DWORD ExitCodeOf(os::HANDLE process) {
  // Closes nothing: the handle stays with the caller. If the wait runs out, the exit code is read
  // from a process that is still running, and the caller's comparison fails too.
  EXPECT_EQ(os::WaitForSingleObject(process, kProcessWaitMs), static_cast<DWORD>(WAIT_OBJECT_0));
  os::DWORD code = kSentinelError;
  EXPECT_TRUE(os::GetExitCodeProcess(process, &code));
  return code;
}

TEST_F(Win32Backend, CreateProcessHandsOurStartupFieldsToWindows) {
  startup = {};
  ScopedSystemCall observing("CreateProcessW", &ObservingCreateProcessW);
  // An array and not a literal, because CreateProcessW may write into the command line while it
  // parses it.
  wchar_t commandLine[] = L"cmd.exe /c exit 7";
  os::STARTUPINFOW info{};
  info.cb = sizeof info;
  info.dwFlags = STARTF_USESHOWWINDOW;
  info.wShowWindow = SW_HIDE;
  os::PROCESS_INFORMATION process;
  std::memset(&process, kSentinelByte, sizeof process);

  ASSERT_TRUE(os::CreateProcessW(nullptr, U(commandLine), FALSE, CREATE_NO_WINDOW, nullptr, &info, &process));
  // The size must be that of Windows' own record. The size of our record, set above, only
  // describes our declaration.
  EXPECT_EQ(startup.cb, sizeof(::STARTUPINFOW));
  EXPECT_EQ(startup.flags, static_cast<DWORD>(STARTF_USESHOWWINDOW));
  EXPECT_EQ(startup.showWindow, SW_HIDE);
  EXPECT_TRUE(startup.restZero);
  EXPECT_EQ(startup.creationFlags, static_cast<DWORD>(CREATE_NO_WINDOW));
  EXPECT_NE(process.dwProcessId, 0u);
  // The 7 comes from the command line, so one check shows that the text arrived and that hProcess
  // really is the handle of the new process.
  EXPECT_EQ(ExitCodeOf(process.hProcess), 7u);
  // A successful start hands over two handles, thread and process, and the caller has to close
  // both.
  EXPECT_TRUE(os::CloseHandle(process.hThread));
  EXPECT_TRUE(os::CloseHandle(process.hProcess));
}

TEST(Win32Records, CreateProcessWithoutStartupRecordFailsCleanly) {
  wchar_t commandLine[] = L"cmd.exe /c exit 0";
  os::PROCESS_INFORMATION process;
  std::memset(&process, kSentinelByte, sizeof process);
  // A byte-for-byte copy of the filled record, to show after the refused call that nothing in it
  // was written.
  os::PROCESS_INFORMATION untouched = process;
  os::SetLastError(kSentinelError);
  EXPECT_FALSE(os::CreateProcessW(nullptr, U(commandLine), FALSE, 0, nullptr, nullptr, &process));
  EXPECT_EQ(os::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(std::memcmp(&process, &untouched, sizeof process), 0);
}

TEST(Win32Records, CreateProcessOfMissingProgramReportsFileNotFound) {
  wchar_t commandLine[] = L"C:\\no\\such\\tool.exe";
  os::STARTUPINFOW info{sizeof info, 0, 0};
  os::PROCESS_INFORMATION process{};
  os::SetLastError(kSentinelError);
  EXPECT_FALSE(os::CreateProcessW(nullptr, U(commandLine), FALSE, 0, nullptr, &info, &process));
  DWORD error = os::GetLastError();
  // The program's directory is missing as well as the program, so either error is a proper answer.
  EXPECT_TRUE(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) << error;
}

TEST(Win32Records, ShellExecuteExReturnsTheProcessInOurRecord) {
  os::SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // Without this flag ShellExecuteEx gives back no process handle, and there would be nothing to
  // wait for or close.
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpFile = u"cmd.exe";
  info.lpParameters = u"/c exit 5";
  info.nShow = SW_HIDE;
  // Neither null nor this value may be left afterwards, so the two checks below catch both a
  // handle that was not copied back and one that was never created.
  info.hProcess = ours::kInvalidHandle;
  ASSERT_TRUE(os::ShellExecuteExW(&info));
  ASSERT_NE(info.hProcess, nullptr);
  ASSERT_NE(info.hProcess, ours::kInvalidHandle);
  EXPECT_EQ(ExitCodeOf(info.hProcess), 5u);
  EXPECT_TRUE(os::CloseHandle(info.hProcess));
}

TEST(Win32Records, ShellExecuteExWithoutRecordFailsCleanly) {
  os::SetLastError(kSentinelError);
  EXPECT_FALSE(os::ShellExecuteExW(nullptr));
  EXPECT_EQ(os::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Win32Records, WSAStartupCopiesTheVersionsOut) {
  ::WSADATA windows{};
  // A reference call for the highest version the system reports. It is paired at once with a
  // cleanup, so that the Winsock start count is level before our own call.
  ASSERT_EQ(::WSAStartup(0x0101, &windows), 0);
  ::WSACleanup();

  os::WSADATA data;
  std::memset(&data, kSentinelByte, sizeof data);
  ASSERT_EQ(os::WSAStartup(0x0101, &data), 0);
  EXPECT_EQ(data.wVersion, 0x0101);
  EXPECT_EQ(data.wHighVersion, windows.wHighVersion);
  // Each successful start needs one cleanup. A zero result here also shows that the start above
  // really reached Winsock.
  EXPECT_EQ(os::WSACleanup(), 0);
}

TEST(Win32Records, GetAdaptersInfoAnswersAsWindowsDoes) {
  ULONG windowsSize = 0;
  // With no buffer the function only reports the size needed. ERROR_BUFFER_OVERFLOW is therefore
  // the normal answer when there are adapters, and other answers end the test at the skip below.
  DWORD windowsResult = ::GetAdaptersInfo(nullptr, &windowsSize);
  os::ULONG size = 0;
  EXPECT_EQ(os::GetAdaptersInfo(nullptr, &size), windowsResult);
  EXPECT_EQ(size, windowsSize);
  if (windowsResult != ERROR_BUFFER_OVERFLOW) GTEST_SKIP() << "no adapters on this machine";

  std::vector<unsigned char> windowsBuffer(windowsSize);
  auto* windowsList = reinterpret_cast<IP_ADAPTER_INFO*>(windowsBuffer.data());
  ASSERT_EQ(::GetAdaptersInfo(windowsList, &windowsSize), static_cast<DWORD>(ERROR_SUCCESS));
  // The sentinel fill makes fields that were not converted visible in the comparisons below.
  std::vector<unsigned char> buffer(size, kSentinelByte);
  auto* list = reinterpret_cast<os::IP_ADAPTER_INFO*>(buffer.data());
  ASSERT_EQ(os::GetAdaptersInfo(list, &size), static_cast<DWORD>(ERROR_SUCCESS));
  // Walk both chains: same records, and our Next pointers stay inside our
  // buffer.
  const IP_ADAPTER_INFO* theirs = windowsList;
  for (const os::IP_ADAPTER_INFO* entry = list; entry != nullptr; entry = entry->Next) {
    // Stops if our chain is longer than Windows' chain, and protects the reads of theirs that
    // follow.
    ASSERT_NE(theirs, nullptr);
    EXPECT_GE(reinterpret_cast<const unsigned char*>(entry), buffer.data());
    EXPECT_LT(reinterpret_cast<const unsigned char*>(entry), buffer.data() + buffer.size());
    EXPECT_STREQ(entry->AdapterName, theirs->AdapterName);
    EXPECT_STREQ(entry->Description, theirs->Description);
    EXPECT_EQ(entry->Type, theirs->Type);
    EXPECT_EQ(entry->AddressLength, theirs->AddressLength);
    EXPECT_STREQ(entry->IpAddressList.IpAddress, theirs->IpAddressList.IpAddress.String);
    theirs = theirs->Next;
  }
  // Something left over here means that our chain ended too early.
  EXPECT_EQ(theirs, nullptr);
}

TEST(Win32Records, OverlappedReadUsesOurOffsetAndEvent) {
  wchar_t directory[MAX_PATH];
  ASSERT_NE(::GetTempPathW(MAX_PATH, directory), 0u);
  wchar_t path[MAX_PATH];
  // The zero asks Windows to choose a unique name, and in that case it also creates the file. The
  // test deletes it at the end.
  ASSERT_NE(::GetTempFileNameW(directory, L"lan", 0, path), 0u);
  const char content[] = "0123456789";
  {
    HANDLE file = ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    // Leaves out the terminating zero, so the file holds exactly the ten digits.
    ASSERT_TRUE(::WriteFile(file, content, sizeof content - 1, &written, nullptr));
    ::CloseHandle(file);
  }

  // With FILE_FLAG_OVERLAPPED the read position comes from the OVERLAPPED record and not from a
  // file pointer, which is what makes the offset visible in the result.
  os::HANDLE file = os::CreateFileW(U(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(file, ours::kInvalidHandle);
  // A manual-reset event that starts unsignalled. It stays signalled after the wait, so the
  // waiting GetOverlappedResult below does not block on it again.
  os::HANDLE event = os::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  os::OVERLAPPED overlapped{};
  overlapped.Offset = 3;
  overlapped.hEvent = event;
  char buffer[4];
  std::memset(buffer, kSentinelByte, sizeof buffer);
  os::DWORD read = 0;
  // The read may finish at once or go on in the background. False together with ERROR_IO_PENDING
  // is the second case and no failure.
  if (!os::ReadFile(file, buffer, sizeof buffer, &read, &overlapped)) {
    ASSERT_EQ(os::GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_EQ(os::WaitForSingleObject(event, kProcessWaitMs), static_cast<DWORD>(WAIT_OBJECT_0));
  }
  // Returns the final count in both cases. The record and the buffer have to stay alive up to this
  // point, because the system may still be writing to them.
  ASSERT_TRUE(os::GetOverlappedResult(file, &overlapped, &read, TRUE));
  EXPECT_EQ(read, sizeof buffer);
  // Offset 3 in "0123456789" with a length of 4 gives "3456". An offset lost on the way would give
  // "0123".
  EXPECT_EQ(std::string(buffer, sizeof buffer), "3456");
  // The system stores the transferred byte count here, so the completion has to show up in our
  // record and not just in a temporary one.
  EXPECT_EQ(overlapped.InternalHigh, sizeof buffer);

  EXPECT_TRUE(os::CloseHandle(event));
  EXPECT_TRUE(os::CloseHandle(file));
  ::DeleteFileW(path);
}

TEST(Win32Records, GetLocalTimeFillsOurRecord) {
  SYSTEMTIME windows;
  ::GetLocalTime(&windows);
  os::SYSTEMTIME time;
  std::memset(&time, kSentinelByte, sizeof time);
  os::GetLocalTime(&time);
  EXPECT_EQ(time.wYear, windows.wYear);
  EXPECT_EQ(time.wMonth, windows.wMonth);
  // The two clock readings are taken at different moments, so the fast-moving milliseconds can
  // only be checked for range. Unfilled fields still fail, since two sentinel bytes read as
  // 0xCDCD, or 52685.
  EXPECT_LE(time.wDayOfWeek, 6);
  EXPECT_LE(time.wMilliseconds, 999);
}

// ------------------------------------------ network configuration objects

// The slot of a virtual method in its interface's table: a member pointer
// to a virtual function holds one more than the slot's byte offset (the
// Itanium C++ ABI, which MinGW's compiler uses).
template <class Member>
std::ptrdiff_t SlotOf(Member member) {
  // Mirrors the two words of a member function pointer in this ABI. They are copied out with
  // memcpy because the language allows no cast from such a pointer to an integer.
  struct {
    std::ptrdiff_t pointer;
    std::ptrdiff_t adjustment;
  } raw;
  // Stops the build on a compiler whose member pointers have another size, where the decoding
  // below would mean nothing.
  static_assert(sizeof member == sizeof raw);
  std::memcpy(&raw, &member, sizeof raw);
  if (raw.pointer % 2 == 0) return -1;  // not a virtual function
  // On a 64-bit build the fourth slot has byte offset 24 and is stored as 25, so (25 - 1) / 8
  // gives slot 3.
  return (raw.pointer - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

struct SlotCase {
  const char* method;
  std::ptrdiff_t ours;
  std::ptrdiff_t windows;
};

// Builds one row with the label "interface::method" and looks up the same method name in both sets
// of declarations. A method missing from either side fails to compile.
#define LANORIC_SLOT(interface, method) \
  SlotCase { #interface "::" #method, SlotOf(&os::interface::method), SlotOf(&::interface::method) }

// COM calls go by table position and not by name. Two methods swapped in our declarations would
// still compile but call each other at run time, and comparing slots finds this without creating
// an object.
TEST(Win32ComShape, EveryMethodSitsInWindowsTableSlot) {
  const SlotCase cases[] = {
      // Windows' IUnknown adds a template QueryInterface; the slot is the
      // virtual one's.
      SlotCase{"IUnknown::QueryInterface", SlotOf(&os::IUnknown::QueryInterface),
               SlotOf(static_cast<HRESULT (STDMETHODCALLTYPE ::IUnknown::*)(REFIID, void**)>(
                   &::IUnknown::QueryInterface))},
      LANORIC_SLOT(IUnknown, AddRef),
      LANORIC_SLOT(IUnknown, Release),
      LANORIC_SLOT(INetCfg, Initialize),
      LANORIC_SLOT(INetCfg, Uninitialize),
      LANORIC_SLOT(INetCfg, Apply),
      LANORIC_SLOT(INetCfg, Cancel),
      LANORIC_SLOT(INetCfg, EnumComponents),
      LANORIC_SLOT(INetCfg, FindComponent),
      LANORIC_SLOT(INetCfg, QueryNetCfgClass),
      LANORIC_SLOT(INetCfgLock, AcquireWriteLock),
      LANORIC_SLOT(INetCfgLock, ReleaseWriteLock),
      LANORIC_SLOT(INetCfgLock, IsWriteLocked),
      LANORIC_SLOT(INetCfgComponent, GetDisplayName),
      LANORIC_SLOT(INetCfgComponent, SetDisplayName),
      LANORIC_SLOT(INetCfgComponent, GetHelpText),
      LANORIC_SLOT(INetCfgComponent, GetId),
      LANORIC_SLOT(INetCfgComponent, GetCharacteristics),
      LANORIC_SLOT(INetCfgComponent, GetInstanceGuid),
      LANORIC_SLOT(INetCfgComponent, GetPnpDevNodeId),
      LANORIC_SLOT(INetCfgComponent, GetClassGuid),
      LANORIC_SLOT(INetCfgComponent, GetBindName),
      LANORIC_SLOT(INetCfgComponent, GetDeviceStatus),
      LANORIC_SLOT(INetCfgComponent, OpenParamKey),
      LANORIC_SLOT(INetCfgComponent, RaisePropertyUi),
      LANORIC_SLOT(INetCfgComponentBindings, BindTo),
      LANORIC_SLOT(INetCfgComponentBindings, UnbindFrom),
      LANORIC_SLOT(INetCfgComponentBindings, SupportsBindingInterface),
      LANORIC_SLOT(INetCfgComponentBindings, IsBoundTo),
      LANORIC_SLOT(INetCfgComponentBindings, IsBindableTo),
      LANORIC_SLOT(INetCfgComponentBindings, EnumBindingPaths),
      LANORIC_SLOT(INetCfgComponentBindings, MoveBefore),
      LANORIC_SLOT(INetCfgComponentBindings, MoveAfter),
      LANORIC_SLOT(INetCfgBindingPath, IsSamePathAs),
      LANORIC_SLOT(INetCfgBindingPath, IsSubPathOf),
      LANORIC_SLOT(INetCfgBindingPath, IsEnabled),
      LANORIC_SLOT(INetCfgBindingPath, Enable),
      LANORIC_SLOT(INetCfgBindingPath, GetPathToken),
      LANORIC_SLOT(INetCfgBindingPath, GetOwner),
      LANORIC_SLOT(INetCfgBindingPath, GetDepth),
      LANORIC_SLOT(INetCfgBindingPath, EnumBindingInterfaces),
      LANORIC_SLOT(INetCfgBindingInterface, GetName),
      LANORIC_SLOT(INetCfgBindingInterface, GetUpperComponent),
      LANORIC_SLOT(INetCfgBindingInterface, GetLowerComponent),
      LANORIC_SLOT(IEnumNetCfgComponent, Next),
      LANORIC_SLOT(IEnumNetCfgComponent, Skip),
      LANORIC_SLOT(IEnumNetCfgComponent, Reset),
      LANORIC_SLOT(IEnumNetCfgComponent, Clone),
      LANORIC_SLOT(IEnumNetCfgBindingPath, Next),
      LANORIC_SLOT(IEnumNetCfgBindingPath, Skip),
      LANORIC_SLOT(IEnumNetCfgBindingPath, Reset),
      LANORIC_SLOT(IEnumNetCfgBindingPath, Clone),
      LANORIC_SLOT(IEnumNetCfgBindingInterface, Next),
      LANORIC_SLOT(IEnumNetCfgBindingInterface, Skip),
      LANORIC_SLOT(IEnumNetCfgBindingInterface, Reset),
      LANORIC_SLOT(IEnumNetCfgBindingInterface, Clone),
      LANORIC_SLOT(INetCfgClass, FindComponent),
      LANORIC_SLOT(INetCfgClass, EnumComponents),
      LANORIC_SLOT(INetCfgClassSetup, SelectAndInstall),
      LANORIC_SLOT(INetCfgClassSetup, Install),
      LANORIC_SLOT(INetCfgClassSetup, DeInstall),
      LANORIC_SLOT(INetCfgComponentControl, Initialize),
      LANORIC_SLOT(INetCfgComponentControl, ApplyRegistryChanges),
      LANORIC_SLOT(INetCfgComponentControl, ApplyPnpChanges),
      LANORIC_SLOT(INetCfgComponentControl, CancelChanges),
  };
  for (const SlotCase& slot : cases) {
    // SlotOf gives -1 for a function that is not virtual. If that happened on both sides, the
    // equality below would pass, so it is ruled out first.
    EXPECT_GE(slot.windows, 0) << slot.method;
    EXPECT_EQ(slot.ours, slot.windows) << slot.method;
  }
  // The table of an interface's own methods starts after IUnknown's three.
  EXPECT_EQ(SlotOf(&os::INetCfg::Initialize), 3);
  // The twelfth method of its interface: three slots for IUnknown plus eleven methods before it
  // make 14.
  EXPECT_EQ(SlotOf(&os::INetCfgComponent::RaisePropertyUi), 14);
}
#undef LANORIC_SLOT

TEST(Win32ComShape, IdentifiersAreWindowsOwnValues) {
  // Holds references to both constants, so the comparison reads the real definitions and not
  // copies.
  struct IdCase {
    const char* name;
    const os::GUID& ours;
    const ::GUID& windows;
  };
  const IdCase cases[] = {
      {"IID_IUnknown", os::IID_IUnknown, ::IID_IUnknown},
      {"CLSID_CNetCfg", os::CLSID_CNetCfg, ::CLSID_CNetCfg},
      {"IID_INetCfg", os::IID_INetCfg, ::IID_INetCfg},
      {"IID_INetCfgLock", os::IID_INetCfgLock, ::IID_INetCfgLock},
      {"IID_INetCfgComponent", os::IID_INetCfgComponent, ::IID_INetCfgComponent},
      {"IID_INetCfgComponentBindings", os::IID_INetCfgComponentBindings, ::IID_INetCfgComponentBindings},
      {"IID_INetCfgBindingPath", os::IID_INetCfgBindingPath, ::IID_INetCfgBindingPath},
      {"IID_INetCfgBindingInterface", os::IID_INetCfgBindingInterface, ::IID_INetCfgBindingInterface},
      {"IID_IEnumNetCfgComponent", os::IID_IEnumNetCfgComponent, ::IID_IEnumNetCfgComponent},
      {"IID_IEnumNetCfgBindingPath", os::IID_IEnumNetCfgBindingPath, ::IID_IEnumNetCfgBindingPath},
      {"IID_IEnumNetCfgBindingInterface", os::IID_IEnumNetCfgBindingInterface, ::IID_IEnumNetCfgBindingInterface},
      {"IID_INetCfgClass", os::IID_INetCfgClass, ::IID_INetCfgClass},
      {"IID_INetCfgClassSetup", os::IID_INetCfgClassSetup, ::IID_INetCfgClassSetup},
      {"IID_INetCfgComponentControl", os::IID_INetCfgComponentControl, ::IID_INetCfgComponentControl},
      {"GUID_DEVCLASS_NET", os::GUID_DEVCLASS_NET, ::GUID_DEVCLASS_NET},
      {"GUID_DEVCLASS_NETCLIENT", os::GUID_DEVCLASS_NETCLIENT, ::GUID_DEVCLASS_NETCLIENT},
      {"GUID_DEVCLASS_NETSERVICE", os::GUID_DEVCLASS_NETSERVICE, ::GUID_DEVCLASS_NETSERVICE},
      {"GUID_DEVCLASS_NETTRANS", os::GUID_DEVCLASS_NETTRANS, ::GUID_DEVCLASS_NETTRANS},
  };
  // The two GUID types are unrelated and have no common comparison, so their bytes are compared.
  for (const IdCase& id : cases) EXPECT_EQ(std::memcmp(&id.ours, &id.windows, sizeof(::GUID)), 0) << id.name;
}

// Wine's CNetCfg: each step through our declarations must answer what the
// COM object answers through Windows' own.
TEST(Win32NetCfg, OurCallsAnswerWhatWindowsCNetCfgAnswers) {
  // Collects the result of each step in order. The absolute values don't matter, since this
  // machine's implementation may refuse some steps; they only have to match the second pass.
  std::vector<HRESULT> windows;
  // One COM initialisation serves both passes. It is undone only after every interface from either
  // pass has been released.
  ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  {
    ::INetCfg* netCfg = nullptr;
    windows.push_back(::CoCreateInstance(CLSID_CNetCfg, nullptr, CLSCTX_INPROC_SERVER, IID_INetCfg,
                                         reinterpret_cast<void**>(&netCfg)));
    ASSERT_NE(netCfg, nullptr);
    ::INetCfgLock* lock = nullptr;
    windows.push_back(netCfg->QueryInterface(IID_INetCfgLock, reinterpret_cast<void**>(&lock)));
    ASSERT_NE(lock, nullptr);
    LPWSTR holder = nullptr;
    // The write lock is taken before Initialize and given back after Uninitialize, the order
    // INetCfg requires of a caller that wants to make changes.
    windows.push_back(lock->AcquireWriteLock(1000, L"Lanoric", &holder));
    // When the lock reports a holder, the string comes from COM's task allocator and is the
    // caller's to free.
    if (holder != nullptr) ::CoTaskMemFree(holder);
    windows.push_back(netCfg->Initialize(nullptr));
    ::INetCfgComponent* component = nullptr;
    windows.push_back(netCfg->FindComponent(L"ms_tcpip", &component));
    // FindComponent can succeed with S_FALSE and give no component, so the pointer decides whether
    // there is something to release.
    if (component != nullptr) component->Release();
    windows.push_back(netCfg->Uninitialize());
    windows.push_back(lock->ReleaseWriteLock());
    lock->Release();
    // The first pass has to let go of the lock and the object before the second begins, or the
    // second could wait for a lock held by this same test.
    netCfg->Release();
  }

  // The same steps in the same order, since the two vectors are compared position by position.
  std::vector<HRESULT> ours;
  {
    os::INetCfg* netCfg = nullptr;
    ours.push_back(os::CoCreateInstance(os::CLSID_CNetCfg, nullptr, os::CLSCTX_INPROC_SERVER, os::IID_INetCfg,
                                        reinterpret_cast<void**>(&netCfg)));
    ASSERT_NE(netCfg, nullptr);
    os::INetCfgLock* lock = nullptr;
    ours.push_back(netCfg->QueryInterface(os::IID_INetCfgLock, reinterpret_cast<void**>(&lock)));
    ASSERT_NE(lock, nullptr);
    char16_t* holder = nullptr;
    ours.push_back(lock->AcquireWriteLock(1000, u"Lanoric", &holder));
    if (holder != nullptr) os::CoTaskMemFree(holder);
    ours.push_back(netCfg->Initialize(nullptr));
    os::INetCfgComponent* component = nullptr;
    ours.push_back(netCfg->FindComponent(u"ms_tcpip", &component));
    if (component != nullptr) component->Release();
    ours.push_back(netCfg->Uninitialize());
    ours.push_back(lock->ReleaseWriteLock());
    lock->Release();
    netCfg->Release();
  }
  ::CoUninitialize();
  EXPECT_EQ(ours, windows);
}

// The fake CNetCfg behind the system-call table: calls made through our
// declarations reach the methods Windows' declarations name.
class Win32NetCfgFake : public Win32Backend {
 protected:
  // The fake's world is reset before anything is created, so the object count and the call log
  // start fresh. The fake creator has to be in the table before the first CoCreateInstance, or
  // Windows' real object would answer.
  void SetUp() override {
    fake_net_cfg::ResetWorld();
    ASSERT_TRUE(
        os::win32::SetSystemCall("CoCreateInstance", reinterpret_cast<void*>(&fake_net_cfg::FakeCoCreateInstance)));
    ASSERT_EQ(os::CoCreateInstance(os::CLSID_CNetCfg, nullptr, os::CLSCTX_INPROC_SERVER, os::IID_INetCfg,
                                   reinterpret_cast<void**>(&netCfg_)),
              S_OK);
    ASSERT_NE(netCfg_, nullptr);
    // Adds a second reference next to netCfg_. TearDown gives back both.
    ASSERT_EQ(netCfg_->QueryInterface(os::IID_INetCfgLock, reinterpret_cast<void**>(&lock_)), S_OK);
  }
  void TearDown() override {
    // The checks cover a SetUp that stopped halfway. Both references have to go before the objects
    // are counted, or the fixture itself would look like the leak.
    if (lock_ != nullptr) lock_->Release();
    if (netCfg_ != nullptr) netCfg_->Release();
    EXPECT_EQ(fake_net_cfg::TheWorld().liveObjects, 0) << "a COM reference was not given back";
    // This override hides the base version, so it has to be called by hand to restore the
    // system-call table.
    Win32Backend::TearDown();
  }

  // The caller owns the returned reference and must release it, or the count in TearDown fails the
  // test. A missing component fails the expectation and gives null.
  os::INetCfgComponent* Find(const char16_t* id) {
    os::INetCfgComponent* component = nullptr;
    EXPECT_EQ(netCfg_->FindComponent(id, &component), S_OK);
    return component;
  }

  // Asks the component for its bindings interface. The result is a reference of its own, to be
  // released separately from the component.
  static os::INetCfgComponentBindings* BindingsOf(os::INetCfgComponent* component) {
    os::INetCfgComponentBindings* bindings = nullptr;
    EXPECT_EQ(component->QueryInterface(os::IID_INetCfgComponentBindings, reinterpret_cast<void**>(&bindings)), S_OK);
    return bindings;
  }

  // Takes over a string that COM allocated: copies it, then frees it. A null text gives an empty
  // string, and CoTaskMemFree accepts null.
  static std::wstring TakeString(char16_t* text) {
    std::wstring copy = W(text);
    os::CoTaskMemFree(text);
    return copy;
  }

  // Returns the fake's live log by reference, so a test can clear the entries made by SetUp before
  // the calls it wants to check.
  std::vector<std::wstring>& Calls() { return fake_net_cfg::TheWorld().calls; }

  os::INetCfg* netCfg_ = nullptr;
  os::INetCfgLock* lock_ = nullptr;
};

TEST_F(Win32NetCfgFake, CreationAsksForTheClassInProcess) {
  os::IUnknown* unknown = nullptr;
  EXPECT_EQ(os::CoCreateInstance(os::CLSID_CNetCfg, nullptr, os::CLSCTX_INPROC_SERVER, os::IID_IUnknown,
                                 reinterpret_cast<void**>(&unknown)),
            S_OK);
  ASSERT_NE(unknown, nullptr);
  unknown->Release();
  // A non-null start value shows that the failed creation really writes null.
  void* object = reinterpret_cast<void*>(0x1);
  // An interface id is passed where the class id belongs. The refusal shows that the backend
  // passes the argument on instead of always asking for CNetCfg.
  EXPECT_EQ(os::CoCreateInstance(os::IID_INetCfg, nullptr, os::CLSCTX_INPROC_SERVER, os::IID_INetCfg, &object),
            REGDB_E_CLASSNOTREG)
      << "the class id reaches Windows as given";
  EXPECT_EQ(object, nullptr);
}

TEST_F(Win32NetCfgFake, LockInitialiseApplyReachTheComObject) {
  char16_t* holder = nullptr;
  EXPECT_EQ(lock_->AcquireWriteLock(5000, u"Lanoric diagnostics", &holder), S_OK);
  EXPECT_EQ(netCfg_->Initialize(nullptr), S_OK);
  EXPECT_EQ(netCfg_->Apply(), S_OK);
  EXPECT_EQ(netCfg_->Cancel(), S_OK);
  EXPECT_EQ(netCfg_->Uninitialize(), S_OK);
  EXPECT_EQ(lock_->ReleaseWriteLock(), S_OK);
  // The first entry comes from SetUp's creation of netCfg_. The QueryInterface for the lock leaves
  // none.
  EXPECT_THAT(Calls(), ElementsAre(L"CoCreateInstance", L"AcquireWriteLock(5000,Lanoric diagnostics)", L"Initialize",
                                   L"Apply", L"Cancel", L"Uninitialize", L"ReleaseWriteLock"));
}

TEST_F(Win32NetCfgFake, LockHeldElsewhereReportsItsHolder) {
  fake_net_cfg::TheWorld().lockHeldElsewhere = true;
  char16_t* holder = nullptr;
  // S_FALSE counts as success under SUCCEEDED, so a caller has to compare with S_OK to know that
  // it holds the lock.
  EXPECT_EQ(lock_->AcquireWriteLock(100, u"Lanoric", &holder), S_FALSE);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(TakeString(holder), fake_net_cfg::kLockHolder);
}

TEST_F(Win32NetCfgFake, ComponentFactsComeFromTheComponent) {
  os::INetCfgComponent* vlan = Find(u"kw_vlan");
  ASSERT_NE(vlan, nullptr);
  char16_t* text = nullptr;
  ASSERT_EQ(vlan->GetId(&text), S_OK);
  EXPECT_EQ(TakeString(text), L"kw_vlan");
  ASSERT_EQ(vlan->GetDisplayName(&text), S_OK);
  EXPECT_EQ(TakeString(text), L"kw_vlan display name");
  ASSERT_EQ(vlan->GetBindName(&text), S_OK);
  EXPECT_EQ(TakeString(text), L"{bind-kw_vlan}");
  os::GUID guid;
  std::memset(&guid, kSentinelByte, sizeof guid);
  ASSERT_EQ(vlan->GetInstanceGuid(&guid), S_OK);
  // 0x4A500000 plus the code of 'v', 0x76, gives 0x4A500076.
  EXPECT_EQ(guid.Data1, 0x4A500000u + L'v');
  EXPECT_EQ(guid.Data2, 0x1234);
  EXPECT_EQ(guid.Data3, 0x5678);
  // The last byte of the GUID: with the first fields already checked, it shows that the record
  // came across to its end.
  EXPECT_EQ(guid.Data4[7], 8);
  os::DWORD characteristics = 0;
  EXPECT_EQ(vlan->GetCharacteristics(&characteristics), E_NOTIMPL) << "the fake's answer for a slot it leaves out";
  vlan->Release();
}

TEST_F(Win32NetCfgFake, MissingComponentGivesNullAndSFalse) {
  os::INetCfgComponent* component = reinterpret_cast<os::INetCfgComponent*>(0x1);
  EXPECT_EQ(netCfg_->FindComponent(u"ms_nothing", &component), S_FALSE);
  // Callers have to test the pointer, because S_FALSE alone passes for success. The bogus start
  // value shows that null was written.
  EXPECT_EQ(component, nullptr);
}

TEST_F(Win32NetCfgFake, BindingCallsPassTheLowerComponentItself) {
  os::INetCfgComponent* vlan = Find(u"kw_vlan");
  os::INetCfgComponent* miniport = Find(u"kw_miniport");
  ASSERT_NE(vlan, nullptr);
  ASSERT_NE(miniport, nullptr);
  os::INetCfgComponentBindings* bindings = BindingsOf(vlan);
  ASSERT_NE(bindings, nullptr);
  // Drops the entries made so far, so that the exact list below covers just the binding calls.
  Calls().clear();

  EXPECT_EQ(bindings->IsBoundTo(miniport), S_OK);
  EXPECT_EQ(bindings->IsBoundTo(vlan), S_FALSE);
  EXPECT_EQ(bindings->BindTo(miniport), S_OK);
  EXPECT_EQ(bindings->UnbindFrom(miniport), S_OK);
  // A null component is refused before anything is logged, which is why five calls leave four
  // entries.
  EXPECT_EQ(bindings->IsBoundTo(nullptr), E_POINTER);
  EXPECT_THAT(Calls(), ElementsAre(L"IsBoundTo(kw_miniport)", L"IsBoundTo(kw_vlan)", L"BindTo(kw_miniport)",
                                   L"UnbindFrom(kw_miniport)"));
  bindings->Release();
  miniport->Release();
  vlan->Release();
}

// A component of our own, handed to Windows' object: Windows calls it
// through its declarations and reaches our methods.
class OwnComponent final : public os::INetCfgComponent {
 public:
  // Both accepted ids get the same pointer, since INetCfgComponent derives from IUnknown in a
  // single line. A successful query adds a reference that the caller has to release.
  os::HRESULT QueryInterface(const os::IID& iid, void** object) override {
    *object = iid == os::IID_IUnknown || iid == os::IID_INetCfgComponent ? this : nullptr;
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  os::ULONG AddRef() override { return ++references; }
  // Counts down but never deletes, because the object lives on the test's stack.
  os::ULONG Release() override { return --references; }
  os::HRESULT GetDisplayName(os::WCHAR**) override { return E_NOTIMPL; }
  os::HRESULT SetDisplayName(const os::WCHAR*) override { return E_NOTIMPL; }
  os::HRESULT GetHelpText(os::WCHAR**) override { return E_NOTIMPL; }
  // The receiver frees the string with CoTaskMemFree, so it has to come from COM's allocator. The
  // sizeof includes the terminator: 11 characters and the zero make 12 units, or 24 bytes.
  os::HRESULT GetId(os::WCHAR** id) override {
    ++idCalls;
    auto* copy = static_cast<char16_t*>(os::CoTaskMemAlloc(sizeof u"kw_miniport"));
    std::memcpy(copy, u"kw_miniport", sizeof u"kw_miniport");
    *id = copy;
    return S_OK;
  }
  os::HRESULT GetCharacteristics(os::DWORD*) override { return E_NOTIMPL; }
  os::HRESULT GetInstanceGuid(os::GUID*) override { return E_NOTIMPL; }
  os::HRESULT GetPnpDevNodeId(os::WCHAR**) override { return E_NOTIMPL; }
  os::HRESULT GetClassGuid(os::GUID*) override { return E_NOTIMPL; }
  os::HRESULT GetBindName(os::WCHAR**) override { return E_NOTIMPL; }
  os::HRESULT GetDeviceStatus(os::ULONG*) override { return E_NOTIMPL; }
  os::HRESULT OpenParamKey(os::HKEY*) override { return E_NOTIMPL; }
  os::HRESULT RaisePropertyUi(os::HWND, os::DWORD, os::IUnknown*) override { return E_NOTIMPL; }

  // Starts at 1 for the test's own hold. The count has to be back at 1 once the call is over.
  os::ULONG references = 1;
  int idCalls = 0;
};

TEST_F(Win32NetCfgFake, OurOwnObjectsAreCalledBackThroughWindowsTable) {
  os::INetCfgComponent* vlan = Find(u"kw_vlan");
  ASSERT_NE(vlan, nullptr);
  os::INetCfgComponentBindings* bindings = BindingsOf(vlan);
  ASSERT_NE(bindings, nullptr);
  Calls().clear();
  OwnComponent own;
  // The fake identifies the component by asking for its id and not by its address, so an object it
  // has never seen still counts as the miniport.
  EXPECT_EQ(bindings->IsBoundTo(&own), S_OK) << "the fake asked our GetId and was told kw_miniport";
  EXPECT_EQ(own.idCalls, 1);
  EXPECT_THAT(Calls(), ElementsAre(L"IsBoundTo(kw_miniport)"));
  // References taken during the call, if there were any, have been given back. The object is about
  // to go out of scope, so none may remain.
  EXPECT_EQ(own.references, 1u);
  bindings->Release();
  vlan->Release();
}

TEST_F(Win32NetCfgFake, BindingPathsEnumerateInBatchesAndEndWithSFalse) {
  fake_net_cfg::TheWorld().bindingPathCount = 3;
  os::INetCfgComponent* vlan = Find(u"kw_vlan");
  ASSERT_NE(vlan, nullptr);
  os::INetCfgComponentBindings* bindings = BindingsOf(vlan);
  ASSERT_NE(bindings, nullptr);
  os::IEnumNetCfgBindingPath* paths = nullptr;
  ASSERT_EQ(bindings->EnumBindingPaths(os::EBP_BELOW, &paths), S_OK);
  ASSERT_NE(paths, nullptr);

  os::INetCfgBindingPath* batch[2] = {nullptr, nullptr};
  // Neither 0 nor a possible count, so the 2 below must have been written by the call.
  os::ULONG fetched = 99;
  ASSERT_EQ(paths->Next(2, batch, &fetched), S_OK);
  ASSERT_EQ(fetched, 2u);
  // The fake's first path is enabled and its second is not, which also shows that the batch keeps
  // the order.
  EXPECT_EQ(batch[0]->IsEnabled(), S_OK);
  EXPECT_EQ(batch[1]->IsEnabled(), S_FALSE);
  EXPECT_EQ(batch[1]->Enable(TRUE), S_OK);
  batch[0]->Release();
  batch[1]->Release();

  // Cleared because these references were just released, and so that an entry the next call leaves
  // unwritten can be seen as null.
  batch[0] = batch[1] = nullptr;
  // Two are asked for and one is left of three. S_FALSE then means "fewer than asked" and not
  // "nothing", so a loop has to go by fetched or it would lose the last path.
  EXPECT_EQ(paths->Next(2, batch, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  ASSERT_NE(batch[0], nullptr);
  EXPECT_EQ(batch[1], nullptr);
  batch[0]->Release();

  EXPECT_EQ(paths->Next(1, batch, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(paths->Reset(), S_OK);
  // The count pointer may be null here because just one element is asked for.
  ASSERT_EQ(paths->Next(1, batch, nullptr), S_OK) << "Reset starts the enumeration again";
  batch[0]->Release();
  // The enumeration was requested with our constant and is looked up with the value of Windows'
  // own, so this also compares the two.
  EXPECT_THAT(Calls(), ::testing::Contains(L"EnumBindingPaths(" + std::to_wstring(EBP_BELOW) + L")"));
  // The Enable(TRUE) made on the second path of the first batch.
  EXPECT_THAT(Calls(), ::testing::Contains(L"Enable(1,1)"));
  paths->Release();
  bindings->Release();
  vlan->Release();
}

TEST_F(Win32NetCfgFake, BindingInterfacesLeadToBothComponents) {
  os::INetCfgComponent* vlan = Find(u"kw_vlan");
  ASSERT_NE(vlan, nullptr);
  os::INetCfgComponentBindings* bindings = BindingsOf(vlan);
  ASSERT_NE(bindings, nullptr);
  // The way down goes from the component's bindings to a path enumerator, a path, an enumerator of
  // its interfaces and one interface, which joins an upper and a lower component. Each step gives
  // a reference of its own.
  os::IEnumNetCfgBindingPath* paths = nullptr;
  ASSERT_EQ(bindings->EnumBindingPaths(os::EBP_BELOW, &paths), S_OK);
  os::INetCfgBindingPath* path = nullptr;
  ASSERT_EQ(paths->Next(1, &path, nullptr), S_OK);
  os::IEnumNetCfgBindingInterface* interfaces = nullptr;
  ASSERT_EQ(path->EnumBindingInterfaces(&interfaces), S_OK);
  os::INetCfgBindingInterface* item = nullptr;
  os::ULONG fetched = 0;
  ASSERT_EQ(interfaces->Next(1, &item, &fetched), S_OK);
  ASSERT_EQ(fetched, 1u);

  os::INetCfgComponent* upper = nullptr;
  os::INetCfgComponent* lower = nullptr;
  ASSERT_EQ(item->GetUpperComponent(&upper), S_OK);
  ASSERT_EQ(item->GetLowerComponent(&lower), S_OK);
  char16_t* id = nullptr;
  ASSERT_EQ(upper->GetId(&id), S_OK);
  EXPECT_EQ(TakeString(id), L"kw_vlan");
  ASSERT_EQ(lower->GetId(&id), S_OK);
  EXPECT_EQ(TakeString(id), L"kw_miniport");
  // A component reached through a binding interface is as good as a found
  // one.
  EXPECT_EQ(bindings->IsBoundTo(lower), S_OK);
  // The fake's path has a single interface, so the second request finds nothing and item keeps the
  // first one.
  EXPECT_EQ(interfaces->Next(1, &item, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);

  // One release for each pointer obtained above. A forgotten one shows up as a live object in
  // TearDown.
  lower->Release();
  upper->Release();
  item->Release();
  interfaces->Release();
  path->Release();
  paths->Release();
  bindings->Release();
  vlan->Release();
}

// ------------------------------------------------------------ DllMain

}  // namespace

// The DLL's entry point, linked in from the backend.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace {

// Version 1.1 as Winsock encodes it: the low byte is the major number and the high byte the minor
// one.
constexpr WORD kWinsock11 = 0x0101;

// Counts starts and cleanups, so a test can check that they balance. With refuse set, the start
// fails without reaching Winsock.
struct WinsockRecord {
  int startups = 0;
  int cleanups = 0;
  WORD requested = 0;
  bool refuse = false;
} winsock;

int WINAPI RecordingWSAStartup(WORD version, LPWSADATA data) {
  ++winsock.startups;
  winsock.requested = version;
  // Returns after counting but before the real start, so a refused start is seen by the test and
  // no cleanup is owed for it.
  if (winsock.refuse) return WSASYSNOTREADY;
  return DefaultCall<decltype(::WSAStartup)>("WSAStartup")(version, data);
}

int WINAPI RecordingWSACleanup() {
  ++winsock.cleanups;
  // Forwarded for real, because the start was real too and Winsock counts them against each other.
  return DefaultCall<decltype(::WSACleanup)>("WSACleanup")();
}

std::vector<std::wstring> dllMainMessages;

int WINAPI CapturingDllMainMessageBoxW(HWND, LPCWSTR text, LPCWSTR, UINT) {
  dllMainMessages.emplace_back(text != nullptr ? text : L"");
  return IDOK;
}

class DllEntryPoint : public Win32Backend {
 protected:
  // The recorders have to be in the table before DllMain runs, since the attach is what makes the
  // calls. The message box is captured because a real one would wait for somebody to click it.
  void SetUp() override {
    winsock = {};
    dllMainMessages.clear();
    ASSERT_TRUE(os::win32::SetSystemCall("WSAStartup", reinterpret_cast<void*>(&RecordingWSAStartup)));
    ASSERT_TRUE(os::win32::SetSystemCall("WSACleanup", reinterpret_cast<void*>(&RecordingWSACleanup)));
    ASSERT_TRUE(os::win32::SetSystemCall("MessageBoxW", reinterpret_cast<void*>(&CapturingDllMainMessageBoxW)));
  }
};

TEST_F(DllEntryPoint, AttachStartsWinsock11AndUnloadCleansUp) {
  // Called directly, as the loader would call it. The tests end with an unload, so that the entry
  // point does not carry a started state into the next one.
  ASSERT_TRUE(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
  EXPECT_EQ(winsock.startups, 1);
  EXPECT_EQ(winsock.requested, kWinsock11);
  EXPECT_TRUE(dllMainMessages.empty());
  // Thread notifications must not start or clean up Winsock again. The counts below stay at 1 and
  // 0.
  EXPECT_TRUE(DllMain(nullptr, DLL_THREAD_ATTACH, nullptr));
  EXPECT_TRUE(DllMain(nullptr, DLL_THREAD_DETACH, nullptr));
  EXPECT_EQ(winsock.startups, 1);
  EXPECT_EQ(winsock.cleanups, 0);
  // A null reserved argument means that the DLL is being unloaded with FreeLibrary while the
  // process lives on, so it has to give back what it took.
  EXPECT_TRUE(DllMain(nullptr, DLL_PROCESS_DETACH, nullptr));
  EXPECT_EQ(winsock.cleanups, 1);
}

TEST_F(DllEntryPoint, ProcessExitLeavesWinsockToTheSystem) {
  ASSERT_TRUE(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
  int processEnding = 1;
  // On process detach a non-null reserved argument means that the process is ending. Just being
  // non-null matters; the value it points to is arbitrary.
  EXPECT_TRUE(DllMain(nullptr, DLL_PROCESS_DETACH, &processEnding));
  EXPECT_EQ(winsock.cleanups, 0);
  // An unload afterwards still gives back what the attach took.
  EXPECT_TRUE(DllMain(nullptr, DLL_PROCESS_DETACH, nullptr));
  EXPECT_EQ(winsock.cleanups, 1);
}

TEST_F(DllEntryPoint, FailedWinsockStartFailsTheLoadWithAMessage) {
  winsock.refuse = true;
  // FALSE from a process attach makes the loader fail the load.
  EXPECT_FALSE(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
  EXPECT_EQ(winsock.startups, 1);
  EXPECT_EQ(dllMainMessages.size(), 1u);
  // The loader also sends a detach after a failed attach, so the entry point has to remember
  // whether its start succeeded.
  EXPECT_TRUE(DllMain(nullptr, DLL_PROCESS_DETACH, nullptr));
  EXPECT_EQ(winsock.cleanups, 0) << "cleaned up a start that failed";
}

// ------------------------------------ the library's view of the running OS

constexpr wchar_t kKernel32[] = L"C:\\windows\\system32\\kernel32.dll";

// The paths collect every open, while the other fields keep the values of the latest one.
struct CreateFileRecord {
  std::vector<std::wstring> paths;
  DWORD access = 0;
  DWORD share = 0;
  DWORD disposition = 0;
  DWORD flags = 0;
  bool openNullDevice = false;  // answer with a real handle on NUL
  HANDLE opened = nullptr;
} createFile;

HANDLE WINAPI RecordingCreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                   DWORD disposition, DWORD flags, HANDLE templateFile) {
  createFile.paths.emplace_back(path);
  createFile.access = access;
  createFile.share = share;
  createFile.disposition = disposition;
  createFile.flags = flags;
  auto* windows = DefaultCall<decltype(::CreateFileW)>("CreateFileW");
  if (createFile.openNullDevice) {
    // Gives the library a handle that is real and can really be closed, though no driver is
    // installed. The requested path is already recorded by then.
    createFile.opened = windows(L"NUL", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    return createFile.opened;
  }
  // Otherwise the open goes through unchanged, so a missing device fails with the error Windows
  // itself gives.
  return windows(path, access, share, security, disposition, flags, templateFile);
}

struct IoControlRecord {
  std::vector<DWORD> codes;
  HANDLE device = nullptr;
  bool nullBuffers = false;
  bool succeed = true;
} ioControl;

// Never reaches Windows: the handle may belong to NUL, which knows nothing of the driver's codes.
// The succeed flag chooses the answer.
BOOL WINAPI RecordingDeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                                     LPDWORD returned, LPOVERLAPPED overlapped) {
  ioControl.codes.push_back(code);
  ioControl.device = device;
  ioControl.nullBuffers = in == nullptr && inSize == 0 && out == nullptr && outSize == 0 && overlapped == nullptr;
  if (!ioControl.succeed) {
    ::SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  if (returned != nullptr) *returned = 0;
  return TRUE;
}

std::vector<HANDLE> closedHandles;

BOOL WINAPI RecordingCloseHandle(HANDLE handle) {
  closedHandles.push_back(handle);
  // Forwarded after recording, so that the NUL handle is really closed.
  return DefaultCall<decltype(::CloseHandle)>("CloseHandle")(handle);
}

class LibraryOnWin32 : public Win32Backend {
 protected:
  void SetUp() override {
    createFile = {};
    ioControl = {};
    closedHandles.clear();
    ASSERT_TRUE(os::win32::SetSystemCall("CreateFileW", reinterpret_cast<void*>(&RecordingCreateFileW)));
    ASSERT_TRUE(os::win32::SetSystemCall("DeviceIoControl", reinterpret_cast<void*>(&RecordingDeviceIoControl)));
    ASSERT_TRUE(os::win32::SetSystemCall("CloseHandle", reinterpret_cast<void*>(&RecordingCloseHandle)));
  }
  void TearDown() override {
    // Closes the library while the recorders are still in the table, and leaves its global handle
    // closed for the next test. The table is reset after that.
    API_Close();
    Win32Backend::TearDown();
  }
};

// Major number of kernel32.dll's file version, read here without the
// backend.
int Kernel32Major() {
  // Calls Windows directly, so the answer does not depend on the table or on replacements in it.
  // Every failure gives -1, which the test's lower limit of 10 rejects.
  DWORD handle = 0;
  DWORD size = ::GetFileVersionInfoSizeW(kKernel32, &handle);
  if (size == 0) return -1;
  std::vector<unsigned char> block(size);
  if (!::GetFileVersionInfoW(kKernel32, handle, size, block.data())) return -1;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root block "\\" yields the fixed version record. The pointer leads into block, so the
  // record has to be read before the function returns.
  if (!::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr) return -1;
  // The upper half of the 32-bit value is the major number: 0x000A0000 gives 10.
  return HIWORD(fixed->dwFileVersionMS);
}

TEST_F(LibraryOnWin32, OpenAsksForTheDeviceOfTheKernel32Generation) {
  // The device name expected below holds for this generation only, so a different machine stops
  // here with a clear message.
  ASSERT_GE(Kernel32Major(), 10) << "this machine's kernel32.dll is not of the Windows 10 family";
  os::SetLastError(kSentinelError);
  EXPECT_EQ(API_Open(), 0) << "no protocol driver is installed here";
  // Exactly one open: the library does not go on to try the device names of other generations.
  ASSERT_THAT(createFile.paths, ElementsAre(L"\\\\.\\KwNdPt640"));
  EXPECT_EQ(createFile.access, static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE));
  EXPECT_EQ(createFile.share, 0u);
  EXPECT_EQ(createFile.disposition, static_cast<DWORD>(OPEN_EXISTING));
  EXPECT_EQ(createFile.flags, static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED));
  // The error of the failed open has to survive the rest of API_Open, because the caller reads it
  // afterwards.
  EXPECT_EQ(os::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(ioControl.codes.empty());
  // A failed open leaves the library's handle at the invalid value, and the check above shows that
  // no control code was sent to it.
  EXPECT_EQ(GetProtocolHandle(), reinterpret_cast<void*>(INVALID_HANDLE_VALUE));
}

TEST_F(LibraryOnWin32, OpenWaitsForBindingsAndKeepsTheHandle) {
  createFile.openNullDevice = true;
  ASSERT_EQ(API_Open(), 1);
  ASSERT_NE(createFile.opened, INVALID_HANDLE_VALUE);
  // One control code goes to the fresh handle before API_Open reports success, and it carries no
  // buffers in either direction.
  EXPECT_THAT(ioControl.codes, ElementsAre(0x12C810u));
  EXPECT_EQ(ioControl.device, createFile.opened);
  EXPECT_TRUE(ioControl.nullBuffers);
  EXPECT_EQ(GetProtocolHandle(), reinterpret_cast<void*>(createFile.opened));
  // The handle has to stay open after success, since the library goes on using it until API_Close.
  EXPECT_TRUE(closedHandles.empty());

  EXPECT_EQ(API_Close(), 1);
  EXPECT_THAT(closedHandles, ElementsAre(createFile.opened));
  EXPECT_EQ(GetProtocolHandle(), reinterpret_cast<void*>(INVALID_HANDLE_VALUE));
}

TEST_F(LibraryOnWin32, OpenClosesTheHandleWhenTheWaitFails) {
  createFile.openNullDevice = true;
  ioControl.succeed = false;
  EXPECT_EQ(API_Open(), 0);
  ASSERT_NE(createFile.opened, INVALID_HANDLE_VALUE);
  // The open succeeded and the control call did not, so the library has to close the handle
  // itself: the caller gets 0 and has nothing to close.
  EXPECT_THAT(closedHandles, ElementsAre(createFile.opened));
  EXPECT_EQ(GetProtocolHandle(), reinterpret_cast<void*>(INVALID_HANDLE_VALUE));
}

std::vector<std::wstring> openedServices;
DWORD openedServiceAccess = 0;

// Notes the name and the rights asked for, then lets Windows answer. Without the service, the
// check really fails.
SC_HANDLE WINAPI RecordingOpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD access) {
  openedServices.emplace_back(name);
  openedServiceAccess = access;
  return DefaultCall<decltype(::OpenServiceW)>("OpenServiceW")(manager, name, access);
}

TEST_F(LibraryOnWin32, ProtocolDriverCheckAsksForTheGenerationServiceOnly) {
  openedServices.clear();
  ScopedSystemCall recording("OpenServiceW", &RecordingOpenServiceW);
  EXPECT_EQ(API_CheckProtDrvInst(), 0);
  // A single name, the one that matches kernel32.dll's generation, with no attempt at the services
  // of older systems.
  EXPECT_THAT(openedServices, ElementsAre(L"KwNdPt640"));
  EXPECT_EQ(openedServiceAccess, static_cast<DWORD>(SERVICE_QUERY_STATUS | SERVICE_START));
  EXPECT_TRUE(createFile.paths.empty()) << "the device was opened without a service";
}

// With kernel32.dll's version resource unreadable, the generation comes from
// GetVersionEx, whatever this machine really runs.
struct ReportedVersion {
  bool succeeds;
  DWORD major;
  DWORD minor;
} reportedVersion;

BOOL WINAPI ReportingGetVersionExW(LPOSVERSIONINFOW info) {
  if (!reportedVersion.succeeds) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Accepts just the size of the plain Windows record. The call fails if the backend passes on the
  // size of some other structure.
  if (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) {
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  info->dwMajorVersion = reportedVersion.major;
  info->dwMinorVersion = reportedVersion.minor;
  info->dwBuildNumber = 1;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  info->szCSDVersion[0] = L'\0';
  return TRUE;
}

// A size of zero is how this function reports failure, and it makes the library turn to
// GetVersionEx.
DWORD WINAPI NoVersionResourceSizeW(LPCWSTR, LPDWORD) {
  ::SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return 0;
}

// Texts of the boxes the library tried to show. Capturing them keeps the run from stopping at a
// dialog.
std::vector<std::wstring> messageBoxes;

int WINAPI CapturingMessageBoxW(HWND, LPCWSTR text, LPCWSTR, UINT) {
  messageBoxes.emplace_back(text);
  return IDOK;
}

struct GenerationCase {
  const char* name;
  ReportedVersion version;
  const wchar_t* device;
};

class DriverGenerationOnWin32 : public LibraryOnWin32, public ::testing::WithParamInterface<GenerationCase> {};

TEST_P(DriverGenerationOnWin32, OpenUsesTheDeviceOfTheReportedVersion) {
  const GenerationCase& row = GetParam();
  // Has to be set before API_Open, since the replacement reads it when the library asks for the
  // version.
  reportedVersion = row.version;
  messageBoxes.clear();
  // The three replacements work together: the first takes the version resource away, the second
  // supplies the row's version, the third catches the message this causes. They last to the end of
  // the test body.
  ScopedSystemCall noResource("GetFileVersionInfoSizeW", &NoVersionResourceSizeW);
  ScopedSystemCall reporting("GetVersionExW", &ReportingGetVersionExW);
  ScopedSystemCall capturing("MessageBoxW", &CapturingMessageBoxW);

  EXPECT_EQ(API_Open(), 0);
  EXPECT_THAT(createFile.paths, ElementsAre(row.device));
  // The missing resource is reported once, and the library still goes on to open a device.
  EXPECT_THAT(messageBoxes, ElementsAre(L"GetFileVersionInfoSize fail!"));
}

// Each row pairs a reported version with the one device name the library may try. Versions 6.3 and
// 6.2 lead to KwNdPt630, 6.1 and 6.0 to KwNdPt60, and the 5.x rows to KwNdPt5x, which is also the
// choice when GetVersionEx fails.
INSTANTIATE_TEST_SUITE_P(Win32Backend, DriverGenerationOnWin32,
                         ::testing::Values(GenerationCase{"Windows81", {true, 6, 3}, L"\\\\.\\KwNdPt630"},
                                           GenerationCase{"Windows8", {true, 6, 2}, L"\\\\.\\KwNdPt630"},
                                           GenerationCase{"Windows7", {true, 6, 1}, L"\\\\.\\KwNdPt60"},
                                           GenerationCase{"Vista", {true, 6, 0}, L"\\\\.\\KwNdPt60"},
                                           // A manifested host on Windows 10 without its version resource.
                                           GenerationCase{"Reported10", {true, 10, 0}, L"\\\\.\\KwNdPt60"},
                                           GenerationCase{"Server2003", {true, 5, 2}, L"\\\\.\\KwNdPt5x"},
                                           GenerationCase{"XP", {true, 5, 1}, L"\\\\.\\KwNdPt5x"},
                                           GenerationCase{"VersionUnknown", {false, 0, 0}, L"\\\\.\\KwNdPt5x"}),
                         [](const ::testing::TestParamInfo<GenerationCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(LibraryOnWin32, Kernel32VersionOutranksGetVersionEx) {
  // Version 6.1 alone would lead to KwNdPt60, as the Windows7 row above shows. The KwNdPt640 found
  // below can therefore only come from the file version of kernel32.dll.
  reportedVersion = {true, 6, 1};
  messageBoxes.clear();
  ScopedSystemCall reporting("GetVersionExW", &ReportingGetVersionExW);
  ScopedSystemCall capturing("MessageBoxW", &CapturingMessageBoxW);
  EXPECT_EQ(API_Open(), 0);
  EXPECT_THAT(createFile.paths, ElementsAre(L"\\\\.\\KwNdPt640"));
  // The version resource is readable here, so there is nothing to report.
  EXPECT_THAT(messageBoxes, IsEmpty());
}

}  // namespace
