// The banner card at the top of the MINE tab: what is mined on which
// network, a one-phrase status, the pool, the payout address with its
// balance, what the pool mode pays, and the donation and update notes.
#pragma once

#include "core/instant.h"
#include "core/state.h"
#include "ui/tk/buffer.h"
#include "ui/tk/rect.h"

namespace tandrel {

// Below this width the card takes a third line (and one more row).
inline constexpr int kHeaderWideFrom = 132;

// `now` judges how old the engine's heartbeat is.
void render_header(tk::Buffer& frame, tk::Rect area, const Stats& stats, Instant now);

}  // namespace tandrel
