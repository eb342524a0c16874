/*
 * Presses keys against an App and checks what they change: its tab, status and prompt, the shared
 * target and stats, and the saved settings. KeyRig sends keys through handle_key with a
 * configuration folder of its own, so a change can be followed from the App into config.json.
 * Where the returned effects or a made-up KeyView matter, decide_key is called directly on a bare
 * App. A prompt is opened by a key or by open_prompt, edited by further keys and closed by Enter
 * or Esc, and prompt_view gives the part of it that is shown. Table rows get an App or rig of
 * their own, except where steps build on each other.
 */
#include "ui/keys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/text.h"
#include "core/version.h"
#include "support/temp_config_home.h"
#include "ui/key_rig.h"

namespace tandrel {
namespace {

namespace fs = std::filesystem;
using tk::char_key;
using tk::code_key;
using tk::Key;
using tk::KeyCode;

// One plain key press per code point, so a character of several bytes is still a single key.
std::vector<Key> chars(std::u32string_view text) {
    std::vector<Key> keys;
    for (char32_t ch : text) keys.push_back(char_key(ch));
    return keys;
}

// ---- global keys --------------------------------------------------------

TEST(GlobalKeys, SwitchTabsLeaveAndIgnoreChords) {
    // Digits 1 to 8 pick a tab, and 0 and 9 fall outside. A letter or digit held with Ctrl or Alt
    // is another key and must do nothing, Ctrl-C excepted; capitals do not count as their small
    // letters either.
    const struct {
        const char* what;
        Tab from;
        std::vector<Key> keys;
        Tab tab;
        KeyOutcome outcome;
    } cases[] = {
        {"Tab moves on", Tab::Mine, {code_key(KeyCode::Tab)}, Tab::Data, KeyOutcome::Stay},
        {"Tab wraps RIG to MINE", Tab::Rig, {code_key(KeyCode::Tab)}, Tab::Mine, KeyOutcome::Stay},
        {"digits pick tabs", Tab::Mine, {char_key(U'3')}, Tab::Stratums, KeyOutcome::Stay},
        {"8 is RIG", Tab::Help, {char_key(U'8')}, Tab::Rig, KeyOutcome::Stay},
        {"9 is no tab", Tab::Learn, {char_key(U'9')}, Tab::Learn, KeyOutcome::Stay},
        {"0 is no tab", Tab::Learn, {char_key(U'0')}, Tab::Learn, KeyOutcome::Stay},
        {"q leaves", Tab::Setup, {char_key(U'q')}, Tab::Setup, KeyOutcome::Leave},
        {"Esc leaves", Tab::Mine, {kEsc}, Tab::Mine, KeyOutcome::Leave},
        {"Ctrl-C leaves", Tab::Rig, {kCtrlC}, Tab::Rig, KeyOutcome::Leave},
        {"Ctrl-q is not q", Tab::Mine, {char_key(U'q', tk::kCtrl)}, Tab::Mine, KeyOutcome::Stay},
        {"Alt-q is not q", Tab::Mine, {char_key(U'q', tk::kAlt)}, Tab::Mine, KeyOutcome::Stay},
        {"Ctrl-3 is not 3", Tab::Mine, {char_key(U'3', tk::kCtrl)}, Tab::Mine, KeyOutcome::Stay},
        {"Q is not q", Tab::Mine, {char_key(U'Q')}, Tab::Mine, KeyOutcome::Stay},
    };
    for (const auto& c : cases) {
        KeyRig rig;
        rig.app.tab = c.from;
        // press_all returns the outcome of the last key only, so a key that leaves has to come
        // last in its row.
        EXPECT_EQ(rig.press_all(c.keys), c.outcome) << c.what;
        EXPECT_EQ(rig.app.tab, c.tab) << c.what;
        // Leaving must not be mistaken for leaving to update, which sets this flag.
        EXPECT_FALSE(rig.app.update_requested) << c.what;
    }
}

// Ctrl-C has to be looked at before the prompt gets the key; a prompt swallows other chords, and
// the program could not be left this way while one is open.
TEST(GlobalKeys, CtrlCLeavesEvenWithAPromptOpen) {
    KeyRig rig;
    open_prompt(rig.app, InputMode::Worker, "rig");
    EXPECT_EQ(rig.press(kCtrlC), KeyOutcome::Leave);
    EXPECT_EQ(rig.app.input, "rig") << "Ctrl-C is not typed into the prompt";
}

TEST(GlobalKeys, PauseFlipsTheSharedFlag) {
    KeyRig rig;
    // A copy of the handle, not of the value. Reading through it shows that the key stores into
    // the shared flag; giving the App a new flag would pass unnoticed by the engine.
    auto engine_view = rig.app.paused;  // the engine holds the same flag
    EXPECT_EQ(rig.press(char_key(U'p')), KeyOutcome::Stay);
    EXPECT_TRUE(engine_view->load());
    EXPECT_EQ(rig.app.status, "⏸ mining paused — press p to resume");
    rig.press(char_key(U'p'));
    EXPECT_FALSE(engine_view->load());
    EXPECT_EQ(rig.app.status, "▶ mining resumed");
    rig.press(char_key(U'p', tk::kCtrl));
    EXPECT_FALSE(engine_view->load()) << "Ctrl-p is not p";
}

// With no prompt open, even a key that means nothing, like "z", removes the old message. Two
// exceptions have tests further down: an open prompt keeps its status, and so does a paste that no
// prompt takes.
TEST(GlobalKeys, EveryKeyClearsTheStatus) {
    KeyRig rig;
    rig.press(char_key(U'p'));
    ASSERT_FALSE(rig.app.status.empty());
    rig.press(char_key(U'z'));
    EXPECT_EQ(rig.app.status, "");
}

// ---- the update offer ---------------------------------------------------

TEST(UpdateOffer, WithoutAnUpdateNamesTheRunningVersion) {
    KeyRig rig;
    EXPECT_EQ(rig.press(char_key(U'u')), KeyOutcome::Stay);
    EXPECT_EQ(rig.app.status,
              "you're on the latest version (v" + std::string(running_version()) + ")");
    // Nothing was offered, so nothing may wait for a confirmation: the next u must not start an
    // update.
    EXPECT_FALSE(rig.app.update_confirm);
}

TEST(UpdateOffer, WithNoWayToInstallSaysHowToBuild) {
    // Decided on the view: whether this program has a checkout or a release
    // depends on where the test program itself was built.
    KeyView view;
    view.update_available = true;
    view.latest_version = "9.9.9";
    view.update_route = UpdateRoute::None;
    App app;
    // The first u. On the other routes a second one would confirm, so it is pressed twice to show
    // that without a route even that neither leaves nor requests an update.
    decide_key(app, char_key(U'u'), view);
    EXPECT_EQ(decide_key(app, char_key(U'u'), view).outcome, KeyOutcome::Stay);
    EXPECT_TRUE(
        app.status.starts_with("no git checkout and no prebuilt release for this platform — "
                               "build from source: git clone "));
    EXPECT_TRUE(app.status.ends_with(" && ./build.sh"));
    EXPECT_FALSE(app.update_requested);
}

// The first u arms the confirmation and the very next key either uses it or drops it. In "upu" the
// p drops it, so the last u asks again and leaves it armed. After "uu" the status is empty, as the
// second u cleared the question and the program leaves.
TEST(UpdateOffer, TheConfirmingUMustBeTheVeryNextKey) {
    KeyView view;
    view.update_available = true;
    view.latest_version = "1.4.0";
    const struct {
        const char* what;
        UpdateRoute route;
        std::u32string keys;
        KeyOutcome outcome;
        bool requested;
        bool confirm_after;
        const char* status;
    } cases[] = {
        {"first u asks", UpdateRoute::Checkout, U"u", KeyOutcome::Stay, false, true,
         "⬆ update to v1.4.0: git pull + build + relaunch — mining pauses ~1–2 min · press u again "
         "to confirm"},
        {"release route", UpdateRoute::Release, U"u", KeyOutcome::Stay, false, true,
         "⬆ update to v1.4.0: download the release binary + relaunch — mining pauses a few seconds "
         "· press u again to confirm"},
        {"u u leaves to update", UpdateRoute::Checkout, U"uu", KeyOutcome::LeaveAndUpdate, true,
         false, ""},
        {"u p u asks again", UpdateRoute::Release, U"upu", KeyOutcome::Stay, false, true,
         "⬆ update to v1.4.0: download the release binary + relaunch — mining pauses a few seconds "
         "· press u again to confirm"},
    };
    for (const auto& c : cases) {
        App app;
        // The route is the only part of the view that changes from case to case, and it decides
        // which way of updating the question describes.
        view.update_route = c.route;
        KeyOutcome last = KeyOutcome::Stay;
        for (char32_t ch : c.keys) last = decide_key(app, char_key(ch), view).outcome;
        EXPECT_EQ(last, c.outcome) << c.what;
        EXPECT_EQ(app.update_requested, c.requested) << c.what;
        EXPECT_EQ(app.update_confirm, c.confirm_after) << c.what;
        EXPECT_EQ(app.status, c.status) << c.what;
    }
}

// ---- cycling the viewed group ---------------------------------------------

std::vector<SessionView> groups(std::size_t n) {
    // Neighbouring groups differ in each field, so a value copied from the wrong one shows. For
    // two groups: pool1 has workers 0 and 2, is connected and is PELLIX; pool2 has workers 1 and
    // 3, is not connected, has the wrong algorithm and is ORVANTS.
    std::vector<SessionView> out;
    for (std::size_t i = 0; i < n; ++i) {
        SessionView g;
        g.name = "pool" + std::to_string(i + 1);
        g.pool = "host" + std::to_string(i + 1) + ":3333";
        g.workers = {i, i + 2};
        g.connected = i % 2 == 0;
        g.wrong_algo = i == 1;
        g.mode = i == 0 ? PoolMode::Pellix : PoolMode::Orvants;
        out.push_back(g);
    }
    return out;
}

// The round is group 1, group 2, overview, group 1 again. One rig serves all the steps, since each
// starts where the last one ended.
TEST(CycleGroup, WalksTheGroupsThenTheOverview) {
    KeyRig rig;
    {
        // The braces end the lock before the first key is pressed, because the key handler works
        // on the same stats.
        auto s = rig.stats.lock();
        s->groups = groups(2);
        s->view_group = 0;
        s->overview = false;
    }
    // Away from 0, so the reset that comes with a change of view can be seen.
    rig.app.scroll = 4;
    const struct {
        bool overview;
        std::size_t view_group;
        std::string pool;
        bool connected;
        PoolMode mode;
        std::string status;
    } steps[] = {
        {false, 1, "host2:3333", false, PoolMode::Orvants,
         "group 2/2 · pool2 · workers [1, 3] · g next"},
        {true, 0, "host1:3333", true, PoolMode::Pellix,
         "overview · 2 groups · g drills into a group"},
        {false, 0, "host1:3333", true, PoolMode::Pellix,
         "group 1/2 · pool1 · workers [0, 2] · g next"},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(rig.press(char_key(U'g')), KeyOutcome::Stay);
        auto s = rig.stats.lock();
        EXPECT_EQ(s->overview, step.overview) << step.status;
        EXPECT_EQ(s->view_group, step.view_group) << step.status;
        // The viewed group's pool, name, connection and mode are copied to the top level of the
        // stats, where single-pool views can read them. The overview goes back to index 0 and
        // carries the first group's values.
        EXPECT_EQ(s->pool, step.pool) << step.status;
        EXPECT_EQ(s->pool_name, s->groups[step.view_group].name) << step.status;
        EXPECT_EQ(s->connected, step.connected) << step.status;
        EXPECT_EQ(s->wrong_algo, step.view_group == 1) << step.status;
        EXPECT_EQ(s->mode, step.mode) << step.status;
        EXPECT_EQ(rig.app.status, step.status);
        EXPECT_EQ(rig.app.scroll, 0u);
    }
}

// "elsewhere:1" differs from the group's own "host1:3333", so copying the group over the stats
// would be noticed. The key only leaves advice, and the scroll position stays as well.
TEST(CycleGroup, OneGroupChangesNothing) {
    KeyRig rig;
    {
        auto s = rig.stats.lock();
        s->groups = groups(1);
        s->pool = "elsewhere:1";
    }
    rig.app.scroll = 3;
    rig.press(char_key(U'g'));
    EXPECT_EQ(rig.app.status,
              "one group — send GPUs to other pools in SETUP → r  (0=PELLIX,1=ORVANTS)");
    EXPECT_EQ(rig.app.scroll, 3u);
    EXPECT_EQ(rig.stats.lock()->pool, "elsewhere:1");
}

// Index 7 is first brought back to 2, the last of three, and the step after the last group is the
// overview. Used as it is, 7 would point outside the list.
TEST(CycleGroup, AStaleIndexPastTheEndIsClamped) {
    Stats stats;
    stats.groups = groups(3);
    stats.view_group = 7;  // left over from a larger plan
    App app;
    EXPECT_EQ(cycle_group(stats, app), "overview · 3 groups · g drills into a group");
    EXPECT_TRUE(stats.overview);
    EXPECT_EQ(stats.view_group, 0u);
    EXPECT_EQ(stats.pool, "host1:3333");
}

// With two groups the group key would have moved the view to index 1. SETUP must not react that
// way to g.
TEST(CycleGroup, GOnSetupIsNotTheGroupKey) {
    KeyRig rig;
    rig.stats.lock()->groups = groups(2);
    rig.app.tab = Tab::Setup;
    rig.press(char_key(U'g'));
    EXPECT_EQ(rig.stats.lock()->view_group, 0u);
    EXPECT_FALSE(rig.stats.lock()->overview);
}

// ---- the member list on MINE and NETWORK -----------------------------------

TEST(ScrollKeys, StayWithinTheMemberList) {
    // The position is a member's index, so it stops at rows - 1, and a page is ten rows: 5 goes to
    // 15, but 25 stops at 29 of 30, and 5 up stops at 0. An empty list must stay at 0, as 0 - 1 in
    // an unsigned type would be a huge position.
    const Key up = code_key(KeyCode::Up), down = code_key(KeyCode::Down);
    const Key pgup = code_key(KeyCode::PageUp), pgdn = code_key(KeyCode::PageDown);
    const struct {
        std::size_t rows;
        std::size_t from;
        std::vector<Key> keys;
        std::size_t want;
    } cases[] = {
        {5, 0, {down, down}, 2}, {5, 3, {down, down, down}, 4},
        {5, 1, {up, up, up}, 0}, {5, 2, {kEnd}, 4},
        {5, 4, {kHome}, 0},      {0, 0, {kEnd}, 0},
        {0, 0, {pgdn}, 0},       {0, 0, {down}, 0},
        {30, 5, {pgdn}, 15},     {30, 25, {pgdn}, 29},
        {30, 25, {pgup}, 15},    {30, 5, {pgup}, 0},
    };
    // MINE and NETWORK scroll alike, so each case runs on both.
    for (Tab tab : {Tab::Mine, Tab::Network}) {
        for (const auto& c : cases) {
            KeyRig rig;
            {
                auto s = rig.stats.lock();
                s->mode = PoolMode::Pellix;
                s->pellix = PellixInfo{};
                // Only the number of members counts here, so default-made ones will do.
                s->pellix->members.resize(c.rows);
            }
            rig.app.tab = tab;
            rig.app.scroll = c.from;
            rig.press_all(c.keys);
            EXPECT_EQ(rig.app.scroll, c.want)
                << "rows " << c.rows << " from " << c.from << " tab " << int(tab);
        }
    }
}

// End must stop at 2, the last of the three ORVANTS miners, and not at 19, the last of the PELLIX
// members that are also there.
TEST(ScrollKeys, CountTheViewedModesList) {
    KeyRig rig;
    {
        auto s = rig.stats.lock();
        s->mode = PoolMode::Orvants;
        s->pellix = PellixInfo{};
        s->pellix->members.resize(20);  // another mode's list does not count
        s->orvants = OrvantsInfo{};
        s->orvants->miners.resize(3);
    }
    rig.press(kEnd);
    EXPECT_EQ(rig.app.scroll, 2u);
    // The list goes away while the position is 2. Down then neither moves it nor pulls it back to
    // 0.
    rig.stats.lock()->orvants.reset();
    rig.press(code_key(KeyCode::Down));
    EXPECT_EQ(rig.app.scroll, 2u) << "an absent list has no rows to move into";
    rig.app.tab = Tab::Data;
    rig.press(kHome);
    EXPECT_EQ(rig.app.scroll, 2u) << "DATA has no scroll keys";
}

// ---- prompt editing -----------------------------------------------------

TEST(PromptEditing, InsertsAndRemovesWholeCharactersAtTheCursor) {
    // The cursor is a byte offset that stays on character borders. "aé€😀" takes 1, 2, 3 and 4
    // bytes, so it starts at 10; Left twice gives 6 and then 3, and Backspace removes the two
    // bytes of "é" and ends at 1. At either end of the text, a key with nothing to remove or pass
    // changes nothing.
    const struct {
        const char* start;
        std::vector<Key> keys;
        const char* text;
        std::size_t cursor;
    } cases[] = {
        {"", chars(U"ab"), "ab", 2},
        {"ad", {kLeft, char_key(U'b'), char_key(U'c')}, "abcd", 3},
        {"abc", {kHome, char_key(U'>')}, ">abc", 1},
        {"abc", {kHome, kRight, kEnd, char_key(U'!')}, "abc!", 4},
        {"abc", {kBack}, "ab", 2},
        {"abc", {kLeft, kBack}, "ac", 1},
        {"abc", {kHome, kBack}, "abc", 0},
        {"abc", {kHome, kDel}, "bc", 0},
        {"abc", {kDel}, "abc", 3},
        {"", {kBack, kDel, kLeft, kRight}, "", 0},
        // Multi-byte characters move and go as a whole.
        {"aé€😀", {kBack}, "aé€", 6},
        {"aé€😀", {kLeft, kLeft, kBack}, "a€😀", 1},
        {"aé€😀", {kHome, kRight, kDel}, "a€😀", 1},
        {"é", {kLeft, char_key(U'ß')}, "ßé", 2},
        {"x", chars(U"日本"), "x日本", 7},
        // Chords and keys without an editing meaning do nothing.
        {"ab", {char_key(U'c', tk::kCtrl), char_key(U'x', tk::kAlt)}, "ab", 2},
        {"ab", {code_key(KeyCode::Up), code_key(KeyCode::Tab), code_key(KeyCode::Insert)}, "ab", 2},
    };
    for (const auto& c : cases) {
        KeyRig rig;
        open_prompt(rig.app, InputMode::Worker, c.start);
        // Stay for each sequence, and the mode checked below, show that no editing key closes the
        // prompt or leaves the program.
        EXPECT_EQ(rig.press_all(c.keys), KeyOutcome::Stay) << c.start;
        EXPECT_EQ(rig.app.input, c.text) << c.start;
        EXPECT_EQ(rig.app.input_cursor, c.cursor) << c.start;
        EXPECT_EQ(rig.app.input_mode, InputMode::Worker) << c.start;
    }
}

// The limit is looked at before the character goes in: below 120 bytes it is taken whole, so 119
// bytes and a four-byte character make 123. At 120 nothing more is taken, however small.
TEST(PromptEditing, TakesCharactersOnlyBelowTheLimit) {
    const struct {
        std::size_t held;
        char32_t ch;
        std::size_t after;
    } cases[] = {
        {119, U'x', 120}, {119, U'é', 121}, {119, U'😀', 123}, {120, U'x', 120}, {120, U'é', 120},
    };
    for (const auto& c : cases) {
        KeyRig rig;
        open_prompt(rig.app, InputMode::NewStratum, std::string(c.held, 'a'));
        rig.press(kHome);  // the limit holds wherever the cursor is
        rig.press(char_key(c.ch));
        EXPECT_EQ(rig.app.input.size(), c.after) << c.held << " + U+" << std::hex << int(c.ch);
    }
}

// Outside a prompt these keys would leave, pause, offer an update, cycle the groups and pick a
// tab. Here they are only typed, and Tab, which is no text, does nothing.
TEST(PromptEditing, GlobalKeysAreTextWhileAPromptIsOpen) {
    KeyRig rig;
    open_prompt(rig.app, InputMode::Worker);
    EXPECT_EQ(rig.press_all(chars(U"qpug3")), KeyOutcome::Stay);
    EXPECT_EQ(rig.press(code_key(KeyCode::Tab)), KeyOutcome::Stay);
    EXPECT_EQ(rig.app.input, "qpug3");
    EXPECT_EQ(rig.app.tab, Tab::Mine);
    EXPECT_FALSE(rig.app.paused->load());
}

// A paste is a single key that carries its whole text, so a line break in it is not an Enter
// press.
Key pasted(std::string text) {
    Key key = code_key(KeyCode::Paste);
    key.text = std::move(text);
    return key;
}

// The status says what to type, so typing, editing and pasting must leave it there, unlike keys
// pressed outside a prompt. It goes when the prompt closes: Esc clears it and Enter puts its
// result in its place.
TEST(PromptEditing, WhatToTypeStaysWhileThePromptIsOpen) {
    const struct {
        const char* what;
        std::vector<Key> keys;
        bool open;
        std::string status;
    } cases[] = {
        {"typing", chars(U"gw:1"), true, "type it here"},
        {"editing", {code_key(KeyCode::Left), code_key(KeyCode::Backspace)}, true, "type it here"},
        {"a paste", {pasted("gw:1")}, true, "type it here"},
        {"Esc closes it", {kEsc}, false, ""},
        {"Enter says what became of it", {char_key(U'x'), kEnter}, false, "format: host:port"},
    };
    for (const auto& c : cases) {
        KeyRig rig;
        rig.app.config.stratums.push_back({"ORVANTS", "your-gateway:port", "mainnet", false});
        // Taken after the push, so the cursor is on the new ORVANTS entry, the last in the list.
        rig.app.cursor = rig.app.config.stratums.size() - 1;
        // The closing blank matters: typing "x" behind it gives "h:1 x", whose inner blank makes
        // Enter refuse the address. A blank at the end alone would be trimmed.
        open_prompt(rig.app, InputMode::Gateway, "h:1 ");
        rig.app.status = "type it here";
        rig.press_all(c.keys);
        EXPECT_EQ(rig.app.input_mode.has_value(), c.open) << c.what;
        EXPECT_EQ(rig.app.status, c.status) << c.what;
    }
}

// The first Esc belongs to the prompt and the second, with none open, leaves the program.
TEST(PromptEditing, EscClosesOnlyThePromptAndChangesNoSetting) {
    KeyRig rig;
    open_prompt(rig.app, InputMode::Gateway, "h:1");
    rig.app.connect_after_edit = true;
    const Config before = rig.app.config;
    EXPECT_EQ(rig.press(kEsc), KeyOutcome::Stay);
    EXPECT_FALSE(rig.app.input_mode.has_value());
    EXPECT_EQ(rig.app.input, "");
    EXPECT_EQ(rig.app.input_cursor, 0u);
    // If this stayed set, the next gateway edit would connect although it was only meant to change
    // an address.
    EXPECT_FALSE(rig.app.connect_after_edit);
    EXPECT_EQ(rig.app.config, before);
    // The rig writes no file of its own, so a config.json here would mean that Esc had saved
    // something.
    EXPECT_FALSE(fs::exists(rig.home.file("config.json")));
    EXPECT_EQ(rig.press(kEsc), KeyOutcome::Leave);
}

// ---- pasted text ---------------------------------------------------------

TEST(PromptPaste, GoesInAtTheCursorAsTextWithoutLineBreaksOrControls) {
    // Control characters and bytes that are not UTF-8 are dropped and the rest is kept: without
    // its escape byte, a cursor sequence leaves "[A" as plain text. In the first case the "\r"
    // must not act as Enter, or the "d" behind it would be pressed as a key. The invalid bytes are
    // written as two literals because "\xc3b" would be read as one longer escape.
    const struct {
        const char* start;
        bool cursor_left;  // the cursor one character back from the end
        std::string paste;
        const char* text;
        std::size_t cursor;
    } cases[] = {
        {"", false, "name,127.0.0.1:8,regtest\rd", "name,127.0.0.1:8,regtestd", 25},
        {"", false, "a\r\nb\tc\x1b[Ad\x7f", "abc[Ad", 6},
        {"", false, "x\xc2\x85y\xc2\x9b", "xy", 2},  // C1 controls: NEL, CSI
        {"ad", true, "bc", "abcd", 3},
        {"", false, "é中😀 ok", "é中😀 ok", 12},
        {"", false,
         "a\xff\xc3"
         "b",
         "ab", 2},  // not UTF-8
        {"q", false, "", "q", 1},
    };
    for (const auto& c : cases) {
        KeyRig rig;
        open_prompt(rig.app, InputMode::NewStratum, c.start);
        // One step back from "ad" puts the cursor between the letters, so the paste has to go in
        // there and not at the end.
        if (c.cursor_left) rig.press(kLeft);
        EXPECT_EQ(rig.press(pasted(c.paste)), KeyOutcome::Stay) << c.paste;
        EXPECT_EQ(rig.app.input, c.text) << c.paste;
        EXPECT_EQ(rig.app.input_cursor, c.cursor) << c.paste;
        EXPECT_EQ(rig.app.input_mode, InputMode::NewStratum) << "still open: " << c.paste;
        // An unchanged list and an absent file show that the paste stayed text and was not
        // confirmed.
        EXPECT_EQ(rig.app.config.stratums, fixture_config().stratums) << c.paste;
        EXPECT_FALSE(fs::exists(rig.home.file("config.json"))) << c.paste;
    }
}

// The typing limit holds for each pasted character: 118 bytes take "xy" of "xyz", and 119 take "é"
// whole, giving 121, and then refuse the "x". A dropped "\r" uses up none of the room.
TEST(PromptPaste, StopsAtTheLimitOnAWholeCharacter) {
    const struct {
        std::size_t held;
        std::string paste;
        std::size_t after;
    } cases[] = {
        {0, std::string(500, 'x'), 120},
        {118, "xyz", 120},
        {119, "éx", 121},
        {119, "😀😀", 123},
        {120, "x", 120},
        {119, "\ré", 121},
    };
    for (const auto& c : cases) {
        KeyRig rig;
        open_prompt(rig.app, InputMode::NewStratum, std::string(c.held, 'a'));
        rig.press(kHome);  // the limit holds wherever the cursor is
        rig.press(pasted(c.paste));
        EXPECT_EQ(rig.app.input.size(), c.after) << c.held << " + " << c.paste;
        // Cutting the paste at a byte count could leave half a character, which this would catch.
        EXPECT_TRUE(is_valid_utf8(rig.app.input)) << c.held << " + " << c.paste;
    }
}

// Each text would do something if its characters were pressed as keys: delete the entry, leave,
// open a prompt, switch the tab. One rig takes them all, so the checks after the loop cover every
// paste, and even the status must survive.
TEST(PromptPaste, WithNoPromptOpenChangesNothing) {
    KeyRig rig;
    rig.app.tab = Tab::Stratums;
    rig.app.cursor = 1;  // a custom entry, which "d" would delete
    rig.app.status = "as it was";
    for (std::string paste : {"d", "q", "a", "\r", "\x1b", "3", "name,127.0.0.1:8,regtest\rd"}) {
        EXPECT_EQ(rig.press(pasted(paste)), KeyOutcome::Stay) << paste;
    }
    EXPECT_EQ(rig.app.config.stratums, fixture_config().stratums);
    EXPECT_FALSE(rig.app.input_mode.has_value()) << "no prompt opened";
    EXPECT_EQ(rig.app.tab, Tab::Stratums);
    EXPECT_EQ(rig.app.status, "as it was");
    EXPECT_FALSE(fs::exists(rig.home.file("config.json")));
}

// ---- Enter on each prompt -----------------------------------------------

// Opens `mode` holding `text` and presses Enter.
void confirm(KeyRig& rig, InputMode mode, std::string text) {
    // Enter closes and empties the prompt whether the text was accepted or refused, so the tests
    // use this for both and then look at the status.
    open_prompt(rig.app, mode, std::move(text));
    EXPECT_EQ(rig.press(kEnter), KeyOutcome::Stay);
    EXPECT_FALSE(rig.app.input_mode.has_value());
    EXPECT_EQ(rig.app.input, "");
}

// Blanks around each part are trimmed, "t4" is stored as "testnet4" and the entry is marked
// custom. Adding does not switch to it: the selection stays at 0.
TEST(PromptEnter, NewStratumIsAddedAndSaved) {
    KeyRig rig;
    confirm(rig, InputMode::NewStratum, " mine , b:1 , t4 ");
    EXPECT_EQ(rig.app.status, "stratum added");
    ASSERT_EQ(rig.app.config.stratums.size(), 3u);
    EXPECT_EQ(rig.app.config.stratums[2], (Stratum{"mine", "b:1", "testnet4", true}));
    EXPECT_EQ(rig.app.config.selected, 0u);
    EXPECT_EQ(rig.saved().stratums, rig.app.config.stratums);

    // Everything after the second comma is the network text.
    confirm(rig, InputMode::NewStratum, "a,b:1,testnet,x");
    // What follows the second comma here is "testnet,x" as a whole, and the entry is stored as
    // mainnet.
    ASSERT_EQ(rig.app.config.stratums.size(), 4u);
    EXPECT_EQ(rig.app.config.stratums[3], (Stratum{"a", "b:1", "mainnet", true}));
}

TEST(PromptEnter, NewStratumRefusesOtherShapes) {
    // Nothing at all, no network, no port, an empty address and a name alone: each must be refused
    // without changing or saving any setting.
    for (const char* text : {"", "a,b:1", "a,b,testnet", "a,,t4", "a"}) {
        KeyRig rig;
        confirm(rig, InputMode::NewStratum, text);
        EXPECT_EQ(rig.app.status, "format: name,host:port,network") << text;
        EXPECT_EQ(rig.app.config, fixture_config()) << text;
        EXPECT_FALSE(fs::exists(rig.home.file("config.json"))) << text;
    }
}

// The selected stratum, alpha, is on mainnet, so a testnet address is refused and nothing is
// stored. The right one is trimmed and filed under its network's name, which leaves room for an
// address per network.
TEST(PromptEnter, AddressMustSuitTheSelectedNetwork) {
    KeyRig rig;
    confirm(rig, InputMode::Address,
            "tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sl5k7");
    EXPECT_EQ(rig.app.status, "not a valid mainnet address");
    EXPECT_TRUE(rig.app.config.addrs.empty());

    confirm(rig, InputMode::Address, std::string("  ") + kMainAddr + " ");
    EXPECT_EQ(rig.app.status, "address saved");
    EXPECT_EQ(rig.app.config.addrs.at("mainnet"), kMainAddr);
    EXPECT_EQ(rig.saved().addrs.at("mainnet"), kMainAddr);
    EXPECT_EQ(rig.target.lock()->address, kMainAddr) << "the target follows at once";
}

TEST(PromptEnter, WorkerIsCleanedAndShownAsTheLogin) {
    KeyRig rig;
    // The status shows the login as address, dot and worker, so an address has to be there first.
    rig.app.config.addrs["mainnet"] = kMainAddr;
    // Only letters, digits, "-" and "_" are kept, so the blanks, the "!" and the "é" all go and
    // "rig-1" is left.
    confirm(rig, InputMode::Worker, " rig-1!é ");
    EXPECT_EQ(rig.app.config.worker, "rig-1");
    EXPECT_EQ(rig.app.status, std::string("worker saved — mining as ") + kMainAddr + ".rig-1");
    EXPECT_EQ(rig.target.lock()->worker, "rig-1");
    EXPECT_EQ(rig.saved().worker, "rig-1");

    // A blank text is an answer, not a mistake: it removes the worker name.
    confirm(rig, InputMode::Worker, "  ");
    EXPECT_EQ(rig.app.config.worker, "");
    EXPECT_EQ(rig.app.status, "worker cleared — mining as your bare address");
}

// Exactly one comma with text on both sides turns the alerts on, and a blank text turns them off
// and empties both settings. Any other shape keeps the saved token and chat.
TEST(PromptEnter, TelegramTurnsOnOffOrExplainsTheFormat) {
    const struct {
        const char* input;
        const char* token;
        const char* chat;
        const char* status;
        bool armed;
    } cases[] = {
        {" 123:abc , 42 ", "123:abc", "42", "telegram alerts on — a test message is on its way",
         true},
        {"   ", "", "", "telegram alerts off", false},
        {"abc,42", "old:tok", "7", "format: <bot_token>,<chat_id>   (empty to disable)", false},
        {"1:a,", "old:tok", "7", "format: <bot_token>,<chat_id>   (empty to disable)", false},
        {"1:a,2,3", "old:tok", "7", "format: <bot_token>,<chat_id>   (empty to disable)", false},
    };
    for (const auto& c : cases) {
        App app;
        app.config = fixture_config();
        app.config.alerts.telegram_token = "old:tok";
        app.config.alerts.telegram_chat = "7";
        open_prompt(app, InputMode::Telegram, c.input);
        // Called directly, so the effects come back as values to check. Saving and applying are
        // asked for in every case, a refused text included.
        const KeyEffects fx = decide_key(app, kEnter, KeyView{});
        EXPECT_EQ(app.status, c.status) << c.input;
        EXPECT_EQ(app.config.alerts.telegram_token, c.token) << c.input;
        EXPECT_EQ(app.config.alerts.telegram_chat, c.chat) << c.input;
        EXPECT_TRUE(fx.save && fx.apply) << c.input;
        // The stats get the alert settings from here only when alerts are turned on, together with
        // the one note that becomes the test message.
        EXPECT_EQ(fx.stats_alerts.has_value(), c.armed) << c.input;
        if (c.armed) {
            EXPECT_EQ(*fx.stats_alerts, app.config.alerts);
            EXPECT_EQ(fx.notes,
                      Notes{alert_note("alerts armed",
                                       "tandrelMiner will notify you here: blocks, GPU down/up, "
                                       "pool outages, PELLIX eligibility")});
        } else {
            EXPECT_TRUE(fx.notes.empty()) << c.input;
        }
    }
}

// A token that is not the bot's number, ":" and a secret of [A-Za-z0-9_-] is
// never sent; the prompt says so in its status and the log, and keeps the
// token and chat that were saved.
TEST(PromptEnter, ATokenNotShapedLikeABotTokenIsToldAndNotKept) {
    // Which of the two messages appears depends on the saved token. "99:saved" has the right
    // shape, so alerts stay on with it; "old:tok" does not start with a number and an empty one is
    // none, so both count as off.
    const std::string off = "✗ that does not look like a bot token — telegram alerts off";
    const std::string still_on =
        "✗ that does not look like a bot token — telegram alerts stay on with the saved one";
    const struct {
        const char* input;
        const char* saved_token;  // with the saved chat "7"
        std::string told;         // status and log line; empty: the token is taken
    } cases[] = {
        {"123456789:AAbb_cc-DD,42", "", ""},          {"abc:def,42", "", off},
        {"12:ab/../getUpdates?offset=1,42", "", off}, {"12:tökén,42", "", off},
        {"12:abc#,42", "99:saved", still_on},         {"abc:def,42", "old:tok", off},
    };
    for (const auto& c : cases) {
        App app;
        app.config = fixture_config();
        app.config.alerts.telegram_token = c.saved_token;
        app.config.alerts.telegram_chat = "7";
        // Taken before the prompt opens, for comparing with what a refused token leaves behind.
        const AlertCfg before = app.config.alerts;
        open_prompt(app, InputMode::Telegram, c.input);
        const KeyEffects fx = decide_key(app, kEnter, KeyView{});
        SCOPED_TRACE(c.input);
        EXPECT_TRUE(fx.save && fx.apply);
        // The one token of the right shape ends its case here; the checks after `continue` are for
        // refused ones.
        if (c.told.empty()) {
            EXPECT_EQ(app.status, "telegram alerts on — a test message is on its way");
            EXPECT_NE(app.config.alerts, before);
            EXPECT_TRUE(fx.stats_alerts.has_value());
            continue;
        }
        EXPECT_EQ(app.status, c.told);
        // The log gets the same words as the status, and nothing else is noted, so no test message
        // goes out.
        EXPECT_EQ(fx.notes, Notes{log_note(c.told)});
        EXPECT_EQ(app.config.alerts, before) << "the setting is unchanged";
        EXPECT_FALSE(fx.stats_alerts.has_value());
    }
}

// A scheme in front is removed as often as it is repeated, and blanks at the ends are trimmed. An
// inner blank, an empty rest or a missing port is refused and the entry keeps its address. Saving
// an address moves the selection only when the prompt was opened to connect.
TEST(PromptEnter, GatewayStoresTheHostAndPort) {
    const struct {
        const char* input;
        std::size_t cursor;
        bool connect;
        const char* url;  // of the entry under the cursor afterwards
        std::size_t selected;
        const char* status;
    } cases[] = {
        {"stratum+tcp://stratum+tcp://h:1", 1, false, "h:1", 0, "beta → h:1"},
        {" gw.local:23334 ", 1, true, "gw.local:23334", 1,
         "ORVANTS · connecting to your gateway at gw.local:23334"},
        {"h:2", 0, false, "h:2", 0, "alpha → h:2"},
        {"h 1:2", 1, true, "beta.pool.invalid:4444", 0, "format: host:port"},
        {"stratum+tcp://", 1, false, "beta.pool.invalid:4444", 0, "format: host:port"},
        {"hostonly", 1, false, "beta.pool.invalid:4444", 0, "format: host:port"},
    };
    for (const auto& c : cases) {
        KeyRig rig;
        rig.app.cursor = c.cursor;
        // Away from 0, because applying a new target resets the position and a mere edit must not.
        rig.app.scroll = 6;
        open_prompt(rig.app, InputMode::Gateway, c.input);
        rig.app.connect_after_edit = c.connect;
        rig.press(kEnter);
        const Stratum& entry = rig.app.config.stratums[c.cursor];
        EXPECT_EQ(entry.url, c.url) << c.input;
        EXPECT_EQ(rig.app.config.selected, c.selected) << c.input;
        EXPECT_EQ(rig.app.status, c.status) << c.input;
        // Read from the expected status, so the table needs no column for it. A refusal leaves
        // connect_after_edit as it was.
        const bool refused = std::string(c.status) == "format: host:port";
        EXPECT_EQ(rig.app.connect_after_edit, refused && c.connect) << c.input;
        if (refused) continue;
        // An edited entry becomes custom, even alpha, which the fixture holds as built-in.
        EXPECT_TRUE(entry.custom) << c.input;
        EXPECT_EQ(rig.saved().stratums, rig.app.config.stratums) << c.input;
        // The target follows in two cases: the prompt was to connect, or the edited entry is the
        // selected one, index 0. Editing beta without connecting leaves the target alone.
        const bool applied = c.connect || c.cursor == 0;
        EXPECT_EQ(rig.app.scroll, applied ? 0u : 6u) << c.input;
        if (applied) {
            EXPECT_EQ(rig.target.lock()->url, c.url) << c.input;
        }
    }
}

// The fixture has two entries, so index 5 points at none. Enter must check this before it writes
// the address.
TEST(PromptEnter, GatewayCursorPastTheListChangesNothing) {
    KeyRig rig;
    rig.app.cursor = 5;
    confirm(rig, InputMode::Gateway, "h:1");
    EXPECT_EQ(rig.app.config, fixture_config());
}

TEST(PromptEnter, AFailedSaveIsShownAndLogged) {
    KeyRig rig;
    fs::create_directories(rig.home.file("config.json") / "sub");  // cannot be replaced
    confirm(rig, InputMode::NewStratum, "n,h:1,t4");
    // The failure takes the place of "stratum added", which would be wrong to show for a change
    // that will be gone after a restart.
    EXPECT_TRUE(rig.app.status.starts_with("✗ settings not saved: cannot write "))
        << rig.app.status;
    EXPECT_EQ(rig.app.config.stratums.size(), 3u) << "the change still holds for this run";
    // A copy, so the lock ends with this statement and the checks work on a list that no longer
    // changes.
    const auto ring = rig.stats.lock()->log_ring;
    ASSERT_EQ(ring.size(), 1u);
    EXPECT_TRUE(ring.front().starts_with("settings not saved: ")) << ring.front();
}

// Both ways hold for root too, where file modes do not stop a write.
TEST(SaveFailure, NoKeyReportsDoneWhenTheFileCannotBeWritten) {
    // Keys that report success in different ways: two switches, a change of stratum and a prompt.
    // Each runs against both ways of spoiling the save, eight rigs in all.
    const struct {
        const char* what;
        Tab tab;
        std::vector<Key> keys;
        const char* done;  // the status a good save would have left
    } keys[] = {
        {"bell", Tab::Setup, {char_key(U'b')}, "bell off"},
        {"cpu", Tab::Setup, {char_key(U'c')}, "cpu toggled (restart to apply devices)"},
        {"switch", Tab::Stratums, {code_key(KeyCode::Down), kEnter}, "switched to beta"},
        {"add", Tab::Stratums, {char_key(U'a')}, "stratum added"},
    };
    const struct {
        const char* what;
        std::function<void(const support::TempConfigHome&)> spoil;
    } ways[] = {
        {"a folder stands where config.json goes",
         [](const support::TempConfigHome& home) {
             // The inner folder keeps config.json from being empty, so it cannot be replaced by a
             // file.
             fs::create_directories(home.file("config.json") / "sub");
         }},
        {"the config home is a plain file",
         [](const support::TempConfigHome& home) {
             // With a plain file as the configuration base, the program's own folder cannot be
             // made below it.
             const fs::path plain = home.root() / "plain";
             std::ofstream(plain) << "x";
             home.point_at(plain);
         }},
    };
    for (const auto& way : ways) {
        for (const auto& k : keys) {
            KeyRig rig;
            // Only after the rig exists, since the rig makes the folder that is spoiled here.
            way.spoil(rig.home);
            rig.app.tab = k.tab;
            rig.press_all(k.keys);
            // Of the four sequences only "a" leaves a prompt open; it needs a text and Enter
            // before anything is saved.
            if (rig.app.input_mode) confirm(rig, InputMode::NewStratum, "n,h:1,t4");
            EXPECT_TRUE(rig.app.status.starts_with("✗ settings not saved: cannot write "))
                << way.what << " / " << k.what << ": " << rig.app.status;
            // The failure text alone is not enough: the message of a good save must not appear
            // anywhere beside it.
            EXPECT_EQ(rig.app.status.find(k.done), std::string::npos) << way.what << k.what;
        }
    }
}

// ---- the prompt as the footer shows it ------------------------------------

TEST(PromptView, KeepsTheCursorInSightPreferringTheEnd) {
    // The width includes the cell of the cursor. In 4 columns "abcdefgh" shows "fgh" and the
    // cursor at the end. Two steps back the same end is still in view, as "efgh" with the cursor
    // on "g". Six steps back the window has to move and starts at the cursor: "c", then "def".
    // Wide characters take two columns and are left out when only one is free.
    const struct {
        const char* what;
        const char* text;
        std::size_t back;  // Left presses from the end
        int width;
        const char* head;
        const char* at;
        const char* tail;
    } cases[] = {
        {"fits", "abc", 0, 10, "abc", "", ""},
        {"just fits with the cursor", "abcd", 0, 5, "abcd", "", ""},
        {"end kept", "abcdefgh", 0, 4, "fgh", "", ""},
        {"cursor inside the end window", "abcdefgh", 2, 4, "ef", "g", "h"},
        {"cursor left of the end window", "abcdefgh", 6, 4, "", "c", "def"},
        {"cursor at the start", "abcdefgh", 8, 3, "", "a", "bc"},
        {"wide characters count two", "日本語テキ", 0, 6, "テキ", "", ""},
        {"a wide character that does not fit stays out", "日本語", 0, 4, "語", "", ""},
        {"zero width still shows the cursor", "abc", 1, 0, "", "c", ""},
        {"empty", "", 0, 8, "", "", ""},
    };
    for (const auto& c : cases) {
        App app;
        open_prompt(app, InputMode::Worker, c.text);
        // Moves the cursor with real Left presses, so it always stands on a character border.
        for (std::size_t i = 0; i < c.back; ++i) decide_key(app, kLeft, KeyView{});
        const auto view = prompt_view(app, c.width);
        ASSERT_TRUE(view.has_value()) << c.what;
        EXPECT_EQ(view->label, "worker name (letters · digits · - _ · empty = none)") << c.what;
        EXPECT_EQ(view->head, c.head) << c.what;
        EXPECT_EQ(view->at, c.at) << c.what;
        EXPECT_EQ(view->tail, c.tail) << c.what;
    }
}

// The text has seven characters in eight bytes and gets seven dots, so "é" counts once. After one
// Left the cursor is on the last of them, which leaves six in front.
TEST(PromptView, MasksTheTelegramTokenAndShowsNothingWhenClosed) {
    App app;
    EXPECT_FALSE(prompt_view(app, 40).has_value());
    open_prompt(app, InputMode::Telegram, "12:aé,9");
    decide_key(app, kLeft, KeyView{});
    const auto view = prompt_view(app, 40);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->label, "telegram  bot_token,chat_id  (empty = off)");
    EXPECT_EQ(view->head, "••••••");
    EXPECT_EQ(view->at, "•");
    EXPECT_EQ(view->tail, "");
}

// ---- the keys that edit the settings -------------------------------------

// `keys`, then `typed` character by character, then Enter.
std::vector<Key> typing(std::vector<Key> keys, std::u32string_view typed) {
    // `keys` is a copy that is added to, so a case can give the keys that open a prompt and then
    // its text.
    for (char32_t ch : typed) keys.push_back(char_key(ch));
    keys.push_back(kEnter);
    return keys;
}

using Edit = std::function<void(Config&)>;

// The cases that type this address spell it out again as a char32_t literal, so the two must be
// kept the same.
constexpr const char* kTestAddr = "tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx";

// Each row starts from saved settings, presses its keys and names the one change it expects.
// Everything else, in memory and in the file, must stay equal to what was there before, so a key
// that touches a second setting fails too.
TEST(SettingKeys, EachSequenceSavesItsOneChange) {
    // In the donation rows a press moves the value by 1.0. From 99.5 the first press stops at
    // 100.0 and the second only reports the maximum. A value set above the cap, such as 150, is
    // not pulled down by "+", but "-" may lower it to 149.
    const struct {
        const char* what;
        Tab tab;
        // Left empty for the plain fixture; an empty `change` likewise means that the settings
        // must stay as they were. Both are tested before they are called.
        Edit prepare;  // the settings before, on top of the fixture's
        std::vector<Key> keys;
        Edit change;  // what the keys change in them
        std::string status;
        bool applied;  // the target carries the change at once
    } cases[] = {
        {"STRATUMS a adds",
         Tab::Stratums,
         {},
         typing({char_key(U'a')}, U"mine , h.invalid:1 , t4"),
         [](Config& c) {
             // The typed blanks are gone, and the new entry goes to the end of the list.
             c.stratums.push_back({"mine", "h.invalid:1", "testnet4", true});
         },
         "stratum added",
         false},
        {"a wrong-network address is refused",
         Tab::Setup,
         {},
         typing({char_key(U'e')}, U"tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx"),
         {},
         "not a valid mainnet address",
         false},
        {"a mainnet address is saved",
         Tab::Setup,
         {},
         typing({char_key(U'e')}, U"bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4"),
         [](Config& c) { c.addrs["mainnet"] = kMainAddr; },
         "address saved",
         true},
        {"a testnet4 address on the testnet4 stratum", Tab::Setup,
         [](Config& c) { c.selected = 1; },
         typing({char_key(U'e')}, U"tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx"),
         [](Config& c) { c.addrs["testnet4"] = kTestAddr; }, "address saved", true},
        {"worker set", Tab::Setup, [](Config& c) { c.addrs["mainnet"] = kMainAddr; },
         typing({char_key(U'w')}, U"rig 7"), [](Config& c) { c.worker = "rig7"; },
         std::string("worker saved — mining as ") + kMainAddr + ".rig7", true},
        {"worker cleared from its shown name", Tab::Setup, [](Config& c) { c.worker = "old"; },
         std::vector{char_key(U'w'), kBack, kBack, kBack, kEnter}, [](Config& c) { c.worker = ""; },
         "worker cleared — mining as your bare address", true},
        {"bell off",
         Tab::Setup,
         {},
         {char_key(U'b')},
         [](Config& c) { c.alerts.bell = false; },
         "bell off",
         true},
        {"bell on again", Tab::Setup, {}, {char_key(U'b'), char_key(U'b')}, {}, "bell on", true},
        {"desktop on",
         Tab::Setup,
         {},
         {char_key(U'n')},
         [](Config& c) { c.alerts.desktop = true; },
         "desktop notifications on",
         true},
        {"sound off to on",
         Tab::Setup,
         {},
         {char_key(U's')},
         [](Config& c) { c.alerts.sound = ""; },
         "block sound on (x plays it)",
         true},
        {"sound Off to on",
         Tab::Setup,
         [](Config& c) { c.alerts.sound = "Off"; },
         {char_key(U's')},
         [](Config& c) { c.alerts.sound = ""; },
         "block sound on (x plays it)",
         true},
        {"sound command to off",
         Tab::Setup,
         [](Config& c) { c.alerts.sound = "aplay ding.wav"; },
         {char_key(U's')},
         [](Config& c) { c.alerts.sound = "off"; },
         "block sound off (x plays it)",
         true},
        {"sound chime to off",
         Tab::Setup,
         [](Config& c) { c.alerts.sound = ""; },
         {char_key(U's')},
         [](Config& c) { c.alerts.sound = "off"; },
         "block sound off (x plays it)",
         true},
        {"cpu on, target left for the restart",
         Tab::Setup,
         {},
         {char_key(U'c')},
         [](Config& c) { c.cpu = true; },
         "cpu toggled (restart to apply devices)",
         false},
        {"donation up",
         Tab::Setup,
         {},
         {char_key(U'+')},
         [](Config& c) { c.donate = 3.0; },
         "",
         true},
        {"donation floor", Tab::Setup, {}, {char_key(U'-')}, {}, "", true},
        {"donation 3.5 down",
         Tab::Setup,
         [](Config& c) { c.donate = 3.5; },
         {char_key(U'-')},
         [](Config& c) { c.donate = 2.5; },
         "",
         true},
        {"donation up to the cap",
         Tab::Setup,
         [](Config& c) { c.donate = 99.5; },
         {char_key(U'+'), char_key(U'+')},
         [](Config& c) { c.donate = 100.0; },
         "donation is at its 100% maximum",
         true},
        {"donation above the cap stays",
         Tab::Setup,
         [](Config& c) { c.donate = 150.0; },
         {char_key(U'+')},
         {},
         "donation is already 150.0%, above its 100% maximum",
         false},
        {"donation above the cap comes down",
         Tab::Setup,
         [](Config& c) { c.donate = 150.0; },
         {char_key(U'-')},
         [](Config& c) { c.donate = 149.0; },
         "",
         true},
        {"telegram on",
         Tab::Setup,
         {},
         typing({char_key(U't')}, U" 12345:tok3n , 42 "),
         [](Config& c) {
             // Both halves are stored without the blanks typed around the comma.
             c.alerts.telegram_token = "12345:tok3n";
             c.alerts.telegram_chat = "42";
         },
         "telegram alerts on — a test message is on its way",
         true},
        {"telegram token of the wrong shape",
         Tab::Setup,
         {},
         typing({char_key(U't')}, U" secret:tok3n , 42 "),
         {},
         "✗ that does not look like a bot token — telegram alerts off",
         true},
        {"telegram off",
         Tab::Setup,
         [](Config& c) {
             // Put straight into the settings, so it need not have the shape the prompt asks for.
             // The prompt opens empty although a token is saved, which is why t and Enter alone
             // turn the alerts off.
             c.alerts.telegram_token = "secret:tok3n";
             c.alerts.telegram_chat = "42";
         },
         {char_key(U't'), kEnter},
         [](Config& c) {
             c.alerts.telegram_token = "";
             c.alerts.telegram_chat = "";
         },
         "telegram alerts off",
         true},
        {"telegram bad format",
         Tab::Setup,
         {},
         typing({char_key(U't')}, U"secrettok3n,42"),
         {},
         "format: <bot_token>,<chat_id>   (empty to disable)",
         true},
        {"STRATUMS Enter switches",
         Tab::Stratums,
         {},
         {kDown, kEnter},
         [](Config& c) { c.selected = 1; },
         switched_to(fixture_config().stratums[1]),
         true},
        {"Enter on a placeholder asks for the gateway and connects", Tab::Stratums, five_stratums,
         typing({kDown, kDown, kEnter}, U"gw.invalid:23334"),
         [](Config& c) {
             // Two steps down from index 0 is the placeholder, index 2. Enter asks for its address
             // first and selects the entry once that is given.
             c.stratums[2].url = "gw.invalid:23334";
             c.stratums[2].custom = true;
             c.selected = 2;
         },
         "ORVANTS · connecting to your gateway at gw.invalid:23334", true},
        {"e edits the url shown",
         Tab::Stratums,
         {},
         typing({kDown, char_key(U'e'), kBack, kBack, kBack, kBack}, U"5555"),
         [](Config& c) { c.stratums[1].url = "beta.pool.invalid:5555"; },
         "beta → beta.pool.invalid:5555",
         false},
        {"e on a placeholder starts empty", Tab::Stratums, five_stratums,
         typing({kDown, kDown, char_key(U'e')}, U"gw:1"),
         [](Config& c) {
             // The same entry reached with e: address and custom mark change, but the selection
             // stays at 0, so nothing connects.
             c.stratums[2].url = "gw:1";
             c.stratums[2].custom = true;
         },
         "ORVANTS · your gateway · 0.4% → gw:1", false},
        {"d above the selection keeps it on its entry",
         Tab::Stratums,
         [](Config& c) {
             // Before the keys, delta is selected at index 4 and the cursor goes to gamma at index
             // 3.
             five_stratums(c);
             c.selected = 4;
         },
         {kDown, kDown, kDown, char_key(U'd')},
         [](Config& c) {
             // Removing index 3 moves delta from 4 to 3, so the selection has to go down by one or
             // it would point past the end.
             c.stratums.erase(c.stratums.begin() + 3);
             c.selected = 3;
         },
         "deleted",
         false},
        {"d below the selection",
         Tab::Stratums,
         five_stratums,
         {kDown, char_key(U'd')},
         [](Config& c) { c.stratums.erase(c.stratums.begin() + 1); },
         "deleted",
         false},
        {"d on a built-in entry",
         Tab::Stratums,
         {},
         {char_key(U'd')},
         {},
         "can't delete a default stratum",
         false},
        {"d on the live entry",
         Tab::Stratums,
         [](Config& c) { c.selected = 1; },
         {kDown, char_key(U'd')},
         {},
         "can't delete the live stratum — switch to another first",
         false},
        {"d on an entry a worker's split mines",
         Tab::Stratums,
         [](Config& c) {
             five_stratums(c);
             // "GAM" stands for gamma: a split may shorten a name and ignore its case, and the
             // check before deleting has to match it the same way. Worker 2 gives it half its
             // work, so the entry must stay.
             c.gpu_pools[2] = "alpha:50+GAM:50";
         },
         {kDown, kDown, kDown, char_key(U'd')},
         {},
         "can't delete — worker 2 mines it (clear it on RIG first)",
         false},
        {"d on an entry a split names at 0% is allowed",
         Tab::Stratums,
         [](Config& c) {
             five_stratums(c);
             // alpha takes the full 100, so nothing is left for gamma and no worker mines it. Its
             // name in the split alone does not block the deletion.
             c.gpu_pools[0] = "alpha:100+gamma";
         },
         {kDown, kDown, kDown, char_key(U'd')},
         [](Config& c) { c.stratums.erase(c.stratums.begin() + 3); },
         "deleted",
         false},
    };
    for (const auto& c : cases) {
        // config.json is written before the first key, so a refused key can be checked against a
        // real file.
        SavedRig rig(c.prepare);
        rig.app.tab = c.tab;
        rig.press_all(c.keys);
        // The expected settings are the ones from before plus the row's change, compared below
        // with both the App and the file.
        Config want = rig.before;
        if (c.change) c.change(want);
        EXPECT_EQ(rig.app.status, c.status) << c.what;
        EXPECT_EQ(rig.app.config, want) << c.what;
        EXPECT_EQ(rig.saved(), want) << c.what;
        EXPECT_FALSE(rig.app.input_mode.has_value()) << c.what;
        // A copy taken under the lock, which ends with this statement.
        const Target target = *rig.target.lock();
        if (c.applied) {
            EXPECT_EQ(target.url, want.stratums[want.selected].url) << c.what;
            // The address belongs to the selected stratum's network, so it is taken from the App
            // and not from a fixed text.
            EXPECT_EQ(target.address, rig.app.addr()) << c.what;
            EXPECT_EQ(rig.stats.lock()->alerts, want.alerts) << c.what;
        } else {
            // The rig never fills in the target, so an empty address here proves that no key
            // applied one.
            EXPECT_EQ(target.url, "") << c.what << ": the target is left alone";
        }
        // The Telegram token is a secret: no status or log line shows it.
        EXPECT_EQ(rig.app.status.find("tok3n"), std::string::npos) << c.what;
        for (const std::string& line : rig.stats.lock()->log_ring) {
            EXPECT_EQ(line.find("tok3n"), std::string::npos) << c.what << ": " << line;
        }
    }
}

// The url and the worker name open with what is saved, ready to be edited, with the cursor at the
// end. The address prompt opens empty here and so does the Telegram prompt. On STRATUMS, e opens
// the same prompt as Enter on a placeholder but does not ask to connect.
TEST(SettingKeys, PromptKeysOpenTheirPrompts) {
    const struct {
        Tab tab;
        Key key;
        InputMode mode;
        const char* text;
        bool connect;
    } cases[] = {
        {Tab::Stratums, char_key(U'a'), InputMode::NewStratum, "", false},
        {Tab::Stratums, char_key(U'e'), InputMode::Gateway, "alpha.pool.invalid:3333", false},
        {Tab::Setup, char_key(U'e'), InputMode::Address, "", false},
        {Tab::Setup, char_key(U't'), InputMode::Telegram, "", false},
        {Tab::Setup, char_key(U'w'), InputMode::Worker, "old-rig", false},
    };
    for (const auto& c : cases) {
        KeyRig rig;
        // Given a name, so the worker prompt has something to show; the other rows are not
        // affected by it.
        rig.app.config.worker = "old-rig";
        rig.app.tab = c.tab;
        rig.press(c.key);
        EXPECT_EQ(rig.app.input_mode, c.mode) << int(c.mode);
        EXPECT_EQ(rig.app.input, c.text) << int(c.mode);
        EXPECT_EQ(rig.app.input_cursor, rig.app.input.size()) << int(c.mode);
        EXPECT_EQ(rig.app.connect_after_edit, c.connect) << int(c.mode);
    }
}

}  // namespace
}  // namespace tandrel
