// Display widths and scalar-value counts of the texts the screens draw.
#include "ui/tk/width.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/tk/scalars.h"

namespace tk {
namespace {

// The graphemes of `text` as "symbol/width" items.
std::vector<std::string> graphemes(std::string_view text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    Grapheme g;
    // next_grapheme moves `pos` past what it read and returns false at the end of the text, so an
    // empty text gives an empty list.
    while (next_grapheme(text, pos, g))
        out.push_back(std::string(g.symbol) + "/" + std::to_string(g.width));
    return out;
}

TEST(Graphemes, MarksJoinTheirBaseAndWideCharactersTakeTwoColumns) {
    struct Case {
        std::string text;
        std::vector<std::string> want;
    };
    // The joined pair of emoji is one item of two columns, not two items that add up to four. A
    // mark with nothing before it is still returned, with width 0, so that the caller can pass
    // over it.
    const Case cases[] = {
        {"ab", {"a/1", "b/1"}},
        {"e\u0301x", {"e\u0301/1", "x/1"}},        // combining acute joins the e
        {"a\u0301\u0302", {"a\u0301\u0302/1"}},    // two marks, one cell
        {"\U0001F600!", {"\U0001F600/2", "!/1"}},  // 😀
        {"中文", {"中/2", "文/2"}},                // CJK
        {"\U0001F468\u200D\U0001F469", {"\U0001F468\u200D\U0001F469/2"}},  // ZWJ sequence
        {"╭─✓⚠", {"╭/1", "─/1", "✓/1", "⚠/1"}},
        {"\u0301a", {"\u0301/0", "a/1"}},  // a mark with no base: not drawn
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(graphemes(c.text), c.want) << c.text;
}

TEST(Graphemes, ControlCharactersAndBrokenUtf8NeverReachTheScreen) {
    const std::string r = std::string(kReplacement) + "/1";
    struct Case {
        std::string text;
        std::vector<std::string> want;
    };
    // A valid but forbidden character gives one replacement, however many bytes it has: C2 9B
    // gives one. Broken input gives one for each byte: the surrogate's three bytes give three. The
    // literal after \xFF is split because the b would otherwise be read as another hex digit.
    const Case cases[] = {
        {"a\x1b[2Jb", {"a/1", r, "[/1", "2/1", "J/1", "b/1"}},  // an escape sequence in pool text
        {"\r\n\t", {r, r, r}},
        {"x\x7f", {"x/1", r}},
        {"\xC2\x9B", {r}},  // C1 control (CSI)
        {"a\xFF"
         "b",
         {"a/1", r, "b/1"}},                      // not UTF-8
        {"\xE2\x82", {r, r}},                     // cut short
        {"\xED\xA0\x80", {r, r, r}},              // a surrogate
        {"e\x01\u0301", {"e/1", r, "\u0301/0"}},  // a control between base and mark
    };
    for (const Case& c : cases) EXPECT_EQ(graphemes(c.text), c.want);
}

TEST(Graphemes, AHeapOfMarksStaysOneBoundedCell) {
    std::string text = "a";
    // 200 marks of two bytes make 400 bytes on one base. The symbol must stay below 40, yet the
    // next call has to start at the b.
    for (int i = 0; i < 200; ++i) text += "\u0301";
    text += "b";
    std::size_t pos = 0;
    Grapheme g;
    ASSERT_TRUE(next_grapheme(text, pos, g));
    EXPECT_EQ(g.width, 1);
    EXPECT_LT(g.symbol.size(), 40u);
    // Three bytes are the a and its first mark, so the cut drops later marks and not the first.
    EXPECT_EQ(g.symbol.substr(0, 3), "a\u0301");
    ASSERT_TRUE(next_grapheme(text, pos, g)) << "the whole heap was read past";
    EXPECT_EQ(g.symbol, "b");
}

TEST(DisplayWidth, CountsColumns) {
    EXPECT_EQ(display_width("hello"), 5);
    EXPECT_EQ(display_width("\U0001F600x"), 3);
    EXPECT_EQ(display_width("cafe\u0301"), 4);
    EXPECT_EQ(display_width("日本"), 4);
    // The tab counts as the one-column replacement it is drawn as, not as a jump to a tab stop.
    EXPECT_EQ(display_width("a\tb"), 3);
    EXPECT_EQ(display_width(""), 0);
}

TEST(Scalars, CountOneForEachCodePointWhateverItsWidth) {
    EXPECT_EQ(scalar_count("hello"), 5u);
    EXPECT_EQ(scalar_count("\U0001F600"), 1u) << "wide, but one scalar";
    EXPECT_EQ(scalar_count("cafe\u0301"), 5u) << "the combining mark counts";
    EXPECT_EQ(scalar_count("\U0001F468\u200D\U0001F469"), 3u);
    // A byte that is not UTF-8 counts as one scalar, so broken text still has a length.
    EXPECT_EQ(scalar_count("a\xFF"), 2u);
    EXPECT_EQ(scalar_count(""), 0u);
}

TEST(Scalars, CutKeepsWholeCodePoints) {
    EXPECT_EQ(cut_scalars("abcdef", 3), "abc");
    EXPECT_EQ(cut_scalars("\U0001F600\U0001F601\U0001F602", 2), "\U0001F600\U0001F601");
    // Four scalars end just before the mark, so a cut may part a letter from its accent, though
    // never the bytes of one code point.
    EXPECT_EQ(cut_scalars("cafe\u0301!", 4), "cafe") << "a mark is a scalar of its own";
    EXPECT_EQ(cut_scalars("cafe\u0301!", 5), "cafe\u0301");
    EXPECT_EQ(cut_scalars("ab", 5), "ab");
    EXPECT_EQ(cut_scalars("ab", 0), "");
}

TEST(Scalars, PadCountsScalarsAndNeverCuts) {
    struct Case {
        std::string text;
        std::size_t n;
        std::string left, right, centre;
    };
    // An odd blank goes to the right when centring: "ab" in 5 has three to spare, one before and
    // two after. The emoji in 3 gets two blanks because it counts as one scalar, and so takes four
    // columns on the screen.
    const Case cases[] = {
        {"ab", 5, "ab   ", "   ab", " ab  "},
        {"\U0001F600", 3, "\U0001F600  ", "  \U0001F600", " \U0001F600 "},
        {"e\u0301", 4, "e\u0301  ", "  e\u0301", " e\u0301 "},
        {"abcdef", 3, "abcdef", "abcdef", "abcdef"},
        {"", 2, "  ", "  ", "  "},
        {"abc", 4, "abc ", " abc", "abc "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pad_left_aligned(c.text, c.n), c.left);
        EXPECT_EQ(pad_right_aligned(c.text, c.n), c.right);
        EXPECT_EQ(pad_centred(c.text, c.n), c.centre);
    }
}

}  // namespace
}  // namespace tk
