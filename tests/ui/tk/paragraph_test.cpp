// Paragraphs: cut or wrapped at words, aligned, scrolled.
#include "ui/tk/paragraph.h"

#include <gtest/gtest.h>

#include "draw.h"

namespace tk {
namespace {

// Checks how text becomes rows: cut or wrapped, aligned, scrolled, and set inside a block. para()
// builds an unstyled paragraph from strings, and in_block() puts a block round one. Most cases
// compare the rows from drawn(); the style tests read single cells instead. line_count() is held
// against both fixed numbers and an actual drawing, since its result has to match the rows that
// rendering produces at the same width.
Paragraph para(std::vector<std::string> lines, Align align = Align::Left,
               std::optional<Wrap> wrap = std::nullopt) {
    Paragraph p;
    for (auto& l : lines) p.text.push_back(line_of(std::move(l)));
    p.align = align;
    p.wrap = wrap;
    return p;
}

TEST(Paragraph, WithoutWrapEachLineIsOneRowCutAtTheEdge) {
    struct Case {
        const char* what;
        Paragraph p;
        int w, h;
        Rows want;
    };
    // Centring "ab" in 5 leaves 3 columns, 1 before and 2 after. A line too long for its row
    // starts at the left whatever its alignment: 中文字 needs 6 columns, so with 5 the last character
    // is dropped whole and the blank ends up on the right.
    const Case cases[] = {
        {"cut", para({"hello world", "ab"}), 6, 3, {"hello ", "ab    ", "      "}},
        {"rows beyond the area", para({"1", "2", "3"}), 2, 2, {"1 ", "2 "}},
        {"centre, odd slack to the right", para({"ab"}, Align::Center), 5, 1, {" ab  "}},
        {"right", para({"ab"}, Align::Right), 5, 1, {"   ab"}},
        {"centred but too long: cut on the right",
         para({"abcdefg"}, Align::Center),
         4,
         1,
         {"abcd"}},
        {"wide characters", para({"中文字"}, Align::Right), 5, 1, {"中文 "}},
        {"wide, right aligned, fits", para({"中文"}, Align::Right), 5, 1, {" 中文"}},
        {"zero width", para({"abc"}), 0, 2, {"", ""}},
        {"zero height", para({"abc"}), 3, 0, {}},
        {"empty text", para({}), 2, 1, {"  "}},
    };
    for (const Case& c : cases) EXPECT_EQ(drawn(c.p, c.w, c.h), c.want) << c.what;
}

TEST(Paragraph, ALineCanNameItsOwnAlignment) {
    Paragraph p = para({"a", "b", "c"}, Align::Right);
    p.text[0].align = Align::Left;
    p.text[1].align = Align::Center;
    EXPECT_EQ(drawn(p, 5, 3), (Rows{"a    ", "  b  ", "    c"}));
}

TEST(Paragraph, WrapsAtWords) {
    // The flag decides about blanks at the start of a line only; those at a break are dropped
    // either way.
    const Wrap keep{false};
    const Wrap trim{true};
    struct Case {
        const char* what;
        Paragraph p;
        int w, h;
        Rows want;
    };
    // A word moves to the next row when it doesn't fit: "the quick" takes 9 of 10 columns, and
    // "brown" would need 15. A word longer than a row is broken, but only after starting a row of
    // its own, so "ab cdefgh" in 4 gives "ab", "cdef", "gh". Each row is aligned by its own width,
    // so in 6 columns "cc" gets 2 blanks before it. A wide character that can't fit even an empty
    // row is left out, and the text after it goes on.
    const Case cases[] = {
        {"words",
         para({"the quick brown fox"}, Align::Left, keep),
         10,
         3,
         {"the quick ", "brown fox ", "          "}},
        {"blanks at a break are dropped",
         para({"ab    cd"}, Align::Left, keep),
         4,
         2,
         {"ab  ", "cd  "}},
        {"blanks between words are kept", para({"a  b"}, Align::Left, keep), 6, 1, {"a  b  "}},
        {"a word longer than a row is broken",
         para({"abcdefgh ij"}, Align::Left, keep),
         3,
         4,
         {"abc", "def", "gh ", "ij "}},
        {"a long word after a short one starts a new row",
         para({"ab cdefgh"}, Align::Left, keep),
         4,
         3,
         {"ab  ", "cdef", "gh  "}},
        {"leading blanks kept",
         para({"  one two three"}, Align::Left, keep),
         9,
         3,
         {"  one two", "three    ", "         "}},
        {"leading blanks trimmed",
         para({"  one two three"}, Align::Left, trim),
         9,
         2,
         {"one two  ", "three    "}},
        {"empty lines stay", para({"a", "", "b"}, Align::Left, keep), 3, 3, {"a  ", "   ", "b  "}},
        {"blank line trimmed to an empty row",
         para({"   ", "x"}, Align::Left, trim),
         3,
         2,
         {"   ", "x  "}},
        {"centred rows", para({"aa bb cc"}, Align::Center, keep), 6, 2, {"aa bb ", "  cc  "}},
        {"right rows", para({"aa bb cc"}, Align::Right, keep), 6, 2, {" aa bb", "    cc"}},
        {"wide characters move whole",
         para({"ab 中文字"}, Align::Left, keep),
         5,
         3,
         {"ab   ", "中文 ", "字   "}},
        {"a wide character never fits a width of one",
         para({"a中b"}, Align::Left, keep),
         1,
         2,
         {"a", "b"}},
        {"rows beyond the area are not drawn",
         para({"a b c d"}, Align::Left, keep),
         1,
         2,
         {"a", "b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(drawn(c.p, c.w, c.h), c.want) << c.what;
}

TEST(Paragraph, StylesFollowTheirWordsAcrossRows) {
    Paragraph p;
    Line line;
    // The first span ends in a blank that falls on the break at column 3. It is dropped rather
    // than drawn, so its red must not reach that cell.
    line.spans = {Span{"red ", Style{.fg = kRed}}, Span{"blue", Style{.fg = kBlue}}};
    p.text = {line};
    p.wrap = Wrap{};
    Buffer buf = blank_buffer(Rect{0, 0, 4, 2});
    render(p, buf.area, buf);
    EXPECT_EQ(dump_lines(buf), (Rows{"red ", "blue"}));
    EXPECT_EQ(cell_at(buf, 0, 0)->fg, kRed);
    EXPECT_EQ(cell_at(buf, 0, 1)->fg, kBlue);
    EXPECT_EQ(cell_at(buf, 3, 0)->fg, kDefault) << "the dropped blank left the cell alone";
}

TEST(Paragraph, ScrollSkipsRowsAfterWrapping) {
    Paragraph p = para({"aa bb cc", "dd"}, Align::Left, Wrap{});
    // At width 2 the text wraps to aa, bb, cc, dd, and the scroll skips the first two of these
    // rows, not two source lines.
    p.scroll = 2;
    EXPECT_EQ(drawn(p, 2, 3), (Rows{"cc", "dd", "  "}));
    p.scroll = 9;
    EXPECT_EQ(drawn(p, 2, 1), (Rows{"  "}));
    // A negative scroll counts as none, and one past the end shows blank rows.
    p.scroll = -4;
    EXPECT_EQ(drawn(p, 2, 1), (Rows{"aa"}));
    // Without wrapping a row is a whole line, so a scroll of 1 skips all of "aa bb cc".
    p.wrap.reset();
    p.scroll = 1;
    EXPECT_EQ(drawn(p, 3, 1), (Rows{"dd "}));
}

TEST(Paragraph, InsideABlock) {
    Paragraph p = para({"hello world"}, Align::Left, Wrap{});
    p.block = Block{};
    p.block->set = BorderSet::Rounded;
    p.block->title = line_of(" T ");
    // The borders leave 7 of 9 columns, too few for the 11 of "hello world", so it wraps inside
    // them.
    EXPECT_EQ(drawn(p, 9, 4), (Rows{"╭ T ────╮", "│hello  │", "│world  │", "╰───────╯"}));
    EXPECT_EQ(drawn(p, 2, 2), (Rows{"╭╮", "╰╯"}));
}

// The paragraph is taken by value and returned, so a table entry can wrap a temporary without
// touching a shared one.
Paragraph in_block(Paragraph p, std::uint8_t borders, bool title) {
    p.block = Block{};
    p.block->borders = borders;
    if (title) p.block->title = line_of(" T ");
    return p;
}

TEST(Paragraph, LineCountIsTheRowsItIsDrawnIn) {
    const Wrap keep{false};
    const Wrap trim{true};
    struct Case {
        const char* what;
        Paragraph p;
        int width;
        int rows;
    };
    // The width given is the outer one, so the block's columns come off before wrapping: 7 with
    // side borders leaves 5, which makes two rows of text plus two of border. Kept leading blanks
    // count towards the width: four and "ab" fill 6, pushing "cd" down, while trimmed the line
    // needs just 5. A width of 0 gives no rows even without wrap, yet a block with no room inside
    // still counts its two border rows.
    const Case cases[] = {
        {"without wrap a line a row, however long", para({"hello world", "ab"}), 3, 2},
        {"an empty line", para({""}, Align::Left, keep), 4, 1},
        {"no lines", para({}, Align::Left, keep), 4, 0},
        {"fits", para({"hello world"}, Align::Left, keep), 11, 1},
        {"at the blank", para({"hello world"}, Align::Left, keep), 10, 2},
        {"a word longer than a row", para({"hello world"}, Align::Left, keep), 4, 4},
        {"leading blanks kept take room", para({"    ab cd"}, Align::Left, keep), 6, 2},
        {"leading blanks trimmed", para({"    ab cd"}, Align::Left, trim), 6, 1},
        {"blanks at the end take none", para({"ab      "}, Align::Left, keep), 2, 1},
        {"wide characters", para({"中文字"}, Align::Left, keep), 5, 2},
        {"lines add up", para({"aa bb", "cc", "dd ee ff"}, Align::Left, keep), 5, 1 + 1 + 2},
        {"width 0", para({"ab"}, Align::Left, keep), 0, 0},
        {"width 0 without wrap", para({"ab"}), 0, 0},
        {"a block's borders: two rows, two columns",
         in_block(para({"hello world"}, Align::Left, keep), kAllBorders, false), 7, 2 + 2},
        {"a block's title on its top border",
         in_block(para({"hello world"}, Align::Left, keep), kAllBorders, true), 13, 2 + 1},
        {"a title without a top border takes a row",
         in_block(para({"ab"}, Align::Left, keep), kNoBorders, true), 5, 1 + 1},
        {"side borders only narrow it",
         in_block(para({"hello world"}, Align::Left, keep), kLeft | kRight, false), 12, 2},
        {"a block around no room", in_block(para({"ab"}, Align::Left, keep), kAllBorders, false), 2,
         2},
    };
    for (const Case& c : cases) EXPECT_EQ(line_count(c.p, c.width), c.rows) << c.what;

    // The scroll is not counted off; the drawing shows every counted row.
    Paragraph p = para({"aa bb cc", "dd"}, Align::Left, keep);
    p.scroll = 2;
    EXPECT_EQ(line_count(p, 2), 4);
    p.scroll = 0;
    p = in_block(p, kAllBorders, true);
    // An outer width of 4 leaves 2 inside, so the text takes four rows and the borders two more,
    // six in all. The title " T " is cut to the same two columns.
    EXPECT_EQ(drawn(p, 4, line_count(p, 4)),
              (Rows{"┌ T┐", "│aa│", "│bb│", "│cc│", "│dd│", "└──┘"}));
}

TEST(Paragraph, TheParagraphStyleIsUnderTheLines) {
    Paragraph p = para({"ab"});
    p.style = Style{.fg = kGray, .bg = kBlue};
    p.text[0].spans[0].style = Style{.fg = kYellow};
    Buffer buf = blank_buffer(Rect{0, 0, 3, 1});
    render(p, buf.area, buf);
    EXPECT_EQ(cell_at(buf, 0, 0)->fg, kYellow);
    EXPECT_EQ(cell_at(buf, 0, 0)->bg, kBlue);
    // Column 2 has no text, yet it takes the paragraph's foreground: the style is laid over the
    // whole area, not just under the letters.
    EXPECT_EQ(cell_at(buf, 2, 0)->fg, kGray);
}

}  // namespace
}  // namespace tk
