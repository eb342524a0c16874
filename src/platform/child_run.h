// A short-lived child run to its end within a time limit: the lister, the
// sound player, the updater's questions. The limit covers the whole run, up
// to the child's exit, not only its output, so a child that closes its
// output and lingers cannot hold the caller past it.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/process.h"
#include "platform/result.h"

namespace platform {

// Standard output kept from a bounded run; the rest is read and dropped, so
// a chatty child never blocks on a full pipe nor fills the caller's memory.
inline constexpr std::size_t kMaxRunOutput = std::size_t{1} << 20;

// How a bounded run ended.
struct ChildRun {
    // Its wait status when it exited within the limit with its output closed;
    // nothing when it was cut short.
    std::optional<int> status;
    // Its standard output when that was asked for as Piped, at most
    // kMaxRunOutput bytes.
    std::string out;
    bool timed_out = false;  // the limit came first
    bool stopped = false;    // the stop request came first

    bool finished() const { return status.has_value(); }
};

// Starts `command` as the leader of a process group of its own and waits
// until it has exited and closed its standard output (when piped), at most
// `limit` and only until `stop` is requested. When either comes first, the
// whole group is killed and the child reaped: within a short grace after the
// kill, else by a reaper. The system's text when it could not be started.
Result<ChildRun> run_bounded(Command command, std::chrono::milliseconds limit,
                             std::stop_token stop = {});

// Waits for the child on a thread of its own, however long it takes; when the
// system refuses a thread, waits for it here.
void reap_later(Child child);

}  // namespace platform
