/*
 * Runs one child to its end and reduces the outcome to an optional, so callers handle a failed
 * start like any other failure. Both ways in override the command's standard input, whatever the
 * caller set.
 */
#include "maintenance/update_children.h"

#include <sys/wait.h>

#include "platform/child_run.h"

namespace tandrel {

namespace {

// Follows the shell's convention: a child ended by SIGTERM (15) gives 143, which no caller can
// mistake for success.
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

std::optional<std::string> run_capture(platform::Command command, std::chrono::milliseconds limit,
                                       std::stop_token stop) {
    command.in = platform::Stdio::Null;
    command.out = platform::Stdio::Piped;
    auto run = platform::run_bounded(std::move(command), limit, std::move(stop));
    if (!run.ok() || !run.value->finished()) return std::nullopt;
    return std::move(run.value->out);
}

}  // namespace tandrel
