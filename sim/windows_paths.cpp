// Windows paths on the simulated machine: drive Z: for the real file
// system, drive C: for the virtual Windows directories.
#include "sim/windows_paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <vector>

#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/text.h"
#include "sim/tool_models.h"

namespace sim {
namespace {

constexpr char16_t kSeparator = u'\\';
constexpr uint32_t kErrorDirectory = 267;  // ERROR_DIRECTORY: not a directory name

bool IsSeparator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

bool IsDriveLetter(char16_t unit) { return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z'); }

char16_t UpperDrive(char16_t unit) { return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 32) : unit; }

// Splits at either separator, keeping empty parts out.
std::vector<std::u16string> PartsOf(std::u16string_view path) {
  std::vector<std::u16string> parts;
  std::u16string part;
  for (char16_t unit : path) {
    if (IsSeparator(unit)) {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part.push_back(unit);
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

// Applies "." and ".." to a list of parts (".." at the root stays at the
// root, as on Windows).
std::vector<std::u16string> Resolve(const std::vector<std::u16string>& parts) {
  std::vector<std::u16string> resolved;
  for (const std::u16string& part : parts) {
    if (part == u".") continue;
    if (part == u"..") {
      if (!resolved.empty()) resolved.pop_back();
      continue;
    }
    resolved.push_back(part);
  }
  return resolved;
}

std::u16string Join(char16_t drive, const std::vector<std::u16string>& parts) {
  std::u16string path{drive, u':', kSeparator};
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) path.push_back(kSeparator);
    path += parts[i];
  }
  return path;
}

bool IsRealDirectory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The real entry of `directory` that `name` names: the exact spelling when
// it exists, else the first entry equal to it without regard to case.
std::optional<std::string> EntryNamed(const std::string& directory, const std::string& name) {
  const std::string exact = directory == "/" ? "/" + name : directory + "/" + name;
  struct stat info {};
  if (lstat(exact.c_str(), &info) == 0) return exact;
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return std::nullopt;
  std::optional<std::string> found;
  const std::u16string wanted = Utf8ToUtf16(name);
  while (dirent* entry = readdir(listing)) {
    if (NamesEqual(Utf8ToUtf16(entry->d_name), wanted)) {
      found = directory == "/" ? std::string("/") + entry->d_name : directory + "/" + entry->d_name;
      break;
    }
  }
  closedir(listing);
  return found;
}

// Whether `path` is `folder` or lies beneath it (absolute normalised paths).
bool IsAtOrAbove(std::u16string_view folder, std::u16string_view path) {
  if (SamePath(folder, path)) return true;
  std::u16string prefix(folder);
  if (prefix.empty() || prefix.back() != kSeparator) prefix.push_back(kSeparator);
  return NameStartsWith(path, prefix);
}

}  // namespace

std::u16string WindowsPathOfReal(std::string_view realPath) {
  return Join(kRealDrive, Resolve(PartsOf(Utf8ToUtf16(realPath))));
}

std::u16string AbsoluteWindowsPath(std::u16string_view path, std::u16string_view currentDirectory) {
  if (path.empty()) return {};
  // UNC and device paths (\\server\share, \\.\device, \\?\...) are not
  // places on this machine's drives.
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return {};
  char16_t currentDrive = currentDirectory.size() >= 2 && currentDirectory[1] == u':'
                              ? UpperDrive(currentDirectory[0])
                              : kRealDrive;
  std::vector<std::u16string> parts;
  char16_t drive = currentDrive;
  std::u16string_view rest = path;
  if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == u':') {
    drive = UpperDrive(path[0]);
    rest = path.substr(2);
    if (rest.empty() || !IsSeparator(rest[0])) {
      // "X:name" is relative to the current directory of that drive; only
      // the current drive has one here.
      if (drive != currentDrive) return {};
      parts = PartsOf(currentDirectory.substr(2));
    }
  } else if (!IsSeparator(path[0])) {
    parts = PartsOf(currentDirectory.size() >= 2 ? currentDirectory.substr(2) : currentDirectory);
  }
  for (std::u16string& part : PartsOf(rest)) parts.push_back(std::move(part));
  // Trailing dots and spaces of a part are dropped, as Windows does.
  for (std::u16string& part : parts) {
    if (part == u"." || part == u"..") continue;
    while (!part.empty() && (part.back() == u'.' || part.back() == u' ')) part.pop_back();
  }
  std::vector<std::u16string> kept;
  for (std::u16string& part : parts) {
    if (!part.empty()) kept.push_back(std::move(part));
  }
  return Join(drive, Resolve(kept));
}

std::optional<std::string> RealPathOfWindows(std::u16string_view absolutePath) {
  if (absolutePath.size() < 3 || UpperDrive(absolutePath[0]) != kRealDrive || absolutePath[1] != u':') {
    return std::nullopt;
  }
  std::string real = "/";
  for (const std::u16string& part : PartsOf(absolutePath.substr(2))) {
    const std::string name = Utf16ToUtf8(part);
    std::optional<std::string> entry = EntryNamed(real, name);
    // A part that does not exist keeps its spelling; what follows it cannot
    // exist either.
    real = entry ? *entry : (real == "/" ? "/" + name : real + "/" + name);
  }
  return real;
}

std::u16string_view FolderOf(std::u16string_view path) {
  size_t last = path.find_last_of(kSeparator);
  if (last == std::u16string_view::npos) return {};
  // The root keeps its separator.
  if (last == 2 && path.size() > 1 && path[1] == u':') return path.substr(0, 3);
  return path.substr(0, last);
}

std::u16string_view FileNameOf(std::u16string_view path) {
  size_t last = path.find_last_of(u"\\/");
  return last == std::u16string_view::npos ? path : path.substr(last + 1);
}

bool HasExtension(std::u16string_view fileName) {
  return FileNameOf(fileName).find(u'.') != std::u16string_view::npos;
}

bool SamePath(std::u16string_view a, std::u16string_view b) {
  auto trim = [](std::u16string_view path) {
    while (path.size() > 3 && path.back() == kSeparator) path.remove_suffix(1);
    return path;
  };
  return NamesEqual(trim(a), trim(b));
}

namespace {

// The current directory as SetCurrentDirectoryW last set it, with the real
// directory that became: Windows answers with the spelling it was given
// (letter case, a link's own name), which the real directory alone does not
// keep.
struct RememberedDirectory {
  std::mutex mutex;
  std::u16string windowsPath;
  std::string realPath;
};

RememberedDirectory& Remembered() {
  static RememberedDirectory remembered;
  return remembered;
}

}  // namespace

std::u16string CurrentWindowsDirectory() {
  std::vector<char> directory(PATH_MAX + 1);
  if (getcwd(directory.data(), directory.size()) == nullptr) return {};
  RememberedDirectory& remembered = Remembered();
  std::lock_guard<std::mutex> lock(remembered.mutex);
  if (!remembered.realPath.empty() && remembered.realPath == directory.data()) return remembered.windowsPath;
  return WindowsPathOfReal(directory.data());
}

void RememberCurrentDirectory(std::u16string_view windowsPath) {
  std::vector<char> directory(PATH_MAX + 1);
  RememberedDirectory& remembered = Remembered();
  std::lock_guard<std::mutex> lock(remembered.mutex);
  if (getcwd(directory.data(), directory.size()) == nullptr) {
    remembered.realPath.clear();
    return;
  }
  remembered.windowsPath = std::u16string(windowsPath);
  remembered.realPath = directory.data();
}

namespace {

struct ProgramPathOverride {
  std::mutex mutex;
  bool set = false;
  std::u16string path;
};

ProgramPathOverride& ProgramOverride() {
  static ProgramPathOverride instance;
  return instance;
}

}  // namespace

void SetProgramWindowsPath(std::u16string_view path) {
  ProgramPathOverride& override = ProgramOverride();
  std::lock_guard<std::mutex> lock(override.mutex);
  override.set = !path.empty();
  override.path = std::u16string(path);
}

std::u16string ProgramWindowsPath() {
  {
    ProgramPathOverride& override = ProgramOverride();
    std::lock_guard<std::mutex> lock(override.mutex);
    if (override.set) return override.path;
  }
  std::vector<char> buffer(PATH_MAX + 1);
  ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return {};
  return WindowsPathOfReal(std::string_view(buffer.data(), static_cast<size_t>(length)));
}

std::u16string ProgramFolder() { return std::u16string(FolderOf(ProgramWindowsPath())); }

std::u16string WindowsDirectoryOf(Machine& machine) {
  return AbsoluteWindowsPath(machine.Os().windowsDirectory, u"C:\\");
}

std::u16string SystemDirectoryOf(Machine& machine) { return WindowsDirectoryOf(machine) + u"\\system32"; }

PathKind KindOfPath(Machine& machine, std::u16string_view absolutePath) {
  if (std::optional<std::string> real = RealPathOfWindows(absolutePath)) {
    struct stat info {};
    if (stat(real->c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? PathKind::RealDirectory : PathKind::File;
    std::optional<std::string> folder = RealPathOfWindows(FolderOf(absolutePath));
    return folder && IsRealDirectory(*folder) ? PathKind::Missing : PathKind::MissingFolder;
  }
  // Drive C: holds the Windows directory, the system directory and the
  // folders the machine's programs are placed in, with their parents.
  auto virtualDirectory = [&machine](std::u16string_view path) {
    if (path.size() < 3 || UpperDrive(path[0]) != u'C') return false;
    if (IsAtOrAbove(path, SystemDirectoryOf(machine))) return true;
    for (const std::u16string& folder : Processes(machine).ProgramFolders()) {
      if (IsAtOrAbove(path, folder)) return true;
    }
    return false;
  };
  if (virtualDirectory(absolutePath)) return PathKind::VirtualDirectory;
  return virtualDirectory(FolderOf(absolutePath)) ? PathKind::Missing : PathKind::MissingFolder;
}

uint32_t DirectoryError(PathKind kind) {
  switch (kind) {
    case PathKind::RealDirectory:
      return 0;
    case PathKind::Missing:
      return os::ERROR_FILE_NOT_FOUND;
    case PathKind::MissingFolder:
      return os::ERROR_PATH_NOT_FOUND;
    case PathKind::File:
      return kErrorDirectory;
    case PathKind::VirtualDirectory:
      break;
  }
  // Drive C: has no real files behind it: nothing can work there.
  return os::ERROR_ACCESS_DENIED;
}

}  // namespace sim
