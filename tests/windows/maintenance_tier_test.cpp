// lanoric.dll's installers, power-saving calls and digest on the real
// Win32 backend: the digest on the system's CryptoAPI with RFC 1321's
// suite; the power-saving values of network devices this test registers
// with SetupAPI; an installer run from a host program with the bind tool's
// stand-in beside it.
//
// The device and installer cases change the system (devices, files beside
// the programs), so they run only under Wine, in the throwaway prefix of
// run_wine_tier.sh.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/md5_vectors.h"
#include "tests/windows/tier_files.h"

namespace {

using HashFunction = int (*)(const std::uint8_t*, const int*, wchar_t*);
using PowerOffFunction = int (*)(const wchar_t*, std::uint8_t*);
using PowerRestoreFunction = int (*)(const wchar_t*, const std::uint8_t*);

// Wine's ntdll exports wine_get_version and Windows' own does not, so the export's presence tells
// them apart. The cases that register devices or write files skip themselves when this is false.
bool UnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

using tier::ProgramFolder;  // with its closing backslash

// LANORIC_DLL wins when it is set and fits. GetEnvironmentVariableW returns 0 for an unset
// variable and the size it needs for one that is too long, so both fall back to the DLL beside
// this program.
std::wstring DllPath() {
  wchar_t fromEnvironment[MAX_PATH];
  DWORD length = ::GetEnvironmentVariableW(L"LANORIC_DLL", fromEnvironment, MAX_PATH);
  if (length > 0 && length < MAX_PATH) return fromEnvironment;
  return ProgramFolder() + L"lanoric.dll";
}

// Passing -1 as the length makes the conversion count the closing null: "abc" gives a size of 4
// and is cut back to 3 at the end. A size of 1 is an empty text and 0 a failed conversion; both
// return an empty string.
std::string Narrow(const std::wstring& text) {
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string converted(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, converted.data(), size, nullptr, nullptr);
  converted.resize(static_cast<size_t>(size - 1));
  return converted;
}

// Loads the DLL at run time for each test, so exports are looked up by name as a host program
// would do it. Function pointers from Export are valid only until TearDown releases the module.
class Dll : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = ::LoadLibraryW(DllPath().c_str());
    ASSERT_NE(module_, nullptr) << "LoadLibraryW failed with error " << ::GetLastError();
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so the module can still be
    // null here.
    if (module_ != nullptr) ::FreeLibrary(module_);
  }
  template <class Function>
  Function Export(const char* name) {
    // A missing export comes back as null, which is why the tests assert on the pointer before
    // calling it. The step through void* keeps compilers from warning about a cast between
    // unrelated function types.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module_, name)));
  }
  HMODULE module_ = nullptr;
};

// ------------------------------------------------------------------ digest
TEST_F(Dll, DigestOnTheSystemsProviderMatchesTheReferenceSuite) {
  auto hash = Export<HashFunction>("API_Encrypt2Hash");
  ASSERT_NE(hash, nullptr);
  for (const conformance::Md5Vector& vector : conformance::Md5Vectors()) {
    SCOPED_TRACE(std::to_string(vector.message.size()) + " bytes: " + vector.message.substr(0, 20));
    // Room for 32 hex digits, the closing null and one guard unit. The fill pattern in the guard
    // must survive the call, which shows that exactly 33 units were written at most.
    wchar_t text[34];
    std::fill(std::begin(text), std::end(text), wchar_t{0x5A5A});
    const int length = static_cast<int>(vector.message.size());
    ASSERT_EQ(hash(reinterpret_cast<const std::uint8_t*>(vector.message.data()), &length, text), 1);
    EXPECT_EQ(Narrow(std::wstring(text, 32)), vector.digest);
    EXPECT_EQ(text[32], 0);
    EXPECT_EQ(text[33], 0x5A5A) << "written past the 33 units";
  }
  wchar_t untouched[33];
  std::fill(std::begin(untouched), std::end(untouched), wchar_t{0x5A5A});
  // A negative length must be refused with 0 before anything is written, so the first unit keeps
  // its fill pattern.
  const int negative = -5;
  EXPECT_EQ(hash(reinterpret_cast<const std::uint8_t*>("abc"), &negative, untouched), 0);
  EXPECT_EQ(untouched[0], 0x5A5A);
}

// ------------------------------------------------------------ power saving
// A network device registered for the test, with its driver key.
class TestDevice {
 public:
  // Creates the device in an empty set, registers it, then creates its driver key. A constructor
  // cannot use ASSERT, so a failed step ends it early and the test checks Ok() before using the
  // device.
  TestDevice(const GUID& netClass, const wchar_t* instanceId) : instanceId_(instanceId) {
    set_ = ::SetupDiCreateDeviceInfoList(&netClass, nullptr);
    if (set_ == INVALID_HANDLE_VALUE) return;
    // SetupAPI rejects a device structure whose cbSize is not filled in beforehand.
    device_.cbSize = sizeof device_;
    if (!::SetupDiCreateDeviceInfoW(set_, instanceId, &netClass, L"Lanoric test adapter", nullptr, 0, &device_) ||
        !::SetupDiRegisterDeviceInfo(set_, &device_, 0, nullptr, nullptr, nullptr)) {
      error_ = ::GetLastError();
      return;
    }
    // Set before the key is created, so the destructor removes the device even when the key step
    // fails.
    registered_ = true;
    HKEY key = ::SetupDiCreateDevRegKeyW(set_, &device_, DICS_FLAG_GLOBAL, 0, DIREG_DRV, nullptr, nullptr);
    if (key == INVALID_HANDLE_VALUE) {
      error_ = ::GetLastError();
      return;
    }
    ::RegCloseKey(key);
    // Has to follow the key's creation: Set only opens an existing driver key.
    Set(L"DeviceInstanceID", instanceId);
  }
  // The device is removed before its set is destroyed, because device_ is an element of that set
  // and means nothing without it.
  ~TestDevice() {
    if (registered_) ::SetupDiRemoveDevice(set_, &device_);
    if (set_ != INVALID_HANDLE_VALUE) ::SetupDiDestroyDeviceInfoList(set_);
  }
  // Registration can succeed and the driver key still fail; then registered_ is true but error_ is
  // set, and the device is not usable for the test.
  bool Ok() const { return registered_ && error_ == 0; }
  DWORD Error() const { return error_; }

  void Set(const wchar_t* name, const wchar_t* text) {
    HKEY key = Open(KEY_SET_VALUE);
    // ASSERT returns from Set alone; the calling test goes on, marked as failed.
    ASSERT_NE(key, INVALID_HANDLE_VALUE);
    ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                     static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
  }
  // The value's text; nothing when absent.
  std::optional<std::wstring> Get(const wchar_t* name) {
    HKEY key = Open(KEY_QUERY_VALUE);
    if (key == INVALID_HANDLE_VALUE) return std::nullopt;
    wchar_t text[64] = {};
    // Holds back one unit of the zeroed buffer, so the text ends in a null even if the stored
    // value has none. At most 63 units fit; a longer value fails the query and reads as absent.
    DWORD size = sizeof text - sizeof(wchar_t);
    DWORD type = 0;
    const LSTATUS status = ::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    ::RegCloseKey(key);
    if (status != ERROR_SUCCESS) return std::nullopt;
    return std::wstring(text);
  }

 private:
  // Failure is INVALID_HANDLE_VALUE, not null, so callers compare against that.
  HKEY Open(REGSAM access) { return ::SetupDiOpenDevRegKey(set_, &device_, DICS_FLAG_GLOBAL, 0, DIREG_DRV, access); }

  std::wstring instanceId_;
  HDEVINFO set_ = INVALID_HANDLE_VALUE;
  SP_DEVINFO_DATA device_{};
  bool registered_ = false;
  DWORD error_ = 0;
};

TEST_F(Dll, PowerSavingValuesOfRegisteredDevicesAreSwitchedOffAndPutBack) {
  if (!UnderWine()) GTEST_SKIP() << "registers devices: runs only in a Wine prefix";
  auto off = Export<PowerOffFunction>("API_DisableSaveElectric");
  auto restore = Export<PowerRestoreFunction>("API_RecoverySaveElectric");
  ASSERT_NE(off, nullptr);
  ASSERT_NE(restore, nullptr);
  // The network class names itself, as on Windows (a fresh Wine prefix
  // has the class key without its name).
  constexpr wchar_t kNetClassKey[] =
      L"SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";
  HKEY classKey = nullptr;
  ASSERT_EQ(
      ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kNetClassKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &classKey, nullptr),
      ERROR_SUCCESS);
  // With no buffers the query only tells whether the value exists. The answer decides both whether
  // the name is written now and whether it is deleted at the end.
  const bool named = ::RegQueryValueExW(classKey, L"Class", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  if (!named) {
    ::RegSetValueExW(classKey, L"Class", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"Net"), sizeof L"Net");
  }
  struct Unname {
    HKEY key;
    bool remove;
    // Also runs when an ASSERT leaves the test early. The devices are declared later and so
    // destroyed first, which means the class keeps its name until they are removed. A name that
    // was there before the test stays.
    ~Unname() {
      if (remove) ::RegDeleteValueW(key, L"Class");
      ::RegCloseKey(key);
    }
  } unname{classKey, !named};
  GUID netClass{};
  DWORD count = 0;
  ASSERT_TRUE(::SetupDiClassGuidsFromNameW(L"Net", &netClass, 1, &count));
  ASSERT_EQ(count, 1u) << "no network class";
  // The identifiers differ in one letter, so the second device shows that only the one asked for
  // is changed.
  TestDevice first(netClass, L"ROOT\\LANORICPS\\0000");
  TestDevice other(netClass, L"ROOT\\LANORICQS\\0000");
  ASSERT_TRUE(first.Ok()) << "device not registered: " << first.Error();
  ASSERT_TRUE(other.Ok()) << "device not registered: " << other.Error();
  // Gives the first device three starting states: EEE on, EnableGreenEthernet already off, and
  // *RSS left absent.
  first.Set(L"EEE", L"1");
  first.Set(L"EnableGreenEthernet", L"0");
  other.Set(L"EEE", L"1");

  // The walk's view of the device: listed as present, with a status, and
  // its driver key opens for all access.
  {
    HDEVINFO present = ::SetupDiGetClassDevsW(&netClass, nullptr, nullptr, DIGCF_PRESENT);
    ASSERT_NE(present, INVALID_HANDLE_VALUE);
    std::string seen;
    bool listed = false;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(present, i, &device); ++i) {
      wchar_t id[256] = {};
      ::SetupDiGetDeviceInstanceIdW(present, &device, id, 256, nullptr);
      ULONG status = 0;
      ULONG problem = 0;
      const CONFIGRET cr = ::CM_Get_DevNode_Status(&status, &problem, device.DevInst, 0);
      HKEY key = ::SetupDiOpenDevRegKey(present, &device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_ALL_ACCESS);
      const DWORD keyError = key == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
      if (key != INVALID_HANDLE_VALUE) ::RegCloseKey(key);
      // Collected for every device, so a failure message shows what the enumeration did return.
      seen += Narrow(id) + " cr=" + std::to_string(cr) + " status=" + std::to_string(status) +
              " key=" + std::to_string(keyError) + "; ";
      // Other network devices may be enumerated too; only the first test device's own line
      // decides.
      if (std::wcscmp(id, L"ROOT\\LANORICPS\\0000") == 0) listed = cr == CR_SUCCESS && keyError == 0;
    }
    ::SetupDiDestroyDeviceInfoList(present);
    ASSERT_TRUE(listed) << "the walk cannot see the test device: " << seen;
  }

  // The 7s make untouched bytes visible. After the call the bytes hold the earlier states: 1 for
  // EEE that was on, 0 for the value already off, 2 for the absent *RSS. The fourth stays 7, so
  // only three bytes are written.
  std::uint8_t saved[4] = {7, 7, 7, 7};
  ASSERT_EQ(off(L"ROOT\\LANORICPS\\", saved), 1);
  EXPECT_EQ(saved[0], 1);
  EXPECT_EQ(saved[1], 0);
  EXPECT_EQ(saved[2], 2);
  EXPECT_EQ(saved[3], 7);
  EXPECT_EQ(first.Get(L"EEE"), std::optional<std::wstring>(L"0"));
  EXPECT_EQ(first.Get(L"EnableGreenEthernet"), std::optional<std::wstring>(L"0"));
  EXPECT_EQ(first.Get(L"*RSS"), std::nullopt);
  EXPECT_EQ(other.Get(L"EEE"), std::optional<std::wstring>(L"1")) << "a device that does not match";

  // Works from the bytes saved above: 1 turns EEE back to "1", 0 leaves the green value at "0",
  // and 2 must not create *RSS.
  ASSERT_EQ(restore(L"ROOT\\LANORICPS\\", saved), 1);
  EXPECT_EQ(first.Get(L"EEE"), std::optional<std::wstring>(L"1"));
  EXPECT_EQ(first.Get(L"EnableGreenEthernet"), std::optional<std::wstring>(L"0"));
  EXPECT_EQ(first.Get(L"*RSS"), std::nullopt) << "an absent value is not created";

  // No identifier is refused before any device is touched.
  EXPECT_EQ(off(L"", saved), 0);
  EXPECT_EQ(off(nullptr, saved), 0);
  // EEE was just restored to "1"; a refused call that still reached the device would have left
  // "0".
  EXPECT_EQ(first.Get(L"EEE"), std::optional<std::wstring>(L"1"));
}

// --------------------------------------------------------------- installers
std::map<std::string, std::string> ReadReport(const std::wstring& path) {
  // A file that cannot be opened yields an empty map, so callers test count() before at().
  std::map<std::string, std::string> fields;
  std::ifstream file(Narrow(path));
  std::string line;
  while (std::getline(file, line)) {
    // Splits at the first equals sign, so a value may contain more of them. Lines without one are
    // skipped, and a repeated key keeps its last value.
    const size_t equals = line.find('=');
    if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return fields;
}

// Makes folder paths comparable: ASCII letters are lowered and closing backslashes dropped, so
// "C:\Temp\" and "c:\temp" come out equal.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  while (!text.empty() && text.back() == '\\') text.pop_back();
  return text;
}

// Each installer by its form: the INF files of every generation it may pick,
// and the bind tool's command line for each.
struct InstallerCase {
  const char* exportName;
  const wchar_t* form;  // the host program's second argument: which export it runs
  // Each path starts with a backslash, as it is appended to the host folder, which has none at its
  // end.
  std::vector<const wchar_t*> infs;
  std::vector<std::string> knownArgs;
};

// Starts the host program from a separate directory, then compares two reports: the host's, on the
// result and its directory before and after the call, and the bind tool's, on how it was started.
void RunInstaller(const InstallerCase& c) {
  const std::wstring host = ProgramFolder() + L"installer";
  // The INF files the host ships, for every generation.
  for (const wchar_t* folder : {L"\\PROTDRV", L"\\IM", L"\\IM\\KwVlanPt", L"\\IM\\KwTeamPt"}) {
    ::CreateDirectoryW((host + folder).c_str(), nullptr);
  }
  for (const wchar_t* inf : c.infs) {
    std::ofstream(Narrow(host + inf)) << "[Version]\nSignature=\"$Windows NT$\"\nClass=NetTrans\n";
  }
  // The three installers share this path. A report left from an earlier run would satisfy the wait
  // below at once and be checked in place of the new one.
  const std::wstring toolReport = host + L"\\kwnbind-install.txt";
  ::DeleteFileW(toolReport.c_str());

  wchar_t temp[MAX_PATH];
  ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
  // Must differ from the host folder; otherwise a directory that was changed and not put back
  // would go unnoticed.
  const std::wstring caller = std::wstring(temp) + L"lanoric-installer-caller";
  ::CreateDirectoryW(caller.c_str(), nullptr);
  const std::wstring hostReport = caller + L"\\host-report.txt";
  ::DeleteFileW(hostReport.c_str());

  std::wstring line =
      L"\"" + host + L"\\installer_host.exe\" \"" + DllPath() + L"\" " + c.form + L" \"" + hostReport + L"\"";
  // CreateProcessW may write into its command line, so it gets a mutable, null-terminated copy.
  std::vector<wchar_t> buffer(line.begin(), line.end());
  buffer.push_back(0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(
      ::CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, caller.c_str(), &startup, &process))
      << ::GetLastError();
  ASSERT_EQ(::WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  DWORD exitCode = 0;
  ::GetExitCodeProcess(process.hProcess, &exitCode);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  ASSERT_EQ(exitCode, 0u);

  const std::map<std::string, std::string> hostFields = ReadReport(hostReport);
  // A missing field compares as empty text and fails the check, where at() alone would throw.
  EXPECT_EQ(hostFields.count("result") ? hostFields.at("result") : "", "1");
  ASSERT_TRUE(hostFields.count("cwd-before") && hostFields.count("cwd-after"));
  EXPECT_EQ(Lower(hostFields.at("cwd-before")), Lower(Narrow(caller)));
  EXPECT_EQ(hostFields.at("cwd-after"), hostFields.at("cwd-before")) << "the caller's directory was not restored";

  // The tool may still be running when the host has returned.
  for (int attempt = 0; attempt < 100 && ::GetFileAttributesW(toolReport.c_str()) == INVALID_FILE_ATTRIBUTES;
       ++attempt) {
    ::Sleep(100);
  }
  ::Sleep(200);
  // The report exists as soon as the tool creates it, perhaps still unwritten; the short sleep
  // after the wait gives it time to be filled.
  const std::map<std::string, std::string> tool = ReadReport(toolReport);
  ASSERT_TRUE(tool.count("args")) << "the bind tool did not run";
  const std::string& args = tool.at("args");
  // Any listed row passes, because the generation the installer picks depends on the system
  // version it sees.
  const bool knownRow = std::find(c.knownArgs.begin(), c.knownArgs.end(), args) != c.knownArgs.end();
  EXPECT_TRUE(knownRow) << args;
  // The INF paths in the arguments are relative, so they resolve only if the tool starts in the
  // host folder.
  EXPECT_EQ(Lower(tool.at("cwd")), Lower(Narrow(host)));
  EXPECT_EQ(tool.at("hidden"), "1");
  EXPECT_EQ(tool.at("inf"), "1") << "the INF was not found from the tool's start directory";
  ::DeleteFileW(toolReport.c_str());
  ::DeleteFileW(hostReport.c_str());
  ::RemoveDirectoryW(caller.c_str());
}

TEST(LanoricDllInstallers, TheBindToolRunsHiddenFromTheHostFolderAndTheCallerStaysWhereItWas) {
  if (!UnderWine()) GTEST_SKIP() << "writes beside the programs: runs only in a Wine prefix";
  const InstallerCase cases[] = {
      {"API_InstallProtDrv",
       L"protocol",
       {L"\\PROTDRV\\KwNdPt640.inf", L"\\PROTDRV\\KwNdPt630.inf", L"\\PROTDRV\\KwNdPt60.inf",
        L"\\PROTDRV\\KwNdPt5x.inf"},
       {"/i /f PROTDRV\\KwNdPt640.inf /p KWN_NDISPROT", "/i /f PROTDRV\\KwNdPt630.inf /p KWN_NDISPROT",
        "/i /f PROTDRV\\KwNdPt60.inf /p KWN_KwNdPt60", "/i /f PROTDRV\\KwNdPt5x.inf /p KWN_KwNdPt5x"}},
      {"API_InstallVLANDrv",
       L"vlan",
       {L"\\IM\\KwVlanPt\\KwVlanPt640.inf", L"\\IM\\KwVlanPt\\KwVlanPt630.inf", L"\\IM\\KwVlanPt\\KwVlanPt.inf",
        L"\\IM\\KwVlanPt\\KWLVLAN.inf"},
       {"/i /f IM\\KwVlanPt\\KwVlanPt640.inf /p KWN_VLANPT", "/i /f IM\\KwVlanPt\\KwVlanPt630.inf /p KWN_VLANPT",
        "/i /f IM\\KwVlanPt\\KwVlanPt.inf /p KWN_VLANPT", "/i /f IM\\KwVlanPt\\KWLVLAN.inf /p KWL_VLAN_PT"}},
      {"API_InstallTeamDrv",
       L"team",
       {L"\\IM\\KwTeamPt\\KwTeamPt640.inf", L"\\IM\\KwTeamPt\\KwTeamPt630.inf", L"\\IM\\KwTeamPt\\KwTeamPt.inf",
        L"\\IM\\KwTeamPt\\KWLTEAMING.inf"},
       {"/i /f IM\\KwTeamPt\\KwTeamPt640.inf /p KWN_TEAMPT", "/i /f IM\\KwTeamPt\\KwTeamPt630.inf /p KWN_TEAMPT",
        "/i /f IM\\KwTeamPt\\KwTeamPt.inf /p KWN_TEAMPT", "/i /f IM\\KwTeamPt\\KWLTEAMING.inf /p KWL_TEAMING_PT"}},
  };
  for (const InstallerCase& c : cases) {
    SCOPED_TRACE(c.exportName);
    // A fatal failure returns from RunInstaller alone, so the remaining installers still run.
    RunInstaller(c);
  }
}

}  // namespace
