/*
 * Writes a version block as a tree of length-prefixed nodes and walks such a tree to find one
 * value. BuildVersionResource opens nodes with BlockWriter::Begin, appends values and children,
 * and closes them innermost first, because End measures everything written since the matching
 * Begin. FindVersionValue reads the root and descends one path part at a time through ReadNode,
 * which confines each child to its parent. Both directions count their four-byte alignment from
 * the start of the block, so the padding rules of writer and reader must change together.
 */
#include "sim/version_resource.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "sim/text.h"

namespace sim {
namespace {

constexpr uint16_t kBinaryValue = 0;
// The type also sets the unit of a node's value length: 16-bit units for text, bytes for binary.
constexpr uint16_t kTextValue = 1;
constexpr size_t kNodeHeaderBytes = 6;
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr uint32_t kFixedInfoStructVersion = 0x00010000;
constexpr uint32_t kFileFlagsMask = 0x3F;
constexpr uint32_t kFileOsNtWindows32 = 0x00040004;
constexpr uint32_t kFileTypeDll = 0x2;
// Thirteen 32-bit words, matching the Put32 calls after the root's Begin.
constexpr size_t kFixedInfoBytes = 52;

// Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8.
size_t AlignUp4(size_t offset) { return (offset + 3) & ~size_t{3}; }

class BlockWriter {
 public:
  // Answers an offset, not a pointer, because the vector may move as it grows. Padding comes
  // before the length field, so it counts towards the parent and not the preceding sibling. The
  // key is padded as well: "Translation" takes 6 + 22 + 2 = 30 bytes, and its value starts at 32.
  size_t Begin(std::u16string_view key, uint16_t valueLength, uint16_t type) {
    Align();
    size_t start = bytes_.size();
    Put16(0);  // length, patched by End
    Put16(valueLength);
    Put16(type);
    for (char16_t unit : key) Put16(unit);
    Put16(0);
    Align();
    return start;
  }
  // The length field has 16 bits, so a node has to stay below 65536 bytes, children included.
  void End(size_t start) {
    size_t length = bytes_.size() - start;
    bytes_[start] = static_cast<uint8_t>(length);
    bytes_[start + 1] = static_cast<uint8_t>(length >> 8);
  }
  void Put16(uint16_t value) {
    bytes_.push_back(static_cast<uint8_t>(value));
    bytes_.push_back(static_cast<uint8_t>(value >> 8));
  }
  void Put32(uint32_t value) {
    Put16(static_cast<uint16_t>(value));
    Put16(static_cast<uint16_t>(value >> 16));
  }
  void PutText(std::u16string_view text) {
    for (char16_t unit : text) Put16(unit);
    Put16(0);
  }
  void Align() {
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
  }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

// The four numbers of "a.b.c.d ..." as two 32-bit words (a<<16|b, c<<16|d).
std::pair<uint32_t, uint32_t> VersionWords(std::u16string_view text) {
  uint32_t parts[4] = {0, 0, 0, 0};
  std::string ascii = Utf16ToAnsi(text);
  const char* cursor = ascii.c_str();
  // "10.0.19041.3636 (WinBuild)" stops at the blank and gives 0x000A0000 and 0x4A610E34. Parts
  // that are absent stay 0, so "6.1" gives 0x00060001 and 0.
  for (int i = 0; i < 4 && *cursor != '\0'; ++i) {
    char* end = nullptr;
    parts[i] = static_cast<uint32_t>(std::strtoul(cursor, &end, 10)) & 0xFFFF;
    if (end == cursor || *end != '.') break;
    cursor = end + 1;
  }
  return {parts[0] << 16 | parts[1], parts[2] << 16 | parts[3]};
}

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// valueLength is the count as stored in the block; valueBytes is the same in bytes, cut to what
// the node really holds.
struct Node {
  size_t start = 0;  // offsets from the block's start
  size_t end = 0;
  uint16_t valueLength = 0;
  uint16_t type = 0;
  std::u16string key;
  size_t value = 0;
  size_t valueBytes = 0;
  size_t children = 0;
};

// `limit` is the exclusive end of the parent. Yields nothing when the header does not fit, the
// length is below the header size or passes the limit, or the key has no terminator inside the
// node.
std::optional<Node> ReadNode(const uint8_t* block, size_t start, size_t limit) {
  if (start + kNodeHeaderBytes > limit) return std::nullopt;
  Node node;
  node.start = start;
  size_t length = Read16(block + start);
  if (length < kNodeHeaderBytes || start + length > limit) return std::nullopt;
  node.end = start + length;
  node.valueLength = Read16(block + start + 2);
  node.type = Read16(block + start + 4);
  size_t cursor = start + kNodeHeaderBytes;
  for (;;) {
    if (cursor + 2 > node.end) return std::nullopt;
    char16_t unit = Read16(block + cursor);
    cursor += 2;
    if (unit == 0) break;
    node.key.push_back(unit);
  }
  node.value = AlignUp4(cursor);
  node.valueBytes = node.type == kTextValue ? size_t{node.valueLength} * 2 : node.valueLength;
  // Padding after the key can step past the node's end. The value offset is pulled back first, so
  // that the subtraction on the next line cannot wrap below zero.
  if (node.value > node.end) node.value = node.end;
  if (node.value + node.valueBytes > node.end) node.valueBytes = node.end - node.value;
  node.children = AlignUp4(node.value + node.valueBytes);
  return node;
}


}  // namespace

std::vector<uint8_t> BuildVersionResource(const VersionResourceFacts& facts) {
  BlockWriter writer;
  size_t root = writer.Begin(u"VS_VERSION_INFO", kFixedInfoBytes, kBinaryValue);
  auto [versionMs, versionLs] = VersionWords(facts.fileVersion);
  writer.Put32(kFixedInfoSignature);
  writer.Put32(kFixedInfoStructVersion);
  writer.Put32(versionMs);  // file version
  writer.Put32(versionLs);
  writer.Put32(versionMs);  // product version
  writer.Put32(versionLs);
  writer.Put32(kFileFlagsMask);
  writer.Put32(0);  // flags
  writer.Put32(kFileOsNtWindows32);
  writer.Put32(kFileTypeDll);
  writer.Put32(0);  // subtype
  writer.Put32(0);  // date
  writer.Put32(0);

  size_t stringInfo = writer.Begin(u"StringFileInfo", 0, kTextValue);
  char tableName[16];
  // Language 0x0409 and code page 0x04B0 give "040904B0"; lookups ignore letter case, so
  // "040904b0" finds it too.
  std::snprintf(tableName, sizeof tableName, "%04X%04X", facts.language, facts.codePage);
  size_t table = writer.Begin(AnsiToUtf16(tableName), 0, kTextValue);
  // FileVersion goes first, and lookups take the first match, so a further entry of that name in
  // facts.strings would not be found.
  std::vector<std::pair<std::u16string, std::u16string>> strings = {{u"FileVersion", facts.fileVersion}};
  strings.insert(strings.end(), facts.strings.begin(), facts.strings.end());
  for (const auto& [key, value] : strings) {
    // The extra unit is the terminator PutText appends.
    size_t entry = writer.Begin(key, static_cast<uint16_t>(value.size() + 1), kTextValue);
    writer.PutText(value);
    writer.End(entry);
  }
  writer.End(table);
  writer.End(stringInfo);

  size_t varInfo = writer.Begin(u"VarFileInfo", 0, kTextValue);
  size_t translation = writer.Begin(u"Translation", 4, kBinaryValue);
  writer.Put16(facts.language);
  writer.Put16(facts.codePage);
  writer.End(translation);
  writer.End(varInfo);
  writer.End(root);
  return writer.Take();
}

bool FindVersionValue(const uint8_t* block, std::u16string_view subBlock, size_t* offset, uint32_t* length) {
  if (block == nullptr) return false;
  // The block's own first two bytes serve as the limit, so the caller must pass at least as many
  // readable bytes as they state.
  std::optional<Node> node = ReadNode(block, 0, Read16(block));
  if (!node) return false;
  for (std::u16string_view part : SplitPath(subBlock)) {
    std::optional<Node> found;
    for (size_t cursor = node->children; cursor < node->end;) {
      std::optional<Node> child = ReadNode(block, cursor, node->end);
      if (!child) break;
      if (NamesEqual(child->key, part)) {
        found = child;
        break;
      }
      // ReadNode rejects lengths below six, so the cursor advances on every pass and the walk
      // ends.
      cursor = AlignUp4(child->end);
    }
    if (!found) return false;
    node = found;
  }
  // Fails when a value is declared but none of it lies inside the node; a value declared empty
  // succeeds with length 0. The outputs are left untouched on every failure.
  if (node->valueBytes == 0 && node->valueLength != 0) return false;
  *offset = node->value;
  *length =
      node->type == kTextValue ? static_cast<uint32_t>(node->valueBytes / 2) : static_cast<uint32_t>(node->valueBytes);
  return true;
}

}  // namespace sim
