// Putting an unpacked release in place of the running program and its
// grinder files. Each file is staged beside its target, complete and flushed,
// and renamed over it, so every path always holds a whole program: the old
// one or the new one. The replaced files stay as hard links named with the
// extension "old" until the next start removes them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/result.h"

namespace tandrel {

// The install's steps, in order; the grinder steps run once per file.
enum class InstallStep : std::uint8_t {
    Stage,         // the new files made executable and flushed
    ProgramAside,  // the running program kept as <program>.old
    ProgramPlace,  // the new program renamed over the running one
    GrinderAside,  // a grinder file kept as <name>.old
    GrinderPlace,  // the new grinder file renamed over it
    Sync,          // the folders flushed
};

// `path` with its extension replaced by "old".
std::filesystem::path old_name(const std::filesystem::path& path);

// Installs `package` (an unpacked release folder: the program under the
// running program's file name, optionally a folder "gpu") over `program`.
// Failures to keep or replace a grinder file are passed over, as a grinder in
// use may refuse. `interrupt_before` ends the install at that step's first
// occurrence as a crash there would, for tests.
Result<> install_package(const std::filesystem::path& package, const std::filesystem::path& program,
                         std::optional<InstallStep> interrupt_before = std::nullopt);

}  // namespace tandrel
