// API_DumpEphy writes ephy.txt into the current directory: the gates run it
// in a directory of their own, entered and left without allocating (the
// first call, which makes the directory, belongs in a set-up).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "api/lanoric.h"

namespace gates {

inline const char* EphyDirectory() {
  struct Directory {
    std::string path;
    ~Directory() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Directory dir{[] {
    auto path = std::filesystem::temp_directory_path() / ("lanoric-gates-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path.string();
  }()};
  return dir.path.c_str();
}

// `call`'s result in the gates' own directory (the binding checks' work
// files live there too), or `broken` when it could not be entered or left.
template <typename Call>
int InOwnDirectory(int broken, Call call) {
  char previous[4096];
  if (::getcwd(previous, sizeof previous) == nullptr || ::chdir(EphyDirectory()) != 0) return broken;
  int result = call();
  if (::chdir(previous) != 0) return broken;
  return result;
}

// API_DumpEphy's result, or `broken` when the directory could not be entered
// or left.
inline int DumpEphyInOwnDirectory(int broken) {
  char previous[4096];
  if (::getcwd(previous, sizeof previous) == nullptr || ::chdir(EphyDirectory()) != 0) return broken;
  int result = API_DumpEphy();
  if (::chdir(previous) != 0) return broken;
  return result;
}

}  // namespace gates
