#include "engine/stall.h"

#include <fmt/format.h>

namespace tandrel {

namespace {

using Duration = std::chrono::steady_clock::duration;

// Restarts a grinder may go through without five stable minutes before it
// counts as flapping; shown in the code 6 text.
constexpr int kFlappingRestarts = 6;

Duration since(Instant from, Instant now) {
    return now > from ? now - from : Duration::zero();
}

Duration saturating_add(Duration a, Duration b) {
    return a > Duration::max() - b ? Duration::max() : a + b;
}

// `minutes` of dry mining have passed; a limit beyond what the clock can
// count is never reached.
bool dry_too_long(Duration dry, std::uint32_t minutes) {
    const std::uint64_t limit_secs = std::uint64_t{minutes} * 60;
    const auto max_secs = std::chrono::duration_cast<std::chrono::seconds>(Duration::max()).count();
    if (limit_secs > static_cast<std::uint64_t>(max_secs)) return false;
    return dry >= std::chrono::seconds(limit_secs);
}

}  // namespace

StallWatch new_stall_watch(Instant start) {
    StallWatch watch;
    watch.last = start;
    return watch;
}

std::optional<StallExit> stall_check(StallWatch& watch, const Stats& stats, std::uint32_t minutes,
                                     Instant now) {
    const Duration delta = since(watch.last, now);
    // Connected, not paused, and not on a chain known to have BLAKE2b off.
    const bool mining =
        stats.connected && !stats.paused && stats.blake2b_active != std::optional<bool>(false);
    const bool hashing = mining && stats.hashrate_ghs > 0;
    if (hashing && stats.shares_accepted == watch.seen_accepted) {
        watch.dry = saturating_add(watch.dry, delta);
    } else {
        watch.dry = Duration::zero();
    }
    const bool frozen = hashing && stats.engine_tick &&
                        since(*stats.engine_tick, now) > Duration(kEngineFrozenAfter);

    if (stats.stuck_gpus != 0) {
        return StallExit{
            4, fmt::format("{} GPU(s) stuck in the driver — reboot the rig", stats.stuck_gpus)};
    }
    if (!stats.flapping_gpus.empty()) {
        return StallExit{6, fmt::format("{} keeps hanging, crashing or not starting ({}+ restarts "
                                        "without 5 stable minutes) — check that card "
                                        "(undervolt, driver, riser) or reboot",
                                        fmt::join(stats.flapping_gpus, ", "), kFlappingRestarts)};
    }
    if (frozen) return StallExit{5, "mining engine stopped for 180s"};
    if (dry_too_long(watch.dry, minutes)) {
        return StallExit{
            3, fmt::format("no accepted share in {} min while connected and hashing", minutes)};
    }
    watch.seen_accepted = stats.shares_accepted;
    watch.last = now;
    return std::nullopt;
}

}  // namespace tandrel
