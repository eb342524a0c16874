/*
 * Checks how pool data becomes notes for the user: newly found blocks, the user's cut of a block,
 * and the user's coming and going in a payout window or a syndicate. The block tests run
 * block_words, watch_blocks and apply_block_news as one chain, with a BlockWatch keeping each
 * followed pool's newest height between fetches. The transition tests hand successive snapshots to
 * a watch that remembers the previous state, so call order matters: a first look sets the state in
 * silence and a later change raises the alert. forget_transitions puts both transition watches
 * back to a first look.
 */
#include "services/block_watch.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace tandrel {

namespace {

// A fixed clock keeps ages exact: a last share at kNow - 3601 is one second past the hour on every
// run.
constexpr std::uint64_t kNow = 1'700'000'000;
constexpr const char* kMe = "bcrt1qexampleaddressxyz9";  // masked: "bcrt1q…xyz9"

// A difficulty of 0 counts as not given and leaves stats.net_difficulty alone, so tests that care
// about it must pass one.
PoolBlock block(std::uint64_t height, const char* stratum, const char* finder = "",
                double reward = 3.125, double difficulty = 0) {
    return {height, stratum, finder, reward, difficulty};
}

// One fetch of the block list, told the way the poller tells it.
Notes fetch(BlockWatch& watch, Stats& stats, const std::vector<PoolBlock>& blocks) {
    // The followed pools are read from stats.pool_modes at each call, so a test switches pools by
    // editing that list, while the heights already seen stay in the watch.
    return apply_block_news(stats, watch_blocks(watch, blocks, block_words(stats.pool_modes)));
}

// The notes as the log would show them, for failure messages.
std::string shown(const Notes& notes) {
    std::string out;
    for (const Note& n : notes) {
        out +=
            (n.alert.empty() ? "" : n.alert + " — ") + n.text + (n.block ? " [block]" : "") + "\n";
    }
    return out;
}

// Gives one entry per note, alert or not, so comparing the result with a list also checks how many
// notes there were.
std::vector<std::string> titles(const Notes& notes) {
    std::vector<std::string> out;
    for (const Note& n : notes) out.push_back(n.alert);
    return out;
}

// A syndicate of one other eligible member of weight 3, and the user when
// listed (weight 1, so a 25 % slice when eligible).
PellixInfo syndicate(bool listed, bool eligible, std::uint64_t last_seen, double min_days = 6.6) {
    // The user's 3.24 days are below either min_days used here, yet eligible is set by hand: the
    // tests expect the draw to follow the flag, not the tenure. With listed false, eligible and
    // last_seen have no effect.
    PellixInfo p;
    p.min_days = min_days;
    p.members.push_back({.address = "bcrt1qother", .weight = 3, .eligible = true});
    if (listed) {
        p.members.push_back({.address = kMe,
                             .days = 3.24,
                             .weight = 1,
                             .last_seen = last_seen,
                             .eligible = eligible});
    }
    return p;
}

}  // namespace

// --- Block watch ---------------------------------------------------------------------

TEST(BlockWatch, AFirstLookLogsThenEachNewBlockRaisesOneAlertInHeightOrder) {
    Stats stats;
    stats.pool_modes = {PoolMode::Pellix};
    BlockWatch watch;

    // With no stored height there is nothing to compare against, so old blocks give one log line
    // naming the highest, 120, instead of an alert each.
    EXPECT_EQ(fetch(watch, stats, {block(100, "pellix"), block(120, "pellix")}),
              Notes{log_note("watching PELLIX blocks · last one was 120")});
    EXPECT_EQ(watch.last_seen.at("pellix"), 120u);

    // Of four entries two count as news: 120 is not above the stored height and 122 belongs to a
    // pool outside pool_modes. The list arrives as 123, 121 and must come out as 121, 123.
    const Notes notes = fetch(watch, stats,
                              {block(123, "pellix", "bcrt1q…abcd", 3.2), block(120, "pellix"),
                               block(121, "pellix"), block(122, "orvants")});
    EXPECT_EQ(notes,
              (Notes{alert_note("🎉 PELLIX found a block",
                                "block 121 · 3.1250 BTC · found by — · you are not in the draw yet",
                                true),
                     alert_note("🎉 PELLIX found a block",
                                "block 123 · 3.2000 BTC · found by bcrt1q…abcd · you are not in "
                                "the draw yet",
                                true)}))
        << shown(notes);
    EXPECT_EQ(watch.last_seen.at("pellix"), 123u);

    // Nothing new, then two at one height (in list order), then a list that
    // no longer reaches the stored height.
    EXPECT_TRUE(fetch(watch, stats, {block(123, "pellix")}).empty());
    // Both entries are above the stored 123. Comparing the second with a mark already raised to
    // 124 by the first would lose it, so the comparison has to use the height from before the
    // fetch.
    const Notes twins =
        fetch(watch, stats, {block(124, "pellix", "second"), block(124, "pellix", "first")});
    ASSERT_EQ(twins.size(), 2u);
    EXPECT_NE(twins[0].text.find("found by second"), std::string::npos) << twins[0].text;
    EXPECT_NE(twins[1].text.find("found by first"), std::string::npos) << twins[1].text;
    EXPECT_TRUE(fetch(watch, stats, {block(90, "pellix")}).empty());
    // The mark never moves down here: had the reply ending at 90 lowered it, blocks up to 124
    // would be announced again by the next full list.
    EXPECT_EQ(watch.last_seen.at("pellix"), 124u);
}

// The list is asked for its newest 40: a reply that holds more (here 1,000
// new ones, in no order, two pools mixed) raises alerts for its newest 40
// only, oldest first.
TEST(BlockWatch, AReplyOfAThousandNewBlocksRaisesAtMostTheFortyAskedFor) {
    Stats stats;
    stats.pool_modes = {PoolMode::Pellix, PoolMode::Orvants};
    BlockWatch watch;
    // Gives both pools a stored height. Without it the large reply would be a first look and
    // produce log lines rather than alerts.
    fetch(watch, stats, {block(100, "pellix"), block(100, "orvants")});

    std::vector<PoolBlock> reply;
    for (std::uint64_t i = 0; i < 1000; ++i) {
        // 7919 shares no factor with 1000, so the products run through each remainder once in
        // scrambled order: i = 0 gives 101, i = 1 gives 101 + 919 = 1020.
        const std::uint64_t height = 101 + (i * 7919) % 1000;  // each of 101..1100 once
        reply.push_back(block(height, height % 2 ? "pellix" : "orvants"));
    }
    const Notes notes = fetch(watch, stats, reply);
    // The limit covers the whole reply, not each pool: 20 pellix and 20 orvants alerts make up the
    // 40.
    ASSERT_EQ(notes.size(), kBlockListLimit);
    ASSERT_EQ(kBlockListLimit, 40u);
    std::vector<std::string> bodies;
    // Cuts a text such as "block 1061 · 3.1250 BTC · …" at the first separator, leaving "block
    // 1061".
    for (const Note& n : notes) bodies.push_back(n.text.substr(0, n.text.find(" · ")));
    std::vector<std::string> want;
    // The newest 40 heights are 1061 to 1100. Notes are grouped by pool in the order of
    // pool_modes, so the odd heights 1061, 1063 … 1099 come first and the even ones 1062 … 1100
    // follow; heights rise within a pool, not across the whole list.
    for (const char* word : {"pellix", "orvants"}) {
        for (std::uint64_t h = 1061; h <= 1100; ++h) {
            if ((h % 2 == 1) == (word == std::string("pellix"))) {
                want.push_back("block " + std::to_string(h));
            }
        }
    }
    EXPECT_EQ(bodies, want) << shown(notes);
    // The marks go to the top of the reply even though 960 blocks raised no alert, so those are
    // not announced by a later fetch.
    EXPECT_EQ(watch.last_seen.at("pellix"), 1099u);
    EXPECT_EQ(watch.last_seen.at("orvants"), 1100u);

    // Of entries at one height the later ones are the newer.
    stats.pool_modes = {PoolMode::Pellix};
    BlockWatch ties;
    fetch(ties, stats, {block(1, "pellix")});
    std::vector<PoolBlock> same;
    // The finder carries the list position, 0 to 49, since the height cannot tell these entries
    // apart. Keeping the last 40 drops positions 0 to 9.
    for (int i = 0; i < 50; ++i) same.push_back(block(2, "pellix", std::to_string(i).c_str()));
    const Notes tied = fetch(ties, stats, same);
    ASSERT_EQ(tied.size(), 40u);
    // The space after the number makes the match cover the whole number, not just its first
    // digits.
    EXPECT_NE(tied.front().text.find("found by 10 "), std::string::npos) << tied.front().text;
    EXPECT_NE(tied.back().text.find("found by 49 "), std::string::npos) << tied.back().text;
}

TEST(BlockWatch, APoolWithoutBlocksSaysNoneYetAtEachFetch) {
    Stats stats;
    stats.pool_modes = {PoolMode::Orvants};
    BlockWatch watch;
    // A pool that has shown no block keeps no height and stays at its first look. That is why the
    // line repeats, and why block 7 below is logged rather than announced.
    const Note none_yet = log_note("watching ORVANTS blocks · last one was none yet");

    EXPECT_EQ(fetch(watch, stats, {}), Notes{none_yet});
    EXPECT_EQ(fetch(watch, stats, {block(50, "pellix")}), Notes{none_yet});
    EXPECT_EQ(fetch(watch, stats, {block(7, "ORVANTS"), block(7, "orvants")}),
              Notes{log_note("watching ORVANTS blocks · last one was 7")});
    // Block 7 became the mark in the fetch before, so 8 alone is news and a single title is
    // expected.
    EXPECT_EQ(titles(fetch(watch, stats, {block(7, "orvants"), block(8, "orvants")})),
              std::vector<std::string>{"🎉 ORVANTS found a block"});
}

TEST(BlockWatch, WatchedPoolsFollowTheModeListOnce) {
    using M = PoolMode;
    // Orvants appears twice but yields one word, at its first place; Quivel, Rotaven and Custom
    // yield none. The order of the words is that of the modes, not of the alphabet.
    const std::vector<PoolMode> modes{M::Quivel,  M::Orvants, M::Pellix,
                                      M::Rotaven, M::Orvants, M::Custom};
    EXPECT_EQ(block_words(modes), (std::vector<std::string>{"orvants", "pellix"}));
    EXPECT_TRUE(block_words(std::vector{M::Quivel, M::Rotaven, M::Custom}).empty());
}

TEST(BlockWatch, TheNetworkDifficultyComesFromTheNewestEntryWhenAboveZero) {
    // The newest entry counts whichever pool found it, even one that is not followed. When it has
    // no difficulty the older 1e9 is not used instead: the previous value stays.
    const struct {
        const char* name;
        std::vector<PoolBlock> blocks;
        double want;
    } cases[] = {
        {"newest in the middle, of another pool",
         {block(10, "pellix", "", 1, 1e9), block(12, "quivel", "", 1, 3e9),
          block(11, "pellix", "", 1, 2e9)},
         3e9},
        {"of two at the top height, the last",
         {block(12, "a", "", 1, 3e9), block(12, "b", "", 1, 4e9)},
         4e9},
        {"newest without a difficulty", {block(10, "pellix", "", 1, 1e9), block(11, "pellix")}, 5},
        {"an empty list", {}, 5},
    };
    for (const auto& c : cases) {
        Stats stats;
        stats.pool_modes = {PoolMode::Pellix};
        // A starting value that no entry carries shows whether the fetch wrote a new difficulty or
        // left the old one.
        stats.net_difficulty = 5;
        BlockWatch watch;
        fetch(watch, stats, c.blocks);
        EXPECT_EQ(stats.net_difficulty, c.want) << c.name;
    }
}

TEST(BlockWatch, TheUsersCutOfABlock) {
    OrvantsInfo window;
    // 40 basis points are 0.4 %: a 12.5 % share of 3.2 BTC is 0.4, and 0.4 × 0.996 gives the
    // expected 0.39840.
    window.fee_bps = 40;
    window.miners = {{.identity = "bcrt1qsomeoneelse", .share_percent = 50},
                     {.identity = "bcrt1q…xyz9", .share_percent = 12.5}};
    OrvantsInfo window_in_full = window;
    window_in_full.miners[1].identity = kMe;
    OrvantsInfo greedy_window = window;
    // 20000 basis points are 200 %, which would turn the payout negative. The share is still
    // shown, with a dash in place of the amount.
    greedy_window.fee_bps = 20000;

    PellixInfo draw = syndicate(true, true, kNow);
    // In the draw the two fees add up to 200 basis points: a quarter of 3.2 BTC is 0.8, and 0.8 ×
    // 0.98 gives 0.78400. The "own node" row expects 0.79680, which is 0.8 less 0.4 %, so neither
    // of these fees is charged there.
    draw.fee_bps = 50;
    draw.supplier_bps = 150;
    PellixInfo wrapping_fees = draw;
    // Summed as 64-bit integers these two wrap round to 1 basis point.
    wrapping_fees.fee_bps = std::numeric_limits<std::uint64_t>::max();
    // A wrapped sum of 1 would pass as a tiny fee and show 0.79992 BTC; the dash proves that the
    // fees were seen to exceed the whole.
    wrapping_fees.supplier_bps = 2;
    PellixInfo nameless = syndicate(false, false, 0);
    nameless.members.push_back({.address = "", .weight = 1, .eligible = true});

    const struct {
        const char* name;
        std::optional<OrvantsInfo> orvants;
        std::optional<PellixInfo> pellix;
        std::string address;
        const char* pool_name;
        const char* word;
        std::string want;
    } cases[] = {
        {"window, no snapshot", std::nullopt, std::nullopt, kMe, "", "orvants",
         "you were not in the window"},
        {"window, masked identity", window, std::nullopt, kMe, "", "orvants",
         "your 12.50% ≈ 0.39840 BTC"},
        {"window, full identity", window_in_full, std::nullopt, kMe, "", "orvants",
         "your 12.50% ≈ 0.39840 BTC"},
        {"window, not listed", window, std::nullopt, "bcrt1qnobodyatallhere", "", "orvants",
         "you were not in the window"},
        {"window, no address", window, std::nullopt, "", "", "orvants",
         "you were not in the window"},
        {"window, a fee above the whole", greedy_window, std::nullopt, kMe, "", "orvants",
         "your 12.50% ≈ —"},
        {"syndicate, no snapshot", std::nullopt, std::nullopt, kMe, "PELLIX", "pellix",
         "you are not in the draw yet"},
        {"syndicate, in the draw", std::nullopt, draw, kMe, "PELLIX", "pellix",
         "your 25.00% ≈ 0.78400 BTC"},
        {"syndicate, own node", std::nullopt, draw, kMe, "PELLIX PRIME", "pellix",
         "your 25.00% ≈ 0.79680 BTC"},
        {"syndicate, fees that would wrap", std::nullopt, wrapping_fees, kMe, "PELLIX", "pellix",
         "your 25.00% ≈ —"},
        {"syndicate, listed but not eligible", std::nullopt, syndicate(true, false, kNow), kMe,
         "PELLIX", "pellix", "you are not in the draw yet"},
        {"syndicate, no address", std::nullopt, nameless, "", "PELLIX", "pellix",
         "you are not in the draw yet"},
    };
    for (const auto& c : cases) {
        Stats stats;
        stats.orvants = c.orvants;
        stats.pellix = c.pellix;
        stats.address = c.address;
        // The pool address is the same in each row, so the "own node" result can come only from
        // pool_name.
        stats.pool = "pool.example:23113";
        stats.pool_name = c.pool_name;
        EXPECT_EQ(user_cut(stats, c.word, 3.2), c.want) << c.name;
    }
}

// --- Window transition ---------------------------------------------------------------

TEST(WindowTransition, EnteringAndLeavingAreToldFirstLooksAreNot) {
    OrvantsInfo in;
    in.miners = {{.identity = "bcrt1q…xyz9", .share_percent = 12.5}};
    const OrvantsInfo out;
    const Note entered =
        alert_note("ORVANTS · you're in the window", "your share of the next block: 12.50%");
    const Note left = alert_note(
        "ORVANTS · out of the window",
        "no work from your identity in the VARUD window — check your gateway and miners");

    WindowWatch watch;
    // Takes no part in the window checks; forget_transitions resets both watches together and
    // needs one to be passed.
    SyndicateWatch syndicate;
    // A user already in the window at the first look has not entered it, so nothing is told. The
    // repeat call below is silent because nothing changed.
    EXPECT_EQ(window_transition(watch, in, kMe), std::nullopt);
    EXPECT_EQ(window_transition(watch, in, kMe), std::nullopt);
    EXPECT_EQ(window_transition(watch, out, kMe), left);
    EXPECT_EQ(window_transition(watch, out, kMe), std::nullopt);
    EXPECT_EQ(window_transition(watch, in, kMe), entered);
    // The watch last saw the user inside. Without this reset the next call would report leaving,
    // which would be wrong after a change of pools.
    forget_transitions(watch, syndicate);
    EXPECT_EQ(window_transition(watch, out, kMe), std::nullopt);
    EXPECT_EQ(window_transition(watch, in, ""), std::nullopt) << "no address is never in";
}

// --- Syndicate transition ------------------------------------------------------------

TEST(SyndicateTransition, EachChangeOfPlaceGivesItsAlert) {
    const char* falling = "PELLIX · falling out";
    const char* lost = "PELLIX · eligibility lost";
    const char* dropped = "PELLIX · dropped off the list";
    const char* on_list = "PELLIX · you're on the list";
    const char* in_draw = "PELLIX · you're IN the coinbase draw";
    // The rows fix which alert wins when several changes coincide. Leaving the list beats lost
    // eligibility, and reaching the draw beats falling out. A user remembered as eligible who
    // reappears on the list still eligible gets no alert, while one who reappears without
    // eligibility is told of the list, not of the loss. Falling out is told on its start, not
    // while it lasts or when it ends.
    const struct {
        bool was_eligible, was_listed, was_falling, listed, eligible, falling;
        const char* title;  // null: no alert
    } cases[] = {
        {true, true, false, true, true, true, falling},
        {true, true, true, true, true, true, nullptr},
        {true, true, true, true, true, false, nullptr},
        {true, true, false, true, false, false, lost},
        {true, true, false, false, false, false, dropped},
        {true, false, false, false, false, false, nullptr},
        {true, false, false, true, true, true, falling},
        {true, false, false, true, true, false, nullptr},
        {true, false, false, true, false, false, on_list},
        {false, true, false, true, true, false, in_draw},
        {false, false, false, true, true, true, in_draw},
        {false, true, false, true, false, true, falling},
        {false, true, true, true, false, false, nullptr},
        {false, false, false, true, false, false, on_list},
        {false, true, false, false, false, false, dropped},
        {false, false, false, false, false, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "was eligible " << c.was_eligible << " listed " << c.was_listed
                     << " falling " << c.was_falling << " → listed " << c.listed << " eligible "
                     << c.eligible << " falling " << c.falling);
        // SyndicateWatch takes listed before eligible, the reverse of the first two table columns.
        SyndicateWatch watch{c.was_listed, c.was_eligible, c.was_falling};
        // Falling out follows from the age of the last share, with the limit at 3600 seconds: 4000
        // is past it, 10 well within. Rows where the user is not listed expect falling false, as
        // there is no member entry to take an age from.
        const std::uint64_t last_seen = c.falling ? kNow - 4000 : kNow - 10;
        const auto note =
            syndicate_transition(watch, syndicate(c.listed, c.eligible, last_seen), kMe, kNow);
        EXPECT_EQ(note ? note->alert : "", c.title ? c.title : "");
        if (note) {
            EXPECT_FALSE(note->block);
        }
        // The watch must take over the new state even when no alert was due, or the next call
        // would compare against an outdated one.
        EXPECT_EQ(watch.listed, std::optional<bool>(c.listed));
        EXPECT_EQ(watch.eligible, c.eligible);
        EXPECT_EQ(watch.falling_out, c.falling);
    }
}

TEST(SyndicateTransition, AlertBodiesNameTenureDaysAndSlice) {
    // Days of tenure show one decimal, 3.24 as 3.2, and the requirement is a whole number, so 6.6
    // and 7.0 both read 7. The slice is 1 / (3 + 1) = 25 %. The last row lies one second past the
    // hour of silence.
    const struct {
        SyndicateWatch before;
        PellixInfo next;
        Note want;
    } cases[] = {
        {{false, false, false},
         syndicate(true, false, kNow, 6.6),
         alert_note("PELLIX · you're on the list",
                    "3.2 of 7 days to the coinbase draw — keep mining")},
        {{false, false, false},
         syndicate(true, false, kNow, 7.0),
         alert_note("PELLIX · you're on the list",
                    "3.2 of 7 days to the coinbase draw — keep mining")},
        {{true, false, false},
         syndicate(true, true, kNow),
         alert_note("PELLIX · you're IN the coinbase draw", "your slice of every block: 25.00%")},
        {{true, true, false},
         syndicate(true, false, kNow),
         alert_note("PELLIX · eligibility lost", "tenure 3.2 d · check your power / connection")},
        {{true, true, false},
         syndicate(false, false, kNow),
         alert_note("PELLIX · dropped off the list",
                    "the pool no longer lists your address — reconnect and mine to re-enter")},
        {{true, true, false},
         syndicate(true, true, kNow - 3601),
         alert_note("PELLIX · falling out",
                    "no shares from you for 1h+ — you drop off the list 24h after your last "
                    "share")},
    };
    for (const auto& c : cases) {
        SyndicateWatch watch = c.before;
        EXPECT_EQ(syndicate_transition(watch, c.next, kMe, kNow), c.want) << c.want.alert;
    }
}

TEST(SyndicateTransition, FallingOutIsToldOnceAndAgainAfterAFreshShare) {
    const std::uint64_t share = kNow - 10;
    // The limit is exclusive: 3600 seconds of silence tell nothing, 3601 do. The share at share +
    // 7290 ends the first silence and so allows a second alert 3601 seconds after it. Lost
    // eligibility is still told while the user is already falling out.
    const struct {
        std::uint64_t now;
        std::uint64_t last_seen;
        bool eligible;
        const char* title;
    } steps[] = {
        {kNow, share, true, nullptr},  // already eligible at start: nothing to tell
        {share + 3600, share, true, nullptr},
        {share + 3601, share, true, "PELLIX · falling out"},
        {share + 7200, share, true, nullptr},
        {share + 7300, share + 7290, true, nullptr},  // a fresh share
        {share + 7290 + 3601, share + 7290, true, "PELLIX · falling out"},
        {share + 7290 + 3700, share + 7290, false, "PELLIX · eligibility lost"},
        // A clock behind the last share says nothing of silence.
        {share - 5000, share, false, nullptr},
    };
    // One watch lives through all the steps, so each row depends on the state left by those before
    // it and they cannot be reordered.
    SyndicateWatch watch;
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << "at " << s.now << " last share " << s.last_seen);
        const auto note =
            syndicate_transition(watch, syndicate(true, s.eligible, s.last_seen), kMe, s.now);
        EXPECT_EQ(note ? note->alert : "", s.title ? s.title : "");
    }
}

TEST(SyndicateTransition, FirstLooksAndAnEmptyAddressTellNothing) {
    SyndicateWatch watch{true, true, false};
    WindowWatch window;
    forget_transitions(window, watch);
    EXPECT_EQ(syndicate_transition(watch, syndicate(false, false, kNow), kMe, kNow), std::nullopt)
        << "dropped off during a change of pools is a first look";
    // The silent first look still recorded the user as unlisted, which makes this second call a
    // change worth an alert.
    EXPECT_EQ(
        syndicate_transition(watch, syndicate(true, true, kNow), kMe, kNow),
        alert_note("PELLIX · you're IN the coinbase draw", "your slice of every block: 25.00%"));

    PellixInfo nameless = syndicate(false, false, kNow);
    nameless.members.push_back({.address = "", .weight = 1, .eligible = true});
    // Starts from a known "not listed" state on purpose: a fresh watch would be silent at its
    // first look anyway, so a wrongly matched member would go unnoticed.
    SyndicateWatch unlisted{false, false, false};
    EXPECT_EQ(syndicate_transition(unlisted, nameless, "", kNow), std::nullopt);
    EXPECT_EQ(unlisted.listed, std::optional<bool>(false));
}

}  // namespace tandrel
