/*
 * Runs real programs through run_and_wait and checks that the result is the exit code, 128 plus
 * the signal number for a killed child, or empty when nothing could start.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

TEST(RunAndWait, GivesTheChildsExitCode) {
    struct Case {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{"-c", "exit 0"}, 0},
        {{"-c", "exit 7"}, 7},
        {{"-c", "exit \"$#\"", "sh", "a", "--update", "b"}, 3},  // arguments arrive intact
        {{"-c", "kill -9 $$"}, 128 + 9},
    };
    for (const auto& c : cases) {
        // args[1] is the script text, so a row needs at least two arguments.
        EXPECT_EQ(platform::run_and_wait("/bin/sh", c.args), c.code) << c.args[1];
    }
}

TEST(RunAndWait, NothingWhenTheProgramCannotStart) {
    EXPECT_FALSE(platform::run_and_wait("/nonexistent/program", {}).has_value());
}
