// The RIG tab as a user sees it: whole screens at the common terminal sizes
// and on both sides of the width where a grid row fits on one line, from a
// running rig and from one whose grinders have not reported yet; then the
// styles that carry the grid's meaning.
#include "ui/tab_rig.h"

#include <gtest/gtest.h>

#include <chrono>

#include "mine_fixture.h"
#include "screen_file.h"
#include "ui/frame.h"
#include "ui/theme.h"

namespace tandrel {
namespace {

// Four mainnet pools (QUIVEL selected, a PELLIX entry still without its
// gateway, an ORVANTS window pool with a remark, a ROTAVEN pool of the
// user's own) and one on another network, which is no column.
App rig_app() {
    App app;
    app.config.stratums = {
        {"Tandrel · QUIVEL", "q.pool.invalid:23112", "mainnet", false},
        {"PELLIX-PRIME · your gateway · 0.4%", "your-pellix-gateway:port", "mainnet", false},
        {"Tandrel · ORVANTS · Frankfurt (backup)", "f.pool.invalid:23114", "mainnet", true},
        {"my rotaven", "r.example:30000", "mainnet", true},
        {"Tandrel · testnet4", "t.pool.invalid:23111", "testnet4", false},
    };
    app.config.selected = 0;
    app.config.gpu_pools = {{1, "quivel:70+frankfurt:30"}, {2, "my rotaven"}};
    app.rig_row = 1;
    app.rig_col = 2;
    return app;
}

// Three workers (the CPU has no rate yet) and two groups, one of them down.
Stats rig_stats() {
    Stats s;
    s.worker_names = {"RTX 4090", "RTX 3080", "CPU"};
    s.worker_ghs = {12.5, 7.25};
    SessionView quivel;
    quivel.name = "Tandrel · QUIVEL";
    quivel.mode = PoolMode::Quivel;
    quivel.hashrate_ghs = 16.25;
    quivel.shares_accepted = 42;
    quivel.connected = true;
    SessionView window;
    window.name = "Tandrel · ORVANTS · Frankfurt (backup)";
    window.mode = PoolMode::Orvants;
    window.hashrate_ghs = 2.175;
    window.shares_accepted = 3;
    window.error = "connection refused";
    SessionView rotaven;
    rotaven.name = "my rotaven";
    rotaven.mode = PoolMode::Rotaven;
    s.groups = {quivel, window, rotaven};
    return s;
}

tk::Buffer rig_of(const App& app, const Stats& s, int width, int height) {
    tk::Buffer buf = blank(width, height);
    render_rig(buf, buf.area, app, s);
    return buf;
}

TEST(RigTab, RunningAt120x40) {
    EXPECT_TRUE(matches_screen(rig_of(rig_app(), rig_stats(), 120, 40), "rig/running_120x40.txt"));
}

TEST(RigTab, NoWorkersYetAt120x40) {
    EXPECT_TRUE(matches_screen(rig_of(rig_app(), Stats{}, 120, 40), "rig/no_workers_120x40.txt"));
}

TEST(RigTab, RunningAt80x24) {
    EXPECT_TRUE(matches_screen(rig_of(rig_app(), rig_stats(), 80, 24), "rig/running_80x24.txt"));
}

TEST(RigTab, RunningAt60x20) {
    EXPECT_TRUE(matches_screen(rig_of(rig_app(), rig_stats(), 60, 20), "rig/running_60x20.txt"));
}

TEST(RigTab, NoWorkersYetAt60x20) {
    EXPECT_TRUE(matches_screen(rig_of(rig_app(), Stats{}, 60, 20), "rig/no_workers_60x20.txt"));
}

// 44 columns of worker and rate, then 16 per pool, the wide mode glyphs one
// more each and the last pool's trailing blanks dropped: four pools fit a
// row from 109 columns, and a column short of that the headers wrap.
TEST(RigTab, FourPoolsFitFrom109Columns) {
    EXPECT_TRUE(matches_screen(rig_of(rig_app(), rig_stats(), 109, 8), "rig/four_pools_109x8.txt"));
}

TEST(RigTab, FourPoolsWrapAt108Columns) {
    EXPECT_TRUE(matches_screen(rig_of(rig_app(), rig_stats(), 108, 8), "rig/four_pools_108x8.txt"));
}

// What a cell shows besides its text.
struct Look {
    tk::Color fg;
    bool bold = false;
    bool reversed = false;
    bool operator==(const Look&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Look& l) {
    return out << "rgb(" << int(l.fg.r) << "," << int(l.fg.g) << "," << int(l.fg.b) << ")"
               << (l.bold ? " bold" : "") << (l.reversed ? " reversed" : "");
}

Look look_at(const tk::Buffer& buf, int y, const std::string& text) {
    const tk::Cell* cell = cell_of(buf, y, text);
    if (cell == nullptr) return Look{tk::kDefault, true, true};
    return Look{cell->fg, cell->bold, cell->reversed};
}

Look look(tk::Color color, bool bold = false, bool reversed = false) {
    return Look{color, bold, reversed};
}

// Rows of the 120-column screen: 1 and 2 the column headers, 3 to 5 the workers.
TEST(RigTab, StylesSayWhatACellHolds) {
    const tk::Buffer buf = rig_of(rig_app(), rig_stats(), 120, 40);
    const tk::Color orvants = mode_color(PoolMode::Orvants);
    const tk::Color quivel = mode_color(PoolMode::Quivel);
    const struct {
        const char* what;
        int y;
        std::string text;
        Look want;
    } cases[] = {
        {"cursor column's mode", 1, "ORVANTS", look(orvants, true)},
        {"other columns' modes", 1, "QUIVEL", look(palette::kMuted)},
        {"cursor column's label", 2, "Frankfurt", look(orvants)},
        {"other labels", 2, "selected", look(palette::kDim)},
        {"no entry: the selected stratum's share", 3, "100%·", look(palette::kMuted)},
        {"an entry's share", 4, "70%", look(quivel, true)},
        {"under both cursors", 4, "30%", look(orvants, true, true)},
        {"cursor row's worker", 4, "1 RTX 3080", look(palette::kNearWhite, true)},
        {"other workers", 5, "2 CPU", look(palette::kMuted)},
        {"cursor row's mark", 4, "▶", look(palette::kAccent)},
        {"rates", 5, "0.00 GH/s", look(palette::kMuted)},
        {"a group down", 7, "○ connection refused", look(palette::kAmber)},
    };
    for (const auto& c : cases) EXPECT_EQ(look_at(buf, c.y, c.text), c.want) << c.what;

    // The cursor cell is reversed across its whole width, the rest of its row not.
    const tk::Cell* pct = cell_of(buf, 4, "30%");
    ASSERT_NE(pct, nullptr);
    int x = 0;
    while (tk::cell_at(buf, x, 4) != pct) ++x;
    EXPECT_TRUE(tk::cell_at(buf, x - 6, 4)->reversed) << "first blank of the cell";
    EXPECT_FALSE(tk::cell_at(buf, x - 7, 4)->reversed) << "the cell before it";
    EXPECT_FALSE(look_at(buf, 5, "·").reversed) << "another row";
}

TEST(RigTab, SaysWhenAChangeIsBeingApplied) {
    App app = rig_app();
    app.apply_pending = Instant{};
    const tk::Buffer buf = rig_of(app, rig_stats(), 120, 40);
    EXPECT_EQ(row_text(buf, 13), "│  ⟳ applying…" + std::string(105, ' ') + "│");
    EXPECT_EQ(row_text(rig_of(rig_app(), rig_stats(), 120, 40), 13),
              "│  changes save instantly and apply a moment after your last key" +
                  std::string(55, ' ') + "│");
}

TEST(RigTab, AnEntryOfUnknownNamesStillCountsAsAnEntry) {
    App app = rig_app();
    app.config.gpu_pools = {{0, "nowhere:100"}};
    const tk::Buffer buf = rig_of(app, rig_stats(), 120, 40);
    EXPECT_EQ(cells_text(buf, 3, 45, 20), "      100%          ");
    EXPECT_EQ(look_at(buf, 3, "100%"), look(mode_color(PoolMode::Quivel), true));
}

TEST(RigTab, TheSelectedWindowPoolShowsItsShortName) {
    App app = rig_app();
    app.config.selected = 2;
    const tk::Buffer buf = rig_of(app, rig_stats(), 120, 40);
    EXPECT_EQ(row_text(buf, 2), "│" + std::string(60, ' ') +
                                    "PELLIX-PRIME · ·Frankfurt · sele   my rotaven" +
                                    std::string(13, ' ') + "│");
}

TEST(RigTab, StaleCursorsAreDrawnOnTheLastRowAndColumn) {
    App app = rig_app();
    app.rig_row = 9;
    app.rig_col = 9;
    const tk::Buffer buf = rig_of(app, rig_stats(), 120, 40);
    EXPECT_TRUE(row_text(buf, 5).starts_with("│▶ 2 CPU"));
    EXPECT_TRUE(look_at(buf, 5, "100%").reversed);
    EXPECT_EQ(look_at(buf, 1, "ROTAVEN"), look(mode_color(PoolMode::Rotaven), true));
}

TEST(RigTab, ALongWorkerLabelPushesItsRowRight) {
    Stats s = rig_stats();
    s.worker_names.assign(11, "GPU");
    s.worker_names[10] = "NVIDIA GeForce RTX 4090 Ti Super";  // 32 characters, cut to 28
    App app = rig_app();
    app.config.gpu_pools.clear();
    const tk::Buffer buf = rig_of(app, s, 160, 20);
    EXPECT_EQ(
        row_text(buf, 12),
        "│  9 GPU                          0.00 GH/s       100%·             ·               ·"
        "               ·                                                          │");
    EXPECT_EQ(
        row_text(buf, 13),
        "│  10 NVIDIA GeForce RTX 4090 Ti S 0.00 GH/s       100%·             ·               ·"
        "               ·                                                         │");
}

TEST(RigTab, WithTheSelectionPastTheEndThereIsNoNetwork) {
    App app = rig_app();
    app.config.selected = 9;
    const tk::Buffer buf = rig_of(app, rig_stats(), 80, 8);
    EXPECT_EQ(row_text(buf, 0),
              "╭ RIG · who mines where · 3 workers × 0 pools on ? ────────────────────────────╮");
    EXPECT_EQ(row_text(buf, 4),
              "│▶ 1 RTX 3080                     7.25 GH/s                                    │");
}

TEST(RigTab, IsTheBodyOfTab8) {
    App app = rig_app();
    app.tab = Tab::Rig;
    tk::Buffer buf = blank(120, 40);
    ui(buf, app, rig_stats(), Instant{});
    EXPECT_TRUE(
        row_text(buf, 1).starts_with("╭ RIG · who mines where · 3 workers × 4 pools on mainnet"))
        << screen(buf);
}

}  // namespace
}  // namespace tandrel
