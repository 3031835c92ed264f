// The rest of the system services of the simulated machine: the IP helper,
// version facts, message boxes, time, file locations (Windows paths, see
// sim/windows_paths.h) and code pages.
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/host_internal.h"
#include "sim/text.h"
#include "sim/version_resource.h"
#include "sim/windows_paths.h"

namespace sim {
namespace {

constexpr os::DWORD kOsVersionInfoBytes = sizeof(os::OSVERSIONINFOW);
// Size of the longer structure that GetVersionExW also accepts; its additional fields are written
// by byte offset behind the shorter one.
constexpr os::DWORD kOsVersionInfoExBytes = 284;
constexpr os::DWORD kPlatformWin32Nt = 2;
constexpr uint16_t kProductWorkstation = 1;
constexpr uint16_t kProductServer = 3;
constexpr char16_t kKernel32Relative[] = u"\\system32\\kernel32.dll";
// Adapters are numbered upwards from here in list order: the first gets 11, the second 12.
constexpr uint32_t kFirstInterfaceIndex = 11;

// Lets a failing path set the last error and return in one statement. Callers name Result
// explicitly, so that a plain 0 takes the return type of the function.
template <typename Result>
Result Fail(uint32_t error, Result failure) {
  SetError(error);
  return failure;
}

// ---------------------------------------------------------------- IP helper

void CopyText(char* slot, size_t slotBytes, const std::string& text) {
  // One byte is kept for the terminator, so a longer text is cut: a slot of 16 bytes takes 15
  // characters. The slot must have at least one byte.
  size_t count = std::min(text.size(), slotBytes - 1);
  std::memcpy(slot, text.data(), count);
  slot[count] = '\0';
}

void FillAddress(os::IP_ADDR_STRING* address, const std::string& ip, const std::string& mask) {
  *address = os::IP_ADDR_STRING{};
  CopyText(address->IpAddress, sizeof address->IpAddress, ip);
  CopyText(address->IpMask, sizeof address->IpMask, mask);
}

// -------------------------------------------------------- version resources

bool IsKernel32(const OsFacts& os, std::u16string_view fileName) {
  // Either spelling is accepted: the path below the machine's own Windows directory, or the fixed
  // one on drive C, even when the machine keeps Windows elsewhere.
  return NamesEqual(fileName, os.windowsDirectory + kKernel32Relative) ||
         NamesEqual(fileName, u"C:\\windows\\system32\\kernel32.dll");
}

// Only the version, language and code page vary with the machine. A further fact used here must
// also join the comparison in Kernel32Resource, or a stale block would be returned.
std::vector<uint8_t> BuildKernel32Resource(const OsFacts& os) {
  VersionResourceFacts facts;
  facts.fileVersion = os.kernel32FileVersion;
  facts.language = os.kernel32Language;
  facts.codePage = os.kernel32CodePage;
  facts.strings = {{u"CompanyName", u"Microsoft Corporation"},
                   {u"FileDescription", u"Windows NT BASE API Client DLL"},
                   {u"InternalName", u"kernel32"},
                   {u"OriginalFilename", u"kernel32"},
                   {u"ProductName", u"Microsoft\u00AE Windows\u00AE Operating System"}};
  return BuildVersionResource(facts);
}

// The block depends only on these facts; every channel open reads it, so it
// is built once per set of facts.
std::vector<uint8_t> Kernel32Resource(const OsFacts& os) {
  struct Cached {
    std::u16string fileVersion;
    uint16_t language = 0;
    uint16_t codePage = 0;
    std::vector<uint8_t> block;
  };
  // One cache slot serves the whole process, so the lock covers the comparison, the rebuild and
  // the copy that is returned. Machines with differing facts that take turns rebuild the block
  // each time.
  static std::mutex mutex;
  static Cached cached;
  std::lock_guard<std::mutex> lock(mutex);
  // An empty block means that nothing has been built yet; without that test, facts equal to the
  // initial values would return an empty resource.
  if (cached.block.empty() || cached.fileVersion != os.kernel32FileVersion || cached.language != os.kernel32Language ||
      cached.codePage != os.kernel32CodePage) {
    // Built before the facts are stored: if building throws, the old block still stands beside the
    // facts it was built from.
    cached.block = BuildKernel32Resource(os);
    cached.fileVersion = os.kernel32FileVersion;
    cached.language = os.kernel32Language;
    cached.codePage = os.kernel32CodePage;
  }
  return cached.block;
}

// The resource of a file, or the error the version functions fail with.
uint32_t ResourceOf(std::u16string_view fileName, std::vector<uint8_t>* block) {
  // An unknown file is reported before a missing resource, and the output block is written only on
  // success, where the result is 0.
  const OsFacts& os = CurrentMachine().Os();
  if (!IsKernel32(os, fileName)) return os::ERROR_FILE_NOT_FOUND;
  if (!os.kernel32HasVersionResource) return kErrorResourceTypeNotFound;
  *block = Kernel32Resource(os);
  return 0;
}

// GetVersionExW takes the service pack number from the last character, so a text that is not empty
// must end in a single digit. It must also leave room for a terminator in szCSDVersion.
const char16_t* ServicePackOf(const OsFacts& os) {
  if (os.versionMajor == 5 && os.versionMinor == 1) return u"Service Pack 3";
  if (os.versionMajor == 5 && os.versionMinor == 2) return u"Service Pack 2";
  if (os.versionMajor == 6 && os.versionMinor == 0) return u"Service Pack 2";
  if (os.versionMajor == 6 && os.versionMinor == 1) return u"Service Pack 1";
  return u"";
}

// -------------------------------------------------------------------- time

// The local time of the machine when its clock starts: Monday 15 January
// 2024, 09:00:00.000.
constexpr int64_t kEpochDays = 19737;  // days from 1970-01-01
constexpr int64_t kEpochMsOfDay = 9 * 3600 * 1000;
constexpr int64_t kMsPerDay = 86'400'000;

// Days since 1970-01-01 to year/month/day (proleptic Gregorian calendar).
void CivilFromDays(int64_t days, int* year, unsigned* month, unsigned* day) {
  // Moves day 0 to 1 March of year 0. With years that begin in March, the leap day comes last and
  // does not shift the months before it. For 19737 the sum is 739205.
  days += 719468;
  // An era is 400 years, or 146097 days. Division truncates towards zero, so negative days are
  // shifted first to round down: -1 gives era -1, not 0. For 739205 the era is 5, with 8720 as the
  // day in it.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
  // Takes out the leap days passed so far before dividing by 365: for day 8720 this is (8720 - 5)
  // / 365 = 23. The day of the year is then 8720 - (8395 + 5) = 320, counted from 1 March.
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Month 0 is March, and five months in a row from there have 153 days. Day 320 gives month index
  // 10, which is January; the day is 320 - 306 + 1 = 15. January and February belong to the next
  // calendar year, so 23 + 2000 + 1 makes 2024.
  const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
  *day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  *month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  *year = static_cast<int>(yearOfEra + era * 400 + (*month <= 2 ? 1 : 0));
}

// --------------------------------------------------------------- locations

// The size protocol of GetWindowsDirectory and GetCurrentDirectory: the
// length without terminator when it fits, else the size needed with it.
os::DWORD CopyPath(std::u16string_view path, os::WCHAR* buffer, os::DWORD size) {
  // The caller tells the cases apart by comparing the result with its size. A path of 10
  // characters returns 10 when size is 11, but 11 when size is 10. A short or null buffer is left
  // untouched and no error is set.
  if (buffer == nullptr || size < path.size() + 1) return static_cast<os::DWORD>(path.size() + 1);
  std::copy(path.begin(), path.end(), buffer);
  buffer[path.size()] = 0;
  return static_cast<os::DWORD>(path.size());
}

// Counts the terminator, so a path has at most 259 characters.
constexpr size_t kMaxPath = 260;
constexpr uint32_t kErrorFilenameExcedRange = 206;

// ------------------------------------------------------------- code pages

constexpr os::UINT kCodePageOem = 1;
constexpr os::UINT kCodePageThreadAnsi = 3;
constexpr os::UINT kCodePageWindows1252 = 1252;
constexpr os::UINT kCodePageLatin1 = 28591;
constexpr os::UINT kCodePageUtf8 = 65001;
constexpr os::DWORD kMbErrInvalidChars = 0x8;
constexpr uint32_t kErrorInvalidFlags = 1004;

// Unknown makes both conversion functions fail with ERROR_INVALID_PARAMETER.
enum class Encoding { Latin1, Utf8, Unknown };

// Five code pages share one single-byte conversion, so 1252 and 28591 give identical results here.
Encoding EncodingOf(os::UINT codePage) {
  switch (codePage) {
    case os::CP_ACP:
    case kCodePageOem:
    case kCodePageThreadAnsi:
    case kCodePageWindows1252:
    case kCodePageLatin1:
      return Encoding::Latin1;
    case kCodePageUtf8:
      return Encoding::Utf8;
    default:
      return Encoding::Unknown;
  }
}

}  // namespace
}  // namespace sim

namespace os {

using sim::Machine;

// ----------------------------------------------------------------- IP helper

DWORD GetAdaptersInfo(IP_ADAPTER_INFO* adapterInfo, ULONG* size) {
  // Errors are returned directly and the last error is not set, unlike in the functions that use
  // Fail.
  if (auto error = sim::InjectedFault("GetAdaptersInfo")) return *error;
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  const std::vector<sim::IpAdapterFact>& facts = sim::CurrentMachine().IpAdapters();
  // Comes before the size check, so a machine without adapters never asks the caller for a buffer.
  if (facts.empty()) return os::ERROR_NO_DATA;
  // Callers usually call twice: first with a null or short buffer to learn the size, then with one
  // that is large enough. On the first call only *size is written.
  const ULONG needed = static_cast<ULONG>(facts.size() * sizeof(IP_ADAPTER_INFO));
  if (adapterInfo == nullptr || *size < needed) {
    *size = needed;
    return ERROR_BUFFER_OVERFLOW;
  }
  for (size_t i = 0; i < facts.size(); ++i) {
    const sim::IpAdapterFact& fact = facts[i];
    IP_ADAPTER_INFO& record = adapterInfo[i];
    // The caller's memory may hold anything, so fields that are not set below read as zero.
    std::memset(&record, 0, sizeof record);
    // The records lie side by side but are also linked, and the last link is null. The links point
    // into the caller's buffer, so they hold only while it stays where it is.
    record.Next = i + 1 < facts.size() ? &adapterInfo[i + 1] : nullptr;
    record.Index = sim::kFirstInterfaceIndex + static_cast<DWORD>(i);
    record.ComboIndex = record.Index;
    sim::CopyText(record.AdapterName, sizeof record.AdapterName, fact.adapterName);
    sim::CopyText(record.Description, sizeof record.Description, fact.description);
    record.AddressLength = static_cast<UINT>(fact.mac.size());
    std::copy(fact.mac.begin(), fact.mac.end(), record.Address);
    record.Type = fact.type;
    record.DhcpEnabled = 0;
    record.CurrentIpAddress = nullptr;
    sim::FillAddress(&record.IpAddressList, fact.ipAddress, fact.ipMask);
    // The gateway and DHCP texts are the same for each adapter; only the address and mask come
    // from the facts.
    sim::FillAddress(&record.GatewayList, "0.0.0.0", "");
    sim::FillAddress(&record.DhcpServer, "", "");
  }
  return ERROR_SUCCESS;
}

// -------------------------------------------------------- OS version facts

BOOL GetVersionExW(OSVERSIONINFOW* versionInformation) {
  if (auto error = sim::InjectedFault("GetVersionExW")) return sim::Fail<BOOL>(*error, 0);
  if (versionInformation == nullptr) return sim::Fail<BOOL>(ERROR_INVALID_PARAMETER, 0);
  // An input: the caller must set this field before the call, and its value decides how much is
  // written.
  const DWORD size = versionInformation->dwOSVersionInfoSize;
  if (size != sim::kOsVersionInfoBytes && size != sim::kOsVersionInfoExBytes) {
    return sim::Fail<BOOL>(ERROR_INSUFFICIENT_BUFFER, 0);
  }
  const sim::OsFacts& facts = sim::CurrentMachine().Os();
  // Tested after the size, so a wrong size reports ERROR_INSUFFICIENT_BUFFER even on a machine
  // where this call is set to fail.
  if (facts.getVersionExFails) return sim::Fail<BOOL>(ERROR_NOT_SUPPORTED, 0);
  versionInformation->dwMajorVersion = facts.versionMajor;
  versionInformation->dwMinorVersion = facts.versionMinor;
  versionInformation->dwBuildNumber = facts.buildNumber;
  versionInformation->dwPlatformId = sim::kPlatformWin32Nt;
  // The copy below brings no terminator; the zeros written here end the text and remove what the
  // caller had in the field.
  std::fill(std::begin(versionInformation->szCSDVersion), std::end(versionInformation->szCSDVersion), 0);
  std::u16string_view servicePack = sim::ServicePackOf(facts);
  std::copy(servicePack.begin(), servicePack.end(), versionInformation->szCSDVersion);
  if (size == sim::kOsVersionInfoExBytes) {
    // wServicePackMajor, wServicePackMinor, wSuiteMask, wProductType, wReserved.
    const WORD servicePackMajor = servicePack.empty() ? 0 : static_cast<WORD>(servicePack.back() - u'0');
    // Version 5.2 is reported as a server, every other version as a workstation.
    const BYTE productType =
        facts.versionMajor == 5 && facts.versionMinor == 2 ? sim::kProductServer : sim::kProductWorkstation;
    BYTE extra[sim::kOsVersionInfoExBytes - sim::kOsVersionInfoBytes] = {};
    std::memcpy(extra, &servicePackMajor, sizeof servicePackMajor);
    // Three two-byte words come first, so the product type is byte 6. The minor service pack, the
    // suite mask and the reserved byte stay zero.
    extra[6] = productType;
    // Writes past the end of the declared structure, which is allowed only because the caller's
    // size promised the longer one.
    std::memcpy(reinterpret_cast<BYTE*>(versionInformation) + sim::kOsVersionInfoBytes, extra, sizeof extra);
  }
  return 1;
}

DWORD GetFileVersionInfoSizeW(const WCHAR* fileName, DWORD* handle) {
  if (auto error = sim::InjectedFault("GetFileVersionInfoSizeW")) return sim::Fail<DWORD>(*error, 0);
  // Done before the lookup, so the handle is also zero when the file is not found.
  if (handle != nullptr) *handle = 0;
  // The whole block is built just to measure it. GetFileVersionInfoW takes its block from the same
  // place, so a buffer of this size receives all of it while the facts stay the same.
  std::vector<uint8_t> block;
  if (uint32_t error = sim::ResourceOf(sim::ViewOf(fileName), &block)) return sim::Fail<DWORD>(error, 0);
  return static_cast<DWORD>(block.size());
}

BOOL GetFileVersionInfoW(const WCHAR* fileName, DWORD handle, DWORD length, void* data) {
  (void)handle;
  if (auto error = sim::InjectedFault("GetFileVersionInfoW")) return sim::Fail<BOOL>(*error, 0);
  if (data == nullptr) return sim::Fail<BOOL>(ERROR_INVALID_PARAMETER, 0);
  std::vector<uint8_t> block;
  if (uint32_t error = sim::ResourceOf(sim::ViewOf(fileName), &block)) return sim::Fail<BOOL>(error, 0);
  constexpr DWORD kLengthFieldBytes = 2;
  // The length field at the start may have to be rewritten below, so its two bytes must fit.
  if (length < kLengthFieldBytes) return sim::Fail<BOOL>(ERROR_INSUFFICIENT_BUFFER, 0);
  // A short buffer receives the beginning of the block, whose root length
  // then says how much of it is there.
  const DWORD copied = std::min<DWORD>(length, static_cast<DWORD>(block.size()));
  std::memcpy(data, block.data(), copied);
  if (copied < block.size()) {
    // The low byte goes first: 300 bytes copied are stored as 0x2C, 0x01.
    static_cast<BYTE*>(data)[0] = static_cast<BYTE>(copied);
    static_cast<BYTE*>(data)[1] = static_cast<BYTE>(copied >> 8);
  }
  return 1;
}

BOOL VerQueryValueW(const void* block, const WCHAR* subBlock, void** buffer, UINT* length) {
  if (auto error = sim::InjectedFault("VerQueryValueW")) return sim::Fail<BOOL>(*error, 0);
  if (block == nullptr || subBlock == nullptr || buffer == nullptr || length == nullptr) return 0;
  size_t offset = 0;
  uint32_t valueLength = 0;
  const BYTE* bytes = static_cast<const BYTE*>(block);
  // On success the result points into the caller's own block. Nothing is allocated, and the
  // pointer is good only as long as that block. When the value is not found, both outputs are left
  // alone.
  if (!sim::FindVersionValue(bytes, sim::ViewOf(subBlock), &offset, &valueLength)) return 0;
  *buffer = const_cast<BYTE*>(bytes + offset);
  *length = valueLength;
  return 1;
}

// --------------------------------------------------------- user interaction

int MessageBoxW(HWND owner, const WCHAR* text, const WCHAR* caption, UINT type) {
  (void)owner;
  if (auto error = sim::InjectedFault("MessageBoxW")) return sim::Fail<int>(*error, 0);
  Machine& machine = sim::CurrentMachine();
  // The texts are copied into the record, so it does not depend on the caller's strings after the
  // call returns.
  sim::MessageBoxRecord record{std::u16string(sim::ViewOf(text)), std::u16string(sim::ViewOf(caption)), type};
  sim::TraceEvent event;
  event.kind = "message_box";
  event.code = type;
  event.result = IDOK;
  // Must be read before the record is moved into the list below.
  event.text = sim::Utf16ToUtf8(record.text);
  event.timeMs = machine.Clock().NowMs();
  machine.MessageBoxes().push_back(std::move(record));
  machine.Trace().Record(std::move(event));
  return IDOK;
}

// ------------------------------------------------------------ time and waits
// These cannot fail, so the fault plan has nothing to say about them.

void Sleep(DWORD milliseconds) {
  Machine& machine = sim::CurrentMachine();
  sim::TraceEvent event;
  event.kind = "sleep";
  event.code = milliseconds;
  event.result = 1;
  // Taken before the clock advances, so the event carries the time at which the sleep began.
  event.timeMs = machine.Clock().NowMs();
  machine.Trace().Record(std::move(event));
  machine.Clock().Advance(milliseconds);
}

DWORD GetTickCount() { return static_cast<DWORD>(sim::kBootTickMs + sim::CurrentMachine().Clock().NowMs()); }

void GetLocalTime(SYSTEMTIME* time) {
  if (time == nullptr) return;
  // Counting from midnight of the first day makes the quotient the number of midnights passed.
  // After 15 hours on the clock, 32,400,000 + 54,000,000 is exactly one day, which gives 16
  // January, 00:00.
  const int64_t totalMs = sim::kEpochMsOfDay + static_cast<int64_t>(sim::CurrentMachine().Clock().NowMs());
  const int64_t days = sim::kEpochDays + totalMs / sim::kMsPerDay;
  int64_t msOfDay = totalMs % sim::kMsPerDay;
  int year = 0;
  unsigned month = 0, day = 0;
  sim::CivilFromDays(days, &year, &month, &day);
  time->wYear = static_cast<WORD>(year);
  time->wMonth = static_cast<WORD>(month);
  time->wDay = static_cast<WORD>(day);
  // Sunday is 0, so Thursday is 4. For the first day, (19737 + 4) % 7 is 1, a Monday.
  time->wDayOfWeek = static_cast<WORD>((days + 4) % 7);  // 1970-01-01 was a Thursday
  // Each division takes one unit and the remainder is passed on to the next smaller one, so the
  // order from hours to milliseconds matters.
  time->wHour = static_cast<WORD>(msOfDay / 3'600'000);
  msOfDay %= 3'600'000;
  time->wMinute = static_cast<WORD>(msOfDay / 60'000);
  msOfDay %= 60'000;
  time->wSecond = static_cast<WORD>(msOfDay / 1000);
  time->wMilliseconds = static_cast<WORD>(msOfDay % 1000);
}

// ------------------------------------------------ module and file locations

DWORD GetModuleFileNameW(HMODULE module, WCHAR* fileName, DWORD size) {
  if (auto error = sim::InjectedFault("GetModuleFileNameW")) return sim::Fail<DWORD>(*error, 0);
  // Only the program's own module is known here.
  if (module != nullptr) return sim::Fail<DWORD>(sim::kErrorModNotFound, 0);
  if (fileName == nullptr || size == 0) return sim::Fail<DWORD>(ERROR_INSUFFICIENT_BUFFER, 0);
  const std::u16string path = sim::ProgramWindowsPath();
  // A path of 10 characters needs a size of 11. With a size of 10 the caller gets 9 characters and
  // a terminator.
  if (path.size() + 1 > size) {
    // Cut to the buffer, terminator included.
    std::copy_n(path.begin(), size - 1, fileName);
    fileName[size - 1] = 0;
    // Returns the size instead of 0, so a caller sees a cut path by a result equal to its size; a
    // path that fits returns less.
    return sim::Fail<DWORD>(ERROR_INSUFFICIENT_BUFFER, size);
  }
  std::copy(path.begin(), path.end(), fileName);
  fileName[path.size()] = 0;
  return static_cast<DWORD>(path.size());
}

DWORD GetCurrentDirectoryW(DWORD size, WCHAR* buffer) {
  if (auto error = sim::InjectedFault("GetCurrentDirectoryW")) return sim::Fail<DWORD>(*error, 0);
  const std::u16string directory = sim::CurrentWindowsDirectory();
  // An empty directory means that no current path is available; CopyPath would report it as a
  // success of length 0.
  if (directory.empty()) return sim::Fail<DWORD>(ERROR_PATH_NOT_FOUND, 0);
  return sim::CopyPath(directory, buffer, size);
}

BOOL SetCurrentDirectoryW(const WCHAR* pathName) {
  Machine& machine = sim::CurrentMachine();
  const std::u16string requested(sim::ViewOf(pathName));
  // Each way out of this function goes through here, injected faults included, so each call leaves
  // one trace event with its outcome. The last error is changed only on failure.
  auto finish = [&](uint32_t error) -> BOOL {
    sim::TraceEvent event;
    event.kind = "current_directory";
    event.text = sim::Utf16ToUtf8(requested);
    event.result = error == 0 ? 1 : 0;
    event.lastError = error;
    event.timeMs = machine.Clock().NowMs();
    machine.Trace().Record(std::move(event));
    if (error != 0) sim::SetError(error);
    return error == 0 ? 1 : 0;
  };
  if (auto error = sim::InjectedFault("SetCurrentDirectoryW")) return finish(*error);
  if (requested.empty()) return finish(ERROR_INVALID_NAME);
  // A relative name is resolved against the current directory first, so the length limit and the
  // directory check below see the full path.
  const std::u16string absolute = sim::AbsoluteWindowsPath(requested, sim::CurrentWindowsDirectory());
  if (absolute.empty()) return finish(ERROR_PATH_NOT_FOUND);
  // The current directory is kept with a final backslash and must fit
  // MAX_PATH with it and the terminator.
  if (absolute.size() + (absolute.back() == u'\\' ? 0 : 1) + 1 > sim::kMaxPath) {
    // A path of 258 characters without a final backslash just fits, as 258 + 1 + 1 is 260; one of
    // 259 fits only if it already ends in a backslash.
    return finish(sim::kErrorFilenameExcedRange);
  }
  // Zero means that the path can be entered; any other value is handed on as the error.
  if (uint32_t error = sim::DirectoryError(sim::KindOfPath(machine, absolute))) return finish(error);
  const std::optional<std::string> real = sim::RealPathOfWindows(absolute);
  if (!real || chdir(real->c_str()) != 0) {
    switch (errno) {
      case EACCES:
        return finish(ERROR_ACCESS_DENIED);
      case ENOENT:
        return finish(ERROR_FILE_NOT_FOUND);
      case ENOTDIR:
        return finish(ERROR_DIRECTORY);
      default:
        return finish(ERROR_PATH_NOT_FOUND);
    }
  }
  // Remembered only after chdir has succeeded, so a failed call leaves the former Windows path in
  // place. chdir acts on the whole process, not just on this machine.
  sim::RememberCurrentDirectory(absolute);
  return finish(0);
}

UINT GetWindowsDirectoryW(WCHAR* buffer, UINT size) {
  if (auto error = sim::InjectedFault("GetWindowsDirectoryW")) return sim::Fail<UINT>(*error, 0);
  // A buffer that is too short is not an error here: the needed size is returned and the last
  // error stays as it was.
  return sim::CopyPath(sim::WindowsDirectoryOf(sim::CurrentMachine()), buffer, size);
}

UINT GetSystemDirectoryW(WCHAR* buffer, UINT size) {
  if (auto error = sim::InjectedFault("GetSystemDirectoryW")) return sim::Fail<UINT>(*error, 0);
  return sim::CopyPath(sim::SystemDirectoryOf(sim::CurrentMachine()), buffer, size);
}

// -------------------------------------------------- code page conversions

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* multiByte, int multiByteLength, WCHAR* wide,
                        int wideChars) {
  if (auto error = sim::InjectedFault("MultiByteToWideChar")) return sim::Fail<int>(*error, 0);
  // An empty input is an error, not an empty result. A null output is accepted only together with
  // a size of 0, which asks for the length.
  if (multiByte == nullptr || multiByteLength == 0 || multiByteLength < -1 || wideChars < 0 ||
      (wide == nullptr && wideChars != 0)) {
    return sim::Fail<int>(ERROR_INVALID_PARAMETER, 0);
  }
  const sim::Encoding encoding = sim::EncodingOf(codePage);
  if (encoding == sim::Encoding::Unknown) return sim::Fail<int>(ERROR_INVALID_PARAMETER, 0);
  // Flags are checked for UTF-8 only; the single-byte code pages ignore them.
  if (encoding == sim::Encoding::Utf8 && (flags & ~sim::kMbErrInvalidChars) != 0) {
    return sim::Fail<int>(sim::kErrorInvalidFlags, 0);
  }
  // A length of -1 converts the terminator too.
  const size_t length = multiByteLength == -1 ? std::strlen(multiByte) + 1 : static_cast<size_t>(multiByteLength);
  const std::string_view input(multiByte, length);
  std::u16string converted;
  if (encoding == sim::Encoding::Utf8) {
    converted = sim::Utf8ToUtf16(input);
    // Malformed input is found by converting back: bytes that do not survive the round trip make
    // the result differ from the input. Without the flag, whatever the converter produced is
    // returned.
    if ((flags & sim::kMbErrInvalidChars) && sim::Utf16ToUtf8(converted) != input) {
      return sim::Fail<int>(sim::kErrorNoUnicodeTranslation, 0);
    }
  } else {
    converted = sim::AnsiToUtf16(input);
  }
  // The size query does the full conversion first, so it reports the same errors for bad input as
  // the real call.
  if (wideChars == 0) return static_cast<int>(converted.size());
  // Nothing is written when the result does not fit, so there is no partial output.
  if (converted.size() > static_cast<size_t>(wideChars)) return sim::Fail<int>(ERROR_INSUFFICIENT_BUFFER, 0);
  std::copy(converted.begin(), converted.end(), wide);
  return static_cast<int>(converted.size());
}

int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* wide, int wideChars, char* multiByte,
                        int multiByteLength, const char* defaultChar, BOOL* usedDefaultChar) {
  (void)flags;
  if (auto error = sim::InjectedFault("WideCharToMultiByte")) return sim::Fail<int>(*error, 0);
  // The same rules as in MultiByteToWideChar: input must not be empty, and a null output needs a
  // size of 0.
  if (wide == nullptr || wideChars == 0 || wideChars < -1 || multiByteLength < 0 ||
      (multiByte == nullptr && multiByteLength != 0)) {
    return sim::Fail<int>(ERROR_INVALID_PARAMETER, 0);
  }
  const sim::Encoding encoding = sim::EncodingOf(codePage);
  if (encoding == sim::Encoding::Unknown) return sim::Fail<int>(ERROR_INVALID_PARAMETER, 0);
  // UTF-8 has no default character.
  if (encoding == sim::Encoding::Utf8 && (defaultChar != nullptr || usedDefaultChar != nullptr)) {
    return sim::Fail<int>(ERROR_INVALID_PARAMETER, 0);
  }
  // Lengths count 16-bit units, not characters, and -1 takes the terminator along, so the output
  // is then terminated too.
  const size_t length = wideChars == -1 ? sim::UnitLength(wide) + 1 : static_cast<size_t>(wideChars);
  const std::u16string_view input(wide, length);
  std::string converted;
  bool usedDefault = false;
  if (encoding == sim::Encoding::Utf8) {
    converted = sim::Utf16ToUtf8(input);
  } else {
    // The caller's replacement character wins over the built-in one, and the converter notes in
    // usedDefault whether it had to replace anything.
    converted = sim::Utf16ToAnsi(input, defaultChar != nullptr ? *defaultChar : sim::kAnsiDefaultChar, &usedDefault);
  }
  if (multiByteLength == 0) {
    // The size query also reports replacements, so a caller can learn of a lossy conversion before
    // it provides a buffer.
    if (usedDefaultChar != nullptr) *usedDefaultChar = usedDefault ? 1 : 0;
    return static_cast<int>(converted.size());
  }
  // On this failure neither the output nor *usedDefaultChar is written.
  if (converted.size() > static_cast<size_t>(multiByteLength)) return sim::Fail<int>(ERROR_INSUFFICIENT_BUFFER, 0);
  std::copy(converted.begin(), converted.end(), multiByte);
  if (usedDefaultChar != nullptr) *usedDefaultChar = usedDefault ? 1 : 0;
  return static_cast<int>(converted.size());
}

}  // namespace os
