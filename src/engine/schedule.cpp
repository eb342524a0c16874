/*
 * Plans one sweep and settles it afterwards. choose_jobs() either gives the whole sweep to the
 * donation's job or builds one job per ready session and spreads the workers over them by credit;
 * plan_secs() then derives the length from the intervals learned on the way. Once the sweep has
 * run, submit_found() re-hashes the reported nonces and sends the good ones, and note_searched()
 * moves the ledger on, so that next_job() continues from there. Both look the connection up again
 * through the job, since it may be gone by then, and both need the plan unchanged, because workers
 * refer to jobs by index.
 */
#include "engine/schedule.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "core/tell.h"

namespace tandrel {

namespace {

// The connection a job of the plan was made on, if it is still there.
Conn* conn_of(EngineState& state, const Job& job) {
    // A pointer to the optional itself lets one test below cover both an index out of range and a
    // slot whose connection was dropped. Callers skip the job on null.
    std::optional<Conn>* slot = nullptr;
    if (job.donation) {
        slot = &state.donation;
    } else if (job.session < state.sessions.size()) {
        slot = &state.sessions[job.session].conn;
    }
    return slot && *slot ? &**slot : nullptr;
}

}  // namespace

DonationTurn donation_turn(double credit, bool donation_ready, double donate_pct) {
    if (!donation_ready) return {0.0, false};
    const double step = donate_pct / 100.0;
    // With donate_pct 25 the credit runs 0.25, 0.5, 0.75 and 1.0; the fourth turn is the
    // donation's and leaves 0. What exceeds 1 is carried over, so the long-run share stays exact
    // for percentages that do not divide evenly.
    credit = std::min(credit + step, step + 1.0);
    if (credit >= 1.0) return {credit - 1.0, true};
    return {credit, false};
}

std::optional<std::size_t> pick_session(std::span<const SessionShare> shares,
                                        const std::vector<bool>& has_job,
                                        std::map<std::size_t, double>& credits) {
    const auto with_job = [&](const SessionShare& s) {
        return s.session < has_job.size() && has_job[s.session];
    };
    if (std::none_of(shares.begin(), shares.end(), with_job)) return std::nullopt;
    // A worker with one session skips the credits altogether, so nothing builds up that would tilt
    // a later split.
    if (shares.size() == 1) return shares.front().session;
    // Every session earns its weight, job or not, so one that comes back
    // after a gap catches up on the sweeps it missed.
    for (const auto& s : shares) credits[s.session] += s.weight / 100.0;
    // Weights 75 and 25 from zero: 0.75/0.25 picks the first and leaves -0.25/0.25; 0.5/0.5 is a
    // tie and picks the second, leaving 0.5/-0.5; then 1.25/-0.25 and 1/0 both pick the first and
    // end at 0/0. That is three sweeps to one, after which the cycle repeats.
    std::optional<std::size_t> best;
    for (const auto& s : shares) {
        if (!with_job(s)) continue;
        if (!best || credits[s.session] >= credits[*best]) best = s.session;
    }
    credits[*best] -= 1.0;
    return best;
}

std::vector<SessionShare> shares_of(const std::vector<Session>& sessions, std::size_t worker) {
    std::vector<SessionShare> out;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        const Session& s = sessions[i];
        for (std::size_t k = 0; k < s.workers.size(); ++k) {
            if (s.workers[k] != worker) continue;
            // A worker without a weight of its own gets 0: the session then earns no credit, but
            // can still be picked when the worker's other sessions have no job.
            out.push_back({i, k < s.weights.size() ? s.weights[k] : 0.0});
        }
    }
    return out;
}

double sweep_secs(std::span<const double> allowed, std::uint32_t sweep_ms) {
    double secs = 0.35;
    for (double length : allowed) secs = std::min(secs, length);
    // A sweep_ms of 0 means no limit of its own. A setting of 5 is raised to 20 ms, and one of 500
    // changes nothing because 0.35 s is already shorter.
    if (sweep_ms != 0) secs = std::min(secs, std::max(sweep_ms / 1000.0, 0.02));
    return secs;
}

double session_sweep(const Session& session) {
    // The tighter of the two limits wins. A job_interval of 1 s allows 0.15 s, but a
    // clean_interval of 0.5 s gives 0.05, which is raised to 0.06, so the sweep is 0.06 s.
    return std::min(std::clamp(0.15 * session.job_interval, 0.06, 0.35),
                    std::clamp(0.1 * session.clean_interval, 0.06, 0.35));
}

void note_prevhash(Session& session, std::string_view prevhash, Instant now) {
    // An unchanged hash must not touch prevhash_at, or the gap would measure the time between jobs
    // instead of between hash changes.
    if (prevhash == session.last_prevhash) return;
    if (!session.last_prevhash.empty()) {
        // With an average of 10 s, a gap of 20 s gives 0.7 × 10 + 0.3 × 20 = 13 s. A gap outside
        // the range leaves the average alone, yet the clock below restarts from now all the same.
        const double gap = secs_between(session.prevhash_at, now);
        if (gap > 0.02 && gap < 600.0)
            session.job_interval = 0.7 * session.job_interval + 0.3 * gap;
    }
    session.last_prevhash = std::string(prevhash);
    session.prevhash_at = now;
}

void note_epoch(Session& session, std::uint64_t epoch, Instant now) {
    if (session.last_epoch == epoch) return;
    // The difference is unsigned, so the order has to be tested before it is taken. An epoch lower
    // than the last one yields no gap and just becomes the new starting point.
    if (session.last_epoch && epoch > *session.last_epoch) {
        // Going from epoch 4 to 7 in 3 s counts as a gap of 1 s, since jobs may have come and gone
        // between two calls.
        const double gap =
            secs_between(session.epoch_at, now) / static_cast<double>(epoch - *session.last_epoch);
        if (gap > 0.02 && gap < 600.0)
            session.clean_interval = 0.7 * session.clean_interval + 0.3 * gap;
    }
    session.last_epoch = epoch;
    session.epoch_at = now;
}

std::uint32_t notify_nbits(std::span<const nlohmann::json> params) {
    if (params.size() < 7 || !params[6].is_string()) return 0;
    return parse_hex_u32(params[6].get_ref<const std::string&>()).value_or(0);
}

Job make_job(Conn& conn, const std::string& extranonce1,
             const std::vector<nlohmann::json>& params) {
    Job job = build_work(conn.en2, conn.extranonce2_size, extranonce1, params);
    // The difficulty is fixed in the job here, so a set_difficulty that arrives during the sweep
    // does not change the test its shares must pass.
    job.difficulty = normalize_difficulty(conn.difficulty);
    job.bits = share_bits(job.difficulty);
    job.nbits = notify_nbits(params);
    job.epoch = conn.job_epoch;
    return job;
}

std::optional<Job> next_job(Conn& conn, const std::string& extranonce1,
                            const std::vector<nlohmann::json>& params) {
    Job job = make_job(conn, extranonce1, params);
    // This has to come before the lookups below: ledger entries are keyed by ntime and work root
    // without the prevhash, so entries of older work could make a fresh root look spent.
    ledger_scope(conn.ledger, job.prevhash, job.epoch);
    // extranonce1 is hex text, two characters to a byte.
    const std::uint64_t roots = reachable_roots(extranonce1.size() / 2, conn.extranonce2_size);
    if (roots == 0) return job;
    // Consecutive extranonce2 values walk through every reachable root, so
    // `roots` tries meet each of them once.
    for (std::uint64_t tried = 1;; ++tried) {
        job.first_nonce = ledger_next(conn.ledger, job.ntime, job.work_root);
        if (job.first_nonce < kNonceSpace) return job;
        // With 256 roots, all of them spent, the loop tests 256 jobs and stops here without
        // building a 257th.
        if (tried >= roots) return std::nullopt;
        job = make_job(conn, extranonce1, params);
    }
}

std::optional<Target32> block_target(double net_difficulty, const Job& job) {
    // The comparison also passes over a net_difficulty of 0, the value it has while it is unknown.
    if (net_difficulty > 0) return target_from_difficulty(net_difficulty);
    if (nbits_is_network(job.nbits, job.difficulty)) return nbits_to_target(job.nbits);
    return std::nullopt;
}

bool job_current(const Conn& conn, const Job& job) {
    if (job.epoch != conn.job_epoch) return false;
    // Without a usable notify there is no hash to compare, so the epoch test above decides alone
    // and the job counts as current.
    if (!conn.notify_params || conn.notify_params->size() < 2) return true;
    const nlohmann::json& prevhash = (*conn.notify_params)[1];
    return !prevhash.is_string() || prevhash.get_ref<const std::string&>() == job.prevhash;
}

ShareCheck check_share(const Job& job, std::string_view nonce,
                       const std::optional<Target32>& block) {
    const auto hash = nonce_hash(job.prevhash, job.ntime, job.work_root, nonce);
    if (!hash) return {true, false, std::nullopt};
    ShareCheck out;
    out.difficulty = hash_diff(*hash);
    out.is_block = block && meets_target(*hash, *block);
    // normalize_difficulty() may have rounded up: a pool's 16383.75 becomes 16384. The margin asks
    // for about 16367.6 here, so a hash that just meets the pool's own figure is still sent.
    out.submit = *out.difficulty >= 0.999 * job.difficulty;
    return out;
}

SweepPlan choose_jobs(EngineState& state, double donate_pct, Locked<Stats>& stats, Instant now) {
    SweepPlan plan;
    const std::size_t workers = state.worker_count();
    plan.worker_job.assign(workers, std::nullopt);
    plan.worker_session.assign(workers, std::nullopt);
    // The credits outlive the sweep and the list only grows here, so workers keep what they have
    // earned from one sweep to the next.
    if (state.split_credits.size() < workers) state.split_credits.resize(workers);

    auto donation_job = state.donation ? state.donation->ready() : std::nullopt;
    const DonationTurn turn =
        donation_turn(state.donation_credit, donation_job.has_value(), donate_pct);
    // The credit is paid before next_job() is asked, so a donation turn that finds its work spent
    // is used up and not made good later.
    state.donation_credit = turn.credit;
    // A donation job whose work is spent leaves the sweep to the user's jobs.
    auto job = turn.donation ? next_job(*state.donation, donation_job->first, donation_job->second)
                             : std::nullopt;
    if (job) {
        job->donation = true;
        plan.jobs.push_back(std::move(*job));
        plan.donation = true;
        // On a donation sweep everyone mines job 0 as one group. The sessions are not looked at,
        // so their split credits and intervals stand still and worker_session stays empty.
        std::vector<std::size_t> everyone;
        for (std::size_t w = 0; w < workers; ++w) {
            plan.worker_job[w] = 0;
            everyone.push_back(w);
        }
        plan.groups.push_back(std::move(everyone));
        return plan;
    }

    // Maps a session to its place in plan.jobs. The two differ once a session has no job: if just
    // sessions 0 and 2 have one, session 2 has job 1.
    std::vector<std::optional<std::size_t>> session_job(state.sessions.size());
    for (std::size_t i = 0; i < state.sessions.size(); ++i) {
        Session& session = state.sessions[i];
        if (!session.conn) continue;
        auto ready = session.conn->ready();
        if (!ready) continue;
        auto& [extranonce1, params] = *ready;
        // Tested before next_job(), so foreign work neither advances extranonce2 nor enters the
        // ledger or the interval averages.
        if (is_sha256_job(params)) {
            if (!session.sha256_seen) {
                session.sha256_seen = true;
                auto s = stats.lock();
                tell(*s,
                     alert_note("⛔ SHA-256 work — not mining",
                                fmt::format("{} sends SHA-256 jobs (coinbase + merkle branches); "
                                            "tandrelMiner mines BLAKE2b. Wrong port or a SHA-256 "
                                            "gateway — pick a BLAKE2b stratum",
                                            session.url)));
            }
            continue;
        }
        if (session.sha256_seen) {
            session.sha256_seen = false;
            stats.lock()->logline(fmt::format("{}: BLAKE2b work again — mining", session.url));
        }
        auto next = next_job(*session.conn, extranonce1, params);
        if (!next) continue;  // every reachable root is spent: wait for the next job
        Job& job = *next;
        // conn_of() and plan_secs() find the session again through this index.
        job.session = i;
        note_prevhash(session, job.prevhash, now);
        note_epoch(session, job.epoch, now);
        if (nbits_is_network(job.nbits, job.difficulty)) {
            auto s = stats.lock();
            if (s->net_difficulty == 0) s->job_nbits = job.nbits;
        }
        // The size before the push is the index the job is about to get, so this line has to come
        // first.
        session_job[i] = plan.jobs.size();
        plan.jobs.push_back(std::move(job));
    }

    std::vector<bool> has_job(session_job.size());
    for (std::size_t i = 0; i < session_job.size(); ++i) has_job[i] = session_job[i].has_value();
    for (std::size_t w = 0; w < workers; ++w) {
        const auto shares = shares_of(state.sessions, w);
        const auto session = pick_session(shares, has_job, state.split_credits[w]);
        if (!session) continue;
        plan.worker_session[w] = session;
        plan.worker_job[w] = session_job[*session];
    }
    // One group per session that has workers. A session with a job but no worker adds none, so the
    // position of a group need not match that of its job.
    for (std::size_t i = 0; i < state.sessions.size(); ++i) {
        std::vector<std::size_t> group;
        for (std::size_t w = 0; w < workers; ++w) {
            if (plan.worker_session[w] == i) group.push_back(w);
        }
        if (!group.empty()) plan.groups.push_back(std::move(group));
    }
    return plan;
}

double plan_secs(const EngineState& state, const SweepPlan& plan) {
    std::vector<double> allowed;
    for (const auto& job : plan.jobs) {
        if (job.donation) {
            // The donation job takes its pace from the first session.
            if (!state.sessions.empty()) allowed.push_back(session_sweep(state.sessions.front()));
        } else if (job.session < state.sessions.size()) {
            allowed.push_back(session_sweep(state.sessions[job.session]));
        }
    }
    return sweep_secs(allowed, state.sweep_ms);
}

void submit_found(EngineState& state, const SweepPlan& plan, const SweepResult& result,
                  Locked<Stats>& stats, Instant now) {
    // Both figures are copied under a short lock, so Stats is not held while nonces are hashed and
    // shares are sent.
    std::uint64_t height;
    double net_difficulty;
    {
        auto s = stats.lock();
        height = s->net_height;
        net_difficulty = s->net_difficulty;
    }
    double best = 0;
    for (std::size_t j = 0; j < plan.jobs.size(); ++j) {
        const Job& job = plan.jobs[j];
        Conn* found_on = conn_of(state, job);
        if (!found_on) continue;
        Conn& conn = *found_on;
        const auto block = block_target(net_difficulty, job);
        const bool current = job_current(conn, job);
        for (const auto& [worker, nonce] : result.found) {
            if (worker >= plan.worker_job.size() || plan.worker_job[worker] != j) continue;
            const ShareCheck check = check_share(job, nonce, block);
            // Stale nonces and those below the share difficulty count towards the best as well,
            // because this comes before the tests that drop them.
            if (check.difficulty && !job.donation) best = std::max(best, *check.difficulty);
            if (!check.submit || !current) continue;
            // Asked last, so the ledger records just the nonces that passed the tests above and
            // are about to be sent.
            if (!ledger_first_submit(conn.ledger, job.ntime, job.work_root, nonce)) continue;
            submit(conn, job.job_id, job.extranonce2, job.ntime, nonce, job.param5, check.is_block,
                   height, now);
        }
    }
    if (best > 0) {
        auto s = stats.lock();
        s->best_share_diff = std::max(s->best_share_diff, best);
    }
}

void note_searched(EngineState& state, const SweepPlan& plan, const SweepResult& result) {
    for (std::size_t j = 0; j < plan.jobs.size(); ++j) {
        const Job& job = plan.jobs[j];
        Conn* conn = conn_of(state, job);
        // A ledger that has moved on to other work has nothing to learn.
        if (!conn || conn->ledger.prevhash != job.prevhash || conn->ledger.epoch != job.epoch)
            continue;
        const std::size_t en1_bytes = conn->extranonce1 ? conn->extranonce1->size() / 2 : 0;
        if (reachable_roots(en1_bytes, conn->extranonce2_size) == 0) continue;
        std::uint64_t end = 0;
        for (std::size_t w = 0; w < plan.worker_job.size() && w < result.ranges.size(); ++w) {
            // The furthest end among the job's workers is what counts: slices that start at 0 and
            // 1000, each 1000 long, give 2000. A span of 0 means no slice was handed out.
            const NonceRange& r = result.ranges[w];
            if (plan.worker_job[w] == j && r.span > 0) end = std::max(end, r.start + r.span);
        }
        if (end > 0) ledger_searched(conn->ledger, job.ntime, job.work_root, end);
    }
}

}  // namespace tandrel
