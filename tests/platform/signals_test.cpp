// Stop signals taken where the program chooses.
#include "platform/signals.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

using namespace std::chrono_literals;

TEST(StopSignals, ABlockedSignalWaitsForTheThreadThatAsksForIt) {
    platform::block_stop_signals();
    EXPECT_FALSE(platform::wait_stop_signal(50ms)) << "nothing pending";
    for (int sig : {SIGTERM, SIGINT}) {
        // Sent to this thread: blocked, it stays pending until taken.
        ASSERT_EQ(pthread_kill(pthread_self(), sig), 0);
        EXPECT_EQ(platform::wait_stop_signal(1000ms), sig);
    }
    std::thread later([self = pthread_self()] {
        std::this_thread::sleep_for(100ms);
        pthread_kill(self, SIGTERM);
    });
    EXPECT_EQ(platform::wait_stop_signal(5000ms), SIGTERM) << "a signal during the wait ends it";
    later.join();
}

TEST(StopSignals, EndingByTheSignalShowsAsKilledByIt) {
    for (int sig : {SIGTERM, SIGINT}) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // As the headless miner ends: the signal blocked, taken, then re-raised.
            platform::block_stop_signals();
            platform::end_by_signal(sig);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), sig);
        }
    }
}
