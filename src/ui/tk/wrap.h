// Breaking a line of styled text into rows that fit a width.
#pragma once

#include <vector>

#include "ui/tk/style.h"
#include "ui/tk/text.h"
#include "ui/tk/width.h"

namespace tk {

// A grapheme with the style it is drawn in; it points into the line it came
// from, which must outlive it.
struct Piece {
    Grapheme g;
    Style style;
};

using Row = std::vector<Piece>;

// The drawable graphemes of the line, as one row.
Row pieces_of(const Line& line);

int row_width(const Row& row);

// The line in rows of at most `width` columns, broken at blanks; a word
// longer than a row is broken where the row ends. The blanks at a break are
// dropped, as are those at the end of the line; the blanks the line begins
// with are kept unless `trim`. An empty line gives one empty row; a width of
// 0 or less gives none.
std::vector<Row> wrap_line(const Line& line, int width, bool trim);

}  // namespace tk
