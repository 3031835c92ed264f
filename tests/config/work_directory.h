// The binding checks exchange their files with the bind tool in the current
// directory: each test runs in a fresh directory of its own.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testing_support {

class WorkDirectory {
 public:
  WorkDirectory() {
    char pattern[] = "/tmp/lanoric-bindings-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    path_ = made != nullptr ? made : std::filesystem::temp_directory_path().string();
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~WorkDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  WorkDirectory(const WorkDirectory&) = delete;
  WorkDirectory& operator=(const WorkDirectory&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  bool Exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }
  // The file's bytes; "<missing>" when there is none.
  std::string Read(const std::string& name) const {
    std::ifstream file(path_ / name, std::ios::binary);
    if (!file) return "<missing>";
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
  }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path_ / name, std::ios::binary) << bytes;
  }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

}  // namespace testing_support
