// lanoric.dll as a diagnostic utility uses it: loaded with LoadLibraryW, its
// functions found by name, running on the real Win32 backend and the
// system's own registry, service manager and devices.
//
// These tests change HKLM (the utility settings keys and the build-lab
// values of Windows NT\CurrentVersion) and put back what they found, so
// they run only under Wine, in the throwaway prefix of run_wine_tier.sh.
// clang-format off
// winsock2.h before windows.h, which would otherwise bring the old winsock.h.
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAreArray;

// Last-error value set just before a call under test. Reading anything else afterwards shows that
// something on the call's path set the thread's error, so an old error cannot pass for a new one.
constexpr DWORD kSentinelError = 0xdeadbeef;
// Fill for caller buffers before a call. Any byte that differs afterwards was written by the
// callee; a write of this same value would go unseen.
constexpr unsigned char kSentinelByte = 0xCD;

// Every name the DLL must export, from the export list of the build.
constexpr const char* kExportNames[] = {
#include "lanoric_exports.inc"
};

// The three keys form one family: both utility keys sit under the vendor key, so deleting the
// vendor key's tree removes them too. The settings key is tried first, and the fallback is made
// only when the settings key is missing and the vendor key exists.
constexpr wchar_t kSettingsKey[] = L"SOFTWARE\\Norvane\\Norvane Ethernet Diagnostic Utility";
constexpr wchar_t kVendorKey[] = L"SOFTWARE\\Norvane";
// Its spelling differs from the settings key's in more than one place. The tests look for the
// DLL's own key under exactly this text, so correcting it would make them miss the value.
constexpr wchar_t kFallbackKey[] = L"SOFTWARE\\Norvane\\NorVane Ehternet Diagnostic Utility";
constexpr wchar_t kOsVersionValue[] = L"OSVERSION";
constexpr wchar_t kCurrentVersionKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
// Counted in bytes, not characters: 518 / 2 = 259 UTF-16 units, which is 258 characters and the
// terminator. It is also the size checkOsVersion_ reports when it finds no value.
constexpr DWORD kBuildLabBufferBytes = 518;

using IntFunction = int (*)();
using GetDllVersionFunction = int (*)(const char**);
using SetOsVersionFunction = int (*)(const std::uint8_t*, const std::uint32_t*);
using GetOsVersionFunction = int (*)(std::uint8_t*, const std::uint32_t*);
using CheckOsVersionFunction = int (*)(std::uint8_t*, std::uint32_t*);
using PointerFunction = void* (*)();

// Wine's ntdll exports wine_get_version and Windows' own does not. The tests that change HKLM or
// register a service depend on this answer, so a false yes would let them loose on a real machine.
bool RunningUnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// lanoric.dll next to this program, or where LANORIC_DLL points.
std::wstring DllPath() {
  wchar_t fromEnvironment[MAX_PATH];
  DWORD length = ::GetEnvironmentVariableW(L"LANORIC_DLL", fromEnvironment, MAX_PATH);
  // On success the length excludes the terminator; for a buffer that is too small it is the size
  // needed, which is MAX_PATH or more. A variable that is unset, empty or too long therefore falls
  // through to the program's own folder.
  if (length > 0 && length < MAX_PATH) return fromEnvironment;
  wchar_t program[MAX_PATH];
  length = ::GetModuleFileNameW(nullptr, program, MAX_PATH);
  std::wstring path(program, length);
  // The + 1 keeps the separator: for C:\t\x.exe the last one is at index 4 and the first 5
  // characters stay. With no separator, npos + 1 wraps to 0 and the bare file name is left to the
  // loader's search order.
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"lanoric.dll";
}

// Nothing checks Function against the real export, so the caller must give the right signature. A
// missing name comes back as null, which the tests assert on before calling. The step through
// void* keeps compilers from warning about a cast between unlike function types.
template <class Function>
Function Export(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// Bytes of a UTF-16 text with its terminator, as the utility stores it.
std::vector<std::uint8_t> TextBytes(const wchar_t* text) {
  const auto* begin = reinterpret_cast<const std::uint8_t*>(text);
  // The terminator counts as data: L"abc" gives (3 + 1) * 2 = 8 bytes. Sizes compared with these
  // vectors include those last two zero bytes.
  return std::vector<std::uint8_t>(begin, begin + (std::wcslen(text) + 1) * sizeof(wchar_t));
}

// ------------------------------------------------------- registry helpers

struct StoredValue {
  // The type is kept beside the raw bytes so that a saved value can be written back just as it
  // was, even if it was not a string.
  DWORD type = REG_NONE;
  std::vector<std::uint8_t> bytes;
};

// The view flag picks the 32-bit or 64-bit side of HKLM\SOFTWARE whatever the bitness of this
// program. Any failure to open counts as missing, a refused access included.
bool KeyExists(const wchar_t* path, REGSAM view) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
  ::RegCloseKey(key);
  return true;
}

// Opens the key if it is already there and makes missing parents on the way, so creating the
// settings key also creates the vendor key. The assertion ends only this helper: the calling test
// is marked failed but runs on.
void CreateKey(const wchar_t* path, REGSAM view) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key, nullptr),
            ERROR_SUCCESS)
      << "cannot create HKLM\\" << std::string(path, path + std::wcslen(path));
  ::RegCloseKey(key);
}

// RegDeleteTreeW with a null subkey empties the key but leaves the key itself, and RegDeleteKeyExW
// refuses a key that still has subkeys, so both are needed in this order. Results are ignored
// because a key that is already gone is the wanted state.
void DeleteTree(const wchar_t* path, REGSAM view) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS | view, &key) == ERROR_SUCCESS) {
    ::RegDeleteTreeW(key, nullptr);
    ::RegCloseKey(key);
  }
  ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path, view, 0);
}

// An empty optional means the key or value could not be read, while a value of zero length comes
// back as a StoredValue with no bytes. Restore relies on that difference to choose between writing
// and deleting.
std::optional<StoredValue> ReadValue(const wchar_t* path, const wchar_t* name, REGSAM view) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS) return std::nullopt;
  StoredValue value;
  DWORD size = 0;
  // A null data pointer asks for the type and byte count only; the buffer is then sized for the
  // second query.
  LSTATUS status = ::RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size);
  if (status == ERROR_SUCCESS) {
    value.bytes.resize(size);
    status = ::RegQueryValueExW(key, name, nullptr, &value.type, value.bytes.data(), &size);
    // The second query sets size to what it really delivered, so a value that shrank between the
    // two calls leaves no stale tail. One that grew fails with ERROR_MORE_DATA and is reported as
    // unreadable.
    value.bytes.resize(size);
  }
  ::RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return value;
}

// Creates the key when it is missing, unlike DeleteValue, which only opens it. The bytes go in
// unchanged, so string data must already carry its terminator, as TextBytes supplies it.
void WriteValue(const wchar_t* path, const wchar_t* name, REGSAM view, DWORD type,
                const std::vector<std::uint8_t>& bytes) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // A non-fatal check, so that a failed write still reaches the close of the key below.
  EXPECT_EQ(::RegSetValueExW(key, name, 0, type, bytes.data(), static_cast<DWORD>(bytes.size())), ERROR_SUCCESS);
  ::RegCloseKey(key);
}

// A missing key or value is accepted silently, since the value is absent either way.
void DeleteValue(const wchar_t* path, const wchar_t* name, REGSAM view) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_SET_VALUE | view, &key) != ERROR_SUCCESS) return;
  ::RegDeleteValueW(key, name);
  ::RegCloseKey(key);
}

// --------------------------------------------------------------- the DLL

class LanoricDll : public ::testing::Test {
 protected:
  // GoogleTest runs this once before each suite built on this class. The suites derived from it
  // inherit it and so load the library afresh, into the same static members.
  static void SetUpTestSuite() {
    module_ = ::LoadLibraryW(DllPath().c_str());
    // No failure is raised here; the null module makes SetUp fail in each test of the suite
    // instead.
    if (module_ == nullptr) return;
    open_ = Export<IntFunction>(module_, "API_Open");
    close_ = Export<IntFunction>(module_, "API_Close");
    isPlug_ = Export<IntFunction>(module_, "API_IsPlug");
    checkProtocolDriver_ = Export<IntFunction>(module_, "API_CheckProtDrvInst");
    checkMiniportDriver_ = Export<IntFunction>(module_, "API_CheckMiniportDrvInst");
    getProtocolHandle_ = Export<PointerFunction>(module_, "GetProtocolHandle");
    isWow64_ = Export<IntFunction>(module_, "API_IsWow64");
    getDllVersion_ = Export<GetDllVersionFunction>(module_, "API_GetDllVersion");
    setOsVersion_ = Export<SetOsVersionFunction>(module_, "API_SetOSVersion");
    getOsVersion_ = Export<GetOsVersionFunction>(module_, "API_GetOSVersion");
    checkOsVersion_ = Export<CheckOsVersionFunction>(module_, "API_CheckOSVersion");
  }
  // The function pointers keep their old addresses, which mean nothing once the library is
  // unloaded. They become valid again only when the next suite's load looks them up, so module_
  // has to be checked before any of them is used.
  static void TearDownTestSuite() {
    if (module_ != nullptr) ::FreeLibrary(module_);
    module_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests can call through
    // these pointers without checking them again.
    ASSERT_NE(module_, nullptr) << "LoadLibraryW failed with error " << ::GetLastError();
    for (void* function :
         {reinterpret_cast<void*>(open_), reinterpret_cast<void*>(close_), reinterpret_cast<void*>(isPlug_),
          reinterpret_cast<void*>(checkProtocolDriver_), reinterpret_cast<void*>(checkMiniportDriver_),
          reinterpret_cast<void*>(getProtocolHandle_), reinterpret_cast<void*>(isWow64_),
          reinterpret_cast<void*>(getDllVersion_), reinterpret_cast<void*>(setOsVersion_),
          reinterpret_cast<void*>(getOsVersion_), reinterpret_cast<void*>(checkOsVersion_)}) {
      ASSERT_NE(function, nullptr) << "an export used here is missing";
    }
  }

  // Static because the suite-level setup runs before any fixture object exists and each test gets
  // a new object.
  static HMODULE module_;
  static IntFunction open_, close_, isPlug_, checkProtocolDriver_, checkMiniportDriver_, isWow64_;
  static PointerFunction getProtocolHandle_;
  static GetDllVersionFunction getDllVersion_;
  static SetOsVersionFunction setOsVersion_;
  static GetOsVersionFunction getOsVersion_;
  static CheckOsVersionFunction checkOsVersion_;
};

// Static members declared in the class need one definition outside it. The null start lets SetUp
// tell that nothing was loaded.
HMODULE LanoricDll::module_ = nullptr;
IntFunction LanoricDll::open_ = nullptr;
IntFunction LanoricDll::close_ = nullptr;
IntFunction LanoricDll::isPlug_ = nullptr;
IntFunction LanoricDll::checkProtocolDriver_ = nullptr;
IntFunction LanoricDll::checkMiniportDriver_ = nullptr;
IntFunction LanoricDll::isWow64_ = nullptr;
PointerFunction LanoricDll::getProtocolHandle_ = nullptr;
GetDllVersionFunction LanoricDll::getDllVersion_ = nullptr;
SetOsVersionFunction LanoricDll::setOsVersion_ = nullptr;
GetOsVersionFunction LanoricDll::getOsVersion_ = nullptr;
CheckOsVersionFunction LanoricDll::checkOsVersion_ = nullptr;

TEST(LanoricDllLoading, EveryExportIsFoundByItsUndecoratedName) {
  HMODULE module = ::LoadLibraryW(DllPath().c_str());
  ASSERT_NE(module, nullptr) << "LoadLibraryW failed with error " << ::GetLastError();
  // A non-fatal check for each name, so one run lists every missing export and not just the first.
  for (const char* name : kExportNames) {
    EXPECT_NE(reinterpret_cast<void*>(::GetProcAddress(module, name)), nullptr) << name;
  }
  EXPECT_TRUE(::FreeLibrary(module));
}

// Loading starts Windows Sockets for the process and unloading stops it: a
// socket can be made while the DLL is loaded, though this program never
// starts Windows Sockets itself.
TEST(LanoricDllLoading, LoadStartsWindowsSocketsAndUnloadStopsThem) {
  // The test takes its own reference and needs it to be the only one: with another load still
  // open, FreeLibrary would not unload the DLL and Windows Sockets would keep running. That is why
  // it does not use the LanoricDll fixture, which holds the module for its whole suite.
  HMODULE module = ::LoadLibraryW(DllPath().c_str());
  ASSERT_NE(module, nullptr) << "LoadLibraryW failed with error " << ::GetLastError();
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  EXPECT_NE(s, INVALID_SOCKET) << "socket failed with " << ::WSAGetLastError();
  // Closed before the unload, because after Windows Sockets has stopped closesocket can no longer
  // do it.
  if (s != INVALID_SOCKET) ::closesocket(s);
  ASSERT_TRUE(::FreeLibrary(module));

  // This program never called WSAStartup, so once the DLL's own start has been undone the same
  // call must fail, and with the error for a library that is not started.
  s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  EXPECT_EQ(s, INVALID_SOCKET);
  EXPECT_EQ(::WSAGetLastError(), WSANOTINITIALISED);
  if (s != INVALID_SOCKET) ::closesocket(s);
}

TEST(LanoricDllLoading, UnloadsAndLoadsAgain) {
  // The second round shows that the first unload left nothing behind that stops a new load. The
  // call to API_IsWow64 proves that the freshly loaded code runs, not merely that a handle came
  // back.
  for (int round = 0; round < 2; ++round) {
    HMODULE module = ::LoadLibraryW(DllPath().c_str());
    ASSERT_NE(module, nullptr) << "round " << round << ", error " << ::GetLastError();
    auto isWow64 = Export<IntFunction>(module, "API_IsWow64");
    ASSERT_NE(isWow64, nullptr);
    EXPECT_EQ(isWow64(), 1);
    EXPECT_TRUE(::FreeLibrary(module));
  }
}

TEST_F(LanoricDll, DllVersionIsTheLibrarysOwnConstantText) {
  const char* version = nullptr;
  ASSERT_EQ(getDllVersion_(&version), 1);
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(version, "2.0.1.6 08/09/2012");
  const char* again = nullptr;
  ASSERT_EQ(getDllVersion_(&again), 1);
  EXPECT_EQ(again, version) << "the text is the library's, not a copy";
  HMODULE owner = nullptr;
  // The flag for an address makes the name parameter stand for any address inside a module, hence
  // the cast of the text pointer. The unchanged count matters too: an extra reference would
  // outlive TearDownTestSuite and keep the DLL loaded for the suites that follow.
  ASSERT_TRUE(
      ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(version), &owner));
  EXPECT_EQ(owner, module_);
}

TEST_F(LanoricDll, IsWow64AnswersOne) { EXPECT_EQ(isWow64_(), 1); }

// ------------------------------------------------------------ OSVERSION

// Starts and ends each test without any Norvane key in either view.
class UtilitySettings : public LanoricDll {
 protected:
  // The Wine check must come before RemoveVendorKeys, which deletes the vendor tree without saving
  // it. On a real machine that would destroy the utility's settings.
  void SetUp() override {
    LanoricDll::SetUp();
    if (!RunningUnderWine()) GTEST_SKIP() << "changes HKLM: runs only in a Wine prefix";
    RemoveVendorKeys();
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after SetUp has skipped the test, so the Wine check is
    // repeated here before anything is deleted.
    if (RunningUnderWine()) RemoveVendorKeys();
  }
  static void RemoveVendorKeys() {
    DeleteTree(kVendorKey, KEY_WOW64_32KEY);
    DeleteTree(kVendorKey, KEY_WOW64_64KEY);
  }

  // The setter takes the byte count through a pointer, so the count needs a variable of its own.
  // It includes the terminator when data comes from TextBytes.
  int Set(const std::vector<std::uint8_t>& data) {
    std::uint32_t size = static_cast<std::uint32_t>(data.size());
    return setOsVersion_(data.data(), &size);
  }
};

// 19 characters and the terminator make 20 * 2 = 40 bytes. The size limits in the tests below are
// worked out from this count.
const std::vector<std::uint8_t> kVersionText = TextBytes(L"Windows 10 Pro 22H2");

TEST_F(UtilitySettings, SetStoresTheBytesAsStringInTheFirstKeyOf32BitView) {
  // The key has to exist beforehand: the setter does not make the settings key, and without it the
  // value would go to the fallback or nowhere.
  CreateKey(kSettingsKey, KEY_WOW64_32KEY);
  ASSERT_EQ(Set(kVersionText), 1);

  std::optional<StoredValue> stored = ReadValue(kSettingsKey, kOsVersionValue, KEY_WOW64_32KEY);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(stored->bytes, kVersionText);
  // Looks in the other view as well, because a setter that forgot the 32-bit flag could still pass
  // the checks above when run from a 32-bit process.
  EXPECT_FALSE(ReadValue(kSettingsKey, kOsVersionValue, KEY_WOW64_64KEY).has_value()) << "written to the 64-bit view";
  EXPECT_FALSE(KeyExists(kFallbackKey, KEY_WOW64_32KEY)) << "fallback key made although the first key exists";
}

TEST_F(UtilitySettings, GetCopiesTheValueWhenTheBufferIsLarger) {
  CreateKey(kSettingsKey, KEY_WOW64_32KEY);
  ASSERT_EQ(Set(kVersionText), 1);
  std::vector<std::uint8_t> buffer(kVersionText.size() + 8, kSentinelByte);
  // The smallest size accepted: 41 for a value of 40 bytes. The buffer really holds 48, so bytes
  // 40 to 47 can show a write past the value without damaging other memory.
  const std::uint32_t size = static_cast<std::uint32_t>(kVersionText.size() + 1);
  ASSERT_EQ(getOsVersion_(buffer.data(), &size), 1);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + kVersionText.size()), kVersionText);
  for (size_t i = kVersionText.size(); i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], kSentinelByte) << "byte " << i << " written past the value";
  }
  EXPECT_EQ(size, kVersionText.size() + 1) << "*size must not change";
}

TEST_F(UtilitySettings, GetRefusesABufferNotLargerThanTheValue) {
  CreateKey(kSettingsKey, KEY_WOW64_32KEY);
  ASSERT_EQ(Set(kVersionText), 1);
  // Tries 40, 39 and 0 for a value of 40 bytes. The first is the telling one: a buffer that would
  // fit exactly is still refused.
  for (std::uint32_t size : {static_cast<std::uint32_t>(kVersionText.size()),
                             static_cast<std::uint32_t>(kVersionText.size() - 1), std::uint32_t{0}}) {
    std::vector<std::uint8_t> buffer(kVersionText.size() + 8, kSentinelByte);
    const std::uint32_t given = size;
    EXPECT_EQ(getOsVersion_(buffer.data(), &given), 0) << "size " << size;
    EXPECT_EQ(given, size);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(buffer.size(), kSentinelByte)) << "size " << size;
  }
}

TEST_F(UtilitySettings, GetOfAValueNeverWrittenAnswersTwoAndLeavesTheBuffer) {
  CreateKey(kSettingsKey, KEY_WOW64_32KEY);
  std::vector<std::uint8_t> buffer(64, kSentinelByte);
  const std::uint32_t size = 64;
  // The getter has three answers: 1 for a copied value, 2 for a key that opens but holds no value,
  // and 0 when no key can be used or the buffer is too small. Only 1 touches the buffer.
  EXPECT_EQ(getOsVersion_(buffer.data(), &size), 2);
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(64, kSentinelByte));
}

TEST_F(UtilitySettings, FallbackKeyIsMadeAndUsedWhenTheFirstKeyIsMissing) {
  // Only the parent exists, which is the condition for the fallback: the setter may add its key
  // below the vendor key but does not make the vendor key itself.
  CreateKey(kVendorKey, KEY_WOW64_32KEY);
  ASSERT_EQ(Set(kVersionText), 1);
  EXPECT_FALSE(KeyExists(kSettingsKey, KEY_WOW64_32KEY));
  std::optional<StoredValue> stored = ReadValue(kFallbackKey, kOsVersionValue, KEY_WOW64_32KEY);
  ASSERT_TRUE(stored.has_value()) << "nothing written under the fallback key";
  EXPECT_EQ(stored->type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(stored->bytes, kVersionText);

  // Reading has to follow the same fallback as writing. The 64 bytes are more than the 40 stored,
  // so size cannot be the cause of a failure here.
  std::vector<std::uint8_t> buffer(64, kSentinelByte);
  const std::uint32_t size = 64;
  ASSERT_EQ(getOsVersion_(buffer.data(), &size), 1);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + kVersionText.size()), kVersionText);
}

TEST_F(UtilitySettings, FirstKeyWinsOverTheFallbackOnceItExists) {
  CreateKey(kVendorKey, KEY_WOW64_32KEY);
  ASSERT_EQ(Set(kVersionText), 1);  // into the fallback key
  CreateKey(kSettingsKey, KEY_WOW64_32KEY);
  std::vector<std::uint8_t> buffer(64, kSentinelByte);
  const std::uint32_t size = 64;
  // The value written earlier is still under the fallback key. The answer 2, not 1, shows that the
  // choice is made by whether the first key exists and not by where a value can be found.
  EXPECT_EQ(getOsVersion_(buffer.data(), &size), 2) << "read from the fallback key although the first key exists";
}

TEST_F(UtilitySettings, WithoutTheVendorKeyNothingIsWrittenOrRead) {
  EXPECT_EQ(Set(kVersionText), 0);
  // The refused write must not leave an empty vendor key behind, since that key would turn the
  // fallback on for the next call.
  EXPECT_FALSE(KeyExists(kVendorKey, KEY_WOW64_32KEY));
  std::vector<std::uint8_t> buffer(64, kSentinelByte);
  const std::uint32_t size = 64;
  EXPECT_EQ(getOsVersion_(buffer.data(), &size), 0);
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(64, kSentinelByte));
}

TEST_F(UtilitySettings, VendorKeyOnlyIn64BitViewDoesNotCount) {
  // Making the settings key also makes its vendor parent, so the 64-bit view has all that a write
  // would need, and the answer 0 comes from the view alone.
  CreateKey(kSettingsKey, KEY_WOW64_64KEY);
  EXPECT_EQ(Set(kVersionText), 0);
  EXPECT_FALSE(ReadValue(kSettingsKey, kOsVersionValue, KEY_WOW64_64KEY).has_value());
}

// ---------------------------------------------------------- build lab

struct BuildLabCase {
  // Becomes the last part of the test's name, so it must be unique among the rows and hold only
  // letters, digits and underscores.
  const char* name;
  const wchar_t* buildLabEx;  // null: the value is absent
  const wchar_t* buildLab;
  int expectedResult;
  const wchar_t* expectedText;  // null: nothing copied
};

// Sets the two values in the 64-bit view and, as a decoy, a BuildLabEx in
// the 32-bit view; puts back what was there before.
class BuildLabValues : public LanoricDll {
 protected:
  void SetUp() override {
    LanoricDll::SetUp();
    if (!RunningUnderWine()) GTEST_SKIP() << "changes HKLM: runs only in a Wine prefix";
    // The order of the names fixes the indexes in both vectors: 0 is BuildLabEx and 1 is BuildLab.
    // TearDown walks its own list of names by index and must keep the same order.
    for (const wchar_t* name : {L"BuildLabEx", L"BuildLab"}) {
      saved64_.push_back(ReadValue(kCurrentVersionKey, name, KEY_WOW64_64KEY));
      saved32_.push_back(ReadValue(kCurrentVersionKey, name, KEY_WOW64_32KEY));
    }
    // Set last, when both vectors hold their two entries. After a skip it stays false, and
    // TearDown then neither indexes empty vectors nor writes to the registry.
    saving_ = true;
  }
  void TearDown() override {
    if (!saving_) return;
    const wchar_t* names[] = {L"BuildLabEx", L"BuildLab"};
    for (size_t i = 0; i < 2; ++i) {
      Restore(names[i], KEY_WOW64_64KEY, saved64_[i]);
      Restore(names[i], KEY_WOW64_32KEY, saved32_[i]);
    }
  }
  static void Restore(const wchar_t* name, REGSAM view, const std::optional<StoredValue>& value) {
    // A value that was absent before the test is deleted and not written back empty, because the
    // DLL's answer depends on whether the value exists.
    if (value.has_value()) {
      WriteValue(kCurrentVersionKey, name, view, value->type, value->bytes);
    } else {
      DeleteValue(kCurrentVersionKey, name, view);
    }
  }
  // A null text removes the value, so a row of BuildLabCase describes the full state of both names
  // whatever the machine held before.
  static void Place(const wchar_t* name, const wchar_t* text, REGSAM view) {
    if (text != nullptr) {
      WriteValue(kCurrentVersionKey, name, view, REG_SZ, TextBytes(text));
    } else {
      DeleteValue(kCurrentVersionKey, name, view);
    }
  }

  std::vector<std::optional<StoredValue>> saved64_, saved32_;
  bool saving_ = false;
};

// Adds the rows to the fixture. The test of the long text needs no row and uses BuildLabValues
// directly, so the two form separate suites.
class BuildLab : public BuildLabValues, public ::testing::WithParamInterface<BuildLabCase> {};

TEST_P(BuildLab, CheckOsVersionReadsThe64BitViewPreferringBuildLabEx) {
  const BuildLabCase& row = GetParam();
  // The decoy first: where both views share the key, the real values win.
  Place(L"BuildLabEx", L"32-bit view decoy", KEY_WOW64_32KEY);
  // Both names are set or removed for each row, so nothing from the machine or from an earlier row
  // can decide the answer.
  Place(L"BuildLabEx", row.buildLabEx, KEY_WOW64_64KEY);
  Place(L"BuildLab", row.buildLab, KEY_WOW64_64KEY);

  std::vector<std::uint8_t> buffer(kBuildLabBufferBytes + 16, kSentinelByte);
  // Goes in as 0 and the call still succeeds, so it is not read as the buffer's capacity. The
  // callee assumes room for 518 bytes, and a caller has to provide that much.
  std::uint32_t size = 0;
  EXPECT_EQ(checkOsVersion_(buffer.data(), &size), row.expectedResult);
  if (row.expectedText == nullptr) {
    // With neither value present the size is still set, to 518, although no byte of the buffer is
    // written. Only the result tells a caller that there is no text.
    EXPECT_EQ(size, kBuildLabBufferBytes);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(buffer.size(), kSentinelByte));
    return;
  }
  std::vector<std::uint8_t> expected = TextBytes(row.expectedText);
  // The size comes back in bytes with the terminator. The BothPresent text has 39 characters, so
  // the size is 40 * 2 = 80 and buffer[80] is the first byte that must be untouched.
  EXPECT_EQ(size, expected.size());
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + expected.size()), expected);
  EXPECT_EQ(buffer[expected.size()], kSentinelByte) << "written past the value";
}

// In the first row the two texts differ, so the expected text shows which value was read. The next
// two rows remove one value each, and the last removes both, which leaves only the decoy; it must
// not be found where the views are separate.
INSTANTIATE_TEST_SUITE_P(
    LanoricDll, BuildLab,
    ::testing::Values(BuildLabCase{"BothPresent", L"19041.1.amd64fre.vb_release.191206-1406",
                                   L"19041.vb_release.191206-1406", 1, L"19041.1.amd64fre.vb_release.191206-1406"},
                      BuildLabCase{"OnlyBuildLabEx", L"18362.1.amd64fre.19h1_release.190318-1202", nullptr, 1,
                                   L"18362.1.amd64fre.19h1_release.190318-1202"},
                      BuildLabCase{"OnlyBuildLab", nullptr, L"7601.win7sp1_gdr.150202-1526", 1,
                                   L"7601.win7sp1_gdr.150202-1526"},
                      BuildLabCase{"Neither", nullptr, nullptr, 0, nullptr}),
    [](const ::testing::TestParamInfo<BuildLabCase>& info) { return std::string(info.param.name); });

// A build-lab text longer than the caller's 518 bytes is cut, terminated,
// and nothing past the 518 bytes is touched.
TEST_F(BuildLabValues, LongBuildLabIsCutToTheCallersBuffer) {
  // 300 characters and the terminator take 602 bytes, well over the 518 allowed. BuildLab is left
  // as the machine has it, since BuildLabEx is preferred.
  const std::wstring longText(300, L'7');
  Place(L"BuildLabEx", longText.c_str(), KEY_WOW64_64KEY);

  std::vector<std::uint8_t> buffer(kBuildLabBufferBytes + 16, kSentinelByte);
  std::uint32_t size = 0;
  ASSERT_EQ(checkOsVersion_(buffer.data(), &size), 1);
  EXPECT_EQ(size, kBuildLabBufferBytes);
  std::vector<std::uint8_t> expected = TextBytes(longText.c_str());
  // Builds the cut form: 518 - 2 = 516 bytes, which is 258 characters, followed by two zero bytes.
  // The terminator takes the place of a character and is not added past the limit.
  expected.resize(kBuildLabBufferBytes - sizeof(wchar_t));
  expected.insert(expected.end(), sizeof(wchar_t), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + kBuildLabBufferBytes), expected);
  for (size_t i = kBuildLabBufferBytes; i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], kSentinelByte) << "byte " << i << " written past the caller's buffer";
  }
}

// ------------------------------------------------------ protocol driver

constexpr wchar_t kProtocolService[] = L"KwNdPt640";

bool ServiceExists(const wchar_t* name) {
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  // Every failure answers false, so a service manager that cannot be reached looks the same as a
  // service that is not registered.
  if (manager == nullptr) return false;
  SC_HANDLE service = ::OpenServiceW(manager, name, SERVICE_QUERY_STATUS);
  if (service != nullptr) ::CloseServiceHandle(service);
  ::CloseServiceHandle(manager);
  // The handle is closed by now; only whether it was ever obtained is tested.
  return service != nullptr;
}

TEST_F(LanoricDll, WithoutTheProtocolDriverNothingOpens) {
  // A precondition and not a result: with the service present the driver might load, and the
  // answers below would no longer hold.
  ASSERT_FALSE(ServiceExists(kProtocolService)) << "this machine has the protocol driver service";
  EXPECT_EQ(checkProtocolDriver_(), 0);
  ::SetLastError(kSentinelError);
  EXPECT_EQ(open_(), 0);
  // File not found is what opening an absent device gives, so it tells that open_ got as far as
  // the device. The sentinel set before the call rules out an older error of the same value.
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "the device open was not what failed";
  // The closed state is INVALID_HANDLE_VALUE and not null, both after a failed open and after a
  // close. Other tests use the same comparison to make sure no channel is open.
  EXPECT_EQ(getProtocolHandle_(), reinterpret_cast<void*>(INVALID_HANDLE_VALUE));
  EXPECT_EQ(isPlug_(), 0);
  // No judgement about the miniport without a protocol driver.
  EXPECT_EQ(checkMiniportDriver_(), 1);
  // Closing answers 1 even though nothing was open, so a caller may close after a failed open.
  EXPECT_EQ(close_(), 1);
  EXPECT_EQ(getProtocolHandle_(), reinterpret_cast<void*>(INVALID_HANDLE_VALUE));
}

// A registered service whose driver file is missing: the start fails, the
// device never appears, and the check still answers 0.
TEST_F(LanoricDll, ServiceWithoutItsDriverFileStillFailsTheCheck) {
  if (!RunningUnderWine()) GTEST_SKIP() << "registers a service: runs only in a Wine prefix";
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  // Demand start keeps the system from loading the driver by itself; only an explicit request
  // tries it. Registration does not need the named file to exist, which is what makes this state
  // possible.
  SC_HANDLE service = ::CreateServiceW(
      manager, kProtocolService, kProtocolService, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
      SERVICE_ERROR_IGNORE, L"system32\\drivers\\KwNdPt640.sys", nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr) << "CreateServiceW failed with error " << ::GetLastError();
  EXPECT_EQ(checkProtocolDriver_(), 0);
  EXPECT_EQ(getProtocolHandle_(), reinterpret_cast<void*>(INVALID_HANDLE_VALUE));
  EXPECT_EQ(checkMiniportDriver_(), 1);
  // The checks since the creation are non-fatal so that control gets here. The service goes for
  // good once its handles are closed as well; left registered, it would break the precondition of
  // WithoutTheProtocolDriverNothingOpens and make the next creation fail.
  EXPECT_TRUE(::DeleteService(service));
  ::CloseServiceHandle(service);
  ::CloseServiceHandle(manager);
}

// The register and chip exports without an open channel: every request
// fails, and each reports it the way it can, touching nothing of the
// caller's.
TEST(LanoricDllRegisters, WithoutAChannelEveryAccessFailsCleanly) {
  HMODULE module = ::LoadLibraryW(DllPath().c_str());
  ASSERT_NE(module, nullptr) << "LoadLibraryW failed with error " << ::GetLastError();
  using GetMacRegFunction = int (*)(unsigned, unsigned, void*);
  using BufferFunction = int (*)(void*);
  using ReadExtFunction = std::uint32_t (*)(unsigned);
  using ReadOcpFunction = std::uint64_t (*)(unsigned);
  using ModeFunction = int (*)(int);
  auto getMacReg = Export<GetMacRegFunction>(module, "GetMacReg");
  auto getPciConfigSpace = Export<BufferFunction>(module, "GetPciConfigSpace");
  auto readRegister = Export<BufferFunction>(module, "API_ReadRegister");
  auto readExt = Export<ReadExtFunction>(module, "ReadExtMacReg");
  auto readOcp = Export<ReadOcpFunction>(module, "ReadMacOCP");
  auto chipType = Export<IntFunction>(module, "GetChipType");
  auto eeeMdc = Export<BufferFunction>(module, "GetEEEStatusMdc");
  auto assertLpi = Export<ModeFunction>(module, "AssertLPI");
  for (void* function : {reinterpret_cast<void*>(getMacReg), reinterpret_cast<void*>(getPciConfigSpace),
                         reinterpret_cast<void*>(readRegister), reinterpret_cast<void*>(readExt),
                         reinterpret_cast<void*>(readOcp), reinterpret_cast<void*>(chipType),
                         reinterpret_cast<void*>(eeeMdc), reinterpret_cast<void*>(assertLpi)}) {
    // Checked before the first call, since a missing export would otherwise crash the test program
    // and hide the remaining results.
    ASSERT_NE(function, nullptr) << "an export used here is missing";
  }
  unsigned char bytes[256];
  std::memset(bytes, kSentinelByte, sizeof bytes);
  EXPECT_EQ(getMacReg(0x40, 4, bytes), 0);
  EXPECT_EQ(getMacReg(0x40, 3, bytes), 0);
  EXPECT_EQ(getPciConfigSpace(bytes), 0);
  for (unsigned char byte : bytes) ASSERT_EQ(byte, kSentinelByte);
  std::uint32_t request[3] = {0x40, 4, 0x12345678u};  // offset, width, value
  EXPECT_EQ(readRegister(request), 0);
  EXPECT_EQ(request[2], 0x12345678u);
  // A failed read is not reported as 0 here. For offset 0x1B0 the command word is 0xF000 + 0x1B0 =
  // 0xF1B0, so a caller cannot tell this failure from a register that holds the same value.
  EXPECT_EQ(readExt(0x1B0), 0xF1B0u) << "the command word stands for a failed read";
  EXPECT_EQ(readOcp(0xDC00), 0u);
  EXPECT_EQ(chipType(), 0);
  std::uint16_t eee[9];
  // Filled with ones because the expected result is all zeros; the loop below then proves that
  // each of the nine fields was written.
  std::memset(eee, 0xFF, sizeof eee);
  EXPECT_EQ(eeeMdc(eee), 1) << "the EEE readers never fail as a whole";
  for (std::uint16_t field : eee) EXPECT_EQ(field, 0u);
  EXPECT_EQ(assertLpi(0), 1) << "a chip type of 0 has no low-power idle switch";
  ::FreeLibrary(module);
}

// The packet exports on the real overlapped calls without a channel: every
// read and write is refused by the system, nothing is taken as a frame and
// the caller's buffers stay as they were. (The senders that show a message
// box when the address cannot be read, and the ping start, are left out.)
TEST(LanoricDllPackets, WithoutAChannelNoFrameIsTakenOrSent) {
  HMODULE module = ::LoadLibraryW(DllPath().c_str());
  ASSERT_NE(module, nullptr) << "LoadLibraryW failed with error " << ::GetLastError();
  using ReadFunction = int (*)(unsigned char*);
  using SendFunction = int (*)(const unsigned char*, int);
  using PeerSendFunction = int (*)(int, const unsigned char*);
  using PeerReceiveFunction = int (*)(unsigned char*, int*, int);
  using WaveFunction = int (*)(int);
  using NameFunction = int (*)(const char*, int);
  using IpFunction = int (*)(const unsigned char*);
  auto read = Export<ReadFunction>(module, "DoReadProcData");
  auto readWaiting = Export<ReadFunction>(module, "DoReadProcDataIMD");
  auto send = Export<SendFunction>(module, "API_SendPacket");
  auto peerSend = Export<PeerSendFunction>(module, "API_PTSendPkt");
  auto peerReceive = Export<PeerReceiveFunction>(module, "APT_PTRecvPkt");
  auto wave = Export<WaveFunction>(module, "WAVSendPkt");
  auto filter = Export<IntFunction>(module, "API_SetPktFilter");
  auto netbios = Export<NameFunction>(module, "API_NetBIOSWakeUP");
  auto ip = Export<IpFunction>(module, "API_IPWakeUP");
  for (void* function : {reinterpret_cast<void*>(read), reinterpret_cast<void*>(readWaiting),
                         reinterpret_cast<void*>(send), reinterpret_cast<void*>(peerSend),
                         reinterpret_cast<void*>(peerReceive), reinterpret_cast<void*>(wave),
                         reinterpret_cast<void*>(filter), reinterpret_cast<void*>(netbios),
                         reinterpret_cast<void*>(ip)}) {
    ASSERT_NE(function, nullptr) << "an export used here is missing";
  }
  unsigned char bytes[256];
  std::memset(bytes, kSentinelByte, sizeof bytes);
  EXPECT_EQ(read(bytes), 0);
  EXPECT_EQ(readWaiting(bytes), 0);
  for (unsigned char byte : bytes) ASSERT_EQ(byte, kSentinelByte);
  // The sentinel bytes serve as the frame. Their content does not matter, as the send fails for
  // want of a channel.
  EXPECT_EQ(send(bytes, 60), 0);
  const unsigned char peer[6] = {0x02, 0x4E, 0x4C, 0x50, 0x00, 0x01};
  EXPECT_EQ(peerSend(1, peer), 0);
  // A value chosen to be recognised: finding -7 again shows that a failed receive leaves the
  // caller's variable alone, where a 0 might have been stored by the call.
  int kind = -7;
  EXPECT_EQ(peerReceive(bytes, &kind, 0), 0);
  EXPECT_EQ(kind, -7);
  EXPECT_EQ(bytes[0], kSentinelByte);
  EXPECT_EQ(wave(1), 0);
  EXPECT_EQ(filter(), 0);
  EXPECT_EQ(netbios("abc", 3), 1) << "the NetBIOS wake-up always answers 1";
  EXPECT_EQ(ip(nullptr), 1) << "no address: nothing is started, and the answer is 1";
  ::FreeLibrary(module);
}

// Switching Green Ethernet off without a channel: every request fails and
// the switch still answers 1, as it always does. The status read and the
// switch-on, like the cable test, are left out: without a channel they show
// a modal message box (after ten seconds of selection attempts).
TEST(LanoricDllGreen, SwitchingOffWithoutAChannelAnswersOne) {
  HMODULE module = ::LoadLibraryW(DllPath().c_str());
  ASSERT_NE(module, nullptr) << "LoadLibraryW failed with error " << ::GetLastError();
  auto disableGreen = Export<IntFunction>(module, "DisableGreenFeature");
  ASSERT_NE(disableGreen, nullptr);
  // These three are only looked up, which checks that they are exported without setting off their
  // message boxes.
  ASSERT_NE(Export<IntFunction>(module, "GetGFStatus"), nullptr);
  ASSERT_NE(Export<IntFunction>(module, "EnableGreenFeature"), nullptr);
  ASSERT_NE(::GetProcAddress(module, "API_GetCableStatus"), nullptr);
  EXPECT_EQ(disableGreen(), 1);
  ::FreeLibrary(module);
}

// ------------------------------------------------- EEPROM and USB exports
// Without a channel: the presence check reads nothing that passes, and the
// USB operations refuse an adapter that was never selected as USB (the word
// requests are left out: their failed enable shows a modal message box).
TEST(LanoricDllEepromUsb, FailCleanlyWithoutAnAdapter) {
  HMODULE module = ::LoadLibraryW(DllPath().c_str());
  ASSERT_NE(module, nullptr) << "LoadLibraryW failed with error " << ::GetLastError();
  using InfoFunction = int (*)(void*);
  using RecordFunction = int (*)(const void*);
  using BcdFunction = int (*)(int*);
  auto check = Export<IntFunction>(module, "API_ChkEEPROMExit");
  auto fwinfo = Export<InfoFunction>(module, "API_Usb_QueryFwInfo");
  auto flash = Export<RecordFunction>(module, "API_Usb_UpdateFlash");
  auto enter = Export<IntFunction>(module, "API_Usb_EnterPGMode");
  auto leave = Export<IntFunction>(module, "API_Usb_LeavePGMode");
  auto bcd = Export<BcdFunction>(module, "API_ReadbcdDevice");
  // One assertion covers all the pointers, so a failure says that an export is missing but not
  // which one.
  ASSERT_TRUE(check && fwinfo && flash && enter && leave && bcd);
  EXPECT_EQ(check(), 0);
  std::vector<std::uint8_t> info(24, 0x5A);
  EXPECT_EQ(fwinfo(info.data()), 0);
  EXPECT_EQ(info, std::vector<std::uint8_t>(24, 0x5A));
  const std::vector<std::uint8_t> record(74, 0);
  EXPECT_EQ(flash(record.data()), 0);
  EXPECT_EQ(enter(), 0);
  EXPECT_EQ(leave(), 0);
  int value = -9;
  // The result and the output are separate: 0 means failure, and the value stays at -9. The null
  // pointer afterwards must give the same 0 without being written through.
  EXPECT_EQ(bcd(&value), 0);
  EXPECT_EQ(value, -9);
  EXPECT_EQ(bcd(nullptr), 0);
  ::FreeLibrary(module);
}

// --------------------------------------------------------------- self-tests
// Without a channel: every test fails, the interrupt test without its second
// of waiting, the RAM code check finds a chip that needs none, and a pattern
// longer than a request carries is refused before anything is tried (the
// length request and a failed read are left out: they show a modal message
// box).
TEST(LanoricDllSelfTests, FailCleanlyWithoutAnAdapter) {
  HMODULE module = ::LoadLibraryW(DllPath().c_str());
  ASSERT_NE(module, nullptr) << "LoadLibraryW failed with error " << ::GetLastError();
  using WriteFunction = int (*)(const void*, int);
  using ReadFunction = int (*)(void*, int);
  auto eepromTest = Export<IntFunction>(module, "API_EEPROMTest");
  auto registerTest = Export<IntFunction>(module, "API_MacRegisterTest");
  auto ramCode = Export<IntFunction>(module, "CheckHwRamCodeVer");
  auto clean = Export<IntFunction>(module, "CleanISRCounter");
  auto count = Export<IntFunction>(module, "GetISRCounter");
  auto swisr = Export<IntFunction>(module, "SWISRTest");
  auto write = Export<WriteFunction>(module, "WakeupPtnWrite");
  auto read = Export<ReadFunction>(module, "WakeupPtnRead");
  ASSERT_TRUE(eepromTest && registerTest && ramCode && clean && count && swisr && write && read);
  EXPECT_EQ(eepromTest(), 0);
  EXPECT_EQ(registerTest(), 0);
  EXPECT_EQ(ramCode(), 1);
  EXPECT_EQ(clean(), 0);
  // Failure is -1 and not 0, so it cannot be mistaken for a counter that was read and stood at
  // zero.
  EXPECT_EQ(count(), -1);
  const DWORD before = ::GetTickCount();
  EXPECT_EQ(swisr(), -1);
  // Half of the second that the interrupt test would otherwise wait, which separates an early
  // return from a full wait. The unsigned subtraction stays right even if the tick count wraps to
  // 0 between the two readings.
  EXPECT_LT(::GetTickCount() - before, 500u) << "no trigger and no wait without a cleared count";
  std::vector<std::uint8_t> pattern(600, 0x5A);
  // The two writes fail for different reasons: 8 bytes would fit a request but there is no
  // channel, while 517 is over the length limit. The vector holds 600, so even the longer request
  // stays inside the caller's memory.
  EXPECT_EQ(write(pattern.data(), 8), 0);
  EXPECT_EQ(write(pattern.data(), 517), 0);
  EXPECT_EQ(read(pattern.data(), 517), 0);
  EXPECT_EQ(pattern, std::vector<std::uint8_t>(600, 0x5A));
  // The loopback test: the driver's count cannot start, so nothing is sent
  // (the tests in PHY loopback wait for a link for seconds, and those that
  // set the receive filter show a message box: the driver tier runs them).
  auto loopback = Export<IntFunction>(module, "API_LoopbackTest");
  ASSERT_TRUE(loopback);
  EXPECT_EQ(loopback(), 0);
  ::FreeLibrary(module);
}

}  // namespace

// --------------------------------------------------------------- PHY access
// Without a channel every PHY request fails at once: results 0, the caller's
// value untouched, no OCP wait (its first read fails).
TEST_F(LanoricDll, PhyAccessFailsCleanlyWithoutAChannel) {
  using ReadUshort = unsigned short(__cdecl*)(int);
  using WriteUshort = int(__cdecl*)(int, int);
  using ReadPaged = int(__cdecl*)(int, int, unsigned short*);
  using WritePaged = int(__cdecl*)(int, int, int);
  using WriteOcp = void(__cdecl*)(unsigned, unsigned);
  // The calling convention is written out in these types because it decides who clears the stack
  // in a 32-bit build; a mismatch there would corrupt the stack on return.
  auto readUshort = Export<ReadUshort>(module_, "ReadPhyUshort");
  auto writeUshort = Export<WriteUshort>(module_, "WritePhyUshort");
  auto readPaged = Export<ReadPaged>(module_, "API_ReadPHY");
  auto writePaged = Export<WritePaged>(module_, "API_WritePHY");
  auto writeOcp = Export<WriteOcp>(module_, "WriteGphyOcp");
  auto diagStart = Export<IntFunction>(module_, "API_PHYDiagStart");
  auto diagEnd = Export<IntFunction>(module_, "API_PHYDiagEnd");
  ASSERT_TRUE(readUshort && writeUshort && readPaged && writePaged && writeOcp && diagStart && diagEnd);
  // The whole test rests on this: with an open channel the writes below would reach a real PHY.
  ASSERT_EQ(getProtocolHandle_(), reinterpret_cast<void*>(INVALID_HANDLE_VALUE));
  EXPECT_EQ(readUshort(1), 0);
  EXPECT_EQ(writeUshort(0, 0x8000), 0);
  unsigned short value = 0xCCCC;
  EXPECT_EQ(readPaged(0, 1, &value), 0);
  EXPECT_EQ(value, 0xCCCC);
  EXPECT_EQ(readPaged(0, 1, nullptr), 0);
  EXPECT_EQ(writePaged(0, 4, 0x01E1), 0);
  const DWORD before = ::GetTickCount();
  writeOcp(0xA5D0, 6);
  // The export returns nothing, so the elapsed time is all that can be checked. Waiting for the
  // OCP to become ready would show up here as a delay.
  EXPECT_LT(::GetTickCount() - before, 500u) << "a failed read ends the wait";
  EXPECT_EQ(diagStart(), 0);
  EXPECT_EQ(diagEnd(), 0);
}

// ---------------------------------- counters, link control and identity
// Without a channel and with nothing selected: every query fails at once and
// leaves the caller's bytes alone; the readers that need a selected adapter
// write nothing. (API_GetAdapterInfo is left out: the driver tier runs it
// against the kernel-mode model, its failed address read included.
// API_SetLinkSpeed is called with a speed it refuses before any wait.)
TEST_F(LanoricDll, AdapterInformationFailsCleanlyWithoutAChannel) {
  using BytesFunction = int(__cdecl*)(unsigned char*);
  using IntOut = int(__cdecl*)(int*);
  using UnsignedOut = int(__cdecl*)(unsigned*);
  using WordOut = int(__cdecl*)(std::uint16_t*);
  using WideOut = int(__cdecl*)(wchar_t*);
  using NarrowOut = int(__cdecl*)(char*);
  using SpeedIn = int(__cdecl*)(int);
  using ClassOf = unsigned char(__cdecl*)(unsigned);
  // Pairs an export with the size of the caller's buffer it is given. All of them share one
  // signature, which lets a single loop test them.
  struct ByteReader {
    const char* name;
    size_t bytes;
  };
  const ByteReader kByteReaders[] = {{"API_GetStatistics", 152}, {"API_GetDriverDescription", 50},
                                     {"API_KWGetAdapterInfo", 40}, {"API_GetSrcMac", 6},
                                     {"API_GetIPAddress", 4}};
  ASSERT_EQ(getProtocolHandle_(), reinterpret_cast<void*>(INVALID_HANDLE_VALUE));
  for (const ByteReader& reader : kByteReaders) {
    SCOPED_TRACE(reader.name);
    auto call = Export<BytesFunction>(module_, reader.name);
    ASSERT_NE(call, nullptr);
    // The 8 extra bytes lie past the size listed for the reader, so a write that runs over is
    // caught by the same loop as one inside it.
    std::vector<unsigned char> bytes(reader.bytes + 8, kSentinelByte);
    EXPECT_EQ(call(bytes.data()), 0);
    for (unsigned char byte : bytes) ASSERT_EQ(byte, kSentinelByte);
    EXPECT_EQ(call(nullptr), 0);
  }
  for (const char* name : {"API_GetHWStatus", "API_GetTXRetryCount", "IsLink", "API_GetDuplexMode"}) {
    SCOPED_TRACE(name);
    auto call = Export<IntOut>(module_, name);
    ASSERT_NE(call, nullptr);
    int value = -7;
    EXPECT_EQ(call(&value), 0);
    EXPECT_EQ(value, -7);
    EXPECT_EQ(call(nullptr), 0);
  }
  auto linkSpeed = Export<UnsignedOut>(module_, "API_GetLinkSpeed");
  auto capability = Export<IntOut>(module_, "API_GetLinkCapability");
  auto deviceId = Export<WordOut>(module_, "API_GetDID");
  auto isLink = Export<IntFunction>(module_, "API_IsLink");
  auto mdix = Export<IntFunction>(module_, "API_IsMDIX");
  auto setSpeed = Export<SpeedIn>(module_, "API_SetLinkSpeed");
  auto gigabitClass = Export<ClassOf>(module_, "API_ChkPcieAndGiga");
  ASSERT_TRUE(linkSpeed && capability && deviceId && isLink && mdix && setSpeed && gigabitClass);
  unsigned speed = 77;
  EXPECT_EQ(linkSpeed(&speed), 0);
  EXPECT_EQ(speed, 77u);
  int advertised = -7;
  EXPECT_EQ(capability(&advertised), 0);
  // The exception among these queries: the output is cleared before the request is made, so -7
  // becomes 0 although the call fails. A caller cannot count on its old value surviving.
  EXPECT_EQ(advertised, 0) << "the capability starts from 0";
  std::uint16_t id = 0x5555;
  EXPECT_EQ(deviceId(&id), 0);
  EXPECT_EQ(id, 0x5555);
  // This export returns the link state itself, so 0 covers both a link that is down and a query
  // that failed.
  EXPECT_EQ(isLink(), 0) << "a failed query counts as disconnected";
  EXPECT_EQ(mdix(), 0);
  EXPECT_EQ(setSpeed(2500), 0);
  // The classes do not follow the order of the inputs: 6 gives 1, 63 gives 2, but 62 gives 3. Both
  // 0 and 65 give 0, the answer for a type outside the known ones.
  EXPECT_EQ(gigabitClass(0), 0);
  EXPECT_EQ(gigabitClass(6), 1);
  EXPECT_EQ(gigabitClass(63), 2);
  EXPECT_EQ(gigabitClass(62), 3);
  EXPECT_EQ(gigabitClass(65), 0);
  // Nothing is selected: the readers of the current adapter's names write
  // nothing.
  for (const char* name : {"API_GetGuid", "API_GetConnName_W"}) {
    SCOPED_TRACE(name);
    auto call = Export<WideOut>(module_, name);
    ASSERT_NE(call, nullptr);
    // Room for 300 characters filled with a recognisable pattern. Checking the first one is enough
    // to catch a reader that stores even an empty string, as its terminator would land there.
    std::vector<wchar_t> text(300, L'\x5A5A');
    EXPECT_EQ(call(text.data()), 0);
    EXPECT_EQ(text[0], L'\x5A5A');
  }
  for (const char* name : {"API_GetConnName_A", "API_GetPnpInstanceID_A"}) {
    SCOPED_TRACE(name);
    auto call = Export<NarrowOut>(module_, name);
    ASSERT_NE(call, nullptr);
    std::vector<char> text(60, 'Z');
    EXPECT_EQ(call(text.data()), 0);
    EXPECT_EQ(text[0], 'Z');
  }
  // The restart request fails; the settling wait follows it on Vista and
  // later all the same.
  auto restart = Export<IntFunction>(module_, "API_NWAYReStart");
  ASSERT_NE(restart, nullptr);
  const DWORD before = ::GetTickCount();
  EXPECT_EQ(restart(), 0);
  // A lower bound, unlike the other timing checks: a restart that skipped the wait after its
  // failed request would return at once and be caught here. Run on a system older than Vista,
  // where there is no such wait, the check would not hold.
  EXPECT_GE(::GetTickCount() - before, 1400u);
}
