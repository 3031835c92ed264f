/*
 * Sorts chip type codes into gigabit classes with a table of inclusive ranges and exports the
 * class as a number. Codes outside 1 to 64 are refused first, so one that matches no range is a
 * later gigabit chip: 30 gives LaterGiga, 65 gives None.
 */
#include "info/gigabit_class.h"

#include "api/lanoric.h"
#include "util/export_guard.h"

namespace lanoric {

namespace {

constexpr int64_t kFirstCode = 1;
constexpr int64_t kLastCode = 64;

struct CodeRange {
  int64_t first;
  int64_t last;
  GigabitClass gigabitClass;
};

// Codes not listed here but inside 1 to 64 are the later gigabit chips.
constexpr CodeRange kClassRanges[] = {
    {1, 6, GigabitClass::EarlyGiga},  {7, 26, GigabitClass::FastPhy}, {47, 48, GigabitClass::FastPhy},
    {59, 59, GigabitClass::FastPhy}, {63, 64, GigabitClass::FastPhy},
};

}  // namespace

GigabitClass GigabitClassOf(int64_t chipType) {
  if (chipType < kFirstCode || chipType > kLastCode) return GigabitClass::None;
  for (const CodeRange& range : kClassRanges) {
    if (chipType >= range.first && chipType <= range.last) return range.gigabitClass;
  }
  return GigabitClass::LaterGiga;
}

}  // namespace lanoric

using namespace lanoric;

extern "C" {

// Returns the class number, not a yes or no: chip 7 gives 2.
uint8_t API_ChkPcieAndGiga(unsigned chipType) {
  return GuardExport<uint8_t>(0, [&] { return static_cast<uint8_t>(GigabitClassOf(chipType)); });
}

}  // extern "C"
