// The syndicate panel: the loading card, the pool's figures, the user's
// standing, the template source and the members' table with its width
// rules, scrolling at both ends and the statuses by the age of a share.
#include "ui/panel_syndicate.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "mine_fixture.h"
#include "screen_file.h"
#include "ui/theme.h"

namespace tandrel {
namespace {

// Draws the syndicate panel into an in-memory buffer and checks the text, colours and boldness
// found at given rows. Each case takes fresh figures from mode_stats, changes the fields it is
// about, and renders through panel_of or wide_row with the fixed clock kUnixNow, so ages come out
// the same on every run. Row numbers depend on the width: at 400 columns the user's standing is on
// row 2 and the template source on row 3, while at 120 they move to rows 3 and 4. There the column
// header is on row 5 and the members start on row 6 in list order, so members[0] is read from row
// 6 and members[3] from row 9.
const tk::Color kViolet = tk::rgb(185, 107, 255);

// The whole buffer is the panel's area, so row 0 is the top border with the title. The scroll
// counts members, not screen rows.
tk::Buffer panel_of(const Stats& s, int width, int height, std::size_t scroll = 0) {
    tk::Buffer buf = blank(width, height);
    render_pellix_panel(buf, buf.area, s, scroll, kUnixNow);
    return buf;
}

// Row `y` of a panel wide enough that no line wraps or is cut.
std::string wide_row(const Stats& s, int y) {
    // 12 rows hold the borders, the top lines and the column header with room for the fixture's
    // members, so callers can address a line by a fixed row.
    return row_text(panel_of(s, 400, 12), y);
}

TEST(SyndicatePanel, LoadingCardBeforeTheFirstFetch) {
    Stats s = mode_stats(PoolMode::Pellix);
    // With no pool figures the panel must still draw a card under its own title, not read through
    // the empty optional.
    s.pellix.reset();
    const tk::Buffer buf = panel_of(s, 60, 4);
    EXPECT_TRUE(matches_screen(buf, "syndicate/loading_60x4.txt"));
    EXPECT_EQ(cell_of(buf, 0, "🌌 PELLIX")->fg, kViolet);
}

TEST(SyndicatePanel, WholePanel) {
    const tk::Buffer buf = panel_of(mode_stats(PoolMode::Pellix), 120, 14);
    EXPECT_TRUE(matches_screen(buf, "syndicate/whole_120x14.txt"));
    EXPECT_EQ(cell_of(buf, 1, "3 eligible")->fg, kViolet);
    EXPECT_TRUE(cell_of(buf, 1, "3 eligible")->bold);
    EXPECT_EQ(cell_of(buf, 1, "1.23 PH/s")->fg, palette::kNearWhite);
    // The standing line is made of spans with their own styles: the label and the daily estimate
    // are violet, while the tenure that follows is muted. A change that merges spans keeps the
    // text right and fails here.
    EXPECT_EQ(cell_of(buf, 3, "you")->fg, kViolet);
    EXPECT_TRUE(cell_of(buf, 3, "37.50% of")->bold);
    EXPECT_EQ(cell_of(buf, 3, " · ≈ 2.85086")->fg, kViolet);
    EXPECT_EQ(cell_of(buf, 3, " · tenure")->fg, palette::kMuted);
    // Supplier names and the arrows between them are coloured apart, and the current supplier is
    // picked out in bold.
    EXPECT_EQ(cell_of(buf, 4, "alpha ›")->fg, palette::kGreyLilac);
    EXPECT_EQ(cell_of(buf, 4, " › ▶")->fg, palette::kDim);
    EXPECT_TRUE(cell_of(buf, 4, "▶ bravo")->bold);
    EXPECT_EQ(cell_of(buf, 5, "#  MINER")->fg, palette::kDim);
    // Own row violet, other eligible rows near-white, members still joining muted.
    EXPECT_EQ(cell_of(buf, 7, "bc1qownaddress")->fg, kViolet);
    EXPECT_EQ(cell_of(buf, 7, "▰")->fg, kViolet);
    EXPECT_TRUE(cell_of(buf, 7, "37.50%")->bold);
    EXPECT_EQ(cell_of(buf, 6, "bc1qto")->fg, palette::kNearWhite);
    // The share bar follows the state of its row: violet for the user, a darker violet for other
    // eligible members and dim for one still joining.
    EXPECT_EQ(cell_of(buf, 6, "▰")->fg, tk::rgb(120, 80, 170));
    EXPECT_FALSE(cell_of(buf, 6, "50.00%")->bold);
    EXPECT_EQ(cell_of(buf, 9, "bc1qnewcomer")->fg, palette::kMuted);
    EXPECT_EQ(cell_of(buf, 9, "▰")->fg, palette::kDim);
    EXPECT_EQ(cell_of(buf, 6, "● eligible")->fg, palette::kAccent);
    EXPECT_EQ(cell_of(buf, 8, "● offline 2h")->fg, palette::kAmber);
    EXPECT_EQ(cell_of(buf, 9, "⏳ 4.5 d to go")->fg, palette::kAmber);
    EXPECT_EQ(cell_of(buf, 7, "you")->fg, kViolet);
}

TEST(SyndicatePanel, AddressAndPowerColumnsByWidth) {
    const Stats s = mode_stats(PoolMode::Pellix);
    struct Case {
        int inner;
        bool full, power;
    };
    // Inner widths sit on both sides of the two limits: 95 and 96 for the power column, 123 and
    // 124 for the full address. Adding 2 for the borders gives the panel width. Below 124 the
    // address is cut to its first 6 and last 4 characters around an ellipsis.
    for (const Case c : {Case{95, false, false}, Case{96, false, true}, Case{123, false, true},
                         Case{124, true, true}}) {
        const tk::Buffer buf = panel_of(s, c.inner + 2, 16);
        EXPECT_EQ(has(buf, "bc1qtopminer7h3k9w0v5xq2m8r4t6y0u1i3o5p7a9s"), c.full) << c.inner;
        EXPECT_EQ(has(buf, "bc1qto…7a9s"), !c.full) << c.inner;
        EXPECT_EQ(has(buf, "POWER 24h"), c.power) << c.inner;
        EXPECT_EQ(has(buf, "2.5K"), c.power) << c.inner;
        // The miner column is 62 wide with full addresses and 13 with short ones. The 5 letters of
        // "MINER" are taken off, which leaves the padding expected before the next heading.
        const std::string column = c.full ? std::string(62 - 5, ' ') : std::string(13 - 5, ' ');
        EXPECT_TRUE(has(buf, fmt::format("    #  MINER{}   TENURE  ", column))) << c.inner;
    }
}

TEST(SyndicatePanel, NoMembers) {
    Stats s = mode_stats(PoolMode::Pellix);
    s.pellix->members.clear();
    // With an empty list the title counts 0 miners, and the column header is still drawn over a
    // blank row: 120 columns less 2 borders is the 118 spaces expected on row 6.
    const tk::Buffer buf = panel_of(s, 120, 10);
    EXPECT_EQ(title_of(buf), "╭ 🌌 PELLIX · who is in the coinbase · 0 miners · updated 42s ago");
    EXPECT_TRUE(row_text(buf, 3).starts_with(
        "│  you  not in the draw yet — mine here 7 days to enter · the pool lists you once it "
        "sees your shares"));
    EXPECT_TRUE(row_text(buf, 5).starts_with("│     #  MINER"));
    EXPECT_EQ(row_text(buf, 6), fmt::format("│{}│", std::string(118, ' ')));
}

TEST(SyndicatePanel, OwnStanding) {
    // Expected lines are compared as prefixes. Those ending in three blanks also show that the
    // text stops there, since the rest of the row is padding. The lambdas capture nothing, so they
    // convert to the plain function pointer in `change`.
    struct Case {
        const char* what;
        void (*change)(Stats&);
        std::string line;
    };
    // Both payouts are 37.50% of a block: 1.14844 / 0.375 is about 3.0625 BTC, and on the user's
    // own node 1.16719 / 0.375 is about 3.1125, so the pool name alone changes the fee taken off.
    // In the joining line the bar has ten cells: 3.5 of 7 days fills 5, and 9.5 of 7 fills all ten
    // without running over, though the text keeps the real figure.
    const Case cases[] = {
        {"eligible", [](Stats&) {},
         "│  you  37.50% of every block ≈ 1.14844 BTC · ≈ 2.85086 BTC / day expected · tenure "
         "9.5 d · power 800   "},
        {"own node: only its own fee", [](Stats& s) { s.pool_name = "PELLIX PRIME"; },
         "│  you  37.50% of every block ≈ 1.16719 BTC · ≈ 2.89741 BTC / day expected"},
        {"no eligible weight at all",
         [](Stats& s) {
             // Zeroing every weight makes the total zero as well. The share must then read 0.00%
             // and the daily figure a dash, with no result of a division by zero on screen.
             for (auto& m : s.pellix->members) m.weight = 0;
         },
         "│  you  0.00% of every block ≈ 0.00000 BTC · ≈ — / day expected"},
        {"still joining", [](Stats& s) { s.pellix->members[1].eligible = false; },
         "│  you  joining the draw · 9.5 of 7 days  ▰▰▰▰▰▰▰▰▰▰  keep mining, stay connected   "},
        {"joining, 3.5 of 7 days",
         [](Stats& s) {
             s.pellix->members[1].eligible = false;
             s.pellix->members[1].days = 3.5;
         },
         "│  you  joining the draw · 3.5 of 7 days  ▰▰▰▰▰▱▱▱▱▱  keep mining, stay connected   "},
        {"not listed", [](Stats& s) { s.address = "bc1qstranger"; },
         "│  you  not in the draw yet — mine here 7 days to enter · the pool lists you once it "
         "sees your shares   "},
        {"no address", [](Stats& s) { s.address.clear(); },
         "│  you  not in the draw yet — mine here 7 days to enter"},
    };
    for (const Case& c : cases) {
        Stats s = mode_stats(PoolMode::Pellix);
        c.change(s);
        EXPECT_TRUE(wide_row(s, 2).starts_with(c.line)) << c.what << "\n" << wide_row(s, 2);
    }
    Stats joining = mode_stats(PoolMode::Pellix);
    // members[1] is the user's own entry in the fixture, so clearing its flag moves the user from
    // the violet standing to the amber joining line.
    joining.pellix->members[1].eligible = false;
    const tk::Buffer buf = panel_of(joining, 400, 12);
    EXPECT_EQ(cell_of(buf, 2, "you")->fg, palette::kAmber);
    EXPECT_EQ(cell_of(buf, 2, "joining")->fg, palette::kAmber);
    // An empty address marks no row as the user's, even a member listed without one.
    Stats nobody = mode_stats(PoolMode::Pellix);
    // Both addresses are now empty and would compare equal, so the panel has to rule out an empty
    // user address before matching rows. Otherwise members[3] would carry the user's marker.
    nobody.address.clear();
    nobody.pellix->members[3].address.clear();
    EXPECT_FALSE(has(panel_of(nobody, 400, 12), "▶  "));
}

TEST(SyndicatePanel, TemplateSource) {
    struct Case {
        const char* what;
        void (*change)(Stats&);
        const char* line;
    };
    // The fixture's history ends with the current supplier, which is then marked in place. If the
    // newest entry is another one, the current supplier is added after it: pushing "charlie" gives
    // "charlie › ▶ bravo". Of eight entries only the last six are shown, r3 to r7 and bravo. The
    // own node is recognised in lower case here and in capitals in OwnStanding, and its line wins
    // even though the rotation is still loaded.
    const Case cases[] = {
        {"newest entry is the current supplier", [](Stats&) {},
         "│  🎠 template  bravo   alpha › charlie › alpha › ▶ bravo   · 3 suppliers on the wheel"},
        {"newest entry is another supplier",
         [](Stats& s) { s.rotaven->recent.push_back("charlie"); },
         "│  🎠 template  bravo   alpha › charlie › alpha › bravo › charlie › ▶ bravo   · 3 "
         "suppliers"},
        {"the last six of a long history",
         [](Stats& s) { s.rotaven->recent = {"r1", "r2", "r3", "r4", "r5", "r6", "r7", "bravo"}; },
         "│  🎠 template  bravo   r3 › r4 › r5 › r6 › r7 › ▶ bravo   · 3 suppliers"},
        {"only the current supplier in the history",
         [](Stats& s) { s.rotaven->recent = {"bravo"}; },
         "│  🎠 template  bravo   ▶ bravo   · 3 suppliers on the wheel"},
        {"no rotation yet", [](Stats& s) { s.rotaven.reset(); },
         "│  🎠 template  loading the supplier rotation…   "},
        {"no current supplier", [](Stats& s) { s.rotaven->current.clear(); },
         "│  🎠 template  loading the supplier rotation…   "},
        {"own node", [](Stats& s) { s.pool_name = "pellix prime"; },
         "│  🎠 template  your own node  — the gateway builds the block from your mempool (DATUM)"},
    };
    for (const Case& c : cases) {
        Stats s = mode_stats(PoolMode::Pellix);
        c.change(s);
        EXPECT_TRUE(wide_row(s, 3).starts_with(c.line)) << c.what << "\n" << wide_row(s, 3);
    }
}

TEST(SyndicatePanel, StatusByTheAgeOfTheLastShare) {
    struct Case {
        std::uint64_t age;
        const char* status;
        tk::Color color;
    };
    // Limits are inclusive: 3600 s is still eligible and 72'000 s still offline. Offline hours
    // drop the fraction, so 3601 s reads 1h, while the hours left until 86'400 s are rounded up:
    // 72'001 s leaves 14'399 s and reads 4h, 86'399 s leaves one second and reads 1h. Past the end
    // the count stays at 0h.
    const Case cases[] = {
        {0, "● eligible", palette::kAccent},      {3600, "● eligible", palette::kAccent},
        {3601, "● offline 1h", palette::kAmber},  {72'000, "● offline 20h", palette::kAmber},
        {72'001, "⚠ drops in 4h", palette::kRed}, {86'399, "⚠ drops in 1h", palette::kRed},
        {86'400, "⚠ drops in 0h", palette::kRed}, {500'000, "⚠ drops in 0h", palette::kRed},
    };
    for (const Case& c : cases) {
        Stats s = mode_stats(PoolMode::Pellix);
        s.pellix->members[0].last_seen = kUnixNowU - c.age;
        const tk::Buffer buf = panel_of(s, 120, 14);
        const tk::Cell* cell = cell_of(buf, 6, c.status);
        // cell_of gives null when the text is not on the row, so the test has to stop here before
        // reading the colour.
        ASSERT_NE(cell, nullptr) << c.age << "\n" << row_text(buf, 6);
        EXPECT_EQ(cell->fg, c.color) << c.age;
    }
    // A share stamped after the clock is fresh.
    Stats s = mode_stats(PoolMode::Pellix);
    // An unsigned age taken by plain subtraction would wrap here and put the member in the red
    // state, so a future stamp has to count as age zero.
    s.pellix->members[0].last_seen = kUnixNowU + 999;
    EXPECT_NE(cell_of(panel_of(s, 120, 14), 6, "● eligible"), nullptr);
}

TEST(SyndicatePanel, StatusOfMembersNotYetEligible) {
    struct Case {
        double days, power;
        const char* status;
    };
    // Days are judged before power: at 6.5 days a power of 10 still reads as the 0.5 days missing
    // from 7. Only once 7 days are reached does the power decide between "below min power" at 10
    // and "pending" at 50.
    for (const Case c : {Case{2.5, 100, "⏳ 4.5 d to go"}, Case{7, 10, "⚠ below min power"},
                         Case{7, 50, "⏳ pending"}, Case{6.5, 10, "⏳ 0.5 d to go"}}) {
        Stats s = mode_stats(PoolMode::Pellix);
        s.pellix->members[3].days = c.days;
        s.pellix->members[3].power = c.power;
        const std::string row = row_text(panel_of(s, 120, 14), 9);
        EXPECT_NE(row.find(c.status), std::string::npos) << c.status << "\n" << row;
    }
}

TEST(SyndicatePanel, ZeroEligibleWeightReadsZero) {
    Stats s = mode_stats(PoolMode::Pellix);
    // The members stay eligible while the sum of weights is zero, so each share would be 0 / 0;
    // the bar must come out empty and the figure 0.00%.
    for (auto& m : s.pellix->members) m.weight = 0;
    const tk::Buffer buf = panel_of(s, 120, 14);
    EXPECT_NE(row_text(buf, 6).find("▱▱▱▱▱▱▱▱▱▱   0.00%"), std::string::npos);
    EXPECT_NE(row_text(buf, 7).find("▱▱▱▱▱▱▱▱▱▱   0.00%"), std::string::npos);
}

// A syndicate of `n` eligible members m1..mN of equal weight.
Stats syndicate_of(std::size_t n) {
    // Each address carries the member's position, so a row reading "8  m8" proves that number and
    // member scrolled together. The stamp equals the clock, which keeps every status fresh.
    Stats s = mode_stats(PoolMode::Pellix);
    s.pellix->members.clear();
    for (std::size_t i = 1; i <= n; ++i) {
        s.pellix->members.push_back({.address = fmt::format("m{}", i),
                                     .days = 10,
                                     .weight = 1,
                                     .last_seen = kUnixNowU,
                                     .eligible = true});
    }
    return s;
}

TEST(SyndicatePanel, MemberTableScrolling) {
    // At 120 columns the header lines take 4 rows; with the column header, a
    // card of 17 rows has room for 10 members.
    struct Case {
        const char* what;
        std::size_t n, scroll;
        int first, last;
        const char* note;
    };
    // With 10 rows of capacity and 30 members the largest first index is 20. Scroll 7 starts at
    // member 8, while 21 and the largest size_t both end on the page 21–30. With 10 members
    // nothing can scroll, so 4 is ignored and the note is empty.
    const Case cases[] = {
        {"scroll 0", 30, 0, 1, 10, " · ↑↓ 1–10 of 30"},
        {"in the middle", 30, 7, 8, 17, " · ↑↓ 8–17 of 30"},
        {"exactly the last full page", 30, 20, 21, 30, " · ↑↓ 21–30 of 30"},
        {"one past it", 30, 21, 21, 30, " · ↑↓ 21–30 of 30"},
        {"far past the end", 30, std::numeric_limits<std::size_t>::max(), 21, 30,
         " · ↑↓ 21–30 of 30"},
        {"every member visible", 10, 4, 1, 10, ""},
    };
    for (const Case& c : cases) {
        const tk::Buffer buf = panel_of(syndicate_of(c.n), 120, 17, c.scroll);
        EXPECT_EQ(title_of(buf),
                  fmt::format("╭ 🌌 PELLIX · who is in the coinbase · {} miners{} · updated 42s ago",
                              c.n, c.note))
            << c.what;
        EXPECT_TRUE(row_text(buf, 5).starts_with("│     #  MINER")) << c.what;
        EXPECT_TRUE(row_text(buf, 6).starts_with(fmt::format("│    {:>2}  m{} ", c.first, c.first)))
            << c.what;
        // Member rows run from 6 to 15 and row 16 is the bottom border, so the last member shown
        // is read right above it.
        EXPECT_TRUE(row_text(buf, 15).starts_with(fmt::format("│    {:>2}  m{} ", c.last, c.last)))
            << c.what;
    }
    // Header lines that fill the card leave no member rows and no note.
    const tk::Buffer cramped = panel_of(syndicate_of(30), 120, 7, 3);
    EXPECT_EQ(title_of(cramped),
              "╭ 🌌 PELLIX · who is in the coinbase · 30 miners · updated 42s ago");
}

TEST(SyndicatePanel, TinyAreasStayInside) {
    // The buffer is larger than each area, so a write past the area shows up as a cell that is no
    // longer blank. The areas cover no cells at all, one row, borders without room inside, and a
    // single column that cannot hold both sides. Scroll 99 adds an offset past the list.
    for (const tk::Rect area : {tk::Rect{0, 0, 0, 0}, tk::Rect{0, 0, 3, 1}, tk::Rect{0, 0, 12, 2},
                                tk::Rect{0, 0, 1, 9}}) {
        tk::Buffer buf = blank(20, 12);
        render_pellix_panel(buf, area, mode_stats(PoolMode::Pellix), 99, kUnixNow);
        ASSERT_TRUE(blank_outside(buf, area));
    }
}

}  // namespace
}  // namespace tandrel
