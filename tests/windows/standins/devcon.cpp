// A stand-in for the device console (devcon.exe) on the Windows tier: the
// install and remove command lines the VLAN and team operations start, on
// Net-class devices it registers with SetupAPI.
//
//   devcon.exe install <inf> <hardware id>   registers ROOT\NET\NNNN: hardware id, description, a driver key
//                                            (NetCfgInstanceId, MatchingDeviceId and ComponentId = the
//                                            hardware id in lower case, DriverDesc) and the connection key
//                                            (Name, PnpInstanceId). The instance GUID is the text of
//                                            devcon-guid.txt in the current directory when there is one.
//                                            A team miniport's hardware id (one that names TEAM) gives
//                                            the team adapter's description and a "Team NNNN"
//                                            connection; any other the VLAN adapter's and "VLAN NNNN".
//   devcon.exe remove <inf> <hardware id>    removes the devices of that hardware id that no adapter record
//                                            of the VLAN or team drivers (UpperBindings) lists
//
// Every start is appended to devcon-log.txt: the arguments, then "-> GUID"
// for an installed and "removed GUID" for each removed device.
#include <windows.h>
#include <objbase.h>
#include <setupapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kNetworkKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\";
constexpr const wchar_t* kRecordServices[] = {L"KWVLANPT640", L"KWVLANPT630", L"KWVLANPT", L"KWLVLAN",
                                              L"KWTEAMPT640", L"KWTEAMPT630", L"KWTEAMPT", L"KWLTEAMING"};

void Log(const std::wstring& line) {
  if (std::FILE* log = _wfopen(L"devcon-log.txt", L"a")) {
    std::fprintf(log, "%ls\n", line.c_str());
    std::fclose(log);
  }
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
  return text;
}

void SetString(HKEY key, const wchar_t* name, const std::wstring& value) {
  ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

std::wstring ReadString(HKEY key, const wchar_t* name) {
  wchar_t buffer[512] = {};
  DWORD size = sizeof buffer - sizeof(wchar_t);
  DWORD type = 0;
  if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS) {
    return L"";
  }
  return buffer;
}

std::wstring NewGuid() {
  if (std::FILE* fixed = _wfopen(L"devcon-guid.txt", L"r")) {
    wchar_t text[64] = {};
    const bool read = std::fgetws(text, 64, fixed) != nullptr;
    std::fclose(fixed);
    std::wstring guid = read ? std::wstring(text) : L"";
    while (!guid.empty() && (guid.back() == L'\n' || guid.back() == L'\r')) guid.pop_back();
    if (guid.size() == 38) return guid;
  }
  GUID guid{};
  ::CoCreateGuid(&guid);
  wchar_t text[64];
  ::StringFromGUID2(guid, text, 64);
  return text;
}

// Whether an adapter record of the intermediate drivers lists the device.
bool Listed(const std::wstring& guid) {
  const std::wstring entry = Lower(L"\\Device\\" + guid);
  for (const wchar_t* service : kRecordServices) {
    HKEY adapters = nullptr;
    const std::wstring path = std::wstring(L"SYSTEM\\CurrentControlSet\\Services\\") + service + L"\\Parameters\\Adapters";
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &adapters) != ERROR_SUCCESS) continue;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
      DWORD length = 256;
      if (::RegEnumKeyExW(adapters, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      HKEY record = nullptr;
      if (::RegOpenKeyExW(adapters, name, 0, KEY_READ, &record) != ERROR_SUCCESS) continue;
      std::vector<wchar_t> list(8192, 0);
      DWORD size = static_cast<DWORD>((list.size() - 2) * sizeof(wchar_t));
      DWORD type = 0;
      if (::RegQueryValueExW(record, L"UpperBindings", nullptr, &type, reinterpret_cast<BYTE*>(list.data()), &size) ==
          ERROR_SUCCESS) {
        for (const wchar_t* item = list.data(); *item != 0; item += std::wcslen(item) + 1) {
          if (Lower(item) == entry) {
            ::RegCloseKey(record);
            ::RegCloseKey(adapters);
            return true;
          }
        }
      }
      ::RegCloseKey(record);
    }
    ::RegCloseKey(adapters);
  }
  return false;
}

// The description and connection name the miniport's INF gives it.
struct Naming {
  const wchar_t* description;
  const wchar_t* connectionPrefix;
};

Naming NamingOf(const std::wstring& hardwareId) {
  if (Lower(hardwareId).find(L"team") != std::wstring::npos) return {L"Norvane Teaming Virtual Adapter", L"Team "};
  return {L"Norvane VLAN Virtual Adapter", L"VLAN "};
}

int Install(const GUID& netClass, const std::wstring& hardwareId) {
  const Naming naming = NamingOf(hardwareId);
  HDEVINFO set = ::SetupDiCreateDeviceInfoList(&netClass, nullptr);
  if (set == INVALID_HANDLE_VALUE) return 3;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  std::wstring instance;
  for (int n = 0; n < 10000; ++n) {
    wchar_t id[32];
    std::swprintf(id, 32, L"ROOT\\NET\\%04d", n);
    if (::SetupDiCreateDeviceInfoW(set, id, &netClass, naming.description, nullptr, 0, &device)) {
      instance = id;
      break;
    }
  }
  std::vector<wchar_t> ids(hardwareId.begin(), hardwareId.end());
  ids.push_back(0);
  ids.push_back(0);
  if (instance.empty() ||
      !::SetupDiSetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, reinterpret_cast<const BYTE*>(ids.data()),
                                           static_cast<DWORD>(ids.size() * sizeof(wchar_t))) ||
      !::SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr)) {
    ::SetupDiDestroyDeviceInfoList(set);
    return 3;
  }
  const std::wstring description = naming.description;
  ::SetupDiSetDeviceRegistryPropertyW(set, &device, SPDRP_DEVICEDESC, reinterpret_cast<const BYTE*>(description.c_str()),
                                      static_cast<DWORD>((description.size() + 1) * sizeof(wchar_t)));
  const std::wstring guid = NewGuid();
  HKEY key = ::SetupDiCreateDevRegKeyW(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, nullptr, nullptr);
  if (key == INVALID_HANDLE_VALUE) {
    ::SetupDiRemoveDevice(set, &device);
    ::SetupDiDestroyDeviceInfoList(set);
    return 3;
  }
  SetString(key, L"NetCfgInstanceId", guid);
  SetString(key, L"MatchingDeviceId", Lower(hardwareId));
  SetString(key, L"ComponentId", Lower(hardwareId));
  SetString(key, L"DriverDesc", description);
  ::RegCloseKey(key);
  HKEY connection = nullptr;
  if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, (kNetworkKey + guid + L"\\Connection").c_str(), 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &connection, nullptr) == ERROR_SUCCESS) {
    SetString(connection, L"Name", naming.connectionPrefix + instance.substr(instance.size() - 4));
    SetString(connection, L"PnpInstanceId", instance);
    ::RegCloseKey(connection);
  }
  ::SetupDiDestroyDeviceInfoList(set);
  Log(L"-> " + guid);
  return 0;
}

int Remove(const GUID& netClass, const std::wstring& hardwareId) {
  HDEVINFO set = ::SetupDiGetClassDevsW(&netClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return 3;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    const std::wstring matching = ReadString(key, L"MatchingDeviceId");
    const std::wstring guid = ReadString(key, L"NetCfgInstanceId");
    ::RegCloseKey(key);
    if (Lower(matching) != Lower(hardwareId) || guid.empty() || Listed(guid)) continue;
    if (::SetupDiRemoveDevice(set, &device)) {
      ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, (kNetworkKey + guid).c_str());
      ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, (kNetworkKey + guid).c_str());
      Log(L"removed " + guid);
    }
  }
  ::SetupDiDestroyDeviceInfoList(set);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring line;
  for (int i = 1; i < argc; ++i) line += (i > 1 ? L" " : L"") + std::wstring(argv[i]);
  Log(line);
  if (argc != 4) return 1;
  GUID netClass{};
  DWORD count = 0;
  if (!::SetupDiClassGuidsFromNameW(L"Net", &netClass, 1, &count) || count < 1) return 3;
  const std::wstring command = Lower(argv[1]);
  if (command == L"install") return Install(netClass, argv[3]);
  if (command == L"remove") return Remove(netClass, argv[3]);
  return 1;
}
