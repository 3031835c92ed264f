// A stand-in for the vendor's bind tool on the Windows tier: the command
// lines the library starts it with, over a fixture of binding paths in the
// current directory instead of the system's network configuration.
//
// kwnbind-fixture.txt, one path a line: PATH,{ADAPTER GUID},DESCRIPTION,STATE
// with STATE 1 (enabled) or 0. The owner of a path is its text up to "->".
//
//   kwnbind.exe /sb /b FILE                     PATH,{GUID},DESCRIPTION CR LF for every path
//   kwnbind.exe /cb /b OWNER /b2 PATH /b3 FILE  "Binded" or "Unbinded" CR LF ("NoPath": exit 3)
//   kwnbind.exe /mub /b FILE, /mpb /b FILE      set the state of every "OWNER PATH" line's path
//
// Every start is appended to kwnbind-log.txt: the command line as received,
// then " | flags=F show=S" from its start-up information.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "sim/tools/bind_tool_text.h"

namespace {

constexpr char kFixture[] = "kwnbind-fixture.txt";
constexpr char kLog[] = "kwnbind-log.txt";

struct Path {
  std::string text, adapter, description;
  bool enabled = false;
};

bool ReadAll(const std::string& name, std::string* content) {
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) return false;
  char buffer[4096];
  size_t count = 0;
  content->clear();
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) content->append(buffer, count);
  std::fclose(file);
  return true;
}

bool WriteAll(const std::string& name, const std::string& content, const char* mode = "wb") {
  std::FILE* file = std::fopen(name.c_str(), mode);
  if (file == nullptr) return false;
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  return std::fclose(file) == 0 && written;
}

std::vector<Path> ReadFixture() {
  std::vector<Path> paths;
  std::string content;
  if (!ReadAll(kFixture, &content)) return paths;
  for (const std::string& line : sim::BindToolLines(content)) {
    const size_t a = line.find(',');
    const size_t b = a == std::string::npos ? a : line.find(',', a + 1);
    const size_t c = line.rfind(',');
    if (b == std::string::npos || c <= b) continue;
    paths.push_back(
        {line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1, c - b - 1), line[c + 1] == '1'});
  }
  return paths;
}

bool WriteFixture(const std::vector<Path>& paths) {
  std::string content;
  for (const Path& path : paths) {
    content += path.text + "," + path.adapter + "," + path.description + "," + (path.enabled ? "1" : "0") + "\r\n";
  }
  return WriteAll(kFixture, content);
}

Path* Find(std::vector<Path>& paths, const std::string& owner, const std::string& text) {
  for (Path& path : paths) {
    if (path.text == text && path.text.compare(0, owner.size() + 2, owner + "->") == 0) return &path;
  }
  return nullptr;
}

std::string Narrow(const wchar_t* text) {
  std::string out;
  for (; *text != 0; ++text) out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
  return out;
}

bool Is(const std::string& argument, const char* option) { return _stricmp(argument.c_str(), option) == 0; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  ::GetStartupInfoW(&startup);
  WriteAll(kLog,
           Narrow(::GetCommandLineW()) + " | flags=" + std::to_string(startup.dwFlags & STARTF_USESHOWWINDOW) +
               " show=" + std::to_string(startup.wShowWindow) + "\r\n",
           "ab");
  std::vector<std::string> a;
  for (int i = 0; i < argc; ++i) a.push_back(Narrow(argv[i]));
  std::vector<Path> paths = ReadFixture();
  if (a.size() == 4 && Is(a[1], "/sb") && Is(a[2], "/b")) {
    std::string list;
    for (const Path& path : paths) list += path.text + "," + path.adapter + "," + path.description + "\r\n";
    return WriteAll(a[3], list) ? 0 : 2;
  }
  if (a.size() == 8 && Is(a[1], "/cb") && Is(a[2], "/b") && Is(a[4], "/b2") && Is(a[6], "/b3")) {
    const Path* path = Find(paths, a[3], a[5]);
    if (!WriteAll(a[7], path == nullptr ? "NoPath\r\n" : path->enabled ? "Binded\r\n" : "Unbinded\r\n")) return 2;
    return path != nullptr ? 0 : 3;
  }
  if (a.size() == 4 && (Is(a[1], "/mub") || Is(a[1], "/mpb")) && Is(a[2], "/b")) {
    std::string content;
    if (!ReadAll(a[3], &content)) return 2;
    bool missing = false;
    for (const std::string& line : sim::BindToolLines(content)) {
      const std::optional<sim::BindToolListLine> listed = sim::SplitBindToolListLine(line);
      Path* path = listed ? Find(paths, listed->owner, listed->path) : nullptr;
      if (path == nullptr) {
        missing = true;
        continue;
      }
      path->enabled = Is(a[1], "/mpb");
    }
    if (!WriteFixture(paths)) return 2;
    return missing ? 3 : 0;
  }
  return 1;
}
