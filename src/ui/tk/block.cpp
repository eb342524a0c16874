/*
 * Draws a box into a cell buffer and works out the room left inside it. Drawing goes in layers:
 * the area's style, the edges, the corners over the edge ends, and the title last. The title's
 * columns are worked out before the edges because the top edge has to leave them out.
 */
#include "ui/tk/block.h"

#include <algorithm>
#include <string_view>

namespace tk {
namespace {

struct Glyphs {
    std::string_view horizontal, vertical, top_left, top_right, bottom_left, bottom_right;
};

constexpr Glyphs kPlain{"─", "│", "┌", "┐", "└", "┘"};
constexpr Glyphs kRounded{"─", "│", "╭", "╮", "╰", "╯"};

// The glyph is taken as one column wide without measuring, and the limit of x + 1 lets it cover
// just that cell.
void put(Buffer& buf, int x, int y, std::string_view symbol, const Style& style) {
    set_grapheme(buf, x, y, Grapheme{symbol, 1}, style, x + 1);
}

}  // namespace

Rect inner(const Block& block, Rect area) {
    const int left = (block.borders & kLeft) ? 1 : 0;
    const int rightw = (block.borders & kRight) ? 1 : 0;
    // A title takes the top row even without a top border: a 10x5 area with only a title leaves
    // 10x4, with all borders 8x3.
    const int top = ((block.borders & kTop) || block.title) ? 1 : 0;
    const int bottomw = (block.borders & kBottom) ? 1 : 0;
    return Rect{area.x + left, area.y + top, std::max(area.width - left - rightw, 0),
                std::max(area.height - top - bottomw, 0)};
}

void render(const Block& block, Rect area, Buffer& buf) {
    // The frame is drawn around the visible part, whereas inner() works from the area as given, so
    // the two match only when the area lies within the buffer.
    area = intersect(area, buf.area);
    if (is_empty(area)) return;
    set_style(buf, area, block.style);
    const Glyphs& g = block.set == BorderSet::Rounded ? kRounded : kPlain;
    const Style& bs = block.border_style;
    const int x1 = right(area) - 1;
    const int y1 = bottom(area) - 1;

    // The title's columns on the top row; the top edge is drawn around it so
    // that the border's style never leaks into the title.
    int title_x = area.x;
    int title_w = 0;
    if (block.title) {
        const int from = area.x + ((block.borders & kLeft) ? 1 : 0);
        const int room = std::max(x1 + 1 - ((block.borders & kRight) ? 1 : 0) - from, 0);
        title_w = std::min(line_width(*block.title), room);
        const Align align = block.title->align.value_or(block.title_align);
        // In a box 12 wide at x 0 with both sides, room is 10; a title of 4 leaves a slack of 6
        // and starts at column 4 when centred, 7 when right-aligned. An odd column goes to the
        // right of a centred title.
        const int slack = room - title_w;
        title_x = from + (align == Align::Center ? slack / 2 : align == Align::Right ? slack : 0);
    }

    if (block.borders & kLeft) {
        for (int y = area.y; y <= y1; ++y) put(buf, area.x, y, g.vertical, bs);
    }
    if (block.borders & kRight) {
        for (int y = area.y; y <= y1; ++y) put(buf, x1, y, g.vertical, bs);
    }
    if (block.borders & kTop) {
        for (int x = area.x; x <= x1; ++x) {
            if (x < title_x || x >= title_x + title_w) put(buf, x, area.y, g.horizontal, bs);
        }
    }
    if (block.borders & kBottom) {
        for (int x = area.x; x <= x1; ++x) put(buf, x, y1, g.horizontal, bs);
    }
    const auto has = [&](int sides) { return (block.borders & sides) == sides; };
    // A corner needs both of its sides; with one alone, the straight edge already drawn there
    // stays.
    if (has(kTop | kLeft)) put(buf, area.x, area.y, g.top_left, bs);
    if (has(kTop | kRight)) put(buf, x1, area.y, g.top_right, bs);
    if (has(kBottom | kLeft)) put(buf, area.x, y1, g.bottom_left, bs);
    if (has(kBottom | kRight)) put(buf, x1, y1, g.bottom_right, bs);

    if (title_w > 0) {
        // Later styles win: the block's title style, then the line's, then each span's.
        const Style under = patch(block.title_style, block.title->style);
        int x = title_x;
        for (const Span& span : block.title->spans) {
            x = set_string(buf, x, area.y, span.text, patch(under, span.style),
                           title_x + title_w - x);
        }
    }
}

}  // namespace tk
