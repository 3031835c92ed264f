#include "support/code_regions.h"

#include <elf.h>
#include <execinfo.h>
#include <link.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

namespace testing_support {

namespace {

uintptr_t ProgramBase() {
  uintptr_t base = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        // The first object is the program itself.
        *static_cast<uintptr_t*>(out) = info->dlpi_addr;
        return 1;
      },
      &base);
  return base;
}

bool StartsWithAny(std::string_view name, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view prefix : prefixes) {
    if (name.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

// Mangled names of functions in namespaces os, sim and nic, their const
// members and the lambdas and statics local to them.
bool IsMachineSymbol(std::string_view name) {
  return StartsWithAny(name, {"_ZN2os", "_ZNK2os", "_ZZN2os", "_ZZNK2os", "_ZN3sim", "_ZNK3sim", "_ZZN3sim",
                              "_ZZNK3sim", "_ZN3nic", "_ZNK3nic", "_ZZN3nic", "_ZZNK3nic"});
}

bool IsLibrarySymbol(std::string_view name, const std::vector<std::string>& exports) {
  if (StartsWithAny(name, {"_ZN7lanoric", "_ZNK7lanoric", "_ZZN7lanoric", "_ZZNK7lanoric"})) return true;
  for (const std::string& e : exports) {
    if (name == e) return true;
    // Lambdas and statics local to an extern "C" export: _ZZ<length><name>E...
    std::string local = "_ZZ" + std::to_string(e.size()) + e + "E";
    if (name.substr(0, local.size()) == local) return true;
  }
  return false;
}

}  // namespace

CodeRegions::CodeRegions(const std::vector<std::string>& exports) {
  std::ifstream file("/proc/self/exe", std::ios::binary);
  std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (image.size() < sizeof(Elf64_Ehdr)) return;
  Elf64_Ehdr header;
  std::memcpy(&header, image.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return;
  if (header.e_shoff + size_t(header.e_shnum) * sizeof(Elf64_Shdr) > image.size()) return;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), image.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  // A position-independent program's symbols are relative to its load base.
  uintptr_t base = header.e_type == ET_DYN ? ProgramBase() : 0;
  for (const Elf64_Shdr& section : sections) {
    if (section.sh_type != SHT_SYMTAB || section.sh_link >= sections.size()) continue;
    const Elf64_Shdr& strings = sections[section.sh_link];
    if (section.sh_offset + section.sh_size > image.size() || strings.sh_offset + strings.sh_size > image.size()) {
      continue;
    }
    size_t count = section.sh_size / sizeof(Elf64_Sym);
    for (size_t i = 0; i < count; ++i) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, image.data() + section.sh_offset + i * sizeof(Elf64_Sym), sizeof symbol);
      if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_size == 0 || symbol.st_name >= strings.sh_size) {
        continue;
      }
      const char* text = image.data() + strings.sh_offset + symbol.st_name;
      std::string_view name(text, strnlen(text, strings.sh_size - symbol.st_name));
      Range range{base + symbol.st_value, base + symbol.st_value + symbol.st_size, std::string()};
      if (IsMachineSymbol(name)) {
        machine_.push_back(std::move(range));
      } else if (IsLibrarySymbol(name, exports)) {
        range.name = std::string(name);
        library_.push_back(std::move(range));
      }
    }
  }
  auto byBegin = [](const Range& a, const Range& b) { return a.begin < b.begin; };
  std::sort(library_.begin(), library_.end(), byBegin);
  std::sort(machine_.begin(), machine_.end(), byBegin);
  // The unwinder loads on its first use; let that happen now.
  void* frames[4];
  backtrace(frames, 4);
}

const CodeRegions::Range* CodeRegions::Find(const std::vector<Range>& ranges, uintptr_t address) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), address,
                             [](uintptr_t value, const Range& range) { return value < range.begin; });
  if (it == ranges.begin()) return nullptr;
  --it;
  return address < it->end ? &*it : nullptr;
}

CodeRegions::Owner CodeRegions::OfCurrentStack(std::string* innermost) const {
  void* frames[64];
  int depth = backtrace(frames, 64);
  const Range* library = nullptr;
  for (int i = 0; i < depth; ++i) {
    // A return address points just after its call.
    uintptr_t address = reinterpret_cast<uintptr_t>(frames[i]) - 1;
    if (Find(machine_, address) != nullptr) return Owner::Machine;
    if (library == nullptr) library = Find(library_, address);
  }
  if (library == nullptr) return Owner::Neither;
  if (innermost != nullptr) *innermost = library->name;
  return Owner::Library;
}

}  // namespace testing_support
