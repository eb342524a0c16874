#include "maintenance/update_children.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace tandrel {

namespace {

std::optional<int> exit_code(std::optional<int> status) {
    if (!status) return std::nullopt;
    if (WIFEXITED(*status)) return WEXITSTATUS(*status);
    if (WIFSIGNALED(*status)) return 128 + WTERMSIG(*status);
    return std::nullopt;
}

}  // namespace

std::optional<int> run_child(platform::Command command) {
    command.in = platform::Stdio::Null;
    auto started = platform::spawn(command);
    if (!started.ok()) return std::nullopt;
    return exit_code(platform::wait_child(started.value->child));
}

std::optional<std::string> run_capture(platform::Command command, std::chrono::milliseconds limit) {
    command.in = platform::Stdio::Null;
    command.out = platform::Stdio::Piped;
    command.own_group = true;
    auto started = platform::spawn(command);
    if (!started.ok()) return std::nullopt;
    platform::Spawned* child = &*started.value;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string text;
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{child->out->get(), POLLIN, 0};
        const int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) {
            child->out->reset();
            platform::kill_group(child->child);
            platform::wait_child(child->child);
            return std::nullopt;
        }
        const ssize_t n = ::read(child->out->get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    child->out->reset();
    platform::wait_child(child->child);
    return text;
}

}  // namespace tandrel
