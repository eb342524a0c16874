// Stop signals taken where the program chooses.
#include "platform/signals.h"

#include <gtest/gtest.h>
#include <pthread.h>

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
