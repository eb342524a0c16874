// The terminal back end: raw mode and the alternate screen.
#pragma once

namespace tk {

// Leaves raw mode and the alternate screen; safe to call when neither is on.
void restore_terminal();

}  // namespace tk
