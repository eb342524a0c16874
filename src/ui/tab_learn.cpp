/*
 * Shows one page of fixed text at a time. pages() holds the text and shown_page turns a page
 * number into a valid index; learn_title and render_learn both go through it, so the title and the
 * body cannot disagree. The page number is not stored here: the caller passes it in on each draw.
 */
#include "ui/tab_learn.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "ui/theme.h"
#include "ui/tk/paragraph.h"
#include "ui/widgets.h"

namespace tandrel {

namespace {

// The views point to string literals, so they stay valid for the whole run. Each entry of lines is
// a paragraph, wrapped to the card's width. A comma ends an entry; literals with no comma between
// them are joined into one.
struct Page {
    std::string_view title;
    std::vector<std::string_view> lines;  // "" is an empty line
};

// Built on the first call and shared by reference after that, so drawing does not allocate the
// vectors again. A page more than kLearnPages does not compile, while raising the constant without
// adding text gives a blank page.
const std::array<Page, kLearnPages>& pages() {
    static const std::array<Page, kLearnPages> kPages{{
        {"What is this?",
         {
             "tandrelMiner mines Bitcoin BLAKE2b — the Proof-of-Work change of this chain, now "
             "LIVE on mainnet.",
             "You mine to YOUR OWN address, non-custodial — the pool never holds your coins. Three "
             "pools, one chain:",
             "ROTAVEN (solo: every block you find is yours, on independent suppliers' clean "
             "templates) · PELLIX (syndicate: every block split by weight)",
             "· ORVANTS (your own node + DATUM gateway: 99.6% of every block to the VARUD work "
             "window, split by share of work).",
             "",
             "It saturates your GPU (NVIDIA / AMD / Intel via OpenCL on Linux & Windows, Apple "
             "Silicon/Metal on macOS) and/or CPU cores, with live hashrate/blocks/difficulty.",
         }},
        {"Mainnet status",
         {
             "MAINNET is live and mining is working optimally: every block pays real BTC (≈3.125 "
             "+ fees) to your address.",
             "The network is past block 968,000 with ≈1.2 PH/s from 120+ miners — GPUs and ASICs. "
             "Tandrel's pools have found 1,100+ blocks.",
             "",
             "A single GPU mining solo is a true lottery next to ASICs — DATA [2] shows your "
             "honest expected time-to-block.",
             "Want a steady, weighted slice of every block instead? Mine on PELLIX [3 → "
             "STRATUMS].",
             "⚠ testnet4 / regtest stay available for testing — their coins have NO value.",
         }},
        {"How solo-lottery mining works",
         {
             "Every share your GPU finds that beats the block target IS a block — paid entirely "
             "to your address.",
             "Blocks are rare (that's the lottery); when you hit one, you get the whole coinbase "
             "(minus the pool's fee).",
             "There's no steady payout — it's all-or-nothing per block, like a lottery ticket "
             "that never expires.",
             "",
             "The 2% dev donation (mainnet only) sends a small slice of your hashrate to the "
             "Tandrel pool.",
         }},
        {"Get started",
         {
             "3. MINE [1]: it connects and mines. Leave it running — it reconnects, respawns GPUs "
             "and updates itself.",
             "",
             "No GPU? it falls back to CPU. Multiple GPUs are auto-detected and all saturated.",
         }},
    }};
    return kPages;
}

// The page index shown: a stale or out-of-range value shows the last page.
std::size_t shown_page(std::size_t learn_page) {
    // A value of 9 gives min(9, 3) = 3, so indexing pages() stays in range.
    return std::min(learn_page, kLearnPages - 1);
}

}  // namespace

std::string learn_title(std::size_t learn_page) {
    const std::size_t p = shown_page(learn_page);
    // Pages count from 0 inside and from 1 on screen: index 3 reads 4/4.
    return fmt::format("LEARN — {}/{} · {}   (←/→ pages)", p + 1, kLearnPages, pages()[p].title);
}

void render_learn(tk::Buffer& frame, tk::Rect area, std::size_t learn_page) {
    tk::Paragraph p;
    for (const std::string_view line : pages()[shown_page(learn_page)].lines) {
        // The start of the line alone decides the colour, so a warning sign further in would not
        // turn it amber.
        const tk::Color color = line.starts_with("⚠") ? palette::kAmber : palette::kAccent;
        p.text.push_back(tk::line_of(std::string(line), tk::Style{.fg = color}));
    }
    p.block = card(learn_title(learn_page), palette::kCyan);
    p.wrap = tk::Wrap{.trim = true};
    tk::render(p, area, frame);
}

}  // namespace tandrel
