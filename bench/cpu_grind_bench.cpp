// The CPU worker's nonce scan: nonces per second for the portable and the
// AVX2 worker beside libsodium's generic hash over the same 80-byte headers,
// one thread each, then every logical processor at once to show how the
// scan scales. libsodium is the yardstick only.
//
// Read "per_thread" of the Threads:N rows against the Threads:1 row for the
// scaling: the scan shares nothing between threads, so what it loses comes
// from the processor (a lower clock with every core busy). The clock also
// drifts with the machine's load, so compare on a quiet machine with
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "engine/b2b.h"
#include "engine/b2b_select.h"
#include "engine/cpu_grind.h"
#include "engine/work.h"
#include "sample_header.h"

using namespace tandrel;

namespace {

// The variant the miner's workers run, in the report's heading.
const bool kVariantShown = (benchmark::AddCustomContext("b2b_variant", b2b_variant_name()), true);

// Nonces per timed step: long enough that the loop overhead disappears,
// short enough for many steps per run.
constexpr std::uint64_t kChunk = 1 << 16;

// A share target (bits 0), as the miner grinds: hits are as rare as real ones.
const GrindWork& sample_work() {
    static const GrindWork work = prepare_grind(sample_header(), grinder_target(0));
    return work;
}

int hardware_threads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

void count(benchmark::State& state, std::uint64_t per_step) {
    const auto nonces = static_cast<double>(state.iterations() * per_step);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * per_step));
    state.counters["per_thread"] =
        benchmark::Counter(nonces, benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads);
}

void with_grinder(benchmark::State& state, GrindRange grind) {
    const GrindWork& work = sample_work();
    std::vector<std::uint32_t> found;
    // Each thread scans its own stretch of the nonce space.
    std::uint64_t first = static_cast<std::uint64_t>(state.thread_index()) << 28;
    for (auto _ : state) {
        grind(work, first, first + kChunk, found);
        first += kChunk;
        benchmark::DoNotOptimize(found.data());
    }
    count(state, kChunk);
}

void BM_GrindPortable(benchmark::State& state) {
    with_grinder(state, cpu_grind_portable);
}

void BM_GrindAvx2(benchmark::State& state) {
#ifdef TANDREL_HAVE_AVX2
    if (!b2b_has_avx2()) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    with_grinder(state, cpu_grind_avx2);
#else
    state.SkipWithError("built without AVX2 (TANDREL_AVX2)");
#endif
}

// What a worker would do with libsodium: hash the whole header per nonce and
// compare the digest with the same target.
void BM_SodiumScan(benchmark::State& state) {
    if (sodium_init() < 0) {
        state.SkipWithError("sodium_init failed");
        return;
    }
    const GrindWork& work = sample_work();
    Header80 header = work.header;
    std::uint64_t first = static_cast<std::uint64_t>(state.thread_index()) << 28;
    std::uint64_t hits = 0;
    for (auto _ : state) {
        for (std::uint64_t n = first; n < first + kChunk; ++n) {
            set_nonce(header, static_cast<std::uint32_t>(n));
            Digest32 digest;
            crypto_generichash(digest.data(), digest.size(), header.data(), header.size(), nullptr,
                               0);
            hits += meets_target(digest, work.target);
        }
        first += kChunk;
        benchmark::DoNotOptimize(hits);
    }
    count(state, kChunk);
}

}  // namespace

BENCHMARK(BM_SodiumScan)->UseRealTime();
BENCHMARK(BM_GrindPortable)->UseRealTime();
BENCHMARK(BM_GrindAvx2)->UseRealTime();
BENCHMARK(BM_GrindAvx2)->Threads(hardware_threads())->UseRealTime();
BENCHMARK(BM_GrindPortable)->Threads(hardware_threads())->UseRealTime();
