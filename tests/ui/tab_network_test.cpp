// The NETWORK tab as a user sees it: the network tiles, the user's own line
// and the network's beside it, from a running miner's records and from
// records with nothing polled yet; the pool panel below gets the rest.
#include "ui/tab_network.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "mine_fixture.h"
#include "screen_file.h"
#include "ui/panel_mode.h"
#include "ui/theme.h"

namespace tandrel {
namespace {

// Fixed time for the renders here. PoolPanelGetsTheRestOfTheBody compares two separate draws, so
// both must be given the same clock.
constexpr std::int64_t kUnixNow = 1'700'000'000;

// Addresses are keyed by network name, not by stratum. Index 1 selects the mainnet entry and so
// kOwnAddress; a test that sets selected to 0 gets testnet4 and its address instead.
App mainnet_app() {
    App app;
    app.config.stratums = {{"Tandrel · testnet4", "pool.example:23111", "testnet4", false},
                           {"QUIVEL", "quivel.example:3333", "mainnet", true}};
    app.config.selected = 1;
    app.config.addrs = {{"mainnet", kOwnAddress}, {"testnet4", "tb1qother"}};
    return app;
}

tk::Buffer network_of(const App& app, const Stats& s, int width, int height) {
    tk::Buffer buf = blank(width, height);
    render_network(buf, buf.area, app, s, kUnixNow);
    return buf;
}

// The top nine rows: tiles and the NETWORK & YOU card.
tk::Rect upper(const tk::Buffer& buf) {
    // Rows 0 to 4 hold the tiles and rows 5 to 8 the card: its title border, the user's line on 6,
    // the network's on 7, the bottom border on 8. The row numbers in the tests below rest on this
    // layout.
    return tk::Rect{0, 0, buf.area.width, 9};
}

TEST(NetworkTab, PolledAt120x40) {
    const tk::Buffer buf = network_of(mainnet_app(), polled_stats(), 120, 40);
    EXPECT_TRUE(matches_screen(buf, upper(buf), "network/polled_120x40.txt"));
}

TEST(NetworkTab, NothingPolledAt80x24) {
    App app;  // a fresh run: no stratums, no address
    const tk::Buffer buf = network_of(app, empty_stats(), 80, 24);
    EXPECT_TRUE(matches_screen(buf, upper(buf), "network/nothing_polled_80x24.txt"));
}

TEST(NetworkTab, PolledAt60x20) {
    const tk::Buffer buf = network_of(mainnet_app(), polled_stats(), 60, 20);
    EXPECT_TRUE(matches_screen(buf, upper(buf), "network/polled_60x20.txt"));
}

// The two lines whole, in a card wide enough that nothing is cut.
std::pair<std::string, std::string> card_lines(const App& app, const Stats& s) {
    // Column 0 and column 399 are the card's borders, so 398 cells from column 1 are its whole
    // inside. The padding on the right is trimmed afterwards, but the two leading blanks stay and
    // belong in the expected strings.
    const tk::Buffer buf = network_of(app, s, 400, 20);
    std::string you = cells_text(buf, 6, 1, 398);
    std::string chain = cells_text(buf, 7, 1, 398);
    while (!you.empty() && you.back() == ' ') you.pop_back();
    while (!chain.empty() && chain.back() == ' ') chain.pop_back();
    return {you, chain};
}

TEST(NetworkTab, NothingPolledLinesWhole) {
    const App app;
    const Stats stats;
    const auto [you, chain] = card_lines(app, stats);
    // Only the tail is pinned here; what a default App shows as network and address is not part of
    // this check. An unknown balance is a dash, while the counters show plain zeros.
    EXPECT_TRUE(you.ends_with("· balance — · 0 blocks · 0 shares acc · 0 rej")) << you;
    EXPECT_EQ(chain,
              "  chain   tandrelMiner network: — miners · — · pool height — · stats + balance from "
              "the Tandrel BLAKE2b node for this chain");
}

// One balance as the node might report it; text is just the part that follows "balance " on the
// user's line.
struct BalanceCase {
    bool known;
    double total, spendable, immature;
    std::uint64_t depth;
    std::string text;
};

// The bracketed split appears when the immature part is above zero: 0.25 brings it, while 0, NaN
// and -0.1 leave the total alone. A depth of 0 drops the confirmations clause but keeps the split.
// With known false the numbers are ignored, and a NaN total or spendable part is printed as NaN.
TEST(NetworkTab, BalanceText) {
    const BalanceCase cases[] = {
        {false, 1.5, 1.25, 0.25, 100, "—"},
        {true, 1.5, 1.25, 0.25, 100,
         "1.50000000 BTC  (1.25000000 spendable · 0.25000000 still maturing, 100 confirmations)"},
        {true, 1.5, 1.25, 0.25, 0,
         "1.50000000 BTC  (1.25000000 spendable · 0.25000000 still maturing)"},
        {true, 0.5, 0.5, 0, 100, "0.50000000 BTC"},
        {true, 0.5, 0.5, std::nan(""), 100, "0.50000000 BTC"},
        {true, 0, 0, -0.1, 0, "0.00000000 BTC"},
        {true, std::nan(""), std::nan(""), 0, 0, "NaN BTC"},
        {true, 1.5, std::nan(""), 0.25, 0,
         "1.50000000 BTC  (NaN spendable · 0.25000000 still maturing)"},
    };
    for (const BalanceCase& c : cases) {
        // Starting from the polled records keeps the rest of the line constant (1 block, 42
        // shares, 3 rejected), so a mismatch can come only from the balance text.
        Stats s = polled_stats();
        s.balance_known = c.known;
        s.balance_btc = c.total;
        s.balance_spendable_btc = c.spendable;
        s.balance_immature_btc = c.immature;
        s.maturity_depth = c.depth;
        const std::string you = card_lines(mainnet_app(), s).first;
        EXPECT_EQ(you, "  you     mainnet · bc1qownaddress · balance " + c.text +
                           " · 1 blocks · 42 shares acc · 3 rej");
    }
}

TEST(NetworkTab, TheCardsColours) {
    const tk::Buffer buf = network_of(mainnet_app(), polled_stats(), 200, 20);
    EXPECT_EQ(cell_of(buf, 5, "NETWORK & YOU")->fg, palette::kMuted);
    EXPECT_EQ(cell_of(buf, 6, "you")->fg, palette::kMuted);
    EXPECT_EQ(cell_of(buf, 6, "mainnet")->fg, palette::kAccent);
    EXPECT_EQ(cell_of(buf, 6, "bc1qownaddress")->fg, palette::kCyan);
    // The searched text starts with a blank, so the cell looked at is the separator's first one:
    // separators share the muted colour of the labels, not that of the value before them.
    EXPECT_EQ(cell_of(buf, 6, " · balance")->fg, palette::kMuted);
    EXPECT_EQ(cell_of(buf, 6, "0.50000000")->fg, palette::kAccent);
    EXPECT_EQ(cell_of(buf, 6, " · 1 blocks")->fg, palette::kMuted);
    EXPECT_EQ(cell_of(buf, 7, "tandrelMiner network")->fg, palette::kMuted);
}

// The selected stratum's network and the address stored for it.
TEST(NetworkTab, NetworkAndAddressFollowTheSelection) {
    App app = mainnet_app();
    // The address is looked up by the selected entry's network: entry 0 is testnet4, which gives
    // tb1qother.
    app.config.selected = 0;
    EXPECT_TRUE(
        card_lines(app, polled_stats()).first.starts_with("  you     testnet4 · tb1qother · "));
    app.config.selected = 5;  // past the end: mainnet
    EXPECT_TRUE(
        card_lines(app, polled_stats()).first.starts_with("  you     mainnet · bc1qownaddress · "));
}

// The pool panel draws exactly into the rows below the card.
TEST(NetworkTab, PoolPanelGetsTheRestOfTheBody) {
    App app = mainnet_app();
    app.scroll = 2;
    Stats s = polled_stats();
    s.mode = PoolMode::Pellix;
    s.pellix = PellixInfo{};
    s.pellix->candidates = 3;
    for (const auto& [w, h] : {std::pair{120, 40}, std::pair{80, 24}, std::pair{60, 20}}) {
        SCOPED_TRACE(w);
        const tk::Buffer whole = network_of(app, s, w, h);
        // The panel's buffer starts at y 9, not 0, so the direct draw uses the same coordinates as
        // the panel inside the whole tab. At 60x20 that leaves 11 rows, and row 9 of the whole
        // screen is compared with the first dumped row here.
        tk::Buffer panel = tk::blank_buffer(tk::Rect{0, 9, w, h - 9});
        render_mode_panel(panel, panel.area, s, app.scroll, kUnixNow);
        const auto rows = tk::dump_lines(whole);
        EXPECT_EQ(std::vector<std::string>(rows.begin() + 9, rows.end()), tk::dump_lines(panel));
    }
}

// Below 13 rows the panel gives way first, then the card, cut from its end.
TEST(NetworkTab, ShortBodiesKeepTheTilesFirst) {
    // Eight rows leave three for a card that wants four, after five for the tiles. The user's line
    // stays on row 6 and is cut at the 58 columns inside the borders, which is why it ends in
    // "BT".
    const tk::Buffer buf = network_of(mainnet_app(), polled_stats(), 60, 8);
    EXPECT_EQ(row_text(buf, 4), "╰──────────────────╯╰──────────────────╯╰──────────────────╯");
    EXPECT_EQ(row_text(buf, 5), "╭ NETWORK & YOU ───────────────────────────────────────────╮");
    EXPECT_EQ(row_text(buf, 6), "│  you     mainnet · bc1qownaddress · balance 0.50000000 BT│");
}

}  // namespace
}  // namespace tandrel
