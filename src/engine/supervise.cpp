/*
 * Starts the grinder processes, keeps a slot for each one that fails, and brings dead ones back
 * without holding up the calling loop. start_workers builds the Daemon list and publish_start
 * shows it; after that grinder_down marks a Daemon as down, and each look_after call moves it one
 * step along: wait out the delay, start an attempt on its own thread, collect the result from a
 * channel. Functions gather Notes as they work, and look_after tells them under one Stats lock at
 * its end. The position of a Daemon in the list is its worker number, so entries are replaced in
 * place and not removed while mining goes on.
 */
#include "engine/supervise.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "core/tell.h"
#include "engine/sweep.h"
#include "platform/child_run.h"
#include "platform/process.h"
#include "platform/thread_start.h"

namespace tandrel {

namespace {

// Why an attempt failed when the system refused it a thread.
std::string no_respawn_thread(std::string_view why) {
    return fmt::format("no thread to start it ({})", why);
}

// The body of a respawn thread.
void respawn_attempt(platform::Sender<SpawnResult> tx, std::uint32_t device, std::string name,
                     Spawner spawn, std::stop_token stop) {
    // The sender belongs to this thread's body, so the channel ends with the thread even if
    // nothing was sent, and look_after then sees a receiver without a value.
    deliver_respawn(tx, spawn(device, name, stop));
}

// Seconds a GPU must stay at zero, while something else hashes, before check_stuck raises its
// alert.
constexpr double kStuckSecs = 600;
}  // namespace

// --- Start --------------------------------------------------------------------

Daemon not_started(std::uint32_t device, std::string name, Instant failed_at) {
    // The failed start counts as crash 1. If the next attempt fails too, respawn_failed makes it 2
    // and the wait becomes 20 s; if it succeeds, the count is still low enough for the "back
    // online" alert.
    Daemon d;
    d.down = true;
    d.crashes = 1;
    d.silences = 0;
    d.respawn_delay = kRetrySecs;
    d.down_since = failed_at;
    d.started = failed_at;
    d.ghs = 0;
    d.name = std::move(name);
    d.device = device;
    return d;
}

WorkerSetup start_workers(std::uint32_t gpu_workers, std::size_t cpu_threads, unsigned logical,
                          const std::vector<std::string>& names, Spawner spawn, Clock clock,
                          std::stop_token stop) {
    // Errors are kept until every start has been tried, because their wording depends on whether
    // any GPU came up at all.
    struct NotStarted {
        std::uint32_t device;
        std::string name;
        std::string error;
    };
    WorkerSetup out;
    std::vector<NotStarted> failed;
    for (std::uint32_t i = 0; i < gpu_workers; ++i) {
        // A names list shorter than the worker count is allowed: worker 2 without an entry becomes
        // "GPU 2".
        std::string name = i < names.size() ? names[i] : fmt::format("GPU {}", i);
        SpawnResult started = spawn(i, name, stop);
        if (started.ok()) {
            out.daemons.push_back(std::move(*started.value));
            continue;
        }
        // The name is copied here because the call below moves it away.
        failed.push_back({i, name, std::move(started.error)});
        // Kept in its slot so that the worker numbering holds; look_after
        // tries it again. A start may take long: the delay counts from here.
        out.daemons.push_back(not_started(i, std::move(name), clock()));
    }
    const bool any_up = std::any_of(out.daemons.begin(), out.daemons.end(),
                                    [](const Daemon& d) { return !d.down; });
    // This also holds when gpu_workers is 0 and the list is empty. With the list cleared,
    // look_after has nothing to retry and the CPU fallback below can apply.
    if (!any_up) {
        // No GPU for this run: nothing is ever tried again.
        for (Daemon& d : out.daemons) retire_daemon(std::move(d));
        out.daemons.clear();
    }

    out.cpu_threads = cpu_threads;
    // CPU threads nobody asked for are used only when no GPU is left: all logical ones, or 4 when
    // that number is unknown (0).
    if (out.cpu_threads == 0 && out.daemons.empty()) out.cpu_threads = logical ? logical : 4;

    std::vector<std::string> ready;
    for (const auto& d : out.daemons) {
        out.names.push_back(d.name);
        out.offline.push_back(d.down);
        if (!d.down) ready.push_back(d.name);
    }
    // All CPU threads together form one worker, placed after the GPUs. publish_health appends its
    // entry in the same place, so the lists stay parallel.
    if (out.cpu_threads) {
        std::string cpu = fmt::format("CPU ({} threads)", out.cpu_threads);
        out.names.push_back(cpu);
        out.offline.push_back(false);
        ready.push_back(std::move(cpu));
    }

    const bool gpus_left = !out.daemons.empty();
    if (gpus_left && !failed.empty()) {
        std::vector<std::string> missing;
        for (const auto& f : failed)
            missing.push_back(fmt::format("{} (GPU {})", f.name, f.device));
        out.notes.push_back(log_note(
            fmt::format("{} of {} worker(s) ready: {} · NOT STARTED: {}", ready.size(),
                        out.names.size(), fmt::join(ready, ", "), fmt::join(missing, ", "))));
    } else {
        out.notes.push_back(
            log_note(fmt::format("{} worker(s) ready: {}", ready.size(), fmt::join(ready, ", "))));
    }
    for (const auto& f : failed) {
        out.notes.push_back(
            log_note(gpus_left ? fmt::format("✗ GPU {} ({}) did not start: {} — retrying in {}s",
                                             f.device, f.name, f.error, kRetrySecs)
                               : fmt::format("  GPU {} grinder did not start: {} → mining on CPU",
                                             f.device, f.error)));
    }
    if (gpus_left && !failed.empty()) {
        std::vector<std::string> missing;
        for (const auto& f : failed) missing.push_back(f.name);
        // With 4 GPU workers and 1 failure this reads "3 of 4 GPUs up".
        out.notes.push_back(alert_note(
            "GPU not started",
            fmt::format("{} of {} GPUs up — {} did not start, retrying",
                        gpu_workers - failed.size(), gpu_workers, fmt::join(missing, ", "))));
    }
    return out;
}

void publish_start(const WorkerSetup& setup, Stats& stats) {
    stats.worker_names = setup.names;
    // Sized like worker_names, so one index means the same worker in names, rates and offline
    // flags.
    stats.worker_ghs.assign(setup.names.size(), 0.0);
    stats.worker_offline = setup.offline;
    tell(stats, setup.notes);
}

// --- Health -------------------------------------------------------------------

void publish_health(std::span<const Daemon> daemons, bool cpu_grinds, Stats& stats) {
    // Everything is rebuilt from the daemons, so repeated calls do not add up. The order must stay
    // that of start_workers, GPUs first and CPU last.
    stats.worker_offline.clear();
    stats.flapping_gpus.clear();
    stats.stuck_gpus = 0;
    for (const auto& d : daemons) {
        stats.worker_offline.push_back(d.down);
        if (d.hung) {
            // A hung GPU is counted as stuck only, whatever its history. Otherwise crashes and
            // silences are added: 3 and 3 make 6 and are listed, 5 in total are not.
            ++stats.stuck_gpus;
        } else if (d.crashes + d.silences > 5) {
            stats.flapping_gpus.push_back(d.name);
        }
    }
    if (cpu_grinds) stats.worker_offline.push_back(false);
}

// --- Look-after decisions -------------------------------------------------------

bool respawn_due(const Daemon& d, Instant now) {
    // An instant before down_since would give a negative count, which as an unsigned number would
    // be huge and make the respawn due at once.
    if (now < d.down_since) return false;
    const auto down_for = std::chrono::duration_cast<std::chrono::seconds>(now - d.down_since);
    // The cast above cuts off fractions: with a delay of 10, 9.9 s counts as 9 and is not yet due.
    return static_cast<std::uint64_t>(down_for.count()) >= d.respawn_delay;
}

std::optional<Instant> next_respawn_at(std::span<const Daemon> daemons) {
    std::optional<Instant> first;
    for (const Daemon& d : daemons) {
        // A hung grinder waits for its process to exit and a running attempt for its result, so
        // neither has an instant to wake up for.
        if (!d.down || d.hung || d.respawn_rx) continue;
        const Instant due = d.down_since + std::chrono::seconds(d.respawn_delay);
        if (!first || due < *first) first = due;
    }
    return first;
}

bool any_worker_up(std::span<const Daemon> daemons, std::size_t cpu_threads) {
    return cpu_threads > 0 ||
           std::any_of(daemons.begin(), daemons.end(), [](const Daemon& d) { return !d.down; });
}

GrinderCare grinder_care(const Daemon& d, Instant now) {
    // The order of these tests matters. A hung daemon is also down, so it must be caught first or
    // a second grinder would be started beside the one that will not die. The respawn_rx test
    // likewise keeps a second attempt from starting while one is under way.
    if (d.hung) return GrinderCare::PollExit;
    if (!d.down) return GrinderCare::None;
    if (d.respawn_rx) return GrinderCare::CollectRespawn;
    if (respawn_due(d, now)) return GrinderCare::StartRespawn;
    return GrinderCare::None;
}

void hung_grinder_exited(Daemon& d, Instant now, Notes& notes) {
    d.child.reset();  // reaped by the question that found it gone
    // The daemon stays down; clearing hung only lets grinder_care treat it as an ordinary respawn
    // once the new delay has passed.
    d.hung = false;
    d.down_since = now;
    d.respawn_delay = kRetrySecs;
    notes.push_back(log_note(fmt::format(
        "✓ {} grinder finally exited (driver let go) — retrying it in {}s", d.name, kRetrySecs)));
}

void respawn_failed(Daemon& d, std::string_view error, Instant now, Notes& notes) {
    // The wait restarts from this failure, not from the original outage, and grows with the crash
    // count.
    d.down_since = now;
    d.crashes += 1;
    d.respawn_delay = crash_backoff_secs(d.crashes);
    notes.push_back(log_note(fmt::format("✗ {} still not starting: {} — next try in {}s", d.name,
                                         error, d.respawn_delay)));
}

void respawn_succeeded(Daemon& d, Daemon fresh, Notes& notes) {
    // The counts outlive the process, so backoff and the flapping list see the GPU's whole history
    // rather than starting over with each respawn.
    fresh.crashes = d.crashes;
    fresh.silences = d.silences;
    // After the swap `fresh` holds the old daemon, whose leftover pipes and child are then let go.
    std::swap(d, fresh);
    retire_daemon(std::move(fresh));
    // Matches the alerts of down_note: a first crash or silence was alerted, so its recovery is
    // too, while later ones are only logged.
    if (d.crashes <= 1 && d.silences <= 1) {
        notes.push_back(alert_note("GPU back online", fmt::format("{} is hashing again", d.name)));
    } else {
        notes.push_back(log_note(fmt::format("✓ {} back online", d.name)));
    }
}

// --- Threads and children ---------------------------------------------------------

void deliver_respawn(platform::Sender<SpawnResult>& tx, SpawnResult result) {
    // The handle is copied out first, since the result is moved into send and cannot be asked
    // afterwards.
    std::optional<ChildHandle> child;
    if (result.ok() && result.value->child) child = result.value->child;
    // An undelivered grinder is dropped inside send: its input closes and it
    // ends on its own; only its process is left to wait for.
    if (!tx.send(std::move(result)) && child && !child->status) platform::reap_later(*child);
}

Result<> start_respawn(Daemon& d, Spawner spawn, std::stop_token stop) {
    auto [tx, rx] = platform::make_channel<SpawnResult>();
    auto started =
        platform::start_detached(respawn_attempt, std::move(tx), d.device, d.name, spawn, stop);
    // The receiver is stored only when the thread runs. On failure the daemon is unchanged, and
    // look_after books it as a failed attempt.
    if (started.ok()) d.respawn_rx = std::move(rx);
    return started;
}

void retire_daemon(Daemon d) {
    const std::optional<ChildHandle> child = d.child;
    std::optional<platform::Receiver<SpawnResult>> pending = std::move(d.respawn_rx);
    // Moving from an optional leaves it engaged, so it is emptied explicitly.
    d.respawn_rx.reset();
    // Closing its input first lets a live grinder see the end and exit.
    d.stdin.reset();
    d.stdout_rx = {};
    d.stderr_rx = {};
    if (child && !child->status) platform::reap_later(*child);
    // An attempt may still be running for this daemon and could yet bring a live grinder, which
    // somebody has to receive and shut down.
    if (!pending) return;
    // Without a thread the receiver goes here: the attempt's result then
    // finds nobody, and deliver_respawn lets go of it the same way.
    (void)platform::start_detached([rx = std::move(*pending)]() mutable {
        // Waits as long as the attempt takes, which is why it has a thread of its own. A grinder
        // that arrives is retired in turn; no value means the sender went away without a result.
        auto got = rx.recv();
        if (!got.value) return;
        if (got.value->ok()) retire_daemon(std::move(*got.value->value));
    });
}

// --- The loop's part ------------------------------------------------------------

void look_after(std::vector<Daemon>& daemons, bool cpu_grinds, Locked<Stats>& stats, Instant now,
                Spawner spawn, std::stop_token stop) {
    // Once a stop is requested, no new attempt is started and no result collected.
    if (stop.stop_requested()) return;
    bool changed = false;
    Notes notes;
    for (Daemon& d : daemons) {
        switch (grinder_care(d, now)) {
            case GrinderCare::None:
                break;
            case GrinderCare::PollExit:
                // Still running, or the system cannot tell: it stays off.
                if (d.child && platform::try_wait_child(*d.child)) {
                    hung_grinder_exited(d, now, notes);
                    changed = true;
                }
                break;
            case GrinderCare::CollectRespawn: {
                auto got = d.respawn_rx->try_recv();
                // The attempt is still running: the receiver stays for the next pass. A closed
                // channel falls through and counts as a failure.
                if (got.status == platform::RecvStatus::TimedOut) break;
                // Cleared before the daemon is replaced, so that retire_daemon does not take the
                // finished attempt for a pending one.
                d.respawn_rx.reset();
                changed = true;
                if (got.value && got.value->ok()) {
                    respawn_succeeded(d, std::move(*got.value->value), notes);
                } else {
                    respawn_failed(
                        d, got.value ? got.value->error : std::string("respawn thread vanished"),
                        now, notes);
                }
                break;
            }
            // A started attempt does not set `changed`: the daemon is still down, so there is
            // nothing new to publish until its result is collected.
            case GrinderCare::StartRespawn:
                // No thread for the attempt is an attempt that failed.
                if (auto started = start_respawn(d, spawn, stop); !started.ok()) {
                    respawn_failed(d, no_respawn_thread(started.error), now, notes);
                    changed = true;
                }
                break;
        }
    }
    if (!changed) return;
    // Taken only when something changed and after all process and thread work, so the lock is held
    // briefly and the notes and health flags appear together.
    auto s = stats.lock();
    tell(*s, notes);
    publish_health(daemons, cpu_grinds, *s);
}

std::uint64_t crash_backoff_secs(std::uint32_t crashes) {
    // Crashes 1, 2, 3 wait 10, 20, 40 s; the fifth waits 160 s, and from the sixth on 320 is
    // capped to 300. Zero is handled apart because subtracting 1 would wrap around.
    const std::uint32_t doublings = std::min<std::uint32_t>(crashes == 0 ? 0 : crashes - 1, 5);
    return std::min<std::uint64_t>(10ULL << doublings, 300);
}

namespace {

// The first crash or silence of a grinder is worth an alert; later ones are
// only logged, so a flapping card does not flood the user's channels.
Note down_note(std::string text, bool first) {
    return first ? alert_note("GPU down", std::move(text)) : log_note(std::move(text));
}

}  // namespace

void grinder_down(Daemon& d, GrinderFault fault, bool kill_failed, double budget_secs,
                  double since_start_secs, Instant now, Notes& notes) {
    // Silences always wait this fixed time; only crashes lengthen the delay.
    std::uint64_t delay = kRetrySecs;
    if (fault == GrinderFault::Crashed) {
        d.crashes += 1;
        delay = crash_backoff_secs(d.crashes);
    } else {
        d.silences += 1;
    }
    // Set here and cleared only by hung_grinder_exited. The child handle is left in place, since
    // look_after needs it to ask whether the process has gone.
    if (kill_failed) d.hung = true;
    d.down = true;
    d.ghs = 0;
    d.down_since = now;
    d.respawn_delay = delay;

    // A hung driver is alerted whatever the fault or count, because no respawn will be tried until
    // the process exits.
    if (d.hung) {
        notes.push_back(alert_note(
            "GPU down",
            fmt::format("✗ {} GPU DRIVER HUNG — its grinder ignores kill (stuck in the driver). "
                        "This GPU stays off until you reboot the rig (a miner restart can't free "
                        "it)",
                        d.name)));
    } else if (fault == GrinderFault::Crashed) {
        notes.push_back(down_note(fmt::format("⚠ {} grinder exited (crash #{}) — respawning in {}s",
                                              d.name, d.crashes, delay),
                                  d.crashes == 1));
    } else {
        notes.push_back(down_note(
            fmt::format("⚠ {} silent for {:.0f}s (sweep started {:.0f}s ago · last sweep {:.2f}s) "
                        "— killed · respawning in 10s",
                        d.name, budget_secs, since_start_secs, d.last_sweep),
            d.silences == 1));
    }

    // Whatever it said on its way out is often the only clue.
    for (std::size_t i = 0; i < kStderrTailLines; ++i) {
        // Takes only lines already waiting, so a grinder that still holds its pipe open cannot
        // stall the caller. Lines that come out empty after cleaning still count towards the
        // limit.
        auto got = d.stderr_rx.try_recv();
        if (got.status != platform::RecvStatus::Got) break;
        const std::string text = clean_grinder_text(*got.value);
        if (!text.empty()) notes.push_back(log_note(fmt::format("  {} stderr: {}", d.name, text)));
    }
}

void check_stuck(std::span<Daemon> daemons, std::span<const NonceRange> ranges,
                 std::span<const double> rates, bool cpu_hashed, Instant now, Notes& notes) {
    for (std::size_t i = 0; i < daemons.size(); ++i) {
        Daemon& d = daemons[i];
        // Ranges and rates are matched to daemons by index. A GPU that is down or was given no
        // nonces is not judged, since its zero says nothing about the card.
        if (d.down || i >= ranges.size() || ranges[i].span == 0) continue;
        const double rate = i < rates.size() ? rates[i] : 0;
        if (rate > 0) {
            // Recovery is noted only if the alert went out; a shorter spell at zero ends silently.
            if (d.stuck) {
                notes.push_back(
                    log_note(fmt::format("✓ {} is hashing again ({:.2f} GH/s)", d.name, rate)));
            }
            d.zero_since.reset();
            d.stuck = false;
            continue;
        }
        // Zero counts against this card only if the CPU or another GPU hashed in the same round.
        // When everything stands still, the cause may be shared, and the clock is not started.
        bool others = cpu_hashed;
        for (std::size_t j = 0; j < rates.size() && !others; ++j) others = j != i && rates[j] > 0;
        if (!others) continue;
        if (!d.zero_since) d.zero_since = now;
        const double zero_secs = secs_between(*d.zero_since, now);
        // From the first zero at 0 s, the alert comes at the first check at or after 600 s and
        // says 10 min. `stuck` keeps it from repeating until a rate above zero clears it. The
        // daemon is not marked down, so no respawn follows from this.
        if (zero_secs >= kStuckSecs && !d.stuck) {
            d.stuck = true;
            notes.push_back(alert_note(
                "GPU down",
                fmt::format("✗ {} has done 0 GH/s for {} min while it has work and the other GPUs "
                            "are hashing — the card is stuck in the driver. Restarting the miner "
                            "won't fix it: reboot the rig",
                            d.name, static_cast<std::uint64_t>(zero_secs / 60))));
        }
    }
}

}  // namespace tandrel
