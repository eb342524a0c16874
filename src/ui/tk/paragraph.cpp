#include "ui/tk/paragraph.h"

#include <algorithm>
#include <vector>

#include "ui/tk/wrap.h"

namespace tk {
namespace {

void draw_row(const Row& row, Align align, Rect area, int y, Buffer& buf) {
    const int slack = std::max(area.width - row_width(row), 0);
    int x = area.x + (align == Align::Center ? slack / 2 : align == Align::Right ? slack : 0);
    for (const Piece& piece : row) {
        const int after = set_grapheme(buf, x, y, piece.g, piece.style, right(area));
        if (after == x) break;
        x = after;
    }
}

// The rows one line is drawn in at this width: the measure and the drawing
// both take them from here.
std::vector<Row> rows_of(const Paragraph& p, const Line& line, int width) {
    if (!p.wrap) return {pieces_of(line)};
    return wrap_line(line, width, p.wrap->trim);
}

}  // namespace

void render(const Paragraph& p, Rect area, Buffer& buf) {
    area = intersect(area, buf.area);
    if (is_empty(area)) return;
    set_style(buf, area, p.style);
    if (p.block) {
        render(*p.block, area, buf);
        area = inner(*p.block, area);
        if (is_empty(area)) return;
    }
    int skip = std::max(p.scroll, 0);
    int y = area.y;
    for (const Line& line : p.text) {
        if (y >= bottom(area)) break;
        const Align align = line.align.value_or(p.align);
        for (const Row& row : rows_of(p, line, area.width)) {
            if (skip > 0) {
                --skip;
                continue;
            }
            if (y >= bottom(area)) break;
            draw_row(row, align, area, y++, buf);
        }
    }
}

int line_count(const Paragraph& p, int width) {
    if (width < 1) return 0;
    // Measured in an area tall enough for any edges, a block keeps for itself
    // the rows its borders and title take.
    constexpr int kTall = 1 << 16;
    int rows = 0;
    if (p.block) {
        const Rect in = inner(*p.block, Rect{0, 0, width, kTall});
        rows = kTall - in.height;
        width = in.width;
    }
    for (const Line& line : p.text) rows += static_cast<int>(rows_of(p, line, width).size());
    return rows;
}

}  // namespace tk
