#include "engine/sweep.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/text.h"
#include "engine/cpu_grind.h"
#include "engine/work.h"

namespace {

constexpr std::size_t kStderrDrainLines = 20;
constexpr std::size_t kCleanChars = 200;
constexpr double kStuckSecs = 600;
constexpr std::uint64_t kKillWaitMs = 10000;

// The rest of an "END " line as a decimal number; anything unreadable is 0.
double read_rate(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
    return value;
}

// Length of the UTF-8 sequence that starts with `lead`; 1 for a stray byte,
// which is then kept as it is.
std::size_t utf8_length(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2) return 2;
    return 1;
}

void run_cpu(const Work& work, NonceRange range, std::size_t threads, std::size_t cpu_index,
             double& cpu_rate, SweepResult& result) {
    const Instant t0 = std::chrono::steady_clock::now();
    const auto header = header_template(work.prevhash, work.ntime, work.work_root);
    if (!header) return;
    const GrindWork grind_work = prepare_grind(*header, cpu_target(work.bits, work.difficulty));
    const GrindRange grind = cpu_grind();

    std::mutex found_mu;
    auto scan = [&](std::size_t k) {
        const NonceRange mine = cpu_thread_range(range, threads, k);
        std::vector<std::uint32_t> kept;
        grind(grind_work, mine.start, mine.start + mine.span, kept);
        if (kept.empty()) return;
        std::lock_guard lock(found_mu);
        for (std::uint32_t nonce : kept) {
            result.found.emplace_back(cpu_index, fmt::format("{:08x}", nonce));
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (std::size_t k = 0; k < threads; ++k) {
        try {
            workers.emplace_back(scan, k);
        } catch (const std::system_error&) {
            scan(k);  // no thread to be had: scan that part here
        }
    }
    for (auto& t : workers) t.join();

    // The whole range counts as hashed.
    const double t = secs_between(t0, std::chrono::steady_clock::now());
    if (t > 0) {
        const double rate = static_cast<double>(range.span) / t / 1e9;
        if (rate > 0) {
            cpu_rate = rate;
            result.cpu_ghs = rate;
        }
    }
}

}  // namespace

std::uint64_t saturating_u64(double value) {
    if (!(value > 0)) return 0;
    if (value >= 0x1p64) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

std::uint64_t nonce_weight(double ghs, double secs, std::uint64_t floor) {
    return std::max(saturating_u64(ghs * 1e9 * secs), floor);
}

std::vector<NonceRange> split_group(std::span<const std::uint64_t> weights, std::uint64_t first) {
    std::vector<NonceRange> ranges(weights.size());
    unsigned __int128 sum = 0;
    for (std::uint64_t w : weights) sum += w;
    if (sum == 0 || first >= kNonceSpace) return ranges;
    const unsigned __int128 total = std::min<unsigned __int128>(sum, kNonceSpace - first);

    std::uint64_t offset = first;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        if (weights[i] == 0) continue;
        auto span = static_cast<std::uint64_t>(weights[i] * total / sum);
        if (span == 0) span = 1;
        ranges[i] = {offset, span};
        offset += span;
    }
    return ranges;
}

std::vector<NonceRange> sweep_ranges(std::span<const Daemon> daemons, std::size_t cpu_threads,
                                     double cpu_rate, std::span<const std::optional<Work>> works,
                                     std::span<const std::vector<std::size_t>> job_groups,
                                     double secs) {
    const std::size_t cpu = daemons.size();
    std::vector<NonceRange> ranges(cpu + 1);
    for (const auto& group : job_groups) {
        std::vector<std::uint64_t> weights(group.size(), 0);
        std::uint64_t first = 0;
        for (std::size_t j = 0; j < group.size(); ++j) {
            const std::size_t w = group[j];
            if (w > cpu || w >= works.size() || !works[w]) continue;
            first = works[w]->first_nonce;
            if (w < cpu) {
                if (!daemons[w].down)
                    weights[j] = nonce_weight(daemons[w].ghs, secs, kMinGpuNonces);
            } else if (cpu_threads > 0) {
                weights[j] = nonce_weight(cpu_rate, secs, kMinCpuNonces);
            }
        }
        const std::vector<NonceRange> split = split_group(weights, first);
        for (std::size_t j = 0; j < group.size(); ++j) {
            if (weights[j] > 0) ranges[group[j]] = split[j];
        }
    }
    return ranges;
}

std::string job_line(const Work& work, NonceRange range) {
    return fmt::format("{} {} {} {} {} {}\n", work.prevhash, work.ntime, work.work_root, work.bits,
                       range.start, range.span);
}

NonceRange cpu_thread_range(NonceRange range, std::size_t threads, std::size_t k) {
    if (threads == 0) return {};
    const std::uint64_t part = range.span / threads;
    const std::uint64_t start = range.start + k * part;
    if (k + 1 == threads) return {start, range.span - k * part};
    return {start, part};
}

double reply_budget_secs(double last_sweep) {
    return std::max(10 * last_sweep + 5, 30.0);
}

std::string clean_grinder_text(std::string_view line) {
    std::string kept;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < line.size() && chars < kCleanChars;) {
        const auto lead = static_cast<unsigned char>(line[i]);
        const std::size_t len = std::min(utf8_length(lead), line.size() - i);
        const bool c0 = lead < 0x20 || lead == 0x7F;
        // U+0080..U+009F, the C1 controls, are C2 80..C2 9F in UTF-8.
        const bool c1 = len == 2 && lead == 0xC2 && static_cast<unsigned char>(line[i + 1]) <= 0x9F;
        if (!c0 && !c1) {
            kept.append(line.substr(i, len));
            ++chars;
        }
        i += len;
    }
    return trim_unicode(kept);
}

std::uint64_t crash_backoff_secs(std::uint32_t crashes) {
    const std::uint32_t doublings = std::min<std::uint32_t>(crashes == 0 ? 0 : crashes - 1, 5);
    return std::min<std::uint64_t>(10ULL << doublings, 300);
}

void grinder_down(Daemon& d, GrinderFault fault, bool kill_failed, double budget_secs,
                  double since_start_secs, Instant now,
                  std::vector<std::pair<std::string, bool>>& messages) {
    std::uint64_t delay = kRetrySecs;
    if (fault == GrinderFault::Crashed) {
        d.crashes += 1;
        delay = crash_backoff_secs(d.crashes);
    } else {
        d.silences += 1;
    }
    if (kill_failed) d.hung = true;
    d.down = true;
    d.ghs = 0;
    d.down_since = now;
    d.respawn_delay = delay;

    if (d.hung) {
        messages.emplace_back(
            fmt::format("✗ {} GPU DRIVER HUNG — its grinder ignores kill (stuck in the driver). "
                        "This GPU stays off until you reboot the rig (a miner restart can't free "
                        "it)",
                        d.name),
            true);
    } else if (fault == GrinderFault::Crashed) {
        messages.emplace_back(fmt::format("⚠ {} grinder exited (crash #{}) — respawning in {}s",
                                          d.name, d.crashes, delay),
                              d.crashes == 1);
    } else {
        messages.emplace_back(
            fmt::format("⚠ {} silent for {:.0f}s (sweep started {:.0f}s ago · last sweep {:.2f}s) "
                        "— killed · respawning in 10s",
                        d.name, budget_secs, since_start_secs, d.last_sweep),
            d.silences == 1);
    }

    // Whatever it said on its way out is often the only clue.
    for (std::size_t i = 0; i < kStderrDrainLines; ++i) {
        auto got = d.stderr_rx.try_recv();
        if (got.status != platform::RecvStatus::Got) break;
        const std::string text = clean_grinder_text(*got.value);
        if (!text.empty())
            messages.emplace_back(fmt::format("  {} stderr: {}", d.name, text), false);
    }
}

void check_stuck(std::span<Daemon> daemons, std::span<const NonceRange> ranges,
                 std::span<const double> rates, bool cpu_hashed, Instant now,
                 std::vector<std::pair<std::string, bool>>& messages) {
    for (std::size_t i = 0; i < daemons.size(); ++i) {
        Daemon& d = daemons[i];
        if (d.down || i >= ranges.size() || ranges[i].span == 0) continue;
        const double rate = i < rates.size() ? rates[i] : 0;
        if (rate > 0) {
            if (d.stuck) {
                messages.emplace_back(
                    fmt::format("✓ {} is hashing again ({:.2f} GH/s)", d.name, rate), false);
            }
            d.zero_since.reset();
            d.stuck = false;
            continue;
        }
        bool others = cpu_hashed;
        for (std::size_t j = 0; j < rates.size() && !others; ++j) others = j != i && rates[j] > 0;
        if (!others) continue;
        if (!d.zero_since) d.zero_since = now;
        const double zero_secs = secs_between(*d.zero_since, now);
        if (zero_secs >= kStuckSecs && !d.stuck) {
            d.stuck = true;
            messages.emplace_back(
                fmt::format("✗ {} has done 0 GH/s for {} min while it has work and the other GPUs "
                            "are hashing — the card is stuck in the driver. Restarting the miner "
                            "won't fix it: reboot the rig",
                            d.name, static_cast<std::uint64_t>(zero_secs / 60)),
                true);
        }
    }
}

void collect_replies(std::vector<Daemon>& daemons, std::span<const NonceRange> ranges,
                     Instant sweep_start, KillChild kill_child, SweepResult& result) {
    for (std::size_t i = 0; i < daemons.size(); ++i) {
        Daemon& d = daemons[i];
        if (d.down || i >= ranges.size() || ranges[i].span == 0) continue;
        const double budget = reply_budget_secs(d.last_sweep);
        const Instant deadline =
            sweep_start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(budget));
        for (;;) {
            auto got = d.stdout_rx.recv_until(deadline);
            if (got.status == platform::RecvStatus::Got) {
                const std::string line = trim_unicode(*got.value);
                if (line.empty()) continue;
                if (!line.starts_with("END ")) {
                    result.found.emplace_back(i, line);
                    continue;
                }
                const double rate = read_rate(std::string_view(line).substr(4));
                if (i < result.rates.size()) result.rates[i] = rate;
                if (rate > 0) d.ghs = rate;
                const Instant now = std::chrono::steady_clock::now();
                d.last_sweep = secs_between(sweep_start, now);
                if (secs_between(d.started, now) > kCrashForgiveSecs) d.crashes = 0;
                break;
            }
            const GrinderFault fault = got.status == platform::RecvStatus::Closed
                                           ? GrinderFault::Crashed
                                           : GrinderFault::Silent;
            const bool kill_failed = d.child && kill_child && !kill_child(*d.child, kKillWaitMs);
            const Instant now = std::chrono::steady_clock::now();
            grinder_down(d, fault, kill_failed, budget, secs_between(sweep_start, now), now,
                         result.messages);
            break;
        }
    }
}

SweepResult grind_all(std::vector<Daemon>& daemons, std::size_t cpu_threads, double& cpu_rate,
                      std::span<const std::optional<Work>> works,
                      std::span<const std::vector<std::size_t>> job_groups, double secs,
                      KillChild kill_child) {
    const std::size_t cpu = daemons.size();
    SweepResult result;
    result.rates.assign(cpu, 0.0);
    const std::vector<NonceRange> ranges =
        sweep_ranges(daemons, cpu_threads, cpu_rate, works, job_groups, secs);

    for (std::size_t i = 0; i < cpu; ++i) {
        Daemon& d = daemons[i];
        if (ranges[i].span == 0 || d.down || !d.stdin || !*d.stdin) continue;
        // A failed write shows up as silence or a closed output below.
        platform::write_all(*d.stdin, job_line(*works[i], ranges[i]));
    }
    const Instant sweep_start = std::chrono::steady_clock::now();

    if (cpu_threads > 0 && ranges[cpu].span > 0) {
        run_cpu(*works[cpu], ranges[cpu], cpu_threads, cpu, cpu_rate, result);
    }
    collect_replies(daemons, ranges, sweep_start, kill_child, result);
    check_stuck(daemons, ranges, result.rates, result.cpu_ghs > 0, std::chrono::steady_clock::now(),
                result.messages);
    result.ranges = ranges;
    return result;
}
