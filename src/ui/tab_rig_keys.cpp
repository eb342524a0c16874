/*
 * Turns one key press on the worker grid into a cursor move or an edit of the workers' splits.
 * rig_key first pulls the cursor back into range, then handles the arrows, and only then asks
 * edit_of what the key means. An edit changes the config in memory, requests a save through fx and
 * stores the time in apply_pending. The cursor's column is a place in rig_pools and is translated
 * to a stratum index before a split is touched.
 */
#include "ui/tab_rig_keys.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/stratums.h"
#include "ui/rig_split.h"

namespace tandrel {

namespace {

using tk::KeyCode;

enum class RigEdit { None, Here, More, Less, Default, Everyone, Clear };

RigEdit edit_of(const tk::Key& key) {
    switch (key.code) {
        case KeyCode::Enter:
            return RigEdit::Here;
        case KeyCode::Backspace:
        case KeyCode::Delete:
            return RigEdit::Default;
        case KeyCode::Char:
            break;
        default:
            return RigEdit::None;
    }
    // "=" and "_" share their keys with "+" and "-" on common layouts, so Shift makes no
    // difference. Letters match in lower case only.
    switch (key.ch) {
        case U'+':
        case U'=':
            return RigEdit::More;
        case U'-':
        case U'_':
            return RigEdit::Less;
        case U'0':
            return RigEdit::Default;
        case U'a':
            return RigEdit::Everyone;
        case U'c':
            return RigEdit::Clear;
        default:
            return RigEdit::None;
    }
}

// Gives text such as "Alpha 70% + Beta 30%"; a pool index outside the list is named "?".
std::string split_text(const Config& config, std::size_t worker) {
    std::string out;
    for (const auto& [pool, weight] : split_of(config, worker)) {
        if (!out.empty()) out += " + ";
        const std::string_view name =
            pool < config.stratums.size() ? config.stratums[pool].name : std::string_view("?");
        out += fmt::format("{} {:.0f}%", name, weight);
    }
    return out;
}

}  // namespace

void rig_key(App& app, const tk::Key& key, const KeyView& view, KeyEffects& fx) {
    const std::vector<std::size_t> pools = rig_pools(app.config);
    if (view.workers == 0 || pools.empty()) return;
    // Unlike the drawing code, this stores the clamped cursor, so a move starts from the cell the
    // user sees. The check above keeps both subtractions from wrapping below zero.
    app.rig_row = std::min(app.rig_row, view.workers - 1);
    app.rig_col = std::min(app.rig_col, pools.size() - 1);
    const std::size_t w = app.rig_row;
    const std::size_t p = pools[app.rig_col];

    switch (key.code) {
        case KeyCode::Up:
            if (app.rig_row > 0) --app.rig_row;
            return;
        case KeyCode::Down:
            if (app.rig_row + 1 < view.workers) ++app.rig_row;
            return;
        case KeyCode::Left:
            if (app.rig_col > 0) --app.rig_col;
            return;
        case KeyCode::Right:
            if (app.rig_col + 1 < pools.size()) ++app.rig_col;
            return;
        default:
            break;
    }

    const RigEdit edit = edit_of(key);
    if (edit == RigEdit::None) return;
    Config& config = app.config;
    // Only edits that send power to the pool need its gateway; taking power away or clearing works
    // on a placeholder too.
    const bool adds_power =
        edit == RigEdit::Here || edit == RigEdit::More || edit == RigEdit::Everyone;
    // Power sent to an entry without a gateway would only fail to connect:
    // the gateway comes first.
    if (adds_power && is_placeholder(config.stratums[p].url)) {
        app.cursor = p;
        open_prompt(app, InputMode::Gateway);
        app.status =
            "this ORVANTS entry has no gateway yet — type your DATUM gateway's host:port, then "
            "assign the worker";
        return;
    }
    switch (edit) {
        case RigEdit::Here:
            set_split(config, w, {{p, 100.0}});
            break;
        case RigEdit::More:
            rig_nudge(config, w, p, 10.0);
            break;
        case RigEdit::Less:
            rig_nudge(config, w, p, -10.0);
            break;
        case RigEdit::Default:
            config.gpu_pools.erase(w);
            break;
        case RigEdit::Everyone:
            // Covers the workers now reported; entries for higher worker numbers stay, whereas
            // Clear drops those as well.
            for (std::size_t i = 0; i < view.workers; ++i) set_split(config, i, {{p, 100.0}});
            break;
        case RigEdit::Clear:
            config.gpu_pools.clear();
            break;
        case RigEdit::None:
            return;
    }
    fx.save = true;
    app.apply_pending = view.now;
    // Read after the edit, so it tells the resulting split. After Everyone or Clear it still names
    // only the worker under the cursor.
    app.status = fmt::format("worker {} → {}   (applies in a moment)", w, split_text(config, w));
}

}  // namespace tandrel
