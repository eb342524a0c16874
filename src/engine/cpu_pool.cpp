#include "engine/cpu_pool.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <utility>

#include "platform/thread_start.h"

namespace tandrel {

struct CpuPoolShared {
    std::mutex mu;
    std::condition_variable_any wake;  // the helpers wait here for a sweep
    std::condition_variable idle;      // the sweep waits here for its helpers
    // Under mu: a new number per sweep, whether helpers may still join it,
    // how many joined and are still scanning, and what they kept.
    std::uint64_t sweep = 0;
    bool open = false;
    std::size_t scanning = 0;
    std::vector<std::uint32_t> found;
    // The sweep in hand, set under mu before it opens and read-only while open.
    GrindRange grind = nullptr;
    const GrindWork* work = nullptr;
    std::uint64_t end = 0;
    std::uint64_t chunk = kCpuChunk;
    // The first nonce no thread has taken yet.
    std::atomic<std::uint64_t> next{0};
};

namespace {

// Takes chunks until the range is spent.
void take_chunks(CpuPoolShared& s, std::vector<std::uint32_t>& kept) {
    for (;;) {
        const std::uint64_t first = s.next.fetch_add(s.chunk, std::memory_order_relaxed);
        if (first >= s.end) return;
        s.grind(*s.work, first, std::min(first + s.chunk, s.end), kept);
    }
}

void helper(std::stop_token stop, std::shared_ptr<CpuPoolShared> shared) {
    CpuPoolShared& s = *shared;
    std::uint64_t seen = 0;
    std::vector<std::uint32_t> kept;
    for (;;) {
        {
            std::unique_lock lock(s.mu);
            if (!s.wake.wait(lock, stop, [&] { return s.sweep != seen; })) return;
            seen = s.sweep;
            // Woken only after the caller ran out of chunks: the sweep is
            // over without this thread.
            if (!s.open) continue;
            ++s.scanning;
        }
        kept.clear();
        take_chunks(s, kept);
        std::lock_guard lock(s.mu);
        s.found.insert(s.found.end(), kept.begin(), kept.end());
        if (--s.scanning == 0) s.idle.notify_one();
    }
}

}  // namespace

Result<> start_cpu_pool(CpuPool& pool, std::size_t threads) {
    if (pool.shared && pool.threads == threads) return Result<>::done();
    end_cpu_pool(pool);
    pool.shared = std::make_shared<CpuPoolShared>();
    pool.threads = threads;
    for (std::size_t k = 1; k < threads; ++k) {
        auto started = platform::start_joinable(helper, pool.shared);
        if (!started.ok()) {
            return Result<>::failed(fmt::format("{} of {} CPU threads could not be started ({})",
                                                threads - k, threads, started.error));
        }
        pool.helpers.push_back(std::move(*started.value));
    }
    return Result<>::done();
}

void end_cpu_pool(CpuPool& pool) {
    for (auto& t : pool.helpers) t.request_stop();
    pool.helpers.clear();  // joins
    pool.shared.reset();
    pool.threads = 0;
}

std::vector<std::uint32_t> cpu_pool_scan(CpuPool& pool, GrindRange grind, const GrindWork& work,
                                         std::uint64_t first, std::uint64_t end) {
    if (!pool.shared) start_cpu_pool(pool, 1);
    CpuPoolShared& s = *pool.shared;
    {
        std::lock_guard lock(s.mu);
        s.grind = grind;
        s.work = &work;
        s.end = end;
        s.chunk = std::max<std::uint64_t>(pool.chunk, 1);
        s.next.store(first, std::memory_order_relaxed);
        s.found.clear();
        s.open = true;
        ++s.sweep;
    }
    if (!pool.helpers.empty()) s.wake.notify_all();

    std::vector<std::uint32_t> kept;
    take_chunks(s, kept);

    std::unique_lock lock(s.mu);
    s.open = false;
    s.idle.wait(lock, [&] { return s.scanning == 0; });
    kept.insert(kept.end(), s.found.begin(), s.found.end());
    s.found.clear();
    lock.unlock();
    std::sort(kept.begin(), kept.end());
    return kept;
}

}  // namespace tandrel
