/*
 * Starts real children through platform::spawn and checks what they see and how they are reaped.
 * Most tests build a /bin/sh command with shell(), choose a Stdio mode for the streams, start it
 * with spawn_ok(), read the pipes to their end and then wait. That order matters, since a child
 * that fills a pipe nobody reads would never exit. Several children report on themselves through
 * /proc, so these tests need Linux. Once a child is reaped, its Child object keeps the status and
 * answers later calls from it.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "../support/env_guard.h"
#include "../support/temp_dir.h"
#include "platform/process.h"

namespace {

using namespace std::chrono_literals;
using platform::Stdio;

// The whole script travels as the single argument after -c. The stream modes keep the defaults of
// Command until the caller sets them.
platform::Command shell(const std::string& script) {
    platform::Command c;
    c.program = "/bin/sh";
    c.args = {"-c", script};
    return c;
}

// ASSERT macros only work in functions that return void, so a failed start is recorded with
// ADD_FAILURE and an empty Spawned comes back. Callers therefore check the streams they need
// before they use them.
platform::Spawned spawn_ok(const platform::Command& c) {
    auto started = platform::spawn(c);
    if (!started.ok()) {
        ADD_FAILURE() << "could not start " << c.program << ": " << started.error;
        return {};
    }
    return std::move(*started.value);
}

// Blocks until every write end of the pipe is closed, because only then does read give 0. A read
// cut short by a signal is tried again; another error ends the loop and gives back what came so
// far.
std::string read_to_end(const platform::Fd& fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd.get(), buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

// A reaped child has no entry under /proc any more; a zombie still has one.
bool gone(int pid) {
    return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

std::string fd_target(const std::string& proc_fd) {
    // With an error code the call does not throw: a link that cannot be read gives an empty
    // string.
    std::error_code ec;
    return std::filesystem::read_symlink(proc_fd, ec).string();
}

TEST(Spawn, ConnectsEachStreamAsAsked) {
    // The child reports what each of its three descriptors is on the one
    // stream that is piped back.
    struct Case {
        int stream;
        Stdio mode;
        std::string expect_prefix;  // empty: the same file as ours
    } cases[] = {
        {0, Stdio::Null, "/dev/null"}, {0, Stdio::Piped, "pipe:"}, {0, Stdio::Inherit, ""},
        {2, Stdio::Null, "/dev/null"}, {2, Stdio::Piped, "pipe:"}, {2, Stdio::Inherit, ""},
    };
    for (const auto& c : cases) {
        const std::string fd = std::to_string(c.stream);
        // $$ is the shell's own process id, so the link shows the shell's descriptor even when
        // readlink runs as a process of its own.
        platform::Command cmd = shell("readlink /proc/$$/fd/" + fd);
        cmd.out = Stdio::Piped;
        (c.stream == 0 ? cmd.in : cmd.err) = c.mode;
        auto s = spawn_ok(cmd);
        ASSERT_TRUE(s.out);
        // A stream has an end on our side only when it was asked to be piped.
        EXPECT_EQ(s.in.has_value(), cmd.in == Stdio::Piped);
        EXPECT_EQ(s.err.has_value(), cmd.err == Stdio::Piped);
        std::string seen = read_to_end(*s.out);
        if (!seen.empty() && seen.back() == '\n') seen.pop_back();
        // An inherited stream must point where ours does. A pipe's link text carries a number that
        // differs each time, as in pipe:[4711], so only the prefix is compared.
        const std::string expected =
            c.expect_prefix.empty() ? fd_target("/proc/self/fd/" + fd) : c.expect_prefix;
        EXPECT_TRUE(seen.starts_with(expected)) << "fd " << fd << ": " << seen;
        EXPECT_EQ(platform::wait_child(s.child), 0);
    }
}

TEST(Spawn, PipesCarryDataBothWays) {
    platform::Command cmd = shell("cat; echo done >&2");
    cmd.in = cmd.out = cmd.err = Stdio::Piped;
    auto s = spawn_ok(cmd);
    ASSERT_TRUE(s.in && s.out && s.err);
    ASSERT_TRUE(platform::write_all(*s.in, "job line\n"));
    s.in->reset();  // end of input lets cat finish
    // Reading one stream to its end before the other works because the child writes just five
    // bytes to stderr, which fit in the pipe, so it cannot get stuck there.
    EXPECT_EQ(read_to_end(*s.out), "job line\n");
    EXPECT_EQ(read_to_end(*s.err), "done\n");
    EXPECT_EQ(platform::wait_child(s.child), 0);
}

TEST(Spawn, NoPipeEndLeaksIntoAChild) {
    // Our ends of one child's pipes, and a pipe of our own, must not be open
    // in the child or in any child started later.
    auto extra = platform::make_pipe();
    ASSERT_TRUE(extra);
    // exec puts sleep in the shell's place, so the kill at the end reaches the sleep itself and
    // leaves no process behind.
    platform::Command first = shell("exec sleep 30");
    first.in = first.out = first.err = Stdio::Piped;
    auto a = spawn_ok(first);
    ASSERT_TRUE(a.in && a.out && a.err);

    std::string fds;
    for (int fd :
         {extra->read.get(), extra->write.get(), a.in->get(), a.out->get(), a.err->get()}) {
        fds += " " + std::to_string(fd);
    }
    // The probe prints the number of each listed descriptor that it has open, so empty output
    // means no leak. The final true keeps the exit code at 0 when the last test in the loop finds
    // nothing.
    platform::Command probe =
        shell("for fd in" + fds + "; do [ -e /proc/$$/fd/$fd ] && echo $fd; done; true");
    probe.in = probe.out = probe.err = Stdio::Piped;
    auto b = spawn_ok(probe);
    ASSERT_TRUE(b.out);
    EXPECT_EQ(read_to_end(*b.out), "") << "checked" << fds;
    EXPECT_EQ(platform::wait_child(b.child), 0);

    EXPECT_TRUE(platform::kill_child(a.child));
    EXPECT_TRUE(platform::wait_child(a.child));
}

TEST(Spawn, TheChildHoldsOnlyItsOwnStreams) {
    // Descriptors a library opened without close-on-exec (a socket, a file)
    // stay ours: the child lists its own and finds its three streams only.
    int open_to_all[2];
    ASSERT_EQ(::pipe(open_to_all), 0);
    const int file = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(file, 0);
    platform::Command probe = shell("ls /proc/self/fd");
    probe.in = Stdio::Null;
    probe.out = Stdio::Piped;
    probe.err = Stdio::Null;
    auto s = spawn_ok(probe);
    ASSERT_TRUE(s.out);
    // ls itself has the folder open while it lists it: one more, its own.
    const std::string listed = read_to_end(*s.out);
    EXPECT_EQ(platform::wait_child(s.child), 0);
    ::close(open_to_all[0]);
    ::close(open_to_all[1]);
    ::close(file);
    std::vector<std::string> fds;
    std::istringstream lines(listed);
    for (std::string fd; lines >> fd;) fds.push_back(fd);
    // Streams 0, 1 and 2 and the folder that ls reads make four. The folder gets the lowest free
    // number, 3, and ls sorts its output, so the first three entries are the streams.
    ASSERT_EQ(fds.size(), 4u) << listed;
    EXPECT_EQ((std::vector<std::string>(fds.begin(), fds.begin() + 3)),
              (std::vector<std::string>{"0", "1", "2"}));
}

TEST(Spawn, RunsInTheGivenFolderWithOurEnvironment) {
    TempDir dir;
    support::EnvGuard probe("TANDREL_SPAWN_PROBE", "inherited value");
    platform::Command cmd = shell("pwd; echo \"$TANDREL_SPAWN_PROBE\"");
    cmd.cwd = dir.path();
    cmd.out = Stdio::Piped;
    auto s = spawn_ok(cmd);
    ASSERT_TRUE(s.out);
    // The shell works out its folder with symbolic links resolved, so the expected path is
    // resolved too.
    EXPECT_EQ(read_to_end(*s.out),
              std::filesystem::canonical(dir.path()).string() + "\ninherited value\n");
    platform::wait_child(s.child);
}

TEST(Spawn, RelativeProgramPathCountsFromOurFolder) {
    TempDir ours, elsewhere;
    std::filesystem::create_directory(ours.path() / "bin");
    const auto script = ours.path() / "bin" / "tool.sh";
    // The stream must be closed before the script runs, as Linux can refuse to execute a file that
    // is still open for writing. It closes at the end of this statement.
    std::ofstream(script) << "#!/bin/sh\necho ran\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const auto old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(ours.path());

    platform::Command cmd;
    cmd.program = "bin/tool.sh";
    cmd.cwd = elsewhere.path();
    cmd.out = Stdio::Piped;
    auto started = platform::spawn(cmd);
    // The working folder belongs to the whole process, so it is put back before the first
    // assertion that could leave the test early.
    std::filesystem::current_path(old_cwd);
    auto* s = started.ok() ? &*started.value : nullptr;
    ASSERT_TRUE(s && s->out) << started.error;
    EXPECT_EQ(read_to_end(*s->out), "ran\n");
    platform::wait_child(s->child);
}

TEST(Spawn, StartFailuresAreTheSystemsText) {
    struct Case {
        std::string program;
        std::optional<std::filesystem::path> cwd;
    } cases[] = {
        {"/nonexistent/program", std::nullopt},
        {"tandrel-no-such-program-on-path", std::nullopt},
        {"/bin/sh", "/nonexistent/folder"},
    };
    // The rows fail in different places: a full path, a search along PATH, and the change of
    // folder for a program that does exist. The last must also be reported as a failed start and
    // not as an exit code of the child.
    for (const auto& c : cases) {
        platform::Command cmd;
        cmd.program = c.program;
        cmd.cwd = c.cwd;
        cmd.out = Stdio::Piped;
        auto started = platform::spawn(cmd);
        ASSERT_FALSE(started.ok()) << c.program;
        EXPECT_EQ(started.error, "No such file or directory") << c.program;
    }
}

TEST(Spawn, ChildStartsWithSigpipeAtItsDefault) {
    // Even when we ignore SIGPIPE and block it on this thread, the child must
    // not: a grinder writing to a miner that went away should simply end.
    struct sigaction ignore {
    }, old{};
    // An ignored signal stays ignored across exec and a blocked one stays blocked, so the child
    // would inherit both settings if spawn did not reset them.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    sigset_t pipe_only, old_mask;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);

    platform::Command cmd = shell("exec grep -E '^Sig(Blk|Ign)' /proc/self/status");
    cmd.out = Stdio::Piped;
    // The changed settings are needed only while the child starts. They are undone before the
    // assertions, which could return early and leave them in place for later tests.
    auto s = spawn_ok(cmd);

    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGPIPE, &old, nullptr);
    ASSERT_TRUE(s.out);
    const std::string text = read_to_end(*s.out);
    platform::wait_child(s.child);
    for (const char* field : {"SigBlk:\t", "SigIgn:\t"}) {
        const auto at = text.find(field);
        ASSERT_NE(at, std::string::npos) << text;
        // Both labels are 8 characters long, tab included, and 16 hex digits follow. Signal n is
        // bit n - 1, so SIGPIPE, number 13, is bit 12 or 0x1000.
        const auto mask = std::stoull(text.substr(at + 8, 16), nullptr, 16);
        EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << field << text;
    }
}

TEST(ChildWait, TryWaitSeesTheExitAndKeepsIt) {
    // The shell waits in read until its input ends, which lets the test decide when the child
    // exits.
    platform::Command cmd = shell("read line; exit 3");
    cmd.in = Stdio::Piped;
    auto s = spawn_ok(cmd);
    ASSERT_TRUE(s.in);
    EXPECT_FALSE(platform::try_wait_child(s.child));  // blocked on its input
    s.in->reset();
    std::optional<int> status;
    // At most 400 tries 25 ms apart, about 10 seconds, so a child that never exits fails the test
    // and does not hang it.
    for (int i = 0; i < 400 && !status; ++i) {
        status = platform::try_wait_child(s.child);
        if (!status) std::this_thread::sleep_for(25ms);
    }
    ASSERT_TRUE(status);
    EXPECT_EQ(platform::describe_status(*status), "exit status: 3");
    EXPECT_TRUE(gone(s.child.pid));
    // Asked again, the same answer; the id is no longer signalled.
    EXPECT_EQ(platform::try_wait_child(s.child), status);
    EXPECT_EQ(platform::wait_child(s.child), status);
    EXPECT_FALSE(platform::kill_child(s.child));
}

TEST(ChildWait, KillEndsAChildThatIgnoresTerm) {
    // An ignored signal stays ignored across exec, so sleep ignores TERM as the shell did, and
    // SIGKILL is what ends it.
    auto s = spawn_ok(shell("trap '' TERM; exec sleep 30"));
    ASSERT_TRUE(platform::kill_child(s.child));
    const auto status = platform::wait_child(s.child);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(platform::describe_status(*status), "signal: 9 (SIGKILL)");
    EXPECT_TRUE(gone(s.child.pid));
}

TEST(ChildWait, NothingToWaitForWithoutAChild) {
    platform::Child none;
    EXPECT_FALSE(platform::try_wait_child(none));
    EXPECT_FALSE(platform::wait_child(none));
    EXPECT_FALSE(platform::kill_child(none));  // must not signal a process group
}

TEST(DescribeStatus, ReadsLikeTheSystemsWords) {
    struct Case {
        // The raw status as waitpid gives it: the exit code sits in the second byte, so code 2 is
        // 512. A signal number sits in the low seven bits, and 0x80 marks a core dump, so SIGSEGV
        // with a dump is 11 + 128 = 139.
        int status;
        const char* text;
    } cases[] = {
        {0, "exit status: 0"},
        {2 << 8, "exit status: 2"},
        {SIGTERM, "signal: 15 (SIGTERM)"},
        {SIGSEGV | 0x80, "signal: 11 (SIGSEGV) (core dumped)"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::describe_status(c.status), c.text);
}

}  // namespace
