// What the key tests share: an App with its shared records and a settings
// folder of its own, the settings it starts from, the keys by name, and the
// stratums and texts of the STRATUMS keys.
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "core/locked.h"
#include "core/pool_mode.h"
#include "core/state.h"
#include "support/temp_config_home.h"
#include "ui/keys.h"
#include "ui/mode_texts.h"
#include "ui/tk/keys.h"

namespace tandrel {

inline constexpr const char* kMainAddr = "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4";

inline const tk::Key kEnter = tk::code_key(tk::KeyCode::Enter);
inline const tk::Key kEsc = tk::code_key(tk::KeyCode::Esc);
inline const tk::Key kBack = tk::code_key(tk::KeyCode::Backspace);
inline const tk::Key kDel = tk::code_key(tk::KeyCode::Delete);
inline const tk::Key kLeft = tk::code_key(tk::KeyCode::Left);
inline const tk::Key kRight = tk::code_key(tk::KeyCode::Right);
inline const tk::Key kHome = tk::code_key(tk::KeyCode::Home);
inline const tk::Key kEnd = tk::code_key(tk::KeyCode::End);
inline const tk::Key kCtrlC = tk::char_key(U'c', tk::kCtrl);
inline const tk::Key kUp = tk::code_key(tk::KeyCode::Up);
inline const tk::Key kDown = tk::code_key(tk::KeyCode::Down);

inline Config fixture_config() {
    Config c = default_config();
    c.stratums = {
        {"alpha", "alpha.pool.invalid:3333", "mainnet", false},
        {"beta", "beta.pool.invalid:4444", "testnet4", true},
    };
    c.selected = 0;
    c.alerts.sound = "off";
    c.alerts.desktop = false;
    return c;
}

// An App and its shared records with a configuration folder of its own, so
// every saved setting lands in a temporary config.json.
struct KeyRig {
    support::TempConfigHome home;
    App app;
    Locked<Target> target;
    Locked<Stats> stats;

    KeyRig() {
        app.config = fixture_config();
        stats.lock()->alerts = app.config.alerts;
    }

    KeyOutcome press(const tk::Key& key) { return handle_key(app, key, target, stats); }
    KeyOutcome press_all(const std::vector<tk::Key>& keys) {
        KeyOutcome last = KeyOutcome::Stay;
        for (const tk::Key& k : keys) last = press(k);
        return last;
    }
    void type(std::u32string_view text) {
        for (char32_t ch : text) press(tk::char_key(ch));
    }
    Config saved() const { return load_config().config; }
};

inline std::vector<tk::Key> times(const tk::Key& key, std::size_t n) {
    return std::vector<tk::Key>(n, key);
}

// A key rig whose config.json already holds its settings, so a test can
// compare the file afterwards with what it held before plus one change.
struct SavedRig : KeyRig {
    Config before;
    explicit SavedRig(const std::function<void(Config&)>& prepare = {}) {
        if (prepare) prepare(app.config);
        stats.lock()->alerts = app.config.alerts;
        before = app.config;
        EXPECT_TRUE(save_config(before).ok());
    }
};

// alpha (built-in) and beta are the fixture's; a placeholder ORVANTS entry,
// then gamma and delta (custom) follow.
inline void five_stratums(Config& c) {
    c.stratums.push_back({"ORVANTS · your gateway · 0.4%", "your-gateway:port", "mainnet", false});
    c.stratums.push_back({"gamma", "gamma.pool.invalid:5555", "mainnet", true});
    c.stratums.push_back({"delta", "delta.pool.invalid:6666", "mainnet", true});
}

inline std::string switched_to(const Stratum& s) {
    return fmt::format("switched to {} · {}", s.name,
                       payout_named(pool_mode(s.url, s.name), s.url, s.name));
}

}  // namespace tandrel
