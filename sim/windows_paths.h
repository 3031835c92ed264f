// Windows paths on the simulated machine.
//
// The real file system is drive Z: (Z:\ is the real root, as Wine maps it):
// the real directory /home/x/y is Z:\home\x\y. Drive C: holds only the
// Windows directory and its system directory; they are not backed by real
// files (the programs the machine runs are models, see sim/tool_models.h).
// Every answer of the path-related platform calls goes through here, so
// GetCurrentDirectoryW, GetModuleFileNameW, GetSystemDirectoryW and
// GetWindowsDirectoryW agree with each other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

class Machine;

inline constexpr char16_t kRealDrive = u'Z';

// "/home/x" -> "Z:\home\x"; the root is "Z:\".
std::u16string WindowsPathOfReal(std::string_view realPath);

// A Windows path made absolute against `currentDirectory` (itself an
// absolute Windows path) and normalised: '/' becomes '\', "." and ".."
// parts are resolved, repeated separators and a trailing separator go (the
// root keeps its "X:\"), the drive letter is upper case. Empty for an empty
// path, a UNC or device path, or a drive-relative form on another drive.
std::u16string AbsoluteWindowsPath(std::u16string_view path, std::u16string_view currentDirectory);

// The real path behind an absolute Windows path on Z:, with each part
// matched without regard to letter case where the exact spelling does not
// exist (as Wine does). nullopt for paths on any other drive.
std::optional<std::string> RealPathOfWindows(std::u16string_view absolutePath);

// Path parts of an absolute Windows path.
std::u16string_view FolderOf(std::u16string_view path);    // before the last '\' ("Z:\" for "Z:\a")
std::u16string_view FileNameOf(std::u16string_view path);  // after the last '\'
// Whether the last part of the path has an extension ("ping.exe", not "ping").
bool HasExtension(std::u16string_view fileName);
// Two absolute Windows paths name the same place (letter case ignored).
bool SamePath(std::u16string_view a, std::u16string_view b);

// The process's current directory as a Windows path: as SetCurrentDirectoryW
// was given it while the real directory is still the one that became, else
// the real directory on Z:.
std::u16string CurrentWindowsDirectory();
// Called after the real directory changed to the place `windowsPath` names.
void RememberCurrentDirectory(std::u16string_view windowsPath);
// The running program's file as a Windows path, and its folder.
std::u16string ProgramWindowsPath();
std::u16string ProgramFolder();
// Tests place the running program elsewhere (a host folder of their own,
// a path the module-name call cuts): every later answer names `path`. An
// empty path goes back to the real program.
void SetProgramWindowsPath(std::u16string_view path);

// The machine's Windows and system directories ("C:\windows",
// "C:\windows\system32").
std::u16string WindowsDirectoryOf(Machine& machine);
std::u16string SystemDirectoryOf(Machine& machine);

// What is at an absolute Windows path.
enum class PathKind {
  Missing,         // nothing there (its folder exists)
  MissingFolder,   // the folder it would be in does not exist
  File,            // a real file
  RealDirectory,   // a real directory (on Z:)
  VirtualDirectory // a directory of drive C: with no real files behind it
};
PathKind KindOfPath(Machine& machine, std::u16string_view absolutePath);

// The Win32 error a failed directory change gives for a kind of path
// (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_DIRECTORY, ...); 0
// for a real directory.
uint32_t DirectoryError(PathKind kind);

}  // namespace sim
