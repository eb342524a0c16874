#include "engine/cpu_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "crypto/b2b_select.h"
#include "engine/work.h"

namespace tandrel {

using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t k2to32 = 1ULL << 32;

// Pool threads alive: each makes one of these on its first chunk, and it goes
// with the thread.
std::atomic<int> g_alive{0};
struct Alive {
    Alive() { ++g_alive; }
    ~Alive() { --g_alive; }
};

// What the recording scanner saw and how it behaves. One test at a time uses
// it; reset() starts it afresh.
struct Recorder {
    std::mutex mu;
    std::condition_variable helped;
    std::thread::id caller;  // the test's thread: it scans too
    std::vector<std::pair<std::uint64_t, std::uint64_t>> chunks;
    std::set<std::thread::id> threads;
    // The first pool thread to take a chunk sleeps over each of its chunks.
    bool slow_one = false;
    std::thread::id slow;
    // The caller's first chunk of a sweep waits until a pool thread has
    // taken one, so that the pool's threads surely take part.
    bool wait_for_help = false;
    bool helped_this_sweep = false;

    void reset() {
        std::lock_guard lock(mu);
        caller = std::this_thread::get_id();
        chunks.clear();
        threads.clear();
        slow_one = wait_for_help = helped_this_sweep = false;
        slow = {};
    }
};
Recorder g_rec;

// Keeps every nonce of the chunk that is a multiple of 1000.
void keep_thousands(std::uint64_t first, std::uint64_t end, std::vector<std::uint32_t>& found) {
    for (std::uint64_t n = (first + 999) / 1000 * 1000; n < std::min(end, k2to32); n += 1000) {
        found.push_back(static_cast<std::uint32_t>(n));
    }
}

void recording_scan(const GrindWork&, std::uint64_t first, std::uint64_t end,
                    std::vector<std::uint32_t>& found) {
    const auto me = std::this_thread::get_id();
    bool sleep = false;
    {
        std::unique_lock lock(g_rec.mu);
        g_rec.chunks.emplace_back(first, end);
        g_rec.threads.insert(me);
        if (me != g_rec.caller) {
            thread_local Alive alive;
            if (g_rec.slow_one && g_rec.slow == std::thread::id{}) g_rec.slow = me;
            sleep = me == g_rec.slow;
            g_rec.helped_this_sweep = true;
            g_rec.helped.notify_all();
        } else if (g_rec.wait_for_help) {
            EXPECT_TRUE(g_rec.helped.wait_for(lock, 30s, [] { return g_rec.helped_this_sweep; }))
                << "no pool thread took a chunk";
        }
    }
    if (sleep) std::this_thread::sleep_for(1ms);
    keep_thousands(first, end, found);
}

// The chunks seen, in order, tile [first, min(end, 2^32)) with no gap and no
// overlap.
void expect_tiled(std::uint64_t first, std::uint64_t end) {
    std::lock_guard lock(g_rec.mu);
    auto chunks = g_rec.chunks;
    std::sort(chunks.begin(), chunks.end());
    std::uint64_t at = first;
    for (const auto& [from, to] : chunks) {
        EXPECT_EQ(from, at) << "a gap or an overlap at " << at;
        EXPECT_LT(from, to);
        at = to;
    }
    EXPECT_EQ(at, std::max(first, end)) << "the chunks end where the range does";
}

std::vector<std::uint32_t> thousands(std::uint64_t first, std::uint64_t end) {
    std::vector<std::uint32_t> all;
    keep_thousands(first, end, all);
    return all;
}

const GrindWork kNoWork{};

}  // namespace

TEST(CpuPool, TheChunksCoverTheRangeOnceAndTheFindsComeBackInOrder) {
    struct Case {
        const char* what;
        std::size_t threads;
        std::uint64_t chunk;
        std::uint64_t first;
        std::uint64_t end;
        bool slow_one;
    } cases[] = {
        {"even chunks", 4, 1000, 0, 1'000'000, false},
        {"a last chunk cut short", 4, 4096, 123, 1'000'123 + 7, false},
        {"one thread slowed down", 4, 1000, 5'000, 2'005'000, true},
        {"the caller alone", 1, 777, 10, 100'000, false},
        {"more threads than chunks", 8, 1 << 13, 0, 3, false},
        {"a range shorter than a chunk", 3, 1 << 13, 100, 110, true},
        {"nothing to scan", 3, 64, 500, 500, false},
        {"up to the end of the nonce space", 3, 1000, k2to32 - 50'000, k2to32, false},
    };
    for (const auto& c : cases) {
        CpuPool pool;
        start_cpu_pool(pool, c.threads);
        pool.chunk = c.chunk;
        g_rec.reset();
        g_rec.slow_one = c.slow_one;
        const auto found = cpu_pool_scan(pool, recording_scan, kNoWork, c.first, c.end);
        {
            SCOPED_TRACE(c.what);
            expect_tiled(c.first, c.end);
        }
        EXPECT_EQ(found, thousands(c.first, c.end)) << c.what;
        for (const auto& [from, to] : g_rec.chunks) {
            EXPECT_LE(to - from, c.chunk) << c.what;
        }
    }
}

TEST(CpuPool, FindsWhatOneThreadFindsOverTheSameRange) {
    // A target that lets about one nonce in sixteen through; chunks that cut
    // the scanner's passes of sixteen at odd places.
    Header80 header{};
    for (std::size_t i = 0; i < header.size(); ++i) header[i] = static_cast<std::uint8_t>(i * 13);
    Target32 target;
    target.fill(0xFF);
    target[0] = 0x0F;
    const GrindWork work = prepare_grind(header, target);
    const std::uint64_t first = 1'000'003;
    const std::uint64_t end = first + 300'001;
    std::vector<std::uint32_t> alone;
    b2b_portable().grind(work, first, end, alone);
    ASSERT_GT(alone.size(), 1000u);

    CpuPool pool;
    start_cpu_pool(pool, 4);
    pool.chunk = 1000;
    EXPECT_EQ(cpu_pool_scan(pool, cpu_grind(), work, first, end), alone);
}

TEST(CpuPool, ThreadsSurviveManySweepsAndEndWithThePool) {
    struct Case {
        const char* what;
        bool end_by_call;  // else by the record going
    } cases[] = {{"end_cpu_pool", true}, {"destruction", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_rec.reset();
        g_rec.wait_for_help = true;
        ASSERT_EQ(g_alive, 0);
        {
            CpuPool pool;
            start_cpu_pool(pool, 4);
            pool.chunk = 500;
            ASSERT_EQ(pool.helpers.size(), 3u);
            const auto shared = pool.shared.get();
            for (int sweep = 0; sweep < 200; ++sweep) {
                {
                    std::lock_guard lock(g_rec.mu);
                    g_rec.chunks.clear();
                    g_rec.helped_this_sweep = false;
                }
                const std::uint64_t first = 100'000 * static_cast<std::uint64_t>(sweep);
                EXPECT_EQ(cpu_pool_scan(pool, recording_scan, kNoWork, first, first + 20'000),
                          thousands(first, first + 20'000));
                expect_tiled(first, first + 20'000);
            }
            start_cpu_pool(pool, 4);
            EXPECT_EQ(pool.shared.get(), shared) << "the same count keeps the same threads";
            // The caller and the three pool threads, the same ones throughout.
            EXPECT_GE(g_rec.threads.size(), 2u);
            EXPECT_LE(g_rec.threads.size(), 4u);
            EXPECT_EQ(g_alive, static_cast<int>(g_rec.threads.size()) - 1);
            if (c.end_by_call) {
                end_cpu_pool(pool);
                EXPECT_EQ(g_alive, 0);
                EXPECT_TRUE(pool.helpers.empty());
                EXPECT_EQ(pool.threads, 0u);
            }
        }
        EXPECT_EQ(g_alive, 0);
    }
}

TEST(CpuPool, ANewCountStartsNewThreads) {
    CpuPool pool;
    start_cpu_pool(pool, 2);
    EXPECT_EQ(pool.threads, 2u);
    EXPECT_EQ(pool.helpers.size(), 1u);
    start_cpu_pool(pool, 5);
    EXPECT_EQ(pool.threads, 5u);
    EXPECT_EQ(pool.helpers.size(), 4u);
    g_rec.reset();
    EXPECT_EQ(cpu_pool_scan(pool, recording_scan, kNoWork, 0, 50'000), thousands(0, 50'000));
    expect_tiled(0, 50'000);

    // A pool never started scans on the caller alone.
    CpuPool idle;
    g_rec.reset();
    EXPECT_EQ(cpu_pool_scan(idle, recording_scan, kNoWork, 0, 20'000), thousands(0, 20'000));
    EXPECT_EQ(g_rec.threads.size(), 1u);
}

}  // namespace tandrel
