/*
 * Turns successive pool replies into notes for the user by comparing each reply with what was
 * remembered from earlier ones. For blocks, `watch_blocks` advances the last height seen per pool
 * word and returns the news, which `apply_block_news` then writes into Stats and words as notes.
 * The two transition functions do the same for the user's place in a pool: the first call only
 * records it, and later calls report a change. The memory lives in watch objects the caller passes
 * in, so replies should be given in the order they came.
 */
#include "services/block_watch.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

#include "core/format.h"
#include "core/text.h"
#include "services/estimates.h"

namespace tandrel {

namespace {

// Compared exactly, case included, with the `stratum` text of a block; the upper-case form is made
// only for display.
constexpr std::string_view kPellixWord = "pellix";
constexpr std::string_view kOrvantsWord = "orvants";

// A member whose last share is older than this is on its way off the list.
constexpr std::uint64_t kFallingOutSecs = 3600;

// The window pool's fee comes from a remote integer: whatever it says, the
// user keeps between nothing and the whole payout.
double window_kept_fraction(std::uint64_t fee_bps) {
    // A fee of 250 basis points keeps 0.975; one of 20000 would give -1 and is held at 0.
    return std::clamp(1.0 - static_cast<double>(fee_bps) / 10000.0, 0.0, 1.0);
}

// The user's cut is worked out from `stats` as it is when the note is built, not as it was when
// the block was found.
Note block_alert(const Stats& stats, std::string_view word, const PoolBlock& block) {
    const std::string_view finder =
        block.finder.empty() ? std::string_view("—") : std::string_view(block.finder);
    return alert_note(fmt::format("🎉 {} found a block", upper_ascii(word)),
                      fmt::format("block {} · {:.4f} BTC · found by {} · {}", block.height,
                                  block.reward, finder, user_cut(stats, word, block.reward)),
                      true);
}

// What a move from (was eligible, was listed) to (listed, eligible) means for
// the user. Where nothing about the draw changed, only a member who has just
// gone an hour without a share is worth telling (the falling-out check).
enum class PlaceChange { None, FallingOutCheck, EligibilityLost, DroppedOff, OnTheList, InTheDraw };

// The order of the tests decides. A newcomer who is eligible at once gets InTheDraw, not
// OnTheList, because that test runs first. Take care with the arguments: four bools in the wrong
// order still compile.
PlaceChange place_change(bool was_eligible, bool was_listed, bool listed, bool eligible) {
    if (!was_eligible && listed && eligible) return PlaceChange::InTheDraw;
    if (was_listed && !listed) return PlaceChange::DroppedOff;
    if (!listed) return PlaceChange::None;
    // Eligible here means eligible before too, since the first test has already taken the newly
    // eligible.
    if (eligible) return PlaceChange::FallingOutCheck;
    if (was_eligible && was_listed) return PlaceChange::EligibilityLost;
    if (!was_listed) return PlaceChange::OnTheList;
    return PlaceChange::FallingOutCheck;
}

// The kBlockListLimit highest entries, in the list's order. Of entries at
// one height the later ones count as newer, as for the difficulty.
std::vector<PoolBlock> newest_blocks(std::span<const PoolBlock> blocks) {
    // Besides saving work, this guarantees that the limit lies inside the list for the partial
    // selection below.
    if (blocks.size() <= kBlockListLimit) return {blocks.begin(), blocks.end()};
    // Positions are selected instead of blocks, so that the list's order can be restored
    // afterwards.
    std::vector<std::size_t> at(blocks.size());
    std::iota(at.begin(), at.end(), std::size_t{0});
    const auto newer = [&](std::size_t a, std::size_t b) {
        return blocks[a].height != blocks[b].height ? blocks[a].height > blocks[b].height : a > b;
    };
    // Only splits the highest entries from the rest, in no particular order. With a limit of 2,
    // heights 9, 5, 7, 9 leave positions 3 and 0 in front, and the sort below makes them 0, 3.
    std::nth_element(at.begin(), at.begin() + kBlockListLimit, at.end(), newer);
    at.resize(kBlockListLimit);
    std::sort(at.begin(), at.end());
    std::vector<PoolBlock> out;
    out.reserve(at.size());
    for (const std::size_t i : at) out.push_back(blocks[i]);
    return out;
}

}  // namespace

std::vector<std::string> block_words(std::span<const PoolMode> modes) {
    std::vector<std::string> words;
    for (PoolMode mode : modes) {
        std::string_view word;
        if (mode == PoolMode::Pellix) word = kPellixWord;
        if (mode == PoolMode::Orvants) word = kOrvantsWord;
        // Modes without a block word are skipped and repeats dropped, so each pool is watched
        // once, in order of first appearance.
        if (word.empty() || std::find(words.begin(), words.end(), word) != words.end()) continue;
        words.emplace_back(word);
    }
    return words;
}

BlockNews watch_blocks(BlockWatch& watch, std::span<const PoolBlock> reply,
                       std::span<const std::string> words) {
    BlockNews news;
    // The cut is made across all pools together, before any filtering by word.
    const std::vector<PoolBlock> blocks = newest_blocks(reply);

    // Of several entries at the top height, the list's last one counts.
    const PoolBlock* newest = nullptr;
    for (const PoolBlock& b : blocks) {
        if (!newest || b.height >= newest->height) newest = &b;
    }
    // A difficulty that is zero or negative leaves the field empty, and `apply_block_news` then
    // keeps the earlier figure.
    if (newest && newest->difficulty > 0) news.difficulty = newest->difficulty;

    for (const std::string& word : words) {
        PoolNews pool;
        pool.word = word;
        for (const PoolBlock& b : blocks) {
            if (b.stratum == word) pool.top = std::max(pool.top, b.height);
        }
        const auto seen = watch.last_seen.find(word);
        if (seen == watch.last_seen.end()) {
            // Blocks found before the first look are history, not news.
            pool.first_look = true;
            if (pool.top > 0) watch.last_seen.emplace(word, pool.top);
        } else {
            for (const PoolBlock& b : blocks) {
                // Strictly higher, so a block already reported is not reported again. With 100
                // seen, a reply of 99, 100, 102, 101 gives 101 and 102 as fresh.
                if (b.stratum == word && b.height > seen->second) pool.fresh.push_back(b);
            }
            // Oldest first, so that alerts follow the chain; blocks at one height keep the reply's
            // order.
            std::stable_sort(
                pool.fresh.begin(), pool.fresh.end(),
                [](const PoolBlock& a, const PoolBlock& b) { return a.height < b.height; });
            // Must come after the comparison above, which needs the old height. Taking the maximum
            // means a reply that lacks the newest blocks cannot move the mark back and cause
            // repeated alerts.
            seen->second = std::max(seen->second, pool.top);
        }
        news.pools.push_back(std::move(pool));
    }
    return news;
}

Notes apply_block_news(Stats& stats, const BlockNews& news) {
    if (news.difficulty) stats.net_difficulty = *news.difficulty;
    Notes notes;
    for (const PoolNews& pool : news.pools) {
        // A first look carries no fresh blocks, so a pool yields either this log line or alerts,
        // not both.
        if (pool.first_look) {
            notes.push_back(log_note(
                fmt::format("watching {} blocks · last one was {}", upper_ascii(pool.word),
                            pool.top > 0 ? std::to_string(pool.top) : std::string("none yet"))));
        }
        for (const PoolBlock& block : pool.fresh) {
            notes.push_back(block_alert(stats, pool.word, block));
        }
    }
    return notes;
}

// Any word other than the window pool's is treated as the syndicate's.
std::string user_cut(const Stats& stats, std::string_view word, double reward) {
    if (word == kOrvantsWord) {
        // A null row covers both missing pool data and an address outside the window, so past the
        // check below `stats.orvants` is known to be set.
        const OrvantMiner* row = stats.orvants ? stats.orvants->me(stats.address) : nullptr;
        if (!row) return "you were not in the window";
        // The share is a percentage: a reward of 2 with a 5% share and a fee of 100 basis points
        // gives 2 * 5 / 100 * 0.99 = 0.099.
        const double btc =
            reward * row->share_percent / 100.0 * window_kept_fraction(stats.orvants->fee_bps);
        return fmt::format("your {:.2f}% ≈ {}", row->share_percent, fmt_btc(btc));
    }
    const std::optional<double> slice =
        stats.pellix ? pellix_slice_pct(*stats.pellix, stats.address) : std::nullopt;
    // A slice exists only if `stats.pellix` does, which is what allows the dereference below.
    if (!slice) return "you are not in the draw yet";
    const double btc = *slice * reward / 100.0 * pellix_kept_fraction(stats, *stats.pellix);
    return fmt::format("your {:.2f}% ≈ {}", *slice, fmt_btc(btc));
}

// Makes the next call of each transition function a first look that records without a note. The
// other syndicate flags can stay, as they are not read while `listed` is empty and are then
// overwritten.
void forget_transitions(WindowWatch& window, SyndicateWatch& syndicate) {
    window.in_window.reset();
    syndicate.listed.reset();
}

std::optional<Note> window_transition(WindowWatch& watch, const OrvantsInfo& next,
                                      std::string_view address) {
    const OrvantMiner* row = next.me(address);
    const bool in_window = row != nullptr;
    std::optional<Note> note;
    // The first half asks whether anything was recorded yet, the second compares the recorded
    // value itself.
    if (watch.in_window && *watch.in_window != in_window) {
        if (in_window) {
            note = alert_note(
                "ORVANTS · you're in the window",
                fmt::format("your share of the next block: {:.2f}%", row->share_percent));
        } else {
            note = alert_note(
                "ORVANTS · out of the window",
                "no work from your identity in the VARUD window — check your gateway and miners");
        }
    }
    watch.in_window = in_window;
    return note;
}

std::optional<Note> syndicate_transition(SyndicateWatch& watch, const PellixInfo& next,
                                         std::string_view address, std::uint64_t now_unix) {
    const PellixMember* member = pellix_member(next, address);
    const bool listed = member != nullptr;
    // The test of `listed` must come first, as `member` is null otherwise. The silence check
    // likewise compares the times before subtracting, because an unsigned difference would wrap to
    // a huge age. Exactly 3600 seconds is not yet falling out; 3601 is.
    const bool eligible = listed && member->eligible;
    // A clock that reads before the last share (or before 1970, as 0) says
    // nothing about silence.
    const bool falling_out =
        listed && now_unix > member->last_seen && now_unix - member->last_seen > kFallingOutSecs;

    std::optional<Note> note;
    const bool changed = watch.listed && (*watch.listed != listed || watch.eligible != eligible ||
                                          watch.falling_out != falling_out);
    if (changed) {
        // `changed` is true only with `watch.listed` set, so reading it here is valid. A single
        // case is chosen, so one reply gives at most one note.
        switch (place_change(watch.eligible, *watch.listed, listed, eligible)) {
            case PlaceChange::None:
                break;
            case PlaceChange::FallingOutCheck:
                // Fires only on the step into silence. A member who sends shares again also counts
                // as a change, but gets no note.
                if (!watch.falling_out && falling_out) {
                    note = alert_note("PELLIX · falling out",
                                      "no shares from you for 1h+ — you drop off the list 24h "
                                      "after your last share");
                }
                break;
            case PlaceChange::EligibilityLost:
                note = alert_note(
                    "PELLIX · eligibility lost",
                    fmt::format("tenure {:.1f} d · check your power / connection", member->days));
                break;
            case PlaceChange::DroppedOff:
                note = alert_note(
                    "PELLIX · dropped off the list",
                    "the pool no longer lists your address — reconnect and mine to re-enter");
                break;
            case PlaceChange::OnTheList:
                note = alert_note(
                    "PELLIX · you're on the list",
                    fmt::format("{:.1f} of {:.0f} days to the coinbase draw — keep mining",
                                member->days, next.min_days));
                break;
            case PlaceChange::InTheDraw:
                note = alert_note("PELLIX · you're IN the coinbase draw",
                                  fmt::format("your slice of every block: {:.2f}%",
                                              pellix_slice_pct(next, address).value_or(0.0)));
                break;
        }
    }
    // Stored on every call, note or not, so the next reply is compared with this one.
    watch.listed = listed;
    watch.eligible = eligible;
    watch.falling_out = falling_out;
    return note;
}

}  // namespace tandrel
