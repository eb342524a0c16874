// The program's clock for intervals and time-outs: a monotonic instant, and
// the seconds from one to another.
#pragma once

#include <chrono>

namespace tandrel {

using Instant = std::chrono::steady_clock::time_point;

// Negative when `to` comes before `from`.
inline double secs_between(Instant from, Instant to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace tandrel
