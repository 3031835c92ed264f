// The thin layer between the library and the system below it.
//
// Every service the library takes from the system is declared here, with the
// name and the semantics of the Win32 call it stands for: the same return
// conventions, the same error numbers through a per-thread last error, the
// same buffer-size rules. Types are our own and portable (UTF-16 strings,
// opaque handles, records with the Windows x64 layout where a caller's bytes
// depend on it).
//
// The backend is chosen at link time: src/platform/win32/ forwards to Windows,
// sim/ implements the same declarations on the simulated machine. Nothing in
// the library includes a system header for these services.
#pragma once

#include <cstddef>
#include <cstdint>

namespace os {

// ---------------------------------------------------------------- base types
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using BOOL = std::int32_t;
using LSTATUS = std::int32_t;
using HRESULT = std::int32_t;
using ULONG_PTR = std::uintptr_t;
using WCHAR = char16_t;

// Opaque handles: distinct incomplete types so that a key cannot be passed
// where a device handle is expected.
using HANDLE = struct OpaqueHandle*;
using HKEY = struct OpaqueKey*;
using SC_HANDLE = struct OpaqueService*;
using HDEVINFO = struct OpaqueDevInfo*;
using HWND = struct OpaqueWindow*;
using HMODULE = struct OpaqueModule*;
using HCRYPTPROV = ULONG_PTR;
using HCRYPTHASH = ULONG_PTR;
using SOCKET = ULONG_PTR;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~ULONG_PTR{0});
inline HDEVINFO const INVALID_DEVINFO_VALUE = reinterpret_cast<HDEVINFO>(~ULONG_PTR{0});
// The predefined root key, with the sign-extended value Windows gives it.
inline HKEY const HKEY_LOCAL_MACHINE =
    reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<std::intptr_t>(std::int32_t(0x80000002u))));
inline constexpr SOCKET INVALID_SOCKET = ~SOCKET{0};

// A GUID with the Windows layout (16 bytes, little-endian first three fields).
struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct SYSTEMTIME {
  WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};

// ------------------------------------------------------------- error numbers
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD NO_ERROR = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_DATA = 13;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_HANDLE_EOF = 38;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_NO_DATA = 232;
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
inline constexpr DWORD ERROR_OPERATION_ABORTED = 995;
inline constexpr DWORD ERROR_IO_INCOMPLETE = 996;
inline constexpr DWORD ERROR_IO_PENDING = 997;
inline constexpr DWORD ERROR_KEY_DELETED = 1018;
inline constexpr DWORD ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
inline constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr DWORD ERROR_SERVICE_DISABLED = 1058;
inline constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr DWORD ERROR_SERVICE_EXISTS = 1073;
inline constexpr DWORD ERROR_CANCELLED = 1223;
inline constexpr DWORD ERROR_NOT_FOUND = 1168;
inline constexpr DWORD WSAEINVAL = 10022;
inline constexpr DWORD WSAVERNOTSUPPORTED = 10092;
inline constexpr DWORD WSASYSNOTREADY = 10091;

// --------------------------------------------------------------- last error
DWORD GetLastError();
void SetLastError(DWORD error);

// ----------------------------------------------------------------- device I/O
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;

inline constexpr DWORD DDD_RAW_TARGET_PATH = 0x1;
inline constexpr DWORD DDD_REMOVE_DEFINITION = 0x2;
inline constexpr DWORD DDD_EXACT_MATCH_ON_REMOVE = 0x4;

inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD INFINITE = 0xFFFFFFFFu;

// Windows x64 layout: 32 bytes.
struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};
static_assert(sizeof(OVERLAPPED) == 32);
// NT status values in the low 32 bits of an OVERLAPPED's Internal field: a
// request still pending, one cancelled. A completed one holds 0 there, or
// the failure's status.
inline constexpr DWORD STATUS_PENDING = 0x00000103;
inline constexpr DWORD STATUS_CANCELLED = 0xC0000120u;

HANDLE CreateFileW(const WCHAR* fileName, DWORD desiredAccess, DWORD shareMode, void* securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL CloseHandle(HANDLE handle);
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, void* inBuffer, DWORD inBufferSize, void* outBuffer,
                     DWORD outBufferSize, DWORD* bytesReturned, OVERLAPPED* overlapped);
BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten, OVERLAPPED* overlapped);
BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* bytesTransferred, BOOL wait);
BOOL CancelIo(HANDLE file);
HANDLE CreateEventW(void* securityAttributes, BOOL manualReset, BOOL initialState, const WCHAR* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
DWORD QueryDosDeviceW(const WCHAR* deviceName, WCHAR* targetPath, DWORD maxChars);
BOOL DefineDosDeviceW(DWORD flags, const WCHAR* deviceName, const WCHAR* targetPath);

// ------------------------------------------------------------------- registry
// Registry calls return their error code and leave the last error alone, as
// on Windows.
inline constexpr DWORD KEY_QUERY_VALUE = 0x0001;
inline constexpr DWORD KEY_SET_VALUE = 0x0002;
inline constexpr DWORD KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr DWORD KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr DWORD KEY_NOTIFY = 0x0010;
inline constexpr DWORD KEY_CREATE_LINK = 0x0020;
inline constexpr DWORD KEY_WOW64_64KEY = 0x0100;
inline constexpr DWORD KEY_WOW64_32KEY = 0x0200;
inline constexpr DWORD KEY_READ = 0x20019;
inline constexpr DWORD KEY_WRITE = 0x20006;
inline constexpr DWORD KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

LSTATUS RegOpenKeyExW(HKEY key, const WCHAR* subKey, DWORD options, DWORD samDesired, HKEY* result);
LSTATUS RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, DWORD samDesired, HKEY* result);
LSTATUS RegCreateKeyExW(HKEY key, const WCHAR* subKey, DWORD reserved, WCHAR* className, DWORD options,
                        DWORD samDesired, void* securityAttributes, HKEY* result, DWORD* disposition);
LSTATUS RegCloseKey(HKEY key);
LSTATUS RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize);
// 8-bit form: string data are converted to the ANSI code page; sizes count
// 8-bit characters.
LSTATUS RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize);
LSTATUS RegSetValueExW(HKEY key, const WCHAR* valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, WCHAR* name, DWORD* nameChars, DWORD* reserved, WCHAR* className,
                      DWORD* classChars, FILETIME* lastWriteTime);
LSTATUS RegEnumValueW(HKEY key, DWORD index, WCHAR* valueName, DWORD* valueNameChars, DWORD* reserved, DWORD* type,
                      BYTE* data, DWORD* dataSize);
LSTATUS RegDeleteValueW(HKEY key, const WCHAR* valueName);
LSTATUS RegDeleteKeyExW(HKEY key, const WCHAR* subKey, DWORD samDesired, DWORD reserved);
LSTATUS RegQueryInfoKeyW(HKEY key, DWORD* subKeys, DWORD* maxSubKeyChars, DWORD* values, DWORD* maxValueNameChars,
                         DWORD* maxValueBytes);

// ------------------------------------------------- SetupAPI, config manager
inline constexpr DWORD DIGCF_PRESENT = 0x2;
inline constexpr DWORD DIGCF_ALLCLASSES = 0x4;
inline constexpr DWORD DIGCF_PROFILE = 0x8;
inline constexpr DWORD DICS_FLAG_GLOBAL = 0x1;
inline constexpr DWORD DIREG_DEV = 0x1;
inline constexpr DWORD DIREG_DRV = 0x2;
inline constexpr DWORD SPDRP_DEVICEDESC = 0x00;
inline constexpr DWORD SPDRP_HARDWAREID = 0x01;
inline constexpr DWORD SPDRP_DRIVER = 0x09;
inline constexpr DWORD SPDRP_FRIENDLYNAME = 0x0C;
inline constexpr DWORD CR_SUCCESS = 0;
inline constexpr DWORD CR_NO_SUCH_DEVINST = 0x0D;
inline constexpr DWORD DN_STARTED = 0x00000008;
inline constexpr DWORD DN_DISABLEABLE = 0x00002000;
inline constexpr DWORD DN_HAS_PROBLEM = 0x00000400;
inline constexpr DWORD CM_PROB_DISABLED = 0x16;

// Windows x64 layout: 32 bytes.
struct SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
};
static_assert(sizeof(SP_DEVINFO_DATA) == 32);

BOOL SetupDiClassGuidsFromNameW(const WCHAR* className, GUID* guidList, DWORD guidListSize, DWORD* requiredSize);
HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, const WCHAR* enumerator, HWND parent, DWORD flags);
BOOL SetupDiEnumDeviceInfo(HDEVINFO devInfo, DWORD memberIndex, SP_DEVINFO_DATA* deviceInfoData);
BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO devInfo, SP_DEVINFO_DATA* deviceInfoData, WCHAR* id, DWORD idChars,
                                 DWORD* requiredChars);
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO devInfo, SP_DEVINFO_DATA* deviceInfoData, DWORD property,
                                       DWORD* propertyRegDataType, BYTE* buffer, DWORD bufferSize,
                                       DWORD* requiredSize);
HKEY SetupDiOpenDevRegKey(HDEVINFO devInfo, SP_DEVINFO_DATA* deviceInfoData, DWORD scope, DWORD hwProfile,
                          DWORD keyType, DWORD samDesired);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO devInfo);
DWORD CM_Get_DevNode_Status(ULONG* status, ULONG* problemNumber, DWORD devInst, ULONG flags);

// Device lists: opening one device by instance id, property changes
// (disable, enable, restart) through the class installer, the
// configuration manager's status on a given machine (null: this one).
using HMACHINE = struct OpaqueMachine*;
using HINF = struct OpaqueInf*;
inline HINF const INVALID_HINF_VALUE = reinterpret_cast<HINF>(~ULONG_PTR{0});

inline constexpr DWORD DIGCF_DEFAULT = 0x1;
inline constexpr DWORD DIGCF_DEVICEINTERFACE = 0x10;
inline constexpr DWORD DICS_ENABLE = 0x1;
inline constexpr DWORD DICS_DISABLE = 0x2;
inline constexpr DWORD DICS_PROPCHANGE = 0x3;
inline constexpr DWORD DICS_FLAG_CONFIGSPECIFIC = 0x2;
inline constexpr UINT DIF_PROPERTYCHANGE = 0x12;
inline constexpr DWORD SPDRP_COMPATIBLEIDS = 0x02;
inline constexpr DWORD SPDRP_SERVICE = 0x04;
inline constexpr DWORD SPDRP_CLASS = 0x07;
inline constexpr DWORD SPDRP_CLASSGUID = 0x08;
inline constexpr DWORD SPDRP_CONFIGFLAGS = 0x0A;
inline constexpr DWORD SPDRP_MFG = 0x0B;
inline constexpr DWORD SPDRP_LOCATION_INFORMATION = 0x0D;
inline constexpr DWORD SPDRP_UPPERFILTERS = 0x11;
inline constexpr DWORD SPDRP_LOWERFILTERS = 0x12;
inline constexpr DWORD SPDRP_MAXIMUM_PROPERTY = 0x24;
inline constexpr DWORD DN_ROOT_ENUMERATED = 0x00000001;
inline constexpr DWORD DN_DRIVER_LOADED = 0x00000002;
inline constexpr DWORD DN_REMOVABLE = 0x00004000;
inline constexpr DWORD DN_NT_ENUMERATOR = 0x00800000;
inline constexpr DWORD DN_NT_DRIVER = 0x01000000;
inline constexpr DWORD DN_NO_SHOW_IN_DM = 0x40000000;
inline constexpr DWORD CR_INVALID_POINTER = 0x03;
inline constexpr DWORD CR_INVALID_FLAG = 0x04;
inline constexpr DWORD CR_INVALID_DEVNODE = 0x05;
inline constexpr DWORD CR_INVALID_MACHINENAME = 0x2F;
inline constexpr DWORD INF_STYLE_OLDNT = 0x1;
inline constexpr DWORD INF_STYLE_WIN4 = 0x2;
// SetupAPI's own error numbers (customer bit and error severity set).
inline constexpr DWORD ERROR_INVALID_FLAGS = 1004;
inline constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;
inline constexpr DWORD ERROR_EXPECTED_SECTION_NAME = 0xE0000000u;
inline constexpr DWORD ERROR_BAD_SECTION_NAME_LINE = 0xE0000001u;
inline constexpr DWORD ERROR_GENERAL_SYNTAX = 0xE0000003u;
inline constexpr DWORD ERROR_WRONG_INF_STYLE = 0xE0000100u;
inline constexpr DWORD ERROR_SECTION_NOT_FOUND = 0xE0000101u;
inline constexpr DWORD ERROR_LINE_NOT_FOUND = 0xE0000102u;
inline constexpr DWORD ERROR_CLASS_MISMATCH = 0xE0000201u;
inline constexpr DWORD ERROR_KEY_DOES_NOT_EXIST = 0xE0000204u;
inline constexpr DWORD ERROR_INVALID_CLASS = 0xE0000206u;
inline constexpr DWORD ERROR_INVALID_REG_PROPERTY = 0xE0000209u;
inline constexpr DWORD ERROR_NO_SUCH_DEVINST = 0xE000020Bu;
inline constexpr DWORD ERROR_NO_CLASSINSTALL_PARAMS = 0xE0000215u;
inline constexpr DWORD ERROR_NOT_DISABLEABLE = 0xE0000231u;

struct SP_CLASSINSTALL_HEADER {
  DWORD cbSize;  // sizeof(SP_CLASSINSTALL_HEADER)
  UINT InstallFunction;
};
static_assert(sizeof(SP_CLASSINSTALL_HEADER) == 8);
struct SP_PROPCHANGE_PARAMS {
  SP_CLASSINSTALL_HEADER ClassInstallHeader;
  DWORD StateChange;  // DICS_ENABLE, DICS_DISABLE, DICS_PROPCHANGE
  DWORD Scope;        // DICS_FLAG_GLOBAL or DICS_FLAG_CONFIGSPECIFIC
  DWORD HwProfile;    // 0: the current hardware profile
};
static_assert(sizeof(SP_PROPCHANGE_PARAMS) == 20);

BOOL SetupDiOpenDeviceInfoW(HDEVINFO devInfo, const WCHAR* instanceId, HWND parent, DWORD openFlags,
                            SP_DEVINFO_DATA* deviceInfoData);
BOOL SetupDiSetClassInstallParamsW(HDEVINFO devInfo, SP_DEVINFO_DATA* deviceInfoData,
                                   SP_CLASSINSTALL_HEADER* classInstallParams, DWORD classInstallParamsSize);
BOOL SetupDiCallClassInstaller(UINT installFunction, HDEVINFO devInfo, SP_DEVINFO_DATA* deviceInfoData);
DWORD CM_Get_DevNode_Status_Ex(ULONG* status, ULONG* problemNumber, DWORD devInst, ULONG flags, HMACHINE machine);

// INF files. A file name without a path is looked up in the Windows INF
// directory. Lines of a section are numbered from 0; field 0 is the line's
// key, fields 1, 2, ... its comma-separated values. Windows x64 layout of
// the line context: 24 bytes.
struct INFCONTEXT {
  void* Inf;
  void* CurrentInf;
  UINT Section;
  UINT Line;
};
static_assert(sizeof(INFCONTEXT) == 24);

// Fails with INVALID_HINF_VALUE (and *errorLine set for a syntax error).
HINF SetupOpenInfFileW(const WCHAR* fileName, const WCHAR* infClass, DWORD infStyle, UINT* errorLine);
void SetupCloseInfFile(HINF inf);
// key null: the section's first line.
BOOL SetupFindFirstLineW(HINF inf, const WCHAR* section, const WCHAR* key, INFCONTEXT* context);
BOOL SetupFindNextLine(const INFCONTEXT* contextIn, INFCONTEXT* contextOut);
// *requiredChars counts the terminator.
BOOL SetupGetStringFieldW(const INFCONTEXT* context, DWORD fieldIndex, WCHAR* buffer, DWORD bufferChars,
                          DWORD* requiredChars);

// ------------------------------------------ network configuration interface
// COM and the INetCfg family with Windows' own binary shape: every interface
// starts with IUnknown and declares all of its methods in the order of
// Windows' vtables (netcfgx.h, netcfgn.h), so that a pointer the system
// hands out is one of ours as it is. The Win32 x64 ABI has one calling
// convention, which plain virtual functions use. Nothing here is destroyed
// through delete: objects go with their last Release.
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = std::int32_t(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = std::int32_t(0x80004002u);
inline constexpr HRESULT E_POINTER = std::int32_t(0x80004003u);
inline constexpr HRESULT E_FAIL = std::int32_t(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = std::int32_t(0x8000FFFFu);
inline constexpr HRESULT E_INVALIDARG = std::int32_t(0x80070057u);
inline constexpr HRESULT E_OUTOFMEMORY = std::int32_t(0x8007000Eu);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = std::int32_t(0x80040110u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = std::int32_t(0x80040154u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = std::int32_t(0x800401F0u);
inline constexpr HRESULT RPC_E_CHANGED_MODE = std::int32_t(0x80010106u);
inline constexpr HRESULT NETCFG_E_ALREADY_INITIALIZED = std::int32_t(0x8004A020u);
inline constexpr HRESULT NETCFG_E_NOT_INITIALIZED = std::int32_t(0x8004A021u);
inline constexpr HRESULT NETCFG_E_IN_USE = std::int32_t(0x8004A022u);
inline constexpr HRESULT NETCFG_E_NO_WRITE_LOCK = std::int32_t(0x8004A024u);
inline constexpr HRESULT NETCFG_E_NEED_REBOOT = std::int32_t(0x8004A025u);
inline constexpr HRESULT NETCFG_S_REBOOT = 0x0004A020;
// An HRESULT carrying a Win32 error number (values that already are
// HRESULTs, and 0, pass unchanged).
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
  return std::int32_t(error) <= 0 ? std::int32_t(error) : std::int32_t((error & 0xFFFFu) | 0x80070000u);
}
inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD EBP_ABOVE = 1;
inline constexpr DWORD EBP_BELOW = 2;
// Component characteristics (GetCharacteristics).
inline constexpr DWORD NCF_VIRTUAL = 0x1;
inline constexpr DWORD NCF_PHYSICAL = 0x4;
inline constexpr DWORD NCF_HIDDEN = 0x8;
inline constexpr DWORD NCF_FILTER = 0x400;
inline constexpr DWORD NCF_NDIS_PROTOCOL = 0x4000;

using IID = GUID;
using CLSID = GUID;

constexpr bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}

// The published identifiers.
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr CLSID CLSID_CNetCfg = {0x5B035261, 0x40F9, 0x11D1, {0xAA, 0xEC, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
inline constexpr IID IID_IEnumNetCfgBindingInterface = {
    0xC0E8AE90, 0x306E, 0x11D1, {0xAA, 0xCF, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
inline constexpr IID IID_IEnumNetCfgBindingPath = {
    0xC0E8AE91, 0x306E, 0x11D1, {0xAA, 0xCF, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
inline constexpr IID IID_IEnumNetCfgComponent = {
    0xC0E8AE92, 0x306E, 0x11D1, {0xAA, 0xCF, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
inline constexpr IID IID_INetCfg = {0xC0E8AE93, 0x306E, 0x11D1, {0xAA, 0xCF, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
inline constexpr IID IID_INetCfgBindingInterface = {
    0xC0E8AE94, 0x306E, 0x11D1, {0xAA, 0xCF, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
inline constexpr IID IID_INetCfgBindingPath = {
    0xC0E8AE96, 0x306E, 0x11D1, {0xAA, 0xCF, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
inline constexpr IID IID_INetCfgClass = {0xC0E8AE97, 0x306E, 0x11D1, {0xAA, 0xCF, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
inline constexpr IID IID_INetCfgComponent = {
    0xC0E8AE99, 0x306E, 0x11D1, {0xAA, 0xCF, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
inline constexpr IID IID_INetCfgClassSetup = {
    0xC0E8AE9D, 0x306E, 0x11D1, {0xAA, 0xCF, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
inline constexpr IID IID_INetCfgComponentBindings = {
    0xC0E8AE9E, 0x306E, 0x11D1, {0xAA, 0xCF, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
inline constexpr IID IID_INetCfgLock = {0xC0E8AE9F, 0x306E, 0x11D1, {0xAA, 0xCF, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
inline constexpr IID IID_INetCfgComponentControl = {
    0x932238DF, 0xBEA1, 0x11D0, {0x92, 0x98, 0x00, 0xC0, 0x4F, 0xC9, 0x9D, 0xCF}};
// Network component classes.
inline constexpr GUID GUID_DEVCLASS_NET = {
    0x4D36E972, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
inline constexpr GUID GUID_DEVCLASS_NETCLIENT = {
    0x4D36E973, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
inline constexpr GUID GUID_DEVCLASS_NETSERVICE = {
    0x4D36E974, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
inline constexpr GUID GUID_DEVCLASS_NETTRANS = {
    0x4D36E975, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

struct IUnknown {
  virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

struct INetCfg;
struct INetCfgComponent;
struct INetCfgBindingPath;
struct INetCfgBindingInterface;
struct IEnumNetCfgComponent;

struct IEnumNetCfgBindingInterface : IUnknown {
  virtual HRESULT Next(ULONG count, INetCfgBindingInterface** items, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumNetCfgBindingInterface** copy) = 0;

 protected:
  ~IEnumNetCfgBindingInterface() = default;
};

struct IEnumNetCfgBindingPath : IUnknown {
  virtual HRESULT Next(ULONG count, INetCfgBindingPath** items, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumNetCfgBindingPath** copy) = 0;

 protected:
  ~IEnumNetCfgBindingPath() = default;
};

struct IEnumNetCfgComponent : IUnknown {
  virtual HRESULT Next(ULONG count, INetCfgComponent** items, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumNetCfgComponent** copy) = 0;

 protected:
  ~IEnumNetCfgComponent() = default;
};

struct INetCfg : IUnknown {
  virtual HRESULT Initialize(void* reserved) = 0;
  virtual HRESULT Uninitialize() = 0;
  virtual HRESULT Apply() = 0;
  virtual HRESULT Cancel() = 0;
  // A null class enumerates the components of every class.
  virtual HRESULT EnumComponents(const GUID* classGuid, IEnumNetCfgComponent** components) = 0;
  // S_FALSE (and null) when no component has that INF id.
  virtual HRESULT FindComponent(const WCHAR* infId, INetCfgComponent** component) = 0;
  virtual HRESULT QueryNetCfgClass(const GUID* classGuid, const IID& iid, void** object) = 0;

 protected:
  ~INetCfg() = default;
};

struct INetCfgLock : IUnknown {
  // S_FALSE when another client holds the lock; *lockHolder then names it
  // (allocated with CoTaskMemAlloc).
  virtual HRESULT AcquireWriteLock(DWORD timeoutMs, const WCHAR* clientDescription, WCHAR** lockHolder) = 0;
  virtual HRESULT ReleaseWriteLock() = 0;
  virtual HRESULT IsWriteLocked(WCHAR** lockHolder) = 0;

 protected:
  ~INetCfgLock() = default;
};

struct INetCfgBindingInterface : IUnknown {
  virtual HRESULT GetName(WCHAR** name) = 0;
  virtual HRESULT GetUpperComponent(INetCfgComponent** component) = 0;
  virtual HRESULT GetLowerComponent(INetCfgComponent** component) = 0;

 protected:
  ~INetCfgBindingInterface() = default;
};

struct INetCfgBindingPath : IUnknown {
  virtual HRESULT IsSamePathAs(INetCfgBindingPath* other) = 0;
  virtual HRESULT IsSubPathOf(INetCfgBindingPath* other) = 0;
  virtual HRESULT IsEnabled() = 0;
  virtual HRESULT Enable(BOOL enable) = 0;
  virtual HRESULT GetPathToken(WCHAR** token) = 0;
  virtual HRESULT GetOwner(INetCfgComponent** owner) = 0;
  virtual HRESULT GetDepth(ULONG* depth) = 0;
  virtual HRESULT EnumBindingInterfaces(IEnumNetCfgBindingInterface** interfaces) = 0;

 protected:
  ~INetCfgBindingPath() = default;
};

struct INetCfgClass : IUnknown {
  virtual HRESULT FindComponent(const WCHAR* infId, INetCfgComponent** component) = 0;
  virtual HRESULT EnumComponents(IEnumNetCfgComponent** components) = 0;

 protected:
  ~INetCfgClass() = default;
};

// On whose behalf a component is installed or removed.
inline constexpr int OBO_USER = 1;
inline constexpr int OBO_COMPONENT = 2;
inline constexpr int OBO_SOFTWARE = 3;
struct OBO_TOKEN {
  int Type;
  INetCfgComponent* pncc;
  const WCHAR* pszwManufacturer;
  const WCHAR* pszwProduct;
  const WCHAR* pszwDisplayName;
  BOOL fRegistered;
};

struct INetCfgClassSetup : IUnknown {
  virtual HRESULT SelectAndInstall(HWND parent, OBO_TOKEN* oboToken, INetCfgComponent** component) = 0;
  virtual HRESULT Install(const WCHAR* infId, OBO_TOKEN* oboToken, DWORD setupFlags, DWORD upgradeFromBuildNo,
                          const WCHAR* answerFile, const WCHAR* answerSections, INetCfgComponent** component) = 0;
  virtual HRESULT DeInstall(INetCfgComponent* component, OBO_TOKEN* oboToken, WCHAR** references) = 0;

 protected:
  ~INetCfgClassSetup() = default;
};

struct INetCfgComponent : IUnknown {
  // Strings are allocated with CoTaskMemAlloc; the caller frees them with
  // CoTaskMemFree.
  virtual HRESULT GetDisplayName(WCHAR** name) = 0;
  virtual HRESULT SetDisplayName(const WCHAR* name) = 0;
  virtual HRESULT GetHelpText(WCHAR** text) = 0;
  virtual HRESULT GetId(WCHAR** id) = 0;
  virtual HRESULT GetCharacteristics(DWORD* characteristics) = 0;
  virtual HRESULT GetInstanceGuid(GUID* guid) = 0;
  virtual HRESULT GetPnpDevNodeId(WCHAR** devNodeId) = 0;
  virtual HRESULT GetClassGuid(GUID* guid) = 0;
  virtual HRESULT GetBindName(WCHAR** name) = 0;
  virtual HRESULT GetDeviceStatus(ULONG* status) = 0;
  virtual HRESULT OpenParamKey(HKEY* key) = 0;
  virtual HRESULT RaisePropertyUi(HWND parent, DWORD flags, IUnknown* context) = 0;

 protected:
  ~INetCfgComponent() = default;
};

struct INetCfgComponentBindings : IUnknown {
  virtual HRESULT BindTo(INetCfgComponent* lower) = 0;
  virtual HRESULT UnbindFrom(INetCfgComponent* lower) = 0;
  virtual HRESULT SupportsBindingInterface(DWORD flags, const WCHAR* interfaceName) = 0;
  virtual HRESULT IsBoundTo(INetCfgComponent* lower) = 0;
  virtual HRESULT IsBindableTo(INetCfgComponent* lower) = 0;
  // EBP_BELOW: the paths this component owns; EBP_ABOVE: the paths that
  // pass through it or end at it.
  virtual HRESULT EnumBindingPaths(DWORD flags, IEnumNetCfgBindingPath** paths) = 0;
  virtual HRESULT MoveBefore(INetCfgBindingPath* source, INetCfgBindingPath* destination) = 0;
  virtual HRESULT MoveAfter(INetCfgBindingPath* source, INetCfgBindingPath* destination) = 0;

 protected:
  ~INetCfgComponentBindings() = default;
};

// The configuration object a component's notify object implements.
struct INetCfgPnpReconfigCallback;
struct INetCfgComponentControl : IUnknown {
  virtual HRESULT Initialize(INetCfgComponent* component, INetCfg* netCfg, BOOL installing) = 0;
  virtual HRESULT ApplyRegistryChanges() = 0;
  virtual HRESULT ApplyPnpChanges(INetCfgPnpReconfigCallback* callback) = 0;
  virtual HRESULT CancelChanges() = 0;

 protected:
  ~INetCfgComponentControl() = default;
};

// The configuration object of the vendor's Windows XP VLAN protocol
// (KWL_VLAN_PT) and its private interface, whose first method adds a VLAN
// virtual adapter above the physical adapter with the given instance GUID.
inline constexpr CLSID CLSID_KwlVlanConfig = {
    0x4E996FF3, 0x564C, 0x49CB, {0x81, 0x57, 0xF2, 0x3A, 0x06, 0x10, 0x91, 0x3D}};
inline constexpr IID IID_IKwlVlanConfig = {
    0xB3D0331E, 0x3C97, 0x4035, {0xAA, 0xD7, 0xB3, 0x70, 0xAD, 0x36, 0xDF, 0xAC}};
struct IKwlVlanConfig : IUnknown {
  virtual HRESULT AddVlanAdapter(const GUID* physicalAdapter) = 0;

 protected:
  ~IKwlVlanConfig() = default;
};

// COM on the calling thread. CoInitialize(r) is
// CoInitializeEx(r, COINIT_APARTMENTTHREADED): S_OK the first time on a
// thread, S_FALSE when it already was, RPC_E_CHANGED_MODE for the other
// concurrency model. Each success is matched by one CoUninitialize.
HRESULT CoInitialize(void* reserved);
HRESULT CoInitializeEx(void* reserved, DWORD coInit);
void CoUninitialize();
// Creates an object of a registered class (CO_E_NOTINITIALIZED before
// CoInitialize on this thread, REGDB_E_CLASSNOTREG for an unknown class).
HRESULT CoCreateInstance(const CLSID& classId, IUnknown* outer, DWORD context, const IID& iid, void** object);
void* CoTaskMemAlloc(std::size_t bytes);
void CoTaskMemFree(void* memory);

// ----------------------------------------------------------------- IP helper
inline constexpr UINT MAX_ADAPTER_NAME_LENGTH = 256;
inline constexpr UINT MAX_ADAPTER_DESCRIPTION_LENGTH = 128;
inline constexpr UINT MAX_ADAPTER_ADDRESS_LENGTH = 8;
inline constexpr UINT MIB_IF_TYPE_ETHERNET = 6;
inline constexpr UINT MIB_IF_TYPE_PPP = 23;

struct IP_ADDR_STRING {
  IP_ADDR_STRING* Next;
  char IpAddress[16];
  char IpMask[16];
  DWORD Context;
};
static_assert(sizeof(IP_ADDR_STRING) == 48);

// Windows x64 layout: 704 bytes a record, records chained through Next
// inside the caller's buffer.
struct IP_ADAPTER_INFO {
  IP_ADAPTER_INFO* Next;
  DWORD ComboIndex;
  char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];
  char Description[MAX_ADAPTER_DESCRIPTION_LENGTH + 4];
  UINT AddressLength;
  BYTE Address[MAX_ADAPTER_ADDRESS_LENGTH];
  DWORD Index;
  UINT Type;
  UINT DhcpEnabled;
  IP_ADDR_STRING* CurrentIpAddress;
  IP_ADDR_STRING IpAddressList;
  IP_ADDR_STRING GatewayList;
  IP_ADDR_STRING DhcpServer;
  BOOL HaveWins;
  IP_ADDR_STRING PrimaryWinsServer;
  IP_ADDR_STRING SecondaryWinsServer;
  std::int64_t LeaseObtained;
  std::int64_t LeaseExpires;
};
static_assert(sizeof(IP_ADAPTER_INFO) == 704);

// Returns ERROR_SUCCESS, ERROR_BUFFER_OVERFLOW (with *size set to the bytes
// needed) or ERROR_NO_DATA-like errors.
DWORD GetAdaptersInfo(IP_ADAPTER_INFO* adapterInfo, ULONG* size);

// ---------------------------------------------------- service control manager
inline constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
inline constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
inline constexpr DWORD SERVICE_START = 0x0010;
inline constexpr DWORD SERVICE_STOP = 0x0020;
inline constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;
inline constexpr DWORD SERVICE_KERNEL_DRIVER = 0x1;
inline constexpr DWORD SERVICE_DEMAND_START = 0x3;
inline constexpr DWORD SERVICE_ERROR_NORMAL = 0x1;
inline constexpr DWORD SERVICE_STOPPED = 1;
inline constexpr DWORD SERVICE_RUNNING = 4;
inline constexpr DWORD SERVICE_CONTROL_STOP = 1;

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};

SC_HANDLE OpenSCManagerW(const WCHAR* machineName, const WCHAR* databaseName, DWORD desiredAccess);
SC_HANDLE OpenServiceW(SC_HANDLE manager, const WCHAR* serviceName, DWORD desiredAccess);
SC_HANDLE CreateServiceW(SC_HANDLE manager, const WCHAR* serviceName, const WCHAR* displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, const WCHAR* binaryPathName);
BOOL StartServiceW(SC_HANDLE service, DWORD argc, const WCHAR** argv);
BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status);
BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);
BOOL DeleteService(SC_HANDLE service);
BOOL CloseServiceHandle(SC_HANDLE handle);

// ----------------------------------------------------------------- processes
inline constexpr DWORD STARTF_USESHOWWINDOW = 0x1;
inline constexpr WORD SW_HIDE = 0;
inline constexpr DWORD CREATE_NO_WINDOW = 0x08000000;
inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr DWORD SEE_MASK_NOCLOSEPROCESS = 0x40;
inline constexpr DWORD SEE_MASK_FLAG_NO_UI = 0x400;  // no error dialog when the start fails

// The fields the library sets; the backend fills in the rest.
struct STARTUPINFOW {
  DWORD cb;
  DWORD dwFlags;
  WORD wShowWindow;
};
struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
struct SHELLEXECUTEINFOW {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  const WCHAR* lpVerb;
  const WCHAR* lpFile;
  const WCHAR* lpParameters;
  const WCHAR* lpDirectory;
  int nShow;
  HANDLE hProcess;  // out, with SEE_MASK_NOCLOSEPROCESS
  HMODULE hInstApp;  // out: greater than 32 when the program started, else an SE_ERR_ code
};

BOOL CreateProcessW(const WCHAR* applicationName, WCHAR* commandLine, BOOL inheritHandles, DWORD creationFlags,
                    const WCHAR* currentDirectory, const STARTUPINFOW* startupInfo,
                    PROCESS_INFORMATION* processInformation);
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* executeInfo);
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);
BOOL TerminateProcess(HANDLE process, UINT exitCode);

// The shell's start of a program without a record: the result is greater
// than 32 when it started, else an SE_ERR_ code (0: out of resources).
using HINSTANCE = HMODULE;
inline constexpr WORD SW_SHOWNORMAL = 1;
inline constexpr DWORD ERROR_DIRECTORY = 267;
inline constexpr DWORD ERROR_NO_ASSOCIATION = 1155;
inline constexpr ULONG_PTR SE_ERR_FNF = 2;
inline constexpr ULONG_PTR SE_ERR_PNF = 3;
inline constexpr ULONG_PTR SE_ERR_ACCESSDENIED = 5;
inline constexpr ULONG_PTR SE_ERR_NOASSOC = 31;
HINSTANCE ShellExecuteW(HWND owner, const WCHAR* verb, const WCHAR* file, const WCHAR* parameters,
                        const WCHAR* directory, int showCommand);

// --------------------------------------------------------------- CryptoAPI
inline constexpr DWORD PROV_RSA_FULL = 1;
inline constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000u;
inline constexpr DWORD CALG_MD5 = 0x00008003;
inline constexpr DWORD HP_HASHVAL = 0x0002;
inline constexpr DWORD HP_HASHSIZE = 0x0004;
// Key-set flags of CryptAcquireContextW and the provider's errors (HRESULTs
// in the last error).
inline constexpr DWORD CRYPT_NEWKEYSET = 0x00000008;
inline constexpr DWORD CRYPT_DELETEKEYSET = 0x00000010;
inline constexpr DWORD CRYPT_MACHINE_KEYSET = 0x00000020;
inline constexpr DWORD HP_ALGID = 0x0001;
inline constexpr DWORD NTE_BAD_HASH = 0x80090002u;
inline constexpr DWORD NTE_BAD_ALGID = 0x80090008u;
inline constexpr DWORD NTE_BAD_FLAGS = 0x80090009u;
inline constexpr DWORD NTE_BAD_HASH_STATE = 0x8009000Cu;
inline constexpr DWORD NTE_BAD_KEYSET = 0x80090016u;
inline constexpr DWORD NTE_BAD_TYPE = 0x8009000Au;
inline constexpr DWORD NTE_PROV_TYPE_NOT_DEF = 0x80090017u;

BOOL CryptAcquireContextW(HCRYPTPROV* provider, const WCHAR* container, const WCHAR* providerName, DWORD providerType,
                          DWORD flags);
BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags);
BOOL CryptCreateHash(HCRYPTPROV provider, DWORD algorithm, ULONG_PTR key, DWORD flags, HCRYPTHASH* hash);
BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD dataLength, DWORD flags);
BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* dataLength, DWORD flags);
BOOL CryptDestroyHash(HCRYPTHASH hash);

// ------------------------------------------------- version facts of the OS
// Windows layout: 276 bytes.
struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOW) == 276);

BOOL GetVersionExW(OSVERSIONINFOW* versionInformation);
DWORD GetFileVersionInfoSizeW(const WCHAR* fileName, DWORD* handle);
BOOL GetFileVersionInfoW(const WCHAR* fileName, DWORD handle, DWORD length, void* data);
// *buffer points into `block`; *length counts bytes for binary values and
// characters (terminator included) for string values, as on Windows.
BOOL VerQueryValueW(const void* block, const WCHAR* subBlock, void** buffer, UINT* length);

// --------------------------------------------------------- user interaction
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr int IDOK = 1;

int MessageBoxW(HWND owner, const WCHAR* text, const WCHAR* caption, UINT type);

// ------------------------------------------------------------ time and waits
void Sleep(DWORD milliseconds);
DWORD GetTickCount();
void GetLocalTime(SYSTEMTIME* time);

// ------------------------------------------------ module and file locations
DWORD GetModuleFileNameW(HMODULE module, WCHAR* fileName, DWORD size);
DWORD GetCurrentDirectoryW(DWORD size, WCHAR* buffer);
UINT GetWindowsDirectoryW(WCHAR* buffer, UINT size);
UINT GetSystemDirectoryW(WCHAR* buffer, UINT size);
BOOL SetCurrentDirectoryW(const WCHAR* pathName);

// -------------------------------------------------- code page conversions
inline constexpr UINT CP_ACP = 0;
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* multiByte, int multiByteLength, WCHAR* wide,
                        int wideChars);
int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* wide, int wideChars, char* multiByte,
                        int multiByteLength, const char* defaultChar, BOOL* usedDefaultChar);

// ------------------------------------------------------------ Windows Sockets
inline constexpr int AF_INET = 2;
inline constexpr int SOCK_DGRAM = 2;
inline constexpr int IPPROTO_UDP = 17;
inline constexpr int SOL_SOCKET = 0xFFFF;
inline constexpr int SO_BROADCAST = 0x0020;
inline constexpr int SOCKET_ERROR = -1;

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
};
// IPv4 socket address with the wire layout of sockaddr_in (16 bytes, port
// and address in network byte order).
struct SOCKADDR_IN {
  std::int16_t sin_family;
  std::uint16_t sin_port;
  std::uint32_t sin_addr;
  char sin_zero[8];
};
static_assert(sizeof(SOCKADDR_IN) == 16);

int WSAStartup(WORD versionRequested, WSADATA* data);
int WSACleanup();
int WSAGetLastError();
SOCKET socket(int family, int type, int protocol);
int setsockopt(SOCKET s, int level, int optionName, const char* optionValue, int optionLength);
int sendto(SOCKET s, const char* buffer, int length, int flags, const SOCKADDR_IN* to, int toLength);
int closesocket(SOCKET s);

}  // namespace os
