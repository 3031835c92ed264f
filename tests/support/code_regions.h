// Whose code a call stack runs: the library's (an export's body, anything in
// namespace lanoric) or the simulated machine's (namespaces os, sim, nic).
// Read from the test program's own symbol table, so that a test can tell an
// allocation the library makes from one the machine below it makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

class CodeRegions {
 public:
  // `exports` are the library's exported names (extern "C" functions).
  explicit CodeRegions(const std::vector<std::string>& exports);
  // False when the program's symbol table could not be read.
  bool Ok() const { return !library_.empty() && !machine_.empty(); }

  enum class Owner { Library, Machine, Neither };
  // The calling stack's owner: Machine when any frame is in the machine's
  // code, else Library when any is in the library's, else Neither. For the
  // library, `chain` receives the (mangled) names of its functions on the
  // stack, innermost first, separated by " < ".
  Owner OfCurrentStack(std::string* chain = nullptr) const;

 private:
  struct Range {
    uintptr_t begin, end;
    std::string name;
  };
  static const Range* Find(const std::vector<Range>& ranges, uintptr_t address);
  std::vector<Range> library_;
  std::vector<Range> machine_;
};

}  // namespace testing_support
