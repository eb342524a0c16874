// The miner's UI per pass: a whole 200×60 frame with the MINE tab drawn from
// a busy miner's records and written as the difference from the frame
// before. "changed" moves the figures a second of mining moves (hashrate,
// the sparkline, a new log line); "idle" draws the same records again, as a
// pass does when nothing happened, and reports the bytes it would write.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "core/state.h"
#include "ui/frame.h"
#include "ui/tk/buffer.h"
#include "ui/tk/output.h"

namespace {

using namespace tandrel;

Stats busy_stats() {
    Stats s;
    s.pool = "quivel.example:3333";
    s.pool_name = "QUIVEL";
    s.address = "bc1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq9e75rs";
    s.network = "mainnet";
    s.mode = PoolMode::Quivel;
    s.connected = true;
    s.blake2b_active = true;
    s.net_ok = true;
    s.net_miners = 812;
    s.net_hashrate_ghs = 123456.7;
    s.net_height = 977400;
    for (int i = 0; i < 6; ++i) {
        s.worker_names.push_back("RTX 4090 #" + std::to_string(i));
        s.worker_ghs.push_back(12.5 + i);
        s.worker_offline.push_back(false);
    }
    s.hashrate_ghs = 90;
    for (int i = 0; i < 512; ++i) s.hashrate_history.push_back(8000 + (i * 37) % 1000);
    for (int i = 0; i < 300; ++i) s.logline("✓ share accepted (#" + std::to_string(i) + ")");
    s.shares_accepted = 300;
    s.difficulty = 16384;
    s.best_share_diff = 5.6e6;
    return s;
}

tk::Buffer frame_of(const App& app, const Stats& s, Instant now) {
    tk::Buffer frame = tk::blank_buffer(tk::Rect{0, 0, 200, 60});
    ui(frame, app, s, now);
    return frame;
}

void BM_MineFrameChanged(benchmark::State& state) {
    const App app;
    Stats s = busy_stats();
    const Instant now = std::chrono::steady_clock::now();
    tk::Buffer shown = frame_of(app, s, now);
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        s.hashrate_ghs += 0.1;
        s.hashrate_history.pop_front();
        s.hashrate_history.push_back(static_cast<std::uint64_t>(s.hashrate_ghs * 100));
        s.logline("✓ share accepted");
        tk::Buffer next = frame_of(app, s, now);
        const std::string out = tk::diff_frames(shown, next);
        bytes += out.size();
        shown = std::move(next);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes_per_frame"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}

void BM_MineFrameIdle(benchmark::State& state) {
    const App app;
    const Stats s = busy_stats();
    const Instant now = std::chrono::steady_clock::now();
    const tk::Buffer shown = frame_of(app, s, now);
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        const tk::Buffer next = frame_of(app, s, now);
        const std::string out = tk::diff_frames(shown, next);
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes_per_frame"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(BM_MineFrameChanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MineFrameIdle)->Unit(benchmark::kMicrosecond);
