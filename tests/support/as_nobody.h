// Runs a piece of a test, or a program, as another user: the cases that only
// a file of someone else shows (one this user may write but not chmod) need a
// process that is not its owner, and root owns everything it makes.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace support {

constexpr int kNobody = 65534;
// What the child ends with when it could not give up root.
constexpr int kCouldNotSwitch = 125;

// Runs `body` in a child process that has switched from root to the user and
// group `uid`, and gives its exit code (128 + the signal that ended it).
// Nothing when this process is not root and so cannot switch.
inline std::optional<int> exit_code_as(int uid, const std::function<int()>& body) {
    if (::geteuid() != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) return kCouldNotSwitch;
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) {
            ::_exit(kCouldNotSwitch);
        }
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return kCouldNotSwitch;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The same as the user and group "nobody".
inline std::optional<int> exit_code_as_nobody(const std::function<int()>& body) {
    return exit_code_as(kNobody, body);
}

// Copies of programs (and the folders they need) that another user can run.
// The checkout may lie where that user cannot enter (one in root's home, mode
// 0700), so what the test runs as that user is copied first to a folder of
// its own under the system's temporary folder, open to all and removed with
// this object. `why_not` says why it cannot be done, for the test to skip
// with.
class ReachableCopies {
  public:
    // Copies each file or folder of `originals` (a folder with all it holds),
    // then checks that `uid` can run or enter every copy.
    ReachableCopies(const std::vector<std::filesystem::path>& originals, int uid) {
        if (::geteuid() != 0) {
            why_not_ = "needs root to run a program as another user";
            return;
        }
        ::chmod(folder_.path().c_str(), 0755);
        std::vector<std::filesystem::path> copies;
        for (const auto& original : originals) {
            const auto copy = of(original);
            std::error_code ec;
            std::filesystem::copy(original, copy, std::filesystem::copy_options::recursive, ec);
            if (ec) {
                why_not_ = "cannot copy " + original.string() + ": " + ec.message();
                return;
            }
            copies.push_back(copy);
        }
        const auto code = exit_code_as(uid, [&] {
            for (const auto& copy : copies) {
                if (::access(copy.c_str(), X_OK) != 0) return 1;
            }
            return 0;
        });
        if (code != 0) {
            why_not_ = "user " + std::to_string(uid) + " cannot reach " + folder_.path().string() +
                       " (a folder on the way is closed)";
        }
    }

    const std::string& why_not() const { return why_not_; }

    // Where the copy of `original` is.
    std::filesystem::path of(const std::filesystem::path& original) const {
        return folder_.path() / original.filename();
    }

  private:
    TempDir folder_;
    std::string why_not_;
};

// A program run as nobody, from a copy nobody can reach.
class ProgramAsNobody {
  public:
    explicit ProgramAsNobody(const std::filesystem::path& program)
        : copies_({program}, kNobody), copy_(copies_.of(program)) {}

    const std::string& why_not() const { return copies_.why_not(); }

    // The start of a shell command line that runs the copy as nobody; the
    // program's arguments follow.
    std::string command() const {
        return "setpriv --reuid=" + std::to_string(kNobody) +
               " --regid=" + std::to_string(kNobody) + " --clear-groups '" + copy_.string() + "'";
    }

  private:
    ReachableCopies copies_;
    std::filesystem::path copy_;
};

}  // namespace support
