// The NETWORK tab: the network tiles, the user's own line beside the
// network's, and the viewed group's pool panel.
#pragma once

#include <cstdint>

#include "core/state.h"
#include "ui/tk/buffer.h"
#include "ui/tk/rect.h"

namespace tandrel {

// `unix_secs` (wall clock) dates the pool panel's records.
void render_network(tk::Buffer& frame, tk::Rect area, const App& app, const Stats& stats,
                    std::int64_t unix_secs);

}  // namespace tandrel
