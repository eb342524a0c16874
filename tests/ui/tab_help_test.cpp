// The HELP reference as a user sees it: the row builder's padding, the rows
// that carry settings, the sections' layout and the wrapped card at the
// common sizes.
#include "ui/tab_help.h"

#include <gtest/gtest.h>

#include <string>

#include "mine_fixture.h"
#include "screen_file.h"
#include "support/env_guard.h"
#include "ui/frame.h"
#include "ui/theme.h"

namespace tandrel {
namespace {

// Starts from the defaults and sets the fields that the expected texts below quote, so a change to
// a value here has to be made in those strings too. Fields left alone keep whatever
// default_settings() gives.
Settings example_settings() {
    Settings s = default_settings();
    s.repo_web = "https://code.example/tandrel/miner";
    s.releases_web = "https://code.example/tandrel/miner/releases";
    s.pool_host = "pool.example";
    s.gateway_host = "gateway.example";
    s.min_gateway_rev = "0.2.3";
    return s;
}

// Joins the spans so that a row's wording can be compared however it is split up; the styles are
// lost, so colours need checks of their own.
std::string text_of(const tk::Line& line) {
    std::string text;
    for (const tk::Span& span : line.spans) text += span.text;
    return text;
}

// The line of `text` whose key (first span) is "  {key}" padded.
const tk::Line* row_with_key(const tk::Text& text, const std::string& key) {
    // The blank after the key ends the match at the padding, so "p" finds "  p   …" but not a
    // longer key that starts with p. A key may bring its own indent: "  gateway only" matches a
    // row that starts with four blanks. The first match wins, and the pointer goes into `text`,
    // which must outlive it.
    for (const tk::Line& line : text) {
        if (line.spans.size() == 2 && line.spans[0].text.starts_with("  " + key + " ")) {
            return &line;
        }
    }
    return nullptr;
}

TEST(HelpRow, KeyPaddedToSeventeenLongerKeptWhole) {
    // A key cell is two blanks, the key padded to 17 characters and one blank, 20 in all: "p" gets
    // 16 blanks of padding. The 20 characters of "--exit-if-no-share N" get no padding but keep
    // the closing blank, which makes 23.
    const std::pair<std::string, std::string> cases[] = {
        {"p", "  p                 "},
        {"1-7 / Tab", "  1-7 / Tab         "},
        {"17 characters key", "  17 characters key "},
        {"--exit-if-no-share N", "  --exit-if-no-share N "},
        // Padding counts characters, not bytes or columns.
        {"🌌 PELLIX-PRIME", "  🌌 PELLIX-PRIME    "},
    };
    for (const auto& [key, want] : cases) {
        const tk::Line line = help_row(key, "what it does");
        // Stops the test before the indexing below could run past the spans.
        ASSERT_EQ(line.spans.size(), 2U);
        EXPECT_EQ(line.spans[0].text, want);
        // Compares the whole style, so a stray bold would fail as well as a wrong colour.
        EXPECT_EQ(line.spans[0].style, tk::Style{.fg = palette::kAccent});
        EXPECT_EQ(line.spans[1].text, "what it does");
        EXPECT_EQ(line.spans[1].style, tk::Style{.fg = palette::kMuted});
    }
}

TEST(HelpText, RowsThatCarrySettings) {
    const tk::Text text = help_text(example_settings());
    // The two blanks inside the key count towards its 17 characters: 14 are used here, which
    // leaves three of padding and the closing blank.
    const tk::Line* gateway = row_with_key(text, "  gateway only");
    ASSERT_NE(gateway, nullptr);
    EXPECT_EQ(text_of(*gateway),
              "    gateway only    since block 977350 mainnet mining goes through a DATUM gateway "
              "of your own: SEBRIN (gateway.example:8443/sebrin.php), Umbrel, StartOS or VORMEX");
    // With its indent this key is 18 characters long, one over the padded width, so a single blank
    // separates it from the text.
    const tk::Line* node = row_with_key(text, "  0.4% (your node)");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(text_of(*node),
              "    0.4% (your node) run a BLAKE2b node + a DATUM gateway (VORMEX ≥ 0.2.3, ORVANTS "
              "forks, StartOS) → STRATUMS → ORVANTS · your gateway → Enter → its host:port "
              "(VORMEX default 23334) · username = your address");

    // The closing lines: labels muted, addresses cyan.
    const tk::Line& source = text[text.size() - 2];
    EXPECT_EQ(text_of(source),
              "  source   https://code.example/tandrel/miner   releases "
              "https://code.example/tandrel/miner/releases");
    // Label and address alternate as separate spans, which is what lets each have its own colour.
    ASSERT_EQ(source.spans.size(), 4U);
    EXPECT_EQ(source.spans[0].style.fg, palette::kMuted);
    EXPECT_EQ(source.spans[1].style.fg, palette::kCyan);
    EXPECT_EQ(source.spans[2].style.fg, palette::kMuted);
    EXPECT_EQ(source.spans[3].style.fg, palette::kCyan);
    const tk::Line& pool = text.back();
    EXPECT_EQ(text_of(pool), "  Pool     pool.example");
    EXPECT_EQ(pool.spans.back().style.fg, palette::kCyan);
    // An empty line sets the two closing lines apart from the last section.
    EXPECT_TRUE(text[text.size() - 3].spans.empty());
}

TEST(HelpText, LongKeysAndTheModeRows) {
    const tk::Text text = help_text(example_settings());
    const std::pair<std::string, std::string> rows[] = {
        {"--exit-if-no-share N",
         "  --exit-if-no-share N exit (code 3) after N min connected + hashing with no accepted "
         "share, (4) a GPU driver hang, (5) a frozen engine → let HiveOS/systemd restart"},
        {"⋈ ORVANTS",
         "  ⋈ ORVANTS         a node you point at builds the block · 99.6% of every block to the "
         "VARUD work window, split by share of work · 0.4% fee through a gateway, 2.9% on "
         "Tandrel's node"},
        {"🌌 PELLIX-PRIME",
         "  🌌 PELLIX-PRIME    98% of every block split among ALL eligible miners by weight · "
         "suppliers' templates · supplier 1% · Tandrel 1% · 7d loyalty"},
        {"block sound",
         "  block sound       a block chimes out loud (3 bells + a WAV through "
         "afplay/paplay/aplay/ffplay/mpv, PowerShell on Windows) · SETUP s toggles · x plays it "
         "· --sound off | --sound 'mpg123 -q /my/horn.mp3'"},
        {"  the rune",
         "    the rune        ORVANTS' mark is the Dagaz rune ᛞ; most terminal fonts lack it, so "
         "the miner shows the look-alike ⋈ · --rune unicode (or config \"rune\": \"unicode\") for "
         "the real ᛞ"},
        {"by hand",
         "  by hand           cd tandrel-miner && git pull && ./build.sh    (then relaunch the "
         "miner)"},
    };
    // Each row is looked up by key and not by position, so rows may be added or moved without
    // touching this table. The key is printed on failure because the loop shares one assertion.
    for (const auto& [key, want] : rows) {
        const tk::Line* row = row_with_key(text, key);
        ASSERT_NE(row, nullptr) << key;
        EXPECT_EQ(text_of(*row), want);
    }
}

// Headings cyan and bold; one empty line between sections, two before Update.
TEST(HelpText, SectionsAndTheirSeparators) {
    const tk::Text text = help_text(example_settings());
    std::vector<std::string> outline;
    for (const tk::Line& line : text) {
        // Reduces each line to an outline entry: "" for an empty line, the text of a lone bold
        // span for a heading, and "rows" for anything else. A run of rows gives one entry, so
        // sections can grow freely, while each empty line is kept and a doubled separator shows
        // up.
        if (line.spans.empty()) {
            outline.push_back("");
        } else if (line.spans.size() == 1 && line.spans[0].style.bold == true) {
            EXPECT_EQ(line.spans[0].style.fg, palette::kCyan);
            outline.push_back(line.spans[0].text);
        } else if (outline.empty() || outline.back() != "rows") {
            outline.push_back("rows");
        }
    }
    // The last "rows" is the pair of closing lines, which follow an empty line without a heading.
    EXPECT_EQ(outline, (std::vector<std::string>{
                           " Keys", "rows", "", " Alerts · log · API", "rows", "",
                           " Pools — same BLAKE2b chain, different ways to get paid", "rows", "",
                           " Troubleshooting", "rows", "", "", " Update", "rows", "", "rows"}));
    // Rows per section, in order.
    const std::pair<std::string, std::string> firsts[] = {{"1-7 / Tab", "p"},
                                                          {"alerts", "block sound"},
                                                          {"  gateway only", "⋈ ORVANTS"},
                                                          {"build fails", "no GPU"},
                                                          {"new version", "u"}};
    for (const auto& [a, b] : firsts) {
        const tk::Line* ra = row_with_key(text, a);
        const tk::Line* rb = row_with_key(text, b);
        ASSERT_TRUE(ra && rb) << a;
        // Both pointers go into the same text, so a difference of 1 means that the second row
        // directly follows the first.
        EXPECT_EQ(rb - ra, 1) << a;
    }
}

tk::Buffer help_of(int width, int height) {
    tk::Buffer buf = blank(width, height);
    render_help(buf, buf.area, example_settings());
    return buf;
}

// Wrapped at words with each row's leading blanks trimmed; a short terminal
// cuts the end.
TEST(HelpTab, At120x40) {
    EXPECT_TRUE(matches_screen(help_of(120, 40), "help/help_120x40.txt"));
}

TEST(HelpTab, At80x24) {
    EXPECT_TRUE(matches_screen(help_of(80, 24), "help/help_80x24.txt"));
}

TEST(HelpTab, At60x20) {
    EXPECT_TRUE(matches_screen(help_of(60, 20), "help/help_60x20.txt"));
}

// Tall enough for everything: the closing lines end the card.
TEST(HelpTab, ClosingLinesAtTheEnd) {
    const tk::Buffer buf = help_of(200, 80);
    int last = 0;
    // Skips the border rows 0 and 79. Because row 0 is never searched, `last` still being 0 means
    // that nothing was found; otherwise it holds the lowest match.
    for (int y = 1; y < 79; ++y) {
        if (row_text(buf, y).find("Pool     ") != std::string::npos) last = y;
    }
    ASSERT_GT(last, 0);
    // The length is taken from the expected string because substr counts bytes and "│" is more
    // than one. The row's two leading blanks are gone here, trimmed by the wrapping.
    EXPECT_EQ(row_text(buf, last).substr(0, std::string("│Pool     pool.example").size()),
              "│Pool     pool.example");
    EXPECT_EQ(cell_of(buf, last, "pool.example")->fg, palette::kCyan);
    EXPECT_EQ(cell_of(buf, last, "Pool")->fg, palette::kMuted);
    EXPECT_EQ(cell_of(buf, 0, "HELP")->fg, palette::kCyan);
    EXPECT_TRUE(cell_of(buf, 1, "Keys")->bold);
    EXPECT_EQ(cell_of(buf, 2, "1-7 / Tab")->fg, palette::kAccent);
    EXPECT_EQ(cell_of(buf, 2, "switch tabs")->fg, palette::kMuted);
}

// The running program shows the hosts its environment names.
TEST(HelpTab, FrameShowsTheConfiguredAddresses) {
    // Both variables are set before the App exists and stay set until after the frame is drawn, so
    // it doesn't matter which of the two steps reads them.
    support::EnvGuard pool("TANDREL_POOL_HOST", "pool.test");
    support::EnvGuard gateway("TANDREL_GATEWAY_HOST", "gw.test");
    App app;
    app.tab = Tab::Help;
    const Stats stats;
    // The gateway row is about 155 characters long, so at 240 columns it isn't wrapped and the
    // search text, which has a blank in it, stays on one line.
    tk::Buffer buf = blank(240, 80);
    ui(buf, app, stats, Instant{});
    const std::string text = screen(buf);
    EXPECT_NE(text.find("│Pool     pool.test"), std::string::npos) << text;
    EXPECT_NE(text.find("SEBRIN (gw.test:8443/sebrin.php)"), std::string::npos) << text;
}

}  // namespace
}  // namespace tandrel
