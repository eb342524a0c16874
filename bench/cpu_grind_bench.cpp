// The CPU worker's nonce scan, in one command:
//
//   build/bench/cpu_grind_bench
//
// (the figures print as counters; --benchmark_counters_tabular=true lines
// them up in columns).
//
// BM_PerThread hashes a stretch of nonces with every scanner this processor
// runs (and libsodium's generic hash as the yardstick) in turn inside each
// round, so that a busy machine slows them alike and their ratios hold. It
// reports per scanner the nonces per second of one thread (`<name>_Mps`,
// millions), the multiple of libsodium (`<name>_x_sodium`) and the processor
// cycles per nonce (`<name>_cyc`), from the thread's clock rate measured in
// the same rounds with a chain of dependent additions (`GHz`, one addition a
// cycle). Times are the thread's own CPU time: a round the scheduler hands to
// another process does not count against any scanner.
//
// BM_AllProcessors runs each vector variant this processor runs, the picked
// one first, on one thread and then on every logical processor at once, in
// turn, and reports per variant both rates in millions of nonces per second
// of wall time (`<name>_one_Mps`, `<name>_all_Mps`), the goal 0.85 ×
// processors × one thread (`<name>_goal_Mps`) and `<name>_scaling`, the
// all-processors rate over processors × one thread. The scan shares nothing
// between threads: what it loses comes from the processor (a lower clock with
// every core busy, siblings sharing a core) or from other programs on the
// machine, so read it on a quiet one.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sodium.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "crypto/b2b.h"
#include "crypto/b2b_select.h"
#include "crypto/cpu_grind.h"
#include "engine/work.h"
#include "sample_header.h"

using namespace tandrel;

namespace {

// The variant the miner's workers run, in the report's heading.
const bool kVariantShown = (benchmark::AddCustomContext("b2b_variant", b2b_variant_name()), true);

// A share target (bits 0), as the miner grinds: hits are as rare as real ones.
const GrindWork& sample_work() {
    static const GrindWork work = prepare_grind(sample_header(), grinder_target(0));
    return work;
}

// What a worker would do with libsodium: hash the whole header per nonce and
// compare the digest with the same target.
void sodium_scan(const GrindWork& work, std::uint64_t first, std::uint64_t end,
                 std::vector<std::uint32_t>& found) {
    Header80 header = work.header;
    for (std::uint64_t n = first; n < end; ++n) {
        set_nonce(header, static_cast<std::uint32_t>(n));
        Digest32 digest;
        crypto_generichash(digest.data(), digest.size(), header.data(), header.size(), nullptr, 0);
        if (meets_target(digest, work.target)) found.push_back(static_cast<std::uint32_t>(n));
    }
}

struct Scanner {
    std::string name;
    GrindRange grind;
    // Nonces per turn: some milliseconds each, so a round is short against
    // the swings of the machine's load.
    std::uint64_t chunk;
};

// Nonces per turn of each variant: the wider its passes, the more.
std::uint64_t chunk_of(std::string_view variant) {
    if (variant == "portable") return 1 << 14;
    if (variant == "avx2") return 1 << 16;
    return 1 << 17;
}

// libsodium first: the others are read against it. Then each variant the
// processor runs, slowest first.
std::vector<Scanner> scanners() {
    std::vector<Scanner> all{{"sodium", sodium_scan, 1 << 13}};
    const std::vector<B2bVariant>& variants = b2b_variants();
    for (auto v = variants.rbegin(); v != variants.rend(); ++v) {
        if (v->runs_here) all.push_back({v->name, v->grind, chunk_of(v->name)});
    }
    return all;
}

double thread_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Cycles of a chain of dependent additions, one a cycle on every x86 core of
// the last fifteen years.
constexpr std::uint64_t kClockAdds = 10'000'000;
void clock_chain() {
    std::uint64_t x = 0;
    for (std::uint64_t i = 0; i < kClockAdds / 10; ++i) {
        asm volatile(
            "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
            "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
            : "+r"(x));
    }
}

void BM_PerThread(benchmark::State& state) {
    if (sodium_init() < 0) {
        state.SkipWithError("sodium_init failed");
        return;
    }
    const GrindWork& work = sample_work();
    const std::vector<Scanner> all = scanners();
    std::vector<double> seconds(all.size(), 0.0);
    std::vector<double> nonces(all.size(), 0.0);
    double clock_seconds = 0.0;
    double clock_adds = 0.0;
    std::vector<std::uint32_t> found;
    std::uint64_t first = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            const double t0 = thread_seconds();
            all[i].grind(work, first, first + all[i].chunk, found);
            seconds[i] += thread_seconds() - t0;
            nonces[i] += static_cast<double>(all[i].chunk);
            benchmark::DoNotOptimize(found.data());
        }
        const double t0 = thread_seconds();
        clock_chain();
        clock_seconds += thread_seconds() - t0;
        clock_adds += kClockAdds;
        first += 1 << 17;
    }
    const double hz = clock_adds / clock_seconds;
    state.counters["GHz"] = hz * 1e-9;
    const double sodium_rate = nonces[0] / seconds[0];
    for (std::size_t i = 0; i < all.size(); ++i) {
        const double rate = nonces[i] / seconds[i];
        state.counters[all[i].name + "_Mps"] = rate * 1e-6;
        if (i > 0) state.counters[all[i].name + "_x_sodium"] = rate / sodium_rate;
        state.counters[all[i].name + "_cyc"] = hz / rate;
    }
}

// Nonces of `grind` per second of wall time on `threads` threads at once,
// each scanning its own stretch of `per_thread` nonces.
double wall_rate(GrindRange grind, int threads, std::uint64_t per_thread) {
    const GrindWork& work = sample_work();
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&work, grind, t, per_thread] {
            std::vector<std::uint32_t> found;
            const std::uint64_t first = static_cast<std::uint64_t>(t) << 28;
            grind(work, first, first + per_thread, found);
            benchmark::DoNotOptimize(found.data());
        });
    }
    for (auto& thread : pool) thread.join();
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return static_cast<double>(per_thread) * threads / secs;
}

void BM_AllProcessors(benchmark::State& state) {
    const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Fastest first, as the selector tries them.
    std::vector<B2bVariant> variants = b2b_candidates();
    variants.pop_back();  // portable: not a contender
    if (variants.empty()) variants.push_back(b2b_selected());
    // About a tenth of a second per turn on the fastest scanner.
    constexpr std::uint64_t kPerThread = 1 << 22;
    std::vector<double> one(variants.size(), 0.0);
    std::vector<double> all(variants.size(), 0.0);
    for (auto _ : state) {
        for (std::size_t i = 0; i < variants.size(); ++i) {
            one[i] += wall_rate(variants[i].grind, 1, kPerThread);
            all[i] += wall_rate(variants[i].grind, processors, kPerThread);
        }
    }
    const auto rounds = static_cast<double>(state.iterations());
    state.counters["processors"] = processors;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        const std::string name = variants[i].name;
        const double one_rate = one[i] / rounds;
        const double all_rate = all[i] / rounds;
        state.counters[name + "_one_Mps"] = one_rate * 1e-6;
        state.counters[name + "_all_Mps"] = all_rate * 1e-6;
        state.counters[name + "_goal_Mps"] = 0.85 * processors * one_rate * 1e-6;
        state.counters[name + "_scaling"] = all_rate / (processors * one_rate);
    }
    state.SetLabel(fmt::format("picked {}", b2b_variant_name()));
}

}  // namespace

BENCHMARK(BM_PerThread)->MinTime(0.5)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(BM_AllProcessors)
    ->Iterations(3)
    ->Repetitions(3)
    ->DisplayAggregatesOnly(true)
    ->UseRealTime();
