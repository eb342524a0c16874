// Grinder care: the decisions at chosen instants, the look-after pass over
// respawn channels in every state, the health fields, and real grinder
// processes that must never be left unwaited.
#include "engine/supervise.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/sweep.h"
#include "support/env_guard.h"

namespace tandrel {

namespace {

using namespace std::chrono_literals;
// What a grinder's trouble says: an alert or a log line.
Note gpu_down(std::string text) {
    // The title is the same for each use, so a case that expects this note also checks that the
    // trouble was raised as an alert and not merely logged.
    return alert_note("GPU down", std::move(text));
}
using support::EnvGuard;

// Ten hours past the clock's zero leaves room to go back in time: one case looks at t0 - 5s and
// must still get an ordinary instant. It also differs from a default Instant, so a field nobody
// set can't pass for t0.
const Instant t0 = Instant{} + 10h;

// A clock that stands still at t0.
Instant at_t0() {
    // Handed to start_workers in place of a running clock, so nothing in its result can depend on
    // how long the test takes.
    return t0;
}
// The folder serves twice: as the value of TANDREL_GPU_DIR and as the front of the script paths
// that fake() builds for TANDREL_GPU_BIN.
const std::string kFakes = std::string(TANDREL_TEST_TOOLS) + "/fake_grinders";

std::string fake(const std::string& name) {
    return kFakes + "/" + name;
}

// A grinder that is down since t0 and may be tried again after `delay` s.
Daemon down_grinder(std::string name, std::uint32_t crashes, std::uint32_t silences,
                    std::uint64_t delay = 10) {
    // The next attempt falls due at down_since + respawn_delay, here t0 + 10 s unless the caller
    // says otherwise. The delay is set apart from the counts, so a test can pair any counts with
    // any wait; nothing here derives one from the other.
    Daemon d;
    d.name = std::move(name);
    d.down = true;
    d.ghs = 0;
    d.crashes = crashes;
    d.silences = silences;
    d.down_since = t0;
    d.respawn_delay = delay;
    return d;
}

// A grinder that came up and reports its rate.
Daemon up_grinder(std::string name) {
    // Holds no child and no pipes, so it can be moved into a record or sent through a channel
    // without a process to clean up afterwards.
    Daemon d;
    d.name = std::move(name);
    d.started = d.down_since = t0;
    return d;
}

// True once the process is gone from the system, which for our own child
// means it was waited for (an unwaited one stays behind as a zombie).
bool reaped_within(int pid, std::chrono::seconds limit) {
    // The deadline is on the steady clock, so a change of the system time can't shorten or stretch
    // it. The process is looked up before the first pause, which means that one already gone is
    // reported at once; otherwise the answer can lag by about 20 ms.
    const auto end = std::chrono::steady_clock::now() + limit;
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    while (std::chrono::steady_clock::now() < end) {
        if (!std::filesystem::exists(proc)) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// A real grinder child, started the way a respawn thread starts one.
Daemon real_grinder(const std::string& script) {
    // Both guards are named locals because they have to last past the spawn_daemon call; an
    // unnamed temporary would be destroyed at the end of its own statement, before the grinder
    // starts.
    EnvGuard dir("TANDREL_GPU_DIR", kFakes);
    EnvGuard bin("TANDREL_GPU_BIN", fake(script));
    SpawnResult started = spawn_daemon(0, "GPU 0");
    // ADD_FAILURE is used since an ASSERT needs a function that returns void. The test goes on
    // with an empty Daemon, so callers must check `child` with an ASSERT before they read its pid.
    if (!started.ok()) {
        ADD_FAILURE() << started.error;
        return {};
    }
    return std::move(*started.value);
}

}  // namespace

// --- decisions ------------------------------------------------------------------

TEST(GrinderCare, WhatEachGrinderNeedsOnAPass) {
    // Each setup changes a grinder that went down at t0 with one crash and a 10 s delay. The
    // offset is in milliseconds so that a case can stand just short of the limit.
    struct Case {
        const char* what;
        std::function<void(Daemon&)> setup;
        std::chrono::milliseconds since_down;
        GrinderCare want;
    };
    // The limit is inclusive: 9.999 s of 10 is too early, exactly 10 s is due. An instant before
    // down_since counts as not due rather than as a huge elapsed time. The last two cases lie 3600
    // s past a 10 s delay, so they show that a running respawn and a hung process are looked at
    // before the delay; otherwise a second grinder could be started beside the first.
    const Case cases[] = {
        {"up", [](Daemon& d) { d.down = false; }, 1000s, GrinderCare::None},
        {"down, 9.999 s of 10", [](Daemon&) {}, 9999ms, GrinderCare::None},
        {"down, 10 s of 10", [](Daemon&) {}, 10s, GrinderCare::StartRespawn},
        {"down, long past", [](Daemon&) {}, 3600s, GrinderCare::StartRespawn},
        {"down, clock reads earlier", [](Daemon&) {}, -5s, GrinderCare::None},
        {"down, 299 s of 300", [](Daemon& d) { d.respawn_delay = 300; }, 299s, GrinderCare::None},
        {"down, 300 s of 300", [](Daemon& d) { d.respawn_delay = 300; }, 300s,
         GrinderCare::StartRespawn},
        {"a respawn thread at work",
         [](Daemon& d) { d.respawn_rx = platform::make_channel<SpawnResult>().second; }, 3600s,
         GrinderCare::CollectRespawn},
        {"hung, however long", [](Daemon& d) { d.hung = true; }, 3600s, GrinderCare::PollExit},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so that a flag or a channel set by one setup doesn't reach the
        // next.
        Daemon d = down_grinder("GPU 0", 1, 0);
        c.setup(d);
        EXPECT_EQ(grinder_care(d, t0 + c.since_down), c.want) << c.what;
    }
}

// The count starts at 1 for the failed start, and each of the seven failed attempts adds one,
// which gives the 8 crashes at the end. The waits double from 10 s; the sixth would be 320 s and
// is cut to 300, where it stays.
TEST(GrinderCare, FailedAttemptsWaitLongerEachTimeUpToFiveMinutes) {
    // A grinder that did not start at engine start, then fails every attempt.
    Daemon d = down_grinder("GPU 1", 1, 0, 10);
    std::vector<std::uint64_t> waits;
    Instant now = t0;
    for (int attempt = 0; attempt < 7; ++attempt) {
        // Taken from the grinder's own fields, so each round follows what respawn_failed wrote in
        // the round before. One second earlier must still be None, which pins the instant from
        // both sides.
        const Instant due = d.down_since + std::chrono::seconds(d.respawn_delay);
        EXPECT_EQ(grinder_care(d, due - 1s), GrinderCare::None);
        ASSERT_EQ(grinder_care(d, due), GrinderCare::StartRespawn);
        // Measured from the previous attempt, not from down_since. The two agree only if
        // respawn_failed moved down_since to the moment of the failure; had it stayed at t0, the
        // second wait would come out as 10 s instead of 20.
        waits.push_back(static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(due - now).count()));
        now = due;
        Notes notes;
        respawn_failed(d, "no device", now, notes);
    }
    EXPECT_EQ(waits, (std::vector<std::uint64_t>{10, 20, 40, 80, 160, 300, 300}));
    EXPECT_EQ(d.crashes, 8u);
    EXPECT_TRUE(d.down);
}

// Four crashes on the crash scale would mean a wait of 80 s. The retry at 10 s shows that a
// silence uses a flat delay and leaves the doubling to crashes.
TEST(GrinderCare, ASilentGrinderIsTriedAgainTenSecondsLaterWhateverItsCounts) {
    Daemon d = up_grinder("GPU 0");
    d.crashes = 4;
    d.silences = 3;
    Notes messages;
    grinder_down(d, GrinderFault::Silent, false, 30, 31, t0, messages);
    EXPECT_EQ(grinder_care(d, t0 + 9s), GrinderCare::None);
    EXPECT_EQ(grinder_care(d, t0 + 10s), GrinderCare::StartRespawn);
}

// The record starts with a delay of 40 s counted from t0, and both parts must be replaced. With
// the old down_since the grinder would already be due at t0 + 509 s, and with the old delay it
// would not be due at t0 + 510 s.
TEST(GrinderCare, AHungGrinderThatExitsIsTriedAgainTenSecondsLater) {
    Daemon d = down_grinder("GPU 0", 2, 0, 40);
    d.hung = true;
    // A made-up pid: the record only needs to hold a child so that the test can see it being let
    // go.
    d.child = ChildHandle{12345, 0};
    Notes notes;
    hung_grinder_exited(d, t0 + 500s, notes);
    EXPECT_FALSE(d.hung);
    EXPECT_FALSE(d.child);
    EXPECT_TRUE(d.down);
    EXPECT_EQ(grinder_care(d, t0 + 509s), GrinderCare::None);
    EXPECT_EQ(grinder_care(d, t0 + 510s), GrinderCare::StartRespawn);
    EXPECT_EQ(notes, Notes{log_note("✓ GPU 0 grinder finally exited (driver let go) — retrying "
                                    "it in 10s")});
}

// Each count is held against two on its own. One crash and one silence still give an alert
// although they add up to two, while two of either kind give only a log line. This keeps a
// flapping card from sending an alert at every return.
TEST(GrinderCare, AComebackIsAnAlertOnlyForAGrinderThatRarelyFails) {
    struct Case {
        std::uint32_t crashes, silences;
        Note want;
    };
    const Note alert = alert_note("GPU back online", "RTX A is hashing again");
    const Note line = log_note("✓ RTX A back online");
    const Case cases[] = {
        {0, 0, alert}, {1, 0, alert}, {0, 1, alert}, {1, 1, alert},
        {2, 0, line},  {0, 2, line},  {5, 3, line},
    };
    for (const auto& c : cases) {
        Daemon d = down_grinder("GPU 0", c.crashes, c.silences);
        Daemon fresh = up_grinder("RTX A");  // the name its READY gave
        // Set to a value the old record doesn't have, so the check below shows that the device
        // comes from the fresh grinder. The counts go the other way: they are kept from the old
        // record, or flapping could never be noticed across respawns.
        fresh.device = 3;
        Notes notes;
        respawn_succeeded(d, std::move(fresh), notes);
        SCOPED_TRACE(testing::Message() << c.crashes << " crashes, " << c.silences << " silences");
        EXPECT_EQ(notes, Notes{c.want});
        EXPECT_FALSE(d.down);
        EXPECT_EQ(d.name, "RTX A");
        EXPECT_EQ(d.device, 3u);
        EXPECT_EQ(d.crashes, c.crashes);
        EXPECT_EQ(d.silences, c.silences);
    }
}

// --- health ---------------------------------------------------------------------

TEST(GrinderHealth, OfflineStuckAndFlapping) {
    // Flapping starts at six failures, crashes and silences added: B has 3 + 3, E has 0 + 6, D
    // stops at 5. E is up and still listed, so coming back doesn't clear it. C has the same counts
    // as B but is hung, which moves it to the stuck count and out of the flapping list.
    std::vector<Daemon> daemons;
    daemons.push_back(up_grinder("A"));
    daemons.push_back(down_grinder("B", 3, 3));  // six failures: flapping
    daemons.push_back(down_grinder("C", 3, 3));
    daemons.back().hung = true;                  // hung: stuck instead
    daemons.push_back(down_grinder("D", 5, 0));  // five: not yet
    daemons.push_back(up_grinder("E"));
    daemons.back().silences = 6;  // up again but still flapping
    struct Case {
        // With the CPU in use the list has one more entry at its end, and that entry is not
        // offline.
        bool cpu;
        std::vector<bool> offline;
    };
    const Case cases[] = {
        {false, {false, true, true, true, false}},
        {true, {false, true, true, true, false, false}},
    };
    for (const auto& c : cases) {
        Stats s;
        // Old values of the wrong length and content, eight flags for five or six workers, so the
        // test fails if publish_health adds to the fields or overwrites only part of them.
        s.worker_offline = {true, true, true, true, true, true, true, true};
        s.flapping_gpus = {"old"};
        s.stuck_gpus = 9;
        publish_health(daemons, c.cpu, s);
        EXPECT_EQ(s.worker_offline, c.offline);
        EXPECT_EQ(s.stuck_gpus, 1u);
        EXPECT_EQ(s.flapping_gpus, (std::vector<std::string>{"B", "E"}));
    }
}

// --- the look-after pass ------------------------------------------------------------

TEST(LookAfterPass, TakesWhatTheRespawnChannelHolds) {
    // Pending is an open channel with nothing in it, Closed one whose sender ended without a
    // result. The pass must tell them apart: the first means wait, the second counts as a failed
    // attempt.
    enum class Channel { Pending, Closed, Error, Started };
    struct Case {
        const char* what;
        Channel channel;
        bool down_after;
        std::uint32_t crashes_after;
        std::vector<std::string> lines;  // the log afterwards; nothing when unchanged
    };
    // Both failures raise the crash count from 1 to 2, and the second step of the backoff is the
    // 20 s in their lines. On success the count stays at 1, low enough for the comeback to be an
    // alert, which the log shows with a bell in front.
    const Case cases[] = {
        {"nothing yet", Channel::Pending, true, 1, {}},
        {"the thread vanished",
         Channel::Closed,
         true,
         2,
         {"✗ GPU 1 still not starting: respawn thread vanished — next try in 20s"}},
        {"the attempt failed",
         Channel::Error,
         true,
         2,
         {"✗ GPU 1 still not starting: no device — next try in 20s"}},
        {"the grinder is back",
         Channel::Started,
         false,
         1,
         {"🔔 GPU back online — GPU 1 is hashing again"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Daemon> daemons;
        daemons.push_back(up_grinder("GPU 0"));
        daemons.push_back(down_grinder("GPU 1", 1, 0));
        // The sender lives until the end of the round, so in the Pending case the channel is still
        // open while the pass looks at it.
        auto [tx, rx] = platform::make_channel<SpawnResult>();
        daemons[1].respawn_rx = std::move(rx);
        if (c.channel == Channel::Closed) tx.close();
        if (c.channel == Channel::Error) tx.send(SpawnResult::failed("no device"));
        if (c.channel == Channel::Started) tx.send(SpawnResult::done(up_grinder("GPU 1")));
        Locked<Stats> stats;
        stats.lock()->worker_offline = {true, true, true};  // stale until something changes

        // At t0 + 60 s the 10 s delay is long over, yet the spawner can be null: a grinder with a
        // respawn channel is collected from, not started. After a failure the wait begins again at
        // t0 + 60 s, so this pass has no attempt to start.
        look_after(daemons, true, stats, t0 + 60s, nullptr);

        const Daemon& d = daemons[1];
        EXPECT_EQ(d.respawn_rx.has_value(), c.channel == Channel::Pending);
        EXPECT_EQ(d.down, c.down_after);
        EXPECT_EQ(d.crashes, c.crashes_after);
        auto s = stats.lock();
        EXPECT_EQ(std::vector<std::string>(s->log_ring.begin(), s->log_ring.end()), c.lines);
        // With nothing collected the stale flags survive, which shows that health is published
        // only when a grinder's state changed. In the other cases all three entries are written,
        // the CPU's last.
        if (c.channel == Channel::Pending) {
            EXPECT_EQ(s->worker_offline, (std::vector<bool>{true, true, true}));
        } else {
            EXPECT_EQ(s->worker_offline, (std::vector<bool>{false, c.down_after, false}));
        }
        if (c.down_after && c.channel != Channel::Pending) {
            EXPECT_EQ(d.down_since, t0 + 60s);
        }
    }
}

// The first pass must return with the receiver in place, without waiting for the spawner. The
// later passes find the failure and turn it into a second crash.
TEST(LookAfterPass, StartsADueAttemptOnAThreadAndCollectsItLater) {
    std::vector<Daemon> daemons;
    daemons.push_back(down_grinder("GPU 0", 1, 0));
    daemons[0].device = 4;
    Locked<Stats> stats;
    // Static so that the lambda can use it without a capture, and atomic because the spawner
    // writes it on the respawn thread while the test reads it here.
    static std::atomic<std::uint32_t> asked_device{0};
    const Spawner spawn = [](std::uint32_t device, const std::string& name,
                             std::stop_token) -> SpawnResult {
        asked_device = device;
        return SpawnResult::failed("can't run hashkiln for " + name);
    };
    look_after(daemons, false, stats, t0 + 10s, spawn);
    ASSERT_TRUE(daemons[0].respawn_rx);
    // Gives the thread 2000 rounds of 5 ms, about 10 s, and ends as soon as the result is
    // collected. Time stands at t0 + 11 s for the passes: after the failure the next attempt is
    // due at t0 + 31 s, so no second thread starts and the crash count stays at 2.
    for (int i = 0; i < 2000 && daemons[0].respawn_rx; ++i) {
        std::this_thread::sleep_for(5ms);
        look_after(daemons, false, stats, t0 + 11s, spawn);
    }
    EXPECT_FALSE(daemons[0].respawn_rx);
    EXPECT_EQ(asked_device.load(), 4u);
    EXPECT_EQ(daemons[0].crashes, 2u);
    EXPECT_EQ(daemons[0].down_since, t0 + 11s);
    EXPECT_EQ(stats.lock()->log_ring.back(),
              "✗ GPU 0 still not starting: can't run hashkiln for GPU 0 — next try in 20s");
}

// --- start ----------------------------------------------------------------------------

TEST(StartGrinders, StartLinesAndAlertWithMoreWorkersThanNames) {
    // Three GPU workers, two named by the list; only the middle one comes up.
    const Spawner middle_only = [](std::uint32_t device, const std::string& name,
                                   std::stop_token) -> SpawnResult {
        // Device numbers count from 0, so the one that starts is the second, the last with a name
        // in the list.
        if (device != 1) return SpawnResult::failed("no READY after 45s");
        Daemon d;
        d.name = name;
        return SpawnResult::done(std::move(d));
    };
    // The third GPU has no name in the list and becomes "GPU 2" after its device number. The CPU
    // follows the GPUs in names and flags alike, so an index means the same worker in both.
    const WorkerSetup setup = start_workers(3, 2, 8, {"RTX A", "RTX B"}, middle_only, at_t0);
    EXPECT_EQ(setup.cpu_threads, 2u);
    EXPECT_EQ(setup.names,
              (std::vector<std::string>{"RTX A", "RTX B", "GPU 2", "CPU (2 threads)"}));
    EXPECT_EQ(setup.offline, (std::vector<bool>{true, false, true, false}));
    // The order is fixed: the summary, a line for each GPU that failed in device order, then one
    // alert for all of them. The totals differ on purpose: the summary counts the CPU as a worker
    // (2 of 4), the alert counts only GPUs (1 of 3).
    EXPECT_EQ(setup.notes,
              (Notes{log_note("2 of 4 worker(s) ready: RTX B, CPU (2 threads) · NOT STARTED: RTX "
                              "A (GPU 0), GPU 2 (GPU 2)"),
                     log_note("✗ GPU 0 (RTX A) did not start: no READY after 45s — retrying in "
                              "10s"),
                     log_note("✗ GPU 2 (GPU 2) did not start: no READY after 45s — retrying in "
                              "10s"),
                     alert_note("GPU not started",
                                "1 of 3 GPUs up — RTX A, GPU 2 did not start, retrying")}));

    Stats s;
    // Every worker gets a rate of zero at once, the CPU included, so names, rates and flags have
    // the same length before the first sweep.
    publish_start(setup, s);
    EXPECT_EQ(s.worker_names, setup.names);
    EXPECT_EQ(s.worker_ghs, (std::vector<double>{0, 0, 0, 0}));
    EXPECT_EQ(s.worker_offline, setup.offline);
    // An ASSERT, as the next check reads the fourth entry and must not run on a shorter log.
    ASSERT_EQ(s.log_ring.size(), 4u);
    EXPECT_EQ(s.log_ring[3],
              "🔔 GPU not started — 1 of 3 GPUs up — RTX A, GPU 2 did not start, retrying");
}

// With no CPU threads the CPU isn't counted or named, and without a failure neither the retry
// lines nor the alert appear.
TEST(StartGrinders, AllUpIsOneLineAndNoAlert) {
    const Spawner all = [](std::uint32_t, const std::string& name, std::stop_token) -> SpawnResult {
        Daemon d;
        d.name = name;
        return SpawnResult::done(std::move(d));
    };
    const WorkerSetup setup = start_workers(2, 0, 8, {"RTX A", "RTX B"}, all, at_t0);
    EXPECT_EQ(setup.cpu_threads, 0u);
    EXPECT_EQ(setup.notes, Notes{log_note("2 worker(s) ready: RTX A, RTX B")});
}

// --- children are always waited for ---------------------------------------------------

TEST(GrinderChildren, AnUndeliverableRespawnResultIsReaped) {
    auto [tx, rx] = platform::make_channel<SpawnResult>();
    { platform::Receiver<SpawnResult> gone = std::move(rx); }  // the engine let go
    Daemon d = real_grinder("ready_echo");
    ASSERT_TRUE(d.child);
    // Copied out before the record is moved away, since `d` no longer holds the child reliably
    // after that.
    const int pid = d.child->pid;
    deliver_respawn(tx, SpawnResult::done(std::move(d)));
    EXPECT_TRUE(reaped_within(pid, 10s));
}

TEST(GrinderChildren, ARetiredGrinderIsReaped) {
    Daemon d = real_grinder("ready_echo");
    ASSERT_TRUE(d.child);
    const int pid = d.child->pid;
    retire_daemon(std::move(d));
    EXPECT_TRUE(reaped_within(pid, 10s));
}

// The order matters here: the record and its receiver are gone before the result arrives. No later
// pass can collect this grinder, so deliver_respawn is the last place where its process can be
// waited for.
TEST(GrinderChildren, AGrinderStillOnItsWayToARetiredRecordIsReaped) {
    Daemon old = down_grinder("GPU 0", 1, 0);
    auto [tx, rx] = platform::make_channel<SpawnResult>();
    old.respawn_rx = std::move(rx);
    retire_daemon(std::move(old));
    // The respawn thread finishes after its grinder record was let go.
    Daemon fresh = real_grinder("ready_echo");
    ASSERT_TRUE(fresh.child);
    const int pid = fresh.child->pid;
    deliver_respawn(tx, SpawnResult::done(std::move(fresh)));
    EXPECT_TRUE(reaped_within(pid, 10s));
}

TEST(GrinderChildren, AReplacedGrinderIsReaped) {
    // A grinder that came back while its old record still held a process.
    Daemon d = real_grinder("ready_echo");
    ASSERT_TRUE(d.child);
    const int pid = d.child->pid;
    // Marked down while its process still runs. The replacement has no process of its own, so the
    // pid watched below can only be the old one, which would stay behind if respawn_succeeded just
    // overwrote the record.
    d.down = true;
    Notes notes;
    respawn_succeeded(d, up_grinder("GPU 0"), notes);
    EXPECT_TRUE(reaped_within(pid, 10s));
}

TEST(GrinderChildren, ASilentGrinderIsKilledWaitedForAndTriedAgainLater) {
    std::vector<Daemon> daemons;
    daemons.push_back(real_grinder("hangs_mid_sweep"));
    ASSERT_TRUE(daemons[0].child && daemons[0].stdin);
    const int pid = daemons[0].child->pid;
    ASSERT_TRUE(platform::write_all(*daemons[0].stdin, "a job it will never answer\n"));
    // One entry for the grinder and a last, empty one for the CPU. The range must not be empty,
    // because a grinder without work is not expected to answer and would not be judged.
    const std::vector<NonceRange> ranges = {{0, 100}, {}};
    SweepResult result;
    // collect_replies is called directly here, so the test has to size the rates itself, one for
    // each grinder.
    result.rates.assign(1, 0.0);
    // A sweep that started past the grinder's 30 s budget.
    collect_replies(daemons, ranges, std::chrono::steady_clock::now() - 31s, kill_reap, result);

    const Daemon& d = daemons[0];
    EXPECT_TRUE(d.down);
    EXPECT_FALSE(d.hung);
    EXPECT_EQ(d.silences, 1u);
    // The record keeps its child after the kill, now with an exit status. That is how a grinder
    // that was waited for differs from a hung one.
    ASSERT_TRUE(d.child);
    EXPECT_TRUE(d.child->status) << "killed and waited for within the sweep";
    EXPECT_TRUE(reaped_within(pid, 1s));
    EXPECT_EQ(grinder_care(d, d.down_since + 9s), GrinderCare::None);
    EXPECT_EQ(grinder_care(d, d.down_since + 10s), GrinderCare::StartRespawn);
}

// --- health as a sweep judges it ----------------------------------------------

TEST(GrinderHealth, CrashBackoffDoublesFromTenSecondsUpToFiveMinutes) {
    // The delay is 10 s times two for each crash after the first: the fifth gives 160 s, the sixth
    // would give 320 s and is held at 300.
    const std::uint64_t expected[] = {10, 20, 40, 80, 160, 300, 300, 300};
    for (std::uint32_t n = 1; n <= 8; ++n) EXPECT_EQ(crash_backoff_secs(n), expected[n - 1]) << n;
}

namespace {

// Times are stored as distances from `now`, which is read only after the table is built. An empty
// optional means that the zero clock isn't running, which is not the same as 0s, a clock started
// in this very sweep.
struct StuckCase {
    const char* what;
    double rate;        // this sweep, grinder 0
    double other_rate;  // grinder 1
    bool cpu_hashed;
    std::optional<std::chrono::seconds> zero_for;  // zero_since this long before now
    bool stuck_before;
    bool stuck_after;
    std::optional<std::chrono::seconds> zero_after;  // expected zero_since, before now
    Notes messages;
};

}  // namespace

TEST(GrinderHealth, ACardAtZeroWhileOthersHashIsCalledStuckAfterTenMinutes) {
    const std::string stuck_text =
        "✗ GPU 0 has done 0 GH/s for 10 min while it has work and the other GPUs are hashing — "
        "the card is stuck in the driver. Restarting the miner won't fix it: reboot the rig";
    // The clock starts only while another worker hashes, and a sweep in which nobody does neither
    // starts nor clears it: 300 s stays 300 s. Ten minutes are inclusive, so 599 s is quiet and
    // 600 s raises the alert. The stuck flag then holds back a repeat at 900 s. Any rate above
    // zero clears the clock, but the good news is told only if the grinder had been called stuck.
    const StuckCase cases[] = {
        {"first zero while another hashes starts the clock",
         0,
         1.0,
         false,
         std::nullopt,
         false,
         false,
         0s,
         {}},
        {"the CPU hashing counts as another", 0, 0, true, std::nullopt, false, false, 0s, {}},
        {"599 s is not yet stuck", 0, 1.0, false, 599s, false, false, 599s, {}},
        {"600 s is stuck", 0, 1.0, false, 600s, false, true, 600s, {gpu_down(stuck_text)}},
        {"told once only", 0, 1.0, false, 900s, true, true, 900s, {}},
        {"nobody hashing changes nothing", 0, 0, false, 300s, false, false, 300s, {}},
        {"nobody hashing and no clock yet",
         0,
         0,
         false,
         std::nullopt,
         false,
         false,
         std::nullopt,
         {}},
        {"hashing again",
         2.5,
         1.0,
         false,
         900s,
         true,
         false,
         std::nullopt,
         {log_note("✓ GPU 0 is hashing again (2.50 GH/s)")}},
        {"hashing clears the clock quietly", 0.4, 0, false, 100s, false, false, std::nullopt, {}},
    };
    const Instant now = std::chrono::steady_clock::now();
    for (const auto& c : cases) {
        std::vector<Daemon> daemons(2);
        daemons[0].name = "GPU 0";
        daemons[1].name = "GPU 1";
        if (c.zero_for) daemons[0].zero_since = now - *c.zero_for;
        daemons[0].stuck = c.stuck_before;
        // Both grinders have work in every case. The CPU's entry stays empty even where the CPU
        // hashed, because check_stuck learns that from its own argument.
        const std::vector<NonceRange> ranges = {{0, 100}, {100, 100}, {}};
        const std::vector<double> rates = {c.rate, c.other_rate};
        Notes messages;
        check_stuck(daemons, ranges, rates, c.cpu_hashed, now, messages);
        EXPECT_EQ(messages, c.messages) << c.what;
        EXPECT_EQ(daemons[0].stuck, c.stuck_after) << c.what;
        if (c.zero_after) {
            ASSERT_TRUE(daemons[0].zero_since.has_value()) << c.what;
            // An exact comparison is possible as both sides come from the same `now`: a clock that
            // was already running must keep its start, not be set anew.
            EXPECT_EQ(*daemons[0].zero_since, now - *c.zero_after) << c.what;
        } else {
            EXPECT_FALSE(daemons[0].zero_since.has_value()) << c.what;
        }
    }
}

// All else speaks for a verdict: both clocks stand at 1000 s, well past the ten minutes, and the
// third grinder hashes at 3.0. Only being down saves the first and only having no range saves the
// second.
TEST(GrinderHealth, DownOrIdleGrindersAreNotJudged) {
    const Instant now = std::chrono::steady_clock::now();
    std::vector<Daemon> daemons(3);
    daemons[0].down = true;
    daemons[0].zero_since = now - 1000s;
    daemons[1].zero_since = now - 1000s;  // no range this sweep
    const std::vector<NonceRange> ranges = {{0, 100}, {}, {100, 5}};
    const std::vector<double> rates = {0, 0, 3.0};
    Notes messages;
    check_stuck(daemons, ranges, rates, false, now, messages);
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(daemons[0].stuck);
    EXPECT_FALSE(daemons[1].stuck);
}

}  // namespace tandrel
