// The CPU worker threads of the engine: started once, they live as long as
// the record and take each sweep's CPU range in chunks from one shared
// counter. A thread that the machine slows down takes fewer chunks, and the
// sweep waits at most for the one chunk each thread has in hand, not for a
// fixed share handed to the slowest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "crypto/cpu_grind.h"
#include "platform/result.h"

namespace tandrel {

// Nonces per chunk: about 0.2 ms of one AVX-512 thread's scan (1 ms
// portable), so the end of a sweep waits little for the last chunks, while
// eight threads still take the counter only every few dozen microseconds.
// Chunks from 2^10 to 2^16 measured alike (bench/cpu_sweep_bench); 2^18 lost
// a few percent on 60 ms sweeps. A multiple of every scanner's pass width.
inline constexpr std::uint64_t kCpuChunk = 1 << 13;

struct CpuPoolShared;  // what the threads and the sweep share; cpu_pool.cpp

// The caller of cpu_pool_scan is one of the scanning threads, so a pool of
// `threads` keeps threads - 1 of its own. Threads are ended and joined with
// end_cpu_pool or when the record goes.
struct CpuPool {
    std::size_t threads = 0;          // scanning threads, the caller included
    std::uint64_t chunk = kCpuChunk;  // nonces per chunk
    std::shared_ptr<CpuPoolShared> shared;
    std::vector<std::jthread> helpers;  // joined on destruction
};

// Makes `pool` a pool of `threads` scanning threads: nothing to do when it
// already is, else the old threads end and new ones start. When the system
// refuses a thread, the threads that did start (and the caller) do the work
// and the failure says how many are missing; the pool is not started again
// for them.
Result<> start_cpu_pool(CpuPool& pool, std::size_t threads);

// Ends the pool's threads and waits for them; the pool is empty afterwards.
void end_cpu_pool(CpuPool& pool);

// Scans [first, end) with `grind` on the pool's threads and the caller's, in
// chunks taken in order from one counter, and gives back every kept nonce in
// ascending order. Returns once every chunk is scanned: it waits for the
// chunks the other threads have in hand, never for a thread that had not
// woken before the caller ran out of chunks.
std::vector<std::uint32_t> cpu_pool_scan(CpuPool& pool, GrindRange grind, const GrindWork& work,
                                         std::uint64_t first, std::uint64_t end);

}  // namespace tandrel
