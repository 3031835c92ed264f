// A small reader of Windows INF text: sections, lines with an optional key,
// comma-separated fields, quoted strings, comments, line continuation and
// %strkey% substitution from the [Strings] section.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct InfLine {
  bool hasKey = false;
  std::u16string key;                // field 0 (empty without a key)
  std::vector<std::u16string> fields;  // fields 1, 2, ...
};

struct InfSection {
  std::u16string name;
  std::vector<InfLine> lines;
};

struct InfFile {
  std::vector<InfSection> sections;

  // Section names compare without regard to letter case; a name given twice
  // is one section with the lines of both.
  const InfSection* FindSection(std::u16string_view name) const;
  size_t SectionIndex(std::u16string_view name) const;  // SIZE_MAX when missing
  // The Signature of [Version] names a Windows 95 or Windows NT style file.
  bool IsWin4Style() const;
  // The Class of [Version], if given.
  std::optional<std::u16string> ClassName() const;
};

struct InfParseError {
  uint32_t error = 0;  // a SetupAPI error number
  uint32_t line = 0;   // 1-based line of the text
};

// Parses INF text (8-bit, UTF-8 with or without a byte-order mark, or
// UTF-16 with one). False and *error on a syntax error.
bool ParseInf(std::string_view text, InfFile* inf, InfParseError* error);

}  // namespace sim
