// Which of the vendor's four driver generations applies on the running
// Windows, and the names that belong to each. Nothing is cached: every
// predicate asks the system again.
#pragma once

#include <string>

namespace lanoric {

enum class DriverGeneration { Gen640, Gen630, Gen60, Gen5x };

// True when the major number of kernel32.dll's file version is above 9 (does
// not depend on the host program's compatibility manifest).
bool OsIsWin10OrLater();
// GetVersionExW: major >= 6 and minor > 1.
bool OsIsWin8OrLater();
// GetVersionExW: major >= 6 and minor != 0.
bool OsIsWin7OrLater();
// GetVersionExW: major > 5.
bool OsIsVistaOrLater();

DriverGeneration CurrentDriverGeneration();

struct DriverNames {
  const char16_t* protocolDevice;      // \\.\KwNdPt640
  const char16_t* protocolService;     // KwNdPt640
  const char16_t* protocolDriverFile;  // System32\Drivers\KwNdPt640.sys, under the Windows directory
  const char16_t* teamingService;
  const char16_t* vlanService;
};

const DriverNames& NamesOf(DriverGeneration generation);

// "SYSTEM\CurrentControlSet\Services\" + service + "\Parameters\Adapters\".
std::u16string IntermediateDriverAdaptersKey(const char16_t* service);

// The utility settings key, relative to HKEY_LOCAL_MACHINE (32-bit view).
inline constexpr char16_t kUtilitySettingsKey[] = u"SOFTWARE\\Norvane\\Norvane Ethernet Diagnostic Utility";

// The utility settings key "SOFTWARE\Norvane\Norvane Ethernet Diagnostic
// Utility" (32-bit view), or the fallback key beneath "SOFTWARE\Norvane".
// Null when neither can be opened. The caller closes the key.
class RegistryKey;
bool OpenUtilitySettingsKey(RegistryKey* key);

}  // namespace lanoric
