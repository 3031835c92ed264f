// Running one command against one adapter: open the channel, select the
// adapter (--adapter, default 0), run, close. Shared by the hardware command
// groups.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "cli/command.h"

namespace cli {

// Runs `body` with the adapter selected; prints why not and returns 1 when
// the channel cannot be opened or the adapter cannot be selected.
int WithSelectedAdapter(const std::string& command, const SharedOptions& options, const std::function<int()>& body);

// A number typed on the command line: decimal, or hexadecimal after 0x.
std::optional<uint64_t> ParseValue(const std::string& text, uint64_t max, const std::string& what, std::string* error);

}  // namespace cli
