// The shared builders: card, tile and bar, drawn into real buffers.
#include "ui/widgets.h"

#include <gtest/gtest.h>

#include <limits>

#include "ui/theme.h"
#include "ui/tk/draw.h"

namespace tandrel {
namespace {

using tk::Rows;

// Checks the shared builders by drawing what they return and reading back the rows and single
// cells. Cards go through this helper, which renders into a blank buffer of the given size; tiles
// are drawn as paragraphs, and the bar is plain text compared directly. Text and colour are
// checked apart, because the dumped rows carry no styles.
tk::Buffer draw_block(const tk::Block& block, int w, int h) {
    tk::Buffer buf = tk::blank_buffer(tk::Rect{0, 0, w, h});
    tk::render(block, buf.area, buf);
    return buf;
}

TEST(Card, RoundedDimBoxWithTheTitleBetweenBlanks) {
    const tk::Buffer buf = draw_block(card("log", palette::kMuted), 12, 3);
    // Of the twelve columns the corners take two and " log " five, which leaves five for the line.
    EXPECT_EQ(tk::dump_lines(buf), (Rows{"╭ log ─────╮", "│          │", "╰──────────╯"}));
    EXPECT_EQ(tk::cell_at(buf, 0, 0)->fg, palette::kDim);
    EXPECT_EQ(tk::cell_at(buf, 11, 2)->fg, palette::kDim);
    for (int x = 1; x <= 5; ++x) {  // " log " including both blanks
        const tk::Cell* c = tk::cell_at(buf, x, 0);
        EXPECT_EQ(c->fg, palette::kMuted) << x;
        EXPECT_FALSE(c->bold) << x;
    }
}

TEST(Card, AnEmptyTitleStillGivesTwoBlanks) {
    const tk::Buffer buf = draw_block(card("", palette::kCyan), 6, 2);
    EXPECT_EQ(tk::dump_lines(buf), (Rows{"╭  ──╮", "╰────╯"}));
}

TEST(Card, InnerAreaIsInsideTheBorders) {
    // One cell goes on each side: x moves from 2 to 3 and the width falls from 10 to 8.
    EXPECT_EQ(tk::inner(card("x", palette::kMuted), tk::Rect{2, 3, 10, 5}), (tk::Rect{3, 4, 8, 3}));
}

// The two spans differ in colour and weight, so a tile that restyled its value line would be
// noticed.
tk::Line value_line() {
    tk::Line line;
    line.spans.push_back({"12.5", tk::Style{.fg = palette::kAccent, .bold = true}});
    line.spans.push_back({" GH/s", tk::Style{.fg = palette::kMuted}});
    return line;
}

TEST(Tile, ThreeCentredLinesInARoundedBox) {
    const tk::Paragraph t = tile("HASHRATE", value_line(), "2 worker(s)", palette::kAccent);
    // Thirteen columns lie inside the border. "HASHRATE" leaves five spare, two before and three
    // after.
    EXPECT_EQ(tk::drawn(t, 15, 5), (Rows{
                                       "╭─────────────╮",
                                       "│  HASHRATE   │",
                                       "│  12.5 GH/s  │",
                                       "│ 2 worker(s) │",
                                       "╰─────────────╯",
                                   }));
}

TEST(Tile, LinesAreCutNotWrapped) {
    const tk::Paragraph t = tile("A VERY LONG LABEL", value_line(), "sub", palette::kAccent);
    // Six columns lie inside. A line too long for them keeps its beginning, while the short one is
    // still centred.
    const Rows rows = tk::drawn(t, 8, 5);
    EXPECT_EQ(rows[1], "│A VERY│");
    EXPECT_EQ(rows[2], "│12.5 G│");
    EXPECT_EQ(rows[3], "│ sub  │");
}

TEST(Tile, LabelColourAndItsMutedStandIn) {
    struct Case {
        const char* what;
        tk::Color given;
        tk::Color drawn;
    };
    const Case cases[] = {
        {"dark tile-label colour is drawn muted", palette::kTileLabel, palette::kMuted},
        {"other colours are kept", palette::kAmber, palette::kAmber},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Seven columns lie inside, so "AB" starts at x = 3 and "s" lands on x = 4. The
        // nine-character value is too long and starts at x = 1, right after the border.
        tk::Buffer buf = tk::blank_buffer(tk::Rect{0, 0, 9, 5});
        tk::render(tile("AB", value_line(), "s", c.given), buf.area, buf);
        EXPECT_EQ(tk::cell_at(buf, 3, 1)->symbol, "A");
        EXPECT_EQ(tk::cell_at(buf, 3, 1)->fg, c.drawn);
        EXPECT_EQ(tk::cell_at(buf, 0, 0)->fg, palette::kDim);
        // The value keeps the caller's styles; the sub-text is muted.
        const tk::Cell* value = tk::cell_at(buf, 1, 2);
        EXPECT_EQ(value->symbol, "1");
        EXPECT_EQ(value->fg, palette::kAccent);
        EXPECT_TRUE(value->bold);
        EXPECT_EQ(tk::cell_at(buf, 4, 3)->fg, palette::kMuted);
    }
}

TEST(Bar, TenCellsFilledByTheRoundedFraction) {
    struct Case {
        double fraction;
        const char* want;
    };
    // The fraction is multiplied by ten and rounded, so 0.05 gives 0.5 and one filled cell, while
    // 0.54 gives 5.4 and five. Values outside 0 to 1, the infinities included, stop at the nearer
    // end. NaN has no nearer end and draws an empty bar.
    const Case cases[] = {
        {0.0, "▱▱▱▱▱▱▱▱▱▱"},
        {0.55, "▰▰▰▰▰▰▱▱▱▱"},  // 5.5 rounds away from zero
        {0.54, "▰▰▰▰▰▱▱▱▱▱"},
        {0.05, "▰▱▱▱▱▱▱▱▱▱"},
        {1.0, "▰▰▰▰▰▰▰▰▰▰"},
        {-1.0, "▱▱▱▱▱▱▱▱▱▱"},
        {7.0, "▰▰▰▰▰▰▰▰▰▰"},
        {std::numeric_limits<double>::quiet_NaN(), "▱▱▱▱▱▱▱▱▱▱"},
        {std::numeric_limits<double>::infinity(), "▰▰▰▰▰▰▰▰▰▰"},
        {-std::numeric_limits<double>::infinity(), "▱▱▱▱▱▱▱▱▱▱"},
    };
    for (const Case& c : cases) EXPECT_EQ(bar(c.fraction), c.want) << c.fraction;
}

}  // namespace
}  // namespace tandrel
