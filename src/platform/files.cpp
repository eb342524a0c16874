#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

OwnerOnlyWrite failed(bool not_private = false) {
    return OwnerOnlyWrite{std::strerror(errno), errno, not_private};
}

bool is_folder(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The mode is set on the open descriptor before anything is written: a file
// that existed keeps its old mode until then, and one that cannot be made
// owner-only is left as it was (not even truncated).
OwnerOnlyWrite write_private(const std::filesystem::path& path, std::string_view text,
                             bool truncate, bool sync) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? 0 : O_APPEND);
    const int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) return failed();
    OwnerOnlyWrite out;
    if (::fchmod(fd, 0600) != 0) {
        out = failed(/*not_private=*/true);
    } else if ((truncate && ::ftruncate(fd, 0) != 0) || !write_all(fd, text) ||
               (sync && ::fsync(fd) != 0)) {
        out = failed();
    }
    if (::close(fd) != 0 && out) out = failed();
    return out;
}

}  // namespace

OwnerOnlyWrite write_owner_only(const std::filesystem::path& path, std::string_view text,
                                bool sync) {
    return write_private(path, text, true, sync);
}

OwnerOnlyWrite append_owner_only(const std::filesystem::path& path, std::string_view text) {
    return write_private(path, text, false, false);
}

Result<> make_private_folders(const std::filesystem::path& folder) {
    std::filesystem::path made;
    for (const auto& part : folder) {
        if (part.empty()) continue;
        made /= part;
        if (is_folder(made)) continue;
        if (::mkdir(made.c_str(), 0700) != 0) {
            // Made meanwhile by someone else: it is theirs to keep as it is.
            if (errno == EEXIST && is_folder(made)) continue;
            return Result<>::failed(std::strerror(errno));
        }
        // The umask may have taken bits away; the owner needs all three.
        if (::chmod(made.c_str(), 0700) != 0) return Result<>::failed(std::strerror(errno));
    }
    return Result<>::done();
}

std::FILE* open_for_append(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "a");
    if (file == nullptr) ::close(fd);
    return file;
}

}  // namespace platform
