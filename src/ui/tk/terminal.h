// The terminal back end: raw mode and the alternate screen.
#pragma once

namespace tk {

// Raw mode on, alternate screen entered, cursor hidden. False when standard
// output is not a terminal that allows it.
bool enter_terminal();

// Gives the terminal back as it was. Safe to call when it was never entered,
// more than once, and from a signal handler.
void restore_terminal();

}  // namespace tk
