// A host program of the test's own, in a fresh folder with the vendor's INF
// files beside it, the way the driver installers ship them; and the INF
// text the bind tool's install form reads.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

#include "sim/text.h"
#include "sim/windows_paths.h"

namespace testing_support {

// An INF that installs `componentId` as a network protocol (class
// NetTrans) or service (NetService) with the driver service `service`.
inline std::string DriverInf(const std::string& componentId, const std::string& service, bool netService = false) {
  const std::string classLines = netService ? "Class=NetService\nClassGUID={4D36E974-E325-11CE-BFC1-08002BE10318}\n"
                                            : "Class=NetTrans\nClassGUID={4D36E975-E325-11CE-BFC1-08002BE10318}\n";
  return "; Norvane driver\n[Version]\nSignature=\"$Windows NT$\"\n" + classLines +
         "Provider=%Norvane%\n\n"
         "[Manufacturer]\n%Norvane%=Norvane,NTamd64\n\n"
         "[Norvane.NTamd64]\n%Desc%=Install, " + componentId + "\n\n"
         "[Install]\nCharacteristics=0x28\n\n"
         "[Install.Services]\nAddService=" + service + ",,Service_Install\n\n"
         "[Service_Install]\nDisplayName=%Desc%\nServiceType=1\nStartType=3\nErrorControl=1\n"
         "ServiceBinary=%12%\\" + service + ".sys\n\n"
         "[Strings]\nNorvane=\"Norvane\"\nDesc=\"Norvane " + service + " driver\"\n";
}

// Makes a new folder for the host program (and enters nothing). The
// program's path is what GetModuleFileNameW answers until Leave().
class HostFolder {
 public:
  HostFolder() {
    real_ = (std::filesystem::temp_directory_path() / "lanoric-host-XXXXXX").string();
    if (mkdtemp(real_.data()) == nullptr) ADD_FAILURE() << "no host folder";
    real_ = std::filesystem::canonical(real_).string();
    windows_ = sim::WindowsPathOfReal(real_);
    sim::SetProgramWindowsPath(windows_ + u"\\diaghost.exe");
  }
  ~HostFolder() {
    sim::SetProgramWindowsPath(u"");
    std::error_code ignored;
    std::filesystem::remove_all(real_, ignored);
  }
  HostFolder(const HostFolder&) = delete;
  HostFolder& operator=(const HostFolder&) = delete;

  const std::string& Real() const { return real_; }
  const std::u16string& Windows() const { return windows_; }

  // Writes a file below the folder ("PROTDRV\\KwNdPt640.inf").
  void Write(const std::string& relative, const std::string& text) const {
    std::string path = relative;
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    const std::filesystem::path full = std::filesystem::path(real_) / path;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << text;
  }

 private:
  std::string real_;
  std::u16string windows_;
};

// Puts the process back into the directory it had.
class KeepCurrentDirectory {
 public:
  KeepCurrentDirectory() {
    if (getcwd(saved_, sizeof saved_) == nullptr) ADD_FAILURE() << "no current directory";
  }
  ~KeepCurrentDirectory() {
    if (chdir(saved_) != 0) ADD_FAILURE() << "cannot go back to " << saved_;
  }
  std::string Saved() const { return saved_; }

 private:
  char saved_[PATH_MAX] = {};
};

}  // namespace testing_support
