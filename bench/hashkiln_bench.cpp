// hashkiln's search rate: the kernel over a fixed nonce range on the first
// OpenCL device (of any type unless TANDREL_GPU_DEVICES says otherwise, so a
// CPU runtime such as PoCL serves on a machine without a GPU), with the host
// re-check of what it reports; and the host re-check alone, the cost of one
// reported nonce. Beside it the miner's CPU workers sweep the same range on
// every logical processor, so that on a CPU runtime the two rates compare the
// kernel with the CPU path on the same cores.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "b2b_host.h"
#include "crypto/b2b_select.h"
#include "crypto/cpu_grind.h"
#include "engine/work.h"
#include "search.h"

using namespace tandrel;

namespace {

// hashkiln has types of its own that share names with the miner's.
using kiln::build_target;
using kiln::gpu_setup;
using kiln::GpuCtx;
using kiln::GpuSetup;
using kiln::hashkiln_range;
using kiln::header_meets_target;
using kiln::RangeResult;

std::array<std::uint8_t, 80> sample_header() {
    std::array<std::uint8_t, 80> h{};
    for (std::size_t i = 0; i < h.size(); ++i) h[i] = static_cast<std::uint8_t>(i * 37 + 11);
    for (std::size_t i = 32; i < 40; ++i) h[i] = 0;
    return h;
}

// Set up once for the whole program; the kernel build is not measured.
GpuCtx* device() {
    static GpuCtx* ctx = [] {
        setenv("TANDREL_GPU_DEVICES", "all", 0);
        if (chdir(HASHKILN_KERNEL_DIR) != 0) return static_cast<GpuCtx*>(nullptr);
        GpuSetup s = gpu_setup(0);
        if (!s.ctx) {
            std::fputs(s.error.c_str(), stderr);
            return static_cast<GpuCtx*>(nullptr);
        }
        return new GpuCtx(std::move(*s.ctx));
    }();
    return ctx;
}

// 2^24 nonces at a share target (bits 0), as a daemon sweeps them.
void BM_HashkilnRange(benchmark::State& state) {
    GpuCtx* ctx = device();
    if (!ctx) {
        state.SkipWithError("no OpenCL device");
        return;
    }
    state.SetLabel(ctx->device_name);
    const auto header = sample_header();
    const kiln::Target target = build_target(0);
    std::FILE* sink = std::fopen("/dev/null", "w");
    const std::uint64_t span = std::uint64_t{1} << 24;
    // PoCL compiles the kernel for each new work-group size on its first
    // launch; keep that out of the measured runs.
    hashkiln_range(*ctx, header.data(), target, 0, span, sink);
    double ghs = 0;
    for (auto _ : state) {
        const RangeResult r = hashkiln_range(*ctx, header.data(), target, 0, span, sink);
        if (!r.error.empty()) {
            state.SkipWithError(r.error.c_str());
            break;
        }
        ghs = r.ghs;
    }
    std::fclose(sink);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * span));
    state.counters["MH/s (own clock)"] = ghs * 1000;
}
BENCHMARK(BM_HashkilnRange)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same header, target and 2^24 nonces through the miner's fastest CPU
// worker, the range cut into one stretch per logical processor. Threads are
// started per sweep, as the kernel's launches are; that costs well under a
// millisecond against the sweep.
void BM_CpuGrindRange(benchmark::State& state) {
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    const GrindRange grind = cpu_grind();
    state.SetLabel(std::string(b2b_variant_name()) + " x" + std::to_string(threads));
    Header80 header{};
    const auto bytes = sample_header();
    std::copy(bytes.begin(), bytes.end(), header.begin());
    const GrindWork work = prepare_grind(header, grinder_target(0));
    const std::uint64_t span = std::uint64_t{1} << 24;
    const std::uint64_t stretch = (span + threads - 1) / threads;
    std::vector<std::vector<std::uint32_t>> found(threads);
    double seconds = 0;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t) {
            const std::uint64_t first = std::min(span, t * stretch);
            const std::uint64_t end = std::min(span, first + stretch);
            pool.emplace_back([&, t, first, end] { grind(work, first, end, found[t]); });
        }
        for (auto& thread : pool) thread.join();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        benchmark::DoNotOptimize(found.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * span));
    const double nonces = static_cast<double>(state.iterations() * span);
    state.counters["MH/s (own clock)"] = seconds > 0 ? nonces / seconds / 1e6 : 0;
}
BENCHMARK(BM_CpuGrindRange)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_HostRecheck(benchmark::State& state) {
    const auto header = sample_header();
    const kiln::Target target = build_target(0);
    std::uint32_t nonce = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(header_meets_target(header.data(), nonce++, target.bytes.data()));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HostRecheck);

}  // namespace
