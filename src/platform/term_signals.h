// The signals that concern a program holding the terminal: those that end it
// (it must hand the terminal back first), the stop and the continue of job
// control, and the change of the window size.
#pragma once

namespace platform {

// From now on SIGINT, SIGTERM, SIGHUP and SIGQUIT first call `first` (which
// must be async-signal-safe), then end the process as they would have. They
// are also unblocked in the calling thread, so that they reach the program
// even where block_stop_signals held them back for an orderly stop.
void on_end_signals(void (*first)());

// From now on SIGTSTP first calls `first` (which must be async-signal-safe),
// then stops the process as it would have. Once the process goes on again
// (continued, or not stopped at all: the system ignores the stop in a
// process group that no shell controls), continue_fd turns readable.
void on_stop_signal(void (*first)());

// A descriptor that turns readable whenever the process goes on after a
// stop (SIGCONT, caught from the first call on, and the end of a stop that
// on_stop_signal made); -1 when the system refuses.
int continue_fd();

// A descriptor that turns readable whenever the window size changes
// (SIGWINCH, caught from the first call on); -1 when the system refuses.
int window_change_fd();

// Reads away what window_change_fd or continue_fd holds; true when it held
// anything.
bool take_signal_bytes(int fd);

}  // namespace platform
