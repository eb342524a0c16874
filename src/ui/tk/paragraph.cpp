#include "ui/tk/paragraph.h"

#include <algorithm>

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
        if (!p.wrap) {
            if (skip > 0) {
                --skip;
                continue;
            }
            draw_row(pieces_of(line), align, area, y++, buf);
            continue;
        }
        for (const Row& row : wrap_line(line, area.width, p.wrap->trim)) {
            if (skip > 0) {
                --skip;
                continue;
            }
            if (y >= bottom(area)) break;
            draw_row(row, align, area, y++, buf);
        }
    }
}

}  // namespace tk
