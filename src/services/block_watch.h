// What the pool-data poller tells the user about the pools they mine: new
// blocks of the syndicate and window pools with the user's cut of each, and
// the user entering or leaving the coinbase draw, the member list or the
// payout window. Each watch is a plain record the poller keeps; the steps
// here read it and a snapshot and give back the notes to tell, so they run
// without a thread, a clock or a socket.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/note.h"
#include "core/pool_types.h"
#include "core/state.h"

namespace tandrel {

// One entry of the pools' shared list of recent blocks.
struct PoolBlock {
    std::uint64_t height = 0;
    std::string stratum;  // ASCII lower case: "pellix", "orvants", ...
    std::string finder;   // masked, cleaned; empty when the list names none
    double reward = 0;    // BTC
    double difficulty = 0;

    bool operator==(const PoolBlock&) const = default;
};

// --- Block watch ----------------------------------------------------------------

// How many of the newest blocks the list is asked for. A reply that holds
// more is read as its newest that many, so no reply raises more alerts.
inline constexpr std::size_t kBlockListLimit = 40;

// The greatest height seen per pool word, for the whole run: a pool that
// comes back into use reports only what was found since it was last watched.
struct BlockWatch {
    std::map<std::string, std::uint64_t, std::less<>> last_seen;
};

// What one block list showed for one pool.
struct PoolNews {
    std::string word;              // "pellix" or "orvants"
    std::uint64_t top = 0;         // its greatest height in the list, 0 for none
    bool first_look = false;       // the pool had no height stored before
    std::vector<PoolBlock> fresh;  // above the stored height, ascending

    bool operator==(const PoolNews&) const = default;
};

struct BlockNews {
    std::optional<double> difficulty;  // of the newest entry, when above 0
    std::vector<PoolNews> pools;       // in the order of the words

    bool operator==(const BlockNews&) const = default;
};

// The words of the pools whose blocks are watched, in the order of `modes`,
// each once: "pellix" for Pellix, "orvants" for Orvants.
std::vector<std::string> block_words(std::span<const PoolMode> modes);

// Compares one block list (its kBlockListLimit newest entries) with the
// stored heights and moves them on.
BlockNews watch_blocks(BlockWatch& watch, std::span<const PoolBlock> blocks,
                       std::span<const std::string> words);

// Call with the Stats lock held: writes the difficulty and gives, pool by
// pool, the "watching" line of a first look and one block alert per fresh
// block with the user's cut as the snapshots in `stats` stand.
Notes apply_block_news(Stats& stats, const BlockNews& news);

// The user's expected part of a block of `reward` BTC found by the pool of
// `word`, as the alert body shows it.
std::string user_cut(const Stats& stats, std::string_view word, double reward);

// --- Transitions ----------------------------------------------------------------

// Whether the user's identity is in the payout window; unknown until the
// first snapshot after a start or a change of the mode list.
struct WindowWatch {
    std::optional<bool> in_window;
};

// The user's place on the syndicate's member list. `eligible` and
// `falling_out` only mean something once `listed` is known.
struct SyndicateWatch {
    std::optional<bool> listed;
    bool eligible = false;
    bool falling_out = false;
};

// Both watches start over: the next snapshot is a first look.
void forget_transitions(WindowWatch& window, SyndicateWatch& syndicate);

// Call just before `next` is stored. Moves the watch on and gives the alert
// for entering or leaving the window, if any.
std::optional<Note> window_transition(WindowWatch& watch, const OrvantsInfo& next,
                                      std::string_view address);

// Call just before `next` is stored, `now_unix` the system clock's seconds.
// Moves the watch on and gives at most one alert about the user's place.
std::optional<Note> syndicate_transition(SyndicateWatch& watch, const PellixInfo& next,
                                         std::string_view address, std::uint64_t now_unix);

}  // namespace tandrel
