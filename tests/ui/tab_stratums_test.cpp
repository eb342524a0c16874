// The STRATUMS list as a user sees it: every entry's two lines, the selected
// and the cursor's marks and colours, the key line, and a long list that
// follows the cursor in a short terminal.
#include "ui/tab_stratums.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mine_fixture.h"
#include "screen_file.h"
#include "ui/theme.h"
#include "ui/tk/scalars.h"

namespace tandrel {
namespace {

// One entry of each kind a user meets: their gateway, an own-node syndicate
// entry (selected), a built-in test-network entry (under the cursor) and a
// custom pool.
App four_entries() {
    App app;
    app.config.stratums = {
        {"ORVANTS · your gateway · 0.4%", "127.0.0.1:23334", "mainnet", true},
        {"PELLIX-PRIME · your gateway · 0.4%", "node.example:23335", "mainnet", true},
        {"Tandrel · testnet4", "pool.example:23111", "testnet4", false},
        {"my pool", "mypool.example:3333", "mainnet", true},
    };
    app.config.selected = 1;
    app.cursor = 2;
    return app;
}

tk::Buffer stratums_of(const App& app, int width, int height) {
    tk::Buffer buf = blank(width, height);
    render_stratums(buf, buf.area, app);
    return buf;
}

TEST(StratumsTab, FourEntriesAt120x40) {
    const tk::Buffer buf = stratums_of(four_entries(), 120, 40);
    EXPECT_TRUE(matches_screen(buf, "stratums/four_entries_120x40.txt"));
}

TEST(StratumsTab, FourEntriesAt80x24) {
    EXPECT_TRUE(
        matches_screen(stratums_of(four_entries(), 80, 24), "stratums/four_entries_80x24.txt"));
}

// A short terminal cuts each line at the card's edge and the list at its
// bottom, and the key line keeps the last three rows.
TEST(StratumsTab, FourEntriesAt60x20) {
    EXPECT_TRUE(
        matches_screen(stratums_of(four_entries(), 60, 20), "stratums/four_entries_60x20.txt"));
}

// Row of the first line of entry `i` when the list starts at entry `first`.
int entry_row(std::size_t i, std::size_t first = 0) {
    return 1 + static_cast<int>(i - first) * 3;
}

TEST(StratumsTab, MarksAndColoursOfTheEntries) {
    const tk::Buffer buf = stratums_of(four_entries(), 120, 40);
    // Selected: green dot, name bold in the mode's colour, LIVE.
    EXPECT_EQ(cell_of(buf, entry_row(1), "●")->fg, palette::kAccent);
    const tk::Cell* selected_name = cell_of(buf, entry_row(1), "PELLIX-PRIME");
    EXPECT_EQ(selected_name->fg, mode_color(PoolMode::Pellix));
    EXPECT_TRUE(selected_name->bold);
    EXPECT_EQ(cell_of(buf, entry_row(1), "● LIVE")->fg, palette::kAccent);
    // Under the cursor: the arrow in the mode's colour, the name near-white.
    EXPECT_EQ(cell_of(buf, entry_row(2), "›")->fg, mode_color(PoolMode::Quivel));
    const tk::Cell* name = cell_of(buf, entry_row(2), "Tandrel");
    EXPECT_EQ(name->fg, palette::kNearWhite);
    EXPECT_FALSE(name->bold);
    EXPECT_EQ(cell_of(buf, entry_row(2), "pool.example")->fg, palette::kMuted);
    EXPECT_EQ(cell_of(buf, entry_row(0), "mainnet")->fg, palette::kAmber);
    EXPECT_EQ(cell_of(buf, entry_row(3), "custom")->fg, palette::kDim);
    // The tagline takes the mode's colour, the payout text is muted.
    EXPECT_EQ(cell_of(buf, entry_row(0) + 1, "your node")->fg, mode_color(PoolMode::Orvants));
    EXPECT_EQ(cell_of(buf, entry_row(0) + 1, "the gateway's")->fg, palette::kMuted);
    // The key line: keys green, words muted.
    EXPECT_EQ(cell_of(buf, 38, "Enter")->fg, palette::kAccent);
    EXPECT_EQ(cell_of(buf, 38, "e edit")->fg, palette::kAccent);
    EXPECT_EQ(cell_of(buf, 38, " edit")->fg, palette::kMuted);
}

// The URL column takes the room the card has: a wide terminal shows every
// URL whole; where one must be cut, its host is, the port stays, and the
// network keeps its column after a blank.
TEST(StratumsTab, LongUrlsKeepTheirPortAndABlankBeforeTheNetwork) {
    struct Case {
        const char* url;
        const char* narrow;
    };
    const Case cases[] = {
        {"pool.tandrel.invalid:2311", "pool.tandrel.invalid:2311 "},
        {"pool.tandrel.invalid:23111", "pool.tandrel.inval…:23111 "},
        {"a-much-longer-pool-host.tandrel.invalid:23111", "a-much-longer-pool…:23111 "},
        {"ünïcödé-pööl-höst.invalid:23111", "ünïcödé-pööl-höst.…:23111 "},
    };
    App app;
    for (const Case& c : cases) app.config.stratums.push_back({"pool", c.url, "testnet4", true});
    // 94 columns leave the URLs no more than their narrowest column, 26.
    const tk::Buffer narrow = stratums_of(app, 94, 20);
    const tk::Buffer wide = stratums_of(app, 200, 20);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The name's column is 38 wide.
        const std::string name = "pool" + std::string(34, ' ');
        const std::string want = name + cases[i].narrow + "testnet4  custom";
        EXPECT_NE(row_text(narrow, entry_row(i)).find(want), std::string::npos)
            << row_text(narrow, entry_row(i));
        // The longest URL and a blank set the column.
        const std::string url = cases[i].url;
        const std::string whole = name + tk::pad_left_aligned(url, 46) + "testnet4  custom";
        EXPECT_NE(row_text(wide, entry_row(i)).find(whole), std::string::npos)
            << row_text(wide, entry_row(i));
    }
}

// Two pools on one host, told apart by the port alone, and a name too long
// for its column, in a narrow terminal (the hosts cut, the ports whole) and
// a wide one (every URL whole).
App same_host_two_ports() {
    App app;
    app.config.stratums = {
        {"a pool name of exactly forty characters!",
         "stratum.a-rather-long-pool-host.example:23334", "mainnet", true},
        {"the same pool on its other port", "stratum.a-rather-long-pool-host.example:23335",
         "mainnet", true},
    };
    app.config.selected = 1;
    return app;
}

TEST(StratumsTab, SameHostTwoPortsAt80x12) {
    EXPECT_TRUE(matches_screen(stratums_of(same_host_two_ports(), 80, 12),
                               "stratums/same_host_two_ports_80x12.txt"));
}

TEST(StratumsTab, SameHostTwoPortsAt200x12) {
    EXPECT_TRUE(matches_screen(stratums_of(same_host_two_ports(), 200, 12),
                               "stratums/same_host_two_ports_200x12.txt"));
}

// A name of 38 characters or more is cut and marked so that a blank stands
// before the URL; a shorter one is padded.
TEST(StratumsTab, LongNamesAreCutBeforeTheUrl) {
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {std::string(37, 'n'), std::string(37, 'n') + " "},
        {std::string(38, 'n'), std::string(36, 'n') + "… "},
        {std::string(40, 'n'), std::string(36, 'n') + "… "},
        {"ö" + std::string(39, 'n'), "ö" + std::string(35, 'n') + "… "},
    };
    for (const auto& c : cases) {
        App app;
        app.config.stratums = {{c.name, "pool.example:3333", "mainnet", true}};
        const std::string row = row_text(stratums_of(app, 120, 10), entry_row(0));
        EXPECT_NE(row.find(c.shown + "pool.example:3333 "), std::string::npos) << row;
    }
}

// Where a URL must be cut, the host gives way and the port stays; without
// room for a port and one character of the host, the end is cut.
TEST(StratumsTab, CutUrl) {
    const struct {
        const char* url;
        std::size_t room;
        const char* want;
    } cases[] = {
        {"pool.example:3333", 17, "pool.example:3333"},  // fits
        {"pool.example:3333", 40, "pool.example:3333"},  // fits
        {"pool.example:3333", 16, "pool.examp…:3333"},   // the host gives way
        {"pool.example:3333", 7, "p…:3333"},             // one character of host
        {"pool.example:3333", 6, "pool.…"},              // no room for the port
        {"pool.example:3333", 1, "…"},                   //
        {"pool.example:3333", 0, ""},                    //
        {"stratum+tcp://pool.example:3333", 20,
         "stratum+tcp://…:3333"},                           // the last ":" is the port's
        {"[2001:db8::1]:3333", 12, "[2001:…:3333"},         // so for IPv6 too
        {"ünïcödé-höst.invalid:3333", 12, "ünïcöd…:3333"},  // counted in scalar values
        {"no-port-at-all.example", 10, "no-port-a…"},       // no port: the end is cut
        {":3333333333", 8, ":333333…"},                     // no host: the end is cut
        {"", 0, ""},                                        //
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cut_url(c.url, c.room), c.want) << c.url << " in " << c.room;
    }
}

// Both lines of text of the cursor's entry, and only they, lie on the
// cursor-row background, across the card's width.
TEST(StratumsTab, CursorRowBackground) {
    const tk::Buffer buf = stratums_of(four_entries(), 120, 40);
    for (int y = 1; y < 13; ++y) {
        const bool cursor_rows = y == entry_row(2) || y == entry_row(2) + 1;
        for (const int x : {1, 60, 118}) {
            EXPECT_EQ(tk::cell_at(buf, x, y)->bg == palette::kCursorRow, cursor_rows)
                << x << "," << y;
        }
    }
    EXPECT_NE(tk::cell_at(buf, 0, entry_row(2))->bg, palette::kCursorRow);  // the border
}

TEST(StratumsTab, SelectedEntryUnderTheCursorKeepsItsDot) {
    App app = four_entries();
    app.cursor = 1;
    const tk::Buffer buf = stratums_of(app, 120, 40);
    EXPECT_EQ(cells_text(buf, entry_row(1), 1, 3), " ● ");
    EXPECT_EQ(tk::cell_at(buf, 2, entry_row(1))->bg, palette::kCursorRow);
    EXPECT_EQ(cells_text(buf, entry_row(2), 1, 3), "   ");
}

// A cursor left past the end by a deletion marks the last entry.
TEST(StratumsTab, StaleCursorMarksTheLastEntry) {
    App app = four_entries();
    app.cursor = 9;
    const tk::Buffer buf = stratums_of(app, 120, 40);
    EXPECT_EQ(cells_text(buf, entry_row(3), 1, 3), " › ");
    EXPECT_EQ(tk::cell_at(buf, 2, entry_row(3))->bg, palette::kCursorRow);
}

TEST(StratumsTab, EmptyListDrawsTheCards) {
    App app;
    app.cursor = 3;
    app.config.selected = 2;
    const tk::Buffer buf = stratums_of(app, 80, 24);
    EXPECT_EQ(row_text(buf, 1),
              "│                                                                              │");
    EXPECT_EQ(row_text(buf, 22),
              "│  ↑↓ move · Enter switch LIVE (no restart) · e edit address (your own gateway)│");
}

struct FirstShownCase {
    std::size_t cursor;
    std::size_t entries;
    int rows;
    std::size_t first;
};

TEST(StratumsTab, FirstShownEntryFollowsTheCursor) {
    const FirstShownCase cases[] = {
        {0, 0, 10, 0},                    // nothing to show
        {3, 4, 12, 0},                    // everything fits
        {3, 4, 11, 0},                    // only the last entry's empty line falls off
        {3, 4, 10, 1},                    // the last entry's text needs the room of the first
        {2, 4, 6, 1},                     // a middle entry needs its empty line too
        {0, 20, 6, 0},                    // at the top nothing moves
        {19, 20, 8, 17},                  // at the end: the last three entries
        {25, 20, 8, 17},                  // a stale cursor counts as the last entry
        {5, 20, 2, 5},                    // too short for a whole entry: start at the cursor
        {5, 20, 0, 5},   {5, 20, -4, 5},  // a negative height is an empty one
    };
    for (const FirstShownCase& c : cases) {
        EXPECT_EQ(stratums_first_shown(c.cursor, c.entries, c.rows), c.first)
            << c.cursor << " " << c.entries << " " << c.rows;
    }
}

App long_list(std::size_t cursor) {
    App app;
    for (int i = 0; i < 12; ++i) {
        app.config.stratums.push_back(
            {fmt::format("pool {}", i), fmt::format("p{}.example:3333", i), "mainnet", true});
    }
    app.cursor = cursor;
    return app;
}

// Twelve entries in a list of 11 rows: the cursor's entry is always in view,
// and back at the top the list starts at the first entry again.
TEST(StratumsTab, LongListScrollsToTheCursor) {
    const tk::Buffer at_end = stratums_of(long_list(11), 60, 16);
    EXPECT_TRUE(matches_screen(at_end, "stratums/long_list_at_the_end_60x16.txt"));
    EXPECT_EQ(tk::cell_at(at_end, 5, 10)->bg, palette::kCursorRow);
    EXPECT_EQ(tk::cell_at(at_end, 5, 11)->bg, palette::kCursorRow);

    const tk::Buffer middle = stratums_of(long_list(6), 60, 16);
    EXPECT_EQ(row_text(middle, 7), "│ › ⛏ pool 6                                p6.example:3333│");
    EXPECT_EQ(row_text(middle, 1), "│   ⛏ pool 4                                p4.example:3333│");

    const tk::Buffer top = stratums_of(long_list(0), 60, 16);
    EXPECT_EQ(row_text(top, 1), "│ ● ⛏ pool 0                                p0.example:3333│");
    EXPECT_EQ(tk::cell_at(top, 5, 1)->bg, palette::kCursorRow);
}

}  // namespace
}  // namespace tandrel
