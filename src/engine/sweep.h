// One sweep: every live grinder gets a job line with a slice of the nonce
// space, the CPU threads scan their slice at the same time, and the sweep
// ends when every grinder has answered "END" or has run out of time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/note.h"
#include "engine/cpu_pool.h"
#include "engine/grinder.h"

namespace tandrel {

// The work of one worker for one sweep. The texts belong to the job being
// mined and must outlive the sweep.
struct Work {
    std::string_view prevhash;
    std::string_view ntime;
    std::string_view work_root;
    std::uint32_t bits = 0;  // share bits: the candidate target is (2^224 - 1) >> bits
    // The job's search begins here: every worker of a job has the same.
    std::uint64_t first_nonce = 0;
    // The share difficulty; below 1 the CPU tests the share target itself
    // and the grinders are sent its top word.
    double difficulty = 1.0;
};

// A worker's slice [start, start + span) of the 32-bit nonce space; span 0
// means nothing to do.
struct NonceRange {
    std::uint64_t start = 0;
    std::uint64_t span = 0;

    bool operator==(const NonceRange&) const = default;
};

struct SweepResult {
    // (worker index, nonce text): the CPU's first, in ascending order, then
    // each grinder's in daemon order and in the order it printed them.
    // Unchecked and not de-duplicated.
    std::vector<std::pair<std::size_t, std::string>> found;
    // GH/s per GPU worker from its "END" line; 0 when not swept or no answer.
    std::vector<double> rates;
    double cpu_ghs = 0;  // 0 when the CPU did not grind
    // What the sweep found wrong with its grinders, in the order it happened.
    Notes notes;
    // The slice each worker was handed (the daemons, then the CPU), so the
    // caller knows how far each job's search went.
    std::vector<NonceRange> ranges;
};

// Floors that keep a new or slow worker's slice worth the trip.
inline constexpr std::uint64_t kMinGpuNonces = 4'194'304;
inline constexpr std::uint64_t kMinCpuNonces = 2'000'000;

// The float converted to an unsigned 64-bit number, truncating and
// saturating: negative or NaN gives 0, 2^64 and more the largest value.
std::uint64_t saturating_u64(double value);

// The number of nonces a worker of `ghs` GH/s hashes in `secs`, at least `floor`.
std::uint64_t nonce_weight(double ghs, double secs, std::uint64_t floor);

// Splits one group's share of the nonce space by weight, in list order:
// each worker of weight > 0 gets floor(weight * T / S) nonces (at least 1),
// T = min(S, 2^32 - first), starting at `first` and then where the previous
// one ended. Workers of weight 0 keep span 0; so does everyone when `first`
// is already at 2^32.
std::vector<NonceRange> split_group(std::span<const std::uint64_t> weights,
                                    std::uint64_t first = 0);

// The ranges of one sweep, one per worker: the daemons in order, then the CPU
// at index daemons.size(). A group's slices begin at its work's first_nonce. `works` and
// `job_groups` are indexed by worker; missing entries and unknown indices count as idle.
std::vector<NonceRange> sweep_ranges(std::span<const Daemon> daemons, std::size_t cpu_threads,
                                     double cpu_rate, std::span<const std::optional<Work>> works,
                                     std::span<const std::vector<std::size_t>> job_groups,
                                     double secs);

// "prevhash ntime work_root bits start span\n", the line a grinder reads as one
// job (kiln::job_line); below difficulty 1 " top" comes before the line feed:
// grinder_top_word as 16 hex digits, the target the grinder searches instead
// of the bits'.
std::string job_line(const Work& work, NonceRange range);

// Seconds a grinder may take to answer, from the sweep start.
double reply_budget_secs(double last_sweep);

// End-of-sweep check for a card that keeps reporting 0 GH/s while the other
// workers hash. `ranges` and `rates` are the sweep's, `cpu_hashed` whether
// the CPU did work in it.
void check_stuck(std::span<Daemon> daemons, std::span<const NonceRange> ranges,
                 std::span<const double> rates, bool cpu_hashed, Instant now, Notes& notes);

// How a sweep stops a grinder that crashed or fell silent: kill the child and
// wait up to `ms` milliseconds, not much longer once `stop` is requested;
// true when it was seen to exit. kill_reap in the engine; tests put their own
// in its place.
using KillChild = bool (*)(ChildHandle& child, std::uint64_t ms, std::stop_token stop);

// Runs one sweep (see the top of this file) and blocks until it is over.
// `cpu_rate` (GH/s) is the CPU's measured rate, read for its slice and updated
// from this sweep's timing; `secs` is the planned length. The CPU's slice is
// scanned by `cpu_threads` threads of `cpu_pool` (the engine's, kept from
// sweep to sweep; without one the sweep starts and ends its own). Takes no
// lock on the shared records. A stop request ends the wait for the grinders'
// replies (see collect_replies).
SweepResult grind_all(std::vector<Daemon>& daemons, std::size_t cpu_threads, double& cpu_rate,
                      std::span<const std::optional<Work>> works,
                      std::span<const std::vector<std::size_t>> job_groups, double secs,
                      KillChild kill_child = kill_reap, std::stop_token stop = {},
                      CpuPool* cpu_pool = nullptr);

// The grinder-reply phase of a sweep, on its own so that a sweep start in the
// past can stand in for a long wait: reads every swept daemon's answer with
// its budget counted from `sweep_start`. A failing grinder with a child is
// stopped with `kill_child` (when one is given). Once `stop` is requested
// nothing more is waited for and no grinder is judged: what came in so far
// stays in the result, and the end of the engine stops the grinders.
void collect_replies(std::vector<Daemon>& daemons, std::span<const NonceRange> ranges,
                     Instant sweep_start, KillChild kill_child, SweepResult& result,
                     std::stop_token stop = {});

}  // namespace tandrel
