// A box around an area: borders on any of its sides, plain or rounded
// corners, and a title set into the top edge.
#pragma once

#include <cstdint>
#include <optional>

#include "ui/tk/buffer.h"
#include "ui/tk/rect.h"
#include "ui/tk/style.h"
#include "ui/tk/text.h"

namespace tk {

enum Borders : std::uint8_t {
    kNoBorders = 0,
    kTop = 1,
    kRight = 2,
    kBottom = 4,
    kLeft = 8,
    kAllBorders = 15,
};

enum class BorderSet : std::uint8_t {
    Plain,    // ┌ ┐ └ ┘
    Rounded,  // ╭ ╮ ╰ ╯
};

struct Block {
    std::uint8_t borders = kAllBorders;
    BorderSet set = BorderSet::Plain;
    Style border_style;
    // Drawn on the top row after the corner, cut at the other corner; with
    // no top border it takes a row of its own.
    std::optional<Line> title;
    Style title_style;  // under the title line's own styles
    Align title_align = Align::Left;
    Style style;  // the whole area, under everything drawn in it
};

// What is left inside the borders and the title, never below zero in size.
Rect inner(const Block& block, Rect area);

// Safe at any size: a side that does not fit is drawn over by the one opposite.
void render(const Block& block, Rect area, Buffer& buf);

}  // namespace tk
