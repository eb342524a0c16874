// Job choice, credits, sweep length, share checks and submission, decided at
// chosen instants on connection records without sockets.
#include "engine/schedule.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace tandrel {

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Well away from the clock's zero, so a default Instant cannot be taken for a time used here.
const Instant t0 = Instant{} + 10h;
const std::string kPrevA(64, 'a');
const std::string kPrevB(64, 'b');

// The parameter list of a Stratum mining.notify. Tests change it by position: 1 is the previous
// hash, 4 the list of merkle branches, 6 nBits and 8 the clean flag. The branch list is left empty
// because one with entries marks SHA-256 work, which choose_jobs refuses.
std::vector<json> notify(const std::string& id, const std::string& prevhash,
                         const std::string& nbits = "1d00ffff") {
    return {id, prevhash, "0200", "", json::array(), "20000000", nbits, "00000000665f1a2b", true};
}

// A connection record that has a usable job, without a socket.
Conn ready_conn(std::vector<json> params) {
    // An extranonce1 and a notify are both needed for a usable job; tests take one of them away to
    // make the connection unusable. The extranonce1 is 4 bytes in hex, which leaves 8 of the 12
    // bytes for extranonce2, so roots do not come round.
    Conn conn;
    conn.login = "addr.rig";
    conn.extranonce1 = "a1b2c3d4";
    conn.extranonce2_size = 4;
    conn.notify_params = std::move(params);
    return conn;
}

std::size_t count_lines(Locked<Stats>& stats, std::string_view part) {
    // The lock is held until the function returns, so the log cannot change under the iterators.
    auto s = stats.lock();
    return static_cast<std::size_t>(std::count_if(
        s->log_ring.begin(), s->log_ring.end(),
        [&](const std::string& line) { return line.find(part) != std::string::npos; }));
}

// Sessions A (workers `a`) and B (workers `b`) over `workers` CPU-less
// workers: grinder entries stand in for the workers.
EngineState two_sessions(std::vector<std::size_t> a, std::vector<double> wa,
                         std::vector<std::size_t> b, std::vector<double> wb, std::size_t workers) {
    // Each list of weights runs parallel to its list of workers. The grinder entries and the split
    // credits need one place per worker, because both are looked up by worker number.
    EngineState state;
    state.daemons.resize(workers);
    state.split_credits.assign(workers, {});
    state.sessions.push_back(make_session("a:1", "A", std::move(a), std::move(wa), t0));
    state.sessions.push_back(make_session("b:2", "B", std::move(b), std::move(wb), t0));
    return state;
}

// Prevhash and ntime match those of notify("j1", kPrevA), so a connection with that notify holds
// this job to be current. Its epoch and session stay at their defaults, the first epoch and
// session 0.
Job plain_job() {
    Job job;
    job.prevhash = kPrevA;
    job.ntime = "00000000665f1a2b";
    job.work_root = std::string(64, '1');
    job.job_id = "j1";
    job.extranonce2 = "00000000";
    job.param5 = "20000000";
    return job;
}

// The hash is optional and is dereferenced unchecked, so the nonce and the job's fields have to be
// readable hex.
double diff_of(const Job& job, const std::string& nonce) {
    return hash_diff(*nonce_hash(job.prevhash, job.ntime, job.work_root, nonce));
}

}  // namespace

// --- donation credit ---------------------------------------------------------

TEST(DonationTurn, EveryFiftiethSweepAtTwoPercent) {
    // Each sweep adds 0.02 and the 50th brings the credit to 1, which one donation sweep uses up.
    // 0.02 has no exact binary form, so the sum is 1 only to within rounding, and the turn still
    // has to fall on sweep 50 and not 51.
    double credit = 0;
    std::vector<int> donation_sweeps;
    for (int sweep = 1; sweep <= 150; ++sweep) {
        const DonationTurn turn = donation_turn(credit, true, 2);
        credit = turn.credit;
        if (turn.donation) donation_sweeps.push_back(sweep);
    }
    EXPECT_EQ(donation_sweeps, (std::vector<int>{50, 100, 150}));
}

TEST(DonationTurn, CreditTable) {
    struct Case {
        const char* what;
        double credit;
        bool ready;
        double pct;
        double want_credit;
        bool donation;
    };
    // The percentage is added as a fraction, and from 1 upwards the sweep is donated and costs 1:
    // 0.9 + 1.5 = 2.4 leaves 1.4. Without a donation job the credit is wiped, so a donation pool
    // that was away is not paid back with a run of donation sweeps.
    const Case cases[] = {
        {"grows by the percentage", 0.5, true, 2, 0.52, false},
        {"reaching 1 donates", 0.98, true, 2, 0, true},
        {"100 % donates every sweep", 0, true, 100, 0, true},
        {"more than 100 % too, the credit capped", 0.9, true, 150, 1.4, true},
        {"no donation job: the credit falls to 0", 0.9, false, 2, 0, false},
        {"no donation", 0, true, 0, 0, false},
    };
    for (const auto& c : cases) {
        const DonationTurn turn = donation_turn(c.credit, c.ready, c.pct);
        EXPECT_NEAR(turn.credit, c.want_credit, 1e-12) << c.what;
        EXPECT_EQ(turn.donation, c.donation) << c.what;
    }
}

// --- split credits --------------------------------------------------------------

TEST(PickSession, SeventyThirtyMinesSevenAndThreeOfTen) {
    // Each sweep both sessions earn their part of the weight, 0.7 and 0.3, and the richest one is
    // picked and pays 1. The first sweep leaves -0.3 and 0.3, the second makes that 0.4 and 0.6
    // and so picks B. After ten sweeps both credits are back at about 0, with seven picks against
    // three.
    const SessionShare shares[] = {{0, 70}, {1, 30}};
    std::map<std::size_t, double> credits;
    int a = 0, b = 0;
    for (int sweep = 0; sweep < 10; ++sweep) {
        const auto picked = pick_session(shares, {true, true}, credits);
        ASSERT_TRUE(picked);
        (*picked == 0 ? a : b) += 1;
    }
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, 3);
}

// Both stand at 0.5, so the later one is picked and falls to -0.5. The next sweep makes that 1
// against 0, and the first session has its turn.
TEST(PickSession, TieGoesToTheLaterSession) {
    const SessionShare shares[] = {{0, 50}, {1, 50}};
    std::map<std::size_t, double> credits;
    EXPECT_EQ(pick_session(shares, {true, true}, credits), 1u);
    EXPECT_EQ(pick_session(shares, {true, true}, credits), 0u);
}

// Session 1 earns 0.5 in each of four sweeps without being picked, while session 0 earns the same
// and pays 1 each time. That leaves 2 against -2. Session 1 then wins four sweeps outright and the
// fifth on the tie at 0.5, and only the sixth goes back to session 0.
TEST(PickSession, ASessionWithoutJobsKeepsEarningAndCatchesUp) {
    const SessionShare shares[] = {{0, 50}, {1, 50}};
    std::map<std::size_t, double> credits;
    for (int sweep = 0; sweep < 4; ++sweep) {
        EXPECT_EQ(pick_session(shares, {true, false}, credits), 0u);
    }
    EXPECT_DOUBLE_EQ(credits[1], 2.0);
    EXPECT_DOUBLE_EQ(credits[0], -2.0);
    std::vector<std::size_t> next;
    for (int sweep = 0; sweep < 6; ++sweep)
        next.push_back(*pick_session(shares, {true, true}, credits));
    EXPECT_EQ(next, (std::vector<std::size_t>{1, 1, 1, 1, 1, 0}));
}

TEST(PickSession, SingleOrJoblessWorkers) {
    std::map<std::size_t, double> credits;
    const SessionShare one[] = {{1, 30}};
    EXPECT_EQ(pick_session(one, {false, true}, credits), 1u);
    EXPECT_TRUE(credits.empty()) << "a worker of one session earns nothing";
    EXPECT_EQ(pick_session(one, {true, false}, credits), std::nullopt);
    const SessionShare two[] = {{0, 70}, {1, 30}};
    EXPECT_EQ(pick_session(two, {false, false}, credits), std::nullopt);
    // An empty list of shares is a worker that belongs to no session; it gets no job, and nothing
    // is divided by its total weight of 0.
    EXPECT_EQ(pick_session({}, {true}, credits), std::nullopt);
}

// Worker 1 is second in A's list and first in B's. Its weight has to be taken from its place in
// each session's list, 70 and 30, and not from its worker number.
TEST(SharesOf, PairsInSessionOrder) {
    const EngineState state = two_sessions({0, 1}, {100, 70}, {1}, {30}, 2);
    const auto shares = shares_of(state.sessions, 1);
    ASSERT_EQ(shares.size(), 2u);
    EXPECT_EQ(shares[0].session, 0u);
    EXPECT_EQ(shares[0].weight, 70);
    EXPECT_EQ(shares[1].session, 1u);
    EXPECT_EQ(shares[1].weight, 30);
    EXPECT_TRUE(shares_of(state.sessions, 5).empty());
}

// --- sweep length ----------------------------------------------------------------

TEST(SweepSecs, ShortestAllowedCappedBySweepMs) {
    // The shortest allowed length wins, starting from 0.35 s when no job asks for less. A sweep_ms
    // of 0 means no cap; any other value can only shorten the sweep, and not below 0.02 s, as the
    // row with 5 ms shows.
    struct Case {
        std::vector<double> allowed;
        std::uint32_t sweep_ms;
        double want;
    };
    const Case cases[] = {
        {{}, 0, 0.35},     {{0.35, 0.15}, 0, 0.15}, {{0.35}, 50, 0.05},
        {{0.35}, 5, 0.02}, {{0.35}, 1000, 0.35},    {{0.06}, 0, 0.06},
        {{0.3}, 0, 0.3},   {{0.15}, 1000, 0.15},    {{0.35, 0.06}, 50, 0.05},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(sweep_secs(c.allowed, c.sweep_ms), c.want)
            << c.allowed.size() << " jobs, sweep_ms " << c.sweep_ms;
    }
}

// The sweep is the smaller of 0.15 of the time between new hashes and 0.1 of the time between
// clean jobs, held between 0.06 and 0.35 s. With 0.5 s and 1 s that is 0.075 against 0.1, so
// 0.075. With clean jobs every 0.5 s it would be 0.05, and the floor makes it 0.06.
TEST(SessionSweep, ASmallPartOfTheTimeBetweenJobsThatVoidTheWork) {
    struct Case {
        const char* what;
        double job_interval;
        double clean_interval;
        double want;
    };
    const Case cases[] = {
        {"neither comes often", 30, 30, 0.35},
        {"a new hash every 2 s", 2, 30, 0.3},
        {"a new hash every second", 1, 30, 0.15},
        {"clean jobs every 2 s under one hash", 30, 2, 0.2},
        {"clean jobs every second", 30, 1, 0.1},
        {"clean jobs every 0.5 s: the floor", 30, 0.5, 0.06},
        {"clean jobs more often than new hashes", 1, 0.5, 0.06},
        {"new hashes more often than clean jobs", 0.5, 1, 0.075},
        {"new hashes very often: the floor", 0.1, 30, 0.06},
    };
    for (const auto& c : cases) {
        Session s = make_session("a:1", "A", {0}, {100}, t0);
        s.job_interval = c.job_interval;
        s.clean_interval = c.clean_interval;
        EXPECT_DOUBLE_EQ(session_sweep(s), c.want) << c.what;
    }
}

// The first session allows 0.15 s and the second is held at the floor of 0.06 s, so the two
// results show whose pace was used. A donation job has no session of its own to measure, and with
// the sessions gone the default of 0.35 s remains.
TEST(PlanSecs, DonationJobTakesTheFirstSessionsPace) {
    EngineState state = two_sessions({0}, {100}, {1}, {100}, 2);
    state.sessions[0].job_interval = 1;
    state.sessions[1].job_interval = 0.1;
    SweepPlan plan;
    Job donation;
    donation.donation = true;
    plan.jobs = {donation};
    EXPECT_DOUBLE_EQ(plan_secs(state, plan), 0.15);
    Job user;
    user.session = 1;
    plan.jobs = {user};
    EXPECT_DOUBLE_EQ(plan_secs(state, plan), 0.06);
    state.sessions.clear();
    plan.jobs = {donation};
    EXPECT_DOUBLE_EQ(plan_secs(state, plan), 0.35) << "no sessions: the donation adds nothing";
}

// The user's sweep_ms is applied after the session's own limits, so 50 ms gives 0.05 s although a
// session by itself does not go below 0.06 s.
TEST(PlanSecs, TheShortestSessionSweepCappedBySweepMs) {
    struct Case {
        const char* what;
        double job_interval;
        double clean_interval;
        std::uint32_t sweep_ms;
        double want;
    };
    const Case cases[] = {
        {"neither comes often", 30, 30, 0, 0.35},
        {"clean jobs every second under one hash", 30, 1, 0, 0.1},
        {"sweep_ms still shortens", 30, 1, 50, 0.05},
        {"sweep_ms never lengthens", 30, 1, 1000, 0.1},
    };
    for (const auto& c : cases) {
        EngineState state = two_sessions({0}, {100}, {}, {}, 1);
        // The helper makes two sessions; the second is dropped so that only the first can set the
        // pace.
        state.sessions.pop_back();
        state.sessions[0].job_interval = c.job_interval;
        state.sessions[0].clean_interval = c.clean_interval;
        state.sweep_ms = c.sweep_ms;
        SweepPlan plan;
        plan.jobs = {Job{}};
        EXPECT_DOUBLE_EQ(plan_secs(state, plan), c.want) << c.what;
    }
}

// --- job interval ------------------------------------------------------------------

TEST(NotePrevhash, AveragesPlausibleGapsBetweenNewHashes) {
    // A new gap counts for 0.3 and the old average for 0.7, so 10 s turns the starting 30 into 24.
    // Gaps of 20 ms or less and long ones such as 600 s leave the average alone, so a burst or a
    // lost pool does not distort the sweep length.
    struct Case {
        const char* what;
        std::chrono::milliseconds gap;
        double want;
    };
    const Case cases[] = {
        {"10 s", 10000ms, 0.7 * 30 + 0.3 * 10},
        {"too quick to be a block", 20ms, 30},
        {"just long enough", 21ms, 0.7 * 30 + 0.3 * 0.021},
        {"a stall, not an interval", 600000ms, 30},
    };
    for (const auto& c : cases) {
        Session s = make_session("a:1", "A", {0}, {100}, t0);
        note_prevhash(s, kPrevA, t0 + 5s);
        EXPECT_EQ(s.job_interval, 30) << "the first hash only starts the clock";
        EXPECT_EQ(s.prevhash_at, t0 + 5s);
        note_prevhash(s, kPrevA, t0 + 7s);
        // The clock has to stay at the first sight of a hash. If a repeat moved it, a pool that
        // sends many jobs under one hash would seem to find blocks far too often.
        EXPECT_EQ(s.prevhash_at, t0 + 5s) << "the same hash changes nothing";
        note_prevhash(s, kPrevB, t0 + 5s + c.gap);
        EXPECT_DOUBLE_EQ(s.job_interval, c.want) << c.what;
        EXPECT_EQ(s.last_prevhash, kPrevB);
        // The clock moves on even when the gap was refused, so the next gap is measured from the
        // latest hash and does not include the stall.
        EXPECT_EQ(s.prevhash_at, t0 + 5s + c.gap);
    }
}

TEST(NoteEpoch, AveragesPlausibleGapsBetweenVoidingJobs) {
    struct Case {
        const char* what;
        // Several voiding jobs can arrive during one sweep, and only the last epoch is seen. The
        // gap is therefore shared out among them: 1 s over two epochs counts as 0.5 s, entered
        // once into the average. In the row of four, 80 ms gives 20 ms each, which is too quick to
        // count.
        std::uint64_t epochs;  // voiding jobs since the last one mined
        std::chrono::milliseconds gap;
        double want;
    };
    const Case cases[] = {
        {"one after 0.5 s", 1, 500ms, 0.7 * 30 + 0.3 * 0.5},
        {"two in 1 s: two gaps of 0.5 s", 2, 1000ms, 0.7 * 30 + 0.3 * 0.5},
        {"too quick to count", 1, 20ms, 30},
        {"quick ones in a long sweep", 4, 80ms, 30},
        {"a stall, not an interval", 1, 600000ms, 30},
    };
    for (const auto& c : cases) {
        Session s = make_session("a:1", "A", {0}, {100}, t0);
        // Starts at 3 and not 0, so the difference between epochs has to be used and not the epoch
        // itself.
        note_epoch(s, 3, t0 + 5s);
        EXPECT_EQ(s.clean_interval, 30) << "the first epoch only starts the clock";
        EXPECT_EQ(s.epoch_at, t0 + 5s);
        note_epoch(s, 3, t0 + 7s);
        EXPECT_EQ(s.epoch_at, t0 + 5s) << "the same epoch changes nothing";
        note_epoch(s, 3 + c.epochs, t0 + 5s + c.gap);
        EXPECT_DOUBLE_EQ(s.clean_interval, c.want) << c.what;
        EXPECT_EQ(s.last_epoch, 3 + c.epochs);
        EXPECT_EQ(s.epoch_at, t0 + 5s + c.gap);
    }
}

// The text is read as hexadecimal with an optional plus sign, capitals and leading zeros. What is
// empty, not hex, negative or beyond 32 bits gives 0, and so does a JSON number, even one with the
// right value.
TEST(NotifyNbits, HexTextAtIndexSix) {
    struct Case {
        json value;
        std::uint32_t want;
    };
    const Case cases[] = {
        {"1d00ffff", 0x1d00ffff},
        {"+1D00FFFF", 0x1d00ffff},
        {"0001d00ffff", 0x1d00ffff},
        {"", 0},
        {"xyz", 0},
        {"100000000", 0},
        {0x1d00ffff, 0},
        {"-1", 0},
    };
    for (const auto& c : cases) {
        auto params = notify("j", kPrevA);
        params[6] = c.value;
        EXPECT_EQ(notify_nbits(params), c.want) << c.value.dump();
    }
    // Six entries end at index 5, so the nBits place does not exist and must not be read.
    EXPECT_EQ(notify_nbits(std::vector<json>{"j", kPrevA, "", "", json::array(), "2"}), 0u);
}

// --- share checks ------------------------------------------------------------------

TEST(BlockTarget, NetworkDifficultyElseNetworkLikeNbits) {
    // A known network difficulty decides by itself. Without one, the job's nBits are used only if
    // they are far harder than the share difficulty: about 16300 against 1 passes, while 16300
    // against 2000 or 1 against 1 gives no target. A pool that puts its share target there would
    // otherwise have ordinary shares reported as blocks.
    Job job = plain_job();
    job.difficulty = 1;
    job.nbits = 0x1b0404cb;  // difficulty ~16300: the network's
    EXPECT_EQ(block_target(5, job), target_from_difficulty(5));
    EXPECT_EQ(block_target(0, job), nbits_to_target(0x1b0404cb));
    job.difficulty = 2000;  // a pool's share target, not the network's
    EXPECT_EQ(block_target(0, job), std::nullopt);
    job.nbits = 0x1d00ffff;
    job.difficulty = 1;
    EXPECT_EQ(block_target(0, job), std::nullopt);
    job.nbits = 0;
    EXPECT_EQ(block_target(0, job), std::nullopt);
}

// A job becomes stale only on clear evidence, a different previous hash given as text or a
// different epoch. A missing or unreadable notify leaves it current, so shares are not thrown away
// on doubt, and a new job id under the same hash changes nothing.
TEST(JobCurrent, ANewPrevhashOrAVoidingNotifyMakesAJobStale) {
    Job job = plain_job();
    job.epoch = 3;
    struct Case {
        const char* what;
        std::optional<std::vector<json>> params;
        std::uint64_t epoch;  // the connection's
        bool current;
    };
    const Case cases[] = {
        {"no notify", std::nullopt, 3, true},
        {"one entry", std::vector<json>{"j"}, 3, true},
        {"same prevhash, newer job", notify("j2", kPrevA), 3, true},
        {"new prevhash", notify("j2", kPrevB), 3, false},
        {"prevhash not a text", std::vector<json>{"j2", 5}, 3, true},
        {"same prevhash, earlier jobs voided", notify("j2", kPrevA), 4, false},
    };
    for (const auto& c : cases) {
        Conn conn;
        conn.notify_params = c.params;
        conn.job_epoch = c.epoch;
        EXPECT_EQ(job_current(conn, job), c.current) << c.what;
    }
}

TEST(CheckShare, DifficultyBoundaryAtPointNineNineNine) {
    Job job = plain_job();
    const double d = diff_of(job, "00000000");
    ASSERT_GT(d, 0);
    // The largest share difficulty whose 0.999 share the hash still meets.
    double at = d / 0.999;
    while (0.999 * at > d) at = std::nextafter(at, 0.0);
    while (0.999 * std::nextafter(at, INFINITY) <= d) at = std::nextafter(at, INFINITY);
    // The division rounds, so the loops move to the last double whose product with 0.999 is still
    // no more than d. One step further has to fail below, which pins the comparison down to the
    // last bit.
    job.difficulty = at;
    ShareCheck check = check_share(job, "00000000", std::nullopt);
    EXPECT_TRUE(check.submit);
    // The difficulty reported is the one the hash reached, not the one the pool asked for.
    EXPECT_EQ(check.difficulty, d);
    EXPECT_FALSE(check.is_block) << "no block target";
    job.difficulty = std::nextafter(at, INFINITY);
    EXPECT_FALSE(check_share(job, "00000000", std::nullopt).submit);
}

TEST(CheckShare, BlocksAndUnreadableNonces) {
    Job job = plain_job();
    // So low that the share test passes for the readable nonce, which leaves the block target as
    // the only thing that varies.
    job.difficulty = 1e-30;
    Target32 everything;
    // Read as a number, a target of all 0xff bytes is the largest there is, so every hash meets
    // it; the zero target below is the opposite end.
    everything.fill(0xff);
    const Target32 nothing{};
    EXPECT_TRUE(check_share(job, "00000000", everything).is_block);
    EXPECT_FALSE(check_share(job, "00000000", nothing).is_block);

    // None of these is a hexadecimal number of at most 32 bits, so no hash can be computed. The
    // share goes out without a difficulty, and it is not called a block even under a target that
    // everything meets.
    for (const char* nonce : {"zz", "100000000", "", "-1"}) {
        const ShareCheck check = check_share(job, nonce, everything);
        EXPECT_TRUE(check.submit) << nonce << ": passed on for the pool to judge";
        EXPECT_FALSE(check.is_block) << nonce;
        EXPECT_FALSE(check.difficulty) << nonce;
    }
    job.work_root = "not hex";
    EXPECT_FALSE(check_share(job, "00000000", everything).difficulty);
}

// --- choosing jobs -------------------------------------------------------------

TEST(ChooseJobs, OneJobPerSessionAndSplitWorkersTakeTurns) {
    // Worker 0 on A, worker 1 split 70/30 between A and B, worker 2 on B.
    EngineState state = two_sessions({0, 1}, {100, 70}, {1, 2}, {30, 100}, 3);
    state.sessions[0].conn = ready_conn(notify("ja", kPrevA));
    state.sessions[1].conn = ready_conn(notify("jb", kPrevB));
    // Not quite a power of two on purpose: the job has to carry 16384, which is 2^14, and so 14
    // bits.
    state.sessions[1].conn->difficulty = 16383.75;
    Locked<Stats> stats;

    std::vector<std::size_t> worker1_sessions;
    for (int sweep = 0; sweep < 10; ++sweep) {
        const SweepPlan plan = choose_jobs(state, 0, stats, t0 + std::chrono::seconds(sweep));
        ASSERT_EQ(plan.jobs.size(), 2u);
        EXPECT_FALSE(plan.donation);
        EXPECT_EQ(plan.jobs[0].job_id, "ja");
        EXPECT_EQ(plan.jobs[1].session, 1u);
        EXPECT_EQ(plan.jobs[1].difficulty, 16384);
        EXPECT_EQ(plan.jobs[1].bits, 14u);
        EXPECT_EQ(plan.worker_job[0], 0u);
        // worker_job points into plan.jobs, while worker_session gives the session. Workers 0 and
        // 2 have one session each and stay put; only worker 1 moves.
        EXPECT_EQ(plan.worker_job[2], 1u);
        worker1_sessions.push_back(*plan.worker_session[1]);
        const std::size_t on = *plan.worker_session[1];
        // A group lists the workers that share one job and so divide its nonces. Worker 1 has to
        // appear in exactly one of them, or two workers would search the same slice or none would
        // search it.
        const std::vector<std::vector<std::size_t>> groups =
            on == 0 ? std::vector<std::vector<std::size_t>>{{0, 1}, {2}}
                    : std::vector<std::vector<std::size_t>>{{0}, {1, 2}};
        EXPECT_EQ(plan.groups, groups);
    }
    EXPECT_EQ(std::count(worker1_sessions.begin(), worker1_sessions.end(), 0u), 7);
    // Worker 2 stays on B, so B's job is built in all ten sweeps, and each build takes the next
    // extranonce2, whether or not worker 1 is there too.
    EXPECT_EQ(state.sessions[1].conn->en2, 10u) << "every sweep builds fresh work";
}

TEST(ChooseJobs, SessionsWithoutAUsableJobGetNoWorkers) {
    EngineState state = two_sessions({0}, {100}, {1}, {100}, 2);
    state.sessions[1].conn = ready_conn(notify("jb", kPrevB));
    // A has no connection and B has a notify but no extranonce1, from which no work root can be
    // made. Both count as jobless, and the plan comes back empty.
    state.sessions[1].conn->extranonce1.reset();
    Locked<Stats> stats;
    EXPECT_TRUE(choose_jobs(state, 0, stats, t0).jobs.empty());

    state.sessions[0].conn = ready_conn(notify("ja", kPrevA));
    const SweepPlan plan = choose_jobs(state, 0, stats, t0);
    ASSERT_EQ(plan.jobs.size(), 1u);
    // Worker 1 gets no job, rather than being lent to session A, which it does not belong to.
    EXPECT_EQ(plan.worker_job, (std::vector<std::optional<std::size_t>>{0, std::nullopt}));
    EXPECT_EQ(plan.groups, (std::vector<std::vector<std::size_t>>{{0}}));
}

TEST(ChooseJobs, Sha256WorkIsRefusedWithOneAlert) {
    EngineState state = two_sessions({0}, {100}, {1}, {100}, 2);
    auto sha = notify("sha", kPrevA);
    // A single merkle branch is enough to mark the job as SHA-256 work.
    sha[4] = json::array({std::string(64, 'c')});
    state.sessions[0].conn = ready_conn(sha);
    Locked<Stats> stats;
    // Every sweep meets the same refused job again; sha256_seen remembers the first refusal, so
    // the alert is logged once and not once per sweep.
    for (int sweep = 0; sweep < 3; ++sweep) {
        EXPECT_TRUE(choose_jobs(state, 0, stats, t0).jobs.empty());
    }
    EXPECT_TRUE(state.sessions[0].sha256_seen);
    EXPECT_EQ(count_lines(stats,
                          "🔔 ⛔ SHA-256 work — not mining — a:1 sends SHA-256 jobs "
                          "(coinbase + merkle branches); tandrelMiner mines BLAKE2b. "
                          "Wrong port or a SHA-256 gateway — pick a BLAKE2b stratum"),
              1u);
    EXPECT_TRUE(state.sessions[0].last_prevhash.empty()) << "refused work is not timed";

    // A job with an empty branch list clears the flag, so mining resumes without a reconnect, and
    // a later SHA-256 job could raise the alert anew.
    state.sessions[0].conn->notify_params = notify("ok", kPrevA);
    EXPECT_EQ(choose_jobs(state, 0, stats, t0).jobs.size(), 1u);
    EXPECT_FALSE(state.sessions[0].sha256_seen);
    EXPECT_EQ(count_lines(stats, "a:1: BLAKE2b work again — mining"), 1u);
}

TEST(ChooseJobs, PublishesNetworkNbitsOnlyWhileTheNetworkDifficultyIsUnknown) {
    struct Case {
        const char* what;
        std::string nbits;
        double net_difficulty;
        std::uint32_t want;
    };
    const Case cases[] = {
        {"network-like nBits", "1b0404cb", 0, 0x1b0404cb},
        {"network difficulty known", "1b0404cb", 7, 0},
        {"share-like nBits", "1d00ffff", 0, 0},
    };
    for (const auto& c : cases) {
        EngineState state = two_sessions({0}, {100}, {}, {}, 1);
        state.sessions.pop_back();
        state.sessions[0].conn = ready_conn(notify("j", kPrevA, c.nbits));
        Locked<Stats> stats;
        // The lock is a temporary that ends with this statement. It must not be kept in a variable
        // here, since choose_jobs needs the same lock.
        stats.lock()->net_difficulty = c.net_difficulty;
        const SweepPlan plan = choose_jobs(state, 0, stats, t0);
        ASSERT_EQ(plan.jobs.size(), 1u);
        // The job carries the pool's nBits in every row; only the value published in the
        // statistics is held back.
        EXPECT_EQ(plan.jobs[0].nbits, parse_hex_u32(c.nbits).value());
        EXPECT_EQ(stats.lock()->job_nbits, c.want) << c.what;
    }
}

TEST(ChooseJobs, JobIntervalFollowsPrevhashChanges) {
    EngineState state = two_sessions({0}, {100}, {}, {}, 1);
    state.sessions.pop_back();
    state.sessions[0].conn = ready_conn(notify("j1", kPrevA));
    Locked<Stats> stats;
    // The first call only notes the hash and the time; the second, ten seconds later, gives the
    // first gap: 0.7 * 30 + 0.3 * 10 = 24.
    choose_jobs(state, 0, stats, t0);
    EXPECT_EQ(state.sessions[0].last_prevhash, kPrevA);
    state.sessions[0].conn->notify_params = notify("j2", kPrevB);
    choose_jobs(state, 0, stats, t0 + 10s);
    EXPECT_DOUBLE_EQ(state.sessions[0].job_interval, 24.0);
}

TEST(ChooseJobs, CleanJobsUnderOneHashShortenTheNextSweeps) {
    // A pool that sends a job every 0.5 s under one previous-block hash: when
    // each one voids the work before it, a sweep it overtakes is lost, so
    // the sweeps shorten; when none does, they keep their length.
    for (const bool clean : {true, false}) {
        EngineState state = two_sessions({0}, {100}, {}, {}, 1);
        state.sessions.pop_back();
        state.sessions[0].conn = ready_conn(notify("j0", kPrevA));
        Conn& conn = *state.sessions[0].conn;
        Locked<Stats> stats;
        double secs = 0;
        // The first job starts the clock, and each of the 29 gaps after it cuts the distance from
        // 0.5 to 0.7 of what it was. From 29.5 that leaves about 0.001, well inside the tolerance
        // checked below.
        for (int n = 1; n <= 30; ++n) {
            const Instant now = t0 + n * 500ms;
            std::vector<json> params = notify(fmt::format("j{}", n), kPrevA);
            params[8] = clean;
            const json line = {{"id", nullptr}, {"method", "mining.notify"}, {"params", params}};
            // The notify goes through the line parser and is not set by hand, because it is
            // handling the clean flag there that moves the job epoch on.
            handle_line(conn, line.dump(), now);
            secs = plan_secs(state, choose_jobs(state, 0, stats, now));
        }
        EXPECT_EQ(state.sessions[0].job_interval, 30) << "the hash never changed";
        if (clean) {
            EXPECT_NEAR(state.sessions[0].clean_interval, 0.5, 0.01);
            // A tenth of 0.5 s would be 0.05 s, so the floor of 0.06 s applies.
            EXPECT_DOUBLE_EQ(secs, 0.06);
        } else {
            EXPECT_EQ(state.sessions[0].clean_interval, 30);
            EXPECT_DOUBLE_EQ(secs, 0.35);
        }
    }
}

TEST(ChooseJobs, DonationSweepGivesEveryWorkerTheDonationJob) {
    EngineState state = two_sessions({0}, {100}, {1}, {100}, 2);
    state.sessions[0].conn = ready_conn(notify("ja", kPrevA));
    state.donation = ready_conn(notify("jd", kPrevB));
    state.donation->donate = true;
    Locked<Stats> stats;
    // 100 percent fills the credit at once, so the very first sweep is a donation.
    const SweepPlan plan = choose_jobs(state, 100, stats, t0);
    EXPECT_TRUE(plan.donation);
    ASSERT_EQ(plan.jobs.size(), 1u);
    EXPECT_TRUE(plan.jobs[0].donation);
    EXPECT_EQ(plan.jobs[0].job_id, "jd");
    // Worker 1 is included although its own session B has no connection: a donation sweep does not
    // look at sessions at all.
    EXPECT_EQ(plan.worker_job, (std::vector<std::optional<std::size_t>>{0, 0}));
    EXPECT_EQ(plan.groups, (std::vector<std::vector<std::size_t>>{{0, 1}}));
    EXPECT_TRUE(state.sessions[0].last_prevhash.empty()) << "no job interval from donations";

    state.donation->notify_params.reset();
    // With the 2 percent added this would pass 1 and donate; the missing donation job turns it
    // into a user sweep instead.
    state.donation_credit = 0.99;
    const SweepPlan user = choose_jobs(state, 2, stats, t0);
    EXPECT_FALSE(user.donation);
    EXPECT_EQ(state.donation_credit, 0) << "no donation job: the credit falls";
}

// --- work that comes round again -------------------------------------------------

// A connection whose extranonce leaves extranonce2 `room` bytes of the 12.
Conn conn_with_room(std::size_t room, std::uint64_t extranonce2_size = 4) {
    Conn conn = ready_conn(notify("j1", kPrevA));
    // Two hex digits make a byte, so a room of 1 gives 22 digits, or 11 bytes. The room must not
    // exceed 12, or the unsigned subtraction wraps.
    conn.extranonce1 = std::string(2 * (12 - room), 'c');
    conn.extranonce2_size = extranonce2_size;
    return conn;
}

// The end of a sweep that searched job 0 up to `end` on one worker.
void searched_to(EngineState& state, const Job& job, std::uint64_t end) {
    SweepPlan plan;
    plan.jobs = {job};
    plan.worker_job = {0};
    SweepResult result;
    // A range is a start and a count. When end lies below the job's first nonce, the unsigned
    // difference wraps, and adding the start to it gives end again; that is how a test reports a
    // search that ended further back.
    result.ranges = {NonceRange{job.first_nonce, end - job.first_nonce}};
    note_searched(state, plan, result);
}

TEST(NextJob, ARootThatComesRoundIsSearchedOnAndASpentJobWaits) {
    // A 12-byte extranonce1: extranonce2 cannot change the work root.
    EngineState state = two_sessions({0}, {100}, {}, {}, 1);
    state.sessions[0].conn = conn_with_room(0);
    Conn& conn = *state.sessions[0].conn;
    // A copy, because next_job is handed the connection itself to change along with this list.
    const auto params = *conn.notify_params;
    const std::string en1 = *conn.extranonce1;

    const auto first = next_job(conn, en1, params);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first_nonce, 0u);
    // Stands for the sweep between two calls of next_job. Without this report the next job with
    // the same root would begin at nonce 0 again.
    searched_to(state, *first, 104'000'000);

    const auto second = next_job(conn, en1, params);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->work_root, first->work_root);
    EXPECT_EQ(second->first_nonce, 104'000'000u) << "goes on where the last sweep ended";
    searched_to(state, *second, 50'000'000);
    EXPECT_EQ(next_job(conn, en1, params)->first_nonce, 104'000'000u) << "never moves back";

    // Seven beyond the nonce space, as a last slice may overshoot; the ledger cuts it to the end,
    // which marks the root as spent.
    searched_to(state, *second, kNonceSpace + 7);
    EXPECT_FALSE(next_job(conn, en1, params)) << "all 2^32 nonces of the only root are spent";
    EXPECT_FALSE(next_job(conn, en1, params));

    // New work: a notify that voids the earlier jobs, then a new prevhash.
    ++conn.job_epoch;
    // The notify and the root are the same as before, so it is the epoch alone that makes the
    // nonces count as unsearched.
    const auto voided = next_job(conn, en1, params);
    ASSERT_TRUE(voided);
    EXPECT_EQ(voided->first_nonce, 0u);
    searched_to(state, *voided, kNonceSpace);
    const auto moved = notify("j2", kPrevB);
    // The connection still holds the older notify: next_job goes by the list it is given, and its
    // prevhash sets the scope of the ledger.
    const auto fresh = next_job(conn, en1, moved);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->first_nonce, 0u);
    EXPECT_EQ(fresh->prevhash, kPrevB);
}

TEST(NextJob, SpentRootsArePassedOverForTheNextExtranonce2) {
    // One byte of room: 256 roots, walked through by consecutive extranonce2
    // values.
    EngineState state = two_sessions({0}, {100}, {}, {}, 1);
    state.sessions[0].conn = conn_with_room(1);
    Conn& conn = *state.sessions[0].conn;
    // Starts away from zero, so the walk through the 256 roots cannot depend on the counter
    // beginning at the first of them.
    conn.en2 = 0x1234;
    const auto params = *conn.notify_params;
    const std::string en1 = *conn.extranonce1;

    std::set<std::string> roots;
    for (int i = 0; i < 256; ++i) {
        const auto job = next_job(conn, en1, params);
        ASSERT_TRUE(job) << i;
        roots.insert(job->work_root);
        // The first root is left with nonces to spare and the other 255 are used up. The loop
        // still sees 256 different roots, so a fresh root is taken before a half-searched one is
        // resumed.
        searched_to(state, *job, i == 0 ? 1000 : kNonceSpace);
    }
    EXPECT_EQ(roots.size(), 256u);
    // The counter has gone once round and meets the first root again, which is resumed at 1000.
    // Once that is spent too, a full round finds nothing and no job is returned.
    const auto again = next_job(conn, en1, params);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->first_nonce, 1000u) << "the one root with nonces left";
    searched_to(state, *again, kNonceSpace);
    EXPECT_FALSE(next_job(conn, en1, params));
}

// With 4 bytes reaching the root there are 2^32 of them. Remembering each would only make the
// ledger grow, so nothing is stored, and the next extranonce2 simply gives a fresh root from nonce
// 0.
TEST(NextJob, RootsBeyondCountingAreNeitherRememberedNorResumed) {
    EngineState state = two_sessions({0}, {100}, {}, {}, 1);
    state.sessions[0].conn = conn_with_room(8);  // a 4-byte extranonce1
    Conn& conn = *state.sessions[0].conn;
    const auto params = *conn.notify_params;
    const auto job = next_job(conn, *conn.extranonce1, params);
    ASSERT_TRUE(job);
    searched_to(state, *job, 500);
    EXPECT_TRUE(conn.ledger.next_nonce.empty());
    const auto next = next_job(conn, *conn.extranonce1, params);
    EXPECT_NE(next->work_root, job->work_root);
    EXPECT_EQ(next->first_nonce, 0u);
}

TEST(ChooseJobs, ASessionWhoseWorkIsSpentWaitsForItsNextJob) {
    EngineState state = two_sessions({0}, {100}, {1}, {100}, 2);
    state.sessions[0].conn = conn_with_room(0);
    state.sessions[1].conn = ready_conn(notify("jb", kPrevB));
    Locked<Stats> stats;
    SweepPlan plan = choose_jobs(state, 0, stats, t0);
    ASSERT_EQ(plan.jobs.size(), 2u);
    // Uses up the only root of session 0, which has no room for extranonce2, while session 1 can
    // go on making new ones.
    searched_to(state, plan.jobs[0], kNonceSpace);

    plan = choose_jobs(state, 0, stats, t0);
    ASSERT_EQ(plan.jobs.size(), 1u);
    EXPECT_EQ(plan.jobs[0].session, 1u);
    EXPECT_FALSE(plan.worker_job[0]) << "worker 0 idles rather than hash the same headers";
    // The index is 0 because B's job is now the first in the plan; job indices hold for one plan
    // only and must not be carried over to the next.
    EXPECT_EQ(plan.worker_job[1], 0u);

    // The new previous hash starts the ledger afresh, so the same single root may be searched
    // again.
    state.sessions[0].conn->notify_params = notify("ja2", kPrevB);
    plan = choose_jobs(state, 0, stats, t0);
    EXPECT_EQ(plan.jobs.size(), 2u) << "a new job is mined again";
}

TEST(NoteSearched, TheFurthestSliceOfTheJobsWorkersCounts) {
    EngineState state = two_sessions({0, 1, 2}, {100, 100, 100}, {}, {}, 3);
    state.sessions[0].conn = conn_with_room(0);
    Conn& conn = *state.sessions[0].conn;
    const auto job = next_job(conn, *conn.extranonce1, *conn.notify_params);
    ASSERT_TRUE(job);
    SweepPlan plan;
    plan.jobs = {*job};
    plan.worker_job = {0, 0, std::nullopt};
    SweepResult result;
    // Worker 2 mined nothing of this job; its slice must not count.
    result.ranges = {{0, 300}, {300, 200}, {0, 9000}};
    note_searched(state, plan, result);
    EXPECT_EQ(ledger_next(conn.ledger, job->ntime, job->work_root), 500u);

    Job stale = *job;
    // The ledger is scoped to one prevhash. A job from before a change may finish after it, and
    // its 100500 must not reach the new record.
    stale.prevhash = kPrevB;
    plan.jobs = {stale};
    result.ranges = {{500, 100000}, {}, {}};
    note_searched(state, plan, result);
    EXPECT_EQ(ledger_next(conn.ledger, job->ntime, job->work_root), 500u)
        << "a sweep of other work teaches the ledger nothing";
}

TEST(RunSweep, TheCpuThreadsStayFromSweepToSweepAndEndWithTheEngine) {
    WorkerSetup setup;
    setup.cpu_threads = 3;
    EngineState state = new_engine_state(std::move(setup), 0, t0);
    state.sessions.push_back(make_session("a:1", "A", {0}, {100}, t0));
    state.sessions[0].conn = ready_conn(notify("j1", kPrevA));
    Locked<Stats> stats;
    const CpuPoolShared* first_pool = nullptr;
    for (int sweep = 0; sweep < 3; ++sweep) {
        // Set again before each sweep, so that every one of them is sized from the same low rate.
        state.cpu_rate = 0.0001;  // the floor of 2,000,000 nonces keeps it short
        ASSERT_TRUE(run_sweep(state, 0, stats));
        EXPECT_EQ(state.cpu_pool.threads, 3u);
        EXPECT_EQ(state.cpu_pool.helpers.size(), 2u) << "the engine's thread scans too";
        if (sweep == 0) first_pool = state.cpu_pool.shared.get();
        // Compared by address: threads ended and started anew would come with a new shared block.
        EXPECT_EQ(state.cpu_pool.shared.get(), first_pool) << "the same threads every sweep";
    }
    EXPECT_GT(stats.lock()->worker_ghs.at(0), 0);

    // Ends the helper threads while the state they work on still exists.
    stop_engine(state, 2000);
    EXPECT_EQ(state.cpu_pool.threads, 0u);
    EXPECT_TRUE(state.cpu_pool.helpers.empty());
}

// --- submission ------------------------------------------------------------------

TEST(SubmitFound, CurrentSharesAreSentStaleOnesDropped) {
    // Each row varies one reason to send or drop. Staleness is judged before the nonce is looked
    // at, so an unreadable nonce goes out on a current job and is dropped on a stale one.
    // Duplicates are recognised by the value of the nonce: "00000000" and "+0" are one share.
    struct Case {
        const char* what;
        std::vector<json> latest;  // the connection's newest notify
        std::uint64_t epoch;       // the connection's job epoch; the job's is 0
        // 0.5 asks for half of what the hash reaches and passes; 2 asks for twice as much and
        // fails, unless the nonce cannot be read and so cannot be measured.
        double difficulty_factor;  // share difficulty as a multiple of the hash's
        std::vector<std::pair<std::size_t, std::string>> found;
        std::size_t submitted;
    };
    const Case cases[] = {
        {"a share", notify("j1", kPrevA), 0, 0.5, {{0, "00000000"}}, 1},
        {"replaced by a notify with the same prevhash",
         notify("j2", kPrevA),
         0,
         0.5,
         {{0, "00000000"}},
         1},
        {"stale: the prevhash moved on", notify("j2", kPrevB), 0, 0.5, {{0, "00000000"}}, 0},
        {"stale: a later notify voided the earlier jobs",
         notify("j2", kPrevA),
         1,
         0.5,
         {{0, "00000000"}},
         0},
        {"below the share difficulty", notify("j1", kPrevA), 0, 2, {{0, "00000000"}}, 0},
        {"a share found twice is sent once",
         notify("j1", kPrevA),
         0,
         0.5,
         {{0, "00000000"}, {0, "00000000"}},
         1},
        {"one nonce written two ways is one share",
         notify("j1", kPrevA),
         0,
         0.5,
         {{0, "00000000"}, {0, "+0"}},
         1},
        {"unreadable nonce on a current job", notify("j1", kPrevA), 0, 2, {{0, "zz"}}, 1},
        {"unreadable nonce on a stale job", notify("j2", kPrevB), 0, 2, {{0, "zz"}}, 0},
        {"a worker that mined something else",
         notify("j1", kPrevA),
         0,
         0.5,
         {{1, "00000000"}, {9, "00000000"}},
         0},
    };
    for (const auto& c : cases) {
        EngineState state = two_sessions({0}, {100}, {1}, {100}, 2);
        state.sessions[0].conn = ready_conn(c.latest);
        state.sessions[0].conn->job_epoch = c.epoch;
        Job job = plain_job();
        job.difficulty = diff_of(job, "00000000") * c.difficulty_factor;
        SweepPlan plan;
        plan.jobs = {job};
        // Worker 1 had no job, and worker 9, used in the last row, is outside the list altogether.
        // Results from either have to be skipped without reading past the end.
        plan.worker_job = {0, std::nullopt};
        SweepResult result;
        result.found = c.found;
        Locked<Stats> stats;
        stats.lock()->net_height = 812;
        submit_found(state, plan, result, stats, t0);
        const Conn& conn = *state.sessions[0].conn;
        ASSERT_EQ(conn.pending.size(), c.submitted) << c.what;
        // Has to come before begin() is dereferenced, since the map is empty when nothing was
        // sent.
        if (c.submitted == 0) continue;
        const auto& [id, pending] = *conn.pending.begin();
        EXPECT_EQ(id, 101u) << "submit ids start at 101";
        // The pending share keeps the nonce as the worker wrote it, not in a tidied form.
        EXPECT_EQ(pending.nonce, c.found[0].second);
        EXPECT_EQ(pending.height, 812u);
        EXPECT_EQ(pending.sent, t0);
        EXPECT_FALSE(pending.is_block);
    }
}

TEST(SubmitFound, BlocksAndTheBestShare) {
    EngineState state = two_sessions({0}, {100}, {1}, {100}, 2);
    state.sessions[0].conn = ready_conn(notify("j1", kPrevA));
    Job job = plain_job();
    // A hash good enough that a block target of half its difficulty stays
    // above the smallest difficulty a target is made from (1e-9).
    std::string nonce;
    double d = 0;
    // Tries nonces in turn until one reaches 1e-7. The loop must run at least once to set nonce
    // and d, which it does because d starts at 0.
    for (std::uint32_t n = 0; d < 1e-7; ++n) {
        nonce = fmt::format("{:08x}", n);
        d = diff_of(job, nonce);
    }
    // With d the difficulty of the hash, d / 4 for the share passes, d / 2 for the network makes
    // it a block, and the earlier best of d / 8 is beaten.
    job.difficulty = d / 4;
    SweepPlan plan;
    plan.jobs = {job};
    plan.worker_job = {0, 0};
    SweepResult result;
    result.found = {{0, nonce}};
    Locked<Stats> stats;
    stats.lock()->net_difficulty = d / 2;  // a block target twice the hash
    stats.lock()->best_share_diff = d / 8;
    submit_found(state, plan, result, stats, t0);
    ASSERT_EQ(state.sessions[0].conn->pending.size(), 1u);
    EXPECT_TRUE(state.sessions[0].conn->pending.begin()->second.is_block);
    EXPECT_EQ(stats.lock()->best_share_diff, d);

    stats.lock()->net_difficulty = d * 2;
    // Without this the ledger would recognise the nonce and send nothing, and the check for a
    // plain share would have no second entry to look at.
    state.sessions[0].conn->ledger = {};  // the same share once more, as if never sent
    submit_found(state, plan, result, stats, t0);
    ASSERT_EQ(state.sessions[0].conn->pending.size(), 2u);
    // The network now asks for twice what the hash reaches. Ids count up from 101, so the second
    // submission is 102.
    EXPECT_FALSE(state.sessions[0].conn->pending.at(102).is_block);

    stats.lock()->best_share_diff = d * 10;
    submit_found(state, plan, result, stats, t0);
    EXPECT_EQ(stats.lock()->best_share_diff, d * 10) << "the best share only rises";
}

TEST(SubmitFound, DonationSharesGoToTheDonationConnectionAndNotTheBest) {
    EngineState state = two_sessions({0}, {100}, {1}, {100}, 2);
    state.sessions[0].conn = ready_conn(notify("j1", kPrevA));
    state.donation = ready_conn(notify("jd", kPrevA));
    Job job = plain_job();
    job.donation = true;
    job.difficulty = diff_of(job, "00000000") / 2;
    SweepPlan plan;
    plan.jobs = {job};
    plan.worker_job = {0, 0};
    plan.donation = true;
    SweepResult result;
    // Found by worker 1, whose own session has no connection. It is the job's donation flag that
    // chooses where the share goes, not the worker's session.
    result.found = {{1, "00000000"}};
    Locked<Stats> stats;
    submit_found(state, plan, result, stats, t0);
    EXPECT_EQ(state.donation->pending.size(), 1u);
    EXPECT_TRUE(state.sessions[0].conn->pending.empty());
    EXPECT_EQ(stats.lock()->best_share_diff, 0);

    // The donation connection may be lost between the sweep and the submission. The share is then
    // dropped and must not fall through to the user's pool, which never gave out that job.
    state.donation.reset();
    submit_found(state, plan, result, stats, t0);  // no connection: skipped
    EXPECT_TRUE(state.sessions[0].conn->pending.empty());
}

}  // namespace tandrel
