// Looking after the GPU grinder children for the whole run: starting them
// when the engine starts (and giving GPUs up when none comes up), polling a
// grinder that would not die, restarting fallen ones on their back-off on
// respawn threads of their own, and publishing their health in Stats. What
// happens inside a sweep (a crash, a silence, a stuck card) is the sweep's
// (engine/sweep.h). Every decision here is a function of the grinder record
// and the instant handed in; look_after only glues them to the child
// processes, the channels and the threads.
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
#include "core/state.h"
#include "engine/grinder.h"
#include "engine/sweep.h"

namespace tandrel {

// How a grinder start is attempted: spawn_daemon outside tests. An attempt
// gives up when `stop` is requested.
using Spawner = SpawnResult (*)(std::uint32_t device, const std::string& name,
                                std::stop_token stop);

// How start_workers reads the time after each start: the steady clock
// outside tests.
using Clock = Instant (*)();

// --- Start --------------------------------------------------------------------

struct WorkerSetup {
    std::vector<Daemon> daemons;
    std::size_t cpu_threads = 0;
    std::vector<std::string> names;  // worker_names: daemons, then the CPU
    std::vector<bool> offline;       // worker_offline
    Notes notes;                     // the start lines, in order, then the alert if any
};

// Starts the GPU grinders one after the other, grinder i under names[i]
// ("GPU i" past the list), and settles the CPU threads: when no grinder comes
// up, GPUs are given up for the run and, with no CPU threads asked for, the
// CPU grinds on every logical processor (`logical`, 4 when 0). A grinder that
// did not start is tried again its delay after its own failure, read from
// `clock`, however long the starts took. Each start gives up on `stop`.
WorkerSetup start_workers(std::uint32_t gpu_workers, std::size_t cpu_threads, unsigned logical,
                          const std::vector<std::string>& names, Spawner spawn, Clock clock,
                          std::stop_token stop = {});

// The place-holder of a grinder that did not start: no input, no process,
// closed channels, down with one crash since `failed_at`, tried again
// kRetrySecs after it.
Daemon not_started(std::uint32_t device, std::string name, Instant failed_at);

// Writes the start into Stats (call with its lock held): worker_names,
// worker_ghs all 0 and worker_offline, then the start notes.
void publish_start(const WorkerSetup& setup, Stats& stats);

// --- Health -------------------------------------------------------------------

// worker_offline (each grinder's down, then false for a grinding CPU),
// stuck_gpus (hung grinders) and flapping_gpus (the others with more than 5
// crashes and silences). Call with the Stats lock held.
void publish_health(std::span<const Daemon> daemons, bool cpu_grinds, Stats& stats);

// --- Look-after decisions -------------------------------------------------------

enum class GrinderCare {
    None,            // up, or down and still waiting out its delay
    PollExit,        // hung: ask whether its process has exited at last
    CollectRespawn,  // a respawn thread works for it: take its result if any
    StartRespawn,    // down and its delay is over: start an attempt
};

// What a grinder needs on this pass of the engine loop.
GrinderCare grinder_care(const Daemon& d, Instant now);

// A down grinder may be tried again: `down_since` lies at least
// `respawn_delay` whole seconds back.
bool respawn_due(const Daemon& d, Instant now);

// The earliest instant at which a down grinder's next start falls due;
// nothing when none is waiting out a delay (all up, hung, or an attempt
// already under way).
std::optional<Instant> next_respawn_at(std::span<const Daemon> daemons);

// Whether any worker can take work: a grinder that is up, or the CPU.
bool any_worker_up(std::span<const Daemon> daemons, std::size_t cpu_threads);

// A hung grinder's process has exited: it is tried again 10 s from now.
void hung_grinder_exited(Daemon& d, Instant now, Notes& notes);

// An attempt failed with `error`: one more crash and a longer delay.
void respawn_failed(Daemon& d, std::string_view error, Instant now, Notes& notes);

// An attempt brought `fresh` up: it takes d's place with d's counts. The
// grinder it replaces is retired.
void respawn_succeeded(Daemon& d, Daemon fresh, Notes& notes);

// --- Threads and children ---------------------------------------------------------

// Starts one attempt on a thread of its own for d's device and name; its
// result comes back through d.respawn_rx. The attempt gives up on `stop`.
// The system's text, and d unchanged, when it refuses the thread.
Result<> start_respawn(Daemon& d, Spawner spawn, std::stop_token stop);

// Hands an attempt's result to the engine. A grinder that can no longer be
// delivered is dropped, so its input closes and it ends; its process is then
// reaped on a reaper thread.
void deliver_respawn(platform::Sender<SpawnResult>& tx, SpawnResult result);

// Lets go of a grinder record without leaving a process unwaited: its pipes
// close, a child not yet reaped goes to a reaper thread, and a respawn thread
// still at work has its result taken and let go the same way.
void retire_daemon(Daemon d);

// --- The loop's part ------------------------------------------------------------

// Once per engine loop pass: polls hung grinders, collects respawn results
// and starts attempts that are due (one the system refuses a thread for
// fails like any other); logs and alerts what changed and then rewrites the
// health fields. Does nothing once `stop` is requested: the
// end collects what is under way.
void look_after(std::vector<Daemon>& daemons, bool cpu_grinds, Locked<Stats>& stats, Instant now,
                Spawner spawn, std::stop_token stop = {});

// --- Health: how a sweep judges a grinder as it reads its replies ---------------

// A grinder's uptime after which finishing a sweep forgives its crashes.
inline constexpr double kCrashForgiveSecs = 300;

// Crash back-off: 10 s doubling per crash up to 300 s; `crashes` counts the
// newest one (1 for the first).
std::uint64_t crash_backoff_secs(std::uint32_t crashes);

enum class GrinderFault { Crashed, Silent };

// The bookkeeping of a grinder that closed its output or stayed silent past
// its budget, once the caller tried to kill it (`kill_failed` when it would
// not die): counts, delay, down state and the messages, including what is
// waiting on its standard error.
void grinder_down(Daemon& d, GrinderFault fault, bool kill_failed, double budget_secs,
                  double since_start_secs, Instant now, Notes& notes);

}  // namespace tandrel
