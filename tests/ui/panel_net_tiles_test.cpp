// The row of network tiles: network figures, their empty state, and the pool
// services' own figures once their snapshots arrive.
#include "ui/panel_net_tiles.h"

#include <gtest/gtest.h>

#include "mine_fixture.h"
#include "ui/theme.h"

namespace tandrel {
namespace {

using Rows = std::vector<std::string>;

// A tile is five rows high: a border, the label, the value, the caption and a border. The tests
// address these rows by their index, 1 to 3.
tk::Buffer tiles_of(const Stats& s, int width) {
    tk::Buffer buf = blank(width, 5);
    render_net_tiles(buf, buf.area, s);
    return buf;
}

// The five rows of tile `i` (0 to 2) in a row of 120 columns: 40 each.
Rows tile_rows(const Stats& s, int i) {
    // Reads by column and not by byte, since the borders and symbols take several bytes each in
    // UTF-8; 120 / 3 gives the 40 columns of a tile.
    const tk::Buffer buf = tiles_of(s, 120);
    Rows rows;
    for (int y = 0; y < 5; ++y) rows.push_back(cells_text(buf, y, 40 * i, 40));
    return rows;
}

// Row `y` of a row wide enough that no text is cut.
std::string wide_row(const Stats& s, int y) {
    // 300 columns leave 100 for each tile, enough for the longest caption. The row spans all three
    // tiles, so a search in it doesn't tell which tile holds the text.
    return row_text(tiles_of(s, 300), y);
}

bool has(const std::string& row, const std::string& text) {
    return row.find(text) != std::string::npos;
}

// Adds the frame but no padding: each text has to bring its own and be 38 columns wide, the 40 of
// a tile less its borders. This way the comparison also checks the centring. An odd remainder goes
// to the right: "321" leaves 35 columns, 17 before it and 18 after.
Rows boxed(const char* label, const char* value, const char* sub) {
    return {
        "╭──────────────────────────────────────╮",
        std::string("│") + label + "│",
        std::string("│") + value + "│",
        std::string("│") + sub + "│",
        "╰──────────────────────────────────────╯",
    };
}

TEST(NetTiles, NetworkFiguresFromThePollers) {
    const Stats s = polled_stats();
    EXPECT_EQ(tile_rows(s, 0), boxed("           ◈ MINERS ONLINE            ",
                                     "                 321                  ",
                                     "          using tandrelMiner          "));
    EXPECT_EQ(tile_rows(s, 1), boxed("          ◈ NETWORK HASHRATE          ",
                                     "              4.50 PH/s               ",
                                     "        all tandrelMiner users        "));
    EXPECT_EQ(tile_rows(s, 2), boxed("            ◈ POOL HEIGHT             ",
                                     "                812345                ",
                                     "       Tandrel BLAKE2b network        "));

    // Label and value share the accent colour of the tile, the value in bold, while the caption is
    // muted and the frame dim.
    const tk::Buffer buf = tiles_of(s, 120);
    const tk::Cell* value = cell_of(buf, 2, "321");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->fg, palette::kCyan);
    EXPECT_TRUE(value->bold);
    EXPECT_EQ(cell_of(buf, 1, "◈ MINERS")->fg, palette::kCyan);
    EXPECT_EQ(cell_of(buf, 3, "using")->fg, palette::kMuted);
    EXPECT_EQ(cell_of(buf, 0, "╭")->fg, palette::kDim);
}

TEST(NetTiles, NoNetworkReplyShowsDashesNotZeros) {
    // Iterates by copy, because the elements of a braced list are const and net_ok is changed. One
    // input still holds figures from an earlier poll and the other never had any; both must look
    // the same.
    for (Stats s : {polled_stats(), empty_stats()}) {
        s.net_ok = false;  // a failed poll keeps old figures that must not show
        EXPECT_EQ(tile_rows(s, 0)[2], "│                  —                   │");
        EXPECT_EQ(tile_rows(s, 1)[2], "│                  —                   │");
        EXPECT_EQ(tile_rows(s, 2)[2], "│                  —                   │");
        // The caption names the network and no figure, so it stays even without a reply.
        EXPECT_EQ(tile_rows(s, 2)[3], "│       Tandrel BLAKE2b network        │");
    }
}

// Until its snapshot arrives, a pool mode falls back to the network's own tiles, and the third
// caption says what is loading. Custom has no snapshot to wait for and keeps the usual caption.
TEST(NetTiles, PoolModeWithoutItsSnapshotSaysItIsLoading) {
    const struct {
        PoolMode mode;
        const char* sub;
    } cases[] = {
        {PoolMode::Pellix, "syndicate data loading…"},
        {PoolMode::Rotaven, "rotation data loading…"},
        {PoolMode::Orvants, "VARUD window loading…"},
        {PoolMode::Custom, "Tandrel BLAKE2b network"},
    };
    for (const auto& c : cases) {
        Stats s = empty_stats();
        s.mode = c.mode;
        EXPECT_TRUE(has(wide_row(s, 1), "◈ POOL HEIGHT")) << c.sub;
        EXPECT_TRUE(has(wide_row(s, 3), c.sub)) << wide_row(s, 3);
    }
}

// The eligible weights are 3 and 5, so the own share is 3/8. The third member's weight of 50 is
// large on purpose: counted by mistake, it would turn the share into 3/58. The number of
// candidates is a field of its own and doesn't follow the three members listed.
PellixInfo syndicate() {
    PellixInfo p;
    p.candidates = 5;
    p.workers = 9;
    p.blocks = 4;
    p.hashrate_ths = 1234;
    p.reward_sats = 312'500'000;
    p.fee_bps = 100;
    p.supplier_bps = 100;
    p.members = {
        {.address = kOwnAddress, .days = 9, .weight = 3, .eligible = true},
        {.address = "bc1qother", .days = 30, .weight = 5, .eligible = true},
        {.address = "bc1qnew", .days = 1, .weight = 50, .eligible = false},
    };
    return p;
}

// The name is the only difference between the two variants, and it decides which fees are taken
// off.
Stats on_syndicate(const char* name) {
    Stats s = polled_stats();
    s.mode = PoolMode::Pellix;
    s.pool = "pellix.example:5574";
    s.pool_name = name;
    s.pellix = syndicate();
    return s;
}

TEST(NetTiles, SyndicateTilesAndTheOwnCut) {
    // 3/8 × 3.125 = 1.171875 BTC, and less 2% that is 1.1484375, shown as 1.14844. The two fees
    // are added first; taking 1% off twice would give 1.14855. The hashrate of 1234 TH/s moves up
    // a unit to 1.23 PH/s.
    const Stats s = on_syndicate("PELLIX");
    EXPECT_EQ(tile_rows(s, 0), boxed("          ◈ IN THE COINBASE           ",
                                     "                  5                   ",
                                     "     eligible miners · 9 workers      "));
    EXPECT_EQ(tile_rows(s, 1), boxed("         ◈ SYNDICATE HASHRATE         ",
                                     "              1.23 PH/s               ",
                                     "       4 blocks found together        "));
    // 3 of an eligible 8, of 3.125 BTC, less 1 % supplier and 1 % fee.
    EXPECT_EQ(tile_rows(s, 2), boxed("         ◈ LAST BLOCK REWARD          ",
                                     "              3.1250 BTC              ",
                                     "        your cut ≈ 1.14844 BTC        "));

    const tk::Buffer buf = tiles_of(s, 120);
    // Number and unit are coloured separately, so the muted unit is looked up with the space
    // before it.
    EXPECT_EQ(cell_of(buf, 2, "3.1250")->fg, tk::rgb(185, 107, 255));
    EXPECT_EQ(cell_of(buf, 2, " BTC")->fg, palette::kMuted);
}

TEST(NetTiles, SyndicateCutNeedsAnEligibleOwnMemberAndAReward) {
    const char* kSplit = "split by weight among eligible miners";
    struct Case {
        const char* what;
        const char* address;
        bool own_eligible;
        std::uint64_t reward;
        const char* value;
        const char* sub;
    };
    // In the first three cases the user has no cut, so the caption explains the split instead. An
    // empty address counts as not listed. In the last one the user is eligible but the reward is
    // 0: the value becomes a dash and the cut is a plain zero.
    const Case cases[] = {
        {"own member not eligible", kOwnAddress, false, 312'500'000, "3.1250 BTC", kSplit},
        {"no address", "", true, 312'500'000, "3.1250 BTC", kSplit},
        {"not listed", "bc1qstranger", true, 312'500'000, "3.1250 BTC", kSplit},
        {"no reward yet", kOwnAddress, true, 0, "— BTC", "your cut ≈ 0.00000 BTC"},
    };
    for (const Case& c : cases) {
        Stats s = on_syndicate("PELLIX");
        s.address = c.address;
        // The first member is the one with the user's own address; the eligibility of the others
        // is left alone.
        s.pellix->members[0].eligible = c.own_eligible;
        s.pellix->reward_sats = c.reward;
        EXPECT_TRUE(has(wide_row(s, 2), c.value)) << c.what;
        EXPECT_TRUE(has(wide_row(s, 3), c.sub)) << c.what;
    }
}

TEST(NetTiles, OwnNodeSyndicateKeepsAllButItsFee) {
    // 3/8 × 3.125 × 0.996, whatever the snapshot's fees say.
    EXPECT_TRUE(has(wide_row(on_syndicate("PELLIX PRIME"), 3), "your cut ≈ 1.16719 BTC"));
}

TEST(NetTiles, RotationTiles) {
    Stats s = polled_stats();
    s.mode = PoolMode::Rotaven;
    // The optional needs a value before its fields can be set through the arrow.
    s.rotaven = RotavenInfo{};
    s.rotaven->suppliers = {"alpha", "beta", "gamma"};
    s.rotaven->current = "beta";
    s.rotaven->miners = 17;
    // Below 1 TH/s the figure moves down a unit, so 0.5 is shown as 500.00 GH/s.
    s.rotaven->hashrate_ths = 0.5;
    EXPECT_EQ(tile_rows(s, 0)[2], "│                  3                   │");
    EXPECT_EQ(tile_rows(s, 1)[2], "│             500.00 GH/s              │");
    EXPECT_EQ(tile_rows(s, 2)[2], "│                 beta                 │");
    EXPECT_TRUE(has(wide_row(s, 3), "clean templates in rotation"));
    EXPECT_TRUE(has(wide_row(s, 3), "17 miners on the rotation"));
    EXPECT_TRUE(has(wide_row(s, 3), "this supplier's template · rotates every cycle"));
    EXPECT_EQ(cell_of(tiles_of(s, 120), 2, "beta")->fg, palette::kNearWhite);

    // Between two suppliers the name may be empty; the tile then shows a dash and no blank value.
    s.rotaven->current.clear();
    EXPECT_EQ(tile_rows(s, 2)[2], "│                  —                   │");
}

TEST(NetTiles, WindowTilesWithAndWithoutAnOwnRow) {
    Stats s = polled_stats();
    s.mode = PoolMode::Orvants;
    OrvantsInfo o;
    o.identities = 12;
    o.gateways = 3;
    o.pool_ghs = 2.5e6;
    // Shown as 87.2: the value is exact in binary, and the tie rounds to the even digit.
    o.fill_percent = 87.25;
    o.window_multiple = 4;
    // The reward tile adds up the rows: 150,000,000 + 50,000,000 satoshis are 2.00000 BTC. The
    // identities tile, however, shows the field's 12 and not the two rows listed here.
    o.miners = {{.identity = "bc1qother", .share_percent = 75, .payout_sats = 150'000'000},
                {.identity = kOwnAddress, .share_percent = 25, .payout_sats = 50'000'000}};
    s.orvants = o;
    EXPECT_EQ(tile_rows(s, 0)[2], "│                  12                  │");
    EXPECT_EQ(tile_rows(s, 1)[2], "│             87.2 % full              │");
    EXPECT_EQ(tile_rows(s, 2)[2], "│             2.00000 BTC              │");
    EXPECT_TRUE(has(wide_row(s, 3), "identities · 3 gateways · pool 2.50 PH/s"));
    EXPECT_TRUE(has(wide_row(s, 3), "4× network difficulty in accepted work"));
    EXPECT_TRUE(has(wide_row(s, 3), "you ≈ 0.50000 BTC · 25.00%"));
    const tk::Buffer buf = tiles_of(s, 120);
    EXPECT_EQ(cell_of(buf, 2, "87.2")->fg, tk::rgb(53, 199, 224));
    EXPECT_EQ(cell_of(buf, 2, " % full")->fg, palette::kMuted);

    // The sum doesn't depend on the user, so without an own row the total stays and only the
    // caption changes.
    s.address = "bc1qstranger";
    EXPECT_TRUE(has(wide_row(s, 3), "to the window 2.00000 BTC · you're not in it"));
}

TEST(NetTiles, ASnapshotOfAnotherModeIsNotShown) {
    // After a switch the old snapshot may live on for a frame; the viewed mode decides.
    Stats s = polled_stats();
    // The mode is left as polled_stats() sets it, so the snapshot is present but belongs to a mode
    // that isn't viewed.
    s.pellix = syndicate();
    EXPECT_EQ(tile_rows(s, 0)[1], "│           ◈ MINERS ONLINE            │");
}

TEST(NetTiles, NarrowAndEmptyAreasDrawWithinThemselves) {
    // No width, no height, and 7 columns, which three tiles can't share evenly. The buffer is
    // larger than each area, so a tile that spills over leaves a mark outside it.
    for (const tk::Rect area : {tk::Rect{0, 0, 0, 5}, tk::Rect{0, 0, 5, 0}, tk::Rect{0, 0, 7, 2}}) {
        tk::Buffer buf = blank(10, 6);
        render_net_tiles(buf, area, polled_stats());
        EXPECT_TRUE(blank_outside(buf, area));
    }
}

}  // namespace
}  // namespace tandrel
