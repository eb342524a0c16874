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

namespace {

bool ignored(int sig) {
    struct sigaction now {};
    return ::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

// Takes SIGINT, SIGTERM and SIGHUP as they come, whatever an earlier test
// held back.
void unblock_stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool blocked(int sig) {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, sig) == 1;
}

}  // namespace

TEST(StopSignalWatch, TurnsAStopSignalIntoAStopRequestAndLosesNone) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        // A hang-up that the tests run under nohup ignore is nobody's stop.
        if (ignored(sig)) continue;
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            unblock_stop_signals();
            {
                platform::StopSignalWatch watch;
                if (watch.taken() || watch.token().stop_requested()) ::_exit(1);
                ::kill(::getpid(), sig);
                const auto end = std::chrono::steady_clock::now() + 5s;
                while (!watch.token().stop_requested() && std::chrono::steady_clock::now() < end) {
                    std::this_thread::sleep_for(10ms);
                }
                if (!watch.token().stop_requested()) ::_exit(2);
                if (watch.taken() != sig) ::_exit(3);
            }
            // The watch gone, the signal it took ends the process as it would have.
            ::_exit(4);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status))
            << sigabbrev_np(sig) << ": exited with step " << WEXITSTATUS(status);
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), sig);
        }
    }
}

TEST(StopSignalWatch, HoldsTheSignalsBackOnlyWhileItLives) {
    unblock_stop_signals();
    {
        platform::StopSignalWatch watch;
        EXPECT_TRUE(blocked(SIGINT));
        EXPECT_TRUE(blocked(SIGTERM));
        EXPECT_FALSE(watch.taken());
        EXPECT_FALSE(watch.token().stop_requested());
    }
    EXPECT_FALSE(blocked(SIGINT));
    EXPECT_FALSE(blocked(SIGTERM));
}
