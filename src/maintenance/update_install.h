// Putting an unpacked release in place of the running program and its
// grinder files, and putting the previous ones back. Each file is staged
// beside its target, complete and flushed, and renamed over it, so every path
// always holds a whole program: the old one or the new one. The replaced
// files stay as hard links named with the extension "old" until the next
// start removes them, and under the names the new files left in the package,
// from where a refused release is undone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/result.h"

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

// One file the install put in place.
struct Placed {
    std::filesystem::path target;
    // Where the file it replaced is kept (in the package, under the name the
    // new file left); nothing when the path held no file.
    std::optional<std::filesystem::path> kept;

    bool operator==(const Placed&) const = default;
};

// What an install changed, in the order it did it.
struct InstallChanges {
    std::vector<Placed> placed;
    std::optional<std::filesystem::path> made_folder;  // the grinder folder, when it was new

    bool operator==(const InstallChanges&) const = default;
};

// One step of putting an installation back: `from` renamed over `to`, or,
// with `from` empty, `to` removed.
struct UndoStep {
    std::filesystem::path from;
    std::filesystem::path to;

    bool operator==(const UndoStep&) const = default;
};

// `path` with its extension replaced by "old".
std::filesystem::path old_name(const std::filesystem::path& path);

// Installs `package` (an unpacked release folder: the program under the
// running program's file name, optionally a folder "gpu") over `program`.
// Failures to keep or replace a grinder file are passed over, as a grinder in
// use may refuse; one that cannot be kept is left as it was. What it changed,
// for a roll-back. `interrupt_before` ends the install at that step's first
// occurrence as a crash there would, for tests.
Result<InstallChanges> install_package(const std::filesystem::path& package,
                                       const std::filesystem::path& program,
                                       std::optional<InstallStep> interrupt_before = std::nullopt);

// What puts back the installation as it was before `changes`, last change
// first: each replaced file renamed back from where it is kept, each added
// file removed; then the "old" names the install made, and the grinder
// folder when the install made it.
std::vector<UndoStep> undo_steps(const InstallChanges& changes);

// Applies `undo_steps(changes)`. A removal that fails is passed over (the
// new program may have cleared the "old" names already); a rename that fails
// ends it, with why.
Result<> roll_back(const InstallChanges& changes);

}  // namespace tandrel
