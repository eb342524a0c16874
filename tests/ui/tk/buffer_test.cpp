// The cell buffer: strings cut at limits, wide graphemes kept whole, styles.
#include "ui/tk/buffer.h"

#include <gtest/gtest.h>

#include "draw.h"

namespace tk {
namespace {

// Checks the writes that widgets build on: strings, styled lines and style rectangles put into a
// grid of cells. with_string() covers the simple case of one string on a one-row buffer, read back
// as text; tests that need two writes, a shifted area or cell styles keep their own Buffer and
// look at it through dump_lines() or cell_at(). Widths are counted in columns throughout, so a
// wide character counts as two.
Rows with_string(int width, int x, std::string_view text, int max_width) {
    Buffer buf = blank_buffer(Rect{0, 0, width, 1});
    set_string(buf, x, 0, text, Style{}, max_width);
    return dump_lines(buf);
}

TEST(SetString, CutsAtTheLimitAndTheEdgeAndKeepsWideGraphemesWhole) {
    struct Case {
        int width, x;
        std::string text;
        int max_width;
        std::string want;
    };
    // The text stops at whichever comes first, max_width columns after x or the buffer's edge. A
    // combining accent shares its letter's cell, so e and U+0301 take one column. A start left of
    // the buffer drops the whole string instead of showing its tail.
    const Case cases[] = {
        {6, 0, "hello", 99, "hello "},
        {6, 1, "hello", 3, " hel  "},
        {6, 3, "hello", 99, "   hel"},
        {6, 0, "a中b", 99, "a中b  "},
        {6, 0, "ab中", 3, "ab    "},    // 中 needs two columns, one is left
        {5, 0, "abcd中", 99, "abcd "},  // the same at the edge of the buffer
        {6, 0, "e\u0301t\u00e9", 99, "e\u0301t\u00e9   "},
        {6, 0, "\U0001F600\U0001F600\U0001F600", 99, "\U0001F600\U0001F600\U0001F600"},
        {6, 0, "x", 0, "      "},
        {6, 0, "x", -3, "      "},
        {6, -2, "abcd", 99, "      "},  // starts left of the buffer: nothing
        {6, 9, "abcd", 99, "      "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(with_string(c.width, c.x, c.text, c.max_width), Rows{c.want})
            << c.text << " at " << c.x << " in " << c.max_width;
    }
}

TEST(SetString, ReturnsTheColumnAfterTheText) {
    Buffer buf = blank_buffer(Rect{0, 0, 10, 1});
    EXPECT_EQ(set_string(buf, 1, 0, "a中", Style{}, 10), 4);
    // The first wide character fills columns 8 and 9 and the second has no room, so the result is
    // 10, the column after what was really drawn.
    EXPECT_EQ(set_string(buf, 8, 0, "中中", Style{}, 10), 10);
    EXPECT_EQ(set_string(buf, 9, 0, "中", Style{}, 10), 9) << "nothing fitted";
}

TEST(SetString, ControlCharactersAreDrawnAsReplacements) {
    // The Esc byte takes one cell as U+FFFD and the rest of the sequence is ordinary text, so the
    // six cells are filled exactly.
    EXPECT_EQ(with_string(6, 0, "a\x1b[1mb", 99), Rows{"a\uFFFD[1mb"});
}

TEST(SetString, OverwritingHalfAWideGraphemeBlanksTheOtherHalf) {
    struct Case {
        std::string first;
        int x;
        std::string second, want;
    };
    // A wide grapheme owns two cells, and half of one can't be shown, so the half that survives a
    // write must turn blank. In the third case 中 sits in columns 1 and 2; 文 at 0 takes columns 0
    // and 1, and column 2 is blanked.
    const Case cases[] = {
        {"中文", 1, "x", " x文 "},  // the right half of 中 overwritten
        {"中文", 2, "x", "中x  "},  // the left half of 文
        {"a中", 0, "文", "文   "},  // a wide grapheme over a and 中's left half
        {"中", 1, "文", " 文  "},
    };
    for (const Case& c : cases) {
        Buffer buf = blank_buffer(Rect{0, 0, 5, 1});
        set_string(buf, 0, 0, c.first, Style{}, 5);
        set_string(buf, c.x, 0, c.second, Style{}, 5);
        EXPECT_EQ(dump_lines(buf), Rows{c.want}) << c.first << " then " << c.second;
    }
}

TEST(Buffer, WorksInAnAreaAwayFromTheOrigin) {
    // Coordinates are absolute: this buffer holds columns 10 to 12 and rows 5 to 6, so writing at
    // x = 0 is outside it, not at its first cell.
    Buffer buf = blank_buffer(Rect{10, 5, 3, 2});
    set_string(buf, 10, 6, "abcd", Style{}, 9);
    set_string(buf, 0, 5, "zz", Style{}, 9);
    EXPECT_EQ(dump_lines(buf), (Rows{"   ", "abc"}));
    EXPECT_EQ(cell_at(buf, 9, 5), nullptr);
    EXPECT_EQ(cell_at(buf, 13, 5), nullptr);
    ASSERT_NE(cell_at(buf, 12, 6), nullptr);
    EXPECT_EQ(cell_at(buf, 12, 6)->symbol, "c");
}

TEST(Buffer, NegativeSizesMakeAnEmptyBuffer) {
    Buffer buf = blank_buffer(Rect{0, 0, -4, 3});
    EXPECT_TRUE(buf.cells.empty());
    set_string(buf, 0, 0, "x", Style{}, 5);
    set_style(buf, Rect{0, 0, 5, 5}, Style{.bold = true});
    // The height survives a negative width, so the dump has three rows, each empty.
    EXPECT_EQ(dump_lines(buf), Rows(3, ""));
}

TEST(Styles, LayersPatchOnlyWhatTheySet) {
    Buffer buf = blank_buffer(Rect{0, 0, 4, 2});
    set_style(buf, Rect{0, 0, 4, 2}, Style{.bg = rgb(1, 2, 3)});
    Line line;
    line.style = Style{.fg = kRed, .bold = true};
    // An empty style inherits red and bold from the line, but an explicit bold = false switches
    // the line's bold off. Unset and false must therefore stay distinct.
    line.spans = {Span{"a", {}}, Span{"b", Style{.fg = rgb(9, 9, 9)}},
                  Span{"c", Style{.bold = false}}};
    EXPECT_EQ(set_line(buf, 0, 0, line, 4), 3);

    const Cell& a = *cell_at(buf, 0, 0);
    EXPECT_EQ(a.fg, kRed);
    EXPECT_EQ(a.bg, rgb(1, 2, 3)) << "the area's background stays under the text";
    EXPECT_TRUE(a.bold);
    EXPECT_EQ(cell_at(buf, 1, 0)->fg, rgb(9, 9, 9));
    EXPECT_TRUE(cell_at(buf, 1, 0)->bold);
    EXPECT_FALSE(cell_at(buf, 2, 0)->bold);
    EXPECT_EQ(cell_at(buf, 2, 0)->fg, kRed);
    EXPECT_EQ(cell_at(buf, 3, 0)->fg, kDefault);

    // The rectangle reaches past the buffer; just columns 1 to 3 of row 1 are there to be changed,
    // and their background stays.
    set_style(buf, Rect{1, 1, 9, 9}, Style{.reversed = true});
    EXPECT_FALSE(cell_at(buf, 0, 1)->reversed);
    EXPECT_TRUE(cell_at(buf, 3, 1)->reversed);
    EXPECT_EQ(cell_at(buf, 3, 1)->bg, rgb(1, 2, 3));
}

TEST(Styles, PatchReplacesOnlyTheFieldsSet) {
    const Style base{.fg = kRed, .bg = kBlue, .bold = true};
    EXPECT_EQ(patch(base, Style{}), base);
    EXPECT_EQ(patch(base, Style{.fg = kGreen, .reversed = true}),
              (Style{.fg = kGreen, .bg = kBlue, .bold = true, .reversed = true}));
    EXPECT_EQ(patch(base, Style{.bold = false}).bold, false);
}

TEST(Text, LineWidthCountsColumnsOverSpans) {
    Line line;
    line.spans = {Span{"ab", {}}, Span{"中", {}}, Span{"e\u0301", {}}};
    EXPECT_EQ(line_width(line), 5);
    EXPECT_EQ(line_width(line_of("")), 0);
}

}  // namespace
}  // namespace tk
