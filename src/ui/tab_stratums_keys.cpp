/*
 * Acts on one key press against the list of stratums: it moves the cursor, switches the live
 * entry, opens a prompt or deletes an entry. Changes go straight into app.config and app.status,
 * while saving and applying them are only flagged in fx. The cursor is brought into range before
 * any row is used, and the deletion relies on that, as it indexes the list unchecked.
 */
#include "ui/tab_stratums_keys.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/assign.h"
#include "core/pool_mode.h"
#include "core/stratums.h"
#include "ui/mode_texts.h"

namespace tandrel {

namespace {

using tk::Key;
using tk::KeyCode;

// The worker whose split reaches the entry at `index`. Splits name their
// stratums by name, so the entry a name finds now is the one that worker mines.
std::optional<std::size_t> worker_on(const Config& config, std::size_t index) {
    // Compared by address: a split whose name leads to another entry, even one of the same name,
    // does not hold this one back.
    const Stratum* entry = &config.stratums[index];
    for (const auto& [worker, split] : config.gpu_pools) {
        for (const auto& item : parse_split(split)) {
            if (find_stratum(config.stratums, item.first) == entry) return worker;
        }
    }
    return std::nullopt;
}

void delete_stratum(App& app, KeyEffects& fx) {
    Config& config = app.config;
    const std::size_t at = app.cursor;
    if (!config.stratums[at].custom) {
        app.status = "can't delete a default stratum";
        return;
    }
    if (at == config.selected) {
        app.status = "can't delete the live stratum — switch to another first";
        return;
    }
    if (auto worker = worker_on(config, at)) {
        app.status =
            fmt::format("can't delete — worker {} mines it (clear it on RIG first)", *worker);
        return;
    }
    config.stratums.erase(config.stratums.begin() + static_cast<std::ptrdiff_t>(at));
    // The selection is saved as an index: keep it on the same entry.
    if (config.selected > at) --config.selected;
    // Only an index that was already out of range gets here: with 3 entries and 7 selected, the
    // step above gives 6, which is past the 2 left, so it becomes 0.
    if (config.selected >= config.stratums.size()) config.selected = 0;
    // Deleting the last row moves the cursor to the new last one; when the list is now empty it
    // stays at 0.
    if (app.cursor >= config.stratums.size() && app.cursor > 0) --app.cursor;
    fx.save = true;
    app.status = "deleted";
}

}  // namespace

void stratums_key(App& app, const Key& key, KeyEffects& fx) {
    const std::vector<Stratum>& list = app.config.stratums;
    if (is_plain_char(key, U'a')) {
        open_prompt(app, InputMode::NewStratum);
        return;
    }
    if (list.empty()) return;
    // A cursor left past a shrunk list acts on the last row, the one drawn.
    app.cursor = std::min(app.cursor, list.size() - 1);
    // Bound to the row the key was pressed on. An erase in delete_stratum leaves this reference
    // dangling, so nothing may read it after that call.
    const Stratum& entry = list[app.cursor];
    if (key.code == KeyCode::Up) {
        if (app.cursor > 0) --app.cursor;
    } else if (key.code == KeyCode::Down) {
        if (app.cursor + 1 < list.size()) ++app.cursor;
    } else if (key.code == KeyCode::Enter) {
        // A placeholder has no host to connect to yet, so the selection stays as it is and nothing
        // is flagged for saving.
        if (is_placeholder(entry.url)) {
            open_prompt(app, InputMode::Gateway);
            app.connect_after_edit = true;
            app.status =
                "type YOUR gateway's stratum host:port (VORMEX's default is 127.0.0.1:23334) — "
                "the miner speaks plain stratum, the gateway does the DATUM part · Enter connects";
            return;
        }
        app.config.selected = app.cursor;
        fx.save = fx.apply = true;
        app.scroll = 0;
        app.status =
            fmt::format("switched to {} · {}", entry.name,
                        payout_named(pool_mode(entry.url, entry.name), entry.url, entry.name));
    } else if (is_plain_char(key, U'd')) {
        delete_stratum(app, fx);
    } else if (is_plain_char(key, U'e')) {
        open_prompt(app, InputMode::Gateway, is_placeholder(entry.url) ? std::string() : entry.url);
    }
}

}  // namespace tandrel
