// The record the engine thread owns, at the bottom of the engine's files so
// that the decisions of engine/schedule can work on it without the loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/instant.h"
#include "engine/cpu_pool.h"
#include "engine/grinder.h"
#include "engine/stratum.h"

namespace tandrel {

// Everything the engine thread owns. No other thread touches it.
struct EngineState {
    std::vector<Daemon> daemons;  // GPU workers 0..n-1; the CPU, when it grinds, is worker n
    std::size_t cpu_threads = 0;
    double cpu_rate = 0.05;  // GH/s, measured by each sweep
    // The CPU's threads, started by the first sweep that grinds on the CPU
    // and kept until the engine ends; they touch only what the pool hands
    // them.
    CpuPool cpu_pool;
    std::uint32_t sweep_ms = 0;  // 0 = automatic sweep length
    std::vector<Session> sessions;
    std::string signature;    // of the current plan; empty before the first
    std::string connections;  // its connection_signature
    std::optional<Conn> donation;
    std::optional<ConnectAttempt> donation_connecting;  // while its attempt is under way
    // Attempts that a plan change left under way, which nobody waits for:
    // a session or the donation that wants the same address again takes its
    // attempt over (or, logging in otherwise, waits for it to end) instead of
    // starting one more, so a pool that cannot be reached holds at most one
    // thread however often the plan changes.
    std::vector<ConnectAttempt> left_attempts;
    Instant donation_attempt{};
    // Per worker: session index -> credit, so a split worker takes its
    // sessions in turn by weight.
    std::vector<std::map<std::size_t, double>> split_credits;
    double donation_credit = 0;
    bool no_address_seen = false;
    Instant last_sweep{};  // when the latest sweep ended; the start before the first
    // The engine's stop request: every wait on a grinder watches it.
    std::stop_token stop;

    std::size_t worker_count() const { return daemons.size() + (cpu_threads ? 1 : 0); }
};

// How the engine starts a connect attempt, whose result it takes on a later
// turn: connect_in_background outside tests.
using Connector = PendingConnect (*)(std::string_view url, std::string_view login, bool donate,
                                     Instant now);

}  // namespace tandrel
