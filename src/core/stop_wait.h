// The one way a long-lived loop sleeps: it wakes early when asked to stop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace tandrel {

// Sleeps for `d` or until `stop` is requested; true when the time ran out,
// false when the loop should end.
inline bool sleep_unless_stopped(const std::stop_token& stop,
                                 std::chrono::steady_clock::duration d) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_for(lock, stop, d, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace tandrel
