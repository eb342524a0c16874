// The signals that ask the program to stop (SIGINT, SIGTERM, SIGHUP), taken
// by one thread at a time it chooses instead of by a handler at any instant,
// so the program can end in order: threads stopped, children reaped, output
// flushed, files put back.
#pragma once

#include <signal.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stop_token>
#include <thread>

namespace platform {

// Blocks the stop signals in the calling thread and in every thread it
// starts afterwards; call before any thread starts. Children started through
// platform::spawn get an empty mask of their own. SIGHUP counts only when
// the process was not started to ignore it (nohup): held back, it would be
// taken all the same.
void block_stop_signals();

// Waits up to `limit` for a stop signal (blocked beforehand); the signal
// number when one came.
std::optional<int> wait_stop_signal(std::chrono::milliseconds limit);

// Ends the process by `sig` with its default action, as if it had never been
// caught, so that whoever waits for the process sees it killed by that
// signal. Flush what must be written first.
[[noreturn]] void end_by_signal(int sig);

// For a stretch of work that a stop signal must not cut short, only end
// early: while it lives, the stop signals are held back in the thread that
// made it and taken by a thread of its own, which turns the first one into a
// stop request on token(). The work gives the token to what it waits for and
// asks taken() once it is done, to undo what must be undone and then end by
// the signal. Gone, it gives the thread its former mask back, and raises
// again a signal it took, so that none is lost.
class StopSignalWatch {
  public:
    StopSignalWatch();
    ~StopSignalWatch();
    StopSignalWatch(const StopSignalWatch&) = delete;
    StopSignalWatch& operator=(const StopSignalWatch&) = delete;

    std::stop_token token() const { return source_.get_token(); }

    // The stop signal taken so far. Without a thread of its own (the system
    // refused one) one that is pending is taken here, so the stop comes late
    // but is not lost.
    std::optional<int> taken();

  private:
    sigset_t former_mask_;
    std::stop_source source_;
    std::atomic<int> taken_{0};
    std::jthread watcher_;
};

}  // namespace platform
