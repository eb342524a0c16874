// The DATA tab, the run's statistics sheet: average and peak hashrate and
// the share of the network, each worker's part of the hashrate, and the
// run's figures with the expected income of a window or syndicate pool.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/instant.h"
#include "core/state.h"
#include "ui/tk/buffer.h"
#include "ui/tk/rect.h"
#include "ui/tk/style.h"
#include "ui/tk/text.h"

namespace tandrel {

// `now` dates the uptime.
void render_data(tk::Buffer& frame, tk::Rect area, const Stats& stats,
                 Instant now = std::chrono::steady_clock::now());

// "  {label:<22}" in muted, then the value in `color`.
tk::Line figure_row(std::string_view label, std::string value, tk::Color color);

}  // namespace tandrel
