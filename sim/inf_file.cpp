// The INF reader: text decoding, logical lines, sections, fields and the
// [Strings] substitution.
#include "sim/inf_file.h"

#include "platform/platform.h"
#include "sim/text.h"

namespace sim {
namespace {

// Turns the raw bytes of an INF file into sections of keyed, comma-separated lines and answers a
// few questions about the result. ParseInf decodes the bytes to UTF-16 and walks the text once,
// gathering each field in a FieldBuilder and adding finished lines to the section opened last.
// Only after the whole text is read does a second pass expand the %name% tokens, so [Strings] may
// stand anywhere in the file. The InfFile lookups search the finished sections in order.
std::u16string Decode(std::string_view text) {
  if (text.size() >= 2 && static_cast<uint8_t>(text[0]) == 0xFF && static_cast<uint8_t>(text[1]) == 0xFE) {
    std::u16string units;
    // Little-endian pairs after the mark; an odd last byte is dropped, so FF FE 41 00 42 decodes
    // to just "A".
    for (size_t i = 2; i + 1 < text.size(); i += 2) {
      units.push_back(static_cast<char16_t>(static_cast<uint8_t>(text[i]) | static_cast<uint8_t>(text[i + 1]) << 8));
    }
    return units;
  }
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return Utf8ToUtf16(std::string(text.substr(3)));
  return AnsiToUtf16(text);
}

// The carriage return is a blank, so CRLF and LF files read alike; the newline is not, because it
// ends lines.
bool IsBlank(char16_t unit) { return unit == u' ' || unit == u'\t' || unit == u'\r' || unit == 0x1A; }

// One field being read: unquoted blanks at either end do not count.
struct FieldBuilder {
  std::u16string text;
  size_t significant = 0;  // length up to the last quoted or non-blank unit
  bool started = false;

  void Add(char16_t unit, bool quoted) {
    if (!quoted && IsBlank(unit) && !started) return;
    started = true;
    text.push_back(unit);
    if (quoted || !IsBlank(unit)) significant = text.size();
  }
  // An opening quote fixes what came before it, blanks included: x "" yields "x " with its blank,
  // and "" alone is a started, empty field.
  void MarkQuoted() { started = true; significant = text.size(); }
  std::u16string Take() {
    // Drops the unquoted blanks after the last significant unit.
    text.resize(significant);
    std::u16string result = std::move(text);
    *this = FieldBuilder{};
    return result;
  }
};

// Whether only blanks or a comment follow `at` on its physical line.
bool RestIsEmpty(const std::u16string& text, size_t at) {
  for (size_t i = at; i < text.size() && text[i] != u'\n'; ++i) {
    if (text[i] == u';') return true;
    if (!IsBlank(text[i])) return false;
  }
  return true;
}

size_t LineEnd(const std::u16string& text, size_t at) {
  size_t end = text.find(u'\n', at);
  return end == std::u16string::npos ? text.size() : end;
}

std::u16string Trimmed(std::u16string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return std::u16string(text.substr(begin, end - begin));
}

// One pass from left to right. Inserted text is not scanned again, so a string whose value holds
// %other% puts that token in unchanged.
std::u16string Substitute(const std::u16string& text, const InfSection* strings) {
  if (strings == nullptr || text.find(u'%') == std::u16string::npos) return text;
  std::u16string result;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != u'%') {
      result.push_back(text[i++]);
      continue;
    }
    const size_t close = text.find(u'%', i + 1);
    if (close == std::u16string::npos) {
      result.append(text, i, std::u16string::npos);
      break;
    }
    const std::u16string_view name(text.data() + i + 1, close - i - 1);
    if (name.empty()) {
      result.push_back(u'%');  // %% stands for one percent sign
    } else {
      const InfLine* found = nullptr;
      for (const InfLine& line : strings->lines) {
        // The search does not stop at a match, so the last of several equal keys wins.
        if (line.hasKey && NamesEqual(line.key, name)) found = &line;
      }
      if (found != nullptr && !found->fields.empty()) {
        result += found->fields[0];
      } else {
        // An unknown name stays in the text with both its percent signs.
        result.append(text, i, close - i + 1);
      }
    }
    i = close + 1;
  }
  return result;
}

}  // namespace

// The pointer refers into the sections vector and holds only until that vector changes.
const InfSection* InfFile::FindSection(std::u16string_view name) const {
  const size_t index = SectionIndex(name);
  return index == SIZE_MAX ? nullptr : &sections[index];
}

size_t InfFile::SectionIndex(std::u16string_view name) const {
  for (size_t i = 0; i < sections.size(); ++i) {
    if (NamesEqual(sections[i].name, name)) return i;
  }
  return SIZE_MAX;
}

bool InfFile::IsWin4Style() const {
  const InfSection* version = FindSection(u"Version");
  if (version == nullptr) return false;
  for (const InfLine& line : version->lines) {
    if (!line.hasKey || !NamesEqual(line.key, u"Signature") || line.fields.empty()) continue;
    const std::u16string& signature = line.fields[0];
    return NamesEqual(signature, u"$Windows NT$") || NamesEqual(signature, u"$Chicago$") ||
           NamesEqual(signature, u"$Windows 95$");
  }
  return false;
}

std::optional<std::u16string> InfFile::ClassName() const {
  const InfSection* version = FindSection(u"Version");
  if (version == nullptr) return std::nullopt;
  for (const InfLine& line : version->lines) {
    // A parsed "Class=" has one empty field, so it gives an empty string rather than nullopt.
    if (line.hasKey && NamesEqual(line.key, u"Class") && !line.fields.empty()) return line.fields[0];
  }
  return std::nullopt;
}

bool ParseInf(std::string_view bytes, InfFile* inf, InfParseError* error) {
  const std::u16string text = Decode(bytes);
  inf->sections.clear();
  InfSection* current = nullptr;
  uint32_t lineNumber = 1;
  size_t at = 0;
  while (at < text.size()) {
    // An error in a continued line is reported at the line where it began.
    const uint32_t firstLine = lineNumber;
    // A section header starts its line.
    size_t start = at;
    while (start < text.size() && IsBlank(text[start])) ++start;
    if (start < text.size() && text[start] == u'[') {
      const size_t end = LineEnd(text, start);
      const size_t close = text.find(u']', start);
      // The search for the bracket does not stop at the newline, so a bracket found on a later
      // line must be refused here.
      if (close == std::u16string::npos || close > end) {
        *error = InfParseError{os::ERROR_BAD_SECTION_NAME_LINE, firstLine};
        return false;
      }
      const std::u16string name = Trimmed(std::u16string_view(text).substr(start + 1, close - start - 1));
      const size_t existing = inf->SectionIndex(name);
      if (existing == SIZE_MAX) {
        inf->sections.push_back(InfSection{name, {}});
        current = &inf->sections.back();
      } else {
        // The pointer stays good while lines are added, since sections grows only at a header,
        // which sets it anew.
        current = &inf->sections[existing];
      }
      at = end + 1;
      ++lineNumber;
      continue;
    }

    // A logical line: fields until the end of line, continued after a
    // trailing backslash.
    InfLine line;
    FieldBuilder field;
    bool inQuotes = false;
    // Tells a blank or comment line, which is skipped, from one holding only "" or a comma, which
    // is kept.
    bool any = false;
    size_t i = at;
    for (; i < text.size(); ++i) {
      const char16_t unit = text[i];
      // Tested before the quote state, so an unclosed quote ends with its line.
      if (unit == u'\n') {
        ++lineNumber;
        break;
      }
      if (inQuotes) {
        if (unit == u'"') {
          // A doubled quote inside quotes is one literal quote: "a""b" reads as a"b.
          if (i + 1 < text.size() && text[i + 1] == u'"') {
            field.Add(u'"', true);
            ++i;
          } else {
            inQuotes = false;
          }
        } else {
          field.Add(unit, true);
        }
        continue;
      }
      if (unit == u';') {
        // One short of the end, so that the loop's increment lands on the newline and it is
        // counted above.
        i = LineEnd(text, i) - 1;  // the comment runs to the end of the line
        continue;
      }
      if (unit == u'\\' && RestIsEmpty(text, i + 1)) {
        i = LineEnd(text, i);
        if (i < text.size()) ++lineNumber;
        continue;
      }
      if (unit == u'"') {
        inQuotes = true;
        field.MarkQuoted();
        any = true;
        continue;
      }
      // Only the first equals sign, before any comma, ends a key: k=a=b has key k and the field
      // a=b.
      if (unit == u'=' && !line.hasKey && line.fields.empty()) {
        line.hasKey = true;
        line.key = field.Take();
        any = true;
        continue;
      }
      if (unit == u',') {
        line.fields.push_back(field.Take());
        any = true;
        continue;
      }
      if (!IsBlank(unit)) any = true;
      field.Add(unit, false);
    }
    at = i + 1;
    if (!any) continue;
    // The end of the line closes the last field, so "a,b," gives three fields, the third empty.
    line.fields.push_back(field.Take());
    if (current == nullptr) {
      *error = InfParseError{os::ERROR_EXPECTED_SECTION_NAME, firstLine};
      return false;
    }
    current->lines.push_back(std::move(line));
  }

  // %strkey% tokens take their text from [Strings].
  const size_t stringsIndex = inf->SectionIndex(u"Strings");
  if (stringsIndex != SIZE_MAX) {
    const InfSection strings = inf->sections[stringsIndex];
    for (size_t s = 0; s < inf->sections.size(); ++s) {
      if (s == stringsIndex) continue;
      for (InfLine& line : inf->sections[s].lines) {
        line.key = Substitute(line.key, &strings);
        // Fields are already split, so a comma in a substituted value does not make a new field.
        for (std::u16string& value : line.fields) value = Substitute(value, &strings);
      }
    }
  }
  return true;
}

}  // namespace sim
