/*
 * Plans a sweep's nonce slices, sends them to the grinders, scans the CPU's slice on the calling
 * thread and only then reads the grinders' answers. The phases share one vector of ranges, daemons
 * first and the CPU last, and a span of 0 makes a phase pass that worker by. Measurements feed the
 * next sweep: d.ghs and cpu_rate size its slices, d.last_sweep sets its reply budget. A grinder
 * that fails to answer is killed and handed to grinder_down, so later sweeps give it no weight
 * while it is down.
 */
#include "engine/sweep.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "core/text.h"
#include "crypto/cpu_grind.h"
#include "engine/cpu_pool.h"
#include "engine/supervise.h"
#include "engine/work.h"
#include "gpu/line_words.h"

namespace tandrel {

namespace {

// Grinders are collected one after another, so these waits add up when several fail in one sweep.
constexpr std::uint64_t kKillWaitMs = 10000;

// The rest of an "END " line as a decimal number; anything unreadable is 0.
double read_rate(std::string_view text) {
    // from_chars does not accept a leading plus sign.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
    return value;
}

// When no header can be built, cpu_rate and result stay untouched, so cpu_ghs remains 0 and
// check_stuck is told that the CPU did not hash.
void run_cpu(const Work& work, NonceRange range, CpuPool& pool, std::size_t cpu_index,
             double& cpu_rate, SweepResult& result) {
    const Instant t0 = std::chrono::steady_clock::now();
    const auto header = header_template(work.prevhash, work.ntime, work.work_root);
    if (!header) return;
    const GrindWork grind_work = prepare_grind(*header, cpu_target(work.bits, work.difficulty));
    const std::vector<std::uint32_t> kept =
        cpu_pool_scan(pool, cpu_grind(), grind_work, range.start, range.start + range.span);
    for (std::uint32_t nonce : kept) {
        result.found.emplace_back(cpu_index, kiln::nonce_text(nonce));
    }

    // The whole range counts as hashed.
    const double t = secs_between(t0, std::chrono::steady_clock::now());
    // Guards the division against a clock that did not advance. As an example, 2,000,000 nonces in
    // 0.01 s give 0.2 GH/s.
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
    // Written as a negation so that NaN, which fails every comparison, also ends up here.
    if (!(value > 0)) return 0;
    // Converting a double of 2^64 or more to a 64-bit integer is undefined, so this has to come
    // before the cast.
    if (value >= 0x1p64) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

// 0.5 GH/s over 2 s gives 1,000,000,000 nonces; a worker with no measured rate yet gets the floor.
std::uint64_t nonce_weight(double ghs, double secs, std::uint64_t floor) {
    return std::max(saturating_u64(ghs * 1e9 * secs), floor);
}

std::vector<NonceRange> split_group(std::span<const std::uint64_t> weights, std::uint64_t first) {
    std::vector<NonceRange> ranges(weights.size());
    // 128 bits keep both the sum of the weights and the product weight * total below from
    // overflowing.
    unsigned __int128 sum = 0;
    for (std::uint64_t w : weights) sum += w;
    if (sum == 0 || first >= kNonceSpace) return ranges;
    const unsigned __int128 total = std::min<unsigned __int128>(sum, kNonceSpace - first);

    std::uint64_t offset = first;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        if (weights[i] == 0) continue;
        // If the sum fits in the space left, total equals sum and each worker gets exactly its
        // weight. Otherwise the weights are scaled down: 3 * 2^32 and 2^32 from first 0 become
        // spans of 3 * 2^30 and 2^30, the second starting at 3 * 2^30.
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
            // A skipped entry keeps its place with weight 0, so split[j] still belongs to
            // group[j].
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
            // The weight test also keeps an unknown index in the group from being written past the
            // end of ranges.
            if (weights[j] > 0) ranges[group[j]] = split[j];
        }
    }
    return ranges;
}

std::string job_line(const Work& work, NonceRange range) {
    return kiln::job_line(work.prevhash, work.ntime, work.work_root, work.bits, range.start,
                          range.span, grinder_top_word(work.bits, work.difficulty));
}

// A last sweep of 10 s allows 105 s; up to 2.5 s the 30 s minimum applies.
double reply_budget_secs(double last_sweep) {
    return std::max(10 * last_sweep + 5, 30.0);
}

void collect_replies(std::vector<Daemon>& daemons, std::span<const NonceRange> ranges,
                     Instant sweep_start, KillChild kill_child, SweepResult& result,
                     std::stop_token stop) {
    // Every deadline counts from sweep_start, so time spent on earlier grinders uses up the later
    // ones' budgets too.
    for (std::size_t i = 0; i < daemons.size() && !stop.stop_requested(); ++i) {
        Daemon& d = daemons[i];
        if (d.down || i >= ranges.size() || ranges[i].span == 0) continue;
        const double budget = reply_budget_secs(d.last_sweep);
        const Instant deadline =
            sweep_start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(budget));
        for (;;) {
            auto got = d.stdout_rx.recv_until(deadline, stop);
            if (got.status == platform::RecvStatus::Got) {
                const std::string line = trim_unicode(*got.value);
                if (line.empty()) continue;
                const auto rate_text = kiln::after_word(line, kiln::kEndWord);
                if (!rate_text) {
                    result.found.emplace_back(i, line);
                    continue;
                }
                const double rate = read_rate(*rate_text);
                if (i < result.rates.size()) result.rates[i] = rate;
                // A reported 0 goes into the result but does not replace the last good rate, which
                // would shrink the next slice to the floor.
                if (rate > 0) d.ghs = rate;
                const Instant now = std::chrono::steady_clock::now();
                // Taken when the line is read, so it includes the CPU scan and the wait for
                // earlier grinders.
                d.last_sweep = secs_between(sweep_start, now);
                if (secs_between(d.started, now) > kCrashForgiveSecs) d.crashes = 0;
                break;
            }
            // Cut short by the stop: no verdict on a grinder that was not
            // given its time.
            if (stop.stop_requested()) break;
            const GrinderFault fault = got.status == platform::RecvStatus::Closed
                                           ? GrinderFault::Crashed
                                           : GrinderFault::Silent;
            // With no child or no kill function, nothing is tried and the kill does not count as
            // failed.
            const bool kill_failed =
                d.child && kill_child && !kill_child(*d.child, kKillWaitMs, stop);
            // A stop may have cut the kill's wait short, so kill_failed could be wrong and must
            // not reach grinder_down.
            if (stop.stop_requested()) break;
            const Instant now = std::chrono::steady_clock::now();
            grinder_down(d, fault, kill_failed, budget, secs_between(sweep_start, now), now,
                         result.notes);
            break;
        }
    }
}

SweepResult grind_all(std::vector<Daemon>& daemons, std::size_t cpu_threads, double& cpu_rate,
                      std::span<const std::optional<Work>> works,
                      std::span<const std::vector<std::size_t>> job_groups, double secs,
                      KillChild kill_child, std::stop_token stop, CpuPool* cpu_pool) {
    const std::size_t cpu = daemons.size();
    SweepResult result;
    result.rates.assign(cpu, 0.0);
    // Reads cpu_rate before run_cpu updates it, so this sweep's measurement first counts in the
    // next one.
    const std::vector<NonceRange> ranges =
        sweep_ranges(daemons, cpu_threads, cpu_rate, works, job_groups, secs);

    for (std::size_t i = 0; i < cpu; ++i) {
        Daemon& d = daemons[i];
        // A span above 0 implies that works[i] holds a value, because sweep_ranges gives weight
        // only to workers with work; the dereference below relies on that.
        if (ranges[i].span == 0 || d.down || !d.stdin || !*d.stdin) continue;
        // A failed write shows up as silence or a closed output below.
        platform::write_all(*d.stdin, job_line(*works[i], ranges[i]));
    }
    // All jobs are written before the CPU scan blocks this thread, so the grinders work alongside
    // it. Starting the clock here keeps the writes out of their budgets.
    const Instant sweep_start = std::chrono::steady_clock::now();

    if (cpu_threads > 0 && ranges[cpu].span > 0) {
        // Without the engine's pool, one for this sweep alone.
        CpuPool own;
        CpuPool& pool = cpu_pool ? *cpu_pool : own;
        // A failed start only adds a note; the scan still runs on the pool as it stands.
        if (auto started = start_cpu_pool(pool, cpu_threads); !started.ok()) {
            result.notes.push_back(log_note(fmt::format("⚠ {}", started.error)));
        }
        run_cpu(*works[cpu], ranges[cpu], pool, cpu, cpu_rate, result);
    }
    collect_replies(daemons, ranges, sweep_start, kill_child, result, stop);
    // Has to follow collect_replies, which fills in the rates and marks fallen grinders down.
    check_stuck(daemons, ranges, result.rates, result.cpu_ghs > 0, std::chrono::steady_clock::now(),
                result.notes);
    result.ranges = ranges;
    return result;
}

}  // namespace tandrel
