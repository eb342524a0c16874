// The local API under load: how long the server holds the Stats lock (one
// copy of the records) and builds each body, the time of one whole request (connect, send,
// read to the end) to "/" and to "/metrics" over loopback, 2,000 of them one
// after the other as a scraper would send them, as median and 99th
// percentile, alone and while 8 clients that connect and send nothing stay
// connected; then the CPU workers' nonce rate on every logical processor
// with the API idle, while a client sends requests back to back, and while
// one scrapes every second beside the 8 silent clients. A flood of clients
// that connect and scrape all at once counts its failed scrapes and the 99th
// percentile of its request times.
//
// The records served look like a busy miner's: a full log ring (copied with
// each snapshot), eight workers, both pool snapshots with many rows.
//
// The request rows' CPU time is the whole process's: client and server.
// Back-to-back requests keep one client thread and the server thread busy,
// so the nonce rate under load can lose up to two processors' worth; a
// scraper polling every few seconds costs nothing measurable.
//
// The figures move with the machine's load; compare on a quiet machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/state.h"
#include "crypto/b2b_select.h"
#include "crypto/cpu_grind.h"
#include "engine/work.h"
#include "platform/tcp.h"
#include "sample_header.h"
#include "services/api.h"

using namespace tandrel;
using namespace std::chrono_literals;

namespace {

const bool kVariantShown = (benchmark::AddCustomContext("b2b_variant", b2b_variant_name()), true);

constexpr int kRequests = 2000;

Stats busy_stats() {
    Stats s;
    s.address = "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4";
    s.pool = "pool.example:23114";
    s.pool_name = "ORVANTS";
    s.worker = "rig1";
    s.network = "mainnet";
    for (int i = 0; i < 8; ++i) {
        s.worker_names.push_back(i < 7 ? "GPU " + std::to_string(i) : "CPU");
        s.worker_ghs.push_back(1.25 * (i + 1));
        s.worker_offline.push_back(false);
    }
    SessionView g;
    g.name = "ORVANTS";
    g.pool = s.pool;
    g.workers = {0, 1, 2, 3, 4, 5, 6, 7};
    g.mode = PoolMode::Orvants;
    s.groups = {g};
    for (std::size_t i = 0; i < kLogRingLines; ++i) {
        s.log_ring.push_back("2026-01-01 00:00:00  ✓ share accepted · diff 1.50K · GPU 3 · line " +
                             std::to_string(i));
    }
    s.balance_known = true;
    s.balance_btc = 1.5;
    s.first_connect = std::chrono::steady_clock::now();
    s.net_difficulty = 1e6;
    PellixInfo p;
    for (int i = 0; i < 200; ++i) {
        p.members.push_back({"member" + std::to_string(i), 10.0 + i, 1, 1.0 + i, 0, i % 2 == 0});
    }
    p.hashrate_ths = 2;
    p.reward_sats = 312'500'000;
    s.pellix = p;
    OrvantsInfo o;
    for (int i = 0; i < 100; ++i) {
        o.miners.push_back({"identity" + std::to_string(i), 1.0, 1'000'000, 5, 1.0, true});
    }
    o.pool_ghs = 500;
    s.orvants = o;
    return s;
}

// One API server for the whole run, on a port the system picks.
struct Api {
    SharedStats stats = make_shared_locked(busy_stats());
    std::jthread thread{api_server, stats, std::uint16_t{0}};
    std::uint16_t port = 0;

    Api() {
        const std::string prefix = "api: http://127.0.0.1:";
        for (int i = 0; i < 500 && port == 0; ++i) {
            {
                auto s = stats->lock();
                for (const std::string& line : s->log_ring) {
                    if (line.starts_with(prefix)) {
                        port = static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size())));
                    }
                }
            }
            if (port == 0) std::this_thread::sleep_for(10ms);
        }
    }
};

Api& api() {
    static Api running;
    return running;
}

// One whole request; the reply's size, 0 when it failed.
std::size_t request(std::uint16_t port, const std::string& path) {
    auto sock = platform::tcp_connect("127.0.0.1:" + std::to_string(port), 2s);
    if (!sock) return 0;
    const std::string text = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    if (platform::send_all_within(*sock, text, deadline).status != platform::IoStatus::Done) {
        return 0;
    }
    std::array<char, 65536> buf;
    std::size_t got = 0;
    for (;;) {
        const auto r = platform::recv_within(*sock, buf, deadline);
        if (r.status == platform::IoStatus::Closed) return got;
        if (r.status != platform::IoStatus::Done) return 0;
        got += r.bytes;
    }
}

// `count` clients that connect and send nothing, kept connected: one that
// the server answers or closes is replaced by a new one at once.
class SilentClients {
  public:
    SilentClients(std::uint16_t port, int count)
        : thread_([this, port, count] {
              std::vector<platform::Socket> held;
              std::array<char, 4096> sink;
              while (!stop_.load(std::memory_order_relaxed)) {
                  std::erase_if(held, [&](const platform::Socket& s) {
                      const auto got = platform::recv_some(s, sink).status;
                      return got != platform::IoStatus::WouldBlock &&
                             got != platform::IoStatus::Interrupted;
                  });
                  while (static_cast<int>(held.size()) < count) {
                      auto s = platform::tcp_connect("127.0.0.1:" + std::to_string(port), 2s);
                      if (!s) break;
                      held.push_back(std::move(*s));
                  }
                  std::this_thread::sleep_for(5ms);
              }
          }) {
        std::this_thread::sleep_for(100ms);  // all of them connected first
    }
    ~SilentClients() {
        stop_ = true;
        thread_.join();
    }
    SilentClients(const SilentClients&) = delete;
    SilentClients& operator=(const SilentClients&) = delete;

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double percentile_us(std::vector<double>& us, double q) {
    if (us.empty()) return 0;
    std::sort(us.begin(), us.end());
    const auto at = static_cast<std::size_t>(q * static_cast<double>(us.size() - 1) + 0.5);
    return us[std::min(at, us.size() - 1)];
}

// `range(0)` silent clients stay connected meanwhile.
void BM_SequentialRequests(benchmark::State& state, const std::string& path) {
    const std::uint16_t port = api().port;
    if (port == 0) {
        state.SkipWithError("the API did not start");
        return;
    }
    const SilentClients silent(port, static_cast<int>(state.range(0)));
    std::vector<double> us;
    std::size_t bytes = 0;
    for (auto _ : state) {
        us.clear();
        for (int i = 0; i < kRequests; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            const std::size_t got = request(port, path);
            const auto t1 = std::chrono::steady_clock::now();
            if (got == 0) {
                state.SkipWithError("a request failed");
                return;
            }
            bytes = got;
            us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
    }
    state.counters["reply_bytes"] = static_cast<double>(bytes);
    state.counters["median_us"] = percentile_us(us, 0.5);
    state.counters["p99_us"] = percentile_us(us, 0.99);
    state.counters["max_us"] = us.back();
    state.SetItemsProcessed(state.iterations() * kRequests);
}

// `range(0)` clients at once, each scraping back to back, "/" and "/metrics"
// in turn, kFloodScrapes times: the connections come in faster than one at a
// time. A scrape fails when it cannot connect or has no whole reply within
// the client's time-outs (2 s to connect, 5 s for the reply).
void BM_ConnectFlood(benchmark::State& state) {
    constexpr int kFloodScrapes = 200;
    const std::uint16_t port = api().port;
    if (port == 0) {
        state.SkipWithError("the API did not start");
        return;
    }
    const int clients = static_cast<int>(state.range(0));
    std::vector<std::vector<double>> us(static_cast<std::size_t>(clients));
    std::atomic<int> failed{0};
    for (auto _ : state) {
        std::latch ready(clients);
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c) {
            threads.emplace_back([&, c] {
                std::vector<double>& mine = us[static_cast<std::size_t>(c)];
                ready.arrive_and_wait();
                for (int i = 0; i < kFloodScrapes; ++i) {
                    const auto t0 = std::chrono::steady_clock::now();
                    const std::size_t got = request(port, (c + i) % 2 == 0 ? "/" : "/metrics");
                    const auto t1 = std::chrono::steady_clock::now();
                    if (got == 0) failed.fetch_add(1, std::memory_order_relaxed);
                    mine.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
                }
            });
        }
        for (auto& t : threads) t.join();
    }
    std::vector<double> all;
    for (const auto& mine : us) all.insert(all.end(), mine.begin(), mine.end());
    state.counters["scrapes"] = static_cast<double>(all.size());
    state.counters["failed"] = failed.load();
    state.counters["median_us"] = percentile_us(all, 0.5);
    state.counters["p99_us"] = percentile_us(all, 0.99);
    state.counters["max_us"] = all.empty() ? 0 : all.back();
    state.SetItemsProcessed(static_cast<std::int64_t>(all.size()));
}

// What the server does under the Stats lock: one copy of the records.
void BM_SnapshotUnderLock(benchmark::State& state) {
    Locked<Stats> stats(busy_stats());
    for (auto _ : state) {
        Stats copy = snapshot(stats);
        benchmark::DoNotOptimize(copy.worker_names.data());
    }
}

// What it does after letting go: the two bodies from that copy.
void BM_JsonBody(benchmark::State& state) {
    const Stats s = busy_stats();
    for (auto _ : state) {
        std::string body =
            stats_json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        benchmark::DoNotOptimize(body.data());
    }
}

void BM_MetricsBody(benchmark::State& state) {
    const Stats s = busy_stats();
    for (auto _ : state) {
        std::string body = metrics_text(s);
        benchmark::DoNotOptimize(body.data());
    }
}

constexpr std::uint64_t kChunk = 1 << 16;

int hardware_threads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

// Requests alternating the two paths, until stopped: back to back, or one
// every `every` (a scraper).
struct Load {
    std::atomic<bool> stop{false};
    std::vector<double> us;
    std::thread thread;

    void start(std::uint16_t port, std::chrono::milliseconds every) {
        thread = std::thread([this, port, every] {
            for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                const auto t0 = std::chrono::steady_clock::now();
                request(port, i % 2 == 0 ? "/" : "/metrics");
                const auto t1 = std::chrono::steady_clock::now();
                us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
                while (!stop.load(std::memory_order_relaxed) &&
                       std::chrono::steady_clock::now() < t0 + every) {
                    std::this_thread::sleep_for(10ms);
                }
            }
        });
    }
    void finish() {
        stop = true;
        thread.join();
    }
};

// What the API serves while the CPU workers grind.
enum ApiLoad : std::int64_t {
    kIdle = 0,
    kBackToBack = 1,     // requests back to back
    kScrapeBeside8 = 2,  // one request a second, 8 silent clients connected
};

// The nonce rate of the miner's CPU workers on every logical processor,
// while the API serves as `range(0)` says.
void BM_GrindWhileServing(benchmark::State& state) {
    static const GrindWork work = prepare_grind(sample_header(), grinder_target(0));
    const GrindRange grind = cpu_grind();
    const auto what = static_cast<ApiLoad>(state.range(0));
    const bool loaded = what != kIdle;
    const std::uint16_t port = api().port;
    Load load;
    std::optional<SilentClients> silent;
    if (state.thread_index() == 0 && what == kScrapeBeside8) silent.emplace(port, 8);
    if (state.thread_index() == 0 && loaded) load.start(port, what == kBackToBack ? 0ms : 1000ms);

    std::vector<std::uint32_t> found;
    std::uint64_t first = static_cast<std::uint64_t>(state.thread_index()) << 28;
    for (auto _ : state) {
        grind(work, first, first + kChunk, found);
        first += kChunk;
        benchmark::DoNotOptimize(found.data());
    }

    const auto nonces = static_cast<double>(state.iterations() * kChunk);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
    state.counters["per_thread"] =
        benchmark::Counter(nonces, benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads);
    if (state.thread_index() == 0 && loaded) {
        load.finish();
        const auto served = static_cast<double>(load.us.size());
        state.counters["requests"] = served;
        state.counters["req_median_us"] = percentile_us(load.us, 0.5);
        state.counters["req_p99_us"] = percentile_us(load.us, 0.99);
    }
}

}  // namespace

BENCHMARK(BM_SnapshotUnderLock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JsonBody)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MetricsBody)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SequentialRequests, json, std::string("/"))
    ->ArgName("silent")
    ->Arg(0)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_SequentialRequests, metrics, std::string("/metrics"))
    ->ArgName("silent")
    ->Arg(0)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_ConnectFlood)
    ->ArgName("clients")
    ->Arg(16)
    ->Arg(64)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_GrindWhileServing)
    ->ArgName("api_load")
    ->Arg(kIdle)
    ->Arg(kBackToBack)
    ->Arg(kScrapeBeside8)
    ->Threads(hardware_threads())
    ->MinTime(3.0)
    ->UseRealTime();
