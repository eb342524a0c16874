// The child programs of a self-update (git, the build script, the installed
// program asked for its version): standard input from /dev/null, so none of
// them can wait for an answer from the terminal, and waited for.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/process.h"

namespace tandrel {

// Its exit code (128 + signal when a signal ended it); nothing when it could
// not be started or waited for.
std::optional<int> run_child(platform::Command command);

// Its standard output, the other streams as the command says; nothing when it
// could not be started, or when it had not exited within `limit` or before
// `stop` was requested. Then it is killed with its whole process group: a
// program that hangs must not hang the update, nor leave behind what it
// started.
std::optional<std::string> run_capture(platform::Command command, std::chrono::milliseconds limit,
                                       std::stop_token stop = {});

}  // namespace tandrel
