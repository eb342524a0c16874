/*
 * Turns one key press into changes of the UI state and into effects on the shared records.
 * handle_key copies what a key may need from Stats into a KeyView, lets decide_key work on App,
 * then carries out the returned KeyEffects in order: pause flag, Stats, settings file, target.
 * Within decide_key, Ctrl-C is looked at before an open prompt, which takes the other keys;
 * without a prompt the global keys come next, and what is left goes to the tab shown. Prompt
 * editing moves a byte cursor through App.input by whole UTF-8 characters, and Enter hands the
 * text to the handler for the prompt's kind.
 */
#include "ui/keys.h"

#include <fmt/format.h>
#include <utf8proc.h>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/assign.h"
#include "core/settings.h"
#include "core/stratums.h"
#include "core/tell.h"
#include "core/text.h"
#include "core/version.h"
#include "maintenance/keys.h"
#include "maintenance/update.h"
#include "services/alerts.h"
#include "ui/tab_learn_keys.h"
#include "ui/tab_rig_keys.h"
#include "ui/tab_setup_keys.h"
#include "ui/tab_stratums_keys.h"
#include "ui/tk/width.h"

namespace tandrel {
namespace {

using tk::Key;
using tk::KeyCode;

constexpr std::string_view kMask = "\xE2\x80\xA2";  // "•": one per typed token character

// Every byte of a UTF-8 character after its first has the bits 10xxxxxx, so skipping such bytes
// finds where characters start.
bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Gives the byte offset where the character before `pos` starts, or 0 at the start of the text. In
// "a•", four bytes long, a cursor at 4 steps back over the continuation bytes at 3 and 2 and stops
// at 1. A code point counts as a character, so a combining mark is stepped over by itself.
std::size_t prev_boundary(const std::string& text, std::size_t pos) {
    if (pos == 0) return 0;
    --pos;
    while (pos > 0 && is_continuation(text[pos])) --pos;
    return pos;
}

// The counterpart to the right: from 1 in "a•" it passes the bytes at 2 and 3 and gives 4. At or
// past the end it gives the size, so Delete there erases nothing.
std::size_t next_boundary(const std::string& text, std::size_t pos) {
    if (pos >= text.size()) return text.size();
    ++pos;
    while (pos < text.size() && is_continuation(text[pos])) ++pos;
    return pos;
}

bool is_ctrl_c(const Key& key) {
    return key.code == KeyCode::Char && (key.mods & tk::kCtrl) != 0 &&
           (key.ch == U'c' || key.ch == U'C');
}

// Closes the prompt after Enter; the gateway handler alone decides what
// becomes of connect_after_edit.
void end_prompt(App& app) {
    // The status is left alone here, because enter_prompt calls this after a handler has set its
    // message.
    app.input_mode.reset();
    app.input.clear();
    app.input_cursor = 0;
}

// Splits at commas and trims each part; the last part keeps any commas beyond the limit. With a
// limit of 3, "a,b:1,c,d" gives "a", "b:1" and "c,d". At least one part comes back, an empty one
// for empty text.
std::vector<std::string> split_commas(std::string_view text, std::size_t max_parts) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (parts.size() + 1 < max_parts) {
        std::size_t comma = text.find(',', from);
        if (comma == std::string_view::npos) break;
        parts.push_back(trim_unicode(text.substr(from, comma - from)));
        from = comma + 1;
    }
    parts.push_back(trim_unicode(text.substr(from)));
    return parts;
}

void enter_new_stratum(App& app, const std::string& input, KeyEffects& fx) {
    auto parts = split_commas(input, 3);
    if (parts.size() != 3 || parts[1].find(':') == std::string::npos) {
        app.status = "format: name,host:port,network";
        return;
    }
    // The entry goes to the end of the list, so the indexes held in `selected` and `cursor` still
    // mean the same entries. The mining target does not change, which is why only a save is asked
    // for.
    app.config.stratums.push_back(
        Stratum{parts[0], parts[1], net_cfg(parts[2]).first, /*custom=*/true});
    fx.save = true;
    app.status = "stratum added";
}

// Addresses are kept per network: the text is checked against the current network and replaces
// only that network's entry. A rejected address returns before the configuration is touched.
void enter_address(App& app, const std::string& input, KeyEffects& fx) {
    const std::string network = app.network();
    const std::string address = trim_unicode(input);
    if (!addr_ok(network, address)) {
        app.status = fmt::format("not a valid {} address", network);
        return;
    }
    app.config.addrs[network] = address;
    fx.save = fx.apply = true;
    app.status = "address saved";
}

void enter_worker(App& app, const std::string& input, KeyEffects& fx) {
    // An empty name is valid and clears the worker. The status is built from the stored value, so
    // the user sees the name after clean_worker has had its say.
    app.config.worker = clean_worker(trim_unicode(input));
    fx.save = fx.apply = true;
    app.status = app.config.worker.empty() ? "worker cleared — mining as your bare address"
                                           : fmt::format("worker saved — mining as {}",
                                                         login(app.addr(), app.config.worker));
}

void enter_telegram(App& app, const std::string& input, KeyEffects& fx) {
    fx.save = fx.apply = true;
    AlertCfg& alerts = app.config.alerts;
    if (trim_unicode(input).empty()) {
        alerts.telegram_token.clear();
        alerts.telegram_chat.clear();
        app.status = "telegram alerts off";
        return;
    }
    // No limit on the parts here, so a stray extra comma makes the count differ from two and is
    // refused instead of ending up inside the chat id.
    auto parts = split_commas(input, std::string::npos);
    if (parts.size() != 2 || parts[0].find(':') == std::string::npos || parts[1].empty()) {
        app.status = "format: <bot_token>,<chat_id>   (empty to disable)";
        return;
    }
    // Such a token would never be sent: keep what was there and say so.
    if (!is_telegram_token(parts[0])) {
        app.status = not_a_bot_token_text(telegram_on(alerts));
        fx.notes.push_back(log_note(app.status));
        return;
    }
    alerts.telegram_token = parts[0];
    alerts.telegram_chat = parts[1];
    app.status = "telegram alerts on — a test message is on its way";
    // The decision step may not write Stats, so the new settings travel in the effects. handle_key
    // copies them in before it tells the note queued below.
    fx.stats_alerts = alerts;
    fx.notes.push_back(alert_note("alerts armed",
                                  "tandrelMiner will notify you here: blocks, GPU down/up, pool "
                                  "outages, PELLIX eligibility"));
}

bool has_blank(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    });
}

void enter_gateway(App& app, const std::string& input, KeyEffects& fx) {
    constexpr std::string_view kScheme = "stratum+tcp://";
    std::string rest = trim_unicode(input);
    while (rest.starts_with(kScheme)) rest.erase(0, kScheme.size());
    if (rest.find(':') == std::string::npos || has_blank(rest)) {
        app.status = "format: host:port";
        return;
    }
    // Read and cleared in one step, before the range check below, so the pending connect is used
    // up even if the entry has gone.
    const bool connect = std::exchange(app.connect_after_edit, false);
    // The list may have shrunk since the prompt opened.
    if (app.cursor >= app.config.stratums.size()) return;
    Stratum& entry = app.config.stratums[app.cursor];
    entry.url = rest;
    entry.custom = true;
    fx.save = true;
    app.status = fmt::format("{} → {}", entry.name, entry.url);
    // Editing an entry that is not in use is only saved. Editing the selected one, or having come
    // here to connect, also makes it the selection and re-applies the target; the member list then
    // starts at the top again, since its old position belonged to the earlier connection.
    if (connect || app.cursor == app.config.selected) {
        app.config.selected = app.cursor;
        fx.apply = true;
        app.scroll = 0;
        if (connect) app.status = fmt::format("ORVANTS · connecting to your gateway at {}", rest);
    }
}

// The prompt closes whatever the handler decided, so refused input is dropped and only the status
// says why. Handlers work on a copy of the text, which stays intact until end_prompt clears
// App.input.
void enter_prompt(App& app, KeyEffects& fx) {
    const InputMode mode = *app.input_mode;
    const std::string input = app.input;
    switch (mode) {
        case InputMode::NewStratum:
            enter_new_stratum(app, input, fx);
            break;
        case InputMode::Address:
            enter_address(app, input, fx);
            break;
        case InputMode::Worker:
            enter_worker(app, input, fx);
            break;
        case InputMode::Telegram:
            enter_telegram(app, input, fx);
            break;
        case InputMode::Gateway:
            enter_gateway(app, input, fx);
            break;
    }
    end_prompt(app);
}

// A paste goes in at the cursor as if its characters were typed, one at a
// time under the same limit, but for its line breaks and other control
// characters: a pasted line must never run as Enter and keys.
void paste_into(std::string& text, std::size_t& at, std::string_view pasted) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(pasted.data());
    std::size_t pos = 0;
    // The limit is tested before each character, not against the whole paste. With 119 bytes held,
    // a four-byte character still goes in whole and gives 123; the next is refused. Characters are
    // never cut in half.
    while (pos < pasted.size() && text.size() < kPromptLimit) {
        utf8proc_int32_t cp = 0;
        const auto n =
            utf8proc_iterate(bytes + pos, static_cast<utf8proc_ssize_t>(pasted.size() - pos), &cp);
        if (n <= 0) {  // not UTF-8: dropped
            // Moving on by a single byte lets decoding pick up again at the next valid character.
            ++pos;
            continue;
        }
        const auto len = static_cast<std::size_t>(n);
        if (utf8proc_category(cp) != UTF8PROC_CATEGORY_CC) {
            text.insert(at, pasted.substr(pos, len));
            at += len;
        }
        pos += len;
    }
}

void prompt_key(App& app, const Key& key, KeyEffects& fx) {
    std::string& text = app.input;
    std::size_t& at = app.input_cursor;
    // The cursor is a byte offset that other code can also set. Clamping it first keeps the insert
    // and erase calls below in range, as std::string throws for a position past its size.
    at = std::min(at, text.size());
    switch (key.code) {
        case KeyCode::Char:
            if (is_chord(key) || text.size() >= kPromptLimit) return;
            {
                std::string ch;
                tk::append_utf8(ch, key.ch);
                text.insert(at, ch);
                at += ch.size();
            }
            return;
        case KeyCode::Paste:
            paste_into(text, at, key.text);
            return;
        case KeyCode::Backspace:
            if (at == 0) return;
            {
                std::size_t from = prev_boundary(text, at);
                text.erase(from, at - from);
                at = from;
            }
            return;
        case KeyCode::Delete:
            text.erase(at, next_boundary(text, at) - at);
            return;
        case KeyCode::Left:
            at = prev_boundary(text, at);
            return;
        case KeyCode::Right:
            at = next_boundary(text, at);
            return;
        case KeyCode::Home:
            at = 0;
            return;
        case KeyCode::End:
            at = text.size();
            return;
        case KeyCode::Esc:
            // Unlike Enter, giving up goes through close_prompt, which also drops a pending
            // connect.
            close_prompt(app);
            return;
        case KeyCode::Enter:
            enter_prompt(app, fx);
            return;
        default:
            return;
    }
}

// Takes two presses of "u": the first describes the route and arms update_confirm, the second
// leaves the loop to update. decide_key disarms the flag on each key it handles and passes the old
// value as `confirming`, so another key in between means starting over. Availability and route are
// checked again on the second press.
void update_offer(App& app, const KeyView& view, bool confirming, KeyEffects& fx) {
    if (!view.update_available) {
        app.status = fmt::format("you're on the latest version (v{})", running_version());
        return;
    }
    if (view.update_route == UpdateRoute::None) {
        app.status =
            "no git checkout and no prebuilt release for this platform — build from source: "
            "git clone " +
            settings().repo_web + " && ./build.sh";
        return;
    }
    if (confirming) {
        app.update_requested = true;
        fx.outcome = KeyOutcome::LeaveAndUpdate;
        return;
    }
    app.update_confirm = true;
    app.status =
        fmt::format("⬆ update to v{}: {} · press u again to confirm", view.latest_version,
                    view.update_route == UpdateRoute::Checkout
                        ? "git pull + build + relaunch — mining pauses ~1–2 min"
                        : "download the release binary + relaunch — mining pauses a few seconds");
}

// The member list of MINE and NETWORK, `n` rows long. It is the pool
// panel's, drawn the same on both tabs and sent back to the top by "g" and a
// change of stratum, so its keys are no one tab's and stay here.
void scroll_key(App& app, const Key& key, std::size_t n) {
    // An empty list has no last row; without this case n - 1 would wrap round to a huge unsigned
    // number.
    const std::size_t last = n == 0 ? 0 : n - 1;
    std::size_t& s = app.scroll;
    switch (key.code) {
        case KeyCode::Up:
            if (s > 0) --s;
            break;
        case KeyCode::Down:
            // Written as s + 1 < n so that it also holds for n = 0, where n - 1 would wrap.
            if (s + 1 < n) ++s;
            break;
        case KeyCode::Home:
            s = 0;
            break;
        case KeyCode::End:
            s = last;
            break;
        case KeyCode::PageUp:
            // The position is unsigned, so the comparison must come before the subtraction: from
            // row 7 a page up goes to 0, from row 12 to 2.
            s = s >= 10 ? s - 10 : 0;
            break;
        case KeyCode::PageDown:
            s = std::min(s + 10, last);
            break;
        default:
            break;
    }
}

// The keys of the tab shown, once no global key took the press.
void tab_key(App& app, const Key& key, const KeyView& view, KeyEffects& fx) {
    switch (app.tab) {
        case Tab::Mine:
        case Tab::Network:
            scroll_key(app, key, view.member_rows);
            break;
        case Tab::Stratums:
            stratums_key(app, key, fx);
            break;
        case Tab::Learn:
            learn_key(app, key);
            break;
        case Tab::Setup:
            setup_key(app, key, fx);
            break;
        case Tab::Data:
        case Tab::Help:
            break;
        case Tab::Rig:
            rig_key(app, key, view, fx);
            break;
    }
}

// Wraps from the last tab to the first. This relies on the Tab values running from 0 without gaps,
// as does the digit shortcut in decide_key.
Tab next_tab(Tab tab) {
    return static_cast<Tab>((static_cast<std::size_t>(tab) + 1) % kTabCount);
}

// Must be called with the Stats lock held. Modes without a member list, and a list whose data has
// not arrived, count as zero rows, which keeps scroll_key at the top.
std::size_t member_rows(const Stats& stats) {
    if (stats.mode == PoolMode::Pellix) return stats.pellix ? stats.pellix->members.size() : 0;
    if (stats.mode == PoolMode::Orvants) return stats.orvants ? stats.orvants->miners.size() : 0;
    return 0;
}

// How this program could update itself: its own source checkout, else the
// release archive of the announced version.
UpdateRoute find_update_route(const std::string& version) {
    if (repo_dir()) return UpdateRoute::Checkout;
    if (release_asset(version)) return UpdateRoute::Release;
    return UpdateRoute::None;
}

std::string worker_list(const std::vector<std::size_t>& workers) {
    std::string out = "[";
    for (std::size_t i = 0; i < workers.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(workers[i]);
    }
    return out + "]";
}

}  // namespace

bool is_chord(const Key& key) {
    return key.code == KeyCode::Char && (key.mods & (tk::kCtrl | tk::kAlt)) != 0;
}

bool is_plain_char(const Key& key, char32_t ch) {
    return key.code == KeyCode::Char && !is_chord(key) && key.ch == ch;
}

std::string_view prompt_text(InputMode mode) {
    switch (mode) {
        case InputMode::NewStratum:
            return "new stratum (name,host:port,network)";
        case InputMode::Address:
            return "address";
        case InputMode::Worker:
            return "worker name (letters · digits · - _ · empty = none)";
        case InputMode::Telegram:
            return "telegram  bot_token,chat_id  (empty = off)";
        case InputMode::Gateway:
            return "stratum address  host:port  (your DATUM gateway — VORMEX's default is 23334 · "
                   "username = your address)";
    }
    return {};
}

// Cuts the input into characters, then picks the window [start, end) that holds the cursor. Take
// "abcdefgh" at width 5: with the cursor at the end, one column is reserved for it and "efgh" is
// shown; with the cursor on "c", the window becomes "cdefg", with "c" as `at` and "defg" as
// `tail`.
std::optional<PromptView> prompt_view(const App& app, int width) {
    if (!app.input_mode) return std::nullopt;
    const bool masked = *app.input_mode == InputMode::Telegram;
    const std::size_t cursor_byte = std::min(app.input_cursor, app.input.size());

    // One unit per typed character, as shown, with its width.
    std::vector<std::string> units;
    std::vector<int> widths;
    std::size_t cursor = 0;
    for (std::size_t pos = 0; pos < app.input.size();) {
        std::size_t end = next_boundary(app.input, pos);
        // Counts the characters that start before the cursor, turning its byte offset into an
        // index into `units`.
        if (pos < cursor_byte) ++cursor;
        std::string unit = masked ? std::string(kMask) : app.input.substr(pos, end - pos);
        widths.push_back(tk::display_width(unit));
        units.push_back(std::move(unit));
        pos = end;
    }
    const std::size_t n = units.size();
    const int room = std::max(width, 1);

    // Prefer the end of the text; when the cursor would fall off the left,
    // start at the cursor and show what fits after it.
    std::size_t start = n;
    // A cursor past the last character needs a cell of its own. Anywhere else it is drawn over a
    // character whose width is counted anyway.
    int used = cursor == n ? 1 : 0;
    while (start > 0 && used + widths[start - 1] <= room) used += widths[--start];
    std::size_t end = n;
    // The loop above stopped to the right of the cursor. The refill below takes the character
    // under the cursor even if it is wider than the room, so the cursor never vanishes.
    if (start > cursor) {
        start = cursor;
        end = cursor;
        used = 0;
        while (end < n && (end == cursor || used + widths[end] <= room)) used += widths[end++];
    }

    PromptView view;
    view.label = prompt_text(*app.input_mode);
    for (std::size_t i = start; i < cursor; ++i) view.head += units[i];
    if (cursor < end) view.at = units[cursor];
    for (std::size_t i = cursor + 1; i < end; ++i) view.tail += units[i];
    return view;
}

void open_prompt(App& app, InputMode mode, std::string text) {
    app.input_mode = mode;
    app.input = std::move(text);
    app.input_cursor = app.input.size();
}

void close_prompt(App& app) {
    end_prompt(app);
    app.connect_after_edit = false;
}

// The order of the checks is the precedence of the keys. Effects on shared records are only noted
// in the result, and handle_key carries them out.
KeyEffects decide_key(App& app, const Key& key, const KeyView& view) {
    KeyEffects fx;
    // Pasted text is for a prompt; with none open it is not a key at all and
    // changes nothing, not even the status line.
    if (key.code == KeyCode::Paste && !app.input_mode) return fx;
    // A message lasts until the next key. The old text is kept aside because an open prompt may
    // need it back below.
    std::string said = std::exchange(app.status, {});
    const bool confirming = std::exchange(app.update_confirm, false);

    if (is_ctrl_c(key)) {
        fx.outcome = KeyOutcome::Leave;
        return fx;
    }
    if (app.input_mode) {
        prompt_key(app, key, fx);
        // A status set as the prompt opened says what to type into it: it
        // stays while the prompt does, so typing does not wipe it away.
        if (app.input_mode && app.status.empty()) app.status = std::move(said);
        return fx;
    }
    // Ctrl-C and the prompt have been dealt with, so remaining chords do nothing beyond clearing
    // the status.
    if (is_chord(key)) return fx;

    if (key.code == KeyCode::Tab) {
        app.tab = next_tab(app.tab);
        return fx;
    }
    if (key.code == KeyCode::Esc) {
        fx.outcome = KeyOutcome::Leave;
        return fx;
    }
    if (is_plain_char(key, U'q')) {
        fx.outcome = KeyOutcome::Leave;
        return fx;
    }
    if (is_plain_char(key, U'p')) {
        const bool was_paused = app.paused->load();
        fx.paused = !was_paused;
        app.status = was_paused ? "▶ mining resumed" : "⏸ mining paused — press p to resume";
        return fx;
    }
    if (is_plain_char(key, U'u')) {
        update_offer(app, view, confirming, fx);
        return fx;
    }
    // On SETUP the letter has another meaning and must fall through to tab_key.
    if (is_plain_char(key, U'g') && app.tab != Tab::Setup) {
        fx.cycle_group = true;
        return fx;
    }
    if (key.code == KeyCode::Char && !is_chord(key) && key.ch >= U'1' && key.ch <= U'8') {
        // "1" gives value 0, the first tab, and "8" gives value 7.
        app.tab = static_cast<Tab>(key.ch - U'1');
        return fx;
    }
    tab_key(app, key, view, fx);
    return fx;
}

// With three groups the presses go 0, 1, 2, overview, then 0 again. Setting `view_group` to 0 on
// both ways round the end keeps the index into `groups` below valid, also when the plan shrank: a
// stale 5 of 3 groups leads to the overview. The caller holds the Stats lock.
std::string cycle_group(Stats& stats, App& app) {
    const std::size_t n = stats.groups.size();
    if (n < 2) return "one group — send GPUs to other pools in SETUP → r  (0=PELLIX,1=ORVANTS)";
    app.scroll = 0;
    if (stats.overview) {
        stats.overview = false;
        stats.view_group = 0;
    } else if (stats.view_group + 1 >=
               n) {  // the last group, or one past the end since the plan shrank
        stats.overview = true;
        stats.view_group = 0;
    } else {
        ++stats.view_group;
    }
    const SessionView& group = stats.groups[stats.view_group];
    show_group(stats, group);
    if (stats.overview) return fmt::format("overview · {} groups · g drills into a group", n);
    return fmt::format("group {}/{} · {} · workers {} · g next", stats.view_group + 1, n,
                       group.name, worker_list(group.workers));
}

KeyOutcome handle_key(App& app, const Key& key, Locked<Target>& target, Locked<Stats>& stats) {
    KeyView view;
    view.now = std::chrono::steady_clock::now();
    // With a prompt open, decide_key never looks at the view, so typing does not need this lock.
    if (!app.input_mode) {
        auto s = stats.lock();
        view.member_rows = member_rows(*s);
        view.workers = s->worker_names.size();
        view.update_available = s->update_available;
        view.latest_version = s->latest_version;
    }
    // The route is looked up only for the one key that uses it, and after the Stats lock has been
    // released.
    if (view.update_available && is_plain_char(key, U'u'))
        view.update_route = find_update_route(view.latest_version);

    KeyEffects fx = decide_key(app, key, view);

    if (fx.paused) app.paused->store(*fx.paused);
    if (fx.cycle_group || fx.stats_alerts || !fx.notes.empty()) {
        auto s = stats.lock();
        if (fx.cycle_group) app.status = cycle_group(*s, app);
        // The alert settings go in before the notes are told, under one lock, so the "alerts
        // armed" note meets a Stats that already holds the new token and chat.
        if (fx.stats_alerts) s->alerts = *fx.stats_alerts;
        tell(*s, fx.notes);
    }
    // A new address is saved and applied only when generate_address reports success; its effects
    // must be set before the two checks below.
    if (fx.generate_address && generate_address(app)) fx.save = fx.apply = true;
    if (fx.save) {
        Result<> saved = save_config(app.config);
        if (!saved.ok()) {
            // What the key did still holds for this run; the user must know
            // it will be gone at the next start.
            app.status = fmt::format("✗ settings not saved: {}", saved.error);
            auto s = stats.lock();
            s->logline("settings not saved: " + saved.error);
        }
    }
    // Runs even when the save failed, so the change takes effect for this run. Both locks are free
    // by now, and apply_target is given the Locked objects themselves.
    if (fx.apply) apply_target(app, target, stats);
    return fx.outcome;
}

}  // namespace tandrel
