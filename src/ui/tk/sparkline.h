// A row chart of bars in eighths of a cell (▁▂▃▄▅▆▇█), one column per value.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ui/tk/block.h"
#include "ui/tk/buffer.h"

namespace tk {

struct Sparkline {
    std::vector<std::uint64_t> data;  // oldest first
    // The value of a full-height bar; else the largest value shown. With
    // nothing above zero every bar is empty.
    std::optional<std::uint64_t> max;
    Style style;
    std::optional<Block> block;
};

// The newest values that fit, one per column from the left; bars rise from
// the bottom row over the area's whole height, rounded to the nearest eighth.
void render(const Sparkline& s, Rect area, Buffer& buf);

}  // namespace tk
