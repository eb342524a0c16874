/*
 * Keeps the pool snapshots in Stats fresh for the pools in use and turns changes between them into
 * notes for the user. The loop wakes often but starts a cycle only when the mode list changed or
 * the cycle time has passed; a cycle may fetch the shared block list and then runs one step per
 * mode. Each step fetches without the lock, reads the reply into a new record, and stores it under
 * the lock. The mode list can change during a fetch, so the store functions check it again. The
 * poller record, with its watches and times, belongs to the loop's thread and needs no lock.
 */
#include "services/pool_data.h"
#include "core/json_fields.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/pool_mode.h"
#include "core/settings.h"
#include "core/stop_wait.h"
#include "core/tell.h"
#include "core/text.h"
#include "platform/http.h"

namespace tandrel {

namespace {

using nlohmann::json;

// Both limits count characters, not bytes, so a label of multi-byte characters can be longer than
// 40 bytes.
constexpr std::size_t kLabelChars = 40;
constexpr std::size_t kAddressChars = 90;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // "…"

bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The characters an address or identity may show, at most kAddressChars of
// them; the window's masked identities also keep their "…".
std::string address_chars(std::string_view text, bool keep_ellipsis) {
    // Unwanted bytes are skipped and do not end the text: "ab<c>" becomes "abc". The cap counts
    // kept characters, so junk in front uses none of it.
    std::string out;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < text.size() && kept < kAddressChars;) {
        if (is_ascii_alnum(text[i])) {
            out += text[i++];
            ++kept;
        } else if (keep_ellipsis && text.substr(i).starts_with(kEllipsis)) {
            out += kEllipsis;
            i += kEllipsis.size();
            // The three bytes of the ellipsis are added as a whole and count as one character, so
            // the cap cannot cut it in half.
            ++kept;
        } else {
            ++i;
        }
    }
    return out;
}

// A supplier name: a string, or an array that starts with one.
std::optional<std::string> label_item(const json& item) {
    if (item.is_string()) return clean_label(item.get<std::string>());
    if (item.is_array() && !item.empty() && item.front().is_string()) {
        return clean_label(item.front().get<std::string>());
    }
    return std::nullopt;
}

std::vector<std::string> labels_at(const json& object, std::string_view key) {
    std::vector<std::string> out;
    if (const json* items = array_at(object, key)) {
        for (const json& item : *items) {
            // An item of another type is left out, while a string that cleaning empties still
            // takes its place as an empty label.
            if (auto label = label_item(item)) out.push_back(std::move(*label));
        }
    }
    return out;
}

// --- Members' order ------------------------------------------------------------

bool ranks_before(const PellixMember& a, const PellixMember& b) {
    // Eligible members come first, then the heavier weight, then more days. A NaN weight fails
    // both comparisons below and leaves the decision to the days.
    if (a.eligible != b.eligible) return a.eligible;
    if (a.weight > b.weight) return true;
    if (b.weight > a.weight) return false;
    return a.days > b.days;
}

// With NaN counting as equal to everything, ranks_before is no strict weak
// order, which every standard sort requires. A bottom-up merge that takes
// from the right run only when its row strictly ranks first is stable and
// sound for any order.
void sort_members(std::vector<PellixMember>& rows) {
    const std::size_t n = rows.size();
    std::vector<PellixMember> merged(n);
    // Runs of `width` sorted rows are merged in pairs, and the width doubles: 5 rows take passes
    // of width 1, 2 and 4. Lists of no or one row skip the loop.
    for (std::size_t width = 1; width < n; width *= 2) {
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            // The bounds are clamped because the last pair may be short or have no right run. With
            // 5 rows and width 2, the run at 4 gets mid = hi = 5 and is simply carried over.
            const std::size_t mid = std::min(lo + width, n);
            const std::size_t hi = std::min(lo + 2 * width, n);
            std::size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) {
                // The right row is asked whether it ranks before the left one; on a tie the left
                // row goes first, which keeps the pool's own order among equals.
                merged[k++] =
                    ranks_before(rows[j], rows[i]) ? std::move(rows[j++]) : std::move(rows[i++]);
            }
            while (i < mid) merged[k++] = std::move(rows[i++]);
            while (j < hi) merged[k++] = std::move(rows[j++]);
        }
        // The pass moved each row into `merged`, so the swap makes that the source of the next
        // pass and leaves the result in `rows` after the last one.
        rows.swap(merged);
    }
}

// Must cover the same fields as read_pellix_pool: one missing here would drop to its default
// whenever the pool reply fails.
void copy_pool_fields(const PellixInfo& from, PellixInfo& to) {
    to.candidates = from.candidates;
    to.workers = from.workers;
    to.blocks = from.blocks;
    to.hashrate_ths = from.hashrate_ths;
    to.min_days = from.min_days;
    to.min_power = from.min_power;
}

// The counterpart of read_pellix_coinbase, with the same need to match it field for field.
void copy_coinbase_fields(const PellixInfo& from, PellixInfo& to) {
    to.reward_sats = from.reward_sats;
    to.height = from.height;
    to.fee_bps = from.fee_bps;
    to.supplier_bps = from.supplier_bps;
}

// Looks at the modes as Stats holds them now, not at the poller's copy from the start of the
// cycle, so call it with the lock held.
bool in_use(const Stats& stats, PoolMode mode) {
    return std::find(stats.pool_modes.begin(), stats.pool_modes.end(), mode) !=
           stats.pool_modes.end();
}

std::uint64_t unix_seconds() {
    return static_cast<std::uint64_t>(unix_now());
}

// --- The loop's steps: fetch unlocked, store under the lock --------------------

void block_step(PoolPoller& poller, Locked<Stats>& stats) {
    const auto reply =
        platform::get_json(fmt::format("{}/api.php?mode=blocks&chain=bip110&limit={}",
                                       settings().data_base, kBlockListLimit),
                           kBlockListTimeoutSecs, settings().ca_file);
    const auto news = take_block_list(poller, reply, std::chrono::steady_clock::now());
    // No usable list came. The time of the last list was not moved, so the next cycle asks again
    // without waiting out the block list interval.
    if (!news) return;
    auto s = stats.lock();
    tell(*s, apply_block_news(*s, *news));
}

void syndicate_step(PoolPoller& poller, Locked<Stats>& stats) {
    // Copied under a brief lock before the fetches, so that build_pellix can work later without
    // holding Stats.
    const auto fallback = pellix_fallback(*stats.lock());
    const std::string base = settings().api_base + "/pellix_api.php";
    PellixReplies replies;
    const std::string ca_file = settings().ca_file;
    replies.miners =
        platform::get_json(base + "?mode=miners&chain=blake2b", kPellixListTimeoutSecs, ca_file);
    // Without a member list build_pellix gives nothing, so the other two requests would be wasted.
    if (replies.miners && replies.miners->is_array()) {
        replies.pool =
            platform::get_json(base + "?mode=pool&chain=blake2b", kPellixListTimeoutSecs, ca_file);
        replies.coinbase = platform::get_json(base + "?mode=coinbase&chain=blake2b",
                                              kPellixCoinbaseTimeoutSecs, ca_file);
    }
    auto built = build_pellix(replies, fallback, unix_seconds());

    // Read after the fetches above, so the groups are judged as they stand now. The same answer
    // decides below whether to fetch the rotation and whether store_syndicate may drop the stored
    // one.
    const bool supplier_templates = pellix_on_supplier_templates(*stats.lock());
    auto rotaven = supplier_templates ? poll_rotaven() : std::nullopt;

    // One lock hold covers the comparison with the watch, the store and the telling, so no reader
    // sees the new snapshot before its note is on its way.
    auto s = stats.lock();
    tell(*s, store_syndicate(*s, poller.syndicate, std::move(built), std::move(rotaven),
                             supplier_templates, unix_seconds()));
}

void rotation_step(Locked<Stats>& stats) {
    auto rotaven = poll_rotaven();
    store_rotation(*stats.lock(), std::move(rotaven));
}

void window_step(PoolPoller& poller, Locked<Stats>& stats) {
    const auto reply = platform::get_json(settings().data_base + "/orvants_api.php?mode=stats",
                                          kOrvantsTimeoutSecs, settings().ca_file);
    auto orvants = reply ? read_orvants(*reply, unix_seconds()) : std::nullopt;
    auto s = stats.lock();
    tell(*s, store_window(*s, poller.window, std::move(orvants)));
}

// One cycle; a stop request ends it between fetches, as no fetch can be cut.
void run_cycle(PoolPoller& poller, const PoolCycle& cycle, Locked<Stats>& stats,
               const std::stop_token& stop) {
    // The block list is shared by the pools, so it is fetched once per cycle, ahead of the steps
    // for each mode.
    if (cycle.fetch_blocks) block_step(poller, stats);
    for (PoolMode mode : poller.modes) {
        if (stop.stop_requested()) return;
        switch (mode) {
            case PoolMode::Pellix:
                syndicate_step(poller, stats);
                break;
            case PoolMode::Rotaven:
                rotation_step(stats);
                break;
            case PoolMode::Orvants:
                window_step(poller, stats);
                break;
            // These modes have no snapshot of their own to fetch.
            case PoolMode::Quivel:
            case PoolMode::Custom:
                break;
        }
    }
}

}  // namespace

std::string clean_label(std::string_view text) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    std::string kept;
    std::size_t count = 0;
    for (utf8proc_ssize_t pos = 0; pos < size && count < kLabelChars;) {
        utf8proc_int32_t cp = 0;
        // Gives the byte length of the character at `pos`, or a negative error for invalid UTF-8.
        // Skipping one byte on an error lets reading pick up again at the next valid character.
        const utf8proc_ssize_t n = utf8proc_iterate(bytes + pos, size - pos, &cp);
        if (n <= 0) {
            ++pos;  // a stray byte is no character
            continue;
        }
        // Drops the control characters below 0x20, DEL and the range up to 0x9F, which could
        // disturb a terminal. They do not count towards the limit.
        if (cp >= 0x20 && !(cp >= 0x7F && cp <= 0x9F)) {
            kept.append(text.substr(static_cast<std::size_t>(pos), static_cast<std::size_t>(n)));
            ++count;
        }
        pos += n;
    }
    // Trimming comes after the cap, so blanks at the start use up part of the 40 characters and
    // the label may end up shorter.
    return trim_unicode(kept);
}

PellixMember read_pellix_member(const json& row) {
    // A field that is missing takes a neutral value, and a member whose eligibility is not stated
    // counts as not eligible.
    PellixMember m;
    m.address = address_chars(text_at(row, "address"), false);
    m.days = number_at(row, "days").value_or(0.0);
    m.power = number_at(row, "power").value_or(0.0);
    m.weight = number_at(row, "weight").value_or(0.0);
    m.last_seen = count_at(row, "last_seen").value_or(0);
    m.eligible = bool_at(row, "eligible").value_or(false);
    return m;
}

std::vector<PellixMember> read_pellix_members(const json& rows) {
    std::vector<PellixMember> members;
    if (!rows.is_array()) return members;
    members.reserve(rows.size());
    // Each row becomes a member, even one with missing fields, so the list is as long as the
    // reply's.
    for (const json& row : rows) members.push_back(read_pellix_member(row));
    sort_members(members);
    return members;
}

void read_pellix_pool(const json& reply, PellixInfo& into) {
    into.candidates = count_at(reply, "candidates").value_or(0);
    into.workers = count_at(reply, "workers").value_or(0);
    into.blocks = count_at(reply, "blocks").value_or(0);
    into.hashrate_ths = number_at(reply, "hashrate").value_or(0.0);
    // Unlike its neighbours this does not fall back to 0, which would read as no minimum at all.
    into.min_days = number_at(reply, "min_days").value_or(7.0);
    into.min_power = number_at(reply, "min_power").value_or(0.0);
}

void read_pellix_coinbase(const json& reply, PellixInfo& into) {
    into.reward_sats = count_at(reply, "reward_sats").value_or(0);
    into.height = count_at(reply, "height").value_or(0);
    const auto fee = count_at(reply, "fee_bps");
    std::optional<std::uint64_t> supplier;
    // The supplier's fee may come under any of these names; the first that holds a count wins, and
    // the later ones are not looked at.
    for (std::string_view key : {"supplier_bps", "template_bps", "supplier_fee_bps"}) {
        supplier = count_at(reply, key);
        if (supplier) break;
    }
    // One fee without the other would show a total the pool never stated.
    if (fee && supplier) {
        into.fee_bps = *fee;
        into.supplier_bps = *supplier;
    }
}

OrvantMiner read_orvant_miner(const json& row) {
    OrvantMiner m;
    // The ellipsis is kept because OrvantsInfo::me also matches an identity in its masked form;
    // without it such a row would never be found as the user's.
    m.identity = address_chars(text_at(row, "identity"), true);
    m.share_percent = number_at(row, "share_percent").value_or(0.0);
    m.payout_sats = count_at(row, "payout_sats").value_or(0);
    m.last_share_s = count_at(row, "last_share_s").value_or(0);
    m.hashrate_ghs = number_at(row, "hashrate_ghs").value_or(0.0);
    m.payable = bool_at(row, "payable").value_or(false);
    return m;
}

std::optional<OrvantsInfo> read_orvants(const json& reply, std::uint64_t now_unix) {
    // A reply that does not say it is good is refused whole, so the caller keeps its last
    // snapshot. Past this point a missing field just takes its default.
    if (!bool_at(reply, "ok").value_or(false)) return std::nullopt;
    const json& window = object_at(reply, "window");
    const json& pool = object_at(reply, "pool");
    const json& node = object_at(reply, "node");

    OrvantsInfo info;
    if (const json* rows = array_at(window, "miners")) {
        info.miners.reserve(rows->size());
        for (const json& row : *rows) info.miners.push_back(read_orvant_miner(row));
    }
    info.pool_ghs = number_at(object_at(reply, "hashrate"), "pool_ghs").value_or(0.0);
    info.gateways = count_at(reply, "gateways").value_or(0);
    info.fill_percent = number_at(window, "fill_percent").value_or(0.0);
    info.identities = count_at(window, "identities").value_or(0);
    // A window of zero blocks would divide by nothing downstream.
    info.window_multiple =
        std::max<std::uint64_t>(count_at(pool, "window_multiple").value_or(1), 1);
    // Without a stated fee 40 basis points are assumed, which is 0.4 %.
    info.fee_bps = count_at(pool, "fee_bps").value_or(40);
    info.node_height = count_at(node, "height").value_or(0);
    info.tip_age_s = count_at(node, "tip_age_s").value_or(0);
    info.owed = count_at(reply, "owed").value_or(0);
    // Just the number of listed blocks is kept; their details come from the shared block list.
    if (const json* blocks = array_at(reply, "blocks")) info.blocks = blocks->size();
    info.difficulty = number_at(node, "difficulty").value_or(0.0);
    info.updated_at = now_unix;
    return info;
}

RotavenInfo read_rotaven(const json& reply, std::uint64_t now_unix) {
    RotavenInfo info;
    info.suppliers = labels_at(reply, "suppliers");
    info.current = clean_label(text_at(reply, "current"));
    info.recent = labels_at(reply, "recent");
    info.miners = count_at(reply, "miners").value_or(0);
    // A reply of 5e15 is stored as 5,000 TH/s.
    info.hashrate_ths = number_at(reply, "hashrate").value_or(0.0) / 1e12;  // H/s in the reply
    info.live = bool_at(reply, "live").value_or(false);
    info.updated_at = now_unix;
    return info;
}

std::optional<std::vector<PoolBlock>> read_pool_blocks(const json& reply) {
    const json* entries = array_at(reply, "blocks");
    // A reply without a list is a failure, while an empty list is a good answer. take_block_list
    // relies on the difference: just the second one restarts the block list interval.
    if (!entries) return std::nullopt;
    std::vector<PoolBlock> blocks;
    for (const json& entry : *entries) {
        const auto height = count_at(entry, "height");
        if (!height) continue;  // also every entry that is no object
        PoolBlock b;
        b.height = *height;
        // Lower case because the pool words that blocks are matched with are lower case too.
        b.stratum = lower_ascii(text_at(entry, "stratum"));
        b.finder = clean_label(text_at(entry, "finder_masked"));
        b.reward = number_at(entry, "reward").value_or(0.0);
        b.difficulty = number_at(entry, "difficulty").value_or(0.0);
        blocks.push_back(std::move(b));
    }
    return blocks;
}

std::optional<RotavenInfo> poll_rotaven() {
    const auto reply = platform::get_json(settings().data_base + "/rotaven.php?rottaven=1",
                                          kRotavenTimeoutSecs, settings().ca_file);
    if (!reply) return std::nullopt;
    return read_rotaven(*reply, unix_seconds());
}

std::optional<PellixInfo> pellix_fallback(const Stats& stats) {
    if (!stats.pellix) return std::nullopt;
    // The members are left out on purpose: they are always taken from a fresh list, and copying
    // them would be wasted work under the lock.
    PellixInfo kept;
    copy_pool_fields(*stats.pellix, kept);
    copy_coinbase_fields(*stats.pellix, kept);
    return kept;
}

std::optional<PellixInfo> build_pellix(const PellixReplies& replies,
                                       const std::optional<PellixInfo>& fallback,
                                       std::uint64_t now_unix) {
    // The member list is the one reply that must be there. Without it the stored snapshot stays as
    // it is, with its old time.
    if (!replies.miners || !replies.miners->is_array()) return std::nullopt;
    PellixInfo info;
    info.members = read_pellix_members(*replies.miners);
    info.updated_at = now_unix;

    if (replies.pool) {
        // The fallback stands in when no reply came at all. A reply that is no object leaves the
        // defaults in place.
        if (replies.pool->is_object()) read_pellix_pool(*replies.pool, info);
    } else if (fallback) {
        copy_pool_fields(*fallback, info);
    } else {
        // Nothing known of the pool yet: the list itself tells how many
        // members are in the draw.
        info.candidates = static_cast<std::uint64_t>(
            std::count_if(info.members.begin(), info.members.end(),
                          [](const PellixMember& m) { return m.eligible; }));
    }

    if (replies.coinbase) {
        if (replies.coinbase->is_object()) read_pellix_coinbase(*replies.coinbase, info);
    } else if (fallback) {
        // The fees and the reward keep their last known values, so one failed request does not
        // make the user's expected income jump.
        copy_coinbase_fields(*fallback, info);
    }
    return info;
}

bool pellix_on_supplier_templates(const Stats& stats) {
    // One group is enough: a syndicate group off the PRIME stratum makes the rotation worth
    // fetching even when the rotation pool itself is not in use.
    return std::any_of(stats.groups.begin(), stats.groups.end(), [](const SessionView& g) {
        return g.mode == PoolMode::Pellix && !is_pellix_prime(g.pool, g.name);
    });
}

Notes store_syndicate(Stats& stats, SyndicateWatch& watch, std::optional<PellixInfo> built,
                      std::optional<RotavenInfo> rotaven, bool supplier_templates,
                      std::uint64_t now_unix) {
    Notes notes;
    // Nothing uses the rotation any more, so an old one must not stay on show. This runs ahead of
    // the next check because it matters just as much once the syndicate has been left.
    if (!supplier_templates && !in_use(stats, PoolMode::Rotaven)) stats.rotaven.reset();
    // The pool may have changed during the fetches: its data must not return.
    if (!in_use(stats, PoolMode::Pellix)) return notes;
    // A failed fetch leaves the last rotation standing.
    if (rotaven) stats.rotaven = std::move(*rotaven);
    if (built) {
        // Has to run before the store below, which moves `built` away. No watch is moved on when
        // the list failed, so a lost reply cannot look like leaving the list.
        if (auto note = syndicate_transition(watch, *built, stats.address, now_unix)) {
            notes.push_back(std::move(*note));
        }
        stats.pellix = std::move(*built);
    }
    return notes;
}

void store_rotation(Stats& stats, std::optional<RotavenInfo> rotaven) {
    // The mode is checked after the fetch, since the user may have left the pool while it ran.
    if (rotaven && in_use(stats, PoolMode::Rotaven)) stats.rotaven = std::move(*rotaven);
}

Notes store_window(Stats& stats, WindowWatch& watch, std::optional<OrvantsInfo> orvants) {
    Notes notes;
    // Returning before the watch is touched means that neither a failed fetch nor a pool just left
    // can raise a note about the window.
    if (!orvants || !in_use(stats, PoolMode::Orvants)) return notes;
    if (auto note = window_transition(watch, *orvants, stats.address)) {
        notes.push_back(std::move(*note));
    }
    // Overwriting with 0 would take away the figure secs_per_pool_block prefers and push it back
    // to the job's target.
    if (orvants->difficulty > 0) stats.net_difficulty = orvants->difficulty;
    stats.orvants = std::move(*orvants);
    return notes;
}

PoolPoller new_pool_poller(Instant start) {
    PoolPoller poller;
    poller.cycle_start = start;
    // Set two intervals back so that the block list is already due in the first cycle.
    poller.blocks_at = start - 2 * kBlockListEvery;
    return poller;
}

std::optional<PoolCycle> next_pool_cycle(PoolPoller& poller, const std::vector<PoolMode>& modes,
                                         Instant now) {
    const bool changed = modes != poller.modes;
    // A changed mode list starts a cycle at once; otherwise the cycle time must have passed since
    // the last one began, so time spent fetching counts towards it.
    if (!changed && now - poller.cycle_start < kPoolCycleEvery) return std::nullopt;
    // New connections: what the user was on the old ones proves nothing now.
    if (changed) forget_transitions(poller.window, poller.syndicate);
    poller.modes = modes;
    poller.cycle_start = now;

    PoolCycle cycle;
    if (now - poller.blocks_at >= kBlockListEvery) {
        if (block_words(modes).empty()) {
            // No pool in use has watched blocks, so the list is skipped and its interval starts
            // over as if it had been fetched.
            poller.blocks_at = now;
        } else {
            // The time is left alone here; take_block_list moves it once a usable list has come,
            // which keeps a failed fetch due.
            cycle.fetch_blocks = true;
        }
    }
    return cycle;
}

std::optional<BlockNews> take_block_list(PoolPoller& poller, const std::optional<json>& reply,
                                         Instant now) {
    const auto blocks = reply ? read_pool_blocks(*reply) : std::nullopt;
    if (!blocks) return std::nullopt;
    poller.blocks_at = now;
    // Uses the modes that next_pool_cycle stored, so that call has to come first in each cycle.
    return watch_blocks(poller.blocks, *blocks, block_words(poller.modes));
}

void pool_data_poller(std::stop_token stop, SharedStats stats) {
    PoolPoller poller = new_pool_poller(std::chrono::steady_clock::now());
    do {
        // The modes are copied under a lock that ends with this statement; holding it through the
        // cycle would block the steps, which lock Stats themselves.
        const std::vector<PoolMode> modes = stats->lock()->pool_modes;
        // The loop wakes every kPoolCheckEvery just to ask this, so a change of pools is picked up
        // well before a full cycle has passed.
        if (const auto cycle = next_pool_cycle(poller, modes, std::chrono::steady_clock::now())) {
            run_cycle(poller, *cycle, *stats, stop);
        }
    } while (sleep_unless_stopped(stop, kPoolCheckEvery));
}

}  // namespace tandrel
