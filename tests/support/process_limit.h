// Running a real program under a process limit, as a container or `ulimit -u`
// does: the system then refuses it threads and children. The limit counts
// every process and thread of the program's user, and root is exempt, so the
// program runs as a user of its own that nothing else on the machine runs as,
// not even what an earlier run left to die.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace support {

struct LimitedUser {
    int uid = 0;

    // The words that start a command as this user with at most `tasks`
    // processes and threads of the user (the command itself included): put
    // them before the command.
    std::vector<std::string> command(int tasks) const {
        const std::string user = std::to_string(uid);
        return {"prlimit",         "--nproc=" + std::to_string(tasks),
                "setpriv",         "--reuid=" + user,
                "--regid=" + user, "--clear-groups"};
    }

    // Hands `dir` and everything in it to the user, so the program can write there.
    bool give(const std::filesystem::path& dir) const {
        std::error_code ec;
        if (::chown(dir.c_str(), uid, uid) != 0) return false;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
            if (::lchown(entry.path().c_str(), uid, uid) != 0) return false;
        }
        return !ec;
    }
};

// Whether this process may run another one as a limited user.
inline bool can_limit_processes() {
    return ::geteuid() == 0;
}

// A user for one run: from this process's id and a count, so that test
// programs running side by side, and the runs of one program, never share one.
inline LimitedUser new_limited_user() {
    static std::atomic<int> runs{0};
    return {60000 + static_cast<int>(::getpid() % 400) * 10 + runs++ % 10};
}

}  // namespace support
