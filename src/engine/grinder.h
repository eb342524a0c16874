// One GPU grinder child as the engine holds it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/state.h"
#include "platform/channel.h"
#include "platform/pipe.h"
#include "platform/process.h"

namespace tandrel {

// The process of a started grinder, by its id (and its wait status once reaped).
using ChildHandle = platform::Child;

// Standard-error lines a running grinder's record keeps, the newest: what it
// said last goes into the message shown when it goes down.
inline constexpr std::size_t kStderrTailLines = 20;

// Seconds before a grinder is tried again after a silence, after a hung
// grinder's process finally exited, or after a failed first start.
inline constexpr std::uint64_t kRetrySecs = 10;

struct Daemon;
// What a start attempt gives: the started grinder, or why it did not start.
using SpawnResult = Result<Daemon>;

// Owned by the engine thread; moved whole between threads only when a
// respawn thread hands a new one back. A default-made record is the
// placeholder of a grinder that is not running: no input, no process, both
// output channels closed.
struct Daemon {
    std::optional<platform::Fd> stdin;  // writing end of the child's standard input
    std::optional<ChildHandle> child;
    platform::LineReceiver stdout_rx;  // nonce lines and "END" lines
    platform::LineReceiver stderr_rx;  // "READY", then its last kStderrTailLines lines
    std::optional<platform::Receiver<SpawnResult>> respawn_rx;  // while a respawn thread works
    std::string name;
    Instant down_since{};                      // last going down, or last respawn decision
    Instant started{};                         // when this grinder came up
    std::optional<Instant> zero_since;         // start of a run of 0 GH/s reports while others hash
    double ghs = 0.05;                         // last measured rate, GH/s
    double last_sweep = 0;                     // seconds from a sweep's start to its "END" line
    std::uint64_t respawn_delay = kRetrySecs;  // seconds after down_since before the next attempt
    std::uint32_t device = 0;                  // the OpenCL device index given to the grinder
    std::uint32_t crashes = 0;                 // exits and failed starts
    std::uint32_t silences = 0;                // sweeps it stayed silent past its budget
    bool down = false;
    bool hung = false;   // it would not die when killed
    bool stuck = false;  // the stuck-card message was given
};

// --- Finding, listing, starting and stopping grinder children ---------------

// The grinder folder: TANDREL_GPU_DIR as given, else the first folder holding
// "blake2b.cl" or "blake2b.metal" of "gpu" beside the program, "gpu" two
// levels up and the program's own folder, else "gpu" under the working folder
// when it holds one of them, else ".". Every grinder child runs there.
std::string gpu_dir();
// The same search from the program file `program` (no environment variable);
// an empty folder part skips the program's folders.
std::string gpu_dir_from(const std::filesystem::path& program);

// The grinder program: TANDREL_GPU_BIN as given, else "hashkiln" in gpu_dir()
// when it exists there, else the bare name for the PATH search.
std::string gpu_bin();

// How long a short-lived child may run, up to its exit.
inline constexpr std::chrono::milliseconds kListLimit{6000};

// Runs a short-lived child in `cwd` (ours when absent) with its output piped,
// its standard error discarded and its standard input ours, and gives its
// trimmed non-empty output lines (none when the output is not valid UTF-8).
// Nothing when it cannot start, or has not exited within `limit` or before
// `stop` is requested; its process group is then killed and it is reaped
// (platform::run_bounded).
std::optional<std::vector<std::string>> run_lines_timeout(
    const std::string& program, const std::vector<std::string>& args,
    const std::optional<std::string>& cwd, std::chrono::milliseconds limit = kListLimit,
    std::stop_token stop = {});

// The GPU names from "hashkiln list", else from nvidia-smi, else none. Runs
// the programs anew on every call; a stop request cuts it short.
std::vector<std::string> gpu_names(std::stop_token stop = {});

// Seconds to wait for a grinder's "READY" from TANDREL_GPU_READY_SECS's
// value: a decimal count with an optional "+"; absent, unreadable or 0 gives 45.
std::uint64_t ready_wait_secs(const std::optional<std::string>& value);

// Starts "hashkiln daemon <device>" in the grinder folder with all three
// streams piped and waits for its "READY" on standard error. The grinder's
// name is the text after "READY", else `name`. Its two output streams are
// read on threads of their own as long as it runs: a line longer than a few
// KiB is cut on standard error and ends the output channel on standard
// output, and of standard error only the newest kStderrTailLines lines are
// kept. A grinder that fails, or is still starting when `stop` is requested,
// or for which the system refuses a reader thread, is killed and reaped (or
// handed to a reaper) and the reason comes back as text. Nothing is started
// once `stop` was requested.
SpawnResult spawn_daemon(std::uint32_t device, const std::string& name, std::stop_token stop = {});

// Kills the child and checks every 50 ms whether it has exited: true as soon
// as it has, false once `ms` milliseconds have passed, or at most half a
// second after `stop` is requested.
bool kill_reap(ChildHandle& child, std::uint64_t ms, std::stop_token stop = {});

// A grinder's standard-error line made fit for the log: control characters
// removed, at most 200 characters kept, surrounding white space trimmed.
std::string clean_grinder_text(std::string_view line);

}  // namespace tandrel
