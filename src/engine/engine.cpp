/*
 * Runs the mining loop: a turn reads the wanted target, rebuilds the sessions when it changed,
 * moves every pool connection a step forward, then sweeps a batch of nonces and submits what was
 * found. EngineState belongs to this loop and is passed along without a lock, while Stats and
 * Target are shared and reached through short locks. Connects and grinder restarts run in the
 * background and are polled, so a slow pool does not hold up work for the others. Order matters:
 * sessions are settled before jobs are chosen, and connections are pumped again between a sweep
 * and the submission of its shares.
 */
#include "engine/engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "core/format.h"
#include "core/pool_mode.h"
#include "core/settings.h"
#include "core/stratums.h"
#include "core/tell.h"
#include "engine/schedule.h"
#include "engine/work.h"
#include "platform/channel.h"
#include "platform/child_run.h"
#include "platform/process.h"

namespace tandrel {

namespace {

// The worker indices as "[0, 2]".
std::string worker_list(const std::vector<std::size_t>& workers) {
    return fmt::format("[{}]", fmt::join(workers, ", "));
}

// Looks the row up by pool address and gives null when there is none. The pointer leads into
// stats.groups, so it holds only while the caller keeps the stats lock and leaves that list alone.
SessionView* row_of(Stats& stats, std::string_view pool) {
    for (auto& row : stats.groups) {
        if (row.pool == pool) return &row;
    }
    return nullptr;
}

// A pool without a row is passed over silently. An empty text clears the error, which is how
// session_step takes back an "unreachable" once the connection is up.
void set_row_error(Stats& stats, std::string_view pool, std::string error) {
    if (SessionView* row = row_of(stats, pool)) row->error = std::move(error);
}

// Leaves the groups alone. The pause and the blake2b_active gate use this by itself, so a pause
// does not wipe a group's running average.
void zero_rates(Stats& stats) {
    stats.hashrate_ghs = 0;
    std::fill(stats.worker_ghs.begin(), stats.worker_ghs.end(), 0.0);
}

// While nothing is swept, the figures of the last sweep would pass for a
// live rate: the total, every worker and every group fall to 0.
void zero_idle_rates(EngineState& state, Stats& stats) {
    zero_rates(stats);
    // The session's own rate must go as well, since publish_sweep feeds it back into smooth_rate;
    // from 0 the next sample is taken whole.
    for (auto& session : state.sessions) session.hashrate_ghs = 0;
    for (auto& row : stats.groups) row.hashrate_ghs = 0;
}

// The pool's difficulty in an alert as the screens show it (never "0" for a
// fraction), and a dash for none.
std::string alert_difficulty(double difficulty) {
    return difficulty > 0 ? fmt_share_diff(difficulty) : "—";
}

// How long an orderly end waits for the grinders to die, all together.
constexpr std::uint64_t kStopReapMs = 1000;

// Takes the result of a connect attempt once it has one: false while it is
// still under way; otherwise the attempt is over, and `conn` holds the
// connection when it succeeded (an attempt whose thread vanished failed).
bool attempt_over(std::optional<ConnectAttempt>& pending, std::optional<Conn>& conn) {
    auto got = pending->result.try_recv();
    if (got.status == platform::RecvStatus::TimedOut) return false;
    // The result has already been taken out of the channel into `got`, so ending the attempt here
    // loses nothing.
    pending.reset();
    if (got.value) conn = std::move(*got.value);
    return true;
}

}  // namespace

// --- Start --------------------------------------------------------------------

EngineState new_engine_state(WorkerSetup setup, std::uint32_t sweep_ms, Instant now) {
    EngineState state;
    state.daemons = std::move(setup.daemons);
    state.cpu_threads = setup.cpu_threads;
    state.cpu_rate = 0.05;
    state.sweep_ms = sweep_ms;
    // Far enough back that the first donation connect is not delayed.
    state.donation_attempt = now - std::chrono::seconds(60);
    // One empty entry per worker, the same size that replace_sessions gives it for each new plan.
    state.split_credits.assign(state.worker_count(), {});
    // The start counts as a sweep, so the rates are not judged idle before kIdleRateSecs have
    // passed.
    state.last_sweep = now;
    return state;
}

void look_after_grinders(EngineState& state, Locked<Stats>& stats, Instant now, Spawner spawn) {
    look_after(state.daemons, state.cpu_threads != 0, stats, now, spawn, state.stop);
}

// --- Plan ---------------------------------------------------------------------

std::string connection_signature(const Target& target) {
    // Spells out what the connections depend on; when this text changes, rebuild_plan drops the
    // sessions and connects anew. Names are left out, because rename_sessions can take those over
    // on a live connection. The assign part for worker 0 split over two pools reads [(0, [("a:1",
    // 62.5), ("b:2", 37.5)])].
    std::string assign = "[";
    bool first_worker = true;
    for (const auto& [worker, items] : target.assign) {
        if (!first_worker) assign += ", ";
        first_worker = false;
        assign += fmt::format("({}, [", worker);
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i) assign += ", ";
            // {:?} quotes and escapes the URL, so a comma or bracket inside it cannot pass for the
            // list's own punctuation.
            assign += fmt::format("({:?}, {})", items[i].url, items[i].weight);
        }
        assign += "])";
    }
    assign += "]";
    return fmt::format("{}|{}|{}|{}|{}|{}", target.url, target.address, target.worker,
                       target.network, target.donate_pct, assign);
}

// Adds the names to the connection signature. engine_turn compares this text to see whether
// anything changed at all; rebuild_plan then compares the connection part to tell a rename from a
// switch. The result has its separators even for an empty target, so an empty state.signature can
// stand for "no plan yet".
std::string plan_signature(const Target& target) {
    std::string names = fmt::format("{:?}", target.name);
    for (const auto& [worker, items] : target.assign) {
        for (const auto& item : items) names += fmt::format(", {:?}", item.name);
    }
    return fmt::format("{}|[{}]", connection_signature(target), names);
}

// Turns the assignment per worker into one group per URL. The main pool is entered first and so
// leads the list if a worker uses it; the others follow in the order in which the workers first
// name them. With three workers and worker 1 assigned to pool b, the main pool gets workers 0 and
// 2, then b gets worker 1.
std::vector<PoolGroup> plan_groups(const Target& target, std::size_t worker_count) {
    std::vector<PoolGroup> groups{{target.url, target.name, {}, {}}};
    for (std::size_t w = 0; w < worker_count; ++w) {
        // A worker without an entry gives the main pool its full weight. One with an entry follows
        // that list alone, so an empty list puts it in no group.
        std::vector<AssignItem> items{{target.url, target.name, 100.0}};
        if (auto it = target.assign.find(w); it != target.assign.end()) items = it->second;
        for (const auto& item : items) {
            // Matched by URL alone: a second entry on the same address joins the group, and the
            // group keeps the name it was made with.
            auto group = std::find_if(groups.begin(), groups.end(),
                                      [&](const PoolGroup& g) { return g.url == item.url; });
            if (group == groups.end()) {
                groups.push_back({item.url, item.name, {w}, {item.weight}});
            } else {
                // Both lists grow together, so index k in workers and in weights means the same
                // worker.
                group->workers.push_back(w);
                group->weights.push_back(item.weight);
            }
        }
    }
    // The main pool was entered without workers; if all of them are assigned elsewhere it goes
    // here and gets no session.
    std::erase_if(groups, [](const PoolGroup& g) { return g.workers.empty(); });
    return groups;
}

std::string group_line(const Session& session) {
    std::vector<std::string> workers;
    for (std::size_t i = 0; i < session.workers.size(); ++i) {
        const double weight = i < session.weights.size() ? session.weights[i] : 100.0;
        // Full weight prints as the bare index, with a tolerance for rounding in the double.
        // Workers 0 and 2 at weights 100 and 40 give "0, 2 (40%)".
        workers.push_back(std::abs(weight - 100.0) <= 1e-9
                              ? std::to_string(session.workers[i])
                              : fmt::format("{} ({:.0f}%)", session.workers[i], weight));
    }
    return fmt::format("group {} → workers {}", session.name, fmt::join(workers, ", "));
}

// Holds a remembered index inside a list that may have shrunk: with n = 2, a view of 5 becomes 1.
// The test for 0 keeps n - 1 from wrapping round to the largest size_t.
std::size_t clamp_view(std::size_t view_group, std::size_t n) {
    return std::min(view_group, n == 0 ? 0 : n - 1);
}

std::size_t viewed_session(const Stats& stats, std::size_t n) {
    return clamp_view(stats.view_group, n);
}

std::vector<PoolMode> session_modes(const std::vector<Session>& sessions) {
    std::vector<PoolMode> modes;
    for (const auto& s : sessions) {
        if (modes.empty() || modes.back() != s.mode) modes.push_back(s.mode);
    }
    return modes;
}

namespace {

// New sessions for every group, the old ones dropped with their connections.
void replace_sessions(EngineState& state, const Target& target, Locked<Stats>& stats, Instant now) {
    // Read now, because rebuild_plan stores the new signature afterwards. The first plan has
    // nothing to switch from, so it logs no switch.
    const bool first_plan = state.signature.empty();
    for (auto& session : state.sessions) {
        // Saved before the sessions are cleared: begin_attempt can take the attempt up again if
        // the new plan wants the same URL and login, and until it ends it keeps a second connect
        // to that address from starting.
        if (session.connecting) state.left_attempts.push_back(std::move(*session.connecting));
    }
    state.sessions.clear();
    for (auto& g : plan_groups(target, state.worker_count())) {
        state.sessions.push_back(make_session(std::move(g.url), std::move(g.name),
                                              std::move(g.workers), std::move(g.weights), now));
    }
    // Credits built up under the old sessions do not carry over to the new ones.
    state.split_credits.assign(state.worker_count(), {});
    const std::size_t n = state.sessions.size();
    {
        auto s = stats.lock();
        if (!first_plan) {
            s->logline(fmt::format("switching stratum → {}{}", target.url,
                                   target.assign.empty() ? std::string()
                                                         : fmt::format(" + {} assigned worker(s)",
                                                                       target.assign.size())));
        }
        // The new plan may have fewer groups than the old one, so the index is brought back into
        // range together with the rows it selects.
        s->view_group = viewed_session(*s, n);
        s->overview = n >= 2;
        s->wrong_algo = false;
        s->pool_modes = session_modes(state.sessions);
        s->groups.clear();
        for (const auto& session : state.sessions) {
            // A fresh row has no connection, shares or error from the old plan; session_step and
            // publish_sweep fill those in.
            SessionView row;
            row.name = session.name;
            row.pool = session.url;
            row.workers = session.workers;
            row.weights = session.weights;
            row.mode = session.mode;
            s->groups.push_back(std::move(row));
        }
        if (n >= 2) {
            for (const auto& session : state.sessions) s->logline(group_line(session));
        }
        if (target.donate_pct > 0) {
            s->logline(fmt::format("hashrate donation {:.1f}% → Tandrel", target.donate_pct));
        }
    }
    // The donation starts over with the plan too, its attempt being parked like those of the
    // sessions.
    state.donation.reset();
    if (state.donation_connecting) {
        state.left_attempts.push_back(std::move(*state.donation_connecting));
        state.donation_connecting.reset();
    }
    // 60 seconds back is past the 20-second spacing in donation_step, so a donation connect may
    // start in this same turn.
    state.donation_attempt = now - std::chrono::seconds(60);
}

// The same pools under other names (two entries on one address): each
// session keeps its connection, so nothing is switched or logged, and takes
// its group's name and the mode that name gives; the rows and the pool-data
// modes follow.
void rename_sessions(EngineState& state, const Target& target, Locked<Stats>& stats) {
    const std::vector<PoolGroup> groups = plan_groups(target, state.worker_count());
    const bool several = state.sessions.size() >= 2;
    // Group i belongs to session i: the names play no part in how plan_groups orders its groups,
    // and the unchanged connection signature fixes the URLs, assignments and weights that do.
    for (std::size_t i = 0; i < state.sessions.size() && i < groups.size(); ++i) {
        Session& session = state.sessions[i];
        session.name = groups[i].name;
        session.mode = pool_mode(session.url, session.name);
        // A lone session's connection has no label, the same rule session_step follows when it
        // takes a connection in.
        if (session.conn && several) session.conn->label = session.name;
    }
    auto s = stats.lock();
    s->pool_modes = session_modes(state.sessions);
    for (const auto& session : state.sessions) {
        if (SessionView* row = row_of(*s, session.url)) {
            row->name = session.name;
            row->mode = session.mode;
        }
    }
}

}  // namespace

// Takes the light way, renaming in place, when a plan exists and its connection signature is
// unchanged; otherwise the sessions are replaced. state.signature is stored last because
// replace_sessions tells a first plan by finding it empty.
void rebuild_plan(EngineState& state, const Target& target, Locked<Stats>& stats, Instant now) {
    std::string connections = connection_signature(target);
    if (!state.signature.empty() && connections == state.connections) {
        rename_sessions(state, target, stats);
    } else {
        replace_sessions(state, target, stats, now);
        state.connections = std::move(connections);
    }
    state.signature = plan_signature(target);
}

// --- Sessions -----------------------------------------------------------------

double job_timeout_secs(double job_interval) {
    // Six usual job intervals, held between 90 and 600 seconds: an interval of 10 gives 60, raised
    // to 90; 30 gives 180; 200 gives 1200, cut to 600.
    return std::clamp(6.0 * job_interval, 90.0, 600.0);
}

// Judges a connection without changing it; session_step carries out the drop. The first test that
// holds supplies the reason: closed, shares stuck in the outbox, silence, then no new job. Nothing
// comes back for a session that is healthy or has no connection.
std::optional<DropDecision> watch_session(const Session& session, bool alive, Instant now) {
    if (!session.conn) return std::nullopt;
    if (!alive) {
        // A connection lost within ten seconds counts as a failure and is backed off, so a pool
        // that accepts and hangs up is not dialled again at once.
        const bool early = secs_between(session.connected_at, now) < 10.0;
        return DropDecision{"disconnected — reconnecting…", early, early};
    }
    const Conn& conn = *session.conn;
    if (outbox_stuck(conn.out, now)) {
        return DropDecision{fmt::format("the pool stopped reading — {} unsent share(s) lost",
                                        unsent_shares(conn.out)),
                            true};
    }
    // last_data starts at the moment the connection is taken in, so a pool that says nothing at
    // all is dropped by this test too.
    if (secs_between(conn.last_data, now) > 90.0) {
        return DropDecision{"no data for 90s — reconnecting…", false};
    }
    // A pool can go on answering while its jobs have stopped, which the silence test cannot see.
    const double timeout = job_timeout_secs(session.job_interval);
    if (secs_between(conn.last_job, now) > timeout) {
        return DropDecision{
            fmt::format("no new job in {}s — resubscribing…", static_cast<std::uint64_t>(timeout)),
            false};
    }
    return std::nullopt;
}

void tell_login_refused(Session& session, Locked<Stats>& stats) {
    if (!session.conn || !session.conn->login_refused) return;
    const std::string reason = std::move(*session.conn->login_refused);
    // Moving the text out leaves the optional engaged; without this reset the refusal would be
    // reported again on every turn.
    session.conn->login_refused.reset();
    auto s = stats.lock();
    s->logline(
        fmt::format("✗ {} refused the login {} ({}) — shares will not be credited; check "
                    "the address and worker name",
                    session.url, session.conn->login, reason));
    set_row_error(*s, session.url, fmt::format("login refused ({})", reason));
}

void tell_extranonce2_refused(Session& session, Locked<Stats>& stats) {
    if (!session.conn || !session.conn->extranonce2_refused || session.conn->extranonce2_told) {
        return;
    }
    // Unlike the login refusal, the refused size stays set on the connection, so a flag of its own
    // keeps the message from repeating.
    session.conn->extranonce2_told = true;
    const std::string& size = *session.conn->extranonce2_refused;
    auto s = stats.lock();
    s->logline(
        fmt::format("✗ {} asks for an extranonce2 of {} bytes; tandrelMiner sends 0 to {} "
                    "— not mining on this pool",
                    session.url, size, kMaxExtranonce2Size));
    set_row_error(*s, session.url, fmt::format("extranonce2 size {} not supported", size));
}

// Difficulty 1 stands for 2^32 hashes on average, so difficulty 10 at 1 GH/s takes about 43
// seconds per share. The floor under the rate keeps 0 GH/s from dividing by zero and gives a very
// long wait instead.
double expected_share_secs(double difficulty, double ghs) {
    return difficulty * 4294967296.0 / (std::max(ghs, 1e-6) * 1e9);
}

// Warns at most once per connection, as session_step clears work_warned when it takes in a new
// one. It looks for two things: no job at all after 45 seconds, and jobs that bring no accepted
// share although the workers are grinding.
void check_work(Session& session, Locked<Stats>& stats, Instant now) {
    if (session.work_warned || !session.conn) return;
    const Conn& conn = *session.conn;
    if (secs_between(session.connected_at, now) > 45.0 && !conn.notify_params) {
        session.work_warned = true;
        auto s = stats.lock();
        tell(*s,
             alert_note("no work from pool",
                        fmt::format("{} sent no work in 45s — check pool/algorithm", session.url)));
        return;
    }
    auto s = stats.lock();
    double rate = 0;
    for (std::size_t w : session.workers) {
        // The list of rates can be shorter than the worker indices before a sweep has been
        // published; such a worker adds nothing.
        if (w < s->worker_ghs.size()) rate += s->worker_ghs[w];
    }
    // Compared with an engaged false, so an unset value does not count as gated.
    const bool gated = s->paused || s->blake2b_active == std::optional<bool>(false);
    // Only time with a rate and no gate counts as grinding, or a long pause would make a good pool
    // look barren.
    if (!gated && rate > 0) session.grind_secs += secs_between(session.checked_at, now);
    // Moved on while gated as well; otherwise the whole pause would be added on the first turn
    // after it.
    session.checked_at = now;
    const double expected = expected_share_secs(normalize_difficulty(conn.difficulty), rate);
    // The alert waits for five times the expected share time and at least 60 seconds: with a share
    // due every 43 seconds, for more than 215 seconds of grinding. Shares arrive at random, and
    // going five expected waits without one has a chance of about e^-5, under 1 percent.
    if (conn.notify_params && conn.accepted == 0 &&
        session.grind_secs > std::max(5.0 * expected, 60.0)) {
        session.work_warned = true;
        tell(*s, alert_note(
                     "work is not usable",
                     fmt::format("{} sent work but not one accepted share in {:.0f}s of grinding "
                                 "(one was expected every ~{:.0f}s at {:.2f} GH/s, diff {}) — "
                                 "the stratum format may be incompatible",
                                 session.url, session.grind_secs, expected, rate,
                                 alert_difficulty(conn.difficulty))));
    }
}

std::string retired_body(std::string_view url) {
    return fmt::format(
        "{} is a Tandrel public SV1 endpoint: since block 977350 the pool keeps 77% of what it "
        "would pay you. Mine through a DATUM gateway of your own (SEBRIN: "
        "https://{}:8443/sebrin.php) → STRATUMS [3] → \"your gateway\" → Enter → its host:port",
        url, settings().gateway_host);
}

// Hands the caller an attempt to keep, or nothing while the address is busy. Parked attempts are
// searched first, so a plan that is switched away and back picks up its old connect rather than
// opening another.
std::optional<ConnectAttempt> begin_attempt(EngineState& state, std::string_view url,
                                            std::string_view login, bool donate, Instant now,
                                            Connector connect) {
    auto& left = state.left_attempts;
    const auto same = std::find_if(left.begin(), left.end(), [&](const ConnectAttempt& a) {
        return a.url == url && a.login == login && a.donate == donate;
    });
    if (same != left.end()) {
        // Moved out before the erase, which destroys the element `same` points to.
        ConnectAttempt taken = std::move(*same);
        left.erase(same);
        return taken;
    }
    // One attempt per address: one whose connection would carry another
    // login is waited for.
    const bool busy = std::any_of(left.begin(), left.end(),
                                  [&](const ConnectAttempt& a) { return a.url == url; });
    // A session asks again on its next turn; forget_ended_attempts clears the way once the parked
    // attempt is over.
    if (busy) return std::nullopt;
    return ConnectAttempt{std::string(url), std::string(login), donate,
                          connect(url, login, donate, now)};
}

// Asking for the status also takes the result out, so a connection that a parked attempt did bring
// up is dropped along with it. Attempts still under way stay in the list for begin_attempt.
void forget_ended_attempts(EngineState& state) {
    std::erase_if(state.left_attempts, [](ConnectAttempt& a) {
        return a.result.try_recv().status != platform::RecvStatus::TimedOut;
    });
}

// Moves one session a step forward without waiting for the network to connect. Without a
// connection it goes through placeholder, backoff and attempt, returning at the first that is not
// settled; with one, it pumps, reports refusals and lets the watchdogs decide. A connection just
// taken in returns early and meets the watchdogs from the next turn on.
void session_step(EngineState& state, std::size_t index, const std::string& login,
                  Locked<Stats>& stats, Instant now, Connector connect) {
    Session& session = state.sessions[index];
    const bool several = state.sessions.size() >= 2;
    if (!session.conn) {
        // A placeholder is never dialled. The hint is logged once per session; typing in a real
        // address changes the signature and so brings a new session.
        if (is_placeholder(session.url)) {
            if (!session.placeholder_warned) {
                session.placeholder_warned = true;
                auto s = stats.lock();
                s->logline(fmt::format(
                    "{}: no gateway address yet — STRATUMS [3] → Enter on that entry and type "
                    "your DATUM gateway's host:port (VORMEX's default is 23334)",
                    session.name));
                set_row_error(*s, session.url, "no gateway address — STRATUMS → Enter on ORVANTS");
            }
            return;
        }
        if (!session.connecting) {
            if (now < session.retry_at) {
                // Cut to whole seconds, so during the last second of the wait the row reads "retry
                // in 0s".
                const auto left =
                    std::chrono::duration_cast<std::chrono::seconds>(session.retry_at - now)
                        .count();
                auto s = stats.lock();
                set_row_error(*s, session.url, fmt::format("unreachable · retry in {}s", left));
                return;
            }
            session.connecting = begin_attempt(state, session.url, login, false, now, connect);
            if (!session.connecting) return;
        }
        std::optional<Conn> conn;
        // Under way: the sweeps of the other sessions go on meanwhile.
        if (!attempt_over(session.connecting, conn)) return;
        if (!conn) {
            // The delay comes from the failures before this one; raising the count afterwards
            // makes the logged attempt number include it.
            const std::uint64_t delay = backoff_secs(session.fails);
            session.fails += 1;
            session.retry_at = now + std::chrono::seconds(delay);
            auto s = stats.lock();
            s->logline(fmt::format("connection failed to {} — retry in {}s (attempt {})",
                                   session.url, delay, session.fails));
            // Equality rather than >=, so later failures in the same run do not raise the alert
            // again.
            if (session.fails == 3) {
                tell(*s, alert_note("pool unreachable",
                                    fmt::format("{} — 3 failed attempts, retrying with backoff · "
                                                "not mining",
                                                session.url)));
            }
            return;
        }
        conn->label = several ? session.name : std::string();
        // The watchdogs count from the turn that takes the connection in,
        // not from the start of the attempt.
        conn->last_data = conn->last_job = now;
        // A message already waiting gets a fresh clock as well, or outbox_stuck would count time
        // from before the connection was taken in.
        if (conn->out.waiting_since) conn->out.waiting_since = now;
        session.conn = std::move(conn);
        session.connected_at = now;
        session.checked_at = now;
        session.grind_secs = 0;
        session.work_warned = false;
        session.sha256_seen = false;
        // A new connection counts its voiding jobs from 0 again.
        session.last_epoch.reset();
        auto s = stats.lock();
        // Kept from the first pool that answered; reconnects and new plans leave it as it is.
        if (!s->first_connect) s->first_connect = now;
        set_row_error(*s, session.url, "");
        s->logline(fmt::format(
            "connected to {} as {}{}", session.url, login,
            several ? fmt::format(" · workers {}", worker_list(session.workers)) : std::string()));
        if (is_retired_public(session.url) && !session.retired_warned) {
            session.retired_warned = true;
            tell(*s, alert_note("public stratum — 77% penalty", retired_body(session.url)));
        }
        // The counterpart of the alert at the third failure: after one or two failures none was
        // raised, so there is nothing to take back.
        if (session.fails >= 3) {
            tell(*s, alert_note("pool reachable again",
                                fmt::format("connected to {} after {} attempts · mining",
                                            session.url, session.fails)));
        }
        return;
    }

    const bool alive = session.conn->pump(stats, now);
    // The refusals live on the connection, so both are told before a drop below can destroy it,
    // even if pump found the pool gone.
    tell_login_refused(session, stats);
    tell_extranonce2_refused(session, stats);
    const auto drop = watch_session(session, alive, now);
    if (!drop) {
        check_work(session, stats, now);
        return;
    }
    // Dropped before the message is built, because the backoff shown there is read from retry_at
    // as it stands after the drop.
    session.drop_conn(drop->failed, now);
    const std::string backoff =
        drop->failed
            ? fmt::format(
                  " ({}backing off {}s)", drop->early ? "dropped early — " : "",
                  std::chrono::duration_cast<std::chrono::seconds>(session.retry_at - now).count())
            : std::string();
    auto s = stats.lock();
    s->logline(fmt::format("{}: {}{}", session.url, drop->reason, backoff));
}

std::string donation_url() {
    return fmt::format("{}:{}", settings().donate_host, kDonatePort);
}

void donation_step(EngineState& state, double donate_pct, Locked<Stats>& stats, Instant now,
                   Connector connect) {
    // A donation pool that stops reading is given up like one that died.
    if (state.donation &&
        (!state.donation->pump(stats, now) || outbox_stuck(state.donation->out, now))) {
        state.donation.reset();
        // Spacing starts again from the loss, so a pool that keeps closing is not dialled on every
        // turn.
        state.donation_attempt = now;
    }
    // A percentage changed to 0 needs no case of its own here: it is part of the connection
    // signature, so replace_sessions has already dropped the donation connection.
    if (donate_pct > 0 && !state.donation && !state.donation_connecting &&
        secs_between(state.donation_attempt, now) > 20.0) {
        state.donation_connecting =
            begin_attempt(state, donation_url(), settings().donate_addr, true, now, connect);
        // Set even when begin_attempt gave nothing because the address was busy; the next try then
        // also waits its 20 seconds.
        state.donation_attempt = now;
    }
    // The donation has no failure count or alert: a failed attempt leaves it empty, and the
    // spacing above decides when to try again.
    if (state.donation_connecting) attempt_over(state.donation_connecting, state.donation);
}

// --- View and statistics -------------------------------------------------------

void publish_view(const EngineState& state, Locked<Stats>& stats) {
    auto s = stats.lock();
    const std::size_t n = state.sessions.size();
    // Must come before the lookup: viewed_session gives 0 for an empty list, which would index
    // past its end.
    if (n == 0) {
        show_no_group(*s);
        return;
    }
    const Session& viewed = state.sessions[viewed_session(*s, n)];
    SessionView shown;
    // The name too: two entries on one address differ in nothing else.
    shown.name = viewed.name;
    shown.pool = viewed.url;
    shown.connected = viewed.conn.has_value();
    shown.wrong_algo = viewed.sha256_seen;
    shown.mode = viewed.mode;
    show_group(*s, shown);
}

// Stored in hundredths of a GH/s, so 1.25 becomes 125, and the oldest entries fall off once there
// are more than 512.
void push_history(std::deque<std::uint64_t>& history, double ghs) {
    history.push_back(saturating_u64(ghs * 100.0));
    while (history.size() > 512) history.pop_front();
}

std::chrono::milliseconds no_worker_pause(const EngineState& state, Instant now) {
    const std::optional<Instant> due = next_respawn_at(state.daemons);
    if (!due) return kNoWorkerWait;
    // Rounded up so the loop does not wake a fraction of a millisecond too early. A time already
    // past is raised to 1 ms, because engine() takes a pause of 0 to mean that it should not
    // sleep.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - now);
    return std::clamp(left, std::chrono::milliseconds(1), kNoWorkerWait);
}

bool rates_idle(Instant last_sweep, Instant now) {
    return secs_between(last_sweep, now) > kIdleRateSecs;
}

// A running average that gives the new sample a tenth: 10 followed by a sample of 20 gives 11.
// From 0 the sample is taken whole, so the rate does not creep up after a start or a reconnect,
// and a lost connection sets it to 0.
double smooth_rate(double previous, double sample, bool connected) {
    if (!connected) return 0;
    if (previous == 0) return sample;
    return 0.9 * previous + 0.1 * sample;
}

// Writes one sweep's figures under a single lock, so that the total, the workers and the groups a
// reader sees belong to the same sweep. Session rates are smoothed; the total and the worker rates
// are the sweep's own.
void publish_sweep(EngineState& state, const SweepResult& result, const SweepPlan& plan,
                   Locked<Stats>& stats) {
    auto s = stats.lock();
    tell(*s, result.notes);
    publish_health(state.daemons, state.cpu_threads != 0, *s);

    // Sized by the daemons and not by the results, so a worker without a rate stays at 0 and the
    // indices keep their meaning.
    s->worker_ghs.assign(state.daemons.size(), 0.0);
    for (std::size_t i = 0; i < state.daemons.size() && i < result.rates.size(); ++i) {
        s->worker_ghs[i] = result.rates[i];
    }
    // The CPU comes after the daemons, which makes its worker index daemons.size().
    if (state.cpu_threads) s->worker_ghs.push_back(result.cpu_ghs);
    double total = 0;
    for (double g : s->worker_ghs) total += g;
    s->hashrate_ghs = total;
    push_history(s->hashrate_history, total);

    const auto ghs_of = [&](std::size_t w) {
        return w < s->worker_ghs.size() ? s->worker_ghs[w] : 0.0;
    };
    for (std::size_t i = 0; i < state.sessions.size(); ++i) {
        Session& session = state.sessions[i];
        double rate = 0;
        // A donation sweep is shared out by the configured weights instead of worker_session, so
        // the groups' averages keep their level: a worker at 2 GH/s with weight 25 adds 0.5.
        if (plan.donation) {
            for (std::size_t k = 0; k < session.workers.size(); ++k) {
                const double weight = k < session.weights.size() ? session.weights[k] : 0.0;
                rate += ghs_of(session.workers[k]) * weight / 100.0;
            }
        } else {
            for (std::size_t w = 0; w < plan.worker_session.size(); ++w) {
                if (plan.worker_session[w] == i) rate += ghs_of(w);
            }
        }
        session.hashrate_ghs = smooth_rate(session.hashrate_ghs, rate, session.conn.has_value());
        SessionView* row = row_of(*s, session.url);
        if (!row) continue;
        row->connected = session.conn.has_value();
        row->wrong_algo = session.sha256_seen;
        row->hashrate_ghs = session.hashrate_ghs;
        // Without a connection the row keeps its last share counts and difficulty.
        if (session.conn) {
            row->shares_accepted = session.conn->accepted;
            row->shares_rejected = session.conn->rejected;
            row->difficulty = normalize_difficulty(session.conn->difficulty);
        }
    }
}

// --- The loop -------------------------------------------------------------------

bool run_sweep(EngineState& state, double donate_pct, Locked<Stats>& stats) {
    // Does one sweep from the choice of jobs to the submission; false means that no session had
    // work and the caller should pause. The plan refers to sessions by index, so the session list
    // must not change between choose_jobs and submit_found.
    const auto clock = [] { return std::chrono::steady_clock::now(); };
    const SweepPlan plan = choose_jobs(state, donate_pct, stats, clock());
    if (plan.jobs.empty()) return false;

    std::vector<std::optional<Work>> works(state.worker_count());
    for (std::size_t w = 0; w < works.size(); ++w) {
        // A worker without a job keeps an empty slot, so works stays indexed by worker.
        if (!plan.worker_job[w]) continue;
        const Job& job = plan.jobs[*plan.worker_job[w]];
        works[w] =
            Work{job.prevhash, job.ntime, job.work_root, job.bits, job.first_nonce, job.difficulty};
    }
    // Blocks for the length of the sweep. No stats lock is held here, so readers of the figures
    // are not held up.
    const SweepResult result =
        grind_all(state.daemons, state.cpu_threads, state.cpu_rate, works, plan.groups,
                  plan_secs(state, plan), &kill_reap, state.stop, &state.cpu_pool);
    publish_sweep(state, result, plan, stats);
    note_searched(state, plan, result);

    // Replies and new notifies that came in during the sweep, so the
    // staleness test below sees the newest job.
    const Instant now = clock();
    for (auto& session : state.sessions) {
        // The result is ignored: a connection found dead here is judged by session_step on the
        // next turn, which also logs the drop and sets the backoff.
        if (session.conn) (void)session.conn->pump(stats, now);
    }
    if (state.donation) (void)state.donation->pump(stats, now);
    submit_found(state, plan, result, stats, now);
    return true;
}

// One pass of the loop. The return value is how long engine() may sleep, 0 meaning that a sweep
// was done and the next turn follows at once. The connections are tended before the returns for
// pause, gate and missing workers, so a paused miner still reads from its pools.
std::chrono::milliseconds engine_turn(EngineState& state, Locked<Stats>& stats,
                                      Locked<Target>& target, const std::atomic<bool>& paused,
                                      Connector connect, Spawner spawn) {
    using std::chrono::milliseconds;
    const auto clock = [] { return std::chrono::steady_clock::now(); };
    stats.lock()->engine_tick = clock();
    // A copy: the whole turn works from one target even if it is changed meanwhile, and its lock
    // is not held during the turn.
    const Target wanted = *target.lock();
    // Every way out of a turn that did not sweep.
    const auto idle = [&](milliseconds pause) {
        // Takes the stats lock itself, so a caller must have let go of its own first; that is why
        // the block for a missing address closes before idle is called.
        if (rates_idle(state.last_sweep, clock())) zero_idle_rates(state, *stats.lock());
        return pause;
    };

    if (wanted.address.empty()) {
        {
            auto s = stats.lock();
            show_no_group(*s);
            if (!state.no_address_seen)
                s->logline("no address set — go to SETUP [6] to set/generate one");
        }
        // Keeps the hint to one line for as long as the address is missing; it is cleared once one
        // is set.
        state.no_address_seen = true;
        return idle(milliseconds(2000));
    }
    state.no_address_seen = false;

    // Before any session is stepped, so that none connects for a target that is no longer wanted.
    if (plan_signature(wanted) != state.signature) rebuild_plan(state, wanted, stats, clock());
    forget_ended_attempts(state);
    look_after_grinders(state, stats, clock(), spawn);

    // Address and worker are part of the connection signature, so a new login comes with new
    // sessions and no live connection has to change its own.
    const std::string user = login(wanted.address, wanted.worker);
    for (std::size_t i = 0; i < state.sessions.size(); ++i) {
        session_step(state, i, user, stats, clock(), connect);
    }
    donation_step(state, wanted.donate_pct, stats, clock(), connect);
    publish_view(state, stats);

    if (paused.load()) {
        auto s = stats.lock();
        // `paused` is the request and s->paused what has been acted on; the line is logged only on
        // the turn where they first differ.
        if (!s->paused) {
            s->paused = true;
            s->logline("⏸ mining paused");
        }
        zero_rates(*s);
        return milliseconds(120);
    }
    {
        auto s = stats.lock();
        if (s->paused) {
            s->paused = false;
            s->logline("▶ mining resumed");
        }
        if (s->blake2b_active == std::optional<bool>(false)) {
            zero_rates(*s);
            return milliseconds(200);
        }
    }
    if (!any_worker_up(state.daemons, state.cpu_threads)) {
        return idle(no_worker_pause(state, clock()));
    }
    // No job to grind, for instance before a pool's first notify: the short pause lets the next
    // turn pick one up soon.
    if (!run_sweep(state, wanted.donate_pct, stats)) return idle(milliseconds(60));
    // Taken after the sweep, so the sweep's own length does not count as idle time.
    state.last_sweep = clock();
    return milliseconds(0);
}

// Shuts everything down within one shared time limit for the grinders: kill them all, collect
// starts that were still under way, reap, then drop the connections and the CPU threads. `ms` is
// the limit for all children together, not for each.
void stop_engine(EngineState& state, std::uint64_t ms) {
    const Instant deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    const auto ms_left = [&] {
        // Held at 0 from below, since a negative count turned into an unsigned number would become
        // an enormous wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return static_cast<std::uint64_t>(std::max<std::int64_t>(left.count(), 0));
    };
    // Every grinder is killed first, so that they all die together.
    std::vector<ChildHandle> children;
    for (Daemon& d : state.daemons) {
        if (d.child) {
            platform::kill_child(*d.child);
            children.push_back(*d.child);
        }
        d.child.reset();
        // A start under way gives up on the stop request; one that came up
        // just before is stopped with the others.
        if (!d.respawn_rx) continue;
        // Waits for a start under way no longer than the common deadline. A grinder that comes up
        // in that time joins the list to be reaped and is not left running.
        auto got = d.respawn_rx->recv_until(deadline);
        d.respawn_rx.reset();
        if (!got.value) continue;
        if (SpawnResult& fresh = *got.value; fresh.ok() && fresh.value->child) {
            platform::kill_child(*fresh.value->child);
            children.push_back(*fresh.value->child);
        }
    }
    // Waited for here, not by the stop request they were killed for.
    for (ChildHandle& child : children) {
        // Each child gets what the others left over: with 300 of 1000 ms used up, the next has
        // 700. One that is still not dead goes to reap_later, so the shutdown does not hang on it.
        if (!kill_reap(child, ms_left(), {})) platform::reap_later(child);
    }
    state.sessions.clear();
    state.donation.reset();
    state.donation_connecting.reset();
    state.left_attempts.clear();
    // Joins the helper threads. No sweep is running any more, so they have no chunks left to take.
    end_cpu_pool(state.cpu_pool);
}

// The body of the engine's thread: brings up the workers, takes turns until a stop is requested,
// then shuts down. The grinders are started before the state exists, so a stop during that time
// skips the loop and goes straight to stop_engine with whatever did start.
void engine(std::stop_token stop, SharedStats stats, SharedTarget target, std::uint32_t gpu_workers,
            std::size_t cpu_threads, std::shared_ptr<std::atomic<bool>> paused,
            std::uint32_t sweep_ms) {
    const Instant start = std::chrono::steady_clock::now();
    const Clock clock = [] { return std::chrono::steady_clock::now(); };
    WorkerSetup setup = start_workers(gpu_workers, cpu_threads, std::thread::hardware_concurrency(),
                                      gpu_names(stop), &spawn_daemon, clock, stop);
    // Stopped while the grinders started: what did start is stopped again,
    // unannounced.
    if (!stop.stop_requested()) publish_start(setup, *stats->lock());
    EngineState state = new_engine_state(std::move(setup), sweep_ms, start);
    // Set before the first turn, because the care of the grinders and the sweep both take the stop
    // token from the state.
    state.stop = stop;
    std::mutex sleeping;
    std::condition_variable_any woken;
    while (!stop.stop_requested()) {
        const auto pause =
            engine_turn(state, *stats, *target, *paused, &connect_in_background, &spawn_daemon);
        if (pause.count() == 0) continue;
        std::unique_lock lock(sleeping);
        // The predicate is always false, so a spurious wakeup goes back to sleep; the wait ends
        // when the pause is over or a stop is requested, and the loop condition then tells which.
        // Nothing notifies `woken`, as the mutex and the condition are local to this function.
        woken.wait_for(lock, stop, pause, [] { return false; });
    }
    stop_engine(state, kStopReapMs);
}

}  // namespace tandrel
