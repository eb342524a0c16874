#include "maintenance/update_install.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace tandrel {

namespace {

namespace fs = std::filesystem;

bool flush_path(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// A second name for the same file, so `from` itself stays in place; a copy
// where the file system has no hard links. Why not, when neither worked.
Result<> second_name(const fs::path& from, const fs::path& to) {
    if (::link(from.c_str(), to.c_str()) == 0) return Result<>::done();
    const std::string why = std::strerror(errno);
    std::error_code ec;
    if (fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) {
        return Result<>::done();
    }
    return Result<>::failed(why);
}

// The file at `target` kept under its "old" name; false when there was no
// file to keep.
Result<bool> keep_aside(const fs::path& target) {
    const fs::path old = old_name(target);
    std::error_code ec;
    fs::remove(old, ec);
    if (!fs::exists(fs::symlink_status(target, ec))) return Result<bool>::done(false);
    if (auto kept = second_name(target, old); !kept.ok()) return Result<bool>::failed(kept.error);
    return Result<bool>::done(true);
}

// Once `target` holds the new file: where the file it replaced stays for a
// roll-back. The name the new file left in the package is free now; when no
// second name can be made there, the "old" name serves.
fs::path keep_for_undo(const fs::path& target, const fs::path& vacated) {
    const fs::path old = old_name(target);
    return second_name(old, vacated).ok() ? vacated : old;
}

Result<> rename_over(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return Result<>::done();
    return Result<>::failed(std::strerror(errno));
}

// The regular files of the package's grinder folder, in name order.
Result<std::vector<fs::path>> grinder_files(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return Result<std::vector<fs::path>>::failed(ec.message());
    std::vector<fs::path> out;
    for (const auto& entry : it) {
        if (entry.is_regular_file(ec) && !ec) out.push_back(entry.path());
    }
    std::sort(out.begin(), out.end());
    return Result<std::vector<fs::path>>::done(std::move(out));
}

}  // namespace

fs::path old_name(const fs::path& path) {
    fs::path out = path;
    out.replace_extension("old");
    return out;
}

Result<InstallChanges> install_package(const fs::path& package, const fs::path& program,
                                       std::optional<InstallStep> interrupt_before) {
    using Out = Result<InstallChanges>;
    const auto interrupted = [&](InstallStep step) {
        return interrupt_before == step ? std::optional(Out::failed("interrupted")) : std::nullopt;
    };
    const fs::path new_program = package / program.filename();
    const fs::path gpu_package = package / "gpu";
    std::error_code ec;
    const bool has_gpu = fs::is_directory(gpu_package, ec);
    std::vector<fs::path> grinders;
    if (has_gpu) {
        auto listed = grinder_files(gpu_package);
        if (!listed.ok()) return Out::failed(listed.error);
        grinders = std::move(*listed.value);
    }

    if (auto stop = interrupted(InstallStep::Stage)) return *stop;
    // Renamed into place, a file must already be whole on the disk and
    // runnable, or a crash right after could leave a path holding neither.
    if (::chmod(new_program.c_str(), 0755) != 0 || !flush_path(new_program)) {
        return Out::failed(fmt::format("can't install the new binary: {}", std::strerror(errno)));
    }
    for (const auto& file : grinders) (void)flush_path(file);

    InstallChanges done;
    if (auto stop = interrupted(InstallStep::ProgramAside)) return *stop;
    const auto aside = keep_aside(program);
    if (!aside.ok()) {
        return Out::failed(fmt::format("can't move the running binary aside: {}", aside.error));
    }
    if (auto stop = interrupted(InstallStep::ProgramPlace)) return *stop;
    if (auto placed = rename_over(new_program, program); !placed.ok()) {
        return Out::failed(fmt::format("can't install the new binary: {}", placed.error));
    }
    done.placed.push_back({program, *aside.value
                                        ? std::optional(keep_for_undo(program, new_program))
                                        : std::nullopt});

    const fs::path gpu_dir = program.parent_path() / "gpu";
    // Like the archive's own folders, never writable by others, whatever the
    // umask: what lies there is run.
    if (has_gpu && ::mkdir(gpu_dir.c_str(), 0755) == 0) done.made_folder = gpu_dir;
    for (const auto& file : grinders) {
        const fs::path target = gpu_dir / file.filename();
        if (auto stop = interrupted(InstallStep::GrinderAside)) return *stop;
        const auto kept = keep_aside(target);
        if (auto stop = interrupted(InstallStep::GrinderPlace)) return *stop;
        // A file that could not be kept is not replaced either: a roll-back
        // could not bring it back.
        if (!kept.ok() || !rename_over(file, target).ok()) continue;
        done.placed.push_back(
            {target, *kept.value ? std::optional(keep_for_undo(target, file)) : std::nullopt});
    }

    if (auto stop = interrupted(InstallStep::Sync)) return *stop;
    (void)flush_path(program.parent_path());
    if (has_gpu) (void)flush_path(gpu_dir);
    return Out::done(std::move(done));
}

std::vector<UndoStep> undo_steps(const InstallChanges& changes) {
    std::vector<UndoStep> out;
    for (auto it = changes.placed.rbegin(); it != changes.placed.rend(); ++it) {
        out.push_back({it->kept.value_or(fs::path()), it->target});
    }
    for (const auto& placed : changes.placed) {
        if (!placed.kept) continue;
        const UndoStep remove{fs::path(), old_name(placed.target)};
        if (std::find(out.begin(), out.end(), remove) == out.end()) out.push_back(remove);
    }
    if (changes.made_folder) out.push_back({fs::path(), *changes.made_folder});
    return out;
}

Result<> roll_back(const InstallChanges& changes) {
    for (const auto& step : undo_steps(changes)) {
        std::error_code ec;
        if (step.from.empty()) {
            fs::remove(step.to, ec);
        } else if (auto back = rename_over(step.from, step.to); !back.ok()) {
            return Result<>::failed(
                fmt::format("can't put {} back: {}", step.to.string(), back.error));
        }
    }
    return Result<>::done();
}

}  // namespace tandrel
