// The engine's decisions: plan, watchdogs, back-off, view and statistics,
// each checked at chosen instants without sockets or waiting.
#include "engine/engine.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "platform/process.h"
#include "support/env_guard.h"

namespace tandrel {

namespace {

using namespace std::chrono_literals;

// Ten hours past the clock's zero point, so that tests can step back from it, as with t0 - 20s,
// without passing zero, and so that a stamp taken at t0 differs from a default Instant.
const Instant t0 = Instant{} + 10h;

// A clock that stands still at t0.
Instant at_t0() {
    return t0;
}

// Counts the log lines that contain `part` anywhere, so a short `part` also matches longer lines
// that include it. It takes the lock itself: the tests close the block that holds their own lock
// before they call it.
std::size_t count_lines(Locked<Stats>& stats, std::string_view part) {
    auto s = stats.lock();
    return static_cast<std::size_t>(std::count_if(
        s->log_ring.begin(), s->log_ring.end(),
        [&](const std::string& line) { return line.find(part) != std::string::npos; }));
}

// Streamed after an assertion, where it is evaluated only if the assertion fails; the failure
// message then shows what was logged in place of the expected line.
std::string all_lines(Locked<Stats>& stats) {
    std::string out;
    for (const auto& line : stats.lock()->log_ring) out += line + "\n";
    return out;
}

// `assign` maps a worker's index to the pools it mines with their weights; a worker without an
// entry mines the target's own pool at weight 100. The address and worker set here give the login
// "bcrt1qexample.rig". The donation stays at its default, so a test that needs one sets it on the
// result.
Target target_of(std::string url, std::string name,
                 std::map<std::size_t, std::vector<AssignItem>> assign = {}) {
    Target t;
    t.url = std::move(url);
    t.name = std::move(name);
    t.address = "bcrt1qexample";
    t.worker = "rig";
    t.network = "regtest";
    t.assign = std::move(assign);
    return t;
}

// Test connectors: function pointers, so they count through globals.
int connect_calls = 0;
// The connectors below overwrite these two at each call, so they tell of the latest attempt. Like
// connect_calls they outlive a test, which is why a test that counts sets connect_calls to 0
// first.
std::string last_connect_url;
std::string last_connect_login;

// An attempt that is over before its first turn looks at it.
PendingConnect settled(std::optional<Conn> conn) {
    // The value is in the channel before the receiver is handed out, so the step that starts the
    // attempt can also take in its result. That lets one session_step call cover both the attempt
    // and its outcome.
    auto [tx, rx] = platform::make_channel<std::optional<Conn>>();
    tx.send(std::move(conn));
    // A structured binding is not moved by a plain return, hence the explicit move.
    return std::move(rx);
}

// Ends each attempt at once without a connection. The donation flag and the instant play no part
// in a refusal, so they are left unnamed.
PendingConnect refuse(std::string_view url, std::string_view login, bool, Instant) {
    ++connect_calls;
    last_connect_url = url;
    last_connect_login = login;
    return settled(std::nullopt);
}

// A connection record without a socket: enough for the bookkeeping; its
// first pump finds it dead.
PendingConnect accept_offline(std::string_view url, std::string_view login, bool donate,
                              Instant now) {
    ++connect_calls;
    last_connect_url = url;
    last_connect_login = login;
    Conn conn;
    conn.login = login;
    conn.donate = donate;
    // Both watchdog stamps start fresh, so a session that loses this connection soon after loses
    // it for the dead link and not for silence or a lack of jobs.
    conn.last_data = now;
    conn.last_job = now;
    return settled(std::move(conn));
}

// Attempts that stay under way until the test settles them through
// `unsettled`, the sending end of the latest one.
platform::Sender<std::optional<Conn>> unsettled;
PendingConnect hold(std::string_view url, std::string_view login, bool, Instant) {
    ++connect_calls;
    last_connect_url = url;
    last_connect_login = login;
    auto [tx, rx] = platform::make_channel<std::optional<Conn>>();
    // This replaces the sending end of the attempt before it. A test that keeps two attempts open
    // moves the first one out of `unsettled` before it starts the second.
    unsettled = std::move(tx);
    return std::move(rx);
}

// For tests that put a connection into a session or the donation by hand. That bypasses
// session_step, so nothing is logged and connected_at is not set; a test that depends on
// connected_at sets it too.
Conn live_conn(Instant now) {
    Conn conn;
    conn.last_data = now;
    conn.last_job = now;
    return conn;
}

// With threads the state has one CPU worker, with 0 it has none. Tests add GPU workers by resizing
// `daemons` afterwards; those come first, so the CPU worker's index equals the number of daemons:
// with one daemon the GPU is worker 0 and the CPU worker 1.
EngineState state_with_cpu(std::size_t threads = 2) {
    WorkerSetup setup;
    setup.cpu_threads = threads;
    return new_engine_state(std::move(setup), 0, t0);
}

// The state of `target`'s plan at t0, its sessions not connected yet.
EngineState planned(const Target& target, Locked<Stats>& stats) {
    EngineState state = state_with_cpu();
    rebuild_plan(state, target, stats, t0);
    return state;
}

// A sweep's plan as the statistics read it: which session each worker mined
// and whether it was the donation's.
SweepPlan plan_of(std::vector<std::optional<std::size_t>> worker_session, bool donation) {
    SweepPlan plan;
    // The index in this list is the worker's, the value the session's. An empty entry stands for a
    // worker that mined for no session, such as a grinder that is down.
    plan.worker_session = std::move(worker_session);
    plan.donation = donation;
    return plan;
}

// Fails for each device. The reason ends up word for word in the notes and log lines that the
// tests compare, so changing it here means changing it there.
SpawnResult never_start(std::uint32_t, const std::string&, std::stop_token) {
    return SpawnResult::failed("hashkiln not found");
}

// Succeeds for device 0 alone. The record it returns has a name but no child process, so there is
// nothing to kill or reap after a test that uses it.
SpawnResult start_first_only(std::uint32_t device, const std::string& name, std::stop_token) {
    if (device == 0) {
        Daemon d;
        d.name = name;
        return SpawnResult::done(std::move(d));
    }
    return SpawnResult::failed("no device");
}

}  // namespace

// --- start ------------------------------------------------------------------

TEST(StartWorkers, CpuTakesOverEveryLogicalProcessorWhenNoGrinderStarts) {
    struct Case {
        std::uint32_t gpus;
        std::size_t cpu_threads;
        unsigned logical;
        // A request for CPU threads stands as it is. With a request of 0 and no grinder up, the
        // count is the number of logical processors, or 4 when that number is 0.
        std::size_t want_threads;
    };
    const Case cases[] = {
        {1, 0, 8, 8},  // the one assumed GPU fails: every logical processor
        {2, 0, 0, 4},  // the system cannot tell: 4
        {1, 3, 8, 3},  // CPU threads asked for stay as asked
        {0, 6, 8, 6},  // no GPU worker at all
    };
    for (const auto& c : cases) {
        // at_t0 stands in for the clock, so the instants in the result do not depend on how long
        // the test runs.
        const WorkerSetup setup =
            start_workers(c.gpus, c.cpu_threads, c.logical, {}, &never_start, at_t0);
        SCOPED_TRACE(c.gpus);
        EXPECT_TRUE(setup.daemons.empty());
        EXPECT_EQ(setup.cpu_threads, c.want_threads);
        const std::string cpu = "CPU (" + std::to_string(c.want_threads) + " threads)";
        EXPECT_EQ(setup.names, std::vector<std::string>{cpu});
        // Grinders that failed leave no placeholder when the CPU takes over: one name and one
        // offline flag remain, both the CPU worker's, however many GPUs were tried.
        EXPECT_EQ(setup.offline, std::vector<bool>{false});
        // The order is part of the check: first the line that says what is ready, then one line
        // per failed GPU. For two GPUs that makes three notes, for none just the first.
        Notes want = {log_note("1 worker(s) ready: " + cpu)};
        for (std::uint32_t i = 0; i < c.gpus; ++i) {
            want.push_back(log_note("  GPU " + std::to_string(i) +
                                    " grinder did not start: hashkiln not found → mining on CPU"));
        }
        EXPECT_EQ(setup.notes, want);
    }
}

TEST(StartWorkers, SomeGrindersUpKeepsPlaceholdersAndRetries) {
    // The grinder's list names one GPU; the second worker gets a made-up name.
    const WorkerSetup setup = start_workers(2, 0, 8, {"RTX A"}, &start_first_only, at_t0);
    // The failed grinder keeps its record, so the device still has its place in the worker order
    // and can be retried there.
    ASSERT_EQ(setup.daemons.size(), 2u);
    // One grinder that came up is enough to keep the CPU out. In the test above, with the same
    // request of 0 threads, the CPU stepped in because none did.
    EXPECT_EQ(setup.cpu_threads, 0u);
    EXPECT_FALSE(setup.daemons[0].down);
    const Daemon& missing = setup.daemons[1];
    EXPECT_TRUE(missing.down);
    // The failed start counts as the first crash, which gives the 10 s delay. A failed retry makes
    // it the second and doubles the delay to 20 s, as the LookAfter test below shows.
    EXPECT_EQ(missing.crashes, 1u);
    EXPECT_EQ(missing.respawn_delay, 10u);
    EXPECT_EQ(missing.device, 1u);
    EXPECT_EQ(missing.down_since, t0);
    EXPECT_EQ(setup.offline, (std::vector<bool>{false, true}));
    EXPECT_EQ(setup.daemons[0].name, "RTX A");
    EXPECT_EQ(setup.names, (std::vector<std::string>{"RTX A", "GPU 1"}));
    EXPECT_EQ(
        setup.notes,
        (Notes{log_note("1 of 2 worker(s) ready: RTX A · NOT STARTED: GPU 1 (GPU 1)"),
               log_note("✗ GPU 1 (GPU 1) did not start: no device — retrying in 10s"),
               alert_note("GPU not started", "1 of 2 GPUs up — GPU 1 did not start, retrying")}));
}

TEST(StartWorkers, FreshStateDoesNotDelayTheFirstDonationConnect) {
    WorkerSetup setup = start_workers(1, 0, 4, {}, &never_start, at_t0);
    // The 50 is the sweep length in milliseconds, which is read back from sweep_ms below.
    const EngineState state = new_engine_state(std::move(setup), 50, t0);
    // The one GPU that failed is gone and the CPU has taken its place, so there is a single
    // worker, and with it a single map of split credits.
    EXPECT_EQ(state.worker_count(), 1u);
    EXPECT_EQ(state.cpu_rate, 0.05);
    EXPECT_EQ(state.sweep_ms, 50u);
    EXPECT_EQ(state.split_credits.size(), 1u);
    // The last attempt is dated at least 20 s back. Donation attempts are kept 20 s apart, so a
    // stamp of t0 would hold back the first one although none was made.
    EXPECT_LE(state.donation_attempt, t0 - 20s);
    // No plan exists yet. rebuild_plan fills this in, and from then on it is compared with
    // plan_signature of the current target to find out whether the plan has to be built again.
    EXPECT_TRUE(state.signature.empty());
}

TEST(StartWorkers, AFailedStartIsRetriedItsDelayAfterItsOwnFailure) {
    // The engine began at t0 and the failing start took 12 s: the clock reads
    // t0 + 12 s once it is over.
    const Clock after_the_start = [] { return t0 + 12s; };
    // start_workers takes a clock and not an instant, because a start can take long and the delay
    // has to count from when it failed.
    const WorkerSetup setup = start_workers(2, 0, 8, {}, &start_first_only, after_the_start);
    ASSERT_EQ(setup.daemons.size(), 2u);
    const Daemon& missing = setup.daemons[1];
    // Due time is down_since plus respawn_delay: 12 s + 10 s = t0 + 22 s, and the bound itself
    // counts as due. With a stamp of t0 the retry would have been due at t0 + 10 s, before the
    // failure was even known.
    EXPECT_EQ(missing.down_since, t0 + 12s);
    EXPECT_FALSE(respawn_due(missing, t0 + 12s)) << "\"retrying in 10s\" is not at once";
    EXPECT_FALSE(respawn_due(missing, t0 + 21s));
    EXPECT_TRUE(respawn_due(missing, t0 + 22s));
}

// The respawn attempt runs on a thread of its own: turn until its result is
// taken in (or give up after a generous while).
void look_after_until_settled(EngineState& state, Locked<Stats>& stats, Instant now,
                              Spawner spawn) {
    // This first call starts the attempt if it is due; the calls in the loop only wait for its
    // result.
    look_after_grinders(state, stats, now, spawn);
    // At most 1000 rounds of 5 ms, about 5 s of real time, then it returns with respawn_rx still
    // set and the caller's check reports it. `now` stands still meanwhile, so a failed attempt,
    // whose next delay counts from `now`, is not followed by a second one. The state needs at
    // least two daemons, as it watches the one at index 1.
    for (int i = 0; i < 1000 && state.daemons[1].respawn_rx; ++i) {
        std::this_thread::sleep_for(5ms);
        look_after_grinders(state, stats, now, spawn);
    }
}

TEST(LookAfter, RespawnsADownGrinderWhenItsDelayIsOver) {
    struct Case {
        const char* what;
        Spawner spawn;
        std::uint32_t crashes, silences;
        // True when the grinder is expected to remain down: the test compares this with `down` and
        // with the offline flag, and uses it to pick a device that does not start.
        bool up;
        std::uint32_t want_crashes;
        std::string want_line;
    };
    const Case cases[] = {
        {"first comeback raises an alert", &start_first_only, 1, 0, false, 1,
         "🔔 GPU back online — GPU 1 is hashing again"},
        {"after several crashes only a log line", &start_first_only, 2, 0, false, 2,
         "✓ GPU 1 back online"},
        {"a failed attempt counts as a crash", &never_start, 1, 0, true, 2,
         "✗ GPU 1 still not starting: hashkiln not found — next try in 20s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without a CPU worker the two daemons are all the workers, which is why worker_offline
        // has exactly two entries below.
        EngineState state = state_with_cpu(0);
        state.daemons.resize(2);
        state.daemons[0].name = "GPU 0";
        Daemon& d = state.daemons[1];
        d.name = "GPU 1";
        // start_first_only starts device 0 only: the comeback cases ask for it.
        d.device = c.up ? 1 : 0;
        d.down = true;
        d.crashes = c.crashes;
        d.silences = c.silences;
        d.down_since = t0;
        d.respawn_delay = 10;
        Locked<Stats> stats;

        // One second short of the 10 s delay, so no attempt may begin; at t0 + 10 s, the next
        // call, it may.
        look_after_grinders(state, stats, t0 + 9s, c.spawn);
        EXPECT_FALSE(state.daemons[1].respawn_rx) << "the delay is not over";
        look_after_until_settled(state, stats, t0 + 10s, c.spawn);
        const Daemon& after = state.daemons[1];
        EXPECT_FALSE(after.respawn_rx);
        EXPECT_EQ(after.down, c.up);
        EXPECT_EQ(after.crashes, c.want_crashes);
        EXPECT_EQ(count_lines(stats, c.want_line), 1u) << all_lines(stats);
        // The result of the attempt also reaches the statistics: the flag for worker 1 is cleared
        // when it came back and stays set when it did not.
        EXPECT_EQ(stats.lock()->worker_offline, (std::vector<bool>{false, c.up}));
        if (c.up) {
            // A failed attempt restarts the wait from its own instant with the doubled delay, so
            // the next one is due at t0 + 30 s.
            EXPECT_EQ(after.down_since, t0 + 10s);
            EXPECT_EQ(after.respawn_delay, 20u);
        }
    }
}

TEST(LookAfter, AHungGrinderWaitsForItsProcessToExit) {
    EngineState state = state_with_cpu(0);
    state.daemons.resize(1);
    // The reference stays valid through the test because `daemons` is not resized after this.
    Daemon& d = state.daemons[0];
    d.name = "GPU 0";
    d.down = true;
    d.hung = true;
    d.down_since = t0;
    Locked<Stats> stats;
    // The respawn delay has long passed by now. It is the hung flag that keeps the grinder from
    // being started again, and without a child process nothing can tell that the old one has
    // ended.
    look_after_grinders(state, stats, t0 + 100s, &start_first_only);
    EXPECT_TRUE(d.hung) << "no process to ask";
    EXPECT_FALSE(d.respawn_rx) << "a hung grinder is not restarted";

    const pid_t pid = ::fork();
    // _exit ends the copy of the test program at once. A normal exit would run its exit handlers
    // and flush output buffers that belong to the parent.
    if (pid == 0) ::_exit(0);
    ASSERT_GT(pid, 0);
    d.child = ChildHandle{pid};
    // The child ends in its own time, so the exit is polled for. Once it is seen the flag is
    // cleared and the loop stops; the retry delay starts at that same instant, so no respawn is
    // attempted here.
    for (int i = 0; i < 1000 && d.hung; ++i) {
        look_after_grinders(state, stats, t0 + 100s, &start_first_only);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(d.hung);
    // The wait counts from when the exit was noticed. Had down_since stayed at t0, a 10 s delay
    // would already be over and the line that promises a retry in 10 s would be wrong.
    EXPECT_EQ(d.down_since, t0 + 100s);
    EXPECT_EQ(d.respawn_delay, 10u);
    EXPECT_EQ(
        count_lines(stats, "✓ GPU 0 grinder finally exited (driver let go) — retrying it in 10s"),
        1u);
}

// --- plan -------------------------------------------------------------------

TEST(PlanGroups, OneGroupPerPoolInUse) {
    struct Case {
        const char* what;
        std::map<std::size_t, std::vector<AssignItem>> assign;
        std::size_t workers;
        // The two lists of a group run in parallel: {0, 1} with {100, 70} means worker 0 at weight
        // 100 and worker 1 at weight 70.
        std::vector<PoolGroup> want;
    };
    const Case cases[] = {
        {"nobody split", {}, 2, {{"a:1", "A", {0, 1}, {100, 100}}}},
        {"worker 1 all on B",
         {{1, {{"b:2", "B", 100}}}},
         2,
         {{"a:1", "A", {0}, {100}}, {"b:2", "B", {1}, {100}}}},
        {"everyone on B: no session for the selected pool",
         {{0, {{"b:2", "B", 100}}}, {1, {{"b:2", "B", 100}}}},
         2,
         {{"b:2", "B", {0, 1}, {100, 100}}}},
        {"worker 1 split 70/30",
         {{1, {{"a:1", "A", 70}, {"b:2", "B", 30}}}},
         2,
         {{"a:1", "A", {0, 1}, {100, 70}}, {"b:2", "B", {1}, {30}}}},
        {"an entry for a worker that does not exist is unused",
         {{5, {{"b:2", "B", 100}}}},
         1,
         {{"a:1", "A", {0}, {100}}}},
        {"a group is named by its first item",
         {{0, {{"b:2", "Bee", 100}}}, {1, {{"b:2", "Other", 100}}}},
         2,
         {{"b:2", "Bee", {0, 1}, {100, 100}}}},
    };
    for (const auto& c : cases) {
        // For the 70/30 case: worker 0 has no entry and joins A at 100; worker 1's first item has
        // A's address and joins the same group at 70; its second opens a group for B at 30. Groups
        // are told apart by address, so differing names on one address do not split them.
        EXPECT_EQ(plan_groups(target_of("a:1", "A", c.assign), c.workers), c.want) << c.what;
    }
}

TEST(PlanGroups, GroupLineShowsWeightsBelowAHundred) {
    const Session a = make_session("a:1", "A", {0, 1}, {100, 70}, t0);
    EXPECT_EQ(group_line(a), "group A → workers 0, 1 (70%)");
    // Weights are rounded to whole per cent, so 33.4 appears as 33%. A weight that misses 100 by a
    // rounding error, as sums of fractions can, counts as full and is not shown as "(100%)".
    const Session b = make_session("b:2", "B", {1, 2}, {33.4, 99.9999999999}, t0);
    EXPECT_EQ(group_line(b), "group B → workers 1 (33%), 2");
}

TEST(PlanSignature, ChangesWithEverythingTheConnectionsOnlyWithoutTheNames) {
    const Target base = target_of("a:1", "A", {{1, {{"b:2", "B", 100}}}});
    const std::string sig = plan_signature(base);
    Target renamed = base;
    renamed.name = "A renamed";
    Target split_renamed = base;
    split_renamed.assign[1][0].name = "B renamed";
    // A change of name must be noticed, so that the new name gets shown, but it must not cost a
    // connection. Hence the two signatures: the first says that there is something to update, the
    // second whether the links themselves are affected.
    for (const Target& t : {renamed, split_renamed}) {
        EXPECT_NE(plan_signature(t), sig) << t.name;
        EXPECT_EQ(connection_signature(t), connection_signature(base)) << t.name;
    }

    std::vector<std::pair<const char*, Target>> changed;
    // Applies one edit to a fresh copy of `base`, so each recorded target differs from it in a
    // single respect and a failure names the field that was left out of a signature.
    auto with = [&](const char* what, auto edit) {
        Target t = base;
        edit(t);
        changed.emplace_back(what, t);
    };
    with("url", [](Target& t) { t.url = "a:2"; });
    with("address", [](Target& t) { t.address = "bcrt1qother"; });
    with("worker", [](Target& t) { t.worker = "rig2"; });
    with("network", [](Target& t) { t.network = "testnet4"; });
    with("donation", [](Target& t) { t.donate_pct = 2.5; });
    with("weight", [](Target& t) { t.assign[1][0].weight = 50; });
    // The same item moves from worker 1 to worker 0: the pools in use stay, yet another worker
    // mines B, so the signatures have to cover the worker's index too.
    with("worker of a split", [](Target& t) { t.assign = {{0, {{"b:2", "B", 100}}}}; });
    with("no split", [](Target& t) { t.assign.clear(); });
    for (const auto& [what, t] : changed) {
        EXPECT_NE(plan_signature(t), sig) << what;
        EXPECT_NE(connection_signature(t), connection_signature(base)) << what;
    }
}

TEST(PlanView, ClampsTheViewedGroup) {
    struct Case {
        std::size_t view, n, want;
    };
    for (const Case c : {Case{3, 2, 1}, Case{3, 0, 0}, Case{0, 0, 0}, Case{1, 5, 1}}) {
        // Groups are numbered from 0, so the last of 2 is 1. With no groups the answer is 0; n - 1
        // would wrap round to a huge unsigned value there.
        EXPECT_EQ(clamp_view(c.view, c.n), c.want) << c.view << " of " << c.n;
    }
}

TEST(PlanView, ModesDropAdjacentRepeats) {
    std::vector<Session> sessions;
    for (auto [url, name] :
         {std::pair{"x:23113", "a"}, {"y:5574", "b"}, {"z:3333", "c"}, {"w:23113", "d"}}) {
        sessions.push_back(make_session(url, name, {0}, {100}, t0));
    }
    // In order the four sessions are Pellix, Custom, Custom, Pellix. The second Custom repeats its
    // neighbour and is dropped; the last Pellix stays, because its equal is not next to it.
    EXPECT_EQ(session_modes(sessions),
              (std::vector<PoolMode>{PoolMode::Pellix, PoolMode::Custom, PoolMode::Pellix}));
}

TEST(RebuildPlan, PublishesGroupsAndDropsTheDonation) {
    EngineState state = state_with_cpu();
    state.daemons.resize(1);  // worker 0 a GPU, worker 1 the CPU
    state.daemons[0].name = "GPU 0";
    // Left-over credits, one map per worker. They belong to the old plan's split, so the new plan
    // has to start with empty maps.
    state.split_credits.assign(2, {{0, 0.5}});
    state.donation = live_conn(t0);
    Locked<Stats> stats;
    // Stale values from an earlier plan: a view past the end of the two groups to come, and an
    // algorithm warning that belongs to a pool no longer used.
    stats.lock()->view_group = 3;
    stats.lock()->wrong_algo = true;

    Target t = target_of("a:1", "A", {{1, {{"a:1", "A", 70}, {"b:23113", "B", 30}}}});
    t.donate_pct = 2;
    rebuild_plan(state, t, stats, t0);

    ASSERT_EQ(state.sessions.size(), 2u);
    EXPECT_EQ(state.sessions[0].workers, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(state.sessions[1].mode, PoolMode::Pellix);
    // A new session may connect at once; back-off starts with its first failure.
    EXPECT_EQ(state.sessions[1].retry_at, t0);
    EXPECT_EQ(state.split_credits, (std::vector<std::map<std::size_t, double>>(2)));
    EXPECT_FALSE(state.donation);
    // Together with the old donation connection its 20 s spacing is dropped, so the donation can
    // reconnect under the new plan without waiting.
    EXPECT_LE(state.donation_attempt, t0 - 20s);
    EXPECT_EQ(state.signature, plan_signature(t));
    {
        auto s = stats.lock();
        // The 3 set above is brought to the last of the two groups. Here the clamped value is
        // written back, unlike in publish_view, which leaves view_group alone.
        EXPECT_EQ(s->view_group, 1u);
        // More than one session turns the overview on; the single-pool plan further down turns it
        // off again.
        EXPECT_TRUE(s->overview);
        EXPECT_FALSE(s->wrong_algo);
        EXPECT_EQ(s->pool_modes, (std::vector<PoolMode>{PoolMode::Custom, PoolMode::Pellix}));
        ASSERT_EQ(s->groups.size(), 2u);
        EXPECT_EQ(s->groups[1].pool, "b:23113");
        EXPECT_EQ(s->groups[1].weights, std::vector<double>{30});
        EXPECT_FALSE(s->groups[1].connected);
    }
    EXPECT_EQ(count_lines(stats, "switching stratum"), 0u) << "not on the first plan";
    EXPECT_EQ(count_lines(stats, "group A → workers 0, 1 (70%)"), 1u);
    EXPECT_EQ(count_lines(stats, "group B → workers 1 (30%)"), 1u);
    EXPECT_EQ(count_lines(stats, "hashrate donation 2.0% → Tandrel"), 1u);

    Target single = target_of("c:1", "C");
    rebuild_plan(state, single, stats, t0 + 1s);
    // The second plan has another address than the first, so it counts as a switch. The first had
    // nothing to switch from and logged no such line.
    EXPECT_EQ(count_lines(stats, "switching stratum → c:1"), 1u);
    EXPECT_EQ(stats.lock()->view_group, 0u);
    EXPECT_FALSE(stats.lock()->overview);
    EXPECT_EQ(count_lines(stats, "group C"), 0u) << "one session: no group lines";

    rebuild_plan(state, t, stats, t0 + 2s);
    // The line names the selected pool and adds how many workers have an assignment of their own;
    // here that is worker 1 alone.
    EXPECT_EQ(count_lines(stats, "switching stratum → a:1 + 1 assigned worker(s)"), 1u);
}

// Two entries on one address (the gateway's ORVANTS and PELLIX-PRIME
// entries): a switch between them keeps the connection, and the view, the
// rows and the pool-data modes follow the entry now selected.
TEST(RebuildPlan, AnotherEntryOnTheSameAddressKeepsTheConnectionAndTakesItsMode) {
    EngineState state = state_with_cpu();
    Locked<Stats> stats;
    // A turn reduced to the two steps that matter here. Renaming changes the plan signature, so
    // rebuild_plan does run for each switch, and it is rebuild_plan itself that has to recognise
    // the unchanged connections and keep them.
    const auto turn = [&](const Target& t) {
        if (plan_signature(t) != state.signature) rebuild_plan(state, t, stats, t0);
        publish_view(state, stats);
    };
    Target orvants = target_of("127.0.0.1:23334", "ORVANTS · my gateway");
    orvants.donate_pct = 2;
    Target prime = orvants;
    prime.name = "PELLIX-PRIME · my gateway";
    turn(orvants);
    state.sessions[0].conn = live_conn(t0);
    // The 5 accepted shares mark this very connection: a new one in its place would not carry
    // them. The split credit of 0.5 below does the same job for the credits.
    state.sessions[0].conn->accepted = 5;
    state.donation = live_conn(t0);
    state.split_credits[0] = {{0, 0.5}};

    // Address and port are the same for both entries, so the mode has to come from the name. Going
    // there and back checks that neither mode sticks.
    for (const auto& [t, mode] :
         {std::pair{prime, PoolMode::Pellix}, {orvants, PoolMode::Orvants}}) {
        turn(t);
        ASSERT_EQ(state.sessions.size(), 1u);
        ASSERT_TRUE(state.sessions[0].conn) << t.name;
        EXPECT_EQ(state.sessions[0].conn->accepted, 5u) << "the same connection";
        EXPECT_TRUE(state.donation) << t.name;
        EXPECT_EQ(state.split_credits[0].at(0), 0.5) << t.name;
        EXPECT_EQ(state.sessions[0].mode, mode) << t.name;
        // The lock lasts to the end of this round and is released before the next call of `turn`,
        // which takes it again.
        auto s = stats.lock();
        EXPECT_EQ(s->mode, mode) << t.name;
        EXPECT_EQ(s->pool_name, t.name);
        EXPECT_EQ(s->pool_modes, std::vector<PoolMode>{mode}) << t.name;
        ASSERT_EQ(s->groups.size(), 1u);
        EXPECT_EQ(s->groups[0].name, t.name);
        EXPECT_EQ(s->groups[0].mode, mode) << t.name;
    }
    EXPECT_EQ(count_lines(stats, "switching stratum"), 0u) << "the same connection";
    // The first plan announced the donation. The two switches kept its connection and percentage,
    // so they have nothing new to tell.
    EXPECT_EQ(count_lines(stats, "hashrate donation"), 1u) << "the same donation";
}

TEST(RebuildPlan, ARenamedSplitPoolRelabelsItsSession) {
    EngineState state = state_with_cpu();
    state.daemons.resize(1);  // worker 0 a GPU, worker 1 the CPU
    Locked<Stats> stats;
    rebuild_plan(state, target_of("a:1", "A", {{1, {{"b:2", "B", 100}}}}), stats, t0);
    // Put in without a label, so the label found below can only have come from the second plan.
    state.sessions[1].conn = live_conn(t0);
    const Target rotaven = target_of("a:1", "A", {{1, {{"b:2", "ROTAVEN b", 100}}}});
    rebuild_plan(state, rotaven, stats, t0 + 1s);
    ASSERT_EQ(state.sessions.size(), 2u);
    ASSERT_TRUE(state.sessions[1].conn);
    EXPECT_EQ(state.sessions[1].conn->label, "ROTAVEN b");
    // The address is still b:2, so the new mode follows from the new name. The other session keeps
    // its name and mode.
    EXPECT_EQ(state.sessions[1].mode, PoolMode::Rotaven);
    auto s = stats.lock();
    EXPECT_EQ(s->pool_modes, (std::vector<PoolMode>{PoolMode::Custom, PoolMode::Rotaven}));
    EXPECT_EQ(s->groups[1].name, "ROTAVEN b");
    EXPECT_EQ(s->groups[1].mode, PoolMode::Rotaven);
    EXPECT_EQ(s->groups[0].name, "A");
}

// --- sessions ---------------------------------------------------------------

TEST(Backoff, DoublesFromThreeUpToFortyEight) {
    // The delay is 3 s doubled per earlier failure and held at 48 s: 3 · 2^4 = 48 is the last step
    // that still grows. The case of 1000 makes sure that a long outage does not overflow the
    // doubling. The argument counts the failures before the current one, so the first failure
    // waits 3 s.
    const std::pair<std::uint32_t, std::uint64_t> cases[] = {{0, 3},  {1, 6},  {2, 12},   {3, 24},
                                                             {4, 48}, {5, 48}, {1000, 48}};
    for (auto [fails, secs] : cases) EXPECT_EQ(backoff_secs(fails), secs) << fails;
}

TEST(JobTimeout, SixJobIntervalsWithinNinetyToSixHundred) {
    // Six times the interval, held between 90 and 600 s: 30 gives 180; 5 gives 30, raised to 90;
    // 300 gives 1800, cut to 600. An interval of 0 ends at the lower bound as well.
    const std::pair<double, double> cases[] = {{30, 180}, {5, 90}, {300, 600}, {60, 360}, {0, 90}};
    for (auto [interval, secs] : cases) EXPECT_EQ(job_timeout_secs(interval), secs) << interval;
}

TEST(WatchSession, DeadSilentOrWithoutNewJobs) {
    struct Case {
        const char* what;
        bool alive;
        // Ages in relation to `now`: since the connect, since the last bytes and since the last
        // job.
        std::chrono::seconds lived, no_data, no_job;
        double job_interval;
        std::optional<std::string> reason;
        // Whether the loss counts as a failure, which makes the session back off before it
        // connects again.
        bool failed;
    };
    const Case cases[] = {
        {"dead 5 s after connecting", false, 5s, 0s, 0s, 30, "disconnected — reconnecting…", true},
        {"dead after 10 s", false, 10s, 0s, 0s, 30, "disconnected — reconnecting…", false},
        {"dead wins over silence", false, 200s, 100s, 700s, 30, "disconnected — reconnecting…",
         false},
        {"91 s without bytes", true, 200s, 91s, 91s, 30, "no data for 90s — reconnecting…", false},
        {"90 s without bytes is still fine", true, 200s, 90s, 90s, 30, std::nullopt, false},
        {"no job for longer than 6 intervals", true, 500s, 1s, 181s, 30,
         "no new job in 180s — resubscribing…", false},
        {"exactly 6 intervals", true, 500s, 1s, 180s, 30, std::nullopt, false},
        {"short intervals: 90 s floor", true, 500s, 1s, 91s, 5,
         "no new job in 90s — resubscribing…", false},
        {"long intervals: 600 s ceiling", true, 900s, 1s, 599s, 300, std::nullopt, false},
        {"long intervals past the ceiling", true, 900s, 1s, 601s, 300,
         "no new job in 600s — resubscribing…", false},
        {"fraction of the time-out dropped", true, 900s, 1s, 121s, 20.1,
         "no new job in 120s — resubscribing…", false},
    };
    // Far enough after t0 that the longest age in the table, 900 s, still lies after it.
    const Instant now = t0 + 1000s;
    for (const auto& c : cases) {
        Session s = make_session("a:1", "A", {0}, {100}, t0);
        s.job_interval = c.job_interval;
        s.connected_at = now - c.lived;
        s.conn = live_conn(now);
        s.conn->last_data = now - c.no_data;
        s.conn->last_job = now - c.no_job;
        // The bounds are strict: 90 s without bytes or exactly 180 s without a job is still
        // accepted. For the interval of 20.1 the limit is 120.6 s, so 121 s is too long, and the
        // message shows the limit cut to 120.
        const auto got = watch_session(s, c.alive, now);
        // Fatal on a mismatch, because the lines below read both values and one of them would be
        // empty.
        ASSERT_EQ(got.has_value(), c.reason.has_value()) << c.what;
        if (!got) continue;
        EXPECT_EQ(got->reason, *c.reason) << c.what;
        EXPECT_EQ(got->failed, c.failed) << c.what;
    }
}

TEST(WatchSession, APoolThatStopsReadingIsAFailureWithItsUnsentSharesTold) {
    const Instant now = t0 + 1000s;
    Session s = make_session("a:1", "A", {0}, {100}, t0);
    s.connected_at = t0;
    s.conn = live_conn(now);
    // One millisecond past the limit as seen from `now`. Seen from now - 1ms the age equals the
    // limit exactly, which is still allowed.
    const Instant queued = now - kOutboxStuckLimit - 1ms;
    ASSERT_TRUE(queue_line(s.conn->out, "{\"id\":101}\n", true, queued));
    ASSERT_TRUE(queue_line(s.conn->out, "{\"id\":102}\n", true, queued));
    // With two lines already waiting, a line as long as the whole outbox does not fit and is
    // refused. It was a share too, so the count of lost shares below is 3: two that waited and
    // this one.
    ASSERT_FALSE(queue_line(s.conn->out, std::string(kMaxOutboxBytes, 'x'), true, queued));
    EXPECT_FALSE(watch_session(s, true, now - 1ms)) << "waiting up to the limit is fine";
    const auto got = watch_session(s, true, now);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->reason, "the pool stopped reading — 3 unsent share(s) lost");
    EXPECT_TRUE(got->failed) << "backs off";
    // The session backs off because of `failed` alone; the connection had lasted 1000 s, so this
    // is not an early drop.
    EXPECT_FALSE(got->early);
    EXPECT_EQ(watch_session(s, false, now)->reason, "disconnected — reconnecting…")
        << "a dead connection is told as such";
}

TEST(ExpectedShare, DifficultyOverRate) {
    // One share takes 2^32 hashes per unit of difficulty on average, and the rate is in GH/s:
    // 4294967296 / 1e9 = 4.294967296 s. At difficulty 1024 and 2 GH/s that is 1024 / 2 = 512 times
    // as long.
    EXPECT_DOUBLE_EQ(expected_share_secs(1, 1), 4.294967296);
    EXPECT_DOUBLE_EQ(expected_share_secs(1024, 2), 2199.023255552);
    // The floor of 1e-6 GH/s is 1e3 hashes a second, so a rate of 0 gives a very long but finite
    // time instead of a division by zero.
    EXPECT_DOUBLE_EQ(expected_share_secs(1, 0), 4294967296.0 / 1e3) << "rate floored at 1e-6";
}

TEST(CheckWork, NoWorkAlertAfterFortyFiveSecondsOncePerConnection) {
    Locked<Stats> stats;
    Session s = make_session("a:1", "A", {0}, {100}, t0);
    s.conn = live_conn(t0);
    // The limit itself does not raise the alert; the first check after it does. work_warned then
    // holds back the alert at 100 s, so one connection without work leads to one message.
    check_work(s, stats, t0 + 45s);
    EXPECT_FALSE(s.work_warned);
    check_work(s, stats, t0 + 46s);
    EXPECT_TRUE(s.work_warned);
    check_work(s, stats, t0 + 100s);
    EXPECT_EQ(count_lines(stats,
                          "no work from pool — a:1 sent no work in 45s — check "
                          "pool/algorithm"),
              1u);
    EXPECT_EQ(stats.lock()->alerts_sent, 1u);
}

TEST(CheckWork, NoShareAlertCountsOnlyGrindingTime) {
    struct Case {
        const char* what;
        double rate;
        bool paused;
        std::optional<bool> active;
        std::uint64_t accepted;
        // Seconds that should have been added to grind_secs by a single check made 61 s after the
        // start.
        double want_grind;
        bool alert;
    };
    const Case cases[] = {
        {"61 s of grinding without a share", 1.0, false, std::nullopt, 0, 61, true},
        {"a share came in", 1.0, false, std::nullopt, 1, 61, false},
        {"paused: the time does not count", 1.0, true, std::nullopt, 0, 0, false},
        {"BLAKE2b inactive", 1.0, false, false, 0, 0, false},
        {"BLAKE2b active", 1.0, false, true, 0, 61, true},
        {"no rate: nothing grinds", 0.0, false, std::nullopt, 0, 0, false},
    };
    for (const auto& c : cases) {
        Locked<Stats> stats;
        {
            auto st = stats.lock();
            st->worker_ghs = {c.rate};
            st->paused = c.paused;
            st->blake2b_active = c.active;
        }
        // Worker 7 has no entry in worker_ghs, which holds one rate. It has to count as adding
        // nothing, and the lookup must not read past the end of the list.
        Session s = make_session("a:1", "A", {0, 7}, {100, 100}, t0);
        s.conn = live_conn(t0);
        // Marks that the pool has sent work. Without it the check would be about missing work and
        // not about missing shares.
        s.conn->notify_params = std::vector<nlohmann::json>{"job"};
        s.conn->accepted = c.accepted;
        check_work(s, stats, t0 + 61s);
        EXPECT_DOUBLE_EQ(s.grind_secs, c.want_grind) << c.what;
        // Moves on even when no time was credited. Otherwise the first check after a pause would
        // count the whole pause as grinding.
        EXPECT_EQ(s.checked_at, t0 + 61s) << c.what;
        EXPECT_EQ(s.work_warned, c.alert) << c.what;
        EXPECT_EQ(count_lines(stats, "work is not usable"), c.alert ? 1u : 0u) << c.what;
    }
    Locked<Stats> stats;
    stats.lock()->worker_ghs = {1.0};
    Session s = make_session("a:1", "A", {0}, {100}, t0);
    s.conn = live_conn(t0);
    s.conn->notify_params = std::vector<nlohmann::json>{"job"};
    check_work(s, stats, t0 + 61s);
    // At difficulty 1 and 1 GH/s a share is expected every 4.29 s, printed as ~4s; 61 s without
    // one is well past five of them.
    EXPECT_EQ(count_lines(stats,
                          "a:1 sent work but not one accepted share in 61s of grinding (one was "
                          "expected every ~4s at 1.00 GH/s, diff 1) — the stratum format may be "
                          "incompatible"),
              1u)
        << all_lines(stats);
}

// The alert names the pool's difficulty as the screens show it: a fraction,
// however small, never as "diff 0".
TEST(CheckWork, NoShareAlertShowsADifficultyBelowOne) {
    struct Case {
        double difficulty;
        // The closing bracket belongs to the text searched for. It ties the match to the whole
        // number, so a longer one that merely begins with the same digits does not pass.
        const char* text;
    };
    const Case cases[] = {
        {1, "diff 1)"},       {2.4, "diff 2.4)"},     {0.1, "diff 0.1)"},
        {0.02, "diff 0.02)"}, {0.002, "diff 0.002)"}, {0, "diff —)"},
    };
    for (const auto& c : cases) {
        Locked<Stats> stats;
        stats.lock()->worker_ghs = {1.0};
        Session s = make_session("a:1", "A", {0}, {100}, t0);
        s.conn = live_conn(t0);
        s.conn->notify_params = std::vector<nlohmann::json>{"job"};
        s.conn->difficulty = c.difficulty;
        // 61 s is long enough for the hardest case in the table as well: five shares at difficulty
        // 2.4 take 5 · 2.4 · 4.29, about 51.5 s.
        check_work(s, stats, t0 + 61s);
        EXPECT_EQ(count_lines(stats, c.text), 1u) << c.difficulty << '\n' << all_lines(stats);
    }
}

TEST(CheckWork, NoShareThresholdIsFiveExpectedShares) {
    // Difficulty 65536 at 1 GH/s: one share every ~281 s, so the alert waits
    // for 5 of them.
    Locked<Stats> stats;
    stats.lock()->worker_ghs = {1.0};
    Session s = make_session("a:1", "A", {0}, {100}, t0);
    s.conn = live_conn(t0);
    s.conn->notify_params = std::vector<nlohmann::json>{"job"};
    s.conn->difficulty = 65535;  // normalised: 65536
    // 65536 · 4.294967296 s is about 281,475 s per share, so five take 1,407,374.88 s. The cast
    // cuts that to 1,407,374, just below the threshold, and one second more is just above it.
    const double five = 5 * expected_share_secs(65536, 1.0);
    check_work(s, stats, t0 + std::chrono::seconds(static_cast<long>(five)));
    EXPECT_FALSE(s.work_warned);
    // The check adds the time since the one before it, so this call contributes a single second to
    // what the first has already credited.
    check_work(s, stats, t0 + std::chrono::seconds(static_cast<long>(five) + 1));
    EXPECT_TRUE(s.work_warned);
}

TEST(SessionStep, PlaceholderIsNeverConnectedAndWarnedOnce) {
    EngineState state = state_with_cpu();
    Locked<Stats> stats;
    rebuild_plan(state, target_of("your-gateway:port", "ORVANTS · your gateway · 0.4%"), stats, t0);
    connect_calls = 0;
    // Two turns, since the hint must not come again with each of them. The connector given here
    // would succeed, so connect_calls at 0 shows that it was not asked at all.
    session_step(state, 0, "login", stats, t0, &accept_offline);
    session_step(state, 0, "login", stats, t0 + 1s, &accept_offline);
    EXPECT_EQ(connect_calls, 0);
    EXPECT_EQ(count_lines(stats,
                          "ORVANTS · your gateway · 0.4%: no gateway address yet — "
                          "STRATUMS [3] → Enter on that entry and type your DATUM "
                          "gateway's host:port (VORMEX's default is 23334)"),
              1u);
    EXPECT_EQ(stats.lock()->groups[0].error, "no gateway address — STRATUMS → Enter on ORVANTS");
}

TEST(SessionStep, FailedConnectsBackOffAndAlertOnTheThird) {
    EngineState state = state_with_cpu();
    Locked<Stats> stats;
    rebuild_plan(state, target_of("a:1", "A"), stats, t0);
    connect_calls = 0;
    Instant now = t0;
    // The wait after each of six failures. The last value repeats because the back-off has reached
    // its ceiling.
    const std::uint64_t delays[] = {3, 6, 12, 24, 48, 48};
    for (std::size_t k = 0; k < std::size(delays); ++k) {
        // The refusal is already in the channel, so this one call starts the attempt, learns that
        // it failed and sets the retry time.
        session_step(state, 0, "addr.rig", stats, now, &refuse);
        EXPECT_EQ(state.sessions[0].retry_at, now + std::chrono::seconds(delays[k]));
        EXPECT_EQ(
            count_lines(stats, "connection failed to a:1 — retry in " + std::to_string(delays[k]) +
                                   "s (attempt " + std::to_string(k + 1) + ")"),
            1u);
        // Before the retry time nothing is tried; the row says how long.
        session_step(state, 0, "addr.rig", stats, now + 1s, &refuse);
        // One second of the delay has passed, so a first wait of 3 s is shown as 2. The row is
        // brought up to date on turns that try nothing, too.
        EXPECT_EQ(stats.lock()->groups[0].error,
                  "unreachable · retry in " + std::to_string(delays[k] - 1) + "s");
        now += std::chrono::seconds(delays[k]);
    }
    // Twelve turns were taken but six attempts made: the turn one second after each failure came
    // before its retry time.
    EXPECT_EQ(connect_calls, 6);
    EXPECT_EQ(last_connect_login, "addr.rig");
    // Told at the third failure and not again at the fourth to sixth, so a long outage gives one
    // alert and later one all-clear.
    EXPECT_EQ(count_lines(stats,
                          "pool unreachable — a:1 — 3 failed attempts, retrying with "
                          "backoff · not mining"),
              1u);

    session_step(state, 0, "addr.rig", stats, now, &accept_offline);
    Session& s = state.sessions[0];
    ASSERT_TRUE(s.conn);
    EXPECT_EQ(s.connected_at, now);
    EXPECT_EQ(s.conn->label, "") << "one session: no label";
    EXPECT_EQ(stats.lock()->groups[0].error, "");
    EXPECT_EQ(stats.lock()->first_connect, now);
    EXPECT_EQ(count_lines(stats, "connected to a:1 as addr.rig"), 1u);
    EXPECT_EQ(count_lines(stats,
                          "pool reachable again — connected to a:1 after 6 attempts · "
                          "mining"),
              1u);
    // If connecting alone cleared the count, a pool that accepts and soon drops the link would be
    // tried again after 3 s each time and the back-off would not grow.
    EXPECT_EQ(s.fails, 6u) << "a connect does not reset the failures";
}

TEST(SessionStep, AConnectUnderWayHoldsNothingUpAndIsTakenInOnALaterTurn) {
    Locked<Stats> stats;
    EngineState state = planned(target_of("a:1", "A"), stats);
    connect_calls = 0;
    session_step(state, 0, "addr.rig", stats, t0, &hold);
    session_step(state, 0, "addr.rig", stats, t0 + 5s, &hold);
    EXPECT_EQ(connect_calls, 1) << "one attempt at a time";
    EXPECT_TRUE(state.sessions[0].connecting);
    // "connect" is part of both the success line and the failure line, so this one count rules out
    // either while the attempt is open.
    EXPECT_EQ(count_lines(stats, "connect"), 0u) << all_lines(stats);

    // It runs into its time-out: the back-off counts from the turn that
    // learns of it.
    ASSERT_TRUE(unsettled.send(std::nullopt));
    session_step(state, 0, "addr.rig", stats, t0 + 8s, &hold);
    EXPECT_FALSE(state.sessions[0].connecting);
    // The failure was learnt at t0 + 8 s, plus 3 s of back-off. Counted from the start of the
    // attempt the wait would already have been over.
    EXPECT_EQ(state.sessions[0].retry_at, t0 + 11s);
    EXPECT_EQ(count_lines(stats, "connection failed to a:1 — retry in 3s (attempt 1)"), 1u);

    session_step(state, 0, "addr.rig", stats, t0 + 11s, &hold);
    EXPECT_EQ(connect_calls, 2);
    ASSERT_TRUE(unsettled.send(live_conn(t0 + 11s)));
    session_step(state, 0, "addr.rig", stats, t0 + 12s, &hold);
    const Session& s = state.sessions[0];
    ASSERT_TRUE(s.conn);
    EXPECT_FALSE(s.connecting);
    // The connection was stamped t0 + 11 s but taken in a second later. All three stamps are set
    // to the later instant, so the time it spent waiting in the channel is not held against it.
    EXPECT_EQ(s.connected_at, t0 + 12s);
    EXPECT_EQ(s.conn->last_data, t0 + 12s) << "the watchdogs count from the turn that took it";
    EXPECT_EQ(s.conn->last_job, t0 + 12s);
    EXPECT_EQ(count_lines(stats, "connected to a:1 as addr.rig"), 1u);
}

TEST(SessionStep, ConnectionDyingEarlyBacksOffLaterOneReconnectsAtOnce) {
    // A connection that lasted less than 10 s counts as a failure; at exactly 10 s it no longer
    // does.
    for (auto [lived, failed] : {std::pair{5s, true}, std::pair{10s, false}}) {
        EngineState state = state_with_cpu();
        Locked<Stats> stats;
        rebuild_plan(state, target_of("a:1", "A"), stats, t0);
        session_step(state, 0, "addr", stats, t0, &accept_offline);
        ASSERT_TRUE(state.sessions[0].conn);
        // Without a socket the pump finds the connection dead.
        session_step(state, 0, "addr", stats, t0 + lived, &accept_offline);
        const Session& s = state.sessions[0];
        EXPECT_FALSE(s.conn);
        if (failed) {
            // The drop came at 5 s and was the first failure, so the next attempt is due 3 s
            // later, at t0 + 8 s.
            EXPECT_EQ(s.retry_at, t0 + lived + 3s);
            EXPECT_EQ(count_lines(stats,
                                  "a:1: disconnected — reconnecting… (dropped early — "
                                  "backing off 3s)"),
                      1u)
                << all_lines(stats);
        } else {
            // The retry is due at this very instant, yet the same step does not make it: the
            // session has no connection until the next one.
            EXPECT_EQ(s.retry_at, t0 + lived);
            EXPECT_EQ(s.fails, 0u);
            // The text of an early drop starts with these same words, so the next line is needed
            // to tell the two cases apart.
            EXPECT_EQ(count_lines(stats, "a:1: disconnected — reconnecting…"), 1u);
            EXPECT_EQ(count_lines(stats, "dropped early"), 0u);
        }
    }
}

TEST(SessionStep, ANewConnectionCountsItsCleanJobsAfresh) {
    EngineState state = state_with_cpu();
    Locked<Stats> stats;
    rebuild_plan(state, target_of("a:1", "A"), stats, t0);
    // Left by a connection that counted nine voiding jobs, one every 0.5 s.
    state.sessions[0].last_epoch = 9;
    state.sessions[0].clean_interval = 0.5;
    session_step(state, 0, "addr", stats, t0, &accept_offline);
    ASSERT_TRUE(state.sessions[0].conn);
    // The epoch 9 belongs to the old connection's count. Set against it, the first epoch of the
    // new one would say nothing about how often this pool voids its jobs.
    EXPECT_FALSE(state.sessions[0].last_epoch) << "its first epoch only starts the clock";
    EXPECT_EQ(state.sessions[0].clean_interval, 0.5) << "the pool's habit is kept";
}

TEST(SessionStep, SeveralSessionsLabelTheirConnections) {
    EngineState state = state_with_cpu();
    // One GPU and the CPU, so that there is a worker 1 to send to the second pool.
    state.daemons.resize(1);
    Locked<Stats> stats;
    rebuild_plan(state, target_of("a:1", "A", {{1, {{"b:2", "B", 100}}}}), stats, t0);
    ASSERT_EQ(state.sessions.size(), 2u);
    session_step(state, 1, "addr", stats, t0, &accept_offline);
    ASSERT_TRUE(state.sessions[1].conn);
    // With several sessions the log has to say which one a line is about, so the connection gets
    // the pool's name and the connect line lists the workers. A plan with one session leaves the
    // label empty.
    EXPECT_EQ(state.sessions[1].conn->label, "B");
    EXPECT_EQ(count_lines(stats, "connected to b:2 as addr · workers [1]"), 1u);
}

TEST(SessionStep, ARefusedLoginIsToldOnceAndTheLinkKept) {
    EngineState state = state_with_cpu();
    Locked<Stats> stats;
    rebuild_plan(state, target_of("a:1", "A"), stats, t0);
    state.sessions[0].conn = live_conn(t0);
    state.sessions[0].conn->login = "bcrt1qexample.rig";
    state.sessions[0].conn->login_refused = R"([24,"unauthorized worker",null])";

    // Called directly, because a session_step would pump this connection, find no socket and drop
    // it. The second call must add nothing to the log.
    tell_login_refused(state.sessions[0], stats);
    tell_login_refused(state.sessions[0], stats);
    EXPECT_EQ(count_lines(stats,
                          "✗ a:1 refused the login bcrt1qexample.rig "
                          "([24,\"unauthorized worker\",null]) — shares will not be "
                          "credited; check the address and worker name"),
              1u)
        << all_lines(stats);
    // The pool's own answer is repeated as it came, in the row as in the log line.
    EXPECT_EQ(stats.lock()->groups.at(0).error,
              R"(login refused ([24,"unauthorized worker",null]))");
    EXPECT_TRUE(state.sessions[0].conn) << "the pool may still take shares; the watchdogs judge";
}

TEST(SessionStep, AnExtranonce2SizeBeyondReachIsToldOnceAndNotMined) {
    EngineState state = state_with_cpu();
    Locked<Stats> stats;
    rebuild_plan(state, target_of("a:1", "A"), stats, t0);
    Conn& conn = state.sessions[0].conn.emplace(live_conn(t0));
    conn.extranonce1 = "a1b2c3d4";
    // A job is present, so the empty choice at the end is not simply for want of one.
    conn.notify_params = std::vector<nlohmann::json>{
        "j1", std::string(64, 'a'), "00",      nlohmann::json::array(), nlohmann::json::array(),
        "p5", "1d00ffff",           "6650a1b2"};
    conn.extranonce2_refused = "33";

    tell_extranonce2_refused(state.sessions[0], stats);
    tell_extranonce2_refused(state.sessions[0], stats);
    EXPECT_EQ(count_lines(stats,
                          "✗ a:1 asks for an extranonce2 of 33 bytes; tandrelMiner sends 0 to 32 "
                          "— not mining on this pool"),
              1u)
        << all_lines(stats);
    EXPECT_EQ(stats.lock()->groups.at(0).error, "extranonce2 size 33 not supported");
    EXPECT_TRUE(state.sessions[0].conn) << "the link stays; it is only not mined on";
    EXPECT_TRUE(choose_jobs(state, 0, stats, t0).jobs.empty());
}

TEST(SessionStep, RetiredPublicEndpointWarnedOncePerSession) {
    // The variables are given no value, so that the built-in host names are in force and not
    // something set on the machine that runs the tests.
    const support::EnvGuard domain("TANDREL_POOL_DOMAIN", std::nullopt);
    const support::EnvGuard gateway("TANDREL_GATEWAY_HOST", std::nullopt);
    EngineState state = state_with_cpu();
    Locked<Stats> stats;
    rebuild_plan(state, target_of("stratum.tandrel.invalid:30110", "old public"), stats, t0);
    session_step(state, 0, "addr", stats, t0, &accept_offline);
    // The connection has lasted 20 s when the pump finds it dead, so there is no back-off and the
    // next step, at the same instant, connects again.
    session_step(state, 0, "addr", stats, t0 + 20s, &accept_offline);  // dies, reconnects at once
    session_step(state, 0, "addr", stats, t0 + 20s, &accept_offline);
    // Two connections but one warning: whether it was given is remembered by the session and not
    // by the connection.
    EXPECT_EQ(count_lines(stats, "connected to stratum.tandrel.invalid:30110"), 2u);
    EXPECT_EQ(count_lines(stats, "public stratum — 77% penalty — " +
                                     retired_body("stratum.tandrel.invalid:30110")),
              1u);
    EXPECT_NE(retired_body("x:1").find("(SEBRIN: https://gateway.tandrel.invalid:8443/"
                                       "sebrin.php) → STRATUMS [3] → \"your gateway\" → Enter → "
                                       "its host:port"),
              std::string::npos);
}

TEST(DonationStep, OpensOnlyWithADonationAndAtMostEveryTwentySeconds) {
    const support::EnvGuard host("TANDREL_DONATE_HOST", std::nullopt);
    const support::EnvGuard addr("TANDREL_DONATE_ADDR", std::nullopt);
    EngineState state = state_with_cpu();
    Locked<Stats> stats;
    connect_calls = 0;
    donation_step(state, 0, stats, t0, &accept_offline);
    EXPECT_EQ(connect_calls, 0) << "no donation, no connection";

    donation_step(state, 2, stats, t0, &refuse);
    EXPECT_EQ(connect_calls, 1) << "the first attempt is not delayed";
    EXPECT_EQ(last_connect_url, donation_url());
    EXPECT_EQ(last_connect_url, "donate.tandrel.invalid:23140");
    EXPECT_EQ(last_connect_login, "bc1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq9e75rs");
    // At exactly 20 s the spacing still holds; a second later it is over. A failed attempt starts
    // the 20 s just as a successful one does.
    donation_step(state, 2, stats, t0 + 20s, &refuse);
    EXPECT_EQ(connect_calls, 1);
    donation_step(state, 2, stats, t0 + 21s, &accept_offline);
    EXPECT_EQ(connect_calls, 2);
    ASSERT_TRUE(state.donation);
    EXPECT_TRUE(state.donation->donate);

    // It has no socket, so the next pump finds it dead; the retry waits again.
    donation_step(state, 2, stats, t0 + 30s, &accept_offline);
    EXPECT_FALSE(state.donation);
    // The loss counts as an attempt, so the next one waits more than 20 s from here. A donation
    // host that keeps dropping the link is therefore not called again at once.
    EXPECT_EQ(state.donation_attempt, t0 + 30s);
    EXPECT_EQ(connect_calls, 2);
}

TEST(PendingConnects, ANewPlanLeavesThemUnderWayAndTheEndAbandonsThem) {
    const support::EnvGuard host("TANDREL_DONATE_HOST", std::nullopt);
    Locked<Stats> stats;
    EngineState state = planned(target_of("a:1", "A"), stats);
    // Opens a session attempt and the donation's, and hands out their sending ends, so the test
    // decides when each ends. The first end is moved out of `unsettled` before the second call to
    // the connector can overwrite it.
    const auto start_both = [&](Instant now) {
        session_step(state, 0, "addr", stats, now, &hold);
        platform::Sender<std::optional<Conn>> session_attempt = std::move(unsettled);
        donation_step(state, 2, stats, now, &hold);
        platform::Sender<std::optional<Conn>> donation_attempt = std::move(unsettled);
        EXPECT_TRUE(state.sessions[0].connecting);
        EXPECT_TRUE(state.donation_connecting);
        return std::pair{std::move(session_attempt), std::move(donation_attempt)};
    };

    auto [session_attempt, donation_attempt] = start_both(t0);
    rebuild_plan(state, target_of("b:2", "B"), stats, t0 + 1s);
    EXPECT_FALSE(state.donation_connecting);
    EXPECT_EQ(state.left_attempts.size(), 2u) << "left to run on, for a switch back";
    // Once they end, nobody wants what they brought: the next turn forgets
    // them, which closes a connection that came.
    EXPECT_TRUE(session_attempt.send(live_conn(t0 + 2s)));
    forget_ended_attempts(state);
    EXPECT_EQ(state.left_attempts.size(), 1u);
    // An attempt can also end without a result. A closed channel has to count as ended, or its
    // entry would stay in the list for good.
    donation_attempt.close();
    forget_ended_attempts(state);
    EXPECT_TRUE(state.left_attempts.empty());

    auto [last_session, last_donation] = start_both(t0 + 30s);
    rebuild_plan(state, target_of("c:3", "C"), stats, t0 + 31s);
    auto [left_session, left_donation] = start_both(t0 + 60s);
    // At this point there are attempts of the current plan and one left over from the plan before,
    // and both kinds have to go.
    stop_engine(state, 0);
    EXPECT_FALSE(state.donation_connecting);
    EXPECT_TRUE(state.left_attempts.empty());
    // send reports false once the receiving end is gone, which shows that the engine holds on to
    // no attempt after the stop.
    EXPECT_FALSE(last_session.send(std::nullopt));
    EXPECT_FALSE(last_donation.send(std::nullopt));
    EXPECT_FALSE(left_session.send(std::nullopt));
    EXPECT_FALSE(left_donation.send(std::nullopt));
}

TEST(PendingConnects, ASwitchBackTakesOverTheAttemptUnderWay) {
    const support::EnvGuard host("TANDREL_DONATE_HOST", std::nullopt);
    Locked<Stats> stats;
    EngineState state = planned(target_of("a:1", "A"), stats);
    connect_calls = 0;
    session_step(state, 0, "addr.rig", stats, t0, &hold);
    // Moved out before the next attempt overwrites `unsettled`. Destroying a sending end would end
    // its attempt, and there would be nothing left to take over.
    platform::Sender<std::optional<Conn>> to_a = std::move(unsettled);
    donation_step(state, 2, stats, t0, &hold);
    platform::Sender<std::optional<Conn>> to_donation = std::move(unsettled);
    ASSERT_EQ(connect_calls, 2);

    // Back and forth between two addresses that take their time: one
    // attempt each, however often the plan changes.
    for (int i = 1; i <= 10; ++i) {
        const Instant now = t0 + std::chrono::seconds(i);
        // Odd rounds select b, even ones a. Round 1 opens the attempt to b; from round 2 on each
        // step finds one left under way for its address and takes it back. Round 10 is even, so
        // the loop ends on a. The name does not matter for this, as the address and login decide.
        rebuild_plan(state, target_of(i % 2 ? "b:2" : "a:1", "X"), stats, now);
        forget_ended_attempts(state);
        session_step(state, 0, "addr.rig", stats, now, &hold);
        donation_step(state, 2, stats, now, &hold);
        EXPECT_TRUE(state.sessions[0].connecting);
        EXPECT_TRUE(state.donation_connecting) << "the donation's attempt is taken over too";
    }
    EXPECT_EQ(connect_calls, 3) << "a, the donation and b";
    EXPECT_EQ(state.left_attempts.size(), 1u) << "b's, while the plan is on a";

    // The attempt begun on the first plan brings the connection.
    ASSERT_TRUE(to_a.send(live_conn(t0 + 11s)));
    session_step(state, 0, "addr.rig", stats, t0 + 11s, &hold);
    EXPECT_TRUE(state.sessions[0].conn);
    EXPECT_EQ(count_lines(stats, "connected to a:1 as addr.rig"), 1u) << all_lines(stats);
    ASSERT_TRUE(to_donation.send(live_conn(t0 + 11s)));
    donation_step(state, 2, stats, t0 + 11s, &hold);
    EXPECT_TRUE(state.donation);
}

TEST(PendingConnects, AnotherLoginWaitsForTheAttemptLeftToEnd) {
    Locked<Stats> stats;
    EngineState state = planned(target_of("a:1", "A"), stats);
    connect_calls = 0;
    session_step(state, 0, "addr.rig", stats, t0, &hold);
    platform::Sender<std::optional<Conn>> old_login = std::move(unsettled);
    Target renamed = target_of("a:1", "A");
    // Address and port stay the same and the login changes. That is enough for a new plan, which
    // leaves the old attempt behind.
    renamed.worker = "rig2";
    rebuild_plan(state, renamed, stats, t0 + 1s);

    // Its connection would log in as addr.rig: not this session's.
    session_step(state, 0, "addr.rig2", stats, t0 + 1s, &hold);
    session_step(state, 0, "addr.rig2", stats, t0 + 2s, &hold);
    EXPECT_EQ(connect_calls, 1) << "one attempt per address";
    EXPECT_FALSE(state.sessions[0].connecting);

    ASSERT_TRUE(old_login.send(live_conn(t0 + 3s)));
    // The ended attempt is cleared away before the step, which frees the address; the step can
    // then begin one with the new login.
    forget_ended_attempts(state);
    session_step(state, 0, "addr.rig2", stats, t0 + 3s, &hold);
    EXPECT_EQ(connect_calls, 2);
    EXPECT_EQ(last_connect_login, "addr.rig2");
    EXPECT_FALSE(state.sessions[0].conn) << "the old login's connection was not taken";
}

// --- view and statistics --------------------------------------------------------

TEST(PublishView, FollowsTheViewedSession) {
    EngineState state = state_with_cpu();
    state.daemons.resize(1);
    Locked<Stats> stats;
    // With no sessions there is nothing to view, so this must neither index into the list nor
    // claim a connection.
    publish_view(state, stats);
    EXPECT_FALSE(stats.lock()->connected) << "no sessions";

    rebuild_plan(state, target_of("a:1", "A", {{1, {{"b:23113", "B", 100}}}}), stats, t0);
    state.sessions[1].conn = live_conn(t0);
    state.sessions[1].sha256_seen = true;
    // Out of range on purpose. publish_view shows the last session, B, for it but leaves the
    // stored 7 as it is, so that it does not overwrite a choice made on the screen.
    stats.lock()->view_group = 7;
    publish_view(state, stats);
    {
        auto s = stats.lock();
        EXPECT_TRUE(s->connected);
        EXPECT_TRUE(s->wrong_algo);
        EXPECT_EQ(s->pool, "b:23113");
        EXPECT_EQ(s->pool_name, "B");
        EXPECT_EQ(s->mode, PoolMode::Pellix);
        EXPECT_EQ(s->view_group, 7u) << "only a new plan writes view_group";
        s->view_group = 0;
    }
    publish_view(state, stats);
    auto s = stats.lock();
    EXPECT_FALSE(s->connected);
    EXPECT_EQ(s->pool, "a:1");
    EXPECT_EQ(s->mode, PoolMode::Custom);
}

TEST(History, HundredthsOfGhsKeptToFiveHundredTwelve) {
    std::deque<std::uint64_t> history;
    // Kept as whole hundredths and cut, not rounded: 12.3456 gives 1234.
    push_history(history, 12.3456);
    EXPECT_EQ(history.back(), 1234u);
    // Converting a negative, non-number or too large double to an unsigned integer is undefined in
    // C++, so these are caught beforehand: the first two become 0 and the last the largest value.
    push_history(history, -1);
    EXPECT_EQ(history.back(), 0u);
    push_history(history, std::nan(""));
    EXPECT_EQ(history.back(), 0u);
    push_history(history, 1e300);
    EXPECT_EQ(history.back(), UINT64_MAX);
    // The four entries above and these 600 make 604, of which the newest 512 stay. Those are i =
    // 88 to 599, stored as 8800 to 59900.
    for (int i = 0; i < 600; ++i) push_history(history, i);
    EXPECT_EQ(history.size(), 512u);
    EXPECT_EQ(history.front(), 8800u);
    EXPECT_EQ(history.back(), 59900u);
}

TEST(SmoothRate, FirstSampleThenTenPercentSteps) {
    struct Case {
        double previous, sample;
        bool connected;
        double want;
    };
    for (const Case c : {Case{0, 5, true, 5}, Case{10, 0, true, 9}, Case{10, 20, true, 11},
                         Case{10, 20, false, 0}}) {
        // A previous value of 0 means no history, so the sample is taken whole. Otherwise it is
        // 0.9 of the old plus 0.1 of the new: 9 + 0 = 9 and 9 + 2 = 11. Without a connection the
        // rate is 0 whatever came before.
        EXPECT_DOUBLE_EQ(smooth_rate(c.previous, c.sample, c.connected), c.want);
    }
}

TEST(PublishSweep, RatesHistorySessionRatesAndRows) {
    EngineState state = state_with_cpu(4);
    state.daemons.resize(2);  // workers 0, 1 GPUs; 2 the CPU
    state.daemons[0].name = "GPU 0";
    state.daemons[1].name = "GPU 1";
    state.daemons[1].down = true;
    state.daemons[1].crashes = 4;
    state.daemons[1].silences = 2;
    Locked<Stats> stats;
    // Session A: workers 0 and 2 (half of 2); session B: workers 1 and 2.
    rebuild_plan(state,
                 target_of("a:1", "A",
                           {{1, {{"b:2", "B", 100}}}, {2, {{"a:1", "A", 50}, {"b:2", "B", 50}}}}),
                 stats, t0);
    state.sessions[0].conn = live_conn(t0);
    state.sessions[0].conn->accepted = 3;
    state.sessions[0].conn->rejected = 1;
    // A fraction, to check that the row shows the difficulty as 16384 and not cut to 16383.
    state.sessions[0].conn->difficulty = 16383.75;

    SweepResult result;
    result.rates = {2.0, 0.0};
    result.cpu_ghs = 1.0;
    result.notes = {log_note("⚠ GPU 1 grinder exited (crash #4) — respawning in 80s"),
                    alert_note("GPU down", "GPU 1 went away")};
    // Workers 0 and 2 mined session A and the GPU that is down mined none. The total is 2 + 0 + 1
    // = 3 GH/s, kept in the history as 300.
    publish_sweep(state, result, plan_of({0, std::nullopt, 0}, false), stats);
    {
        auto s = stats.lock();
        EXPECT_EQ(s->worker_ghs, (std::vector<double>{2.0, 0.0, 1.0}));
        EXPECT_DOUBLE_EQ(s->hashrate_ghs, 3.0);
        EXPECT_EQ(s->hashrate_history.back(), 300u);
        EXPECT_EQ(s->worker_offline, (std::vector<bool>{false, true, false}));
        EXPECT_EQ(s->flapping_gpus, std::vector<std::string>{"GPU 1"});
        EXPECT_EQ(s->stuck_gpus, 0u);
        const SessionView& a = s->groups[0];
        EXPECT_TRUE(a.connected);
        // In an ordinary sweep the session that a worker mined gets that worker's whole rate,
        // although worker 2 is split in half; the weights count in the donation sweep below. It is
        // A's first sample, so it is not smoothed.
        EXPECT_DOUBLE_EQ(a.hashrate_ghs, 3.0) << "workers 0 and 2 mined A";
        EXPECT_EQ(a.shares_accepted, 3u);
        EXPECT_EQ(a.shares_rejected, 1u);
        EXPECT_EQ(a.difficulty, 16384);
        EXPECT_FALSE(s->groups[1].connected);
        EXPECT_EQ(s->groups[1].hashrate_ghs, 0) << "no connection, no rate";
    }
    EXPECT_EQ(count_lines(stats, "⚠ GPU 1 grinder exited (crash #4)"), 1u);
    EXPECT_EQ(count_lines(stats, "🔔 GPU down — GPU 1 went away"), 1u);

    // A donation sweep credits each session its workers' rates by weight.
    result.notes.clear();
    result.rates = {4.0, 0.0};
    result.cpu_ghs = 2.0;
    publish_sweep(state, result, plan_of({0, 0, 0}, true), stats);
    // A: worker 0 at 100 % (4) + worker 2 at 50 % (1) = 5, smoothed from 3.
    EXPECT_DOUBLE_EQ(state.sessions[0].hashrate_ghs, 0.9 * 3.0 + 0.1 * 5.0);
    // The donation's sweep goes into the history like the others; it is the total rate that is
    // drawn there.
    EXPECT_EQ(stats.lock()->hashrate_history.size(), 2u);

    // The same GPU with the same crash count now moves from one list to the other, so it is not
    // reported twice.
    state.daemons[1].hung = true;
    publish_sweep(state, result, plan_of({0, 0, 0}, false), stats);
    EXPECT_EQ(stats.lock()->stuck_gpus, 1u);
    EXPECT_TRUE(stats.lock()->flapping_gpus.empty()) << "a hung GPU is counted as stuck instead";
}

// --- the turn -------------------------------------------------------------------

TEST(EngineTurn, WithoutAddressWaitsAndSaysSoOncePerStretch) {
    EngineState state = state_with_cpu();
    Locked<Stats> stats;
    Locked<Target> target(target_of("a:1", "A"));
    target.lock()->address.clear();
    // A left-over value from before the address was removed; the turn has to clear it, as no
    // session can be connected.
    stats.lock()->connected = true;
    const std::atomic<bool> paused{false};
    connect_calls = 0;
    // engine_turn returns how long the caller should sleep before the next turn. It takes no
    // instant and reads the real clock itself.
    EXPECT_EQ(engine_turn(state, stats, target, paused, &refuse, &never_start), 2000ms);
    EXPECT_EQ(engine_turn(state, stats, target, paused, &refuse, &never_start), 2000ms);
    EXPECT_FALSE(stats.lock()->connected);
    EXPECT_TRUE(stats.lock()->engine_tick);
    EXPECT_EQ(count_lines(stats, "no address set — go to SETUP [6] to set/generate one"), 1u);
    EXPECT_EQ(connect_calls, 0);
    EXPECT_TRUE(state.sessions.empty());

    target.lock()->address = "bcrt1qexample";
    // The first turn with an address builds the plan and makes the first attempt, with the address
    // and the worker joined by a dot as the login.
    EXPECT_EQ(engine_turn(state, stats, target, paused, &refuse, &never_start), 60ms)
        << "no job yet";
    EXPECT_EQ(connect_calls, 1);
    EXPECT_EQ(last_connect_login, "bcrt1qexample.rig");
    target.lock()->address.clear();
    engine_turn(state, stats, target, paused, &refuse, &never_start);
    EXPECT_EQ(count_lines(stats, "no address set"), 2u) << "a new stretch says it again";
}

TEST(EngineTurn, PauseAndInactiveChainZeroTheRates) {
    EngineState state = state_with_cpu();
    Locked<Stats> stats;
    Locked<Target> target(target_of("a:1", "A"));
    std::atomic<bool> paused{true};
    // Rates of an earlier sweep. No sweep runs during a pause to replace them, so the turn itself
    // has to set them to zero.
    stats.lock()->worker_ghs = {3.0};
    stats.lock()->hashrate_ghs = 3.0;

    EXPECT_EQ(engine_turn(state, stats, target, paused, &refuse, &never_start), 120ms);
    EXPECT_EQ(engine_turn(state, stats, target, paused, &refuse, &never_start), 120ms);
    EXPECT_TRUE(stats.lock()->paused);
    EXPECT_EQ(stats.lock()->worker_ghs, std::vector<double>{0.0});
    EXPECT_EQ(stats.lock()->hashrate_ghs, 0.0);
    EXPECT_EQ(count_lines(stats, "⏸ mining paused"), 1u);
    EXPECT_EQ(state.sessions.size(), 1u) << "sessions are kept up while paused";

    paused = false;
    // False is different from empty here: an empty value means that it is not known, and that does
    // not stop the mining.
    stats.lock()->blake2b_active = false;
    stats.lock()->worker_ghs = {3.0};
    EXPECT_EQ(engine_turn(state, stats, target, paused, &refuse, &never_start), 200ms);
    EXPECT_FALSE(stats.lock()->paused);
    EXPECT_EQ(count_lines(stats, "▶ mining resumed"), 1u);
    EXPECT_EQ(stats.lock()->worker_ghs, std::vector<double>{0.0});

    // Once the chain is active the turn goes back to the usual 60 ms wait for a job, with no new
    // plan or connection needed first.
    stats.lock()->blake2b_active = true;
    EXPECT_EQ(engine_turn(state, stats, target, paused, &refuse, &never_start), 60ms);
}

TEST(RatesIdle, AfterTwoSecondsWithoutASweep) {
    for (const auto& [gap, idle] :
         {std::pair{0ms, false}, std::pair{1999ms, false}, std::pair{2000ms, false},
          std::pair{2001ms, true}, std::pair{60000ms, true}}) {
        EXPECT_EQ(rates_idle(t0, t0 + gap), idle) << gap.count() << " ms";
    }
}

TEST(EngineTurn, RatesFallToZeroWhenNothingHasBeenSweptForAWhile) {
    EngineState state = state_with_cpu();
    Locked<Stats> stats;
    Locked<Target> target(target_of("a:1", "A"));
    const std::atomic<bool> paused{false};
    // Fills the four places where a rate is kept, so that the test notices if one of them is
    // missed when they are cleared.
    const auto show_rates = [&] {
        auto s = stats.lock();
        s->worker_ghs = {0.5, 3.0};
        s->hashrate_ghs = 3.5;
        for (auto& row : s->groups) row.hashrate_ghs = 3.5;
        for (auto& session : state.sessions) session.hashrate_ghs = 3.5;
    };
    // No job (the pool cannot be reached): the turn does not sweep.
    state.last_sweep = std::chrono::steady_clock::now();
    ASSERT_EQ(engine_turn(state, stats, target, paused, &refuse, &never_start), 60ms);
    show_rates();
    engine_turn(state, stats, target, paused, &refuse, &never_start);
    EXPECT_EQ(stats.lock()->hashrate_ghs, 3.5) << "a moment without a sweep changes nothing";

    // Dated back by 3 s instead of waiting; the limit is 2 s.
    state.last_sweep = std::chrono::steady_clock::now() - 3s;
    engine_turn(state, stats, target, paused, &refuse, &never_start);
    auto s = stats.lock();
    EXPECT_EQ(s->hashrate_ghs, 0.0);
    EXPECT_EQ(s->worker_ghs, (std::vector<double>{0.0, 0.0}));
    ASSERT_EQ(s->groups.size(), 1u);
    EXPECT_EQ(s->groups[0].hashrate_ghs, 0.0);
    // The session's own rate has to go too. It is the previous value for the smoothing, and an old
    // one would make the first sweep afterwards show a rate that is not there.
    EXPECT_EQ(state.sessions[0].hashrate_ghs, 0.0);
}

TEST(NoWorkerPause, UntilTheEarliestGrinderStartAtMostAShortWait) {
    const auto down = [](Instant since, std::uint64_t delay) {
        Daemon d;
        d.down = true;
        d.down_since = since;
        d.respawn_delay = delay;
        return d;
    };
    struct Case {
        const char* what;
        std::vector<Daemon> daemons;
        Instant now;
        std::chrono::milliseconds want;
    };
    std::vector<Case> cases;
    // Due at t0 + 10 s, looked at 50 ms before. The daemons are added to each case after it is in
    // the list, because values in a braced list would be copied.
    cases.push_back({"its start is 50 ms away", {}, t0 + 9950ms, 50ms});
    cases.back().daemons.push_back(down(t0, 10));
    cases.push_back({"its start is seconds away: a short wait", {}, t0 + 5s, kNoWorkerWait});
    cases.back().daemons.push_back(down(t0, 10));
    // A pause of 0 would let the loop run without a break until the start is taken up.
    cases.push_back({"its start is due: at once, but no spin", {}, t0 + 10s, 1ms});
    cases.back().daemons.push_back(down(t0, 10));
    // One is due at t0 + 20 s, the other at t0 + 5 s + 10 s = t0 + 15 s, so although it went down
    // later the second decides: 100 ms remain.
    cases.push_back({"the earlier of two", {}, t0 + 14900ms, 100ms});
    cases.back().daemons.push_back(down(t0, 20));
    cases.back().daemons.push_back(down(t0 + 5s, 10));
    // The due time of a hung grinder means nothing until its process exits, so the turn looks in
    // at the short interval.
    cases.push_back({"hung: polled", {}, t0 + 5s, kNoWorkerWait});
    cases.back().daemons.push_back(down(t0, 10));
    cases.back().daemons.back().hung = true;
    cases.push_back({"a start under way: its result polled", {}, t0 + 15s, kNoWorkerWait});
    cases.back().daemons.push_back(down(t0, 10));
    // A receiver being present is what marks a start as under way. Its due time passed 5 s ago,
    // but that must not lead to the 1 ms pause.
    cases.back().daemons.back().respawn_rx.emplace();
    for (auto& c : cases) {
        EngineState state = state_with_cpu(0);
        state.daemons = std::move(c.daemons);
        EXPECT_EQ(no_worker_pause(state, c.now), c.want) << c.what;
    }
    // Keeps the short wait short. The case with 100 ms above also needs it to be no less than
    // that.
    EXPECT_LE(kNoWorkerWait, 250ms);
}

TEST(EngineTurn, WithNoWorkerUpTheTurnSleepsInsteadOfSweeping) {
    // The only worker is a grinder that waits out its respawn delay, and the
    // pool has sent a job.
    EngineState state = state_with_cpu(0);
    state.daemons.resize(1);
    state.daemons[0].down = true;
    state.daemons[0].down_since = std::chrono::steady_clock::now();
    state.daemons[0].respawn_delay = 10;
    Locked<Stats> stats;
    Locked<Target> target(target_of("a:1", "A"));
    const std::atomic<bool> paused{false};
    // This turn builds the plan and its session; the connection is then put in by hand.
    EXPECT_EQ(engine_turn(state, stats, target, paused, &refuse, &never_start), kNoWorkerWait);

    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    // Held open for the rest of the test. If it closed, the turn would read the end of the stream
    // and drop the connection, and the missing work would prove nothing.
    const platform::Socket pool_end(ends[1]);
    Conn conn = live_conn(std::chrono::steady_clock::now());
    conn.stream = platform::Socket(ends[0]);
    conn.extranonce1 = "a1b2c3d4";
    conn.extranonce2_size = 4;
    conn.notify_params = std::vector<nlohmann::json>{
        "j1",       std::string(64, 'a'), "0200", "", nlohmann::json::array(), "20000000",
        "1d00ffff", "00000000665f1a2b",   true};
    state.sessions.at(0).conn = std::move(conn);
    // Making work would move this counter on, so an unchanged value shows that the turn stopped
    // before that.
    const std::uint64_t en2 = state.sessions[0].conn->en2;
    EXPECT_EQ(engine_turn(state, stats, target, paused, &refuse, &never_start), kNoWorkerWait);
    EXPECT_EQ(state.sessions[0].conn->en2, en2) << "no work was made";
    EXPECT_TRUE(stats.lock()->hashrate_history.empty()) << "no sweep ran";
}

TEST(EngineTurn, ANewTargetRebuildsThePlanButANewNameDoesNot) {
    EngineState state = state_with_cpu();
    Locked<Stats> stats;
    Locked<Target> target(target_of("a:1", "A"));
    const std::atomic<bool> paused{false};
    engine_turn(state, stats, target, paused, &accept_offline, &never_start);
    ASSERT_EQ(state.sessions.size(), 1u);
    ASSERT_TRUE(state.sessions[0].conn);

    // The plan signature contains the name, so the rename is picked up and shown, but as the
    // connections are the same it is not logged as a switch.
    target.lock()->name = "A again";
    engine_turn(state, stats, target, paused, &accept_offline, &never_start);
    EXPECT_EQ(count_lines(stats, "switching stratum"), 0u);

    target.lock()->url = "b:2";
    engine_turn(state, stats, target, paused, &accept_offline, &never_start);
    EXPECT_EQ(count_lines(stats, "switching stratum → b:2"), 1u);
    EXPECT_EQ(state.sessions[0].url, "b:2");
    EXPECT_EQ(stats.lock()->pool, "b:2");
    EXPECT_EQ(stats.lock()->pool_name, "A again");
}

namespace {

// A grinder record whose process sleeps for half a minute.
Daemon sleeping_grinder() {
    // A real process, so that the tests can see it killed and reaped. It needs `sleep` on the path
    // and ends by itself after 30 s should a test leave it behind.
    platform::Command sleeper;
    sleeper.program = "sleep";
    sleeper.args = {"30"};
    auto started = platform::spawn(sleeper);
    Daemon d;
    if (started.ok()) {
        d.child = started.value->child;
    } else {
        // The fatal assertions of the test library work only in functions that return void, so the
        // failure is recorded here and the caller gets a record without a child.
        ADD_FAILURE() << started.error;
    }
    return d;
}

}  // namespace

TEST(StopEngine, KillsAndReapsEveryGrinderAndDropsTheConnections) {
    EngineState state = state_with_cpu();
    for (int i = 0; i < 2; ++i) state.daemons.push_back(sleeping_grinder());
    state.daemons.emplace_back();  // a grinder that is down holds no child
    state.sessions.push_back(make_session("a:1", "A", {0}, {100}, t0));
    state.sessions[0].conn = live_conn(t0);
    state.donation = live_conn(t0);
    // Collected before the stop, because stop_engine empties the child fields that hold them.
    std::vector<int> pids;
    for (const auto& d : state.daemons) {
        if (d.child) pids.push_back(d.child->pid);
    }

    stop_engine(state, 2000);
    for (int pid : pids) {
        // kill with 0 or a negative number addresses whole groups of processes, so the id is
        // checked before it is used.
        ASSERT_GT(pid, 0);
        // Reaped: the id names no process of ours any more.
        EXPECT_EQ(::kill(pid, 0), -1) << pid;
    }
    for (const auto& d : state.daemons) EXPECT_FALSE(d.child);
    EXPECT_TRUE(state.sessions.empty());
    EXPECT_FALSE(state.donation);
}

TEST(StopEngine, StopsAGrinderThatAStartUnderWayBroughtUp) {
    Daemon fresh = sleeping_grinder();
    ASSERT_TRUE(fresh.child);
    // Noted now, since the record is moved into the channel next.
    const int pid = fresh.child->pid;
    auto [tx, rx] = platform::make_channel<SpawnResult>();
    // The start has succeeded, but no turn has taken the result in, so the running process is
    // known only through this message.
    tx.send(SpawnResult::done(std::move(fresh)));

    EngineState state = state_with_cpu(0);
    state.daemons.resize(1);
    state.daemons[0].down = true;
    state.daemons[0].respawn_rx = std::move(rx);
    // stop_engine has to look into the open start as well. If it just dropped the receiver, the
    // grinder inside would go on running with nobody to stop it.
    stop_engine(state, 2000);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::kill(pid, 0), -1) << "killed and reaped";
    EXPECT_FALSE(state.daemons[0].respawn_rx);
}

}  // namespace tandrel
