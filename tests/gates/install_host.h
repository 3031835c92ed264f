// The driver installers start the bind tool from the host program's folder:
// the gates give them a host of their own, with the bind tool's install
// form beside it, and check that the call leaves the process in the
// directory it was in.
#pragma once

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "api/lanoric.h"
#include "sim/machine.h"
#include "sim/tool_models.h"
#include "sim/tools/bind_tool_install.h"
#include "sim/windows_paths.h"

namespace gates {

// What an install call answers when it left the process elsewhere.
inline constexpr int kDirectoryNotRestored = 2;

// A host folder for this test program (made once, removed at exit) with
// the protocol, VLAN and team INF files of the Windows 10 and XP drivers.
inline const std::string& InstallHostDirectory() {
  struct Directory {
    std::string path;
    ~Directory() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Directory dir{[] {
    const auto path = std::filesystem::temp_directory_path() / ("lanoric-gates-host-" + std::to_string(::getpid()));
    struct Inf {
      const char* path;
      const char* id;
      const char* service;
      const char* klass;
    };
    const Inf infs[] = {
        {"PROTDRV/KwNdPt640.inf", "KWN_NDISPROT", "KwNdPt640", "NetTrans"},
        {"IM/KwVlanPt/KwVlanPt640.inf", "KWN_VLANPT", "KWVLANPT640", "NetService"},
        {"IM/KwTeamPt/KwTeamPt640.inf", "KWN_TEAMPT", "KWTEAMPT640", "NetService"},
        {"PROTDRV/KwNdPt5x.inf", "KWN_KwNdPt5x", "KwNdPt5x", "NetTrans"},
        {"IM/KwVlanPt/KWLVLAN.inf", "KWL_VLAN_PT", "KWLVLAN", "NetService"},
        {"IM/KwTeamPt/KWLTEAMING.inf", "KWL_TEAMING_PT", "KWLTEAMING", "NetService"},
    };
    for (const Inf& inf : infs) {
      const auto file = path / inf.path;
      std::filesystem::create_directories(file.parent_path());
      std::ofstream(file) << "[Version]\nSignature=\"$Windows NT$\"\nClass=" << inf.klass
                          << "\n[Manufacturer]\nNorvane=Norvane\n[Norvane]\nDriver=Install, " << inf.id
                          << "\n[Install.Services]\nAddService=" << inf.service << ",,Service\n[Service]\nServiceType=1\n"
                          << "StartType=3\nErrorControl=1\nServiceBinary=%12%\\" << inf.service << ".sys\n";
    }
    std::filesystem::create_directories(path / "caller");
    return std::filesystem::canonical(path).string();
  }()};
  return dir.path;
}

// The running program is a host in `folder` (a Windows path), with the bind
// tool's install form beside it, on the current machine.
inline void UseInstallHost(const std::u16string& folder) {
  sim::SetProgramWindowsPath(folder + u"\\diaghost.exe");
  sim::ToolModel tool = sim::BindToolInstallModel();
  tool.folder = folder;
  sim::RegisterTool(sim::CurrentMachine(), tool);
}

inline void UseGatesInstallHost() { UseInstallHost(sim::WindowsPathOfReal(InstallHostDirectory())); }
// Where the gates' caller is while it installs: not the host folder.
inline std::string InstallCallerDirectory() { return InstallHostDirectory() + "/caller"; }

// Runs an install export from `from` (a real directory) and comes back to
// where the test was. The export's result, or kDirectoryNotRestored when it
// left the process elsewhere; `broken` when the test's own directory changes
// failed.
inline int InstallFrom(const std::string& from, int (*install)(), int broken) {
  char previous[PATH_MAX];
  if (::getcwd(previous, sizeof previous) == nullptr || ::chdir(from.c_str()) != 0) return broken;
  const int result = install();
  char after[PATH_MAX];
  const bool restored = ::getcwd(after, sizeof after) != nullptr && from == after;
  if (::chdir(previous) != 0) return broken;
  return restored ? result : kDirectoryNotRestored;
}

}  // namespace gates
