/*
 * Checks the pipe helpers on real descriptors: data passes through, both ends are close-on-exec,
 * and a write that cannot succeed returns false. Ownership matters throughout, as resetting or
 * moving an Fd decides which end is still open.
 */
#include "platform/pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

TEST(Pipe, CarriesWhatIsWrittenAndIsCloseOnExec) {
    auto pipe = platform::make_pipe();
    ASSERT_TRUE(pipe.has_value());
    for (int fd : {pipe->read.get(), pipe->write.get()}) {
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    }
    ASSERT_TRUE(platform::write_all(pipe->write, "job line\n"));
    // Zeroed and longer than the 9 bytes read, so the text is terminated when made into a string.
    char buf[32] = {};
    ASSERT_EQ(::read(pipe->read.get(), buf, sizeof buf), 9);
    EXPECT_EQ(std::string(buf), "job line\n");
}

TEST(Pipe, WritingToAPipeWithoutReaderFailsWithoutSigpipe) {
    // With SIGPIPE at its default action, a raised signal would end the test
    // program here.
    auto pipe = platform::make_pipe();
    ASSERT_TRUE(pipe.has_value());
    pipe->read.reset();
    EXPECT_FALSE(platform::write_all(pipe->write, "nobody reads this\n"));

    // A signal that was blocked during the write but left pending would not end the program, so it
    // is looked for here.
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(Pipe, AClosedOrEmptyDescriptorTakesNoWrites) {
    platform::Fd none;
    EXPECT_FALSE(none);
    EXPECT_FALSE(platform::write_all(none, "x"));

    auto pipe = platform::make_pipe();
    ASSERT_TRUE(pipe.has_value());
    // The move leaves the source empty, so moved holds the only write end and resetting it lets
    // the read below return 0 instead of blocking.
    platform::Fd moved = std::move(pipe->write);
    EXPECT_FALSE(pipe->write);
    EXPECT_TRUE(moved);
    moved.reset();
    EXPECT_FALSE(moved);
    // The write end is closed: the reader sees end of input.
    char c;
    EXPECT_EQ(::read(pipe->read.get(), &c, 1), 0);
}
