// The terminal's signals: window changes as a readable descriptor, the
// ending signals running a last step before they end the process, and the
// stop running one before it stops it, with a descriptor that says when the
// process goes on.
#include "platform/term_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include "platform/signals.h"

namespace {

bool readable(int fd, int wait_ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, wait_ms) == 1 && (p.revents & POLLIN);
}

TEST(WindowChange, EachChangeMakesTheDescriptorReadableUntilTaken) {
    const int fd = platform::window_change_fd();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(platform::window_change_fd(), fd) << "one descriptor for the process";
    platform::take_signal_bytes(fd);
    EXPECT_FALSE(readable(fd, 0));
    ::raise(SIGWINCH);
    ::raise(SIGWINCH);
    EXPECT_TRUE(readable(fd, 1000));
    EXPECT_TRUE(platform::take_signal_bytes(fd));
    EXPECT_FALSE(readable(fd, 0)) << "taken at once, however many came";
    EXPECT_FALSE(platform::take_signal_bytes(fd));
}

// Set in the child by the last step; the child reports it through a pipe.
int report_fd = -1;
void report(char byte) {
    [[maybe_unused]] const auto n = ::write(report_fd, &byte, 1);
}
void last_step() {
    report('r');
}

// Forks: the child (0) reports on report_fd, the parent (the child's pid)
// reads it at `read_end`; -1 when either fails.
pid_t fork_reporting(int& read_end) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        report_fd = fds[1];
        return 0;
    }
    ::close(fds[1]);
    read_end = fds[0];
    return pid;
}

struct EndCase {
    int sig;
    bool blocked;  // held back beforehand as the miner's start-up does
};

class EndSignals : public testing::TestWithParam<EndCase> {};

TEST_P(EndSignals, RunTheLastStepThenEndTheProcessAsBefore) {
    int reports = -1;
    const pid_t pid = fork_reporting(reports);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        if (GetParam().blocked) platform::block_stop_signals();
        platform::on_end_signals(last_step);
        ::raise(GetParam().sig);
        ::_exit(0);  // not reached when the signal ends the process
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    char byte = 0;
    EXPECT_EQ(::read(reports, &byte, 1), 1);
    EXPECT_EQ(byte, 'r');
    ::close(reports);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), GetParam().sig);
}

INSTANTIATE_TEST_SUITE_P(Each, EndSignals,
                         testing::Values(EndCase{SIGINT, false}, EndCase{SIGTERM, false},
                                         EndCase{SIGHUP, false}, EndCase{SIGQUIT, false},
                                         EndCase{SIGINT, true}, EndCase{SIGTERM, true}),
                         [](const auto& info) {
                             return std::string(sigabbrev_np(info.param.sig)) +
                                    (info.param.blocked ? "_blocked" : "");
                         });

TEST(StopSignal, RunsTheFirstStepStopsAndTellsWhenTheProcessGoesOn) {
    const struct {
        const char* what;
        bool orphaned;  // in a session of its own: no shell could continue it
    } cases[] = {
        {"a job that a shell could continue", false},
        {"an orphaned process group, where the system ignores the stop", true},
    };
    for (const auto& c : cases) {
        int reports = -1;
        const pid_t pid = fork_reporting(reports);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (c.orphaned) {
                ::setsid();
            } else {
                ::setpgid(0, 0);
            }
            platform::on_stop_signal(last_step);
            ::raise(SIGTSTP);
            report(readable(platform::continue_fd(), 5000) ? 'c' : '-');
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid) << c.what;
        if (!c.orphaned) {
            EXPECT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGTSTP) << c.what;
            ::kill(pid, SIGCONT);
            ASSERT_EQ(::waitpid(pid, &status, 0), pid) << c.what;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what;
        char bytes[4] = {};
        EXPECT_EQ(::read(reports, bytes, sizeof bytes), 2) << c.what;
        EXPECT_EQ(std::string(bytes, 2), "rc") << c.what << ": the first step, then going on";
        ::close(reports);
    }
}

}  // namespace
