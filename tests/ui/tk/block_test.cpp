// Bordered blocks with titles, down to the smallest sizes.
#include "ui/tk/block.h"

#include <gtest/gtest.h>

#include "draw.h"

namespace tk {
namespace {

// Checks what a block paints and what area it leaves for content, mostly by tables of sizes and
// expected rows. Cases about shape go through drawn(), which renders into a fresh buffer and hands
// back its rows; those about colours or position read a Buffer directly. rounded() sets just the
// corner style and the title, so the tests that use it rely on a default Block having all four
// sides.
Block rounded(std::optional<Line> title = std::nullopt) {
    Block b;
    b.set = BorderSet::Rounded;
    b.title = std::move(title);
    return b;
}

TEST(Block, DrawsRoundedBordersAtEverySize) {
    struct Case {
        int w, h;
        Rows want;
    };
    // When the sides collide, the bottom wins over the top and the right over the left. So 2x1
    // shows only the bottom corners, 1x2 only the right ones, and 1x1 is left with the bottom
    // right corner.
    const Case cases[] = {
        {0, 0, {}},
        {0, 3, {"", "", ""}},
        {4, 0, {}},
        {1, 1, {"╯"}},
        {2, 1, {"╰╯"}},
        {1, 2, {"╮", "╯"}},
        {2, 2, {"╭╮", "╰╯"}},
        {3, 3, {"╭─╮", "│ │", "╰─╯"}},
        {5, 4, {"╭───╮", "│   │", "│   │", "╰───╯"}},
    };
    for (const Case& c : cases) EXPECT_EQ(drawn(rounded(), c.w, c.h), c.want) << c.w << "x" << c.h;
}

TEST(Block, DrawsOnlyTheSidesAskedFor) {
    Block b;
    b.borders = kTop | kLeft;
    EXPECT_EQ(drawn(b, 4, 3), (Rows{"┌───", "│   ", "│   "}));
    b.borders = kBottom;
    EXPECT_EQ(drawn(b, 3, 2), (Rows{"   ", "───"}));
    b.borders = kNoBorders;
    EXPECT_EQ(drawn(b, 3, 1), (Rows{"   "}));
}

TEST(Block, SetsTheTitleIntoTheTopEdge) {
    struct Case {
        const char* what;
        Line title;
        Align align;
        int w;
        std::string top;
    };
    // The title lives between the corners: width 10 leaves 8 columns, and a 4-column title leaves
    // 4 to fill, split 0+4, 2+2 or 4+0 by alignment. Width 8 leaves 6, so the long title is cut to
    // " A LON".
    const Case cases[] = {
        {"left", line_of(" HI "), Align::Left, 10, "╭ HI ────╮"},
        {"centre", line_of(" HI "), Align::Center, 10, "╭── HI ──╮"},
        {"right", line_of(" HI "), Align::Right, 10, "╭──── HI ╮"},
        {"cut at the corner", line_of(" A LONG TITLE "), Align::Left, 8, "╭ A LON╮"},
        {"two blanks", line_of("  "), Align::Left, 6, "╭  ──╮"},
        {"wide characters", line_of(" 中 "), Align::Left, 7, "╭ 中 ─╮"},
        {"no room", line_of("T"), Align::Left, 2, "╭╮"},
    };
    for (const Case& c : cases) {
        Block b = rounded(c.title);
        b.title_align = c.align;
        EXPECT_EQ(drawn(b, c.w, 2)[0], c.top) << c.what;
    }
}

TEST(Block, TitleStylesLayerAndTheBorderStyleStaysOffTheTitle) {
    Line title;
    title.spans = {Span{"a", {}}, Span{"b", Style{.fg = kRed}}};
    Block b = rounded(title);
    b.border_style = Style{.fg = rgb(58, 70, 58)};
    b.title_style = Style{.fg = kCyan, .bold = true};
    b.style = Style{.bg = kBlack};
    Buffer buf = blank_buffer(Rect{0, 0, 6, 3});
    render(b, buf.area, buf);
    EXPECT_EQ(cell_at(buf, 0, 0)->fg, rgb(58, 70, 58));
    EXPECT_EQ(cell_at(buf, 1, 0)->fg, kCyan);
    EXPECT_TRUE(cell_at(buf, 1, 0)->bold);
    // The span's own red beats the cyan of title_style, while bold, which the span leaves unset,
    // still comes through.
    EXPECT_EQ(cell_at(buf, 2, 0)->fg, kRed);
    EXPECT_TRUE(cell_at(buf, 2, 0)->bold);
    EXPECT_EQ(cell_at(buf, 3, 0)->fg, rgb(58, 70, 58));
    EXPECT_FALSE(cell_at(buf, 3, 0)->bold);
    for (const Cell& cell : buf.cells)
        EXPECT_EQ(cell.bg, kBlack) << "the block's style is under all";
}

TEST(Block, InnerAreaNeverGoesNegative) {
    struct Case {
        std::uint8_t borders;
        bool title;
        Rect area, want;
    };
    // The origin moves in by the border even when no room is left, and only the sizes stop at
    // zero: a 1x1 area gives {1, 1, 0, 0}.
    const Case cases[] = {
        {kAllBorders, false, {2, 3, 10, 5}, {3, 4, 8, 3}},
        {kAllBorders, false, {0, 0, 1, 1}, {1, 1, 0, 0}},
        {kAllBorders, false, {0, 0, 0, 0}, {1, 1, 0, 0}},
        {kNoBorders, false, {0, 0, 4, 4}, {0, 0, 4, 4}},
        {kNoBorders, true, {0, 0, 4, 4}, {0, 1, 4, 3}},  // the title takes a row
        {kLeft | kRight, false, {0, 0, 4, 4}, {1, 0, 2, 4}},
        {kAllBorders, false, {0, 0, -3, -3}, {1, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        Block b;
        b.borders = c.borders;
        if (c.title) b.title = line_of("t");
        EXPECT_EQ(inner(b, c.area), c.want);
    }
}

TEST(Block, ATitleWithoutATopBorderHasARowOfItsOwn) {
    Block b;
    b.borders = kLeft;
    b.title = line_of("title");
    EXPECT_EQ(drawn(b, 6, 2), (Rows{"│title", "│     "}));
}

TEST(Block, StaysInsideTheBufferWhenTheAreaReachesOut) {
    Buffer buf = blank_buffer(Rect{0, 0, 4, 2});
    // Only columns 2 and 3 of the area lie in the buffer, so the block is drawn as 2x2, which
    // leaves no room for the title.
    render(rounded(line_of("xyz")), Rect{2, 0, 10, 10}, buf);
    EXPECT_EQ(dump_lines(buf), (Rows{"  ╭╮", "  ╰╯"})) << "closed at the buffer's edge";
}

}  // namespace
}  // namespace tk
