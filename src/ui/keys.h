// One key press of the terminal UI: the footer prompt and its editing, the
// global keys and the dispatch to the keys of the tab shown. Each press is
// decided on App alone and on what was read of Stats in one brief lock; what
// it changes elsewhere (settings file, Target, Stats, the pause flag) is then
// carried out in one place, never with a lock held during the file write.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/locked.h"
#include "core/note.h"
#include "core/state.h"
#include "ui/tk/keys.h"

namespace tandrel {

// A character is taken into the prompt only while fewer bytes than this are
// held, so the input never exceeds it by more than one character (3 bytes).
constexpr std::size_t kPromptLimit = 120;

// What the footer shows for each prompt kind, before the typed text.
std::string_view prompt_text(InputMode mode);

// The typed text of the open prompt as it fits the footer: the window of the
// input that keeps the cursor on screen, preferring the end of the text. The
// footer draws `head`, then the cursor cell (`at` in reverse, or "_" when `at`
// is empty: the cursor is past the end), then `tail`. The Telegram prompt
// shows one mask character for each typed character, never the text itself.
struct PromptView {
    std::string_view label;  // prompt_text of the kind
    std::string head;        // visible text before the cursor
    std::string at;          // the character under the cursor; empty at the end
    std::string tail;        // visible text after it
};

// The open prompt fitted to `width` columns for the typed text and the cursor
// cell (the caller subtracts the label and the hints); nullopt when no prompt
// is open. A width below one still shows the cursor cell.
std::optional<PromptView> prompt_view(const App& app, int width);

// Opens a prompt holding `text`, the cursor at its end.
void open_prompt(App& app, InputMode mode, std::string text = {});
// Closes the prompt: no kind, no text, no pending connect.
void close_prompt(App& app);

// What the TUI loop does after a key.
enum class KeyOutcome : std::uint8_t {
    Stay,
    Leave,           // "q", Ctrl-C, Esc with no prompt open
    LeaveAndUpdate,  // a confirmed update: App.update_requested is set
};

// How the running program could be updated, found by the self-update code.
enum class UpdateRoute : std::uint8_t { None, Checkout, Release };

// What a key reads of Stats, copied in one brief lock before deciding.
struct KeyView {
    std::size_t member_rows = 0;  // rows of the viewed group's member list
    std::size_t workers = 0;      // rows of the RIG grid
    bool update_available = false;
    std::string latest_version;
    UpdateRoute update_route = UpdateRoute::None;
    Instant now{};  // when the key was pressed: dates a RIG edit
};

// What a decided key leaves to be carried out on the shared records.
struct KeyEffects {
    KeyOutcome outcome = KeyOutcome::Stay;
    bool save = false;   // save_config once App.config holds the change
    bool apply = false;  // then apply_target
    bool cycle_group = false;
    bool generate_address = false;         // SETUP "g": make a key, keep it, then adopt it
    std::optional<bool> paused;            // the new value of the shared pause flag
    std::optional<AlertCfg> stats_alerts;  // copied into Stats.alerts
    Notes notes;                           // told under the Stats lock
};

// Ctrl or Alt with a character is a shortcut, never the bare letter: Ctrl-C
// on the RIG tab must not be read as "c" and clear the splits.
bool is_chord(const tk::Key& key);
// The character `ch` typed without Ctrl or Alt: how the tabs' keys read
// their letters.
bool is_plain_char(const tk::Key& key, char32_t ch);

// Decides one key on App and the view of Stats; touches nothing shared. A
// paste is typed into an open prompt without its line breaks and other
// control characters, and is ignored when no prompt is open.
KeyEffects decide_key(App& app, const tk::Key& key, const KeyView& view);

// Moves the viewed group on ("g" outside SETUP), with the Stats lock held,
// and gives the status text. A stale view_group is clamped first.
std::string cycle_group(Stats& stats, App& app);

// The TUI loop's entry: reads the view, decides, then saves the settings,
// applies the target and writes Stats, one lock at a time.
KeyOutcome handle_key(App& app, const tk::Key& key, Locked<Target>& target, Locked<Stats>& stats);

}  // namespace tandrel
