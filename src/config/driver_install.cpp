// Starts the bind tool's install command for one of the vendor's drivers,
// from the host program's folder, and returns without waiting for it.
#include "config/driver_install.h"

#include <string>

#include "api/lanoric.h"
#include "platform/platform.h"
#include "util/export_guard.h"

namespace lanoric {

namespace {

constexpr os::DWORD kPathChars = 260;
constexpr char16_t kBindTool[] = u"kwnbind.exe";
constexpr char16_t kInstallPrefix[] = u" /i /f ";
constexpr os::DWORD kSettleMs = 1000;

struct InstallRow {
  const char16_t* protocol;
  const char16_t* vlan;
  const char16_t* team;
};
constexpr InstallRow kGen640Row{u"PROTDRV\\KwNdPt640.inf /p KWN_NDISPROT", u"IM\\KwVlanPt\\KwVlanPt640.inf /p KWN_VLANPT",
                                u"IM\\KwTeamPt\\KwTeamPt640.inf /p KWN_TEAMPT"};
constexpr InstallRow kGen630Row{u"PROTDRV\\KwNdPt630.inf /p KWN_NDISPROT", u"IM\\KwVlanPt\\KwVlanPt630.inf /p KWN_VLANPT",
                                u"IM\\KwTeamPt\\KwTeamPt630.inf /p KWN_TEAMPT"};
constexpr InstallRow kGen60Row{u"PROTDRV\\KwNdPt60.inf /p KWN_KwNdPt60", u"IM\\KwVlanPt\\KwVlanPt.inf /p KWN_VLANPT",
                               u"IM\\KwTeamPt\\KwTeamPt.inf /p KWN_TEAMPT"};
constexpr InstallRow kGen5xRow{u"PROTDRV\\KwNdPt5x.inf /p KWN_KwNdPt5x", u"IM\\KwVlanPt\\KWLVLAN.inf /p KWL_VLAN_PT",
                               u"IM\\KwTeamPt\\KWLTEAMING.inf /p KWL_TEAMING_PT"};

const InstallRow& RowOf(DriverGeneration generation) {
  switch (generation) {
    case DriverGeneration::Gen640:
      return kGen640Row;
    case DriverGeneration::Gen630:
      return kGen630Row;
    case DriverGeneration::Gen60:
      return kGen60Row;
    case DriverGeneration::Gen5x:
      break;
  }
  return kGen5xRow;
}

// The folder of the host program's file: its path cut before the last '\'.
// Empty when the path has no '\', or cannot be read whole (a path cut to the
// buffer would name some other folder).
std::u16string HostFolder() {
  os::WCHAR path[kPathChars] = {};
  const os::DWORD length = os::GetModuleFileNameW(nullptr, path, kPathChars);
  if (length == 0 || length >= kPathChars) return {};
  std::u16string folder(path, length);
  const size_t slash = folder.rfind(u'\\');
  return slash == std::u16string::npos ? std::u16string() : folder.substr(0, slash);
}

int RunInstall(InstalledDriver driver) {
  const std::u16string parameters =
      std::u16string(kInstallPrefix) + InstallArguments(driver, CurrentDriverGeneration());
  const std::u16string hostFolder = HostFolder();

  // The directory to come back to. When it cannot be read whole, the
  // current directory is not changed at all: the process could not be put
  // back where it was.
  os::WCHAR previous[kPathChars] = {};
  const os::DWORD previousLength = os::GetCurrentDirectoryW(kPathChars, previous);
  const bool remembered = previousLength != 0 && previousLength < kPathChars;
  {
    // Put back on every way out of the block.
    struct Restore {
      bool active;
      const os::WCHAR* directory;
      ~Restore() {
        if (active) os::SetCurrentDirectoryW(directory);
      }
    } restore{remembered, previous};
    if (remembered) os::SetCurrentDirectoryW(hostFolder.c_str());

    // Started through the shell: looked up in, and run with, the current
    // directory. Whether it started is for the caller to find out.
    os::ShellExecuteW(nullptr, nullptr, kBindTool, parameters.c_str(), nullptr, os::SW_HIDE);
  }
  os::Sleep(kSettleMs);
  return 1;
}

}  // namespace

const char16_t* InstallArguments(InstalledDriver driver, DriverGeneration generation) {
  const InstallRow& row = RowOf(generation);
  switch (driver) {
    case InstalledDriver::Protocol:
      return row.protocol;
    case InstalledDriver::Vlan:
      return row.vlan;
    case InstalledDriver::Team:
      break;
  }
  return row.team;
}

}  // namespace lanoric

using namespace lanoric;

extern "C" {

// Each answers 1 whatever became of the installation; the caller checks
// the driver afterwards.
int API_InstallProtDrv(void) {
  return GuardExport(1, [] { return RunInstall(InstalledDriver::Protocol); });
}

int API_InstallVLANDrv(void) {
  return GuardExport(1, [] { return RunInstall(InstalledDriver::Vlan); });
}

int API_InstallTeamDrv(void) {
  return GuardExport(1, [] { return RunInstall(InstalledDriver::Team); });
}

}  // extern "C"
