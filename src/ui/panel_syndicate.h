// The syndicate's panel on MINE and NETWORK: the pool's figures, where the
// user stands in its coinbase draw, where the block template comes from, and
// the members' table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/state.h"
#include "ui/tk/buffer.h"
#include "ui/tk/rect.h"

namespace tandrel {

// `scroll` is the first member row shown (clamped so the last members fill
// the table); `unix_secs` (wall clock) dates the snapshot and the members'
// last shares.
void render_pellix_panel(tk::Buffer& frame, tk::Rect area, const Stats& stats, std::size_t scroll,
                         std::int64_t unix_secs);

// Rows the panel takes at `width` with every member in view.
int pellix_panel_rows(const Stats& stats, int width);

}  // namespace tandrel
