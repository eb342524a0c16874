// Child processes.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/pipe.h"
#include "platform/result.h"

namespace platform {

// Runs `program` with `args`, inheriting the standard streams, the working
// folder and the environment, and waits for it. Its exit code (128 + signal
// when a signal ended it), or nothing when it could not be started.
std::optional<int> run_and_wait(const std::filesystem::path& program,
                                const std::vector<std::string>& args);

// What one standard stream of a child is connected to.
enum class Stdio {
    Inherit,  // the parent's own stream
    Piped,    // a new pipe whose other end the parent keeps
    Null,     // the null device
};

struct Command {
    std::string program;  // a bare name is looked up on PATH
    std::vector<std::string> args;
    // The child's working folder; the parent's when absent. A relative
    // program path still counts from the parent's working folder.
    std::optional<std::filesystem::path> cwd;
    Stdio in = Stdio::Inherit;
    Stdio out = Stdio::Inherit;
    Stdio err = Stdio::Inherit;
    // "NAME=value" entries set for the child on top of the parent's
    // environment (the parent's own is left as it is).
    std::vector<std::string> env = {};
    // The child leads a process group of its own, so that it and whatever it
    // starts can be ended together (kill_group).
    bool own_group = false;
};

// A started child, by its process id. Once it has been waited for, its wait
// status is kept here and the id is no longer used: the system may hand it to
// another process.
struct Child {
    int pid = -1;
    std::optional<int> status = std::nullopt;  // raw wait status, once reaped
};

// A started child and the parent's ends of its piped streams (present exactly
// for the streams asked for as Piped). Every end is close-on-exec, so no other
// child inherits it.
struct Spawned {
    Child child;
    std::optional<Fd> in;   // writing end of the child's standard input
    std::optional<Fd> out;  // reading end of its standard output
    std::optional<Fd> err;  // reading end of its standard error
};

// Starts the command with the parent's environment and `env`; the child holds
// its three standard streams and no other descriptor of the parent's. The
// system's error text when it could not be started (no such program, not
// executable, no such working folder, no pipes).
Result<Spawned> spawn(const Command& command);

// Replaces the running process's image with `program` (a path) and `args`,
// with the process's environment and `env` on top of it and no blocked
// signals. Returns only when that failed, with the system's error text.
std::string exec_replace(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env);

// The child's wait status when it has exited (it is reaped then), without
// waiting; nothing while it runs or when the system cannot tell.
std::optional<int> try_wait_child(Child& child);

// Waits for the child to exit and reaps it; nothing when the system cannot
// wait for it.
std::optional<int> wait_child(Child& child);

// Asks the system to end the child at once (SIGKILL); false when it could not
// be signalled, which includes a child already reaped.
bool kill_child(Child& child);

// Ends a child started with `own_group` and every process of its group at
// once (SIGKILL). Only before the child is reaped: until then its id, which
// names the group, cannot pass to another process. False when nothing could
// be signalled.
bool kill_group(Child& child);

// A wait status as text: "exit status: 2" or "signal: 9 (SIGKILL)".
std::string describe_status(int status);

}  // namespace platform
