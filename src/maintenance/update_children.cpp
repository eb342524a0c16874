#include "maintenance/update_children.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <variant>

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
    auto* child = std::get_if<platform::Spawned>(&started);
    if (!child) return std::nullopt;
    return exit_code(platform::wait_child(child->child));
}

std::optional<std::string> run_capture(platform::Command command) {
    command.in = platform::Stdio::Null;
    command.out = platform::Stdio::Piped;
    auto started = platform::spawn(command);
    auto* child = std::get_if<platform::Spawned>(&started);
    if (!child) return std::nullopt;
    std::string text;
    char buf[4096];
    for (;;) {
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
