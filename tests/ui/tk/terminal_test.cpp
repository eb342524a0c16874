// The back end against real descriptors: pipes for input and output, and a
// pseudo-terminal for raw mode, its restore on every way out, resizing,
// bracketed paste, and a stop and continue of job control.
#include "ui/tk/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/signals.h"
#include "platform/term_signals.h"
#include "support/processes.h"

namespace tk {
namespace {

using namespace std::chrono_literals;

// Drives the terminal back end through real descriptors and checks the events it hands back and
// the bytes it writes. The Events and Frames tests put pipe ends into a Screen, so input, its end
// and output can be staged without a terminal. The OnPty tests fork a child that runs small_ui on
// a pseudo-terminal; the test types into the master, gathers output in screen_ and reads the line
// settings through the slave. They call start, then expect_entered, and wait_child before
// expect_restored, because the last output is collected there.
struct PipeEnds {
    int read = -1;
    int write = -1;
    PipeEnds() {
        int fds[2];
        if (::pipe(fds) == 0) read = fds[0], write = fds[1];
    }
    ~PipeEnds() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
    void close_write() {
        ::close(write);
        // Without the -1 the destructor would close the same number again, by then perhaps another
        // descriptor.
        write = -1;
    }
    void put(std::string_view bytes) const {
        ASSERT_EQ(::write(write, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // What has been written so far, without waiting.
    std::string drain() const {
        std::string out;
        pollfd p{read, POLLIN, 0};
        char buf[4096];
        // The zero time-out ends the loop once the pipe is empty; a plain read would block there,
        // since the write end is still open.
        while (::poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
            const auto n = ::read(read, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
};

// Events are compared as words, so a failed check prints what came instead of a raw struct.
std::string event_text(const Event& e) {
    switch (e.kind) {
        case EventKind::Key:
            return describe(e.key);
        case EventKind::Resize:
            return "resize";
        case EventKind::Resumed:
            return "resumed";
        case EventKind::Timeout:
            return "timeout";
        case EventKind::Closed:
            return "closed";
    }
    return "?";
}

TEST(Events, KeysInOrderThenClosedForGoodWhenTheInputEnds) {
    PipeEnds in;
    Screen screen;
    screen.in_fd = in.read;
    // One write carries four keys of 1, 1, 3 and 2 bytes, so keys that arrive together must still
    // come out one per call.
    in.put("q\x03\x1b[A\xc3\xa9");
    std::vector<std::string> got;
    for (int i = 0; i < 4; ++i) got.push_back(event_text(next_event(screen, 2000ms)));
    EXPECT_EQ(got, (std::vector<std::string>{"q", "Ctrl+c", "Up", "é"}));
    // The write end is still open here, so an empty pipe means a time-out and not the end of the
    // input.
    EXPECT_EQ(event_text(next_event(screen, 0ms)), "timeout");
    in.close_write();
    EXPECT_EQ(event_text(next_event(screen, 5000ms)), "closed");
    EXPECT_EQ(event_text(next_event(screen, 5000ms)), "closed") << "at once, every time after";
}

TEST(Events, ALoneEscIsTheEscKeyOnceItsTimeOutPasses) {
    PipeEnds in;
    Screen screen;
    screen.in_fd = in.read;
    // An Esc byte may also begin a longer sequence, so it counts as the key only after a short
    // while with nothing behind it.
    in.put("\x1b");
    EXPECT_EQ(event_text(next_event(screen, 2000ms)), "Esc") << "not a time-out of the whole wait";
    in.put("\x1bx");
    EXPECT_EQ(event_text(next_event(screen, 2000ms)), "Alt+x");
    // The byte must survive the call that timed out: nothing more is written, yet the next call
    // still reports Esc.
    in.put("\x1b");
    EXPECT_EQ(event_text(next_event(screen, 0ms)), "timeout") << "a wait too short for the Esc";
    EXPECT_EQ(event_text(next_event(screen, 2000ms)), "Esc");
}

TEST(Events, AWindowChangeCutsTheWaitShort) {
    PipeEnds in;
    Screen screen;
    screen.in_fd = in.read;
    // SIGWINCH is ignored by default, so one sent before anything listens would be lost. The
    // descriptor is therefore asked for before the thread starts.
    ASSERT_GE(platform::window_change_fd(), 0);
    std::thread resize([] {
        std::this_thread::sleep_for(50ms);
        ::kill(::getpid(), SIGWINCH);
    });
    // The signal comes after about 50 ms. If it did not end the wait, the result would be a
    // time-out after 20 s and the check below would fail.
    const Event e = next_event(screen, 20000ms);
    resize.join();
    EXPECT_EQ(event_text(e), "resize");
    EXPECT_EQ(event_text(next_event(screen, 0ms)), "timeout") << "one change, one event";
}

TEST(Frames, OnlyWhatChangedIsWritten) {
    PipeEnds out;
    Screen screen;
    screen.out_fd = out.write;
    Buffer first = new_frame(screen);
    EXPECT_EQ(first.area, (Rect{0, 0, 80, 24})) << "not a terminal: the usual size";
    set_string(first, 0, 0, "hello", Style{}, 80);
    const Buffer again = first;
    ASSERT_TRUE(show_frame(screen, first));
    // Draining empties the pipe, so the later checks see only the bytes of the frame shown just
    // before them.
    const std::string whole = out.drain();
    EXPECT_NE(whole.find("\x1b[2J"), std::string::npos) << "the first frame is drawn whole";
    EXPECT_NE(whole.find("hello"), std::string::npos);

    Buffer same = new_frame(screen);
    set_string(same, 0, 0, "hello", Style{}, 80);
    ASSERT_TRUE(show_frame(screen, same));
    EXPECT_EQ(out.drain(), "") << "an unchanged frame writes nothing";

    Buffer changed = new_frame(screen);
    set_string(changed, 0, 0, "hellO", Style{}, 80);
    ASSERT_TRUE(show_frame(screen, changed));
    // Row 1, column 5, both counted from 1, then the single letter that differs. No clear and no
    // style sequence may come with it.
    EXPECT_EQ(out.drain(), "\x1b[1;5HO");
}

TEST(Frames, AFailedWriteDrawsTheNextFrameWhole) {
    PipeEnds out;
    Screen screen;
    // No descriptor has the number -1, so the write is sure to fail.
    screen.out_fd = -1;
    Buffer frame = new_frame(screen);
    EXPECT_FALSE(show_frame(screen, frame));
    screen.out_fd = out.write;
    // Both frames are blank. Had the failed one been remembered as drawn, this one would count as
    // unchanged and write nothing.
    ASSERT_TRUE(show_frame(screen, new_frame(screen)));
    EXPECT_NE(out.drain().find("\x1b[2J"), std::string::npos);
}

TEST(Terminal, EnteringNeedsATerminal) {
    PipeEnds p;
    Screen screen;
    screen.in_fd = p.read;
    screen.out_fd = p.write;
    const auto entered = enter_terminal(screen);
    ASSERT_FALSE(entered.ok());
    EXPECT_EQ(entered.error, "standard input is not a terminal");
    restore_terminal();  // harmless when never entered
    EXPECT_EQ(p.drain(), "") << "nothing written to what is not a terminal";
}

// A terminal that tells no size (a pseudo-terminal never sized, some serial
// consoles) gets the usual one, not a frame of nothing.
TEST(Terminal, ANoughtInEitherDimensionIsNoSize) {
    const struct {
        unsigned short cols, rows;
        bool told;
    } cases[] = {{0, 0, false}, {0, 30, false}, {100, 0, false}, {100, 30, true}};
    for (const auto& c : cases) {
        winsize ws{};
        ws.ws_col = c.cols;
        ws.ws_row = c.rows;
        int master = -1, slave = -1;
        // The size goes in when the pair is made, so the slave reports it from the start, noughts
        // included.
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
        const auto size = terminal_size(slave);
        Screen screen;
        screen.out_fd = slave;
        // Taken while the slave is still open, because new_frame asks that descriptor for its
        // size.
        const Rect area = new_frame(screen).area;
        ::close(master);
        ::close(slave);
        const std::string what = std::to_string(c.cols) + "x" + std::to_string(c.rows);
        EXPECT_EQ(size.has_value(), c.told) << what;
        if (c.told) {
            EXPECT_EQ(size->width, c.cols) << what;
            EXPECT_EQ(size->height, c.rows) << what;
            EXPECT_EQ(area, (Rect{0, 0, c.cols, c.rows})) << what;
        } else {
            EXPECT_EQ(area, (Rect{0, 0, kFallbackSize.width, kFallbackSize.height})) << what;
        }
    }
}

// ---------------------------------------------------------------------------
// A child process on a pseudo-terminal of its own, running a small UI: the
// first row shows the size, each key adds a row "n=Key"; "q" leaves through
// restore_terminal, "x" through exit() alone.

enum class Blocked { No, StopSignals };

// How the child runs the small UI: itself, or as a job in a process group of
// its own in the foreground, below a parent that waits for it without job
// control (so that a stop stops it and nobody takes the terminal meanwhile).
enum class Launch { Leader, Job };

// Runs in the child. The exit code 10 tells a failed entry apart from the 0 of a normal quit. The
// loop draws first and waits afterwards, so the first frame is out before any key is typed, and
// the tests can wait for its size text.
int small_ui(Blocked blocked) {
    if (blocked == Blocked::StopSignals) platform::block_stop_signals();
    Screen screen;
    if (!enter_terminal(screen).ok()) return 10;
    std::vector<std::string> rows;
    for (;;) {
        Buffer frame = new_frame(screen);
        set_string(
            frame, 0, 0,
            "size=" + std::to_string(frame.area.width) + "x" + std::to_string(frame.area.height),
            Style{.fg = rgb(0, 255, 65)}, frame.area.width);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            set_string(frame, 0, static_cast<int>(i) + 1, rows[i], Style{}, frame.area.width);
        }
        show_frame(screen, std::move(frame));
        const Event e = next_event(screen, 20000ms);
        if (e.kind == EventKind::Closed) break;
        // Other events only go round the loop again. That is enough for a resize or a resume,
        // because new_frame is called afresh for the next drawing.
        if (e.kind != EventKind::Key) continue;
        if (e.key == char_key(U'q')) break;
        // Leaves without restore_terminal and without unwinding this function, so only what runs
        // at exit can give the terminal back.
        if (e.key == char_key(U'x')) std::exit(0);
        // The number is the count before the push plus one, so the first key reads "1=" and a test
        // can wait for one particular key press.
        rows.push_back(std::to_string(rows.size() + 1) + "=" + describe(e.key));
    }
    restore_terminal();
    return 0;
}

// The fixture owns both ends of the pseudo-terminal and the child. It keeps the slave open as
// well, so the line settings can still be read after the child has ended.
class OnPty : public testing::Test {
  protected:
    // After the fork only the parent returns to the test; the child ends in _exit and never runs
    // the rest of the test program. With Launch::Job, pid_ is the waiting parent and the UI is a
    // process below it.
    void start(Blocked blocked = Blocked::No, Launch launch = Launch::Leader) {
        winsize ws{};
        ws.ws_row = 24;
        ws.ws_col = 80;
        ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            // The pty is this process's controlling terminal, so that window
            // changes reach it as they would a program in a terminal.
            ::setsid();
            ::ioctl(slave_, TIOCSCTTY, 0);
            ::dup2(slave_, STDIN_FILENO);
            ::dup2(slave_, STDOUT_FILENO);
            ::close(master_);
            // SIGQUIT is among the signals tested and would by default leave a core file behind.
            const rlimit no_core{0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            if (launch == Launch::Job) run_as_job(blocked);
            ::_exit(small_ui(blocked));
        }
    }

    // A session leader's own group is orphaned, and the kernel does not let SIGTSTP stop such a
    // group. A job in its own group, with its parent in the same session, can be stopped. The new
    // group is in the background at first, where tcsetpgrp would raise SIGTTOU and stop it, so
    // that signal is ignored for this one call and then set back for the UI.
    [[noreturn]] static void run_as_job(Blocked blocked) {
        const pid_t job = ::fork();
        if (job == 0) {
            ::setpgid(0, 0);
            ::signal(SIGTTOU, SIG_IGN);
            ::tcsetpgrp(STDIN_FILENO, ::getpid());
            ::signal(SIGTTOU, SIG_DFL);
            ::_exit(small_ui(blocked));
        }
        int status = 0;
        // Without WUNTRACED a stopped job does not end this wait; only its end does. An
        // interrupted call is tried again.
        while (::waitpid(job, &status, 0) < 0 && errno == EINTR) {
        }
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    }

    void TearDown() override {
        // A child already waited for is left alone, since its number may by now belong to another
        // process.
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }

    // Reads the child's output until `needle` shows up at or after `from`;
    // false after 10 s.
    bool wait_for(std::string_view needle, std::size_t from = 0) {
        // The limit covers the whole wait and does not start again with each read, so a child that
        // keeps writing cannot hold the test for ever.
        const auto end = std::chrono::steady_clock::now() + 10s;
        // The search runs over all the text gathered so far, so a needle split between two reads
        // is still found.
        while (screen_.find(needle, from) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{master_, POLLIN, 0};
            // An interrupted or timed-out poll goes back to the loop, which works out the time
            // left and gives up when there is none.
            if (::poll(&p, 1, static_cast<int>(left.count())) != 1) continue;
            char buf[4096];
            const auto n = ::read(master_, buf, sizeof buf);
            if (n <= 0) return false;
            screen_.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }

    // Bytes written to the master reach the child as if typed at a keyboard, and the terminal's
    // current mode decides what becomes of them.
    void type(std::string_view bytes) {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // The child's status once it ended; a child still there after 10 s is
    // killed and fails the test.
    int wait_child() {
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + 10s;
        // WNOHANG makes waitpid return 0 while the child still runs, which lets the loop keep its
        // own time limit.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                ADD_FAILURE() << "the child did not end";
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
        // Set on both ways out of the loop, so TearDown does not signal or wait for this child
        // again.
        reaped_ = true;
        wait_for("\x1b[?1049l");  // read what is left
        return status;
    }

    // The settings belong to the terminal and not to a process, so the test's own slave descriptor
    // shows what the child has set.
    termios mode() const {
        termios t{};
        EXPECT_EQ(::tcgetattr(slave_, &t), 0);
        return t;
    }

    // All three flags must be on: line editing, echo and signals from keys. One of them off is
    // enough for expect_entered to take the terminal as raw.
    static bool cooked(const termios& t) {
        return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG);
    }

    // Entered: the first frame is out and the terminal is raw.
    void expect_entered() {
        ASSERT_TRUE(wait_for("size=80x24"));
        EXPECT_NE(screen_.find("\x1b[?1049h\x1b[?25l"), std::string::npos);
        EXPECT_FALSE(cooked(mode()));
    }

    // Given back: the normal screen, the cursor and canonical mode with echo.
    void expect_restored() {
        EXPECT_NE(screen_.find("\x1b[?25h\x1b[?1049l"), std::string::npos);
        EXPECT_TRUE(cooked(mode()));
    }

    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    // Only ever grows. A test that needs later output notes the size first and passes it as
    // `from`, since a repeated sequence would otherwise match its first showing.
    std::string screen_;
};

TEST_F(OnPty, KeysArriveAsKeysAndQuittingGivesTheTerminalBack) {
    start();
    expect_entered();
    type("\x03");
    ASSERT_TRUE(wait_for("1=Ctrl+c")) << "Ctrl-C is a key in raw mode, not a signal";
    type("\x1b[A");
    ASSERT_TRUE(wait_for("2=Up"));
    type("\x1b");
    // Waiting for this row before typing on keeps the Esc alone; bytes sent right behind it could
    // be read together with it as an Alt key.
    ASSERT_TRUE(wait_for("3=Esc"));
    type("\xe4\xb8\xad");
    ASSERT_TRUE(wait_for("4=中"));
    type("q");
    const int status = wait_child();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    expect_restored();
}

TEST_F(OnPty, ExitWithoutARestoreStillGivesTheTerminalBack) {
    start();
    expect_entered();
    type("x");
    const int status = wait_child();
    ASSERT_TRUE(WIFEXITED(status));
    expect_restored();
}

TEST_F(OnPty, AWindowChangeRedrawsAtTheNewSize) {
    start();
    expect_entered();
    const std::size_t before = screen_.size();
    winsize ws{};
    ws.ws_row = 30;
    ws.ws_col = 100;
    // Setting the size on the master makes the kernel send SIGWINCH to the foreground group of the
    // terminal, which is the child.
    ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &ws), 0);
    ASSERT_TRUE(wait_for("size=100x30")) << "the wait for keys ended early";
    EXPECT_NE(screen_.find("\x1b[2J", before), std::string::npos) << "drawn whole after a resize";
    type("q");
    wait_child();
    expect_restored();
}

TEST_F(OnPty, APasteIsOneKeyAndBracketedPasteIsOffAgainAfter) {
    start();
    expect_entered();
    EXPECT_NE(screen_.find("\x1b[?2004h"), std::string::npos) << "bracketed paste on";
    // The two markers frame the paste. It holds a carriage return and a q, and the q would end the
    // UI if it came through as a key of its own.
    type("\x1b[200~ab\rq\x1b[201~");
    ASSERT_TRUE(wait_for("1=Paste(ab"));
    type("z");
    ASSERT_TRUE(wait_for("2=z")) << "the pasted q did not end the UI";
    type("q");
    wait_child();
    expect_restored();
    EXPECT_NE(screen_.find("\x1b[?2004l"), std::string::npos) << "bracketed paste off";
}

// The state letter of process `pid` in the process table, once it is `want`;
// the last one seen after 10 s.
char wait_state(pid_t pid, char want) {
    char state = '?';
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        for (const auto& p : support::processes()) {
            if (p.pid == pid) state = p.state;
        }
        if (state == want) break;
        std::this_thread::sleep_for(10ms);
    }
    return state;
}

TEST_F(OnPty, AStopGivesTheTerminalBackAndGoingOnTakesItAgainDrawnWhole) {
    start(Blocked::No, Launch::Job);
    expect_entered();
    // The UI is a grandchild whose pid the fixture never learns, so it is asked of the terminal.
    // expect_entered has already seen a frame, so the job has made itself the foreground group by
    // now.
    const pid_t job = ::tcgetpgrp(master_);  // the UI leads the foreground group
    ASSERT_GT(job, 0);
    ASSERT_NE(job, pid_);

    const std::size_t before_stop = screen_.size();
    // Sent directly, because in raw mode a typed Ctrl-Z would not raise the signal.
    ASSERT_EQ(::kill(job, SIGTSTP), 0);
    EXPECT_EQ(wait_state(job, 'T'), 'T') << "stopped";
    ASSERT_TRUE(wait_for("\x1b[?2004l\x1b[0m\x1b[?25h\x1b[?1049l", before_stop))
        << "bracketed paste off, the cursor shown, the normal screen back";
    EXPECT_TRUE(cooked(mode()));

    // Noted while the job is stopped, so what is found from here on was written after it went on.
    const std::size_t before_go_on = screen_.size();
    ASSERT_EQ(::kill(job, SIGCONT), 0);
    ASSERT_TRUE(wait_for("size=80x24", before_go_on)) << "drawn again";
    EXPECT_NE(screen_.find("\x1b[?1049h\x1b[?25l\x1b[?2004h", before_go_on), std::string::npos);
    EXPECT_NE(screen_.find("\x1b[2J", before_go_on), std::string::npos) << "drawn whole";
    EXPECT_FALSE(cooked(mode()));
    type("z");
    ASSERT_TRUE(wait_for("1=z", before_go_on)) << "keys come as keys";
    type("q");
    const int status = wait_child();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    expect_restored();
}

struct SignalCase {
    int sig;
    Blocked blocked;
};

class OnPtySignal : public OnPty, public testing::WithParamInterface<SignalCase> {};

TEST_P(OnPtySignal, EndsTheProgramWithTheTerminalGivenBack) {
    start(GetParam().blocked);
    expect_entered();
    ASSERT_EQ(::kill(pid_, GetParam().sig), 0);
    const int status = wait_child();
    // A plain exit does not pass, whatever its code: the parent must see the child ended by that
    // same signal, after the terminal was restored.
    ASSERT_TRUE(WIFSIGNALED(status)) << "ends as the signal would have ended it";
    EXPECT_EQ(WTERMSIG(status), GetParam().sig);
    expect_restored();
}

// The last two cases call block_stop_signals before entering, and must end in the same way as the
// unblocked ones.
INSTANTIATE_TEST_SUITE_P(EachWayOut, OnPtySignal,
                         testing::Values(SignalCase{SIGINT, Blocked::No},
                                         SignalCase{SIGTERM, Blocked::No},
                                         SignalCase{SIGHUP, Blocked::No},
                                         SignalCase{SIGQUIT, Blocked::No},
                                         SignalCase{SIGINT, Blocked::StopSignals},
                                         SignalCase{SIGTERM, Blocked::StopSignals}),
                         [](const auto& info) {
                             // The suffix keeps the names apart, as gtest requires: SIGINT gives
                             // "INT" and "INT_blocked".
                             return std::string(sigabbrev_np(info.param.sig)) +
                                    (info.param.blocked == Blocked::StopSignals ? "_blocked" : "");
                         });

}  // namespace
}  // namespace tk
