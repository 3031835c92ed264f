// The gigabit class of a chip type: which chips have a gigabit PHY whose
// 1000BASE-T control register (9) the speed functions handle, and which are
// 10/100 chips whose register 9 is left alone. One table, read by the link
// functions, the adapter class of the identity record and the export that
// hands it out.
#pragma once

#include <cstdint>

namespace lanoric {

enum class GigabitClass : uint8_t {
  None = 0,       // nothing chip-specific (code 0, or beyond the table)
  EarlyGiga = 1,  // gigabit PHY, register 9 handled
  FastPhy = 2,    // 10/100 PHY, register 9 left alone
  LaterGiga = 3,  // gigabit PHY, register 9 handled
};

GigabitClass GigabitClassOf(int64_t chipType);

// Classes 1 and 3 have register 9.
inline bool HandlesGigabitControl(GigabitClass c) { return (static_cast<uint8_t>(c) & 1u) != 0; }

}  // namespace lanoric
