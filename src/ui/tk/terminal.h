// The terminal back end: raw mode, the alternate screen and bracketed paste,
// frames written as the difference from the last one, and key events read
// with a time-out.
#pragma once

#include <unistd.h>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "platform/result.h"
#include "ui/tk/buffer.h"
#include "ui/tk/keys.h"

namespace tk {

struct Size {
    int width = 0;
    int height = 0;
};

// The window size of the terminal on `fd`; nothing when it is not one, or
// when it reports no size (0 in either dimension: a pseudo-terminal never
// sized, some serial consoles).
std::optional<Size> terminal_size(int fd);

// The size drawn at when the terminal tells none.
inline constexpr Size kFallbackSize{80, 24};

// How long an Esc waits for the rest of an escape sequence before it is the
// Esc key.
inline constexpr std::chrono::milliseconds kEscWait{30};

// How long an open paste waits for more before it ends as it stands: long
// enough for a paste that comes over a slow link in pieces, whose rest must
// not be read as keys.
inline constexpr std::chrono::milliseconds kPasteWait{1000};

// What the back end keeps between frames and between reads.
struct Screen {
    int in_fd = STDIN_FILENO;
    int out_fd = STDOUT_FILENO;
    Buffer shown;            // what the terminal shows
    bool redraw_all = true;  // the next frame is written whole
    std::string pending;     // bytes that may begin a key
    PasteState paste;        // a bracketed paste being read
    // When the bytes held began, or the open paste last grew.
    std::chrono::steady_clock::time_point pending_since;
    std::deque<Key> keys;  // read, not handed out yet
    bool closed = false;   // the input has ended or failed
};

// Raw mode on, alternate screen entered, cursor hidden and bracketed paste
// on, on the terminal of `screen`; failed with the reason when it cannot be. From then on
// the terminal is given back by restore_terminal, at a normal exit, and
// before SIGINT, SIGTERM, SIGHUP or SIGQUIT end the process (unblocked in the
// calling thread for that); a fatal-error hook calls restore_terminal itself.
// SIGTSTP gives it back too before the process stops; when it is continued,
// next_event takes the terminal again and the next frame is written whole.
platform::Result<> enter_terminal(const Screen& screen);

// Gives the terminal back as it was. Safe to call when it was never entered,
// more than once, and from a signal handler.
void restore_terminal();

// A blank frame the size of the terminal now. After a change of size the
// next frame is written whole.
Buffer new_frame(Screen& screen);

// Writes what changed since the last frame in one write; false when the
// terminal refused it or was given back for a stop (the rest would land on
// the shell's screen), and the next frame is then written whole.
bool show_frame(Screen& screen, Buffer frame);

enum class EventKind : std::uint8_t {
    Key,
    Resize,   // the window size changed
    Resumed,  // the process went on after a stop; the terminal is taken again
    Timeout,  // nothing came in time
    Closed,   // the input ended or failed; every later call says so at once
};

struct Event {
    EventKind kind = EventKind::Timeout;
    Key key;
};

// The next key, waiting up to `limit`; a window change and the process going
// on after a stop cut the wait short. After a stop the terminal is taken
// again here (raw mode, the alternate screen, bracketed paste), on the
// caller's thread rather than in a signal handler.
Event next_event(Screen& screen, std::chrono::milliseconds limit);

}  // namespace tk
