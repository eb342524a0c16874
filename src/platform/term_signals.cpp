#include "platform/term_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace platform {
namespace {

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::atomic<void (*)()> end_first{nullptr};
std::atomic<void (*)()> stop_first{nullptr};
int window_write_end = -1;
int continue_write_end = -1;

// Sets the action of `sig`, the other signals left open while it runs;
// `old` receives the one it replaces. Safe inside a handler.
void set_action(int sig, void (*handler)(int), int flags, struct sigaction* old = nullptr) {
    struct sigaction act {};
    act.sa_handler = handler;
    sigemptyset(&act.sa_mask);
    act.sa_flags = flags;
    ::sigaction(sig, &act, old);
}

void on_end_signal(int sig) {
    if (auto first = end_first.load()) first();
    // SA_RESETHAND put the default action back; the signal, blocked while
    // this runs, takes it the moment the handler returns.
    ::raise(sig);
}

void wake(int write_end) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(write_end, &byte, 1);
    errno = saved;
}

void on_window_change(int) {
    wake(window_write_end);
}

void on_continue(int) {
    wake(continue_write_end);
}

void on_stop(int) {
    const int saved = errno;
    if (auto first = stop_first.load()) first();
    struct sigaction mine {};
    set_action(SIGTSTP, SIG_DFL, 0, &mine);
    // Blocked while this runs, the signal raised now stops the process the
    // moment it is unblocked; the process goes on from there when continued.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    ::raise(SIGTSTP);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    ::sigaction(SIGTSTP, &mine, nullptr);
    wake(continue_write_end);
    errno = saved;
}

// A non-blocking pipe whose write end the handler of `sig` writes a byte to;
// its read end, -1 when the system refuses.
int signal_pipe(int sig, void (*handler)(int), int& write_end) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    write_end = ends[1];
    set_action(sig, handler, SA_RESTART);
    return ends[0];
}

}  // namespace

void on_end_signals(void (*first)()) {
    end_first.store(first);
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kEndSignals) {
        set_action(sig, on_end_signal, SA_RESETHAND);
        sigaddset(&set, sig);
    }
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void on_stop_signal(void (*first)()) {
    continue_fd();  // the pipe the handler wakes, before the handler can run
    stop_first.store(first);
    set_action(SIGTSTP, on_stop, SA_RESTART);
}

int continue_fd() {
    static const int read_end = signal_pipe(SIGCONT, on_continue, continue_write_end);
    return read_end;
}

int window_change_fd() {
    static const int read_end = signal_pipe(SIGWINCH, on_window_change, window_write_end);
    return read_end;
}

bool take_signal_bytes(int fd) {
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
