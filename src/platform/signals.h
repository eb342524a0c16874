// The signals that ask the program to stop (SIGINT, SIGTERM), taken by one
// thread at a time it chooses instead of by a handler at any instant, so the
// program can end in order: threads stopped, children reaped, output flushed.
#pragma once

#include <chrono>
#include <optional>

namespace platform {

// Blocks SIGINT and SIGTERM in the calling thread and in every thread it
// starts afterwards; call before any thread starts. Children started through
// platform::spawn get an empty mask of their own.
void block_stop_signals();

// Waits up to `limit` for SIGINT or SIGTERM (blocked beforehand); the signal
// number when one came.
std::optional<int> wait_stop_signal(std::chrono::milliseconds limit);

// Ends the process by `sig` with its default action, as if it had never been
// caught, so that whoever waits for the process sees it killed by that
// signal. Flush what must be written first.
[[noreturn]] void end_by_signal(int sig);

}  // namespace platform
