#include "platform/signals.h"

#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

#include "platform/thread_start.h"

namespace platform {

namespace {

using namespace std::chrono_literals;

// How often the watching thread of a StopSignalWatch looks whether its
// stretch of work is over.
constexpr auto kWatchStep = 50ms;

bool ignored(int sig) {
    struct sigaction now {};
    return ::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

sigset_t stop_set() {
    // Decided at the first call, which comes before the program sets any
    // handler of its own: a hang-up that the process was started to ignore
    // (nohup) stays ignored, where held back it would be taken all the same.
    static const bool hangup_stops = !ignored(SIGHUP);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    if (hangup_stops) sigaddset(&set, SIGHUP);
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

StopSignalWatch::StopSignalWatch() {
    const sigset_t set = stop_set();
    pthread_sigmask(SIG_BLOCK, &set, &former_mask_);
    // Started after the block, the thread holds the signals back too, so
    // only a wait takes them. Without it a signal is looked for in taken().
    auto started = start_joinable([this](std::stop_token done) {
        while (!done.stop_requested()) {
            if (const auto sig = wait_stop_signal(kWatchStep)) {
                taken_ = *sig;
                source_.request_stop();
                return;
            }
        }
    });
    if (started.ok()) watcher_ = std::move(*started.value);
}

StopSignalWatch::~StopSignalWatch() {
    if (watcher_.joinable()) {
        watcher_.request_stop();
        watcher_.join();
    }
    // A signal taken after the work last asked, or one still pending, is
    // delivered now as it would have been without the watch: none is lost.
    if (const int sig = taken_) ::raise(sig);
    pthread_sigmask(SIG_SETMASK, &former_mask_, nullptr);
}

std::optional<int> StopSignalWatch::taken() {
    if (taken_ == 0 && !watcher_.joinable()) {
        if (const auto sig = wait_stop_signal(0ms)) {
            taken_ = *sig;
            source_.request_stop();
        }
    }
    const int sig = taken_;
    return sig != 0 ? std::optional(sig) : std::nullopt;
}

}  // namespace platform
