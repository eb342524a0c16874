/*
 * Stores the screen as rows of cells and draws text and styles into it, clipped to its area. Lines
 * are drawn through spans, spans through graphemes, and set_grapheme is the one place that writes
 * symbols. It keeps the rule the rest depends on: an empty symbol is the right half of the
 * two-column grapheme just before it.
 */
#include "ui/tk/buffer.h"

#include <algorithm>
#include <cstddef>

namespace tk {
namespace {

bool inside(const Buffer& buf, int x, int y) {
    return x >= buf.area.x && x < right(buf.area) && y >= buf.area.y && y < bottom(buf.area);
}

// No range check here: callers test or clip the position first, as one outside would give the
// index of another cell or none.
std::size_t index_of(const Buffer& buf, int x, int y) {
    return static_cast<std::size_t>(y - buf.area.y) * static_cast<std::size_t>(buf.area.width) +
           static_cast<std::size_t>(x - buf.area.x);
}

// Before a cell is overwritten: a two-column grapheme it belonged to is cut
// in half, so the half left over becomes a blank.
void unlink_wide(Buffer& buf, int x, int y) {
    Cell& cell = buf.cells[index_of(buf, x, y)];
    // With a wide grapheme in columns 4 and 5, writing to 5 blanks 4 here, and writing to 4 blanks
    // 5 below.
    if (cell.symbol.empty() && inside(buf, x - 1, y)) {
        buf.cells[index_of(buf, x - 1, y)].symbol.assign(1, ' ');
    }
    if (inside(buf, x + 1, y)) {
        Cell& after = buf.cells[index_of(buf, x + 1, y)];
        if (after.symbol.empty()) after.symbol.assign(1, ' ');
    }
}

}  // namespace

void apply_style(Cell& cell, const Style& style) {
    if (style.fg) cell.fg = *style.fg;
    if (style.bg) cell.bg = *style.bg;
    if (style.bold) cell.bold = *style.bold;
    if (style.reversed) cell.reversed = *style.reversed;
}

Buffer blank_buffer(Rect area) {
    // Clamped before the multiplication, since a negative size cast to size_t would ask for a huge
    // number of cells.
    area.width = std::max(area.width, 0);
    area.height = std::max(area.height, 0);
    Buffer buf{area, {}};
    buf.cells.resize(static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height));
    return buf;
}

Cell* cell_at(Buffer& buf, int x, int y) {
    return inside(buf, x, y) ? &buf.cells[index_of(buf, x, y)] : nullptr;
}

const Cell* cell_at(const Buffer& buf, int x, int y) {
    return inside(buf, x, y) ? &buf.cells[index_of(buf, x, y)] : nullptr;
}

int set_grapheme(Buffer& buf, int x, int y, const Grapheme& g, const Style& style, int limit) {
    if (g.width <= 0) return x;
    limit = std::min(limit, right(buf.area));
    if (x < buf.area.x || x + g.width > limit || y < buf.area.y || y >= bottom(buf.area)) {
        return x;
    }
    unlink_wide(buf, x, y);
    // The second column may be the left half of another wide grapheme: drawing at 4 over one in 5
    // and 6 must blank 6.
    if (g.width == 2) unlink_wide(buf, x + 1, y);
    Cell& cell = buf.cells[index_of(buf, x, y)];
    cell.symbol.assign(g.symbol);
    apply_style(cell, style);
    if (g.width == 2) {
        Cell& cover = buf.cells[index_of(buf, x + 1, y)];
        cover.symbol.clear();
        apply_style(cover, style);
    }
    return x + g.width;
}

int set_string(Buffer& buf, int x, int y, std::string_view text, const Style& style,
               int max_width) {
    const int limit = x + std::max(max_width, 0);
    std::size_t pos = 0;
    Grapheme g;
    while (next_grapheme(text, pos, g)) {
        // Skipped here because set_grapheme returns x for it too, which below means that nothing
        // more fits and would end the text early.
        if (g.width == 0) continue;
        const int after = set_grapheme(buf, x, y, g, style, limit);
        // This also stops at once for text that starts left of the buffer, so its visible tail is
        // not drawn.
        if (after == x) break;
        x = after;
    }
    return x;
}

int set_line(Buffer& buf, int x, int y, const Line& line, int max_width) {
    const int limit = x + std::max(max_width, 0);
    for (const Span& span : line.spans) {
        // Each span gets the columns still left. If a wide grapheme did not fit in the last
        // column, a narrow one from the next span can still fill it.
        x = set_string(buf, x, y, span.text, patch(line.style, span.style), limit - x);
    }
    return x;
}

void set_style(Buffer& buf, Rect area, const Style& style) {
    area = intersect(area, buf.area);
    for (int y = area.y; y < bottom(area); ++y) {
        for (int x = area.x; x < right(area); ++x)
            apply_style(buf.cells[index_of(buf, x, y)], style);
    }
}

std::vector<std::string> dump_lines(const Buffer& buf) {
    std::vector<std::string> rows;
    rows.reserve(static_cast<std::size_t>(buf.area.height));
    for (int y = buf.area.y; y < bottom(buf.area); ++y) {
        std::string row;
        // The covered half of a wide grapheme adds nothing, so a row of 10 columns holding one
        // gives 9 symbols.
        for (int x = buf.area.x; x < right(buf.area); ++x)
            row += buf.cells[index_of(buf, x, y)].symbol;
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace tk
