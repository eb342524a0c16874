// The rig overview's table of stratum groups on the MINE tab: per group its
// link, hashrate, workers and shares, and what it pays the user.
#pragma once

#include "core/state.h"
#include "ui/tk/buffer.h"
#include "ui/tk/rect.h"

namespace tandrel {

// From this width each group takes one row, its "PAYS YOU" text at the end;
// below it the text takes a second row under the group.
inline constexpr int kGroupsWideFrom = 152;

void render_groups_table(tk::Buffer& frame, tk::Rect area, const Stats& stats);

// Rows the table takes at `width`: its card, the column header and each
// group's one or two rows.
int groups_table_rows(const Stats& stats, int width);

}  // namespace tandrel
