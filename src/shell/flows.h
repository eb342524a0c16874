// One-shot start-up flows that answer on the console and may end the process:
// the --addr check, address generation and the update. Each returns the exit code to end
// with, or nothing when start-up goes on. Texts go to the streams passed in.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "core/config.h"
#include "maintenance/keys.h"
#include "maintenance/update.h"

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

// `text` between double quotation marks, with quotation marks, backslashes
// and control characters escaped: how a refused value is shown.
std::string quoted_value(std::string_view text);

// When an update was asked for (`version` empty for the newest): updates the
// installation at `place` and says so on `out` (0), or why not on `err` (1; 2
// for a version that is not one). Without a checkout and a version, the pool
// is asked for the newest; none newer ends with 0, an announced text that is
// no version with 1. A release whose program does not answer the version
// wanted is put back and fails the update.
std::optional<int> run_update_flow(bool requested, const std::string& version,
                                   const UpdatePlace& place, std::FILE* out, std::FILE* err);

}  // namespace tandrel
