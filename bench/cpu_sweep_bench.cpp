// The miner's own CPU sweep loop against free-running scanners, in one
// command:
//
//   build/bench/cpu_sweep_bench
//
// (--benchmark_counters_tabular=true lines the figures up in columns).
//
// Each round runs four phases of the same length on every logical
// processor, in pairs:
//   free_quiet   the picked scanner on every processor, each thread taking
//                stretches of its own until the phase ends: the most the
//                processors give;
//   sweep_quiet  grind_all in a loop, as the engine calls it, on the
//                engine's pool of CPU threads, with the CPU alone in its
//                group and the rate it measures carried from sweep to sweep;
//   free_busy, sweep_busy  the same while one more thread spins in a busy
//                loop, as another program taking a processor would.
// A phase lasts four sweeps (at least a quarter of a second), and the two
// phases of a pair swap places every other round, so that a machine whose
// load drifts slows both sides of a ratio alike. Each phase reports millions
// of nonces per second of wall time (`*_Mps`); a sweep counts the range it
// was handed, as the miner does. The ratios are per round: `quiet_ratio` =
// sweep_quiet / free_quiet against the goal 0.97, `busy_ratio` = sweep_busy /
// free_quiet against (N - 1) / N × 0.95 (`busy_goal`), and `busy_vs_free` =
// sweep_busy / free_busy. Every round is one repetition; the median is the
// figure to read.
//
// BM_SweepLoop's argument is the sweep length in milliseconds: 350 is the
// longest the engine plans, 60 the shortest automatic one. BM_ChunkSize
// runs pairs of 60 ms sweep loops and free-running scanners for each chunk
// size of the pool in turn and reports `c<nonces>_quiet` and `c<nonces>_busy`,
// the sweep loop over the free-running rate of its pair. The figures move
// with the machine's load: note `uptime` beside them.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "crypto/b2b_select.h"
#include "crypto/cpu_grind.h"
#include "crypto/hex.h"
#include "engine/cpu_pool.h"
#include "engine/sweep.h"
#include "engine/work.h"
#include "sample_header.h"

using namespace tandrel;

namespace {

const bool kVariantShown = (benchmark::AddCustomContext("b2b_variant", b2b_variant_name()), true);

// Four sweeps, and at least a quarter of a second.
double phase_secs(double sweep_secs) {
    return std::max(0.25, 4 * sweep_secs);
}

// A free-running thread's stretch: a few milliseconds, so a phase ends on
// time.
constexpr std::uint64_t kStretch = 1 << 16;

using Clock = std::chrono::steady_clock;

double secs_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The sample header as the texts of a job.
struct JobTexts {
    std::string prevhash, ntime, work_root;
};

JobTexts sample_texts() {
    const Header80 header = sample_header();
    const std::span<const std::uint8_t> bytes(header);
    return {to_hex(bytes.subspan(0, 32)), to_hex(bytes.subspan(40, 8)),
            to_hex(bytes.subspan(48, 32))};
}

// A thread that keeps one processor busy while it lives.
struct BusyLoop {
    std::atomic<bool> stop{false};
    std::thread thread;

    void start() {
        stop = false;
        thread = std::thread([this] {
            std::uint64_t x = 0;
            while (!stop.load(std::memory_order_relaxed)) asm volatile("add $1, %0" : "+r"(x));
        });
    }
    void end() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
};

// Nonces per second of wall time with every thread scanning stretches of its
// own until the phase is over.
double free_running(int threads, double phase) {
    const GrindWork work = prepare_grind(sample_header(), grinder_target(0));
    const GrindRange grind = cpu_grind();
    std::atomic<bool> stop{false};
    std::vector<std::uint64_t> hashed(static_cast<std::size_t>(threads), 0);
    const auto t0 = Clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            std::vector<std::uint32_t> found;
            std::uint64_t first = static_cast<std::uint64_t>(t) << 28;
            while (!stop.load(std::memory_order_relaxed)) {
                grind(work, first, first + kStretch, found);
                first += kStretch;
                hashed[static_cast<std::size_t>(t)] += kStretch;
            }
            benchmark::DoNotOptimize(found.data());
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(phase));
    stop = true;
    for (auto& thread : pool) thread.join();
    const double secs = secs_since(t0);
    std::uint64_t total = 0;
    for (std::uint64_t n : hashed) total += n;
    return static_cast<double>(total) / secs;
}

// The engine's CPU threads, kept across sweeps and rounds as the engine
// keeps them.
CpuPool& engine_pool() {
    static CpuPool pool;
    return pool;
}

// Nonces per second of wall time of the engine's sweep: grind_all called
// back to back with the CPU alone in its group, on the engine's pool, with
// `cpu_rate` carried over as the engine carries it.
double sweep_loop(std::size_t threads, double secs, double& cpu_rate) {
    static const JobTexts texts = sample_texts();
    const std::vector<std::optional<Work>> works = {
        Work{texts.prevhash, texts.ntime, texts.work_root, 0}};
    const std::vector<std::vector<std::size_t>> groups = {{0}};
    std::vector<Daemon> none;
    std::uint64_t total = 0;
    const auto t0 = Clock::now();
    const double phase = phase_secs(secs);
    while (secs_since(t0) < phase) {
        const SweepResult r =
            grind_all(none, threads, cpu_rate, works, groups, secs, kill_reap, {}, &engine_pool());
        total += r.ranges.at(0).span;
        benchmark::DoNotOptimize(r.found.data());
    }
    return static_cast<double>(total) / secs_since(t0);
}

int processors() {
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The engine's rate, carried across rounds as across its sweeps, from where
// a phase of sweeps has settled it.
double& settled_rate() {
    static double rate = [] {
        double r = 0.05;
        sweep_loop(static_cast<std::size_t>(processors()), 0.35, r);
        return r;
    }();
    return rate;
}

// One free-running phase and one sweep-loop phase, in the order the round
// asks for; the rates of both.
struct Pair {
    double free = 0, sweep = 0;
};
Pair run_pair(double secs, bool sweep_first) {
    const int n = processors();
    Pair p;
    if (sweep_first) p.sweep = sweep_loop(static_cast<std::size_t>(n), secs, settled_rate());
    p.free = free_running(n, phase_secs(secs));
    if (!sweep_first) p.sweep = sweep_loop(static_cast<std::size_t>(n), secs, settled_rate());
    return p;
}

void BM_SweepLoop(benchmark::State& state) {
    const int n = processors();
    const double secs = static_cast<double>(state.range(0)) / 1000.0;
    static int rounds_run = 0;
    Pair quiet, busy;
    BusyLoop busy_loop;
    for (auto _ : state) {
        const bool sweep_first = rounds_run++ % 2 == 1;
        const Pair q = run_pair(secs, sweep_first);
        busy_loop.start();
        const Pair b = run_pair(secs, sweep_first);
        busy_loop.end();
        quiet.free += q.free;
        quiet.sweep += q.sweep;
        busy.free += b.free;
        busy.sweep += b.sweep;
    }
    const auto rounds = static_cast<double>(state.iterations());
    state.counters["processors"] = n;
    state.counters["free_quiet_Mps"] = quiet.free / rounds * 1e-6;
    state.counters["sweep_quiet_Mps"] = quiet.sweep / rounds * 1e-6;
    state.counters["free_busy_Mps"] = busy.free / rounds * 1e-6;
    state.counters["sweep_busy_Mps"] = busy.sweep / rounds * 1e-6;
    state.counters["quiet_ratio"] = quiet.sweep / quiet.free;
    state.counters["quiet_goal"] = 0.97;
    state.counters["busy_ratio"] = busy.sweep / quiet.free;
    state.counters["busy_goal"] = (n - 1.0) / n * 0.95;
    state.counters["busy_vs_free"] = busy.sweep / busy.free;
}

void BM_ChunkSize(benchmark::State& state) {
    const std::uint64_t sizes[] = {1 << 10, 1 << 12, 1 << 13, 1 << 14, 1 << 16, 1 << 18};
    const double secs = static_cast<double>(state.range(0)) / 1000.0;
    CpuPool& pool = engine_pool();
    const std::uint64_t kept = pool.chunk;
    static int rounds_run = 0;
    std::vector<double> quiet(std::size(sizes), 0.0), busy(std::size(sizes), 0.0);
    BusyLoop busy_loop;
    for (auto _ : state) {
        const bool sweep_first = rounds_run++ % 2 == 1;
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            pool.chunk = sizes[i];
            const Pair q = run_pair(secs, sweep_first);
            quiet[i] += q.sweep / q.free;
        }
        busy_loop.start();
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            pool.chunk = sizes[i];
            const Pair b = run_pair(secs, sweep_first);
            busy[i] += b.sweep / b.free;
        }
        busy_loop.end();
    }
    pool.chunk = kept;
    const auto rounds = static_cast<double>(state.iterations());
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        const std::string name = fmt::format("c{}", sizes[i]);
        state.counters[name + "_quiet"] = quiet[i] / rounds;
        state.counters[name + "_busy"] = busy[i] / rounds;
    }
}

}  // namespace

BENCHMARK(BM_SweepLoop)
    ->Arg(350)
    ->Arg(60)
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();
BENCHMARK(BM_ChunkSize)
    ->Arg(60)
    ->Iterations(1)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();
