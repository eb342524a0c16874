#include "maintenance/update_children.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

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

TEST(UpdateChildren, AProgramThatCannotStartGivesNothing) {
    platform::Command command;
    command.program = "/nonexistent/tandrel-no-such-program";
    EXPECT_EQ(run_capture(command, 10s), std::nullopt);
}

}  // namespace
}  // namespace tandrel
