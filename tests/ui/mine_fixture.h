// Two snapshots of the records for the MINE screens: one as the pollers and
// the engine fill them in a running miner, one from before anything arrived.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/state.h"
#include "ui/tk/buffer.h"

namespace tandrel {

inline constexpr const char* kOwnAddress = "bc1qownaddress";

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
// blanks, so a screen can be written out in a raw string.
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

}  // namespace tandrel
