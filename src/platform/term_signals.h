// The signals that concern a program holding the terminal: those that end it
// (it must hand the terminal back first) and the change of the window size.
#pragma once

namespace platform {

// From now on SIGINT, SIGTERM, SIGHUP and SIGQUIT first call `first` (which
// must be async-signal-safe), then end the process as they would have. They
// are also unblocked in the calling thread, so that they reach the program
// even where block_stop_signals held them back for an orderly stop.
void on_end_signals(void (*first)());

// A descriptor that turns readable whenever the window size changes
// (SIGWINCH, caught from the first call on); -1 when the system refuses.
int window_change_fd();

// Reads away what window_change_fd holds; true when it held anything.
bool take_window_change(int fd);

}  // namespace platform
