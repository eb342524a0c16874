#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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

bool write_with_flags(const std::filesystem::path& path, std::string_view text, int flags,
                      bool sync) {
    int fd = ::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = write_all(fd, text) && (!sync || ::fsync(fd) == 0);
    return ::close(fd) == 0 && ok;
}

}  // namespace

bool write_owner_only(const std::filesystem::path& path, std::string_view text, bool sync) {
    return write_with_flags(path, text, O_TRUNC, sync);
}

bool append_owner_only(const std::filesystem::path& path, std::string_view text) {
    return write_with_flags(path, text, O_APPEND, false);
}

}  // namespace platform
