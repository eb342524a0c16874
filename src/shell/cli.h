// The command line: options change the in-memory Config; start-up values that
// live outside Config come back in StartupArgs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/config.h"

namespace tandrel {

struct StartupArgs {
    bool version = false;  // -V/--version seen: print and exit before anything else
    bool headless = false;
    std::optional<std::string> addr;     // trimmed; checked against the network later
    std::optional<std::string> genaddr;  // normalised network name
    bool update = false;
    std::string update_to;  // leading "v"s removed; empty = newest
};

// `args` excludes the program name. Unknown options and stray values are
// ignored; values that do not parse take each option's fallback.
StartupArgs apply_command_line(const std::vector<std::string>& args, Config& config);

}  // namespace tandrel
