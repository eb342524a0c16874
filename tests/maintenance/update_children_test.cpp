#include "maintenance/update_children.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/miner_run.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace tandrel {
namespace {

using namespace std::chrono_literals;

platform::Command shell(std::string script) {
    platform::Command command;
    command.program = "/bin/sh";
    command.args = {"-c", std::move(script)};
    return command;
}

TEST(UpdateChildren, CapturesWhatTheChildWritesUntilItEnds) {
    EXPECT_EQ(run_capture(shell("printf 'tandrelMiner 9.9.9\\n'; printf more"), 10s),
              "tandrelMiner 9.9.9\nmore");
    EXPECT_EQ(run_capture(shell("exit 3"), 10s), "");
}

TEST(UpdateChildren, AChildThatDoesNotAnswerInTimeGivesNothing) {
    // A new program that hangs on --version must not hang the update that
    // asks it. Waited out, this child would have given "half".
    EXPECT_EQ(run_capture(shell("printf half; exec sleep 30"), 300ms), std::nullopt);
}

TEST(UpdateChildren, TheTimeLimitEndsEverythingTheChildStarted) {
    // A program asked its version that starts a helper and then hangs: when
    // time is up, the helper goes with it, not only the program.
    TempDir tmp;
    const std::filesystem::path pid_file = tmp.path() / "helper.pid";
    EXPECT_EQ(run_capture(shell("sleep 30 & echo $! > '" + pid_file.string() +
                                "'; printf half; exec sleep 30"),
                          500ms),
              std::nullopt);
    const std::string helper = support::read_text(pid_file);
    ASSERT_FALSE(helper.empty());
    const int pid = std::stoi(helper);
    // Killed, it lingers as a zombie until its new parent reaps it.
    const auto ended = [pid] {
        for (const auto& p : support::processes()) {
            if (p.pid == pid) return p.state == 'Z';
        }
        return true;
    };
    EXPECT_TRUE(support::wait_for(ended, std::chrono::seconds(10))) << "helper " << pid;
}

TEST(UpdateChildren, AProgramThatCannotStartGivesNothing) {
    platform::Command command;
    command.program = "/nonexistent/tandrel-no-such-program";
    EXPECT_EQ(run_capture(command, 10s), std::nullopt);
}

}  // namespace
}  // namespace tandrel
