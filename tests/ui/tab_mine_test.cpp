// The MINE tab as a user sees it: whole screens at the common terminal
// sizes and across the banner's width rule, from a running miner's records
// and from records with nothing polled yet; then the rows' own rules.
#include "ui/tab_mine.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "mine_fixture.h"
#include "screen_file.h"
#include "ui/keys.h"
#include "ui/theme.h"

namespace tandrel {
namespace {

const Instant kNow = Instant{} + std::chrono::hours(1);

tk::Buffer mine_of(const Stats& s, int width, int height) {
    tk::Buffer buf = blank(width, height);
    render_mine(buf, buf.area, s, 0, kUnixNow, kNow);
    return buf;
}

TEST(MineTab, PolledAt120x40) {
    EXPECT_TRUE(matches_screen(mine_of(polled_stats(), 120, 40), "mine/polled_120x40.txt"));
}

TEST(MineTab, NothingPolledAt120x40) {
    EXPECT_TRUE(matches_screen(mine_of(empty_stats(), 120, 40), "mine/nothing_polled_120x40.txt"));
}

// Small terminals give rows up so that the workers and three log lines stay:
// the sparkline first, then the network tiles.
TEST(MineTab, PolledAt80x24) {
    EXPECT_TRUE(matches_screen(mine_of(polled_stats(), 80, 24), "mine/polled_80x24.txt"));
}

TEST(MineTab, NothingPolledAt80x24) {
    EXPECT_TRUE(matches_screen(mine_of(empty_stats(), 80, 24), "mine/nothing_polled_80x24.txt"));
}

TEST(MineTab, PolledAt60x20) {
    EXPECT_TRUE(matches_screen(mine_of(polled_stats(), 60, 20), "mine/polled_60x20.txt"));
}

TEST(MineTab, TheBannerTakesAFifthRowBelow132Columns) {
    for (const Stats& s : {polled_stats(), empty_stats()}) {
        const tk::Buffer narrow = mine_of(s, 131, 40);
        EXPECT_TRUE(row_text(narrow, 3).starts_with("│payout        keep 99.1%"));
        EXPECT_TRUE(row_text(narrow, 4).starts_with("╰───"));
        EXPECT_TRUE(row_text(narrow, 6).find("YOUR HASHRATE") != std::string::npos);

        const tk::Buffer wide = mine_of(s, 132, 40);
        EXPECT_TRUE(row_text(wide, 2).find("keep 99.1%") != std::string::npos);
        EXPECT_TRUE(row_text(wide, 3).starts_with("╰───"));
        EXPECT_TRUE(row_text(wide, 5).find("YOUR HASHRATE") != std::string::npos);
        // The rows below move up with it.
        EXPECT_TRUE(row_text(wide, 10).find("◈ MINERS ONLINE") != std::string::npos);
        EXPECT_TRUE(row_text(narrow, 11).find("◈ MINERS ONLINE") != std::string::npos);
        EXPECT_TRUE(row_text(wide, 19).starts_with("╭ WORKERS"));
        EXPECT_TRUE(row_text(narrow, 20).starts_with("╭ WORKERS"));
    }
}

// A pool difficulty below 1 keeps its fraction, and a balance that is not a
// number reads "NaN" as the formatters write it.
TEST(MineTab, AFractionalDifficultyAndABalanceThatIsNotANumber) {
    Stats s = polled_stats();
    s.difficulty = 0.05;
    s.balance_btc = std::nan("");
    const tk::Buffer buf = mine_of(s, 120, 40);
    EXPECT_EQ(row_text(buf, 2),
              "│your address  bc1qownaddress.rig1   balance NaN BTC" + std::string(67, ' ') + "│");
    EXPECT_EQ(cells_text(buf, 8, 80, 40), "│        diff 0.05 · best 5.60M        │");
}

// A share difficulty far below 1, and a best share just above it, keep their
// digits on the DIFFICULTY tile instead of reading "0.00".
TEST(MineTab, ASmallDifficultyOnTheTileIsNotZero) {
    Stats s = polled_stats();
    s.difficulty = 0.001;
    s.best_share_diff = 0.0034;
    const tk::Buffer buf = mine_of(s, 120, 40);
    EXPECT_EQ(cells_text(buf, 8, 80, 40), "│       diff 0.001 · best 0.0034       │");
}

// Below the heights that fit every row, rows are given up in order so that
// the workers (four at the most) and three log lines stay in sight.
TEST(MineTab, RowsGivenUpOnShortScreens) {
    Stats seven = polled_stats();
    seven.worker_names.assign(7, "GPU");
    seven.worker_ghs.assign(7, 1.0);
    Stats four = seven;
    four.worker_names.resize(4);
    four.worker_ghs.resize(4);
    struct Case {
        const char* what;
        Stats s;
        int width, height;
        MineRows want;
        int log;
    };
    const Case cases[] = {
        {"all fit", polled_stats(), 120, 40, {5, 5, 5, 5, 4, 4}, 12},
        {"all fit over one log line", polled_stats(), 120, 31, {5, 5, 5, 5, 4, 4}, 3},
        {"one row short: the sparkline goes", polled_stats(), 120, 30, {5, 5, 5, 5, 4, 0}, 6},
        {"100x30 terminal: a panel row goes", polled_stats(), 100, 28, {5, 5, 5, 4, 4, 0}, 5},
        {"80x24 terminal: the network tiles go", polled_stats(), 80, 22, {5, 5, 0, 3, 4, 0}, 5},
        {"the panel takes rows back", polled_stats(), 80, 24, {5, 5, 0, 5, 4, 0}, 5},
        {"four workers keep their rows", four, 80, 22, {5, 5, 0, 0, 6, 0}, 6},
        {"seven workers keep four rows", seven, 80, 22, {5, 5, 0, 0, 6, 0}, 6},
        {"seven workers, room for the tiles", seven, 100, 30, {5, 5, 5, 3, 7, 0}, 5},
        {"the groups table keeps a group", rig_stats(3), 100, 25, {5, 5, 0, 5, 4, 0}, 6},
        {"or goes", rig_stats(3), 80, 22, {5, 5, 0, 0, 4, 0}, 8},
        // The rows below the area's bottom are cut off.
        {"too small for the log", polled_stats(), 80, 12, {5, 5, 0, 0, 4, 0}, -2},
    };
    for (const Case& c : cases) {
        const MineRows got = mine_rows(c.s, tk::Rect{0, 0, c.width, c.height});
        EXPECT_EQ(got, c.want) << c.what;
        EXPECT_EQ(c.height - got.header - got.tiles - got.net_tiles - got.panel - got.workers -
                      got.sparkline,
                  c.log)
            << c.what;
    }
}

TEST(MineTab, HeadlineTileColours) {
    const tk::Buffer buf = mine_of(polled_stats(), 120, 40);
    EXPECT_EQ(cell_of(buf, 6, "YOUR HASHRATE")->fg, palette::kMuted);
    const tk::Cell* rate = cell_of(buf, 7, "19.8");
    EXPECT_EQ(rate->fg, palette::kAccent);
    EXPECT_TRUE(rate->bold);
    EXPECT_EQ(cell_of(buf, 7, " GH/s")->fg, palette::kMuted);
    EXPECT_EQ(cell_of(buf, 7, "bits 32")->fg, palette::kYellow);
    EXPECT_EQ(cell_of(buf, 8, "42 shares")->fg, palette::kMuted);
}

Stats with_panel(PoolMode mode) {
    Stats s = polled_stats();
    s.mode = mode;
    return s;
}

TEST(MineTab, PoolPanelHeight) {
    Stats pellix20 = with_panel(PoolMode::Pellix);
    pellix20.pellix = PellixInfo{};
    // Three top lines of a row each at 118 columns, the column header, 20 members, the borders.
    pellix20.pellix->members.resize(20);

    Stats pellix_rot = with_panel(PoolMode::Pellix);
    pellix_rot.pool = "pellix.example:5574";  // a syndicate port: the template is the rotation's
    pellix_rot.pellix = PellixInfo{};
    pellix_rot.pellix->members.resize(2);
    pellix_rot.rotaven = RotavenInfo{};
    pellix_rot.rotaven->current = "abc";
    pellix_rot.rotaven->recent = {"ab", "ab", "ab", "ab", "ab", "ab", "ab", "ab"};

    Stats orvants10 = with_panel(PoolMode::Orvants);
    orvants10.orvants = OrvantsInfo{};
    orvants10.orvants->miners.resize(10);

    Stats rotaven = with_panel(PoolMode::Rotaven);
    rotaven.rotaven = RotavenInfo{};
    rotaven.rotaven->suppliers = {"alpha", "beta"};
    rotaven.rotaven->recent.assign(12, "x");

    Stats overview3 = polled_stats();
    overview3.groups.resize(3);
    overview3.overview = true;

    struct Case {
        const char* what;
        Stats s;
        int width, height, rows;
    };
    const Case cases[] = {
        {"QUIVEL wants 5", polled_stats(), 120, 100, 5},
        {"CUSTOM wants 4, raised to 5", with_panel(PoolMode::Custom), 120, 100, 5},
        {"PELLIX before its data", with_panel(PoolMode::Pellix), 120, 100, 5},
        {"PELLIX, 20 members, all it wants", pellix20, 120, 100, 3 + 1 + 20 + 2},
        {"PELLIX, what is left over", pellix20, 120, 40, 11},
        // Header 5 + WORKERS 4 + 25: one row more than that is the first to go to the panel.
        {"PELLIX, nothing left over", pellix20, 120, 34, 5},
        {"PELLIX, one row left over", pellix20, 120, 35, 6},
        {"PELLIX, tiny screen", pellix20, 120, 10, 5},
        // Each top line takes two rows at 58 columns.
        {"PELLIX with the rotation line, width 60", pellix_rot, 60, 100, 3 * 2 + 1 + 2 + 2},
        {"ORVANTS, 10 miners, width 60", orvants10, 60, 100, 19},
        {"ORVANTS at width 10: the top lines as they wrap in 8 columns", orvants10, 10, 100,
         39 + 1 + 10 + 2},
        {"ROTAVEN, 2 suppliers, last 10 of 12 recent", rotaven, 120, 100, 6},
        // The borders, the column header and the groups' rows.
        {"overview, two rows a group below 152", overview3, 151, 100, 2 + 1 + 3 * 2},
        {"overview, a row a group from 152", overview3, 152, 100, 2 + 1 + 3},
        // No network tiles to keep: 30 − (4 + 4 + 15) leaves room for the 6 rows it wants.
        {"overview keeps the network tiles' rows", overview3, 152, 30, 6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mine_panel_height(c.s, tk::Rect{0, 0, c.width, c.height}), c.rows) << c.what;
    }
}

TEST(MineTab, WorkersCardRows) {
    Stats s = polled_stats();
    s.worker_ghs.assign(8, 1.5);
    s.worker_names.assign(8, "GPU");
    s.worker_names[7] = "eighth";
    EXPECT_EQ(mine_panel_height(s, tk::Rect{0, 0, 120, 60}), 5);
    const tk::Buffer buf = mine_of(s, 120, 50);
    // Header 5, tiles 5, network tiles 5, panel 5: the card starts at row 20, 9 rows high.
    EXPECT_TRUE(row_text(buf, 20).starts_with("╭ WORKERS"));
    const std::string seventh = "   6  GPU" + std::string(25, ' ') + "   1.50 GH/s";
    EXPECT_EQ(row_text(buf, 27), "│" + seventh + std::string(118 - seventh.size(), ' ') + "│");
    EXPECT_TRUE(row_text(buf, 28).starts_with("╰───"));
    EXPECT_EQ(screen(buf).find("eighth"), std::string::npos);
}

TEST(MineTab, WorkerLines) {
    Stats s = polled_stats();
    s.worker_ghs = {12.5, 0, 3.125, 1234.5};
    s.worker_names = {"RTX 4090", "RTX 3080", "Arc A770"};
    s.worker_offline = {false, true};  // shorter than the workers: the rest are online
    tk::Buffer buf = blank(60, 7);
    render_workers_card(buf, buf.area, s);
    EXPECT_TRUE(matches_screen(buf, "mine/worker_lines_60x7.txt"));
    EXPECT_EQ(cell_of(buf, 1, "RTX 4090")->fg, palette::kNearWhite);
    EXPECT_EQ(cell_of(buf, 2, "RTX 3080")->fg, palette::kMuted);
    EXPECT_EQ(cell_of(buf, 2, "○ offline")->fg, palette::kRed);
    EXPECT_EQ(cell_of(buf, 1, "12.50")->fg, palette::kAccent);
    EXPECT_TRUE(cell_of(buf, 1, "12.50")->bold);
    EXPECT_EQ(cell_of(buf, 1, " GH/s")->fg, palette::kMuted);
    EXPECT_EQ(cell_of(buf, 1, "   0")->fg, palette::kMuted);
}

TEST(MineTab, WorkersCardWhileWarmingUp) {
    Stats s = empty_stats();
    s.worker_names = {"RTX 4090"};  // named at start-up, no rate reported yet
    tk::Buffer buf = blank(30, 3);
    render_workers_card(buf, buf.area, s);
    EXPECT_TRUE(matches_screen(buf, "mine/workers_warming_up_30x3.txt"));
    EXPECT_EQ(cell_of(buf, 1, "warming")->fg, palette::kMuted);
}

SessionView group(const char* name, const char* pool, std::vector<std::size_t> workers,
                  std::vector<double> weights, PoolMode mode = PoolMode::Quivel) {
    SessionView g;
    g.name = name;
    g.pool = pool;
    g.workers = std::move(workers);
    g.weights = std::move(weights);
    g.mode = mode;
    g.connected = true;
    return g;
}

// The text after the worker's rate on its line, trailing blanks dropped.
std::string suffix_of(const tk::Buffer& buf, int worker) {
    const std::string row = row_text(buf, 21 + worker);
    const std::string after = row.substr(row.find(" GH/s") + 5);
    std::string text = after.substr(0, after.rfind("│"));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

TEST(MineTab, GroupSuffixesOfSplitWorkers) {
    Stats s = polled_stats();
    s.groups = {group("main", "a.example:1", {0, 1}, {100, 60}),
                group("side", "b.example:2", {1}, {40}, PoolMode::Custom)};
    s.view_group = 0;
    tk::Buffer buf = mine_of(s, 120, 40);
    EXPECT_EQ(suffix_of(buf, 0), "   🎰 main");
    EXPECT_EQ(suffix_of(buf, 1), "   🎰 main 60% + ⛏ side 40%");
    // The viewed group's pool is lit in its mode's colour, the others muted.
    EXPECT_EQ(cell_of(buf, 22, "🎰 main")->fg, mode_color(PoolMode::Quivel));
    EXPECT_EQ(cell_of(buf, 22, "⛏ side")->fg, palette::kMuted);
    EXPECT_EQ(cell_of(buf, 22, " 60%")->fg, palette::kMuted);

    s.groups[0].connected = false;
    s.groups[0].error = "refused";
    s.groups[1].connected = false;
    buf = mine_of(s, 120, 40);
    EXPECT_EQ(suffix_of(buf, 1), "   🎰 main 60% ○ refused + ⛏ side 40% ○ offline");
    EXPECT_EQ(cell_of(buf, 22, " ○ refused")->fg, palette::kAmber);

    s.groups[0].wrong_algo = true;
    buf = mine_of(s, 120, 40);
    EXPECT_EQ(suffix_of(buf, 0), "   🎰 main ⛔");
    EXPECT_EQ(cell_of(buf, 21, " ⛔")->fg, palette::kRed);
}

TEST(MineTab, WeightsShorterThanWorkersCountAsWhole) {
    Stats s = polled_stats();
    s.groups = {group("main", "a.example:1", {0, 1}, {}), group("side", "b.example:2", {}, {})};
    EXPECT_EQ(suffix_of(mine_of(s, 120, 40), 1), "   🎰 main");
}

TEST(MineTab, OneGroupDrawsNoSuffix) {
    Stats s = polled_stats();
    s.groups = {group("main", "a.example:1", {0, 1}, {100, 60})};
    EXPECT_EQ(suffix_of(mine_of(s, 120, 40), 1), "");
}

TEST(MineTab, AStaleViewedGroupIsClampedAndLightsNothing) {
    Stats s = polled_stats();
    s.groups = {group("main", "a.example:1", {0}, {}), group("side", "b.example:2", {1}, {})};
    s.view_group = 9;  // the plan shrank after the group was chosen
    const tk::Buffer buf = mine_of(s, 120, 40);
    EXPECT_TRUE(row_text(buf, 0).find("group 2/2 · side") != std::string::npos);
    EXPECT_EQ(cell_of(buf, 21, "🎰 main")->fg, palette::kMuted);
    EXPECT_EQ(cell_of(buf, 22, "🎰 side")->fg, palette::kMuted);
}

TEST(MineTab, OverviewLightsEveryGroupAndDropsTheNetworkTiles) {
    Stats s = polled_stats();
    s.groups = {group("main", "a.example:1", {0}, {}), group("side", "b.example:2", {1}, {})};
    s.overview = true;
    s.view_group = 9;
    const tk::Buffer buf = mine_of(s, 120, 40);
    EXPECT_EQ(screen(buf).find("MINERS ONLINE"), std::string::npos);
    // Banner 5, tiles 5, groups table 2 + 1 + 2 × 2 = 7: WORKERS from row 17.
    EXPECT_TRUE(row_text(buf, 17).starts_with("╭ WORKERS"));
    EXPECT_EQ(cell_of(buf, 18, "🎰 main")->fg, mode_color(PoolMode::Quivel));
    EXPECT_EQ(cell_of(buf, 19, "🎰 side")->fg, mode_color(PoolMode::Quivel));
}

bool shows(const tk::Buffer& buf, const std::string& text) {
    return screen(buf).find(text) != std::string::npos;
}

// What "g" leaves in the records is what the next frame draws: the viewed
// group's banner, tiles and panel, then the overview's groups table again.
TEST(MineTab, TheGroupKeyMovesTheScreenThroughTheGroups) {
    for (const std::size_t n : {std::size_t{2}, std::size_t{3}}) {
        Stats s = rig_stats(n);
        App app;
        app.scroll = 4;
        const tk::Buffer overview = mine_of(s, 120, 40);
        EXPECT_TRUE(shows(overview, "⚙ GROUPS · " + std::to_string(n) + " pools")) << n;
        EXPECT_FALSE(shows(overview, "◈ MINERS ONLINE")) << n;

        const char* titles[] = {"group 1/{} · main", "group 2/{} · syndicate",
                                "group 3/{} · window"};
        const char* panels[] = {"🎰 QUIVEL · solo lottery", "🌌 PELLIX · who is in the coinbase",
                                "⋈ ORVANTS · the VARUD window"};
        for (std::size_t i = 0; i < n; ++i) {
            cycle_group(s, app);
            EXPECT_EQ(app.scroll, 0u);
            const tk::Buffer buf = mine_of(s, 120, 40);
            EXPECT_TRUE(shows(buf, fmt::format(fmt::runtime(titles[i]), n))) << n << " " << i;
            EXPECT_TRUE(shows(buf, panels[i])) << n << " " << i << screen(buf);
            EXPECT_FALSE(shows(buf, "⚙ GROUPS")) << n << " " << i;
        }
        cycle_group(s, app);
        EXPECT_EQ(screen(mine_of(s, 120, 40)), screen(overview)) << n;
    }
}

TEST(MineTab, AStaleViewedGroupNeverIndexesPastTheGroups) {
    for (const std::size_t n : {std::size_t{2}, std::size_t{3}}) {
        Stats s = rig_stats(n);
        s.view_group = 9;  // the plan shrank after the group was chosen
        EXPECT_TRUE(shows(mine_of(s, 120, 40), "⚙ GROUPS")) << n;
        s.overview = false;
        EXPECT_TRUE(shows(mine_of(s, 120, 40), fmt::format("group {}/{}", n, n))) << n;
        // From a stale group "g" goes back to the overview.
        App app;
        cycle_group(s, app);
        EXPECT_TRUE(s.overview) << n;
        EXPECT_TRUE(shows(mine_of(s, 120, 40), "⚙ GROUPS")) << n;
    }
}

TEST(MineTab, LogLineColours) {
    const struct {
        const char* line;
        tk::Color color;
    } cases[] = {
        {"BLOCK FOUND with donation", palette::kAccent},
        {"donation session up", palette::kAmber},
        {"share rejected", palette::kAmber},
        {"stale job", palette::kAmber},
        {"switching to side", palette::kAmber},
        {"Rejected by pool", palette::kMuted},
        {"connected", palette::kMuted},
    };
    for (const auto& c : cases) {
        Stats s = polled_stats();
        s.log_ring = {c.line};
        const tk::Buffer buf = mine_of(s, 120, 40);
        EXPECT_EQ(row_text(buf, 29).substr(0, 3 + 2 + std::string(c.line).size()),
                  std::string("│  ") + c.line)
            << c.line;
        EXPECT_EQ(cell_of(buf, 29, c.line)->fg, c.color) << c.line;
    }
}

TEST(MineTab, LogShowsItsNewestLinesOldestFirst) {
    Stats s = polled_stats();
    s.log_ring.clear();
    for (int i = 0; i < 30; ++i) s.log_ring.push_back("line " + std::to_string(i));
    const tk::Buffer buf = mine_of(s, 120, 40);
    // 40 rows leave the log 12: ten lines inside its borders.
    EXPECT_TRUE(row_text(buf, 29).starts_with("│  line 20 "));
    EXPECT_TRUE(row_text(buf, 38).starts_with("│  line 29 "));
    EXPECT_TRUE(row_text(buf, 39).starts_with("╰───"));
}

TEST(MineTab, SparklineShowsOnlyTheNewestSamples) {
    Stats s = polled_stats();
    // One huge old sample past the row's 18 columns must not flatten the rest.
    s.hashrate_history = {1'000'000};
    for (int i = 0; i < 18; ++i) s.hashrate_history.push_back(500);
    const tk::Buffer buf = mine_of(s, 20, 40);
    // The first row inside the sparkline's card.
    const MineRows r = mine_rows(s, buf.area);
    const int y = r.header + r.tiles + r.net_tiles + r.panel + r.workers + 1;
    EXPECT_EQ(
        row_text(buf, y), "│" + std::string() + [] {
            std::string bars;
            for (int i = 0; i < 18; ++i) bars += "█";
            return bars;
        }() + "│");
    EXPECT_EQ(cell_of(buf, y, "█")->fg, palette::kAccent);
}

TEST(MineTab, SmallAreasDrawOnlyInsideThemselves) {
    const tk::Rect areas[] = {
        {0, 0, 0, 0}, {0, 0, 1, 1}, {0, 0, 7, 3}, {0, 0, 25, 9}, {0, 0, 3, 40}};
    for (const Stats& s : {polled_stats(), empty_stats()}) {
        for (const tk::Rect area : areas) {
            tk::Buffer buf = blank(30, 45);
            render_mine(buf, area, s, 0, kUnixNow, kNow);
            ASSERT_TRUE(blank_outside(buf, area));
        }
    }
}

}  // namespace
}  // namespace tandrel
