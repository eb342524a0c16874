// The LEARN pages as a user sees them: the title of each page, the clamp of
// a page past the last, wrapping at the common sizes and the line colours.
#include "ui/tab_learn.h"

#include <gtest/gtest.h>

#include <string>

#include "mine_fixture.h"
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
    std::string want = R"(
╭ LEARN — 1/4 · What is this?   (←/→ pages) ───────────────────────────────────────────────────────────────────────────╮
│tandrelMiner mines Bitcoin BLAKE2b — the Proof-of-Work change of this chain, now LIVE on mainnet.                     │
│You mine to YOUR OWN address, non-custodial — the pool never holds your coins. Three pools, one chain:                │
│ROTAVEN (solo: every block you find is yours, on independent suppliers' clean templates) · PELLIX (syndicate: every   │
│block split by weight)                                                                                                │
│· ORVANTS (your own node + DATUM gateway: 99.6% of every block to the VARUD work window, split by share of work).     │
│                                                                                                                      │
│It saturates your GPU (NVIDIA / AMD / Intel via OpenCL on Linux & Windows, Apple Silicon/Metal on macOS) and/or CPU   │
│cores, with live hashrate/blocks/difficulty.                                                                          │
)";
    for (int i = 0; i < 30; ++i) {
        want +=
            "│                                                                                     "
            "   "
            "                              │\n";
    }
    want +=
        "╰────────────────────────────────────────────────────────────────────────────────────────"
        "──────────────────────────────╯\n";
    EXPECT_EQ(screen(learn_of(0, 120, 40)), want);
}

TEST(LearnTab, SecondPageAt80x24) {
    EXPECT_EQ(screen(learn_of(1, 80, 24)), R"(
╭ LEARN — 2/4 · Mainnet status   (←/→ pages) ──────────────────────────────────╮
│MAINNET is live and mining is working optimally: every block pays real BTC    │
│(≈3.125 + fees) to your address.                                              │
│The network is past block 968,000 with ≈1.2 PH/s from 120+ miners — GPUs and  │
│ASICs. Tandrel's pools have found 1,100+ blocks.                              │
│                                                                              │
│A single GPU mining solo is a true lottery next to ASICs — DATA [2] shows your│
│honest expected time-to-block.                                                │
│Want a steady, weighted slice of every block instead? Mine on PELLIX [3 →     │
│STRATUMS].                                                                    │
│⚠ testnet4 / regtest stay available for testing — their coins have NO value.  │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
╰──────────────────────────────────────────────────────────────────────────────╯
)");
}

// Not scrolled: a short terminal cuts the end of the page, and the title is
// cut at the card's corner.
TEST(LearnTab, ThirdPageAt60x8) {
    EXPECT_EQ(screen(learn_of(2, 60, 8)), R"(
╭ LEARN — 3/4 · How solo-lottery mining works   (←/→ pages)╮
│Every share your GPU finds that beats the block target IS │
│a block — paid entirely to your address.                  │
│Blocks are rare (that's the lottery); when you hit one,   │
│you get the whole coinbase (minus the pool's fee).        │
│There's no steady payout — it's all-or-nothing per block, │
│like a lottery ticket that never expires.                 │
╰──────────────────────────────────────────────────────────╯
)");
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
