// The engine thread: one stratum session per pool that a worker mines, the
// donation connection, the session watchdogs, the view that the UI and the
// API read, and one sweep per turn. Every decision that depends on time is a
// function of the state and the instant handed in; the loop only glues them
// to the clock, the sockets and the sleeps.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/state.h"
#include "engine/engine_state.h"
#include "engine/grinder.h"
#include "engine/schedule.h"
#include "engine/stratum.h"
#include "engine/supervise.h"
#include "engine/sweep.h"

namespace tandrel {

// --- Start --------------------------------------------------------------------

// The state right after start: no sessions, no plan, the first donation
// connect not delayed.
EngineState new_engine_state(WorkerSetup setup, std::uint32_t sweep_ms, Instant now);

// The grinder care of one turn (engine/supervise.h) over the state's
// grinders.
void look_after_grinders(EngineState& state, Locked<Stats>& stats, Instant now, Spawner spawn);

// --- Plan ---------------------------------------------------------------------

struct PoolGroup {
    std::string url;
    std::string name;  // of the group's first item
    std::vector<std::size_t> workers;
    std::vector<double> weights;  // percent, parallel to workers

    bool operator==(const PoolGroup&) const = default;
};

// What the sessions' connections depend on: the target's URL, address,
// worker name, network, donation and the split's pools and weights; not the
// stratums' display names.
std::string connection_signature(const Target& target);

// The whole plan: the connection signature and the stratums' names, so that
// a switch between two entries on one address is a change of plan too.
std::string plan_signature(const Target& target);

// One group per pool that at least one of `worker_count` workers mines, in
// order of first mention: the selected pool first, a worker without a split
// mining it at 100 %.
std::vector<PoolGroup> plan_groups(const Target& target, std::size_t worker_count);

// "group {name} → workers 0, 1 (70%)".
std::string group_line(const Session& session);

// The viewed session's index for `n` sessions.
std::size_t clamp_view(std::size_t view_group, std::size_t n);

// The session the UI views, for `n` sessions: the engine's one reading of
// the UI's cursor.
std::size_t viewed_session(const Stats& stats, std::size_t n);

// The sessions' modes in order, adjacent repeats removed.
std::vector<PoolMode> session_modes(const std::vector<Session>& sessions);

// Replaces the sessions with those of the new plan, clears the split credits
// and the donation connection, and publishes the groups; the connect attempts
// of what it drops run on in EngineState::left_attempts. A plan that differs
// from the current one only in the stratums' names keeps the sessions and
// their connections: they take the new names and the modes those give.
void rebuild_plan(EngineState& state, const Target& target, Locked<Stats>& stats, Instant now);

// --- Sessions -----------------------------------------------------------------

// Time without a new job after which a session resubscribes:
// 6 × its job interval, kept within 90..600 s.
double job_timeout_secs(double job_interval);

// Why a pumped connection must go, whether that counts as a failure (the
// back-off), and whether it failed by dying early.
struct DropDecision {
    std::string reason;
    bool failed = false;
    bool early = false;
};

// The watchdog verdict on a session's live connection after a pump that
// said `alive`: a dead connection, a pool that has stopped reading (its
// outbox stuck), 90 s without bytes, or no new job within job_timeout_secs.
// A connection that dies within 10 s of connecting is a failure (back-off),
// and so is one whose pool stopped reading, whose unsent shares are told as
// lost; any other end reconnects at once.
std::optional<DropDecision> watch_session(const Session& session, bool alive, Instant now);

// Takes a refusal of the stratum login that the last pump read, if any: one
// log line with the pool's reason and the session's trouble note. The
// connection stays; the no-share watchdogs judge what follows.
void tell_login_refused(Session& session, Locked<Stats>& stats);

// Takes a refusal of the pool's extranonce2 size that the last pump read, once
// per connection: one log line and the session's trouble note. The
// connection stays but is never mined on (Conn::ready).
void tell_extranonce2_refused(Session& session, Locked<Stats>& stats);

// Seconds one share is expected to take at `ghs` on share difficulty `d`.
double expected_share_secs(double difficulty, double ghs);

// The no-work and no-share alerts of a live connection, once per connection;
// also adds the grinding time since the last check.
void check_work(Session& session, Locked<Stats>& stats, Instant now);

// A connect attempt to `url` as `login`: the one a plan change left under way
// to that address when it logs in the same way, taken over; else, unless
// another attempt left to that address is still under way (then nothing,
// and the caller tries again on a later turn), a new one through `connect`.
std::optional<ConnectAttempt> begin_attempt(EngineState& state, std::string_view url,
                                            std::string_view login, bool donate, Instant now,
                                            Connector connect);

// Forgets the attempts left under way that have ended; a connection one of
// them brought is closed.
void forget_ended_attempts(EngineState& state);

// Connects, pumps and watches session `index`. A connect is started with
// `connect` once the retry time has come, and its result taken on the turn
// that finds it there; the turn never waits for it.
void session_step(EngineState& state, std::size_t index, const std::string& login,
                  Locked<Stats>& stats, Instant now, Connector connect);

// The donation endpoint, host:port, from the settings.
std::string donation_url();

// Pumps the donation connection, or starts opening it 20 s after the start of
// the last attempt when a donation is set, and takes the attempt's result
// once it has one.
void donation_step(EngineState& state, double donate_pct, Locked<Stats>& stats, Instant now,
                   Connector connect);

// The retired-endpoint alert body for `url`.
std::string retired_body(std::string_view url);

// --- View and statistics -------------------------------------------------------

// connected, wrong_algo, pool, pool_name and mode of the viewed session.
void publish_view(const EngineState& state, Locked<Stats>& stats);

// Appends ghs × 100 (truncated, saturating) and keeps the newest 512.
void push_history(std::deque<std::uint64_t>& history, double ghs);

// The smoothed session rate: 0 without a connection, the first sample as it
// is, then 0.9 × previous + 0.1 × sample.
double smooth_rate(double previous, double sample, bool connected);

// No sweep for this long and the rates shown fall to 0: about six of the
// longest automatic sweeps, so a pool outage shows at once.
inline constexpr double kIdleRateSecs = 2.0;

// Whether the rates shown are out of date: nothing has been swept for longer
// than kIdleRateSecs.
bool rates_idle(Instant last_sweep, Instant now);

// The longest a turn in which no worker can take work sleeps: a respawn
// result, a connect under way and the pools' messages are taken in at most
// this late.
inline constexpr std::chrono::milliseconds kNoWorkerWait{200};

// The pause of a turn in which no worker can take work (the only grinder
// down or hung, and the CPU not grinding): until the earliest grinder start
// falls due, at least 1 ms and at most kNoWorkerWait.
std::chrono::milliseconds no_worker_pause(const EngineState& state, Instant now);

// The statistics after a sweep: grinder messages, worker health, rates,
// history, session rates and the live fields of the group rows.
void publish_sweep(EngineState& state, const SweepResult& result, const SweepPlan& plan,
                   Locked<Stats>& stats);

// --- The loop -------------------------------------------------------------------

// One whole sweep: choose, grind, publish, pump once more, submit. False when
// there was no job to mine.
bool run_sweep(EngineState& state, double donate_pct, Locked<Stats>& stats);

// One turn of the loop; gives the time to sleep before the next (zero after a
// sweep, no_worker_pause when no worker can take work).
std::chrono::milliseconds engine_turn(EngineState& state, Locked<Stats>& stats,
                                      Locked<Target>& target, const std::atomic<bool>& paused,
                                      Connector connect, Spawner spawn);

// Kills every grinder child, including those that start attempts under way
// brought up, waits up to `ms` for all of them together and hands any left
// to reaper threads; drops every connection and abandons every connect under
// way: the engine's part of an orderly end. Call once the stop is requested.
void stop_engine(EngineState& state, std::uint64_t ms);

// The body of the engine thread: turns until `stop` is asked for (a sweep
// under way is finished without waiting any longer for its grinders, so a
// share in flight is sent), then stop_engine. The starts of the grinders give
// up on `stop` too.
void engine(std::stop_token stop, SharedStats stats, SharedTarget target, std::uint32_t gpu_workers,
            std::size_t cpu_threads, std::shared_ptr<std::atomic<bool>> paused,
            std::uint32_t sweep_ms);

}  // namespace tandrel
