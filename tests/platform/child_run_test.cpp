/*
 * Runs small shell scripts as child processes and checks how a bounded run ends: by itself, at its
 * limit, on a stop request, or by never starting. The tests build a command with shell(), pass it
 * to run_bounded and read the output, the wait status and the timed_out and stopped flags. Where
 * processes could be left behind, a snapshot of this process's children is taken first and
 * compared afterwards, so it must come before the run. The last test hands a spawned child to
 * reap_later instead.
 */
#include "platform/child_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "../support/processes.h"
#include "../support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::Stdio;

// Only the output is piped by default, since that is what run_bounded collects. Tests that need
// other streams change the fields of the returned command.
platform::Command shell(const std::string& script) {
    platform::Command c;
    c.program = "/bin/sh";
    c.args = {"-c", script};
    c.in = Stdio::Null;
    c.out = Stdio::Piped;
    c.err = Stdio::Null;
    return c;
}

double seconds_since(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

TEST(RunBounded, GivesTheOutputAndStatusOfAChildThatEndsInTime) {
    struct Case {
        std::string script;
        std::string out;
        int code;
    } cases[] = {
        {"printf 'one\\ntwo\\n'", "one\ntwo\n", 0},
        {"echo said; exit 3", "said\n", 3},
        {"exec 1>&-; sleep 0.2; exit 4", "", 4},  // output closed first, exit later
        {"true", "", 0},
    };
    for (const auto& c : cases) {
        const auto run = platform::run_bounded(shell(c.script), 5s);
        // ok() says that the program was started, not that it succeeded: the script ending with
        // exit 3 passes here too.
        ASSERT_TRUE(run.ok()) << run.error;
        // Asserted before the status is read, because status is dereferenced below.
        ASSERT_TRUE(run.value->finished()) << c.script;
        EXPECT_EQ(run.value->out, c.out) << c.script;
        EXPECT_TRUE(WIFEXITED(*run.value->status));
        EXPECT_EQ(WEXITSTATUS(*run.value->status), c.code) << c.script;
        EXPECT_FALSE(run.value->timed_out || run.value->stopped);
    }
}

TEST(RunBounded, TheLimitCoversTheWholeRunAndEndsTheWholeGroup) {
    // Each child outlives the limit a different way; the grandchild it left
    // behind (its pid written to a file) must go with it.
    struct Case {
        std::string what;
        std::string script;
        Stdio out;
    } cases[] = {
        {"closes its output and lingers", "sleep 30 & echo $! >\"$F\"; exec 1>&-; wait",
         Stdio::Piped},
        {"holds its output open", "sleep 30 & echo $! >\"$F\"; wait", Stdio::Piped},
        {"a grandchild holds the output", "sleep 30 & echo $! >\"$F\"; exit 0", Stdio::Piped},
        {"output not piped", "sleep 30 & echo $! >\"$F\"; wait", Stdio::Null},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto file = dir.path() / "pid";
        platform::Command command = shell(c.script);
        command.out = c.out;
        command.env = {"F=" + file.string()};
        // Taken before the run, so a child left running or unreaped afterwards shows up as new.
        const auto before = support::children_of_ours();
        const auto start = Clock::now();
        const auto run = platform::run_bounded(command, 400ms);
        const double took = seconds_since(start);
        ASSERT_TRUE(run.ok()) << run.error;
        EXPECT_FALSE(run.value->finished()) << c.what;
        EXPECT_TRUE(run.value->timed_out) << c.what;
        EXPECT_FALSE(run.value->stopped) << c.what;
        // The lower bound sits a little under the 400ms limit to allow for timing slack. The upper
        // one is far below the 30s sleep, so a run that waited for the grandchild would fail. Even
        // the shell that exits at once must last to the limit, because its grandchild still holds
        // the pipe.
        EXPECT_GE(took, 0.35) << c.what;
        EXPECT_LT(took, 2.0) << c.what;
        const int grandchild = support::pid_in(file);
        // Shows that the script got as far as writing its pid; otherwise the check for a dead
        // process would say nothing about the grandchild.
        ASSERT_GT(grandchild, 1) << c.what;
        EXPECT_TRUE(support::dead_soon(grandchild)) << c.what;
        EXPECT_TRUE(support::no_new_children(before)) << c.what;
    }
}

TEST(RunBounded, AStopRequestEndsTheRunAtOnce) {
    std::stop_source stop;
    const auto before = support::children_of_ours();
    std::thread asker([&] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    const auto start = Clock::now();
    // With its output closed first, the child leaves nothing to read, so the stop must interrupt
    // the wait for its exit. The request comes at about 200ms, long before the 30s sleep or the
    // 60s limit.
    const auto run = platform::run_bounded(shell("exec 1>&-; sleep 30"), 60s, stop.get_token());
    const double took = seconds_since(start);
    asker.join();
    ASSERT_TRUE(run.ok());
    EXPECT_TRUE(run.value->stopped);
    EXPECT_FALSE(run.value->timed_out);
    EXPECT_LT(took, 2.0);
    EXPECT_TRUE(support::no_new_children(before));

    // Asked to stop before it starts, nothing is started at all.
    const auto none = platform::run_bounded(shell("touch /nonexistent/x"), 5s, stop.get_token());
    // Being stopped before the start is not an error: the run is ok() with stopped set.
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none.value->stopped);
    EXPECT_TRUE(support::no_new_children(before));
}

TEST(RunBounded, KeepsAtMostItsShareOfAChattyChildsOutput) {
    // Three times the cap: the child is never blocked on a full pipe and
    // ends in time; only the first part is kept.
    const std::string script =
        "head -c " + std::to_string(3 * platform::kMaxRunOutput) + " /dev/zero | tr '\\0' 'x'";
    const auto run = platform::run_bounded(shell(script), 20s);
    ASSERT_TRUE(run.ok());
    ASSERT_TRUE(run.value->finished());
    // Exactly the cap rather than at most: output past it is dropped, and the kept part must still
    // be x throughout.
    EXPECT_EQ(run.value->out.size(), platform::kMaxRunOutput);
    EXPECT_EQ(run.value->out.find_first_not_of('x'), std::string::npos);
}

TEST(RunBounded, AProgramThatCannotStartIsTheSystemsText) {
    // Only the stream settings of shell() matter here, since the program and its arguments are
    // replaced below.
    platform::Command missing = shell("");
    missing.program = "/nonexistent/program";
    missing.args = {};
    const auto run = platform::run_bounded(missing, 1s);
    EXPECT_FALSE(run.ok());
    EXPECT_EQ(run.error, "No such file or directory");
}

TEST(ReapLater, ReapsTheChildWhenItEnds) {
    // read blocks on the piped input, so the child lives until the test closes its end, which
    // happens after reap_later has been called.
    platform::Command cmd = shell("read line");
    cmd.in = Stdio::Piped;
    cmd.out = Stdio::Null;
    auto started = platform::spawn(cmd);
    ASSERT_TRUE(started.ok());
    auto& s = *started.value;
    // Taken while the child runs, so its pid is in the set. Removing that pid below makes the
    // child count as new until it has been reaped.
    const auto before = support::children_of_ours();
    platform::reap_later(s.child);
    s.in->reset();  // now it ends
    std::set<int> without = before;
    without.erase(s.child.pid);
    EXPECT_TRUE(support::no_new_children(without));
}

}  // namespace
