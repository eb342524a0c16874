// Lines of styled text in an area: cut at its edge or wrapped at words,
// aligned, and scrolled by whole rows.
#pragma once

#include <optional>

#include "ui/tk/block.h"
#include "ui/tk/buffer.h"
#include "ui/tk/text.h"

namespace tk {

struct Wrap {
    bool trim = false;  // drop the blanks each line begins with
};

struct Paragraph {
    Text text;
    Style style;  // the whole area, under the lines' styles
    std::optional<Block> block;
    Align align = Align::Left;  // for lines that name none
    std::optional<Wrap> wrap;   // else each line is one row, cut at the edge
    int scroll = 0;             // rows (after wrapping) skipped at the top
};

void render(const Paragraph& p, Rect area, Buffer& buf);

// The rows the paragraph takes when drawn `width` columns wide with nothing
// cut: its lines as the drawing breaks them (a line a row without wrap), and
// its block's borders and title. Its scroll takes nothing off; a width below
// 1 takes no rows.
int line_count(const Paragraph& p, int width);

}  // namespace tk
