/*
 * Decides from a stack trace whether the library or the simulated machine is running. The
 * constructor reads the symbol table of the running executable once and sorts its functions into
 * two lists of address ranges, chosen by their mangled names. OfCurrentStack then looks up each
 * return address in those lists by binary search. If the executable cannot be read, the lists stay
 * empty and Ok() is false.
 */
#include "support/code_regions.h"

#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace testing_support {

namespace {

uintptr_t ProgramBase() {
  uintptr_t base = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        // The first object is the program itself.
        *static_cast<uintptr_t*>(out) = info->dlpi_addr;
        // A non-zero result ends the walk, so the shared libraries that follow cannot overwrite
        // the address.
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

// The order of the tests matters: "_ZZ" names also begin with "_Z", so they are handled before the
// line that turns away the remaining C++ names. What is left is unmangled and must equal an
// export's name exactly.
bool IsLibrarySymbol(std::string_view name, const std::vector<std::string>& exports,
                     const std::vector<std::string>& exportLocals) {
  if (StartsWithAny(name, {"_ZN7lanoric", "_ZNK7lanoric", "_ZZN7lanoric", "_ZZNK7lanoric"})) return true;
  if (name.substr(0, 3) == "_ZZ") {
    // Lambdas and statics local to an extern "C" export: _ZZ<length><name>E...
    for (const std::string& local : exportLocals) {
      if (name.substr(0, local.size()) == local) return true;
    }
    return false;
  }
  if (name.substr(0, 2) == "_Z") return false;
  return std::find(exports.begin(), exports.end(), name) != exports.end();
}

// Reads `bytes` at `offset` of the file; false when they are not all there.
bool ReadAt(int fd, uint64_t offset, void* to, size_t bytes) {
  auto* out = static_cast<char*>(to);
  while (bytes > 0) {
    // pread may deliver less than was asked for, so the loop goes on from where it stopped. An
    // error and the end of the file both end it with false.
    ssize_t got = pread(fd, out, bytes, static_cast<off_t>(offset));
    if (got <= 0) return false;
    out += got;
    offset += static_cast<uint64_t>(got);
    bytes -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

CodeRegions::CodeRegions(const std::vector<std::string>& exports) {
  std::vector<std::string> exportLocals;
  // Builds the prefix of names local to an export: API_Open has 8 letters and gives
  // "_ZZ8API_OpenE".
  for (const std::string& e : exports) exportLocals.push_back("_ZZ" + std::to_string(e.size()) + e + "E");
  int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  // Closes the file on each way out of the constructor, including the early returns.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  Elf64_Ehdr header;
  if (!ReadAt(fd, 0, &header, sizeof header)) return;
  // The structures below are the 64-bit ones, so another class of file would be misread.
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (!ReadAt(fd, header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) return;
  // A position-independent program's symbols are relative to its load base.
  uintptr_t base = header.e_type == ET_DYN ? ProgramBase() : 0;
  for (const Elf64_Shdr& section : sections) {
    // sh_link of a symbol table is the index of its string table, and is checked before it is used
    // as one.
    if (section.sh_type != SHT_SYMTAB || section.sh_link >= sections.size()) continue;
    const Elf64_Shdr& stringSection = sections[section.sh_link];
    std::vector<Elf64_Sym> symbols(section.sh_size / sizeof(Elf64_Sym));
    // The extra zero byte ends the last name even if the table itself does not.
    std::vector<char> strings(stringSection.sh_size + 1, '\0');
    if (!ReadAt(fd, section.sh_offset, symbols.data(), symbols.size() * sizeof(Elf64_Sym)) ||
        !ReadAt(fd, stringSection.sh_offset, strings.data(), stringSection.sh_size)) {
      continue;
    }
    for (const Elf64_Sym& symbol : symbols) {
      // Keeps functions that have a body with a known size; a zero size would give a range that
      // contains no address.
      if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_size == 0 || symbol.st_name >= stringSection.sh_size) {
        continue;
      }
      std::string_view name(strings.data() + symbol.st_name);
      Range range{base + symbol.st_value, base + symbol.st_value + symbol.st_size, std::string()};
      if (IsMachineSymbol(name)) {
        machine_.push_back(std::move(range));
      } else if (IsLibrarySymbol(name, exports, exportLocals)) {
        range.name = std::string(name);
        library_.push_back(std::move(range));
      }
    }
  }
  // Find needs both lists ordered by start address.
  auto byBegin = [](const Range& a, const Range& b) { return a.begin < b.begin; };
  std::sort(library_.begin(), library_.end(), byBegin);
  std::sort(machine_.begin(), machine_.end(), byBegin);
  // The unwinder loads on its first use; let that happen now.
  void* frames[4];
  backtrace(frames, 4);
}

// upper_bound gives the first range that starts after the address, so the one before it is the
// only candidate. With ranges 100-150 and 200-220, address 160 leads to the first, but 160 is not
// below its end, so the result is null.
const CodeRegions::Range* CodeRegions::Find(const std::vector<Range>& ranges, uintptr_t address) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), address,
                             [](uintptr_t value, const Range& range) { return value < range.begin; });
  if (it == ranges.begin()) return nullptr;
  --it;
  return address < it->end ? &*it : nullptr;
}

CodeRegions::Owner CodeRegions::OfCurrentStack(std::string* chain) const {
  void* frames[64];
  int depth = backtrace(frames, 64);
  std::vector<const Range*> library;
  for (int i = 0; i < depth; ++i) {
    // A return address points just after its call.
    uintptr_t address = reinterpret_cast<uintptr_t>(frames[i]) - 1;
    // One machine frame decides at once, even if library frames were found before it; chain is
    // then left as it was.
    if (Find(machine_, address) != nullptr) return Owner::Machine;
    if (const Range* range = Find(library_, address)) library.push_back(range);
  }
  if (library.empty()) return Owner::Neither;
  if (chain != nullptr) {
    chain->clear();
    for (const Range* range : library) {
      if (!chain->empty()) *chain += " < ";
      *chain += range->name;
    }
  }
  return Owner::Library;
}

}  // namespace testing_support
