// One whole frame of the terminal UI: the tab bar, the current tab's body
// and the footer with its prompt, status or key hints.
#pragma once

#include "core/instant.h"
#include "core/state.h"
#include "ui/tk/buffer.h"
#include "ui/tk/rect.h"
#include "ui/tk/text.h"

namespace tandrel {

// Draws into the whole of `frame` from the UI state and a snapshot of the
// live state; `now` dates the engine's heartbeat. Reads only.
void ui(tk::Buffer& frame, const App& app, const Stats& stats, Instant now);

// "Tandrel " and the eight " n·NAME " tabs, the current one highlighted.
tk::Line tab_bar(Tab current);

// The bottom row: an open prompt, else the status, else the key hints, with
// the version at the right where it does not hide a prompt's input.
void render_footer(tk::Buffer& frame, tk::Rect area, const App& app, const Stats& stats);

}  // namespace tandrel
