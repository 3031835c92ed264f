// The bind tool's text files as both of its sides read them: the tool the
// lists it is handed, the front end the lists the checks leave behind.
// Header-only, so that a program outside the simulated machine can read the
// same format without linking it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// The lines of a file: any run of CR and LF ends a line; empty lines say
// nothing, and a last line without an end counts.
inline std::vector<std::string> BindToolLines(std::string_view content) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : content) {
    if (c == '\r' || c == '\n') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// A line of a disable or enable list: OWNER, one blank, PATH (which may hold
// blanks of its own).
struct BindToolListLine {
  std::string owner;
  std::string path;
};

// Nothing when the line has no blank.
inline std::optional<BindToolListLine> SplitBindToolListLine(const std::string& line) {
  const size_t blank = line.find(' ');
  if (blank == std::string::npos) return std::nullopt;
  return BindToolListLine{line.substr(0, blank), line.substr(blank + 1)};
}

}  // namespace sim
