// The MINE tab, the program's main screen: banner, headline tiles, network
// tiles, the viewed group's pool panel, one row per worker, the hashrate
// history and the tail of the log.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "core/instant.h"
#include "core/state.h"
#include "ui/tk/buffer.h"
#include "ui/tk/rect.h"

namespace tandrel {

// `scroll` moves the pool panel's member lists; `unix_secs` (wall clock)
// dates the pool records; `now` judges the engine's heartbeat in the banner.
void render_mine(tk::Buffer& frame, tk::Rect area, const Stats& stats, std::size_t scroll,
                 std::int64_t unix_secs, Instant now = std::chrono::steady_clock::now());

// The WORKERS card: one line per reporting worker, as many as fit.
void render_workers_card(tk::Buffer& frame, tk::Rect area, const Stats& stats);

// Rows the pool panel (or, in the overview, the groups table) gets in an
// area of this size: its wanted height, shrunk to leave the other rows
// their share, but never below 5.
int mine_panel_height(const Stats& stats, tk::Rect area);

// The heights of MINE's rows from the top; the log takes the rest.
struct MineRows {
    int header = 0;
    int tiles = 0;
    int net_tiles = 0;  // 0 in the overview
    int panel = 0;
    int workers = 0;
    int sparkline = 0;

    bool operator==(const MineRows&) const = default;
};

// Each row at its own height when they all fit above a log of at least one
// line. A shorter area gives rows up, in this order, until the log shows
// three lines: the sparkline; the pool panel's rows below its first line
// (the groups table keeps its first group); the worker rows beyond the
// fourth; the network tiles (a panel cut short takes back what they leave
// over); the pool panel. What still does not fit is cut off at the bottom.
MineRows mine_rows(const Stats& stats, tk::Rect area);

}  // namespace tandrel
