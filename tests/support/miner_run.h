// Running the real programs in a test: a child under `timeout` in a process
// group of its own with its output in a file, the stratum pool simulator, and
// a fixed regtest payout address. Tests wait for what they expect up to a
// generous deadline instead of sleeping.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "maintenance/keys.h"
#include "support/file_checks.h"
#include "support/processes.h"

namespace support {

// Polls `probe` every 100 ms until it holds or `limit` has passed.
inline bool wait_for(const std::function<bool()>& probe, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (probe()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// A program started as `timeout -s KILL <limit_secs> args...` in a process
// group of its own, with its standard output and error in `output`. The whole
// group is killed when the object goes, unless the program was seen to end.
class ProgramRun {
  public:
    ProgramRun(const std::vector<std::string>& args, const std::filesystem::path& output,
               int limit_secs) {
        std::vector<std::string> argv = {"timeout", "-s", "KILL", std::to_string(limit_secs)};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        const std::string out = output.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            ::execvp(raw[0], raw.data());
            ::_exit(127);
        }
        if (pid_ > 0) ::setpgid(pid_, pid_);
    }
    ~ProgramRun() {
        // A non-positive id would signal far more than this run.
        if (pid_ <= 0 || exit_code_) return;
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        int status;
        ::waitpid(pid_, &status, 0);
    }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    bool started() const { return pid_ > 0; }
    // The id of `timeout`; the program itself is its child.
    pid_t pid() const { return pid_; }

    // The program's own id, the one child of `timeout`, waited for up to
    // 10 s; 0 when it never showed.
    int program_pid() const {
        int found = 0;
        wait_for(
            [&] {
                const auto kids = children_of(pid_);
                if (kids.size() == 1) found = kids[0].pid;
                return found != 0;
            },
            std::chrono::seconds(10));
        return found;
    }

    // The exit code (128 + signal when a signal ended it) once the run has
    // ended, waiting up to `limit`; nothing while it still runs.
    std::optional<int> wait_exit(std::chrono::seconds limit) {
        if (pid_ <= 0) return std::nullopt;
        wait_for(
            [&] {
                if (exit_code_) return true;
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
                status_ = status;
                exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return true;
            },
            limit);
        return exit_code_;
    }

    // How a run asked to stop ended: its exit code (nothing while it still
    // runs) and how long it took to end.
    struct Stopped {
        std::optional<int> code;
        std::chrono::duration<double> took{};
    };

    // Sends `sig` to `pid`, the program or `timeout` (never the group, which
    // would reach the program's children too), and waits up to `limit` for
    // the run to end.
    Stopped stop_by(int pid, int sig, std::chrono::seconds limit) {
        const auto asked = std::chrono::steady_clock::now();
        if (::kill(pid, sig) != 0) return {};
        Stopped out;
        out.code = wait_exit(limit);
        out.took = std::chrono::steady_clock::now() - asked;
        return out;
    }

    // The signal that ended the run, once wait_exit saw it end by one; 0 when
    // it exited. `timeout` ends by the signal that ended the program it ran.
    std::optional<int> end_signal() const {
        if (!status_) return std::nullopt;
        return WIFSIGNALED(*status_) ? WTERMSIG(*status_) : 0;
    }

  private:
    pid_t pid_ = -1;
    std::optional<int> exit_code_;
    std::optional<int> status_;
};

// The port a test tool prints as "PORT <n>" on its first line, waited for
// up to 30 s; 0 when it never came.
inline int wait_for_port(const std::filesystem::path& tool_stdout) {
    int port = 0;
    wait_for(
        [&] {
            const std::string text = read_text(tool_stdout);
            const auto at = text.find("PORT ");
            const auto end = text.find('\n', at);
            if (at == std::string::npos || end == std::string::npos) return false;
            port = std::stoi(text.substr(at + 5, end - at - 5));
            return true;
        },
        std::chrono::seconds(30));
    return port;
}

// The pool simulator (tests/tools/pool_sim.py) with its event log.
class PoolSim {
  public:
    PoolSim(const std::filesystem::path& dir, const std::vector<std::string>& options,
            int max_seconds = 80)
        : stdout_(dir / "sim.out"), log_(dir / "sim.log") {
        std::vector<std::string> args = {
            "python3",       std::string(TANDREL_TEST_TOOLS) + "/pool_sim.py",
            "--port",        "0",
            "--log",         log_.string(),
            "--max-seconds", std::to_string(max_seconds)};
        args.insert(args.end(), options.begin(), options.end());
        run_.emplace(args, stdout_, max_seconds + 10);
        port_ = wait_for_port(stdout_);
    }

    int port() const { return port_; }
    std::string url() const { return "127.0.0.1:" + std::to_string(port_); }

    // The simulator's events of one kind, oldest first.
    std::vector<nlohmann::json> events(const std::string& kind) const {
        std::vector<nlohmann::json> out;
        std::istringstream in(read_text(log_));
        for (std::string line; std::getline(in, line);) {
            auto event = nlohmann::json::parse(line, nullptr, false);
            if (event.is_object() && event.value("event", "") == kind) out.push_back(event);
        }
        return out;
    }

    std::string log_text() const { return read_text(log_); }

  private:
    std::filesystem::path stdout_;
    std::filesystem::path log_;
    std::optional<ProgramRun> run_;
    int port_ = 0;
};

// A regtest payout address of a fixed key.
inline std::string regtest_address() {
    tandrel::SecretKey secret{};
    secret[31] = 7;
    return tandrel::key_from_secret("regtest", secret).value().address;
}

}  // namespace support
