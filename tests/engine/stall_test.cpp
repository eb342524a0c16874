/*
 * Feeds hand-written Stats records and made-up instants to stall_check, so hours of mining can be
 * judged without waiting. A test fills the record with hashing(), changes what it is about, and
 * reads the optional StallExit that comes back. The StallWatch carries the dry time and the last
 * check instant from one call to the next, so a sequence of checks has to go through one watch, as
 * run_checks does in 5 s steps. Tests of a single verdict call stall_check once on a fresh watch.
 */
#include "engine/stall.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tandrel {

namespace {

using namespace std::chrono_literals;

// Well above the clock's zero, so tests can go back from it, by 10 s or by a tick age of 600 s,
// and still hold a positive instant.
const Instant t0 = Instant{} + 1000h;

// Connected, unpaused and hashing, with no share yet and a live engine.
void hashing(Stats& s) {
    s.connected = true;
    s.paused = false;
    s.blake2b_active.reset();
    s.hashrate_ghs = 1.5;
    s.shares_accepted = 0;
}

// Checks every 5 s from t0 until an exit or `checks` checks; `at_check` may
// change the record before check k (1-based). The engine ticks along with the
// checks unless the change says otherwise.
struct CheckRun {
    int checks = 0;  // checks made, the exiting one included
    std::optional<StallExit> exit;
};
CheckRun run_checks(Stats& s, std::uint32_t minutes, int checks,
                    const std::function<void(Stats&, int)>& at_check = {}) {
    // The watch starts one step before the first check, so check k sees k * 5 s of elapsed time.
    StallWatch watch = new_stall_watch(t0);
    CheckRun run;
    for (int k = 1; k <= checks; ++k) {
        const Instant now = t0 + k * 5s;
        // Set before at_check runs, so a change to the record can still override the tick.
        s.engine_tick = now;
        if (at_check) at_check(s, k);
        // Recorded before the exit is tested; otherwise the check that ends the run would be
        // missing from the count.
        run.checks = k;
        run.exit = stall_check(watch, s, minutes, now);
        if (run.exit) break;
    }
    return run;
}

}  // namespace

TEST(StallCheck, NoShareForTheMinutesEndsWithCodeThreeAtTheMark) {
    Stats s;
    hashing(s);
    const CheckRun run = run_checks(s, 10, 200);
    ASSERT_TRUE(run.exit);
    // Ten minutes are 120 steps of 5 s, and reaching the limit is enough: the exit comes at 600 s,
    // not one check later. The 200 checks allowed leave room for a late exit to show up as a wrong
    // count.
    EXPECT_EQ(run.checks, 120);  // 600 s
    EXPECT_EQ(*run.exit, (StallExit{3, "no accepted share in 10 min while connected and hashing"}));
}

TEST(StallCheck, AnythingThatInterruptsHashingStartsTheCountAgain) {
    struct Case {
        const char* what;
        std::function<void(Stats&)> interrupt;
    };
    const Case cases[] = {
        {"an accepted share", [](Stats& s) { s.shares_accepted += 1; }},
        {"a pause", [](Stats& s) { s.paused = true; }},
        {"a lost connection", [](Stats& s) { s.connected = false; }},
        {"BLAKE2b inactive", [](Stats& s) { s.blake2b_active = false; }},
        {"a hashrate of 0", [](Stats& s) { s.hashrate_ghs = 0; }},
    };
    for (const auto& c : cases) {
        Stats s;
        hashing(s);
        // Interrupted for one check at 500 s; mining as before from the next.
        const CheckRun run = run_checks(s, 10, 400, [&](Stats& st, int k) {
            if (k == 100) {
                c.interrupt(st);
            } else if (k == 101) {
                // hashing() also zeroes the share counter. Without this save and restore, the
                // accepted share case would see the counter move a second time, from 1 back to 0.
                const auto accepted = st.shares_accepted;
                hashing(st);
                st.shares_accepted = accepted;
            }
        });
        ASSERT_TRUE(run.exit) << c.what;
        EXPECT_EQ(run.exit->code, 3) << c.what;
        // Check 100 leaves the dry time at zero, so the full 600 s must pass again: 120 more
        // checks, exit at check 220. A count that was merely held during the interruption would
        // end the run sooner.
        EXPECT_EQ(run.checks, 100 + 120) << c.what;
    }
}

TEST(StallCheck, BlakeStateUnknownCountsAsMining) {
    Stats s;
    hashing(s);
    s.blake2b_active = std::nullopt;
    // One minute is 12 checks of 5 s. Only an explicit false stops the count; unknown and true
    // give the same result. Each run_checks call makes its own watch, so the second run inherits
    // no dry time.
    EXPECT_EQ(run_checks(s, 1, 100).checks, 12);
    s.blake2b_active = true;
    EXPECT_EQ(run_checks(s, 1, 100).checks, 12);
}

TEST(StallCheck, FrozenEngineOnlyWhileItShouldBeHashing) {
    struct Case {
        const char* what;
        std::function<void(Stats&)> setup;
        std::optional<std::chrono::milliseconds> tick_age;  // none: no tick yet
        std::optional<int> code;
    };
    const Case cases[] = {
        {"hashing, 180 s", [](Stats&) {}, 180'000ms, std::nullopt},
        {"hashing, just past 180 s", [](Stats&) {}, 180'001ms, 5},
        {"paused", [](Stats& s) { s.paused = true; }, 600'000ms, std::nullopt},
        {"disconnected", [](Stats& s) { s.connected = false; }, 600'000ms, std::nullopt},
        {"BLAKE2b inactive", [](Stats& s) { s.blake2b_active = false; }, 600'000ms, std::nullopt},
        {"no hashrate", [](Stats& s) { s.hashrate_ghs = 0; }, 600'000ms, std::nullopt},
        {"before the first tick", [](Stats&) {}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        Stats s;
        hashing(s);
        c.setup(s);
        const Instant now = t0 + 5s;
        if (c.tick_age) {
            s.engine_tick = now - *c.tick_age;
        } else {
            s.engine_tick.reset();
        }
        StallWatch watch = new_stall_watch(t0);
        // With a limit of 60 minutes and a fresh watch the dry count cannot end anything here, so
        // an exit can only come from the tick's age. The limit is strict: 180,000 ms passes and
        // 180,001 ms gives code 5.
        const auto exit = stall_check(watch, s, 60, now);
        EXPECT_EQ(exit ? std::optional<int>(exit->code) : std::nullopt, c.code) << c.what;
    }
}

TEST(StallCheck, GrinderTroubleEndsAtTheNextCheckWhateverTheMiningState) {
    // The names in flapping_gpus are joined with a comma and a space: "GPU 0" and "RTX 3060"
    // become "GPU 0, RTX 3060".
    const std::string flapping_text =
        "GPU 0, RTX 3060 keeps hanging, crashing or not starting (6+ restarts without 5 stable "
        "minutes) — check that card (undervolt, driver, riser) or reboot";
    struct Case {
        const char* what;
        std::size_t stuck;
        std::vector<std::string> flapping;
        bool mining;
        StallExit expected;
    };
    const Case cases[] = {
        {"stuck while mining", 2, {}, true, {4, "2 GPU(s) stuck in the driver — reboot the rig"}},
        {"stuck while paused", 1, {}, false, {4, "1 GPU(s) stuck in the driver — reboot the rig"}},
        {"stuck beats flapping",
         1,
         {"GPU 0"},
         true,
         {4, "1 GPU(s) stuck in the driver — reboot the rig"}},
        {"flapping while paused", 0, {"GPU 0", "RTX 3060"}, false, {6, flapping_text}},
        {"flapping while mining", 0, {"GPU 0", "RTX 3060"}, true, {6, flapping_text}},
    };
    for (const auto& c : cases) {
        Stats s;
        hashing(s);
        // Pausing stops the dry count and the frozen engine check, but codes 4 and 6 must still
        // come at the first check.
        s.paused = !c.mining;
        s.stuck_gpus = c.stuck;
        s.flapping_gpus = c.flapping;
        StallWatch watch = new_stall_watch(t0);
        const auto exit = stall_check(watch, s, 10, t0 + 5s);
        ASSERT_TRUE(exit) << c.what;
        EXPECT_EQ(*exit, c.expected) << c.what;
    }
}

TEST(StallCheck, FrozenEngineBeatsTheDryCount) {
    Stats s;
    hashing(s);
    // One minute of checks with a heartbeat that stopped at t0.
    StallWatch watch = new_stall_watch(t0);
    s.engine_tick = t0;
    std::optional<StallExit> exit;
    for (int k = 1; k <= 12 && !exit; ++k) exit = stall_check(watch, s, 1, t0 + k * 5s);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 3);  // 60 s: not frozen yet
    s.engine_tick = t0;
    // Now both conditions hold in one check: the dry time is far over the one-minute limit and the
    // tick is 181 s old. Code 5 has to win. The watch starts at 175 s so that this check adds an
    // ordinary step of 6 s.
    watch = new_stall_watch(t0 + 175s);
    watch.dry = 10min;
    exit = stall_check(watch, s, 1, t0 + 181s);
    ASSERT_TRUE(exit);
    EXPECT_EQ(*exit, (StallExit{5, "mining engine stopped for 180s"}));
}

TEST(StallCheck, AClockThatReadsEarlierAddsNothing) {
    Stats s;
    hashing(s);
    StallWatch watch = new_stall_watch(t0);
    watch.dry = 50s;
    s.engine_tick = t0 - 10s;
    // The check is 10 s earlier than the watch's last instant. A negative step must not shorten
    // the dry time, yet last still moves back, so the next step is measured from the new reading.
    EXPECT_FALSE(stall_check(watch, s, 1, t0 - 10s));
    EXPECT_EQ(watch.dry, 50s);
    EXPECT_EQ(watch.last, t0 - 10s);
}

TEST(StallCheck, AHugeLimitIsNeverReachedNorOverflows) {
    Stats s;
    hashing(s);
    StallWatch watch = new_stall_watch(t0);
    watch.dry = std::chrono::steady_clock::duration::max() - 1s;
    s.engine_tick = t0 + 5s;
    // The 5 s step would run past the largest duration, so the dry time has to stop at max. The
    // limit is about 2.6e20 ns, more than a signed 64-bit nanosecond count can hold, so it must
    // not wrap into a small value that the dry time exceeds.
    EXPECT_FALSE(stall_check(watch, s, 0xFFFF'FFFFu, t0 + 5s));
    EXPECT_EQ(watch.dry, std::chrono::steady_clock::duration::max());
}

}  // namespace tandrel
