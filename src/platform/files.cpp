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

}  // namespace platform
