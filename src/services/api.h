// The local HTTP API: a small read-only HTTP/1.0 server on 127.0.0.1 that
// gives local tools the live state, as one JSON document on any path and as
// Prometheus metrics on paths starting "/metrics".
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>

#include "core/instant.h"
#include "core/state.h"

namespace tandrel {

// When a document is read: the monotonic now for the uptime and the Unix
// seconds (0 before 1970) for "ts".
struct ApiClock {
    Instant now;
    std::uint64_t unix_s = 0;
};

ApiClock api_clock_now();

// The JSON document of the live state (keys sorted in every object; a value
// that is not finite is written as null). Pure: reads only `stats`.
nlohmann::json stats_json(const Stats& stats, const ApiClock& clock);
nlohmann::json stats_json(const Stats& stats);

// The same figures as Prometheus gauges in the text exposition format.
std::string metrics_text(const Stats& stats, Instant now);
std::string metrics_text(const Stats& stats);

// The connections the server holds at once. A new one past it takes the
// place of the oldest that has its whole reply, else of the oldest still
// waiting for its request.
constexpr std::size_t kApiMaxConnections = 16;

// Serves the API on 127.0.0.1:`port` until `stop` is requested, on this one
// thread: up to kApiMaxConnections connections side by side, each with its
// own time to send its request and to take the reply, so an idle client
// delays no other. A port that cannot be bound is logged and the thread ends;
// port 0 takes one the system picks, and the log line names it.
void api_server(std::stop_token stop, SharedStats stats, std::uint16_t port);

}  // namespace tandrel
