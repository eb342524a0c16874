// The self-update of a source checkout: git brings it to origin's newest
// state, then the checkout's own build script builds the program again.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>

#include "platform/result.h"

namespace tandrel {

// The source checkout that holds `program`: its folder or one of the three
// above it, the first that has an entry ".git" and an entry "build.sh" or
// "build.bat". Only the program's own checkout counts, never one the
// program merely runs inside of.
std::optional<std::filesystem::path> checkout_holding(const std::filesystem::path& program);

// Pulls (or, in a clean checkout whose pull failed, fetches and resets to
// origin/main) and runs build.sh through /bin/sh. Progress lines go to `out`;
// the children write to the process's own streams. The checkout on success,
// else why not.
Result<std::filesystem::path> git_update(const std::filesystem::path& checkout, std::FILE* out);

}  // namespace tandrel
