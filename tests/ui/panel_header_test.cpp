// The MINE banner: its status by priority, the payout line of each pool
// mode, the two layouts by width and the title of a viewed group.
#include "ui/panel_header.h"

#include <gtest/gtest.h>

#include <chrono>

#include "mine_fixture.h"
#include "screen_file.h"
#include "ui/theme.h"

namespace tandrel {
namespace {

using std::chrono::milliseconds;

// An hour past the clock's zero, so the cases below can subtract seconds or minutes and still hold
// a time later than a default Instant. Passing it to render_header keeps every test independent of
// the real clock.
const Instant kNow = Instant{} + std::chrono::hours(1);

// The buffer gets exactly the height the banner needs: two border rows plus three lines below
// kHeaderWideFrom, or plus two lines from that width on. A test therefore chooses the layout
// through the width alone.
tk::Buffer header_of(const Stats& s, int width, Instant now = kNow) {
    tk::Buffer buf = blank(width, width < kHeaderWideFrom ? 5 : 4);
    render_header(buf, buf.area, s, now);
    return buf;
}

// Line `i` (0 = the top line inside the borders) of a banner wide enough
// that nothing is cut, without its borders and padding.
std::string line_text(const Stats& s, int i, Instant now = kNow) {
    // The buffer has 400 columns, which selects the wide layout of two lines, so `i` may be 0 or 1
    // here. The row index is one higher because row 0 is the top border, and the 398 columns from
    // column 1 leave out both side borders.
    const tk::Buffer buf = header_of(s, 400, now);
    std::string row = cells_text(buf, i + 1, 1, 398);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    return row;
}

// The status and what follows it on the first line of a mainnet banner.
std::string after_badge(const Stats& s, Instant now = kNow) {
    // Needs stats of mainnet: the text searched for is the badge with its own trailing space plus
    // the two that set it apart from the status. With another network nothing is found and the cut
    // lands at an arbitrary place, so the comparison fails.
    const std::string line = line_text(s, 0, now);
    return line.substr(line.find(" MAINNET   ") + std::string(" MAINNET   ").size());
}

// The payout part of the address line of the wide layout.
std::string payout_text(const Stats& s) {
    const std::string line = line_text(s, 1);
    return line.substr(line.find(" BTC   ") + 7);
}

// Widths 131 and 132 sit on either side of the layout switch. header_of follows kHeaderWideFrom
// itself, so if that limit moved, one of this pair would be drawn with another number of rows and
// no longer match its stored screen.
TEST(Header, BelowTheWideWidthTheCardHasThreeLines) {
    EXPECT_TRUE(matches_screen(header_of(polled_stats(), 131), "header/polled_131.txt"));
}

TEST(Header, FromTheWideWidthTheCardHasTwoLines) {
    EXPECT_TRUE(matches_screen(header_of(polled_stats(), 132), "header/polled_132.txt"));
}

TEST(Header, BeforeAnythingArrived) {
    // No balance yet, no connection, no donation on this run: no invented figures.
    EXPECT_TRUE(matches_screen(header_of(empty_stats(), 80), "header/nothing_yet_80.txt"));
}

TEST(Header, ColoursOfTheBannerParts) {
    // At 131 columns the narrow layout is in use: row 0 is the border with the title, row 1 the
    // status, row 2 the address and balance, row 3 the payout. The row numbers below depend on
    // that; from 132 columns the payout moves up to row 2.
    const tk::Buffer buf = header_of(polled_stats(), 131);
    const tk::Cell* badge = cell_of(buf, 1, " MAINNET ");
    // Stops the test before the pointer is used, so a missing badge is reported as a failure
    // rather than a crash.
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->bg, palette::kAccent);
    EXPECT_EQ(badge->fg, palette::kBlack);
    EXPECT_TRUE(badge->bold);
    EXPECT_EQ(cell_of(buf, 1, "QUIVEL")->fg, mode_color(PoolMode::Quivel));
    EXPECT_EQ(cell_of(buf, 1, "● LIVE")->fg, palette::kAccent);
    EXPECT_EQ(cell_of(buf, 1, "quivel.example")->fg, palette::kMuted);
    EXPECT_EQ(cell_of(buf, 2, "bc1qownaddress")->fg, palette::kCyan);
    EXPECT_EQ(cell_of(buf, 2, ".rig1")->fg, palette::kMuted);
    EXPECT_EQ(cell_of(buf, 2, "balance")->fg, palette::kAccent);
    EXPECT_EQ(cell_of(buf, 3, "payout")->fg, palette::kMuted);
    EXPECT_EQ(cell_of(buf, 3, "keep")->fg, palette::kPink);
    EXPECT_EQ(cell_of(buf, 3, "donation")->fg, palette::kAmber);
    EXPECT_EQ(cell_of(buf, 0, "⛏ Bitcoin")->fg, mode_color(PoolMode::Quivel));
}

TEST(Header, NetworkBadges) {
    // Mainnet and testnet4 have a badge text and colour of their own. Signet comes out with the
    // badge of regtest, which pins how a name without its own badge is drawn.
    const struct {
        const char* network;
        const char* badge;
        tk::Color bg;
    } cases[] = {
        {"mainnet", " MAINNET ", palette::kAccent},
        {"testnet4", " TESTNET4 ", palette::kYellow},
        {"regtest", " REGTEST ", palette::kAmber},
        {"signet", " REGTEST ", palette::kAmber},
    };
    for (const auto& c : cases) {
        Stats s = polled_stats();
        s.network = c.network;
        const tk::Buffer buf = header_of(s, 131);
        const tk::Cell* badge = cell_of(buf, 1, c.badge);
        ASSERT_NE(badge, nullptr) << c.network;
        EXPECT_EQ(badge->bg, c.bg) << c.network;
    }
}

// Several cases set more than one condition at once, since only a conflict shows the priority.
// Paused wins over disconnected and over inactive BLAKE2b, inactive BLAKE2b over wrong work, the
// placeholder gateway over disconnected, and disconnected over both a stale heartbeat and the
// retired stratum.
TEST(Header, StatusByPriority) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; kNow is usable
        // inside them as a namespace-scope constant.
        void (*change)(Stats&);
        const char* status;
        tk::Color color;
    };
    // The heartbeat limit is strict: an age of 20,000 ms is still live, 20,001 ms is stalled. A
    // tick one hour ahead of kNow gives a negative age and must count as live, so the age may not
    // be computed in a way that wraps to a huge value.
    const Case cases[] = {
        {"live", [](Stats&) {}, "● LIVE", palette::kAccent},
        {"paused and disconnected",
         [](Stats& s) {
             // Three conditions that would each give another status are set together, and the
             // pause has to hide them all.
             s.paused = true;
             s.connected = false;
             s.blake2b_active = false;
         },
         "⏸ PAUSED", palette::kYellow},
        {"BLAKE2b not active yet",
         [](Stats& s) {
             s.blake2b_active = false;
             s.wrong_algo = true;
         },
         "⏳ WAITING · SHA-256d", palette::kAmber},
        {"SHA-256 work", [](Stats& s) { s.wrong_algo = true; }, "⛔ SHA-256 WORK · not mining",
         palette::kRed},
        {"engine silent", [](Stats& s) { s.engine_tick = kNow - milliseconds(20'001); },
         "⚠ ENGINE STALLED", palette::kRed},
        {"engine heartbeat exactly 20 s old",
         [](Stats& s) { s.engine_tick = kNow - milliseconds(20'000); }, "● LIVE", palette::kAccent},
        {"heartbeat from the future",
         [](Stats& s) { s.engine_tick = kNow + std::chrono::hours(1); }, "● LIVE",
         palette::kAccent},
        {"disconnected with a stale heartbeat",
         [](Stats& s) {
             // The heartbeat is far over the limit too, yet a lost connection is reported first,
             // so the banner shows OFFLINE and not the stall.
             s.connected = false;
             s.engine_tick = kNow - std::chrono::minutes(5);
         },
         "● OFFLINE", palette::kRed},
        {"placeholder gateway, disconnected",
         [](Stats& s) {
             // The placeholder address can't connect, so OFFLINE would be true but useless; the
             // hint to enter a gateway has to come first.
             s.pool = "your-gateway:port";
             s.connected = false;
         },
         "⚙ SET YOUR GATEWAY · STRATUMS → Enter", palette::kAmber},
        {"retired public stratum", [](Stats& s) { s.pool = "quivel.tandrel.invalid:30110"; },
         "⚠ PUBLIC STRATUM · 77% PENALTY · use your gateway", palette::kAmber},
        {"retired host, disconnected",
         [](Stats& s) {
             // The reverse of the placeholder case: here the lost connection hides the warning
             // about the address, which shows only while connected, as in the case before.
             s.pool = "quivel.tandrel.invalid:30110";
             s.connected = false;
         },
         "● OFFLINE", palette::kRed},
    };
    for (const Case& c : cases) {
        Stats s = polled_stats();
        // A fresh heartbeat is the baseline and must be set before the change, because some cases
        // replace it. Without it the result would hang on whatever tick polled_stats() carries.
        s.engine_tick = kNow;
        c.change(s);
        const std::string rest = after_badge(s);
        // Only the start is compared, since the pool's host follows the status on the same line.
        // Both sides are UTF-8, so cutting at the byte length of the expected text never splits
        // one of its symbols; a shorter line simply compares unequal.
        EXPECT_EQ(rest.substr(0, std::string(c.status).size()), c.status) << c.what;
        // after_badge returns bare text, so the banner is drawn a second time to get at the cell
        // that carries the colour.
        const tk::Buffer buf = header_of(s, 400);
        const tk::Cell* cell = cell_of(buf, 1, c.status);
        ASSERT_NE(cell, nullptr) << c.what;
        EXPECT_EQ(cell->fg, c.color) << c.what;
    }
}

TEST(Header, InactiveBlake2bAddsTheActivationNoteOnlyWhenKnown) {
    Stats s = polled_stats();
    // Both heights are set up front and stay set for the whole test, so what changes between the
    // two checks is blake2b_active alone.
    s.activation_height = 900'000;
    s.blocks_until_activation = 1234;
    s.blake2b_active = false;
    EXPECT_EQ(after_badge(s),
              "⏳ WAITING · SHA-256d   quivel.example:3333   ⛔ BLAKE2b @ 900000 (1234 to go) — "
              "not mining, saving power");
    // An empty optional means the state isn't known, which differs from false: the banner then
    // shows neither the waiting status nor the note, although the heights are still there.
    s.blake2b_active.reset();
    EXPECT_EQ(after_badge(s), "● LIVE   quivel.example:3333");
}

TEST(Header, UpdateNoticeEndsTheFirstLine) {
    Stats s = polled_stats();
    // The notice takes both fields: the flag turns it on and the version fills it in. The version
    // is stored without the "v", which the banner adds.
    s.update_available = true;
    s.latest_version = "1.4.0";
    EXPECT_EQ(after_badge(s),
              "● LIVE   quivel.example:3333   ⬆ v1.4.0 available — press u to update");
    const tk::Buffer buf = header_of(s, 400);
    const tk::Cell* notice = cell_of(buf, 1, "⬆ v1.4.0");
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->fg, palette::kPink);
    EXPECT_TRUE(notice->bold);
}

// Two eligible members of weight 1 and 3, so the own share is 1 / (1 + 3) = 25.00%. Fees are in
// basis points: 150 reads as 1.5% and 100 as 1%. The own 3.25 days appear as "3.2" because 3.25 is
// an exact binary value and the tie rounds to the even digit.
PellixInfo syndicate() {
    PellixInfo p;
    p.min_days = 7;
    p.fee_bps = 150;
    p.supplier_bps = 100;
    p.members.resize(2);
    p.members[0].address = kOwnAddress;
    p.members[0].weight = 1;
    p.members[0].days = 3.25;
    p.members[0].eligible = true;
    p.members[1].address = "bc1qother";
    p.members[1].weight = 3;
    p.members[1].eligible = true;
    return p;
}

// Walks the own member through its states: no snapshot, eligible, listed but still joining, and
// absent. The fees come from the snapshot once there is one (1.5%); before that the line shows 1%,
// or the 0.4% of the own-node variant.
TEST(Header, SyndicatePayoutLine) {
    struct Case {
        const char* what;
        // The pool's name is what tells the two variants apart; mode and address are the same in
        // both cases.
        const char* name;
        void (*change)(Stats&);
        const char* payout;
    };
    const Case cases[] = {
        {"before the first fetch", "PELLIX", [](Stats& s) { s.pellix.reset(); },
         "weighted split · loading the coinbase draw… · supplier 1% · fee 1%"},
        {"own-node variant before the first fetch", "PELLIX PRIME",
         [](Stats& s) { s.pellix.reset(); },
         "weighted split · loading the coinbase draw… · your node · fee 0.4%"},
        {"eligible", "PELLIX", [](Stats&) {},
         "your slice of every block  25.00% · supplier 1% · Tandrel fee 1.5%"},
        {"eligible but no eligible weight", "PELLIX",
         [](Stats& s) {
             // With every weight at 0 the share would be 0 / 0. The line has to show 0.00% and not
             // the text of a NaN.
             for (auto& m : s.pellix->members) m.weight = 0;
         },
         "your slice of every block  0.00% · supplier 1% · Tandrel fee 1.5%"},
        {"still joining", "PELLIX", [](Stats& s) { s.pellix->members[0].eligible = false; },
         "joining the draw · 3.2 of 7 days · supplier 1% · Tandrel fee 1.5%"},
        {"not listed", "PELLIX", [](Stats& s) { s.address = "bc1qstranger"; },
         "not in the coinbase draw yet · mine here to enter · supplier 1% · Tandrel fee 1.5%"},
        {"no address", "PELLIX", [](Stats& s) { s.address.clear(); },
         "not in the coinbase draw yet · mine here to enter · supplier 1% · Tandrel fee 1.5%"},
    };
    for (const Case& c : cases) {
        Stats s = polled_stats();
        s.mode = PoolMode::Pellix;
        s.pool = "pellix.example:5574";
        s.pool_name = c.name;
        // A donation would be appended to the payout line, as FixedPayoutLinesAndTheDonation
        // shows, and the texts here are compared whole.
        s.donate_pct = 0;
        // The snapshot must be in place before the change runs: some cases edit its members
        // through the optional, others empty it.
        s.pellix = syndicate();
        c.change(s);
        EXPECT_EQ(payout_text(s), c.payout) << c.what;
    }
    Stats s = polled_stats();
    s.mode = PoolMode::Pellix;
    s.pellix = syndicate();
    // The banner is a temporary that lives to the end of the full expression, long enough for the
    // cell's colour to be compared. Row 2 is the address line, because 400 columns give the wide
    // layout.
    EXPECT_EQ(cell_of(header_of(s, 400), 2, "your slice")->fg, tk::rgb(185, 107, 255));
}

// The pool's address decides the fee text: node.example on ports 23114 and 23115 counts as the
// maker's node with 2.9%, any other host here as a gateway with 0.4%. On the maker's node the
// amount is also marked as an upper bound.
TEST(Header, WindowPayoutLine) {
    struct Case {
        const char* what;
        const char* pool;
        bool listed;
        bool loaded;
        const char* payout;
    };
    const Case cases[] = {
        {"loading", "gw.example:23334", true, false, "VARUD window · loading… · fee 0.4%"},
        {"through a gateway", "gw.example:23334", true, true,
         "your share of the window  12.50%  ≈ 0.25000 BTC if a block hits now · fee 0.4%"},
        {"on the maker's node", "node.example:23115", true, true,
         "your share of the window  12.50%  ≈ 0.25000 BTC if a block hits now (upper bound) · "
         "fee 2.9% · Tandrel's node"},
        {"not in the window", "node.example:23114", false, true,
         "not in the window yet · shares from your gateway enter it · fee 2.9% · Tandrel's node"},
    };
    for (const Case& c : cases) {
        Stats s = polled_stats();
        s.mode = PoolMode::Orvants;
        s.pool = c.pool;
        s.donate_pct = 0;
        // When a case isn't loaded, orvants is left as polled_stats() gives it, and the banner has
        // to say that the window is loading.
        if (c.loaded) {
            OrvantsInfo o;
            o.miners.resize(1);
            // Another identity in the only row means the user has no share, even though the window
            // itself is loaded.
            o.miners[0].identity = c.listed ? kOwnAddress : "bc1qother";
            o.miners[0].share_percent = 12.5;
            // 25,000,000 satoshis divided by 100,000,000 are the 0.25000 BTC expected in the
            // texts.
            o.miners[0].payout_sats = 25'000'000;
            s.orvants = o;
        }
        EXPECT_EQ(payout_text(s), c.payout) << c.what;
    }
}

// These two modes draw fixed payout texts that need no snapshot. The first check keeps the
// fixture's donation, which is appended as "donation 2.0%"; the second sets it to 0 and the whole
// suffix disappears.
TEST(Header, FixedPayoutLinesAndTheDonation) {
    Stats s = polled_stats();
    s.mode = PoolMode::Custom;
    EXPECT_EQ(payout_text(s), "operator's rules · donation 2.0% → Tandrel");
    EXPECT_EQ(cell_of(header_of(s, 400), 2, "operator's")->fg, palette::kMuted);
    s.mode = PoolMode::Rotaven;
    s.donate_pct = 0;
    // The three parts add up to the full reward: 96 + 3 + 1 = 100.
    EXPECT_EQ(payout_text(s), "keep 96% · supplier 3% · fee 1%");
    EXPECT_EQ(cell_of(header_of(s, 400), 2, "keep 96%")->fg, palette::kPink);
}

TEST(Header, TitleOfAGroupViewedOutOfSeveral) {
    Stats s = polled_stats();
    s.groups.resize(2);
    s.groups[0].name = "main";
    s.groups[0].workers = {0};
    s.groups[1].name = "backup";
    s.groups[1].workers = {0, 2};
    // Captures `s` by reference and draws anew on each call, so every check sees the view_group
    // set just before it.
    const auto title = [&] { return row_text(header_of(s, 140), 0); };
    // view_group counts from 0 while the title counts from 1, so index 1 reads "group 2/2".
    s.view_group = 1;
    // The border line resumes with " ─" right after the title, so cutting there leaves the title
    // and makes the comparison exact to its end.
    EXPECT_EQ(title().substr(0, title().find(" ─")),
              "╭ ⛏ Bitcoin BLAKE2b · solo lottery · group 2/2 · backup · workers [0, 2] · g next");
    // The plan shrank after the group was chosen: the last group stands in.
    s.view_group = 3;
    EXPECT_EQ(title().substr(0, title().find(" ─")),
              "╭ ⛏ Bitcoin BLAKE2b · solo lottery · group 2/2 · backup · workers [0, 2] · g next");
    s.view_group = 0;
    EXPECT_EQ(title().substr(0, title().find(" ─")),
              "╭ ⛏ Bitcoin BLAKE2b · solo lottery · group 1/2 · main · workers [0] · g next");
}

// With several pools on one rig the title is near-white, where a single pool's banner takes its
// mode colour. In the list of groups each name has the colour of its own mode, while hashrates and
// separators stay muted.
TEST(Header, RigOverviewBelowTheWideWidth) {
    const tk::Buffer buf = header_of(rig_stats(3), 131);
    EXPECT_TRUE(matches_screen(buf, "header/rig_131.txt"));
    EXPECT_EQ(cell_of(buf, 0, "⛏ Bitcoin")->fg, palette::kNearWhite);
    EXPECT_EQ(cell_of(buf, 1, "⚙ MULTI-POOL")->fg, palette::kNearWhite);
    EXPECT_TRUE(cell_of(buf, 1, "⚙ MULTI-POOL")->bold);
    EXPECT_EQ(cell_of(buf, 1, " MAINNET ")->bg, palette::kAccent);
    EXPECT_EQ(cell_of(buf, 1, "2 workers")->fg, palette::kMuted);
    EXPECT_EQ(cell_of(buf, 2, "bc1qownaddress")->fg, palette::kCyan);
    EXPECT_EQ(cell_of(buf, 2, "balance")->fg, palette::kAccent);
    EXPECT_EQ(cell_of(buf, 2, " · donation")->fg, palette::kAmber);
    EXPECT_EQ(cell_of(buf, 3, "groups")->fg, palette::kMuted);
    EXPECT_EQ(cell_of(buf, 3, "🌌 PELLIX")->fg, mode_color(PoolMode::Pellix));
    // The text looked up starts with its leading space, so this also pins that the muted run
    // begins right after the coloured name.
    EXPECT_EQ(cell_of(buf, 3, " 2.2 GH/s")->fg, palette::kMuted);
    EXPECT_EQ(cell_of(buf, 3, " · 🌌")->fg, palette::kMuted);
}

// One stored screen covers several absences at once: no donation, no worker name after the
// address, and an update notice that has to fit beside the overview's status in 132 columns.
TEST(Header, RigOverviewFromTheWideWidth) {
    Stats s = rig_stats(2);
    s.donate_pct = 0;
    s.worker.clear();
    s.update_available = true;
    s.latest_version = "1.4.0";
    EXPECT_TRUE(matches_screen(header_of(s, 132), "header/rig_update_132.txt"));
}

// A group counts as live when it is connected and its work isn't SHA-256. All live gives the plain
// count, some live gives "1 of 2", none gives OFFLINE, and a pause hides all of these.
TEST(Header, RigOverviewStatus) {
    struct Case {
        const char* what;
        void (*change)(Stats&);
        const char* status;
        tk::Color color;
        bool bold;
    };
    const Case cases[] = {
        {"all live", [](Stats&) {}, "● LIVE · 2 pools", palette::kAccent, false},
        {"one disconnected", [](Stats& s) { s.groups[1].connected = false; }, "● 1 of 2 pools live",
         palette::kAmber, true},
        {"one on SHA-256 work", [](Stats& s) { s.groups[0].wrong_algo = true; },
         "● 1 of 2 pools live", palette::kAmber, true},
        {"none live",
         [](Stats& s) {
             // Each group fails for a different reason, and group 1 is still connected. The total
             // must nevertheless be 0 live, so both conditions have to count per group.
             s.groups[0].connected = false;
             s.groups[1].wrong_algo = true;
         },
         "● OFFLINE", palette::kRed, false},
        {"paused while offline",
         [](Stats& s) {
             // Both groups are offline as well, so this shows that the pause is checked before any
             // group is counted.
             s.paused = true;
             s.groups[0].connected = false;
             s.groups[1].connected = false;
         },
         "⏸ PAUSED", palette::kYellow, true},
    };
    for (const Case& c : cases) {
        Stats s = rig_stats(2);
        c.change(s);
        const std::string rest = after_badge(s);
        // The rest of the line follows the status, so only its start is compared; the whole line
        // is printed on failure.
        EXPECT_TRUE(rest.starts_with(c.status)) << c.what << ": " << rest;
        const tk::Buffer buf = header_of(s, 400);
        const tk::Cell* cell = cell_of(buf, 1, c.status);
        ASSERT_NE(cell, nullptr) << c.what;
        EXPECT_EQ(cell->fg, c.color) << c.what;
        EXPECT_EQ(cell->bold, c.bold) << c.what;
    }
}

TEST(Header, LeavingTheOverviewShowsTheViewedGroup) {
    Stats s = rig_stats(3);
    // With overview off the same three groups are drawn as a single pool's banner. Index 7 falls
    // back to the last group, shown as 3/3, and an empty worker list keeps its brackets.
    s.overview = false;
    s.view_group = 7;  // stale: the plan shrank
    EXPECT_TRUE(
        row_text(header_of(s, 140), 0)
            .starts_with(
                "╭ ⛏ Bitcoin BLAKE2b · solo lottery · group 3/3 · window · workers [] · g next"));
}

TEST(Header, OneGroupInOverviewStillShowsTheSingleView) {
    Stats s = polled_stats();
    // The overview needs more than one group. With a single one the flag is ignored and the title
    // gets no "group 1/1" either, so the screen equals that of stats without this setup.
    s.groups.resize(1);
    s.overview = true;
    EXPECT_EQ(screen(header_of(s, 131)), screen(header_of(polled_stats(), 131)));
}

TEST(Header, TinyAreasStayInside) {
    for (const tk::Rect area :
         {tk::Rect{0, 0, 0, 0}, tk::Rect{0, 0, 3, 1}, tk::Rect{0, 0, 12, 2}}) {
        // The buffer is larger than each area and is made anew for each, so a write past the area
        // lands on a cell known to be blank and is found.
        tk::Buffer buf = blank(20, 6);
        render_header(buf, area, polled_stats(), kNow);
        EXPECT_TRUE(blank_outside(buf, area));
    }
}

}  // namespace
}  // namespace tandrel
