// The pool-mode panel of each pool mode: the solo odds, the custom card, the
// rotation, and the window with its identities table: loading cards, the
// width rule of the hashrate column, scrolling at both ends and the ages.
#include "ui/panel_mode.h"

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

// The caller picks the height too, because the panel fills the area it is given. The fixed default
// time makes every age in a title repeatable.
tk::Buffer panel_of(const Stats& s, int width, int height, std::size_t scroll = 0,
                    std::int64_t unix_secs = kUnixNow) {
    tk::Buffer buf = blank(width, height);
    render_mode_panel(buf, buf.area, s, scroll, unix_secs);
    return buf;
}

TEST(ModePanel, SoloOddsCard) {
    const Stats s = mode_stats(PoolMode::Quivel);
    // Five rows are the two borders and the three lines of the card: how it pays, the odds, and
    // what the user keeps.
    const tk::Buffer buf = panel_of(s, 120, 5);
    EXPECT_TRUE(matches_screen(buf, "mode/quivel_120x5.txt"));
    EXPECT_EQ(cell_of(buf, 0, "🎰 QUIVEL")->fg, palette::kYellow);
    EXPECT_EQ(cell_of(buf, 1, "how it pays")->fg, palette::kMuted);
    EXPECT_EQ(cell_of(buf, 1, "every winning")->fg, palette::kNearWhite);
    // The odds line is drawn in two styles: the estimate in bold yellow, then from the two spaces
    // before "at" on, the basis of the estimate in muted text.
    const tk::Cell* odds = cell_of(buf, 2, "~2.5 d");
    EXPECT_EQ(odds->fg, palette::kYellow);
    EXPECT_TRUE(odds->bold);
    EXPECT_EQ(cell_of(buf, 2, "  at 19.8")->fg, palette::kMuted);
    EXPECT_EQ(cell_of(buf, 3, "you keep")->fg, palette::kPink);
}

// The expected time is difficulty × 2^32 hashes over the hashrate. 4.294967296 GH/s is exactly
// 2^32 hashes a second, so difficulty 1 takes one second and gives 86400 blocks a day. If either
// figure is missing, the card has to say it is waiting rather than divide by zero.
TEST(ModePanel, SoloOddsFromTheNetworkOrTheJob) {
    const std::string kWaiting =
        "│  your odds    waiting for hashrate + a network target to estimate your time-to-block…";
    struct Case {
        const char* what;
        double difficulty;
        double ghs;
        // Used only when the network difficulty is 0. The compact form 0x1d00ffff stands for the
        // target 0xffff × 2^208, which takes 2^256 / target = 2^32 × 65536 / 65535 hashes. That is
        // slightly more than one second, hence 86400 × 65535 / 65536 = 86398.6816 blocks a day.
        std::uint32_t nbits;
        std::string odds;
    };
    const Case cases[] = {
        {"one second a block", 1, 4.294967296, 0,
         "│  your odds    ~1 s per block  at 4.3 GH/s · mean, high variance · ~86400.0000 "
         "blocks/day"},
        {"no difficulty, no job", 0, 10, 0, kWaiting},
        {"no difficulty, no job, no hashrate", 0, 0, 0, kWaiting},
        {"a difficulty but no hashrate", 1e6, 0, 0, kWaiting},
        {"the job's block target stands in", 0, 4.294967296, 0x1d00ffff,
         "│  your odds    ~1 s per block  at 4.3 GH/s · mean, high variance · ~86398.6816 "
         "blocks/day"},
        {"a job but no hashrate", 0, 0, 0x1d00ffff, kWaiting},
    };
    for (const Case& c : cases) {
        Stats s = mode_stats(PoolMode::Quivel);
        // All three inputs are overwritten in each case, so none of the fixture's own figures can
        // feed the estimate.
        s.net_difficulty = c.difficulty;
        s.hashrate_ghs = c.ghs;
        s.job_nbits = c.nbits;
        // At 200 columns nothing of the odds is cut. The padding and right border that follow are
        // left out by comparing only as many bytes as the expected text has.
        EXPECT_EQ(row_text(panel_of(s, 200, 5), 2).substr(0, c.odds.size()), c.odds) << c.what;
    }
}

TEST(ModePanel, CustomCardNamesTheStratum) {
    // Four rows are the borders and two lines: the stratum on row 1 and the payout rules on row 2.
    const tk::Buffer buf = panel_of(mode_stats(PoolMode::Custom), 80, 4);
    EXPECT_TRUE(matches_screen(buf, "mode/custom_80x4.txt"));
    EXPECT_EQ(cell_of(buf, 0, "⛏ CUSTOM")->fg, palette::kCyan);
    EXPECT_EQ(cell_of(buf, 1, "custom.example")->fg, palette::kNearWhite);
    EXPECT_EQ(cell_of(buf, 2, "payout rules")->fg, palette::kMuted);
}

TEST(ModePanel, LoadingCardsWhileARecordIsAbsent) {
    Stats rotaven = mode_stats(PoolMode::Rotaven);
    // The mode stays while its record goes, which is the state after a start or a switch until the
    // first fetch succeeds.
    rotaven.rotaven.reset();
    EXPECT_TRUE(matches_screen(panel_of(rotaven, 60, 3), "mode/rotaven_loading_60x3.txt"));
    Stats orvants = mode_stats(PoolMode::Orvants);
    orvants.orvants.reset();
    EXPECT_TRUE(matches_screen(panel_of(orvants, 80, 6), "mode/orvants_loading_80x6.txt"));
    // The loading card already has the mode's own title colour, so the panel doesn't change colour
    // once the data arrives.
    EXPECT_EQ(cell_of(panel_of(orvants, 80, 6), 0, "⋈ ORVANTS")->fg, tk::rgb(53, 199, 224));
}

TEST(ModePanel, RotationCard) {
    const tk::Buffer buf = panel_of(mode_stats(PoolMode::Rotaven), 120, 6);
    EXPECT_TRUE(matches_screen(buf, "mode/rotaven_120x6.txt"));
    EXPECT_EQ(cell_of(buf, 0, "🎠 ROTAVEN")->fg, palette::kNearWhite);
    // The current supplier appears twice, in the mining line and, marked with an arrow, in the
    // rotation, and is bold in both. The other suppliers are muted and the dots between them
    // dimmer still.
    EXPECT_TRUE(cell_of(buf, 1, "bravo's")->bold);
    EXPECT_EQ(cell_of(buf, 2, "▶ bravo")->fg, palette::kNearWhite);
    EXPECT_TRUE(cell_of(buf, 2, "▶ bravo")->bold);
    EXPECT_EQ(cell_of(buf, 2, "alpha")->fg, palette::kMuted);
    EXPECT_EQ(cell_of(buf, 2, " · ")->fg, palette::kDim);
    EXPECT_EQ(cell_of(buf, 3, "alpha ›")->fg, palette::kGreyLilac);
    EXPECT_EQ(cell_of(buf, 4, "finder")->fg, palette::kPink);
}

TEST(ModePanel, RotationEdgeCases) {
    Stats s = mode_stats(PoolMode::Rotaven);
    s.rotaven->recent.clear();
    // With 25 entries the card keeps the last ten, s16 to s25, in their order, so the newest is at
    // the right end.
    for (int i = 1; i <= 25; ++i) s.rotaven->recent.push_back(fmt::format("s{}", i));
    // The mining line must still name this supplier, but no entry of the rotation line may get the
    // arrow.
    s.rotaven->current = "delta";  // not among the suppliers
    s.rotaven->live = false;
    tk::Buffer buf = panel_of(s, 160, 6);
    // The spaces at the end of each expected text show that nothing more follows on the row, such
    // as an eleventh recent entry.
    EXPECT_TRUE(row_text(buf, 1).starts_with(
        "│  now mining  delta's clean template   · 3 suppliers · 17 miners · 2.50 TH/s · "
        "rotation paused   "));
    EXPECT_TRUE(row_text(buf, 2).starts_with("│  rotation  alpha · bravo · charlie   "));
    EXPECT_TRUE(row_text(buf, 3).starts_with(
        "│  recent      s16 › s17 › s18 › s19 › s20 › s21 › s22 › s23 › s24 › s25   "));

    s.rotaven->current.clear();
    // The buffer is a finished drawing and doesn't follow changes to the stats, so the panel has
    // to be drawn again.
    buf = panel_of(s, 160, 6);
    EXPECT_TRUE(row_text(buf, 1).starts_with("│  now mining  —   · 3 suppliers"));
}

// An age is given in its largest whole unit, rounded down: 3599 seconds read "59m" and 86399 read
// "23h". Each pair of cases sits on both sides of a change of unit, at 60, 3600 and 86400 seconds.
TEST(ModePanel, AgesInTheTitles) {
    const struct {
        // The clock is signed and the record's time unsigned. Subtracting them carelessly would
        // wrap: a record 500 seconds ahead, or a clock at -1, would come out as an enormous age,
        // where the title has to say "0s".
        std::int64_t now;
        std::uint64_t updated;
        const char* age;
    } cases[] = {
        {kUnixNow, kUnixNowU - 59, "59s"},
        {kUnixNow, kUnixNowU - 60, "1m"},
        {kUnixNow, kUnixNowU - 3599, "59m"},
        {kUnixNow, kUnixNowU - 3600, "1h"},
        {kUnixNow, kUnixNowU - 86399, "23h"},
        {kUnixNow, kUnixNowU - 86400, "1d"},
        {kUnixNow, kUnixNowU + 500, "0s"},  // dated after the clock
        {-1, 5, "0s"},                      // a clock before 1970
    };
    for (const auto& c : cases) {
        Stats rotaven = mode_stats(PoolMode::Rotaven);
        rotaven.rotaven->updated_at = c.updated;
        EXPECT_EQ(title_of(panel_of(rotaven, 120, 6, 0, c.now)),
                  fmt::format("╭ 🎠 ROTAVEN · rotating clean templates · updated {} ago", c.age));
        Stats orvants = mode_stats(PoolMode::Orvants);
        orvants.orvants->updated_at = c.updated;
        // Thirty rows hold all four identities, so no scroll note gets into the title and the text
        // can be compared whole.
        EXPECT_EQ(
            title_of(panel_of(orvants, 120, 30, 0, c.now)),
            fmt::format("╭ ⋈ ORVANTS · the VARUD window · 4 identities · updated {} ago", c.age));
    }
}

TEST(ModePanel, WindowCard) {
    // At 120 columns the user's line is on row 3, the column header on row 6 and the four
    // identities on rows 7 to 10. Twelve rows are thus just enough for the whole table with its
    // borders.
    const tk::Buffer buf = panel_of(mode_stats(PoolMode::Orvants), 120, 12);
    EXPECT_TRUE(matches_screen(buf, "mode/orvants_120x12.txt"));
    const tk::Color teal = tk::rgb(53, 199, 224);
    EXPECT_EQ(cell_of(buf, 0, "⋈ ORVANTS")->fg, teal);
    EXPECT_EQ(cell_of(buf, 1, "4 identities")->fg, teal);
    EXPECT_EQ(cell_of(buf, 1, "87.2% full")->fg, palette::kNearWhite);
    EXPECT_EQ(cell_of(buf, 3, "25.00% of")->fg, palette::kNearWhite);
    EXPECT_EQ(cell_of(buf, 3, " · ≈ 2.51457")->fg, teal);
    EXPECT_EQ(cell_of(buf, 6, "#  IDENTITY")->fg, palette::kDim);
    EXPECT_EQ(cell_of(buf, 7, "▰")->fg, palette::kBlue);
    // Row 8 is the user's own: marker, identity, bar and the "you" tag are teal and the share is
    // bold, while row 7 above shows the ordinary colours for comparison.
    EXPECT_EQ(cell_of(buf, 8, "▶")->fg, teal);
    EXPECT_EQ(cell_of(buf, 8, "bc1qownaddress")->fg, teal);
    EXPECT_EQ(cell_of(buf, 8, "▰")->fg, teal);
    EXPECT_TRUE(cell_of(buf, 8, "25.00%")->bold);
    EXPECT_FALSE(cell_of(buf, 7, "50.00%")->bold);
    EXPECT_EQ(cell_of(buf, 7, "1.00000 BTC")->fg, palette::kMuted);
    EXPECT_EQ(cell_of(buf, 8, "0.50000 BTC")->fg, palette::kNearWhite);
    EXPECT_EQ(cell_of(buf, 7, "● in window")->fg, palette::kAccent);
    // The last two rows show the two warnings, both in amber: an identity that hasn't sent a share
    // for over an hour, and one that can't be paid.
    EXPECT_EQ(cell_of(buf, 9, "● quiet 2h")->fg, palette::kAmber);
    EXPECT_EQ(cell_of(buf, 10, "⚠ not payable")->fg, palette::kAmber);
    EXPECT_EQ(cell_of(buf, 8, "you")->fg, teal);
}

TEST(ModePanel, WindowHashrateColumnFromAnInnerWidthOf100) {
    const Stats s = mode_stats(PoolMode::Orvants);
    // The borders take two columns, so these widths leave 99 and 100 inside, on either side of the
    // limit.
    for (const int width : {101, 102}) {
        const tk::Buffer buf = panel_of(s, width, 30);
        const bool wide = width - 2 >= 100;
        EXPECT_EQ(has(buf, "HASHRATE"), wide) << width;
        EXPECT_EQ(has(buf, "500.00 TH/s"), wide) << width;
        // Without the hashrate column these two headings stand side by side; with it they must be
        // apart. So the text has to be present at 101 columns and absent at 102.
        EXPECT_TRUE(has(buf, "WOULD GET  LAST SHARE") != wide) << width;
    }
}

TEST(ModePanel, WindowOwnRowLine) {
    struct Case {
        const char* what;
        const char* pool;
        bool payable;
        const char* identity;
        // Whether the amount is marked as an upper bound. That depends on the pool's address: both
        // ports of node.example get the mark, a gateway doesn't.
        bool tag;
        const char* tail;
    };
    // An empty tail is found in any line, so the case of the other port checks only the head and
    // the mark.
    const Case cases[] = {
        {"through a gateway", "gw.example:23334", true, kOwnAddress, false,
         " · ≈ 2.51457 BTC / day expected · 12.50 GH/s · last share 10m ago"},
        {"on the maker's node", "node.example:23115", true, kOwnAddress, true,
         " · ≈ 2.51457 BTC / day expected · 12.50 GH/s · last share 10m ago"},
        {"on the maker's other port", "node.example:23114", true, kOwnAddress, true, ""},
        {"not payable", "gw.example:23334", false, kOwnAddress, false,
         " · ≈ 2.51457 BTC / day expected · 12.50 GH/s · last share 10m ago · ⚠ NOT PAYABLE — log "
         "in to your gateway with an address"},
    };
    for (const Case& c : cases) {
        Stats s = mode_stats(PoolMode::Orvants);
        s.pool = c.pool;
        // The second row of the fixture is the user's, the one drawn with rank 2.
        s.orvants->miners[1].payable = c.payable;
        s.orvants->miners[1].identity = c.identity;
        // At 400 columns the user's line is on row 2, one row higher than at 120, and isn't cut.
        const std::string line = row_text(panel_of(s, 400, 20), 2);
        const std::string head = "│  you  25.00% of the window ≈ 0.50000 BTC if a block hits now";
        EXPECT_TRUE(line.starts_with(head)) << c.what;
        // The mark has to begin exactly where the head ends. If it is missing, find returns npos,
        // which can't equal the head's length, so the comparison is false as expected for a
        // gateway.
        EXPECT_EQ(line.find("  (upper bound — 2.9% not deducted) · ≈") == head.size(), c.tag)
            << c.what;
        EXPECT_NE(line.find(c.tail), std::string::npos) << c.what;
    }
    // The window may list the address only in its short form.
    Stats s = mode_stats(PoolMode::Orvants);
    // The short form is the first six characters, an ellipsis and the last four: "bc1qlo" and
    // "9xyz". It must be taken for this address, so the row gets the arrow.
    s.address = "bc1qlongpayoutaddress0000009xyz";
    s.orvants->miners[1].identity = "bc1qlo…9xyz";
    const tk::Buffer buf = panel_of(s, 120, 12);
    EXPECT_TRUE(has(buf, "  ▶  2  bc1qlo…9xyz")) << screen(buf);
    // No address: no own row, and the line says how to get in.
    s.address.clear();
    const tk::Buffer none = panel_of(s, 400, 12);
    EXPECT_TRUE(row_text(none, 2).starts_with(
        "│  you  not in the window — your gateway's shares enter it once the pool sees them "
        "(miners log in to the GATEWAY with your address)   "));
    EXPECT_FALSE(has(none, "▶"));
}

// Basis points are divided by 100 and shown without needless zeros: 250 reads 2.5%, 100 reads 1%.
// The dots on both sides make the match exact, so "1.0%" would fail.
TEST(ModePanel, WindowFeeAndCarry) {
    const struct {
        std::uint64_t bps;
        const char* fee;
    } cases[] = {
        {100, "· fee 1% ·"}, {250, "· fee 2.5% ·"}, {290, "· fee 2.9% ·"}, {40, "· fee 0.4% ·"}};
    for (const auto& c : cases) {
        Stats s = mode_stats(PoolMode::Orvants);
        s.orvants->fee_bps = c.bps;
        EXPECT_TRUE(has(panel_of(s, 400, 20), c.fee)) << c.bps;
    }
    Stats s = mode_stats(PoolMode::Orvants);
    // With nothing owed the card leaves the carry out altogether and doesn't show a zero.
    s.orvants->owed = 0;
    EXPECT_FALSE(has(panel_of(s, 400, 20), "carry"));
}

TEST(ModePanel, WindowStatusAtTheHourBoundary) {
    const struct {
        // Seconds since the last share. The limit is strict: 3600 is still in the window, and one
        // second more is quiet, with the age rounded down to "1h".
        std::uint64_t last_share;
        const char* status;
    } cases[] = {{3600, "● in window"}, {3601, "● quiet 1h"}, {0, "● in window"}};
    for (const auto& c : cases) {
        Stats s = mode_stats(PoolMode::Orvants);
        // The braces copy the first row before the assignment replaces the list, so taking the
        // element from the list itself works. It then is the only identity, on row 7.
        s.orvants->miners = {s.orvants->miners[0]};
        s.orvants->miners[0].last_share_s = c.last_share;
        const std::string row = row_text(panel_of(s, 120, 12), 7);
        EXPECT_NE(row.find(c.status), std::string::npos) << row;
    }
}

// A window of `n` identities numbered id1..idN, none of them the user's.
Stats window_of(std::size_t n) {
    Stats s = mode_stats(PoolMode::Orvants);
    s.address = "bc1qstranger";
    s.orvants->owed = 0;
    s.orvants->miners.clear();
    // Counting from 1 makes the number in each name equal the rank in the table, which lets the
    // scrolling test check both with one figure.
    for (std::size_t i = 1; i <= n; ++i) {
        s.orvants->miners.push_back({.identity = fmt::format("id{}", i),
                                     .share_percent = 1,
                                     .payout_sats = 1000,
                                     .last_share_s = 5,
                                     .payable = true});
    }
    return s;
}

// The first row shown is limited to the count minus the rows that fit: with 40 identities and room
// for 10 it is at most 30, so a scroll of 35 still shows 31 to 40. With 11 the limit is 1, giving
// 2 to 11; with 10 it is 0 and the scroll has no effect.
TEST(ModePanel, WindowTableScrolling) {
    // At 120 columns the top lines take 4 rows: with the column header, a
    // card of 17 rows has room for 10 identities.
    struct Case {
        const char* what;
        std::size_t n;
        std::size_t scroll;
        int first, last;  // the identities shown, from 1
        const char* note;
    };
    // The largest possible scroll also shows that the limit is applied before anything is added to
    // it, as scroll + 10 would wrap around to a small number.
    const Case cases[] = {
        {"scroll 0", 40, 0, 1, 10, " · ↑↓ 1–10 of 40"},
        {"first row 35 shows the last ten", 40, 35, 31, 40, " · ↑↓ 31–40 of 40"},
        {"exactly the last full page", 40, 30, 31, 40, " · ↑↓ 31–40 of 40"},
        {"scroll past the end", 40, std::numeric_limits<std::size_t>::max(), 31, 40,
         " · ↑↓ 31–40 of 40"},
        {"all fit", 10, 5, 1, 10, ""},
        {"one too many", 11, 5, 2, 11, " · ↑↓ 2–11 of 11"},
    };
    for (const Case& c : cases) {
        const tk::Buffer buf = panel_of(window_of(c.n), 120, 17, c.scroll);
        EXPECT_EQ(title_of(buf), fmt::format("╭ ⋈ ORVANTS · the VARUD window · {} identities{} · "
                                             "updated 5s ago",
                                             c.n, c.note))
            << c.what;
        EXPECT_TRUE(row_text(buf, 5).starts_with("│     #  IDENTITY")) << c.what;
        // The column header stays on row 5 whatever the scroll, and the list begins below it. The
        // space after the name keeps "id1" from matching "id10".
        EXPECT_TRUE(
            row_text(buf, 6).starts_with(fmt::format("│    {:>2}  id{} ", c.first, c.first)))
            << c.what;
        // Row 16 is the bottom border, so row 15 is the last one with an identity; no line may be
        // left empty at the end of the list.
        EXPECT_TRUE(row_text(buf, 15).starts_with(fmt::format("│    {:>2}  id{} ", c.last, c.last)))
            << c.what;
    }
    // No identities: the column header alone, no note.
    const tk::Buffer empty = panel_of(window_of(0), 120, 17);
    EXPECT_EQ(title_of(empty), "╭ ⋈ ORVANTS · the VARUD window · 0 identities · updated 5s ago");
    EXPECT_TRUE(row_text(empty, 5).starts_with("│     #  IDENTITY"));
    // 118 spaces are the 120 columns less the two borders.
    EXPECT_EQ(row_text(empty, 6), fmt::format("│{}│", std::string(118, ' ')));
}

TEST(ModePanel, TinyAreasStayInside) {
    for (const PoolMode mode : {PoolMode::Quivel, PoolMode::Pellix, PoolMode::Rotaven,
                                PoolMode::Orvants, PoolMode::Custom}) {
        // The areas include one of a single column and nine rows, where no width is left between
        // the borders. The scroll of 99 lies beyond every list, so the limit on it is also tried
        // with hardly any rows to fill.
        for (const tk::Rect area : {tk::Rect{0, 0, 0, 0}, tk::Rect{0, 0, 3, 1},
                                    tk::Rect{0, 0, 12, 2}, tk::Rect{0, 0, 1, 9}}) {
            tk::Buffer buf = blank(20, 12);
            render_mode_panel(buf, area, mode_stats(mode), 99, kUnixNow);
            ASSERT_TRUE(blank_outside(buf, area));
        }
    }
}

}  // namespace
}  // namespace tandrel
