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

#include "support/temp_dir.h"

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

// A program run as nobody. The build folder may lie where nobody cannot enter
// (a checkout in root's home, mode 0700), so the program is copied first to a
// folder of its own under the system's temporary folder, removed with this
// object. `why_not` says why it cannot be run so, for the test to skip with.
class ProgramAsNobody {
  public:
    explicit ProgramAsNobody(const std::filesystem::path& program) {
        if (::geteuid() != 0) {
            why_not_ = "needs root to run a program as another user";
            return;
        }
        copy_ = folder_.path() / program.filename();
        std::error_code ec;
        std::filesystem::copy_file(program, copy_, ec);
        if (ec) {
            why_not_ = "cannot copy " + program.string() + ": " + ec.message();
            return;
        }
        ::chmod(folder_.path().c_str(), 0755);
        ::chmod(copy_.c_str(), 0755);
        const auto code =
            exit_code_as_nobody([&] { return ::access(copy_.c_str(), X_OK) == 0 ? 0 : 1; });
        if (code != 0)
            why_not_ = "nobody cannot run " + copy_.string() + " (a folder on the way is closed)";
    }

    const std::string& why_not() const { return why_not_; }

    // The start of a shell command line that runs the copy as nobody; the
    // program's arguments follow.
    std::string command() const {
        return "setpriv --reuid=" + std::to_string(kNobody) +
               " --regid=" + std::to_string(kNobody) + " --clear-groups '" + copy_.string() + "'";
    }

  private:
    TempDir folder_;
    std::filesystem::path copy_;
    std::string why_not_;
};

}  // namespace support
