#include "ui/tk/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>

namespace tk {
namespace {

termios saved_mode;
std::atomic<bool> active{false};

void write_str(const char* s, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(STDOUT_FILENO, s, n);
        if (w <= 0) return;
        s += w;
        n -= static_cast<std::size_t>(w);
    }
}

}  // namespace

bool enter_terminal() {
    if (active.load()) return true;
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) return false;
    if (::tcgetattr(STDIN_FILENO, &saved_mode) != 0) return false;
    termios raw = saved_mode;
    ::cfmakeraw(&raw);
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) return false;
    active.store(true);
    static constexpr char kEnter[] = "\x1b[?1049h\x1b[?25l";
    write_str(kEnter, sizeof kEnter - 1);
    return true;
}

void restore_terminal() {
    // Only async-signal-safe calls here: the fatal-error hook runs this.
    if (!active.exchange(false)) return;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_mode);
    static constexpr char kLeave[] = "\x1b[?25h\x1b[?1049l";
    write_str(kLeave, sizeof kLeave - 1);
}

}  // namespace tk
