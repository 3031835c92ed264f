// The boundary of every exported function. Callers are C programs, Delphi or
// C# tools as often as C++ ones, and a C++ exception that reaches them ends
// the process; so every export runs its body through GuardExport, which turns
// any exception (an allocation that failed, above all) into the export's
// failure value.
#pragma once

#include <utility>

namespace lanoric {

template <typename Result, typename Body>
Result GuardExport(Result failure, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return failure;
  }
}

}  // namespace lanoric
