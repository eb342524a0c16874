#include "platform/signals.h"

#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

namespace platform {

namespace {

sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void block_stop_signals() {
    const sigset_t set = stop_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::optional<int> wait_stop_signal(std::chrono::milliseconds limit) {
    const sigset_t set = stop_set();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(limit);
    timespec left{static_cast<std::time_t>(secs.count()),
                  static_cast<long>(std::chrono::nanoseconds(limit - secs).count())};
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const int sig = sigtimedwait(&set, nullptr, &left);
        if (sig > 0) return sig;
        if (errno != EINTR) return std::nullopt;  // EAGAIN: the time is up
        // Another signal interrupted the wait: wait out the rest.
        const auto rest = end - std::chrono::steady_clock::now();
        if (rest <= std::chrono::steady_clock::duration::zero()) return std::nullopt;
        const auto rest_secs = std::chrono::duration_cast<std::chrono::seconds>(rest);
        left = {static_cast<std::time_t>(rest_secs.count()),
                static_cast<long>(std::chrono::nanoseconds(rest - rest_secs).count())};
    }
}

void end_by_signal(int sig) {
    struct sigaction act {};
    act.sa_handler = SIG_DFL;
    sigemptyset(&act.sa_mask);
    ::sigaction(sig, &act, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    // Raised while still blocked, it waits for the unblock and then ends the
    // process at once.
    ::raise(sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    // Only a signal whose default is not to end the process comes here.
    std::_Exit(128 + sig);
}

}  // namespace platform
