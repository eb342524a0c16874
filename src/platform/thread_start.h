// Starting a thread where the system may refuse one: a container's process
// limit or `ulimit -u` counts threads too. The refusal comes back as a value
// with the system's text, never as an exception, so each caller decides what
// a missing thread means for it.
#pragma once

#include <system_error>
#include <thread>
#include <utility>

#include "platform/result.h"

namespace platform {

// Runs `body(args...)` on a thread that nobody joins. When the system
// refuses the thread, `body` and `args` are destroyed unrun, with everything
// they hold (a channel's sender closes, so its receiver sees the end).
template <class F, class... Args>
Result<> start_detached(F&& body, Args&&... args) {
    try {
        std::thread(std::forward<F>(body), std::forward<Args>(args)...).detach();
        return Result<>::done();
    } catch (const std::system_error& e) {
        return Result<>::failed(e.code().message());
    }
}

// The same for a thread its owner keeps and joins, by std::jthread's rules:
// a body that takes a std::stop_token first is handed the thread's own.
template <class F, class... Args>
Result<std::jthread> start_joinable(F&& body, Args&&... args) {
    try {
        return Result<std::jthread>::done(
            std::jthread(std::forward<F>(body), std::forward<Args>(args)...));
    } catch (const std::system_error& e) {
        return Result<std::jthread>::failed(e.code().message());
    }
}

}  // namespace platform
