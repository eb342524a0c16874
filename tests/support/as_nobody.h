// Runs a piece of a test as another user: the cases that only a file of
// someone else shows (one this user may write but not chmod) need a process
// that is not its owner, and root owns everything it makes.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

namespace support {

constexpr int kNobody = 65534;
// What the child ends with when it could not give up root.
constexpr int kCouldNotSwitch = 125;

// Runs `body` in a child process that has switched from root to the user and
// group "nobody", and gives its exit code (128 + the signal that ended it).
// Nothing when this process is not root and so cannot switch.
inline std::optional<int> exit_code_as_nobody(const std::function<int()>& body) {
    if (::geteuid() != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) return kCouldNotSwitch;
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(kCouldNotSwitch);
        }
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return kCouldNotSwitch;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace support
