// The SETUP tab as a user sees it: whole screens of a configured miner and
// of a first run at the common terminal sizes, then each row's rules, the
// GPU split summary, and the Telegram token that must never show.
#include "ui/tab_setup.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mine_fixture.h"
#include "screen_file.h"
#include "support/env_guard.h"
#include "ui/frame.h"
#include "ui/theme.h"

namespace tandrel {
namespace {

using support::EnvGuard;

// Draws the SETUP card into memory buffers and checks its text, colours and whole screens. Most
// tests take configured_app or first_run_app, change its config, and draw it through setup_of. The
// result is then compared with a stored screen, read row by row through lines_of and value_of, or
// searched cell by cell. Tests that draw set XDG_CONFIG_HOME first, because the log file row
// prints a path beneath it. The GPU split summary and the single setting row are tested without
// drawing.
constexpr const char* kConfigHome = "/home/ann/.config";
// Has the form the alerts row accepts as a bot token, so the configured miner reads telegram on.
// Its six-character pieces are searched for on the drawn card, so a replacement must be at least
// six characters long and share no such run with other text on the tab.
constexpr const char* kToken = "123456789:AAHsecretTOKENvalue";

// A miner set up by hand: a worker name, two GPUs and the CPU, every alert
// channel and two GPU splits.
App configured_app() {
    App app;
    Config& c = app.config;
    c.stratums = {
        {"QUIVEL main", "quivel.example:3333", "mainnet", true},
        {"PELLIX-PRIME home", "10.0.0.2:23120", "mainnet", true},
        {"Tandrel · testnet4", "pool.example:23111", "testnet4", false},
    };
    // A zero-based index into stratums. Entry 0 is on mainnet; cases move to 2 for testnet4, or to
    // 9 for a selection past the end.
    c.selected = 0;
    // Keyed by network, so the address row follows the selected stratum: bc1qownaddress for entry
    // 0, tb1qtestaddress for entry 2.
    c.addrs = {{"mainnet", "bc1qownaddress"}, {"testnet4", "tb1qtestaddress"}};
    c.worker = "rig1";
    c.donate = 2.5;
    c.gpus = 2;
    c.cpu = true;
    c.log_file = true;
    c.api_port = 8787;
    c.alerts.sound = "";
    c.alerts.bell = true;
    c.alerts.desktop = false;
    c.alerts.telegram_token = kToken;
    c.alerts.telegram_chat = "4242";
    c.alerts.webhook_url = "https://hooks.example/x";
    // Worker 1 is written before worker 0 on purpose: the summary must still come out in worker
    // order. "nowhere" matches no stratum, which gives the question mark in row 9.
    c.gpu_pools = {{1, "pellix:60+nowhere:40"}, {0, "quivel"}};
    return app;
}

// The first run: the built-in stratums and nothing else set.
App first_run_app() {
    App app;
    app.config = default_config();
    // Port 0 means no local API, so row 8 reads off whatever port the default config carries.
    app.config.api_port = 0;
    return app;
}

// The card gets the whole buffer as its area, so width and height are the card's outer size,
// borders included.
tk::Buffer setup_of(const App& app, int width, int height) {
    tk::Buffer buf = blank(width, height);
    render_setup(buf, buf.area, app);
    return buf;
}

// The fourteen lines inside the card, drawn wide enough not to wrap, without
// the borders and trailing blanks.
std::vector<std::string> lines_of(const App& app) {
    // Sixteen rows are the fourteen lines plus the top and bottom borders. A narrower card would
    // wrap the long rows, and the row numbers used by the cases would no longer match.
    const tk::Buffer buf = setup_of(app, 260, 16);
    std::vector<std::string> lines;
    for (int y = 1; y <= 14; ++y) {
        // Columns 1 to 258 leave out the side borders, which stand in columns 0 and 259.
        std::string row = cells_text(buf, y, 1, 258);
        while (!row.empty() && row.back() == ' ') row.pop_back();
        // A blank row is kept as an empty string, so line n always sits at index n - 1.
        lines.push_back(row);
    }
    return lines;
}

// The value part of row `n` (1-based): what follows the label's 18 columns.
// The card trims the blanks a row begins with, so the label starts the row.
std::string value_of(const App& app, int n) {
    // A row number outside 1 to 14 makes at() throw; 0 does too, since 0 - 1 becomes a huge
    // unsigned index.
    const std::string line = lines_of(app).at(static_cast<std::size_t>(n - 1));
    // substr counts bytes, which equals columns here because the labels are plain ASCII. With an
    // empty value the trailing blanks are already trimmed, so the line is no longer than 18 and
    // the result is empty.
    return line.size() > 18 ? line.substr(18) : std::string();
}

// Row 6: the channels' states, then what raises an alert.
std::string alerts_row(std::string_view states) {
    return fmt::format(
        "{}   (a block — yours or your pool's — chimes · GPU down/up · pool outage · PELLIX / "
        "ORVANTS eligibility)",
        states);
}

TEST(SetupTab, Rows) {
    struct Case {
        const char* what;
        // A plain function pointer, so a case's lambda must capture nothing.
        void (*change)(Config&);
        int row;
        std::string value;
    };
    const auto keep = [](Config&) {};
    const Case cases[] = {
        {"selected stratum and its network", keep, 1, "QUIVEL main  [mainnet]"},
        {"another network", [](Config& c) { c.selected = 2; }, 1, "Tandrel · testnet4  [testnet4]"},
        {"selection past the end", [](Config& c) { c.selected = 9; }, 1, "  [mainnet]"},
        {"address of the selected network", [](Config& c) { c.selected = 2; }, 2,
         "tb1qtestaddress"},
        {"past the end reads mainnet's address", [](Config& c) { c.selected = 9; }, 2,
         "bc1qownaddress"},
        {"no address", [](Config& c) { c.addrs.clear(); }, 2, "— not set —"},
        {"worker and login", keep, 3, "rig1   → login bc1qownaddress.rig1"},
        {"login without an address", [](Config& c) { c.addrs.erase("mainnet"); }, 3,
         "rig1   → login .rig1"},
        {"no worker", [](Config& c) { c.worker.clear(); }, 3,
         "— none — mining as the bare address  (w to name this rig)"},
        {"donation as configured", keep, 4, "2.5% (mainnet)"},
        {"a donation below the floor is shown as it is", [](Config& c) { c.donate = 1; }, 4,
         "1.0% (mainnet)"},
        {"no donation off mainnet", [](Config& c) { c.selected = 2; }, 4, "off (testnet/regtest)"},
        {"regtest", [](Config& c) { c.stratums[0].network = "reg"; }, 4, "off (testnet/regtest)"},
        {"past the end counts as mainnet",
         [](Config& c) {
             // Index 9 has no stratum to give a network, so the row falls back to mainnet and
             // shows the donation. The 3 differs from the fixture's 2.5 and also checks the single
             // decimal: 3.0%.
             c.selected = 9;
             c.donate = 3;
         },
         4, "3.0% (mainnet)"},
        {"gpus and cpu", keep, 5, "2   cpu: on"},
        {"gpus automatic, cpu off",
         [](Config& c) {
             c.gpus.reset();
             c.cpu = false;
         },
         5, "auto   cpu: off"},
        {"every channel", keep, 6,
         alerts_row("sound on · bell on · desktop off · telegram on → chat 4242 · webhook on")},
        {"sound OFF in capitals",
         [](Config& c) {
             // Drops the fixture's token, chat and webhook, so this case also shows the default
             // bell and desktop states. The sound has to be set afterwards, or this assignment
             // would overwrite it.
             c.alerts = AlertCfg{};
             c.alerts.sound = "OFF";
         },
         6, alerts_row("sound off · bell on · desktop on · telegram off · webhook off")},
        {"sound Auto",
         [](Config& c) {
             // Recognised whatever its capitals: the row says sound on without a command in
             // brackets, unlike the next case.
             c.alerts.sound = "Auto";
             c.alerts.bell = false;
         },
         6, alerts_row("sound on · bell off · desktop off · telegram on → chat 4242 · webhook on")},
        {"a sound command",
         [](Config& c) {
             c.alerts.sound = "aplay ~/ding.wav";
             c.alerts.webhook_url.clear();
         },
         6,
         alerts_row("sound on (aplay ~/ding.wav) · bell on · desktop off · telegram on → chat "
                    "4242 · webhook off")},
        {"a dash is shown as a command",
         [](Config& c) {
             c.alerts.sound.assign(1, '-');  // g++ 12 warns falsely on = "-" here
             c.alerts.telegram_token.clear();
         },
         6, alerts_row("sound on (-) · bell on · desktop off · telegram off · webhook on")},
        // Telegram reads on only when alerts really go out.
        {"a token that is not a bot token", [](Config& c) { c.alerts.telegram_token = "abc:def"; },
         6,
         alerts_row("sound on · bell on · desktop off · telegram off (token not a bot token) · "
                    "webhook on")},
        {"a token without a chat", [](Config& c) { c.alerts.telegram_chat.clear(); }, 6,
         alerts_row("sound on · bell on · desktop off · telegram off (no chat) · webhook on")},
        {"neither a bot token nor a chat",
         [](Config& c) {
             // Digits and a colon are not enough for a bot token. With both faults present only
             // the token's reason is shown, not the missing chat.
             c.alerts.telegram_token = "12:a/b";
             c.alerts.telegram_chat.clear();
         },
         6,
         alerts_row("sound on · bell on · desktop off · telegram off (token not a bot token) · "
                    "webhook on")},
        {"a chat without a token", [](Config& c) { c.alerts.telegram_token.clear(); }, 6,
         alerts_row("sound on · bell on · desktop off · telegram off · webhook on")},
        {"log file beside config.json", keep, 7, "/home/ann/.config/tandrelminer/miner.log"},
        {"no log file", [](Config& c) { c.log_file = false; }, 7, "off (--no-log-file)"},
        {"local api", keep, 8, "http://127.0.0.1:8787/  ·  /metrics for Prometheus"},
        {"no local api", [](Config& c) { c.api_port = 0; }, 8, "off  (--api-port <port>)"},
        {"gpu splits in worker order", keep, 9,
         "worker 0 → QUIVEL main · worker 1 → PELLIX-PRIME home 60% + nowhere? 40%   (r → RIG)"},
        {"no gpu splits", [](Config& c) { c.gpu_pools.clear(); }, 9,
         "every worker mines the selected stratum  (r → RIG tab to send GPUs to other pools or "
         "split their power)   (r → RIG)"},
        {"updates, auto-update off", keep, 10,
         "the pool announces new versions → alert + ⬆ in the header · press u to update in-app · "
         "headless auto-update off"},
        {"updates, auto-update on", [](Config& c) { c.auto_update = true; }, 10,
         "the pool announces new versions → alert + ⬆ in the header · press u to update in-app · "
         "headless auto-update on"},
    };
    EnvGuard home("XDG_CONFIG_HOME", kConfigHome);
    // In the order of the card's rows and indexed by row - 1, so a case's row must lie between 1
    // and 10.
    const char* labels[] = {
        "selected stratum", "your address", "worker name", "donation",  "gpus",
        "alerts",           "log file",     "local api",   "gpu pools", "updates"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so one case's change cannot leak into the next.
        App app = configured_app();
        c.change(app.config);
        const std::string line = lines_of(app).at(static_cast<std::size_t>(c.row - 1));
        // Checking the label as well tells a moved row from a wrong value. Since lines_of trims
        // trailing blanks, a case with an empty value would fail here: "gpus" alone is not the
        // padded 18 characters.
        EXPECT_EQ(line.substr(0, 18), fmt::format("{:<18}", labels[c.row - 1]));
        EXPECT_EQ(value_of(app, c.row), c.value);
    }
}

// Row 6 is longer than the 118 columns inside this card, so the stored screen also covers
// wrapping, which lines_of avoids.
TEST(SetupTab, ConfiguredAt120x40) {
    EnvGuard home("XDG_CONFIG_HOME", kConfigHome);
    EXPECT_TRUE(matches_screen(setup_of(configured_app(), 120, 40), "setup/configured_120x40.txt"));
}

TEST(SetupTab, ConfiguredAt80x24) {
    EnvGuard home("XDG_CONFIG_HOME", kConfigHome);
    EXPECT_TRUE(matches_screen(setup_of(configured_app(), 80, 24), "setup/configured_80x24.txt"));
}

TEST(SetupTab, ConfiguredAt60x20) {
    EnvGuard home("XDG_CONFIG_HOME", kConfigHome);
    EXPECT_TRUE(matches_screen(setup_of(configured_app(), 60, 20), "setup/configured_60x20.txt"));
}

TEST(SetupTab, FirstRunAt120x40) {
    EnvGuard home("XDG_CONFIG_HOME", kConfigHome);
    EXPECT_TRUE(matches_screen(setup_of(first_run_app(), 120, 40), "setup/first_run_120x40.txt"));
}

TEST(SetupTab, FirstRunAt80x24) {
    EnvGuard home("XDG_CONFIG_HOME", kConfigHome);
    EXPECT_TRUE(matches_screen(setup_of(first_run_app(), 80, 24), "setup/first_run_80x24.txt"));
}

TEST(SetupTab, FirstRunAt60x20) {
    EnvGuard home("XDG_CONFIG_HOME", kConfigHome);
    EXPECT_TRUE(matches_screen(setup_of(first_run_app(), 60, 20), "setup/first_run_60x20.txt"));
}

// Telegram set up so that nothing can be sent, from the file or
// --telegram, reads off with the reason, wrapped as a user sees it.
TEST(SetupTab, TelegramNotABotTokenAt120x40) {
    EnvGuard home("XDG_CONFIG_HOME", kConfigHome);
    App app = configured_app();
    // The chat stays set, so the reason shown can only come from the token.
    app.config.alerts.telegram_token = "not-a-bot-token";
    EXPECT_TRUE(
        matches_screen(setup_of(app, 120, 40), "setup/telegram_not_a_bot_token_120x40.txt"));
}

TEST(SetupTab, TelegramWithoutAChatAt80x24) {
    EnvGuard home("XDG_CONFIG_HOME", kConfigHome);
    App app = configured_app();
    // The token stays valid, so the missing chat is the only reason left for telegram to read off.
    app.config.alerts.telegram_chat.clear();
    EXPECT_TRUE(matches_screen(setup_of(app, 80, 24), "setup/telegram_no_chat_80x24.txt"));
}

TEST(SetupTab, Colours) {
    EnvGuard home("XDG_CONFIG_HOME", kConfigHome);
    // The same size as in lines_of, so nothing wraps and a setting's row number is also its y in
    // the buffer; row 0 is the top border with the title.
    const tk::Buffer buf = setup_of(configured_app(), 260, 16);
    const struct {
        int row;
        // The colour is checked at the first cell of this text, so where it starts matters: "g
        // generate" starts on the key and must be accent, while " generate address" starts on the
        // blank after it and must be muted.
        const char* text;
        tk::Color color;
    } cases[] = {
        {0, "SETUP · address", palette::kAccent},
        {0, "╭", palette::kDim},
        {1, "selected stratum", palette::kMuted},
        {1, "QUIVEL main", palette::kAccent},
        {1, "  [mainnet]", palette::kAmber},
        {2, "bc1qownaddress", palette::kCyan},
        {3, "rig1", palette::kAccent},
        {3, "   → login", palette::kMuted},
        {4, "2.5% (mainnet)", palette::kAmber},
        {5, "2   cpu", palette::kAccent},
        {5, "   cpu: on", palette::kAccent},
        {6, "sound on", palette::kAmber},
        {6, "   (a block", palette::kMuted},
        {7, "/home/ann", palette::kMuted},
        {8, "http://", palette::kMuted},
        {9, "worker 0 → QUIVEL", palette::kAccent},
        {9, "   (r → RIG)", palette::kMuted},
        {10, "the pool announces", palette::kMuted},
        {12, "g generate", palette::kAccent},
        {12, " generate address", palette::kMuted},
        {12, "+/-", palette::kAccent},
        {12, " donation", palette::kMuted},
        {13, "r GPU", palette::kAccent},
        {13, " GPU → pool assignments", palette::kMuted},
        {14, "changes auto-save", palette::kMuted},
    };
    for (const auto& c : cases) {
        const tk::Cell* cell = cell_of(buf, c.row, c.text);
        // Stops the test before the null pointer would be read when the text is not on its row.
        ASSERT_NE(cell, nullptr) << c.text;
        EXPECT_EQ(cell->fg, c.color) << c.text;
        EXPECT_FALSE(cell->bold) << c.text;
    }

    // The placeholders differ in colour: a missing address keeps the cyan of a real one, while the
    // GPU row turns from accent to muted when no split is set.
    App app = configured_app();
    app.config.addrs.clear();
    app.config.gpu_pools.clear();
    const tk::Buffer unset = setup_of(app, 260, 16);
    EXPECT_EQ(cell_of(unset, 2, "— not set —")->fg, palette::kCyan);
    EXPECT_EQ(cell_of(unset, 9, "every worker")->fg, palette::kMuted);
}

// The token is what lets anyone post as the bot: no width may show any of it,
// whole or broken across rows.
TEST(SetupTab, TheTelegramTokenNeverShows) {
    EnvGuard home("XDG_CONFIG_HOME", kConfigHome);
    const App app = configured_app();
    const std::string token = kToken;
    // At 24 columns the card has 22 inside, fewer than the token's 29 characters, so a leaked
    // token would have to be cut or broken there.
    for (const int width : {260, 120, 80, 60, 40, 24}) {
        SCOPED_TRACE(width);
        const tk::Buffer buf = setup_of(app, width, 60);
        std::string all;
        for (const std::string& row : trimmed_rows(buf)) all += row;
        // Slides a six-character window over the token: 29 characters give starts 0 to 23. A token
        // broken in two leaves a piece of at least 15, so a window still finds it. Adding 6 on the
        // left avoids an unsigned underflow for a short token.
        for (std::size_t at = 0; at + 6 <= token.size(); ++at) {
            EXPECT_EQ(all.find(token.substr(at, 6)), std::string::npos) << token.substr(at, 6);
        }
    }
    // Shows that the token was really set and accepted; without this, the search above would also
    // pass on a card that ignored Telegram.
    EXPECT_NE(value_of(app, 6).find("telegram on → chat 4242 · webhook"), std::string::npos);
}

TEST(SetupTab, GpuPoolsSummary) {
    using Summary = std::vector<std::pair<std::size_t, std::string>>;
    const struct {
        const char* what;
        // Worker number to split text: items joined by "+", each with an optional ":" and
        // percentage. An item without one shares what is left, so "quivel:33.4+pellix" gives 33.4
        // and 66.6, shown as 33% and 67%.
        std::map<std::size_t, std::string> pools;
        // Pairs in ascending worker order. A worker whose text holds nothing usable, such as "+",
        // keeps its entry with an empty summary instead of being left out.
        Summary want;
    } cases[] = {
        {"none", {}, {}},
        {"worker 0 before worker 2",
         {{2, "quivel main"}, {0, "pellix"}},
         {{0, "PELLIX-PRIME home"}, {2, "QUIVEL main"}}},
        {"a whole split shows no percentage", {{1, "quivel:100"}}, {{1, "QUIVEL main"}}},
        {"an unknown stratum is marked",
         {{0, "pellix:60+nowhere:40"}},
         {{0, "PELLIX-PRIME home 60% + nowhere? 40%"}}},
        {"even shares of unweighted items",
         {{0, "quivel+testnet4"}},
         {{0, "QUIVEL main 50% + Tandrel · testnet4 50%"}}},
        {"whole percentages",
         {{3, "quivel:33.4+pellix"}},
         {{3, "QUIVEL main 33% + PELLIX-PRIME home 67%"}}},
        {"nothing usable in the text", {{4, "+"}}, {{4, ""}}},
    };
    for (const auto& c : cases) {
        Config config = configured_app().config;
        config.gpu_pools = c.pools;
        EXPECT_EQ(gpu_pools_summary(config), c.want) << c.what;
    }
}

TEST(SetupTab, SettingRow) {
    const tk::Line line =
        setting_row("gpus", {{"2", {.fg = palette::kAccent}}, {" x", {.fg = palette::kAmber}}});
    // Must hold before the spans are indexed below: one for the label, then one for each of the
    // two given.
    ASSERT_EQ(line.spans.size(), 3u);
    // Two leading blanks, then the label padded to 18. The card trims those two, which is why
    // value_of cuts at 18 and not at 20.
    EXPECT_EQ(line.spans[0].text, "  gpus              ");
    EXPECT_EQ(line.spans[0].style.fg, palette::kMuted);
    EXPECT_EQ(line.spans[1].text, "2");
    EXPECT_EQ(line.spans[2].style.fg, palette::kAmber);
}

TEST(SetupTab, IsTheBodyOfTabSix) {
    EnvGuard home("XDG_CONFIG_HOME", kConfigHome);
    App app = configured_app();
    app.tab = Tab::Setup;
    tk::Buffer buf = blank(120, 40);
    ui(buf, app, Stats{}, Instant{});
    // The card fills rows 1 to 38 of the 40; the first and last rows lie outside it.
    EXPECT_TRUE(row_text(buf, 1).starts_with("╭ SETUP · address"));
    EXPECT_TRUE(row_text(buf, 2).starts_with("│selected stratum  QUIVEL main"));
    EXPECT_TRUE(row_text(buf, 38).starts_with("╰───"));
}

TEST(SetupTab, SmallAreasDrawOnlyInsideThemselves) {
    EnvGuard home("XDG_CONFIG_HOME", kConfigHome);
    // From an empty area through one with no room inside the borders (2 by 2) to a single inner
    // column 38 rows high (3 by 40).
    const tk::Rect areas[] = {
        {0, 0, 0, 0}, {0, 0, 1, 1}, {0, 0, 2, 2}, {0, 0, 7, 3}, {0, 0, 3, 40}};
    for (const App& app : {configured_app(), first_run_app()}) {
        for (const tk::Rect area : areas) {
            // Larger than each area, so there are cells outside to check, and new each time, so
            // earlier drawing cannot count against this one.
            tk::Buffer buf = blank(30, 45);
            render_setup(buf, area, app);
            ASSERT_TRUE(blank_outside(buf, area));
        }
    }
}

}  // namespace
}  // namespace tandrel
