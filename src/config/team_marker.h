// The marker the diagnostic application reads to learn whether a team was
// made: CreateTeaming under the utility's keys of both registry views.
#pragma once

namespace lanoric {

// Writes CreateTeaming = `value` (one character, stored without its
// terminator) into each of the two keys that exists; neither is created.
void WriteTeamMarker(const char16_t* value);

}  // namespace lanoric
