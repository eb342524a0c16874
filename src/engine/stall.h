// The stall watchdog's decision: when mining has silently stopped paying, an
// unattended rig ends the process with a code of its own, so that an outside
// supervisor can restart or reboot it. It only reads Stats; it never repairs
// anything. The decision is a function of the watch state, a Stats snapshot
// and the instant handed in; the shell's thread (shell/loops) glues it to the
// clock and ends the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/state.h"

namespace tandrel {

// How often the watchdog looks.
inline constexpr std::chrono::seconds kStallCheckEvery{5};
// How long the engine loop may go without a heartbeat while it should be hashing.
inline constexpr std::chrono::seconds kEngineFrozenAfter{180};

// What the watchdog remembers between two checks.
struct StallWatch {
    std::chrono::steady_clock::duration dry{};  // unbroken hashing without a new accepted share
    std::uint64_t seen_accepted = 0;            // shares_accepted at the previous check
    Instant last{};                             // the previous check
};

// Why and how the process ends.
struct StallExit {
    int code = 0;
    std::string reason;

    bool operator==(const StallExit&) const = default;
};

// A fresh watch for a thread started at `start`.
StallWatch new_stall_watch(Instant start);

// One check at `now`: updates the dry stretch from `stats` and gives the exit
// to take, first of: a GPU stuck in its driver (4), a GPU that keeps failing
// (6), an engine loop frozen while it should be hashing (5), `minutes` of
// hashing without an accepted share (3). Without an exit the watch moves on
// to `now`.
std::optional<StallExit> stall_check(StallWatch& watch, const Stats& stats, std::uint32_t minutes,
                                     Instant now);

}  // namespace tandrel
