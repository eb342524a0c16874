// The rig overview's groups table: one or two rows a group by width, the
// link states, the workers and difficulty columns and each mode's "PAYS YOU".
#include "ui/panel_groups.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "mine_fixture.h"
#include "screen_file.h"
#include "ui/theme.h"

namespace tandrel {
namespace {

// Draws the groups table into blank buffers from the fixture's rig records and checks its text,
// colours and layout. From 152 columns a group takes one row, so the column tests draw at 160 and
// read group i at row 2 + i. Below that width a second row carries the payout text, which pays_of
// cuts out for the two PAYS YOU tests. Tests that vary a field change a newly built rig for each
// case before drawing, so no case sees another's changes.
tk::Buffer table_of(const Stats& s, int width, int height) {
    tk::Buffer buf = blank(width, height);
    render_groups_table(buf, buf.area, s);
    return buf;
}

// The PAYS YOU text of group `i` (from 0), read from its "↳" row below 152 columns.
std::string pays_of(const Stats& s, std::size_t i) {
    // 151 is the widest table that still has the second row. Two rows a group plus four for the
    // rest make 8 rows for two groups.
    const tk::Buffer buf = table_of(s, 151, static_cast<int>(s.groups.size()) * 2 + 4);
    // Group i has its main row at 2 + 2i and its payout row right below: row 3 for the first
    // group, row 5 for the second.
    std::string row = row_text(buf, 3 + 2 * static_cast<int>(i));
    // The last border character is the table's right edge; cutting there leaves the padding in
    // front of it, which the loop then strips.
    row = row.substr(0, row.rfind("│"));
    while (!row.empty() && row.back() == ' ') row.pop_back();
    // The prefix holds multi-byte characters, but the check and the cut both count bytes, so they
    // agree.
    const std::string arrow = "│       ↳ ";
    EXPECT_TRUE(row.starts_with(arrow)) << row;
    return row.substr(arrow.size());
}

TEST(GroupsTable, TwoRowsAGroupBelow152Columns) {
    // Three groups fill rows 2 to 7 in pairs, so the colour checks below find the syndicate's
    // payout on row 5 and the offline group on rows 6 and 7.
    const tk::Buffer buf = table_of(rig_stats(3), 151, 10);
    EXPECT_TRUE(matches_screen(buf, "groups/three_groups_151x10.txt"));
    EXPECT_EQ(cell_of(buf, 0, "⚙ GROUPS")->fg, palette::kNearWhite);
    EXPECT_EQ(cell_of(buf, 1, "GROUP")->fg, palette::kDim);
    // cell_of returns the cell where the match starts, so the colour checked here is that of the
    // blank before the number.
    EXPECT_EQ(cell_of(buf, 2, " 1")->fg, palette::kMuted);
    EXPECT_EQ(cell_of(buf, 2, "🎰 main")->fg, mode_color(PoolMode::Quivel));
    EXPECT_TRUE(cell_of(buf, 2, "🎰 main")->bold);
    EXPECT_EQ(cell_of(buf, 2, "● LIVE")->fg, palette::kAccent);
    EXPECT_EQ(cell_of(buf, 2, "17.57")->fg, palette::kAccent);
    EXPECT_TRUE(cell_of(buf, 2, "17.57")->bold);
    // Worker 0 gives this group its full weight of 100 and is listed bare; only worker 1's partial
    // 70 is spelled out.
    EXPECT_EQ(cell_of(buf, 2, "0, 1 (70%)")->fg, palette::kNearWhite);
    EXPECT_EQ(cell_of(buf, 3, "↳")->fg, palette::kMuted);
    EXPECT_EQ(cell_of(buf, 3, "solo")->fg, mode_color(PoolMode::Quivel));
    EXPECT_EQ(cell_of(buf, 5, "your slice")->fg, mode_color(PoolMode::Pellix));
    EXPECT_EQ(cell_of(buf, 6, "○ offline")->fg, palette::kAmber);
    // The third group has an error and no connection, so the warning takes the place of its payout
    // text.
    EXPECT_EQ(cell_of(buf, 7, "⚠ connection")->fg, palette::kAmber);
}

TEST(GroupsTable, OneRowAGroupFrom152Columns) {
    // One column wider than the test above, which pins the switch of layout from both sides.
    EXPECT_TRUE(matches_screen(table_of(rig_stats(2), 152, 6), "groups/two_groups_152x6.txt"));
}

TEST(GroupsTable, LinkColumn) {
    struct Case {
        const char* what;
        bool connected, wrong_algo;
        const char* link;
        tk::Color color;
    };
    // SHA-256 work outranks the connection state: the link is red whether or not the group is
    // connected.
    for (const Case& c :
         {Case{"live", true, false, "● LIVE", palette::kAccent},
          Case{"offline", false, false, "○ offline", palette::kAmber},
          Case{"SHA-256 work while connected", true, true, "⛔ SHA-256", palette::kRed},
          Case{"SHA-256 work, dropped", false, true, "⛔ SHA-256", palette::kRed}}) {
        Stats s = rig_stats(2);
        s.groups[1].connected = c.connected;
        s.groups[1].wrong_algo = c.wrong_algo;
        const tk::Buffer buf = table_of(s, 160, 6);
        // At 160 columns the second group, the one changed above, sits on row 3.
        const tk::Cell* cell = cell_of(buf, 3, c.link);
        // cell_of returns null when the text is not on the row, so this has to stop the test
        // before the colour is read.
        ASSERT_NE(cell, nullptr) << c.what;
        EXPECT_EQ(cell->fg, c.color) << c.what;
        // Live counts connected groups without SHA-256 work.
        const bool live = c.connected && !c.wrong_algo;
        // The first group stays live throughout, so the count is 2 or 1 and never 0.
        EXPECT_TRUE(row_text(buf, 0).starts_with(
            fmt::format("╭ ⚙ GROUPS · 2 pools · {} of 2 live", live ? 2 : 1)))
            << c.what;
    }
}

TEST(GroupsTable, NameWorkersAndDifficultyColumns) {
    struct Case {
        const char* what;
        std::vector<std::size_t> workers;
        std::vector<double> weights;
        double difficulty;
        const char* cells;
    };
    // The blanks belong to the expectation: they end each difficulty at the same column, so a
    // changed column width fails too. Weights are rounded to whole percents, 33.4 to 33%, and a
    // difficulty of zero becomes a dash.
    const Case cases[] = {
        {"weights of 100 are left out", {0, 1}, {100, 50}, 1, "0, 1 (50%)                    1"},
        {"a worker without a weight is not listed",
         {0, 1, 2},
         {100, 33.4},
         0.5,
         "0, 1 (33%)                  0.5"},
        // The same text as the DIFFICULTY tile and DATA.
        {"a difficulty far below 1", {0}, {100}, 0.001, "0                         0.001"},
        {"a fraction above 1", {0}, {100}, 12.3456, "0                          12.3"},
        {"no difficulty yet", {}, {}, 0, "                              —"},
    };
    for (const Case& c : cases) {
        Stats s = rig_stats(2);
        s.groups[0].workers = c.workers;
        s.groups[0].weights = c.weights;
        s.groups[0].difficulty = c.difficulty;
        const std::string row = row_text(table_of(s, 160, 6), 2);
        // Starting at the hashrate's unit ties the match to the workers column, so the digits
        // can't match elsewhere in the row.
        EXPECT_NE(row.find(fmt::format("GH/s   {} ", c.cells)), std::string::npos) << c.what << "\n"
                                                                                   << row;
    }
    // Glyph, blank and name are cut together at 30 characters.
    Stats s = rig_stats(2);
    // The glyph and the blank use up two of the 30 characters, leaving 28 of this name's 36.
    s.groups[0].name = "a-very-long-group-name-of-thirty-two";
    EXPECT_TRUE(
        row_text(table_of(s, 160, 6), 2).starts_with("│ 1 🎰 a-very-long-group-name-of-th ● LIVE"));
}

TEST(GroupsTable, PaysYouByMode) {
    struct Case {
        const char* what;
        void (*change)(Stats&);
        const char* pays;
    };
    // The solo time is difficulty × 2^32 / hashrate: 1e6 × 4294967296 / 17.575e9 is about 244,400
    // s, or 2.8 days. The rig's total of 19.75 GH/s would give 2.5 days, so this also proves that
    // the group's own rate is used.
    const Case cases[] = {
        {"solo", [](Stats&) {}, "solo · ~2.8 d per block · keep 99.1%"},
        {"solo without hashrate", [](Stats& s) { s.groups[0].hashrate_ghs = 0; },
         "solo · ~— per block · keep 99.1%"},
        {"solo from the job's target",
         [](Stats& s) {
             // With no network difficulty the job's compact target steps in. 0x1d00ffff is
             // difficulty 1, about 2^32 hashes, which 4.294967296 GH/s works through in one
             // second.
             s.net_difficulty = 0;
             s.job_nbits = 0x1d00ffff;
             s.groups[0].hashrate_ghs = 4.294967296;
         },
         "solo · ~1 s per block · keep 99.1%"},
        {"solo with neither", [](Stats& s) { s.net_difficulty = 0; },
         "solo · ~— per block · keep 99.1%"},
        {"disconnected with an error",
         [](Stats& s) {
             s.groups[0].connected = false;
             // The error text is what replaces the payout; the next case drops the connection
             // without one and keeps the solo text.
             s.groups[0].error = "timed out";
         },
         "⚠ timed out"},
        {"disconnected without an error", [](Stats& s) { s.groups[0].connected = false; },
         "solo · ~2.8 d per block · keep 99.1%"},
        {"custom", [](Stats& s) { s.groups[0].mode = PoolMode::Custom; }, "operator's rules"},
        {"rotation loading", [](Stats& s) { s.groups[0].mode = PoolMode::Rotaven; },
         "rotation loading…"},
        {"rotation",
         [](Stats& s) {
             s.groups[0].mode = PoolMode::Rotaven;
             s.rotaven = rotation_record();
         },
         "now mining bravo's template · keep 96%"},
        {"window loading",
         [](Stats& s) {
             s.groups[0].mode = PoolMode::Orvants;
             // The rig comes with a window record, so it has to be removed to reach the loading
             // text; the rotation case needs no reset because the rig has no such record.
             s.orvants.reset();
         },
         "VARUD window loading…"},
        {"in the window", [](Stats& s) { s.groups[0].mode = PoolMode::Orvants; },
         "window 25.00% ≈ 0.50000 BTC if a block hits"},
        {"in the window, not payable",
         [](Stats& s) {
             s.groups[0].mode = PoolMode::Orvants;
             // Entry 1 is the user's own, with 25% and 50,000,000 sats, which is the 0.50000 BTC
             // shown. Being unpayable adds a warning but keeps the amount.
             s.orvants->miners[1].payable = false;
         },
         "window 25.00% ≈ 0.50000 BTC if a block hits · ⚠ not payable"},
        {"not in the window",
         [](Stats& s) {
             s.groups[0].mode = PoolMode::Orvants;
             s.address = "bc1qstranger";
         },
         "not in the VARUD window yet"},
    };
    for (const Case& c : cases) {
        Stats s = rig_stats(2);
        c.change(s);
        EXPECT_EQ(pays_of(s, 0), c.pays) << c.what;
    }
}

TEST(GroupsTable, PaysYouOnTheSyndicate) {
    struct Case {
        const char* what;
        void (*change)(Stats&);
        const char* pays;
    };
    // The slice is the user's weight over the eligible weight, 3 / (4 + 3 + 1) = 37.5%. Of a 3.125
    // BTC reward less 2% for supplier and fee that is 1.14844 BTC; the own-node group loses only
    // 0.4% and gets 1.16719.
    const Case cases[] = {
        {"loading", [](Stats& s) { s.pellix.reset(); }, "coinbase draw loading…"},
        {"eligible", [](Stats&) {}, "your slice 37.50% ≈ 1.14844 BTC / block"},
        // The group's own stratum decides the fee, not the viewed one.
        {"own-node group", [](Stats& s) { s.groups[1].name = "my PRIME node"; },
         "your slice 37.50% ≈ 1.16719 BTC / block"},
        {"the only eligible member",
         [](Stats& s) {
             // With the other weights out of the sum the user holds 3 of 3, so the slice is the
             // whole reward after the 2%: 3.0625 BTC.
             for (auto& m : s.pellix->members) m.eligible = m.address == kOwnAddress;
         },
         "your slice 100.00% ≈ 3.06250 BTC / block"},
        {"joining", [](Stats& s) { s.pellix->members[1].eligible = false; },
         "joining the draw · 9.5 of 7 days"},
        {"not listed", [](Stats& s) { s.address = "bc1qstranger"; },
         "not in the coinbase draw yet"},
        {"no address", [](Stats& s) { s.address.clear(); }, "not in the coinbase draw yet"},
        {"no members", [](Stats& s) { s.pellix->members.clear(); }, "not in the coinbase draw yet"},
    };
    for (const Case& c : cases) {
        Stats s = rig_stats(2);
        c.change(s);
        EXPECT_EQ(pays_of(s, 1), c.pays) << c.what;
    }
}

TEST(GroupsTable, TinyAreasStayInside) {
    // The areas go from empty to too small for a frame with content. They start at the buffer's
    // corner because blank_outside compares only against width and height.
    for (const tk::Rect area :
         {tk::Rect{0, 0, 0, 0}, tk::Rect{0, 0, 3, 1}, tk::Rect{0, 0, 12, 2}}) {
        // Larger than each area, so that a stray write lands in a cell that blank_outside can
        // inspect.
        tk::Buffer buf = blank(20, 6);
        render_groups_table(buf, area, rig_stats(3));
        ASSERT_TRUE(blank_outside(buf, area));
    }
}

}  // namespace
}  // namespace tandrel
