// One-shot start-up flows that answer on the console and may end the process:
// the --addr check and address generation. Each returns the exit code to end
// with, or nothing when start-up goes on. Texts go to the streams passed in.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "core/config.h"
#include "maintenance/keys.h"

namespace tandrel {

// The refusal of an --addr value, one line.
std::string addr_refused_text(std::string_view address, std::string_view network);

// Checks `address` (when given) against the selected network. Refused: the
// refusal on `err` and 2. Accepted: stored in config.addrs for that network
// (in memory only) and nothing.
std::optional<int> check_addr_arg(Config& config, const std::optional<std::string>& address,
                                  std::FILE* err);

// What address generation prints on standard output; `saved` is the key
// file's path, nothing when it could not be written.
std::string genaddr_text(std::string_view network, const NewKey& key,
                         const std::optional<std::string>& saved);

// When `network` is given: generates a key, appends it to keys.txt and prints
// the report on `out` (0), or "genaddr failed" on `err` (1).
std::optional<int> run_genaddr(const std::optional<std::string>& network, std::FILE* out,
                               std::FILE* err);

}  // namespace tandrel
