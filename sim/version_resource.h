// Version resources in the layout Windows keeps them (VS_VERSIONINFO: a tree
// of nodes, each a length, a value length, a type, a UTF-16 key and a value,
// aligned to 32 bits), built for the simulated kernel32.dll and read back by
// VerQueryValueW.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

struct VersionResourceFacts {
  std::u16string fileVersion;  // "10.0.19041.3636 (WinBuild.160101.0800)"
  uint16_t language = 0x0409;
  uint16_t codePage = 0x04b0;
  // Further string values of the string table, in order.
  std::vector<std::pair<std::u16string, std::u16string>> strings;
};

// The whole VS_VERSIONINFO block.
std::vector<uint8_t> BuildVersionResource(const VersionResourceFacts& facts);

// Looks up `subBlock` ("\", "\VarFileInfo\Translation",
// "\StringFileInfo\040904b0\FileVersion", names compared without regard to
// letter case) in a block. The value lies at `block + *offset`; *length
// counts characters (terminator included) for text values and bytes for
// binary ones. Never reads past the root node's length.
bool FindVersionValue(const uint8_t* block, std::u16string_view subBlock, size_t* offset, uint32_t* length);

}  // namespace sim
