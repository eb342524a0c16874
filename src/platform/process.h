// Child processes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Runs `program` with `args`, inheriting the standard streams, the working
// folder and the environment, and waits for it. Its exit code (128 + signal
// when a signal ended it), or nothing when it could not be started.
std::optional<int> run_and_wait(const std::filesystem::path& program,
                                const std::vector<std::string>& args);

}  // namespace platform
