// The pool-data poller: keeps the snapshots of the maker's pool services in
// Stats for the pool modes in use (the syndicate, the rotating-template pool
// and the own-node window), runs the block watch and raises the pool alerts.
// The readers turn replies into records; the steps decide from replies, the
// previous state and the instant handed in; the loop only glues them to the
// fetches (run unlocked), the Stats lock and the sleep.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/instant.h"
#include "core/note.h"
#include "core/pool_types.h"
#include "core/state.h"
#include "services/block_watch.h"

namespace tandrel {

// A cycle starts this long after the previous one, or at the next check once
// the mode list changes.
inline constexpr std::chrono::seconds kPoolCycleEvery{15};
inline constexpr std::chrono::milliseconds kPoolCheckEvery{400};
// The block list is fetched at most this often after a good fetch.
inline constexpr std::chrono::seconds kBlockListEvery{30};

inline constexpr long kPellixListTimeoutSecs = 20;
inline constexpr long kPellixCoinbaseTimeoutSecs = 15;
inline constexpr long kRotavenTimeoutSecs = 15;
inline constexpr long kOrvantsTimeoutSecs = 20;
inline constexpr long kBlockListTimeoutSecs = 20;

// --- Readers --------------------------------------------------------------------

// A label from a pool API made safe to show: control characters (below
// U+0020, U+007F to U+009F) dropped, the first 40 characters kept, white
// space trimmed from both ends of those.
std::string clean_label(std::string_view text);

// One row of the syndicate's member list; a row that is not an object is
// all empty.
PellixMember read_pellix_member(const nlohmann::json& row);

// The rows of the miners reply (a JSON array), eligible members first, then
// by weight and by tenure, both descending; a value that does not compare
// (NaN) counts as equal, and equal rows keep the reply's order.
std::vector<PellixMember> read_pellix_members(const nlohmann::json& rows);

// The six fields of the syndicate's pool reply, into `into`.
void read_pellix_pool(const nlohmann::json& reply, PellixInfo& into);

// The four fields of the coinbase reply, into `into`. The two fees come only
// as a pair: without an integer "fee_bps" and an integer supplier fee, both
// keep their values.
void read_pellix_coinbase(const nlohmann::json& reply, PellixInfo& into);

// One identity row of the window; a row that is not an object is all empty.
OrvantMiner read_orvant_miner(const nlohmann::json& row);

// The window snapshot, built at `now_unix`; absent unless the reply is an
// object whose "ok" is the boolean true.
std::optional<OrvantsInfo> read_orvants(const nlohmann::json& reply, std::uint64_t now_unix);

// The rotation snapshot fetched at `now_unix`; a reply that is not an object
// gives an empty record.
RotavenInfo read_rotaven(const nlohmann::json& reply, std::uint64_t now_unix);

// The entries of the pools' block list that carry a height; absent unless
// the reply is an object whose "blocks" is an array.
std::optional<std::vector<PoolBlock>> read_pool_blocks(const nlohmann::json& reply);

// --- Fetches --------------------------------------------------------------------

// One fetch of the rotation snapshot from the pool data host; absent when
// the fetch fails.
std::optional<RotavenInfo> poll_rotaven();

// --- Steps ----------------------------------------------------------------------

// The three replies of the syndicate API; absent where the fetch failed (or,
// for the last two, was not made).
struct PellixReplies {
    std::optional<nlohmann::json> miners;
    std::optional<nlohmann::json> pool;
    std::optional<nlohmann::json> coinbase;
};

// What a syndicate step falls back on when the pool or coinbase fetch fails:
// the current snapshot's pool and coinbase fields, without its members.
std::optional<PellixInfo> pellix_fallback(const Stats& stats);

// The new syndicate snapshot at `now_unix`; absent unless the miners reply
// is a JSON array. A failed pool or coinbase fetch takes `fallback`'s fields
// (with none, the pool's "candidates" is the count of eligible members); a
// reply that is not an object leaves its fields at their defaults.
std::optional<PellixInfo> build_pellix(const PellixReplies& replies,
                                       const std::optional<PellixInfo>& fallback,
                                       std::uint64_t now_unix);

// Some session mines the syndicate on the suppliers' templates (not through
// an own node), so the rotation snapshot is wanted beside it.
bool pellix_on_supplier_templates(const Stats& stats);

// Call with the Stats lock held. Stores what a syndicate step brought while
// the syndicate is still in use, after its transition; drops the rotation
// snapshot when neither a supplier-template session nor the rotation pool
// wants it.
Notes store_syndicate(Stats& stats, SyndicateWatch& watch, std::optional<PellixInfo> built,
                      std::optional<RotavenInfo> rotaven, bool supplier_templates,
                      std::uint64_t now_unix);

// Call with the Stats lock held. Stores the snapshot while the rotation pool
// is still in use.
void store_rotation(Stats& stats, std::optional<RotavenInfo> rotaven);

// Call with the Stats lock held. Stores the snapshot while the window pool is
// still in use, after its transition, and takes the node's difficulty.
Notes store_window(Stats& stats, WindowWatch& watch, std::optional<OrvantsInfo> orvants);

// --- Loop -----------------------------------------------------------------------

// What the poller keeps from one check to the next.
struct PoolPoller {
    std::vector<PoolMode> modes;  // of the previous cycle
    Instant cycle_start{};        // of the previous cycle
    Instant blocks_at{};          // the last good block-list fetch
    BlockWatch blocks;
    WindowWatch window;
    SyndicateWatch syndicate;
};

// A poller started at `start`: the first cycle, at the first mode list,
// fetches the block list at once.
PoolPoller new_pool_poller(Instant start);

struct PoolCycle {
    bool fetch_blocks = false;

    bool operator==(const PoolCycle&) const = default;
};

// The check at `now` with the current mode list: a cycle to run, or nothing
// yet. Starting one moves the poller on to it; a new mode list makes the
// next snapshots first looks.
std::optional<PoolCycle> next_pool_cycle(PoolPoller& poller, const std::vector<PoolMode>& modes,
                                         Instant now);

// The block-list reply fetched at `now` (absent when the fetch failed): what
// it shows for the cycle's pools. A reply without a block list changes
// nothing, so the next cycle tries again.
std::optional<BlockNews> take_block_list(PoolPoller& poller,
                                         const std::optional<nlohmann::json>& reply, Instant now);

// The thread's body: a check every kPoolCheckEvery until `stop` is requested.
void pool_data_poller(std::stop_token stop, SharedStats stats);

}  // namespace tandrel
