#include "ui/tk/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/term_signals.h"
#include "ui/tk/output.h"

namespace tk {
namespace {

using Clock = std::chrono::steady_clock;

// What restore_terminal needs, kept where a signal handler can reach it.
termios saved_mode;
int saved_in = -1;
int saved_out = -1;
std::atomic<bool> active{false};
// Given back for a stop, to be taken again when the process goes on.
std::atomic<bool> stopped{false};

// Bracketed paste makes a pasted text one event, so its line breaks and
// letters are never taken for keys.
constexpr std::string_view kTake = "\x1b[?1049h\x1b[?25l\x1b[?2004h";
constexpr std::string_view kGiveBack = "\x1b[?2004l\x1b[0m\x1b[?25h\x1b[?1049l";

// `frame`: a frame's bytes, which stop when the terminal is given back for a
// stop in the middle of them.
bool write_all_to(int fd, std::string_view bytes, bool frame = false) {
    while (!bytes.empty()) {
        if (frame && stopped.load()) return false;
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void take_keys(Screen& screen, bool timed_out) {
    const KeyParse parse = parse_keys(screen.pending, timed_out, screen.paste);
    screen.keys.insert(screen.keys.end(), parse.keys.begin(), parse.keys.end());
    screen.pending.erase(0, parse.used);
    // What is left began just now, not with the bytes already read.
    if (parse.used > 0) screen.pending_since = Clock::now();
}

// When what is held back (the start of a key, an open paste) is taken as it
// stands; nothing when nothing is held.
std::optional<Clock::time_point> held_until(const Screen& screen) {
    if (screen.paste.open) return screen.pending_since + kPasteWait;
    if (!screen.pending.empty()) return screen.pending_since + kEscWait;
    return std::nullopt;
}

// Raw mode, the alternate screen, no cursor and bracketed paste, from the
// mode saved at the entry.
platform::Result<> take_terminal() {
    // Held from here, so that a stop coming in the middle gives back what
    // was already taken, and the process going on takes it all again.
    stopped.store(false);
    active.store(true);
    termios raw = saved_mode;
    ::cfmakeraw(&raw);
    // Not TCSAFLUSH: that waits for pending output, and a terminal that is
    // not being read would keep us waiting for ever.
    int set = ::tcsetattr(saved_in, TCSANOW, &raw);
    // Continued in the background, the call stops the process until the
    // shell gives it the terminal; a signal then may cut it short.
    while (set != 0 && errno == EINTR) set = ::tcsetattr(saved_in, TCSANOW, &raw);
    if (set != 0) {
        const std::string why = std::string("cannot set raw mode: ") + std::strerror(errno);
        active.store(false);
        return platform::Result<>::failed(why);
    }
    ::tcflush(saved_in, TCIFLUSH);
    write_all_to(saved_out, kTake);
    return platform::Result<>::done();
}

// SIGTSTP's first step, in the handler.
void give_back_for_stop() {
    if (active.load()) stopped.store(true);
    restore_terminal();
}

}  // namespace

std::optional<Size> terminal_size(int fd) {
    winsize ws{};
    if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return std::nullopt;
    if (ws.ws_col == 0 || ws.ws_row == 0) return std::nullopt;
    return Size{ws.ws_col, ws.ws_row};
}

platform::Result<> enter_terminal(const Screen& screen) {
    using Entered = platform::Result<>;
    if (active.load()) return Entered::done();
    if (!::isatty(screen.in_fd)) return Entered::failed("standard input is not a terminal");
    if (!::isatty(screen.out_fd)) return Entered::failed("standard output is not a terminal");
    if (::tcgetattr(screen.in_fd, &saved_mode) != 0) {
        return Entered::failed(std::string("cannot read the terminal's mode: ") +
                               std::strerror(errno));
    }
    saved_in = screen.in_fd;
    saved_out = screen.out_fd;
    static bool exit_hook = false;
    if (!exit_hook) exit_hook = std::atexit(restore_terminal) == 0;
    platform::on_end_signals(restore_terminal);
    platform::on_stop_signal(give_back_for_stop);
    // Listen for window changes before the first frame goes out: a resize
    // that comes in between would otherwise be lost, and the screen would
    // keep the old size until the next one.
    platform::window_change_fd();
    return take_terminal();
}

void restore_terminal() {
    // Only async-signal-safe calls here: signal handlers run this.
    if (!active.exchange(false)) return;
    ::tcsetattr(saved_in, TCSANOW, &saved_mode);
    ::tcflush(saved_in, TCIFLUSH);
    write_all_to(saved_out, kGiveBack);
}

Buffer new_frame(Screen& screen) {
    const Size size = terminal_size(screen.out_fd).value_or(kFallbackSize);
    const Rect area{0, 0, size.width, size.height};
    if (!(area == screen.shown.area)) screen.redraw_all = true;
    return blank_buffer(area);
}

bool show_frame(Screen& screen, Buffer frame) {
    const std::string bytes =
        screen.redraw_all ? full_frame(frame) : diff_frames(screen.shown, frame);
    const bool ok = write_all_to(screen.out_fd, bytes, /*frame=*/true);
    screen.shown = std::move(frame);
    screen.redraw_all = !ok;
    return ok;
}

Event next_event(Screen& screen, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    const int window_fd = platform::window_change_fd();
    const int continue_fd = platform::continue_fd();
    for (;;) {
        if (!screen.keys.empty()) {
            Key key = std::move(screen.keys.front());
            screen.keys.pop_front();
            return Event{EventKind::Key, std::move(key)};
        }
        if (screen.closed) return Event{EventKind::Closed, {}};
        auto now = Clock::now();
        const auto held = held_until(screen);
        if (held && now >= *held) {
            take_keys(screen, true);
            continue;
        }
        const auto until = held ? std::min(deadline, *held) : deadline;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        const int wait_ms =
            static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0));

        pollfd fds[3] = {
            {screen.in_fd, POLLIN, 0}, {window_fd, POLLIN, 0}, {continue_fd, POLLIN, 0}};
        const int ready = ::poll(fds, 3, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            screen.closed = true;
            continue;
        }
        if (fds[2].revents & POLLIN) {
            platform::take_signal_bytes(continue_fd);
            // Given back for the stop, or left raw by SIGSTOP while the shell
            // may have reset it: taken again either way, and drawn whole.
            if (stopped.load() || active.load()) take_terminal();
            screen.redraw_all = true;
            return Event{EventKind::Resumed, {}};
        }
        if (fds[1].revents & POLLIN) {
            platform::take_signal_bytes(window_fd);
            return Event{EventKind::Resize, {}};
        }
        if (fds[0].revents & POLLNVAL) {
            screen.closed = true;
            continue;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char bytes[4096];
            const ssize_t n = ::read(screen.in_fd, bytes, sizeof bytes);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                screen.closed = true;
                continue;
            }
            if (screen.pending.empty()) screen.pending_since = Clock::now();
            screen.pending.append(bytes, static_cast<std::size_t>(n));
            take_keys(screen, false);
            continue;
        }
        now = Clock::now();
        if (const auto due = held_until(screen); due && now >= *due) continue;
        if (now >= deadline) return Event{EventKind::Timeout, {}};
    }
}

}  // namespace tk
