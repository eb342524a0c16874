// The frame around every tab: tab bar, body area and footer, drawn into real
// buffers at the sizes a terminal has.
#include "ui/frame.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/version.h"
#include "ui/tab_help.h"
#include "ui/tab_mine.h"
#include "ui/theme.h"
#include "ui/tk/draw.h"
#include "ui/tk/width.h"

namespace tandrel {
namespace {

using tk::Rows;

// Exactly 80 columns: 8 for "Tandrel " and 72 for the eight tabs, each drawn with a blank on both
// sides, hence the two blanks between labels. In bytes it is longer, because each "·" takes two.
const std::string kTabs =
    "Tandrel  1·MINE  2·DATA  3·STRATUMS  4·LEARN  5·NETWORK  6·SETUP  7·HELP  8·RIG ";

// Built from running_version(), so a new version number needs no edit here. The closing blank
// belongs to the text and is counted in its width.
std::string version_text() {
    return fmt::format("tandrelMiner v{} ", running_version());
}

// `left` padded to `width` columns.
std::string padded(const std::string& left, int width) {
    // Counts columns, not bytes, or every "·" would cost a blank. The floor of 0 matters because a
    // negative count cast to size_t would ask for a huge string; a `left` wider than `width` comes
    // back uncut.
    const int blanks = std::max(width - tk::display_width(left), 0);
    return left + std::string(static_cast<std::size_t>(blanks), ' ');
}

// `left`, blanks, and the version ending at the right edge.
std::string with_version(const std::string& left, int width) {
    // Nothing is cut here: if `left` and the version together are wider than `width`, the result
    // is too, so the expected text has to fit.
    const std::string v = version_text();
    return padded(left, width - tk::display_width(v)) + v;
}

// Hands ui() a default Instant as the present moment, so two drawings of one state get the same
// time.
tk::Buffer draw_frame(const App& app, const Stats& stats, int w, int h) {
    tk::Buffer buf = tk::blank_buffer(tk::Rect{0, 0, w, h});
    ui(buf, app, stats, Instant{});
    return buf;
}

// The footer gets a buffer of its own, one row high, so its cells are found at y 0 and not at the
// last row of a frame.
tk::Buffer draw_footer(const App& app, const Stats& stats, int w) {
    tk::Buffer buf = tk::blank_buffer(tk::Rect{0, 0, w, 1});
    render_footer(buf, buf.area, app, stats);
    return buf;
}

// at(0) throws when there is no row, which fails the test instead of reading past the end.
std::string footer_row(const App& app, const Stats& stats, int w) {
    return tk::dump_lines(draw_footer(app, stats, w)).at(0);
}

// The first column of `needle` in the row, counted in cells.
int column_of(const tk::Buffer& buf, int y, const std::string& needle) {
    // From each start column, cell symbols are joined until they hold as many bytes as `needle`. A
    // string search in the dumped row would give a byte offset, which runs ahead of the column
    // after the first "·".
    for (int x = 0; x < buf.area.width; ++x) {
        std::string run;
        for (int i = x; i < buf.area.width && run.size() < needle.size(); ++i)
            run += tk::cell_at(buf, i, y)->symbol;
        // A prefix test, not equality, because the last symbol joined may have several bytes and
        // make `run` longer than `needle`.
        if (run.starts_with(needle)) return x;
    }
    return -1;
}

// The hints row is wrapped with leading blanks trimmed, so the badge " 1-7 "
// loses its first blank.
const std::string kHints = "1-7  tabs · Tab next · p pause · q quit";

// The hints are 39 columns wide. At 120 and 80 columns blanks separate them from the version; the
// 60-column row has none, which holds for a version text of 21 columns, that is a version number
// of six characters. A number of another length changes that row.
TEST(Frame, WholeFrameAtCommonSizes) {
    App app;
    app.tab = Tab::Help;
    Stats stats;
    struct Case {
        int w, h;
        std::string top;
        std::string bottom;
    };
    const Case cases[] = {
        {120, 40, padded(kTabs, 120), with_version(kHints, 120)},
        {80, 24, kTabs, with_version(kHints, 80)},
        // The version takes the rest of the row right after the hints.
        {60, 20, "Tandrel  1·MINE  2·DATA  3·STRATUMS  4·LEARN  5·NETWORK  6·S",
         kHints + version_text()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        // `rows` holds the tab bar first, the footer last and the body between them.
        const Rows rows = tk::dump_lines(draw_frame(app, stats, c.w, c.h));
        // ASSERT, because the lines below take the first and last row and would be undefined on an
        // empty list.
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.h));
        EXPECT_EQ(rows.front(), c.top);
        EXPECT_EQ(rows.back(), c.bottom);
        // The body between them is the tab's own drawing.
        tk::Buffer body = tk::blank_buffer(tk::Rect{0, 1, c.w, c.h - 2});
        // The expected body comes from render_help itself, drawn at the same place and size as in
        // the frame (from row 1, two rows fewer). The help text can therefore change without
        // touching this test.
        render_help(body, body.area, settings());
        EXPECT_EQ(Rows(rows.begin() + 1, rows.end() - 1), tk::dump_lines(body));
    }
}

// The MINE body fills exactly the rows between the tab bar and the footer.
TEST(Frame, MineBodyTakesTheMiddleRows) {
    App app;
    app.tab = Tab::Mine;
    Stats stats;
    // One worker with a rate, a name and a log line, so that the body compared below is drawn from
    // more than empty records.
    stats.worker_ghs = {1.5};
    stats.worker_names = {"GPU 0"};
    stats.log_ring = {"started"};
    for (const auto& [w, h] : {std::pair{120, 40}, std::pair{80, 24}, std::pair{60, 20}}) {
        SCOPED_TRACE(w);
        // The same `now` goes to both drawings, so no time-dependent text can differ because of
        // it.
        const Instant now{};
        tk::Buffer whole = tk::blank_buffer(tk::Rect{0, 0, w, h});
        ui(whole, app, stats, now);
        tk::Buffer body = tk::blank_buffer(tk::Rect{0, 1, w, h - 2});
        render_mine(body, body.area, stats, app.scroll, unix_now(), now);
        const Rows rows = tk::dump_lines(whole);
        const Rows want = tk::dump_lines(body);
        EXPECT_EQ(Rows(rows.begin() + 1, rows.end() - 1), want);
        // At 60 columns the bar is cut, so the expected text is cut to the row's byte length too;
        // both hold the same bytes up to there when the bar is right. At 80 and 120 nothing is
        // lost.
        EXPECT_EQ(rows.front(), padded(kTabs, w).substr(0, rows.front().size()));
    }
}

// A prompt takes the footer, so what a key said when it opened the prompt
// (what to type) shows on the row above; the body gives up that row.
TEST(Frame, StatusShowsAboveAnOpenPrompt) {
    // The text is 99 columns wide, so at 120 it takes a single row and can be compared whole.
    const std::string said =
        "this ORVANTS entry has no gateway yet — type your DATUM gateway's host:port, then "
        "assign the worker";
    App app;
    app.tab = Tab::Help;
    app.input_mode = InputMode::Gateway;
    app.status = said;
    Stats stats;
    // Of the 40 rows, row 0 is the tab bar, 1 to 37 the body, 38 the status and 39 the prompt.
    const tk::Buffer buf = draw_frame(app, stats, 120, 40);
    const Rows rows = tk::dump_lines(buf);
    EXPECT_EQ(rows[38], padded(said, 120));
    EXPECT_EQ(tk::cell_at(buf, 0, 38)->fg, palette::kAmber);
    // The footer drawn alone from the same App must match the frame's last row, so the status row
    // above does not change the prompt.
    EXPECT_EQ(rows[39], footer_row(app, stats, 120));
    EXPECT_TRUE(rows[39].starts_with(" stratum address  host:port")) << rows[39];
    // 37 rows, one fewer than the 38 the body has when no status row is shown.
    tk::Buffer body = tk::blank_buffer(tk::Rect{0, 1, 120, 37});
    render_help(body, body.area, settings());
    EXPECT_EQ(Rows(rows.begin() + 1, rows.end() - 2), tk::dump_lines(body));

    // No status, or no room for a body row beside it: the body keeps the row.
    for (const auto& [status, height] : {std::pair{"", 40}, std::pair{"typed", 3}}) {
        // The empty status has nothing to show. With "typed" and three rows there is one row each
        // for tab bar, body and prompt, and a status row would leave the body none.
        app.status = status;
        const Rows plain = tk::dump_lines(draw_frame(app, stats, 120, height));
        // The body has its full height again: 38 rows of 40, and 1 row of 3.
        tk::Buffer whole_body = tk::blank_buffer(tk::Rect{0, 1, 120, height - 2});
        render_help(whole_body, whole_body.area, settings());
        EXPECT_EQ(Rows(plain.begin() + 1, plain.end() - 1), tk::dump_lines(whole_body)) << height;
        EXPECT_TRUE(plain.back().starts_with(" stratum address")) << height;
    }
}

// Guards the width of the tab bar: a longer label or another tab would no longer fit an 80-column
// terminal. Only the first row is looked at, so the tab that is open does not matter here.
TEST(Frame, TabBarFitsEightyColumnsExactly) {
    App app;
    Stats stats;
    EXPECT_EQ(tk::dump_lines(draw_frame(app, stats, 80, 3)).front(), kTabs);
    // One column less cuts the last tab's closing blank.
    EXPECT_EQ(tk::dump_lines(draw_frame(app, stats, 79, 3)).front(),
              "Tandrel  1·MINE  2·DATA  3·STRATUMS  4·LEARN  5·NETWORK  6·SETUP  7·HELP  8·RIG");
}

// Rows are given out from the top: one row holds the tab bar, the second adds a body row and only
// the third brings the footer. Ten columns cut the bar after "Tandrel  1".
TEST(Frame, TinyTerminalsDrawWhatFits) {
    App app;
    app.tab = Tab::Help;
    Stats stats;
    EXPECT_EQ(tk::dump_lines(draw_frame(app, stats, 10, 1)), (Rows{"Tandrel  1"}));
    // Too short for all three rows: the footer, last, gives way first.
    tk::Buffer body = tk::blank_buffer(tk::Rect{0, 1, 10, 1});
    // The single body row is drawn at 10 by 1, the room that a two-row frame leaves it, so its
    // text is not written out here.
    render_help(body, body.area, settings());
    EXPECT_EQ(tk::dump_lines(draw_frame(app, stats, 10, 2)),
              (Rows{"Tandrel  1", tk::dump_lines(body).at(0)}));
    // A terminal of no size must give no rows at all, and must not fail on the way.
    EXPECT_EQ(tk::dump_lines(draw_frame(app, stats, 0, 0)), (Rows{}));
    // The version is drawn last, cut at the right edge.
    EXPECT_EQ(tk::dump_lines(draw_frame(app, stats, 10, 3)).back(), "tandrelMin");
}

// Makes each tab the current one in turn and checks all the others against it, so a highlight left
// on a second tab would be caught too.
TEST(TabBar, CurrentTabIsBlackOnGreenAndBold) {
    for (std::size_t t = 0; t < kTabCount; ++t) {
        SCOPED_TRACE(t);
        const tk::Line line = tab_bar(static_cast<Tab>(t));
        // The name takes span 0, so tab `i` is in span `i + 1` and there is one span more than
        // there are tabs. ASSERT guards the indexing below.
        ASSERT_EQ(line.spans.size(), kTabCount + 1);
        EXPECT_EQ(line.spans[0].text, "Tandrel ");
        EXPECT_EQ(line.spans[0].style.fg, palette::kAccent);
        EXPECT_EQ(line.spans[0].style.bold, true);
        for (std::size_t i = 0; i < kTabCount; ++i) {
            const tk::Style& s = line.spans[i + 1].style;
            if (i == t) {
                EXPECT_EQ(s.fg, palette::kBlack);
                EXPECT_EQ(s.bg, palette::kAccent);
                EXPECT_EQ(s.bold, true);
            } else {
                EXPECT_EQ(s.fg, palette::kMuted);
                // The other tabs leave their background unset instead of naming a colour for it.
                EXPECT_FALSE(s.bg.has_value());
                EXPECT_NE(s.bold, true);
            }
        }
    }
    // The label carries its number and both blanks, and RIG must stay last for the key 8 to match
    // what is shown.
    EXPECT_EQ(tab_bar(Tab::Rig).spans.back().text, " 8·RIG ");
}

// Sets the pool alone; the footer tests that use it depend on how many groups there are.
SessionView group(const char* pool) {
    SessionView g;
    g.pool = pool;
    return g;
}

// The g hint needs more than one group, and the list hint needs both a mode with a list (PELLIX or
// ORVANTS) and the MINE or NETWORK tab. `view_group` counts from 0 but is shown from 1: index 1 of
// three reads "2/3", and a stale 7 is clamped to index 2 and reads "3/3".
TEST(Footer, KeyHintsFollowTheState) {
    struct Case {
        const char* what;
        Tab tab;
        PoolMode mode;
        std::size_t groups;
        bool overview;
        std::size_t view_group;
        bool paused;
        bool update;
        std::string left;
    };
    // Further hints go between these two parts, so each case spells out only what its state adds.
    const std::string head = "1-7  tabs · Tab next · ";
    const std::string tail = "p pause · q quit";
    const Case cases[] = {
        {"one group, no g hint", Tab::Mine, PoolMode::Quivel, 1, true, 0, false, false,
         head + tail},
        {"paused", Tab::Mine, PoolMode::Quivel, 0, false, 0, true, false,
         head + "p resume · q quit"},
        {"pellix list on MINE", Tab::Mine, PoolMode::Pellix, 1, false, 0, false, false,
         head + "↑↓ coinbase list · " + tail},
        {"orvants list on NETWORK", Tab::Network, PoolMode::Orvants, 1, false, 0, false, false,
         head + "↑↓ window list · " + tail},
        {"no list hint on DATA", Tab::Data, PoolMode::Pellix, 1, false, 0, false, false,
         head + tail},
        {"no list hint for quivel", Tab::Mine, PoolMode::Quivel, 1, false, 0, false, false,
         head + tail},
        {"overview of three", Tab::Mine, PoolMode::Quivel, 3, true, 0, false, false,
         head + "g groups (3) · " + tail},
        {"viewing the second of three", Tab::Mine, PoolMode::Quivel, 3, false, 1, false, false,
         head + "g group 2/3 · " + tail},
        {"stale view index clamped", Tab::Setup, PoolMode::Quivel, 3, false, 7, false, false,
         head + "g group 3/3 · " + tail},
        {"update offer", Tab::Help, PoolMode::Quivel, 1, false, 0, false, true,
         head + "u update to v9.8.7 · " + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        App app;
        app.tab = c.tab;
        Stats stats;
        stats.mode = c.mode;
        for (std::size_t i = 0; i < c.groups; ++i) stats.groups.push_back(group("h:1"));
        stats.overview = c.overview;
        stats.view_group = c.view_group;
        stats.paused = c.paused;
        stats.update_available = c.update;
        // Set in every case, so the offer must depend on update_available and not on a version
        // being known.
        stats.latest_version = "9.8.7";
        // 160 columns leave blanks between even the longest hints and the version, so nothing is
        // covered.
        EXPECT_EQ(footer_row(app, stats, 160), with_version(c.left, 160));
    }
}

TEST(Footer, HintColours) {
    App app;
    Stats stats;
    stats.update_available = true;
    stats.latest_version = "2.0.0";
    const tk::Buffer buf = draw_footer(app, stats, 120);
    const tk::Cell* badge = tk::cell_at(buf, 0, 0);  // "1" of " 1-7 "
    EXPECT_EQ(badge->fg, palette::kBlack);
    EXPECT_EQ(badge->bg, palette::kAccent);
    // "tabs" comes earlier in the row but in lower case, so the first match is the key name at
    // column 12; four columns on, at 16, "next" begins.
    const int tab = column_of(buf, 0, "Tab");
    EXPECT_EQ(tk::cell_at(buf, tab, 0)->fg, palette::kAccent);
    EXPECT_EQ(tk::cell_at(buf, tab + 4, 0)->fg, palette::kMuted);  // "next"
    // The offer stands where the fixed hints at the start end, at column 23. Its key letter is
    // bold pink and the word after it, two columns on, is pink as well.
    const int u = column_of(buf, 0, "u update");
    EXPECT_EQ(tk::cell_at(buf, u, 0)->fg, palette::kPink);
    EXPECT_TRUE(tk::cell_at(buf, u, 0)->bold);
    EXPECT_EQ(tk::cell_at(buf, u + 2, 0)->fg, palette::kPink);
    // Column 119 is the version's closing blank, so 118 holds the last character of the number.
    EXPECT_EQ(tk::cell_at(buf, 119 - 1, 0)->fg, palette::kMuted);  // the version
}

TEST(Footer, StatusHidesTheHints) {
    App app;
    app.status = "stratum added";
    Stats stats;
    // Two groups would bring a g hint, which the status must hide along with the others.
    stats.groups = {group("a:1"), group("b:2")};
    const tk::Buffer buf = draw_footer(app, stats, 80);
    EXPECT_EQ(tk::dump_lines(buf)[0], with_version("stratum added", 80));
    EXPECT_EQ(tk::cell_at(buf, 0, 0)->fg, palette::kAmber);
}

TEST(Footer, LongStatusShowsItsFirstRowUnderTheVersion) {
    App app;
    // Without its three leading blanks the status wraps after "ALL", 55 columns into 60. A version
    // text of 21 columns then covers everything from column 39 on, just after "block".
    app.status = "   switched to PELLIX · 98% of every block split among ALL eligible miners";
    Stats stats;
    // Leading blanks are trimmed, only the first wrapped row shows, and the
    // version covers its end.
    EXPECT_EQ(footer_row(app, stats, 60),
              "switched to PELLIX · 98% of every block" + version_text());
}

// The status is set on purpose, so that a footer which lets it through under a prompt is noticed.
// The cursor is a byte offset and starts behind the last character.
App prompt(InputMode mode, std::string input) {
    App app;
    app.input_mode = mode;
    app.input = std::move(input);
    app.input_cursor = app.input.size();
    app.status = "a status the prompt hides";
    return app;
}

// The label takes columns 0 to 10, the seven typed characters 11 to 17 and the cursor 18; after
// three blanks the hints start at 22. Those are the cells checked below.
TEST(Footer, OpenPromptHidesStatusAndHints) {
    const App app = prompt(InputMode::Address, "bc1qxyz");
    Stats stats;
    const tk::Buffer buf = draw_footer(app, stats, 120);
    EXPECT_EQ(tk::dump_lines(buf)[0],
              with_version(" address > bc1qxyz_   Enter=ok  Esc=cancel", 120));
    EXPECT_EQ(tk::cell_at(buf, 1, 0)->fg, palette::kBlack);
    EXPECT_EQ(tk::cell_at(buf, 1, 0)->bg, palette::kYellow);
    EXPECT_EQ(tk::cell_at(buf, 11, 0)->symbol, "b");
    EXPECT_EQ(tk::cell_at(buf, 11, 0)->fg, palette::kYellow);
    EXPECT_EQ(tk::cell_at(buf, 11, 0)->bg, tk::kDefault);
    EXPECT_EQ(tk::cell_at(buf, 18, 0)->symbol, "_");
    EXPECT_EQ(tk::cell_at(buf, 22, 0)->fg, palette::kMuted);  // "Enter"
}

// Looks for the input together with its cursor, so a label too long for 80 columns has to shrink
// instead of pushing the input out.
TEST(Footer, EveryPromptKeepsItsInputInSightAtEightyColumns) {
    const std::string typed = "127.0.0.1:23334";
    const InputMode modes[] = {InputMode::NewStratum, InputMode::Address, InputMode::Worker,
                               InputMode::Telegram, InputMode::Gateway};
    for (InputMode m : modes) {
        SCOPED_TRACE(static_cast<int>(m));
        const App app = prompt(m, typed);
        const std::string row = footer_row(app, Stats{}, 80);
        // The masked Telegram prompt has its own test.
        if (m != InputMode::Telegram) {
            EXPECT_NE(row.find(typed + "_"), std::string::npos) << row;
        }
        // "a status" is the start of the text that prompt() sets.
        EXPECT_EQ(row.find("a status"), std::string::npos) << row;
    }
}

// Room is given up in steps: hints first, then the label's end, then the whole label, then "> "
// and the input's start. At 80 the cut label with its "> " takes 65 columns and the input with its
// cursor 15. At 60 they take 40 and 20, so the last 19 typed characters show. One column still
// shows the cursor.
TEST(Footer, LongLabelIsCutBeforeTheInput) {
    struct Case {
        const char* what;
        InputMode mode;
        std::string input;
        int width;
        std::string row;
    };
    const Case cases[] = {
        {"gateway at 80: label cut, hints dropped", InputMode::Gateway, "10.0.0.2:23334", 80,
         padded(" stratum address  host:port  (your DATUM gateway — VORMEX's d… > "
                "10.0.0.2:23334_",
                80)},
        {"long input keeps its end", InputMode::Worker, std::string(40, 'w') + "END", 60,
         " worker name (letters · digits · - _… > " + std::string(16, 'w') + "END_"},
        {"very narrow", InputMode::Address, "abc", 6, "> abc_"},
        {"narrower than the input", InputMode::Address, "abcdef", 5, "cdef_"},
        {"one column", InputMode::Address, "abc", 1, "_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(footer_row(prompt(c.mode, c.input), Stats{}, c.width), c.row);
    }
}

TEST(Footer, PromptHintsAndVersionGiveWayAtTheirThresholds) {
    // " address > " is 11 columns, "abc_" 4 and the hints 23: 38 in all.
    const App app = prompt(InputMode::Address, "abc");
    // Measured from the running version, so the two widths tested with it move along when the
    // number grows.
    const int version_w = tk::display_width(version_text());
    EXPECT_EQ(footer_row(app, Stats{}, 38), " address > abc_   Enter=ok  Esc=cancel");
    // Without the hints the version is not drawn either: the row is short.
    EXPECT_EQ(footer_row(app, Stats{}, 37), padded(" address > abc_", 37));
    // The version appears only when it fits whole behind the hints; one column less, in the next
    // check, leaves blanks instead of a cut version.
    EXPECT_EQ(footer_row(app, Stats{}, 38 + version_w),
              " address > abc_   Enter=ok  Esc=cancel" + version_text());
    EXPECT_EQ(footer_row(app, Stats{}, 37 + version_w),
              padded(" address > abc_   Enter=ok  Esc=cancel", 37 + version_w));
}

// All 13 characters are masked, the colon, the comma and the chat id included, with one dot for
// each.
TEST(Footer, TelegramPromptNeverShowsTheToken) {
    const App app = prompt(InputMode::Telegram, "123:secret,42");
    const std::string row = footer_row(app, Stats{}, 120);
    EXPECT_EQ(row.find("secret"), std::string::npos) << row;
    EXPECT_EQ(row.find("123"), std::string::npos) << row;
    std::string masks;
    for (int i = 0; i < 13; ++i) masks += "•";
    EXPECT_NE(row.find(masks + "_"), std::string::npos) << row;
}

// A cursor inside the text adds no "_": the cell under it is reversed instead. The input starts at
// column 11, so offset 2 is column 13, the "c".
TEST(Footer, CursorInsideTheInputIsAReversedCell) {
    App app = prompt(InputMode::Address, "abcd");
    app.input_cursor = 2;
    const tk::Buffer buf = draw_footer(app, Stats{}, 80);
    EXPECT_EQ(tk::dump_lines(buf)[0].substr(0, 15), " address > abcd");
    const tk::Cell* at = tk::cell_at(buf, 13, 0);
    EXPECT_EQ(at->symbol, "c");
    EXPECT_TRUE(at->reversed);
    EXPECT_FALSE(tk::cell_at(buf, 12, 0)->reversed);
}

}  // namespace
}  // namespace tandrel
