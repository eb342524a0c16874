// The DATA tab as a user sees it: whole screens of a running miner and of
// one with nothing polled yet at the common terminal sizes, then the tiles',
// workers' and figures' rules and the window and syndicate sections.
#include "ui/tab_data.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "mine_fixture.h"
#include "screen_file.h"
#include "ui/frame.h"
#include "ui/theme.h"

namespace tandrel {
namespace {

using namespace std::chrono_literals;

// A fixed moment, so that uptimes do not depend on the clock; 100 hours past the epoch leaves room
// to subtract the start times from it.
const Instant kNow = Instant{} + 100h;

// A mainnet QUIVEL miner three and a half hours into its run, with two GPUs,
// network figures, the pools' network difficulty and an open log file.
Stats running_stats() {
    // Most tests start from these values and change a field or two, so a new number here moves
    // many expected texts as well as the stored running screens.
    Stats s;
    s.pool = "quivel.example:3333";
    s.pool_name = "QUIVEL";
    s.address = "bc1qownaddress";
    s.worker = "rig1";
    s.network = "mainnet";
    s.mode = PoolMode::Quivel;
    s.connected = true;
    s.first_connect = kNow - 3h - 30min;
    s.worker_names = {"RTX 4090", "RTX 3080"};
    s.worker_ghs = {12.5, 7.25};
    s.hashrate_ghs = 19.75;
    // Samples are hundredths of a GH/s: the mean of these, 1618.75, is drawn as 16.19 GH/s and the
    // highest, 2000, as 20.00 GH/s.
    s.hashrate_history = {1000, 1500, 2000, 1975};
    s.shares_accepted = 42;
    s.shares_rejected = 3;
    s.blocks = 1;
    s.best_share_diff = 5.6e6;
    s.difficulty = 1234.4;
    s.share_bits = 32;
    s.donation_blocks = 2;
    s.net_ok = true;
    // 19.75 of 790 GH/s is the 2.50 % of the net share tile.
    s.net_hashrate_ghs = 790;
    // At this difficulty a block takes 1e6 × 2^32 hashes on average, which 19.75 GH/s does in
    // about 217,467 s: the 2.5 d per block and 0.3973 blocks a day expected in Figures.
    s.net_difficulty = 1e6;
    s.alerts_sent = 5;
    // A temporary file that the system removes when it is closed; having a sink is what makes the
    // alerts row name miner.log instead of "off".
    s.log_sink = make_log_sink(LogFile(std::tmpfile()));
    return s;
}

// The same miner a moment after start: nothing polled, nothing reported.
Stats fresh_stats() {
    Stats s;
    s.pool = "quivel.example:3333";
    s.pool_name = "QUIVEL";
    s.address = "bc1qownaddress";
    s.network = "mainnet";
    s.mode = PoolMode::Quivel;
    return s;
}

// The tab gets the whole buffer as its area, so row and column numbers in the tests count from the
// tab's own corner.
tk::Buffer data_of(const Stats& s, int width, int height) {
    tk::Buffer buf = blank(width, height);
    render_data(buf, buf.area, s, kNow);
    return buf;
}

// This and the five tests after it compare whole buffers, styles included, with stored screens.
// The fixed kNow makes that possible, because the uptime would otherwise change between runs.
TEST(DataTab, RunningAt120x40) {
    EXPECT_TRUE(matches_screen(data_of(running_stats(), 120, 40), "data/running_120x40.txt"));
}

TEST(DataTab, RunningAt80x24) {
    EXPECT_TRUE(matches_screen(data_of(running_stats(), 80, 24), "data/running_80x24.txt"));
}

TEST(DataTab, RunningAt60x20) {
    EXPECT_TRUE(matches_screen(data_of(running_stats(), 60, 20), "data/running_60x20.txt"));
}

TEST(DataTab, FreshAt120x40) {
    EXPECT_TRUE(matches_screen(data_of(fresh_stats(), 120, 40), "data/fresh_120x40.txt"));
}

TEST(DataTab, FreshAt80x24) {
    EXPECT_TRUE(matches_screen(data_of(fresh_stats(), 80, 24), "data/fresh_80x24.txt"));
}

TEST(DataTab, FreshAt60x20) {
    EXPECT_TRUE(matches_screen(data_of(fresh_stats(), 60, 20), "data/fresh_60x20.txt"));
}

// The value of the figure row labelled `label`, drawn wide enough not to
// wrap: what follows the label's 22 columns, or nothing without that row.
std::optional<std::string> figure(const Stats& s, const std::string& label) {
    const tk::Buffer buf = data_of(s, 300, 60);
    // The padding is part of the match, so a label that is merely the beginning of a longer one
    // does not match the longer one's row.
    const std::string head = fmt::format("│{:<22}", label);
    for (const std::string& row : trimmed_rows(buf)) {
        if (!row.starts_with(head)) continue;
        // Offsets here are bytes, not columns: the border is three bytes in UTF-8, so the value
        // starts at byte 25 though it is drawn in column 23.
        std::string value = row.substr(head.size());
        value = value.substr(0, value.rfind("│"));
        while (!value.empty() && value.back() == ' ') value.pop_back();
        return value;
    }
    // An empty value and a missing row stay apart, so that tests can ask for the row's absence
    // with std::nullopt.
    return std::nullopt;
}

// The colour of the first cell of a figure row's value.
tk::Color figure_color(const Stats& s, const std::string& label) {
    const tk::Buffer buf = data_of(s, 300, 60);
    const std::vector<std::string> rows = trimmed_rows(buf);
    for (int y = 0; y < static_cast<int>(rows.size()); ++y) {
        if (rows[static_cast<std::size_t>(y)].starts_with(fmt::format("│{:<22}", label))) {
            // Column 0 is the border and 1 to 22 the label. The row index is used as y, which
            // needs trimmed_rows to return one string per buffer row from the top.
            return tk::cell_at(buf, 23, y)->fg;
        }
    }
    ADD_FAILURE() << "no row " << label;
    return {};
}

// The value line of tile `n` (0 to 2) at 120 columns, without its blanks.
std::string tile_value(const tk::Buffer& buf, int n) {
    // Three tiles of 40 columns: tile 1 spans 40 to 79, and its inside is the 38 columns from 41,
    // without the borders. Row 2 lies below the title row.
    std::string text = cells_text(buf, 2, n * 40 + 1, 38);
    const auto from = text.find_first_not_of(' ');
    const auto to = text.find_last_not_of(' ');
    return from == std::string::npos ? std::string() : text.substr(from, to - from + 1);
}

TEST(DataTab, Tiles) {
    struct Case {
        const char* what;
        void (*change)(Stats&);
        std::string avg, peak, share, now;
    };
    const auto keep = [](Stats&) {};
    // An unknown network shows a dash, while a known network rate of 0 shows 0.00 % rather than
    // the result of a division by zero. The share is not capped: 19.75 against 9.875 GH/s gives
    // 200.00 %.
    const Case cases[] = {
        {"a running miner", keep, "16.19 GH/s", "20.00 GH/s", "2.50 %", "now 19.75 GH/s"},
        {"no history yet", [](Stats& s) { s.hashrate_history.clear(); }, "0.00 GH/s", "0.00 GH/s",
         "2.50 %", "now 19.75 GH/s"},
        {"one sample of 0.01 GH/s", [](Stats& s) { s.hashrate_history = {1}; }, "0.01 GH/s",
         "0.01 GH/s", "2.50 %", "now 19.75 GH/s"},
        {"network figures not known", [](Stats& s) { s.net_ok = false; }, "16.19 GH/s",
         "20.00 GH/s", "—", "now 19.75 GH/s"},
        {"a network hashrate of 0", [](Stats& s) { s.net_hashrate_ghs = 0; }, "16.19 GH/s",
         "20.00 GH/s", "0.00 %", "now 19.75 GH/s"},
        {"more than the whole network", [](Stats& s) { s.net_hashrate_ghs = 9.875; }, "16.19 GH/s",
         "20.00 GH/s", "200.00 %", "now 19.75 GH/s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stats s = running_stats();
        c.change(s);
        const tk::Buffer buf = data_of(s, 120, 40);
        EXPECT_EQ(tile_value(buf, 0), c.avg);
        EXPECT_EQ(tile_value(buf, 1), c.peak);
        EXPECT_EQ(tile_value(buf, 2), c.share);
        EXPECT_NE(row_text(buf, 3).find(c.now), std::string::npos);
    }
}

TEST(DataTab, TileColours) {
    const tk::Buffer buf = data_of(running_stats(), 120, 40);
    EXPECT_EQ(cell_of(buf, 1, "AVG HASHRATE")->fg, palette::kMuted);
    EXPECT_EQ(cell_of(buf, 1, "PEAK HASHRATE")->fg, palette::kMuted);
    EXPECT_EQ(cell_of(buf, 1, "YOUR NET SHARE")->fg, palette::kCyan);
    const tk::Cell* avg = cell_of(buf, 2, "16.19");
    EXPECT_EQ(avg->fg, palette::kAccent);
    EXPECT_TRUE(avg->bold);
    EXPECT_EQ(cell_of(buf, 2, " GH/s")->fg, palette::kMuted);
    const tk::Cell* share = cell_of(buf, 2, "2.50");
    EXPECT_EQ(share->fg, palette::kCyan);
    EXPECT_TRUE(share->bold);
    EXPECT_EQ(cell_of(buf, 2, " %")->fg, palette::kMuted);
    EXPECT_EQ(cell_of(buf, 3, "now 19.75")->fg, palette::kMuted);

    Stats offline = running_stats();
    offline.net_ok = false;
    const tk::Buffer dash = data_of(offline, 120, 40);
    const tk::Cell* unknown = cell_of(dash, 2, "—");
    EXPECT_EQ(unknown->fg, palette::kCyan);
    EXPECT_TRUE(unknown->bold);
}

TEST(DataTab, WorkerLines) {
    Stats s = running_stats();
    s.worker_names = {"RTX 4090", "RTX 3080"};
    s.worker_ghs = {12.5, 7.25, 0.25};  // the CPU has no name yet
    // The shares are of this total: 12.5 / 20 is 62.5%, and 7.25 / 20 is 36.25%, printed as 36.2%.
    s.hashrate_ghs = 20;
    const tk::Buffer buf = data_of(s, 80, 24);
    EXPECT_EQ(row_text(buf, 6),
              "│ RTX 4090                     12.50 GH/s    62.5%                             │");
    EXPECT_EQ(row_text(buf, 7),
              "│ RTX 3080                      7.25 GH/s    36.2%                             │");
    // The card is as high as the names ask; the third line has no row left.
    EXPECT_TRUE(row_text(buf, 8).starts_with("╰──"));
    EXPECT_EQ(cell_of(buf, 6, "RTX 4090")->fg, palette::kCyan);
    EXPECT_EQ(cell_of(buf, 6, "   12.50 GH/s")->fg, palette::kAccent);
    EXPECT_FALSE(cell_of(buf, 6, "   12.50 GH/s")->bold);
    EXPECT_EQ(cell_of(buf, 6, "    62.5%")->fg, palette::kMuted);

    s.worker_names = {"RTX 4090", "RTX 3080", "cpu"};
    // Three names give three lines, so the fourth rate is not drawn. 1234.50 fills more of its
    // column without moving the percentages.
    s.worker_ghs = {12.5, 7.25, 1234.5, 3};
    s.hashrate_ghs = 0;  // paused: every share is 0
    const tk::Buffer more = data_of(s, 80, 24);
    EXPECT_EQ(row_text(more, 8),
              "│ cpu                        1234.50 GH/s     0.0%                             │");
    EXPECT_TRUE(row_text(more, 9).starts_with("╰──"));

    s.worker_names.clear();
    s.worker_ghs = {3};
    s.hashrate_ghs = 3;
    EXPECT_EQ(row_text(data_of(s, 80, 24), 6),
              "│ worker 0                      3.00 GH/s   100.0%                             │");
}

TEST(DataTab, MoreThanSevenWorkersKeepTheCardNineRowsHigh) {
    Stats s = running_stats();
    s.worker_names.clear();
    s.worker_ghs.clear();
    // Nine workers meet a limit of seven lines: the top border is row 5, GPU 0 to GPU 6 take rows
    // 6 to 12, the bottom border is row 13 and the next card starts at 14.
    for (int i = 0; i < 9; ++i) {
        s.worker_names.push_back(fmt::format("GPU {}", i));
        s.worker_ghs.push_back(1);
    }
    s.hashrate_ghs = 9;
    const tk::Buffer buf = data_of(s, 80, 40);
    EXPECT_TRUE(row_text(buf, 5).starts_with("╭ WORKERS"));
    EXPECT_TRUE(row_text(buf, 12).starts_with("│ GPU 6 "));
    EXPECT_TRUE(row_text(buf, 13).starts_with("╰──"));
    EXPECT_TRUE(row_text(buf, 14).starts_with("╭ ANÁLISIS"));
    EXPECT_EQ(screen(buf).find("GPU 7"), std::string::npos);
}

TEST(DataTab, Figures) {
    struct Case {
        const char* what;
        void (*change)(Stats&);
        const char* label;
        std::string value;
        tk::Color color;
    };
    const auto keep = [](Stats&) {};
    // Uptimes change unit with size: 3 h 30 min reads 3.5 h and 90 s reads 1.5 min. The running
    // miner's 3 rejected of 42 + 3 shares is 6.7%, amber.
    const Case cases[] = {
        {"uptime", keep, "uptime", "3.5 h", palette::kAccent},
        {"uptime in minutes", [](Stats& s) { s.first_connect = kNow - 90s; }, "uptime", "1.5 min",
         palette::kAccent},
        {"not connected yet", [](Stats& s) { s.first_connect.reset(); }, "uptime", "—",
         palette::kAccent},
        {"shares accepted", keep, "shares accepted", "42", palette::kAccent},
        {"more than 5% rejected", keep, "shares rejected", "3  (6.7%)", palette::kAmber},
        {"exactly 5% rejected",
         [](Stats& s) {
             // 1 of 19 + 1 is exactly 5%, which stays muted: amber starts above the limit, not at
             // it.
             s.shares_accepted = 19;
             s.shares_rejected = 1;
         },
         "shares rejected", "1  (5.0%)", palette::kMuted},
        {"5.1% rejected",
         [](Stats& s) {
             // 51 of 1000, the smallest step over 5% that one decimal can show.
             s.shares_accepted = 949;
             s.shares_rejected = 51;
         },
         "shares rejected", "51  (5.1%)", palette::kAmber},
        {"no shares yet",
         [](Stats& s) {
             // With no shares at all the ratio would be 0 / 0; the row must read 0.0%.
             s.shares_accepted = 0;
             s.shares_rejected = 0;
         },
         "shares rejected", "0  (0.0%)", palette::kMuted},
        {"blocks", keep, "blocks found", "1", palette::kAccent},
        {"best share", keep, "best share difficulty", "5.60M", palette::kYellow},
        {"no best share", [](Stats& s) { s.best_share_diff = 0; }, "best share difficulty", "—",
         palette::kYellow},
        {"a best share below 1", [](Stats& s) { s.best_share_diff = 0.0034; },
         "best share difficulty", "0.0034", palette::kYellow},
        {"difficulty", keep, "current difficulty", "diff 1234 · bits 32", palette::kYellow},
        {"difficulty below 1", [](Stats& s) { s.difficulty = 0.05; }, "current difficulty",
         "diff 0.05 · bits 32", palette::kYellow},
        {"difficulty far below 1", [](Stats& s) { s.difficulty = 0.001; }, "current difficulty",
         "diff 0.001 · bits 32", palette::kYellow},
        {"time to a block", keep, "expected time / block", "2.5 d   (solo, mean — high variance)",
         palette::kCyan},
        {"blocks a day", keep, "expected blocks / day", "0.3973", palette::kCyan},
        {"no hashrate: no time", [](Stats& s) { s.hashrate_ghs = 0; }, "expected time / block",
         "—   (solo, mean — high variance)", palette::kCyan},
        {"no hashrate: no blocks", [](Stats& s) { s.hashrate_ghs = 0; }, "expected blocks / day",
         "—", palette::kCyan},
        {"the job's block target when no difficulty is polled",
         [](Stats& s) {
             // With no polled difficulty the job's target decides. This one takes about
             // 4,295,032,833 hashes on average, so 4.295032833 GH/s finds a block in one second.
             s.net_difficulty = 0;
             s.job_nbits = 0x1d00ffff;
             s.hashrate_ghs = 4.295032833;
         },
         "expected time / block", "1 s   (solo, mean — high variance)", palette::kCyan},
        {"blocks a day from the job's block target",
         [](Stats& s) {
             // A thousandth of the rate in the case above needs 1000 s per block, and 86,400 /
             // 1000 is 86.4 blocks a day.
             s.net_difficulty = 0;
             s.job_nbits = 0x1d00ffff;
             s.hashrate_ghs = 0.004295032833;
         },
         "expected blocks / day", "86.4000", palette::kCyan},
        {"neither difficulty nor job",
         [](Stats& s) {
             // With neither source there is nothing to work from, so a dash is shown instead of 0.
             s.net_difficulty = 0;
             s.job_nbits = 0;
         },
         "expected blocks / day", "—", palette::kCyan},
        {"donated", keep, "hashrate donated", "2 blocks → Tandrel", palette::kAmber},
        {"alerts with the log open", keep, "alerts sent", "5  (log: miner.log)", palette::kMuted},
        {"alerts without a log file", [](Stats& s) { s.log_sink.reset(); }, "alerts sent",
         "5  (log: off)", palette::kMuted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stats s = running_stats();
        c.change(s);
        EXPECT_EQ(figure(s, c.label), c.value);
        EXPECT_EQ(figure_color(s, c.label), c.color);
    }
}

TEST(DataTab, FigureRow) {
    // The label span is two blanks and the label padded to 22 columns. The drawn rows that
    // figure() matches begin with the label right after the border, without those blanks.
    const tk::Line line = figure_row("uptime", "3.5 h", palette::kAccent);
    ASSERT_EQ(line.spans.size(), 2u);
    EXPECT_EQ(line.spans[0].text, "  uptime                ");
    EXPECT_EQ(line.spans[0].style.fg, palette::kMuted);
    EXPECT_EQ(line.spans[1].text, "3.5 h");
    EXPECT_EQ(line.spans[1].style.fg, palette::kAccent);
}

// A window-pool miner on the maker's fee gateway, listed in the window.
Stats orvants_stats() {
    Stats s = running_stats();
    s.mode = PoolMode::Orvants;
    s.pool = "gw.example:23114";
    s.pool_name = "ORVANTS · Tandrel gateway";
    OrvantsInfo o;
    o.pool_ghs = 5000;  // 5 TH/s: a block every 859 s at a difficulty of 1e6
    o.fill_percent = 87.5;
    // This miner is listed second, so it has to be found by its address. 150'000 is its satoshis
    // per block, the 0.00150 BTC of the share row.
    o.miners = {{"bc1qsomeoneelse", 80, 960'000, 0, 4000, true},
                {"bc1qownaddress", 12.5, 150'000, 0, 600, true}};
    s.orvants = o;
    return s;
}

// A syndicate member with 30 of the eligible members' 100 weight.
Stats pellix_stats() {
    Stats s = running_stats();
    s.mode = PoolMode::Pellix;
    s.pool = "pellix.example:23113";  // a supplier-template port: the fees apply
    s.pool_name = "PELLIX";
    PellixInfo p;
    p.hashrate_ths = 2.5;
    p.reward_sats = 312'500'000;
    // Hundredths of a percent: this and the next fee take 1% each, together 2% off the reward.
    p.fee_bps = 100;
    p.supplier_bps = 100;
    // 30 out of 70 + 30 is a 30% slice. The last member is not eligible, and counting its 50 would
    // lower that to 20%.
    p.members = {{"bc1qsomeoneelse", 30, 5, 70, 0, true},
                 {"bc1qownaddress", 9, 2, 30, 0, true},
                 {"bc1qnewcomer", 1, 1, 50, 0, false}};
    s.pellix = p;
    return s;
}

TEST(DataTab, WindowPoolOnTheFeeGateway) {
    const Stats s = orvants_stats();
    EXPECT_EQ(figure(s, "ORVANTS pool"),
              "5.00 TH/s · ~14.3 min per block · ~100.583 blocks/day · window 87.5% full");
    EXPECT_EQ(figure(s, "your share"),
              "12.50% of the window ≈ 0.00150 BTC per block  (upper bound — 2.9% not deducted)");
    // 0.0015 BTC × 100.583 blocks is 0.15087 a day, and a month counts as 30 days. Nothing is
    // taken off for the 2.9%, hence the note.
    EXPECT_EQ(figure(s, "expected income"),
              "≈ 0.15087 BTC / day · ≈ 4.52623 BTC / month  (mean — high variance)  (upper bound — "
              "2.9% not deducted)");
    EXPECT_EQ(figure(s, "why upper bound"),
              "the window figures come from the pool API, which reports the Rozar's 0.4%; "
              "Tandrel's node charges 2.9% on :23114/:23115. Run your own gateway to be paid the "
              "0.4% these numbers assume.");
    const tk::Color teal = mode_color(PoolMode::Orvants);
    EXPECT_EQ(figure_color(s, "ORVANTS pool"), teal);
    EXPECT_EQ(figure_color(s, "your share"), teal);
    EXPECT_EQ(figure_color(s, "expected income"), teal);
    EXPECT_EQ(figure_color(s, "why upper bound"), palette::kAmber);
}

TEST(DataTab, WindowPoolElsewhereHasNoUpperBound) {
    Stats s = orvants_stats();
    // The pool's name and data stay those of the gateway, so it is the changed address that
    // removes the warning.
    s.pool = "10.0.0.5:23334";
    EXPECT_EQ(figure(s, "your share"), "12.50% of the window ≈ 0.00150 BTC per block");
    EXPECT_EQ(figure(s, "expected income"),
              "≈ 0.15087 BTC / day · ≈ 4.52623 BTC / month  (mean — high variance)");
    EXPECT_EQ(figure(s, "why upper bound"), std::nullopt);
}

TEST(DataTab, NotInTheWindow) {
    Stats s = orvants_stats();
    s.address = "bc1qnotlisted";
    s.pool = "gw.example:23115";
    EXPECT_EQ(figure(s, "your share"), "not in the window");
    EXPECT_EQ(figure(s, "expected income"), "—");
    // The gateway is still the maker's: the pool's figures carry the warning.
    EXPECT_NE(figure(s, "why upper bound"), std::nullopt);
}

TEST(DataTab, Syndicate) {
    const Stats s = pellix_stats();
    EXPECT_EQ(figure(s, "PELLIX syndicate"),
              "2.50 TH/s · ~28.6 min per block · ~50.291 blocks/day");
    EXPECT_EQ(figure(s, "your slice"), "30.00% of every block");
    // 3.125 BTC × 30% × 98% after the fees is 0.91875 BTC per block; times 50.291 blocks it is
    // about 46.205 a day, and 30 days make the month.
    EXPECT_EQ(figure(s, "expected income"),
              "≈ 46.20524 BTC / day · ≈ 1386.15724 BTC / month  (mean — high variance)");
    const tk::Color violet = mode_color(PoolMode::Pellix);
    EXPECT_EQ(figure_color(s, "PELLIX syndicate"), violet);
    EXPECT_EQ(figure_color(s, "your slice"), violet);
    EXPECT_EQ(figure_color(s, "expected income"), violet);
    EXPECT_EQ(figure(s, "ORVANTS pool"), std::nullopt);
}

TEST(DataTab, SyndicateMemberNotEligibleYet) {
    const struct {
        const char* what;
        const char* address;
    } cases[] = {
        {"listed, not eligible", "bc1qnewcomer"},
        {"not listed", "bc1qnotlisted"},
        {"no address", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Stats s = pellix_stats();
        // The newcomer has a weight but is not eligible; it must read the same as an address that
        // is not listed.
        s.address = c.address;
        EXPECT_EQ(figure(s, "your slice"), "not eligible yet");
        EXPECT_EQ(figure(s, "expected income"), "—");
    }
}

TEST(DataTab, PoolSectionsOnlyForTheirModeWithData) {
    const struct {
        const char* what;
        PoolMode mode;
        bool orvants, pellix;
    } cases[] = {
        {"QUIVEL with stale window data", PoolMode::Quivel, true, true},
        {"ORVANTS before its data", PoolMode::Orvants, false, true},
        {"PELLIX before its data", PoolMode::Pellix, true, false},
        {"CUSTOM", PoolMode::Custom, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Stats s = orvants_stats();
        // Both pools' data are present at first and a case may then drop one, so a section that
        // ignored the mode or a pool's missing data would show.
        s.pellix = pellix_stats().pellix;
        s.mode = c.mode;
        if (!c.orvants) s.orvants.reset();
        if (!c.pellix) s.pellix.reset();
        EXPECT_EQ(figure(s, "ORVANTS pool"), std::nullopt);
        EXPECT_EQ(figure(s, "PELLIX syndicate"), std::nullopt);
        // Both sections use this label, so a remnant of either would be found here.
        EXPECT_EQ(figure(s, "expected income"), std::nullopt);
        // This row shows that the card was drawn, so the missing rows above are not the result of
        // an empty screen.
        EXPECT_NE(figure(s, "alerts sent"), std::nullopt);
    }
}

TEST(DataTab, WindowSectionAt80x40) {
    // At 80 columns the long warning cannot fit on one line, a layout that figure() with its 300
    // columns does not see.
    EXPECT_TRUE(matches_screen(data_of(orvants_stats(), 80, 40), "data/window_80x40.txt"));
}

TEST(DataTab, SyndicateSectionAt80x30) {
    EXPECT_TRUE(matches_screen(data_of(pellix_stats(), 80, 30), "data/syndicate_80x30.txt"));
}

TEST(DataTab, IsTheBodyOfTabTwo) {
    App app;
    app.tab = Tab::Data;
    tk::Buffer buf = blank(120, 40);
    // ui puts the tab bar in row 0, so the tab's rows lie one lower than in the tests that call
    // render_data directly: the workers card starts at 6, not 5.
    ui(buf, app, running_stats(), kNow);
    EXPECT_TRUE(row_text(buf, 1).starts_with("╭───"));
    // Below the tab bar: tiles 1 to 5, workers 6 to 9.
    EXPECT_TRUE(row_text(buf, 10).starts_with("╭ ANÁLISIS"));
    EXPECT_NE(row_text(buf, 11).find("3.5 h"), std::string::npos);
}

TEST(DataTab, SmallAreasDrawOnlyInsideThemselves) {
    const tk::Rect areas[] = {{0, 0, 0, 0}, {0, 0, 1, 1},  {0, 0, 2, 2},
                              {0, 0, 7, 3}, {0, 0, 25, 9}, {0, 0, 3, 40}};
    for (const Stats& s : {running_stats(), fresh_stats(), orvants_stats(), pellix_stats()}) {
        for (const tk::Rect area : areas) {
            // The buffer is larger than the largest area in both directions, 30x45 against 25 wide
            // and 40 high, so drawing past an edge lands in cells that are checked.
            tk::Buffer buf = blank(30, 45);
            render_data(buf, area, s, kNow);
            ASSERT_TRUE(blank_outside(buf, area));
        }
    }
}

}  // namespace
}  // namespace tandrel
