// The cell buffer that widgets draw into and the back end compares frame by
// frame. Coordinates are the screen's: a buffer covers `area`, which need not
// start at (0, 0); drawing outside it is cut off, never an error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui/tk/rect.h"
#include "ui/tk/style.h"
#include "ui/tk/text.h"
#include "ui/tk/width.h"

namespace tk {

struct Cell {
    // One grapheme; empty in the second column of a two-column grapheme,
    // which the cell before it covers.
    std::string symbol = " ";
    Color fg;
    Color bg;
    bool bold = false;
    bool reversed = false;

    friend bool operator==(const Cell&, const Cell&) = default;
};

// The fields `style` sets, set on `cell`.
void apply_style(Cell& cell, const Style& style);

struct Buffer {
    Rect area;
    std::vector<Cell> cells;  // row by row
};

// A buffer of blank cells in the default colours.
Buffer blank_buffer(Rect area);

// The cell at (x, y); nothing outside the buffer.
Cell* cell_at(Buffer& buf, int x, int y);
const Cell* cell_at(const Buffer& buf, int x, int y);

// Draws one grapheme at (x, y) if it fits whole before column `limit`, the
// cell patched with `style`; a grapheme of width 0 draws nothing. Returns the
// column after it, or x when it did not fit.
int set_grapheme(Buffer& buf, int x, int y, const Grapheme& g, const Style& style, int limit);

// Draws `text` from (x, y) rightwards in at most `max_width` columns, each
// cell patched with `style`. A two-column grapheme that does not fit whole is
// left out and ends the text. Returns the column after the last one drawn.
int set_string(Buffer& buf, int x, int y, std::string_view text, const Style& style, int max_width);

// As set_string for each span in turn, with the line's style under the
// spans' (alignment is the widget's business).
int set_line(Buffer& buf, int x, int y, const Line& line, int max_width);

// Patches every cell of `area` with `style`, keeping the symbols.
void set_style(Buffer& buf, Rect area, const Style& style);

// One text per row of the symbols drawn, for tests and logs.
std::vector<std::string> dump_lines(const Buffer& buf);

}  // namespace tk
