// The STRATUMS tab: the configured pools, one three-line entry each, to pick
// where the hashrate goes, and the line of keys under them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/state.h"
#include "ui/tk/buffer.h"
#include "ui/tk/rect.h"

namespace tandrel {

// The first entry drawn in `rows` rows of list so that the entry under the
// cursor (a stale cursor counts as the last entry) shows whole: 0 whenever
// every entry's text fits, else the smallest start that keeps the cursor's
// entry in view.
std::size_t stratums_first_shown(std::size_t cursor, std::size_t entries, int rows);

// `url` in at most `room` characters (Unicode scalar values): whole when it
// fits; else the host is cut and marked "…" and the port (after the last
// ":") kept, so two pools on one host still tell apart; with no room for
// that, the end is cut and marked like any text.
std::string cut_url(std::string_view url, std::size_t room);

void render_stratums(tk::Buffer& frame, tk::Rect area, const App& app);

}  // namespace tandrel
