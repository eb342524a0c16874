#include "platform/term_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>

namespace platform {
namespace {

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::atomic<void (*)()> end_first{nullptr};
int window_write_end = -1;

void on_end_signal(int sig) {
    if (auto first = end_first.load()) first();
    // SA_RESETHAND put the default action back; the signal, blocked while
    // this runs, takes it the moment the handler returns.
    ::raise(sig);
}

void on_window_change(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(window_write_end, &byte, 1);
    errno = saved;
}

}  // namespace

void on_end_signals(void (*first)()) {
    end_first.store(first);
    struct sigaction act {};
    act.sa_handler = on_end_signal;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESETHAND;
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kEndSignals) {
        ::sigaction(sig, &act, nullptr);
        sigaddset(&set, sig);
    }
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int window_change_fd() {
    static std::once_flag once;
    static int read_end = -1;
    std::call_once(once, [] {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
        read_end = ends[0];
        window_write_end = ends[1];
        struct sigaction act {};
        act.sa_handler = on_window_change;
        sigemptyset(&act.sa_mask);
        act.sa_flags = SA_RESTART;
        ::sigaction(SIGWINCH, &act, nullptr);
    });
    return read_end;
}

bool take_window_change(int fd) {
    bool any = false;
    char bytes[64];
    for (;;) {
        const auto n = ::read(fd, bytes, sizeof bytes);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return any;
    }
}

}  // namespace platform
