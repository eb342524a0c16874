// The viewed group's pool panel, one card per pool mode, on MINE and NETWORK.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/state.h"
#include "ui/tk/buffer.h"
#include "ui/tk/rect.h"

namespace tandrel {

// `scroll` is the first member row shown; `unix_secs` (wall clock) dates the
// records' ages.
void render_mode_panel(tk::Buffer& frame, tk::Rect area, const Stats& stats, std::size_t scroll,
                       std::int64_t unix_secs);

// Rows the panel takes at `width` with nothing cut: its lines as they are
// drawn, every member of a table, and the borders.
int mode_panel_rows(const Stats& stats, int width);

}  // namespace tandrel
