// The path of the running program.
#pragma once

#include <filesystem>

namespace platform {

// Computed once; the bare name "tandrelMiner" when the system cannot tell.
const std::filesystem::path& exe_path();

}  // namespace platform
