// Snapshots of the records for the MINE screens: as the pollers and the
// engine fill them in a running miner, from before anything arrived, with
// each pool service's data, and for a rig mining several pools at once.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/state.h"
#include "ui/tk/buffer.h"

namespace tandrel {

inline constexpr const char* kOwnAddress = "bc1qownaddress";
// The wall clock of every drawn frame; the pool records are dated from it.
inline constexpr std::int64_t kUnixNow = 1'800'000'000;
inline constexpr std::uint64_t kUnixNowU = static_cast<std::uint64_t>(kUnixNow);

// A mainnet QUIVEL miner with two GPUs, network figures and a balance.
inline Stats polled_stats() {
    Stats s;
    s.pool = "quivel.example:3333";
    s.pool_name = "QUIVEL";
    s.address = kOwnAddress;
    s.worker = "rig1";
    s.network = "mainnet";
    s.mode = PoolMode::Quivel;
    s.connected = true;
    s.blake2b_active = true;
    s.worker_names = {"RTX 4090", "RTX 3080"};
    s.worker_ghs = {12.5, 7.25};
    s.worker_offline = {false, false};
    s.hashrate_ghs = 19.75;
    s.hashrate_history = {1000, 1500, 2000, 1975};
    s.log_ring = {"connected to quivel.example:3333", "✓ share accepted", "share rejected: stale",
                  "BLOCK FOUND at 812345"};
    s.blocks = 1;
    s.shares_accepted = 42;
    s.shares_rejected = 3;
    s.donation_blocks = 0;
    s.share_bits = 32;
    s.difficulty = 1234.4;
    s.best_share_diff = 5.6e6;
    s.donate_pct = 2;
    s.net_ok = true;
    s.net_miners = 321;
    s.net_hashrate_ghs = 4.5e6;  // 4.50 PH/s
    s.net_height = 812345;
    s.balance_known = true;
    s.balance_btc = 0.5;
    return s;
}

// The same miner a moment after start: nothing polled, no worker reported.
inline Stats empty_stats() {
    Stats s;
    s.pool = "quivel.example:3333";
    s.pool_name = "QUIVEL";
    s.address = kOwnAddress;
    s.network = "mainnet";
    s.mode = PoolMode::Quivel;
    return s;
}

// A syndicate of five: the user eligible with 3 of an eligible weight of 8,
// one eligible member silent for 2 h, and two still joining: one short of
// the tenure, one of the power.
inline PellixInfo syndicate_record() {
    PellixInfo p;
    p.candidates = 3;
    p.workers = 11;
    p.blocks = 4;
    p.hashrate_ths = 1234;
    p.min_days = 7;
    p.min_power = 50;
    p.reward_sats = 312'500'000;
    p.fee_bps = 100;
    p.supplier_bps = 100;
    p.updated_at = kUnixNowU - 42;
    p.members = {
        {.address = "bc1qtopminer7h3k9w0v5xq2m8r4t6y0u1i3o5p7a9s",
         .days = 30,
         .power = 2500,
         .weight = 4,
         .last_seen = kUnixNowU - 10,
         .eligible = true},
        {.address = kOwnAddress,
         .days = 9.5,
         .power = 800,
         .weight = 3,
         .last_seen = kUnixNowU - 120,
         .eligible = true},
        {.address = "bc1qquietminerzz9",
         .days = 12,
         .power = 1'500'000,
         .weight = 1,
         .last_seen = kUnixNowU - 7200,
         .eligible = true},
        {.address = "bc1qnewcomer", .days = 2.5, .power = 100, .last_seen = kUnixNowU},
        {.address = "bc1qweakminer", .days = 8, .power = 10, .last_seen = kUnixNowU},
    };
    return p;
}

inline RotavenInfo rotation_record() {
    RotavenInfo r;
    r.suppliers = {"alpha", "bravo", "charlie"};
    r.current = "bravo";
    r.recent = {"alpha", "charlie", "alpha", "bravo"};
    r.miners = 17;
    r.hashrate_ths = 2.5;
    r.live = true;
    r.updated_at = kUnixNowU - 75;
    return r;
}

// A window of four identities: the user's 25 %, a bigger one, one quiet for
// 2 h and one that cannot be paid.
inline OrvantsInfo window_record() {
    OrvantsInfo o;
    o.miners = {
        {.identity = "bc1qbig…9xyz",
         .share_percent = 50,
         .payout_sats = 100'000'000,
         .last_share_s = 30,
         .hashrate_ghs = 500'000,
         .payable = true},
        {.identity = kOwnAddress,
         .share_percent = 25,
         .payout_sats = 50'000'000,
         .last_share_s = 600,
         .hashrate_ghs = 12.5,
         .payable = true},
        {.identity = "bc1qidle",
         .share_percent = 15,
         .payout_sats = 30'000'000,
         .last_share_s = 7200,
         .hashrate_ghs = 3,
         .payable = true},
        {.identity = "bc1qnopay",
         .share_percent = 10,
         .payout_sats = 20'000'000,
         .last_share_s = 100,
         .hashrate_ghs = 2,
         .payable = false},
    };
    o.pool_ghs = 2.5e6;
    o.gateways = 3;
    o.fill_percent = 87.25;
    o.identities = 4;
    o.window_multiple = 4;
    o.fee_bps = 40;
    o.node_height = 812345;
    o.tip_age_s = 95;
    o.owed = 12'000;
    o.blocks = 6;
    o.updated_at = kUnixNowU - 5;
    return o;
}

// The polled miner on a stratum of `mode`, its pool service's record in.
inline Stats mode_stats(PoolMode mode) {
    Stats s = polled_stats();
    s.mode = mode;
    s.donate_pct = 0;
    switch (mode) {
        case PoolMode::Quivel:
            s.net_difficulty = 1e6;
            break;
        case PoolMode::Pellix:
            s.pool = "pellix.example:5574";
            s.pool_name = "PELLIX";
            s.pellix = syndicate_record();
            s.rotaven = rotation_record();
            s.net_difficulty = 1e10;
            break;
        case PoolMode::Rotaven:
            s.pool = "rotaven.example:4444";
            s.pool_name = "ROTAVEN";
            s.rotaven = rotation_record();
            break;
        case PoolMode::Orvants:
            s.pool = "gw.example:23334";
            s.pool_name = "ORVANTS";
            s.orvants = window_record();
            s.net_difficulty = 1e10;
            break;
        case PoolMode::Custom:
            s.pool = "custom.example:3333";
            s.pool_name = "my pool";
            break;
    }
    return s;
}

// The polled miner as a rig over `groups` (2 or 3) stratum groups, seen in
// the overview: GPU 1 split 70/30 between the solo pool and the syndicate,
// and a third group on the window pool that cannot connect.
inline Stats rig_stats(std::size_t groups) {
    Stats s = polled_stats();
    s.pellix = syndicate_record();
    s.orvants = window_record();
    s.net_difficulty = 1e6;
    SessionView solo;
    solo.name = "main";
    solo.pool = "quivel.example:3333";
    solo.workers = {0, 1};
    solo.weights = {100, 70};
    solo.hashrate_ghs = 17.575;
    solo.shares_accepted = 40;
    solo.shares_rejected = 2;
    solo.difficulty = 1234.5;
    solo.connected = true;
    solo.mode = PoolMode::Quivel;
    SessionView syndicate;
    syndicate.name = "syndicate";
    syndicate.pool = "pellix.example:5574";
    syndicate.workers = {1};
    syndicate.weights = {30};
    syndicate.hashrate_ghs = 2.175;
    syndicate.shares_accepted = 2;
    syndicate.shares_rejected = 1;
    syndicate.difficulty = 0.5;
    syndicate.connected = true;
    syndicate.mode = PoolMode::Pellix;
    s.groups = {solo, syndicate};
    if (groups >= 3) {
        SessionView window;
        window.name = "window";
        window.pool = "gw.example:23334";
        window.error = "connection refused";
        window.mode = PoolMode::Orvants;
        s.groups.push_back(window);
    }
    s.overview = true;
    return s;
}

inline tk::Buffer blank(int width, int height) {
    return tk::blank_buffer(tk::Rect{0, 0, width, height});
}

// The row `y` of the buffer, cut of its trailing blanks so expectations stay short.
inline std::string row_text(const tk::Buffer& buf, int y) {
    std::string row = tk::dump_lines(buf).at(static_cast<std::size_t>(y));
    while (!row.empty() && row.back() == ' ') row.pop_back();
    return row;
}

inline std::vector<std::string> trimmed_rows(const tk::Buffer& buf) {
    std::vector<std::string> rows;
    for (int y = 0; y < buf.area.height; ++y) rows.push_back(row_text(buf, y));
    return rows;
}

// The whole buffer as one text, a row a line, each cut of its trailing
// blanks, for searching a screen and showing it in a failure.
inline std::string screen(const tk::Buffer& buf) {
    std::string text = "\n";
    for (const std::string& row : trimmed_rows(buf)) text += row + "\n";
    return text;
}

// The text of the cells [x, x + width) of row `y`.
inline std::string cells_text(const tk::Buffer& buf, int y, int x, int width) {
    std::string text;
    for (int i = x; i < x + width; ++i) {
        if (const tk::Cell* c = tk::cell_at(buf, i, y)) text += c->symbol;
    }
    return text;
}

// The colour and weight of the first cell at row `y` that starts `text`.
inline const tk::Cell* cell_of(const tk::Buffer& buf, int y, const std::string& text) {
    const std::string row = tk::dump_lines(buf).at(static_cast<std::size_t>(y));
    const auto at = row.find(text);
    if (at == std::string::npos) return nullptr;
    // Walk the row's cells to the one whose text starts at byte `at`.
    std::size_t bytes = 0;
    for (int x = 0; x < buf.area.width; ++x) {
        const tk::Cell* c = tk::cell_at(buf, x, y);
        if (bytes == at && !c->symbol.empty()) return c;
        bytes += c->symbol.size();
    }
    return nullptr;
}

// Whether the buffer's text holds `text` anywhere.
inline bool has(const tk::Buffer& buf, const std::string& text) {
    return screen(buf).find(text) != std::string::npos;
}

// The card's title at the top row, from the corner to the first run of border.
inline std::string title_of(const tk::Buffer& buf) {
    const std::string top = row_text(buf, 0);
    return top.substr(0, top.find(" ─"));
}

// Whether every cell of the buffer outside `area` (which starts at the
// buffer's corner) is still blank: a renderer draws only inside its area.
inline ::testing::AssertionResult blank_outside(const tk::Buffer& buf, tk::Rect area) {
    for (int y = 0; y < buf.area.height; ++y) {
        for (int x = 0; x < buf.area.width; ++x) {
            if (x < area.width && y < area.height) continue;
            if (tk::cell_at(buf, x, y)->symbol != " ") {
                return ::testing::AssertionFailure() << "drawn at " << x << "," << y << " outside "
                                                     << area.width << "x" << area.height;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace tandrel
