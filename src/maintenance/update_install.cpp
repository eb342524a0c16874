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

// The file at `target` kept under its "old" name: a second name for the same
// file, so `target` itself stays in place; a copy where the file system has no
// hard links.
Result<> keep_aside(const fs::path& target) {
    const fs::path old = old_name(target);
    std::error_code ec;
    fs::remove(old, ec);
    if (::link(target.c_str(), old.c_str()) == 0) return Result<>::done();
    const int err = errno;
    if (err == ENOENT) return Result<>::done();  // nothing to keep
    const std::string why = std::strerror(err);
    if (fs::copy_file(target, old, fs::copy_options::overwrite_existing, ec)) {
        return Result<>::done();
    }
    return Result<>::failed(why);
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

Result<> install_package(const fs::path& package, const fs::path& program,
                         std::optional<InstallStep> interrupt_before) {
    const auto interrupted = [&](InstallStep step) {
        return interrupt_before == step ? std::optional(Result<>::failed("interrupted"))
                                        : std::nullopt;
    };
    const fs::path new_program = package / program.filename();
    const fs::path gpu_package = package / "gpu";
    std::error_code ec;
    const bool has_gpu = fs::is_directory(gpu_package, ec);
    std::vector<fs::path> grinders;
    if (has_gpu) {
        auto listed = grinder_files(gpu_package);
        if (!listed.ok()) return Result<>::failed(listed.error);
        grinders = std::move(*listed.value);
    }

    if (auto stop = interrupted(InstallStep::Stage)) return *stop;
    // Renamed into place, a file must already be whole on the disk and
    // runnable, or a crash right after could leave a path holding neither.
    if (::chmod(new_program.c_str(), 0755) != 0 || !flush_path(new_program)) {
        return Result<>::failed(
            fmt::format("can't install the new binary: {}", std::strerror(errno)));
    }
    for (const auto& file : grinders) (void)flush_path(file);

    if (auto stop = interrupted(InstallStep::ProgramAside)) return *stop;
    if (auto kept = keep_aside(program); !kept.ok()) {
        return Result<>::failed(fmt::format("can't move the running binary aside: {}", kept.error));
    }
    if (auto stop = interrupted(InstallStep::ProgramPlace)) return *stop;
    if (auto placed = rename_over(new_program, program); !placed.ok()) {
        return Result<>::failed(fmt::format("can't install the new binary: {}", placed.error));
    }

    const fs::path gpu_dir = program.parent_path() / "gpu";
    if (has_gpu) fs::create_directory(gpu_dir, ec);
    for (const auto& file : grinders) {
        const fs::path target = gpu_dir / file.filename();
        if (auto stop = interrupted(InstallStep::GrinderAside)) return *stop;
        (void)keep_aside(target);
        if (auto stop = interrupted(InstallStep::GrinderPlace)) return *stop;
        (void)rename_over(file, target);
    }

    if (auto stop = interrupted(InstallStep::Sync)) return *stop;
    (void)flush_path(program.parent_path());
    if (has_gpu) (void)flush_path(gpu_dir);
    return Result<>::done();
}

}  // namespace tandrel
