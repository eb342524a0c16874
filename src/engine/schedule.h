// One sweep of the engine: which job each worker mines (the donation credit,
// one job per session, the split credits of workers shared between pools),
// how long the sweep lasts, and the check and submission of what it found.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/engine_state.h"
#include "engine/job.h"
#include "engine/sweep.h"
#include "engine/work.h"

namespace tandrel {

// The donation credit after one turn that reached job choice, and whether
// this sweep mines the donation's job. The credit grows by donate_pct / 100
// per sweep while the donation connection has a job (capped at that step
// plus one) and falls to 0 while it has none.
struct DonationTurn {
    double credit = 0;
    bool donation = false;
};
DonationTurn donation_turn(double credit, bool donation_ready, double donate_pct);

// One session a worker mines, with its weight in percent.
struct SessionShare {
    std::size_t session = 0;
    double weight = 0;
};

// The session a worker mines this sweep, given the sessions it belongs to
// (`shares`, in session order) and which sessions have a job. A worker of one
// session takes it; a split worker earns weight / 100 on each of its sessions
// every sweep and mines the one with a job and the largest credit (the later
// on a tie), which then pays 1. Nothing when none of its sessions has a job.
std::optional<std::size_t> pick_session(std::span<const SessionShare> shares,
                                        const std::vector<bool>& has_job,
                                        std::map<std::size_t, double>& credits);

// The (session, weight) pairs of `worker` over the plan's sessions.
std::vector<SessionShare> shares_of(const std::vector<Session>& sessions, std::size_t worker);

// Sweep length in seconds: the shortest of the lengths the jobs' sessions
// allow (session_sweep), starting from 0.35; a configured sweep_ms (at least
// 20 ms) can only shorten it.
double sweep_secs(std::span<const double> allowed, std::uint32_t sweep_ms);

// The longest sweep a session's work allows, in seconds. A sweep that a job
// voiding the work before it overtakes is thrown away whole, so sweeps are
// kept to a small part of the time between such jobs: 0.15 of the average
// time between new previous-block hashes, and a tenth of that between clean
// jobs, which a pool may send every half second under one hash; each within
// 0.06 and 0.35.
double session_sweep(const Session& session);

// Notes the previous-block hash of a session's new job: the running average
// of the time between hash changes moves 30 % towards each plausible gap
// (0.02..600 s).
void note_prevhash(Session& session, std::string_view prevhash, Instant now);

// Notes the job epoch of a session's new job: the running average of the
// time between jobs that void the work before them moves 30 % towards each
// plausible gap (0.02..600 s), a gap over several such jobs counting as that
// many equal gaps. The first epoch of a connection only starts the clock.
void note_epoch(Session& session, std::uint64_t epoch, Instant now);

// notify params[6] as compact nBits; 0 when missing or unreadable.
std::uint32_t notify_nbits(std::span<const nlohmann::json> params);

// The job of one connection: fresh work (the connection's extranonce2
// advances), its normalised share difficulty, bits, nBits and job epoch.
Job make_job(Conn& conn, const std::string& extranonce1, const std::vector<nlohmann::json>& params);

// The job of one connection on work it has not searched yet: a work root that
// comes round again is searched on from where its last sweep ended, a spent
// one is passed over for the next extranonce2, and nothing comes back when
// every root the pool's extranonce leaves reachable is spent: then the
// connection waits for its next job rather than hash the same headers again.
std::optional<Job> next_job(Conn& conn, const std::string& extranonce1,
                            const std::vector<nlohmann::json>& params);

// A share is a block when its hash is at most this: the network difficulty's
// target when it is known, else the job's nBits when they look like the
// network's; otherwise nothing is a block.
std::optional<Target32> block_target(double net_difficulty, const Job& job);

// False once the connection's latest notify has another previous-block hash,
// or once a notify voided the earlier jobs (clean_jobs): shares of the job are
// stale then.
bool job_current(const Conn& conn, const Job& job);

struct ShareCheck {
    bool submit = false;  // passes the share test (staleness is the caller's)
    bool is_block = false;
    std::optional<double> difficulty;  // of the hash; none when it cannot be computed
};

// Re-hashes a reported nonce and tests it against 0.999 × the job's share
// difficulty and the block target. A nonce whose hash cannot be computed is
// passed on untested, for the pool to judge.
ShareCheck check_share(const Job& job, std::string_view nonce,
                       const std::optional<Target32>& block);

// What one sweep mines.
struct SweepPlan {
    std::vector<Job> jobs;
    std::vector<std::optional<std::size_t>> worker_job;      // per worker
    std::vector<std::optional<std::size_t>> worker_session;  // per worker
    std::vector<std::vector<std::size_t>> groups;            // workers sharing a job's nonces
    bool donation = false;
};

// Chooses this sweep's jobs: advances the donation credit and the split
// credits, refuses SHA-256 work (one alert per connection), updates the job
// intervals and publishes the job's nBits while the network difficulty is
// unknown. No jobs means there is nothing to mine.
SweepPlan choose_jobs(EngineState& state, double donate_pct, Locked<Stats>& stats, Instant now);

// The planned sweep length for these jobs.
double plan_secs(const EngineState& state, const SweepPlan& plan);

// Checks every found nonce against its job and submits the shares of jobs
// that are still current; raises the best share difficulty.
void submit_found(EngineState& state, const SweepPlan& plan, const SweepResult& result,
                  Locked<Stats>& stats, Instant now);

// Records in each job's connection how far this sweep searched its work
// root, from the slices the sweep handed out.
void note_searched(EngineState& state, const SweepPlan& plan, const SweepResult& result);

}  // namespace tandrel
