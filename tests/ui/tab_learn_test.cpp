// The LEARN pages as a user sees them: the title of each page, the clamp of
// a page past the last, wrapping at the common sizes and the line colours.
#include "ui/tab_learn.h"

#include <gtest/gtest.h>

#include <string>

#include "mine_fixture.h"
#include "screen_file.h"
#include "ui/theme.h"

namespace tandrel {
namespace {

tk::Buffer learn_of(std::size_t page, int width, int height) {
    tk::Buffer buf = blank(width, height);
    render_learn(buf, buf.area, page);
    return buf;
}

TEST(LearnTab, TitlesCountPagesAndClampPastTheLast) {
    const std::pair<std::size_t, const char*> cases[] = {
        {0, "LEARN — 1/4 · What is this?   (←/→ pages)"},
        {1, "LEARN — 2/4 · Mainnet status   (←/→ pages)"},
        {2, "LEARN — 3/4 · How solo-lottery mining works   (←/→ pages)"},
        {3, "LEARN — 4/4 · Get started   (←/→ pages)"},
        {7, "LEARN — 4/4 · Get started   (←/→ pages)"},
    };
    for (const auto& [page, title] : cases) EXPECT_EQ(learn_title(page), title) << page;
    // A stale page draws the last page whole, title and text.
    EXPECT_EQ(screen(learn_of(7, 120, 10)), screen(learn_of(3, 120, 10)));
}

TEST(LearnTab, FirstPageAt120x40) {
    EXPECT_TRUE(matches_screen(learn_of(0, 120, 40), "learn/page1_120x40.txt"));
}

TEST(LearnTab, SecondPageAt80x24) {
    EXPECT_TRUE(matches_screen(learn_of(1, 80, 24), "learn/page2_80x24.txt"));
}

// Not scrolled: a short terminal cuts the end of the page, and the title is
// cut at the card's corner.
TEST(LearnTab, ThirdPageAt60x8) {
    EXPECT_TRUE(matches_screen(learn_of(2, 60, 8), "learn/page3_60x8.txt"));
}

TEST(LearnTab, FourthPageAt60x20) {
    const tk::Buffer buf = learn_of(3, 60, 20);
    EXPECT_EQ(row_text(buf, 1), "│3. MINE [1]: it connects and mines. Leave it running — it │");
    EXPECT_EQ(row_text(buf, 2), "│reconnects, respawns GPUs and updates itself.             │");
    EXPECT_EQ(row_text(buf, 3), "│                                                          │");
    EXPECT_EQ(row_text(buf, 4), "│No GPU? it falls back to CPU. Multiple GPUs are           │");
    EXPECT_EQ(row_text(buf, 5), "│auto-detected and all saturated.                          │");
    EXPECT_EQ(row_text(buf, 6), "│                                                          │");
}

TEST(LearnTab, WarningLinesAreAmberOthersGreenTitleCyan) {
    const tk::Buffer buf = learn_of(1, 120, 20);
    EXPECT_EQ(cell_of(buf, 0, "LEARN")->fg, palette::kCyan);
    EXPECT_EQ(tk::cell_at(buf, 0, 0)->fg, palette::kDim);
    EXPECT_EQ(cell_of(buf, 1, "MAINNET")->fg, palette::kAccent);
    EXPECT_EQ(cell_of(buf, 7, "⚠")->fg, palette::kAmber);
    EXPECT_EQ(cell_of(buf, 7, "NO value")->fg, palette::kAmber);
    EXPECT_EQ(cell_of(buf, 6, "Want")->fg, palette::kAccent);
}

}  // namespace
}  // namespace tandrel
